// The composition root: what it creates and in which order, its images, and a
// whole run of the program whose next start restores window placement, panel
// docking and language.
#include "shell/ShellTestSupport.h"

#include "demo/KvDemoEditor.h"
#include "demo/KvDemonstration.h"
#include "demo/KvHelp.h"
#include "editor/KvGraphicsEditor.h"
#include "editor/KvGraphicsTool.h"
#include "editor/KvScrollTool.h"
#include "shell/KvMainForm.h"
#include "shell/KvToolPanel.h"
#include "shell/Model.h"
#include "tools/adjust/KvBrightnessContrastTool.h"
#include "tools/adjust/KvCrop2Tool.h"
#include "tools/adjust/KvResizeTool.h"
#include "tools/adjust/KvRotateTool.h"
#include "tools/elastic/KvFacePlasticTool.h"
#include "tools/makeup/KvEyeColorTool.h"
#include "tools/retouch/KvOriginalImageTool.h"
#include "tools/retouch/KvSoftFocusLensTool.h"
#include "tools/retouch/KvUndoBrushTool.h"
#include "tools/text/KvTextTool.h"

#include <QDockWidget>
#include <QMenu>
#include <QProgressBar>
#include <QScreen>
#include <QStatusBar>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <vector>

namespace {

class TModelTest : public ShellTest {
protected:
    void Compose() {
        App->CreateForm(Model);
        // The demonstrations' window would wait modally at start.
        DemonstrationModule->ShowAtStartup = false;
    }
};

TEST_F(TModelTest, CreatesTheModulesInTheirOrder) {
    App->CreateForm(Model);
    EXPECT_TRUE(DemonstrationModule->ShowAtStartup);
    // The editor's constructor makes the main form and then the hand tool;
    // the tools follow in their order.
    const std::vector<TKvComponent*> expected = {
        Model,
        GraphicsEditor,
        MainForm,
        ScrollTool,
        HelpModule,
        DemonstrationModule,
        DemoEditorModule,
        ToolPanelModule,
        OriginalImageTool,
        SoftFocusLensTool,
        FacePlasticTool,
        EyeColorTool,
        UndoBrushTool,
        BrightnessContrastTool,
        RotateTool,
        ResizeTool,
        Crop2Tool,
        TextTool,
    };
    std::vector<TKvComponent*> made;
    for (int i = 0; i < App->ComponentCount(); ++i)
        made.push_back(App->Components(i));
    EXPECT_EQ(made, expected);
    // The program starts with the rotate tool.
    EXPECT_EQ(GraphicsEditor->ActiveTool, RotateTool);
    EXPECT_EQ(App->MainForm(), MainForm);
    EXPECT_EQ(App->Title(), "Visella");
    EXPECT_EQ(MainForm->windowTitle(), "Visella");
    EXPECT_TRUE(DemonstrationModule->DemosFolder.ends_with("Images/"));
    EXPECT_EQ(DemonstrationModule->DemosFolder, Model->ImagesFolder);
    EXPECT_TRUE(HelpModule->HelpFolder.ends_with("Help/"));

    ASSERT_NE(ProgressMeter, nullptr);
    EXPECT_EQ(ProgressMeter->Bar()->parentWidget(), MainForm->StatusBar);
    EXPECT_EQ(ProgressMeter->Bar()->value(), 0);

    App.reset();
    EXPECT_EQ(ProgressMeter, nullptr);
    EXPECT_EQ(MenuImageList, nullptr);
    EXPECT_EQ(MainForm, nullptr);
    EXPECT_EQ(ToolPanelModule, nullptr);
    EXPECT_EQ(DemonstrationModule, nullptr);
    EXPECT_EQ(HelpModule, nullptr);
    EXPECT_EQ(DemoEditorModule, nullptr);
    EXPECT_EQ(GraphicsEditor, nullptr);
    EXPECT_EQ(ScrollTool, nullptr);
    EXPECT_EQ(SoftFocusLensTool, nullptr);
    EXPECT_EQ(OriginalImageTool, nullptr);
    EXPECT_EQ(UndoBrushTool, nullptr);
    EXPECT_EQ(EyeColorTool, nullptr);
    EXPECT_EQ(RotateTool, nullptr);
    EXPECT_EQ(ResizeTool, nullptr);
    EXPECT_EQ(Crop2Tool, nullptr);
    EXPECT_EQ(BrightnessContrastTool, nullptr);
    EXPECT_EQ(TextTool, nullptr);
    EXPECT_EQ(Model, nullptr);
}

TEST_F(TModelTest, EveryImageIndexInUseHasItsDrawnImage) {
    Compose();
    struct List {
        TKvImageList* Images;
        int Size;
        int Count;
    } lists[] = {{Model->SmallImages, 16, 16}, {Model->Images, 24, 16}, {Model->ToolImages, 48, 9}};
    for (const List& list : lists) {
        EXPECT_EQ(list.Images->Size(), list.Size);
        ASSERT_GE(list.Images->Count(), list.Count);
        for (int i = 0; i < list.Count; ++i) {
            const QPixmap pixmap = list.Images->Icon(i).pixmap(list.Size, list.Size);
            ASSERT_FALSE(pixmap.isNull()) << list.Size << " px, index " << i;
            // Drawn, not blank: some pixel is not transparent.
            const QImage image = pixmap.toImage();
            bool painted = false;
            for (int y = 0; y < image.height() && !painted; ++y)
                for (int x = 0; x < image.width() && !painted; ++x)
                    painted = qAlpha(image.pixel(x, y)) != 0;
            EXPECT_TRUE(painted) << list.Size << " px, index " << i;
        }
    }
    EXPECT_EQ(MenuImageList, Model->Images);
    EXPECT_EQ(MainForm->MenuImages(), Model->Images);
    EXPECT_EQ(ImageListOf(ToolPanelModule->Toolbar), Model->ToolImages);
    EXPECT_EQ(ToolPanelModule->Toolbar->IconSize(), QSize(48, 48));
    // The images the tools ask for by name.
    for (const char* name :
         {"EyeColor", "SoftFocusLens", "UndoBrush", "Resize", "Right", "Crop", "Contrast", "Hand"})
        EXPECT_TRUE(TKvImageList::HasNamedImage(name)) << name;
}

// The tools' frames lie on top of each other in the tool panel: the active
// one must hide the others wholly, or the start tool's controls show through
// the next tool's frame.
TEST_F(TModelTest, TheActiveToolsFrameCoversTheOthers) {
    Compose();
    // No first-start help window: its activation would change the panel's
    // palette between the two grabs below.
    HelpModule->ShowGettingStarted = false;
    std::vector<TKvGraphicsTool*> tools;
    for (int i = 0; i < App->ComponentCount(); ++i)
        if (auto* tool = dynamic_cast<TKvGraphicsTool*>(App->Components(i)))
            if (tool->OptionsFrame &&
                tool->OptionsFrame->parentWidget() == ToolPanelModule->OptionsArea)
                tools.push_back(tool);
    ASSERT_GE(tools.size(), 8u);
    QTimer::singleShot(30, [&] {
        for (TKvGraphicsTool* tool : tools) {
            GraphicsEditor->SetActiveTool(tool);
            QApplication::processEvents();
            TKvFrame* frame = tool->OptionsFrame.data();
            ASSERT_TRUE(frame->isVisible()) << frame->objectName().toStdString();
            // What the panel shows where the frame lies is the frame alone.
            const QImage shown = ToolPanelModule->OptionsArea->grab(frame->geometry()).toImage();
            const QImage own = frame->grab().toImage();
            EXPECT_EQ(shown.convertToFormat(QImage::Format_RGB32),
                      own.convertToFormat(QImage::Format_RGB32))
                << frame->objectName().toStdString();
        }
        MainForm->ExitMenuItem->trigger();
    });
    EXPECT_EQ(App->Run(), 0);
}

TEST_F(TModelTest, TheNextStartRestoresPlacementPanelAndLanguage) {
    Compose();
    QRect firstRun, available;
    QTimer::singleShot(30, [&] {
        firstRun = MainForm->geometry();
        available = MainForm->screen()->availableGeometry();
        MainForm->setGeometry(40, 30, 700, 500);
        MainForm->addDockWidget(Qt::LeftDockWidgetArea, ToolPanelModule->Panel);
        SetUILanguage(1049);
    });
    QTimer::singleShot(80, [] { MainForm->ExitMenuItem->trigger(); });
    EXPECT_EQ(App->Run(), 0);
    SetUILanguage(1033);
    // The first run, with nothing stored, gave the window most of the screen.
    EXPECT_TRUE(available.contains(firstRun));
    EXPECT_GE(firstRun.width(), available.width() * 3 / 4);
    EXPECT_GE(firstRun.height(), available.height() * 3 / 4);

    Restart();
    Compose();
    App->LoadSettingsPass();
    App->StartPass();
    EXPECT_EQ(MainForm->geometry(), QRect(40, 30, 700, 500));
    EXPECT_EQ(MainForm->dockWidgetArea(ToolPanelModule->Panel), Qt::LeftDockWidgetArea);
    EXPECT_EQ(CurrentLanguage(), 1049);
    EXPECT_EQ(MainForm->FileMenuItem->title(), QString::fromStdString(LocalText(10)));
    EXPECT_EQ(ToolPanelModule->Panel->windowTitle(), QString::fromStdString(LocalText(176)));
    SetUILanguage(1033);
}

// A toolbar the user hid stays hidden at the next start; the others show.
TEST_F(TModelTest, AHiddenToolbarStaysHiddenAfterARestart) {
    const auto start = [this] {
        Compose();
        App->LoadSettingsPass();
        App->StartPass();
        MainForm->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(MainForm));
    };
    const auto quitAndRestart = [this] {
        MainForm->close();
        ASSERT_TRUE(App->SaveSettingsPass());
        Restart();
    };
    ASSERT_NO_FATAL_FAILURE(start());
    GraphicsEditor->StandardToolbar->toggleViewAction()->trigger();
    ASSERT_TRUE(GraphicsEditor->StandardToolbar->isHidden());
    ASSERT_NO_FATAL_FAILURE(quitAndRestart());
    ASSERT_NO_FATAL_FAILURE(start());
    EXPECT_TRUE(GraphicsEditor->StandardToolbar->isHidden());
    EXPECT_FALSE(GraphicsEditor->StandardToolbar->toggleViewAction()->isChecked());

    // Shown again, it shows at the next start too.
    GraphicsEditor->StandardToolbar->toggleViewAction()->trigger();
    ASSERT_NO_FATAL_FAILURE(quitAndRestart());
    ASSERT_NO_FATAL_FAILURE(start());
    EXPECT_FALSE(GraphicsEditor->StandardToolbar->isHidden());
}

} // namespace
