// The view of a picture document: its picture, zoom, the document's side, and
// the routing of mouse, keys, wheel and cursor to tool controls of the tests'
// own, driven with real events on the real widget.
#include "editor/KvGraphicsView.h"

#include "demo/KvDemonstration.h"
#include "editor/ViewTestSupport.h"
#include "image/KvJpegTransform.h"
#include "image/KvLTBitmap.h"

#include <QAction>
#include <QLabel>
#include <QMainWindow>
#include <QScrollBar>
#include <QWheelEvent>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

using namespace viewtest;

namespace {

// A picture whose pixel (x, y) has red x % 256, green y % 256, blue 7.
std::unique_ptr<TKvLTBitmap> Picture(int W, int H) {
    auto bitmap = std::make_unique<TKvLTBitmap>();
    EXPECT_TRUE(bitmap->SetSize(W, H, KvPixelFormat24));
    const TKvLTPixels& p = *bitmap->Pixels();
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            *reinterpret_cast<TKvPixel*>(p.PixelAt(x, y)) =
                MakePixel(static_cast<uint8_t>(x), static_cast<uint8_t>(y), 7);
    return bitmap;
}

TKvPixel Expected(int X, int Y) {
    return MakePixel(static_cast<uint8_t>(X), static_cast<uint8_t>(Y), 7);
}

// The editor's side as far as the view needs it: it makes the document's view.
class TTestHost : public IKvGraphicsDocumentHost {
public:
    TKvDocumentFormats* GetFormats() override { return nullptr; }
    IKvDocumentView* CreateView(TKvDocument& Document) override {
        View = new TRecordingGraphicsView(static_cast<TKvGraphicsDocument*>(&Document));
        return View;
    }
    TKvSaveAnswer AskSave(const std::string&) override { return TKvSaveAnswer::Cancel; }
    bool SaveAsDialog(TKvDocument&) override { return false; }
    void UpdateCaption() override {}
    void RemoveDocument(TKvDocument&) override {}
    std::vector<IKvGraphicsTool*> GraphicsTools() override { return {}; }
    void ShowPictureSize(int Width, int Height) override { Size = QSize(Width, Height); }

    // A graphics view that records the area of its paints.
    class TRecordingGraphicsView : public TKvGraphicsView {
    public:
        using TKvGraphicsView::TKvGraphicsView;
        int64_t Painted = 0;

    protected:
        void paintEvent(QPaintEvent* Event) override {
            for (const QRect& r : Event->region())
                Painted += static_cast<int64_t>(r.width()) * r.height();
            TKvGraphicsView::paintEvent(Event);
        }
    };

    TRecordingGraphicsView* View = nullptr;
    QSize Size;
};

class GraphicsView : public ::testing::Test {
protected:
    // A document of W x H with its view of a Width x Height client area, the
    // picture object made visible as the editor does.
    void Open(int W, int H, int Width = 300, int Height = 200) {
        Document.AdoptPictures(Picture(W, H), nullptr);
        ASSERT_NE(Document.GetView(), nullptr);
        View.reset(Host.View);
        ASSERT_TRUE(ShowView(*View, Width, Height));
        View->DocumentView()->SetVisible(true);
        Settle();
    }
    TKvPoint Origin() const { return View->MapMode().DeviceOrigin; }
    TKvPoint CentrePoint() const {
        return View->MapMode().DeviceToLogical({View->ClientWidth() / 2, View->ClientHeight() / 2});
    }

