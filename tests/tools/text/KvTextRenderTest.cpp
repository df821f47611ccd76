// The text's coverage: the stretch (flat stays flat, sizes, averaging when
// reducing), the cap on the rendered bitmap, the colour modes with and
// without the extreme inverse, mirrored and upside-down placement, clipping at
// the picture's edges and blending from the before-image.
#include "tools/text/KvTextRender.h"

#include "editor/KvClasses.h"
#include "support/PictureFixtures.h"

#include <gtest/gtest.h>

namespace {

TKvCoverage Coverage(int W, int H, std::initializer_list<uint8_t> Bytes) {
    TKvCoverage c;
    c.Resize(W, H);
    c.Bytes.assign(Bytes);
    return c;
}

TKvPixelBuffer Filled(const TKvRect& R, TKvPixel P) {
    TKvPixelBuffer b(KvPixelFormat24, R);
    FillRect(b, R, P);
    return b;
}

} // namespace

TEST(TextRender, StretchKeepsFlatCoverageFlatAtEverySize) {
    TKvCoverage full;
    full.Resize(37, 11);
    std::fill(full.Bytes.begin(), full.Bytes.end(), 255);
    const struct {
        int W, H;
    } sizes[] = {{37, 11}, {1000, 300}, {5, 3}, {1, 1}, {74, 11}, {36, 200}};
    for (const auto& s : sizes) {
        const TKvCoverage out = StretchCoverage(full, s.W, s.H);
        ASSERT_EQ(out.Width, s.W);
        ASSERT_EQ(out.Height, s.H);
        for (uint8_t b : out.Bytes)
            ASSERT_EQ(b, 255) << s.W << "x" << s.H;
    }
    EXPECT_TRUE(StretchCoverage(full, 0, 5).Empty());
    EXPECT_TRUE(StretchCoverage(TKvCoverage{}, 10, 5).Empty());
}

TEST(TextRender, StretchAveragesWhenReducingAndKeepsOrder) {
    // Left half white, right half black, reduced to 2 columns and enlarged.
    TKvCoverage halves;
    halves.Resize(8, 2);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x)
            halves.Bytes[std::size_t(y * 8 + x)] = 255;
    const TKvCoverage two = StretchCoverage(halves, 2, 1);
    EXPECT_GT(two.At(0, 0), 200);
    EXPECT_LT(two.At(1, 0), 55);
    const TKvCoverage wide = StretchCoverage(halves, 80, 4);
    EXPECT_EQ(wide.At(0, 0), 255);
    EXPECT_EQ(wide.At(79, 3), 0);
    for (int x = 1; x < 80; ++x)
        EXPECT_LE(wide.At(x, 1), wide.At(x - 1, 1)) << x;
    // A one-pixel dot reduced 4 : 1 keeps about a sixteenth of its weight.
    TKvCoverage dot;
    dot.Resize(4, 4);
    dot.Bytes[5] = 255;
    const TKvCoverage one = StretchCoverage(dot, 1, 1);
    EXPECT_NEAR(one.At(0, 0), 255 / 16.0, 12);
}

TEST(TextRender, TheBitmapIsCappedAndRenderedSmallerPastTheCap) {
    const struct {
        int64_t RectPixels, Cap;
    } caps[] = {{0, 4 << 20},
                {1000 * 300, 4 << 20},
                {4 << 20, 16 << 20},
                {int64_t(24) << 20, int64_t(64) << 20}};
    for (const auto& c : caps)
        EXPECT_EQ(TextBitmapCap(c.RectPixels), c.Cap) << c.RectPixels;
    EXPECT_EQ(TextRenderScale(2000, 500, 4 << 20), 1.0);
    const double s = TextRenderScale(40000, 2000, 4 << 20);
    EXPECT_LT(40000 * s * 2000 * s, double(4 << 20) + 1);
    EXPECT_NEAR(40000 * s * 2000 * s, double(4 << 20), 1000);
    // A very long line: the side limit decides.
    EXPECT_NEAR(TextRenderScale(100000, 600, int64_t(64) << 20) * 100000, 32767, 1e-6);
    EXPECT_EQ(TextRenderScale(0, 0, 4 << 20), 1.0);
}

