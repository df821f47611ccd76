/*
 * Edits a demonstration script one section at a time and plays or records it through the
 * demonstration module's playback. The tab bar lists the script's sections. ShowSection copies the
 * current section into the memo, and StoreMemo writes the memo back into the section named by
 * FShownTab. Every command that reads the script, or changes which section is shown, stores the
 * memo first. Playing and recording each save the playback's handlers and put the editor's own in
 * their place. The saved handlers are put back through a posted call, after the handler that ends
 * the run has returned. The module adds a hidden Demo item and an application-wide Ctrl+Shift+D
 * shortcut that open the single editor window.
 */
#include "demo/KvDemoEditor.h"

#include "demo/KvDemoPlayback.h"
#include "demo/KvDemonstration.h"
#include "foundation/KvSystem.h"
#include "shell/KvMainForm.h"
#include "shell/KvQtUtils.h"

#include <QAction>
#include <QComboBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShortcut>
#include <QStatusBar>
#include <QTabBar>
#include <QTextBlock>
#include <QToolBar>
#include <QVBoxLayout>
#include <utility>

// This is set by the module's constructor and cleared by its destructor only while it still points
// at that module.
TKvDemoEditorModule* DemoEditorModule = nullptr;

namespace {

const QString ScriptFilter = QStringLiteral("Demo Script (*.dsc)");

// Strips spaces, tabs and carriage returns from both ends, so "  a b\r" gives "a b"; a line of
// only those characters gives an empty string.
std::string Trimmed(const std::string& Text) {
    const std::size_t first = Text.find_first_not_of(" \t\r");
    if (first == std::string::npos)
        return {};
    return Text.substr(first, Text.find_last_not_of(" \t\r") - first + 1);
}

} // namespace

// ---------------------------------------------------------------------------
// The language dialog.

TAddLangForm::TAddLangForm(QWidget* Owner) : TKvFormT<QDialog>(Owner) {
    setObjectName(QStringLiteral("AddLangForm"));
    setWindowTitle(QStringLiteral("Add Language"));
    LangIdLabel = new QLabel(QStringLiteral("LangID:"), this);
    LangIdEdit = new QLineEdit(this);
    LangIdEdit->setObjectName(QStringLiteral("LangIdEdit"));
    LangIdLabel->setBuddy(LangIdEdit);
    AddButton = new QPushButton(QStringLiteral("Add"), this);
    AddButton->setObjectName(QStringLiteral("AddButton"));
    AddButton->setDefault(true);
    CancelButton = new QPushButton(QStringLiteral("Cancel"), this);
    CancelButton->setObjectName(QStringLiteral("CancelButton"));
    auto* column = new QVBoxLayout(this);
    auto* row = new QHBoxLayout;
    row->addWidget(LangIdLabel);
    row->addWidget(LangIdEdit, 1);
    column->addLayout(row);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(AddButton);
    buttons->addWidget(CancelButton);
    column->addLayout(buttons);
    // The caller reads LangIdEdit after exec returns Accepted.
    connect(AddButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);
}

// ---------------------------------------------------------------------------
// The editor window.

