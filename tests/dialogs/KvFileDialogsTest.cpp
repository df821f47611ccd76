// The open and save dialogs: titles and filters, the preview panel, the
// description, and the preview thread with a formats object of the tests' own.
#include "dialogs/KvFileDialogs.h"

#include "foundation/KvLocalizer.h"
#include "shell/KvQtUtils.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <thread>

namespace {

// A thumbnail of one colour, Size x Size, centred where it is drawn.
class TSolidThumbnail : public TKvThumbnail {
public:
    TSolidThumbnail(TKvPixel Colour, int Size) : FColour(Colour), FSize(Size) {}
    // Centres an FSize square in DestRect and clips it to the target's bounds before filling, so
    // only pixels inside Target are written. Drawn reports the clipped square. For example, a box
    // 100 wide with FSize 50 gives left = 0 + (100 - 50) / 2 = 25, so the square spans 25 to 75.
    bool Draw(const TKvPixels& Target, const TKvRect& DestRect, TKvRect& Drawn) const override {
        const int left = DestRect.Left + (DestRect.Width() - FSize) / 2;
        const int top = DestRect.Top + (DestRect.Height() - FSize) / 2;
        Drawn = IntersectRect(TKvRect{left, top, left + FSize, top + FSize}, Target.GetBounds());
        for (int y = Drawn.Top; y < Drawn.Bottom; ++y)
            for (int x = Drawn.Left; x < Drawn.Right; ++x)
                *reinterpret_cast<TKvPixel*>(Target.PixelAt(x, y)) = FColour;
        return true;
    }

private:
    TKvPixel FColour;
    int FSize;
};

// A file info whose description is just the text given when it is made.
class TTextInfo : public TKvFileInfo {
public:
    TTextInfo(std::string Name, std::string Text)
        : TKvFileInfo(std::move(Name)), FText(std::move(Text)) {}
    std::string GetDescription() const override { return FText; }

private:
    std::string FText;
};

// Two formats, "*.tst" and "*.oth;*.ot2". Files of either are described;
// thumbnails take as long as Delays says for their name and get the colour
// of Colours (grey by default).
class TTestFormats : public TKvFileFormats {
public:
    // Two rows with Ids 0 and 1; the save test expects the second row's Id, 1, from
    // SelectedFormat.
    TTestFormats() { FRows = {{0, "TEST", "*.tst", ".tst"}, {1, "OTHER", "*.oth;*.ot2", ".oth"}}; }
    int Count() const override { return 2; }
    const TKvFileFormatInfo* Items(int Index) const override {
        // Indices outside 0..1 answer null rather than reaching past FRows.
        return Index >= 0 && Index < 2 ? &FRows[static_cast<std::size_t>(Index)] : nullptr;
    }
    void GetSaveFormats(TKvFileFormatArray& Formats) const override { Formats = FRows; }
    // Four rows in all: the two formats, then "All Supported" joining their masks, then "All
    // Files". The open test expects the third of them to be preselected.
    void GetOpenFormats(TKvFileFormatArray& Formats) const override {
        Formats = FRows;
        Formats.push_back({0, "All Supported", "*.tst;*.oth;*.ot2", ""});
        Formats.push_back({0, "All Files", "*.*", ""});
    }
    // Info is reset first, so a refusal leaves no stale description. Only existing files ending in
    // .tst or .oth are described, so x.txt and a name with no file answer false. The text always
    // says TEST, even for .oth.
    bool GetFileInfo(const std::string& FileName, std::unique_ptr<TKvFileInfo>& Info) override {
        Info.reset();
        const QString name = FromLocalPath(FileName);
        if (!QFileInfo(name).isFile() || !(name.endsWith(".tst") || name.endsWith(".oth")))
            return false;
        Info = std::make_unique<TTextInfo>(FileName, "Format: TEST\nName: " +
                                                         FromQString(QFileInfo(name).fileName()));
        return true;
    }
    // Runs on the dialog's preview thread. The request is recorded and the delay and colour are
    // read under Lock, because the test thread reads and sets the same fields. The sleep happens
    // after the lock is released. The square is half the smaller side: a 200 x 150 box gives 75.
    bool GetThumbnail(const std::string& FileName, int Width, int Height,
                      std::unique_ptr<TKvThumbnail>& Thumbnail) override {
        int delay = 0;
        TKvPixel colour = MakePixel(128, 128, 128);
        {
            const std::lock_guard<std::mutex> lock(Lock);
            Requests.push_back(FileName);
            LastBox = {Width, Height};
            const std::string name = FromQString(QFileInfo(FromLocalPath(FileName)).fileName());
            if (Delays.count(name))
                delay = Delays[name];
            if (Colours.count(name))
                colour = Colours[name];
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(delay));
        Thumbnail = std::make_unique<TSolidThumbnail>(colour, std::min(Width, Height) / 2);
        return true;
    }

