// DuckStation-format pack: matching draws to replacements (palette rules, de-duplication, order, caches) and the
// upload tracking that texupload matches rely on.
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
using texture_test::open_duck_pack;

std::string name_of(const DuckTextureKey& key) {
    char name[200] = "";
    EXPECT_EQ(duck_texture_format_name(&key, name, sizeof name), 1);
    return std::string(name) + ".png";
}

void add_file(const fs::path& root, const DuckTextureKey& key, const std::string& folder = "") {
    texture_test::write_png(root / "replacements" / folder / name_of(key), 2, 2, texture_test::pattern(2, 2));
}

struct Vram {
    std::vector<uint16_t> words = std::vector<uint16_t>(1024 * 512, 0);
    void fill(int x, int y, int w, int h, uint16_t seed) {
        for (int j = 0; j < h; ++j)
            for (int i = 0; i < w; ++i) words[size_t(y + j) * 1024 + x + i] = uint16_t(seed + j * 31 + i * 7);
    }
    std::vector<uint16_t> block(int x, int y, int w, int h) const {
        std::vector<uint16_t> out;
        for (int j = 0; j < h; ++j)
            for (int i = 0; i < w; ++i) out.push_back(words[size_t(y + j) * 1024 + x + i]);
        return out;
    }
    uint64_t hash(int x, int y, int w, int h) const {
        const std::vector<uint16_t> b = block(x, y, w, h);
        return duck_texture_hash_words_le(b.data(), b.size());
    }
};

HdTextureDrawQuery query(const Vram& vram, uint16_t page_x, uint8_t depth, uint8_t u0, uint8_t u1, uint8_t v0,
                         uint8_t v1, uint16_t palette_x = 0, uint16_t palette_y = 480) {
    HdTextureDrawQuery q{};
    q.page_x = page_x;
    q.depth = depth;
    q.u_min = u0, q.u_max = u1, q.v_min = v0, q.v_max = v1;
    q.palette_x = palette_x, q.palette_y = palette_y;
    q.vram = vram.words.data();
    q.vram_words = vram.words.size();
    return q;
}

DuckTextureKey upload_key(uint64_t hash, uint16_t w, uint16_t h, uint8_t format, uint16_t width) {
    DuckTextureKey k{};
    k.kind = DUCK_TEXTURE_KIND_UPLOAD;
    k.palette_format = format;
    k.texture_hash = hash;
    k.source_width = w, k.source_height = h, k.width = width, k.height = h;
    return k;
}

TEST(texture_matching, palettes_must_hash_as_named_from_their_first_word) {
    ScratchDir dir("duck-palette");
    Vram vram;
    vram.fill(640, 0, 16, 16, 5);
    vram.fill(0, 480, 1024, 1, 0x100);
    const uint64_t texture = vram.hash(640, 0, 16, 16);
    DuckTextureKey part = upload_key(texture, 16, 16, DUCK_TEXTURE_P4, 64);
    part.palette_min = 2, part.palette_max = 9;
    part.palette_hash = vram.hash(16, 480, 8, 1);  // 8 words from palette_x itself, not from word 2
    add_file(dir.path, part);
    DuckTextureKey full = upload_key(texture, 16, 16, DUCK_TEXTURE_P8, 32);
    full.palette_min = 0, full.palette_max = 255;
    full.palette_hash = vram.hash(1008, 480, 16, 1);  // the run is cut at the VRAM edge
    add_file(dir.path, full);
    Pack pack = open_duck_pack(dir.path);
    ASSERT_EQ(duck_texture_pack_track_upload(pack.get(), 640, 0, 16, 16, vram.words.data(), vram.words.size()), 1);

    struct Case {
        const char* what;
        HdTextureDrawQuery q;
        int result;
    };
    const Case cases[] = {
        {"P4 run of 8 words at 16", query(vram, 640, 0, 0, 63, 0, 15, 16), 1},
        {"P4 at another CLUT", query(vram, 640, 0, 0, 63, 0, 15, 32), 0},
        {"P8 full range at 1008", query(vram, 640, 1, 0, 31, 0, 15, 1008), 1},
        {"CLUT not on a 16-word boundary", query(vram, 640, 1, 0, 31, 0, 15, 1020), 0},
        {"page_x not a page", query(vram, 32, 0, 0, 63, 0, 15, 16), 0},
        {"depth 3", query(vram, 640, 3, 0, 63, 0, 15, 16), 0},
    };
    for (const Case& c : cases) {
        DuckTextureMatch m[4];
        uint64_t count = 99;
        EXPECT_EQ(duck_texture_pack_match_parts(pack.get(), &c.q, 0, m, 4, &count), c.result) << c.what;
        EXPECT_EQ(count, c.result == 1 ? 1u : 0u) << c.what;
    }
    HdTextureDrawQuery half_page = query(vram, 640, 0, 0, 63, 0, 15, 16);
    half_page.page_y = 128;
    uint64_t count = 0;
    EXPECT_EQ(duck_texture_pack_match_parts(pack.get(), &half_page, 0, nullptr, 0, &count), 0);
}

