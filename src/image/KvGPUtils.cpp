/*
 * Implements TKvGPBitmap. Loading sniffs the first bytes to choose a codec, reads the header and
 * metadata once into FItems, and keeps the source so that pixels can be decoded later; each decode
 * opens a fresh reader on that source. RotateFlip only records a composed turn in FTurn, and
 * TTurnedRows applies it as rows arrive from ReadPixels or GetThumbnail. Encode decodes a
 * file-backed picture first, or uses the program's own pixels, and hands them to a writer with the
 * resolution, ICC profile, XMP, IPTC and EXIF; TIFF files get their metadata after the writer has
 * run.
 */
#include "image/KvGPUtils.h"

#include "foundation/KvSystem.h"
#include "image/KvBmpCodec.h"
#include "image/KvColorManagement.h"
#include "image/KvExif.h"
#include "image/KvImageCodec.h"
#include "image/KvJpegCodec.h"
#include "image/KvPngCodec.h"
#include "image/KvTiffCodec.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

namespace {

// Written by SetMaxDecodeBytes and read back by MaxDecodeBytes; it is atomic so that one thread
// can change it while others read it.
std::atomic<uint64_t> DecodeLimit{0x7FFFFFFF};

// ---------------------------------------------------------------------------
// Turns as 2 x 2 matrices acting on (x, y) with y downwards: dest = M * src.

struct TTurn {
    // The matrix [[A, B], [C, D]]: destination x = A*x + B*y and destination y = C*x + D*y, plus
    // W-1 or H-1 wherever a coefficient is negative.
    int A, B, C, D;
};

// Indexed by the numeric value of TKvRotateFlip, so the order must match the enum. Each FlipX
// entry is FlipX times the turn above it; for example, FlipX * Rotate90 gives {0, 1, 1, 0}, a
// transpose.
constexpr TTurn Turns[] = {
    {1, 0, 0, 1},   // None
    {0, -1, 1, 0},  // Rotate90
    {-1, 0, 0, -1}, // Rotate180
    {0, 1, -1, 0},  // Rotate270
    {-1, 0, 0, 1},  // FlipX
    {0, 1, 1, 0},   // Rotate90FlipX
    {1, 0, 0, -1},  // Rotate180FlipX
    {0, -1, -1, 0}, // Rotate270FlipX
};

// R must be one of the eight enum values, because it indexes Turns directly.
TTurn TurnOf(TKvRotateFlip R) {
    return Turns[static_cast<int>(R)];
}

// M = Then * First, so First is applied before Then. For example, Rotate90 composed with Rotate90
// gives {-1, 0, 0, -1}, which is Rotate180.
TKvRotateFlip Compose(TKvRotateFlip First, TKvRotateFlip Then) {
    const TTurn F = TurnOf(First), T = TurnOf(Then);
    const TTurn M{T.A * F.A + T.B * F.C, T.A * F.B + T.B * F.D, T.C * F.A + T.D * F.C,
                  T.C * F.B + T.D * F.D};
    // The eight matrices are closed under products, so any two valid values find their match here.
    for (int I = 0; I < 8; ++I)
        if (Turns[I].A == M.A && Turns[I].B == M.B && Turns[I].C == M.C && Turns[I].D == M.D)
            return static_cast<TKvRotateFlip>(I);
    return TKvRotateFlip::None;
}

// A zero on the diagonal means x and y swap (the 90 and 270 forms), so width and height trade
// places.
bool Transposes(TKvRotateFlip R) {
    return TurnOf(R).A == 0;
}

// Places the rows of a W x H source into a destination turned by R. Rows that
// need no transposition go straight into their destination row; transposed
// pictures collect a band of rows and write it column by column.
class TTurnedRows : public TKvRowTarget {
public:
    // Only transposing turns need the band, which holds 16 source rows; the other turns write
    // straight into the destination.
    TTurnedRows(uint8_t* Bits, std::ptrdiff_t Stride, int W, int H, TKvRotateFlip R)
        : FBits(Bits), FStride(Stride), FW(W), FH(H), FTurn(TurnOf(R)) {
        if (FTurn.A == 0)
            FBand.resize(RowBytes(W) * BandRows);
    }