    // Guards Delays, Colours, Requests and LastBox, which are shared between the test thread and
    // the preview thread.
    std::mutex Lock;
    std::map<std::string, int> Delays;
    std::map<std::string, TKvPixel> Colours;
    std::vector<std::string> Requests;
    QSize LastBox;

private:
    TKvFileFormatArray FRows;
};

// Polls every 5 ms for up to Milliseconds, so 600 polls by default. qWait processes events, which
// lets results handed over from the worker arrive between checks. The condition is tried once more
// after time runs out.
bool WaitFor(const std::function<bool()>& Condition, int Milliseconds = 3000) {
    for (int waited = 0; waited < Milliseconds; waited += 5) {
        if (Condition())
            return true;
        QTest::qWait(5);
    }
    return Condition();
}

// Alpha is dropped so a grabbed pixel compares equal to a MakePixel value.
TKvPixel PixelAt(const QImage& Image, int X, int Y) {
    const QRgb c = Image.pixel(X, Y);
    return MakePixel(static_cast<uint8_t>(qRed(c)), static_cast<uint8_t>(qGreen(c)),
                     static_cast<uint8_t>(qBlue(c)));
}

// Runs Action once the dialog runs modally.
void WhenShown(std::function<void(TKvOpenDialog&)> Action) {
    // A zero-time single shot fires once an event loop runs, which here is inside Execute's modal
    // loop, so the dialog is already the active modal widget. A save dialog passes the cast as
    // well, because it is used as a TKvOpenDialog.
    QTimer::singleShot(0, [Action] {
        auto* dialog = dynamic_cast<TKvOpenDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        Action(*dialog);
    });
}

class FileDialogs : public ::testing::Test {
protected:
    // Each file holds four bytes. Red, green and blue thumbnails for a, b and c let the centre
    // pixel of the box tell which file's preview is shown. d.oth keeps the default grey, and x.txt
    // is never described.
    void SetUp() override {
        ASSERT_TRUE(Folder.isValid());
        for (const char* name : {"a.tst", "b.tst", "c.tst", "x.txt", "d.oth"}) {
            QFile f(Folder.filePath(name));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write("data");
        }
        Formats.Colours = {{"a.tst", MakePixel(255, 0, 0)},
                           {"b.tst", MakePixel(0, 255, 0)},
                           {"c.tst", MakePixel(0, 0, 255)}};
    }
    std::string Path(const char* Name) const { return ToLocalPath(Folder.filePath(Name)); }
    QString QPath(const char* Name) const { return Folder.filePath(Name); }

