#pragma once
// The hand tool: holding the space bar over the view switches to it from any
// tool, and dragging then moves the picture with the mouse; releasing the space
// bar gives the previous tool back. The + and - keys zoom in and out. It has no
// button and no options frame; the editor creates it.

#include "editor/KvGraphicsTool.h"

class TKvScrollTool : public TKvGraphicsTool {
    Q_OBJECT
public:
    TKvScrollTool();
    ~TKvScrollTool() override;
};

class TKvScrollToolControl : public TKvGraphicsToolControl {
public:
    using TKvGraphicsToolControl::TKvGraphicsToolControl;

    // A drag is in progress, and the window point it has reached.
    bool Dragging = false;
    TKvPoint LastPoint;
    // The tool that was active when the space bar went down.
    TKvGraphicsTool* SavedTool = nullptr;

    // Space while inactive: remember the active tool and make the hand active
    // (handled). A repeated space while active is not handled. Independently
    // the + and - keys zoom in and out, unhandled: the main keyboard's (187,
    // 189) and the keypad's (107, 109).
    bool KeyDown(int Key, TKvShiftState Shift) override;
    // Space while active: the remembered tool becomes active again (handled).
    bool KeyUp(int Key, TKvShiftState Shift) override;
    // The hand cursor while active.
    bool GetCursor(TKvShiftState Shift, const TKvPoint& Point, int& CursorIndex) override;
    // The left button starts a drag; moving scrolls the view by the mouse's
    // movement, held to the scroll range, so that the picture follows the
    // pointer and a drag past the range builds up no slack.
    bool MouseDown(TKvMouseButton Button, TKvShiftState Shift, const TKvPoint& Point) override;
    bool MouseMove(TKvShiftState Shift, const TKvPoint& Point) override;
    bool MouseUp(TKvMouseButton Button, TKvShiftState Shift, const TKvPoint& Point) override;
    void Deactivate() override;
};

// The hand tool, from its creation to its destruction.
extern TKvScrollTool* ScrollTool;
