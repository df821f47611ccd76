/*
 * Checks the retouch footprints: brush rectangles, hard and soft disc masks, the radius mask used
 * for neighbourhood averages, AverageColorAt with its position cache, ellipse outlines and the
 * footprint preview bitmap. Most expectations are exact pixel values, worked from the ramp and
 * rounding rules the tests spell out. A cache handed to AverageColorAt is first positioned with
 * PositionAverageCache over a rectangle, and it keeps its answers until it is positioned over a
 * different one. An unpositioned buffer is also accepted as the cache.
 */
#include "tools/retouch/KvFootprints.h"

#include "support/PictureFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

// Callers keep X and Y within Width() and Height(), as every loop here does, because the value
// pointer is dereferenced directly.
uint8_t At(const TKvPixelMask& Mask, int32_t X, int32_t Y) {
    return *Mask.ValueAt(X, Y);
}

// The number of non-zero values of each row of a mask.
std::vector<int> RowWidths(const TKvPixelMask& Mask) {
    std::vector<int> widths;
    for (int32_t y = 0; y < Mask.Height(); ++y) {
        int n = 0;
        for (int32_t x = 0; x < Mask.Width(); ++x)
            n += At(Mask, x, y) != 0;
        // Rows are pushed top to bottom, so the result compares directly with the expected row
        // lists below.
        widths.push_back(n);
    }
    return widths;
}

