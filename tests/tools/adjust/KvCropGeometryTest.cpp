// The crop tool's geometry: ratios of every format, the hit test in its order,
// the adjustment to a ratio for each handle, drawing and dragging at the
// picture's edges.
#include "tools/adjust/KvCropGeometry.h"

#include <climits>
#include <cmath>
#include <gtest/gtest.h>
#include <string>

TEST(CropGeometry, RatiosAreReducedAndBothZeroIsFree) {
    struct TCase {
        int64_t W, H;
        TKvCropRatio Expected;
    };
    const TCase cases[] = {
        {16, 9, {16, 9}},
        {1920, 1080, {16, 9}},
        {30, 40, {3, 4}},
        {5, 5, {1, 1}},
        {0, 0, {0, 0}},
        {0, 7, {0, 0}},
        {7, 0, {0, 0}},
        {-4, 3, {0, 0}},
        {4000000000, 2000000000, {2, 1}}, // beyond 32 bits, reduced first
    };
    for (const TCase& c : cases)
        EXPECT_EQ(ReducedRatio(c.W, c.H), c.Expected) << c.W << ":" << c.H;
    EXPECT_TRUE(ReducedRatio(0, 0).Free());
    EXPECT_EQ(GreatestCommonDivisor(0, 0), 0);
    EXPECT_EQ(GreatestCommonDivisor(12, 18), 6);
}

// Every print and screen format gives its own proportions, portrait and
// landscape alike; bad text is free.
TEST(CropGeometry, EveryFormatGivesItsProportions) {
    std::vector<std::string> formats(std::begin(KvPrintFormats), std::end(KvPrintFormats));
    formats.insert(formats.end(), std::begin(KvScreenFormats), std::end(KvScreenFormats));
    EXPECT_EQ(formats.size(), 26u);
    for (const std::string& text : formats) {
        const std::size_t x = text.find('x');
        const int w = std::stoi(text.substr(0, x)), h = std::stoi(text.substr(x + 1));
        const TKvCropRatio r = RatioOfText(text);
        ASSERT_FALSE(r.Free()) << text;
        EXPECT_EQ(int64_t(r.X) * h, int64_t(r.Y) * w) << text;
        EXPECT_EQ(GreatestCommonDivisor(r.X, r.Y), 1) << text;
        // The same format turned gives the turned ratio.
        EXPECT_EQ(RatioOfText(std::to_string(h) + "x" + std::to_string(w)),
                  (TKvCropRatio{r.Y, r.X}))
            << text;
    }
    EXPECT_EQ(RatioOfText("10x15"), (TKvCropRatio{2, 3}));
    EXPECT_EQ(RatioOfText("16x10"), (TKvCropRatio{8, 5}));
    for (const char* bad : {"", "x", "16", "16x", "x9", "16x9x", "a9x9", "-3x4"})
        EXPECT_TRUE(RatioOfText(bad).Free()) << bad;
    EXPECT_EQ(ScreenRatio(1366, 768), (TKvCropRatio{683, 384}));
}

