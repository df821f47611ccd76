#include "image/KvLTBitmap.h"

#include "image/KvParallel.h"

#include <algorithm>
#include <cstring>
#include <sys/mman.h>
#include <vector>

bool TKvLTBitmap::CreateImage(std::unique_ptr<TKvLTPixels>& Pixels, THandle& Handle,
                              uint32_t PixelFormat, int32_t Height, int32_t Width) {
    const int Bits = PixelFormatBits(PixelFormat);
    if (Width <= 0 || Height <= 0 || Bits <= 0)
        return false;
    const uint64_t Line = (static_cast<uint64_t>(Width) * Bits + 31) / 32 * 4;
    if (Line > 0x7FFFFFFF)
        return false;
    const uint64_t Size = Line * static_cast<uint64_t>(Height);
    if (Size > static_cast<uint64_t>(PTRDIFF_MAX))
        return false;
    // Every page is written soon (a decode, a turn, a copy), so the pages are
    // committed at once rather than one fault at a time.
    void* Memory = ::mmap(nullptr, static_cast<std::size_t>(Size), PROT_READ | PROT_WRITE,
                          MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
    if (Memory == MAP_FAILED)
        return false;
    try {
        Pixels = std::make_unique<TKvLTPixels>();
    } catch (...) {
        ::munmap(Memory, static_cast<std::size_t>(Size));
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
    if (Handle.Bits)
        ::munmap(Handle.Bits, Handle.Size);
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

// Copies the quarter turn of rows [Y0, Y1) of Src into Dst, in tiles whose
// source rows (Tile x Tile pixels) stay in the first-level cache while each
// destination row gets Tile consecutive pixels, written left to right: a pixel
// moves as one 4-byte load and store whose spare byte the next pixel overwrites;
// the last pixel of a run, and the source's last column (where 4 bytes could
// read past the memory), move as 3 bytes.
// Right: (x, y) -> (H - 1 - y, x); left: (x, y) -> (y, W - 1 - x).
void TurnRows(const TKvPixels& Src, const TKvPixels& Dst, bool Right, int Y0, int Y1) {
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
        for (int TX = 0; TX < W; TX += Tile) {
            const int TX1 = std::min(TX + Tile, W);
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

bool TKvLTBitmap::Transform(int Kind) {
    if (Empty() || FPixels->PixelFormat != KvPixelFormat24)
        return false;
    const bool Turn = Kind < 2;
    std::unique_ptr<TKvLTPixels> Pixels;
    THandle Handle;
    if (!CreateImage(Pixels, Handle, KvPixelFormat24, Turn ? Width() : Height(),
                     Turn ? Height() : Width()))
        return false;
    const TKvPixels& Src = *FPixels;
    const TKvPixels& Dst = *Pixels;
    const int64_t Count = static_cast<int64_t>(Width()) * Height();
    switch (Kind) {
    case 0:
    case 1:
        ShareRows(Height(), Count, [&](int Y0, int Y1) { TurnRows(Src, Dst, Kind == 1, Y0, Y1); });
        break;
    case 2:
        ShareRows(Height(), Count, [&](int Y0, int Y1) { MirrorRows(Src, Dst, Y0, Y1); });
        break;
    default:
        for (int Y = 0; Y < Height(); ++Y)
            std::memcpy(Dst.Bits + static_cast<std::ptrdiff_t>(Height() - 1 - Y) * Dst.LineSize,
                        Src.Bits + static_cast<std::ptrdiff_t>(Y) * Src.LineSize,
                        static_cast<std::size_t>(Width()) * 3);
        break;
    }
    TakeImage(Pixels, Handle);
    return true;
}

bool TKvLTBitmap::RotateLeft() {
    return Transform(0);
}
bool TKvLTBitmap::RotateRight() {
    return Transform(1);
}
bool TKvLTBitmap::FlipHorizontal() {
    return Transform(2);
}
bool TKvLTBitmap::FlipVertical() {
    return Transform(3);
}
