#pragma once
// An INI file held in memory: sections in square brackets and name=value lines.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Parsing rules, for every line with surrounding blanks and control characters
// trimmed: empty lines and lines starting with ';' are comments; "[Name]" opens
// the section Name (a second header of the same name continues that section);
// "name=value" adds a value to the open section, with blanks around both sides
// of the first '=' trimmed; lines before the first section and lines without
// '=' are ignored. Section and value names compare without regard to ASCII
// letter case. Values are kept in file order, duplicates included.
class TKvIniFile {
public:
    using TValues = std::vector<std::pair<std::string, std::string>>;

    TKvIniFile() = default;
    explicit TKvIniFile(const std::vector<std::string>& Lines) { SetStrings(Lines); }
    virtual ~TKvIniFile() = default;

    // Replaces the whole content by the parsed lines.
    void SetStrings(const std::vector<std::string>& Lines);
    void Clear() { FSections.clear(); }

    // The value of the first line named Name in Section, else Default.
    std::string ReadString(std::string_view Section, std::string_view Name,
                           const std::string& Default) const;
    // The value as a decimal number (an optional sign, then digits, within the
    // range of int), else Default.
    int ReadInteger(std::string_view Section, std::string_view Name, int Default) const;
    // Every name=value line of Section in file order, duplicates included.
    TValues ReadSectionValues(std::string_view Section) const;
    bool SectionExists(std::string_view Section) const;
    bool ValueExists(std::string_view Section, std::string_view Name) const;

    // Splits raw bytes into lines at CR LF, LF or CR; a final line break adds
    // no empty line.
    static std::vector<std::string> SplitLines(std::string_view Text);
    // Text without leading and trailing bytes up to and including the space.
    static std::string_view Trim(std::string_view Text);
    static bool SameText(std::string_view A, std::string_view B);
    // An optional sign and decimal digits that fit in int; nothing else.
    static bool ParseInteger(std::string_view Text, int& Value);

private:
    struct TSection {
        std::string Name;
        TValues Values;
    };
    const TSection* FindSection(std::string_view Section) const;
    std::vector<TSection> FSections;
};
