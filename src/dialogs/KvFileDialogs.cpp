/*
 * Builds the open and save dialogs on Qt's own widget-based QFileDialog, with a preview column
 * added to its grid layout. A change of the current file, or a typed name that names a file, goes
 * to SelectionChanged. It shows the file's description at once, starts a new generation and posts
 * the path to TKvDialogPreviewThread. The worker makes the thumbnail off the GUI thread and queues
 * TakePreview, which keeps it only if its generation is still the current one. TPreviewBox then
 * repaints through PaintPreviewBox. Execute builds the filters from the format rows, runs the
 * dialog modally and writes FileName and FilterIndex back; done stops the worker, and the next
 * Execute starts a new one.
 */
#include "dialogs/KvFileDialogs.h"

#include "foundation/KvLocalizer.h"
#include "image/KvDisplayColor.h"
#include "shell/KvQtUtils.h"

#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QFontInfo>
#include <QGridLayout>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPaintEvent>
#include <QPainter>
#include <QScreen>
#include <QToolTip>
#include <QVBoxLayout>
#include <chrono>
#include <cmath>

// ---------------------------------------------------------------------------
// The preview thread.

TKvDialogPreviewThread::TKvDialogPreviewThread(TKvOpenDialog& Dialog)
    : FDialog(Dialog), FFormats(Dialog.Formats), FThread([this] { Execute(); }) {}

// Terminate and then join: join waits for a GetThumbnail call in progress to return, and the
// dialog's destructor relies on that before it frees anything the worker refers to.
TKvDialogPreviewThread::~TKvDialogPreviewThread() {
    Terminate();
    if (FThread.joinable())
        FThread.join();
}

// Only one request is held: a second Post before the worker takes the first overwrites name, size
// and generation, so only the latest selection is ever worked on.
void TKvDialogPreviewThread::Post(const std::string& FileName, int Width, int Height,
                                  uint64_t Generation) {
    {
        const std::lock_guard<std::mutex> lock(FLock);
        FPendingName = FileName;
        FPendingWidth = Width;
        FPendingHeight = Height;
        FPendingGeneration = Generation;
        FHasPending = true;
    }
    FWake.notify_one();
}

// The flag is set under the lock so the worker cannot test its wait predicate, miss the change and
// then sleep through the notification.
void TKvDialogPreviewThread::Terminate() {
    {
        const std::lock_guard<std::mutex> lock(FLock);
        FTerminated = true;
    }
    FWake.notify_one();
}

// Runs on FThread from construction on; FThread is the last member declared, so the lock, the
// condition and the pending fields are already built when this starts.
void TKvDialogPreviewThread::Execute() {
    std::unique_lock<std::mutex> lock(FLock);
    while (!FTerminated) {
        // Idles in steps of 10 ms until a name is posted (a post wakes it at once).
        if (!FWake.wait_for(lock, std::chrono::milliseconds(10),
                            [this] { return FTerminated || FHasPending; }))
            continue;
        // Termination wins over a pending request: once set, nothing more is made or handed over.
        if (FTerminated)
            break;
        // The request is copied out and the flag cleared while the lock is held; the lock is then
        // released so Post can replace the request while the thumbnail is being made.
        const std::string name = FPendingName;
        const int width = FPendingWidth;
        const int height = FPendingHeight;
        const uint64_t generation = FPendingGeneration;
        FHasPending = false;
        lock.unlock();

        std::unique_ptr<TKvThumbnail> made;
        // GetThumbnail runs without the lock. A box two pixels or less in either direction gives a
        // width or height of 0 or less, and then nothing is asked for.
        const bool ok = FFormats && width > 0 && height > 0 &&
                        FFormats->GetThumbnail(name, width, height, made) && made;

        // Relocked to see whether a newer request or a Terminate arrived while the thumbnail was
        // being made.
        lock.lock();
        // Another name posted meanwhile makes this one stale: it is freed, never shown.
        if (!ok || FHasPending || FTerminated)
            continue;
        // Held by shared_ptr so the queued lambda can capture it by copy.
        std::shared_ptr<TKvThumbnail> thumbnail(std::move(made));
        TKvOpenDialog* dialog = &FDialog;
        // The dialog takes it on the GUI thread; a call still queued when the
        // dialog is freed is dropped with the thumbnail it carries.
        QMetaObject::invokeMethod(
            dialog, [dialog, generation, thumbnail] { dialog->TakePreview(generation, thumbnail); },
            Qt::QueuedConnection);
    }
}