TKvDemoEditorForm::TKvDemoEditorForm(QWidget* Parent) : TKvFormT<QMainWindow>(Parent) {
    setObjectName(QStringLiteral("DemoEditorForm"));
    setWindowFlags(Qt::Window | Qt::WindowStaysOnTopHint);
    setWindowTitle(QStringLiteral("Demo Editor"));
    // Makes a named action, adds it to a menu or toolbar, and runs the member command when
    // triggered. A command on both menu and toolbar gets two separate actions, which
    // UpdateControls enables in pairs.
    auto item = [this](QWidget* Holder, const QString& Caption, const char* Name,
                       void (TKvDemoEditorForm::*Command)()) {
        auto* action = new QAction(Caption, this);
        action->setObjectName(QString::fromLatin1(Name));
        action->setToolTip(Caption);
        Holder->addAction(action);
        connect(action, &QAction::triggered, this, [this, Command] { (this->*Command)(); });
        return action;
    };
    QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
    NewMenuItem = item(file, QStringLiteral("New"), "NewMenuItem", &TKvDemoEditorForm::CmNew);
    OpenMenuItem =
        item(file, QStringLiteral("Open..."), "OpenMenuItem", &TKvDemoEditorForm::CmOpen);
    SaveAsMenuItem =
        item(file, QStringLiteral("Save As..."), "SaveAsMenuItem", &TKvDemoEditorForm::CmSave);
    file->addSeparator();
    ExitMenuItem = item(file, QStringLiteral("Exit"), "ExitMenuItem", &TKvDemoEditorForm::CmExit);
    QMenu* edit = menuBar()->addMenu(QStringLiteral("&Edit"));
    AddLanguageMenuItem = item(edit, QStringLiteral("Add Language"), "AddLanguageMenuItem",
                               &TKvDemoEditorForm::CmAddLanguage);
    DeleteLanguageMenuItem = item(edit, QStringLiteral("Delete Language"), "DeleteLanguageMenuItem",
                                  &TKvDemoEditorForm::CmDeleteLanguage);
    QMenu* playback = menuBar()->addMenu(QStringLiteral("&Playback"));
    PlayMenuItem =
        item(playback, QStringLiteral("Play"), "PlayMenuItem", &TKvDemoEditorForm::CmPlay);
    RecordMenuItem =
        item(playback, QStringLiteral("Record"), "RecordMenuItem", &TKvDemoEditorForm::CmRecord);
    StopMenuItem =
        item(playback, QStringLiteral("Stop"), "StopMenuItem", &TKvDemoEditorForm::CmStop);

    QToolBar* toolbar = addToolBar(QStringLiteral("Demo Editor"));
    toolbar->setObjectName(QStringLiteral("DemoEditorToolbar"));
    toolbar->setMovable(false);
    OpenToolButton =
        item(toolbar, QStringLiteral("Open"), "OpenToolButton", &TKvDemoEditorForm::CmOpen);
    SaveToolButton =
        item(toolbar, QStringLiteral("Save"), "SaveToolButton", &TKvDemoEditorForm::CmSave);
    toolbar->addSeparator();
    PlayToolButton =
        item(toolbar, QStringLiteral("Play"), "PlayToolButton", &TKvDemoEditorForm::CmPlay);
    RecordToolButton =
        item(toolbar, QStringLiteral("Record"), "RecordToolButton", &TKvDemoEditorForm::CmRecord);
    StopToolButton =
        item(toolbar, QStringLiteral("Stop"), "StopToolButton", &TKvDemoEditorForm::CmStop);
    toolbar->addSeparator();
    MessageComboBox = new QComboBox(toolbar);
    MessageComboBox->setObjectName(QStringLiteral("MessageComboBox"));
    MessageComboBox->setEditable(true);
    MessageComboBox->setInsertPolicy(QComboBox::NoInsert);
    MessageComboBox->setMinimumContentsLength(16);
    MessageComboBox->setToolTip(QStringLiteral("The text of recorded clicks on the picture"));
    toolbar->addWidget(MessageComboBox);
    MessageToolButton = item(toolbar, QStringLiteral("Show Messages"), "MessageToolButton",
                             &TKvDemoEditorForm::MessageToolButtonClick);
    MessageToolButton->setCheckable(true);
    UIToolButton = new QAction(QStringLiteral("Use User Interface"), this);
    UIToolButton->setObjectName(QStringLiteral("UIToolButton"));
    UIToolButton->setCheckable(true);
    UIToolButton->setVisible(false);
    toolbar->addAction(UIToolButton);
    // The action stays hidden; toggling it only takes effect while the module has a playback.
    connect(UIToolButton, &QAction::triggered, this, [this](bool Checked) {
        if (Playback())
            Playback()->UseUserInterface = Checked;
    });

    auto* central = new QWidget(this);
    auto* column = new QVBoxLayout(central);
    column->setContentsMargins(2, 2, 2, 2);
    column->setSpacing(0);
    SectionsTabControl = new QTabBar(central);
    SectionsTabControl->setObjectName(QStringLiteral("SectionsTabControl"));
    SectionsTabControl->setExpanding(false);
    ScriptMemo = new QPlainTextEdit(central);
    ScriptMemo->setObjectName(QStringLiteral("ScriptMemo"));
    ScriptMemo->setLineWrapMode(QPlainTextEdit::NoWrap);
    ScriptMemo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    column->addWidget(SectionsTabControl);
    column->addWidget(ScriptMemo, 1);
    setCentralWidget(central);
    statusBar()->setObjectName(QStringLiteral("StatusBar"));
    resize(480, 420);

    // A tab change stores the memo into the section it showed and then shows the new one, except
    // while RebuildTabs is refilling the bar.
    connect(SectionsTabControl, &QTabBar::currentChanged, this,
            [this](int Index) { SectionsTabControlChange(Index); });
    connect(MessageComboBox->lineEdit(), &QLineEdit::returnPressed, this,
            [this] { MessageComboBoxAcceptText(); });
    connect(MessageComboBox, &QComboBox::currentTextChanged, this,
            [this] { MessageComboBoxChange(); });

    // The combo box starts with the module's current text for recorded clicks.
    if (DemonstrationModule)
        MessageComboBox->addItem(ToQString(DemonstrationModule->RecordMessageText));
    // The placement: the top right corner of the main window's work area.
    if (MainForm && MainForm->centralWidget()) {
        const QWidget* work = MainForm->centralWidget();
        const QPoint corner = work->mapToGlobal(QPoint(work->width(), 0));
        // Example: a corner at x 1000 and a 480-pixel window give x 516; the x is never below 0,
        // and the window sits 4 pixels inside the corner.
        move(std::max(0, corner.x() - width() - 4), corner.y() + 4);
    }
    // Starts with an empty script, its tabs and its Script section shown.
    CmNew();
}

