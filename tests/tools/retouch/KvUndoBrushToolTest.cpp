// The undo brush and the original image tool on the real program, driven
// through the view with mouse and key events: their places among the tools,
// the frame, and what strokes and the O key do to the picture and the view.
#include "tools/retouch/DrawToolTestSupport.h"

#include "editor/KvScrollTool.h"
#include "shell/KvMainForm.h"
#include "shell/Model.h"
#include "tools/adjust/KvToolOptions.h"
#include "tools/retouch/KvOriginalImageTool.h"
#include "tools/retouch/KvSoftFocusLensTool.h"
#include "tools/retouch/KvUndoBrushTool.h"

#include <QLabel>
#include <QSlider>
#include <QToolBar>
#include <QToolButton>

namespace {

constexpr TKvPixel Retouched = MakePixel(240, 40, 40);

class TUndoBrushTest : public DrawToolTest {
protected:
    // Opens a pattern picture, then paints it all over with Retouched as one
    // committed change: the original and the current picture differ everywhere.
    void OpenRetouched(int Width = 120, int Height = 90) {
        OriginalPicture = Pattern(Width, Height, 5);
        OpenPicture(*OriginalPicture->Pixels());
        TKvGraphicsDocument& document = *Document();
        document.BeginOperation(ScrollTool);
        FillRect(document.ImagePixels(), {0, 0, Width, Height}, Retouched);
        document.AddDirtyRect({0, 0, Width, Height});
        document.CommitOperation(ScrollTool);
        document.EndOperation(ScrollTool);
        Editor().SetActiveTool(UndoBrushTool);
        Idle();
    }
    TKvPixel Original(int X, int Y) const { return PixelAt(*OriginalPicture->Pixels(), X, Y); }
    // Holds the O key down (a repeat as well) or lets it go; a release is told
    // to the controls once it is surely no repeat.
    static void HoldO() {
        QTest::keyPress(View(), Qt::Key_O);
        QTest::keyPress(View(), Qt::Key_O);
    }
    static void ReleaseO() {
        QTest::keyRelease(View(), Qt::Key_O);
        EXPECT_TRUE(QTest::qWaitFor([] { return !OriginalImageTool->IsActive(); }, 2000));
    }
    std::unique_ptr<TKvLTBitmap> OriginalPicture;
};

TEST_F(TUndoBrushTest, ItsPlaceItsFrameAndItsTexts) {
    ASSERT_NE(UndoBrushTool, nullptr);
    EXPECT_EQ(UndoBrushTool->DemoName, "UndoBrush");
    EXPECT_TRUE(UndoBrushTool->AccumulateStroke);
    EXPECT_EQ(UndoBrushTool->BrushSize, 10);
    EXPECT_EQ(UndoBrushTool->MaxBrushSize, 200);
    EXPECT_EQ(UndoBrushTool->Opacity, 255);
    EXPECT_EQ(UndoBrushTool->Hardness, 255);
    EXPECT_EQ(ImageIndex(UndoBrushTool->Button), 3);
    EXPECT_EQ(ImageListOf(UndoBrushTool->Button), Model->ToolImages);
    EXPECT_EQ(UndoBrushTool->Button->toolTip(), QStringLiteral("Undo Brush"));
    TKvUndoBrushFrame& frame = *UndoBrushTool->Frame;
    EXPECT_EQ(frame.TitleLabel->text(), QStringLiteral("Undo Brush"));
    EXPECT_TRUE(frame.TitleLabel->font().bold());
    const struct {
        QSlider* Bar;
        int Max, Ticks, Value;
    } bars[] = {{frame.SizeTrackBar, 200, 20, 10},
                {frame.OpacityTrackBar, 255, 16, 255},
                {frame.HardnessTrackBar, 255, 16, 255}};
    for (const auto& b : bars) {
        EXPECT_EQ(b.Bar->maximum(), b.Max) << b.Bar->objectName().toStdString();
        EXPECT_EQ(b.Bar->tickInterval(), b.Ticks);
        EXPECT_EQ(b.Bar->value(), b.Value);
    }
    EXPECT_EQ(UndoBrushTool->PreviewBox(), frame.PreviewPaintBox);

    // The link shows and hides the preview and the opacity and hardness rows.
    OpenRetouched();
    EXPECT_FALSE(UndoBrushTool->OptionsShown);
    EXPECT_FALSE(frame.OpacityTrackBar->isVisibleTo(&frame));
    EXPECT_EQ(frame.ShowOptions->text(), QStringLiteral("Show More Options"));
    Record();
    QTest::mouseClick(frame.ShowOptions, Qt::LeftButton);
    EXPECT_TRUE(UndoBrushTool->OptionsShown);
    for (QWidget* row : {frame.PreviewAlignmentPanel, static_cast<QWidget*>(frame.OpacityTrackBar),
                         static_cast<QWidget*>(frame.HardnessLabel)})
        EXPECT_TRUE(row->isVisibleTo(&frame)) << row->objectName().toStdString();
    EXPECT_EQ(frame.ShowOptions->text(), QStringLiteral("Hide Options"));
    EXPECT_EQ(Sink.Lines, (std::vector<std::string>{"MouseCurvedMove UndoBrushOptions",
                                                    "UndoBrushShowOptions"}));
    // The rows keep their order: preview, size, opacity, hardness, the link.
    EXPECT_LT(frame.PreviewAlignmentPanel->y(), frame.SizeTrackBar->y());
    EXPECT_LT(frame.SizeTrackBar->y(), frame.OpacityTrackBar->y());
    EXPECT_LT(frame.HardnessTrackBar->y(), frame.ShowOptions->y());
    ExpectEveryButtonFits(&frame, QStringLiteral("UndoBrush"));

    // The preview shows the footprint: black at its centre on white.
    const QImage preview = frame.PreviewPaintBox->grab().toImage();
    EXPECT_EQ(QColor(preview.pixel(preview.rect().center())), QColor(Qt::black));
    EXPECT_EQ(QColor(preview.pixel(3, 3)), QColor(Qt::white));

    // The demonstration switches.
    Sink.Lines.clear();
    TKvDemoScriptParams none;
    EXPECT_TRUE(DemonstrationModule->RunModuleCommand("UndoBrushHideOptions", none));
    EXPECT_FALSE(UndoBrushTool->OptionsShown);
}

// A dab of the undo brush at full opacity and hardness, and at half opacity
// once and twice: what comes back at the dab's centre.
TEST_F(TUndoBrushTest, StrokesBringBackTheirShareOfTheOriginal) {
    OpenRetouched();
    const struct {
        int Opacity;
        int Strokes;
        int Share256; // of the difference brought back, in 1/256
    } cases[] = {{255, 1, 256}, {128, 1, 128}, {128, 2, 192}};
    for (const auto& c : cases) {
        UndoBrushTool->SetOpacity(c.Opacity);
        const int x = 20 + 30 * (&c - cases), y = 40;
        for (int i = 0; i < c.Strokes; ++i)
            Stroke({{x, y}});
        const TKvPixel got = PixelAt(Document()->ImagePixels(), x, y);
        const TKvPixel want = Original(x, y);
        for (const auto& [g, w, r] :
             {std::tuple{got.R, want.R, Retouched.R}, std::tuple{got.G, want.G, Retouched.G},
              std::tuple{got.B, want.B, Retouched.B}}) {
            const int expected = r + (w - r) * c.Share256 / 256;
            EXPECT_NEAR(g, expected, c.Strokes) << c.Opacity << " x" << c.Strokes;
        }
        if (c.Opacity == 255) {
            EXPECT_EQ(got, want);
        }
        // Far from the dab, nothing came back.
        EXPECT_EQ(PixelAt(Document()->ImagePixels(), x, y + 20), Retouched);
    }
    // Each stroke is one undo step.
    EXPECT_EQ(Document()->History().Count(), 1 + 4);
}

TEST_F(TUndoBrushTest, GoingOverASpotTwiceInOneStrokeIsTheSameAsOnce) {
    OpenRetouched();
    UndoBrushTool->SetOpacity(128);
    UndoBrushTool->SetHardness(100);
    // Moves of a quarter of the size: one dab per move, none between.
    UndoBrushTool->SetBrushSize(12);
    std::vector<TKvPoint> there;
    for (int x = 20; x <= 62; x += 3)
        there.push_back({x, 40});
    Stroke(there);
    const TKvPixelBuffer once = Current();
    EXPECT_NE(PixelAt(once, 40, 40), Retouched);
    Editor().Undo();
    std::vector<TKvPoint> andBack = there;
    andBack.insert(andBack.end(), there.rbegin(), there.rend());
    Stroke(andBack);
    EXPECT_TRUE(SamePixels(Document()->ImagePixels(), once));
    EXPECT_EQ(Document()->History().Count(), 2);
}

TEST_F(TUndoBrushTest, AStrokeAcrossTheEdgeChangesOnlyThePicture) {
    OpenRetouched(60, 40);
    UndoBrushTool->SetBrushSize(30);
    Stroke({{2, 2}, {-5, -5}});
    EXPECT_EQ(PixelAt(Document()->ImagePixels(), 0, 0), Original(0, 0));
    EXPECT_EQ(Document()->History().Count(), 2);
}

// O held over the view shows the original at the same zoom and scroll and
// says so in the status bar; letting go returns to the undo brush.
TEST_F(TUndoBrushTest, HoldingOShowsTheOriginalAndReturnsToTheBrush) {
    OpenRetouched();
    const QPoint spot = At(30, 30);
    ASSERT_EQ(ScreenPixel(Screen(), spot), Retouched);
    const TKvPoint origin = View()->MapMode().DeviceOrigin;
    HoldO();
    EXPECT_TRUE(OriginalImageTool->IsActive());
    EXPECT_EQ(OriginalImageTool->ReturnTool, UndoBrushTool);
    EXPECT_EQ(ScreenPixel(Screen(), spot), Original(30, 30));
    EXPECT_EQ(View()->MapMode().DeviceOrigin, origin);
    EXPECT_EQ(OriginalImageTool->OriginalStatusPanel->text(), QStringLiteral("Original"));
    Idle();
    ASSERT_NE(OriginalImageTool->ItemButton(), nullptr);
    EXPECT_TRUE(OriginalImageTool->ItemButton()->isDown());
    // The picture itself did not change.
    EXPECT_EQ(PixelAt(Document()->ImagePixels(), 30, 30), Retouched);

    ReleaseO();
    EXPECT_EQ(Editor().ActiveTool, UndoBrushTool);
    EXPECT_EQ(ScreenPixel(Screen(), spot), Retouched);
    EXPECT_TRUE(OriginalImageTool->OriginalStatusPanel->text().isEmpty());
    Idle();
    EXPECT_FALSE(OriginalImageTool->ItemButton()->isDown());
    EXPECT_EQ(View()->MapMode().DeviceOrigin, origin);
}

// O during a stroke of another tool: the original shows, the stroke waits,
// and it goes on once O is let go; it stays one undo step.
TEST_F(TUndoBrushTest, AStrokeInProgressResumesWhenOIsLetGo) {
    OpenRetouched();
    UndoBrushTool->SetBrushSize(5);
    Stroke({{20, 20}, {30, 20}}, false);
    HoldO();
    EXPECT_TRUE(OriginalImageTool->IsActive());
    EXPECT_TRUE(Document()->InOperation());
    MoveTo(60, 60, Qt::LeftButton); // not painted: the brush is not active
    ReleaseO();
    ASSERT_EQ(Editor().ActiveTool, UndoBrushTool);
    MoveTo(80, 20, Qt::LeftButton);
    QTest::mouseRelease(View()->viewport(), Qt::LeftButton, {}, At(80, 20));
    EXPECT_EQ(PixelAt(Document()->ImagePixels(), 25, 20), Original(25, 20));
    EXPECT_EQ(PixelAt(Document()->ImagePixels(), 80, 20), Original(80, 20));
    EXPECT_EQ(PixelAt(Document()->ImagePixels(), 60, 60), Retouched);
    EXPECT_EQ(Document()->History().Count(), 2);

    // A release of the button while the original shows ends the stroke there.
    Stroke({{20, 70}}, false);
    HoldO();
    QTest::mouseRelease(View()->viewport(), Qt::LeftButton, {}, At(20, 70));
    ReleaseO();
    EXPECT_FALSE(Document()->InOperation());
    EXPECT_EQ(Document()->History().Count(), 3);
    MoveTo(40, 70);
    EXPECT_EQ(PixelAt(Document()->ImagePixels(), 40, 70), Retouched);
}

// The toolbar item: text only, shows the original only while drawn pressed.
TEST_F(TUndoBrushTest, TheToolbarItemShowsTheOriginalWhileHeld) {
    QAction* item = OriginalImageTool->OriginalImageToolButton;
    ASSERT_NE(item, nullptr);
    EXPECT_TRUE(GraphicsEditor->StandardToolbar->actions().contains(item));
    EXPECT_EQ(item->text(), QStringLiteral("Original"));
    EXPECT_EQ(item->toolTip(), QStringLiteral("Original Image (hold the button or the O key)"));
    QToolButton* button = OriginalImageTool->ItemButton();
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->toolButtonStyle(), Qt::ToolButtonTextOnly);
    Idle();
    EXPECT_FALSE(item->isEnabled()); // no picture yet

