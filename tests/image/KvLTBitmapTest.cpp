// The picture bitmap: sizes and line sizes, copies, crop, resize, and the quarter
// turns and mirrors checked pixel by pixel against their definitions.
#include "image/KvLTBitmap.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Copies the three bytes at (X, Y) into a TKvPixel so that tests compare colours only. Every
// picture read with it here is 24-bit, where one pixel is exactly three bytes.
TKvPixel PixelOf(const TKvLTBitmap& B, int X, int Y) {
    TKvPixel P;
    std::memcpy(&P, B.Pixels()->PixelAt(X, Y), 3);
    return P;
}

// Every pixel distinct: (x, y) gives blue x, green y, red x ^ y.
void Fill(TKvLTBitmap& B) {
    for (int Y = 0; Y < B.Height(); ++Y)
        for (int X = 0; X < B.Width(); ++X) {
            // MakePixel takes red, then green, then blue, as Red = MakePixel(255, 0, 0) further
            // down also shows. The casts keep only the low 8 bits of each coordinate.
            const TKvPixel P = MakePixel(static_cast<uint8_t>(X ^ Y), static_cast<uint8_t>(Y),
                                         static_cast<uint8_t>(X));
            std::memcpy(B.Pixels()->PixelAt(X, Y), &P, 3);
        }
}

TEST(KvLTBitmap, SetSizeGivesAZeroPictureWithAlignedRows) {
    TKvLTBitmap B;
    EXPECT_TRUE(B.Empty());
    EXPECT_EQ(B.Pixels(), nullptr);
    ASSERT_TRUE(B.SetSize(5, 3, KvPixelFormat24));
    EXPECT_EQ(B.Width(), 5);
    EXPECT_EQ(B.Height(), 3);
    // Five 3-byte pixels make 15 bytes. Rows are padded to a multiple of 4, so the line size is
    // 16.
    EXPECT_EQ(B.Pixels()->LineSize, 16);
    EXPECT_EQ(B.Pixels()->GetBounds(), (TKvRect{0, 0, 5, 3}));
    EXPECT_EQ(B.GetBoundsRect(), (TKvRect{0, 0, 5, 3}));
    EXPECT_EQ(B.Handle().BitsPerPixel, 24);
    // Every byte of the allocation must be zero, row padding included, not only the visible
    // pixels.
    for (std::size_t I = 0; I < B.Handle().Size; ++I)
        ASSERT_EQ(B.Handle().Bits[I], 0);
    ASSERT_TRUE(B.SetSize(3, 2, KvPixelFormat32));
    // At 4 bytes a pixel, 3 pixels already make 12 bytes, a multiple of 4, so no padding is added.
    EXPECT_EQ(B.Pixels()->LineSize, 12);
    // Clear brings the bitmap back to the state of a new one: empty, with width 0.
    B.Clear();
    EXPECT_TRUE(B.Empty());
    EXPECT_EQ(B.Width(), 0);
}

TEST(KvLTBitmap, ImpossibleSizesLeaveItEmpty) {
    struct TCase {
        int32_t W, H;
        uint32_t Format;
    };
    const TCase Cases[] = {{0, 5, KvPixelFormat24},
                           {5, -1, KvPixelFormat24},
                           {4, 4, 0x1009},                    // a layout without bits
                           {0x7FFFFFFF, 2, KvPixelFormat24}}; // a line beyond 32 bits
    for (const TCase& C : Cases) {
        TKvLTBitmap B;
        // Each case starts from a valid 2x2 picture, so the Empty check shows that a failed
        // SetSize drops the old picture rather than keeping it.
        B.SetSize(2, 2, KvPixelFormat24);
        EXPECT_FALSE(B.SetSize(C.W, C.H, C.Format)) << C.W << "x" << C.H;
        EXPECT_TRUE(B.Empty());
    }
}

