/*
 * The main window builds its menu bar, dark workspace and status bar in the constructor. Modules
 * then add menu items, submenus, separators, toolbars, dock panels and status panels through it,
 * and all inserts go through InsertItem. Settings keep the window placement as a 44-byte
 * little-endian record. GetWindowPlacement writes that record, and SetWindowPlacement clamps it
 * back onto a screen through PlacementScreenArea and ClampToArea. LoadSettings sets
 * FPlacementRestored, which Initialize reads, so LoadSettings must run first or FirstRunGeometry
 * replaces the restored placement. Dropped local files go to OnOpenFile, and closing asks
 * OnCloseQuery.
 */
#include "shell/KvMainForm.h"

#include "foundation/KvSDF.h"
#include "foundation/KvSystem.h"
#include "shell/KvQtUtils.h"

#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QDockWidget>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFocusEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QScreen>
#include <QStatusBar>
#include <QToolBar>
#include <QUrl>
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

TKvImageList* MenuImageList = nullptr;
// Set by the constructor and cleared by the destructor only while it still points at that form, so
// destroying an older form leaves a newer form's pointer in place.
TMainForm* MainForm = nullptr;

namespace {

// Show states and flags of the window placement record.
constexpr int32_t ShowNormal = 1;
// ShowMinimized and RestoreToMaximized are both 2, but they live in different fields: the show
// state at byte 8 and the flags at byte 4.
constexpr int32_t ShowMinimized = 2;
constexpr int32_t ShowMaximized = 3;
constexpr int32_t RestoreToMaximized = 2;

// A stored width or height that is not positive or is above this leaves the window's current
// geometry unchanged.
constexpr int MaxWindowExtent = 100000;

// The form's own client size, the smallest a first run makes it.
constexpr QSize DefaultClientSize(534, 458);

// Item ids inside the main-window settings node.
constexpr uint32_t MainWindowPlacementId = 2;
constexpr uint32_t MainWindowLanguageId = 1;
// A nested node: the object names of the toolbars the user hid, 1 .. count.
constexpr uint32_t HiddenToolbarsNodeId = 3;
// Limits how many hidden-toolbar names LoadSettings reads, whatever count is stored; names past 64
// are not restored.
constexpr int32_t MaxStoredToolbars = 64;

} // namespace

// Full screen is stored as maximised. The minimised and maximised positions are written as -1.
void GetWindowPlacement(const QWidget* Window, TKvWindowPlacement& Placement) {
    Placement.fill(0);
    const Qt::WindowStates state = Window->windowState();
    int32_t show = ShowNormal;
    int32_t flags = 0;
    if (state & Qt::WindowMinimized) {
        show = ShowMinimized;
        // Qt keeps Maximized set while minimised, so this combination means the window reopens
        // maximised.
        if (state & Qt::WindowMaximized)
            flags = RestoreToMaximized;
    } else if (state & (Qt::WindowMaximized | Qt::WindowFullScreen)) {
        show = ShowMaximized;
    }
    // normalGeometry is the rectangle from before maximising; it is invalid for a window that
    // never left the normal state, so the current geometry is used instead.
    const QRect normal =
        Window->normalGeometry().isValid() ? Window->normalGeometry() : Window->geometry();
    KvPutLE32(&Placement[0], static_cast<int32_t>(WindowPlacementSize));
    KvPutLE32(&Placement[4], flags);
    KvPutLE32(&Placement[8], show);
    for (std::size_t at = 12; at < 28; at += 4)
        KvPutLE32(&Placement[at], -1);
    KvPutLE32(&Placement[28], normal.left());
    KvPutLE32(&Placement[32], normal.top());
    // Right and bottom are stored exclusive: left 100 and width 534 give 634, not QRect::right()'s
    // 633. SetWindowPlacement subtracts to get the width back.
    KvPutLE32(&Placement[36], normal.left() + normal.width());
    KvPutLE32(&Placement[40], normal.top() + normal.height());
}

