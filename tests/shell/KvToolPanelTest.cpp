// The tool panel: its panel, menu item, options frames, width, wrapping
// toolbar, and the 47-byte docking-state record.
#include "shell/ShellTestSupport.h"

#include "shell/KvMainForm.h"
#include "shell/KvToolPanel.h"

#include <QAbstractButton>
#include <QDockWidget>
#include <QMenu>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

namespace {

// An options frame whose content asks for Height pixels.
class TTallFrame : public TKvFrame {
public:
    // The inner widget's minimum height makes the frame ask for at least that many pixels, so the
    // 3000 case cannot fit the panel.
    TTallFrame(QWidget* Parent, int Height) : TKvFrame(Parent) {
        auto* layout = new QVBoxLayout(this);
        auto* content = new QWidget(this);
        content->setMinimumHeight(Height);
        layout->addWidget(content);
    }
};

// Creates the main form, then the tool panel module, then loads settings; Compose is separate from
// SetUp so that a restarted application can be composed again.
class TToolPanelTest : public ShellTest {
protected:
    void SetUp() override {
        ShellTest::SetUp();
        Compose();
    }
    void Compose() {
        App->CreateForm(MainForm);
        App->CreateModule(ToolPanelModule);
        App->LoadSettingsPass();
        // Shortcut to the module's dock widget, refreshed by each Compose.
        Panel = ToolPanelModule->Panel;
    }
    void ShowAndSettle() {
        MainForm->resize(900, 600);
        MainForm->show();
        // Dock layout and size changes settle through queued events, so the loop runs before any
        // geometry is checked.
        RunEventLoop(30);
    }
    Qt::DockWidgetArea Side() const { return MainForm->dockWidgetArea(Panel); }
    QDockWidget* Panel = nullptr;
};

TEST_F(TToolPanelTest, ThePanelDocksRightAndItsMenuItemShowsAndHidesIt) {
    ShowAndSettle();
    EXPECT_EQ(Side(), Qt::RightDockWidgetArea);
    EXPECT_EQ(Panel->windowTitle(), "Tools");
    // By default the panel can neither float nor dock at the top.
    EXPECT_FALSE(Panel->features() & QDockWidget::DockWidgetFloatable);
    EXPECT_FALSE(Panel->isAreaAllowed(Qt::TopDockWidgetArea));
    const QList<QAction*> view = MainForm->ViewMenuItem->actions();
    const auto at = view.indexOf(ToolPanelModule->VisibleMenuItem);
    ASSERT_GE(at, 0);
    // The panel's toggle sits in View directly before the Toolbars submenu.
    EXPECT_EQ(view.at(at + 1), MainForm->ToolbarsMenuItem->menuAction());
    EXPECT_TRUE(ToolPanelModule->VisibleMenuItem->isChecked());

    ToolPanelModule->VisibleMenuItem->trigger();
    EXPECT_FALSE(ToolPanelModule->PanelVisible());
    EXPECT_FALSE(Panel->isVisible());
    // The check mark follows visibility through events, so it is checked only after the loop runs.
    RunEventLoop(20);
    EXPECT_FALSE(ToolPanelModule->VisibleMenuItem->isChecked());

    ToolPanelModule->SetPanelVisible(true);
    RunEventLoop(20);
    EXPECT_TRUE(Panel->isVisible());
    EXPECT_TRUE(ToolPanelModule->VisibleMenuItem->isChecked());
    // Closing the panel directly must clear the check mark too.
    Panel->close(); // the panel's own close button
    RunEventLoop(20);
    EXPECT_FALSE(ToolPanelModule->VisibleMenuItem->isChecked());
}

TEST_F(TToolPanelTest, OptionsFramesFillThePanelUnderTheToolbarAndScrollWhenTooTall) {
    TTallFrame* small = nullptr;
    TTallFrame* tall = nullptr;
    // CreateOptionsFrame builds the frame into the given pointer, passing the extra argument (here
    // the content height), and leaves it initialised with its controls enabled.
    ToolPanelModule->CreateOptionsFrame(small, 50);
    ToolPanelModule->CreateOptionsFrame(tall, 3000);
    ASSERT_NE(small, nullptr);
    ASSERT_NE(tall, nullptr);
    EXPECT_TRUE(small->Initialized());
    EXPECT_TRUE(small->ControlsEnabled());
    ShowAndSettle();

    const QWidget* area = ToolPanelModule->OptionsArea;
    const QWidget* toolFrame = ToolPanelModule->ToolFrame;
    // Every frame is sized to the whole options area, the frames lying on top of one another.
    EXPECT_EQ(small->geometry(), area->rect());
    EXPECT_EQ(tall->geometry(), area->rect());
    // The options area starts at or below the bottom of the tool frame.
    EXPECT_GE(area->mapTo(Panel, QPoint(0, 0)).y(),
              toolFrame->mapTo(Panel, QPoint(0, toolFrame->height())).y());
    // The options area sits two parents below a scroll area.
    auto* scroller = qobject_cast<QScrollArea*>(area->parentWidget()->parentWidget());
    ASSERT_NE(scroller, nullptr);
    // The frame in front (the last created) does not fit: the area scrolls.
    EXPECT_TRUE(scroller->verticalScrollBar()->isVisible());
    // Raising the short frame hides the scroll bar: scrolling follows the frame in front, not the
    // tallest one.
    small->raise();
    RunEventLoop(30);
    EXPECT_FALSE(scroller->verticalScrollBar()->isVisible());
    EXPECT_EQ(small->geometry(), area->rect());
}

TEST_F(TToolPanelTest, TheModuleFreesTheFramesItOwns) {
    TTallFrame* frame = nullptr;
    ToolPanelModule->CreateOptionsFrame(frame, 10);
    QPointer<QWidget> watch(frame);
    // Destroying the application frees the module and with it every frame it created.
    App.reset();
    EXPECT_TRUE(watch.isNull());
}

TEST_F(TToolPanelTest, SetPanelWidthNeverGoesBelowTheMinimum) {
    ShowAndSettle();
    const int before = Panel->width();
    // A width below the minimum is ignored outright.
    ToolPanelModule->SetPanelWidth(ToolPanelModule->MinClientWidth() - 1);
    RunEventLoop(20);
    EXPECT_EQ(Panel->width(), before);

    // A larger width also becomes the new minimum, so the later 250 is refused.
    ToolPanelModule->SetPanelWidth(272);
    RunEventLoop(20);
    EXPECT_EQ(ToolPanelModule->MinClientWidth(), 272);
    EXPECT_EQ(Panel->widget()->width(), 272);
    ToolPanelModule->SetPanelWidth(250);
    RunEventLoop(20);
    EXPECT_EQ(Panel->widget()->width(), 272);
}

TEST_F(TToolPanelTest, TheToolToolbarWrapsItsButtonsIntoRows) {
    // The toolbar is the list's parent and owns it.
    auto& tools = *new TKvImageList(48, ToolPanelModule->Toolbar);
    for (const char* name : {"Crop", "Text", "Resize"})
        tools.AddNamed(name);
    SetImageList(ToolPanelModule->Toolbar, &tools);
    for (int i = 0; i < 9; ++i) {
        auto* item = new QAction(QStringLiteral("Tool %1").arg(i), ToolPanelModule->Toolbar);
        ToolPanelModule->Toolbar->addAction(item);
        // Nine buttons cycling over the three images.
        SetImageIndex(item, i % 3);
    }
    ShowAndSettle();
    TKvToolbar* toolbar = ToolPanelModule->Toolbar;
    const QList<QAction*> items = toolbar->actions();
    QToolButton* first = toolbar->ButtonFor(items.first());
    QToolButton* last = toolbar->ButtonFor(items.last());
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->iconSize(), QSize(48, 48));
    EXPECT_EQ(first->icon().cacheKey(), tools.Icon(0).cacheKey());
    // The last button lies on a lower row than the first, and the toolbar grows tall enough to
    // hold every row.
    EXPECT_GT(last->y(), first->y());
    EXPECT_LE(last->geometry().bottom(), toolbar->height());
    // The tool frame keeps at least 6 pixels beyond the toolbar's height.
    EXPECT_GE(ToolPanelModule->ToolFrame->height(), toolbar->height() + 6);

