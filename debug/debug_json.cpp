#include "debug/debug_json.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The character after "key" and the spaces and colons that follow it, or null when the key does not occur.
const char* find_value(const char* text, const char* key) {
    if (!text || !key) return nullptr;
    char pattern[128];
    const size_t key_len = std::strlen(key);
    if (key_len > 125) return nullptr;
    pattern[0] = '"';
    std::memcpy(pattern + 1, key, key_len);
    pattern[key_len + 1] = '"';
    pattern[key_len + 2] = '\0';
    const char* at = std::strstr(text, pattern);
    if (!at) return nullptr;
    at += key_len + 2;
    while (*at == ' ' || *at == ':') at++;
    return at;
}

}  // namespace

extern "C" {

int json_get_int(const char* text, const char* key, int def) {
    const char* at = find_value(text, key);
    if (!at) return def;
    if (*at == '"') at++;
    if ((*at >= '0' && *at <= '9') || *at == '-') return int(std::strtol(at, nullptr, 0));
    return def;
}

char* json_get_str(const char* text, const char* key, char* out, size_t capacity) {
    const char* at = find_value(text, key);
    if (!at || !out || capacity == 0) return nullptr;
    size_t n = 0;
    if (*at == '"') {
        at++;
        while (at[n] && at[n] != '"' && n + 1 < capacity) {
            out[n] = at[n];
            n++;
        }
        out[n] = '\0';
        return out;
    }
    while (at[n] && at[n] != ',' && at[n] != '}' && at[n] != ' ' && n + 1 < capacity) {
        out[n] = at[n];
        n++;
    }
    out[n] = '\0';
    bool digits = n > 0;
    for (size_t i = 0; i < n; i++)
        if (out[i] < '0' || out[i] > '9') digits = false;
    if (digits) std::snprintf(out, capacity, "0x%llX", std::strtoull(out, nullptr, 10));
    return out;
}

int json_get_int_clamped(const char* text, const char* key, int def, int lo, int hi) {
    const int v = json_get_int(text, key, def);
    return v < lo ? lo : v > hi ? hi : v;
}

void append_word_array(char* buffer, size_t size, size_t* position, const uint32_t* values, size_t count) {
    size_t pos = *position;
    auto put = [&](const char* s) {
        const int n = std::snprintf(buffer + pos, pos < size ? size - pos : 0, "%s", s);
        if (n > 0) pos = pos + size_t(n) < size ? pos + size_t(n) : (size ? size - 1 : 0);
    };
    put("[");
    for (size_t i = 0; i < count; i++) {
        if (pos + 16 > size) break;
        char word[16];
        std::snprintf(word, sizeof word, "%s\"0x%08X\"", i ? "," : "", values[i]);
        put(word);
    }
    put("]");
    *position = pos;
}

}  // extern "C"

bool debug_hex_arg(const char* text, const char* key, uint32_t* out, size_t capacity) {
    char value[1024];
    if (capacity > sizeof value) capacity = sizeof value;
    if (!json_get_str(text, key, value, capacity)) return false;
    const char* digits = value;
    if (digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) digits += 2;
    // strtoul would also take blanks and a sign: text that does not start with a hexadecimal digit reads as 0.
    *out = std::isxdigit(static_cast<unsigned char>(digits[0])) ? uint32_t(std::strtoul(digits, nullptr, 16)) : 0u;
    return true;
}

uint64_t debug_u64_arg(const char* text, const char* key, uint64_t def) {
    char value[64];
    if (!json_get_str(text, key, value, sizeof value) || !value[0]) return def;
    return std::strtoull(value, nullptr, 0);
}
