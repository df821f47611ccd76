#pragma once
// The document editor: the module that owns the open documents and the
// commands on them that do not depend on the kind of document (open, save as,
// close, undo and redo, the recent files), and the plug-in mode in which the
// program edits one picture for a host application. TKvGraphicsEditor
// (KvGraphicsEditor.h) is the one editor of the program. The composition root
// creates it, then the main form, then has it add its controls to that form
// (CreateControls).
//
// One document is open at a time: opening closes the active document first
// (asking to save it when it changed). Every enabled, checked and visible state
// of the editor's controls is set in UpdateControls, on the idle pass.

#include "demo/KvDemonstration.h"
#include "editor/KvDocument.h"
#include "shell/KvModule.h"

#include <QPoint>
#include <QString>
#include <memory>
#include <string>
#include <vector>

class QAction;
class QMenu;
class QToolBar;
class TKvDemoPlayback;
class TMainForm;

// The demonstration interface as the editor and every tool answer it: through
// their virtual operations ExecuteDemoCommand (the command word arrives
// upper-cased), GetDemoCommandPoint, SetRecording and ClearRecording.
class TKvDemonstrationClient : public IKvDemonstration {
public:
    // The playback recording a demonstration, or none.
    TKvDemoPlayback* Recording = nullptr;
    // While ExecuteDemoCommand runs for a playing script: the action of its
    // line. A command that takes time appends its steps to it, and the
    // playback runs them on its own clock before the next line.
    TKvDemoScriptUserAction* DemoAction = nullptr;

    virtual bool ExecuteDemoCommand(TKvDemoPlayback* Playback, const std::string& Command,
                                    const TKvDemoScriptParams& Params) = 0;
    virtual bool GetDemoCommandPoint(const TKvDemoScriptParams& Params, QPoint& Point) = 0;
    virtual void SetRecording(TKvDemoPlayback* Playback) { Recording = Playback; }
    virtual void ClearRecording() { SetRecording(nullptr); }

    bool ExecuteCommand(TKvDemoPlayback* Playback, const std::string& Command,
                        TKvDemoScriptUserAction* Action, const TKvDemoScriptParams& Params) final {
        TKvDemoScriptUserAction* const outer = DemoAction;
        DemoAction = Action;
        const bool handled = ExecuteDemoCommand(Playback, DemoUpperCase(Command), Params);
        DemoAction = outer;
        return handled;
    }
    bool ResolveTarget(TKvDemoPlayback*, const TKvDemoScriptParams& Params, QPoint& Point) final {
        return GetDemoCommandPoint(Params, Point);
    }
    void AttachPlayback(TKvDemoPlayback* Playback) final { SetRecording(Playback); }
    void DetachPlayback(TKvDemoPlayback*) final { ClearRecording(); }

protected:
    ~TKvDemonstrationClient() = default;
};

class TKvEditor : public TKvModuleWithControls, public TKvDemonstrationClient {
    Q_OBJECT
public:
    // Creates the main form (the first form of the program) and the editor's
    // menu items and buttons; the main form's close query, dropped-file handler
    // and the application's title change come to the editor.
    TKvEditor();
    ~TKvEditor() override;

    // Adds the editor's menus, toolbar buttons and status panels to Form and
    // hooks its close and open-file requests. Called once, right after the main
    // form is created; a derived editor adds its own after calling this one.
    virtual void CreateControls(TMainForm& Form);

    void Localize() override;
    void UpdateControls() override;
    // Settings: the recent files, the most recent first.
    void LoadSettings(TKvSDFReader& Reader) override;
    void SaveSettings(TKvSDFWriter& Writer) override;
    // OpenStartFiles with the command line.
    void Start() override;
    // Opens the first of the existing files that Arguments name (the program's
    // name first, then file names; options, which start with "-" before a
    // "--", are passed over), adding it to the recent files. Several files
    // are kept in StartFiles, through which Next and Previous then step. The
    // open is posted, so it runs once the main form is shown and the view has
    // its size.
    void OpenStartFiles(const QStringList& Arguments);

    // ---- Controls.
    QAction* OpenMenuItem = nullptr;
    QAction* SaveMenuItem = nullptr; // hidden; runs SaveAsCommand
    QAction* SaveAsMenuItem = nullptr;
    QAction* CloseMenuItem = nullptr;
    QMenu* EditMenuItem = nullptr;
    QAction* UndoMenuItem = nullptr;
    QAction* RedoMenuItem = nullptr;
    QAction* UndoAllMenuItem = nullptr;
    QAction* RedoAllMenuItem = nullptr;
    QToolBar* StandardToolbar = nullptr;
    QAction* OpenToolButton = nullptr;
    QAction* SaveToolButton = nullptr;
    QAction* UndoToolButton = nullptr;
    QAction* RedoToolButton = nullptr;
    QAction* RecentFilesMenuSeparator = nullptr;
    QAction* EditToolbarSeparator = nullptr;
    // The recent-file items of the File menu, top first (item i shows RecentFiles[i]).
    std::vector<QAction*> RecentFileItems;

