/*
 * Tests the resampler: the Lanczos kernel, the mapping tables, and ResamplePixels against a plain
 * reference. A mapping table holds one cluster per clipped destination pixel, listing source
 * indices with integer weights that sum to 256. Resampling applies the vertical table, then the
 * horizontal one, so results carry 16 fractional bits and are shifted right by 16. The production
 * code is compared byte for byte with ReferenceResample over random sizes, placements, clips,
 * thread counts and the portable path.
 */
#include "image/KvResampler.h"
#include "image/KvBitmap.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <numbers>
#include <random>
#include <vector>

namespace {

// The resampler written as plainly as possible, one pixel and one tap at a time
// with 64-bit sums, against which the production code is compared.
void ReferenceResample(const TKvPixels& Dst, const TKvRect& DstRect, const TKvRect& DstClip,
                       const TKvPixels& Src, const TKvRect& SrcRect, const TPixelResampler& R) {
    // Only pixels inside all three of the clip, the buffer bounds and the destination rectangle
    // are written.
    const TKvRect clip = IntersectRect(IntersectRect(DstClip, Dst.GetBounds()), DstRect);
    if (clip.IsEmpty())
        return;
    // Entry i of each table belongs to destination coordinate clip.Left + i (or clip.Top + i), not
    // to DstRect.
    const TMappingTable horz = MakeMappingTable(DstRect.Left, DstRect.Right, clip.Left, clip.Right,
                                                SrcRect.Left, SrcRect.Right, R);
    const TMappingTable vert = MakeMappingTable(DstRect.Top, DstRect.Bottom, clip.Top, clip.Bottom,
                                                SrcRect.Top, SrcRect.Bottom, R);
    if (horz.empty() || vert.empty())
        return;
    const bool clamp = R.RangeClampNeeded();
    // Source pixels outside the source's bounds read as its nearest edge pixel.
    auto source = [&](int32_t x, int32_t y) {
        return Src.PixelAt(ClampInt(x, Src.Left, Src.Left + Src.Width - 1),
                           ClampInt(y, Src.Top, Src.Top + Src.Height - 1));
    };
    // minX..maxX is the range of source columns that any horizontal tap touches. The vertical pass
    // computes only those columns.
    int32_t minX = INT_MAX, maxX = INT_MIN;
    for (const TCluster& cluster : horz)
        for (const TContribution& c : cluster) {
            minX = std::min(minX, c.SourceIndex);
            maxX = std::max(maxX, c.SourceIndex);
        }
    struct TSums {
        int64_t Channel[3] = {0, 0, 0};
    };
    // Holds one row of vertically weighted sums, one per source column, with 8 fractional bits.
    std::vector<TSums> row(maxX - minX + 1);
    for (int32_t y = clip.Top; y < clip.Bottom; ++y) {
        const TCluster& v = vert[y - clip.Top];
        for (int32_t x = minX; x <= maxX; ++x) {
            TSums s;
            for (const TContribution& c : v)
                for (int ch = 0; ch < 3; ++ch)
                    s.Channel[ch] += int64_t{source(x, c.SourceIndex)[ch]} * c.Weight;
            row[x - minX] = s;
        }
        for (int32_t x = clip.Left; x < clip.Right; ++x) {
            TSums s;
            for (const TContribution& c : horz[x - clip.Left])
                for (int ch = 0; ch < 3; ++ch)
                    s.Channel[ch] += row[c.SourceIndex - minX].Channel[ch] * c.Weight;
            for (int ch = 0; ch < 3; ++ch) {
                int64_t sum = s.Channel[ch];
                // The reference checks that every final sum fits in 32 bits.
                EXPECT_EQ(sum, static_cast<int32_t>(sum)) << "the sums must fit 32 bits";
                if (clamp)
                    sum = sum > 0xFF0000 ? 0xFF0000 : (sum < 0 ? 0 : sum & ~int64_t{0xFFFF});
                // Without clamping, only the low byte of sum >> 16 is kept.
                Dst.PixelAt(x, y)[ch] = static_cast<uint8_t>((sum >> 16) & 0xFF);
            }
        }
    }
}

// Fills only the Width × 3 pixel bytes of each row, leaving the row padding as it was.
void FillRandom(TKvPixels& P, std::mt19937& Random) {
    std::uniform_int_distribution<int> byte(0, 255);
    for (int32_t y = 0; y < P.Height; ++y)
        for (int32_t x = 0; x < P.Width * 3; ++x)
            P.Bits[y * P.LineSize + x] = static_cast<uint8_t>(byte(Random));
}

// Whether the pixels of two buffers with the same bounds are the same, row by row.
::testing::AssertionResult SamePixels(const TKvPixels& A, const TKvPixels& B) {
    // A fast memcmp per row. Only on a mismatch does it look for the first differing channel, to
    // name it in the message. Padding is never compared.
    for (int32_t y = A.Top; y < A.Top + A.Height; ++y)
        if (std::memcmp(A.PixelAt(A.Left, y), B.PixelAt(A.Left, y), A.Width * 3) != 0) {
            for (int32_t x = A.Left; x < A.Left + A.Width; ++x)
                for (int c = 0; c < 3; ++c)
                    if (A.PixelAt(x, y)[c] != B.PixelAt(x, y)[c])
                        return ::testing::AssertionFailure()
                               << "pixel " << x << "," << y << " channel " << c << ": "
                               << int(A.PixelAt(x, y)[c]) << " vs " << int(B.PixelAt(x, y)[c]);
        }
    return ::testing::AssertionSuccess();
}

int64_t WeightSum(const TCluster& Cluster) {
    int64_t sum = 0;
    for (const TContribution& c : Cluster)
        sum += c.Weight;
    return sum;
}

// A kernel of constant height inside a radius, to make weight sums that miss 256.
class TBoxResampler : public TPixelResampler {
public:
    // Each tap within the radius gets Height × 256 before rounding. For example, 0.4 gives 102, so
    // sums can miss 256.
    TBoxResampler(double Height, double Radius, bool Clamp = false)
        : FHeight(Height), FRadius(Radius), FClamp(Clamp) {}
    bool RangeClampNeeded() const override { return FClamp; }
    double KernelValue(double X) const override { return std::fabs(X) < FRadius ? FHeight : 0; }
    double KernelRadius() const override { return FRadius; }

private:
    double FHeight, FRadius;
    bool FClamp;
};

// ---------------------------------------------------------------------------
// Kernel

TEST(Resampler, LanczosKernelIsTheWindowedSinc) {
    const TLanczosResampler lanczos;
    EXPECT_EQ(Sinc(0), 1.0);
    // Sinc is the normalised sin(πx)/(πx), so Sinc(0.5) = 2/π and Sinc(2) = 0.
    EXPECT_NEAR(Sinc(0.5), 2 / std::numbers::pi, 1e-15);
    EXPECT_NEAR(Sinc(2), 0.0, 1e-15);
    EXPECT_EQ(lanczos.Radius, 3.0);
    EXPECT_EQ(lanczos.KernelRadius(), 3.0);
    EXPECT_TRUE(lanczos.RangeClampNeeded());
    EXPECT_FALSE(TBoxResampler(1, 1).RangeClampNeeded());
    EXPECT_EQ(lanczos.KernelValue(0), 1.0);
    EXPECT_EQ(lanczos.KernelValue(3), 0.0);
    EXPECT_EQ(lanczos.KernelValue(-3.5), 0.0);
    EXPECT_EQ(lanczos.KernelValue(-1.25), lanczos.KernelValue(1.25));
    // The Lanczos value is Sinc(x) · Sinc(x / 3). At 1.5 that is Sinc(1.5) · Sinc(0.5).
    EXPECT_NEAR(lanczos.KernelValue(1.5), Sinc(1.5) * Sinc(0.5), 1e-15);
    // This negative lobe can push sums below 0 or above 255, which is why Lanczos asks for
    // clamping.
    EXPECT_LT(lanczos.KernelValue(1.5), 0); // the negative lobe
}

// ---------------------------------------------------------------------------
// Mapping tables

TEST(MappingTable, SameSizeTakesEverySourcePixelWhole) {
    // Arguments are destination span 10..30, clip 12..20 and source span 5..25. Both spans are 20
    // long, so destination 12 + i maps to source 5 + (12 + i − 10) = 7 + i with full weight.
    const TMappingTable table = MakeMappingTable(10, 30, 12, 20, 5, 25, TLanczosResampler());
    ASSERT_EQ(table.size(), 8u);
    for (std::size_t i = 0; i < table.size(); ++i)
        EXPECT_EQ(table[i], (TCluster{{static_cast<int32_t>(7 + i), 256}})) << i;
}

TEST(MappingTable, DegenerateSpans) {
    const TLanczosResampler lanczos;
    // A source span that is empty or reversed gives an empty table.
    EXPECT_TRUE(MakeMappingTable(0, 10, 0, 10, 4, 4, lanczos).empty());
    EXPECT_TRUE(MakeMappingTable(0, 10, 0, 10, 4, 2, lanczos).empty());
    // A one-pixel source span gives that pixel whole to every clipped entry.
    const TMappingTable one = MakeMappingTable(0, 10, 2, 7, 4, 5, lanczos);
    ASSERT_EQ(one.size(), 5u);
    for (const TCluster& c : one)
        EXPECT_EQ(c, (TCluster{{4, 256}}));
    // An empty clip gives no entries.
    EXPECT_EQ(MakeMappingTable(0, 10, 3, 3, 0, 8, lanczos).size(), 0u);
    // An empty destination span gives the middle source pixel to entry 0 only.
    const TMappingTable flat = MakeMappingTable(5, 5, 0, 3, -3, 8, lanczos);
    ASSERT_EQ(flat.size(), 3u);
    EXPECT_EQ(flat[0], (TCluster{{2, 256}}));
    EXPECT_TRUE(flat[1].empty());
}

TEST(MappingTable, WeightsSumTo256AndIndicesStayInTheSource) {
    const TLanczosResampler lanczos;
    const int32_t sizes[][2] = {{2, 7},       {7, 2},       {100, 33}, {33, 100}, {6000, 3000},
                                {6000, 1500}, {1000, 3000}, {3, 1000}, {1000, 3}, {513, 1}};
    for (const auto& s : sizes) {
        // Source 10..10 + s[0] is mapped onto destination 0..s[1]. The clip is the whole
        // destination, so there is one cluster per destination pixel.
        const TMappingTable table = MakeMappingTable(0, s[1], 0, s[1], 10, 10 + s[0], lanczos);
        ASSERT_EQ(table.size(), static_cast<std::size_t>(s[1]));
        for (const TCluster& cluster : table) {
            ASSERT_FALSE(cluster.empty());
            ASSERT_EQ(WeightSum(cluster), 256) << s[0] << " -> " << s[1];
            for (std::size_t k = 0; k < cluster.size(); ++k) {
                ASSERT_GE(cluster[k].SourceIndex, 10);
                ASSERT_LT(cluster[k].SourceIndex, 10 + s[0]);
                ASSERT_NE(cluster[k].Weight, 0);
                if (k > 0) {
                    // Within a cluster, source indices never decrease. Repeats are allowed:
                    // clamped edge taps share an index.
                    ASSERT_GE(cluster[k].SourceIndex, cluster[k - 1].SourceIndex);
                }
            }
        }
    }
}

TEST(MappingTable, TheRoundingDifferenceGoesToTheMiddleTap) {
    // Same size, radius 1.5: three taps of round (0.4 * 256) = 102, sum 306; the
    // middle one takes the difference of 50.
    const TMappingTable odd = MakeMappingTable(0, 10, 5, 6, 0, 10, TBoxResampler(0.4, 1.5));
    EXPECT_EQ(odd[0], (TCluster{{4, 102}, {5, 52}, {6, 102}}));
    // Twice enlarged, radius 2: four taps of 77 at distances 1.75, 0.75, -0.25,
    // -1.25, sum 308; of an even count the lower middle one takes the 52. The
    // taps beyond the source's start fall on its first pixel.
    const TMappingTable even = MakeMappingTable(0, 20, 0, 1, 0, 10, TBoxResampler(0.3, 2));
    // The lower middle tap is the second of the four: 77 − 52 = 25. The taps at −2 and −1 clamp to
    // source index 0.
    EXPECT_EQ(even[0], (TCluster{{0, 77}, {0, 25}, {0, 77}, {1, 77}}));
}

TEST(MappingTable, ReductionsBeyond512TimesTakeThePixelUnderTheCentre) {
    // Step 513: the centres lie at 256 and 769.
    const TMappingTable table = MakeMappingTable(0, 2, 0, 2, 0, 1026, TLanczosResampler());
    ASSERT_EQ(table.size(), 2u);
    // 1026 / 2 gives a step of 513, above 512. Each cluster is then one pixel at 513 × i + 256
    // with full weight.
    EXPECT_EQ(table[0], (TCluster{{256, 256}}));
    EXPECT_EQ(table[1], (TCluster{{769, 256}}));
}

// ---------------------------------------------------------------------------
// Resampling

struct TResampleFixture : ::testing::Test {
    // A fixed seed makes every run draw the same pictures, so any failure repeats.
    std::mt19937 Random{20240611};
    TLanczosResampler Lanczos;
};

TEST_F(TResampleFixture, SameSizeReproducesTheSource) {
    TKvPixelBuffer src(KvPixelFormat24, TKvRect{0, 0, 57, 31});
    FillRandom(src, Random);
    TKvPixelBuffer dst(KvPixelFormat24, src.GetBounds());
    // At the same size each cluster is one pixel with weight 256, so the output must equal the
    // input byte for byte.
    ResamplePixels(dst, dst.GetBounds(), dst.GetBounds(), src, src.GetBounds(), Lanczos);
    EXPECT_TRUE(SamePixels(dst, src));
}

TEST_F(TResampleFixture, AOnePixelSourceSpanFillsTheDestination) {
    TKvPixelBuffer src(KvPixelFormat24, TKvRect{0, 0, 1, 4});
    FillRandom(src, Random);
    TKvPixelBuffer dst(KvPixelFormat24, TKvRect{0, 0, 9, 4});
    // A one-pixel-wide source gives every destination column that pixel whole, while the row count
    // stays 4.
    ResamplePixels(dst, dst.GetBounds(), dst.GetBounds(), src, src.GetBounds(), Lanczos);
    for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < 9; ++x)
            ASSERT_EQ(std::memcmp(dst.PixelAt(x, y), src.PixelAt(0, y), 3), 0) << x << "," << y;
}

