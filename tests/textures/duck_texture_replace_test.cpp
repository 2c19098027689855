// DuckStation-format packs driven through the GPU: a texture uploaded with GP0 A0 is found by its upload hash, VRAM
// copies and writes over it end the match, and the software rasterizer draws the replacement image in its place.
#include <gtest/gtest.h>

#include <cstring>

#include "hw/gpu/gpu.h"
#include "hw/gpu/gpu_render.h"
#include "duck_test_pack.h"
#include "texture_gpu_helpers.h"
#include "texture_test_files.h"
#include "textures/duckstation_texture_pack.h"
#include "textures/gpu_hd_textures.h"

namespace {

using namespace texture_test;
namespace fs = std::filesystem;


void vram_copy(int sx, int sy, int dx, int dy, int w, int h) {
    gp0({0x80000000u, uint32_t(sy) << 16 | uint32_t(sx), uint32_t(dy) << 16 | uint32_t(dx),
         uint32_t(h) << 16 | uint32_t(w)});
}

// The 5-bit channels of replacement pixel i, and the pixel as a dumped image widens them.
int r5(int i) { return i % 32; }
int g5(int i) { return (i / 2) % 32; }
constexpr int kB5 = 7;
uint8_t widen(int c) { return uint8_t((c * 255 + 15) / 31); }

struct texture_replace_duck : ::testing::Test {
    ScratchDir dir{"duck-replace"};
    fs::path root = dir.path / "pack";
    const std::vector<uint16_t> texture = words(16 * 16, 3);  // 64 x 16 texels at 4 bits
    const std::vector<uint16_t> clut = words(16, 0x4001);

    void SetUp() override {
        gr_set_backend(0);
        gpu_init();
        gp0({0xE3000000u, 0xE4000000u | (511u << 10) | 1023u, 0xE5000000u});
        const std::string name = p4_upload_name(texture, clut);
        std::vector<uint8_t> px(64 * 16 * 4);
        for (int i = 0; i < 64 * 16; ++i) {
            px[size_t(i) * 4 + 0] = widen(r5(i));
            px[size_t(i) * 4 + 1] = widen(g5(i));
            px[size_t(i) * 4 + 2] = widen(kB5);
            px[size_t(i) * 4 + 3] = 255;
        }
        texture_test::write_png(root / "replacements" / (name + ".png"), 64, 16, px);
    }
    void TearDown() override { gpu_hd_textures_shutdown(); }