TEST(KvLTBitmap, CloneAssignAndCopyToBuffer) {
    TKvLTBitmap B;
    ASSERT_TRUE(B.SetSize(7, 4, KvPixelFormat24));
    Fill(B);
    auto C = B.Clone();
    ASSERT_TRUE(C);
    // Different Bits pointers show that Clone allocates its own pixel memory.
    EXPECT_NE(C->Pixels()->Bits, B.Pixels()->Bits);
    EXPECT_EQ(std::memcmp(C->Handle().Bits, B.Handle().Bits, B.Handle().Size), 0);
    // Cloning an empty bitmap still returns an object, and that object is empty.
    EXPECT_TRUE(TKvLTBitmap().Clone()->Empty());

    TKvPixelBuffer Buffer;
    B.CopyToBuffer(Buffer);
    EXPECT_EQ(Buffer.GetBounds(), B.GetBoundsRect());
    EXPECT_EQ(std::memcmp(Buffer.PixelAt(6, 3), B.Pixels()->PixelAt(6, 3), 3), 0);

    // A buffer away from the origin lands shifted: only its overlap with the
    // new picture's bounds is copied, at its own coordinates.
    TKvPixelBuffer Away(KvPixelFormat24, TKvRect{2, 1, 6, 4});
    // Only the buffer's three rows are filled, padding included.
    std::memset(Away.Bits, 0x77, static_cast<std::size_t>(Away.LineSize) * 3);
    TKvLTBitmap A;
    // The new picture takes the buffer's size, 4x3, at the origin. Only the overlap of {0,0,4,3}
    // with {2,1,6,4} is copied: columns 2–3 of rows 1–2. So (1,0) stays zero while (2,1) and (3,2)
    // get 0x77.
    ASSERT_TRUE(A.Assign(Away));
    EXPECT_EQ(A.Width(), 4);
    EXPECT_EQ(A.Height(), 3);
    EXPECT_EQ(PixelOf(A, 1, 0), TKvPixel{});
    EXPECT_EQ(PixelOf(A, 2, 1), (TKvPixel{0x77, 0x77, 0x77}));
    EXPECT_EQ(PixelOf(A, 3, 2), (TKvPixel{0x77, 0x77, 0x77}));
}

TEST(KvLTBitmap, Crop) {
    TKvLTBitmap B;
    ASSERT_TRUE(B.SetSize(10, 8, KvPixelFormat24));
    Fill(B);
    const TKvPixel Corner = PixelOf(B, 3, 2);
    // A rectangle wholly outside the picture is refused, and the size stays 10x8.
    EXPECT_FALSE(B.Crop(TKvRect{20, 20, 30, 30}));
    EXPECT_EQ(B.Width(), 10);
    // {3,2,50,5} is clipped to {3,2,10,5}, giving 7x3. The new (0,0) is the old (3,2).
    ASSERT_TRUE(B.Crop(TKvRect{3, 2, 50, 5})); // clipped to the picture
    EXPECT_EQ(B.Width(), 7);
    EXPECT_EQ(B.Height(), 3);
    EXPECT_EQ(PixelOf(B, 0, 0), Corner);
}

TEST(KvLTBitmap, ResizeResamples) {
    TKvLTBitmap B;
    ASSERT_TRUE(B.SetSize(40, 30, KvPixelFormat24));
    std::memset(B.Handle().Bits, 200, B.Handle().Size);
    ASSERT_TRUE(B.Resize(13, 9));
    EXPECT_EQ(B.Width(), 13);
    EXPECT_EQ(B.Height(), 9);
    // 13 pixels × 3 bytes = 39, padded up to 40.
    EXPECT_EQ(B.Pixels()->LineSize, 40);
    // A flat picture stays flat (within the truncation of the filter sums).
    for (int Y = 0; Y < 9; ++Y)
        for (int X = 0; X < 13; ++X)
            EXPECT_NEAR(PixelOf(B, X, Y).G, 200, 1);
    // A zero width is refused and leaves the 13x9 picture as it was.
    EXPECT_FALSE(B.Resize(0, 5));
    EXPECT_EQ(B.Width(), 13);
    TKvLTBitmap Wide;
    ASSERT_TRUE(Wide.SetSize(4, 4, KvPixelFormat32));
    // Resizing is refused for a 32-bit picture.
    EXPECT_FALSE(Wide.Resize(2, 2));
}

