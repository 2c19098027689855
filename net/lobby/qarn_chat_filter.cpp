#include "net/lobby/qarn_chat_filter.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace {

const char kWordList[] =
#include "net/lobby/qarn_chat_words.inc"
    ;

constexpr int kMaxEntries = 1024;
constexpr int kMaxLetters = 32;
constexpr size_t kMaxCodePoints = 1024;

struct Entry {
    uint32_t letters[kMaxLetters];
    uint32_t length;
    uint32_t substring;
};

struct WordList {
    Entry entries[kMaxEntries];
    int count = 0;
    bool off = false;
};

uint32_t lookalike(uint32_t c) {
    switch (c) {
        case '!':
        case '1': return 'i';
        case '$':
        case '5': return 's';
        case '+':
        case '7': return 't';
        case '0': return 'o';
        case '3': return 'e';
        case '4':
        case '@': return 'a';
        case '|': return 'l';
        default: return c;
    }
}

uint32_t fold(uint32_t c) {
    if (c >= 'A' && c <= 'Z') return c + 32;
    if (c <= 0x7F) return lookalike(c);
    if (c >= 0xC0 && c <= 0xFF) {
        static const char table[] = "aaaaaaaceeeeiiiidnooooo/ouuuuytsaaaaaaaceeeeiiiidnooooo/ouuuuyty";
        const char f = table[c - 0xC0];
        if (c == 0xDE || c == 0xFE) return 't';
        return f == '/' ? c : uint32_t(f);
    }
    if (c >= 0x100 && c <= 0x17F) {
        struct Range {
            uint32_t last;
            char letter;
        };
        static const Range ranges[] = {{0x105, 'a'}, {0x10D, 'c'}, {0x111, 'd'}, {0x11B, 'e'}, {0x123, 'g'},
                                       {0x127, 'h'}, {0x131, 'i'}, {0x135, 'j'}, {0x138, 'k'}, {0x142, 'l'},
                                       {0x14B, 'n'}, {0x153, 'o'}, {0x159, 'r'}, {0x161, 's'}, {0x167, 't'},
                                       {0x173, 'u'}, {0x175, 'w'}, {0x178, 'y'}, {0x17E, 'z'}, {0x17F, 's'}};
        for (const Range& r : ranges)
            if (c <= r.last) return uint32_t(r.letter);
    }
    if (c >= 0x391 && c <= 0x3A9) return c + 32;
    switch (c) {
        case 0x386: case 0x3AC: return 0x3B1;
        case 0x388: case 0x3AD: return 0x3B5;
        case 0x389: case 0x3AE: return 0x3B7;
        case 0x38A: case 0x3AF: return 0x3B9;
        case 0x38C: case 0x3CC: return 0x3BF;
        case 0x38E: case 0x3CD: return 0x3C5;
        case 0x38F: case 0x3CE: return 0x3C9;
        case 0x3C2: return 0x3C3;
        case 0x401: case 0x451: return 0x435;
        case 0x404: return 0x454;
        case 0x406: return 0x456;
        case 0x407: return 0x457;
        case 0x490: return 0x491;
        case 0x20AC: return 'e';
        default: break;
    }
    if (c >= 0x410 && c <= 0x42F) return c + 32;
    if (c >= 0xFF01 && c <= 0xFF20) return lookalike(c - 0xFEE0);
    if (c >= 0xFF21 && c <= 0xFF3A) return c - 0xFF21 + 'a';
    if (c >= 0xFF3B && c <= 0xFF5E) return c - 0xFEE0 == '|' ? 'l' : c - 0xFEE0;
    return c;
}

bool separator(uint32_t c) {
    if (c <= 0x7F) return !(c >= 'a' && c <= 'z');
    if (c == 0xA0 || c == 0xA1 || c == 0xB7 || c == 0xBF) return true;
    return (c >= 0x2000 && c <= 0x206F) || (c >= 0x3000 && c <= 0x303F) || (c >= 0xFF00 && c <= 0xFF0F);
}

