// The brightness/contrast tool's core: the tone curve's points and table at
// the limits of both trackbars, the table's clamped ends, the automatic
// measurement in its scan order, and the table applied from a before-image.
#include "tools/adjust/KvToneCurve.h"

#include "support/PictureFixtures.h"

#include <cmath>
#include <cstring>
#include <gtest/gtest.h>

namespace {

TKvPointList Points(std::initializer_list<TKvPoint> List) {
    TKvPointList points;
    for (const TKvPoint& p : List)
        points.Add(p);
    return points;
}

TKvPoint PointOf(const TKvPointList& List, int Index) {
    TKvPoint p;
    EXPECT_TRUE(List.Get(Index, p));
    return p;
}

TKvPixelBuffer Picture(std::initializer_list<TKvPixel> Row) {
    TKvPixelBuffer picture(KvPixelFormat24, TKvRect{0, 0, int32_t(Row.size()), 1});
    int x = 0;
    for (const TKvPixel& p : Row)
        SetPixel(picture, x++, 0, p);
    return picture;
}

// The same pixels one to a row, so that bands of rows split them.
TKvPixelBuffer Column(const TKvPixelBuffer& Row) {
    TKvPixelBuffer column(KvPixelFormat24, TKvRect{0, 0, 1, Row.Width});
    for (int32_t x = 0; x < Row.Width; ++x)
        std::memcpy(column.PixelAt(0, x), Row.PixelAt(x, 0), 3);
    return column;
}

} // namespace

TEST(ToneCurve, ClampRoundHoldsTheEndsAndRoundsHalvesToEven) {
    const struct {
        double V;
        int32_t Expected;
    } cases[] = {{-0.4, 0},    {-1e9, 0},    {0.5, 0},     {1.5, 2},     {2.5, 2},
                 {254.5, 254}, {255.0, 255}, {255.2, 255}, {1e300, 255}, {127.49, 127}};
    for (const auto& c : cases)
        EXPECT_EQ(ClampRound(255, c.V), c.Expected) << c.V;
}

// The worked values and the extremes of both trackbars: the points, and the
// table at its ends and in the middle.
TEST(ToneCurve, BrightnessAndContrastGiveTheirLine) {
    const struct {
        int32_t B, C;
        TKvPoint First, Second;
        uint16_t At0, At64, At128, At191, At255;
    } cases[] = {
        {0, 0, {0, 0}, {255, 255}, 0, 64, 128, 191, 255},      // the identity
        {50, 0, {-50, 0}, {205, 255}, 50, 114, 178, 241, 255}, // raised, clipped at 255
        {-50, 0, {50, 0}, {305, 255}, 0, 14, 78, 141, 205},    // lowered, clipped at 0
        {0, 64, {64, 0}, {191, 255}, 0, 0, 129, 255, 255},     // steeper, both ends clipped
        {0, -64, {0, 64}, {255, 191}, 64, 96, 128, 159, 191},  // range 64 ... 191
        {127, 127, {0, 0}, {1, 255}, 0, 255, 255, 255, 255},   // a step at 0
        {-127, 127, {254, 0}, {255, 255}, 0, 0, 0, 0, 255},    // a step at 255
        {127, -127, {-127, 127}, {128, 128}, 127, 128, 128, 128, 128},
        {-127, -127, {127, 127}, {382, 128}, 127, 127, 127, 127, 128},
        {0, 127, {127, 0}, {128, 255}, 0, 0, 255, 255, 255}, // a step in the middle
    };
    for (const auto& c : cases) {
        const TKvPointList points = BrightnessContrastPoints(c.B, c.C);
        EXPECT_EQ(PointOf(points, 0), c.First) << c.B << " " << c.C;
        EXPECT_EQ(PointOf(points, 1), c.Second) << c.B << " " << c.C;
        const TKvLUT table = BrightnessContrastTable(c.B, c.C);
        ASSERT_EQ(table.size(), 256u);
        EXPECT_EQ(table[0], c.At0) << c.B << " " << c.C;
        EXPECT_EQ(table[64], c.At64) << c.B << " " << c.C;
        EXPECT_EQ(table[128], c.At128) << c.B << " " << c.C;
        EXPECT_EQ(table[191], c.At191) << c.B << " " << c.C;
        EXPECT_EQ(table[255], c.At255) << c.B << " " << c.C;
        for (std::size_t i = 1; i < table.size(); ++i)
            EXPECT_LE(table[i - 1], table[i]) << "the curve never falls";
    }
    const TKvLUT identity = BrightnessContrastTable(0, 0);
    for (int i = 0; i < 256; ++i)
        EXPECT_EQ(identity[std::size_t(i)], i);
}

