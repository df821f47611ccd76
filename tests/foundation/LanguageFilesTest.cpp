// Checks of the language files shipped in data/Languages: each parses as a
// language file, both hold the same text numbers with the same placeholders,
// and every text number the code uses is present in both.
//
// How the code must write a text number so that this test sees it: the scan
// below reads every .h and .cpp file under src/ and finds a number only in one
// of these two shapes:
//   - a decimal literal as the first argument of a call whose name ends in
//     "LocalText": LocalText(12), LocalText(94, Default), FormatLocalText(1030, Name);
//   - a decimal literal right after the marker comment /*text*/, for a number
//     kept in a table or passed on before it is looked up:
//     {FileMenuItem, /*text*/ 10}.
// A number computed at run time, as in LocalText(2892 + Index), is seen only
// by its literal part; list the others with the marker where they are defined.

#include "foundation/KvLocalizer.h"
#include "foundation/KvSystem.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The folder the shipped language files are read from. VISELLA_SOURCE_DIR must be defined by the
// build as the root of the source tree, or this file does not compile.
const fs::path SourceFolder = fs::path(VISELLA_SOURCE_DIR) / "data" / "Languages";

// Reads the whole file as raw bytes with no newline translation, so the byte-order mark and any \r
// reach the parser as written. A file that cannot be opened reads as an empty string, not as an
// error.
std::string ReadBytes(const fs::path& Path) {
    std::ifstream File(Path, std::ios::binary);
    return {std::istreambuf_iterator<char>(File), std::istreambuf_iterator<char>()};
}

// Strips every byte up to and including the space (tabs, \r, other control bytes) from both ends.
// The unsigned cast keeps bytes of 0x80 and above, so UTF-8 letters at either end are never cut.
std::string_view Trim(std::string_view Text) {
    while (!Text.empty() && static_cast<unsigned char>(Text.front()) <= ' ')
        Text.remove_prefix(1);
    while (!Text.empty() && static_cast<unsigned char>(Text.back()) <= ' ')
        Text.remove_suffix(1);
    return Text;
}

// Only plain digits count, and at most nine of them, so std::stoi on a match can never overflow:
// the largest is 999999999, below INT32_MAX. There is no sign, so "-1" is not a number.
bool IsNumber(std::string_view Text) {
    return !Text.empty() && Text.size() <= 9 &&
           std::all_of(Text.begin(), Text.end(), [](char C) { return C >= '0' && C <= '9'; });
}

// A language file as the program reads it, with everything that the program
// would silently skip or lose collected in Problems.
struct TLanguageFileContent {
    // Stays 0 when no LangId line is seen; becomes -1 when one is seen but its value is not a
    // number.
    int LangId = 0;
    std::string Name;
    // Keyed and ordered by text number. A number given twice keeps its first text.
    std::map<int, std::string> Strings;
    // Each entry reads "line N: what", except the two whole-file problems about the mark and the
    // encoding, which carry no line.
    std::vector<std::string> Problems;
};

