// The elastic tool on the real program, driven through the view with mouse
// events: its place and frame, what Warp, Bloat and Pucker strokes do to the
// picture, the strokes' undo steps while an edit is pending, OK and Cancel,
// the lock on the other tools, a lack of memory, the wheel and recording.
#include "tools/retouch/DrawToolTestSupport.h"

#include "shell/KvTBXUtils.h"
#include "shell/KvToolPanel.h"
#include "shell/Model.h"
#include "tools/elastic/KvFacePlasticTool.h"
#include "tools/retouch/KvSoftFocusLensTool.h"

#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QToolButton>
#include <limits>

namespace {

const TKvPixel White = MakePixel(255, 255, 255);
const TKvPixel Black = MakePixel(0, 0, 0);

// White with a black vertical line one pixel wide at x = LineX.
TKvPixelBuffer LinePicture(int W, int H, int LineX) {
    TKvPixelBuffer p(KvPixelFormat24, {0, 0, W, H});
    FillRect(p, p.GetBounds(), White);
    FillRect(p, {LineX, 0, LineX + 1, H}, Black);
    return p;
}

TKvPixelBuffer PatternPicture(int W, int H) {
    TKvPixelBuffer p(KvPixelFormat24, {0, 0, W, H});
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            SetPixel(p, x, y, PatternPixel(x, y, 5));
    return p;
}

// Restores the tile limit however a test ends.
struct TTileLimit {
    explicit TTileLimit(std::size_t Bytes) { SetElasticTileLimit(Bytes); }
    ~TTileLimit() { SetElasticTileLimit(std::numeric_limits<std::size_t>::max()); }
};

class TFacePlasticTest : public DrawToolTest {
protected:
    static TKvFacePlasticTool& Tool() { return *FacePlasticTool; }
    static TKvFacePlasticFrame& Frame() { return *FacePlasticTool->Frame; }
    void SetUpTool(const TKvPixels& Picture, int Size = 40, int Effect = ElasticWarp) {
        OpenPicture(Picture);
        Tool().Button->trigger();
        Tool().SetBrushSize(Size);
        Tool().SetEffect(Effect);
        Idle();
        ASSERT_TRUE(Tool().Active);
    }
    static int Position() { return Document()->History().Current(); }
};

TEST_F(TFacePlasticTest, ItsPlaceImageFrameAndTexts) {
    ASSERT_NE(FacePlasticTool, nullptr);
    EXPECT_EQ(Tool().DemoName, "Skewing");
    EXPECT_EQ(Tool().MaxBrushSize, 512);
    EXPECT_EQ(Tool().BrushType, ElasticCos);
    EXPECT_EQ(Tool().Effect, ElasticWarp);
    EXPECT_TRUE(Frame().CosTBXButton->isChecked());
    EXPECT_TRUE(Frame().WarpButton->isChecked());
    const QSlider* bar = Frame().SizeTrackBar;
    EXPECT_EQ(bar->maximum(), 512);
    EXPECT_EQ(bar->tickInterval(), 16);
    EXPECT_EQ(bar->pageStep(), 32);
    EXPECT_TRUE(Frame().TitleLabel->font().bold());
    // The second button of the tool panel, after the lens, with image 1.
    const QList<QAction*> buttons = ToolPanelModule->Toolbar->actions();
    ASSERT_GE(buttons.size(), 2);
    EXPECT_EQ(buttons.at(1), Tool().Button);
    EXPECT_EQ(ImageIndex(Tool().Button), 1);
    EXPECT_EQ(Tool().Button->toolTip(), QStringLiteral("Elastic"));
    EXPECT_EQ(Frame().TitleLabel->text(), QStringLiteral("Elastic"));
    EXPECT_EQ(Frame().EffectTntGroupBox->title(), QStringLiteral("Effect"));
    EXPECT_EQ(Frame().BrushTntGroupBox->title(), QStringLiteral("Brush"));
    EXPECT_EQ(Frame().WarpButton->text(), QStringLiteral("Warp"));
    EXPECT_EQ(Frame().BloatButton->toolTip(), QStringLiteral("Bloat"));
    EXPECT_EQ(Frame().PuckerButton->text(), QStringLiteral("Pucker"));
    // The seven images are our own and all there.
    for (QToolButton* b : Frame().findChildren<QToolButton*>())
        EXPECT_FALSE(b->icon().isNull()) << b->objectName().toStdString();

    SetUpTool(PatternPicture(80, 60), 33);
    EXPECT_EQ(Frame().SizeLabel->text(), QStringLiteral("Size: 33"));
    EXPECT_FALSE(Frame().OkButton->isEnabled());
    EXPECT_FALSE(Frame().CancelButton->isEnabled());
}

// A Warp drag of 10 pixels moves a vertical line by 10 at the stroke's
// centre, less further out and not at all beyond the brush.
TEST_F(TFacePlasticTest, AWarpDragMovesAVerticalLineByTheDragAtTheCentre) {
    SetUpTool(LinePicture(200, 150, 80), 40);
    Stroke({{80, 75}, {90, 75}});
    const TKvPixels image = Document()->ImagePixels();
    EXPECT_EQ(PixelAt(image, 90, 75), Black);
    EXPECT_EQ(PixelAt(image, 80, 75), White);
    // 10 rows off the centre the weight is cos(pi / 4): the line moved by about 7.
    int darkest = 0, at = 0;
    for (int x = 75; x < 95; ++x)
        if (255 - PixelAt(image, x, 85).G > darkest)
            darkest = 255 - PixelAt(image, x, 85).G, at = x;
    EXPECT_EQ(at, 87);
    // Beyond the brush the line stays where it was.
    for (int y : {0, 50, 100, 149})
        EXPECT_EQ(PixelAt(image, 80, y), Black) << y;
    EXPECT_EQ(Position(), 1);
    EXPECT_TRUE(Tool().EditPending);
    Idle();
    EXPECT_TRUE(Frame().OkButton->isEnabled());
    EXPECT_TRUE(Frame().CancelButton->isEnabled());
}

TEST_F(TFacePlasticTest, AStrokeThatChangesNothingLeavesNoStepAndNoPendingEdit) {
    const TKvPixelBuffer picture = PatternPicture(120, 90);
    SetUpTool(picture, 40);
    Stroke({{60, 45}});                     // a click
    Stroke({{60, 45}, {60, 45}, {60, 45}}); // moves of zero length
    EXPECT_TRUE(SamePixels(Document()->ImagePixels(), picture));
    EXPECT_EQ(Position(), 0);
    EXPECT_FALSE(Tool().EditPending);
    // A Bloat stroke dragged back to its start is no change either.
    Tool().SetEffect(ElasticBloat);
    Stroke({{60, 45}, {60, 45}});
    EXPECT_EQ(Position(), 0);
    EXPECT_FALSE(Tool().EditPending);
}

// Bloat and Pucker work around the point where the stroke began, whichever
// way the mouse goes: Bloat makes a dark dot there larger, Pucker smaller.
TEST_F(TFacePlasticTest, BloatAndPuckerAroundTheStartOfTheStroke) {
    struct {
        int Effect;
        bool Larger;
    } const cases[] = {{ElasticBloat, true}, {ElasticPucker, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Effect);
        TKvPixelBuffer picture(KvPixelFormat24, {0, 0, 200, 160});
        FillRect(picture, picture.GetBounds(), White);
        FillRect(picture, {90, 70, 111, 91}, Black); // 21 x 21 around (100, 80)
        SetUpTool(picture, 80, c.Effect);
        Stroke({{100, 80}, {140, 100}, {190, 150}});
        const TKvPixels image = Document()->ImagePixels();
        int dark = 0;
        for (int y = 40; y < 120; ++y)
            for (int x = 60; x < 140; ++x)
                dark += PixelAt(image, x, y).G < 128;
        if (c.Larger)
            EXPECT_GT(dark, 21 * 21 * 2);
        else
            EXPECT_LT(dark, 21 * 21 / 2);
        // The centre stays put and the displacement is symmetric around it.
        EXPECT_EQ(PixelAt(image, 100, 80), Black);
        const TKvDelta right = Tool().Displacement.At(115, 80);
        const TKvDelta left = Tool().Displacement.At(85, 80);
        EXPECT_FLOAT_EQ(right.DX, -left.DX);
        EXPECT_EQ(right.DX < 0, c.Larger);
        EXPECT_EQ(Position(), 1);
        Tool().CancelEdit();
    }
}

// Each stroke is an undo step of its own while the edit is pending; undone
// and redone it gives the same pixels; undoing the first stroke ends the edit.
TEST_F(TFacePlasticTest, StrokesUndoAndRedoOneByOneWhilePending) {
    const TKvPixelBuffer picture = PatternPicture(160, 120);
    SetUpTool(picture, 50);
    Stroke({{60, 60}, {66, 62}, {72, 64}});
    const TKvPixelBuffer first = Current();
    Stroke({{90, 50}, {90, 58}, {91, 70}});
    const TKvPixelBuffer second = Current();
    ASSERT_EQ(Position(), 2);
    EXPECT_FALSE(SamePixels(first, second));

    Editor().Undo();
    EXPECT_TRUE(SamePixels(Document()->ImagePixels(), first));
    EXPECT_TRUE(SamePixels(Document()->Backup(), first));
    EXPECT_TRUE(Tool().EditPending);
    Editor().Redo();
    EXPECT_TRUE(SamePixels(Document()->ImagePixels(), second));
    // A stroke after an undo builds on the field as the undo left it.
    Editor().Undo();
    Stroke({{90, 50}, {90, 58}, {91, 70}});
    EXPECT_TRUE(SamePixels(Document()->ImagePixels(), second));
    Editor().Undo();
    Editor().Undo();
    EXPECT_EQ(Position(), 0);
    EXPECT_FALSE(Tool().EditPending);
    EXPECT_TRUE(SamePixels(Document()->ImagePixels(), picture));
    Editor().Redo();
    EXPECT_TRUE(Tool().EditPending);
    EXPECT_TRUE(SamePixels(Document()->ImagePixels(), first));
}

TEST_F(TFacePlasticTest, CancelRestoresEveryPixelAndOkLeavesOneStep) {
    const TKvPixelBuffer picture = PatternPicture(200, 150);
    for (const bool ok : {false, true}) {
        SCOPED_TRACE(ok ? "OK" : "Cancel");
        SetUpTool(picture, 60);
        Stroke({{50, 50}, {60, 55}, {70, 60}});
        Tool().SetEffect(ElasticBloat);
        Stroke({{120, 80}, {150, 80}});
        Tool().SetEffect(ElasticPucker);
        Tool().SetBrushType(ElasticCos4);
        Stroke({{160, 40}, {160, 90}});
        ASSERT_EQ(Position(), 3);
        const TKvPixelBuffer result = Current();
        const TKvRect changed = Tool().ChangedRect;
        Idle();
        if (ok) {
            Frame().OkButton->click();
            EXPECT_EQ(Position(), 1);
            EXPECT_FALSE(Document()->History().CanRedo());
            EXPECT_TRUE(SamePixels(Document()->ImagePixels(), result));
            EXPECT_TRUE(SamePixels(Document()->Backup(), result));
            // The one step covers the union of the strokes' areas.
            const auto* state =
                dynamic_cast<TKvGraphicsCommandState*>(Document()->History().States(0));
            ASSERT_NE(state, nullptr);
            EXPECT_EQ(state->Rect, changed);
            Editor().Undo();
            EXPECT_TRUE(SamePixels(Document()->ImagePixels(), picture));
            Editor().Redo();
            EXPECT_TRUE(SamePixels(Document()->ImagePixels(), result));
        } else {
            Frame().CancelButton->click();
            EXPECT_EQ(Position(), 0);
            EXPECT_TRUE(SamePixels(Document()->ImagePixels(), picture));
            EXPECT_TRUE(SamePixels(Document()->Backup(), picture));
        }
        EXPECT_FALSE(Tool().EditPending);
        Idle();
        EXPECT_FALSE(Frame().OkButton->isEnabled());
    }
}

TEST_F(TFacePlasticTest, OtherToolsAreLockedWhileAnEditIsPending) {
    SetUpTool(PatternPicture(120, 90), 40);
    EXPECT_TRUE(Editor().CanUseTool(SoftFocusLensTool));
    Stroke({{50, 40}, {58, 44}});
    Idle();
    EXPECT_FALSE(Editor().CanUseTool(SoftFocusLensTool));
    EXPECT_FALSE(SoftFocusLensTool->Button->isEnabled());
    SoftFocusLensTool->Button->trigger();
    EXPECT_EQ(Editor().ActiveTool, &Tool());
    EXPECT_TRUE(Editor().CanUseTool(&Tool()));
    Frame().OkButton->click();
    Idle();
    EXPECT_TRUE(Editor().CanUseTool(SoftFocusLensTool));
    EXPECT_TRUE(SoftFocusLensTool->Button->isEnabled());
}

// Without memory for the field's tiles the stroke is taken back whole and a
// message says so; an edit it would have opened is not pending.
TEST_F(TFacePlasticTest, ALackOfMemoryEndsTheStrokeWithAMessageAndChangesNothing) {
    const TKvPixelBuffer picture = PatternPicture(300, 200);
    SetUpTool(picture, 60);
    QString shown;
    {
        TTileLimit limit(ElasticTileBytes());
        AnswerNext(QStringLiteral("OK"), &shown);
        Stroke({{100, 100}, {110, 104}, {120, 108}});
    }
    EXPECT_TRUE(shown.contains(QStringLiteral("not enough memory")));
    EXPECT_TRUE(SamePixels(Document()->ImagePixels(), picture));
    EXPECT_EQ(Position(), 0);
    EXPECT_FALSE(Tool().EditPending);

    // In a pending edit: the failed stroke goes, the earlier one stays.
    Stroke({{100, 100}, {110, 104}});
    const TKvPixelBuffer first = Current();
    shown.clear();
    {
        // Room for the first dab's tiles but not for the far end of the stroke.
        TTileLimit limit(ElasticTileBytes() + 4 * 64 * 64 * 3);
        AnswerNext(QStringLiteral("OK"), &shown);
        Stroke({{40, 40}, {60, 60}, {200, 150}, {260, 180}});
    }
    EXPECT_FALSE(shown.isEmpty());
    EXPECT_TRUE(SamePixels(Document()->ImagePixels(), first));
    EXPECT_EQ(Position(), 1);
    EXPECT_TRUE(Tool().EditPending);
    Stroke({{200, 150}, {190, 140}});
    EXPECT_EQ(Position(), 2);
}

TEST_F(TFacePlasticTest, TheWheelStepGrowsWithTheSize) {
    SetUpTool(PatternPicture(120, 90), 30);
    MoveTo(60, 45); // the wheel turns over the picture
    struct {
        int Size, Steps, Expected;
    } const cases[] = {
        {30, 1, 31}, {49, -1, 48}, {150, 1, 152}, {250, -1, 246}, {506, 1, 512}, {512, 1, 512},
    };
    for (const auto& c : cases) {
        Tool().SetBrushSize(c.Size);
        Wheel(c.Steps);
        EXPECT_EQ(Tool().BrushSize, c.Expected) << c.Size;
    }
}

TEST_F(TFacePlasticTest, ButtonsRecordAndDemonstrationsPressThem) {
    SetUpTool(PatternPicture(120, 90), 30);
    Record();
    Frame().BloatButton->click();
    Frame().Cos12TBXButton->click();
    EXPECT_EQ(Tool().Effect, ElasticBloat);
    EXPECT_EQ(Tool().BrushType, ElasticCos12);
    const std::vector<std::string> expected = {"MouseCurvedMove SkewingBloat", "SkewingBloat",
                                               "MouseCurvedMove SkewingCos12BrushType",
                                               "SkewingCos12BrushType"};
    EXPECT_EQ(Sink.Lines, expected);
    DemonstrationModule->SetRecordingSink(nullptr);
    TKvDemoScriptParams none;
    ASSERT_TRUE(DemonstrationModule->RunModuleCommand("SkewingCos4BrushType", none));
    EXPECT_EQ(Tool().BrushType, ElasticCos4);
    EXPECT_TRUE(Frame().Cos4TBXButton->isChecked());
    ASSERT_TRUE(DemonstrationModule->RunModuleCommand("SkewingPucker", none));
    EXPECT_EQ(Tool().Effect, ElasticPucker);
    QPoint point;
    TKvDemoScriptParams params;
    params.SetString(0, "SkewingCancel");
    ASSERT_TRUE(DemonstrationModule->ResolveTargetPoint(params, point));
}

TEST_F(TFacePlasticTest, SizeBrushAndEffectSurviveARestartAndBadValuesAreIgnored) {
    Tool().SetBrushSize(321);
    Tool().SetBrushType(ElasticCos12);
    Tool().SetEffect(ElasticPucker);
    ASSERT_TRUE(App->SaveSettingsPass());
    Restart();
    Compose();
    EXPECT_EQ(Tool().BrushSize, 321);
    EXPECT_EQ(Tool().BrushType, ElasticCos12);
    EXPECT_EQ(Tool().Effect, ElasticPucker);
    EXPECT_TRUE(Frame().Cos12TBXButton->isChecked());
    EXPECT_TRUE(Frame().PuckerButton->isChecked());
    EXPECT_EQ(Frame().SizeTrackBar->value(), 321);
    // Values no button stands for change nothing.
    for (const int bad : {-1, 4, 1000}) {
        Tool().SetBrushType(bad);
        Tool().SetEffect(bad);
    }
    EXPECT_EQ(Tool().BrushType, ElasticCos12);
    EXPECT_EQ(Tool().Effect, ElasticPucker);
}

// After Cancel the strokes can be redone; redone while another tool is
// active they come back all together, and the elastic tool becomes active
// again so that the edit ends with OK or Cancel.
TEST_F(TFacePlasticTest, StrokesRedoneUnderAnotherToolComeBackTogether) {
    const TKvPixelBuffer picture = PatternPicture(160, 120);
    SetUpTool(picture, 50);
    Stroke({{40, 40}, {48, 44}});
    Stroke({{100, 60}, {100, 70}});
    const TKvPixelBuffer result = Current();
    Idle();
    Frame().CancelButton->click();
    // The other tools are free at once, not one idle pass later.
    EXPECT_FALSE(Editor().ToolLock);
    Idle();
    SoftFocusLensTool->Button->trigger();
    Idle();
    ASSERT_EQ(Editor().ActiveTool, SoftFocusLensTool);
    Editor().Redo();
    EXPECT_EQ(Position(), 2);
    EXPECT_TRUE(SamePixels(Document()->ImagePixels(), result));
    EXPECT_TRUE(Tool().EditPending);
    Idle();
    EXPECT_EQ(Editor().ActiveTool, &Tool());
    EXPECT_FALSE(Editor().CanUseTool(SoftFocusLensTool));
    // A stroke continues the edit from where the redo left it.
    Stroke({{120, 90}, {126, 96}});
    EXPECT_EQ(Position(), 3);
    Idle();
    Frame().CancelButton->click();
    EXPECT_TRUE(SamePixels(Document()->ImagePixels(), picture));
}

TEST_F(TFacePlasticTest, ClosingThePictureEndsAPendingEdit) {
    SetUpTool(PatternPicture(120, 90), 40);
    Stroke({{50, 40}, {58, 44}});
    ASSERT_TRUE(Tool().EditPending);
    Document()->Saved = true; // nothing to ask
    Editor().CloseCommand();
    Idle();
    EXPECT_FALSE(Tool().EditPending);
    EXPECT_FALSE(Editor().ToolLock);
    // The next picture starts a new edit of its own.
    const TKvPixelBuffer next = PatternPicture(90, 70);
    OpenPicture(next, "next.png");
    Tool().Button->trigger();
    Stroke({{30, 30}, {36, 33}});
    EXPECT_EQ(Position(), 1);
    Idle();
    Frame().CancelButton->click();
    EXPECT_TRUE(SamePixels(Document()->ImagePixels(), next));
}

// Every button shows inside the panel in English and Russian (with
// VISELLA_SHOTS naming a folder, pictures of the panel for a look by eye).
TEST_F(TFacePlasticTest, EveryButtonFitsThePanelInEachLanguage) {
    SetUpTool(PatternPicture(120, 90), 30);
    for (uint16_t language : {uint16_t(1033), uint16_t(1049)}) {
        SetUILanguage(language);
        Idle();
        ExpectEveryButtonFits(&Frame(),
                              QStringLiteral("elastic-%1").arg(language == 1033 ? "en" : "ru"));
    }
    SetUILanguage(1033);
}

} // namespace