    QTemporaryDir Folder;
    TTestFormats Formats;
};

TEST_F(FileDialogs, OpenHasTitle12TheOpenFiltersAndTheAllSupportedRowPreselected) {
    // The title is localised text 12. In the filter strings a mask's ';' separators become spaces.
    TKvOpenDialog dialog(nullptr, &Formats);
    dialog.InitialDir = Folder.path();
    WhenShown([](TKvOpenDialog& Dialog) {
        EXPECT_EQ(Dialog.windowTitle(), ToQString(LocalText(12)));
        EXPECT_EQ(Dialog.nameFilters(),
                  (QStringList{"TEST (*.tst)", "OTHER (*.oth *.ot2)",
                               "All Supported (*.tst *.oth *.ot2)", "All Files (*.*)"}));
        EXPECT_EQ(Dialog.selectedNameFilter(), "All Supported (*.tst *.oth *.ot2)");
        // The Qt dialog rather than a native one; later tests find its "listView" and
        // "fileNameEdit" children by name.
        EXPECT_TRUE(Dialog.testOption(QFileDialog::DontUseNativeDialog));
        Dialog.reject();
    });
    // A rejected dialog answers false from Execute.
    EXPECT_FALSE(dialog.Execute());
    EXPECT_TRUE(dialog.PreviewThread->Terminated()); // closing stops the worker
}

TEST_F(FileDialogs, SaveHasTitle15TheSaveFiltersAndTheGivenRow) {
    TKvSaveDialog dialog(nullptr, &Formats);
    dialog.FileName = QPath("picture");
    // FilterIndex counts rows from 1, so 2 is OTHER, the second save row.
    dialog.FilterIndex = 2;
    WhenShown([](TKvOpenDialog& Dialog) {
        EXPECT_EQ(Dialog.windowTitle(), ToQString(LocalText(15)));
        EXPECT_EQ(Dialog.nameFilters(), (QStringList{"TEST (*.tst)", "OTHER (*.oth *.ot2)"}));
        EXPECT_EQ(Dialog.selectedNameFilter(), "OTHER (*.oth *.ot2)");
        EXPECT_EQ(Dialog.acceptMode(), QFileDialog::AcceptSave);
        static_cast<QDialog&>(Dialog).accept(); // the file dialog's own accept
    });
    // The name and row given before Execute come back unchanged after accepting.
    ASSERT_TRUE(dialog.Execute());
    EXPECT_EQ(dialog.FileName, QPath("picture"));
    EXPECT_EQ(dialog.FilterIndex, 2);
    ASSERT_NE(dialog.SelectedFormat(), nullptr);
    EXPECT_EQ(dialog.SelectedFormat()->Id, 1);
}

TEST_F(FileDialogs, AcceptingAFileGivesItsPathAndRow) {
    TKvOpenDialog dialog(nullptr, &Formats);
    dialog.FileName = QPath("d.oth");
    WhenShown([](TKvOpenDialog& Dialog) { static_cast<QDialog&>(Dialog).accept(); });
    ASSERT_TRUE(dialog.Execute());
    // Canonical paths are compared so two spellings of the same file still match.
    EXPECT_EQ(QFileInfo(dialog.FileName).canonicalFilePath(),
              QFileInfo(QPath("d.oth")).canonicalFilePath());
    // Row 3 counted from 1 is "All Supported", the preselected open row.
    EXPECT_EQ(dialog.FilterIndex, 3);
}

TEST_F(FileDialogs, OpensWithRoomForAFolderOfPicturesWithinTheScreen) {
    const TKvOpenDialog open(nullptr, &Formats);
    const TKvSaveDialog save(nullptr, &Formats);
    const QRect room = QGuiApplication::primaryScreen()->availableGeometry();
    const TKvOpenDialog* dialogs[] = {&open, &save};
    for (const TKvOpenDialog* dialog : dialogs) {
        // Each dialog is at least 880 x 560, or 90% of the available screen where that is smaller,
        // and never larger than the screen. A 1280 x 720 screen allows min(880, 1152) = 880 wide
        // and min(560, 648) = 560 high.
        EXPECT_GE(dialog->width(), std::min(880, room.width() * 9 / 10));
        EXPECT_GE(dialog->height(), std::min(560, room.height() * 9 / 10));
        EXPECT_LE(dialog->width(), room.width());
        EXPECT_LE(dialog->height(), room.height());
    }
}

TEST_F(FileDialogs, ThePreviewPanelSitsRightOfTheStandardArea) {
    TKvOpenDialog dialog(nullptr, &Formats);
    dialog.setDirectory(Folder.path());
    dialog.resize(800, 500);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    // The panel must lie in the right half and end within the dialog.
    const QRect panel = dialog.PreviewPanel->geometry();
    EXPECT_TRUE(dialog.PreviewPanel->isVisible());
    EXPECT_GT(panel.left(), dialog.width() / 2);
    EXPECT_LE(panel.right(), dialog.width());
    // The box leaves the label ten font heights (eight lines at 1.25).
    const int pixelHeight = QFontInfo(dialog.InfoLabel->font()).pixelSize();
    // With a panel 400 high and a 12-pixel font, the box is 400 - 120 = 280 high.
    EXPECT_EQ(dialog.PreviewBox->height(), panel.height() - 10 * pixelHeight);
}

TEST_F(FileDialogs, ASelectionShowsItsDescriptionAndThenItsThumbnail) {
    TKvOpenDialog dialog(nullptr, &Formats);
    // SelectionChanged is called directly, without showing the dialog. The description is set at
    // once, led by a newline, while the thumbnail arrives later from the worker.
    dialog.SelectionChanged(QPath("a.tst"));
    EXPECT_EQ(dialog.InfoLabel->text(), "\nFormat: TEST\nName: a.tst");
    ASSERT_TRUE(WaitFor([&] { return dialog.Preview != nullptr; }));
    // The thumbnail was asked for the box less its frame.
    EXPECT_EQ(Formats.LastBox,
              QSize(dialog.PreviewBox->width() - 2, dialog.PreviewBox->height() - 2));
    const QImage shot = dialog.PreviewBox->grab().toImage();
    EXPECT_EQ(PixelAt(shot, shot.width() / 2, shot.height() / 2), MakePixel(255, 0, 0));
    const QColor frame = dialog.PreviewBox->palette().color(QPalette::Dark);
    // The corner pixel is the frame, drawn in the palette's Dark colour.
    EXPECT_EQ(shot.pixelColor(0, 0).rgb(), frame.rgb());
}

TEST_F(FileDialogs, QuickSuccessiveSelectionsShowOnlyTheLastThumbnail) {
    // a takes 120 ms and b 60 ms. b and c are chosen while a is still being made, so a late a or b
    // must not reach the box.
    Formats.Delays = {{"a.tst", 120}, {"b.tst", 60}};
    TKvOpenDialog dialog(nullptr, &Formats);
    dialog.SelectionChanged(QPath("a.tst"));
    QTest::qWait(20); // a is being made now
    dialog.SelectionChanged(QPath("b.tst"));
    dialog.SelectionChanged(QPath("c.tst"));
    ASSERT_TRUE(WaitFor([&] { return dialog.Preview != nullptr; }));
    QTest::qWait(250); // anything late has arrived by now
    // PreviewsShown counts thumbnails put in the box. A count of 1, with blue at the centre, means
    // only c's thumbnail was shown.
    EXPECT_EQ(dialog.PreviewsShown(), 1);
    const QImage shot = dialog.PreviewBox->grab().toImage();
    EXPECT_EQ(PixelAt(shot, shot.width() / 2, shot.height() / 2), MakePixel(0, 0, 255));
    EXPECT_EQ(dialog.InfoLabel->text(), "\nFormat: TEST\nName: c.tst");
}

TEST_F(FileDialogs, AnUnrecognisedFileClearsTheDescriptionAndLeavesAnEmptyFramedBox) {
    // a's thumbnail is done about 80 ms after it starts, well within the 200 ms wait below.
    Formats.Delays = {{"a.tst", 80}};
    TKvOpenDialog dialog(nullptr, &Formats);
    dialog.SelectionChanged(QPath("a.tst"));
    QTest::qWait(10);
    dialog.SelectionChanged(QPath("x.txt"));
    QTest::qWait(200); // a's thumbnail is finished and must not show for x.txt
    EXPECT_EQ(dialog.Preview, nullptr);
    EXPECT_EQ(dialog.PreviewsShown(), 0);
    EXPECT_TRUE(dialog.InfoLabel->text().isEmpty());
    const QImage shot = dialog.PreviewBox->grab().toImage();
    const QRgb frame = dialog.PreviewBox->palette().color(QPalette::Dark).rgb();
    const QRgb inside = dialog.PreviewBox->palette().color(QPalette::Window).rgb();
    // Top and bottom rows must be all frame colour, and every inner pixel must be the Window
    // colour, with nothing of a's thumbnail left.
    for (int x = 0; x < shot.width(); ++x) {
        ASSERT_EQ(shot.pixel(x, 0), frame) << x;
        ASSERT_EQ(shot.pixel(x, shot.height() - 1), frame) << x;
    }
    for (int y = 1; y < shot.height() - 1; ++y)
        for (int x = 1; x < shot.width() - 1; ++x)
            ASSERT_EQ(shot.pixel(x, y), inside) << x << ", " << y;
}

TEST_F(FileDialogs, TheDialogsOwnSelectionDrivesThePreview) {
    TKvOpenDialog dialog(nullptr, &Formats);
    dialog.setDirectory(Folder.path());
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    // A click on b.tst in the list, once the folder has been read.
    auto* list = dialog.findChild<QListView*>("listView");
    ASSERT_NE(list, nullptr);
    QModelIndex item;
    ASSERT_TRUE(WaitFor([&] {
        for (int row = 0; row < list->model()->rowCount(list->rootIndex()); ++row) {
            const QModelIndex index = list->model()->index(row, 0, list->rootIndex());
            if (index.data().toString() == "b.tst")
                item = index;
        }
        return item.isValid();
    }));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier,
                      list->visualRect(item).center());
    // The description follows the click at once; the thumbnail is waited for.
    EXPECT_EQ(dialog.InfoLabel->text(), "\nFormat: TEST\nName: b.tst");
    ASSERT_TRUE(WaitFor([&] { return dialog.Preview != nullptr; }));
}

