// The OpenGL renderer draws replacement images, on an EGL surfaceless context (Mesa's llvmpipe here): a sprite of a
// texture that a DuckStation-format pack replaces by a solid colour shows that colour in the picture, drawn from the
// renderer's replacement-texture cache, while the VRAM words keep the page's own texels; without the pack, or once
// tracking is reset, the page's own texels are drawn. A movie frame that the movie pack knows is shown as its HD
// frame, letterboxed at the HD frame's own aspect.
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "hw/gpu/gpu.h"
#include "hw/gpu/gpu_render.h"
#include "hw/gpu/gpu_sw_renderer.h"
#include "render/gpu_gl_renderer.h"
#include "duck_test_pack.h"
#include "fmv_hd_pack.h"
#include "egl_window.h"
#include "texture_gpu_helpers.h"
#include "texture_test_files.h"
#include "textures/duckstation_texture_pack.h"
#include "textures/gpu_fmv_hd.h"
#include "textures/gpu_hd_textures.h"

namespace {

using namespace texture_test;
namespace fs = std::filesystem;

// ---- a 640 x 480 pbuffer as the renderer's window ----

using vexlan_test::egl_create;
using vexlan_test::egl_destroy;
using vexlan_test::egl_display;
using vexlan_test::egl_make_current;
void egl_swap(void*) {}
const GlPlatformOps kEgl = vexlan_test::egl_platform(egl_swap);

struct Rgb {
    int r, g, b;
};
// The window pixel (x, y), counted from the top left: r, g, b.
Rgb window_at(int x, int y) {
    auto read = reinterpret_cast<void (*)(int, int, int, int, unsigned, unsigned, void*)>(
        eglGetProcAddress("glReadPixels"));
    uint8_t rgba[4] = {};
    read(x, 479 - y, 1, 1, 0x1908 /* GL_RGBA */, 0x1401 /* GL_UNSIGNED_BYTE */, rgba);
    return {rgba[0], rgba[1], rgba[2]};
}
// The window pixel at the centre of VRAM pixel (x, y) of a 320 x 240 display at the origin.
Rgb picture_at(int x, int y) {
    gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
    return window_at(x * 2 + 1, y * 2 + 1);
}
bool near(Rgb a, Rgb b) { return std::abs(a.r - b.r) <= 8 && std::abs(a.g - b.g) <= 8 && std::abs(a.b - b.b) <= 8; }
Rgb of_word(uint16_t w) { return {(w & 31) * 255 / 31, ((w >> 5) & 31) * 255 / 31, ((w >> 10) & 31) * 255 / 31}; }
std::string text(Rgb c) {
    return std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b);
}

constexpr Rgb kGreen = {0, 255, 0};  // the replacement; no texel of the page is near it

// The renderer on the pbuffer at `scale` (1x unless given), installed as the GPU's backend over a fresh GPU: 1 running, 0 it failed to
// start, -1 no EGL display on this machine.
int start_renderer(int scale = 1) {
    gl_renderer_set_platform(&kEgl);
    if (egl_display() == EGL_NO_DISPLAY) return -1;
    GL_BACKEND.set_scale(scale);
    testing::internal::CaptureStdout();
    const int ready = gl_renderer_init_context(nullptr);
    testing::internal::GetCapturedStdout();
    if (ready != 1) return 0;
    gr_set_backend_ops(&GL_BACKEND, GR_BACKEND_OPENGL);
    gpu_init();
    return 1;
}
void stop_renderer() {
    gr_set_backend_ops(&SW_BACKEND, GR_BACKEND_SOFTWARE);
    gl_renderer_shutdown();
    gl_renderer_set_platform(nullptr);
}

struct texture_replace_gl : ::testing::Test {
    ScratchDir dir{"gl-replace"};
    fs::path root = dir.path / "pack";
    // 64 x 16 texels at 4 bits, of one colour, so a picture point does not depend on the present's exact scaling.
    const std::vector<uint16_t> texture = std::vector<uint16_t>(16 * 16, 0x3333);
    const std::vector<uint16_t> clut = words(16, 0x4001);
    int scale = 1;

