// The GPU's widescreen engine: configuration and squeeze, the scene decision, the geometry engine's evidence,
// backdrop widening and the debug record.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>
#include <string>

#include "tests/hw/gpu/gpu_test_backend.h"
#include "hw/gpu/gpu.h"
#include "hw/gpu/gpu_internal.h"
#include "hw/gpu/widescreen/gpu_widescreen.h"
#include "hw/gpu/widescreen/gpu_ws_cull.h"
#include "runtime/bus/memory.h"
#include "test_support.h"

extern "C" uint64_t s_frame_count;

namespace {

struct widescreen_engine : ::testing::Test {
    void SetUp() override {
        s_frame_count = 5000;
        gpu_test::fresh_gpu();
        gpu_write_gp1(0x08000001);  // 320 wide, 15-bit
        defaults();
    }
    void TearDown() override { defaults(); }
    static void defaults() {
        gpu_ws_configure(4, 3, 0, 0, 0);
        gpu_ws_set_full_2d(0);
        gpu_ws_set_gte_game_mode(0);
        gpu_ws_set_gameplay_state_gate(0, nullptr, 0);
        gpu_ws_set_native_scene_predicate(nullptr);
        psx_mod_set_retained_scene_predicate(nullptr);
        gpu_ws_reset_frame_tracking();
        gpu_ws_reset_scene();
    }
    static int32_t squeeze_num() {
        int32_t n, d;
        ws_squeeze(&n, &d);
        return n;
    }
    static int32_t squeeze_den() {
        int32_t n, d;
        ws_squeeze(&n, &d);
        return d;
    }
};

TEST_F(widescreen_engine, configure_derives_squeeze_and_extra_columns) {
    struct Case {
        int32_t num, den, mode;
        int32_t xnum, xden, reveal;
    } cases[] = {
        {16, 9, 1, 3, 4, 0}, {21, 9, 1, 4, 7, 0}, {0, -5, 1, 1, 1, 0}, {4, 3, 1, 1, 1, 0},
        {16, 9, 2, 1, 1, 53}, {4, 3, 2, 1, 1, 0},  {16, 9, 0, 1, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.num) + ":" + std::to_string(c.den) + " mode " + std::to_string(c.mode));
        gpu_ws_configure(c.num, c.den, 0x80010000u, 1, c.mode);
        EXPECT_EQ(squeeze_num(), c.xnum);
        EXPECT_EQ(squeeze_den(), c.xden);
        EXPECT_EQ(gpu_ws_configured_x_reveal(), c.reveal);
    }
}

TEST_F(widescreen_engine, scene_decision_keeps_menus_and_movies_at_4_3) {
    // Widescreen off: never 4:3 presentation (nothing to switch off).
    EXPECT_EQ(gpu_ws_present_native_43(), 0);
    gpu_ws_configure(16, 9, 0, 0, 1);
    // No evidence of gameplay: 4:3.
    EXPECT_EQ(ws_game_mode(), 0);
    EXPECT_EQ(gpu_ws_present_native_43(), 1);

    gpu_ws_set_full_2d(1);
    EXPECT_EQ(gpu_ws_present_native_43(), 0);
    // A 24-bit display is a movie: 4:3 whatever the rest says (cached per frame, so on the next one).
    gpu_write_gp1(0x08000011);
    s_frame_count++;
    EXPECT_EQ(gpu_ws_present_native_43(), 1);
    gpu_write_gp1(0x08000001);
    s_frame_count++;
    EXPECT_EQ(gpu_ws_present_native_43(), 0);

    // A native-scene predicate forces 4:3.
    gpu_ws_set_native_scene_predicate([] { return 1; });
    EXPECT_EQ(gpu_ws_present_native_43(), 1);
}

int g_retained = 0;

