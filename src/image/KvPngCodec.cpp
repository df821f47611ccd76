#include "image/KvPngCodec.h"

#include "image/KvColorManagement.h"

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstring>

#include <zlib.h>

namespace {

// The message buffer is the caller's std::string, reached through libpng's error
// pointer; assigning to it before the jump leaves nothing to unwind.
void PngError(png_structp Png, png_const_charp Text) {
    auto* Message = static_cast<std::string*>(png_get_error_ptr(Png));
    try {
        *Message = Text ? Text : "PNG error";
    } catch (...) {
    }
    png_longjmp(Png, 1);
}

void PngWarning(png_structp, png_const_charp) {}

void ReadData(png_structp Png, png_bytep Data, png_size_t Size) {
    auto* Source = static_cast<TKvImageSource*>(png_get_io_ptr(Png));
    if (Source->Read(Data, Size) != Size)
        png_error(Png, "The PNG file is truncated");
}

constexpr char XmpKeyword[] = "XML:com.adobe.xmp";

constexpr uint32_t MaxProfile = 16 * 1024 * 1024;

uint32_t BigEndian32(const uint8_t* P) {
    return static_cast<uint32_t>(P[0]) << 24 | static_cast<uint32_t>(P[1]) << 16 |
           static_cast<uint32_t>(P[2]) << 8 | P[3];
}

// Walks the chunks: those before the pixel data must fit in the file (libpng
// would otherwise allocate what a damaged length asks for), and the ICC
// profile is unpacked here, held to 16 MiB. ImageData receives the bytes of
// pixel data (IDAT) the file holds, counting a last chunk cut off by the end
// of the file with what is there. False for a damaged chunk list.
bool ScanChunks(TKvImageSource& Source, std::vector<uint8_t>& Profile, uint64_t& ImageData) {
    uint64_t At = 8;
    ImageData = 0;
    for (;;) {
        uint8_t Head[8];
        if (!Source.ReadAt(At, Head, sizeof Head))
            return true; // libpng reports the truncation
        const uint32_t Length = BigEndian32(Head);
        if (std::memcmp(Head + 4, "IEND", 4) == 0)
            return true;
        if (std::memcmp(Head + 4, "IDAT", 4) == 0) {
            ImageData +=
                std::min<uint64_t>(Length, Source.Size() - std::min(Source.Size(), At + 8));
            At += 12 + static_cast<uint64_t>(Length);
            continue;
        }
        if (ImageData > 0) // after the pixel data: not looked at
            return true;
        if (Length > 0x7FFFFFFF || At + 12 + Length > Source.Size())
            return false;
        if (std::memcmp(Head + 4, "iCCP", 4) == 0 && Profile.empty() && Length <= MaxProfile) {
            std::vector<uint8_t> Data(Length);
            if (!Source.ReadAt(At + 8, Data.data(), Length))
                return false;
            // A name of 1..79 bytes, its zero, the compression method 0, then zlib data.
            const auto Zero = std::find(Data.begin(), Data.end(), 0);
            const std::size_t Start = static_cast<std::size_t>(Zero - Data.begin()) + 2;
            if (Zero != Data.end() && Start <= Data.size() && Data[Start - 1] == 0) {
                std::vector<uint8_t> Out(std::min<std::size_t>(64 * 1024, MaxProfile));
                z_stream Z{};
                if (inflateInit(&Z) == Z_OK) {
                    Z.next_in = Data.data() + Start;
                    Z.avail_in = static_cast<uInt>(Data.size() - Start);
                    int Status = Z_OK;
                    while (Status == Z_OK) {
                        if (Z.total_out == Out.size()) {
                            if (Out.size() >= MaxProfile)
                                break;
                            Out.resize(std::min<std::size_t>(Out.size() * 2, MaxProfile));
                        }
                        Z.next_out = Out.data() + Z.total_out;
                        Z.avail_out = static_cast<uInt>(Out.size() - Z.total_out);
                        Status = inflate(&Z, Z_NO_FLUSH);
                    }
                    if (Status == Z_STREAM_END) {
                        Out.resize(Z.total_out);
                        Profile = std::move(Out);
                    }
                    inflateEnd(&Z);
                }
            }
        }
        At += 12 + static_cast<uint64_t>(Length);
    }
}

} // namespace

TKvPngReader::TKvPngReader(TKvImageSource& Source) : FSource(Source) {}

TKvPngReader::~TKvPngReader() {
    if (FPng)
        png_destroy_read_struct(&FPng, FInfo ? &FInfo : nullptr, nullptr);
}

