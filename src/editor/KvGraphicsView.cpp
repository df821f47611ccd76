/*
 * Paints a picture document through a picture object, zooms around a fixed point, and turns Qt
 * mouse, wheel and key events into IKvViewInput calls that Route hands to the view objects from
 * the last to the first. Every mouse move sets FPointer, fills the status panels, reaches the
 * controls and asks for the cursor, in that order; while Recording is set, presses, drags and
 * releases also become script lines. Key releases wait in FPendingRelease for ReleaseGraceMs
 * before they reach the controls, and a matching press cancels them. The document talks back
 * through IKvDocumentObserver and IKvDocumentView, and DocumentDestroyed clears FDocument so that
 * later code leaves it alone.
 */
#include "editor/KvGraphicsView.h"

#include "demo/KvDemonstration.h"
#include "image/KvDisplayColor.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QWheelEvent>

// ---------------------------------------------------------------------------
// The picture object.

TKvGraphicDocumentView::TKvGraphicDocumentView(TKvGraphicsDocument* Document) : Document(Document) {
    // The qualified call sets this class's flags before Bounds is taken; with a null Document the
    // bounds stay as constructed.
    TKvGraphicDocumentView::InitFlags();
    if (Document)
        Bounds = Document->GetBoundsRect();
}

void TKvGraphicDocumentView::InitFlags() {
    Flags = vofVisible | vofBody | vofPaints;
}

void TKvGraphicDocumentView::SetVisible(bool Value) {
    // Worked out before the base call, which already stores the new value: hidden with Value true
    // gives changed true, and shown with Value true gives false.
    const bool changed = ((Flags & vofVisible) != 0) != Value;
    TKvViewObject::SetVisible(Value);
    if (!changed)
        return;
    // Within a scroll view the scroll range is recomputed; any other owner view is repainted
    // whole.
    if (auto* view = dynamic_cast<TKvScrollViewControl*>(OwnerView()))
        view->UpdateScroll();
    else if (OwnerView())
        OwnerView()->InvalidateAll();
}

void TKvGraphicDocumentView::PaintBody(TKvViewCanvas& Canvas) {
    if (!Document)
        return;
    const TKvRect crop = Document->GetCropRect();
    // The crop is in picture coordinates: at zoom 2/1 a 100×50 crop covers 200×100 window pixels.
    const TKvRect dest = Canvas.MapMode.LogicalToDeviceRect(crop);
    Canvas.StretchDraw(Document->ImagePixels(), crop, dest);
    // What was painted is shown in the display's colours; the picture keeps its own.
    const auto transform =
        KvDisplayColor().TransformFor(PictureProfile(Document->Properties), OwnerView());
    // Only the parts of dest inside each clip rectangle are converted, in place in Canvas.Pixels,
    // so each repainted pixel is converted once.
    if (!transform->IsIdentity())
        for (const QRect& q : Canvas.ClipRegion())
            transform->Convert(
                Canvas.Pixels,
                IntersectRect(dest, TKvRect{q.x(), q.y(), q.x() + q.width(), q.y() + q.height()}));
    // Whatever is painted after this object in the same pass then leaves the picture's rectangle
    // alone.
    Canvas.ExcludeClipRect(dest);
}

// ---------------------------------------------------------------------------
// The view.

namespace {

// Any other button, Qt::NoButton and the extra buttons included, counts as Left.
TKvMouseButton ButtonOf(Qt::MouseButton Button) {
    switch (Button) {
    case Qt::RightButton:
        return TKvMouseButton::Right;
    case Qt::MiddleButton:
        return TKvMouseButton::Middle;
    default:
        return TKvMouseButton::Left;
    }
}

// Keys that reach the controls instead of the window's shortcuts and the
// dialog navigation: Enter, Escape and the arrows.
bool ClaimedKey(int Key) {
    // event() claims these only when no modifier other than the keypad one is down.
    switch (Key) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Escape:
    case Qt::Key_Left:
    case Qt::Key_Up:
    case Qt::Key_Right:
    case Qt::Key_Down:
        return true;
    default:
        return false;
    }
}

// A script text in double quotes, or in single quotes when it holds a double quote.
std::string QuoteScriptText(const std::string& Text) {
    // Example: a text holding a double quote comes back wrapped in single quotes, and an empty
    // text comes back as two double quotes.
    const char quote = Text.find('"') == std::string::npos ? '"' : '\'';
    return quote + Text + quote;
}

} // namespace

