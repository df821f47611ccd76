#pragma once
// The application object, the bases of forms and frames, and the progress meter.

#include "editor/KvClasses.h"
#include "foundation/KvLocalizer.h"
#include "shell/KvModule.h"

#include <QEvent>
#include <QString>
#include <QWidget>
#include <deque>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <type_traits>
#include <vector>

class QApplication;
class QProgressBar;
class QTranslator;

// The event that runs one posted call on the main form.
inline constexpr QEvent::Type KvPostedCallEvent = static_cast<QEvent::Type>(QEvent::User + 100);

// The one application object. It owns every component made with CreateForm and
// CreateModule and frees them in the reverse of their creation order, then the
// QApplication when it made one. Create it first in main, before any widget.
// The settings file as the load pass found it.
enum class TKvSettingsFileState {
    Missing,    // no file: the save creates it
    Read,       // read whole and sound
    Damaged,    // read, but not a sound settings file: kept as .bad on saving
    Unreadable, // there, but not readable as a file: never overwritten
};

class TKvApplication {
public:
    TKvApplication();
    ~TKvApplication();
    TKvApplication(const TKvApplication&) = delete;
    TKvApplication& operator=(const TKvApplication&) = delete;

    // Makes the QApplication on the program's arguments (unless one exists, as
    // in the tests) and hooks the idle pass to its event loop: the pass runs
    // whenever the loop is about to block. From then on Qt's own texts (the
    // standard file dialog, shortcut names) and its formatting follow the
    // interface language, through Qt's translation for the language's locale
    // when the system has one. Argc must outlive the application.
    void Initialize(int& Argc, char** Argv);
    void Initialize();

    // Creates a component owned by the application. The reference is set before
    // the constructor runs, so code called during construction already reaches
    // the object through it; when the constructor throws, the reference is
    // cleared and the exception goes on. Components made by a constructor come
    // after it in the creation order. The first widget created becomes the main form.
    template <class T, class... A>
    T* CreateModule(T*& Ref, A&&... Args);
    template <class T, class... A>
    T* CreateModule(A&&... Args) {
        T* ref = nullptr;
        return CreateModule<T>(ref, std::forward<A>(Args)...);
    }
    template <class T, class... A>
    T* CreateForm(T*& Ref, A&&... Args) {
        return CreateModule<T>(Ref, std::forward<A>(Args)...);
    }

    // The life of the program after composition: loads the settings (and
    // initialises every module), starts the modules, shows the main form, runs
    // the event loop until the main form closes, saves the settings. Answers
    // the process exit code.
    int Run();

    int ComponentCount() const { return static_cast<int>(FComponents.size()); }
    TKvComponent* Components(int Index) const {
        return FComponents.at(static_cast<std::size_t>(Index));
    }
    QWidget* MainForm() const { return FMainForm; }

    const QString& Title() const { return FTitle; }
    // Stores the title and calls OnTitleChange.
    void SetTitle(const QString& Title);
    std::function<void()> OnTitleChange;

    // Buttons and icons of MessageBox, and the answers it gives.
    enum : unsigned {
        MB_OK = 0x00,
        MB_OKCANCEL = 0x01,
        MB_YESNOCANCEL = 0x03,
        MB_YESNO = 0x04,
        MB_ICONERROR = 0x10,
        MB_ICONQUESTION = 0x20,
        MB_ICONWARNING = 0x30,
        MB_ICONINFORMATION = 0x40,
    };
    enum : int { IDOK = 1, IDCANCEL = 2, IDYES = 6, IDNO = 7 };
    // The program's own message box (TKvMessageBox) over the active window,
    // its buttons captioned in the current language; Flags are one MB_ button
    // set | one MB_ icon. Answers IDOK, IDCANCEL, IDYES or IDNO; closing the box
    // from its frame answers IDCANCEL, IDNO without a Cancel button, IDOK with
    // OK alone. Without Caption: the title.
    int MessageBox(const QString& Text, const QString& Caption, unsigned Flags);
    int MessageBox(const QString& Text, unsigned Flags) { return MessageBox(Text, FTitle, Flags); }

    void AddIdleHandler(const TKvMethod& Method) { FIdleHandlers.Add(Method); }
    void RemoveIdleHandler(const TKvMethod& Method) { FIdleHandlers.Remove(Method); }
    // Calls every idle handler in the order they were added. A handler may add
    // or remove handlers; the pass never reads past the end of the list.
    void DoIdle();

    // Queues a call to run later from the event loop, one call per event sent
    // to the main form, in the order posted. Dropped when there is no main form.
    void PostCall(std::function<void()> Call);
    // Runs the first posted call; the main form's event handler calls it.
    void RunPostedCall();

    int ExitCode() const { return FExitCode; }
    void SetExitCode(int Code) { FExitCode = Code; }

    // <configuration folder>/<program name>/<program name>.cfg, the
    // configuration folder being $XDG_CONFIG_HOME or ~/.config; the program
    // path with the extension .cfg when there is no such folder.
    std::string SettingsFileName() const;
    static std::string SettingsFileNameFor(const std::string& ProgramFile,
                                           const std::string& ConfigFolder);

    // The passes of Run, public for the tests and the benchmark.
    // Load: every component in creation order gets LoadSettings (when a
    // readable settings file exists; a module that throws keeps its defaults)
    // and then Initialize. What is read of a damaged file is used.
    void LoadSettingsPass();
    void StartPass();
    // Save: every component's SaveSettings in creation order into memory;
    // the file is then replaced whole (a new file beside it, renamed over the
    // old one), so a failed save keeps the previous settings. Nothing written:
    // no file. A module that throws is left out. A settings file that exists
    // but cannot be read (a folder, a pipe, no read permission), when loading
    // or now, is never overwritten; one that was damaged when loading is kept
    // as <name>.cfg.bad first. Answers whether a file was written.
    bool SaveSettingsPass();
    TKvSettingsFileState SettingsFileState() const { return FSettingsFileState; }

