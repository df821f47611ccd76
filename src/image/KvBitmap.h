#pragma once
// The bitmap unit: rectangles, pixel formats, pixel views, owning pixel buffers,
// 8-bit coverage masks, the pixel and proportion helpers and the Lanczos
// resampler. Every object carries picture coordinates: a buffer with bounds
// (100, 50, 200, 150) holds that region of the picture, and copies between
// objects transfer the overlap of their bounds at matching coordinates.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

// ---------------------------------------------------------------------------
// Rectangles: left, top, right, bottom; right and bottom exclusive. A rectangle
// is empty when Right <= Left or Bottom <= Top.

struct TKvRect {
    int32_t Left = 0;
    int32_t Top = 0;
    int32_t Right = 0;
    int32_t Bottom = 0;

    int32_t Width() const { return Right - Left; }
    int32_t Height() const { return Bottom - Top; }
    bool IsEmpty() const { return Right <= Left || Bottom <= Top; }
    bool Contains(int32_t X, int32_t Y) const {
        return X >= Left && X < Right && Y >= Top && Y < Bottom;
    }
    bool operator==(const TKvRect&) const = default;
};

// The common part of A and B; (0, 0, 0, 0) when they do not overlap.
TKvRect IntersectRect(const TKvRect& A, const TKvRect& B);
// The smallest rectangle holding A and B. An empty rectangle adds nothing; the
// union of two empty rectangles is (0, 0, 0, 0).
TKvRect UnionRect(const TKvRect& A, const TKvRect& B);
// R moved by (DX, DY).
TKvRect OffsetRect(const TKvRect& R, int32_t DX, int32_t DY);

// ---------------------------------------------------------------------------
// Pixel formats. A format is a 32-bit code; the program uses two of them.

// 24 bits per pixel, bytes blue, green, red: every picture, undo record and
// working copy.
constexpr uint32_t KvPixelFormat24 = 4114; // 0x1012
// 32 bits per pixel, bytes blue, green, red, alpha: the blur brushes' working buffer.
constexpr uint32_t KvPixelFormat32 = 4370; // 0x1112

// Bits per pixel of a format code: layout (bits 0-3) 1 gives 8, 2..5, 7, 8 give
// 24, 6 gives 32, anything else 0; an extra alpha channel (bits 8-11 = 1) adds
// 8; a channel depth (bits 4-7) of 2 or 3 doubles the result, 4 quadruples it.
int PixelFormatBits(uint32_t PixelFormat);

// ---------------------------------------------------------------------------
// Pixels and proportions.

// One pixel of format 4114, as it lies in memory.
struct TKvPixel {
    uint8_t B = 0;
    uint8_t G = 0;
    uint8_t R = 0;
    bool operator==(const TKvPixel&) const = default;
};
static_assert(sizeof(TKvPixel) == 3);

// The rounded multiply-divide: Number * Numerator / Denominator with a 64-bit
// product, rounded to the nearest integer, halves away from zero. A zero
// denominator, or a result outside the 32-bit range, gives -1.
int32_t MulDiv(int32_t Number, int32_t Numerator, int32_t Denominator);

// Value limited to [Lo, Hi]; below Lo gives Lo, else above Hi gives Hi.
constexpr int32_t ClampInt(int32_t Value, int32_t Lo, int32_t Hi) {
    return Value < Lo ? Lo : (Value > Hi ? Hi : Value);
}

constexpr TKvPixel MakePixel(uint8_t Red, uint8_t Green, uint8_t Blue) {
    return TKvPixel{Blue, Green, Red};
}

// Each channel as MulDiv (channel, Numerator, Denominator), limited to 255. A zero
// denominator leaves the pixel as it is.
TKvPixel ScalePixel(uint8_t Numerator, uint8_t Denominator, TKvPixel Pixel);

// A for Alpha 0, B for 255, otherwise each channel A + floor((B - A) * Alpha / 256).
constexpr TKvPixel BlendPixels(uint8_t Alpha, TKvPixel A, TKvPixel B) {
    if (Alpha == 0)
        return A;
    if (Alpha == 255)
        return B;
    auto mix = [Alpha](uint8_t a, uint8_t b) {
        // An arithmetic shift of the signed product is the floor of the division.
        return static_cast<uint8_t>(a + ((static_cast<int>(b) - a) * Alpha >> 8));
    };
    return TKvPixel{mix(A.B, B.B), mix(A.G, B.G), mix(A.R, B.R)};
}

