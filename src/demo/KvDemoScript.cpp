/*
 * Reads, keeps and writes demonstration script files, and splits their lines into commands and
 * arguments. LoadFromFile reads the bytes, up to MaxFileSize, and passes them to LoadFromBytes.
 * LoadFromBytes detects the encoding, groups trimmed lines under bracketed section names and,
 * through EnsureSections, leaves Info and Script in place. Texts stay raw until Decode turns them
 * into UTF-8 for LineText and for SectionValue, which InfoValue, LocalValue and Title use.
 * ParseDemoLine maps a line's upper-cased word to the steps of the built-in table or to a Module
 * step, ParseDemoArguments turns the rest into numbered parameters, and DemoMessageText resolves a
 * MESSAGE argument.
 */
#include "demo/KvDemoScript.h"

#include "foundation/KvIniFile.h"
#include "foundation/KvLocalizer.h"
#include "foundation/KvSystem.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>
#include <span>

namespace {

// The three bytes of the UTF-8 byte-order mark; LoadFromBytes strips them and SaveToBytes writes
// them back when ByteOrderMark is set.
constexpr std::string_view Bom = "\xEF\xBB\xBF";

bool IsBlank(char C) {
    return C == ' ' || C == '\t';
}

bool IsAscii(std::string_view Text) {
    return std::all_of(Text.begin(), Text.end(),
                       [](char C) { return static_cast<unsigned char>(C) < 0x80; });
}

std::string_view TrimBlanks(std::string_view Text) {
    while (!Text.empty() && IsBlank(Text.front()))
        Text.remove_prefix(1);
    // Only trailing CR and LF are removed along with blanks, not leading ones, so "  a b \r"
    // becomes "a b".
    while (!Text.empty() && (IsBlank(Text.back()) || Text.back() == '\r' || Text.back() == '\n'))
        Text.remove_suffix(1);
    return Text;
}

bool SameName(std::string_view A, std::string_view B) {
    return TKvIniFile::SameText(A, B);
}

// The built-in commands and the steps each runs.
struct TBuiltIn {
    std::string_view Word;
    std::vector<TKvDemoStep> Steps;
};

// The table is built on the first call and kept afterwards; ParseDemoLine compares words exactly,
// so entries must stay upper case.
const std::vector<TBuiltIn>& BuiltIns() {
    using S = TKvDemoStep;
    static const std::vector<TBuiltIn> Table = {
        {"PAUSE", {S::Pause}},
        {"MESSAGE", {S::Message}},
        {"MOUSETO", {S::MouseTo}},
        {"MOUSEMOVE", {S::MouseMove}},
        {"MOUSECURVEDMOVE", {S::MouseCurvedMove}},
        {"MOUSECLICK", {S::MouseMove, S::MouseLeftDown, S::MouseLeftUp}},
        {"MOUSELEFTCLICK", {S::MouseMove, S::MouseLeftDown, S::MouseLeftUp}},
        {"MOUSEDRAG", {S::MouseLeftDown, S::MouseCurvedMove, S::MouseLeftUp}},
        {"MOUSEDRAGANDDROP", {S::MouseLeftDown, S::MouseCurvedMove, S::MouseLeftUp}},
        {"MOUSEDBLCLICK",
         {S::MouseCurvedMove, S::MouseLeftDown, S::MouseLeftUp, S::MouseLeftDown, S::MouseLeftUp}},
        {"MOUSELEFTDBLCLICK",
         {S::MouseCurvedMove, S::MouseLeftDown, S::MouseLeftUp, S::MouseLeftDown, S::MouseLeftUp}},
        {"MOUSERIGHTCLICK", {S::MouseCurvedMove, S::MouseRightDown, S::MouseRightUp}},
        {"MOUSEDOWN", {S::MouseLeftDown}},
        {"MOUSELEFTDOWN", {S::MouseLeftDown}},
        {"MOUSEUP", {S::MouseLeftUp}},
        {"MOUSELEFTUP", {S::MouseLeftUp}},
        {"MOUSERIGHTDOWN", {S::MouseRightDown}},
        {"MOUSERIGHTUP", {S::MouseRightUp}},
        {"MOUSESPEED", {S::MouseSpeed}},
    };
    return Table;
}

// Only ASCII letters change; bytes of multibyte UTF-8 sequences are left as they are, so the text
// stays valid.
std::string UpperCase(std::string_view Text) {
    std::string Upper(Text);
    for (char& C : Upper) {
        if (C >= 'a' && C <= 'z')
            C = static_cast<char>(C - 'a' + 'A');
    }
    return Upper;
}

// A quoted text from Text[Pos] (the quote): up to the closing quote or the end,
// with backslash-n as a line feed. Pos ends after the closing quote.
std::string QuotedText(std::string_view Text, std::size_t& Pos) {
    // Pos must index the opening quote. An unclosed quote takes the rest of the text, and any
    // character other than n after a backslash is kept as written.
    const char Quote = Text[Pos++];
    std::string Value;
    while (Pos < Text.size() && Text[Pos] != Quote) {
        if (Text[Pos] == '\\' && Pos + 1 < Text.size() && Text[Pos + 1] == 'n') {
            Value += '\n';
            Pos += 2;
        } else {
            Value += Text[Pos++];
        }
    }
    // The closing quote is skipped only when one was found, so Pos never passes Text.size().
    if (Pos < Text.size())
        ++Pos; // the closing quote
    return Value;
}

bool IsNumberChar(char C) {
    // This only gathers candidate characters; ConvertNumber judges the token, so "1-2" is gathered
    // whole and then refused.
    return (C >= '0' && C <= '9') || C == '+' || C == '-' || C == '.' || C == 'E' || C == 'e';
}

// Converts a number token. Integers must fit in 32 bits; a token with "." or
// an exponent is a finite double.
bool ConvertNumber(std::string_view Token, uint32_t Id, TKvDemoScriptParams& Params) {
    std::string_view Digits = Token;
    // from_chars refuses a leading plus, so one is dropped: "+5" becomes "5", while "+-5" and
    // "++5" keep it and fail.
    if (Digits.size() > 1 && Digits.front() == '+' && Digits[1] != '-' && Digits[1] != '+')
        Digits.remove_prefix(1);
    const char* First = Digits.data();
    const char* Last = Digits.data() + Digits.size();
    // Without ".", "E" or "e" the token must be a whole int32: "2147483648" is out of range and
    // the call fails. from_chars ignores the locale, so "." is the decimal point everywhere.
    if (Digits.find_first_of(".Ee") == std::string_view::npos) {
        int32_t Value = 0;
        const auto Result = std::from_chars(First, Last, Value);
        if (Result.ec != std::errc() || Result.ptr != Last)
            return false;
        Params.SetInteger(Id, Value);
        return true;
    }
    double Value = 0;
    const auto Result = std::from_chars(First, Last, Value, std::chars_format::general);
    // Result.ptr must reach Last, so leftovers such as the second dot of "1.2.3" make the token
    // fail; non-finite values are refused too.
    if (Result.ec != std::errc() || Result.ptr != Last || !std::isfinite(Value))
        return false;
    Params.SetDouble(Id, Value);
    return true;
}

} // namespace

