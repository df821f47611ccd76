/*
 * Plays a demonstration script on the running program, one line at a time, by moving the pointer
 * and sending made-up mouse events; it also takes recorded lines into the script. A precise timer
 * calls Tick. Tick turns the current line into an action and steps that action until it is done.
 * An action is either one step, or a macro of several steps that share the line's parameters.
 * Pause and Resume nest through a depth counter and suspend or resume the current action. Error
 * and UserAbort set the Stopping state, and a later tick unhooks the playback and calls OnStopped.
 * While it plays, an event filter on the whole application pauses when the program goes to the
 * background, and stops on Esc or on pointer input that is not the echo of the playback's own
 * moves.
 */
#include "demo/KvDemoPlayback.h"

#include "demo/KvBalloon.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QCursor>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWidget>
#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

// Timer interval in milliseconds. Moves and pauses advance by clock time measured between ticks,
// not by counting ticks, so a late tick does not slow them down.
constexpr int TickMs = 10;
// A window-system pointer event this far from every point the playback set
// lately is the user's hand on the mouse.
constexpr int OwnMoveTolerance = 3;

} // namespace

// ---- Actions.

void TKvDemoScriptAction::Step() {
    // Start runs once, on the first step. Every Step override calls this first, so an action does
    // its setup only when playback reaches it, after the previous line has ended.
    if (!Started) {
        Started = true;
        Start();
    }
}

// Steps only the current child. When that child reports done, Index moves on, and the next child
// first runs on the following tick.
void TKvDemoScriptMacroAction::Step() {
    TKvDemoScriptAction::Step();
    if (IsDone())
        return;
    TKvDemoScriptAction& Current = *Actions[Index];
    Current.Step();
    if (Current.IsDone())
        ++Index;
}

// Suspend, Resume and Cancel reach only the child now running; children that have not started have
// nothing to pause.
void TKvDemoScriptMacroAction::Suspend() {
    if (!IsDone())
        Actions[Index]->Suspend();
}

void TKvDemoScriptMacroAction::Resume() {
    if (!IsDone())
        Actions[Index]->Resume();
}

void TKvDemoScriptMacroAction::Cancel() {
    if (!IsDone())
        Actions[Index]->Cancel();
}

// The command word is upper-cased once here, so handlers receive it in that form.
TKvDemoScriptUserAction::TKvDemoScriptUserAction(TKvDemoPlayback& Playback, std::string Word)
    : TKvDemoScriptMacroAction(Playback), Command(DemoUpperCase(std::move(Word))) {}

// An OnCommand handler, when set, is asked instead of the demonstration module. If neither handles
// the word, Error reports an unknown command, which by default stops the playback.
void TKvDemoScriptUserAction::Start() {
    bool Handled = false;
    if (Playback.OnCommand)
        Playback.OnCommand(Command, Handled, *this, Params);
    else if (DemonstrationModule)
        Handled = DemonstrationModule->RunModuleCommand(Command, Params, &Playback, this);
    if (!Handled)
        Playback.Error("Unknown command: \"" + Command + "\"");
}

// The target is resolved once, at the first step. ResolveTarget reports bad arguments itself and
// leaves Target at the cursor.
void TKvDemoScriptMouseToAction::Start() {
    Playback.ResolveTarget(Params, Target);
}

void TKvDemoScriptMouseToAction::Step() {
    TKvDemoScriptAction::Step();
    Playback.SetCursor(Target);
}

// Duration grows with the distance and shrinks with the speed. Example: from (0,0) to (300,400), L
// = 500; with MouseSpeed 10, Duration = llround(500*20/10) = 1000 units of Now(). A zero-length
// move is done at once. A speed of 0 counts as 1, and the max with 1 keeps Step from dividing by
// zero.
void TKvDemoScriptMouseMoveAction::Start() {
    StartPoint = Playback.GetCursor();
    Playback.ResolveTarget(Params, Target);
    DX = Target.x() - StartPoint.x();
    DY = Target.y() - StartPoint.y();
    const double L = std::hypot(DX, DY);
    if (L == 0) {
        Done = true;
        return;
    }
    LastTick = Playback.Now();
    Elapsed = 0;
    Duration = std::max<int64_t>(1, std::llround(L * 20 / std::max<int>(1, Playback.MouseSpeed)));
}