    void SetUp() override {
        const int started = start_renderer(scale);
        if (started < 0) GTEST_SKIP() << "no EGL display can be created on this machine";
        ASSERT_EQ(started, 1);
        gl_renderer_set_dithering(0);
        gp0({0xE3000000u, 0xE4000000u | (511u << 10) | 1023u, 0xE5000000u});

        const std::string name = p4_upload_name(texture, clut);
        // Four times the native size, as HD packs are.
        std::vector<uint8_t> px(256 * 64 * 4);
        for (size_t i = 0; i < px.size(); i += 4) px[i + 1] = 255, px[i + 3] = 255;
        write_png(root / "replacements" / (name + ".png"), 256, 64, px);
    }
    void TearDown() override {
        gpu_hd_textures_shutdown();
        stop_renderer();
    }

    void configure() { texture_test::configure_hd_pack(root); }
    void upload_texture() {
        upload(kClutX, kClutY, 16, 1, clut);
        upload(kPageX, 0, 16, 16, texture);
    }
    // Waits until the pack hands out the decoded image, so the renderer's own lookup finds it ready.
    void wait_for_decode() {
        GpuHdTextureImage image{};
        const int box[4] = {0, 0, 63, 15};
        ASSERT_EQ(settle([&] {
                      gpu_hd_textures_release_image(&image);
                      return gpu_hd_textures_acquire_draw(kTexpage, kClutX, kClutY, box, 0, 0, &image);
                  }),
                  1);
        gpu_hd_textures_release_image(&image);
    }
    // A raw-textured 64 x 16 sprite of the whole texture at (x, y).
    void draw_sprite(int x, int y) {
        gp0({0xE1000000u | kTexpage, 0x65000000u, uint32_t(y) << 16 | uint32_t(x),
             uint32_t((kClutY << 6) | (kClutX >> 4)) << 16, 16u << 16 | 64u});
    }
    // The page's own colour.
    Rgb native() const { return of_word(clut[3]); }
    GpuHdTextureDiag diag() {
        GpuHdTextureDiag d;
        gpu_hd_textures_get_diag(&d);
        return d;
    }
};

TEST_F(texture_replace_gl, a_replaced_texture_shows_the_replacement_where_the_sprite_was_drawn) {
    configure();
    upload_texture();
    wait_for_decode();
    draw_sprite(0, 100);
    draw_sprite(100, 100);
    const struct {
        int x, y;
    } inside[] = {{1, 101}, {37, 108}, {62, 114}, {101, 101}, {162, 114}};
    for (const auto& p : inside) {
        const Rgb got = picture_at(p.x, p.y);
        EXPECT_TRUE(near(got, kGreen)) << "at " << p.x << "," << p.y << ": " << text(got);
    }
    // Outside the sprites the picture is untouched, and the VRAM words keep the page's own texels.
    EXPECT_TRUE(near(picture_at(70, 108), Rgb{0, 0, 0}));
    EXPECT_TRUE(near(picture_at(37, 99), Rgb{0, 0, 0}));
    const uint16_t* vram = gpu_get_vram();
    EXPECT_TRUE(near(of_word(vram[108 * 1024 + 37] & 0x7FFF), native()));
    // Both draws were drawn with the replacement, uploaded once into the renderer's cache.
    const GpuHdTextureDiag d = diag();
    EXPECT_EQ(d.applied_draws, 2u);
    EXPECT_EQ(d.gl_uploads, 1u);

    // Reset tracking empties the cache: the texture uploaded again is uploaded into it again.
    gpu_hd_textures_reset_tracking();
    draw_sprite(200, 100);
    EXPECT_TRUE(near(picture_at(237, 108), native())) << text(picture_at(237, 108));
    upload_texture();
    wait_for_decode();
    draw_sprite(200, 100);
    EXPECT_TRUE(near(picture_at(237, 108), kGreen)) << text(picture_at(237, 108));
    EXPECT_EQ(diag().gl_uploads, 2u);
}

