// The crop tool on the real program: rectangles drawn, dragged by a handle
// and moved with real mouse events on the view; perform and cancel by click,
// right click, double-click and keys; the darkened bands, handles and frame
// on the screen; the frame's ratios; undo and redo; a lossless crop of a
// turned JPEG; settings and demonstration names.
#include "tools/retouch/DrawToolTestSupport.h"

#include "foundation/KvLocalizer.h"
#include "shell/KvToolPanel.h"
#include "support/JpegFixtures.h"
#include "support/PictureFixtures.h"
#include "tools/adjust/KvCrop2Tool.h"
#include "tools/adjust/KvResizeTool.h"
#include "tools/adjust/KvRotateTool.h"
#include "tools/adjust/KvToolOptions.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QToolButton>
#include <algorithm>
#include <fstream>

namespace {

TKvPixelBuffer PatternPicture(int W, int H) {
    TKvPixelBuffer picture(KvPixelFormat24, TKvRect{0, 0, W, H});
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            SetPixel(picture, x, y, PatternPixel(x, y, 0));
    return picture;
}

TKvPixel Darkened(TKvPixel P) {
    auto d = [](uint8_t C) { return static_cast<uint8_t>(C - ((C * 92) >> 8)); };
    return TKvPixel{d(P.B), d(P.G), d(P.R)};
}

class TCrop2ToolTest : public DrawToolTest {
protected:
    TKvCrop2Frame& Frame() { return *Crop2Tool->Frame; }
    TKvCrop2ToolControl& Control() {
        TKvCrop2ToolControl* control = Crop2Tool->ActiveControl();
        EXPECT_NE(control, nullptr);
        return *control;
    }
    // Opens a W x H pattern picture at 1:1 and chooses the tool by its button.
    void Open(int W, int H) {
        OpenPicture(PatternPicture(W, H));
        Idle();
        Choose();
    }
    void Choose() { ChooseTool(Crop2Tool); }
    // A click near the left end of Button, where a radio button's indicator
    // and text are whatever its width.
    static void Click(QAbstractButton* Button) {
        ASSERT_TRUE(Button->isVisible()) << Button->objectName().toStdString();
        ASSERT_TRUE(Button->isEnabled()) << Button->objectName().toStdString();
        QTest::mouseClick(Button, Qt::LeftButton, {},
                          QPoint(std::min(8, Button->width() / 2), Button->height() / 2));
        Idle();
    }
    // The editor's commands, enabled by the idle pass before them.
    static void Undo() {
        Idle();
        Editor().UndoMenuItem->trigger();
        Idle();
    }
    static void Redo() {
        Idle();
        Editor().RedoMenuItem->trigger();
        Idle();
    }
    static void ShowOptions(bool Shown) {
        if (Crop2Tool->OptionsShown != Shown)
            Click(Crop2Tool->Frame->ShowOptions);
        ASSERT_EQ(Crop2Tool->OptionsShown, Shown);
    }
};

} // namespace

