/*
 * Loads user-interface texts from INI language files and serves them through one global localizer.
 * TKvLanguageFile turns raw bytes into UTF-8 lines, decided by a byte-order mark or a CodePage
 * line, before the INI parser sees them. TKvLocalizer scans a folder, builds one TKvLanguage
 * record per usable file, and fills two TKvLocalStringList tables, base and current, through
 * LoadStrings; lookups try the current table, then the base one. The free functions all go through
 * Localizer(), which builds the global instance on first call, and a static finalizer deletes it
 * at exit. A fixed table maps language identifiers to locale names and code pages.
 */
#include "foundation/KvLocalizer.h"

#include "foundation/KvStreams.h"
#include "foundation/KvSystem.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>

// ---------------------------------------------------------------------------
// TKvLanguageFile

TKvLanguageFile::TKvLanguageFile(const std::string& FileName) {
    // A missing file leaves the inherited INI content empty, just as a file of zero or oversized
    // length does below.
    if (!FileExists(FileName))
        return;
    try {
        TKvFileStream Stream(FileName, TKvFileMode::OpenRead);
        const int64_t Size = Stream.Size();
        // A size of zero or less, or one above MaxFileSize, leaves the content empty without
        // reading anything.
        if (Size <= 0 || static_cast<uint64_t>(Size) > MaxFileSize)
            return;
        std::string Bytes(static_cast<std::size_t>(Size), '\0');
        // Read may deliver fewer bytes than Size; the buffer shrinks to what was actually read, so
        // no trailing zero bytes reach the parser.
        Bytes.resize(Stream.Read(Bytes.data(), Bytes.size()));
        LoadFromBytes(Bytes);
    } catch (const EKvStreamError&) {
        // Only stream errors are caught, and other exceptions propagate; Clear drops anything
        // parsed before the failure, so a broken file reads as empty.
        Clear();
    }
}

void TKvLanguageFile::LoadFromBytes(std::string_view Bytes) {
    SetStrings(DecodeLines(Bytes));
}

std::vector<std::string> TKvLanguageFile::DecodeLines(std::string_view Bytes) {
    std::vector<std::string> Lines = SplitLines(Bytes);
    static constexpr std::string_view ByteOrderMark = "\xEF\xBB\xBF";
    // Only the raw first line is checked for the mark; a marked file skips the CodePage search
    // entirely and goes straight to the UTF-8 repair below.
    if (!Lines.empty() && Lines.front().starts_with(ByteOrderMark)) {
        Lines.front().erase(0, ByteOrderMark.size());
    } else {
        // The CodePage line is searched in the raw lines before INI parsing, so it counts in any
        // section, even above the first header, and its value must be a plain ASCII number.
        for (const std::string& Line : Lines) {
            const std::string_view Text = Trim(Line);
            const std::size_t Eq = Text.find('=');
            if (Eq == std::string_view::npos || !SameText(Trim(Text.substr(0, Eq)), "CodePage"))
                continue;
            int CodePage = 0;
            // A value outside 1..65535, or one that is not a plain integer, is ignored, but the
            // break below still ends the search: only the first CodePage line ever counts.
            if (ParseInteger(Trim(Text.substr(Eq + 1)), CodePage) && CodePage > 0 &&
                CodePage <= 0xFFFF) {
                // Conversion goes into a separate vector. If any single line fails, for example
                // the third of ten, all of Converted is discarded and every line keeps its raw
                // bytes, so a file is never half converted.
                std::vector<std::string> Converted(Lines.size());
                bool Known = true;
                for (std::size_t I = 0; I < Lines.size() && Known; ++I)
                    Known = CodePageToUtf8(Lines[I], static_cast<unsigned>(CodePage), Converted[I]);
                if (Known)
                    Lines = std::move(Converted);
            }
            break;
        }
    }
    // This runs in every case, also after the mark is stripped or a conversion succeeds, so every
    // line handed to SetStrings is well-formed UTF-8.
    for (std::string& Line : Lines) {
        if (!IsValidUtf8(Line))
            Line = MakeValidUtf8(Line);
    }
    return Lines;
}