    // The caller must call RowDone(Y) before it asks for the next row, because FCount grows only
    // there. If Row is called twice without RowDone, both calls get the same band slot.
    uint8_t* Row(int Y) override {
        if (FTurn.A != 0)
            return DestRow(FTurn.D < 0 ? FH - 1 - Y : Y);
        // This flushes the band when the row does not follow on from it or the band is full. For
        // example, with rows 0..15 collected, Row(16) flushes them and starts a new band at 16.
        if (FCount > 0 && (Y != FStart + FCount || FCount == BandRows))
            Flush();
        if (FCount == 0)
            FStart = Y;
        return FBand.data() + RowBytes(FW) * static_cast<std::size_t>(Y - FStart);
    }

    // Rows that are not transposed are the destination's own rows.
    bool KeepsRows() const override { return FTurn.A != 0; }

    // For transposing turns this only extends the band count; the pixels stay in the band until
    // Flush.
    void RowDone(int Y) override {
        if (FTurn.A == 0) {
            FCount = std::max(FCount, Y - FStart + 1);
            return;
        }
        // A negative A (Rotate180, FlipX) mirrors the finished row in place by swapping 3-byte
        // pixels from both ends; on an odd width the middle pixel stays where it is.
        if (FTurn.A < 0) {
            uint8_t* P = DestRow(FTurn.D < 0 ? FH - 1 - Y : Y);
            for (int L = 0, R = FW - 1; L < R; ++L, --R)
                std::swap_ranges(P + L * 3, P + L * 3 + 3, P + R * 3);
        }
    }

    // Writes what is still collected; call after the last row.
    void Flush() {
        if (FTurn.A != 0 || FCount == 0)
            return;
        // Source (x, y) goes to column B*y (+H-1) of row C*x (+W-1).
        for (int X = 0; X < FW; ++X) {
            // Source column X becomes destination row X, or W-1-X when C is negative. The
            // destination has W rows because the picture is transposed.
            uint8_t* Dest = DestRow(FTurn.C < 0 ? FW - 1 - X : X);
            // Src starts at pixel X of the band's first row and moves down one band row each step.
            const uint8_t* Src = FBand.data() + X * 3;
            for (int I = 0; I < FCount; ++I, Src += RowBytes(FW)) {
                const int Y = FStart + I;
                // For example, with Rotate90 {0, -1, 1, 0} on a 4 x 3 source, pixel (0, 0) goes to
                // row 0, column 2, which is the top right.
                const int DX = FTurn.B < 0 ? FH - 1 - Y : Y;
                std::memcpy(Dest + DX * 3, Src, 3);
            }
        }
        // Emptying the band lets the next Row call start a new band at its own Y.
        FCount = 0;
    }

private:
    // Bounds the band's memory; each flush writes up to 16 adjacent pixels into every destination
    // row.
    static constexpr int BandRows = 16;
    // The stride may be negative for bottom-up memory, so the offset is computed as a signed
    // value.
    uint8_t* DestRow(int Y) const { return FBits + static_cast<std::ptrdiff_t>(Y) * FStride; }