TEST_F(widescreen_engine, a_retained_scene_holds_the_decision_of_the_frame_before_it) {
    gpu_ws_configure(16, 9, 0, 0, 2);
    psx_mod_set_retained_scene_predicate([] { return g_retained; });
    // Each step is one frame: the retained code, the evidence (2D gameplay switch), the display area, and the
    // decision (1 = 4:3).
    struct Step {
        const char* what;
        int retained, full_2d;
        uint32_t area;
        int32_t want;
    };
    const Step steps[] = {
        {"menu", 0, 0, 0, 1},
        {"retained scene starts", 1, 1, 0, 1},
        {"continues on its display area", 2, 1, 0, 1},
        {"display area changed: re-evaluated", 2, 1, 0x100, 0},
        {"no retained scene", 0, 1, 0x100, 0},
        {"retained scene from widescreen", 1, 0, 0x100, 0},
        {"continues with no evidence", 2, 0, 0x100, 0},
        {"ended", 0, 0, 0x100, 1},
    };
    for (const Step& st : steps) {
        g_retained = st.retained;
        gpu_ws_set_full_2d(st.full_2d);
        gpu_write_gp1(0x05000000u | st.area);
        EXPECT_EQ(gpu_ws_present_native_43(), st.want) << st.what;
        s_frame_count++;
    }

    // The end of a retained scene held at 4:3 forgets the 3D evidence seen during it.
    g_retained = 0;
    gpu_ws_set_full_2d(0);
    EXPECT_EQ(gpu_ws_present_native_43(), 1);
    g_retained = 1;
    s_frame_count++;
    EXPECT_EQ(gpu_ws_present_native_43(), 1);
    for (int i = 0; i < 20; i++) psx_ws_note_gte_project(3);
    g_retained = 2;
    s_frame_count++;
    EXPECT_EQ(gpu_ws_present_native_43(), 1);
    for (int i = 0; i < 20; i++) psx_ws_note_gte_project(3);  // a 3D world on two frames in a row
    GpuWsDebug d;
    gpu_ws_get_debug(&d);
    EXPECT_EQ(uint32_t(d.last_world3d_frame), uint32_t(s_frame_count));
    g_retained = 0;
    s_frame_count++;
    EXPECT_EQ(gpu_ws_present_native_43(), 1);
    gpu_ws_get_debug(&d);
    EXPECT_EQ(uint32_t(d.last_world3d_frame), uint32_t(s_frame_count - 1000));

    // A movie frame is 4:3 and leaves the hold at 4:3 unarmed: code 2 does not keep it.
    gpu_ws_set_full_2d(1);
    g_retained = 1;
    gpu_write_gp1(0x08000011);  // 24-bit
    s_frame_count++;
    EXPECT_EQ(gpu_ws_present_native_43(), 1);
    gpu_write_gp1(0x08000001);
    g_retained = 2;
    s_frame_count++;
    EXPECT_EQ(gpu_ws_present_native_43(), 0);

    // Projection mode has no hold.
    gpu_ws_configure(16, 9, 0, 0, 1);
    g_retained = 1;
    gpu_ws_set_full_2d(0);
    s_frame_count++;
    EXPECT_EQ(gpu_ws_present_native_43(), 1);
    gpu_ws_set_full_2d(1);
    g_retained = 2;
    EXPECT_EQ(gpu_ws_present_native_43(), 0);
}

TEST_F(widescreen_engine, gameplay_gate_reads_the_guest_word) {
    gpu_ws_configure(16, 9, 0, 0, 1);
    gpu_ws_set_full_2d(1);  // the gate decides before the 2D switch
    const uint32_t values[20] = {7, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27, 29, 31, 33, 35, 37, 39, 41, 43, 45};
    gpu_ws_set_gameplay_state_gate(0x80001000u, values, 20);
    struct Case {
        uint32_t word;
        int32_t gameplay;
    } cases[] = {{7, 1}, {9, 1}, {37, 1}, {39, 0}, {45, 0}, {8, 0}};  // the 17th value onwards was not kept
    for (const Case& c : cases) {
        psx_write_word_raw(0x80001000u, c.word);
        EXPECT_EQ(ws_game_mode(), c.gameplay) << c.word;
        EXPECT_EQ(gpu_ws_present_native_43(), !c.gameplay) << c.word;
    }
    psx_write_word_raw(0x80001000u, 0);
}

TEST_F(widescreen_engine, gte_activity_counts_as_gameplay_for_45_frames) {
    gpu_ws_configure(16, 9, 0, 0, 1);
    gpu_ws_set_gte_game_mode(1);
    psx_ws_note_gte_project(1);
    psx_ws_note_gte_project(1);
    EXPECT_EQ(ws_game_mode(), 0);  // two vertices are not a scene
    psx_ws_note_gte_project(3);
    EXPECT_EQ(ws_game_mode(), 1);
    EXPECT_EQ(gpu_ws_present_native_43(), 0);
    s_frame_count += 45;
    EXPECT_EQ(ws_game_mode(), 1);
    s_frame_count += 1;
    EXPECT_EQ(ws_game_mode(), 0);
    EXPECT_EQ(gpu_ws_present_native_43(), 1);
}

