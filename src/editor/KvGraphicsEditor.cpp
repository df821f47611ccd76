/*
 * Connects picture viewing and editing to the main form: it builds the zoom, colour, import and
 * Previous/Next controls and the status panels, creates a view for each graphics document, and
 * runs the zoom, folder-stepping, scanning, plug-in OK/Cancel and demonstration commands. Opening
 * a file, or saving it under a new name, calls ScanFolder, which fills FolderFiles and
 * FolderIndex; StepFolder and UpdateControls then read those two fields. FBusy counts nested
 * BeginBusy/EndBusy calls so that the wait cursor is pushed and restored once. ActiveTool and
 * PreviousTool change only through SetActiveTool, which deactivates the old tool before activating
 * the new one. CreateControls must run before Localize and UpdateControls, because both use the
 * controls it stores without checking them for null.
 */
#include "editor/KvGraphicsEditor.h"

#include "dialogs/KvFileDialogs.h"
#include "editor/KvGraphicsTool.h"
#include "editor/KvGraphicsView.h"
#include "foundation/KvSDF.h"
#include "foundation/KvSystem.h"
#include "image/KvDisplayColor.h"
#include "image/KvJPEGOptions.h"
#include "shell/KvForms.h"
#include "shell/KvMainForm.h"
#include "shell/KvQtUtils.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QLabel>
#include <QMenu>
#include <QProgressDialog>
#include <QScreen>
#include <QStatusBar>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <sys/stat.h>
#include <system_error>

// The editor in use. The constructor sets it, and the destructor clears it only while it still
// points at that instance.
TKvGraphicsEditor* GraphicsEditor = nullptr;

namespace {

// Value ids inside the graphics editor settings node. LoadSettings and SaveSettings must use the
// same ids for a value to read back.
constexpr uint32_t JpegQualityId = 1;
constexpr uint32_t ColourManagedDisplayId = 2;

// The picture extensions of the folder scan, upper-case with their dot; an
// extension is accepted when it is one of them, whole.
constexpr std::string_view FolderPictureExtensions[] = {
    ".KVI", ".JPG", ".JPEG", ".JPE", ".JFIF", ".TIF", ".TIFF", ".PNG", ".BMP", ".RLE", ".DIB"};

// Each byte is cast to unsigned char before std::toupper, which the function requires for bytes
// above 127.
std::string UpperCase(std::string Text) {
    for (char& c : Text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return Text;
}

// Folder order: ASCII letters compared without case, then the bytes.
bool FolderOrder(const std::string& A, const std::string& B) {
    // Example: "b.png" and "A.png" become "B.PNG" and "A.PNG", so "A.png" sorts first. "a.png" and
    // "A.png" are equal once upper-cased, so the raw bytes decide, and 'A' (65) puts "A.png"
    // first.
    const std::string a = UpperCase(A);
    const std::string b = UpperCase(B);
    return a != b ? a < b : A < B;
}

// A script text in double quotes, or in single quotes when it holds a double quote.
std::string ScriptQuoted(const std::string& Text) {
    // Example: the text say "hi" contains a double quote, so it is wrapped in single quotes. Text
    // without a double quote gets double quotes.
    const char quote = Text.find('"') == std::string::npos ? '"' : '\'';
    return quote + Text + quote;
}

// The hand cursor: our drawing, with its hot spot in the palm.
QCursor HandCursor() {
    // If the named image gives no pixmap, Qt's open-hand cursor is used instead. Point (16, 16) is
    // the centre of the 32x32 pixmap.
    const QPixmap pixmap = TKvImageList::NamedImage(QStringLiteral("Hand")).pixmap(32, 32);
    return pixmap.isNull() ? QCursor(Qt::OpenHandCursor) : QCursor(pixmap, 16, 16);
}

// The widget the views are placed on: the main form's central widget.
QWidget* Workspace() {
    // On the first call a vertical layout with no margins and no spacing is created, so each view
    // added by CreateView fills the area. Later calls reuse that layout. MainForm must not be
    // null; CreateView checks it before calling here.
    QWidget* workspace = MainForm->centralWidget();
    if (!workspace->layout()) {
        auto* layout = new QVBoxLayout(workspace);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
    }
    return workspace;
}

} // namespace

// Returns the full paths of the picture files directly in Folder, sorted by FolderOrder on their
// bare names. Folder is joined to each name without adding a separator, so it must already end
// with one, as ExtractFilePath gives it. A folder that cannot be opened gives an empty list.
std::vector<std::string> ListFolderPictures(const std::string& Folder) {
    std::vector<std::string> names;
    std::error_code error;
    // The error_code overload reports a missing or unreadable folder through error instead of
    // throwing.
    std::filesystem::directory_iterator it(Folder, error);
    if (error)
        return {};
    // Entries whose directory test fails are treated as files, because the error is ignored.
    for (const std::filesystem::directory_entry& entry : it) {
        std::error_code ignored;
        if (entry.is_directory(ignored))
            continue;
        const std::string name = entry.path().filename().string();
        // Only the last dot counts. Example: "scan.tar.jpg" gives ".JPG", and a name with no dot
        // at all is skipped.
        const std::size_t dot = name.rfind('.');
        if (dot == std::string::npos)
            continue;
        const std::string extension = UpperCase(name.substr(dot));
        if (std::find(std::begin(FolderPictureExtensions), std::end(FolderPictureExtensions),
                      extension) != std::end(FolderPictureExtensions))
            names.push_back(name);
    }
    // Sorting happens before the folder is prefixed, so the order depends only on the file names.
    std::sort(names.begin(), names.end(), FolderOrder);
    for (std::string& name : names)
        name = Folder + name;
    return names;
}

// ---------------------------------------------------------------------------

TKvGraphicsEditor::TKvGraphicsEditor()
    : Formats(std::make_unique<TKvGraphicsFormats>(this)), Scanner(std::make_unique<TKvScanner>()) {
    // The hand cursor is registered under HandCursorIndex, and the views show it when asked for
    // that index.
    GraphicsEditor = this;
    SetViewCursor(HandCursorIndex, HandCursor());
}

void TKvGraphicsEditor::CreateControls(TMainForm& form) {
    TKvEditor::CreateControls(form);
    QMenu* file = form.FileMenuItem;

    // The separator and the Import submenu are both inserted before form.FileMenuSeparator, so
    // they appear in that order just above it.
    CloseMenuSeperator = form.AddSeparator(file, form.FileMenuSeparator);
    CloseMenuSeperator->setObjectName(QStringLiteral("CloseMenuSeperator"));
    ImportSubmenu = form.AddSubmenu(QStringLiteral("Import"), file, form.FileMenuSeparator);
    ImportSubmenu->setObjectName(QStringLiteral("ImportSubmenu"));
    SetImageIndex(ImportSubmenu->menuAction(), MenuImageScan, form.MenuImages());
    // The sources are asked for as the File menu opens, so that the Import
    // submenu is enabled exactly when there is something to choose.
    connect(file, &QMenu::aboutToShow, this, [this] { FillImportSubmenu(); });

    // Both buttons go before EditToolbarSeparator. UpdateControls enables them from FolderFiles
    // and FolderIndex and hides them in plug-in mode.
    PrevImageButton = form.AddToolbarButton(StandardToolbar, nullptr, EditToolbarSeparator,
                                            QStringLiteral("Previous Image"), MenuImagePrevImage,
                                            [this] { PrevImageCommand(); });
    PrevImageButton->setObjectName(QStringLiteral("PrevImageButton"));
    NextImageButton = form.AddToolbarButton(StandardToolbar, nullptr, EditToolbarSeparator,
                                            QStringLiteral("Next Image"), MenuImageNextImage,
                                            [this] { NextImageCommand(); });
    NextImageButton->setObjectName(QStringLiteral("NextImageButton"));

    // Zoom: Ctrl+Num+ and Ctrl+Num-, and the Ctrl++ (Ctrl+=) and Ctrl+- of Linux
    // programs, which come first so that the menu shows them.
    QAction* toolbars = form.ToolbarsMenuItem->menuAction();
    QMenu* view = form.ViewMenuItem;
    // The item is created with no key sequence, and all its shortcuts are then set in one list.
    // Every zoom item is inserted before the Toolbars item of the View menu.
    ZoomInMenuItem = form.AddMenuItem(QStringLiteral("Zoom In"), QKeySequence(), toolbars, view,
                                      MenuImageZoomIn, [this] { ZoomInCommand(); });
    ZoomInMenuItem->setShortcuts(
        {QKeySequence(Qt::CTRL | Qt::Key_Plus),
         QKeySequence(QKeyCombination(Qt::ControlModifier | Qt::KeypadModifier, Qt::Key_Plus)),
         QKeySequence(Qt::CTRL | Qt::Key_Equal)});
    ZoomInMenuItem->setObjectName(QStringLiteral("ZoomInMenuItem"));
    ZoomOutMenuItem = form.AddMenuItem(QStringLiteral("Zoom Out"), QKeySequence(), toolbars, view,
                                       MenuImageZoomOut, [this] { ZoomOutCommand(); });
    ZoomOutMenuItem->setShortcuts(
        {QKeySequence(Qt::CTRL | Qt::Key_Minus),
         QKeySequence(QKeyCombination(Qt::ControlModifier | Qt::KeypadModifier, Qt::Key_Minus))});
    ZoomOutMenuItem->setObjectName(QStringLiteral("ZoomOutMenuItem"));
    // Actual Size has a single shortcut, Ctrl+Alt+0, passed when the item is created.
    ActualSizeMenuItem = form.AddMenuItem(
        QStringLiteral("Actual Size"), QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_0), toolbars, view,
        MenuImageActualSize, [this] { ActualSizeCommand(); });
    ActualSizeMenuItem->setObjectName(QStringLiteral("ActualSizeMenuItem"));
    ScaleToBestFitMenuItem =
        form.AddMenuItem(QStringLiteral("Fit to Window"), QKeySequence(), toolbars, view,
                         MenuImageBestFit, [this] { BestFitCommand(); });
    ScaleToBestFitMenuItem->setObjectName(QStringLiteral("ScaleToBestFitMenuItem"));
    // The separator closes the zoom group. CreateColourControls then adds its item and another
    // separator, also before the Toolbars item.
    ZoomMenuSeparator = form.AddSeparator(view, toolbars);
    ZoomMenuSeparator->setObjectName(QStringLiteral("ZoomMenuSeparator"));
    CreateColourControls(form);

