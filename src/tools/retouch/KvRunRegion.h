#pragma once
// A region of pixels held as rows of runs: for every row, the sorted, disjoint,
// non-touching runs [Left, Right) of the pixels it holds. It stands where the
// drawing tools need a region: the pen's disc, the soft-focus lens's painted
// area, the outlines drawn over the view. Growing it by a disc costs one merge
// per row of the disc; outlining it costs one pass over its runs.

#include "editor/KvClasses.h"
#include "image/KvBitmap.h"

#include <cstdint>
#include <span>
#include <vector>

// The pixels Left .. Right - 1 of one row.
struct TKvRun {
    int32_t Left = 0;
    int32_t Right = 0;
    bool operator==(const TKvRun&) const = default;
};

class TKvRunRegion {
public:
    // The pixels of Rect (none when Rect is empty).
    static TKvRunRegion FromRect(const TKvRect& Rect);

    bool IsEmpty() const { return FRows.empty(); }
    // The smallest rectangle holding every pixel; (0, 0, 0, 0) when empty.
    TKvRect BoundingBox() const;
    // The first row and one past the last row holding pixels (both 0 when empty).
    int32_t Top() const { return FTop; }
    int32_t Bottom() const { return FTop + static_cast<int32_t>(FRows.size()); }
    // The runs of row Y, left to right; none outside the region's rows.
    std::span<const TKvRun> Row(int32_t Y) const;
    bool Contains(int32_t X, int32_t Y) const;
    // The number of pixels.
    int64_t Area() const;

    void Clear();
    // Adds the pixels Left .. Right - 1 of row Y (nothing when Right <= Left).
    void AddRun(int32_t Y, int32_t Left, int32_t Right);
    void AddRect(const TKvRect& Rect);
    // Adds the pixels of Other moved by (DX, DY) that lie inside Clip.
    void AddRegion(const TKvRunRegion& Other, int32_t DX, int32_t DY, const TKvRect& Clip);
    // Adds every pixel of Other.
    void Unite(const TKvRunRegion& Other);
    // Moves every pixel by (DX, DY).
    void Offset(int32_t DX, int32_t DY);

    // The region in window coordinates, as far as it lies inside Clip (window
    // coordinates): every run, as the rectangle of its row, goes through
    // MapMode's LogicalToDeviceRect; runs that map to nothing at small zooms
    // drop out.
    TKvRunRegion Mapped(const TKvMapMode& MapMode, const TKvRect& Clip) const;
    // The pixels with a neighbour (left, right, above or below) outside the
    // region: the region minus its erosion by one pixel, a border one pixel
    // wide along every edge, holes included.
    TKvRunRegion InnerBorder() const;
    // Inverts the colours of the pixels of Pixels (format 4114) that lie in
    // the region and inside Clip.
    void Invert(const TKvPixels& Pixels, const TKvRect& Clip) const;

    bool operator==(const TKvRunRegion&) const = default;

private:
    using TRow = std::vector<TKvRun>;
    // Makes row Y exist (with no runs) and answers it.
    TRow& RowFor(int32_t Y);
    // Drops empty rows at both ends.
    void Trim();

    int32_t FTop = 0;
    std::vector<TRow> FRows; // row FTop + i; the first and the last hold runs
};

// Run lists (sorted, disjoint, non-touching) combined pixel by pixel.
std::vector<TKvRun> UniteRuns(std::span<const TKvRun> A, std::span<const TKvRun> B);
std::vector<TKvRun> IntersectRuns(std::span<const TKvRun> A, std::span<const TKvRun> B);
std::vector<TKvRun> SubtractRuns(std::span<const TKvRun> A, std::span<const TKvRun> B);
