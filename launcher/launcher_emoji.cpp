// Emoji sequences in UTF-8 text and country flags cut from the flag sheet.
#include "launcher/launcher_emoji.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "base/image_read.h"

namespace {

constexpr int kGrid = 26;

struct EmojiState {
    bool probed = false;
    int32_t backend = 0;  // 0 none, 1 the Windows system renderer
    uint8_t* sheet = nullptr;
    int32_t sheet_w = 0;
    int32_t cell_w = 0;
    int32_t cell_h = 0;
    uint8_t present[kGrid * kGrid] = {};
};
EmojiState g_emoji;

struct Range {
    uint32_t lo, hi;
};

// Code points shown as emoji by default.
constexpr Range kDefaultEmoji[] = {
    {0x231A, 0x231B},   {0x23E9, 0x23EC},   {0x23F0, 0x23F0},   {0x23F3, 0x23F3},   {0x25FD, 0x25FE},
    {0x2614, 0x2615},   {0x2648, 0x2653},   {0x267F, 0x267F},   {0x2693, 0x2693},   {0x26A1, 0x26A1},
    {0x26AA, 0x26AB},   {0x26BD, 0x26BE},   {0x26C4, 0x26C5},   {0x26CE, 0x26CE},   {0x26D4, 0x26D4},
    {0x26EA, 0x26EA},   {0x26F2, 0x26F3},   {0x26F5, 0x26F5},   {0x26FA, 0x26FA},   {0x26FD, 0x26FD},
    {0x2705, 0x2705},   {0x270A, 0x270B},   {0x2728, 0x2728},   {0x274C, 0x274C},   {0x274E, 0x274E},
    {0x2753, 0x2755},   {0x2757, 0x2757},   {0x2795, 0x2797},   {0x27B0, 0x27B0},   {0x27BF, 0x27BF},
    {0x2B1B, 0x2B1C},   {0x2B50, 0x2B50},   {0x2B55, 0x2B55},   {0x1F004, 0x1F004}, {0x1F0CF, 0x1F0CF},
    {0x1F18E, 0x1F18E}, {0x1F191, 0x1F19A}, {0x1F201, 0x1F201}, {0x1F21A, 0x1F21A}, {0x1F22F, 0x1F22F},
    {0x1F232, 0x1F236}, {0x1F238, 0x1F23A}, {0x1F250, 0x1F251}, {0x1F300, 0x1F64F}, {0x1F680, 0x1F6FF},
    {0x1F7E0, 0x1F7EB}, {0x1F900, 0x1F9FF}, {0x1FA70, 0x1FAFF},
};

// Code points that are emoji only when a variation selector 16 follows.
constexpr Range kSelectorEmoji[] = {
    {0x00A9, 0x00A9},   {0x00AE, 0x00AE},   {0x203C, 0x203C},   {0x2049, 0x2049},   {0x2122, 0x2122},
    {0x2139, 0x2139},   {0x2194, 0x2199},   {0x21A9, 0x21AA},   {0x2328, 0x2328},   {0x23CF, 0x23CF},
    {0x23ED, 0x23EF},   {0x23F1, 0x23F2},   {0x23F8, 0x23FA},   {0x24C2, 0x24C2},   {0x25AA, 0x25AB},
    {0x25B6, 0x25B6},   {0x25C0, 0x25C0},   {0x25FB, 0x25FC},   {0x2600, 0x2604},   {0x260E, 0x260E},
    {0x2611, 0x2611},   {0x2618, 0x2618},   {0x261D, 0x261D},   {0x2620, 0x2620},   {0x2622, 0x2623},
    {0x2626, 0x2626},   {0x262A, 0x262A},   {0x262E, 0x262F},   {0x2638, 0x263A},   {0x2640, 0x2640},
    {0x2642, 0x2642},   {0x265F, 0x2660},   {0x2663, 0x2663},   {0x2665, 0x2666},   {0x2668, 0x2668},
    {0x267B, 0x267B},   {0x267E, 0x267E},   {0x2692, 0x2692},   {0x2694, 0x2697},   {0x2699, 0x2699},
    {0x269B, 0x269C},   {0x26A0, 0x26A0},   {0x26A2, 0x26A7},   {0x26B0, 0x26B1},   {0x26C8, 0x26CD},
    {0x26CF, 0x26CF},   {0x26D1, 0x26D1},   {0x26D3, 0x26D3},   {0x26E9, 0x26E9},   {0x26EB, 0x26F1},
    {0x26F4, 0x26F4},   {0x26F7, 0x26F9},   {0x2702, 0x2704},   {0x2708, 0x2709},   {0x270C, 0x270D},
    {0x270F, 0x270F},   {0x2712, 0x2712},   {0x2714, 0x2714},   {0x2716, 0x2716},   {0x271D, 0x271D},
    {0x2721, 0x2721},   {0x2733, 0x2734},   {0x2744, 0x2744},   {0x2747, 0x2747},   {0x2763, 0x2764},
    {0x27A1, 0x27A1},   {0x2934, 0x2935},   {0x2B05, 0x2B07},   {0x3030, 0x3030},   {0x303D, 0x303D},
    {0x3297, 0x3297},   {0x3299, 0x3299},   {0x1F170, 0x1F171}, {0x1F17E, 0x1F17F}, {0x1F202, 0x1F202},
    {0x1F237, 0x1F237},
};

constexpr uint32_t kZwj = 0x200D;
constexpr uint32_t kVs16 = 0xFE0F;
constexpr uint32_t kKeycap = 0x20E3;
constexpr uint32_t kTagEnd = 0xE007F;

template <size_t N>
bool in_set(const Range (&set)[N], uint32_t c) {
    for (const Range& r : set)
        if (c >= r.lo && c <= r.hi) return true;
    return false;
}

bool is_regional(uint32_t c) { return c >= 0x1F1E6 && c <= 0x1F1FF; }
bool is_skin_tone(uint32_t c) { return c >= 0x1F3FB && c <= 0x1F3FF; }
bool is_tag(uint32_t c) { return c >= 0xE0020 && c <= 0xE007E; }
bool is_cont(uint8_t b) { return b >= 0x80 && b <= 0xBF; }

// One code point from at most n bytes; malformed input decodes as U+FFFD of one byte.
size_t utf8_decode(const uint8_t* p, size_t n, uint32_t* cp) {
    *cp = 0xFFFD;
    if (n == 0) return 0;
    const uint8_t b = p[0];
    if (b < 0x80) {
        *cp = b;
        return 1;
    }
    size_t len = 0;
    uint32_t c = 0;
    if (b >= 0xC0 && b <= 0xDF) len = 2, c = b & 0x1F;
    else if (b >= 0xE0 && b <= 0xEF) len = 3, c = b & 0x0F;
    else if (b >= 0xF0 && b <= 0xF7) len = 4, c = b & 0x07;
    if (len == 0 || len > n) return 1;
    for (size_t i = 1; i < len; ++i) {
        if (!is_cont(p[i])) return 1;
        c = (c << 6) | (p[i] & 0x3F);
    }
    *cp = c;
    return len;
}

// The code point at p (0 at the end of the text) and its length.
uint32_t peek(const uint8_t* p, size_t n, size_t* len) {
    uint32_t c = 0;
    *len = n ? utf8_decode(p, n, &c) : 0;
    return n ? c : 0;
}

// The byte length of the emoji element the text starts with, 0 when it starts with none.
size_t scan_element(const uint8_t* p, size_t n) {
    size_t len = 0;
    const uint32_t base = peek(p, n, &len);
    if (len == 0) return 0;
    size_t pos = len, next_len = 0;
    uint32_t next = peek(p + pos, n - pos, &next_len);
    if (is_regional(base)) return is_regional(next) ? pos + next_len : pos;
    if (base == '#' || base == '*' || (base >= '0' && base <= '9')) {
        if (next == kVs16) {
            pos += next_len;
            next = peek(p + pos, n - pos, &next_len);
        }
        return next == kKeycap ? pos + next_len : 0;
    }
    const bool by_default = in_set(kDefaultEmoji, base);
    if (!by_default) {
        if (!in_set(kSelectorEmoji, base) || next != kVs16) return 0;
        pos += next_len;
        next = peek(p + pos, n - pos, &next_len);
        return is_skin_tone(next) ? pos + next_len : pos;
    }
    if (next == kVs16) {
        pos += next_len;
        next = peek(p + pos, n - pos, &next_len);
    }
    if (is_skin_tone(next) && !is_skin_tone(base)) {
        pos += next_len;
        next = peek(p + pos, n - pos, &next_len);
    }
    if (is_tag(next)) {
        size_t tags = pos;
        while (is_tag(next)) {
            tags += next_len;
            next = peek(p + tags, n - tags, &next_len);
        }
        if (next == kTagEnd) pos = tags + next_len;  // an unclosed tag run is not part of the element
    }
    return pos;
}

// The length of one character for skipping plain text.
size_t skip_char(const uint8_t* p, size_t n) {
    const uint8_t b = p[0];
    size_t len = 1;
    if (b >= 0xC0 && b <= 0xDF) len = 2;
    else if (b >= 0xE0 && b <= 0xEF) len = 3;
    else if (b >= 0xF0 && b <= 0xF7) len = 4;
    if (len == 1 || len > n) return 1;
    for (size_t i = 1; i < len; ++i)
        if (!is_cont(p[i])) return 1;
    return len;
}

bool letter_index(char c, int* out) {
    if (c >= 'A' && c <= 'Z') *out = c - 'A';
    else if (c >= 'a' && c <= 'z') *out = c - 'a';
    else return false;
    return true;
}

void mark_probed() {
    if (!g_emoji.probed) {
        g_emoji.probed = true;
        g_emoji.backend = 0;
    }
}

}  // namespace