// The separators a word of more than three letters may be spelled across.
bool inner_gap(uint32_t c) {
    return c == ' ' || c == '\'' || c == '*' || c == ',' || c == '-' || c == '.' || c == '_' || c == 0xA0 ||
           c == 0x2019;
}

// Strict UTF-8: one code point at p (at most `left` bytes), its length in *len; false for a malformed sequence.
bool decode_one(const unsigned char* p, size_t left, uint32_t* cp, size_t* len) {
    const unsigned c = p[0];
    unsigned lo = 0x80, hi = 0xBF;
    size_t n;
    uint32_t v;
    if (c < 0x80) {
        *cp = c;
        *len = 1;
        return true;
    } else if (c >= 0xC2 && c <= 0xDF) {
        n = 2, v = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3, v = c & 0x0F;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4, v = c & 0x07;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else {
        return false;
    }
    if (n > left) return false;
    for (size_t k = 1; k < n; k++) {
        const unsigned b = p[k];
        if (b < (k == 1 ? lo : 0x80) || b > (k == 1 ? hi : 0xBF)) return false;
        v = v << 6 | (b & 0x3F);
    }
    *cp = v;
    *len = n;
    return true;
}

size_t encode_one(uint32_t cp, char* out) {
    if (cp < 0x80) {
        out[0] = char(cp);
        return 1;
    }
    if (cp < 0x800) {
        out[0] = char(0xC0 | cp >> 6);
        out[1] = char(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        out[0] = char(0xE0 | cp >> 12);
        out[1] = char(0x80 | ((cp >> 6) & 0x3F));
        out[2] = char(0x80 | (cp & 0x3F));
        return 3;
    }
    out[0] = char(0xF0 | cp >> 18);
    out[1] = char(0x80 | ((cp >> 12) & 0x3F));
    out[2] = char(0x80 | ((cp >> 6) & 0x3F));
    out[3] = char(0x80 | (cp & 0x3F));
    return 4;
}

const WordList& words() {
    static WordList list;
    static std::once_flag once;
    std::call_once(once, [] {
        const char* sw = std::getenv("QARN_CHAT_FILTER");
        list.off = sw && std::strchr("0FNfn", sw[0]) && sw[0];
        Entry e{};
        const auto* p = reinterpret_cast<const unsigned char*>(kWordList);
        size_t left = sizeof kWordList - 1;
        bool line_start = true;
        while (left) {
            if (*p == '\n') {
                if (e.length && list.count < kMaxEntries) list.entries[list.count++] = e;
                e = Entry{};
                line_start = true;
                p++, left--;
                continue;
            }
            if (line_start && *p == '~') {
                e.substring = 1;
                line_start = false;
                p++, left--;
                continue;
            }
            line_start = false;
            uint32_t cp;
            size_t n;
            if (!decode_one(p, left, &cp, &n)) {
                p++, left--;  // a malformed byte is skipped
                continue;
            }
            p += n, left -= n;
            if (cp == ' ' || cp == '\r') continue;
            if (e.length < kMaxLetters) e.letters[e.length++] = fold(cp);
        }
        if (e.length && list.count < kMaxEntries) list.entries[list.count++] = e;
    });
    return list;
}

// The end of a match of `e` at i, or 0.
size_t match_at(const Entry& e, const uint32_t* raw, const uint32_t* folded, size_t n, size_t i) {
    if (!e.substring && i > 0 && !separator(raw[i - 1])) return 0;
    size_t pos = i;
    for (uint32_t k = 0; k < e.length; k++) {
        if (k > 0 && e.length > 3) {
            while (pos < n && inner_gap(raw[pos])) pos++;
        }
        if (pos >= n || folded[pos] != e.letters[k]) return 0;
        pos++;
        if (k + 1 == e.length || e.letters[k + 1] != e.letters[k])
            while (pos < n && folded[pos] == e.letters[k]) pos++;
    }
    if (!e.substring && pos < n && !separator(raw[pos])) return 0;
    return pos;
}

void json_escape(std::string& out, const char* s, size_t max_chars) {
    size_t written = 0;
    for (; s && *s && written < max_chars; s++, written++) {
        const unsigned char c = static_cast<unsigned char>(*s);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20) {
            char u[8];
            std::snprintf(u, sizeof u, "\\u%04x", c);
            out += u;
        } else {
            out += char(c);
        }
    }
}

}  // namespace

