// Feeds arbitrary bytes to the plug-in as the exchange file the program gives
// back. The first four bytes choose the host: width and height (1-32), planes
// (3 or 4) and extra bytes after each row; the rest is the file. The host
// buffer is exactly as large as the host says, so any write beyond it, or into
// the padding between rows, is caught; a refused file leaves the buffer as it
// was.

#include "plugin/ExternalPhotoshopFilter.h"

#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    if (Size < 4)
        return 0;
    TPhotoshopDataInfo Host;
    Host.ImageMode = ExchangeRGBMode;
    Host.Width = 1 + Data[0] % 32;
    Host.Height = 1 + Data[1] % 32;
    Host.Planes = 3 + Data[2] % 2;
    const int32_t Padding = Data[3] % 8;
    Host.RowBytes = Host.Width * Host.Planes + Padding;
    Data += 4;
    Size -= 4;

    constexpr uint8_t Fill = 0x5A;
    std::vector<uint8_t> Output(static_cast<std::size_t>(Host.RowBytes) * Host.Height, Fill);
    const TExchangeReadAt ReadAt = [Data, Size](int64_t Offset, uint8_t* Buffer,
                                                std::size_t Count) {
        if (Offset < 0 || static_cast<uint64_t>(Offset) > Size || Count > Size - Offset)
            return false;
        std::memcpy(Buffer, Data + Offset, Count);
        return true;
    };
    const TExchangeTransfer Result =
        TransferExchangeData(ReadAt, static_cast<int64_t>(Size), Host, Output.data());
    for (int32_t y = 0; y < Host.Height; ++y) {
        const uint8_t* Row = Output.data() + static_cast<std::size_t>(y) * Host.RowBytes;
        for (int32_t i = 0; i < Host.RowBytes; ++i) {
            const bool Padding = i >= Host.Width * Host.Planes;
            // Padding is never written; nothing is written unless copied.
            if ((Padding || Result != TExchangeTransfer::Copied) && Row[i] != Fill)
                std::abort();
        }
    }
    return 0;
}
