// Line cutting and bounded formatting shared by the LAN lobby's sources.
#pragma once

#include <cstdarg>
#include <cstddef>

// Cuts the next line at *cursor in place: its start, with *newline telling whether a "\n" ended it. The text after
// the last newline is one more line (possibly empty) without a newline; after that, null.
char* lan_take_line(char** cursor, bool* newline);
// The next line only when a newline ends it, else null.
char* lan_take_full_line(char** cursor);
// snprintf at buf + len, cut at the buffer's end; the new length.
int lan_append(char* buf, size_t size, int len, const char* format, ...) __attribute__((format(printf, 4, 5)));