// The inverted colours of a fully covered pixel (200, 100, 50) in red, green,
// blue: (55, 155, 205), and with the extreme inverse (0, 255, 255).
TEST(TextRender, ColourModesGiveTheTextColour) {
    const TKvPixel under = MakePixel(200, 100, 50);
    const struct {
        TKvTextColour Colour;
        TKvPixel Expected;
    } cases[] = {
        {{0, MakePixel(10, 20, 30), false}, MakePixel(10, 20, 30)},
        {{0, MakePixel(10, 20, 30), true}, MakePixel(10, 20, 30)},
        {{1, MakePixel(10, 20, 30), false}, MakePixel(55, 155, 205)},
        {{1, MakePixel(10, 20, 30), true}, MakePixel(0, 255, 255)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TextColourOver(c.Colour, under), c.Expected);
        TKvPixelBuffer source = Filled({0, 0, 1, 1}, under);
        TKvPixelBuffer target = Filled({0, 0, 1, 1}, MakePixel(1, 1, 1));
        BlendText(source, target, {0, 0, 1, 1}, Coverage(1, 1, {255}), false, false, c.Colour);
        EXPECT_EQ(PixelAt(target, 0, 0), c.Expected);
    }
    // Half coverage blends halfway, from the source (the picture without text).
    TKvPixelBuffer source = Filled({0, 0, 1, 1}, MakePixel(0, 0, 0));
    TKvPixelBuffer target = Filled({0, 0, 1, 1}, MakePixel(9, 9, 9));
    BlendText(source, target, {0, 0, 1, 1}, Coverage(1, 1, {128}), false, false,
              {0, MakePixel(255, 255, 255), false});
    EXPECT_EQ(PixelAt(target, 0, 0), MakePixel(127, 127, 127));
}

// Coverage with a mark in its top-left corner lands in the corner that the
// mirroring asks for; pixels outside the picture are skipped.
TEST(TextRender, MirroredAndUpsideDownPlacementMovesTheMark) {
    const TKvCoverage mark = Coverage(3, 2, {255, 0, 0, 0, 0, 0});
    const struct {
        bool H, V;
        TKvPoint At;
    } cases[] = {
        {false, false, {2, 3}}, {true, false, {4, 3}}, {false, true, {2, 4}}, {true, true, {4, 4}}};
    const TKvPixel white = MakePixel(255, 255, 255), black = MakePixel(0, 0, 0);
    for (const auto& c : cases) {
        const TKvPixelBuffer source = Filled({0, 0, 8, 8}, white);
        TKvPixelBuffer target = Filled({0, 0, 8, 8}, MakePixel(7, 7, 7));
        BlendText(source, target, {2, 3, 5, 5}, mark, c.H, c.V, {0, black, false});
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) {
                const bool inRect = x >= 2 && x < 5 && y >= 3 && y < 5;
                const TKvPixel expected = x == c.At.X && y == c.At.Y ? black
                                          : inRect                   ? white
                                                                     : MakePixel(7, 7, 7);
                EXPECT_EQ(PixelAt(target, x, y), expected) << x << "," << y;
            }
    }
    // Half outside the picture: the inside part is drawn, nothing else touched.
    const TKvPixelBuffer source = Filled({0, 0, 4, 4}, white);
    TKvPixelBuffer target = Filled({0, 0, 4, 4}, white);
    BlendText(source, target, {-2, -1, 1, 1}, mark, true, true, {0, black, false});
    EXPECT_EQ(PixelAt(target, 0, 0), black); // the mark, mirrored into the last pixel
    EXPECT_EQ(PixelAt(target, 1, 0), white);
    // A coverage of the wrong size draws nothing.
    BlendText(source, target, {0, 0, 4, 4}, mark, false, false, {0, black, false});
    EXPECT_EQ(PixelAt(target, 1, 1), white);
}
