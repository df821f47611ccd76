// The demonstration vocabulary: registered commands of every kind, targets,
// the fall-through to the modules' demonstration interface, and recording.
#include "shell/ShellTestSupport.h"

#include "demo/KvDemonstration.h"
#include "shell/KvMainForm.h"
#include "support/DemoParams.h"

#include <QAction>
#include <QMenuBar>
#include <QPushButton>
#include <QToolBar>
#include <QToolButton>
#include <memory>
#include <string>
#include <vector>

namespace {

// A module answering one command and one target through the interface.
class TDemoProbe : public TKvModule, public IKvDemonstration {
public:
    TDemoProbe(std::string Command, QPoint Point) : Command(std::move(Command)), Point(Point) {}
    // Records every word offered, in order, and answers only an exact match, so the tests can see
    // which modules were asked and which one stopped the search.
    bool ExecuteCommand(TKvDemoPlayback*, const std::string& Word, TKvDemoScriptUserAction*,
                        const TKvDemoScriptParams&) override {
        Asked.push_back(Word);
        return Word == Command;
    }
    // Upper-cases the first parameter's text before comparing, so "nobody" matches a probe built
    // with "NOBODY"; only on a match does it write Where.
    bool ResolveTarget(TKvDemoPlayback*, const TKvDemoScriptParams& Params,
                       QPoint& Where) override {
        if (DemoUpperCase(DemoParamText(Params, 0)) != Command)
            return false;
        Where = Point;
        return true;
    }
    void AttachPlayback(TKvDemoPlayback*) override {}
    void DetachPlayback(TKvDemoPlayback*) override {}

