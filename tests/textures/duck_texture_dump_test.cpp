// Texture dumping: what a dumped draw writes (name, pixels, alpha), what is not written again, how a write failure
// stops dumping, and the round trip: the dumps of a GPU program, used as a pack's replacements, redraw the same
// picture.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "hw/gpu/gpu.h"
#include "hw/gpu/gpu_render.h"
#include "duck_test_pack.h"
#include "texture_gpu_helpers.h"
#include "texture_test_files.h"
#include "textures/duckstation_texture_pack.h"
#include "textures/gpu_hd_textures.h"
#include "textures/texture_image_decode.h"

namespace {

using namespace texture_test;
namespace fs = std::filesystem;

std::vector<fs::path> files_in(const fs::path& folder) {
    std::vector<fs::path> out;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) out.push_back(entry.path());
    std::sort(out.begin(), out.end());
    return out;
}

// Sprites of the page's texture (texpage from GP0 E1), raw; semi-transparent with semi.
void sprite(uint16_t texpage, int x, int y, int u, int v, int w, int h, int clut_x, int clut_y, bool semi = false) {
    gp0({0xE1000000u | texpage, semi ? 0x67000000u : 0x65000000u, uint32_t(y) << 16 | uint32_t(x),
         uint32_t((clut_y << 6) | (clut_x >> 4)) << 16 | uint32_t(v) << 8 | uint32_t(u), uint32_t(h) << 16 | uint32_t(w)});
}

struct texture_dump : ::testing::Test {
    ScratchDir dir{"duck-dump"};
    void SetUp() override {
        gr_set_backend(0);
        gpu_init();
        gp0({0xE3000000u, 0xE4000000u | (511u << 10) | 1023u, 0xE5000000u});
    }
    void TearDown() override { gpu_hd_textures_shutdown(); }
    void configure(const fs::path& root, int replacements, int dump) {
        char error[256];
        testing::internal::CaptureStdout();
        const int r = gpu_hd_textures_configure(root.string().c_str(), replacements, dump, error, sizeof error);
        testing::internal::GetCapturedStdout();
        ASSERT_EQ(r, 1) << error;
    }
    GpuHdTextureDiag diag() {
        GpuHdTextureDiag d;
        gpu_hd_textures_get_diag(&d);
        return d;
    }
};

TEST_F(texture_dump, a_drawn_texture_is_written_once_under_its_replacement_name) {
    const fs::path root = dir.path / "pack";
    configure(root, 0, 0);
    gpu_hd_textures_set_dump_enabled(1);  // switched on in the running session
    EXPECT_EQ(gpu_hd_textures_active(), 1);
    std::vector<uint16_t> texture(16 * 64);  // every index in 3..7
    for (size_t i = 0; i < texture.size(); ++i)
        for (int k = 0; k < 4; ++k) texture[i] = uint16_t(texture[i] | (3 + (i + size_t(k)) % 5) << (4 * k));
    std::vector<uint16_t> clut = words(16, 0x2100);
    clut[3] = 0;       // transparent
    clut[4] = 0x801F;  // red with the semi-transparency bit
    upload(0, 480, 16, 1, clut);
    upload(kPageX, 0, 16, 64, texture);
    sprite(kTexpage, 0, 0, 0, 0, 64, 64, 0, 480, true);
    sprite(kTexpage, 0, 0, 0, 0, 64, 64, 0, 480, true);  // the same again
    sprite(kTexpage, 100, 0, 0, 0, 12, 64, 0, 496);    // another palette, only 12 texels wide
    gpu_hd_textures_set_dump_enabled(0);

    const std::vector<fs::path> dumped = files_in(root / "dumps");
    ASSERT_EQ(dumped.size(), 1u);
    DuckTextureKey key;
    ASSERT_EQ(duck_texture_parse_name(dumped[0].filename().string().c_str(), &key), 1) << dumped[0];
    EXPECT_EQ(key.kind, DUCK_TEXTURE_KIND_UPLOAD);
    EXPECT_EQ(key.semi_transparent, 1);
    EXPECT_EQ(key.texture_hash, duck_texture_hash_words_le(texture.data(), texture.size()));
    EXPECT_EQ(key.source_width, 16);
    EXPECT_EQ(key.source_height, 64);
    EXPECT_EQ(key.width, 64);
    EXPECT_EQ(key.palette_min, 3);
    EXPECT_EQ(key.palette_max, 7);
    EXPECT_EQ(key.palette_hash, duck_texture_hash_words_le(clut.data(), 5));  // from the palette's first word

    DecodedTextureImage image;
    std::string error;
    const std::vector<uint8_t> png = read_bytes(dumped[0]);
    ASSERT_TRUE(texture_image_decode(png.data(), png.size(), TEXTURE_IMAGE_MAX_BYTES, &image, &error)) << error;
    ASSERT_EQ(image.width, 64u);
    for (int u = 0; u < 4; ++u) {
        const int index = (texture[0] >> (u * 4)) & 15;
        const uint8_t* px = &image.pixels[size_t(u) * 4];
        const uint8_t alpha = index == 3 ? 0 : index == 4 ? 143 : 255;
        EXPECT_EQ(px[3], alpha) << "index " << index;
        EXPECT_EQ(px[0], uint8_t(((clut[index] & 31) * 255 + 15) / 31)) << "index " << index;
    }
    EXPECT_EQ(diag().dumped_textures, 1u);
}

