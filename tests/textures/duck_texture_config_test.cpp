// DuckStation-format pack: config.yaml options, their notes for bad values, and aliases to image files.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "duck_test_pack.h"
#include "texture_test_files.h"
#include "textures/duckstation_texture_pack.h"

namespace {

using texture_test::ScratchDir;
namespace fs = std::filesystem;

using Pack = texture_test::DuckPack;

struct Loaded {
    Pack pack;
    DuckTexturePackConfig config{};
    std::string notes;
    uint64_t replacements = 0, ignored = 0;
};

Loaded load(const fs::path& root, const std::string& yaml) {
    texture_test::write_text(root / "config.yaml", yaml);
    Loaded out;
    out.pack = texture_test::open_duck_pack(root);
    DuckTexturePack* pack = out.pack.get();
    duck_texture_pack_get_config(pack, &out.config);
    DuckTexturePackInfo info;
    duck_texture_pack_get_info(pack, &info);
    out.notes = info.diagnostic;
    out.replacements = info.replacement_count;
    out.ignored = info.ignored_count;
    return out;
}

TEST(texture_pack_config, options_are_read_and_bad_values_name_their_key) {
    ScratchDir dir("duck-config");
    const Loaded plain = load(dir.path / "none", "");
    EXPECT_EQ(plain.config.dump_texture_width_threshold, 16);
    EXPECT_EQ(plain.config.dump_vram_write_force_alpha_channel, 1);
    EXPECT_EQ(plain.config.reduce_palette_range, 1);
    EXPECT_EQ(plain.ignored, 0u);

    struct Case {
        std::string yaml;
        size_t field_offset;  // into DuckTexturePackConfig
        int size;             // 2 for the 16-bit options, 1 for flags
        unsigned want;
        std::string note;  // "" when none
    };
    const Case cases[] = {
        {"MaxVRAMWriteSplits: 3", offsetof(DuckTexturePackConfig, max_vram_write_splits), 2, 3, ""},
        {"MaxVRAMWriteSplits: 0x10", offsetof(DuckTexturePackConfig, max_vram_write_splits), 2, 0,
         "invalid config.yaml integer: MaxVRAMWriteSplits"},
        {"DumpTextureWidthThreshold: 65536", offsetof(DuckTexturePackConfig, dump_texture_width_threshold), 2, 16,
         "invalid config.yaml integer: DumpTextureWidthThreshold"},
        {"DumpTextureHeightThreshold: 0008  # eight", offsetof(DuckTexturePackConfig, dump_texture_height_threshold),
         2, 8, ""},
        {"DumpTexturePages: YES", offsetof(DuckTexturePackConfig, dump_texture_pages), 1, 1, ""},
        {"DumpC16Textures: On", offsetof(DuckTexturePackConfig, dump_c16_textures), 1, 1, ""},
        {"ConvertCopiesToWrites: 1", offsetof(DuckTexturePackConfig, convert_copies_to_writes), 1, 1, ""},
        {"ReducePaletteRange: off", offsetof(DuckTexturePackConfig, reduce_palette_range), 1, 0, ""},
        {"ReplacementScaleLinearFilter: maybe", offsetof(DuckTexturePackConfig, replacement_scale_linear_filter), 1,
         0, "invalid config.yaml boolean: ReplacementScaleLinearFilter"},
        {"DumpVRAMWriteForceAlphaChannel: \"false\" # quoted", offsetof(DuckTexturePackConfig,
                                                                         dump_vram_write_force_alpha_channel),
         1, 1, "invalid config.yaml boolean: DumpVRAMWriteForceAlphaChannel"},  // the comment cut keeps the quotes
        {"DumpFullTexturePages: 'true'", offsetof(DuckTexturePackConfig, dump_full_texture_pages), 1, 1, ""},
        {"aliases:", 0, 2, 0, "unsupported config.yaml option: aliases"},
        {"MaxHashCacheEntries: -1", 0, 2, 0, "invalid config.yaml cache limit: MaxHashCacheEntries"},
        {"DumpTexturePages: true\n  Nested: 1", offsetof(DuckTexturePackConfig, dump_texture_pages), 1, 1,
         "unsupported nested config.yaml option: Nested"},
        {"just words", 0, 2, 0, "unsupported config.yaml syntax"},
        {"MaxVRAMWriteSplits: 1\nMaxVRAMWriteSplits: 2", offsetof(DuckTexturePackConfig, max_vram_write_splits), 2,
         2, ""},
        {"# a comment\n\nDumpTextureForceAlphaChannel: yes",
         offsetof(DuckTexturePackConfig, dump_texture_force_alpha_channel), 1, 1, ""},
    };
    int n = 0;
    for (const Case& c : cases) {
        const Loaded l = load(dir.path / ("case" + std::to_string(n++)), c.yaml);
        const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&l.config) + c.field_offset;
        unsigned got = bytes[0];
        if (c.size == 2) std::memcpy(&got, bytes, 2), got &= 0xFFFF;
        EXPECT_EQ(got, c.want) << c.yaml;
        EXPECT_EQ(l.notes, c.note) << c.yaml;
    }