TKvDemoScript::TKvDemoScript() {
    EnsureSections();
}

bool TKvDemoScript::LoadFromFile(const std::string& Name, std::string& Error) {
    FileName = Name;
    std::ifstream In(Name, std::ios::binary);
    // A failure empties the script through Clear, so no sections from an earlier load remain.
    if (!In || !FileExists(Name)) {
        Clear();
        Error = "Cannot open the file " + Name + ".";
        return false;
    }
    std::string Bytes;
    char Buffer[65536];
    // Reads in 64 KiB chunks; the last partial chunk sets failbit, but gcount is still positive,
    // so its bytes are appended before the loop ends.
    while (In.read(Buffer, sizeof Buffer) || In.gcount() > 0) {
        Bytes.append(Buffer, static_cast<std::size_t>(In.gcount()));
        if (Bytes.size() > MaxFileSize) {
            Clear();
            Error = "The file " + Name + " is too large for a demonstration.";
            return false;
        }
    }
    LoadFromBytes(Bytes);
    return true;
}

void TKvDemoScript::LoadFromBytes(std::string_view Bytes) {
    FSections.clear();
    // substr clamps, so input shorter than the mark simply compares unequal.
    ByteOrderMark = Bytes.substr(0, Bom.size()) == Bom;
    if (ByteOrderMark)
        Bytes.remove_prefix(Bom.size());
    // A plain ASCII file without the mark is taken as not UTF-8; Decode passes ASCII unchanged,
    // and InsertLine converts the script once a non-ASCII line arrives.
    Utf8 = ByteOrderMark || (!IsAscii(Bytes) && IsValidUtf8(Bytes));
    CodePage = 0;
    TSection* Current = nullptr;
    for (const std::string& Raw : TKvIniFile::SplitLines(Bytes)) {
        const std::string_view Line = TrimBlanks(Raw);
        if (Line.empty() || Line.front() == ';')
            continue;
        // A repeated section name reopens the first section of that name, so its lines are
        // appended there instead of making a second section.
        if (Line.front() == '[' && Line.back() == ']') {
            const std::string_view Name = TrimBlanks(Line.substr(1, Line.size() - 2));
            const int Index = IndexOfSection(Name);
            Current = &FSections[static_cast<std::size_t>(
                Index >= 0 ? Index : AddSection(std::string(Name)))];
            continue;
        }
        if (Current) // lines before the first section belong to none
            Current->Lines.emplace_back(Line);
    }
    // Sections missing from the file are appended empty, so ScriptLines can index without
    // checking.
    EnsureSections();
}