QPoint TKvDemoScriptMouseMoveAction::PointAt(double T) const {
    // E eases in and out: T = 0.25 gives E = 0.125, and T = 0.75 gives 0.875. sin(pi*E) is 0 at
    // both ends, so a curved path still starts and ends on the straight line. Example: DX = 300,
    // DY = 400, Curvature = 2 gives K = 150; at E = 0.5, OffsetX = 400*150/500 = 120 and OffsetY =
    // 300*150/500 = 90. A purely horizontal or vertical move gets no offset.
    const double E = T < 0.5 ? 2 * T * T : 1 - 2 * (1 - T) * (1 - T);
    double OffsetX = 0, OffsetY = 0;
    if (Curvature != 0 && DX != 0 && DY != 0) {
        const double L = std::hypot(DX, DY);
        const double K = std::min(std::abs(DX), std::abs(DY)) / Curvature;
        const double S = std::sin(std::numbers::pi * E);
        OffsetX = S * DY * K / L;
        OffsetY = S * DX * K / L;
    }
    return {StartPoint.x() + static_cast<int>(std::lround(DX * E + OffsetX)),
            StartPoint.y() + static_cast<int>(std::lround(DY * E + OffsetY))};
}

// T counts the time since the last tick on top of Elapsed. When T reaches 1, the cursor is set
// exactly on Target instead of the eased point, so rounding never leaves the move short.
void TKvDemoScriptMouseMoveAction::Step() {
    TKvDemoScriptAction::Step();
    if (Done) {
        Playback.SetCursor(Target);
        return;
    }
    const int64_t Now = Playback.Now();
    const int64_t D = Now - LastTick;
    const double T = static_cast<double>(Elapsed + D) / static_cast<double>(Duration);
    if (T >= 1) {
        Done = true;
        Playback.SetCursor(Target);
        return;
    }
    Playback.SetCursor(PointAt(T));
    Elapsed += D;
    LastTick += D;
}

// Restarting LastTick keeps the time spent paused out of Elapsed; without it, the move would jump
// ahead after a pause.
void TKvDemoScriptMouseMoveAction::Resume() {
    LastTick = Playback.Now();
}

// The default is one second. A numeric first argument gives seconds: 2.5 becomes 2500, and a
// negative value becomes 0.
void TKvDemoScriptPauseAction::Start() {
    Duration = 1000;
    if (DemoParamIsNumber(Params, 0))
        Duration = std::max<int64_t>(0, std::llround(DemoParamNumber(Params, 0, 1) * 1000));
    Elapsed = 0;
    LastTick = Playback.Now();
}

// Elapsed grows by the clock time between steps, so the pause's length does not depend on how
// often the timer fires.
void TKvDemoScriptPauseAction::Step() {
    TKvDemoScriptAction::Step();
    if (IsDone())
        return;
    const int64_t Now = Playback.Now();
    Elapsed += Now - LastTick;
    LastTick = Now;
}

// As in the move: the paused time is not counted toward the pause.
void TKvDemoScriptPauseAction::Resume() {
    LastTick = Playback.Now();
}

// Destroying the action hides a balloon that is showing and restores the cursor, so resetting
// CurrentAction on a stop or an error never leaves them on screen.
TKvDemoScriptBalloonAction::~TKvDemoScriptBalloonAction() {
    Suspend();
}

// The base Start reads the first argument as seconds; that value is then overridden with a
// 3-second default. Here the first argument is the message text, the second is seconds, and the
// third is a stem from 1 to 4 (any other value keeps 0). Text that cannot be resolved sets
// Duration to 0 and reports the error. An empty text ends the action without showing anything. The
// balloon is placed at the cursor as it is at start.
void TKvDemoScriptBalloonAction::Start() {
    TKvDemoScriptPauseAction::Start();
    Duration = 3000;
    Stem = 0;
    if (Params.Count() > 0) {
        std::string Error;
        if (!DemoMessageText(Playback.Script, DemoParamText(Params, 0), Text, Error)) {
            Duration = 0;
            Playback.Error(Error);
            return;
        }
    }
    if (DemoParamIsNumber(Params, 1))
        Duration = std::max<int64_t>(0, std::llround(DemoParamNumber(Params, 1, 3) * 1000));
    if (DemoParamIsNumber(Params, 2)) {
        const int Given = DemoParamInteger(Params, 2, 0);
        if (Given > 0 && Given <= 4)
            Stem = Given;
    }
    Position = Playback.GetCursor();
    if (Text.empty()) {
        Duration = 0;
        return;
    }
    Resume();
}

