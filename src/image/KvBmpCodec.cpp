/*
 * Decodes BMP files read through a TKvImageSource into rows of blue-green-red bytes, and encodes
 * pictures as 24-bit or 32-bit BMP files. ReadHeader must run first. It checks the file and info
 * headers and stores the pixel offset, size, row order, bit depth and compression in members. It
 * also works out the channel masks and loads the palette, all of which ReadPixels and ConvertRow
 * use later. ReadPixels either reads stored rows one at a time at their padded stride and widens
 * each through ConvertRow, or hands RLE data to ReadRle, which decodes every index before giving
 * out rows. The writer builds the whole file in memory, headers first and rows bottom to top.
 */
#include "image/KvBmpCodec.h"

#include "image/KvColorManagement.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Values of the compression field of the BMP info header; only these five are told apart, and any
// other value fails the Valid test in ReadHeader.
constexpr uint32_t BiRgb = 0, BiRle8 = 1, BiRle4 = 2, BiBitFields = 3, BiAlphaBitFields = 6;

// Little-endian reads of 16 and 32 bits; the caller must make sure 2 or 4 bytes are readable at P.
uint16_t U16(const uint8_t* P) {
    return static_cast<uint16_t>(P[0] | P[1] << 8);
}
uint32_t U32(const uint8_t* P) {
    return static_cast<uint32_t>(P[0]) | static_cast<uint32_t>(P[1]) << 8 |
           static_cast<uint32_t>(P[2]) << 16 | static_cast<uint32_t>(P[3]) << 24;
}
// Little-endian writes; Put16 keeps only the low 16 bits of V, so Put32 splits V into two halves.
void Put16(std::vector<uint8_t>& Out, uint32_t V) {
    Out.push_back(static_cast<uint8_t>(V));
    Out.push_back(static_cast<uint8_t>(V >> 8));
}
void Put32(std::vector<uint8_t>& Out, uint32_t V) {
    Put16(Out, V & 0xFFFF);
    Put16(Out, V >> 16);
}

// A channel of Bits bits widened to 8 by repeating its bits (a 5-bit v gives
// v << 3 | v >> 2), so that 0 stays 0 and the largest value becomes 255.
uint8_t Scale(uint32_t Value, int Bits) {
    // Bits must be at least 1, or the loop never ends, and Value must fit in Bits; ConvertRow
    // calls this only for masks with Bits from 1 to 8. Example with Bits 5 and Value 31: Wide
    // becomes 31, then 31 << 5 | 31 = 1023 with Filled 10, and 1023 >> 2 gives 255. With Bits 8
    // the loop runs once and returns Value unchanged.
    uint32_t Wide = 0;
    int Filled = 0;
    while (Filled < 8) {
        Wide = Wide << Bits | Value;
        Filled += Bits;
    }
    return static_cast<uint8_t>(Wide >> (Filled - 8));
}

} // namespace