TEST_F(widescreen_engine, projection_counts_stamp_3d_world_frames) {
    GpuWsDebug d;
    for (int frame = 0; frame < 3; frame++) {
        for (int i = 0; i < 16; i++) psx_ws_note_gte_project(3);
        s_frame_count++;
    }
    psx_ws_note_gte_project(3);
    gpu_ws_get_debug(&d);
    EXPECT_EQ(d.gte_verts, 48);                                  // the previous frame's count
    EXPECT_EQ(uint32_t(d.last_world3d_frame), uint32_t(s_frame_count - 1));  // the run went on until then
    s_frame_count += 2;
    psx_ws_note_gte_project(3);
    gpu_ws_get_debug(&d);
    EXPECT_EQ(d.gte_verts, 0);  // the previous frame did not directly precede
}

TEST_F(widescreen_engine, backdrop_x_follows_the_view) {
    struct Case {
        int32_t x, projection, native_wide;
    } cases[] = {{0, 40, -53}, {320, 280, 373}, {160, 160, 160}, {-32, 16, -96}};
    gpu_ws_set_full_2d(1);
    for (const Case& c : cases) {
        gpu_ws_configure(4, 3, 0, 0, 0);
        EXPECT_EQ(psx_ws_backdrop_x(c.x), c.x);
        gpu_ws_configure(16, 9, 0, 0, 1);
        EXPECT_EQ(psx_ws_backdrop_x(c.x), c.projection) << c.x;
        gpu_ws_configure(16, 9, 0, 0, 2);
        EXPECT_EQ(psx_ws_backdrop_x(c.x), c.native_wide) << c.x;
    }
}

TEST_F(widescreen_engine, backdrop_edge_values_widen_by_the_margin) {
    gpu_ws_configure(16, 9, 0, 0, 2);
    gpu_ws_set_full_2d(1);
    gpu_ws_set_auto_hooks(0, 1);
    gpu_ws_set_margin_override(40);
    ASSERT_EQ(psx_ws_x_margin(), 40);
    struct Case {
        const char* name;
        int32_t margin;  // g_ws_bd_margin
        uint32_t value;
        int32_t right_edge, extent;
        uint32_t widened;
    } cases[] = {
        // Adaptive: d = ceil(|extent| * 40 / 320), at most 0x3FFF, the result kept in 0..0x7FFF.
        {"adaptive right edge", -2, 100, 1, 320, 140},
        {"adaptive left edge", -2, 100, 0, 320, 60},
        {"a negative extent counts by its size", -2, 100, 1, -320, 140},
        {"a small extent rounds up", -2, 100, 1, 1, 101},
        {"the right edge clamps", -2, 0x7FF0, 1, 320, 0x7FFF},
        {"the left edge clamps", -2, 20, 0, 320, 0},
        {"the most negative extent widens nothing", -2, 100, 1, INT32_MIN, 100},
        {"no extent", -2, 100, 1, 0, 100},
        {"edges to the limits, right", -1, 100, 1, 320, 0x7FFF},
        {"edges to the limits, left", -1, 100, 0, 320, 0},
        {"fixed margin", 5, 100, 1, 320, 105},
        {"fixed margin, left", 5, 100, 0, 320, 95},
        {"no margin", 0, 100, 1, 320, 100},
    };
    for (const Case& c : cases) {
        g_ws_bd_margin = c.margin;
        EXPECT_EQ(psx_ws_backdrop_value(c.value, c.right_edge, c.extent), c.widened) << c.name;
    }
    g_ws_bd_margin = -2;
    gpu_ws_set_full_2d(0);  // a 4:3 frame
    EXPECT_EQ(psx_ws_backdrop_value(100, 1, 320), 100u);
    g_ws_bd_margin = 0;
    gpu_ws_set_margin_override(-1);
    gpu_ws_set_auto_hooks(0, 0);
}