// ---------------------------------------------------------------------------
// TKvLocalStringList

namespace {

bool ByNumber(const TKvLocalString& A, const TKvLocalString& B) {
    return A.Number < B.Number;
}

} // namespace

// The search by halves relies on FItems being ascending by Number while FSorted holds. Numbers are
// unique because SetText replaces an existing number and Assign drops duplicates, so the first
// match from lower_bound is the only one.
const TKvLocalString* TKvLocalStringList::Find(int32_t Number) const {
    if (FSorted) {
        const auto It =
            std::lower_bound(FItems.begin(), FItems.end(), TKvLocalString{Number, {}}, ByNumber);
        return It != FItems.end() && It->Number == Number ? &*It : nullptr;
    }
    for (const TKvLocalString& Item : FItems) {
        if (Item.Number == Number)
            return &Item;
    }
    return nullptr;
}

// Find answers a const pointer; its offset from FItems.data() gives the index of the element to
// change. An append may break the ascending order, so FSorted stays false until the next Sort or
// Assign.
void TKvLocalStringList::SetText(int32_t Number, const std::string& Text) {
    if (const TKvLocalString* Found = Find(Number)) {
        FItems[static_cast<std::size_t>(Found - FItems.data())].Text = Text;
        return;
    }
    FItems.push_back(TKvLocalString{Number, Text});
    FSorted = false;
}

bool TKvLocalStringList::GetText(int32_t Number, std::string& Text) const {
    // Text is cleared before the search, so a failed lookup leaves it empty; TKvLocalizer::GetText
    // relies on this when it falls through to the base table.
    Text.clear();
    const TKvLocalString* Found = Find(Number);
    if (!Found)
        return false;
    Text = Found->Text;
    return true;
}

void TKvLocalStringList::Sort() {
    std::sort(FItems.begin(), FItems.end(), ByNumber);
    FSorted = true;
}

void TKvLocalStringList::Clear() {
    FItems.clear();
    FSorted = false;
}

void TKvLocalStringList::Assign(std::vector<TKvLocalString> Strings) {
    // stable_sort, unlike sort, keeps equal numbers in their input order, which the loop below
    // needs. Example: (5,a),(3,b),(5,c) sorts to (3,b),(5,a),(5,c), and the loop keeps
    // (3,b),(5,c).
    std::stable_sort(Strings.begin(), Strings.end(), ByNumber);
    // Of each run of equal numbers keep the last, the text given latest.
    std::vector<TKvLocalString> Kept;
    Kept.reserve(Strings.size());
    for (std::size_t I = 0; I < Strings.size(); ++I) {
        // An element is skipped whenever its successor has the same number, so only the final
        // element of each run survives.
        if (I + 1 < Strings.size() && Strings[I + 1].Number == Strings[I].Number)
            continue;
        Kept.push_back(std::move(Strings[I]));
    }
    FItems = std::move(Kept);
    FSorted = true;
}

// ---------------------------------------------------------------------------
// TKvLocalizer

namespace {

constexpr uint16_t PreferredBaseLangId = 1049;

// The "*.ini" regular files of Folder, in file-name order.
std::vector<std::string> LanguageFiles(const std::string& Folder) {
    std::vector<std::string> Files;
    if (Folder.empty())
        return Files;
    std::error_code Error;
    // With the error_code overloads, a missing or unreadable folder, or an error during the scan,
    // ends the loop without throwing; paths gathered before the error are kept.
    std::filesystem::directory_iterator It(Folder, Error), End;
    for (; !Error && It != End; It.increment(Error)) {
        const std::string Path = It->path().string();
        // The extension comparison is exact, so a name ending in ".INI" is not taken.
        if (It->path().extension() == ".ini" && FileExists(Path))
            Files.push_back(Path);
    }
    // Directory order varies between file systems; sorting the full paths of one folder gives a
    // stable file-name order.
    std::sort(Files.begin(), Files.end());
    return Files;
}

} // namespace