    // The separator and the four zoom buttons are appended at the end of StandardToolbar, because
    // no item is passed to insert them before.
    ZoomToolbarSeparator = form.AddSeparator(StandardToolbar);
    ZoomToolbarSeparator->setObjectName(QStringLiteral("ZoomToolbarSeparator"));
    ZoomInButton =
        form.AddToolbarButton(StandardToolbar, nullptr, nullptr, QStringLiteral("Zoom In"),
                              MenuImageZoomIn, [this] { ZoomInCommand(); });
    ZoomInButton->setObjectName(QStringLiteral("ZoomInButton"));
    ZoomOutButton =
        form.AddToolbarButton(StandardToolbar, nullptr, nullptr, QStringLiteral("Zoom Out"),
                              MenuImageZoomOut, [this] { ZoomOutCommand(); });
    ZoomOutButton->setObjectName(QStringLiteral("ZoomOutButton"));
    ActualSizeButton =
        form.AddToolbarButton(StandardToolbar, nullptr, nullptr, QStringLiteral("Actual Size"),
                              MenuImageActualSize, [this] { ActualSizeCommand(); });
    ActualSizeButton->setObjectName(QStringLiteral("ActualSizeButton"));
    ScaleToBestFitButton =
        form.AddToolbarButton(StandardToolbar, nullptr, nullptr, QStringLiteral("Fit to Window"),
                              MenuImageBestFit, [this] { BestFitCommand(); });
    ScaleToBestFitButton->setObjectName(QStringLiteral("ScaleToBestFitButton"));

    // The status panels: a label and a value each; the view fills X, Y, R, G,
    // B and the document W and H.
    const int valueWidth = 4 * form.fontMetrics().height();
    // Adds a label panel and then an empty value panel, and returns the value panel. The alignment
    // applies to the label only.
    auto panel = [&](const char* Label, const char* Name, Qt::Alignment Align = Qt::AlignLeft) {
        form.AddStatusPanel(QString::fromLatin1(Label))->setAlignment(Align | Qt::AlignVCenter);
        QLabel* value = form.AddStatusPanel(QString(), valueWidth);
        value->setObjectName(QString::fromLatin1(Name));
        return value;
    };
    // The order of the calls is the order of the panels on the status bar.
    XStatusPanel = panel("X:", "XStatusPanel");
    YStatusPanel = panel("Y:", "YStatusPanel");
    WStatusPanel = panel("W:", "WStatusPanel");
    HStatusPanel = panel("H:", "HStatusPanel");
    RStatusPanel = panel("R:", "RStatusPanel");
    GStatusPanel = panel("G:", "GStatusPanel");
    BStatusPanel = panel("B:", "BStatusPanel", Qt::AlignRight);
    // The view's zoom, in per cent of the screen's own pixels.
    ZoomLabelPanel = form.AddStatusPanel(QStringLiteral("Zoom:"));
    ZoomLabelPanel->setObjectName(QStringLiteral("ZoomLabelPanel"));
    // UpdateControls fills this panel. It stays empty while no graphics view is active.
    ZoomStatusPanel = form.AddStatusPanel(QString(), valueWidth);
    ZoomStatusPanel->setObjectName(QStringLiteral("ZoomStatusPanel"));
}

// The checkable item switches colour-managed display. Its lambda reads isChecked after Qt has
// toggled the check, so it passes the new state. UpdateControls re-syncs the check when the state
// is changed elsewhere, as LoadSettings does.
void TKvGraphicsEditor::CreateColourControls(TMainForm& form) {
    QAction* toolbars = form.ToolbarsMenuItem->menuAction();
    ColourManagedDisplayMenuItem = form.AddMenuItem(
        QStringLiteral("Colour-managed display"), QKeySequence(), toolbars, form.ViewMenuItem, -1,
        [this] { KvDisplayColor().SetEnabled(ColourManagedDisplayMenuItem->isChecked()); });
    ColourManagedDisplayMenuItem->setObjectName(QStringLiteral("ColourManagedDisplayMenuItem"));
    ColourManagedDisplayMenuItem->setCheckable(true);
    // The initial check reflects the state at the moment the controls are built.
    ColourManagedDisplayMenuItem->setChecked(KvDisplayColor().Enabled());
    form.AddSeparator(form.ViewMenuItem, toolbars);
}

// Runs before any member is destroyed, so the documents are gone before the Formats object they
// refer to.
TKvGraphicsEditor::~TKvGraphicsEditor() {
    if (DemonstrationModule && DemonstrationModule->Host == this)
        DemonstrationModule->Host = nullptr;
    // Documents refer to the formats and to the editor as their host.
    while (!Documents.empty())
        Documents.pop_back();
    // Unwinds any remaining busy count, so the application's override cursor is not left set.
    while (FBusy > 0)
        EndBusy();
    // Another instance may have become the global editor since this one was created; then the
    // pointer is left alone.
    if (GraphicsEditor == this)
        GraphicsEditor = nullptr;
}