TKvDemoEditorForm::~TKvDemoEditorForm() {
    TKvDemoPlayback* playback = Playback();
    if (playback && FRecording)
        playback->StopRecording();
    // Both calls only act while the editor's handlers are installed, so the playback keeps no
    // handler that captures this window.
    RestoreRecordHandlers();
    RestorePlayHandlers();
}

TKvDemoPlayback* TKvDemoEditorForm::Playback() const {
    return DemonstrationModule ? DemonstrationModule->Playback.get() : nullptr;
}

// Play and Record need an idle playback, and Stop needs a busy one. Delete Language is disabled
// for the first two tabs and during recording, matching the checks in CmDeleteLanguage.
void TKvDemoEditorForm::UpdateControls() {
    const TKvDemoPlayback* playback = Playback();
    const bool busy = playback && (playback->IsPlaying() || playback->IsRecording());
    for (QAction* action : {PlayMenuItem, PlayToolButton, RecordMenuItem, RecordToolButton})
        action->setEnabled(playback && !busy);
    StopMenuItem->setEnabled(busy);
    StopToolButton->setEnabled(busy);
    const bool messages = playback && playback->FRecordMessages;
    MessageToolButton->setChecked(messages);
    MessageComboBox->setEnabled(messages);
    UIToolButton->setChecked(playback && playback->UseUserInterface);
    DeleteLanguageMenuItem->setEnabled(!FRecording && SectionsTabControl->currentIndex() >= 2);
}

int TKvDemoEditorForm::CurrentSection() const {
    const int index = SectionsTabControl->currentIndex();
    // Gives -1 when no tab is current or the index lies past the script's sections.
    return index >= 0 && index < static_cast<int>(Script.Sections().size()) ? index : -1;
}

