#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <utility>
#include <vector>

#include "fake_gpu_services.h"
#include "gpu_test_backend.h"
#include "hw/gpu/gpu.h"
#include "mods/mod_plugin_registry.h"
#include "mods/mod_runtime.h"
#include "runtime/bus/interrupts.h"
#include "runtime/psx_video_timing.h"
#include "sio_driver.h"
#include "test_support.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#include <stb/stb_image.h>  // the implementation is in gpu_sw_renderer_test.cpp
#pragma GCC diagnostic pop

using gpu_test::gp0;

extern "C" uint32_t i_stat;

namespace {

struct gpu_display : ::testing::Test {
    void SetUp() override {
        gpu_test::fresh_gpu();
        gpu_write_gp1(0x03000000);
    }
    static GpuDisplayInfo info() {
        GpuDisplayInfo i;
        gpu_get_display_info(&i);
        return i;
    }
    static void set_range(uint32_t y1, uint32_t y2) { gpu_write_gp1(0x07000000 | (y2 << 10) | y1); }
    static void set_mode(uint32_t bits) { gpu_write_gp1(0x08000000 | bits); }
};

struct gpu_vblank : gpu_display {
    void SetUp() override {
        gpu_display::SetUp();
        vexlan_test::fake_netplay_active = 0;
        vexlan_test::fake_sticky_pc = 0;
        psx_irq_clear_resume_latches();
        arm_vblank_probe();
        probe_calls = 0;
        gpu_vblank_clear_deferred_present();
        callbacks = 0;
        gpu_set_vblank_callback(count_callback);
    }
    void TearDown() override {
        gpu_set_vblank_callback(nullptr);
        vexlan_test::fake_netplay_active = 0;
    }
    static inline int callbacks = 0;
    static inline uint32_t istat_seen = 0;
    static inline int mod_calls_seen = 0;
    // A mod plan whose one plugin notes each vblank and the interrupt status it saw.
    static inline int probe_calls = 0;
    static inline uint32_t probe_istat = 0;
    static void arm_vblank_probe() {
        const bool armed = [] {
            VexlanV4::mod_register_vblank_plugin("test.vblank_probe", [] {
                probe_calls += 1;
                probe_istat = i_stat;
            });
            const auto root = vexlan_test::temp_dir("gpu_vblank_mods");  // this process's own: runs side by side
            if (!VexlanV4::mod_runtime_initialize(root, "TEST", 0x80010000u, {})) return false;
            VexlanV4::ModResolution plan;
            plan.ok = true;
            plan.plugins.push_back({.id = "test.vblank_probe", .package = {}, .feature = {}});
            VexlanV4::mod_runtime_install_plan(std::move(plan));
            mod_runtime_activate_plugins();
            return true;
        }();
        ASSERT_TRUE(armed);
    }
    static void count_callback() {
        callbacks += 1;
        istat_seen = i_stat;
        mod_calls_seen = probe_calls;
    }
};

// ---------------------------------------------------------------------------------------------------------------
// Geometry

TEST_F(gpu_display, widths) {
    struct Case {
        uint32_t mode, x1, x2, width;
    } cases[] = {
        {1, 608, 3168, 320},   // (2560 / 8 + 2) & ~3
        {1, 608, 608, 320},    // empty range: the base width
        {0, 608, 3168, 256},   // 2560 / 10 + 2 = 258 -> 256
        {2, 608, 3168, 512},   // 2560 / 5 + 2 = 514 -> 512
        {3, 608, 3168, 640},   // 2560 / 4 + 2 = 642 -> 640
        {3, 0, 4095, 640},     // capped
        {1, 100, 101, 4},      // 0 becomes 4
        {0x40, 608, 3168, 364},  // 368-pixel mode: 2560 / 7 + 2 = 367 -> 364
        {0x40, 3000, 100, 368},
    };
    for (const Case& c : cases) {
        set_mode(c.mode);
        gpu_write_gp1(0x06000000 | (c.x2 << 12) | c.x1);
        EXPECT_EQ(info().width, c.width) << c.mode << " " << c.x1 << " " << c.x2;
    }
}

TEST_F(gpu_display, vertical_placement) {
    struct Case {
        uint32_t mode, y1, y2;
        uint32_t height, frame_height, first_line, cropped;
        int32_t offset;
    } cases[] = {
        // NTSC, 15-bit
        {0x00, 16, 256, 240, 240, 0, 0, 0},
        {0x00, 0, 240, 224, 224, 0, 0, -8},
        {0x00, 300, 200, 240, 240, 0, 0, 0},    // y1 >= y2
        {0x00, 300, 400, 0, 0, 0, 0, 0},        // clamped to nothing
        {0x24, 16, 256, 480, 480, 0, 0, 0},     // interlaced
        // PAL
        {0x08, 300, 200, 240, 240, 0, 0, 0},    // y1 >= y2 reports 240 like NTSC
        {0x2C, 300, 200, 480, 480, 0, 0, 0},
        {0x2C, 20, 308, 512, 512, 0, 0, 2},     // 576 interlaced lines capped at 512
        // 24-bit
        {0x10, 0, 240, 224, 240, 0, 16, -8},
        {0x10, 40, 256, 216, 240, 24, 0, 12},
        {0x34, 0, 240, 448, 480, 0, 32, -16},
        {0x18, 20, 308, 288, 288, 0, 0, 1},
        {0x10, 300, 200, 240, 240, 0, 0, 0},
    };
    for (const Case& c : cases) {
        set_mode(c.mode);
        set_range(c.y1, c.y2);
        const GpuDisplayInfo i = info();
        const std::string what = "mode " + std::to_string(c.mode) + " y " + std::to_string(c.y1) + ".." +
                                 std::to_string(c.y2);
        EXPECT_EQ(i.height, c.height) << what;
        EXPECT_EQ(i.frame_height, c.frame_height) << what;
        EXPECT_EQ(i.first_line, c.first_line) << what;
        EXPECT_EQ(i.cropped_lines, c.cropped) << what;
        EXPECT_EQ(int32_t(i.screen_offset_y), c.offset) << what;
        EXPECT_EQ(i.depth24, (c.mode >> 4) & 1) << what;
    }
}

TEST_F(gpu_display, pixel_conversion_15_and_24_bit) {
    gpu_write_gp1(0x05000000 | (10 << 10) | 100);
    uint16_t* vram = gpu_get_vram();
    vram[10 * 1024 + 101] = 0x7C1F;  // blue + red
    uint8_t r, g, b;
    GpuDisplayInfo i = info();
    gpu_display_pixel_rgb(&i, 1, 0, &r, &g, &b);
    EXPECT_EQ(r, 255);
    EXPECT_EQ(g, 0);
    EXPECT_EQ(b, 255);
    EXPECT_EQ(gpu_display_pixel_argb(&i, 1, 0), 0xFFFF00FFu);

    set_mode(0x10);
    gpu_write_gp1(0x05000000 | (10 << 10) | 0);
    vram[10 * 1024 + 0] = 0x2211;  // row bytes 11 22 33 44 55 66
    vram[10 * 1024 + 1] = 0x4433;
    vram[10 * 1024 + 2] = 0x6655;
    i = info();
    EXPECT_EQ(gpu_display_pixel_argb(&i, 0, 0), 0xFF112233u);
    EXPECT_EQ(gpu_display_pixel_argb(&i, 1, 0), 0xFF445566u);
    EXPECT_NE(gpu_display_pixel_argb(&i, 681, 0), 0u);
    EXPECT_EQ(gpu_display_pixel_argb(&i, 682, 0), 0xFF000000u);  // crosses the row end
    std::vector<uint16_t> other(1024 * 512, 0);
    other[10 * 1024] = 0xABCD;
    gpu_display_pixel_rgb_in(other.data(), &i, 0, 0, &r, &g, &b);
    EXPECT_EQ(r, 0xCD);
    EXPECT_EQ(g, 0xAB);
}

// The screenshot: the display area at its output size, the shown pixels in place; black while the display is off.
TEST_F(gpu_display, the_shown_picture_as_a_png) {
    set_mode(0x01);  // 320 wide, 240 lines
    gpu_write_gp1(0x05000000 | (256 << 10) | 64);
    uint16_t* vram = gpu_get_vram();
    vram[256 * 1024 + 64] = 0x001F;          // red, at the top left
    vram[(256 + 239) * 1024 + 64 + 319] = 0x7C00;  // blue, at the bottom right
    vram[0] = 0x7FFF;                        // outside the shown area
    const auto dir = vexlan_test::temp_dir("gpu_display_png");
    const std::string path = (dir / "shot.png").string();
    for (const bool on : {true, false}) {
        gpu_write_gp1(on ? 0x03000000 : 0x03000001);
        ASSERT_EQ(gpu_display_write_png(path.c_str()), 0);
        int w = 0, h = 0, n = 0;
        unsigned char* img = stbi_load(path.c_str(), &w, &h, &n, 3);
        ASSERT_NE(img, nullptr);
        EXPECT_EQ(w, 320);
        EXPECT_EQ(h, 240);
        auto rgb = [&](int x, int y) {
            const unsigned char* p = img + (size_t(y) * size_t(w) + size_t(x)) * 3;
            return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
        };
        EXPECT_EQ(rgb(0, 0), on ? 0xFF0000u : 0u) << on;
        EXPECT_EQ(rgb(319, 239), on ? 0x0000FFu : 0u) << on;
        EXPECT_EQ(rgb(1, 0), 0u) << on;
        stbi_image_free(img);
    }
    EXPECT_EQ(gpu_display_write_png((dir / "missing" / "shot.png").c_str()), -1);
}

TEST_F(gpu_display, screen_kind_selects_a_colour_table) {
    GpuDisplayInfo i = info();
    uint8_t r, g, b;
    gpu_display_pixel_rgb(&i, 0, 0, &r, &g, &b);
    EXPECT_EQ(r, 0);  // raw: black stays black
    gpu_set_screen_kind(1);
    gpu_display_pixel_rgb(&i, 0, 0, &r, &g, &b);
    EXPECT_EQ(r, 13);  // crt lifts black
    gpu_set_screen_kind(9);  // out of range: raw
    gpu_display_pixel_rgb(&i, 0, 0, &r, &g, &b);
    EXPECT_EQ(r, 0);
}

// A display line converted at once gives the pixels the one-at-a-time conversion gives: a start past VRAM's right
// edge, lines past its bottom, a 24-bit start between pixels, a 24-bit row cut by the row end, odd widths, a colour
// table (which 24-bit pictures do not go through).
TEST_F(gpu_display, a_row_converted_at_once_matches_the_pixels) {
    uint16_t* vram = gpu_get_vram();
    uint32_t seed = 12345;
    for (int i = 0; i < 1024 * 512; ++i) {
        seed = seed * 1103515245u + 12345u;
        vram[i] = uint16_t(seed >> 8);
    }
    struct Case {
        const char* name;
        uint32_t depth24, x, y, width, lines;
        int screen_kind;
    };
    const Case cases[] = {
        {"15-bit at the origin", 0, 0, 0, 320, 240, 0},
        {"15-bit past the right edge", 0, 1000, 16, 357, 4, 0},
        {"15-bit interlaced, past the bottom", 0, 64, 400, 640, 480, 0},
        {"15-bit through a colour table", 0, 900, 8, 512, 8, 1},
        {"24-bit between pixels", 1, 1, 0, 321, 4, 0},
        {"24-bit cut by the row end", 1, 700, 500, 640, 16, 0},
        {"24-bit with a colour table set", 1, 3, 2, 367, 4, 2},
    };
    for (const Case& c : cases) {
        gpu_set_screen_kind(c.screen_kind);
        GpuDisplayInfo i{};
        i.display_x = c.x;
        i.display_y = c.y;
        i.width = c.width;
        i.height = i.frame_height = c.lines;
        i.depth24 = c.depth24;
        std::vector<uint32_t> row(c.width + 1, 0x12345678u);
        for (uint32_t y = 0; y < c.lines; ++y) {
            gpu_display_row_argb(&i, int(y), row.data(), int(c.width));
            int wrong = 0;
            for (uint32_t x = 0; x < c.width; ++x) wrong += row[x] != gpu_display_pixel_argb(&i, int(x), int(y));
            ASSERT_EQ(wrong, 0) << c.name << ", line " << y;
            ASSERT_EQ(row[c.width], 0x12345678u) << c.name << ": written past the width";
        }
    }
    gpu_set_screen_kind(0);
}

TEST_F(gpu_display, depth24_rows_never_cross_the_row_end) {
    set_mode(0x10);
    uint16_t* vram = gpu_get_vram();
    for (int x = 0; x < 1024; ++x) vram[x] = 0x0101;
    std::vector<uint32_t> row(800, 0);
    GpuDisplayInfo i = info();
    i.display_x = 1023;
    gpu_depth24_present_row(&i, 0, row.data(), 800);
    for (uint32_t p : row) EXPECT_EQ(p, 0xFF000000u);
    i.display_x = 0;
    gpu_depth24_present_row(&i, 0, row.data(), 800);
    EXPECT_EQ(row[681], 0xFF010101u);
    EXPECT_EQ(row[682], 0xFF000000u);
    i.display_x = 1023;
    EXPECT_EQ(gpu_display_pixel_argb(&i, 0, 0), 0xFF000000u);
}

TEST_F(gpu_display, depth24_staging_and_upload_edge) {
    set_mode(0x10);
    set_range(16, 256);
    uint16_t* vram = gpu_get_vram();
    for (int y = 0; y < 512; ++y)
        for (int x = 0; x < 1024; ++x) vram[y * 1024 + x] = 0x0101;
    GpuDisplayInfo i = info();
    std::vector<uint32_t> out(320 * 240, 7);
    EXPECT_EQ(gpu_depth24_stage_scanout(&i, out.data(), 320, 0), 240);
    EXPECT_EQ(out[0], 0xFF010101u);
    EXPECT_EQ(out.back(), 0xFF010101u);
    // A 24-bit upload 480 pixels wide (320 packed pixels) raises the edge; columns past it are blanked.
    gp0({0xA0000000, 0, (1 << 16) | 300});
    for (int k = 0; k < 150; ++k) gpu_write_gp0(0x01010101);
    EXPECT_EQ(gpu_depth24_rgb_limit(0, 320), 200);  // 300 pixels * 2 bytes / 3
    EXPECT_EQ(gpu_depth24_rgb_limit(300, 320), 0);
    EXPECT_EQ(gpu_depth24_stage_scanout(&i, out.data(), 320, 8), 240);
    EXPECT_EQ(out[199], 0xFF010101u);
    EXPECT_EQ(out[200], 0xFF000000u);
    EXPECT_EQ(out[320 + 200], 0xFF000000u);
    gpu_depth24_upload_span_reset();
    EXPECT_EQ(gpu_depth24_rgb_limit(0, 320), 0);
    set_mode(0x00);
    EXPECT_EQ(gpu_depth24_rgb_limit(0, 320), 320);  // 15-bit: unchanged
}

TEST_F(gpu_display, depth24_height_change_holds_three_presents) {
    set_mode(0x10);
    set_range(16, 256);
    set_range(16, 240);  // height 240 -> 224
    for (int tick = 0; tick < 5; ++tick) {
        gpu_vblank_tick();
        EXPECT_EQ(gpu_depth24_present_hold_tick(), tick < 3 ? 1 : 0) << tick;
    }
    set_range(16, 256);
    gpu_vblank_tick();
    EXPECT_EQ(gpu_depth24_present_hold_tick(), 1);
    gpu_depth24_on_savestate_loaded();
    EXPECT_EQ(gpu_depth24_present_hold_tick(), 0);
    gpu_vblank_tick();
    EXPECT_EQ(gpu_depth24_present_hold_tick(), 0);
}

TEST_F(gpu_display, split_trace_sees_half_screen_draw_areas) {
    set_mode(0x01);  // 320 wide
    gpu_write_gp1(0x06000000 | (3168 << 12) | 608);
    set_range(16, 256);
    // Left half: x 0..159; right half: x 160..319.
    gp0({0xE3000000, 0xE4000000 | (239 << 10) | 159});
    gpu_vblank_tick();
    EXPECT_EQ(split_recent_left_age, 0);
    EXPECT_EQ(split_recent_right_age, 255);
    gp0({0xE3000000 | 160, 0xE4000000 | (239 << 10) | 319});
    gpu_vblank_tick();
    EXPECT_EQ(split_recent_left_age, 1);
    EXPECT_EQ(split_recent_right_age, 0);
    gp0({0xE3000000, 0xE4000000 | (239 << 10) | 319});  // full screen: neither half
    gpu_vblank_tick();
    EXPECT_EQ(split_recent_left_age, 2);
    EXPECT_EQ(split_recent_right_age, 1);
    gpu_write_gp1(0x03000001);  // display off: nothing is traced
    gp0({0xE3000000, 0xE4000000 | (239 << 10) | 159});
    gpu_vblank_tick();
    EXPECT_EQ(split_recent_left_age, 3);
}

// ---------------------------------------------------------------------------------------------------------------
// Vblank

TEST_F(gpu_vblank, callback_runs_once_after_the_mod_hook_and_irq0) {
    i_stat = 0;
    gpu_vblank_tick();
    EXPECT_EQ(callbacks, 1);
    EXPECT_EQ(probe_calls, 1);
    EXPECT_EQ(probe_istat & 1, 0u);  // the hook ran before the interrupt
    EXPECT_EQ(istat_seen & 1, 1u);                          // the callback after it
    EXPECT_EQ(mod_calls_seen, 1);
    gpu_vblank_flush_present();
    EXPECT_EQ(callbacks, 1);  // nothing pending without netplay
}

TEST_F(gpu_vblank, tick_toggles_the_field_and_resets_per_frame_counters) {
    const uint32_t beam_before = interrupts_get_cycles_since_vblank();
    gpu_write_gp1(0x08000024);  // 480 interlaced lines, the beam past the vblank: bit 31 names the field
    gpu_test::beam_at_line(40);
    const uint32_t before = gpu_read_gpustat();
    gpu_vblank_tick();
    const uint32_t after = gpu_read_gpustat();
    EXPECT_EQ((before ^ after) >> 31, 1u);
    EXPECT_EQ((after >> 13) & 1, ((after >> 31) & 1) ^ 1);  // field = NOT lcf
    for (int k = 0; k < 5; ++k) gpu_read_gpustat();
    const uint64_t h_polled = gpu_pass_state_hash();
    gpu_vblank_tick();
    gpu_vblank_tick();
    EXPECT_NE(gpu_pass_state_hash(), h_polled);  // poll count cleared (and lcf back)
    gp0({0xE5000000 | (5u << 11), 0xE5000000 | (uint32_t(-7) & 0x7FF) << 11});
    gpu_vblank_tick();
    EXPECT_EQ(g_doff_min_last, -7);
    EXPECT_EQ(g_doff_max_last, 5);
    EXPECT_EQ(g_doff_cnt_last, 2u);
    gpu_vblank_tick();  // an empty frame keeps the last values
    EXPECT_EQ(g_doff_cnt_last, 2u);
    EXPECT_EQ(g_doff_cnt_this, 0u);
    interrupts_set_cycles_since_vblank(beam_before);
}

TEST_F(gpu_vblank, netplay_defers_the_callback_to_the_next_flush) {
    vexlan_test::fake_netplay_active = 1;
    gpu_vblank_tick();
    gpu_vblank_tick();
    EXPECT_EQ(callbacks, 0);
    EXPECT_EQ(gpu_vblank_present_pending(), 1);

    const auto dir = vexlan_test::temp_dir("gpu_card_hold");
    vexlan_test::sio_begin_card_read(dir);  // a card transfer holds the present
    gpu_vblank_flush_present();
    vexlan_test::sio_deselect();
    std::filesystem::remove_all(dir);
    psx_irq_arm_compiled_resume_pc(0x8006CD54);
    gpu_vblank_flush_present();
    psx_irq_clear_resume_latches();
    vexlan_test::fake_sticky_pc = 0x800768C8;
    gpu_vblank_flush_present();
    EXPECT_EQ(callbacks, 0);
    psx_irq_arm_compiled_resume_pc(0x80010000);  // the first nonzero position wins
    gpu_vblank_flush_present();
    EXPECT_EQ(callbacks, 1);
    EXPECT_EQ(gpu_vblank_present_pending(), 0);
    gpu_vblank_flush_present();
    EXPECT_EQ(callbacks, 1);
}

TEST_F(gpu_vblank, deferred_present_arm_clear_and_guard) {
    EXPECT_EQ(gpu_vblank_arm_deferred_present(), 0);
    EXPECT_EQ(gpu_vblank_arm_deferred_present(), 1);
    gpu_vblank_clear_deferred_present();
    EXPECT_EQ(gpu_vblank_present_pending(), 0);
    // A callback that arms another present is called again within the same flush.
    static int rearm = 2;
    gpu_set_vblank_callback([] {
        callbacks += 1;
        gpu_vblank_flush_present();  // re-entry is refused by the guard
        if (rearm-- > 0) gpu_vblank_arm_deferred_present();
    });
    gpu_vblank_arm_deferred_present();
    gpu_vblank_flush_present();
    EXPECT_EQ(callbacks, 3);
    gpu_set_vblank_callback(nullptr);
    gpu_vblank_arm_deferred_present();
    gpu_vblank_flush_present();  // no callback: the pending present is dropped
    EXPECT_EQ(gpu_vblank_present_pending(), 0);
}

TEST_F(gpu_vblank, video_standard_switches_timing) {
    EXPECT_EQ(psx_video_timing_is_pal(), 0);
    EXPECT_EQ(g_psx_vblank_cycles, 571212u);
    const uint32_t generation = psx_video_timing_generation();
    gpu_write_gp1(0x08000008);
    EXPECT_EQ(psx_video_timing_is_pal(), 1);
    EXPECT_EQ(g_psx_lines_per_frame, 314u);
    EXPECT_EQ(g_psx_hblank_cycles, 2167u);
    EXPECT_EQ(g_psx_vblank_cycles, 680581u);
    EXPECT_EQ(psx_video_timing_generation(), generation + 1);
    gpu_write_gp1(0x00000000);  // reset: NTSC
    EXPECT_EQ(g_psx_lines_per_frame, 263u);
    EXPECT_EQ(g_psx_hblank_cycles, 2172u);
    EXPECT_EQ(psx_video_timing_generation(), generation + 2);
    EXPECT_EQ(psx_video_timing_set_pal(1), 1);
    EXPECT_EQ(psx_video_timing_set_pal(1), 0);
    EXPECT_EQ(psx_video_timing_generation(), generation + 3);
    psx_video_timing_set_pal(0);
    gpu_set_power_on_video_mode(1);
    gpu_init();
    EXPECT_EQ(psx_video_timing_is_pal(), 1);
    EXPECT_TRUE(gpu_read_gpustat() & (1u << 20));
    gpu_set_power_on_video_mode(0);
}

// An interlaced display alternates a field of the standard's lines with one a line shorter, from vblank to vblank
// (480-line or not), also after a state load; turning interlace off or a GPU reset brings back the full frame.
TEST_F(gpu_vblank, interlaced_fields_alternate_long_and_short) {
    using Field = std::pair<uint32_t, uint32_t>;  // lines, cycles
    struct Case {
        uint32_t gp1;  // GP1(08) value
        Field full, short_field;
    } cases[] = {{0x21, {263, 571212}, {262, 569040}},
                 {0x29, {314, 680581}, {313, 678413}},
                 {0x25, {263, 571212}, {262, 569040}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.gp1);
        gpu_write_gp1(0x00000000);
        gpu_write_gp1(0x08000000 | c.gp1);
        std::vector<Field> fields;
        for (int i = 0; i < 4; ++i) {
            fields.emplace_back(g_psx_lines_per_frame, g_psx_vblank_cycles);
            gpu_vblank_tick();
        }
        const Field a = fields[0], b = a == c.full ? c.short_field : c.full;
        EXPECT_TRUE(a == c.full || a == c.short_field) << a.first;
        EXPECT_EQ(fields, (std::vector<Field>{a, b, a, b}));
        // A state saved in a field and loaded in the other brings the saved field's length back.
        std::vector<uint8_t> saved(gpu_snapshot_bytes());
        gpu_snapshot_write(saved.data());
        gpu_vblank_tick();
        EXPECT_EQ(Field(g_psx_lines_per_frame, g_psx_vblank_cycles), b);
        ASSERT_EQ(gpu_snapshot_read(saved.data(), uint32_t(saved.size())), 1);
        EXPECT_EQ(Field(g_psx_lines_per_frame, g_psx_vblank_cycles), a);
        gpu_write_gp1(0x08000000 | (c.gp1 & ~0x20u));  // interlace off
        EXPECT_EQ(Field(g_psx_lines_per_frame, g_psx_vblank_cycles), c.full);
        gpu_vblank_tick();
        EXPECT_EQ(Field(g_psx_lines_per_frame, g_psx_vblank_cycles), c.full);
    }
    gpu_write_gp1(0x00000000);
    EXPECT_EQ(g_psx_vblank_cycles, 571212u);
}

}  // namespace