TEST_F(widescreen_engine, backdrop_ring_keeps_the_newest_512) {
    // "seq" counts every entry ever noted, earlier tests' too.
    char head[64];
    ASSERT_GT(psx_ws_backdrop_ring_json(head, sizeof head), 6);
    const unsigned long before = std::stoul(std::string(head).substr(6));
    for (int i = 1; i <= 600; i++) psx_ws_backdrop_ring_note(0x80010000u + i, 1, 320, i, i + 1, 0, 0, 0, 0, 0);
    static char buf[1 << 17];
    const int len = psx_ws_backdrop_ring_json(buf, sizeof buf);
    const std::string json(buf, size_t(len));
    EXPECT_EQ(json.rfind("\"seq\":" + std::to_string(before + 600) +
                             ",\"n\":512,\"ents\":[{\"f\":5000,\"pc\":\"80010059\",\"k\":1,\"wc\":320,\"o\":89,",
                         0),
              0u)
        << json.substr(0, 120);
    EXPECT_EQ(json.back(), ']');
    // A small buffer stops early but still closes the array.
    char small[400];
    const int n = psx_ws_backdrop_ring_json(small, sizeof small);
    EXPECT_LT(n, int(sizeof small));
    EXPECT_EQ(small[n - 1], ']');
}

TEST_F(widescreen_engine, debug_record_reports_squeeze_and_scene) {
    GpuWsDebug d;
    gpu_ws_configure(16, 9, 0, 0, 1);
    gpu_ws_get_debug(&d);
    EXPECT_EQ(d.configured, 1);
    EXPECT_EQ(d.active, 0);  // no gameplay: presented as 4:3
    EXPECT_EQ(d.present_native_43, 1);
    EXPECT_EQ(d.squash_num, 3);
    EXPECT_EQ(d.squash_den, 4);
    EXPECT_EQ(d.mode, 1);
    EXPECT_EQ(d.cur_frame, s_frame_count);
    EXPECT_EQ(d.ot_rank, -1);
    gpu_ws_set_full_2d(1);
    gpu_ws_get_debug(&d);
    EXPECT_EQ(d.active, 1);
    EXPECT_EQ(d.game_mode, 1);
    gpu_ws_configure(16, 9, 0, 0, 2);
    gpu_ws_get_debug(&d);
    EXPECT_EQ(d.nw_extra, 106);
    gpu_ws_get_debug(nullptr);  // no effect
}

TEST(widescreen_census, dump_writes_csv_only_inside_diagnostics) {
    namespace fs = std::filesystem;
    const fs::path dir = vexlan_test::temp_dir("census");
    const fs::path before = fs::current_path();
    fs::current_path(dir);
    s_frame_count = 0;
    gpu_test::fresh_gpu();
    // This process's census starts here: a ring an earlier test had allocated is given back.
    std::free(ws_census);
    ws_census = nullptr;
    ws_census_seq = 0;
    EXPECT_EQ(gpu_ws_census_dump(0, 100, "early.csv"), 0);  // nothing recorded yet: no file
    EXPECT_FALSE(fs::exists("diagnostics/early.csv"));

    gpu_ws_census_set(1);
    for (uint32_t frame : {3u, 4u, 9u}) {
        s_frame_count = frame;
        gpu_write_gp0(0x2C000000);  // textured quad at x -7
        for (uint32_t w : {0x0000FFF9u, 0u, 0x00000010u, 0u, 0x00100000u, 0u, 0x00100010u, 0u}) gpu_write_gp0(w);
    }
    gpu_ws_census_set(0);
    EXPECT_EQ(gpu_ws_census_dump(4, 9, "frames.csv"), 2);
    std::ifstream in("diagnostics/frames.csv");
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str().rfind("frame,src_addr,cam_x,cam_y,x,y,xmin,xmax,base_x,opcode,tagged\n4,0x", 0), 0u)
        << text.str();
    EXPECT_NE(text.str().find(",-7,0,-7,16,0,0x2C,0\n9,"), std::string::npos) << text.str();
    EXPECT_EQ(gpu_ws_census_dump(100, 200, "none.csv"), 0);  // header only

    testing::internal::CaptureStderr();
    for (const char* bad : {"../escape.csv", "/tmp/abs.csv", "sub/x.csv", "..", ""})
        EXPECT_EQ(gpu_ws_census_dump(0, 100, bad), -1) << bad;
    testing::internal::GetCapturedStderr();
    EXPECT_FALSE(fs::exists(dir / "escape.csv"));
    fs::current_path(before);
    s_frame_count = 0;
}

}  // namespace