// Each text comes from QLocalText by id, with the English text as the fallback. The same ids are
// shared by a menu item and its matching button.
void TKvGraphicsEditor::Localize() {
    ZoomInMenuItem->setText(QLocalText(98, "Zoom In"));
    ZoomOutMenuItem->setText(QLocalText(99, "Zoom Out"));
    ActualSizeMenuItem->setText(QLocalText(166, "Actual Size"));
    ScaleToBestFitMenuItem->setText(QLocalText(178, "Fit to Window"));
    ZoomInButton->setText(QLocalText(98, "Zoom In"));
    ZoomOutButton->setText(QLocalText(99, "Zoom Out"));
    ActualSizeButton->setText(QLocalText(166, "Actual Size"));
    ScaleToBestFitButton->setText(QLocalText(178, "Fit to Window"));
    ColourManagedDisplayMenuItem->setText(QLocalText(3700, "Colour-managed display"));
    PrevImageButton->setText(QLocalText(2104, "Previous Image"));
    NextImageButton->setText(QLocalText(2105, "Next Image"));
    ImportSubmenu->setTitle(QLocalText(17, "Import"));
    ZoomLabelPanel->setText(QLocalText(3100, "Zoom:"));
    // OK and Cancel exist only after SetPluginMode has created them.
    if (OkButton)
        OkButton->setText(QLocalText(1, "OK"));
    if (CancelButton)
        CancelButton->setText(QLocalText(2, "Cancel"));
    // The base texts are set after this editor's own texts.
    TKvEditor::Localize();
}

// The zoom items and buttons work on the active document, so they are enabled only while one
// exists.
void TKvGraphicsEditor::UpdateControls() {
    TKvEditor::UpdateControls();
    const bool hasDocument = ActiveDocument() != nullptr;
    for (QAction* item :
         {ZoomInMenuItem, ZoomOutMenuItem, ActualSizeMenuItem, ScaleToBestFitMenuItem, ZoomInButton,
          ZoomOutButton, ActualSizeButton, ScaleToBestFitButton})
        item->setEnabled(hasDocument);
    // Example: with 5 files, index 0 disables Previous and enables Next, and index 4 does the
    // reverse. Index -1 (a file not in the list) disables Previous and enables Next, which then
    // opens entry 0.
    const int count = static_cast<int>(FolderFiles.size());
    PrevImageButton->setEnabled(count > 0 && FolderIndex > 0);
    NextImageButton->setEnabled(count > 0 && FolderIndex < count - 1);
    PrevImageButton->setVisible(!PluginMode);
    NextImageButton->setVisible(!PluginMode);
    MainForm->FileMenuItem->menuAction()->setVisible(!PluginMode);
    // The submenu is filled when the File menu opens, so this reflects the sources found at the
    // last fill.
    ImportSubmenu->menuAction()->setEnabled(!ImportSubmenu->isEmpty());
    ColourManagedDisplayMenuItem->setChecked(KvDisplayColor().Enabled());
    // The localized format "%s%%" is filled in, and then the doubled percent is collapsed.
    // Example: 50 gives "50%". Without an active graphics view the text is empty.
    QString zoom;
    if (const TKvGraphicsView* view = ActiveView())
        zoom = FormatText(QLocalText(3101, "%s%%"), QString::number(ZoomPercent(*view)))
                   .replace(QLatin1String("%%"), QLatin1String("%"));
    // The label is set only when its text has changed.
    if (ZoomStatusPanel->text() != zoom)
        ZoomStatusPanel->setText(zoom);
}

// The ratio of the map mode's device X extent to its logical X extent, times 100. Example: device
// 3 over logical 1 gives 300.
int TKvGraphicsEditor::ZoomPercent(const TKvGraphicsView& View) {
    const TKvMapMode& map = View.MapMode();
    return static_cast<int>(MulDiv(100, map.DeviceExtent.X, map.LogicalExtent.X));
}

// When the demonstration module exists, this editor becomes its host. Whenever a demonstration
// starts, a tool operation still running on the active document is ended first.
void TKvGraphicsEditor::Initialize() {
    TKvEditor::Initialize();
    if (DemonstrationModule)
        DemonstrationModule->Host = this;
    if (DemonstrationModule)
        DemonstrationModule->AddStartListener([this] {
            if (TKvGraphicsDocument* document = ActiveGraphicsDocument();
                document && document->InOperation())
                document->EndOperation(document); // its tool commits what it did
        });
}

// If the node is missing, nothing is read, and the JPEG quality and display setting keep their
// current values.
void TKvGraphicsEditor::LoadSettings(TKvSDFReader& Reader) {
    TKvEditor::LoadSettings(Reader);
    if (!Reader.EnterNode(1, SettingsNodeGraphicsEditor))
        return;
    // The current quality is the default, so it changes only when the value is present.
    int32_t quality = Formats->JpegQuality;
    if (Reader.ReadInteger(JpegQualityId, quality))
        Formats->JpegQuality = std::clamp<int32_t>(quality, 0, 100);
    // Applied only if the value is read. Any nonzero value turns colour management on, and an
    // out-of-range quality is clamped, so 150 becomes 100.
    int32_t managed = 1;
    if (Reader.ReadInteger(ColourManagedDisplayId, managed))
        KvDisplayColor().SetEnabled(managed != 0);
    // The node entered above must be left before the caller reads on.
    Reader.LeaveNode();
}

// Writes the same two ids that LoadSettings reads, inside the same node.
void TKvGraphicsEditor::SaveSettings(TKvSDFWriter& Writer) {
    TKvEditor::SaveSettings(Writer);
    Writer.BeginNode(1, SettingsNodeGraphicsEditor);
    Writer.WriteInteger(JpegQualityId, Formats->JpegQuality);
    // The flag is stored as 1 or 0, and LoadSettings treats any nonzero value as on.
    Writer.WriteInteger(ColourManagedDisplayId, KvDisplayColor().Enabled() ? 1 : 0);
    Writer.EndNode();
}

// ---------------------------------------------------------------------------
// Documents and the view.

TKvGraphicsDocument* TKvGraphicsEditor::ActiveGraphicsDocument() const {
    // The unchecked cast relies on every document of this editor being a TKvGraphicsDocument, as
    // CreateDocument makes them.
    return static_cast<TKvGraphicsDocument*>(ActiveDocument());
}

TKvGraphicsView* TKvGraphicsEditor::ActiveView() const {
    const TKvDocument* document = ActiveDocument();
    // Null when there is no document or when the document's view is not a graphics view.
    return document ? dynamic_cast<TKvGraphicsView*>(document->View()) : nullptr;
}

TKvDocumentFormats* TKvGraphicsEditor::GetFormats() {
    return Formats.get();
}

std::unique_ptr<TKvDocument> TKvGraphicsEditor::CreateDocument() {
    // The document keeps this editor as its host.
    return std::make_unique<TKvGraphicsDocument>(this);
}

// A document in the exchange format switches on plug-in mode before the base activates it, so the
// plug-in controls exist once it is shown.
void TKvGraphicsEditor::ActivateDocument(TKvDocument& Document) {
    if (Document.FileFormat == KvFormatExchange)
        SetPluginMode(true);
    TKvEditor::ActivateDocument(Document);
    if (const auto* document = dynamic_cast<const TKvGraphicsDocument*>(&Document))
        ShowPictureSize(document->Width(), document->Height());
}