bool SetWindowPlacement(QWidget* Window, const TKvWindowPlacement& Placement) {
    // A wrong length field rejects the record before anything in the window changes.
    if (KvGetLE32(&Placement[0]) != static_cast<int32_t>(WindowPlacementSize))
        return false;
    const int32_t flags = KvGetLE32(&Placement[4]);
    const int32_t show = KvGetLE32(&Placement[8]);
    // The 64-bit values keep right minus left from overflowing, for example when right is
    // 2147483647 and left is negative.
    const int64_t left = KvGetLE32(&Placement[28]), top = KvGetLE32(&Placement[32]);
    const int64_t width = int64_t{KvGetLE32(&Placement[36])} - left;
    const int64_t height = int64_t{KvGetLE32(&Placement[40])} - top;
    if (width > 0 && height > 0 && width <= MaxWindowExtent && height <= MaxWindowExtent) {
        // The maximised, minimised and full-screen states are cleared first, so setGeometry
        // applies to the normal window.
        Window->setWindowState(Window->windowState() &
                               ~(Qt::WindowMaximized | Qt::WindowMinimized | Qt::WindowFullScreen));
        const QRect stored(static_cast<int>(left), static_cast<int>(top), static_cast<int>(width),
                           static_cast<int>(height));
        // The screen may be smaller, or scaled, since the placement was
        // stored: the window comes back wholly on the screen it lands on.
        // The frame (known once the window was shown) must fit as well.
        const QRect frame = Window->frameGeometry(), client = Window->geometry();
        // Each margin is the frame's extra size on that side. A 31-pixel title bar shrinks the
        // area's top by 31, so the frame still fits on the screen.
        const QRect area = PlacementScreenArea(stored).marginsRemoved(
            QMargins(client.left() - frame.left(), client.top() - frame.top(),
                     frame.right() - client.right(), frame.bottom() - client.bottom()));
        // With no valid screen area, the placement falls back to KvKeepOnScreen.
        Window->setGeometry(area.isValid() ? ClampToArea(stored, area) : KvKeepOnScreen(stored));
    }
    // A stored minimised state comes back normal, or maximised when flag 2 is set. A window stored
    // full screen comes back maximised.
    const bool maximized =
        show == ShowMaximized || (show == ShowMinimized && (flags & RestoreToMaximized));
    Qt::WindowStates state = Window->windowState() & ~(Qt::WindowMaximized | Qt::WindowMinimized);
    if (maximized)
        state |= Qt::WindowMaximized;
    Window->setWindowState(state);
    // Answers true even when the rectangle was skipped as absurd; only the show state was applied
    // then.
    return true;
}

// Example: Rect (1800, 100, 800×600) in Area (0, 0, 1920×1080) keeps its size, and x = clamp(1800,
// 0, 1120) = 1120. A 2500-wide Rect shrinks to 1920 with x = 0.
QRect ClampToArea(const QRect& Rect, const QRect& Area) {
    if (!Area.isValid())
        return Rect;
    const int width = std::min(Rect.width(), Area.width());
    const int height = std::min(Rect.height(), Area.height());
    // Because width is never more than Area.width(), the upper bound is never below Area.left()
    // and the clamp range is never inverted.
    const int x = std::clamp(Rect.left(), Area.left(), Area.left() + Area.width() - width);
    const int y = std::clamp(Rect.top(), Area.top(), Area.top() + Area.height() - height);
    return QRect(x, y, width, height);
}

QRect PlacementScreenArea(const QRect& Rect) {
    // The screen under the window's centre; else the one it overlaps most;
    // else the primary screen.
    const QScreen* best = QGuiApplication::screenAt(Rect.center());
    if (!best) {
        int64_t most = 0;
        for (const QScreen* screen : QGuiApplication::screens()) {
            const QRect common = screen->availableGeometry().intersected(Rect);
            // The 64-bit product keeps the overlap area of large rectangles from overflowing.
            const int64_t area = int64_t{common.width()} * common.height();
            // The strict comparison means a tie keeps the first screen listed, and zero overlap
            // selects none.
            if (area > most) {
                most = area;
                best = screen;
            }
        }
    }
    if (!best)
        best = QGuiApplication::primaryScreen();
    // The empty rectangle is what makes SetWindowPlacement fall back to KvKeepOnScreen.
    return best ? best->availableGeometry() : QRect();
}

// Example: on an available area of 1920×1040 at (0, 0), a share of 0.8 gives 1536×832 at (192,
// 104). On a 500-wide screen, 400 is raised to the minimum 534, then capped at 500.
QRect FirstRunGeometry(const QRect& Available, const QSize& Minimum, double Share) {
    const auto extent = [Share](int Total, int Least) {
        const int share = static_cast<int>(Total * Share);
        return std::min(Total, std::max(share, Least));
    };
    const QSize size(extent(Available.width(), Minimum.width()),
                     extent(Available.height(), Minimum.height()));
    return QRect(Available.left() + (Available.width() - size.width()) / 2,
                 Available.top() + (Available.height() - size.height()) / 2, size.width(),
                 size.height());
}

