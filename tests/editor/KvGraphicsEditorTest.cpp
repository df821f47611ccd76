// The graphics editor driven as a user drives it: opening (command, recent
// files, dropped files, the folder's previous and next picture), the save
// question and saving in every format, zoom and fit, the caption, settings,
// plug-in mode in this process, and the demonstration commands, points and
// recorded lines.
#include "editor/EditorTestSupport.h"
#include "support/DemoParams.h"

#include "demo/KvDemonstration.h"
#include "dialogs/KvFileDialogs.h"
#include "foundation/KvSDF.h"
#include "foundation/KvSystem.h"
#include "shell/KvQtUtils.h"

#include <QDir>
#include <QLabel>
#include <QMenu>
#include <QProcess>
#include <QScrollBar>
#include <QTest>
#include <QToolBar>
#include <QWheelEvent>
#include <algorithm>
#include <filesystem>

namespace {

// Registering the environment at static initialisation makes it apply to every test in this
// program, and Google Test takes ownership of the object. The Import-submenu test below relies on
// it. The pointer is kept only so that the call runs.
const auto* const NoScanners = ::testing::AddGlobalTestEnvironment(new TNoScannersEnvironment);

// Adds nothing to EditorTest. The tests use its helpers: Picture, PathOf, AnswerNext, WhenModal,
// ChooseFileNext, Idle and the rest.
class TGraphicsEditorTest : public EditorTest {};

// ---------------------------------------------------------------------------
// Opening and the recent files.

TEST_F(TGraphicsEditorTest, OpensAPictureWithItsViewCaptionAndSize) {
    const std::string name = Picture("portrait.png", 120, 90);
    // With no document open, the caption is the bare application name. The check at the end of the
    // test expects the same caption again after the close.
    EXPECT_EQ(MainForm->windowTitle(), "Visella");
    ASSERT_TRUE(Editor().OpenFile(name));
    ASSERT_NE(Document(), nullptr);
    EXPECT_EQ(Document()->FileName, name);
    EXPECT_EQ(Document()->Width(), 120);
    ASSERT_NE(View(), nullptr);
    EXPECT_TRUE(View()->isVisible());
    EXPECT_EQ(MainForm->windowTitle(), "portrait.png - Visella");
    // The width and height status panels show the picture's size as plain numbers, here 120 and
    // 90.
    EXPECT_EQ(Editor().WStatusPanel->text(), "120");
    EXPECT_EQ(Editor().HStatusPanel->text(), "90");

    // The picture is on the screen, centred at 1:1 in the larger view.
    RunEventLoop(20);
    // The event loop has run first, so the viewport has been laid out and painted before it is
    // grabbed.
    const QImage shown = View()->viewport()->grab().toImage();
    // Mapping the whole picture rectangle to device coordinates gives where it was drawn. At 1:1
    // its width equals the picture's 120.
    const TKvRect r = View()->MapMode().LogicalToDeviceRect({0, 0, 120, 90});
    EXPECT_EQ(r.Width(), 120);
    const TKvPixel p = PatternPixel(7, 5, 0);
    // Picture pixel (7, 5) lies at the drawn rectangle's corner plus (7, 5). It must carry the
    // colour PatternPixel gives for the same coordinates.
    EXPECT_EQ(shown.pixelColor(r.Left + 7, r.Top + 5), QColor(p.R, p.G, p.B));

    // Closing drops the document and puts the caption back to the bare name.
    Editor().CloseCommand();
    EXPECT_EQ(Document(), nullptr);
    EXPECT_EQ(MainForm->windowTitle(), "Visella");
}

TEST_F(TGraphicsEditorTest, AFileThatDoesNotOpenIsReportedAndAddsNothing) {
    const std::string name = PathOf("broken.jpg");
    // These few bytes are written under a .jpg name, and the test expects that they do not open as
    // a picture.
    WriteBytes(name, {0xFF, 0xD8, 0xFF, 0xE0, 0x00});
    QString shown;
    // The next message box is answered with OK, and its text is captured in shown for the checks
    // below.
    AnswerNext("OK", &shown);
    EXPECT_FALSE(Editor().OpenFile(name));
    EXPECT_TRUE(shown.contains("Cannot open the file")) << shown.toStdString();
    EXPECT_TRUE(shown.contains(QString::fromStdString(name)));
    EXPECT_EQ(Document(), nullptr);
    // A failed open must leave no trace: no recent-file entry and no document.
    EXPECT_TRUE(Editor().RecentFiles.empty());
    EXPECT_TRUE(Editor().Documents.empty());
}

TEST_F(TGraphicsEditorTest, RecentFilesKeepFiveMostRecentFirstAndReopeningMovesToTheFront) {
    std::vector<std::string> names;
    // Six pictures are one more than the recent list holds, so the oldest must fall out.
    for (int i = 0; i < 6; ++i)
        names.push_back(Picture("p" + std::to_string(i) + ".png", 16, 16));
    for (const std::string& name : names)
        ASSERT_TRUE(Editor().OpenFile(name));
    // Only five names are kept, newest first; names[0], the first opened, is gone.
    EXPECT_EQ(Editor().RecentFiles,
              (std::vector<std::string>{names[5], names[4], names[3], names[2], names[1]}));

    // Reopening a listed name moves it to the front without a second entry. {5,4,3,2,1} becomes
    // {2,5,4,3,1}.
    ASSERT_TRUE(Editor().OpenFile(names[2]));
    EXPECT_EQ(Editor().RecentFiles,
              (std::vector<std::string>{names[2], names[5], names[4], names[3], names[1]}));

    // The File menu lists them between the file separator and the exit item,
    // numbered; choosing the third opens it.
    const QList<QAction*> items = MainForm->FileMenuItem->actions();
    // The recent entries start just after the File menu's separator.
    const qsizetype first = items.indexOf(MainForm->FileMenuSeparator) + 1;
    // The recent files separator sits five items later. So exactly the five entries lie between
    // the two separators.
    ASSERT_EQ(items.indexOf(Editor().RecentFilesMenuSeparator), first + 5);
    // Entries carry an accelerator number and the full path.
    EXPECT_EQ(items[first]->text(), "&1 " + QString::fromStdString(names[2]));
    EXPECT_EQ(items[first + 4]->text(), "&5 " + QString::fromStdString(names[1]));
    // After the reorder the third entry is names[4]. Triggering it opens that file and brings it
    // to the front of the list.
    items[first + 2]->trigger();
    EXPECT_EQ(Document()->FileName, names[4]);
    EXPECT_EQ(Editor().RecentFiles.front(), names[4]);
}

TEST_F(TGraphicsEditorTest, RecentFilesAndJpegQualitySurviveARestart) {
    // An ampersand in the name checks the menu escaping after the restart.
    const std::string a = Picture("a & b.png", 8, 8);
    const std::string b = Picture("b.png", 8, 8);
    ASSERT_TRUE(Editor().OpenFile(a));
    ASSERT_TRUE(Editor().OpenFile(b));
    // The quality is set directly, without its dialog, so that only its persistence is tested.
    Editor().Formats->JpegQuality = 55;
    Editor().CloseCommand();
    // Settings are written explicitly before the restart; the test asserts that this step
    // succeeds.
    ASSERT_TRUE(App->SaveSettingsPass());

    Restart();
    Compose();
    // b was opened last, so it comes first after the reload.
    EXPECT_EQ(Editor().RecentFiles, (std::vector<std::string>{b, a}));
    EXPECT_EQ(Editor().Formats->JpegQuality, 55);
    // A "&" in a name shows as itself in the menu.
    EXPECT_EQ(Editor().RecentFileItems.at(1)->text(),
              "&2 " + QString::fromStdString(a).replace("&", "&&"));
}

TEST_F(TGraphicsEditorTest, StoredSettingsOutOfRangeAreHeldToTheirLimits) {
    // The settings are built by hand in memory so that values the editor would never write can be
    // fed to LoadSettings.
    TKvMemoryStream stream;
    {
        TKvSDFWriter writer(&stream, false);
        writer.BeginNode(1, SettingsNodeDocumentEditor);
        // The stored count claims a million names, but only two entries follow. Loading must not
        // trust the count.
        writer.BeginNode(1, int32_t{1000000}); // a count far beyond the names stored
        writer.WriteWideString(1, "/x/first.jpg");
        // The second name is empty, and it does not appear in the loaded list.
        writer.WriteWideString(2, "");
        writer.EndNode();
        writer.EndNode();
        writer.BeginNode(1, SettingsNodeGraphicsEditor);
        // A JPEG quality of 500 is stored. The check below expects it held to 100.
        writer.WriteInteger(1, 500);
        writer.EndNode();
    }
    // The stream is rewound so that the reader starts at the first node written.
    stream.Seek(0, TKvSeekOrigin::Beginning);
    TKvSDFReader reader(&stream, false);
    Editor().LoadSettings(reader);
    EXPECT_EQ(Editor().RecentFiles, std::vector<std::string>{"/x/first.jpg"});
    EXPECT_EQ(Editor().Formats->JpegQuality, 100);
}

TEST_F(TGraphicsEditorTest, WithoutScannersTheImportSubmenuIsEmptyAndDisabled) {
    QMenu* file = MainForm->FileMenuItem;
    // The File menu is opened and closed, followed by an idle pass, before the checks. So whatever
    // runs when the menu shows, or on idle, has run.
    file->popup(MainForm->mapToGlobal(QPoint(10, 10)));
    RunEventLoop(10);
    file->hide();
    Idle();
    EXPECT_TRUE(Editor().ImportSubmenu->isEmpty());
    EXPECT_FALSE(Editor().ImportSubmenu->menuAction()->isEnabled());
    // With no scanners the submenu stays visible but greyed, rather than being hidden.
    EXPECT_TRUE(Editor().ImportSubmenu->menuAction()->isVisible());
}

TEST_F(TGraphicsEditorTest, ADroppedFileOpensAndAddsToTheRecentFiles) {
    const std::string name = Picture("dropped.bmp", 10, 10, KvFormatBmp);
    ASSERT_TRUE(MainForm->OnOpenFile);
    // OnOpenFile is the hook that a dropped file reaches. Calling it directly opens the file like
    // the Open command does.
    MainForm->OnOpenFile(QString::fromStdString(name));
    ASSERT_NE(Document(), nullptr);
    EXPECT_EQ(Document()->FileName, name);
    // The format is taken from the file, here BMP.
    EXPECT_EQ(Document()->FileFormat, KvFormatBmp);
    EXPECT_EQ(Editor().RecentFiles.front(), name);
}

// ---------------------------------------------------------------------------
// The folder's pictures.

TEST_F(TGraphicsEditorTest, TheFolderScanTakesWholePictureExtensionsInAnyCase) {
    // Each name probes the extension rule. Partial extensions (.JP, .J, .PN, .IF, .BM), a longer
    // one (.jpgx), a trailing .bak, no extension and .txt must all be rejected.
    for (const char* name :
         {"a.jpg", "b.png", "c.txt", "d.JP", "e.J", "f.tif", "g", "h.jpeg.bak", "i.DIB", "j.PN",
          "k.Jpeg", "l.jfif", "m.jpe", "n.IF", "o.tiff", "p.BM", "q.KVI", "r.jpgx"})
        WriteBytes(PathOf(name), {1});
    // A directory whose name ends in .jpg must not be listed as a picture.
    std::filesystem::create_directory(PathOf("folder.jpg"));
    const std::string folder = IncludeTrailingPathDelimiter(Files.path().toStdString());
    std::vector<std::string> expected;
    for (const char* name :
         {"a.jpg", "b.png", "f.tif", "i.DIB", "k.Jpeg", "l.jfif", "m.jpe", "o.tiff", "q.KVI"})
        expected.push_back(folder + name);
    EXPECT_EQ(ListFolderPictures(folder), expected);
    // A folder that does not exist yields an empty list rather than an error.
    EXPECT_TRUE(ListFolderPictures(folder + "missing/").empty());
}

TEST_F(TGraphicsEditorTest, PreviousAndNextStepThroughTheFolder) {
    const std::string a = Picture("a.jpg", 20, 10, KvFormatJpeg);
    const std::string b = Picture("b.png", 30, 10);
    WriteBytes(PathOf("c.txt"), {'x'});
    Idle();
    // With no picture open there is no folder to step through, so both buttons are off after the
    // idle pass.
    EXPECT_FALSE(Editor().PrevImageButton->isEnabled());
    EXPECT_FALSE(Editor().NextImageButton->isEnabled());

    ASSERT_TRUE(Editor().OpenFile(a));
    // The folder list holds only the pictures, without c.txt, and the open file is at index 0.
    EXPECT_EQ(Editor().FolderFiles, (std::vector<std::string>{a, b}));
    EXPECT_EQ(Editor().FolderIndex, 0);
    Idle();
    // At the first entry Previous is off; Next is on because b follows.
    EXPECT_FALSE(Editor().PrevImageButton->isEnabled());
    EXPECT_TRUE(Editor().NextImageButton->isEnabled());

    Editor().NextImageButton->trigger();
    EXPECT_EQ(Document()->FileName, b);
    EXPECT_EQ(Editor().FolderIndex, 1);
    // Stepping opens the file like any other open, so it also goes to the front of the recent
    // list.
    EXPECT_EQ(Editor().RecentFiles.front(), b);
    Idle();
    EXPECT_TRUE(Editor().PrevImageButton->isEnabled());
    EXPECT_FALSE(Editor().NextImageButton->isEnabled());

    Editor().PrevImageButton->trigger();
    EXPECT_EQ(Document()->FileName, a);
}

// Several pictures given on the command line (as a file manager passes a
// selection): the first opens, Next and Previous step through the given ones in
// their order; options and names of missing files are passed over. Opening
// another picture returns to the folder's pictures.
TEST_F(TGraphicsEditorTest, PicturesGivenTogetherOnTheCommandLineAreSteppedThroughInOrder) {
    const std::string a = Picture("a.png", 8, 8);
    const std::string b = Picture("b.png", 9, 8);
    const std::string c = Picture("c.png", 10, 8);
    // The first argument is taken as the program name. The option and the missing gone.png are
    // passed over, and the repeated c counts once, leaving {c, a} in the order given.
    Editor().OpenStartFiles({QStringLiteral("Visella"), QStringLiteral("--an-option"),
                             QString::fromStdString(c), QString::fromStdString(PathOf("gone.png")),
                             QString::fromStdString(a), QString::fromStdString(c)});
    Idle(); // the open is posted
    ASSERT_NE(Document(), nullptr);
    EXPECT_EQ(Document()->FileName, c);
    EXPECT_EQ(Editor().FolderFiles, (std::vector<std::string>{c, a}));
    EXPECT_FALSE(Editor().PrevImageButton->isEnabled());
    EXPECT_TRUE(Editor().NextImageButton->isEnabled());
    Editor().NextImageButton->trigger();
    EXPECT_EQ(Document()->FileName, a);
    Idle();
    EXPECT_FALSE(Editor().NextImageButton->isEnabled());
    Editor().PrevImageButton->trigger();
    EXPECT_EQ(Document()->FileName, c);

    // An ordinary open replaces the given list with the folder's own pictures in name order and
    // empties StartFiles.
    ASSERT_TRUE(Editor().OpenFile(b));
    EXPECT_EQ(Editor().FolderFiles, (std::vector<std::string>{a, b, c}));
    EXPECT_TRUE(Editor().StartFiles.empty());

    // One picture, or none that exists, leaves the folder's order alone.
    Editor().OpenStartFiles({QStringLiteral("Visella"), QString::fromStdString(b)});
    EXPECT_TRUE(Editor().StartFiles.empty());
    // After "--" a name starting with a dash is still a file name. It does not exist, so nothing
    // opens and b stays.
    Editor().OpenStartFiles({QStringLiteral("Visella"), QStringLiteral("--"),
                             QString::fromStdString(PathOf("-gone.png"))});
    Idle();
    EXPECT_EQ(Document()->FileName, b);
}

TEST_F(TGraphicsEditorTest, PreviousAndNextGoOnFromASavedCopy) {
    const std::string a = Picture("a.png", 8, 8);
    const std::string c = Picture("c.png", 8, 8);
    ASSERT_TRUE(Editor().OpenFile(a));
    // Row 2 of the save dialog's format list is PNG, as the format table further down also shows,
    // so the bare name b is saved as b.png.
    ChooseFileNext(QString::fromStdString(PathOf("b")), 2);
    ASSERT_TRUE(Editor().SaveAsDialog(*Document()));
    const std::string b = PathOf("b.png");
    // The saved copy joins the folder list at its place in name order, and the index moves to it.
    EXPECT_EQ(Editor().FolderFiles, (std::vector<std::string>{a, b, c}));
    EXPECT_EQ(Editor().FolderIndex, 1);
    Editor().NextImageCommand();
    ASSERT_NE(Document(), nullptr);
    EXPECT_EQ(Document()->FileName, c);
}

// A file that does not open (chosen, or reached by Next) is reported and the
// picture that was open stays open as it was, changes and history included;
// the next step passes over the damaged file.
TEST_F(TGraphicsEditorTest, AFailedOpenKeepsThePictureThatWasOpen) {
    const std::string a = Picture("a.png", 8, 8);
    // b.png holds three bytes that do not form a picture.
    WriteBytes(PathOf("b.png"), {1, 2, 3});
    const std::string c = Picture("c.png", 8, 8);
    // The same failure is reached twice: by opening b.png directly and by stepping Next from a,
    // where b.png is the next name.
    const struct {
        const char* Name;
        std::function<void()> Open;
    } cases[] = {
        {"open", [this] { EXPECT_FALSE(Editor().OpenFile(PathOf("b.png"))); }},
        {"next", [] { Editor().NextImageCommand(); }},
    };
    for (const auto& c_ : cases) {
        SCOPED_TRACE(c_.Name);
        ASSERT_TRUE(Editor().OpenFile(a));
        // The committed pixel makes a change that can be undone. The checks then show that both
        // the change and the history survive the failed open.
        CommitPixel(2, 2, MakePixel(9, 9, 9));
        QString shown;
        AnswerNext("OK", &shown);
        c_.Open();
        EXPECT_TRUE(shown.contains("Cannot open the file")) << shown.toStdString();
        // The save question is not asked before the failed read, although the document is unsaved.
        EXPECT_FALSE(shown.contains("save the changes")) << shown.toStdString();
        ASSERT_NE(Document(), nullptr);
        EXPECT_EQ(Document()->FileName, a);
        EXPECT_EQ(Editor().Documents.size(), 1u);
        EXPECT_FALSE(Document()->Saved);
        EXPECT_EQ(PixelAt(Document()->ImagePixels(), 2, 2), MakePixel(9, 9, 9));
        EXPECT_TRUE(Editor().CanUndo());
        EXPECT_EQ(View(), dynamic_cast<TKvGraphicsView*>(Document()->View()));
        EXPECT_TRUE(View()->isVisible());
        // The index stays on a rather than on the damaged file.
        EXPECT_EQ(Editor().FolderIndex, 0);
        // The document is marked saved so that the next case reopens a without a save question.
        Document()->Saved = true;
    }
    // The damaged file is passed over.
    EXPECT_EQ(Editor().FolderFiles, (std::vector<std::string>{a, c}));
    Editor().NextImageCommand();
    ASSERT_NE(Document(), nullptr);
    EXPECT_EQ(Document()->FileName, c);
}

// ---------------------------------------------------------------------------
// Zoom.

TEST_F(TGraphicsEditorTest, ZoomStepsGoToTheNeighbouringStep) {
    ASSERT_TRUE(Editor().OpenFile(Picture("z.png", 40, 30)));
    struct Case {
        TKvZoomStep From;
        bool In;
        TKvZoomStep To;
    } cases[] = {
        {{1, 1}, true, {3, 2}},    {{1, 3}, true, {1, 2}},    {{16, 1}, true, {16, 1}},
        {{1, 16}, false, {1, 16}}, {{37, 100}, true, {1, 2}}, {{37, 100}, false, {1, 3}},
        {{3, 2}, false, {1, 1}},   {{20, 1}, false, {16, 1}}, {{1, 20}, true, {1, 16}},
    };
    for (const Case& c : cases) {
        View()->SetZoom(c.From.Numerator, c.From.Denominator);
        if (c.In)
            Editor().ZoomInCommand();
        else
            Editor().ZoomOutCommand();
        // CompareZoom returns zero when the view's zoom equals the given fraction.
        EXPECT_EQ(View()->CompareZoom(c.To.Numerator, c.To.Denominator), 0)
            << c.From.Numerator << "/" << c.From.Denominator << (c.In ? " in" : " out");
    }
}

TEST_F(TGraphicsEditorTest, ZoomShortcutsOfTheKeypadAndOfLinuxPrograms) {
    ASSERT_TRUE(Editor().OpenFile(Picture("z.png", 40, 30)));
    struct Case {
        Qt::Key Key;
        Qt::KeyboardModifiers Modifiers;
        TKvZoomStep From, To;
    } cases[] = {
        {Qt::Key_Plus, Qt::ControlModifier | Qt::KeypadModifier, {1, 1}, {3, 2}},
        {Qt::Key_Minus, Qt::ControlModifier | Qt::KeypadModifier, {1, 1}, {3, 4}},
        {Qt::Key_Plus, Qt::ControlModifier, {1, 1}, {3, 2}},
        {Qt::Key_Equal, Qt::ControlModifier, {1, 1}, {3, 2}},
        {Qt::Key_Minus, Qt::ControlModifier, {1, 1}, {3, 4}},
        {Qt::Key_0, Qt::ControlModifier | Qt::AltModifier, {5, 1}, {1, 1}},
    };
    // Key clicks reach the shortcuts only when the main window is active, so the test waits for
    // that.
    QApplication::setActiveWindow(MainForm);
    ASSERT_TRUE(QTest::qWaitForWindowActive(MainForm));
    Idle(); // the items are enabled on the idle pass
    for (const Case& c : cases) {
        View()->SetZoom(c.From.Numerator, c.From.Denominator);
        QTest::keyClick(MainForm, c.Key, c.Modifiers);
        EXPECT_EQ(View()->CompareZoom(c.To.Numerator, c.To.Denominator), 0)
            << QKeySequence(c.Key | c.Modifiers).toString().toStdString();
    }
    // The menu shows the keys of the main keyboard.
    EXPECT_EQ(Editor().ZoomInMenuItem->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Plus));
    EXPECT_EQ(Editor().ZoomOutMenuItem->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Minus));
}