// Fills Header with size and resolution and prepares every member ReadPixels needs; on any failure
// it sets Error and returns false, leaving the members partly set.
bool TKvBmpReader::ReadHeader(TKvImageHeader& Header, std::string& Error) {
    uint8_t File[14];
    uint8_t Info[124] = {};
    // The 14-byte file header must start with "BM"; only the first 4 bytes of the info header, its
    // size, are read at this point.
    if (!FSource.ReadAt(0, File, sizeof File) || File[0] != 'B' || File[1] != 'M' ||
        !FSource.ReadAt(14, Info, 4)) {
        Error = "Not a BMP file";
        return false;
    }
    const uint32_t InfoSize = U32(Info);
    // Accepted info header sizes are 12 (the core header with 16-bit fields), 16, and 40 through
    // 124.
    if (InfoSize != 12 && InfoSize != 16 && (InfoSize < 40 || InfoSize > 124) && InfoSize != 64) {
        Error = "The BMP file has an unknown header";
        return false;
    }
    // Info was zeroed, so any field beyond a short header reads as 0 below; headers longer than
    // 124 bytes are not possible after the size check.
    if (!FSource.ReadAt(14, Info, std::min<uint32_t>(InfoSize, sizeof Info))) {
        Error = "The BMP file is truncated";
        return false;
    }
    FPixelOffset = U32(File + 10);
    int64_t Width, Height;
    int Planes;
    // The palette, or the bit-field masks of a 40-byte header, follow the info header directly.
    uint64_t PaletteStart = 14 + static_cast<uint64_t>(InfoSize);
    int PaletteEntrySize = 4;
    uint32_t Colors = 0;
    // The 12-byte header has 16-bit width and height, no compression field, and palette entries of
    // 3 bytes instead of 4.
    if (InfoSize == 12) {
        Width = U16(Info + 4);
        Height = static_cast<int16_t>(U16(Info + 6));
        Planes = U16(Info + 8);
        FBits = U16(Info + 10);
        FCompression = BiRgb;
        PaletteEntrySize = 3;
    } else {
        Width = static_cast<int32_t>(U32(Info + 4));
        Height = static_cast<int32_t>(U32(Info + 8));
        Planes = U16(Info + 12);
        FBits = U16(Info + 14);
        // A 16-byte header has no compression field and is read as uncompressed.
        FCompression = InfoSize >= 20 ? U32(Info + 16) : BiRgb;
        if (InfoSize >= 32)
            Colors = U32(Info + 32);
        // Resolution is stored in pixels per metre; multiplying by 0.0254 gives dots per inch, so
        // 3780 becomes about 96.01. A zero in either field leaves Header's resolution as it was.
        if (InfoSize >= 32 && U32(Info + 24) > 0 && U32(Info + 28) > 0) {
            Header.XResolution = U32(Info + 24) * 0.0254;
            Header.YResolution = U32(Info + 28) * 0.0254;
        }
    }
    // A negative height marks rows stored top first; the int64 keeps abs safe for the smallest
    // int32.
    FTopDown = Height < 0;
    Height = std::abs(Height);
    // A plane count of 0 is tolerated as well as 1.
    if (Planes != 1 && Planes != 0) {
        Error = "The BMP file is damaged (planes)";
        return false;
    }
    const bool Indexed = FBits == 1 || FBits == 4 || FBits == 8;
    // RLE data is only taken for bottom-up files, and bit fields only at 16 or 32 bits.
    const bool Valid =
        (FCompression == BiRgb && (Indexed || FBits == 16 || FBits == 24 || FBits == 32)) ||
        (FCompression == BiRle8 && FBits == 8 && !FTopDown) ||
        (FCompression == BiRle4 && FBits == 4 && !FTopDown) ||
        ((FCompression == BiBitFields || FCompression == BiAlphaBitFields) &&
         (FBits == 16 || FBits == 32));
    if (!Valid) {
        Error = "The BMP file uses a kind of pixel data that is not supported";
        return false;
    }
    // The size is checked before it is narrowed to the int members.
    if (!CheckImageSize(Width, Height, Error))
        return false;
    FWidth = static_cast<int>(Width);
    FHeight = static_cast<int>(Height);
    // Rejects RLE files whose data is too short to plausibly cover the stated picture, before
    // ReadRle allocates an index for every pixel.
    if ((FCompression == BiRle8 || FCompression == BiRle4) && !RleCanFill(Error))
        return false;

    // Channel masks: given for bit fields, else the defaults of 16 and 32 bits.
    uint32_t Masks[4] = {0, 0, 0, 0};
    if (FCompression == BiBitFields || FCompression == BiAlphaBitFields) {
        const int Count = FCompression == BiAlphaBitFields ? 4 : 3;
        // With a header of 52 bytes or more the masks are inside it at offset 40; an alpha mask at
        // offset 52 is taken whenever the header reaches 56 bytes. Shorter headers keep the masks
        // just after the header, so the palette start moves past them.
        if (InfoSize >= 52) {
            for (int I = 0; I < Count && 40 + I * 4 + 4 <= static_cast<int>(InfoSize); ++I)
                Masks[I] = U32(Info + 40 + I * 4);
            if (InfoSize >= 56)
                Masks[3] = U32(Info + 52);
        } else {
            uint8_t Extra[16];
            if (!FSource.ReadAt(PaletteStart, Extra, Count * 4)) {
                Error = "The BMP file is truncated";
                return false;
            }
            for (int I = 0; I < Count; ++I)
                Masks[I] = U32(Extra + I * 4);
            PaletteStart += Count * 4;
        }
    } else if (FBits == 16) {
        // Without bit fields, 16-bit pixels are 5-5-5 with the top bit unused, and 32-bit pixels
        // are 8-8-8 with no alpha.
        Masks[0] = 0x7C00;
        Masks[1] = 0x03E0;
        Masks[2] = 0x001F;
    } else if (FBits == 32) {
        Masks[0] = 0x00FF0000;
        Masks[1] = 0x0000FF00;
        Masks[2] = 0x000000FF;
    }
    // Shift is the lowest set bit and Bits the span up to the highest. Mask 0x7C00 gives Shift 10
    // and Bits 32 - 17 - 10 = 5. A 10-bit mask at bit 20 becomes Shift 22, Bits 8, so only its top
    // 8 bits are kept. A zero mask gives Bits 0, which ConvertRow reads as an absent channel.
    for (int I = 0; I < 4; ++I) {
        TMask& M = FMasks[I];
        M.Mask = FBits == 16 ? Masks[I] & 0xFFFF : Masks[I];
        M.Shift = M.Mask ? __builtin_ctz(M.Mask) : 0;
        M.Bits = M.Mask ? 32 - __builtin_clz(M.Mask) - M.Shift : 0;
        if (M.Bits > 8) { // keep the top 8 bits of a wide channel
            M.Shift += M.Bits - 8;
            M.Bits = 8;
            M.Mask = 0xFFu << M.Shift;
        }
    }
    // Colors of 0 or above 2^FBits means a full palette. FPalette always has 2^FBits entries, so
    // every index a pixel can hold is in range, and entries past Count stay black.
    if (Indexed) {
        const uint32_t Max = 1u << FBits;
        const uint32_t Count = Colors == 0 || Colors > Max ? Max : Colors;
        // The vector starts zeroed, so entries beyond the end of the file read as black.
        std::vector<uint8_t> Raw(static_cast<std::size_t>(Count) * PaletteEntrySize);
        // A short palette is padded with black rather than refused.
        const uint64_t Available =
            FSource.Size() > PaletteStart ? FSource.Size() - PaletteStart : 0;
        const std::size_t Take =
            static_cast<std::size_t>(std::min<uint64_t>(Raw.size(), Available));
        if (Take > 0 && !FSource.ReadAt(PaletteStart, Raw.data(), Take)) {
            Error = "The BMP file is truncated";
            return false;
        }
        FPalette.assign(Max, {0, 0, 0});
        for (uint32_t I = 0; I < Count; ++I) {
            const uint8_t* P = Raw.data() + static_cast<std::size_t>(I) * PaletteEntrySize;
            FPalette[I] = {P[0], P[1], P[2]};
        }
    }
    Header.Width = FWidth;
    Header.Height = FHeight;
    return true;
}

