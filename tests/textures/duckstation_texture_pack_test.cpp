// DuckStation-format pack loading: the replacement name grammar and its canonical form, the folder layout, the
// scan with its notes, and ambiguous names.
#include "textures/duckstation_texture_pack.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "texture_test_files.h"

namespace {

using texture_test::ScratchDir;
namespace fs = std::filesystem;

const std::string kHash = "0123456789ABCDEF";
const std::string kPalette = "FEDCBA9876543210";

std::string p4(const std::string& rest) { return "texupload-P4-" + kHash + "-" + kPalette + "-" + rest; }

TEST(texture_pack_names, grammar_accepts_the_two_forms_and_rejects_the_rest) {
    struct Case {
        std::string name;
        bool valid;
    };
    const Case cases[] = {
        {p4("16x16-0-0-64x16-P0-15.png"), true},
        {"texupload-p4-" + kHash + "-" + kPalette + "-16x16-0-0-64x16-P0-15.png", false},  // lower-case p
        {"Texupload-P4-" + kHash + "-" + kPalette + "-16x16-0-0-64x16-P0-15.png", false},
        {"texupload-STP4-" + kHash + "-" + kPalette + "-16x16-0-0-64x16-P0-15.png", true},
        {"texupload-ST-" + kHash + "-" + kPalette + "-16x16-0-0-64x16-P0-15.png", false},
        {p4("16x16-0-0-64x16-P0-16.png"), false},   // P4 palette max above 15
        {p4("16x16-0-0-64x16-P5-4.png"), false},    // min above max
        {p4("16x16-2-0-64x16-P0-15.png"), false},   // offset not a whole word
        {p4("16x16-0-0-68x16-P0-15.png"), false},   // wider than the source
        {p4("16x16-0-0-64x16-P0-15.v2.png"), true},  // cut at the first dot
        {p4("16x16-0-0-64x16-P0-15.bmp"), false},
        {p4("16x16-0-0-64x16-P0-15"), true},  // no extension at all
        {p4("16x0-0-0-64x16-P0-15.png"), false},
        {"texupload-P8-" + kHash + "-" + kPalette + "-16x16-0-0-32x16-P0-255.png", true},
        {"texpage-P4-" + kHash + "-" + kPalette + "-64x256-0-0-256x256-P0-15.png", true},
        {"texpage-P4-" + kHash + "-" + kPalette + "-128x256-0-0-64x64-P0-15.png", false},
        {"texpage-P8-" + kHash + "-" + kPalette + "-128x256-0-0-64x64-P0-255.png", true},
        {"texupload-C16-" + kHash + "-16x16-0-0-16x16.png", true},
        {"texupload-C16-" + kHash + "-" + kPalette + "-16x16-0-0-16x16-P0-0.png", false},  // C16 has 7 fields
        {"texupload-C16-" + kHash.substr(1) + "-16x16-0-0-16x16.png", false},
        {"texupload-C16-" + kHash + "-16x16--1-0-16x16.png", false},
        {"vram-write-C16-" + kHash + "-16x16-0-0-16x16.png", false},
        {"dir/texupload-C16-" + kHash + "-16x16-0-0-16x16.png", false},
        // 193 characters: leading zeros pad a decimal field past the name limit.
        {"texupload-C16-" + kHash + "-16x16-" + std::string(144, '0') + "-0-16x16.png", false},
        {"texupload-C16-" + kHash + "-16x16-" + std::string(143, '0') + "-0-16x16.png", true},
    };
    for (const Case& c : cases) {
        DuckTextureKey key{};
        EXPECT_EQ(duck_texture_parse_name(c.name.c_str(), &key), c.valid ? 1 : 0) << c.name;
    }
}

TEST(texture_pack_names, canonical_form_ignores_letter_case_zeros_and_extension) {
    DuckTextureKey a{}, b{};
    ASSERT_EQ(duck_texture_parse_name(("texupload-STP4-0123456789abcdef-" + kPalette + "-16x16-04-0-64x16-P0-15.webp").c_str(), &a), 0);
    ASSERT_EQ(duck_texture_parse_name(("texupload-STP4-0123456789abcdef-" + kPalette + "-16x16-0-0-64x16-P02-015.webp").c_str(), &a), 1);
    ASSERT_EQ(duck_texture_parse_name(("texupload-STP4-" + kHash + "-" + kPalette + "-16x16-0-0-64x16-P2-15.png").c_str(), &b), 1);
    EXPECT_EQ(a.semi_transparent, 1);
    EXPECT_EQ(a.palette_min, 2);
    EXPECT_EQ(a.palette_max, 15);
    EXPECT_EQ(a.texture_hash, 0x0123456789ABCDEFull);
    EXPECT_EQ(a.width, 64);
    char na[192], nb[192];
    ASSERT_EQ(duck_texture_format_name(&a, na, sizeof na), 1);
    ASSERT_EQ(duck_texture_format_name(&b, nb, sizeof nb), 1);
    const std::string expect = "texupload-STP4-" + kHash + "-" + kPalette + "-16x16-0-0-64x16-P2-15";
    EXPECT_EQ(std::string(na), expect);
    EXPECT_EQ(std::string(nb), expect);
    char tight[192];
    EXPECT_EQ(duck_texture_format_name(&a, tight, expect.size()), 0);
    EXPECT_EQ(duck_texture_format_name(&a, tight, expect.size() + 1), 1);
    a.palette_max = 16;
    EXPECT_EQ(duck_texture_format_name(&a, tight, sizeof tight), 0);
}

struct PackDeleter {
    void operator()(DuckTexturePack* p) const { duck_texture_pack_destroy(p); }
};

struct Opened {
    std::unique_ptr<DuckTexturePack, PackDeleter> pack;
    std::string error;
    DuckTexturePackInfo info{};
};

Opened open_pack(const std::string& root) {
    Opened o;
    DuckTexturePack* raw = nullptr;
    char error[256] = "";
    duck_texture_pack_create(root.c_str(), &raw, error, sizeof error);
    o.pack.reset(raw);
    o.error = error;
    duck_texture_pack_get_info(raw, &o.info);
    return o;
}

TEST(texture_pack_loading, scan_adds_entries_notes_skips_and_ambiguity) {
    ScratchDir dir("duck-scan");
    const fs::path repl = dir.path / "pack" / "replacements";
    const std::string c16 = "texupload-C16-" + kHash + "-16x16-0-0-16x16";
    texture_test::write_bytes(repl / (c16 + ".png"), {1});
    texture_test::write_bytes(repl / "sub" / ("texupload-C16-0123456789abcdef-16x16-00-0-16x16.webp"), {1});
    texture_test::write_bytes(repl / "a" / ("texupload-C16-0123456789ABCDEF-16x16-0-0-16x16.jpg"), {1});
    texture_test::write_bytes(repl / ("texpage-P8-" + kHash + "-" + kPalette + "-128x256-0-0-64x64-P0-255.png"), {1});
    texture_test::write_bytes(repl / ("vram-write-C16-" + kHash + "-16x16-0-0-16x16.png"), {1});
    texture_test::write_bytes(repl / (c16 + ".bmp"), {1});
    texture_test::write_bytes(repl / "readme.txt", {1});
    fs::path deep = repl;
    for (int i = 0; i < 17; ++i) deep /= "d";
    texture_test::write_bytes(deep / "x.txt", {1});

    Opened o = open_pack((dir.path / "pack").string());
    ASSERT_TRUE(o.pack) << o.error;
    EXPECT_EQ(o.info.replacement_count, 2u);
    EXPECT_EQ(o.info.ambiguous_count, 1u);
    // The folder at depth 16 is noted and not entered; the order of notes is the directory's.
    EXPECT_EQ(o.info.ignored_count, 3u);
    const std::string diagnostic = o.info.diagnostic;
    for (const char* text : {"replacement nesting exceeds 16 levels", "unsupported replacement image format",
                             "invalid or unsupported replacement filename"})
        EXPECT_NE(diagnostic.find(text), std::string::npos) << text;
    EXPECT_EQ(std::string(o.info.root), (dir.path / "pack").string());
}

TEST(texture_pack_loading, root_rules) {
    ScratchDir dir("duck-root");
    const fs::path repl = dir.path / "pack" / "Replacements";
    texture_test::write_bytes(repl / ("texupload-C16-" + kHash + "-16x16-0-0-16x16.png"), {1});
    texture_test::write_bytes(dir.path / "file", {1});

    Opened by_replacements = open_pack(repl.string());
    ASSERT_TRUE(by_replacements.pack);
    EXPECT_EQ(std::string(by_replacements.info.root), (dir.path / "pack").string());
    EXPECT_EQ(by_replacements.info.replacement_count, 1u);

    Opened missing = open_pack((dir.path / "missing").string());
    ASSERT_TRUE(missing.pack);
    EXPECT_EQ(missing.info.replacement_count, 0u);
    EXPECT_EQ(missing.info.ignored_count, 0u);

    Opened file = open_pack((dir.path / "file").string());
    EXPECT_FALSE(file.pack);
    EXPECT_EQ(file.error, "texture pack root is not a directory");
    Opened unset = open_pack("");
    EXPECT_EQ(unset.error, "texture pack root is unset");
    EXPECT_EQ(duck_texture_pack_revision(by_replacements.pack.get()), 1u);
}

}  // namespace

