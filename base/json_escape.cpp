#include "base/json_escape.h"

#include <cstring>

namespace {

// The escaped form of one byte into piece (room for 6); its length.
size_t escape_byte(unsigned char c, char piece[6]) {
    static const char kHex[] = "0123456789ABCDEF";
    if (c < 0x20) {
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
    for (const char c : text) out.append(piece, escape_byte(static_cast<unsigned char>(c), piece));
    return out + '"';
}

void json_escape_string(char* out, size_t capacity, const char* text) {
    if (!out || capacity == 0) return;
    size_t pos = 0;
    out[0] = '\0';
    if (!text) return;
    char piece[6];
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; p++) {
        const size_t len = escape_byte(*p, piece);
        if (pos + len >= capacity) break;
        std::memcpy(out + pos, piece, len);
        pos += len;
    }
    out[pos] = '\0';
}
