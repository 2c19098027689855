#include "hw/gpu/gpu_render.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_hd_textures.h"

namespace {

using vexlan_test::fake_hd_calls;

// A recording backend: every slot the tests touch logs its call in order with the hook calls.
std::vector<std::string>& log() { return fake_hd_calls; }
void rec(const std::string& s) { log().push_back(s); }

int s_area[4] = {0, 0, 1023, 511};
void t_copy(int sx, int sy, int dx, int dy, int w, int h) { rec("copy"); }
void t_fill(int, int, int, int, uint16_t c) { rec("fill " + std::to_string(c)); }
uint16_t t_read(int x, int y) {
    rec("read " + std::to_string(x) + " " + std::to_string(y));
    return 0x1234;
}
void t_in(int, int, int, int, const uint16_t*) { rec("transfer_in"); }
void t_open(int open) { rec("open " + std::to_string(open)); }
void t_note(int kind, int a1, int a2, int a3, int a4, int a5, int a6) {
    rec("note " + std::to_string(kind) + " " + std::to_string(a1) + " " + std::to_string(a2) + " " +
        std::to_string(a3) + " " + std::to_string(a4) + " " + std::to_string(a5) + " " + std::to_string(a6));
}
void t_get_area(int* l, int* t, int* r, int* b) { *l = s_area[0], *t = s_area[1], *r = s_area[2], *b = s_area[3]; }
void t_flat_tri(int, int, int, int, int, int, uint16_t) { rec("tri"); }
void t_tex_tri(int, int, int, int, int, int, int, int, int, int, int, int, int, int, int) { rec("textri"); }
void t_tex_rect(int, int, int, int, int, int, int, int, int) { rec("texrect"); }

gpu_backend_ops recording_table() {
    gpu_backend_ops t{};
    t.name = "recorder";
    t.copy_rect = t_copy;
    t.fill_rect = t_fill;
    t.vram_read = t_read;
    t.vram_transfer_in = t_in;
    t.get_draw_area = t_get_area;
    t.draw_flat_triangle = t_flat_tri;
    t.draw_textured_triangle = t_tex_tri;
    t.draw_textured_rect = t_tex_rect;
    return t;
}

struct gpu_render : ::testing::Test {
    gpu_backend_ops table = recording_table();
    void SetUp() override {
        log().clear();
        vexlan_test::fake_hd_active = 1;
        vexlan_test::fake_hd_dump = 0;
        s_area[0] = 0, s_area[1] = 0, s_area[2] = 1023, s_area[3] = 511;
    }
    void TearDown() override {
        vexlan_test::fake_hd_active = 0;
        vexlan_test::fake_hd_dump = 0;
        gr_set_backend(0);
    }
    void use(int kind) { gr_set_backend_ops(&table, kind); }
};

TEST_F(gpu_render, table_has_a_name_and_44_operations) {
    EXPECT_EQ(sizeof(gpu_backend_ops), 45 * sizeof(void*));
    EXPECT_EQ(offsetof(gpu_backend_ops, init), 1 * sizeof(void*));
    EXPECT_EQ(offsetof(gpu_backend_ops, fill_rect), 13 * sizeof(void*));
    EXPECT_EQ(offsetof(gpu_backend_ops, render_display), 24 * sizeof(void*));
    EXPECT_EQ(offsetof(gpu_backend_ops, render_wide_display), 39 * sizeof(void*));
    EXPECT_EQ(offsetof(gpu_backend_ops, wide_feedback_rect), 44 * sizeof(void*));
}

TEST_F(gpu_render, unavailable_backends_fall_back_to_software_with_one_message) {
    for (int kind : {1, 2}) {
        ::testing::internal::CaptureStdout();
        gr_set_backend(kind);
        std::string out = ::testing::internal::GetCapturedStdout();
        const char* name = kind == 1 ? "opengl" : "vulkan";
        EXPECT_EQ(out, std::string("vexlan: renderer = ") + name +
                           " requested but unavailable — falling back to software\n");
        EXPECT_EQ(gr_backend(), 0);
        EXPECT_EQ(gr_current_ops(), &SW_BACKEND);
    }
    ::testing::internal::CaptureStdout();
    gr_set_backend(7);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(gr_backend(), 0);
}

TEST_F(gpu_render, empty_optional_slots_are_skipped_with_zero_results) {
    use(0);
    gr_set_dither(1);
    gr_set_precise_triangle(1, 0, 0, 0, 0, 0, 0);
    gr_wide_configure(400, 40);
    gr_vram_upload_set_open(1);
    EXPECT_EQ(gr_wide_set_target(0), 0);
    EXPECT_EQ(gr_wide_dump_full(nullptr, 0, nullptr, nullptr, 0), 0);
    EXPECT_EQ(gr_render_display(nullptr, 0, 0, 0, 1, 1), 0);
    EXPECT_EQ(gr_wide_supported(), 0);
    EXPECT_TRUE(log().empty());
}

TEST_F(gpu_render, fill_truncates_colour_and_invalidates_after_drawing) {
    use(0);
    gr_fill_rect(16, 32, 64, 8, 0x18001u);
    EXPECT_EQ(log(), (std::vector<std::string>{"fill 32769", "invalidate 16 32 64 8"}));
    log().clear();
    table.hd_texture_note = t_note;
    gr_fill_rect(1, 2, 3, 4, 5);
    EXPECT_EQ(log(), (std::vector<std::string>{"fill 5", "note 0 1 2 3 4 0 0"}));
}

TEST_F(gpu_render, copy_hook_orders) {
    vexlan_test::fake_hd_active = 0;
    use(0);
    gr_copy_rect(1, 2, 3, 4, 5, 6);
    EXPECT_EQ(log(), (std::vector<std::string>{"copy"}));

    vexlan_test::fake_hd_active = 1;
    log().clear();
    use(2);  // Vulkan: CPU VRAM made current before and after
    gr_copy_rect(1, 2, 3, 4, 5, 6);
    EXPECT_EQ(log(), (std::vector<std::string>{"read 0 0", "begin_copy 1 2 3 4 5 6", "copy", "read 0 0", "end_copy"}));

    log().clear();
    table.hd_texture_note = t_note;
    gr_copy_rect(1, 2, 3, 4, 5, 6);
    EXPECT_EQ(log(), (std::vector<std::string>{"note 3 3 4 5 6 1 2", "copy", "note 4 0 0 0 0 0 0"}));
}

TEST_F(gpu_render, upload_brackets_open_state) {
    table.vram_upload_open = t_open;
    use(0);
    uint16_t px[4] = {};
    gr_vram_upload_begin(8, 9, 2, 2);
    gr_vram_upload_commit(8, 9, 2, 2, px);
    EXPECT_EQ(log(), (std::vector<std::string>{"open 1", "begin_upload 8 9 2 2", "transfer_in", "track_upload 8 9 2 2",
                                               "open 0"}));
}

TEST_F(gpu_render, primitive_invalidation_is_clipped_to_the_draw_area) {
    use(0);
    s_area[0] = 10, s_area[1] = 10, s_area[2] = 100, s_area[3] = 50;
    gr_draw_flat_triangle(0, 0, 20, 5, 5, 30, 0);
    EXPECT_EQ(log(), (std::vector<std::string>{"tri", "invalidate 10 10 11 21"}));
    log().clear();
    gr_draw_flat_triangle(200, 200, 220, 205, 205, 230, 0);  // outside: nothing
    EXPECT_EQ(log(), (std::vector<std::string>{"tri"}));
}

struct ObserveCase {
    const char* what;
    bool triangle;
    int args[12];  // rect: x y w h u v; triangle: x0 y0 u0 v0 x1 y1 u1 v1 x2 y2 u2 v2
    int u_lo, v_lo, u_hi, v_hi;
};

TEST_F(gpu_render, observed_texel_ranges) {
    vexlan_test::fake_hd_dump = 1;
    vexlan_test::fake_hd_active = 0;
    use(0);
    gr_set_texture_window(0);  // the observer reports the last window set, whichever test set it
    const ObserveCase cases[] = {
        {"rect in block", false, {0, 0, 16, 16, 240, 0}, 240, 0, 255, 15},
        {"rect crossing a block", false, {0, 0, 16, 16, 248, 0}, 0, 0, 255, 15},
        // v grows with y only: the last texel row is never reached.
        {"triangle v down", true, {0, 0, 5, 10, 32, 0, 5, 10, 0, 32, 5, 42}, 5, 10, 5, 41},
        // u grows with x only: max - 1 on u; v constant.
        {"triangle u right", true, {0, 0, 0, 7, 32, 0, 32, 7, 0, 32, 0, 7}, 0, 7, 31, 7},
    };
    for (const ObserveCase& c : cases) {
        log().clear();
        const int* a = c.args;
        if (c.triangle)
            gr_draw_textured_triangle(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9], a[10], a[11], 64, 480,
                                      5);
        else
            gr_draw_textured_rect(a[0], a[1], a[2], a[3], a[4], a[5], 64, 480, 5);
        std::string want = "observe 5 64 480 " + std::to_string(c.u_lo) + " " + std::to_string(c.v_lo) + " " +
                           std::to_string(c.u_hi) + " " + std::to_string(c.v_hi) + " 0 0";
        ASSERT_FALSE(log().empty()) << c.what;
        EXPECT_EQ(log()[0], want) << c.what;
    }
    // A perspective-correct triangle observes plain min and max, once.
    log().clear();
    gr_set_perspective_triangle(1, 1.0f, 0.5f, 0.25f);
    gr_draw_textured_triangle(0, 0, 5, 10, 32, 0, 5, 10, 0, 32, 5, 42, 64, 480, 5);
    EXPECT_EQ(log()[0], "observe 5 64 480 5 10 5 42 0 0");
    log().clear();
    gr_draw_textured_triangle(0, 0, 5, 10, 32, 0, 5, 10, 0, 32, 5, 42, 64, 480, 5);
    EXPECT_EQ(log()[0], "observe 5 64 480 5 10 5 41 0 0");
    // The OpenGL backend observes on its own.
    log().clear();
    use(1);
    gr_draw_textured_rect(0, 0, 16, 16, 240, 0, 64, 480, 5);
    EXPECT_EQ(log(), (std::vector<std::string>{"texrect"}));
}

TEST_F(gpu_render, observer_carries_texture_window_and_semi) {
    vexlan_test::fake_hd_dump = 1;
    vexlan_test::fake_hd_active = 0;
    use(0);
    gr_set_texture_window(0xABCDE);
    gr_set_semi_transparency(1, 2);
    gr_draw_textured_rect(0, 0, 8, 8, 0, 0, 0, 0, 0);
    EXPECT_EQ(log()[0], "observe 0 0 0 0 0 7 7 703710 1");
}

}  // namespace
