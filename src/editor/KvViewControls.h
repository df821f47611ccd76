#pragma once
// The view controls: a window that shows a list of view objects through a map
// mode, painted through one off-screen 24-bit surface per paint, and its
// scrolling descendant.
//
// Painting: the update area's bounding box B is painted into a 24-bit surface
// that starts at the window origin (so surface and window coordinates are the
// same); the objects are visited from the last to the first, each body
// removing its area from the clip region, the background fills what is left,
// the deferred frames are painted last over everything, and B is copied to the
// screen in one go.

#include "editor/KvClasses.h"
#include "image/KvBitmap.h"

#include <QAbstractScrollArea>
#include <QColor>
#include <QCursor>
#include <QImage>
#include <QRegion>
#include <cstdint>
#include <memory>
#include <vector>

class QPainter;
class QKeyEvent;
class TKvViewCanvas;
class TKvViewControl;

// ---------------------------------------------------------------------------
// Input as the view objects receive it.

// Shift state flags of mouse and key events.
using TKvShiftState = uint32_t;
constexpr TKvShiftState ssShift = 1;
constexpr TKvShiftState ssAlt = 2;
constexpr TKvShiftState ssCtrl = 4;
constexpr TKvShiftState ssLeft = 8;
constexpr TKvShiftState ssRight = 16;
constexpr TKvShiftState ssMiddle = 32;
constexpr TKvShiftState ssDouble = 64;

enum class TKvMouseButton { Left, Right, Middle };

// Key codes of KeyDown and KeyUp: Windows virtual-key numbers, so that tools
// name keys by number: 8 Backspace, 9 Tab, 13 Enter, 16 Shift, 17 Ctrl, 18 Alt,
// 27 Escape, 32 space, 33/34 Page Up/Down, 35 End, 36 Home, 37-40 left, up,
// right, down, 45 Insert, 46 Delete, 48-57 digits, 65-90 letters, 96-105 the
// keypad digits, 106 keypad *, 107 keypad +, 109 keypad -, 110 keypad ., 111
// keypad /, 112-123 F1-F12, 186 ;, 187 = and +, 188 ",", 189 - and _, 190 .,
// 191 /, 192 `, 219 [, 220 \, 221 ], 222 '. Other keys give 0.
int KvVirtualKey(const QKeyEvent* Event);
// The shift state of Qt's modifier and button flags.
TKvShiftState KvShiftState(Qt::KeyboardModifiers Modifiers, Qt::MouseButtons Buttons);

// The cursor table: cursors by number, as tools ask for them. 0 is the default
// (arrow) cursor; the standard cursors have negative numbers (-1 none, -2
// arrow, -3 cross, -4 I-beam, -6 size NE-SW, -7 size N-S, -8 size NW-SE, -9
// size W-E, -10 up arrow, -11 hourglass, -18 forbidden, -19 busy arrow, -20
// help, -21 pointing hand, -22 size all); modules register their own with
// positive numbers. An unknown number gives the default cursor.
void SetViewCursor(int Index, const QCursor& Cursor);
QCursor ViewCursor(int Index);

// ---------------------------------------------------------------------------
// View objects.

// Bits of TKvViewObject::Flags.
constexpr uint8_t vofVisible = 1;         // shown at all
constexpr uint8_t vofBody = 2;            // has opaque content (a body)
constexpr uint8_t vofFrame = 4;           // has an overlay painted over everything
constexpr uint8_t vofPaints = 8;          // Paint paints
constexpr uint8_t vofNoScrollExtent = 16; // does not count for the scroll range

// Something drawn on a view, with bounds in picture coordinates. A view owns
// the objects added to it; an object freed by someone else leaves its view.
class TKvViewObject {
public:
    // Flags := InitFlags (15: visible, body, frame, paints). A descendant that
    // overrides InitFlags calls it from its own constructor.
    TKvViewObject();
    TKvViewObject(const TKvViewObject&) = delete;
    TKvViewObject& operator=(const TKvViewObject&) = delete;
    virtual ~TKvViewObject();

    uint8_t Flags = 0;
    TKvRect Bounds;

    // The view that owns this object; null before it is added.
    TKvViewControl* OwnerView() const { return FOwner; }

