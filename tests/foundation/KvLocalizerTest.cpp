/*
 * Tests the localizer. It scans a folder for *.ini language files and makes the file with LangId
 * 1049 the base when one is present. It looks texts up by number, first in the current language's
 * table and then in the base table. The LanguageFolder fixture writes files into a scratch folder
 * and resets the global localizer after each test, because some tests replace it. Further tests
 * cover how a language file picks its encoding, the [Strings] rules, sorted and unsorted number
 * lists, the locale-to-language table and the files shipped beside the program.
 */
#include "foundation/KvLocalizer.h"

#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// "Открыть", "Русский" and "Ёж" in UTF-8 and in code page 1251.
const std::string OpenUtf8 = "Открыть", OpenCp1251 = "\xCE\xF2\xEA\xF0\xFB\xF2\xFC";
const std::string RussianUtf8 = "Русский", RussianCp1251 = "\xD0\xF3\xF1\xF1\xEA\xE8\xE9";
const std::string HedgehogUtf8 = "Ёж", HedgehogCp1251 = "\xA8\xE6";
// UTF-8 byte-order mark. WriteLanguage starts every file with it, which marks that file as UTF-8
// without any CodePage line.
const std::string Bom = "\xEF\xBB\xBF";

// A temporary folder of language files, removed with the fixture.
class LanguageFolder : public ::testing::Test {
protected:
    // Replaces the global localizer with one built from an empty path, which gives no languages
    // (see NoFolderOrNoFiles). This way no test's files outlive its fixture.
    void TearDown() override { ResetLocalizer({}); }

    std::string Write(const std::string& Name, const std::string& Bytes) {
        // Binary mode keeps the bytes exactly, so CR LF pairs and code page 1251 bytes reach the
        // reader as written.
        std::ofstream(Folder + Name, std::ios::binary) << Bytes;
        return Folder + Name;
    }
    // A UTF-8 language file with the given [Strings] lines.
    std::string WriteLanguage(const std::string& Name, int LangId, const std::string& Title,
                              const std::string& Strings) {
        // File layout: the BOM, a [Language] section with LangId and Language (the display name),
        // then [Strings]. The Strings argument must supply its own line breaks.
        return Write(Name, Bom + "[Language]\nLangId=" + std::to_string(LangId) +
                               "\nLanguage=" + Title + "\n[Strings]\n" + Strings);
    }
    void WriteRussianAndEnglish(const std::string& RussianName, const std::string& EnglishName) {
        // Russian has a text 3 that English lacks. The fallback tests use it to see the base text
        // show through.
        WriteLanguage(RussianName, 1049, RussianUtf8,
                      "1=Файл\n2=" + OpenUtf8 + "\n3=Только база\n");
        WriteLanguage(EnglishName, 1033, "English", "1=File\n2=Open\n");
    }

    // Scratch is declared before Folder, and members are initialised in declaration order, so the
    // scratch folder exists by the time Folder takes its path.
    TScratchFolder Scratch{"visella-lang"};
    const std::string Folder = Scratch.Path().string() + "/";
};

std::string Text(const TKvLocalizer& Localizer, int Number) {
    std::string Result;
    return Localizer.GetText(Number, Result) ? Result : "<none>";
}

// Listener target that counts calls, so tests can tell how often the localizer announced a
// language change.
struct TCounter {
    int Calls = 0;
    void Localize() { ++Calls; }
};

