/*
 * Lists the demonstration scripts (*.dsc) of a folder in a dialog and plays the chosen one through
 * a TKvDemoPlayback, whose start, cancel, finish, error, command and target callbacks this module
 * answers. The dialog's thumbnails come from one worker thread that queues each result back to the
 * GUI thread. ShowDemonstrations runs the dialog modally, copies the chosen script before the
 * dialog is deleted, then calls PlayScript. Every end of a demonstration passes through
 * DemonstrationOver, which posts a later call that either reopens the dialog or reopens the host
 * picture a start had closed. Scripts reach the application through named commands and targets
 * registered here, and through other components implementing IKvDemonstration.
 */
#include "demo/KvDemonstration.h"

#include "demo/KvDemoPlayback.h"
#include "demo/KvDemoScript.h"
#include "foundation/KvSDF.h"
#include "foundation/KvSystem.h"
#include "image/KvDisplayColor.h"
#include "image/KvGraphicsFormats.h"
#include "shell/KvForms.h"
#include "shell/KvMainForm.h"
#include "shell/KvQtUtils.h"
#include "shell/KvTBXUtils.h"
#include "shell/KvToolPanel.h"

#include <QAction>
#include <QCheckBox>
#include <QDir>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWidget>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <limits>
#include <mutex>
#include <thread>

// Set by the module constructor; the destructor clears it only while it still points to that
// module.
TKvDemonstrationModule* DemonstrationModule = nullptr;

namespace {

// Field id of the show-at-startup flag inside the demonstrations settings node; LoadSettings and
// SaveSettings must use the same id.
constexpr uint32_t ShowAtStartupId = 1;

// Global screen point of the widget's middle; a 200x100 widget maps its local (100, 50).
QPoint WidgetCentre(const QWidget* Widget) {
    return Widget->mapToGlobal(QPoint(Widget->width() / 2, Widget->height() / 2));
}

// Item is in Holder's own coordinates, so its middle is mapped through Holder to screen
// coordinates.
QPoint ItemCentre(const QWidget* Holder, const QRect& Item) {
    return Holder->mapToGlobal(QPoint(Item.x() + Item.width() / 2, Item.y() + Item.height() / 2));
}

// Finds where the pointer should go to reach Action, trying each kind of holder in turn. Depth
// counts how many closed menus have been walked up through, and recursion stops past 8. Returns
// false and leaves Point untouched when no visible place is found.
bool ActionCentre(const QAction* Action, QPoint& Point, int Depth) {
    const QList<QObject*> holders = Action->associatedObjects();
    // An open menu first, then the menu bar, then a toolbar button.
    for (const QObject* holder : holders) {
        const auto* menu = qobject_cast<const QMenu*>(holder);
        // A menu counts only while it is shown and lays the action out with a valid rectangle.
        if (menu && menu->isVisible() &&
            menu->actionGeometry(const_cast<QAction*>(Action)).isValid()) {
            Point = ItemCentre(menu, menu->actionGeometry(const_cast<QAction*>(Action)));
            return true;
        }
    }
    for (const QObject* holder : holders) {
        const auto* bar = qobject_cast<const QMenuBar*>(holder);
        if (bar && bar->isVisible()) {
            Point = ItemCentre(bar, bar->actionGeometry(const_cast<QAction*>(Action)));
            return true;
        }
    }
    for (const QObject* holder : holders) {
        const QWidget* button = nullptr;
        if (const auto* toolbar = qobject_cast<const QToolBar*>(holder))
            button = toolbar->widgetForAction(const_cast<QAction*>(Action));
        else if (const auto* toolbar = qobject_cast<const TKvToolbar*>(holder))
            button = toolbar->ButtonFor(Action);
        if (button && button->isVisible()) {
            Point = WidgetCentre(button);
            return true;
        }
    }
    // An item of a closed menu: the item that opens that menu.
    if (Depth < 8) {
        for (const QObject* holder : holders) {
            if (const auto* menu = qobject_cast<const QMenu*>(holder)) {
                if (ActionCentre(menu->menuAction(), Point, Depth + 1))
                    return true;
            }
        }
    }
    return false;
}

// Quotes a recorded text as the script's argument syntax reads it back.
std::string QuoteText(const std::string& Text) {
    const char quote = Text.find('"') != std::string::npos ? '\'' : '"';
    std::string quoted(1, quote);
    for (const char c : Text) {
        if (c == '\n')
            quoted += "\\n";
        else if (c != '\r')
            quoted += c;
    }
    quoted += quote;
    return quoted;
}

} // namespace

// Collects, in component order, every component of the application that implements
// IKvDemonstration. Empty when there is no Application.
std::vector<IKvDemonstration*> DemonstrationInterfaces() {
    std::vector<IKvDemonstration*> found;
    if (!Application)
        return found;
    for (int i = 0; i < Application->ComponentCount(); ++i)
        if (auto* module = dynamic_cast<IKvDemonstration*>(Application->Components(i)))
            found.push_back(module);
    return found;
}