TEST(KvLTBitmap, TurnsAndMirrorsFollowTheirDefinitions) {
    struct TCase {
        const char* Name;
        // A pointer to a member function, so that one loop can run all four operations.
        bool (TKvLTBitmap::*Op)();
        bool Swaps;
        // The source pixel that lands on (X, Y) of the result, for a W x H source.
        std::pair<int, int> (*Source)(int X, int Y, int W, int H);
    };
    const TCase Cases[] = {
        {"RotateLeft", &TKvLTBitmap::RotateLeft, true,
         [](int X, int Y, int W, int) {
             // For a 3x2 source the result is 2x3, and result (0,2) comes from source (3-1-2, 0) =
             // (0,0): the red corner case checked further down.
             return std::pair{W - 1 - Y, X};
         }},
        {"RotateRight", &TKvLTBitmap::RotateRight, true,
         [](int X, int Y, int, int H) {
             // For a 3x2 source, result (1,0) comes from source (0, 2-1-1) = (0,0).
             return std::pair{Y, H - 1 - X};
         }},
        {"FlipHorizontal", &TKvLTBitmap::FlipHorizontal, false,
         [](int X, int Y, int W, int) {
             return std::pair{W - 1 - X, Y};
         }},
        {"FlipVertical", &TKvLTBitmap::FlipVertical, false,
         [](int X, int Y, int, int H) {
             return std::pair{X, H - 1 - Y};
         }},
    };
    // Sizes around the tile size, and one large enough to be shared by threads.
    const std::pair<int, int> Sizes[] = {{3, 2},   {1, 1},   {8, 9},     {64, 48},
                                         {33, 70}, {65, 31}, {1500, 700}};
    for (const TCase& C : Cases)
        for (const auto& [W, H] : Sizes) {
            SCOPED_TRACE(std::string(C.Name) + " " + std::to_string(W) + "x" + std::to_string(H));
            TKvLTBitmap Src, B;
            ASSERT_TRUE(Src.SetSize(W, H, KvPixelFormat24));
            Fill(Src);
            // B works on a copy, so Src stays untouched as the reference that the result is
            // checked against.
            B.Assign(*Src.Pixels());
            ASSERT_TRUE((B.*C.Op)());
            ASSERT_EQ(B.Width(), C.Swaps ? H : W);
            ASSERT_EQ(B.Height(), C.Swaps ? W : H);
            // The line size follows the new width. A 3x2 source turned is 2 wide, so 6 bytes round
            // up to 8. A 1500x700 source turned is 700 wide, giving 2100, which is already
            // aligned.
            EXPECT_EQ(B.Pixels()->LineSize, (B.Width() * 3 + 3) / 4 * 4);
            // Counting mismatches rather than asserting per pixel gives a single failure message
            // per case, even at 1500x700.
            int Wrong = 0;
            for (int Y = 0; Y < B.Height(); ++Y)
                for (int X = 0; X < B.Width(); ++X) {
                    const auto [SX, SY] = C.Source(X, Y, W, H);
                    Wrong += !(PixelOf(B, X, Y) == PixelOf(Src, SX, SY));
                }
            EXPECT_EQ(Wrong, 0);
        }
}

// Written into a snapshot, a turn or flip gives the same picture as in plain
// memory; the snapshot holds it for further copies, and the bitmap's own
// writes stay its own.
TEST(KvLTBitmap, ATurnIntoASnapshotMatchesThePlainTurn) {
    // Kinds 0 to 3 are accepted. Kind 4 is refused at the end of the test.
    for (int Kind = 0; Kind < 4; ++Kind)
        for (const auto& [W, H] : {std::pair{5, 3}, std::pair{1500, 700}}) {
            SCOPED_TRACE("kind " + std::to_string(Kind) + " " + std::to_string(W) + "x" +
                         std::to_string(H));
            TKvLTBitmap Plain, Shared;
            ASSERT_TRUE(Plain.SetSize(W, H, KvPixelFormat24));
            Fill(Plain);
            // Shared copies the pixels before Plain is transformed, so both start from the same
            // picture.
            ASSERT_TRUE(Shared.Assign(*Plain.Pixels()));
            ASSERT_TRUE(Plain.Transform(Kind));
            TKvPixelSnapshot Snapshot;
            ASSERT_TRUE(Shared.Transform(Kind, &Snapshot));
            ASSERT_FALSE(Snapshot.Empty());
            ASSERT_EQ(Shared.Width(), Plain.Width());
            ASSERT_EQ(Shared.Height(), Plain.Height());
            ASSERT_EQ(Shared.Handle().Size, Plain.Handle().Size);
            EXPECT_EQ(std::memcmp(Shared.Handle().Bits, Plain.Handle().Bits, Plain.Handle().Size),
                      0);
            TKvLTBitmap Copy;
            // Copy is built from the snapshot alone, and it must show Plain's transformed picture.
            ASSERT_TRUE(
                Copy.ShareSnapshot(Plain.Width(), Plain.Height(), KvPixelFormat24, Snapshot));
            const TKvPixel Red = MakePixel(255, 0, 0);
            // After the snapshot is made, a write to Shared must not reach Copy. This shows
            // Shared's pixels are its own.
            std::memcpy(Shared.Pixels()->PixelAt(0, 0), &Red, 3);
            EXPECT_EQ(PixelOf(Copy, 0, 0), PixelOf(Plain, 0, 0));
            EXPECT_EQ(std::memcmp(Copy.Handle().Bits, Plain.Handle().Bits, Plain.Handle().Size), 0);
        }
    TKvLTBitmap B;
    ASSERT_TRUE(B.SetSize(3, 2, KvPixelFormat24));
    TKvPixelSnapshot Snapshot;
    // An unknown kind fails, leaves the snapshot empty and keeps the bitmap at 3x2.
    EXPECT_FALSE(B.Transform(4, &Snapshot));
    EXPECT_TRUE(Snapshot.Empty());
    EXPECT_EQ(B.Width(), 3);
}