// Pixel := BlendPixels (Alpha, Pixel, S).
constexpr void BlendPixelInto(TKvPixel& Pixel, uint8_t Alpha, TKvPixel S) {
    Pixel = BlendPixels(Alpha, Pixel, S);
}

// Fits the size Width x Height into the box BoxWidth x BoxHeight keeping its
// proportions, enlarging as well as reducing: the result touches the box on the
// side that is relatively larger. Fails (false, outputs untouched) when any of
// the four sizes is 0 or negative.
bool FitProportional(int32_t Width, int32_t Height, int32_t BoxWidth, int32_t BoxHeight,
                     int32_t& FitWidth, int32_t& FitHeight);

// ---------------------------------------------------------------------------
// Pixel memory. Every pixel buffer and picture bitmap takes its memory here:
// zero-filled pages from the system's page allocator (mmap), committed as they
// are first written, released with KvFreePixelMemory.

// Size bytes of zero-filled memory; null when Size is 0 or the system refuses.
// A block of at least two huge pages starts on a huge-page boundary and is
// advised to use huge pages (KvAdviseHugePages).
void* KvAllocatePixelMemory(std::size_t Size) noexcept;
// The size of the system's transparent huge pages; 0 when it has none.
std::size_t KvHugePageSize() noexcept;
// Asks the system to back the whole huge pages inside [Address, Address +
// Size) with huge pages; memory before the first and after the last boundary
// is left alone, so any block of one's own may be given. True when some range
// was advised.
bool KvAdviseHugePages(void* Address, std::size_t Size) noexcept;
// Maps the pages of a block about to be read whole in one call, instead of a
// fault every few pages as the reading reaches them (a copy of a snapshot then
// reads the snapshot's pages; nothing is copied). Only pages wholly inside the
// block are touched; where the system cannot, the reads map them as usual.
void KvPrepareToRead(const void* Address, std::size_t Size) noexcept;
// The same for memory about to be written: every page touching the range is
// made writable (a copy's shared page copied) in one call.
void KvPrepareToWrite(void* Address, std::size_t Size) noexcept;
// Releases what KvAllocatePixelMemory (Size) or TKvPixelSnapshot::Map gave;
// null does nothing.
void KvFreePixelMemory(void* Memory, std::size_t Size) noexcept;

// A block of that memory of its own (a file's bytes, working arrays), freed
// with the object.
class TKvMemoryBlock {
public:
    TKvMemoryBlock() = default;
    TKvMemoryBlock(const TKvMemoryBlock&) = delete;
    TKvMemoryBlock& operator=(const TKvMemoryBlock&) = delete;
    TKvMemoryBlock(TKvMemoryBlock&& Other) noexcept;
    TKvMemoryBlock& operator=(TKvMemoryBlock&& Other) noexcept;
    ~TKvMemoryBlock() { Release(); }

    // Releases the block, then takes Size zero bytes; false, empty, when Size
    // is 0 or the system refuses.
    bool Allocate(std::size_t Size) noexcept;
    void Release() noexcept;
    uint8_t* Data() const { return FData; }
    std::size_t Size() const { return FSize; }
    bool Empty() const { return FSize == 0; }

private:
    uint8_t* FData = nullptr;
    std::size_t FSize = 0;
};

// ---------------------------------------------------------------------------
// Pixel views.

// A view of pixel memory; it owns nothing. The pixel (x, y) lies at
// Bits + (x - Left) * PixelSize + (y - Top) * LineSize; rows go downwards.
class TKvPixels {
public:
    uint8_t* Bits = nullptr; // the pixel at (Left, Top); null when there is no memory
    int32_t Left = 0;
    int32_t Top = 0;
    int32_t Width = 0;
    int32_t Height = 0;
    int32_t LineSize = 0; // bytes from one row to the next
    uint32_t PixelFormat = 0;
    uint8_t PixelSize = 0; // bytes per pixel

