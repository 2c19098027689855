// Builds the launcher's flag sheet from a colour emoji font: a 26 x 26 grid of country flags, row = first
// regional-indicator letter, column = second, empty (transparent) where the pair names no flag the font draws.
// Usage: flag_sheet FONT.ttf OUT.png
#include <ft2build.h>
#include FT_FREETYPE_H
#include <hb-ft.h>
#include <hb.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#endif
#include <stb/stb_image_write.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

namespace {

constexpr int kGrid = 26;
constexpr int kCellW = 34;
constexpr int kCellH = 32;

std::string regional(int letter) {
    const unsigned c = 0x1F1E6u + static_cast<unsigned>(letter);
    std::string s(4, '\0');
    s[0] = static_cast<char>(0xF0 | (c >> 18));
    s[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    s[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    s[3] = static_cast<char>(0x80 | (c & 0x3F));
    return s;
}

// The flag glyph of a letter pair, 0 when the font has none (the pair then shapes to two glyphs).
unsigned flag_glyph(hb_font_t* font, int first, int second) {
    const std::string text = regional(first) + regional(second);
    hb_buffer_t* buffer = hb_buffer_create();
    hb_buffer_add_utf8(buffer, text.data(), static_cast<int>(text.size()), 0, -1);
    hb_buffer_guess_segment_properties(buffer);
    hb_shape(font, buffer, nullptr, 0);
    unsigned count = 0;
    const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buffer, &count);
    const unsigned glyph = count == 1 ? info[0].codepoint : 0;
    hb_buffer_destroy(buffer);
    return glyph;
}

// The glyph's colour bitmap averaged down into one cell of the sheet (straight alpha).
bool draw_cell(FT_Face face, unsigned glyph, std::vector<uint8_t>& sheet, int row, int col) {
    if (FT_Load_Glyph(face, glyph, FT_LOAD_COLOR) || FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL)) return false;
    const FT_Bitmap& bm = face->glyph->bitmap;
    if (bm.pixel_mode != FT_PIXEL_MODE_BGRA || bm.width == 0 || bm.rows == 0) return false;
    const int bw = static_cast<int>(bm.width), bh = static_cast<int>(bm.rows);
    const int sheet_w = kGrid * kCellW;
    for (int y = 0; y < kCellH; ++y)
        for (int x = 0; x < kCellW; ++x) {
            const int y0 = y * bh / kCellH, y1 = std::max((y + 1) * bh / kCellH, y0 + 1);
            const int x0 = x * bw / kCellW, x1 = std::max((x + 1) * bw / kCellW, x0 + 1);
            double b = 0, g = 0, r = 0, a = 0;
            for (int sy = y0; sy < y1 && sy < bh; ++sy)
                for (int sx = x0; sx < x1 && sx < bw; ++sx) {
                    const uint8_t* p = bm.buffer + sy * bm.pitch + sx * 4;  // premultiplied BGRA
                    b += p[0], g += p[1], r += p[2], a += p[3];
                }
            const double n = static_cast<double>((y1 - y0) * (x1 - x0));
            uint8_t* d = &sheet[(static_cast<size_t>(row * kCellH + y) * sheet_w + col * kCellW + x) * 4];
            if (a <= 0) continue;
            d[0] = static_cast<uint8_t>(std::min(255.0, r * 255.0 / a + 0.5));
            d[1] = static_cast<uint8_t>(std::min(255.0, g * 255.0 / a + 0.5));
            d[2] = static_cast<uint8_t>(std::min(255.0, b * 255.0 / a + 0.5));
            d[3] = static_cast<uint8_t>(a / n + 0.5);
        }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: flag_sheet FONT.ttf OUT.png\n");
        return 2;
    }
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    if (FT_Init_FreeType(&library) || FT_New_Face(library, argv[1], 0, &face)) {
        std::fprintf(stderr, "flag_sheet: %s: cannot open the font\n", argv[1]);
        return 1;
    }
    if (face->num_fixed_sizes > 0) FT_Select_Size(face, 0);
    else FT_Set_Pixel_Sizes(face, 0, 128);
    hb_font_t* font = hb_ft_font_create_referenced(face);
    std::vector<uint8_t> sheet(static_cast<size_t>(kGrid * kCellW) * kGrid * kCellH * 4, 0);
    // A font may draw every unknown pair as one "unknown flag" glyph: the glyph most pairs share is no country.
    std::vector<unsigned> glyphs(kGrid * kGrid);
    std::map<unsigned, int> uses;
    for (int i = 0; i < kGrid * kGrid; ++i)
        if ((glyphs[i] = flag_glyph(font, i / kGrid, i % kGrid)) != 0) ++uses[glyphs[i]];
    unsigned unknown = 0;
    int most = 1;
    for (const auto& [glyph, count] : uses)
        if (count > most) unknown = glyph, most = count;
    int flags = 0;
    for (int i = 0; i < kGrid * kGrid; ++i)
        if (glyphs[i] && glyphs[i] != unknown && draw_cell(face, glyphs[i], sheet, i / kGrid, i % kGrid)) ++flags;
    hb_font_destroy(font);
    FT_Done_Face(face);
    FT_Done_FreeType(library);
    if (flags == 0) {
        std::fprintf(stderr, "flag_sheet: %s: the font draws no country flag\n", argv[1]);
        return 1;
    }
    const std::string tmp = std::string(argv[2]) + ".tmp";
    if (!stbi_write_png(tmp.c_str(), kGrid * kCellW, kGrid * kCellH, 4, sheet.data(), kGrid * kCellW * 4) ||
        std::rename(tmp.c_str(), argv[2]) != 0) {
        std::remove(tmp.c_str());
        std::fprintf(stderr, "flag_sheet: %s: cannot write the sheet\n", argv[2]);
        return 1;
    }
    std::printf("flag_sheet: %d flags into %s\n", flags, argv[2]);
    return 0;
}
