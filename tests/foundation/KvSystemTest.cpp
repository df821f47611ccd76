#include "foundation/KvSystem.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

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