    // A hidden tool leaves no gap: the next button takes its place.
    const QPoint second = toolbar->ButtonFor(items.at(1))->pos();
    items.at(1)->setVisible(false);
    RunEventLoop(20);
    EXPECT_FALSE(toolbar->ButtonFor(items.at(1))->isVisible());
    // A hidden button is taken out of the layout, not just made invisible.
    EXPECT_EQ(toolbar->ButtonFor(items.at(2))->pos(), second);
}

TEST_F(TToolPanelTest, ADockingRecordOfTheWrongSizeIsIgnored) {
    ShowAndSettle();
    const int width = Panel->width();
    TKvDockState state{};
    ASSERT_TRUE(SavePanelState(Panel, state));
    // Offset 0 holds 47, the record length.
    EXPECT_EQ(KvGetLE32(&state[0]), 47);
    state[4] = 0;  // hidden
    state[22] = 2; // left
    // Changing only the length makes the whole record refused, so the hidden and left values never
    // apply.
    KvPutLE32(&state[0], 46);
    EXPECT_FALSE(LoadPanelState(Panel, state));
    RunEventLoop(20);
    EXPECT_EQ(Side(), Qt::RightDockWidgetArea);
    EXPECT_TRUE(Panel->isVisible());
    EXPECT_EQ(Panel->width(), width);
}

