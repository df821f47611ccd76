/*
 * Runs the editor that owns the open documents and acts as their host. Documents works as a stack:
 * its last entry is the active document, and the menus, toolbar buttons and caption follow that
 * entry. CreateControls builds the File and Edit items and the toolbar buttons and wires each one
 * to a command; it must run before Localize and UpdateControls, which use those pointers without
 * checks. Opening reads a file into a new document before the active one is asked to close.
 * Closing goes through TKvDocument::CloseQuery, which calls back RemoveDocument and UpdateCaption.
 * The recent files are kept newest first, stored in the settings and mirrored by File menu items.
 */
#include "editor/KvEditor.h"

#include "foundation/KvSDF.h"
#include "foundation/KvSystem.h"
#include "shell/KvForms.h"
#include "shell/KvMainForm.h"
#include "shell/KvQtUtils.h"

#include <QAction>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QMenu>
#include <QToolBar>
#include <algorithm>

namespace {

// The nested node of the recent files inside the editor's node.
constexpr uint32_t RecentFilesNodeId = 1;
// More names than this in a stored list are not read: only the first
// MaxRecentFiles can survive anyway.
constexpr int32_t MaxStoredRecentFiles = 64;

// A menu caption shows "&" as a mnemonic marker; a literal one is doubled.
QString MenuEscaped(QString Text) {
    // Example: "R&D.png" becomes "R&&D.png", so the menu shows the name and not a mnemonic.
    return Text.replace(QLatin1Char('&'), QLatin1String("&&"));
}

} // namespace

TKvEditor::TKvEditor() = default;

