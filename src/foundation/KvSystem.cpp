#include "foundation/KvSystem.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <iconv.h>
#include <sys/stat.h>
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

// The permissions of a file created now: 0666 less the process's umask.
mode_t NewFileMode() {
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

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

} // namespace

bool WriteFileReplacing(const std::string& FileName, std::span<const uint8_t> Bytes,
                        std::string& Error) {
    const std::string target = ReplacedFile(FileName);
    // A hidden name beside the target, short enough for any file name's folder.
    const std::string name = ExtractFileName(target);
    std::string temp = ExtractFilePath(target) + "." +
                       name.substr(0, std::min<std::size_t>(name.size(), 200)) + ".XXXXXX";
    const int handle = mkostemp(temp.data(), O_CLOEXEC);
    if (handle < 0) {
        Error = "Cannot write " + target + ": " + std::strerror(errno);
        return false;
    }
    struct stat old {};
    const mode_t mode = stat(target.c_str(), &old) == 0 ? old.st_mode & 07777 : NewFileMode();
    const char* failed = nullptr; // what went wrong, with errno saved in reason
    int reason = 0;
    if (fchmod(handle, mode) != 0 || !WriteAll(handle, Bytes) || fsync(handle) != 0) {
        failed = "Cannot write ";
        reason = errno;
    }
    if (::close(handle) != 0 && !failed) {
        failed = "Cannot write ";
        reason = errno;
    }
    if (!failed && std::rename(temp.c_str(), target.c_str()) != 0) {
        failed = "Cannot replace ";
        reason = errno;
    }
    if (!failed)
        return true;
    ::unlink(temp.c_str());
    Error = failed + target + ": " + std::strerror(reason);
    return false;
}

std::string ApplicationDataFolder() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config && config[0] == '/')
        return config;
    const char* home = std::getenv("HOME");
    if (home && home[0] != '\0') {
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
