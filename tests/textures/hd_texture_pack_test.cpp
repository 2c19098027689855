// The hash-keyed HD texture pack: folder layouts and key names, upload tracking and draw matching, the "HDT1"
// tracking state, and the decode cache with its preloader.
#include "textures/hd_texture_pack.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

#include "texture_test_files.h"

namespace {

using texture_test::ScratchDir;
using texture_test::write_png;
namespace fs = std::filesystem;

struct PackDeleter {
    void operator()(HdTexturePack* p) const { hd_texture_pack_destroy(p); }
};
using Pack = std::unique_ptr<HdTexturePack, PackDeleter>;

Pack open_pack(const fs::path& root, std::string* error = nullptr) {
    HdTexturePack* pack = nullptr;
    char text[256] = "stale";
    hd_texture_pack_create(root.string().c_str(), &pack, text, sizeof text);
    if (error) *error = text;
    return Pack(pack);
}

void png(const fs::path& path, int w = 2, int h = 2) { write_png(path, w, h, texture_test::pattern(w, h)); }

// Waits for the decode worker: a request answers 0 until the image is ready (1) or failed (-1). A worker that never
// finishes fails the test (0 after a generous deadline) instead of hanging it.
int32_t settle(HdTexturePack* pack, uint32_t texture, uint32_t palette) {
    return texture_test::settle([&] { return hd_texture_pack_request_decode(pack, texture, palette); });
}

std::vector<uint16_t> vram() { return std::vector<uint16_t>(1024 * 512, 0); }

TEST(hd_texture_pack, file_names_parse_as_keys_or_are_skipped) {
    struct Case {
        const char* name;
        uint32_t texture, palette;  // palette 0 with texture 0: not a key-named PNG
    };
    const Case cases[] = {
        {"00001a2b-000000c0.png", 0x1A2B, 0xC0}, {"abc-Index.png", 0xABC, 0xFFFFFFFF}, {"abd-1.PNG", 0xABD, 1},
        {"abe-0.png", 0xABE, 0},                 {"abf.png", 0, 0},                    {"abf-.png", 0, 0},
        {"-1.png", 0, 0},                        {"abf-1-2.png", 0, 0},                {"0x12-34.png", 0, 0},
        {"123456789-1.png", 0, 0},               {"abf-indexes.png", 0, 0},            {"abf-1.png.bak", 0, 0},
        {"abf-2.jpg", 0, 0},                     {"abf-3", 0, 0},
    };
    ScratchDir dir("hd-names");
    for (const Case& c : cases) png(dir.path / c.name);
    std::string error;
    Pack pack = open_pack(dir.path, &error);
    ASSERT_TRUE(pack) << error;
    HdTexturePackInfo info;
    hd_texture_pack_get_info(pack.get(), &info);
    EXPECT_EQ(info.png_count, 4u);
    EXPECT_EQ(info.replacement_count, 4u);
    for (const Case& c : cases) {
        if (!c.texture) continue;
        SCOPED_TRACE(c.name);
        HdTextureEntryInfo entry;
        ASSERT_EQ(hd_texture_pack_lookup(pack.get(), c.texture, c.palette, &entry), 1);
        EXPECT_EQ(fs::path(entry.png_path).filename(), c.name);
        EXPECT_EQ(hd_texture_pack_has_texture(pack.get(), c.texture), 1);
    }
}

TEST(hd_texture_pack, creation_failures_name_the_reason) {
    ScratchDir dir("hd-create");
    fs::create_directories(dir.path / "empty");
    fs::create_directories(dir.path / "two" / "a-texture-replacements");
    fs::create_directories(dir.path / "two" / "b-Texture-Replacements");
    texture_test::write_bytes(dir.path / "two" / "Hashes.ini", {});
    fs::create_directories(dir.path / "nopng" / "x-texture-replacements");
    texture_test::write_bytes(dir.path / "nopng" / "Hashes.ini", {});
    texture_test::write_bytes(dir.path / "file", {1});
    struct Case {
        fs::path root;
        const char* error;
    };
    const Case cases[] = {
        {dir.path / "missing", "HD asset root is not a directory"},
        {dir.path / "file", "HD asset root is not a directory"},
        {dir.path / "empty", "no numeric PNGs or Hashes.ini + replacement directory found"},
        {dir.path / "two", "pack root must contain exactly one *-texture-replacements directory"},
        {dir.path / "nopng", "replacement directory has no numeric PNGs"},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_FALSE(open_pack(c.root, &error)) << c.root;
        EXPECT_EQ(error, c.error) << c.root;
    }
    char text[64];
    EXPECT_EQ(hd_texture_pack_create("x", nullptr, text, sizeof text), 0);
    EXPECT_STREQ(text, "out_pack is null");
    unsetenv("VEXLAN_HD_TEXTURE_ROOT");
    HdTexturePack* pack = reinterpret_cast<HdTexturePack*>(1);
    EXPECT_EQ(hd_texture_pack_create("", &pack, text, sizeof text), 0);
    EXPECT_EQ(pack, nullptr);
    EXPECT_STREQ(text, "HD asset root is unset (VEXLAN_HD_TEXTURE_ROOT)");
}

TEST(hd_texture_pack, indexed_layout_reads_names_and_counts_ambiguous_keys_once) {
    ScratchDir dir("hd-indexed");
    const fs::path repl = dir.path / "Game-Texture-Replacements";
    png(repl / "ABC-1.png");
    png(repl / "abc-00000001.png");
    png(repl / "c0ffee-index.png");
    png(repl / "1a2b-1.png");
    png(repl / "sub" / "1a2c-1.png");  // subfolders are not scanned
    const std::string ini = "[Textures]\r\n# comment\nc0ffee-index = Menu font\n1a2b-1=Title logo, blue\n1a2b-1\n"
                            "1a2b-2 =\nabc-1 = x = y\n5-5 = no png\n";
    texture_test::write_bytes(dir.path / "Hashes.ini", std::vector<uint8_t>(ini.begin(), ini.end()));
    std::string error;
    Pack pack = open_pack(dir.path, &error);
    ASSERT_TRUE(pack) << error;
    HdTexturePackInfo info;
    hd_texture_pack_get_info(pack.get(), &info);
    EXPECT_EQ(fs::path(info.replacement_dir), repl);
    EXPECT_EQ(info.png_count, 4u);
    EXPECT_EQ(info.ambiguous_count, 1u);
    EXPECT_EQ(info.replacement_count, 2u);
    EXPECT_EQ(info.name_count, 4u);
    HdTextureEntryInfo entry;
    EXPECT_EQ(hd_texture_pack_lookup(pack.get(), 0xABC, 1, &entry), 2);
    EXPECT_EQ(entry.png_path, nullptr);
    ASSERT_EQ(hd_texture_pack_lookup(pack.get(), 0xC0FFEE, 0xFFFFFFFF, &entry), 1);
    EXPECT_STREQ(entry.name, "Menu font");
    ASSERT_EQ(hd_texture_pack_lookup(pack.get(), 0x1A2B, 1, &entry), 1);
    EXPECT_STREQ(entry.name, "Title logo, blue");
    EXPECT_EQ(hd_texture_pack_lookup(pack.get(), 0x1A2C, 1, &entry), 0);
    EXPECT_EQ(hd_texture_pack_lookup(nullptr, 1, 1, &entry), -1);
}

TEST(hd_texture_pack, identity_follows_the_key_set_only) {
    ScratchDir dir("hd-identity");
    png(dir.path / "a" / "10-1.png");
    png(dir.path / "a" / "20-index.png");
    png(dir.path / "b" / "00000020-INDEX.png");
    png(dir.path / "b" / "10-00000001.png");
    png(dir.path / "c" / "10-1.png");
    Pack a = open_pack(dir.path / "a"), b = open_pack(dir.path / "b"), c = open_pack(dir.path / "c");
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(hd_texture_pack_identity(a.get()), hd_texture_pack_identity(b.get()));
    EXPECT_NE(hd_texture_pack_identity(a.get()), hd_texture_pack_identity(c.get()));
    EXPECT_NE(hd_texture_pack_identity(a.get()), 0u);
}

TEST(hd_texture_pack, crc_matches_zlib_and_palettes_wrap_within_their_row) {
    const uint8_t zeros[2] = {0, 0};
    const uint16_t word = 0;
    EXPECT_EQ(hd_texture_crc32_words_le(&word, 1), uint32_t(crc32(0, zeros, 2)));
    EXPECT_EQ(hd_texture_crc32_words_le(&word, 0), 0u);
    std::vector<uint16_t> v = vram();
    for (int i = 0; i < 1024; ++i) v[7 * 1024 + i] = uint16_t(i * 3 + 1);
    std::vector<uint16_t> expect;
    for (int i = 0; i < 16; ++i) expect.push_back(v[7 * 1024 + ((1020 + i) & 1023)]);
    EXPECT_EQ(hd_texture_hash_clut(v.data(), v.size(), 1020, 7 + 512, 0), hd_texture_crc32_words_le(expect.data(), 16));
    EXPECT_EQ(hd_texture_hash_clut(v.data(), v.size(), 0, 7, 2), 0u);
    EXPECT_EQ(hd_texture_hash_clut(v.data(), v.size() - 1, 0, 7, 0), 0u);
}

// A pack with one 15-bit entry per texture hash given, over a VRAM image the tests upload blocks from.
struct hd_texture_tracking : ::testing::Test {
    ScratchDir dir{"hd-tracking"};
    std::vector<uint16_t> v = vram();
    Pack pack;