    // A config.yaml that is a folder is refused whole.
    fs::create_directories(dir.path / "folder" / "config.yaml");
    DuckTexturePack* pack = nullptr;
    ASSERT_EQ(duck_texture_pack_create((dir.path / "folder").string().c_str(), &pack, nullptr, 0), 1);
    DuckTexturePackInfo info;
    duck_texture_pack_get_info(pack, &info);
    EXPECT_STREQ(info.diagnostic, "config.yaml exceeds 1 MiB");
    duck_texture_pack_destroy(pack);
}

TEST(texture_pack_config, cache_limits_steer_decoding_and_tracking) {
    ScratchDir dir("duck-limits");
    // A decode budget of 0 refuses every decode.
    const fs::path root = dir.path / "off";
    DuckTextureKey key{};
    key.kind = DUCK_TEXTURE_KIND_UPLOAD;
    key.palette_format = DUCK_TEXTURE_C16;
    key.texture_hash = 1;
    key.source_width = 4, key.source_height = 4, key.width = 4, key.height = 4;
    char name[200];
    ASSERT_EQ(duck_texture_format_name(&key, name, sizeof name), 1);
    texture_test::write_png(root / "replacements" / (std::string(name) + ".png"), 4, 4, texture_test::pattern(4, 4));
    const Loaded off = load(root, "MaxReplacementCacheVRAMUsage: 0\n");
    EXPECT_EQ(duck_texture_pack_request_decode(off.pack.get(), 1), -1);
    const Loaded on = load(root, "MaxReplacementCacheVRAMUsage: 512\n");
    EXPECT_EQ(texture_test::settle([&] { return duck_texture_pack_request_decode(on.pack.get(), 1); }), 1);

    // A snapshot budget of 0 MiB tracks nothing and says why.
    const Loaded tiny = load(dir.path / "tiny", "MaxHashCacheVRAMUsageMB: 0\n");
    std::vector<uint16_t> vram(1024 * 512, 1);
    EXPECT_EQ(duck_texture_pack_track_upload(tiny.pack.get(), 0, 0, 4, 4, vram.data(), vram.size()), 0);
}

TEST(texture_pack_config, aliases_point_names_at_other_files) {
    ScratchDir dir("duck-alias");
    const fs::path root = dir.path / "pack";
    texture_test::write_png(root / "replacements" / "shared" / "art.png", 4, 4, texture_test::pattern(4, 4));
    DuckTextureKey key{};
    key.kind = DUCK_TEXTURE_KIND_UPLOAD;
    key.palette_format = DUCK_TEXTURE_C16;
    key.source_width = 4, key.source_height = 4, key.width = 4, key.height = 4;
    auto name = [&](uint64_t hash) {
        key.texture_hash = hash;
        char text[200];
        EXPECT_EQ(duck_texture_format_name(&key, text, sizeof text), 1);
        return std::string(text);
    };
    texture_test::write_png(root / "replacements" / (name(9) + ".png"), 4, 4, texture_test::pattern(4, 4));
    const std::string yaml = "Aliases:\n"
                             "  " + name(1) + ": shared/art.png\n"
                             "  " + name(1) + ": shared/art.png\n"   // the second is ignored
                             "  " + name(9) + ": shared/art.png\n"   // a scanned file wins silently
                             "  " + name(2) + ": |\n"
                             "      shared/art.png\n"
                             "  " + name(3) + ": |\n"
                             "  shared/art.png\n"                    // not indented enough
                             "  " + name(4) + ": ../outside.png\n"
                             "  " + name(5) + ": /abs/art.png\n"
                             "  " + name(6) + ": shared/missing.png\n"
                             "  not-a-name: shared/art.png\n"
                             "  no colon here\n"
                             "  " + name(7) + ": shared/art.png\n"   // the section is still open
                             "DumpC16Textures: true\n"
                             "  " + name(8) + ": shared/art.png\n";  // closed by the option above
    const Loaded l = load(root, yaml);
    EXPECT_EQ(l.replacements, 4u);  // 9 scanned; 1, 2 and 7 aliased
    EXPECT_EQ(l.notes, "unsupported alias block; unsupported alias path; unsupported alias path; alias target missing; "
                       "invalid alias key; unsupported config.yaml syntax; unsupported nested config.yaml option: " +
                           name(8));
    EXPECT_EQ(l.config.dump_c16_textures, 1);
    EXPECT_EQ(duck_texture_pack_request_decode(l.pack.get(), 2), 0);  // entry 2 is the first alias: it decodes
}

}  // namespace