// Writes FWidth pixels of 3 bytes each in blue, green, red order into Out.
void TKvBmpReader::ConvertRow(const uint8_t* In, uint8_t* Out) const {
    switch (FBits) {
    case 1:
    case 4:
    case 8: {
        // The leftmost pixel sits in the high bits of each byte: at 4 bits, pixel 0 uses Shift 4
        // and pixel 1 Shift 0; at 1 bit, pixel 0 uses Shift 7.
        const int PerByte = 8 / FBits;
        const int Mask = (1 << FBits) - 1;
        for (int X = 0; X < FWidth; ++X) {
            const int Shift = 8 - FBits * (X % PerByte + 1);
            const auto& C = FPalette[static_cast<std::size_t>((In[X / PerByte] >> Shift) & Mask)];
            std::memcpy(Out + X * 3, C.data(), 3);
        }
        return;
    }
    case 24:
        // Stored 24-bit pixels are already blue, green, red, so they are copied as they are.
        std::memcpy(Out, In, RowBytes(FWidth));
        return;
    default: {
        // 16-bit and 32-bit pixels: each channel is masked, shifted down and widened to 8 bits by
        // Scale. With an alpha mask the colour is mixed through OverWhite. C holds red, green,
        // blue, alpha, so the output order is reversed.
        const bool Alpha = FMasks[3].Mask != 0;
        const int Size = FBits / 8;
        for (int X = 0; X < FWidth; ++X) {
            const uint32_t V = Size == 2 ? U16(In + X * 2) : U32(In + X * 4);
            uint8_t C[4];
            for (int I = 0; I < 4; ++I) {
                const TMask& M = FMasks[I];
                C[I] = M.Bits ? Scale((V & M.Mask) >> M.Shift, M.Bits) : 0;
            }
            if (Alpha) {
                Out[X * 3 + 0] = OverWhite(C[2], C[3]);
                Out[X * 3 + 1] = OverWhite(C[1], C[3]);
                Out[X * 3 + 2] = OverWhite(C[0], C[3]);
            } else {
                Out[X * 3 + 0] = C[2];
                Out[X * 3 + 1] = C[1];
                Out[X * 3 + 2] = C[0];
            }
        }
    }
    }
}