    // Fills a block of VRAM with words derived from seed and returns its texture hash.
    uint32_t block_hash(int w, int h, uint16_t seed) {
        std::vector<uint16_t> words(size_t(w) * h);
        for (size_t i = 0; i < words.size(); ++i) words[i] = uint16_t(seed + i * 7);
        return hd_texture_crc32_words_le(words.data(), words.size());
    }
    uint32_t upload(int x, int y, int w, int h, uint16_t seed) {
        std::vector<uint16_t> words(size_t(w) * h);
        for (size_t i = 0; i < words.size(); ++i) words[i] = uint16_t(seed + i * 7);
        for (int r = 0; r < h; ++r)
            for (int c = 0; c < w; ++c) v[size_t((y + r) & 511) * 1024 + ((x + c) & 1023)] = words[size_t(r) * w + c];
        uint32_t hash = 0;
        EXPECT_EQ(hd_texture_pack_track_upload(pack.get(), uint16_t(x), uint16_t(y), uint16_t(w), uint16_t(h),
                                               words.data(), words.size(), &hash),
                  1);
        return hash;
    }
    void make_pack(std::initializer_list<std::string> names) {
        for (const std::string& n : names) png(dir.path / n);
        pack = open_pack(dir.path);
        ASSERT_TRUE(pack);
    }
    int32_t match15(int page_x, uint8_t u0, uint8_t u1, uint8_t v0, uint8_t v1, HdTextureMatch* m) {
        return hd_texture_pack_match_draw(pack.get(), uint16_t((page_x / 64) | (2 << 7)), 0, 0, u0, u1, v0, v1,
                                          v.data(), v.size(), m);
    }
    std::string listing(int x, int y) {
        char buffer[1024];
        hd_texture_pack_debug_uploads_at(pack.get(), x, y, buffer, sizeof buffer);
        return buffer;
    }
};

std::string hex_name(uint32_t texture, const char* palette) {
    char name[32];
    std::snprintf(name, sizeof name, "%08x-%s.png", texture, palette);
    return name;
}

TEST_F(hd_texture_tracking, uploads_split_at_the_vram_edge_and_cut_each_other) {
    make_pack({"1-1.png"});
    const uint32_t hash = upload(1000, 10, 100, 4, 1);
    char expect[512];
    std::snprintf(expect, sizeof expect,
                  "{\"serial\":1,\"hash\":\"%08x\",\"w\":100,\"h\":4,\"rect\":[0,10,76,4],\"src\":[24,0],\"in_pack\":0}",
                  hash);
    EXPECT_EQ(listing(5, 11), expect);
    EXPECT_NE(listing(1000, 10).find("\"rect\":[1000,10,24,4],\"src\":[0,0]"), std::string::npos);

    upload(1000, 10, 100, 4, 1);  // the same block again replaces the first upload
    EXPECT_EQ(hd_texture_pack_tracking_upload_count(pack.get()), 1u);
    EXPECT_NE(listing(5, 11).find("\"serial\":2"), std::string::npos);

    // A hole in the middle leaves four fragments whose sources still address the right words.
    hd_texture_pack_reset_tracking(pack.get());
    upload(100, 100, 10, 10, 3);
    hd_texture_pack_invalidate(pack.get(), 103, 103, 2, 2);
    EXPECT_NE(listing(106, 104).find("\"rect\":[105,103,5,2],\"src\":[5,3]"), std::string::npos);
    EXPECT_NE(listing(100, 106).find("\"rect\":[100,105,10,5],\"src\":[0,5]"), std::string::npos);
    EXPECT_EQ(listing(103, 103), "");
    // An object that does not fit ends the listing and is not counted.
    char small[40];
    EXPECT_EQ(hd_texture_pack_debug_uploads_at(pack.get(), 106, 104, small, sizeof small), 0);
}

TEST_F(hd_texture_tracking, draws_match_only_an_upload_that_covers_their_footprint) {
    const uint32_t a = block_hash(16, 16, 1), b = block_hash(16, 16, 2), c = block_hash(16, 16, 3);
    make_pack({hex_name(a, "0"), hex_name(b, "0"), hex_name(c, "index")});
    upload(640, 0, 16, 16, 1);
    upload(656, 0, 16, 16, 2);
    HdTextureMatch m;
    ASSERT_EQ(match15(640, 2, 10, 3, 9, &m), 1);
    EXPECT_EQ(m.texture_hash, a);
    EXPECT_EQ(m.palette_hash, 0u);
    EXPECT_EQ(m.origin_x, 2);
    EXPECT_EQ(m.origin_y, 3);
    EXPECT_EQ(m.width, 16);
    EXPECT_EQ(match15(640, 8, 20, 0, 4, &m), 0);  // half in each upload
    EXPECT_EQ(m.png_path, nullptr);
    hd_texture_pack_invalidate(pack.get(), 645, 5, 1, 1);
    EXPECT_EQ(match15(640, 2, 10, 3, 9, &m), 0);
    EXPECT_EQ(match15(640, 6, 10, 3, 9, &m), 1);

    // A 15-bit draw never falls back to an index entry; a 4-bit draw does, with any palette.
    upload(704, 0, 16, 16, 3);
    EXPECT_EQ(match15(704, 0, 15, 0, 15, &m), 0);
    ASSERT_EQ(hd_texture_pack_match_draw(pack.get(), uint16_t(704 / 64), 0, 300, 0, 63, 0, 15, v.data(), v.size(), &m),
              1);
    EXPECT_EQ(m.palette_hash, 0xFFFFFFFFu);
    EXPECT_EQ(hd_texture_pack_match_draw(pack.get(), uint16_t(3 << 7), 0, 0, 0, 1, 0, 1, v.data(), v.size(), &m), -1);
}

TEST_F(hd_texture_tracking, a_wrapping_uv_box_needs_both_ends_tracked) {
    const uint32_t a = block_hash(64, 4, 5);
    make_pack({hex_name(a, "index")});
    upload(640, 0, 64, 4, 5);  // 4-bit page at 640: U 0..255 is columns 640..703
    HdTextureMatch m;
    auto match4 = [&](uint8_t u0, uint8_t u1) {
        return hd_texture_pack_match_draw(pack.get(), 10, 0, 500, u0, u1, 0, 3, v.data(), v.size(), &m);
    };
    EXPECT_EQ(match4(250, 5), 1);
    hd_texture_pack_invalidate(pack.get(), 641, 0, 1, 4);  // columns of U 4..7
    EXPECT_EQ(match4(250, 5), 0);
    EXPECT_EQ(match4(250, 3), 1);
}

TEST_F(hd_texture_tracking, state_round_trips_and_refuses_damaged_images) {
    make_pack({"1-1.png"});
    upload(1000, 10, 100, 4, 1);
    upload(10, 10, 8, 8, 2);
    hd_texture_pack_invalidate(pack.get(), 12, 12, 2, 2);
    uint8_t* bytes = nullptr;
    size_t size = 0;
    ASSERT_EQ(hd_texture_pack_tracking_state_save(pack.get(), &bytes, &size), 1);
    std::vector<uint8_t> state(bytes, bytes + size);
    std::free(bytes);
    EXPECT_EQ(size, 24u + 20 * 2 + 12 * (3 + 4));  // the second upload cut the first one's left piece in two
    const std::string before = listing(1010, 11) + listing(10, 10);

    Pack other = open_pack(dir.path);
    ASSERT_EQ(hd_texture_pack_tracking_state_load(other.get(), state.data(), state.size()), 1);
    char buffer[1024];
    std::string after;
    hd_texture_pack_debug_uploads_at(other.get(), 1010, 11, buffer, sizeof buffer);
    after += buffer;
    hd_texture_pack_debug_uploads_at(other.get(), 10, 10, buffer, sizeof buffer);
    after += buffer;
    EXPECT_EQ(after, before);

    auto damaged = [&](auto edit) {
        std::vector<uint8_t> s = state;
        edit(s);
        return s;
    };
    const std::vector<uint8_t> cases[] = {
        damaged([](auto& s) { s.resize(s.size() - 1); }),
        damaged([](auto& s) { s[4] = 2; }),
        damaged([](auto& s) { s[8] = 2, s[9] = 0; }),  // next serial 2 while serial 2 is listed
        // The second upload's second fragment moved onto its first.
        damaged([&](auto& s) {
            const size_t second = 24 + 20 + 12 * 3 + 20;
            std::memcpy(&s[second + 12], &s[second], 12);
        }),
    };
    for (const auto& bad : cases) {
        EXPECT_EQ(hd_texture_pack_tracking_state_check(bad.data(), bad.size()), 0);
        EXPECT_EQ(hd_texture_pack_tracking_state_load(pack.get(), bad.data(), bad.size()), 0);
        EXPECT_EQ(hd_texture_pack_tracking_upload_count(pack.get()), 2u);
    }
    // An empty pack saves 24 bytes; loading them empties the tracking.
    ASSERT_EQ(hd_texture_pack_tracking_state_save(nullptr, &bytes, &size), 1);
    EXPECT_EQ(size, 24u);
    EXPECT_EQ(hd_texture_pack_tracking_state_load(pack.get(), bytes, size), 1);
    std::free(bytes);
    EXPECT_EQ(hd_texture_pack_tracking_upload_count(pack.get()), 0u);
}

TEST(hd_texture_pack, decode_cache_serves_ready_images_and_remembers_failures) {
    ScratchDir dir("hd-decode");
    write_png(dir.path / "1-1.png", 3, 2, texture_test::pattern(3, 2, 5));
    texture_test::write_bytes(dir.path / "2-1.png", {0x89, 'P', 'N', 'G', 1, 2, 3});
    Pack pack = open_pack(dir.path);
    ASSERT_TRUE(pack);
    HdTexturePixels px;
    EXPECT_EQ(hd_texture_pack_acquire_decoded(pack.get(), 1, 1, &px), 0);
    EXPECT_EQ(hd_texture_pack_request_decode(pack.get(), 1, 1), 0);
    EXPECT_EQ(settle(pack.get(), 1, 1), 1);
    ASSERT_EQ(hd_texture_pack_acquire_decoded(pack.get(), 1, 1, &px), 1);
    EXPECT_EQ(px.width, 3u);
    EXPECT_EQ(px.stride, 12u);
    EXPECT_EQ(std::vector<uint8_t>(px.pixels, px.pixels + 24), texture_test::pattern(3, 2, 5));
    hd_texture_pixels_release(&px);
    EXPECT_EQ(settle(pack.get(), 2, 1), -1);
    HdTexturePixels failed;
    EXPECT_EQ(hd_texture_pack_acquire_decoded(pack.get(), 2, 1, &failed), -1);
    EXPECT_EQ(failed.pixels, nullptr);
    EXPECT_EQ(hd_texture_pack_request_decode(pack.get(), 3, 1), -1);

    // Pixels acquired earlier survive the budget going to 0 and the pack going away.
    ASSERT_EQ(hd_texture_pack_acquire_decoded(pack.get(), 1, 1, &px), 1);
    hd_texture_pack_set_decode_budget(pack.get(), 0);
    HdTexturePixels gone;
    EXPECT_EQ(hd_texture_pack_acquire_decoded(pack.get(), 1, 1, &gone), 0);
    EXPECT_EQ(hd_texture_pack_request_decode(pack.get(), 1, 1), -1);
    pack.reset();
    EXPECT_EQ(px.pixels[2], 0x45);
    hd_texture_pixels_release(&px);
    EXPECT_EQ(px.holder, nullptr);
}

TEST(hd_texture_pack, decode_cache_evicts_the_least_recently_used_image) {
    ScratchDir dir("hd-lru");
    for (const char* name : {"1-1.png", "2-1.png", "3-1.png"}) write_png(dir.path / name, 256, 512, texture_test::pattern(256, 512));
    Pack pack = open_pack(dir.path);
    ASSERT_TRUE(pack);
    hd_texture_pack_set_decode_budget(pack.get(), 1 << 20);  // two 512 KiB images fit
    EXPECT_EQ(settle(pack.get(), 1, 1), 1);
    EXPECT_EQ(settle(pack.get(), 2, 1), 1);
    EXPECT_EQ(hd_texture_pack_request_decode(pack.get(), 1, 1), 1);  // 1 is now more recent than 2
    EXPECT_EQ(settle(pack.get(), 3, 1), 1);
    HdTexturePixels px;
    EXPECT_EQ(hd_texture_pack_acquire_decoded(pack.get(), 2, 1, &px), 0);
    EXPECT_EQ(hd_texture_pack_acquire_decoded(pack.get(), 1, 1, &px), 1);
    hd_texture_pixels_release(&px);
}

TEST(hd_texture_pack, preload_pins_images_up_to_its_cap) {
    ScratchDir dir("hd-preload");
    for (const char* name : {"1-1.png", "2-1.png", "3-1.png"}) write_png(dir.path / name, 8, 8, texture_test::pattern(8, 8));
    texture_test::write_bytes(dir.path / "4-1.png", {1, 2, 3});
    Pack pack = open_pack(dir.path);
    ASSERT_TRUE(pack);
    TexturePreloadReport r;
    EXPECT_EQ(hd_texture_pack_preload(pack.get(), 0, 4, &r), 0);
    EXPECT_EQ(r.candidates, 4);
    EXPECT_EQ(r.preloaded, 0);
    EXPECT_EQ(r.over_cap, 3);
    EXPECT_EQ(r.failed, 1);

    EXPECT_EQ(hd_texture_pack_preload(pack.get(), 2 * 256, 4, &r), 0);
    EXPECT_EQ(r.preloaded, 2);
    EXPECT_EQ(r.over_cap, 1);
    EXPECT_EQ(r.bytes, 512u);
    EXPECT_EQ(hd_texture_pack_preload(pack.get(), 511, 4, &r), -1);  // below what is pinned already
    EXPECT_EQ(hd_texture_pack_preload(pack.get(), 1 << 20, 2, &r), 0);
    EXPECT_EQ(r.preloaded, 3);
    EXPECT_EQ(r.failed, 1);
    EXPECT_EQ(r.bytes, 768u);
    // Pinned images are ready without the worker and survive a zero budget.
    hd_texture_pack_set_decode_budget(pack.get(), 0);
    for (uint32_t key : {1u, 2u, 3u}) EXPECT_EQ(hd_texture_pack_request_decode(pack.get(), key, 1), 1);
}

}  // namespace
