// Translated messages drawn with the game's own font: the JSON catalog, the strict UTF-8 decoder, the encoder into
// glyph codes with line and page breaks, and composing accented glyphs in a 4-bit atlas.
#include "mods/native_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace VexlanV4;

namespace {

const std::string kSha(64, 'a');

std::string entry(const std::string& id, const std::string& translation = "\"Hallo\"",
                  const std::string& sha = kSha) {
    return "{\"id\":\"" + id + "\",\"original\":\"\\u3053\",\"translation\":" + translation + ",\"source_sha256\":\"" +
           sha + "\"}";
}

std::string catalog(const std::string& entries, const std::string& language = "de") {
    return "{\"schema\":1,\"language\":\"" + language + "\",\"entries\":[" + entries + "]}";
}

}  // namespace

TEST(translation_catalog, loads_entries_and_refuses_bad_ones_whole) {
    NativeTextCatalog c;
    std::string error;
    ASSERT_TRUE(c.load(catalog(entry("m1") + "," + entry("m2", "\"\"")), "de", &error)) << error;
    ASSERT_NE(c.find("m1"), nullptr);
    EXPECT_EQ(c.find("m1")->translation, "Hallo");
    EXPECT_EQ(c.find("m1")->original, "\xE3\x81\x93");
    EXPECT_EQ(c.find("m2")->translation, "");
    EXPECT_EQ(c.find("m3"), nullptr);
    EXPECT_TRUE(c.load(catalog(entry("m1")), "", &error));  // any language when none is asked for

    const std::string id160(160, 'i'), id161(161, 'i');
    EXPECT_TRUE(c.load(catalog(entry(id160)), "de", &error)) << error;
    const struct {
        std::string json, language, message;
    } refused[] = {
        {catalog(entry("m1")), "fr", "Expected native-text schema 1 and the selected language"},
        {"{\"schema\":2,\"language\":\"de\",\"entries\":[]}", "de", "Expected native-text schema 1 and the selected language"},
        {"{\"schema\":1,\"language\":\"\",\"entries\":[]}", "", "Expected native-text schema 1 and the selected language"},
        {"{\"schema\":1,\"language\":\"de\",\"entries\":{}}", "de", "Expected native-text schema 1 and the selected language"},
        {catalog(entry("m1") + "," + entry("m1")), "de", "Invalid or duplicate translation ID: m1"},
        {catalog(entry("m1", "5")), "de", "Invalid or duplicate translation ID: m1"},
        {catalog(entry(id161)), "de", "Invalid or duplicate translation ID: " + id161},
        {catalog("7"), "de", "Invalid or duplicate translation ID: "},
        {catalog(entry("m1", "\"x\"", std::string(64, 'A'))), "de", "Missing source SHA-256: m1"},
        {catalog(entry("m1", "\"\\u0000\"")), "de", "m1: Invalid UTF-8 text"},
        {std::string(8u << 20, ' ') + "{}", "de", "Translation catalog exceeds 8 MiB"},
    };
    for (const auto& r : refused) {
        ASSERT_TRUE(c.load(catalog(entry("keep")), "de", &error));
        EXPECT_FALSE(c.load(r.json, r.language, &error)) << r.message;
        EXPECT_EQ(error, r.message);
        EXPECT_EQ(c.size(), 0u) << r.message;
    }
    EXPECT_FALSE(c.load("{\"schema\":1,", "de", &error));
    EXPECT_FALSE(error.empty());  // the parser's own message
}

TEST(translation_catalog, utf8_decoder_is_strict) {
    const struct {
        std::string text;
        std::vector<uint32_t> points;
        std::string error;
    } cases[] = {
        {"", {}, ""},
        {"A\xC3\xA9\xE3\x81\x93\xF0\x9F\x98\x80", {0x41, 0xE9, 0x3053, 0x1F600}, ""},
        {std::string("\0", 1), {}, "Invalid UTF-8 text"},
        {"\xC0\x80", {}, "Invalid UTF-8 text"},
        {"\xF5\x80\x80\x80", {}, "Invalid UTF-8 text"},
        {"\xE0\x80\x80", {}, "Invalid Unicode scalar"},
        {"\xED\xA0\x80", {}, "Invalid Unicode scalar"},
        {"\xF4\x90\x80\x80", {}, "Invalid Unicode scalar"},
        {"a\xE3", {}, "Truncated UTF-8 text"},
        {"\xC3\x41", {}, "Invalid UTF-8 continuation"},
    };
    for (const auto& c : cases) {
        std::vector<uint32_t> out = {7};
        std::string error = "stale";
        EXPECT_EQ(native_text_utf8(c.text, out, &error), c.error.empty()) << c.error;
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(out, c.points);
    }
}