// True only for an int32 or a double that is not NaN; text and any other variant count as not a
// number.
bool DemoParamIsNumber(const TKvDemoScriptParams& Params, int Index) {
    const TKvVariant value = Params.GetValue(Index);
    return std::holds_alternative<int32_t>(value) ||
           (std::holds_alternative<double>(value) && !std::isnan(std::get<double>(value)));
}

// A double is clamped to the int32 range before rounding, so the cast cannot overflow. 2.5 gives
// 2, 3.5 gives 4 and 1e12 gives 2147483647. NaN and non-numeric values give Default.
int DemoParamInteger(const TKvDemoScriptParams& Params, int Index, int Default) {
    const TKvVariant value = Params.GetValue(Index);
    if (const auto* integer = std::get_if<int32_t>(&value))
        return *integer;
    if (const auto* number = std::get_if<double>(&value)) {
        if (std::isnan(*number))
            return Default;
        constexpr double lo = std::numeric_limits<int32_t>::min();
        constexpr double hi = std::numeric_limits<int32_t>::max();
        // nearbyint rounds halves to even in the default rounding mode.
        return static_cast<int>(std::nearbyint(std::fmin(std::fmax(*number, lo), hi)));
    }
    return Default;
}

// Integers widen to double exactly; NaN and non-numeric values give Default.
double DemoParamNumber(const TKvDemoScriptParams& Params, int Index, double Default) {
    const TKvVariant value = Params.GetValue(Index);
    if (const auto* integer = std::get_if<int32_t>(&value))
        return *integer;
    if (const auto* number = std::get_if<double>(&value))
        return std::isnan(*number) ? Default : *number;
    return Default;
}

// Text is returned unchanged, and numbers are written by std::to_chars in its shortest form: 42
// gives "42", 0.5 gives "0.5". The 64-byte buffer holds any such int32 or double.
std::string DemoParamText(const TKvDemoScriptParams& Params, int Index) {
    const TKvVariant value = Params.GetValue(Index);
    if (const auto* text = std::get_if<std::string>(&value))
        return *text;
    char buffer[64];
    // Starting ptr at buffer makes a value that is neither text nor number yield an empty string.
    std::to_chars_result result{buffer, {}};
    if (const auto* integer = std::get_if<int32_t>(&value))
        result = std::to_chars(buffer, buffer + sizeof buffer, *integer);
    else if (const auto* number = std::get_if<double>(&value))
        result = std::to_chars(buffer, buffer + sizeof buffer, *number);
    return std::string(buffer, result.ptr);
}

// Only ASCII letters change. Command and target names are stored and looked up through this, which
// makes matching case-insensitive for those letters.
std::string DemoUpperCase(std::string Text) {
    for (char& c : Text) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    return Text;
}

// A widget always resolves to its centre. An action is resolved through its menus and toolbars.
// Any other object, including null, gives false.
bool DemoTargetCentre(const QObject* Component, QPoint& Point) {
    if (const auto* widget = qobject_cast<const QWidget*>(Component)) {
        Point = WidgetCentre(widget);
        return true;
    }
    if (const auto* action = qobject_cast<const QAction*>(Component))
        return ActionCentre(action, Point, 0);
    return false;
}

// ---------------------------------------------------------------------------
// The thumbnails of the window: one worker thread takes the pictures in list
// order and hands each finished thumbnail to the window on the GUI thread.

class TKvDemoThumbnailThread {
public:
    // Row is the list row that receives the thumbnail; FileName is the picture path.
    struct TJob {
        int Row;
        std::string FileName;
    };
    // FThread is declared last, so every other member is built before the thread starts running
    // Execute.
    TKvDemoThumbnailThread(TKvDemonstrationForm* Form, std::vector<TJob> Jobs,
                           std::function<void(int, std::shared_ptr<TKvThumbnail>)> Take)
        : FForm(Form), FJobs(Jobs.begin(), Jobs.end()), FTake(std::move(Take)),
          FThread([this] { Execute(); }) {}
    // The flag is checked only between jobs, so a thumbnail already being made is finished before
    // join returns.
    ~TKvDemoThumbnailThread() {
        {
            const std::lock_guard<std::mutex> lock(FLock);
            FTerminated = true;
        }
        if (FThread.joinable())
            FThread.join();
    }
    TKvDemoThumbnailThread(const TKvDemoThumbnailThread&) = delete;
    TKvDemoThumbnailThread& operator=(const TKvDemoThumbnailThread&) = delete;

private:
    // Jobs are taken front first under the lock, and the thumbnail is built outside it. The size
    // is the cell less 2 pixels, leaving room for a one-pixel frame on each side. A failed picture
    // is still sent, as a null pointer, so the form counts it.
    void Execute() {
        const QSize cell = TKvDemonstrationForm::CellSize();
        for (;;) {
            TJob job;
            {
                const std::lock_guard<std::mutex> lock(FLock);
                if (FTerminated || FJobs.empty())
                    return;
                job = std::move(FJobs.front());
                FJobs.pop_front();
            }
            std::unique_ptr<TKvThumbnail> made;
            if (!FFormats.GetThumbnail(job.FileName, cell.width() - 2, cell.height() - 2, made))
                made.reset();
            std::shared_ptr<TKvThumbnail> thumbnail(std::move(made));
            // A call still queued when the window is freed is dropped with its
            // thumbnail.
            QMetaObject::invokeMethod(
                FForm, [Take = FTake, Row = job.Row, thumbnail] { Take(Row, thumbnail); },
                Qt::QueuedConnection);
        }
    }

