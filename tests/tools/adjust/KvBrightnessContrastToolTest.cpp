// The brightness/contrast tool on the real program: track bars moved back and
// forth, Cancel, OK as one undo step, "Auto Correction" in simple and full
// mode and on a picture of one colour, the open change committed before a
// save and before the picture closes, the frame in English and Russian,
// settings and demonstration names.
#include "tools/retouch/DrawToolTestSupport.h"

#include "foundation/KvLocalizer.h"
#include "image/KvGraphicsFormats.h"
#include "shell/KvToolPanel.h"
#include "support/PictureFixtures.h"
#include "tools/adjust/KvBrightnessContrastTool.h"
#include "tools/adjust/KvRotateTool.h"
#include "tools/adjust/KvToneCurve.h"
#include "tools/adjust/KvToolOptions.h"

#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QToolButton>

namespace {

// Levels 30 ... 200: no pure black or white anywhere.
TKvPixelBuffer DullPicture(int W, int H) {
    TKvPixelBuffer picture(KvPixelFormat24, TKvRect{0, 0, W, H});
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            SetPixel(picture, x, y,
                     MakePixel(static_cast<uint8_t>(30 + (x * 7 + y) % 171),
                               static_cast<uint8_t>(30 + (x + y * 5) % 171),
                               static_cast<uint8_t>(30 + (x * 3 + y * 3) % 171)));
    return picture;
}

TKvPixelBuffer Through(const TKvPixels& Picture, const TKvLUT& Table) {
    TKvPixelBuffer result(KvPixelFormat24, Picture.GetBounds());
    ApplyToneTable(Picture, result, Picture.GetBounds(), Table);
    return result;
}

class TBrightnessContrastToolTest : public DrawToolTest {
protected:
    TKvBrightnessContrastFrame& Frame() { return *BrightnessContrastTool->Frame; }
    void Open(const TKvPixels& Picture) {
        OpenPicture(Picture);
        Idle();
        ChooseTool(BrightnessContrastTool);
    }
    void ShowOptions(bool Shown) {
        if (BrightnessContrastTool->OptionsShown != Shown) {
            QTest::mouseClick(Frame().ShowOptions, Qt::LeftButton);
            Idle();
        }
        ASSERT_EQ(BrightnessContrastTool->OptionsShown, Shown);
        ASSERT_EQ(Frame().BrightnessTrackBar->isVisible(), Shown);
    }
    // The track bar dragged through the positions, as its thumb would be.
    static void Slide(QSlider* Bar, std::initializer_list<int> Positions) {
        for (int position : Positions) {
            Bar->setSliderDown(true);
            Bar->setSliderPosition(position);
            Bar->setSliderDown(false);
        }
        Idle();
    }
    static void Press(QPushButton* Button) {
        Idle();
        ASSERT_TRUE(Button->isVisible()) << Button->objectName().toStdString();
        ASSERT_TRUE(Button->isEnabled()) << Button->objectName().toStdString();
        QTest::mouseClick(Button, Qt::LeftButton);
        Idle();
    }
    static int UndoCount() { return Document()->History().Current(); }
};

} // namespace

// Sixth of the tools, image 4; the frame starts simple, its options come on
// request and OK and Cancel are enabled only while a change is open.
TEST_F(TBrightnessContrastToolTest, TheFrameShowsItsOptionsOnRequest) {
    ASSERT_NE(BrightnessContrastTool, nullptr);
    EXPECT_EQ(BrightnessContrastTool->DemoName, "BrightnessContrast");
    EXPECT_TRUE(BrightnessContrastTool->Exclusive);
    EXPECT_FALSE(BrightnessContrastTool->ControlClass);
    Open(DullPicture(120, 90));
    EXPECT_TRUE(Frame().isVisible());
    EXPECT_TRUE(Frame().TitleLabel->font().bold());
    EXPECT_EQ(Frame().TitleLabel->text(), "Brightness & Contrast");
    EXPECT_EQ(Frame().AutoCorrectionButton->text(), "Auto Correction");
    EXPECT_FALSE(Frame().BrightnessTrackBar->isVisible());
    EXPECT_EQ(Frame().ShowOptions->text(), "Show More Options");
    ShowOptions(true);
    EXPECT_EQ(Frame().ShowOptions->text(), "Hide Options");
    EXPECT_EQ(Frame().BrightnessLabel->text(), "Brightness:");
    EXPECT_EQ(Frame().ContrastLabel->text(), "Contrast:");
    EXPECT_EQ(Frame().BrightnessTrackBar->minimum(), -127);
    EXPECT_EQ(Frame().ContrastTrackBar->maximum(), 127);
    EXPECT_EQ(Frame().ContrastTrackBar->tickInterval(), 16);
    EXPECT_FALSE(Frame().OkButton->isEnabled());
    EXPECT_FALSE(Frame().CancelButton->isEnabled());
    Slide(Frame().BrightnessTrackBar, {10});
    EXPECT_TRUE(Frame().OkButton->isEnabled());
    EXPECT_TRUE(Frame().CancelButton->isEnabled());
    // The other tools wait while the change is open.
    EXPECT_FALSE(RotateTool->Button->isEnabled());
    Press(Frame().CancelButton);
    EXPECT_FALSE(Frame().OkButton->isEnabled());
    EXPECT_TRUE(RotateTool->Button->isEnabled());
    // Both languages: every button shows its whole text in the panel.
    ExpectEveryButtonFits(&Frame(), "brightness-contrast-en");
    SetUILanguage(1049);
    Idle();
    EXPECT_NE(Frame().AutoCorrectionButton->text(), "Auto Correction");
    ExpectEveryButtonFits(&Frame(), "brightness-contrast-ru");
    SetUILanguage(1033);
}