TEST(ToneCurve, TheLineTableNeedsTwoPointsAndFillsNothingWhenVertical) {
    TKvLUT table{1, 2, 3};
    EXPECT_EQ(MakeLineTable(Points({{0, 0}}), 255, table), 0x80004005u);
    EXPECT_TRUE(table.empty());
    EXPECT_EQ(MakeLineTable(Points({{0, 0}, {1, 1}, {2, 2}}), 255, table), 0x80004005u);
    EXPECT_EQ(MakeLineTable(Points({{0, 0}, {255, 255}}), -1, table), 0x80004005u);
    // A vertical line: every entry stays 0, as the line's own rule says.
    EXPECT_EQ(MakeLineTable(Points({{100, 0}, {100, 255}}), 255, table), 0u);
    ASSERT_EQ(table.size(), 256u);
    for (uint16_t entry : table)
        EXPECT_EQ(entry, 0);
    TKvLineSegment line;
    line.SetStartPoint({3, 0});
    line.SetEndPoint({3, 9});
    EXPECT_TRUE(std::isinf(line.Slope));
    // A line outside the table: entries before ceil (XStart) keep their value.
    TKvLUT small(8, 7);
    TKvLineSegment half;
    half.SetStartPoint({0, 0});
    half.SetEndPoint({2, 1});
    half.FillTable(255, small, 100, 2.5);
    EXPECT_EQ(small, (TKvLUT{7, 7, 7, 2, 2, 2, 3, 4})); // 1.5 and 2.5 both round to 2
}

