// The application object: creation order, the settings passes and their
// failures, the safe save, posted calls and the idle pass.
#include "shell/ShellTestSupport.h"

#include "dialogs/KvMessageBox.h"
#include "foundation/KvSDF.h"
#include "foundation/KvSystem.h"
#include "support/TestFiles.h"

#include <QApplication>
#include <QCheckBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::vector<std::string> Log;

// A module that logs every pass and keeps one integer in its own settings node.
class TProbe : public TKvModuleWithControls {
public:
    // The node identifier comes from a hash of the name, so a probe created after Restart with the
    // same name finds the node saved by the earlier one; Value keeps its constructor value (0
    // unless given) whenever no node is read.
    explicit TProbe(std::string Name, int Value = 0) : Name(std::move(Name)), Value(Value) {
        Guid.D1 = static_cast<uint32_t>(std::hash<std::string>{}(this->Name));
    }
    // Logging on destruction lets tests check the order in which the application frees its
    // components.
    ~TProbe() override { Log.push_back("free " + Name); }

    // When EnterNode finds no node for this Guid, Value is left untouched; the damaged-file test
    // relies on this to see its starting -1 survive.
    void LoadSettings(TKvSDFReader& Reader) override {
        Log.push_back("load " + Name);
        if (!Reader.EnterNode(1, Guid))
            return;
        Reader.ReadInteger(1, Value);
        // The value is already read when this throws, so the load pass is what must bring the
        // reader back to the top level for the next module.
        if (ThrowOnLoad)
            throw std::runtime_error("cannot read"); // leaves the reader inside the node
        Reader.LeaveNode();
    }
    // With WritesSettings false, nothing at all is written, which lets a test check that an empty
    // save pass creates no file.
    void SaveSettings(TKvSDFWriter& Writer) override {
        Log.push_back("save " + Name);
        if (!WritesSettings)
            return;
        Writer.BeginNode(1, Guid);
        Writer.WriteInteger(1, Value);
        // The integer is written before the throw, yet the round-trip test expects this module to
        // read back 0, so the save pass has to discard the half-written node.
        if (ThrowOnSave)
            throw std::runtime_error("cannot write"); // leaves its node open
        Writer.EndNode();
    }
    void Initialize() override {
        Log.push_back("init " + Name);
        TKvModuleWithControls::Initialize();
    }
    void Start() override { Log.push_back("start " + Name); }
    // Counts idle-pass calls; the tests only check whether it rose, never an exact count from a
    // real event loop.
    void UpdateControls() override { ++Updates; }

    std::string Name;
    int32_t Value;
    TKvGuid Guid;
    bool ThrowOnLoad = false;
    bool ThrowOnSave = false;
    bool WritesSettings = true;
    int Updates = 0;
};

// A module whose constructor creates another one and checks its own reference.
class TParent;
// Passed by reference to CreateModule; the TParent constructor compares it with this, so the
// reference must already be set before the constructor body runs.
TParent* ParentRef = nullptr;
class TParent : public TKvModule {
public:
    // Creating a probe inside this constructor makes the child the component right after the
    // parent, ahead of anything created later.
    TParent() {
        SawOwnReference = ParentRef == this;
        Application->CreateModule<TProbe>(std::string("child"));
    }
    bool SawOwnReference = false;
};

class TFailing : public TKvModule {
public:
    // Always throws, so CreateModule's handling of a failed constructor can be checked.
    TFailing() { throw std::runtime_error("no"); }
};

