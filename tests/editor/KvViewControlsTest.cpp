// View objects, the canvas, painting and scrolling of the view controls, on
// real widgets.
#include "editor/ViewTestSupport.h"

#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionSlider>
#include <gtest/gtest.h>

using namespace viewtest;

namespace {

constexpr TKvPixel Red = MakePixel(255, 0, 0);
constexpr TKvPixel Blue = MakePixel(0, 0, 255);
constexpr TKvPixel Green = MakePixel(0, 255, 0);

// ---------------------------------------------------------------------------
// View objects on their own.

TEST(ViewObject, StartsVisibleWithBodyFrameAndPaintsAndMapsItsBounds) {
    TKvViewObject object;
    // A new object's flags are 15; SetVisible(false) clears one bit and leaves 14, so the other
    // three flags stay set.
    EXPECT_EQ(object.Flags, 15);
    object.SetVisible(false);
    EXPECT_EQ(object.Flags, 14);
    object.SetBounds({10, 10, 20, 30});
    TKvMapMode zoom2;
    zoom2.DeviceExtent = {2, 2};
    zoom2.DeviceOrigin = {5, 0};
    // Each edge of the bounds is scaled by the device extent 2 and shifted by the device origin
    // {5, 0}: left 10*2+5=25, top 10*2=20, right 20*2+5=45, bottom 30*2=60.
    EXPECT_EQ(object.GetBodyRect(zoom2), (TKvRect{25, 20, 45, 60}));
    EXPECT_EQ(object.GetDeviceRect(zoom2), (TKvRect{25, 20, 45, 60}));
    // With only the frame flag, and not the visible flag, the device rect is still the mapped
    // bounds, so visibility does not decide it.
    object.Flags = vofFrame;
    EXPECT_EQ(object.GetDeviceRect(zoom2), (TKvRect{25, 20, 45, 60}));
    // Visible but with neither body nor frame flag, the object has no device rect at all.
    object.Flags = vofVisible;
    EXPECT_TRUE(object.GetDeviceRect(zoom2).IsEmpty());
}

// One HitTest probe: the point, the tolerance in pixels and the code HitTest must return.
struct THitCase {
    TKvPoint Point;
    int Tolerance;
    int Expected;
};

TEST(ViewObject, HitTestByPointAndTolerance) {
    TKvViewObject object;
    object.SetBounds({10, 10, 20, 20});
    const TKvMapMode map;
    // Bounds {10,10,20,20} keep the right and bottom edges exclusive, so (19,19) is inside (3) and
    // (20,15) misses at tolerance 0. Tolerance 2 widens every side to {8,8,22,22}: (20,15),
    // (21,15) and (8,8) are near (2), while (22,15) and (7,8) stay out (0).
    const THitCase cases[] = {
        {{10, 10}, 0, 3}, {{19, 19}, 0, 3}, {{20, 15}, 0, 0}, {{20, 15}, 2, 2},
        {{21, 15}, 2, 2}, {{22, 15}, 2, 0}, {{8, 8}, 2, 2},   {{7, 8}, 2, 0},
    };
    for (const THitCase& c : cases)
        EXPECT_EQ(object.HitTest(map, c.Point, c.Tolerance), c.Expected)
            << c.Point << " tolerance " << c.Tolerance;
}

TEST(ViewObject, HitTestRectContainsMeetsOrNearby) {
    TKvViewObject object;
    object.SetBounds({10, 10, 20, 20});
    const TKvMapMode map;
    struct TCase {
        TKvRect Rect;
        int Tolerance;
        int Expected;
    } const cases[] = {
        {{0, 0, 30, 30}, 0, 3},   {{10, 10, 20, 20}, 0, 3}, {{15, 15, 30, 30}, 0, 1},
        {{20, 20, 30, 30}, 0, 0}, {{20, 20, 30, 30}, 1, 2}, {{22, 22, 30, 30}, 1, 0},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(object.HitTestRect(map, c.Rect, c.Tolerance), c.Expected) << c.Rect;
}

TEST(ViewObject, PaintRunsBodyFrameAndAfterPaintOnlyWhenPaintingAndVisible) {
    std::string log;
    TColourBody object({0, 0, 1, 1}, Red, &log, 'x');
    TKvViewCanvas canvas; // no paint session: the hooks only log
    // Body and frame flags without vofPaints must run no hook at all.
    object.Flags = vofVisible | vofBody | vofFrame;
    object.Paint(canvas);
    EXPECT_EQ(log, "");
    // Without the body flag only the frame hook (F) and AfterPaint (A) run, each tagged with the
    // object's letter.
    object.Flags = vofVisible | vofFrame | vofPaints;
    object.Paint(canvas);
    EXPECT_EQ(log, "FxAx");
    // Clearing vofVisible stops painting, so the log stays as it was.
    object.Flags = vofFrame | vofPaints;
    object.Paint(canvas);
    EXPECT_EQ(log, "FxAx");
}

TEST(ViewObject, ViewOwnsItsObjectsAndAFreedObjectLeavesItsView) {
    auto* view = new TKvViewControl;
    auto* a = new TKvViewObject;
    auto* b = new TKvViewObject;
    view->AddObject(a);
    view->AddObject(b);
    EXPECT_EQ(a->OwnerView(), view);
    // Deleting an object removes it from its view's list, and the remaining object moves down to
    // index 0.
    delete a; // leaves the view
    ASSERT_EQ(view->ObjectCount(), 1);
    EXPECT_EQ(view->Objects(0), b);
    auto* other = new TKvViewControl;
    // Adding an object to a second view takes it out of the first one, so an object is never
    // listed in two views.
    other->AddObject(b); // moves
    EXPECT_EQ(view->ObjectCount(), 0);
    EXPECT_EQ(other->IndexOfObject(b), 0);
    delete view;
    delete other; // frees b; the sanitizer reports any leak or double free
}

// ---------------------------------------------------------------------------
// Painting.

class ViewPainting : public ::testing::Test {
protected:
    void SetUp() override {
        // The view is shown at 200 x 150. ASSERT_TRUE in SetUp stops the test if the widget cannot
        // be shown.
        ASSERT_TRUE(ShowView(View, 200, 150));
        // Without content the view centres its (empty) content; these tests
        // paint at the identity map instead.
        View.MapMode().DeviceOrigin = {0, 0};
    }
    TRecordingView View;
};

TEST_F(ViewPainting, LaterBodiesCoverEarlierOnesAndTheBackgroundFillsTheRest) {
    std::string log;
    View.AddObject(new TColourBody({10, 10, 60, 60}, Red, &log, 'a'));
    View.AddObject(new TColourBody({40, 40, 90, 90}, Blue, &log, 'b'));
    const QImage shot = Snapshot(View);
    // (20,20) lies only in the red body, and (150,20) and (5,5) lie in neither body.
    EXPECT_EQ(PixelOf(shot, 20, 20), Red);
    EXPECT_EQ(PixelOf(shot, 50, 50), Blue); // the later object wins where they overlap
    EXPECT_EQ(PixelOf(shot, 80, 80), Blue);
    EXPECT_EQ(PixelOf(shot, 150, 20), Grey());
    EXPECT_EQ(PixelOf(shot, 5, 5), Grey());
    EXPECT_EQ(log, "BbAbBaAa"); // visited from the last to the first
}

TEST_F(ViewPainting, FramesOfLaterObjectsArePaintedLastOverBodies) {
    std::string log;
    View.AddObject(new TColourBody({10, 10, 100, 100}, Red, &log, 'p'));
    View.AddObject(new TOutlineFrame({20, 20, 50, 50}, Green, &log, 'f'));
    const QImage shot = Snapshot(View);
    // (20,30) is on the left edge of the frame's bounds, where the outline is drawn; (30,30) is
    // inside it, where the red body shows.
    EXPECT_EQ(PixelOf(shot, 20, 30), Green); // the outline over the body
    EXPECT_EQ(PixelOf(shot, 30, 30), Red);   // inside the outline, the body
    EXPECT_EQ(log, "BpApFfAf");              // the frame and its AfterPaint come last
}

TEST_F(ViewPainting, AnInvisibleObjectPaintsNothing) {
    auto* body = new TColourBody({0, 0, 200, 150}, Red);
    View.AddObject(body);
    body->SetVisible(false);
    EXPECT_EQ(PixelOf(Snapshot(View), 100, 75), Grey());
}

TEST_F(ViewPainting, OnlyTheUpdateAreaIsPainted) {
    View.AddObject(new TColourBody({0, 0, 200, 150}, Red));
    // Settling first lets the initial full paint finish, so only the repaint caused by the
    // invalidation is recorded.
    Settle();
    View.Paints.clear();
    View.InvalidateDeviceRect({30, 40, 50, 45});
    Settle();
    // The rect {30,40,50,45} is 20 wide and 5 high, so exactly 100 pixels may be painted.
    EXPECT_EQ(View.PaintedArea(), 20 * 5);
}

// ---------------------------------------------------------------------------
// Stretching a picture into the surface.

// A canvas over a surface of W x H, clipped to Clip.
struct TCanvasOnSurface {
    // The surface is filled with black so that any pixel the canvas does not write can be spotted.
    // The paint session stays open for the object's lifetime.
    TCanvasOnSurface(int W, int H, const QRegion& Clip) : Surface(W, H, QImage::Format_BGR888) {
        Surface.fill(Qt::black);
        Canvas.BeginPaint(Surface, QRect(0, 0, W, H), Clip);
    }
    ~TCanvasOnSurface() { Canvas.EndPaint(); }
    TKvPixel At(int X, int Y) const {
        // In Format_BGR888 each pixel takes 3 bytes, and At copies them in memory order into a
        // TKvPixel.
        const uchar* p = Surface.constScanLine(Y) + 3 * X;
        return TKvPixel{p[0], p[1], p[2]};
    }
    QImage Surface;
    TKvViewCanvas Canvas;
};

// A source picture whose pixel (x, y) has red x, green y, blue x + y.
TKvPixelBuffer Gradient(int W, int H) {
    // Channel values are cast to uint8_t, so in pictures wider or taller than 255 they wrap
    // around.
    TKvPixelBuffer b(KvPixelFormat24, {0, 0, W, H});
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            *reinterpret_cast<TKvPixel*>(b.PixelAt(x, y)) = MakePixel(
                static_cast<uint8_t>(x), static_cast<uint8_t>(y), static_cast<uint8_t>(x + y));
    return b;
}

TEST(CanvasStretch, OneToOneCopiesAndEnlargingRepeatsPixels) {
    const TKvPixelBuffer source = Gradient(16, 16);
    TCanvasOnSurface one(16, 16, QRegion(0, 0, 16, 16));
    // An 8 x 8 source window drawn into an 8 x 8 destination maps one to one: dest (0,0) is source
    // (4,4) = (4,4,8), and dest (7,3) is source (11,7) = (11,7,18).
    one.Canvas.StretchDraw(source, {4, 4, 12, 12}, {0, 0, 8, 8});
    EXPECT_EQ(one.At(0, 0), MakePixel(4, 4, 8));
    EXPECT_EQ(one.At(7, 3), MakePixel(11, 7, 18));
    EXPECT_EQ(one.At(8, 0), MakePixel(0, 0, 0)); // outside DestRect untouched

    TCanvasOnSurface four(16, 16, QRegion(0, 0, 16, 16));
    // A 4 x 4 source enlarged to 16 x 16 is a factor of 4, so dest x takes source column x/4. Row
    // 5 takes source row 1, so blue is x/4+1.
    four.Canvas.StretchDraw(source, {0, 0, 4, 4}, {0, 0, 16, 16});
    for (int x = 0; x < 16; ++x)
        EXPECT_EQ(four.At(x, 5),
                  MakePixel(static_cast<uint8_t>(x / 4), 1, static_cast<uint8_t>(x / 4 + 1)))
            << x;
}

TEST(CanvasStretch, ReducingAveragesNeighbours) {
    TKvPixelBuffer source(KvPixelFormat24, {0, 0, 4, 2});
    // Columns alternate black and white: at 1:2 every window pixel is mid grey.
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x)
            *reinterpret_cast<TKvPixel*>(source.PixelAt(x, y)) =
                x % 2 ? MakePixel(255, 255, 255) : MakePixel(0, 0, 0);
    TCanvasOnSurface half(2, 1, QRegion(0, 0, 2, 1));
    // Each dest pixel averages a 2 x 2 window of one black and one white column. 255/2 = 127.5 is
    // expected to round up to 128.
    half.Canvas.StretchDraw(source, {0, 0, 4, 2}, {0, 0, 2, 1});
    EXPECT_EQ(half.At(0, 0), MakePixel(128, 128, 128));
    EXPECT_EQ(half.At(1, 0), MakePixel(128, 128, 128));
}

TEST(CanvasStretch, PaintingInPiecesGivesThePixelsOfOneWholePaint) {
    const TKvPixelBuffer source = Gradient(97, 61);
    // The destination starts at x = -13 and reaches past the surface's right and bottom edges, so
    // the draw is clipped to the surface. It also enlarges 94 x 59 source pixels to 163 x 105, a
    // factor that is not a whole number.
    const TKvRect dest{-13, 5, 150, 110};
    TCanvasOnSurface whole(140, 100, QRegion(0, 0, 140, 100));
    whole.Canvas.StretchDraw(source, {3, 2, 97, 61}, dest);
    // The four pieces tile the 140 x 100 surface without overlap, and their edges fall inside the
    // picture. The per-pixel result must not depend on where the clip is split.
    QRegion pieces(0, 0, 33, 100);
    pieces += QRegion(33, 0, 107, 17);
    pieces += QRegion(70, 17, 70, 83);
    pieces += QRegion(33, 17, 37, 83);
    TCanvasOnSurface parts(140, 100, pieces);
    parts.Canvas.StretchDraw(source, {3, 2, 97, 61}, dest);
    EXPECT_EQ(whole.Surface, parts.Surface);
}

TEST(CanvasStretch, ALargeReductionSharedBetweenThreadsGivesTheSamePixels) {
    const TKvPixelBuffer source = Gradient(1500, 1000);
    const TKvRect dest{0, 0, 640, 427};
    TCanvasOnSurface whole(640, 427, QRegion(0, 0, 640, 427)); // large enough to be shared
    whole.Canvas.StretchDraw(source, source.GetBounds(), dest);
    // The canvas starts with an empty clip, and each pass sets a new clip inside the same paint
    // session.
    TCanvasOnSurface strips(640, 427, QRegion());
    // 427 rows give nine strips of 50, and the last strip (rows 400 to 449) reaches past the
    // surface bottom.
    for (int top = 0; top < 427; top += 50) { // small pieces, each painted alone
        strips.Canvas.SetClipRegion(QRegion(0, top, 640, 50));
        strips.Canvas.StretchDraw(source, source.GetBounds(), dest);
    }
    EXPECT_EQ(whole.Surface, strips.Surface);
}

TEST(CanvasStretch, HonoursTheClipAndReadsOnlyInsideTheSource) {
    const TKvPixelBuffer source = Gradient(8, 8);
    TCanvasOnSurface canvas(20, 20, QRegion(0, 0, 5, 20));
    // SourceRect reaches past the picture: the edge pixels are repeated, nothing is read outside.
    canvas.Canvas.StretchDraw(source, {4, 4, 12, 12}, {0, 0, 8, 8});
    // Dest (4,4) maps to source (8,8), which is past the 8 x 8 picture, so the last pixel (7,7) =
    // (7,7,14) is used instead.
    EXPECT_EQ(canvas.At(4, 4), MakePixel(7, 7, 14));
    // The clip is only 5 columns wide, so column 5 keeps the black fill.
    EXPECT_EQ(canvas.At(5, 0), MakePixel(0, 0, 0)); // outside the clip
}

// ---------------------------------------------------------------------------
// Scrolling.

class ViewScrolling : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(ShowView(View, 300, 200)); }
    // A picture-like body of Width x Height at the origin.
    void SetContent(int Width, int Height) {
        // The body is added and then UpdateScroll recomputes the bars from the content. Settle
        // lets the resulting paints finish before the test checks anything.
        View.AddObject(new TColourBody({0, 0, Width, Height}, Red));
        View.UpdateScroll();
        Settle();
    }
    // The device origin goes negative as the view scrolls right or down, and the bar values are
    // its negation.
    TKvPoint Origin() const { return View.MapMode().DeviceOrigin; }
    TRecordingView View;
};