void TKvDemoEditorForm::StoreMemo() {
    // FShownTab, not the current tab, is used because on currentChanged the bar has already moved
    // to the new tab while the memo still holds the old section.
    const int section = FShownTab;
    if (section < 0 || section >= static_cast<int>(Script.Sections().size()))
        return;
    if (static_cast<std::size_t>(section) < Selections.size()) {
        const QTextCursor cursor = ScriptMemo->textCursor();
        Selections[static_cast<std::size_t>(section)] = {
            cursor.selectionStart(), cursor.selectionEnd() - cursor.selectionStart()};
    }
    // The lines as the file would give them back: trimmed, empty ones dropped.
    std::vector<std::string> typed;
    for (QTextBlock block = ScriptMemo->document()->firstBlock(); block.isValid();
         block = block.next()) {
        std::string line = Trimmed(block.text().toStdString());
        if (!line.empty())
            typed.push_back(std::move(line));
    }
    std::vector<std::string>& lines = Script.Section(section);
    std::vector<std::string> shown;
    for (const std::string& raw : lines)
        shown.push_back(Trimmed(Script.Decode(raw)));
    // Comparing what the memo would save with the decoded, trimmed stored lines leaves an
    // unchanged section's raw bytes and encoding as they were.
    if (typed == shown)
        return; // unchanged: the lines keep their bytes as read
    bool ascii = true;
    for (const std::string& line : typed)
        for (const char c : line)
            ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    // QString::toStdString gives UTF-8. When non-ASCII text is typed into a code-page script,
    // every section is decoded to UTF-8 first, so all lines share one encoding.
    if (!Script.Utf8 && !ascii) {
        // The code page may not hold what was typed: the script becomes UTF-8.
        for (int i = 0; i < static_cast<int>(Script.Sections().size()); ++i)
            for (std::string& line : Script.Section(i))
                line = Script.Decode(line);
        Script.Utf8 = true;
        Script.ByteOrderMark = true;
    }
    Script.Section(section) = std::move(typed);
}

void TKvDemoEditorForm::ShowSection() {
    const int section = CurrentSection();
    // This is set before filling the memo, so the next StoreMemo writes back to this section.
    FShownTab = section;
    QStringList lines;
    if (section >= 0)
        for (const std::string& raw : Script.Sections()[static_cast<std::size_t>(section)].Lines)
            lines << ToQString(Script.Decode(raw));
    ScriptMemo->setPlainText(lines.join(QLatin1Char('\n')));
    if (section >= 0 && static_cast<std::size_t>(section) < Selections.size()) {
        const auto [start, length] = Selections[static_cast<std::size_t>(section)];
        QTextCursor cursor = ScriptMemo->textCursor();
        // characterCount includes the document's final paragraph separator, hence the minus one.
        // Example: a stored selection of start 50 and length 10 in a 30-character text becomes an
        // empty cursor at 30.
        const int end = ScriptMemo->document()->characterCount() - 1;
        cursor.setPosition(std::min(start, end));
        cursor.setPosition(std::min(start + length, end), QTextCursor::KeepAnchor);
        ScriptMemo->setTextCursor(cursor);
    }
}

void TKvDemoEditorForm::SectionsTabControlChange(int) {
    // Without this guard, removeTab, addTab and setCurrentIndex would each store and show sections
    // while the bar is half built.
    if (FRebuilding)
        return;
    StoreMemo();
    ShowSection();
}

// The memo is refilled without StoreMemo, so callers that keep edits must store them before
// calling.
void TKvDemoEditorForm::RebuildTabs() {
    FRebuilding = true;
    while (SectionsTabControl->count() > 0)
        SectionsTabControl->removeTab(0);
    for (const TKvDemoScript::TSection& section : Script.Sections())
        SectionsTabControl->addTab(ToQString(section.Name));
    // Every section's saved selection is reset to the start.
    Selections.assign(Script.Sections().size(), {0, 0});
    const int script = Script.IndexOfSection("Script");
    SectionsTabControl->setCurrentIndex(script);
    FRebuilding = false;
    ShowSection();
}