// Showing pairs this restoreOverrideCursor with the single setOverrideCursor in Resume. This keeps
// QApplication's override-cursor stack balanced over any number of pause and resume cycles.
void TKvDemoScriptBalloonAction::Suspend() {
    if (!Showing)
        return;
    if (Playback.Balloon)
        Playback.Balloon->HideBalloon();
    QApplication::restoreOverrideCursor();
    Showing = false;
}

// The base Resume restarts the clock first. The balloon is made on first use and kept by the
// playback, so later balloon actions reuse it.
void TKvDemoScriptBalloonAction::Resume() {
    TKvDemoScriptPauseAction::Resume();
    if (Text.empty() || IsDone())
        return;
    if (!Playback.Balloon)
        Playback.Balloon = std::make_unique<TKvBalloon>();
    Playback.Balloon->ShowBalloon(Position.x(), Position.y(), Stem, QString::fromStdString(Text));
    if (!Showing)
        QApplication::setOverrideCursor(Qt::BlankCursor); // the balloon's stem stands for it
    Showing = true;
}

// MouseButton sends nothing when the button is already in the asked state.
void TKvDemoScriptMouseButtonAction::Step() {
    TKvDemoScriptAction::Step();
    Playback.MouseButton(Button, Down);
}

// A non-numeric argument leaves the speed alone, and SetMouseSpeed ignores 0.
void TKvDemoScriptMouseSpeedAction::Start() {
    if (DemoParamIsNumber(Params, 0))
        Playback.SetMouseSpeed(DemoParamInteger(Params, 0, 0));
}

std::string DemoErrorText(const std::string& Message, int LineNumber, const std::string& LineText) {
    return "Line " + std::to_string(LineNumber + 1) + " (" + LineText + "): " + Message;
}

// ---- The playback.

TKvDemoPlayback::TKvDemoPlayback() {
    // The timer stops itself once Tick reports that the playback is no longer playing; Play starts
    // it again.
    FClock.start();
    FTimer.setInterval(TickMs);
    FTimer.setTimerType(Qt::PreciseTimer);
    connect(&FTimer, &QTimer::timeout, this, [this] {
        if (!Tick())
            FTimer.stop();
    });
}

// The current action goes first, so a showing balloon is hidden before the buttons are released
// and the filter is removed.
TKvDemoPlayback::~TKvDemoPlayback() {
    CurrentAction.reset();
    // A button the playback holds is released, so no widget is left mid-drag.
    MouseButton(Qt::LeftButton, false);
    MouseButton(Qt::RightButton, false);
    Unhook();
}

// Returns false only when the playback is already busy. A cancel from OnStart returns true with
// nothing started. The cursor position is taken from the real pointer, and the recent-point ring
// is emptied.
bool TKvDemoPlayback::Play(int FirstLine) {
    if (IsPlaying() || IsRecording())
        return false;
    bool Cancel = false;
    if (OnStart)
        OnStart(Cancel);
    if (Cancel)
        return true;
    if (DemonstrationModule)
        DemonstrationModule->DemonstrationStarting();
    CurrentAction.reset();
    State = TState::Playing;
    PauseDepth = 0;
    LastError.clear();
    CurrentLine = std::max(0, FirstLine);
    const QPoint Pos = QCursor::pos();
    CursorX = Pos.x();
    CursorY = Pos.y();
    FRecentCount = FRecentNext = 0;
    Hook();
    FTimer.start();
    return true;
}

