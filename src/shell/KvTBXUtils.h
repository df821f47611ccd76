#pragma once
// Toolbar and docking helpers: image lists and the images of menu items and
// toolbar buttons, the wrapping toolbar of the tool panel, and the 47-byte
// docking-state record of a dockable panel.

#include <QIcon>
#include <QList>
#include <QObject>
#include <QRect>
#include <QWidget>
#include <array>
#include <cstdint>

class QAction;
class QDockWidget;
class QToolButton;

// An ordered list of images of one size, addressed by index, as menus and
// toolbars use them. Images are the project's own drawings: Add a drawn image
// by name (":/icons/<Name>.svg") or any icon.
class TKvImageList : public QObject {
    Q_OBJECT
public:
    explicit TKvImageList(int Size, QObject* Parent = nullptr);

    // Width and height of the images in pixels.
    int Size() const { return FSize; }
    int Count() const { return static_cast<int>(FIcons.size()); }
    // Appends the image and answers its index.
    int Add(const QIcon& Icon);
    // Appends the drawn image of that name; -1 (and nothing added) when the
    // program has no image of that name.
    int AddNamed(const QString& Name);
    // The image at Index; a null icon outside the list.
    QIcon Icon(int Index) const;

    // The program's drawn image of that name, or a null icon.
    static QIcon NamedImage(const QString& Name);
    static bool HasNamedImage(const QString& Name);

private:
    int FSize;
    QList<QIcon> FIcons;
};

// The entries of the program's menu and toolbar image lists (16 x 16 and
// 24 x 24, the same entries in both), by the index items ask for. Entries 0
// and 4 to 7 are in the lists but no item asks for them yet.
enum TKvMenuImage : int {
    MenuImageNone = -1,
    MenuImageVisella = 0,
    MenuImageOpen = 1,
    MenuImageSave = 2,
    MenuImageScan = 3,
    MenuImageHelp = 4,
    MenuImageDemonstrations = 5,
    MenuImageLanguage = 6,
    MenuImageTools = 7,
    MenuImageUndo = 8,
    MenuImageRedo = 9,
    MenuImageZoomIn = 10,
    MenuImageZoomOut = 11,
    MenuImageActualSize = 12,
    MenuImageBestFit = 13,
    MenuImagePrevImage = 14,
    MenuImageNextImage = 15,
};

// The entries of the 48 x 48 tool-button list, in the order of the tools.
enum TKvToolImage : int {
    ToolImageSoftFocusLens = 0,
    ToolImageSkewing = 1,
    ToolImageEyeColor = 2,
    ToolImageUndoBrush = 3,
    ToolImageContrast = 4,
    ToolImageRight = 5,
    ToolImageResize = 6,
    ToolImageCrop = 7,
    ToolImageText = 8,
    ToolImageOriginalImage = 9,
};

// Images of items. An item (QAction: menu item or toolbar button) shows image
// Index of its own image list when it has one, else of the image list of the
// menu or toolbar that holds it. Index -1 shows no image.
void SetImageIndex(QAction* Item, int Index);
// The same, and Images becomes the item's own image list (none: the holder's).
void SetImageIndex(QAction* Item, int Index, TKvImageList* Images);
int ImageIndex(const QAction* Item);
// Gives a menu, menu bar or toolbar its image list; its items without a list of
// their own take their images from it, and a toolbar's buttons take its size.
// Holders and items do not own image lists: a list must outlive them.
void SetImageList(QWidget* Holder, TKvImageList* Images);
TKvImageList* ImageListOf(const QObject* Holder);

// A toolbar whose buttons wrap onto further rows when the width is short, as
// the tool panel's toolbar does. Add buttons as actions (QWidget::addAction,
// insertAction, or TMainForm::AddToolbarButton); each gets a QToolButton.
class TKvToolbar : public QWidget {
    Q_OBJECT
public:
    explicit TKvToolbar(QWidget* Parent = nullptr);

    QSize IconSize() const { return FIconSize; }
    void SetIconSize(const QSize& Size);
    // The button of an action of this toolbar, or none.
    QToolButton* ButtonFor(const QAction* Action) const;

protected:
    void actionEvent(QActionEvent* Event) override;

private:
    QSize FIconSize{24, 24};
};

// Rect as it is when it meets the available area of some screen; otherwise
// moved to the top left of the primary screen's available area.
QRect KvKeepOnScreen(QRect Rect);

// Little-endian fields of the stored records.
void KvPutLE32(uint8_t* At, int32_t Value);
int32_t KvGetLE32(const uint8_t* At);

// The docking state of a dockable panel, 47 bytes, packed little-endian:
//   0 size (47) · 4 visible · 5 floating ·
//   floating only: 6 x · 10 y · 14 width · 18 height ·
//   docked only: 22 side (0 top, 1 bottom, 2 left, 3 right) · 23 position in
//   the dock · 27 row · 31 width · 35 height · 39 split width · 43 split height.
// Fields of the other state are not written and keep what the buffer held.
inline constexpr std::size_t DockStateSize = 47;
using TKvDockState = std::array<uint8_t, DockStateSize>;

// Fills the record from the panel (its main window's dock layout) and answers true.
bool SavePanelState(const QDockWidget* Panel, TKvDockState& State);
// Answers false and changes nothing when the size field is not 47. Otherwise
// sets visibility and floating state, then the floating geometry (kept on a
// screen) or the dock side and docked size. A side the panel may not dock to,
// or floating for a panel that cannot float, leaves the panel where it is.
bool LoadPanelState(QDockWidget* Panel, const TKvDockState& State);