    // The address of pixel (X, Y). No bounds check: callers clip first.
    uint8_t* PixelAt(int32_t X, int32_t Y) const {
        return Bits + static_cast<std::ptrdiff_t>(X - Left) * PixelSize +
               static_cast<std::ptrdiff_t>(Y - Top) * LineSize;
    }
    TKvRect GetBounds() const { return TKvRect{Left, Top, Left + Width, Top + Height}; }

    // Copies the part of Src inside SrcRect so that SrcRect's top-left corner
    // lands on (X, Y) of this view, clipped to both views, one block move per
    // row. Views of different formats, or without memory, copy nothing. Source
    // and destination may share memory.
    void CopyRect(int32_t X, int32_t Y, const TKvRect& SrcRect, const TKvPixels& Src);
    // Copies the overlap of Src and this view at the same coordinates.
    void CopyFrom(const TKvPixels& Src) { CopyRect(Src.Left, Src.Top, Src.GetBounds(), Src); }
};

// Sets every field of a view: Left, Top, Width and Height from Rect (an inverted
// rectangle gives a size of 0), PixelSize from the format, and Bits,
// PixelFormat and LineSize as given. Meant for views: a buffer's memory is its own.
void InitPixels(TKvPixels& Pixels, const TKvRect& Rect, void* Bits, uint32_t PixelFormat,
                int32_t LineSize);

// Commits the pages of a block on a second thread, front to back, while the
// caller fills it: the kernel's share of writing fresh memory (finding,
// zeroing and mapping each page) then runs beside the caller's work instead of
// inside it. Pages already committed cost next to nothing. Small blocks, and
// systems where no thread can be started, are left to commit as they are
// written. The thread stops and is joined by Finish or the destructor.
class TKvCommitAhead {
public:
    TKvCommitAhead(void* Address, std::size_t Size) noexcept;
    TKvCommitAhead(const TKvCommitAhead&) = delete;
    TKvCommitAhead& operator=(const TKvCommitAhead&) = delete;
    ~TKvCommitAhead() { Finish(); }
    void Finish() noexcept;

private:
    std::thread FThread;
    std::atomic<bool> FStop{false};
};

// Copies of a picture that share their pages until they are written: the
// pixels go once into an anonymous in-memory file, and every copy maps that
// file privately, so a page is duplicated only when a copy first writes it.
// Writing one copy never changes another, nor the snapshot. Making a snapshot
// and mapping it twice costs about what one plain copy of the picture costs.
// The file closes with the object; copies already made stay valid.
class TKvPixelSnapshot {
public:
    TKvPixelSnapshot() = default;
    TKvPixelSnapshot(const TKvPixelSnapshot&) = delete;
    TKvPixelSnapshot& operator=(const TKvPixelSnapshot&) = delete;
    TKvPixelSnapshot(TKvPixelSnapshot&& Other) noexcept;
    TKvPixelSnapshot& operator=(TKvPixelSnapshot&& Other) noexcept;
    ~TKvPixelSnapshot() { Close(); }

    // An all-zero snapshot of Size bytes; false, holding nothing, when the
    // system cannot make one.
    bool Create(std::size_t Size) noexcept;
    // Writes Size bytes at Offset; ranges that do not overlap may be written
    // from several threads. False when the system has no memory for them,
    // and once a copy has been mapped (the snapshot is then sealed).
    bool Write(std::size_t Offset, const void* Data, std::size_t Size) noexcept;
    // Create, then the rows of Pixels one after the other (LineSize apart, as
    // a buffer of the view's size lays them out); false on failure.
    bool Assign(const TKvPixels& Pixels) noexcept;
    bool Empty() const { return FFile < 0; }
    std::size_t Size() const { return FSize; }
    // The snapshot's own pages, writable, for filling it in place instead of
    // copying a finished picture in; released with KvFreePixelMemory (Address,
    // Size ()), which must come before the first copy is mapped. Null on
    // failure and once a copy has been mapped.
    void* MapForWriting() noexcept;
    // A private copy of the whole snapshot, released with KvFreePixelMemory
    // (Address, Size ()); null on failure, and while a view from MapForWriting
    // is still mapped. Seals the snapshot: its contents never change afterwards.
    void* Map() const noexcept;
    void Close() noexcept;

private:
    int FFile = -1;
    std::size_t FSize = 0;
};