TEST_F(TResampleFixture, OvershootAtAnEnlargedEdgeIsClamped) {
    TKvPixelBuffer src(KvPixelFormat24, TKvRect{0, 0, 8, 1});
    for (int32_t x = 0; x < 8; ++x)
        std::memset(src.PixelAt(x, 0), x < 4 ? 0 : 255, 3);
    TKvPixelBuffer dst(KvPixelFormat24, TKvRect{0, 0, 64, 1});
    ResamplePixels(dst, dst.GetBounds(), dst.GetBounds(), src, src.GetBounds(), Lanczos);
    // The sums ring below 0 before the edge and above 255 after it.
    const TMappingTable table = MakeMappingTable(0, 64, 0, 64, 0, 8, Lanczos);
    bool under = false, over = false;
    for (int32_t x = 0; x < 64; ++x) {
        int64_t sum = 0;
        for (const TContribution& c : table[x])
            sum += int64_t{c.Weight} * 256 * (c.SourceIndex < 4 ? 0 : 255);
        if (sum < 0) {
            under = true;
            EXPECT_EQ(dst.PixelAt(x, 0)[0], 0) << x;
        }
        if (sum > 0xFF0000) {
            over = true;
            EXPECT_EQ(dst.PixelAt(x, 0)[1], 255) << x;
        }
    }
    // Both checks must have fired, so that the test really saw overshoot on each side.
    EXPECT_TRUE(under);
    EXPECT_TRUE(over);
}

