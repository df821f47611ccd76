// The image services: decoding of every format variant against an independent
// decoder, hostile input, orientation, metadata and colour round trips,
// encoding and thumbnails.
#include "image/KvGPUtils.h"
#include "image/KvJpegCodec.h"
#include "support/HostileFiles.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Exercises the bitmap class TKvGPBitmap and the standalone JPEG helpers with GoogleTest,
// comparing what they decode against reference data. Every test opens a picture through FromFile,
// FromMemory or FromPixels, may turn it with RotateFlip or change its metadata, and then reads its
// pixels through Decode into a packed, top-row-first BGR TPicture. Fixture builds paths under the
// test-data directory macro. MakeRows, BmpHeader, WritePng and the hostile helpers produce
// synthetic input, while FromRgba16 and WorstDifference turn reference files into expected bytes
// and measure how far the decoded bytes are from them. Each test keeps its own bitmaps and scratch
// folders, and nothing is shared between tests.
std::string Fixture(const std::string& Name) {
    return std::string(VISELLA_TEST_DATA_DIR) + "/image/" + Name;
}

// Decoded rows without padding, top row first.
struct TPicture {
    // Width and Height are in pixels. Bgr holds exactly Width * Height * 3 bytes in blue, green,
    // red order: the RLE test below expects blue as {255, 0, 0}.
    int Width = 0, Height = 0;
    std::vector<uint8_t> Bgr;
    // The index is (Y * Width + X) * 3, computed in size_t so that large pictures cannot overflow
    // an int. For example, (2, 1) in a 23-wide picture starts at byte 75. Nothing is
    // bounds-checked, so the caller must keep X and Y inside the picture.
    const uint8_t* At(int X, int Y) const {
        return &Bgr[(static_cast<std::size_t>(Y) * Width + X) * 3];
    }
};

// Decodes through a view whose rows carry extra padding, so that the stride is
// honoured and nothing is written past a row.
TPicture Decode(TKvGPBitmap& Bitmap) {
    TPicture P;
    P.Width = Bitmap.Width();
    P.Height = Bitmap.Height();
    // Each row gets 7 spare bytes after its pixels. For a 23-pixel row that is 69 pixel bytes and
    // a stride of 76.
    const std::ptrdiff_t Stride = P.Width * 3 + 7;
    // The filler 0xAB marks every byte that the decoder should leave alone, so any write past a
    // row's pixels shows up in the check below.
    std::vector<uint8_t> Rows(static_cast<std::size_t>(Stride) * P.Height, 0xAB);
    std::string Error;
    // EXPECT rather than ASSERT keeps the function going on failure. The rows then still hold
    // filler, so the later comparisons fail instead of crashing.
    EXPECT_TRUE(Bitmap.ReadPixels(Rows.data(), Stride, Error)) << Error;
    for (int Y = 0; Y < P.Height; ++Y) {
        const uint8_t* Row = Rows.data() + Y * Stride;
        // Only the pixel bytes are copied, which drops the padding and makes P.Bgr packed.
        P.Bgr.insert(P.Bgr.end(), Row, Row + P.Width * 3);
        // Every padding byte of every row must still be the filler.
        for (int I = P.Width * 3; I < Stride; ++I)
            EXPECT_EQ(Row[I], 0xAB) << "padding of row " << Y;
    }
    return P;
}

// Managed is passed on to FromFile. The colour test below shows that false yields a bitmap whose
// IsColorManaged is false. If the file cannot be opened, the failure is reported and an empty 0 x
// 0 picture is returned, so the caller's comparisons fail without touching a null bitmap.
TPicture DecodeFile(const std::string& Path, bool Managed = true) {
    std::string Error;
    auto Bitmap = TKvGPBitmap::FromFile(Path, Managed, Error);
    EXPECT_TRUE(Bitmap) << Path << ": " << Error;
    return Bitmap ? Decode(*Bitmap) : TPicture{};
}

// Returns the largest per-byte absolute difference. A size mismatch gives 256, which is above any
// possible byte difference and so fails every tolerance. Two empty vectors give 0.
int WorstDifference(const std::vector<uint8_t>& A, const std::vector<uint8_t>& B) {
    if (A.size() != B.size())
        return 256;
    int Worst = 0;
    // The uint8_t values are promoted to int before subtracting, so the difference can go negative
    // and std::abs sees the true distance.
    for (std::size_t I = 0; I < A.size(); ++I)
        Worst = std::max(Worst, std::abs(A[I] - B[I]));
    return Worst;
}

// A W x H picture with gradients and some sharp detail.
std::vector<uint8_t> MakeRows(int W, int H, std::ptrdiff_t Stride, int Channels = 3,
                              bool Sharp = true) {
    // The buffer is zero-initialised, so any padding beyond W * Channels bytes in a row stays 0.
    std::vector<uint8_t> Rows(static_cast<std::size_t>(Stride) * H);
    for (int Y = 0; Y < H; ++Y)
        for (int X = 0; X < W; ++X) {
            uint8_t* P = &Rows[Y * Stride + X * Channels];
            // Channel 0 ramps from 0 to 255 across the width, and the max with 1 avoids division
            // by zero for 1-pixel widths. For example, W = 41 and X = 20 gives 20 * 255 / 40 =
            // 127.
            P[0] = static_cast<uint8_t>(X * 255 / std::max(W - 1, 1));
            // Channel 1 is the same ramp down the height.
            P[1] = static_cast<uint8_t>(Y * 255 / std::max(H - 1, 1));
            // In sharp mode channel 2 is a checkerboard of 4 x 4 cells alternating 220 and 30 (X =
            // 5, Y = 0 gives cell sum 1, odd, so 220). Otherwise it is a smooth diagonal ramp.
            P[2] = Sharp ? static_cast<uint8_t>(((X / 4 + Y / 4) % 2) ? 220 : 30)
                         : static_cast<uint8_t>((X + Y) * 255 / std::max(W + H - 2, 1));
            // A fourth channel gets a varying value (X * 7 + Y * 13) mod 256. It is used as alpha
            // for 32-bit pictures, so most pixels are partly transparent.
            if (Channels == 4)
                P[3] = static_cast<uint8_t>((X * 7 + Y * 13) % 256);
        }
    return Rows;
}

// The pixels the decoders must give for an independent decoder's 16-bit RGBA
// samples: each sample rounded to 8 bits, then alpha laid over white.
std::vector<uint8_t> FromRgba16(const std::vector<uint8_t>& Samples) {
    auto At = [&](std::size_t I) {
        const unsigned V = Samples[I * 2] | Samples[I * 2 + 1] << 8;
        return (V * 255 + 32767) / 65535;
    };
    std::vector<uint8_t> Bgr;
    // Only whole 8-byte pixels are converted, and any trailing partial pixel is ignored.
    for (std::size_t P = 0; P + 1 <= Samples.size() / 8; ++P) {
        // Alpha is scaled the same way as the colours before it is used to blend.
        const unsigned A = At(P * 4 + 3);
        // Going from sample 2 down to 0 turns R, G, B into B, G, R. Each channel is then blended
        // as (c * A + 255 * (255 - A) + 127) / 255. A = 255 keeps c, A = 0 gives white 255, and c
        // = 0 with A = 128 gives 127.
        for (int C = 2; C >= 0; --C)
            Bgr.push_back(static_cast<uint8_t>((At(P * 4 + C) * A + 255 * (255 - A) + 127) / 255));
    }
    return Bgr;
}