// An owning pixel buffer. Its memory comes from KvAllocatePixelMemory, so
// every new buffer is zero-filled: black, and transparent in the 32-bit
// format. LineSize is the row size rounded up to 4 bytes.
//
// When the memory for new bounds cannot be had (the system refuses it, or the
// byte count does not fit the address space or a 32-bit line size), SetBounds
// and Allocate throw std::bad_alloc and the buffer keeps its old bounds, memory
// and content. A buffer never has bounds without memory behind them.
class TKvPixelBuffer : public TKvPixels {
public:
    TKvPixelBuffer() = default;
    // A zero-filled buffer of the format with the bounds Rect.
    TKvPixelBuffer(uint32_t Format, const TKvRect& Rect) { Allocate(Format, Rect); }
    TKvPixelBuffer(const TKvPixelBuffer&) = delete;
    TKvPixelBuffer& operator=(const TKvPixelBuffer&) = delete;
    TKvPixelBuffer(TKvPixelBuffer&& Other) noexcept;
    TKvPixelBuffer& operator=(TKvPixelBuffer&& Other) noexcept;
    ~TKvPixelBuffer() { Clear(); }

    // Sets PixelFormat and PixelSize; memory and bounds are not touched.
    void SetPixelFormat(uint32_t Format);
    // New bounds. Unchanged bounds change nothing at all (not even LineSize after
    // a change of format). Otherwise the new memory is zero-filled and, with
    // KeepContent, the overlap of the old and new bounds keeps its pixels.
    void SetBounds(const TKvRect& Rect, bool KeepContent = false);
    // SetPixelFormat, then SetBounds (Rect, false).
    void Allocate(uint32_t Format, const TKvRect& Rect);
    // The format and bounds Rect with a copy of the snapshot's pixels, shared
    // until written (the snapshot holds the rows LineSize apart, as Assign
    // writes them). False, changing nothing, when the snapshot's size does not
    // match or it cannot be mapped.
    bool ShareSnapshot(uint32_t Format, const TKvRect& Rect, const TKvPixelSnapshot& Snapshot);
    // Bounds and LineSize become 0 and the memory is released.
    void Clear() noexcept;

private:
    void* FMapping = nullptr; // the buffer's own pages, from KvAllocatePixelMemory
    std::size_t FMappingSize = 0;
};

// ---------------------------------------------------------------------------
// Coverage masks: one byte per point, 0 not covered, 255 fully covered, values
// between are partial coverage in 1/256 steps. Memory comes from the heap, rows
// without gaps, and is zero-filled when new. Allocation failures throw
// std::bad_alloc and leave the mask as it was.
class TKvPixelMask {
public:
    TKvPixelMask() = default;
    TKvPixelMask(int32_t Left, int32_t Top, int32_t Width, int32_t Height) {
        SetBounds(Left, Top, Width, Height);
    }
    TKvPixelMask(const TKvPixelMask& Other);
    TKvPixelMask& operator=(const TKvPixelMask& Other);
    TKvPixelMask(TKvPixelMask&& Other) noexcept;
    TKvPixelMask& operator=(TKvPixelMask&& Other) noexcept;
    ~TKvPixelMask() = default;

    int32_t Left() const { return FLeft; }
    int32_t Top() const { return FTop; }
    int32_t Width() const { return FWidth; }
    int32_t Height() const { return FHeight; }
    // Width x Height values row after row; null when the mask is empty. The value
    // at (x, y) is Data()[(y - Top) * Width + (x - Left)].
    uint8_t* Data() const { return FData.get(); }
    TKvRect GetBounds() const { return TKvRect{FLeft, FTop, FLeft + FWidth, FTop + FHeight}; }