TEST_F(TResampleFixture, WritesOnlyInsideTheClipTheRectangleAndTheBuffer) {
    TKvPixelBuffer src(KvPixelFormat24, TKvRect{0, 0, 40, 30});
    FillRandom(src, Random);
    TKvPixelBuffer full(KvPixelFormat24, TKvRect{0, 0, 20, 15});
    // The unclipped result serves as the expected value for pixels inside each clip.
    ResamplePixels(full, full.GetBounds(), full.GetBounds(), src, src.GetBounds(), Lanczos);

    const struct {
        TKvRect Clip;
        TKvRect Written;
    } cases[] = {
        {{5, 5, 30, 30}, {5, 5, 20, 15}}, // partly outside the buffer: cut
        {{-4, 2, 3, 9}, {0, 2, 3, 9}},    // likewise on the other side
        {{25, 0, 40, 15}, {}},            // wholly outside: nothing
        {{3, 4, 3, 12}, {}},              // empty
        {{0, 0, 20, 15}, {0, 0, 20, 15}},
    };
    for (const auto& c : cases) {
        TKvPixelBuffer dst(KvPixelFormat24, full.GetBounds());
        // Pixels outside Written, which is the clip cut to the buffer, must keep this 0x5A filler.
        std::memset(dst.Bits, 0x5A, dst.LineSize * dst.Height);
        ResamplePixels(dst, dst.GetBounds(), c.Clip, src, src.GetBounds(), Lanczos);
        for (int32_t y = 0; y < 15; ++y)
            for (int32_t x = 0; x < 20; ++x) {
                const uint8_t* expected =
                    c.Written.Contains(x, y) ? full.PixelAt(x, y) : (const uint8_t*)"\x5A\x5A\x5A";
                ASSERT_EQ(std::memcmp(dst.PixelAt(x, y), expected, 3), 0)
                    << x << "," << y << " clip " << c.Clip.Left << "," << c.Clip.Top;
            }
    }
}

