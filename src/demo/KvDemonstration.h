#pragma once
// The demonstration module's vocabulary: the names by which demonstration
// scripts address the program's controls (targets) and commands, the
// demonstration interface through which a module answers names it does not
// register, and the recording of what the user does as script lines.
//
// Modules register their names while they initialise (Initialize), in creation
// order; names are compared without regard to ASCII letter case and the first
// registration of a name wins. Nothing is ever unregistered.

#include "foundation/KvProperties.h"
#include "shell/KvForms.h"
#include "shell/KvModule.h"

#include <QDialog>
#include <QPoint>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QAction;
class QCheckBox;
class QLabel;
class QListWidget;
class QPushButton;
class TKvDemoPlayback;
class TKvDemoScript;
class TKvDemoScriptUserAction;
class TKvDemoThumbnailThread;
class TKvThumbnail;

// Where recorded lines go: the playback while it records a demonstration.
class IKvDemoRecorder {
public:
    // Inserts Text as the next script line.
    virtual void RecordLine(const std::string& Text) = 0;
    // Whether balloon lines ("Message ...") are recorded as well.
    virtual bool RecordMessages() const = 0;

protected:
    ~IKvDemoRecorder() = default;
};

// The demonstration interface, implemented by the editor and every tool.
// Command words arrive upper-cased; Params are the arguments of the script
// line (argument k at position k).
class IKvDemonstration {
public:
    // Runs the command when the module knows it and answers true; false otherwise.
    virtual bool ExecuteCommand(TKvDemoPlayback* Playback, const std::string& Command,
                                TKvDemoScriptUserAction* Action,
                                const TKvDemoScriptParams& Params) = 0;
    // Sets Point to the screen point of the target named by Params and answers
    // true when the module knows it; false otherwise.
    virtual bool ResolveTarget(TKvDemoPlayback* Playback, const TKvDemoScriptParams& Params,
                               QPoint& Point) = 0;
    // Recording starts: from now on the module records the user's actions.
    virtual void AttachPlayback(TKvDemoPlayback* Playback) = 0;
    // Recording stops.
    virtual void DetachPlayback(TKvDemoPlayback* Playback) = 0;

protected:
    ~IKvDemonstration() = default;
};

// Every component of the application (in creation order) that implements the
// demonstration interface.
std::vector<IKvDemonstration*> DemonstrationInterfaces();

// Reading script arguments. A number is an integer or a floating-point value.
bool DemoParamIsNumber(const TKvDemoScriptParams& Params, int Index);
// Argument Index as an integer (a floating-point value rounded, halves to
// even, and held to the 32-bit range); Default when it is missing or a text.
int DemoParamInteger(const TKvDemoScriptParams& Params, int Index, int Default);
// Argument Index as a floating-point number; Default when missing or a text.
double DemoParamNumber(const TKvDemoScriptParams& Params, int Index, double Default);
// Argument Index converted to text (numbers in their shortest form); empty when missing.
std::string DemoParamText(const TKvDemoScriptParams& Params, int Index);
// Text with the ASCII letters upper-cased.
std::string DemoUpperCase(std::string Text);
// The screen point a demonstration moves to for a control (its centre), a
// menu item (its centre in the open menu, else in the menu bar, else the
// closed menu's own item) or a toolbar button (its centre). False when the
// component is gone or shows nowhere.
bool DemoTargetCentre(const QObject* Component, QPoint& Point);

// The pictures a demonstration works on, as the editor keeps them. The editor
// implements it; the demonstration module asks through it before a
// demonstration starts and after it ends.
class IKvDemoHost {
public:
    // Whether a picture is open.
    virtual bool DemoHasDocument() = 0;
    // Whether the program edits a picture for a host application.
    virtual bool DemoPluginMode() = 0;
    // Closes every picture before a demonstration. In plug-in mode the host's
    // picture is written back into its exchange file first (ExchangeFile gets
    // the file's name) and a demonstration's picture closes unsaved; otherwise
    // each closes with the usual question to save. False when one stays open.
    virtual bool DemoCloseDocuments(std::string& ExchangeFile) = 0;
    // Closes a demonstration's picture unsaved and opens FileName (the host's
    // picture); false when it does not open.
    virtual bool DemoReopen(const std::string& FileName) = 0;
    // The active tool: the demonstration that held the mouse button was
    // stopped (ResetInput); the demonstration ended (DemoEnded).
    virtual void DemoResetInput() = 0;
    virtual void DemoEnded() = 0;

protected:
    ~IKvDemoHost() = default;
};