void TKvEditor::CreateControls(TMainForm& form) {
    QMenu* file = form.FileMenuItem;
    QAction* fileSeparator = form.FileMenuSeparator;

    OpenMenuItem = form.AddMenuItem(QStringLiteral("Open..."), QKeySequence(Qt::CTRL | Qt::Key_O),
                                    fileSeparator, file, MenuImageOpen, [this] { OpenCommand(); });
    OpenMenuItem->setObjectName(QStringLiteral("OpenMenuItem"));
    SaveMenuItem = form.AddMenuItem(QStringLiteral("Save"), QKeySequence(), fileSeparator, file,
                                    MenuImageSave, [this] { SaveAsCommand(); });
    SaveMenuItem->setObjectName(QStringLiteral("SaveMenuItem"));
    // Hidden, yet UpdateControls still enables it only while the picture is unsaved; it runs the
    // same save-as command.
    SaveMenuItem->setVisible(false);
    SaveAsMenuItem =
        form.AddMenuItem(QStringLiteral("Save As..."), QKeySequence(Qt::CTRL | Qt::Key_S),
                         fileSeparator, file, MenuImageSave, [this] { SaveAsCommand(); });
    // Ctrl+S, and the Ctrl+Shift+S of Linux programs.
    SaveAsMenuItem->setShortcuts(
        {QKeySequence(Qt::CTRL | Qt::Key_S), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S)});
    SaveAsMenuItem->setObjectName(QStringLiteral("SaveAsMenuItem"));
    CloseMenuItem =
        form.AddMenuItem(QStringLiteral("Close"), QKeySequence(Qt::CTRL | Qt::Key_W), fileSeparator,
                         file, MenuImageNone, [this] { CloseCommand(); });
    CloseMenuItem->setObjectName(QStringLiteral("CloseMenuItem"));
    // UpdateRecentItems later inserts the recent-file items above this separator.
    RecentFilesMenuSeparator = form.AddSeparator(file, form.ExitMenuItem);
    RecentFilesMenuSeparator->setObjectName(QStringLiteral("RecentFilesMenuSeparator"));

    StandardToolbar = form.AddToolbar(QStringLiteral("Standard"));
    StandardToolbar->setObjectName(QStringLiteral("StandardToolbar"));
    OpenToolButton =
        form.AddToolbarButton(StandardToolbar, nullptr, nullptr, QStringLiteral("Open"),
                              MenuImageOpen, [this] { OpenCommand(); });
    OpenToolButton->setObjectName(QStringLiteral("OpenToolButton"));
    SaveToolButton =
        form.AddToolbarButton(StandardToolbar, nullptr, nullptr, QStringLiteral("Save As"),
                              MenuImageSave, [this] { SaveAsCommand(); });
    SaveToolButton->setObjectName(QStringLiteral("SaveToolButton"));
    EditToolbarSeparator = form.AddSeparator(StandardToolbar);
    EditToolbarSeparator->setObjectName(QStringLiteral("EditToolbarSeparator"));
    UndoToolButton =
        form.AddToolbarButton(StandardToolbar, nullptr, nullptr, QStringLiteral("Undo"),
                              MenuImageUndo, [this] { UndoCommand(); });
    UndoToolButton->setObjectName(QStringLiteral("UndoToolButton"));
    RedoToolButton =
        form.AddToolbarButton(StandardToolbar, nullptr, nullptr, QStringLiteral("Redo"),
                              MenuImageRedo, [this] { RedoCommand(); });
    RedoToolButton->setObjectName(QStringLiteral("RedoToolButton"));

    EditMenuItem =
        form.AddSubmenu(QStringLiteral("Edit"), nullptr, form.ViewMenuItem->menuAction());
    EditMenuItem->setObjectName(QStringLiteral("EditMenuItem"));
    UndoMenuItem =
        form.AddMenuItem(QStringLiteral("Undo"), QKeySequence(Qt::CTRL | Qt::Key_Z), nullptr,
                         EditMenuItem, MenuImageUndo, [this] { UndoCommand(); });
    UndoMenuItem->setObjectName(QStringLiteral("UndoMenuItem"));
    UndoAllMenuItem = form.AddMenuItem(QStringLiteral("Undo All"), QKeySequence(), nullptr,
                                       EditMenuItem, MenuImageNone, [this] { UndoAllCommand(); });
    UndoAllMenuItem->setObjectName(QStringLiteral("UndoAllMenuItem"));
    // Ctrl+Y, and Ctrl+Shift+Z as Linux programs have it.
    RedoMenuItem =
        form.AddMenuItem(QStringLiteral("Redo"), QKeySequence(Qt::CTRL | Qt::Key_Y), nullptr,
                         EditMenuItem, MenuImageRedo, [this] { RedoCommand(); });
    RedoMenuItem->setShortcuts(
        {QKeySequence(Qt::CTRL | Qt::Key_Y), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z)});
    RedoMenuItem->setObjectName(QStringLiteral("RedoMenuItem"));
    RedoAllMenuItem = form.AddMenuItem(QStringLiteral("Redo All"), QKeySequence(), nullptr,
                                       EditMenuItem, MenuImageNone, [this] { RedoAllCommand(); });
    RedoAllMenuItem->setObjectName(QStringLiteral("RedoAllMenuItem"));

    // Closing the main window closes every document in turn, and it goes ahead only when none
    // refused.
    form.OnCloseQuery = [this] {
        bool canClose = true;
        CloseAll(canClose);
        return canClose;
    };
    form.OnOpenFile = [this](const QString& FileName) {
        // The picture of the host application is the only one in plug-in mode.
        if (!PluginMode)
            OpenFile(ToLocalPath(FileName));
    };
    // The caption ends in the application's title, so a change of title rebuilds it.
    Application->OnTitleChange = [this] { UpdateCaption(); };
}

TKvEditor::~TKvEditor() {
    // These callbacks capture this; clearing them keeps the form and the application from calling
    // into a freed editor.
    if (Application)
        Application->OnTitleChange = nullptr;
    if (MainForm) {
        MainForm->OnCloseQuery = nullptr;
        MainForm->OnOpenFile = nullptr;
    }
    // Documents go before the editor: a document's last words may reach it.
    while (!Documents.empty())
        Documents.pop_back();
}