// The ninth tool, with image 7; its frame shows the options only on request,
// and each kind of proportions shows its own controls and sets its ratio.
TEST_F(TCrop2ToolTest, TheFrameSetsTheRatioOfEachKind) {
    ASSERT_NE(Crop2Tool, nullptr);
    EXPECT_EQ(Crop2Tool->DemoName, "Crop");
    EXPECT_TRUE(Crop2Tool->Exclusive);
    EXPECT_TRUE(Crop2Tool->Ratio.Free());
    EXPECT_EQ(Crop2Tool->Button->icon().cacheKey(),
              ToolPanelModule->Toolbar->ButtonFor(Crop2Tool->Button)->icon().cacheKey());
    Idle();
    EXPECT_FALSE(Crop2Tool->Button->isEnabled()); // no document
    Open(160, 120);
    EXPECT_TRUE(Frame().isVisible());
    EXPECT_TRUE(Frame().TitleLabel->font().bold());
    EXPECT_EQ(Frame().TitleLabel->text(), "Crop");
    EXPECT_TRUE(Frame().DescriptionLabel->text().startsWith("Drag a rectangle"));
    EXPECT_FALSE(Frame().rbFree->isVisible());
    EXPECT_FALSE(Frame().SizePanel->isVisible());
    EXPECT_EQ(Frame().ShowOptions->text(), "Show More Options");

    ShowOptions(true);
    EXPECT_EQ(Frame().ShowOptions->text(), "Hide Options");
    EXPECT_TRUE(Frame().rbFree->isChecked());
    EXPECT_TRUE(Frame().SizePanel->isVisible());
    EXPECT_FALSE(Frame().panelFoto->isVisible());
    EXPECT_FALSE(Frame().gbListResolution->isVisible());

    // Typed proportions are reduced; a 0 or a cleared edit leaves them free.
    Frame().WidthEdit->setValue(1024);
    EXPECT_TRUE(Crop2Tool->Ratio.Free());
    Frame().HeightEdit->setValue(768);
    EXPECT_EQ(Crop2Tool->Ratio, (TKvCropRatio{4, 3}));
    Click(Frame().btClear);
    EXPECT_EQ(Frame().WidthEdit->value(), 0);
    EXPECT_TRUE(Crop2Tool->Ratio.Free());

    Click(Frame().rbFoto);
    EXPECT_FALSE(Frame().SizePanel->isVisible());
    EXPECT_TRUE(Frame().panelFoto->isVisible());
    ASSERT_EQ(Frame().cmbFoto->count(), 20);
    EXPECT_EQ(Crop2Tool->Ratio, (TKvCropRatio{3, 4})); // "3x4", the first
    struct TCase {
        QComboBox* List;
        const char* Text;
        TKvCropRatio Ratio;
    };
    const TCase formats[] = {
        {Frame().cmbFoto, "4x6", {2, 3}},     {Frame().cmbFoto, "10x15", {2, 3}},
        {Frame().cmbFoto, "5x5", {1, 1}},     {Frame().cmbFoto, "40x30", {4, 3}},
        {Frame().cmbScreen, "16x10", {8, 5}}, {Frame().cmbScreen, "12x7", {12, 7}},
    };
    for (const TCase& c : formats) {
        if (c.List == Frame().cmbScreen && !Frame().rbScreen->isChecked())
            Click(Frame().rbScreen);
        c.List->setCurrentIndex(c.List->findText(c.Text));
        EXPECT_EQ(Crop2Tool->Ratio, c.Ratio) << c.Text;
    }
    EXPECT_TRUE(Frame().gbListResolution->isVisible());
    EXPECT_TRUE(Frame().gbCurrentResolution->isVisible());
    EXPECT_FALSE(Frame().panelFoto->isVisible());
    EXPECT_EQ(Frame().lblListResolution->text(), "1024x600"); // 12x7's resolutions
    Frame().cmbScreen->setCurrentIndex(Frame().cmbScreen->findText("16x10"));
    EXPECT_TRUE(Frame().lblListResolution->text().startsWith("1280x800\n1440x900\n"));
    // The screen's own size and ratio.
    const QSize screen = QGuiApplication::primaryScreen()->size();
    const TKvCropRatio own = ScreenRatio(screen.width(), screen.height());
    EXPECT_EQ(Frame().lblCurrentResolution->text(),
              QStringLiteral("Screen Resolution: %1x%2\nAspect Ratio: %3:%4")
                  .arg(screen.width())
                  .arg(screen.height())
                  .arg(own.X)
                  .arg(own.Y));

    // Hiding the options goes back to free proportions.
    Frame().WidthEdit->setValue(3);
    Frame().HeightEdit->setValue(2);
    ShowOptions(false);
    EXPECT_TRUE(Frame().rbFree->isChecked());
    EXPECT_EQ(Crop2Tool->Ratio, (TKvCropRatio{3, 2}));
    EXPECT_FALSE(Frame().SizePanel->isVisible());
}