    OpenRetouched();
    Idle();
    EXPECT_TRUE(item->isEnabled());
    QTest::mousePress(button, Qt::LeftButton);
    EXPECT_TRUE(OriginalImageTool->IsActive());
    EXPECT_EQ(ScreenPixel(Screen(), At(10, 10)), Original(10, 10));
    QTest::mouseRelease(button, Qt::LeftButton);
    EXPECT_EQ(Editor().ActiveTool, UndoBrushTool);
    EXPECT_EQ(ScreenPixel(Screen(), At(10, 10)), Retouched);

    // Recorded, it says what it shows.
    Record();
    QTest::mousePress(button, Qt::LeftButton);
    QTest::mouseRelease(button, Qt::LeftButton);
    EXPECT_EQ(Sink.Lines, (std::vector<std::string>{"MouseCurvedMove OriginalImage", "MouseDown",
                                                    "Message \"Original Image\"", "MouseUp",
                                                    "Message \"Corrected Image\""}));
    TKvDemoScriptParams name;
    name.SetString(0, "OriginalImageButton");
    QPoint point;
    ASSERT_TRUE(OriginalImageTool->GetDemoCommandPoint(name, point));
    EXPECT_LE((point - button->mapToGlobal(button->rect().center())).manhattanLength(), 2);
}

