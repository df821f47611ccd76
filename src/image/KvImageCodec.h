#pragma once
// What the codecs share behind the image services: the bytes of a picture file
// (a file or memory), the rows a decoder writes, the header it reports, and the
// reader and writer interfaces that each codec implements in its own unit.

#include "image/KvGPUtils.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

class TKvColorTransform;

// The bytes of a picture: a file (read through its descriptor, never mapped or
// read whole) or memory owned by the source.
class TKvImageSource {
public:
    // Answers null and sets Error when the file cannot be opened or is not a
    // regular file.
    static std::unique_ptr<TKvImageSource> OpenFile(const std::string& FileName,
                                                    std::string& Error);
    // A source holding a copy of Data.
    static std::unique_ptr<TKvImageSource> FromMemory(std::span<const uint8_t> Data);
    // A source reading Data in place; Data must outlive the source.
    static std::unique_ptr<TKvImageSource> OverMemory(std::span<const uint8_t> Data);
    ~TKvImageSource();
    TKvImageSource(const TKvImageSource&) = delete;
    TKvImageSource& operator=(const TKvImageSource&) = delete;

    // Reads up to Count bytes at the position; answers how many (0 at the end or
    // on an error of the system).
    std::size_t Read(void* Buffer, std::size_t Count);
    // Reads Count bytes at Offset without moving the position; false when short.
    bool ReadAt(uint64_t Offset, void* Buffer, std::size_t Count);
    void Seek(uint64_t Position) { FPosition = Position; }
    uint64_t Position() const { return FPosition; }
    uint64_t Size() const { return FSize; }
    // The whole content for a memory source; empty for a file.
    std::span<const uint8_t> Memory() const { return FView; }
    // The file's path; empty for memory.
    const std::string& FileName() const { return FFileName; }

private:
    TKvImageSource() = default;
    int FHandle = -1;
    std::string FFileName;
    std::vector<uint8_t> FCopy; // the bytes of a source made by FromMemory
    std::span<const uint8_t> FView;
    uint64_t FSize = 0;
    uint64_t FPosition = 0;
};

// Where a decoder puts its rows: for each source row Y (top row 0), Row gives
// memory for Width x 3 bytes of blue-green-red, which the decoder fills before
// calling RowDone (Y). Rows may come in any order, each once.
class TKvRowTarget {
public:
    virtual ~TKvRowTarget() = default;
    virtual uint8_t* Row(int Y) = 0;
    virtual void RowDone(int Y) = 0;
    // True when Row (Y) may be asked for again before RowDone (Y) and answers
    // the same memory with what was written there (an interlaced decoder then
    // writes every pass into the rows themselves).
    virtual bool KeepsRows() const { return false; }
};

// The colour model of the samples a decoder reads, which an ICC profile must match.
enum class TKvColorModel { Rgb, Gray, Cmyk };

struct TKvImageHeader {
    int Width = 0;
    int Height = 0;
    double XResolution = 0; // dots per inch; 0 when the file does not say
    double YResolution = 0;
    TKvColorModel Model = TKvColorModel::Rgb;
    std::vector<uint8_t> IccProfile;
    std::vector<uint8_t> Exif; // a TIFF-structured EXIF block (no "Exif" prefix)
    std::string Xmp;
    // Photoshop's resource blocks (JPEG's APP13), which may hold IPTC records.
    std::vector<uint8_t> PhotoshopResources;
    // The file itself is TIFF-structured: its metadata is read from the file.
    bool MetadataInFile = false;
};

// One per codec; reads one picture from a source positioned at its start.
class TKvImageReader {
public:
    virtual ~TKvImageReader() = default;
    // Reads everything up to the pixels and checks the size against the limit.
    virtual bool ReadHeader(TKvImageHeader& Header, std::string& Error) = 0;
    // After ReadHeader: asks for rows of at least MinWidth x MinHeight where the
    // codec can decode smaller cheaply; answers the size the rows will have
    // (the full size unless the codec scales).
    virtual void RequestMinimumSize(int MinWidth, int MinHeight, int& Width, int& Height);
    // After ReadHeader: decodes every row into Target. With Color, samples are
    // converted through it into sRGB (its model matches the header's).
    virtual bool ReadPixels(TKvRowTarget& Target, const TKvColorTransform* Color,
                            std::string& Error) = 0;
    // After a ReadPixels that answered true: the data ended before the picture
    // did (a truncated file), so part of the rows were filled in, not decoded.
    virtual bool Damaged() const { return false; }
};

// What a writer encodes: rows of format 4114 or 4370, and what goes with them.
struct TKvEncodeParams {
    int Width = 0;
    int Height = 0;
    const uint8_t* Bits = nullptr;
    std::ptrdiff_t Stride = 0;
    uint32_t PixelFormat = KvPixelFormat24;
    int Quality = 75; // JPEG only, 0..100
    double XResolution = 96;
    double YResolution = 96;
    std::span<const uint8_t> IccProfile;
    std::span<const uint8_t> Exif; // TIFF-structured EXIF block; empty for none
    std::string_view Xmp;
    std::span<const uint8_t> PhotoshopResources; // JPEG only
    const TKvColorTransform* Color = nullptr;    // applied to every row on the way out
};

// Gives row Y of the picture to encode, converted through Params.Color when set
// (then into Scratch, which must hold a row). Colour conversion keeps alpha.
const uint8_t* EncodeRow(const TKvEncodeParams& Params, int Y, std::vector<uint8_t>& Scratch);

class TKvImageWriter {
public:
    virtual ~TKvImageWriter() = default;
    // Appends the encoded file to Out (empty on entry).
    virtual bool Write(const TKvEncodeParams& Params, std::vector<uint8_t>& Out,
                       std::string& Error) = 0;
};

// Error := Prefix followed by Detail. Out of line, so that a function that
// calls setjmp holds no string temporaries of its own.
void SetError(std::string& Error, const char* Prefix, const char* Detail);

// Pictures up to this many pixels (4 megapixels, 12 MiB of rows) are decoded
// whatever their data: their memory is small, and a damaged small file then
// opens with what it holds. Above it, compressed data that could never fill the
// pixels a file claims is refused before any picture memory is taken.
constexpr uint64_t KvSmallPicturePixels = uint64_t{1} << 22;

// Error := the message of a Format file (JPEG, PNG, BMP) whose data could never
// fill the Width x Height pixels it claims. Out of line, as SetError.
void SetTooLittleData(std::string& Error, const char* Format, int64_t Width, int64_t Height);

// Checks a decoder's picture size against the limits; false with a message.
bool CheckImageSize(int64_t Width, int64_t Height, std::string& Error);

// Bytes of one 24-bit row (Width x 3, not rounded).
inline std::size_t RowBytes(int Width) {
    return static_cast<std::size_t>(Width) * 3;
}

// Width CMYK pixels (0 no ink, 255 full ink) into blue-green-red without a
// profile: each channel (255 - ink) x (255 - black) / 255, rounded.
void CmykToBgr(const uint8_t* Cmyk, uint8_t* Bgr, int Width);

// Lays a pixel with alpha over white: C * A / 255 + 255 * (255 - A) / 255, rounded.
inline uint8_t OverWhite(unsigned C, unsigned A) {
    return static_cast<uint8_t>((C * A + 255 * (255 - A) + 127) / 255);
}
