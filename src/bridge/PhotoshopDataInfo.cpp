#include "bridge/PhotoshopDataInfo.h"

#include "bridge/FileMapping.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace {

int32_t GetInt32(const uint8_t* P) {
    const uint32_t Value =
        uint32_t{P[0]} | uint32_t{P[1]} << 8 | uint32_t{P[2]} << 16 | uint32_t{P[3]} << 24;
    return static_cast<int32_t>(Value);
}

void PutInt32(uint8_t* P, int32_t Value) {
    const auto Bits = static_cast<uint32_t>(Value);
    P[0] = static_cast<uint8_t>(Bits);
    P[1] = static_cast<uint8_t>(Bits >> 8);
    P[2] = static_cast<uint8_t>(Bits >> 16);
    P[3] = static_cast<uint8_t>(Bits >> 24);
}

// Copies Width pixels, exchanging the first and third byte of each: red-green-
// blue into blue-green-red and back. Either side may step more than 3 bytes.
void CopyRowSwapped(const uint8_t* Source, std::size_t SourceStep, uint8_t* Target,
                    std::size_t TargetStep, int32_t Width) {
    for (int32_t x = 0; x < Width; ++x) {
        Target[0] = Source[2];
        Target[1] = Source[1];
        Target[2] = Source[0];
        Source += SourceStep;
        Target += TargetStep;
    }
}

std::ptrdiff_t AbsoluteLineSize(std::ptrdiff_t LineSize) {
    return LineSize < 0 ? -LineSize : LineSize;
}

// The rows of the program's pictures are padded to 4 bytes.
int64_t AlignedRowBytes(int32_t Width) {
    return (int64_t{Width} * 3 + 3) & ~int64_t{3};
}

bool PictureSizeAllowed(int32_t Width, int32_t Height) {
    return Width > 0 && Height > 0 && int64_t{Width} * Height <= MaxExchangePixels;
}

// Reads Count bytes at Offset of the exchange data into Buffer; false when they
// are not all there (also when a file was shortened while it is read).
using TReadAt = std::function<bool(int64_t Offset, void* Buffer, std::size_t Count)>;

// The bytes of the trailer after its length, or none when the data of Size
// bytes has no sound trailer at Offset.
std::vector<uint8_t> ReadTrailer(const TReadAt& ReadAt, int64_t Size, int64_t Offset) {
    uint8_t head[8];
    if (Offset - 4 + ExchangeTrailerMinimum >= Size || !ReadAt(Offset, head, sizeof head) ||
        std::memcmp(head, "EXIF", 4) != 0)
        return {};
    const int32_t Length = GetInt32(head + 4);
    if (Length <= 0 || Length > MaxExchangeExifLength || Offset + 8 + Length > Size)
        return {};
    std::vector<uint8_t> Exif(static_cast<std::size_t>(Length));
    if (!ReadAt(Offset + 8, Exif.data(), Exif.size()))
        return {};
    return Exif;
}

// Reads exchange data of Size bytes through ReadAt: the checks, then the rows
// a band at a time (never the whole file at once), then the trailer.
TExchangeStatus ReadExchange(const TReadAt& ReadAt, int64_t Size,
                             const TExchangeAllocator& Allocate, std::vector<uint8_t>& Exif) {
    Exif.clear();
    uint8_t head[ExchangePixelOffset];
    TPhotoshopDataInfo Info;
    if (Size < ExchangePixelOffset || !ReadAt(0, head, sizeof head) ||
        !DecodeExchangeHeader(head, sizeof head, Info))
        return TExchangeStatus::NotExchangeFile;
    if (Info.ImageMode != ExchangeRGBMode)
        return TExchangeStatus::NotRGB;
    const TExchangeStatus Layout = CheckExchangeLayout(Info, ExchangePixelOffset, Size);
    if (Layout != TExchangeStatus::Ok)
        return Layout;

    const TExchangePixels Target = Allocate ? Allocate(Info.Width, Info.Height) : TExchangePixels{};
    if (Target.Bits == nullptr || AbsoluteLineSize(Target.LineSize) < int64_t{Info.Width} * 3)
        return TExchangeStatus::Refused;

    // About a megabyte of rows per read, at least one row.
    const int64_t Band = std::max<int64_t>(1, (int64_t{1} << 20) / Info.RowBytes);
    std::vector<uint8_t> Rows(
        static_cast<std::size_t>(std::min<int64_t>(Band, Info.Height) * Info.RowBytes));
    for (int32_t y = 0; y < Info.Height;) {
        const auto Count = static_cast<int32_t>(std::min<int64_t>(Band, Info.Height - y));
        if (!ReadAt(ExchangePixelOffset + int64_t{y} * Info.RowBytes, Rows.data(),
                    static_cast<std::size_t>(int64_t{Count} * Info.RowBytes)))
            return TExchangeStatus::Truncated;
        for (int32_t i = 0; i < Count; ++i, ++y)
            CopyRowSwapped(Rows.data() + int64_t{i} * Info.RowBytes,
                           static_cast<std::size_t>(Info.Planes), Target.Bits + y * Target.LineSize,
                           3, Info.Width);
    }

    const int64_t TrailerOffset = ExchangePixelOffset + int64_t{Info.RowBytes} * Info.Height;
    Exif = ReadTrailer(ReadAt, Size, TrailerOffset);
    return TExchangeStatus::Ok;
}

