#include "json_check.h"

#include <cstring>

namespace vexlan_test {
namespace {

struct Checker {
    std::string_view s;
    size_t at = 0;
    int depth = 0;

    bool more() const { return at < s.size(); }
    unsigned char peek() const { return static_cast<unsigned char>(s[at]); }
    void blanks() {
        while (more() && std::strchr(" \t\r\n", s[at])) at++;
    }
    bool literal(const char* word) {
        const size_t n = std::strlen(word);
        if (s.substr(at, n) != word) return false;
        at += n;
        return true;
    }
    bool digits() {
        const size_t from = at;
        while (more() && peek() >= '0' && peek() <= '9') at++;
        return at > from;
    }
    bool number() {
        if (more() && s[at] == '-') at++;
        if (more() && s[at] == '0') at++;
        else if (!digits()) return false;
        if (more() && s[at] == '.' && (++at, !digits())) return false;
        if (more() && (s[at] == 'e' || s[at] == 'E')) {
            at++;
            if (more() && (s[at] == '+' || s[at] == '-')) at++;
            if (!digits()) return false;
        }
        return true;
    }
    bool utf8() {
        const unsigned char c = peek();
        const size_t length = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c <= 0xDF ? 2 : 0;
        if (length == 0 || at + length > s.size()) return false;
        for (size_t i = 1; i < length; i++)
            if ((static_cast<unsigned char>(s[at + i]) & 0xC0) != 0x80) return false;
        at += length;
        return true;
    }
    bool string() {
        if (!more() || s[at] != '"') return false;
        for (at++; more();) {
            const unsigned char c = peek();
            if (c == '"') return ++at, true;
            if (c < 0x20) return false;
            if (c >= 0x80) {
                if (!utf8()) return false;
                continue;
            }
            at++;
            if (c != '\\') continue;
            if (!more()) return false;
            const char e = s[at++];
            if (e == 'u') {
                for (int i = 0; i < 4; i++, at++)
                    if (!more() || !std::strchr("0123456789abcdefABCDEF", s[at])) return false;
            } else if (!std::strchr("\"\\/bfnrt", e)) {
                return false;
            }
        }
        return false;
    }
    bool sequence(char close, bool keyed) {
        at++;
        if (++depth > 64) return false;
        blanks();
        if (more() && s[at] == close) return ++at, --depth, true;
        for (;;) {
            if (keyed) {
                blanks();
                if (!string()) return false;
                blanks();
                if (!more() || s[at++] != ':') return false;
            }
            if (!value()) return false;
            blanks();
            if (!more()) return false;
            if (s[at] == close) return ++at, --depth, true;
            if (s[at++] != ',') return false;
        }
    }
    bool value() {
        blanks();
        if (!more()) return false;
        switch (s[at]) {
            case '{': return sequence('}', true);
            case '[': return sequence(']', false);
            case '"': return string();
            case 't': return literal("true");
            case 'f': return literal("false");
            case 'n': return literal("null");
            default: return number();
        }
    }
};

}  // namespace

bool json_complete(std::string_view text) {
    Checker c{text};
    if (!c.value()) return false;
    c.blanks();
    return !c.more();
}

}  // namespace vexlan_test
