/*
 * Stores image indexes and image lists as dynamic properties of actions and their holders and
 * resolves them in ApplyImage, lays out TKvToolbar's buttons in wrapping rows, and packs a dock
 * panel's state into a 47-byte little-endian record. SavePanelState and LoadPanelState share
 * KvPutLE32, KvGetLE32 and the SideAreas table, so a stored side byte maps back to the same area.
 */
#include "shell/KvTBXUtils.h"

#include <QActionEvent>
#include <QDockWidget>
#include <QFile>
#include <QGuiApplication>
#include <QLayout>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QToolBar>
#include <QToolButton>
#include <algorithm>

// The drawn images are compiled into the library; register them before the
// first lookup (a static library drops resources nothing refers to).
static void EnsureDrawnImages() {
    // The function-local static runs Q_INIT_RESOURCE once, on the first lookup, however many
    // lookups follow.
    static const bool registered = [] {
        Q_INIT_RESOURCE(icons);
        return true;
    }();
    (void)registered;
}

namespace {

constexpr char ImageIndexProperty[] = "KvImageIndex";
constexpr char ImageListProperty[] = "KvImageList";

QString NamedImagePath(const QString& Name) {
    EnsureDrawnImages();
    return QStringLiteral(":/icons/") + Name + QStringLiteral(".svg");
}

TKvImageList* OwnImageList(const QObject* Item) {
    return qvariant_cast<TKvImageList*>(Item->property(ImageListProperty));
}

// Shows the item's image as its own list or its holder's list says.
void ApplyImage(QAction* Item) {
    const QVariant index = Item->property(ImageIndexProperty);
    if (!index.isValid())
        return;
    TKvImageList* images = OwnImageList(Item);
    if (!images) {
        // The first associated object (a menu, toolbar or button holding the action) that has a
        // list wins; an own list always comes first.
        for (QObject* holder : Item->associatedObjects()) {
            if ((images = OwnImageList(holder)))
                break;
        }
    }
    // Index -1 or any index outside the list gets a null QIcon from Icon, which clears the image.
    Item->setIcon(images ? images->Icon(index.toInt()) : QIcon());
}

// Lays out widgets left to right and wraps them onto new rows.
class TKvFlowLayout : public QLayout {
public:
    explicit TKvFlowLayout(QWidget* Parent) : QLayout(Parent) {
        setContentsMargins(0, 0, 0, 0);
        setSpacing(2);
    }
    ~TKvFlowLayout() override {
        while (!FItems.isEmpty())
            delete FItems.takeLast();
    }

    void InsertWidget(int Index, QWidget* Widget) {
        addChildWidget(Widget);
        // A negative or too large Index appends; for example Index -1 with three items inserts at
        // 3.
        const int at = Index < 0 || Index > FItems.size() ? static_cast<int>(FItems.size()) : Index;
        FItems.insert(at, new QWidgetItem(Widget));
        invalidate();
    }