// Walks the bytes one line at a time and remembers the last [section] header. Only [Language] and
// [Strings] are known, and a name=value line before any header is a problem. The file is always
// read to its end, whatever it reports.
TLanguageFileContent ParseLanguageFile(const std::string& Bytes) {
    TLanguageFileContent Content;
    auto Problem = [&](int LineNo, const std::string& What) {
        Content.Problems.push_back("line " + std::to_string(LineNo) + ": " + What);
    };
    // The mark is reported when absent but is not required for the rest of the parse; the UTF-8
    // check then covers only the bytes after it.
    std::string_view Rest = Bytes;
    if (Rest.substr(0, 3) != "\xEF\xBB\xBF")
        Content.Problems.push_back("no UTF-8 byte-order mark");
    else
        Rest.remove_prefix(3);
    if (!IsValidUtf8(Rest))
        Content.Problems.push_back("not well-formed UTF-8");

    std::string Section;
    int LineNo = 0;
    while (!Rest.empty()) {
        // With no newline left, End is npos: substr takes the rest and the whole view is consumed,
        // so the last line needs no '\n'. LineNo counts from 1.
        const std::size_t End = Rest.find('\n');
        std::string_view Raw = Rest.substr(0, End);
        Rest.remove_prefix(End == std::string_view::npos ? Rest.size() : End + 1);
        ++LineNo;
        if (!Raw.empty() && Raw.back() == '\r')
            Raw.remove_suffix(1);
        const std::string_view Line = Trim(Raw);
        if (Line.empty() || Line.front() == ';')
            continue;
        // Any trimmed line of the form [...] is a header. "[]" sets an empty Section, so every
        // name=value line after it is reported as a problem until the next header.
        if (Line.front() == '[' && Line.back() == ']') {
            Section = std::string(Line.substr(1, Line.size() - 2));
            continue;
        }
        // Splits at the first '=', so a text may itself contain '=': "5=a=b" stores text 5 as
        // "a=b".
        const std::size_t Equals = Line.find('=');
        if (Equals == std::string_view::npos || Section.empty()) {
            Problem(LineNo, "neither a section, a name=value line nor a comment");
            continue;
        }
        const std::string Key(Trim(Line.substr(0, Equals)));
        const std::string Value(Trim(Line.substr(Equals + 1)));
        if (Section == "Language") {
            if (Key == "LangId")
                Content.LangId = IsNumber(Value) ? std::stoi(Value) : -1;
            else if (Key == "Language")
                Content.Name = Value;
            else
                Problem(LineNo, "unknown name " + Key + " in [Language]");
        } else if (Section == "Strings") {
            // A line whose name is not a number is reported and skipped; it adds no entry.
            if (!IsNumber(Key)) {
                Problem(LineNo, "the name " + Key + " is not a text number");
                continue;
            }
            // An empty text is reported but still stored, so the checks that compare numbers
            // between the two files still see it.
            if (Value.empty())
                Problem(LineNo, "text " + Key + " is empty");
            // emplace leaves an existing entry alone and returns false, which is how a duplicate
            // is found.
            if (!Content.Strings.emplace(std::stoi(Key), Value).second)
                Problem(LineNo, "text " + Key + " is given twice");
        } else {
            Problem(LineNo, "unknown section [" + Section + "]");
        }
    }
    return Content;
}

// The printf-style placeholders of a text, each as written ("%s", "%1$d"), in
// order; "%%" is a plain percent sign. A '%' that starts no valid placeholder
// makes Valid false.
struct TPlaceholders {
    // In text order, or sorted when Positional is set.
    std::vector<std::string> Items;
    bool Positional = false;
    bool Valid = true;
};

// Reads each conversion the way printf does: an optional n$ position, flags, width, precision,
// length letters, then one conversion letter. A '*' width or precision is not accepted and makes
// the text invalid.
TPlaceholders FindPlaceholders(std::string_view Text) {
    TPlaceholders Result;
    const auto Digits = [&](std::size_t& I) {
        const std::size_t Start = I;
        while (I < Text.size() && std::isdigit(static_cast<unsigned char>(Text[I])))
            ++I;
        return I > Start;
    };
    for (std::size_t I = 0; I < Text.size(); ++I) {
        if (Text[I] != '%')
            continue;
        const std::size_t Start = I++;
        if (I < Text.size() && Text[I] == '%')
            continue;
        std::size_t Mark = I;
        if (Digits(Mark) && Mark < Text.size() && Text[Mark] == '$') {
            Result.Positional = true;
            I = Mark + 1;
        }
        // The space is one of the flags, so "50% off" reads as '%', then the flag ' ', then the
        // conversion 'o'. That gives "% o", as printf itself would.
        while (I < Text.size() && std::string_view("-+ #0").find(Text[I]) != std::string_view::npos)
            ++I;
        Digits(I);
        if (I < Text.size() && Text[I] == '.') {
            ++I;
            Digits(I);
        }
        while (I < Text.size() &&
               std::string_view("hlLzjt").find(Text[I]) != std::string_view::npos)
            ++I;
        // Running off the end, or reaching any other letter, marks the whole text invalid and
        // returns at once. Items then holds only what came before, so callers test Valid first.
        if (I >= Text.size() ||
            std::string_view("diouxXeEfFgGcs").find(Text[I]) == std::string_view::npos) {
            Result.Valid = false;
            return Result;
        }
        Result.Items.emplace_back(Text.substr(Start, I - Start + 1));
    }
    // With positions, a translation may order the arguments differently. Sorting compares the set
    // of placeholders, so "%2$s before %1$s" matches "%1$s … %2$s". Texts without positions keep
    // their order, because printf takes those arguments in sequence.
    if (Result.Positional)
        std::sort(Result.Items.begin(), Result.Items.end());
    return Result;
}

