#pragma once
// Playback of a demonstration script on the live program: one script line at a
// time becomes an action, advanced every 10 ms by a main-thread timer. The
// pointer is moved with QCursor::setPos, and the mouse events are synthesised
// and sent to the widget under the playback's own pointer, the widget that got
// a press keeping every event until the release (the grab a real press makes).
//
//   TKvDemoPlayback Playback;
//   Playback.SetScript(Script);            // a copy
//   Playback.OnFinished = [] { ... };
//   Playback.Play(0);                      // returns at once; Esc stops it
//
// While it plays, the playback watches the application: Esc, a press of the
// user's own mouse or a move of it away from where the playback put the
// pointer stops it (UserAbort, which releases a button it holds); the program
// going to the background pauses it until it comes back. Events from the
// window system's mouse never reach the widgets while it plays. An event
// handler may show a modal message box: the playback is paused meanwhile and
// its timer never runs a step inside another.

#include "demo/KvDemoScript.h"
#include "demo/KvDemonstration.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QTimer>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QWidget;
class TKvBalloon;
class TKvDemoPlayback;

// An action: the work of one script line (or a part of it).
class TKvDemoScriptAction {
public:
    explicit TKvDemoScriptAction(TKvDemoPlayback& Playback) : Playback(Playback) {}
    TKvDemoScriptAction(const TKvDemoScriptAction&) = delete;
    TKvDemoScriptAction& operator=(const TKvDemoScriptAction&) = delete;
    virtual ~TKvDemoScriptAction() = default;

    // Prepares the action (once, from the first Step).
    virtual void Start() {}
    virtual bool IsDone() { return true; }
    // The first call runs Start; descendants then do their work.
    virtual void Step();
    // The playback pauses, resumes, or the user stops it.
    virtual void Suspend() {}
    virtual void Resume() {}
    virtual void Cancel() {}

    TKvDemoPlayback& Playback;
    TKvDemoScriptParams Params; // the line's arguments (its own copy)
    bool Started = false;
};

// Sub-actions run in order, one Step a tick.
class TKvDemoScriptMacroAction : public TKvDemoScriptAction {
public:
    using TKvDemoScriptAction::TKvDemoScriptAction;
    bool IsDone() override { return Index >= Actions.size(); }
    void Step() override;
    void Suspend() override;
    void Resume() override;
    void Cancel() override;
    // Appends a sub-action (owned).
    void Add(std::unique_ptr<TKvDemoScriptAction> Action) { Actions.push_back(std::move(Action)); }

    std::vector<std::unique_ptr<TKvDemoScriptAction>> Actions;
    std::size_t Index = 0;
};

// A command for the modules: Start asks the playback's OnCommand (by default
// the demonstration module) to run it; a handler may append sub-actions.
class TKvDemoScriptUserAction : public TKvDemoScriptMacroAction {
public:
    TKvDemoScriptUserAction(TKvDemoPlayback& Playback, std::string Command);
    void Start() override;
    std::string Command; // trimmed, upper case
};

// Puts the pointer at the target at once.
class TKvDemoScriptMouseToAction : public TKvDemoScriptAction {
public:
    using TKvDemoScriptAction::TKvDemoScriptAction;
    void Start() override;
    void Step() override;
    QPoint Target;
};

// Moves the pointer to the target with easing, along a bow when Curvature is
// not 0; with MouseSpeed 5 a move of 100 pixels takes 400 ms.
class TKvDemoScriptMouseMoveAction : public TKvDemoScriptAction {
public:
    using TKvDemoScriptAction::TKvDemoScriptAction;
    void Start() override;
    bool IsDone() override { return Done; }
    void Step() override;
    void Resume() override;
    // The point at time T (0 .. 1) of the move.
    QPoint PointAt(double T) const;

    QPoint StartPoint, Target;
    double DX = 0, DY = 0;
    int64_t Duration = 0, Elapsed = 0, LastTick = 0;
    double Curvature = 0;
    bool Done = false;
};

class TKvDemoScriptMouseCurvedMoveAction : public TKvDemoScriptMouseMoveAction {
public:
    explicit TKvDemoScriptMouseCurvedMoveAction(TKvDemoPlayback& Playback)
        : TKvDemoScriptMouseMoveAction(Playback) {
        Curvature = 3;
    }
};

// Waits argument 0 seconds (1 without a number).
class TKvDemoScriptPauseAction : public TKvDemoScriptAction {
public:
    using TKvDemoScriptAction::TKvDemoScriptAction;
    void Start() override;
    bool IsDone() override { return Elapsed >= Duration; }
    void Step() override;
    void Resume() override;
    int64_t Duration = 1000, Elapsed = 0, LastTick = 0;
};

// MESSAGE: a balloon with the text at the pointer for a while.
class TKvDemoScriptBalloonAction : public TKvDemoScriptPauseAction {
public:
    using TKvDemoScriptPauseAction::TKvDemoScriptPauseAction;
    ~TKvDemoScriptBalloonAction() override;
    void Start() override;
    void Suspend() override;
    void Resume() override;
    std::string Text;
    int Stem = 0;
    QPoint Position;
    bool Showing = false;
};

// One button going down or up.
class TKvDemoScriptMouseButtonAction : public TKvDemoScriptAction {
public:
    TKvDemoScriptMouseButtonAction(TKvDemoPlayback& Playback, Qt::MouseButton Button, bool Down)
        : TKvDemoScriptAction(Playback), Button(Button), Down(Down) {}
    void Step() override;
    Qt::MouseButton Button;
    bool Down;
};