    // Sets or clears vofVisible.
    virtual void SetVisible(bool Value);
    virtual void SetBounds(const TKvRect& Rect);
    virtual void InitFlags();
    // The body rectangle when there is a body, united with the frame rectangle
    // when there is a frame too; the frame rectangle alone for a frame without
    // a body; empty otherwise.
    virtual TKvRect GetDeviceRect(const TKvMapMode& MapMode) const;
    // Bounds mapped to the window.
    virtual TKvRect GetBodyRect(const TKvMapMode& MapMode) const;
    virtual TKvRect GetFrameRect(const TKvMapMode& MapMode) const;
    // vofVisible.
    virtual bool IsVisible(TKvViewCanvas& Canvas);
    // Painting hooks; the base paints nothing. A body that paints opaque content
    // removes its area from the canvas's clip (ExcludeClipRect) so that nothing
    // painted later for a body or the background covers it.
    virtual void PaintBody(TKvViewCanvas& Canvas);
    virtual void PaintFrame(TKvViewCanvas& Canvas);
    virtual void AfterPaint();
    // When vofPaints is set and IsVisible: PaintBody with a body, PaintFrame
    // with a frame, then AfterPaint.
    virtual void Paint(TKvViewCanvas& Canvas);
    virtual bool ContainsPoint(int X, int Y) const;
    // 3 when Point (window) lies in the window rectangle of Bounds; otherwise,
    // with Tolerance > 0, 2 when it lies in that rectangle grown by Tolerance;
    // otherwise 0.
    virtual int HitTest(const TKvMapMode& MapMode, const TKvPoint& Point, int Tolerance) const;
    // 3 when Rect contains the window rectangle of Bounds, 1 when they only
    // intersect; otherwise, with Tolerance >= 1, 2 when Rect meets that
    // rectangle grown by Tolerance; otherwise 0.
    virtual int HitTestRect(const TKvMapMode& MapMode, const TKvRect& Rect, int Tolerance) const;

private:
    friend class TKvViewControl;
    TKvViewControl* FOwner = nullptr;
};

// ---------------------------------------------------------------------------
// The painting surface.

// A view of the memory of the view's off-screen surface: format 4114, bounds
// (0, 0, B.right, B.bottom) of the update area's bounding box B, in window
// coordinates. Valid only while a paint runs.
class TKvCanvasPixels : public TKvPixels {};

// The painting surface of one view: the map mode, and during a paint the
// painter over the off-screen surface, the surface's pixels and the clip region.
class TKvViewCanvas {
public:
    // Red, green and blue 64 each.
    static constexpr TKvPixel BackgroundColor = MakePixel(64, 64, 64);

    TKvViewCanvas();
    ~TKvViewCanvas();
    TKvViewCanvas(const TKvViewCanvas&) = delete;
    TKvViewCanvas& operator=(const TKvViewCanvas&) = delete;

    TKvMapMode MapMode;
    TKvCanvasPixels Pixels;

    // The painter over the surface, clipped to ClipRegion; null outside a paint.
    QPainter* Painter() const { return FPainter; }
    bool Painting() const { return FPainter != nullptr; }
    // The part of the surface still to be painted, in window coordinates.
    const QRegion& ClipRegion() const { return FClip; }
    // The clip region's bounding box within the surface.
    TKvRect ClipBox() const;
    void SetClipRegion(const QRegion& Region);
    // Removes Rect (window coordinates) from the clip region.
    void ExcludeClipRect(const TKvRect& Rect);
    // Rect (window coordinates) meets the clip region.
    bool RectVisible(const TKvRect& Rect) const;
    // Fills the clip region with Color.
    void FillClip(TKvPixel Color);

    // Draws SourceRect of Source (format 4114) stretched into DestRect (window
    // coordinates), clipped to the clip region and the surface: nearest
    // neighbour at 1:1 and above, a four-sample average below. Each window
    // pixel depends only on its own position, so painting a part of DestRect
    // gives the same pixels as painting it whole.
    void StretchDraw(const TKvPixels& Source, const TKvRect& SourceRect, const TKvRect& DestRect);

    // Paint sessions of the view control.
    void BeginPaint(QImage& Surface, const QRect& Box, const QRegion& Update);
    void EndPaint();
    void PushClipState(TKvViewObject* Object);
    // Restores the clip region saved by the last push and answers its object;
    // null when the stack is empty.
    TKvViewObject* PopClipState();

private:
    struct TClipState {
        TKvViewObject* Object;
        QRegion Clip;
    };
    std::unique_ptr<QPainter> FPainterOwner;
    QPainter* FPainter = nullptr;
    QRegion FClip;
    std::vector<TClipState> FClipStack;
};

// ---------------------------------------------------------------------------
// View controls.

// A window showing view objects. It owns the objects and the canvas; its map
// mode is the canvas's. Coordinates called "window" coordinates are those of
// the client area (the viewport), whose size is ClientWidth x ClientHeight,
// in pixels of the screen (device pixels): on a screen scaled by 2 the client
// area of a 400-wide viewport is 800 wide, so that the zoom 1/1 shows one
// picture pixel per pixel of the screen. WindowPoint and QtRect convert
// between them and Qt's device-independent widget coordinates. The paint
// covers every pixel of the update area, so the window erases no background
// and resizing repaints only what becomes visible.
class TKvViewControl : public QAbstractScrollArea {
    Q_OBJECT
public:
    explicit TKvViewControl(QWidget* Parent = nullptr);
    ~TKvViewControl() override;

