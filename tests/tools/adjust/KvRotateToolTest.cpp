// The rotate and flip tool on the real program: the start-up tool in the
// preview mode, both modes driven by mouse clicks on its frame giving the
// same pictures, the preview's orientation, undo and redo, demonstration names.
#include "tools/adjust/RotationTestSupport.h"
#include "tools/retouch/DrawToolTestSupport.h"

#include "foundation/KvLocalizer.h"
#include "shell/KvToolPanel.h"
#include "support/PictureFixtures.h"
#include "tools/adjust/KvRotateTool.h"
#include "tools/adjust/KvToolOptions.h"

#include <QDir>
#include <QDockWidget>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QToolButton>
#include <algorithm>
#include <cstdlib>

namespace {

// A W x H picture whose every pixel tells where it is.
TKvPixelBuffer PatternPicture(int W, int H) {
    TKvPixelBuffer picture(KvPixelFormat24, TKvRect{0, 0, W, H});
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            SetPixel(picture, x, y, PatternPixel(x, y, 0));
    return picture;
}

const TKvRotation Codes[] = {opRotateLeft, opRotateRight, opFlipHorizontal, opFlipVertical};

class TRotateToolTest : public DrawToolTest {
protected:
    TKvRotateFrame& Frame() { return *RotateTool->Frame; }
    // A click near the left end of Button: a radio button takes clicks only on
    // its indicator and text, whatever width the panel gives it.
    static void Click(QAbstractButton* Button) {
        ASSERT_TRUE(Button->isVisible()) << Button->objectName().toStdString();
        ASSERT_TRUE(Button->isEnabled()) << Button->objectName().toStdString();
        QTest::mouseClick(Button, Qt::LeftButton, {},
                          QPoint(std::min(8, Button->width() / 2), Button->height() / 2));
        Idle();
    }
    // The frame's mode, switched with a click on the link when it differs.
    void Mode(bool Preview) {
        if (RotateTool->OptionsShown != Preview)
            Click(Frame().ShowOptions);
        ASSERT_EQ(RotateTool->OptionsShown, Preview);
    }
    QPushButton* ButtonOf(TKvRotation Code) {
        switch (Code) {
        case opRotateLeft:
            return Frame().RotateLeftButton;
        case opRotateRight:
            return Frame().RotateRightButton;
        case opFlipHorizontal:
            return Frame().FlipHorizontalButton;
        default:
            return Frame().FlipVerticalButton;
        }
    }
};

} // namespace

// The program starts with this tool active, its button checked with image 5,
// in the preview mode with "Rotate Right" chosen; the link hides the options.
TEST_F(TRotateToolTest, TheStartToolInThePreviewMode) {
    ASSERT_NE(RotateTool, nullptr);
    EXPECT_EQ(Editor().ActiveTool, RotateTool);
    EXPECT_EQ(RotateTool->DemoName, "Rotation");
    Idle();
    EXPECT_TRUE(RotateTool->Button->isChecked());
    EXPECT_EQ(RotateTool->Button->icon().cacheKey(),
              ToolPanelModule->Toolbar->ButtonFor(RotateTool->Button)->icon().cacheKey());
    EXPECT_TRUE(RotateTool->OptionsShown);
    EXPECT_TRUE(Frame().PreviewControl->isVisible());
    EXPECT_FALSE(Frame().RotateRightButton->isVisible());
    EXPECT_TRUE(Frame().RotateRightRadioButton->isChecked());
    EXPECT_EQ(Frame().RotateButton->text(), "Rotate Right");
    EXPECT_EQ(Frame().ShowOptions->text(), "Hide Options");
    EXPECT_TRUE(Frame().TitleLabel->font().bold());
    EXPECT_EQ(Frame().TitleLabel->text(), "Rotation & Flip");
    // Without a document nothing can be done and the preview is empty.
    EXPECT_FALSE(Frame().RotateButton->isEnabled());
    EXPECT_FALSE(RotateTool->RotateRight());
    EXPECT_EQ(Frame().Preview, nullptr);

    // The link switches to the four buttons and back.
    OpenPicture(PatternPicture(64, 48));
    Idle();
    Mode(false);
    EXPECT_FALSE(Frame().PreviewControl->isVisible());
    EXPECT_TRUE(Frame().RotateRightButton->isVisible());
    EXPECT_EQ(Frame().ShowOptions->text(), "Show More Options");
    EXPECT_EQ(Frame().Thumbnail, nullptr);
    Mode(true);
    EXPECT_NE(Frame().Preview, nullptr);
}

