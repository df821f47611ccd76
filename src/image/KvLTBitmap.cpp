#include "image/KvLTBitmap.h"

#include "image/KvParallel.h"
#include "image/KvTranspose.h"

#include <algorithm>
#include <cstring>
#include <vector>

bool TKvLTBitmap::CreateImage(std::unique_ptr<TKvLTPixels>& Pixels, THandle& Handle,
                              uint32_t PixelFormat, int32_t Height, int32_t Width,
                              const TKvPixelSnapshot* Snapshot) {
    const int Bits = PixelFormatBits(PixelFormat);
    if (Width <= 0 || Height <= 0 || Bits <= 0)
        return false;
    const uint64_t Line = (static_cast<uint64_t>(Width) * Bits + 31) / 32 * 4;
    if (Line > 0x7FFFFFFF)
        return false;
    const uint64_t Size = Line * static_cast<uint64_t>(Height);
    if (Size > static_cast<uint64_t>(PTRDIFF_MAX))
        return false;
    if (Snapshot && Snapshot->Size() != Size)
        return false;
    void* Memory =
        Snapshot ? Snapshot->Map() : KvAllocatePixelMemory(static_cast<std::size_t>(Size));
    if (!Memory)
        return false;
    try {
        Pixels = std::make_unique<TKvLTPixels>();
    } catch (...) {
        KvFreePixelMemory(Memory, static_cast<std::size_t>(Size));
        return false;
    }
    Handle.Width = Width;
    Handle.Height = Height;
    Handle.BitsPerPixel = Bits;
    Handle.Bits = static_cast<uint8_t*>(Memory);
    Handle.Size = static_cast<std::size_t>(Size);
    InitPixels(*Pixels, TKvRect{0, 0, Width, Height}, Memory, PixelFormat,
               static_cast<int32_t>(Line));
    return true;
}

void TKvLTBitmap::FreeImage(THandle& Handle) noexcept {
    KvFreePixelMemory(Handle.Bits, Handle.Size);
    Handle = THandle{};
}

void TKvLTBitmap::TakeImage(std::unique_ptr<TKvLTPixels>& Pixels, THandle& Handle) noexcept {
    Clear();
    FPixels = std::move(Pixels);
    FHandle = Handle;
    Handle = THandle{};
}

bool TKvLTBitmap::SetSize(int32_t Width, int32_t Height, uint32_t PixelFormat) {
    Clear();
    return CreateImage(FPixels, FHandle, PixelFormat, Height, Width);
}

bool TKvLTBitmap::ShareSnapshot(int32_t Width, int32_t Height, uint32_t PixelFormat,
                                const TKvPixelSnapshot& Snapshot) {
    std::unique_ptr<TKvLTPixels> Pixels;
    THandle Handle;
    if (!CreateImage(Pixels, Handle, PixelFormat, Height, Width, &Snapshot))
        return false;
    TakeImage(Pixels, Handle);
    return true;
}

void TKvLTBitmap::Clear() noexcept {
    FreeImage(FHandle);
    FPixels.reset();
}

std::unique_ptr<TKvLTBitmap> TKvLTBitmap::Clone() const {
    auto Copy = std::make_unique<TKvLTBitmap>();
    if (Empty())
        return Copy;
    if (!Copy->SetSize(Width(), Height(), FPixels->PixelFormat))
        return nullptr;
    std::memcpy(Copy->FHandle.Bits, FHandle.Bits, FHandle.Size);
    return Copy;
}

bool TKvLTBitmap::Assign(const TKvPixels& Buffer) {
    if (!SetSize(Buffer.Width, Buffer.Height, Buffer.PixelFormat))
        return false;
    FPixels->CopyFrom(Buffer);
    return true;
}

void TKvLTBitmap::CopyToBuffer(TKvPixelBuffer& Buffer) const {
    if (Empty()) {
        Buffer.Clear();
        return;
    }
    Buffer.Allocate(FPixels->PixelFormat, GetBoundsRect());
    Buffer.CopyFrom(*FPixels);
}

bool TKvLTBitmap::Crop(const TKvRect& Rect) {
    const TKvRect R = IntersectRect(Rect, GetBoundsRect());
    if (Empty() || R.IsEmpty())
        return false;
    std::unique_ptr<TKvLTPixels> Pixels;
    THandle Handle;
    if (!CreateImage(Pixels, Handle, FPixels->PixelFormat, R.Height(), R.Width()))
        return false;
    Pixels->CopyRect(0, 0, R, *FPixels);
    TakeImage(Pixels, Handle);
    return true;
}

bool TKvLTBitmap::Resize(int32_t Width, int32_t Height) {
    if (Empty() || FPixels->PixelFormat != KvPixelFormat24)
        return false;
    std::unique_ptr<TKvLTPixels> Pixels;
    THandle Handle;
    if (!CreateImage(Pixels, Handle, FPixels->PixelFormat, Height, Width))
        return false;
    const TKvRect Whole{0, 0, Width, Height};
    ResamplePixels(*Pixels, Whole, Whole, *FPixels, GetBoundsRect(), TLanczosResampler());
    TakeImage(Pixels, Handle);
    return true;
}