// An original smaller than the picture (a change that could not keep it in
// step): the brush brings back only what the original has and leaves the
// rest; O shows the original with the background around it.
TEST_F(TUndoBrushTest, AnOriginalSmallerThanThePictureIsNeverReadOutside) {
    OpenRetouched(120, 90);
    const TKvPixelBuffer current = Current();
    const auto small = Pattern(60, 40, 9);
    ASSERT_TRUE(Document()->SetImages(current, small->Pixels()));
    RunEventLoop(5);
    UndoBrushTool->SetBrushSize(40);
    Stroke({{55, 35}, {100, 70}});
    EXPECT_EQ(PixelAt(Document()->ImagePixels(), 55, 35), PixelAt(*small->Pixels(), 55, 35));
    EXPECT_EQ(PixelAt(Document()->ImagePixels(), 100, 70), Retouched);
    EXPECT_EQ(PixelAt(Document()->ImagePixels(), 65, 35), Retouched);

    const TKvPoint origin = View()->MapMode().DeviceOrigin;
    HoldO();
    EXPECT_EQ(View()->MapMode().DeviceOrigin, origin);
    const QImage shown = Screen();
    EXPECT_EQ(ScreenPixel(shown, At(10, 10)), PixelAt(*small->Pixels(), 10, 10));
    EXPECT_EQ(ScreenPixel(shown, At(100, 70)), TKvViewCanvas::BackgroundColor);
    ReleaseO();
    EXPECT_EQ(ScreenPixel(Screen(), At(100, 70)), Retouched);
}

