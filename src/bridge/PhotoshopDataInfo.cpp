#include "bridge/PhotoshopDataInfo.h"

#include "bridge/FileMapping.h"

#include <cstring>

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

// The bytes of the trailer after its length, or none when the file has no
// sound trailer at Offset.
std::vector<uint8_t> ReadTrailer(const uint8_t* Data, int64_t Size, int64_t Offset) {
    if (Offset - 4 + ExchangeTrailerMinimum >= Size || std::memcmp(Data + Offset, "EXIF", 4) != 0)
        return {};
    const int32_t Length = GetInt32(Data + Offset + 4);
    if (Length <= 0 || Length > MaxExchangeExifLength || Offset + 8 + Length > Size)
        return {};
    return std::vector<uint8_t>(Data + Offset + 8, Data + Offset + 8 + Length);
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
    Exif.clear();
    TPhotoshopDataInfo Info;
    if (!DecodeExchangeHeader(Data, Size, Info))
        return TExchangeStatus::NotExchangeFile;
    if (Info.ImageMode != ExchangeRGBMode)
        return TExchangeStatus::NotRGB;
    const auto FileSize = static_cast<int64_t>(Size);
    const TExchangeStatus Layout = CheckExchangeLayout(Info, ExchangePixelOffset, FileSize);
    if (Layout != TExchangeStatus::Ok)
        return Layout;

    const TExchangePixels Target = Allocate ? Allocate(Info.Width, Info.Height) : TExchangePixels{};
    if (Target.Bits == nullptr || AbsoluteLineSize(Target.LineSize) < int64_t{Info.Width} * 3)
        return TExchangeStatus::Refused;

    for (int32_t y = 0; y < Info.Height; ++y)
        CopyRowSwapped(Data + ExchangePixelOffset + int64_t{y} * Info.RowBytes,
                       static_cast<std::size_t>(Info.Planes), Target.Bits + y * Target.LineSize, 3,
                       Info.Width);

    const int64_t TrailerOffset = ExchangePixelOffset + int64_t{Info.RowBytes} * Info.Height;
    Exif = ReadTrailer(Data, FileSize, TrailerOffset);
    return TExchangeStatus::Ok;
}

TExchangeResult ReadExchangeFile(const std::string& FileName, const TExchangeAllocator& Allocate,
                                 std::vector<uint8_t>& Exif) {
    Exif.clear();
    TFileMapping Mapping(FileName, TFileMappingMode::OpenExistingReadOnly);
    if (!Mapping.IsOpen())
        return {TExchangeStatus::CannotOpen, Mapping.Error()};
    if (Mapping.GetSize() < ExchangePixelOffset)
        return {TExchangeStatus::NotExchangeFile, {}};
    const auto* Data = static_cast<const uint8_t*>(Mapping.MapView(0, 0, TFileMappingAccess::Read));
    if (Data == nullptr)
        return {TExchangeStatus::CannotOpen, Mapping.Error()};
    return {ReadExchangeData(Data, static_cast<std::size_t>(Mapping.GetSize()), Allocate, Exif),
            {}};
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
    auto* Data = static_cast<uint8_t*>(Mapping.MapView(0, 0, TFileMappingAccess::Write));
    if (Data == nullptr)
        return {TExchangeStatus::CannotWrite, Mapping.Error()};

    TPhotoshopDataInfo Info;
    Info.ImageMode = ExchangeRGBMode;
    Info.Width = Width;
    Info.Height = Height;
    Info.RowBytes = static_cast<int32_t>(RowBytes);
    Info.Planes = 3;
    EncodeExchangeHeader(Info, Data);

    const int64_t Padding = RowBytes - int64_t{Width} * 3;
    for (int32_t y = 0; y < Height; ++y) {
        uint8_t* Target = Data + ExchangePixelOffset + y * RowBytes;
        CopyRowSwapped(Bits + y * LineSize, 3, Target, 3, Width);
        std::memset(Target + int64_t{Width} * 3, 0, static_cast<std::size_t>(Padding));
    }
    Mapping.UnmapView(Data);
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