namespace {

// Copies the quarter turn of the source rectangle [X0, X1) x [Y0, Y1) of Src
// into Dst, in tiles whose source rows (Tile x Tile pixels) stay in the
// first-level cache while each destination row gets Tile consecutive pixels,
// written left to right: a pixel moves as one 4-byte load and store whose
// spare byte the next pixel overwrites; the last pixel of a run, and the
// source's last column (where 4 bytes could read past the memory), move as 3
// bytes. Right: (x, y) -> (H - 1 - y, x); left: (x, y) -> (y, W - 1 - x).
void TurnRect(const TKvPixels& Src, const TKvPixels& Dst, bool Right, int X0, int X1, int Y0,
              int Y1) {
    constexpr int Tile = 64;
    const int W = Src.Width, H = Src.Height;
    for (int TY = Y0; TY < Y1; TY += Tile) {
        const int Rows = std::min(TY + Tile, Y1) - TY;
        // Right turns walk the tile's source rows upwards, so that the
        // destination is still written left to right.
        const int FirstRow = Right ? TY + Rows - 1 : TY;
        const std::ptrdiff_t Step =
            Right ? -static_cast<std::ptrdiff_t>(Src.LineSize) : Src.LineSize;
        const int FirstColumn = Right ? H - 1 - FirstRow : TY;
        for (int TX = X0; TX < X1; TX += Tile) {
            const int TX1 = std::min(TX + Tile, X1);
            for (int X = TX; X < TX1; ++X) {
                uint8_t* D = Dst.Bits +
                             static_cast<std::ptrdiff_t>(Right ? X : W - 1 - X) * Dst.LineSize +
                             static_cast<std::ptrdiff_t>(FirstColumn) * 3;
                const uint8_t* S =
                    Src.Bits + static_cast<std::ptrdiff_t>(FirstRow) * Src.LineSize + X * 3;
                int I = 0;
                if (X + 1 < W)
                    for (; I + 1 < Rows; ++I, S += Step, D += 3) {
                        uint32_t V;
                        std::memcpy(&V, S, 4);
                        std::memcpy(D, &V, 4);
                    }
                for (; I < Rows; ++I, S += Step, D += 3)
                    std::memcpy(D, S, 3);
            }
        }
    }
}

#if defined(__x86_64__)
// The same for a rectangle of whole 8 x 8 blocks, with AVX2: a block's eight
// source rows of 24 bytes are widened to eight pixels of 4 bytes, transposed as
// an 8 x 8 matrix of 32-bit values and narrowed back into eight destination
// rows. Bands of source rows keep the destination rows they write few enough
// for the address cache.
__attribute__((target("avx2"))) void TurnBlocksAvx2(const TKvPixels& Src, const TKvPixels& Dst,
                                                    bool Right, int X0, int X1, int Y0, int Y1) {
    constexpr int BandRows = 256, BandColumns = 32;
    const int W = Src.Width, H = Src.Height;
    const __m256i Spread = _mm256_setr_epi32(0, 1, 2, 3, 3, 4, 5, 6);
    const __m256i Widen = _mm256_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1, 0,
                                           1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
    const __m256i Narrow = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1,
                                            0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    const __m256i Gather = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7);
    for (int TY = Y0; TY < Y1; TY += BandRows) {
        const int TY1 = std::min(TY + BandRows, Y1);
        for (int TX = X0; TX < X1; TX += BandColumns) {
            const int TX1 = std::min(TX + BandColumns, X1);
            for (int BY = TY; BY < TY1; BY += 8)
                for (int BX = TX; BX < TX1; BX += 8) {
                    __m256i R[8];
                    for (int I = 0; I < 8; ++I) {
                        // Right turns take the rows upwards: the destination
                        // row then runs left to right.
                        const uint8_t* S =
                            Src.Bits +
                            static_cast<std::ptrdiff_t>(Right ? BY + 7 - I : BY + I) *
                                Src.LineSize +
                            static_cast<std::ptrdiff_t>(BX) * 3;
                        // Exactly 24 bytes: nothing past the row is read.
                        const __m256i V = _mm256_set_m128i(
                            _mm_loadl_epi64(reinterpret_cast<const __m128i*>(S + 16)),
                            _mm_loadu_si128(reinterpret_cast<const __m128i*>(S)));
                        R[I] = _mm256_shuffle_epi8(_mm256_permutevar8x32_epi32(V, Spread), Widen);
                    }
                    KvTranspose8x8(R);
                    const int Column = Right ? H - 8 - BY : BY;
                    for (int J = 0; J < 8; ++J) {
                        const int Row = Right ? BX + J : W - 1 - BX - J;
                        uint8_t* D = Dst.Bits + static_cast<std::ptrdiff_t>(Row) * Dst.LineSize +
                                     static_cast<std::ptrdiff_t>(Column) * 3;
                        const __m256i V =
                            _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(R[J], Narrow), Gather);
                        _mm_storeu_si128(reinterpret_cast<__m128i*>(D), _mm256_castsi256_si128(V));
                        _mm_storel_epi64(reinterpret_cast<__m128i*>(D + 16),
                                         _mm256_extracti128_si256(V, 1));
                    }
                }
        }
    }
}
#endif