    uint8_t* FBits;
    std::ptrdiff_t FStride;
    int FW, FH;
    TTurn FTurn;
    std::vector<uint8_t> FBand;
    // FStart is the source row in the band's first slot, and FCount is how many consecutive rows
    // from it are done.
    int FStart = 0;
    int FCount = 0;
};

TKvImageFormat SniffFormat(TKvImageSource& Source) {
    // Zero-filled, so a file shorter than 8 bytes is compared against zeros past its end and
    // cannot match the PNG signature.
    uint8_t Head[8] = {};
    if (!Source.ReadAt(0, Head, std::min<uint64_t>(sizeof Head, Source.Size())))
        return TKvImageFormat::Unknown;
    // FF D8 FF is the JPEG start-of-image marker followed by the first marker byte.
    if (Head[0] == 0xFF && Head[1] == 0xD8 && Head[2] == 0xFF)
        return TKvImageFormat::Jpeg;
    if (std::memcmp(Head, "\x89PNG\r\n\x1A\n", 8) == 0)
        return TKvImageFormat::Png;
    // "II" is little-endian and "MM" is big-endian, followed by 42 (classic TIFF) or 43 (BigTIFF)
    // in that byte order.
    if ((Head[0] == 'I' && Head[1] == 'I' && (Head[2] == 42 || Head[2] == 43) && Head[3] == 0) ||
        (Head[0] == 'M' && Head[1] == 'M' && Head[2] == 0 && (Head[3] == 42 || Head[3] == 43)))
        return TKvImageFormat::Tiff;
    if (Head[0] == 'B' && Head[1] == 'M')
        return TKvImageFormat::Bmp;
    return TKvImageFormat::Unknown;
}

// Answers null for Unknown, which Load reports as a file that is not a picture in a known format.
std::unique_ptr<TKvImageReader> NewReader(TKvImageFormat Format, TKvImageSource& Source) {
    switch (Format) {
    case TKvImageFormat::Jpeg:
        return std::make_unique<TKvJpegReader>(Source);
    case TKvImageFormat::Png:
        return std::make_unique<TKvPngReader>(Source);
    case TKvImageFormat::Tiff:
        return std::make_unique<TKvTiffReader>(Source);
    case TKvImageFormat::Bmp:
        return std::make_unique<TKvBmpReader>(Source);
    default:
        return nullptr;
    }
}

// Answers null for Unknown, which Encode reports as having no encoder.
std::unique_ptr<TKvImageWriter> NewWriter(TKvImageFormat Format) {
    switch (Format) {
    case TKvImageFormat::Jpeg:
        return std::make_unique<TKvJpegWriter>();
    case TKvImageFormat::Png:
        return std::make_unique<TKvPngWriter>();
    case TKvImageFormat::Tiff:
        return std::make_unique<TKvTiffWriter>();
    case TKvImageFormat::Bmp:
        return std::make_unique<TKvBmpWriter>();
    default:
        return nullptr;
    }
}

// The value of a rational item (numerator / denominator of its first value).
double RationalValue(const TKvPropertyItem* Item) {
    // Only a rational item with at least one full numerator/denominator pair counts. A zero
    // denominator answers 0, which Load treats the same as a missing value; 300/1 gives 300.
    if (!Item || Item->TypeCode != PropertyTypeRational || Item->Size < 8)
        return 0;
    uint32_t Parts[2];
    std::memcpy(Parts, Item->Data, 8);
    return Parts[1] ? static_cast<double>(Parts[0]) / Parts[1] : 0;
}

// A missing item becomes an empty span, which Encode's ICC check and KvIptcToPhotoshop treat as no
// data.
std::span<const uint8_t> ItemBytes(const TKvPropertyItem* Item) {
    if (!Item)
        return {};
    return {static_cast<const uint8_t*>(Item->Data), Item->Size};
}

// A box average of the W x H picture Src into the OW x OH picture Dst (both
// 24-bit); enlarging repeats pixels.
void AverageDown(const TKvPixels& Src, int OW, int OH, TKvPixels& Dst) {
    // Each output pixel averages the source box [X0, X1) x [Y0, Y1). The bounds are computed in 64
    // bits so that DX * W cannot overflow.
    const int W = Src.Width, H = Src.Height;
    std::vector<uint32_t> Sum(static_cast<std::size_t>(OW) * 3);
    for (int DY = 0; DY < OH; ++DY) {
        const int Y0 = static_cast<int>(static_cast<int64_t>(DY) * H / OH);
        const int Y1 = std::max(Y0 + 1, static_cast<int>(static_cast<int64_t>(DY + 1) * H / OH));
        uint8_t* Out = Dst.Bits + static_cast<std::ptrdiff_t>(DY) * Dst.LineSize;
        for (int DX = 0; DX < OW; ++DX) {
            // For example, W = 10 and OW = 4 give boxes of width 2, 3, 2 and 3. When enlarging
            // with W = 2 and OW = 4, the max forces one-pixel boxes, so each source pixel is used
            // twice.
            const int X0 = static_cast<int>(static_cast<int64_t>(DX) * W / OW);
            const int X1 =
                std::max(X0 + 1, static_cast<int>(static_cast<int64_t>(DX + 1) * W / OW));
            uint64_t B = 0, G = 0, R = 0;
            for (int Y = Y0; Y < Y1; ++Y) {
                const uint8_t* P =
                    Src.Bits + static_cast<std::ptrdiff_t>(Y) * Src.LineSize + X0 * 3;
                for (int X = X0; X < X1; ++X, P += 3) {
                    B += P[0];
                    G += P[1];
                    R += P[2];
                }
            }
            // N is at least 1 because of the max above, and adding N/2 rounds to the nearest
            // value: a sum of 5 over 2 pixels gives 3.
            const uint64_t N = static_cast<uint64_t>(Y1 - Y0) * (X1 - X0);
            Out[DX * 3 + 0] = static_cast<uint8_t>((B + N / 2) / N);
            Out[DX * 3 + 1] = static_cast<uint8_t>((G + N / 2) / N);
            Out[DX * 3 + 2] = static_cast<uint8_t>((R + N / 2) / N);
        }
    }
}

} // namespace

