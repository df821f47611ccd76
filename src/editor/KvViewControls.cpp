/*
 * Connects Qt to the editor's view model. It turns key events and modifiers into numeric key codes
 * and shift states, keeps a table of cursors by index, and holds view objects that paint into a
 * canvas over a 24-bit pixel buffer. paintEvent turns the update region into screen pixels and
 * grows an offscreen surface to fit. PaintObjects then paints bodies from the last object to the
 * first, fills what is left of the clip with the background, and afterwards paints the frames it
 * put off. The scrolling control keeps the map mode's device origin within the content's range,
 * centring content smaller than the client area, and mirrors that origin in the scroll bars, whose
 * actions it turns into its own steps.
 */
#include "editor/KvViewControls.h"

#include "image/KvParallel.h"

#include <QCursor>
#include <QKeyEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>

// ---------------------------------------------------------------------------
// Input.

int KvVirtualKey(const QKeyEvent* Event) {
    // Unknown keys give 0. Digits and letters keep Qt's code, which is the ASCII character, except
    // that keypad digits give 96 plus the digit, so keypad 5 gives 101. F1 to F12 give 112 to 123.
    const int key = Event->key();
    // The keypad modifier is what tells keypad digits and operators apart from the main
    // keyboard's, for example + as 107 instead of 187.
    const bool keypad = Event->modifiers().testFlag(Qt::KeypadModifier);
    if (key >= Qt::Key_0 && key <= Qt::Key_9)
        return keypad ? 96 + (key - Qt::Key_0) : key;
    if (key >= Qt::Key_A && key <= Qt::Key_Z)
        return key;
    if (key >= Qt::Key_F1 && key <= Qt::Key_F12)
        return 112 + (key - Qt::Key_F1);
    switch (key) {
    case Qt::Key_Backspace:
        return 8;
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
        return 9;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return 13;
    case Qt::Key_Shift:
        return 16;
    case Qt::Key_Control:
        return 17;
    case Qt::Key_Alt:
        return 18;
    case Qt::Key_Escape:
        return 27;
    case Qt::Key_Space:
        return 32;
    case Qt::Key_PageUp:
        return 33;
    case Qt::Key_PageDown:
        return 34;
    case Qt::Key_End:
        return 35;
    case Qt::Key_Home:
        return 36;
    case Qt::Key_Left:
        return 37;
    case Qt::Key_Up:
        return 38;
    case Qt::Key_Right:
        return 39;
    case Qt::Key_Down:
        return 40;
    case Qt::Key_Insert:
        return 45;
    case Qt::Key_Delete:
        return 46;
    case Qt::Key_Asterisk:
        return keypad ? 106 : 56;
    case Qt::Key_Plus:
        return keypad ? 107 : 187;
    case Qt::Key_Equal:
        // = gives the same code as +, and _ gives the same as - (189), so a tool that tests for
        // 187 or 189 reacts to either character.
        return 187;
    case Qt::Key_Minus:
        return keypad ? 109 : 189;
    case Qt::Key_Underscore:
        return 189;
    case Qt::Key_Period:
        return keypad ? 110 : 190;
    case Qt::Key_Greater:
        return 190;
    case Qt::Key_Slash:
        return keypad ? 111 : 191;
    case Qt::Key_Question:
        return 191;
    case Qt::Key_Semicolon:
    case Qt::Key_Colon:
        return 186;
    case Qt::Key_Comma:
    case Qt::Key_Less:
        return 188;
    case Qt::Key_QuoteLeft:
    case Qt::Key_AsciiTilde:
        return 192;
    case Qt::Key_BracketLeft:
    case Qt::Key_BraceLeft:
        return 219;
    case Qt::Key_Backslash:
    case Qt::Key_Bar:
        return 220;
    case Qt::Key_BracketRight:
    case Qt::Key_BraceRight:
        return 221;
    case Qt::Key_Apostrophe:
    case Qt::Key_QuoteDbl:
        return 222;
    default:
        return 0;
    }
}

TKvShiftState KvShiftState(Qt::KeyboardModifiers Modifiers, Qt::MouseButtons Buttons) {
    // Shift, Alt and Ctrl, plus the left, right and middle buttons, each set one bit; any other
    // modifier or button adds nothing.
    TKvShiftState s = 0;
    if (Modifiers & Qt::ShiftModifier)
        s |= ssShift;
    if (Modifiers & Qt::AltModifier)
        s |= ssAlt;
    if (Modifiers & Qt::ControlModifier)
        s |= ssCtrl;
    if (Buttons & Qt::LeftButton)
        s |= ssLeft;
    if (Buttons & Qt::RightButton)
        s |= ssRight;
    if (Buttons & Qt::MiddleButton)
        s |= ssMiddle;
    return s;
}