// After the base has removed the document, the W and H panels show the next active picture. With
// no picture left, all seven panels are cleared.
void TKvGraphicsEditor::RemoveDocument(TKvDocument& Document) {
    TKvEditor::RemoveDocument(Document);
    if (const TKvGraphicsDocument* document = ActiveGraphicsDocument())
        ShowPictureSize(document->Width(), document->Height());
    else
        for (QLabel* panel : {XStatusPanel, YStatusPanel, WStatusPanel, HStatusPanel, RStatusPanel,
                              GStatusPanel, BStatusPanel})
            panel->clear();
}

// Returns null for a document that is not a graphics document, or when there is no main form.
IKvDocumentView* TKvGraphicsEditor::CreateView(TKvDocument& Document) {
    auto* document = dynamic_cast<TKvGraphicsDocument*>(&Document);
    // The view is parented to the workspace widget, which owns it in Qt terms.
    if (!document || !MainForm)
        return nullptr;
    QWidget* workspace = Workspace();
    auto* view = new TKvGraphicsView(document, workspace);
    view->setObjectName(QStringLiteral("GraphicsView"));
    // W and H are not handed to the view; ShowPictureSize fills them from the document.
    view->StatusPanels =
        TKvViewStatusPanels{XStatusPanel, YStatusPanel, RStatusPanel, GStatusPanel, BStatusPanel};
    // Wheel events go through the editor first, so Ctrl+wheel zooms in notch-sized steps.
    view->OnMouseWheel = [this](TKvShiftState Shift, int Delta, const TKvPoint& Point,
                                bool& Handled) { MouseWheel(Shift, Delta, Point, Handled); };
    // A view created during recording gets the sink at once, because SetRecording only reaches the
    // view that was active when it ran.
    if (Recording && DemonstrationModule)
        view->Recording = DemonstrationModule->RecordingSink();
    workspace->layout()->addWidget(view);
    view->show();
    // The view takes its size now, so that the fit sees it.
    workspace->layout()->activate();
    return view;
}

// Fails if the base attach fails, or if the view is not a graphics view.
bool TKvGraphicsEditor::AttachView(TKvDocument& Document, IKvDocumentView*& View) {
    if (!TKvEditor::AttachView(Document, View))
        return false;
    auto* view = dynamic_cast<TKvGraphicsView*>(View);
    if (!view)
        return false;
    // Each tool builds its own control on the new view.
    for (IKvGraphicsTool* tool : GraphicsTools())
        static_cast<TKvGraphicsTool*>(tool)->CreateControl(*view);
    // FitViewOf uses the view's client size, which CreateView made valid by activating the layout.
    FitViewOf(*view);
    // The active tool is told again, so that it can take up the new view.
    if (ActiveTool)
        ActiveTool->Activated();
    view->DocumentView()->SetVisible(true);
    return true;
}

// Collects every application component that is a TKvGraphicsTool, in component order. Without an
// Application the list is empty.
std::vector<IKvGraphicsTool*> TKvGraphicsEditor::GraphicsTools() {
    std::vector<IKvGraphicsTool*> tools;
    if (!Application)
        return tools;
    for (int i = 0; i < Application->ComponentCount(); ++i)
        if (auto* tool = dynamic_cast<TKvGraphicsTool*>(Application->Components(i)))
            tools.push_back(tool);
    return tools;
}

// Only the W and H panels are set; X, Y, R, G and B belong to the view.
void TKvGraphicsEditor::ShowPictureSize(int Width, int Height) {
    WStatusPanel->setNum(Width);
    HStatusPanel->setNum(Height);
}

// Nesting counter. The wait cursor is pushed only on the step from 0 to 1. Example: Begin, Begin,
// End leaves the count at 1 with the wait cursor still shown.
void TKvGraphicsEditor::BeginBusy() {
    if (FBusy++ == 0)
        QApplication::setOverrideCursor(Qt::WaitCursor);
}

// Extra calls at zero are ignored. The cursor is restored only on the step from 1 to 0.
void TKvGraphicsEditor::EndBusy() {
    if (FBusy > 0 && --FBusy == 0)
        QApplication::restoreOverrideCursor();
}

bool TKvGraphicsEditor::AskJpegQuality(int& Quality) {
    // The hourglass would hide the dialog's own cursor.
    const int busy = FBusy;
    // Example: with a count of 2, two EndBusy calls bring it to 0, the dialog runs with a normal
    // cursor, and two BeginBusy calls restore it to 2.
    while (FBusy > 0)
        EndBusy();
    const bool accepted = TKvJPEGOptionsForm::Execute(MainForm, Quality);
    while (FBusy < busy)
        BeginBusy();
    // SaveAsDialog clears this flag before SaveAs and reads it after a failed save, to tell a
    // cancellation from an error.
    FJpegOptionsCancelled = !accepted;
    return accepted;
}

// ---------------------------------------------------------------------------
// Opening and saving.

bool TKvGraphicsEditor::Open(const std::string& FileName, TKvDocument*& Document,
                             bool AddToRecentFiles) {
    // After the base has opened the file, the folder list is rebuilt (except in plug-in mode), the
    // picture is fitted, and damage is reported once.
    if (!TKvEditor::Open(FileName, Document, AddToRecentFiles))
        return false;
    // In plug-in mode FolderFiles is not rebuilt, and the Previous/Next buttons are hidden.
    if (!PluginMode)
        ScanFolder(Document->FileName);
    FitView();
    ReportDamage(*Document);
    // The recorded line contains the view's size, so that playback can call SetMinViewSize with
    // the same numbers.
    if (RecordingDemo()) {
        TKvGraphicsView* view = ActiveView();
        // A picture of the demonstrations' folder is named without its folder,
        // as IMAGEOPEN looks there first.
        std::string name = Document->FileName;
        // rfind with position 0 is a starts-with test. Example: ImagesFolder "/demo/img/" and the
        // file "/demo/img/cat.png" record "cat.png".
        if (!ImagesFolder.empty() && name.rfind(ImagesFolder, 0) == 0)
            name = name.substr(ImagesFolder.size());
        DemonstrationModule->RecordMove("Open");
        DemonstrationModule->RecordMessage("Open Image");
        DemonstrationModule->RecordLine("ImageOpen " + ScriptQuoted(name) + ", " +
                                        std::to_string(view ? view->width() : 0) + ", " +
                                        std::to_string(view ? view->height() : 0));
    }
    return true;
}

// Decides which list Previous and Next step through, and where the given file stands in it.
void TKvGraphicsEditor::ScanFolder(const std::string& FileName) {
    // Pictures given together on the command line are stepped through in
    // their order, until another picture is opened.
    const auto given = std::find(StartFiles.begin(), StartFiles.end(), FileName);
    // Files given together at start keep their given order. Once any other file is opened,
    // StartFiles is cleared, and every later open uses the folder listing.
    if (given != StartFiles.end()) {
        FolderFiles = StartFiles;
        FolderIndex = static_cast<int>(given - StartFiles.begin());
        return;
    }
    StartFiles.clear();
    const std::string folder = ExtractFilePath(FileName);
    // With no folder part in the name, FolderFiles and FolderIndex keep their previous values.
    if (folder.empty())
        return;
    FolderFiles = ListFolderPictures(folder);
    const auto it = std::find(FolderFiles.begin(), FolderFiles.end(), FileName);
    // -1 marks a file that is not in the list, such as one with an extension outside
    // FolderPictureExtensions.
    FolderIndex = it == FolderFiles.end() ? -1 : static_cast<int>(it - FolderFiles.begin());
}

