// An extra render pass per frame re-runs the guest's render code (geometry-engine projections and a GPU DMA linked
// list with a tagged HUD sprite); afterwards the widescreen engine must stand exactly where it would without the
// pass: the same debug record, tag counters and 4:3 or widescreen decision on every frame.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "bus_fixture.h"
#include "cpu_fixture.h"
#include "hw/gpu/gpu.h"
#include "hw/gpu/widescreen/gpu_widescreen.h"
#include "hw/gpu/widescreen/gpu_ws_prepass.h"
#include "hw/gpu/widescreen/gpu_ws_tags.h"
#include "render/render_pass.h"
#include "runtime/bus/memory.h"
#include "runtime/cpu/gte/gte_projection.h"
#include "runtime/exec/dirty_ram_interp.h"

extern "C" uint64_t s_frame_count;

namespace ws_render_pass_test {

constexpr uint32_t kCode = 0x80030000u;
constexpr uint32_t kCodeStop = kCode + 0x28;  // the nop after the DMA start
constexpr uint32_t kList = 0x80040000u;
constexpr uint32_t kEmptyNode = kList + 0x40;
constexpr uint32_t kHudNode = kList + 0x60;
constexpr uint32_t kGameplayWord = 0x80050000u;

// The frame's render code: a1 RTPT commands, then the GPU DMA linked list at a0.
constexpr uint32_t kRenderCode[] = {
    0x4A280030u,  // rtpt
    0x24A5FFFFu,  // addiu a1, a1, -1
    0x14A0FFFDu,  // bne a1, zero, rtpt
    0x00000000u,  // nop
    0x3C091F80u,  // lui t1, 0x1F80
    0xAD2410A0u,  // sw a0, D2_MADR(t1)
    0xAD2010A4u,  // sw zero, D2_BCR(t1)
    0x3C0A0100u,  // lui t2, 0x0100
    0x354A0401u,  // ori t2, t2, 0x0401 (linked list, from RAM, start)
    0xAD2A10A8u,  // sw t2, D2_CHCR(t1)
    0x00000000u,  // nop
};

uint32_t xy(int x, int y) { return (uint32_t(uint16_t(y)) << 16) | uint16_t(x); }

// The list: Gouraud triangles reaching past the 4:3 frame's left edge, an empty node (the UI layer starts), and a
// 16 x 16 HUD sprite at the top right.
void write_list(int overhanging) {
    std::vector<uint32_t> scene = {0xE1000000u | 10u | 0x400u};
    for (int i = 0; i < overhanging; ++i) {
        const int y = 40 + 30 * i;
        scene.insert(scene.end(), {0x30404040u, xy(-120, y), 0x00404040u, xy(40, y), 0x00404040u, xy(-60, y + 20)});
    }
    psx_write_word(kList, (uint32_t(scene.size()) << 24) | (kEmptyNode & 0xFFFFFF));
    for (size_t i = 0; i < scene.size(); ++i) psx_write_word(kList + 4 + 4 * uint32_t(i), scene[i]);
    psx_write_word(kEmptyNode, kHudNode & 0xFFFFFF);
    const uint32_t hud[] = {0x7D808080u, xy(296, 8), 0u};
    psx_write_word(kHudNode, (3u << 24) | 0xFFFFFFu);
    for (uint32_t i = 0; i < 3; ++i) psx_write_word(kHudNode + 4 + 4 * i, hud[i]);
}

void boot(CPUState* cpu, int overhanging) {
    vexlan_test::boot_bus();
    gpu_init();
    render_pass_reset_session();
    vexlan_test::cpu_fixture_init_bus(cpu);
    cpu->gpr[29] = 0x801FFF00u;
    cpu->cop0[12] = 0x40000000u;  // COP2 usable
    for (uint32_t i = 0; i < sizeof kRenderCode / 4; ++i) psx_write_word(kCode + 4 * i, kRenderCode[i]);
    write_list(overhanging);
    // Identity rotation, the camera 500 units away, screen centre (160, 120), H 250; one triangle to project.
    cpu->gte_ctrl[0] = cpu->gte_ctrl[2] = cpu->gte_ctrl[4] = 0x1000u;
    cpu->gte_ctrl[7] = 500;
    cpu->gte_ctrl[24] = 160u << 16;
    cpu->gte_ctrl[25] = 120u << 16;
    cpu->gte_ctrl[26] = 250;
    cpu->gte_data[0] = xy(-50, -50);
    cpu->gte_data[2] = xy(50, -50);
    cpu->gte_data[4] = xy(0, 50);
    gpu_write_gp1(0x08000001u);  // 320 x 240
    gpu_write_gp1(0x03000000u);  // display on
    gpu_write_gp1(0x04000002u);  // DMA to the GPU
    for (uint32_t w : {0xE3000000u, 0xE4000000u | (239u << 10) | 319u, 0xE5000000u}) gpu_write_gp0(w);
    psx_write_word(0x1F8010F0u, psx_read_word(0x1F8010F0u) | 0x800u);  // DMA channel 2 on
    psx_write_word(kGameplayWord, 1);
    gte_set_display_aspect(16, 9);
    gpu_ws_configure(16, 9, 0, 0, 1);
    const uint32_t gameplay = 1;
    gpu_ws_set_gameplay_state_gate(kGameplayWord, &gameplay, 1);
    gpu_ws_set_auto_ui_squash(1);
}

void render(CPUState* cpu, int projections) {
    gpu_ws_tag_hud_prim(kHudNode, 1);  // a title plugin's hook before the render code
    cpu->gpr[4] = kList;
    cpu->gpr[5] = uint32_t(projections);
    dirty_ram_run_span(cpu, kCode, kCodeStop, 100000);
}

struct PassArgs {
    int projections;
};

int render_again(CPUState* cpu, void* user, uint32_t) {
    gpu_ws_tag_hud_prim(kHudNode, 1);
    cpu->gpr[4] = kList;
    cpu->gpr[5] = uint32_t(static_cast<PassArgs*>(user)->projections);
    return psx_mod_run_guest_span(cpu, kCode, kCodeStop);
}

struct Frame {
    GpuWsDebug debug;
    GpuWsTagStats hud, background;
    GpuWsPrepassStats prepass;
    int32_t present_43;
    int committed;
};

std::vector<Frame> run(int projections, int overhanging, bool extra_pass) {
    CPUState cpu;
    s_frame_count = 300;
    boot(&cpu, overhanging);
    std::vector<Frame> frames;
    for (uint64_t f = 0; f < 4; ++f) {
        s_frame_count = 300 + f;
        render(&cpu, projections);
        Frame out{};
        if (extra_pass) {
            PassArgs args{projections};
            RenderPassRequest request{16u, 0x8000u, 0, 0, 320, 240};
            out.committed = render_transaction(&cpu, &request, render_again, &args, RENDER_PASS_KIND_INBETWEEN);
        }
        out.present_43 = gpu_ws_present_native_43();
        gpu_ws_get_debug(&out.debug);
        gpu_ws_get_tag_stats(&out.hud, &out.background);
        gpu_ws_get_prepass_stats(&out.prepass);
        frames.push_back(out);
    }
    return frames;
}

struct widescreen_render_pass : ::testing::Test {
    void TearDown() override {
        gpu_ws_set_auto_ui_squash(0);
        gpu_ws_set_gameplay_state_gate(0, nullptr, 0);
        gpu_ws_configure(4, 3, 0, 0, 0);
        gte_set_display_aspect(4, 3);
        render_pass_reset_session();
        gpu_init();
    }
};

TEST_F(widescreen_render_pass, an_extra_pass_leaves_the_engine_as_a_frame_without_it) {
    struct Case {
        const char* name;
        int projections, overhanging;
        int32_t present_43;  // the decision from the second frame on
    } cases[] = {
        // 36 vertices and two overhanging polygons: short of the 3D-world and overhang thresholds, which a pass that
        // counted again would cross (48 vertices, more than 3 polygons).
        {"sparse scene stays 4:3", 12, 2, 1},
        {"full scene stays wide", 20, 4, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<Frame> plain = run(c.projections, c.overhanging, false);
        const std::vector<Frame> passes = run(c.projections, c.overhanging, true);
        ASSERT_EQ(plain.size(), passes.size());
        EXPECT_EQ(plain.back().debug.gte_verts, 3 * c.projections) << "the render code ran once a frame";
        if (c.present_43 == 0) {
            EXPECT_GT(plain.back().hud.hits, 0u) << "the HUD sprite was drawn with its tag";
            EXPECT_EQ(plain.back().debug.ot_rank, 0) << "the prepass ranked the HUD layer";
        }
        for (size_t f = 0; f < plain.size(); ++f) {
            SCOPED_TRACE("frame " + std::to_string(f));
            const Frame& a = plain[f];
            const Frame& b = passes[f];
            EXPECT_EQ(b.committed, 1);
            if (f > 0) {
                EXPECT_EQ(a.present_43, c.present_43);
            }
            EXPECT_EQ(b.present_43, a.present_43);
            EXPECT_EQ(b.debug.gte_verts, a.debug.gte_verts);
            EXPECT_EQ(b.debug.ovh_prims, a.debug.ovh_prims);
            EXPECT_EQ(b.debug.last_world3d_frame, a.debug.last_world3d_frame);
            EXPECT_EQ(b.debug.last_ovh_frame, a.debug.last_ovh_frame);
            EXPECT_EQ(b.debug.auto_ui_candidates, a.debug.auto_ui_candidates);
            EXPECT_EQ(b.debug.ot_rank, a.debug.ot_rank);
            EXPECT_EQ(std::memcmp(&a.debug, &b.debug, sizeof a.debug), 0) << "the whole debug record";
            EXPECT_EQ(std::memcmp(&a.hud, &b.hud, sizeof a.hud), 0) << "HUD tag counters";
            EXPECT_EQ(std::memcmp(&a.background, &b.background, sizeof a.background), 0) << "background counters";
            EXPECT_EQ(std::memcmp(&a.prepass, &b.prepass, sizeof a.prepass), 0) << "prepass";
        }
    }
}

}  // namespace ws_render_pass_test