// A fixed 8 × 8 baseline picture after its start marker: one quantisation
// table of ones, a DC and an AC Huffman table of a single one-bit code each
// (difference 0 and end of block), three components of one block each, and a
// scan in which every block is those two codes, so every sample decodes to 128.
constexpr uint8_t MinimalJpegBody[] = {
    // DQT: table 0, 8-bit values, all 1.
    0xFF, 0xDB, 0x00, 0x43, 0x00, //
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    // SOF0: 8 bits, 8 × 8, three components, no subsampling, all on table 0.
    0xFF, 0xC0, 0x00, 0x11, 0x08, 0x00, 0x08, 0x00, 0x08, 0x03, //
    0x01, 0x11, 0x00, 0x02, 0x11, 0x00, 0x03, 0x11, 0x00,       //
    // DHT: DC table 0 and AC table 0, each one code of length 1 for symbol 0.
    0xFF, 0xC4, 0x00, 0x26,                                        //
    0x00, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00, //
    0x10, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00, //
    // SOS: three components on tables 0/0, spectral range 0-63.
    0xFF, 0xDA, 0x00, 0x0C, 0x03, 0x01, 0x00, 0x02, 0x00, 0x03, 0x00, 0x00, 0x3F, 0x00, //
    // Six zero bits (two codes per block), padded with ones; end of image.
    0x03, 0xFF, 0xD9};

} // namespace

bool DecodeExchangeHeader(const uint8_t* Data, std::size_t Size, TPhotoshopDataInfo& Info) {
    if (Data == nullptr || Size < static_cast<std::size_t>(ExchangePixelOffset) ||
        std::memcmp(Data, ExchangeMagic, 4) != 0)
        return false;
    Info.HeaderSize = GetInt32(Data + 4);
    Info.ImageMode = GetInt32(Data + 8);
    Info.Left = GetInt32(Data + 12);
    Info.Top = GetInt32(Data + 16);
    Info.Width = GetInt32(Data + 20);
    Info.Height = GetInt32(Data + 24);
    Info.RowBytes = GetInt32(Data + 28);
    Info.Planes = GetInt32(Data + 32);
    return true;
}

void EncodeExchangeHeader(const TPhotoshopDataInfo& Info, uint8_t* Data) {
    std::memcpy(Data, ExchangeMagic, 4);
    PutInt32(Data + 4, Info.HeaderSize);
    PutInt32(Data + 8, Info.ImageMode);
    PutInt32(Data + 12, Info.Left);
    PutInt32(Data + 16, Info.Top);
    PutInt32(Data + 20, Info.Width);
    PutInt32(Data + 24, Info.Height);
    PutInt32(Data + 28, Info.RowBytes);
    PutInt32(Data + 32, Info.Planes);
}

TExchangeStatus CheckExchangeLayout(const TPhotoshopDataInfo& Info, int64_t PixelOffset,
                                    int64_t FileSize) {
    // Every product below is of two 31-bit values, so it fits 64 bits.
    if (!PictureSizeAllowed(Info.Width, Info.Height) || Info.Planes < 3 ||
        int64_t{Info.RowBytes} < int64_t{Info.Width} * Info.Planes || PixelOffset < 0)
        return TExchangeStatus::BadHeader;
    if (PixelOffset > FileSize || int64_t{Info.RowBytes} * Info.Height > FileSize - PixelOffset)
        return TExchangeStatus::Truncated;
    return TExchangeStatus::Ok;
}

TExchangeStatus ReadExchangeData(const uint8_t* Data, std::size_t Size,
                                 const TExchangeAllocator& Allocate, std::vector<uint8_t>& Exif) {
    if (Data == nullptr) {
        Exif.clear();
        return TExchangeStatus::NotExchangeFile;
    }
    const TReadAt ReadAt = [Data, Size](int64_t Offset, void* Buffer, std::size_t Count) {
        if (Offset < 0 || static_cast<uint64_t>(Offset) > Size ||
            Count > Size - static_cast<std::size_t>(Offset))
            return false;
        std::memcpy(Buffer, Data + Offset, Count);
        return true;
    };
    return ReadExchange(ReadAt, static_cast<int64_t>(Size), Allocate, Exif);
}