// The dialog lives in an inner block, so it is destroyed before the file is opened.
void TKvGraphicsEditor::OpenDialog() {
    bool confirmed = false;
    QString name;
    {
        // Formats gives the dialog the formats it offers.
        TKvOpenDialog dialog(MainForm, Formats.get());
        // Next to the open picture, wherever it came from (the command line, a
        // drop, the recent files); otherwise where the dialog was last.
        if (const TKvDocument* document = ActiveDocument(); document && !document->FileName.empty())
            dialog.InitialDir = FromLocalPath(ExtractFilePath(document->FileName));
        confirmed = dialog.Execute();
        name = dialog.FileName;
    }
    // Pending events are handled after the dialog is gone and before the open starts.
    QCoreApplication::processEvents();
    if (confirmed)
        OpenFile(ToLocalPath(name));
}

// In plug-in mode the picture is written back to its own file, and the exit code is set to 0.
// Otherwise the user picks a name and format, and the save goes through the damage and overwrite
// checks.
bool TKvGraphicsEditor::SaveAsDialog(TKvDocument& Document) {
    if (PluginMode) {
        if (!Document.Save()) {
            ShowError(FormatText(QLocalText(1031, "Cannot save the file %s."),
                                 QLocalText(500, "the image from the host application")));
            return false;
        }
        // Only a successful write back sets the exit code.
        Application->SetExitCode(0);
        return true;
    }
    TKvSaveDialog dialog(MainForm, Formats.get());
    // The dialog suggests the name without its extension, so ApplyDefaultExt can add the extension
    // of the format chosen.
    if (!Document.FileName.empty())
        dialog.FileName = FromLocalPath(ChangeFileExt(Document.FileName, ""));
    TKvFileFormatArray rows;
    Formats->GetSaveFormats(rows);
    // FilterIndex counts from 1. If several rows share the document's format, the last one is
    // selected.
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (rows[i].Id == Document.FileFormat)
            dialog.FilterIndex = static_cast<int>(i) + 1;
    if (!dialog.Execute())
        return false;
    const TKvFileFormatInfo* format = dialog.SelectedFormat();
    if (!format)
        return false;
    // The default extension is applied before the damage and overwrite checks, so they see the
    // name that will actually be written.
    const std::string name = ApplyDefaultExt(ToLocalPath(dialog.FileName), *format);
    // Each check that says no ends the save with false, without an error message.
    if (!ConfirmDamagedSave(Document, name))
        return false;
    if (FileExists(name) && !AskOverwrite(name))
        return false;
    // Cleared here so that only an options dialog shown during this save can set it.
    FJpegOptionsCancelled = false;
    if (Document.SaveAs(name, format->Id)) {
        // Previous and Next go on from the picture under its new name.
        ScanFolder(Document.FileName);
        return true;
    }
    // A cancelled JPEG options dialog is the user's choice, not a failure.
    if (!FJpegOptionsCancelled) {
        // The formats' last error text, if any, is added on a second line.
        QString message =
            FormatText(QLocalText(1031, "Cannot save the file %s."), FromLocalPath(name));
        if (!Formats->LastError().empty())
            message += QLatin1Char('\n') + ToQString(Formats->LastError());
        ShowError(message);
    }
    return false;
}

// Warns at most once per document. SetDamageReported stops both this warning and the question in
// ConfirmDamagedSave.
void TKvGraphicsEditor::ReportDamage(TKvDocument& Document) {
    auto* document = dynamic_cast<TKvGraphicsDocument*>(&Document);
    // Documents that are not graphics documents, or are undamaged, are passed over.
    if (!document || !document->Damaged() || document->DamageReported())
        return;
    Application->MessageBox(
        FormatText(QLocalText(3142, "The file %s is damaged: part of the "
                                    "picture is missing and is shown filled in."),
                   FromLocalPath(Document.FileName)),
        TKvApplication::MB_OK | TKvApplication::MB_ICONWARNING);
    document->SetDamageReported();
}

// Returns true to go on with the save. The user is asked only when an unreported damaged picture
// would replace its own file.
bool TKvGraphicsEditor::ConfirmDamagedSave(TKvDocument& Document, const std::string& FileName) {
    auto* document = dynamic_cast<TKvGraphicsDocument*>(&Document);
    // Since Open reports damage right away, this question comes up only for documents whose damage
    // has not been reported yet.
    if (!document || !document->Damaged() || document->DamageReported())
        return true;
    // Over the damaged file itself: the same name, or another name of the file.
    struct stat target {
    }, opened{};
    // Equal names, or two names for one file (same device and inode, as with a hard link). If
    // either stat fails, for example because the target does not exist yet, the files count as
    // different.
    const bool same = FileName == Document.FileName ||
                      (::stat(FileName.c_str(), &target) == 0 &&
                       ::stat(Document.FileName.c_str(), &opened) == 0 &&
                       target.st_dev == opened.st_dev && target.st_ino == opened.st_ino);
    if (!same)
        return true;
    const int answer = Application->MessageBox(
        FormatText(QLocalText(3143, "The file %s is damaged: part of the picture is missing. "
                                    "Saving replaces the file with the picture as it is shown. "
                                    "Do you want to save it?"),
                   FromLocalPath(Document.FileName)),
        TKvApplication::MB_YESNO | TKvApplication::MB_ICONWARNING);
    // Any answer but Yes cancels the save.
    if (answer != TKvApplication::IDYES)
        return false;
    // After a Yes, neither the question nor the warning is shown again for this document.
    document->SetDamageReported();
    return true;
}

// Only switches plug-in mode on; false, or a repeated true, does nothing. Once on, the OK and
// Cancel buttons and the title suffix stay for the rest of the run.
void TKvGraphicsEditor::SetPluginMode(bool Value) {
    if (!Value || PluginMode)
        return;
    TKvEditor::SetPluginMode(true);
    TMainForm& form = *MainForm;
    form.AddSeparator(StandardToolbar)->setObjectName(QStringLiteral("PluginToolbarSeparator"));
    // Adds a text-only toolbar button at the end of StandardToolbar, four line heights wide at
    // least.
    auto button = [&](const QString& Caption, const char* Name, std::function<void()> Click) {
        QAction* item = form.AddToolbarButton(StandardToolbar, nullptr, nullptr, Caption,
                                              MenuImageNone, std::move(Click));
        item->setObjectName(QString::fromLatin1(Name));
        // Text buttons, wide enough to be hit easily.
        if (auto* widget = qobject_cast<QToolButton*>(StandardToolbar->widgetForAction(item))) {
            widget->setToolButtonStyle(Qt::ToolButtonTextOnly);
            widget->setMinimumWidth(4 * form.fontMetrics().height());
        }
        return item;
    };
    OkButton = button(QLocalText(1, "OK"), "OkButton", [this] { OkCommand(); });
    CancelButton = button(QLocalText(2, "Cancel"), "CancelButton", [this] { CancelCommand(); });
    // The suffix is added to the title once, because of the early return above.
    Application->SetTitle(Application->Title() + QStringLiteral(" Plug-in"));
}

// ---------------------------------------------------------------------------
// Tools.

void TKvGraphicsEditor::SetActiveTool(TKvGraphicsTool* Tool) {
    // The outgoing tool is deactivated before the incoming one is activated. Passing the current
    // tool again deactivates it and then activates it.
    if (ActiveTool)
        ActiveTool->Deactivated();
    // This records the tool that was replaced, even when it was null.
    PreviousTool = ActiveTool;
    if (Tool)
        Tool->Activated();
    ActiveTool = Tool;
}

// A tool may act only on an active graphics document. While ToolLock is set, only the active tool
// may act, and a running operation owned by another exclusive tool shuts all other tools out.
bool TKvGraphicsEditor::CanUseTool(const TKvGraphicsTool* Tool) const {
    const TKvGraphicsDocument* document = ActiveGraphicsDocument();
    if (!document)
        return false;
    // The active tool stays usable under the lock.
    if (ToolLock && Tool != ActiveTool)
        return false;
    // A non-exclusive owner, or one that is the tool asking, does not block it.
    if (document->InOperation()) {
        const auto* owner = dynamic_cast<const TKvGraphicsTool*>(document->OperationTool());
        if (owner && owner != Tool && owner->Exclusive)
            return false;
    }
    return true;
}