// Every change is computed from the picture as the edit began: back and forth
// gives the picture back exactly, Cancel restores it, OK is one undo step.
TEST_F(TBrightnessContrastToolTest, TrackBarsRecomputeFromTheBeforeImage) {
    const TKvPixelBuffer picture = DullPicture(160, 120);
    Open(picture);
    ShowOptions(true);
    Slide(Frame().BrightnessTrackBar, {5, 20, 60, 33, 0});
    EXPECT_EQ(BrightnessContrastTool->Brightness, 0);
    EXPECT_TRUE(SamePixels(Current(), picture));
    Slide(Frame().BrightnessTrackBar, {60});
    Slide(Frame().ContrastTrackBar, {-40, 64});
    EXPECT_TRUE(SamePixels(Current(), Through(picture, BrightnessContrastTable(60, 64))));
    // What the view shows is the picture as it now is.
    const QImage screen = Screen();
    EXPECT_EQ(ScreenPixel(screen, At(17, 11)), PixelAt(Current(), 17, 11));
    EXPECT_FALSE(Editor().UndoMenuItem->isEnabled());
    Press(Frame().CancelButton);
    EXPECT_TRUE(SamePixels(Current(), picture));
    EXPECT_EQ(Frame().BrightnessTrackBar->value(), 0);
    EXPECT_EQ(Frame().ContrastTrackBar->value(), 0);
    EXPECT_EQ(UndoCount(), 0);

    Slide(Frame().ContrastTrackBar, {-64});
    Slide(Frame().BrightnessTrackBar, {-127});
    const TKvPixelBuffer changed = Through(picture, BrightnessContrastTable(-127, -64));
    EXPECT_TRUE(SamePixels(Current(), changed));
    Press(Frame().OkButton);
    EXPECT_EQ(UndoCount(), 1);
    EXPECT_EQ(BrightnessContrastTool->Brightness, 0);
    EXPECT_EQ(Frame().ContrastTrackBar->value(), 0);
    EXPECT_FALSE(Document()->Saved);
    EXPECT_TRUE(SamePixels(Document()->Backup(), changed));
    Idle();
    Editor().UndoMenuItem->trigger();
    Idle();
    EXPECT_TRUE(SamePixels(Current(), picture));
    Editor().RedoMenuItem->trigger();
    Idle();
    EXPECT_TRUE(SamePixels(Current(), changed));
    // Back to 0 before OK changes nothing and records nothing.
    Slide(Frame().BrightnessTrackBar, {40, 0});
    Press(Frame().OkButton);
    EXPECT_EQ(UndoCount(), 1);
}

// "Auto Correction" stretches the measured levels to 0 and 255: at once as one
// undo step in simple mode, awaiting OK with the options shown; a picture of
// one colour is left alone with nothing recorded.
TEST_F(TBrightnessContrastToolTest, AutoCorrectionStretchesTheLevels) {
    const TKvPixelBuffer picture = DullPicture(100, 80);
    const TKvAutoLevels levels = MeasureAutoLevels(picture);
    ASSERT_TRUE(levels.Usable());
    const TKvPixelBuffer stretched = Through(picture, AutoCorrectionTable(levels));
    Open(picture);
    Press(Frame().AutoCorrectionButton);
    EXPECT_TRUE(SamePixels(Current(), stretched));
    EXPECT_EQ(UndoCount(), 1);
    EXPECT_FALSE(Document()->InOperation());

    ShowOptions(true);
    Idle();
    Editor().UndoMenuItem->trigger();
    Idle();
    Press(Frame().AutoCorrectionButton);
    EXPECT_TRUE(Document()->InOperation());
    EXPECT_EQ(Frame().BrightnessTrackBar->value(), levels.Brightness());
    EXPECT_EQ(Frame().ContrastTrackBar->value(), levels.Contrast());
    EXPECT_TRUE(SamePixels(Current(), stretched));
    Press(Frame().OkButton);
    EXPECT_EQ(UndoCount(), 1);
    EXPECT_TRUE(SamePixels(Current(), stretched));

    // One grey: the line would be vertical and the picture black.
    TKvPixelBuffer grey(KvPixelFormat24, TKvRect{0, 0, 40, 30});
    FillRect(grey, grey.GetBounds(), MakePixel(90, 90, 90));
    Document()->Saved = true;
    OpenPicture(grey, "grey.png");
    Idle();
    ShowOptions(false);
    Press(Frame().AutoCorrectionButton);
    EXPECT_TRUE(SamePixels(Current(), grey));
    EXPECT_EQ(UndoCount(), 0);
    EXPECT_FALSE(Document()->InOperation());
}