TEST_F(TToolPanelTest, TheDockedStateRoundTripsThroughTheSettings) {
    ShowAndSettle();
    // Docked left at 260 pixels before saving.
    MainForm->addDockWidget(Qt::LeftDockWidgetArea, Panel);
    MainForm->resizeDocks({Panel}, {260}, Qt::Horizontal);
    RunEventLoop(30);
    TKvDockState state;
    state.fill(0xAB);
    ASSERT_TRUE(SavePanelState(Panel, state));
    // Byte 4 is the visible flag, byte 5 the floating flag, byte 22 the side, and the width is a
    // 32-bit value at offset 31.
    EXPECT_EQ(state[4], 1);
    EXPECT_EQ(state[5], 0);
    EXPECT_EQ(state[22], 2);
    const int savedWidth = KvGetLE32(&state[31]);
    // The dock layout may not give exactly the requested 260.
    EXPECT_NEAR(savedWidth, 260, 12);
    // A docked record leaves the floating rectangle, bytes 6 to 21, untouched.
    EXPECT_EQ(std::count(state.begin() + 6, state.begin() + 22, 0xAB), 16); // floating fields
    ToolPanelModule->SetPanelVisible(false);
    // Saved hidden, so that the restart also checks visibility.
    ASSERT_TRUE(App->SaveSettingsPass());

    // The next start, as the program does it: settings before the window shows.
    Restart();
    // Compose loads settings before anything is shown, as at a real start.
    Compose();
    EXPECT_EQ(Side(), Qt::LeftDockWidgetArea);
    EXPECT_FALSE(ToolPanelModule->PanelVisible());
    ToolPanelModule->SetPanelVisible(true);
    ShowAndSettle();
    EXPECT_EQ(Side(), Qt::LeftDockWidgetArea);
    // The saved width comes back within 2 pixels once the window shows.
    EXPECT_NEAR(Panel->width(), savedWidth, 2);
}

TEST_F(TToolPanelTest, AFloatingRecordKeepsTheDockedFieldsOfTheBuffer) {
    // Floating is allowed only for this test.
    Panel->setFeatures(Panel->features() | QDockWidget::DockWidgetFloatable);
    ShowAndSettle();
    Panel->setFloating(true);
    Panel->setGeometry(120, 90, 230, 310);
    RunEventLoop(20);
    TKvDockState state;
    state.fill(0xAB);
    ASSERT_TRUE(SavePanelState(Panel, state));
    EXPECT_EQ(state[5], 1);
    // The floating rectangle is stored at offsets 6, 10, 14 and 18 as x, y, width and height.
    EXPECT_EQ(KvGetLE32(&state[6]), 120);
    EXPECT_EQ(KvGetLE32(&state[10]), 90);
    EXPECT_EQ(KvGetLE32(&state[14]), 230);
    EXPECT_EQ(KvGetLE32(&state[18]), 310);
    // A floating record leaves the 25 docked bytes, from 22 to the end, untouched.
    EXPECT_EQ(std::count(state.begin() + 22, state.end(), 0xAB), 25);

    // Loading reads only the floating fields: the docked ones are garbage here.
    Panel->setFloating(false);
    RunEventLoop(20);
    // Loading a floating record reads only the floating fields, so the 0xAB bytes are never used.
    ASSERT_TRUE(LoadPanelState(Panel, state));
    RunEventLoop(20);
    EXPECT_TRUE(Panel->isFloating());
    EXPECT_EQ(Panel->geometry(), QRect(120, 90, 230, 310));
}

TEST_F(TToolPanelTest, RecordsAskingForWhatThePanelCannotDoLeaveItDocked) {
    ShowAndSettle();
    const int width = Panel->width();
    TKvDockState state{};
    ASSERT_TRUE(SavePanelState(Panel, state));
    TKvDockState floating = state;
    // Each record below loads with true, yet what the panel cannot do is refused: floating, the
    // top side, an out-of-range side and a negative width.
    floating[5] = 1; // the tool panel cannot float
    KvPutLE32(&floating[14], 300);
    KvPutLE32(&floating[18], 300);
    EXPECT_TRUE(LoadPanelState(Panel, floating));
    TKvDockState top = state;
    top[22] = 0; // nor dock at the top
    EXPECT_TRUE(LoadPanelState(Panel, top));
    TKvDockState nonsense = state;
    nonsense[22] = 200;
    KvPutLE32(&nonsense[31], -5);
    EXPECT_TRUE(LoadPanelState(Panel, nonsense));
    RunEventLoop(20);
    EXPECT_FALSE(Panel->isFloating());
    EXPECT_EQ(Side(), Qt::RightDockWidgetArea);
    // The panel stays docked on the right at its earlier width.
    EXPECT_EQ(Panel->width(), width);
}

} // namespace