extern "C" int korvi_emoji_scan(const char* text, size_t length, size_t start, size_t* out_offset,
                                size_t* out_length) {
    if (!text || !out_offset || !out_length) return 0;
    const auto* p = reinterpret_cast<const uint8_t*>(text);
    size_t pos = start;
    while (pos < length) {
        size_t total = scan_element(p + pos, length - pos);
        if (total) {
            for (;;) {
                size_t zwj_len = 0;
                const size_t at = pos + total;
                if (peek(p + at, length - at, &zwj_len) != kZwj) break;
                const size_t more = scan_element(p + at + zwj_len, length - at - zwj_len);
                if (!more) break;  // a joiner with nothing after it ends the sequence before it
                total += zwj_len + more;
            }
            *out_offset = pos;
            *out_length = total;
            return 1;
        }
        pos += skip_char(p + pos, length - pos);
    }
    return 0;
}

extern "C" int korvi_emoji_render(const char* bytes, size_t length, int pixel_height, KorviEmojiBitmap* out) {
    if (out) std::memset(out, 0, sizeof *out);
    if (!bytes || length == 0 || pixel_height <= 0 || !out) return 0;
    char first = 0, second = 0;
    if (korvi_emoji_flags_code(bytes, length, &first, &second) && korvi_emoji_flags_has(first, second))
        return korvi_emoji_flags_render(first, second, pixel_height, out);
    mark_probed();
    return 0;
}

