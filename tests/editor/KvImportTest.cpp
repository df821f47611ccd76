// Scanning from the File menu's Import submenu against SANE's "test" backend:
// the submenu lists the backend's devices when the File menu opens; choosing
// one scans a colour picture and opens it as an untitled, unsaved document
// that is not among the recent files, and the transfer file is gone; a scan
// that fails says why. SANE reads its configuration once per process, so this
// suite runs in a process of its own.
#include "editor/EditorTestSupport.h"

#include <QMenu>
#include <QTest>
#include <cstdlib>
#include <filesystem>

namespace {

// The process's SANE configuration: only the test backend.
class TSaneEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        ASSERT_TRUE(Config.isValid());
        WriteBytes(Config.filePath("dll.conf").toStdString(), {'t', 'e', 's', 't', '\n'});
        ::setenv("SANE_CONFIG_DIR", Config.path().toLocal8Bit().constData(), 1);
    }
    QTemporaryDir Config;
};

const auto* const SaneEnvironment = ::testing::AddGlobalTestEnvironment(new TSaneEnvironment);

class TImportTest : public EditorTest {
protected:
    void SetUp() override {
        EditorTest::SetUp();
        ASSERT_TRUE(Transfer.isValid());
        // A small colour pattern, quickly; without a resolution the backend
        // would scan one black pixel.
        Editor().Scanner->TransferFolder = Transfer.path().toStdString();
        Editor().Scanner->SetDeviceOption("resolution", "75");
        Editor().Scanner->SetDeviceOption("test-picture", "Color pattern");
    }
    // Opens and closes the File menu, as a user looking for Import does.
    void OpenFileMenu() {
        QMenu* file = MainForm->FileMenuItem;
        file->popup(MainForm->mapToGlobal(QPoint(10, 10)));
        RunEventLoop(10);
        file->hide();
        Idle();
    }
    bool TransferFolderEmpty() const { return QDir(Transfer.path()).isEmpty(); }

    QTemporaryDir Transfer;
};

TEST_F(TImportTest, AScanOpensAsAnUntitledUnsavedDocument) {
    Idle();
    EXPECT_FALSE(Editor().ImportSubmenu->menuAction()->isEnabled());
    OpenFileMenu();
    const QList<QAction*> sources = Editor().ImportSubmenu->actions();
    ASSERT_FALSE(sources.isEmpty());
    EXPECT_TRUE(Editor().ImportSubmenu->menuAction()->isEnabled());
    EXPECT_FALSE(sources.first()->text().isEmpty());

    sources.first()->trigger();
    ASSERT_NE(Document(), nullptr);
    EXPECT_TRUE(Document()->FileName.empty());
    EXPECT_FALSE(Document()->Saved);
    EXPECT_GT(Document()->Width(), 100);
    EXPECT_GT(Document()->Height(), 100);
    EXPECT_EQ(MainForm->windowTitle(), "*Untitled - Visella");
    EXPECT_TRUE(Editor().RecentFiles.empty());
    EXPECT_TRUE(Editor().FolderFiles.empty());
    EXPECT_TRUE(TransferFolderEmpty());
    // A colour pattern: the picture is not one colour.
    const TKvPixels pixels = Document()->ImagePixels();
    bool varied = false;
    for (int y = 0; y < pixels.Height && !varied; ++y)
        for (int x = 0; x < pixels.Width && !varied; ++x)
            varied = !(PixelAt(pixels, x, y) == PixelAt(pixels, 0, 0));
    EXPECT_TRUE(varied);

    // Closing it asks, as it is saved nowhere; also once a change is undone.
    CommitPixel(0, 0, MakePixel(1, 2, 3));
    Editor().UndoCommand();
    EXPECT_FALSE(Document()->Saved);
    CommitPixel(0, 0, MakePixel(1, 2, 3));
    Editor().UndoAllCommand();
    EXPECT_FALSE(Document()->Saved);
    AnswerNext("Cancel");
    Editor().CloseCommand();
    EXPECT_NE(Document(), nullptr);
}

TEST_F(TImportTest, AFailedScanSaysWhyAndOpensNothing) {
    Editor().Scanner->SetDeviceOption("no-such-option", "1");
    QString shown;
    AnswerNext("OK", &shown);
    EXPECT_FALSE(Editor().ImportFrom("test:0"));
    EXPECT_TRUE(shown.contains("Cannot scan the image")) << shown.toStdString();
    EXPECT_TRUE(shown.contains("no-such-option")) << shown.toStdString();
    EXPECT_EQ(Document(), nullptr);
    EXPECT_TRUE(TransferFolderEmpty());
}

} // namespace