TEST(KvGPUtils, DecodesEachVariantLikeAnIndependentDecoder) {
    struct TCase {
        const char* Name;
        TKvImageFormat Format;
        // The JPEG tolerance is 2 levels per byte, and that covers the JPEG-compressed TIFF too.
        int Tolerance; // 0: exactly; JPEG within IDCT rounding
    };
    const TCase Cases[] = {
        {"png_rgb8.png", TKvImageFormat::Png, 0},
        {"png_rgb16.png", TKvImageFormat::Png, 0},
        {"png_gray1.png", TKvImageFormat::Png, 0},
        {"png_gray8.png", TKvImageFormat::Png, 0},
        {"png_gray16.png", TKvImageFormat::Png, 0},
        {"png_palette8.png", TKvImageFormat::Png, 0},
        {"png_palette_transparent.png", TKvImageFormat::Png, 0},
        {"png_rgba8.png", TKvImageFormat::Png, 0},
        {"png_rgba16.png", TKvImageFormat::Png, 0},
        {"png_gray_alpha.png", TKvImageFormat::Png, 0},
        {"png_interlaced.png", TKvImageFormat::Png, 0},
        {"tiff_rgb8_none.tif", TKvImageFormat::Tiff, 0},
        {"tiff_rgb8_lzw.tif", TKvImageFormat::Tiff, 0},
        {"tiff_rgb8_deflate.tif", TKvImageFormat::Tiff, 0},
        {"tiff_rgb8_packbits.tif", TKvImageFormat::Tiff, 0},
        {"tiff_rgb8_tiled.tif", TKvImageFormat::Tiff, 0},
        {"tiff_rgb8_jpeg.tif", TKvImageFormat::Tiff, 2},
        {"tiff_rgb16.tif", TKvImageFormat::Tiff, 0},
        {"tiff_gray8.tif", TKvImageFormat::Tiff, 0},
        {"tiff_gray16.tif", TKvImageFormat::Tiff, 0},
        {"tiff_palette8.tif", TKvImageFormat::Tiff, 0},
        {"tiff_cmyk8.tif", TKvImageFormat::Tiff, 0},
        {"tiff_rgba8.tif", TKvImageFormat::Tiff, 0},
        {"tiff_two_pages.tif", TKvImageFormat::Tiff, 0},
        {"bmp_rgb24.bmp", TKvImageFormat::Bmp, 0},
        {"bmp_mono1.bmp", TKvImageFormat::Bmp, 0},
        {"bmp_palette4.bmp", TKvImageFormat::Bmp, 0},
        {"bmp_palette8.bmp", TKvImageFormat::Bmp, 0},
        {"bmp_rle8.bmp", TKvImageFormat::Bmp, 0},
        {"bmp_rgb555.bmp", TKvImageFormat::Bmp, 0},
        {"bmp_rgb565.bmp", TKvImageFormat::Bmp, 0},
        {"bmp_argb32.bmp", TKvImageFormat::Bmp, 0},
        {"jpeg_baseline.jpg", TKvImageFormat::Jpeg, 2},
        {"jpeg_progressive.jpg", TKvImageFormat::Jpeg, 2},
        {"jpeg_gray.jpg", TKvImageFormat::Jpeg, 2},
        {"jpeg_cmyk_as_ycck.jpg", TKvImageFormat::Jpeg, 2},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        std::string Error;
        // Decoding is colour-managed here (true).
        auto Bitmap = TKvGPBitmap::FromFile(Fixture(C.Name), true, Error);
        ASSERT_TRUE(Bitmap) << Error;
        // RawFormat must report the container detected from the file's bytes.
        EXPECT_EQ(Bitmap->RawFormat(), C.Format);
        // Every fixture is 23 x 17, so a wrong size stops the case before the pixel comparison.
        ASSERT_EQ(Bitmap->Width(), 23);
        ASSERT_EQ(Bitmap->Height(), 17);
        const TPicture P = Decode(*Bitmap);
        // JPEG references are already 8-bit BGR. The others are 16-bit RGBA and must be rounded
        // and blended over white to match what the decoders give.
        const std::vector<uint8_t> Expected =
            C.Format == TKvImageFormat::Jpeg
                ? ReadBytes(Fixture(std::string(C.Name) + ".bgr"))
                : FromRgba16(ReadBytes(Fixture(std::string(C.Name) + ".rgba")));
        // This guards the reference file itself. Without it, a short reference would only show up
        // as WorstDifference's 256.
        ASSERT_EQ(Expected.size(), 23u * 17 * 3);
        EXPECT_LE(WorstDifference(P.Bgr, Expected), C.Tolerance);
    }
}

// For each of four formats, the same bytes opened from memory and from disk must decode
// byte-for-byte alike.
TEST(KvGPUtils, MemoryAndFileGiveTheSamePicture) {
    for (const char* Name :
         {"png_rgba8.png", "tiff_rgb8_lzw.tif", "bmp_rle8.bmp", "jpeg_baseline.jpg"}) {
        SCOPED_TRACE(Name);
        const std::vector<uint8_t> Bytes = ReadBytes(Fixture(Name));
        std::string Error;
        auto Bitmap = TKvGPBitmap::FromMemory(Bytes, true, Error);
        ASSERT_TRUE(Bitmap) << Error;
        EXPECT_EQ(Decode(*Bitmap).Bgr, DecodeFile(Fixture(Name)).Bgr);
    }
}

// Bytes of a BMP file header and a 40-byte info header.
std::vector<uint8_t> BmpHeader(int32_t W, int32_t H, int Bits, uint32_t Compression,
                               uint32_t Colors, uint32_t PixelOffset) {
    // The 54 zero bytes are a 14-byte file header followed by a 40-byte info header. Fields that
    // are not set, such as the file size, the image size and the resolutions, stay 0.
    std::vector<uint8_t> B(54, 0);
    // Put writes the low N bytes of V in little-endian order at offset At.
    auto Put = [&](std::size_t At, uint32_t V, int N) {
        for (int I = 0; I < N; ++I)
            B[At + I] = static_cast<uint8_t>(V >> (8 * I));
    };
    B[0] = 'B';
    B[1] = 'M';
    // At offset 10 goes the start of the pixel data, counted from the start of the file.
    Put(10, PixelOffset, 4);
    // At offset 14 goes the info header size of 40.
    Put(14, 40, 4);
    Put(18, static_cast<uint32_t>(W), 4);
    // Height is signed in BMP. The cast keeps the bit pattern, so a negative height passes through
    // unchanged.
    Put(22, static_cast<uint32_t>(H), 4);
    // A plane count of 1 goes at offset 26, and bits per pixel at 28.
    Put(26, 1, 2);
    Put(28, static_cast<uint32_t>(Bits), 2);
    // Compression goes at offset 30 and the colours-used count at 46. For example, the RLE4
    // picture below passes 2 and 3 colours.
    Put(30, Compression, 4);
    Put(46, Colors, 4);
    return B;
}

TEST(KvGPUtils, TopDownBmpAndRle4) {
    // Top-down: the bottom-up fixture with its rows reversed and a negative height.
    const std::vector<uint8_t> BottomUp = ReadBytes(Fixture("bmp_rgb24.bmp"));
    std::vector<uint8_t> TopDown = BottomUp;
    // BMP rows are padded to multiples of 4 bytes, so 23 pixels * 3 = 69 bytes become a stride of
    // 72. Offset 54 assumes that the fixture's pixels directly follow the two headers.
    const std::size_t Stride = (23 * 3 + 3) & ~3u, Offset = 54;
    // Stored row Y of the copy is row 16 - Y of the original, which reverses the 17 rows.
    for (int Y = 0; Y < 17; ++Y)
        std::copy_n(BottomUp.begin() + Offset + (16 - Y) * Stride, Stride,
                    TopDown.begin() + Offset + Y * Stride);
    const int32_t Negative = -17;
    // This overwrites the height field at offset 22 with -17, which marks the rows as stored top
    // row first.
    std::memcpy(&TopDown[22], &Negative, 4);
    std::string Error;
    auto Bitmap = TKvGPBitmap::FromMemory(TopDown, true, Error);
    ASSERT_TRUE(Bitmap) << Error;
    // Reversing the rows and negating the height must give exactly the upright fixture's picture.
    EXPECT_EQ(Decode(*Bitmap).Bgr, FromRgba16(ReadBytes(Fixture("bmp_rgb24.bmp.rgba"))));

    // RLE4, 5 x 3 with a palette of 3 colours: bottom row a run alternating
    // indices 1 and 2, middle row literal indices 0 1 2 1 0, top row skipped by a
    // delta (left at index 0) and the picture ended.
    std::vector<uint8_t> Rle = BmpHeader(5, 3, 4, 2, 3, 54 + 12);
    // Each palette entry is blue, green, red and a reserved byte.
    const uint8_t Palette[] = {0, 0, 0, 0, 255, 0, 0, 0, 0, 0, 255, 0}; // black, blue, red
    Rle.insert(Rle.end(), std::begin(Palette), std::end(Palette));
    const uint8_t Data[] = {5, 0x12, 0,    0,             // run of 5, end of line
                            0, 5,    0x01, 0x21, 0x00, 0, // literal 5 (3 bytes, padded to 4)
                            0, 0,    0,    1};
    Rle.insert(Rle.end(), std::begin(Data), std::end(Data));
    Bitmap = TKvGPBitmap::FromMemory(Rle, true, Error);
    ASSERT_TRUE(Bitmap) << Error;
    const TPicture P = Decode(*Bitmap);
    // Colours are in the decoder's BGR order, so blue is {255, 0, 0}.
    const uint8_t Black[3] = {0, 0, 0}, Blue[3] = {255, 0, 0}, Red[3] = {0, 0, 255};
    // Expected is indexed top row first, matching TPicture, while the RLE data above describes the
    // bottom row first.
    const uint8_t* Expected[3][5] = {{Black, Black, Black, Black, Black},
                                     {Black, Blue, Red, Blue, Black},
                                     {Blue, Red, Blue, Red, Blue}};
    for (int Y = 0; Y < 3; ++Y)
        for (int X = 0; X < 5; ++X)
            EXPECT_EQ(std::memcmp(P.At(X, Y), Expected[Y][X], 3), 0) << X << "," << Y;
}

