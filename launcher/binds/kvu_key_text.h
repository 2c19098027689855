// Key texts and line helpers shared by the keyboard binding stores of the launcher's other consoles.
#pragma once
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

// A key text as those files spell it: an SDL scancode name, or one of a few short aliases ("enter", "esc",
// "lshift" ...), matched without regard to case. Empty or unknown texts give 0 (unbound).
int32_t kvu_kb_name_to_scancode(const char* name);
// The SDL scancode name of a code, or "None" for 0, a code outside the table or a code without a name.
std::string kvu_kb_code_name(int32_t code);

// The lines of a file without their line ends (a carriage return before a line feed is dropped); none when the file
// cannot be read.
std::vector<std::string> kvu_read_lines(const std::string& path);
// The lines joined, each followed by a line feed, published whole (temporary file, then rename). False on failure,
// with the file as it was.
bool kvu_write_lines(const std::string& path, const std::vector<std::string>& lines);
// The line, after leading blanks, starts with `key`, optional blanks and '=' (case matters).
bool kvu_line_assigns(const std::string& line, const std::string& key);
// Text with the given characters removed from both ends.
std::string kvu_trim(const std::string& text, const char* blanks = " \t\r\n\f\v");

// Walks an INI file line by line: blank lines and comments ('#', ';') are skipped, "[name]" hands the name (up to the
// ']' or the line's end) to `section`, "key = value" hands the key in lower case and the value to `entry`, both
// trimmed; other lines are skipped. Lines are read in pieces of at most 255 characters.
void kvu_ini_walk(FILE* f, const std::function<void(const std::string& name)>& section,
                  const std::function<void(const std::string& key, const std::string& value)>& entry);
