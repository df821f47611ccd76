// The elastic tool's pixel work without the GUI: profiles, the tiled field
// and the lazy snapshot, the Warp and Bloat/Pucker dabs, the nearest refresh
// and the interpolation pass, at the picture's edges too.
#include "tools/elastic/KvElastic.h"
#include "tools/elastic/KvElasticField.h"
#include "tools/retouch/KvFootprints.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <new>

namespace {

TKvPixel PatternAt(int32_t X, int32_t Y) {
    return MakePixel(static_cast<uint8_t>(X * 3 + Y), static_cast<uint8_t>(Y * 5 + X),
                     static_cast<uint8_t>((X ^ Y) * 7));
}

TKvPixelBuffer Picture(int32_t W, int32_t H) {
    TKvPixelBuffer p(KvPixelFormat24, {0, 0, W, H});
    for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x)
            *reinterpret_cast<TKvPixel*>(p.PixelAt(x, y)) = PatternAt(x, y);
    return p;
}

TKvPixel PixelOf(const TKvPixels& P, int32_t X, int32_t Y) {
    return *reinterpret_cast<const TKvPixel*>(P.PixelAt(X, Y));
}

bool SamePixels(const TKvPixels& A, const TKvPixels& B) {
    if (A.GetBounds() != B.GetBounds())
        return false;
    for (int32_t y = A.Top; y < A.Top + A.Height; ++y)
        if (std::memcmp(A.PixelAt(A.Left, y), B.PixelAt(A.Left, y),
                        static_cast<std::size_t>(A.Width) * 3) != 0)
            return false;
    return true;
}

// A picture with its snapshot and field, and the brush of the tool
// (footprint: soft disc, opacity 255, hardness 128).
struct TElasticBench {
    TElasticBench(int32_t W, int32_t H, int Size, int Type = ElasticCos, int Effect = ElasticWarp)
        : Image(Picture(W, H)), Before(Picture(W, H)) {
        Field.Reset(W, H);
        Snapshot.Reset(Image);
        Profile.Build(Size, Type, Effect);
        BuildSoftDisc(Footprint, Size, 255, 128);
    }
    TKvElasticTarget Target() { return TKvElasticTarget{Field, Snapshot, Image}; }
    TKvRect Warp(TKvPoint Center, TKvDelta Motion) {
        return ElasticWarpDab(Target(), Profile, Footprint, Center, Motion, Changed);
    }
    TKvRect Bloat(TKvPoint Start, TKvPoint Current) {
        return ElasticBloatDab(Target(), Profile, Footprint, Start, Current, Strength, Changed);
    }

    TKvPixelBuffer Image;
    TKvPixelBuffer Before;
    TKvDisplacementField Field;
    TKvElasticSnapshot Snapshot;
    TKvElasticProfile Profile;
    TKvPixelMask Footprint;
    bool Changed = false;
    double Strength = 0;
};

// Restores the tile limit however a test ends.
struct TTileLimit {
    explicit TTileLimit(std::size_t Bytes) { SetElasticTileLimit(Bytes); }
    ~TTileLimit() { SetElasticTileLimit(std::numeric_limits<std::size_t>::max()); }
};

// ---------------------------------------------------------------------------
// Profiles.

TEST(ElasticProfile, EachProfileAtTheCentreHalfwayTheEdgeAndOutside) {
    const double h = std::cos(std::numbers::pi / 4); // p halfway out
    struct {
        int Type;
        double Halfway;
    } const cases[] = {
        {ElasticCos4, h * h * h * h},
        {ElasticCos2, h * h},
        {ElasticCos, h},
        {ElasticCos12, std::sqrt(h)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Type);
        EXPECT_DOUBLE_EQ(ElasticProfileValue(c.Type, 0, 20), 1.0);
        EXPECT_NEAR(ElasticProfileValue(c.Type, 10, 20), c.Halfway, 1e-12);
        EXPECT_NEAR(ElasticProfileValue(c.Type, 20, 20), 0.0, 1e-7);
        EXPECT_EQ(ElasticProfileValue(c.Type, 25, 20), 0.0);
        EXPECT_EQ(ElasticProfileValue(c.Type, 1000, 20), 0.0);
    }
    // The softer profiles fall faster: Cos4 < Cos2 < Cos < Cos12 inside the brush.
    EXPECT_LT(ElasticProfileValue(ElasticCos4, 7, 20), ElasticProfileValue(ElasticCos2, 7, 20));
    EXPECT_LT(ElasticProfileValue(ElasticCos2, 7, 20), ElasticProfileValue(ElasticCos, 7, 20));
    EXPECT_LT(ElasticProfileValue(ElasticCos, 7, 20), ElasticProfileValue(ElasticCos12, 7, 20));
}