void TKvEditor::Localize() {
    // The same text numbers serve a menu item and its toolbar button (12, 16, 25, 26).
    const QString dots = QStringLiteral("...");
    OpenMenuItem->setText(QLocalText(12, "Open") + dots);
    SaveMenuItem->setText(QLocalText(15, "Save"));
    SaveAsMenuItem->setText(QLocalText(16, "Save As") + dots);
    CloseMenuItem->setText(QLocalText(13, "Close"));
    StandardToolbar->setWindowTitle(QLocalText(162, "Standard"));
    OpenToolButton->setText(QLocalText(12, "Open"));
    SaveToolButton->setText(QLocalText(16, "Save As"));
    EditMenuItem->setTitle(QLocalText(24, "Edit"));
    UndoMenuItem->setText(QLocalText(25, "Undo"));
    UndoAllMenuItem->setText(QLocalText(168, "Undo All"));
    RedoMenuItem->setText(QLocalText(26, "Redo"));
    RedoAllMenuItem->setText(QLocalText(169, "Redo All"));
    UndoToolButton->setText(QLocalText(25, "Undo"));
    RedoToolButton->setText(QLocalText(26, "Redo"));
    // The "Untitled" name and the title may have changed language, so the caption is rebuilt.
    UpdateCaption();
}

void TKvEditor::UpdateControls() {
    // Reads only the active document. Save is enabled for an unsaved picture, the other file
    // commands for any document, and undo and redo follow its history. In plug-in mode the Open
    // and Save buttons and the separator before Undo are hidden.
    const TKvDocument* document = ActiveDocument();
    const bool hasDocument = document != nullptr;
    SaveMenuItem->setEnabled(hasDocument && !document->Saved);
    SaveAsMenuItem->setEnabled(hasDocument);
    SaveToolButton->setEnabled(hasDocument);
    CloseMenuItem->setEnabled(hasDocument);
    const bool canUndo = CanUndo();
    const bool canRedo = CanRedo();
    UndoMenuItem->setEnabled(canUndo);
    UndoAllMenuItem->setEnabled(canUndo);
    UndoToolButton->setEnabled(canUndo);
    RedoMenuItem->setEnabled(canRedo);
    RedoAllMenuItem->setEnabled(canRedo);
    RedoToolButton->setEnabled(canRedo);
    OpenToolButton->setVisible(!PluginMode);
    SaveToolButton->setVisible(!PluginMode);
    EditToolbarSeparator->setVisible(!PluginMode);
    // The caption's mark of an unsaved picture follows every change.
    UpdateCaption();
}

// ---------------------------------------------------------------------------
// Settings.

void TKvEditor::LoadSettings(TKvSDFReader& Reader) {
    // A missing editor node or a missing recent-files node leaves the list as it is.
    if (!Reader.EnterNode(1, SettingsNodeDocumentEditor))
        return;
    if (Reader.EnterNode(RecentFilesNodeId)) {
        int32_t count = 0;
        // A failed read leaves count at 0, and a negative count runs no loop; ids beyond
        // MaxStoredRecentFiles are never read.
        Reader.ReadInteger(0, count);
        count = std::min(count, MaxStoredRecentFiles);
        // The last stored name first, so that the first ends at the front.
        for (int32_t id = count; id >= 1; --id) {
            // Example: ids 1 a, 2 b, 3 c are added as c, b, a, and each goes to the front, giving
            // [a, b, c]. Empty or unreadable names are skipped, and AddRecentFile moves a repeated
            // name instead of adding it twice.
            std::string name;
            if (Reader.ReadWideString(static_cast<uint32_t>(id), name) && !name.empty())
                AddRecentFile(name);
        }
        Reader.LeaveNode();
    }
    Reader.LeaveNode();
}

void TKvEditor::SaveSettings(TKvSDFWriter& Writer) {
    Writer.BeginNode(1, SettingsNodeDocumentEditor);
    // Names take ids 1 .. n with RecentFiles[0] at id 1, the order that LoadSettings puts back at
    // the front.
    Writer.BeginNode(RecentFilesNodeId, static_cast<int32_t>(RecentFiles.size()));
    for (std::size_t i = 0; i < RecentFiles.size(); ++i)
        Writer.WriteWideString(static_cast<uint32_t>(i + 1), RecentFiles[i]);
    Writer.EndNode();
    Writer.EndNode();
}