// Edits in the memo are dropped, not stored.
void TKvDemoEditorForm::CmNew() {
    Script.Clear();
    Script.FileName.clear();
    RebuildTabs();
    statusBar()->clearMessage();
}

bool TKvDemoEditorForm::OpenFile(const std::string& FileName) {
    // The file is loaded into a separate script, so a failed load leaves the current script and
    // tabs untouched and only shows the error.
    TKvDemoScript loaded;
    std::string error;
    if (!loaded.LoadFromFile(FileName, error)) {
        statusBar()->showMessage(ToQString(error));
        return false;
    }
    Script = std::move(loaded);
    RebuildTabs();
    statusBar()->showMessage(FromLocalPath(FileName));
    return true;
}

void TKvDemoEditorForm::CmOpen() {
    QFileDialog dialog(this, QStringLiteral("Open"));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setNameFilter(ScriptFilter);
    // The dialog starts in the current script's folder, or else in the module's demos folder.
    if (!Script.FileName.empty())
        dialog.setDirectory(FromLocalPath(ExtractFilePath(Script.FileName)));
    else if (DemonstrationModule)
        dialog.setDirectory(FromLocalPath(DemonstrationModule->DemosFolder));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    OpenFile(ToLocalPath(dialog.selectedFiles().front()));
}

// On failure the error is shown in the status bar and in a message box, and FileName is kept. Only
// a successful save records the new name.
bool TKvDemoEditorForm::SaveFile(const std::string& FileName) {
    std::string error;
    if (!Script.SaveToFile(FileName, error)) {
        statusBar()->showMessage(ToQString(error));
        if (Application)
            Application->MessageBox(ToQString(error), windowTitle(),
                                    TKvApplication::MB_OK | TKvApplication::MB_ICONERROR);
        return false;
    }
    Script.FileName = FileName;
    statusBar()->showMessage(FromLocalPath(FileName));
    return true;
}

void TKvDemoEditorForm::CmSave() {
    // The memo is stored even when the dialog is then cancelled.
    StoreMemo();
    QFileDialog dialog(this, QStringLiteral("Save As"));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setNameFilter(ScriptFilter);
    dialog.setDefaultSuffix(QStringLiteral("dsc"));
    if (!Script.FileName.empty())
        dialog.selectFile(FromLocalPath(Script.FileName));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    SaveFile(ToLocalPath(dialog.selectedFiles().front()));
}

void TKvDemoEditorForm::CmExit() {
    close();
}

void TKvDemoEditorForm::CmPlay() {
    TKvDemoPlayback* playback = Playback();
    if (!playback || playback->IsPlaying() || playback->IsRecording())
        return;
    StoreMemo();
    // The module's three handlers are kept so each wrapper can call them first and
    // RestorePlayHandlers can put them back.
    FSavedFinished = playback->OnFinished;
    FSavedCancelQuery = playback->OnCancelQuery;
    FSavedError = playback->OnError;
    FPlaying = true;
    // A handler never replaces itself while it runs: the editor's handlers
    // put the module's back, and show the editor, once they have returned.
    playback->OnFinished = [this] {
        if (FSavedFinished)
            FSavedFinished();
        PostPlayEnded();
    };
    playback->OnCancelQuery = [this](bool& Cancel) {
        if (FSavedCancelQuery)
            FSavedCancelQuery(Cancel);
        if (Cancel)
            PostPlayEnded();
    };
    playback->OnError = [this](const std::string& Message, bool& Abort, const std::string& LineText,
                               int LineNumber) {
        if (FSavedError)
            FSavedError(Message, Abort, LineText, LineNumber);
        if (Abort)
            PostPlayEnded();
    };
    hide();
    // Playback is non-null here, so DemonstrationModule is too. A false answer means nothing
    // started, so the handlers go back and the editor reappears at once.
    if (!DemonstrationModule->PlayScript(Script, false)) {
        // The user kept the open picture: nothing plays.
        RestorePlayHandlers();
        show();
    }
}