// Does nothing when no graphics view is active.
void TKvGraphicsEditor::FitView() {
    if (TKvGraphicsView* view = ActiveView())
        FitViewOf(*view);
}

// A picture that already fits is shown at 1:1 and is never enlarged; a larger one is reduced by
// BestFitZoom. Pictures with no width or height leave the zoom as it is.
void TKvGraphicsEditor::FitViewOf(TKvGraphicsView& View) {
    const TKvGraphicsDocument* document = View.Document();
    if (!document || document->Width() <= 0 || document->Height() <= 0)
        return;
    if (View.ClientWidth() >= document->Width() && View.ClientHeight() >= document->Height()) {
        View.SetZoom(1, 1);
        return;
    }
    // Example: 4000x3000 in an 800x600 client gives 600/3000, one fifth.
    const TKvZoomStep zoom =
        BestFitZoom(document->Width(), document->Height(), View.ClientWidth(), View.ClientHeight());
    View.SetZoom(zoom.Numerator, zoom.Denominator);
}

// Gives the running operation to its document to finish, as the demonstration start listener also
// does.
void TKvGraphicsEditor::EndToolOperation() {
    TKvGraphicsDocument* document = ActiveGraphicsDocument();
    if (document && document->InOperation())
        document->EndOperation(document);
}

// ---------------------------------------------------------------------------
// Undo and redo.

bool TKvGraphicsEditor::CanUndo() {
    const TKvGraphicsDocument* document = ActiveGraphicsDocument();
    return document && document->CanUndo();
}

bool TKvGraphicsEditor::CanRedo() {
    const TKvGraphicsDocument* document = ActiveGraphicsDocument();
    return document && document->CanRedo();
}

void TKvGraphicsEditor::Undo() {
    StepHistory(true);
}

void TKvGraphicsEditor::Redo() {
    StepHistory(false);
}

// Undo and redo share this path. The tool is switched off during the step and then on again, so it
// does not work on the picture as it was before.
void TKvGraphicsEditor::StepHistory(bool Back) {
    TKvGraphicsDocument* document = ActiveGraphicsDocument();
    if (!document || !(Back ? document->CanUndo() : document->CanRedo()))
        return;
    // At the end PreviousTool is null, because the second SetActiveTool call replaces a null tool.
    TKvGraphicsTool* tool = ActiveTool;
    SetActiveTool(nullptr);
    if (Back)
        document->UndoStep();
    else
        document->RedoStep();
    SetActiveTool(tool);
}

// ---------------------------------------------------------------------------
// Commands.

void TKvGraphicsEditor::MouseWheel(TKvShiftState Shift, int Delta, const TKvPoint& Point,
                                   bool& Handled) {
    TKvGraphicsView* view = ActiveView();
    // Ctrl+wheel zooms on the active view; any other wheel event is passed to the view.
    if (view && (Shift & ssCtrl)) {
        // One notch of a wheel is 120.
        constexpr int Notch = 120;
        // Leftover amounts below a notch carry over to the next event. Example: two events of 60
        // give one zoom-in on the second; one event of 240 gives two.
        FWheelZoom += Delta;
        // Each whole notch is one zoom step, taken at the pointer's position.
        while (FWheelZoom >= Notch || FWheelZoom <= -Notch) {
            const bool in = FWheelZoom > 0;
            FWheelZoom += in ? -Notch : Notch;
            if (in)
                Zoom("ZoomIn", "Zoom In", NextZoomIn(*view), &Point);
            else
                Zoom("ZoomOut", "Zoom Out", NextZoomOut(*view), &Point);
        }
        // With Ctrl held the event counts as handled, even when it made no step.
        Handled = true;
        return;
    }
    // Without a view the event is not handled.
    Handled = view && view->RouteMouseWheel(Shift, Delta, Point);
}

void TKvGraphicsEditor::NextImageCommand() {
    StepFolder(1);
}

void TKvGraphicsEditor::PrevImageCommand() {
    StepFolder(-1);
}

// Opens the entry Step places away from FolderIndex. An index outside the list does nothing.
void TKvGraphicsEditor::StepFolder(int Step) {
    const int index = FolderIndex + Step;
    if (index < 0 || index >= static_cast<int>(FolderFiles.size()))
        return;
    const std::string name = FolderFiles[static_cast<std::size_t>(index)];
    // On success ScanFolder has rebuilt the list, and Open has moved FolderIndex to the new
    // picture.
    if (OpenFile(name))
        return; // the open rescanned the folder
    // A picture that does not open, like a close the user refused, leaves the
    // picture shown and its position; the damaged file leaves the list, so
    // that the next step passes over it.
    if (OpenFailed) {
        std::erase(StartFiles, name);
        FolderFiles.erase(FolderFiles.begin() + index);
        // Example: stepping back from index 4 to a broken entry at 3 removes it, and FolderIndex
        // becomes 3, so it still points at the picture shown. Stepping forward to 5 leaves
        // FolderIndex at 4, and the next step tries the entry that moved into 5.
        if (index < FolderIndex)
            --FolderIndex;
    }
}

// Returns the first entry of ZoomSteps, from the front, for which the view's CompareZoom is
// positive. If there is none, it returns the last entry.
TKvZoomStep TKvGraphicsEditor::NextZoomIn(const TKvGraphicsView& View) {
    for (const TKvZoomStep& step : ZoomSteps)
        if (View.CompareZoom(step.Numerator, step.Denominator) > 0)
            return step;
    return ZoomSteps[std::size(ZoomSteps) - 1];
}

// Returns the first entry, searching from the back, for which CompareZoom is negative. If there is
// none, it returns the first entry.
TKvZoomStep TKvGraphicsEditor::NextZoomOut(const TKvGraphicsView& View) {
    for (auto it = std::rbegin(ZoomSteps); it != std::rend(ZoomSteps); ++it)
        if (View.CompareZoom(it->Numerator, it->Denominator) < 0)
            return *it;
    return ZoomSteps[0];
}

// Returns the ratio of the tighter side as numerator over denominator. With any size zero or
// negative it returns 1:1.
TKvZoomStep TKvGraphicsEditor::BestFitZoom(int Width, int Height, int ClientWidth,
                                           int ClientHeight) {
    if (Width <= 0 || Height <= 0 || ClientWidth <= 0 || ClientHeight <= 0)
        return {1, 1};
    // Height / ClientHeight >= Width / ClientWidth, without division.
    if (int64_t{Height} * ClientWidth >= int64_t{Width} * ClientHeight)
        return {ClientHeight, Height};
    // Example: a 1000x500 picture in an 800x800 client gives 500*800 = 400000 < 1000*800 = 800000,
    // so the width decides: 800/1000. The products are 64-bit so that large sizes cannot overflow
    // int.
    return {ClientWidth, Width};
}

// Every zoom command, from the menu, the toolbar, the wheel or a demonstration, passes through
// here. During recording Name and Message are recorded first.
void TKvGraphicsEditor::Zoom(const char* Name, const char* Message, TKvZoomStep Step,
                             const TKvPoint* Anchor) {
    TKvGraphicsView* view = ActiveView();
    if (!view)
        return;
    // The recording is made before the zoom changes.
    if (RecordingDemo())
        RecordCommand(Name, Message);
    // Wheel zoom passes the pointer position to SetZoomAt; the other commands use SetZoom.
    if (Anchor)
        view->SetZoomAt(Step.Numerator, Step.Denominator, *Anchor);
    else
        view->SetZoom(Step.Numerator, Step.Denominator);
}