// ---------------------------------------------------------------------------
// The preview box.

namespace {

// Used both as the panel's margin on every side and as the gap between the box and the label.
constexpr int PreviewPanelBorder = 6;
constexpr int PreviewBoxWidth = 180;
// Also sets LayOutPreview's floor: a quarter of it, 56 pixels.
constexpr int PreviewBoxInitialHeight = 224;
// The size a dialog opens at: room for a folder of pictures beside the preview.
constexpr QSize DialogSize(880, 560);

// Draws nothing itself: every paint goes to the dialog, which owns the thumbnail.
class TPreviewBox : public QWidget {
public:
    TPreviewBox(TKvOpenDialog* Dialog, QWidget* Parent) : QWidget(Parent), FDialog(Dialog) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        FDialog->PaintPreviewBox(painter);
    }

private:
    TKvOpenDialog* FDialog;
};

// "Name (*.a *.b)": Qt reads the patterns of a filter row between the
// parentheses, separated by blanks.
QString QtFilter(const TKvFileFormatInfo& Row) {
    QString masks = ToQString(Row.Masks);
    // Masks such as "*.jpg;*.jpeg" become "*.jpg *.jpeg", and simplified() trims the ends and
    // collapses runs of blanks, giving "JPEG (*.jpg *.jpeg)".
    masks.replace(QLatin1Char(';'), QLatin1Char(' '));
    return QStringLiteral("%1 (%2)").arg(ToQString(Row.Name), masks.simplified());
}

} // namespace

// Paints into an off-screen image: the thumbnail writes its pixels straight into the image's
// buffer, and only the drawn part is colour-converted before the whole image goes to the screen.
void TKvOpenDialog::PaintPreviewBox(QPainter& Painter) {
    const QSize size = PreviewBox->size();
    if (size.isEmpty())
        return;
    QImage surface(size, QImage::Format_BGR888);
    surface.fill(PreviewBox->palette().color(QPalette::Window));
    if (Preview) {
        TKvPixels target;
        const TKvRect box{0, 0, size.width(), size.height()};
        // The image's own bytesPerLine is passed as the stride because QImage rows can be longer
        // than width times three bytes.
        InitPixels(target, box, surface.bits(), KvPixelFormat24,
                   static_cast<int32_t>(surface.bytesPerLine()));
        TKvRect drawn;
        Preview->Draw(target, box, drawn);
        KvDisplayColor().Convert(target, drawn, Preview->ColourProfile(), PreviewBox);
    }
    Painter.drawImage(0, 0, surface);
    Painter.setPen(PreviewBox->palette().color(QPalette::Dark));
    Painter.setBrush(Qt::NoBrush);
    // One less than the size, so the right and bottom edges of the frame fall inside the widget.
    Painter.drawRect(0, 0, size.width() - 1, size.height() - 1);
}

// ---------------------------------------------------------------------------
// The open dialog.