    TKvDemonstrationForm* FForm;
    // Used only on the worker thread.
    TKvGraphicsFormats FFormats;
    // Guards FJobs and FTerminated, which the GUI thread and the worker both touch.
    std::mutex FLock;
    std::deque<TJob> FJobs;
    std::function<void(int, std::shared_ptr<TKvThumbnail>)> FTake;
    bool FTerminated = false;
    std::thread FThread;
};

namespace {

// Frame colour shared by the default picture and every finished thumbnail.
constexpr QColor CellFrameColour(203, 203, 203);

// The default picture of the list: an empty framed cell with a film frame.
QPixmap DefaultPicture() {
    const QSize cell = TKvDemonstrationForm::CellSize();
    QImage image(cell, QImage::Format_RGB888);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setPen(QColor(160, 160, 160));
    painter.setBrush(QColor(236, 236, 236));
    const QRect film(cell.width() / 4, cell.height() / 4, cell.width() / 2, cell.height() / 2);
    painter.drawRect(film);
    painter.setBrush(QColor(160, 160, 160));
    QPolygon play;
    play << QPoint(film.center().x() - 8, film.center().y() - 10)
         << QPoint(film.center().x() - 8, film.center().y() + 10)
         << QPoint(film.center().x() + 10, film.center().y());
    painter.drawPolygon(play);
    painter.setPen(CellFrameColour);
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(0, 0, cell.width() - 1, cell.height() - 1);
    painter.end();
    return QPixmap::fromImage(image);
}

} // namespace

