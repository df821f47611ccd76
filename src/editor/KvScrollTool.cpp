/*
 * Drives the hand tool through its control: KeyDown saves the editor's active tool and makes the
 * hand active on space, and KeyUp gives the saved tool back. MouseDown, MouseMove and MouseUp
 * follow a left-button drag through Dragging and LastPoint, and pass each movement, once
 * ClampScrollDelta has held it to the scroll range, to View->ScrollBy. The constructor makes the
 * new tool the global ScrollTool.
 */
#include "editor/KvScrollTool.h"

#include "editor/KvGraphicsEditor.h"

TKvScrollTool* ScrollTool = nullptr;

namespace {

constexpr int KeySpace = 32;
// The + and - keys of the main keyboard and of the keypad.
constexpr int KeyPlus = 187;
constexpr int KeyMinus = 189;
constexpr int KeyPadPlus = 107;
constexpr int KeyPadMinus = 109;

} // namespace

TKvScrollTool::TKvScrollTool() {
    ScrollTool = this;
    SetControlClass<TKvScrollToolControl>();
}

TKvScrollTool::~TKvScrollTool() {
    // Only the tool still registered clears the pointer, so destroying an older tool leaves a
    // newer one's registration alone.
    if (ScrollTool == this)
        ScrollTool = nullptr;
}

bool TKvScrollToolControl::KeyDown(int Key, TKvShiftState) {
    bool handled = false;
    // Held-down space repeats KeyDown while the hand is already active; the !Active test keeps
    // SavedTool from being overwritten with the hand itself.
    if (!Active && Key == KeySpace && Tool && GraphicsEditor) {
        SavedTool = GraphicsEditor->ActiveTool;
        GraphicsEditor->SetActiveTool(Tool);
        handled = true;
    }
    if (GraphicsEditor) {
        if (Key == KeyPlus || Key == KeyPadPlus)
            GraphicsEditor->ZoomInCommand();
        else if (Key == KeyMinus || Key == KeyPadMinus)
            GraphicsEditor->ZoomOutCommand();
    }
    return handled;
}

bool TKvScrollToolControl::KeyUp(int Key, TKvShiftState) {
    if (!Active || Key != KeySpace || !GraphicsEditor)
        return false;
    GraphicsEditor->SetActiveTool(SavedTool);
    SavedTool = nullptr;
    return true;
}

bool TKvScrollToolControl::GetCursor(TKvShiftState, const TKvPoint&, int& CursorIndex) {
    if (Active)
        CursorIndex = HandCursorIndex;
    return Active;
}

bool TKvScrollToolControl::MouseDown(TKvMouseButton Button, TKvShiftState, const TKvPoint& Point) {
    if (!Active || Button != TKvMouseButton::Left)
        return false;
    Dragging = true;
    LastPoint = Point;
    return true;
}

bool TKvScrollToolControl::MouseMove(TKvShiftState, const TKvPoint& Point) {
    if (!Active || !Dragging)
        return false;
    int dx = Point.X - LastPoint.X;
    int dy = Point.Y - LastPoint.Y;
    View->ClampScrollDelta(dx, dy);
    if (dx != 0 || dy != 0)
        View->ScrollBy(dx, dy);
    // LastPoint moves only by the scroll that was applied. For example, with no range left and the
    // pointer going from 100 to 150, dx clamps to 0 and LastPoint stays 100, so moving back
    // scrolls nothing until the pointer passes 100 again.
    LastPoint.X += dx;
    LastPoint.Y += dy;
    return true;
}

bool TKvScrollToolControl::MouseUp(TKvMouseButton Button, TKvShiftState, const TKvPoint&) {
    if (!Active || Button != TKvMouseButton::Left || !Dragging)
        return false;
    Dragging = false;
    return true;
}

void TKvScrollToolControl::Deactivate() {
    // A drag cut off by deactivation must not resume later from a stale LastPoint.
    Dragging = false;
    TKvGraphicsToolControl::Deactivate();
}

#include "moc_KvScrollTool.cpp"