// Text numbers written in Source in the shapes named at the top of this file,
// each with the line it is on.
std::vector<std::pair<int, int>> FindTextNumbers(std::string_view Source) {
    std::vector<std::pair<int, int>> Found;
    // Counts the newlines before Pos, so the first line is 1.
    const auto LineOf = [&](std::size_t Pos) {
        return 1 + static_cast<int>(std::count(Source.begin(), Source.begin() + Pos, '\n'));
    };
    // Reads the run of digits that starts at Pos. The reported line is that of At, where the name
    // or marker begins, not of the number itself. An empty run, or one longer than nine digits,
    // records nothing.
    const auto NumberAt = [&](std::size_t Pos, std::size_t At) {
        const std::size_t End = Source.find_first_not_of("0123456789", Pos);
        const std::string_view Digits = Source.substr(Pos, End - Pos);
        if (IsNumber(Digits))
            Found.emplace_back(std::stoi(std::string(Digits)), LineOf(At));
    };
    const auto SkipBlanks = [&](std::size_t Pos) {
        while (Pos < Source.size() && std::isspace(static_cast<unsigned char>(Source[Pos])))
            ++Pos;
        return Pos;
    };
    // Every occurrence of "LocalText" is a candidate, including names that end in it, and
    // including ones inside comments and strings. 9 is the length of "LocalText". Requiring '('
    // after optional blanks rejects longer names such as LocalTextX(.
    for (std::size_t At = Source.find("LocalText"); At != std::string_view::npos;
         At = Source.find("LocalText", At + 1)) {
        std::size_t Pos = SkipBlanks(At + 9);
        if (Pos < Source.size() && Source[Pos] == '(')
            NumberAt(SkipBlanks(Pos + 1), At);
    }
    for (std::size_t At = Source.find("/*text*/"); At != std::string_view::npos;
         At = Source.find("/*text*/", At + 1))
        NumberAt(SkipBlanks(At + 8), At);
    return Found;
}

struct TLanguageCase {
    const char* FileName;
    int LangId;
    const char* Name;
};

// Every test loops over this table. English() and Russian() look files up by these names, and the
// localizer test expects exactly this many languages to be found.
const TLanguageCase Languages[] = {
    {"English.ini", 1033, "English"},
    {"Russian.ini", 1049, "Русский"},
};

class LanguageFilesTest : public ::testing::Test {
protected:
    // Parses each file once for the whole suite. A missing file reads as empty bytes, so it shows
    // up as reported problems and failed checks rather than as an exception from Files.at.
    static void SetUpTestSuite() {
        for (const TLanguageCase& Case : Languages)
            Files.emplace(Case.FileName,
                          ParseLanguageFile(ReadBytes(SourceFolder / Case.FileName)));
    }
    static void TearDownTestSuite() { Files.clear(); }

    static const TLanguageFileContent& English() { return Files.at("English.ini"); }
    static const TLanguageFileContent& Russian() { return Files.at("Russian.ini"); }

    // Shared by every test of the suite; filled before the first test and emptied after the last.
    static std::map<std::string, TLanguageFileContent> Files;
};

std::map<std::string, TLanguageFileContent> LanguageFilesTest::Files;

