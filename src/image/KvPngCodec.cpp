#include "image/KvPngCodec.h"

#include "image/KvColorManagement.h"

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstring>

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

} // namespace

TKvPngReader::TKvPngReader(TKvImageSource& Source) : FSource(Source) {}

TKvPngReader::~TKvPngReader() {
    if (FPng)
        png_destroy_read_struct(&FPng, FInfo ? &FInfo : nullptr, nullptr);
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
    if (setjmp(png_jmpbuf(FPng))) {
        Error = "The PNG file cannot be read: " + Message;
        return false;
    }
    FSource.Seek(0);
    png_set_read_fn(FPng, &FSource, ReadData);
    // Sizes are checked below; ancillary chunks are held to 16 MiB each.
    png_set_user_limits(FPng, 0x7FFFFFFF, 0x7FFFFFFF);
    png_set_chunk_malloc_max(FPng, 16 * 1024 * 1024);
    png_read_info(FPng, FInfo);
    png_uint_32 W = 0, H = 0;
    int Depth = 0, ColorType = 0;
    png_get_IHDR(FPng, FInfo, &W, &H, &Depth, &ColorType, nullptr, nullptr, nullptr);
    if (!CheckImageSize(W, H, Error))
        return false;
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
    png_charp Name = nullptr;
    int Compression = 0;
    png_bytep Profile = nullptr;
    png_uint_32 ProfileSize = 0;
    if (png_get_iCCP(FPng, FInfo, &Name, &Compression, &Profile, &ProfileSize) && Profile)
        Header.IccProfile.assign(Profile, Profile + ProfileSize);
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
        Error = "The PNG file cannot be read: " + Message;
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
    const int Passes = png_set_interlace_handling(FPng);
    png_read_update_info(FPng, FInfo);
    const int Channels = png_get_channels(FPng, FInfo);
    const int W = static_cast<int>(png_get_image_width(FPng, FInfo));
    const int H = static_cast<int>(png_get_image_height(FPng, FInfo));
    const std::size_t Stride = static_cast<std::size_t>(W) * Channels;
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
        Error = "PNG encoding failed: " + Output.Message;
        return false;
    }
    png_set_write_fn(Png, &Output, WriteData, FlushData);
    png_set_IHDR(Png, Info, static_cast<png_uint_32>(Params.Width),
                 static_cast<png_uint_32>(Params.Height), 8,
                 Alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(Png, 6);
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
    png_write_end(Png, Info);
    png_destroy_write_struct(&Png, &Info);
    return true;
}
