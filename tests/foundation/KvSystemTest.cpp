#include "foundation/KvSystem.h"

#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

// Every call of umask in this program is counted (and passed on).
std::atomic<int> UmaskCalls{0};

} // namespace

extern "C" mode_t umask(mode_t Mask) {
    ++UmaskCalls;
    return static_cast<mode_t>(::syscall(SYS_umask, Mask));
}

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

// The umask as the system reports it, without changing it.
mode_t CurrentUmask() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("Umask:", 0) == 0)
            return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8));
    return 0;
}

mode_t ModeOf(const std::string& Path) {
    struct stat st {};
    return ::stat(Path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

TEST(ReplacingFiles, ANewFileGetsTheUmasksPermissionsAndNothingElseIsLeft) {
    TScratchFolder folder("visella-system");
    std::string error;
    UmaskCalls = 0;
    const bool written =
        WriteFileReplacing(folder / "new.bin", std::vector<uint8_t>{1, 2, 3}, error);
    // The umask was read at start-up: setting it to 0 for a moment, even to
    // read it, would give files that other threads create meanwhile every right.
    EXPECT_EQ(UmaskCalls.load(), 0);
    ASSERT_TRUE(written) << error;
    EXPECT_EQ(ReadBytes(folder / "new.bin"), (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(ProcessUmask(), CurrentUmask());
    EXPECT_EQ(ModeOf(folder / "new.bin"), mode_t{0666} & ~ProcessUmask());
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
        bool NamesFolder;   // the error names the folder (and not the file)
        std::function<void(TScratchFolder&)> Prepare;
        std::function<bool(const std::string&, std::string&)> Write;
    };
    const auto plainWrite = [&](const std::string& Name, std::string& Error) {
        return WriteFileReplacing(Name, bytes, Error);
    };
    const TCase cases[] = {
        {"read-only folder", "old.bin", std::strerror(EACCES), true,
         [](TScratchFolder& Folder) { ::chmod(Folder.Path().c_str(), 0555); },
         [&](const std::string& Name, std::string& Error) {
             TAsOrdinaryUser user;
             return WriteFileReplacing(Name, bytes, Error);
         }},
        {"full disk", "old.bin", std::strerror(EFBIG), false, [](TScratchFolder&) {},
         [&](const std::string& Name, std::string& Error) {
             TFileSizeLimit limit(10000);
             return WriteFileReplacing(Name, bytes, Error);
         }},
        {"a folder in the way", "folder", std::strerror(EISDIR), false,
         [](TScratchFolder& Folder) { std::filesystem::create_directory(Folder / "folder"); },
         plainWrite},
        {"missing folder", "missing/old.bin", std::strerror(ENOENT), false, [](TScratchFolder&) {},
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
        if (c.NamesFolder) {
            EXPECT_NE(error.find("folder " + folder.Path().string() + "/"), std::string::npos)
                << c.What << ": " << error;
            EXPECT_EQ(error.find(c.Name), std::string::npos) << c.What << ": " << error;
        } else {
            EXPECT_NE(error.find(folder / c.Name), std::string::npos) << c.What << ": " << error;
        }
        EXPECT_NE(error.find(c.Reason), std::string::npos) << c.What << ": " << error;
        ::chmod(folder.Path().c_str(), 0700);
        EXPECT_EQ(ReadBytes(folder / "old.bin"), old) << c.What;
        EXPECT_EQ(ModeOf(folder / "old.bin"), mode_t{0604}) << c.What;
        EXPECT_EQ(FolderNames(folder.Path()), before) << c.What;
    }
}

// A save killed half-way (here by the file-size limit's signal, as a kill at
// any moment of the write would) leaves the old file and nothing beside it.
TEST(ReplacingFiles, ASaveKilledHalfWayLeavesNoTemporaryFile) {
    TScratchFolder folder("visella-system");
    const std::vector<uint8_t> old(2000, 0x33);
    WriteBytes(folder / "old.bin", old);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::signal(SIGXFSZ, SIG_DFL);
        rlimit limit{};
        ::getrlimit(RLIMIT_FSIZE, &limit);
        limit.rlim_cur = 10000;
        ::setrlimit(RLIMIT_FSIZE, &limit);
        std::string error;
        WriteFileReplacing(folder / "old.bin", std::vector<uint8_t>(500000, 0x44), error);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << "status " << status;
    EXPECT_EQ(ReadBytes(folder / "old.bin"), old);
    EXPECT_EQ(FolderNames(folder.Path()), std::vector<std::string>{"old.bin"});
}

// What saves killed before they ended left beside a file (".name.XXXXXX", of
// this user, held by no running save) goes with the next save to that name;
// nothing else does.
TEST(ReplacingFiles, TheNextSaveRemovesStaleTemporaryFilesOfItsName) {
    TScratchFolder folder("visella-system");
    WriteBytes(folder / "old.bin", {1});
    struct TCase {
        const char* Name;
        bool Removed;
        const char* Why;
    };
    const TCase cases[] = {
        {".old.bin.Ab3dE9", true, "a stale file of this save's name"},
        {".old.bin.zzzzzz", true, "a stale file of this save's name"},
        {".old.bin.Lk0Lk0", false, "locked: a save still writes it"},
        {".old.bin.Ow9Ow9", false, "another user's"},
        {".old.bin.Dir000", false, "a folder"},
        {".other.bin.Ab3dE9", false, "another file's"},
        {".old.bin.backup1", false, "not six letters or digits"},
        {".old.bin.back-1", false, "not six letters or digits"},
        {"old.bin.Ab3dE9", false, "not hidden"},
    };
    for (const TCase& c : cases) {
        if (std::string(c.Name) == ".old.bin.Dir000")
            std::filesystem::create_directory(folder / c.Name);
        else
            WriteBytes(folder / c.Name, std::vector<uint8_t>(100, 7));
    }
    ASSERT_EQ(::chown((folder / ".old.bin.Ow9Ow9").c_str(), 4242, 4242), 0);
    const int held = ::open((folder / ".old.bin.Lk0Lk0").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    std::string error;
    const bool written = WriteFileReplacing(folder / "old.bin", std::vector<uint8_t>{2}, error);
    ::close(held);
    ASSERT_TRUE(written) << error;
    EXPECT_EQ(ReadBytes(folder / "old.bin"), std::vector<uint8_t>{2});
    for (const TCase& c : cases)
        EXPECT_EQ(!std::filesystem::exists(folder / c.Name), c.Removed) << c.Name << ": " << c.Why;
}

// The bytes of an access control list as the system keeps it in the attribute
// system.posix_acl_access: version 2, then (tag, permissions, id) entries in
// tag order.
std::vector<uint8_t> AclBytes(std::initializer_list<std::array<uint32_t, 3>> Entries) {
    std::vector<uint8_t> bytes = {2, 0, 0, 0};
    const auto put = [&bytes](uint32_t Value, int Size) {
        for (int i = 0; i < Size; ++i)
            bytes.push_back(static_cast<uint8_t>(Value >> (8 * i)));
    };
    for (const auto& e : Entries) {
        put(e[0], 2);
        put(e[1], 2);
        put(e[2], 4);
    }
    return bytes;
}

std::vector<uint8_t> Attribute(const std::string& Path, const char* Name) {
    const ssize_t size = ::getxattr(Path.c_str(), Name, nullptr, 0);
    if (size < 0)
        return {};
    std::vector<uint8_t> value(static_cast<std::size_t>(size));
    const ssize_t got = ::getxattr(Path.c_str(), Name, value.data(), value.size());
    value.resize(got < 0 ? 0 : static_cast<std::size_t>(got));
    return value;
}

// A replaced file keeps its owner, group, permissions, extended attributes and
// access control list: a group-readable file whose list gives one more user
// the right to write stays group-readable (the permission bits show the list's
// mask, rw) and keeps that user.
TEST(ReplacingFiles, AReplacedFileKeepsOwnerGroupAttributesAndAccessList) {
    TScratchFolder folder("visella-system");
    const std::string target = folder / "shared.jpg";
    WriteBytes(target, std::vector<uint8_t>(100, 1));
    ASSERT_EQ(::chown(target.c_str(), 4242, 4343), 0);
    ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
    const char comment[] = "kept";
    if (::setxattr(target.c_str(), "user.comment", comment, 4, 0) != 0)
        GTEST_SKIP() << "the temporary folder's file system keeps no user attributes: "
                     << std::strerror(errno);
    // user::rw- user:4321:rw- group::r-- mask::rw- other::---
    const std::vector<uint8_t> acl = AclBytes({{0x01, 6, 0xFFFFFFFF},
                                               {0x02, 6, 4321},
                                               {0x04, 4, 0xFFFFFFFF},
                                               {0x10, 6, 0xFFFFFFFF},
                                               {0x20, 0, 0xFFFFFFFF}});
    if (::setxattr(target.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) != 0)
        GTEST_SKIP() << "the temporary folder's file system keeps no access control lists: "
                     << std::strerror(errno);
    const mode_t mode = ModeOf(target);
    ASSERT_EQ(mode, mode_t{0660}) << "the group bits show the mask";

    std::string error;
    ASSERT_TRUE(WriteFileReplacing(target, std::vector<uint8_t>(300, 2), error)) << error;
    EXPECT_EQ(ReadBytes(target), std::vector<uint8_t>(300, 2));
    struct stat info {};
    ASSERT_EQ(::stat(target.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, uid_t{4242});
    EXPECT_EQ(info.st_gid, gid_t{4343});
    EXPECT_EQ(ModeOf(target), mode);
    EXPECT_EQ(Attribute(target, "user.comment"), std::vector<uint8_t>(comment, comment + 4));
    EXPECT_EQ(Attribute(target, "system.posix_acl_access"), acl);
    EXPECT_EQ(FolderNames(folder.Path()), std::vector<std::string>{"shared.jpg"});
}

// A folder whose default access list would give new files more rights does
// not change a file that had no list of its own.
TEST(ReplacingFiles, AFoldersDefaultAccessListDoesNotChangeAReplacedFile) {
    TScratchFolder folder("visella-system");
    const std::string target = folder / "plain.jpg";
    WriteBytes(target, std::vector<uint8_t>(100, 1));
    ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
    // user::rwx user:4321:rwx group::rwx mask::rwx other::rwx, for new files.
    const std::vector<uint8_t> defaults = AclBytes({{0x01, 7, 0xFFFFFFFF},
                                                    {0x02, 7, 4321},
                                                    {0x04, 7, 0xFFFFFFFF},
                                                    {0x10, 7, 0xFFFFFFFF},
                                                    {0x20, 7, 0xFFFFFFFF}});
    if (::setxattr(folder.Path().c_str(), "system.posix_acl_default", defaults.data(),
                   defaults.size(), 0) != 0)
        GTEST_SKIP() << "the temporary folder's file system keeps no access control lists: "
                     << std::strerror(errno);
    std::string error;
    ASSERT_TRUE(WriteFileReplacing(target, std::vector<uint8_t>(300, 2), error)) << error;
    EXPECT_EQ(ModeOf(target), mode_t{0640});
    EXPECT_TRUE(Attribute(target, "system.posix_acl_access").empty());
    // A new file does get the folder's list, as every new file there does.
    ASSERT_TRUE(WriteFileReplacing(folder / "new.jpg", std::vector<uint8_t>(3, 2), error)) << error;
    EXPECT_FALSE(Attribute(folder / "new.jpg", "system.posix_acl_access").empty());
}

// A user who may write another user's file but not give a file away does not
// replace it with a file of their own (which would take the owner's rights):
// the save fails, says why, and leaves the old file as it was.
TEST(ReplacingFiles, AFileWhoseOwnerCannotBeKeptIsNotReplaced) {
    TScratchFolder folder("visella-system");
    ::chmod(folder.Path().c_str(), 0777);
    const std::string target = folder / "theirs.jpg";
    const std::vector<uint8_t> old(100, 1);
    WriteBytes(target, old);
    ASSERT_EQ(::chown(target.c_str(), 4242, 4242), 0);
    ASSERT_EQ(::chmod(target.c_str(), 0666), 0);
    std::string error;
    bool written;
    {
        TAsOrdinaryUser user;
        written = WriteFileReplacing(target, std::vector<uint8_t>(300, 2), error);
    }
    EXPECT_FALSE(written);
    EXPECT_NE(error.find("owner"), std::string::npos) << error;
    EXPECT_NE(error.find(target), std::string::npos) << error;
    EXPECT_EQ(ReadBytes(target), old);
    struct stat info {};
    ASSERT_EQ(::stat(target.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, uid_t{4242});
    EXPECT_EQ(FolderNames(folder.Path()), std::vector<std::string>{"theirs.jpg"});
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
        {nullptr, "relative/home", ""}, // a relative HOME is ignored too
        {"config", "home", ""},
        {"", "./", ""},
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