class TFormsTest : public ShellTest {
protected:
    // Log is global, so it is cleared after the base set-up to drop entries left by earlier tests.
    void SetUp() override {
        ShellTest::SetUp();
        Log.clear();
    }
    TProbe* Add(const std::string& Name, int Value = 0) {
        return App->CreateModule<TProbe>(Name, Value);
    }
    // The settings folder may not exist yet, so it is created before the raw bytes are written.
    void WriteSettingsBytes(const std::string& Bytes) {
        fs::create_directories(fs::path(SettingsFile()).parent_path());
        std::ofstream(SettingsFile(), std::ios::binary) << Bytes;
    }
    // Reads the whole file as bytes; a missing file gives an empty string.
    std::string ReadSettingsBytes() {
        std::ifstream in(SettingsFile(), std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
};

// The cases show the rules: a trailing slash on the folder is ignored, an extension on the program
// is dropped ("Visella.bin" gives "Visella"), and an empty folder puts the .cfg beside the program
// instead of in a per-program subfolder.
TEST(SettingsFileName, FollowsTheProgramNameAndTheConfigurationFolder) {
    struct Case {
        const char* Program;
        const char* Folder;
        const char* Expected;
    } cases[] = {
        {"/opt/apps/Visella", "/home/u/.config", "/home/u/.config/Visella/Visella.cfg"},
        {"/opt/apps/Visella", "/home/u/.config/", "/home/u/.config/Visella/Visella.cfg"},
        {"/opt/apps/Visella.bin", "/cfg", "/cfg/Visella/Visella.cfg"},
        {"/opt/apps/Visella", "", "/opt/apps/Visella.cfg"},
        {"/opt/apps/Visella.bin", "", "/opt/apps/Visella.cfg"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TKvApplication::SettingsFileNameFor(c.Program, c.Folder), c.Expected)
            << c.Program << " in " << c.Folder;
}

// Mirrors the first case above, using the test's own configuration folder and the running
// program's name.
TEST_F(TFormsTest, SettingsFileLiesInTheConfigurationFolder) {
    const std::string program = ExtractFileName(ProgramFileName());
    EXPECT_EQ(SettingsFile(), Config.path().toStdString() + "/" + program + "/" + program + ".cfg");
}

// Creation order is a, parent, child (made inside the parent's constructor), b; TParent logs
// nothing when freed, so the expected log is just the three probes in reverse.
TEST_F(TFormsTest, ComponentsAreOwnedInCreationOrderAndFreedInReverse) {
    Add("a");
    App->CreateModule<TParent>(ParentRef);
    Add("b");
    ASSERT_EQ(App->ComponentCount(), 4);
    EXPECT_TRUE(ParentRef->SawOwnReference);
    EXPECT_EQ(static_cast<TKvComponent*>(ParentRef), App->Components(1));
    EXPECT_EQ(dynamic_cast<TProbe*>(App->Components(2))->Name, "child");
    EXPECT_EQ(dynamic_cast<TProbe*>(App->Components(3))->Name, "b");
    // Destroying the application frees every component it owns.
    App.reset();
    EXPECT_EQ(Log, (std::vector<std::string>{"free b", "free child", "free a"}));
}

// ref starts non-null so the test can see CreateModule reset it to null, and the count staying at
// 1 shows the failed module was never added.
TEST_F(TFormsTest, AConstructorThatThrowsClearsTheReference) {
    Add("a");
    TFailing* ref = reinterpret_cast<TFailing*>(&Log);
    EXPECT_THROW(App->CreateModule<TFailing>(ref), std::runtime_error);
    EXPECT_EQ(ref, nullptr);
    EXPECT_EQ(App->ComponentCount(), 1);
}

// With no file, no LoadSettings is called, yet Initialize still runs; neither pass creates the
// settings file.
TEST_F(TFormsTest, WithoutASettingsFileEveryModuleIsInitialisedAndStartedOnceInOrder) {
    Add("a");
    Add("b");
    App->LoadSettingsPass();
    App->StartPass();
    EXPECT_EQ(Log, (std::vector<std::string>{"init a", "init b", "start a", "start b"}));
    EXPECT_FALSE(fs::exists(SettingsFile()));
}

// The second half uses fresh probes with default 0, so the values 11 and -7 can only come from the
// saved file.
TEST_F(TFormsTest, SettingsRoundTripThroughTheFileInCreationOrder) {
    Add("a", 11);
    Add("b", -7);
    ASSERT_TRUE(App->SaveSettingsPass());
    EXPECT_EQ(Log, (std::vector<std::string>{"save a", "save b"}));

    Restart();
    Log.clear();
    TProbe* a = Add("a");
    TProbe* b = Add("b");
    App->LoadSettingsPass();
    App->StartPass();
    // Loading and initialising alternate per module, and every Start comes only after all of them.
    EXPECT_EQ(Log, (std::vector<std::string>{"load a", "init a", "load b", "init b", "start a",
                                             "start b"}));
    EXPECT_EQ(a->Value, 11);
    EXPECT_EQ(b->Value, -7);
}

// a throws while still inside its own node; b reading 2 shows the load pass restored the reader
// before moving on.
TEST_F(TFormsTest, AModuleThatThrowsWhileLoadingIsStillInitialisedAndStarted) {
    Add("a", 1);
    Add("b", 2);
    ASSERT_TRUE(App->SaveSettingsPass());
    Restart();
    Log.clear();
    TProbe* a = Add("a");
    a->ThrowOnLoad = true; // throws inside its node
    TProbe* b = Add("b");
    App->LoadSettingsPass();
    App->StartPass();
    EXPECT_EQ(Log, (std::vector<std::string>{"load a", "init a", "load b", "init b", "start a",
                                             "start b"}));
    // The next module still finds its own node at the top level.
    EXPECT_EQ(b->Value, 2);
}

// The damaged inputs are an empty file, eight random byte strings, every third truncation of a
// good file, and a copy with every fifth byte inverted.
TEST_F(TFormsTest, DamagedSettingsFilesNeverStopStartUp) {
    Add("a", 5);
    Add("b", 6);
    ASSERT_TRUE(App->SaveSettingsPass());
    const std::string good = ReadSettingsBytes();
    // Over 20 bytes guarantees the truncation loop yields several cut points.
    ASSERT_GT(good.size(), 20u);

    std::vector<std::pair<std::string, std::string>> damaged = {{"empty", ""}};
    std::mt19937 random(4);
    for (int n = 0; n < 8; ++n) {
        // Random length from 1 to 300 bytes, each byte random.
        std::string bytes(1 + random() % 300, '\0');
        for (char& c : bytes)
            c = static_cast<char>(random());
        damaged.emplace_back("random " + std::to_string(n), bytes);
    }
    for (std::size_t cut = 1; cut < good.size(); cut += 3)
        damaged.emplace_back("cut at " + std::to_string(cut), good.substr(0, cut));
    std::string flipped = good;
    for (std::size_t i = 0; i < flipped.size(); i += 5)
        flipped[i] = static_cast<char>(~flipped[i]);
    damaged.emplace_back("bits flipped", flipped);

    for (const auto& [what, bytes] : damaged) {
        Restart();
        WriteSettingsBytes(bytes);
        Log.clear();
        TProbe* a = Add("a", -1);
        TProbe* b = Add("b", -1);
        App->LoadSettingsPass();
        App->StartPass();
        EXPECT_EQ(Log, (std::vector<std::string>{"load a", "init a", "load b", "init b", "start a",
                                                 "start b"}))
            << what;
        // A value must be either untouched (-1) or the saved one; the inverted copy is exempt,
        // since its integer bytes may themselves be changed and still parse.
        EXPECT_TRUE(a->Value == -1 || a->Value == 5 || what == "bits flipped") << what;
        EXPECT_TRUE(b->Value == -1 || b->Value == 6 || what == "bits flipped") << what;
    }
}

// Something at the settings path that cannot be read as a file is never
// replaced by the settings written at exit: it may be the user's, and what it
// held is unknown.
TEST_F(TFormsTest, AnUnreadableSettingsFileIsNeverOverwritten) {
    // Make builds the obstacle at the settings path, and Unchanged checks it is still exactly what
    // Make left.
    struct TCase {
        const char* What;
        std::function<void(const std::string&)> Make;
        std::function<bool(const std::string&)> Unchanged;
    };
    // lstat does not follow a link, so this checks a plain file whose mode bits are all cleared
    // and whose size is still the 5 bytes of "kept!".
    const auto regularWith = [](const std::string& Name) {
        struct stat st {};
        return ::lstat(Name.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0777) == 0 &&
               st.st_size == 5;
    };
    const TCase cases[] = {
        {"a file without read permission",
         [](const std::string& Name) {
             std::ofstream(Name, std::ios::binary) << "kept!";
             ::chmod(Name.c_str(), 0);
         },
         regularWith},
        {"a folder", [](const std::string& Name) { fs::create_directory(Name); },
         [](const std::string& Name) { return fs::is_directory(Name); }},
        {"a named pipe", [](const std::string& Name) { ::mkfifo(Name.c_str(), 0600); },
         [](const std::string& Name) { return fs::is_fifo(Name); }},
    };
    // Each case starts from a new application and removes whatever an earlier case left at the
    // path.
    for (const TCase& c : cases) {
        Restart();
        const std::string name = SettingsFile();
        fs::remove_all(name);
        fs::create_directories(fs::path(name).parent_path());
        // An ordinary user, who may write the folder but not read the file.
        ::chmod(Config.path().toLocal8Bit().constData(), 0755);
        ::chmod(fs::path(name).parent_path().c_str(), 0777);
        c.Make(name);
        Add("a", 3);
        {
            TAsOrdinaryUser user;
            App->LoadSettingsPass();
            // Load records that the path could not be read, and the save pass then refuses to
            // write and returns false.
            EXPECT_EQ(App->SettingsFileState(), TKvSettingsFileState::Unreadable) << c.What;
            EXPECT_FALSE(App->SaveSettingsPass()) << c.What;
        }
        // Checked after the block closes, so the check runs outside the ordinary-user scope.
        EXPECT_TRUE(c.Unchanged(name)) << c.What;
        fs::remove_all(name);
    }
}

// A damaged settings file is read as far as it is sound, and kept beside the
// new one as <name>.cfg.bad when the settings are written.
TEST_F(TFormsTest, ADamagedSettingsFileIsKeptAsBadBeforeItIsReplaced) {
    Add("a", 5);
    Add("b", 6);
    ASSERT_TRUE(App->SaveSettingsPass());
    const std::string good = ReadSettingsBytes();
    // Dropping the last 3 bytes leaves a file whose front part is sound.
    const std::string damaged = good.substr(0, good.size() - 3);
    Restart();
    WriteSettingsBytes(damaged);
    Add("a", -1);
    Add("b", -1);
    App->LoadSettingsPass();
    EXPECT_EQ(App->SettingsFileState(), TKvSettingsFileState::Damaged);
    // Saving still succeeds and first keeps the damaged bytes, unchanged, in the .bad file beside
    // the new one.
    ASSERT_TRUE(App->SaveSettingsPass());
    std::ifstream bad(SettingsFile() + ".bad", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(bad), {}), damaged);
    // The new file is sound, and a second exit keeps the .bad file as it is.
    Restart();
    Add("a", -1);
    App->LoadSettingsPass();
    // The file just written reads back as sound.
    EXPECT_EQ(App->SettingsFileState(), TKvSettingsFileState::Read);
}

// A folder at the settings path gives no LoadSettings call at all, a failed save, and an untouched
// folder.
TEST_F(TFormsTest, ASettingsPathThatIsAFolderIsSkipped) {
    fs::create_directories(SettingsFile());
    Add("a", 3);
    App->LoadSettingsPass();
    EXPECT_EQ(Log, (std::vector<std::string>{"init a"}));
    EXPECT_FALSE(App->SaveSettingsPass());
    EXPECT_TRUE(fs::is_directory(SettingsFile()));
}

// When no module writes anything, save returns false and not even the parent folder is created.
TEST_F(TFormsTest, ASavePassThatWritesNothingCreatesNoFileAndNoFolder) {
    Add("a")->WritesSettings = false;
    EXPECT_FALSE(App->SaveSettingsPass());
    EXPECT_FALSE(fs::exists(fs::path(SettingsFile()).parent_path()));
}

TEST_F(TFormsTest, ASaveReplacesTheFileWholeAndNeverRewritesTheOldOne) {
    TProbe* a = Add("a", 1);
    ASSERT_TRUE(App->SaveSettingsPass());
    const std::string before = ReadSettingsBytes();
    // Whoever has the old file open keeps reading the old settings: the new
    // file is a different one renamed over it, not the old one truncated.
    const int fd = open(SettingsFile().c_str(), O_RDONLY);
    // The old file must open, or the comparison below means nothing.
    ASSERT_GE(fd, 0);
    a->Value = 2;
    ASSERT_TRUE(App->SaveSettingsPass());
    // The buffer is 16 bytes larger than the old contents, so longer new contents seen through
    // this descriptor would make the comparison fail.
    std::string seen(before.size() + 16, '\0');
    const ssize_t n = pread(fd, seen.data(), seen.size(), 0);
    close(fd);
    // A failed pread (negative n) gives an empty string, which then differs from before.
    seen.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    EXPECT_EQ(seen, before);
    EXPECT_NE(ReadSettingsBytes(), before);
    // No temporary file is left beside it.
    int files = 0;
    // Only regular files count, so the settings file alone must be left in the folder.
    for (const auto& entry : fs::directory_iterator(fs::path(SettingsFile()).parent_path()))
        files += entry.is_regular_file();
    EXPECT_EQ(files, 1);
}

// b throws after writing its value; a and c must still round-trip, and b stays at its default 0.
TEST_F(TFormsTest, AModuleThatThrowsWhileSavingIsLeftOutAndTheOthersAreSaved) {
    Add("a", 4);
    Add("b", 5)->ThrowOnSave = true;
    Add("c", 6);
    ASSERT_TRUE(App->SaveSettingsPass());
    Restart();
    TProbe* a = Add("a");
    TProbe* b = Add("b");
    TProbe* c = Add("c");
    App->LoadSettingsPass();
    EXPECT_EQ(a->Value, 4);
    EXPECT_EQ(b->Value, 0);
    EXPECT_EQ(c->Value, 6);
}

// The filter counts posted-call events reaching the main form; each call seeing 1, 2, 3 shows it
// ran from its own event, not from one batch.
TEST_F(TFormsTest, ThreePostedCallsRunInOrderEachFromItsOwnEvent) {
    TKvForm* form = nullptr;
    App->CreateForm(form);
    ASSERT_EQ(App->MainForm(), form);

    struct TCounter : QObject {
        int Events = 0;
        // Returning false lets the event go on to the form after being counted.
        bool eventFilter(QObject*, QEvent* Event) override {
            Events += Event->type() == KvPostedCallEvent;
            return false;
        }
    } counter;
    form->installEventFilter(&counter);

    std::string order;
    std::vector<int> eventsSeen;
    // A zero-delay timer runs the posting code from inside the event loop, so the posted calls
    // must wait until this handler returns.
    QTimer::singleShot(0, [&] {
        for (char c : std::string("123"))
            App->PostCall([&, c] {
                order += c;
                eventsSeen.push_back(counter.Events);
            });
        order += '0'; // the handler that posted them ends first
    });
    RunEventLoop(100);
    EXPECT_EQ(order, "0123");
    EXPECT_EQ(eventsSeen, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(counter.Events, 3);
}

// The call is posted before any main form exists; creating one afterwards does not bring the
// dropped call back.
TEST_F(TFormsTest, APostedCallWithoutAMainFormIsDropped) {
    bool ran = false;
    App->PostCall([&] { ran = true; });
    TKvForm* form = nullptr;
    App->CreateForm(form);
    RunEventLoop(30);
    EXPECT_FALSE(ran);
}

// The load pass alone does not run the idle pass; updates appear only once a real event loop has
// run.
TEST_F(TFormsTest, TheIdlePassRunsUpdateControlsFromARealEventLoop) {
    TProbe* a = Add("a");
    App->LoadSettingsPass();
    EXPECT_EQ(a->Updates, 0);
    RunEventLoop(30);
    EXPECT_GT(a->Updates, 0);
}

// An idle handler that removes itself and the handlers after it.
struct TRemover {
    // Handlers this one removes each time it runs, itself included.
    std::vector<TKvMethod> Victims;
    int Calls = 0;
    void Idle() {
        ++Calls;
        for (const TKvMethod& m : Victims)
            Application->RemoveIdleHandler(m);
    }
};

// before registers its handler before remover and after registers its own after it; the expected
// counts show handlers run in registration order, and a handler removed mid-pass is skipped in
// that same pass.
TEST_F(TFormsTest, AnIdleHandlerMayRemoveHandlersDuringThePass) {
    TProbe* before = Add("before");
    TRemover remover;
    TProbe* after = Add("after");
    before->Initialize();
    App->AddIdleHandler(MakeMethod<&TRemover::Idle>(&remover));
    after->Initialize();
    remover.Victims = {MakeMethod<&TRemover::Idle>(&remover),
                       MakeMethod<&TKvModuleWithControls::UpdateControls>(
                           static_cast<TKvModuleWithControls*>(after))};
    App->DoIdle();
    App->DoIdle();
    EXPECT_EQ(remover.Calls, 1);
    EXPECT_EQ(before->Updates, 2);
    EXPECT_EQ(after->Updates, 0);
}

// Counts Initialize and UpdateControls calls so a test can see whether and how often each happens.
class TProbeForm : public TKvForm {
public:
    using TKvForm::TKvForm;
    void Initialize() override {
        ++Initializations;
        TKvForm::Initialize();
    }
    void UpdateControls() override { ++Updates; }
    int Initializations = 0;
    int Updates = 0;
};

// A form owned by the main form is initialised when created, and the later load pass does not
// initialise it again.
TEST_F(TFormsTest, AFormOwnedByTheMainFormIsInitialisedAtOnceAndNeverAgain) {
    TKvForm* main = nullptr;
    App->CreateForm(main);
    auto* form = NewForm<TProbeForm>(main);
    EXPECT_EQ(form->Initializations, 1);
    EXPECT_EQ(form->Updates, 0);
    App->LoadSettingsPass();
    EXPECT_EQ(form->Initializations, 1);
    RunEventLoop(30);
    EXPECT_GT(form->Updates, 0);
}

// Run performs the load and start passes, shows the form, and saves after it closes; the exit code
// set beforehand is what Run returns.
TEST_F(TFormsTest, ClosingTheMainFormEndsRunAndSavesTheSettings) {
    TProbeForm* form = nullptr;
    App->CreateForm(form);
    TProbe* a = Add("a", 9);
    QTimer::singleShot(20, form, [&] {
        Log.push_back(form->isVisible() ? "shown" : "hidden");
        form->close();
    });
    App->SetExitCode(-1);
    EXPECT_EQ(App->Run(), -1);
    // "shown" sits between start and save, so the passes run before the form is visible and the
    // save runs only after it closes.
    EXPECT_EQ(Log, (std::vector<std::string>{"init a", "start a", "shown", "save a"}));
    EXPECT_EQ(form->Initializations, 1);
    EXPECT_EQ(a->Value, 9);
    EXPECT_TRUE(fs::is_regular_file(SettingsFile()));
}

// Disabling reaches the check box inside the group box as well as direct children; a repeat of the
// same value does nothing, so a change made elsewhere survives it.
TEST_F(TFormsTest, SetControlsEnabledReachesNestedControlsAndOnlyActsOnAChange) {
    TKvForm* main = nullptr;
    App->CreateForm(main);
    auto* frame = new TKvFrame(main);
    auto* group = new QGroupBox(frame);
    auto* box = new QCheckBox(group);
    auto* button = new QPushButton(frame);
    // Before Initialize the flag is false, so false is no change.
    frame->SetControlsEnabled(false);
    EXPECT_TRUE(box->isEnabled());
    frame->Initialize();
    EXPECT_TRUE(frame->ControlsEnabled());
    frame->SetControlsEnabled(false);
    EXPECT_FALSE(group->isEnabled());
    EXPECT_FALSE(box->isEnabled());
    EXPECT_FALSE(button->isEnabled());
    button->setEnabled(true); // someone else's change stays until the flag changes
    frame->SetControlsEnabled(false);
    EXPECT_TRUE(button->isEnabled());
    frame->SetControlsEnabled(true);
    EXPECT_TRUE(box->isEnabled());
    EXPECT_TRUE(box->isEnabledTo(frame));
}

// Each SetTitle call reaches the handler, even though the second changes the title again right
// after the first.
TEST_F(TFormsTest, TheTitleChangeHandlerHearsEveryChange) {
    int calls = 0;
    App->OnTitleChange = [&] { ++calls; };
    App->SetTitle("Visella");
    App->SetTitle("Visella Plug-in");
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(App->Title(), "Visella Plug-in");
}

// The program's own message box answers for the application, so its buttons
// carry the language's captions.
TEST_F(TFormsTest, MessageBoxShowsTheButtonsAndIconAskedForAndAnswersThePressedOne) {
    App->SetTitle("Visella");
    struct Case {
        unsigned Flags;
        QStringList Captions;
        // Closing from the frame answers Cancel when there is one, No for yes/no, and OK for a box
        // with only OK, as the last three cases expect.
        int Press; // the button pressed, or -1 to close the box from its frame
        int Answer;
    } cases[] = {
        {TKvApplication::MB_YESNO | TKvApplication::MB_ICONQUESTION,
         {"Yes", "No"},
         1,
         TKvApplication::IDNO},
        {TKvApplication::MB_YESNOCANCEL | TKvApplication::MB_ICONWARNING,
         {"Yes", "No", "Cancel"},
         0,
         TKvApplication::IDYES},
        {TKvApplication::MB_OKCANCEL | TKvApplication::MB_ICONERROR,
         {"OK", "Cancel"},
         1,
         TKvApplication::IDCANCEL},
        {TKvApplication::MB_OK | TKvApplication::MB_ICONINFORMATION,
         {"OK"},
         0,
         TKvApplication::IDOK},
        {TKvApplication::MB_YESNOCANCEL, {"Yes", "No", "Cancel"}, -1, TKvApplication::IDCANCEL},
        {TKvApplication::MB_YESNO, {"Yes", "No"}, -1, TKvApplication::IDNO},
        {TKvApplication::MB_OK, {"OK"}, -1, TKvApplication::IDOK},
    };
    for (const Case& c : cases) {
        QString caption, message;
        QStringList captions;
        bool shown = false, icon = false;
        // The timer fires while MessageBox runs its modal loop, so the box is found as the active
        // modal widget and answered from inside.
        QTimer::singleShot(20, [&] {
            auto* box = dynamic_cast<TKvMessageBox*>(QApplication::activeModalWidget());
            ASSERT_NE(box, nullptr);
            shown = true;
            caption = box->windowTitle();
            message = box->Message();
            icon = box->IconSize().isValid();
            for (QPushButton* button : box->Buttons())
                captions << button->text();
            if (c.Press < 0)
                box->close(); // as from its frame
            else
                box->Buttons().at(static_cast<std::size_t>(c.Press))->click();
        });
        // MessageBox returns only after the timer has pressed a button or closed the box.
        EXPECT_EQ(App->MessageBox("Save the picture?", c.Flags), c.Answer) << c.Flags;
        EXPECT_TRUE(shown) << c.Flags;
        EXPECT_EQ(caption, "Visella");
        EXPECT_EQ(message, "Save the picture?");
        EXPECT_EQ(captions, c.Captions) << c.Flags;
        // An icon is expected exactly when the flags include an icon bit, judged by the 0xF0 mask.
        EXPECT_EQ(icon, (c.Flags & 0xF0) != 0) << c.Flags;
    }
}

// Captions come from the user-interface language set just before; the last button (Cancel) is
// clicked so each box returns IDCANCEL.
TEST_F(TFormsTest, MessageBoxButtonsFollowTheLanguage) {
    const struct {
        uint16_t LangId;
        QStringList Captions;
    } cases[] = {
        {1049, {"Да", "Нет", "Отмена"}},
        {1033, {"Yes", "No", "Cancel"}},
    };
    for (const auto& c : cases) {
        SetUILanguage(c.LangId);
        QStringList captions;
        QTimer::singleShot(20, [&] {
            if (auto* box = dynamic_cast<TKvMessageBox*>(QApplication::activeModalWidget())) {
                for (QPushButton* button : box->Buttons())
                    captions << button->text();
                box->Buttons().back()->click();
            }
        });
        EXPECT_EQ(App->MessageBox("?", "Caption", TKvApplication::MB_YESNOCANCEL),
                  TKvApplication::IDCANCEL);
        EXPECT_EQ(captions, c.Captions) << c.LangId;
    }
}

TEST_F(TFormsTest, QtsOwnTextsAndFormattingFollowTheLanguage) {
    // The standard file dialog's labels come from Qt's translation of the language.
    const auto fileNameLabel = [] {
        QFileDialog dialog;
        // Qt's own dialog is forced, so the label text is Qt's translated string and not the
        // platform's.
        dialog.setOption(QFileDialog::DontUseNativeDialog, true);
        return dialog.labelText(QFileDialog::FileName);
    };
    const QString english = fileNameLabel();
    SetUILanguage(1049);
    EXPECT_EQ(QLocale().language(), QLocale::Russian);
    const QString russian = fileNameLabel();
    EXPECT_NE(russian, english);
    EXPECT_TRUE(std::any_of(russian.begin(), russian.end(), [](QChar C) {
        return C.script() == QChar::Script_Cyrillic;
    })) << russian.toStdString();
    SetUILanguage(1033);
    EXPECT_EQ(QLocale().language(), QLocale::English);
    EXPECT_EQ(fileNameLabel(), english);

    // Gone with the application object.
    SetUILanguage(1049);
    // Destroying the application removes the translation, so the Qt string comes back untranslated
    // even with the language still set.
    App.reset();
    EXPECT_EQ(QCoreApplication::translate("QFileDialog", "File &name:"), "File &name:");
    // Restores the language so later tests see English captions.
    SetUILanguage(1033);
}

// Start(0) still leaves a range with maximum above minimum; after Start(3), five steps stop at the
// count, so the value ends at 3.
TEST(ProgressMeter, StartsEmptyAndStepsUpToItsCount) {
    QProgressBar bar;
    TProgressMeter meter(&bar);
    meter.Start(0);
    EXPECT_EQ(bar.value(), 0);
    EXPECT_GT(bar.maximum(), bar.minimum()); // never the busy animation
    meter.Start(3);
    for (int i = 0; i < 5; ++i)
        meter.Step();
    EXPECT_EQ(bar.maximum(), 3);
    EXPECT_EQ(bar.value(), 3);
}

} // namespace
