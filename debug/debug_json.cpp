#include "debug/debug_json.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "debug/debug_server.h"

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

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// [begin, end) as 1 to 8 hexadecimal digits.
bool parse_hex(const char* begin, const char* end, uint32_t* out) {
    if (end == begin || end - begin > 8) return false;
    uint32_t v = 0;
    for (const char* p = begin; p < end; p++) {
        const int d = hex_value(*p);
        if (d < 0) return false;
        v = v << 4 | uint32_t(d);
    }
    *out = v;
    return true;
}

}  // namespace

DebugArg debug_word_arg(const char* text, const char* key, uint32_t* out) {
    const char* at = find_value(text, key);
    if (!at) return kArgAbsent;
    const bool quoted = *at == '"';
    const char* begin = quoted ? at + 1 : at;
    const char* end = begin;
    if (quoted) {
        while (*end && *end != '"') end++;
        if (*end != '"') return kArgBad;
    } else {
        while (*end && *end != ',' && *end != '}' && *end != ' ' && *end != '\t' && *end != '\r' && *end != '\n') end++;
    }
    const bool prefixed = end - begin > 2 && begin[0] == '0' && (begin[1] == 'x' || begin[1] == 'X');
    if (quoted || prefixed) return parse_hex(prefixed ? begin + 2 : begin, end, out) ? kArgOk : kArgBad;
    if (end == begin || end - begin > 10) return kArgBad;
    uint64_t v = 0;
    for (const char* p = begin; p < end; p++) {
        if (*p < '0' || *p > '9') return kArgBad;
        v = v * 10 + uint64_t(*p - '0');
    }
    if (v > 0xFFFFFFFFull) return kArgBad;
    *out = uint32_t(v);
    return kArgOk;
}

bool debug_need_word(int id, const char* text, const char* key, uint32_t* out) {
    char message[128];
    switch (debug_word_arg(text, key, out)) {
    case kArgOk: return true;
    case kArgAbsent: std::snprintf(message, sizeof message, "missing %s", key); break;
    case kArgBad:
        std::snprintf(message, sizeof message, "bad %s: hexadecimal in quotes or a decimal number expected", key);
        break;
    }
    debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"error\":\"%s\"}", id, message);
    return false;
}

uint64_t debug_u64_arg(const char* text, const char* key, uint64_t def) {
    char value[64];
    if (!json_get_str(text, key, value, sizeof value) || !value[0]) return def;
    return std::strtoull(value, nullptr, 0);
}
