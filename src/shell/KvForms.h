#pragma once
// The application object, the bases of forms and frames, and the progress meter.

#include "editor/KvClasses.h"
#include "foundation/KvLocalizer.h"
#include "shell/KvModule.h"

#include <QEvent>
#include <QWidget>
#include <deque>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <type_traits>
#include <vector>

class QProgressBar;

// The event that runs one posted call on the main form.
inline constexpr QEvent::Type KvPostedCallEvent = static_cast<QEvent::Type>(QEvent::User + 100);

// The one application object. It owns every component made with CreateForm and
// CreateModule and frees them in the reverse of their creation order. The
// QApplication must exist before it and outlive it.
class TKvApplication {
public:
    TKvApplication();
    ~TKvApplication();
    TKvApplication(const TKvApplication&) = delete;
    TKvApplication& operator=(const TKvApplication&) = delete;

    // Hooks the idle pass to the event loop: it runs whenever the loop is about to block.
    void Initialize();

    // Creates a component owned by the application. The reference is set before
    // the constructor runs, so code called during construction already reaches
    // the object through it; when the constructor throws, the reference is
    // cleared and the exception goes on. The first widget so created is the main form.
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

    // Loads the settings and initialises, starts, runs the event loop until the
    // main form closes, saves the settings. Answers the process exit code.
    int Run();

    int ComponentCount() const { return static_cast<int>(FComponents.size()); }
    TKvComponent* Components(int Index) const {
        return FComponents.at(static_cast<std::size_t>(Index));
    }
    QWidget* MainForm() const { return FMainForm; }

    const QString& Title() const { return FTitle; }
    void SetTitle(const QString& Title);
    std::function<void()> OnTitleChange;

    void AddIdleHandler(const TKvMethod& Method) { FIdleHandlers.Add(Method); }
    void RemoveIdleHandler(const TKvMethod& Method) { FIdleHandlers.Remove(Method); }
    // Calls every idle handler in the order they were added.
    void DoIdle();

    // Queues a call to run later from the event loop, one call per event, in the
    // order posted. Dropped when there is no main form yet.
    void PostCall(std::function<void()> Call);
    // Runs the first posted call; the main form's event handler calls it.
    void RunPostedCall();

    int ExitCode() const { return FExitCode; }
    void SetExitCode(int Code) { FExitCode = Code; }

    // $XDG_CONFIG_HOME/Visella/Visella.cfg (default ~/.config), else the program
    // path with the extension .cfg.
    std::string SettingsFileName() const;
    static std::string SettingsFileNameFor(const std::string& ProgramFile,
                                           const std::string& ConfigFolder);

    // The settings passes of Run, public for the tests.
    void LoadSettingsPass();
    void StartPass();
    void SaveSettingsPass();

private:
    void Register(std::size_t Slot, TKvComponent* Component, QWidget* Widget);

    std::vector<TKvComponent*> FComponents;
    QWidget* FMainForm = nullptr;
    QString FTitle;
    TKvMethodList FIdleHandlers;
    std::deque<std::function<void()>> FPostedCalls;
    bool FInIdle = false;
    int FExitCode = 0;
    QMetaObject::Connection FIdleConnection;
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
        FComponents.erase(FComponents.begin() + static_cast<std::ptrdiff_t>(slot));
        ::operator delete(memory);
        throw;
    }
    QWidget* widget = nullptr;
    if constexpr (std::is_base_of_v<QWidget, T>)
        widget = object;
    Register(slot, object, widget);
    return object;
}

// The base of forms over any Qt widget class. Initialize fetches the texts now
// and on every language change and puts UpdateControls on the idle pass; the
// destructor takes both back. A form owned by the application is initialised
// by the load pass; any other is initialised right after construction (NewForm).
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

    virtual void Localize() {}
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
        return TBase::event(Event);
    }

private:
    bool FInitialized = false;
};

using TKvForm = TKvFormT<QWidget>;

// A frame: a form-like panel placed inside another window. SetControlsEnabled
// enables or disables every child control at once.
class TKvFrame : public TKvFormT<QWidget> {
public:
    explicit TKvFrame(QWidget* Parent = nullptr);
    void Initialize() override;
    // Sets the enabled state of every child widget, recursively, when it differs
    // from the last value set.
    void SetControlsEnabled(bool Value);
    bool ControlsEnabled() const { return FControlsEnabled; }

private:
    bool FControlsEnabled = false;
};

// Makes a form or frame owned by a widget (not by the application) and
// initialises it at once.
template <class T, class... A>
T* NewForm(A&&... Args) {
    T* form = new T(std::forward<A>(Args)...);
    form->Initialize();
    return form;
}

// Drives the status bar's progress bar during long pixel computations.
class TProgressMeter {
public:
    explicit TProgressMeter(QProgressBar* Bar) : FBar(Bar) {}
    void Start(int Count);
    void Step();
    QProgressBar* Bar() const { return FBar; }

private:
    QProgressBar* FBar;
};

extern TProgressMeter* ProgressMeter;
