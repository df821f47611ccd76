/*
 * Keeps a pixel region as one vector of runs per row, starting at row FTop, and combines run lists
 * by merging them in order. RowFor grows the row vector to reach a new row, and Trim drops empty
 * rows at both ends; together they keep the first and last rows holding runs. Mapped projects each
 * run through a map mode into window rows, InnerBorder subtracts a one-pixel erosion row by row,
 * and Invert flips the bytes of the region's pixels in a bitmap with three bytes per pixel.
 */
#include "tools/retouch/KvRunRegion.h"

#include <algorithm>
#include <limits>

// ---------------------------------------------------------------------------
// Run lists.

namespace {

// Appends Run to a sorted list, joining it with the last run when they overlap
// or touch.
void AppendRun(std::vector<TKvRun>& Runs, const TKvRun& Run) {
    // An empty or reversed run adds nothing, so a run clipped to nothing can be passed in without
    // a check.
    if (Run.Right <= Run.Left)
        return;
    // Runs arrive sorted by Left, so only the last run can meet the new one; touching counts too:
    // last [2,5) and run [5,8) become [2,8).
    if (!Runs.empty() && Run.Left <= Runs.back().Right) {
        Runs.back().Right = std::max(Runs.back().Right, Run.Right);
        return;
    }
    Runs.push_back(Run);
}

// Every run shrunk by one pixel at both ends: the pixels whose left and right
// neighbours are in the list too.
std::vector<TKvRun> ErodeRuns(std::span<const TKvRun> Runs) {
    // A run two pixels wide or less has no pixel with both neighbours and vanishes; [3,6) becomes
    // [4,5).
    std::vector<TKvRun> eroded;
    for (const TKvRun& r : Runs)
        if (r.Right - r.Left > 2)
            eroded.push_back(TKvRun{r.Left + 1, r.Right - 1});
    return eroded;
}

} // namespace

// Merges both lists by Left the way merge sort does, and AppendRun joins what overlaps or touches:
// A {[0,3)} and B {[2,6),[6,9)} give {[0,9)}.
std::vector<TKvRun> UniteRuns(std::span<const TKvRun> A, std::span<const TKvRun> B) {
    std::vector<TKvRun> united;
    united.reserve(A.size() + B.size());
    std::size_t i = 0, j = 0;
    while (i < A.size() || j < B.size()) {
        // On equal Left the run from A goes first; either order gives the same joined result.
        if (j == B.size() || (i < A.size() && A[i].Left <= B[j].Left))
            AppendRun(united, A[i++]);
        else
            AppendRun(united, B[j++]);
    }
    return united;
}

std::vector<TKvRun> IntersectRuns(std::span<const TKvRun> A, std::span<const TKvRun> B) {
    std::vector<TKvRun> common;
    std::size_t i = 0, j = 0;
    while (i < A.size() && j < B.size()) {
        const int32_t left = std::max(A[i].Left, B[j].Left);
        const int32_t right = std::min(A[i].Right, B[j].Right);
        if (left < right)
            common.push_back(TKvRun{left, right});
        // The run that ends first has nothing more in common with the other list.
        if (A[i].Right < B[j].Right)
            ++i;
        else
            ++j;
    }
    return common;
}

// A is sorted, so j only moves forward: B runs that end at or before a's start can meet no later
// run of A either.
std::vector<TKvRun> SubtractRuns(std::span<const TKvRun> A, std::span<const TKvRun> B) {
    std::vector<TKvRun> rest;
    std::size_t j = 0;
    for (const TKvRun& a : A) {
        int32_t left = a.Left;
        while (j < B.size() && B[j].Right <= left)
            ++j;
        // k restarts from j for each run of A, because one B run may cut several A runs. Example:
        // a [0,10) and B {[2,4),[6,12)} leave [0,2) and [4,6), and left ends at 12.
        for (std::size_t k = j; k < B.size() && B[k].Left < a.Right; ++k) {
            if (B[k].Left > left)
                rest.push_back(TKvRun{left, B[k].Left});
            left = std::max(left, B[k].Right);
        }
        if (left < a.Right)
            rest.push_back(TKvRun{left, a.Right});
    }
    return rest;
}

// ---------------------------------------------------------------------------
// The region.

TKvRunRegion TKvRunRegion::FromRect(const TKvRect& Rect) {
    TKvRunRegion region;
    region.AddRect(Rect);
    return region;
}