    void addItem(QLayoutItem* Item) override { FItems.append(Item); }
    int count() const override { return static_cast<int>(FItems.size()); }
    QLayoutItem* itemAt(int Index) const override { return FItems.value(Index); }
    // QLayout calls takeAt when a managed widget is deleted, so deleting a button also drops its
    // item here.
    QLayoutItem* takeAt(int Index) override {
        return Index >= 0 && Index < FItems.size() ? FItems.takeAt(Index) : nullptr;
    }
    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int Width) const override { return Arrange(QRect(0, 0, Width, 0), false); }
    void setGeometry(const QRect& Rect) override {
        QLayout::setGeometry(Rect);
        Arrange(Rect, true);
    }
    QSize sizeHint() const override { return minimumSize(); }
    QSize minimumSize() const override {
        QSize size;
        for (const QLayoutItem* item : FItems)
            size = size.expandedTo(item->minimumSize());
        const QMargins m = contentsMargins();
        return size + QSize(m.left() + m.right(), m.top() + m.bottom());
    }

private:
    // Places visible items row by row and answers the used height including margins. Example with
    // width 100, no margins, spacing 2 and items 40×20, 40×24, 40×20: the first two sit at x 0 and
    // 42 (row height 24); the third would end at 124 > 100, so it wraps to y 0+24+2 = 26, and the
    // result is 26+20 = 46.
    int Arrange(const QRect& Rect, bool Apply) const {
        const QRect area = Rect.marginsRemoved(contentsMargins());
        int x = area.x(), y = area.y(), rowHeight = 0;
        for (QLayoutItem* item : FItems) {
            if (item->isEmpty())
                continue;
            const QSize hint = item->sizeHint();
            // Wraps only when the row already holds an item, so an item wider than the area still
            // gets a row of its own instead of moving to an empty row.
            if (x > area.x() && x + hint.width() > area.right() + 1) {
                x = area.x();
                y += rowHeight + spacing();
                rowHeight = 0;
            }
            if (Apply)
                item->setGeometry(QRect(QPoint(x, y), hint));
            x += hint.width() + spacing();
            rowHeight = std::max(rowHeight, hint.height());
        }
        // y started below the top margin, so subtracting Rect.y() and adding the bottom margin
        // gives the full height.
        return y + rowHeight - Rect.y() + contentsMargins().bottom();
    }

    QList<QLayoutItem*> FItems;
};

// Dock sides of the record and Qt's dock areas.
constexpr Qt::DockWidgetArea SideAreas[4] = {Qt::TopDockWidgetArea, Qt::BottomDockWidgetArea,
                                             Qt::LeftDockWidgetArea, Qt::RightDockWidgetArea};

// Any area not in the table, such as Qt::NoDockWidgetArea, counts as side 3 (right).
int SideOf(Qt::DockWidgetArea Area) {
    for (int side = 0; side < 4; ++side) {
        if (SideAreas[side] == Area)
            return side;
    }
    return 3;
}

constexpr int MaxPanelExtent = 100000;

// Rejects zero, negative and implausibly large extents read from a record before they reach
// geometry calls.
bool SaneExtent(int Value) {
    return Value > 0 && Value <= MaxPanelExtent;
}

} // namespace

TKvImageList::TKvImageList(int Size, QObject* Parent) : QObject(Parent), FSize(Size) {}

int TKvImageList::Add(const QIcon& Icon) {
    FIcons.append(Icon);
    return Count() - 1;
}

int TKvImageList::AddNamed(const QString& Name) {
    // Nothing is appended for an unknown name, so entries after it move down one index.
    if (!HasNamedImage(Name))
        return -1;
    return Add(NamedImage(Name));
}

QIcon TKvImageList::Icon(int Index) const {
    return Index >= 0 && Index < FIcons.size() ? FIcons.at(Index) : QIcon();
}

QIcon TKvImageList::NamedImage(const QString& Name) {
    return HasNamedImage(Name) ? QIcon(NamedImagePath(Name)) : QIcon();
}

bool TKvImageList::HasNamedImage(const QString& Name) {
    // An empty name or one with '/' is rejected before the file check, so names cannot reach
    // subfolders of :/icons/.
    return !Name.isEmpty() && !Name.contains(QLatin1Char('/')) &&
           QFile::exists(NamedImagePath(Name));
}

void SetImageIndex(QAction* Item, int Index) {
    if (!Item)
        return;
    Item->setProperty(ImageIndexProperty, Index);
    ApplyImage(Item);
}

void SetImageIndex(QAction* Item, int Index, TKvImageList* Images) {
    if (!Item)
        return;
    // A null Images stores a null pointer, which OwnImageList reads as none, so the holder's list
    // applies again.
    Item->setProperty(ImageListProperty, QVariant::fromValue(Images));
    SetImageIndex(Item, Index);
}

int ImageIndex(const QAction* Item) {
    const QVariant index = Item ? Item->property(ImageIndexProperty) : QVariant();
    return index.isValid() ? index.toInt() : -1;
}

