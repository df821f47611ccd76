#include "tools/retouch/KvUndoBrush.h"

#include "support/PictureFixtures.h"

#include <gtest/gtest.h>

namespace {

TKvPixelBuffer Filled(const TKvRect& Bounds, TKvPixel P) {
    TKvPixelBuffer b(KvPixelFormat24, Bounds);
    FillRect(b, Bounds, P);
    return b;
}

TKvPixelMask Weights(const TKvRect& Bounds, uint8_t Value) {
    TKvPixelMask m(Bounds.Left, Bounds.Top, Bounds.Width(), Bounds.Height());
    for (int32_t i = 0; i < Bounds.Width() * Bounds.Height(); ++i)
        m.Data()[i] = Value;
    return m;
}

// One pixel of the stroke's start, of the original and the weight: what the
// brush leaves.
TEST(UndoBrush, EachWeightBringsBackItsShareOfTheOriginal) {
    const struct {
        uint8_t Weight;
        TKvPixel Before, Original, After;
    } cases[] = {
        {0, MakePixel(200, 100, 0), MakePixel(0, 100, 200), MakePixel(200, 100, 0)},
        {255, MakePixel(200, 100, 0), MakePixel(0, 100, 200), MakePixel(0, 100, 200)},
        // Half: before + floor((original - before) * 128 / 256), rounding down
        // in both directions.
        {128, MakePixel(200, 100, 0), MakePixel(0, 101, 201), MakePixel(100, 100, 100)},
        {64, MakePixel(0, 0, 255), MakePixel(255, 0, 0), MakePixel(63, 0, 191)},
        {255, MakePixel(7, 7, 7), MakePixel(7, 7, 7), MakePixel(7, 7, 7)},
    };
    const TKvRect r{0, 0, 1, 1};
    for (const auto& c : cases) {
        const TKvPixelBuffer before = Filled(r, c.Before), original = Filled(r, c.Original);
        TKvPixelBuffer image = Filled(r, MakePixel(1, 2, 3));
        EXPECT_EQ(ApplyUndoBrush(Weights(r, c.Weight), before, original, image, r), r);
        EXPECT_EQ(PixelAt(image, 0, 0), c.After) << int(c.Weight);
    }
}

// A second stroke at half strength brings back half of what the first left.
TEST(UndoBrush, ASecondStrokeBringsBackHalfOfTheRest) {
    const TKvRect r{0, 0, 1, 1};
    const TKvPixelBuffer original = Filled(r, MakePixel(0, 0, 0));
    TKvPixelBuffer picture = Filled(r, MakePixel(200, 200, 200));
    const TKvPixelMask half = Weights(r, 128);
    for (const uint8_t expected : {100, 50, 25}) {
        const TKvPixelBuffer before = CopyPixels(picture);
        ApplyUndoBrush(half, before, original, picture, r);
        EXPECT_EQ(PixelAt(picture, 0, 0), MakePixel(expected, expected, expected));
    }
}

// Only the pixels inside the dab, the weights and the original change: an
// original smaller than the picture (a change that could not keep it in
// step) is never read outside its bounds.
TEST(UndoBrush, PixelsOutsideTheOriginalOrTheWeightsAreLeftAsTheyAre) {
    const TKvRect picture{0, 0, 10, 8};
    const TKvPixelBuffer before = Filled(picture, MakePixel(10, 20, 30));
    const TKvPixelBuffer original = Filled({0, 0, 6, 5}, MakePixel(90, 80, 70));
    TKvPixelBuffer image = CopyPixels(before);
    const TKvPixelMask weights = Weights({2, 1, 9, 8}, 255);
    EXPECT_EQ(ApplyUndoBrush(weights, before, original, image, {0, 0, 10, 8}),
              (TKvRect{2, 1, 6, 5}));
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 10; ++x) {
            const bool restored = x >= 2 && x < 6 && y >= 1 && y < 5;
            EXPECT_EQ(PixelAt(image, x, y),
                      restored ? MakePixel(90, 80, 70) : MakePixel(10, 20, 30))
                << x << "," << y;
        }
    // A dab wholly outside the original, or no weights at all: nothing.
    EXPECT_TRUE(ApplyUndoBrush(weights, before, original, image, {7, 6, 10, 8}).IsEmpty());
    EXPECT_TRUE(ApplyUndoBrush(TKvPixelMask(), before, original, image, picture).IsEmpty());
}

} // namespace