// Rows inside the range may be empty and are skipped; by the row invariant at least one row holds
// runs, so left and right get set.
TKvRect TKvRunRegion::BoundingBox() const {
    if (FRows.empty())
        return {};
    int32_t left = std::numeric_limits<int32_t>::max();
    int32_t right = std::numeric_limits<int32_t>::min();
    for (const TRow& row : FRows)
        if (!row.empty()) {
            left = std::min(left, row.front().Left);
            right = std::max(right, row.back().Right);
        }
    return TKvRect{left, FTop, right, Bottom()};
}

std::span<const TKvRun> TKvRunRegion::Row(int32_t Y) const {
    if (Y < FTop || Y >= Bottom())
        return {};
    return FRows[static_cast<std::size_t>(Y - FTop)];
}

bool TKvRunRegion::Contains(int32_t X, int32_t Y) const {
    for (const TKvRun& r : Row(Y))
        if (X >= r.Left && X < r.Right)
            return true;
    return false;
}

// The sum is kept in 64 bits because a large region can hold more pixels than a 32-bit count
// allows.
int64_t TKvRunRegion::Area() const {
    int64_t area = 0;
    for (const TRow& row : FRows)
        for (const TKvRun& r : row)
            area += r.Right - r.Left;
    return area;
}

void TKvRunRegion::Clear() {
    FRows.clear();
    FTop = 0;
}

// Leaves empty rows between the old range and Y. For example, with FTop 10 and three rows, Y 7
// inserts three empty rows and sets FTop to 7. Callers fill the row they asked for or call Trim.
TKvRunRegion::TRow& TKvRunRegion::RowFor(int32_t Y) {
    if (FRows.empty()) {
        FTop = Y;
        FRows.emplace_back();
    } else if (Y < FTop) {
        FRows.insert(FRows.begin(), static_cast<std::size_t>(FTop - Y), TRow{});
        FTop = Y;
    } else if (Y >= Bottom()) {
        FRows.resize(static_cast<std::size_t>(Y - FTop) + 1);
    }
    return FRows[static_cast<std::size_t>(Y - FTop)];
}

// An all-empty region goes through Clear, so FTop returns to 0 and IsEmpty holds.
void TKvRunRegion::Trim() {
    std::size_t first = 0;
    while (first < FRows.size() && FRows[first].empty())
        ++first;
    if (first == FRows.size()) {
        Clear();
        return;
    }
    // The tail is erased before the head so that the index first still names the same row.
    std::size_t last = FRows.size();
    while (FRows[last - 1].empty())
        --last;
    FRows.erase(FRows.begin() + static_cast<std::ptrdiff_t>(last), FRows.end());
    FRows.erase(FRows.begin(), FRows.begin() + static_cast<std::ptrdiff_t>(first));
    FTop += static_cast<int32_t>(first);
}

void TKvRunRegion::AddRun(int32_t Y, int32_t Left, int32_t Right) {
    if (Right <= Left)
        return;
    TRow& row = RowFor(Y);
    const TKvRun run{Left, Right};
    // The common case of a dab: a row that is empty or lies wholly to one side.
    if (row.empty() || row.back().Right < Left) {
        row.push_back(run);
        return;
    }
    row = UniteRuns(row, std::span<const TKvRun>(&run, 1));
}

void TKvRunRegion::AddRect(const TKvRect& Rect) {
    if (Rect.IsEmpty())
        return;
    for (int32_t y = Rect.Top; y < Rect.Bottom; ++y)
        AddRun(y, Rect.Left, Rect.Right);
}

void TKvRunRegion::AddRegion(const TKvRunRegion& Other, int32_t DX, int32_t DY,
                             const TKvRect& Clip) {
    if (Other.IsEmpty() || Clip.IsEmpty())
        return;
    // Only the rows of Other that land inside the clip after the shift are visited; Row(y - DY)
    // reads the source row.
    const int32_t top = std::max(Other.Top() + DY, Clip.Top);
    const int32_t bottom = std::min(Other.Bottom() + DY, Clip.Bottom);
    std::vector<TKvRun> moved;
    for (int32_t y = top; y < bottom; ++y) {
        moved.clear();
        for (const TKvRun& r : Other.Row(y - DY)) {
            const int32_t left = std::max(r.Left + DX, Clip.Left);
            const int32_t right = std::min(r.Right + DX, Clip.Right);
            if (left < right)
                moved.push_back(TKvRun{left, right});
        }
        if (moved.empty())
            continue;
        TRow& row = RowFor(y);
        // An empty target row takes the moved runs as they are and skips the merge.
        row = row.empty() ? moved : UniteRuns(row, moved);
    }
}

// A clip spanning the whole int32 range cuts nothing.
void TKvRunRegion::Unite(const TKvRunRegion& Other) {
    constexpr int32_t lo = std::numeric_limits<int32_t>::min();
    constexpr int32_t hi = std::numeric_limits<int32_t>::max();
    AddRegion(Other, 0, 0, TKvRect{lo, lo, hi, hi});
}