void SetImageList(QWidget* Holder, TKvImageList* Images) {
    if (!Holder)
        return;
    Holder->setProperty(ImageListProperty, QVariant::fromValue(Images));
    if (Images) {
        const QSize size(Images->Size(), Images->Size());
        if (auto* toolbar = qobject_cast<QToolBar*>(Holder))
            toolbar->setIconSize(size);
        else if (auto* toolbar = qobject_cast<TKvToolbar*>(Holder))
            toolbar->SetIconSize(size);
    }
    // Every existing action is refreshed; actions added later get their image from their own
    // SetImageIndex or, on a TKvToolbar, from actionEvent.
    for (QAction* item : Holder->actions())
        ApplyImage(item);
}

TKvImageList* ImageListOf(const QObject* Holder) {
    return Holder ? OwnImageList(Holder) : nullptr;
}

TKvToolbar::TKvToolbar(QWidget* Parent) : QWidget(Parent) {
    new TKvFlowLayout(this);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
}

void TKvToolbar::SetIconSize(const QSize& Size) {
    FIconSize = Size;
    for (QToolButton* button : findChildren<QToolButton*>(Qt::FindDirectChildrenOnly))
        button->setIconSize(Size);
    if (layout())
        layout()->invalidate();
    updateGeometry();
}

QToolButton* TKvToolbar::ButtonFor(const QAction* Action) const {
    for (QToolButton* button : findChildren<QToolButton*>(Qt::FindDirectChildrenOnly)) {
        if (button->defaultAction() == Action)
            return button;
    }
    return nullptr;
}

void TKvToolbar::actionEvent(QActionEvent* Event) {
    QAction* action = Event->action();
    auto* flow = static_cast<TKvFlowLayout*>(layout());
    switch (Event->type()) {
    case QEvent::ActionAdded: {
        auto* button = new QToolButton(this);
        button->setAutoRaise(true);
        button->setIconSize(FIconSize);
        button->setToolButtonStyle(Qt::ToolButtonIconOnly);
        button->setDefaultAction(action);
        button->setVisible(action->isVisible());
        const int index =
            Event->before() ? static_cast<int>(actions().indexOf(Event->before())) : -1;
        flow->InsertWidget(index, button);
        // Lets an action without its own list take this toolbar's list (set with SetImageList).
        ApplyImage(action);
        break;
    }
    case QEvent::ActionRemoved:
        delete ButtonFor(action);
        break;
    case QEvent::ActionChanged:
        if (QToolButton* button = ButtonFor(action)) {
            if (button->isVisibleTo(this) != action->isVisible()) {
                button->setVisible(action->isVisible());
                flow->invalidate();
            }
        }
        break;
    default:
        break;
    }
    QWidget::actionEvent(Event);
}

QRect KvKeepOnScreen(QRect Rect) {
    for (const QScreen* screen : QGuiApplication::screens()) {
        if (screen->availableGeometry().intersects(Rect))
            return Rect;
    }
    // Only the position changes: a 300×200 rect at 5000,5000 with one screen whose available area
    // starts at 0,0 becomes 0,0,300,200; with no primary screen Rect is returned unchanged.
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        Rect.moveTopLeft(screen->availableGeometry().topLeft());
    return Rect;
}

void KvPutLE32(uint8_t* At, int32_t Value) {
    // Bytes go least significant first via the unsigned value: 0x01020304 is stored as 04 03 02
    // 01, and -1 as FF FF FF FF.
    const auto v = static_cast<uint32_t>(Value);
    for (int i = 0; i < 4; ++i)
        At[i] = static_cast<uint8_t>(v >> (8 * i));
}

int32_t KvGetLE32(const uint8_t* At) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | At[i];
    return static_cast<int32_t>(v);
}

