// The libjpeg plumbing: errors come back as messages, the memory source copes
// with damaged and truncated data, and the vector destination grows.
#include "image/KvJpegLib.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

// Compresses a W x H colour gradient (RGB) into Out; answers the error text,
// empty on success.
std::string Compress(int W, int H, std::vector<uint8_t>& Out) {
    std::vector<uint8_t> Row(static_cast<std::size_t>(W) * 3);
    // The error manager must exist before setjmp. A fatal libjpeg error jumps back here with
    // Err.Message filled in, and the code returns it after freeing libjpeg's state.
    TKvJpegErrorManager Err;
    jpeg_compress_struct Info{};
    Info.err = KvJpegInitErrorManager(Err);
    if (setjmp(Err.Jump)) {
        jpeg_destroy_compress(&Info);
        return Err.Message;
    }
    jpeg_create_compress(&Info);
    // The compressed bytes are collected into Out.
    KvJpegVectorDestination(&Info, Out);
    Info.image_width = static_cast<JDIMENSION>(W);
    Info.image_height = static_cast<JDIMENSION>(H);
    Info.input_components = 3;
    Info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&Info);
    jpeg_set_quality(&Info, 95, TRUE);
    jpeg_start_compress(&Info, TRUE);
    while (Info.next_scanline < Info.image_height) {
        for (int X = 0; X < W; ++X) {
            // With W = 300, X = 0 gives 0 and X = 299 gives 255. Red ramps across the image, green
            // ramps down it, and blue stays at 128.
            Row[X * 3] = static_cast<uint8_t>(X * 255 / (W - 1));
            Row[X * 3 + 1] = static_cast<uint8_t>(Info.next_scanline * 255 / (H - 1));
            Row[X * 3 + 2] = 128;
        }
        JSAMPROW Rows[1] = {Row.data()};
        jpeg_write_scanlines(&Info, Rows, 1);
    }
    jpeg_finish_compress(&Info);
    jpeg_destroy_compress(&Info);
    return {};
}

struct TDecoded {
    std::string Error;
    long Warnings = 0;
    int Width = 0, Height = 0;
    std::vector<uint8_t> Pixels; // RGB
};

// On a fatal error only Out.Error is set. The damaged cases fail before Pixels is resized, so it
// stays empty.
void Decompress(std::span<const uint8_t> Data, TDecoded& Out) {
    TKvJpegErrorManager Err;
    jpeg_decompress_struct Info{};
    Info.err = KvJpegInitErrorManager(Err);
    if (setjmp(Err.Jump)) {
        jpeg_destroy_decompress(&Info);
        Out.Error = Err.Message;
        return;
    }
    jpeg_create_decompress(&Info);
    KvJpegMemorySource(&Info, Data);
    jpeg_read_header(&Info, TRUE);
    // RGB output is requested whatever the file's colour space, to match the 3 bytes per pixel
    // below.
    Info.out_color_space = JCS_RGB;
    jpeg_start_decompress(&Info);
    Out.Width = static_cast<int>(Info.output_width);
    Out.Height = static_cast<int>(Info.output_height);
    // The output size is only known after jpeg_start_decompress, so the buffer is sized here.
    Out.Pixels.resize(static_cast<std::size_t>(Out.Width) * Out.Height * 3);
    while (Info.output_scanline < Info.output_height) {
        JSAMPROW Rows[1] = {Out.Pixels.data() +
                            static_cast<std::size_t>(Info.output_scanline) * Out.Width * 3};
        jpeg_read_scanlines(&Info, Rows, 1);
    }
    jpeg_finish_decompress(&Info);
    // The warning count is read before destroy releases the decoder.
    Out.Warnings = Err.Warnings;
    jpeg_destroy_decompress(&Info);
}