void TKvGraphicsEditor::ZoomInCommand() {
    if (TKvGraphicsView* view = ActiveView())
        Zoom("ZoomIn", "Zoom In", NextZoomIn(*view));
}

void TKvGraphicsEditor::ZoomOutCommand() {
    if (TKvGraphicsView* view = ActiveView())
        Zoom("ZoomOut", "Zoom Out", NextZoomOut(*view));
}

// Unlike FitViewOf, this and BestFitCommand set the zoom even when the picture already fits.
void TKvGraphicsEditor::ActualSizeCommand() {
    Zoom("ActualSize", "Actual Size", {1, 1});
}

// Unlike FitViewOf, this applies BestFitZoom even to a picture smaller than the view, so it can
// enlarge it.
void TKvGraphicsEditor::BestFitCommand() {
    TKvGraphicsView* view = ActiveView();
    const TKvGraphicsDocument* document = ActiveGraphicsDocument();
    if (!view || !document)
        return;
    Zoom("BestFit", "Best Fit",
         BestFitZoom(document->Width(), document->Height(), view->ClientWidth(),
                     view->ClientHeight()));
}

// Works only in plug-in mode. It finishes the tool operation, writes the picture back to the host
// through SaveAsDialog, and closes the main form.
void TKvGraphicsEditor::OkCommand() {
    if (!PluginMode)
        return;
    EndToolOperation();
    // A demonstration picture is not the host's picture. The host's picture is restored first, and
    // failing that, the demonstration picture is closed.
    if (const TKvDocument* document = ActiveDocument(); document && document->DemoDocument) {
        if (!DemonstrationModule || !DemonstrationModule->RestorePluginPicture()) {
            // No picture of the host's to hand back: the host keeps its own.
            if (TKvDocument* demo = ActiveDocument(); demo && demo->DemoDocument)
                demo->CloseQuery();
        }
        // If a demonstration picture is still active, nothing is saved and the form stays open.
        if (const TKvDocument* now = ActiveDocument(); now && now->DemoDocument)
            return;
    }
    // A failed or refused save keeps the form open.
    if (TKvGraphicsDocument* document = ActiveGraphicsDocument())
        if (!SaveAsDialog(*document))
            return;
    MainForm->close();
}

// Works only in plug-in mode. The picture is marked saved so that closing the form does not ask,
// and nothing is written back.
void TKvGraphicsEditor::CancelCommand() {
    if (!PluginMode)
        return;
    EndToolOperation();
    if (TKvDocument* document = ActiveDocument())
        document->Saved = true;
    MainForm->close();
}

// ---------------------------------------------------------------------------
// Scanning.

void TKvGraphicsEditor::FillImportSubmenu() {
    // Cleared at every opening of the File menu, so it lists the sources found at that moment.
    ImportSubmenu->clear();
    if (!Scanner || PluginMode)
        return;
    for (const TKvScanSource& source : Scanner->Sources()) {
        QAction* item = ImportSubmenu->addAction(ToQString(source.DisplayName));
        // Each action keeps a copy of its source's Name, so it still works after Sources returns a
        // new list.
        connect(item, &QAction::triggered, this, [this, name = source.Name] { ImportFrom(name); });
    }
}

// Returns true only when a scan was acquired and opened as an untitled picture. The picture open
// now must close first, and in plug-in mode scanning is off.
bool TKvGraphicsEditor::ImportFrom(const std::string& Source) {
    // The open picture is closed first, so that a scan is never thrown away
    // because the user keeps the picture open.
    if (!Scanner || PluginMode || !CloseActive())
        return false;
    std::string transfer;
    bool cancelled = false;
    std::string error;
    bool scanned = false;
    {
        // The scan runs on SANE's side while this thread shows its progress;
        // the dialog shows only for a scan that takes a while.
        QProgressDialog progress(QLocalText(101, "Scan Image"), QLocalText(2, "Cancel"), 0, 1000,
                                 MainForm);
        // The progress range is 0 to 1000, so a fraction of 0.25 shows as 250.
        progress.setWindowTitle(Application->Title());
        progress.setWindowModality(Qt::WindowModal);
        progress.setMinimumDuration(500);
        // Without autoReset the dialog is not reset when its value reaches the maximum.
        progress.setAutoReset(false);
        // The scanner calls this with its progress. Returning false asks it to stop.
        Scanner->OnProgress = [&progress](double Fraction) {
            // A negative fraction means the total is unknown; a 0..0 range shows a busy indicator.
            if (Fraction < 0)
                progress.setRange(0, 0);
            else
                progress.setValue(static_cast<int>(Fraction * 1000));
            // Events are pumped here, so the dialog repaints and its Cancel button works while
            // Acquire runs.
            QCoreApplication::processEvents();
            return !progress.wasCanceled();
        };
        scanned = Scanner->Acquire(Source, transfer, cancelled, error);
        // The callback holds a reference to progress, which is destroyed at the end of this block,
        // so it is removed first.
        Scanner->OnProgress = nullptr;
    }
    // A cancelled scan is not reported as an error.
    if (!scanned) {
        if (!cancelled)
            ShowError(FormatText(QLocalText(1032, "Cannot scan the image: %s"), ToQString(error)));
        return false;
    }
    TKvDocument* document = nullptr;
    // The scan arrives in a transfer file, which is opened without adding it to the recent files.
    const bool opened = Open(transfer, document, false);
    // The transfer file is deleted whether the open succeeded or not.
    std::remove(transfer.c_str());
    if (!opened)
        return false;
    // Untitled, and not saved anywhere yet: closing it asks first.
    document->FileName.clear();
    // Marked unsaved so that closing the picture asks first.
    document->MarkUnsaved();
    // The scanned picture belongs to no folder, so Previous and Next are disabled.
    FolderFiles.clear();
    FolderIndex = -1;
    UpdateCaption();
    return true;
}

// ---------------------------------------------------------------------------
// Demonstrations.

void TKvGraphicsEditor::SetMinViewSize(int Width, int Height) {
    // Grows the main window by the amount the view falls short of Width x Height, within the
    // screen's available area, and then moves the window back inside that area.
    TKvGraphicsView* view = ActiveView();
    if (!view || !MainForm)
        return;
    // Example: a view 600 wide asked for 800 grows the window by 200. A view already wide enough
    // grows by 0.
    const int grow = std::max(0, Width - view->width());
    const int growHeight = std::max(0, Height - view->height());
    if (grow == 0 && growHeight == 0)
        return;
    QRect frame = MainForm->frameGeometry();
    // Without a screen, the window's own frame serves as the area, and the growth is capped at the
    // current size.
    const QRect area = MainForm->screen() ? MainForm->screen()->availableGeometry() : frame;
    // The cap subtracts the frame's decoration from the available area, so that the whole frame
    // fits.
    const QSize size(
        std::min(MainForm->width() + grow, area.width() - (frame.width() - MainForm->width())),
        std::min(MainForm->height() + growHeight,
                 area.height() - (frame.height() - MainForm->height())));
    MainForm->resize(size);
    frame = MainForm->frameGeometry();
    int x = frame.left(), y = frame.top();
    // QRect right() is left() + width() - 1, hence the +1 when placing the right edge on the
    // area's edge.
    if (frame.right() > area.right())
        x = std::max(area.left(), area.right() - frame.width() + 1);
    if (frame.bottom() > area.bottom())
        y = std::max(area.top(), area.bottom() - frame.height() + 1);
    MainForm->move(x, y);
}