TEST_F(TGraphicsEditorTest, CtrlAndTheWheelZoomAroundThePointUnderTheMouse) {
    ASSERT_TRUE(Editor().OpenFile(Picture("big.png", 2000, 1500)));
    // The picture is larger than the view at 1:1, so the view can scroll to keep the point under
    // the mouse fixed.
    Editor().ActualSizeCommand();
    QWidget* port = View()->viewport();
    // The point sits off centre, a quarter across and a third down, so that zooming about it
    // differs from zooming about the centre.
    const QPoint at(port->width() / 4, port->height() / 3);
    const auto wheel = [&](int Delta) {
        QWheelEvent event(at, port->mapToGlobal(at), QPoint(), QPoint(0, Delta), Qt::NoButton,
                          Qt::ControlModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(port, &event);
    };
    const auto pointUnderMouse = [&] {
        return View()->MapMode().DeviceToLogical({at.x(), at.y()});
    };
    // The mouse stands at the point; the status bar shows where it is.
    QTest::mouseMove(port, at + QPoint(5, 5));
    QTest::mouseMove(port, at);
    const TKvPoint under = pointUnderMouse();
    // The X status panel already shows the picture point under the mouse before any zoom.
    ASSERT_EQ(Editor().XStatusPanel->text(), QString::number(under.X));
    const struct {
        int Delta;
        TKvZoomStep Zoom;
        const char* Percent;
    } turns[] = {
        {120, {3, 2}, "150%"}, {60, {3, 2}, "150%"}, // half a notch waits for the other half
        {60, {2, 1}, "200%"},  {-240, {1, 1}, "100%"}, {-120, {3, 4}, "75%"},
    };
    for (const auto& turn : turns) {
        wheel(turn.Delta);
        EXPECT_EQ(View()->CompareZoom(turn.Zoom.Numerator, turn.Zoom.Denominator), 0) << turn.Delta;
        // Within one screen pixel.
        const int slack =
            std::max(1, (turn.Zoom.Denominator + turn.Zoom.Numerator - 1) / turn.Zoom.Numerator);
        EXPECT_LE(std::abs(pointUnderMouse().X - under.X), slack) << turn.Delta;
        EXPECT_LE(std::abs(pointUnderMouse().Y - under.Y), slack) << turn.Delta;
        // The status bar follows at once, without a mouse move: the picture
        // point under the mouse, and on the idle pass the zoom.
        EXPECT_EQ(Editor().XStatusPanel->text(), QString::number(pointUnderMouse().X))
            << turn.Delta;
        EXPECT_EQ(Editor().YStatusPanel->text(), QString::number(pointUnderMouse().Y))
            << turn.Delta;
        Idle();
        EXPECT_EQ(Editor().ZoomStatusPanel->text(), turn.Percent) << turn.Delta;
    }
    Editor().CloseCommand();
    Idle();
    // With no document, the zoom panel is emptied on the idle pass.
    EXPECT_EQ(Editor().ZoomStatusPanel->text(), "");
}

// On a screen scaled by 2 (QT_SCALE_FACTOR=2, as a 200 % desktop) "Actual
// size" shows one picture pixel per pixel of the screen, and the mouse
// addresses single picture pixels. The scale is fixed when the application
// starts, so the check runs in a child process of this test program.
TEST_F(TGraphicsEditorTest, ActualSizeShowsOnePicturePixelPerScreenPixelWhenScaled) {
    // The parent branch relaunches this same test program. The child gets the scale factor and the
    // marker variable, and the filter selects only this test.
    if (!qEnvironmentVariableIsSet("VISELLA_SCALED_CHILD")) {
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("QT_SCALE_FACTOR", "2");
        environment.insert("VISELLA_SCALED_CHILD", "1");
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--gtest_filter=TGraphicsEditorTest."
                                    "ActualSizeShowsOnePicturePixelPerScreenPixelWhenScaled")});
        // The child is given up to two minutes. Its merged output is shown with any failure.
        ASSERT_TRUE(child.waitForFinished(120000));
        const QString output = QString::fromLocal8Bit(child.readAll());
        EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
        // A zero exit code alone would also come from a filter that matched nothing. So the test
        // also looks for the pass line Google Test prints.
        EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();
        return;
    }
    // The child starts with no document open.
    ASSERT_EQ(View(), nullptr);
    ASSERT_TRUE(Editor().OpenFile(Picture("scaled.png", 300, 200)));
    // The device pixel ratio confirms that the scale factor took effect in the child.
    ASSERT_DOUBLE_EQ(View()->viewport()->devicePixelRatioF(), 2.0);
    Editor().ActualSizeCommand();
    Idle();
    EXPECT_EQ(Editor().ZoomStatusPanel->text(), "100%");
    // The client area counts screen pixels.
    QWidget* port = View()->viewport();
    // At ratio 2 the client size is twice the widget size, because the view counts device pixels.
    EXPECT_EQ(View()->ClientWidth(), 2 * port->width());
    const QImage shot = port->grab().toImage().convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(shot.width(), View()->ClientWidth());
    const TKvRect shown = View()->MapMode().LogicalToDeviceRect({0, 0, 300, 200});
    EXPECT_EQ(shown.Width(), 300);
    EXPECT_EQ(shown.Height(), 200);
    // Mismatched pixels are counted rather than each reported, so one assertion covers all 60000
    // pixels.
    int wrong = 0;
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 300; ++x) {
            const QRgb c = shot.pixel(shown.Left + x, shown.Top + y);
            const TKvPixel p = PatternPixel(x, y, 0);
            wrong += qRed(c) != p.R || qGreen(c) != p.G || qBlue(c) != p.B;
        }
    EXPECT_EQ(wrong, 0);

    // A mouse position in widget units lands on the picture pixel under it.
    const QPointF at(port->width() / 2.0 + 0.5, port->height() / 2.0 + 0.5);
    QTest::mouseMove(port, at.toPoint());
    QMouseEvent move(QEvent::MouseMove, at, port->mapToGlobal(at), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QApplication::sendEvent(port, &move);
    const TKvPoint expected = View()->MapMode().DeviceToLogical(
        {static_cast<int>(at.x() * 2), static_cast<int>(at.y() * 2)});
    EXPECT_EQ(Editor().XStatusPanel->text(), QString::number(expected.X));
    EXPECT_EQ(Editor().YStatusPanel->text(), QString::number(expected.Y));
}

