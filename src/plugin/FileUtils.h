#pragma once
// The temporary folder and unique temporary files.

#include <string>

// $TMPDIR when it names a folder, else /tmp; without a trailing slash.
std::string TemporaryFolder();
// Creates a new empty file (mode 0600) named Prefix and six unique characters
// in Folder and answers its path; empty when it cannot be created, with the
// system's error number in Error.
std::string CreateTemporaryFile(const std::string& Folder, const std::string& Prefix, int& Error);