namespace {

std::map<int, QCursor>& CursorTable() {
    // Built once, on first use. Indexes with no entry here, such as -5, fall back to the arrow
    // cursor in ViewCursor unless SetViewCursor adds them.
    static std::map<int, QCursor> table{
        {0, QCursor(Qt::ArrowCursor)},          {-1, QCursor(Qt::BlankCursor)},
        {-2, QCursor(Qt::ArrowCursor)},         {-3, QCursor(Qt::CrossCursor)},
        {-4, QCursor(Qt::IBeamCursor)},         {-6, QCursor(Qt::SizeBDiagCursor)},
        {-7, QCursor(Qt::SizeVerCursor)},       {-8, QCursor(Qt::SizeFDiagCursor)},
        {-9, QCursor(Qt::SizeHorCursor)},       {-10, QCursor(Qt::UpArrowCursor)},
        {-11, QCursor(Qt::WaitCursor)},         {-18, QCursor(Qt::ForbiddenCursor)},
        {-19, QCursor(Qt::BusyCursor)},         {-20, QCursor(Qt::WhatsThisCursor)},
        {-21, QCursor(Qt::PointingHandCursor)}, {-22, QCursor(Qt::SizeAllCursor)},
    };
    return table;
}

} // namespace

void SetViewCursor(int Index, const QCursor& Cursor) {
    // operator[] inserts a new index or replaces the cursor already stored for it.
    CursorTable()[Index] = Cursor;
}

QCursor ViewCursor(int Index) {
    const auto& table = CursorTable();
    const auto it = table.find(Index);
    return it != table.end() ? it->second : QCursor(Qt::ArrowCursor);
}

// ---------------------------------------------------------------------------
// View objects.

namespace {

QRect ToQRect(const TKvRect& R) {
    // A rectangle whose right or bottom edge lies before its left or top edge becomes an empty
    // QRect instead of one with a negative size.
    return QRect(R.Left, R.Top, std::max(0, R.Width()), std::max(0, R.Height()));
}

TKvRect GrowRect(const TKvRect& R, int By) {
    // A negative By shrinks the rectangle on every side.
    return TKvRect{R.Left - By, R.Top - By, R.Right + By, R.Bottom + By};
}

bool RectContains(const TKvRect& Outer, const TKvRect& Inner) {
    return Inner.Left >= Outer.Left && Inner.Top >= Outer.Top && Inner.Right <= Outer.Right &&
           Inner.Bottom <= Outer.Bottom;
}

bool RectsMeet(const TKvRect& A, const TKvRect& B) {
    return !IntersectRect(A, B).IsEmpty();
}

} // namespace

TKvViewObject::TKvViewObject() {
    TKvViewObject::InitFlags();
}

TKvViewObject::~TKvViewObject() {
    if (FOwner)
        FOwner->ExtractObject(this);
}

void TKvViewObject::SetVisible(bool Value) {
    if (Value)
        Flags |= vofVisible;
    else
        Flags &= static_cast<uint8_t>(~vofVisible);
}

void TKvViewObject::SetBounds(const TKvRect& Rect) {
    Bounds = Rect;
}

void TKvViewObject::InitFlags() {
    // Every object starts visible, with a body and a frame, and taking part in painting.
    Flags = vofVisible | vofBody | vofFrame | vofPaints;
}

TKvRect TKvViewObject::GetDeviceRect(const TKvMapMode& MapMode) const {
    // Both parts give the union of the body and frame rectangles, one part gives that part alone,
    // and neither gives an empty rectangle.
    if (Flags & vofBody) {
        const TKvRect body = GetBodyRect(MapMode);
        return (Flags & vofFrame) ? UnionRect(body, GetFrameRect(MapMode)) : body;
    }
    if (Flags & vofFrame)
        return GetFrameRect(MapMode);
    return TKvRect{};
}

TKvRect TKvViewObject::GetBodyRect(const TKvMapMode& MapMode) const {
    return MapMode.LogicalToDeviceRect(Bounds);
}

// The base frame rectangle is the same mapped Bounds as the body rectangle.
TKvRect TKvViewObject::GetFrameRect(const TKvMapMode& MapMode) const {
    return MapMode.LogicalToDeviceRect(Bounds);
}

bool TKvViewObject::IsVisible(TKvViewCanvas&) {
    return (Flags & vofVisible) != 0;
}

void TKvViewObject::PaintBody(TKvViewCanvas&) {}
void TKvViewObject::PaintFrame(TKvViewCanvas&) {}
void TKvViewObject::AfterPaint() {}

void TKvViewObject::Paint(TKvViewCanvas& Canvas) {
    // An object without vofPaints, or one that IsVisible rejects, paints nothing; AfterPaint then
    // does not run either.
    if (!(Flags & vofPaints) || !IsVisible(Canvas))
        return;
    if (Flags & vofBody)
        PaintBody(Canvas);
    if (Flags & vofFrame)
        PaintFrame(Canvas);
    AfterPaint();
}

bool TKvViewObject::ContainsPoint(int, int) const {
    return false;
}

int TKvViewObject::HitTest(const TKvMapMode& MapMode, const TKvPoint& Point, int Tolerance) const {
    // The result is 3 inside the mapped bounds, 2 within Tolerance of them, and 0 elsewhere. For
    // example, with bounds mapped to (10,10)-(20,20) and a tolerance of 5, the point (22,15) gives
    // 2.
    const TKvRect r = MapMode.LogicalToDeviceRect(Bounds);
    if (r.Contains(Point.X, Point.Y))
        return 3;
    if (Tolerance > 0 && GrowRect(r, Tolerance).Contains(Point.X, Point.Y))
        return 2;
    return 0;
}