TKvLocalizer::TKvLocalizer(const std::string& Folder, uint16_t StartLangId) : FFolder(Folder) {
    for (const std::string& Path : LanguageFiles(Folder)) {
        // Each file is parsed here only for its [Language] section. Strings are parsed again from
        // a fresh TKvLanguageFile when a language is loaded, so no string tables are kept for
        // unused languages.
        const TKvLanguageFile File(Path);
        const int LangId = File.ReadInteger("Language", "LangId", 0);
        // A missing or non-numeric LangId reads as 0 and drops the file, as does a value that does
        // not fit uint16_t. Two files with the same identifier are both listed, but FindLanguage
        // only ever returns the first in path order.
        if (LangId <= 0 || LangId > 0xFFFF)
            continue;
        auto Language = std::make_unique<TKvLanguage>();
        Language->Name = File.ReadString("Language", "Language", {});
        Language->LangId = static_cast<uint16_t>(LangId);
        Language->FileName = Path;
        FLanguages.push_back(std::move(Language));
    }
    const TKvLanguage* Base = FindLanguage(PreferredBaseLangId);
    // Without a 1049 file, the first file in sorted path order becomes the base; with no usable
    // file, FBaseLangId stays 0 and both tables stay empty.
    if (!Base && !FLanguages.empty())
        Base = FLanguages.front().get();
    if (Base) {
        LoadStrings(FBaseStrings, TKvLanguageFile(Base->FileName));
        FBaseLangId = Base->LangId;
    }
    FCurrentLangId = FBaseLangId;
    const TKvLanguage* Start = StartLangId != 0 ? FindLanguage(StartLangId) : nullptr;
    // When the start language is the base language, the current table stays empty. GetText then
    // finds nothing there and uses the base table, so the base strings are not held twice.
    if (Start && Start->LangId != FBaseLangId) {
        LoadStrings(FCurrentStrings, TKvLanguageFile(Start->FileName));
        FCurrentLangId = Start->LangId;
    }
}

std::string TKvLocalizer::LanguagesFolder() {
    const std::string Program = ProgramFileName();
    if (Program.empty())
        return {};
    const std::string Folder = ExtractFilePath(Program);
    const std::string Beside = Folder + "Languages/";
    if (DirectoryExists(Beside))
        return Beside;
    // This path is not checked for existence, so the scan may simply find nothing there.
    return Folder + "../share/visella/Languages/";
}

const TKvLanguage* TKvLocalizer::FindLanguage(uint16_t LangId) const {
    for (const std::unique_ptr<TKvLanguage>& Language : FLanguages) {
        if (Language->LangId == LangId)
            return Language.get();
    }
    return nullptr;
}

void TKvLocalizer::LoadStrings(TKvLocalStringList& List, const TKvIniFile& File) {
    std::vector<TKvLocalString> Strings;
    for (auto& [Name, Value] : File.ReadSectionValues("Strings")) {
        int Number = 0;
        if (TKvIniFile::ParseInteger(Name, Number))
            Strings.push_back(TKvLocalString{Number, std::move(Value)});
    }
    List.Assign(std::move(Strings));
}

void TKvLocalizer::SetLanguage(uint16_t LangId) {
    const TKvLanguage* Language = FindLanguage(LangId);
    if (!Language)
        return;
    FCurrentLangId = LangId;
    // A return to the base language empties the current table instead of loading the base file
    // again, and lookups then fall through to FBaseStrings. Listeners are called even when LangId
    // was already current.
    if (LangId == FBaseLangId)
        FCurrentStrings.Clear();
    else
        LoadStrings(FCurrentStrings, TKvLanguageFile(Language->FileName));
    FListeners.CallAll();
}