TEST(ElasticProfile, BloatPointsToTheCentrePuckerAwayWarpHasNoDirections) {
    TKvElasticProfile bloat, pucker;
    bloat.Build(10, ElasticCos, ElasticBloat);
    pucker.Build(10, ElasticCos, ElasticPucker);
    // (7, 5) lies right of the centre (5, 5): Bloat looks back towards it.
    EXPECT_LT(bloat.Direction(7, 5).DX, 0);
    EXPECT_EQ(bloat.Direction(7, 5).DY, 0);
    EXPECT_GT(pucker.Direction(7, 5).DX, 0);
    EXPECT_FLOAT_EQ(bloat.Direction(7, 5).DX, static_cast<float>((5 - 7) * bloat.Weight(7, 5)));
    EXPECT_EQ(bloat.Direction(5, 5), TKvDelta{});
    EXPECT_DOUBLE_EQ(bloat.Weight(5, 5), 1.0);
    // Rebuilt only for another size, type or effect.
    EXPECT_TRUE(bloat.Matches(10, ElasticCos, ElasticBloat));
    EXPECT_FALSE(bloat.Matches(11, ElasticCos, ElasticBloat));
    EXPECT_FALSE(bloat.Matches(10, ElasticCos2, ElasticBloat));
    EXPECT_FALSE(bloat.Matches(10, ElasticCos, ElasticPucker));
}

// ---------------------------------------------------------------------------
// The field and the snapshot.

TEST(ElasticField, MissingTilesAreZeroSharedTilesAreCopiedBeforeWriting) {
    TKvDisplacementField a;
    a.Reset(200, 100);
    EXPECT_EQ(a.TileCount(), 0u);
    EXPECT_EQ(a.At(199, 99), TKvDelta{});
    a.Prepare({60, 10, 70, 20}); // two tiles across
    EXPECT_EQ(a.TileCount(), 2u);
    a.Writable(65, 15) = TKvDelta{1.5f, -2};

    TKvDisplacementField b;
    b.Assign(a);
    b.Prepare({65, 15, 66, 16});
    b.Writable(65, 15) = TKvDelta{9, 9};
    EXPECT_EQ(a.At(65, 15), (TKvDelta{1.5f, -2}));
    EXPECT_EQ(b.At(65, 15), (TKvDelta{9, 9}));

    // A block holds the tiles; restoring it brings the values back.
    const TKvDisplacementBlock before = a.Block({60, 10, 70, 20});
    a.Prepare({60, 10, 70, 20});
    a.Writable(65, 15) = TKvDelta{};
    a.Restore(before);
    EXPECT_EQ(a.At(65, 15), (TKvDelta{1.5f, -2}));
    // A block of a field of another size brings its size along.
    TKvDisplacementField c;
    c.Reset(10, 10);
    c.Restore(before);
    EXPECT_EQ(c.Width(), 200);
    EXPECT_EQ(c.At(65, 15), (TKvDelta{1.5f, -2}));
}