TEST_F(TGraphicsEditorTest, SaveAsAndCloseHaveTheShortcutsOfLinuxPrograms) {
    ASSERT_TRUE(Editor().OpenFile(Picture("k.png", 40, 30)));
    Idle();
    const auto press = [](Qt::Key Key, Qt::KeyboardModifiers Modifiers) {
        QApplication::setActiveWindow(MainForm);
        ASSERT_TRUE(QTest::qWaitForWindowActive(MainForm));
        QTest::keyClick(MainForm, Key, Modifiers);
    };
    // Ctrl+S and Ctrl+Shift+S are tried in turn. Each is expected to bring up the save dialog,
    // which the watcher closes.
    for (const Qt::KeyboardModifiers modifiers :
         {Qt::KeyboardModifiers(Qt::ControlModifier), Qt::ControlModifier | Qt::ShiftModifier}) {
        bool asked = false;
        WhenModal(
            [&](QWidget* Dialog) {
                asked = dynamic_cast<TKvSaveDialog*>(Dialog) != nullptr;
                Dialog->close();
            },
            500);
        press(Qt::Key_S, modifiers);
        EXPECT_TRUE(asked) << QKeySequence(modifiers | Qt::Key_S).toString().toStdString();
        // An unanswered watch must not outlive the case.
        RunEventLoop(asked ? 0 : 600);
    }
    press(Qt::Key_W, Qt::ControlModifier);
    EXPECT_EQ(Document(), nullptr);
}