// The order of the calls below sets the menu order: File, View, Help on the bar, and Toolbars, a
// separator, then Language inside View.
TMainForm::TMainForm(QWidget* Parent) : TKvFormT<QMainWindow>(Parent) {
    MainForm = this;
    setObjectName(QStringLiteral("MainForm"));
    setAcceptDrops(true);
    // DefaultClientSize is also the smallest size FirstRunGeometry gives this form.
    resize(DefaultClientSize);
    // MenuImages falls back to this list while MenuImageList is null.
    DefaultImages = new TKvImageList(24, this);
    setWindowIcon(TKvImageList::NamedImage(QStringLiteral("Visella")));

    // The client area shows the colour of an empty workspace until a view fills it.
    auto* workspace = new QWidget(this);
    workspace->setObjectName(QStringLiteral("Workspace"));
    workspace->setBackgroundRole(QPalette::Dark);
    workspace->setAutoFillBackground(true);
    setCentralWidget(workspace);

    Menu = menuBar();
    Menu->setObjectName(QStringLiteral("Menu"));
    // Lets eventFilter see the menu bar gaining focus from the keyboard.
    Menu->installEventFilter(this);
    FileMenuItem = AddSubmenu(QStringLiteral("File"));
    FileMenuSeparator = AddSeparator(FileMenuItem);
    // Exit calls close(), so closeEvent and OnCloseQuery still decide whether the window closes.
    ExitMenuItem = AddMenuItem(QStringLiteral("Exit"), QKeySequence(Qt::CTRL | Qt::Key_Q), nullptr,
                               FileMenuItem, -1, [this] { ExitMenuItemClick(); });
    ViewMenuItem = AddSubmenu(QStringLiteral("View"));
    ToolbarsMenuItem = AddSubmenu(QStringLiteral("Toolbars"), ViewMenuItem);
    ViewMenuSeparator = AddSeparator(ViewMenuItem);
    LanguageMenuItem = AddSubmenu(QStringLiteral("Language"), ViewMenuItem);
    HelpMenuItem = AddSubmenu(QStringLiteral("Help"));

    StatusBar = statusBar();
    StatusBar->setObjectName(QStringLiteral("StatusBar"));
}

TMainForm::~TMainForm() {
    if (MainForm == this)
        MainForm = nullptr;
}

TKvImageList* TMainForm::MenuImages() const {
    return MenuImageList ? MenuImageList : DefaultImages;
}

// insertAction with a null Before appends, so a Before that Parent does not hold appends as well.
void TMainForm::InsertItem(QWidget* Parent, QAction* Before, QAction* Item) {
    if (Before && !Parent->actions().contains(Before))
        Before = nullptr;
    Parent->insertAction(Before, Item);
}

QAction* TMainForm::AddMenuItem(const QString& Caption, const QKeySequence& Shortcut,
                                QAction* Before, QWidget* Parent, int ImageIndex,
                                std::function<void()> Click) {
    // A null Parent means the menu bar.
    if (!Parent)
        Parent = Menu;
    auto* item = new QAction(Caption, Parent);
    item->setShortcut(Shortcut);
    // The handler moves into the lambda. The connection's context is the item, so the connection
    // ends when the item is destroyed.
    if (Click)
        connect(item, &QAction::triggered, item, [Click = std::move(Click)] { Click(); });
    InsertItem(Parent, Before, item);
    SetImageIndex(item, ImageIndex, MenuImages());
    return item;
}

QMenu* TMainForm::AddSubmenu(const QString& Caption, QWidget* Parent, QAction* Before) {
    if (!Parent)
        Parent = Menu;
    auto* submenu = new QMenu(Caption, Parent);
    InsertItem(Parent, Before, submenu->menuAction());
    return submenu;
}

QAction* TMainForm::AddSeparator(QWidget* Parent, QAction* Before) {
    if (!Parent)
        Parent = Menu;
    auto* separator = new QAction(Parent);
    separator->setSeparator(true);
    InsertItem(Parent, Before, separator);
    return separator;
}

