#include "tools/makeup/MakeUpPalette.h"

#include "support/PictureFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace {

uint8_t MaxOf(TKvPixel P) {
    return std::max({P.R, P.G, P.B});
}

TEST(MakeUpPalette, StartsRedAtHalfBrightnessInTheMiddleOfThePlane) {
    TMakeUpPalette palette;
    EXPECT_EQ(palette.Channel, 1);
    EXPECT_EQ(palette.Brightness, 128);
    EXPECT_EQ(palette.Point, (TKvPoint{128, 128}));
    EXPECT_FALSE(palette.Tint);
    // k = 128 / 255: round (128 k) = 64.
    EXPECT_EQ(palette.Color, MakePixel(128, 64, 64));
    EXPECT_EQ(palette.RenderedValue, 128);
    EXPECT_EQ(palette.RenderedChannel, 1);
}

// The plane holds one channel at the value; the column runs the next one and
// the row the last, each from 0 to the value.
TEST(MakeUpPalette, ThePlaneOfEachChannel) {
    const struct {
        int Channel;
        TKvPoint At;
        TKvPixel Pixel; // at value 255
    } cases[] = {
        {1, {0, 0}, MakePixel(255, 0, 0)},     {1, {255, 0}, MakePixel(255, 255, 0)},
        {1, {0, 255}, MakePixel(255, 0, 255)}, {2, {255, 0}, MakePixel(0, 255, 255)},
        {2, {0, 255}, MakePixel(255, 255, 0)}, {3, {255, 0}, MakePixel(255, 0, 255)},
        {3, {0, 255}, MakePixel(0, 255, 255)}, {3, {255, 255}, MakePixel(255, 255, 255)},
    };
    TMakeUpPalette palette;
    palette.SetBrightness(255);
    for (const auto& c : cases) {
        palette.SetChannel(c.Channel);
        EXPECT_EQ(palette.ColorAt(c.At), c.Pixel) << c.Channel << " " << c.At.X << "," << c.At.Y;
    }
}

TEST(MakeUpPalette, SetColorFindsChannelBrightnessAndPoint) {
    const struct {
        bool Tint;
        TKvPixel Pick;
        int Channel, Brightness;
        TKvPoint Point;
        TKvPixel Color;
    } cases[] = {
        {false, MakePixel(200, 100, 50), 1, 200, {128, 64}, MakePixel(200, 100, 50)},
        {false, MakePixel(10, 90, 30), 2, 90, {85, 28}, MakePixel(10, 90, 30)},
        // Tint: only hue and saturation are kept, at brightness 255.
        {true, MakePixel(0, 0, 200), 3, 255, {0, 0}, MakePixel(0, 0, 255)},
        {true, MakePixel(100, 50, 50), 1, 255, {128, 128}, MakePixel(255, 128, 128)},
        // White, grey and black are defined: the greys' point, no change of channel.
        {false, MakePixel(255, 255, 255), 1, 255, {255, 255}, MakePixel(255, 255, 255)},
        {false, MakePixel(100, 100, 100), 1, 100, {255, 255}, MakePixel(100, 100, 100)},
        {false, MakePixel(0, 0, 0), 1, 0, {255, 255}, MakePixel(0, 0, 0)},
        {true, MakePixel(0, 0, 0), 1, 255, {255, 255}, MakePixel(255, 255, 255)},
    };
    for (const auto& c : cases) {
        TMakeUpPalette palette;
        palette.SetTint(c.Tint);
        palette.Update();
        palette.SetColor(c.Pick.R, c.Pick.G, c.Pick.B);
        const std::string what = std::to_string(c.Pick.R) + "," + std::to_string(c.Pick.G) + "," +
                                 std::to_string(c.Pick.B) + (c.Tint ? " tint" : "");
        EXPECT_EQ(palette.Channel, c.Channel) << what;
        EXPECT_EQ(palette.Brightness, c.Brightness) << what;
        EXPECT_EQ(palette.Point, c.Point) << what;
        EXPECT_EQ(palette.Color, c.Color) << what;
    }
}

// Any colour goes through SetColor and comes back from its point within one
// level per channel; picking that point again gives the same colour.
TEST(MakeUpPalette, AColourRoundTripsThroughItsPoint) {
    std::mt19937 random(19);
    std::uniform_int_distribution<int> byte(0, 255);
    TMakeUpPalette palette;
    for (int i = 0; i < 2000; ++i) {
        const TKvPixel pick =
            MakePixel(static_cast<uint8_t>(byte(random)), static_cast<uint8_t>(byte(random)),
                      static_cast<uint8_t>(byte(random)));
        palette.SetColor(pick.R, pick.G, pick.B);
        const TKvPixel got = palette.Color;
        EXPECT_NEAR(got.R, pick.R, 1) << i;
        EXPECT_NEAR(got.G, pick.G, 1) << i;
        EXPECT_NEAR(got.B, pick.B, 1) << i;
        EXPECT_EQ(MaxOf(got), MaxOf(pick));
        EXPECT_EQ(palette.ColorAt(palette.Point), got);
    }
}