TEST_F(TGraphicsEditorTest, BestFitUsesTheClientAreaAndTheRelativelyLongerSide) {
    struct Case {
        int W, H, Cw, Ch;
        TKvZoomStep Zoom;
    } cases[] = {
        {800, 600, 400, 400, {400, 800}},
        {300, 900, 400, 400, {400, 900}},
        {400, 400, 400, 400, {400, 400}},
        {100, 50, 400, 400, {400, 100}},
    };
    for (const Case& c : cases) {
        const TKvZoomStep z = TKvGraphicsEditor::BestFitZoom(c.W, c.H, c.Cw, c.Ch);
        EXPECT_EQ(z.Numerator, c.Zoom.Numerator) << c.W << "x" << c.H;
        EXPECT_EQ(z.Denominator, c.Zoom.Denominator) << c.W << "x" << c.H;
    }

    // On the real view the whole picture shows and touches two sides, scroll
    // bars or not.
    ASSERT_TRUE(Editor().OpenFile(Picture("wide.png", 2000, 700)));
    // Starting from actual size makes the fit a real change of zoom.
    Editor().ActualSizeCommand();
    Idle();
    Editor().ScaleToBestFitButton->trigger();
    const TKvRect shown = View()->MapMode().LogicalToDeviceRect({0, 0, 2000, 700});
    // The wide picture touches the left and right edges and fits in height. No horizontal
    // scrolling remains.
    EXPECT_EQ(shown.Left, 0);
    EXPECT_EQ(shown.Width(), View()->ClientWidth());
    EXPECT_LE(shown.Height(), View()->ClientHeight());
    EXPECT_FALSE(View()->horizontalScrollBar()->isEnabled());
}