std::string TKvDemoScript::SaveToBytes() const {
    std::string Bytes = ByteOrderMark ? std::string(Bom) : std::string();
    for (const TSection& Section : FSections) {
        // Every line ends with CR LF, whatever the file used, and section names are written as
        // stored.
        Bytes += "[" + Section.Name + "]\r\n";
        for (const std::string& Line : Section.Lines)
            Bytes += Line + "\r\n";
    }
    return Bytes;
}

bool TKvDemoScript::SaveToFile(const std::string& Name, std::string& Error) const {
    const std::string Bytes = SaveToBytes();
    return WriteFileReplacing(
        Name, std::span(reinterpret_cast<const uint8_t*>(Bytes.data()), Bytes.size()), Error);
}

void TKvDemoScript::Clear() {
    FSections.clear();
    // Clear resets to the encoding of a new file: UTF-8 with the mark.
    Utf8 = true;
    ByteOrderMark = true;
    CodePage = 0;
    EnsureSections();
}

void TKvDemoScript::EnsureSections() {
    if (IndexOfSection("Info") < 0)
        AddSection("Info");
    if (IndexOfSection("Script") < 0)
        AddSection("Script");
}

std::vector<std::string>& TKvDemoScript::ScriptLines() {
    // The constructor, LoadFromBytes, Clear and DeleteSection each end with EnsureSections, so
    // this index is not -1.
    return FSections[static_cast<std::size_t>(IndexOfSection("Script"))].Lines;
}

const std::vector<std::string>& TKvDemoScript::ScriptLines() const {
    return FSections[static_cast<std::size_t>(IndexOfSection("Script"))].Lines;
}

std::string TKvDemoScript::LineText(int Index) const {
    const std::vector<std::string>& Lines = ScriptLines();
    if (Index < 0 || Index >= static_cast<int>(Lines.size()))
        return {};
    return Decode(Lines[static_cast<std::size_t>(Index)]);
}

