#pragma once
// The one setting the plug-in reads: the path of the program, from the one-line
// file Korvane/Photo Zevarar/Visella in $XDG_CONFIG_HOME (default ~/.config),
// then in each folder of $XDG_CONFIG_DIRS (default /etc/xdg). The install step
// writes it.

#include <string>

inline constexpr const char* ProgramLookupName = "Korvane/Photo Zevarar/Visella";

// The first line (without its line end, at most 1023 bytes) of the first
// lookup file that can be read and is not empty; empty when there is none.
std::string ReadProgramPath();
