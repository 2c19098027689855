// Dynamic resolution from the frontend's side, against a recording renderer and a fake 1 MHz clock: the floor rule,
// setup (inert, forced, off), the holds and skips of each frame, the busy time that reaches the controller, the
// applied levels and the CSV trace, the render-thread switch and the status readers.
#include "host/host_dynres.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "fake_host_clock.h"

namespace {

using vexlan_test::FakeHostClock;

constexpr uint64_t kPeriodTicks = 16683;
constexpr double kPeriodS = 0.016683;

struct FakeRenderer {
    static inline int ceiling = 4, level = 4, rt_running = 0;
    static inline std::vector<int> steps;
    static inline uint64_t rt_frames = 0, rt_busy_ns = 0;
    static int get_ceiling() { return ceiling; }
    static int get_level() { return level; }
    static int step(int to) {
        steps.push_back(to);
        level = to;
        return 1;
    }
    static void stats(GlDynresStats* out) {
        *out = GlDynresStats{};
        out->level = level;
        out->ceiling = ceiling;
    }
    static int running() { return rt_running; }
    static void costs(uint64_t* frames, uint64_t* busy, uint64_t* wait) {
        *frames = rt_frames;
        *busy = rt_busy_ns;
        *wait = 0;
    }
    static void reset(int c) {
        ceiling = level = c;
        rt_running = 0;
        steps.clear();
        rt_frames = rt_busy_ns = 0;
        const HostDynresRenderer table{get_ceiling, get_level, step, nullptr, stats, running, costs, nullptr};
        host_dynres_set_renderer(&table);
    }
};

class host_dynres : public ::testing::Test {
protected:
    void SetUp() override { FakeRenderer::reset(4); }
    void TearDown() override {
        dynres_close();
        host_dynres_set_renderer(nullptr);
    }

    static HostDynresSetupInputs inputs(int32_t ceiling, int32_t floor_code) {
        HostDynresSetupInputs in{};
        in.gl_active = true;
        in.ceiling = ceiling;
        in.display_lines = 1080;
        in.floor_code = floor_code;
        in.reference_lines = 240;
        in.requested = true;
        return in;
    }

    static std::string setup_output(const HostDynresSetupInputs& in) {
        testing::internal::CaptureStdout();
        dynres_setup_with(in);
        return testing::internal::GetCapturedStdout();
    }

    static HostDynresFrame running_frame() {
        HostDynresFrame f{};
        f.game_started = true;
        f.window_w = 640;
        f.window_h = 480;
        f.period_s = kPeriodS;
        return f;
    }

    // One guest frame of `period` ticks of which `waited` were spent in the pacer, then the tick.
    void frame(const HostDynresFrame& f, uint64_t waited) {
        clock_.advance(kPeriodTicks);
        dynres_add_pacer_wait(waited);
        dynres_tick_frame(f);
    }

    static std::string status() {
        char json[2048];
        psx_dynres_status_json(json, sizeof json);
        return json;
    }