// Each operation, by its button in the simple mode and by its choice and the
// perform button in the preview mode, gives the same picture; one record
// each, undone and redone exactly.
TEST_F(TRotateToolTest, ImmediateAndPreviewModesGiveTheSamePictures) {
    const TKvPixelBuffer start = PatternPicture(64, 48);
    OpenPicture(start);
    Document()->SetCropRect({10, 20, 40, 35});
    for (TKvRotation code : Codes) {
        SCOPED_TRACE(static_cast<int>(code));
        Mode(false);
        Click(ButtonOf(code));
        ASSERT_EQ(Document()->History().Count(), 1);
        EXPECT_FALSE(Document()->Saved);
        const TKvPixelBuffer immediate = Current();
        const TKvRect crop = Document()->CropRect();
        for (int y = 0; y < 48; y += 3)
            for (int x = 0; x < 64; x += 3) {
                const TKvPoint to = Moved(code, x, y, 64, 48);
                ASSERT_EQ(PixelAt(immediate, to.X, to.Y), PixelAt(start, x, y));
            }
        Editor().UndoMenuItem->trigger();
        Idle();
        ASSERT_TRUE(SamePixels(Document()->ImagePixels(), start));
        EXPECT_TRUE(Document()->Saved);

        Mode(true);
        Click(Frame().RadioButtonOf(code));
        EXPECT_EQ(Frame().RotateButton->text(), Frame().RadioButtonOf(code)->text());
        Click(Frame().RotateButton);
        ASSERT_EQ(Document()->History().Count(), 1);
        EXPECT_TRUE(SamePixels(Document()->ImagePixels(), immediate));
        EXPECT_EQ(Document()->CropRect(), crop);
        // What the view shows follows the picture (inside the crop rectangle).
        const QImage screen = Screen();
        const int cx = (crop.Left + crop.Right) / 2, cy = (crop.Top + crop.Bottom) / 2;
        EXPECT_EQ(ScreenPixel(screen, At(cx, cy)), PixelAt(immediate, cx, cy));

        Editor().UndoMenuItem->trigger();
        Idle();
        EXPECT_TRUE(SamePixels(Document()->ImagePixels(), start));
        EXPECT_EQ(Document()->CropRect(), (TKvRect{10, 20, 40, 35}));
        Editor().RedoMenuItem->trigger();
        Idle();
        EXPECT_TRUE(SamePixels(Document()->ImagePixels(), immediate));
        Editor().UndoMenuItem->trigger();
        Idle();
    }
}

// A 100 x 50 picture gives a 148 x 74 thumbnail centred in the 176 x 150 box;
// each choice shows the thumbnail moved as its operation moves the picture,
// and the box shows the preview.
TEST_F(TRotateToolTest, ThePreviewShowsEachOperationsOrientation) {
    OpenPicture(PatternPicture(100, 50));
    Idle();
    ASSERT_NE(Frame().Thumbnail, nullptr);
    EXPECT_EQ(Frame().Thumbnail->Width(), 148);
    EXPECT_EQ(Frame().Thumbnail->Height(), 74);
    const TKvPixels thumb = *Frame().Thumbnail->Pixels();
    for (TKvRotation code : Codes) {
        SCOPED_TRACE(static_cast<int>(code));
        Click(Frame().RadioButtonOf(code));
        EXPECT_EQ(Frame().SelectedOperation(), code);
        ASSERT_NE(Frame().Preview, nullptr);
        const TKvPixels preview = *Frame().Preview->Pixels();
        const bool quarter = code == opRotateLeft || code == opRotateRight;
        ASSERT_EQ(preview.Width, quarter ? 74 : 148);
        for (int y = 0; y < 74; y += 3)
            for (int x = 0; x < 148; x += 3) {
                const TKvPoint to = Moved(code, x, y, 148, 74);
                ASSERT_EQ(PixelAt(preview, to.X, to.Y), PixelAt(thumb, x, y));
            }
        const QRect at = Frame().ThumbnailView->PictureRect();
        EXPECT_EQ(at, QRect((176 - preview.Width) / 2, (150 - preview.Height) / 2, preview.Width,
                            preview.Height));
        Frame().ThumbnailView->repaint();
        const QImage box = Frame().ThumbnailView->grab().toImage();
        const QRgb c = box.pixel(at.left() + 3, at.top() + 2);
        const TKvPixel p = PixelAt(preview, 3, 2);
        EXPECT_EQ(qRed(c), p.R);
        EXPECT_EQ(qBlue(c), p.B);
    }
    EXPECT_EQ(Document()->History().Count(), 0); // choosing changes nothing
}

