/*
 * Finds the program path by reading the first line of a lookup file in each XDG configuration
 * folder, in turn. The user folder comes first, then the system folders, and the first non-empty
 * line wins.
 */
#include "plugin/RegUtils.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

constexpr std::size_t MaxValueBytes = 1024;

std::string FirstLine(const std::string& Path) {
    // The "e" mode sets close-on-exec on glibc. A file that cannot be opened gives an empty line,
    // so the search moves on to the next folder.
    std::FILE* File = std::fopen(Path.c_str(), "rbe");
    if (!File)
        return {};
    char Buffer[MaxValueBytes];
    std::string Line;
    // fgets stops after 1023 bytes, so a longer line is cut there.
    if (std::fgets(Buffer, sizeof Buffer, File))
        Line = Buffer;
    std::fclose(File);
    // Stripping both CR and LF lets a file with CRLF line ends work.
    while (!Line.empty() && (Line.back() == '\n' || Line.back() == '\r'))
        Line.pop_back();
    return Line;
}

std::vector<std::string> LookupFolders() {
    std::vector<std::string> Folders;
    const char* ConfigHome = std::getenv("XDG_CONFIG_HOME");
    // XDG_CONFIG_HOME counts only when absolute; otherwise HOME/.config is used, and with neither
    // set there is no user folder.
    if (ConfigHome && *ConfigHome == '/') {
        Folders.push_back(ConfigHome);
    } else if (const char* Home = std::getenv("HOME"); Home && *Home) {
        Folders.push_back(std::string(Home) + "/.config");
    }
    const char* ConfigDirs = std::getenv("XDG_CONFIG_DIRS");
    const std::string Dirs = ConfigDirs && *ConfigDirs ? ConfigDirs : "/etc/xdg";
    std::size_t Start = 0;
    // With "/a::/b", the empty middle entry is skipped by End > Start, which yields /a and /b.
    while (Start <= Dirs.size()) {
        std::size_t End = Dirs.find(':', Start);
        if (End == std::string::npos)
            End = Dirs.size();
        // Relative entries are ignored, as the lookup rules of these variables say.
        if (End > Start && Dirs[Start] == '/')
            Folders.push_back(Dirs.substr(Start, End - Start));
        Start = End + 1;
    }
    return Folders;
}

} // namespace

std::string ReadProgramPath() {
    for (const std::string& Folder : LookupFolders()) {
        std::string Path = FirstLine(Folder + "/" + ProgramLookupName);
        if (!Path.empty())
            return Path;
    }
    return {};
}