    // Called when the main form has closed: ends the event loop of Run.
    void MainFormClosed();

private:
    void Register(std::size_t Slot, TKvComponent* Component, QWidget* Widget);
    void Unregister(std::size_t Slot);
    // Installs Qt's translation and locale for the current interface language.
    void ApplyQtLanguage();

    std::unique_ptr<QApplication> FQApplication;
    std::vector<TKvComponent*> FComponents;
    QWidget* FMainForm = nullptr;
    TKvComponent* FMainFormComponent = nullptr;
    QString FTitle;
    TKvMethodList FIdleHandlers;
    std::deque<std::function<void()>> FPostedCalls;
    bool FInIdle = false;
    bool FRunning = false;
    TKvSettingsFileState FSettingsFileState = TKvSettingsFileState::Missing;
    std::vector<uint8_t> FDamagedSettings; // the damaged file as it was read
    int FExitCode = 0;
    QMetaObject::Connection FIdleConnection;
    bool FFollowsLanguage = false;
    std::unique_ptr<QTranslator> FQtTranslator;
};

// The one application object, from its construction to its destruction.
extern TKvApplication* Application;

template <class T, class... A>
T* TKvApplication::CreateModule(T*& Ref, A&&... Args) {
    static_assert(std::is_base_of_v<TKvComponent, T>, "components derive from TKvComponent");
    static_assert(alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);
    void* memory = ::operator new(sizeof(T));
    Ref = static_cast<T*>(memory);
    // The slot is taken before construction, so components created by this
    // one's constructor come after it in the creation order.
    const std::size_t slot = FComponents.size();
    FComponents.push_back(nullptr);
    T* object = nullptr;
    try {
        object = new (memory) T(std::forward<A>(Args)...);
    } catch (...) {
        Ref = nullptr;
        Unregister(slot);
        ::operator delete(memory);
        throw;
    }
    QWidget* widget = nullptr;
    if constexpr (std::is_base_of_v<QWidget, T>)
        widget = object;
    Register(slot, object, widget);
    return object;
}

// The base of forms over any Qt widget class (TKvForm, dialogs, the main
// window). Initialize fetches the texts now and on every language change
// (Localize) and puts UpdateControls on the idle pass; the destructor takes
// both back. A form owned by the application is initialised by the load pass;
// any other is initialised right after construction: make those with NewForm.
template <class TBase>
class TKvFormT : public TBase, public TKvComponent, public IKvModule {
public:
    explicit TKvFormT(QWidget* Parent = nullptr) : TBase(Parent) {}
    ~TKvFormT() override {
        if (FInitialized) {
            RemoveLanguageListener(MakeMethod<&TKvFormT::Localize>(this));
            if (Application)
                Application->RemoveIdleHandler(MakeMethod<&TKvFormT::UpdateControls>(this));
        }
    }

    // Fetches every visible text from the localizer.
    virtual void Localize() {}
    // Sets the enabled, checked and visible states of the form's controls.
    virtual void UpdateControls() {}
    void LoadSettings(TKvSDFReader&) override {}
    void SaveSettings(TKvSDFWriter&) override {}
    void Start() override {}
    void Initialize() override {
        if (FInitialized)
            return;
        FInitialized = true;
        AddLanguageListener(MakeMethod<&TKvFormT::Localize>(this));
        if (Application)
            Application->AddIdleHandler(MakeMethod<&TKvFormT::UpdateControls>(this));
    }
    bool Initialized() const { return FInitialized; }

protected:
    bool event(QEvent* Event) override {
        if (Event->type() == KvPostedCallEvent) {
            if (Application)
                Application->RunPostedCall();
            return true;
        }
        const bool result = TBase::event(Event);
        if (Event->type() == QEvent::Close && Event->isAccepted() && Application &&
            Application->MainForm() == this)
            Application->MainFormClosed();
        return result;
    }

private:
    bool FInitialized = false;
};

using TKvForm = TKvFormT<QWidget>;

// A frame: a panel of controls placed inside another window (a tool's options).
class TKvFrame : public TKvFormT<QWidget> {
public:
    explicit TKvFrame(QWidget* Parent = nullptr);
    void Initialize() override;
    // Sets the enabled state of every child widget, recursively, when Value
    // differs from the last value set (true after Initialize).
    void SetControlsEnabled(bool Value);
    bool ControlsEnabled() const { return FControlsEnabled; }

private:
    bool FControlsEnabled = false;
};

// Makes Widget's font bold (the titles of the tools' frames).
void SetBoldFont(QWidget* Widget);

// Makes a form or frame owned by a widget or a module (not by the application)
// and initialises it at once. Its parent widget owns it.
template <class T, class... A>
T* NewForm(A&&... Args) {
    T* form = new T(std::forward<A>(Args)...);
    form->Initialize();
    return form;
}

// Drives the status bar's progress bar during long pixel computations:
// Start with the number of rows (or columns), then Step once per row.
class TProgressMeter {
public:
    explicit TProgressMeter(QProgressBar* Bar) : FBar(Bar) {}
    // Count 0 or less shows an empty bar.
    void Start(int Count);
    void Step();
    QProgressBar* Bar() const { return FBar; }

private:
    QProgressBar* FBar;
};

// The status bar's progress meter, from composition to shutdown.
extern TProgressMeter* ProgressMeter;