TEST_F(ViewScrolling, ContentSmallerThanTheWindowIsCentredWithBothBarsDisabled) {
    SetContent(100, 80);
    // (300-100)/2 = 100 and (200-80)/2 = 60. The bars stay visible but are disabled.
    EXPECT_EQ(Origin(), (TKvPoint{100, 60}));
    EXPECT_FALSE(View.horizontalScrollBar()->isEnabled());
    EXPECT_FALSE(View.verticalScrollBar()->isEnabled());
    EXPECT_TRUE(View.horizontalScrollBar()->isVisible());
    const QImage shot = Snapshot(View);
    // The red body therefore covers device columns 100 to 199 and rows 60 to 139.
    EXPECT_EQ(PixelOf(shot, 100, 60), Red);
    EXPECT_EQ(PixelOf(shot, 99, 60), Grey());
    EXPECT_EQ(PixelOf(shot, 199, 139), Red);
    EXPECT_EQ(PixelOf(shot, 200, 140), Grey());
}

TEST_F(ViewScrolling, BarsShowTheRangePageAndPosition) {
    SetContent(1000, 800);
    const QScrollBar* h = View.horizontalScrollBar();
    EXPECT_TRUE(h->isEnabled());
    // The bar maximum is content minus client size: 1000-300 = 700 and 800-200 = 600. The bar's
    // page step is the full client width.
    EXPECT_EQ(h->maximum(), 700);
    EXPECT_EQ(h->pageStep(), 300);
    EXPECT_EQ(View.verticalScrollBar()->maximum(), 600);
    // ScrollBy moves the origin by the deltas, so (-50,-20) gives bar values 50 and 20.
    View.ScrollBy(-50, -20);
    EXPECT_EQ(h->value(), 50);
    EXPECT_EQ(View.verticalScrollBar()->value(), 20);
}