int TKvViewObject::HitTestRect(const TKvMapMode& MapMode, const TKvRect& Rect,
                               int Tolerance) const {
    // The result is 3 when Rect encloses the whole object, 1 when the two only overlap, 2 when
    // Rect meets only the tolerance margin, and 0 otherwise.
    const TKvRect r = MapMode.LogicalToDeviceRect(Bounds);
    if (RectContains(Rect, r))
        return 3;
    if (RectsMeet(Rect, r))
        return 1;
    if (Tolerance >= 1 && RectsMeet(Rect, GrowRect(r, Tolerance)))
        return 2;
    return 0;
}

// ---------------------------------------------------------------------------
// The canvas.

TKvViewCanvas::TKvViewCanvas() = default;
TKvViewCanvas::~TKvViewCanvas() = default;

TKvRect TKvViewCanvas::ClipBox() const {
    // The clip's bounding box comes as x, y, width and height; it is turned into edges and cut
    // down to the pixel buffer.
    const QRect box = FClip.boundingRect();
    return IntersectRect(TKvRect{box.x(), box.y(), box.x() + box.width(), box.y() + box.height()},
                         Pixels.GetBounds());
}

void TKvViewCanvas::SetClipRegion(const QRegion& Region) {
    FClip = Region;
    // Outside BeginPaint and EndPaint there is no painter, and only FClip changes.
    if (FPainter)
        FPainter->setClipRegion(FClip);
}

void TKvViewCanvas::ExcludeClipRect(const TKvRect& Rect) {
    if (Rect.IsEmpty())
        return;
    SetClipRegion(FClip.subtracted(QRegion(ToQRect(Rect))));
}

bool TKvViewCanvas::RectVisible(const TKvRect& Rect) const {
    return !Rect.IsEmpty() && FClip.intersects(ToQRect(Rect));
}

void TKvViewCanvas::FillClip(TKvPixel Color) {
    // Writes straight into the 24-bit buffer, one clip rectangle at a time. The bytes of a pixel
    // are in the order blue, green, red.
    if (!Painting() || !Pixels.Bits)
        return;
    const TKvRect bounds = Pixels.GetBounds();
    // When all three channels are equal, each row is filled with a single memset.
    const bool grey = Color.R == Color.G && Color.G == Color.B;
    for (const QRect& q : FClip) {
        const TKvRect r =
            IntersectRect(bounds, TKvRect{q.x(), q.y(), q.x() + q.width(), q.y() + q.height()});
        if (r.IsEmpty())
            continue;
        for (int32_t y = r.Top; y < r.Bottom; ++y) {
            uint8_t* p = Pixels.PixelAt(r.Left, y);
            if (grey) {
                std::memset(p, Color.R, static_cast<std::size_t>(r.Width()) * 3);
                continue;
            }
            for (int32_t x = r.Left; x < r.Right; ++x, p += 3) {
                p[0] = Color.B;
                p[1] = Color.G;
                p[2] = Color.R;
            }
        }
    }
}

namespace {

// The source coordinate sampled at Fraction (in quarters: 1 or 3 for the two
// samples of a reduction, 2 for the centre) of destination pixel I of Count
// pixels covering Size source pixels from Start, held to [Lo, Hi).
int32_t SampleAt(int64_t I, int64_t Quarter, int64_t Count, int64_t Size, int32_t Start, int32_t Lo,
                 int32_t Hi) {
    // For example, with 2 destination pixels over 8 source pixels from 0, pixel 1 samples 5 at
    // quarter 1, 6 at quarter 2 and 7 at quarter 3. The clamp keeps every sample inside the
    // readable part of the picture.
    const int64_t s = Start + ((4 * I + Quarter) * Size) / (4 * Count);
    return static_cast<int32_t>(std::clamp<int64_t>(s, Lo, Hi - 1));
}

} // namespace

