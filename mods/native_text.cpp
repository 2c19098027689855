#include "mods/native_text.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <utility>

namespace VexlanV4 {

namespace {

constexpr size_t kMaxCatalogBytes = 8u << 20;
constexpr size_t kMaxIdBytes = 160;
constexpr size_t kMaxGlyphs = 32768;
constexpr uint32_t kMaxCell = 64;

bool fail(std::string* error, std::string text) {
    if (error) *error = std::move(text);
    return false;
}

// A member as a string; absent or of another type reads as empty.
std::string text_of(const nlohmann::json& object, const char* key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool lower_hex64(const std::string& text) {
    return text.size() == 64 &&
           std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace

bool NativeTextCatalog::load(const std::string& json, const std::string& language, std::string* error) {
    entries_.clear();
    if (error) error->clear();
    if (json.size() > kMaxCatalogBytes) return fail(error, "Translation catalog exceeds 8 MiB");
    nlohmann::json root;
    try {
        root = nlohmann::json::parse(json);
    } catch (const nlohmann::json::exception& e) {
        return fail(error, e.what());
    }
    const auto schema = root.is_object() ? root.find("schema") : root.end();
    const bool schema_one = root.is_object() && schema != root.end() && schema->is_number() && schema->get<double>() == 1.0;
    const std::string lang = root.is_object() ? text_of(root, "language") : std::string();
    if (!schema_one || lang.empty() || (!language.empty() && lang != language) || !root.contains("entries") ||
        !root["entries"].is_array())
        return fail(error, "Expected native-text schema 1 and the selected language");
    std::map<std::string, NativeTextEntry> built;
    for (const nlohmann::json& element : root["entries"]) {
        const bool object = element.is_object();
        NativeTextEntry entry;
        if (object) {
            entry.id = text_of(element, "id");
            entry.original = text_of(element, "original");
            entry.translation = text_of(element, "translation");
            entry.source_sha256 = text_of(element, "source_sha256");
        }
        const bool translation_is_text = object && element.contains("translation") && element["translation"].is_string();
        if (!object || entry.id.empty() || entry.id.size() > kMaxIdBytes || entry.original.empty() ||
            !translation_is_text || built.count(entry.id))
            return fail(error, "Invalid or duplicate translation ID: " + entry.id);
        const std::string id = entry.id;
        NativeTextEntry& stored = built[id] = std::move(entry);
        if (!lower_hex64(stored.source_sha256)) return fail(error, "Missing source SHA-256: " + id);
        std::vector<uint32_t> points;
        std::string why;
        if (!native_text_utf8(stored.original, points, &why) || !native_text_utf8(stored.translation, points, &why))
            return fail(error, id + ": " + why);
    }
    entries_ = std::move(built);
    return true;
}

const NativeTextEntry* NativeTextCatalog::find(const std::string& id) const {
    const auto it = entries_.find(id);
    return it == entries_.end() ? nullptr : &it->second;
}

bool native_text_utf8(const std::string& text, std::vector<uint32_t>& out, std::string* error) {
    out.clear();
    if (error) error->clear();
    const auto* p = reinterpret_cast<const uint8_t*>(text.data());
    const size_t n = text.size();
    for (size_t i = 0; i < n;) {
        const uint8_t lead = p[i];
        size_t length;
        uint32_t value, smallest;
        if (lead >= 0x01 && lead <= 0x7F) {
            length = 1, value = lead, smallest = 0;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2, value = lead & 0x1Fu, smallest = 0x80;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3, value = lead & 0x0Fu, smallest = 0x800;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4, value = lead & 0x07u, smallest = 0x10000;
        } else {
            out.clear();
            return fail(error, "Invalid UTF-8 text");
        }
        if (n - i < length) {
            out.clear();
            return fail(error, "Truncated UTF-8 text");
        }
        for (size_t k = 1; k < length; k++) {
            const uint8_t c = p[i + k];
            if (c < 0x80 || c > 0xBF) {
                out.clear();
                return fail(error, "Invalid UTF-8 continuation");
            }
            value = value << 6 | (c & 0x3Fu);
        }
        if (value < smallest || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
            out.clear();
            return fail(error, "Invalid Unicode scalar");
        }
        out.push_back(value);
        i += length;
    }
    return true;
}

bool native_text_encode(const std::string& text, const std::map<uint32_t, uint16_t>& glyphs,
                        const NativeTextLayout& layout, std::vector<uint16_t>& out, std::string* error) {
    out.clear();
    if (error) error->clear();
    if (layout.line_width < 1 || layout.line_width > 1024 || layout.lines_per_page < 1 || layout.lines_per_page > 128)
        return fail(error, "Invalid native text layout");
    std::vector<uint32_t> points;
    if (!native_text_utf8(text, points, error)) return false;
    if (points.empty()) return fail(error, "Empty translated message");
    std::vector<uint16_t> list;
    uint32_t column = 0, lines = 0;
    const uint16_t every = layout.glyph_flags_a | layout.glyph_flags_b;
    auto put = [&](uint16_t glyph) {
        list.push_back(glyph | every);
        column++;
        return list.size() <= kMaxGlyphs;
    };
    auto break_line = [&] {
        lines++;
        if (lines < layout.lines_per_page) {
            list.back() |= layout.line_break_flag;
        } else {
            list.back() |= layout.page_break_flag;
            lines = 0;
        }
        column = 0;
    };
    auto is_separator = [](uint32_t c) { return c == ' ' || c == '\n' || c == '\f'; };
    for (size_t i = 0; i < points.size(); i++) {
        const uint32_t c = points[i];
        if (c == '\n' || c == '\f') {
            if (list.empty() || column == 0) return fail(error, "Empty translated line/page");
            if (c == '\f') {
                list.back() |= layout.page_break_flag;
                lines = 0;
                column = 0;
            } else {
                break_line();
            }
        } else if (c == ' ') {
            if (i + 1 == points.size() && column == 0) return fail(error, "Translation ends with an empty line/page");
            size_t word = 0;
            while (i + 1 + word < points.size() && !is_separator(points[i + 1 + word])) word++;
            if (word > layout.line_width) return fail(error, "A translated word exceeds the native line width");
            if (column == 0) continue;
            if (column + 1 + word > layout.line_width) {
                break_line();
            } else if (!put(layout.space_glyph)) {
                return fail(error, "Translated message exceeds native buffer limit");
            }
        } else {
            if (column >= layout.line_width) return fail(error, "A translated word exceeds the native line width");
            const auto glyph = glyphs.find(c);
            if (glyph == glyphs.end()) {
                char code[16];
                std::snprintf(code, sizeof code, "U+%04X", c);
                return fail(error, std::string("Unsupported native glyph ") + code);
            }
            if (!put(glyph->second)) return fail(error, "Translated message exceeds native buffer limit");
        }
    }
    if (list.empty() || column == 0) return fail(error, "Translation ends with an empty line/page");
    list.back() |= layout.end_flag | layout.page_break_flag;
    out = std::move(list);
    return true;
}

namespace {

uint8_t atlas_pixel(const NativeFontAtlas& a, uint32_t x, uint32_t y) {
    const size_t at = (size_t(y) * a.atlas_width + x) / 2;
    return x % 2 ? a.pixels[at] >> 4 : a.pixels[at] & 0x0F;
}

void set_atlas_pixel(NativeFontAtlas& a, uint32_t x, uint32_t y, uint8_t v) {
    uint8_t& byte = a.pixels[(size_t(y) * a.atlas_width + x) / 2];
    byte = x % 2 ? uint8_t((byte & 0x0F) | v << 4) : uint8_t((byte & 0xF0) | v);
}

}  // namespace

bool native_font_compose(NativeFontAtlas& atlas, uint16_t source, uint16_t dest, NativeGlyphMark mark,
                         std::string* error, uint32_t clear_top_rows) {
    if (error) error->clear();
    const uint32_t w = atlas.cell_width, h = atlas.cell_height;
    if (!atlas.atlas_width || !atlas.atlas_height || !w || !h || atlas.atlas_width % w || atlas.atlas_width % 2 ||
        atlas.atlas_height % h || atlas.pixels.size() != size_t(atlas.atlas_width) * atlas.atlas_height / 2 ||
        w > kMaxCell || h > kMaxCell)
        return fail(error, "Invalid native font atlas");
    const uint32_t columns = atlas.atlas_width / w;
    const uint32_t cells = columns * (atlas.atlas_height / h);
    if (source >= cells || dest >= cells || source == dest || clear_top_rows >= h)
        return fail(error, "Glyph cell outside native atlas");
    const uint32_t sx = source % columns * w, sy = source / columns * h;
    const uint32_t dx = dest % columns * w, dy = dest / columns * h;

    uint8_t cell[kMaxCell * kMaxCell] = {};
    uint32_t counts[16] = {};
    int top = -1, bottom = -1;
    for (uint32_t y = 0; y < h; y++)
        for (uint32_t x = 0; x < w; x++) {
            if (atlas_pixel(atlas, dx + x, dy + y) != 0) return fail(error, "Destination glyph cell is occupied");
            const uint8_t v = atlas_pixel(atlas, sx + x, sy + y);
            cell[y * w + x] = v;
            if (!v) continue;
            counts[v]++;
            if (top < 0) top = int(y);
            bottom = int(y);
        }
    if (clear_top_rows > 0) {
        std::fill(cell, cell + clear_top_rows * w, uint8_t(0));
        top = bottom = -1;
        for (uint32_t y = clear_top_rows; y < h; y++)
            for (uint32_t x = 0; x < w; x++)
                if (cell[y * w + x]) {
                    if (top < 0) top = int(y);
                    bottom = int(y);
                }
    }
    if (top < 0) return fail(error, "Source font glyph is blank");
    uint8_t colour = 1;
    for (uint8_t v = 2; v < 16; v++)
        if (counts[v] > counts[colour]) colour = v;
    const int cx = int(w / 2);
    auto ink = [&](int row, int column) {
        if (row >= 0 && row < int(h) && column >= 0 && column < int(w)) cell[row * int(w) + column] = colour;
    };
    if (mark == NativeGlyphMark::inverted) {
        std::reverse(cell, cell + w * h);
    } else if (mark == NativeGlyphMark::cedilla) {
        if (w < 8 || h < 12 || bottom + 3 >= int(h)) return fail(error, "No native-font room for cedilla");
        ink(bottom + 1, cx);
        ink(bottom + 2, cx + 1);
        ink(bottom + 3, cx - 1);
        ink(bottom + 3, cx);
    } else {
        if (w < 8 || h < 12) return fail(error, "Native cell too small for an accent");
        if (top <= 2) {
            const int shift = 3 - top;
            if (bottom + shift >= int(h)) return fail(error, "No native-font headroom for accent");
            std::move_backward(cell, cell + (h - shift) * w, cell + h * w);
            std::fill(cell, cell + shift * w, uint8_t(0));
            top += shift;
            bottom += shift;
        }
        const int a = top - 3, b = top - 2;
        switch (mark) {
        case NativeGlyphMark::acute:
            for (int c : {cx, cx + 1}) ink(a, c);
            for (int c : {cx - 1, cx}) ink(b, c);
            break;
        case NativeGlyphMark::tilde:
            for (int c : {cx - 1, cx, cx + 3}) ink(a, c);
            for (int c : {cx - 2, cx + 1, cx + 2}) ink(b, c);
            break;
        case NativeGlyphMark::grave:
            for (int c : {cx - 2, cx - 1}) ink(a, c);
            for (int c : {cx - 1, cx}) ink(b, c);
            break;
        case NativeGlyphMark::circumflex:
            for (int c : {cx, cx + 1}) ink(a, c);
            for (int c : {cx - 1, cx + 2}) ink(b, c);
            break;
        default:  // diaeresis, and any value the enumeration does not name
            for (int c : {cx - 2, cx - 1, cx + 2, cx + 3}) ink(a, c);
            break;
        }
    }
    for (uint32_t y = 0; y < h; y++)
        for (uint32_t x = 0; x < w; x++) set_atlas_pixel(atlas, dx + x, dy + y, cell[y * w + x]);
    return true;
}

}  // namespace VexlanV4
