/*
 * Reads and writes TIFF pictures through libtiff, with client callbacks that send reading to a
 * TKvImageSource and writing to a growable byte vector. ReadHeader opens the file and records the
 * size, colour model, resolution and ICC profile, and it must run before ReadPixels, which uses
 * the open handle. ReadPixels takes a direct scanline path for simple 8- or 16-bit strip data and
 * libtiff's RGBA raster for everything else. Both paths hand the target 3-byte rows with blue
 * first, laid over white. Write compresses 8-bit RGB or RGBA strips with LZW, and for a large
 * picture it can encode the second half of the strips on another thread and append them raw.
 */
#include "image/KvTiffCodec.h"

#include "image/KvColorManagement.h"
#include "image/KvParallel.h"

#include <tiffio.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace {

// libtiff's process-wide handlers would print to the terminal; each file's
// messages go to its own handler instead.
void SilenceLibtiff() {
    // call_once makes concurrent first opens clear the global handlers only once, so that only the
    // per-file handlers set in OpenTiff take messages.
    static std::once_flag Once;
    std::call_once(Once, [] {
        TIFFSetErrorHandler(nullptr);
        TIFFSetWarningHandler(nullptr);
    });
}

// Formats into a 512-byte buffer, so longer messages are cut short, and stores "Module: text" in
// the std::string passed as user data. A later error replaces an earlier one. Exceptions from
// building the string are swallowed because libtiff calls this from C code.
int OnError(TIFF*, void* User, const char* Module, const char* Format, va_list Args) {
    char Text[512];
    std::vsnprintf(Text, sizeof Text, Format, Args);
    auto* Message = static_cast<std::string*>(User);
    try {
        *Message = Module && *Module ? std::string(Module) + ": " + Text : std::string(Text);
    } catch (...) {
    }
    return 1;
}

// Warnings are dropped.
int OnWarning(TIFF*, void*, const char*, const char*, va_list) {
    return 1;
}

tmsize_t SourceRead(thandle_t Handle, void* Buffer, tmsize_t Size) {
    return static_cast<tmsize_t>(
        static_cast<TKvImageSource*>(Handle)->Read(Buffer, static_cast<std::size_t>(Size)));
}
// A handle opened for reading refuses every write.
tmsize_t SourceWrite(thandle_t, void*, tmsize_t) {
    return -1;
}
// Resolves the seek to an absolute target from Whence, then returns the position that the source
// reports after seeking.
toff_t SourceSeek(thandle_t Handle, toff_t Offset, int Whence) {
    auto* Source = static_cast<TKvImageSource*>(Handle);
    uint64_t Base = 0;
    if (Whence == SEEK_CUR)
        Base = Source->Position();
    else if (Whence == SEEK_END)
        Base = Source->Size();
    Source->Seek(Base + Offset);
    return Source->Position();
}
// Closing does nothing: the source and the memory file belong to the callers and live longer than
// the TIFF handle.
int SourceClose(thandle_t) {
    return 0;
}
toff_t SourceSize(thandle_t Handle) {
    return static_cast<TKvImageSource*>(Handle)->Size();
}
// Memory mapping is refused, so libtiff reads only through the read callbacks.
int NoMap(thandle_t, void**, toff_t*) {
    return 0;
}
void NoUnmap(thandle_t, void*, toff_t) {}

// A growable file in memory for the writer.
struct TMemoryFile {
    std::vector<uint8_t>* Out;
    uint64_t Position = 0;
};

