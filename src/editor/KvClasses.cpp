/*
 * Holds three small editor classes. There is a bounds-checked list of points, and a map mode that
 * converts points and rectangles between logical and device coordinates with floor rounding,
 * clamped to 32 bits. The third is an undo history that counts applied records in FCurrent and
 * marks the saved position in FSavedAt. Add drops any records that can be redone before appending,
 * and Undo and Redo move FCurrent one record at a time. Every change ends with Moved().
 */
#include "editor/KvClasses.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

int TKvPointList::Add(const TKvPoint& Point) {
    FItems.push_back(Point);
    // The index of the new point, which is always the last.
    return Count() - 1;
}

bool TKvPointList::Get(int Index, TKvPoint& Point) const {
    // An index out of range leaves Point unchanged and answers false.
    if (Index < 0 || Index >= Count())
        return false;
    Point = FItems[static_cast<std::size_t>(Index)];
    return true;
}

void TKvPointList::Delete(int Index) {
    // Out-of-range indexes are ignored.
    if (Index >= 0 && Index < Count())
        FItems.erase(FItems.begin() + Index);
}

namespace {

// floor((Value - FromOrigin) * Numerator / Denominator) + ToOrigin, held to 32 bits.
int32_t MapCoordinate(int32_t Value, int32_t FromOrigin, int32_t Numerator, int32_t Denominator,
                      int32_t ToOrigin) {
    // A zero extent maps every value to the target origin.
    if (Denominator == 0 || Numerator == 0)
        return ToOrigin;
    const int64_t product =
        (static_cast<int64_t>(Value) - FromOrigin) * static_cast<int64_t>(Numerator);
    // Floor rather than truncation: (0 - 1) * 1 / 2 = -0.5 gives -1, not 0; (50 - 10) * 3 / 2 + 5
    // gives 65.
    const double mapped = std::floor(static_cast<double>(product) / Denominator) + ToOrigin;
    constexpr double lo = std::numeric_limits<int32_t>::min();
    constexpr double hi = std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(mapped < lo ? lo : (mapped > hi ? hi : mapped));
}

} // namespace

TKvPoint TKvMapMode::LogicalToDevice(const TKvPoint& Point) const {
    return TKvPoint{
        MapCoordinate(Point.X, LogicalOrigin.X, DeviceExtent.X, LogicalExtent.X, DeviceOrigin.X),
        MapCoordinate(Point.Y, LogicalOrigin.Y, DeviceExtent.Y, LogicalExtent.Y, DeviceOrigin.Y)};
}

// The inverse of LogicalToDevice with the extents swapped; floor rounding both ways can leave a
// round trip a unit off.
TKvPoint TKvMapMode::DeviceToLogical(const TKvPoint& Point) const {
    return TKvPoint{
        MapCoordinate(Point.X, DeviceOrigin.X, LogicalExtent.X, DeviceExtent.X, LogicalOrigin.X),
        MapCoordinate(Point.Y, DeviceOrigin.Y, LogicalExtent.Y, DeviceExtent.Y, LogicalOrigin.Y)};
}

TKvRect TKvMapMode::LogicalToDeviceRect(const TKvRect& Rect) const {
    const TKvPoint a = LogicalToDevice({Rect.Left, Rect.Top});
    const TKvPoint b = LogicalToDevice({Rect.Right, Rect.Bottom});
    // The corners are mapped on their own and not reordered, so a negative extent can leave Left
    // greater than Right.
    return TKvRect{a.X, a.Y, b.X, b.Y};
}

void TKvMapMode::LogicalToDeviceRects(TKvRect* Rects, int Count) const {
    for (int i = 0; i < Count; ++i)
        Rects[i] = LogicalToDeviceRect(Rects[i]);
}

TKvRect TKvMapMode::DeviceToLogicalRect(const TKvRect& Rect) const {
    const TKvPoint a = DeviceToLogical({Rect.Left, Rect.Top});
    const TKvPoint b = DeviceToLogical({Rect.Right, Rect.Bottom});
    return TKvRect{a.X, a.Y, b.X, b.Y};
}

TKvCommandHistoryList::~TKvCommandHistoryList() {
    // OnMoved is emptied before Clear runs, so the list being destroyed no longer carries a
    // handler when Clear ends with Moved.
    OnMoved = nullptr;
    Clear();
}

void TKvCommandHistoryList::Clear() {
    // Newest first, as DiscardRedo frees them: a record may refer to older ones.
    // A picture that was saved stays saved; any other has no saved position left.
    FSavedAt = AtSavedMark() ? 0 : -1;
    FCurrent = 0;
    while (!FStates.empty())
        FStates.pop_back();
    Moved();
}

void TKvCommandHistoryList::Add(std::unique_ptr<TKvCommandState> State) {
    if (!State)
        return;
    DiscardRedo();
    FStates.push_back(std::move(State));
    // FCurrent counts applied records, so after an append it equals Count.
    FCurrent = Count();
    Moved();
}

void TKvCommandHistoryList::DiscardRedo() {
    // The saved state goes with the records that led to it.
    if (FSavedAt > FCurrent)
        FSavedAt = -1;
    while (Count() > FCurrent)
        FStates.pop_back();
}

void TKvCommandHistoryList::Undo() {
    if (!CanUndo())
        return;
    // Stepped back first: the record at the new FCurrent is the last one applied.
    --FCurrent;
    FStates[static_cast<std::size_t>(FCurrent)]->Undo();
    Moved();
}

void TKvCommandHistoryList::Redo() {
    if (!CanRedo())
        return;
    // Redone before the step, the mirror of Undo: FCurrent indexes the first record not applied.
    FStates[static_cast<std::size_t>(FCurrent)]->Redo();
    ++FCurrent;
    Moved();
}
