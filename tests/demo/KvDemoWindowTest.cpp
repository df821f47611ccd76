// The demonstrations' window and the demonstration editor on the whole program
// (offscreen, real widgets): the list of a folder of generated scripts, a
// start from the window and the window again after the end, the questions
// before a demonstration closes the user's picture, plug-in mode (the host's
// picture saved into its exchange file, opened again afterwards, never a
// demonstration's picture handed back), and the editor's save, recording
// and languages.
#include "tools/retouch/DrawToolTestSupport.h"

#include "demo/KvDemoEditor.h"
#include "demo/KvDemoPlayback.h"
#include "demo/KvDemonstration.h"
#include "support/DemoParams.h"
#include "tools/elastic/KvFacePlasticTool.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabBar>
#include <QToolBar>
#include <fstream>

namespace {

// Binary mode writes the bytes unchanged, so CR LF pairs and 8-bit text reach the file exactly as
// given. The temporary stream closes at the end of the statement, so the file is complete before
// the next line reads it.
void WriteText(const std::string& Path, const std::string& Bytes) {
    std::ofstream(Path, std::ios::binary) << Bytes;
}

// Put in front of the first script in the round-trip test, so that Save As must write these
// leading bytes back unchanged.
const std::string Bom = "\xEF\xBB\xBF";

// Each test gets its own temporary folder of scripts. SetUp points the demonstration module and
// the editor's image folder at it, and TearDown stops any demonstration still playing before the
// base fixture ends.
class DemoWindowTest : public DrawToolTest {
protected:
    // The base SetUp runs first because Module() and Editor() reach objects it creates. The folder
    // is stored with a trailing slash. LastIndex is reset to 0 so that every window opens with a
    // known selection.
    void SetUp() override {
        DrawToolTest::SetUp();
        // Stops the test at once if the temporary folder could not be created, instead of listing
        // scripts from a wrong path.
        ASSERT_TRUE(Demos.isValid());
        Module().DemosFolder = Demos.path().toStdString() + "/";
        Editor().ImagesFolder = Module().DemosFolder;
        Module().LastIndex = 0;
    }
    void TearDown() override {
        // A demonstration left playing, such as the 5-second pause in the question test, would
        // outlive the test. OnCancelQuery is cleared so that the abort runs without the stop
        // query, and Tick lets the playback act on the abort before the base TearDown.
        if (Module().Playback->IsPlaying()) {
            Module().Playback->OnCancelQuery = nullptr;
            Module().Playback->UserAbort();
            Module().Playback->Tick();
        }
        DrawToolTest::TearDown();
    }
    // Returns the global module by reference without a null check.
    static TKvDemonstrationModule& Module() { return *DemonstrationModule; }
    // Gives the full path of a file inside this test's temporary folder.
    std::string DemoPath(const std::string& Name) const {
        return Demos.filePath(QString::fromStdString(Name)).toStdString();
    }
    // A script Name.dsc titled Title (English) showing Image, with Lines.
    void Script(const std::string& Name, const std::string& Title, const std::string& Image = {},
                const std::string& Lines = "Pause 0.02\n") {
        // Script("z", "cherry", "cherry.png") writes z.dsc with Image=cherry.png, the default
        // "Pause 0.02" line and a [1033] section holding Title=cherry. Lines must end with a
        // newline, or the [1033] header would join the last command's line.
        WriteText(DemoPath(Name + ".dsc"), "[Info]\nImage=" + Image + "\n[Script]\n" + Lines +
                                               "[1033]\nTitle=" + Title + "\n");
    }
    // Runs the event loop until Done, at most Ms milliseconds.
    static bool Until(const std::function<bool()>& Done, int Ms = 5000) {
        // Polls in 10 ms slices, so with Ms 5000 it makes at most 500 passes. Done is checked once
        // more after the loop, so a condition that became true during the last slice still counts.
        // Only the requested slices are counted, not the time the loop really took.
        for (int waited = 0; waited < Ms && !Done(); waited += 10)
            RunEventLoop(10);
        return Done();
    }
    // Shows the window; Answer gets it while it is open.
    static void WithWindow(const std::function<void(TKvDemonstrationForm&)>& Answer) {
        // The handler is registered before ShowDemonstrations, because the modal window blocks
        // until it closes. Any other dialog is a failure and is closed, so that ShowDemonstrations
        // can return and the test goes on.
        WhenModal([Answer](QWidget* Dialog) {
            auto* form = qobject_cast<TKvDemonstrationForm*>(Dialog);
            if (!form) {
                ADD_FAILURE() << "another dialog: " << Dialog->metaObject()->className();
                Dialog->close();
                return;
            }
            Answer(*form);
        });
        Module().ShowDemonstrations();
    }
    // Returns the item texts in list order, as the user sees them.
    static QStringList Captions(const QListWidget& List) {
        QStringList captions;
        for (int i = 0; i < List.count(); ++i)
            captions << List.item(i)->text();
        return captions;
    }

