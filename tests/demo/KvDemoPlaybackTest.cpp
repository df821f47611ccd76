// The playback of demonstration scripts: timing and state on a clock of the
// test's own, then on the whole program with the real view (offscreen): a
// click on a named button, a drag with the lens that changes the picture as
// the user's drag does, Esc and the user's mouse stopping it mid-drag, an edit
// operation left open when a demonstration starts, and the balloon.
#include "tools/retouch/DrawToolTestSupport.h"
#include "tools/retouch/SkinPicture.h"

#include "demo/KvBalloon.h"
#include "demo/KvDemoPlayback.h"
#include "editor/KvGraphicsTool.h"
#include "editor/KvScrollTool.h"
#include "support/DemoParams.h"
#include "tools/elastic/KvFacePlasticTool.h"
#include "tools/retouch/KvSoftFocusLensTool.h"

#include <QContextMenuEvent>
#include <QCursor>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QToolButton>
#include <cmath>

namespace {

// Wraps the given lines under a "[Script]" header so that LoadFromBytes reads them as the script
// section, which lets each test pass bare commands.
TKvDemoScript MakeScript(const std::string& Lines) {
    TKvDemoScript Script;
    Script.LoadFromBytes("[Script]\n" + Lines);
    return Script;
}

// A playback on the test's clock, its events counted.
class PlaybackTest : public ShellTest {
protected:
    // Sets up a playback that never reads real time: every tick sees Time, which only the test
    // moves forward. The error handler leaves the abort flag untouched, so an error stops the
    // playback unless a test installs another handler.
    void SetUp() override {
        ShellTest::SetUp();
        Playback.Clock = [this] { return Time; };
        Playback.OnFinished = [this] { ++Finished; };
        // Each error is kept twice: the message alone, and the zero-based line index joined to the
        // line's text, as in "1:MouseMove -, 5".
        Playback.OnError = [this](const std::string& Message, bool&, const std::string& Line,
                                  int Number) {
            Errors.push_back(Message);
            ErrorLines.push_back(std::to_string(Number) + ":" + Line);
        };
        // Gives every move a known start. The first move of MovesTakeTheirTime covers exactly 100
        // pixels, and "MouseTo 100, 100" takes a single tick, only because the pointer begins
        // here.
        QCursor::setPos(100, 100);
    }
    void Load(const std::string& Lines) { Playback.SetScript(MakeScript(Lines)); }
    // Ticks with the clock advancing Ms before each, until the playback ends
    // (at most Limit ticks); answers the ticks it took.
    int Run(int Ms = 10, int Limit = 2000) {
        int Ticks = 0;
        // Limit is checked before Tick, so a playback that never ends stops the loop after Limit
        // ticks instead of hanging the test.
        while (Ticks < Limit && Playback.Tick()) {
            ++Ticks;
            Time += Ms;
        }
        return Ticks;
    }