struct TKvDemoComponentInfo {
    std::string Name; // upper case
    QPointer<QObject> Component;
};

enum class TKvDemoCommandKind { Action, ControlAction, Switch, Value, SecondValue, Point, Number };

struct TKvDemoCommandInfo {
    std::string Name; // upper case
    TKvDemoCommandKind Kind = TKvDemoCommandKind::Action;
    // Calls the registered handler with the arguments as the kind reads them.
    std::function<void(const TKvDemoScriptParams&)> Run;
};

// The window listing the demonstrations of a folder: an icon list with a
// thumbnail of each script's picture (made on a worker thread, the default
// picture until it arrives or when the picture does not load), sorted by
// title in the current language without regard to case.
class TKvDemonstrationForm : public TKvFormT<QDialog> {
    Q_OBJECT
public:
    // Lists the "*.dsc" files of Folder (with a trailing '/') and selects the
    // item at Index (lowered to the last item; none when negative).
    TKvDemonstrationForm(QWidget* Owner, const std::string& Folder, int Index);
    ~TKvDemonstrationForm() override;

    void Localize() override;
    // Enables StartButton exactly while an item is selected.
    void UpdateControls() override;

    // The list position of the selected item, -1 when none.
    int SelectedIndex() const;
    // The script of the selected item, or none.
    const TKvDemoScript* ChosenScript() const;
    // The scripts in list order.
    const std::vector<std::unique_ptr<TKvDemoScript>>& Scripts() const { return FScripts; }
    // Thumbnails still being made.
    int PendingThumbnails() const { return FPending; }
    // The cell size of the list's pictures.
    static QSize CellSize();

    QLabel* SelectLabel = nullptr;
    QLabel* EscTntLabel = nullptr;
    QCheckBox* ShowAtStartupCheckBox = nullptr;
    QListWidget* DemoListView = nullptr;
    QPushButton* StartButton = nullptr;
    QPushButton* CloseButton = nullptr;

    // The check box was clicked (the module saves the setting at once).
    std::function<void(bool)> OnShowAtStartupChanged;

private:
    void DemoListViewChange();
    void DemoListViewDblClick();
    void TakeThumbnail(int Row, std::shared_ptr<TKvThumbnail> Thumbnail);

    std::vector<std::unique_ptr<TKvDemoScript>> FScripts;
    std::unique_ptr<TKvDemoThumbnailThread> FThumbnails;
    int FPending = 0;
};

class TKvDemonstrationModule : public TKvModuleWithControls {
    Q_OBJECT
public:
    TKvDemonstrationModule();
    ~TKvDemonstrationModule() override;

    // Settings: ShowAtStartup.
    void LoadSettings(TKvSDFReader& Reader) override;
    void SaveSettings(TKvSDFWriter& Writer) override;
    void Localize() override;
    // DemoMenuItem is enabled only while no demonstration plays.
    void UpdateControls() override;
    // When ShowAtStartup is set, the window opens once the program has
    // started, unless it started with a picture to open (the user came to edit
    // it: from a file manager, or from a host application in plug-in mode) or
    // there is no demonstration to show.
    void Initialize() override;

    // The window, modally. Closed with Start and a demonstration chosen: the
    // tool panel shows, LastIndex moves to the next demonstration and the
    // chosen one plays; the window opens again when it ends. Closed
    // otherwise: the host application's picture is opened again when a
    // demonstration had closed it.
    void ShowDemonstrations();
    // Whether DemosFolder holds a script.
    bool HasDemonstrations() const;
    // Plays DemosFolder + Name + ".dsc"; nothing happens when that file does
    // not exist or a demonstration plays or records.
    void PlayDemo(const std::string& Name);
    // Plays Script from its first line; FromWindow: the window opens again
    // after a normal end or a stop. False when it did not start.
    bool PlayScript(const TKvDemoScript& Script, bool FromWindow);
    // After a demonstration in plug-in mode: the demonstration's picture
    // closes unsaved and the host's picture (PluginFileName) opens again.
    // False when there was nothing to restore or it did not open.
    bool RestorePluginPicture();

    // The playback's events as the module answers them.
    void StartQuery(bool& Cancel);
    void CancelQuery(bool& Cancel);
    void Finished();
    void ErrorReported(const std::string& Message, bool& Abort, const std::string& LineText);