TEST(KvJpegLib, RoundTripThroughMemory) {
    std::vector<uint8_t> Data;
    ASSERT_EQ(Compress(300, 200, Data), "");
    ASSERT_GT(Data.size(), 2u);
    // A JPEG starts with the FF D8 marker and ends with FF D9.
    EXPECT_EQ(Data[0], 0xFF);
    EXPECT_EQ(Data[1], 0xD8);
    EXPECT_EQ(Data[Data.size() - 2], 0xFF);
    EXPECT_EQ(Data[Data.size() - 1], 0xD9);
    TDecoded D;
    Decompress(Data, D);
    ASSERT_EQ(D.Error, "");
    EXPECT_EQ(D.Warnings, 0);
    ASSERT_EQ(D.Width, 300);
    ASSERT_EQ(D.Height, 200);
    int Worst = 0;
    for (int Y = 0; Y < 200; ++Y)
        for (int X = 0; X < 300; ++X) {
            const uint8_t* P = &D.Pixels[(static_cast<std::size_t>(Y) * 300 + X) * 3];
            // The expected values use the same formula as Compress, with 299 and 199 as W - 1 and
            // H - 1.
            Worst = std::max(Worst, std::abs(P[0] - X * 255 / 299));
            Worst = std::max(Worst, std::abs(P[1] - Y * 255 / 199));
            Worst = std::max(Worst, std::abs(P[2] - 128));
        }
    // At quality 95, a smooth gradient should come back within 4 levels in every channel.
    EXPECT_LE(Worst, 4);
}

TEST(KvJpegLib, LargeOutputGrowsTheVector) {
    std::vector<uint8_t> Data;
    ASSERT_EQ(Compress(1500, 1000, Data), "");
    // Output above 64 KiB exercises the destination growing the vector. The decode then shows that
    // the grown data is intact.
    EXPECT_GT(Data.size(), 64u * 1024);
    TDecoded D;
    Decompress(Data, D);
    EXPECT_EQ(D.Error, "");
    EXPECT_EQ(D.Width, 1500);
}

TEST(KvJpegLib, DamagedDataAnswersAMessage) {
    struct TCase {
        const char* Name;
        std::vector<uint8_t> Bytes;
    };
    // The cases are no bytes, a wrong signature, a start marker with nothing after it, and a frame
    // segment whose length field of 2 is too short for its contents.
    const TCase Cases[] = {
        {"empty", {}},
        {"not a JPEG", {'P', 'N', 'G', 0, 1, 2, 3, 4}},
        {"start marker only", {0xFF, 0xD8}},
        {"bad segment", {0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x02, 0xFF, 0xD9}},
    };
    for (const TCase& C : Cases) {
        TDecoded D;
        Decompress(C.Bytes, D);
        EXPECT_NE(D.Error, "") << C.Name;
        EXPECT_TRUE(D.Pixels.empty()) << C.Name;
    }
}

TEST(KvJpegLib, TruncatedDataDecodesWithAWarning) {
    std::vector<uint8_t> Data;
    ASSERT_EQ(Compress(64, 64, Data), "");
    // Cutting off half the data loses the end of the scan data, but the header is kept.
    Data.resize(Data.size() / 2);
    TDecoded D;
    Decompress(Data, D);
    EXPECT_EQ(D.Error, "");
    // The memory source lets decoding run past the missing data with warnings, and it still yields
    // all 64 rows.
    EXPECT_GT(D.Warnings, 0);
    EXPECT_EQ(D.Height, 64);
}

TEST(KvJpegLib, TooManyWarningsBecomeAnError) {
    std::vector<uint8_t> Data;
    ASSERT_EQ(Compress(64, 64, Data), "");
    Data.resize(Data.size() / 2);
    std::vector<JSAMPLE> Row(64 * 3); // before setjmp: the jump must not skip its destructor
    TKvJpegErrorManager Err;
    jpeg_decompress_struct Info{};
    // The limit of 1 passed here makes the warnings from the truncated data end in a jump instead
    // of a finished decode.
    Info.err = KvJpegInitErrorManager(Err, 1);
    // Failed is changed after setjmp and read after the jump, so it must be volatile to keep a
    // defined value.
    volatile bool Failed = false;
    if (setjmp(Err.Jump)) {
        Failed = true;
    } else {
        jpeg_create_decompress(&Info);
        KvJpegMemorySource(&Info, Data);
        jpeg_read_header(&Info, TRUE);
        jpeg_start_decompress(&Info);
        while (Info.output_scanline < Info.output_height) {
            // All rows go into one buffer, because only the failure matters here.
            JSAMPROW Rows[1] = {Row.data()};
            jpeg_read_scanlines(&Info, Rows, 1);
        }
    }
    // This runs on both paths. Any jump comes from a call made after jpeg_create_decompress, so
    // Info is always initialised by then.
    jpeg_destroy_decompress(&Info);
    EXPECT_TRUE(Failed);
}

} // namespace