void TKvDemoEditorForm::PostPlayEnded() {
    // Assigning OnFinished from inside OnFinished would destroy the lambda being run, so the
    // restore is posted. The QPointer skips it if the editor was deleted in between.
    Application->PostCall([Form = QPointer<TKvDemoEditorForm>(this)] {
        if (!Form)
            return;
        Form->RestorePlayHandlers();
        Form->show();
    });
}

void TKvDemoEditorForm::RestorePlayHandlers() {
    TKvDemoPlayback* playback = Playback();
    // FPlaying makes repeated calls, such as from the destructor after a posted restore, do
    // nothing. std::exchange leaves the saved copies empty.
    if (!FPlaying || !playback)
        return;
    FPlaying = false;
    playback->OnFinished = std::exchange(FSavedFinished, nullptr);
    playback->OnCancelQuery = std::exchange(FSavedCancelQuery, nullptr);
    playback->OnError = std::exchange(FSavedError, nullptr);
}

void TKvDemoEditorForm::CmRecord() {
    TKvDemoPlayback* playback = Playback();
    if (!playback || playback->IsPlaying() || playback->IsRecording())
        return;
    // A restore posted by an earlier recording may not have run yet. Doing it now makes the saved
    // handlers the module's and not the editor's previous ones.
    RestoreRecordHandlers();
    StoreMemo();
    // The playback records on top of the current, stored script.
    playback->SetScript(Script);
    FSavedStartRecording = playback->OnStartRecording;
    FSavedRecordLine = playback->OnRecordLine;
    FSavedStopRecording = playback->OnStopRecording;
    FRecordHandlers = true;
    // Unlike during play, the saved handlers are not called while the editor's recording handlers
    // are installed.
    playback->OnStartRecording = [this, playback] {
        FRecording = true;
        DemonstrationModule->SetRecordingSink(playback);
        for (IKvDemonstration* module : DemonstrationInterfaces())
            module->AttachPlayback(playback);
        // The memo is disabled so nothing typed during recording is later stored over the recorded
        // lines.
        ScriptMemo->setEnabled(false);
        statusBar()->showMessage(QStringLiteral("Recording"));
    };
    playback->OnRecordLine = [this](int, const std::string& Line) {
        statusBar()->showMessage(ToQString(Line));
    };
    playback->OnStopRecording = [this, playback] {
        for (IKvDemonstration* module : DemonstrationInterfaces())
            module->DetachPlayback(playback);
        DemonstrationModule->SetRecordingSink(nullptr);
        // Recorded runs before the restore is posted, so the recorded script is taken while the
        // editor's handlers are still in place.
        Recorded();
        // The handlers go back once this one has returned.
        Application->PostCall([Form = QPointer<TKvDemoEditorForm>(this)] {
            if (Form)
                Form->RestoreRecordHandlers();
        });
    };
    playback->StartRecording(-1);
}

void TKvDemoEditorForm::RestoreRecordHandlers() {
    TKvDemoPlayback* playback = Playback();
    if (!FRecordHandlers || !playback)
        return;
    FRecordHandlers = false;
    playback->OnStartRecording = std::exchange(FSavedStartRecording, nullptr);
    playback->OnRecordLine = std::exchange(FSavedRecordLine, nullptr);
    playback->OnStopRecording = std::exchange(FSavedStopRecording, nullptr);
}

void TKvDemoEditorForm::Recorded() {
    TKvDemoPlayback* playback = Playback();
    FRecording = false;
    const std::string fileName = Script.FileName;
    // The playback's script holds the recorded lines. The editor keeps its own file name, so a
    // later save goes to the same file.
    Script = playback->Script;
    Script.FileName = fileName;
    ScriptMemo->setEnabled(true);
    // The tab shows the section as it now is.
    FShownTab = -1;
    ShowSection();
    statusBar()->clearMessage();
}