    TKvDemoPlayback Playback;
    // Starts away from zero, so a zero clock value is never mistaken for "not started".
    int64_t Time = 1000;
    int Finished = 0;
    std::vector<std::string> Errors, ErrorLines;
};

// Timing follows speed: 100 pixels take 2000 / speed ms. Speed 5 gives 400 ms and speed 10 gives
// 200 ms, and "MouseSpeed 0" is ignored.
TEST_F(PlaybackTest, MovesTakeTheirTimeEaseInAndOutAndBow) {
    Load("MouseMove 200, 100\nMouseSpeed 10\nMouseMove 100, 100\nMouseSpeed 0\nMouseMove 200, "
         "100\n");
    // Play(0) starts from the first script line. A second Play while one is running is refused and
    // leaves the first one going.
    ASSERT_TRUE(Playback.Play(0));
    EXPECT_FALSE(Playback.Play(0)) << "already playing";
    // 100 pixels at speed 5: 400 ms.
    const int64_t T0 = Time;
    std::vector<int> Xs;
    while (Playback.CurrentLine == 0 && Playback.Tick()) {
        Xs.push_back(Playback.CursorX);
        Time += 10;
    }
    EXPECT_EQ(Time - T0, 410) << "400 ms, plus the tick that ends it";
    EXPECT_EQ(Playback.GetCursor(), QPoint(200, 100));
    EXPECT_EQ(QCursor::pos(), QPoint(200, 100)) << "the system pointer follows";
    ASSERT_GE(Xs.size(), 40u);
    // Compares ten ticks near the start with ten ticks in the middle. With easing, the early
    // stretch covers fewer pixels.
    EXPECT_LT(Xs[10] - Xs[0], Xs[25] - Xs[15]) << "slow at first, faster in the middle";
    EXPECT_TRUE(std::is_sorted(Xs.begin(), Xs.end()));
    // Speed 10 halves the next move; speed 0 leaves it at 10.
    Playback.Tick(); // MOUSESPEED 10
    const int64_t T1 = Time;
    while (Playback.CurrentLine == 2 && Playback.Tick())
        Time += 10;
    EXPECT_EQ(Time - T1, 210);
    // Plays "MouseSpeed 0" and the last move back to 200, 100. The speed is still 10 afterwards.
    Run();
    EXPECT_EQ(Playback.MouseSpeed, 10);
    EXPECT_EQ(Finished, 1);
    EXPECT_TRUE(Errors.empty());

    // A curved move bows away from the straight line, most in the middle.
    TKvDemoScriptMouseCurvedMoveAction Curved(Playback);
    Curved.StartPoint = {0, 0};
    Curved.DX = 300;
    Curved.DY = 150;
    const QPoint Mid = Curved.PointAt(0.5);
    EXPECT_EQ(Mid, QPoint(150 + std::lround(150 * 50 / std::hypot(300, 150)),
                          75 + std::lround(300 * 50 / std::hypot(300, 150))));
    EXPECT_EQ(Curved.PointAt(0), QPoint(0, 0));
    EXPECT_EQ(Curved.PointAt(1), QPoint(300, 150));
}

// The 200-pixel move takes 800 ms at the default speed, so after ten ticks the pointer is partway
// along it.
TEST_F(PlaybackTest, PausesAndResumesWithoutAJump) {
    Load("MouseMove 300, 100\n");
    Playback.Play(0);
    for (int I = 0; I < 10; ++I, Time += 10)
        Playback.Tick();
    const QPoint Before = Playback.GetCursor();
    // Pauses nest: each Pause needs its own Resume before ticks move the pointer again.
    Playback.Pause(); // the program went to the background
    Playback.Pause(); // and a question is open
    // Five seconds pass while paused. If that time were counted, the next tick would carry the
    // pointer to the end of the move.
    Time += 5000;
    Playback.Tick();
    EXPECT_EQ(Playback.GetCursor(), Before);
    Playback.Resume();
    EXPECT_EQ(Playback.State, TKvDemoPlayback::TState::Paused) << "two pauses need two resumes";
    Playback.Resume();
    EXPECT_EQ(Playback.State, TKvDemoPlayback::TState::Playing);
    Time += 10;
    Playback.Tick();
    // Only the single 10 ms tick after resuming moves the pointer, and the 12-pixel bound allows
    // for that tick alone.
    EXPECT_LE((Playback.GetCursor() - Before).manhattanLength(), 12) << "goes on from where it was";
}

TEST_F(PlaybackTest, PausesCommentsAndTheEnd) {
    struct Case {
        std::string Lines;
        int64_t Ms; // from Play to the end
    };
    // Each expected time is the line's own duration plus one 10 ms tick per line. "Pause 0.2" with
    // a trailing comment gives 200 + 10 + 10 = 220. A bare "Pause" waits 1 s. "PAUSE(2)" also
    // waits 1 s, because its argument is read as the word "(2)" rather than a number.
    const std::vector<Case> Cases = {
        {"Pause 0.5\n", 510},       {"Pause\n", 1010},          {"PAUSE(2)\n", 1010},
        {"Pause 0\n", 10},          {"# only a comment\n", 10}, {"Pause 0.2\n// last\n", 220},
        {"MouseTo 100, 100\n", 10}, // the pointer is there already
    };
    for (const Case& C : Cases) {
        Load(C.Lines);
        Finished = 0;
        const int64_t T0 = Time;
        Playback.Play(0);
        Run();
        EXPECT_EQ(Time - T0, C.Ms) << C.Lines;
        EXPECT_EQ(Finished, 1) << C.Lines;
        EXPECT_EQ(Playback.State, TKvDemoPlayback::TState::Stopped);
    }
    EXPECT_TRUE(Errors.empty());
}

TEST_F(PlaybackTest, ErrorsNameTheLineAndStop) {
    struct Case {
        std::string Lines, Message, Line;
    };
    // Unknown words are reported upper-cased. In the first case the first move has already run
    // before the bad number stops the playback.
    const std::vector<Case> Cases = {
        {"MouseMove 10, 10\nMouseMove -, 5\nPause\n", "Not a number: \"-\".", "1:MouseMove -, 5"},
        {"# first\nFrobnicate 3\n", "Unknown command: \"FROBNICATE\"", "1:Frobnicate 3"},
        {"MouseClick NoSuchTarget\n", "Invalid arguments.", "0:MouseClick NoSuchTarget"},
        {"Message &abc\n", "Not a text number: \"&abc\".", "0:Message &abc"},
        {"Pause 1.2.3\n", "Not a number: \"1.2.3\".", "0:Pause 1.2.3"},
    };
    for (const Case& C : Cases) {
        Errors.clear();
        ErrorLines.clear();
        Finished = 0;
        Load(C.Lines);
        Playback.Play(0);
        Run();
        ASSERT_EQ(Errors.size(), 1u) << C.Lines;
        EXPECT_EQ(Errors[0], C.Message);
        EXPECT_EQ(ErrorLines[0], C.Line);
        EXPECT_EQ(
            Playback.LastError.rfind("Line " + std::to_string(std::stoi(C.Line) + 1) + " (", 0), 0u)
            << Playback.LastError;
        EXPECT_EQ(Finished, 0) << "stopped, not finished";
        EXPECT_FALSE(Playback.IsPlaying());
    }
    // A handler may go on past the error.
    Playback.OnError = [](const std::string&, bool& Abort, const std::string&, int) {
        Abort = false;
    };
    Load("Frobnicate\nMouseTo 7, 8\n");
    Playback.Play(0);
    Run();
    EXPECT_EQ(Finished, 1);
    EXPECT_EQ(Playback.GetCursor(), QPoint(7, 8));
}

TEST_F(PlaybackTest, AMessageBoxFromAnEventDoesNotReenterTheTimer) {
    // The error handler runs a modal loop, as a message box does, for 100 ms
    // while the real timer is running.
    int Depth = 0, Deepest = 0, Handled = 0;
    // Without the test clock the playback runs on its real timer. Event loops run inside the
    // handlers could then deliver timer ticks while a handler is still working.
    Playback.Clock = nullptr;
    Playback.OnCommand = [&](const std::string&, bool& Done, TKvDemoScriptUserAction&,
                             const TKvDemoScriptParams&) {
        ++Handled;
        Deepest = std::max(Deepest, ++Depth);
        RunEventLoop(100); // a dialog opened by the command
        --Depth;
        Done = true;
    };
    Playback.OnError = [&](const std::string&, bool&, const std::string&, int) {
        RunEventLoop(100);
    };
    Load("OpenSomething\nFrobnicate\nMouseTo 5, 5\n");
    // The init-capture copies the handler set above before this assignment replaces it, so Inner
    // does not call itself. Every word except OPENSOMETHING is left not done, which makes
    // "Frobnicate" an unknown-command error.
    Playback.OnCommand = [&, Inner = Playback.OnCommand](const std::string& Word, bool& Done,
                                                         TKvDemoScriptUserAction& Action,
                                                         const TKvDemoScriptParams& Params) {
        if (Word == "OPENSOMETHING")
            Inner(Word, Done, Action, Params);
    };
    Playback.Play(0);
    // Deepest == 1 shows that no tick ran a second command while the first one's 100 ms loop was
    // open. The error handler's default abort stops the playback, so the pointer never reaches 5,
    // 5.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !Playback.IsPlaying(); }, 3000));
    EXPECT_EQ(Handled, 1);
    EXPECT_EQ(Deepest, 1);
    EXPECT_NE(Playback.GetCursor(), QPoint(5, 5));
}

TEST_F(PlaybackTest, RecordsLinesWhereAsked) {
    Load("A\nB\n");
    std::vector<std::string> Seen;
    Playback.OnRecordLine = [&](int Index, const std::string& Line) {
        Seen.push_back(std::to_string(Index) + Line);
    };
    // Recorded lines are inserted into the script starting at index 1, each one after the last.
    // Play is refused while a recording is open.
    ASSERT_TRUE(Playback.StartRecording(1));
    EXPECT_FALSE(Playback.Play(0));
    Playback.RecordLine("MouseCurvedMove ZoomIn");
    Playback.RecordLine("ZoomIn");
    Playback.StopRecording();
    EXPECT_EQ(Seen, (std::vector<std::string>{"1MouseCurvedMove ZoomIn", "2ZoomIn"}));
    EXPECT_EQ(Playback.Script.ScriptLines(),
              (std::vector<std::string>{"A", "MouseCurvedMove ZoomIn", "ZoomIn", "B"}));
    EXPECT_FALSE(Playback.IsRecording());
}

// With Stem 0, the stem is chosen by the quarter of the screen that holds the tip. Upper left
// gives 1 (body below and right), upper right 2, lower left 3, lower right 4. An explicit 3 is
// kept, and 7 falls back to the quarter rule.
TEST(BalloonLayout, TheStemFollowsTheScreenHalfAndTheTipIsAtThePoint) {
    const QRect Screen(0, 0, 1280, 800);
    const QSize Text(100, 30);
    struct Case {
        QPoint Tip;
        int Stem, Expected;
        bool Below, Right; // where the body lies from the point
    };
    for (const Case& C :
         {Case{{10, 10}, 0, 1, true, true}, Case{{1270, 790}, 0, 4, false, false},
          Case{{10, 790}, 0, 3, false, true}, Case{{1270, 10}, 0, 2, true, false},
          Case{{640, 400}, 3, 3, false, true}, Case{{100, 100}, 7, 1, true, true}}) {
        const TKvBalloonLayout L = BalloonLayout(C.Tip, C.Stem, Text, Screen);
        EXPECT_EQ(L.Stem, C.Expected);
        // Body and Outline are relative to the window, so both are moved by Window.topLeft()
        // before being compared with screen points.
        const QRect Body = L.Body.translated(L.Window.topLeft());
        EXPECT_EQ(Body.center().y() > C.Tip.y(), C.Below) << C.Tip.x() << "," << C.Tip.y();
        EXPECT_EQ(Body.center().x() > C.Tip.x(), C.Right) << C.Tip.x() << "," << C.Tip.y();
        // Allows a one-pixel margin around the outline, so a tip on the outline's edge still
        // passes.
        EXPECT_TRUE(L.Outline.contains(QPointF(C.Tip - L.Window.topLeft())) ||
                    L.Outline.boundingRect()
                        .adjusted(-1, -1, 1, 1)
                        .contains(QPointF(C.Tip - L.Window.topLeft())))
            << "the stem's tip is at the point";
        EXPECT_TRUE(L.Body.contains(L.TextRect));
    }
}

// ---- On the whole program.

class ProgramPlaybackTest : public DrawToolTest {
protected:
    // There is no test clock here, so playback runs on real time and waits use the event loop.
    // Speed 40 makes 100 pixels take 2000 / 40 = 50 ms.
    void SetUp() override {
        DrawToolTest::SetUp();
        Playback.OnError = [this](const std::string& Message, bool&, const std::string&, int) {
            Errors.push_back(Message);
        };
        Playback.OnFinished = [this] { ++Finished; };
        Playback.OnStopped = [this] { ++Stopped; };
        Playback.SetMouseSpeed(40); // quick moves: 100 pixels in 50 ms
    }
    void Play(const std::string& Lines) {
        Playback.SetScript(MakeScript(Lines));
        // A failed ASSERT inside this helper returns only from the helper. The calling test then
        // goes on with whatever state Play left.
        ASSERT_TRUE(Playback.Play(0));
    }
    bool WaitEnd(int Ms = 5000) {
        return QTest::qWaitFor([this] { return !Playback.IsPlaying(); }, Ms);
    }
    void OpenSkin() {
        // The lens tool is chosen before the picture opens, so the view already has it active.
        Editor().SetActiveTool(SoftFocusLensTool);
        OpenPicture(MakeSkin(120, 90).Blemished);
    }

