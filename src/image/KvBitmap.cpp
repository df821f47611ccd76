/*
 * Rectangle arithmetic, pixel-format sizes and rounding helpers, page-level memory for pixels, and
 * the owners built on that memory. Pixel memory comes from anonymous mmap, aligned to a huge page
 * when the block is large, and is freed with munmap by size, so TKvMemoryBlock and TKvPixelBuffer
 * keep the size they mapped; TKvCommitAhead commits such a block on a helper thread.
 * TKvPixelSnapshot keeps pixels in a memory file; after Map first seals it, any number of buffers
 * can share it copy-on-write through ShareSnapshot. TKvPixelMask keeps one byte per point in a
 * rectangle that can grow, and MakeMappingTable builds per-pixel weight lists in 1/256 for
 * resampling.
 */
#include "image/KvBitmap.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <new>
#include <numbers>
#include <sys/mman.h>
#include <system_error>
#include <unistd.h>
#include <utility>

// ---------------------------------------------------------------------------
// Rectangles

TKvRect IntersectRect(const TKvRect& A, const TKvRect& B) {
    TKvRect r{std::max(A.Left, B.Left), std::max(A.Top, B.Top), std::min(A.Right, B.Right),
              std::min(A.Bottom, B.Bottom)};
    // Every empty intersection comes back as TKvRect{}, so callers see one empty value.
    return r.IsEmpty() ? TKvRect{} : r;
}

TKvRect UnionRect(const TKvRect& A, const TKvRect& B) {
    // An empty operand adds nothing. Left in, it would stretch the result toward its own
    // coordinates: an empty {0,0,0,0} joined with {10,10,20,20} would give {0,0,20,20}.
    if (A.IsEmpty())
        return B.IsEmpty() ? TKvRect{} : B;
    if (B.IsEmpty())
        return A;
    return TKvRect{std::min(A.Left, B.Left), std::min(A.Top, B.Top), std::max(A.Right, B.Right),
                   std::max(A.Bottom, B.Bottom)};
}

TKvRect OffsetRect(const TKvRect& R, int32_t DX, int32_t DY) {
    return TKvRect{R.Left + DX, R.Top + DY, R.Right + DX, R.Bottom + DY};
}

// ---------------------------------------------------------------------------
// Formats and helpers

int PixelFormatBits(uint32_t PixelFormat) {
    int bits;
    // Bits per pixel come from three nibbles. Bits 0–3 choose a base of 8, 24 or 32, and any other
    // value gives 0. A 1 in bits 8–11 adds 8. A 2 or 3 in bits 4–7 doubles the total and a 4
    // quadruples it. For 0x126: a base of 32, plus 8 is 40, doubled is 80.
    switch (PixelFormat & 0xF) {
    case 1:
        bits = 8;
        break;
    case 2:
    case 3:
    case 4:
    case 5:
    case 7:
    case 8:
        bits = 24;
        break;
    case 6:
        bits = 32;
        break;
    default:
        return 0;
    }
    if (((PixelFormat >> 8) & 0xF) == 1)
        bits += 8;
    switch ((PixelFormat >> 4) & 0xF) {
    case 2:
    case 3:
        bits *= 2;
        break;
    case 4:
        bits *= 4;
        break;
    default:
        break;
    }
    return bits;
}

namespace {

uint8_t PixelSizeOf(uint32_t Format) {
    // Whole bytes per pixel: 80 bits give 10. The largest count the table gives, (32 + 8) × 4 =
    // 160 bits, is 20 bytes, which fits the five-bit mask.
    return static_cast<uint8_t>((PixelFormatBits(Format) >> 3) & 0x1F);
}

// Bytes of one row of Width pixels of the format, rounded up to 4 bytes; -1 when
// it does not fit a 32-bit line size.
int64_t AlignedLineSize(uint32_t Format, int64_t Width) {
    // The bit count is rounded up to whole 32-bit words. For 24 bits and a width of 5: 120 + 31 =
    // 151, divided by 32 is 4 words, or 16 bytes.
    const int64_t size = (PixelFormatBits(Format) * Width + 31) / 32 * 4;
    return size > std::numeric_limits<int32_t>::max() ? -1 : size;
}

// Width or height of a span; throws when it does not fit 32 bits.
int32_t SpanSize(int32_t Lo, int32_t Hi) {
    // Negative spans become 0. Oversized spans throw bad_alloc, so callers handle them like a
    // failed allocation.
    const int64_t size = std::max<int64_t>(0, static_cast<int64_t>(Hi) - Lo);
    if (size > std::numeric_limits<int32_t>::max())
        throw std::bad_alloc();
    return static_cast<int32_t>(size);
}

} // namespace