TEST_F(texture_replace_gl, without_the_pack_the_page_own_texels_are_drawn) {
    upload_texture();
    draw_sprite(0, 100);
    for (const auto& [x, y] : {std::pair{1, 101}, {37, 108}, {62, 114}}) {
        const Rgb got = picture_at(x, y);
        EXPECT_TRUE(near(got, native())) << "at " << x << "," << y << ": " << text(got);
    }
    // A pack with replacements off draws them as well.
    char error[256];
    testing::internal::CaptureStdout();
    ASSERT_EQ(gpu_hd_textures_configure(root.string().c_str(), 0, 0, error, sizeof error), 1) << error;
    testing::internal::GetCapturedStdout();
    upload_texture();
    draw_sprite(0, 200);
    EXPECT_TRUE(near(picture_at(37, 208), native())) << text(picture_at(37, 208));
}

TEST_F(texture_replace_gl, transparent_replacement_texels_and_compositions_follow_the_image_mode) {
    // The replacement's left half green, its right half red but fully transparent.
    std::vector<uint8_t> px(256 * 64 * 4);
    for (size_t i = 0; i < px.size(); i += 4)
        if ((i / 4) % 256 < 128)
            px[i + 1] = 255, px[i + 3] = 255;
        else
            px[i] = 255;
    write_png(root / "replacements" / (p4_upload_name(texture, clut) + ".png"), 256, 64, px);
    configure();
    upload_texture();
    wait_for_decode();
    gp0({0x02FF0000u, uint32_t(100) << 16, uint32_t(140) << 16 | 320u});  // blue behind the sprites
    draw_sprite(0, 100);
    // Twice as wide as the texture: the part covers only the left half of the draw, which is then composed.
    gp0({0xE1000000u | kTexpage, 0x65000000u, uint32_t(200) << 16, uint32_t((kClutY << 6) | (kClutX >> 4)) << 16,
         16u << 16 | 128u});
    const Rgb beyond = of_word(clut[0]), blue = {0, 0, 255};  // VRAM past the texture is 0: index 0
    const struct {
        int x, y;
        Rgb want;
    } cases[] = {
        {10, 108, kGreen}, {50, 108, blue},                       // a single part
        {10, 208, kGreen}, {50, 208, blue}, {100, 208, beyond},  // a composition
    };
    for (const auto& c : cases) {
        const Rgb got = picture_at(c.x, c.y);
        EXPECT_TRUE(near(got, c.want)) << "at " << c.x << "," << c.y << ": " << text(got);
    }
    EXPECT_EQ(diag().composition_builds, 1u);
}

// ---- a replaced texture drawn above the native resolution ----

// The whole 640 x 480 window, rows from the top: r, g, b.
std::vector<Rgb> window_pixels() {
    auto read = reinterpret_cast<void (*)(int, int, int, int, unsigned, unsigned, void*)>(
        eglGetProcAddress("glReadPixels"));
    std::vector<uint8_t> rgba(640 * 480 * 4);
    read(0, 0, 640, 480, 0x1908 /* GL_RGBA */, 0x1401 /* GL_UNSIGNED_BYTE */, rgba.data());
    std::vector<Rgb> out(640 * 480);
    for (int y = 0; y < 480; y++)
        for (int x = 0; x < 640; x++) {
            const uint8_t* p = &rgba[((479 - y) * 640 + x) * 4];
            out[y * 640 + x] = {p[0], p[1], p[2]};
        }
    return out;
}

// At 2x the 320 x 240 display fills the window one internal pixel to one window pixel.
struct texture_replace_scaled : texture_replace_gl {
    texture_replace_scaled() { scale = 2; }
};

