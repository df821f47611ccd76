/*
 * Checks the pixel layer declared in image/KvBitmap.h: rectangle arithmetic, pixel-format sizes,
 * integer and pixel helpers, pixel buffers and the views they share, raw pixel memory with
 * huge-page advice, copy-on-write snapshots, and byte masks. Fill writes a byte into every channel
 * of every pixel that Pattern derives from its coordinates. A copy, move or resize can then be
 * checked byte by byte against Pattern at the coordinates the byte should have reached, while
 * AllZero checks memory that must be fresh. Each test builds its own objects, so no state is
 * shared between tests. The memory tests read /proc/self/status and call mmap, so they need Linux.
 */
#include "image/KvBitmap.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <limits>
#include <new>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace {

// A recognisable byte for every channel of every point: differs between
// neighbouring pixels, rows and channels.
uint8_t Pattern(int32_t X, int32_t Y, int Channel) {
    // The result wraps modulo 256: pixel (1,0) gives 8 in channel 0, (0,1) gives 14, and channel 1
    // adds 101. The +1 makes (0,0,0) give 1 rather than 0, so the first byte differs from
    // zero-filled memory.
    return static_cast<uint8_t>(X * 7 + Y * 13 + Channel * 101 + 1);
}

// Loops over picture coordinates from Left and Top rather than from 0, so it fills buffers that do
// not start at the origin. It writes only PixelSize channels per pixel.
void Fill(TKvPixels& P) {
    for (int32_t y = P.Top; y < P.Top + P.Height; ++y)
        for (int32_t x = P.Left; x < P.Left + P.Width; ++x)
            for (int c = 0; c < P.PixelSize; ++c)
                P.PixelAt(x, y)[c] = Pattern(x, y, c);
}

bool AllZero(const TKvPixels& P) {
    for (int32_t y = P.Top; y < P.Top + P.Height; ++y)
        for (int32_t x = P.Left; x < P.Left + P.Width; ++x)
            for (int c = 0; c < P.PixelSize; ++c)
                if (P.PixelAt(x, y)[c] != 0)
                    return false;
    return true;
}

// ---------------------------------------------------------------------------
// Rectangles and formats

TEST(Rect, IntersectionAndUnionTreatEmptyRectanglesAsNothing) {
    // Rectangles are given as {Left, Top, Right, Bottom}, with Right and Bottom excluded, so empty
    // has zero width. Disjoint rectangles intersect to the all-zero rectangle, and an empty one
    // adds nothing to a union.
    const TKvRect a{0, 0, 10, 10}, b{5, 5, 20, 20}, far{30, 30, 40, 40}, empty{7, 7, 7, 9};
    EXPECT_EQ(IntersectRect(a, b), (TKvRect{5, 5, 10, 10}));
    EXPECT_EQ(IntersectRect(a, far), TKvRect{});
    EXPECT_EQ(UnionRect(a, far), (TKvRect{0, 0, 40, 40}));
    EXPECT_EQ(UnionRect(a, empty), a);
    EXPECT_EQ(UnionRect(empty, empty), TKvRect{});
    EXPECT_EQ(OffsetRect(a, -3, 4), (TKvRect{-3, 4, 7, 14}));
}

// A result of 0 marks a format without a known size. Such a format gets no memory in a buffer, as
// LineSizeIsTheRowRoundedUpToFourBytes shows.
TEST(PixelFormat, BitsFollowLayoutAlphaAndDepth) {
    const struct {
        uint32_t Format;
        int Bits;
    } cases[] = {
        {KvPixelFormat24, 24}, {KvPixelFormat32, 32}, {0x0001, 8},  {0x0009, 0},  {0x0000, 0},
        {0x0006, 32},          {0x0106, 40},          {0x0022, 48}, {0x0032, 48}, {0x0042, 96},
        {0x0142, 128},         {0x0052, 24},          {0x0109, 0},  {0x0212, 24},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PixelFormatBits(c.Format), c.Bits) << std::hex << c.Format;
}

// ---------------------------------------------------------------------------
// Helpers