extern "C" void korvi_emoji_free(KorviEmojiBitmap* bitmap) {
    if (!bitmap) return;
    std::free(bitmap->pixels);
    std::memset(bitmap, 0, sizeof *bitmap);
}

extern "C" const char* korvi_emoji_backend_name(void) {
    mark_probed();
    return g_emoji.backend == 1 ? "directwrite" : "none";
}

extern "C" int korvi_emoji_backend_available(void) {
    mark_probed();
    return g_emoji.backend != 0;
}

extern "C" int korvi_emoji_render_win32(const char*, size_t, int, KorviEmojiBitmap*) { return 0; }
extern "C" int korvi_emoji_render_freetype(const char*, size_t, int, KorviEmojiBitmap*) { return 0; }
extern "C" const char* korvi_emoji_freetype_name(void) { return "none"; }

extern "C" void korvi_emoji_reset(void) {
    image_read_free(g_emoji.sheet);
    g_emoji = EmojiState{};
}

extern "C" int korvi_emoji_flags_load(const char* path) {
    if (!path || !*path) return 0;
    int w = 0, h = 0;
    uint8_t* pixels = image_read_rgba_file(path, kImagePng, &w, &h);
    if (!pixels) return 0;
    if (w < kGrid || h < kGrid || w % kGrid || h % kGrid) {
        image_read_free(pixels);
        return 0;
    }
    image_read_free(g_emoji.sheet);
    g_emoji.sheet = pixels;
    g_emoji.sheet_w = w;
    g_emoji.cell_w = w / kGrid;
    g_emoji.cell_h = h / kGrid;
    for (int row = 0; row < kGrid; ++row)
        for (int col = 0; col < kGrid; ++col) {
            bool any = false;
            for (int y = 0; y < g_emoji.cell_h && !any; ++y) {
                const uint8_t* line = pixels + (static_cast<size_t>(row * g_emoji.cell_h + y) * w +
                                                static_cast<size_t>(col) * g_emoji.cell_w) * 4;
                for (int x = 0; x < g_emoji.cell_w && !any; ++x) any = line[x * 4 + 3] != 0;
            }
            g_emoji.present[row * kGrid + col] = any ? 1 : 0;
        }
    return 1;
}

