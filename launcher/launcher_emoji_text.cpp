// The emoji sprite cache and the display form of player-written text.
#include "launcher/launcher_emoji_text.h"

#include <imgui.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "launcher/launcher_emoji.h"

namespace {

struct EmojiSprite {
    std::string key;  // the sequence's UTF-8 bytes
    uint32_t codepoint = 0;
    int32_t width = 0, height = 0;
    std::vector<uint8_t> pixels;  // RGBA
    bool ready = false;
    int32_t atlas_rect = -1;
};

struct EmojiCache {
    std::vector<EmojiSprite> sprites;
    std::unordered_map<std::string, size_t> lookup;
    int32_t px = 0;
    bool atlas_dirty = false;
    size_t sprite_bytes = 0;
};
EmojiCache g_cache;

void render_sprite(EmojiSprite& s) {
    KorviEmojiBitmap bitmap{};
    s.ready = false;
    g_cache.sprite_bytes -= s.pixels.size();
    s.pixels.clear();
    s.width = s.height = 0;
    if (korvi_emoji_render(s.key.data(), s.key.size(), g_cache.px, &bitmap)) {
        s.width = bitmap.width;
        s.height = bitmap.height;
        s.pixels.assign(bitmap.pixels, bitmap.pixels + static_cast<size_t>(bitmap.width) * bitmap.height * 4);
        s.ready = true;
        g_cache.atlas_dirty = true;
        g_cache.sprite_bytes += s.pixels.size();
        korvi_emoji_free(&bitmap);
    }
}

// The sprite of a sequence, created (and rendered once) on first sight while the limits allow; null beyond them.
const EmojiSprite* sprite_for(const char* bytes, size_t length) {
    std::string key(bytes, length);
    const auto it = g_cache.lookup.find(key);
    if (it != g_cache.lookup.end()) return &g_cache.sprites[it->second];
    if (g_cache.sprites.size() >= static_cast<size_t>(kEmojiMaxSprites) || g_cache.sprite_bytes > kEmojiMaxSpriteBytes)
        return nullptr;
    EmojiSprite s;
    s.key = key;
    s.codepoint = kEmojiFirstCodepoint + static_cast<uint32_t>(g_cache.sprites.size());
    render_sprite(s);
    g_cache.lookup.emplace(std::move(key), g_cache.sprites.size());
    g_cache.sprites.push_back(std::move(s));
    return &g_cache.sprites.back();
}

size_t utf8_encode(uint32_t c, char out[4]) {
    if (c < 0x80) {
        out[0] = static_cast<char>(c);
        return 1;
    }
    if (c < 0x800) {
        out[0] = static_cast<char>(0xC0 | (c >> 6));
        out[1] = static_cast<char>(0x80 | (c & 0x3F));
        return 2;
    }
    if (c < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (c >> 12));
        out[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (c & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (c >> 18));
    out[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (c & 0x3F));
    return 4;
}

// Appends bytes while they fit whole; false when they did not (the output ends there).
bool append(char* out, size_t out_size, size_t* used, const char* bytes, size_t n) {
    if (*used + n > out_size - 1) return false;
    std::memcpy(out + *used, bytes, n);
    *used += n;
    return true;
}

// Length of the character a lead byte announces (1 for a byte that is no lead or has too few bytes after it).
size_t lead_length(const uint8_t* p, size_t remaining) {
    size_t n = 1;
    if (p[0] >= 0xC0 && p[0] <= 0xDF) n = 2;
    else if (p[0] >= 0xE0 && p[0] <= 0xEF) n = 3;
    else if (p[0] >= 0xF0 && p[0] <= 0xF7) n = 4;
    return n <= remaining ? n : 1;
}

}  // namespace

std::string emoji_utf8(uint32_t codepoint) {
    char bytes[4];
    return std::string(bytes, utf8_encode(codepoint, bytes));
}

void emoji_reset() { g_cache = EmojiCache{}; }

void emoji_set_pixel_size(int32_t px) {
    if (px == g_cache.px) return;
    g_cache.px = px;
    if (px > 0)
        for (EmojiSprite& s : g_cache.sprites) render_sprite(s);
}

int32_t emoji_pixel_size() { return g_cache.px; }
bool emoji_atlas_dirty() { return g_cache.atlas_dirty; }
int32_t emoji_sprite_count() { return static_cast<int32_t>(g_cache.sprites.size()); }

bool emoji_sprite_ready(const char* bytes, size_t length) {
    const auto it = g_cache.lookup.find(std::string(bytes, length));
    return it != g_cache.lookup.end() && g_cache.sprites[it->second].ready;
}

void emoji_display(const char* text, char* out, size_t out_size) {
    if (!out || out_size == 0) return;
    out[0] = 0;
    if (!text) return;
    const size_t length = std::strlen(text);
    size_t pos = 0, used = 0, at = 0, seq = 0;
    while (pos < length) {
        const bool found = korvi_emoji_scan(text, length, pos, &at, &seq) != 0;
        const size_t plain_end = found ? at : length;
        const size_t plain = std::min(plain_end - pos, out_size - 1 - used);
        std::memcpy(out + used, text + pos, plain);
        used += plain;
        if (!found || used == out_size - 1) break;
        const EmojiSprite* sprite = g_cache.px > 0 ? sprite_for(text + at, seq) : nullptr;
        if (sprite && sprite->ready) {
            char utf8[4];
            if (!append(out, out_size, &used, utf8, utf8_encode(sprite->codepoint, utf8))) break;
        } else {
            if (!append(out, out_size, &used, text + at, seq)) break;
        }
        pos = at + seq;
    }
    out[used] = 0;
}

void emoji_restore(const char* text, char* out) {
    constexpr size_t kOut = 1024;
    out[0] = 0;
    if (!text) return;
    const auto* p = reinterpret_cast<const uint8_t*>(text);
    const size_t length = std::strlen(text);
    const uint32_t last = kEmojiFirstCodepoint + static_cast<uint32_t>(g_cache.sprites.size());
    size_t pos = 0, used = 0;
    while (pos < length) {
        const size_t n = lead_length(p + pos, length - pos);
        uint32_t c = 0;
        if (n == 3) c = ((p[pos] & 0x0Fu) << 12) | ((p[pos + 1] & 0x3Fu) << 6) | (p[pos + 2] & 0x3Fu);
        const char* bytes = text + pos;
        size_t count = n;
        if (n == 3 && c >= kEmojiFirstCodepoint && c < last) {
            const std::string& key = g_cache.sprites[c - kEmojiFirstCodepoint].key;
            bytes = key.data();
            count = key.size();
        }
        if (!append(out, kOut, &used, bytes, count)) break;
        pos += n;
    }
    out[used] = 0;
}

int emoji_input_callback(ImGuiInputTextCallbackData* data) {
    if (data->EventFlag != ImGuiInputTextFlags_CallbackEdit) return 0;
    char unicode[1024];
    char display[1024];
    emoji_restore(data->Buf, unicode);
    emoji_display(unicode, display, sizeof display);
    const int display_len = static_cast<int>(std::strlen(display));
    if (std::strcmp(display, data->Buf) == 0 || display_len >= data->BufSize) return 0;
    // The cursor keeps its place: the text before it, converted the same way, gives its new offset.
    char before[1024];
    const int cursor = std::min(std::max(data->CursorPos, 0), std::min(data->BufTextLen, 1023));
    std::memcpy(before, data->Buf, static_cast<size_t>(cursor));
    before[cursor] = 0;
    char before_unicode[1024];
    char before_display[1024];
    emoji_restore(before, before_unicode);
    emoji_display(before_unicode, before_display, sizeof before_display);
    const int new_cursor = static_cast<int>(std::strlen(before_display));
    data->DeleteChars(0, data->BufTextLen);
    data->InsertChars(0, display);
    data->CursorPos = data->SelectionStart = data->SelectionEnd = std::min(new_cursor, display_len);
    return 0;
}

void emoji_atlas_add_glyphs(ImFont* font) {
    ImFontAtlas* atlas = ImGui::GetIO().Fonts;
    for (EmojiSprite& s : g_cache.sprites) {
        s.atlas_rect = -1;
        if (!s.ready || !font || s.width <= 0 || s.height <= 0) continue;
        const float advance = static_cast<float>(s.width) + 1.0f;
        const float top = font->FontSize > s.height ? (font->FontSize - static_cast<float>(s.height)) * 0.5f : 0.0f;
        s.atlas_rect = atlas->AddCustomRectFontGlyph(font, static_cast<ImWchar>(s.codepoint), s.width, s.height,
                                                     advance, ImVec2(0.5f, top));
    }
}

void emoji_atlas_fill() {
    ImFontAtlas* atlas = ImGui::GetIO().Fonts;
    unsigned char* pixels = nullptr;
    int width = 0, height = 0;
    atlas->GetTexDataAsRGBA32(&pixels, &width, &height);
    for (const EmojiSprite& s : g_cache.sprites) {
        if (s.atlas_rect < 0 || !pixels) continue;
        const ImFontAtlasCustomRect* r = atlas->GetCustomRectByIndex(s.atlas_rect);
        if (!r || !r->IsPacked()) continue;
        for (int32_t y = 0; y < s.height; ++y)
            std::memcpy(pixels + (static_cast<size_t>(r->Y + y) * width + r->X) * 4,
                        s.pixels.data() + static_cast<size_t>(y) * s.width * 4, static_cast<size_t>(s.width) * 4);
    }
    g_cache.atlas_dirty = false;
}