// Every value outside 2..8, including the upright value 1, maps to None.
TKvRotateFlip OrientationRotateFlip(int Value) {
    switch (Value) {
    case 2:
        return TKvRotateFlip::FlipX;
    case 3:
        return TKvRotateFlip::Rotate180;
    case 4:
        return TKvRotateFlip::Rotate180FlipX;
    case 5:
        return TKvRotateFlip::Rotate90FlipX;
    case 6:
        return TKvRotateFlip::Rotate90;
    case 7:
        return TKvRotateFlip::Rotate270FlipX;
    case 8:
        return TKvRotateFlip::Rotate270;
    default:
        return TKvRotateFlip::None;
    }
}

// Each position in Types equals the TKvImageFormat value it stands for, so the cast is direct. The
// match is exact and case-sensitive.
int GetEncoderClsid(std::string_view MimeType, TKvImageFormat& Encoder) {
    static constexpr std::string_view Types[] = {"image/jpeg", "image/tiff", "image/png",
                                                 "image/bmp"};
    for (int I = 0; I < 4; ++I)
        if (MimeType == Types[I]) {
            Encoder = static_cast<TKvImageFormat>(I);
            return I;
        }
    return -1;
}

uint32_t PixelFormatToGdip(uint32_t PixelFormat) {
    if (PixelFormat == KvPixelFormat24)
        return 0x00021808;
    if (PixelFormat == KvPixelFormat32)
        return 0x0026200A;
    return 0;
}

void SetMaxDecodeBytes(uint64_t Bytes) {
    DecodeLimit = Bytes;
}
uint64_t MaxDecodeBytes() {
    return DecodeLimit;
}

TKvGPBitmap::TKvGPBitmap() = default;
TKvGPBitmap::~TKvGPBitmap() = default;

std::unique_ptr<TKvGPBitmap> TKvGPBitmap::FromFile(const std::string& FileName,
                                                   bool ColorManagement, std::string& Error) {
    auto Source = TKvImageSource::OpenFile(FileName, Error);
    if (!Source)
        return nullptr;
    // The constructor is private, so std::make_unique cannot reach it.
    std::unique_ptr<TKvGPBitmap> Bitmap(new TKvGPBitmap);
    if (!Bitmap->Load(std::move(Source), ColorManagement, Error))
        return nullptr;
    return Bitmap;
}

std::unique_ptr<TKvGPBitmap> TKvGPBitmap::FromMemory(std::span<const uint8_t> Data,
                                                     bool ColorManagement, std::string& Error) {
    std::unique_ptr<TKvGPBitmap> Bitmap(new TKvGPBitmap);
    if (!Bitmap->Load(TKvImageSource::FromMemory(Data), ColorManagement, Error))
        return nullptr;
    return Bitmap;
}

std::unique_ptr<TKvGPBitmap> TKvGPBitmap::FromPixels(int Width, int Height, std::ptrdiff_t Stride,
                                                     uint32_t PixelFormat, const uint8_t* Bits,
                                                     std::string& Error) {
    // The format is checked before the size because the row length depends on it.
    if (PixelFormat != KvPixelFormat24 && PixelFormat != KvPixelFormat32) {
        Error = "Only 24-bit and 32-bit pictures can be encoded";
        return nullptr;
    }
    const std::ptrdiff_t Row =
        static_cast<std::ptrdiff_t>(Width) * PixelFormatBits(PixelFormat) / 8;
    // A negative Stride is below Row as well, so program pixel memory must run top down.
    if (Width <= 0 || Height <= 0 || Bits == nullptr || Stride < Row) {
        Error = "The picture has no pixels";
        return nullptr;
    }
    std::unique_ptr<TKvGPBitmap> Bitmap(new TKvGPBitmap);
    Bitmap->FWidth = Width;
    Bitmap->FHeight = Height;
    Bitmap->FStride = Stride;
    Bitmap->FPixelFormat = PixelFormat;
    // Only the pointer is kept. FSource stays null, and that null is how every other method
    // recognises a picture over program memory.
    Bitmap->FBits = Bits;
    return Bitmap;
}