TEST_F(TUndoBrushTest, ItsSettingsSurviveARestart) {
    UndoBrushTool->SetBrushSize(33);
    UndoBrushTool->SetOpacity(100);
    UndoBrushTool->SetHardness(50);
    UndoBrushTool->SetOptionsShown(true);
    ASSERT_TRUE(App->SaveSettingsPass());
    Restart();
    Compose();
    EXPECT_EQ(UndoBrushTool->BrushSize, 33);
    EXPECT_EQ(UndoBrushTool->Opacity, 100);
    EXPECT_EQ(UndoBrushTool->Hardness, 50);
    EXPECT_TRUE(UndoBrushTool->OptionsShown);
    EXPECT_EQ(UndoBrushTool->Frame->OpacityTrackBar->value(), 100);
}

// O while another tool is active (the lens) comes back to that tool, and O
// without a picture does nothing.
TEST_F(TUndoBrushTest, OReturnsToWhicheverToolWasActive) {
    Editor().SetActiveTool(SoftFocusLensTool);
    ASSERT_EQ(View(), nullptr);
    OriginalImageTool->ShowOriginal();
    EXPECT_EQ(Editor().ActiveTool, SoftFocusLensTool);
    OpenRetouched();
    Editor().SetActiveTool(SoftFocusLensTool);
    HoldO();
    EXPECT_TRUE(OriginalImageTool->IsActive());
    ReleaseO();
    EXPECT_EQ(Editor().ActiveTool, SoftFocusLensTool);
}

} // namespace
