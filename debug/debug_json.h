// Request readers and reply helpers of the debug server. Requests are read by plain text search for the quoted key,
// not by a JSON parser: key order and nesting do not matter, and the first occurrence of the key text wins.
#pragma once
#include <cstddef>
#include <cstdint>

#include "base/json_escape.h"  // json_escape_string, which the replies use throughout

extern "C" {
// The integer after "key": quoted or bare, decimal, 0x-hexadecimal or 0-octal; def when absent or not a number.
int json_get_int(const char* text, const char* key, int def);
// The value after "key" copied into out (at most capacity - 1 characters): a quoted string up to its closing quote
// (no escapes processed), or a bare token; a bare decimal token comes back as "0x%llX" text. Null when absent.
char* json_get_str(const char* text, const char* key, char* out, size_t capacity);
// json_get_int bounded to [lo, hi].
int json_get_int_clamped(const char* text, const char* key, int def, int lo, int hi);
// Appends ["0x%08X",...] at *position; a full buffer gives a shorter, still valid array.
void append_word_array(char* buffer, size_t size, size_t* position, const uint32_t* values, size_t count);
}

// The address and word convention: the value read with capacity 32 (or the given one), an optional 0x dropped, the
// rest hexadecimal. A bare decimal number reads as its value, a quoted one as hexadecimal. False when the key is absent.
bool debug_hex_arg(const char* text, const char* key, uint32_t* out, size_t capacity = 32);

// The same convention read strictly, for commands that act on the value: quoted text is 1 to 8 hexadecimal digits
// after an optional 0x; a bare value is a decimal number up to 4294967295 (or 0x-hexadecimal) ending at a delimiter.
enum DebugArg { kArgAbsent, kArgBad, kArgOk };
DebugArg debug_word_arg(const char* text, const char* key, uint32_t* out);
// debug_word_arg for a command: false after replying "missing <key>" or "bad <key> ..." to id.
bool debug_need_word(int id, const char* text, const char* key, uint32_t* out);

// A 64-bit number given as text or bare ("0x" hexadecimal, "0" octal or decimal); def when absent or empty.
uint64_t debug_u64_arg(const char* text, const char* key, uint64_t def);