TEST(MakeUpPalette, PointsAreLimitedToThePlane) {
    TMakeUpPalette palette;
    int changes = 0;
    palette.OnChange = [&] { ++changes; };
    palette.SetPoint({-5, 300});
    EXPECT_EQ(palette.Point, (TKvPoint{0, 255}));
    EXPECT_EQ(palette.Color, palette.ColorAt({0, 255}));
    palette.SetPoint({0, 255});
    EXPECT_EQ(changes, 1); // the same point changes nothing
    palette.SetBrightness(999);
    EXPECT_EQ(palette.Brightness, 255);
    palette.SetChannel(7);
    EXPECT_EQ(palette.Channel, 3);
}

// The tint blend at full weight unless said otherwise.
TEST(TintBlend, PixelsTakeTheHueAndKeepTheirBrightness) {
    const struct {
        TKvPixel Color, Pixel;
        uint8_t Weight;
        TKvPixel After;
    } cases[] = {
        {MakePixel(255, 0, 0), MakePixel(100, 150, 200), 255, MakePixel(200, 0, 0)},
        {MakePixel(255, 128, 128), MakePixel(100, 100, 100), 255, MakePixel(100, 50, 50)},
        {MakePixel(255, 0, 0), MakePixel(0, 0, 0), 255, MakePixel(0, 0, 0)},
        {MakePixel(0, 0, 0), MakePixel(100, 150, 200), 255, MakePixel(0, 0, 0)},
        {MakePixel(0, 0, 255), MakePixel(100, 150, 200), 0, MakePixel(100, 150, 200)},
        // Half weight: half way to the tinted pixel (0, 0, 200), rounded.
        {MakePixel(0, 0, 255), MakePixel(100, 150, 200), 128, MakePixel(50, 75, 200)},
        // Half way from (70, 100, 120) to (120, 60, 60) is (95, 80, 90), whose
        // brightness 95 is brought back to 120.
        {MakePixel(255, 128, 128), MakePixel(70, 100, 120), 128, MakePixel(120, 101, 114)},
    };
    const TKvRect r{3, 4, 4, 5};
    for (const auto& c : cases) {
        TKvPixelBuffer backup(KvPixelFormat24, r), image(KvPixelFormat24, r);
        FillRect(backup, r, c.Pixel);
        FillRect(image, r, MakePixel(1, 2, 3));
        TKvPixelMask weights(3, 4, 1, 1);
        weights.Data()[0] = c.Weight;
        RenderTint(weights, c.Color, backup, image, r);
        const TKvPixel expected = c.Weight == 0 ? MakePixel(1, 2, 3) : c.After;
        EXPECT_EQ(PixelAt(image, 3, 4), expected) << int(c.Weight);
    }
}

// Over every kind of pixel and colour, the brightness (the largest channel)
// stays within one level and the hue is the colour's.
TEST(TintBlend, BrightnessStaysWithinOneLevelForAnyPixel) {
    std::mt19937 random(7);
    std::uniform_int_distribution<int> byte(0, 255);
    const TKvRect r{0, 0, 64, 64};
    TKvPixelBuffer backup(KvPixelFormat24, r), image(KvPixelFormat24, r);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
            SetPixel(backup, x, y,
                     MakePixel(static_cast<uint8_t>(byte(random)),
                               static_cast<uint8_t>(byte(random)),
                               static_cast<uint8_t>(byte(random))));
    TKvPixelMask full(0, 0, 64, 64), soft(0, 0, 64, 64);
    std::fill_n(full.Data(), 64 * 64, uint8_t{255});
    for (int i = 0; i < 64 * 64; ++i)
        soft.Data()[i] = static_cast<uint8_t>(byte(random));
    for (const TKvPixel colour : {MakePixel(40, 90, 200), MakePixel(255, 128, 128),
                                  MakePixel(10, 200, 30), MakePixel(128, 128, 128)}) {
        // Partial weights (a soft edge) keep the brightness too; weight 0
        // leaves the pixel as it is.
        image.CopyFrom(backup);
        RenderTint(soft, colour, backup, image, r);
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x)
                EXPECT_NEAR(MaxOf(PixelAt(image, x, y)), MaxOf(PixelAt(backup, x, y)), 1);
        RenderTint(full, colour, backup, image, r);
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x) {
                const TKvPixel p = PixelAt(backup, x, y), q = PixelAt(image, x, y);
                EXPECT_NEAR(MaxOf(q), MaxOf(p), 1);
                // The hue: each channel is the colour's share of the brightness.
                const double scale = static_cast<double>(MaxOf(p)) / MaxOf(colour);
                EXPECT_NEAR(q.R, colour.R * scale, 0.5 + 1e-3);
                EXPECT_NEAR(q.G, colour.G * scale, 0.5 + 1e-3);
                EXPECT_NEAR(q.B, colour.B * scale, 0.5 + 1e-3);
            }
    }
}

} // namespace