TEST(texture_matching, semi_transparency_order_ambiguity_and_the_answer_cache) {
    ScratchDir dir("duck-order");
    Vram vram;
    vram.fill(0, 0, 64, 256, 9);     // texture page 0 at 15 bits
    vram.fill(256, 0, 8, 8, 77);     // an upload inside page 4
    const uint64_t upload = vram.hash(256, 0, 8, 8);
    DuckTextureKey opaque = upload_key(upload, 8, 8, DUCK_TEXTURE_C16, 8);
    DuckTextureKey semi = opaque;
    semi.semi_transparent = 1;
    add_file(dir.path, opaque);
    add_file(dir.path, semi);
    Pack pack = open_duck_pack(dir.path);
    ASSERT_EQ(duck_texture_pack_track_upload(pack.get(), 256, 0, 8, 8, vram.words.data(), vram.words.size()), 1);
    const HdTextureDrawQuery q = query(vram, 256, 2, 0, 7, 0, 7);
    for (int s : {0, 1}) {
        DuckTextureMatch m;
        ASSERT_EQ(duck_texture_pack_match_draw(pack.get(), &q, s, &m), 1);
        EXPECT_EQ(m.key.semi_transparent, s);
        EXPECT_EQ(m.x, 0);
        EXPECT_EQ(m.width, 8);
    }

    // A texpage replacement of a smaller area sorts before the larger texupload one.
    ScratchDir dir2("duck-order2");
    DuckTextureKey page{};
    page.kind = DUCK_TEXTURE_KIND_PAGE;
    page.palette_format = DUCK_TEXTURE_C16;
    page.source_width = 256, page.source_height = 256, page.width = 4, page.height = 4;
    page.texture_hash = vram.hash(256, 0, 4, 4);
    add_file(dir2.path, page);
    add_file(dir2.path, opaque);
    add_file(dir2.path, opaque, "copy");  // the same name twice: ambiguous
    DuckTextureKey other = upload_key(upload, 8, 8, DUCK_TEXTURE_C16, 4);
    add_file(dir2.path, other);
    Pack pack2 = open_duck_pack(dir2.path);
    ASSERT_EQ(duck_texture_pack_track_upload(pack2.get(), 256, 0, 8, 8, vram.words.data(), vram.words.size()), 1);
    DuckTextureMatch m[8];
    uint64_t count = 0;
    EXPECT_EQ(duck_texture_pack_match_parts(pack2.get(), &q, 0, m, 8, &count), 2);
    EXPECT_EQ(count, 0u);

    ScratchDir dir3("duck-order3");
    add_file(dir3.path, page);
    add_file(dir3.path, opaque);
    add_file(dir3.path, other);
    Pack pack3 = open_duck_pack(dir3.path);
    ASSERT_EQ(duck_texture_pack_track_upload(pack3.get(), 256, 0, 8, 8, vram.words.data(), vram.words.size()), 1);
    EXPECT_EQ(duck_texture_pack_match_parts(pack3.get(), &q, 0, m, 1, &count), -1);  // no room for three
    ASSERT_EQ(duck_texture_pack_match_parts(pack3.get(), &q, 0, m, 8, &count), 1);
    ASSERT_EQ(count, 3u);
    EXPECT_EQ(m[0].key.kind, DUCK_TEXTURE_KIND_PAGE);
    EXPECT_EQ(m[1].native_width, 8);
    EXPECT_EQ(m[2].native_width, 4);
    DuckTextureMatch single;
    ASSERT_EQ(duck_texture_pack_match_draw(pack3.get(), &q, 0, &single), 1);  // only the 8 x 8 covers the draw
    EXPECT_EQ(single.native_width, 8);
    const HdTextureDrawQuery corner = query(vram, 256, 2, 0, 3, 0, 3);
    EXPECT_EQ(duck_texture_pack_match_draw(pack3.get(), &corner, 0, &single), 2);  // three cover the corner
}