TEST_F(TResampleFixture, RefusesOtherFormatsAndSharedMemory) {
    TKvPixelBuffer src(KvPixelFormat24, TKvRect{0, 0, 16, 16});
    FillRandom(src, Random);
    TKvPixelBuffer alpha(KvPixelFormat32, TKvRect{0, 0, 8, 8});
    ResamplePixels(alpha, alpha.GetBounds(), alpha.GetBounds(), src, src.GetBounds(), Lanczos);
    // A 32-bit destination is left as it was: every byte still zero.
    for (int32_t i = 0; i < alpha.LineSize * alpha.Height; ++i)
        ASSERT_EQ(alpha.Bits[i], 0);
    // The left half of a buffer scaled into its right half would read what it wrote.
    TKvPixelBuffer before(KvPixelFormat24, src.GetBounds());
    before.CopyFrom(src);
    TKvPixels right;
    // right is a view of columns 8..16 of src's own memory, which overlaps the source rectangle.
    // The call must leave src as it was.
    InitPixels(right, TKvRect{8, 0, 16, 16}, src.PixelAt(8, 0), KvPixelFormat24, src.LineSize);
    ResamplePixels(right, TKvRect{8, 0, 16, 16}, TKvRect{8, 0, 16, 16}, src, TKvRect{0, 0, 16, 16},
                   Lanczos);
    EXPECT_TRUE(SamePixels(src, before));
}