    // New bounds, all values 0; the old content is lost. A negative size becomes 0.
    void SetBounds(int32_t Left, int32_t Top, int32_t Width, int32_t Height);
    // Moves the mask, values and all, so that its top-left corner is (Left,
    // Top). Nothing happens when the new bounds would leave the 32-bit range.
    void MoveTo(int32_t Left, int32_t Top);
    // The address of the value at (X, Y), or null outside the bounds or without memory.
    uint8_t* ValueAt(int32_t X, int32_t Y) const;
    // Grows to cover Rect, keeping every value; new points are 0.
    void Include(const TKvRect& Rect);
    // Grows to cover Other and keeps, per point, the larger of the two values.
    void Merge(const TKvPixelMask& Other);
    // Grows to cover Other and moves each value d towards Value by Other's
    // coverage c: d + floor((Value - d) * c / 256); c = 255 sets Value.
    void PaintValue(const TKvPixelMask& Other, uint8_t Value);
    // Bounds become 0 and the memory is released.
    void Clear() noexcept;

private:
    int32_t FLeft = 0;
    int32_t FTop = 0;
    int32_t FWidth = 0;
    int32_t FHeight = 0;
    std::unique_ptr<uint8_t[]> FData;
};

// ---------------------------------------------------------------------------
// Resampling: a separable windowed-sinc filter with 8-bit fixed-point weights
// (256 = 1.0), so that the pixel work runs on integer sums.

// 1 at 0, else sin(pi X) / (pi X).
double Sinc(double X);

// A filter kernel; it has no state besides what a descendant adds.
class TPixelResampler {
public:
    virtual ~TPixelResampler() = default;
    // Whether sums can leave 0..255 (the kernel has negative lobes) and must be clamped.
    virtual bool RangeClampNeeded() const { return false; }
    // The kernel at the signed distance X, in source pixels.
    virtual double KernelValue(double X) const = 0;
    // Half the width of the kernel's support.
    virtual double KernelRadius() const = 0;
};

// sinc (X) times a window, zero from Radius on.
class TWindowedSincResampler : public TPixelResampler {
public:
    const double Radius = 3.0;

    bool RangeClampNeeded() const override { return true; }
    double KernelValue(double X) const override;
    double KernelRadius() const override { return Radius; }
    virtual double WindowValue(double X) const = 0;
};

// Lanczos: the window is sinc (X / Radius); with the radius 3 the Lanczos-3 kernel.
class TLanczosResampler : public TWindowedSincResampler {
public:
    double WindowValue(double X) const override;
};

// One source column or row (already clamped into the source span) and its
// weight in 8-bit fixed point; weights may be negative.
struct TContribution {
    int32_t SourceIndex = 0;
    int32_t Weight = 0;
    bool operator==(const TContribution&) const = default;
};
// Everything that contributes to one destination pixel along one axis, in
// increasing source order. The weights of a cluster sum to 256.
using TCluster = std::vector<TContribution>;
// One cluster per destination pixel of the clipped destination span, in order.
using TMappingTable = std::vector<TCluster>;

// The contributions of one axis. Spans are half-open: [DstLo, DstHi) is the
// destination rectangle's extent, [ClipLo, ClipHi) the part of it to produce,
// [SrcLo, SrcHi) the source rectangle's extent. Taps beyond the source span
// fall on its first or last pixel. An empty source span gives an empty table; a
// one-pixel span gives that pixel everywhere; an empty (or inverted)
// destination span gives the middle source pixel to the first entry only.
TMappingTable MakeMappingTable(int32_t DstLo, int32_t DstHi, int32_t ClipLo, int32_t ClipHi,
                               int32_t SrcLo, int32_t SrcHi, const TPixelResampler& Resampler);

// Scales SrcRect of Src onto DstRect of Dst, writing only the pixels inside
// DstClip, DstRect and Dst's bounds; the result is truncated from the integer
// sums (clamped first when the kernel asks for it). Both views must be of
// format 4114 and must not share memory; otherwise, or when there is nothing
// to write, nothing is written. Source pixels outside Src's bounds read as its
// nearest edge pixel. Large pictures are shared among the processor's cores
// within the call; the result does not depend on how the work is shared.
void ResamplePixels(const TKvPixels& Dst, const TKvRect& DstRect, const TKvRect& DstClip,
                    const TKvPixels& Src, const TKvRect& SrcRect, const TPixelResampler& Resampler);
