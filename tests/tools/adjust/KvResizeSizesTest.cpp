// The resize tool's size arithmetic: rounding, the limits at the extremes and
// the fit of the proportions into a request.
#include "tools/adjust/KvResizeSizes.h"

#include <climits>
#include <gtest/gtest.h>

TEST(ResizeSizes, ProportionalSideRoundsAndStaysInRange) {
    struct TCase {
        int Side, Numerator, Denominator, Expected;
    };
    const TCase cases[] = {
        {750, 333, 1000, 250},    // 249.75 rounds up
        {750, 334, 1000, 251},    // 250.5: halves away from zero
        {3, 1, 2, 2},             // 1.5
        {1, 100, 32767, 1},       // 0.003 would be 0: 1
        {1, 1, 32767, 1},         // a 32767 x 1 picture 1 wide stays 1 high
        {32767, 2, 1, 32767},     // 65534: the largest side
        {32767, 32767, 1, 32767}, // the product needs 64 bits, no overflow
        {INT_MAX, INT_MAX, INT_MAX, 32767},
        {100, 0, 50, 1},  // a zero side becomes 1
        {100, -5, 50, 1}, // negative never reaches the document
        {640, 7, 0, 640}, // no proportion to keep
    };
    for (const TCase& c : cases)
        EXPECT_EQ(ProportionalSide(c.Side, c.Numerator, c.Denominator), c.Expected)
            << c.Side << " * " << c.Numerator << " / " << c.Denominator;
}

TEST(ResizeSizes, TheRelativelyTooLargeSideShrinks) {
    struct TCase {
        int ImageW, ImageH, W, H, ExpectedW, ExpectedH;
    };
    const TCase cases[] = {
        {1600, 1200, 800, 800, 800, 600}, // the other side is never enlarged
        {1600, 1200, 800, 400, 533, 400},     {1200, 1600, 800, 800, 600, 800},
        {1600, 1200, 1600, 1200, 1600, 1200}, // already proportional
        {1, 32767, 500, 500, 1, 500},         // extreme: 0.015 wide becomes 1
        {32767, 1, 32767, 32767, 32767, 1},
    };
    for (const TCase& c : cases) {
        int w = c.W, h = c.H;
        ASSERT_TRUE(FitRequestedSize(c.ImageW, c.ImageH, w, h));
        EXPECT_EQ(w, c.ExpectedW) << c.ImageW << "x" << c.ImageH << " into " << c.W << "x" << c.H;
        EXPECT_EQ(h, c.ExpectedH) << c.ImageW << "x" << c.ImageH << " into " << c.W << "x" << c.H;
    }
    int w = 0, h = 300;
    EXPECT_FALSE(FitRequestedSize(100, 100, w, h)); // nothing changes with a 0 side
    EXPECT_EQ(w, 0);
    EXPECT_EQ(h, 300);
}