    // ---- State.
    // The program edits a picture for the filter plug-in; lasts to the end.
    bool PluginMode = false;
    // The open documents; the last is the active one.
    std::vector<std::unique_ptr<TKvDocument>> Documents;
    // Most recent first; names compare exactly (Linux file names).
    std::vector<std::string> RecentFiles;
    // The pictures given together on the command line (absolute names), while
    // one of them is open; empty for a single picture.
    std::vector<std::string> StartFiles;
    int MaxRecentFiles = 5;

    TKvDocument* ActiveDocument() const;
    // The active document's history, or none.
    virtual TKvCommandHistoryList* GetHistory();
    virtual TKvDocumentFormats* GetFormats() = 0;
    // A new, empty document of the editor's kind, with the editor as its host.
    virtual std::unique_ptr<TKvDocument> CreateDocument() = 0;

    // Moves Document to the end of Documents (it becomes active) and refreshes the caption.
    virtual void ActivateDocument(TKvDocument& Document);
    // The main window's caption: the application title alone without a document
    // or in plug-in mode; otherwise the document's DisplayName, " - ", the title,
    // with "*" in front while the document is not Saved. Refreshed on every
    // idle pass as well.
    virtual void UpdateCaption();
    // Takes Document out of Documents, frees its view and then the document.
    virtual void RemoveDocument(TKvDocument& Document);
    // View := the document's view, placed on the main window; false when there is none.
    virtual bool AttachView(TKvDocument& Document, IKvDocumentView*& View);

    // The open dialog; confirmed: Open the file, adding it to the recent files.
    virtual void OpenDialog();
    // The save dialog for Document, the overwrite question, SaveAs; in plug-in
    // mode the document's Save into the exchange file instead (exit code 0
    // when that worked). Answers whether the document was saved.
    virtual bool SaveAsDialog(TKvDocument& Document);
    // Text 94 naming the file (text 500 in plug-in mode): Yes, No or Cancel.
    virtual TKvSaveAnswer AskSave(const std::string& Name);
    // Text 164 naming the file: true for Yes.
    virtual bool AskOverwrite(const std::string& Name);
    // Closes the documents from the last to the first; stops at the first that
    // stays open. CanClose is the last answer.
    virtual void CloseAll(bool& CanClose);
    // CloseQuery of the active document; true when there is none.
    bool CloseActive();

    // The demonstration commands and points UNDO and REDO (the graphics editor
    // adds its own).
    bool ExecuteDemoCommand(TKvDemoPlayback* Playback, const std::string& Command,
                            const TKvDemoScriptParams& Params) override;
    bool GetDemoCommandPoint(const TKvDemoScriptParams& Params, QPoint& Point) override;

    // Adds the document's file name to the recent files (not in plug-in mode).
    virtual void AddToRecent(TKvDocument& Document);
    // The recent-files rule: a listed name moves to the front; a new one is
    // inserted there and the list keeps MaxRecentFiles names. The menu gets
    // the items it lacks and every item its caption.
    void AddRecentFile(const std::string& FileName);
    // Switches plug-in mode on (it cannot be switched off): file commands go,
    // the process exit code becomes -1 until the picture is written back.
    virtual void SetPluginMode(bool Value);

    // Loads FileName into a new document, then closes the active document
    // (stopping, with the new one discarded, when it stays open), gives the
    // new one its view and makes it active; AddToRecent adds it to the recent
    // files. A file that does not load shows text 1030, answers false, sets
    // OpenFailed and leaves the open document as it was.
    virtual bool Open(const std::string& FileName, TKvDocument*& Document, bool AddToRecent);
    // The last Open failed because the file did not open (not because the
    // open document stayed open).
    bool OpenFailed = false;
    // Open without asking for the document.
    bool OpenFile(const std::string& FileName, bool AddToRecent = true);

    // Undo and redo are possible when the active document's history allows it
    // and no edit operation is open.
    virtual bool CanUndo();
    virtual bool CanRedo();
    virtual void Undo();
    virtual void Redo();

    // ---- Commands.
    virtual void OpenCommand();
    virtual void CloseCommand();
    virtual void SaveAsCommand();
    virtual void UndoCommand();
    virtual void UndoAllCommand();
    virtual void RedoCommand();
    virtual void RedoAllCommand();
    // Opens the recent file shown by item Index (from 0).
    void OpenRecent(int Index);

protected:
    // Text with its first "%s" replaced by Name.
    static QString FormatText(QString Text, const QString& Name);
    // An error message with the application title as caption.
    static void ShowError(const QString& Text);
    // Text 1030 for FileName, with the formats' reason on a second line.
    void ShowOpenError(const std::string& FileName);
    // Whether a demonstration is being recorded now.
    static bool RecordingDemo();
    // Records "MouseCurvedMove <Target>", the balloon line "<Message>" when asked
    // for, and "<Target>".
    static void RecordCommand(const std::string& Target, const std::string& Message);

private:
    void UpdateRecentItems();
};
