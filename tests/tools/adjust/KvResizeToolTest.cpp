// The resize tool on the real program: typing into its frame, proportions,
// OK and Cancel, the undo record, demonstration names and the frame's texts.
#include "tools/retouch/DrawToolTestSupport.h"

#include "foundation/KvLocalizer.h"
#include "shell/KvToolPanel.h"
#include "support/PictureFixtures.h"
#include "tools/adjust/KvResizeTool.h"
#include "tools/adjust/KvToolOptions.h"

#include <QCheckBox>
#include <QDockWidget>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QToolButton>
#include <cstdlib>

namespace {

TKvPixelBuffer PatternPicture(int W, int H) {
    TKvPixelBuffer picture(KvPixelFormat24, TKvRect{0, 0, W, H});
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            SetPixel(picture, x, y, PatternPixel(x, y, 0));
    return picture;
}

class TResizeToolTest : public DrawToolTest {
protected:
    TKvResizeFrame& Frame() { return *ResizeTool->Frame; }
    // Opens a W x H picture and chooses the tool by its button.
    void Open(int W, int H) {
        OpenPicture(PatternPicture(W, H));
        Idle();
        ChooseTool(ResizeTool);
    }
    static void Type(QSpinBox* Edit, const QString& Text) {
        Edit->setFocus();
        Edit->selectAll();
        QTest::keyClicks(Edit, Text);
        QTest::keyClick(Edit, Qt::Key_Return);
        Idle();
    }
    static void Click(QAbstractButton* Button) {
        ASSERT_TRUE(Button->isEnabled()) << Button->objectName().toStdString();
        QTest::mouseClick(Button, Qt::LeftButton);
        Idle();
    }
};

} // namespace

// The eighth tool with image 6: its frame follows the picture, keeps
// proportions at first, and OK and Cancel are enabled only while the
// requested size differs from the picture's.
TEST_F(TResizeToolTest, TheFrameFollowsThePictureAndTheRequest) {
    ASSERT_NE(ResizeTool, nullptr);
    EXPECT_EQ(ResizeTool->DemoName, "Resize");
    EXPECT_EQ(ResizeTool->ImageWidth(), 1); // no document
    EXPECT_TRUE(ResizeTool->KeepProportions);
    Open(160, 120);
    EXPECT_EQ(Frame().WidthEdit->value(), 160);
    EXPECT_EQ(Frame().HeightEdit->value(), 120);
    EXPECT_TRUE(Frame().ConstrainProportionsCheckBox->isChecked());
    EXPECT_FALSE(Frame().OkButton->isEnabled());
    EXPECT_FALSE(Frame().CancelButton->isEnabled());
    EXPECT_FALSE(Frame().ShowOptions->isVisible());
    EXPECT_TRUE(Frame().TitleLabel->font().bold());

    // A typed width changes the height at once (rounded).
    Type(Frame().WidthEdit, "53");
    EXPECT_EQ(ResizeTool->NewWidth, 53);
    EXPECT_EQ(Frame().HeightEdit->value(), 40); // 39.75
    EXPECT_TRUE(Frame().OkButton->isEnabled());
    EXPECT_TRUE(Frame().CancelButton->isEnabled());
    // Cancel gives the picture's size back.
    Click(Frame().CancelButton);
    EXPECT_EQ(ResizeTool->NewWidth, 160);
    EXPECT_EQ(ResizeTool->NewHeight, 120);
    EXPECT_FALSE(Frame().OkButton->isEnabled());

    // Without proportions the sides are independent; turning them on again
    // shrinks the relatively too large side only.
    Click(Frame().ConstrainProportionsCheckBox);
    EXPECT_FALSE(ResizeTool->KeepProportions);
    Type(Frame().WidthEdit, "80");
    Type(Frame().HeightEdit, "80");
    EXPECT_EQ(ResizeTool->NewWidth, 80);
    EXPECT_EQ(ResizeTool->NewHeight, 80);
    Click(Frame().ConstrainProportionsCheckBox);
    EXPECT_EQ(ResizeTool->NewWidth, 80);
    EXPECT_EQ(ResizeTool->NewHeight, 60);
    EXPECT_EQ(Frame().HeightEdit->value(), 60);

    // Values below 1 become 1; an unchanged value does nothing.
    ResizeTool->SetNewWidth(0);
    EXPECT_EQ(ResizeTool->NewWidth, 1);
    EXPECT_EQ(ResizeTool->NewHeight, 1); // 0.75 rounds to 1, never 0
    ResizeTool->SetKeepProportions(false);
    ResizeTool->SetNewHeight(-7);
    EXPECT_EQ(ResizeTool->NewHeight, 1);
    ResizeTool->SetKeepProportions(true);
    ResizeTool->SetNewWidth(40);
    EXPECT_EQ(ResizeTool->NewHeight, 30);
    ResizeTool->NewHeight = 99;
    ResizeTool->SetNewWidth(40); // unchanged: ignored before any recomputation
    EXPECT_EQ(ResizeTool->NewHeight, 99);
}