// The quarter turn of source rows [Y0, Y1): whole 8 x 8 blocks with AVX2 when
// the processor has it, the edges (and everything without it) by TurnRect.
void TurnRows(const TKvPixels& Src, const TKvPixels& Dst, bool Right, int Y0, int Y1) {
#if defined(__x86_64__)
    static const bool Avx2 = __builtin_cpu_supports("avx2");
    if (Avx2) {
        const int X1 = Src.Width / 8 * 8, Y8 = Y0 + (Y1 - Y0) / 8 * 8;
        TurnBlocksAvx2(Src, Dst, Right, 0, X1, Y0, Y8);
        TurnRect(Src, Dst, Right, X1, Src.Width, Y0, Y8);
        TurnRect(Src, Dst, Right, 0, Src.Width, Y8, Y1);
        return;
    }
#endif
    TurnRect(Src, Dst, Right, 0, Src.Width, Y0, Y1);
}

void MirrorRows(const TKvPixels& Src, const TKvPixels& Dst, int Y0, int Y1) {
    const int W = Src.Width;
    for (int Y = Y0; Y < Y1; ++Y) {
        const uint8_t* S = Src.Bits + static_cast<std::ptrdiff_t>(Y) * Src.LineSize;
        uint8_t* D = Dst.Bits + static_cast<std::ptrdiff_t>(Y) * Dst.LineSize +
                     static_cast<std::ptrdiff_t>(W - 1) * 3;
        for (int X = 0; X < W; ++X, S += 3, D -= 3)
            std::memcpy(D, S, 3);
    }
}

// Runs Work over [0, Rows) in two halves on two threads when the picture is
// large; the halves write disjoint parts of the destination.
template <typename F>
void ShareRows(int Rows, int64_t Pixels, F Work) {
    const int threads = KvWorkerCount(Pixels, 1'000'000, 2);
    const int half = threads > 1 ? Rows / 2 : Rows;
    KvRunShares(threads, [&](int Share) {
        if (Share == 0)
            Work(0, half);
        else
            Work(half, Rows);
    });
}

} // namespace

bool TKvLTBitmap::Transform(int Kind, TKvPixelSnapshot* Snapshot) {
    return Kind >= 0 && Kind <= 3 && Transform(static_cast<TKvTurn>(Kind), Snapshot);
}

bool TKvLTBitmap::Transform(TKvTurn Kind, TKvPixelSnapshot* Snapshot) {
    if (Empty() || FPixels->PixelFormat != KvPixelFormat24 || static_cast<int>(Kind) < 0 ||
        static_cast<int>(Kind) > 3)
        return false;
    const bool Turn = Kind == TKvTurn::Left || Kind == TKvTurn::Right;
    const int32_t NewWidth = Turn ? Height() : Width(), NewHeight = Turn ? Width() : Height();
    std::unique_ptr<TKvLTPixels> Pixels;
    THandle Handle;
    if (!CreateImage(Pixels, Handle, KvPixelFormat24, NewHeight, NewWidth))
        return false;
    // The new picture goes into the plain memory made above (huge pages for a
    // large picture: committing them costs far less than committing the small
    // pages of a snapshot's file); the snapshot is then written from it by the
    // system in one piece. Should none be had, Snapshot stays empty.
    const TKvPixels& Src = *FPixels;
    const TKvPixels& Dst = *Pixels;
    const int64_t Count = static_cast<int64_t>(Width()) * Height();
    switch (Kind) {
    case TKvTurn::Left:
    case TKvTurn::Right:
        ShareRows(Height(), Count,
                  [&](int Y0, int Y1) { TurnRows(Src, Dst, Kind == TKvTurn::Right, Y0, Y1); });
        break;
    case TKvTurn::Horizontal:
        ShareRows(Height(), Count, [&](int Y0, int Y1) { MirrorRows(Src, Dst, Y0, Y1); });
        break;
    default:
        for (int Y = 0; Y < Height(); ++Y)
            std::memcpy(Dst.Bits + static_cast<std::ptrdiff_t>(Height() - 1 - Y) * Dst.LineSize,
                        Src.Bits + static_cast<std::ptrdiff_t>(Y) * Src.LineSize,
                        static_cast<std::size_t>(Width()) * 3);
        break;
    }
    if (Snapshot && !Snapshot->Assign(Dst))
        Snapshot->Close();
    TakeImage(Pixels, Handle);
    return true;
}

bool TKvLTBitmap::RotateLeft() {
    return Transform(TKvTurn::Left);
}
bool TKvLTBitmap::RotateRight() {
    return Transform(TKvTurn::Right);
}
bool TKvLTBitmap::FlipHorizontal() {
    return Transform(TKvTurn::Horizontal);
}
bool TKvLTBitmap::FlipVertical() {
    return Transform(TKvTurn::Vertical);
}