TEST(translation_native_encode, words_wrap_and_pages_break) {
    std::map<uint32_t, uint16_t> glyphs;
    for (uint32_t c = 'a'; c <= 'z'; c++) glyphs[c] = uint16_t(c - 'a' + 1);
    constexpr uint16_t kLine = 0x1000, kPage = 0x2000, kEnd = 0x4000, kA = 0x0100, kB = 0x0200, kSpace = 0x3F;
    NativeTextLayout one_line{5, 1, kSpace, kLine, kPage, kEnd, 0, 0};
    std::vector<uint16_t> out;
    std::string error;
    ASSERT_TRUE(native_text_encode("ab cd ef", glyphs, one_line, out, &error)) << error;
    EXPECT_EQ(out, (std::vector<uint16_t>{1, 2, kSpace, 3, uint16_t(4 | kPage), 5, uint16_t(6 | kEnd | kPage)}));

    NativeTextLayout two_lines{5, 2, kSpace, kLine, kPage, kEnd, kA, kB};
    ASSERT_TRUE(native_text_encode(" ab\ncd\fe", glyphs, two_lines, out, &error)) << error;
    const uint16_t f = kA | kB;
    EXPECT_EQ(out, (std::vector<uint16_t>{uint16_t(1 | f), uint16_t(2 | f | kLine), uint16_t(3 | f),
                                          uint16_t(4 | f | kPage), uint16_t(5 | f | kEnd | kPage)}));

    const struct {
        std::string text;
        NativeTextLayout layout;
        std::string error;
    } refused[] = {
        {"ab", {0, 1, 0, 0, 0, 0, 0, 0}, "Invalid native text layout"},
        {"ab", {5, 129, 0, 0, 0, 0, 0, 0}, "Invalid native text layout"},
        {"", one_line, "Empty translated message"},
        {"ab\n\n", one_line, "Empty translated line/page"},
        {"\nab", one_line, "Empty translated line/page"},
        {"ab abcdef", one_line, "A translated word exceeds the native line width"},
        {"abcdef", one_line, "A translated word exceeds the native line width"},
        {"ab\n ", one_line, "Translation ends with an empty line/page"},
        {"abcde ", one_line, "Translation ends with an empty line/page"},
        {"ab\n", one_line, "Translation ends with an empty line/page"},
        {"a\xC3\xA9", one_line, "Unsupported native glyph U+00E9"},
        {"a\xC3", one_line, "Truncated UTF-8 text"},
    };
    for (const auto& r : refused) {
        out = {9};
        EXPECT_FALSE(native_text_encode(r.text, glyphs, r.layout, out, &error)) << r.text;
        EXPECT_EQ(error, r.error) << r.text;
        EXPECT_TRUE(out.empty());
    }

    // 32,768 glyphs fit the game's buffer, one more does not.
    NativeTextLayout wide{1024, 128, kSpace, 0, 0, 0, 0, 0};
    std::string longest;
    for (int i = 0; i < 32; i++) longest += std::string(1024, 'a') + "\n";
    longest.pop_back();
    EXPECT_TRUE(native_text_encode(longest, glyphs, wide, out, &error)) << error;
    EXPECT_EQ(out.size(), 32768u);
    EXPECT_FALSE(native_text_encode(longest + "\na", glyphs, wide, out, &error));
    EXPECT_EQ(error, "Translated message exceeds native buffer limit");
}

namespace {

// An atlas of 2 x 2 cells of 8 x 12 pixels.
NativeFontAtlas atlas() { return NativeFontAtlas{16, 24, 8, 12, std::vector<uint8_t>(16 * 24 / 2, 0)}; }

uint8_t pixel(const NativeFontAtlas& a, uint32_t x, uint32_t y) {
    const uint8_t b = a.pixels[(y * a.atlas_width + x) / 2];
    return x % 2 ? b >> 4 : b & 15;
}

void put(NativeFontAtlas& a, uint32_t x, uint32_t y, uint8_t v) {
    uint8_t& b = a.pixels[(y * a.atlas_width + x) / 2];
    b = x % 2 ? uint8_t((b & 15) | v << 4) : uint8_t((b & 0xF0) | v);
}

// The rows of cell `glyph` as text ('.' empty, else the hex value).
std::vector<std::string> rows(const NativeFontAtlas& a, uint32_t glyph) {
    std::vector<std::string> out;
    const uint32_t x0 = glyph % 2 * 8, y0 = glyph / 2 * 12;
    for (uint32_t y = 0; y < 12; y++) {
        std::string row;
        for (uint32_t x = 0; x < 8; x++) {
            const uint8_t v = pixel(a, x0 + x, y0 + y);
            row += v ? "0123456789ABCDEF"[v] : '.';
        }
        out.push_back(row);
    }
    return out;
}

}  // namespace