TEST_F(ViewScrolling, LineAndPageStepsAndTheyStopAtTheEnds) {
    SetContent(1000, 800);
    QScrollBar* h = View.horizontalScrollBar();
    QScrollBar* v = View.verticalScrollBar();
    h->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    // A single step moves 10 pixels.
    EXPECT_EQ(Origin().X, -10);
    h->triggerAction(QAbstractSlider::SliderPageStepAdd);
    EXPECT_EQ(Origin().X, -10 - 225); // three quarters of the client width
    v->triggerAction(QAbstractSlider::SliderPageStepAdd);
    // The vertical page step is likewise three quarters of the client height: 200*3/4 = 150.
    EXPECT_EQ(Origin().Y, -150);
    for (int i = 0; i < 10; ++i)
        h->triggerAction(QAbstractSlider::SliderPageStepAdd);
    // Ten more page steps would pass the end, so the origin stops at -700, the bar maximum.
    EXPECT_EQ(Origin().X, -700);
    EXPECT_EQ(h->value(), 700);
    h->triggerAction(QAbstractSlider::SliderToMinimum); // not a step of ours: nothing
    EXPECT_EQ(Origin().X, -700);
    for (int i = 0; i < 80; ++i)
        h->triggerAction(QAbstractSlider::SliderSingleStepSub);
    EXPECT_EQ(Origin().X, 0);
    EXPECT_EQ(h->value(), 0);
}