void TKvViewCanvas::StretchDraw(const TKvPixels& Source, const TKvRect& SourceRect,
                                const TKvRect& DestRect) {
    // Only a 24-bit source is drawn; any other format, an empty rectangle or a missing buffer
    // leaves the canvas untouched.
    if (!Painting() || !Pixels.Bits || !Source.Bits || Source.PixelFormat != KvPixelFormat24 ||
        SourceRect.IsEmpty() || DestRect.IsEmpty())
        return;
    // Parts of SourceRect that lie outside the picture are not read. Samples there clamp to the
    // nearest edge pixel of this readable part.
    const TKvRect readable = IntersectRect(SourceRect, Source.GetBounds());
    if (readable.IsEmpty())
        return;
    // The part of the destination that may change: the clip's box on the surface.
    const QRect clipBox = FClip.boundingRect();
    const TKvRect area =
        IntersectRect(IntersectRect(DestRect, Pixels.GetBounds()),
                      TKvRect{clipBox.x(), clipBox.y(), clipBox.x() + clipBox.width(),
                              clipBox.y() + clipBox.height()});
    if (area.IsEmpty())
        return;

    const int64_t dw = DestRect.Width(), dh = DestRect.Height();
    const int64_t sw = SourceRect.Width(), sh = SourceRect.Height();
    // An axis reduces when it has more source pixels than destination pixels. Each destination
    // pixel then averages samples at the first and third quarter of its span; otherwise it takes
    // the single pixel at its centre.
    const bool reduceX = sw > dw, reduceY = sh > dh;
    const int32_t pixelSize = Source.PixelSize;

    // Per destination column the byte offsets of its two samples in a source
    // row; per destination row the two source rows. Without reduction both
    // samples are the nearest pixel.
    std::vector<int32_t> x0(static_cast<std::size_t>(area.Width()));
    std::vector<int32_t> x1(x0.size());
    for (int32_t x = area.Left; x < area.Right; ++x) {
        const int64_t i = x - DestRect.Left;
        const std::size_t k = static_cast<std::size_t>(x - area.Left);
        const int32_t a =
            SampleAt(i, reduceX ? 1 : 2, dw, sw, SourceRect.Left, readable.Left, readable.Right);
        const int32_t b =
            reduceX ? SampleAt(i, 3, dw, sw, SourceRect.Left, readable.Left, readable.Right) : a;
        // Offsets are counted from Source.Left, because each row pointer below starts at that
        // column.
        x0[k] = (a - Source.Left) * pixelSize;
        x1[k] = (b - Source.Left) * pixelSize;
    }
    std::vector<const uint8_t*> y0(static_cast<std::size_t>(area.Height()));
    std::vector<const uint8_t*> y1(y0.size());
    for (int32_t y = area.Top; y < area.Bottom; ++y) {
        const int64_t i = y - DestRect.Top;
        const std::size_t k = static_cast<std::size_t>(y - area.Top);
        const int32_t a =
            SampleAt(i, reduceY ? 1 : 2, dh, sh, SourceRect.Top, readable.Top, readable.Bottom);
        const int32_t b =
            reduceY ? SampleAt(i, 3, dh, sh, SourceRect.Top, readable.Top, readable.Bottom) : a;
        // In one-to-one drawing a and b are the same row, so y1 repeats y0.
        y0[k] = Source.PixelAt(Source.Left, a);
        y1[k] = Source.PixelAt(Source.Left, b);
    }
    // Whole rows can be copied when nothing of SourceRect lies outside the picture.
    const bool oneToOne = sw == dw && sh == dh && readable == SourceRect;

    std::vector<TKvRect> pieces;
    // The clip's rectangles are cut down to the area and kept as pieces, and their pixel count
    // decides whether a second thread is used.
    int64_t pixels = 0;
    for (const QRect& q : FClip) {
        const TKvRect r =
            IntersectRect(area, TKvRect{q.x(), q.y(), q.x() + q.width(), q.y() + q.height()});
        if (r.IsEmpty())
            continue;
        pieces.push_back(r);
        pixels += static_cast<int64_t>(r.Width()) * r.Height();
    }

    // Paints the rows From..To of every piece.
    auto paintRows = [&](int32_t From, int32_t To) {
        for (const TKvRect& r : pieces) {
            const std::size_t first = static_cast<std::size_t>(r.Left - area.Left);
            const std::size_t count = static_cast<std::size_t>(r.Width());
            for (int32_t y = std::max(r.Top, From); y < std::min(r.Bottom, To); ++y) {
                const std::size_t k = static_cast<std::size_t>(y - area.Top);
                uint8_t* d = Pixels.PixelAt(r.Left, y);
                const uint8_t* row0 = y0[k];
                const uint8_t* row1 = y1[k];
                const int32_t* o0 = x0.data() + first;
                const int32_t* o1 = x1.data() + first;
                if (oneToOne) {
                    // Without scaling, the columns of a piece are consecutive source pixels, so
                    // the whole run is one copy of count times 3 bytes.
                    std::memcpy(d, row0 + o0[0], count * 3);
                } else if (!reduceX && !reduceY) {
                    for (std::size_t i = 0; i < count; ++i, d += 3) {
                        const uint8_t* s = row0 + o0[i];
                        d[0] = s[0];
                        d[1] = s[1];
                        d[2] = s[2];
                    }
                } else {
                    for (std::size_t i = 0; i < count; ++i, d += 3) {
                        const uint8_t* a = row0 + o0[i];
                        const uint8_t* b = row0 + o1[i];
                        const uint8_t* c = row1 + o0[i];
                        const uint8_t* e = row1 + o1[i];
                        // Rounded average of four samples: 10, 11, 11 and 12 give (44 + 2) >> 2 =
                        // 11. When only one axis reduces, the two samples along the other axis are
                        // the same, so this is the average of two.
                        d[0] = static_cast<uint8_t>((a[0] + b[0] + c[0] + e[0] + 2) >> 2);
                        d[1] = static_cast<uint8_t>((a[1] + b[1] + c[1] + e[1] + 2) >> 2);
                        d[2] = static_cast<uint8_t>((a[2] + b[2] + c[2] + e[2] + 2) >> 2);
                    }
                }
            }
        }
    };
    // A large reduction reads most of a big picture: a second thread takes the
    // lower half of the rows. Every pixel is computed alike either way.
    constexpr int64_t SharedWork = 1 << 18;
    // Only a reduction can share the work. The number of threads comes from KvWorkerCount, given
    // the pixel count, the share size and 2.
    const int threads = reduceX || reduceY ? KvWorkerCount(pixels, SharedWork, 2) : 1;
    // With one thread, middle is the bottom, so share 0 paints every row. The two shares write
    // disjoint rows.
    const int32_t middle = threads > 1 ? area.Top + area.Height() / 2 : area.Bottom;
    KvRunShares(threads, [&](int Share) {
        if (Share == 0)
            paintRows(area.Top, middle);
        else
            paintRows(middle, area.Bottom);
    });
}