bool TKvLocalizer::GetText(int32_t Number, std::string& Text) const {
    // The base table is consulted only when the current one lacks Number, and its GetText
    // overwrites the Text that the failed call cleared.
    return FCurrentStrings.GetText(Number, Text) || FBaseStrings.GetText(Number, Text);
}

// ---------------------------------------------------------------------------
// The global localizer

namespace {

// Plain pointers and flags, so that they are still valid while other objects
// with static lifetime are destroyed after the localizer.
TKvLocalizer* GLocalizer = nullptr;
bool GFinalized = false;

struct TLocalizerFinalizer {
    // Apart from ResetLocalizer, this destructor of a static object is the only place the lazily
    // created localizer is deleted.
    ~TLocalizerFinalizer() {
        delete GLocalizer;
        GLocalizer = nullptr;
        GFinalized = true;
    }
} GLocalizerFinalizer;

} // namespace

TKvLocalizer& Localizer() {
    // The localizer is built lazily, so the folder scan and the environment lookup happen only
    // when a text or language is first asked for.
    if (!GLocalizer)
        GLocalizer = new TKvLocalizer(TKvLocalizer::LanguagesFolder(), EnvironmentLanguage());
    return *GLocalizer;
}

void ResetLocalizer(const std::string& Folder, uint16_t StartLangId) {
    // The replacement is fully built before the old localizer is touched, so if its constructor
    // throws, the old one and its listeners remain in place. Listeners are copied, since the old
    // list goes with its localizer.
    auto Replacement = std::make_unique<TKvLocalizer>(Folder, StartLangId);
    if (GLocalizer)
        Replacement->Listeners() = GLocalizer->Listeners();
    delete GLocalizer;
    GLocalizer = Replacement.release();
    // The listeners are called on the new localizer after the old one is deleted, so listeners
    // that read texts see the replacement.
    GLocalizer->Listeners().CallAll();
}

std::string LocalText(int Number, const std::string& Default) {
    std::string Text;
    // An empty text found in a table is returned as it is; Default applies only when Number is in
    // neither table.
    return Localizer().GetText(Number, Text) ? Text : Default;
}

void SetUILanguage(uint16_t LangId) {
    Localizer().SetLanguage(LangId);
}

uint16_t CurrentLanguage() {
    return Localizer().CurrentLangId();
}

uint16_t BaseLanguage() {
    return Localizer().BaseLangId();
}

void GetLanguages(std::vector<std::pair<std::string, const TKvLanguage*>>& List) {
    List.clear();
    for (const std::unique_ptr<TKvLanguage>& Language : Localizer().Languages())
        List.emplace_back(Language->Name, Language.get());
}

bool LanguageName(uint16_t LangId, std::string& Name) {
    const TKvLanguage* Language = Localizer().FindLanguage(LangId);
    if (!Language)
        return false;
    Name = Language->Name;
    return true;
}

void AddLanguageListener(const TKvMethod& Method) {
    // Method is called before it is registered, so an object shows the current texts right away;
    // if Method throws, it is never added.
    Method();
    Localizer().Listeners().Add(Method);
}

void RemoveLanguageListener(const TKvMethod& Method) {
    // Objects destroyed after the localizer have nothing left to unregister from.
    if (GLocalizer && !GFinalized)
        GLocalizer->Listeners().Remove(Method);
}

// ---------------------------------------------------------------------------
// Languages by identifier