// The thumbnail follows the picture through the operation, undo and redo.
TEST_F(TRotateToolTest, UndoAndRedoRebuildTheThumbnail) {
    OpenPicture(PatternPicture(100, 50));
    Click(Frame().RotateRightRadioButton);
    Click(Frame().RotateButton);
    ASSERT_NE(Frame().Thumbnail, nullptr);
    EXPECT_EQ(Frame().Thumbnail->Width(), 74);
    EXPECT_EQ(Frame().Preview->Width(), 148); // turned once more
    Editor().UndoMenuItem->trigger();
    Idle();
    ASSERT_NE(Frame().Thumbnail, nullptr);
    EXPECT_EQ(Frame().Thumbnail->Width(), 148);
    Editor().RedoMenuItem->trigger();
    Idle();
    ASSERT_NE(Frame().Thumbnail, nullptr);
    EXPECT_EQ(Frame().Thumbnail->Width(), 74);
}

// Clicks are recorded under the tool's names, and the names play back.
TEST_F(TRotateToolTest, DemonstrationNames) {
    OpenPicture(PatternPicture(64, 48));
    Record();
    Click(Frame().FlipVerticalRadioButton);
    Click(Frame().RotateButton);
    Click(Frame().ShowOptions);
    Click(Frame().RotateLeftButton);
    EXPECT_EQ(Sink.Lines, (std::vector<std::string>{
                              "MouseCurvedMove RotationVerticalOption", "RotationVerticalOption",
                              "MouseCurvedMove RotationPerform", "RotationPerform",
                              "MouseCurvedMove RotationOptions", "RotationHideOptions",
                              "MouseCurvedMove RotationLeft", "RotationLeft"}));
    DemonstrationModule->SetRecordingSink(nullptr);
    EXPECT_EQ(Document()->History().Count(), 2);
    EXPECT_EQ(Document()->Width(), 48);

    TKvDemoScriptParams none;
    EXPECT_TRUE(RotateTool->ExecuteDemoCommand(nullptr, "rotationright", none));
    EXPECT_EQ(Document()->Width(), 64);
    EXPECT_TRUE(RotateTool->ExecuteDemoCommand(nullptr, "ROTATIONSHOWOPTIONS", none));
    EXPECT_TRUE(RotateTool->OptionsShown);
    EXPECT_TRUE(RotateTool->ExecuteDemoCommand(nullptr, "RotationHorizontalOption", none));
    EXPECT_TRUE(Frame().FlipHorizontalRadioButton->isChecked());
    EXPECT_TRUE(RotateTool->ExecuteDemoCommand(nullptr, "RotationPerform", none));
    EXPECT_EQ(Document()->History().Count(), 4);
    EXPECT_FALSE(RotateTool->ExecuteDemoCommand(nullptr, "RotationSideways", none));

    Idle();
    TKvDemoScriptParams perform;
    perform.SetString(0, "ROTATIONPERFORM");
    QPoint point;
    ASSERT_TRUE(RotateTool->GetDemoCommandPoint(perform, point));
    const QPushButton* button = Frame().RotateButton;
    EXPECT_LE((point - button->mapToGlobal(button->rect().center())).manhattanLength(), 2);
}

// Every button shows its whole text inside the panel in both languages and
// both modes (with VISELLA_SHOTS naming a folder, pictures for a look by eye).
TEST_F(TRotateToolTest, EveryButtonFitsThePanelInEachLanguageAndMode) {
    OpenPicture(PatternPicture(120, 80));
    for (uint16_t language : {uint16_t(1033), uint16_t(1049)}) {
        SetUILanguage(language);
        Idle();
        for (bool preview : {true, false}) {
            Mode(preview);
            Idle();
            ExpectEveryButtonFits(&Frame(), QStringLiteral("rotate-%1-%2")
                                                .arg(language == 1033 ? "en" : "ru")
                                                .arg(preview ? "preview" : "simple"));
        }
    }
    SetUILanguage(1033);
}