bool TKvGPBitmap::Load(std::unique_ptr<TKvImageSource> Source, bool ColorManagement,
                       std::string& Error) {
    // The order matters: Header.Xmp can be filled by KvExifReadTiff before it is stored as item
    // 700 below, and the source is kept only once everything has succeeded.
    FFormat = SniffFormat(*Source);
    auto Reader = NewReader(FFormat, *Source);
    if (!Reader) {
        Error = "Not a picture in a known format";
        return false;
    }
    TKvImageHeader Header;
    if (!Reader->ReadHeader(Header, Error))
        return false;
    FWidth = Header.Width;
    FHeight = Header.Height;
    // Metadata that cannot be read costs the metadata, not the picture.
    std::string Ignored;
    if (Header.MetadataInFile)
        KvExifReadTiff(*Source, FItems, Header.Xmp, Ignored);
    else if (!Header.Exif.empty())
        KvExifReadBlock(Header.Exif, FItems, Ignored);
    // The IPTC records are stored as item 33723, replacing any item already read from the EXIF
    // data.
    if (!Header.PhotoshopResources.empty()) {
        const std::vector<uint8_t> Iptc = KvIptcFromPhotoshop(Header.PhotoshopResources);
        if (!Iptc.empty())
            FItems.SetValue(PropertyTagIptc, PropertyTypeUndefined, Iptc.data(),
                            static_cast<uint32_t>(Iptc.size()));
    }
    if (!Header.Xmp.empty())
        FItems.SetValue(PropertyTagXmp, PropertyTypeByte, Header.Xmp.data(),
                        static_cast<uint32_t>(Header.Xmp.size()));
    if (!Header.IccProfile.empty()) {
        FItems.SetValue(PropertyTagIccProfile, PropertyTypeUndefined, Header.IccProfile.data(),
                        static_cast<uint32_t>(Header.IccProfile.size()));
        // The transform is kept only when its colour model matches the decoded pixels' model.
        // Otherwise, or when ToSrgb gives null, values pass through unconverted and IsColorManaged
        // answers false.
        if (ColorManagement) {
            FColor = TKvColorTransform::ToSrgb(Header.IccProfile);
            if (FColor && FColor->Model() != Header.Model)
                FColor.reset();
        }
    }
    // A resolution from the header wins. Otherwise the EXIF values are used with their unit, which
    // is taken as inches when missing. Centimetre values are turned into inches, so 118 becomes
    // 299.72, and any other unit keeps the default 96.
    if (Header.XResolution > 0 && Header.YResolution > 0) {
        FXResolution = Header.XResolution;
        FYResolution = Header.YResolution;
    } else {
        const double X = RationalValue(GetPropertyItem(PropertyTagXResolution));
        const double Y = RationalValue(GetPropertyItem(PropertyTagYResolution));
        const TKvPropertyItem* Unit = GetPropertyItem(PropertyTagResolutionUnit);
        uint16_t UnitValue = 2;
        if (Unit && Unit->TypeCode == PropertyTypeShort && Unit->Size >= 2)
            std::memcpy(&UnitValue, Unit->Data, 2);
        if (X > 0 && Y > 0 && (UnitValue == 2 || UnitValue == 3)) {
            FXResolution = UnitValue == 3 ? X * 2.54 : X;
            FYResolution = UnitValue == 3 ? Y * 2.54 : Y;
        }
    }
    FSource = std::move(Source);
    return true;
}

// For example, a stored 4000 x 3000 picture with FTurn Rotate90 answers Width 3000 and Height
// 4000.
int TKvGPBitmap::Width() const {
    return Transposes(FTurn) ? FHeight : FWidth;
}
int TKvGPBitmap::Height() const {
    return Transposes(FTurn) ? FWidth : FHeight;
}

void TKvGPBitmap::SetResolution(double X, double Y) {
    // Zero or negative values are ignored and the previous resolution stays.
    if (X > 0 && Y > 0) {
        FXResolution = X;
        FYResolution = Y;
    }
}

bool TKvGPBitmap::IsColorManaged() const {
    return FColor != nullptr;
}

const TKvPropertyItem* TKvGPBitmap::GetPropertyItem(uint32_t Id) const {
    return FItems.Items(FItems.IndexOf(Id));
}

void TKvGPBitmap::SetPropertyItem(uint32_t Id, uint16_t Type, const void* Data, uint32_t Size) {
    FItems.SetValue(Id, Type, Data, Size);
}

