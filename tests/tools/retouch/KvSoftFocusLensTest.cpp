#include "tools/retouch/KvSoftFocusLens.h"

#include "tools/retouch/KvCrease.h"
#include "tools/retouch/KvFootprints.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

namespace {

TKvPixel& Pixel(const TKvPixels& P, int32_t X, int32_t Y) {
    return *reinterpret_cast<TKvPixel*>(P.PixelAt(X, Y));
}

TKvPixelBuffer NoisyPicture(int32_t W, int32_t H, unsigned Seed) {
    TKvPixelBuffer p(KvPixelFormat24, TKvRect{0, 0, W, H});
    std::mt19937 random(Seed);
    std::uniform_int_distribution<int> noise(-12, 12);
    for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x)
            Pixel(p, x, y) = MakePixel(static_cast<uint8_t>(180 + noise(random)),
                                       static_cast<uint8_t>(130 + noise(random) + x / 4),
                                       static_cast<uint8_t>(110 + noise(random) - y / 4));
    return p;
}

TKvPixelBuffer Copy(const TKvPixels& P) {
    TKvPixelBuffer c(P.PixelFormat, P.GetBounds());
    c.CopyFrom(P);
    return c;
}

bool SamePixels(const TKvPixels& A, const TKvPixels& B) {
    if (A.GetBounds() != B.GetBounds())
        return false;
    for (int32_t y = A.Top; y < A.Top + A.Height; ++y)
        if (std::memcmp(A.PixelAt(A.Left, y), B.PixelAt(B.Left, y),
                        static_cast<std::size_t>(A.Width) * 3) != 0)
            return false;
    return true;
}

// The painted area of a stroke of pen dabs of Size at Points.
struct TStroke {
    TKvPixelMask Mask;
    TKvRunRegion Region;
};
TStroke Paint(int32_t Size, const std::vector<TKvPoint>& Points, const TKvRect& Picture) {
    TKvPixelMask footprint;
    TKvRunRegion pen;
    BuildHardDisc(footprint, Size, &pen, 255);
    TStroke stroke;
    for (const TKvPoint& p : Points) {
        const TKvRect dab = BrushRect(p.X, p.Y, Size);
        footprint.MoveTo(dab.Left, dab.Top);
        AddLensDab(stroke.Mask, stroke.Region, footprint, pen, Picture);
    }
    return stroke;
}

TEST(SoftFocusLens, DabsMarkTheDiscInsideThePictureOnly) {
    const TKvRect picture{0, 0, 40, 30};
    const TStroke once = Paint(9, {{2, 3}}, picture);
    TKvPixelMask disc;
    TKvRunRegion pen;
    BuildHardDisc(disc, 9, &pen, 255);
    pen.Offset(2 - 4, 3 - 4);
    TKvRunRegion inside;
    inside.AddRegion(pen, 0, 0, picture);
    EXPECT_EQ(once.Region, inside);
    EXPECT_EQ(once.Region.BoundingBox(), (TKvRect{0, 0, 7, 8}));
    for (int32_t y = -2; y < 8; ++y)
        for (int32_t x = -2; x < 7; ++x)
            EXPECT_EQ(once.Mask.ValueAt(x, y) && *once.Mask.ValueAt(x, y) == 255,
                      pen.Contains(x, y))
                << x << "," << y;

    // A second dab at the same place changes nothing.
    const TStroke twice = Paint(9, {{2, 3}, {2, 3}}, picture);
    EXPECT_EQ(twice.Region, once.Region);
    // A dab wholly outside the picture adds nothing to the region.
    EXPECT_TRUE(Paint(9, {{-20, 5}}, picture).Region.IsEmpty());
}

TEST(SoftFocusLens, FlatAreaAndEmptyRegionChangeNothing) {
    TKvPixelBuffer backup(KvPixelFormat24, TKvRect{0, 0, 60, 50});
    for (int32_t y = 0; y < 50; ++y)
        for (int32_t x = 0; x < 60; ++x)
            Pixel(backup, x, y) = MakePixel(200, 150, 120);
    TKvPixelBuffer image = Copy(backup);
    const TStroke stroke = Paint(15, {{20, 20}, {26, 22}, {34, 25}}, backup.GetBounds());
    EXPECT_EQ(ApplySoftFocusLens(stroke.Region, stroke.Mask, backup, image),
              stroke.Region.BoundingBox());
    EXPECT_TRUE(SamePixels(image, backup));

    const TKvPixelBuffer noisy = NoisyPicture(60, 50, 1);
    TKvPixelBuffer untouched = Copy(noisy);
    EXPECT_TRUE(ApplySoftFocusLens(TKvRunRegion(), TKvPixelMask(), noisy, untouched).IsEmpty());
    EXPECT_TRUE(SamePixels(untouched, noisy));
}

