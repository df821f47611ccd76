#pragma once
// Small shared classes of the program: points and lists of points, the map
// modes between picture and window coordinates, and the command history with
// its undo records. Bound methods and their lists are in foundation/KvMethods.h.

#include "foundation/KvMethods.h"
#include "image/KvBitmap.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

// ---------------------------------------------------------------------------
// Points.

struct TKvPoint {
    int32_t X = 0;
    int32_t Y = 0;
    bool operator==(const TKvPoint&) const = default;
};

// A list of integer points. Add and Get copy points in and out; the list owns
// its copies.
class TKvPointList {
public:
    // Appends a copy of Point and answers its index.
    int Add(const TKvPoint& Point);
    // Copies point Index into Point; false (Point untouched) outside the list.
    bool Get(int Index, TKvPoint& Point) const;
    // Removes point Index; nothing outside the list.
    void Delete(int Index);
    void Clear() { FItems.clear(); }
    int Count() const { return static_cast<int>(FItems.size()); }

private:
    std::vector<TKvPoint> FItems;
};

// ---------------------------------------------------------------------------
// Map modes.

// A linear map per axis between picture (logical) and window (device)
// coordinates: LogicalOrigin maps to DeviceOrigin, and the scale (the zoom) is
// DeviceExtent / LogicalExtent. Zoom and scroll are changes of these four pairs.
//
// Conversions take the product (coordinate - origin) x extent as an integer,
// divide it in floating point and round down, so negative coordinates round
// towards minus infinity: at 16/1 window x 0..15 is picture x 0, window x -1
// is picture x -1. Products are taken in 64 bits, so large coordinates never
// wrap; results outside the 32-bit range are held to it. An extent of 0 (no
// scale) maps every point to the other origin.
class TKvMapMode {
public:
    TKvPoint LogicalOrigin{0, 0};
    TKvPoint LogicalExtent{1, 1};
    TKvPoint DeviceOrigin{0, 0};
    TKvPoint DeviceExtent{1, 1};

    TKvPoint LogicalToDevice(const TKvPoint& Point) const;
    TKvPoint DeviceToLogical(const TKvPoint& Point) const;
    // Both corners through LogicalToDevice.
    TKvRect LogicalToDeviceRect(const TKvRect& Rect) const;
    // The same for Count rectangles, in place.
    void LogicalToDeviceRects(TKvRect* Rects, int Count) const;
    // The reverse of LogicalToDeviceRect: both corners through DeviceToLogical.
    TKvRect DeviceToLogicalRect(const TKvRect& Rect) const;
};

// A map mode whose logical unit is a hundredth of a millimetre. It adds nothing
// to the map itself; the distinct type says what its logical coordinates mean.
class TKvHiMetric : public TKvMapMode {};

// ---------------------------------------------------------------------------
// Undo.

// An undo record: it knows how to put the picture back (Undo) and how to make
// the change again (Redo). Undo is only called on an applied record and Redo on
// an undone one, so each may assume the state the other left.
class TKvCommandState {
public:
    TKvCommandState() = default;
    TKvCommandState(const TKvCommandState&) = delete;
    TKvCommandState& operator=(const TKvCommandState&) = delete;
    virtual ~TKvCommandState() = default;

    virtual void Undo() = 0;
    virtual void Redo() = 0;
};

// The history of one document: its undo records, oldest first, and a cursor.
// Current() records are applied; the record at Current() is the next to redo,
// the one at Current() - 1 the next to undo. The history owns its records and
// sets no limit on their number or memory: a record lives until a new record
// discards it (it was undone) or the history is freed.
class TKvCommandHistoryList {
public:
    TKvCommandHistoryList() = default;
    TKvCommandHistoryList(const TKvCommandHistoryList&) = delete;
    TKvCommandHistoryList& operator=(const TKvCommandHistoryList&) = delete;
    ~TKvCommandHistoryList();

    // DiscardRedo, then appends State (owned from now on) as the last applied
    // record. A null State adds nothing.
    void Add(std::unique_ptr<TKvCommandState> State);
    // Frees the records that could be redone, the last one first.
    void DiscardRedo();
    // Frees every record, the last one first; the history is empty (and at
    // its saved mark when it was there).
    void Clear();

    bool CanUndo() const { return FCurrent > 0; }
    bool CanRedo() const { return FCurrent < Count(); }

    // The saved mark: the cursor position at which the picture equals its
    // file. MarkSaved puts it at the cursor; ClearSavedMark removes it (no
    // position matches a file, as for a scanned picture). Add drops a mark
    // that lay among the records it discards. AtSavedMark: the cursor is there.
    void MarkSaved() { FSavedAt = FCurrent; }
    void ClearSavedMark() { FSavedAt = -1; }
    bool AtSavedMark() const { return FSavedAt == FCurrent; }
    // Called after every move of the cursor (Add, Undo, Redo, Clear).
    std::function<void()> OnMoved;
    // When CanUndo: the cursor steps back, then that record's Undo runs.
    void Undo();
    // When CanRedo: the record at the cursor's Redo runs, then the cursor steps on.
    void Redo();

    int Count() const { return static_cast<int>(FStates.size()); }
    int Current() const { return FCurrent; }
    // Current() - 1: the index of the next record to undo, -1 when none.
    int CurrentIndex() const { return FCurrent - 1; }
    TKvCommandState* States(int Index) const {
        return FStates.at(static_cast<std::size_t>(Index)).get();
    }
    // The record Redo would apply, or null.
    TKvCommandState* NextRedoState() const { return CanRedo() ? States(FCurrent) : nullptr; }
    // The record Undo would take back, or null.
    TKvCommandState* LastUndoState() const { return CanUndo() ? States(FCurrent - 1) : nullptr; }

private:
    void Moved() const {
        if (OnMoved)
            OnMoved();
    }
    std::vector<std::unique_ptr<TKvCommandState>> FStates;
    int FCurrent = 0;
    // The saved mark; -1 when there is none. A new history is saved as it is.
    int FSavedAt = 0;
};
