// The relaunch of this executable with the same arguments, and the command-line quoting that a relaunch on a
// platform with single-string command lines needs.
#pragma once
#include <cstddef>

extern "C" {
// Replaces the process with a fresh copy of this executable and the same arguments; returns only when that failed.
void psx_relaunch_self(int argc, char** argv);
// The argument quoted so that a command line split by the usual Windows C run-time rules reads it back unchanged.
// Writes at most capacity - 1 characters and a terminator (nothing without a destination); returns the full length.
size_t psx_win_cmdline_quote(const char* argument, char* destination, size_t capacity);
// All arguments quoted and joined by single spaces in one text to release with free; null when out of memory.
char* psx_win_cmdline_join(int argc, char** argv);
}