TExchangeResult ReadExchangeFile(const std::string& FileName, const TExchangeAllocator& Allocate,
                                 std::vector<uint8_t>& Exif) {
    Exif.clear();
    // Read, never mapped: a file that another process shortens meanwhile then
    // gives a short read, where a mapping would kill the program (SIGBUS).
    TFileMapping File(FileName, TFileMappingMode::OpenExistingReadOnly);
    if (!File.IsOpen())
        return {TExchangeStatus::CannotOpen, File.Error()};
    const int Handle = File.Handle();
    const TReadAt ReadAt = [Handle](int64_t Offset, void* Buffer, std::size_t Count) {
        auto* Bytes = static_cast<uint8_t*>(Buffer);
        while (Count > 0) {
            const ssize_t Got = ::pread(Handle, Bytes, Count, static_cast<off_t>(Offset));
            if (Got < 0 && errno == EINTR)
                continue;
            if (Got <= 0)
                return false;
            Bytes += Got;
            Offset += Got;
            Count -= static_cast<std::size_t>(Got);
        }
        return true;
    };
    return {ReadExchange(ReadAt, File.GetSize(), Allocate, Exif), {}};
}

TExchangeResult WriteExchangeFile(const std::string& FileName, int32_t Width, int32_t Height,
                                  const uint8_t* Bits, std::ptrdiff_t LineSize) {
    if (Bits == nullptr || !PictureSizeAllowed(Width, Height) ||
        AbsoluteLineSize(LineSize) < int64_t{Width} * 3)
        return {TExchangeStatus::BadPicture, {}};
    const int64_t RowBytes = AlignedRowBytes(Width);
    const int64_t FileSize = ExchangePixelOffset + RowBytes * Height;

    TFileMapping Mapping(FileName, TFileMappingMode::OpenAlways);
    if (!Mapping.SetSize(FileSize))
        return {TExchangeStatus::CannotWrite, Mapping.Error()};

    // Written (pwrite), not through a mapping: a file another process shortens
    // meanwhile gives an error instead of killing the program.
    const int Handle = Mapping.Handle();
    const auto WriteAt = [Handle](int64_t Offset, const uint8_t* Bytes, std::size_t Count) {
        while (Count > 0) {
            const ssize_t Done = ::pwrite(Handle, Bytes, Count, static_cast<off_t>(Offset));
            if (Done < 0 && errno == EINTR)
                continue;
            if (Done <= 0)
                return Done < 0 ? errno : ENOSPC;
            Bytes += Done;
            Offset += Done;
            Count -= static_cast<std::size_t>(Done);
        }
        return 0;
    };
    TPhotoshopDataInfo Info;
    Info.ImageMode = ExchangeRGBMode;
    Info.Width = Width;
    Info.Height = Height;
    Info.RowBytes = static_cast<int32_t>(RowBytes);
    Info.Planes = 3;
    uint8_t Head[ExchangePixelOffset];
    EncodeExchangeHeader(Info, Head);
    int Code = WriteAt(0, Head, sizeof Head);

    const int64_t Band = std::max<int64_t>(1, (int64_t{1} << 20) / RowBytes);
    std::vector<uint8_t> Rows(static_cast<std::size_t>(std::min<int64_t>(Band, Height) * RowBytes),
                              0);
    for (int32_t y = 0; y < Height && Code == 0;) {
        const auto Count = static_cast<int32_t>(std::min<int64_t>(Band, Height - y));
        for (int32_t i = 0; i < Count; ++i)
            CopyRowSwapped(Bits + (y + i) * LineSize, 3, Rows.data() + int64_t{i} * RowBytes, 3,
                           Width);
        Code = WriteAt(ExchangePixelOffset + int64_t{y} * RowBytes, Rows.data(),
                       static_cast<std::size_t>(int64_t{Count} * RowBytes));
        y += Count;
    }
    if (Code != 0)
        return {TExchangeStatus::CannotWrite,
                "cannot write " + FileName + ": " + std::string(std::strerror(Code))};
    return {};
}

std::vector<uint8_t> MakeExifJpeg(const uint8_t* Exif, std::size_t Count) {
    if (Count > static_cast<std::size_t>(MaxExchangeExifLength) || (Exif == nullptr && Count > 0))
        return {};
    // The segment length counts its own two bytes, "Exif" 00 00 and the data.
    const std::size_t Length = Count + 8;
    const auto High = static_cast<uint8_t>(Length >> 8);
    const auto Low = static_cast<uint8_t>(Length);
    const uint8_t Start[] = {0xFF, 0xD8, 0xFF, 0xE1, High, Low, 'E', 'x', 'i', 'f', 0, 0};
    std::vector<uint8_t> Jpeg(std::begin(Start), std::end(Start));
    Jpeg.reserve(Jpeg.size() + Count + sizeof(MinimalJpegBody));
    if (Count > 0)
        Jpeg.insert(Jpeg.end(), Exif, Exif + Count);
    Jpeg.insert(Jpeg.end(), std::begin(MinimalJpegBody), std::end(MinimalJpegBody));
    return Jpeg;
}
