#pragma once
// The view of a picture document: the object that paints the picture, the zoom,
// and the routing of mouse, wheel, key and cursor requests to the tool controls.
//
// Routing: every event goes to the view objects that take input (IKvViewInput,
// which the tool controls implement), from the last added to the first, and
// stops at the first that answers true. Tool controls are added after the
// picture object, so they paint over it and hear the input first.

#include "editor/KvDocument.h"
#include "editor/KvGraphicsDocument.h"
#include "editor/KvViewControls.h"

#include <QTimer>
#include <functional>
#include <optional>
#include <string>

class QLabel;
class IKvDemoRecorder;

// What the view asks of an object that takes input: a tool control. Points are
// window coordinates of the view (the client area); convert them with the
// view's map mode. Key codes are virtual-key numbers (KvVirtualKey). Answering
// true means handled: the routing stops there.
class IKvViewInput {
public:
    // The cursor over the view: set CursorIndex (a number of the cursor table,
    // ViewCursor) and answer true to decide it.
    virtual bool GetCursor(TKvShiftState Shift, const TKvPoint& Point, int& CursorIndex) = 0;
    // The mouse came into the view or left it; every control hears these.
    virtual void MouseEnter() = 0;
    virtual void MouseLeave() = 0;
    // A double click arrives as a second MouseDown with ssDouble in Shift.
    virtual bool MouseDown(TKvMouseButton Button, TKvShiftState Shift, const TKvPoint& Point) = 0;
    virtual bool MouseMove(TKvShiftState Shift, const TKvPoint& Point) = 0;
    virtual bool MouseUp(TKvMouseButton Button, TKvShiftState Shift, const TKvPoint& Point) = 0;
    // Direction is +1 or -1, the sign of the wheel's turn.
    virtual bool MouseWheel(TKvShiftState Shift, int Direction, const TKvPoint& Point) = 0;
    // KeyDown repeats while a key is held; KeyUp comes once, when it is
    // released (a few milliseconds late: see TKvGraphicsView).
    virtual bool KeyDown(int Key, TKvShiftState Shift) = 0;
    virtual bool KeyUp(int Key, TKvShiftState Shift) = 0;

protected:
    ~IKvViewInput() = default;
};

// The view object that paints the document's picture: its bounds are the
// picture's, and it paints the crop rectangle of the current picture (the whole
// picture when there is none) stretched to the window. Flags 11: visible, body,
// paints; no frame.
class TKvGraphicDocumentView : public TKvViewObject {
public:
    explicit TKvGraphicDocumentView(TKvGraphicsDocument* Document);

    // Null once the document is gone; nothing is painted then.
    TKvGraphicsDocument* Document;

    void InitFlags() override;
    // A change of visibility repaints the view and recomputes its scroll range.
    void SetVisible(bool Value) override;
    // Paints the crop rectangle into its window rectangle and removes that
    // rectangle from the clip.
    void PaintBody(TKvViewCanvas& Canvas) override;
};

// The panels of the status bar that the view fills while the mouse moves: the
// picture coordinates under the mouse and the red, green and blue of the pixel
// there (0, 0, 0 outside the picture). Any of them may be null.
struct TKvViewStatusPanels {
    QLabel* X = nullptr;
    QLabel* Y = nullptr;
    QLabel* R = nullptr;
    QLabel* G = nullptr;
    QLabel* B = nullptr;
};

