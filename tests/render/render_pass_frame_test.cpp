// A frame's in-between passes in one call, the plan behind them, the switch to render-pass frame rates, and the stages
// a title times inside an eye pass, on the real machine core with the renderer's planner stood in for.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bus_fixture.h"
#include "cpu_fixture.h"
#include "fake_mod_plugin_services.h"
#include "hw/gpu/gpu.h"
#include "hw/gpu/gpu_render.h"
#include "render/render_pass.h"
#include "runtime/bus/memory.h"
#include "runtime/exec/ls_shadow.h"
#include "runtime/frame_trace.h"
#include "runtime/psx_cycles.h"

namespace {

// The renderer's planner, answering the phases a test sets.
struct Planner {
    std::vector<uint32_t> phases;
    uint32_t wanted = 0;  // reported as wanted; the phases' count when 0
    int calls = 0;
    uint32_t last_period = 0, last_offset = 0;
};
Planner s_planner;

int plan(uint32_t period, uint32_t offset, uint32_t* phases, uint32_t max, uint32_t* wanted) {
    s_planner.calls++;
    s_planner.last_period = period;
    s_planner.last_offset = offset;
    uint32_t n = 0;
    for (; n < s_planner.phases.size() && n < max; ++n) phases[n] = s_planner.phases[n];
    *wanted = s_planner.wanted ? s_planner.wanted : static_cast<uint32_t>(s_planner.phases.size());
    return static_cast<int>(n);
}

const RenderPassRendererOps kPlanningRenderer = [] {
    RenderPassRendererOps ops{};
    ops.plan = plan;
    return ops;
}();

void boot_machine(CPUState* cpu) {
    vexlan_test::boot_bus();
    gpu_init();
    render_pass_reset_session();
    vexlan_test::cpu_fixture_init_bus(cpu);
    s_planner = {};
    render_pass_set_renderer_ops(&kPlanningRenderer);
    vexlan_fake::plugin_services.calls.clear();
    vexlan_fake::plugin_services.values.clear();
}

struct Phases {
    std::vector<uint32_t> seen;
    uint32_t discard_phase = 0;  // the callback returns 0 for this phase
};

// Fills the top-left corner and scribbles RAM, as a render function would; discards one chosen phase.
int draw_phase(CPUState* cpu, void* user, uint32_t phase) {
    auto* p = static_cast<Phases*>(user);
    p->seen.push_back(phase);
    psx_write_word(0x80010000u, phase);
    cpu->gpr[8] = phase;
    psx_write_word(0x1F801810u, 0x020000F8u);
    psx_write_word(0x1F801810u, 0);
    psx_write_word(0x1F801810u, (16u << 16) | 16u);
    return phase != p->discard_phase;
}

TEST(render_pass_frame, plan_refuses_bad_arguments_and_counts_what_it_planned) {
    CPUState cpu;
    boot_machine(&cpu);
    uint32_t phases[16];
    struct Case {
        const char* what;
        uint32_t period, offset;
        uint32_t* out;
        uint32_t max;
    } refused[] = {{"period 0", 0, 0, phases, 16}, {"period 9", 9, 0, phases, 16}, {"offset 9", 1, 9, phases, 16},
                   {"no array", 1, 0, nullptr, 16}, {"max 0", 1, 0, phases, 0}};
    for (const Case& c : refused) EXPECT_EQ(psx_mod_render_pass_plan(c.period, c.offset, c.out, c.max), 0) << c.what;
    g_ls_mode = 2;  // a load-store replay blocks passes: the planner is not asked
    EXPECT_EQ(psx_mod_render_pass_plan(1, 0, phases, 16), 0);
    g_ls_mode = 0;
    EXPECT_EQ(s_planner.calls, 0);

    s_planner.phases = {16384, 32768, 49152};
    ASSERT_EQ(psx_mod_render_pass_plan(2, 1, phases, 2), 2);
    EXPECT_EQ(phases[0], 16384u);
    EXPECT_EQ(phases[1], 32768u);
    EXPECT_EQ(s_planner.last_period, 2u);
    EXPECT_EQ(s_planner.last_offset, 1u);
    s_planner.phases.clear();
    s_planner.wanted = 2;  // wanted passes, but none fit
    EXPECT_EQ(psx_mod_render_pass_plan(1, 0, phases, 16), 0);
    RenderPassStats stats;
    render_pass_get_stats(&stats);
    EXPECT_EQ(stats.plans, 1u);
    EXPECT_EQ(stats.planned, 2u);
    EXPECT_EQ(stats.wanted, 5u);
    EXPECT_EQ(stats.refused, 1u);
}

TEST(render_pass_frame, runs_every_planned_phase_and_leaves_the_machine_as_it_was) {
    CPUState cpu;
    boot_machine(&cpu);
    psx_write_word(0x80010000u, 0x1234u);
    const uint64_t before = render_pass_state_hash(&cpu);
    s_planner.phases = {16384, 32768, 49152};
    Phases p;
    p.discard_phase = 16384;  // the first pass fails; the later ones still run
    const RenderPassFrameRequest r{20u, 1u, 0u, 0, 0, 32, 32};
    EXPECT_EQ(psx_mod_render_pass_frame(&cpu, &r, draw_phase, &p), 2);
    EXPECT_EQ(p.seen, (std::vector<uint32_t>{16384, 32768, 49152}));
    EXPECT_EQ(render_pass_state_hash(&cpu), before);
    EXPECT_EQ(psx_read_word(0x80010000u), 0x1234u);
    int w = 0, h = 0;
    const uint16_t* image = render_pass_vram_image(RENDER_PASS_KIND_INBETWEEN, &w, &h);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(w, 32);
    EXPECT_EQ(image[0], 0x001Fu) << "the pass drew its image";
    EXPECT_NE(gpu_get_vram()[0], 0x001Fu) << "VRAM itself is as before";
    RenderPassStats stats;
    render_pass_get_stats(&stats);
    EXPECT_EQ(stats.passes, 2u);
    EXPECT_EQ(stats.discarded, 1u);
    EXPECT_EQ(stats.last_failure.reason, nullptr);

    const RenderPassFrameRequest bad[] = {{19u, 1u, 0u, 0, 0, 32, 32}, {20u, 0u, 0u, 0, 0, 32, 32},
                                          {20u, 1u, 0u, 0, 0, 0, 32}, {20u, 1u, 0u, 0, 0, 32, 0}};
    const int calls = s_planner.calls;
    for (const RenderPassFrameRequest& b : bad) EXPECT_EQ(psx_mod_render_pass_frame(&cpu, &b, draw_phase, &p), 0);
    EXPECT_EQ(psx_mod_render_pass_frame(&cpu, &r, nullptr, &p), 0);
    EXPECT_EQ(s_planner.calls, calls) << "refused before planning";
}

TEST(render_pass_frame, blending_falls_back_to_crossfade_while_the_renderer_refuses_passes) {
    CPUState cpu;
    boot_machine(&cpu);
    auto& calls = vexlan_fake::plugin_services.calls;
    Phases p;
    const RenderPassFrameRequest short_request{19u, 1u, 0u, 0, 0, 32, 32};
    gr_set_backend_ops(&SW_BACKEND, GR_BACKEND_OPENGL);  // a renderer that refuses passes
    EXPECT_EQ(psx_mod_render_pass_frame(&cpu, &short_request, draw_phase, &p), 0);
    EXPECT_EQ(psx_mod_render_pass_frame(&cpu, &short_request, draw_phase, &p), 0);
    EXPECT_EQ(calls, (std::vector<std::string>{"interpolation_blend 1"})) << "switched once, before the size check";
    gr_set_backend_ops(nullptr, GR_BACKEND_SOFTWARE);
    EXPECT_EQ(psx_mod_render_pass_frame(&cpu, &short_request, draw_phase, &p), 0);
    EXPECT_EQ(calls, (std::vector<std::string>{"interpolation_blend 1", "interpolation_blend 2"}));
    EXPECT_TRUE(p.seen.empty());
}

TEST(render_pass_frame, activation_takes_the_rate_from_the_package_option) {
    CPUState cpu;
    boot_machine(&cpu);
    auto& spy = vexlan_fake::plugin_services;
    struct Case {
        const char* value;  // null: the option has no value
        uint32_t rate;
        int result;
    } cases[] = {{"display", 0, 1}, {"120", 120, 1}, {"120fps", 0, 1}, {nullptr, 0, 1}, {"30", 30, 0}};
    for (const Case& c : cases) {
        spy.calls.clear();
        spy.values.clear();
        if (c.value) spy.values["pkg/feat/rate"] = c.value;
        EXPECT_EQ(psx_mod_activate_render_pass_rate("pkg", "feat", "rate", 1), c.result) << (c.value ? c.value : "none");
        EXPECT_EQ(spy.calls, (std::vector<std::string>{"interpolation_source 1", "interpolation_blend 2",
                                                       "frame_interpolation " + std::to_string(c.rate)}))
            << (c.value ? c.value : "none");
    }
    EXPECT_EQ(render_pass_flip_shown(), 1);
    spy.calls.clear();
    EXPECT_EQ(psx_mod_activate_render_pass_rate("pkg", "feat", "rate", 2), 0);
    EXPECT_EQ(spy.calls, (std::vector<std::string>{"interpolation_source 1"})) << "stops at the refused flip switch";
    EXPECT_EQ(render_pass_flip_shown(), 1);
    EXPECT_EQ(psx_mod_set_render_pass_flip(0), 1);
    EXPECT_EQ(render_pass_flip_shown(), 0);
}

// Passes back to back on an unchanged machine reuse the VRAM copy the last close wrote back; a fresh plan, a guest
// store or guest time in between make the next pass save VRAM again, and nothing the guest drew in between is lost.
TEST(render_pass_frame, only_an_unchanged_machine_lets_a_pass_reuse_the_saved_vram) {
    CPUState cpu;
    boot_machine(&cpu);
    s_planner.phases = {0x8000u};
    uint32_t phases[16];
    Phases seen;
    const RenderPassRequest r{16u, 0x8000u, 0, 0, 32, 32};
    auto pass = [&] { return psx_mod_render_pass(&cpu, &r, draw_phase, &seen); };
    struct Step {
        const char* what;
        void (*between)();
        uint64_t reused;  // did the pass after it reuse the copy
    } steps[] = {
        {"the first pass", [] {}, 0},
        {"nothing in between", [] {}, 1},
        {"a fresh plan", [] { uint32_t p[16]; psx_mod_render_pass_plan(1, 0, p, 16); }, 0},
        {"nothing in between", [] {}, 1},
        {"a guest fill outside the pass", [] {
             psx_write_word(0x1F801810u, 0x0200F800u);
             psx_write_word(0x1F801810u, (300u << 16) | 600u);
             psx_write_word(0x1F801810u, (16u << 16) | 16u);
         }, 0},
        {"nothing in between", [] {}, 1},
        {"guest time", [] { psx_cycle_count += 100; }, 0},
    };
    ASSERT_EQ(psx_mod_render_pass_plan(1, 0, phases, 16), 1);
    for (const Step& step : steps) {
        step.between();
        const uint64_t before = render_pass_vram_reuses();
        EXPECT_EQ(pass(), 1) << step.what;
        EXPECT_EQ(render_pass_vram_reuses() - before, step.reused) << step.what;
    }
    EXPECT_EQ(gpu_vram_peek(600, 308), 0x001Fu << 5) << "the guest's own fill survived the passes after it";
}

// An eye that times title stages: 21 around a wait, 22 begun and never ended, 29 (no such stage), 23 ended only.
int staged_eye(CPUState*, void*, uint32_t) {
    psx_mod_frame_trace_stage_begin(FRAME_TRACE_GAME_ENV);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    psx_mod_frame_trace_stage_end(FRAME_TRACE_GAME_ENV);
    psx_mod_frame_trace_stage_begin(FRAME_TRACE_GAME_WORLD);
    psx_mod_frame_trace_stage_begin(29);
    psx_mod_frame_trace_stage_end(29);
    psx_mod_frame_trace_stage_end(FRAME_TRACE_GAME_TEXT);
    psx_mod_frame_trace_note("bridge");
    // What the eye draws and uploads: a flat triangle, a textured sprite, a 2 x 2 CPU-to-VRAM transfer.
    for (uint32_t word : {0x200000FFu, 0x00000000u, 0x00000010u, 0x00100000u,               // triangle
                          0x64808080u, 0x00200020u, 0x00000000u, 0x00080008u,               // textured sprite
                          0xA0000000u, 0x00400040u, 0x00020002u, 0x7FFF7FFFu, 0x7FFF7FFFu})  // upload
        psx_write_word(0x1F801810u, word);
    return 1;
}

TEST(frame_trace_title_stages, are_timed_inside_eye_passes_only) {
    setenv("PSX_FRAME_TRACE", "1", 1);
    setenv("PSX_STEREO_SHED", "0", 1);
    CPUState cpu;
    boot_machine(&cpu);
    unsetenv("PSX_FRAME_TRACE");
    unsetenv("PSX_STEREO_SHED");
    // Outside a pass nothing is opened: the end inside the eye finds stage 23 closed.
    psx_mod_frame_trace_stage_begin(FRAME_TRACE_GAME_TEXT);
    const RenderPairRequest r{16u, 1u, 0, 0, 32, 32};
    ASSERT_EQ(psx_mod_render_stereo(&cpu, &r, [](CPUState* c, void* u, uint32_t) { return staged_eye(c, u, 0); },
                                    nullptr),
              1);
    FrameTraceRecord rec[2];
    ASSERT_EQ(psx_frame_trace_read(rec, 2), 1u);
    EXPECT_GE(rec[0].stage_us[FRAME_TRACE_GAME_ENV], 4000u) << "two eyes, each at least 2 ms";
    EXPECT_EQ(rec[0].stage_us[FRAME_TRACE_GAME_WORLD], 0u);
    EXPECT_EQ(rec[0].stage_us[FRAME_TRACE_GAME_TEXT], 0u);
    EXPECT_GE(rec[0].stage_us[FRAME_TRACE_EYE_GUEST_L], 2000u);
    EXPECT_GE(rec[0].stage_us[FRAME_TRACE_EYE_GUEST_R], 2000u);
    EXPECT_STREQ(rec[0].note, "bridge");
    EXPECT_NE(rec[0].flags & FRAME_TRACE_SCENE, 0u);
    EXPECT_NE(rec[0].flags & FRAME_TRACE_BASELINE_REUSED, 0u) << "the right eye reused the left eye's checkpoint";
    EXPECT_EQ(rec[0].prims_l, 2u);
    EXPECT_EQ(rec[0].prims_r, 2u);
    EXPECT_EQ(rec[0].tex_prims_l, 1u);
    EXPECT_EQ(rec[0].tex_prims_r, 1u);
    EXPECT_EQ(rec[0].tex_bytes, 16u) << "four 16-bit pixels uploaded by each eye";

    render_pass_reset_session();
}

// Each eye takes its own render view; refused poses leave the view as it was.
struct Views {
    int taken = 0, refused = 0;
};

int eye_view(CPUState*, void* user, uint32_t eye) {
    auto* v = static_cast<Views*>(user);
    GteRenderPose bad_rotation = {};
    bad_rotation.size = sizeof bad_rotation;
    bad_rotation.rotation[0] = 4097;
    GteRenderPose bad_float = {};
    bad_float.size = sizeof bad_float;
    bad_float.float_mode = 1;
    bad_float.float_rotation[0] = 1.002;
    GteRenderPose short_pose = {};
    short_pose.size = sizeof short_pose - 1;
    GteRenderPose no_focal = {};
    no_focal.size = sizeof no_focal;
    no_focal.projection = 1;
    for (const GteRenderPose* bad : {&bad_rotation, &bad_float, &short_pose, &no_focal}) v->refused += !psx_mod_render_view(bad);
    GteRenderPose good = {};
    good.size = sizeof good;
    good.rotation[0] = good.rotation[4] = good.rotation[8] = 4096;
    good.float_mode = 1;
    good.float_rotation[0] = 1.0005;
    good.view[1] = 7;
    v->taken += psx_mod_render_view(&good);
    v->taken += psx_mod_render_view_offset(eye ? 32 : -32, 0, 0);
    return 1;
}

TEST(render_pass_view, only_a_pass_sets_the_render_view_and_its_end_puts_the_pose_back) {
    CPUState cpu;
    boot_machine(&cpu);
    GteRenderPose pose = {};
    pose.size = sizeof pose;
    pose.view[2] = 3;
    gte_render_pose_set(&pose);
    GteRenderPose good = pose;
    good.view[2] = 9;
    EXPECT_EQ(psx_mod_render_view(&good), 0) << "outside a pass";
    EXPECT_EQ(psx_mod_render_view_offset(1, 2, 9), 0) << "outside a pass";
    GteRenderView view;
    gte_render_view_get(&view);
    EXPECT_EQ(view.z, 3);

    setenv("PSX_STEREO_SHED", "0", 1);
    render_pass_reset_session();
    unsetenv("PSX_STEREO_SHED");
    Views v;
    const RenderPairRequest r{16u, 1u, 0, 0, 32, 32};
    ASSERT_EQ(psx_mod_render_stereo(&cpu, &r, eye_view, &v), 1);
    EXPECT_EQ(v.refused, 8);
    EXPECT_EQ(v.taken, 4);
    RenderStereoStats st;
    render_stereo_get_stats(&st);
    EXPECT_EQ(st.eye_view[0][0], -32);
    EXPECT_EQ(st.eye_view[1][0], 32);
    GteRenderPose after;
    gte_render_pose_get(&after);
    EXPECT_EQ(std::memcmp(&after, &pose, sizeof pose), 0) << "the pose the passes found";
    gte_render_view_get(&view);
    EXPECT_EQ(view.z, 3);
    const GteRenderPose none = {};
    gte_render_pose_set(&none);
}

}  // namespace