TKvGraphicsView::TKvGraphicsView(TKvGraphicsDocument* Document, QWidget* Parent)
    : TKvScrollViewControl(Parent), FDocument(Document) {
    // Mouse tracking on the viewport delivers moves with no button held; the status panels and the
    // detection of the mouse entering depend on them.
    setFocusPolicy(Qt::StrongFocus);
    viewport()->setMouseTracking(true);
    if (FDocument)
        FDocument->AddObserver(this);
    // Added first, so the tool controls added later paint over it and are routed first.
    FDocumentView = new TKvGraphicDocumentView(FDocument);
    AddObject(FDocumentView);
    FDocumentView->SetVisible(false);
    // The single-shot grace timer delivers a key release that no auto-repeat press has cancelled.
    FReleaseTimer.setSingleShot(true);
    FReleaseTimer.setInterval(ReleaseGraceMs);
    connect(&FReleaseTimer, &QTimer::timeout, this, [this] { DeliverPendingRelease(); });
    // PaintBody converts through the current display transform, so a change of display colours
    // repaints everything.
    connect(&KvDisplayColor(), &TKvDisplayColor::Changed, this, [this] { InvalidateAll(); });
}

TKvGraphicsView::~TKvGraphicsView() {
    // Skipped once DocumentDestroyed has cleared FDocument.
    if (FDocument) {
        FDocument->RemoveObserver(this);
        FDocument->ViewDestroyed(this);
    }
}

void TKvGraphicsView::SetZoom(int Numerator, int Denominator) {
    // Non-positive terms leave the zoom unchanged.
    if (Numerator <= 0 || Denominator <= 0)
        return;
    // Taken under the old map: at 1/1 going to 2/1, the picture point at the middle of the client
    // area is centred again after the change.
    const TKvPoint centre = MapMode().DeviceToLogical({ClientWidth() / 2, ClientHeight() / 2});
    MapMode().DeviceExtent = {Numerator, Numerator};
    MapMode().LogicalExtent = {Denominator, Denominator};
    CenterOn(centre);
    PointerStill();
}

void TKvGraphicsView::SetZoomAt(int Numerator, int Denominator, const TKvPoint& Anchor) {
    if (Numerator <= 0 || Denominator <= 0)
        return;
    // The picture point under Anchor is taken under the old map; after centring, now is the window
    // point where it landed.
    const TKvPoint under = MapMode().DeviceToLogical(Anchor);
    MapMode().DeviceExtent = {Numerator, Numerator};
    MapMode().LogicalExtent = {Denominator, Denominator};
    CenterOn(under);
    const TKvPoint now = MapMode().LogicalToDevice(under);
    // Example: Anchor (100, 100) in an 800×600 client area lands at (400, 300) after centring; the
    // difference (-300, -200) is clamped to the scroll range and then scrolled.
    int dx = Anchor.X - now.X, dy = Anchor.Y - now.Y;
    ClampScrollDelta(dx, dy);
    if (dx != 0 || dy != 0)
        ScrollBy(dx, dy);
    PointerStill();
}

void TKvGraphicsView::PointerStill() {
    // The mouse has not moved, but what lies under it has: the controls hear a
    // move so that their feedback follows, the status panels show the picture
    // point now under it, and the cursor is asked again.
    if (FMouseInside)
        MouseMoveAt(KvShiftState(QApplication::keyboardModifiers(), QApplication::mouseButtons()),
                    FPointer);
}

int TKvGraphicsView::CompareZoom(int Numerator, int Denominator) const {
    // Integer thousandths: asking 1/2 (500) while at 1/1 (1000) gives -1. Zooms closer than a
    // thousandth compare equal. Only the X extents are read; SetZoom sets both axes alike.
    const int64_t wanted = MulDiv(1000, Numerator, Denominator);
    const int64_t now = MulDiv(1000, MapMode().DeviceExtent.X, MapMode().LogicalExtent.X);
    return wanted < now ? -1 : (wanted > now ? 1 : 0);
}

bool TKvGraphicsView::Route(const std::function<bool(IKvViewInput&)>& Visit) {
    // A control may add or remove objects while it handles the event; the
    // index is checked against the count on every step.
    for (int i = ObjectCount() - 1; i >= 0; --i) {
        // Skips indexes left past the end when a handler removed objects.
        if (i >= ObjectCount())
            continue;
        if (auto* input = dynamic_cast<IKvViewInput*>(Objects(i)); input && Visit(*input))
            return true;
    }
    return false;
}