TEST_F(LanguageFolder, BaseIsRussianWhateverTheScanOrder) {
    // Both name assignments are tried, so the test shows the base does not depend on which file
    // sorts first. Languages() stays in file-name order, and in both passes the base is the 1049
    // file.
    for (const auto& [Russian, English] :
         {std::pair{"a.ini", "b.ini"}, std::pair{"b.ini", "a.ini"}}) {
        // Each pass starts from an empty folder, so the files from the previous pass are gone.
        fs::remove_all(Folder);
        fs::create_directory(Folder);
        WriteRussianAndEnglish(Russian, English);
        TKvLocalizer Localizer(Folder);
        ASSERT_EQ(Localizer.Languages().size(), 2u);
        EXPECT_EQ(Localizer.Languages().front()->FileName, Folder + "a.ini") << "file-name order";
        EXPECT_EQ(Localizer.BaseLangId(), 1049);
        EXPECT_EQ(Localizer.CurrentLangId(), 1049);
        // When the current language is the base, no separate current table is loaded and texts
        // come from the base table.
        EXPECT_EQ(Localizer.CurrentStrings().Count(), 0);
        EXPECT_EQ(Text(Localizer, 2), OpenUtf8);
    }
}

TEST_F(LanguageFolder, CurrentLanguageFallsBackToBaseThenDefault) {
    WriteRussianAndEnglish("ru.ini", "en.ini");
    TKvLocalizer Localizer(Folder);
    TCounter Counter;
    Localizer.Listeners().Add(MakeMethod<&TCounter::Localize>(&Counter));

    Localizer.SetLanguage(1033);
    // Switching to another language calls each listener once.
    EXPECT_EQ(Counter.Calls, 1);
    EXPECT_EQ(Localizer.CurrentLangId(), 1033);
    EXPECT_EQ(Localizer.BaseLangId(), 1049);
    EXPECT_EQ(Text(Localizer, 2), "Open");
    EXPECT_EQ(Text(Localizer, 3), "Только база") << "missing from English: the base text";
    EXPECT_EQ(Text(Localizer, 4), "<none>") << "missing from both";

    Localizer.SetLanguage(1049);
    // Returning to the base also notifies listeners, and the current table becomes empty again.
    EXPECT_EQ(Counter.Calls, 2);
    EXPECT_EQ(Localizer.CurrentStrings().Count(), 0) << "the base language needs no current table";
    EXPECT_EQ(Text(Localizer, 2), OpenUtf8);
}

TEST_F(LanguageFolder, OnlyLanguageBecomesTheBase) {
    WriteLanguage("en.ini", 1033, "English", "5=Five\n");
    Write("readme.txt", Bom + "[Language]\nLangId=1049\n"); // not *.ini
    Write("notes.ini", "[Language]\nLanguage=Notes\n");     // no LangId
    Write("zero.ini", "[Language]\nLangId=0\n");            // LangId 0
    Write("huge.ini", "[Language]\nLangId=70000\n");        // not a language identifier
    fs::create_directory(Folder + "folder.ini");            // not a file
    TKvLocalizer Localizer(Folder);
    // Only en.ini qualifies. The file without the .ini ending, the files with no LangId, LangId 0
    // or LangId 70000, and the directory are all skipped.
    ASSERT_EQ(Localizer.Languages().size(), 1u);
    EXPECT_EQ(Localizer.BaseLangId(), 1033);
    TCounter Counter;
    Localizer.Listeners().Add(MakeMethod<&TCounter::Localize>(&Counter));
    // English is the base here. Choosing it still notifies listeners and loads no current table.
    Localizer.SetLanguage(1033);
    EXPECT_EQ(Counter.Calls, 1);
    EXPECT_EQ(Localizer.CurrentStrings().Count(), 0);
    EXPECT_EQ(Text(Localizer, 5), "Five");
}

TEST_F(LanguageFolder, UnknownLanguageChangesNothingAndCallsNoOne) {
    WriteRussianAndEnglish("ru.ini", "en.ini");
    TKvLocalizer Localizer(Folder);
    Localizer.SetLanguage(1033);
    TCounter Counter;
    Localizer.Listeners().Add(MakeMethod<&TCounter::Localize>(&Counter));
    // 1031 has no file and 0 is no language, so neither call changes the language or notifies
    // anyone.
    Localizer.SetLanguage(1031);
    Localizer.SetLanguage(0);
    EXPECT_EQ(Counter.Calls, 0);
    EXPECT_EQ(Localizer.CurrentLangId(), 1033);
    EXPECT_EQ(Text(Localizer, 1), "File");
}