// An open change is committed before a save: the file holds what the history
// holds and the picture is not marked saved with a change outside it. Opening
// another picture (as a demonstration does) or quitting commits it too, so the
// save question sees it.
TEST_F(TBrightnessContrastToolTest, AnOpenChangeIsCommittedBeforeSaveAndClose) {
    const TKvPixelBuffer picture = DullPicture(64, 48);
    Open(picture);
    ShowOptions(true);
    Slide(Frame().BrightnessTrackBar, {50});
    ASSERT_TRUE(Document()->InOperation());
    const TKvPixelBuffer changed = Through(picture, BrightnessContrastTable(50, 0));
    ASSERT_TRUE(Document()->Save());
    EXPECT_FALSE(Document()->InOperation());
    EXPECT_TRUE(Document()->Saved);
    EXPECT_EQ(UndoCount(), 1);
    EXPECT_EQ(Frame().BrightnessTrackBar->value(), 0);
    EXPECT_TRUE(SamePixels(Document()->Backup(), changed));
    TKvGraphicsDocument reread;
    TKvGraphicsFormats formats;
    int32_t format = KvFormatPng;
    ASSERT_TRUE(formats.Load(reread, PathOf("picture.png"), format));
    EXPECT_TRUE(SamePixels(reread.ImagePixels(), changed));

    // Closing with a change open: committed, so the question is asked.
    Slide(Frame().ContrastTrackBar, {30});
    QString shown;
    AnswerNext("No", &shown);
    Editor().CloseMenuItem->trigger();
    RunEventLoop(10);
    EXPECT_FALSE(shown.isEmpty());
    EXPECT_EQ(Document(), nullptr);
}

TEST_F(TBrightnessContrastToolTest, SettingsAndDemonstrationNames) {
    Open(DullPicture(50, 40));
    Record();
    ShowOptions(true);
    Slide(Frame().BrightnessTrackBar, {12});
    Press(Frame().OkButton);
    EXPECT_EQ(Sink.Lines, (std::vector<std::string>{"MouseCurvedMove BrightnessContrastOptions",
                                                    "BrightnessContrastShowOptions",
                                                    "BrightnessContrastBrightness 12",
                                                    "MouseCurvedMove BrightnessContrastPerform",
                                                    "BrightnessContrastPerform"}));
    const TKvPixelBuffer before = Current();
    TKvDemoScriptParams forty;
    forty.SetInteger(0, 40);
    EXPECT_TRUE(
        BrightnessContrastTool->ExecuteDemoCommand(nullptr, "BrightnessContrastContrast", forty));
    EXPECT_EQ(BrightnessContrastTool->Contrast, 40);
    EXPECT_TRUE(SamePixels(Current(), Through(before, BrightnessContrastTable(0, 40))));
    EXPECT_TRUE(
        BrightnessContrastTool->ExecuteDemoCommand(nullptr, "BRIGHTNESSCONTRASTCANCEL", {}));
    EXPECT_TRUE(SamePixels(Current(), before));
    EXPECT_TRUE(
        BrightnessContrastTool->ExecuteDemoCommand(nullptr, "BrightnessContrastHideOptions", {}));
    EXPECT_FALSE(BrightnessContrastTool->OptionsShown);
    QPoint point;
    TKvDemoScriptParams target;
    target.SetString(0, "BrightnessContrastAutoCorrection");
    ASSERT_TRUE(BrightnessContrastTool->GetDemoCommandPoint(target, point));
    const QPoint local = Frame().AutoCorrectionButton->mapFromGlobal(point);
    EXPECT_TRUE(Frame().AutoCorrectionButton->rect().contains(local));
    EXPECT_FALSE(
        BrightnessContrastTool->ExecuteDemoCommand(nullptr, "BrightnessContrastGamma", {}));
}

// Whether the options are shown survives a restart (settings element 1).
TEST_F(TBrightnessContrastToolTest, OptionsShownSurviveARestart) {
    Open(DullPicture(40, 30));
    ShowOptions(true);
    Editor().CloseCommand();
    Idle();
    ASSERT_TRUE(App->SaveSettingsPass());
    Restart();
    Compose();
    ASSERT_NE(BrightnessContrastTool, nullptr);
    EXPECT_TRUE(BrightnessContrastTool->OptionsShown);
    BrightnessContrastTool->SetOptionsShown(false);
    ASSERT_TRUE(App->SaveSettingsPass());
    Restart();
    Compose();
    EXPECT_FALSE(BrightnessContrastTool->OptionsShown);
}
