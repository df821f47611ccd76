#pragma once
// The main window. It starts with a menu bar (File, View, Help), toolbar and
// panel docks and a status bar; every module adds its own menu items,
// toolbars, buttons and panels through the operations below.
//
// Menu items, submenus and toolbar buttons are QActions; a submenu's item is
// its menuAction(). "Before" arguments name the item to insert in front of:
// none, or an item that is not in that parent, appends. Captions given here
// are provisional: a module sets every text again in its Localize.

#include "shell/KvForms.h"
#include "shell/KvTBXUtils.h"

#include <QKeySequence>
#include <QList>
#include <QMainWindow>
#include <array>
#include <cstdint>
#include <functional>

class QAction;
class QDockWidget;
class QLabel;
class QMenu;
class QMenuBar;
class QStatusBar;
class QToolBar;

// The image list of menus and toolbars; the composition root sets it to its
// 24 × 24 list. When none is set the main form's DefaultImages stand in.
extern TKvImageList* MenuImageList;

// The window placement record, 44 bytes, little-endian: 0 length (44) ·
// 4 flags (2: restore to maximised) · 8 show state (1 normal, 2 minimised,
// 3 maximised) · 12 minimised position x, y · 20 maximised position x, y ·
// 28 normal rectangle left, top, right, bottom (the window's client area on
// the screen when neither maximised nor minimised).
inline constexpr std::size_t WindowPlacementSize = 44;
using TKvWindowPlacement = std::array<uint8_t, WindowPlacementSize>;

void GetWindowPlacement(const QWidget* Window, TKvWindowPlacement& Placement);
// Answers false and changes nothing when the length field is not 44. A normal
// rectangle of absurd size is skipped; any other is held wholly on the screen
// it lands on (PlacementScreenArea, less the window's frame), shrunk where that
// screen is smaller now (another resolution or scale). A minimised window
// comes back normal (or maximised when flag 2 is set).
bool SetWindowPlacement(QWidget* Window, const TKvWindowPlacement& Placement);
// Rect moved, and shrunk where it is larger, to lie wholly inside Area.
QRect ClampToArea(const QRect& Rect, const QRect& Area);
// The available area of the screen under Rect's centre, else of the screen it
// overlaps most, else of the primary screen; empty without screens.
QRect PlacementScreenArea(const QRect& Rect);

// The main window's client area on a first run, when no placement is stored:
// Share of the Available screen area in each direction, but not below Minimum
// (the form's own size) unless the screen is smaller; never larger than
// Available, and centred in it.
QRect FirstRunGeometry(const QRect& Available, const QSize& Minimum, double Share = 0.8);

class TMainForm : public TKvFormT<QMainWindow> {
public:
    explicit TMainForm(QWidget* Parent = nullptr);
    ~TMainForm() override;

    void Initialize() override;
    void Localize() override;
    // The Help menu shows once a module has put something into it.
    void UpdateControls() override;
    // Settings: the window placement, the user-interface language and the
    // toolbars the user hid (by object name). Without a stored placement,
    // Initialize sizes the window for a first run (FirstRunGeometry on the
    // screen under the mouse).
    void LoadSettings(TKvSDFReader& Reader) override;
    void SaveSettings(TKvSDFWriter& Writer) override;

    // A menu item with that caption, shortcut and click handler in Parent (a
    // QMenu, or none for the menu bar), before Before; it shows image
    // ImageIndex of MenuImages (-1: none).
    QAction* AddMenuItem(const QString& Caption, const QKeySequence& Shortcut, QAction* Before,
                         QWidget* Parent, int ImageIndex, std::function<void()> Click);
    // A submenu in Parent (a QMenu, or none for the menu bar), before Before.
    QMenu* AddSubmenu(const QString& Caption, QWidget* Parent = nullptr, QAction* Before = nullptr);
    // A separator in Parent (a QMenu or a toolbar), before Before.
    QAction* AddSeparator(QWidget* Parent, QAction* Before = nullptr);
    // A toolbar in the top dock with the menu images; its show/hide toggle (which
    // follows the toolbar's caption, its windowTitle) goes into the Toolbars menu.
    QToolBar* AddToolbar(const QString& Caption);
    // A button of class TItem (a QAction or a descendant) in Toolbar (a QToolBar
    // or a TKvToolbar), before Before, with caption (also its hint), click handler
    // and image ImageIndex of Images (none: the toolbar's list). Out, when
    // given, receives the item.
    template <class TItem = QAction>
    TItem* AddToolbarButton(QWidget* Toolbar, TKvImageList* Images, QAction* Before,
                            const QString& Caption, int ImageIndex, std::function<void()> Click,
                            TItem** Out = nullptr);
    // Adds the program's drawn image of that name to the menu images and answers
    // its index; -1 and nothing added when there is no such image.
    int AddImage(const QString& ResourceName);
    // A dockable panel owned by the form, docked at Area.
    QDockWidget* CreateDockablePanel(Qt::DockWidgetArea Area = Qt::RightDockWidgetArea);
    // The menu image list, or DefaultImages when none is set.
    TKvImageList* MenuImages() const;
    // Appends a panel to the status bar; Width > 0 fixes its width.
    QLabel* AddStatusPanel(const QString& Text = {}, int Width = -1);
    const QList<QLabel*>& StatusPanels() const { return FStatusPanels; }

    // Opens a dropped file; the editor sets it to its open command.
    std::function<void(const QString& FileName)> OnOpenFile;
    // Asked before the window closes (the editor's CloseAll); false keeps it open.
    std::function<bool()> OnCloseQuery;

    void ExitMenuItemClick();

    // The form's controls.
    QMenuBar* Menu = nullptr;
    QMenu* FileMenuItem = nullptr;
    QAction* FileMenuSeparator = nullptr;
    QAction* ExitMenuItem = nullptr;
    QMenu* ViewMenuItem = nullptr;
    QMenu* ToolbarsMenuItem = nullptr;
    QAction* ViewMenuSeparator = nullptr;
    QMenu* LanguageMenuItem = nullptr;
    QMenu* HelpMenuItem = nullptr;
    QStatusBar* StatusBar = nullptr;
    TKvImageList* DefaultImages = nullptr;

protected:
    void closeEvent(QCloseEvent* Event) override;
    void dragEnterEvent(QDragEnterEvent* Event) override;
    void dropEvent(QDropEvent* Event) override;
    bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
    void InsertItem(QWidget* Parent, QAction* Before, QAction* Item);

    QList<QLabel*> FStatusPanels;
    // The toolbars made by AddToolbar; the settings keep which the user hid.
    QList<QToolBar*> FToolbars;
    bool FPlacementRestored = false;
    int FToolbarCount = 0;
    int FPanelCount = 0;
};

// The main form, from its creation to its destruction.
extern TMainForm* MainForm;

template <class TItem>
TItem* TMainForm::AddToolbarButton(QWidget* Toolbar, TKvImageList* Images, QAction* Before,
                                   const QString& Caption, int ImageIndex,
                                   std::function<void()> Click, TItem** Out) {
    if (Out)
        *Out = nullptr;
    auto* item = new TItem(Toolbar);
    if (Out)
        *Out = item;
    if (Click)
        QObject::connect(item, &QAction::triggered, item, [Click] { Click(); });
    item->setText(Caption);
    InsertItem(Toolbar, Before, item);
    SetImageIndex(item, ImageIndex, Images);
    return item;
}
