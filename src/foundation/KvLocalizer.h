#pragma once
// Texts of the user interface by number, from one INI language file per
// language, and the one global localizer that the program asks for them.
//
// A language file has [Language] LangId (the Windows language identifier,
// 1049 Russian, 1033 English, ...) and Language (its display name), and a
// [Strings] section of number=text lines. Two tables are kept: the base
// language (1049 when there is a file for it, else the first language found),
// loaded once, and the current language, which overrides it. A text missing
// from the current language falls back to the base language, then to the
// caller's default. All texts are UTF-8.

#include "foundation/KvIniFile.h"
#include "foundation/KvMethods.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

struct TKvLanguage {
    std::string Name;     // display name, UTF-8
    uint16_t LangId = 0;  // Windows language identifier
    std::string FileName; // full path of the language file
};

// A language file read into an INI file. Encoding: a first line starting with
// the UTF-8 byte-order mark makes the file UTF-8 (the mark is dropped).
// Otherwise, when the first line named CodePage (any letter case, any section)
// holds a number from 1 to 65535, every line is converted from that Windows code
// page; a code page the system cannot convert leaves the lines as they are.
// Every value ends up as well-formed UTF-8: stray bytes become U+FFFD. A file
// that is missing, not a regular file, or larger than MaxFileSize reads as empty.
class TKvLanguageFile : public TKvIniFile {
public:
    static constexpr std::size_t MaxFileSize = 16u << 20;

    explicit TKvLanguageFile(const std::string& FileName);
    // Parses the bytes of a language file as the constructor parses the file.
    void LoadFromBytes(std::string_view Bytes);

    // The lines of a language file after the encoding rule, before parsing.
    static std::vector<std::string> DecodeLines(std::string_view Bytes);
};

struct TKvLocalString {
    int32_t Number = 0;
    std::string Text; // UTF-8
};

// Texts by number. Find searches by halves while Sorted, else from the first
// record on.
class TKvLocalStringList {
public:
    // Stores Text under Number; a new number is appended and clears Sorted.
    void SetText(int32_t Number, const std::string& Text);
    const TKvLocalString* Find(int32_t Number) const;
    // Clears Text; answers whether Number exists and, if so, copies its text.
    bool GetText(int32_t Number, std::string& Text) const;
    void Sort();
    void Clear();

    // Replaces the content by Strings, keeping for each number the last text
    // given for it, and sorts. Same result as Clear, SetText for each in
    // order, then Sort, without the quadratic search.
    void Assign(std::vector<TKvLocalString> Strings);

    bool Sorted() const { return FSorted; }
    int Count() const { return static_cast<int>(FItems.size()); }
    const TKvLocalString& operator[](int Index) const {
        return FItems.at(static_cast<std::size_t>(Index));
    }

private:
    std::vector<TKvLocalString> FItems;
    bool FSorted = false;
};

class TKvLocalizer {
public:
    // Scans Folder for "*.ini" files (regular files, in file-name order so that
    // the language menu is the same on every machine), keeps every file whose
    // [Language] LangId is a number from 1 to 65535, picks the base language
    // and loads its strings. An empty or missing folder gives no languages.
    // The current language is StartLangId when there is a file for it (the
    // user's locale on a first run; the stored choice replaces it later through
    // SetLanguage), else the base language. No listener exists yet to be called.
    explicit TKvLocalizer(const std::string& Folder, uint16_t StartLangId = 0);

    // "Languages/" beside the program file when that folder exists, else the
    // installed layout's "../share/visella/Languages/" relative to the
    // program's folder. Empty when the program's path is unknown.
    static std::string LanguagesFolder();

    const TKvLanguage* FindLanguage(uint16_t LangId) const;
    // Clears List and fills it from the numeric names of the [Strings]
    // section; other names are skipped; a later line wins over an earlier one
    // with the same number.
    static void LoadStrings(TKvLocalStringList& List, const TKvIniFile& File);