void TKvGraphicsView::RefreshCursor() {
    if (!FMouseInside)
        return;
    SetCursorAt(KvShiftState(QApplication::keyboardModifiers(), QApplication::mouseButtons()),
                PointerWindowPoint());
}

void TKvGraphicsView::SetCursorAt(TKvShiftState Shift, const TKvPoint& Point) {
    // Stays 0 when no control decides the cursor.
    int index = 0;
    Route([&](IKvViewInput& Input) { return Input.GetCursor(Shift, Point, index); });
    viewport()->setCursor(ViewCursor(index));
}

bool TKvGraphicsView::RouteMouseWheel(TKvShiftState Shift, int Delta, const TKvPoint& Point) {
    if (!FMouseInside || Delta == 0)
        return false;
    // Only the sign of the turn reaches the controls: 120 gives 1, -240 gives -1.
    const int direction = Delta > 0 ? 1 : -1;
    return Route([&](IKvViewInput& Input) { return Input.MouseWheel(Shift, direction, Point); });
}

void TKvGraphicsView::DoMouseEnter() {
    FMouseInside = true;
    // Every control hears MouseEnter whatever it does with it; there is no early stop as in Route.
    for (int i = ObjectCount() - 1; i >= 0; --i)
        if (i < ObjectCount())
            if (auto* input = dynamic_cast<IKvViewInput*>(Objects(i)))
                input->MouseEnter();
    // The focus is taken only inside the active window, so that hovering over the view does not
    // pull focus out of another window.
    if (window()->isActiveWindow() && !hasFocus())
        setFocus(Qt::MouseFocusReason);
}

void TKvGraphicsView::DoMouseLeave() {
    // Without this guard a Leave that follows no entry would send MouseLeave.
    if (!FMouseInside)
        return;
    FMouseInside = false;
    for (int i = ObjectCount() - 1; i >= 0; --i)
        if (i < ObjectCount())
            if (auto* input = dynamic_cast<IKvViewInput*>(Objects(i)))
                input->MouseLeave();
}

void TKvGraphicsView::ShowStatus(const TKvPoint& Point) {
    const TKvPoint p = PicturePoint(Point);
    TKvPixel pixel;
    if (FDocument) {
        const TKvPixels image = FDocument->ImagePixels();
        // Pixel values are read only from 24-bit pictures and only inside the picture's bounds;
        // otherwise the panels show the default pixel.
        if (image.Bits && image.PixelFormat == KvPixelFormat24 &&
            image.GetBounds().Contains(p.X, p.Y)) {
            const uint8_t* bytes = image.PixelAt(p.X, p.Y);
            pixel = TKvPixel{bytes[0], bytes[1], bytes[2]};
        }
    }
    const TKvViewStatusPanels& s = StatusPanels;
    if (s.X)
        s.X->setText(QString::number(p.X));
    if (s.Y)
        s.Y->setText(QString::number(p.Y));
    if (s.R)
        s.R->setText(QString::number(pixel.R));
    if (s.G)
        s.G->setText(QString::number(pixel.G));
    if (s.B)
        s.B->setText(QString::number(pixel.B));
}

TKvPoint TKvGraphicsView::PicturePoint(const TKvPoint& Point) const {
    return MapMode().DeviceToLogical(Point);
}

void TKvGraphicsView::RecordLine(const std::string& Line) {
    if (Recording)
        Recording->RecordLine(Line);
}

void TKvGraphicsView::RecordAt(const char* Prefix, const TKvPoint& P) {
    RecordLine(std::string(Prefix) + std::to_string(P.X) + ", " + std::to_string(P.Y));
}