// A rectangle drawn, adjusted by a handle, moved and applied with real mouse
// events gives the expected rectangle; meanwhile the view darkens the rest of
// the picture, shows the handles inverted and the other tools are disabled.
TEST_F(TCrop2ToolTest, ADrawnAdjustedAndMovedRectangleIsCroppedTo) {
    Open(200, 150);
    const TKvPixelBuffer picture = CopyPixels(Document()->ImagePixels());
    Drag({20, 30}, {120, 100});
    EXPECT_EQ(Control().CropState, cropShown);
    EXPECT_EQ(Crop2Tool->CropSelection, (TKvRect{20, 30, 120, 100}));
    // Every other tool waits while the rectangle is edited.
    int others = 0;
    for (int i = 0; i < App->ComponentCount(); ++i)
        if (auto* tool = dynamic_cast<TKvGraphicsTool*>(App->Components(i));
            tool && tool->Button && tool != Crop2Tool) {
            EXPECT_FALSE(tool->Button->isEnabled()) << tool->DemoName;
            ++others;
        }
    EXPECT_GE(others, 8);
    EXPECT_TRUE(Crop2Tool->Button->isEnabled());
    EXPECT_EQ(Editor().WStatusPanel->text(), "100");
    EXPECT_EQ(Editor().HStatusPanel->text(), "70");

    {
        const QImage screen = Screen();
        struct TCase {
            TKvPoint P;
            bool Dark;
        };
        const TCase cases[] = {
            {{5, 5}, true},     {{19, 50}, true},  {{150, 60}, true}, {{60, 120}, true},
            {{199, 149}, true}, {{60, 60}, false}, {{30, 40}, false}, {{110, 90}, false},
        };
        for (const TCase& c : cases)
            EXPECT_EQ(ScreenPixel(screen, At(c.P.X, c.P.Y)),
                      c.Dark ? Darkened(PixelAt(picture, c.P.X, c.P.Y))
                             : PixelAt(picture, c.P.X, c.P.Y))
                << c.P.X << "," << c.P.Y;
        // The right handle at (120, 65): its ring inverted, its inside not.
        EXPECT_EQ(ScreenPixel(screen, At(124, 69)), Inverted(Darkened(PixelAt(picture, 124, 69))));
        EXPECT_EQ(ScreenPixel(screen, At(116, 61)), Inverted(PixelAt(picture, 116, 61)));
        EXPECT_EQ(ScreenPixel(screen, At(117, 63)), PixelAt(picture, 117, 63));
        EXPECT_EQ(ScreenPixel(screen, At(122, 66)), Darkened(PixelAt(picture, 122, 66)));
        // The dotted frame: every other pixel of the rectangle's border inverted.
        const QPoint a = At(40, 30), b = At(41, 30);
        const bool first = ScreenPixel(screen, a) != PixelAt(picture, 40, 30);
        const bool second = ScreenPixel(screen, b) != PixelAt(picture, 41, 30);
        EXPECT_NE(first, second);
    }

    // The cursor follows the hit test: a handle, the inside, outside.
    int cursor = 0;
    EXPECT_TRUE(Control().GetCursor(0, TKvPoint{At(120, 65).x(), At(120, 65).y()}, cursor));
    EXPECT_EQ(cursor, -9);
    EXPECT_TRUE(Control().GetCursor(0, TKvPoint{At(20, 30).x(), At(20, 30).y()}, cursor));
    EXPECT_EQ(cursor, -8);
    EXPECT_TRUE(Control().GetCursor(0, TKvPoint{At(60, 60).x(), At(60, 60).y()}, cursor));
    EXPECT_EQ(cursor, -22);
    EXPECT_FALSE(Control().GetCursor(0, TKvPoint{At(180, 140).x(), At(180, 140).y()}, cursor));

    // The right handle widens it; beyond the picture it stays as it was.
    Drag({120, 65}, {150, 60});
    EXPECT_EQ(Crop2Tool->CropSelection, (TKvRect{20, 30, 150, 100}));
    Drag({150, 65}, {260, 65});
    EXPECT_EQ(Crop2Tool->CropSelection, (TKvRect{20, 30, 150, 100}));
    // Moved from inside against the top edge: it slides along, keeping its size.
    Drag({60, 60}, {70, 0});
    EXPECT_EQ(Crop2Tool->CropSelection, (TKvRect{30, 0, 160, 70}));
    Drag({60, 40}, {50, 50});
    EXPECT_EQ(Crop2Tool->CropSelection, (TKvRect{20, 10, 150, 80}));
    EXPECT_EQ(Document()->History().Count(), 0);

    // A click outside crops: one record, both pictures cut.
    ClickAt(180, 140);
    EXPECT_EQ(Control().CropState, cropIdle);
    ASSERT_EQ(Document()->Width(), 130);
    ASSERT_EQ(Document()->Height(), 70);
    EXPECT_EQ(Document()->History().Count(), 1);
    EXPECT_FALSE(Document()->Saved);
    for (const TKvPoint p : {TKvPoint{0, 0}, TKvPoint{129, 69}, TKvPoint{64, 33}}) {
        EXPECT_EQ(PixelAt(Document()->ImagePixels(), p.X, p.Y),
                  PixelAt(picture, p.X + 20, p.Y + 10));
        EXPECT_EQ(PixelAt(Document()->OriginalPixels(), p.X, p.Y),
                  PixelAt(picture, p.X + 20, p.Y + 10));
    }
    EXPECT_TRUE(ResizeTool->Button->isEnabled());    // the lock is released
    EXPECT_EQ(Editor().WStatusPanel->text(), "130"); // the picture's size again
    // Nothing of the rectangle is drawn any more.
    const QImage after = Screen();
    EXPECT_EQ(ScreenPixel(after, At(0, 0)), PixelAt(picture, 20, 10));
    EXPECT_EQ(ScreenPixel(after, At(100, 5)), PixelAt(picture, 120, 15));
}

