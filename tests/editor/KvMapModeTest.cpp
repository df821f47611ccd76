// Map modes and point lists of the KvClasses unit.
#include "editor/KvClasses.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <limits>

namespace {

// Zoom gives both axes the same scale of Numerator device units per Denominator logical units and
// leaves the origins at their defaults, so Zoom(16, 1) shows each picture pixel as a 16-unit
// square.
TKvMapMode Zoom(int32_t Numerator, int32_t Denominator) {
    TKvMapMode m;
    m.DeviceExtent = {Numerator, Numerator};
    m.LogicalExtent = {Denominator, Denominator};
    return m;
}

struct TMapCase {
    int32_t Numerator, Denominator;
    // The same value is used for x and y, so one row checks both axes.
    int32_t Device;  // window x (and y)
    int32_t Logical; // the picture coordinate it shows
};

class DeviceToLogicalTable : public ::testing::TestWithParam<TMapCase> {};

// Results must round toward minus infinity: at 16/1, device -1 gives -1/16, which floors to -1
// where truncation would give 0; at 3/2, device 2 gives 2 * 2 / 3 = 1.33, so 1.
TEST_P(DeviceToLogicalTable, RoundsDownOnBothAxes) {
    const TMapCase c = GetParam();
    const TKvPoint p = Zoom(c.Numerator, c.Denominator).DeviceToLogical({c.Device, c.Device});
    EXPECT_EQ(p, (TKvPoint{c.Logical, c.Logical}));
}

// Negative device values are the rows that tell flooring from truncation; at 1/16 one device unit
// spans 16 picture pixels, so device 1 maps to 16.
INSTANTIATE_TEST_SUITE_P(Zooms, DeviceToLogicalTable,
                         ::testing::Values(TMapCase{16, 1, 0, 0}, TMapCase{16, 1, 15, 0},
                                           TMapCase{16, 1, 16, 1}, TMapCase{16, 1, -1, -1},
                                           TMapCase{3, 2, -1, -1}, TMapCase{3, 2, 2, 1},
                                           TMapCase{3, 2, 3, 2}, TMapCase{1, 16, 1, 16},
                                           TMapCase{1, 16, -1, -16}, TMapCase{1, 1, 7, 7}));

TEST(MapMode, LogicalToDeviceRoundsDownAndAddsTheOrigins) {
    TKvMapMode m = Zoom(2, 3);
    m.LogicalOrigin = {10, 20};
    m.DeviceOrigin = {-5, 7};
    // floor((x - 10) * 2 / 3) - 5: x = 9 gives floor(-2/3) = -1, so -6.
    EXPECT_EQ(m.LogicalToDevice({9, 20}), (TKvPoint{-6, 7}));
    // For x, 13 - 10 = 3 and 3 * 2 / 3 = 2, so 2 - 5 = -3; for y, 26 - 20 = 6 gives 4, and 4 + 7 =
    // 11.
    EXPECT_EQ(m.LogicalToDevice({13, 26}), (TKvPoint{-3, 11}));
    // Back: floor((x' + 5) * 3 / 2) + 10.
    EXPECT_EQ(m.DeviceToLogical({-3, 11}), (TKvPoint{13, 26}));
    EXPECT_EQ(m.DeviceToLogical({-6, 7}), (TKvPoint{8, 20})); // floor(-1.5) = -2
}

TEST(MapMode, RectanglesMapBothCorners) {
    TKvMapMode m = Zoom(1, 4);
    m.DeviceOrigin = {100, 50};
    // At a scale of 1/4, the corner (400, 300) becomes (100, 75), plus the origin (100, 50),
    // giving (200, 125).
    EXPECT_EQ(m.LogicalToDeviceRect({0, 0, 400, 300}), (TKvRect{100, 50, 200, 125}));
    TKvRect rects[2] = {{-4, -4, 4, 4}, {3, 3, 5, 5}};
    m.LogicalToDeviceRects(rects, 2);
    // Here floor(-4 / 4) = -1 and 4 / 4 = 1 around the origin, so the corners are 99 and 101.
    EXPECT_EQ(rects[0], (TKvRect{99, 49, 101, 51}));
    // Both 3 / 4 and 5 / 4 floor toward the lower unit, giving 0 and 1, so this rectangle keeps a
    // width of one device unit.
    EXPECT_EQ(rects[1], (TKvRect{100, 50, 101, 51}));
    EXPECT_EQ(m.DeviceToLogicalRect({100, 50, 200, 125}), (TKvRect{0, 0, 400, 300}));
}

TEST(MapMode, ExtremeCoordinatesNeitherWrapNorFault) {
    TKvMapMode m = Zoom(16, 1);
    constexpr int32_t big = std::numeric_limits<int32_t>::max();
    // The product overflows 32 bits; the result is held to the range instead of wrapping.
    EXPECT_EQ(m.LogicalToDevice({big, -big}), (TKvPoint{big, std::numeric_limits<int32_t>::min()}));
    // A zero extent maps everything to the other origin.
    TKvMapMode flat = Zoom(0, 1);
    flat.LogicalOrigin = {3, 4};
    EXPECT_EQ(flat.DeviceToLogical({50, 60}), (TKvPoint{3, 4}));
    // Logical points land on the device origin, which is still at its default here.
    EXPECT_EQ(flat.LogicalToDevice({50, 60}), (TKvPoint{0, 0}));
}

// Add answers the index of the new point, and Get answers false for any index outside the list,
// leaving out unchanged.
TEST(PointList, CopiesInAndOutAndRemoves) {
    TKvPointList list;
    TKvPoint p{1, 2};
    EXPECT_EQ(list.Add(p), 0);
    p.X = 99; // the list holds its own copy
    EXPECT_EQ(list.Add({3, 4}), 1);
    TKvPoint out{-1, -1};
    ASSERT_TRUE(list.Get(0, out));
    EXPECT_EQ(out, (TKvPoint{1, 2}));
    EXPECT_FALSE(list.Get(2, out));
    EXPECT_FALSE(list.Get(-1, out));
    EXPECT_EQ(out, (TKvPoint{1, 2}));
    // Deleting index 0 moves the remaining point to index 0, while deleting an index past the end
    // leaves the count at 1.
    list.Delete(0);
    list.Delete(5);
    ASSERT_EQ(list.Count(), 1);
    ASSERT_TRUE(list.Get(0, out));
    EXPECT_EQ(out, (TKvPoint{3, 4}));
    list.Clear();
    EXPECT_EQ(list.Count(), 0);
}

} // namespace