// At or past the end this returns 0; otherwise it copies as many of the remaining bytes as were
// asked for.
tmsize_t MemoryRead(thandle_t Handle, void* Buffer, tmsize_t Size) {
    auto* File = static_cast<TMemoryFile*>(Handle);
    if (File->Position >= File->Out->size())
        return 0;
    const auto N =
        std::min<uint64_t>(static_cast<uint64_t>(Size), File->Out->size() - File->Position);
    std::memcpy(Buffer, File->Out->data() + File->Position, N);
    File->Position += N;
    return static_cast<tmsize_t>(N);
}
// Grows the vector to cover [Position, Position + Size). For example, writing 5 bytes at position
// 10 into 12 bytes resizes to 15. A failed allocation returns -1 so that no exception crosses
// libtiff's C code.
tmsize_t MemoryWrite(thandle_t Handle, void* Buffer, tmsize_t Size) {
    auto* File = static_cast<TMemoryFile*>(Handle);
    const uint64_t End = File->Position + static_cast<uint64_t>(Size);
    try {
        if (End > File->Out->size())
            File->Out->resize(End);
    } catch (...) {
        return -1;
    }
    std::memcpy(File->Out->data() + File->Position, Buffer, static_cast<std::size_t>(Size));
    File->Position = End;
    return Size;
}
// The position is set without a bounds check. A read past the end then returns 0, and a write
// grows the file.
toff_t MemorySeek(thandle_t Handle, toff_t Offset, int Whence) {
    auto* File = static_cast<TMemoryFile*>(Handle);
    uint64_t Base = 0;
    if (Whence == SEEK_CUR)
        Base = File->Position;
    else if (Whence == SEEK_END)
        Base = File->Out->size();
    File->Position = Base + Offset;
    return File->Position;
}
toff_t MemorySize(thandle_t Handle) {
    return static_cast<TMemoryFile*>(Handle)->Out->size();
}

// Handle must be a TMemoryFile* when Write is set and a TKvImageSource* otherwise. Message
// receives libtiff's error text for the whole life of the handle, so it must outlive the returned
// TIFF*. The result is null on failure.
TIFF* OpenTiff(const char* Mode, thandle_t Handle, bool Write, std::string& Message) {
    SilenceLibtiff();
    TIFFOpenOptions* Options = TIFFOpenOptionsAlloc();
    if (!Options)
        return nullptr;
    TIFFOpenOptionsSetErrorHandlerExtR(Options, OnError, &Message);
    TIFFOpenOptionsSetWarningHandlerExtR(Options, OnWarning, nullptr);
    // One allocation never exceeds what a picture within the decode limit needs
    // as 32-bit pixels.
    const uint64_t Limit = std::min<uint64_t>(MaxDecodeBytes() / 3 * 4 + (1 << 20), INT64_MAX);
    // For example, a decode limit of 300,000,000 bytes gives 400,000,000 plus 1,048,576 as the cap
    // on one allocation.
    TIFFOpenOptionsSetMaxSingleMemAlloc(Options, static_cast<tmsize_t>(Limit));
    TIFF* Tiff =
        Write ? TIFFClientOpenExt("memory", Mode, Handle, MemoryRead, MemoryWrite, MemorySeek,
                                  SourceClose, MemorySize, NoMap, NoUnmap, Options)
              : TIFFClientOpenExt("picture", Mode, Handle, SourceRead, SourceWrite, SourceSeek,
                                  SourceClose, SourceSize, NoMap, NoUnmap, Options);
    TIFFOpenOptionsFree(Options);
    return Tiff;
}

// Scales 0..65535 to 0..255 with rounding, so 0 gives 0, 32768 gives 128 and 65535 gives 255. V *
// 255 fits easily in unsigned.
uint8_t To8(uint16_t V) {
    return static_cast<uint8_t>((V * 255u + 32767u) / 65535u);
}

} // namespace

TKvTiffReader::~TKvTiffReader() {
    if (FTiff)
        TIFFClose(FTiff);
}