TEST(KvLTBitmap, TurnsComeBackAndRedLandsInTheCorners) {
    TKvLTBitmap B;
    ASSERT_TRUE(B.SetSize(3, 2, KvPixelFormat24));
    const TKvPixel Red = MakePixel(255, 0, 0);
    std::memcpy(B.Pixels()->PixelAt(0, 0), &Red, 3);
    auto Left = B.Clone();
    // 3x2 turns into 2x3. Source (0,0) lands at (0, W-1-0) = (0,2), the bottom left.
    ASSERT_TRUE(Left->RotateLeft());
    EXPECT_EQ(PixelOf(*Left, 0, 2), Red); // bottom left
    auto Right = B.Clone();
    ASSERT_TRUE(Right->RotateRight());
    EXPECT_EQ(PixelOf(*Right, 1, 0), Red); // top right

    // The same bitmap is resized and refilled, so the earlier red pixel plays no part in what
    // follows.
    ASSERT_TRUE(B.SetSize(23, 11, KvPixelFormat24));
    Fill(B);
    auto First = B.Clone();
    // Four left turns bring back the original size and every byte. Two horizontal flips then do
    // the same.
    for (int I = 0; I < 4; ++I)
        ASSERT_TRUE(B.RotateLeft());
    EXPECT_EQ(std::memcmp(B.Handle().Bits, First->Handle().Bits, First->Handle().Size), 0);
    B.FlipHorizontal();
    B.FlipHorizontal();
    EXPECT_EQ(std::memcmp(B.Handle().Bits, First->Handle().Bits, First->Handle().Size), 0);
}

TEST(KvLTBitmap, SharedSnapshotCopiesAreIndependent) {
    TKvLTBitmap Source;
    ASSERT_TRUE(Source.SetSize(13, 7, KvPixelFormat24));
    Fill(Source);
    TKvPixelSnapshot Snapshot;
    ASSERT_TRUE(Snapshot.Assign(*Source.Pixels()));
    TKvLTBitmap A, B;
    // Two bitmaps are built from one snapshot. The write to A below must not show in B.
    ASSERT_TRUE(A.ShareSnapshot(13, 7, KvPixelFormat24, Snapshot));
    ASSERT_TRUE(B.ShareSnapshot(13, 7, KvPixelFormat24, Snapshot));
    EXPECT_EQ(A.Pixels()->LineSize, Source.Pixels()->LineSize);
    EXPECT_EQ(std::memcmp(A.Handle().Bits, Source.Handle().Bits, Source.Handle().Size), 0);
    const TKvPixel Red = MakePixel(255, 0, 0);
    std::memcpy(A.Pixels()->PixelAt(12, 6), &Red, 3);
    EXPECT_EQ(PixelOf(B, 12, 6), PixelOf(Source, 12, 6));
    // Whole-picture operations work on a shared copy as on any other.
    ASSERT_TRUE(B.RotateRight());
    // Turning the 13x7 copy right, result (0,0) comes from source (Y, H-1-X) = (0,6).
    EXPECT_EQ(PixelOf(B, 0, 0), PixelOf(Source, 0, 6));
    // A size that does not match the snapshot leaves the bitmap as it was.
    EXPECT_FALSE(A.ShareSnapshot(7, 13, KvPixelFormat24, Snapshot));
    EXPECT_EQ(PixelOf(A, 12, 6), Red);
    // A format that does not match is refused in the same way, and the width stays 13.
    EXPECT_FALSE(A.ShareSnapshot(13, 7, KvPixelFormat32, Snapshot));
    EXPECT_EQ(A.Width(), 13);
}

TEST(KvLTBitmap, TurnsOnlyForTwentyFourBits) {
    TKvLTBitmap B;
    ASSERT_TRUE(B.SetSize(3, 2, KvPixelFormat32));
    EXPECT_FALSE(B.RotateLeft());
    EXPECT_FALSE(B.RotateRight());
    EXPECT_FALSE(B.FlipHorizontal());
    EXPECT_FALSE(B.FlipVertical());
    EXPECT_EQ(B.Width(), 3);
    TKvLTBitmap Empty;
    // An empty bitmap refuses both a turn and a crop.
    EXPECT_FALSE(Empty.RotateLeft());
    EXPECT_FALSE(Empty.Crop(TKvRect{0, 0, 1, 1}));
}

} // namespace