TEST(texture_upload_tracking, writes_cut_uploads_and_copies_carry_nothing_by_default) {
    ScratchDir dir("duck-tracking");
    Vram vram;
    vram.fill(512, 0, 32, 32, 3);
    add_file(dir.path, upload_key(vram.hash(512, 0, 32, 32), 32, 32, DUCK_TEXTURE_C16, 32));
    Pack pack = open_duck_pack(dir.path);
    const uint16_t* v = vram.words.data();
    EXPECT_EQ(duck_texture_pack_track_upload(pack.get(), 1000, 0, 30, 4, v, vram.words.size()), 0);
    EXPECT_EQ(duck_texture_pack_end_copy(pack.get(), v, vram.words.size()), 0);
    ASSERT_EQ(duck_texture_pack_track_upload(pack.get(), 512, 0, 32, 32, v, vram.words.size()), 1);
    const HdTextureDrawQuery q = query(vram, 512, 2, 0, 31, 0, 31);
    DuckTextureMatch m;
    EXPECT_EQ(duck_texture_pack_match_draw(pack.get(), &q, 0, &m), 1);

    const uint64_t revision = duck_texture_pack_revision(pack.get());
    duck_texture_pack_invalidate(pack.get(), 0, 300, 8, 8);  // touches nothing tracked
    EXPECT_EQ(duck_texture_pack_revision(pack.get()), revision);
    EXPECT_EQ(duck_texture_pack_match_draw(pack.get(), &q, 0, &m), 1);

    // A rectangle past the VRAM edges wraps into its corners, far from the upload.
    duck_texture_pack_invalidate(pack.get(), 1020, 500, 8, 20);
    EXPECT_EQ(duck_texture_pack_tracked_upload_count(pack.get()), 1u);

    // A copy into the upload drops it (copies are not converted to writes by default).
    ASSERT_EQ(duck_texture_pack_begin_copy(pack.get(), 0, 0, 520, 10, 4, 4, v, vram.words.size()), 1);
    EXPECT_EQ(duck_texture_pack_end_copy(pack.get(), v, vram.words.size()), 1);
    EXPECT_EQ(duck_texture_pack_tracked_upload_count(pack.get()), 0u);
    EXPECT_EQ(duck_texture_pack_match_draw(pack.get(), &q, 0, &m), 0);
    EXPECT_GT(duck_texture_pack_revision(pack.get()), revision);

    // Tracking handed to a reloaded pack matches there without a new upload.
    ASSERT_EQ(duck_texture_pack_track_upload(pack.get(), 512, 0, 32, 32, v, vram.words.size()), 1);
    Pack reloaded = open_duck_pack(dir.path);
    ASSERT_EQ(duck_texture_pack_copy_tracking(reloaded.get(), pack.get()), 1);
    pack.reset();
    EXPECT_EQ(duck_texture_pack_match_draw(reloaded.get(), &q, 0, &m), 1);
}

TEST(texture_upload_tracking, splitting_and_coalescing_follow_the_pack_options) {
    ScratchDir dir("duck-split");
    texture_test::write_text(dir.path / "config.yaml", "MaxVRAMWriteSplits: 1\n");
    Vram vram;
    vram.fill(0, 0, 32, 32, 1);
    Pack pack = open_duck_pack(dir.path);
    const uint16_t* v = vram.words.data();
    ASSERT_EQ(duck_texture_pack_track_upload(pack.get(), 0, 0, 32, 32, v, vram.words.size()), 1);
    duck_texture_pack_invalidate(pack.get(), 10, 10, 4, 4);
    EXPECT_EQ(duck_texture_pack_tracked_upload_count(pack.get()), 4u);  // top, bottom, left and right of the hole
    duck_texture_pack_invalidate(pack.get(), 0, 0, 1, 1);               // a piece is cut once at most
    EXPECT_EQ(duck_texture_pack_tracked_upload_count(pack.get()), 3u);

    ScratchDir dir2("duck-coalesce");
    texture_test::write_text(dir2.path / "config.yaml", "MaxVRAMWriteCoalesceWidth: 64\n");
    vram.fill(0, 0, 64, 8, 2);
    add_file(dir2.path, upload_key(vram.hash(0, 0, 64, 8), 64, 8, DUCK_TEXTURE_C16, 64));
    Pack joined = open_duck_pack(dir2.path);
    ASSERT_EQ(duck_texture_pack_track_upload(joined.get(), 0, 0, 32, 8, v, vram.words.size()), 1);
    ASSERT_EQ(duck_texture_pack_track_upload(joined.get(), 32, 0, 32, 8, v, vram.words.size()), 1);
    EXPECT_EQ(duck_texture_pack_tracked_upload_count(joined.get()), 1u);
    DuckTextureMatch m;
    const HdTextureDrawQuery q = query(vram, 0, 2, 0, 63, 0, 7);
    EXPECT_EQ(duck_texture_pack_match_draw(joined.get(), &q, 0, &m), 1);
}

}  // namespace