TEST_F(TGraphicsEditorTest, OpeningFitsLargePicturesAndShowsSmallOnesAtActualSize) {
    ASSERT_TRUE(Editor().OpenFile(Picture("small.png", 50, 40)));
    // A picture smaller than the client area opens at 1:1.
    EXPECT_EQ(View()->CompareZoom(1, 1), 0);
    ASSERT_TRUE(Editor().OpenFile(Picture("large.png", 3000, 200)));
    // A picture wider than the client area opens fitted, here at ClientWidth/3000 by its width.
    EXPECT_EQ(View()->CompareZoom(View()->ClientWidth(), 3000), 0);
    Idle();
    // The menu item is only enabled after the idle pass above.
    Editor().ActualSizeMenuItem->trigger();
    EXPECT_EQ(View()->CompareZoom(1, 1), 0);
}

TEST_F(TGraphicsEditorTest, ZoomCommandsAreEnabledOnlyWithADocument) {
    // Item states are updated on the idle pass, so each check follows an Idle.
    Idle();
    EXPECT_FALSE(Editor().ZoomInButton->isEnabled());
    EXPECT_FALSE(Editor().ScaleToBestFitMenuItem->isEnabled());
    EXPECT_FALSE(Editor().SaveAsMenuItem->isEnabled());
    EXPECT_FALSE(Editor().CloseMenuItem->isEnabled());
    // Zoom In with no document must simply do nothing.
    Editor().ZoomInCommand(); // nothing to zoom: nothing happens
    ASSERT_TRUE(Editor().OpenFile(Picture("z.png", 10, 10)));
    Idle();
    EXPECT_TRUE(Editor().ZoomInButton->isEnabled());
    EXPECT_TRUE(Editor().ScaleToBestFitMenuItem->isEnabled());
    EXPECT_TRUE(Editor().SaveAsMenuItem->isEnabled());
    EXPECT_TRUE(Editor().SaveToolButton->isEnabled());
    // A freshly opened picture has no history, so Undo stays off.
    EXPECT_FALSE(Editor().UndoToolButton->isEnabled());
}

// ---------------------------------------------------------------------------
// Closing and saving.

TEST_F(TGraphicsEditorTest, CancelAtTheSaveQuestionStopsExit) {
    const std::string name = Picture("keep.png", 10, 10);
    ASSERT_TRUE(Editor().OpenFile(name));
    // The document is marked unsaved so that exit asks the save question.
    Document()->Saved = false;
    QString shown;
    AnswerNext("Cancel", &shown);
    MainForm->ExitMenuItem->trigger();
    EXPECT_TRUE(shown.contains("Do you want to save the changes made to keep.png?"))
        << shown.toStdString();
    // Cancel stops the exit: the window stays and the document stays open.
    EXPECT_TRUE(MainForm->isVisible());
    ASSERT_NE(Document(), nullptr);

    // No: the window closes and the document goes without being saved.
    const std::vector<uint8_t> before = ReadBytes(name);
    AnswerNext("No");
    // The window's close answers the same question. After No it closes and the document goes.
    EXPECT_TRUE(MainForm->close());
    EXPECT_EQ(Document(), nullptr);
    EXPECT_EQ(ReadBytes(name), before);
}

TEST_F(TGraphicsEditorTest, YesAtTheSaveQuestionSavesAndThenCloses) {
    ASSERT_TRUE(Editor().OpenFile(Picture("yes.png", 10, 10)));
    // The pixels are changed directly, without a history record, and Saved is cleared by hand.
    FillRect(Document()->ImagePixels(), {0, 0, 5, 5}, MakePixel(255, 0, 0));
    Document()->Saved = false;
    const std::string target = PathOf("kept");
    // Yes, then the save dialog that follows.
    WhenModal([target](QWidget* Dialog) {
        ChooseFileNext(QString::fromStdString(target), 2);
        PressButton(Dialog, "Yes");
    });
    Editor().CloseCommand();
    EXPECT_EQ(Document(), nullptr);
    // Row 2 is PNG, so the target gets .png; reopening it shows the red fill was saved.
    ASSERT_TRUE(Editor().OpenFile(target + ".png"));
    EXPECT_EQ(PixelAt(Document()->ImagePixels(), 1, 1), MakePixel(255, 0, 0));
}

TEST_F(TGraphicsEditorTest, AChangedDocumentClosedWithNoIsDiscarded) {
    const std::string name = Picture("discard.png", 10, 10);
    ASSERT_TRUE(Editor().OpenFile(name));
    FillRect(Document()->ImagePixels(), {0, 0, 5, 5}, MakePixel(255, 0, 0));
    Document()->Saved = false;
    AnswerNext("No");
    Editor().CloseCommand();
    EXPECT_EQ(Document(), nullptr);
    ASSERT_TRUE(Editor().OpenFile(name));
    // Reopening shows the original pattern: the red fill was discarded with No.
    EXPECT_EQ(PixelAt(Document()->ImagePixels(), 1, 1), PatternPixel(1, 1, 0));
}