// Each tick makes an action for CurrentLine when there is none, or finishes once past the last
// line. It then steps the action. A line that finishes in this step, or that yields no action,
// moves CurrentLine on in the same tick. The Stopping branch runs once, because Unhook clears
// FHooked.
bool TKvDemoPlayback::Tick() {
    if (FInTick) // a modal loop inside an action's step: never a step inside a step
        return IsPlaying();
    FInTick = true;
    if (State == TState::Playing) {
        if (!CurrentAction) {
            if (CurrentLine < Script.LineCount()) {
                // This is null for a line without steps or with bad arguments; such a line is
                // skipped by the increment below, and bad arguments also report an error.
                CurrentAction = CreateAction(CurrentLine);
            } else {
                State = TState::Stopped;
                Unhook();
                if (OnFinished)
                    OnFinished();
            }
        }
        if (CurrentAction) {
            CurrentAction->Step();
            if (CurrentAction->IsDone())
                CurrentAction.reset();
        }
        if (!CurrentAction)
            ++CurrentLine;
    } else if (State == TState::Stopping && FHooked) {
        Unhook();
        CurrentAction.reset();
        if (OnStopped)
            OnStopped();
    }
    FInTick = false;
    return IsPlaying();
}

// One step gives a single action. Several steps give a macro whose children, and the macro itself,
// each get the line's parameters through Assign.
std::unique_ptr<TKvDemoScriptAction> TKvDemoPlayback::CreateAction(int Line) {
    const TKvDemoScriptLine Parsed = ParseDemoLine(Script.LineText(Line));
    if (Parsed.Steps.empty())
        return nullptr;
    TKvDemoScriptParams Params;
    std::string Message;
    if (!ParseDemoArguments(Parsed.Arguments, Params, Message)) {
        Error(Message);
        return nullptr;
    }
    std::unique_ptr<TKvDemoScriptAction> Action;
    if (Parsed.Steps.size() == 1) {
        Action = CreateStep(Parsed.Steps.front(), Parsed.Word);
    } else {
        auto Macro = std::make_unique<TKvDemoScriptMacroAction>(*this);
        // Each child takes the parameters, so every step of the line sees the same arguments.
        for (const TKvDemoStep Step : Parsed.Steps) {
            Macro->Add(CreateStep(Step, Parsed.Word));
            Macro->Actions.back()->Params.Assign(&Params);
        }
        Action = std::move(Macro);
    }
    Action->Params.Assign(&Params);
    return Action;
}

// Module, None and any value not listed become a user action named by the line's word, handled by
// OnCommand or the demonstration module.
std::unique_ptr<TKvDemoScriptAction> TKvDemoPlayback::CreateStep(TKvDemoStep Step,
                                                                 const std::string& Word) {
    switch (Step) {
    case TKvDemoStep::Pause:
        return std::make_unique<TKvDemoScriptPauseAction>(*this);
    case TKvDemoStep::Message:
        return std::make_unique<TKvDemoScriptBalloonAction>(*this);
    case TKvDemoStep::MouseTo:
        return std::make_unique<TKvDemoScriptMouseToAction>(*this);
    case TKvDemoStep::MouseMove:
        return std::make_unique<TKvDemoScriptMouseMoveAction>(*this);
    case TKvDemoStep::MouseCurvedMove:
        return std::make_unique<TKvDemoScriptMouseCurvedMoveAction>(*this);
    case TKvDemoStep::MouseLeftDown:
        return std::make_unique<TKvDemoScriptMouseButtonAction>(*this, Qt::LeftButton, true);
    case TKvDemoStep::MouseLeftUp:
        return std::make_unique<TKvDemoScriptMouseButtonAction>(*this, Qt::LeftButton, false);
    case TKvDemoStep::MouseRightDown:
        return std::make_unique<TKvDemoScriptMouseButtonAction>(*this, Qt::RightButton, true);
    case TKvDemoStep::MouseRightUp:
        return std::make_unique<TKvDemoScriptMouseButtonAction>(*this, Qt::RightButton, false);
    case TKvDemoStep::MouseSpeed:
        return std::make_unique<TKvDemoScriptMouseSpeedAction>(*this);
    case TKvDemoStep::Module:
    case TKvDemoStep::None:
        break;
    }
    return std::make_unique<TKvDemoScriptUserAction>(*this, Word);
}

