// The texture replacement front end driven through the GPU: textures uploaded with GP0 A0 are found by the draw
// lookup, later VRAM writes cut them, and the tracking survives reloads, restaging and save-state residency blobs.
#include "textures/gpu_hd_textures.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <new>

#include "hw/gpu/gpu.h"
#include "hw/gpu/gpu_render.h"
#include "texture_gpu_helpers.h"
#include "texture_test_files.h"

// Allocation failure on demand: while set, an allocation of exactly this many bytes made on this thread fails.
namespace {
thread_local size_t t_fail_allocation_size = 0;
}

// Every plain form is replaced so that each allocation and its release meet the same allocator.
void* operator new(size_t size) {
    if (size != 0 && size == t_fail_allocation_size) throw std::bad_alloc();
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void* operator new[](size_t size) { return operator new(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept {
    try {
        return operator new(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace {

using namespace texture_test;
namespace fs = std::filesystem;


struct Draw {
    uint16_t texpage = kTexpage;
    int box[4] = {0, 0, 63, 15};
    uint32_t window = 0;
};

struct texture_replace_front_end : ::testing::Test {
    ScratchDir dir{"front-end"};
    fs::path root = dir.path / "pack";
    const std::vector<uint16_t> texture = words(16 * 16, 3);  // 64 x 16 texels at 4 bits
    const std::vector<uint16_t> clut = words(16, 0x4001);
    uint32_t texture_hash = hd_texture_crc32_words_le(texture.data(), texture.size());
    uint32_t clut_hash = hd_texture_crc32_words_le(clut.data(), clut.size());

    void SetUp() override {
        gr_set_backend(0);
        gpu_init();
        char name[40];
        std::snprintf(name, sizeof name, "%08x-%08x.png", texture_hash, clut_hash);
        texture_test::write_png(root / name, 128, 32, texture_test::pattern(128, 32));
    }
    void TearDown() override { gpu_hd_textures_shutdown(); }

    void configure(const std::string& text, int replacements = 1) {
        char error[256];
        ASSERT_EQ(gpu_hd_textures_configure(text.c_str(), replacements, 0, error, sizeof error), 1) << error;
    }
    void upload_texture() {
        upload(kClutX, kClutY, 16, 1, clut);
        upload(kPageX, 0, 16, 16, texture);
    }
    int acquire(const Draw& d, GpuHdTextureImage* image) {
        return gpu_hd_textures_acquire_gl_draw(d.texpage, kClutX, kClutY, d.box, d.window, 0, image);
    }
    bool hit(const Draw& d = Draw{}) {
        GpuHdTextureImage image;
        const int r = acquire(d, &image);
        gpu_hd_textures_release_image(&image);
        return r == 1;
    }
    GpuHdTextureDiag diag() {
        GpuHdTextureDiag d;
        gpu_hd_textures_get_diag(&d);
        return d;
    }
};

TEST_F(texture_replace_front_end, uploaded_texture_is_replaced_until_overwritten) {
    configure(root.string());
    EXPECT_FALSE(hit());  // nothing uploaded yet
    upload_texture();
    GpuHdTextureImage image;
    ASSERT_EQ(acquire(Draw{}, &image), 1);
    EXPECT_EQ(image.width, 128u);
    EXPECT_EQ(image.height, 32u);
    EXPECT_EQ(image.stride, 512u);
    EXPECT_EQ(image.mode, GPU_HD_IMAGE_HD);
    EXPECT_EQ(image.key, uint64_t(texture_hash) << 32 | clut_hash);
    EXPECT_EQ(image.source_width, 64u);
    EXPECT_EQ(image.source_height, 16u);
    EXPECT_EQ(image.source_u, 0);
    EXPECT_EQ(std::vector<uint8_t>(image.pixels, image.pixels + 8), texture_test::pattern(2, 1));
    gpu_hd_textures_release_image(&image);
    EXPECT_EQ(image.holder, nullptr);
    gpu_hd_textures_release_image(&image);  // a cleared image stays cleared

    // A box inside the texture maps to its place in the image.
    Draw inner;
    inner.box[0] = 9, inner.box[1] = 2, inner.box[2] = 20, inner.box[3] = 5;
    ASSERT_EQ(acquire(inner, &image), 1);
    EXPECT_EQ(image.source_u, 0);  // origin word 2 holds U 8..11: U 9 lies in it
    EXPECT_EQ(image.source_v, 0);
    gpu_hd_textures_release_image(&image);

    // A later upload over part of the texture cuts it: draws over the cut part get no replacement, others still do.
    upload(kPageX + 12, 4, 2, 2, words(4, 99));
    EXPECT_FALSE(hit());
    Draw left;
    left.box[2] = 31;
    EXPECT_TRUE(hit(left));
    const GpuHdTextureDiag d = diag();
    EXPECT_EQ(d.format, 1);
    EXPECT_EQ(d.replacement_count, 1u);
    EXPECT_EQ(d.ready_draws, 3u);
}

TEST_F(texture_replace_front_end, draws_outside_the_query_rules_get_nothing) {
    configure(root.string());
    upload_texture();
    struct Case {
        const char* what;
        Draw draw;
        bool hit;
    };
    Draw wide, reversed, depth3, windowed, windowed_small;
    wide.box[2] = 256;
    reversed.box[0] = 10, reversed.box[2] = 9;
    depth3.texpage = kTexpage | (3 << 7);
    // Mask x 31 with offset x 1 maps every U into 8..15, which lies inside the upload.
    windowed.box[2] = 255, windowed.window = 31 | (1 << 10);
    windowed_small.box[2] = 3, windowed_small.window = 31 | (1 << 10);
    Draw outside;
    outside.box[2] = 255;  // the full page reaches past the upload
    const Case cases[] = {{"U end 256", wide, false},     {"start after end", reversed, false},
                          {"depth 3", depth3, false},     {"window 0..255", windowed, true},
                          {"window 0..3", windowed_small, true}, {"no window 0..255", outside, false}};
    for (const Case& c : cases) {
        GpuHdTextureImage image;
        std::memset(&image, 0xA5, sizeof image);
        EXPECT_EQ(acquire(c.draw, &image), c.hit ? 1 : 0) << c.what;
        if (!c.hit) {
            EXPECT_EQ(image.holder, nullptr) << c.what;
        }
        gpu_hd_textures_release_image(&image);
    }
}

TEST_F(texture_replace_front_end, reload_keeps_tracking_but_another_path_text_starts_empty) {
    configure(root.string());
    upload_texture();
    ASSERT_TRUE(hit());
    const uint64_t generation = [&] {
        GpuHdTextureImage image;
        acquire(Draw{}, &image);
        const uint64_t g = image.generation;
        gpu_hd_textures_release_image(&image);
        return g;
    }();
    char error[256];
    ASSERT_EQ(gpu_hd_textures_reload(error, sizeof error), 1) << error;
    GpuHdTextureImage image;
    ASSERT_EQ(acquire(Draw{}, &image), 1);
    EXPECT_GT(image.generation, generation);
    gpu_hd_textures_release_image(&image);
    configure(root.string() + "/");
    EXPECT_FALSE(hit());
}

TEST_F(texture_replace_front_end, invalidation_of_impossible_sizes_resets_or_is_ignored) {
    configure(root.string());
    upload_texture();
    gpu_hd_textures_invalidate(kPageX, 0, 0, 16);
    EXPECT_TRUE(hit());
    gpu_hd_textures_invalidate(0, 0, 1025, 1);
    EXPECT_FALSE(hit());
    // The remembered upload comes back from VRAM when restaging; a cut texture stays cut.
    gpu_hd_textures_restage();
    EXPECT_TRUE(hit());
    gpu_hd_textures_reset_tracking();
    gp0({0x02000000, uint32_t(kPageX), uint32_t(1) << 16 | 16u});
    gpu_hd_textures_restage();
    EXPECT_FALSE(hit());
}

TEST_F(texture_replace_front_end, residency_blob_restores_tracking_only_for_the_same_pack_and_vram) {
    configure(root.string());
    upload_texture();
    uint8_t* blob = nullptr;
    size_t size = 0;
    ASSERT_EQ(gpu_hd_textures_residency_save(&blob, &size), 1);
    std::vector<uint8_t> saved(blob, blob + size);
    std::free(blob);
    ASSERT_EQ(std::string(saved.begin(), saved.begin() + 4), "PHDR");

    gpu_hd_textures_reset_tracking();
    EXPECT_FALSE(hit());
    auto edited = [&](size_t at, uint8_t value) {
        std::vector<uint8_t> b = saved;
        b[at] ^= value;
        return b;
    };
    const std::vector<uint8_t> refused[] = {std::vector<uint8_t>(saved.begin(), saved.begin() + 15),
                                            edited(4, 3) /* version 1 */, edited(12, 1) /* pack identity */,
                                            edited(8, 1) /* VRAM CRC */, edited(16, 1) /* tracking magic */};
    for (const auto& b : refused) EXPECT_EQ(gpu_hd_textures_residency_load(b.data(), b.size()), 0);
    EXPECT_FALSE(hit());
    ASSERT_EQ(gpu_hd_textures_residency_load(saved.data(), saved.size()), 1);
    EXPECT_TRUE(hit());

    // Other VRAM contents refuse the blob.
    gpu_hd_textures_reset_tracking();
    gp0({0x02FFFFFF, uint32_t(100) << 16, uint32_t(1) << 16 | 16u});
    EXPECT_EQ(gpu_hd_textures_residency_load(saved.data(), saved.size()), 0);
}

TEST_F(texture_replace_front_end, configure_failures_keep_the_running_session) {
    configure(root.string());
    upload_texture();
    fs::create_directories(dir.path / "empty-texture-replacements");
    fs::create_directories(dir.path / "plain");
    struct Case {
        std::string root;
        int replacements, dump;
        std::string error;
    };
    const Case cases[] = {
        {"", 1, 0, "Select an external texture-pack directory."},
        {(dir.path / "empty-texture-replacements").string(), 1, 0,
         "no numeric PNGs or Hashes.ini + replacement directory found"},
    };
    for (const Case& c : cases) {
        char error[256] = "stale";
        EXPECT_EQ(gpu_hd_textures_configure(c.root.c_str(), c.replacements, c.dump, error, sizeof error), 0);
        EXPECT_EQ(std::string(error), c.error);
        EXPECT_TRUE(hit()) << c.error;
    }
    char error[64];
    EXPECT_EQ(gpu_hd_textures_reload(nullptr, 0), 1);
    EXPECT_EQ(gpu_hd_textures_configure("", 0, 0, error, sizeof error), 1);
    EXPECT_EQ(gpu_hd_textures_active(), 0);
    EXPECT_EQ(gpu_hd_textures_reload(error, sizeof error), 0);
    EXPECT_STREQ(error, "No texture-pack session is active.");
    const GpuHdTextureDiag d = diag();
    EXPECT_STREQ(d.root, "");
    EXPECT_STREQ(d.diagnostic, "");
}

TEST_F(texture_replace_front_end, restaging_without_memory_resets_tracking_instead_of_ending_the_process) {
    configure(root.string());
    upload_texture();
    ASSERT_TRUE(hit());
    t_fail_allocation_size = texture.size() * sizeof(uint16_t);  // the block read back from VRAM
    gpu_hd_textures_restage();
    t_fail_allocation_size = 0;
    EXPECT_FALSE(hit());
    gpu_hd_textures_restage();  // the rectangle is still listed
    EXPECT_TRUE(hit());
}

TEST_F(texture_replace_front_end, summary_counts_the_files_the_pack_ignored) {
    const fs::path duck = dir.path / "duck";
    texture_test::write_png(duck / "replacements" / "texupload-P4-nothex.png", 2, 2, texture_test::pattern(2, 2));
    texture_test::write_png(duck / "replacements" / "texpage-C16-0000000000000001-64x256-0-0-8x8.png", 2, 2,
                            texture_test::pattern(2, 2));
    texture_test::write_png(duck / "replacements" / "texupload-C16-0000000000000002-4x4-0-0-8x8.png", 2, 2,
                            texture_test::pattern(2, 2));
    testing::internal::CaptureStdout();
    configure(duck.string());
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("texture pack '" + duck.string() + "': 0 replacements, 0 ambiguous, 3 ignored"),
              std::string::npos)
        << out;
    EXPECT_TRUE(fs::is_directory(duck / "dumps"));
    EXPECT_EQ(diag().format, 2);
}

TEST_F(texture_replace_front_end, diagnostics_count_draws_and_keep_their_text_pointer) {
    configure(root.string());
    upload_texture();
    hit();
    Draw miss;
    miss.box[2] = 255;
    hit(miss);
    gpu_hd_textures_note_applied();
    gpu_hd_textures_note_gl_cache(0);
    gpu_hd_textures_note_gl_cache(1);
    const GpuHdTextureDiag a = diag(), b = diag();
    EXPECT_EQ(a.draw_queries, 2u);
    EXPECT_EQ(a.matched_draws, 1u);
    EXPECT_EQ(a.ready_draws, 1u);
    EXPECT_EQ(a.applied_draws, 1u);
    EXPECT_EQ(a.gl_uploads, 1u);
    EXPECT_EQ(a.gl_evictions, 1u);
    EXPECT_EQ(a.active, 1);
    EXPECT_EQ(a.diagnostic, b.diagnostic);
    EXPECT_EQ(std::string(a.root), root.string());
}

}  // namespace