// Sizes the whole frame, decoration included, to at least Width x Height. Each side that was too
// small is centred in the available area.
void TKvGraphicsEditor::SetMinWindowSize(int Width, int Height) {
    if (!MainForm)
        return;
    const QRect area =
        MainForm->screen() ? MainForm->screen()->availableGeometry() : MainForm->frameGeometry();
    QRect frame = MainForm->frameGeometry();
    // The decoration's size, taken off the requested frame size to get the client size that resize
    // expects.
    const int extraWidth = frame.width() - MainForm->width();
    const int extraHeight = frame.height() - MainForm->height();
    int x = frame.left(), y = frame.top();
    QSize size = MainForm->size();
    if (frame.width() < Width) {
        size.setWidth(Width - extraWidth);
        // Example: an area 1920 wide starting at 0, with Width 1000, puts the frame at x = 460.
        x = area.left() + (area.width() - Width) / 2;
    }
    if (frame.height() < Height) {
        size.setHeight(Height - extraHeight);
        y = area.top() + (area.height() - Height) / 2;
    }
    // Sides that were already large enough keep their size and position.
    MainForm->resize(size);
    MainForm->move(x, y);
}

bool TKvGraphicsEditor::ExecuteDemoCommand(TKvDemoPlayback* Playback, const std::string& Command,
                                           const TKvDemoScriptParams& Params) {
    // Parameter 0 is the file, looked up in ImagesFolder first, as the name recorded by Open
    // expects. Parameters 1 and 2, when both are numbers, are the view size to ensure before
    // fitting.
    if (Command == "IMAGEOPEN") {
        std::string name = DemoParamText(Params, 0);
        if (FileExists(ImagesFolder + name))
            name = ImagesFolder + name;
        TKvDocument* document = nullptr;
        // A file that does not open has been reported by Open.
        if (Open(name, document, true)) {
            document->DemoDocument = true;
            // The view is enlarged first, so that the fit uses its new size.
            if (DemoParamIsNumber(Params, 1) && DemoParamIsNumber(Params, 2)) {
                SetMinViewSize(DemoParamInteger(Params, 1, 0), DemoParamInteger(Params, 2, 0));
                FitView();
            }
        }
        // True even when the open failed, since Open has reported the failure.
        return true;
    }
    if (Command == "ZOOMIN")
        ZoomInCommand();
    else if (Command == "ZOOMOUT")
        ZoomOutCommand();
    else if (Command == "ACTUALSIZE")
        ActualSizeCommand();
    else if (Command == "BESTFIT")
        BestFitCommand();
    else if (Command == "SETMINVIEWSIZE") {
        // Missing or non-numeric parameters give 0, which SetMinViewSize treats as no growth.
        SetMinViewSize(DemoParamInteger(Params, 0, 0), DemoParamInteger(Params, 1, 0));
        FitView();
    } else if (Command == "SETMINWINDOWSIZE") {
        // The picture is fitted again for the new window size.
        SetMinWindowSize(DemoParamInteger(Params, 0, 0), DemoParamInteger(Params, 1, 0));
        FitView();
    } else
        return TKvEditor::ExecuteDemoCommand(Playback, Command, Params);
    return true;
}

// The target name in parameter 0 is matched without regard to case. IMAGE takes a picture position
// in parameters 1 and 2; other names go to the base.
bool TKvGraphicsEditor::GetDemoCommandPoint(const TKvDemoScriptParams& Params, QPoint& Point) {
    const std::string name = DemoUpperCase(DemoParamText(Params, 0));
    if (name == "OPEN" || name == "OPENBUTTON")
        return DemoTargetCentre(OpenToolButton, Point);
    // Only a place to point at: no demonstration command saves.
    if (name == "SAVE" || name == "SAVEBUTTON")
        return DemoTargetCentre(SaveToolButton, Point);
    if (name == "ZOOMIN")
        return DemoTargetCentre(ZoomInButton, Point);
    if (name == "ZOOMOUT")
        return DemoTargetCentre(ZoomOutButton, Point);
    if (name == "ACTUALSIZE")
        return DemoTargetCentre(ActualSizeButton, Point);
    if (name == "BESTFIT")
        return DemoTargetCentre(ScaleToBestFitButton, Point);
    // Fails without an active view, or when either coordinate is not a number.
    if (name == "IMAGE") {
        TKvGraphicsView* view = ActiveView();
        if (!view || !DemoParamIsNumber(Params, 1) || !DemoParamIsNumber(Params, 2))
            return false;
        // Picture coordinates become device coordinates, then viewport widget coordinates, then
        // global screen coordinates.
        const TKvPoint p = view->MapMode().LogicalToDevice(
            {DemoParamInteger(Params, 1, 0), DemoParamInteger(Params, 2, 0)});
        Point = view->viewport()->mapToGlobal(view->WidgetPoint(p));
        return true;
    }
    return TKvEditor::GetDemoCommandPoint(Params, Point);
}

// Closes documents from the last one backwards. It stops and returns false at the first refusal,
// and it also stops when a close leaves the same document last. In plug-in mode ExchangeFile
// receives the file the host's picture was written to.
bool TKvGraphicsEditor::DemoCloseDocuments(std::string& ExchangeFile) {
    bool closed = true;
    while (closed && !Documents.empty()) {
        TKvDocument* document = Documents.back().get();
        // Only the host's own picture is written back; a demonstration picture in the exchange
        // format is not.
        if (PluginMode && document->FileFormat == KvFormatExchange && !document->DemoDocument) {
            // The host's picture goes back into its exchange file; the exit
            // code stays as it was, since the user has not said OK.
            const int exitCode = Application->ExitCode();
            // SaveAsDialog sets exit code 0 in plug-in mode, so the code it had is saved here and
            // put back after the call.
            const bool saved = SaveAsDialog(*document);
            Application->SetExitCode(exitCode);
            if (!saved)
                return false;
            // The name is taken after the save, so the caller can open the exchange file again.
            ExchangeFile = document->FileName;
            document->Saved = true;
        } else if (PluginMode) {
            // Nothing but the host's picture is ever written in plug-in mode.
            document->Saved = true;
        }
        // A document already marked saved closes without asking.
        closed = document->CloseQuery();
        // If a close reports success but the document is still last, the loop treats it as a
        // refusal rather than trying it again.
        if (closed && !Documents.empty() && Documents.back().get() == document)
            closed = false;
    }
    // True only when every document has closed.
    return closed;
}

// Closes, without asking, demonstration pictures (or, in plug-in mode, all pictures) from the
// active one down. It stops at the first other picture, then opens FileName without adding it to
// the recent files.
bool TKvGraphicsEditor::DemoReopen(const std::string& FileName) {
    // Loops on the active document, which changes after each close.
    while (TKvDocument* document = ActiveDocument()) {
        if (!document->DemoDocument && !PluginMode)
            break;
        // Marked saved so that CloseQuery does not ask about changes.
        document->Saved = true;
        if (!document->CloseQuery())
            return false;
    }
    // Fails if a close was refused above, or if the open fails.
    return OpenFile(FileName, false);
}

// Only the active tool is told to drop any input in progress.
void TKvGraphicsEditor::DemoResetInput() {
    if (ActiveTool)
        ActiveTool->ResetInput();
}

// Only the active tool hears that the demonstration is over.
void TKvGraphicsEditor::DemoEnded() {
    if (ActiveTool)
        ActiveTool->DemoEnded();
}

// Updates the sink of the view active now; views created later take it from CreateView.
void TKvGraphicsEditor::SetRecording(TKvDemoPlayback* Playback) {
    TKvEditor::SetRecording(Playback);
    // A null Playback, or a missing demonstration module, removes the sink.
    if (TKvGraphicsView* view = ActiveView())
        view->Recording =
            Playback && DemonstrationModule ? DemonstrationModule->RecordingSink() : nullptr;
}

#include "moc_KvGraphicsEditor.cpp"