void TKvGPBitmap::RemovePropertyItem(uint32_t Id) {
    FItems.Delete(Id);
}

int TKvGPBitmap::Orientation() const {
    const TKvPropertyItem* Item = GetPropertyItem(PropertyTagOrientation);
    // An absent or empty item answers 1, the upright value.
    if (!Item || Item->Size == 0)
        return 1;
    const auto* Bytes = static_cast<const uint8_t*>(Item->Data);
    // Bytes are read as little-endian: 06 00 gives 6. A long uses only its low three bytes, and
    // any other type uses its first byte.
    if (Item->TypeCode == PropertyTypeShort && Item->Size >= 2)
        return Bytes[0] | Bytes[1] << 8;
    if (Item->TypeCode == PropertyTypeLong && Item->Size >= 4)
        return static_cast<int>(Bytes[0] | Bytes[1] << 8 | Bytes[2] << 16);
    return Bytes[0];
}

void TKvGPBitmap::SetOrientation(int Value) {
    // Value is cut to 16 bits, so values outside 0..65535 wrap.
    const uint16_t Short = static_cast<uint16_t>(Value);
    FItems.SetValue(PropertyTagOrientation, PropertyTypeShort, &Short, sizeof Short);
}

bool TKvGPBitmap::RotateFlip(TKvRotateFlip Change) {
    // Only the turn is recorded; the pixels change when they are next decoded. Turns accumulate,
    // so two Rotate90 calls give Rotate180.
    if (!FSource)
        return false;
    FTurn = Compose(FTurn, Change);
    return true;
}

bool TKvGPBitmap::Decode(TKvRowTarget& Target, int MinWidth, int MinHeight, int& DecodedWidth,
                         int& DecodedHeight, std::string& Error) {
    // A fresh reader rereads the header each time, so a file that changed size since Load is
    // caught before any pixels are written.
    auto Reader = NewReader(FFormat, *FSource);
    TKvImageHeader Header;
    if (!Reader || !Reader->ReadHeader(Header, Error))
        return false;
    if (Header.Width != FWidth || Header.Height != FHeight) {
        Error = "The picture file changed since it was opened";
        return false;
    }
    DecodedWidth = FWidth;
    DecodedHeight = FHeight;
    // The reader is asked for a reduced size only when both minimums are positive; ReadPixels
    // passes 0, 0 and always gets full size.
    if (MinWidth > 0 && MinHeight > 0)
        Reader->RequestMinimumSize(MinWidth, MinHeight, DecodedWidth, DecodedHeight);
    if (!Reader->ReadPixels(Target, FColor.get(), Error))
        return false;
    // FDamaged is set only when decoding succeeds, so a failed decode leaves the earlier value.
    FDamaged = Reader->Damaged();
    return true;
}

bool TKvGPBitmap::ReadPixels(uint8_t* Bits, std::ptrdiff_t Stride, std::string& Error) {
    if (!Bits) {
        Error = "No memory to decode into";
        return false;
    }
    // The program-memory path ignores FTurn, which RotateFlip never changes for such pictures.
    // 32-bit pixels are laid over white using their alpha byte.
    if (!FSource) {
        for (int Y = 0; Y < FHeight; ++Y) {
            const uint8_t* Src = FBits + static_cast<std::ptrdiff_t>(Y) * FStride;
            uint8_t* Dst = Bits + static_cast<std::ptrdiff_t>(Y) * Stride;
            if (FPixelFormat == KvPixelFormat24)
                std::memcpy(Dst, Src, RowBytes(FWidth));
            else
                for (int X = 0; X < FWidth; ++X, Src += 4, Dst += 3)
                    for (int C = 0; C < 3; ++C)
                        Dst[C] = OverWhite(Src[C], Src[3]);
        }
        return true;
    }
    // The destination must be Width() x Height(), the turned size, because TTurnedRows is given
    // the stored FWidth x FHeight and writes the turned result.
    TTurnedRows Target(Bits, Stride, FWidth, FHeight, FTurn);
    // Rows are written top down: their pages are committed ahead of the decoder.
    const bool Down = Stride > 0;
    // The committed range starts at the lowest address: the last row when Stride is negative. For
    // example, H = 3 and Stride = -300 give Bits - 600 for 900 bytes.
    TKvCommitAhead Commit(Down ? Bits : Bits + static_cast<std::ptrdiff_t>(FHeight - 1) * Stride,
                          static_cast<std::size_t>(Down ? Stride : -Stride) *
                              static_cast<std::size_t>(std::max(FHeight, 0)));
    int W, H;
    if (!Decode(Target, 0, 0, W, H, Error))
        return false;
    // A transposed picture's last band is still collected after decoding and is only written out
    // here.
    Target.Flush();
    return true;
}