// Each readable script in Folder becomes one list item, sorted by title. Index preselects a row,
// clamped to the last; a negative Index selects nothing. A thumbnail job is made only for a script
// with an Image entry. Its path is Folder and the image name joined directly, so Folder must
// already end in a separator.
TKvDemonstrationForm::TKvDemonstrationForm(QWidget* Owner, const std::string& Folder, int Index)
    : TKvFormT<QDialog>(Owner) {
    setObjectName(QStringLiteral("DemonstrationForm"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    SelectLabel = new QLabel(this);
    SelectLabel->setObjectName(QStringLiteral("SelectLabel"));
    DemoListView = new QListWidget(this);
    DemoListView->setObjectName(QStringLiteral("DemoListView"));
    DemoListView->setViewMode(QListView::IconMode);
    DemoListView->setMovement(QListView::Static);
    DemoListView->setResizeMode(QListView::Adjust);
    DemoListView->setWrapping(true);
    DemoListView->setWordWrap(true);
    DemoListView->setUniformItemSizes(true);
    DemoListView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    DemoListView->setSelectionMode(QAbstractItemView::SingleSelection);
    DemoListView->setIconSize(CellSize());
    // Room for titles of two lines under each picture.
    const QSize grid(CellSize().width() + 24,
                     CellSize().height() + 2 * DemoListView->fontMetrics().height() + 16);
    DemoListView->setGridSize(grid);
    DemoListView->setMinimumSize(3 * grid.width() + 24, 2 * grid.height());
    EscTntLabel = new QLabel(this);
    EscTntLabel->setObjectName(QStringLiteral("EscTntLabel"));
    ShowAtStartupCheckBox = new QCheckBox(this);
    ShowAtStartupCheckBox->setObjectName(QStringLiteral("ShowAtStartupCheckBox"));
    StartButton = new QPushButton(this);
    StartButton->setObjectName(QStringLiteral("StartButton"));
    StartButton->setDefault(true);
    // Start stays off until a row is selected; UpdateControls turns it on.
    StartButton->setEnabled(false);
    CloseButton = new QPushButton(this);
    CloseButton->setObjectName(QStringLiteral("CloseButton"));

    auto* column = new QVBoxLayout(this);
    column->addWidget(SelectLabel);
    column->addWidget(DemoListView, 1);
    column->addWidget(EscTntLabel);
    auto* row = new QHBoxLayout;
    row->addWidget(ShowAtStartupCheckBox);
    row->addStretch(1);
    row->addWidget(StartButton);
    row->addWidget(CloseButton);
    column->addLayout(row);

    connect(StartButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(CloseButton, &QPushButton::clicked, this, &QDialog::reject);
    connect(DemoListView, &QListWidget::itemSelectionChanged, this,
            [this] { DemoListViewChange(); });
    connect(DemoListView, &QListWidget::itemDoubleClicked, this,
            [this] { DemoListViewDblClick(); });
    // clicked fires only for user clicks, so setting the box from the module does not call back.
    connect(ShowAtStartupCheckBox, &QCheckBox::clicked, this, [this](bool Checked) {
        if (OnShowAtStartupChanged)
            OnShowAtStartupChanged(Checked);
    });

    // The scripts, sorted by title without regard to case.
    struct TEntry {
        QString Title;
        std::unique_ptr<TKvDemoScript> Script;
    };
    std::vector<TEntry> entries;
    const QDir folder(FromLocalPath(Folder));
    const QStringList names =
        folder.entryList({QStringLiteral("*.dsc")}, QDir::Files | QDir::Readable, QDir::Name);
    for (const QString& name : names) {
        auto script = std::make_unique<TKvDemoScript>();
        std::string error;
        // A script that fails to load is left out, and its error text is discarded.
        if (!script->LoadFromFile(ToLocalPath(folder.filePath(name)), error))
            continue; // unreadable: not listed
        const QString title = ToQString(script->Title());
        entries.push_back({title, std::move(script)});
    }
    // A stable sort keeps the name order from QDir for titles that are equal apart from case.
    std::stable_sort(entries.begin(), entries.end(), [](const TEntry& A, const TEntry& B) {
        return A.Title.compare(B.Title, Qt::CaseInsensitive) < 0;
    });
    const QIcon empty(DefaultPicture());
    std::vector<TKvDemoThumbnailThread::TJob> jobs;
    for (TEntry& entry : entries) {
        auto* item = new QListWidgetItem(empty, entry.Title, DemoListView);
        // Items and scripts are appended in the same order, so a row is the index of its script in
        // FScripts. ChosenScript relies on this.
        const int row = DemoListView->row(item);
        item->setData(Qt::UserRole, row);
        item->setToolTip(entry.Title);
        const std::string image = entry.Script->InfoValue("Image");
        if (!image.empty())
            jobs.push_back({row, Folder + image});
        FScripts.push_back(std::move(entry.Script));
    }
    if (!FScripts.empty() && Index >= 0) {
        const int last = static_cast<int>(FScripts.size()) - 1;
        DemoListView->setCurrentRow(std::min(Index, last));
        DemoListView->scrollToItem(DemoListView->currentItem());
    }
    // FPending counts thumbnails still to arrive; each TakeThumbnail call lowers it, including
    // calls for failed pictures.
    FPending = static_cast<int>(jobs.size());
    if (!jobs.empty())
        FThumbnails = std::make_unique<TKvDemoThumbnailThread>(
            this, std::move(jobs), [this](int Row, std::shared_ptr<TKvThumbnail> Thumbnail) {
                TakeThumbnail(Row, std::move(Thumbnail));
            });
    // Brings the Start button in line with the preselected row, or with no row.
    DemoListViewChange();
}

// The worker is joined before the list and scripts go away. Queued thumbnail calls still waiting
// are dropped with the form.
TKvDemonstrationForm::~TKvDemonstrationForm() {
    FThumbnails.reset();
}

// The one cell size shared by the grid, the default picture, the worker's thumbnail size and the
// finished icons.
QSize TKvDemonstrationForm::CellSize() {
    return {160, 120};
}

void TKvDemonstrationForm::Localize() {
    setWindowTitle(QLocalText(37, "Demonstrations"));
    SelectLabel->setText(QLocalText(910, "Choose a demonstration and click Start."));
    ShowAtStartupCheckBox->setText(QLocalText(802, "Show at Startup"));
    StartButton->setText(QLocalText(75, "Start"));
    CloseButton->setText(QLocalText(13, "Close"));
    EscTntLabel->setText(QLocalText(2925, "Press Esc to stop a demonstration."));
}

void TKvDemonstrationForm::UpdateControls() {
    StartButton->setEnabled(ChosenScript() != nullptr);
}

// Returns -1 with no selection. Single selection mode leaves at most one item selected.
int TKvDemonstrationForm::SelectedIndex() const {
    const QList<QListWidgetItem*> selected = DemoListView->selectedItems();
    return selected.isEmpty() ? -1 : DemoListView->row(selected.front());
}

// Null when nothing is selected or the row is outside FScripts. The pointer is owned by the form
// and lives only as long as it does.
const TKvDemoScript* TKvDemonstrationForm::ChosenScript() const {
    const int index = SelectedIndex();
    return index >= 0 && index < static_cast<int>(FScripts.size())
               ? FScripts[static_cast<std::size_t>(index)].get()
               : nullptr;
}

void TKvDemonstrationForm::DemoListViewChange() {
    UpdateControls();
}

// UpdateControls runs first, so a double click starts only when a script is really chosen.
void TKvDemonstrationForm::DemoListViewDblClick() {
    UpdateControls();
    if (StartButton->isEnabled())
        accept();
}

// Runs on the GUI thread. A row that no longer exists, or a null thumbnail, leaves the default
// picture in place. The picture is drawn into a white cell-sized image whose rows the pixel view
// reaches through bytesPerLine. Only the drawn area is converted for display on the list's screen.
// The frame is painted last, on top.
void TKvDemonstrationForm::TakeThumbnail(int Row, std::shared_ptr<TKvThumbnail> Thumbnail) {
    --FPending;
    QListWidgetItem* item = DemoListView->item(Row);
    if (!item || !Thumbnail)
        return; // the picture did not load: the default picture stays
    // The picture fitted into the cell, centred, a one-pixel frame around the cell.
    const QSize cell = CellSize();
    QImage surface(cell, QImage::Format_BGR888);
    surface.fill(Qt::white);
    TKvPixels target;
    const TKvRect box{1, 1, cell.width() - 1, cell.height() - 1};
    InitPixels(target, {0, 0, cell.width(), cell.height()}, surface.bits(), KvPixelFormat24,
               static_cast<int32_t>(surface.bytesPerLine()));
    TKvRect drawn;
    // A failed draw also keeps the default picture.
    if (!Thumbnail->Draw(target, box, drawn))
        return;
    KvDisplayColor().Convert(target, drawn, Thumbnail->ColourProfile(), DemoListView);
    QPainter painter(&surface);
    painter.setPen(CellFrameColour);
    painter.drawRect(0, 0, cell.width() - 1, cell.height() - 1);
    painter.end();
    item->setIcon(QIcon(QPixmap::fromImage(surface)));
}

// ---------------------------------------------------------------------------
// The module.

TKvDemonstrationModule::TKvDemonstrationModule() : Playback(std::make_unique<TKvDemoPlayback>()) {
    DemonstrationModule = this;
    Playback->OnStart = [this](bool& Cancel) { StartQuery(Cancel); };
    Playback->OnCancelQuery = [this](bool& Cancel) { CancelQuery(Cancel); };
    Playback->OnFinished = [this] { Finished(); };
    Playback->OnError = [this](const std::string& Message, bool& Abort, const std::string& LineText,
                               int) { ErrorReported(Message, Abort, LineText); };
    Playback->OnCommand = [this](const std::string& Word, bool& Handled,
                                 TKvDemoScriptUserAction& Action,
                                 const TKvDemoScriptParams& Params) {
        Handled = RunModuleCommand(Word, Params, Playback.get(), &Action);
    };
    Playback->OnResolveTarget = [this](const TKvDemoScriptParams& Params, bool& Handled,
                                       QPoint& Point) {
        Handled = ResolveTargetPoint(Params, Point, Playback.get());
    };
    if (MainForm && MainForm->HelpMenuItem) {
        DemoMenuItem = MainForm->AddMenuItem(
            QStringLiteral("Demonstrations"), QKeySequence(), nullptr, MainForm->HelpMenuItem,
            MenuImageDemonstrations, [this] { ShowDemonstrations(); });
        DemoMenuItem->setObjectName(QStringLiteral("DemoMenuItem"));
    }
}

TKvDemonstrationModule::~TKvDemonstrationModule() {
    // Form is a guarded pointer, so deleting it is a no-op when no dialog is open.
    delete Form.data();
    Playback.reset();
    if (DemonstrationModule == this)
        DemonstrationModule = nullptr;
}

void TKvDemonstrationModule::Localize() {
    if (DemoMenuItem)
        DemoMenuItem->setText(QLocalText(37, "Demonstrations"));
}

void TKvDemonstrationModule::UpdateControls() {
    // The menu item is off while a demonstration plays, so ShowDemonstrations is not reached from
    // it then.
    if (DemoMenuItem)
        DemoMenuItem->setEnabled(!Playback->IsPlaying());
}

// Each condition is checked again when the inner call runs. By then a picture opened at start, or
// a playback already begun, keeps the window closed.
void TKvDemonstrationModule::Initialize() {
    if (ShowAtStartup && Application) {
        // Posted twice: the second call runs after the start pass has posted
        // the opening of the pictures given on the command line, and after it.
        Application->PostCall([this] {
            Application->PostCall([this] {
                if (ShowAtStartup && !(Host && Host->DemoHasDocument()) && !Playback->IsPlaying() &&
                    HasDemonstrations())
                    ShowDemonstrations();
            });
        });
    }
    TKvModuleWithControls::Initialize();
}

// True when at least one readable .dsc file is present, whether or not it loads as a script.
bool TKvDemonstrationModule::HasDemonstrations() const {
    return !QDir(FromLocalPath(DemosFolder))
                .entryList({QStringLiteral("*.dsc")}, QDir::Files | QDir::Readable)
                .isEmpty();
}

// Form guards against a second dialog, and nothing opens while playing or recording. Form is a
// guarded pointer: if the dialog is deleted during exec, it turns null and the dialog is not
// touched again. The chosen script is copied because FScripts dies with the form. After a
// successful start LastIndex moves on one. Picking row 2 preselects row 3 next time, and the
// form's clamp keeps the last row selected after it.
void TKvDemonstrationModule::ShowDemonstrations() {
    if (Form || Playback->IsPlaying() || Playback->IsRecording())
        return;
    auto* form = new TKvDemonstrationForm(MainForm, DemosFolder, LastIndex);
    form->Initialize();
    Form = form;
    form->ShowAtStartupCheckBox->setChecked(ShowAtStartup);
    form->OnShowAtStartupChanged = [this](bool Checked) {
        ShowAtStartup = Checked;
        if (Application)
            Application->SaveSettingsPass();
    };
    const bool accepted = form->exec() == QDialog::Accepted;
    std::unique_ptr<TKvDemoScript> chosen;
    if (Form) {
        LastIndex = form->SelectedIndex();
        if (const TKvDemoScript* script = form->ChosenScript(); accepted && script)
            chosen = std::make_unique<TKvDemoScript>(*script);
        delete form;
    }
    if (chosen) {
        if (ToolPanelModule)
            ToolPanelModule->SetPanelVisible(true);
        if (PlayScript(*chosen, true)) {
            ++LastIndex;
            return;
        }
    }
    // Nothing started: the host's picture comes back when a demonstration had closed it.
    if (!Playback->IsPlaying())
        RestorePluginPicture();
}

// Name is given without folder or extension, and DemosFolder must end in a separator. Any failure
// (busy, missing file, load error) returns silently. The window is not reopened after this
// demonstration.
void TKvDemonstrationModule::PlayDemo(const std::string& Name) {
    const std::string file = DemosFolder + Name + ".dsc";
    if (Playback->IsPlaying() || Playback->IsRecording() || !FileExists(file))
        return;
    TKvDemoScript script;
    std::string error;
    if (!script.LoadFromFile(file, error))
        return;
    PlayScript(script, false);
}

// ReopenWindow is cleared before Play, so a DemonstrationOver reached during Play reads false. It
// is set only once playing is confirmed. Returns false when busy or when the start was cancelled
// or failed.
bool TKvDemonstrationModule::PlayScript(const TKvDemoScript& Script, bool FromWindow) {
    if (Playback->IsPlaying() || Playback->IsRecording())
        return false;
    Playback->SetScript(Script);
    ReopenWindow = false;
    Playback->Play(0);
    if (!Playback->IsPlaying())
        return false;
    ReopenWindow = FromWindow;
    return true;
}

// The stored name is cleared before reopening, so each closed picture is reopened at most once.
// The host must still be in plugin mode.
bool TKvDemonstrationModule::RestorePluginPicture() {
    if (PluginFileName.empty() || !Host || !Host->DemoPluginMode())
        return false;
    const std::string name = PluginFileName;
    PluginFileName.clear();
    return Host->DemoReopen(name);
}

// Bit 1 means an open document must close, and bit 2 means the main window must be maximized.
// Value 1 or 2 picks the matching question, and 3 asks about both. Answering no cancels the start.
// A close that fails also cancels it, but a name the host returned in exchange is still kept for
// RestorePluginPicture.
void TKvDemonstrationModule::StartQuery(bool& Cancel) {
    int need = 0;
    if (CloseDocumentsOnStart && Host && Host->DemoHasDocument())
        need |= 1;
    if (MaximizeOnStart && MainForm && !MainForm->isMaximized())
        need |= 2;
    if (need != 0) {
        const int answer = Application->MessageBox(
            need == 1   ? QLocalText(173, "The demonstration will close the open image. Do you "
                                            "want to continue?")
            : need == 2 ? QLocalText(174, "The demonstration will maximize the main window. Do "
                                          "you want to continue?")
                        : QLocalText(175, "The demonstration will close the open image and "
                                          "maximize the main window. Do you want to continue?"),
            QLocalText(37, "Demonstrations"),
            TKvApplication::MB_YESNO | TKvApplication::MB_ICONQUESTION);
        if (answer != TKvApplication::IDYES) {
            Cancel = true;
            return;
        }
        if (need & 1) {
            // An edit left open (a stroke, a pending elastic edit) is finished
            // through its tool first, so the picture closes as the user sees it.
            DemonstrationStarting();
            std::string exchange;
            const bool closed = Host->DemoCloseDocuments(exchange);
            if (!exchange.empty())
                PluginFileName = exchange;
            if (!closed) {
                Cancel = true;
                return;
            }
        }
        if ((need & 2) && MainForm)
            MainForm->showMaximized();
    }
    // The title is saved only on a start that goes ahead; DemonstrationOver and Finished restore
    // it.
    SavedTitle = Application->Title();
    Application->SetTitle(SavedTitle + QStringLiteral(" - ") + ToQString(Playback->Script.Title()));
}

// Setting Cancel to true lets the playback stop. A left button the playback still holds is
// released through the host first, so no press stays stuck.
void TKvDemonstrationModule::CancelQuery(bool& Cancel) {
    const int answer = Application->MessageBox(
        QLocalText(172, "Do you want to stop the demonstration?"), QLocalText(37, "Demonstrations"),
        TKvApplication::MB_YESNO | TKvApplication::MB_ICONQUESTION);
    Cancel = answer == TKvApplication::IDYES;
    if (!Cancel)
        return;
    if (Playback->LeftButtonHeld && Host)
        Host->DemoResetInput();
    DemonstrationOver(true);
}

// The title is restored before the message box. The normal end passes false, so the host's
// DemoEnded is not called.
void TKvDemonstrationModule::Finished() {
    Application->SetTitle(SavedTitle);
    Application->MessageBox(QLocalText(725, "The demonstration is over."),
                            QLocalText(37, "Demonstrations"),
                            TKvApplication::MB_OK | TKvApplication::MB_ICONINFORMATION);
    DemonstrationOver(false);
}

// Abort stops the playback after any script error. ReopenWindow is cleared so the dialog does not
// come back after an error.
void TKvDemonstrationModule::ErrorReported(const std::string& Message, bool& Abort,
                                           const std::string& LineText) {
    Application->MessageBox(ToQString(Message) + QLatin1Char('\n') + ToQString(LineText),
                            QLocalText(37, "Demonstrations"),
                            TKvApplication::MB_OK | TKvApplication::MB_ICONERROR);
    Abort = true;
    ReopenWindow = false;
    DemonstrationOver(true);
}

// The title is restored only when it differs and a title was saved. The reopen choice is taken and
// cleared now, and acted on in a posted call after the playback callback has returned. Reopening
// shows the dialog; otherwise a closed host picture comes back unless another demonstration is
// already playing.
void TKvDemonstrationModule::DemonstrationOver(bool Stopped) {
    if (Stopped && Host)
        Host->DemoEnded();
    if (Application->Title() != SavedTitle && !SavedTitle.isEmpty())
        Application->SetTitle(SavedTitle);
    const bool reopen = ReopenWindow;
    ReopenWindow = false;
    Application->PostCall([this, reopen] {
        if (reopen)
            ShowDemonstrations();
        else if (!Playback->IsPlaying())
            RestorePluginPicture();
    });
}

void TKvDemonstrationModule::LoadSettings(TKvSDFReader& Reader) {
    // A missing node leaves ShowAtStartup as it was.
    if (!Reader.EnterNode(1, SettingsNodeDemonstrations))
        return;
    Reader.ReadBoolean(ShowAtStartupId, ShowAtStartup);
    Reader.LeaveNode();
}

void TKvDemonstrationModule::SaveSettings(TKvSDFWriter& Writer) {
    Writer.BeginNode(1, SettingsNodeDemonstrations);
    Writer.WriteBoolean(ShowAtStartupId, ShowAtStartup);
    Writer.EndNode();
}

// Names are stored in upper case. Null components are ignored. Duplicate names are kept, but
// lookup stops at the first match.
void TKvDemonstrationModule::RegisterTarget(const std::string& Name, QObject* Component) {
    if (Component)
        Targets.push_back({DemoUpperCase(Name), Component});
}

// No duplicate check: RunModuleCommand runs only the first command of a name.
void TKvDemonstrationModule::AddCommand(const std::string& Name, TKvDemoCommandKind Kind,
                                        std::function<void(const TKvDemoScriptParams&)> Run) {
    Commands.push_back({DemoUpperCase(Name), Kind, std::move(Run)});
}

void TKvDemonstrationModule::RegisterAction(const std::string& Name, std::function<void()> Method) {
    AddCommand(Name, TKvDemoCommandKind::Action,
               [Method = std::move(Method)](const TKvDemoScriptParams&) { Method(); });
}

void TKvDemonstrationModule::RegisterControlAction(const std::string& Name,
                                                   std::function<void(QObject*)> Method,
                                                   QObject* Component) {
    // Sender is a guarded pointer, so a component destroyed since registration reaches Method as
    // null.
    AddCommand(Name, TKvDemoCommandKind::ControlAction,
               [Method = std::move(Method), Sender = QPointer<QObject>(Component)](
                   const TKvDemoScriptParams&) { Method(Sender.data()); });
}

// With no argument Method gets Default. Otherwise it gets true only for a non-zero number: 1 and
// 0.4 give true, while 0 and any text give false.
void TKvDemonstrationModule::RegisterSwitch(const std::string& Name,
                                            std::function<void(bool)> Method, bool Default) {
    AddCommand(Name, TKvDemoCommandKind::Switch,
               [Method = std::move(Method), Default](const TKvDemoScriptParams& Params) {
                   if (Params.Count() == 0)
                       Method(Default);
                   else
                       Method(DemoParamIsNumber(Params, 0) && DemoParamNumber(Params, 0, 0) != 0);
               });
}

// Shared by value and second-value commands: the first argument is rounded to an integer, and a
// missing or non-numeric one gives Default.
void TKvDemonstrationModule::AddValueCommand(const std::string& Name, TKvDemoCommandKind Kind,
                                             std::function<void(int)> Method, int Default) {
    AddCommand(Name, Kind,
               [Method = std::move(Method), Default](const TKvDemoScriptParams& Params) {
                   Method(DemoParamInteger(Params, 0, Default));
               });
}

void TKvDemonstrationModule::RegisterValue(const std::string& Name, std::function<void(int)> Method,
                                           int Default) {
    AddValueCommand(Name, TKvDemoCommandKind::Value, std::move(Method), Default);
}

void TKvDemonstrationModule::RegisterSecondValue(const std::string& Name,
                                                 std::function<void(int)> Method, int Default) {
    AddValueCommand(Name, TKvDemoCommandKind::SecondValue, std::move(Method), Default);
}

// Both coordinates must be numbers; (10, "x") or a single argument falls back to both parts of
// Default.
void TKvDemonstrationModule::RegisterPoint(const std::string& Name,
                                           std::function<void(int, int)> Method, QPoint Default) {
    AddCommand(Name, TKvDemoCommandKind::Point,
               [Method = std::move(Method), Default](const TKvDemoScriptParams& Params) {
                   if (DemoParamIsNumber(Params, 0) && DemoParamIsNumber(Params, 1))
                       Method(DemoParamInteger(Params, 0, 0), DemoParamInteger(Params, 1, 0));
                   else
                       Method(Default.x(), Default.y());
               });
}

void TKvDemonstrationModule::RegisterNumber(const std::string& Name,
                                            std::function<void(double)> Method, double Default) {
    AddCommand(Name, TKvDemoCommandKind::Number,
               [Method = std::move(Method), Default](const TKvDemoScriptParams& Params) {
                   Method(DemoParamNumber(Params, 0, Default));
               });
}

// Commands registered here are tried first, then each IKvDemonstration component in order, which
// receives the upper-cased name. False means no one took the command.
bool TKvDemonstrationModule::RunModuleCommand(const std::string& Word,
                                              const TKvDemoScriptParams& Params,
                                              TKvDemoPlayback* Playback,
                                              TKvDemoScriptUserAction* Action) {
    const std::string name = DemoUpperCase(Word);
    for (const TKvDemoCommandInfo& command : Commands) {
        if (command.Name == name) {
            command.Run(Params);
            return true;
        }
    }
    for (IKvDemonstration* module : DemonstrationInterfaces())
        if (module->ExecuteCommand(Playback, name, Action, Params))
            return true;
    return false;
}

// The first argument, as text and upper case, names the target. A name registered here settles the
// result even when its centre cannot be found, so other components are then not asked.
bool TKvDemonstrationModule::ResolveTargetPoint(const TKvDemoScriptParams& Params, QPoint& Point,
                                                TKvDemoPlayback* Playback) {
    const std::string name = DemoUpperCase(DemoParamText(Params, 0));
    for (const TKvDemoComponentInfo& target : Targets) {
        if (target.Name == name)
            return DemoTargetCentre(target.Component.data(), Point);
    }
    for (IKvDemonstration* module : DemonstrationInterfaces())
        if (module->ResolveTarget(Playback, Params, Point))
            return true;
    return false;
}

// False when no recording sink is set.
bool TKvDemonstrationModule::RecordMessages() const {
    return FRecordingSink && FRecordingSink->RecordMessages();
}

void TKvDemonstrationModule::RecordLine(const std::string& Text) {
    if (FRecordingSink)
        FRecordingSink->RecordLine(Text);
}

void TKvDemonstrationModule::RecordMove(const std::string& Target) {
    RecordLine("MouseCurvedMove " + Target);
}

// Target "OkButton" with no arguments records "MouseCurvedMove OkButton" and then "OkButton".
void TKvDemonstrationModule::RecordMoveAndCommand(const std::string& Target,
                                                  const std::string& Arguments) {
    RecordMove(Target);
    RecordLine(Arguments.empty() ? Target : Target + " " + Arguments);
}

// Recorded only when the sink asks for messages; text a"b becomes the line Message 'a"b'.
void TKvDemonstrationModule::RecordMessage(const std::string& Text) {
    if (RecordMessages())
        RecordLine("Message " + QuoteText(Text));
}

#include "moc_KvDemonstration.cpp"
