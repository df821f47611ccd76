// The editor facing files that are damaged or cannot be read or written, as a
// user meets them: the messages say why, with the system's reason, and a
// damaged picture is reported when it opens and never saved over its own file
// without that warning.
#include "editor/EditorTestSupport.h"

#include "foundation/KvSystem.h"
#include "support/TestFiles.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <sys/stat.h>

namespace {

const auto* const NoScanners = ::testing::AddGlobalTestEnvironment(new TNoScannersEnvironment);

class TFileProblemsTest : public EditorTest {
protected:
    // A JPEG of the pattern cut to half its bytes: it ends early.
    std::string CutJpeg(const std::string& Name) {
        const std::string whole = Picture(Name + ".whole.jpg", 96, 64, KvFormatJpeg);
        std::vector<uint8_t> bytes = ReadBytes(whole);
        bytes.resize(bytes.size() / 2);
        WriteBytes(PathOf(Name), bytes);
        std::filesystem::remove(whole);
        return PathOf(Name);
    }
};

// Opening a damaged picture opens what it holds and says that part of it is
// missing; an undamaged one opens without a word.
TEST_F(TFileProblemsTest, ADamagedPictureOpensWithAWarning) {
    const std::string name = CutJpeg("cut.jpg");
    QString shown;
    AnswerNext("OK", &shown);
    ASSERT_TRUE(Editor().OpenFile(name));
    ASSERT_NE(Document(), nullptr);
    EXPECT_EQ(Document()->Width(), 96);
    EXPECT_TRUE(shown.contains("is damaged")) << shown.toStdString();
    EXPECT_TRUE(shown.contains(QString::fromStdString(name))) << shown.toStdString();
    EXPECT_TRUE(Document()->Damaged());
    EXPECT_TRUE(Document()->DamageReported());

    const std::string whole = Picture("whole.png", 32, 32);
    ASSERT_TRUE(Editor().OpenFile(whole)); // a message box now would never be answered
    EXPECT_FALSE(Document()->Damaged());
}

// A damaged picture whose warning was not shown (here one loaded behind the
// editor's back) is saved over its own file only after the warning, as a
// question; declining saves nothing. Another file name needs no question.
TEST_F(TFileProblemsTest, ADamagedPictureIsNotSavedOverItsFileWithoutTheWarning) {
    const std::string name = Picture("portrait.png", 40, 30);
    ASSERT_TRUE(Editor().OpenFile(name));
    Document()->SetDamaged(true);
    Document()->Saved = false;
    const std::vector<uint8_t> before = ReadBytes(name);

    QString shown;
    ChooseFileNext(QString::fromStdString(PathOf("portrait")), 2);
    AnswerNext("No", &shown);
    EXPECT_FALSE(Editor().SaveAsDialog(*Document()));
    EXPECT_TRUE(shown.contains("is damaged")) << shown.toStdString();
    EXPECT_FALSE(shown.contains("already exists")) << "declined before the overwrite question";
    EXPECT_EQ(ReadBytes(name), before);
    EXPECT_FALSE(Document()->DamageReported());

    ChooseFileNext(QString::fromStdString(PathOf("portrait")), 2);
    AnswerNext("Yes");
    AnswerNext("Yes"); // replace the existing file
    EXPECT_TRUE(Editor().SaveAsDialog(*Document()));
    EXPECT_TRUE(Document()->DamageReported());
    EXPECT_TRUE(Document()->Saved);

    // Under another name there is nothing to lose.
    Document()->Saved = false;
    auto* other = Document();
    ASSERT_NE(other, nullptr);
    other->SetDamaged(true);
    ChooseFileNext(QString::fromStdString(PathOf("copy")), 2);
    EXPECT_TRUE(Editor().SaveAsDialog(*Document()));
    EXPECT_TRUE(std::filesystem::exists(PathOf("copy.png")));
}

// A file that does not open is reported with the reason the user can act on.
TEST_F(TFileProblemsTest, AFileThatDoesNotOpenSaysWhy) {
    struct TCase {
        const char* What;
        std::function<std::string()> Make;
        std::string Reason;
    };
    const TCase cases[] = {
        {"an empty file",
         [this] {
             WriteBytes(PathOf("empty.jpg"), {});
             return PathOf("empty.jpg");
         },
         "The file is empty"},
        {"a file without read permission",
         [this] {
             const std::string name = Picture("locked.png", 8, 8);
             ::chmod(name.c_str(), 0);
             return name;
         },
         std::strerror(EACCES)},
        {"a damaged exchange file",
         [this] {
             std::vector<uint8_t> bytes = ExchangeFile(5, 3, 3, 16);
             bytes.resize(60);
             WriteBytes(PathOf("exchange.tmp"), bytes);
             return PathOf("exchange.tmp");
         },
         "The exchange file is damaged"},
    };
    // The ordinary user below may enter the folder.
    ::chmod(Files.path().toLocal8Bit().constData(), 0755);
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        const std::string name = c.Make();
        QString shown;
        AnswerNext("OK", &shown);
        bool opened;
        {
            TAsOrdinaryUser user;
            opened = Editor().OpenFile(name);
        }
        EXPECT_FALSE(opened);
        EXPECT_TRUE(shown.contains("Cannot open the file " + QString::fromStdString(name)))
            << shown.toStdString();
        EXPECT_TRUE(shown.contains(QString::fromStdString(c.Reason))) << shown.toStdString();
    }
}

// A save into a folder the user may not write in names the folder and the
// system's reason.
TEST_F(TFileProblemsTest, ASaveIntoAReadOnlyFolderNamesTheFolder) {
    ASSERT_TRUE(Editor().OpenFile(Picture("source.png", 8, 8)));
    const std::string folder = PathOf("readonly");
    std::filesystem::create_directory(folder);
    ::chmod(folder.c_str(), 0555);
    ::chmod(Files.path().toLocal8Bit().constData(), 0777);
    QString shown;
    ChooseFileNext(QString::fromStdString(folder + "/copy"), 2);
    AnswerNext("OK", &shown);
    bool saved;
    {
        TAsOrdinaryUser user;
        saved = Editor().SaveAsDialog(*Document());
    }
    ::chmod(folder.c_str(), 0755);
    EXPECT_FALSE(saved);
    EXPECT_TRUE(shown.contains("Cannot save the file")) << shown.toStdString();
    EXPECT_TRUE(shown.contains("folder " + QString::fromStdString(folder) + "/"))
        << shown.toStdString();
    EXPECT_TRUE(shown.contains(std::strerror(EACCES))) << shown.toStdString();
}

} // namespace
