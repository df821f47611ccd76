// The demonstration script without a display: the section reader, encodings,
// the line and argument syntax, the built-in commands and the texts.
#include "demo/KvDemoScript.h"

#include "foundation/KvLocalizer.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>
#include <variant>
#include <vector>

namespace {

using S = TKvDemoStep;

// Copies every parameter value in order, so one EXPECT_EQ can compare all of them.
std::vector<TKvVariant> Values(const TKvDemoScriptParams& Params) {
    std::vector<TKvVariant> Result;
    for (int I = 0; I < Params.Count(); ++I)
        Result.push_back(Params.GetValue(I));
    return Result;
}

// Russian and English language files; the interface starts in English.
class DemoScriptTest : public ::testing::Test {
protected:
    // Both files define string 725, which "&725" looks up. The Russian file starts with a byte
    // order mark, and the interface starts in the 1033 language.
    void SetUp() override {
        WriteText(Folder / "en.ini",
                  "[Language]\nLangId=1033\nLanguage=English\n[Strings]\n725=Zoom in\n");
        WriteText(Folder / "ru.ini", "\xEF\xBB\xBF[Language]\nLangId=1049\nLanguage=Русский\n"
                                     "[Strings]\n725=Увеличить\n");
        ResetLocalizer(Folder.Path().string(), 1033);
    }
    // Resets the localizer, so the language files and interface language set here do not reach
    // other tests.
    void TearDown() override { ResetLocalizer({}); }
    static void WriteText(const std::string& Path, const std::string& Text) {
        WriteBytes(Path, std::vector<uint8_t>(Text.begin(), Text.end()));
    }