// A ratio holds while drawing and while dragging a handle: 4 : 3 gives the
// height of the width at the bottom-right corner, (W div 4) * 3 at the left.
TEST_F(TCrop2ToolTest, TheRatioHoldsWhileDrawingAndDragging) {
    Open(300, 200);
    ShowOptions(true);
    // Typed as 1024 x 768 and chosen again by the radio button: held as 4 : 3,
    // so that the left handle of a rectangle narrower than 1024 still works.
    Frame().WidthEdit->setValue(1024);
    Frame().HeightEdit->setValue(768);
    Click(Frame().rbFoto);
    Click(Frame().rbFree);
    ASSERT_EQ(Crop2Tool->Ratio, (TKvCropRatio{4, 3}));
    Drag({10, 10}, {111, 40});
    EXPECT_EQ(Crop2Tool->CropSelection, (TKvRect{10, 10, 111, 86})); // 101 wide: 75.75
    Drag({111, 86}, {111, 87});                                      // the bottom-right corner
    EXPECT_EQ(Crop2Tool->CropSelection, (TKvRect{10, 10, 111, 86}));
    Drag({10, 48}, {9, 48});                                        // the left handle: 102 wide
    EXPECT_EQ(Crop2Tool->CropSelection, (TKvRect{9, 11, 111, 86})); // (102 div 4) * 3 = 75
    // A drawing that would leave the picture keeps the last rectangle that fitted.
    Key(Qt::Key_Escape);
    Stroke({{200, 150}, {250, 180}, {299, 199}}, false);
    EXPECT_EQ(Crop2Tool->CropSelection, (TKvRect{200, 150, 250, 188}));
    QTest::mouseRelease(View()->viewport(), Qt::LeftButton, {}, At(299, 199));
    Idle();
    EXPECT_EQ(Control().CropState, cropShown);
}