    std::string Command;
    QPoint Point;
    std::vector<std::string> Asked;
};

// Collects the recorded lines; Messages is what RecordMessages reports, and the test flips it to
// show that RecordMessage writes nothing while it is false.
struct TRecorder : IKvDemoRecorder {
    std::vector<std::string> Lines;
    bool Messages = false;
    void RecordLine(const std::string& Text) override { Lines.push_back(Text); }
    bool RecordMessages() const override { return Messages; }
};

class TDemonstrationTest : public ShellTest {
protected:
    // The main form is created before the demonstration module, and Demo keeps the module for the
    // tests' shorter use.
    void SetUp() override {
        ShellTest::SetUp();
        App->CreateForm(MainForm);
        App->CreateModule(DemonstrationModule);
        Demo = DemonstrationModule;
    }
    // Wraps the values into script parameters and reports whether any handler answered the word,
    // whether a registered command or a module through the interface.
    bool Run(const std::string& Word, std::vector<TKvVariant> Values = {}) {
        return Demo->RunModuleCommand(Word, *ScriptParams(std::move(Values)));
    }
    TKvDemonstrationModule* Demo = nullptr;
    std::vector<std::string> Calls;
};

TEST_F(TDemonstrationTest, NamesMatchInAnyCaseAndTheFirstRegistrationWins) {
    Demo->RegisterAction("cropPerform", [&] { Calls.push_back("first"); });
    Demo->RegisterAction("CROPPERFORM", [&] { Calls.push_back("second"); });
    EXPECT_TRUE(Run("CropPerform"));
    EXPECT_TRUE(Run("cropperform"));
    EXPECT_EQ(Calls, (std::vector<std::string>{"first", "first"}));
    // The table holds one entry, named by the second registration's spelling; the first handler is
    // still the one called.
    EXPECT_EQ(Demo->Commands.at(0).Name, "CROPPERFORM");
    EXPECT_FALSE(Run("CropCancel"));
}

TEST_F(TDemonstrationTest, EachCommandKindReadsItsArgumentsOrItsDefault) {
    std::vector<std::string> got;
    // std::to_string writes a bool as "1" or "0" and a double with six decimals, which is why
    // Gamma's expectations read "2.000000".
    auto record = [&](auto Value) { got.push_back(std::to_string(Value)); };
    Demo->RegisterSwitch(
        "Proportional", [&](bool v) { record(v); }, true);
    Demo->RegisterSwitch(
        "Disproportional", [&](bool v) { record(v); }, false);
    Demo->RegisterValue(
        "Width", [&](int v) { record(v); }, 100);
    Demo->RegisterSecondValue(
        "Color", [&](int v) { record(v); }, 7);
    Demo->RegisterNumber(
        "Gamma", [&](double v) { record(v); }, 1.5);
    Demo->RegisterPoint(
        "Palette", [&](int x, int y) { record(x * 1000 + y); }, QPoint(3, 4));

    // A switch takes any number as true when nonzero (-1.0 gives "1") and any text as false ("yes"
    // gives "0"). A value rounds half to even (2.5 gives 2, 3.5 gives 4) and clamps 1e12 to
    // 2147483647. Text or no argument gives the default, such as Width's 100. A point packs
    // x*1000+y, so (10, 20) gives 10020. One number or a text second falls back to (3, 4), giving
    // 3004.
    struct Case {
        const char* Word;
        std::vector<TKvVariant> Args;
        const char* Expected;
    } cases[] = {
        {"Proportional", {}, "1"},
        {"Disproportional", {}, "0"},
        {"Proportional", {int32_t{0}}, "0"},
        {"Disproportional", {int32_t{5}}, "1"},
        {"Disproportional", {-1.0}, "1"},
        {"Proportional", {std::string("yes")}, "0"},
        {"Width", {int32_t{640}}, "640"},
        {"Width", {std::string("640")}, "100"},
        {"Width", {}, "100"},
        {"Width", {2.5}, "2"},
        {"Width", {3.5}, "4"},
        {"Width", {1e12}, "2147483647"},
        {"Color", {int32_t{-3}}, "-3"},
        {"Color", {std::string("red")}, "7"},
        {"Gamma", {int32_t{2}}, "2.000000"},
        {"Gamma", {0.25}, "0.250000"},
        {"Gamma", {std::string("x")}, "1.500000"},
        {"Palette", {int32_t{10}, int32_t{20}}, "10020"},
        {"Palette", {int32_t{10}, 20.0}, "10020"},
        {"Palette", {int32_t{10}}, "3004"},
        {"Palette", {int32_t{10}, std::string("y")}, "3004"},
    };
    // got is cleared per case, and the size check proves each run called exactly one callback.
    for (const Case& c : cases) {
        got.clear();
        ASSERT_TRUE(Run(c.Word, c.Args)) << c.Word;
        ASSERT_EQ(got.size(), 1u) << c.Word;
        EXPECT_EQ(got[0], c.Expected) << c.Word << " with " << c.Args.size() << " arguments";
    }
}

// A control action is called with the component given at registration as its sender, whatever case
// the word arrives in.
TEST_F(TDemonstrationTest, AControlActionGetsItsComponentAsSender) {
    QPushButton button;
    QObject* sender = nullptr;
    Demo->RegisterControlAction(
        "BrightnessContrastPerform", [&](QObject* s) { sender = s; }, &button);
    EXPECT_TRUE(Run("brightnesscontrastperform"));
    EXPECT_EQ(sender, &button);
}

// Run("Undo") asks the first probe, which declines, then the second, which answers, and both see
// the upper-cased "UNDO". Run("zoomin") stops at the first probe, so the second's list stays at
// one.
TEST_F(TDemonstrationTest, UnregisteredCommandsGoToTheModulesInCreationOrder) {
    auto* first = App->CreateModule<TDemoProbe>(std::string("ZOOMIN"), QPoint());
    auto* second = App->CreateModule<TDemoProbe>(std::string("UNDO"), QPoint());
    EXPECT_TRUE(Run("Undo"));
    EXPECT_EQ(first->Asked, std::vector<std::string>{"UNDO"});
    EXPECT_EQ(second->Asked, std::vector<std::string>{"UNDO"});
    EXPECT_TRUE(Run("zoomin"));
    EXPECT_EQ(second->Asked.size(), 1u); // the first answered
    // No module answers, so the run fails; each probe has now been offered "NOTHING" too.
    EXPECT_FALSE(Run("Nothing"));
    // A registered name never reaches the modules.
    Demo->RegisterAction("Undo", [&] { Calls.push_back("table"); });
    EXPECT_TRUE(Run("UNDO"));
    EXPECT_EQ(Calls.size(), 1u);
    EXPECT_EQ(second->Asked.size(), 2u);
}

TEST_F(TDemonstrationTest, TargetsResolveToScreenCentresOfControlsAndItems) {
    MainForm->resize(600, 400);
    QToolBar* toolbar = MainForm->AddToolbar("Standard");
    QAction* button = MainForm->AddToolbarButton(toolbar, nullptr, nullptr, "Open", -1, nullptr);
    QAction* item = MainForm->AddMenuItem("Open", {}, nullptr, MainForm->FileMenuItem, -1, nullptr);
    auto* control = new QPushButton("OK", MainForm->centralWidget());
    // The centre is found by integer halving of the size: 81/2 = 40 and 31/2 = 15, giving (40, 15)
    // relative to the control.
    control->setGeometry(10, 20, 81, 31);
    MainForm->show();
    RunEventLoop(30);

    Demo->RegisterTarget("ResizePerform", control);
    Demo->RegisterTarget("OpenButton", button);
    Demo->RegisterTarget("OpenItem", item);
    Demo->RegisterTarget("FileMenu", MainForm->FileMenuItem->menuAction());
    // A null target is not stored, so four of the five registrations are kept.
    Demo->RegisterTarget("Nobody", nullptr);
    EXPECT_EQ(Demo->Targets.size(), 4u);

    QPoint point;
    ASSERT_TRUE(Demo->ResolveTargetPoint(*ScriptParams({std::string("resizeperform")}), point));
    EXPECT_EQ(point, control->mapToGlobal(QPoint(40, 15)));
    ASSERT_TRUE(Demo->ResolveTargetPoint(*ScriptParams({std::string("OPENBUTTON")}), point));
    // A toolbar action resolves to the centre of the tool button that shows it, mapped to screen
    // coordinates.
    const QWidget* tool = toolbar->widgetForAction(button);
    EXPECT_EQ(point, tool->mapToGlobal(QPoint(tool->width() / 2, tool->height() / 2)));
    QPoint menuTitle;
    ASSERT_TRUE(Demo->ResolveTargetPoint(*ScriptParams({std::string("FileMenu")}), menuTitle));
    // A menu's own action resolves to the centre of its title in the menu bar.
    const QRect title = MainForm->Menu->actionGeometry(MainForm->FileMenuItem->menuAction());
    EXPECT_EQ(menuTitle, MainForm->Menu->mapToGlobal(QPoint(title.x() + title.width() / 2,
                                                            title.y() + title.height() / 2)));
    // An item of a closed menu points at the menu's title; of an open one, at itself.
    ASSERT_TRUE(Demo->ResolveTargetPoint(*ScriptParams({std::string("OpenItem")}), point));
    EXPECT_EQ(point, menuTitle);
    // The popup must be shown and the event loop run before the item gets an on-screen geometry of
    // its own.
    MainForm->FileMenuItem->popup(MainForm->mapToGlobal(QPoint(0, 0)));
    RunEventLoop(30);
    ASSERT_TRUE(Demo->ResolveTargetPoint(*ScriptParams({std::string("OpenItem")}), point));
    const QRect rect = MainForm->FileMenuItem->actionGeometry(item);
    EXPECT_EQ(point, MainForm->FileMenuItem->mapToGlobal(
                         QPoint(rect.x() + rect.width() / 2, rect.y() + rect.height() / 2)));
    // Closes the popup opened above.
    MainForm->FileMenuItem->hide();
}

TEST_F(TDemonstrationTest, UnknownOrAbsentTargetsFallThroughToTheModules) {
    App->CreateModule<TDemoProbe>(std::string("NOBODY"), QPoint(5, 6));
    App->CreateModule<TDemoProbe>(std::string("42"), QPoint(7, 8));
    // Because a null target is not stored, "nobody" is not found among the targets and goes on to
    // the probes.
    Demo->RegisterTarget("Nobody", nullptr);
    QPoint point;
    ASSERT_TRUE(Demo->ResolveTargetPoint(*ScriptParams({std::string("nobody")}), point));
    EXPECT_EQ(point, QPoint(5, 6));
    // A number as the name is converted to text.
    ASSERT_TRUE(Demo->ResolveTargetPoint(*ScriptParams({int32_t{42}}), point));
    EXPECT_EQ(point, QPoint(7, 8));
    EXPECT_FALSE(Demo->ResolveTargetPoint(*ScriptParams({std::string("elsewhere")}), point));
    // With no arguments there is no name to look up, and the resolution fails.
    EXPECT_FALSE(Demo->ResolveTargetPoint(*ScriptParams({}), point));
}

TEST_F(TDemonstrationTest, RecordingWritesScriptLinesOnlyWhileASinkIsSet) {
    EXPECT_FALSE(Demo->Recording());
    // Without a sink, Recording is false and both calls are dropped; the expected lines hold
    // nothing from them.
    Demo->RecordLine("ZoomIn");
    Demo->RecordMoveAndCommand("ZoomIn");

    TRecorder recorder;
    Demo->SetRecordingSink(&recorder);
    EXPECT_TRUE(Demo->Recording());
    Demo->RecordMoveAndCommand("ZoomIn");
    Demo->RecordMessage("Zoom In"); // messages are off
    // A move and a command write two lines: the move names the target alone, and the command line
    // carries the argument after a space.
    Demo->RecordMoveAndCommand("ResizeWidth", "640");
    recorder.Messages = true;
    Demo->RecordMove("Open");
    Demo->RecordMessage("Open Image");
    // Text holding a double quote is wrapped in single quotes instead, with the newline written as
    // the two characters \n.
    Demo->RecordMessage("say \"cheese\"\nnow");
    Demo->SetRecordingSink(nullptr);
    // Cleared sink: this line does not reach the recorder.
    Demo->RecordLine("after");

    EXPECT_EQ(recorder.Lines, (std::vector<std::string>{
                                  "MouseCurvedMove ZoomIn",
                                  "ZoomIn",
                                  "MouseCurvedMove ResizeWidth",
                                  "ResizeWidth 640",
                                  "MouseCurvedMove Open",
                                  "Message \"Open Image\"",
                                  "Message 'say \"cheese\"\\nnow'",
                              }));
}

TEST_F(TDemonstrationTest, ShowAtStartupIsKeptInTheSettings) {
    Demo->ShowAtStartup = false;
    ASSERT_TRUE(App->SaveSettingsPass());
    Restart();
    App->CreateForm(MainForm);
    App->CreateModule(DemonstrationModule);
    // Set to the opposite value first, so the check proves that loading the settings restored the
    // saved false.
    DemonstrationModule->ShowAtStartup = true;
    App->LoadSettingsPass();
    EXPECT_FALSE(DemonstrationModule->ShowAtStartup);
}

} // namespace