TEST(ElasticField, TilesCountInTheBudgetAndARefusedTileChangesNoValue) {
    const std::size_t start = ElasticTileBytes();
    {
        TKvDisplacementField f;
        f.Reset(6000, 4000); // 24 MP: no tile until one is written
        EXPECT_EQ(ElasticTileBytes(), start);
        f.Prepare({0, 0, 64, 64});
        EXPECT_EQ(ElasticTileBytes(), start + sizeof(TKvDisplacementField::TTile));
        f.Writable(3, 3) = TKvDelta{2, 2};
        TTileLimit limit(ElasticTileBytes());
        EXPECT_THROW(f.Prepare({0, 0, 200, 64}), std::bad_alloc);
        EXPECT_EQ(f.At(3, 3), (TKvDelta{2, 2}));
        EXPECT_EQ(f.At(100, 3), TKvDelta{});
    }
    EXPECT_EQ(ElasticTileBytes(), start);
}

TEST(ElasticSnapshot, KeepsThePictureAsItWasWhereItIsWrittenLater) {
    TKvPixelBuffer image = Picture(100, 70);
    TKvElasticSnapshot snapshot;
    snapshot.Reset(image);
    snapshot.Capture({10, 10, 20, 20});
    EXPECT_EQ(snapshot.TileCount(), 1u);
    const TKvPixel white = MakePixel(255, 255, 255);
    *reinterpret_cast<TKvPixel*>(image.PixelAt(15, 15)) = white;
    EXPECT_EQ(snapshot.At(15, 15), PatternAt(15, 15));
    // The last tiles are partly outside the picture.
    snapshot.Capture({90, 60, 100, 70});
    EXPECT_EQ(snapshot.At(99, 69), PatternAt(99, 69));
    // A tile never captured is read from the picture.
    EXPECT_EQ(snapshot.At(70, 5), PatternAt(70, 5));
}

// ---------------------------------------------------------------------------
// Dabs.

TEST(ElasticWarp, AZeroLengthMoveChangesNothing) {
    TElasticBench b(120, 90, 40);
    b.Warp({60, 45}, TKvDelta{0, 0});
    EXPECT_FALSE(b.Changed);
    EXPECT_TRUE(SamePixels(b.Image, b.Before));
}

TEST(ElasticWarp, TheCentreLooksBackAlongTheMotionAndTheLastColumnAndRowStay) {
    TElasticBench b(120, 90, 40);
    const TKvRect area = b.Warp({60, 45}, TKvDelta{-7, 3}); // the mouse moved by (7, -3)
    EXPECT_TRUE(b.Changed);
    // Offsets 0 .. 2r - 1 of the brush square.
    EXPECT_EQ(area, (TKvRect{40, 25, 80, 65}));
    EXPECT_EQ(b.Field.At(60, 45), (TKvDelta{-7, 3}));
    EXPECT_EQ(PixelOf(b.Image, 60, 45), PatternAt(53, 48));
    // The weight falls towards the edge; the square's last column and row are never displaced.
    EXPECT_LT(std::fabs(b.Field.At(70, 45).DX), 7.0f);
    EXPECT_GT(std::fabs(b.Field.At(70, 45).DX), 0.0f);
    for (int32_t i = 25; i <= 65; ++i) {
        EXPECT_EQ(b.Field.At(80, i), TKvDelta{});
        EXPECT_EQ(b.Field.At(i + 15, 65), TKvDelta{});
    }
    // A second dab in the same place adds to the first.
    b.Warp({60, 45}, TKvDelta{-7, 3});
    EXPECT_EQ(b.Field.At(60, 45), (TKvDelta{-14, 6}));
    EXPECT_EQ(PixelOf(b.Image, 60, 45), PatternAt(46, 51));
}