void TKvGraphicsView::MouseDownAt(TKvMouseButton Button, TKvShiftState Shift,
                                  const TKvPoint& Point) {
    // Before a press, a move to its point is recorded: MouseMove while another button is already
    // down, otherwise MouseCurvedMove. A left press at picture point (10, 20) with nothing held
    // records "MouseCurvedMove Image, 10, 20" and then "MouseDown Image, 10, 20". Middle presses
    // are routed but never recorded.
    if (Recording && Button != TKvMouseButton::Middle) {
        const TKvPoint p = PicturePoint(Point);
        RecordAt(FRecordButtonDown ? "MouseMove Image, " : "MouseCurvedMove Image, ", p);
        if (Recording->RecordMessages())
            RecordLine("Message " +
                       QuoteScriptText(RecordMessageText ? RecordMessageText() : std::string()));
        RecordAt(Button == TKvMouseButton::Left ? "MouseDown Image, " : "MouseRightDown Image, ",
                 p);
        FRecordButtonDown = true;
        FRecordLastPoint = p;
    }
    Route([&](IKvViewInput& Input) { return Input.MouseDown(Button, Shift, Point); });
}

void TKvGraphicsView::MouseMoveAt(TKvShiftState Shift, const TKvPoint& Point) {
    // FPointer is stored before DoMouseEnter; the first move over the view is what counts as
    // entering it.
    FPointer = Point;
    if (!FMouseInside)
        DoMouseEnter();
    if (Recording && FRecordButtonDown) {
        const TKvPoint p = PicturePoint(Point);
        // Moves within one picture pixel record nothing: at zoom 4/1, four window pixels map to
        // one picture point.
        if (!(p == FRecordLastPoint)) {
            RecordAt("MouseTo Image, ", p);
            FRecordLastPoint = p;
        }
    }
    ShowStatus(Point);
    Route([&](IKvViewInput& Input) { return Input.MouseMove(Shift, Point); });
    // Asked last, so the cursor reflects what the controls did with the move.
    SetCursorAt(Shift, Point);
}

void TKvGraphicsView::mousePressEvent(QMouseEvent* Event) {
    const TKvShiftState shift = KvShiftState(Event->modifiers(), Event->buttons());
    MouseDownAt(ButtonOf(Event->button()), shift, WindowPoint(Event->position()));
    Event->accept();
}

void TKvGraphicsView::mouseDoubleClickEvent(QMouseEvent* Event) {
    // A double click is also recorded as a press.
    const TKvShiftState shift = KvShiftState(Event->modifiers(), Event->buttons()) | ssDouble;
    MouseDownAt(ButtonOf(Event->button()), shift, WindowPoint(Event->position()));
    Event->accept();
}

void TKvGraphicsView::mouseMoveEvent(QMouseEvent* Event) {
    MouseMoveAt(KvShiftState(Event->modifiers(), Event->buttons()), WindowPoint(Event->position()));
    Event->accept();
}

void TKvGraphicsView::mouseReleaseEvent(QMouseEvent* Event) {
    const TKvMouseButton button = ButtonOf(Event->button());
    const TKvPoint point = WindowPoint(Event->position());
    // FRecordButtonDown is cleared even while another button is still held; each release records a
    // half-second pause.
    if (Recording && button != TKvMouseButton::Middle) {
        RecordAt(button == TKvMouseButton::Left ? "MouseUp Image, " : "MouseRightUp Image, ",
                 PicturePoint(point));
        FRecordButtonDown = false;
        RecordLine("Pause 0.5");
    }
    const TKvShiftState shift = KvShiftState(Event->modifiers(), Event->buttons());
    Route([&](IKvViewInput& Input) { return Input.MouseUp(button, shift, point); });
    // Asked after the controls saw the release.
    SetCursorAt(shift, point);
    Event->accept();
}

void TKvGraphicsView::wheelEvent(QWheelEvent* Event) {
    // The vertical turn is used, and the horizontal one only when there is no vertical turn.
    const int delta =
        Event->angleDelta().y() != 0 ? Event->angleDelta().y() : Event->angleDelta().x();
    if (FMouseInside)
        FPointer = WindowPoint(Event->position());
    bool handled = false;
    if (OnMouseWheel)
        OnMouseWheel(KvShiftState(Event->modifiers(), Event->buttons()), delta,
                     WindowPoint(Event->position()), handled);
    // A handled turn does not scroll.
    if (handled) {
        // A tool's outline may have changed size (the cursor can follow it).
        RefreshCursor();
        Event->accept();
        return;
    }
    TKvScrollViewControl::wheelEvent(Event);
}