// Rewinds the source so that libtiff starts at the file's first byte. The "m" in the mode turns
// off memory mapping. FTiff stays open for ReadPixels and is closed in the destructor.
bool TKvTiffReader::ReadHeader(TKvImageHeader& Header, std::string& Error) {
    FSource.Seek(0);
    FTiff = OpenTiff("rm", &FSource, false, Message);
    if (!FTiff) {
        Error = "The TIFF file cannot be read: " + Message;
        return false;
    }
    uint32_t W = 0, H = 0;
    if (!TIFFGetField(FTiff, TIFFTAG_IMAGEWIDTH, &W) ||
        !TIFFGetField(FTiff, TIFFTAG_IMAGELENGTH, &H)) {
        Error = "The TIFF file has no picture size";
        return false;
    }
    // The size is checked before it is narrowed to int.
    if (!CheckImageSize(W, H, Error))
        return false;
    FWidth = static_cast<int>(W);
    FHeight = static_cast<int>(H);
    // When Photometric is missing, it is inferred from the sample count: three or more means RGB,
    // fewer means min-is-black. FModel keeps its existing value for every other kind, such as RGB
    // or palette.
    uint16_t Photometric = PHOTOMETRIC_RGB, Samples = 1, InkSet = INKSET_CMYK;
    TIFFGetFieldDefaulted(FTiff, TIFFTAG_SAMPLESPERPIXEL, &Samples);
    if (!TIFFGetField(FTiff, TIFFTAG_PHOTOMETRIC, &Photometric))
        Photometric = Samples >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
    TIFFGetFieldDefaulted(FTiff, TIFFTAG_INKSET, &InkSet);
    if (Photometric == PHOTOMETRIC_MINISBLACK || Photometric == PHOTOMETRIC_MINISWHITE)
        FModel = TKvColorModel::Gray;
    else if (Photometric == PHOTOMETRIC_SEPARATED && InkSet == INKSET_CMYK && Samples >= 4)
        FModel = TKvColorModel::Cmyk;
    Header.Model = FModel;
    Header.Width = FWidth;
    Header.Height = FHeight;
    float XRes = 0, YRes = 0;
    uint16_t Unit = RESUNIT_INCH;
    // Resolution is set only when both values are finite and positive, and only in inches or
    // centimetres. Centimetres are converted: 118.11 per cm gives about 300 per inch.
    if (TIFFGetField(FTiff, TIFFTAG_XRESOLUTION, &XRes) &&
        TIFFGetField(FTiff, TIFFTAG_YRESOLUTION, &YRes) && std::isfinite(XRes) &&
        std::isfinite(YRes) && XRes > 0 && YRes > 0) {
        TIFFGetFieldDefaulted(FTiff, TIFFTAG_RESOLUTIONUNIT, &Unit);
        if (Unit == RESUNIT_INCH || Unit == RESUNIT_CENTIMETER) {
            const double PerInch = Unit == RESUNIT_INCH ? 1.0 : 2.54;
            Header.XResolution = XRes * PerInch;
            Header.YResolution = YRes * PerInch;
        }
    }
    uint32_t IccSize = 0;
    void* Icc = nullptr;
    // The profile bytes are copied because the pointer belongs to libtiff's current directory.
    if (TIFFGetField(FTiff, TIFFTAG_ICCPROFILE, &IccSize, &Icc) && Icc && IccSize > 0)
        Header.IccProfile.assign(static_cast<uint8_t*>(Icc), static_cast<uint8_t*>(Icc) + IccSize);
    Header.MetadataInFile = true;
    return true;
}