// Only the first Pause in a nest suspends the action and calls OnPause, but every call counts.
// Example: an error while in the background raises the depth to 2; coming back to the foreground
// lowers it to 1, and the playback stays paused.
void TKvDemoPlayback::Pause() {
    if (State == TState::Playing) {
        if (CurrentAction)
            CurrentAction->Suspend();
        State = TState::Paused;
        if (OnPause)
            OnPause();
    }
    ++PauseDepth;
}

// The playback resumes only when the depth falls to 0 while still Paused. OnResume is called
// before the state returns to Playing.
void TKvDemoPlayback::Resume() {
    --PauseDepth;
    if (PauseDepth <= 0 && State == TState::Paused) {
        PauseDepth = 0;
        if (OnResume)
            OnResume();
        State = TState::Playing;
        if (CurrentAction)
            CurrentAction->Resume();
    }
}

// The playback pauses while OnCancelQuery is asked; with no handler, the answer is to cancel. A
// declined cancel resumes. An accepted one releases any held buttons at the current point, so
// widgets get their releases, and then sets Stopping for the next tick.
void TKvDemoPlayback::UserAbort() {
    if (!IsPlaying())
        return;
    Pause();
    bool Cancel = true;
    if (OnCancelQuery)
        OnCancelQuery(Cancel);
    if (!Cancel) {
        Resume();
        return;
    }
    if (CurrentAction)
        CurrentAction->Cancel();
    if (FButtons & Qt::RightButton) {
        SetCursor(GetCursor());
        MouseButton(Qt::RightButton, false);
    }
    // LeftButtonHeld follows what the script asked for even when no press was sent, so either one
    // leads to a release.
    if (LeftButtonHeld || (FButtons & Qt::LeftButton)) {
        SetCursor(GetCursor());
        MouseButton(Qt::LeftButton, false);
    }
    State = TState::Stopping;
    PauseDepth = 0;
}

// Keeps the formatted error, then pauses while OnError decides. Setting Abort to false continues
// with the same action; otherwise, and with no handler, the playback stops.
void TKvDemoPlayback::Error(const std::string& Message) {
    const std::string Line = Script.LineText(CurrentLine);
    LastError = DemoErrorText(Message, CurrentLine, Line);
    Pause();
    bool Abort = true;
    if (OnError)
        OnError(Message, Abort, Line, CurrentLine);
    if (Abort) {
        if (CurrentAction)
            CurrentAction->Cancel();
        if (LeftButtonHeld)
            MouseButton(Qt::LeftButton, false);
        State = TState::Stopping;
        PauseDepth = 0;
    } else {
        Resume();
    }
}

// 0 is ignored; other values are clamped to 1..65535 to fit the 16-bit field.
void TKvDemoPlayback::SetMouseSpeed(int Speed) {
    if (Speed != 0)
        MouseSpeed = static_cast<uint16_t>(std::clamp(Speed, 1, 0xFFFF));
}

// Each point set goes into a ring of recent points, which the event filter uses to recognise the
// window system's echo of these moves. A move event is also sent to the widget under the point, or
// to the grabbing widget.
void TKvDemoPlayback::SetCursor(QPoint Point) {
    CursorX = Point.x();
    CursorY = Point.y();
    FRecent[FRecentNext] = Point;
    FRecentNext = (FRecentNext + 1) % FRecent.size();
    FRecentCount = std::min(FRecentCount + 1, FRecent.size());
    QCursor::setPos(Point);
    SendMouse(QEvent::MouseMove, Qt::NoButton);
}

// FButtons records what has actually been sent, so a press or release is sent only on a change.
void TKvDemoPlayback::MouseButton(Qt::MouseButton Button, bool Down) {
    if (Button == Qt::LeftButton)
        LeftButtonHeld = Down;
    if (Down == bool(FButtons & Button))
        return; // already so
    if (Down)
        FButtons |= Button;
    else
        FButtons &= ~Button;
    SendMouse(Down ? QEvent::MouseButtonPress : QEvent::MouseButtonRelease, Button);
}