    TKvDemoPlayback Playback;
    std::vector<std::string> Errors;
    int Finished = 0, Stopped = 0;
};

// Mouse events that reach a widget, in window coordinates.
class TMouseLog : public QObject {
public:
    explicit TMouseLog(QWidget* Widget) { Widget->installEventFilter(this); }
    // Returns false, so the widget still receives every event it logs. The logged positions are
    // the event positions that the replay later sends back to the same viewport.
    bool eventFilter(QObject*, QEvent* Event) override {
        switch (Event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseMove: {
            const auto* Mouse = static_cast<QMouseEvent*>(Event);
            Events.push_back({Event->type(), Mouse->position().toPoint(), Mouse->buttons()});
            break;
        }
        default:
            break;
        }
        return false;
    }
    struct TEntry {
        QEvent::Type Type;
        QPoint At;
        Qt::MouseButtons Buttons;
    };
    std::vector<TEntry> Events;
    int Count(QEvent::Type Type) const {
        return static_cast<int>(std::count_if(Events.begin(), Events.end(),
                                              [Type](const TEntry& E) { return E.Type == Type; }));
    }
};

TEST_F(ProgramPlaybackTest, ClicksANamedButtonAndItsActionRuns) {
    OpenPicture(*Pattern(64, 48)->Pixels());
    Editor().SetActiveTool(SoftFocusLensTool);
    auto* Button = new QPushButton(QStringLiteral("Probe"), MainForm);
    Button->setGeometry(300, 200, 80, 30);
    Button->show();
    int Clicks = 0;
    QObject::connect(Button, &QPushButton::clicked, [&] { ++Clicks; });
    DemonstrationModule->RegisterTarget("ProbeButton", Button);

    // "ProbeButton" is found through the target just registered, while "ZoomIn" is one of the
    // module's own targets.
    Play("MouseClick ProbeButton\nMouseCurvedMove ZoomIn\nMouseClick ZoomIn\n");
    ASSERT_TRUE(WaitEnd());
    EXPECT_TRUE(Errors.empty()) << Errors.front();
    EXPECT_EQ(Finished, 1);
    // clicked fires only for a press and a release that both land on the button, so this also
    // checks where the pointer was.
    EXPECT_EQ(Clicks, 1) << "the button's own click, from a press and a release on it";
    EXPECT_LT(View()->CompareZoom(1, 1), 0) << "the zoom-in button's action ran";
    QPoint ZoomIn;
    ASSERT_TRUE(
        DemonstrationModule->ResolveTargetPoint(*ScriptParams({std::string("ZoomIn")}), ZoomIn));
    EXPECT_EQ(QCursor::pos(), ZoomIn) << "the pointer is on the button";
    // After the final click no left button may be left held.
    EXPECT_FALSE(Playback.LeftButtonHeld);
}

// Counts the clicks, double clicks and context menus it gets, and Esc.
class TClickProbe : public QWidget {
public:
    using QWidget::QWidget;
    int Presses = 0, Doubles = 0, Menus = 0, Keys = 0;

protected:
    void mousePressEvent(QMouseEvent*) override { ++Presses; }
    void mouseDoubleClickEvent(QMouseEvent*) override { ++Doubles; }
    void contextMenuEvent(QContextMenuEvent*) override { ++Menus; }
    void keyPressEvent(QKeyEvent*) override { ++Keys; }
};

TEST_F(ProgramPlaybackTest, DoubleClicksRightClicksAndEscReachTheirPlaces) {
    auto* Probe = new TClickProbe(MainForm);
    Probe->setGeometry(300, 200, 80, 40);
    Probe->setFocusPolicy(Qt::StrongFocus);
    Probe->show();
    Probe->setFocus();
    DemonstrationModule->RegisterTarget("Probe", Probe);
    // A double click sends two presses and a double-click event. The right press also raises a
    // context-menu event.
    Play("MouseDblClick Probe\nMouseRightClick Probe\nMouseClick Probe\n");
    ASSERT_TRUE(WaitEnd());
    EXPECT_TRUE(Errors.empty());
    EXPECT_EQ(Probe->Doubles, 1);
    EXPECT_EQ(Probe->Menus, 1) << "the right press asks for the context menu";
    EXPECT_EQ(Probe->Presses, 4) << "two of the double click, one right, one left";

    // Esc stops the playback and goes no further.
    Playback.SetMouseSpeed(1);
    Play("MouseMove 10, 10\n");
    QTest::keyClick(Probe, Qt::Key_Escape);
    ASSERT_TRUE(WaitEnd());
    RunEventLoop(30); // the tick that completes the stop
    EXPECT_EQ(Stopped, 1);
    // While playback runs, Esc is consumed and never reaches the focused widget.
    EXPECT_EQ(Probe->Keys, 0);
    QTest::keyClick(Probe, Qt::Key_Escape);
    EXPECT_EQ(Probe->Keys, 1) << "after the stop Esc is the program's again";
}

TEST(Balloon, LongTextsWrapAt350Pixels) {
    TKvBalloon Balloon;
    const QString Text =
        QStringLiteral("A text much wider than three hundred and fifty pixels, which "
                       "the balloon wraps into several lines of its own.");
    Balloon.ShowBalloon(50, 50, 0, Text);
    ASSERT_NE(Balloon.Window(), nullptr);
    const QFontMetrics Metrics(Balloon.Window()->font());
    // The text is first checked to be wider than the limit on one line, so the wrapping assertions
    // test something real.
    ASSERT_GT(Metrics.horizontalAdvance(Text), TKvBalloon::MaxTextWidth);
    EXPECT_LE(Balloon.Layout().TextRect.width(), TKvBalloon::MaxTextWidth);
    EXPECT_GE(Balloon.Layout().TextRect.height(), 2 * Metrics.height());
    EXPECT_EQ(Balloon.Layout().Stem, 1);
    Balloon.HideBalloon();
    // Hiding the balloon destroys its window, not just hides it.
    EXPECT_EQ(Balloon.Window(), nullptr);
}

TEST_F(ProgramPlaybackTest, ADragWithTheLensChangesThePictureAsTheUsersDragDoes) {
    OpenSkin();
    const TKvPixelBuffer Before = Current();
    TMouseLog Log(View()->viewport());
    // "MouseMove Image, 30, 30" is relative to the image. MouseDrag then presses, moves curved to
    // 90, 60 and releases.
    Play("SoftFocusLens\nMouseMove Image, 30, 30\nMouseDrag Image, 90, 60\n");
    ASSERT_TRUE(WaitEnd());
    ASSERT_TRUE(Errors.empty()) << Errors.front();
    EXPECT_EQ(Editor().ActiveTool, SoftFocusLensTool);
    EXPECT_EQ(Log.Count(QEvent::MouseButtonPress), 1);
    EXPECT_EQ(Log.Count(QEvent::MouseButtonRelease), 1);
    EXPECT_GT(Log.Count(QEvent::MouseMove), 5);
    EXPECT_FALSE(Document()->InOperation());
    const TKvPixelBuffer Played = Current();
    ASSERT_FALSE(SamePixels(Played, Before)) << "the stroke changed the picture";
    EXPECT_TRUE(Editor().CanUndo());

    // The same events from the user's mouse give the same picture.
    Editor().UndoCommand();
    ASSERT_TRUE(SamePixels(Current(), Before));
    QWidget* Port = View()->viewport();
    // Iterates over a copy, because the log's filter is still installed: each replayed event is
    // appended to Log.Events, which would invalidate iterators over it.
    for (const TMouseLog::TEntry& E : std::vector<TMouseLog::TEntry>(Log.Events)) {
        if (E.Type == QEvent::MouseButtonPress)
            QTest::mousePress(Port, Qt::LeftButton, {}, E.At);
        else if (E.Type == QEvent::MouseButtonRelease)
            QTest::mouseRelease(Port, Qt::LeftButton, {}, E.At);
        else {
            // Moves carry the buttons held at the time they were logged, so the view sees the
            // button down during the stroke exactly as it did during playback.
            QMouseEvent Move(QEvent::MouseMove, E.At, Port->mapToGlobal(E.At), Qt::NoButton,
                             E.Buttons, Qt::NoModifier);
            QApplication::sendEvent(Port, &Move);
        }
    }
    EXPECT_TRUE(SamePixels(Current(), Played));
}

TEST_F(ProgramPlaybackTest, EscOrTheUsersMouseStopsItMidDragWithTheButtonReleased) {
    OpenSkin();
    for (const bool ByEsc : {true, false}) {
        Stopped = Finished = 0;
        // A fresh log in each pass, so counts from the first pass do not leak into the second.
        TMouseLog Log(View()->viewport());
        Playback.SetMouseSpeed(1); // a slow drag: 60 pixels in 1.2 s
        Play("MouseMove Image, 20, 20\nMouseDown\nMouseCurvedMove Image, 80, 50\nMouseUp\n"
             "ZoomIn\n");
        // Waits until the curved move after MouseDown is under way, so the stop lands mid-stroke
        // with the button held.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return Log.Count(QEvent::MouseMove) > 8 && Playback.LeftButtonHeld; }, 3000));
        ASSERT_TRUE(Document()->InOperation()) << "mid-stroke";
        if (ByEsc)
            QTest::keyClick(MainForm, Qt::Key_Escape);
        else
            QCursor::setPos(Playback.GetCursor() + QPoint(200, 150)); // the user's hand
        ASSERT_TRUE(WaitEnd(2000));
        RunEventLoop(30);
        EXPECT_EQ(Stopped, 1) << ByEsc;
        EXPECT_EQ(Finished, 0);
        EXPECT_FALSE(Playback.LeftButtonHeld);
        // Stopping sends exactly one release to the view, so the tool ends its operation as it
        // would for a user's release.
        EXPECT_EQ(Log.Count(QEvent::MouseButtonRelease), 1) << "the view saw the release";
        EXPECT_FALSE(Document()->InOperation()) << "the stroke ended as a release ends it";
        EXPECT_EQ(View()->CompareZoom(1, 1), 0) << "nothing after the stop ran";
        // Undoes the stroke, so the second pass starts from the same picture.
        Editor().UndoCommand();
    }
}

TEST_F(ProgramPlaybackTest, StartingFinishesAnOpenEditOperationThroughItsTool) {
    // The elastic tool warps the picture while the button is down.
    Editor().SetActiveTool(FacePlasticTool);
    OpenPicture(MakeSkin(120, 90).Blemished);
    const TKvPixelBuffer Before = Current();
    // Stroke with false leaves the button down, so the elastic tool's operation is still open.
    Stroke({{40, 40}, {50, 45}, {60, 50}}, false);
    const TKvPixelBuffer Warped = Current();
    ASSERT_FALSE(SamePixels(Warped, Before));
    ASSERT_TRUE(Document()->InOperation());
    // Play itself finishes the open operation before the first tick: the checks below run before
    // WaitEnd.
    Play("Pause 0\n");
    EXPECT_FALSE(Document()->InOperation());
    EXPECT_TRUE(SamePixels(Current(), Warped)) << "what the tool did is kept";
    EXPECT_TRUE(SamePixels(Document()->Backup(), Warped)) << "committed: nothing left uncommitted";
    ASSERT_TRUE(WaitEnd());
    // A release arriving after the operation was finished must not start or change a stroke.
    QTest::mouseRelease(View()->viewport(), Qt::LeftButton, {}, At(60, 50));
    EXPECT_TRUE(SamePixels(Current(), Warped)) << "the late release changes nothing";
    ASSERT_TRUE(Editor().CanUndo());
    Editor().UndoCommand();
    EXPECT_TRUE(SamePixels(Current(), Before)) << "one undo step";
}

TEST_F(ProgramPlaybackTest, AMessageShowsABalloonAtThePointer) {
    OpenPicture(*Pattern(64, 48)->Pixels());
    // The escaped "\n" in the message gives two lines. The balloon stays for 0.3 s, then "Pause
    // 0.1" runs.
    Play("MouseTo 100, 100\nMessage \"Paint over the spot.\\nThen let go.\", 0.3\nPause 0.1\n");
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return Playback.Balloon && Playback.Balloon->Window(); }, 2000));
    QWidget* Window = Playback.Balloon->Window();
    EXPECT_TRUE(Window->isVisible());
    // The balloon is shown without taking activation from the program's window.
    EXPECT_FALSE(Window->isActiveWindow());
    const TKvBalloonLayout& L = Playback.Balloon->Layout();
    EXPECT_EQ(L.Stem, 1) << "the point is in the upper left of the screen";
    EXPECT_EQ(Window->geometry(), L.Window);
    EXPECT_GT(L.TextRect.height(), QFontMetrics(Window->font()).height()) << "two lines";
    // While the balloon shows, the pointer is hidden with an override cursor, and the cursor is
    // restored when playback ends.
    EXPECT_EQ(QApplication::overrideCursor() ? QApplication::overrideCursor()->shape()
                                             : Qt::ArrowCursor,
              Qt::BlankCursor)
        << "the balloon's stem stands for the pointer";
    ASSERT_TRUE(WaitEnd());
    EXPECT_EQ(Playback.Balloon->Window(), nullptr);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_TRUE(Errors.empty());
}