void TKvDemoScript::InsertLine(int Position, const std::string& Utf8Line) {
    // The line is trimmed and made valid UTF-8 first, so it matches the form of lines read from a
    // file.
    std::string Line = MakeValidUtf8(TrimBlanks(Utf8Line));
    if (!Utf8 && !IsAscii(Line)) {
        // The 8-bit code page may not hold the text: the whole script becomes UTF-8.
        for (TSection& Section : FSections) {
            for (std::string& Old : Section.Lines)
                Old = Decode(Old);
        }
        Utf8 = true;
        ByteOrderMark = true;
    }
    std::vector<std::string>& Lines = ScriptLines();
    // Positions out of range are clamped: -3 inserts at the start, and LineCount() + 5 appends.
    const auto At = std::clamp(Position, 0, static_cast<int>(Lines.size()));
    Lines.insert(Lines.begin() + At, std::move(Line));
}

int TKvDemoScript::IndexOfSection(std::string_view Name) const {
    for (std::size_t I = 0; I < FSections.size(); ++I) {
        if (SameName(FSections[I].Name, Name))
            return static_cast<int>(I);
    }
    return -1;
}

int TKvDemoScript::AddSection(const std::string& Name) {
    FSections.push_back({Name, {}});
    return static_cast<int>(FSections.size()) - 1;
}

void TKvDemoScript::DeleteSection(int Index) {
    if (Index < 0 || Index >= static_cast<int>(FSections.size()))
        return;
    FSections.erase(FSections.begin() + Index);
    EnsureSections();
}

std::string TKvDemoScript::Decode(std::string_view Raw) const {
    // UTF-8 scripts and ASCII text need no conversion, only repair of invalid sequences.
    if (Utf8 || IsAscii(Raw))
        return MakeValidUtf8(Raw);
    std::string Text;
    // The script's own CodePage is used first, and 0 falls back to the interface's. If the
    // conversion fails, the bytes are repaired as UTF-8 instead of being lost.
    const unsigned Page = CodePage != 0 ? CodePage : UICodePage();
    if (Page != 0 && CodePageToUtf8(Raw, Page, Text))
        return Text;
    return MakeValidUtf8(Raw);
}

// Section -1 (not found) gives an empty text. The first line whose key matches wins, with ASCII
// case and surrounding blanks ignored, so "title = A" answers "A".
std::string TKvDemoScript::SectionValue(int Section, std::string_view Name) const {
    if (Section < 0)
        return {};
    for (const std::string& Line : FSections[static_cast<std::size_t>(Section)].Lines) {
        const std::size_t Eq = Line.find('=');
        if (Eq != std::string::npos &&
            SameName(TrimBlanks(std::string_view(Line).substr(0, Eq)), Name))
            return Decode(TrimBlanks(std::string_view(Line).substr(Eq + 1)));
    }
    return {};
}

std::string TKvDemoScript::InfoValue(std::string_view Name) const {
    return SectionValue(IndexOfSection("Info"), Name);
}

std::string TKvDemoScript::LocalValue(std::string_view Name, uint16_t LangId,
                                      uint16_t BaseLangId) const {
    // Language sections are named by the decimal id, such as "1033". The base language is tried
    // only when no section exists for the exact id, not when that section lacks the name.
    int Section = IndexOfSection(std::to_string(LangId));
    if (Section < 0)
        Section = IndexOfSection(std::to_string(BaseLangId));
    return SectionValue(Section, Name);
}

std::string TKvDemoScript::LocalValue(std::string_view Name) const {
    return LocalValue(Name, CurrentLanguage(), BaseLanguage());
}

std::string TKvDemoScript::Title() const {
    std::string Text = LocalValue("Title");
    if (Text.empty())
        Text = InfoValue("Title");
    if (Text.empty()) {
        Text = ExtractFileName(FileName);
        const std::size_t Dot = Text.rfind('.');
        // Dot > 0 keeps a name that starts with a dot whole: ".demo" stays, while "Blemish.demo"
        // becomes "Blemish".
        if (Dot != std::string::npos && Dot > 0)
            Text.erase(Dot);
    }
    return Text;
}