    TTestHost Host;
    TKvGraphicsDocument Document{&Host};
    std::unique_ptr<TKvGraphicsView> View;
};

TEST_F(GraphicsView, AFreshViewHidesItsPictureUntilTheEditorShowsIt) {
    Document.AdoptPictures(Picture(50, 40), nullptr);
    TKvGraphicsView view(&Document);
    ASSERT_EQ(view.ObjectCount(), 1);
    EXPECT_EQ(view.Objects(0), view.DocumentView());
    EXPECT_EQ(view.DocumentView()->Flags, vofBody | vofPaints);
    EXPECT_EQ(view.DocumentView()->Bounds, (TKvRect{0, 0, 50, 40}));
    EXPECT_EQ(view.focusPolicy(), Qt::StrongFocus);
}

TEST_F(GraphicsView, ASmallPictureAtOneToOneIsCentredWithBothBarsDisabled) {
    Open(100, 80);
    EXPECT_EQ(Origin(), (TKvPoint{100, 60}));
    EXPECT_FALSE(View->horizontalScrollBar()->isEnabled());
    EXPECT_FALSE(View->verticalScrollBar()->isEnabled());
    const QImage shot = Snapshot(*View);
    EXPECT_EQ(PixelOf(shot, 100, 60), Expected(0, 0));
    EXPECT_EQ(PixelOf(shot, 199, 139), Expected(99, 79));
    EXPECT_EQ(PixelOf(shot, 99, 60), Grey());
    EXPECT_EQ(PixelOf(shot, 200, 139), Grey());
}

TEST_F(GraphicsView, ZoomShowsThePictureEnlargedAndReducedAndTheCropRectOnly) {
    Open(1000, 800);
    View->SetZoom(4, 1);
    View->CenterOn({10, 10}); // held at the top-left corner
    QImage shot = Snapshot(*View);
    EXPECT_EQ(PixelOf(shot, 0, 0), Expected(0, 0));
    EXPECT_EQ(PixelOf(shot, 3, 3), Expected(0, 0));
    EXPECT_EQ(PixelOf(shot, 4, 9), Expected(1, 2));
    View->SetZoom(1, 2); // 500 x 400: each window pixel averages two by two
    View->CenterOn({0, 0});
    shot = Snapshot(*View);
    EXPECT_EQ(PixelOf(shot, 10, 20), MakePixel(21, 41, 7));
    Document.SetCropRect({100, 100, 300, 200});
    View->SetZoom(1, 1);
    View->CenterOn({0, 0});
    shot = Snapshot(*View);
    EXPECT_EQ(PixelOf(shot, 50, 50), Grey()); // outside the crop rectangle
    EXPECT_EQ(PixelOf(shot, 150, 150), Expected(150, 150));
}

TEST_F(GraphicsView, SetZoomKeepsTheCentrePointUnlessTheRangeForbidsIt) {
    Open(1000, 800);
    View->CenterOn({500, 400});
    EXPECT_EQ(CentrePoint(), (TKvPoint{500, 400}));
    View->SetZoom(2, 1);
    EXPECT_EQ(CentrePoint(), (TKvPoint{500, 400}));
    View->SetZoom(1, 3); // 333 x 266 in 300 x 200: still room to keep it
    EXPECT_EQ(View->MapMode().LogicalToDevice({500, 400}), (TKvPoint{150, 100}));
    View->SetZoom(1, 4); // 250 x 200: smaller than the window, so centred
    EXPECT_EQ(Origin(), (TKvPoint{25, 0}));
    View->SetZoom(0, 1); // ignored
    EXPECT_EQ(View->MapMode().DeviceExtent, (TKvPoint{1, 1}));
    EXPECT_EQ(View->MapMode().LogicalExtent, (TKvPoint{4, 4}));
}

TEST_F(GraphicsView, CompareZoomInThousandths) {
    Open(100, 100);
    View->SetZoom(37, 100);
    EXPECT_EQ(View->CompareZoom(1, 2), 1);
    EXPECT_EQ(View->CompareZoom(1, 3), -1);
    EXPECT_EQ(View->CompareZoom(370, 1000), 0);
    EXPECT_EQ(View->CompareZoom(3701, 10000), 0); // the same in thousandths
}

TEST_F(GraphicsView, TheDocumentRepaintsOnlyWhatChangedAndResizesTheView) {
    Open(1000, 800);
    View->CenterOn({0, 0});
    Settle();
    Host.View->Painted = 0;
    Document.AddDirtyRect({10, 10, 30, 20});
    Settle();
    EXPECT_EQ(Host.View->Painted, 22 * 12); // grown by one pixel on every side
    // A crop changes the picture's size: the picture object follows, the bars too.
    ASSERT_TRUE(Document.Crop({0, 0, 200, 100}));
    EXPECT_EQ(View->DocumentView()->Bounds, (TKvRect{0, 0, 200, 100}));
    EXPECT_FALSE(View->horizontalScrollBar()->isEnabled());
    EXPECT_EQ(Origin(), (TKvPoint{50, 50}));
    EXPECT_EQ(Host.Size, QSize(200, 100));
}

TEST_F(GraphicsView, APictureLoadedIntoTheDocumentTakesTheViewAlong) {
    Open(1000, 800);
    Document.AdoptPictures(Picture(120, 60), nullptr);
    View->DocumentLoaded(Document); // as the document's Open tells its observers
    EXPECT_EQ(View->DocumentView()->Bounds, (TKvRect{0, 0, 120, 60}));
    EXPECT_EQ(Origin(), (TKvPoint{90, 70}));
    EXPECT_FALSE(View->verticalScrollBar()->isEnabled());
}

TEST_F(GraphicsView, ViewAndDocumentMayGoInEitherOrder) {
    Open(20, 20);
    View.reset(); // the document hears it and forgets its view
    EXPECT_EQ(Document.View(), nullptr);
    Document.AddDirtyRect({0, 0, 5, 5}); // nothing to repaint, nothing to crash

    auto document = std::make_unique<TKvGraphicsDocument>(&Host);
    document->AdoptPictures(Picture(20, 20), nullptr);
    document->GetView();
    std::unique_ptr<TKvGraphicsView> view(Host.View);
    document.reset();
    EXPECT_EQ(view->Document(), nullptr);
    EXPECT_EQ(view->DocumentView()->Document, nullptr);
    Snapshot(*view); // paints the background only
}

// ---------------------------------------------------------------------------
// Routing to tool controls.

// A tool control of the tests: it logs every call with its name and answers
// as told.
class TTestControl : public TKvViewObject, public IKvViewInput {
public:
    TTestControl(std::string* Log, char Name) : FLog(Log), FName(Name) {
        Flags = vofFrame | vofNoScrollExtent;
    }
    bool Answer = false;
    int Cursor = 0;          // answered by GetCursor when not 0
    TKvShiftState Shift = 0; // of the last mouse or key call
    bool Double = false;     // a MouseDown came with ssDouble
    TKvPoint Point;          // of the last mouse call
    int Key = 0;             // of the last key call
    int Direction = 0;       // of the last wheel call