    TScratchFolder Folder{"demo-script"};
};

TEST(DemoScriptLine, SplitsTheWordAndMapsBuiltInCommandsToSteps) {
    struct Case {
        std::string Line, Word, Arguments;
        std::vector<S> Steps;
    };
    // The command word is upper-cased and stops at whitespace or "(". Arguments are the rest with
    // leading blanks removed, but trailing blanks are kept, as "150  " shows. MouseClick moves
    // straight, while the double and right clicks move curved. A drag presses before its move.
    // Unknown words become one Module step. "#", "//", "*" and ";" lines, and blank lines, give no
    // steps.
    const std::vector<Case> Cases = {
        {"  mouseclick 100, 200",
         "MOUSECLICK",
         "100, 200",
         {S::MouseMove, S::MouseLeftDown, S::MouseLeftUp}},
        {"\tMouseLeftClick Open",
         "MOUSELEFTCLICK",
         "Open",
         {S::MouseMove, S::MouseLeftDown, S::MouseLeftUp}},
        {"MouseDrag Image, 5, 6",
         "MOUSEDRAG",
         "Image, 5, 6",
         {S::MouseLeftDown, S::MouseCurvedMove, S::MouseLeftUp}},
        {"MouseDragAndDrop 1,2",
         "MOUSEDRAGANDDROP",
         "1,2",
         {S::MouseLeftDown, S::MouseCurvedMove, S::MouseLeftUp}},
        {"MouseDblClick",
         "MOUSEDBLCLICK",
         "",
         {S::MouseCurvedMove, S::MouseLeftDown, S::MouseLeftUp, S::MouseLeftDown, S::MouseLeftUp}},
        {"MouseRightClick x",
         "MOUSERIGHTCLICK",
         "x",
         {S::MouseCurvedMove, S::MouseRightDown, S::MouseRightUp}},
        {"MouseDown", "MOUSEDOWN", "", {S::MouseLeftDown}},
        {"MouseLeftUp", "MOUSELEFTUP", "", {S::MouseLeftUp}},
        {"MouseUp", "MOUSEUP", "", {S::MouseLeftUp}},
        {"MouseRightDown", "MOUSERIGHTDOWN", "", {S::MouseRightDown}},
        {"MouseRightUp", "MOUSERIGHTUP", "", {S::MouseRightUp}},
        {"MouseTo 3 4", "MOUSETO", "3 4", {S::MouseTo}},
        {"MouseMove ZoomIn", "MOUSEMOVE", "ZoomIn", {S::MouseMove}},
        {"MouseCurvedMove ZoomIn", "MOUSECURVEDMOVE", "ZoomIn", {S::MouseCurvedMove}},
        {"MouseSpeed 10", "MOUSESPEED", "10", {S::MouseSpeed}},
        {"Pause 0.5", "PAUSE", "0.5", {S::Pause}},
        {"PAUSE(2)", "PAUSE", "(2)", {S::Pause}},
        {"message \"Hi\"", "MESSAGE", "\"Hi\"", {S::Message}},
        {"ZoomIn", "ZOOMIN", "", {S::Module}},
        {"ResizeWidth   150  ", "RESIZEWIDTH", "150  ", {S::Module}},
        {"# comment", "#", "comment", {}},
        {"// comment", "//", "comment", {}},
        {"*note", "*NOTE", "", {}},
        {"; dropped by the reader, a comment here",
         ";",
         "dropped by the reader, a comment here",
         {}},
        {"   ", "", "", {}},
        {"", "", "", {}},
    };
    for (const Case& C : Cases) {
        const TKvDemoScriptLine Line = ParseDemoLine(C.Line);
        EXPECT_EQ(Line.Word, C.Word) << C.Line;
        EXPECT_EQ(Line.Arguments, C.Arguments) << C.Line;
        EXPECT_EQ(Line.Steps, C.Steps) << C.Line;
    }
}

TEST(DemoScriptArguments, ParsesQuotesNumbersAndWords) {
    using V = std::vector<TKvVariant>;
    struct Case {
        std::string Text;
        V Expected;
    };
    // Items are split on commas. A number with a point or exponent becomes a double, otherwise an
    // int. Only lower-case true and false become -1 and 0. Single or double quotes take "\n" as a
    // newline and keep other backslashes. An unterminated quote takes the rest of the text.
    // Anything but a comma after an item silently ends the list.
    const std::vector<Case> Cases = {
        {"100, 200", V{100, 200}},
        {"  -5 ,+7,\t0 ", V{-5, 7, 0}},
        {"0.5", V{0.5}},
        {"1E3", V{1000.0}},
        {"2.5e-1", V{0.25}},
        {"-.5", V{-0.5}},
        {"true, false, True", V{-1, 0, std::string("True")}},
        {"\"Two\\nlines\", 3", V{std::string("Two\nlines"), 3}},
        {"'say \"hi\"', 'a\\nb'", V{std::string("say \"hi\""), std::string("a\nb")}},
        {"\"unterminated, 5", V{std::string("unterminated, 5")}},
        {"\"back\\slash\"", V{std::string("back\\slash")}},
        {"Image, 120, 80", V{std::string("Image"), 120, 80}},
        {"(2)", V{std::string("(2)")}},
        {"%Hint, 4, 2", V{std::string("%Hint"), 4, 2}},
        {"3 4", V{3}}, // anything but a comma ends the list
        {"word rest, 5", V{std::string("word")}},
        {"5,", V{5}},
        {"\"\"", V{std::string()}},
        {"", V{}},
        {"  \t ", V{}},
        {"2147483647, -2147483648", V{2147483647, -2147483647 - 1}},
    };
    for (const Case& C : Cases) {
        TKvDemoScriptParams Params;
        std::string Error;
        ASSERT_TRUE(ParseDemoArguments(C.Text, Params, Error)) << C.Text << ": " << Error;
        EXPECT_EQ(Values(Params), C.Expected) << C.Text;
        // Each parameter's Id is its position in the list, starting at 0.
        for (int I = 0; I < Params.Count(); ++I)
            EXPECT_EQ(Params.Items(I)->Id, static_cast<uint32_t>(I)) << C.Text;
    }
}

TEST(DemoScriptArguments, ReadsPointsWhateverTheLocale) {
    // A locale whose decimal separator is a comma must not change the reading.
    const std::string Old = std::setlocale(LC_ALL, nullptr);
    const bool Switched =
        std::setlocale(LC_ALL, "ru_RU.UTF-8") || std::setlocale(LC_ALL, "de_DE.UTF-8");
    TKvDemoScriptParams Params;
    std::string Error;
    EXPECT_TRUE(ParseDemoArguments("0.25, 1.5E1", Params, Error));
    // Restores the locale before any assertion, so a failure cannot leave other tests in a comma
    // locale.
    std::setlocale(LC_ALL, Old.c_str());
    EXPECT_EQ(Values(Params), (std::vector<TKvVariant>{0.25, 15.0}));
    if (!Switched)
        GTEST_LOG_(INFO) << "no comma locale installed; read in the C locale only";
}

TEST(DemoScriptArguments, ANumberThatFailsToConvertIsAnErrorNotZero) {
    // Each case must fail rather than read as 0. They cover a lone or repeated sign, two points, a
    // trailing sign, an exponent without digits, a double out of range, ints one past the 32-bit
    // limits, and a bad item after a good one.
    for (const std::string Text :
         {"-", "+", "1.2.3", "5-", "1E", "--3", "1E999", "2147483648", "-2147483649", "7, -"}) {
        TKvDemoScriptParams Params;
        std::string Error;
        EXPECT_FALSE(ParseDemoArguments(Text, Params, Error)) << Text;
        EXPECT_NE(Error.find("Not a number"), std::string::npos) << Text;
    }
}

TEST_F(DemoScriptTest, ReadsSectionsWithRawLinesAndKeepsTheirOrder) {
    TKvDemoScript Script;
    // The stray line before any section is dropped, so only three sections are kept. Both CRLF and
    // LF end lines. Blank lines and ";" lines are dropped, and leading blanks are trimmed. Section
    // names and Info keys match regardless of case.
    Script.LoadFromBytes("stray line before any section\r\n"
                         "[Info]\r\nTitle=Blemishes\r\n\r\n"
                         "[Script]\r\n  ZoomIn\r\n; a comment the reader drops\r\n"
                         "MouseClick 10, 20\r\n\r\n# kept, a comment to the player\r\n"
                         "[1033]\nHint=Paint over the spot\n[script]\nPause\n");
    ASSERT_EQ(Script.Sections().size(), 3u);
    EXPECT_EQ(Script.Sections()[0].Name, "Info");
    EXPECT_EQ(Script.Sections()[2].Name, "1033");
    EXPECT_EQ(Script.ScriptLines(),
              (std::vector<std::string>{"ZoomIn", "MouseClick 10, 20",
                                        "# kept, a comment to the player", "Pause"}))
        << "lines without \"=\" stay; a second [Script] continues the first";
    EXPECT_EQ(Script.IndexOfSection("SCRIPT"), 1);
    EXPECT_EQ(Script.IndexOfSection("1049"), -1);
    EXPECT_EQ(Script.InfoValue("title"), "Blemishes");
    EXPECT_EQ(Script.InfoValue("Missing"), "");
    EXPECT_EQ(Script.Title(), "Blemishes");
}

TEST_F(DemoScriptTest, MissingSectionsAreMadeAndSaved) {
    TKvDemoScript Script;
    Script.LoadFromBytes("[1049]\nTitle=x\n");
    // A missing Info or Script section is appended after the existing ones, in that order. Saving
    // writes CRLF line ends.
    EXPECT_EQ(Script.IndexOfSection("Info"), 1);
    EXPECT_EQ(Script.IndexOfSection("Script"), 2);
    EXPECT_EQ(Script.LineCount(), 0);
    EXPECT_EQ(Script.SaveToBytes(), "[1049]\r\nTitle=x\r\n[Info]\r\n[Script]\r\n");
    // Deleting the Script section makes an empty one again at the end, so the index stays 2.
    Script.DeleteSection(Script.IndexOfSection("Script"));
    EXPECT_EQ(Script.IndexOfSection("Script"), 2) << "made again, empty";
    Script.LoadFromBytes("");
    EXPECT_EQ(Script.Sections().size(), 2u);
}

TEST_F(DemoScriptTest, LocalTextsFollowTheLanguageThenTheBaseLanguage) {
    TKvDemoScript Script;
    Script.FileName = "/demos/Removing blemishes.dsc";
    // Blanks around "=" are trimmed, so "Hint = Paint over the spot" gives the plain text.
    Script.LoadFromBytes("\xEF\xBB\xBF[Script]\nMessage %Hint\n"
                         "[1049]\nTitle=Удаление пятен\nHint=Закрасьте пятно\n"
                         "[1033]\nHint = Paint over the spot\n");
    EXPECT_TRUE(Script.Utf8);
    EXPECT_EQ(Script.LocalValue("Hint"), "Paint over the spot");
    // The first language has no section, so the value comes from the second, base language.
    EXPECT_EQ(Script.LocalValue("Hint", 1036, 1049), "Закрасьте пятно") << "no French section";
    EXPECT_EQ(Script.LocalValue("Title"), "") << "English has no title";
    // With no Title in the Info section or the current language's section, the title comes from
    // the file name.
    EXPECT_EQ(Script.Title(), "Removing blemishes") << "the file name without folder and extension";
    SetUILanguage(1049);
    EXPECT_EQ(Script.Title(), "Удаление пятен");

    // "%" takes a script local value and "&" a localizer string number. Other text, including a
    // lone "%", passes through unchanged, while "&" followed by something other than a number is
    // an error.
    std::string Text, Error;
    EXPECT_TRUE(DemoMessageText(Script, "%Hint", Text, Error));
    EXPECT_EQ(Text, "Закрасьте пятно");
    EXPECT_TRUE(DemoMessageText(Script, "&725", Text, Error));
    EXPECT_EQ(Text, "Увеличить");
    EXPECT_TRUE(DemoMessageText(Script, "plain", Text, Error));
    EXPECT_EQ(Text, "plain");
    EXPECT_TRUE(DemoMessageText(Script, "%", Text, Error));
    EXPECT_EQ(Text, "%");
    EXPECT_FALSE(DemoMessageText(Script, "&abc", Text, Error));
    EXPECT_EQ(Error, "Not a text number: \"&abc\".");
}

TEST_F(DemoScriptTest, EightBitScriptsUseTheInterfaceCodePageAndSaveAsTheyCame) {
    // "Пятно" in code page 1251; English is the interface language (1252) until switched.
    const std::string Cp1251 = "\xCF\xFF\xF2\xED\xEE";
    const std::string Bytes =
        "[Info]\r\n[Script]\r\nMessage \"" + Cp1251 + "\"\r\n[1049]\r\nTitle=" + Cp1251 + "\r\n";
    TKvDemoScript Script;
    Script.LoadFromBytes(Bytes);
    EXPECT_FALSE(Script.Utf8);
    EXPECT_FALSE(Script.ByteOrderMark);
    SetUILanguage(1049);
    EXPECT_EQ(Script.LineText(0), "Message \"Пятно\"");
    EXPECT_EQ(Script.LocalValue("Title"), "Пятно");
    EXPECT_EQ(Script.SaveToBytes(), Bytes) << "saved in its own code page, no mark added";

    // A recorded line the code page may not hold makes the script UTF-8 (with the mark).
    Script.InsertLine(1, "Message \"Zoom ✓\"");
    EXPECT_TRUE(Script.Utf8);
    EXPECT_EQ(Script.LineText(0), "Message \"Пятно\"");
    EXPECT_EQ(Script.LineText(1), "Message \"Zoom ✓\"");
    TKvDemoScript Again;
    Again.LoadFromBytes(Script.SaveToBytes());
    EXPECT_EQ(Again.LocalValue("Title"), "Пятно");
    EXPECT_EQ(Again.LineText(1), "Message \"Zoom ✓\"");
}

TEST_F(DemoScriptTest, Utf8ScriptsKeepTheirMarkAndComeBackUnchanged) {
    struct Case {
        std::string Bytes;
        bool Mark;
    };
    // Valid UTF-8 is read as UTF-8 whether or not it starts with the mark. The mark is remembered,
    // so saving gives back the same bytes.
    for (const Case& C : {Case{"\xEF\xBB\xBF[Info]\r\nTitle=Пятна\r\n[Script]\r\nPause\r\n", true},
                          Case{"[Info]\r\nTitle=Пятна\r\n[Script]\r\nPause\r\n", false}}) {
        TKvDemoScript Script;
        Script.LoadFromBytes(C.Bytes);
        EXPECT_TRUE(Script.Utf8) << "well-formed UTF-8 is read as UTF-8";
        EXPECT_EQ(Script.ByteOrderMark, C.Mark);
        EXPECT_EQ(Script.InfoValue("Title"), "Пятна");
        EXPECT_EQ(Script.SaveToBytes(), C.Bytes);
        const std::string Path = Folder / "saved.dsc";
        std::string Error;
        ASSERT_TRUE(Script.SaveToFile(Path, Error)) << Error;
        TKvDemoScript Loaded;
        ASSERT_TRUE(Loaded.LoadFromFile(Path, Error)) << Error;
        EXPECT_EQ(Loaded.InfoValue("Title"), "Пятна");
        EXPECT_EQ(Loaded.Title(), "Пятна");
    }
}

TEST_F(DemoScriptTest, UnreadableFilesAreReported) {
    TKvDemoScript Script;
    std::string Error;
    // The error names the missing file. Loading a folder path also fails and leaves the script
    // with no lines.
    EXPECT_FALSE(Script.LoadFromFile(Folder / "missing.dsc", Error));
    EXPECT_NE(Error.find("missing.dsc"), std::string::npos);
    EXPECT_FALSE(Script.LoadFromFile(Folder.Path().string(), Error)) << "a folder";
    EXPECT_EQ(Script.LineCount(), 0);
    // Saving into a folder that does not exist fails instead of creating it.
    EXPECT_FALSE(Script.SaveToFile(Folder / "no-folder/x.dsc", Error));
}

TEST_F(DemoScriptTest, InsertedLinesGoWhereAsked) {
    TKvDemoScript Script;
    Script.LoadFromBytes("[Script]\nA\nB\n");
    // Inserted text is trimmed. A negative index puts the line first and an index past the end
    // appends it. Reading a line past the end gives an empty string.
    Script.InsertLine(1, "  Between  ");
    Script.InsertLine(-4, "First");
    Script.InsertLine(99, "Last");
    EXPECT_EQ(Script.ScriptLines(),
              (std::vector<std::string>{"First", "A", "Between", "B", "Last"}));
    EXPECT_EQ(Script.LineText(7), "");
}

} // namespace