    FakeHostClock clock_;
};

TEST(host_dynres_floor, levels_from_floor_codes) {
    const struct {
        int32_t code, ceiling, display, match, ref, floor;
    } cases[] = {
        {1, 4, 1080, 0, 240, 1},       // native
        {-1, 4, 1080, 0, 240, 4},      // the display: 1080 lines over 240 caps at the ceiling
        {-1, 8, 1080, 0, 240, 5},      // ceil(1080 / 240)
        {-2, 8, 1080, 480, 240, 2},    // capped by the match-display lines
        {-1, 8, 1080, 1440, 240, 5},   // a cap above the display does not apply
        {-102, 4, 1080, 0, 240, 2},    // 2x
        {-110, 4, 1080, 0, 240, 4},    // 10x, capped
        {720, 8, 1080, 0, 240, 3},     // 720p
        {721, 8, 1080, 0, 240, 4},     // one line more takes the next level
        {720, 8, 1080, 0, 0, 3},       // no reference: 240
        {960, 8, 1080, 0, 480, 2},     // another reference
        {240, 8, 1080, 0, 240, 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(dynres_floor_level(c.code, c.ceiling, c.display, c.match, c.ref), c.floor)
            << "code " << c.code << " ceiling " << c.ceiling << " match " << c.match;
}

TEST_F(host_dynres, setup_inert_active_forced_and_off) {
    std::string out = setup_output(inputs(4, 1));
    EXPECT_NE(out.find("vexlan: dynamic resolution on: 1x..4x (240..960 lines)"), std::string::npos) << out;
    EXPECT_TRUE(dynres_active());
    EXPECT_TRUE(FakeRenderer::steps.empty());

    out = setup_output(inputs(4, -1));  // 1080 lines: the floor reaches the ceiling
    EXPECT_NE(out.find("inert (floor = ceiling): 4x..4x"), std::string::npos) << out;
    EXPECT_FALSE(dynres_active());
    EXPECT_EQ(psx_dynres_force(2), -1);
    EXPECT_TRUE(FakeRenderer::steps.empty()) << "a force while inactive changes nothing";

    HostDynresSetupInputs in = inputs(8, -1);  // the display floor gives way to the internal-resolution code
    in.internal_code = -104;
    out = setup_output(in);
    EXPECT_NE(out.find("on: 4x..8x"), std::string::npos) << out;

    in = inputs(4, 1);
    in.force_level = 2;
    out = setup_output(in);
    EXPECT_TRUE(dynres_active());
    EXPECT_EQ(FakeRenderer::steps, std::vector<int>{2}) << "the forced level is applied at setup";
    int32_t active = 0, level = 0, floor = 0, ceiling = 0;
    psx_dynres_summary(&active, &level, &floor, &ceiling);
    EXPECT_EQ(active, 1);
    EXPECT_EQ(level, 2);
    EXPECT_EQ(floor, 1);
    EXPECT_EQ(ceiling, 4);
    EXPECT_EQ(psx_dynres_force(0), 2) << "a release keeps the level until the controller moves";
    EXPECT_EQ(psx_dynres_force(3), 3);
    EXPECT_EQ(FakeRenderer::level, 3);

    out = setup_output(inputs(1, 1));
    EXPECT_NE(out.find("vexlan: dynamic resolution off: the internal scale is fixed here"), std::string::npos);
    EXPECT_FALSE(dynres_active());
    in = inputs(4, 1);
    in.gl_active = false;
    EXPECT_EQ(setup_output(in), "");
    EXPECT_FALSE(dynres_active());
}

TEST_F(host_dynres, each_frame_holds_for_its_reason) {
    setup_output(inputs(4, 1));
    const uint64_t idle = kPeriodTicks * 9 / 10;  // a light frame: the controller has no reason to step
    HostDynresFrame boot = running_frame();
    boot.game_started = false;
    dynres_tick_frame(boot);  // takes the counters only
    frame(boot, idle);
    EXPECT_NE(status().find("\"hold\":\"\""), std::string::npos) << "boot skips without a hold: " << status();

    struct Step {
        const char* what;
        void (*change)(HostDynresFrame&);
        bool load_hold;
        const char* reason;
        double hold_s;
    };
    const Step steps[] = {
        {"game entry", [](HostDynresFrame&) {}, false, "game entry", 5.0},
        {"fast-forward", [](HostDynresFrame& f) { f.fast_forward = true; }, false, "fast-forward", 1.0},
        {"movie", [](HostDynresFrame& f) { f.no_picture = true; }, false, "FMV or no display", 1.0},
        {"overlay compile", [](HostDynresFrame& f) { f.overlay_compile_busy = true; }, false, "overlay compile", 1.0},
        {"netplay replay", [](HostDynresFrame& f) { f.resimulating = true; }, false, "resim", 1.0},
        {"first resize", [](HostDynresFrame& f) { f.window_w = 800; }, false, "window resize", 1.0},
        {"second resize", [](HostDynresFrame& f) { f.window_w = 1024; }, false, "window resize", 1.0},
        {"load", [](HostDynresFrame& f) { f.window_w = 1024; }, true, "savestate load", 2.0},
        {"load during fast-forward",
         [](HostDynresFrame& f) {
             f.window_w = 1024;
             f.fast_forward = true;
         },
         true, "savestate load", 2.0},
    };
    HostDynresFrame quiet = running_frame();
    for (const Step& s : steps) {
        HostDynresFrame f = quiet;
        s.change(f);
        if (s.load_hold) dynres_note_load_hold();
        frame(f, idle);
        const std::string json = status();
        EXPECT_NE(json.find(std::string("\"hold\":\"") + s.reason + "\""), std::string::npos) << s.what << ": " << json;
        const size_t at = json.find("\"hold_s\":");
        ASSERT_NE(at, std::string::npos);
        EXPECT_NEAR(std::stod(json.substr(at + 9)), s.hold_s, 0.05) << s.what << ": " << json;
        quiet.window_w = f.window_w;
        for (int i = 0; i < 400; i++) frame(quiet, idle);  // let the hold run out
        EXPECT_NE(status().find("\"hold\":\"\""), std::string::npos) << "after " << s.what << ": " << status();
    }
    EXPECT_TRUE(FakeRenderer::steps.empty()) << "light frames at the ceiling never step";

    FakeRenderer::rt_running = 1;
    frame(quiet, idle);
    const std::string json = status();
    EXPECT_EQ(json.rfind("\"mode\":\"render_thread\"", 0), 0u) << json;
    EXPECT_NE(json.find("\"hold\":\"render thread started\""), std::string::npos) << json;
    FakeRenderer::rt_running = 0;
    frame(quiet, idle);
    EXPECT_NE(status().find("\"hold\":\"render thread stopped\""), std::string::npos) << status();

    // A load as the game starts keeps the longer entry hold under the load's name.
    setup_output(inputs(4, 1));
    dynres_tick_frame(quiet);
    dynres_note_load_hold();
    frame(quiet, idle);
    EXPECT_NE(status().find("\"hold\":\"savestate load\",\"hold_s\":5.00"), std::string::npos) << status();
}

TEST_F(host_dynres, busy_frames_step_down_and_the_trace_records_it) {
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("host_dynres_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string trace = (dir / "dynres.csv").string();
    HostDynresSetupInputs in = inputs(4, 1);
    in.trace_path = trace.c_str();
    setup_output(in);
    const HostDynresFrame f = running_frame();
    dynres_tick_frame(f);
    // Frames that wait most of their period in the pacer are light: no step in 8 s (past the 5 s entry hold).
    for (int i = 0; i < 480; i++) frame(f, kPeriodTicks * 8 / 10);
    EXPECT_TRUE(FakeRenderer::steps.empty()) << status();
    // The same frames without the wait are busy all through: the controller steps down.
    for (int i = 0; i < 240 && FakeRenderer::steps.empty(); i++) frame(f, 0);
    ASSERT_FALSE(FakeRenderer::steps.empty()) << status();
    EXPECT_LT(FakeRenderer::steps.front(), 4);
    frame(f, 0);
    dynres_close();
    EXPECT_FALSE(dynres_active()) << "the session's controllers end with it";

    std::ifstream file(trace);
    std::stringstream text;
    text << file.rdbuf();
    const std::string csv = text.str();
    EXPECT_EQ(csv.rfind("t_s,level,load,late,vblank_hz,decision\n", 0), 0u) << csv;
    const std::string step = "step 4->" + std::to_string(FakeRenderer::steps.front());
    EXPECT_NE(csv.find(step), std::string::npos) << csv;
    EXPECT_NE(csv.find(",4,0.2"), std::string::npos) << "light windows report their load: " << csv;
    std::filesystem::remove_all(dir);
}

}  // namespace