// ReadHeader must have succeeded first. Each finished row is passed to Target.Row and then
// Target.RowDone, top to bottom.
bool TKvBmpReader::ReadPixels(TKvRowTarget& Target, const TKvColorTransform* Color,
                              std::string& Error) {
    // Rows are 3-byte colour triples, so only an RGB transform fits them; any other model is
    // dropped and the rows pass unchanged.
    if (Color && Color->Model() != TKvColorModel::Rgb)
        Color = nullptr;
    // RLE pictures are decoded by ReadRle and are not passed through Color.
    if (FCompression == BiRle8 || FCompression == BiRle4) {
        if (!ReadRle(Target, Error))
            return false;
        return true;
    }
    // Stored rows are padded to 4 bytes. Width 3 at 24 bits gives 72 bits, and (72 + 31) / 32 * 4
    // = 12 bytes per row, of which Need is 9.
    const uint64_t Stride = (static_cast<uint64_t>(FWidth) * FBits + 31) / 32 * 4;
    std::vector<uint8_t> Line(static_cast<std::size_t>(Stride));
    for (int Y = 0; Y < FHeight; ++Y) {
        // Bottom-up files keep picture row 0 as the last stored row.
        const uint64_t FileRow = FTopDown ? Y : FHeight - 1 - Y;
        // The last row may lack its padding.
        const uint64_t Need = (static_cast<uint64_t>(FWidth) * FBits + 7) / 8;
        if (!FSource.ReadAt(FPixelOffset + FileRow * Stride, Line.data(),
                            static_cast<std::size_t>(Need))) {
            Error = "The BMP file is truncated";
            return false;
        }
        uint8_t* Row = Target.Row(Y);
        ConvertRow(Line.data(), Row);
        if (Color)
            Color->ConvertBgr(Row, Row, FWidth);
        Target.RowDone(Y);
    }
    return true;
}

// Fails through SetTooLittleData unless the picture has at most KvSmallPicturePixels pixels or the
// data after the pixel offset has at least one byte per 256 pixels. For example, a picture of
// 1,000,000 pixels needs at least 3907 bytes.
bool TKvBmpReader::RleCanFill(std::string& Error) const {
    // The densest honest coding is a run of 255 pixels in two bytes; skips
    // (end of line, delta, end of picture) may leave more out, so twice that
    // is granted.
    constexpr uint64_t PixelsPerByte = 256, AlwaysAllowed = KvSmallPicturePixels;
    const uint64_t Data = FSource.Size() > FPixelOffset ? FSource.Size() - FPixelOffset : 0;
    const uint64_t Pixels = static_cast<uint64_t>(FWidth) * static_cast<uint64_t>(FHeight);
    if (Pixels <= AlwaysAllowed || Pixels <= Data * PixelsPerByte)
        return true;
    SetTooLittleData(Error, "BMP", FWidth, FHeight);
    return false;
}