TEST_F(LanguageFolder, NoFolderOrNoFilesMeansNoBaseLanguage) {
    // Three cases: an existing but empty folder, a missing folder and an empty path. Each yields
    // no languages and LangId 0 for both base and current.
    for (const std::string& Where : {Folder, Folder + "missing/", std::string()}) {
        TKvLocalizer Localizer(Where);
        EXPECT_TRUE(Localizer.Languages().empty());
        EXPECT_EQ(Localizer.BaseLangId(), 0);
        EXPECT_EQ(Localizer.CurrentLangId(), 0);
        EXPECT_EQ(Text(Localizer, 1), "<none>");
    }
}

TEST_F(LanguageFolder, Cp1251AndUtf8WithByteOrderMarkGiveTheSameTexts) {
    // The 1251 file names its code page in an [Options] section placed after the texts, in lower
    // case with blanks around the '='. It must still give the same UTF-8 texts as the UTF-8 file.
    const std::string Cp1251 =
        Write("cp1251.ini", "[Language]\r\nLangId=1049\r\nLanguage=" + RussianCp1251 +
                                "\r\n[Strings]\r\n1=" + OpenCp1251 + "\r\n2=" + HedgehogCp1251 +
                                " and ASCII\r\n[Options]\r\ncodepage = 1251\r\n");
    const std::string Utf8 = Write(
        "utf8.ini", Bom + "[Language]\nLangId=1049\nLanguage=" + RussianUtf8 +
                        "\n[Strings]\n1=" + OpenUtf8 + "\n2=" + HedgehogUtf8 + " and ASCII\n");
    // LoadStrings fills a list straight from a language file, without any localizer.
    const TKvLanguageFile A(Cp1251), B(Utf8);
    TKvLocalStringList ListA, ListB;
    TKvLocalizer::LoadStrings(ListA, A);
    TKvLocalizer::LoadStrings(ListB, B);
    ASSERT_EQ(ListA.Count(), 2);
    ASSERT_EQ(ListB.Count(), 2);
    for (int I = 0; I < 2; ++I) {
        EXPECT_EQ(ListA[I].Number, ListB[I].Number);
        EXPECT_EQ(ListA[I].Text, ListB[I].Text);
    }
    EXPECT_EQ(ListB[0].Text, OpenUtf8);
    EXPECT_EQ(ListB[1].Text, HedgehogUtf8 + " and ASCII");
    // The code page applies to every section, so the [Language] name is converted too.
    EXPECT_EQ(A.ReadString("Language", "Language", {}), RussianUtf8);
    EXPECT_EQ(B.ReadString("Language", "Language", {}), RussianUtf8);
}

// One encoding case: a label for failure messages, the file's bytes, and the expected text of
// number 1 in [Strings].
struct TEncodingCase {
    const char* Name;
    std::string Bytes;
    std::string Expected; // [Strings] 1
};