TEST_F(ViewScrolling, ALineStepRepaintsOnlyTheUncoveredStrip) {
    SetContent(1000, 800);
    View.Paints.clear();
    View.verticalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    Settle();
    EXPECT_EQ(Origin().Y, -10);
    // The other 190 rows are moved on screen rather than repainted, so only the newly uncovered
    // 10-row strip is painted.
    EXPECT_EQ(View.PaintedArea(), 300 * 10);
    // What is on the screen equals a full repaint.
    const QImage shown = View.viewport()->grab(QRect(0, 0, 300, 200)).toImage();
    View.Paints.clear();
    View.InvalidateAll();
    Settle();
    EXPECT_EQ(View.PaintedArea(), 300 * 200);
    EXPECT_EQ(shown, View.viewport()->grab(QRect(0, 0, 300, 200)).toImage());
}

TEST_F(ViewScrolling, DraggingTheThumbScrollsAndReleasingItDoesNot) {
    SetContent(3000, 200);
    QScrollBar* h = View.horizontalScrollBar();
    // The style option copies the bar's state so the style can report where the thumb is drawn.
    QStyleOptionSlider option;
    option.initFrom(h);
    option.orientation = Qt::Horizontal;
    option.minimum = h->minimum();
    option.maximum = h->maximum();
    option.sliderPosition = h->sliderPosition();
    option.sliderValue = h->value();
    option.pageStep = h->pageStep();
    option.singleStep = h->singleStep();
    option.upsideDown = false;
    const QRect thumb =
        h->style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, h);
    ASSERT_TRUE(thumb.isValid());
    const QPoint start = thumb.center();
    // Pressing the thumb's centre and moving 40 pixels right drags it. During the drag the origin
    // must follow the bar value.
    QTest::mousePress(h, Qt::LeftButton, Qt::NoModifier, start);
    QTest::mouseMove(h, start + QPoint(40, 0));
    Settle();
    const int dragged = Origin().X;
    EXPECT_LT(dragged, 0);
    EXPECT_EQ(h->value(), -dragged);
    QTest::mouseRelease(h, Qt::LeftButton, Qt::NoModifier, start + QPoint(40, 0));
    Settle();
    EXPECT_EQ(Origin().X, dragged);
}