// OK resizes both pictures in one record; undo restores the exact pixels and
// the crop rectangle, redo makes the same pictures again; a request that
// changes nothing adds no record.
TEST_F(TResizeToolTest, OkResizesInOneRecordThatUndoesAndRedoes) {
    Open(160, 120);
    Document()->SetCropRect({0, 0, 100, 60});
    const TKvPixelBuffer image = CopyPixels(Document()->ImagePixels());
    const TKvPixelBuffer original = CopyPixels(Document()->OriginalPixels());

    EXPECT_FALSE(ResizeTool->PerformResize()); // the picture's own size
    EXPECT_EQ(Document()->History().Count(), 0);
    EXPECT_TRUE(Document()->Saved);

    Type(Frame().WidthEdit, "80");
    Click(Frame().OkButton);
    ASSERT_EQ(Document()->Width(), 80);
    ASSERT_EQ(Document()->Height(), 60);
    EXPECT_EQ(Document()->History().Count(), 1);
    EXPECT_FALSE(Document()->Saved);
    EXPECT_EQ(Document()->CropRect(), (TKvRect{0, 0, 50, 30}));
    EXPECT_EQ(Frame().WidthEdit->value(), 80); // the request follows the picture
    EXPECT_FALSE(Frame().OkButton->isEnabled());
    const TKvPixelBuffer resized = CopyPixels(Document()->ImagePixels());
    EXPECT_EQ(ScreenPixel(Screen(), At(10, 10)), PixelAt(resized, 10, 10));

    Editor().UndoMenuItem->trigger();
    Idle();
    EXPECT_TRUE(SamePixels(Document()->ImagePixels(), image));
    EXPECT_TRUE(SamePixels(Document()->OriginalPixels(), original));
    EXPECT_EQ(Document()->CropRect(), (TKvRect{0, 0, 100, 60}));
    EXPECT_TRUE(Document()->Saved);
    EXPECT_EQ(ResizeTool->NewWidth, 160);

    Editor().RedoMenuItem->trigger();
    Idle();
    EXPECT_TRUE(SamePixels(Document()->ImagePixels(), resized));
    EXPECT_EQ(Document()->CropRect(), (TKvRect{0, 0, 50, 30}));
}

// An extreme picture: 1 x 300 keeps a width of at least 1 whatever the height.
TEST_F(TResizeToolTest, AnElongatedPictureNeverGetsASideOf0) {
    Open(1, 300);
    Type(Frame().HeightEdit, "100");
    EXPECT_EQ(ResizeTool->NewWidth, 1);
    Click(Frame().OkButton);
    EXPECT_EQ(Document()->Width(), 1);
    EXPECT_EQ(Document()->Height(), 100);
    EXPECT_EQ(Document()->History().Count(), 1);
}

TEST_F(TResizeToolTest, DemonstrationNames) {
    Open(160, 120);
    Record();
    Type(Frame().WidthEdit, "80");
    Click(Frame().ConstrainProportionsCheckBox);
    Click(Frame().CancelButton);
    EXPECT_EQ(Sink.Lines,
              (std::vector<std::string>{"ResizeWidth 80", "MouseCurvedMove ResizeProportions",
                                        "ResizeDisproportional", "MouseCurvedMove ResizeCancel",
                                        "ResizeCancel"}));
    DemonstrationModule->SetRecordingSink(nullptr);

    TKvDemoScriptParams size;
    size.SetInteger(0, 40);
    EXPECT_TRUE(ResizeTool->ExecuteDemoCommand(nullptr, "RESIZEPROPORTIONAL", {}));
    EXPECT_TRUE(ResizeTool->ExecuteDemoCommand(nullptr, "resizewidth", size));
    EXPECT_EQ(ResizeTool->NewHeight, 30);
    EXPECT_TRUE(ResizeTool->ExecuteDemoCommand(nullptr, "ResizePerform", {}));
    EXPECT_EQ(Document()->Width(), 40);
    EXPECT_TRUE(ResizeTool->ExecuteDemoCommand(nullptr, "ResizeHeight", {}));
    EXPECT_EQ(ResizeTool->NewHeight, 100); // the default
    EXPECT_FALSE(ResizeTool->ExecuteDemoCommand(nullptr, "ResizeSideways", {}));

    TKvDemoScriptParams ok;
    ok.SetString(0, "RESIZEPERFORM");
    QPoint point;
    ASSERT_TRUE(ResizeTool->GetDemoCommandPoint(ok, point));
    const QPushButton* button = Frame().OkButton;
    EXPECT_LE((point - button->mapToGlobal(button->rect().center())).manhattanLength(), 2);
}

TEST_F(TResizeToolTest, EveryButtonFitsThePanelInEachLanguage) {
    Open(400, 300);
    Type(Frame().WidthEdit, "200");
    for (uint16_t language : {uint16_t(1033), uint16_t(1049)}) {
        SetUILanguage(language);
        Idle();
        ExpectEveryButtonFits(&Frame(),
                              QStringLiteral("resize-%1").arg(language == 1033 ? "en" : "ru"));
    }
    SetUILanguage(1033);
}