// Finds a target the way the window system would: the active popup first, then the top-level
// window under the point. When that window is missing or transparent to the mouse, the top-level
// windows are searched, and an active or modal one replaces an earlier match. While a modal window
// is open, other windows get nothing, and the event is dropped.
QWidget* TKvDemoPlayback::WidgetAt(QPoint Global) const {
    if (QWidget* Popup = QApplication::activePopupWidget())
        return Popup->childAt(Popup->mapFromGlobal(Global))
                   ? Popup->childAt(Popup->mapFromGlobal(Global))
                   : Popup;
    QWidget* Window = QApplication::topLevelAt(Global);
    if (!Window || Window->testAttribute(Qt::WA_TransparentForMouseEvents)) {
        Window = nullptr;
        const QWidgetList Tops = QApplication::topLevelWidgets();
        for (QWidget* Top : Tops) {
            if (Top->isVisible() && !Top->testAttribute(Qt::WA_TransparentForMouseEvents) &&
                Top->frameGeometry().contains(Global) &&
                (!Window || Top->isActiveWindow() || Top->isModal()))
                Window = Top;
        }
    }
    if (!Window)
        return nullptr;
    // A modal window blocks input to the others, as it does the user's.
    if (QWidget* Modal = QApplication::activeModalWidget();
        Modal && Modal != Window && !Modal->isAncestorOf(Window))
        return nullptr;
    QWidget* Child = Window->childAt(Window->mapFromGlobal(Global));
    return Child ? Child : Window;
}

// The first press grabs its widget, so the moves and the release go to that widget even off its
// area; the grab ends when the last button is released. Guard notices when a handler deletes the
// target.
void TKvDemoPlayback::SendMouse(int Type, Qt::MouseButton Button) {
    const QPoint Global = GetCursor();
    QWidget* Target = FGrab ? FGrab.data() : WidgetAt(Global);
    if (!Target)
        return;
    const auto EventType = static_cast<QEvent::Type>(Type);
    if (EventType == QEvent::MouseButtonPress && !FGrab)
        FGrab = Target;
    const QPointF Local = Target->mapFromGlobal(QPointF(Global));
    const Qt::KeyboardModifiers Modifiers = QApplication::keyboardModifiers();
    QMouseEvent Event(EventType, Local, QPointF(Global), Button, FButtons, Modifiers);
    QPointer<QWidget> Guard(Target);
    QApplication::sendEvent(Target, &Event);
    // A second press counts as a double click when it hits the same widget with the same button
    // within doubleClickInterval and startDragDistance. Setting the time to -1 afterwards keeps a
    // third press from making another double click.
    if (EventType == QEvent::MouseButtonPress) {
        // A second press soon at the same place and widget is a double click.
        const int64_t Time = Now();
        const bool Double =
            FLastPressWidget == Target && FLastPressButton == Button && FLastPressTime >= 0 &&
            Time - FLastPressTime <= QApplication::doubleClickInterval() &&
            (Global - FLastPressPoint).manhattanLength() <= QApplication::startDragDistance();
        FLastPressWidget = Target;
        FLastPressButton = Button;
        FLastPressPoint = Global;
        FLastPressTime = Double ? -1 : Time;
        if (Double && Guard) {
            QMouseEvent Click(QEvent::MouseButtonDblClick, Local, QPointF(Global), Button, FButtons,
                              Modifiers);
            QApplication::sendEvent(Target, &Click);
        }
    }
    // The right button's press asks for the context menu, as the window
    // system's press does here.
    if (EventType == QEvent::MouseButtonPress && Button == Qt::RightButton && Guard) {
        QContextMenuEvent Menu(QContextMenuEvent::Mouse, Local.toPoint(), Global, Modifiers);
        QApplication::sendEvent(Target, &Menu);
    }
    if (EventType == QEvent::MouseButtonRelease && FButtons == Qt::NoButton)
        FGrab = nullptr;
}