// An empty region keeps FTop at 0, so Top and Bottom stay 0 as the header promises.
void TKvRunRegion::Offset(int32_t DX, int32_t DY) {
    if (FRows.empty())
        return;
    FTop += DY;
    for (TRow& row : FRows)
        for (TKvRun& r : row) {
            r.Left += DX;
            r.Right += DX;
        }
}

TKvRunRegion TKvRunRegion::Mapped(const TKvMapMode& MapMode, const TKvRect& Clip) const {
    TKvRunRegion mapped;
    if (IsEmpty() || Clip.IsEmpty())
        return mapped;
    // Only the picture rows that can reach the clip's rows are mapped.
    const TKvRect logical = MapMode.DeviceToLogicalRect(Clip);
    // The range takes in one picture row above and two below the clip's logical rows, with Top and
    // Bottom in either order. The dy0 >= dy1 test then drops any row that misses the clip.
    const int32_t top = std::max(FTop, std::min(logical.Top, logical.Bottom) - 1);
    const int32_t bottom = std::min(Bottom(), std::max(logical.Top, logical.Bottom) + 2);
    std::vector<TKvRun> runs;
    for (int32_t y = top; y < bottom; ++y) {
        const TKvRect rowRect =
            MapMode.LogicalToDeviceRect(TKvRect{0, y, 1, y + 1}); // the row's device rows
        const int32_t dy0 = std::max(rowRect.Top, Clip.Top);
        const int32_t dy1 = std::min(rowRect.Bottom, Clip.Bottom);
        if (dy0 >= dy1)
            continue;
        runs.clear();
        for (const TKvRun& r : Row(y)) {
            const TKvRect d = MapMode.LogicalToDeviceRect(TKvRect{r.Left, y, r.Right, y + 1});
            // AppendRun drops runs that the clip cuts to nothing and joins runs whose device spans
            // touch or overlap.
            AppendRun(runs, TKvRun{std::max(d.Left, Clip.Left), std::min(d.Right, Clip.Right)});
        }
        if (runs.empty())
            continue;
        // Above 1:1 a picture row covers several window rows; below it, several picture rows land
        // on one window row, so that row's runs are united.
        for (int32_t dy = dy0; dy < dy1; ++dy) {
            TRow& row = mapped.RowFor(dy);
            row = row.empty() ? runs : UniteRuns(row, runs);
        }
    }
    mapped.Trim();
    return mapped;
}

// A pixel leaves the border only if it is in the row's erosion and in the rows above and below.
// The first and last rows have no row on one side, so they stay whole. Example: rows i - 1 to i +
// 1 all [0,5) give row i the border [0,1),[4,5).
TKvRunRegion TKvRunRegion::InnerBorder() const {
    TKvRunRegion border;
    const std::size_t n = FRows.size();
    border.FTop = FTop;
    border.FRows.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        if (FRows[i].empty())
            continue;
        // A pixel stays inside when its four neighbours are in the region.
        std::vector<TKvRun> inside = ErodeRuns(FRows[i]);
        inside = i > 0 ? IntersectRuns(inside, FRows[i - 1]) : std::vector<TKvRun>{};
        if (!inside.empty())
            inside = i + 1 < n ? IntersectRuns(inside, FRows[i + 1]) : std::vector<TKvRun>{};
        border.FRows[i] = inside.empty() ? FRows[i] : SubtractRuns(FRows[i], inside);
    }
    border.Trim();
    return border;
}

// Nothing happens without bits or in another pixel format. The work is limited to the clip, the
// bitmap and the region's rows, and every byte of each pixel is complemented.
void TKvRunRegion::Invert(const TKvPixels& Pixels, const TKvRect& Clip) const {
    if (!Pixels.Bits || Pixels.PixelFormat != KvPixelFormat24)
        return;
    const TKvRect area = IntersectRect(Clip, Pixels.GetBounds());
    if (area.IsEmpty())
        return;
    const int32_t top = std::max(area.Top, FTop);
    const int32_t bottom = std::min(area.Bottom, Bottom());
    for (int32_t y = top; y < bottom; ++y)
        for (const TKvRun& r : Row(y)) {
            const int32_t left = std::max(r.Left, area.Left);
            const int32_t right = std::min(r.Right, area.Right);
            if (left >= right)
                continue;
            uint8_t* p = Pixels.PixelAt(left, y);
            for (int32_t k = 0; k < (right - left) * 3; ++k)
                p[k] = static_cast<uint8_t>(~p[k]);
        }
}