TKvOpenDialog::TKvOpenDialog(QWidget* Owner, TKvFileFormats* Formats)
    : TKvFormT<QFileDialog>(Owner), Formats(Formats) {
    // The non-native dialog is needed: the panel is inserted into the dialog's grid layout and the
    // name field is looked up by object name, and both exist only in Qt's widget dialog.
    setOption(QFileDialog::DontUseNativeDialog, true);
    setFileMode(QFileDialog::ExistingFile);
    setAcceptMode(QFileDialog::AcceptOpen);
    BuildPreviewPanel();
    // The size is at least DialogSize and at most nine tenths of the screen's free area: on an 800
    // x 600 area the bound is 720 x 540, so 880 x 560 shrinks to that.
    if (const QScreen* screen = Owner ? Owner->screen() : QGuiApplication::primaryScreen()) {
        const QRect room = screen->availableGeometry();
        resize(sizeHint()
                   .expandedTo(DialogSize)
                   .boundedTo(QSize(room.width() * 9 / 10, room.height() * 9 / 10)));
    }
    connect(this, &QFileDialog::currentChanged, this,
            [this](const QString& Path) { SelectionChanged(Path); });
    // If no child has this name, typed names do not update the preview; the list selection still
    // does.
    if (auto* name = findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
        connect(name, &QLineEdit::textEdited, this,
                [this](const QString& Text) { NameTyped(Text); });
    // The worker is started last, after the widgets it can cause to be repainted exist.
    PreviewThread = std::make_unique<TKvDialogPreviewThread>(*this);
}

TKvOpenDialog::~TKvOpenDialog() {
    // The worker is stopped and joined first: it refers to the dialog.
    PreviewThread.reset();
    // Released only after the worker has been joined, on the GUI thread that alone uses it.
    Preview.reset();
}

void TKvOpenDialog::BuildPreviewPanel() {
    PreviewPanel = new QWidget(this);
    PreviewPanel->setObjectName(QStringLiteral("PreviewPanel"));
    auto* column = new QVBoxLayout(PreviewPanel);
    column->setContentsMargins(PreviewPanelBorder, PreviewPanelBorder, PreviewPanelBorder,
                               PreviewPanelBorder);
    column->setSpacing(PreviewPanelBorder);
    PreviewBox = new TPreviewBox(this, PreviewPanel);
    PreviewBox->setObjectName(QStringLiteral("PreviewBox"));
    PreviewBox->setFixedSize(PreviewBoxWidth, PreviewBoxInitialHeight);
    InfoLabel = new QLabel(PreviewPanel);
    InfoLabel->setObjectName(QStringLiteral("InfoLabel"));
    InfoLabel->setWordWrap(true);
    InfoLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    InfoLabel->setAttribute(Qt::WA_TranslucentBackground);
    QFont labelFont = InfoLabel->font();
    labelFont.setFamily(QStringLiteral("Tahoma"));
    InfoLabel->setFont(labelFont);
    InfoLabel->setFixedWidth(PreviewBoxWidth);
    column->addWidget(PreviewBox);
    column->addWidget(InfoLabel, 1);
    // Resizes of the panel are watched so the box height follows the dialog's height.
    PreviewPanel->installEventFilter(this);

    // The standard area keeps its layout; the panel takes a column at its right,
    // from below the folder row to the bottom.
    if (auto* grid = qobject_cast<QGridLayout*>(layout())) {
        const int rows = grid->rowCount();
        // The panel goes into a new column after the last one, spanning every row but the first:
        // in a four-row grid it takes rows 1 to 3.
        grid->addWidget(PreviewPanel, 1, grid->columnCount(), std::max(1, rows - 1), 1);
    } else {
        // Without a grid layout there is nowhere to place the panel, so it stays hidden.
        PreviewPanel->hide();
    }
}

void TKvOpenDialog::LayOutPreview() {
    // The box leaves the label eight lines at 1.25 line spacing.
    const int pixelHeight = QFontInfo(InfoLabel->font()).pixelSize();
    // Eight lines at 1.25 spacing is ten line heights: a 13-pixel font on a 500-pixel panel leaves
    // 500 - 130 = 370 for the box.
    const int height = PreviewPanel->height() - static_cast<int>(std::lround(10.0 * pixelHeight));
    PreviewBox->setFixedHeight(std::max(PreviewBoxInitialHeight / 4, height));
}

bool TKvOpenDialog::eventFilter(QObject* Watched, QEvent* Event) {
    if (Watched == PreviewPanel && Event->type() == QEvent::Resize)
        LayOutPreview();
    // The base filter's answer is returned, so the resize is still delivered to the panel.
    return TKvFormT<QFileDialog>::eventFilter(Watched, Event);
}

QString TKvOpenDialog::Title() const {
    return ToQString(LocalText(12));
}

void TKvOpenDialog::GetFormats(TKvFileFormatArray& Rows) const {
    Rows.clear();
    if (Formats)
        Formats->GetOpenFormats(Rows);
}

// With 5 formats this is row 6.
int TKvOpenDialog::DefaultFilterIndex() const {
    // The all-supported row that follows the formats.
    return Formats ? Formats->Count() + 1 : 1;
}

const TKvFileFormatInfo* TKvOpenDialog::SelectedFormat() const {
    // FilterIndex counts from 1 over FRows, which Execute fills; before that, or out of range,
    // there is no row.
    if (FilterIndex < 1 || FilterIndex > static_cast<int>(FRows.size()))
        return nullptr;
    return &FRows[static_cast<std::size_t>(FilterIndex - 1)];
}

bool TKvOpenDialog::Execute() {
    setWindowTitle(Title());
    GetFormats(FRows);
    QStringList filters;
    for (const TKvFileFormatInfo& row : FRows)
        filters << QtFilter(row);
    setNameFilters(filters);
    // A FilterIndex of 0 or less takes the dialog kind's default; any index past the built filters
    // falls back to the first row.
    int index = FilterIndex > 0 ? FilterIndex : DefaultFilterIndex();
    if (index < 1 || index > filters.size())
        index = 1;
    if (!filters.isEmpty())
        selectNameFilter(filters.at(index - 1));

    const QFileInfo start(FileName);
    // Only a FileName with a '/' supplies the starting folder; a bare name keeps InitialDir and is
    // only proposed as the name.
    if (!FileName.isEmpty() && !start.path().isEmpty() && FileName.contains(QLatin1Char('/')))
        setDirectory(start.absolutePath());
    else if (!InitialDir.isEmpty())
        setDirectory(InitialDir);
    if (!FileName.isEmpty())
        selectFile(start.fileName());

    // done() terminates the worker without freeing it, so a second Execute on the same dialog
    // needs a fresh one.
    if (!PreviewThread || PreviewThread->Terminated())
        PreviewThread = std::make_unique<TKvDialogPreviewThread>(*this);

    if (exec() != QDialog::Accepted)
        return false;
    const QStringList chosen = selectedFiles();
    if (chosen.isEmpty())
        return false;
    FileName = chosen.first();
    // The filter finally selected is found by its text; if it is not among the built ones, the row
    // the dialog opened with is kept.
    const int filter = filters.indexOf(selectedNameFilter());
    FilterIndex = filter >= 0 ? filter + 1 : index;
    return true;
}

void TKvOpenDialog::SelectionChanged(const QString& Name) {
    // Every selection starts a new generation: a thumbnail still being made
    // for an earlier one is never shown.
    ++FGeneration;
    // Cleared at once so the old picture is not painted over the new file's description while the
    // thumbnail is being made.
    Preview.reset();
    std::unique_ptr<TKvFileInfo> info;
    const std::string path = ToLocalPath(Name);
    // Paths that the formats object does not describe, and the empty path, clear the label and
    // post nothing.
    if (Formats && !Name.isEmpty() && Formats->GetFileInfo(path, info) && info) {
        InfoLabel->setText(QLatin1Char('\n') + ToQString(info->GetDescription()));
        if (PreviewThread)
            PreviewThread->Post(path, PreviewBox->width() - 2, PreviewBox->height() - 2,
                                FGeneration);
    } else {
        InfoLabel->clear();
    }
    PreviewBox->update();
}

void TKvOpenDialog::NameTyped(const QString& Text) {
    const QString name = Text.trimmed();
    if (name.isEmpty())
        return;
    // A relative name is taken from the folder shown; an absolute one is used unchanged. Folders
    // and names that do not exist are ignored.
    const QFileInfo file(QDir(directory()).absoluteFilePath(name));
    if (file.isFile())
        SelectionChanged(file.absoluteFilePath());
}

void TKvOpenDialog::TakePreview(uint64_t Generation, std::shared_ptr<TKvThumbnail> Thumbnail) {
    // A thumbnail for an older selection arrives after FGeneration has moved on and is dropped
    // here.
    if (Generation != FGeneration || !Thumbnail)
        return;
    Preview = std::move(Thumbnail);
    ++FPreviewsShown;
    PreviewBox->update();
}

void TKvOpenDialog::done(int Result) {
    // Only signalled, not joined: a thumbnail in progress is finished by the worker but never
    // handed over, and the join happens when the worker is destroyed or replaced.
    if (PreviewThread)
        PreviewThread->Terminate();
    QToolTip::hideText();
    TKvFormT<QFileDialog>::done(Result);
}

// ---------------------------------------------------------------------------
// The save dialog.

TKvSaveDialog::TKvSaveDialog(QWidget* Owner, TKvFileFormats* Formats)
    : TKvOpenDialog(Owner, Formats) {
    // AnyFile lets the user name a file that does not exist yet.
    setFileMode(QFileDialog::AnyFile);
    setAcceptMode(QFileDialog::AcceptSave);
    // The editor asks about overwriting itself.
    setOption(QFileDialog::DontConfirmOverwrite, true);
}

QString TKvSaveDialog::Title() const {
    return ToQString(LocalText(15));
}

// Only the row list differs from opening; with DefaultFilterIndex at 1, the first save format is
// preselected.
void TKvSaveDialog::GetFormats(TKvFileFormatArray& Rows) const {
    Rows.clear();
    if (Formats)
        Formats->GetSaveFormats(Rows);
}

#include "moc_KvFileDialogs.cpp"
