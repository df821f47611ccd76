#pragma once
// Small platform helpers of the core: the program's own path, file-name pieces,
// existence tests, replacing a file safely, the per-user configuration folder
// and 8-bit code pages. Paths are UTF-8 with '/' separators; names are compared
// exactly.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <sys/types.h>

// The full path of the running program (/proc/self/exe), or empty when the
// system cannot tell.
std::string ProgramFileName();

// The folder part of a path including its trailing '/', or empty when the path
// has no folder part.
std::string ExtractFilePath(std::string_view Path);
// The name after the last '/'.
std::string ExtractFileName(std::string_view Path);
// The path with the extension of its file name (from the last '.', a leading
// dot of the name excepted) replaced by Ext, which carries its own dot; an
// empty Ext removes the extension.
std::string ChangeFileExt(std::string_view Path, std::string_view Ext);
// Path with a '/' appended unless it ends with one. An empty path stays empty,
// so that "no folder" never turns into the root folder.
std::string IncludeTrailingPathDelimiter(std::string_view Path);

// A regular file (after following links) exists at Path. A directory, a device
// or a pipe does not count.
bool FileExists(const std::string& Path);
bool DirectoryExists(const std::string& Path);

// Writes Bytes to FileName so that the file appears complete or not at all: a
// temporary file in the target's folder receives every byte, is flushed to the
// disk (fsync) and is then renamed over the target. The temporary file has no
// name until it is complete (O_TMPFILE, then linkat) where the file system
// allows it, so a save killed half-way leaves nothing behind; elsewhere it is a
// hidden ".name.XXXXXX" beside the target, and the next save to that name
// removes such files that no running save holds.
//
// The new file keeps what the file it replaces had: owner and group,
// permissions, extended attributes and the access control list. Where one of
// them cannot be given to the new file (the saver may not give a file to
// another user or group, or the new file refuses an attribute) the save fails
// and says so, leaving the old file as it was, rather than change who may read
// or write it; attributes only an administrator may set (security.*,
// trusted.*) are kept where permitted. A new file gets 0666 less the umask.
// Through a symbolic link the file it names is replaced and the link stays.
//
// On any failure (a read-only folder, a full disk, a folder in the way) the
// target is left exactly as it was, the temporary file is removed, and Error
// says what failed with the system's reason: for a folder the user may not
// write in, the folder; otherwise the path. The folder is not created.
bool WriteFileReplacing(const std::string& FileName, std::span<const uint8_t> Bytes,
                        std::string& Error);

// The umask of the process as it was when the program started, read once
// without changing it.
mode_t ProcessUmask();

// The per-user configuration folder without a trailing '/': $XDG_CONFIG_HOME
// when it is an absolute path, else $HOME/.config when $HOME is one; empty
// otherwise (relative paths are ignored, as they would follow the current
// folder).
// The folder is not created.
std::string ApplicationDataFolder();

// Converts Text from the Windows code page CodePage (1251, 1252, 866, 65001 ...)
// to UTF-8. Bytes the code page does not define become U+FFFD. Answers false,
// leaving Out untouched, when the system has no converter for that code page.
bool CodePageToUtf8(std::string_view Text, unsigned CodePage, std::string& Out);

// Text with every byte that is not part of a well-formed UTF-8 sequence
// replaced by U+FFFD; well-formed text comes back unchanged.
std::string MakeValidUtf8(std::string_view Text);
bool IsValidUtf8(std::string_view Text);

// UTF-8 to UTF-16 and back. Ill-formed input never fails: each byte that is not
// part of a well-formed UTF-8 sequence, and each lone UTF-16 surrogate, becomes
// U+FFFD.
std::u16string KvUtf8ToUtf16(std::string_view Utf8);
std::string KvUtf16ToUtf8(std::u16string_view Utf16);