void TKvEditor::Start() {
    OpenStartFiles(QCoreApplication::arguments());
}

void TKvEditor::OpenStartFiles(const QStringList& Arguments) {
    // Argument 0 is the program and is skipped. Until a "--", every argument starting with "-" is
    // an option and is ignored; after it every argument is a name, so "-b.png" after "--" is taken
    // as a file.
    StartFiles.clear();
    bool namesOnly = false;
    for (qsizetype i = 1; i < Arguments.size(); ++i) {
        const QString& argument = Arguments.at(i);
        if (!namesOnly && argument == QStringLiteral("--")) {
            namesOnly = true;
            continue;
        }
        if (!namesOnly && argument.startsWith(QLatin1Char('-')))
            continue;
        // Names are made absolute here, so that each document knows its folder.
        const std::string path =
            ToLocalPath(QDir::cleanPath(QFileInfo(argument).absoluteFilePath()));
        // Names that do not exist or that repeat are dropped. The comparison is on the cleaned
        // absolute path, so "./a.jpg" and "a.jpg" count as one.
        if (FileExists(path) &&
            std::find(StartFiles.begin(), StartFiles.end(), path) == StartFiles.end())
            StartFiles.push_back(path);
    }
    if (StartFiles.empty())
        return;
    // Only the first file is opened, and through PostCall rather than at once. StartFiles keeps
    // the whole list only when it holds two or more names; a single name leaves it empty, so the
    // name is copied into the call.
    const std::string first = StartFiles.front();
    if (StartFiles.size() < 2)
        StartFiles.clear();
    Application->PostCall([this, first] { OpenFile(first); });
}

// ---------------------------------------------------------------------------
// Documents.

TKvDocument* TKvEditor::ActiveDocument() const {
    // The active document is the last in Documents; there is none when the list is empty.
    return Documents.empty() ? nullptr : Documents.back().get();
}

TKvCommandHistoryList* TKvEditor::GetHistory() {
    TKvDocument* document = ActiveDocument();
    return document ? &document->History() : nullptr;
}

void TKvEditor::ActivateDocument(TKvDocument& Document) {
    // Moves Document to the end with one rotation and keeps the others in order: [A, B, C] with A
    // activated becomes [B, C, A]. A document that is already last, or not listed, stays where it
    // is; the caption is refreshed either way.
    const auto it = std::find_if(Documents.begin(), Documents.end(),
                                 [&](const auto& D) { return D.get() == &Document; });
    if (it != Documents.end() && it + 1 != Documents.end())
        std::rotate(it, it + 1, Documents.end());
    UpdateCaption();
}

void TKvEditor::UpdateCaption() {
    if (!MainForm)
        return;
    const TKvDocument* document = ActiveDocument();
    // Plug-in mode and an empty editor show the application title alone. Otherwise an unsaved
    // picture shows, for example, "*cat.png - " followed by the title.
    if (!document || PluginMode)
        MainForm->setWindowTitle(Application->Title());
    else
        // A picture with changes that are not in its file is marked, as
        // desktop editors do.
        MainForm->setWindowTitle((document->Saved ? QString() : QStringLiteral("*")) +
                                 ToQString(document->DisplayName()) + QStringLiteral(" - ") +
                                 Application->Title());
}

void TKvEditor::RemoveDocument(TKvDocument& Document) {
    // The document leaves the list before anything is freed, so ActiveDocument no longer returns
    // it while its view and the document itself are destroyed. An unlisted document is not
    // touched.
    const auto it = std::find_if(Documents.begin(), Documents.end(),
                                 [&](const auto& D) { return D.get() == &Document; });
    if (it == Documents.end())
        return;
    std::unique_ptr<TKvDocument> document = std::move(*it);
    Documents.erase(it);
    // The view goes first; it tells the document, which then frees nothing more.
    if (auto* view = dynamic_cast<QObject*>(document->View()))
        delete view;
    // Only a view that is a QObject is deleted here; any other view stays set, and the document's
    // destructor tells it with DocumentDestroyed.
    document.reset();
}