// Pixels never reached by the codes keep index 0, the first palette colour. The decoded picture is
// always handed out in full, and the method returns true even when FDamaged is set.
bool TKvBmpReader::ReadRle(TKvRowTarget& Target, std::string& Error) {
    // RLE rows come bottom first and may skip pixels: decode the palette
    // indices of the whole picture, then hand out the rows top to bottom.
    const uint64_t Size = FSource.Size() > FPixelOffset ? FSource.Size() - FPixelOffset : 0;
    if (Size == 0) {
        Error = "The BMP file is truncated";
        return false;
    }
    std::vector<uint8_t> Data(static_cast<std::size_t>(Size));
    if (!FSource.ReadAt(FPixelOffset, Data.data(), Data.size())) {
        Error = "The BMP file is truncated";
        return false;
    }
    std::vector<uint8_t> Index(static_cast<std::size_t>(FWidth) * FHeight);
    const bool Four = FCompression == BiRle4;
    int X = 0, Y = 0; // Y counts file rows from the bottom
    std::size_t P = 0;
    bool Ended = false; // the end-of-picture code was read
    // Put stores one index at the current position, turning the bottom-up Y into a top-down row.
    // Values outside the picture are dropped, but X still advances.
    auto Put = [&](int Value) {
        if (X < FWidth && Y < FHeight)
            Index[static_cast<std::size_t>(FHeight - 1 - Y) * FWidth + X] =
                static_cast<uint8_t>(Value);
        ++X;
    };
    // Each code is two bytes: a count of 1 to 255 repeats the second byte; a count of 0 makes the
    // second byte an escape.
    while (P + 1 < Data.size() && Y < FHeight) {
        const int Count = Data[P], Value = Data[P + 1];
        P += 2;
        if (Count > 0) {
            // At 4 bits the two nibbles alternate, high first: bytes 05 12 give 1, 2, 1, 2, 1.
            // Pixels past the right edge are dropped.
            for (int I = 0; I < Count && X < FWidth; ++I)
                Put(Four ? (I % 2 == 0 ? Value >> 4 : Value & 15) : Value);
            continue;
        }
        if (Value == 0) { // end of line
            X = 0;
            ++Y;
        } else if (Value == 1) { // end of picture
            Ended = true;
            break;
        } else if (Value == 2) { // delta
            if (P + 1 >= Data.size())
                break;
            // A delta moves right and up by the two following bytes, held to the picture's edges.
            X = std::min(X + Data[P], FWidth);
            Y = std::min(Y + Data[P + 1], FHeight);
            P += 2;
        } else { // a run of Value literal pixels, padded to 16 bits
            // Literal pixels take Value bytes at 8 bits or half that, rounded up, at 4 bits, and
            // the run is padded to an even length. RLE4 with Value 5 uses 3 bytes and advances P
            // by 4. A literal cut off by the end of the data stops decoding.
            const std::size_t Bytes = Four ? (static_cast<std::size_t>(Value) + 1) / 2 : Value;
            if (P + Bytes > Data.size())
                break;
            for (int I = 0; I < Value; ++I)
                Put(Four ? (I % 2 == 0 ? Data[P + I / 2] >> 4 : Data[P + I / 2] & 15)
                         : Data[P + I]);
            P += (Bytes + 1) & ~static_cast<std::size_t>(1);
        }
    }
    // The data ran out before the last row and without the end code: the rows
    // it did not reach are filled with the first colour, and the file is
    // reported as damaged.
    FDamaged = !Ended && Y < FHeight;
    // Every index is below the palette's 2^FBits entries (256 for RLE8, 16 for RLE4), so the
    // lookup stays in range.
    for (int Row = 0; Row < FHeight; ++Row) {
        uint8_t* Out = Target.Row(Row);
        const uint8_t* In = Index.data() + static_cast<std::size_t>(Row) * FWidth;
        for (int I = 0; I < FWidth; ++I)
            std::memcpy(Out + I * 3, FPalette[In[I]].data(), 3);
        Target.RowDone(Row);
    }
    return true;
}

