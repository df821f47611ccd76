// The main window: menus, toolbars, images, the language menu, dropped files,
// Exit and the window placement record.
#include "shell/ShellTestSupport.h"

#include "shell/KvMainForm.h"
#include "shell/KvQtUtils.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFocusEvent>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QScreen>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QToolBar>
#include <QUrl>
#include <fstream>

namespace {

// Each test gets a newly created main form on which the settings-load pass has already run, so
// first-run sizing and the initial menus are in place before the test body.
class TMainFormTest : public ShellTest {
protected:
    void SetUp() override {
        ShellTest::SetUp();
        App->CreateForm(Form);
        App->LoadSettingsPass();
    }
    // Set by CreateForm in SetUp; stays null until then.
    TMainForm* Form = nullptr;
};

// Turns a widget's actions into their captions, with "-" for each separator, so that the order of
// a menu, the menu bar or a toolbar can be compared as one string list.
QStringList Texts(const QWidget* Parent) {
    QStringList texts;
    for (const QAction* item : Parent->actions())
        texts << (item->isSeparator() ? QStringLiteral("-") : item->text());
    return texts;
}

TEST_F(TMainFormTest, AFirstRunSizesTheWindowToTheScreen) {
    // No settings file: the window takes four fifths of the screen, centred.
    const QScreen* screen = Form->screen();
    ASSERT_NE(screen, nullptr);
    const QRect available = screen->availableGeometry();
    // The form applies FirstRunGeometry with the 534 x 458 form size; the rule itself is checked
    // case by case in the WindowPlacement tests below.
    EXPECT_EQ(Form->geometry(), FirstRunGeometry(available, QSize(534, 458)));
    EXPECT_TRUE(available.contains(Form->geometry()));
    // Three quarters is a looser bound than the four fifths the rule gives, so rounding in the
    // centring cannot fail these checks.
    EXPECT_GE(Form->width(), available.width() * 3 / 4);
    EXPECT_GE(Form->height(), available.height() * 3 / 4);
}

TEST_F(TMainFormTest, StartsWithFileViewAndHelpMenusAndAStatusBar) {
    // The menu bar starts with exactly three menus; later items are placed around the separators
    // checked next.
    EXPECT_EQ(Texts(Form->Menu), (QStringList{"File", "View", "Help"}));
    // The File menu's separator is the point AddMenuItem inserts before when an item must go above
    // Exit.
    EXPECT_EQ(Texts(Form->FileMenuItem), (QStringList{"-", "Exit"}));
    EXPECT_EQ(Texts(Form->ViewMenuItem), (QStringList{"Toolbars", "-", "Language"}));
    // Help starts with no items; it stays hidden until one is added.
    EXPECT_TRUE(Form->HelpMenuItem->actions().isEmpty());
    EXPECT_EQ(Form->statusBar(), Form->StatusBar);
    EXPECT_TRUE(Form->acceptDrops());
    // Until another list is assigned, the form's menu images are its own default list.
    EXPECT_EQ(Form->MenuImages(), Form->DefaultImages);
}

TEST_F(TMainFormTest, AddMenuItemInsertsBeforeItsOwnItemAndAppendsForAForeignOne) {
    int clicks = 0;
    // Inserting before FileMenuSeparator, which belongs to the File menu, puts the item above it;
    // the image index -1 means no image.
    QAction* first = Form->AddMenuItem("First", QKeySequence("Ctrl+O"), Form->FileMenuSeparator,
                                       Form->FileMenuItem, -1, [&] { ++clicks; });
    // The View menu's separator is not an action of the File menu, so the next item is appended to
    // the File menu instead of inserted.
    QAction* foreign = Form->ViewMenuSeparator;
    // An empty key sequence and a null handler are accepted: the item has no shortcut and
    // triggering it does nothing.
    Form->AddMenuItem("Last", {}, foreign, Form->FileMenuItem, -1, nullptr);
    EXPECT_EQ(Texts(Form->FileMenuItem), (QStringList{"First", "-", "Exit", "Last"}));
    EXPECT_EQ(first->shortcut(), QKeySequence("Ctrl+O"));
    first->trigger();
    EXPECT_EQ(clicks, 1);

    // Inserting before the View menu's own action places the new submenu between File and View on
    // the menu bar.
    QMenu* edit = Form->AddSubmenu("Edit", nullptr, Form->ViewMenuItem->menuAction());
    Form->AddSeparator(edit);
    // With no insertion point the submenu is appended after Help.
    Form->AddSubmenu("Tail");
    EXPECT_EQ(Texts(Form->Menu), (QStringList{"File", "Edit", "View", "Help", "Tail"}));
    EXPECT_EQ(Texts(edit), QStringList{"-"});
}

TEST_F(TMainFormTest, AddImageAddsADrawnImageOrAnswersMinusOne) {
    TKvImageList* images = Form->MenuImages();
    const int count = images->Count();
    // An unknown name returns -1 and adds nothing; a name containing a relative path part is
    // refused the same way.
    EXPECT_EQ(Form->AddImage("NoSuchImage"), -1);
    EXPECT_EQ(Form->AddImage("../Open"), -1);
    EXPECT_EQ(images->Count(), count);
    const int index = Form->AddImage("EyeColor");
    // A new image is appended, so its index equals the count taken before.
    EXPECT_EQ(index, count);
    EXPECT_FALSE(images->Icon(index).isNull());

    QAction* item = Form->AddMenuItem("Eye", {}, nullptr, Form->HelpMenuItem, index, nullptr);
    // ImageIndex reads back the index AddMenuItem stored on the action.
    EXPECT_EQ(ImageIndex(item), index);
    EXPECT_FALSE(item->icon().isNull());
    // Setting -1 removes the icon instead of leaving the previous one.
    SetImageIndex(item, -1);
    EXPECT_TRUE(item->icon().isNull());
}

TEST_F(TMainFormTest, ToolbarsGetAToggleThatFollowsTheirCaption) {
    QToolBar* standard = Form->AddToolbar("Standard");
    // A new toolbar docks in the top area.
    EXPECT_EQ(Form->toolBarArea(standard), Qt::TopToolBarArea);
    // Each toolbar gets exactly one toggle in the Toolbars submenu.
    ASSERT_EQ(Form->ToolbarsMenuItem->actions().size(), 1);
    QAction* toggle = Form->ToolbarsMenuItem->actions().first();
    EXPECT_EQ(toggle->text(), "Standard");
    // The toggle keeps following the toolbar's window title after creation, not only at the moment
    // it is made.
    standard->setWindowTitle("Standard buttons");
    EXPECT_EQ(toggle->text(), "Standard buttons");

    int opened = 0;
    QAction* open =
        Form->AddToolbarButton(standard, nullptr, nullptr, "Open", -1, [&] { ++opened; });
    QAction* save = nullptr;
    // Inserting before open puts Save first; the last argument receives the created action.
    Form->AddToolbarButton(standard, nullptr, open, "Save", -1, nullptr, &save);
    ASSERT_NE(save, nullptr);
    EXPECT_EQ(Texts(standard), (QStringList{"Save", "Open"}));
    EXPECT_EQ(open->toolTip(), "Open");
    open->trigger();
    EXPECT_EQ(opened, 1);
}

TEST_F(TMainFormTest, ToolbarButtonsTakeTheToolbarsImagesUnlessTheyHaveTheirOwn) {
    // Two lists of different sizes, so switching the toolbar's list shows up in both the icons and
    // the toolbar's icon size.
    TKvImageList menu(24), tools(48);
    menu.AddNamed("Open");
    tools.AddNamed("Crop");
    tools.AddNamed("Text");
    TKvToolbar toolbar;
    SetImageList(&toolbar, &menu);
    // A list given to the button binds it to that list; a null list leaves the button following
    // whatever list the toolbar has.
    QAction* own = Form->AddToolbarButton(&toolbar, &menu, nullptr, "Own", 0, nullptr);
    QAction* inherits = Form->AddToolbarButton(&toolbar, nullptr, nullptr, "Inherits", 0, nullptr);
    const qint64 openKey = menu.Icon(0).cacheKey();
    EXPECT_EQ(own->icon().cacheKey(), openKey);
    EXPECT_EQ(inherits->icon().cacheKey(), openKey);
    // Replacing the toolbar's list re-points only the button that follows the toolbar, and the
    // icon size becomes 48 x 48 from the new list.
    SetImageList(&toolbar, &tools);
    EXPECT_EQ(toolbar.IconSize(), QSize(48, 48));
    EXPECT_EQ(own->icon().cacheKey(), openKey);
    EXPECT_EQ(inherits->icon().cacheKey(), tools.Icon(0).cacheKey());
    // SetImageIndex with a list changes the index and binds the button to that list at once.
    SetImageIndex(own, 1, &tools);
    EXPECT_EQ(own->icon().cacheKey(), tools.Icon(1).cacheKey());
}

TEST_F(TMainFormTest, TheLanguageMenuListsEveryLanguageAndSwitchesEveryCaption) {
    std::vector<std::pair<std::string, const TKvLanguage*>> languages;
    // GetLanguages fills one entry per available language, and the menu is expected to have one
    // item per entry.
    GetLanguages(languages);
    ASSERT_GE(languages.size(), 2u) << "the English and Russian language files";
    const QList<QAction*> items = Form->LanguageMenuItem->actions();
    ASSERT_EQ(items.size(), static_cast<qsizetype>(languages.size()));

    QToolBar* toolbar = Form->AddToolbar("Standard");
    QAction* russian = nullptr;
    for (QAction* item : items) {
        // Each item's data holds its language number; only the 1033 item starts checked.
        EXPECT_EQ(item->isChecked(), item->data().toInt() == 1033) << item->text().toStdString();
        if (item->data().toInt() == 1049)
            russian = item;
    }
    ASSERT_NE(russian, nullptr);
    // A module's Localize gives its toolbar the caption of the language.
    struct TToolbarModule : TKvModule {
        QToolBar* Toolbar;
        explicit TToolbarModule(QToolBar* T) : Toolbar(T) {}
        void Localize() override { Toolbar->setWindowTitle(ToQString(LocalText(162, "Standard"))); }
    } module(toolbar);
    module.Initialize();

    // Triggering the menu item switches every caption: the File menu comes from text 10, Exit from
    // text 23 and the toggle from the retitled toolbar.
    russian->trigger();
    EXPECT_EQ(CurrentLanguage(), 1049);
    EXPECT_TRUE(russian->isChecked());
    EXPECT_EQ(Form->FileMenuItem->title(), QString::fromStdString(LocalText(10)));
    // Makes sure text 10 is not simply the English caption, which would let the previous check
    // pass without a switch.
    EXPECT_NE(Form->FileMenuItem->title(), "File");
    EXPECT_EQ(Form->ExitMenuItem->text(), QString::fromStdString(LocalText(23)));
    EXPECT_EQ(Form->ToolbarsMenuItem->actions().first()->text(),
              QString::fromStdString(LocalText(162)));

    // Switching back through SetUILanguage, not through the menu, must still move the check mark
    // and restore every caption.
    SetUILanguage(1033);
    EXPECT_EQ(Form->FileMenuItem->title(), "File");
    EXPECT_FALSE(russian->isChecked());
    EXPECT_EQ(Form->ToolbarsMenuItem->actions().first()->text(), "Standard");
}

// Adds a drag-and-drop helper and a temporary folder where real files are made, since dropped
// paths are checked against the file system.
class TDropTest : public TMainFormTest {
protected:
    void Drop(const QList<QUrl>& Urls) {
        QMimeData data;
        data.setUrls(Urls);
        // As a real drop: the window accepts the drag first, then gets the drop.
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton,
                              Qt::NoModifier);
        // The drop is sent only after the window accepted the drag, as a window that refuses the
        // enter event would never get a drop.
        QCoreApplication::sendEvent(Form, &enter);
        ASSERT_TRUE(enter.isAccepted());
        QDropEvent event(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(Form, &event);
        // The drop is expected to be accepted in every case, even when nothing is opened.
        EXPECT_TRUE(event.isAccepted());
    }
    QUrl MakeFile(const QString& Name) {
        const QString path = Folder.filePath(Name);
        // The content does not matter; the file only has to exist.
        std::ofstream(path.toStdString()) << "picture";
        return QUrl::fromLocalFile(path);
    }
    QTemporaryDir Folder;
    QStringList Opened;
};

TEST_F(TDropTest, OnlyTheFirstDroppedFileIsOpenedAndFoldersNever) {
    Form->show();
    // The handler records the names instead of opening them.
    Form->OnOpenFile = [this](const QString& Name) { Opened << Name; };
    const QUrl a = MakeFile("a.jpg"), b = MakeFile("b.jpg");
    // With two files dropped together only the first reaches the handler.
    Drop({a, b});
    EXPECT_EQ(Opened, QStringList{a.toLocalFile()});
    Opened.clear();
    // A folder as the first entry opens nothing, and b after it is not tried either.
    Drop({QUrl::fromLocalFile(Folder.path()), b});
    // A path to a file that does not exist and a non-local URL open nothing as well.
    Drop({QUrl::fromLocalFile(Folder.filePath("missing.jpg"))});
    Drop({QUrl("https://example.org/c.jpg")});
    EXPECT_TRUE(Opened.isEmpty());
    Form->OnOpenFile = nullptr;
    // With no handler the drop must still complete without a call.
    Drop({a}); // no handler: nothing happens, the drop still ends
}

TEST_F(TMainFormTest, ExitClosesTheWindowUnlessTheCloseQueryRefuses) {
    Form->show();
    bool allow = false;
    // The close query is asked on every Exit; false keeps the window open.
    Form->OnCloseQuery = [&] { return allow; };
    Form->ExitMenuItem->trigger();
    EXPECT_TRUE(Form->isVisible());
    allow = true;
    Form->ExitMenuItem->trigger();
    EXPECT_FALSE(Form->isVisible());

    // Ctrl+Q, as in every Linux program.
    Form->show();
    // The key click only reaches an active window, so the test waits for activation before sending
    // it.
    QApplication::setActiveWindow(Form);
    ASSERT_TRUE(QTest::qWaitForWindowActive(Form));
    // Ctrl+Q goes through the same close query; allow is still true, so the window closes.
    QTest::keyClick(Form, Qt::Key_Q, Qt::ControlModifier);
    EXPECT_FALSE(Form->isVisible());
}

TEST_F(TMainFormTest, TheHelpMenuShowsOnceSomethingIsInIt) {
    // The Help menu's visibility is updated from the event loop, so a turn of it runs before each
    // check.
    RunEventLoop(1);
    EXPECT_FALSE(Form->HelpMenuItem->menuAction()->isVisible());
    Form->AddMenuItem("About", {}, nullptr, Form->HelpMenuItem, -1, nullptr);
    RunEventLoop(1);
    EXPECT_TRUE(Form->HelpMenuItem->menuAction()->isVisible());
}

TEST_F(TMainFormTest, OpeningTheMenuFromTheKeyboardTellsTheControlUnderTheMouseItLeft) {
    Form->show();
    QWidget* workspace = Form->centralWidget();
    struct TLeaveCounter : QObject {
        int Leaves = 0;
        bool eventFilter(QObject*, QEvent* Event) override {
            Leaves += Event->type() == QEvent::Leave;
            return false;
        }
    } counter;
    workspace->installEventFilter(&counter);
    // The pointer is moved over the workspace so that it is the widget under the mouse when the
    // menu takes focus.
    QCursor::setPos(workspace->mapToGlobal(workspace->rect().center()));
    // Where the pointer cannot be moved the test is skipped instead of failed.
    if (QApplication::widgetAt(QCursor::pos()) != workspace)
        GTEST_SKIP() << "this platform does not place the pointer";
    // Focus given to the menu bar with the menu-bar reason stands for opening the menu from the
    // keyboard; exactly one Leave must then reach the widget under the pointer.
    QFocusEvent focus(QEvent::FocusIn, Qt::MenuBarFocusReason);
    QCoreApplication::sendEvent(Form->Menu, &focus);
    EXPECT_EQ(counter.Leaves, 1);
}

TEST(WindowPlacement, RecordHoldsTheNormalRectangleAndTheShowState) {
    QWidget window;
    window.setGeometry(100, 80, 534, 458);
    TKvWindowPlacement record;
    // The 0xAB filling shows which bytes GetWindowPlacement writes.
    record.fill(0xAB);
    GetWindowPlacement(&window, record);
    // Offset 0 holds the record length, 44; offset 4 is 0 here; offset 8 is the show state, 1 for
    // a normal window.
    EXPECT_EQ(KvGetLE32(&record[0]), 44);
    EXPECT_EQ(KvGetLE32(&record[4]), 0);
    EXPECT_EQ(KvGetLE32(&record[8]), 1);
    // The normal rectangle is stored as left, top, right, bottom: 100 + 534 = 634 and 80 + 458 =
    // 538.
    EXPECT_EQ(KvGetLE32(&record[28]), 100);
    EXPECT_EQ(KvGetLE32(&record[32]), 80);
    EXPECT_EQ(KvGetLE32(&record[36]), 634);
    EXPECT_EQ(KvGetLE32(&record[40]), 538);

    QWidget restored;
    // Loading turns right and bottom back into width and height.
    ASSERT_TRUE(SetWindowPlacement(&restored, record));
    EXPECT_EQ(restored.geometry(), QRect(100, 80, 534, 458));
    EXPECT_FALSE(restored.windowState() & Qt::WindowMaximized);

    // Show state 3 restores the window maximised.
    KvPutLE32(&record[8], 3);
    ASSERT_TRUE(SetWindowPlacement(&restored, record));
    EXPECT_TRUE(restored.windowState() & Qt::WindowMaximized);
    // Minimised comes back normal, or maximised when it was maximised before.
    KvPutLE32(&record[8], 2);
    ASSERT_TRUE(SetWindowPlacement(&restored, record));
    EXPECT_FALSE(restored.windowState() & (Qt::WindowMaximized | Qt::WindowMinimized));
    // With offset 4 set to 2, a minimised record comes back maximised instead of normal.
    KvPutLE32(&record[4], 2);
    ASSERT_TRUE(SetWindowPlacement(&restored, record));
    EXPECT_TRUE(restored.windowState() & Qt::WindowMaximized);
}

TEST(WindowPlacement, FirstRunGeometryTakesMostOfTheScreenCentred) {
    // The first-run rule never goes below this size unless the screen itself is smaller.
    const QSize form(534, 458);
    const struct {
        QRect Available, Expected;
    } cases[] = {
        {{0, 0, 1280, 900}, {128, 90, 1024, 720}},
        // A second screen right of the first, below a panel.
        {{1920, 24, 1600, 1000}, {2080, 124, 1280, 800}},
        // Where four fifths are less than the form, the form's own size...
        {{0, 0, 600, 500}, {33, 21, 534, 458}},
        // ... but never more than the screen.
        {{0, 0, 500, 400}, {0, 0, 500, 400}},
    };
    // 1280 x 900 gives 1024 x 720 at (128, 90); 1600 x 1000 gives 1280 x 800 at 1920 + 160 and 24
    // + 100; at 600 x 500 four fifths is 480 x 400, under the form, so 534 x 458 is centred at
    // (33, 21); at 500 x 400 the form is cut to the screen.
    for (const auto& c : cases) {
        const QRect r = FirstRunGeometry(c.Available, form);
        EXPECT_EQ(r, c.Expected) << c.Available.x() << "," << c.Available.y();
        // Whatever the sizes, the result lies inside the available area.
        EXPECT_TRUE(c.Available.contains(r));
    }
}

// A placement stored on a larger or unscaled screen comes back wholly on the
// screen it lands on (a window stored at 2400 x 1600 under a 100 % desktop must
// not hang off a 1920 x 1080 screen at 200 %).
TEST(WindowPlacement, AStoredPlacementIsHeldOnTheScreen) {
    // An area below a 24-pixel panel, ending at y 1080.
    const QRect area(0, 24, 1920, 1056);
    const struct {
        QRect Stored, Expected;
    } cases[] = {
        {{100, 100, 800, 600}, {100, 100, 800, 600}},   // fits: unchanged
        {{0, 0, 2400, 1600}, {0, 24, 1920, 1056}},      // larger: the whole area
        {{1500, 900, 800, 600}, {1120, 480, 800, 600}}, // hangs over: moved in
        {{-300, -50, 800, 600}, {0, 24, 800, 600}},     // left of and above the area
        {{600, 100, 2000, 500}, {0, 100, 1920, 500}},   // too wide only
    };
    // Width and height are first cut to the area, then the rectangle is moved in: 1500 + 800
    // passes 1920 so x becomes 1120, 900 + 600 passes 1080 so y becomes 480, and a rectangle left
    // of or above the area moves to its left and top edges.
    for (const auto& c : cases) {
        const QRect r = ClampToArea(c.Stored, area);
        EXPECT_EQ(r, c.Expected) << c.Stored.x() << "," << c.Stored.y() << " " << c.Stored.width()
                                 << "x" << c.Stored.height();
        EXPECT_TRUE(area.contains(r));
    }

    // Through the record, on this platform's screen.
    const QRect screen = PlacementScreenArea(QRect(0, 0, 2400, 1600));
    ASSERT_TRUE(screen.isValid());
    TKvWindowPlacement record{};
    KvPutLE32(&record[0], 44);
    KvPutLE32(&record[8], 1);
    KvPutLE32(&record[28], screen.left());
    KvPutLE32(&record[32], screen.top());
    KvPutLE32(&record[36], screen.left() + screen.width() + 1000);
    KvPutLE32(&record[40], screen.top() + screen.height() + 700);
    QWidget window;
    ASSERT_TRUE(SetWindowPlacement(&window, record));
    EXPECT_TRUE(screen.contains(window.geometry()))
        << window.geometry().width() << "x" << window.geometry().height();
    // Too large both ways, the window takes exactly the whole screen area.
    EXPECT_EQ(window.geometry().size(), screen.size());
}

TEST(WindowPlacement, DamagedRecordsLeaveTheWindowUsable) {
    QWidget window;
    window.setGeometry(50, 60, 300, 200);
    TKvWindowPlacement good{};
    GetWindowPlacement(&window, good);

    TKvWindowPlacement wrongLength = good;
    // Any length other than 44 fails the load and leaves the window untouched.
    KvPutLE32(&wrongLength[0], 40);
    QWidget target;
    target.setGeometry(10, 10, 200, 100);
    EXPECT_FALSE(SetWindowPlacement(&target, wrongLength));
    EXPECT_EQ(target.geometry(), QRect(10, 10, 200, 100));

    TKvWindowPlacement absurd = good;
    // Extreme left and right give no usable rectangle: the load still reports success but keeps
    // the current geometry.
    KvPutLE32(&absurd[36], INT32_MAX); // right far beyond any screen
    KvPutLE32(&absurd[28], INT32_MIN);
    EXPECT_TRUE(SetWindowPlacement(&target, absurd));
    EXPECT_EQ(target.geometry(), QRect(10, 10, 200, 100));

    TKvWindowPlacement offScreen = good;
    // A rectangle far off every screen keeps its 300 x 200 size and is moved so that it overlaps
    // the primary screen.
    KvPutLE32(&offScreen[28], 50000);
    KvPutLE32(&offScreen[36], 50300);
    EXPECT_TRUE(SetWindowPlacement(&target, offScreen));
    EXPECT_EQ(target.size(), QSize(300, 200));
    EXPECT_TRUE(
        QGuiApplication::primaryScreen()->availableGeometry().intersects(target.geometry()));
}

} // namespace