// A replacement of four upright bands (red, green, blue, white across its width, 16 texels each) covers every window
// pixel of a sprite at 2x with the band that lies there: the whole texture, and glyph-sized parts of it as a font
// draws them. No pixel shows a texel the sprite does not draw or the page's own colour along a sprite's edges, none
// spills past them, and the bands keep their places (inside a sprite the filter blends a band boundary's two bands).
// The image four times the texture's size, as HD packs are, and of its very size, where the filter's reach is a
// whole texel.
TEST_F(texture_replace_scaled, sprites_show_only_their_own_part_of_the_replacement_at_2x) {
    const Rgb bands[4] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};
    const struct {
        int x, y, u, v, w, h;  // the sprite's place and size and its first texel
    } sprites[] = {
        {40, 40, 0, 0, 64, 16},   // the whole texture
        {40, 80, 16, 0, 16, 16},  // one band
        {80, 80, 24, 4, 16, 8},   // across a band boundary, off the texture's top
        {120, 80, 56, 8, 8, 8},   // the last texels
    };
    for (const int factor : {4, 1}) {
        const int iw = 64 * factor, ih = 16 * factor;
        std::vector<uint8_t> px(size_t(iw) * ih * 4);
        for (size_t i = 0; i < px.size(); i += 4) {
            const Rgb c = bands[int((i / 4) % size_t(iw)) / (16 * factor)];
            px[i] = uint8_t(c.r), px[i + 1] = uint8_t(c.g), px[i + 2] = uint8_t(c.b), px[i + 3] = 255;
        }
        write_png(root / "replacements" / (p4_upload_name(texture, clut) + ".png"), iw, ih, px);
        gpu_hd_textures_shutdown();
        configure();
        upload_texture();
        wait_for_decode();
        gp0({0x02000000u, 0u, 240u << 16 | 320u});  // black
        const uint64_t applied = diag().applied_draws;
        for (const auto& s : sprites)
            gp0({0xE1000000u | kTexpage, 0x65000000u, uint32_t(s.y) << 16 | uint32_t(s.x),
                 uint32_t((kClutY << 6) | (kClutX >> 4)) << 16 | uint32_t(s.v) << 8 | uint32_t(s.u),
                 uint32_t(s.h) << 16 | uint32_t(s.w)});
        EXPECT_EQ(diag().applied_draws - applied, 4u) << factor << "x";
        gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
        const std::vector<Rgb> window = window_pixels();
        for (const auto& s : sprites) {
            int wrong = 0, page = 0;
            std::string first;
            // The sprite's window pixels and a frame of two pixels around them.
            for (int y = 2 * s.y - 2; y < 2 * (s.y + s.h) + 2; y++)
                for (int x = 2 * s.x - 2; x < 2 * (s.x + s.w) + 2; x++) {
                    const Rgb got = window[y * 640 + x];
                    if (near(got, native())) page++;
                    const bool inside = x >= 2 * s.x && x < 2 * (s.x + s.w) && y >= 2 * s.y && y < 2 * (s.y + s.h);
                    const int half_texel = 2 * s.u + (x - 2 * s.x);
                    // Inside the sprite the filter may blend the two bands of a boundary over a pixel either side.
                    const bool boundary = (half_texel % 32 == 0 || half_texel % 32 == 31) && x > 2 * s.x &&
                                          x < 2 * (s.x + s.w) - 1;
                    const bool ok = !inside ? near(got, Rgb{0, 0, 0})
                                            : near(got, bands[half_texel / 32]) || (boundary && !near(got, native()));
                    if (!ok && wrong++ == 0) first = std::to_string(x) + "," + std::to_string(y) + ": " + text(got);
                }
            EXPECT_EQ(wrong, 0) << factor << "x, sprite at " << s.x << "," << s.y << ", the first wrong pixel at " << first;
            EXPECT_EQ(page, 0) << factor << "x, sprite at " << s.x << "," << s.y << ": pixels of the page's own colour";
        }
    }
}

// ---- movie frames replaced by the movie pack's HD frames ----

constexpr Rgb kBlue = {0, 0, 255};

std::vector<uint8_t> solid(int w, int h, Rgb c) {
    std::vector<uint8_t> px(size_t(w) * h * 4);
    for (size_t i = 0; i < px.size(); i += 4)
        px[i] = uint8_t(c.r), px[i + 1] = uint8_t(c.g), px[i + 2] = uint8_t(c.b), px[i + 3] = 255;
    return px;
}

std::string movie_json() {
    char json[1024];
    gpu_fmv_hd_debug_json(json, sizeof json);
    return json;
}

struct texture_movie_hd_gl : ::testing::Test {
    ScratchDir dir{"gl-movie"};
    uint64_t presents = 0;

