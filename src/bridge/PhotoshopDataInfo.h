#pragma once
// The exchange file through which the plug-in hands the program one picture and
// takes the retouched one back: its header, the checks that make a file from
// outside safe to read, and the program's reading and writing of it. No Qt and
// no program code: the plug-in links this unit too.
//
// Layout, every integer 32-bit little-endian and signed:
//    0  "PSPF"
//    4  HeaderSize  bytes from offset 4 to the first pixel byte (32)
//    8  ImageMode   the host's image mode; 3 is RGB colour
//   12  Left, Top   the filtered area's corner in the host picture
//   20  Width, Height
//   28  RowBytes    bytes from one pixel row to the next
//   32  Planes      bytes per pixel; the first three are red, green, blue
//   36  Height rows, top row first
// and after the rows, optionally, "EXIF", a length L and L bytes of EXIF data
// (the part of a JPEG APP1 segment after "Exif" 00 00), read by the program only.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

inline constexpr char ExchangeMagic[4] = {'P', 'S', 'P', 'F'};
inline constexpr int32_t ExchangeHeaderSize = 32;
// Where the program reads and writes the first row, whatever HeaderSize says.
inline constexpr int64_t ExchangePixelOffset = 4 + ExchangeHeaderSize;
inline constexpr int32_t ExchangeRGBMode = 3;
// The most pixels an exchange file may describe, 2^28 (for example 16384 ×
// 16384). The program keeps three 24-bit copies of the picture (current,
// original and the backup of the last change), 2.25 GiB at this size, about the
// most a desktop machine can work on; and a file the program writes at this
// size stays below 2 GiB, so that every size and offset fits the header's
// signed 32-bit fields on both sides.
inline constexpr int64_t MaxExchangePixels = int64_t{1} << 28;
// The trailer is only looked for when at least this many bytes follow the
// offset 4 bytes before the end of the rows.
inline constexpr int64_t ExchangeTrailerMinimum = 500;
// The longest EXIF trailer that fits one JPEG APP1 segment after its length
// bytes and "Exif" 00 00; a longer one is ignored.
inline constexpr int32_t MaxExchangeExifLength = 0xFFFF - 8;

// The 32 header bytes after the magic.
struct TPhotoshopDataInfo {
    int32_t HeaderSize = ExchangeHeaderSize;
    int32_t ImageMode = 0;
    int32_t Left = 0;
    int32_t Top = 0;
    int32_t Width = 0;
    int32_t Height = 0;
    int32_t RowBytes = 0;
    int32_t Planes = 0;
};

// Reads the header from the first 36 bytes of Data; false (Info untouched) when
// Size is below 36 or the bytes do not start with "PSPF".
bool DecodeExchangeHeader(const uint8_t* Data, std::size_t Size, TPhotoshopDataInfo& Info);
// Writes "PSPF" and the header into the 36 bytes at Data.
void EncodeExchangeHeader(const TPhotoshopDataInfo& Info, uint8_t* Data);

enum class TExchangeStatus {
    Ok,
    CannotOpen,      // missing, not a regular file, unreadable, or cannot be mapped
    NotExchangeFile, // shorter than the header or without "PSPF"
    NotRGB,          // ImageMode is not 3
    BadHeader,       // sizes not positive or above MaxExchangePixels, Planes below 3,
                     // or RowBytes below Width × Planes
    Truncated,       // the rows reach beyond the end of the file
    Refused,         // the caller gave no memory for the picture
    BadPicture,      // a picture to write whose size or row distance is unusable
    CannotWrite,     // the file to write cannot be opened, sized or mapped
};

struct TExchangeResult {
    TExchangeStatus Status = TExchangeStatus::Ok;
    // The system's reason for CannotOpen and CannotWrite, otherwise empty.
    std::string Error;

    explicit operator bool() const { return Status == TExchangeStatus::Ok; }
};

// Checks the picture geometry of a header against a file of FileSize bytes
// whose rows start at PixelOffset (the program uses ExchangePixelOffset, the
// plug-in 4 + HeaderSize): Width and Height positive with Width × Height at
// most MaxExchangePixels, Planes at least 3, RowBytes at least Width × Planes,
// and PixelOffset + RowBytes × Height within the file. Answers Ok, BadHeader or
// Truncated; ImageMode is not looked at.
TExchangeStatus CheckExchangeLayout(const TPhotoshopDataInfo& Info, int64_t PixelOffset,
                                    int64_t FileSize);

// Where the program's picture receives the rows: the first byte of the top row
// of a 24-bit blue-green-red picture and the distance in bytes from one row to
// the next (negative for memory that runs bottom row first).
struct TExchangePixels {
    uint8_t* Bits = nullptr;
    std::ptrdiff_t LineSize = 0;
};
// Called once, after the file has passed every check, with the picture's size.
// It sizes the picture and answers where to write; nullptr Bits, or a LineSize
// shorter than 3 × Width, refuses.
using TExchangeAllocator = std::function<TExchangePixels(int32_t Width, int32_t Height)>;

// Reads the exchange file FileName into the picture that Allocate gives. Only an
// existing regular file is opened, read-only: reading never creates or changes
// a file. The file is read (pread), never mapped, so a file shortened by
// another process while it is read answers Truncated. Answers Ok when the file
// held an RGB picture that passed every check of CheckExchangeLayout and was
// copied in, with red and blue exchanged and Planes bytes stepped per pixel.
// Exif receives the trailer's bytes when there is a sound one (see
// ExchangeTrailerMinimum and MaxExchangeExifLength; a length reaching beyond
// the file is ignored), else it is left empty. NotExchangeFile: the file should
// be tried as an ordinary picture. NotRGB, BadHeader and Truncated: the file is
// a damaged exchange file. On any answer but Ok the picture is to be dropped:
// only a file shortened while it was read leaves rows written through
// Allocate's pointer.
TExchangeResult ReadExchangeFile(const std::string& FileName, const TExchangeAllocator& Allocate,
                                 std::vector<uint8_t>& Exif);
// The same for Size bytes of a file already in memory.
TExchangeStatus ReadExchangeData(const uint8_t* Data, std::size_t Size,
                                 const TExchangeAllocator& Allocate, std::vector<uint8_t>& Exif);

// Writes a 24-bit blue-green-red picture (Bits: the top row, LineSize: the
// distance between rows, at least 3 × Width, negative for bottom-up memory)
// into the exchange file FileName, creating it when missing: header "PSPF", 32,
// 3, 0, 0, Width, Height, RowBytes, 3, then the rows in red-green-blue order,
// each padded with zeros to RowBytes = 3 × Width rounded up to a multiple of 4.
// The file is sized to exactly 36 + RowBytes × Height bytes. Answers BadPicture
// for sizes the reader would refuse, CannotWrite when the file cannot be
// opened, sized (a full disk included) or mapped; only Ok means the file holds
// the picture.
TExchangeResult WriteExchangeFile(const std::string& FileName, int32_t Width, int32_t Height,
                                  const uint8_t* Bits, std::ptrdiff_t LineSize);

// A small JPEG in memory that carries an EXIF trailer's Count bytes in its APP1
// segment, so the image services can read them as a picture's metadata: FF D8,
// the APP1 segment (FF E1, length Count + 8 big-endian, "Exif" 00 00, the
// bytes), then a fixed body of an 8 × 8 mid-grey three-component baseline
// picture. Empty when Count exceeds MaxExchangeExifLength.
std::vector<uint8_t> MakeExifJpeg(const uint8_t* Exif, std::size_t Count);