// The whole screen, saved as Name.png in the folder VISELLA_SHOTS names (for
// a look by eye under a real X server); nothing without it.
void Shot(const char* Name) {
    // Does nothing unless VISELLA_SHOTS is set. grabWindow(0) captures the whole primary screen.
    if (const char* Folder = std::getenv("VISELLA_SHOTS"))
        QGuiApplication::primaryScreen()->grabWindow(0).save(QString::fromLocal8Bit(Folder) + "/" +
                                                             Name + ".png");
}

TEST_F(ProgramPlaybackTest, TheLensDemonstratedOnAPortraitChangesOnlyWhereItWasDragged) {
    const TKvPixelBuffer Portrait = LoadPortrait("face.png");
    // The fixed coordinates below assume this picture's size.
    ASSERT_EQ(Portrait.Width, 160) << "tests/data/portraits/face.png";
    // The scroll tool starts active, so the lens is in effect only because the script's
    // "SoftFocusLens" line chose it.
    Editor().SetActiveTool(ScrollTool);
    OpenPicture(Portrait, "face.png");
    Shot("demo-before");
    // Speed 8 makes 100 pixels take 250 ms, slow enough for the screenshots to show the moves.
    Playback.SetMouseSpeed(8);
    Play("SoftFocusLens\nZoomIn\nZoomIn\nMouseCurvedMove Image, 30, 80\n"
         "Message \"Paint over the skin with the lens.\\nLet go to smooth it.\", 0.6\n"
         "MouseDown\nMouseCurvedMove Image, 50, 95\nMouseCurvedMove Image, 35, 105\nMouseUp\n"
         "MouseCurvedMove Image, 120, 20\n");
    bool Shown = false;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            // The first time the balloon window exists, the event loop runs 100 ms so it is
            // painted before the shot. Shown keeps this from happening more than once.
            if (!Shown && Playback.Balloon && Playback.Balloon->Window()) {
                Shown = true;
                RunEventLoop(100);
                Shot("demo-balloon");
            }
            return !Playback.IsPlaying();
        },
        15000));
    Shot("demo-after");
    if (const char* Folder = std::getenv("VISELLA_SHOTS")) { // the picture itself
        // Repaints first, so the grab shows the current picture and not a stale frame.
        View()->viewport()->repaint();
        View()->viewport()->grab().save(QString::fromLocal8Bit(Folder) + "/demo-view.png");
        const TKvPixels P = Document()->ImagePixels();
        // Copies the document's own pixels, then scales them 4 times with scaled() so single
        // pixels are easy to see.
        QImage Image(P.Width, P.Height, QImage::Format_RGB888);
        for (int y = 0; y < P.Height; ++y)
            for (int x = 0; x < P.Width; ++x) {
                const TKvPixel C = PixelAt(P, x, y);
                Image.setPixel(x, y, qRgb(C.R, C.G, C.B));
            }
        Image.scaled(P.Width * 4, P.Height * 4)
            .save(QString::fromLocal8Bit(Folder) + "/demo-picture.png");
    }
    EXPECT_TRUE(Errors.empty());
    EXPECT_EQ(Finished, 1);
    EXPECT_TRUE(Shown);
    const TKvPixelBuffer After = Current();
    int Changed = 0;
    // This rectangle encloses the stroke path from (30, 80) through (50, 95) to (35, 105).
    for (int y = 70; y < 115; ++y)
        for (int x = 20; x < 65; ++x)
            Changed += !(PixelAt(After, x, y) == PixelAt(Portrait, x, y));
    EXPECT_GT(Changed, 100) << "the stroke changed the skin under it";
    // These points are far from the stroke. (120, 20) is where the pointer ends up, but with no
    // button held it must not change anything.
    for (const TKvPoint P : {TKvPoint{2, 2}, TKvPoint{150, 170}, TKvPoint{120, 20}})
        EXPECT_EQ(PixelAt(After, P.X, P.Y), PixelAt(Portrait, P.X, P.Y)) << P.X << "," << P.Y;
}

} // namespace