    void configure() { texture_test::configure_hd_pack(root); }
    void upload_texture() {
        upload(kClutX, kClutY, 16, 1, clut);
        upload(kPageX, 0, 16, 16, texture);
    }
    // 1 once the lookup hands out an image for the whole texture (the decode may still be running at first).
    int lookup(GpuHdTextureImage* image, int u_end = 63) {
        const int box[4] = {0, 0, u_end, 15};
        return texture_test::settle([&] {
            gpu_hd_textures_release_image(image);
            return gpu_hd_textures_acquire_draw(kTexpage, kClutX, kClutY, box, 0, 0, image);
        });
    }
    bool hit() {
        GpuHdTextureImage image{};
        const int box[4] = {0, 0, 63, 15};
        const int r = gpu_hd_textures_acquire_draw(kTexpage, kClutX, kClutY, box, 0, 0, &image);
        gpu_hd_textures_release_image(&image);
        return r == 1;
    }
    // A raw-textured 64 x 16 sprite of the page's texture at (x, y).
    void draw_sprite(int x, int y) {
        gp0({0xE1000000u | kTexpage, 0x65000000u, uint32_t(y) << 16 | uint32_t(x),
             uint32_t((kClutY << 6) | (kClutX >> 4)) << 16, 16u << 16 | 64u});
    }
};

TEST_F(texture_replace_duck, uploaded_texture_matches_its_replacement) {
    configure();
    EXPECT_FALSE(hit());  // nothing uploaded yet
    upload_texture();
    GpuHdTextureImage image{};
    ASSERT_EQ(lookup(&image), 1);
    EXPECT_EQ(image.mode, GPU_HD_IMAGE_PART);
    EXPECT_EQ(image.width, 64u);
    EXPECT_EQ(image.height, 16u);
    EXPECT_EQ(image.source_u, 0);
    EXPECT_EQ(image.source_v, 0);
    EXPECT_EQ(image.source_width, 64u);
    EXPECT_EQ(image.source_height, 16u);
    EXPECT_EQ(image.key, 1u);
    ASSERT_NE(image.pixels, nullptr);
    EXPECT_EQ(image.pixels[4 * 33], widen(r5(33)));
    gpu_hd_textures_release_image(&image);

    // Another palette in the CLUT's place: the paletted entry no longer applies.
    upload(kClutX, kClutY, 16, 1, words(16, 0x1234));
    EXPECT_FALSE(hit());
    upload(kClutX, kClutY, 16, 1, clut);
    EXPECT_TRUE(hit());
}

TEST_F(texture_replace_duck, upload_tracking_follows_vram_copies_and_writes) {
    configure();
    upload_texture();
    GpuHdTextureImage image{};
    ASSERT_EQ(lookup(&image), 1);
    gpu_hd_textures_release_image(&image);

    vram_copy(kPageX, 0, 100, 300, 16, 16);  // out of the texture: it stays tracked
    EXPECT_TRUE(hit());
    vram_copy(100, 300, kPageX + 4, 4, 2, 2);  // into it: the upload no longer describes VRAM
    EXPECT_FALSE(hit());
    upload(kPageX, 0, 16, 16, texture);
    EXPECT_TRUE(hit());
    gp0({0x02000000u, uint32_t(8) << 16 | uint32_t(kPageX + 8), uint32_t(1) << 16 | 16u});  // a fill over row 8
    EXPECT_FALSE(hit());
    upload(kPageX, 0, 16, 16, texture);
    EXPECT_TRUE(hit());
    gpu_hd_textures_invalidate(kPageX + 15, 15, 1, 1);
    EXPECT_FALSE(hit());
}

TEST_F(texture_replace_duck, a_part_covering_only_some_of_the_draw_is_composed_over_the_native_texture) {
    configure();
    upload_texture();
    GpuHdTextureImage image{};
    ASSERT_EQ(lookup(&image), 1);  // decodes the part
    gpu_hd_textures_release_image(&image);
    ASSERT_EQ(lookup(&image, 127), 1);  // the box reaches past the upload: its right half is the page's own
    EXPECT_EQ(image.mode, GPU_HD_IMAGE_COMPOSITION);
    EXPECT_EQ(image.width, 128u);
    EXPECT_EQ(image.height, 16u);
    EXPECT_EQ(image.source_width, 128u);
    EXPECT_NE(image.key & (1ull << 63), 0u);
    EXPECT_EQ(image.pixels[4 * 33], widen(r5(33)));  // from the part
    const uint16_t beyond = clut[0];                  // VRAM past the upload is 0: index 0 of the CLUT
    EXPECT_EQ(image.pixels[4 * 100], widen(beyond & 31));
    EXPECT_EQ(image.pixels[4 * 100 + 3], (beyond & 0x8000) ? 128 : 255);
    const uint64_t key = image.key;
    gpu_hd_textures_release_image(&image);
    ASSERT_EQ(lookup(&image, 127), 1);
    EXPECT_EQ(image.key, key);
    gpu_hd_textures_release_image(&image);
    GpuHdTextureDiag d;
    gpu_hd_textures_get_diag(&d);
    EXPECT_EQ(d.composition_builds, 1u);
    EXPECT_EQ(d.composition_hits, 1u);
    EXPECT_EQ(d.composition_pixels, 128u * 16u);
}

TEST_F(texture_replace_duck, copies_into_an_upload_become_part_of_it_when_converted_to_writes) {
    texture_test::write_text(root / "config.yaml", "ConvertCopiesToWrites: on\n");
    // The replacement for the texture as it reads after a 2 x 2 block is copied into its middle.
    std::vector<uint16_t> copied = texture;
    const std::vector<uint16_t> block = words(4, 0x5151);
    for (int i = 0; i < 4; ++i) copied[size_t(4 + i / 2) * 16 + 4 + i % 2] = block[size_t(i)];
    texture_test::write_png(root / "replacements" / (p4_upload_name(copied, clut) + ".png"), 64, 16,
                            texture_test::pattern(64, 16, 9));
    configure();
    upload(100, 300, 2, 2, block);
    upload_texture();
    GpuHdTextureImage image{};
    ASSERT_EQ(lookup(&image), 1);
    const uint64_t before = image.key;
    gpu_hd_textures_release_image(&image);
    vram_copy(100, 300, kPageX + 4, 4, 2, 2);
    ASSERT_EQ(lookup(&image), 1);  // still tracked, now under the new contents' hash
    EXPECT_NE(image.key, before);
    EXPECT_EQ(image.pixels[2], 0x40 + 9);
    gpu_hd_textures_release_image(&image);
}

TEST_F(texture_replace_duck, software_renderer_draws_the_replacement_in_place_of_the_texture) {
    configure();
    upload_texture();
    GpuHdTextureImage image{};
    ASSERT_EQ(lookup(&image), 1);
    gpu_hd_textures_release_image(&image);

    draw_sprite(0, 100);
    const uint16_t* vram = gpu_get_vram();
    int wrong = 0;
    for (int v = 0; v < 16; ++v)
        for (int u = 0; u < 64; ++u) {
            const int i = v * 64 + u;
            const uint16_t want = uint16_t(r5(i) | g5(i) << 5 | kB5 << 10);
            if (vram[size_t(100 + v) * 1024 + u] != want) ++wrong;
        }
    EXPECT_EQ(wrong, 0);
    GpuHdTextureDiag d;
    gpu_hd_textures_get_diag(&d);
    EXPECT_EQ(d.applied_draws, 1u);

    // Without the tracked upload the page's own texels are drawn.
    gpu_hd_textures_reset_tracking();
    draw_sprite(0, 200);
    const uint16_t index0 = texture[0] & 15;
    EXPECT_EQ(vram[size_t(200) * 1024], clut[index0]);
}

TEST_F(texture_replace_duck, the_composition_cache_keeps_the_256_most_recently_used) {
    configure();
    upload_texture();
    GpuHdTextureImage image{};
    ASSERT_EQ(lookup(&image), 1);  // the part is ready
    gpu_hd_textures_release_image(&image);
    // Every box reaches past the part, so each is its own composition: u ends 64..255 on rows 0..15 or 0..14.
    auto compose = [&](int n) {
        const int box[4] = {0, 0, 64 + n % 192, 15 - n / 192};
        const int r = gpu_hd_textures_acquire_draw(kTexpage, kClutX, kClutY, box, 0, 0, &image);
        const uint64_t mode = image.mode;
        gpu_hd_textures_release_image(&image);
        EXPECT_EQ(r, 1) << "box " << n;
        EXPECT_EQ(mode, uint64_t(GPU_HD_IMAGE_COMPOSITION)) << "box " << n;
    };
    auto counts = [] {
        GpuHdTextureDiag d;
        gpu_hd_textures_get_diag(&d);
        return std::make_pair(d.composition_builds, d.composition_hits);
    };
    for (int n = 0; n < 256; ++n) compose(n);
    compose(0);  // found: box 1 is now the least recently used
    EXPECT_EQ(counts(), std::make_pair(uint64_t(256), uint64_t(1)));
    compose(256);  // the 257th pushes box 1 out, not box 0
    compose(0);
    EXPECT_EQ(counts(), std::make_pair(uint64_t(257), uint64_t(2)));
    compose(1);
    EXPECT_EQ(counts(), std::make_pair(uint64_t(258), uint64_t(2)));
}

TEST_F(texture_replace_duck, the_linear_filter_blends_a_composed_texel_only_with_neighbours_of_its_own_class) {
    // A second texture beside the first, replaced at twice its size, makes the composition of both twice the native
    // size, so every pixel of the first part's image falls between two of its texels. Its columns repeat red, red,
    // transparent green, blue.
    texture_test::write_text(root / "config.yaml", "ReplacementScaleLinearFilter: yes\n");
    const std::vector<uint16_t> beside = words(16 * 16, 5);
    std::vector<uint8_t> px(64 * 16 * 4);
    for (size_t i = 0; i < 64 * 16; ++i) {
        uint8_t* p = &px[i * 4];
        switch (i % 4) {
            case 2: p[1] = 255; break;  // alpha 0
            case 3: p[2] = 255, p[3] = 255; break;
            default: p[0] = 255, p[3] = 255;
        }
    }
    texture_test::write_png(root / "replacements" / (p4_upload_name(texture, clut) + ".png"), 64, 16, px);
    texture_test::write_png(root / "replacements" / (p4_upload_name(beside, clut) + ".png"), 128, 32,
                            texture_test::pattern(128, 32));
    configure();
    upload_texture();
    upload(kPageX + 16, 0, 16, 16, beside);
    GpuHdTextureImage image{};
    ASSERT_EQ(lookup(&image, 127), 1);
    ASSERT_EQ(image.mode, GPU_HD_IMAGE_COMPOSITION);
    ASSERT_EQ(image.width, 256u);
    const struct {
        int x;
        int r, g, b, a;
    } cases[] = {
        {3, 255, 0, 0, 255},   // red, three quarters, beside the transparent texel: red alone
        {7, 64, 0, 191, 255},  // blue, three quarters, beside red: blended
        {5, 0, 0, 0, 0},       // the transparent texel clears the pixel
    };
    for (const auto& c : cases) {
        const uint8_t* p = image.pixels + size_t(c.x) * 4;
        EXPECT_EQ((std::vector<int>{p[0], p[1], p[2], p[3]}), (std::vector<int>{c.r, c.g, c.b, c.a})) << "x " << c.x;
    }
    gpu_hd_textures_release_image(&image);
}

}  // namespace