TEST_F(TGraphicsEditorTest, OpeningAnotherFileAsksFirstAndCancelKeepsTheDocument) {
    const std::string a = Picture("a.png", 10, 10);
    const std::string b = Picture("b.png", 10, 10);
    ASSERT_TRUE(Editor().OpenFile(a));
    Document()->Saved = false;
    AnswerNext("Cancel");
    // Cancel at the save question makes OpenFile return false. The first document stays as the
    // only one.
    EXPECT_FALSE(Editor().OpenFile(b));
    EXPECT_EQ(Document()->FileName, a);
    EXPECT_EQ(Editor().Documents.size(), 1u);
}

// The document counts as saved exactly at the history position where it was
// opened or last saved: undo and redo back to it ask nothing on close, any other
// position asks, and a position whose records were discarded never comes back.
TEST_F(TGraphicsEditorTest, TheSavedStateFollowsTheHistoryPosition) {
    struct TCase {
        // Each letter is one step. The Saved string holds the expected flag after each step, as 0
        // or 1.
        const char* Steps; // S stroke, V save, U undo, R redo, A undo all
        const char* Saved; // Saved after each step
    };
    const TCase cases[] = {
        {"SVUR", "0101"},       // save, undo, redo back to it
        {"SSVUURR", "0010001"}, // two records, saved after both
        {"SA", "01"},           // undoing everything of an unsaved change
        {"SVA", "010"},         // undoing everything past the save
        {"SVUSU", "01000"},     // the saved state was discarded by a new record
        {"SVSUR", "01010"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Steps);
        ASSERT_TRUE(Editor().OpenFile(Picture("history.png", 16, 16)));
        ASSERT_TRUE(Document()->Saved);
        std::string saved;
        int colour = 0;
        for (const char* step = c.Steps; *step; ++step) {
            switch (*step) {
            case 'S':
                // Each stroke uses a new colour, 40 more than the last, so every record makes a
                // real change.
                colour += 40;
                CommitPixel(3, 3, MakePixel(static_cast<uint8_t>(colour), 0, 0));
                break;
            case 'V':
                ASSERT_TRUE(Document()->Save());
                break;
            case 'U':
                Editor().UndoCommand();
                break;
            case 'R':
                Editor().RedoCommand();
                break;
            case 'A':
                Editor().UndoAllCommand();
                break;
            }
            // The flag is read after every step and appended, to compare with the expected string.
            saved += Document()->Saved ? '1' : '0';
        }
        EXPECT_EQ(saved, c.Saved);
        // The title marks an unsaved picture.
        Idle();
        // An unsaved document's caption starts with '*'. The caption is updated on the idle pass.
        EXPECT_EQ(MainForm->windowTitle().startsWith(QLatin1Char('*')), !Document()->Saved);
        Document()->Saved = true; // the next case opens without a question
    }
    // Saved, undone and redone: closing asks nothing.
    ASSERT_TRUE(Editor().OpenFile(Picture("close.png", 16, 16)));
    CommitPixel(1, 1, MakePixel(0, 255, 0));
    ASSERT_TRUE(Document()->Save());
    // Undo then redo returns to the saved position, so Saved is true again and closing asks
    // nothing.
    Editor().UndoCommand();
    Editor().RedoCommand();
    ASSERT_TRUE(Document()->Saved);
    Editor().CloseCommand();
    EXPECT_EQ(Document(), nullptr);
}

TEST_F(TGraphicsEditorTest, SavesAsEveryFormatAndReopensWhatItSaved) {
    const std::string source = Picture("source.png", 48, 32);
    struct Case {
        int Row;
        int32_t Format;
        const char* Extension;
        bool Exact;
    } cases[] = {
        {0, KvFormatJpeg, ".jpg", false}, {1, KvFormatTiff, ".tif", true},
        {2, KvFormatPng, ".png", true},   {3, KvFormatBmp, ".bmp", true},
        {4, KvFormatKvi, ".kvi", false},
    };
    for (const Case& c : cases) {
        // Each case starts again from the PNG source, so the JPEG quality question applies in the
        // first case.
        ASSERT_TRUE(Editor().OpenFile(source));
        const std::string target = PathOf(std::string("saved") + std::to_string(c.Row));
        ChooseFileNext(QString::fromStdString(target), c.Row);
        // A JPEG save of a picture that did not come from a JPEG asks the quality.
        if (c.Format == KvFormatJpeg)
            WhenModal([](QWidget* Dialog) { PressButton(Dialog, "OK"); });
        Editor().SaveAsCommand();
        // The dialog is given a bare name, and the format's extension is added to it.
        const std::string saved = target + c.Extension;
        ASSERT_TRUE(FileExists(saved)) << saved;
        EXPECT_EQ(Document()->FileName, saved);
        EXPECT_EQ(Document()->FileFormat, c.Format);
        // The caption follows the new file name.
        EXPECT_EQ(MainForm->windowTitle().toStdString(), ExtractFileName(saved) + " - Visella");

        // The document was just saved, so closing asks nothing before the reopen.
        Editor().CloseCommand();
        ASSERT_TRUE(Editor().OpenFile(saved));
        EXPECT_EQ(Document()->FileFormat, c.Format) << saved;
        EXPECT_EQ(Document()->Width(), 48);
        EXPECT_EQ(Document()->Height(), 32);
        if (c.Exact) {
            // Pattern rebuilds the expected pixels at the same 48x32 size.
            std::unique_ptr<TKvLTBitmap> expected = Pattern(48, 32);
            EXPECT_TRUE(SamePixels(Document()->ImagePixels(), *expected->Pixels())) << saved;
        }
    }
}

TEST_F(TGraphicsEditorTest, TheSaveDialogProposesTheNameAndFormatOfTheDocument) {
    const std::string name = Picture("photo.bmp", 8, 8, KvFormatBmp);
    ASSERT_TRUE(Editor().OpenFile(name));
    QString proposedName, proposedFilter;
    WhenModal([&](QWidget* Dialog) {
        auto* dialog = qobject_cast<QFileDialog*>(Dialog);
        ASSERT_NE(dialog, nullptr);
        proposedFilter = dialog->selectedNameFilter();
        proposedName = dialog->selectedFiles().value(0);
        // The dialog is rejected, so SaveAsDialog returns false and nothing is written.
        dialog->reject();
    });
    EXPECT_FALSE(Editor().SaveAsDialog(*Document()));
    EXPECT_TRUE(proposedFilter.startsWith("BMP")) << proposedFilter.toStdString();
    // The proposed name is the document's name without its extension, in the document's folder.
    EXPECT_TRUE(proposedName.endsWith("/photo")) << proposedName.toStdString();
}

// A name typed with an extension of the chosen format keeps it.
TEST_F(TGraphicsEditorTest, SaveAsKeepsAnExtensionOfTheChosenFormat) {
    ASSERT_TRUE(Editor().OpenFile(Picture("photo.png", 8, 8)));
    // Row 1 is TIFF. The typed .TIFF is accepted as that format's extension in any case, so no
    // .tif is added.
    ChooseFileNext(QString::fromStdString(PathOf("copy.TIFF")), 1);
    ASSERT_TRUE(Editor().SaveAsDialog(*Document()));
    EXPECT_EQ(Document()->FileName, PathOf("copy.TIFF"));
    EXPECT_EQ(Document()->FileFormat, KvFormatTiff);
    EXPECT_TRUE(FileExists(PathOf("copy.TIFF")));
    EXPECT_FALSE(FileExists(PathOf("copy.TIFF.tif")));
}

