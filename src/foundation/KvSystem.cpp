#include "foundation/KvSystem.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <iconv.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

std::string ProgramFileName() {
    std::vector<char> buffer(256);
    for (;;) {
        const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0)
            return {};
        if (static_cast<std::size_t>(n) < buffer.size())
            return std::string(buffer.data(), static_cast<std::size_t>(n));
        if (buffer.size() >= 65536)
            return {};
        buffer.resize(buffer.size() * 2);
    }
}

std::string ExtractFilePath(std::string_view Path) {
    const std::size_t slash = Path.rfind('/');
    return slash == std::string_view::npos ? std::string() : std::string(Path.substr(0, slash + 1));
}

std::string ExtractFileName(std::string_view Path) {
    const std::size_t slash = Path.rfind('/');
    return std::string(slash == std::string_view::npos ? Path : Path.substr(slash + 1));
}

std::string ChangeFileExt(std::string_view Path, std::string_view Ext) {
    const std::size_t slash = Path.rfind('/');
    const std::size_t nameStart = slash == std::string_view::npos ? 0 : slash + 1;
    const std::size_t dot = Path.rfind('.');
    const bool hasExt = dot != std::string_view::npos && dot > nameStart;
    std::string result(hasExt ? Path.substr(0, dot) : Path);
    result += Ext;
    return result;
}

std::string IncludeTrailingPathDelimiter(std::string_view Path) {
    std::string result(Path);
    if (!result.empty() && result.back() != '/')
        result += '/';
    return result;
}