// Typing a file's name shows it too; a name of no file changes nothing.
TEST_F(FileDialogs, ANameTypedIntoTheNameFieldDrivesThePreview) {
    TKvOpenDialog dialog(nullptr, &Formats);
    dialog.setDirectory(Folder.path());
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    auto* name = dialog.findChild<QLineEdit*>("fileNameEdit");
    ASSERT_NE(name, nullptr);
    name->setFocus();
    QTest::keyClicks(name, "c.ts");
    // "c.ts" names no file, and nothing was shown before, so the label stays empty.
    EXPECT_TRUE(dialog.InfoLabel->text().isEmpty());
    QTest::keyClicks(name, "t");
    EXPECT_EQ(dialog.InfoLabel->text(), "\nFormat: TEST\nName: c.tst");
    ASSERT_TRUE(WaitFor([&] { return dialog.Preview != nullptr; }));
    // "c.tstx" names no file, so c's description and thumbnail stay in place.
    QTest::keyClick(name, Qt::Key_X);
    EXPECT_EQ(dialog.InfoLabel->text(), "\nFormat: TEST\nName: c.tst");
    EXPECT_NE(dialog.Preview, nullptr);
}

TEST_F(FileDialogs, FreeingTheDialogWhileAThumbnailIsMadeIsSafe) {
    // The thumbnail takes 100 ms, and the dialog is freed 20 ms into it.
    Formats.Delays = {{"a.tst", 100}};
    auto dialog = std::make_unique<TKvOpenDialog>(nullptr, &Formats);
    dialog->SelectionChanged(QPath("a.tst"));
    QTest::qWait(20);
    dialog.reset(); // waits for the worker; nothing is handed to a freed dialog
    QTest::qWait(150);
    std::lock_guard<std::mutex> lock(Formats.Lock);
    // The count may be 0 or 1, depending on whether the worker reached GetThumbnail before the
    // dialog was freed.
    EXPECT_LE(Formats.Requests.size(), 1u); // taken up or not, depending on the machine
}

} // namespace