TEST(PixelHelpers, MulDivRoundsHalvesAwayFromZeroAndAnswersMinusOneOnFailure) {
    // 750 * 333 = 249750, divided by 1000 is 249.75, which rounds to 250. The failures are a
    // quotient that does not fit 32 bits and division by zero. -(2^30) * 4 / 2 is exactly
    // INT32_MIN, so that case is a valid answer.
    const struct {
        int32_t A, B, C, Result;
    } cases[] = {
        {1000, 333, 1000, 333},
        {750, 333, 1000, 250}, // 249.75
        {5, 1, 2, 3},          // 2.5 rounds up
        {-5, 1, 2, -3},        // -2.5 rounds away from zero
        {5, -1, 2, -3},
        {5, 1, -2, -3},
        {-5, -1, -2, -3},
        {7, 1, 3, 2},
        {1 << 30, 4, 2, -1}, // 2^31 does not fit
        {-(1 << 30), 4, 2, std::numeric_limits<int32_t>::min()},
        {100000, 100000, 100000, 100000}, // the product needs 64 bits
        {1, 2, 0, -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MulDiv(c.A, c.B, c.C), c.Result) << c.A << " * " << c.B << " / " << c.C;
}

TEST(PixelHelpers, ClampMakeAndScale) {
    EXPECT_EQ(ClampInt(-4, 0, 9), 0);
    EXPECT_EQ(ClampInt(12, 0, 9), 9);
    EXPECT_EQ(ClampInt(5, 0, 9), 5);
    const TKvPixel p = MakePixel(10, 20, 30);
    EXPECT_EQ(p.R, 10);
    EXPECT_EQ(p.G, 20);
    EXPECT_EQ(p.B, 30);
    // Each channel is multiplied by the second argument, divided by the first and rounded: 20 * 1
    // / 3 = 6.67 gives 7. In the next line, 200 * 3 / 2 = 300 is capped at 255 and 1 * 3 / 2 = 1.5
    // rounds up to 2. A divisor of 0 returns the pixel unchanged.
    EXPECT_EQ(ScalePixel(1, 3, MakePixel(10, 20, 255)), MakePixel(3, 7, 85));
    EXPECT_EQ(ScalePixel(3, 2, MakePixel(100, 200, 1)), MakePixel(150, 255, 2)); // limited to 255
    EXPECT_EQ(ScalePixel(5, 0, p), p);
}

// Going by the cases, the result is A plus Alpha * (B - A) / 256, rounded down. For 128 on 100 and
// 255 that adds 77.5, which becomes 77 and gives 177. Alpha 0 gives A and alpha 255 gives B
// exactly.
TEST(PixelHelpers, BlendPixelsFloorsTheWeightedDifference) {
    const struct {
        uint8_t Alpha;
        uint8_t A, B, Result;
    } cases[] = {
        {0, 10, 200, 10},     {255, 10, 200, 200}, {128, 200, 0, 100}, {128, 100, 255, 177},
        {1, 0, 255, 0},       {254, 0, 255, 253},  {64, 255, 0, 191}, // 255 - 63.75 floors to 191
        {128, 101, 100, 100},                                         // -0.5 floors to -1
    };
    for (const auto& c : cases) {
        // Each channel blends on its own: green goes the other way.
        const TKvPixel a = MakePixel(c.A, c.B, c.A), b = MakePixel(c.B, c.A, c.B);
        const TKvPixel r = BlendPixels(c.Alpha, a, b);
        EXPECT_EQ(r.R, c.Result) << int(c.Alpha) << " " << int(c.A) << " " << int(c.B);
        EXPECT_EQ(r.B, c.Result);
        EXPECT_EQ(r.G, BlendPixels(c.Alpha, MakePixel(c.B, 0, 0), MakePixel(c.A, 0, 0)).R);
        // The in-place form must give exactly what BlendPixels returns.
        TKvPixel into = a;
        BlendPixelInto(into, c.Alpha, b);
        EXPECT_EQ(into, r);
    }
}

// 1000x750 in 333x1000: width is the tighter limit, so w = 333 and h = 750 * 333 / 1000 = 249.75,
// rounded to 250. Any width or height of zero or less fails, and both outputs are then 0.
TEST(PixelHelpers, FitProportionalTouchesTheBoxOnTheRelativelyLargerSide) {
    const struct {
        int32_t W, H, BW, BH;
        bool Ok;
        int32_t FW, FH;
    } cases[] = {
        {1000, 750, 333, 1000, true, 333, 250}, // width limits
        {1000, 750, 1000, 300, true, 400, 300}, // height limits
        {100, 50, 400, 400, true, 400, 200},    // enlarges
        {300, 300, 200, 200, true, 200, 200},   // equal proportions take the height branch
        {1000, 750, 0, 100, false, 0, 0},       {1000, 750, 100, 0, false, 0, 0},
        {0, 750, 100, 100, false, 0, 0},        {1000, -1, 100, 100, false, 0, 0},
    };
    for (const auto& c : cases) {
        int32_t w = 0, h = 0;
        EXPECT_EQ(FitProportional(c.W, c.H, c.BW, c.BH, w, h), c.Ok);
        EXPECT_EQ(w, c.FW) << c.W << "x" << c.H << " in " << c.BW << "x" << c.BH;
        EXPECT_EQ(h, c.FH);
    }
}

// ---------------------------------------------------------------------------
// Views and buffers

TEST(PixelBuffer, LineSizeIsTheRowRoundedUpToFourBytes) {
    // The row is Width * PixelSize bytes, rounded up to a multiple of 4: 5 * 3 = 15 gives 16, and
    // 1 * 3 = 3 gives 4. A format of unknown size gets LineSize 0 and no memory.
    const struct {
        uint32_t Format;
        int32_t Width, LineSize;
        uint8_t PixelSize;
    } cases[] = {
        {KvPixelFormat24, 5, 16, 3}, {KvPixelFormat24, 4, 12, 3}, {KvPixelFormat24, 1, 4, 3},
        {KvPixelFormat32, 3, 12, 4}, {0x0001, 5, 8, 1},           {0x0009, 5, 0, 0},
    };
    for (const auto& c : cases) {
        TKvPixelBuffer b(c.Format, TKvRect{2, 3, 2 + c.Width, 5});
        EXPECT_EQ(b.LineSize, c.LineSize) << c.Format << " width " << c.Width;
        EXPECT_EQ(b.PixelSize, c.PixelSize);
        EXPECT_EQ(b.Bits == nullptr, c.LineSize == 0);
        EXPECT_EQ(b.GetBounds(), (TKvRect{2, 3, 2 + c.Width, 5}));
    }
}

TEST(PixelBuffer, NewMemoryIsZeroAndPixelAtFollowsPictureCoordinates) {
    // 100 pixels * 3 bytes = 300, already a multiple of 4. PixelAt(103, 52) is Bits + 3 * 3 + 2 *
    // LineSize, measured from the buffer's own Left and Top.
    TKvPixelBuffer b(KvPixelFormat24, TKvRect{100, 50, 200, 150});
    EXPECT_TRUE(AllZero(b));
    EXPECT_EQ(b.PixelAt(100, 50), b.Bits);
    EXPECT_EQ(b.PixelAt(103, 52), b.Bits + 9 + 2 * b.LineSize);
    EXPECT_EQ(b.LineSize, 300);
}

// Source and target share coordinates, so only the overlap (5..10, 5..10) moves; the rest of dst
// must stay zero.
TEST(PixelBuffer, CopyFromTransfersOnlyTheOverlapAtTheSameCoordinates) {
    TKvPixelBuffer src(KvPixelFormat24, TKvRect{0, 0, 10, 10});
    TKvPixelBuffer dst(KvPixelFormat24, TKvRect{5, 5, 20, 20});
    Fill(src);
    dst.CopyFrom(src);
    for (int32_t y = 5; y < 20; ++y)
        for (int32_t x = 5; x < 20; ++x) {
            const bool inside = x < 10 && y < 10;
            for (int c = 0; c < 3; ++c)
                ASSERT_EQ(dst.PixelAt(x, y)[c], inside ? Pattern(x, y, c) : 0) << x << "," << y;
        }
}

TEST(PixelBuffer, CopyRectPutsTheSourceCornerOnTheGivenPoint) {
    TKvPixelBuffer src(KvPixelFormat24, TKvRect{0, 0, 100, 100});
    TKvPixelBuffer dst(KvPixelFormat24, TKvRect{-5, -5, 15, 15});
    Fill(src);
    // The source rectangle's corner (30, 40) lands on dst (0, 0). dst then holds src (30..45,
    // 40..55) in its part from 0 to 15, and its negative part stays zero. Only channel 1 is
    // compared.
    dst.CopyRect(0, 0, TKvRect{30, 40, 50, 60}, src);
    for (int32_t y = -5; y < 15; ++y)
        for (int32_t x = -5; x < 15; ++x) {
            const bool inside = x >= 0 && y >= 0;
            ASSERT_EQ(dst.PixelAt(x, y)[1], inside ? Pattern(x + 30, y + 40, 1) : 0)
                << x << "," << y;
        }
}

TEST(PixelBuffer, CopyRectClipsTheSourceRectangleToTheSource) {
    TKvPixelBuffer src(KvPixelFormat24, TKvRect{0, 0, 10, 10});
    TKvPixelBuffer dst(KvPixelFormat24, TKvRect{0, 0, 30, 30});
    Fill(src);
    // Clipping trims 5 pixels from the left and top of the source rectangle, and the target point
    // moves by the same 5, so src (0, 0) lands on (15, 15) rather than (10, 10).
    dst.CopyRect(10, 10, TKvRect{-5, -5, 5, 5}, src); // only (0..5, 0..5) of src exists
    EXPECT_EQ(dst.PixelAt(15, 15)[0], Pattern(0, 0, 0));
    EXPECT_EQ(dst.PixelAt(19, 19)[2], Pattern(4, 4, 2));
    EXPECT_EQ(dst.PixelAt(14, 15)[0], 0);
    EXPECT_EQ(dst.PixelAt(20, 20)[0], 0);
}

// Neither direction copies between 24-bit and 32-bit buffers, and a view with no memory is neither
// read nor written.
TEST(PixelBuffer, CopyBetweenFormatsOrWithoutMemoryDoesNothing) {
    TKvPixelBuffer src(KvPixelFormat24, TKvRect{0, 0, 10, 10});
    TKvPixelBuffer dst(KvPixelFormat32, TKvRect{0, 0, 10, 10});
    Fill(src);
    dst.CopyFrom(src);
    EXPECT_TRUE(AllZero(dst));
    src.CopyFrom(dst);
    EXPECT_EQ(src.PixelAt(3, 3)[0], Pattern(3, 3, 0));
    TKvPixels noMemory;
    InitPixels(noMemory, TKvRect{0, 0, 10, 10}, nullptr, KvPixelFormat24, 32);
    src.CopyFrom(noMemory);
    noMemory.CopyFrom(src);
    EXPECT_EQ(src.PixelAt(3, 3)[0], Pattern(3, 3, 0));
}

TEST(PixelBuffer, CopyWithinOneBufferMovesOverlappingRowsIntact) {
    // Shifts in every direction within one buffer must give the same result as
    // copying from an untouched copy of it; whole rows of a gapless buffer (16
    // pixels are 48 bytes) move as one block.
    const struct {
        TKvRect Part;
        int32_t DX, DY;
    } cases[] = {
        {{2, 2, 14, 10}, 3, 2},  {{2, 2, 14, 10}, -3, -2}, {{2, 2, 14, 10}, 2, -3},
        {{2, 2, 14, 10}, -2, 3}, {{2, 2, 14, 10}, 0, 1},   {{2, 2, 14, 10}, 1, 0},
        {{0, 2, 16, 10}, 0, 1},  {{0, 2, 16, 10}, 0, -2},
    };
    for (const auto& c : cases) {
        TKvPixelBuffer b(KvPixelFormat24, TKvRect{0, 0, 16, 12});
        TKvPixelBuffer expected(KvPixelFormat24, b.GetBounds());
        TKvPixelBuffer original(KvPixelFormat24, b.GetBounds());
        Fill(b);
        Fill(expected);
        Fill(original);
        // The expected result comes from an untouched original. b is then copied onto itself, so
        // any overlapping row it read after overwriting would show as a difference in the memcmp.
        expected.CopyRect(c.Part.Left + c.DX, c.Part.Top + c.DY, c.Part, original);
        b.CopyRect(c.Part.Left + c.DX, c.Part.Top + c.DY, c.Part, b);
        ASSERT_EQ(std::memcmp(b.Bits, expected.Bits, b.LineSize * b.Height), 0)
            << c.DX << "," << c.DY;
    }
}

TEST(PixelBuffer, SetBoundsKeepsOrClearsContent) {
    TKvPixelBuffer b(KvPixelFormat24, TKvRect{0, 0, 10, 10});
    Fill(b);
    uint8_t* bits = b.Bits;
    // Bounds equal to the current ones keep the same memory and its content.
    b.SetBounds(TKvRect{0, 0, 10, 10}); // unchanged: nothing happens
    EXPECT_EQ(b.Bits, bits);
    EXPECT_EQ(b.PixelAt(9, 9)[2], Pattern(9, 9, 2));

    // Passing true keeps the content of the overlap at the same coordinates and zero-fills the new
    // part. Without it, as in the third call, everything is cleared; 11 pixels make 33 bytes,
    // which round up to a LineSize of 36.
    b.SetBounds(TKvRect{5, 5, 15, 15}, true);
    EXPECT_EQ(b.GetBounds(), (TKvRect{5, 5, 15, 15}));
    EXPECT_EQ(b.PixelAt(9, 9)[2], Pattern(9, 9, 2));
    EXPECT_EQ(b.PixelAt(5, 5)[0], Pattern(5, 5, 0));
    EXPECT_EQ(b.PixelAt(10, 10)[0], 0);
    EXPECT_EQ(b.PixelAt(14, 5)[1], 0);

    b.SetBounds(TKvRect{5, 5, 16, 15});
    EXPECT_TRUE(AllZero(b));
    EXPECT_EQ(b.LineSize, 36);
}

TEST(PixelBuffer, UnchangedBoundsKeepTheOldLineSizeAfterAFormatChange) {
    TKvPixelBuffer b(KvPixelFormat24, TKvRect{0, 0, 5, 2});
    // Changing the format updates PixelSize only. LineSize stays 16 (5 * 3 rounded up) when
    // SetBounds gets the same bounds, and only Allocate with new bounds recomputes it: 5 * 4 = 20.
    b.SetPixelFormat(KvPixelFormat32);
    EXPECT_EQ(b.PixelSize, 4);
    b.SetBounds(TKvRect{0, 0, 5, 2});
    EXPECT_EQ(b.LineSize, 16);
    b.Allocate(KvPixelFormat32, TKvRect{0, 0, 5, 3});
    EXPECT_EQ(b.LineSize, 20);
}

TEST(PixelBuffer, EmptyBoundsHaveNoMemory) {
    // The third rectangle is inverted. Width and Height never go negative, and copying to or from
    // such a buffer in either direction must not touch any memory.
    const TKvRect cases[] = {{0, 0, 0, 10}, {0, 0, 10, 0}, {5, 5, 2, 2}};
    for (const auto& r : cases) {
        TKvPixelBuffer b(KvPixelFormat24, r);
        EXPECT_EQ(b.Bits, nullptr);
        EXPECT_GE(b.Width, 0);
        EXPECT_GE(b.Height, 0);
        TKvPixelBuffer full(KvPixelFormat24, TKvRect{0, 0, 4, 4});
        full.CopyFrom(b);
        b.CopyFrom(full);
    }
}

// The first rectangle needs a row of 3 * INT32_MAX bytes; the second is wider than INT32_MAX; the
// third asks for 3 * 2^50 bytes. Each throws std::bad_alloc, and the buffer keeps its bounds,
// memory and pixels.
TEST(PixelBuffer, ImpossibleSizesThrowAndKeepTheBufferAsItWas) {
    const int32_t maxInt = std::numeric_limits<int32_t>::max();
    const int32_t minInt = std::numeric_limits<int32_t>::min();
    const TKvRect cases[] = {
        {0, 0, maxInt, 2},       // the line size does not fit 32 bits
        {minInt, 0, maxInt, 1},  // the width does not fit 32 bits
        {0, 0, 1 << 20, 1 << 30} // petabytes: the system refuses
    };
    for (const auto& r : cases) {
        TKvPixelBuffer b(KvPixelFormat24, TKvRect{1, 2, 5, 6});
        Fill(b);
        EXPECT_THROW(b.SetBounds(r, true), std::bad_alloc);
        EXPECT_EQ(b.GetBounds(), (TKvRect{1, 2, 5, 6}));
        ASSERT_NE(b.Bits, nullptr);
        EXPECT_EQ(b.PixelAt(4, 5)[1], Pattern(4, 5, 1));
    }
}

// A moved-from buffer is left empty with zero bounds, and move assignment drops c's own 2x2
// memory. Clear frees the memory and zeroes the bounds, but keeps the pixel format.
TEST(PixelBuffer, ClearAndMoveHandOverTheMemory) {
    TKvPixelBuffer a(KvPixelFormat24, TKvRect{0, 0, 8, 8});
    Fill(a);
    TKvPixelBuffer b(std::move(a));
    EXPECT_EQ(a.Bits, nullptr);
    EXPECT_EQ(a.GetBounds(), TKvRect{});
    EXPECT_EQ(b.PixelAt(7, 7)[0], Pattern(7, 7, 0));
    TKvPixelBuffer c(KvPixelFormat24, TKvRect{0, 0, 2, 2});
    c = std::move(b);
    EXPECT_EQ(c.PixelAt(7, 7)[0], Pattern(7, 7, 0));
    c.Clear();
    EXPECT_EQ(c.Bits, nullptr);
    EXPECT_EQ(c.GetBounds(), TKvRect{});
    EXPECT_EQ(c.LineSize, 0);
    EXPECT_EQ(c.PixelFormat, KvPixelFormat24);
}

// ---------------------------------------------------------------------------
// Pixel memory

// The process's mapped address space in kB.
long MappedKilobytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmSize:", 0) == 0)
            return std::stol(line.substr(7));
    return -1;
}

