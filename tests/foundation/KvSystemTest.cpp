#include "foundation/KvSystem.h"

#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <optional>
#include <string>
#include <sys/stat.h>

namespace {

TEST(FileNames, Pieces) {
    struct TCase {
        const char* Path;
        const char* Folder;
        const char* Name;
        const char* WithCfg;
    };
    const TCase Cases[] = {
        {"/usr/bin/Visella", "/usr/bin/", "Visella", "/usr/bin/Visella.cfg"},
        {"/opt/app.d/Visella.bin", "/opt/app.d/", "Visella.bin", "/opt/app.d/Visella.cfg"},
        {"/home/u/.hidden", "/home/u/", ".hidden", "/home/u/.hidden.cfg"},
        {"name", "", "name", "name.cfg"},
        {"/", "/", "", "/.cfg"},
    };
    for (const TCase& Case : Cases) {
        EXPECT_EQ(ExtractFilePath(Case.Path), Case.Folder) << Case.Path;
        EXPECT_EQ(ExtractFileName(Case.Path), Case.Name) << Case.Path;
        EXPECT_EQ(ChangeFileExt(Case.Path, ".cfg"), Case.WithCfg) << Case.Path;
    }
    EXPECT_EQ(ChangeFileExt("/a/b.jpg", ""), "/a/b");
    EXPECT_EQ(IncludeTrailingPathDelimiter("/a"), "/a/");
    EXPECT_EQ(IncludeTrailingPathDelimiter("/a/"), "/a/");
    EXPECT_EQ(IncludeTrailingPathDelimiter(""), "");
}

TEST(FileNames, ProgramAndExistence) {
    const std::string Program = ProgramFileName();
    ASSERT_FALSE(Program.empty());
    EXPECT_EQ(Program.front(), '/');
    EXPECT_TRUE(FileExists(Program));
    EXPECT_FALSE(DirectoryExists(Program));
    EXPECT_TRUE(DirectoryExists(ExtractFilePath(Program)));
    EXPECT_FALSE(FileExists(ExtractFilePath(Program))) << "a folder is no file";
    EXPECT_FALSE(FileExists(""));
    EXPECT_FALSE(DirectoryExists(""));
}

// The names in a folder, sorted, hidden ones included.
std::vector<std::string> FolderNames(const std::filesystem::path& Folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(Folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

mode_t ModeOf(const std::string& Path) {
    struct stat st {};
    return ::stat(Path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

TEST(ReplacingFiles, ANewFileGetsTheUmasksPermissionsAndNothingElseIsLeft) {
    TScratchFolder folder("visella-system");
    const mode_t mask = ::umask(022);
    std::string error;
    const bool written =
        WriteFileReplacing(folder / "new.bin", std::vector<uint8_t>{1, 2, 3}, error);
    ::umask(mask);
    ASSERT_TRUE(written) << error;
    EXPECT_EQ(ReadBytes(folder / "new.bin"), (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(ModeOf(folder / "new.bin"), mode_t{0644});
    EXPECT_EQ(FolderNames(folder.Path()), std::vector<std::string>{"new.bin"});

    ASSERT_TRUE(WriteFileReplacing(folder / "empty.bin", {}, error)) << error;
    EXPECT_TRUE(ReadBytes(folder / "empty.bin").empty());
}

TEST(ReplacingFiles, AnOldFileIsReplacedWholeAndKeepsItsPermissions) {
    TScratchFolder folder("visella-system");
    const std::string target = folder / "settings.cfg";
    WriteBytes(target, std::vector<uint8_t>(3000, 0x11));
    ::chmod(target.c_str(), 0640);
    // Whoever has the old file open goes on reading the old bytes: the new file
    // is another one renamed over it, never the old one rewritten.
    const int reader = ::open(target.c_str(), O_RDONLY);
    ASSERT_GE(reader, 0);
    std::string error;
    const std::vector<uint8_t> bytes(70000, 0x22);
    ASSERT_TRUE(WriteFileReplacing(target, bytes, error)) << error;
    std::vector<uint8_t> seen(4000);
    const ssize_t n = ::pread(reader, seen.data(), seen.size(), 0);
    ::close(reader);
    seen.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    EXPECT_EQ(seen, std::vector<uint8_t>(3000, 0x11));
    EXPECT_EQ(ReadBytes(target), bytes);
    EXPECT_EQ(ModeOf(target), mode_t{0640});
    EXPECT_EQ(FolderNames(folder.Path()), std::vector<std::string>{"settings.cfg"});
}

TEST(ReplacingFiles, ThroughASymbolicLinkTheFileItNamesIsReplaced) {
    TScratchFolder folder("visella-system");
    std::filesystem::create_directory(folder / "pictures");
    WriteBytes(folder / "pictures/real.jpg", {9});
    ::chmod((folder / "pictures/real.jpg").c_str(), 0600);
    std::filesystem::create_symlink("pictures/real.jpg", folder / "link.jpg");
    std::string error;
    ASSERT_TRUE(WriteFileReplacing(folder / "link.jpg", std::vector<uint8_t>{4, 5}, error))
        << error;
    EXPECT_TRUE(std::filesystem::is_symlink(folder / "link.jpg"));
    EXPECT_EQ(ReadBytes(folder / "pictures/real.jpg"), (std::vector<uint8_t>{4, 5}));
    EXPECT_EQ(ModeOf(folder / "pictures/real.jpg"), mode_t{0600});
    EXPECT_EQ(FolderNames(folder / "pictures"), std::vector<std::string>{"real.jpg"});
}

// Every failure answers false with the path and the system's reason, leaves the
// old file exactly as it was and removes the temporary file.
TEST(ReplacingFiles, AFailedWriteLeavesTheOldFileAndNoTemporaryFile) {
    const std::vector<uint8_t> old(2000, 0x33), bytes(50000, 0x44);
    struct TCase {
        const char* What;
        const char* Name;   // the file written, in the scratch folder
        std::string Reason; // in the error text
        std::function<void(TScratchFolder&)> Prepare;
        std::function<bool(const std::string&, std::string&)> Write;
    };
    const auto plainWrite = [&](const std::string& Name, std::string& Error) {
        return WriteFileReplacing(Name, bytes, Error);
    };
    const TCase cases[] = {
        {"read-only folder", "old.bin", std::strerror(EACCES),
         [](TScratchFolder& Folder) { ::chmod(Folder.Path().c_str(), 0555); },
         [&](const std::string& Name, std::string& Error) {
             TAsOrdinaryUser user;
             return WriteFileReplacing(Name, bytes, Error);
         }},
        {"full disk", "old.bin", std::strerror(EFBIG), [](TScratchFolder&) {},
         [&](const std::string& Name, std::string& Error) {
             TFileSizeLimit limit(10000);
             return WriteFileReplacing(Name, bytes, Error);
         }},
        {"a folder in the way", "folder", std::strerror(EISDIR),
         [](TScratchFolder& Folder) { std::filesystem::create_directory(Folder / "folder"); },
         plainWrite},
        {"missing folder", "missing/old.bin", std::strerror(ENOENT), [](TScratchFolder&) {},
         plainWrite},
    };
    for (const TCase& c : cases) {
        TScratchFolder folder("visella-system");
        WriteBytes(folder / "old.bin", old);
        ::chmod((folder / "old.bin").c_str(), 0604);
        c.Prepare(folder);
        const std::vector<std::string> before = FolderNames(folder.Path());
        std::string error;
        EXPECT_FALSE(c.Write(folder / c.Name, error)) << c.What;
        EXPECT_NE(error.find(folder / c.Name), std::string::npos) << c.What << ": " << error;
        EXPECT_NE(error.find(c.Reason), std::string::npos) << c.What << ": " << error;
        ::chmod(folder.Path().c_str(), 0700);
        EXPECT_EQ(ReadBytes(folder / "old.bin"), old) << c.What;
        EXPECT_EQ(ModeOf(folder / "old.bin"), mode_t{0604}) << c.What;
        EXPECT_EQ(FolderNames(folder.Path()), before) << c.What;
    }
}

// Sets an environment variable for the scope, restoring it afterwards.
class TScopedEnv {
public:
    TScopedEnv(const char* Name, const char* Value) : FName(Name) {
        if (const char* Old = std::getenv(Name))
            FOld = Old;
        Value ? setenv(Name, Value, 1) : unsetenv(Name);
    }
    ~TScopedEnv() { FOld ? setenv(FName, FOld->c_str(), 1) : unsetenv(FName); }

private:
    const char* FName;
    std::optional<std::string> FOld;
};

TEST(ApplicationData, XdgConfigHomeThenHome) {
    struct TCase {
        const char* Xdg;
        const char* Home;
        const char* Expected;
    };
    const TCase Cases[] = {
        {"/x/config", "/home/u", "/x/config"},
        {"relative", "/home/u", "/home/u/.config"}, // a relative XDG path is ignored
        {nullptr, "/home/u/", "/home/u/.config"},
        {"", "/", "/.config"},
        {nullptr, nullptr, ""},
    };
    for (const TCase& Case : Cases) {
        TScopedEnv Xdg("XDG_CONFIG_HOME", Case.Xdg), Home("HOME", Case.Home);
        EXPECT_EQ(ApplicationDataFolder(), Case.Expected);
    }
}

TEST(CodePages, ConvertToUtf8) {
    struct TCase {
        unsigned CodePage;
        std::string Bytes;
        std::string Expected;
    };
    const std::string Bad = "\xEF\xBF\xBD";
    const TCase Cases[] = {
        {1251, "\xCF\xF0\xE8\xE2\xE5\xF2 \xA8", "Привет Ё"},
        {1252, "\x80 caf\xE9", "€ café"},
        {1252, "a\x81z", "a" + Bad + "z"}, // undefined in 1252
        {866, "\x8F\xE0\xA8", "При"},
        {932, "\x8A\x4A\x82\xAD", "開く"},
        {932, "ok\x8A", "ok" + Bad}, // a double-byte character cut off
        {20866, "\xF0\xD2\xC9", "При"},
        {28595, "\xBF\xE0\xD8", "При"},
        {65001, "Ёж", "Ёж"},
        {1251, "", ""},
    };
    for (const TCase& Case : Cases) {
        std::string Out = "stale";
        EXPECT_TRUE(CodePageToUtf8(Case.Bytes, Case.CodePage, Out)) << Case.CodePage;
        EXPECT_EQ(Out, Case.Expected) << Case.CodePage;
    }
    for (unsigned Unknown : {1200u, 59999u, 0u}) {
        std::string Out = "untouched";
        EXPECT_FALSE(CodePageToUtf8("abc", Unknown, Out)) << Unknown;
        EXPECT_EQ(Out, "untouched");
    }
}

TEST(Utf8, ValidityAndRepair) {
    const std::string Bad = "\xEF\xBF\xBD";
    struct TCase {
        std::string Text;
        bool Valid;
        std::string Repaired;
    };
    const TCase Cases[] = {
        {"plain", true, "plain"},
        {"Ёж \xF0\x9F\x98\x80", true, "Ёж \xF0\x9F\x98\x80"},
        {"\xC0\xAF", false, Bad + Bad},                     // overlong
        {"\xED\xA0\x80", false, Bad + Bad + Bad},           // a surrogate
        {"\xF4\x90\x80\x80", false, Bad + Bad + Bad + Bad}, // above U+10FFFF
        {"a\xD0", false, "a" + Bad},                        // cut off
        {"\xFF", false, Bad},
    };
    for (const TCase& Case : Cases) {
        EXPECT_EQ(IsValidUtf8(Case.Text), Case.Valid) << Case.Text;
        EXPECT_EQ(MakeValidUtf8(Case.Text), Case.Repaired) << Case.Text;
    }
}

TEST(Utf8, Utf16RoundTrip) {
    const std::string Text = "A Ё € \xF0\x9F\x98\x80";
    const std::u16string Wide = KvUtf8ToUtf16(Text);
    EXPECT_EQ(Wide, u"A Ё € \U0001F600");
    EXPECT_EQ(KvUtf16ToUtf8(Wide), Text);
    EXPECT_EQ(KvUtf8ToUtf16("a\xFFz"), u"a\uFFFDz");
    EXPECT_EQ(KvUtf16ToUtf8(std::u16string{u'a', 0xDC00, u'b', 0xD800}), "a\xEF\xBF\xBD"
                                                                         "b\xEF\xBF\xBD");
}

} // namespace