QToolBar* TMainForm::AddToolbar(const QString& Caption) {
    auto* toolbar = new QToolBar(Caption, this);
    // Names are Toolbar1, Toolbar2… in creation order. LoadSettings matches hidden toolbars by
    // these names, and only among toolbars that already exist, so modules must create them in the
    // same order each run and before LoadSettings.
    toolbar->setObjectName(QStringLiteral("Toolbar%1").arg(++FToolbarCount));
    addToolBar(Qt::TopToolBarArea, toolbar);
    SetImageList(toolbar, MenuImages());
    // The toggle action's text follows the toolbar's window title, so Localize does not retitle
    // it.
    ToolbarsMenuItem->addAction(toolbar->toggleViewAction());
    FToolbars.append(toolbar);
    return toolbar;
}

int TMainForm::AddImage(const QString& ResourceName) {
    return MenuImages()->AddNamed(ResourceName);
}

QDockWidget* TMainForm::CreateDockablePanel(Qt::DockWidgetArea Area) {
    auto* panel = new QDockWidget(this);
    panel->setObjectName(QStringLiteral("Panel%1").arg(++FPanelCount));
    addDockWidget(Area, panel);
    return panel;
}

QLabel* TMainForm::AddStatusPanel(const QString& Text, int Width) {
    auto* panel = new QLabel(Text, StatusBar);
    // Status panel names are numbered from 1 by the panel's position in FStatusPanels.
    panel->setObjectName(QStringLiteral("StatusPanel%1").arg(FStatusPanels.size() + 1));
    if (Width > 0)
        panel->setFixedWidth(Width);
    StatusBar->addWidget(panel);
    FStatusPanels.append(panel);
    return panel;
}

void TMainForm::Initialize() {
    // The language menu is built only once; a repeated call does nothing.
    if (Initialized())
        return;
    std::vector<std::pair<std::string, const TKvLanguage*>> languages;
    GetLanguages(languages);
    // A new QActionGroup is exclusive, so only one language stays checked.
    auto* group = new QActionGroup(LanguageMenuItem);
    for (const auto& [name, language] : languages) {
        const uint16_t id = language->LangId;
        QAction* item = AddMenuItem(ToQString(name), QKeySequence(), nullptr, LanguageMenuItem, -1,
                                    [id] { SetUILanguage(id); });
        item->setCheckable(true);
        // The language id stored here is what Localize reads back to rename the item and set its
        // check.
        item->setData(id);
        item->setChecked(id == CurrentLanguage());
        group->addAction(item);
    }
    // A first run gives the picture a good part of the screen the user works on.
    if (!FPlacementRestored) {
        // Uses the screen under the mouse, else the primary screen. With neither, the
        // constructor's size stays.
        const QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
        if (!screen)
            screen = QGuiApplication::primaryScreen();
        if (screen)
            setGeometry(FirstRunGeometry(screen->availableGeometry(), DefaultClientSize));
    }
    // The base Initialize runs after the menu and geometry are ready.
    TKvFormT<QMainWindow>::Initialize();
}

void TMainForm::Localize() {
    Menu->setWindowTitle(QLocalText(161, "Menu"));
    FileMenuItem->setTitle(QLocalText(10, "File"));
    ExitMenuItem->setText(QLocalText(23, "Exit"));
    ViewMenuItem->setTitle(QLocalText(34, "View"));
    ToolbarsMenuItem->setTitle(QLocalText(163, "Toolbars"));
    LanguageMenuItem->setTitle(QLocalText(41, "Language"));
    HelpMenuItem->setTitle(QLocalText(46, "Help"));
    // Each language item gets the name LanguageName answers for its stored id, and keeps its old
    // text when that fails. Its check follows the current language.
    for (QAction* item : LanguageMenuItem->actions()) {
        const auto id = static_cast<uint16_t>(item->data().toUInt());
        std::string name;
        if (LanguageName(id, name))
            item->setText(ToQString(name));
        item->setChecked(id == CurrentLanguage());
    }
    // Toolbar toggles follow their toolbars' captions by themselves.
}

void TMainForm::UpdateControls() {
    // The Help title hides while its menu is empty and shows once a module adds an item.
    HelpMenuItem->menuAction()->setVisible(!HelpMenuItem->isEmpty());
}