TEST(ElasticWarp, AtThePictureEdgesSourcesAreClampedAndOnlyThePictureIsWritten) {
    struct {
        TKvPoint Center;
        TKvDelta Motion;
        TKvPoint Pixel;  // a pixel of the brush's centre
        TKvPoint Source; // where it looks, clamped
    } const cases[] = {
        {{0, 30}, {-9, 0}, {0, 30}, {0, 30}},      // left edge, looking further left
        {{59, 30}, {12, 0}, {59, 30}, {59, 30}},   // right edge, looking right
        {{20, 0}, {0, -20}, {20, 0}, {20, 0}},     // top
        {{20, 39}, {3, 30}, {20, 39}, {23, 39}},   // bottom, sideways too
        {{-10, 20}, {-5, 0}, {0, 20}, {0, 20}},    // centre outside the picture
        {{30, 20}, {-100, -100}, {30, 20}, {0, 0}} // far beyond the corner
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.Center.X << "," << c.Center.Y);
        TElasticBench b(60, 40, 30);
        const TKvRect area = b.Warp(c.Center, c.Motion);
        EXPECT_EQ(IntersectRect(area, TKvRect{0, 0, 60, 40}), area);
        EXPECT_EQ(PixelOf(b.Image, c.Pixel.X, c.Pixel.Y), PatternAt(c.Source.X, c.Source.Y));
        // The interpolation leaves out sources outside the picture and never
        // reads there: the pixel stays a colour of the picture.
        ElasticInterpolate(b.Target(), area);
        const TKvPixel p = PixelOf(b.Image, c.Pixel.X, c.Pixel.Y);
        EXPECT_EQ(p, PatternAt(c.Source.X, c.Source.Y));
    }
}

TEST(ElasticBloat, CentredWhereTheStrokeBeganCappedAt100AndLoweredWhenDraggedBack) {
    // Full strength at 100 pixels of drag, not more at 150.
    TElasticBench at100(200, 200, 60, ElasticCos, ElasticBloat);
    at100.Bloat({100, 100}, {100, 100});
    at100.Bloat({100, 100}, {200, 100});
    TElasticBench at150(200, 200, 60, ElasticCos, ElasticBloat);
    at150.Bloat({100, 100}, {100, 100});
    at150.Bloat({100, 100}, {250, 100});
    for (const TKvPoint p : {TKvPoint{110, 100}, TKvPoint{90, 85}, TKvPoint{100, 125}}) {
        EXPECT_EQ(at100.Field.At(p.X, p.Y), at150.Field.At(p.X, p.Y));
        // The displacement at full strength is the profile's direction.
        const TKvDelta d = at100.Profile.Direction(p.X - 100 + 30, p.Y - 100 + 30);
        EXPECT_NEAR(at100.Field.At(p.X, p.Y).DX, d.DX, 1e-4);
        EXPECT_NEAR(at100.Field.At(p.X, p.Y).DY, d.DY, 1e-4);
    }
    // The effect is centred at the start, whichever way the mouse went:
    // (110, 100) looks back towards (100, 100).
    EXPECT_LT(at100.Field.At(110, 100).DX, 0);
    EXPECT_EQ(at100.Field.At(100, 100), TKvDelta{});
    EXPECT_EQ(at100.Field.At(140, 100), TKvDelta{}); // outside the brush

    // Dragged out and exactly back: every displacement returns to what it
    // was, up to rounding.
    TElasticBench back(200, 200, 60, ElasticCos, ElasticPucker);
    for (const TKvPoint p : {TKvPoint{100, 100}, TKvPoint{130, 110}, TKvPoint{160, 150},
                             TKvPoint{120, 100}, TKvPoint{100, 100}})
        back.Bloat({100, 100}, p);
    EXPECT_TRUE(back.Changed);
    for (int32_t y = 70; y < 130; ++y)
        for (int32_t x = 70; x < 130; ++x) {
            EXPECT_NEAR(back.Field.At(x, y).DX, 0, 1e-5);
            EXPECT_NEAR(back.Field.At(x, y).DY, 0, 1e-5);
        }
    EXPECT_EQ(back.Strength, 0);
}

TEST(ElasticDabs, TilesThatCannotBeHadLeaveThePictureAndTheFieldAsTheyWere) {
    for (const int effect : {ElasticWarp, ElasticBloat}) {
        SCOPED_TRACE(effect);
        TElasticBench b(300, 200, 100, ElasticCos, effect);
        TTileLimit limit(ElasticTileBytes()); // not one more tile
        EXPECT_THROW(effect == ElasticWarp ? b.Warp({150, 100}, {5, 5})
                                           : b.Bloat({150, 100}, {180, 100}),
                     std::bad_alloc);
        EXPECT_TRUE(SamePixels(b.Image, b.Before));
        EXPECT_EQ(b.Field.TileCount(), 0u);
    }
}