// A plain statement of the lens over a picture and a set of painted pixels:
// each column's runs from the backup, then each row's runs from that result.
TKvPixelBuffer ReferenceLens(const TKvPixels& Backup,
                             const std::vector<std::vector<bool>>& Painted) {
    TKvPixelBuffer out = Copy(Backup);
    const int32_t w = Backup.Width, h = Backup.Height;
    auto colorOf = [](TKvPixel p) {
        return p.R | static_cast<uint32_t>(p.G) << 8 | static_cast<uint32_t>(p.B) << 16;
    };
    auto pixelOf = [](uint32_t c) { return MakePixel(c & 255, (c >> 8) & 255, (c >> 16) & 255); };
    // The typical ripple, from every column's and every row's runs of the
    // backup.
    TRippleHistogram ripple;
    for (int pass = 0; pass < 2; ++pass) {
        const int32_t lines = pass == 0 ? w : h, length = pass == 0 ? h : w;
        for (int32_t line = 0; line < lines; ++line) {
            TColorArray run;
            for (int32_t i = 0; i <= length; ++i) {
                const TKvPoint p = pass == 0 ? TKvPoint{line, i} : TKvPoint{i, line};
                if (i < length && Painted[p.Y][p.X]) {
                    run.push_back(colorOf(Pixel(Backup, p.X, p.Y)));
                } else {
                    AddRunRipple(run, ripple);
                    run.clear();
                }
            }
        }
    }
    const double typical = TypicalRipple(ripple);
    if (typical <= 0)
        return out;
    for (int pass = 0; pass < 2; ++pass) {
        const TKvPixels& source = pass == 0 ? Backup : out;
        const int32_t lines = pass == 0 ? w : h, length = pass == 0 ? h : w;
        for (int32_t line = 0; line < lines; ++line) {
            int32_t k = 0;
            while (k < length) {
                auto xy = [&](int32_t i) {
                    return pass == 0 ? TKvPoint{line, i} : TKvPoint{i, line};
                };
                if (!Painted[xy(k).Y][xy(k).X]) {
                    ++k;
                    continue;
                }
                int32_t end = k;
                TColorArray run;
                while (end < length && Painted[xy(end).Y][xy(end).X]) {
                    run.push_back(colorOf(Pixel(source, xy(end).X, xy(end).Y)));
                    ++end;
                }
                const TColorArray corrected = CorrectColorRun(run, typical);
                for (int32_t i = k; i < end; ++i)
                    Pixel(out, xy(i).X, xy(i).Y) = pixelOf(corrected[i - k]);
                k = end;
            }
        }
    }
    return out;
}

TEST(SoftFocusLens, ColumnsFromTheBackupThenRowsFromTheirResult) {
    const TKvRect picture{0, 0, 70, 55};
    const TKvPixelBuffer backup = NoisyPicture(70, 55, 3);
    // Two overlapping strokes' worth of dabs, one leaving the picture, so that
    // runs start and end inside and at the picture's edge.
    const TStroke stroke =
        Paint(13, {{10, 10}, {18, 14}, {26, 20}, {40, 20}, {52, 30}, {66, 50}, {30, 40}}, picture);
    std::vector<std::vector<bool>> painted(55, std::vector<bool>(70));
    for (int32_t y = 0; y < 55; ++y)
        for (int32_t x = 0; x < 70; ++x)
            painted[y][x] = stroke.Region.Contains(x, y);

    TKvPixelBuffer image = Copy(backup);
    ApplySoftFocusLens(stroke.Region, stroke.Mask, backup, image);
    EXPECT_TRUE(SamePixels(image, ReferenceLens(backup, painted)));
}