int32_t MulDiv(int32_t Number, int32_t Numerator, int32_t Denominator) {
    // -1 is the answer both for a zero denominator and for a result outside int32.
    if (Denominator == 0)
        return -1;
    const int64_t product = static_cast<int64_t>(Number) * Numerator;
    const bool negative = (product < 0) != (Denominator < 0);
    const uint64_t p = product < 0 ? 0 - static_cast<uint64_t>(product) : product;
    const uint64_t d = Denominator < 0
                           ? 0 - static_cast<uint64_t>(static_cast<int64_t>(Denominator))
                           : static_cast<uint64_t>(Denominator);
    // Working on magnitudes rounds halves away from zero: MulDiv(5, 1, 2) gives (5 + 1) / 2 = 3,
    // and MulDiv(-5, 1, 2) gives -3.
    const uint64_t q = (p + d / 2) / d;
    // A negative result may reach 2^31, which is INT32_MIN; a positive one stops at 2^31 − 1.
    if (q > (negative ? uint64_t{1} << 31 : uint64_t{0x7FFFFFFF}))
        return -1;
    return negative ? static_cast<int32_t>(-static_cast<int64_t>(q)) : static_cast<int32_t>(q);
}

TKvPixel ScalePixel(uint8_t Numerator, uint8_t Denominator, TKvPixel Pixel) {
    // A zero denominator returns the pixel unchanged.
    if (Denominator == 0)
        return Pixel;
    auto scale = [&](uint8_t c) {
        // The operands are never negative, so MulDiv cannot answer -1 here except for a zero
        // denominator, which is excluded above. Results above 255 clamp: with 3/2, a component of
        // 200 gives 300, which becomes 255.
        return static_cast<uint8_t>(std::min(MulDiv(c, Numerator, Denominator), 255));
    };
    return TKvPixel{scale(Pixel.B), scale(Pixel.G), scale(Pixel.R)};
}