bool TKvEditor::AttachView(TKvDocument& Document, IKvDocumentView*& View) {
    // GetView makes the view through the host on its first call; false when none was made.
    View = Document.GetView();
    return View != nullptr;
}

TKvSaveAnswer TKvEditor::AskSave(const std::string& Name) {
    // In plug-in mode the question names the host application's picture instead of a file.
    const QString name =
        PluginMode ? QLocalText(500, "the image from the host application") : ToQString(Name);
    const int answer = Application->MessageBox(
        FormatText(QLocalText(94, "Do you want to save the changes made to %s?"), name),
        TKvApplication::MB_YESNOCANCEL | TKvApplication::MB_ICONWARNING);
    // Only IDYES and IDNO keep their meaning; any other answer from the box counts as Cancel.
    if (answer == TKvApplication::IDYES)
        return TKvSaveAnswer::Yes;
    if (answer == TKvApplication::IDNO)
        return TKvSaveAnswer::No;
    return TKvSaveAnswer::Cancel;
}

bool TKvEditor::AskOverwrite(const std::string& Name) {
    const int answer = Application->MessageBox(
        FormatText(QLocalText(164, "The file %s already exists. Do you want to replace it?"),
                   ToQString(Name)),
        TKvApplication::MB_YESNO | TKvApplication::MB_ICONWARNING);
    // Only Yes allows the file to be replaced; any other answer keeps it.
    return answer == TKvApplication::IDYES;
}

void TKvEditor::CloseAll(bool& CanClose) {
    // Closes the active document, then the next, until none is left or one refuses; CanClose tells
    // which. With no documents it stays true.
    CanClose = true;
    while (!Documents.empty() && CanClose) {
        TKvDocument* last = Documents.back().get();
        CanClose = last->CloseQuery();
        // A document that claims to have closed but is still listed would
        // make this loop endless: it counts as refusing.
        if (CanClose && !Documents.empty() && Documents.back().get() == last)
            CanClose = false;
    }
}

bool TKvEditor::CloseActive() {
    // No document counts as closed, so Open can go ahead in an empty editor.
    TKvDocument* document = ActiveDocument();
    return !document || document->CloseQuery();
}

void TKvEditor::OpenDialog() {}

bool TKvEditor::SaveAsDialog(TKvDocument&) {
    return false;
}

// ---------------------------------------------------------------------------
// Opening and the recent files.

bool TKvEditor::Open(const std::string& FileName, TKvDocument*& Document, bool AddToRecentFiles) {
    Document = nullptr;
    OpenFailed = false;
    // The file is read before the open picture is closed: a file that does not
    // open leaves the user's picture where it was.
    std::unique_ptr<TKvDocument> document = CreateDocument();
    // OpenFailed separates a failed open from a user who cancelled: only a read or view failure
    // sets it.
    if (!document->Open(FileName)) {
        document.reset();
        OpenFailed = true;
        ShowOpenError(FileName);
        return false;
    }
    // When the user keeps the active picture, the new document is freed by its unique_ptr. No
    // error is shown, and OpenFailed stays false.
    if (!CloseActive())
        return false;
    IKvDocumentView* view = nullptr;
    // A document without a view is not kept. Any view it got is deleted as a QObject, then the
    // document is freed, and the user sees the open error.
    if (!AttachView(*document, view)) {
        if (auto* object = dynamic_cast<QObject*>(document->View()))
            delete object;
        document.reset();
        OpenFailed = true;
        ShowOpenError(FileName);
        return false;
    }
    // Pushed last, the new document becomes the active one; ActivateDocument finds it already at
    // the end and only refreshes the caption. AfterOpen runs once the view exists.
    Document = document.get();
    Documents.push_back(std::move(document));
    ActivateDocument(*Document);
    Document->AfterOpen();
    // AddToRecent adds nothing in plug-in mode or for a document without a file name.
    if (AddToRecentFiles)
        AddToRecent(*Document);
    return true;
}

bool TKvEditor::OpenFile(const std::string& FileName, bool AddToRecentFiles) {
    TKvDocument* document = nullptr;
    return Open(FileName, document, AddToRecentFiles);
}