// The measurement in scan order: only a pixel darker (brighter) than every
// non-black (non-white) one before it gives Min (Max).
TEST(ToneCurve, AutoLevelsFollowTheScanOrder) {
    const struct {
        const char* Name;
        TKvPixelBuffer Picture;
        int32_t Min, Max;
        bool Usable;
    } cases[] = {
        {"no black or white", Picture({MakePixel(20, 100, 60), MakePixel(230, 200, 180)}), 20, 230,
         true},
        {"black and white only", Picture({MakePixel(0, 0, 0), MakePixel(255, 255, 255)}), 0, 255,
         true},
        {"one grey", Picture({MakePixel(90, 90, 90), MakePixel(90, 90, 90)}), 90, 90, false},
        {"zero channels skipped", Picture({MakePixel(0, 40, 0), MakePixel(255, 250, 255)}), 40, 250,
         true},
        // The third pixel is the darkest so far and gives Min 10; the fourth
        // holds a 5 but is no darkest pixel, only the brightest (Max 200).
        {"order",
         Picture({MakePixel(50, 50, 50), MakePixel(60, 60, 60), MakePixel(10, 40, 40),
                  MakePixel(5, 200, 200)}),
         10, 200, true},
    };
    for (const auto& c : cases) {
        const TKvAutoLevels levels = MeasureAutoLevels(c.Picture);
        EXPECT_EQ(levels.Min, c.Min) << c.Name;
        EXPECT_EQ(levels.Max, c.Max) << c.Name;
        EXPECT_EQ(levels.Usable(), c.Usable) << c.Name;
    }
    // Measured in bands side by side, the records of a later band count only
    // where they beat the bands before it: the result is the one-pass one.
    for (const auto& c : cases)
        for (int bands = 2; bands <= 4; ++bands) {
            const TKvAutoLevels levels = MeasureAutoLevels(Column(c.Picture), bands);
            EXPECT_EQ(levels.Min, c.Min) << c.Name << ", " << bands << " bands";
            EXPECT_EQ(levels.Max, c.Max) << c.Name << ", " << bands << " bands";
        }
    // A picture whose darkest and brightest records fall in every band.
    TKvPixelBuffer noisy(KvPixelFormat24, TKvRect{0, 0, 37, 61});
    uint32_t seed = 12345;
    for (int32_t y = 0; y < noisy.Height; ++y)
        for (int32_t x = 0; x < noisy.Width; ++x) {
            uint8_t* p = noisy.PixelAt(x, y);
            for (int c = 0; c < 3; ++c) {
                seed = seed * 1103515245u + 12345u;
                p[c] = static_cast<uint8_t>((seed >> 16) % 256);
            }
        }
    const TKvAutoLevels once = MeasureAutoLevels(noisy, 1);
    for (int bands = 2; bands <= 9; ++bands) {
        EXPECT_EQ(MeasureAutoLevels(noisy, bands).Min, once.Min) << bands << " bands";
        EXPECT_EQ(MeasureAutoLevels(noisy, bands).Max, once.Max) << bands << " bands";
    }
    const TKvAutoLevels worked{20, 230};
    EXPECT_EQ(worked.Brightness(), 2);
    EXPECT_EQ(worked.Contrast(), 23);
}

TEST(ToneCurve, AutoCorrectionStretchesTheLevelsAndLeavesOneColourAlone) {
    const TKvLUT stretched = AutoCorrectionTable(TKvAutoLevels{20, 230});
    EXPECT_EQ(stretched[20], 0);
    EXPECT_EQ(stretched[230], 255);
    EXPECT_EQ(stretched[0], 0);
    EXPECT_EQ(stretched[255], 255);
    EXPECT_EQ(stretched[100], 97); // (100 - 20) * 255 / 210 = 97.14
    // One grey would make the line vertical and the picture black: no change.
    const TKvLUT grey = AutoCorrectionTable(TKvAutoLevels{90, 90});
    for (int i = 0; i < 256; ++i)
        EXPECT_EQ(grey[std::size_t(i)], i);
}

// The table reads the before-image and writes the picture, so applying it
// twice never compounds, and a pixel outside the rectangle is left alone.
TEST(ToneCurve, TheTableIsAppliedFromTheBeforeImage) {
    const auto before = Pattern(700, 500, 3);
    TKvPixelBuffer picture(KvPixelFormat24, TKvRect{0, 0, 700, 500});
    picture.CopyFrom(*before->Pixels());
    const TKvLUT table = BrightnessContrastTable(40, 30);
    for (int pass = 0; pass < 2; ++pass)
        ApplyToneTable(*before->Pixels(), picture, TKvRect{0, 0, 700, 499}, table);
    for (int y : {0, 250, 498})
        for (int x : {0, 351, 699}) {
            const TKvPixel b = PixelAt(*before->Pixels(), x, y), p = PixelAt(picture, x, y);
            EXPECT_EQ(p.R, table[b.R]);
            EXPECT_EQ(p.G, table[b.G]);
            EXPECT_EQ(p.B, table[b.B]);
        }
    EXPECT_EQ(PixelAt(picture, 5, 499), PixelAt(*before->Pixels(), 5, 499));
    // The identity gives the before-image back exactly.
    ApplyToneTable(*before->Pixels(), picture, picture.GetBounds(), BrightnessContrastTable(0, 0));
    EXPECT_TRUE(SamePixels(picture, *before->Pixels()));
}