    // Makes LangId the current language and calls every listener in order; an
    // identifier with no language file changes nothing and calls no one.
    void SetLanguage(uint16_t LangId);
    // The text of Number from the current strings, else the base strings.
    bool GetText(int32_t Number, std::string& Text) const;

    const std::string& Folder() const { return FFolder; }
    uint16_t BaseLangId() const { return FBaseLangId; }
    uint16_t CurrentLangId() const { return FCurrentLangId; }
    const std::vector<std::unique_ptr<TKvLanguage>>& Languages() const { return FLanguages; }
    const TKvLocalStringList& BaseStrings() const { return FBaseStrings; }
    const TKvLocalStringList& CurrentStrings() const { return FCurrentStrings; }
    // Parameterless methods called after every change of language.
    TKvMethodList& Listeners() { return FListeners; }

private:
    std::string FFolder;
    uint16_t FBaseLangId = 0;
    uint16_t FCurrentLangId = 0;
    std::vector<std::unique_ptr<TKvLanguage>> FLanguages;
    TKvLocalStringList FBaseStrings;
    TKvLocalStringList FCurrentStrings;
    TKvMethodList FListeners;
};

// The global localizer and its operations. All of them belong to the GUI
// thread.

// The one global localizer, built on first use from LanguagesFolder(), starting
// in the language of the user's locale (EnvironmentLanguage()) when there is a
// file for it, else in the base language.
TKvLocalizer& Localizer();
// Replaces the global localizer by one built on Folder and starting in
// StartLangId (as the constructor), keeping the registered listeners, and
// calls them, since every text may have changed. For tests and test
// harnesses; never from inside a listener.
void ResetLocalizer(const std::string& Folder, uint16_t StartLangId = 0);

// The text of Number in the current language, else the base language, else Default.
std::string LocalText(int Number, const std::string& Default = {});
// Switches the user interface to LangId. The process locale is left alone, so
// that numbers in files keep their "C" formatting; what stands for the
// thread's locale is the table below, read for the current language:
// UILocaleName() gives the locale the GUI applies to its own formatting, and
// UICodePage() the 8-bit code page of texts in the interface language (for
// example demonstration scripts without byte-order mark). Then SetLanguage on
// the global localizer: an identifier without a language file changes
// nothing.
void SetUILanguage(uint16_t LangId);
uint16_t CurrentLanguage();
uint16_t BaseLanguage();
// Clears List and adds every language in scan order: its name and the language.
void GetLanguages(std::vector<std::pair<std::string, const TKvLanguage*>>& List);
// The name of the first language with that identifier; Name is left unchanged
// and the answer is false when there is none.
bool LanguageName(uint16_t LangId, std::string& Name);
// Calls Method once at once, then appends it to the listeners.
void AddLanguageListener(const TKvMethod& Method);
void RemoveLanguageListener(const TKvMethod& Method);

// The table of languages the program knows by identifier: locale name
// ("ru_RU") and Windows 8-bit code page (1251). Unknown identifiers give an
// empty name and code page 0.
const char* LanguageLocaleName(uint16_t LangId);
unsigned LanguageCodePage(uint16_t LangId);
std::string UILocaleName();
unsigned UICodePage();

// The language of a POSIX locale setting: the first non-empty of the three
// values (as LC_ALL, LC_MESSAGES and LANG take precedence) decides; its
// language and territory ("ru_RU.UTF-8" → 1049, "en_GB" → 1033, as the table
// has one identifier per language, "zh_TW" and "zh_CN" apart). "C", "POSIX",
// an unknown language or no value at all give 0. Null pointers count as empty.
uint16_t LanguageFromLocale(const char* LcAll, const char* LcMessages, const char* Lang);
// LanguageFromLocale of this process's environment.
uint16_t EnvironmentLanguage();
// The language a run starts in while the settings hold none: the language of
// the user's locale when the global localizer has a file for it, else the
// base language. The global localizer already starts in it.
uint16_t DefaultUILanguage();