void TKvViewCanvas::BeginPaint(QImage& Surface, const QRect& Box, const QRegion& Update) {
    const int right = Box.x() + Box.width();
    const int bottom = Box.y() + Box.height();
    // The buffer runs from (0,0) to the box's right and bottom edges, so device coordinates are
    // surface coordinates, using the surface's own bytes per line.
    InitPixels(Pixels, TKvRect{0, 0, right, bottom}, Surface.bits(), KvPixelFormat24,
               static_cast<int32_t>(Surface.bytesPerLine()));
    FPainterOwner = std::make_unique<QPainter>(&Surface);
    FPainter = FPainterOwner.get();
    // A clip stack left over from an earlier paint would give PopClipState stale objects.
    FClipStack.clear();
    SetClipRegion(Update);
}

void TKvViewCanvas::EndPaint() {
    FClipStack.clear();
    // The painter pointer is cleared before the painter is destroyed, so SetClipRegion never
    // reaches a freed painter.
    FPainter = nullptr;
    FPainterOwner.reset();
    FClip = QRegion();
    Pixels = TKvCanvasPixels();
}

void TKvViewCanvas::PushClipState(TKvViewObject* Object) {
    FClipStack.push_back(TClipState{Object, FClip});
}

TKvViewObject* TKvViewCanvas::PopClipState() {
    // An empty stack gives null, which ends the frame loop in PaintObjects.
    if (FClipStack.empty())
        return nullptr;
    TClipState state = std::move(FClipStack.back());
    FClipStack.pop_back();
    // Restores the clip as it stood when the object was pushed, before its body painted.
    SetClipRegion(state.Clip);
    return state.Object;
}

// ---------------------------------------------------------------------------
// The view control.

TKvViewControl::TKvViewControl(QWidget* Parent) : QAbstractScrollArea(Parent) {
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    QWidget* client = viewport();
    // paintEvent covers every pixel of the update region (objects, then the background fill), so
    // Qt need not clear the background first.
    client->setAttribute(Qt::WA_OpaquePaintEvent);
    client->setAttribute(Qt::WA_NoSystemBackground);
    client->setAttribute(Qt::WA_StaticContents);
    client->setAutoFillBackground(false);
}

TKvViewControl::~TKvViewControl() {
    // Freed from the last to the first; each object leaves the list first so
    // that its destructor finds nothing to detach.
    while (!FObjects.empty()) {
        TKvViewObject* object = FObjects.back();
        FObjects.pop_back();
        object->FOwner = nullptr;
        delete object;
    }
}

double TKvViewControl::DeviceScale() const {
    // A non-positive ratio is treated as 1. Client sizes are in device pixels: 801 widget pixels
    // at 1.25 is 1001.25, which rounds to 1001.
    const double scale = viewport()->devicePixelRatioF();
    return scale > 0 ? scale : 1.0;
}

int TKvViewControl::ClientWidth() const {
    return static_cast<int>(std::lround(viewport()->width() * DeviceScale()));
}

int TKvViewControl::ClientHeight() const {
    return static_cast<int>(std::lround(viewport()->height() * DeviceScale()));
}

TKvPoint TKvViewControl::WindowPoint(const QPointF& WidgetPoint) const {
    const double scale = DeviceScale();
    // At scale 1, toPoint rounds (10.6 gives 11). Other scales floor the product (10.6 at 1.5 is
    // 15.9, giving 15).
    if (scale == 1.0) {
        const QPoint p = WidgetPoint.toPoint();
        return TKvPoint{p.x(), p.y()};
    }
    return TKvPoint{static_cast<int32_t>(std::floor(WidgetPoint.x() * scale)),
                    static_cast<int32_t>(std::floor(WidgetPoint.y() * scale))};
}

TKvPoint TKvViewControl::PointerWindowPoint() const {
    return WindowPoint(QPointF(viewport()->mapFromGlobal(QCursor::pos())));
}

QPoint TKvViewControl::WidgetPoint(const TKvPoint& Point) const {
    const double scale = DeviceScale();
    return QPoint(static_cast<int>(std::floor(Point.X / scale)),
                  static_cast<int>(std::floor(Point.Y / scale)));
}

