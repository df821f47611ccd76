// Arbitrary bytes as two ICC profiles, a picture's and a display's (the first
// two bytes, little-endian, give the length of the first): the display transform made from them and
// applied to every grey level and a spread of colours. Either profile may be
// damaged, of any colour space or missing; none may crash or read outside.
#include "image/KvColorManagement.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, std::size_t Size) {
    if (Size < 2)
        return 0;
    const std::size_t rest = Size - 2;
    const std::size_t split = std::min<std::size_t>(rest, Data[0] | (Data[1] << 8));
    const std::span<const uint8_t> picture(Data + 2, split);
    const std::span<const uint8_t> display(Data + 2 + split, rest - split);
    for (const bool direct : {false, true}) {
        const auto transform = TKvDisplayTransform::Create(picture, display, direct);
        if (!transform)
            std::abort();
        std::vector<uint8_t> row(256 * 3);
        for (std::size_t i = 0; i < row.size(); ++i)
            row[i] = static_cast<uint8_t>(i % 3 == 0 ? i / 3 : (i * 37) % 256);
        transform->ConvertRow(row.data(), 256);
        if (transform->IsIdentity())
            for (std::size_t i = 0; i < row.size(); ++i)
                if (row[i] != static_cast<uint8_t>(i % 3 == 0 ? i / 3 : (i * 37) % 256))
                    std::abort();
    }
    return 0;
}