namespace {

struct TLanguageInfo {
    uint16_t LangId;
    const char* Locale; // language_TERRITORY
    unsigned CodePage;  // 8-bit Windows code page
};

// One identifier per language; where a language has several, the first listed
// stands for a locale of that language with another territory.
constexpr TLanguageInfo LanguageTable[] = {
    {1049, "ru_RU", 1251}, {1033, "en_US", 1252}, {1058, "uk_UA", 1251}, {1059, "be_BY", 1251},
    {1026, "bg_BG", 1251}, {1031, "de_DE", 1252}, {1036, "fr_FR", 1252}, {3082, "es_ES", 1252},
    {1040, "it_IT", 1252}, {1046, "pt_BR", 1252}, {2070, "pt_PT", 1252}, {1043, "nl_NL", 1252},
    {1030, "da_DK", 1252}, {1035, "fi_FI", 1252}, {1044, "nb_NO", 1252}, {1053, "sv_SE", 1252},
    {1027, "ca_ES", 1252}, {1045, "pl_PL", 1250}, {1029, "cs_CZ", 1250}, {1051, "sk_SK", 1250},
    {1038, "hu_HU", 1250}, {1048, "ro_RO", 1250}, {1050, "hr_HR", 1250}, {1060, "sl_SI", 1250},
    {1061, "et_EE", 1257}, {1062, "lv_LV", 1257}, {1063, "lt_LT", 1257}, {1032, "el_GR", 1253},
    {1055, "tr_TR", 1254}, {1037, "he_IL", 1255}, {1025, "ar_SA", 1256}, {1066, "vi_VN", 1258},
    {1054, "th_TH", 874},  {1041, "ja_JP", 932},  {2052, "zh_CN", 936},  {1028, "zh_TW", 950},
    {1042, "ko_KR", 949},
};

// A linear search of the table; an unknown identifier gives nullptr, which callers turn into an
// empty name or code page 0.
const TLanguageInfo* FindLanguageInfo(uint16_t LangId) {
    for (const TLanguageInfo& Info : LanguageTable) {
        if (Info.LangId == LangId)
            return &Info;
    }
    return nullptr;
}

} // namespace

const char* LanguageLocaleName(uint16_t LangId) {
    const TLanguageInfo* Info = FindLanguageInfo(LangId);
    return Info ? Info->Locale : "";
}

unsigned LanguageCodePage(uint16_t LangId) {
    const TLanguageInfo* Info = FindLanguageInfo(LangId);
    return Info ? Info->CodePage : 0;
}

std::string UILocaleName() {
    return LanguageLocaleName(CurrentLanguage());
}

unsigned UICodePage() {
    return LanguageCodePage(CurrentLanguage());
}

uint16_t LanguageFromLocale(const char* LcAll, const char* LcMessages, const char* Lang) {
    std::string_view Value;
    // The first candidate that is non-null and non-empty wins, even if it later proves unusable,
    // and later candidates are then not tried. With all three empty, Value stays empty and the
    // answer is 0.
    for (const char* Candidate : {LcAll, LcMessages, Lang}) {
        if (Candidate && Candidate[0] != '\0') {
            Value = Candidate;
            break;
        }
    }
    // language[_territory][.codeset][@modifier]
    Value = Value.substr(0, Value.find_first_of(".@"));
    const std::string_view Language = Value.substr(0, Value.find('_'));
    // "C" fails the length test, while "POSIX" is long enough and needs its own check.
    if (Language.size() < 2 || Value == "POSIX")
        return 0;
    const TLanguageInfo* SameLanguage = nullptr;
    // An exact language_territory match wins at once; otherwise the first table entry of the same
    // language is used. For example, "en_GB" matches no locale and falls to en_US, 1033.
    for (const TLanguageInfo& Info : LanguageTable) {
        const std::string_view Locale = Info.Locale;
        if (Locale == Value)
            return Info.LangId;
        if (!SameLanguage && Locale.substr(0, Locale.find('_')) == Language)
            SameLanguage = &Info;
    }
    return SameLanguage ? SameLanguage->LangId : 0;
}

uint16_t EnvironmentLanguage() {
    return LanguageFromLocale(std::getenv("LC_ALL"), std::getenv("LC_MESSAGES"),
                              std::getenv("LANG"));
}

uint16_t DefaultUILanguage() {
    const uint16_t Environment = EnvironmentLanguage();
    // The environment's language is kept only when a language file exists for it; otherwise the
    // answer is the base language, which is also what the global localizer started in.
    return Environment != 0 && Localizer().FindLanguage(Environment) ? Environment : BaseLanguage();
}