// The production code, in every way it can run, gives the reference's pixels on
// random pictures, placements, sizes, scales and clips.
TEST_F(TResampleFixture, ProductionMatchesTheReferenceBitForBit) {
    // Each pair is {Threads, Portable}, as named in the failure message below.
    const TResampleOptions ways[] = {{1, true}, {1, false}, {3, false}, {2, true}, {0, false}};
    std::uniform_int_distribution<int32_t> small(1, 70), offset(-20, 20), pick(0, 9);
    for (int round = 0; round < 120; ++round) {
        int32_t sw = small(Random), sh = small(Random);
        if (pick(Random) == 0)
            sw = 1100 + small(Random); // a reduction beyond 512 times below
        const TKvRect srcBounds{offset(Random), offset(Random), 0, 0};
        TKvPixelBuffer src(KvPixelFormat24, TKvRect{srcBounds.Left, srcBounds.Top,
                                                    srcBounds.Left + sw, srcBounds.Top + sh});
        FillRandom(src, Random);
        // Mostly the whole source; sometimes a part, or more than the source has.
        TKvRect srcRect = src.GetBounds();
        if (pick(Random) < 3)
            srcRect =
                TKvRect{srcRect.Left + offset(Random) / 4, srcRect.Top + offset(Random) / 4,
                        srcRect.Right + offset(Random) / 4, srcRect.Bottom + offset(Random) / 4};
        // Half the time the width is any value from 1 to 70. Otherwise it is sw × k / 16 with k
        // from 1 to 70, a scale from 1/16 to 70/16.
        int32_t dw = pick(Random) < 5 ? small(Random) : std::max(1, sw * small(Random) / 16);
        int32_t dh = pick(Random) < 5 ? small(Random) : std::max(1, sh * small(Random) / 16);
        if (sw > 1000)
            dw = 2;
        const TKvRect dstRect{offset(Random), offset(Random), 0, 0};
        const TKvRect rect{dstRect.Left, dstRect.Top, dstRect.Left + dw, dstRect.Top + dh};
        TKvRect clip = rect;
        // Four rounds in ten take a clip moved up to ±20 per side. It can miss the rectangle
        // altogether.
        if (pick(Random) < 4)
            clip = TKvRect{rect.Left + offset(Random), rect.Top + offset(Random),
                           rect.Right + offset(Random), rect.Bottom + offset(Random)};
        TKvPixelBuffer expected(KvPixelFormat24, rect);
        // Random content outside the clip shows whether any path writes there.
        FillRandom(expected, Random);
        ReferenceResample(expected, rect, clip, src, srcRect, Lanczos);
        for (const TResampleOptions& way : ways) {
            // Pixels outside the clip keep what the reference left there.
            TKvPixelBuffer clipped(KvPixelFormat24, rect);
            // Each way starts from the reference's output, so any pixel written outside the clip,
            // or written differently, is caught.
            clipped.CopyFrom(expected);
            ResamplePixelsWith(clipped, rect, clip, src, srcRect, Lanczos, way);
            ASSERT_TRUE(SamePixels(clipped, expected))
                << "round " << round << ": " << sw << "x" << sh << " -> " << dw << "x" << dh
                << " threads " << way.Threads << " portable " << way.Portable;
        }
    }
}