bool TKvPngReader::ReadInfo(png_uint_32& Width, png_uint_32& Height, int& ColorType) {
    if (setjmp(png_jmpbuf(FPng)))
        return false;
    FSource.Seek(0);
    // The profile was read before; libpng passes over it.
    static const png_byte Iccp[] = {'i', 'C', 'C', 'P', 0};
    png_set_keep_unknown_chunks(FPng, PNG_HANDLE_CHUNK_NEVER, Iccp, 1);
    png_set_read_fn(FPng, &FSource, ReadData);
    // Sizes are checked by the caller; ancillary chunks are held to 16 MiB each.
    png_set_user_limits(FPng, 0x7FFFFFFF, 0x7FFFFFFF);
    png_set_chunk_malloc_max(FPng, 16 * 1024 * 1024);
    png_read_info(FPng, FInfo);
    int Depth = 0;
    png_get_IHDR(FPng, FInfo, &Width, &Height, &Depth, &ColorType, nullptr, nullptr, nullptr);
    return true;
}

bool TKvPngReader::ReadHeader(TKvImageHeader& Header, std::string& Error) {
    FPng = png_create_read_struct(PNG_LIBPNG_VER_STRING, &Message, PngError, PngWarning);
    if (!FPng) {
        Error = "Out of memory";
        return false;
    }
    FInfo = png_create_info_struct(FPng);
    if (!FInfo) {
        Error = "Out of memory";
        return false;
    }
    uint64_t ImageData = 0;
    if (!ScanChunks(FSource, Header.IccProfile, ImageData)) {
        Error = "The PNG file is damaged (a chunk runs past the end of the file)";
        return false;
    }
    png_uint_32 W = 0, H = 0;
    int ColorType = 0;
    if (!ReadInfo(W, H, ColorType)) {
        SetError(Error, "The PNG file cannot be read: ", Message.c_str());
        return false;
    }
    // From here on libpng is only asked for what it has read: nothing jumps.
    if (!CheckImageSize(W, H, Error))
        return false;
    // Deflate gives at most 1032 bytes for one (a 258-byte match in two one-bit
    // codes): pixel data that could not fill the rows even so cannot be a
    // picture of this size, and decoding it would only cost memory.
    const uint64_t Bits =
        static_cast<uint64_t>(png_get_bit_depth(FPng, FInfo)) * png_get_channels(FPng, FInfo) * W;
    const uint64_t RawBytes = (1 + (Bits + 7) / 8) * static_cast<uint64_t>(H);
    if (uint64_t{W} * H > KvSmallPicturePixels && ImageData * 1032 < RawBytes) {
        SetTooLittleData(Error, "PNG", W, H);
        return false;
    }
    Header.Width = static_cast<int>(W);
    Header.Height = static_cast<int>(H);
    Header.Model = (ColorType & PNG_COLOR_MASK_COLOR) ? TKvColorModel::Rgb : TKvColorModel::Gray;
    png_uint_32 XRes = 0, YRes = 0;
    int Unit = 0;
    if (png_get_pHYs(FPng, FInfo, &XRes, &YRes, &Unit) && Unit == PNG_RESOLUTION_METER &&
        XRes > 0 && YRes > 0) {
        Header.XResolution = XRes * 0.0254;
        Header.YResolution = YRes * 0.0254;
    }
    png_uint_32 ExifSize = 0;
    png_bytep Exif = nullptr;
    if (png_get_eXIf_1(FPng, FInfo, &ExifSize, &Exif) && Exif)
        Header.Exif.assign(Exif, Exif + ExifSize);
    png_textp Texts = nullptr;
    int TextCount = 0;
    png_get_text(FPng, FInfo, &Texts, &TextCount);
    for (int I = 0; I < TextCount; ++I)
        if (Texts[I].key && std::strcmp(Texts[I].key, XmpKeyword) == 0 && Texts[I].text)
            Header.Xmp.assign(Texts[I].text,
                              Texts[I].itxt_length ? Texts[I].itxt_length : Texts[I].text_length);
    return true;
}

