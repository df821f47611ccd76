#pragma once
// The picture bitmap: pixel memory the object allocates itself (zero-filled
// pages of the pixel allocator of KvBitmap.h) and a view of it, with the
// whole-picture operations the document applies to its pictures: crop,
// resize, quarter turns and mirrors.
// Every such operation builds the new image completely before the old one is
// freed, so a failure keeps the old picture. Painting and printing are GUI code
// (KvLTBitmapPaint.h); the core never draws.

#include "image/KvBitmap.h"

#include <cstddef>
#include <cstdint>
#include <memory>

// A view of a bitmap's own memory; the bitmap owns and frees that memory.
class TKvLTPixels : public TKvPixels {};

// An abstract picture.
class TKvBitmap {
public:
    virtual ~TKvBitmap() = default;
    virtual int32_t Width() const = 0;
    virtual int32_t Height() const = 0;
    // The pixel view; null while the picture is empty.
    virtual TKvLTPixels* Pixels() const = 0;
};

// The quarter turns and mirrors of a picture (their values index tables).
enum class TKvTurn : int {
    Left = 0,       // a quarter turn anticlockwise
    Right = 1,      // a quarter turn clockwise
    Horizontal = 2, // mirrored left to right
    Vertical = 3,   // mirrored top to bottom
};

class TKvLTBitmap : public TKvBitmap {
public:
    // What describes the image: its size, depth and memory. All zero while empty.
    struct THandle {
        int32_t Width = 0;
        int32_t Height = 0;
        int32_t BitsPerPixel = 0;
        uint8_t* Bits = nullptr;
        std::size_t Size = 0; // bytes of Bits
    };

    TKvLTBitmap() = default;
    TKvLTBitmap(const TKvLTBitmap&) = delete;
    TKvLTBitmap& operator=(const TKvLTBitmap&) = delete;
    ~TKvLTBitmap() override { Clear(); }

    int32_t Width() const override { return FHandle.Width; }
    int32_t Height() const override { return FHandle.Height; }
    TKvLTPixels* Pixels() const override { return FPixels.get(); }
    const THandle& Handle() const { return FHandle; }
    bool Empty() const { return !FPixels; }

    // Clear, then a new all-zero picture of Width x Height in the format, with
    // rows of the 4-byte-aligned line size. False (and empty) when the size is
    // not positive, the format has no bits, or the memory cannot be had.
    bool SetSize(int32_t Width, int32_t Height, uint32_t PixelFormat);
    // Releases the memory; the bitmap is empty afterwards.
    void Clear() noexcept;
    // A picture of Width x Height in the format whose pixels are a copy of the
    // snapshot's, shared until written (the rows as TKvPixelSnapshot::Assign
    // writes a bitmap of that size). False, leaving the bitmap as it was, when
    // the snapshot does not hold exactly such rows or cannot be mapped.
    bool ShareSnapshot(int32_t Width, int32_t Height, uint32_t PixelFormat,
                       const TKvPixelSnapshot& Snapshot);
    // (0, 0, Width, Height).
    TKvRect GetBoundsRect() const { return TKvRect{0, 0, Width(), Height()}; }
    // A new bitmap of the same size and format with a copy of the pixels; an
    // empty bitmap for an empty one; null when the memory cannot be had.
    std::unique_ptr<TKvLTBitmap> Clone() const;
    // SetSize to the buffer's size and format, then a copy of the buffer; a
    // buffer whose bounds do not start at (0, 0) lands shifted (copies keep
    // coordinates).
    bool Assign(const TKvPixels& Buffer);
    // Allocates Buffer with the picture's format and bounds and copies the picture in.
    void CopyToBuffer(TKvPixelBuffer& Buffer) const;

    // Keeps Rect (clipped to the picture); false when that is empty or the
    // memory is lacking, and the picture stays as it was.
    bool Crop(const TKvRect& Rect);
    // The whole picture resampled with the Lanczos filter into Width x Height.
    // Format 4114 only; false for another format, a size that is not positive
    // or lacking memory.
    bool Resize(int32_t Width, int32_t Height);
    // Quarter turn counter-clockwise: (x, y) goes to (y, W - 1 - x).
    bool RotateLeft();
    // Quarter turn clockwise: (x, y) goes to (H - 1 - y, x).
    bool RotateRight();
    // (x, y) goes to (W - 1 - x, y).
    bool FlipHorizontal();
    // Row y goes to row H - 1 - y.
    bool FlipVertical();
    // The turns and flips above by kind. With Snapshot, a snapshot of the new picture is made as
    // well, for copies that share its pages (the bitmap keeps its own memory). Should no snapshot
    // be had, Snapshot is left empty.
    bool Transform(TKvTurn Kind, TKvPixelSnapshot* Snapshot = nullptr);
    // The same by the number of a TKvTurn; false, and nothing done, for any
    // other number.
    bool Transform(int Kind, TKvPixelSnapshot* Snapshot = nullptr);

private:
    // Allocates an image into the given handle and view (over the snapshot's
    // pages when one is given); false on failure.
    static bool CreateImage(std::unique_ptr<TKvLTPixels>& Pixels, THandle& Handle,
                            uint32_t PixelFormat, int32_t Height, int32_t Width,
                            const TKvPixelSnapshot* Snapshot = nullptr);
    static void FreeImage(THandle& Handle) noexcept;
    // Makes the new image the bitmap's own, freeing the old one.
    void TakeImage(std::unique_ptr<TKvLTPixels>& Pixels, THandle& Handle) noexcept;

    std::unique_ptr<TKvLTPixels> FPixels;
    THandle FHandle;
};
