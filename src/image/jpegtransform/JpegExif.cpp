// EXIF and XMP inside a JPEG file: the TIFF structure of an APP1 segment, read
// and edited in place. Every offset comes from the file, so every access is
// bounds-checked.
#include "image/jpegtransform/JpegParts.h"

#include <cstring>

namespace KvJpegParts {

namespace {

// TTiff is a view over a caller's buffer that it neither copies nor owns. Offsets are counted from
// the TIFF header, 6 bytes after the buffer's start, and every read and write follows the file's
// byte order. When the header is malformed, Valid() stays false and Ifd0() is 0.
class TTiff {
public:
    // Data: the APP1 payload. Valid when it starts with "Exif\0\0" and a TIFF header.
    TTiff(uint8_t* Data, std::size_t Size) {
        // 14 bytes are the six-byte prefix plus the eight-byte TIFF header: byte order, 42 and the
        // IFD0 offset.
        if (Size < 14 || std::memcmp(Data, "Exif\0\0", 6) != 0)
            return;
        FData = Data + 6;
        FSize = Size - 6;
        if (FData[0] == 'I' && FData[1] == 'I')
            FLittle = true;
        else if (FData[0] == 'M' && FData[1] == 'M')
            FLittle = false;
        else
            return;
        uint32_t Magic = 0;
        if (!U16(2, Magic) || Magic != 42 || !U32(4, FIfd0))
            return;
        FValid = true;
    }

    bool Valid() const { return FValid; }
    uint32_t Ifd0() const { return FIfd0; }

    bool U16(std::size_t Offset, uint32_t& Value) const {
        // Written as a subtraction so that a huge Offset from the file cannot overflow Offset + 2.
        if (Offset > FSize || FSize - Offset < 2)
            return false;
        const uint8_t* P = FData + Offset;
        Value = FLittle ? (P[0] | P[1] << 8) : (P[0] << 8 | P[1]);
        return true;
    }
    bool U32(std::size_t Offset, uint32_t& Value) const {
        if (Offset > FSize || FSize - Offset < 4)
            return false;
        const uint8_t* P = FData + Offset;
        Value = FLittle ? (uint32_t(P[0]) | uint32_t(P[1]) << 8 | uint32_t(P[2]) << 16 |
                           uint32_t(P[3]) << 24)
                        : (uint32_t(P[0]) << 24 | uint32_t(P[1]) << 16 | uint32_t(P[2]) << 8 |
                           uint32_t(P[3]));
        return true;
    }
    bool Put16(std::size_t Offset, uint32_t Value) {
        if (Offset > FSize || FSize - Offset < 2)
            return false;
        uint8_t* P = FData + Offset;
        if (FLittle) {
            P[0] = uint8_t(Value);
            P[1] = uint8_t(Value >> 8);
        } else {
            P[0] = uint8_t(Value >> 8);
            P[1] = uint8_t(Value);
        }
        return true;
    }
    bool Put32(std::size_t Offset, uint32_t Value) {
        if (Offset > FSize || FSize - Offset < 4)
            return false;
        uint8_t* P = FData + Offset;
        for (int I = 0; I < 4; ++I)
            P[I] = uint8_t(Value >> (FLittle ? 8 * I : 8 * (3 - I)));
        return true;
    }

    // The entries of the IFD at Offset: calls Visit(tag, type, count, entry
    // offset) for each; answers the offset of the next-IFD link, or 0.
    template <class F>
    std::size_t Walk(uint32_t Offset, F Visit) const {
        // An IFD is a two-byte entry count followed by 12-byte entries: tag, type, count, and four
        // bytes of value or offset. With Offset 8 and Count 3, the entries sit at 10, 22 and 34,
        // and the link at 46. An entry that runs past the buffer stops the walk with 0, though the
        // entries before it have already been visited.
        uint32_t Count = 0;
        if (Offset == 0 || !U16(Offset, Count))
            return 0;
        const std::size_t First = std::size_t(Offset) + 2;
        for (uint32_t I = 0; I < Count; ++I) {
            const std::size_t Entry = First + 12 * std::size_t(I);
            uint32_t Tag = 0, Type = 0, N = 0;
            if (!U16(Entry, Tag) || !U16(Entry + 2, Type) || !U32(Entry + 4, N))
                return 0;
            Visit(Tag, Type, N, Entry);
        }
        const std::size_t Link = First + 12 * std::size_t(Count);
        return Link + 4 <= FSize ? Link : 0;
    }