bool TKvPngReader::ReadPixels(TKvRowTarget& Target, const TKvColorTransform* Transform,
                              std::string& Error) {
    if (!FPng || !FInfo) {
        Error = "The PNG header was not read";
        return false;
    }
    if (setjmp(png_jmpbuf(FPng))) {
        SetError(Error, "The PNG file cannot be read: ", Message.c_str());
        return false;
    }
    const int ColorType = png_get_color_type(FPng, FInfo);
    const int Depth = png_get_bit_depth(FPng, FInfo);
    const bool Gray = !(ColorType & PNG_COLOR_MASK_COLOR);
    const TKvColorTransform* const Color =
        Transform && Transform->Model() == (Gray ? TKvColorModel::Gray : TKvColorModel::Rgb)
            ? Transform
            : nullptr;
    const bool GrayManaged = Gray && Color;
    if (ColorType == PNG_COLOR_TYPE_PALETTE)
        png_set_palette_to_rgb(FPng);
    if (Gray && Depth < 8)
        png_set_expand_gray_1_2_4_to_8(FPng);
    if (png_get_valid(FPng, FInfo, PNG_INFO_tRNS))
        png_set_tRNS_to_alpha(FPng);
    if (Depth == 16)
        png_set_scale_16(FPng);
    if (Gray && !GrayManaged)
        png_set_gray_to_rgb(FPng);
    png_set_bgr(FPng);
    // An interlaced picture whose target keeps its rows is decoded pass by
    // pass straight into them (every pixel comes in exactly one pass), so no
    // second picture is ever held; other targets get the whole picture first.
    const bool Interlaced = png_get_interlace_type(FPng, FInfo) != PNG_INTERLACE_NONE;
    const bool InPlace = Interlaced && Target.KeepsRows();
    const int Passes = InPlace ? 1 : png_set_interlace_handling(FPng);
    png_read_update_info(FPng, FInfo);
    const int Channels = png_get_channels(FPng, FInfo);
    const int W = static_cast<int>(png_get_image_width(FPng, FInfo));
    const int H = static_cast<int>(png_get_image_height(FPng, FInfo));
    const std::size_t Stride = static_cast<std::size_t>(W) * Channels;
    if (InPlace) {
        ReadPassesInPlace(Target, Color, GrayManaged);
        return true;
    }
    // What libpng writes straight into the target: plain blue-green-red rows.
    const bool Direct = Channels == 3 && Passes == 1;
    if (!Direct)
        FRows.resize(Passes > 1 ? Stride * H : Stride); // a member: no jump skips it
    if (Passes > 1) {
        FPointers.resize(static_cast<std::size_t>(H));
        for (int Y = 0; Y < H; ++Y)
            FPointers[static_cast<std::size_t>(Y)] = FRows.data() + Stride * Y;
        png_read_image(FPng, FPointers.data());
    }
    for (int Y = 0; Y < H; ++Y) {
        uint8_t* Row = Target.Row(Y);
        if (Direct) {
            png_read_row(FPng, Row, nullptr);
        } else {
            uint8_t* S = Passes > 1 ? FRows.data() + Stride * Y : FRows.data();
            if (Passes == 1)
                png_read_row(FPng, S, nullptr);
            if (GrayManaged) {
                // Gray (and alpha) samples: alpha over white, then the profile.
                if (Channels == 2)
                    for (int X = 0; X < W; ++X)
                        S[X] = OverWhite(S[X * 2], S[X * 2 + 1]);
                Color->ConvertGray(S, Row, W);
                Target.RowDone(Y);
                continue;
            }
            if (Channels == 4)
                for (int X = 0; X < W; ++X)
                    for (int C = 0; C < 3; ++C)
                        Row[X * 3 + C] = OverWhite(S[X * 4 + C], S[X * 4 + 3]);
            else
                std::memcpy(Row, S, RowBytes(W));
        }
        if (Color)
            Color->ConvertBgr(Row, Row, W);
        Target.RowDone(Y);
    }
    return true;
}

void TKvPngReader::ReadPassesInPlace(TKvRowTarget& Target, const TKvColorTransform* Color,
                                     bool GrayManaged) {
    const int Channels = png_get_channels(FPng, FInfo);
    const png_uint_32 W = png_get_image_width(FPng, FInfo);
    const png_uint_32 H = png_get_image_height(FPng, FInfo);
    FRows.resize(static_cast<std::size_t>(W) * Channels); // a member: no jump skips it
    for (int Pass = 0; Pass < 7; ++Pass) {
        const png_uint_32 Columns = PNG_PASS_COLS(W, Pass), Rows = PNG_PASS_ROWS(H, Pass);
        if (Columns == 0 || Rows == 0)
            continue; // libpng passes over an empty pass
        for (png_uint_32 R = 0; R < Rows; ++R) {
            png_read_row(FPng, FRows.data(), nullptr);
            uint8_t* Row = Target.Row(static_cast<int>(PNG_ROW_FROM_PASS_ROW(R, Pass)));
            const uint8_t* S = FRows.data();
            for (png_uint_32 C = 0; C < Columns; ++C, S += Channels) {
                uint8_t* P = Row + 3 * static_cast<std::size_t>(PNG_COL_FROM_PASS_COL(C, Pass));
                if (GrayManaged) // the gray value, converted once the row is whole
                    P[0] = Channels == 2 ? OverWhite(S[0], S[1]) : S[0];
                else if (Channels == 4)
                    for (int I = 0; I < 3; ++I)
                        P[I] = OverWhite(S[I], S[3]);
                else
                    std::memcpy(P, S, 3);
            }
        }
    }
    for (png_uint_32 Y = 0; Y < H; ++Y) {
        uint8_t* Row = Target.Row(static_cast<int>(Y));
        if (GrayManaged) {
            for (png_uint_32 X = 0; X < W; ++X)
                FRows[X] = Row[X * 3];
            Color->ConvertGray(FRows.data(), Row, static_cast<int>(W));
        } else if (Color) {
            Color->ConvertBgr(Row, Row, static_cast<int>(W));
        }
        Target.RowDone(static_cast<int>(Y));
    }
}