TEST(LanguageFile, EncodingRule) {
    // Stray 8-bit bytes are not UTF-8: each becomes U+FFFD.
    std::string OpenUnconverted;
    // One replacement character per byte of the 1251 text, which is the expected result when no
    // conversion happens.
    for (std::size_t I = 0; I < OpenCp1251.size(); ++I)
        OpenUnconverted += "\xEF\xBF\xBD";
    // CodePage is honoured in any letter case, even before any section. Only its first occurrence
    // counts, and a byte-order mark at the very start overrides it. The values 0, 65001 and an
    // unknown number leave the text as it is.
    const TEncodingCase Cases[] = {
        {"byte-order mark wins over CodePage", Bom + "CodePage=1251\n[Strings]\n1=" + OpenUtf8,
         OpenUtf8},
        {"CodePage before any section", "CodePage=1251\n[Strings]\n1=" + OpenCp1251, OpenUtf8},
        {"only the first CodePage line counts",
         "[A]\nCODEPAGE=1251\n[Strings]\n1=" + HedgehogCp1251 + "\nCodePage=1252\n", HedgehogUtf8},
        {"a first CodePage line that is no number turns conversion off",
         "[A]\nCodePage=cyrillic\nCodePage=1251\n[Strings]\n1=" + OpenCp1251, OpenUnconverted},
        {"CodePage 0 converts nothing", "CodePage=0\n[Strings]\n1=plain", "plain"},
        {"no CodePage: UTF-8 taken as it is", "[Strings]\n1=" + OpenUtf8, OpenUtf8},
        {"an unknown code page leaves the lines", "CodePage=59999\n[Strings]\n1=" + OpenUtf8,
         OpenUtf8},
        {"a byte-order mark only counts on the first line",
         "[Strings]\n" + Bom + "1=x\n1=" + HedgehogUtf8, HedgehogUtf8},
        {"code page 65001 is UTF-8", "CodePage=65001\n[Strings]\n1=" + OpenUtf8, OpenUtf8},
    };
    for (const TEncodingCase& Case : Cases) {
        TKvLanguageFile File("");
        // Each case is parsed from memory with LoadFromBytes, with no file written.
        File.LoadFromBytes(Case.Bytes);
        EXPECT_EQ(File.ReadString("Strings", "1", "<none>"), Case.Expected) << Case.Name;
    }
}

TEST_F(LanguageFolder, StringsSectionRules) {
    // Keys that are not whole numbers (name, 4x and the empty key) are skipped. The later 10
    // replaces the earlier one, and blanks around the number and the text are trimmed. -3 is
    // accepted, [Other] is ignored and the second [Strings] continues the first. The result is
    // sorted by number.
    const std::string Path =
        WriteLanguage("ru.ini", 1049, RussianUtf8,
                      "10=first\nname=skipped\n7=seven\n10=later\n 12 = spaced \n-3=negative\n"
                      "4x=skipped\n=empty\n[Other]\n8=other section\n[Strings]\n9=continued\n");
    TKvLocalizer Localizer(Folder);
    const TKvLocalStringList& List = Localizer.BaseStrings();
    EXPECT_TRUE(List.Sorted());
    std::vector<std::pair<int, std::string>> Got;
    for (int I = 0; I < List.Count(); ++I)
        Got.emplace_back(List[I].Number, List[I].Text);
    EXPECT_EQ(
        Got, (std::vector<std::pair<int, std::string>>{
                 {-3, "negative"}, {7, "seven"}, {9, "continued"}, {10, "later"}, {12, "spaced"}}));
}

TEST(LocalStringList, FindsSortedAndUnsorted) {
    TKvLocalStringList List;
    // SetText appends new numbers, so adding 30, 10 and 20 leaves the list unsorted. GetText must
    // still find entries before Sort is called.
    List.SetText(30, "thirty");
    List.SetText(10, "ten");
    List.SetText(20, "twenty");
    EXPECT_FALSE(List.Sorted());
    std::string Text = "stale";
    EXPECT_TRUE(List.GetText(10, Text));
    EXPECT_EQ(Text, "ten");
    List.Sort();
    EXPECT_TRUE(List.Sorted());
    EXPECT_EQ(List[0].Number, 10);
    for (const auto& [Number, Expected] :
         {std::pair{10, "ten"}, std::pair{20, "twenty"}, std::pair{30, "thirty"}}) {
        EXPECT_TRUE(List.GetText(Number, Text));
        EXPECT_EQ(Text, Expected);
    }
    EXPECT_FALSE(List.GetText(25, Text));
    EXPECT_EQ(Text, "") << "GetText clears the text first";
    // Replacing the text of an existing number keeps the list sorted. Adding 5, smaller than every
    // entry, clears the flag, but lookups keep working.
    List.SetText(20, "TWENTY");
    EXPECT_TRUE(List.Sorted()) << "replacing a text keeps the order";
    List.SetText(5, "five");
    EXPECT_FALSE(List.Sorted());
    EXPECT_TRUE(List.GetText(5, Text));
    EXPECT_EQ(Text, "five");
    List.Clear();
    EXPECT_EQ(List.Count(), 0);
    // Clear also clears the sorted flag.
    EXPECT_FALSE(List.Sorted());
}