bool qarn_chat_filter_enabled(void) {
    const WordList& list = words();
    return !list.off && list.count > 0;
}

int qarn_chat_filter_word_count(void) { return words().count; }

int qarn_chat_filter_apply(char* text, size_t cap) {
    if (!text || cap == 0 || !qarn_chat_filter_enabled() || !text[0]) return 0;
    static thread_local uint32_t raw[kMaxCodePoints], folded[kMaxCodePoints];
    size_t n = 0;
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    const size_t bytes = strnlen(text, cap);
    for (size_t at = 0; at < bytes;) {
        uint32_t cp;
        size_t len;
        if (n == kMaxCodePoints || !decode_one(p + at, bytes - at, &cp, &len)) return 0;
        raw[n] = cp;
        folded[n] = fold(cp);
        n++;
        at += len;
    }
    const WordList& list = words();
    int matches = 0;
    for (size_t i = 0; i < n;) {
        if (separator(folded[i])) {
            i++;
            continue;
        }
        size_t best = 0;
        for (int k = 0; k < list.count; k++) {
            if (list.entries[k].letters[0] != folded[i]) continue;
            const size_t end = match_at(list.entries[k], raw, folded, n, i);
            if (end > best) best = end;
        }
        if (!best) {
            i++;
            continue;
        }
        for (size_t k = i; k < best; k++) raw[k] = '*';
        matches++;
        i = best;
    }
    if (!matches) return 0;
    size_t at = 0;
    for (size_t k = 0; k < n; k++) {
        char buf[4];
        const size_t len = encode_one(raw[k], buf);
        if (at + len + 1 > cap) break;
        std::memcpy(text + at, buf, len);
        at += len;
    }
    text[at] = 0;
    return matches;
}

int qarn_chat_filter_copy(const char* source, char* dest, size_t cap) {
    if (!dest || cap == 0) return 0;
    if (!source) {
        dest[0] = 0;
        return 0;
    }
    const size_t n = strnlen(source, cap - 1);
    std::memcpy(dest, source, n);
    dest[n] = 0;
    return qarn_chat_filter_apply(dest, cap);
}

int qarn_chat_report_build(char* buf, size_t size, const char* const* ids, int count, const char* reason,
                           const char* note, const QarnChatReportContext* ctx) {
    if (!buf || size < 64 || !ids || count <= 0) return 0;
    std::string out = "{\"op\":\"chat_report\",\"v\":1,";
    auto field = [&](const char* key, const char* value, size_t max_chars) {
        out += '"';
        out += key;
        out += "\":\"";
        json_escape(out, value, max_chars);
        out += "\",";
    };
    field("reason", reason && *reason ? reason : "other", 1023);
    const std::string cut_note = note ? std::string(note).substr(0, 500) : std::string();
    field("note", cut_note.c_str(), cut_note.size());
    const QarnChatReportContext empty{};
    const QarnChatReportContext& c = ctx ? *ctx : empty;
    field("game", c.game, 4096);
    field("game_version", c.game_version, 4096);
    field("platform", c.platform, 4096);
    field("server", c.server, 4096);
    field("lobby", c.lobby, 4096);
    field("scope", c.scope, 4096);
    out += "\"mids\":[";
    int written = 0;
    for (int i = 0; i < count && i < 16; i++) {
        if (!ids[i] || !ids[i][0]) continue;
        if (written) out += ',';
        out += '"';
        json_escape(out, ids[i], 95);
        out += '"';
        written++;
    }
    if (!written) return 0;
    out += "]}";
    if (out.size() + 1 > size) return 0;
    std::memcpy(buf, out.c_str(), out.size() + 1);
    return int(out.size());
}
