// Translated messages for title code that draws text with the game's own font: a JSON catalog of translations by
// message id, a strict UTF-8 decoder, an encoder into the game's glyph codes with line and page breaks, and a
// composer that draws accented or turned glyphs into free cells of a 4-bit font atlas. The glyph map, layout and
// atlas belong to the caller; nothing here keeps state.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace VexlanV4 {

struct NativeTextEntry {
    std::string id;
    std::string original;
    std::string translation;  // UTF-8, may be empty
    std::string source_sha256;
};

class NativeTextCatalog {
public:
    // Replaces the contents; on failure the catalog is empty and `error` says why.
    bool load(const std::string& json, const std::string& language, std::string* error);
    const NativeTextEntry* find(const std::string& id) const;
    size_t size() const { return entries_.size(); }

private:
    std::map<std::string, NativeTextEntry> entries_;
};

struct NativeTextLayout {
    uint32_t line_width;      // glyphs per line, 1 to 1024
    uint32_t lines_per_page;  // 1 to 128
    uint16_t space_glyph;
    uint16_t line_break_flag;  // on the last glyph of a line followed by another on the same page
    uint16_t page_break_flag;  // on the last glyph of a page
    uint16_t end_flag;         // with page_break_flag on the last glyph of the message
    uint16_t glyph_flags_a;    // on every glyph
    uint16_t glyph_flags_b;
};

// 4 bits per pixel, rows of the whole atlas one after another, the even pixel in the low nibble. Glyph g sits in
// column g % (atlas_width / cell_width) and cell row g / (atlas_width / cell_width).
struct NativeFontAtlas {
    uint32_t atlas_width;
    uint32_t atlas_height;
    uint32_t cell_width;
    uint32_t cell_height;
    std::vector<uint8_t> pixels;
};

enum class NativeGlyphMark : uint32_t {
    acute = 0,
    tilde = 1,
    diaeresis = 2,
    inverted = 3,
    grave = 4,
    circumflex = 5,
    cedilla = 6,
};

bool native_text_utf8(const std::string& text, std::vector<uint32_t>& out, std::string* error);
bool native_text_encode(const std::string& text, const std::map<uint32_t, uint16_t>& glyphs,
                        const NativeTextLayout& layout, std::vector<uint16_t>& out, std::string* error);
// Draws glyph `dest` from glyph `source` plus `mark`, after clearing the source's first `clear_top_rows` rows in the
// copy. A failure leaves the atlas untouched.
bool native_font_compose(NativeFontAtlas& atlas, uint16_t source, uint16_t dest, NativeGlyphMark mark,
                         std::string* error, uint32_t clear_top_rows = 0);

}  // namespace VexlanV4