// The view of one picture document. It observes its document (and tells the
// document when it goes first), and is a tab stop that takes every key.
class TKvGraphicsView : public TKvScrollViewControl,
                        public IKvDocumentObserver,
                        public IKvDocumentView {
    Q_OBJECT
public:
    // A view of Document with its picture object, made invisible: the editor
    // makes it visible once the tools have added their controls. A null
    // Document gives a view without a picture.
    explicit TKvGraphicsView(TKvGraphicsDocument* Document, QWidget* Parent = nullptr);
    ~TKvGraphicsView() override;

    TKvGraphicsDocument* Document() const { return FDocument; }
    TKvGraphicDocumentView* DocumentView() const { return FDocumentView; }
    // The mouse is over the view (since the first move into it, until it left).
    bool MouseInside() const { return FMouseInside; }

    // The zoom Numerator / Denominator (both above 0), keeping the picture point
    // at the centre of the client area where it is as far as the scroll range
    // allows; the tool feedback, the status panels and the cursor follow at
    // once (the controls hear a move to where the mouse is).
    void SetZoom(int Numerator, int Denominator);
    // The same, keeping the picture point under the window point Anchor (the
    // mouse, for a wheel turn) where it is, as far as the scroll range allows.
    void SetZoomAt(int Numerator, int Denominator, const TKvPoint& Anchor);
    // The sign of Numerator / Denominator minus the current zoom, compared in
    // thousandths.
    int CompareZoom(int Numerator, int Denominator) const;

    // Asks the controls for the cursor at the mouse position again and sets it.
    void RefreshCursor();
    // Routes a wheel turn to the controls when the mouse is inside the view;
    // answers whether one handled it. Point in window coordinates.
    bool RouteMouseWheel(TKvShiftState Shift, int Delta, const TKvPoint& Point);
    // The editor's wheel handler: asked first for every wheel turn over the
    // view; when it leaves Handled false the view scrolls as usual.
    std::function<void(TKvShiftState Shift, int Delta, const TKvPoint& Point, bool& Handled)>
        OnMouseWheel;

    // Status panels filled on every mouse move; set by the editor.
    TKvViewStatusPanels StatusPanels;

    // Demonstration recording: while Recording is set (by the editor), mouse
    // presses, drags and releases on the picture are written as script lines.
    // RecordMessageText gives the text of the balloon line recorded before a
    // press when the recording asks for messages.
    IKvDemoRecorder* Recording = nullptr;
    std::function<std::string()> RecordMessageText;

    // IKvDocumentObserver. A loaded picture sets the picture object's bounds
    // and the scroll range.
    void DocumentLoaded(TKvDocument& Document) override;
    void DocumentClosing(TKvDocument& Document) override;
    // IKvDocumentView.
    TKvRect LogicalToDeviceRect(const TKvRect& Rect) const override;
    void InvalidateDeviceRect(const TKvRect& Rect) override;
    void PictureBoundsChanged(const TKvRect& Bounds) override;
    void DocumentDestroyed(TKvDocument& Document) override;

protected:
    bool event(QEvent* Event) override;
    bool viewportEvent(QEvent* Event) override;
    void mousePressEvent(QMouseEvent* Event) override;
    void mouseDoubleClickEvent(QMouseEvent* Event) override;
    void mouseMoveEvent(QMouseEvent* Event) override;
    void mouseReleaseEvent(QMouseEvent* Event) override;
    void wheelEvent(QWheelEvent* Event) override;
    void keyPressEvent(QKeyEvent* Event) override;
    void keyReleaseEvent(QKeyEvent* Event) override;

private:
    // A held key auto-repeats. Under X11 each repeat may arrive as a release
    // and a press with the same timestamp that Qt does not mark as repeats; a
    // release is therefore told to the controls only once no such press has
    // followed it within ReleaseGraceMs, so that a held key stays held (the
    // space bar's hand keeps its drag) until it is really let go.
    struct TPendingRelease {
        int Key;
        TKvShiftState Shift;
        quint64 Timestamp;
    };
    static constexpr int ReleaseGraceMs = 30;
    void DeliverPendingRelease();

    // Calls Visit for every input-taking object from the last to the first
    // until it answers true; answers whether one did.
    bool Route(const std::function<bool(IKvViewInput&)>& Visit);
    void MouseDownAt(TKvMouseButton Button, TKvShiftState Shift, const TKvPoint& Point);
    void MouseMoveAt(TKvShiftState Shift, const TKvPoint& Point);
    void DoMouseEnter();
    void DoMouseLeave();
    // After the map changed under a mouse that did not move: the controls,
    // the status panels and the cursor hear a move to where it is.
    void PointerStill();
    void ShowStatus(const TKvPoint& Point);
    void SetCursorAt(TKvShiftState Shift, const TKvPoint& Point);
    // Recording.
    void RecordLine(const std::string& Line);
    void RecordAt(const char* Prefix, const TKvPoint& PicturePoint);
    TKvPoint PicturePoint(const TKvPoint& Point) const;

    TKvGraphicsDocument* FDocument;
    TKvGraphicDocumentView* FDocumentView;
    bool FMouseInside = false;
    // Where the mouse was last seen over the view (window coordinates).
    TKvPoint FPointer;
    bool FRecordButtonDown = false;
    TKvPoint FRecordLastPoint;
    std::optional<TPendingRelease> FPendingRelease;
    QTimer FReleaseTimer;
};