TEST_F(TGraphicsEditorTest, TheOpenDialogStartsInTheFolderOfTheOpenPicture) {
    // A subfolder makes the open folder differ from the test's base folder.
    ASSERT_TRUE(QDir(Files.path()).mkpath("album"));
    const std::string name = Picture("album/photo.png", 8, 8);
    ASSERT_TRUE(Editor().OpenFile(name));
    QString shown;
    WhenModal([&](QWidget* Dialog) {
        auto* dialog = qobject_cast<QFileDialog*>(Dialog);
        ASSERT_NE(dialog, nullptr);
        shown = dialog->directory().absolutePath();
        dialog->reject();
    });
    Editor().OpenCommand();
    // The dialog opens in the folder of the open picture, and cancelling keeps that picture.
    EXPECT_EQ(shown, QDir(Files.filePath("album")).absolutePath());
    EXPECT_EQ(Document()->FileName, name);
}

TEST_F(TGraphicsEditorTest, SavingOverAFileAsksAndNoLeavesItAlone) {
    const std::string source = Picture("source.png", 8, 8);
    // The other file differs from the source, so comparing its bytes shows whether it was
    // overwritten.
    const std::string other = Picture("other.png", 4, 4, KvFormatPng, 9);
    const std::vector<uint8_t> before = ReadBytes(other);
    ASSERT_TRUE(Editor().OpenFile(source));

    QString shown;
    ChooseFileNext(QString::fromStdString(other), 2);
    // No at the overwrite question makes the whole save fail. The file and the document's name
    // stay as they were.
    AnswerNext("No", &shown);
    EXPECT_FALSE(Editor().SaveAsDialog(*Document()));
    EXPECT_TRUE(shown.contains("already exists")) << shown.toStdString();
    EXPECT_EQ(ReadBytes(other), before);
    EXPECT_EQ(Document()->FileName, source);

    ChooseFileNext(QString::fromStdString(other), 2);
    // Yes overwrites. The document then takes the new name.
    AnswerNext("Yes");
    EXPECT_TRUE(Editor().SaveAsDialog(*Document()));
    EXPECT_NE(ReadBytes(other), before);
    EXPECT_EQ(Document()->FileName, other);
}

TEST_F(TGraphicsEditorTest, AFailedSaveSaysSoAndKeepsTheDocumentUnsaved) {
    ASSERT_TRUE(Editor().OpenFile(Picture("source.png", 8, 8)));
    Document()->Saved = false;
    // A folder stands where the file would go: the write cannot replace it.
    std::filesystem::create_directory(PathOf("taken.png"));
    ChooseFileNext(QString::fromStdString(PathOf("taken")), 2);
    QString shown;
    AnswerNext("OK", &shown);
    EXPECT_FALSE(Editor().SaveAsDialog(*Document()));
    EXPECT_TRUE(
        shown.contains("Cannot save the file " + QString::fromStdString(PathOf("taken.png"))))
        << shown.toStdString();
    EXPECT_FALSE(Document()->Saved);
    // A failed save changes neither the saved flag nor the file name.
    EXPECT_EQ(Document()->FileName, PathOf("source.png"));
}

// ---------------------------------------------------------------------------
// Plug-in mode in this process (the child-process test checks the exit status).

TEST_F(TGraphicsEditorTest, AnExchangeFileSwitchesOnPluginModeAndOkWritesThePictureBack) {
    const std::string exchange = PathOf("exchange.tmp");
    // ExchangeFile builds an exchange file in memory, and it is written under a .tmp name.
    WriteBytes(exchange, ExchangeFile(5, 3, 4, 24, 7, 9));
    ASSERT_TRUE(Editor().OpenFile(exchange));
    EXPECT_TRUE(Editor().PluginMode);
    // The exit code stays -1 until OK is pressed.
    EXPECT_EQ(App->ExitCode(), -1);
    EXPECT_EQ(MainForm->windowTitle(), "Visella Plug-in");
    // A plug-in picture is not added to the recent files.
    EXPECT_TRUE(Editor().RecentFiles.empty());
    Idle();
    // Visibility is set on the idle pass. The File menu and the open, save and folder-stepping
    // buttons are hidden, and OK and Cancel take their place.
    EXPECT_FALSE(MainForm->FileMenuItem->menuAction()->isVisible());
    EXPECT_FALSE(Editor().OpenToolButton->isVisible());
    EXPECT_FALSE(Editor().SaveToolButton->isVisible());
    EXPECT_FALSE(Editor().PrevImageButton->isVisible());
    ASSERT_NE(Editor().OkButton, nullptr);
    ASSERT_NE(Editor().CancelButton, nullptr);
    EXPECT_TRUE(Editor().OkButton->isVisible());
    EXPECT_EQ(Editor().OkButton->text(), "OK");
    // Dropping a file does not replace the host's picture.
    MainForm->OnOpenFile(QString::fromStdString(Picture("other.png", 4, 4)));
    EXPECT_EQ(Document()->FileName, exchange);

    SetPixel(Document()->ImagePixels(), 1, 1, MakePixel(1, 2, 3));
    Document()->Saved = false;
    // OK writes the picture back into the exchange file, sets exit code 0 and hides the window.
    Editor().OkButton->trigger();
    EXPECT_EQ(App->ExitCode(), 0);
    EXPECT_FALSE(MainForm->isVisible());
    const std::vector<uint8_t> bytes = ReadBytes(exchange);
    TPhotoshopDataInfo info;
    // The header read back keeps the width, origin, row length and plane count of the picture.
    ASSERT_TRUE(DecodeExchangeHeader(bytes.data(), bytes.size(), info));
    EXPECT_EQ(info.Width, 5);
    EXPECT_EQ(info.Left, 0);
    EXPECT_EQ(info.RowBytes, 16);
    EXPECT_EQ(info.Planes, 3);
    // Adding one row of RowBytes (16) and one pixel of three planes (3) reaches pixel (1, 1), set
    // above. Its first and third bytes carry the 1 and 3 given.
    const uint8_t* changed = &bytes[36 + 16 + 3];
    EXPECT_EQ(changed[0], 1);
    EXPECT_EQ(changed[2], 3);
}

TEST_F(TGraphicsEditorTest, PluginCancelClosesWithoutAskingAndLeavesTheFile) {
    const std::string exchange = PathOf("exchange.tmp");
    WriteBytes(exchange, ExchangeFile(4, 4, 3, 12));
    const std::vector<uint8_t> before = ReadBytes(exchange);
    ASSERT_TRUE(Editor().OpenFile(exchange));
    Document()->Saved = false;
    // Cancel leaves without the save question although the document is unsaved, keeps exit code -1
    // and leaves the file as it was.
    Editor().CancelButton->trigger();
    EXPECT_FALSE(MainForm->isVisible());
    EXPECT_EQ(App->ExitCode(), -1);
    EXPECT_EQ(ReadBytes(exchange), before);
}

TEST_F(TGraphicsEditorTest, ThePluginSaveQuestionNamesTheHostsPicture) {
    const std::string exchange = PathOf("exchange.tmp");
    WriteBytes(exchange, ExchangeFile(4, 4, 3, 12));
    ASSERT_TRUE(Editor().OpenFile(exchange));
    Document()->Saved = false;
    QString shown;
    AnswerNext("Cancel", &shown);
    // Closing the window asks the save question, and Cancel keeps the window open.
    EXPECT_FALSE(MainForm->close());
    // In plug-in mode the question names the host's image instead of a file name.
    EXPECT_TRUE(shown.contains("the image from the host application")) << shown.toStdString();
}

