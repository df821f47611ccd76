#pragma once
// Demonstration scripts (core, no Qt): the file of sections, the line and
// argument syntax, and the built-in commands as the steps the playback runs.
//
//   [Info]
//   Title=Removing blemishes
//   [Script]
//   MouseCurvedMove VisellaBrush
//   Message %Hint, 4
//   MouseDrag Image, 120, 80
//   [1033]
//   Hint=Paint over the spot.
//
// Sections keep their lines as raw bytes, in file order, so that a script is
// saved in the encoding it was read in; texts are decoded to UTF-8 when they
// are read (LineText, InfoValue, LocalValue). Empty lines and lines starting
// with ";" are dropped on reading, as in any INI file; lines without "=" are
// kept (they are the script).

#include "foundation/KvProperties.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class TKvDemoScript {
public:
    // Scripts larger than this are refused.
    static constexpr std::size_t MaxFileSize = 4u << 20;

    struct TSection {
        std::string Name;               // as written between the brackets
        std::vector<std::string> Lines; // raw bytes, blanks trimmed
    };

    TKvDemoScript();

    // Reads FileName; false (the script emptied, Error saying why) when it
    // cannot be read or is larger than MaxFileSize. Remembers the file name.
    bool LoadFromFile(const std::string& FileName, std::string& Error);
    // Clears, then parses the bytes of a script file. Encoding: a leading UTF-8
    // byte-order mark makes the texts UTF-8 (the mark is dropped and written
    // back on save); without it, a file that is well-formed UTF-8 and not
    // plain ASCII is UTF-8 too; otherwise the texts are 8-bit text in the code
    // page of the user-interface language. Lines are split at CR LF, LF or CR.
    void LoadFromBytes(std::string_view Bytes);
    // Writes every section in order ("[Name]" then its lines), with the
    // byte-order mark when the file had one, through WriteFileReplacing.
    bool SaveToFile(const std::string& FileName, std::string& Error) const;
    std::string SaveToBytes() const;
    // No sections but empty Info and Script; encoding as a new UTF-8 file.
    void Clear();

    // The lines of [Script] (raw bytes).
    std::vector<std::string>& ScriptLines();
    const std::vector<std::string>& ScriptLines() const;
    int LineCount() const { return static_cast<int>(ScriptLines().size()); }
    // Script line Index decoded to UTF-8; empty outside the script.
    std::string LineText(int Index) const;
    // Inserts a UTF-8 line into [Script] at Position (held to 0 .. LineCount()).
    // A line that the script's 8-bit code page cannot hold turns the whole
    // script into UTF-8 (with the byte-order mark), so no text is lost.
    void InsertLine(int Position, const std::string& Utf8Line);

    const std::vector<TSection>& Sections() const { return FSections; }
    std::vector<std::string>& Section(int Index) { return FSections.at(Index).Lines; }
    // The position of the first section named Name (ASCII case ignored), or -1.
    int IndexOfSection(std::string_view Name) const;
    // Appends an empty section; answers its position.
    int AddSection(const std::string& Name);
    // Removes it; Info and Script are made again (empty) when it was one of them.
    void DeleteSection(int Index);

    // The value of Name in [Info], decoded; empty when absent.
    std::string InfoValue(std::string_view Name) const;
    // The value of Name in the section of the current user-interface language,
    // else in that of the base language; decoded; empty when neither has it.
    std::string LocalValue(std::string_view Name) const;
    std::string LocalValue(std::string_view Name, uint16_t LangId, uint16_t BaseLangId) const;
    // LocalValue("Title"), else InfoValue("Title"), else the file name without
    // folder and extension.
    std::string Title() const;

    // Raw bytes of the script to UTF-8 by the script's encoding.
    std::string Decode(std::string_view Raw) const;

    std::string FileName;
    bool Utf8 = true;          // the texts are UTF-8
    bool ByteOrderMark = true; // the file starts with the mark (written back on save)
    unsigned CodePage = 0;     // 8-bit texts: their code page (0: the interface's)

private:
    void EnsureSections();
    std::string SectionValue(int Section, std::string_view Name) const;

    std::vector<TSection> FSections;
};

// What a script line asks for. Compound commands are several steps.
enum class TKvDemoStep {
    None, // a comment
    Pause,
    Message,
    MouseTo,
    MouseMove,
    MouseCurvedMove,
    MouseLeftDown,
    MouseLeftUp,
    MouseRightDown,
    MouseRightUp,
    MouseSpeed,
    Module, // a command for the modules (a named command)
};

// One script line split into its command word and arguments.
struct TKvDemoScriptLine {
    std::string Word;      // upper-cased (ASCII)
    std::string Arguments; // the rest of the line, as written
    // The steps it runs: one for a simple command, several for MOUSECLICK and
    // the other compound commands, {Module} for any other word, none for a comment.
    std::vector<TKvDemoStep> Steps;
};

// Splits Line: blanks and tabs skipped, the command word up to a blank, tab,
// "(" or the end, then the argument list after more blanks. An empty word or
// one starting with "#", "*", "/" or ";" is a comment (no steps).
TKvDemoScriptLine ParseDemoLine(std::string_view Line);

// Parses an argument list into Params (argument k under Id k): quoted texts
// (" or ', with \n for a line feed), numbers with "." whatever the locale (an
// integer, or a double when it holds "." or an exponent), true (-1) and false
// (0) as integers, other words as texts. A number that cannot be converted
// ("-", "1.2.3", one beyond the 32-bit range) is an error: the answer is false
// and Error names the text.
bool ParseDemoArguments(std::string_view Text, TKvDemoScriptParams& Params, std::string& Error);

// The text a MESSAGE shows for its argument: "%Name" is the script's
// LocalValue(Name), "&N" the program's localised text N, anything else itself.
// False, with Error, when the rest of an "&" text is not a number.
bool DemoMessageText(const TKvDemoScript& Script, const std::string& Argument, std::string& Text,
                     std::string& Error);