QRect TKvViewControl::WidgetRect(const TKvRect& Rect) const {
    const double scale = DeviceScale();
    if (scale == 1.0)
        return ToQRect(Rect);
    // Edges round outwards, so the widget rectangle covers every device pixel: (3,3)-(9,9) at
    // scale 2 becomes (1,1)-(5,5).
    const int left = static_cast<int>(std::floor(Rect.Left / scale));
    const int top = static_cast<int>(std::floor(Rect.Top / scale));
    const int right = static_cast<int>(std::ceil(Rect.Right / scale));
    const int bottom = static_cast<int>(std::ceil(Rect.Bottom / scale));
    return QRect(left, top, std::max(0, right - left), std::max(0, bottom - top));
}

void TKvViewControl::AddObject(TKvViewObject* Object) {
    // Adding an object takes it from its previous owner. The control deletes every object it still
    // holds when it is destroyed.
    if (!Object || Object->FOwner == this)
        return;
    if (Object->FOwner)
        Object->FOwner->ExtractObject(Object);
    FObjects.push_back(Object);
    Object->FOwner = this;
}

void TKvViewControl::ExtractObject(TKvViewObject* Object) {
    const auto it = std::find(FObjects.begin(), FObjects.end(), Object);
    if (it == FObjects.end())
        return;
    // The object is only unlinked, not freed.
    FObjects.erase(it);
    Object->FOwner = nullptr;
}

int TKvViewControl::IndexOfObject(const TKvViewObject* Object) const {
    const auto it = std::find(FObjects.begin(), FObjects.end(), Object);
    return it == FObjects.end() ? -1 : static_cast<int>(it - FObjects.begin());
}

void TKvViewControl::InvalidateDeviceRect(const TKvRect& Rect) {
    if (!Rect.IsEmpty())
        viewport()->update(WidgetRect(Rect));
}

void TKvViewControl::InvalidatePictureRect(const TKvRect& Rect) {
    if (!Rect.IsEmpty())
        InvalidateDeviceRect(GrowRect(MapMode().LogicalToDeviceRect(Rect), 1));
}

void TKvViewControl::InvalidateObject(const TKvViewObject* Object) {
    if (Object)
        InvalidateDeviceRect(GrowRect(Object->GetDeviceRect(MapMode()), 1));
}

void TKvViewControl::InvalidateAll() {
    viewport()->update();
}

void TKvViewControl::keyPressEvent(QKeyEvent* Event) {
    // Ignoring the event lets Qt pass the key on to the parent widget.
    Event->ignore();
}

void TKvViewControl::paintEvent(QPaintEvent* Event) {
    // The update area in screen pixels: the objects paint at the screen's own
    // resolution, whatever its scale.
    const double scale = DeviceScale();
    QRegion update;
    if (scale == 1.0) {
        update = Event->region();
    } else {
        // Each widget rectangle becomes the device pixels it touches, rounded outwards: (1,1,3,3)
        // at 1.5 becomes left 1, top 1, right and bottom 6.
        for (const QRect& r : Event->region()) {
            const int left = static_cast<int>(std::floor(r.x() * scale));
            const int top = static_cast<int>(std::floor(r.y() * scale));
            const int right = static_cast<int>(std::ceil((r.x() + r.width()) * scale));
            const int bottom = static_cast<int>(std::ceil((r.y() + r.height()) * scale));
            update += QRect(left, top, right - left, bottom - top);
        }
    }
    if (update.isEmpty())
        return;
    const QRect box = update.boundingRect();
    const int right = box.x() + box.width();
    const int bottom = box.y() + box.height();
    // The surface only ever grows. It is sized from (0,0) to the box's far edges, and its old
    // content does not matter because the whole update region is painted afresh.
    if (FSurface.width() < right || FSurface.height() < bottom)
        FSurface = QImage(std::max(right, FSurface.width()), std::max(bottom, FSurface.height()),
                          QImage::Format_BGR888);
    QPainter screen(viewport());
    // The surface's box in widget units: at a scale other than 1 the painter
    // maps it back onto exactly the screen pixels it was painted for.
    const QRectF target(box.x() / scale, box.y() / scale, box.width() / scale,
                        box.height() / scale);
    // A null image means the surface could not be allocated.
    if (FSurface.isNull()) {
        // No memory for the surface: the background at least, straight on the screen.
        const TKvPixel c = TKvViewCanvas::BackgroundColor;
        screen.fillRect(target, QColor(c.R, c.G, c.B));
        return;
    }
    FCanvas.BeginPaint(FSurface, box, update);
    PaintObjects(FCanvas);
    FCanvas.EndPaint();
    if (scale == 1.0)
        screen.drawImage(box.topLeft(), FSurface, box);
    else
        screen.drawImage(target, FSurface, QRectF(box));
}