    // Removed together with the fixture, so each test starts with an empty folder. The
    // empty-folder test relies on this.
    QTemporaryDir Demos;
};

// notes.txt lacks the .dsc extension, so only the three scripts are listed. Each case opens the
// window with a stored LastIndex, reads what it shows, and closes it.
TEST_F(DemoWindowTest, ListsTheScriptsByTitleWithThumbnailsAndKeepsThePosition) {
    Picture("unused.png");
    // Only cherry's picture exists, which gives the single real thumbnail. banana names a missing
    // file and Apple names no picture at all.
    ASSERT_TRUE(WritePicture(DemoPath("cherry.png"), 400, 300, KvFormatJpeg));
    Script("z", "cherry", "cherry.png");
    Script("a", "banana", "missing.png");
    Script("m", "Apple");
    WriteText(DemoPath("notes.txt"), "[Info]\nTitle=not a script\n");

    struct Case {
        int LastIndex;
        int Selected; // what the window selects
        int Stored;   // LastIndex after a Close with that selection
    };
    // 1 is a valid row, so it is selected and kept. 7 is past the three rows, so the last row, 2,
    // is selected, and Close stores 2. -1 selects nothing, so Start stays disabled and -1 is
    // stored.
    for (const Case& c : {Case{1, 1, 1}, Case{7, 2, 2}, Case{-1, -1, -1}}) {
        Module().LastIndex = c.LastIndex;
        QStringList captions;
        // -2 differs from -1, which means no selection, so a handler that never ran shows up as a
        // mismatch.
        int selected = -2;
        bool startEnabled = false;
        std::vector<QImage> icons;
        WithWindow([&](TKvDemonstrationForm& Form) {
            captions = Captions(*Form.DemoListView);
            selected = Form.SelectedIndex();
            startEnabled = Form.StartButton->isEnabled();
            EXPECT_EQ(Form.windowTitle(), QStringLiteral("Demonstrations"));
            EXPECT_EQ(Form.StartButton->text(), QStringLiteral("Start"));
            EXPECT_EQ(Form.CloseButton->text(), QStringLiteral("Close"));
            EXPECT_TRUE(Form.StartButton->isDefault());
            // Thumbnails load after the window appears, so the test waits until none are pending
            // before it checks Start and the selection.
            EXPECT_TRUE(Until([&] { return Form.PendingThumbnails() == 0; }));
            EXPECT_EQ(Form.StartButton->isEnabled(), c.Selected >= 0) << "after idle passes";
            EXPECT_EQ(Form.SelectedIndex(), c.Selected);
            // With VISELLA_SHOTS naming a folder, the window is saved there for a look.
            if (const char* shots = std::getenv("VISELLA_SHOTS"))
                Form.grab().save(QString::fromLocal8Bit(shots) +
                                 QStringLiteral("/demonstrations.png"));
            // The icons are rendered at the cell size and converted to RGB888, so comparisons and
            // pixel reads do not depend on the icon's own format or alpha.
            for (int i = 0; i < Form.DemoListView->count(); ++i)
                icons.push_back(Form.DemoListView->item(i)
                                    ->icon()
                                    .pixmap(TKvDemonstrationForm::CellSize())
                                    .toImage()
                                    .convertToFormat(QImage::Format_RGB888));
            // Closing the window ends the modal loop, so ShowDemonstrations returns and the values
            // captured above can be checked.
            Form.CloseButton->click();
        });
        // Sorting is by title, not by file name: the file names z, a and m would have given
        // cherry, banana, Apple.
        EXPECT_EQ(captions, (QStringList{"Apple", "banana", "cherry"})) << "by title, any case";
        EXPECT_EQ(selected, c.Selected) << c.LastIndex;
        EXPECT_EQ(startEnabled, c.Selected >= 0);
        EXPECT_EQ(Module().LastIndex, c.Stored);
        EXPECT_FALSE(Module().Playback->IsPlaying());
        // No picture and a missing one: the default picture. cherry.png: its
        // thumbnail, in a grey frame.
        ASSERT_EQ(icons.size(), 3u);
        // The missing picture and the absent one both fall back to the same default icon.
        EXPECT_EQ(icons[0], icons[1]);
        EXPECT_NE(icons[2], icons[0]);
        const QImage& icon = icons[2];
        // The grey is checked at the top-left corner and at the middle of the right edge, which is
        // the frame. A centre that is not white shows the picture was drawn inside it.
        EXPECT_EQ(icon.pixelColor(0, 0), QColor(203, 203, 203));
        EXPECT_EQ(icon.pixelColor(icon.width() - 1, icon.height() / 2), QColor(203, 203, 203));
        EXPECT_NE(icon.pixelColor(icon.width() / 2, icon.height() / 2), QColor(Qt::white));
    }

    // The check box writes the setting at once.
    Module().ShowAtStartup = true;
    // One click unchecks the box, which starts out checked because ShowAtStartup was set to true
    // above.
    WithWindow([](TKvDemonstrationForm& Form) {
        EXPECT_TRUE(Form.ShowAtStartupCheckBox->isChecked());
        Form.ShowAtStartupCheckBox->click();
        Form.CloseButton->click();
    });
    EXPECT_FALSE(Module().ShowAtStartup);
    // After Restart and CreateForm, the fresh module still holds the default true. Only
    // LoadSettingsPass reads the stored value, so a false afterwards proves the click was saved,
    // not just kept in memory.
    Restart();
    App->CreateForm(Model);
    ASSERT_TRUE(DemonstrationModule->ShowAtStartup);
    App->LoadSettingsPass();
    EXPECT_FALSE(DemonstrationModule->ShowAtStartup) << "saved when clicked";
}

// The folder is empty, so the window has no rows. Selecting row 0 and double-clicking must neither
// start anything nor fail.
TEST_F(DemoWindowTest, AnEmptyFolderListsNothingAndStartStaysDisabled) {
    bool enabled = true;
    int count = -1;
    WithWindow([&](TKvDemonstrationForm& Form) {
        count = Form.DemoListView->count();
        enabled = Form.StartButton->isEnabled();
        Form.DemoListView->setCurrentRow(0);
        QTest::mouseDClick(Form.DemoListView->viewport(), Qt::LeftButton);
        Form.CloseButton->click();
    });
    EXPECT_EQ(count, 0);
    EXPECT_FALSE(enabled);
    EXPECT_FALSE(Module().HasDemonstrations());
}

// Each script pauses 0.05 s, long enough to look at the title and menu while it plays but short
// for the wait on its end.
TEST_F(DemoWindowTest, StartPlaysAndTheWindowOpensAgainWithTheNextSelected) {
    Script("first", "One", {}, "Pause 0.05\n");
    Script("second", "Two", {}, "Pause 0.05\n");
    QString shown;
    int reopenedAt = -2;
    int helpEnabledWhilePlaying = -1;
    WithWindow([&](TKvDemonstrationForm& Form) {
        // Row 0 is "One". When it ends, the window comes back with row 1 selected.
        Form.DemoListView->setCurrentRow(0);
        Form.StartButton->click();
    });
    ASSERT_TRUE(Module().Playback->IsPlaying());
    EXPECT_EQ(App->Title(), QStringLiteral("Visella - One"));
    Idle();
    // Stored as an int, so that -1 would show the item was never read.
    helpEnabledWhilePlaying = Module().DemoMenuItem->isEnabled() ? 1 : 0;
    EXPECT_EQ(helpEnabledWhilePlaying, 0) << "the Help item waits while a demonstration plays";
    // The message 725; then the posted window, which shows the next one.
    WhenModal([&](QWidget* Dialog) {
        if (auto* form = qobject_cast<TKvDemonstrationForm*>(Dialog)) {
            ADD_FAILURE() << "the window before the message";
            form->CloseButton->click();
            return;
        }
        shown += static_cast<TKvMessageBox*>(Dialog)->Message();
        PressButton(Dialog, QStringLiteral("OK"));
        WhenModal([&](QWidget* Next) {
            if (auto* form = qobject_cast<TKvDemonstrationForm*>(Next))
                reopenedAt = form->SelectedIndex();
            Next->close();
        });
    });
    // Waits until the second handler has run, so that the window was reposted after OK.
    ASSERT_TRUE(Until([&] { return reopenedAt != -2; }));
    EXPECT_TRUE(shown.contains(QStringLiteral("The demonstration is over.")))
        << shown.toStdString();
    EXPECT_EQ(reopenedAt, 1);
    EXPECT_EQ(App->Title(), QStringLiteral("Visella"));
    Idle();
    EXPECT_TRUE(Module().DemoMenuItem->isEnabled());
}

// Each case starts PlayDemo on a picture that is changed and unsaved. The last case leaves the
// demonstration playing, and the code after the loop stops it.
TEST_F(DemoWindowTest, AModifiedPictureAsksBeforeItClosesAndNoKeepsEverything) {
    Script("demo", "Blemishes", {}, "Pause 5\n");
    ASSERT_TRUE(Editor().OpenFile(Picture("mine.png")));
    CommitPixel(3, 3, MakePixel(250, 0, 0));
    Idle();
    const QString title = MainForm->windowTitle();
    ASSERT_EQ(title, QStringLiteral("*mine.png - Visella"));

    // No: nothing changes. Yes, then Cancel at the question to save: nothing
    // changes either. Yes, then No: the picture closes unsaved and it plays.
    struct Case {
        QString First, Second;
        bool Plays;
    };
    for (const Case& c :
         {Case{"No", "", false}, Case{"Yes", "Cancel", false}, Case{"Yes", "No", true}}) {
        QString asked;
        WhenModal([&](QWidget* Box) {
            asked += static_cast<TKvMessageBox*>(Box)->Message() + QLatin1Char('\n');
            // The second answer is queued before the first button is pressed, because the save
            // question appears while the first question is being answered. An empty Second means
            // no save question is expected.
            if (!c.Second.isEmpty())
                AnswerNext(c.Second, &asked);
            PressButton(Box, c.First);
        });
        Module().PlayDemo("demo");
        EXPECT_TRUE(asked.contains(QStringLiteral(
            "The demonstration will close the open image. Do you want to continue?")))
            << asked.toStdString();
        EXPECT_EQ(Module().Playback->IsPlaying(), c.Plays) << c.First.toStdString();
        if (!c.Plays) {
            ASSERT_NE(Document(), nullptr);
            EXPECT_EQ(PixelAt(Document()->ImagePixels(), 3, 3), MakePixel(250, 0, 0));
            EXPECT_FALSE(Document()->Saved);
            Idle();
            EXPECT_EQ(MainForm->windowTitle(), title);
        } else {
            EXPECT_TRUE(asked.contains(QStringLiteral("Do you want to save the changes")));
            EXPECT_EQ(Document(), nullptr);
            Idle();
            EXPECT_EQ(MainForm->windowTitle(), QStringLiteral("Visella - Blemishes"));
        }
    }
    // A missing script: nothing happens.
    Module().Playback->OnCancelQuery = nullptr;
    Module().Playback->UserAbort();
    Module().Playback->Tick();
    // No script file "nothing" exists in the folder.
    Module().PlayDemo("nothing");
    EXPECT_FALSE(Module().Playback->IsPlaying());
}

// The titles sort as Bad, Long, so row 1 starts the 5-second script, which is still playing when
// Esc is pressed.
TEST_F(DemoWindowTest, StopAndErrorPutTheTitleBackAndTellTheTool) {
    Script("long", "Long", {}, "Pause 5\n");
    Script("bad", "Bad", {}, "Pause 0.02\nNoSuchCommand 1\n");
    // Esc, then No: it goes on; Esc, then Yes: it stops, the window comes back.
    WithWindow([](TKvDemonstrationForm& Form) {
        Form.DemoListView->setCurrentRow(1);
        Form.StartButton->click();
    });
    ASSERT_TRUE(Module().Playback->IsPlaying());
    QString asked;
    AnswerNext(QStringLiteral("No"), &asked);
    // Esc on the main window puts the stop question. The No queued just before answers it, and
    // playback goes on.
    QTest::keyClick(MainForm, Qt::Key_Escape);
    EXPECT_TRUE(asked.contains(QStringLiteral("Do you want to stop the demonstration?")));
    EXPECT_TRUE(Module().Playback->IsPlaying());
    AnswerNext(QStringLiteral("Yes"));
    QTest::keyClick(MainForm, Qt::Key_Escape);
    EXPECT_FALSE(Module().Playback->IsPlaying());
    EXPECT_EQ(App->Title(), QStringLiteral("Visella"));
    bool reopened = false;
    // A demonstration stopped after a start from the window reposts the window. This handler
    // records that and closes it.
    WhenModal([&](QWidget* Dialog) {
        reopened = qobject_cast<TKvDemonstrationForm*>(Dialog) != nullptr;
        Dialog->close();
    });
    ASSERT_TRUE(Until([&] { return reopened; }));

    // An unknown command: the message names it and its line; the title goes back.
    QString error;
    // The error message is caught and answered with OK.
    AnswerNext(QStringLiteral("OK"), &error);
    Module().PlayDemo("bad");
    ASSERT_TRUE(Until([&] { return !Module().Playback->IsPlaying(); }));
    EXPECT_TRUE(
        error.contains(QStringLiteral("Unknown command: \"NOSUCHCOMMAND\"\nNoSuchCommand 1")))
        << error.toStdString();
    EXPECT_EQ(App->Title(), QStringLiteral("Visella"));
}

// A face-plastic drag leaves an edit pending. Starting a demonstration must end it as if OK were
// pressed, keeping the warped pixels as a single undo step.
TEST_F(DemoWindowTest, APendingElasticEditEndsAsOkBeforeADemonstration) {
    Script("demo", "Demo", {}, "Pause 0.02\n");
    OpenPicture(LoadPortrait("face.png"));
    ChooseTool(FacePlasticTool);
    const TKvPixelBuffer before = Current();
    Drag({40, 40}, {70, 60});
    ASSERT_TRUE(FacePlasticTool->EditPending);
    const TKvPixelBuffer warped = Current();
    ASSERT_FALSE(SamePixels(before, warped));
    // The picture stays open here, so that what became of the edit shows.
    Module().CloseDocumentsOnStart = false;
    // Queued before PlayDemo. It answers the end message, which arrives while the final Until
    // runs.
    AnswerNext(QStringLiteral("OK")); // the end
    Module().PlayDemo("demo");
    ASSERT_TRUE(Module().Playback->IsPlaying());
    EXPECT_FALSE(FacePlasticTool->EditPending) << "the other tools are free again";
    EXPECT_TRUE(SamePixels(Current(), warped)) << "kept as the user saw it";
    // One undo step takes the whole edit back.
    Editor().Undo();
    EXPECT_TRUE(SamePixels(Current(), before));
    // Waits for the 0.02 s script to end, so TearDown finds nothing playing.
    EXPECT_TRUE(Until([&] { return !Module().Playback->IsPlaying(); }));
}

// Plug-in mode: the host's picture goes into its exchange file when a
// demonstration starts and comes back after it; a demonstration's picture is
// never written, neither into its own file nor to the host.
TEST_F(DemoWindowTest, PluginModeSavesTheHostsPictureAndOpensItAgain) {
    ASSERT_TRUE(WritePicture(DemoPath("portrait.png"), 40, 30, KvFormatPng, 5));
    Script("demo", "Demo", "portrait.png", "ImageOpen portrait.png\nPause 0.05\n");
    // The demonstration's picture is kept byte for byte, to prove later that it is never saved.
    const std::vector<uint8_t> demoPicture = ReadBytes(DemoPath("portrait.png"));
    const std::string exchange = PathOf("exchange.tmp");
    // The host's exchange file, built with the numbers 20, 10, 3 and 60. Opening it puts the
    // editor into plug-in mode.
    WriteBytes(exchange, ExchangeFile(20, 10, 3, 60));
    ASSERT_TRUE(Editor().OpenFile(exchange));
    ASSERT_TRUE(Editor().PluginMode);
    // Changes pixel (2, 2) to green 250, the change that must reach the exchange file.
    CommitPixel(2, 2, MakePixel(10, 250, 10));

    // Started from the window: Yes saves into the exchange file and closes.
    WithWindow([](TKvDemonstrationForm& Form) {
        Form.DemoListView->setCurrentRow(0);
        // Queued inside the handler before Start, so it answers the question about closing the
        // open image with Yes.
        AnswerNext(QStringLiteral("Yes"));
        Form.StartButton->click();
    });
    ASSERT_TRUE(Module().Playback->IsPlaying());
    EXPECT_EQ(App->ExitCode(), -1) << "the user has not said OK";
    EXPECT_EQ(Module().PluginFileName, exchange);
    const std::vector<uint8_t> saved = ReadBytes(exchange);
    // The file is read as a 36-byte header followed by rows of 60 bytes. Ten rows give at least
    // 636 bytes.
    ASSERT_GE(saved.size(), 36u + 60 * 10);
    // 36 + 2 × 60 + 2 × 3 + 1 = 163 is the middle byte of pixel (2, 2), three bytes per pixel,
    // which holds the 250 committed above.
    EXPECT_EQ(saved[36 + 2 * 60 + 2 * 3 + 1], 250) << "the change is in the exchange file";
    // ImageOpen in the script opens the demonstration's picture a moment after the start. It is
    // flagged as a demonstration document.
    ASSERT_TRUE(Until([&] { return Document() != nullptr; }));
    EXPECT_TRUE(Document()->DemoDocument);
    CommitPixel(1, 1, MakePixel(0, 0, 0)); // the demonstration changes its picture

    // The end, then the window again with the demonstration's changed picture
    // open: starting again closes that one unsaved and keeps the exchange
    // file's name; after that end, closing the window brings the host's
    // picture back.
    QString asked;
    // The handlers form a chain in the order the dialogs come: end message, window (start again),
    // end message, window (closed). Each one registers the next before it acts.
    WhenModal([&](QWidget* Box) {
        PressButton(Box, QStringLiteral("OK"));
        WhenModal([&](QWidget* Window) {
            auto* form = qobject_cast<TKvDemonstrationForm*>(Window);
            ASSERT_NE(form, nullptr);
            form->DemoListView->setCurrentRow(0);
            AnswerNext(QStringLiteral("Yes"), &asked);
            form->StartButton->click();
            WhenModal([](QWidget* End) {
                PressButton(End, QStringLiteral("OK"));
                WhenModal([](QWidget* Again) { Again->close(); });
            });
        });
    });
    // The host's picture is back once the open document is no longer the demonstration's.
    ASSERT_TRUE(Until([&] { return Document() && !Document()->DemoDocument; }));
    EXPECT_TRUE(asked.contains(QStringLiteral("close the open image"))) << asked.toStdString();
    // The demonstration's changed picture is closed without the save question.
    EXPECT_FALSE(asked.contains(QStringLiteral("save the changes"))) << "closed unsaved";
    EXPECT_EQ(Document()->FileName, exchange);
    EXPECT_EQ(PixelAt(Document()->ImagePixels(), 2, 2), MakePixel(10, 250, 10));
    // Cleared once the host's picture has been opened again.
    EXPECT_TRUE(Module().PluginFileName.empty());
    EXPECT_EQ(ReadBytes(DemoPath("portrait.png")), demoPicture) << "never saved";

    // Started by name (no window): the end itself brings the picture back.
    AnswerNext(QStringLiteral("Yes"));
    Module().PlayDemo("demo");
    ASSERT_TRUE(Module().Playback->IsPlaying());
    // Answers the end message. In this run no window follows it.
    AnswerNext(QStringLiteral("OK"));
    ASSERT_TRUE(Until([&] {
        return !Module().Playback->IsPlaying() && Document() && !Document()->DemoDocument;
    }));
    EXPECT_EQ(Document()->FileName, exchange);
    EXPECT_EQ(ReadBytes(DemoPath("portrait.png")), demoPicture);
}

// Builds by hand the state a demonstration leaves: the host's picture closed into its exchange
// file, with that name as PluginFileName, and the demonstration's picture open and changed. OK
// must then write back the host's picture, not the open one.
TEST_F(DemoWindowTest, OkInPluginModeNeverHandsBackADemonstrationsPicture) {
    ASSERT_TRUE(WritePicture(DemoPath("portrait.png"), 40, 30, KvFormatPng, 5));
    const std::vector<uint8_t> demoPicture = ReadBytes(DemoPath("portrait.png"));
    const std::string exchange = PathOf("exchange.tmp");
    WriteBytes(exchange, ExchangeFile(20, 10, 3, 60));
    ASSERT_TRUE(Editor().OpenFile(exchange));
    CommitPixel(2, 2, MakePixel(10, 250, 10));
    // As a demonstration leaves it: the host's picture in its exchange file,
    // the demonstration's picture open and changed.
    std::string closed;
    // Closes the host's picture and reports its file name in closed, which is then stored as the
    // module would store it at a start.
    ASSERT_TRUE(Editor().DemoCloseDocuments(closed));
    Module().PluginFileName = closed;
    ASSERT_TRUE(
        Module().RunModuleCommand("ImageOpen", *ScriptParams({std::string("portrait.png")})));
    ASSERT_TRUE(Document() && Document()->DemoDocument);
    CommitPixel(1, 1, MakePixel(0, 0, 0));

    // OK ends the program with exit code 0 and hides the main window.
    Editor().OkButton->trigger();
    EXPECT_EQ(App->ExitCode(), 0);
    EXPECT_FALSE(MainForm->isVisible());
    EXPECT_EQ(ReadBytes(DemoPath("portrait.png")), demoPicture);
    const std::vector<uint8_t> returned = ReadBytes(exchange);
    // Exactly 636 bytes, the layout of the 20 by 10 host picture, not that of the 40 by 30
    // demonstration picture.
    ASSERT_EQ(returned.size(), 36u + 60 * 10);
    EXPECT_EQ(returned[36 + 2 * 60 + 2 * 3 + 1], 250) << "the host gets its own picture";
    // The byte at offset 20 still holds the 20 that ExchangeFile wrote for the host's picture.
    EXPECT_EQ(returned[20], 20) << "at its own size";
}

// ---------------------------------------------------------------------------
// The editor.

class DemoEditorTest : public DemoWindowTest {
protected:
    // Opened with Ctrl+Shift+D. If the shortcut fails, the failure is recorded and CmDemoEditor
    // opens the form directly, so the test can go on.
    TKvDemoEditorForm& Open() {
        QTest::keyClick(MainForm, Qt::Key_D, Qt::ControlModifier | Qt::ShiftModifier);
        EXPECT_NE(DemoEditorModule->Form, nullptr) << "Ctrl+Shift+D";
        if (!DemoEditorModule->Form)
            DemoEditorModule->CmDemoEditor();
        return *DemoEditorModule->Form;
    }
    // Returns the tab captions in order: Info, Script, then one per language section.
    static QStringList Tabs(const TKvDemoEditorForm& Form) {
        QStringList tabs;
        for (int i = 0; i < Form.SectionsTabControl->count(); ++i)
            tabs << Form.SectionsTabControl->tabText(i);
        return tabs;
    }
};

TEST_F(DemoEditorTest, ScriptsKeepTheirBytesThroughOpenAndSaveAs) {
    // A UTF-8 script with the leading mark, CR LF line ends and a [1049] section in Cyrillic.
    const std::string cyrillic = Bom + "[Info]\r\nTitle=Demo\r\n[Script]\r\nMessage %Hint\r\n"
                                       "[1049]\r\nTitle=Удаление пятен\r\nHint=Закрасьте пятно\r\n";
    // An 8-bit script without the mark, whose 1049 title is in single bytes.
    const std::string cp1251 =
        "[Info]\r\n[Script]\r\nPause\r\n[1049]\r\nTitle=\xD3\xE4\xE0\xEB\xE5\xED\xE8\xE5\r\n";
    TKvDemoEditorForm& form = Open();
    EXPECT_FALSE(DemoEditorModule->DemoEditorMenuItem->isVisible());
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Demo Editor"));
    int round = 0;
    // Each round opens a script, goes through its tabs and saves it under another name. The saved
    // bytes must equal the input, including line ends, the mark or its absence, and the encoding.
    for (const std::string& bytes : {cyrillic, cp1251}) {
        ++round;
        const std::string in = PathOf("in" + std::to_string(round) + ".dsc");
        const std::string out = PathOf("out" + std::to_string(round) + ".dsc");
        WriteText(in, bytes);
        ChooseFileNext(QString::fromStdString(in));
        form.OpenMenuItem->trigger();
        ASSERT_EQ(Tabs(form), (QStringList{"Info", "Script", "1049"}));
        // Opening a script selects the Script tab, index 1.
        EXPECT_EQ(form.SectionsTabControl->currentIndex(), 1) << "the Script tab";
        // Through every tab and back.
        form.SectionsTabControl->setCurrentIndex(2);
        // Only the 8-bit title's prefix is compared, since its text is not checked here.
        EXPECT_TRUE(form.ScriptMemo->toPlainText().startsWith(
            bytes == cyrillic ? QStringLiteral("Title=Удаление") : QStringLiteral("Title=")));
        // Going from tab 2 to tab 0 makes the memo store and reload its sections before the save.
        form.SectionsTabControl->setCurrentIndex(0);
        ChooseFileNext(QString::fromStdString(out));
        form.SaveAsMenuItem->trigger();
        std::ifstream file(out, std::ios::binary);
        const std::string written((std::istreambuf_iterator<char>(file)), {});
        EXPECT_EQ(written, bytes);
    }

    // An edited Russian line in an 8-bit script: the script turns UTF-8 with
    // its mark, and reads back as typed.
    form.SectionsTabControl->setCurrentIndex(2);
    // A Cyrillic title typed into the 1049 section of the 8-bit script just saved.
    form.ScriptMemo->setPlainText(QStringLiteral("Title=Пятна"));
    ChooseFileNext(QString::fromStdString(PathOf("edited.dsc")));
    form.SaveToolButton->trigger();
    TKvDemoScript back;
    std::string error;
    // The saved file is read back with the script loader, independent of the editor.
    ASSERT_TRUE(back.LoadFromFile(PathOf("edited.dsc"), error));
    EXPECT_TRUE(back.ByteOrderMark);
    EXPECT_EQ(back.LocalValue("Title", 1049, 1033), "Пятна");
}

TEST_F(DemoEditorTest, RecordingAClickOnZoomInAppendsItsLines) {
    ASSERT_TRUE(Editor().OpenFile(Picture("mine.png", 400, 300)));
    TKvDemoEditorForm& form = Open();
    form.SectionsTabControl->setCurrentIndex(1);
    // The existing text has no final newline, so the recorder starts the recorded lines on a new
    // line.
    form.ScriptMemo->setPlainText(QStringLiteral("Pause 1\nMessage \"Hello\""));
    Idle();
    EXPECT_TRUE(form.RecordToolButton->isEnabled());
    EXPECT_FALSE(form.StopToolButton->isEnabled());
    form.RecordToolButton->trigger();
    Idle();
    EXPECT_FALSE(form.ScriptMemo->isEnabled());
    EXPECT_TRUE(form.StopToolButton->isEnabled());
    EXPECT_FALSE(form.PlayToolButton->isEnabled());
    // Recording watches real clicks on the toolbar's widget, so the button is clicked through its
    // widget, not its action.
    QWidget* zoomIn = Editor().StandardToolbar->widgetForAction(Editor().ZoomInButton);
    ASSERT_NE(zoomIn, nullptr);
    QTest::mouseClick(zoomIn, Qt::LeftButton);
    form.StopToolButton->trigger();
    Idle();
    EXPECT_TRUE(form.ScriptMemo->isEnabled());
    // One click records three lines: a curved mouse move to the button, a message with its
    // caption, and the command.
    EXPECT_EQ(form.ScriptMemo->toPlainText(),
              QStringLiteral("Pause 1\nMessage \"Hello\"\nMouseCurvedMove ZoomIn\n"
                             "Message \"Zoom In\"\nZoomIn"));
    EXPECT_FALSE(Module().Recording());
    // Stopping detaches the recorder from the editor.
    EXPECT_EQ(Editor().Recording, nullptr) << "detached";
    // Without messages, only the move and the command.
    form.MessageToolButton->trigger();
    EXPECT_FALSE(Module().Playback->RecordMessages());
    form.RecordToolButton->trigger();
    Idle();
    QTest::mouseClick(zoomIn, Qt::LeftButton);
    form.StopMenuItem->trigger();
    Idle();
    // The recording is appended after the first one's last line, ZoomIn, with only the move and
    // the command.
    EXPECT_TRUE(form.ScriptMemo->toPlainText().endsWith(
        QStringLiteral("ZoomIn\nMouseCurvedMove ZoomIn\nZoomIn")))
        << form.ScriptMemo->toPlainText().toStdString();
}

TEST_F(DemoEditorTest, LanguagesAreAddedSelectedAndDeleted) {
    TKvDemoEditorForm& form = Open();
    EXPECT_EQ(Tabs(form), (QStringList{"Info", "Script"}));
    // Handles the Add Language dialog and triggers the menu item. The handler is registered first
    // because the dialog is modal.
    auto add = [&](const QString& Id) {
        WhenModal([Id](QWidget* Dialog) {
            auto* form = dynamic_cast<TAddLangForm*>(Dialog);
            ASSERT_NE(form, nullptr);
            EXPECT_EQ(form->windowTitle(), QStringLiteral("Add Language"));
            form->LangIdEdit->setText(Id);
            form->AddButton->click();
        });
        form.AddLanguageMenuItem->trigger();
    };
    form.ScriptMemo->setPlainText(QStringLiteral("Pause 2"));
    // The spaces are trimmed, and the new tab opens selected with an empty memo. The Script text
    // typed above stays in its own section.
    add(QStringLiteral(" 1049 "));
    EXPECT_EQ(Tabs(form), (QStringList{"Info", "Script", "1049"}));
    EXPECT_EQ(form.SectionsTabControl->currentIndex(), 2);
    EXPECT_TRUE(form.ScriptMemo->toPlainText().isEmpty());
    form.ScriptMemo->setPlainText(QStringLiteral("Title=Демо"));
    add(QStringLiteral("1033"));
    // A language already present adds no second tab. Its tab is selected, and its text is still
    // there.
    add(QStringLiteral("1049")); // there already: its tab is selected
    EXPECT_EQ(Tabs(form), (QStringList{"Info", "Script", "1049", "1033"}));
    EXPECT_EQ(form.SectionsTabControl->currentIndex(), 2);
    EXPECT_EQ(form.ScriptMemo->toPlainText(), QStringLiteral("Title=Демо"));
    // Blank input adds no tab.
    add(QStringLiteral("  ")); // nothing
    EXPECT_EQ(Tabs(form).size(), 4);
    Idle();
    EXPECT_TRUE(form.DeleteLanguageMenuItem->isEnabled());
    // Deletes the selected 1049 tab. Selection moves to Script, index 1, whose text was kept.
    form.DeleteLanguageMenuItem->trigger();
    EXPECT_EQ(Tabs(form), (QStringList{"Info", "Script", "1033"}));
    EXPECT_EQ(form.SectionsTabControl->currentIndex(), 1);
    EXPECT_EQ(form.ScriptMemo->toPlainText(), QStringLiteral("Pause 2"));
    Idle();
    EXPECT_FALSE(form.DeleteLanguageMenuItem->isEnabled()) << "not Info or Script";
    // The Script tab cannot be deleted, so the trigger leaves all three tabs.
    form.DeleteLanguageMenuItem->trigger();
    EXPECT_EQ(Tabs(form).size(), 3);
    // New returns to only Info and Script, with an empty memo.
    form.NewMenuItem->trigger();
    EXPECT_EQ(Tabs(form), (QStringList{"Info", "Script"}));
    EXPECT_TRUE(form.ScriptMemo->toPlainText().isEmpty());
}

// Play hides the editor while the script runs and shows it again after the end message. The
// demonstration window must not reopen, since it was never the start.
TEST_F(DemoEditorTest, PlayHidesTheEditorAndShowsItAgainAfterTheEnd) {
    TKvDemoEditorForm& form = Open();
    ASSERT_TRUE(form.isVisible());
    form.ScriptMemo->setPlainText(QStringLiteral("Pause 0.05"));
    QString shown;
    AnswerNext(QStringLiteral("OK"), &shown);
    form.PlayToolButton->trigger();
    EXPECT_FALSE(form.isVisible());
    EXPECT_TRUE(Module().Playback->IsPlaying());
    ASSERT_TRUE(Until([&] { return form.isVisible(); }));
    EXPECT_TRUE(shown.contains(QStringLiteral("The demonstration is over.")));
    // ReopenWindow stays false because the start did not come from the window.
    EXPECT_FALSE(Module().ReopenWindow);
    // The module's own handlers are back.
    bool reopened = false;
    // The 300 passed to WhenModal bounds the wait for a dialog. RunEventLoop(400) lasts longer, so
    // a reposted window would have appeared within it.
    WhenModal(
        [&](QWidget* Dialog) {
            reopened = qobject_cast<TKvDemonstrationForm*>(Dialog) != nullptr;
            Dialog->close();
        },
        300);
    RunEventLoop(400);
    EXPECT_FALSE(reopened) << "played from the editor, not from the window";
}

} // namespace