namespace {

struct TPngOutput {
    std::vector<uint8_t>* Out;
    std::string Message;
};

void WriteData(png_structp Png, png_bytep Data, png_size_t Size) {
    auto* Output = static_cast<TPngOutput*>(png_get_io_ptr(Png));
    bool Ok = true;
    try {
        Output->Out->insert(Output->Out->end(), Data, Data + Size);
    } catch (...) {
        Ok = false;
    }
    if (!Ok)
        png_error(Png, "Out of memory");
}

void FlushData(png_structp) {}

} // namespace

bool TKvPngWriter::Write(const TKvEncodeParams& Params, std::vector<uint8_t>& Out,
                         std::string& Error) {
    const bool Alpha = Params.PixelFormat == KvPixelFormat32;
    std::vector<uint8_t> Scratch(static_cast<std::size_t>(Params.Width) * 4);
    const std::string XmpText(Params.Xmp); // libpng measures the text with strlen
    TPngOutput Output{&Out, {}};
    png_structp Png =
        png_create_write_struct(PNG_LIBPNG_VER_STRING, &Output.Message, PngError, PngWarning);
    png_infop Info = Png ? png_create_info_struct(Png) : nullptr;
    if (!Info) {
        png_destroy_write_struct(&Png, nullptr);
        Error = "Out of memory";
        return false;
    }
    if (setjmp(png_jmpbuf(Png))) {
        png_destroy_write_struct(&Png, &Info);
        SetError(Error, "PNG encoding failed: ", Output.Message.c_str());
        return false;
    }
    png_set_write_fn(Png, &Output, WriteData, FlushData);
    png_set_IHDR(Png, Info, static_cast<png_uint_32>(Params.Width),
                 static_cast<png_uint_32>(Params.Height), 8,
                 Alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // zlib's level 3 and the SUB filter alone: on a 24-megapixel photograph
    // within 0.5 % of the size that level 6 with every filter gives, at a
    // quarter of the time.
    png_set_compression_level(Png, 3);
    png_set_filter(Png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
    png_set_pHYs(Png, Info, static_cast<png_uint_32>(std::lround(Params.XResolution / 0.0254)),
                 static_cast<png_uint_32>(std::lround(Params.YResolution / 0.0254)),
                 PNG_RESOLUTION_METER);
    if (!Params.IccProfile.empty())
        png_set_iCCP(Png, Info, "ICC Profile", PNG_COMPRESSION_TYPE_BASE, Params.IccProfile.data(),
                     static_cast<png_uint_32>(Params.IccProfile.size()));
    if (!Params.Exif.empty())
        png_set_eXIf_1(Png, Info, static_cast<png_uint_32>(Params.Exif.size()),
                       const_cast<png_bytep>(Params.Exif.data()));
    png_text Xmp{};
    if (!Params.Xmp.empty()) {
        Xmp.compression = PNG_ITXT_COMPRESSION_NONE;
        Xmp.key = const_cast<png_charp>(XmpKeyword);
        Xmp.text = const_cast<png_charp>(XmpText.c_str());
        png_set_text(Png, Info, &Xmp, 1);
    }
    png_write_info(Png, Info);
    png_set_bgr(Png);
    for (int Y = 0; Y < Params.Height; ++Y)
        png_write_row(Png, const_cast<png_bytep>(EncodeRow(Params, Y, Scratch)));
    // Without the info: everything it holds was written before the pixels, and
    // libpng would write its eXIf chunk a second time (PNG allows one).
    png_write_end(Png, nullptr);
    png_destroy_write_struct(&Png, &Info);
    return true;
}