void TKvDemoEditorForm::CmStop() {
    TKvDemoPlayback* playback = Playback();
    if (!playback)
        return;
    // Playing is stopped by UserAbort, and recording by StopRecording; when idle nothing happens.
    if (playback->IsPlaying())
        playback->UserAbort();
    else if (playback->IsRecording())
        playback->StopRecording();
}

void TKvDemoEditorForm::CmAddLanguage() {
    TAddLangForm form(this);
    form.Initialize();
    if (form.exec() != QDialog::Accepted)
        return;
    // The id is trimmed, and an empty id adds nothing.
    const std::string name = Trimmed(form.LangIdEdit->text().toStdString());
    if (name.empty())
        return;
    // Stored before RebuildTabs, which replaces the memo's text.
    StoreMemo();
    int section = Script.IndexOfSection(name);
    // An existing id only selects its tab. A new section makes RebuildTabs reset every saved
    // selection and show the Script section before the new tab is selected.
    if (section < 0) {
        section = Script.AddSection(name);
        RebuildTabs();
    }
    SectionsTabControl->setCurrentIndex(section);
}

void TKvDemoEditorForm::CmDeleteLanguage() {
    const int section = CurrentSection();
    // The first two sections cannot be deleted, and none can be deleted during recording.
    if (section < 2 || FRecording)
        return;
    Script.DeleteSection(section);
    FShownTab = -1; // the memo's lines belonged to the deleted section
    RebuildTabs();
}

void TKvDemoEditorForm::MessageToolButtonClick() {
    // The checked state is copied to the playback only when one exists. UpdateControls copies it
    // back from FRecordMessages.
    if (TKvDemoPlayback* playback = Playback())
        playback->FRecordMessages = MessageToolButton->isChecked();
}

void TKvDemoEditorForm::MessageComboBoxAcceptText() {
    const QString text = MessageComboBox->currentText();
    // Enter adds a new, non-empty text at the top of the list. The module's text is then updated
    // explicitly, because Enter need not change the current text.
    if (!text.isEmpty() && MessageComboBox->findText(text) < 0)
        MessageComboBox->insertItem(0, text);
    MessageComboBoxChange();
}

void TKvDemoEditorForm::MessageComboBoxChange() {
    if (DemonstrationModule)
        DemonstrationModule->RecordMessageText = MessageComboBox->currentText().toStdString();
}

// ---------------------------------------------------------------------------
// The module.

TKvDemoEditorModule::TKvDemoEditorModule() {
    DemoEditorModule = this;
    // Without a main form or its File menu, the module adds neither the item nor the shortcut.
    if (!MainForm || !MainForm->FileMenuItem)
        return;
    DemoEditorMenuItem =
        MainForm->AddMenuItem(QStringLiteral("Demo"), QKeySequence(), MainForm->FileMenuSeparator,
                              MainForm->FileMenuItem, MenuImageNone, [this] { CmDemoEditor(); });
    DemoEditorMenuItem->setObjectName(QStringLiteral("DemoEditorMenuItem"));
    // The item stays hidden, and a hidden item does not fire its shortcut. The QShortcut with
    // ApplicationShortcut context works from any window of the application, the editor's included.
    DemoEditorMenuItem->setVisible(false);
    // A hidden item takes no shortcut: the shortcut is the window's own.
    DemoEditorShortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_D), MainForm,
                                       [this] { CmDemoEditor(); });
    DemoEditorShortcut->setContext(Qt::ApplicationShortcut);
}

TKvDemoEditorModule::~TKvDemoEditorModule() {
    // Both are QPointers, so an editor window or shortcut already destroyed is not deleted again.
    delete Form.data();
    delete DemoEditorShortcut.data();
    if (DemoEditorModule == this)
        DemoEditorModule = nullptr;
}

void TKvDemoEditorModule::CmDemoEditor() {
    // The window is made once and kept; later calls show, raise and activate the same window.
    if (!Form)
        Form = NewForm<TKvDemoEditorForm>(MainForm);
    Form->show();
    Form->raise();
    Form->activateWindow();
}

#include "moc_KvDemoEditor.cpp"