bool TKvGPBitmap::ReadPixels(const TKvPixels& Target, std::string& Error) {
    // A larger buffer is accepted; only its first Width() x Height() pixels are written.
    if (Target.PixelFormat != KvPixelFormat24 || Target.Width < Width() ||
        Target.Height < Height()) {
        Error = "The pixel buffer does not fit the picture";
        return false;
    }
    return ReadPixels(Target.Bits, Target.LineSize, Error);
}

bool TKvGPBitmap::GetThumbnail(int ThumbWidth, int ThumbHeight, TKvPixelBuffer& Out,
                               std::string& Error, uint64_t MaxDecodedPixels) {
    if (ThumbWidth <= 0 || ThumbHeight <= 0 || !CheckImageSize(ThumbWidth, ThumbHeight, Error)) {
        // CheckImageSize may already have set a message, which is kept.
        if (Error.empty())
            Error = "A thumbnail needs a size";
        return false;
    }
    // Work in the stored orientation, turn at the end.
    const bool Swap = Transposes(FTurn);
    // TW x TH is the thumbnail in the stored orientation. For example, with Rotate90 a 160 x 120
    // request decodes and averages at 120 x 160, and the final turn gives 160 x 120.
    const int TW = Swap ? ThumbHeight : ThumbWidth;
    const int TH = Swap ? ThumbWidth : ThumbHeight;
    TKvPixelBuffer Decoded;
    if (!FSource) {
        Decoded.Allocate(KvPixelFormat24, TKvRect{0, 0, FWidth, FHeight});
        if (!ReadPixels(Decoded, Error))
            return false;
    } else {
        // The reader picks the decoded size; rows land in a buffer of that size.
        class TScaledRows : public TKvRowTarget {
        public:
            TKvPixelBuffer& Buffer;
            explicit TScaledRows(TKvPixelBuffer& B) : Buffer(B) {}
            // Rows land straight in the buffer at the size the reader chose, and nothing is needed
            // when a row is done.
            uint8_t* Row(int Y) override { return Buffer.PixelAt(0, Y); }
            void RowDone(int) override {}
            bool KeepsRows() const override { return true; }
        };
        auto Reader = NewReader(FFormat, *FSource);
        TKvImageHeader Header;
        if (!Reader || !Reader->ReadHeader(Header, Error))
            return false;
        int W = Header.Width, H = Header.Height;
        // W and H come back as the size the reader will decode at, at least TW x TH. The limit is
        // checked before Allocate, so an 8000 x 6000 decode fails against a limit of 10,000,000
        // with nothing allocated.
        Reader->RequestMinimumSize(TW, TH, W, H);
        if (MaxDecodedPixels > 0 &&
            static_cast<uint64_t>(W) * static_cast<uint64_t>(H) > MaxDecodedPixels) {
            Error = "The picture is too large for a thumbnail (" + std::to_string(W) + " x " +
                    std::to_string(H) + " pixels to decode)";
            return false;
        }
        Decoded.Allocate(KvPixelFormat24, TKvRect{0, 0, W, H});
        TScaledRows Rows(Decoded);
        // This path bypasses Decode, so it neither compares the size with FWidth x FHeight nor
        // updates FDamaged.
        if (!Reader->ReadPixels(Rows, FColor.get(), Error))
            return false;
    }
    TKvPixelBuffer Small(KvPixelFormat24, TKvRect{0, 0, TW, TH});
    AverageDown(Decoded, TW, TH, Small);
    // Freeing the decoded pixels before Out is allocated keeps the peak memory lower.
    Decoded.Clear();
    Out.Allocate(KvPixelFormat24, TKvRect{0, 0, ThumbWidth, ThumbHeight});
    // Out has the turned size, ThumbWidth x ThumbHeight. Rows are fed in order with RowDone after
    // each one, as TTurnedRows needs, and Flush writes the last band.
    TTurnedRows Turned(Out.Bits, Out.LineSize, TW, TH, FTurn);
    for (int Y = 0; Y < TH; ++Y) {
        std::memcpy(Turned.Row(Y), Small.PixelAt(0, Y), RowBytes(TW));
        Turned.RowDone(Y);
    }
    Turned.Flush();
    return true;
}

