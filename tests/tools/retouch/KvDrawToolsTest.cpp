// The drawing tools on the real program: size, opacity and hardness with their
// limits, track bars and recorded lines; keys and the wheel; strokes through
// the view (one record each, clipped to the picture, never compounding); the
// outlines on the view; the footprint preview; demonstration commands.
#include "tools/retouch/DrawToolTestSupport.h"

#include "tools/retouch/KvDrawTools.h"

#include <QSlider>
#include <QTest>
#include <functional>

namespace {

const TKvPixel Blue = MakePixel(0, 0, 255);
const TKvPixel Grey = MakePixel(100, 100, 100);

// An undo-brush-like tool: it blends blue into the picture through the
// stroke's maximum footprint.
class TTestBrushTool : public TKvBrushTool {
public:
    TTestBrushTool() {
        DemoName = "TestBrush";
        AccumulateStroke = true;
        CreateButton(QStringLiteral("TestBrush"));
        Size = new QSlider(Qt::Horizontal, static_cast<QWidget*>(MainForm));
        Opacity_ = new QSlider(Qt::Horizontal, static_cast<QWidget*>(MainForm));
        Hardness_ = new QSlider(Qt::Horizontal, static_cast<QWidget*>(MainForm));
        MaxBrushSize = 60;
        AttachSizeTrackBar(Size);
        AttachOpacityTrackBar(Opacity_);
        AttachHardnessTrackBar(Hardness_);
        SetControlClass<TKvBrushToolControl>();
    }
    void ApplyDab(const TKvRect& R) override {
        ++Dabs;
        for (int32_t y = R.Top; y < R.Bottom; ++y)
            for (int32_t x = R.Left; x < R.Right; ++x)
                SetPixel(ImagePixels, x, y,
                         BlendPixels(*StrokeMask.ValueAt(x, y), PixelAt(BackupPixels, x, y), Blue));
    }
    QSlider* Size;
    QSlider* Opacity_;
    QSlider* Hardness_;
    int Dabs = 0;
};

// A pen that paints nothing: its outline is what the tests look at.
class TTestPenTool : public TKvPenTool {
public:
    TTestPenTool() {
        DemoName = "TestPen";
        CreateButton(QStringLiteral("TestPen"));
        SetControlClass<TKvPenToolControl>();
    }
};

// A blur brush that paints every pixel of its dab with the mean colour around
// the brush point.
class TTestBlurTool : public TKvCustomBlurBrushTool {
public:
    TTestBlurTool() {
        DemoName = "TestBlur";
        CreateButton(QStringLiteral("TestBlur"));
        SetControlClass<TKvBrushToolControl>();
    }
    void ApplyDab(const TKvRect& R) override {
        PositionAverageCache();
        const auto* control = static_cast<TKvMaskDrawToolControl*>(StrokeControl);
        Mean = AverageColorAt(control->BrushPoint.X, control->BrushPoint.Y);
        CacheBounds = AverageCache.GetBounds();
        FillRect(ImagePixels, R, Mean);
    }
    TKvPixel Mean;
    TKvRect CacheBounds;
};

class TDrawToolsTest : public DrawToolTest {
protected:
    void CreateTools() override {
        App->CreateModule<TTestBrushTool>(Brush);
        App->CreateModule<TTestPenTool>(Pen);
        App->CreateModule<TTestBlurTool>(Blur);
    }
    void OpenGrey(int W = 120, int H = 90) {
        TKvPixelBuffer grey(KvPixelFormat24, TKvRect{0, 0, W, H});
        FillRect(grey, grey.GetBounds(), Grey);
        OpenPicture(grey);
    }
    TKvBrushToolControl& BrushControl() {
        return *static_cast<TKvBrushToolControl*>(Brush->Controls().at(0));
    }
    TTestBrushTool* Brush = nullptr;
    TTestPenTool* Pen = nullptr;
    TTestBlurTool* Blur = nullptr;
};

TEST_F(TDrawToolsTest, SettersKeepTheirLimitsMoveTheirBarsAndRecordTheirLines) {
    Record();
    EXPECT_EQ(Brush->BrushSize, 10);
    EXPECT_EQ(Brush->Size->minimum(), 1);
    EXPECT_EQ(Brush->Size->maximum(), 60);
    EXPECT_EQ(Brush->Size->tickInterval(), 6);
    EXPECT_EQ(Brush->Size->value(), 10);
    EXPECT_EQ(Brush->Hardness_->maximum(), 255);
    EXPECT_EQ(Brush->Hardness_->tickInterval(), 16);

    const struct {
        void (TKvBrushTool::*Set)(int);
        int Value;
        const char* Line; // null: ignored
    } cases[] = {
        {&TKvDrawTool::SetBrushSize, 12, "TestBrushSize 12"},
        {&TKvDrawTool::SetBrushSize, 12, nullptr}, // unchanged
        {&TKvDrawTool::SetBrushSize, 0, nullptr},
        {&TKvDrawTool::SetBrushSize, 61, nullptr},
        {&TKvDrawTool::SetBrushSize, 60, "TestBrushSize 60"},
        {&TKvDrawTool::SetOpacity, 256, nullptr},
        {&TKvDrawTool::SetOpacity, -1, nullptr},
        {&TKvDrawTool::SetOpacity, 128, "TestBrushOpacity 128"},
        {&TKvBrushTool::SetHardness, 300, nullptr},
        {&TKvBrushTool::SetHardness, 255, "TestBrushHardness 255"},
    };
    for (const auto& c : cases) {
        Sink.Lines.clear();
        (Brush->*c.Set)(c.Value);
        EXPECT_EQ(Sink.Lines,
                  c.Line ? std::vector<std::string>{c.Line} : std::vector<std::string>{})
            << c.Value;
    }
    EXPECT_EQ(Brush->BrushSize, 60);
    EXPECT_EQ(Brush->Size->value(), 60);
    EXPECT_EQ(Brush->Opacity_->value(), 128);
    EXPECT_EQ(Brush->Hardness_->value(), 255);
    // The footprint follows: size 60 is 61 pixels square, its centre the opacity.
    EXPECT_EQ(Brush->Footprint.GetBounds(), (TKvRect{0, 0, 61, 61}));
    EXPECT_EQ(*Brush->Footprint.ValueAt(30, 30), 128);

    // Moving a bar calls the setter.
    Sink.Lines.clear();
    Brush->Size->setValue(33);
    EXPECT_EQ(Brush->BrushSize, 33);
    EXPECT_EQ(Sink.Lines, std::vector<std::string>{"TestBrushSize 33"});
}

TEST_F(TDrawToolsTest, KeysAndTheWheelStepTheSizeWithinItsLimits) {
    Editor().SetActiveTool(Brush);
    OpenGrey();
    MoveTo(60, 45);
    Record();
    const struct {
        Qt::Key Key;
        int Step;
    } keys[] = {{Qt::Key_PageUp, 1},    {Qt::Key_Up, 1},    {Qt::Key_Right, 1},
                {Qt::Key_PageDown, -1}, {Qt::Key_Down, -1}, {Qt::Key_Left, -1}};
    for (const auto& k : keys) {
        const int before = Brush->BrushSize;
        Key(k.Key);
        EXPECT_EQ(Brush->BrushSize, before + k.Step) << k.Key;
    }
    Wheel(1);
    EXPECT_EQ(Brush->BrushSize, 11);
    Wheel(-1);
    EXPECT_EQ(Brush->BrushSize, 10);
    // With Ctrl the wheel zooms the view instead.
    Wheel(1, Qt::ControlModifier);
    EXPECT_EQ(Brush->BrushSize, 10);
    EXPECT_EQ(View()->CompareZoom(3, 2), 0);
    Editor().ActualSizeCommand();

    // Page Up at the largest size and the wheel below the smallest change and
    // record nothing.
    Brush->SetBrushSize(60);
    Sink.Lines.clear();
    Key(Qt::Key_PageUp);
    EXPECT_EQ(Brush->BrushSize, 60);
    Brush->SetBrushSize(1);
    Sink.Lines.clear();
    Wheel(-1);
    EXPECT_EQ(Brush->BrushSize, 1);
    EXPECT_TRUE(Sink.Lines.empty());
    // The view did not scroll on the wheel's account either: the tool took it.

    // During a stroke the wheel changes nothing unless the control allows it.
    Brush->SetBrushSize(10);
    Stroke({{60, 45}}, false);
    Wheel(1);
    EXPECT_EQ(Brush->BrushSize, 10);
    BrushControl().Pressed = true;
    Wheel(1);
    EXPECT_EQ(Brush->BrushSize, 11);
    QTest::mouseRelease(View()->viewport(), Qt::LeftButton, {}, At(60, 45));
}

TEST_F(TDrawToolsTest, AnInactiveToolHearsNothing) {
    Editor().SetActiveTool(Pen);
    OpenGrey();
    MoveTo(60, 45);
    Key(Qt::Key_PageUp);
    EXPECT_EQ(Brush->BrushSize, 10);
    EXPECT_EQ(Pen->BrushSize, 11);
    Stroke({{60, 45}, {70, 45}});
    EXPECT_EQ(Brush->Dabs, 0);
    EXPECT_FALSE(BrushControl().GetFrameRect(View()->MapMode()).IsEmpty());
    EXPECT_FALSE(BrushControl().Flags & vofVisible);
}

TEST_F(TDrawToolsTest, AStrokeIsOneRecordAndNeverCompounds) {
    Editor().SetActiveTool(Brush);
    OpenGrey();
    Brush->SetOpacity(128);
    Stroke({{40, 40}, {50, 40}, {40, 40}, {50, 40}});
    // One dab at the press, then every 2 pixels (a quarter of size 10) along
    // each move of 10 pixels.
    EXPECT_EQ(Brush->Dabs, 1 + 3 * 5);
    ASSERT_EQ(Document()->History().Count(), 1);
    EXPECT_FALSE(Document()->InOperation());
    EXPECT_EQ(Brush->StrokeControl, nullptr);
    EXPECT_EQ(Brush->StrokeMask.Data(), nullptr);
    // Going over the same place again left the first dab's result.
    const TKvPixelBuffer twice = Current();
    EXPECT_EQ(PixelAt(twice, 40, 40), BlendPixels(128, Grey, Blue));

    Editor().Undo();
    EXPECT_EQ(PixelAt(Document()->ImagePixels(), 40, 40), Grey);
    Stroke({{40, 40}, {50, 40}});
    EXPECT_TRUE(SamePixels(Current(), twice));

    // A new stroke starts from the result and brings a further share.
    Stroke({{40, 40}});
    EXPECT_EQ(PixelAt(Document()->ImagePixels(), 40, 40),
              BlendPixels(128, BlendPixels(128, Grey, Blue), Blue));
    EXPECT_EQ(Document()->History().Count(), 2);
}

TEST_F(TDrawToolsTest, AFastStrokePaintsAContinuousBand) {
    // Three mouse events 150 pixels apart, for a brush and for a pen, at
    // sizes whose quarter rounds down or is below one pixel.
    for (const int size : {3, 10, 25}) {
        for (TKvMaskDrawTool* tool : std::initializer_list<TKvMaskDrawTool*>{Brush, Pen}) {
            SCOPED_TRACE(tool->DemoName + " size " + std::to_string(size));
            Editor().SetActiveTool(tool);
            if (Document())
                Document()->Saved = true;
            OpenGrey(400, 200);
            tool->SetBrushSize(size);
            const std::vector<TKvPoint> path{{20, 30}, {170, 30}, {320, 150}};
            TKvPixelMask painted;
            tool->AccumulateStroke = true; // keeps the union of the dabs
            Stroke(path, false);
            painted.Include(tool->StrokeMask.GetBounds());
            painted.Merge(tool->StrokeMask);
            QTest::mouseRelease(View()->viewport(), Qt::LeftButton, {}, At(320, 150));
            tool->AccumulateStroke = tool == Brush;
            for (std::size_t k = 1; k < path.size(); ++k) {
                const TKvPoint a = path[k - 1], b = path[k];
                const int n = std::max(std::abs(b.X - a.X), std::abs(b.Y - a.Y));
                for (int i = 0; i <= n; ++i) {
                    const int x = static_cast<int>(std::lround(a.X + (b.X - a.X) * double(i) / n));
                    const int y = static_cast<int>(std::lround(a.Y + (b.Y - a.Y) * double(i) / n));
                    const uint8_t* w = painted.ValueAt(x, y);
                    ASSERT_TRUE(w && *w != 0) << "unpainted at " << x << "," << y;
                }
            }
        }
    }
}

TEST_F(TDrawToolsTest, AStrokeAcrossTheEdgeChangesOnlyInsideAndOneOutsideChangesNothing) {
    Editor().SetActiveTool(Brush);
    OpenGrey(80, 60);
    Brush->SetHardness(255);
    Stroke({{2, 30}, {-3, 30}, {-8, 30}});
    ASSERT_EQ(Document()->History().Count(), 1);
    EXPECT_EQ(PixelAt(Document()->ImagePixels(), 0, 30), Blue);
    EXPECT_EQ(PixelAt(Document()->ImagePixels(), 8, 30), Grey);

    // Wholly outside: no dab, no record.
    const int dabs = Brush->Dabs;
    Stroke({{-30, 30}, {-40, 30}});
    EXPECT_EQ(Brush->Dabs, dabs);
    EXPECT_EQ(Document()->History().Count(), 1);
}

TEST_F(TDrawToolsTest, AStrokeThatChangesNoPixelLeavesNoRecord) {
    Editor().SetActiveTool(Brush);
    OpenGrey();
    Brush->SetOpacity(0);
    Stroke({{40, 40}, {50, 45}});
    EXPECT_GT(Brush->Dabs, 0);
    EXPECT_EQ(Document()->History().Count(), 0);
    EXPECT_TRUE(Document()->Saved);
}

TEST_F(TDrawToolsTest, ResetInputEndsTheStrokeAsAReleaseWould) {
    Editor().SetActiveTool(Brush);
    OpenGrey();
    Stroke({{40, 40}, {45, 40}}, false);
    ASSERT_TRUE(BrushControl().Stroking);
    Brush->ResetInput();
    EXPECT_FALSE(BrushControl().Stroking);
    EXPECT_FALSE(Document()->InOperation());
    EXPECT_EQ(Document()->History().Count(), 1);
    // The release that follows changes nothing more.
    QTest::mouseRelease(View()->viewport(), Qt::LeftButton, {}, At(45, 40));
    EXPECT_EQ(Document()->History().Count(), 1);
}

// Holding the space bar (the hand) or choosing another tool in the middle of a
// stroke ends the stroke as a release would: it is kept as one undo step, a
// later hover paints nothing, and the next click is a stroke of its own.
TEST_F(TDrawToolsTest, ADeactivatedToolEndsItsStrokeAsAReleaseWould) {
    struct TCase {
        const char* Name;
        std::function<void()> Leave; // deactivates the brush mid-stroke
        std::function<void()> Return;
    };
    const TCase cases[] = {
        {"space bar", [] { QTest::keyPress(View(), Qt::Key_Space); },
         [] {
             QTest::keyRelease(View(), Qt::Key_Space);
             // The release is told once it is surely not a repeat.
             EXPECT_TRUE(QTest::qWaitFor([] { return Editor().ActiveTool != ScrollTool; }, 5000));
         }},
        {"another tool", [this] { Editor().SetActiveTool(Pen); },
         [this] { Editor().SetActiveTool(Brush); }},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        Editor().SetActiveTool(Brush);
        OpenGrey();
        View()->setFocus();
        Stroke({{40, 40}, {45, 40}}, false);
        ASSERT_TRUE(BrushControl().Stroking);
        c.Leave();
        ASSERT_NE(Editor().ActiveTool, Brush);
        EXPECT_FALSE(BrushControl().Stroking);
        EXPECT_EQ(Brush->StrokeControl, nullptr);
        EXPECT_FALSE(Document()->InOperation());
        ASSERT_EQ(Document()->History().Count(), 1);
        EXPECT_EQ(PixelAt(Document()->ImagePixels(), 40, 40), Blue);
        c.Return();
        ASSERT_EQ(Editor().ActiveTool, Brush);

        // The button is still down, then up: hovering paints nothing.
        const int dabs = Brush->Dabs;
        MoveTo(80, 60, Qt::LeftButton);
        QTest::mouseRelease(View()->viewport(), Qt::LeftButton, {}, At(80, 60));
        MoveTo(90, 70);
        EXPECT_EQ(Brush->Dabs, dabs);
        EXPECT_EQ(PixelAt(Document()->ImagePixels(), 80, 60), Grey);
        EXPECT_EQ(PixelAt(Document()->ImagePixels(), 90, 70), Grey);
        EXPECT_EQ(Document()->History().Count(), 1);

        // The next click dabs: a stroke of its own, a second undo step.
        Stroke({{20, 20}});
        EXPECT_EQ(Brush->Dabs, dabs + 1);
        EXPECT_EQ(PixelAt(Document()->ImagePixels(), 20, 20), Blue);
        EXPECT_EQ(Document()->History().Count(), 2);
        Editor().Undo();
        EXPECT_EQ(PixelAt(Document()->ImagePixels(), 20, 20), Grey);
        EXPECT_EQ(PixelAt(Document()->ImagePixels(), 40, 40), Blue);
        Document()->Saved = true;
    }
}

TEST_F(TDrawToolsTest, TheBrushHidesTheCursorAndDrawsAnInvertedEllipse) {
    Editor().SetActiveTool(Brush);
    OpenGrey();
    Brush->SetBrushSize(20);
    MoveTo(60, 45);
    RunEventLoop(5);
    EXPECT_EQ(View()->viewport()->cursor().shape(), Qt::BlankCursor);
    const QImage screen = Screen();
    const TKvRect e = BrushControl().EllipseRect(View()->MapMode());
    EXPECT_EQ(e.Width(), 22);
    const int cy = (e.Top + e.Bottom) / 2;
    // The ellipse's leftmost pixel on its middle row, and the middle, inverted and not.
    EXPECT_EQ(ScreenPixel(screen, QPoint(e.Left, cy)), Inverted(Grey));
    EXPECT_EQ(ScreenPixel(screen, QPoint(e.Right - 1, cy)), Inverted(Grey));
    EXPECT_EQ(ScreenPixel(screen, QPoint((e.Left + e.Right) / 2, cy)), Grey);
    EXPECT_EQ(ScreenPixel(screen, QPoint(e.Left - 1, cy)), Grey);

    // Zoomed in, the ellipse grows with the picture.
    View()->SetZoom(2, 1);
    MoveTo(60, 45);
    EXPECT_EQ(BrushControl().EllipseRect(View()->MapMode()).Width(), 42);
    // Zoomed far out, an outline a few pixels across would be lost: the cross
    // shows the point too, until the brush grows (the wheel) or the zoom does.
    View()->SetZoom(1, 4);
    MoveTo(60, 45);
    EXPECT_EQ(View()->viewport()->cursor().shape(), Qt::CrossCursor);
    for (int i = 0; i < 20; ++i)
        Wheel(1);
    EXPECT_EQ(Brush->BrushSize, 40);
    EXPECT_EQ(View()->viewport()->cursor().shape(), Qt::BlankCursor);
    Brush->SetBrushSize(20);
    View()->SetZoom(1, 1);
    MoveTo(60, 45);
    EXPECT_EQ(View()->viewport()->cursor().shape(), Qt::BlankCursor);
    // Leaving the view hides the outline.
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(View()->viewport(), &leave);
    EXPECT_FALSE(BrushControl().Flags & vofVisible);
}

TEST_F(TDrawToolsTest, ThePenOutlineIsTheInvertedInnerBorderOfItsDisc) {
    Editor().SetActiveTool(Pen);
    OpenGrey();
    Pen->SetBrushSize(5); // rows 3, 5, 5, 5, 3
    MoveTo(60, 45);
    RunEventLoop(5);
    QImage screen = Screen();
    EXPECT_EQ(ScreenPixel(screen, At(60, 45)), Grey);           // inside
    EXPECT_EQ(ScreenPixel(screen, At(58, 45)), Inverted(Grey)); // the middle row's end
    EXPECT_EQ(ScreenPixel(screen, At(59, 43)), Inverted(Grey)); // the top row
    EXPECT_EQ(ScreenPixel(screen, At(58, 43)), Grey);           // the top row's cut corner
    EXPECT_EQ(ScreenPixel(screen, At(63, 45)), Grey);           // outside

    // At 4:1 the border is one view pixel wide.
    View()->SetZoom(4, 1);
    MoveTo(60, 45);
    RunEventLoop(5);
    screen = Screen();
    const QPoint left = At(58, 45);
    EXPECT_EQ(ScreenPixel(screen, left), Inverted(Grey));
    EXPECT_EQ(ScreenPixel(screen, left + QPoint(1, 1)), Grey);
    EXPECT_EQ(ScreenPixel(screen, left - QPoint(1, 0)), Grey);
}

TEST_F(TDrawToolsTest, ThePreviewShowsTheFootprintCentredInAFrame) {
    auto* box = new TKvPaintBox(static_cast<QWidget*>(MainForm));
    box->resize(84, 84);
    box->show();
    Brush->SetHardness(255);
    Brush->AttachPreviewBox(box);
    QImage shown = box->grab().toImage().convertToFormat(QImage::Format_RGB888);
    EXPECT_EQ(shown.pixelColor(0, 0), QColor(128, 128, 128));
    EXPECT_EQ(shown.pixelColor(42, 42), QColor(0, 0, 0));
    EXPECT_EQ(shown.pixelColor(5, 5), QColor(255, 255, 255));
    box->setEnabled(false);
    shown = box->grab().toImage().convertToFormat(QImage::Format_RGB888);
    EXPECT_EQ(shown.pixelColor(42, 42), QColor(192, 192, 192));
    Brush->AttachPreviewBox(nullptr);
    EXPECT_FALSE(box->OnPaint);
}

TEST_F(TDrawToolsTest, TheAveragingRadiusFollowsTheSizeAndTheMeanIsCachedPerStroke) {
    Record();
    EXPECT_EQ(Blur->Radius, 10);
    Blur->SetBrushSize(20);
    EXPECT_EQ(Blur->Radius, 20);
    EXPECT_EQ(Blur->RadiusMask.GetBounds(), (TKvRect{0, 0, 21, 21}));
    EXPECT_EQ(*Blur->RadiusMask.ValueAt(10, 10), 0);
    EXPECT_EQ(Sink.Lines, (std::vector<std::string>{"TestBlurSize 20", "TestBlurRadius 20"}));
    Blur->RadiusFollowsSize = false;
    Blur->SetBrushSize(30);
    EXPECT_EQ(Blur->Radius, 20);
    Blur->SetRadius(51); // above MaxBrushSize
    EXPECT_EQ(Blur->Radius, 20);
    TKvDemoScriptParams three;
    three.SetInteger(0, 3);
    // "Smoothing" is what scripts say; "Radius" what a recording wrote.
    EXPECT_TRUE(Blur->ExecuteDemoCommand(nullptr, "TESTBLURSMOOTHING", three));
    EXPECT_EQ(Blur->Radius, 3);
    three.SetInteger(0, 5);
    EXPECT_TRUE(Blur->ExecuteDemoCommand(nullptr, "TestBlurRadius", three));
    EXPECT_EQ(Blur->Radius, 5);

    // A picture whose left half is black and right half white: around x = 40
    // the mean over a radius of 5 is mid-grey.
    TKvPixelBuffer halves(KvPixelFormat24, {0, 0, 80, 60});
    FillRect(halves, {40, 0, 80, 60}, MakePixel(255, 255, 255));
    Editor().SetActiveTool(Blur);
    OpenPicture(halves);
    Blur->SetBrushSize(7);
    Stroke({{40, 30}}, false);
    EXPECT_EQ(Blur->CacheBounds, BrushRect(40, 30, 7));
    EXPECT_GT(Blur->Mean.R, 100);
    EXPECT_LT(Blur->Mean.R, 200);
    EXPECT_EQ(Blur->AverageCache.PixelAt(40, 30)[3], 255);
    QTest::mouseRelease(View()->viewport(), Qt::LeftButton, {}, At(40, 30));
    EXPECT_EQ(Blur->AverageCache.Bits, nullptr);
}

TEST_F(TDrawToolsTest, DemonstrationCommandsSetAndLocateTheSettings) {
    TKvDemoScriptParams seven;
    seven.SetInteger(0, 7);
    EXPECT_TRUE(Brush->ExecuteDemoCommand(nullptr, "TESTBRUSHSIZE", seven));
    EXPECT_EQ(Brush->BrushSize, 7);
    EXPECT_TRUE(Brush->ExecuteDemoCommand(nullptr, "testbrushopacity", seven));
    EXPECT_EQ(Brush->Opacity, 7);
    EXPECT_TRUE(Brush->ExecuteDemoCommand(nullptr, "TestBrushHardness", seven));
    EXPECT_EQ(Brush->Hardness, 7);
    EXPECT_FALSE(Brush->ExecuteDemoCommand(nullptr, "TESTBRUSHRADIUS", seven));
    EXPECT_FALSE(Pen->ExecuteDemoCommand(nullptr, "TESTPENHARDNESS", seven));

    static_cast<QWidget*>(MainForm)->show();
    Brush->Size->setGeometry(10, 10, 100, 20);
    Brush->Size->show();
    TKvDemoScriptParams size;
    size.SetString(0, "TestBrushSize");
    QPoint point;
    ASSERT_TRUE(Brush->GetDemoCommandPoint(size, point));
    EXPECT_LE((point - Brush->Size->mapToGlobal(Brush->Size->rect().center())).manhattanLength(),
              2);
    TKvDemoScriptParams none;
    none.SetString(0, "TestPenSize");
    EXPECT_FALSE(Pen->GetDemoCommandPoint(none, point));
}

} // namespace