// Escape and a right click outside cancel and leave the picture; Enter and a
// double-click outside crop; a plain click draws nothing to crop to.
TEST_F(TCrop2ToolTest, KeysAndClicksPerformOrCancel) {
    Open(160, 120);
    const TKvPixelBuffer picture = CopyPixels(Document()->ImagePixels());
    struct TCase {
        const char* Name;
        std::function<void()> End;
        bool Crops;
    };
    const TCase cases[] = {
        {"Escape", [] { Key(Qt::Key_Escape); }, false},
        {"right click", [] { ClickAt(150, 110, Qt::RightButton); }, false},
        {"right click inside", [] { ClickAt(40, 40, Qt::RightButton); }, false},
        {"Enter", [] { Key(Qt::Key_Return); }, true},
        {"double-click",
         [] {
             MoveTo(150, 110);
             QTest::mouseDClick(View()->viewport(), Qt::LeftButton, {}, At(150, 110));
             Idle();
         },
         true},
        {"the double-click message alone", // as a window system may send it
         [] {
             QWidget* port = View()->viewport();
             QMouseEvent dbl(QEvent::MouseButtonDblClick, At(150, 110),
                             port->mapToGlobal(At(150, 110)), Qt::LeftButton, Qt::LeftButton,
                             Qt::NoModifier);
             QApplication::sendEvent(port, &dbl);
             Idle();
         },
         true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const int records = Document()->History().Current();
        Drag({20, 20}, {100, 90});
        ASSERT_EQ(Control().CropState, cropShown);
        c.End();
        if (std::string(c.Name) == "right click inside") {
            EXPECT_EQ(Control().CropState, cropShown); // inside: nothing happens
            Key(Qt::Key_Escape);
        }
        EXPECT_EQ(Control().CropState, cropIdle);
        EXPECT_EQ(Document()->History().Current(), records + (c.Crops ? 1 : 0));
        EXPECT_FALSE(Editor().ToolLock);
        if (c.Crops) {
            EXPECT_EQ(Document()->Width(), 80);
            EXPECT_EQ(Document()->Height(), 70);
            Undo();
        }
        EXPECT_TRUE(SamePixels(Document()->ImagePixels(), picture));
    }
    // A click without a drag leaves nothing shown.
    ClickAt(50, 50);
    EXPECT_EQ(Control().CropState, cropIdle);
    EXPECT_FALSE(Editor().ToolLock);
    // Keys do nothing while idle.
    Key(Qt::Key_Return);
    EXPECT_EQ(Document()->History().Current(), 0);
}

// Crops undo and redo exactly through the editor's commands, together with
// the records made before them (a turn, a pending crop rectangle).
TEST_F(TCrop2ToolTest, CropsUndoAndRedoWithTheRecordsBeforeThem) {
    OpenPicture(PatternPicture(120, 80));
    Document()->SetCropRect({10, 10, 70, 60});
    Idle();
    ASSERT_TRUE(RotateTool->RotateRight()); // 80 x 120, the crop rectangle turned
    const TKvPixelBuffer turned = CopyPixels(Document()->ImagePixels());
    const TKvPixelBuffer turnedOriginal = CopyPixels(Document()->OriginalPixels());
    const TKvRect pendingCrop = Document()->CropRect();
    ASSERT_FALSE(pendingCrop.IsEmpty());
    Choose();
    // The rectangle is held inside the pending crop rectangle.
    const TKvPoint inside{pendingCrop.Left + 2, pendingCrop.Top + 2};
    Stroke({inside,
            {pendingCrop.Right - 1, pendingCrop.Bottom - 5},
            {pendingCrop.Right + 30, pendingCrop.Bottom - 5}});
    Idle();
    EXPECT_EQ(Crop2Tool->CropSelection,
              (TKvRect{inside.X, inside.Y, pendingCrop.Right - 1, pendingCrop.Bottom - 5}));
    Drag({Crop2Tool->CropSelection.Right,
          (Crop2Tool->CropSelection.Top + Crop2Tool->CropSelection.Bottom) / 2},
         {Crop2Tool->CropSelection.Right + 40, 0});
    EXPECT_EQ(Crop2Tool->CropSelection.Right, pendingCrop.Right - 1); // beyond it: kept
    Key(Qt::Key_Return);
    const TKvRect cropped = {inside.X, inside.Y, pendingCrop.Right - 1, pendingCrop.Bottom - 5};
    ASSERT_EQ(Document()->Width(), cropped.Width());
    EXPECT_FALSE(Document()->HasCropRect());
    const TKvPixelBuffer afterCrop = CopyPixels(Document()->ImagePixels());
    EXPECT_EQ(PixelAt(afterCrop, 0, 0), PixelAt(turned, cropped.Left, cropped.Top));
    ASSERT_EQ(Document()->History().Count(), 2);

    Undo();
    EXPECT_TRUE(SamePixels(Document()->ImagePixels(), turned));
    EXPECT_TRUE(SamePixels(Document()->OriginalPixels(), turnedOriginal));
    EXPECT_EQ(Document()->CropRect(), pendingCrop);
    Undo();
    EXPECT_EQ(Document()->Width(), 120);
    EXPECT_TRUE(Document()->Saved);
    Redo();
    Redo();
    EXPECT_TRUE(SamePixels(Document()->ImagePixels(), afterCrop));
    EXPECT_FALSE(Document()->HasCropRect());
    EXPECT_FALSE(Document()->Saved);

    // A rectangle being edited when undo comes is cancelled first.
    Drag({5, 5}, {20, 20});
    ASSERT_EQ(Control().CropState, cropShown);
    Undo();
    EXPECT_EQ(Control().CropState, cropIdle);
    EXPECT_FALSE(Editor().ToolLock);
    EXPECT_TRUE(SamePixels(Document()->ImagePixels(), turned));
}

// A 6000 x 4000 JPEG turned right, cropped on 16-pixel boundaries and saved
// has exactly the coefficients jpegtran gives for the same turn and crop.
TEST_F(TCrop2ToolTest, ATurnedAndCroppedJpegSavesJpegtransCoefficients) {
    TJpegOptions options;
    options.Quality = 85;
    const std::vector<uint8_t> source = EncodeJpeg(MakeTestPicture(6000, 4000, 3), options);
    const std::string in = PathOf("big.jpg");
    {
        std::ofstream file(in, std::ios::binary);
        file.write(reinterpret_cast<const char*>(source.data()), std::streamsize(source.size()));
    }
    ASSERT_TRUE(Editor().OpenFile(in));
    Idle();
    ASSERT_TRUE(RotateTool->RotateRight());
    ASSERT_EQ(Document()->Width(), 4000);
    Choose();
    Crop2Tool->CropSelection = TKvRect{160, 320, 160 + 1600, 320 + 2400};
    ASSERT_TRUE(Crop2Tool->PerformCrop());
    ASSERT_EQ(Document()->Width(), 1600);
    ASSERT_EQ(Document()->Height(), 2400);
    const std::string out = PathOf("out.jpg");
    ASSERT_TRUE(Document()->SaveAs(out, KvFormatJpeg));
    const std::string peer = PathOf("jpegtran.jpg");
    ASSERT_EQ(RunCommand("jpegtran -copy none -rotate 90 -crop 1600x2400+160+320 -outfile " + peer +
                         " " + in),
              0)
        << "jpegtran (package libjpeg-turbo-progs) must be installed";
    const TCoefficients a = ReadCoefficients(ReadBytes(peer)), b = ReadCoefficients(ReadBytes(out));
    ASSERT_EQ(a.Width, b.Width);
    ASSERT_EQ(a.Height, b.Height);
    ASSERT_EQ(a.Components.size(), b.Components.size());
    for (std::size_t i = 0; i < a.Components.size(); ++i)
        EXPECT_TRUE(a.Components[i].Blocks == b.Components[i].Blocks) << "component " << i;
}

// The options' state survives a restart; while a rectangle is edited closing
// the document cancels it without a line.
TEST_F(TCrop2ToolTest, OptionsShownSurviveARestart) {
    Open(80, 60);
    ShowOptions(true);
    Drag({5, 5}, {40, 40});
    Editor().CloseCommand();
    Idle();
    EXPECT_FALSE(Editor().ToolLock);
    ASSERT_TRUE(App->SaveSettingsPass());
    Restart();
    Compose();
    ASSERT_NE(Crop2Tool, nullptr);
    EXPECT_TRUE(Crop2Tool->OptionsShown);
    Crop2Tool->SetOptionsShown(false);
    ASSERT_TRUE(App->SaveSettingsPass());
    Restart();
    Compose();
    EXPECT_FALSE(Crop2Tool->OptionsShown);
}

TEST_F(TCrop2ToolTest, DemonstrationNames) {
    Open(160, 120);
    Record();
    Drag({20, 20}, {100, 90});
    Key(Qt::Key_Escape);
    Drag({20, 20}, {100, 90});
    ClickAt(150, 110);
    auto has = [&](const std::vector<std::string>& Lines) {
        return std::search(Sink.Lines.begin(), Sink.Lines.end(), Lines.begin(), Lines.end()) !=
               Sink.Lines.end();
    };
    EXPECT_TRUE(has({"MouseCurvedMove CropCancel", "CropCancel"}));
    EXPECT_TRUE(has({"MouseCurvedMove CropPerform", "CropPerform"}));
    DemonstrationModule->SetRecordingSink(nullptr);
    Undo();

    // Played back: the formats by index, a rectangle, perform and cancel.
    TKvDemoScriptParams index;
    index.SetInteger(0, 2);
    EXPECT_TRUE(Crop2Tool->ExecuteDemoCommand(nullptr, "CROPFOTO", {}));
    EXPECT_TRUE(Crop2Tool->ExecuteDemoCommand(nullptr, "CropFotoFormat", index));
    EXPECT_EQ(Crop2Tool->Ratio, (TKvCropRatio{2, 3})); // "4x6"
    EXPECT_TRUE(Crop2Tool->ExecuteDemoCommand(nullptr, "CropFree", {}));
    EXPECT_TRUE(Crop2Tool->ExecuteDemoCommand(nullptr, "CropClear", {}));
    EXPECT_TRUE(Crop2Tool->Ratio.Free());
    Drag({10, 10}, {50, 40});
    QPoint point;
    TKvDemoScriptParams perform;
    perform.SetString(0, "CropPerform");
    ASSERT_TRUE(Crop2Tool->GetDemoCommandPoint(perform, point));
    const QPoint local = View()->viewport()->mapFromGlobal(point);
    const TKvPoint picture = View()->MapMode().DeviceToLogical(View()->WindowPoint(local));
    EXPECT_FALSE(Crop2Tool->CropSelection.Contains(picture.X, picture.Y));
    EXPECT_TRUE(Crop2Tool->ExecuteDemoCommand(nullptr, "CropPerform", {}));
    EXPECT_EQ(Document()->Width(), 40);
    EXPECT_EQ(Control().CropState, cropIdle);
    EXPECT_FALSE(Editor().ToolLock);
    // Played after the click that performed it, the line crops nothing more.
    EXPECT_TRUE(Crop2Tool->ExecuteDemoCommand(nullptr, "CropPerform", {}));
    EXPECT_EQ(Document()->Width(), 40);
    EXPECT_EQ(Document()->History().Current(), 1);
    EXPECT_FALSE(Crop2Tool->ExecuteDemoCommand(nullptr, "CropSideways", {}));
}

TEST_F(TCrop2ToolTest, EveryButtonFitsThePanelInEachLanguage) {
    Open(400, 300);
    ShowOptions(true);
    for (QRadioButton* kind : {Frame().rbFree, Frame().rbFoto, Frame().rbScreen}) {
        Click(kind);
        for (uint16_t language : {uint16_t(1033), uint16_t(1049)}) {
            SetUILanguage(language);
            Idle();
            ExpectEveryButtonFits(&Frame(), QStringLiteral("crop-%1-%2")
                                                .arg(kind->objectName())
                                                .arg(language == 1033 ? "en" : "ru"));
            // Every label whole: a short panel scrolls instead of squeezing them.
            for (const QLabel* label : Frame().findChildren<QLabel*>()) {
                if (!label->isVisibleTo(&Frame()))
                    continue;
                if (label->wordWrap()) {
                    EXPECT_GE(label->height(), label->heightForWidth(label->width()))
                        << label->text().toStdString();
                } else {
                    EXPECT_GE(label->width(), label->sizeHint().width())
                        << label->text().toStdString();
                    EXPECT_GE(label->height(), label->sizeHint().height())
                        << label->text().toStdString();
                }
            }
        }
    }
    SetUILanguage(1033);
}
