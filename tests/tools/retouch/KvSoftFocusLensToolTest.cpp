// The soft-focus lens on the real program, driven through the view with mouse
// events: its place among the tools, its frame and texts, the outline of the
// painted area, and what a stroke does to the picture.
#include "tools/retouch/DrawToolTestSupport.h"
#include "tools/retouch/SkinPicture.h"

#include "shell/KvToolPanel.h"
#include "shell/Model.h"
#include "tools/retouch/KvSoftFocusLensTool.h"

#include <QLabel>
#include <QSlider>
#include <cmath>
#include <random>

namespace {

// A serpentine path over the rectangle (X0, Y0) - (X1, Y1), rows Step apart.
std::vector<TKvPoint> Serpentine(int X0, int Y0, int X1, int Y1, int Step) {
    std::vector<TKvPoint> path;
    bool right = true;
    for (int y = Y0; y <= Y1; y += Step, right = !right)
        for (int i = 0; i <= (X1 - X0) / 3; ++i)
            path.push_back({right ? X0 + 3 * i : X1 - 3 * i, y});
    return path;
}

class TSoftFocusLensTest : public DrawToolTest {
protected:
    TKvSoftFocusLensToolControl& Control() {
        return *static_cast<TKvSoftFocusLensToolControl*>(SoftFocusLensTool->Controls().at(0));
    }
    // Paints Path and keeps the painted area as the tool saw it before the release.
    TKvRunRegion PaintedBy(const std::vector<TKvPoint>& Path) {
        Stroke(Path, false);
        TKvRunRegion painted = SoftFocusLensTool->LensRegion;
        QTest::mouseRelease(View()->viewport(), Qt::LeftButton, {},
                            At(Path.back().X, Path.back().Y));
        return painted;
    }
    void SetUpLens(const TKvPixels& Picture) {
        Editor().SetActiveTool(SoftFocusLensTool);
        OpenPicture(Picture);
    }
};

TEST_F(TSoftFocusLensTest, TheSecondToolWithImage0ItsFrameAndItsTexts) {
    ASSERT_NE(SoftFocusLensTool, nullptr);
    EXPECT_EQ(SoftFocusLensTool->DemoName, "SoftFocusLens");
    EXPECT_EQ(SoftFocusLensTool->BrushSize, 25);
    EXPECT_EQ(SoftFocusLensTool->MaxBrushSize, 200);
    EXPECT_EQ(SoftFocusLensTool->Opacity, 255);
    EXPECT_TRUE(SoftFocusLensTool->AvailableInPluginMode);
    const QSlider* bar = SoftFocusLensTool->Frame->SizeTrackBar;
    EXPECT_EQ(bar->minimum(), 1);
    EXPECT_EQ(bar->maximum(), 200);
    EXPECT_EQ(bar->tickInterval(), 20);
    EXPECT_EQ(bar->value(), 25);
    EXPECT_TRUE(SoftFocusLensTool->Frame->TitleLabel->font().bold());
    EXPECT_TRUE(SoftFocusLensTool->Frame->TitleLabel->font().underline());
    // Its button is the first of the tool panel (the original-image tool,
    // created before it, has its button elsewhere) and shows image 0.
    const QList<QAction*> buttons = ToolPanelModule->Toolbar->actions();
    ASSERT_FALSE(buttons.isEmpty());
    EXPECT_EQ(buttons.front(), SoftFocusLensTool->Button);
    EXPECT_EQ(ImageIndex(SoftFocusLensTool->Button), 0);
    EXPECT_EQ(ImageListOf(SoftFocusLensTool->Button), Model->ToolImages);
    EXPECT_EQ(SoftFocusLensTool->Button->toolTip(), QStringLiteral("Soft-Focus Lens"));
    EXPECT_EQ(SoftFocusLensTool->Frame->TitleLabel->text(), QStringLiteral("Soft-Focus Lens"));

    // The size label follows the size on the idle pass; the frame is enabled
    // only while the tool is active and usable.
    TKvPixelBuffer grey(KvPixelFormat24, {0, 0, 60, 40});
    OpenPicture(grey);
    SoftFocusLensTool->SetBrushSize(40);
    Editor().SetActiveTool(nullptr);
    Idle();
    EXPECT_EQ(SoftFocusLensTool->Frame->SizeLabel->text(), QStringLiteral("Size: 40"));
    EXPECT_FALSE(SoftFocusLensTool->Frame->SizeTrackBar->isEnabled());
    SoftFocusLensTool->Button->trigger();
    Idle();
    EXPECT_TRUE(SoftFocusLensTool->Button->isChecked());
    EXPECT_TRUE(SoftFocusLensTool->Frame->SizeTrackBar->isEnabled());
}

// The program starts with the rotate tool; the lens chosen by its button has
// its options enabled once a picture is open, and the first drag on the
// picture retouches it.
TEST_F(TSoftFocusLensTest, TheLensChosenByItsButtonIsReadyForTheFirstDrag) {
    EXPECT_NE(Editor().ActiveTool, SoftFocusLensTool);
    const TSkin skin = MakeSkin(200, 140);
    OpenPicture(skin.Blemished);
    Idle();
    SoftFocusLensTool->Button->trigger();
    Idle();
    EXPECT_TRUE(SoftFocusLensTool->Active);
    EXPECT_TRUE(SoftFocusLensTool->Button->isChecked());
    EXPECT_TRUE(SoftFocusLensTool->Button->isEnabled());
    EXPECT_TRUE(SoftFocusLensTool->Frame->SizeTrackBar->isEnabled());
    Stroke(Serpentine(50, 40, 150, 100, 15));
    EXPECT_EQ(Document()->History().Count(), 1);
    EXPECT_FALSE(SamePixels(Document()->ImagePixels(), skin.Blemished));
}

TEST_F(TSoftFocusLensTest, DemonstrationNames) {
    TKvDemoScriptParams size;
    size.SetInteger(0, 60);
    EXPECT_TRUE(SoftFocusLensTool->ExecuteDemoCommand(nullptr, "VISELLABRUSHSIZE", size));
    EXPECT_EQ(SoftFocusLensTool->BrushSize, 60);
    EXPECT_TRUE(
        SoftFocusLensTool->ExecuteDemoCommand(nullptr, "SOFTFOCUSLENSSIZE", TKvDemoScriptParams()));
    EXPECT_EQ(SoftFocusLensTool->BrushSize, 60);
    EXPECT_TRUE(SoftFocusLensTool->ExecuteDemoCommand(nullptr, "VISELLABRUSHTOOL", size));
    EXPECT_EQ(Editor().ActiveTool, SoftFocusLensTool);

    Record();
    SoftFocusLensTool->SetBrushSize(30);
    EXPECT_EQ(Sink.Lines, std::vector<std::string>{"SoftFocusLensSize 30"});

    TKvDemoScriptParams bar;
    bar.SetString(0, "VisellaBrushSize");
    QPoint point;
    ASSERT_TRUE(SoftFocusLensTool->GetDemoCommandPoint(bar, point));
    const QSlider* slider = SoftFocusLensTool->Frame->SizeTrackBar;
    EXPECT_LE((point - slider->mapToGlobal(slider->rect().center())).manhattanLength(), 2);
}

TEST_F(TSoftFocusLensTest, TheStrokeIsOutlinedAndOnlyTheReleaseChangesThePicture) {
    const TSkin skin = MakeSkin(160, 120);
    SetUpLens(skin.Blemished);
    SoftFocusLensTool->SetBrushSize(11);
    Stroke({{40, 40}, {45, 40}, {50, 40}, {55, 40}, {60, 40}}, false);
    // Nothing changed yet; the painted area is outlined.
    EXPECT_TRUE(SamePixels(Document()->ImagePixels(), skin.Blemished));
    EXPECT_EQ(SoftFocusLensTool->LensRegion.BoundingBox(), (TKvRect{35, 35, 66, 46}));
    const QImage screen = Screen();
    const TKvPixel border = PixelAt(skin.Blemished, 50, 35);
    EXPECT_EQ(ScreenPixel(screen, At(50, 35)), Inverted(border)); // the painted area's top edge
    EXPECT_EQ(ScreenPixel(screen, At(50, 37)), PixelAt(skin.Blemished, 50, 37));
    EXPECT_EQ(ScreenPixel(screen, At(50, 33)), PixelAt(skin.Blemished, 50, 33));
    EXPECT_TRUE(Control().GetFrameRect(View()->MapMode()).Left <= At(35, 35).x() - 1);

    QTest::mouseRelease(View()->viewport(), Qt::LeftButton, {}, At(60, 40));
    EXPECT_TRUE(SoftFocusLensTool->LensRegion.IsEmpty());
    EXPECT_EQ(SoftFocusLensTool->LensMask.Data(), nullptr);
    EXPECT_FALSE(SamePixels(Document()->ImagePixels(), skin.Blemished));
    // The outline went with it.
    EXPECT_EQ(ScreenPixel(Screen(), At(50, 35)), PixelAt(Document()->ImagePixels(), 50, 35));
}

TEST_F(TSoftFocusLensTest, AFlatAreaStaysAsItIsAndLeavesNoRecord) {
    TKvPixelBuffer flat(KvPixelFormat24, {0, 0, 120, 90});
    FillRect(flat, flat.GetBounds(), MakePixel(200, 150, 120));
    SetUpLens(flat);
    Stroke(Serpentine(20, 20, 100, 70, 10));
    EXPECT_TRUE(SamePixels(Document()->ImagePixels(), flat));
    EXPECT_EQ(Document()->History().Count(), 0);
    EXPECT_FALSE(Document()->InOperation());
}

TEST_F(TSoftFocusLensTest, OneStrokeIsOneUndoStep) {
    const TSkin skin = MakeSkin(200, 140);
    SetUpLens(skin.Blemished);
    SoftFocusLensTool->SetBrushSize(40);
    Stroke(Serpentine(50, 40, 150, 100, 15));
    ASSERT_EQ(Document()->History().Count(), 1);
    const TKvPixelBuffer after = Current();
    EXPECT_FALSE(SamePixels(after, skin.Blemished));
    Editor().Undo();
    EXPECT_TRUE(SamePixels(Document()->ImagePixels(), skin.Blemished));
    Editor().Redo();
    EXPECT_TRUE(SamePixels(Document()->ImagePixels(), after));
}

TEST_F(TSoftFocusLensTest, AbortingDuringAStrokeChangesNothing) {
    const TSkin skin = MakeSkin(200, 140);
    SetUpLens(skin.Blemished);
    SoftFocusLensTool->SetBrushSize(40);
    Stroke(Serpentine(50, 40, 150, 100, 15), false);
    SoftFocusLensTool->ResetInput(); // the user stopped the demonstration
    EXPECT_FALSE(Control().Stroking);
    EXPECT_FALSE(SoftFocusLensTool->StrokeCancelled);
    EXPECT_TRUE(SoftFocusLensTool->LensRegion.IsEmpty());
    EXPECT_TRUE(SamePixels(Document()->ImagePixels(), skin.Blemished));
    EXPECT_EQ(Document()->History().Count(), 0);
    QTest::mouseRelease(View()->viewport(), Qt::LeftButton, {}, At(150, 100));
    EXPECT_TRUE(SamePixels(Document()->ImagePixels(), skin.Blemished));
    // The next stroke works again.
    Stroke(Serpentine(50, 40, 150, 100, 15));
    EXPECT_EQ(Document()->History().Count(), 1);
}

TEST_F(TSoftFocusLensTest, ClosingThePictureDuringAStrokeEndsTheStrokeFirst) {
    const TSkin skin = MakeSkin(200, 140);
    SetUpLens(skin.Blemished);
    SoftFocusLensTool->SetBrushSize(40);
    Stroke(Serpentine(50, 40, 150, 100, 15), false);
    AnswerNext(QStringLiteral("No"));
    Editor().CloseCommand();
    RunEventLoop(10);
    EXPECT_EQ(Document(), nullptr);
    EXPECT_EQ(SoftFocusLensTool->StrokeControl, nullptr);
    EXPECT_TRUE(SoftFocusLensTool->LensRegion.IsEmpty());
    // A new picture paints from a clean start.
    SetUpLens(skin.Clean);
    Stroke({{20, 20}});
    const TKvRect dab = BrushRect(20, 20, 40);
    for (int y = 0; y < 140; ++y)
        for (int x = 0; x < 200; ++x)
            if (!dab.Contains(x, y)) {
                ASSERT_EQ(PixelAt(Document()->ImagePixels(), x, y), PixelAt(skin.Clean, x, y))
                    << x << "," << y;
            }
}

TEST_F(TSoftFocusLensTest, PaintingTwiceInOneStrokeIsPaintingOnce) {
    const TSkin skin = MakeSkin(200, 140);
    SetUpLens(skin.Blemished);
    SoftFocusLensTool->SetBrushSize(30);
    const std::vector<TKvPoint> once = Serpentine(50, 40, 150, 100, 12);
    Stroke(once);
    const TKvPixelBuffer single = Current();
    Editor().Undo();
    std::vector<TKvPoint> twice = once;
    twice.insert(twice.end(), once.rbegin(), once.rend());
    Stroke(twice);
    EXPECT_TRUE(SamePixels(Current(), single));
    EXPECT_EQ(Document()->History().Count(), 1);
}

TEST_F(TSoftFocusLensTest, UnpaintedPixelsNeitherChangeNorContribute) {
    const TSkin skin = MakeSkin(200, 140);
    SetUpLens(skin.Blemished);
    SoftFocusLensTool->SetBrushSize(30);
    const std::vector<TKvPoint> path = Serpentine(60, 50, 140, 90, 12);
    const TKvRunRegion painted = PaintedBy(path);
    ASSERT_FALSE(painted.IsEmpty());
    const TKvPixelBuffer first = Current();

    // The same picture with everything outside the painted area made different.
    TKvPixelBuffer other(KvPixelFormat24, {0, 0, 200, 140});
    std::mt19937 random(3);
    for (int y = 0; y < 140; ++y)
        for (int x = 0; x < 200; ++x)
            SetPixel(other, x, y,
                     painted.Contains(x, y)
                         ? PixelAt(skin.Blemished, x, y)
                         : MakePixel(static_cast<uint8_t>(random()), static_cast<uint8_t>(random()),
                                     static_cast<uint8_t>(random())));
    AnswerNext(QStringLiteral("No")); // the first picture is not saved
    OpenPicture(other, "other.png");
    PaintedBy(path);
    const TKvPixelBuffer second = Current();
    for (int y = 0; y < 140; ++y)
        for (int x = 0; x < 200; ++x) {
            if (painted.Contains(x, y)) {
                ASSERT_EQ(PixelAt(first, x, y), PixelAt(second, x, y)) << x << "," << y;
            } else {
                ASSERT_EQ(PixelAt(first, x, y), PixelAt(skin.Blemished, x, y)) << x << "," << y;
                ASSERT_EQ(PixelAt(second, x, y), PixelAt(other, x, y)) << x << "," << y;
            }
        }
}

TEST_F(TSoftFocusLensTest, SpotAndCreaseFlattenWhileTheTextureStays) {
    const TSkin skin = MakeSkin(200, 140);
    SetUpLens(skin.Blemished);
    SoftFocusLensTool->SetBrushSize(50);
    const TKvRunRegion painted = PaintedBy(Serpentine(30, 20, 170, 120, 15));
    const TKvPixelBuffer after = Current();
    // The blemishes lie well inside the painted area.
    for (int y = 0; y < 140; ++y)
        for (int x = 0; x < 200; ++x)
            if (skin.Spot[static_cast<std::size_t>(y * 200 + x)] ||
                skin.Crease[static_cast<std::size_t>(y * 200 + x)]) {
                ASSERT_TRUE(painted.Contains(x, y)) << x << "," << y;
            }

    // The typical ripple: the mean absolute high-pass of the clean texture;
    // the texture kept: the high-pass deviation away from the blemishes.
    double ripple = 0, before = 0, kept = 0;
    int n = 0;
    for (int y = 30; y < 110; ++y)
        for (int x = 40; x < 160; ++x) {
            bool near = false;
            for (int dy = -6; dy <= 6 && !near; ++dy)
                for (int dx = -6; dx <= 6 && !near; ++dx)
                    near = skin.Spot[static_cast<std::size_t>((y + dy) * 200 + x + dx)] ||
                           skin.Crease[static_cast<std::size_t>((y + dy) * 200 + x + dx)];
            if (near)
                continue;
            const double h = HighPass(skin.Clean, x, y), a = HighPass(after, x, y);
            ripple += std::fabs(h);
            before += h * h;
            kept += a * a;
            ++n;
        }
    ASSERT_GT(n, 1000);
    ripple /= n;
    const double keptShare = std::sqrt(kept / before);
    EXPECT_GE(keptShare, 0.75) << "texture kept";

    EXPECT_GT(Depth(skin, skin.Spot, skin.Blemished), 25);
    EXPECT_GT(Depth(skin, skin.Crease, skin.Blemished), 25);
    // At least 85 % of the depth goes, as for a pen three times the blemish
    // (here far more), and what is left is no deeper than a few ripples.
    EXPECT_LE(Depth(skin, skin.Spot, after), 0.15 * Depth(skin, skin.Spot, skin.Blemished));
    EXPECT_LE(Depth(skin, skin.Crease, after), 0.15 * Depth(skin, skin.Crease, skin.Blemished));
    EXPECT_LE(Depth(skin, skin.Spot, after), 3 * ripple) << "ripple " << ripple;
    EXPECT_LE(Depth(skin, skin.Crease, after), 3 * ripple) << "ripple " << ripple;
}

} // namespace