class TKvDemoScriptMouseSpeedAction : public TKvDemoScriptAction {
public:
    using TKvDemoScriptAction::TKvDemoScriptAction;
    void Start() override;
};

// "Line 5 (MouseMove -): Not a number: "-"." (LineNumber counts from 0).
std::string DemoErrorText(const std::string& Message, int LineNumber, const std::string& LineText);

class TKvDemoPlayback : public QObject, public IKvDemoRecorder {
    Q_OBJECT
public:
    enum class TState { Stopped, Playing, Paused, Stopping, Recording };

    TKvDemoPlayback();
    ~TKvDemoPlayback() override;

    void SetScript(const TKvDemoScript& Source) { Script = Source; }
    // Starts at FirstLine; false while playing, paused or recording. OnStart
    // may cancel (the answer is then true, nothing started). Before the first
    // line, an edit operation left open in the program is finished through
    // its tool (DemonstrationModule->DemonstrationStarting).
    bool Play(int FirstLine = 0);
    bool IsPlaying() const { return State == TState::Playing || State == TState::Paused; }
    bool IsRecording() const { return State == TState::Recording; }
    // Counted: every Pause needs a Resume before playing goes on.
    void Pause();
    void Resume();
    // Esc or the user's own mouse: asks OnCancelQuery, then cancels the
    // action, releases a button the playback holds and stops.
    void UserAbort();
    // Pauses and reports Message with the current line to OnError, which
    // decides whether to stop (the default) or go on.
    void Error(const std::string& Message);
    // One step of the playback (the timer's work); answers whether it goes on.
    bool Tick();

    void SetMouseSpeed(int Speed);
    // Stores the point and moves the pointer there (the mouse moves to the
    // widget under it, or to the one holding the grab).
    void SetCursor(QPoint Point);
    QPoint GetCursor() const { return {CursorX, CursorY}; }
    // A button goes down or up at the playback's pointer.
    void MouseButton(Qt::MouseButton Button, bool Down);
    // The target of a move's arguments: none, the current point; two numbers,
    // that screen point; otherwise a name resolved by OnResolveTarget (by
    // default the demonstration module). False, after Error("Invalid
    // arguments."), when nobody resolves it; Target is then the current point.
    bool ResolveTarget(const TKvDemoScriptParams& Params, QPoint& Target);
    // Milliseconds of a monotonic clock (replaceable by tests).
    int64_t Now() const { return Clock ? Clock() : FClock.elapsed(); }

    bool StartRecording(int Position);
    void RecordLine(const std::string& Text) override;
    bool RecordMessages() const override { return FRecordMessages; }
    void StopRecording();

    TKvDemoScript Script;
    int CurrentLine = 0;
    int RecordPosition = 0;
    TState State = TState::Stopped;
    int PauseDepth = 0;
    std::unique_ptr<TKvDemoScriptAction> CurrentAction;
    uint16_t MouseSpeed = 5;
    int CursorX = 0, CursorY = 0;
    bool LeftButtonHeld = false;
    bool FRecordMessages = true;
    bool UseUserInterface = true;
    // The balloon of MESSAGE lines, made when the first one shows.
    std::unique_ptr<TKvBalloon> Balloon;
    // The last error as DemoErrorText gives it; empty when none.
    std::string LastError;
    std::function<int64_t()> Clock;

    std::function<void(bool& Cancel)> OnStart;
    std::function<void()> OnPause;
    std::function<void()> OnResume;
    std::function<void(bool& Cancel)> OnCancelQuery;
    std::function<void(const std::string& Message, bool& Abort, const std::string& LineText,
                       int LineNumber)>
        OnError;
    std::function<void()> OnFinished;
    // A stop by the user or by an error has completed (the tick after it).
    std::function<void()> OnStopped;
    std::function<void(const std::string& Word, bool& Handled, TKvDemoScriptUserAction& Action,
                       const TKvDemoScriptParams& Params)>
        OnCommand;
    std::function<void(const TKvDemoScriptParams& Params, bool& Handled, QPoint& Point)>
        OnResolveTarget;
    std::function<void()> OnStartRecording;
    std::function<void()> OnStopRecording;
    std::function<void(int Index, const std::string& Line)> OnRecordLine;

protected:
    bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
    std::unique_ptr<TKvDemoScriptAction> CreateAction(int Line);
    std::unique_ptr<TKvDemoScriptAction> CreateStep(TKvDemoStep Step, const std::string& Word);
    void Hook();
    void Unhook();
    void SendMouse(int Type, Qt::MouseButton Button);
    QWidget* WidgetAt(QPoint Global) const;
    bool IsOwnPosition(QPoint Global) const;

    QTimer FTimer;
    QElapsedTimer FClock;
    bool FHooked = false;
    bool FInTick = false;
    bool FBackground = false;
    Qt::MouseButtons FButtons;
    QPointer<QWidget> FGrab;
    // The last press: where and when, for double clicks.
    QPointer<QWidget> FLastPressWidget;
    Qt::MouseButton FLastPressButton = Qt::NoButton;
    QPoint FLastPressPoint;
    int64_t FLastPressTime = -1;
    // The pointer positions set lately: window-system moves to them are ours.
    std::array<QPoint, 32> FRecent{};
    std::size_t FRecentCount = 0, FRecentNext = 0;
};