#include <xxhash.h>

namespace {

TEST(texture_pack_hashing, words_hash_as_little_endian_bytes_and_rectangles_stay_inside_vram) {
    std::vector<uint16_t> vram(1024 * 512);
    for (size_t i = 0; i < vram.size(); ++i) vram[i] = uint16_t(i * 2654435761u >> 7);
    std::vector<uint8_t> bytes;
    for (int line = 3; line < 5; ++line)
        for (int col = 1000; col < 1024; ++col) {
            bytes.push_back(uint8_t(vram[size_t(line) * 1024 + col]));
            bytes.push_back(uint8_t(vram[size_t(line) * 1024 + col] >> 8));
        }
    EXPECT_EQ(duck_texture_hash_rect(vram.data(), vram.size(), 1000, 3, 24, 2), XXH3_64bits(bytes.data(), bytes.size()));
    EXPECT_EQ(duck_texture_hash_rect(vram.data(), vram.size(), 1000, 3, 25, 2), 0u);
    EXPECT_EQ(duck_texture_hash_rect(vram.data(), vram.size() - 1, 0, 0, 1, 1), 0u);
    // A run longer than the staging buffer hashes like one piece.
    std::vector<uint8_t> all(reinterpret_cast<const uint8_t*>(vram.data()),
                             reinterpret_cast<const uint8_t*>(vram.data()) + 3000 * 2);
    EXPECT_EQ(duck_texture_hash_words_le(vram.data(), 3000), XXH3_64bits(all.data(), all.size()));
    EXPECT_EQ(duck_texture_hash_words_le(nullptr, 0), XXH3_64bits(nullptr, 0));
    EXPECT_EQ(duck_texture_hash_words_le(nullptr, 1), 0u);
    EXPECT_EQ(duck_texture_hash_words_le(vram.data(), 524289), 0u);
}

}  // namespace