// A colour transform built for a different model than the file's is dropped, and the pixels then
// pass through unconverted.
bool TKvTiffReader::ReadPixels(TKvRowTarget& Target, const TKvColorTransform* Color,
                               std::string& Error) {
    if (!FTiff) {
        Error = "The TIFF header was not read";
        return false;
    }
    if (Color && Color->Model() != FModel)
        Color = nullptr;
    uint16_t Bits = 1, Samples = 1, Planar = PLANARCONFIG_CONTIG, Format = SAMPLEFORMAT_UINT,
             Photometric = 0, Compression = COMPRESSION_NONE;
    TIFFGetFieldDefaulted(FTiff, TIFFTAG_BITSPERSAMPLE, &Bits);
    TIFFGetFieldDefaulted(FTiff, TIFFTAG_SAMPLESPERPIXEL, &Samples);
    TIFFGetFieldDefaulted(FTiff, TIFFTAG_PLANARCONFIG, &Planar);
    TIFFGetFieldDefaulted(FTiff, TIFFTAG_SAMPLEFORMAT, &Format);
    TIFFGetFieldDefaulted(FTiff, TIFFTAG_COMPRESSION, &Compression);
    TIFFGetField(FTiff, TIFFTAG_PHOTOMETRIC, &Photometric);
    // Asking libtiff's JPEG codec for RGB output lets the scanline path treat JPEG-compressed
    // YCbCr as RGB. ReadScanlines reads JPEGCOLORMODE back for the same reason.
    if (Compression == COMPRESSION_JPEG && Photometric == PHOTOMETRIC_YCBCR) {
        TIFFSetField(FTiff, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
        Photometric = PHOTOMETRIC_RGB;
    }
    // A palette is handled directly only with 8-bit single-sample indexes into 256 entries.
    const bool Palette = Photometric == PHOTOMETRIC_PALETTE && Samples == 1 && Bits == 8;
    const bool Plain =
        Palette || (Photometric == PHOTOMETRIC_RGB && Samples >= 3) ||
        ((Photometric == PHOTOMETRIC_MINISBLACK || Photometric == PHOTOMETRIC_MINISWHITE) &&
         Samples >= 1) ||
        (FModel == TKvColorModel::Cmyk && Photometric == PHOTOMETRIC_SEPARATED);
    // The fast path needs strips, contiguous samples, 8- or 16-bit unsigned data, a simple colour
    // model and no old-style JPEG. Tiled, planar, 1- or 4-bit, floating-point and other layouts go
    // through the RGBA raster.
    if (!TIFFIsTiled(FTiff) && Planar == PLANARCONFIG_CONTIG && (Bits == 8 || Bits == 16) &&
        Format == SAMPLEFORMAT_UINT && Plain && Compression != COMPRESSION_OJPEG)
        return ReadScanlines(Target, Color, Error);
    return ReadThroughRgba(Target, Color, Error);
}

bool TKvTiffReader::ReadScanlines(TKvRowTarget& Target, const TKvColorTransform* Color,
                                  std::string& Error) {
    uint16_t Bits = 8, Samples = 1, Photometric = PHOTOMETRIC_RGB, ExtraCount = 0;
    uint16_t* Extra = nullptr;
    TIFFGetFieldDefaulted(FTiff, TIFFTAG_BITSPERSAMPLE, &Bits);
    TIFFGetFieldDefaulted(FTiff, TIFFTAG_SAMPLESPERPIXEL, &Samples);
    TIFFGetField(FTiff, TIFFTAG_PHOTOMETRIC, &Photometric);
    uint16_t Mode = 0;
    if (TIFFGetField(FTiff, TIFFTAG_JPEGCOLORMODE, &Mode) && Mode == JPEGCOLORMODE_RGB)
        Photometric = PHOTOMETRIC_RGB;
    TIFFGetFieldDefaulted(FTiff, TIFFTAG_EXTRASAMPLES, &ExtraCount, &Extra);
    // A palette's 16-bit entries, rounded to 8 bits.
    std::vector<std::array<uint8_t, 3>> Palette;
    // Entries are stored blue, green, red, so one memcpy per pixel yields the target's byte order.
    if (Photometric == PHOTOMETRIC_PALETTE) {
        uint16_t *R = nullptr, *G = nullptr, *B = nullptr;
        if (!TIFFGetField(FTiff, TIFFTAG_COLORMAP, &R, &G, &B) || !R || !G || !B) {
            Error = "The TIFF file has no palette";
            return false;
        }
        Palette.resize(256);
        for (int I = 0; I < 256; ++I)
            Palette[I] = {To8(B[I]), To8(G[I]), To8(R[I])};
    }
    // One colour sample for gray, four for CMYK, and three otherwise, which covers RGB and
    // palette.
    const int Colors = FModel == TKvColorModel::Gray ? 1 : FModel == TKvColorModel::Cmyk ? 4 : 3;
    // Alpha needs a sample beyond the colour samples whose first extra sample is marked as alpha.
    // For RGBA with four samples, alpha is at index 3.
    const bool Alpha = ExtraCount > 0 && Extra && Samples > Colors &&
                       (Extra[0] == EXTRASAMPLE_ASSOCALPHA || Extra[0] == EXTRASAMPLE_UNASSALPHA);
    const bool Associated = Alpha && Extra[0] == EXTRASAMPLE_ASSOCALPHA;
    // Sample indexes up to Width * Samples * bytes per sample, so a shorter libtiff row is
    // rejected. For example, 100 pixels of 16-bit RGB need 600 bytes.
    const tmsize_t LineSize = TIFFScanlineSize(FTiff);
    if (LineSize < static_cast<tmsize_t>(FWidth) * Samples * (Bits / 8)) {
        Error = "The TIFF file is damaged (row size)";
        return false;
    }
    std::vector<uint8_t> Line(static_cast<std::size_t>(LineSize));
    // Holds gray (1 byte per pixel) or CMYK (4 bytes per pixel) before conversion into the row; 4
    // bytes per pixel covers both.
    std::vector<uint8_t> Samples8(static_cast<std::size_t>(FWidth) * 4);
    for (int Y = 0; Y < FHeight; ++Y) {
        // Rows are read from 0 upward because libtiff cannot read scanlines of compressed strips
        // out of order.
        if (TIFFReadScanline(FTiff, Line.data(), static_cast<uint32_t>(Y), 0) < 0) {
            Error = "The TIFF file cannot be read: " + Message;
            return false;
        }
        uint8_t* Row = Target.Row(Y);
        const auto* Wide = reinterpret_cast<const uint16_t*>(Line.data());
        // Sample C of pixel X is at X * Samples + C; for example, X = 2 and C = 1 with 4 samples
        // gives index 9. 16-bit values are rounded down to 8 bits.
        auto Sample = [&](int X, int C) -> unsigned {
            const std::size_t I = static_cast<std::size_t>(X) * Samples + C;
            return Bits == 16 ? To8(Wide[I]) : Line[I];
        };
        uint8_t* S = Samples8.data();
        for (int X = 0; X < FWidth; ++X) {
            const unsigned A = Alpha ? Sample(X, Colors) : 255;
            // Laid over white: premultiplied samples just gain the white.
            auto Over = [&](unsigned C) -> uint8_t {
                if (!Alpha)
                    return static_cast<uint8_t>(C);
                // A premultiplied sample gets the missing white added and capped: C = 50 with A =
                // 100 gives 50 + 155 = 205. Unassociated samples go through OverWhite instead.
                if (Associated)
                    return static_cast<uint8_t>(std::min(255u, C + 255 - A));
                return OverWhite(C, A);
            };
            if (!Palette.empty()) {
                std::memcpy(Row + X * 3, Palette[Line[X]].data(), 3);
            } else if (Colors == 1) {
                unsigned V = Sample(X, 0);
                // Min-is-white is inverted so that 0 means black before compositing.
                if (Photometric == PHOTOMETRIC_MINISWHITE)
                    V = 255 - V;
                S[X] = Over(V);
            } else if (Colors == 3) {
                // RGB samples are stored in reverse, blue first.
                Row[X * 3 + 0] = Over(Sample(X, 2));
                Row[X * 3 + 1] = Over(Sample(X, 1));
                Row[X * 3 + 2] = Over(Sample(X, 0));
            } else {
                // CMYK samples are copied raw for the conversion step, and alpha is not applied to
                // them.
                for (int C = 0; C < 4; ++C)
                    S[X * 4 + C] = static_cast<uint8_t>(Sample(X, C));
            }
        }
        // Palette and RGB rows are converted in place; gray and CMYK are converted from Samples8
        // into the row. Without a transform, gray is copied into all three bytes and CMYK goes
        // through CmykToBgr.
        if (!Palette.empty()) {
            if (Color)
                Color->ConvertBgr(Row, Row, FWidth);
        } else if (Colors == 1) {
            if (Color)
                Color->ConvertGray(S, Row, FWidth);
            else
                for (int X = 0; X < FWidth; ++X)
                    Row[X * 3] = Row[X * 3 + 1] = Row[X * 3 + 2] = S[X];
        } else if (Colors == 4) {
            if (Color) {
                Color->ConvertCmyk(S, Row, FWidth);
            } else {
                CmykToBgr(S, Row, FWidth);
            }
        } else if (Color) {
            Color->ConvertBgr(Row, Row, FWidth);
        }
        // RowDone is called only once the row's final bytes are written.
        Target.RowDone(Y);
    }
    return true;
}

// Handles every layout that libtiff's RGBA reader accepts. Each pixel arrives as a packed 32-bit
// value read with TIFFGetR, TIFFGetG, TIFFGetB and TIFFGetA.
bool TKvTiffReader::ReadThroughRgba(TKvRowTarget& Target, const TKvColorTransform* Color,
                                    std::string& Error) {
    char Reason[1024] = {};
    if (!TIFFRGBAImageOK(FTiff, Reason)) {
        Error =
            std::string("The TIFF file uses a kind of pixel data that is not supported: ") + Reason;
        return false;
    }
    TIFFRGBAImage Image;
    if (!TIFFRGBAImageBegin(&Image, FTiff, 0, Reason)) {
        Error = std::string("The TIFF file cannot be read: ") + Reason;
        return false;
    }
    // Rows as stored: orientation is the business of the caller.
    Image.req_orientation = Image.orientation;
    // A band is one tile row or one strip high, and at least 16 rows for a picture taller than
    // that. For example, a file with one row per strip is read 16 rows per call.
    uint32_t Band = 0;
    if (TIFFIsTiled(FTiff))
        TIFFGetField(FTiff, TIFFTAG_TILELENGTH, &Band);
    else
        TIFFGetFieldDefaulted(FTiff, TIFFTAG_ROWSPERSTRIP, &Band);
    Band = std::clamp<uint32_t>(Band, 16, static_cast<uint32_t>(FHeight));
    bool Ok = true;
    try {
        std::vector<uint32_t> Raster(static_cast<std::size_t>(FWidth) * Band);
        for (int Y0 = 0; Y0 < FHeight && Ok; Y0 += static_cast<int>(Band)) {
            const int Rows = std::min<int>(static_cast<int>(Band), FHeight - Y0);
            // row_offset selects where in the picture each band starts.
            Image.row_offset = Y0;
            Image.col_offset = 0;
            if (!TIFFRGBAImageGet(&Image, Raster.data(), static_cast<uint32_t>(FWidth),
                                  static_cast<uint32_t>(Rows))) {
                Error = "The TIFF file cannot be read: " + Message;
                Ok = false;
                break;
            }
            for (int I = 0; I < Rows; ++I) {
                const uint32_t* P = Raster.data() + static_cast<std::size_t>(I) * FWidth;
                uint8_t* Row = Target.Row(Y0 + I);
                for (int X = 0; X < FWidth; ++X) {
                    const unsigned A = TIFFGetA(P[X]);
                    // The raster holds premultiplied colour.
                    Row[X * 3 + 0] = static_cast<uint8_t>(std::min(255u, TIFFGetB(P[X]) + 255 - A));
                    Row[X * 3 + 1] = static_cast<uint8_t>(std::min(255u, TIFFGetG(P[X]) + 255 - A));
                    Row[X * 3 + 2] = static_cast<uint8_t>(std::min(255u, TIFFGetR(P[X]) + 255 - A));
                }
                // Only an RGB transform is applied here, because libtiff has already turned gray
                // and CMYK sources into RGB.
                if (Color && Color->Model() == TKvColorModel::Rgb)
                    Color->ConvertBgr(Row, Row, FWidth);
                Target.RowDone(Y0 + I);
            }
        }
    } catch (...) {
        TIFFRGBAImageEnd(&Image);
        throw;
    }
    TIFFRGBAImageEnd(&Image);
    return Ok;
}

namespace {

// The tags that fix how the picture's strips are encoded.
void SetStripLayout(TIFF* Tiff, const TKvEncodeParams& Params, int Channels) {
    TIFFSetField(Tiff, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(Params.Width));
    TIFFSetField(Tiff, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(Params.Height));
    TIFFSetField(Tiff, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(Tiff, TIFFTAG_SAMPLESPERPIXEL, Channels);
    TIFFSetField(Tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(Tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    // Both the main writer and EncodeShare use this layout, so raw strips taken from a share fit
    // the file's tags.
    TIFFSetField(Tiff, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    TIFFSetField(Tiff, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
    // The fourth channel is marked as unassociated alpha.
    if (Channels == 4) {
        const uint16_t Extra = EXTRASAMPLE_UNASSALPHA;
        TIFFSetField(Tiff, TIFFTAG_EXTRASAMPLES, 1, &Extra);
    }
}

// Encodes strips [First, Last) into Tiff, each from the picture's rows in
// red-green-blue order; false when libtiff fails.
bool EncodeStrips(TIFF* Tiff, const TKvEncodeParams& Params, int Channels, uint32_t RowsPerStrip,
                  uint32_t First, uint32_t Last) {
    const std::size_t LineBytes = static_cast<std::size_t>(Params.Width) * Channels;
    // Scratch space of 4 bytes per pixel for EncodeRow.
    std::vector<uint8_t> Scratch(static_cast<std::size_t>(Params.Width) * 4);
    std::vector<uint8_t> Strip(LineBytes * RowsPerStrip);
    for (uint32_t S = First; S < Last; ++S) {
        // For example, 8 rows per strip puts strip 3 at rows 24..31. With a 30-row picture, that
        // last strip holds only 6 rows.
        const int Y0 = static_cast<int>(S * RowsPerStrip);
        const int Rows = std::min(static_cast<int>(RowsPerStrip), Params.Height - Y0);
        for (int R = 0; R < Rows; ++R) {
            const uint8_t* Row = EncodeRow(Params, Y0 + R, Scratch);
            uint8_t* D = Strip.data() + static_cast<std::size_t>(R) * LineBytes;
            for (int X = 0; X < Params.Width; ++X, Row += Channels, D += Channels) {
                // Reverses the first three bytes of each pixel, so a row with blue first comes out
                // red first.
                D[0] = Row[2];
                D[1] = Row[1];
                D[2] = Row[0];
                if (Channels == 4)
                    D[3] = Row[3];
            }
        }
        // Only the filled rows are encoded, so a short last strip is not padded.
        if (TIFFWriteEncodedStrip(
                Tiff, S, Strip.data(),
                static_cast<tmsize_t>(LineBytes * static_cast<std::size_t>(Rows))) < 0)
            return false;
    }
    return true;
}

// Strips [First, Last) encoded in a TIFF of their own in memory, for the
// file's writer to append as they are: each strip is compressed on its own,
// so they come out as the file's writer would make them.
struct TStripShare {
    std::vector<uint8_t> Bytes;
    std::vector<std::pair<uint64_t, uint64_t>> Strips; // offset and size in Bytes
    std::string Message;
    bool Ok = false;
};

// Writes a whole TIFF with the main file's layout and rows per strip, so strip numbers match. Only
// strips First..Last get data. Their offsets and sizes are read back from the directory arrays by
// absolute strip number.
void EncodeShare(const TKvEncodeParams& Params, int Channels, uint32_t RowsPerStrip, uint32_t First,
                 uint32_t Last, TStripShare& Share) {
    TMemoryFile File{&Share.Bytes, 0};
    TIFF* Tiff = OpenTiff("w", &File, true, Share.Message);
    if (!Tiff)
        return;
    SetStripLayout(Tiff, Params, Channels);
    TIFFSetField(Tiff, TIFFTAG_ROWSPERSTRIP, RowsPerStrip);
    Share.Ok = EncodeStrips(Tiff, Params, Channels, RowsPerStrip, First, Last);
    uint64_t* Offsets = nullptr;
    uint64_t* Sizes = nullptr;
    Share.Ok = Share.Ok && TIFFGetField(Tiff, TIFFTAG_STRIPOFFSETS, &Offsets) &&
               TIFFGetField(Tiff, TIFFTAG_STRIPBYTECOUNTS, &Sizes) && Offsets && Sizes;
    try {
        for (uint32_t S = First; Share.Ok && S < Last; ++S) {
            // Each strip must lie inside the buffer before its bytes are copied.
            Share.Ok = Offsets[S] + Sizes[S] <= Share.Bytes.size();
            Share.Strips.emplace_back(Offsets[S], Sizes[S]);
        }
    } catch (const std::bad_alloc&) {
        Share.Ok = false;
    }
    TIFFClose(Tiff); // writes a directory nobody reads after the strips
}

} // namespace

bool TKvTiffWriter::Write(const TKvEncodeParams& Params, std::vector<uint8_t>& Out,
                          std::string& Error) {
    // A 32-bit pixel format is written as RGBA, and anything else as RGB.
    const bool Alpha = Params.PixelFormat == KvPixelFormat32;
    const int Channels = Alpha ? 4 : 3;
    std::string Message;
    TMemoryFile File{&Out, 0};
    TIFF* Tiff = OpenTiff("w", &File, true, Message);
    if (!Tiff) {
        Error = "TIFF encoding failed: " + Message;
        return false;
    }
    SetStripLayout(Tiff, Params, Channels);
    TIFFSetField(Tiff, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    TIFFSetField(Tiff, TIFFTAG_XRESOLUTION, static_cast<float>(Params.XResolution));
    TIFFSetField(Tiff, TIFFTAG_YRESOLUTION, static_cast<float>(Params.YResolution));
    TIFFSetField(Tiff, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    if (!Params.IccProfile.empty())
        TIFFSetField(Tiff, TIFFTAG_ICCPROFILE, static_cast<uint32_t>(Params.IccProfile.size()),
                     Params.IccProfile.data());
    // Rows per strip is libtiff's default choice. The strip count is Height divided by that
    // number, rounded up.
    const uint32_t RowsPerStrip = TIFFDefaultStripSize(Tiff, 0);
    TIFFSetField(Tiff, TIFFTAG_ROWSPERSTRIP, RowsPerStrip);
    const uint32_t Strips = TIFFNumberOfStrips(Tiff);

    // LZW is most of the work, and strips are compressed each on its own: a
    // large picture's second half is encoded on a second thread, in memory,
    // and appended to the file after the first half. A colour transform
    // keeps to one thread (it is not shared safely).
    const int64_t Pixels = static_cast<int64_t>(Params.Width) * Params.Height;
    const int Threads =
        Params.Color ? 1 : KvWorkerCount(Pixels, 1'000'000, static_cast<int32_t>(Strips));
    // With more than one thread, share 0 writes strips [0, Middle) straight into the file and the
    // other share encodes the rest. For example, 10 strips split as 0..4 and 5..9.
    const uint32_t Middle = Threads > 1 ? Strips / 2 : Strips;
    TStripShare Second;
    bool Ok = true;
    KvRunShares(Threads, [&](int Share) {
        if (Share == 0)
            Ok = EncodeStrips(Tiff, Params, Channels, RowsPerStrip, 0, Middle);
        else
            EncodeShare(Params, Channels, RowsPerStrip, Middle, Strips, Second);
    });
    // Second is read only after KvRunShares has returned. Its strips are already compressed, so
    // TIFFWriteRawStrip appends them unchanged in strip order. A failure in that share reports the
    // share's message.
    if (Ok && Middle < Strips) {
        Ok = Second.Ok;
        if (!Ok)
            Message = Second.Message;
        for (uint32_t S = Middle; Ok && S < Strips; ++S) {
            const auto& [Offset, Size] = Second.Strips[S - Middle];
            Ok = TIFFWriteRawStrip(Tiff, S, Second.Bytes.data() + Offset,
                                   static_cast<tmsize_t>(Size)) >= 0;
        }
    }
    // The directory, with the strip offsets, is written only after every strip has been written.
    Ok = Ok && TIFFWriteDirectory(Tiff);
    TIFFClose(Tiff);
    if (!Ok) {
        Error = "TIFF encoding failed: " + Message;
        return false;
    }
    return true;
}