// Appends the encoded file to Out. 32-bit pixels get a 108-byte header with bit fields and an
// alpha mask; all other formats are written as 24-bit with the 40-byte header.
bool TKvBmpWriter::Write(const TKvEncodeParams& Params, std::vector<uint8_t>& Out,
                         std::string& Error) {
    const bool Alpha = Params.PixelFormat == KvPixelFormat32;
    const int Bits = Alpha ? 32 : 24;
    // Each row is padded to 4 bytes, and the whole file must fit the 32-bit size field of the file
    // header.
    const uint64_t Stride = (static_cast<uint64_t>(Params.Width) * Bits + 31) / 32 * 4;
    const uint32_t InfoSize = Alpha ? 108 : 40;
    const uint64_t Offset = 14 + InfoSize;
    const uint64_t Total = Offset + Stride * static_cast<uint64_t>(Params.Height);
    if (Total > 0xFFFFFFFFu) {
        Error = "The picture is too large for a BMP file";
        return false;
    }
    // Converts dots per inch to pixels per metre, with negative values taken as 0: 96 dpi gives
    // 3779.5, rounded to 3780.
    const auto PerMetre = [](double Dpi) {
        return static_cast<uint32_t>(std::lround(std::max(Dpi, 0.0) / 0.0254));
    };
    Out.reserve(static_cast<std::size_t>(Total));
    Out.push_back('B');
    Out.push_back('M');
    // File header: total size, 4 reserved zero bytes, then the offset of the pixel data.
    Put32(Out, static_cast<uint32_t>(Total));
    Put32(Out, 0);
    Put32(Out, static_cast<uint32_t>(Offset));
    Put32(Out, InfoSize);
    Put32(Out, static_cast<uint32_t>(Params.Width));
    Put32(Out, static_cast<uint32_t>(Params.Height)); // bottom-up
    Put16(Out, 1);
    Put16(Out, static_cast<uint32_t>(Bits));
    Put32(Out, Alpha ? BiBitFields : BiRgb);
    // Size of the pixel data, then resolution, then zero for colours used and important colours.
    Put32(Out, static_cast<uint32_t>(Stride * Params.Height));
    Put32(Out, PerMetre(Params.XResolution));
    Put32(Out, PerMetre(Params.YResolution));
    Put32(Out, 0);
    Put32(Out, 0);
    if (Alpha) {
        // Red, green, blue and alpha masks, laid out so that each pixel is blue, green, red, alpha
        // in memory.
        Put32(Out, 0x00FF0000);
        Put32(Out, 0x0000FF00);
        Put32(Out, 0x000000FF);
        Put32(Out, 0xFF000000);
        Put32(Out, 0x73524742);         // 'sRGB'
        // 36 bytes of colour end points and 12 of gamma bring the info header to 108 bytes: 40 +
        // 16 + 4 + 48.
        Out.resize(Out.size() + 48, 0); // end points and gamma, unused for sRGB
    }
    // Scratch has room for 4 bytes per pixel, enough for either format; EncodeRow returns the
    // row's bytes to copy.
    std::vector<uint8_t> Scratch(static_cast<std::size_t>(Params.Width) * 4);
    const std::size_t Used = static_cast<std::size_t>(Params.Width) * (Bits / 8);
    // Rows are written last first, matching the positive height stored in the header.
    for (int Y = Params.Height - 1; Y >= 0; --Y) {
        const uint8_t* Row = EncodeRow(Params, Y, Scratch);
        Out.insert(Out.end(), Row, Row + Used);
        // Pads with zeros: width 3 at 24 bits uses 9 of 12 bytes. At 32 bits no padding is ever
        // needed.
        Out.resize(Out.size() + static_cast<std::size_t>(Stride - Used), 0);
    }
    return true;
}