// Blocks of several huge pages start on a huge-page boundary (so that the
// system can back them with huge pages), hold zeros to their last byte, and
// are given back whole: what the alignment trimmed off never stays mapped.
TEST(PixelMemory, LargeBlocksAreAlignedZeroAndFreedWhole) {
    // The sizes are one byte, three 4096-byte pages plus 5, 9 MiB plus 7, and 8 MiB. Alignment is
    // expected only for blocks of at least two huge pages, and only when the system reports a
    // huge-page size.
    const std::size_t huge = KvHugePageSize();
    const std::size_t sizes[] = {1, 4096 * 3 + 5, (std::size_t{9} << 20) + 7, std::size_t{8} << 20};
    // Allocated and freed many times, so that a trimmed part left mapped
    // would show in the address space.
    const long before = MappedKilobytes();
    for (int round = 0; round < 64; ++round)
        for (const std::size_t size : sizes) {
            auto* block = static_cast<uint8_t*>(KvAllocatePixelMemory(size));
            ASSERT_NE(block, nullptr);
            if (huge > 0 && size >= 2 * huge) {
                EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % huge, 0u) << size;
            }
            ASSERT_EQ(block[0], 0);
            ASSERT_EQ(block[size - 1], 0);
            // Both ends are written before the block is freed, so if a later round gets the same
            // memory back without clearing it, the zero checks above fail.
            block[0] = block[size - 1] = 5;
            KvFreePixelMemory(block, size);
        }
    // Across 64 rounds of four blocks, the address space may grow by less than 4096 kB in total. A
    // zero size gives no block, and freeing null is accepted.
    EXPECT_LT(MappedKilobytes() - before, 4096) << "every block is given back whole";
    EXPECT_EQ(KvAllocatePixelMemory(0), nullptr);
    KvFreePixelMemory(nullptr, 10);
}