TEST_F(texture_dump, a_failed_write_stops_dumping_and_says_why) {
    const fs::path root = dir.path / "pack";
    configure(root, 0, 1);
    fs::remove_all(root / "dumps");
    write_text(root / "dumps", "a file where the folder belongs");
    upload(0, 480, 16, 1, words(16, 0x2100));
    upload(kPageX, 0, 16, 16, words(256, 7));
    sprite(kTexpage, 0, 0, 0, 0, 64, 16, 0, 480);
    gpu_hd_textures_set_dump_enabled(0);  // the flush fails: dumping stays on, marked failed
    EXPECT_EQ(gpu_hd_textures_dump_enabled(), 1);
    const GpuHdTextureDiag d = diag();
    EXPECT_EQ(d.dump, 0);
    EXPECT_NE(std::string(d.diagnostic).find("cannot create texture dump directory: "), std::string::npos)
        << d.diagnostic;
}

// A small GPU program: three textures of each depth uploaded, drawn opaque and semi-transparent, as sprites and as a
// triangle. Returns how many textured draws it made.
int run_program() {
    gpu_init();
    gp0({0xE3000000u, 0xE4000000u | (511u << 10) | 1023u, 0xE5000000u});
    std::vector<uint16_t> clut4 = words(16, 0x1021), clut8 = words(256, 0x0421);
    clut4[0] = 0, clut4[5] = 0x8000, clut8[9] = 0x7C1F | 0x8000;
    upload(0, 480, 16, 1, clut4);
    upload(0, 481, 256, 1, clut8);
    upload(kPageX, 0, 16, 64, words(16 * 64, 0x1234));  // 64 x 64 texels at 4 bits
    upload(704, 0, 32, 32, words(32 * 32, 0x0977));      // 64 x 32 texels at 8 bits, page 11
    std::vector<uint16_t> direct = words(32 * 32, 0x2345);
    direct[5] = 0, direct[6] = 0x8000, direct[7] = 0x8421;
    upload(768, 0, 32, 32, direct);  // 32 x 32 texels at 15 bits, page 12
    const uint16_t page11_8bit = 11 | 1 << 7, page12_15bit = 12 | 2 << 7;
    gp0({0xE1000000u | (1u << 5)});  // additive blending for the semi-transparent draws
    sprite(kTexpage, 0, 0, 0, 0, 64, 64, 0, 480);
    sprite(kTexpage, 100, 0, 16, 8, 32, 32, 0, 480);
    sprite(page11_8bit | (1u << 5), 0, 100, 0, 0, 64, 32, 0, 481, true);
    sprite(page12_15bit, 300, 0, 0, 0, 32, 32, 0, 0);
    // A raw textured triangle of the 15-bit texture.
    gp0({0xE1000000u | page12_15bit, 0x25000000u, uint32_t(200) << 16 | 200u, 0u, uint32_t(200) << 16 | 231u,
         uint32_t(page12_15bit) << 16 | 31u, uint32_t(231) << 16 | 200u, uint32_t(31) << 8});
    return 5;
}

TEST_F(texture_dump, dumps_used_as_replacements_redraw_the_same_picture) {
    const fs::path authoring = dir.path / "authoring", pack = dir.path / "pack";
    write_text(authoring / "config.yaml", "DumpC16Textures: true\n");
    configure(authoring, 0, 1);
    const int draws = run_program();
    std::vector<uint16_t> original(gpu_get_vram(), gpu_get_vram() + 1024 * 256);
    gpu_hd_textures_set_dump_enabled(0);
    const std::vector<fs::path> dumped = files_in(authoring / "dumps");
    ASSERT_EQ(dumped.size(), 3u);  // one per texture: draws of the same texture and palette merge

    for (const fs::path& file : dumped) {
        fs::create_directories(pack / "replacements");
        fs::copy_file(file, pack / "replacements" / file.filename());
    }
    fs::copy_file(authoring / "config.yaml", pack / "config.yaml");
    configure(pack, 1, 0);
    const GpuHdTextureDiag before = diag();
    run_program();
    const GpuHdTextureDiag after = diag();
    EXPECT_EQ(after.matched_draws - before.matched_draws, uint64_t(draws));
    EXPECT_EQ(after.applied_draws - before.applied_draws, uint64_t(draws));
    const uint16_t* vram = gpu_get_vram();
    int differ = 0;
    for (size_t i = 0; i < original.size(); ++i)
        if ((vram[i] & 0x7FFF) != (original[i] & 0x7FFF)) ++differ;
    EXPECT_EQ(differ, 0);
}