void TKvViewControl::PaintObjects(TKvViewCanvas& Canvas) {
    const TKvMapMode& map = Canvas.MapMode;
    // Objects are visited from the last to the first.
    for (int i = ObjectCount() - 1; i >= 0; --i) {
        TKvViewObject* object = Objects(i);
        // An object is skipped unless it has the visible flag, its device rectangle meets the
        // clip, and IsVisible agrees.
        if (!(object->Flags & vofVisible) || !Canvas.RectVisible(object->GetDeviceRect(map)) ||
            !object->IsVisible(Canvas))
            continue;
        bool deferred = false;
        // The frame is put off: the clip as it stands now is saved with the object, to be restored
        // when the frame paints.
        if ((object->Flags & vofFrame) && Canvas.RectVisible(object->GetFrameRect(map))) {
            Canvas.PushClipState(object);
            deferred = true;
        }
        if ((object->Flags & vofBody) && Canvas.RectVisible(object->GetBodyRect(map)))
            object->PaintBody(Canvas);
        // An object with a frame pending gets AfterPaint only after that frame has painted.
        if (!deferred)
            object->AfterPaint();
    }
    // Whatever the clip still allows after all the bodies gets the background colour.
    Canvas.FillClip(TKvViewCanvas::BackgroundColor);
    // Frames come off the stack in reverse order, so they paint from the first object to the last.
    while (TKvViewObject* object = Canvas.PopClipState()) {
        object->PaintFrame(Canvas);
        object->AfterPaint();
    }
}

// ---------------------------------------------------------------------------
// The scrolling view control.

TKvScrollViewControl::TKvScrollViewControl(QWidget* Parent) : TKvViewControl(Parent) {
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    for (QScrollBar* bar : {horizontalScrollBar(), verticalScrollBar()}) {
        // The bars start with an empty range and disabled until SetScrollBars has real sizes.
        bar->setRange(0, 0);
        bar->setEnabled(false);
        bar->setSingleStep(LineStep);
    }
    // actionTriggered runs before Qt moves the bar, so ScrollBarAction can put its own steps in
    // place of Qt's.
    connect(horizontalScrollBar(), &QScrollBar::actionTriggered, this,
            [this](int Action) { ScrollBarAction(Qt::Horizontal, Action); });
    connect(verticalScrollBar(), &QScrollBar::actionTriggered, this,
            [this](int Action) { ScrollBarAction(Qt::Vertical, Action); });
}

TKvRect TKvScrollViewControl::GetContentRect() {
    TKvRect content = MapMode().LogicalToDeviceRect(TKvRect{});
    for (int i = 0; i < ObjectCount(); ++i) {
        const TKvViewObject* object = Objects(i);
        // Hidden objects and objects flagged vofNoScrollExtent do not widen the content.
        if ((object->Flags & vofVisible) && !(object->Flags & vofNoScrollExtent))
            content = UnionRect(content, object->GetDeviceRect(MapMode()));
    }
    return content;
}

// The ranges come out in the order Y, then X, and every caller here passes them that way.
void TKvScrollViewControl::ComputeScroll(int& DeltaX, int& DeltaY, int& RangeY, int& RangeX) {
    const TKvRect content = GetContentRect();
    // The bars always take their room, so the client size is already without them.
    RangeX = content.Width() - ClientWidth();
    RangeY = content.Height() - ClientHeight();
    auto correct = [](int Origin, int Range) {
        // If the content is smaller than the client area, it is centred. Otherwise the origin is
        // held to [-Range, 0]. For example, a range of 200 with origin -250 wants -200, a delta of
        // +50. Content 600 wide in a client area 800 wide gives a range of -200 and wants an
        // origin of 100.
        const int wanted = Range < 0 ? (-Range) / 2 : std::clamp(Origin, -Range, 0);
        return wanted - Origin;
    };
    DeltaX = correct(MapMode().DeviceOrigin.X, RangeX);
    DeltaY = correct(MapMode().DeviceOrigin.Y, RangeY);
}

void TKvScrollViewControl::SetScrollBars(int RangeX, int RangeY) {
    const int w = ClientWidth(), h = ClientHeight();
    // A client area with no size, for example while hidden, leaves the bars as they were.
    if (w < 1 || h < 1)
        return;
    auto set = [this](QScrollBar* Bar, int Page, int Range, int Position) {
        // Blocks the bar's signals while its range and value are set here.
        const QSignalBlocker block(Bar);
        Bar->setRange(0, std::max(0, Range));
        Bar->setPageStep(Page);
        Bar->setSingleStep(LineStep);
        // While a bar drives the scroll, the bar keeps the position it set.
        if (!FInScrollBarAction)
            Bar->setValue(std::clamp(Position, 0, std::max(0, Range)));
        Bar->setEnabled(Range > 0);
    };
    set(horizontalScrollBar(), w, RangeX, -MapMode().DeviceOrigin.X);
    set(verticalScrollBar(), h, RangeY, -MapMode().DeviceOrigin.Y);
}

void TKvScrollViewControl::UpdateScroll() {
    int dx = 0, dy = 0, rangeX = 0, rangeY = 0;
    // The origin is corrected, the bars follow, and the whole view repaints.
    ComputeScroll(dx, dy, rangeY, rangeX);
    if (dx != 0 || dy != 0)
        MoveOrigin(dx, dy);
    SetScrollBars(rangeX, rangeY);
    InvalidateAll();
}