void TMainForm::LoadSettings(TKvSDFReader& Reader) {
    // Without this node nothing is read, FPlacementRestored stays false, and Initialize uses the
    // first-run geometry.
    if (!Reader.EnterNode(1, SettingsNodeMainWindow))
        return;
    TKvWindowPlacement placement{};
    if (Reader.ReadData(MainWindowPlacementId, placement.data(), WindowPlacementSize))
        FPlacementRestored = SetWindowPlacement(this, placement);
    int32_t language = 0;
    // A language of 0 or above 0xFFFF is ignored, and the current language stays.
    if (Reader.ReadInteger(MainWindowLanguageId, language) && language > 0 && language <= 0xFFFF)
        SetUILanguage(static_cast<uint16_t>(language));
    if (Reader.EnterNode(HiddenToolbarsNodeId)) {
        int32_t count = 0;
        // A missing count leaves 0, so no names are read.
        Reader.ReadInteger(0, count);
        count = std::clamp<int32_t>(count, 0, MaxStoredToolbars);
        for (int32_t id = 1; id <= count; ++id) {
            std::string name;
            // A missing name is skipped, but the later ids are still read.
            if (!Reader.ReadWideString(static_cast<uint32_t>(id), name))
                continue;
            // Every toolbar with a matching object name is hidden.
            for (QToolBar* toolbar : FToolbars)
                if (toolbar->objectName() == ToQString(name))
                    toolbar->hide();
        }
        Reader.LeaveNode();
    }
    // Each LeaveNode matches the EnterNode that succeeded above.
    Reader.LeaveNode();
}

void TMainForm::SaveSettings(TKvSDFWriter& Writer) {
    TKvWindowPlacement placement{};
    GetWindowPlacement(this, placement);
    Writer.BeginNode(1, SettingsNodeMainWindow);
    Writer.WriteData(MainWindowPlacementId, placement.data(), WindowPlacementSize);
    Writer.WriteInteger(MainWindowLanguageId, CurrentLanguage());
    std::vector<std::string> hidden;
    for (const QToolBar* toolbar : FToolbars)
        if (toolbar->isHidden())
            hidden.push_back(FromQString(toolbar->objectName()));
    // Names go in at ids 1 to n, the same ids LoadSettings reads back.
    Writer.BeginNode(HiddenToolbarsNodeId, static_cast<int32_t>(hidden.size()));
    for (std::size_t i = 0; i < hidden.size(); ++i)
        Writer.WriteWideString(static_cast<uint32_t>(i + 1), hidden[i]);
    // The inner hidden-toolbars node closes before the main-window node.
    Writer.EndNode();
    Writer.EndNode();
}

void TMainForm::ExitMenuItemClick() {
    close();
}

void TMainForm::closeEvent(QCloseEvent* Event) {
    // Without OnCloseQuery the window always closes.
    if (OnCloseQuery && !OnCloseQuery()) {
        Event->ignore();
        return;
    }
    Event->accept();
}

void TMainForm::dragEnterEvent(QDragEnterEvent* Event) {
    // Only drags that carry URLs are accepted, so dropEvent sees only those.
    if (Event->mimeData()->hasUrls())
        Event->acceptProposedAction();
}

void TMainForm::dropEvent(QDropEvent* Event) {
    const QList<QUrl> urls = Event->mimeData()->urls();
    // Only the first URL is used, and only when it is a local file.
    if (!urls.isEmpty() && urls.first().isLocalFile()) {
        const QString name = urls.first().toLocalFile();
        // The existence check uses the local path form, but OnOpenFile receives the name as Qt
        // gave it.
        if (OnOpenFile && FileExists(ToLocalPath(name)))
            OnOpenFile(name);
    }
    // The drop is accepted even when no file was opened.
    Event->acceptProposedAction();
}

bool TMainForm::eventFilter(QObject* Watched, QEvent* Event) {
    // When the keyboard opens the menu, the control under the mouse is told the
    // mouse has left, so that tool feedback on the view goes away.
    if (Watched == Menu && Event->type() == QEvent::FocusIn &&
        static_cast<QFocusEvent*>(Event)->reason() == Qt::MenuBarFocusReason) {
        // widgetAt is null when no widget of this application is under the mouse.
        if (QWidget* under = QApplication::widgetAt(QCursor::pos())) {
            QEvent leave(QEvent::Leave);
            QCoreApplication::sendEvent(under, &leave);
        }
    }
    // The event always passes on to the base class; this filter never consumes it.
    return TKvFormT<QMainWindow>::eventFilter(Watched, Event);
}