    bool GetCursor(TKvShiftState, const TKvPoint&, int& CursorIndex) override {
        if (Cursor == 0)
            return false;
        CursorIndex = Cursor;
        return true;
    }
    void MouseEnter() override { Log("enter"); }
    void MouseLeave() override { Log("leave"); }
    bool MouseDown(TKvMouseButton Button, TKvShiftState S, const TKvPoint& P) override {
        Shift = S;
        Double = Double || (S & ssDouble);
        Point = P;
        return Log(Button == TKvMouseButton::Right ? "rdown" : "down");
    }
    bool MouseMove(TKvShiftState S, const TKvPoint& P) override {
        Shift = S;
        Point = P;
        return Log("move");
    }
    bool MouseUp(TKvMouseButton, TKvShiftState S, const TKvPoint& P) override {
        Shift = S;
        Point = P;
        return Log("up");
    }
    bool MouseWheel(TKvShiftState, int D, const TKvPoint&) override {
        Direction = D;
        return Log("wheel");
    }
    bool KeyDown(int K, TKvShiftState S) override {
        Key = K;
        Shift = S;
        return Log("keydown");
    }
    bool KeyUp(int K, TKvShiftState S) override {
        Key = K;
        Shift = S;
        return Log("keyup");
    }

private:
    bool Log(const char* What) {
        *FLog += std::string(FLog->empty() ? "" : " ") + FName + ":" + What;
        return Answer;
    }
    std::string* FLog;
    char FName;
};

// Log without the enter and leave entries that Qt may synthesise when test
// events move between windows.
std::string WithoutEnterLeave(const std::string& Log) {
    std::string out;
    std::size_t start = 0;
    while (start < Log.size()) {
        std::size_t end = Log.find(' ', start);
        if (end == std::string::npos)
            end = Log.size();
        const std::string token = Log.substr(start, end - start);
        if (token.find(":enter") == std::string::npos && token.find(":leave") == std::string::npos)
            out += (out.empty() ? "" : " ") + token;
        start = end + 1;
    }
    return out;
}

class ViewRouting : public GraphicsView {
protected:
    void SetUp() override {
        Open(1000, 800);
        A = new TTestControl(&Log, 'a');
        B = new TTestControl(&Log, 'b');
        View->AddObject(A); // the earlier control
        View->AddObject(B); // the later one hears everything first
        Window = View->viewport();
        QTest::mouseMove(Window, QPoint(50, 50));
        Settle();
        Log.clear();
    }
    std::string Log;
    TTestControl* A = nullptr;
    TTestControl* B = nullptr;
    QWidget* Window = nullptr;
};

TEST_F(ViewRouting, MouseEventsGoFromTheLastControlToTheFirstUntilOneAnswers) {
    QTest::mousePress(Window, Qt::LeftButton, Qt::ShiftModifier, QPoint(60, 70));
    EXPECT_EQ(Log, "b:down a:down");
    EXPECT_EQ(A->Point, (TKvPoint{60, 70}));
    EXPECT_EQ(A->Shift & (ssShift | ssCtrl | ssAlt | ssLeft), ssShift | ssLeft);
    Log.clear();
    B->Answer = true;
    QTest::mouseMove(Window, QPoint(61, 70));
    QTest::mouseRelease(Window, Qt::LeftButton, Qt::NoModifier, QPoint(61, 70));
    EXPECT_EQ(WithoutEnterLeave(Log), "b:move b:up");
    Log.clear();
    QTest::mouseDClick(Window, Qt::RightButton, Qt::NoModifier, QPoint(5, 5));
    EXPECT_NE(Log.find("b:rdown"), std::string::npos);
    EXPECT_TRUE(B->Double); // the second press of a double click
}

TEST_F(ViewRouting, EnteringAndLeavingReachEveryControl) {
    A->Answer = B->Answer = true;
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(Window, &leave);
    EXPECT_EQ(Log, "b:leave a:leave");
    EXPECT_FALSE(View->MouseInside());
    Log.clear();
    QTest::mouseMove(Window, QPoint(80, 80));
    EXPECT_EQ(Log, "b:enter a:enter b:move");
    EXPECT_TRUE(View->MouseInside());
}

TEST_F(ViewRouting, AKeyNoControlHandlesIsNotHandled) {
    QKeyEvent press(QEvent::KeyPress, Qt::Key_F, Qt::NoModifier, "f");
    QApplication::sendEvent(View.get(), &press);
    EXPECT_FALSE(press.isAccepted());
    EXPECT_EQ(Log, "b:keydown a:keydown");
    EXPECT_EQ(A->Key, 70);
    A->Answer = true;
    QKeyEvent again(QEvent::KeyPress, Qt::Key_F, Qt::NoModifier, "f");
    QApplication::sendEvent(View.get(), &again);
    EXPECT_TRUE(again.isAccepted());
}

TEST_F(ViewRouting, KeysArriveAsVirtualKeyNumbers) {
    struct TCase {
        Qt::Key Key;
        Qt::KeyboardModifiers Modifiers;
        int Expected;
    } const cases[] = {
        {Qt::Key_Space, Qt::NoModifier, 32},  {Qt::Key_Return, Qt::NoModifier, 13},
        {Qt::Key_Escape, Qt::NoModifier, 27}, {Qt::Key_Left, Qt::NoModifier, 37},
        {Qt::Key_Down, Qt::NoModifier, 40},   {Qt::Key_O, Qt::NoModifier, 79},
        {Qt::Key_Equal, Qt::NoModifier, 187}, {Qt::Key_Plus, Qt::ShiftModifier, 187},
        {Qt::Key_Minus, Qt::NoModifier, 189}, {Qt::Key_Plus, Qt::KeypadModifier, 107},
        {Qt::Key_F5, Qt::NoModifier, 116},    {Qt::Key_5, Qt::KeypadModifier, 101},
    };
    for (const TCase& c : cases) {
        QKeyEvent press(QEvent::KeyPress, c.Key, c.Modifiers);
        EXPECT_EQ(KvVirtualKey(&press), c.Expected) << c.Key;
    }
}

TEST_F(ViewRouting, EnterEscapeAndArrowsReachTheControlsBeforeShortcuts) {
    QMainWindow window;
    QAction* escape = window.addAction("Stop");
    escape->setShortcut(Qt::Key_Escape);
    int fired = 0;
    QObject::connect(escape, &QAction::triggered, [&] { ++fired; });
    View->setParent(&window);
    window.setCentralWidget(View.get());
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    View->setFocus();
    A->Answer = true;
    Log.clear();
    QTest::keyClick(View.get(), Qt::Key_Escape);
    QTest::keyClick(View.get(), Qt::Key_Right);
    // The last release is told once it is surely not a repeat.
    const char* const expected =
        "b:keydown a:keydown b:keyup a:keyup b:keydown a:keydown b:keyup a:keyup";
    EXPECT_TRUE(QTest::qWaitFor([&] { return Log == expected; }, 5000));
    EXPECT_EQ(fired, 0);
    EXPECT_EQ(Log, expected);
    View->setParent(nullptr); // the fixture frees the view
}

// A held key repeats its press only and is released once, however the repeat
// arrives: marked by Qt, or (X11) as an unmarked release and press with the
// same timestamp. A release followed by a press at another time is a real one.
TEST_F(ViewRouting, AHeldKeyRepeatsItsPressOnlyAndIsReleasedOnce) {
    struct TEvent {
        QEvent::Type Type;
        bool AutoRepeat;
        quint64 Timestamp;
    };
    struct TCase {
        const char* Name;
        std::vector<TEvent> Events;
        const char* BeforeWait; // the log before the release can be told
        const char* Expected;
    };
    constexpr auto Press = QEvent::KeyPress;
    constexpr auto Release = QEvent::KeyRelease;
    const TCase cases[] = {
        {"repeat marked by Qt",
         {{Press, false, 100}, {Release, true, 500}, {Press, true, 500}, {Release, false, 900}},
         "b:keydown a:keydown b:keydown a:keydown",
         "b:keydown a:keydown b:keydown a:keydown b:keyup a:keyup"},
        {"unmarked X11 pairs",
         {{Press, false, 100},
          {Release, false, 500},
          {Press, false, 500},
          {Release, false, 533},
          {Press, false, 533},
          {Release, false, 900}},
         "b:keydown a:keydown b:keydown a:keydown b:keydown a:keydown",
         "b:keydown a:keydown b:keydown a:keydown b:keydown a:keydown b:keyup a:keyup"},
        {"released and pressed again",
         {{Press, false, 100}, {Release, false, 500}, {Press, false, 700}, {Release, false, 900}},
         "b:keydown a:keydown b:keyup a:keyup b:keydown a:keydown",
         "b:keydown a:keydown b:keyup a:keyup b:keydown a:keydown b:keyup a:keyup"},
    };
    A->Answer = true;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        Log.clear();
        for (const TEvent& e : c.Events) {
            QKeyEvent key(e.Type, Qt::Key_Space, Qt::NoModifier, " ", e.AutoRepeat);
            key.setTimestamp(e.Timestamp);
            QApplication::sendEvent(View.get(), &key);
        }
        EXPECT_EQ(Log, c.BeforeWait);
        EXPECT_TRUE(QTest::qWaitFor([&] { return Log == c.Expected; }, 5000));
        EXPECT_EQ(Log, c.Expected);
    }
}