// Handles are 9 x 9 squares tested in a fixed order before the inside.
TEST(CropGeometry, HitTestInItsOrder) {
    const TKvRect r{100, 100, 200, 160};
    struct TCase {
        TKvPoint P;
        TKvCropHit Expected;
    };
    const TCase cases[] = {
        {{100, 100}, hitTopLeft},     {{96, 96}, hitTopLeft},  {{104, 104}, hitTopLeft},
        {{95, 95}, hitNone},          {{105, 105}, hitInside}, {{150, 100}, hitTop},
        {{200, 100}, hitTopRight},    {{200, 130}, hitRight},  {{200, 160}, hitBottomRight},
        {{204, 164}, hitBottomRight}, {{205, 164}, hitNone},   {{150, 160}, hitBottom},
        {{100, 160}, hitBottomLeft},  {{100, 130}, hitLeft},   {{150, 130}, hitInside},
        {{50, 50}, hitNone},          {{199, 140}, hitInside},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(CropHitTest(r, c.P), c.Expected) << c.P.X << "," << c.P.Y;
    // On a tiny rectangle the handles overlap: the first in the order wins.
    const TKvRect tiny{0, 0, 4, 4};
    EXPECT_EQ(CropHitTest(tiny, {2, 0}), hitTopLeft);
    EXPECT_EQ(CropHitTest(tiny, {5, 0}), hitTop);      // top (2, 0) before top-right (4, 0)
    EXPECT_EQ(CropHitTest(tiny, {7, 4}), hitTopRight); // before right and bottom-right
    EXPECT_EQ(CropHitTest(tiny, {-3, 7}), hitBottomLeft);
}

TEST(CropGeometry, AdjustToRatioMovesTheHandlesSide) {
    const TKvRect r{10, 10, 110, 60}; // 100 x 50
    const TKvCropRatio landscape{3, 2};
    struct TCase {
        TKvCropHit Code;
        TKvRect Expected;
    };
    const TCase cases[] = {
        {hitTop, {10, 10, 85, 60}},
        {hitTopRight, {10, 10, 85, 60}},
        {hitBottom, {10, 10, 85, 60}},
        {hitRight, {10, -7, 110, 60}},
        {hitTopLeft, {10, -7, 110, 60}},
        {hitBottomRight, {10, 10, 110, 77}},
        {hitBottomLeft, {35, 10, 110, 60}},
        {hitLeft, {10, -6, 110, 60}},
        {hitInside, r},
        {hitNone, r},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(AdjustToRatio(c.Code, r, landscape), c.Expected) << c.Code;
    EXPECT_EQ(AdjustToRatio(hitBottomRight, r, TKvCropRatio{0, 0}), r);
    EXPECT_EQ(AdjustToRatio(hitBottomRight, r, TKvCropRatio{5, -1}), r);
    // Halves round to even.
    EXPECT_EQ(AdjustToRatio(hitTop, TKvRect{0, 0, 1, 5}, {1, 2}).Right, 2); // 2.5
    EXPECT_EQ(AdjustToRatio(hitTop, TKvRect{0, 0, 1, 7}, {1, 2}).Right, 4); // 3.5
    // The product needs 64 bits; the side is limited, never wrapped round.
    EXPECT_EQ(AdjustToRatio(hitTop, TKvRect{0, 0, 1, 50000}, {100000, 1}).Right, INT32_MAX);
}

// Drawing from an anchor, in each direction, portrait and landscape, at the
// picture's edges.
TEST(CropGeometry, DrawingSpansTheAnchorAndThePointer) {
    const TKvRect bounds{0, 0, 640, 480};
    const TKvRect current{100, 100, 101, 101};
    struct TCase {
        TKvPoint Anchor, P;
        TKvCropRatio Ratio;
        TKvRect Expected;
    };
    const TCase cases[] = {
        {{100, 100}, {300, 200}, {}, {100, 100, 300, 200}},
        {{100, 100}, {300, 200}, {4, 3}, {100, 100, 300, 250}},
        {{100, 100}, {300, 200}, {3, 4}, {100, 100, 300, 367}},
        {{300, 300}, {100, 200}, {4, 3}, {100, 150, 300, 300}},
        {{300, 300}, {100, 400}, {4, 3}, {167, 300, 300, 400}},
        {{100, 300}, {300, 250}, {}, {100, 250, 300, 300}},
        {{100, 100}, {100, 200}, {}, current},              // level: as it was
        {{100, 100}, {700, 200}, {}, current},              // would leave the picture
        {{100, 100}, {639, 479}, {}, {100, 100, 639, 479}}, // up to the edge
        {{100, 100}, {600, 200}, {3, 4}, current},          // 4:3 portrait too tall
    };
    for (const TCase& c : cases)
        EXPECT_EQ(DrawnCropRect(c.Anchor, c.P, current, bounds, c.Ratio), c.Expected)
            << c.P.X << "," << c.P.Y << " ratio " << c.Ratio.X << ":" << c.Ratio.Y;
}

TEST(CropGeometry, DraggingMovesTheHandlesEdgesWithinTheBounds) {
    const TKvRect bounds{0, 0, 640, 480};
    const TKvRect start{100, 100, 300, 250};
    const TKvRect current{90, 90, 290, 240};
    struct TCase {
        TKvCropHit Hit;
        TKvPoint D;
        TKvCropRatio Ratio;
        TKvRect Expected;
    };
    const TCase cases[] = {
        {hitInside, {10, 20}, {}, {110, 120, 310, 270}},
        {hitInside, {1000, -1000}, {}, {440, 0, 640, 150}}, // pushed back whole
        {hitTop, {5, -20}, {}, {100, 80, 300, 250}},
        {hitTopRight, {5, -20}, {}, {100, 80, 305, 250}},
        {hitRight, {5, -20}, {}, {100, 100, 305, 250}},
        {hitBottomRight, {5, 20}, {}, {100, 100, 305, 270}},
        {hitBottom, {5, 20}, {}, {100, 100, 300, 270}},
        {hitBottomLeft, {5, 20}, {}, {105, 100, 300, 270}},
        {hitLeft, {5, 20}, {}, {105, 100, 300, 250}},
        {hitTopLeft, {5, 20}, {}, {105, 120, 300, 250}},
        {hitBottomRight, {100, 0}, {4, 3}, {100, 100, 400, 325}},
        {hitRight, {500, 0}, {}, current}, // beyond the right edge
        {hitTop, {0, -200}, {}, current},  // beyond the top
        {hitNone, {1, 1}, {}, current},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(DraggedCropRect(c.Hit, start, c.D, current, bounds, c.Ratio), c.Expected)
            << c.Hit << " by " << c.D.X << "," << c.D.Y;
}

// Every format, on a landscape and a portrait picture, drawn and dragged out
// to the picture's edges: the rectangle reaches the edge with the format's
// proportions (the other side rounded half to even) when that fits, and stays
// as it was when it would leave the picture.
TEST(CropGeometry, EveryFormatReachesThePicturesEdgesOrStays) {
    std::vector<const char*> formats(std::begin(KvPrintFormats), std::end(KvPrintFormats));
    formats.insert(formats.end(), std::begin(KvScreenFormats), std::end(KvScreenFormats));
    const TKvRect pictures[] = {{0, 0, 640, 480}, {0, 0, 480, 640}};
    // The other side for a side of Length, as a plain reference: round half to
    // even in floating point (exact for these sizes).
    auto side = [](int Length, int Numerator, int Denominator) {
        return static_cast<int>(std::nearbyint(double(Length) * Numerator / Denominator));
    };
    for (const char* format : formats) {
        const TKvCropRatio ratio = RatioOfText(format);
        for (const TKvRect& b : pictures) {
            SCOPED_TRACE(testing::Message() << format << " on " << b.Right << "x" << b.Bottom);
            const int w = b.Right, h = b.Bottom;
            const TKvRect current{10, 10, 20, 20};
            const int fullHeight = side(w, ratio.Y, ratio.X);
            const bool fits = fullHeight <= h;
            // Drawn from the top-left corner to the right edge: the height follows.
            EXPECT_EQ(DrawnCropRect({0, 0}, {w, 1}, current, b, ratio),
                      fits ? (TKvRect{0, 0, w, fullHeight}) : current);
            // From the bottom-right corner to the left edge: the top follows.
            EXPECT_EQ(DrawnCropRect({w, h}, {0, h - 1}, current, b, ratio),
                      fits ? (TKvRect{0, h - fullHeight, w, h}) : current);
            // From the top-right corner down to the bottom edge: the left follows.
            const int fullWidth = side(h, ratio.X, ratio.Y);
            EXPECT_EQ(DrawnCropRect({w, 0}, {w - 1, h}, current, b, ratio),
                      fullWidth <= w ? (TKvRect{w - fullWidth, 0, w, h}) : current);
            // A small rectangle's bottom-right handle dragged to the right edge.
            const TKvRect start{0, 0, 40, side(40, ratio.Y, ratio.X)};
            EXPECT_EQ(DraggedCropRect(hitBottomRight, start, {w - 40, 0}, start, b, ratio),
                      fits ? (TKvRect{0, 0, w, fullHeight}) : start);
            // Its left handle dragged to the left edge from the right side: the
            // top follows by whole steps of the ratio.
            const TKvRect right{w - 40, h - 40, w, h};
            const int stepped = (w / ratio.X) * ratio.Y;
            EXPECT_EQ(DraggedCropRect(hitLeft, right, {-(w - 40), 0}, right, b, ratio),
                      stepped <= h ? (TKvRect{0, h - stepped, w, h}) : right);
        }
    }
}
