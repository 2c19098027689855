// Text as JSON strings: quotes and backslashes escaped, control characters as \u00XX, well-formed UTF-8 as it is,
// and any other byte as \u00XX (its Latin-1 reading), so the result is valid JSON whatever the bytes.
#pragma once
#include <stddef.h>

#ifdef __cplusplus
#include <string>
#include <string_view>

// text as a whole JSON string, quotes included.
std::string json_quoted(std::string_view text);

extern "C" {
#endif

// text as the inside of a JSON string, into out (at most capacity - 1 characters); stops before a piece that would
// not fit, so no escape is ever cut. Null text gives an empty string.
void json_escape_string(char* out, size_t capacity, const char* text);

#ifdef __cplusplus
}
#endif
