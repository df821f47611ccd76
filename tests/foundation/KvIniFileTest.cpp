/*
 * Checks the INI reader. Section and key lookups ignore letter case and surrounding blanks. A
 * repeated section continues the first one. Lines without '=' and lines starting with ';' are
 * dropped. Integers parse strictly, and text splits on CR, LF or CRLF. The static helpers
 * SplitLines and ParseInteger are tested on their own as well as through a reader built from split
 * lines.
 */
#include "foundation/KvIniFile.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(IniFile, ParsingRules) {
    // The input mixes CRLF, LF and a lone CR. The lone CR after the [ other ] header must split it
    // from Key=1, or the check at the Other section below cannot pass.
    const TKvIniFile Ini(TKvIniFile::SplitLines("ignored=before any section\r\n"
                                                "[Main]\r\n"
                                                "; a comment=not a value\n"
                                                "  Name = Value with = inside  \n"
                                                "no equals sign\n"
                                                "\tEmpty=\n"
                                                "[ other ]\r"
                                                "Key=1\n"
                                                "[MAIN]\n"
                                                "name=second\n"));
    // Only the value's outer blanks are trimmed, so an '=' after the first one stays part of the
    // value. The lookup finds Name in [Main] whatever the case of section and key.
    EXPECT_EQ(Ini.ReadString("main", "NAME", "-"), "Value with = inside");
    EXPECT_EQ(Ini.ReadString("Main", "Empty", "-"), "");
    EXPECT_TRUE(Ini.ValueExists("Main", "Empty"));
    EXPECT_FALSE(Ini.ValueExists("Main", "no equals sign"));
    EXPECT_FALSE(Ini.ValueExists("Main", "; a comment"));
    EXPECT_EQ(Ini.ReadString("Other", "key", "-"), "1");
    EXPECT_EQ(Ini.ReadString("Missing", "Key", "-"), "-");
    // The key=value line before any section belongs to no section, so no section takes its key's
    // name.
    EXPECT_FALSE(Ini.SectionExists("ignored"));
    // A repeated section continues the first; duplicates are kept in order.
    const TKvIniFile::TValues Values = Ini.ReadSectionValues("main");
    // Three entries: Name and Empty from the first [Main], then name=second from [MAIN]. The line
    // without '=' is not counted.
    ASSERT_EQ(Values.size(), 3u);
    EXPECT_EQ(Values[0].first, "Name");
    EXPECT_EQ(Values[2].second, "second");
}

TEST(IniFile, Integers) {
    const struct {
        const char* Text;
        bool Valid;
        int Value;
    } Cases[] = {
        {"42", true, 42},         {"-7", true, -7},
        {"+5", true, 5},          {"2147483647", true, 2147483647},
        {"2147483648", false, 0}, {"5x", false, 0},
        {"", false, 0},           {"+-5", false, 0},
        {"0x10", false, 0},       {" 7", false, 0},
    };
    // Value starts at 1234 so the test can see that a failed parse leaves it untouched. 2147483648
    // is one past the int32 maximum and must fail, as must a leading blank, a hex prefix and a
    // doubled sign.
    for (const auto& Case : Cases) {
        int Value = 1234;
        EXPECT_EQ(TKvIniFile::ParseInteger(Case.Text, Value), Case.Valid) << Case.Text;
        EXPECT_EQ(Value, Case.Valid ? Case.Value : 1234) << Case.Text;
    }
    const TKvIniFile Ini({"[S]", "A= 12 ", "B=twelve"});
    // ReadInteger trims the value before parsing, so " 12 " gives 12 even though ParseInteger
    // alone refuses " 7". A non-numeric or missing value gives the default.
    EXPECT_EQ(Ini.ReadInteger("S", "A", -1), 12);
    EXPECT_EQ(Ini.ReadInteger("S", "B", -1), -1);
    EXPECT_EQ(Ini.ReadInteger("S", "C", -1), -1);
}

TEST(IniFile, SplitLines) {
    using TLines = std::vector<std::string>;
    EXPECT_EQ(TKvIniFile::SplitLines("a\r\nb\nc\rd"), (TLines{"a", "b", "c", "d"}));
    // A final line break ends the last line without adding an empty one, but a second break does:
    // "a\n\n" gives a and one empty line.
    EXPECT_EQ(TKvIniFile::SplitLines("a\n"), (TLines{"a"}));
    EXPECT_EQ(TKvIniFile::SplitLines("a\n\n"), (TLines{"a", ""}));
    // CRLF counts as a single break, so "\r\n" is one empty line, while empty input gives no lines
    // at all.
    EXPECT_EQ(TKvIniFile::SplitLines("\r\n"), (TLines{""}));
    EXPECT_EQ(TKvIniFile::SplitLines(""), TLines{});
}

} // namespace