bool FileExists(const std::string& Path) {
    struct stat st {};
    return !Path.empty() && stat(Path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool DirectoryExists(const std::string& Path) {
    struct stat st {};
    return !Path.empty() && stat(Path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

namespace {

// The file a save replaces: FileName itself, or the file a symbolic link at
// FileName names (a link to nowhere is replaced by the file).
std::string ReplacedFile(const std::string& FileName) {
    struct stat link {};
    if (lstat(FileName.c_str(), &link) != 0 || !S_ISLNK(link.st_mode))
        return FileName;
    char* real = realpath(FileName.c_str(), nullptr);
    if (!real)
        return FileName;
    std::string target = real;
    std::free(real);
    return target;
}

// The umask of the process, read once before main runs (and before any thread
// exists): from /proc/self/status, which answers without changing it; only
// where that is missing by setting and restoring it, which is harmless then.
mode_t ReadUmask() {
    if (FILE* status = std::fopen("/proc/self/status", "re")) {
        char line[256];
        unsigned value = 0;
        bool found = false;
        while (!found && std::fgets(line, sizeof line, status))
            found = std::sscanf(line, "Umask: %o", &value) == 1;
        std::fclose(status);
        if (found)
            return static_cast<mode_t>(value & 0777);
    }
    const mode_t mask = umask(022);
    umask(mask);
    return mask;
}

const mode_t StartUmask = ReadUmask();

// Writes every byte to Handle, retrying short writes and interruptions; false
// with errno set when the system refuses (a write of nothing counts as a full disk).
bool WriteAll(int Handle, std::span<const uint8_t> Bytes) {
    std::size_t done = 0;
    while (done < Bytes.size()) {
        const ssize_t n = ::write(Handle, Bytes.data() + done, Bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0) {
            errno = ENOSPC;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// The hidden name of a temporary file beside Target, without its six random
// characters: "." and the name (at most 200 bytes of it) and ".".
std::string TemporaryPrefix(const std::string& Target) {
    const std::string name = ExtractFileName(Target);
    return "." + name.substr(0, std::min<std::size_t>(name.size(), 200)) + ".";
}

bool IsRandomPart(std::string_view Text) {
    return Text.size() == 6 && std::all_of(Text.begin(), Text.end(), [](char c) {
               return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
           });
}

// Removes what saves to Target that were killed before they ended left in its
// folder (a save through a hidden file, where the file system has no files
// without a name, or a save of an earlier version): regular files of this user named as
// TemporaryPrefix and six letters or digits that no process holds locked (a save locks its file
// while it writes it, and a lock dies with its process).
void RemoveStaleTemporaries(const std::string& Folder, const std::string& Target) {
    const std::string prefix = TemporaryPrefix(Target);
    const int folder = ::open(Folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0)
        return;
    DIR* list = ::fdopendir(folder);
    if (!list) {
        ::close(folder);
        return;
    }
    while (const dirent* entry = ::readdir(list)) {
        const std::string_view name = entry->d_name;
        if (name.size() != prefix.size() + 6 || name.compare(0, prefix.size(), prefix) != 0 ||
            !IsRandomPart(name.substr(prefix.size())))
            continue;
        const int handle =
            ::openat(folder, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (handle < 0)
            continue;
        struct stat info {};
        if (::fstat(handle, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid() &&
            ::flock(handle, LOCK_EX | LOCK_NB) == 0)
            ::unlinkat(folder, entry->d_name, 0);
        ::close(handle);
    }
    ::closedir(list);
}

// The new file being written: a file without a name (O_TMPFILE) where the file
// system allows it, which a killed save cannot leave behind, else a hidden file
// beside the target. Either is locked while it is written.
class TTemporaryFile {
public:
    // Opens the file in Folder; false with errno set.
    bool Create(const std::string& Folder, const std::string& Target) {
        RemoveStaleTemporaries(Folder, Target);
        FHandle = ::open(Folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
        if (FHandle >= 0) {
            ::flock(FHandle, LOCK_EX | LOCK_NB);
            return true;
        }
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
            return false;
        FName = Folder + TemporaryPrefix(Target) + "XXXXXX";
        FHandle = mkostemp(FName.data(), O_CLOEXEC);
        if (FHandle < 0) {
            FName.clear();
            return false;
        }
        ::flock(FHandle, LOCK_EX | LOCK_NB);
        return true;
    }
    int Handle() const { return FHandle; }

    // Gives the written file the name Target, replacing what was there; false
    // with errno set. Closes the file either way; a failure to close (which
    // some network file systems report only then) fails the save.
    bool Replace(const std::string& Folder, const std::string& Target) {
        if (FName.empty()) {
            // A file without a name gets a hidden one first (linkat never
            // replaces), which the rename then moves over the target.
            const std::string path = "/proc/self/fd/" + std::to_string(FHandle);
            for (int attempt = 0; attempt < 100 && FName.empty(); ++attempt) {
                std::string name = Folder + TemporaryPrefix(Target) + RandomPart();
                if (::linkat(AT_FDCWD, path.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) ==
                    0)
                    FName = std::move(name);
                else if (errno != EEXIST)
                    break;
            }
            if (FName.empty()) {
                const int reason = errno;
                Close();
                errno = reason;
                return false;
            }
        }
        if (!Close())
            return false;
        if (std::rename(FName.c_str(), Target.c_str()) != 0)
            return false;
        FName.clear();
        return true;
    }

    // Closes the file; false with errno set when the system reports a failure
    // of the write (as some network file systems do only here).
    bool Close() {
        if (FHandle < 0)
            return true;
        const bool closed = ::close(FHandle) == 0;
        FHandle = -1;
        return closed;
    }

    ~TTemporaryFile() {
        Close();
        if (!FName.empty())
            ::unlink(FName.c_str());
    }

private:
    static std::string RandomPart() {
        static const char Letters[] =
            "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
        uint8_t random[6] = {};
        if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random))
            for (uint8_t& byte : random)
                byte = static_cast<uint8_t>(std::rand());
        std::string text(6, 'x');
        for (int i = 0; i < 6; ++i)
            text[i] = Letters[random[i] % 62];
        return text;
    }

    int FHandle = -1;
    std::string FName; // the file's name while it has one of its own
};

// Gives the new file what the old one had beyond its bytes: owner and group,
// permissions, extended attributes and with them the access control list
// (system.posix_acl_access). What cannot be kept makes the save fail, so that a
// replaced file never gives anyone other rights than the old one did: the owner
// and group where the saver may not give them away (a file of another user),
// an access control list or a user attribute the new file refuses. Attributes
// that only the system or an administrator may set (security.*, trusted.*) are
// kept where permitted. What is missing is named in Missing.
bool KeepAttributes(int Handle, const std::string& Old, const struct stat& Info,
                    std::string& Missing) {
    struct stat now {};
    if (fstat(Handle, &now) != 0 || ((now.st_uid != Info.st_uid || now.st_gid != Info.st_gid) &&
                                     fchown(Handle, Info.st_uid, Info.st_gid) != 0)) {
        Missing = "its owner and group";
        return false;
    }
    // After fchown, which may clear the set-user and set-group bits.
    if (fchmod(Handle, Info.st_mode & 07777) != 0) {
        Missing = "its permissions";
        return false;
    }
    ssize_t size = ::listxattr(Old.c_str(), nullptr, 0);
    if (size < 0 && (errno == ENOTSUP || errno == ENOSYS))
        return true; // a file system without attributes
    if (size < 0) {
        Missing = "its extended attributes";
        return false;
    }
    std::vector<char> names(static_cast<std::size_t>(size) + 1);
    size = ::listxattr(Old.c_str(), names.data(), names.size());
    if (size < 0) {
        Missing = "its extended attributes";
        return false;
    }
    std::vector<uint8_t> value;
    bool hadList = false;
    for (const char* name = names.data(); name < names.data() + size;
         name += std::strlen(name) + 1) {
        const std::string_view key = name;
        hadList = hadList || key == "system.posix_acl_access";
        const bool optional = key.rfind("security.", 0) == 0 || key.rfind("trusted.", 0) == 0;
        ssize_t length = ::getxattr(Old.c_str(), name, nullptr, 0);
        if (length >= 0) {
            value.resize(static_cast<std::size_t>(length) + 1);
            length = ::getxattr(Old.c_str(), name, value.data(), value.size());
        }
        if (length < 0 ||
            ::fsetxattr(Handle, name, value.data(), static_cast<std::size_t>(length), 0) != 0) {
            if (optional)
                continue;
            Missing = key == "system.posix_acl_access" ? std::string("its access control list")
                                                       : "its attribute " + std::string(key);
            return false;
        }
    }
    // A list the folder gives new files by default, which the old file did not
    // have, goes; the permissions are then set again.
    if (!hadList && ::fremovexattr(Handle, "system.posix_acl_access") == 0 &&
        fchmod(Handle, Info.st_mode & 07777) != 0) {
        Missing = "its permissions";
        return false;
    }
    return true;
}

} // namespace

mode_t ProcessUmask() {
    return StartUmask;
}

bool WriteFileReplacing(const std::string& FileName, std::span<const uint8_t> Bytes,
                        std::string& Error) {
    const std::string target = ReplacedFile(FileName);
    const std::string path = ExtractFilePath(target);
    const std::string folder = path.empty() ? "./" : path;
    TTemporaryFile file;
    if (!file.Create(folder, target)) {
        const int reason = errno;
        // A folder the user may not write in is what to tell, not the file.
        if (reason == EACCES || reason == EPERM || reason == EROFS)
            Error = "Cannot write in the folder " + folder + ": " + std::strerror(reason);
        else
            Error = "Cannot write " + target + ": " + std::strerror(reason);
        return false;
    }
    struct stat old {};
    const bool replacing = stat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode);
    std::string missing;
    if (replacing ? !KeepAttributes(file.Handle(), target, old, missing)
                  : fchmod(file.Handle(), 0666 & ~StartUmask) != 0) {
        const int reason = errno;
        Error = "Cannot replace " + target + " keeping " +
                (missing.empty() ? std::string("its permissions") : missing) + ": " +
                std::strerror(reason);
        return false;
    }
    if (!WriteAll(file.Handle(), Bytes) || fsync(file.Handle()) != 0) {
        Error = "Cannot write " + target + ": " + std::strerror(errno);
        return false;
    }
    if (!file.Replace(folder, target)) {
        Error = "Cannot replace " + target + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

std::string ApplicationDataFolder() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config && config[0] == '/')
        return config;
    // A relative folder would follow the current folder; it is ignored.
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/') {
        std::string folder = home;
        while (folder.size() > 1 && folder.back() == '/')
            folder.pop_back();
        return folder == "/" ? "/.config" : folder + "/.config";
    }
    return {};
}

namespace {

const char Replacement[] = "\xEF\xBF\xBD"; // U+FFFD

// The system converter's name of a Windows code page. Most are "CP" and the
// number; the ones below go by other names. UTF-16 and UTF-32 pages are left
// out on purpose: they cannot be read as 8-bit lines.
std::string IconvName(unsigned CodePage) {
    switch (CodePage) {
    case 874:
        return "WINDOWS-874";
    case 10000:
        return "MACINTOSH";
    case 20127:
        return "ANSI_X3.4-1968";
    case 20866:
        return "KOI8-R";
    case 21866:
        return "KOI8-U";
    case 51932:
        return "EUC-JP";
    case 51936:
        return "EUC-CN";
    case 51949:
        return "EUC-KR";
    case 54936:
        return "GB18030";
    case 65001:
        return "UTF-8";
    case 1200:
    case 1201:
    case 12000:
    case 12001:
        return {};
    default:
        break;
    }
    if (CodePage >= 28591 && CodePage <= 28606 && CodePage != 28602 && CodePage != 28604)
        return "ISO-8859-" + std::to_string(CodePage - 28590);
    return "CP" + std::to_string(CodePage);
}

// Length of the well-formed UTF-8 sequence at Text[i], or 0 when there is none.
std::size_t Utf8SequenceLength(std::string_view Text, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(Text[k]); };
    const unsigned char b0 = byte(i);
    if (b0 < 0x80)
        return 1;
    std::size_t length;
    unsigned char lo = 0x80, hi = 0xBF; // allowed range of the second byte
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        length = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        length = 3;
        if (b0 == 0xE0)
            lo = 0xA0; // no overlong forms
        else if (b0 == 0xED)
            hi = 0x9F; // no surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        length = 4;
        if (b0 == 0xF0)
            lo = 0x90;
        else if (b0 == 0xF4)
            hi = 0x8F; // nothing above U+10FFFF
    } else {
        return 0;
    }
    if (Text.size() - i < length)
        return 0;
    if (byte(i + 1) < lo || byte(i + 1) > hi)
        return 0;
    for (std::size_t k = 2; k < length; ++k) {
        if (byte(i + k) < 0x80 || byte(i + k) > 0xBF)
            return 0;
    }
    return length;
}

} // namespace

bool IsValidUtf8(std::string_view Text) {
    for (std::size_t i = 0; i < Text.size();) {
        const std::size_t n = Utf8SequenceLength(Text, i);
        if (n == 0)
            return false;
        i += n;
    }
    return true;
}

std::string MakeValidUtf8(std::string_view Text) {
    std::string result;
    result.reserve(Text.size());
    for (std::size_t i = 0; i < Text.size();) {
        const std::size_t n = Utf8SequenceLength(Text, i);
        if (n == 0) {
            result += Replacement;
            ++i;
        } else {
            result.append(Text.substr(i, n));
            i += n;
        }
    }
    return result;
}

bool CodePageToUtf8(std::string_view Text, unsigned CodePage, std::string& Out) {
    const std::string name = IconvName(CodePage);
    if (name.empty())
        return false;
    iconv_t cd = iconv_open("UTF-8", name.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1))
        return false;

    std::string result;
    std::vector<char> chunk(256 + Text.size() * 4);
    char* in = const_cast<char*>(Text.data());
    std::size_t inLeft = Text.size();
    while (inLeft > 0) {
        char* out = chunk.data();
        std::size_t outLeft = chunk.size();
        const std::size_t rc = iconv(cd, &in, &inLeft, &out, &outLeft);
        result.append(chunk.data(), chunk.size() - outLeft);
        if (rc != static_cast<std::size_t>(-1))
            break;
        if (errno == E2BIG)
            continue;
        // An undefined byte, or a sequence cut off at the end: mark it and go on
        // after its first byte from a clean converter state.
        result += Replacement;
        if (errno == EILSEQ) {
            ++in;
            --inLeft;
        } else {
            inLeft = 0;
        }
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    // Flush whatever shift state a stateful code page left open.
    char* out = chunk.data();
    std::size_t outLeft = chunk.size();
    iconv(cd, nullptr, nullptr, &out, &outLeft);
    result.append(chunk.data(), chunk.size() - outLeft);
    iconv_close(cd);
    Out = std::move(result);
    return true;
}

std::u16string KvUtf8ToUtf16(std::string_view Utf8) {
    std::u16string result;
    result.reserve(Utf8.size());
    for (std::size_t i = 0; i < Utf8.size();) {
        const std::size_t n = Utf8SequenceLength(Utf8, i);
        if (n == 0) {
            result += u'\uFFFD';
            ++i;
            continue;
        }
        const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(Utf8[i + k]); };
        char32_t c;
        switch (n) {
        case 1:
            c = byte(0);
            break;
        case 2:
            c = (byte(0) & 0x1Fu) << 6 | (byte(1) & 0x3Fu);
            break;
        case 3:
            c = (byte(0) & 0x0Fu) << 12 | (byte(1) & 0x3Fu) << 6 | (byte(2) & 0x3Fu);
            break;
        default:
            c = (byte(0) & 0x07u) << 18 | (byte(1) & 0x3Fu) << 12 | (byte(2) & 0x3Fu) << 6 |
                (byte(3) & 0x3Fu);
            break;
        }
        if (c >= 0x10000) {
            c -= 0x10000;
            result += static_cast<char16_t>(0xD800 + (c >> 10));
            result += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
        } else {
            result += static_cast<char16_t>(c);
        }
        i += n;
    }
    return result;
}

std::string KvUtf16ToUtf8(std::u16string_view Utf16) {
    std::string result;
    result.reserve(Utf16.size());
    for (std::size_t i = 0; i < Utf16.size(); ++i) {
        char32_t c = Utf16[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < Utf16.size() && Utf16[i + 1] >= 0xDC00 &&
            Utf16[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (Utf16[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD; // a lone surrogate
        }
        if (c < 0x80) {
            result += static_cast<char>(c);
        } else if (c < 0x800) {
            result += static_cast<char>(0xC0 | c >> 6);
            result += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            result += static_cast<char>(0xE0 | c >> 12);
            result += static_cast<char>(0x80 | (c >> 6 & 0x3F));
            result += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            result += static_cast<char>(0xF0 | c >> 18);
            result += static_cast<char>(0x80 | (c >> 12 & 0x3F));
            result += static_cast<char>(0x80 | (c >> 6 & 0x3F));
            result += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return result;
}
