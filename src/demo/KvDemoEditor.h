#pragma once
// The demonstration editor: an authoring tool for demonstration scripts. It
// shows a script section by section (one tab each), plays it on the program,
// and records new lines at the end of the Script section by watching what the
// user does. Its menu item is hidden; Ctrl+Shift+D opens it.
//
// The editor works on its own copy of a script and copies it into the
// demonstration module's playback to play or record. While it plays, its own
// end, stop and error handlers stand in the playback for the module's (which
// they call first) and show the editor again; while it records, its own
// start, line and stop handlers do.

#include "demo/KvDemoScript.h"
#include "shell/KvForms.h"
#include "shell/KvModule.h"

#include <QDialog>
#include <QMainWindow>
#include <QPoint>
#include <QPointer>
#include <QShortcut>
#include <functional>
#include <string>
#include <utility>
#include <vector>

class QAction;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTabBar;
class TKvDemoPlayback;

// Asks for the language identifier of a new section.
class TAddLangForm : public TKvFormT<QDialog> {
public:
    explicit TAddLangForm(QWidget* Owner = nullptr);
    QLabel* LangIdLabel = nullptr;
    QLineEdit* LangIdEdit = nullptr;
    QPushButton* AddButton = nullptr;
    QPushButton* CancelButton = nullptr;
};

class TKvDemoEditorForm : public TKvFormT<QMainWindow> {
    Q_OBJECT
public:
    explicit TKvDemoEditorForm(QWidget* Parent = nullptr);
    ~TKvDemoEditorForm() override;

    // Play and Record only while the playback neither plays nor records, Stop
    // only while it does; the message controls follow the playback's flags.
    void UpdateControls() override;

    // Commands.
    void CmNew();
    void CmOpen();
    // Stores the memo, asks for a file and writes the script there in the
    // encoding it was read in (a UTF-8 script keeps its byte-order mark).
    void CmSave();
    void CmExit();
    void CmPlay();
    void CmRecord();
    void CmStop();
    void CmAddLanguage();
    void CmDeleteLanguage();
    void MessageToolButtonClick();
    void MessageComboBoxAcceptText();
    void MessageComboBoxChange();

    // Loads FileName into the editor; false, with a message, when it cannot be read.
    bool OpenFile(const std::string& FileName);
    // Writes the script to FileName; false, with a message, when that fails.
    bool SaveFile(const std::string& FileName);
    // The memo's lines into the current tab's section.
    void StoreMemo();
    // The tabs made again from the sections, selections cleared, the Script tab shown.
    void RebuildTabs();
    // The section of the current tab, or -1.
    int CurrentSection() const;

    QAction* OpenToolButton = nullptr;
    QAction* SaveToolButton = nullptr;
    QAction* PlayToolButton = nullptr;
    QAction* RecordToolButton = nullptr;
    QAction* StopToolButton = nullptr;
    QComboBox* MessageComboBox = nullptr;
    QAction* MessageToolButton = nullptr;
    QAction* UIToolButton = nullptr;
    QAction* NewMenuItem = nullptr;
    QAction* OpenMenuItem = nullptr;
    QAction* SaveAsMenuItem = nullptr;
    QAction* ExitMenuItem = nullptr;
    QAction* AddLanguageMenuItem = nullptr;
    QAction* DeleteLanguageMenuItem = nullptr;
    QAction* PlayMenuItem = nullptr;
    QAction* RecordMenuItem = nullptr;
    QAction* StopMenuItem = nullptr;
    QTabBar* SectionsTabControl = nullptr;
    QPlainTextEdit* ScriptMemo = nullptr;

    TKvDemoScript Script;
    // Per tab: the memo's selection start and length.
    std::vector<std::pair<int, int>> Selections;

private:
    void SectionsTabControlChange(int Index);
    void ShowSection();
    void Recorded();
    // The playback's handlers that playing or recording replaced.
    void RestorePlayHandlers();
    void RestoreRecordHandlers();
    // After the play: the handlers back and the editor shown (posted).
    void PostPlayEnded();
    TKvDemoPlayback* Playback() const;

    int FShownTab = -1;
    bool FRebuilding = false;
    bool FPlaying = false;
    bool FRecording = false;
    bool FRecordHandlers = false;
    std::function<void()> FSavedFinished;
    std::function<void(bool&)> FSavedCancelQuery;
    std::function<void(const std::string&, bool&, const std::string&, int)> FSavedError;
    std::function<void()> FSavedStartRecording;
    std::function<void()> FSavedStopRecording;
    std::function<void(int, const std::string&)> FSavedRecordLine;
};

class TKvDemoEditorModule : public TKvModule {
    Q_OBJECT
public:
    // Adds the hidden "Demo" item before the File menu's separator and its
    // shortcut Ctrl+Shift+D.
    TKvDemoEditorModule();
    ~TKvDemoEditorModule() override;

    // Shows the editor window, making it at first use.
    void CmDemoEditor();

    QAction* DemoEditorMenuItem = nullptr;
    QPointer<QShortcut> DemoEditorShortcut;
    // The editor window, made at first use.
    QPointer<TKvDemoEditorForm> Form;
};

// The demonstration editor module, from its creation to its destruction.
extern TKvDemoEditorModule* DemoEditorModule;