TEST_F(TResampleFixture, WeightsBeyondSixteenBitsTakeThePortableWayAlike) {
    // Twice as tall: two taps of round (128.5 * 256) = 32896, the first corrected
    // to -32640; 32896 does not fit the 16-bit weights of the vector code.
    const TBoxResampler wide(128.5, 0.8, true);
    const TMappingTable vert = MakeMappingTable(0, 40, 0, 40, 0, 20, wide);
    ASSERT_EQ(vert[5], (TCluster{{2, -32640}, {3, 32896}}));
    TKvPixelBuffer src(KvPixelFormat24, TKvRect{0, 0, 30, 20});
    FillRandom(src, Random);
    TKvPixelBuffer expected(KvPixelFormat24, TKvRect{0, 0, 30, 40});
    TKvPixelBuffer actual(KvPixelFormat24, expected.GetBounds());
    ReferenceResample(expected, expected.GetBounds(), expected.GetBounds(), src, src.GetBounds(),
                      wide);
    ResamplePixelsWith(actual, actual.GetBounds(), actual.GetBounds(), src, src.GetBounds(), wide,
                       TResampleOptions{1, false});
    EXPECT_TRUE(SamePixels(actual, expected));
}

TEST_F(TResampleFixture, LargePicturesSharedAmongThreadsMatchTheReference) {
    // A 900x500 to 301x167 reduction and a 200x150 to 613x450 enlargement, large enough to be
    // split among threads.
    const int32_t sizes[][4] = {{900, 500, 301, 167}, {200, 150, 613, 450}};
    for (const auto& s : sizes) {
        TKvPixelBuffer src(KvPixelFormat24, TKvRect{0, 0, s[0], s[1]});
        FillRandom(src, Random);
        TKvPixelBuffer expected(KvPixelFormat24, TKvRect{0, 0, s[2], s[3]});
        TKvPixelBuffer actual(KvPixelFormat24, expected.GetBounds());
        ReferenceResample(expected, expected.GetBounds(), expected.GetBounds(), src,
                          src.GetBounds(), Lanczos);
        ResamplePixels(actual, actual.GetBounds(), actual.GetBounds(), src, src.GetBounds(),
                       Lanczos);
        EXPECT_TRUE(SamePixels(actual, expected)) << s[0] << "x" << s[1];
    }
}

} // namespace
