#include "base/json_escape.h"

#include <cstring>

namespace {

// Length of the well-formed UTF-8 sequence at p (at most `left` bytes), 0 when there is none: overlong forms,
// surrogates and code points past U+10FFFF are not well formed.
size_t utf8_sequence(const unsigned char* p, size_t left) {
    const unsigned char c = p[0];
    size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
    if (c >= 0xC2 && c <= 0xDF) length = 2;
    else if (c >= 0xE0 && c <= 0xEF) {
        length = 3;
        if (c == 0xE0) low = 0xA0;
        if (c == 0xED) high = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        length = 4;
        if (c == 0xF0) low = 0x90;
        if (c == 0xF4) high = 0x8F;
    }
    if (length == 0 || left < length || p[1] < low || p[1] > high) return 0;
    for (size_t i = 2; i < length; i++)
        if (p[i] < 0x80 || p[i] > 0xBF) return 0;
    return length;
}

// The escaped form of the piece at p (room for 6): a well-formed UTF-8 sequence as it is, a byte outside one as
// \u00XX (the code point of the byte's Latin-1 reading), so the result is always valid JSON. Sets `used` to the
// input bytes taken; returns the output length.
size_t escape_piece(const unsigned char* p, size_t left, char piece[6], size_t& used) {
    static const char kHex[] = "0123456789ABCDEF";
    const unsigned char c = p[0];
    used = 1;
    if (c >= 0x80) {
        if (const size_t length = utf8_sequence(p, left)) {
            std::memcpy(piece, p, length);
            used = length;
            return length;
        }
    }
    if (c < 0x20 || c >= 0x80) {
        std::memcpy(piece, "\\u00", 4);
        piece[4] = kHex[c >> 4];
        piece[5] = kHex[c & 15];
        return 6;
    }
    size_t len = 0;
    if (c == '"' || c == '\\') piece[len++] = '\\';
    piece[len++] = char(c);
    return len;
}

}  // namespace

std::string json_quoted(std::string_view text) {
    std::string out = "\"";
    char piece[6];
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    for (size_t at = 0, used = 0; at < text.size(); at += used)
        out.append(piece, escape_piece(p + at, text.size() - at, piece, used));
    return out + '"';
}

void json_escape_string(char* out, size_t capacity, const char* text) {
    if (!out || capacity == 0) return;
    size_t pos = 0;
    out[0] = '\0';
    if (!text) return;
    char piece[6];
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    const size_t size = std::strlen(text);
    for (size_t at = 0, used = 0; at < size; at += used) {
        const size_t len = escape_piece(p + at, size - at, piece, used);
        if (pos + len >= capacity) break;
        std::memcpy(out + pos, piece, len);
        pos += len;
    }
    out[pos] = '\0';
}