void TKvGraphicsView::keyPressEvent(QKeyEvent* Event) {
    const TKvShiftState shift = KvShiftState(Event->modifiers(), QApplication::mouseButtons());
    const int key = KvVirtualKey(Event);
    if (FPendingRelease) {
        // A press with the key and timestamp of the waiting release is an auto-repeat pair, so the
        // release is dropped. Any other press first delivers the waiting release, so that the
        // controls hear the key go up before the next key goes down.
        if (FPendingRelease->Key == key && FPendingRelease->Timestamp == Event->timestamp()) {
            // The second half of an auto-repeat pair: the key never went up.
            FPendingRelease.reset();
            FReleaseTimer.stop();
        } else {
            DeliverPendingRelease();
        }
    }
    // Key 0 is not routed, and an unhandled key is left unaccepted, so it can go on to the parent.
    const bool handled =
        key != 0 && Route([&](IKvViewInput& Input) { return Input.KeyDown(key, shift); });
    Event->setAccepted(handled);
    RefreshCursor();
}

void TKvGraphicsView::keyReleaseEvent(QKeyEvent* Event) {
    // A repeat that Qt recognised: the key is still held.
    if (Event->isAutoRepeat()) {
        Event->ignore();
        return;
    }
    const int key = KvVirtualKey(Event);
    if (key == 0) {
        Event->ignore();
        return;
    }
    // An earlier release still waiting is delivered first.
    if (FPendingRelease)
        DeliverPendingRelease();
    // Example: a held space bar under X11 gives a release and a press both stamped 500, so the
    // release is dropped; the real release at 900 has no press within 30 ms and reaches the
    // controls as KeyUp.
    FPendingRelease = TPendingRelease{
        key, KvShiftState(Event->modifiers(), QApplication::mouseButtons()), Event->timestamp()};
    FReleaseTimer.start();
    Event->accept();
}

void TKvGraphicsView::DeliverPendingRelease() {
    FReleaseTimer.stop();
    if (!FPendingRelease)
        return;
    // Cleared before routing, so a KeyUp handler finds no pending release.
    const TPendingRelease release = *FPendingRelease;
    FPendingRelease.reset();
    Route([&](IKvViewInput& Input) { return Input.KeyUp(release.Key, release.Shift); });
    RefreshCursor();
}

bool TKvGraphicsView::event(QEvent* Event) {
    if (Event->type() == QEvent::ShortcutOverride) {
        auto* key = static_cast<QKeyEvent*>(Event);
        // Accepting the override makes Qt deliver the key as a key press instead of a shortcut.
        // The keypad bit is masked so that keypad Enter counts; Shift+Left is not claimed.
        if (ClaimedKey(key->key()) && (key->modifiers() & ~Qt::KeypadModifier) == 0) {
            Event->accept();
            return true;
        }
    }
    return TKvScrollViewControl::event(Event);
}

bool TKvGraphicsView::viewportEvent(QEvent* Event) {
    // The viewport's Leave ends the mouse's stay; its entry is detected on the first move.
    if (Event->type() == QEvent::Leave)
        DoMouseLeave();
    return TKvScrollViewControl::viewportEvent(Event);
}

// ---------------------------------------------------------------------------
// The document's side.

void TKvGraphicsView::DocumentLoaded(TKvDocument&) {
    // A picture loaded into a document that already has its view may have
    // another size: the picture object takes it before the range is computed.
    if (FDocument)
        FDocumentView->SetBounds(FDocument->GetBoundsRect());
    // Runs after the picture object has its new bounds, so the range uses them.
    UpdateScroll();
}

void TKvGraphicsView::DocumentClosing(TKvDocument&) {}

TKvRect TKvGraphicsView::LogicalToDeviceRect(const TKvRect& Rect) const {
    return MapMode().LogicalToDeviceRect(Rect);
}

void TKvGraphicsView::InvalidateDeviceRect(const TKvRect& Rect) {
    TKvScrollViewControl::InvalidateDeviceRect(Rect);
}

void TKvGraphicsView::PictureBoundsChanged(const TKvRect& Bounds) {
    // Bounds first, then the range that depends on them.
    FDocumentView->SetBounds(Bounds);
    UpdateScroll();
}

void TKvGraphicsView::DocumentDestroyed(TKvDocument& Document) {
    // Notices about other documents are ignored.
    if (&Document != FDocument)
        return;
    // Both pointers are cleared, so painting draws nothing and the destructor no longer touches
    // the document.
    FDocument = nullptr;
    FDocumentView->Document = nullptr;
    InvalidateAll();
}

#include "moc_KvGraphicsView.cpp"