TEST_F(LanguageFolder, GlobalOperations) {
    WriteRussianAndEnglish("ru.ini", "en.ini");
    TCounter Counter;
    const TKvMethod Listener = MakeMethod<&TCounter::Localize>(&Counter);
    ResetLocalizer(Folder);
    // Adding a listener calls it once right away, so it can localize itself without waiting for a
    // change.
    AddLanguageListener(Listener);
    EXPECT_EQ(Counter.Calls, 1) << "called once at once";
    EXPECT_EQ(BaseLanguage(), 1049);
    EXPECT_EQ(CurrentLanguage(), 1049);
    EXPECT_EQ(LocalText(1), "Файл");
    EXPECT_EQ(LocalText(99), "");
    EXPECT_EQ(LocalText(99, "Default"), "Default");
    // UICodePage follows the current language: 1251 for the 1049 base, as LanguageCodePage(1049)
    // also gives.
    EXPECT_EQ(UICodePage(), 1251u);

    SetUILanguage(1033);
    EXPECT_EQ(Counter.Calls, 2);
    EXPECT_EQ(LocalText(1), "File");
    EXPECT_EQ(LocalText(3), "Только база");
    EXPECT_EQ(UILocaleName(), "en_US");
    // 1036 has no file, so both the current language and the call count stay unchanged.
    SetUILanguage(1036);
    EXPECT_EQ(Counter.Calls, 2);
    EXPECT_EQ(CurrentLanguage(), 1033);

    std::vector<std::pair<std::string, const TKvLanguage*>> List{{"stale", nullptr}};
    // GetLanguages replaces the list rather than appending to it. The stale entry is gone and the
    // languages come in file-name order, en.ini before ru.ini.
    GetLanguages(List);
    ASSERT_EQ(List.size(), 2u);
    EXPECT_EQ(List[0].first, "English"); // en.ini before ru.ini
    EXPECT_EQ(List[0].second->LangId, 1033);
    EXPECT_EQ(List[1].first, RussianUtf8);
    std::string Name = "kept";
    // LanguageName leaves Name untouched when no loaded language has that identifier.
    EXPECT_FALSE(LanguageName(1036, Name));
    EXPECT_EQ(Name, "kept");
    EXPECT_TRUE(LanguageName(1049, Name));
    EXPECT_EQ(Name, RussianUtf8);

    // A new localizer keeps the listeners and tells them.
    ResetLocalizer(Folder);
    // ResetLocalizer keeps the registered listeners and calls them once for the new localizer,
    // which starts in the base language.
    EXPECT_EQ(Counter.Calls, 3);
    EXPECT_EQ(CurrentLanguage(), 1049);
    RemoveLanguageListener(Listener);
    SetUILanguage(1033);
    // After removal, the listener hears of no further change.
    EXPECT_EQ(Counter.Calls, 3);
}

TEST_F(LanguageFolder, FirstRunFollowsTheLocaleAndAStoredChoiceWins) {
    WriteRussianAndEnglish("ru.ini", "en.ini");
    // The user's locale has a language file: the run starts in it.
    TKvLocalizer English(Folder, LanguageFromLocale(nullptr, "", "en_GB.UTF-8"));
    EXPECT_EQ(English.CurrentLangId(), 1033);
    EXPECT_EQ(English.BaseLangId(), 1049);
    EXPECT_EQ(Text(English, 1), "File");
    // The language stored in the settings is applied next and wins.
    English.SetLanguage(1049);
    EXPECT_EQ(English.CurrentLangId(), 1049);
    EXPECT_EQ(Text(English, 1), "Файл");
    // No file for the locale's language: the base language.
    TKvLocalizer German(Folder, LanguageFromLocale("de_DE.UTF-8", nullptr, nullptr));
    // The locale's language has no file in this folder, so the localizer starts in the base with
    // an empty current table.
    EXPECT_EQ(German.CurrentLangId(), 1049);
    EXPECT_EQ(German.CurrentStrings().Count(), 0);

    // The global reset also accepts a starting language.
    ResetLocalizer(Folder, 1033);
    EXPECT_EQ(CurrentLanguage(), 1033);
}