TEST_F(TGraphicsEditorTest, CaptionsFollowTheLanguage) {
    EXPECT_EQ(Editor().OpenMenuItem->text(), "Open...");
    EXPECT_EQ(Editor().UndoAllMenuItem->text(), "Undo All");
    EXPECT_EQ(Editor().ScaleToBestFitButton->text(), "Fit to Window");
    EXPECT_EQ(Editor().StandardToolbar->windowTitle(), "Standard");
    SetUILanguage(1049);
    // After the language switch, the captions come from QLocalText by number, with the same
    // trailing dots as the English item.
    EXPECT_EQ(Editor().OpenMenuItem->text(), QLocalText(12) + "...");
    EXPECT_EQ(Editor().ImportSubmenu->title(), QLocalText(17));
    EXPECT_EQ(Editor().NextImageButton->text(), QLocalText(2105));
    EXPECT_NE(Editor().UndoAllMenuItem->text(), "Undo All");
    // Switching back restores the English captions.
    SetUILanguage(1033);
    EXPECT_EQ(Editor().UndoAllMenuItem->text(), "Undo All");
}

// ---------------------------------------------------------------------------
// Demonstrations.

class TRecorder : public IKvDemoRecorder {
public:
    void RecordLine(const std::string& Text) override { Lines.push_back(Text); }
    bool RecordMessages() const override { return Messages; }
    std::vector<std::string> Lines;
    bool Messages = true;
};

// Runs one demonstration command word with its values, through the demonstration module.
bool RunDemo(const std::string& Word, std::vector<TKvVariant> Values = {}) {
    return DemonstrationModule->RunModuleCommand(Word, *ScriptParams(std::move(Values)));
}

// Asks the module for the screen point of a target. Returns false when the values do not name one.
bool Resolve(std::vector<TKvVariant> Values, QPoint& Point) {
    return DemonstrationModule->ResolveTargetPoint(*ScriptParams(std::move(Values)), Point);
}

TEST_F(TGraphicsEditorTest, DemonstrationCommandsOpenFromTheImagesFolderAndZoom) {
    // Demonstration file names are taken relative to ImagesFolder.
    Editor().ImagesFolder = IncludeTrailingPathDelimiter(Files.path().toStdString());
    Picture("demo.png", 900, 600);
    // Command words match in any letter case: ImageOpen, ACTUALSIZE, zoomout.
    ASSERT_TRUE(RunDemo("ImageOpen", {std::string("demo.png")}));
    ASSERT_NE(Document(), nullptr);
    EXPECT_EQ(Document()->FileName, PathOf("demo.png"));
    // The opened picture is marked as a demonstration document. This is why the close at the end
    // asks nothing.
    EXPECT_TRUE(Document()->DemoDocument);
    ASSERT_TRUE(RunDemo("ACTUALSIZE"));
    EXPECT_EQ(View()->CompareZoom(1, 1), 0);
    ASSERT_TRUE(RunDemo("zoomout"));
    // One step out from 1:1 is 3/4, and one step in returns to 1/1.
    EXPECT_EQ(View()->CompareZoom(3, 4), 0);
    ASSERT_TRUE(RunDemo("ZoomIn"));
    EXPECT_EQ(View()->CompareZoom(1, 1), 0);

    // SETMINVIEWSIZE grows the window for the view (within the screen) and
    // fits the picture in it.
    MainForm->resize(600, 400);
    RunEventLoop(10);
    const int width = View()->width() + 60;
    const int height = View()->height() + 40;
    ASSERT_TRUE(RunDemo("SetMinViewSize", {width, height}));
    RunEventLoop(10);
    EXPECT_EQ(View()->width(), width);
    EXPECT_EQ(View()->height(), height);
    // The window grows by the same 60x40 as the view, from 600x400 to 660x440.
    EXPECT_EQ(MainForm->size(), QSize(660, 440));
    const TKvZoomStep fit =
        TKvGraphicsEditor::BestFitZoom(900, 600, View()->ClientWidth(), View()->ClientHeight());
    // After the resize the picture is fitted with the same BestFitZoom rule, using the new client
    // area.
    EXPECT_EQ(View()->CompareZoom(fit.Numerator, fit.Denominator), 0);

    // A demonstration's picture closes without a question even when changed.
    Document()->Saved = false;
    Editor().CloseCommand();
    EXPECT_EQ(Document(), nullptr);
}

TEST_F(TGraphicsEditorTest, DemonstrationPointsAreTheButtonsAndPicturePoints) {
    ASSERT_TRUE(Editor().OpenFile(Picture("p.png", 40, 30)));
    RunEventLoop(20);
    QPoint point;
    // A command word names its toolbar button. The point is the button's centre in global
    // coordinates.
    ASSERT_TRUE(Resolve({std::string("ZoomIn")}, point));
    QWidget* button = Editor().StandardToolbar->widgetForAction(Editor().ZoomInButton);
    EXPECT_EQ(point, button->mapToGlobal(QPoint(button->width() / 2, button->height() / 2)));
    QWidget* open = Editor().StandardToolbar->widgetForAction(Editor().OpenToolButton);
    // "openbutton" names the Open tool button.
    ASSERT_TRUE(Resolve({std::string("openbutton")}, point));
    EXPECT_EQ(point, open->mapToGlobal(QPoint(open->width() / 2, open->height() / 2)));
    ASSERT_TRUE(Resolve({std::string("Undo")}, point));

    // Image with two numbers maps a picture point through the view's mapping to a global screen
    // point.
    ASSERT_TRUE(Resolve({std::string("Image"), 10, 20}, point));
    const TKvPoint device = View()->MapMode().LogicalToDevice({10, 20});
    EXPECT_EQ(point, View()->viewport()->mapToGlobal(QPoint(device.X, device.Y)));
    // A coordinate that is not a number resolves to nothing.
    EXPECT_FALSE(Resolve({std::string("Image"), std::string("x")}, point));
}

TEST_F(TGraphicsEditorTest, RecordsOpenZoomAndUndoWhileADemonstrationIsRecorded) {
    TRecorder recorder;
    // Every recorded line from here until the sink is removed goes to recorder.
    DemonstrationModule->SetRecordingSink(&recorder);
    Editor().AttachPlayback(nullptr);
    Editor().ImagesFolder = IncludeTrailingPathDelimiter(Files.path().toStdString());
    ASSERT_TRUE(Editor().OpenFile(Picture("r.png", 40, 30)));
    Editor().ZoomInCommand();
    // Undo records nothing when there is nothing to undo.
    Editor().UndoCommand();
    // With Messages off, the Actual Size line below is recorded without its Message line.
    recorder.Messages = false;
    Editor().ActualSizeCommand();
    DemonstrationModule->SetRecordingSink(nullptr);
    Editor().DetachPlayback(nullptr);

    // The ImageOpen line carries the view's size after the steps, formatted as "width, height".
    const std::string size =
        std::to_string(View()->width()) + ", " + std::to_string(View()->height());
    // Each command records a MouseCurvedMove to its control, then its Message while messages are
    // on, then the command itself. Open records the file name relative to ImagesFolder.
    EXPECT_EQ(recorder.Lines, (std::vector<std::string>{
                                  "MouseCurvedMove Open",
                                  "Message \"Open Image\"",
                                  "ImageOpen \"r.png\", " + size,
                                  "MouseCurvedMove ZoomIn",
                                  "Message \"Zoom In\"",
                                  "ZoomIn",
                                  "MouseCurvedMove ActualSize",
                                  "ActualSize",
                              }));
}

} // namespace