void TKvScrollViewControl::ScrollTo(int DeltaX, int DeltaY) {
    if (DeltaX == 0 && DeltaY == 0)
        return;
    MoveOrigin(DeltaX, DeltaY);
    // The window's pixels move by whole widget units; a move by a part of
    // one (on a scaled screen) repaints instead.
    const double scale = DeviceScale();
    const double wx = DeltaX / scale, wy = DeltaY / scale;
    // For example, a delta of 3 at scale 1.5 is 2 widget units and scrolls the pixels, while a
    // delta of 1 is 0.67 units and repaints everything.
    if (wx == std::floor(wx) && wy == std::floor(wy))
        viewport()->scroll(static_cast<int>(wx), static_cast<int>(wy));
    else
        InvalidateAll();
}

void TKvScrollViewControl::MoveOrigin(int DeltaX, int DeltaY) {
    MapMode().DeviceOrigin.X += DeltaX;
    MapMode().DeviceOrigin.Y += DeltaY;
}

void TKvScrollViewControl::CenterOn(const TKvPoint& PicturePoint) {
    const TKvPoint now = MapMode().LogicalToDevice(PicturePoint);
    // Moves the origin so that the point lands in the middle of the client area; UpdateScroll then
    // pulls it back within range if needed.
    MoveOrigin(ClientWidth() / 2 - now.X, ClientHeight() / 2 - now.Y);
    UpdateScroll();
}

void TKvScrollViewControl::ScrollBy(int DeltaX, int DeltaY) {
    // The origin is not corrected here; only the bars are updated. The hand tool clamps its delta
    // with ClampScrollDelta first.
    ScrollTo(DeltaX, DeltaY);
    int dx = 0, dy = 0, rangeX = 0, rangeY = 0;
    ComputeScroll(dx, dy, rangeY, rangeX);
    SetScrollBars(rangeX, rangeY);
}

void TKvScrollViewControl::ClampScrollDelta(int& DeltaX, int& DeltaY) {
    int dx = 0, dy = 0, rangeX = 0, rangeY = 0;
    ComputeScroll(dx, dy, rangeY, rangeX);
    auto clamp = [](int Delta, int Origin, int Range) {
        if (Delta == 0 || Range <= 0)
            return 0;
        // A delta never turns round, even when the origin is already out of range.
        if (Delta < 0)
            return std::min(0, std::max(Delta, -Range - Origin));
        return std::max(0, std::min(Delta, -Origin));
    };
    DeltaX = clamp(DeltaX, MapMode().DeviceOrigin.X, rangeX);
    DeltaY = clamp(DeltaY, MapMode().DeviceOrigin.Y, rangeY);
}

void TKvScrollViewControl::resizeEvent(QResizeEvent* Event) {
    TKvViewControl::resizeEvent(Event);
    int dx = 0, dy = 0, rangeX = 0, rangeY = 0;
    ComputeScroll(dx, dy, rangeY, rangeX);
    if (dx != 0 || dy != 0)
        ScrollTo(dx, dy);
    SetScrollBars(rangeX, rangeY);
}

bool TKvScrollViewControl::viewportEvent(QEvent* Event) {
    // On a move to another screen the scale, and with it the client size in device pixels, can
    // change, so ranges and origin are worked out again and everything repaints.
    if (Event->type() == QEvent::ScreenChangeInternal) {
        int dx = 0, dy = 0, rangeX = 0, rangeY = 0;
        ComputeScroll(dx, dy, rangeY, rangeX);
        if (dx != 0 || dy != 0)
            MoveOrigin(dx, dy);
        SetScrollBars(rangeX, rangeY);
        InvalidateAll();
    }
    return TKvViewControl::viewportEvent(Event);
}

void TKvScrollViewControl::ScrollBarAction(Qt::Orientation Orientation, int Action) {
    QScrollBar* bar = Orientation == Qt::Horizontal ? horizontalScrollBar() : verticalScrollBar();
    // value() is the position before the action; sliderPosition() where Qt
    // would move it. The step sizes are ours, so Qt's move is replaced.
    const int position = bar->value();
    const int page = bar->pageStep();
    int delta = 0;
    switch (Action) {
    case QAbstractSlider::SliderSingleStepSub:
        delta = -LineStep;
        break;
    case QAbstractSlider::SliderSingleStepAdd:
        delta = LineStep;
        break;
    case QAbstractSlider::SliderPageStepSub:
        // A page step is three quarters of the page, so a page of 800 moves 600.
        delta = -MulDiv(page, 3, 4);
        break;
    case QAbstractSlider::SliderPageStepAdd:
        delta = MulDiv(page, 3, 4);
        break;
    case QAbstractSlider::SliderMove:
        delta = bar->sliderPosition() - position;
        break;
    default:
        break;
    }
    const int target = std::clamp(position + delta, bar->minimum(), bar->maximum());
    delta = target - position;
    // The bar is set to the clamped target instead of the position Qt would have given it.
    bar->setSliderPosition(target);
    if (delta == 0)
        return;
    // While the flag is set, SetScrollBars leaves the bar positions alone. The origin moves by
    // minus the delta, because the bar's value is the negated origin.
    FInScrollBarAction = true;
    if (Orientation == Qt::Horizontal)
        ScrollTo(-delta, 0);
    else
        ScrollTo(0, -delta);
    FInScrollBarAction = false;
}

#include "moc_KvViewControls.cpp"