TEST(SoftFocusLens, UnpaintedPixelsNeitherChangeNorContribute) {
    const TKvRect picture{0, 0, 64, 48};
    TKvPixelBuffer backup = NoisyPicture(64, 48, 5);
    // A dark spot inside the stroke, for the lens to correct.
    for (int32_t y = 21; y <= 23; ++y)
        for (int32_t x = 27; x <= 29; ++x) {
            TKvPixel& p = Pixel(backup, x, y);
            p = MakePixel(p.R / 2, p.G / 2, p.B / 2);
        }
    const TStroke stroke = Paint(11, {{20, 20}, {28, 22}, {36, 26}}, picture);
    TKvPixelBuffer image = Copy(backup);
    ApplySoftFocusLens(stroke.Region, stroke.Mask, backup, image);

    // Another picture that differs only outside the painted area.
    TKvPixelBuffer other = NoisyPicture(64, 48, 6);
    for (int32_t y = 0; y < 48; ++y)
        for (int32_t x = 0; x < 64; ++x)
            if (stroke.Region.Contains(x, y))
                Pixel(other, x, y) = Pixel(backup, x, y);
    TKvPixelBuffer otherImage = Copy(other);
    ApplySoftFocusLens(stroke.Region, stroke.Mask, other, otherImage);

    bool changedInside = false;
    for (int32_t y = 0; y < 48; ++y)
        for (int32_t x = 0; x < 64; ++x) {
            if (stroke.Region.Contains(x, y)) {
                ASSERT_EQ(Pixel(image, x, y), Pixel(otherImage, x, y)) << x << "," << y;
                changedInside |= Pixel(image, x, y) != Pixel(backup, x, y);
            } else {
                ASSERT_EQ(Pixel(image, x, y), Pixel(backup, x, y)) << x << "," << y;
                ASSERT_EQ(Pixel(otherImage, x, y), Pixel(other, x, y)) << x << "," << y;
            }
        }
    EXPECT_TRUE(changedInside);
}

} // namespace

TEST(SoftFocusLens, ABlemishIsFollowedFromItsStrongRunsIntoItsFaintOnes) {
    // Skin with a fine, even texture; a crease one pixel wide along row 20
    // whose depth alternates from column to column between one that clears
    // the full bar and one that clears only the lower bar; a pore of its own
    // beside it that clears the lower bar only. One stroke along the crease.
    const TKvRect picture{0, 0, 60, 40};
    TKvPixelBuffer clean(KvPixelFormat24, picture);
    for (int32_t y = 0; y < 40; ++y)
        for (int32_t x = 0; x < 60; ++x) {
            const int t = (x * 7 + y * 13) % 5 - 2;
            Pixel(clean, x, y) =
                MakePixel(static_cast<uint8_t>(190 + t), static_cast<uint8_t>(140 + t),
                          static_cast<uint8_t>(120 + t));
        }
    TKvPixelBuffer backup = Copy(clean);
    // Darker by Levels of brightness, as shadow darkens: every channel by
    // one factor.
    auto darken = [&](int32_t X, int32_t Y, int Levels) {
        TKvPixel& p = Pixel(backup, X, Y);
        const double k = 1 - Levels / (0.299 * p.R + 0.587 * p.G + 0.114 * p.B);
        p = MakePixel(static_cast<uint8_t>(p.R * k), static_cast<uint8_t>(p.G * k),
                      static_cast<uint8_t>(p.B * k));
    };
    for (int32_t x = 10; x <= 50; ++x)
        darken(x, 20, x % 2 ? 27 : 45);
    darken(30, 17, 20); // the pore
    std::vector<TKvPoint> path;
    for (int32_t x = 10; x <= 50; x += 2)
        path.push_back({x, 20});
    const TStroke stroke = Paint(9, path, picture);
    TKvPixelBuffer image = Copy(backup);
    ApplySoftFocusLens(stroke.Region, stroke.Mask, backup, image);
    // The whole crease goes, its faint columns too: no dashed line is left
    // (within the skin's own texture about the trend).
    for (int32_t x = 12; x <= 48; ++x)
        EXPECT_NEAR(Pixel(image, x, 20).G, Pixel(clean, x, 20).G, 6) << x;
    // The pore is the skin's own: it stays.
    EXPECT_EQ(Pixel(image, 30, 17).G, Pixel(backup, 30, 17).G);
}