bool TKvGPBitmap::Save(const std::string& FileName, TKvImageFormat Encoder, int Quality,
                       std::string& Error) {
    return Encode(nullptr, &FileName, Encoder, Quality, Error);
}

bool TKvGPBitmap::SaveToMemory(std::vector<uint8_t>& Out, TKvImageFormat Encoder, int Quality,
                               std::string& Error) {
    return Encode(&Out, nullptr, Encoder, Quality, Error);
}

bool TKvGPBitmap::Encode(std::vector<uint8_t>* Memory, const std::string* FileName,
                         TKvImageFormat Encoder, int Quality, std::string& Error) {
    // The writer is created first, so an unknown format fails before any decoding.
    auto Writer = NewWriter(Encoder);
    if (!Writer) {
        Error = "No encoder for this format";
        return false;
    }
    // A picture opened from a file is decoded first (as sRGB when managed).
    TKvPixelBuffer Decoded;
    TKvEncodeParams Params;
    if (FSource) {
        // The decoded buffer has the turned size, so the writer sees the pixels after RotateFlip.
        Decoded.Allocate(KvPixelFormat24, TKvRect{0, 0, Width(), Height()});
        if (!ReadPixels(Decoded, Error))
            return false;
        Params.Bits = Decoded.Bits;
        Params.Stride = Decoded.LineSize;
        Params.PixelFormat = KvPixelFormat24;
    } else {
        Params.Bits = FBits;
        Params.Stride = FStride;
        Params.PixelFormat = FPixelFormat;
    }
    Params.Width = Width();
    Params.Height = Height();
    // Negative values become 75 and values above 100 are capped: -1 gives 75, and 150 gives 100.
    Params.Quality = Quality < 0 ? 75 : std::min(Quality, 100);
    Params.XResolution = FXResolution;
    Params.YResolution = FYResolution;

    // Only an RGB profile describes 24-bit pixels; with sRGB pixels it also
    // says how to convert them on the way out.
    const std::span<const uint8_t> Icc = ItemBytes(GetPropertyItem(PropertyTagIccProfile));
    std::unique_ptr<TKvColorTransform> ToProfile;
    if (!Icc.empty() && IsRgbProfile(Icc)) {
        Params.IccProfile = Icc;
        // A file-backed picture holds sRGB pixels only when decoding converted them. For program
        // memory, SetColorManaged decides.
        const bool Srgb = FSource ? FColor != nullptr : FPixelsAreSrgb;
        if (Srgb) {
            ToProfile = TKvColorTransform::FromSrgb(Icc);
            Params.Color = ToProfile.get();
        }
    }
    const TKvPropertyItem* Xmp = GetPropertyItem(PropertyTagXmp);
    if (Xmp)
        Params.Xmp = std::string_view(static_cast<const char*>(Xmp->Data), Xmp->Size);
    std::vector<uint8_t> Resources;
    if (Encoder == TKvImageFormat::Jpeg) {
        Resources = KvIptcToPhotoshop(ItemBytes(GetPropertyItem(PropertyTagIptc)));
        Params.PhotoshopResources = Resources;
    }
    std::vector<uint8_t> Exif;
    // Only JPEG and PNG carry an EXIF block here; TIFF gets its metadata after the writer has run.
    if (Encoder == TKvImageFormat::Jpeg || Encoder == TKvImageFormat::Png) {
        // The orientation the pixels now have is written as it stands.
        Exif = KvExifBuildBlock(FItems);
        Params.Exif = Exif;
    }
    std::vector<uint8_t> Bytes;
    if (!Writer->Write(Params, Bytes, Error))
        return false;
    // The encoded TIFF bytes are rewritten to add the metadata, and only when there is at least
    // one item. A failure there leaves the file without its metadata.
    if (Encoder == TKvImageFormat::Tiff && FItems.Count() > 0) {
        std::string Ignored; // a file without its metadata beats no file
        KvExifWriteTiff(Bytes, FItems, Params.Xmp, Ignored);
    }
    // Exactly one of Memory and FileName is non-null, as Save and SaveToMemory pass them.
    if (Memory) {
        *Memory = std::move(Bytes);
        return true;
    }
    return WriteFileReplacing(*FileName, Bytes, Error);
}