// ---------------------------------------------------------------------------
// The interpolation pass.

TEST(ElasticInterpolation, WholeShiftsAreExactHalfShiftsAverageAndTinyOnesAreSkipped) {
    TElasticBench b(100, 60, 20);
    b.Field.Prepare({0, 0, 100, 60});
    b.Field.Writable(10, 10) = TKvDelta{3, -2};                // whole pixels
    b.Field.Writable(20, 10) = TKvDelta{0.5f, 0};              // between two pixels
    b.Field.Writable(30, 10) = TKvDelta{0.000004f, 0.000004f}; // below 0.00001
    b.Field.Writable(40, 10) = TKvDelta{-50, 0};               // far outside: nearest, clamped
    const TKvPixel marker = MakePixel(1, 2, 3);
    *reinterpret_cast<TKvPixel*>(b.Image.PixelAt(30, 10)) = marker;
    ElasticInterpolate(b.Target(), {0, 0, 100, 60});
    EXPECT_EQ(PixelOf(b.Image, 10, 10), PatternAt(13, 8));
    const TKvPixel l = PatternAt(20, 10), r = PatternAt(21, 10), mid = PixelOf(b.Image, 20, 10);
    EXPECT_NEAR(mid.R, (l.R + r.R) / 2.0, 0.51);
    EXPECT_NEAR(mid.G, (l.G + r.G) / 2.0, 0.51);
    EXPECT_NEAR(mid.B, (l.B + r.B) / 2.0, 0.51);
    EXPECT_EQ(PixelOf(b.Image, 30, 10), marker);
    EXPECT_EQ(PixelOf(b.Image, 40, 10), PatternAt(0, 10));
    // Pixels without displacement are not touched.
    EXPECT_EQ(PixelOf(b.Image, 50, 30), PatternAt(50, 30));
}

TEST(ElasticInterpolation, ReadsNothingOutsideAPictureInsideALargerBuffer) {
    // The picture is the inside of a buffer whose frame is magenta; the
    // snapshot's picture is only the inside, so magenta must never appear.
    const TKvPixel magenta = MakePixel(255, 0, 255);
    TKvPixelBuffer outer(KvPixelFormat24, {0, 0, 80, 60});
    for (int32_t y = 0; y < 60; ++y)
        for (int32_t x = 0; x < 80; ++x)
            *reinterpret_cast<TKvPixel*>(outer.PixelAt(x, y)) = magenta;
    TKvPixels inside;
    InitPixels(inside, {0, 0, 60, 40}, outer.PixelAt(10, 10), KvPixelFormat24, outer.LineSize);
    for (int32_t y = 0; y < 40; ++y)
        for (int32_t x = 0; x < 60; ++x)
            *reinterpret_cast<TKvPixel*>(inside.PixelAt(x, y)) = PatternAt(x, y);
    TKvDisplacementField field;
    field.Reset(60, 40);
    TKvElasticSnapshot snapshot;
    snapshot.Reset(inside);
    field.Prepare({0, 0, 60, 40});
    // Every pixel looks 0.7 pixel outward, towards the nearest edge.
    for (int32_t y = 0; y < 40; ++y)
        for (int32_t x = 0; x < 60; ++x)
            field.Writable(x, y) = TKvDelta{x < 30 ? -0.7f : 0.7f, y < 20 ? -1.3f : 1.3f};
    const TKvElasticTarget target{field, snapshot, inside};
    ElasticInterpolate(target, {0, 0, 60, 40});
    for (int32_t y = 0; y < 40; ++y)
        for (int32_t x = 0; x < 60; ++x)
            ASSERT_NE(PixelOf(inside, x, y), magenta) << x << "," << y;
    EXPECT_EQ(PixelOf(outer, 9, 9), magenta);
}

TEST(ElasticInterpolation, ReportsEveryColumnOfTheRectangle) {
    TElasticBench b(300, 50, 20);
    int columns = 0;
    ElasticInterpolate(b.Target(), {5, 0, 250, 50}, [&](int Columns) { columns += Columns; });
    EXPECT_EQ(columns, 245);
}

} // namespace
