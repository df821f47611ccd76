// The text rectangle's helpers: every handle's point and hit, the order of the
// hit test where handles overlap, inside and outside, ordered rectangles, and
// the edges each handle moves.
#include "tools/text/HitRect.h"

#include <gtest/gtest.h>

TEST(HitRect, HandleSquaresAreCentredOnTheirPoint) {
    EXPECT_EQ(HandleSquare({10, 20}), (TKvRect{6, 16, 15, 25}));
    EXPECT_EQ(HandleSquare({10, 20}, 9), (TKvRect{6, 16, 15, 25}));
    EXPECT_EQ(HandleSquare({10, 20}, 7), (TKvRect{7, 17, 14, 24}));
    EXPECT_EQ(HandleSquare({0, 0}, 4), (TKvRect{-2, -2, 2, 2}));
}

// Each handle sits on the last pixel inside the rectangle; a press on its
// point, or anywhere in its 9-square, hits it.
TEST(HitRect, EveryHandleIsHitAtItsPoint) {
    const TKvRect r{10, 20, 111, 61};
    const struct {
        int32_t Code;
        TKvPoint Point;
    } cases[] = {
        {hitTop, {60, 20}},          {hitTopRight, {110, 20}}, {hitRight, {110, 40}},
        {hitBottomRight, {110, 60}}, {hitBottom, {60, 60}},    {hitBottomLeft, {10, 60}},
        {hitLeft, {10, 40}},         {hitTopLeft, {10, 20}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(HandlePoint(r, c.Code), c.Point) << c.Code;
        EXPECT_EQ(RectHitTest(r, c.Point), c.Code) << c.Code;
        // The corners of the 9-square: (x - 4, y - 4) in, (x + 5, y + 5) out.
        EXPECT_EQ(RectHitTest(r, {c.Point.X - 4, c.Point.Y + 4}), c.Code) << c.Code;
    }
    EXPECT_EQ(HandlePoint(r, hitInside), (TKvPoint{60, 40}));
    EXPECT_EQ(HandlePoint(r, 42), (TKvPoint{60, 40}));
    const struct {
        TKvPoint Point;
        TKvCropHit Expected;
    } others[] = {
        {{60, 40}, hitInside},     {{30, 30}, hitInside}, {{5, 15}, hitNone},
        {{200, 40}, hitNone},      {{115, 40}, hitNone},  {{114, 40}, hitRight},
        {{111, 30}, hitNone},      {{60, 65}, hitNone},   {{60, 64}, hitBottom},
        {{-1000, -1000}, hitNone},
    };
    for (const auto& c : others)
        EXPECT_EQ(RectHitTest(r, c.Point), c.Expected) << c.Point.X << "," << c.Point.Y;
}

// On a small rectangle the squares overlap: the first in the order top,
// top-right, right, bottom-right, bottom, bottom-left, left, top-left wins.
TEST(HitRect, OverlappingHandlesGoInTheirOrder) {
    const TKvRect small{0, 0, 4, 4};
    EXPECT_EQ(RectHitTest(small, {1, 1}), hitTop);
    EXPECT_EQ(RectHitTest(small, {1, 5}), hitRight); // before bottom's square
    EXPECT_EQ(RectHitTest(small, {-2, 7}), hitBottom);
    EXPECT_EQ(RectHitTest(small, {-4, 3}), hitBottomLeft);
    EXPECT_EQ(RectHitTest(small, {-4, -4}), hitTopLeft);
    EXPECT_EQ(RectHitTest(TKvRect{}, {0, 0}), hitTop);
}

TEST(HitRect, OrderedRectanglesHaveTheirCornersInOrder) {
    EXPECT_EQ(OrderedRect(TKvPoint{50, 10}, TKvPoint{20, 40}), (TKvRect{20, 10, 50, 40}));
    EXPECT_EQ(OrderedRect(TKvPoint{-5, -6}, TKvPoint{-7, -8}), (TKvRect{-7, -8, -5, -6}));
    EXPECT_EQ(OrderedRect(TKvRect{30, 40, 10, 20}), (TKvRect{10, 20, 30, 40}));
    EXPECT_EQ(OrderedRect(TKvRect{1, 2, 3, 4}), (TKvRect{1, 2, 3, 4}));
}

// Each handle moves its own edges; inside moves all four; other codes none.
TEST(HitRect, EachHandleMovesItsEdges) {
    const TKvRect r{10, 20, 110, 60};
    const struct {
        int32_t Code;
        TKvRect Expected;
    } cases[] = {
        {hitInside, {15, 27, 115, 67}},
        {hitTop, {10, 27, 110, 60}},
        {hitTopRight, {10, 27, 115, 60}},
        {hitRight, {10, 20, 115, 60}},
        {hitBottomRight, {10, 20, 115, 67}},
        {hitBottom, {10, 20, 110, 67}},
        {hitBottomLeft, {15, 20, 110, 67}},
        {hitLeft, {15, 20, 110, 60}},
        {hitTopLeft, {15, 27, 110, 60}},
        {hitNone, r},
        {2, r},
        {12, r},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MoveEdges(r, c.Code, 5, 7), c.Expected) << c.Code;
    // The right edge dragged across the left one: ordered, the rectangle lies
    // left of where it began.
    EXPECT_EQ(OrderedRect(MoveEdges(r, hitRight, -130, 0)), (TKvRect{-20, 20, 10, 60}));
}