void TKvEditor::AddToRecent(TKvDocument& Document) {
    if (!PluginMode && !Document.FileName.empty())
        AddRecentFile(Document.FileName);
}

void TKvEditor::AddRecentFile(const std::string& FileName) {
    // Names are compared exactly, letter case included. A known name moves to the front and the
    // others keep their order: [a, b, c] with c gives [c, a, b]. A new name goes in front, and the
    // oldest beyond MaxRecentFiles fall off; a negative MaxRecentFiles empties the list.
    const auto it = std::find(RecentFiles.begin(), RecentFiles.end(), FileName);
    if (it != RecentFiles.end()) {
        std::rotate(RecentFiles.begin(), it, it + 1);
    } else {
        RecentFiles.insert(RecentFiles.begin(), FileName);
        if (static_cast<int>(RecentFiles.size()) > MaxRecentFiles)
            RecentFiles.resize(static_cast<std::size_t>(std::max(MaxRecentFiles, 0)));
    }
    UpdateRecentItems();
}

void TKvEditor::UpdateRecentItems() {
    // Without a main form only the list changes; the items catch up on a later call.
    if (!MainForm)
        return;
    // Missing items are made right after the file separator; items stay once made.
    while (RecentFileItems.size() < RecentFiles.size()) {
        // Each new item goes above the current top item and also to the front of RecentFileItems,
        // so the vector stays in menu order, top first.
        QAction* before = RecentFileItems.empty() ? RecentFilesMenuSeparator : RecentFileItems[0];
        QAction* item = MainForm->AddMenuItem(QString(), QKeySequence(), before,
                                              MainForm->FileMenuItem, MenuImageNone, nullptr);
        // The item's position among the items, top first, names its file.
        connect(item, &QAction::triggered, this, [this, item] {
            // The index is looked up at click time, not captured, because every later item pushes
            // this one down.
            const auto at = std::find(RecentFileItems.begin(), RecentFileItems.end(), item);
            OpenRecent(static_cast<int>(at - RecentFileItems.begin()));
        });
        RecentFileItems.insert(RecentFileItems.begin(), item);
    }
    // Every text is rebuilt, since all names shift on each change. Item i shows "&", then i + 1,
    // then its escaped name, e.g. "&2 R&&D.png"; an item past the list's end shows its number
    // only.
    for (std::size_t i = 0; i < RecentFileItems.size(); ++i) {
        const QString name = i < RecentFiles.size() ? FromLocalPath(RecentFiles[i]) : QString();
        RecentFileItems[i]->setText(QStringLiteral("&%1 %2").arg(i + 1).arg(MenuEscaped(name)));
    }
}

void TKvEditor::OpenRecent(int Index) {
    // An index outside the list does nothing. The name is copied first.
    if (Index < 0 || Index >= static_cast<int>(RecentFiles.size()))
        return;
    // A copy: opening changes the list.
    const std::string name = RecentFiles[static_cast<std::size_t>(Index)];
    OpenFile(name);
}

void TKvEditor::SetPluginMode(bool Value) {
    // Plug-in mode can only be switched on: false, or a second call, changes nothing. The exit
    // code becomes -1 at once.
    if (!Value || PluginMode)
        return;
    PluginMode = true;
    Application->SetExitCode(-1);
    UpdateCaption();
}

// ---------------------------------------------------------------------------
// Undo and redo.

bool TKvEditor::CanUndo() {
    // False without an active document; CanRedo works the same way.
    const TKvCommandHistoryList* history = GetHistory();
    return history && history->CanUndo();
}

bool TKvEditor::CanRedo() {
    const TKvCommandHistoryList* history = GetHistory();
    return history && history->CanRedo();
}

void TKvEditor::Undo() {
    // Acts on the active document's history only. The history's OnMoved keeps that document's
    // Saved flag in step.
    if (TKvCommandHistoryList* history = GetHistory())
        history->Undo();
}

void TKvEditor::Redo() {
    if (TKvCommandHistoryList* history = GetHistory())
        history->Redo();
}

