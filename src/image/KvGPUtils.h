#pragma once
// The image services: pictures opened from JPEG, TIFF, PNG and BMP files or
// memory, decoded as 24-bit blue-green-red rows straight into the caller's
// memory, their metadata as property items, thumbnails, and pictures over the
// program's own pixel memory saved in the four formats with their metadata.
//
// Loading a picture, as the document does it:
//
//     std::string Error;
//     auto Picture = TKvGPBitmap::FromFile(Name, true, Error);    // header and metadata
//     if (!Picture) report(Error);
//     Picture->RotateFlip(OrientationRotateFlip(Picture->Orientation()));
//     Picture->SetOrientation(1);
//     Bitmap.SetSize(Picture->Width(), Picture->Height(), KvPixelFormat24);
//     Picture->ReadPixels(Bitmap.Pixels->Bits, Bitmap.Pixels->LineSize, Error);
//
// Saving: TKvGPBitmap::FromPixels over the picture's rows, SetPropertyItem for
// every metadata item, then Save.
//
// Every decoder treats its input as hostile: a damaged, truncated or absurd file
// fails with a message the caller can show (never a crash, a hang or a huge
// allocation); writers never leave a half-written file behind.

#include "foundation/KvProperties.h"
#include "image/KvBitmap.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The raw format of a picture; the values are the format numbers of the file
// formats (JPEG 0, TIFF 1, PNG 2, BMP 3).
enum class TKvImageFormat { Unknown = -1, Jpeg = 0, Tiff = 1, Png = 2, Bmp = 3 };

// Quarter turns (clockwise) and mirror images, as the picture is shown after the
// change. FlipX mirrors left to right after the turn.
enum class TKvRotateFlip {
    None,
    Rotate90,
    Rotate180,
    Rotate270,
    FlipX,
    Rotate90FlipX,  // transpose
    Rotate180FlipX, // mirror top to bottom
    Rotate270FlipX, // transverse
};

// The change that shows a picture with EXIF orientation Value upright: 3
// Rotate180, 6 Rotate90, 8 Rotate270; the mirrored orientations 2, 4, 5 and 7
// their mirror images; anything else None.
TKvRotateFlip OrientationRotateFlip(int Value);

// Tags and item types the services give a meaning to.
constexpr uint32_t PropertyTagOrientation = 274;    // EXIF orientation, a short
constexpr uint32_t PropertyTagXResolution = 282;    // rational
constexpr uint32_t PropertyTagYResolution = 283;    // rational
constexpr uint32_t PropertyTagResolutionUnit = 296; // short: 2 inch, 3 centimetre
constexpr uint32_t PropertyTagXmp = 700;            // the XMP packet, bytes
constexpr uint32_t PropertyTagIptc = 33723;         // the IPTC records (IIM), bytes
constexpr uint32_t PropertyTagIccProfile = 34675;   // the embedded ICC profile, bytes
// The thumbnail's own tags (the EXIF thumbnail directory) are reported under
// 20498..20539, with 20506 (a colour transfer function) not among them.
constexpr uint32_t PropertyTagThumbnailFormat = 20498; // long: 1 JPEG, 0 raw
constexpr uint32_t PropertyTagThumbnailData = 20507;   // the compressed thumbnail

constexpr uint16_t PropertyTypeByte = 1;
constexpr uint16_t PropertyTypeAscii = 2;
constexpr uint16_t PropertyTypeShort = 3;
constexpr uint16_t PropertyTypeLong = 4;
constexpr uint16_t PropertyTypeRational = 5;
constexpr uint16_t PropertyTypeUndefined = 7;
constexpr uint16_t PropertyTypeSLong = 9;
constexpr uint16_t PropertyTypeSRational = 10;

// The encoders, by MIME type: "image/jpeg", "image/tiff", "image/png",
// "image/bmp". Answers the encoder's position (0..3) and sets Encoder, or -1
// (Encoder untouched) for any other text.
int GetEncoderClsid(std::string_view MimeType, TKvImageFormat& Encoder);

// The 2-D library's pixel format numbers of the two program formats: 4114 gives
// 24-bit RGB (0x21808), 4370 32-bit ARGB (0x26200A); anything else 0.
uint32_t PixelFormatToGdip(uint32_t PixelFormat);

// Decoders refuse pictures whose 24-bit rows would take more bytes than this
// (by default 2^31 - 1). Fuzzers lower it.
void SetMaxDecodeBytes(uint64_t Bytes);
uint64_t MaxDecodeBytes();

class TKvImageSource;
class TKvColorTransform;

// A picture: either opened from a file or memory (its pixels are decoded on
// request) or laid over the program's own pixel memory (which it never copies
// and never frees). Not copyable.
class TKvGPBitmap {
public:
    ~TKvGPBitmap();
    TKvGPBitmap(const TKvGPBitmap&) = delete;
    TKvGPBitmap& operator=(const TKvGPBitmap&) = delete;

    // Opens a picture file and reads its header and metadata. With
    // ColorManagement, a picture carrying an ICC profile is decoded into sRGB;
    // without, its values are passed on as they are. The profile is reported
    // as item 34675 either way. Answers null and sets Error when the file cannot
    // be read or is not a picture of the four formats.
    static std::unique_ptr<TKvGPBitmap> FromFile(const std::string& FileName, bool ColorManagement,
                                                 std::string& Error);
    // The same for a picture in memory; the bytes are copied.
    static std::unique_ptr<TKvGPBitmap> FromMemory(std::span<const uint8_t> Data,
                                                   bool ColorManagement, std::string& Error);
    // A picture over Width x Height pixels of format 4114 (24-bit) or 4370
    // (32-bit with alpha) at Bits, rows Stride bytes apart. The memory must
    // outlive the object. Answers null for another format or a bad size.
    static std::unique_ptr<TKvGPBitmap> FromPixels(int Width, int Height, std::ptrdiff_t Stride,
                                                   uint32_t PixelFormat, const uint8_t* Bits,
                                                   std::string& Error);