    void SetUp() override {
        // Two source frames (grey 50 from sector 0, grey 200 from sector 10) with 16:9 HD frames green and blue.
        write_text(dir.path / "liste.txt", "intro\n");
        write_bytes(dir.path / "intro" / "index.bin", index_file({50, 200}, {0, 10}));
        write_png(dir.path / "intro" / "frames" / "000000.png", 16, 9, solid(16, 9, kGreen));
        write_png(dir.path / "intro" / "frames" / "000001.png", 16, 9, solid(16, 9, kBlue));
        setenv("PSX_FMV_HD_DIR", dir.str().c_str(), 1);
        const int started = start_renderer();
        if (started < 0) GTEST_SKIP() << "no EGL display can be created on this machine";
        ASSERT_EQ(started, 1);
        gl_renderer_note_present_depth24(1);
    }
    void TearDown() override {
        stop_renderer();
        unsetenv("PSX_FMV_HD_DIR");
    }
    // The 24-bit display showing a picture of one grey, decoded as the movie decoder's frame `serial` once the drive
    // delivered sector `delivered`.
    void present(uint8_t grey, int32_t delivered, uint32_t serial) {
        const std::vector<uint32_t> px = grey_frame(grey);
        ++presents;
        gl_renderer_present(px.data(), 32, 24, 0, 0, 0,
                            FmvHdTimeline{presents * 1000, presents, 1, 1, 0, delivered, serial});
    }
    // Presents the picture until the window's centre shows `want` (the HD frame may still be decoding); 1 when it did.
    int present_until(uint8_t grey, int32_t delivered, uint32_t serial, Rgb want) {
        return settle([&] {
            present(grey, delivered, serial);
            return near(window_at(320, 240), want);
        });
    }
};

TEST_F(texture_movie_hd_gl, movie_frames_reach_the_window_as_hd_frames_letterboxed_at_their_own_aspect) {
    ASSERT_EQ(present_until(50, 5, 1, kGreen), 1) << text(window_at(320, 240));
    // 16:9 in 640 x 480: rows 60 to 419, black above and below.
    for (const auto& [y, want] : {std::pair{30, Rgb{0, 0, 0}}, {61, kGreen}, {418, kGreen}, {450, Rgb{0, 0, 0}}})
        EXPECT_TRUE(near(window_at(320, y), want)) << "row " << y << ": " << text(window_at(320, y));
    EXPECT_TRUE(near(window_at(2, 240), kGreen)) << "the full width";

    // The next source frame, once its sectors are in: the next HD frame, of the same size, uploaded anew.
    ASSERT_EQ(present_until(200, 12, 2, kBlue), 1) << text(window_at(320, 240));

    // A picture the pack does not know is shown as it is.
    present(120, 12, 3);
    EXPECT_TRUE(near(window_at(320, 240), Rgb{120, 120, 120})) << text(window_at(320, 240));

    // The renderer's shutdown stops the movie module too.
    gl_renderer_shutdown();
    EXPECT_NE(movie_json().find("\"init\":0,"), std::string::npos) << movie_json();
}

TEST_F(texture_movie_hd_gl, a_present_of_any_other_display_forgets_the_movie_being_matched) {
    const struct {
        const char* what;
        void (*present_other)();
    } cases[] = {
        {"the display area of VRAM", [] { gl_renderer_present_vram(0, 0, 320, 240, 0, 0); }},
        {"a CPU image of a display that is not 24-bit",
         [] {
             gl_renderer_note_present_depth24(0);
             const std::vector<uint32_t> px = grey_frame(50);
             gl_renderer_present(px.data(), 32, 24, 0, 0, 0, FmvHdTimeline{1u << 30, 1u << 30, 1, 1, 0, 5, 1});
             gl_renderer_note_present_depth24(1);
         }},
        {"a black frame", [] { gl_renderer_present_blank(); }},
    };
    uint32_t serial = 0;
    for (const auto& c : cases) {
        ASSERT_EQ(present_until(50, 5, ++serial, kGreen), 1) << c.what;
        EXPECT_NE(movie_json().find("\"cur_src\":[0,0]"), std::string::npos) << c.what << ": " << movie_json();
        c.present_other();
        EXPECT_NE(movie_json().find("\"cur_src\":[-1,-1]"), std::string::npos) << c.what << ": " << movie_json();
    }
    // Shown without the movie pack when the display is not 24-bit: the picture itself.
    cases[1].present_other();
    EXPECT_TRUE(near(window_at(320, 240), Rgb{50, 50, 50})) << text(window_at(320, 240));
}

}  // namespace