// The rectangle is half-open and spans Size / 2 on each side of the point plus the point itself:
// size 4 gives 10 - 2 = 8 to 10 + 2 + 1 = 13, the same as size 5, so even sizes cover one pixel
// more than asked.
TEST(Footprints, BrushRectCoversOnePixelMoreForEvenSizes) {
    const struct {
        int32_t X, Y, Size;
        TKvRect Rect;
    } cases[] = {
        {10, 20, 1, {10, 20, 11, 21}}, {10, 20, 4, {8, 18, 13, 23}},
        {10, 20, 5, {8, 18, 13, 23}},  {0, 0, 200, {-100, -100, 101, 101}},
        {-3, -3, 3, {-4, -4, -1, -1}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(BrushRect(c.X, c.Y, c.Size), c.Rect) << c.Size;
}

TEST(Footprints, HardDiscRowsAndItsRegion) {
    const struct {
        int32_t Size;
        std::vector<int> Rows;
    } cases[] = {
        {1, {1}},
        {2, {1, 3, 1}},
        {4, {1, 3, 5, 3, 1}},
        {5, {3, 5, 5, 5, 3}},
        {10, {3, 7, 9, 9, 11, 11, 11, 9, 9, 7, 3}},
    };
    for (const auto& c : cases) {
        TKvPixelMask mask;
        TKvRunRegion region;
        BuildHardDisc(mask, c.Size, &region, 200);
        // An even size rounds up to the next odd side: size 4 gives a 5 x 5 mask, size 10 an 11 x
        // 11 one, with the opacity at the centre.
        EXPECT_EQ(mask.GetBounds(), (TKvRect{0, 0, 2 * (c.Size / 2) + 1, 2 * (c.Size / 2) + 1}));
        EXPECT_EQ(RowWidths(mask), c.Rows) << "size " << c.Size;
        EXPECT_EQ(At(mask, c.Size / 2, c.Size / 2), 200);
    }
    // The region holds exactly the disc's pixels, one centred run per row, at every size.
    for (int32_t size = 1; size <= 60; ++size) {
        TKvPixelMask mask;
        TKvRunRegion region;
        BuildHardDisc(mask, size, &region, 255);
        for (int32_t y = 0; y < mask.Height(); ++y) {
            // Exactly one run per row means no row of the disc is empty and no row splits in two.
            ASSERT_EQ(region.Row(y).size(), 1u) << size;
            for (int32_t x = 0; x < mask.Width(); ++x) {
                ASSERT_EQ(region.Contains(x, y), At(mask, x, y) == 255) << size;
                ASSERT_EQ(At(mask, x, y), At(mask, mask.Width() - 1 - x, y));
                // Comparing (x, y) with (y, x) relies on the mask being square, which the bounds
                // check above guarantees.
                ASSERT_EQ(At(mask, x, y), At(mask, y, x)); // symmetric about the diagonal
            }
        }
    }
    TKvPixelMask mask;
    // A null region pointer is accepted, and then only the mask is built.
    BuildHardDisc(mask, 7, nullptr, 9); // without a region
    EXPECT_EQ(At(mask, 3, 3), 9);
}

TEST(Footprints, SizeOneFootprints) {
    TKvPixelMask pen, brush;
    TKvRunRegion region;
    BuildHardDisc(pen, 1, &region, 100);
    BuildSoftDisc(brush, 1, 100, 128);
    EXPECT_EQ(pen.GetBounds(), (TKvRect{0, 0, 1, 1}));
    EXPECT_EQ(At(pen, 0, 0), 100); // the pen's is the opacity
    EXPECT_EQ(region, TKvRunRegion::FromRect(TKvRect{0, 0, 1, 1}));
    EXPECT_EQ(brush.GetBounds(), (TKvRect{0, 0, 1, 1}));
    EXPECT_EQ(At(brush, 0, 0), 255); // the brush's is full whatever the opacity
}

// At hardness 255 the edge ramp is one pixel wide, centred on the radius 5 of a size-10 disc.
TEST(Footprints, SoftDiscWithHardness255RampsFrom4Point5To5Point5) {
    TKvPixelMask mask;
    BuildSoftDisc(mask, 10, 255, 255);
    ASSERT_EQ(mask.GetBounds(), (TKvRect{0, 0, 11, 11}));
    for (int32_t y = 0; y < 11; ++y)
        for (int32_t x = 0; x < 11; ++x) {
            const double m = std::hypot(x - 5, y - 5);
            const int w = At(mask, x, y);
            if (m < 4.5)
                EXPECT_EQ(w, 255) << x << "," << y;
            else if (m > 5.5)
                EXPECT_EQ(w, 0) << x << "," << y;
            else
                EXPECT_TRUE(w > 0 && w < 255) << x << "," << y << " " << w;
        }
    // On the ramp the value is (5.5 - m) x 255, rounded: m = 5.099 gives 102.2, so 102, and m =
    // 5.385 gives 29.3, so 29.
    EXPECT_EQ(At(mask, 10, 5), 128); // m = 5: 127.5, halves to even
    EXPECT_EQ(At(mask, 9, 8), 128);  // m = 5 again
    EXPECT_EQ(At(mask, 10, 6), 102); // m = 5.099
    EXPECT_EQ(At(mask, 10, 7), 29);  // m = 5.385
    EXPECT_EQ(At(mask, 9, 9), 0);    // m = 5.657
}

TEST(Footprints, SoftDiscScalesWithOpacityAndFallsFromTheCentreAtHardness0) {
    TKvPixelMask mask;
    BuildSoftDisc(mask, 10, 255, 0);
    // At hardness 0 the value falls all the way from the centre, so each step outwards along the
    // row is lower.
    EXPECT_EQ(At(mask, 5, 5), 234); // round(5.5 / 6 x 255)
    EXPECT_LT(At(mask, 6, 5), At(mask, 5, 5));
    EXPECT_LT(At(mask, 8, 5), At(mask, 6, 5));
    // Opacity scales the whole disc: at size 20 the ramp spans 9.5 to 10.5, so m = 10 sits at its
    // middle and 100 halves to 50.
    BuildSoftDisc(mask, 20, 100, 255);
    EXPECT_EQ(At(mask, 10, 10), 100);
    EXPECT_EQ(At(mask, 10, 0), 50); // m = 10, halfway down the ramp
}

TEST(Footprints, RadiusMaskLeavesOutTheCentre) {
    TKvPixelMask radius, disc;
    BuildRadiusMask(radius, 7);
    BuildHardDisc(disc, 7, nullptr, 255);
    for (int32_t y = 0; y < 7; ++y)
        for (int32_t x = 0; x < 7; ++x)
            EXPECT_EQ(At(radius, x, y), x == 3 && y == 3 ? 0 : At(disc, x, y));
    // Size 1 leaves no pixel set, which AverageColorAt answers with the pixel itself.
    BuildRadiusMask(radius, 1);
    EXPECT_EQ(At(radius, 0, 0), 0);
}

// A 6 x 5 picture with distinct pixels.
TKvPixelBuffer Picture() {
    // Red 10x + y is unique for every pixel here, green follows the column and blue the row, so an
    // average can be traced channel by channel.
    TKvPixelBuffer p(KvPixelFormat24, TKvRect{0, 0, 6, 5});
    for (int32_t y = 0; y < 5; ++y)
        for (int32_t x = 0; x < 6; ++x)
            *reinterpret_cast<TKvPixel*>(p.PixelAt(x, y)) =
                MakePixel(static_cast<uint8_t>(10 * x + y), static_cast<uint8_t>(100 + x),
                          static_cast<uint8_t>(y));
    return p;
}

TEST(AverageColor, RadiusOneAnswersThePixelItselfAndCachesNothing) {
    const TKvPixelBuffer picture = Picture();
    TKvPixelMask mask;
    BuildRadiusMask(mask, 1);
    TKvPixelBuffer cache;
    PositionAverageCache(cache, TKvRect{0, 0, 6, 5});
    EXPECT_EQ(AverageColorAt(picture, mask, 1, cache, 2, 3), PixelAt(picture, 2, 3));
    // The fourth byte of the cache pixel stays 0, which the test takes to mean that nothing was
    // stored.
    EXPECT_EQ(cache.PixelAt(2, 3)[3], 0);
}

TEST(AverageColor, MeanOfTheNeighboursInsideThePictureRoundedHalfToEven) {
    TKvPixelBuffer picture = Picture();
    TKvPixelMask mask;
    // A size-3 radius mask is the 3 x 3 square without its centre, so the pixel being averaged
    // never counts.
    BuildRadiusMask(mask, 3); // the 8 neighbours
    TKvPixelBuffer cache;
    PositionAverageCache(cache, TKvRect{0, 0, 6, 5});
    // Around (2, 2): red 10x + y over the neighbours averages 22, green 102, blue 2.
    EXPECT_EQ(AverageColorAt(picture, mask, 3, cache, 2, 2), MakePixel(22, 102, 2));
    // In the corner only 3 neighbours count: red (10 + 1 + 11) / 3, green 302 / 3,
    // blue 2 / 3.
    EXPECT_EQ(AverageColorAt(picture, mask, 3, cache, 0, 0), MakePixel(7, 101, 1));
    // Halves go to even: two neighbours 1 and 2 give 2, 2 and 3 give 2, 3 and 4 give 4.
    TKvPixelBuffer line(KvPixelFormat24, TKvRect{0, 0, 3, 1});
    const struct { uint8_t A, C, Mean; } halves[] = {{1, 2, 2}, {2, 3, 2}, {3, 4, 4}};
    for (const auto& h : halves) {
        *reinterpret_cast<TKvPixel*>(line.PixelAt(0, 0)) = MakePixel(0, 0, h.A);
        *reinterpret_cast<TKvPixel*>(line.PixelAt(2, 0)) = MakePixel(0, 0, h.C);
        // An unpositioned buffer serves as the cache, so each round sees the newly written end
        // pixels; column 1 is the excluded centre.
        TKvPixelBuffer none;
        EXPECT_EQ(AverageColorAt(line, mask, 3, none, 1, 0).B, h.Mean) << int(h.A);
    }

    // The cache answers until it is positioned elsewhere.
    *reinterpret_cast<TKvPixel*>(picture.PixelAt(1, 1)) = MakePixel(255, 255, 255);
    // Pixel (1, 1) is now white, yet the cached mean from before is returned.
    EXPECT_EQ(AverageColorAt(picture, mask, 3, cache, 2, 2), MakePixel(22, 102, 2));
    PositionAverageCache(cache, TKvRect{0, 0, 6, 5});
    // Positioning over the same rectangle keeps the cached entries, so the stale mean still
    // answers.
    EXPECT_EQ(AverageColorAt(picture, mask, 3, cache, 2, 2), MakePixel(22, 102, 2));
    PositionAverageCache(cache, TKvRect{1, 1, 4, 4});
    // A different rectangle drops them, and the white neighbour now pulls the mean away.
    EXPECT_NE(AverageColorAt(picture, mask, 3, cache, 2, 2), MakePixel(22, 102, 2));
}

TEST(AverageColor, OutsideThePictureGivesBlackAndCachesNothing) {
    const TKvPixelBuffer picture = Picture();
    TKvPixelMask mask;
    BuildRadiusMask(mask, 3);
    TKvPixelBuffer cache;
    // The cache lies wholly outside the picture, like the point asked for.
    PositionAverageCache(cache, TKvRect{-10, -10, 0, 0});
    EXPECT_EQ(AverageColorAt(picture, mask, 3, cache, -5, -5), TKvPixel{});
    EXPECT_EQ(cache.PixelAt(-5, -5)[3], 0);
    // A disc that reaches into the picture takes what lies inside.
    EXPECT_EQ(AverageColorAt(picture, mask, 3, cache, -1, -1), PixelAt(picture, 0, 0));
}

TEST(Footprints, EllipseOutlineTouchesItsRectangleAndIsSymmetric) {
    for (const TKvRect rect : {TKvRect{0, 0, 1, 1}, TKvRect{3, 4, 4, 9}, TKvRect{0, 0, 12, 12},
                               TKvRect{-5, 2, 26, 13}, TKvRect{0, 0, 52, 52}}) {
        const TKvRunRegion outline = EllipseOutline(rect);
        // The outline reaches every edge of its rectangle, so its box equals the rectangle
        // exactly.
        EXPECT_EQ(outline.BoundingBox(), rect);
        for (int32_t y = rect.Top; y < rect.Bottom; ++y)
            for (int32_t x = rect.Left; x < rect.Right; ++x) {
                // mx and my mirror x and y about the rectangle's centre lines, using the half-open
                // Right and Bottom.
                const int32_t mx = rect.Left + rect.Right - 1 - x;
                const int32_t my = rect.Top + rect.Bottom - 1 - y;
                ASSERT_EQ(outline.Contains(x, y), outline.Contains(mx, y));
                ASSERT_EQ(outline.Contains(x, y), outline.Contains(x, my));
            }
        if (rect.Width() > 4 && rect.Height() > 4) { // hollow
            EXPECT_FALSE(
                outline.Contains((rect.Left + rect.Right) / 2, (rect.Top + rect.Bottom) / 2));
        }
    }
    // A circle of 52 pixels: a thin ring, about its circumference long.
    const int64_t area = EllipseOutline(TKvRect{0, 0, 52, 52}).Area();
    // A 52-pixel circle has a circumference of about 163, so the ring lies between 120 and 4 x 52
    // pixels.
    EXPECT_GT(area, 120);
    EXPECT_LT(area, 52 * 4);
    // A rectangle of zero width gives an empty outline.
    EXPECT_TRUE(EllipseOutline(TKvRect{5, 5, 5, 9}).IsEmpty());
}

TEST(Footprints, PreviewCentresTheFootprintInsideAGreyFrame) {
    TKvPixelMask footprint;
    BuildSoftDisc(footprint, 10, 255, 255);
    TKvPixelBuffer bitmap;
    RenderFootprintPreview(bitmap, 40, 21, footprint, true);
    ASSERT_EQ(bitmap.GetBounds(), (TKvRect{0, 0, 40, 21}));
    const TKvPixel grey = MakePixel(128, 128, 128), white = MakePixel(255, 255, 255);
    // Corners and edge pixels take the grey frame, and the inside starts white.
    EXPECT_EQ(PixelAt(bitmap, 0, 0), grey);
    EXPECT_EQ(PixelAt(bitmap, 39, 20), grey);
    EXPECT_EQ(PixelAt(bitmap, 20, 0), grey);
    EXPECT_EQ(PixelAt(bitmap, 1, 1), white);
    // The mask's centre (5, 5) lands on ((40 - 11) div 2 + 5, (21 - 11) div 2 + 5).
    EXPECT_EQ(PixelAt(bitmap, 19, 10), MakePixel(0, 0, 0));
    // Pixel (24, 10) shows mask value (10, 5), which is 128, blended between white and black; one
    // column further lies outside the mask and stays white.
    EXPECT_EQ(PixelAt(bitmap, 24, 10), BlendPixels(128, white, MakePixel(0, 0, 0)));
    EXPECT_EQ(PixelAt(bitmap, 25, 10), white);

    RenderFootprintPreview(bitmap, 40, 21, footprint, false);
    // With the last argument false a full mask value shows as grey 192 instead of black.
    EXPECT_EQ(PixelAt(bitmap, 19, 10), MakePixel(192, 192, 192));
    // A box smaller than the footprint shows its middle.
    RenderFootprintPreview(bitmap, 5, 5, footprint, true);
    // In a 5 x 5 box the middle pixel still shows the footprint's full centre.
    EXPECT_EQ(PixelAt(bitmap, 2, 2), MakePixel(0, 0, 0));
    RenderFootprintPreview(bitmap, 0, 5, footprint, true);
    // A zero width yields no bitmap at all: Bits is null.
    EXPECT_EQ(bitmap.Bits, nullptr);
}

} // namespace