TEST_F(LanguageFilesTest, EachFileParsesWithItsLanguage) {
    for (const TLanguageCase& Case : Languages) {
        SCOPED_TRACE(Case.FileName);
        const TLanguageFileContent& File = Files.at(Case.FileName);
        EXPECT_EQ(File.LangId, Case.LangId);
        EXPECT_EQ(File.Name, Case.Name);
        EXPECT_FALSE(File.Strings.empty());
        // Each problem is its own failure, so all of them are listed at once.
        for (const std::string& Problem : File.Problems)
            ADD_FAILURE() << Problem;
    }
}

// The program's own reader sees the shipped folder as the strict parse above
// does: both languages, Russian as the base, every text as written.
TEST_F(LanguageFilesTest, TheLocalizerReadsThemAsWritten) {
    // The program's loader is given the same source folder, and is expected to choose 1049 as its
    // base language.
    TKvLocalizer Localizer(SourceFolder.string());
    EXPECT_EQ(Localizer.BaseLangId(), 1049);
    // ASSERT stops this test when the count differs, before any lookup per language.
    ASSERT_EQ(Localizer.Languages().size(), std::size(Languages));
    for (const TLanguageCase& Case : Languages) {
        SCOPED_TRACE(Case.FileName);
        const TKvLanguage* Language = Localizer.FindLanguage(static_cast<uint16_t>(Case.LangId));
        ASSERT_NE(Language, nullptr);
        EXPECT_EQ(Language->Name, Case.Name);
        TKvLocalStringList Strings;
        // Loads the texts through the program's own path, keyed by the file name that the
        // localizer recorded for the language. A number repeated in Strings keeps its first text
        // here too, matching the parser above.
        TKvLocalizer::LoadStrings(Strings, TKvLanguageFile(Language->FileName));
        std::map<int, std::string> Read;
        for (int I = 0; I < Strings.Count(); ++I)
            Read.emplace(Strings[I].Number, Strings[I].Text);
        EXPECT_EQ(Read, Files.at(Case.FileName).Strings);
    }
}

// Checks both directions, so each missing number is reported once, in the file that lacks it.
TEST_F(LanguageFilesTest, BothHoldTheSameNumbers) {
    for (const auto& [Number, Text] : English().Strings)
        EXPECT_TRUE(Russian().Strings.count(Number))
            << "text " << Number << " is missing in Russian";
    for (const auto& [Number, Text] : Russian().Strings)
        EXPECT_TRUE(English().Strings.count(Number))
            << "text " << Number << " is missing in English";
}

// Numbers missing from the Russian file are skipped here; BothHoldTheSameNumbers already reports
// them.
TEST_F(LanguageFilesTest, TranslationsKeepThePlaceholders) {
    for (const auto& [Number, EnglishText] : English().Strings) {
        const auto Translation = Russian().Strings.find(Number);
        if (Translation == Russian().Strings.end())
            continue;
        SCOPED_TRACE("text " + std::to_string(Number));
        const TPlaceholders InEnglish = FindPlaceholders(EnglishText);
        const TPlaceholders InRussian = FindPlaceholders(Translation->second);
        EXPECT_TRUE(InEnglish.Valid) << EnglishText;
        EXPECT_TRUE(InRussian.Valid) << Translation->second;
        EXPECT_EQ(InEnglish.Items, InRussian.Items);
    }
}

// Walks src/ recursively, so headers and sources in every subfolder are scanned. Each occurrence
// is reported separately, with its path relative to the source root and its line number.
TEST_F(LanguageFilesTest, EveryTextNumberOfTheCodeIsInBothFiles) {
    const fs::path Sources = fs::path(VISELLA_SOURCE_DIR) / "src";
    ASSERT_TRUE(fs::is_directory(Sources));
    for (const auto& Entry : fs::recursive_directory_iterator(Sources)) {
        const std::string Extension = Entry.path().extension().string();
        // Only .h and .cpp count. Text numbers in files with any other extension are not checked.
        if (!Entry.is_regular_file() || (Extension != ".h" && Extension != ".cpp"))
            continue;
        const std::string Where = fs::relative(Entry.path(), VISELLA_SOURCE_DIR).string();
        for (const auto& [Number, Line] : FindTextNumbers(ReadBytes(Entry.path()))) {
            EXPECT_TRUE(English().Strings.count(Number))
                << "text " << Number << " (" << Where << ":" << Line << ") is missing in English";
            EXPECT_TRUE(Russian().Strings.count(Number))
                << "text " << Number << " (" << Where << ":" << Line << ") is missing in Russian";
        }
    }
}