TEST(translation_font_compose, accents_and_cedilla_are_drawn_in_the_glyphs_main_colour) {
    NativeFontAtlas a = atlas();
    // Glyph 0: a 4 x 4 block in colour 3 at rows 5-8, columns 2-5, with one pixel of colour 7.
    for (uint32_t y = 5; y <= 8; y++)
        for (uint32_t x = 2; x <= 5; x++) put(a, x, y, 3);
    put(a, 2, 5, 7);
    std::string error;
    ASSERT_TRUE(native_font_compose(a, 0, 1, NativeGlyphMark::acute, &error)) << error;
    EXPECT_EQ(rows(a, 1), (std::vector<std::string>{"........", "........", "....33..", "...33...", "........",
                                                    "..7333..", "..3333..", "..3333..", "..3333..", "........",
                                                    "........", "........"}));
    ASSERT_TRUE(native_font_compose(a, 0, 2, NativeGlyphMark::cedilla, &error)) << error;
    EXPECT_EQ(rows(a, 2)[9], "....3...");
    EXPECT_EQ(rows(a, 2)[10], ".....3..");
    EXPECT_EQ(rows(a, 2)[11], "...33...");

    // Ink from the top row moves down three rows; ink too tall for that is refused.
    NativeFontAtlas top = atlas();
    for (uint32_t y = 0; y <= 5; y++) put(top, 4, y, 2);
    ASSERT_TRUE(native_font_compose(top, 0, 3, NativeGlyphMark::diaeresis, &error)) << error;
    EXPECT_EQ(rows(top, 3)[0], "..22..22");
    EXPECT_EQ(rows(top, 3)[2], "........");
    EXPECT_EQ(rows(top, 3)[3], "....2...");
    EXPECT_EQ(rows(top, 3)[8], "....2...");
    NativeFontAtlas tall = atlas();
    for (uint32_t y = 0; y <= 9; y++) put(tall, 4, y, 2);
    const NativeFontAtlas before = tall;
    EXPECT_FALSE(native_font_compose(tall, 0, 1, NativeGlyphMark::grave, &error));
    EXPECT_EQ(error, "No native-font headroom for accent");
    EXPECT_EQ(tall.pixels, before.pixels);
}

TEST(translation_font_compose, refusals_leave_the_atlas_untouched) {
    NativeFontAtlas full = atlas();
    for (uint32_t y = 0; y < 12; y++)
        for (uint32_t x = 0; x < 8; x++) put(full, x, y, 5);
    std::string error;
    // A glyph filling its cell turns by 180 degrees whatever its size.
    put(full, 0, 0, 9);
    ASSERT_TRUE(native_font_compose(full, 0, 1, NativeGlyphMark::inverted, &error)) << error;
    EXPECT_EQ(pixel(full, 8 + 7, 11), 9);
    EXPECT_EQ(pixel(full, 8, 0), 5);

    NativeFontAtlas a = atlas();
    put(a, 3, 6, 4);
    put(a, 8 + 7, 11, 1);  // one pixel in glyph 1
    NativeFontAtlas small{16, 16, 8, 8, std::vector<uint8_t>(16 * 16 / 2, 0)};
    put(small, 3, 4, 4);
    NativeFontAtlas odd{15, 24, 5, 12, std::vector<uint8_t>(15 * 24 / 2, 0)};
    const struct {
        NativeFontAtlas atlas;
        uint16_t source, dest;
        NativeGlyphMark mark;
        uint32_t clear;
        std::string error;
    } cases[] = {
        {a, 0, 1, NativeGlyphMark::acute, 0, "Destination glyph cell is occupied"},
        {a, 0, 0, NativeGlyphMark::acute, 0, "Glyph cell outside native atlas"},
        {a, 0, 4, NativeGlyphMark::acute, 0, "Glyph cell outside native atlas"},
        {a, 0, 2, NativeGlyphMark::acute, 12, "Glyph cell outside native atlas"},
        {a, 3, 2, NativeGlyphMark::acute, 0, "Source font glyph is blank"},
        {a, 0, 2, NativeGlyphMark::acute, 7, "Source font glyph is blank"},
        {small, 0, 1, NativeGlyphMark::tilde, 0, "Native cell too small for an accent"},
        {small, 0, 1, NativeGlyphMark::cedilla, 0, "No native-font room for cedilla"},
        {odd, 0, 1, NativeGlyphMark::acute, 0, "Invalid native font atlas"},
        {NativeFontAtlas{16, 24, 8, 12, {}}, 0, 1, NativeGlyphMark::acute, 0, "Invalid native font atlas"},
    };
    for (auto c : cases) {
        const std::vector<uint8_t> before = c.atlas.pixels;
        EXPECT_FALSE(native_font_compose(c.atlas, c.source, c.dest, c.mark, &error, c.clear)) << c.error;
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(c.atlas.pixels, before) << c.error;
    }
}