TKvDemoScriptLine ParseDemoLine(std::string_view Line) {
    TKvDemoScriptLine Result;
    std::size_t Pos = 0;
    while (Pos < Line.size() && IsBlank(Line[Pos]))
        ++Pos;
    const std::size_t Start = Pos;
    // The word stops before "(", which stays in Arguments, so "MouseTo(10, 20)" gives MOUSETO and
    // "(10, 20)".
    while (Pos < Line.size() && !IsBlank(Line[Pos]) && Line[Pos] != '(')
        ++Pos;
    Result.Word = UpperCase(Line.substr(Start, Pos - Start));
    while (Pos < Line.size() && IsBlank(Line[Pos]))
        ++Pos;
    Result.Arguments = std::string(Line.substr(Pos));
    // Comment lines keep their Word and Arguments but get no steps.
    if (Result.Word.empty() ||
        std::string_view("#*/;").find(Result.Word.front()) != std::string_view::npos)
        return Result;
    for (const TBuiltIn& BuiltIn : BuiltIns()) {
        if (BuiltIn.Word == Result.Word) {
            Result.Steps = BuiltIn.Steps;
            return Result;
        }
    }
    // Any word not in the table becomes a single Module step, left to the modules' command
    // handling.
    Result.Steps = {TKvDemoStep::Module};
    return Result;
}

bool ParseDemoArguments(std::string_view Text, TKvDemoScriptParams& Params, std::string& Error) {
    // Params is cleared first, so after a failure it holds only the arguments before the bad one.
    Params.Clear();
    const auto Skip = [&Text](std::size_t& Pos) {
        while (Pos < Text.size() && (IsBlank(Text[Pos]) || Text[Pos] == '\r' || Text[Pos] == '\n'))
            ++Pos;
    };
    std::size_t Pos = 0;
    Skip(Pos);
    // Ids count the arguments from 0 in the order they appear.
    uint32_t Id = 0;
    while (Pos < Text.size()) {
        const char C = Text[Pos];
        if (C == '"' || C == '\'') {
            Params.SetString(Id, QuotedText(Text, Pos));
        } else if (C == '+' || C == '-' || (C >= '0' && C <= '9')) {
            const std::size_t Start = Pos;
            while (Pos < Text.size() && IsNumberChar(Text[Pos]))
                ++Pos;
            const std::string_view Token = Text.substr(Start, Pos - Start);
            if (!ConvertNumber(Token, Id, Params)) {
                Error = "Not a number: \"" + std::string(Token) + "\".";
                return false;
            }
        } else {
            const std::size_t Start = Pos;
            while (Pos < Text.size() &&
                   std::string_view(" \t\r\n,").find(Text[Pos]) == std::string_view::npos)
                ++Pos;
            const std::string_view Word = Text.substr(Start, Pos - Start);
            // Only lower-case true and false are recognised; "True" stays a text.
            if (Word == "true")
                Params.SetInteger(Id, -1);
            else if (Word == "false")
                Params.SetInteger(Id, 0);
            else
                Params.SetString(Id, Word);
        }
        ++Id;
        Skip(Pos);
        // Anything other than a comma after an argument silently ends the parse, so "1 2" yields
        // only argument 0.
        if (Pos >= Text.size() || Text[Pos] != ',')
            break;
        ++Pos;
        Skip(Pos);
    }
    return true;
}

bool DemoMessageText(const TKvDemoScript& Script, const std::string& Argument, std::string& Text,
                     std::string& Error) {
    // Size > 1 makes a lone "%" or "&" plain text. A name missing from the language sections gives
    // an empty text, not an error.
    if (Argument.size() > 1 && Argument.front() == '%') {
        Text = Script.LocalValue(std::string_view(Argument).substr(1));
        return true;
    }
    if (Argument.size() > 1 && Argument.front() == '&') {
        int Number = 0;
        // "&12" gives the program's localised text 12, while "&x" fails and Error quotes the whole
        // argument.
        if (!TKvIniFile::ParseInteger(std::string_view(Argument).substr(1), Number)) {
            Error = "Not a text number: \"" + Argument + "\".";
            return false;
        }
        Text = LocalText(Number);
        return true;
    }
    Text = Argument;
    return true;
}