// The last case shows what is not picked up: a name instead of a digit, a call whose name does not
// end in LocalText, a marker with spaces in it, and "LocalText" at the very end with no '(' after
// it.
TEST(LanguageFileScanTest, FindsTheDocumentedShapesOnly) {
    struct TCase {
        const char* Source;
        std::vector<std::pair<int, int>> Expected;
    } const Cases[] = {
        {"Caption = LocalText(12);", {{12, 1}}},
        {"LocalText( 94 , Name)", {{94, 1}}},
        {"Text = FormatLocalText(1030, FileName);", {{1030, 1}}},
        {"x\n{Item, /*text*/ 10},\n{Other, /*text*/ 23}", {{10, 2}, {23, 3}}},
        {"LocalText(2892 + Index)", {{2892, 1}}},
        {"LocalText(Number); SetText(5); /* text */ 7; LocalText", {}},
    };
    for (const TCase& Case : Cases)
        EXPECT_EQ(FindTextNumbers(Case.Source), Case.Expected) << Case.Source;
}

// "100%!" is invalid because '!' is no conversion letter; "ends in %" is invalid because the text
// ends after the '%'. Items are compared only for valid texts.
TEST(LanguageFilePlaceholderTest, ReadsPrintfPlaceholders) {
    struct TCase {
        const char* Text;
        std::vector<std::string> Items;
        bool Valid;
    } const Cases[] = {
        {"Save changes to %s?", {"%s"}, true},
        {"%d x %d", {"%d", "%d"}, true},
        {"100%% done", {}, true},
        {"%2$s before %1$s", {"%1$s", "%2$s"}, true},
        {"50% off", {"% o"}, true}, // what printf would read
        {"100%!", {}, false},
        {"ends in %", {}, false},
    };
    for (const TCase& Case : Cases) {
        const TPlaceholders Found = FindPlaceholders(Case.Text);
        EXPECT_EQ(Found.Valid, Case.Valid) << Case.Text;
        if (Case.Valid) {
            EXPECT_EQ(Found.Items, Case.Items) << Case.Text;
        }
    }
}

// In the last case, "1=OK" before any header is one problem and the bad UTF-8 byte is the other.
// The first case ends in \r\n and still parses with no problem.
TEST(LanguageFileParseTest, ReportsWhatTheProgramWouldLose) {
    const std::string Bom = "\xEF\xBB\xBF";
    struct TCase {
        std::string Bytes;
        std::size_t Problems;
    } const Cases[] = {
        {Bom + "[Language]\nLangId=1033\n[Strings]\n1=OK\r\n", 0},
        {"[Language]\nLangId=1033\n[Strings]\n1=OK\n", 1}, // no mark
        {Bom + "[Strings]\n1=OK\n1=Yes\n", 1},             // twice
        {Bom + "[Strings]\n1=\nTitle=x\n", 2},             // empty, not a number
        {Bom + "1=OK\n[Strings]\n2=\xC3(\n", 2},           // outside, bad UTF-8
    };
    for (const TCase& Case : Cases) {
        const TLanguageFileContent Content = ParseLanguageFile(Case.Bytes);
        EXPECT_EQ(Content.Problems.size(), Case.Problems) << Case.Bytes;
    }
}

// VISELLA_BIN_DIR must name the program's output folder. The build is expected to copy each file
// into Languages there, byte for byte.
TEST_F(LanguageFilesTest, TheBuildPutsThemBesideTheProgram) {
    for (const TLanguageCase& Case : Languages) {
        const fs::path Copy = fs::path(VISELLA_BIN_DIR) / "Languages" / Case.FileName;
        ASSERT_TRUE(fs::is_regular_file(Copy)) << Copy;
        EXPECT_TRUE(ReadBytes(Copy) == ReadBytes(SourceFolder / Case.FileName))
            << Copy << " differs from its source";
    }
}

} // namespace