    std::unique_ptr<TKvDemoPlayback> Playback;
    IKvDemoHost* Host = nullptr;
    QAction* DemoMenuItem = nullptr;
    // The window while it shows.
    QPointer<TKvDemonstrationForm> Form;
    // The list position selected when the window opens.
    int LastIndex = 0;
    bool CloseDocumentsOnStart = true;
    bool MaximizeOnStart = false;
    // The running demonstration was started from the window.
    bool ReopenWindow = false;
    // The application's title before the demonstration named itself in it.
    QString SavedTitle;
    // The host application's exchange file whose picture a demonstration closed.
    std::string PluginFileName;
    // The balloon text recorded for clicks on the picture.
    std::string RecordMessageText = "Click";

    // Registration. A control target gives its centre; a QAction its menu
    // item's or toolbar button's centre. An absent component registers nothing.
    void RegisterTarget(const std::string& Name, QObject* Component);
    // Runs Method.
    void RegisterAction(const std::string& Name, std::function<void()> Method);
    // Runs Method with Component as sender (a button's click handler).
    void RegisterControlAction(const std::string& Name, std::function<void(QObject*)> Method,
                               QObject* Component);
    // No argument: Method(Default); else Method(argument 0 is a number other than 0).
    void RegisterSwitch(const std::string& Name, std::function<void(bool)> Method, bool Default);
    // Method(argument 0) when it is a number, else Method(Default).
    void RegisterValue(const std::string& Name, std::function<void(int)> Method, int Default);
    void RegisterSecondValue(const std::string& Name, std::function<void(int)> Method, int Default);
    // Method(argument 0, argument 1) when both are numbers, else the default point.
    void RegisterPoint(const std::string& Name, std::function<void(int, int)> Method,
                       QPoint Default);
    // Method(argument 0) when it is a number, else Method(Default).
    void RegisterNumber(const std::string& Name, std::function<void(double)> Method,
                        double Default);

    // Runs the command Word: the first registered command of that name, else
    // the first component of the application (in creation order) whose
    // demonstration interface handles it. Answers whether anyone did.
    bool RunModuleCommand(const std::string& Word, const TKvDemoScriptParams& Params,
                          TKvDemoPlayback* Playback = nullptr,
                          TKvDemoScriptUserAction* Action = nullptr);
    // The screen point of the target named by argument 0: the first registered
    // target of that name, else the first component whose demonstration
    // interface resolves it. Answers whether anyone did.
    bool ResolveTargetPoint(const TKvDemoScriptParams& Params, QPoint& Point,
                            TKvDemoPlayback* Playback = nullptr);

    // Recording. Without a sink every Record operation does nothing.
    void SetRecordingSink(IKvDemoRecorder* Sink) { FRecordingSink = Sink; }
    IKvDemoRecorder* RecordingSink() const { return FRecordingSink; }
    bool Recording() const { return FRecordingSink != nullptr; }
    // Whether the recording asks for balloon lines too.
    bool RecordMessages() const;
    void RecordLine(const std::string& Text);
    // "MouseCurvedMove <Target>".
    void RecordMove(const std::string& Target);
    // RecordMove, then "<Target> <Arguments>" (or "<Target>" without arguments).
    void RecordMoveAndCommand(const std::string& Target, const std::string& Arguments = {});
    // When RecordMessages: the line Message "<Text>" (line feeds as \n; single
    // quotes around a text holding a double quote).
    void RecordMessage(const std::string& Text);

    // A demonstration is about to start: every listener, in the order added
    // (the editor finishes an edit operation left open through its tool).
    void AddStartListener(std::function<void()> Listener) {
        StartListeners.push_back(std::move(Listener));
    }
    void DemonstrationStarting() {
        for (const auto& Listener : StartListeners)
            Listener();
    }

    std::vector<TKvDemoComponentInfo> Targets;
    std::vector<std::function<void()>> StartListeners;
    std::vector<TKvDemoCommandInfo> Commands;
    // Folder of the demonstration scripts and their pictures, with a trailing '/'.
    std::string DemosFolder;
    // Whether the demonstrations window opens at start-up.
    bool ShowAtStartup = false;

private:
    // The title back, the active tool told; then the window again, or the
    // host's picture (posted: the playback is still inside its event).
    void DemonstrationOver(bool Stopped);
    void AddCommand(const std::string& Name, TKvDemoCommandKind Kind,
                    std::function<void(const TKvDemoScriptParams&)> Run);
    void AddValueCommand(const std::string& Name, TKvDemoCommandKind Kind,
                         std::function<void(int)> Method, int Default);

    IKvDemoRecorder* FRecordingSink = nullptr;
};

// The demonstration module, from its creation to its destruction.
extern TKvDemonstrationModule* DemonstrationModule;