    TKvViewCanvas& Canvas() { return FCanvas; }
    TKvMapMode& MapMode() { return FCanvas.MapMode; }
    const TKvMapMode& MapMode() const { return FCanvas.MapMode; }
    int ClientWidth() const;
    int ClientHeight() const;
    // Screen pixels per widget unit of the client area (its devicePixelRatio).
    double DeviceScale() const;
    // The window point (screen pixels) of a point in widget units of the client area.
    TKvPoint WindowPoint(const QPointF& WidgetPoint) const;
    // The window point of the mouse pointer now.
    TKvPoint PointerWindowPoint() const;
    // The widget-unit point of a window point, and the widget-unit rectangle
    // covering a window rectangle.
    QPoint WidgetPoint(const TKvPoint& Point) const;
    QRect WidgetRect(const TKvRect& Rect) const;

    // The objects, in the order they were added.
    int ObjectCount() const { return static_cast<int>(FObjects.size()); }
    TKvViewObject* Objects(int Index) const { return FObjects.at(static_cast<std::size_t>(Index)); }
    // Appends Object; the view owns it from now on. An object already on
    // another view moves here.
    void AddObject(TKvViewObject* Object);
    // Takes Object off the view without freeing it; the caller owns it again.
    void ExtractObject(TKvViewObject* Object);
    int IndexOfObject(const TKvViewObject* Object) const;

    // Repaints Rect (window coordinates) at the next paint.
    void InvalidateDeviceRect(const TKvRect& Rect);
    // Repaints the window rectangle of Rect (picture coordinates) grown by one
    // pixel on every side.
    void InvalidatePictureRect(const TKvRect& Rect);
    // Repaints the area of Object (its device rectangle grown by one pixel).
    void InvalidateObject(const TKvViewObject* Object);
    void InvalidateAll();

protected:
    void paintEvent(QPaintEvent* Event) override;
    // Keys do not scroll the view; they go on to the parent unless a descendant handles them.
    void keyPressEvent(QKeyEvent* Event) override;
    // The view scrolls by its map mode; the scroll area's own scrolling is off.
    void scrollContentsBy(int, int) override {}
    // Runs the painting algorithm on a canvas whose session has begun.
    virtual void PaintObjects(TKvViewCanvas& Canvas);

private:
    TKvViewCanvas FCanvas;
    std::vector<TKvViewObject*> FObjects;
    QImage FSurface;
};

// A view control with scroll bars. The bars are always there and disabled when
// there is nothing to scroll. Scrolling moves DeviceOrigin, moves the pixels
// already on the screen and repaints only the uncovered strip.
class TKvScrollViewControl : public TKvViewControl {
    Q_OBJECT
public:
    explicit TKvScrollViewControl(QWidget* Parent = nullptr);

    // Pixels per line step of the bars.
    int LineStep = 10;

    // The union of the window rectangles of the visible objects that count for
    // the scroll range (vofNoScrollExtent clear).
    virtual TKvRect GetContentRect();
    // The origin corrections (DeltaX, DeltaY) that centre content smaller than
    // the window and keep larger content within its range, and the ranges
    // (content size minus client size per axis; negative when it is smaller).
    virtual void ComputeScroll(int& DeltaX, int& DeltaY, int& RangeY, int& RangeX);
    // Sets the bars for the ranges: page = the client size, position =
    // -DeviceOrigin; disabled when the range is not above 0.
    virtual void SetScrollBars(int RangeX, int RangeY);
    // ComputeScroll, MoveOrigin by the deltas, SetScrollBars, repaint all.
    virtual void UpdateScroll();

    // Moves DeviceOrigin by the deltas and the pixels on the screen with it;
    // only the uncovered part is repainted.
    void ScrollTo(int DeltaX, int DeltaY);
    // Moves DeviceOrigin only.
    void MoveOrigin(int DeltaX, int DeltaY);
    // Moves DeviceOrigin so that PicturePoint shows at the centre of the client
    // area (as far as the scroll range allows), sets the bars and repaints all.
    void CenterOn(const TKvPoint& PicturePoint);
    // ScrollTo, then SetScrollBars.
    void ScrollBy(int DeltaX, int DeltaY);
    // Reduces the deltas so that the origin stays within [-range, 0] per axis;
    // a delta on an axis without range becomes 0.
    void ClampScrollDelta(int& DeltaX, int& DeltaY);

protected:
    void resizeEvent(QResizeEvent* Event) override;
    // A move to a screen of another scale changes the client area's size in
    // screen pixels: the scroll range follows.
    bool viewportEvent(QEvent* Event) override;

private:
    void ScrollBarAction(Qt::Orientation Orientation, int Action);

    bool FInScrollBarAction = false;
};