// ---------------------------------------------------------------------------
// Commands.

void TKvEditor::OpenCommand() {
    // In plug-in mode the host's picture is the only one, so no other file may be opened.
    if (!PluginMode)
        OpenDialog();
}

void TKvEditor::CloseCommand() {
    CloseActive();
}

void TKvEditor::SaveAsCommand() {
    // Save As is not offered in plug-in mode and needs an active document.
    if (PluginMode)
        return;
    if (TKvDocument* document = ActiveDocument())
        SaveAsDialog(*document);
}

void TKvEditor::UndoCommand() {
    if (!CanUndo())
        return;
    // A recording demonstration notes the command before it runs, and only when there was
    // something to undo.
    if (RecordingDemo())
        RecordCommand("Undo", "Undo");
    Undo();
}

void TKvEditor::UndoAllCommand() {
    // Undo All is not recorded in a demonstration; it undoes record by record, and each step moves
    // the cursor and Saved.
    if (!CanUndo())
        return;
    // Saved follows the history: back at the file's state only when the file
    // was there before the first change.
    while (CanUndo())
        Undo();
}

void TKvEditor::RedoCommand() {
    if (!CanRedo())
        return;
    if (RecordingDemo())
        RecordCommand("Redo", "Redo");
    Redo();
}

void TKvEditor::RedoAllCommand() {
    // Redo All is not recorded either; with nothing to redo the loop does not run.
    while (CanRedo())
        Redo();
}

// ---------------------------------------------------------------------------
// Demonstrations.

QString TKvEditor::FormatText(QString Text, const QString& Name) {
    // Only the first "%s" is replaced, and Name goes in as it is: "Save %s?" with "a.jpg" gives
    // "Save a.jpg?". A text without "%s" comes back unchanged.
    const qsizetype at = Text.indexOf(QLatin1String("%s"));
    if (at >= 0)
        Text.replace(at, 2, Name);
    return Text;
}

void TKvEditor::ShowOpenError(const std::string& FileName) {
    QString message =
        FormatText(QLocalText(1030, "Cannot open the file %s."), FromLocalPath(FileName));
    // The reason the user can act on: the system's, or what is wrong with the file.
    if (TKvDocumentFormats* formats = GetFormats(); formats && !formats->LastError().empty())
        message += QLatin1Char('\n') + ToQString(formats->LastError());
    ShowError(message);
}

void TKvEditor::ShowError(const QString& Text) {
    Application->MessageBox(Text, TKvApplication::MB_OK | TKvApplication::MB_ICONERROR);
}

bool TKvEditor::RecordingDemo() {
    // A null DemonstrationModule means no recording.
    return DemonstrationModule && DemonstrationModule->Recording();
}

void TKvEditor::RecordCommand(const std::string& Target, const std::string& Message) {
    // Callers check RecordingDemo first, because the module is used without a null check. The move
    // to Target, the message and the line are recorded in that order.
    DemonstrationModule->RecordMove(Target);
    DemonstrationModule->RecordMessage(Message);
    DemonstrationModule->RecordLine(Target);
}

bool TKvEditor::ExecuteDemoCommand(TKvDemoPlayback*, const std::string& Command,
                                   const TKvDemoScriptParams&) {
    // Script commands are matched exactly, in upper case. Both count as handled even when there
    // was nothing to undo or redo; any other command answers false.
    if (Command == "UNDO") {
        UndoCommand();
        return true;
    }
    if (Command == "REDO") {
        RedoCommand();
        return true;
    }
    return false;
}

bool TKvEditor::GetDemoCommandPoint(const TKvDemoScriptParams& Params, QPoint& Point) {
    // The first parameter is upper-cased, so "undo" and "Undo" both aim at the Undo button's
    // centre; an unknown name gives false.
    const std::string name = DemoUpperCase(DemoParamText(Params, 0));
    if (name == "UNDO")
        return DemoTargetCentre(UndoToolButton, Point);
    if (name == "REDO")
        return DemoTargetCentre(RedoToolButton, Point);
    return false;
}

#include "moc_KvEditor.cpp"
