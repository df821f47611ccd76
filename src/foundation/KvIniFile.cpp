/*
 * Parses INI-style lines into sections of name/value pairs and answers lookups that match names
 * ignoring ASCII case. SetStrings rebuilds the section list, for example from the lines SplitLines
 * cuts out of raw text. The Read and Exists methods search that list through FindSection.
 * ReadInteger reads the string and converts it with ParseInteger, falling back to the default when
 * either step fails.
 */
#include "foundation/KvIniFile.h"

#include <charconv>

void TKvIniFile::SetStrings(const std::vector<std::string>& Lines) {
    FSections.clear();
    TSection* current = nullptr;
    for (const std::string& line : Lines) {
        const std::string_view s = Trim(line);
        if (s.empty() || s.front() == ';')
            continue;
        // A header whose name matches an earlier section, ignoring case, reopens that section
        // instead of adding a second one, so its later pairs are appended there.
        if (s.size() >= 2 && s.front() == '[' && s.back() == ']') {
            const std::string_view name = Trim(s.substr(1, s.size() - 2));
            current = nullptr;
            for (TSection& section : FSections) {
                if (SameText(section.Name, name))
                    current = &section;
            }
            if (!current) {
                FSections.push_back(TSection{std::string(name), {}});
                // The address is taken only after push_back, because the push can move the
                // vector's elements.
                current = &FSections.back();
            }
            continue;
        }
        const std::size_t eq = s.find('=');
        // Lines before any header, and lines without '=', are dropped. The split is at the first
        // '=', so "a=b=c" gives name "a" and value "b=c".
        if (!current || eq == std::string_view::npos)
            continue;
        current->Values.emplace_back(std::string(Trim(s.substr(0, eq))),
                                     std::string(Trim(s.substr(eq + 1))));
    }
}

const TKvIniFile::TSection* TKvIniFile::FindSection(std::string_view Section) const {
    for (const TSection& section : FSections) {
        if (SameText(section.Name, Section))
            return &section;
    }
    return nullptr;
}

std::string TKvIniFile::ReadString(std::string_view Section, std::string_view Name,
                                   const std::string& Default) const {
    if (const TSection* section = FindSection(Section)) {
        // When a name repeats within a section, the first pair wins.
        for (const auto& [name, value] : section->Values) {
            if (SameText(name, Name))
                return value;
        }
    }
    return Default;
}

int TKvIniFile::ReadInteger(std::string_view Section, std::string_view Name, int Default) const {
    int value = 0;
    // A missing name reads as empty text, which ParseInteger rejects, so Default is returned; the
    // same happens for "12x" or a value outside the int range.
    return ParseInteger(ReadString(Section, Name, {}), value) ? value : Default;
}

TKvIniFile::TValues TKvIniFile::ReadSectionValues(std::string_view Section) const {
    const TSection* section = FindSection(Section);
    return section ? section->Values : TValues{};
}

bool TKvIniFile::SectionExists(std::string_view Section) const {
    return FindSection(Section) != nullptr;
}

bool TKvIniFile::ValueExists(std::string_view Section, std::string_view Name) const {
    if (const TSection* section = FindSection(Section)) {
        for (const auto& value : section->Values) {
            if (SameText(value.first, Name))
                return true;
        }
    }
    return false;
}

std::vector<std::string> TKvIniFile::SplitLines(std::string_view Text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t i = 0; i < Text.size(); ++i) {
        const char c = Text[i];
        if (c != '\r' && c != '\n')
            continue;
        lines.emplace_back(Text.substr(start, i - start));
        // "\r\n" counts as one break but "\n\r" as two; empty lines between breaks are kept, and a
        // trailing break adds no empty last line ("a\nb\n" gives "a", "b").
        if (c == '\r' && i + 1 < Text.size() && Text[i + 1] == '\n')
            ++i;
        start = i + 1;
    }
    if (start < Text.size())
        lines.emplace_back(Text.substr(start));
    return lines;
}

std::string_view TKvIniFile::Trim(std::string_view Text) {
    // Every byte up to 32, control characters included, counts as blank; bytes above 127 never do.
    const auto blank = [](char c) { return static_cast<unsigned char>(c) <= ' '; };
    std::size_t b = 0, e = Text.size();
    while (b < e && blank(Text[b]))
        ++b;
    while (e > b && blank(Text[e - 1]))
        --e;
    return Text.substr(b, e - b);
}

bool TKvIniFile::SameText(std::string_view A, std::string_view B) {
    if (A.size() != B.size())
        return false;
    for (std::size_t i = 0; i < A.size(); ++i) {
        char a = A[i], b = B[i];
        if (a >= 'A' && a <= 'Z')
            a = static_cast<char>(a - 'A' + 'a');
        if (b >= 'A' && b <= 'Z')
            b = static_cast<char>(b - 'A' + 'a');
        if (a != b)
            return false;
    }
    return true;
}

bool TKvIniFile::ParseInteger(std::string_view Text, int& Value) {
    // from_chars accepts no '+', so a single one is stripped here; "+-5" is refused because
    // stripping would leave a valid "-5".
    if (!Text.empty() && Text.front() == '+') {
        Text.remove_prefix(1);
        if (!Text.empty() && Text.front() == '-')
            return false;
    }
    int value = 0;
    const auto [end, ec] = std::from_chars(Text.data(), Text.data() + Text.size(), value);
    // Trailing characters fail the parse, and Value stays untouched on any failure.
    if (ec != std::errc() || end != Text.data() + Text.size())
        return false;
    Value = value;
    return true;
}
