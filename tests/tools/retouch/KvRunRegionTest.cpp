/*
 * Tests TKvRunRegion, which holds pixels as per-row lists of half-open [Left, Right) runs, and the
 * run-list functions UniteRuns, IntersectRuns and SubtractRuns. A seeded random test builds
 * regions with AddRun and AddRegion next to a std::set of pixels and, after every edit, checks the
 * runs' form and the pixels against the set; at the end of each trial it also checks area,
 * bounding box, InnerBorder and Invert. The remaining tests pin down union and offset, borders of
 * thin, thick and holed shapes, and mapping through zoom and clip.
 */
#include "tools/retouch/KvRunRegion.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <utility>
#include <vector>

namespace {

using TRuns = std::vector<TKvRun>;
using TPixelSet = std::set<std::pair<int32_t, int32_t>>; // (y, x)

// Bottom is exclusive, matching the half-open runs walked inside each row.
TPixelSet PixelsOf(const TKvRunRegion& Region) {
    TPixelSet pixels;
    for (int32_t y = Region.Top(); y < Region.Bottom(); ++y)
        for (const TKvRun& r : Region.Row(y))
            for (int32_t x = r.Left; x < r.Right; ++x)
                pixels.insert({y, x});
    return pixels;
}

// Every row's runs are sorted, non-empty and neither overlap nor touch; the
// first and last rows hold runs.
void ExpectWellFormed(const TKvRunRegion& Region) {
    if (Region.IsEmpty())
        return;
    EXPECT_FALSE(Region.Row(Region.Top()).empty());
    EXPECT_FALSE(Region.Row(Region.Bottom() - 1).empty());
    for (int32_t y = Region.Top(); y < Region.Bottom(); ++y) {
        const auto row = Region.Row(y);
        for (std::size_t i = 0; i < row.size(); ++i) {
            EXPECT_LT(row[i].Left, row[i].Right) << "row " << y;
            if (i > 0) {
                // The strict comparison means touching runs such as [0, 2) and [2, 4) count as
                // malformed; they must have been merged into one.
                EXPECT_LT(row[i - 1].Right, row[i].Left) << "row " << y;
            }
        }
    }
}

TEST(RunLists, UniteIntersectSubtract) {
    const struct {
        TRuns A, B, United, Common, AMinusB;
    } cases[] = {
        {{}, {}, {}, {}, {}},
        {{{0, 5}}, {}, {{0, 5}}, {}, {{0, 5}}},
        {{}, {{0, 5}}, {{0, 5}}, {}, {}},
        {{{0, 5}}, {{5, 8}}, {{0, 8}}, {}, {{0, 5}}},               // touching runs join
        {{{0, 5}}, {{2, 3}}, {{0, 5}}, {{2, 3}}, {{0, 2}, {3, 5}}}, // a hole
        {{{0, 2}, {4, 6}, {8, 10}},
         {{1, 9}},
         {{0, 10}},
         {{1, 2}, {4, 6}, {8, 9}},
         {{0, 1}, {9, 10}}},
        {{{-5, -1}}, {{-3, 7}, {9, 11}}, {{-5, 7}, {9, 11}}, {{-3, -1}}, {{-5, -3}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(UniteRuns(c.A, c.B), c.United);
        // Union and intersection are checked both ways round; subtraction only one way, since it
        // is not symmetric.
        EXPECT_EQ(UniteRuns(c.B, c.A), c.United);
        EXPECT_EQ(IntersectRuns(c.A, c.B), c.Common);
        EXPECT_EQ(IntersectRuns(c.B, c.A), c.Common);
        EXPECT_EQ(SubtractRuns(c.A, c.B), c.AMinusB);
    }
}

// Random regions built run by run and region by region, compared with a set of
// pixels built alongside: pixels, bounding box, area, border and inversion.
TEST(RunRegion, AgreesWithAPixelSetUnderRandomEdits) {
    // A fixed seed makes every trial repeatable, so a failing trial and step number can be rerun.
    std::mt19937 random(7);
    auto pick = [&](int Lo, int Hi) { return std::uniform_int_distribution<int>(Lo, Hi)(random); };
    for (int trial = 0; trial < 40; ++trial) {
        TKvRunRegion region;
        TPixelSet model;
        for (int step = 0; step < 12; ++step) {
            // About one step in three adds a whole offset, clipped region instead of a single run.
            if (pick(0, 2) == 0) {
                TKvRunRegion other;
                TPixelSet otherModel;
                for (int k = 0; k < 6; ++k) {
                    const int y = pick(-3, 3), l = pick(-4, 4), w = pick(0, 5);
                    other.AddRun(y, l, l + w);
                    for (int x = l; x < l + w; ++x)
                        otherModel.insert({y, x});
                }
                const int dx = pick(-10, 10), dy = pick(-10, 10);
                // Left and Top lie in -12..0 and Right and Bottom in 0..12, so the clip can have
                // zero width or height.
                const TKvRect clip{pick(-12, 0), pick(-12, 0), pick(0, 12), pick(0, 12)};
                region.AddRegion(other, dx, dy, clip);
                // The clip applies to the moved position: a pixel is kept only if (x + dx, y + dy)
                // lies inside it.
                for (auto [y, x] : otherModel)
                    if (clip.Contains(x + dx, y + dy))
                        model.insert({y + dy, x + dx});
            } else {
                // A width of 0 or -1 gives an empty or reversed run, which the model loop adds
                // nothing for, so AddRun must add nothing too.
                const int y = pick(-12, 12), l = pick(-12, 12), w = pick(-1, 8);
                region.AddRun(y, l, l + w);
                for (int x = l; x < l + w; ++x)
                    model.insert({y, x});
            }
            ExpectWellFormed(region);
            ASSERT_EQ(PixelsOf(region), model) << "trial " << trial << " step " << step;
        }
        EXPECT_EQ(region.Area(), static_cast<int64_t>(model.size()));
        EXPECT_EQ(region.IsEmpty(), model.empty());
        // The box starts empty, so UnionRect has to ignore an empty rectangle for this to match a
        // region away from the origin.
        TKvRect box{};
        for (auto [y, x] : model)
            box = UnionRect(box, TKvRect{x, y, x + 1, y + 1});
        EXPECT_EQ(region.BoundingBox(), box);

        TPixelSet border;
        // A border pixel lacks at least one of its four side neighbours; diagonal neighbours do
        // not count.
        for (auto [y, x] : model)
            if (!model.count({y, x - 1}) || !model.count({y, x + 1}) || !model.count({y - 1, x}) ||
                !model.count({y + 1, x}))
                border.insert({y, x});
        const TKvRunRegion inner = region.InnerBorder();
        ExpectWellFormed(inner);
        EXPECT_EQ(PixelsOf(inner), border) << "trial " << trial;

        // Inversion touches exactly the region's pixels inside the clip.
        TKvPixelBuffer pixels(KvPixelFormat24, TKvRect{-15, -15, 15, 15});
        const TKvRect clip{-6, -9, 11, 4};
        // Invert is applied once to a fresh buffer; the region's pixels inside the clip are
        // expected at 255, all others at 0, on channels 0 and 2.
        region.Invert(pixels, clip);
        for (int32_t y = -15; y < 15; ++y)
            for (int32_t x = -15; x < 15; ++x) {
                const uint8_t expected = model.count({y, x}) && clip.Contains(x, y) ? 255 : 0;
                const uint8_t* p = pixels.PixelAt(x, y);
                ASSERT_EQ(p[0], expected) << x << "," << y;
                ASSERT_EQ(p[2], expected) << x << "," << y;
            }
    }
}

TEST(RunRegion, UniteAndOffset) {
    TKvRunRegion a = TKvRunRegion::FromRect(TKvRect{0, 0, 3, 2});
    TKvRunRegion b = TKvRunRegion::FromRect(TKvRect{2, 1, 6, 4});
    a.Unite(b);
    // The two rectangles share only pixel (2, 1), counted once.
    EXPECT_EQ(a.Area(), 6 + 12 - 1);
    a.Offset(10, -20);
    // The union's box {0, 0, 6, 4} moves by (10, -20).
    EXPECT_EQ(a.BoundingBox(), (TKvRect{10, -20, 16, -16}));
    EXPECT_TRUE(a.Contains(15, -17));
    // (15, -17) came from (5, 3), inside the second rectangle; (10, -17) came from (0, 3), below
    // the first one.
    EXPECT_FALSE(a.Contains(10, -17));
    a.Clear();
    EXPECT_TRUE(a.IsEmpty());
    EXPECT_EQ(a.BoundingBox(), TKvRect{});
}

TEST(RunRegion, BorderOfThinAndThickShapes) {
    // A rectangle of 5 x 4 keeps its 3 x 2 inside; one two pixels high is all border.
    EXPECT_EQ(TKvRunRegion::FromRect(TKvRect{0, 0, 5, 4}).InnerBorder().Area(), 20 - 6);
    // A rectangle two pixels high has no pixel with both vertical neighbours, so all 18 are
    // border.
    EXPECT_EQ(TKvRunRegion::FromRect(TKvRect{0, 0, 9, 2}).InnerBorder().Area(), 18);
    // A hole is outlined too.
    TKvRunRegion ring = TKvRunRegion::FromRect(TKvRect{0, 0, 7, 7});
    TKvRunRegion withHole;
    // Row 3 loses the run [3, 4), punching a one-pixel hole at (3, 3).
    for (int32_t y = 0; y < 7; ++y)
        for (const TKvRun& r : SubtractRuns(ring.Row(y), y == 3 ? TRuns{{3, 4}} : TRuns{}))
            withHole.AddRun(y, r.Left, r.Right);
    const TKvRunRegion border = withHole.InnerBorder();
    EXPECT_TRUE(border.Contains(3, 2));
    EXPECT_TRUE(border.Contains(2, 3));
    EXPECT_FALSE(border.Contains(2, 2)); // a diagonal neighbour of the hole only
    // The 7 x 7 square's outer ring holds 49 - 25 = 24 pixels, and the hole adds its 4 side
    // neighbours.
    EXPECT_EQ(border.Area(), 24 + 4);
}

TEST(RunRegion, MappedThroughZoomsAndClip) {
    const TKvRunRegion square = TKvRunRegion::FromRect(TKvRect{2, 3, 5, 5});
    const TKvRect everywhere{-1000, -1000, 1000, 1000};

    TKvMapMode one;
    one.DeviceOrigin = TKvPoint{10, 20};
    // A device origin only shifts the region, here by (10, 20).
    EXPECT_EQ(square.Mapped(one, everywhere), TKvRunRegion::FromRect(TKvRect{12, 23, 15, 25}));

    TKvMapMode four;
    four.DeviceExtent = TKvPoint{4, 4};
    // A device extent of 4 scales each edge: [2, 5) x [3, 5) becomes [8, 20) x [12, 20).
    EXPECT_EQ(square.Mapped(four, everywhere), TKvRunRegion::FromRect(TKvRect{8, 12, 20, 20}));
    // Only the part inside the clip.
    EXPECT_EQ(square.Mapped(four, TKvRect{10, 0, 13, 14}),
              TKvRunRegion::FromRect(TKvRect{10, 12, 13, 14}));

    // At 1/2 a row maps to [floor(y / 2), floor((y + 1) / 2)): only odd rows
    // and runs that cross an even column show.
    TKvMapMode half;
    half.LogicalExtent = TKvPoint{2, 2};
    // Rows 3 and 4 map to [1, 2) and [2, 2), and columns [2, 5) to [1, 2), leaving the single
    // pixel (1, 1).
    EXPECT_EQ(square.Mapped(half, everywhere), TKvRunRegion::FromRect(TKvRect{1, 1, 2, 2}));

    // An empty clip, like an empty region, yields an empty result.
    EXPECT_TRUE(square.Mapped(four, TKvRect{}).IsEmpty());
    EXPECT_TRUE(TKvRunRegion().Mapped(four, everywhere).IsEmpty());
}

} // namespace