// With no arguments the target is the cursor, and two numbers give a global screen point. Anything
// else goes to OnResolveTarget or the module; if neither handles it, an error is reported and
// Target stays at the cursor.
bool TKvDemoPlayback::ResolveTarget(const TKvDemoScriptParams& Params, QPoint& Target) {
    Target = GetCursor();
    if (Params.Count() == 0)
        return true;
    if (DemoParamIsNumber(Params, 0) && DemoParamIsNumber(Params, 1)) {
        Target = QPoint(DemoParamInteger(Params, 0, 0), DemoParamInteger(Params, 1, 0));
        return true;
    }
    bool Handled = false;
    QPoint Point;
    if (OnResolveTarget)
        OnResolveTarget(Params, Handled, Point);
    else if (DemonstrationModule)
        Handled = DemonstrationModule->ResolveTargetPoint(Params, Point, this);
    if (!Handled) {
        Error("Invalid arguments.");
        return false;
    }
    Target = Point;
    return true;
}

// Manhattan distance: a recent point (100,100) and an event at (101,102) are 3 apart, so the event
// counts as the playback's own.
bool TKvDemoPlayback::IsOwnPosition(QPoint Global) const {
    for (std::size_t I = 0; I < FRecentCount; ++I) {
        if ((FRecent[I] - Global).manhattanLength() <= OwnMoveTolerance)
            return true;
    }
    return false;
}

// FBackground is cleared so that a background flag left from an earlier play cannot cause a
// Resume.
void TKvDemoPlayback::Hook() {
    if (FHooked)
        return;
    FHooked = true;
    FBackground = false;
    qApp->installEventFilter(this);
}

void TKvDemoPlayback::Unhook() {
    if (!FHooked)
        return;
    FHooked = false;
    if (qApp)
        qApp->removeEventFilter(this);
}

bool TKvDemoPlayback::eventFilter(QObject* Watched, QEvent* Event) {
    switch (Event->type()) {
    case QEvent::ApplicationStateChange: {
        const bool Active = QApplication::applicationState() == Qt::ApplicationActive;
        if (!Active && !FBackground && IsPlaying()) {
            FBackground = true;
            Pause();
        } else if (Active && FBackground) {
            FBackground = false;
            Resume();
        }
        break;
    }
    case QEvent::ShortcutOverride:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
        // Esc stops a playing demonstration and goes no further. Its shortcut
        // override is taken (Esc is no shortcut meanwhile) and the key press
        // that follows asks once; the key release is taken too.
        if (static_cast<QKeyEvent*>(Event)->key() == Qt::Key_Escape &&
            (State == TState::Playing || State == TState::Stopping)) {
            if (Event->type() == QEvent::KeyPress)
                UserAbort();
            Event->accept();
            return true;
        }
        break;
    case QEvent::MouseMove:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::Wheel:
        // The window system's pointer while playing: the echo of the playback's
        // own moves is dropped; the user's hand stops the playback.
        if (Event->spontaneous() && State == TState::Playing) {
            const auto* Input = static_cast<QSinglePointEvent*>(Event);
            const bool Own = Event->type() == QEvent::MouseMove &&
                             IsOwnPosition(Input->globalPosition().toPoint());
            if (!Own)
                UserAbort();
            return true;
        }
        break;
    default:
        break;
    }
    return QObject::eventFilter(Watched, Event);
}

// ---- Recording.

bool TKvDemoPlayback::StartRecording(int Position) {
    // Refused while the playback plays or records. Recording sets only the state and the insert
    // position; it starts no timer and no event filter.
    if (IsPlaying() || IsRecording())
        return false;
    // A negative or out-of-range position appends: in a 10-line script, -1 or 12 both give 10.
    RecordPosition = Position < 0 || Position >= Script.LineCount() ? Script.LineCount() : Position;
    if (OnStartRecording)
        OnStartRecording();
    State = TState::Recording;
    return true;
}

// The position moves past each inserted line, so recorded lines keep their order. The handler gets
// the text as the script stored it.
void TKvDemoPlayback::RecordLine(const std::string& Text) {
    Script.InsertLine(RecordPosition, Text);
    if (OnRecordLine)
        OnRecordLine(RecordPosition, Script.LineText(RecordPosition));
    ++RecordPosition;
}

// OnStopRecording runs while the state still says recording.
void TKvDemoPlayback::StopRecording() {
    if (!IsRecording())
        return;
    if (OnStopRecording)
        OnStopRecording();
    State = TState::Stopping;
}

#include "moc_KvDemoPlayback.cpp"