TEST(LanguageTable, LocaleSettingsGiveLanguageIdentifiers) {
    struct TCase {
        const char* LcAll;
        const char* LcMessages;
        const char* Lang;
        uint16_t Expected;
    };
    // LC_ALL is used when it is non-empty, then LC_MESSAGES, then LANG, and empty strings count as
    // unset. Codeset and @modifier suffixes are ignored, and a country can select a different
    // identifier than the bare language. C, POSIX, C.UTF-8, unknown locales and a null LANG give
    // 0.
    const TCase Cases[] = {
        {nullptr, nullptr, "ru_RU.UTF-8", 1049},
        {"", "", "en_GB", 1033},
        {"de_AT.UTF-8@euro", "ru_RU", "en_US", 1031}, // LC_ALL first
        {"", "uk_UA.UTF-8", "en_US", 1058},           // then LC_MESSAGES
        {nullptr, nullptr, "pt_PT", 2070},
        {nullptr, nullptr, "pt", 1046},
        {nullptr, nullptr, "zh_TW.Big5", 1028},
        {nullptr, nullptr, "zh_CN", 2052},
        {"C", "ru_RU", "ru_RU", 0}, // LC_ALL=C decides
        {nullptr, nullptr, "POSIX", 0},
        {nullptr, nullptr, "C.UTF-8", 0},
        {nullptr, nullptr, "xx_YY", 0},
        {nullptr, nullptr, nullptr, 0},
    };
    for (const TCase& Case : Cases) {
        EXPECT_EQ(LanguageFromLocale(Case.LcAll, Case.LcMessages, Case.Lang), Case.Expected)
            << (Case.LcAll ? Case.LcAll : "-") << " " << (Case.LcMessages ? Case.LcMessages : "-")
            << " " << (Case.Lang ? Case.Lang : "-");
    }
    EXPECT_EQ(LanguageCodePage(1049), 1251u);
    EXPECT_EQ(LanguageCodePage(1033), 1252u);
    // Unknown identifiers give code page 0 and an empty locale name.
    EXPECT_EQ(LanguageCodePage(1), 0u);
    EXPECT_STREQ(LanguageLocaleName(1049), "ru_RU");
    EXPECT_STREQ(LanguageLocaleName(1), "");
}

} // namespace

namespace {

TEST(ShippedLanguages, LoadFromTheFolderBesideTheProgram) {
    // The build copies data/Languages beside every program, this test included.
    const std::string Folder = TKvLocalizer::LanguagesFolder();
    ASSERT_TRUE(fs::is_directory(Folder)) << Folder;
    // LanguagesFolder must resolve to the Languages folder inside VISELLA_BIN_DIR, where the build
    // copies it.
    EXPECT_TRUE(fs::equivalent(Folder, fs::path(VISELLA_BIN_DIR) / "Languages")) << Folder;
    // Starting in 1033 loads both the base and the current table from the shipped files, so both
    // counts below must be above zero.
    TKvLocalizer Localizer(Folder, 1033);
    ASSERT_NE(Localizer.FindLanguage(1049), nullptr);
    ASSERT_NE(Localizer.FindLanguage(1033), nullptr);
    EXPECT_EQ(Localizer.BaseLangId(), 1049);
    EXPECT_EQ(Localizer.CurrentLangId(), 1033);
    EXPECT_EQ(Localizer.FindLanguage(1049)->Name, RussianUtf8);
    EXPECT_EQ(Localizer.FindLanguage(1033)->Name, "English");
    EXPECT_GT(Localizer.BaseStrings().Count(), 0);
    EXPECT_GT(Localizer.CurrentStrings().Count(), 0);
}

} // namespace