// Huge-page advice touches only whole huge pages inside the block it is
// given: any other block, aligned or not, keeps its contents and its
// neighbours' memory stays as it was.
TEST(PixelMemory, HugePageAdviceOnAnyBlockIsHarmless) {
    // A size of 0 means the system has no transparent huge pages.
    const std::size_t huge = KvHugePageSize();
    if (huge == 0)
        GTEST_SKIP() << "the system has no transparent huge pages";
    // Four huge pages from a boundary, inside a mapping of five.
    const std::size_t span = 4 * huge;
    auto* raw = static_cast<uint8_t*>(
        mmap(nullptr, span + huge, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(raw, MAP_FAILED);
    // Rounds raw up to the next multiple of huge; the outer % makes the step 0 when raw is already
    // aligned. The extra huge page in the mapping leaves room for the four aligned pages.
    uint8_t* base = raw + (huge - reinterpret_cast<uintptr_t>(raw) % huge) % huge;
    // Gives each 4096-byte page its own marker (page index + 1), so a page that advice empties or
    // swaps would show.
    for (std::size_t i = 0; i < span; i += 4096)
        base[i] = static_cast<uint8_t>(i / 4096 + 1);
    const struct {
        std::size_t From, Size;
        bool Advised;
    } cases[] = {
        {1, 100, false},         // far less than a huge page
        {huge / 2, huge, false}, // a huge page's size, but across a boundary
        {3, span - 6, true},     // unaligned at both ends: the two pages inside
        {0, span, true},         // four whole pages
    };
    for (const auto& c : cases) {
        EXPECT_EQ(KvAdviseHugePages(base + c.From, c.Size), c.Advised) << c.From << "+" << c.Size;
        for (std::size_t i = 0; i < span; i += 4096)
            ASSERT_EQ(base[i], static_cast<uint8_t>(i / 4096 + 1)) << i;
    }
    std::vector<uint8_t> heap(1000, 7);
    // A heap block smaller than a huge page and a null pointer are both refused, and the heap
    // bytes stay as they were.
    EXPECT_FALSE(KvAdviseHugePages(heap.data() + 1, heap.size() - 1));
    EXPECT_FALSE(KvAdviseHugePages(nullptr, span));
    EXPECT_EQ(heap[999], 7);
    munmap(raw, span + huge);
}

TEST(PixelMemory, BlocksOwnTheirMemoryAndHandItOver) {
    TKvMemoryBlock a;
    EXPECT_TRUE(a.Empty());
    // Allocating zero bytes fails and leaves the block empty.
    EXPECT_FALSE(a.Allocate(0));
    const std::size_t size = (std::size_t{5} << 20) + 3;
    ASSERT_TRUE(a.Allocate(size));
    EXPECT_EQ(a.Size(), size);
    EXPECT_EQ(a.Data()[size - 1], 0);
    a.Data()[size - 1] = 9;
    TKvMemoryBlock b(std::move(a));
    EXPECT_TRUE(a.Empty());
    EXPECT_EQ(a.Data(), nullptr);
    EXPECT_EQ(b.Data()[size - 1], 9);
    TKvMemoryBlock c;
    ASSERT_TRUE(c.Allocate(10));
    c = std::move(b);
    EXPECT_EQ(c.Size(), size);
    // Allocate on a block that already holds memory gives a new, zero-filled block in its place.
    ASSERT_TRUE(c.Allocate(16)) << "a new block replaces the old";
    EXPECT_EQ(c.Data()[0], 0);
    c.Release();
    EXPECT_TRUE(c.Empty());
}

// ---------------------------------------------------------------------------
// Snapshots: copies that share their pages until written

TEST(PixelSnapshot, CopiesShowTheSnapshotAndWritingOneChangesNoOther) {
    // Rows with padding (width 5: 15 bytes in a 16-byte line) and without.
    for (const TKvRect& bounds : {TKvRect{3, 4, 8, 9}, TKvRect{0, 0, 4, 300}}) {
        TKvPixelBuffer source(KvPixelFormat24, bounds);
        Fill(source);
        TKvPixelSnapshot snapshot;
        ASSERT_TRUE(snapshot.Assign(source));
        EXPECT_EQ(snapshot.Size(), static_cast<std::size_t>(source.LineSize) * source.Height);
        TKvPixelBuffer a, b;
        ASSERT_TRUE(a.ShareSnapshot(KvPixelFormat24, bounds, snapshot));
        ASSERT_TRUE(b.ShareSnapshot(KvPixelFormat24, bounds, snapshot));
        // Closing the snapshot after both copies are mapped leaves them valid: each copy keeps its
        // own mapping.
        snapshot.Close(); // the copies keep their pixels
        EXPECT_EQ(a.GetBounds(), bounds);
        EXPECT_EQ(a.LineSize, source.LineSize);
        EXPECT_NE(a.Bits, b.Bits);
        // The second column of the last row, so a check there depends on both the row stride and
        // the row padding.
        const int32_t x = bounds.Left + 1, y = bounds.Bottom - 1;
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(a.PixelAt(x, y)[c], Pattern(x, y, c));
        a.PixelAt(x, y)[0] = static_cast<uint8_t>(~Pattern(x, y, 0));
        EXPECT_EQ(b.PixelAt(x, y)[0], Pattern(x, y, 0)) << "a write stays in its own copy";
        EXPECT_EQ(source.PixelAt(x, y)[0], Pattern(x, y, 0));
        source.PixelAt(bounds.Left, bounds.Top)[1] = 0;
        EXPECT_EQ(b.PixelAt(bounds.Left, bounds.Top)[1], Pattern(bounds.Left, bounds.Top, 1))
            << "the snapshot was taken, not linked";
        TKvPixelBuffer moved(std::move(b));
        EXPECT_EQ(moved.PixelAt(x, y)[2], Pattern(x, y, 2));
    }
}

// Mapping a copy's pages ahead of reading it shares them still: a write
// afterwards stays in that copy. Blocks that are small, unaligned or absent
// are read as they are.
TEST(PixelSnapshot, PreparingACopyForReadingKeepsItPrivate) {
    // 700 * 3 = 2100 bytes per row, already a multiple of 4, times 500 rows is 1,050,000 bytes.
    const TKvRect bounds{0, 0, 700, 500}; // about a megabyte: many pages
    TKvPixelBuffer source(KvPixelFormat24, bounds);
    Fill(source);
    TKvPixelSnapshot snapshot;
    ASSERT_TRUE(snapshot.Assign(source));
    TKvPixelBuffer a, b;
    ASSERT_TRUE(a.ShareSnapshot(KvPixelFormat24, bounds, snapshot));
    ASSERT_TRUE(b.ShareSnapshot(KvPixelFormat24, bounds, snapshot));
    const std::size_t size = static_cast<std::size_t>(a.LineSize) * a.Height;
    // Called once with an unaligned start and once with the whole block. After both, the content
    // must still equal the source, and a later write must stay in copy a.
    KvPrepareToRead(a.Bits + 1, size - 1);
    KvPrepareToRead(a.Bits, size);
    EXPECT_EQ(std::memcmp(a.Bits, source.Bits, size), 0);
    a.PixelAt(350, 250)[1] = static_cast<uint8_t>(~Pattern(350, 250, 1));
    EXPECT_EQ(b.PixelAt(350, 250)[1], Pattern(350, 250, 1));
    // A copy made after a's write still shows the original byte, so the write never reached the
    // shared pages.
    TKvPixelBuffer c;
    ASSERT_TRUE(c.ShareSnapshot(KvPixelFormat24, bounds, snapshot));
    EXPECT_EQ(c.PixelAt(350, 250)[1], Pattern(350, 250, 1)) << "the snapshot is unchanged";
    // A small stack array and a null pointer are both accepted without touching any memory.
    const uint8_t small[5] = {1, 2, 3, 4, 5};
    KvPrepareToRead(small, sizeof small);
    KvPrepareToRead(nullptr, 1 << 20);
    EXPECT_EQ(small[4], 5);
}

TEST(PixelSnapshot, AMismatchOrNoSnapshotChangesNothing) {
    TKvPixelBuffer source(KvPixelFormat24, TKvRect{0, 0, 6, 6});
    Fill(source);
    TKvPixelSnapshot snapshot;
    ASSERT_TRUE(snapshot.Assign(source));
    TKvPixelBuffer b(KvPixelFormat24, TKvRect{1, 1, 3, 3});
    Fill(b);
    const uint8_t* bits = b.Bits;
    // The bounds tried are one row short, one column too wide, empty, and negative in height. Each
    // is refused, and b keeps its memory and bounds.
    const TKvRect wrong[] = {{0, 0, 6, 5}, {0, 0, 7, 6}, {0, 0, 0, 0}, {0, 0, 6, -6}};
    for (const TKvRect& r : wrong) {
        EXPECT_FALSE(b.ShareSnapshot(KvPixelFormat24, r, snapshot));
        EXPECT_EQ(b.Bits, bits);
        EXPECT_EQ(b.GetBounds(), (TKvRect{1, 1, 3, 3}));
    }
    EXPECT_FALSE(b.ShareSnapshot(KvPixelFormat32, TKvRect{0, 0, 6, 6}, snapshot));
    const TKvPixelSnapshot none;
    // A default snapshot has nothing mapped, so sharing it fails. Assigning from an empty view
    // fails too and leaves the snapshot empty.
    EXPECT_EQ(none.Map(), nullptr);
    EXPECT_FALSE(b.ShareSnapshot(KvPixelFormat24, TKvRect{1, 1, 3, 3}, none));
    EXPECT_EQ(b.PixelAt(2, 2)[0], Pattern(2, 2, 0));
    TKvPixelSnapshot empty;
    EXPECT_FALSE(empty.Assign(TKvPixels{}));
    EXPECT_TRUE(empty.Empty());
}

TEST(PixelSnapshot, WritesLandAtTheirOffsetsAndTheRestIsZero) {
    TKvPixelSnapshot snapshot;
    // 48 bytes are four rows of 4 pixels * 3 bytes, with no padding. Offset 24 is the start of row
    // 2, and 40 + 12 = 52 runs past the end.
    ASSERT_TRUE(snapshot.Create(12 * 4));
    const uint8_t row[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    ASSERT_TRUE(snapshot.Write(24, row, sizeof row));
    EXPECT_FALSE(snapshot.Write(40, row, sizeof row)) << "past the end";
    TKvPixelBuffer b;
    ASSERT_TRUE(b.ShareSnapshot(KvPixelFormat24, TKvRect{0, 0, 4, 4}, snapshot));
    // A copy of the view, cut to its top two rows, so AllZero checks only rows 0 and 1.
    TKvPixels top = b;
    top.Height = 2;
    EXPECT_TRUE(AllZero(top));
    EXPECT_EQ(std::memcmp(b.PixelAt(0, 2), row, sizeof row), 0);
    EXPECT_EQ(b.PixelAt(3, 3)[2], 0);
    TKvPixelSnapshot moved(std::move(snapshot));
    EXPECT_TRUE(snapshot.Empty());
    EXPECT_EQ(moved.Size(), 48u);
}

TEST(PixelSnapshot, AMappedSnapshotIsSealed) {
    TKvPixelSnapshot snapshot;
    ASSERT_TRUE(snapshot.Create(12 * 4)); // 4 x 4 pixels
    const uint8_t byte = 9;
    ASSERT_TRUE(snapshot.Write(0, &byte, 1));
    TKvPixelBuffer copy;
    ASSERT_TRUE(copy.ShareSnapshot(KvPixelFormat24, TKvRect{0, 0, 4, 4}, snapshot));
    // Once a copy maps the snapshot, Write is refused; the single byte written before sharing is
    // all that later copies see.
    EXPECT_FALSE(snapshot.Write(1, &byte, 1)) << "a copy already reads the snapshot's pages";
    TKvPixelBuffer second;
    ASSERT_TRUE(second.ShareSnapshot(KvPixelFormat24, TKvRect{0, 0, 4, 4}, snapshot));
    EXPECT_EQ(second.Bits[0], 9);
    EXPECT_EQ(second.Bits[1], 0);
}

TEST(PixelSnapshot, AWritableViewFillsItInPlaceUntilACopyIsMapped) {
    TKvPixelSnapshot snapshot;
    ASSERT_TRUE(snapshot.Create(12 * 4)); // 4 x 4 pixels
    // While this writable view exists, ShareSnapshot refuses every copy. The view is given back
    // through KvFreePixelMemory with the snapshot's size, after which sharing works and
    // MapForWriting returns null for good.
    auto* view = static_cast<uint8_t*>(snapshot.MapForWriting());
    ASSERT_NE(view, nullptr);
    view[5] = 7;
    TKvPixelBuffer refused;
    EXPECT_FALSE(refused.ShareSnapshot(KvPixelFormat24, TKvRect{0, 0, 4, 4}, snapshot))
        << "no copy while the snapshot can still change under it";
    EXPECT_EQ(refused.Bits, nullptr);
    KvFreePixelMemory(view, snapshot.Size());
    TKvPixelBuffer copy;
    ASSERT_TRUE(copy.ShareSnapshot(KvPixelFormat24, TKvRect{0, 0, 4, 4}, snapshot));
    EXPECT_EQ(copy.Bits[5], 7);
    EXPECT_EQ(copy.Bits[4], 0);
    EXPECT_EQ(snapshot.MapForWriting(), nullptr) << "sealed by the copy";
    EXPECT_EQ(TKvPixelSnapshot().MapForWriting(), nullptr);
}

TEST(PixelViews, InitPixelsDescribesForeignMemory) {
    std::vector<uint8_t> memory(4 * 20);
    TKvPixels v;
    // 5 pixels * 4 bytes fill the 20-byte stride exactly. PixelAt(14, 23) is row 3, column 4, so
    // channel 3 is byte 3 * 20 + 4 * 4 + 3.
    InitPixels(v, TKvRect{10, 20, 15, 24}, memory.data(), KvPixelFormat32, 20);
    EXPECT_EQ(v.GetBounds(), (TKvRect{10, 20, 15, 24}));
    EXPECT_EQ(v.PixelSize, 4);
    v.PixelAt(14, 23)[3] = 9;
    EXPECT_EQ(memory[3 * 20 + 4 * 4 + 3], 9);
    // An inverted rectangle gives a view of zero width and zero height.
    InitPixels(v, TKvRect{10, 20, 5, 4}, nullptr, KvPixelFormat24, 0);
    EXPECT_EQ(v.Width, 0);
    EXPECT_EQ(v.Height, 0);
}

// ---------------------------------------------------------------------------
// Masks

TEST(PixelMask, EmptyMaskHasNoMemoryAndNoValues) {
    TKvPixelMask m;
    EXPECT_EQ(m.Data(), nullptr);
    EXPECT_EQ(m.ValueAt(0, 0), nullptr);
    // The arguments are Left, Top, Width, Height. A negative width becomes 0 while the height of 5
    // is kept, and a mask of zero area has no memory, so ValueAt returns null.
    m.SetBounds(3, 4, -2, 5);
    EXPECT_EQ(m.Width(), 0);
    EXPECT_EQ(m.Height(), 5);
    EXPECT_EQ(m.Data(), nullptr);
    EXPECT_EQ(m.ValueAt(3, 4), nullptr);
}

TEST(PixelMask, SetBoundsZeroFillsAndValueAtChecksBounds) {
    // Values are one byte each, stored row by row with a stride equal to the width: (13, 22) is
    // row 2, column 3, so index 11. Right and Bottom (14 and 23) are outside the mask.
    TKvPixelMask m(10, 20, 4, 3);
    ASSERT_NE(m.ValueAt(13, 22), nullptr);
    EXPECT_EQ(*m.ValueAt(13, 22), 0);
    *m.ValueAt(13, 22) = 7;
    EXPECT_EQ(m.Data()[2 * 4 + 3], 7);
    EXPECT_EQ(m.ValueAt(14, 22), nullptr);
    EXPECT_EQ(m.ValueAt(9, 20), nullptr);
    EXPECT_EQ(m.ValueAt(10, 23), nullptr);
    // Unlike a pixel buffer, the same bounds given again zero the values.
    m.SetBounds(10, 20, 4, 3);
    EXPECT_EQ(*m.ValueAt(13, 22), 0);
    // A Left near INT32_MAX makes the right edge overflow. SetBounds throws std::bad_alloc and the
    // mask keeps its old bounds.
    EXPECT_THROW(m.SetBounds(std::numeric_limits<int32_t>::max() - 1, 0, 5, 5), std::bad_alloc);
    EXPECT_EQ(m.GetBounds(), (TKvRect{10, 20, 14, 23}));
}

TEST(PixelMask, IncludeGrowsAndKeepsValues) {
    TKvPixelMask m;
    m.Include(TKvRect{10, 10, 20, 20});
    EXPECT_EQ(m.GetBounds(), (TKvRect{10, 10, 20, 20}));
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(m.Data()[i], 0);
    *m.ValueAt(10, 10) = 1;
    *m.ValueAt(19, 19) = 2;
    // The bounds grow to the union and each value stays at its coordinates, while the new area is
    // zero. A rectangle that is already covered, or an empty one, does not reallocate.
    m.Include(TKvRect{5, 15, 12, 25});
    EXPECT_EQ(m.GetBounds(), (TKvRect{5, 10, 20, 25}));
    EXPECT_EQ(*m.ValueAt(10, 10), 1);
    EXPECT_EQ(*m.ValueAt(19, 19), 2);
    EXPECT_EQ(*m.ValueAt(5, 24), 0);
    uint8_t* data = m.Data();
    m.Include(TKvRect{6, 11, 7, 12}); // already covered
    m.Include(TKvRect{});
    EXPECT_EQ(m.Data(), data);
}

TEST(PixelMask, MergeKeepsTheLargerValueAndFillsTheGapWithZero) {
    // a and b are 2x2 masks placed 2 pixels apart; c is a single row crossing both at y = 1. Merge
    // takes the union of the bounds and the larger value wherever masks overlap, and writes zero
    // in columns 2 and 3, where neither mask was.
    TKvPixelMask a(0, 0, 2, 2), b(4, 0, 2, 2), c(1, 1, 4, 1);
    std::memset(a.Data(), 50, 4);
    std::memset(b.Data(), 60, 4);
    std::memset(c.Data(), 55, 4);
    a.Merge(b);
    EXPECT_EQ(a.GetBounds(), (TKvRect{0, 0, 6, 2}));
    const uint8_t afterB[] = {50, 50, 0, 0, 60, 60, 50, 50, 0, 0, 60, 60};
    EXPECT_EQ(std::memcmp(a.Data(), afterB, 12), 0);
    a.Merge(c);
    const uint8_t afterC[] = {50, 50, 0, 0, 60, 60, 50, 55, 55, 55, 60, 60};
    EXPECT_EQ(std::memcmp(a.Data(), afterC, 12), 0);
}

// The same rounded-down rule as BlendPixels, with the coverage as weight: 64 moving 10 towards 11
// adds 0.25, which becomes 0. Coverage 255 gives the value itself.
TEST(PixelMask, PaintValueMovesTowardsTheValueByCoverage) {
    const struct {
        uint8_t Coverage, Before, Value, After;
    } cases[] = {
        {128, 200, 0, 100}, {128, 100, 255, 177}, {0, 100, 255, 100},
        {255, 100, 3, 3},   {1, 0, 255, 0},       {64, 10, 11, 10},
    };
    for (const auto& c : cases) {
        TKvPixelMask mask(0, 0, 1, 1), stamp(0, 0, 1, 1);
        *mask.ValueAt(0, 0) = c.Before;
        *stamp.ValueAt(0, 0) = c.Coverage;
        mask.PaintValue(stamp, c.Value);
        EXPECT_EQ(*mask.ValueAt(0, 0), c.After)
            << int(c.Coverage) << " " << int(c.Before) << " " << int(c.Value);
    }
    // Painting into an empty mask first takes on the stamp's bounds; where the stamp's coverage is
    // 0, the value stays 0.
    TKvPixelMask mask, stamp(3, 3, 2, 1);
    stamp.Data()[1] = 255;
    mask.PaintValue(stamp, 9);
    EXPECT_EQ(mask.GetBounds(), (TKvRect{3, 3, 5, 4}));
    EXPECT_EQ(*mask.ValueAt(3, 3), 0);
    EXPECT_EQ(*mask.ValueAt(4, 3), 9);
}

TEST(PixelMask, MoveToKeepsValuesAndRefusesBoundsOutOfRange) {
    TKvPixelMask mask(0, 0, 2, 1);
    mask.Data()[1] = 7;
    mask.MoveTo(-5, 10);
    EXPECT_EQ(mask.GetBounds(), (TKvRect{-5, 10, -3, 11}));
    EXPECT_EQ(*mask.ValueAt(-4, 10), 7);
    // Moving to Left INT32_MAX - 1 would push the right edge past INT32_MAX, so the move is
    // refused without an exception and the bounds stay as they were.
    mask.MoveTo(INT32_MAX - 1, 0);
    EXPECT_EQ(mask.GetBounds(), (TKvRect{-5, 10, -3, 11}));
}

TEST(PixelMask, CopiesAreDeepAndClearReleases) {
    TKvPixelMask a(1, 1, 3, 3);
    *a.ValueAt(2, 2) = 5;
    // The copy owns its own bytes, so writing to b leaves a unchanged. A moved-from mask has no
    // data, and Clear empties both the bounds and the memory.
    TKvPixelMask b = a;
    *b.ValueAt(2, 2) = 6;
    EXPECT_EQ(*a.ValueAt(2, 2), 5);
    a = b;
    EXPECT_EQ(*a.ValueAt(2, 2), 6);
    TKvPixelMask c = std::move(a);
    EXPECT_EQ(a.Data(), nullptr);
    EXPECT_EQ(*c.ValueAt(2, 2), 6);
    c.Clear();
    EXPECT_EQ(c.GetBounds(), TKvRect{});
    EXPECT_EQ(c.Data(), nullptr);
}

} // namespace