    // The size as the pixels come out, after RotateFlip.
    int Width() const;
    int Height() const;
    // Dots per inch; 96 when the file does not say.
    double HorizontalResolution() const { return FXResolution; }
    double VerticalResolution() const { return FYResolution; }
    void SetResolution(double X, double Y);
    TKvImageFormat RawFormat() const { return FFormat; }
    // The file holds an embedded ICC profile that decoding applies.
    bool IsColorManaged() const;

    // Property items in the file's order: the EXIF tags of IFD0, the Exif and
    // GPS directories (by tag number) and of the thumbnail directory (20498..
    // 20539), each with its EXIF type, length and value bytes in little-endian
    // order; the XMP packet (700), the IPTC records (33723) and the ICC
    // profile (34675).
    const TKvCustomProperties& PropertyItems() const { return FItems; }
    const TKvPropertyItem* GetPropertyItem(uint32_t Id) const;
    // Adds or replaces an item; Save writes it.
    void SetPropertyItem(uint32_t Id, uint16_t Type, const void* Data, uint32_t Size);
    void RemovePropertyItem(uint32_t Id);
    // The first value of item 274, or 1 when absent or not a number.
    int Orientation() const;
    // Sets item 274 to Value as a short.
    void SetOrientation(int Value);

    // Turns and mirrors the picture: the pixels come out changed and Width and
    // Height follow. Changes accumulate. Pictures over program memory refuse
    // (answer false).
    bool RotateFlip(TKvRotateFlip Change);

    // Decodes the whole picture into Width() x Height() pixels of format 4114 at
    // Bits, rows Stride bytes apart, top row first, with the turns applied.
    // Alpha is laid over white, 16-bit samples are rounded to 8. A picture over
    // program memory copies its pixels. Answers false with Error on failure (the
    // rows may then be partly written).
    bool ReadPixels(uint8_t* Bits, std::ptrdiff_t Stride, std::string& Error);
    // The same into a view of format 4114 of at least the picture's size.
    bool ReadPixels(const TKvPixels& Target, std::string& Error);
    // After a ReadPixels that answered true: the file ended before the picture
    // did (a truncated JPEG, an RLE BMP without its end), so part of the
    // picture was filled in rather than decoded.
    bool Damaged() const { return FDamaged; }

    // A ThumbWidth x ThumbHeight picture (the whole picture stretched to that
    // size, turned like ReadPixels) in Out, format 4114 with bounds (0, 0, W, H).
    // JPEG files are decoded at a reduced size (libjpeg's DCT scaling); others
    // decoded and averaged down. With MaxDecodedPixels, a picture that would
    // have to be decoded at more pixels than that fails before anything is
    // allocated.
    bool GetThumbnail(int ThumbWidth, int ThumbHeight, TKvPixelBuffer& Out, std::string& Error,
                      uint64_t MaxDecodedPixels = 0);

    // Encodes the picture into FileName with Encoder: JPEG with Quality 0..100
    // (negative: 75), TIFF (LZW), PNG, BMP (24-bit, or 32-bit for format 4370).
    // Writes the metadata items (except the thumbnail tags and tags that only
    // describe a file's layout), the ICC profile and the resolution. With an RGB
    // ICC profile among the items and ColorManaged (the default), the pixels are
    // taken as sRGB and converted into that profile on the way out, so that the
    // colours survive the profile being written back. The file appears complete
    // or not at all. Answers false with Error on failure.
    bool Save(const std::string& FileName, TKvImageFormat Encoder, int Quality, std::string& Error);
    // Whether the pixels of a picture over program memory are sRGB (true, the
    // default) or already in the colour space of the ICC profile among its items.
    void SetColorManaged(bool Value) { FPixelsAreSrgb = Value; }
    // The same encoders into memory.
    bool SaveToMemory(std::vector<uint8_t>& Out, TKvImageFormat Encoder, int Quality,
                      std::string& Error);

private:
    TKvGPBitmap();
    bool Load(std::unique_ptr<TKvImageSource> Source, bool ColorManagement, std::string& Error);
    bool Decode(class TKvRowTarget& Target, int MinWidth, int MinHeight, int& DecodedWidth,
                int& DecodedHeight, std::string& Error);
    bool Encode(std::vector<uint8_t>* Memory, const std::string* FileName, TKvImageFormat Encoder,
                int Quality, std::string& Error);

    std::unique_ptr<TKvImageSource> FSource;   // null for pictures over program memory
    std::unique_ptr<TKvColorTransform> FColor; // the embedded profile to sRGB, when managed
    TKvImageFormat FFormat = TKvImageFormat::Unknown;
    int FWidth = 0; // as stored, before RotateFlip
    int FHeight = 0;
    TKvRotateFlip FTurn = TKvRotateFlip::None;
    double FXResolution = 96;
    double FYResolution = 96;
    TKvCustomProperties FItems;
    // Pictures over program memory:
    const uint8_t* FBits = nullptr;
    std::ptrdiff_t FStride = 0;
    uint32_t FPixelFormat = 0;
    bool FPixelsAreSrgb = true;
    bool FDamaged = false;
};