bool SavePanelState(const QDockWidget* Panel, TKvDockState& State) {
    KvPutLE32(&State[0], static_cast<int32_t>(DockStateSize));
    State[4] = Panel->isHidden() ? 0 : 1;
    State[5] = Panel->isFloating() ? 1 : 0;
    if (Panel->isFloating()) {
        const QRect r = Panel->geometry();
        KvPutLE32(&State[6], r.x());
        KvPutLE32(&State[10], r.y());
        KvPutLE32(&State[14], r.width());
        KvPutLE32(&State[18], r.height());
        return true;
    }
    const auto* window = qobject_cast<const QMainWindow*>(Panel->parentWidget());
    const Qt::DockWidgetArea area =
        window ? window->dockWidgetArea(const_cast<QDockWidget*>(Panel)) : Qt::RightDockWidgetArea;
    // The position is the panel's place among the docked panels of its side.
    int position = 0;
    if (window) {
        const bool vertical = area == Qt::LeftDockWidgetArea || area == Qt::RightDockWidgetArea;
        for (const QDockWidget* other : window->findChildren<QDockWidget*>()) {
            if (other == Panel || other->isFloating() ||
                window->dockWidgetArea(const_cast<QDockWidget*>(other)) != area)
                continue;
            // On the left side, panels at y 0, 200 and 400 give the one at 400 position 2; top and
            // bottom sides compare x instead.
            if (vertical ? other->y() < Panel->y() : other->x() < Panel->x())
                ++position;
        }
    }
    State[22] = static_cast<uint8_t>(SideOf(area));
    KvPutLE32(&State[23], position);
    KvPutLE32(&State[27], 0);
    KvPutLE32(&State[31], Panel->width());
    KvPutLE32(&State[35], Panel->height());
    KvPutLE32(&State[39], Panel->width());
    KvPutLE32(&State[43], Panel->height());
    return true;
}

bool LoadPanelState(QDockWidget* Panel, const TKvDockState& State) {
    // A record whose size field is not 47 is rejected before anything changes.
    if (KvGetLE32(&State[0]) != static_cast<int32_t>(DockStateSize))
        return false;
    const bool visible = State[4] != 0;
    const bool floating = State[5] != 0;
    auto* window = qobject_cast<QMainWindow*>(Panel->parentWidget());
    if (floating) {
        // A panel without DockWidgetFloatable ignores a floating record and stays where it is;
        // only the visibility below still applies.
        if (Panel->features() & QDockWidget::DockWidgetFloatable) {
            const QRect r(KvGetLE32(&State[6]), KvGetLE32(&State[10]), KvGetLE32(&State[14]),
                          KvGetLE32(&State[18]));
            Panel->setFloating(true);
            // Implausible sizes keep Qt's default floating geometry; a sane one is moved onto a
            // screen when it meets none.
            if (SaneExtent(r.width()) && SaneExtent(r.height()))
                Panel->setGeometry(KvKeepOnScreen(r));
        }
    } else if (window) {
        const uint8_t side = State[22];
        // side < 4 keeps the SideAreas lookup in range; a disallowed side leaves the panel docked
        // where it is.
        if (side < 4 && Panel->isAreaAllowed(SideAreas[side])) {
            const Qt::DockWidgetArea area = SideAreas[side];
            if (Panel->isFloating())
                Panel->setFloating(false);
            // Re-adding only when the area differs keeps the panel's place among panels already on
            // that side.
            if (window->dockWidgetArea(Panel) != area)
                window->addDockWidget(area, Panel);
            const bool vertical = area == Qt::LeftDockWidgetArea || area == Qt::RightDockWidgetArea;
            // Left and right docks take the stored width (31), top and bottom the stored height
            // (35); the width is applied horizontally.
            const int extent = KvGetLE32(&State[vertical ? 31 : 35]);
            if (SaneExtent(extent))
                window->resizeDocks({Panel}, {extent}, vertical ? Qt::Horizontal : Qt::Vertical);
        }
    }
    Panel->setVisible(visible);
    return true;
}

#include "moc_KvTBXUtils.cpp"