extern "C" int korvi_emoji_flags_available(void) { return g_emoji.sheet != nullptr; }

extern "C" int korvi_emoji_flags_has(char first, char second) {
    int a = 0, b = 0;
    if (!letter_index(first, &a) || !letter_index(second, &b) || !g_emoji.sheet) return 0;
    return g_emoji.present[a * kGrid + b];
}

extern "C" int korvi_emoji_flags_code(const char* bytes, size_t length, char* first, char* second) {
    if (!bytes || length != 8) return 0;
    const auto* p = reinterpret_cast<const uint8_t*>(bytes);
    uint32_t a = 0, b = 0;
    if (utf8_decode(p, 4, &a) != 4 || utf8_decode(p + 4, 4, &b) != 4 || !is_regional(a) || !is_regional(b)) return 0;
    if (first) *first = static_cast<char>('A' + (a - 0x1F1E6));
    if (second) *second = static_cast<char>('A' + (b - 0x1F1E6));
    return 1;
}

extern "C" int korvi_emoji_flags_render(char first, char second, int pixel_height, KorviEmojiBitmap* out) {
    if (out) std::memset(out, 0, sizeof *out);
    int a = 0, b = 0;
    if (!out || !g_emoji.sheet || !letter_index(first, &a) || !letter_index(second, &b) ||
        !g_emoji.present[a * kGrid + b] || pixel_height <= 0)
        return 0;
    const int64_t cw = g_emoji.cell_w, ch = g_emoji.cell_h, H = pixel_height;
    const int64_t W = static_cast<int64_t>(static_cast<double>(cw) * static_cast<double>(H) / ch + 0.5);
    if (W <= 0 || W > 65536 || H > 65536) return 0;
    auto* pixels = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(W * H * 4)));
    if (!pixels) return 0;
    const uint8_t* cell = g_emoji.sheet + (static_cast<size_t>(a * ch) * g_emoji.sheet_w + static_cast<size_t>(b * cw)) * 4;
    // Source span [lo, hi) of output index i: at least one source line, never past the cell's last.
    auto span = [](int64_t i, int64_t src, int64_t dst, int64_t* lo, int64_t* hi) {
        *lo = std::min(i * src / dst, src - 1);
        *hi = std::min(std::max((i + 1) * src / dst, *lo + 1), src);
    };
    for (int64_t i = 0; i < H; ++i) {
        int64_t y0 = 0, y1 = 0;
        span(i, ch, H, &y0, &y1);
        for (int64_t j = 0; j < W; ++j) {
            int64_t x0 = 0, x1 = 0;
            span(j, cw, W, &x0, &x1);
            double sum_a = 0, r = 0, g = 0, bl = 0;
            for (int64_t y = y0; y < y1; ++y)
                for (int64_t x = x0; x < x1; ++x) {
                    const uint8_t* s = cell + (static_cast<size_t>(y) * g_emoji.sheet_w + static_cast<size_t>(x)) * 4;
                    const double alpha = s[3] / 255.0;
                    sum_a += alpha;
                    r += s[0] * alpha;
                    g += s[1] * alpha;
                    bl += s[2] * alpha;
                }
            uint8_t* d = pixels + static_cast<size_t>(i * W + j) * 4;
            if (sum_a <= 0) {
                d[0] = d[1] = d[2] = d[3] = 0;
                continue;
            }
            const double count = static_cast<double>((y1 - y0) * (x1 - x0));
            d[0] = static_cast<uint8_t>(r / sum_a + 0.5);
            d[1] = static_cast<uint8_t>(g / sum_a + 0.5);
            d[2] = static_cast<uint8_t>(bl / sum_a + 0.5);
            d[3] = static_cast<uint8_t>(sum_a / count * 255.0 + 0.5);
        }
    }
    out->width = static_cast<int32_t>(W);
    out->height = static_cast<int32_t>(H);
    out->pixels = pixels;
    return 1;
}