TEST_F(texture_dump, texture_pages_are_dumped_per_palette_and_found_again_by_their_page_hash) {
    const fs::path authoring = dir.path / "authoring", pack = dir.path / "pack";
    write_text(authoring / "config.yaml", "DumpTexturePages: true\n");
    auto program = [] {
        gpu_init();
        gp0({0xE3000000u, 0xE4000000u | (511u << 10) | 1023u, 0xE5000000u});
        upload(0, 480, 16, 1, words(16, 0x1021));
        upload(16, 480, 16, 1, words(16, 0x2042));
        upload(kPageX, 0, 16, 64, words(16 * 64, 0x0333));
        sprite(kTexpage, 0, 0, 0, 0, 64, 64, 0, 480);
        sprite(kTexpage, 0, 100, 8, 8, 32, 32, 0, 480);  // the same page and palette: the same page snapshot
        sprite(kTexpage, 100, 0, 0, 0, 64, 64, 16, 480);
        return 3;
    };
    configure(authoring, 0, 1);
    const int draws = program();
    std::vector<uint16_t> original(gpu_get_vram(), gpu_get_vram() + 1024 * 256);
    gpu_hd_textures_set_dump_enabled(0);
    const std::vector<fs::path> dumped = files_in(authoring / "dumps");
    ASSERT_EQ(dumped.size(), 2u);
    for (const fs::path& file : dumped) {
        EXPECT_EQ(file.filename().string().rfind("texpage-P4-", 0), 0u) << file;
        fs::create_directories(pack / "replacements");
        fs::copy_file(file, pack / "replacements" / file.filename());
    }
    configure(pack, 1, 0);
    program();
    const GpuHdTextureDiag d = diag();
    EXPECT_EQ(d.matched_draws, uint64_t(draws));
    EXPECT_EQ(d.applied_draws, uint64_t(draws));
    const uint16_t* vram = gpu_get_vram();
    int differ = 0;
    for (size_t i = 0; i < original.size(); ++i)
        if ((vram[i] & 0x7FFF) != (original[i] & 0x7FFF)) ++differ;
    EXPECT_EQ(differ, 0);
}

// A pack's dump recording driven directly: a 4-bit texture of 16 x 64 words tracked at the texture page, drawn
// through queries of its first 12 texel columns or of all of it.
struct texture_dump_recording : ::testing::Test {
    ScratchDir dir{"duck-dump-recording"};
    std::vector<uint16_t> vram = std::vector<uint16_t>(1024 * 512, 0);
    texture_test::DuckPack pack;

    void SetUp() override {
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 16; ++x) vram[size_t(y) * 1024 + kPageX + x] = uint16_t(0x1111 * ((x + y) % 15 + 1));
        pack = texture_test::open_duck_pack(dir.path / "pack");
        ASSERT_EQ(duck_texture_pack_track_upload(pack.get(), kPageX, 0, 16, 64, vram.data(), vram.size()), 1);
    }
    int draw(uint8_t u_max, uint16_t palette_x, uint16_t palette_y, std::string* error) {
        HdTextureDrawQuery q{};
        q.page_x = kPageX, q.depth = 0, q.u_min = 0, q.u_max = u_max, q.v_min = 0, q.v_max = 63;
        q.palette_x = palette_x, q.palette_y = palette_y;
        q.vram = vram.data(), q.vram_words = vram.size();
        char text[256] = "";
        const int r = duck_texture_pack_dump_draw(pack.get(), &q, 0, text, sizeof text);
        *error = text;
        return r;
    }
    DuckTexturePackInfo info() {
        DuckTexturePackInfo i{};
        duck_texture_pack_get_info(pack.get(), &i);
        return i;
    }
};

TEST_F(texture_dump_recording, the_256th_dumped_draw_queues_what_was_recorded_without_a_flush) {
    std::string error;
    ASSERT_EQ(draw(63, 0, 480, &error), 1) << error;
    for (int i = 2; i < 256; ++i) ASSERT_EQ(draw(63, 0, 480, &error), 0) << error;
    EXPECT_EQ(info().dumped_count, 0u);  // recorded only
    ASSERT_EQ(draw(63, 0, 480, &error), 0) << error;
    EXPECT_EQ(info().dumped_count, 1u);        // the checkpoint wrote it out
    EXPECT_EQ(info().pending_usage_records, 1u);  // and kept the record, so a grown region is dumped again
    ASSERT_EQ(duck_texture_pack_flush_dumps(pack.get(), nullptr, 0), 1);
    EXPECT_EQ(info().dumped_count, 1u);  // its name is in the history: not queued twice
}

TEST_F(texture_dump_recording, past_8192_palettes_the_oldest_records_are_written_out_to_make_room) {
    // 8,193 palettes, each 16 words of its own in rows 100 and below; every draw only 12 texels wide, so the records
    // written out to make room produce no file.
    std::string error;
    for (int n = 0; n < 8193; ++n) {
        const uint16_t x = uint16_t((n % 64) * 16), y = uint16_t(100 + n / 64);
        vram[size_t(y) * 1024 + x] = uint16_t(n + 1);
        ASSERT_EQ(draw(11, x, y, &error), 1) << "palette " << n << ": " << error;
    }
    EXPECT_EQ(info().pending_usage_records, 1u);
    EXPECT_EQ(info().dumped_count, 0u);
}

}  // namespace