TEST_F(ViewScrolling, ClampScrollDeltaKeepsTheOriginInRange) {
    // 150 is less than the 200 client height, so the content is centred vertically and any
    // vertical delta clamps to 0.
    SetContent(1000, 150); // no vertical range
    // The origin X is now -100 within the range -700 to 0.
    View.ScrollBy(-100, 0);
    struct TCase {
        int DX, DY, ExpectedX, ExpectedY;
    } const cases[] = {
        {0, 0, 0, 0}, {-50, 5, -50, 0}, {-700, 0, -600, 0}, {30, -30, 30, 0}, {500, 0, 100, 0},
    };
    for (const TCase& c : cases) {
        int dx = c.DX, dy = c.DY;
        View.ClampScrollDelta(dx, dy);
        EXPECT_EQ(dx, c.ExpectedX) << c.DX;
        EXPECT_EQ(dy, c.ExpectedY) << c.DY;
    }
}

TEST_F(ViewScrolling, CenterOnPutsThePointInTheMiddleAsFarAsTheRangeAllows) {
    SetContent(1000, 800);
    View.CenterOn({500, 400});
    // Centring (500,400) in a 300 x 200 client gives the origin 150-500 = -350 and 100-400 = -300.
    EXPECT_EQ(Origin(), (TKvPoint{-350, -300}));
    EXPECT_EQ(View.MapMode().LogicalToDevice({500, 400}), (TKvPoint{150, 100}));
    View.CenterOn({10, 790}); // near the bottom-left corner: held at the edges
    // 150-10 = 140 is clamped to 0, and 100-790 = -690 is clamped to -600, the lowest origin the
    // 600 vertical range allows.
    EXPECT_EQ(Origin(), (TKvPoint{0, -600}));
}

TEST_F(ViewScrolling, ResizingKeepsTheContentCentredOrInRange) {
    SetContent(400, 100);
    View.ScrollBy(-100, 0);
    // Vertically, 100 is centred in 200 at (200-100)/2 = 50.
    EXPECT_EQ(Origin(), (TKvPoint{-100, 50}));
    SetClientSize(View, 500, 300); // now wider than the content: centred
    // At 500 x 300 the content is centred: (500-400)/2 = 50 and (300-100)/2 = 100.
    EXPECT_EQ(Origin(), (TKvPoint{50, 100}));
    EXPECT_FALSE(View.horizontalScrollBar()->isEnabled());
    SetClientSize(View, 250, 300);
    // At width 250 the range is 400-250 = 150, and the centred origin 50 is clamped to 0.
    EXPECT_EQ(Origin(), (TKvPoint{0, 100}));
    EXPECT_EQ(View.horizontalScrollBar()->maximum(), 150);
}

} // namespace
