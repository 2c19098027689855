// A 3D scene projected by the geometry engine and drawn by the software rasterizer: in 16:9 projection mode the
// posts beyond the 4:3 frame's edges move into it, so the picture shows the wider view.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/hw/gpu/gpu_test_backend.h"
#include "hw/gpu/gpu.h"
#include "hw/gpu/widescreen/gpu_widescreen.h"
#include "runtime/cpu/gte/gte.h"
#include "runtime/cpu/gte/gte_projection.h"
#include "test_support.h"

extern "C" uint64_t s_frame_count;
extern "C" void sw_vram_sha256_hex(const uint16_t* vram, char hex[65]);

using Vexlan::GTE::GTEState;

namespace {

// Nine posts, 40 units wide and 200 high, every 100 units across at depth 500; the camera's H is 250, so 4:3 puts
// them 50 pixels apart, 20 wide, and the outer two beyond the 320-pixel frame.
void draw_posts() {
    gpu_test::gp0({0xE1000000, 0xE3000000, 0xE4000000 | (239u << 10) | 319u, 0xE5000000 | (120u << 11) | 160u});
    gpu_test::gp0({0x02000000, 0, (240u << 16) | 320u});  // clear the frame
    GTEState s{};
    for (int i = 0; i < 3; i++) s.rt[i][i] = 0x1000;
    s.tr[2] = 500;
    s.h = 250;
    for (int k = -4; k <= 4; k++) {
        const int16_t x0 = int16_t(k * 100 - 20), x1 = int16_t(k * 100 + 20);
        const int16_t corners[4][2] = {{x0, -100}, {x1, -100}, {x0, 100}, {x1, 100}};
        uint32_t sxy[4];
        for (int v = 0; v < 4; v++) {
            s.v[0][0] = corners[v][0];
            s.v[0][1] = corners[v][1];
            s.v[0][2] = 0;
            Vexlan::GTE::gte_rtps(&s, 0x01u | (1u << 19));
            sxy[v] = s.sxy[2];
        }
        const uint32_t colour = 0x2020E0u + uint32_t(k + 4) * 0x1800u;
        gpu_test::gp0({0x28000000 | colour, sxy[0], sxy[1], sxy[2], sxy[3]});
    }
}

// Columns of the 320-pixel frame that show a post.
int covered_columns() {
    int n = 0;
    for (int x = 0; x < 320; x++) n += gpu_test::vram_at(x, 120) != 0;
    return n;
}

struct widescreen_scene : ::testing::Test {
    void SetUp() override {
        s_frame_count = 100;
        gpu_test::fresh_gpu();
        gpu_write_gp1(0x08000001);
        gpu_write_gp1(0x03000000);
    }
    void TearDown() override {
        gte_set_display_aspect(4, 3);
        gpu_ws_configure(4, 3, 0, 0, 0);
        gpu_ws_set_full_2d(0);
    }
};

TEST_F(widescreen_scene, projection_mode_fills_the_wider_view) {
    draw_posts();
    const int narrow = covered_columns();
    EXPECT_EQ(gpu_test::vram_at(25, 120), 0);  // between posts

    gte_set_display_aspect(16, 9);
    gpu_ws_configure(16, 9, 0, 0, 1);
    gpu_ws_set_full_2d(1);  // gameplay: the frame is not presented as 4:3
    ASSERT_EQ(gpu_ws_present_native_43(), 0);
    draw_posts();
    const int wide = covered_columns();
    // Nine posts of 15 columns each fit, where 4:3 showed seven of 20.
    EXPECT_EQ(narrow, 7 * 20);
    EXPECT_EQ(wide, 9 * 15);
    EXPECT_NE(gpu_test::vram_at(12, 120), 0);   // the outermost posts are now inside
    EXPECT_NE(gpu_test::vram_at(307, 120), 0);

    const std::filesystem::path png = vexlan_test::temp_dir("widescreen_scene") / "scene_16_9.png";
    ASSERT_EQ(gpu_display_write_png(png.string().c_str()), 0);
    EXPECT_GT(std::filesystem::file_size(png), 100u);
    char hex[65];
    sw_vram_sha256_hex(gpu_get_vram(), hex);
    EXPECT_EQ(std::string(hex), "03d35bc774f674e1c4db2e47e24fb705bb5ba1d289a32ea651b032d485a3be12") << "picture: " << png;
}

}  // namespace