bool FitProportional(int32_t Width, int32_t Height, int32_t BoxWidth, int32_t BoxHeight,
                     int32_t& FitWidth, int32_t& FitHeight) {
    // Fitting 400×300 into 200×200: 300 × 200 = 60000 < 400 × 200 = 80000, so the width is 200 and
    // the height is MulDiv(300, 200, 400) = 150.
    if (Width <= 0 || Height <= 0 || BoxWidth <= 0 || BoxHeight <= 0)
        return false;
    // H / BH < W / BW, compared exactly.
    if (static_cast<int64_t>(Height) * BoxWidth < static_cast<int64_t>(Width) * BoxHeight) {
        FitWidth = BoxWidth;
        FitHeight = MulDiv(Height, BoxWidth, Width);
    } else {
        FitWidth = MulDiv(Width, BoxHeight, Height);
        FitHeight = BoxHeight;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Memory

std::size_t KvHugePageSize() noexcept {
    // Read once; 0 when the system has no transparent huge pages.
    static const std::size_t Size = [] {
        // A static lambda runs once, even when several threads call at the same time. The result
        // is 0 when the sysfs file is missing or unreadable.
        std::size_t size = 0;
        if (FILE* file = std::fopen("/sys/kernel/mm/transparent_hugepage/hpage_pmd_size", "r")) {
            unsigned long long value = 0;
            if (std::fscanf(file, "%llu", &value) == 1)
                size = static_cast<std::size_t>(value);
            std::fclose(file);
        }
        const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        // A size that is no multiple of the page, or too large to be worth
        // aligning to, counts as none.
        return size > page && size % page == 0 && size <= (std::size_t{32} << 20) ? size : 0;
    }();
    return Size;
}

bool KvAdviseHugePages(void* Address, std::size_t Size) noexcept {
    // The masks below assume the huge page size is a power of two.
    const std::size_t huge = KvHugePageSize();
    if (!Address || huge == 0)
        return false;
    // Only the whole huge pages inside the block: advice never reaches memory
    // beyond it.
    const uintptr_t start = (reinterpret_cast<uintptr_t>(Address) + huge - 1) & ~(huge - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(Address) + Size) & ~(huge - 1);
    // A block smaller than one huge page, or one that holds no whole huge page, gets no advice and
    // returns false.
    if (Size < huge || end <= start)
        return false;
    return madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE) == 0;
}

void* KvAllocatePixelMemory(std::size_t Size) noexcept {
    // An empty request answers null, the same as a failed one.
    if (Size == 0)
        return nullptr;
    // Pages are committed as they are first written: a picture filled on two
    // threads shares the cost between them. A block of several huge pages
    // starts on a huge-page boundary and asks for huge pages: committing and
    // mapping one costs about what one small page costs.
    const std::size_t huge = KvHugePageSize();
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    void* raw = nullptr;
    // Only blocks of at least two huge pages get the extra margin. The last test keeps Size + huge
    // from overflowing.
    if (huge > 0 && Size >= 2 * huge && Size <= std::numeric_limits<std::size_t>::max() - huge) {
        raw =
            mmap(nullptr, Size + huge, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (raw == MAP_FAILED)
            raw = nullptr; // no room for the margin: the block as it comes
    }
    if (raw) {
        // What lies before the boundary and after the block's last page is
        // given back, so that KvFreePixelMemory (Memory, Size) frees it all.
        const auto from = reinterpret_cast<uintptr_t>(raw);
        // With huge pages of 2 MiB, a Size of 5 MiB and a mapping that starts 0.5 MiB past a
        // boundary: 7 MiB are mapped, the first 1.5 MiB are returned, start lies on the next
        // boundary, end is start + 5 MiB, and the final 0.5 MiB are unmapped.
        const uintptr_t start = (from + huge - 1) & ~(huge - 1);
        const uintptr_t end = start + (Size + page - 1) / page * page;
        if (start > from)
            munmap(raw, start - from);
        if (from + Size + huge > end)
            munmap(reinterpret_cast<void*>(end), from + Size + huge - end);
        // The result is ignored: without huge pages the block still works.
        KvAdviseHugePages(reinterpret_cast<void*>(start), Size);
        return reinterpret_cast<void*>(start);
    }
    // Anonymous private memory reads as zeros until it is written.
    void* memory = mmap(nullptr, Size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return memory == MAP_FAILED ? nullptr : memory;
}

void KvPrepareToRead(const void* Address, std::size_t Size) noexcept {
    const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    // Rounds inward, so only whole pages inside the range are filled; the partial pages at the
    // edges fault in when touched. Failure is ignored.
    const uintptr_t start = (reinterpret_cast<uintptr_t>(Address) + page - 1) & ~(page - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(Address) + Size) & ~(page - 1);
    if (Address && end > start)
        madvise(reinterpret_cast<void*>(start), end - start, MADV_POPULATE_READ);
}

void KvPrepareToWrite(void* Address, std::size_t Size) noexcept {
    const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    // Rounds outward, so every page holding a byte of the range is committed for writing. Failure
    // is ignored.
    const uintptr_t start = reinterpret_cast<uintptr_t>(Address) & ~(page - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(Address) + Size + page - 1) & ~(page - 1);
    if (Address && Size > 0)
        madvise(reinterpret_cast<void*>(start), end - start, MADV_POPULATE_WRITE);
}

void KvFreePixelMemory(void* Memory, std::size_t Size) noexcept {
    // Size need not be a multiple of the page size, since munmap covers every page the range
    // touches. Null is accepted and ignored.
    if (Memory)
        munmap(Memory, Size);
}

TKvMemoryBlock::TKvMemoryBlock(TKvMemoryBlock&& Other) noexcept
    : FData(std::exchange(Other.FData, nullptr)), FSize(std::exchange(Other.FSize, 0)) {}

TKvMemoryBlock& TKvMemoryBlock::operator=(TKvMemoryBlock&& Other) noexcept {
    if (this != &Other) {
        Release();
        FData = std::exchange(Other.FData, nullptr);
        FSize = std::exchange(Other.FSize, 0);
    }
    return *this;
}

bool TKvMemoryBlock::Allocate(std::size_t Size) noexcept {
    // Releasing first means a failed Allocate leaves the block empty instead of holding the old
    // memory.
    Release();
    FData = static_cast<uint8_t*>(KvAllocatePixelMemory(Size));
    // FSize is set only when memory was mapped, so Release unmaps exactly what was mapped.
    FSize = FData ? Size : 0;
    return FData != nullptr;
}

void TKvMemoryBlock::Release() noexcept {
    KvFreePixelMemory(FData, FSize);
    FData = nullptr;
    FSize = 0;
}

TKvCommitAhead::TKvCommitAhead(void* Address, std::size_t Size) noexcept {
    constexpr std::size_t Worth = std::size_t{4} << 20; // below, a thread costs more
    constexpr uintptr_t Step = uintptr_t{1} << 20;
    if (!Address || Size < Worth)
        return;
    const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    // The pages holding the first and the last byte belong to the block's mapping.
    const uintptr_t start = reinterpret_cast<uintptr_t>(Address) & ~(page - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(Address) + Size + page - 1) & ~(page - 1);
    try {
        // The thread commits the range 1 MiB at a time and checks FStop between steps; the last
        // step is cut short at end.
        FThread = std::thread([this, start, end, Step] {
            for (uintptr_t at = start; at < end && !FStop.load(std::memory_order_relaxed);
                 at += Step)
                if (madvise(reinterpret_cast<void*>(at), std::min<uintptr_t>(Step, end - at),
                            MADV_POPULATE_WRITE) != 0)
                    break; // an older system, or no memory: the writer commits the rest
        });
    } catch (const std::system_error&) {
    }
}

void TKvCommitAhead::Finish() noexcept {
    // Relaxed order is enough because the flag carries no data; join waits for the thread's
    // current step to finish.
    FStop.store(true, std::memory_order_relaxed);
    if (FThread.joinable())
        FThread.join();
}

TKvPixelSnapshot::TKvPixelSnapshot(TKvPixelSnapshot&& Other) noexcept
    : FFile(std::exchange(Other.FFile, -1)), FSize(std::exchange(Other.FSize, 0)) {}

TKvPixelSnapshot& TKvPixelSnapshot::operator=(TKvPixelSnapshot&& Other) noexcept {
    if (this != &Other) {
        Close();
        FFile = std::exchange(Other.FFile, -1);
        FSize = std::exchange(Other.FSize, 0);
    }
    return *this;
}

bool TKvPixelSnapshot::Create(std::size_t Size) noexcept {
    Close();
    // Close runs first, so a failed Create leaves the snapshot empty. Sizes of 0, or beyond what
    // off_t holds, are refused.
    if (Size == 0 || Size > static_cast<std::size_t>(std::numeric_limits<off_t>::max()))
        return false;
    // CLOEXEC keeps the file out of spawned programs. ALLOW_SEALING is required for the seals Map
    // adds later.
    const int file = memfd_create("visella-pixels", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (file < 0)
        return false;
    // ftruncate gives a file of Size zero bytes. If it fails, the descriptor is closed and the
    // snapshot stays empty.
    if (ftruncate(file, static_cast<off_t>(Size)) != 0) {
        close(file);
        return false;
    }
    FFile = file;
    FSize = Size;
    return true;
}

bool TKvPixelSnapshot::Write(std::size_t Offset, const void* Data, std::size_t Size) noexcept {
    // The bound is written as Size > FSize − Offset so that Offset + Size cannot overflow.
    if (Empty() || Offset > FSize || Size > FSize - Offset)
        return false;
    const auto* from = static_cast<const uint8_t*>(Data);
    while (Size > 0) {
        // pwrite may write less than asked, so the loop continues from where it stopped. A result
        // of 0 counts as failure so that the loop cannot spin forever.
        const ssize_t done = pwrite(FFile, from, Size, static_cast<off_t>(Offset));
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0)
            return false;
        from += done;
        Offset += static_cast<std::size_t>(done);
        Size -= static_cast<std::size_t>(done);
    }
    return true;
}

bool TKvPixelSnapshot::Assign(const TKvPixels& Pixels) noexcept {
    // A negative LineSize or Height becomes 0, and the assignment then fails.
    const std::size_t line = static_cast<std::size_t>(std::max(0, Pixels.LineSize));
    const std::size_t height = static_cast<std::size_t>(std::max(0, Pixels.Height));
    if (!Pixels.Bits || line == 0 || !Create(line * height))
        return false;
    // Rows that follow one another without gaps go in one piece.
    const std::size_t rowBytes = static_cast<std::size_t>(Pixels.Width) * Pixels.PixelSize;
    bool ok = rowBytes == line ? Write(0, Pixels.Bits, line * height) : true;
    for (std::size_t y = 0; ok && rowBytes != line && y < height; ++y)
        ok = Write(y * line, Pixels.Bits + y * line, rowBytes);
    // A failed write closes the file, so the snapshot is never left half-filled.
    if (!ok)
        Close();
    return ok;
}

void* TKvPixelSnapshot::MapForWriting() noexcept {
    // Refused once Map has added the seals, and also when fcntl fails, since -1 has every bit set.
    if (Empty() || (fcntl(FFile, F_GET_SEALS) & F_SEAL_WRITE) != 0)
        return nullptr;
    // A shared mapping writes into the file itself, so later Map copies see these bytes. Adding
    // F_SEAL_WRITE fails while such a writable shared mapping exists, so it must be unmapped
    // before the first Map.
    void* memory = mmap(nullptr, FSize, PROT_READ | PROT_WRITE, MAP_SHARED, FFile, 0);
    return memory == MAP_FAILED ? nullptr : memory;
}

void* TKvPixelSnapshot::Map() const noexcept {
    if (Empty())
        return nullptr;
    // Copies read the file's pages until they write them: from the first copy
    // on, the system refuses any change of the file's contents or size. The
    // seal is asked for once (the system looks at every page to grant it).
    constexpr int sealed = F_SEAL_WRITE | F_SEAL_SHRINK | F_SEAL_GROW;
    const int seals = fcntl(FFile, F_GET_SEALS);
    if (seals < 0 || ((seals & sealed) != sealed && fcntl(FFile, F_ADD_SEALS, sealed) != 0))
        return nullptr;
    // A private writable mapping lets each buffer change its own copies of pages without touching
    // the file or the other buffers.
    void* memory = mmap(nullptr, FSize, PROT_READ | PROT_WRITE, MAP_PRIVATE, FFile, 0);
    return memory == MAP_FAILED ? nullptr : memory;
}

void TKvPixelSnapshot::Close() noexcept {
    // Mappings made earlier stay valid after the descriptor is closed.
    if (FFile >= 0)
        close(FFile);
    FFile = -1;
    FSize = 0;
}

// ---------------------------------------------------------------------------
// Views

void InitPixels(TKvPixels& Pixels, const TKvRect& Rect, void* Bits, uint32_t PixelFormat,
                int32_t LineSize) {
    Pixels.Left = Rect.Left;
    Pixels.Top = Rect.Top;
    // Negative extents give an empty view. LineSize is taken as given and is not checked against
    // Width.
    Pixels.Width = std::max(0, Rect.Right - Rect.Left);
    Pixels.Height = std::max(0, Rect.Bottom - Rect.Top);
    Pixels.PixelSize = PixelSizeOf(PixelFormat);
    Pixels.Bits = static_cast<uint8_t*>(Bits);
    Pixels.PixelFormat = PixelFormat;
    Pixels.LineSize = LineSize;
}

void TKvPixels::CopyRect(int32_t X, int32_t Y, const TKvRect& SrcRect, const TKvPixels& Src) {
    // Nothing is copied between views of different formats, or when either view has no memory.
    if (Src.PixelFormat != PixelFormat || !Src.Bits || !Bits)
        return;
    // SrcRect {10,10,20,20} copied to X = 0, Y = 0 in a view bounded by {0,0,5,5}: the first clip
    // gives {10,10,20,20} for a large source, the shift gives {0,0,10,10}, and the second clip
    // gives {0,0,5,5}. The source point is then (0 + 10 − 0, 0 + 10 − 0) = (10, 10).
    TKvRect r = IntersectRect(SrcRect, Src.GetBounds());
    if (r.IsEmpty())
        return;
    r = IntersectRect(OffsetRect(r, X - SrcRect.Left, Y - SrcRect.Top), GetBounds());
    if (r.IsEmpty())
        return;
    const uint8_t* from = Src.PixelAt(r.Left + SrcRect.Left - X, r.Top + SrcRect.Top - Y);
    uint8_t* to = PixelAt(r.Left, r.Top);
    const std::size_t rowBytes = static_cast<std::size_t>(PixelSize) * r.Width();
    // Whole rows without gaps in both views: the rectangle is one block.
    if (rowBytes == static_cast<std::size_t>(LineSize) && LineSize == Src.LineSize) {
        std::memmove(to, from, rowBytes * r.Height());
        return;
    }
    std::ptrdiff_t fromStep = Src.LineSize;
    std::ptrdiff_t toStep = LineSize;
    // When both views share memory and the destination lies after the source,
    // rows are moved from the last to the first so that none is overwritten
    // before it has been read.
    if (reinterpret_cast<uintptr_t>(to) > reinterpret_cast<uintptr_t>(from)) {
        from += fromStep * (r.Height() - 1);
        to += toStep * (r.Height() - 1);
        fromStep = -fromStep;
        toStep = -toStep;
    }
    for (int32_t row = 0; row < r.Height(); ++row) {
        std::memmove(to, from, rowBytes);
        from += fromStep;
        to += toStep;
    }
}

// ---------------------------------------------------------------------------
// Buffers

TKvPixelBuffer::TKvPixelBuffer(TKvPixelBuffer&& Other) noexcept
    : TKvPixels(Other), FMapping(std::exchange(Other.FMapping, nullptr)),
      FMappingSize(std::exchange(Other.FMappingSize, 0)) {
    // The moved-from view is reset so that it no longer points into the mapping this buffer now
    // owns.
    static_cast<TKvPixels&>(Other) = TKvPixels{};
}

TKvPixelBuffer& TKvPixelBuffer::operator=(TKvPixelBuffer&& Other) noexcept {
    if (this != &Other) {
        // The buffer's own mapping is freed before it takes over the other's.
        Clear();
        static_cast<TKvPixels&>(*this) = Other;
        FMapping = std::exchange(Other.FMapping, nullptr);
        FMappingSize = std::exchange(Other.FMappingSize, 0);
        static_cast<TKvPixels&>(Other) = TKvPixels{};
    }
    return *this;
}

void TKvPixelBuffer::SetPixelFormat(uint32_t Format) {
    // Only the format and pixel size change; Bits and LineSize are left as they are.
    PixelFormat = Format;
    PixelSize = PixelSizeOf(Format);
}

void TKvPixelBuffer::SetBounds(const TKvRect& Rect, bool KeepContent) {
    const int32_t width = SpanSize(Rect.Left, Rect.Right);
    const int32_t height = SpanSize(Rect.Top, Rect.Bottom);
    const TKvRect bounds{Rect.Left, Rect.Top, Rect.Left + width, Rect.Top + height};
    // When the bounds are unchanged nothing happens, and the content stays even when KeepContent
    // is false.
    if (bounds == GetBounds())
        return;
    const int64_t lineSize = AlignedLineSize(PixelFormat, width);
    if (lineSize < 0)
        throw std::bad_alloc();
    void* mapping = nullptr;
    std::size_t mappingSize = 0;
    if (lineSize > 0 && height > 0) {
        // This check keeps lineSize × height from overflowing ptrdiff_t.
        if (static_cast<uint64_t>(lineSize) >
            static_cast<uint64_t>(std::numeric_limits<std::ptrdiff_t>::max()) / height)
            throw std::bad_alloc();
        mappingSize = static_cast<std::size_t>(lineSize) * height;
        // New memory reads as zeros, so after a resize with KeepContent every point outside the
        // old area is zero.
        mapping = KvAllocatePixelMemory(mappingSize);
        if (!mapping)
            throw std::bad_alloc();
    }
    TKvPixels fresh;
    InitPixels(fresh, bounds, mapping, PixelFormat, static_cast<int32_t>(lineSize));
    // The copy happens while the old pixels are still mapped. Any throw before this point leaves
    // the buffer as it was.
    if (KeepContent)
        fresh.CopyFrom(*this);
    Clear();
    static_cast<TKvPixels&>(*this) = fresh;
    FMapping = mapping;
    FMappingSize = mappingSize;
}

void TKvPixelBuffer::Allocate(uint32_t Format, const TKvRect& Rect) {
    // The format is set first so that SetBounds computes the line size for it.
    SetPixelFormat(Format);
    SetBounds(Rect, false);
}

bool TKvPixelBuffer::ShareSnapshot(uint32_t Format, const TKvRect& Rect,
                                   const TKvPixelSnapshot& Snapshot) {
    const int64_t width = std::max<int64_t>(0, static_cast<int64_t>(Rect.Right) - Rect.Left);
    const int64_t height = std::max<int64_t>(0, static_cast<int64_t>(Rect.Bottom) - Rect.Top);
    const int64_t lineSize = AlignedLineSize(Format, width);
    // The snapshot's size must match exactly; any other size would mean a different row layout.
    if (lineSize <= 0 || height == 0 || width > std::numeric_limits<int32_t>::max() ||
        height > std::numeric_limits<int32_t>::max() ||
        static_cast<uint64_t>(lineSize) * static_cast<uint64_t>(height) != Snapshot.Size())
        return false;
    void* mapping = Snapshot.Map();
    if (!mapping)
        return false;
    // The old memory is freed only after Map has succeeded, so a failure leaves the buffer as it
    // was.
    Clear();
    SetPixelFormat(Format);
    InitPixels(*this, Rect, mapping, Format, static_cast<int32_t>(lineSize));
    FMapping = mapping;
    // The snapshot's size is recorded so that Clear unmaps this private copy in full.
    FMappingSize = Snapshot.Size();
    return true;
}

void TKvPixelBuffer::Clear() noexcept {
    // PixelFormat and PixelSize survive Clear, so a later SetBounds lays out the same format.
    KvFreePixelMemory(FMapping, FMappingSize);
    FMapping = nullptr;
    FMappingSize = 0;
    Bits = nullptr;
    Left = Top = Width = Height = LineSize = 0;
}

// ---------------------------------------------------------------------------
// Masks

TKvPixelMask::TKvPixelMask(const TKvPixelMask& Other)
    : FLeft(Other.FLeft), FTop(Other.FTop), FWidth(Other.FWidth), FHeight(Other.FHeight) {
    // A deep copy: each mask owns its own values, and an empty mask has none.
    if (Other.FData) {
        const std::size_t size = static_cast<std::size_t>(FWidth) * FHeight;
        FData.reset(new uint8_t[size]);
        std::memcpy(FData.get(), Other.FData.get(), size);
    }
}

TKvPixelMask& TKvPixelMask::operator=(const TKvPixelMask& Other) {
    // The copy is built before anything is replaced; if the allocation throws, this mask is
    // unchanged.
    if (this != &Other)
        *this = TKvPixelMask(Other);
    return *this;
}

TKvPixelMask::TKvPixelMask(TKvPixelMask&& Other) noexcept
    : FLeft(std::exchange(Other.FLeft, 0)), FTop(std::exchange(Other.FTop, 0)),
      FWidth(std::exchange(Other.FWidth, 0)), FHeight(std::exchange(Other.FHeight, 0)),
      FData(std::move(Other.FData)) {}

TKvPixelMask& TKvPixelMask::operator=(TKvPixelMask&& Other) noexcept {
    if (this != &Other) {
        FLeft = std::exchange(Other.FLeft, 0);
        FTop = std::exchange(Other.FTop, 0);
        FWidth = std::exchange(Other.FWidth, 0);
        FHeight = std::exchange(Other.FHeight, 0);
        FData = std::move(Other.FData);
    }
    return *this;
}

namespace {

// Zero-filled heap memory for Width x Height values; null for an empty mask.
std::unique_ptr<uint8_t[]> NewMaskData(int32_t Width, int32_t Height) {
    if (Width <= 0 || Height <= 0)
        return nullptr;
    // The trailing () value-initialises the array, so every value starts at 0.
    return std::unique_ptr<uint8_t[]>(new uint8_t[static_cast<std::size_t>(Width) * Height]());
}

} // namespace

void TKvPixelMask::SetBounds(int32_t Left, int32_t Top, int32_t Width, int32_t Height) {
    // Negative sizes become 0. The old values are discarded, and the new ones are all 0.
    Width = std::max(0, Width);
    Height = std::max(0, Height);
    // The bounds' right and bottom must stay representable.
    if (static_cast<int64_t>(Left) + Width > std::numeric_limits<int32_t>::max() ||
        static_cast<int64_t>(Top) + Height > std::numeric_limits<int32_t>::max())
        throw std::bad_alloc();
    FData = NewMaskData(Width, Height);
    FLeft = Left;
    FTop = Top;
    FWidth = Width;
    FHeight = Height;
}

void TKvPixelMask::MoveTo(int32_t Left, int32_t Top) {
    // A move whose right or bottom edge would overflow is ignored without notice.
    if (static_cast<int64_t>(Left) + FWidth > std::numeric_limits<int32_t>::max() ||
        static_cast<int64_t>(Top) + FHeight > std::numeric_limits<int32_t>::max())
        return;
    FLeft = Left;
    FTop = Top;
}

uint8_t* TKvPixelMask::ValueAt(int32_t X, int32_t Y) const {
    if (!FData || !GetBounds().Contains(X, Y))
        return nullptr;
    // Values are stored row by row, FWidth bytes per row.
    return FData.get() + static_cast<std::ptrdiff_t>(Y - FTop) * FWidth + (X - FLeft);
}

void TKvPixelMask::Include(const TKvRect& Rect) {
    const TKvRect bounds = GetBounds();
    // An empty mask takes Rect as it is; a Rect already inside the mask, or an empty Rect, changes
    // nothing.
    const TKvRect n = bounds.IsEmpty() ? Rect : UnionRect(bounds, Rect);
    if (n == bounds || n.IsEmpty())
        return;
    const int32_t width = SpanSize(n.Left, n.Right);
    const int32_t height = SpanSize(n.Top, n.Bottom);
    std::unique_ptr<uint8_t[]> data = NewMaskData(width, height);
    if (FData) {
        // The old rows are placed at their offset in the larger area; every new point is 0.
        uint8_t* to =
            data.get() + static_cast<std::ptrdiff_t>(FTop - n.Top) * width + (FLeft - n.Left);
        for (int32_t y = 0; y < FHeight; ++y)
            std::memcpy(to + static_cast<std::ptrdiff_t>(y) * width,
                        FData.get() + static_cast<std::ptrdiff_t>(y) * FWidth, FWidth);
    }
    FData = std::move(data);
    FLeft = n.Left;
    FTop = n.Top;
    FWidth = width;
    FHeight = height;
}

namespace {

// Calls Op (value of this mask, value of Other) for every point of Other, row by
// row, after this mask has grown to cover Other.
template <class TOp>
void CombineMasks(TKvPixelMask& Mask, const TKvPixelMask& Other, TOp Op) {
    // After Include, every row of Other lies inside this mask, so ValueAt never answers null
    // below.
    Mask.Include(Other.GetBounds());
    if (!Other.Data())
        return;
    for (int32_t y = 0; y < Other.Height(); ++y) {
        uint8_t* to = Mask.ValueAt(Other.Left(), Other.Top() + y);
        const uint8_t* from = Other.Data() + static_cast<std::ptrdiff_t>(y) * Other.Width();
        for (int32_t x = 0; x < Other.Width(); ++x)
            to[x] = Op(to[x], from[x]);
    }
}

} // namespace

void TKvPixelMask::Merge(const TKvPixelMask& Other) {
    // Each point keeps the larger of the two values.
    CombineMasks(*this, Other, [](uint8_t d, uint8_t c) { return std::max(d, c); });
}

void TKvPixelMask::PaintValue(const TKvPixelMask& Other, uint8_t Value) {
    CombineMasks(*this, Other, [Value](uint8_t d, uint8_t c) -> uint8_t {
        // Other's value is the blend weight. With d = 0, Value = 200 and c = 128: 200 × 128 =
        // 25600, and 25600 >> 8 = 100. With d = 200 and Value = 0 the step is −100, giving 100. A
        // weight of 255 is handled apart, since the shift would stop one step short of Value.
        if (c == 0)
            return d;
        if (c == 255)
            return Value;
        return static_cast<uint8_t>(d + ((static_cast<int>(Value) - d) * c >> 8));
    });
}

void TKvPixelMask::Clear() noexcept {
    FData.reset();
    FLeft = FTop = FWidth = FHeight = 0;
}

// ---------------------------------------------------------------------------
// Kernels and mapping tables

double Sinc(double X) {
    // The normalised sinc, sin(πx) / (πx), with its limit 1 at 0.
    if (X == 0)
        return 1;
    const double p = std::numbers::pi * X;
    return std::sin(p) / p;
}

double TWindowedSincResampler::KernelValue(double X) const {
    X = std::fabs(X);
    // The kernel is even and is zero from Radius outward.
    if (X >= Radius)
        return 0;
    const double window = WindowValue(X);
    return window * Sinc(X);
}

double TLanczosResampler::WindowValue(double X) const {
    // The window is the sinc stretched to the kernel's radius, which makes this a Lanczos kernel.
    return Sinc(X / Radius);
}

namespace {

// Appends the taps J = First ... Last of one destination pixel whose weights
// Weight (J) do not round to 0, clamping the source index into [SrcLo, SrcHi),
// and corrects the sum to 256 on the middle tap. Empty when every weight rounds to 0.
template <class TWeight>
TCluster MakeCluster(int64_t First, int64_t Last, int32_t SrcLo, int32_t SrcHi, TWeight Weight) {
    TCluster cluster;
    int64_t sum = 0;
    for (int64_t j = First; j <= Last; ++j) {
        // Weights are in 1/256. Taps whose weight rounds to 0 are dropped, so the clamp below may
        // repeat the edge pixel for taps beyond the source.
        const int32_t w = static_cast<int32_t>(std::nearbyint(Weight(j)));
        if (w == 0)
            continue;
        const int64_t index = std::clamp<int64_t>(j, SrcLo, SrcHi - 1);
        cluster.push_back(TContribution{static_cast<int32_t>(index), w});
        sum += w;
    }
    if (!cluster.empty() && sum != 256)
        cluster[(cluster.size() - 1) / 2].Weight -= static_cast<int32_t>(sum - 256);
    return cluster;
}

} // namespace

TMappingTable MakeMappingTable(int32_t DstLo, int32_t DstHi, int32_t ClipLo, int32_t ClipHi,
                               int32_t SrcLo, int32_t SrcHi, const TPixelResampler& Resampler) {
    // The result holds one cluster per destination pixel in [ClipLo, ClipHi), indexed from 0. An
    // empty source gives an empty table.
    const int64_t srcW = static_cast<int64_t>(SrcHi) - SrcLo;
    const int64_t dstW = static_cast<int64_t>(DstHi) - DstLo;
    const int64_t clipW = std::max<int64_t>(0, static_cast<int64_t>(ClipHi) - ClipLo);
    if (srcW <= 0)
        return {};
    if (srcW == 1)
        return TMappingTable(clipW, TCluster{TContribution{SrcLo, 256}});
    TMappingTable table(clipW);
    if (clipW == 0)
        return table;
    if (dstW <= 0) {
        // With no destination width, entry 0 takes the middle source pixel whole.
        table[0] = TCluster{TContribution{static_cast<int32_t>((int64_t{SrcLo} + SrcHi) / 2), 256}};
        return table;
    }
    const double scale = static_cast<double>(dstW) / static_cast<double>(srcW);
    const double step = 1 / scale;
    const double radius = Resampler.KernelRadius();
    // When reducing, the kernel is stretched by step so that it spans the source pixels one
    // destination pixel covers; when enlarging, it keeps its own radius.
    const double reach = scale < 1 ? radius * step : radius;
    for (int64_t i = 0; i < clipW; ++i) {
        // The destination pixel's centre in source coordinates, where source
        // pixel J has its centre at J.
        const double center = (static_cast<double>(i - DstLo + ClipLo) + 0.5) * step + SrcLo - 0.5;
        const auto first = static_cast<int64_t>(std::floor(center - reach));
        const auto last = static_cast<int64_t>(std::ceil(center + reach));
        TCluster& cluster = table[i];
        if (scale < 1)
            cluster = MakeCluster(first, last, SrcLo, SrcHi, [&](int64_t j) {
                // Multiplying by scale makes the stretched weights sum to about 256, as the
                // unstretched ones do.
                return Resampler.KernelValue((center - j) * scale) * 256 * scale;
            });
        else
            cluster = MakeCluster(first, last, SrcLo, SrcHi, [&](int64_t j) {
                return Resampler.KernelValue(center - j) * 256;
            });
        // A reduction beyond 512 times leaves no weight that rounds to non-zero:
        // the pixel under the centre is taken whole.
        if (cluster.empty()) {
            const int64_t index =
                std::clamp<int64_t>(static_cast<int64_t>(std::floor(center)), SrcLo, SrcHi - 1);
            cluster.push_back(TContribution{static_cast<int32_t>(index), 256});
        }
    }
    return table;
}