    // A SHORT or LONG value of one count stored in the entry.
    bool Integer(uint32_t Type, uint32_t Count, std::size_t Entry, uint32_t& Value) const {
        // A count-1 SHORT or LONG sits in the entry's four-byte value field at Entry + 8. A SHORT
        // uses its first two bytes in either byte order.
        if (Count != 1)
            return false;
        if (Type == 3)
            return U16(Entry + 8, Value);
        if (Type == 4)
            return U32(Entry + 8, Value);
        return false;
    }
    bool PutInteger(uint32_t Type, uint32_t Count, std::size_t Entry, uint32_t Value) {
        if (Count != 1)
            return false;
        // A SHORT refuses a value above 0xFFFF, leaving the entry unchanged rather than truncating
        // it.
        if (Type == 3)
            return Value <= 0xFFFF && Put16(Entry + 8, Value);
        if (Type == 4)
            return Put32(Entry + 8, Value);
        return false;
    }
    // A RATIONAL value (type 5) as a rounded integer.
    bool Rational(uint32_t Type, uint32_t Count, std::size_t Entry, double& Value) const {
        uint32_t Offset = 0, Num = 0, Den = 0;
        // A RATIONAL's value field holds an offset to eight bytes: numerator, then denominator. A
        // zero denominator is refused, and the result is the plain quotient, so 72/1 gives 72.0.
        if (Type != 5 || Count != 1 || !U32(Entry + 8, Offset) || !U32(Offset, Num) ||
            !U32(std::size_t(Offset) + 4, Den) || Den == 0)
            return false;
        Value = double(Num) / double(Den);
        return true;
    }

private:
    uint8_t* FData = nullptr;
    std::size_t FSize = 0;
    bool FLittle = true;
    bool FValid = false;
    uint32_t FIfd0 = 0;
};

constexpr uint32_t TagOrientation = 0x0112;
constexpr uint32_t TagXResolution = 0x011A;
constexpr uint32_t TagYResolution = 0x011B;
constexpr uint32_t TagResolutionUnit = 0x0128;
constexpr uint32_t TagExifIfd = 0x8769;
constexpr uint32_t TagPixelXDimension = 0xA002;
constexpr uint32_t TagPixelYDimension = 0xA003;

} // namespace

// The payload is taken by value, so the TTiff built next points into this function's own copy.
// Only IFD0 is read.
TExifFacts ReadExif(std::vector<uint8_t> Payload) {
    TExifFacts Facts;
    TTiff Tiff(Payload.data(), Payload.size());
    if (!Tiff.Valid())
        return Facts;
    // TIFF's resolution unit defaults to 2, inches.
    uint32_t Unit = 2;
    double X = 0, Y = 0;
    Tiff.Walk(Tiff.Ifd0(), [&](uint32_t Tag, uint32_t Type, uint32_t Count, std::size_t Entry) {
        uint32_t Value = 0;
        // An orientation outside 1..8, or one not stored as a count-1 integer, leaves the default
        // of 1.
        if (Tag == TagOrientation && Tiff.Integer(Type, Count, Entry, Value) && Value >= 1 &&
            Value <= 8)
            Facts.Orientation = int(Value);
        else if (Tag == TagResolutionUnit && Tiff.Integer(Type, Count, Entry, Value))
            Unit = Value;
        else if (Tag == TagXResolution)
            Tiff.Rational(Type, Count, Entry, X);
        else if (Tag == TagYResolution)
            Tiff.Rational(Type, Count, Entry, Y);
    });
    // Unit 3 is centimetres and is converted to inches; any unit other than 2 or 3 gives
    // resolutions of 0. For example, 118/1 per cm gives 299.72.
    const double Scale = Unit == 3 ? 2.54 : Unit == 2 ? 1.0 : 0.0;
    Facts.XResolution = X * Scale;
    Facts.YResolution = Y * Scale;
    return Facts;
}

// Edits an EXIF payload in place: orientation (when Orientation > 0), the
// pixel dimensions, and unlinks the thumbnail IFD when DropThumbnail is set.
void EditExif(uint8_t* Data, std::size_t Size, int Orientation, uint32_t Width, uint32_t Height,
              bool DropThumbnail) {
    // Only entries that already exist are rewritten, each in its stored type; nothing is added or
    // moved, so the payload keeps its size.
    TTiff Tiff(Data, Size);
    if (!Tiff.Valid())
        return;
    uint32_t ExifIfd = 0;
    const std::size_t Link =
        Tiff.Walk(Tiff.Ifd0(), [&](uint32_t Tag, uint32_t Type, uint32_t Count, std::size_t Entry) {
            if (Tag == TagOrientation && Orientation > 0)
                Tiff.PutInteger(Type, Count, Entry, uint32_t(Orientation));
            else if (Tag == TagExifIfd)
                Tiff.Integer(Type == 13 ? 4 : Type, Count, Entry, ExifIfd);
        });
    // A pointer of 0, or one leading back to IFD0, is not followed.
    if (ExifIfd != 0 && ExifIfd != Tiff.Ifd0())
        Tiff.Walk(ExifIfd, [&](uint32_t Tag, uint32_t Type, uint32_t Count, std::size_t Entry) {
            if (Tag == TagPixelXDimension)
                Tiff.PutInteger(Type, Count, Entry, Width);
            else if (Tag == TagPixelYDimension)
                Tiff.PutInteger(Type, Count, Entry, Height);
        });
    // Link is IFD0's next-IFD field. Writing 0 there ends the chain, so the following IFD (the
    // thumbnail) can no longer be reached, though its bytes stay in the payload.
    if (DropThumbnail && Link != 0)
        Tiff.Put32(Link, 0);
}

// XMP may repeat the orientation as tiff:Orientation="N" or as an element.
void EditXmpOrientation(uint8_t* Data, std::size_t Size, int Orientation) {
    // Works by a plain byte search of the XMP text, with no XML parsing. The new digit is '0' +
    // Orientation, so Orientation is expected to be 1..8.
    static constexpr char Name[] = "tiff:Orientation";
    const std::size_t NameLength = sizeof Name - 1;
    // The bound leaves at least one byte after the name for the value.
    for (std::size_t Pos = 0; Pos + NameLength < Size; ++Pos) {
        if (std::memcmp(Data + Pos, Name, NameLength) != 0)
            continue;
        std::size_t P = Pos + NameLength;
        // Skip ="  or  > (an element), then expect one digit.
        for (int Skip = 0; Skip < 3 && P < Size &&
                           (Data[P] == '=' || Data[P] == '"' || Data[P] == '\'' || Data[P] == '>');
             ++Skip)
            ++P;
        // Only a single digit 1..8 that is not followed by another digit is replaced, so both
        // tiff:Orientation="6" and <tiff:Orientation>6 match.
        if (P < Size && Data[P] >= '1' && Data[P] <= '8' &&
            (P + 1 >= Size || Data[P + 1] < '0' || Data[P + 1] > '9'))
            Data[P] = uint8_t('0' + Orientation);
        // With the loop's ++Pos, the search resumes after the value just examined.
        Pos = P;
    }
}

} // namespace KvJpegParts
