/*
 * Picks the temporary folder and creates uniquely named files in it; CreateTemporaryFile closes
 * the new file at once and answers only its path, so the caller opens it again by name.
 */
#include "plugin/FileUtils.h"

#include <cerrno>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

std::string TemporaryFolder() {
    const char* Value = std::getenv("TMPDIR");
    std::string Folder = Value ? Value : "";
    struct stat Info;
    // A TMPDIR that is unset, empty, unreadable by stat or not a folder gives /tmp.
    if (Folder.empty() || ::stat(Folder.c_str(), &Info) != 0 || !S_ISDIR(Info.st_mode))
        Folder = "/tmp";
    // Trailing slashes are dropped, but a lone "/" stays as it is.
    while (Folder.size() > 1 && Folder.back() == '/')
        Folder.pop_back();
    return Folder;
}

std::string CreateTemporaryFile(const std::string& Folder, const std::string& Prefix, int& Error) {
    std::string Pattern = Folder + (Folder.ends_with('/') ? "" : "/") + Prefix + "XXXXXX";
    std::vector<char> Name(Pattern.begin(), Pattern.end());
    Name.push_back('\0');
    // mkstemp replaces the six X characters in place, so the pattern is copied into a writable
    // buffer that ends in a NUL byte.
    const int Handle = ::mkstemp(Name.data());
    if (Handle < 0) {
        Error = errno;
        return {};
    }
    ::close(Handle);
    Error = 0;
    return Name.data();
}