TEST(KvGPUtils, HostileInputFailsCleanly) {
    // Keeps only the leading fraction Part of a fixture's bytes, rounded down. For example, 0.5
    // keeps the first half.
    auto Truncated = [](const char* Name, double Part) {
        std::vector<uint8_t> B = ReadBytes(Fixture(Name));
        B.resize(static_cast<std::size_t>(B.size() * Part));
        return B;
    };
    std::vector<uint8_t> HugeBmp = BmpHeader(100000, 100000, 24, 0, 0, 54);
    // 30000 * 30000 * 3 = 2.7e9 bytes of 24-bit rows.
    std::vector<uint8_t> OverLimitBmp = BmpHeader(30000, 30000, 24, 0, 0, 54); // 2.7 GB of rows
    // A zero width with a height of 5.
    std::vector<uint8_t> ZeroBmp = BmpHeader(0, 5, 24, 0, 0, 54);
    // 7 bits per pixel is not a depth that BMP defines.
    std::vector<uint8_t> BadBitsBmp = BmpHeader(4, 4, 7, 0, 0, 54);
    // A JPEG frame header claiming 65000 x 65000 pixels.
    std::vector<uint8_t> HugeJpeg = {0xFF, 0xD8, 0xFF, 0xC0, 0,    17, 8, 0xFD, 0xE8, 0xFD, 0xE8, 3,
                                     1,    0x22, 0,    2,    0x11, 1,  3, 0x11, 1,    0xFF, 0xD9};
    struct TCase {
        const char* Name;
        std::vector<uint8_t> Bytes;
    };
    const TCase Cases[] = {
        {"empty", {}},
        {"text", {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'}},
        {"png signature only", {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'}},
        {"png cut in half", Truncated("png_rgb8.png", 0.5)},
        {"png cut in the header", Truncated("png_rgb8.png", 0.05)},
        // A text chunk claiming 1.8 GB in a file of 587 bytes (found by fuzzing:
        // libpng allocated the claimed length).
        {"png chunk longer than the file",
         ReadBytes(Fixture("png_text_chunk_longer_than_file.png"))},
        {"tiff cut in half", Truncated("tiff_rgb8_lzw.tif", 0.5)},
        {"tiff header only", {'I', 'I', 42, 0, 8, 0, 0, 0}},
        {"bmp cut in half", Truncated("bmp_rgb24.bmp", 0.5)},
        {"bmp 100000 x 100000", HugeBmp},
        {"bmp over the limit", OverLimitBmp},
        {"bmp without width", ZeroBmp},
        {"bmp with 7 bits", BadBitsBmp},
        {"jpeg 65000 x 65000", HugeJpeg},
        {"jpeg start only", {0xFF, 0xD8, 0xFF}},
    };
    // Error is a fresh string for each case, so the final check sees only this case's message.
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        std::string Error;
        auto Bitmap = TKvGPBitmap::FromMemory(C.Bytes, true, Error);
        // A bad file may be refused by FromMemory or may pass the header and fail in ReadPixels.
        // Either way an error message must be left.
        if (Bitmap) {
            // The header passed: decoding must then fail with a message.
            std::vector<uint8_t> Rows(static_cast<std::size_t>(Bitmap->Width()) * 3 *
                                      Bitmap->Height());
            EXPECT_FALSE(Bitmap->ReadPixels(Rows.data(), Bitmap->Width() * 3, Error));
        }
        // Whichever path was taken, an empty message fails the case.
        EXPECT_FALSE(Error.empty());
    }
}

TEST(KvGPUtils, TruncatedJpegDecodesWhatItHolds) {
    const int W = 64, H = 64;
    // A 64 x 64 picture with sharp detail, stored with no row padding.
    const std::vector<uint8_t> Rows = MakeRows(W, H, W * 3);
    std::string Error;
    std::vector<uint8_t> Whole;
    // Encodes the synthetic picture as JPEG at quality 90. The bitmap returned by FromPixels is
    // used directly in the chain.
    ASSERT_TRUE(TKvGPBitmap::FromPixels(W, H, W * 3, KvPixelFormat24, Rows.data(), Error)
                    ->SaveToMemory(Whole, TKvImageFormat::Jpeg, 90, Error));
    // Keeps the first three quarters of the encoded bytes.
    std::vector<uint8_t> Cut(Whole.begin(), Whole.begin() + Whole.size() * 3 / 4);
    // The complete file is decoded as the reference for the rows that survive.
    auto Complete = TKvGPBitmap::FromMemory(Whole, true, Error);
    auto Bitmap = TKvGPBitmap::FromMemory(Cut, true, Error);
    ASSERT_TRUE(Bitmap) << Error;
    const TPicture P = Decode(*Bitmap), Q = Decode(*Complete);
    // The top rows are intact, the missing ones filled.
    const std::size_t Top = W * 3 * 16;
    EXPECT_EQ(std::vector<uint8_t>(P.Bgr.begin(), P.Bgr.begin() + Top),
              std::vector<uint8_t>(Q.Bgr.begin(), Q.Bgr.begin() + Top));
    // The whole pictures must differ, which shows that the missing rows were filled with something
    // other than the complete decode.
    EXPECT_NE(P.Bgr, Q.Bgr);
}

// A PNG written by libpng itself: Samples holds Height rows of Width pixels of
// the colour type's channels, each sample in Depth bits (16-bit samples big-
// endian), palette pictures index a palette of gray levels.
std::vector<uint8_t> WritePng(int Width, int Height, int ColorType, int Depth, bool Interlaced,
                              const std::vector<uint8_t>& Samples) {
    std::vector<uint8_t> Out;
    // No error handlers are given, so libpng reports errors by jumping back to the setjmp below.
    png_structp Png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop Info = png_create_info_struct(Png);
    // On a libpng error, control returns here with a non-zero value. The structures are freed, a
    // test failure is recorded, and an empty vector comes back instead of a half-written file.
    if (setjmp(png_jmpbuf(Png))) {
        png_destroy_write_struct(&Png, &Info);
        ADD_FAILURE() << "libpng failed to write the fixture";
        return {};
    }
    // The lambda captures nothing, so it converts to the plain function pointer that libpng needs.
    // The io pointer is &Out, and each write is appended to it.
    png_set_write_fn(
        Png, &Out,
        [](png_structp P, png_bytep Data, png_size_t Size) {
            auto* Bytes = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(P));
            Bytes->insert(Bytes->end(), Data, Data + Size);
        },
        nullptr);
    png_set_IHDR(Png, Info, Width, Height, Depth, ColorType,
                 Interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_color Palette[256];
    for (int I = 0; I < 256; ++I)
        Palette[I] = {static_cast<png_byte>(I), static_cast<png_byte>(255 - I),
                      static_cast<png_byte>(I * 7)};
    // Only the first 1 << Depth entries are written: 16 for a depth of 4.
    if (ColorType == PNG_COLOR_TYPE_PALETTE)
        png_set_PLTE(Png, Info, Palette, 1 << Depth);
    png_write_info(Png, Info);
    // With interlacing, this makes png_write_image produce all Adam7 passes from the full rows
    // given. Without interlacing there is just one pass.
    png_set_interlace_handling(Png);
    // The row length comes from the sample count, so Samples must hold exactly Height whole rows.
    const std::size_t RowBytes = Samples.size() / Height;
    std::vector<png_bytep> Rows(Height);
    for (int Y = 0; Y < Height; ++Y)
        Rows[Y] = const_cast<png_bytep>(Samples.data() + RowBytes * Y);
    png_write_image(Png, Rows.data());
    png_write_end(Png, nullptr);
    png_destroy_write_struct(&Png, &Info);
    return Out;
}

// An interlaced PNG decodes to exactly what the same picture does without
// interlacing, for every kind of sample, every turn (rows decoded in place,
// mirrored, or gathered whole for a transposition) and the thumbnail.
TEST(KvGPUtils, InterlacedPngDecodesLikeTheSamePictureWithoutInterlacing) {
    // Channels is the number of samples per pixel for the colour type. It is used with Depth to
    // size each row in bits.
    struct TCase {
        const char* Name;
        int ColorType, Depth, Channels;
    };
    const TCase Cases[] = {
        {"rgb 8", PNG_COLOR_TYPE_RGB, 8, 3},
        {"rgba 8", PNG_COLOR_TYPE_RGB_ALPHA, 8, 4},
        {"rgb 16", PNG_COLOR_TYPE_RGB, 16, 3},
        {"rgba 16", PNG_COLOR_TYPE_RGB_ALPHA, 16, 4},
        {"gray 8", PNG_COLOR_TYPE_GRAY, 8, 1},
        {"gray 2", PNG_COLOR_TYPE_GRAY, 2, 1},
        {"gray alpha 8", PNG_COLOR_TYPE_GRAY_ALPHA, 8, 2},
        {"palette 4", PNG_COLOR_TYPE_PALETTE, 4, 1},
    };
    // 37 x 23: every pass has a few rows and columns, some passes a part column.
    for (const auto& [W, H] : {std::pair{37, 23}, std::pair{3, 2}, std::pair{1, 1}}) {
        // Each size is combined with each sample kind. 3 x 2 and 1 x 1 leave some Adam7 passes
        // empty.
        for (const TCase& C : Cases) {
            SCOPED_TRACE(std::string(C.Name) + " " + std::to_string(W) + "x" + std::to_string(H));
            // Bits per row are rounded up to whole bytes. For example, 37 gray pixels at 2 bits
            // are 74 bits, so 10 bytes, while 37 RGBA pixels at 16 bits are 296 bytes.
            const std::size_t RowBytes =
                (static_cast<std::size_t>(W) * C.Channels * C.Depth + 7) / 8;
            std::vector<uint8_t> Samples(RowBytes * H);
            // A fixed seed gives every case the same pseudo-random samples, so a failure is
            // repeatable. With a depth of 4, every 4-bit value is a valid index into the 16
            // written palette entries.
            uint32_t Seed = 12345;
            for (uint8_t& S : Samples)
                S = static_cast<uint8_t>((Seed = Seed * 1103515245 + 12345) >> 16);
            // The same samples are written once without interlacing and once with it.
            const std::vector<uint8_t> Plain = WritePng(W, H, C.ColorType, C.Depth, false, Samples);
            const std::vector<uint8_t> Adam7 = WritePng(W, H, C.ColorType, C.Depth, true, Samples);
            // The two files must differ in bytes, or the comparison would not exercise interlaced
            // decoding.
            ASSERT_NE(Plain, Adam7);
            for (TKvRotateFlip Turn :
                 {TKvRotateFlip::None, TKvRotateFlip::Rotate180, TKvRotateFlip::Rotate90}) {
                std::string Error;
                // Fresh bitmaps are opened for every turn because turns accumulate on a bitmap.
                // Both are unmanaged (false).
                auto A = TKvGPBitmap::FromMemory(Plain, false, Error);
                auto B = TKvGPBitmap::FromMemory(Adam7, false, Error);
                ASSERT_TRUE(A && B) << Error;
                // The turn is applied before any pixels are read, so it acts on the decode itself.
                A->RotateFlip(Turn);
                B->RotateFlip(Turn);
                EXPECT_EQ(Decode(*A).Bgr, Decode(*B).Bgr) << static_cast<int>(Turn);
            }
            std::string Error;
            auto A = TKvGPBitmap::FromMemory(Plain, false, Error);
            auto B = TKvGPBitmap::FromMemory(Adam7, false, Error);
            // The thumbnails are taken from fresh, unturned bitmaps.
            TKvPixelBuffer TA, TB;
            ASSERT_TRUE(A->GetThumbnail(5, 4, TA, Error)) << Error;
            ASSERT_TRUE(B->GetThumbnail(5, 4, TB, Error)) << Error;
            // Rows are compared one at a time through PixelAt, 15 bytes each (5 pixels * 3). This
            // never assumes that the thumbnail buffer's rows are contiguous.
            for (int Y = 0; Y < 4; ++Y)
                EXPECT_EQ(0, std::memcmp(TA.PixelAt(0, Y), TB.PixelAt(0, Y), 15)) << Y;
        }
    }
}

// A file whose data ends before its picture does decodes what it holds and
// says that it is damaged; a file that lacks only its end marker is whole.
TEST(KvGPUtils, AFileThatEndsEarlyIsReportedDamaged) {
    const int W = 64, H = 48;
    // A 64 x 48 sharp picture that is both the JPEG source and the RLE size.
    const std::vector<uint8_t> Rows = MakeRows(W, H, W * 3);
    std::string Error;
    std::vector<uint8_t> Jpeg, Progressive;
    ASSERT_TRUE(TKvGPBitmap::FromPixels(W, H, W * 3, KvPixelFormat24, Rows.data(), Error)
                    ->SaveToMemory(Jpeg, TKvImageFormat::Jpeg, 90, Error));
    // Takes the bytes by value and keeps only the first Count bytes.
    const auto Cut = [](std::vector<uint8_t> Bytes, std::size_t Count) {
        Bytes.resize(Count);
        return Bytes;
    };
    struct TCase {
        const char* Name;
        std::vector<uint8_t> Bytes;
        bool Damaged;
    };
    // Removing the last 2 bytes of the JPEG must not count as damage, while losing a third of it
    // must. For RLE, a file whose rows end early with no end code is damaged, and one that ends
    // its rows with the end code is not.
    const TCase Cases[] = {
        {"whole jpeg", Jpeg, false},
        {"jpeg without its end marker", Cut(Jpeg, Jpeg.size() - 2), false},
        {"jpeg cut at two thirds", Cut(Jpeg, Jpeg.size() * 2 / 3), true},
        {"whole rle8", hostile::Rle8Bmp(W, H, hostile::RleRows(W, H, true)), false},
        {"rle8 with every row, no end code", hostile::Rle8Bmp(W, H, hostile::RleRows(W, H, false)),
         false},
        {"rle8 with half its rows, no end code",
         hostile::Rle8Bmp(W, H, hostile::RleRows(W, H / 2, false)), true},
        {"rle8 with half its rows and the end code",
         hostile::Rle8Bmp(W, H, hostile::RleRows(W, H / 2, true)), false},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        // Opened without colour management (false).
        auto Bitmap = TKvGPBitmap::FromMemory(C.Bytes, false, Error);
        ASSERT_TRUE(Bitmap) << Error;
        // Decode runs first, so Damaged is read after the pixels were decoded.
        const TPicture P = Decode(*Bitmap);
        EXPECT_EQ(Bitmap->Damaged(), C.Damaged);
    }
    // The RLE rows the data reached, bottom first in gray levels 0, 1, 2 ...
    auto Half = TKvGPBitmap::FromMemory(Cases[5].Bytes, false, Error);
    const TPicture P = Decode(*Half);
    // The bottom stored row (H - 1) must have level 0 in byte 0, and the third row from the bottom
    // (H - 3) level 2 in byte 1.
    EXPECT_EQ(P.At(5, H - 1)[0], 0);
    EXPECT_EQ(P.At(5, H - 3)[1], 2);
}

// Tiny files that claim pictures their data could never fill are refused
// before any picture memory is taken (they once took gigabytes to decode).
TEST(KvGPUtils, DataThatCannotFillItsPictureIsRefused) {
    struct TCase {
        const char* Name;
        std::vector<uint8_t> Bytes;
    };
    // Each file claims 26000 x 27000, about 2.1e9 bytes at 3 bytes per pixel, while its data is
    // tiny.
    const TCase Cases[] = {
        {"interlaced png, 62 bytes", hostile::InterlacedPngClaiming(26000, 27000)},
        {"rle8 bmp, 1 KB", hostile::Rle8Bmp(26000, 27000, hostile::RleRows(255, 3, false))},
        {"rle8 bmp with its end code",
         hostile::Rle8Bmp(26000, 27000, hostile::RleRows(255, 3, true))},
        {"baseline jpeg without end", hostile::JpegClaiming(26000, 27000, false)},
        {"progressive jpeg without end", hostile::JpegClaiming(26000, 27000, true)},
    };
    // FromMemory must refuse at once (return null), with a message that says "damaged" and gives
    // the claimed size.
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        std::string Error;
        auto Bitmap = TKvGPBitmap::FromMemory(C.Bytes, false, Error);
        EXPECT_EQ(Bitmap, nullptr);
        EXPECT_NE(Error.find("damaged"), std::string::npos) << Error;
        EXPECT_NE(Error.find("26000 x 27000"), std::string::npos) << Error;
    }
    // Small pictures pass whatever their data: an RLE file may leave rows out.
    std::string Error;
    // A 1000 x 1000 RLE picture with a single row of data is still accepted, because a small claim
    // stays under the refusal threshold.
    EXPECT_TRUE(TKvGPBitmap::FromMemory(
        hostile::Rle8Bmp(1000, 1000, hostile::RleRows(255, 1, true)), false, Error))
        << Error;
}

TEST(KvGPUtils, EveryTurnMovesPixelsWhereItShould) {
    // (x, y) of the upright W x H picture for destination (dx, dy) of each turn.
    using TMap = std::pair<int, int> (*)(int DX, int DY, int W, int H);
    struct TCase {
        TKvRotateFlip Turn;
        TMap Source;
    };
    // Each lambda maps a destination pixel back to its source. For example, under Rotate90 with H
    // = 45, destination (0, 0) takes source (0, 44), the bottom-left pixel, which is a clockwise
    // quarter turn.
    const TCase Cases[] = {
        {TKvRotateFlip::None,
         [](int X, int Y, int, int) {
             return std::pair{X, Y};
         }},
        {TKvRotateFlip::Rotate90,
         [](int X, int Y, int, int H) {
             return std::pair{Y, H - 1 - X};
         }},
        {TKvRotateFlip::Rotate180,
         [](int X, int Y, int W, int H) {
             return std::pair{W - 1 - X, H - 1 - Y};
         }},
        {TKvRotateFlip::Rotate270,
         [](int X, int Y, int W, int) {
             return std::pair{W - 1 - Y, X};
         }},
        {TKvRotateFlip::FlipX,
         [](int X, int Y, int W, int) {
             return std::pair{W - 1 - X, Y};
         }},
        {TKvRotateFlip::Rotate90FlipX,
         [](int X, int Y, int, int) {
             return std::pair{Y, X};
         }},
        {TKvRotateFlip::Rotate180FlipX,
         [](int X, int Y, int, int H) {
             return std::pair{X, H - 1 - Y};
         }},
        {TKvRotateFlip::Rotate270FlipX,
         [](int X, int Y, int W, int H) {
             return std::pair{W - 1 - Y, H - 1 - X};
         }},
    };
    // Tall enough for several bands of rows.
    const int W = 37, H = 45;
    std::vector<uint8_t> Rows = MakeRows(W, H, W * 3);
    // XOR with I * 31 breaks the repeating gradients and checkerboard, so a pixel moved to the
    // wrong place almost always mismatches.
    for (int I = 0; I < W * H * 3; ++I)
        Rows[I] = static_cast<uint8_t>(Rows[I] ^ (I * 31)); // every pixel distinct enough
    std::string Error;
    // The source bitmap wraps Rows with a stride of W * 3, so source pixel (SX, SY) is at byte (SY
    // * W + SX) * 3.
    auto Source = TKvGPBitmap::FromPixels(W, H, W * 3, KvPixelFormat24, Rows.data(), Error);
    std::vector<uint8_t> Png;
    // PNG is lossless, so the reopened file holds exactly Rows.
    ASSERT_TRUE(Source->SaveToMemory(Png, TKvImageFormat::Png, -1, Error)) << Error;
    for (const TCase& C : Cases) {
        SCOPED_TRACE(static_cast<int>(C.Turn));
        // A fresh bitmap is opened for each case, so earlier turns do not accumulate.
        auto Bitmap = TKvGPBitmap::FromMemory(Png, true, Error);
        ASSERT_TRUE(Bitmap->RotateFlip(C.Turn));
        const TPicture P = Decode(*Bitmap);
        // Quarter turns, with or without the mirror, swap width and height.
        const bool Swapped =
            C.Turn == TKvRotateFlip::Rotate90 || C.Turn == TKvRotateFlip::Rotate270 ||
            C.Turn == TKvRotateFlip::Rotate90FlipX || C.Turn == TKvRotateFlip::Rotate270FlipX;
        ASSERT_EQ(P.Width, Swapped ? H : W);
        ASSERT_EQ(P.Height, Swapped ? W : H);
        // Counts mismatching pixels instead of failing on each one, which keeps the output short.
        int Wrong = 0;
        for (int DY = 0; DY < P.Height; ++DY)
            for (int DX = 0; DX < P.Width; ++DX) {
                const auto [SX, SY] = C.Source(DX, DY, W, H);
                Wrong += std::memcmp(P.At(DX, DY), &Rows[(SY * W + SX) * 3], 3) != 0;
            }
        EXPECT_EQ(Wrong, 0);
    }
    // Turns accumulate: two quarter turns are a half turn; a mirror undoes itself.
    auto A = TKvGPBitmap::FromMemory(Png, true, Error);
    auto B = TKvGPBitmap::FromMemory(Png, true, Error);
    // Two Rotate90 calls on A must match a single Rotate180 on B.
    A->RotateFlip(TKvRotateFlip::Rotate90);
    A->RotateFlip(TKvRotateFlip::Rotate90);
    B->RotateFlip(TKvRotateFlip::Rotate180);
    EXPECT_EQ(Decode(*A).Bgr, Decode(*B).Bgr);
    // Two mirrors in a row must leave A where it was, still equal to B.
    A->RotateFlip(TKvRotateFlip::FlipX);
    A->RotateFlip(TKvRotateFlip::FlipX);
    EXPECT_EQ(Decode(*A).Bgr, Decode(*B).Bgr);
    // A picture over program memory cannot be turned.
    EXPECT_FALSE(Source->RotateFlip(TKvRotateFlip::Rotate90));
}

TEST(KvGPUtils, OrientationSixComesOutUpright) {
    std::string Error;
    auto Bitmap = TKvGPBitmap::FromFile(Fixture("jpeg_orientation6_exif.jpg"), true, Error);
    ASSERT_TRUE(Bitmap) << Error;
    // The stored picture is 40 x 24 and carries orientation tag 6.
    EXPECT_EQ(Bitmap->Width(), 40);
    EXPECT_EQ(Bitmap->Height(), 24);
    ASSERT_EQ(Bitmap->Orientation(), 6);
    EXPECT_EQ(OrientationRotateFlip(6), TKvRotateFlip::Rotate90);
    EXPECT_EQ(OrientationRotateFlip(3), TKvRotateFlip::Rotate180);
    EXPECT_EQ(OrientationRotateFlip(8), TKvRotateFlip::Rotate270);
    EXPECT_EQ(OrientationRotateFlip(1), TKvRotateFlip::None);
    // A value of 0, as when no tag is present, maps to no turn.
    EXPECT_EQ(OrientationRotateFlip(0), TKvRotateFlip::None);
    // The tag's turn is applied, and the tag is then reset to 1 so that nothing reading the tag
    // later turns the picture a second time.
    Bitmap->RotateFlip(OrientationRotateFlip(Bitmap->Orientation()));
    Bitmap->SetOrientation(1);
    EXPECT_EQ(Bitmap->Orientation(), 1);
    EXPECT_EQ(Bitmap->Width(), 24);
    EXPECT_EQ(Bitmap->Height(), 40);
    // The white block of the stored top-left corner is now at the top right.
    const TPicture P = DecodeFile(Fixture("jpeg_orientation6_exif.jpg"));
    const TPicture Up = Decode(*Bitmap);
    EXPECT_GT(P.At(2, 2)[0], 240);
    // By the Rotate90 mapping with source height 24, destination (21, 2) takes source (2, 24 - 1 -
    // 21) = (2, 2), the stored white corner.
    EXPECT_GT(Up.At(21, 2)[0], 240);
    EXPECT_GT(Up.At(21, 2)[2], 240);
    // The new top-left must be dark in green, showing the white block really moved.
    EXPECT_LT(Up.At(2, 2)[1], 100);
}

// The items of a picture, by id.
const TKvPropertyItem* Item(const TKvGPBitmap& B, uint32_t Id) {
    // Returns null when the picture has no item with that id.
    return B.GetPropertyItem(Id);
}

std::string Bytes(const TKvPropertyItem* I) {
    return I ? std::string(static_cast<const char*>(I->Data), I->Size) : std::string("<none>");
}

TEST(KvGPUtils, ExifTagsBecomeItems) {
    std::string Error;
    auto B = TKvGPBitmap::FromFile(Fixture("jpeg_orientation6_exif.jpg"), true, Error);
    ASSERT_TRUE(B) << Error;
    struct TCase {
        uint32_t Id;
        uint16_t Type;
        std::string Value;
    };
    // ASCII values include their trailing NUL in the expected size. Numbers are compared as the
    // stored little-endian bytes.
    const TCase Cases[] = {
        {271, PropertyTypeAscii, std::string("Visella Test\0", 13)},
        {272, PropertyTypeAscii, std::string("Fixture One\0", 12)},
        {274, PropertyTypeShort, std::string("\x06\x00", 2)},
        {282, PropertyTypeRational, std::string("\x2C\x01\0\0\x01\0\0\0", 8)},
        {306, PropertyTypeAscii, std::string("2024:05:06 07:08:09\0", 20)},
        {33434, PropertyTypeRational, std::string("\x01\0\0\0\xFA\0\0\0", 8)},
        {34855, PropertyTypeShort, std::string("\xC8\x00", 2)},
        {1, PropertyTypeAscii, std::string("N\0", 2)}, // GPS
        {2, PropertyTypeRational,
         std::string("\x30\0\0\0\x01\0\0\0\x33\0\0\0\x01\0\0\0"
                     "\x60\x09\0\0\x64\0\0\0",
                     24)},                                       // 48/1 51/1 2400/100
        {0x5023, PropertyTypeShort, std::string("\x06\x00", 2)}, // thumbnail compression
        {20498, PropertyTypeLong, std::string("\x01\0\0\0", 4)}, // thumbnail is JPEG
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Id);
        const TKvPropertyItem* I = Item(*B, C.Id);
        ASSERT_NE(I, nullptr);
        EXPECT_EQ(I->TypeCode, C.Type);
        EXPECT_EQ(Bytes(I), C.Value);
    }
    // Item 20507 holds the embedded thumbnail, which must begin with the JPEG start-of-image bytes
    // FF D8.
    const TKvPropertyItem* Thumb = Item(*B, 20507);
    ASSERT_NE(Thumb, nullptr);
    ASSERT_GT(Thumb->Size, 4u);
    EXPECT_EQ(static_cast<const uint8_t*>(Thumb->Data)[0], 0xFF);
    EXPECT_EQ(static_cast<const uint8_t*>(Thumb->Data)[1], 0xD8);
    // IFD0 comes first, in the file's order.
    EXPECT_EQ(B->PropertyItems().Items(0)->Id, 271u);
    // JFIF gives only an aspect ratio, so the resolution comes from EXIF.
    EXPECT_DOUBLE_EQ(B->HorizontalResolution(), 300);
    EXPECT_DOUBLE_EQ(B->VerticalResolution(), 300);
}

TEST(KvGPUtils, MetadataSurvivesASaveInEachFormat) {
    std::string Error;
    auto Opened = TKvGPBitmap::FromFile(Fixture("jpeg_orientation6_exif.jpg"), true, Error);
    ASSERT_TRUE(Opened) << Error;
    // Turn upright and reset the tag, as in the orientation test, so that the saved 24 x 40
    // picture reads as upright.
    Opened->RotateFlip(OrientationRotateFlip(Opened->Orientation()));
    Opened->SetOrientation(1);
    const TPicture Pixels = Decode(*Opened);
    // Takes a copy of the opened picture's items without the thumbnail tags, so the saved files
    // carry no thumbnail.
    TKvGraphicsDocumentProperties Items;
    Items.Assign(&Opened->PropertyItems());
    Items.RemoveThumbnailTags();
    TScratchFolder Dir("visella-gputils");
    for (TKvImageFormat Format :
         {TKvImageFormat::Jpeg, TKvImageFormat::Png, TKvImageFormat::Tiff}) {
        SCOPED_TRACE(static_cast<int>(Format));
        // Each format starts from a new bitmap over the upright pixels, given every copied item
        // and a resolution of 300.
        auto Out = TKvGPBitmap::FromPixels(Pixels.Width, Pixels.Height, Pixels.Width * 3,
                                           KvPixelFormat24, Pixels.Bgr.data(), Error);
        for (int I = 0; I < Items.Count(); ++I) {
            const TKvPropertyItem* It = Items.Items(I);
            Out->SetPropertyItem(It->Id, static_cast<uint16_t>(It->TypeCode), It->Data, It->Size);
        }
        Out->SetResolution(300, 300);
        // The same name, with no extension, is used for every format, so the RawFormat check shows
        // the format was found from the content.
        const std::string Name = Dir / "saved";
        ASSERT_TRUE(Out->Save(Name, Format, 95, Error)) << Error;
        auto Back = TKvGPBitmap::FromFile(Name, true, Error);
        ASSERT_TRUE(Back) << Error;
        EXPECT_EQ(Back->RawFormat(), Format);
        EXPECT_EQ(Back->Width(), 24);
        EXPECT_EQ(Back->Height(), 40);
        EXPECT_EQ(Back->Orientation(), 1);
        EXPECT_NEAR(Back->HorizontalResolution(), 300, 0.01);
        for (int I = 0; I < Items.Count(); ++I) {
            const TKvPropertyItem* Was = Items.Items(I);
            // Items 34665 and 34853 hold directory offsets that change on saving, so their bytes
            // cannot match.
            if (Was->Id == 34665 || Was->Id == 34853) // directory offsets change
                continue;
            SCOPED_TRACE(Was->Id);
            const TKvPropertyItem* Now = Item(*Back, Was->Id);
            ASSERT_NE(Now, nullptr);
            EXPECT_EQ(Now->TypeCode, Was->TypeCode);
            EXPECT_EQ(Bytes(Now), Bytes(Was));
        }
        // No item in 20498 to 20539 may come back, except 20506, because the thumbnail tags were
        // removed before saving.
        for (uint32_t Id = 20498; Id <= 20539; ++Id) {
            if (Id != 20506) {
                EXPECT_EQ(Item(*Back, Id), nullptr) << Id;
            }
        }
    }
}

// PNG allows one eXIf chunk, before the pixel data.
TEST(KvGPUtils, APngSaveWritesItsExifChunkOnceBeforeThePixels) {
    std::string Error;
    auto Opened = TKvGPBitmap::FromFile(Fixture("jpeg_orientation6_exif.jpg"), true, Error);
    ASSERT_TRUE(Opened) << Error;
    const TPicture Pixels = Decode(*Opened);
    auto Out = TKvGPBitmap::FromPixels(Pixels.Width, Pixels.Height, Pixels.Width * 3,
                                       KvPixelFormat24, Pixels.Bgr.data(), Error);
    ASSERT_TRUE(Out) << Error;
    // Every item is copied, thumbnail tags included, unlike the previous test.
    for (int I = 0; I < Opened->PropertyItems().Count(); ++I) {
        const TKvPropertyItem* It = Opened->PropertyItems().Items(I);
        Out->SetPropertyItem(It->Id, static_cast<uint16_t>(It->TypeCode), It->Data, It->Size);
    }
    std::vector<uint8_t> Png;
    ASSERT_TRUE(Out->SaveToMemory(Png, TKvImageFormat::Png, -1, Error)) << Error;
    // The chunk types in order, walking the chunk lengths.
    std::vector<std::string> Chunks;
    // The walk starts after the 8-byte signature. Each chunk takes 12 bytes (length, type, CRC)
    // plus its data length, and the walk stops when fewer than 12 bytes remain.
    for (std::size_t At = 8; At + 12 <= Png.size();) {
        // Chunk lengths are big-endian.
        const uint32_t Length = static_cast<uint32_t>(Png[At]) << 24 | Png[At + 1] << 16 |
                                Png[At + 2] << 8 | Png[At + 3];
        Chunks.emplace_back(reinterpret_cast<const char*>(&Png[At + 4]), 4);
        At += 12 + static_cast<std::size_t>(Length);
    }
    ASSERT_FALSE(Chunks.empty());
    EXPECT_EQ(Chunks.back(), "IEND");
    // Exactly one eXIf chunk.
    EXPECT_EQ(std::count(Chunks.begin(), Chunks.end(), "eXIf"), 1);
    const auto Exif = std::find(Chunks.begin(), Chunks.end(), "eXIf");
    const auto Idat = std::find(Chunks.begin(), Chunks.end(), "IDAT");
    // std::find gives end() when a chunk is missing, so a file with no IDAT would still pass this
    // ordering check.
    EXPECT_LT(Exif, Idat);
}

TEST(KvGPUtils, IptcRecordsSurviveJpegAndTiff) {
    std::string Error;
    auto Opened = TKvGPBitmap::FromFile(Fixture("jpeg_iptc_caption.jpg"), true, Error);
    ASSERT_TRUE(Opened) << Error;
    // The IPTC data is one item holding the raw records, and the texts are found by searching its
    // bytes.
    const TKvPropertyItem* Iptc = Item(*Opened, PropertyTagIptc);
    ASSERT_NE(Iptc, nullptr);
    EXPECT_NE(Bytes(Iptc).find("A caption from the agency"), std::string::npos);
    EXPECT_NE(Bytes(Iptc).find("studio"), std::string::npos);
    const TPicture P = Decode(*Opened);
    for (TKvImageFormat Format : {TKvImageFormat::Jpeg, TKvImageFormat::Tiff}) {
        SCOPED_TRACE(static_cast<int>(Format));
        auto Out = TKvGPBitmap::FromPixels(P.Width, P.Height, P.Width * 3, KvPixelFormat24,
                                           P.Bgr.data(), Error);
        // Only the IPTC item is attached to the new bitmap before saving.
        Out->SetPropertyItem(Iptc->Id, static_cast<uint16_t>(Iptc->TypeCode), Iptc->Data,
                             Iptc->Size);
        std::vector<uint8_t> File;
        ASSERT_TRUE(Out->SaveToMemory(File, Format, 90, Error)) << Error;
        auto Back = TKvGPBitmap::FromMemory(File, true, Error);
        ASSERT_TRUE(Back) << Error;
        const TKvPropertyItem* Again = Item(*Back, PropertyTagIptc);
        ASSERT_NE(Again, nullptr);
        EXPECT_NE(Bytes(Again).find("A caption from the agency"), std::string::npos);
        EXPECT_NE(Bytes(Again).find("portrait"), std::string::npos);
    }
}

TEST(KvGPUtils, TagElevenKeepsItsDirectory) {
    // 11 is ProcessingSoftware (text) in IFD0 and GPSDOP (a rational) in GPS.
    const std::vector<uint8_t> Rows = MakeRows(8, 8, 24);
    // The rational 5/2, stored as two 32-bit values in the host's byte order and compared as raw
    // bytes.
    const uint32_t Dop[2] = {5, 2};
    struct TCase {
        uint16_t Type;
        std::string Value;
    };
    const TCase Cases[] = {
        {PropertyTypeAscii, std::string("Editor 1.0\0", 11)},
        {PropertyTypeRational, std::string(reinterpret_cast<const char*>(Dop), 8)}};
    for (const TCase& C : Cases) {
        std::string Error;
        auto Out = TKvGPBitmap::FromPixels(8, 8, 24, KvPixelFormat24, Rows.data(), Error);
        // The same id is written first as text, then as a rational. The reader must give back the
        // type and bytes that were written.
        Out->SetPropertyItem(11, C.Type, C.Value.data(), static_cast<uint32_t>(C.Value.size()));
        std::vector<uint8_t> File;
        ASSERT_TRUE(Out->SaveToMemory(File, TKvImageFormat::Jpeg, 90, Error)) << Error;
        auto Back = TKvGPBitmap::FromMemory(File, true, Error);
        ASSERT_TRUE(Back) << Error;
        const TKvPropertyItem* It = Item(*Back, 11);
        ASSERT_NE(It, nullptr);
        EXPECT_EQ(It->TypeCode, C.Type);
        EXPECT_EQ(Bytes(It), C.Value);
    }
}

TEST(KvGPUtils, EncodersRoundTrip) {
    const int W = 41, H = 29;
    // The stride is padded to a multiple of 4 bytes: 41 * 3 = 123 becomes 124.
    const std::ptrdiff_t Stride = (W * 3 + 3) & ~3;
    // Sharp is false, so all three channels are smooth ramps that JPEG keeps well.
    const std::vector<uint8_t> Rows = MakeRows(W, H, Stride, 3, false);
    std::vector<uint8_t> Plain;
    // Plain is the picture without the padding, which is what Decode returns.
    for (int Y = 0; Y < H; ++Y)
        Plain.insert(Plain.end(), Rows.begin() + Y * Stride, Rows.begin() + Y * Stride + W * 3);
    std::string Error;
    auto Source = TKvGPBitmap::FromPixels(W, H, Stride, KvPixelFormat24, Rows.data(), Error);
    ASSERT_TRUE(Source) << Error;
    TScratchFolder Dir("visella-gputils");
    struct TCase {
        TKvImageFormat Format;
        int Quality;
        int Tolerance;
    };
    // A smooth picture: JPEG compares within a few levels.
    const TCase Cases[] = {{TKvImageFormat::Png, -1, 0},
                           {TKvImageFormat::Tiff, -1, 0},
                           {TKvImageFormat::Bmp, -1, 0},
                           {TKvImageFormat::Jpeg, 100, 8}};
    for (const TCase& C : Cases) {
        SCOPED_TRACE(static_cast<int>(C.Format));
        const std::string Name = Dir / "out";
        // Every format is saved under the same name, replacing the previous file.
        ASSERT_TRUE(Source->Save(Name, C.Format, C.Quality, Error)) << Error;
        const TPicture P = DecodeFile(Name);
        ASSERT_EQ(P.Bgr.size(), Plain.size());
        EXPECT_LE(WorstDifference(P.Bgr, Plain), C.Tolerance);
    }
    // Quality makes the difference in size; 0 is allowed.
    std::vector<uint8_t> Low, High;
    // Quality 0 must be accepted and must produce a smaller file than quality 95.
    ASSERT_TRUE(Source->SaveToMemory(Low, TKvImageFormat::Jpeg, 0, Error));
    ASSERT_TRUE(Source->SaveToMemory(High, TKvImageFormat::Jpeg, 95, Error));
    EXPECT_LT(Low.size(), High.size());
    // Nothing but the file is left in the folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(Dir.Path()), fs::directory_iterator()), 1);
}

// A large picture's TIFF strips are compressed on two threads and put
// together in order: every row comes back, with and without alpha, however
// the rows fall into strips.
TEST(KvGPUtils, LargeTiffsComeBackExactly) {
    for (const bool Alpha : {false, true})
        for (const auto& [W, H] : {std::pair{1100, 1001}, std::pair{1500, 700}}) {
            SCOPED_TRACE(std::to_string(W) + "x" + std::to_string(H) + (Alpha ? " alpha" : ""));
            const int Channels = Alpha ? 4 : 3;
            // Rows are padded to 4 bytes. For example, 1100 pixels * 3 = 3300 bytes are already a
            // multiple of 4.
            const std::ptrdiff_t Stride = (W * Channels + 3) & ~3;
            const std::vector<uint8_t> Rows = MakeRows(W, H, Stride, Channels);
            std::string Error;
            auto Source = TKvGPBitmap::FromPixels(
                W, H, Stride, Alpha ? KvPixelFormat32 : KvPixelFormat24, Rows.data(), Error);
            ASSERT_TRUE(Source) << Error;
            std::vector<uint8_t> File;
            ASSERT_TRUE(Source->SaveToMemory(File, TKvImageFormat::Tiff, -1, Error)) << Error;
            auto Back = TKvGPBitmap::FromMemory(File, true, Error);
            ASSERT_TRUE(Back) << Error;
            // Both sides go through Decode. A 32-bit source is compared after being blended over
            // white, not by its raw alpha.
            EXPECT_EQ(Decode(*Back).Bgr, Decode(*Source).Bgr);
        }
}

TEST(KvGPUtils, AlphaOfThirtyTwoBitPicturesIsKept) {
    const int W = 9, H = 5;
    const std::vector<uint8_t> Rows = MakeRows(W, H, W * 4, 4);
    std::string Error;
    auto Source = TKvGPBitmap::FromPixels(W, H, W * 4, KvPixelFormat32, Rows.data(), Error);
    ASSERT_TRUE(Source) << Error;
    std::vector<uint8_t> Expected;
    for (int I = 0; I < W * H; ++I)
        for (int C = 0; C < 3; ++C) {
            // The expected bytes are each colour blended over white with rounding, the same
            // formula FromRgba16 uses. For example, alpha 0 gives 255 whatever the colour.
            const unsigned V = Rows[I * 4 + C], A = Rows[I * 4 + 3];
            Expected.push_back(static_cast<uint8_t>((V * A + 255 * (255 - A) + 127) / 255));
        }
    EXPECT_EQ(Decode(*Source).Bgr, Expected);
    // JPEG is left out because it keeps neither alpha nor exact values.
    for (TKvImageFormat Format : {TKvImageFormat::Png, TKvImageFormat::Tiff, TKvImageFormat::Bmp}) {
        SCOPED_TRACE(static_cast<int>(Format));
        std::vector<uint8_t> File;
        ASSERT_TRUE(Source->SaveToMemory(File, Format, -1, Error)) << Error;
        auto Back = TKvGPBitmap::FromMemory(File, true, Error);
        ASSERT_TRUE(Back) << Error;
        EXPECT_EQ(Decode(*Back).Bgr, Expected);
    }
}

TEST(KvGPUtils, SaveFailuresLeaveNoFile) {
    const std::vector<uint8_t> Rows = MakeRows(4, 4, 12);
    std::string Error;
    auto Source = TKvGPBitmap::FromPixels(4, 4, 12, KvPixelFormat24, Rows.data(), Error);
    TScratchFolder Dir("visella-gputils");
    // The parent folders do not exist, and the message must name that path.
    EXPECT_FALSE(Source->Save(Dir / "missing/folder/x.png", TKvImageFormat::Png, -1, Error));
    EXPECT_NE(Error.find("missing/folder"), std::string::npos) << Error;
    Error.clear();
    // Unknown has no encoder, so the save must fail with a message.
    EXPECT_FALSE(Source->Save(Dir / "x.gif", TKvImageFormat::Unknown, -1, Error));
    EXPECT_FALSE(Error.empty());
    // Neither failed save may leave a file behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(Dir.Path()), fs::directory_iterator()), 0);
    // An unsupported pixel-format value must be refused.
    EXPECT_FALSE(TKvGPBitmap::FromPixels(4, 4, 12, 0x1234, Rows.data(), Error));
    // A stride of 8 is shorter than a row of 4 pixels * 3 = 12 bytes, so it must be refused.
    EXPECT_FALSE(TKvGPBitmap::FromPixels(4, 4, 8, KvPixelFormat24, Rows.data(), Error));
    EXPECT_FALSE(TKvGPBitmap::FromFile(Dir / "absent.jpg", true, Error));
    EXPECT_NE(Error.find("absent.jpg"), std::string::npos);
    // A directory path must be refused.
    EXPECT_FALSE(TKvGPBitmap::FromFile(Dir.Path().string(), true, Error));
    // A named pipe without a writer is refused at once instead of waited on.
    const std::string Pipe = Dir / "pipe.jpg";
    // A named pipe with mode 0600 that no process writes to.
    ASSERT_EQ(mkfifo(Pipe.c_str(), 0600), 0);
    EXPECT_FALSE(TKvGPBitmap::FromFile(Pipe, true, Error));
    EXPECT_FALSE(Error.empty());
}

// The middle of the gray, skin tone and white blocks (6 pixels each) of the
// Adobe RGB fixture (36 x 6): colours that sRGB holds, away from the edges
// that JPEG's halved chroma blurs.
std::vector<uint8_t> InGamut(const std::vector<uint8_t>& Bgr) {
    std::vector<uint8_t> Part;
    // Returns nothing when the picture is smaller than 36 x 6. Otherwise it keeps 6 rows of 6
    // pixels (108 bytes), the middle two columns of the blocks at columns 18–23, 24–29 and 30–35.
    for (int Y = 0; Y < 6 && Bgr.size() >= 36u * 6 * 3; ++Y)
        for (int X : {20, 21, 26, 27, 32, 33})
            Part.insert(Part.end(), Bgr.begin() + (Y * 36 + X) * 3,
                        Bgr.begin() + (Y * 36 + X + 1) * 3);
    return Part;
}

TEST(KvGPUtils, AdobeRgbIsConvertedAndItsProfileKept) {
    // Srgb is the reference for a colour-managed decode, and Raw the reference for the stored
    // values left unconverted.
    const std::vector<uint8_t> Srgb = ReadBytes(Fixture("png_adobergb.png.srgb.bgr"));
    const std::vector<uint8_t> Raw = ReadBytes(Fixture("png_adobergb.png.bgr"));
    for (const char* Name : {"png_adobergb.png", "jpeg_adobergb.jpg"}) {
        SCOPED_TRACE(Name);
        // PNG files (name starting with 'p') allow 2 levels and JPEG allows 4.
        const int Tolerance = Name[0] == 'p' ? 2 : 4;
        std::string Error;
        auto Managed = TKvGPBitmap::FromFile(Fixture(Name), true, Error);
        ASSERT_TRUE(Managed) << Error;
        EXPECT_TRUE(Managed->IsColorManaged());
        ASSERT_NE(Item(*Managed, PropertyTagIccProfile), nullptr);
        const TPicture P = Decode(*Managed);
        EXPECT_LE(WorstDifference(P.Bgr, Srgb), Tolerance);
        // The unmanaged decode must give the stored values within the same tolerance.
        auto Unmanaged = TKvGPBitmap::FromFile(Fixture(Name), false, Error);
        EXPECT_FALSE(Unmanaged->IsColorManaged());
        EXPECT_LE(WorstDifference(Decode(*Unmanaged).Bgr, Raw), Tolerance);

        // Saved with its profile: the file holds Adobe RGB values again and
        // opens with the same sRGB colours.
        for (TKvImageFormat Format :
             {TKvImageFormat::Png, TKvImageFormat::Tiff, TKvImageFormat::Jpeg}) {
            SCOPED_TRACE(static_cast<int>(Format));
            // The managed, converted pixels P are saved with the original ICC profile attached.
            auto Out = TKvGPBitmap::FromPixels(P.Width, P.Height, P.Width * 3, KvPixelFormat24,
                                               P.Bgr.data(), Error);
            const TKvPropertyItem* Icc = Item(*Managed, PropertyTagIccProfile);
            Out->SetPropertyItem(Icc->Id, static_cast<uint16_t>(Icc->TypeCode), Icc->Data,
                                 Icc->Size);
            std::vector<uint8_t> File;
            ASSERT_TRUE(Out->SaveToMemory(File, Format, 100, Error)) << Error;
            // Opened unmanaged, the saved file must give values in the profile's space again,
            // compared with Raw over the in-gamut blocks only.
            auto Back = TKvGPBitmap::FromMemory(File, false, Error);
            ASSERT_TRUE(Back) << Error;
            // The profile bytes must come back unchanged in every format.
            EXPECT_EQ(Bytes(Item(*Back, PropertyTagIccProfile)), Bytes(Icc));
            // The saturated colours on the left lie outside sRGB and were
            // clipped on opening; the others come back.
            EXPECT_LE(WorstDifference(InGamut(Decode(*Back).Bgr), InGamut(Raw)), Tolerance + 2);
            // Opened managed, the same file must give the sRGB reference again.
            Back = TKvGPBitmap::FromMemory(File, true, Error);
            EXPECT_LE(WorstDifference(InGamut(Decode(*Back).Bgr), InGamut(Srgb)), Tolerance + 2);
        }
    }
}

TEST(KvGPUtils, Thumbnails) {
    // A 640 x 480 JPEG: the thumbnail is decoded at 1/4 and averaged down.
    const int W = 640, H = 480;
    // The default sharp rows: channels 0 and 1 are ramps and channel 2 is a checkerboard.
    const std::vector<uint8_t> Rows = MakeRows(W, H, W * 3);
    std::string Error;
    auto Source = TKvGPBitmap::FromPixels(W, H, W * 3, KvPixelFormat24, Rows.data(), Error);
    std::vector<uint8_t> Jpeg;
    ASSERT_TRUE(Source->SaveToMemory(Jpeg, TKvImageFormat::Jpeg, 95, Error));
    // The same thumbnail is checked once from the encoded JPEG and once from the raw pixels.
    for (const bool FromJpeg : {true, false}) {
        SCOPED_TRACE(FromJpeg);
        auto Bitmap =
            FromJpeg ? TKvGPBitmap::FromMemory(Jpeg, true, Error)
                     : TKvGPBitmap::FromPixels(W, H, W * 3, KvPixelFormat24, Rows.data(), Error);
        TKvPixelBuffer Thumb;
        // 148 x 111 scales 640 x 480 by about 0.231 in both directions.
        ASSERT_TRUE(Bitmap->GetThumbnail(148, 111, Thumb, Error)) << Error;
        EXPECT_EQ(Thumb.PixelFormat, KvPixelFormat24);
        EXPECT_EQ(Thumb.GetBounds(), (TKvRect{0, 0, 148, 111}));
        // Smooth channels follow the gradients.
        int Worst = 0;
        for (int Y = 0; Y < 111; ++Y)
            for (int X = 0; X < 148; ++X) {
                const uint8_t* P = Thumb.PixelAt(X, Y);
                // Thumbnail column X covers a span of the source whose centre lies at (2X + 1) /
                // 296 of the width, so the ramp's expected value there is (2X + 1) * 255 / 296.
                // For example, X = 147 gives 254. Rows use 222 the same way.
                Worst = std::max(Worst, std::abs(P[0] - (X * 2 + 1) * 255 / 296));
                Worst = std::max(Worst, std::abs(P[1] - (Y * 2 + 1) * 255 / 222));
            }
        // Only the smooth channels are checked, because the checkerboard channel averages out.
        EXPECT_LE(Worst, 6);
    }
    // A turned picture gives a turned thumbnail; enlarging works too.
    auto Turned = TKvGPBitmap::FromFile(Fixture("jpeg_orientation6_exif.jpg"), true, Error);
    // The stored 40 x 24 picture becomes 24 x 40, and the 48 x 80 thumbnail is twice that size.
    Turned->RotateFlip(TKvRotateFlip::Rotate90);
    TKvPixelBuffer Thumb;
    ASSERT_TRUE(Turned->GetThumbnail(48, 80, Thumb, Error)) << Error;
    // (44, 3) lies near the top-right, where the turned white corner block now sits.
    EXPECT_GT(Thumb.PixelAt(44, 3)[0], 230); // the white corner block
    EXPECT_LT(Thumb.PixelAt(3, 3)[1], 100);
    // A zero width must be refused.
    EXPECT_FALSE(Turned->GetThumbnail(0, 10, Thumb, Error));
}

TEST(KvGPUtils, JpegFromMemoryForTheLosslessObject) {
    const std::vector<uint8_t> Jpeg = ReadBytes(Fixture("jpeg_baseline.jpg"));
    int W = 0, H = 0;
    std::string Error;
    ASSERT_TRUE(KvJpegReadSize(Jpeg, W, H, Error)) << Error;
    EXPECT_EQ(W, 23);
    EXPECT_EQ(H, 17);
    // The stride leaves 5 spare bytes after each row's 69 pixel bytes.
    const std::ptrdiff_t Stride = 23 * 3 + 5;
    std::vector<uint8_t> Rows(Stride * 17, 0xAB);
    ASSERT_TRUE(KvJpegDecodeToBgr(Jpeg, Rows.data(), Stride, Error)) << Error;
    std::vector<uint8_t> Plain;
    for (int Y = 0; Y < 17; ++Y) {
        Plain.insert(Plain.end(), Rows.begin() + Y * Stride, Rows.begin() + Y * Stride + 23 * 3);
        // The first spare byte of each row must still be the 0xAB filler.
        EXPECT_EQ(Rows[Y * Stride + 23 * 3], 0xAB);
    }
    // The helper's output must equal the bitmap class's own decode of the same file.
    EXPECT_EQ(Plain, DecodeFile(Fixture("jpeg_baseline.jpg")).Bgr);
    const std::vector<uint8_t> Png = ReadBytes(Fixture("png_rgb8.png"));
    // PNG bytes must be refused by both the size reader and the decoder, with a message.
    EXPECT_FALSE(KvJpegReadSize(Png, W, H, Error));
    EXPECT_FALSE(Error.empty());
    EXPECT_FALSE(KvJpegDecodeToBgr(Png, Rows.data(), Stride, Error));
}

TEST(KvGPUtils, EncoderLookup) {
    struct TCase {
        const char* Mime;
        int Index;
        TKvImageFormat Format;
    };
    // Known MIME types give indices 0 to 3 with their format. Unknown types give -1 and Unknown,
    // and the match is case-sensitive, since "IMAGE/JPEG" fails.
    const TCase Cases[] = {
        {"image/jpeg", 0, TKvImageFormat::Jpeg},    {"image/tiff", 1, TKvImageFormat::Tiff},
        {"image/png", 2, TKvImageFormat::Png},      {"image/bmp", 3, TKvImageFormat::Bmp},
        {"image/gif", -1, TKvImageFormat::Unknown}, {"IMAGE/JPEG", -1, TKvImageFormat::Unknown}};
    for (const TCase& C : Cases) {
        // Format starts as Unknown, so the check also confirms that a failed lookup leaves or sets
        // it to Unknown.
        TKvImageFormat Format = TKvImageFormat::Unknown;
        EXPECT_EQ(GetEncoderClsid(C.Mime, Format), C.Index) << C.Mime;
        EXPECT_EQ(Format, C.Format) << C.Mime;
    }
    EXPECT_EQ(PixelFormatToGdip(KvPixelFormat24), 0x21808u);
    EXPECT_EQ(PixelFormatToGdip(KvPixelFormat32), 0x26200Au);
    // A pixel format of 0 maps to 0.
    EXPECT_EQ(PixelFormatToGdip(0), 0u);
}

} // namespace