TEST_F(ViewRouting, TheWheelGoesToTheControlsOnlyThroughTheEditorsHandler) {
    auto wheel = [&](int Delta) {
        QWheelEvent event(QPointF(40, 40), View->viewport()->mapToGlobal(QPointF(40, 40)), QPoint(),
                          QPoint(0, Delta), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(Window, &event);
    };
    wheel(-120); // no handler: the view scrolls down as usual
    EXPECT_EQ(Log, "");
    EXPECT_LT(Origin().Y, 0);
    const int scrolled = Origin().Y;
    View->OnMouseWheel = [&](TKvShiftState Shift, int Delta, const TKvPoint& Point, bool& Handled) {
        Handled = View->RouteMouseWheel(Shift, Delta, Point);
    };
    B->Answer = true;
    wheel(240);
    EXPECT_EQ(Log, "b:wheel");
    EXPECT_EQ(B->Direction, 1);
    EXPECT_EQ(Origin().Y, scrolled); // handled: no scrolling
    B->Answer = false;
    Log.clear();
    wheel(-120); // nobody answers: the view scrolls again
    EXPECT_EQ(Log, "b:wheel a:wheel");
    EXPECT_EQ(A->Direction, -1);
    EXPECT_LT(Origin().Y, scrolled);
}

TEST_F(ViewRouting, TheCursorIsTheOneTheFirstAnsweringControlAsksFor) {
    SetViewCursor(100, QCursor(Qt::OpenHandCursor));
    A->Cursor = -3; // the cross
    QTest::mouseMove(Window, QPoint(90, 90));
    EXPECT_EQ(Window->cursor().shape(), Qt::CrossCursor);
    B->Cursor = 100;
    View->RefreshCursor();
    EXPECT_EQ(Window->cursor().shape(), Qt::OpenHandCursor);
    A->Cursor = B->Cursor = 0;
    QTest::mouseMove(Window, QPoint(91, 90));
    EXPECT_EQ(Window->cursor().shape(), Qt::ArrowCursor);
}

TEST_F(ViewRouting, AControlCanDragThePictureWithTheHandOperations) {
    // What the hand tool does: the delta held to the range, then ScrollBy.
    View->CenterOn({500, 400});
    const TKvPoint before = Origin();
    int dx = 30, dy = -5000;
    View->ClampScrollDelta(dx, dy);
    EXPECT_EQ(dx, 30);
    EXPECT_EQ(dy, -600 - before.Y);
    View->ScrollBy(dx, dy);
    EXPECT_EQ(Origin(), (TKvPoint{before.X + 30, -600}));
    EXPECT_EQ(View->verticalScrollBar()->value(), 600);
}

TEST_F(ViewRouting, TheStatusPanelsShowThePointAndItsPixel) {
    QLabel x, y, r, g, b;
    View->StatusPanels = {&x, &y, &r, &g, &b};
    View->CenterOn({0, 0}); // the picture starts at the window's corner
    QTest::mouseMove(Window, QPoint(30, 40));
    EXPECT_EQ(x.text(), "30");
    EXPECT_EQ(y.text(), "40");
    EXPECT_EQ(r.text(), "30");
    EXPECT_EQ(g.text(), "40");
    EXPECT_EQ(b.text(), "7");
    View->SetZoom(1, 8); // the picture is 125 x 100 now, centred
    QTest::mouseMove(Window, QPoint(2, 3));
    EXPECT_EQ(x.text(), QString::number(View->MapMode().DeviceToLogical({2, 3}).X));
    EXPECT_EQ(r.text(), "0"); // outside the picture
    EXPECT_EQ(b.text(), "0");
}

// Collects recorded script lines.
class TRecorder : public IKvDemoRecorder {
public:
    void RecordLine(const std::string& Text) override { Lines.push_back(Text); }
    bool RecordMessages() const override { return Messages; }
    std::vector<std::string> Lines;
    bool Messages = false;
};

TEST_F(ViewRouting, PressesDragsAndReleasesAreRecordedAsScriptLines) {
    TRecorder recorder;
    recorder.Messages = true;
    View->Recording = &recorder;
    View->RecordMessageText = [] { return std::string("Click"); };
    View->SetZoom(2, 1);
    View->CenterOn({0, 0});
    QTest::mousePress(Window, Qt::LeftButton, Qt::NoModifier, QPoint(20, 30));
    QTest::mouseMove(Window, QPoint(21, 31)); // the same picture point: nothing
    QTest::mouseMove(Window, QPoint(24, 31));
    QTest::mouseRelease(Window, Qt::LeftButton, Qt::NoModifier, QPoint(24, 31));
    recorder.Messages = false;
    QTest::mousePress(Window, Qt::RightButton, Qt::NoModifier, QPoint(2, 2));
    QTest::mouseRelease(Window, Qt::RightButton, Qt::NoModifier, QPoint(2, 2));
    const std::vector<std::string> expected{
        "MouseCurvedMove Image, 10, 15", "Message \"Click\"",
        "MouseDown Image, 10, 15",       "MouseTo Image, 12, 15",
        "MouseUp Image, 12, 15",         "Pause 0.5",
        "MouseCurvedMove Image, 1, 1",   "MouseRightDown Image, 1, 1",
        "MouseRightUp Image, 1, 1",      "Pause 0.5"};
    EXPECT_EQ(recorder.Lines, expected);
    View->Recording = nullptr;
}

} // namespace
