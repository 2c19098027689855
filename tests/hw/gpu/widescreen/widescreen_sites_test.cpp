// Instruction-checked widescreen sites, view-angle widening and the aspect cone, through the interpreter's hooks:
// without a margin every hooked instruction computes what the R3000 does; with one, the widened decision.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "bus_fixture.h"
#include "tests/hw/gpu/gpu_test_backend.h"
#include "hw/gpu/gpu.h"
#include "hw/gpu/widescreen/gpu_widescreen.h"
#include "hw/gpu/widescreen/gpu_ws_angle.h"
#include "hw/gpu/widescreen/gpu_ws_cull.h"
#include "hw/gpu/widescreen/gpu_ws_insn_sites.h"
#include "runtime/exec/dirty_ram.h"
#include "runtime/bus/memory.h"
#include "runtime/ws_interp_hooks.h"

extern "C" uint64_t s_frame_count;

namespace {

// Instruction words (rd/rt $v0 = 2, rs $t0 = 8, rt $t1 = 9).
constexpr uint32_t kSlt = 0x0109102Au, kSltu = 0x0109102Bu, kAnd = 0x01091024u;
constexpr uint32_t kSlti = 0x29020140u, kSltiu = 0x2D020140u;  // immediate 320
constexpr uint32_t kBne = 0x15000010u, kBltz = 0x05000010u;     // bne $t0, $zero / bltz $t0
constexpr uint32_t kLui = 0x3C020140u, kAddiuZero = 0x24020140u, kOriZero = 0x34020000u;
constexpr uint32_t kAngle = 0x24080200u;  // addiu $t0, $zero, 512 (45 degrees in Q12)

constexpr uint32_t kForward = 0x80001000u, kQueueCount = 0x80003000u, kObject = 0x80002000u;

void clear_tables() {
    gpu_ws_set_masked_reject_sites(nullptr, nullptr, nullptr, 0);
    gpu_ws_set_packed_x_sites(nullptr, nullptr, 0);
    gpu_ws_set_cull_keep_sites(nullptr, nullptr, nullptr, 0);
    gpu_ws_set_cull_scale_sites(nullptr, nullptr, nullptr, nullptr, 0);
    gpu_ws_set_signed_x_bound_sites(nullptr, nullptr, 0);
    gpu_ws_set_sxy_cull_sites(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0);
    gpu_ws_set_local_viewport_width_sites(nullptr, 0);
    gpu_ws_set_angle_sites(nullptr, nullptr, 0);
    gpu_ws_set_aspect_cone(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr, 0, 0,
                           0, nullptr, nullptr, nullptr);
    gpu_ws_set_auto_hooks(0, 0);
}

struct widescreen_sites : ::testing::Test {
    void SetUp() override {
        vexlan_test::boot_bus();
        s_frame_count = 1000;
        gpu_test::fresh_gpu();
        gpu_write_gp1(0x08000001);  // 320 wide
        gpu_ws_configure(4, 3, 0, 0, 0);
        gpu_ws_set_margin_override(-1);
        gpu_ws_set_cull_guard_pixels(0);
        gpu_ws_set_full_2d(0);
        clear_tables();
    }
    void TearDown() override {
        gpu_ws_configure(4, 3, 0, 0, 0);
        gpu_ws_set_full_2d(0);
        gpu_ws_set_cull_guard_pixels(0);
        clear_tables();
    }
    static void wide_16_9() {
        gpu_ws_configure(16, 9, 0, 0, 1);
        gpu_ws_set_full_2d(1);  // gameplay: not presented as 4:3
    }
};

// The R3000's own result of the hooked ALU instructions.
uint32_t r3000_alu(const CPUState& c, uint32_t w) {
    const uint32_t rs = c.gpr[(w >> 21) & 31], rt = c.gpr[(w >> 16) & 31];
    const int32_t simm = int16_t(w & 0xFFFF);
    switch (w >> 26) {
    case 0:
        switch (w & 63) {
        case 0x24: return rs & rt;
        case 0x2A: return int32_t(rs) < int32_t(rt);
        case 0x2B: return rs < rt;
        }
        break;
    case 9: return rs + uint32_t(simm);
    case 10: return int32_t(rs) < simm;
    case 11: return rs < uint32_t(simm);
    case 13: return rs | (w & 0xFFFF);
    case 15: return (w & 0xFFFF) << 16;
    }
    ADD_FAILURE() << std::hex << w;
    return 0;
}

struct Site {
    uint32_t pc, word;
    bool branch;
};

// One site of every kind, each at its own address; the fold rule's other words are written into guest RAM.
std::vector<Site> configure_every_kind() {
    const uint32_t base = 0x80010000u;
    const std::vector<Site> sites = {
        {base + 0x00, kBne, true},        {base + 0x04, kBltz, true},       {base + 0x08, kSltu, false},
        {base + 0x0C, kSlti, false},      {base + 0x10, kSlt, false},       {base + 0x14, kSltu, false},
        {base + 0x18, kLui, false},       {base + 0x1C, kAddiuZero, false}, {base + 0x20, kOriZero, false},
        {base + 0x24, kAngle, false},     {base + 0x28, kSlt, false},       {base + 0x2C, kSlti, false},
        {base + 0x30, kSltiu, false},     {base + 0x40, kAnd, false},
    };
    const uint32_t mr_pc[] = {sites[0].pc, sites[1].pc}, mr_w[] = {kBne, kBltz}, mr_mask[] = {1, 1};
    gpu_ws_set_masked_reject_sites(mr_pc, mr_w, mr_mask, 2);
    gpu_ws_set_packed_x_sites(&sites[2].pc, &kSltu, 1);
    const uint32_t keep_pc[] = {sites[3].pc, sites[12].pc}, keep_w[] = {kSlti, kSltiu};
    const int32_t keep_r[] = {0, 1};
    gpu_ws_set_cull_keep_sites(keep_pc, keep_w, keep_r, 2);
    const uint32_t sc_pc[] = {sites[4].pc, sites[5].pc}, sc_w[] = {kSlt, kSltu};
    const int32_t sc_rt[] = {0, 1}, sc_e[] = {160, 120};
    gpu_ws_set_cull_scale_sites(sc_pc, sc_w, sc_rt, sc_e, 2);
    const uint32_t sb_pc[] = {sites[6].pc, sites[7].pc, sites[8].pc}, sb_w[] = {kLui, kAddiuZero, kOriZero};
    gpu_ws_set_signed_x_bound_sites(sb_pc, sb_w, 3);
    gpu_ws_set_angle_sites(&sites[9].pc, &kAngle, 1);
    const uint32_t cone_pc[] = {sites[10].pc, sites[11].pc}, cone_w[] = {kSlt, kSlti};
    const int32_t cone_cos[] = {724, 724}, no_queue_guard[] = {0, 0};
    const uint32_t obj_reg[] = {4, 4}, x_reg[] = {5, 5}, z_reg[] = {6, 6}, y_reg[] = {7, 7};
    gpu_ws_set_aspect_cone(cone_pc, cone_w, cone_cos, obj_reg, x_reg, z_reg, y_reg, no_queue_guard, 2, kForward,
                           nullptr, 4, 10, 0, nullptr, nullptr, nullptr);
    // Triangle fold: the AND, two more folds and the branch that tests the folded value.
    const uint32_t fold = sites[13].pc, kinds[] = {3};
    const uint32_t folds[] = {fold, fold + 4, fold + 8, 0}, fold_w[] = {kAnd, 0x01495024u, 0x014B5024u, 0};
    const uint32_t regs[] = {9, 10, 11, 0}, consumer = fold + 12, consumer_w = 0x05400004u;
    gpu_ws_set_sxy_cull_sites(kinds, folds, fold_w, regs, &consumer, &consumer_w, 1);
    for (int i = 0; i < 3; i++) psx_write_word_raw(folds[i], fold_w[i]);
    psx_write_word_raw(consumer, consumer_w);
    return sites;
}

TEST_F(widescreen_sites, without_a_margin_every_hooked_instruction_is_the_r3000s) {
    const std::vector<Site> sites = configure_every_kind();
    EXPECT_EQ(g_ws_interp_hooks_active, 1);
    psx_write_half_raw(kForward + 2, 4096);
    std::mt19937 rng(20261216);
    std::vector<uint32_t> values = {0, 1, 0xFFFFFFFF, 0x80000000, 0x7FFFFFFF, 0x140, 0xFFFFFFCB, 0x01400000,
                                    0xFFEC0000, 0x0400FFFF, 0x04010000, 0x8000, 0xFFFF8000};
    for (int i = 0; i < 300; i++) values.push_back(rng());
    // Mode 0, and 16:9 projection on a frame presented as 4:3.
    for (int setup = 0; setup < 2; setup++) {
        if (setup == 1) gpu_ws_configure(16, 9, 0, 0, 1);
        ASSERT_EQ(psx_ws_x_margin(), 0);
        for (size_t i = 0; i < values.size(); i++) {
            CPUState cpu{};
            for (int r = 4; r < 12; r++) cpu.gpr[r] = values[(i + 7 * r) % values.size()];
            cpu.gpr[8] = values[i];
            for (const Site& s : sites) {
                if (s.branch) {
                    const int32_t t = int32_t(cpu.gpr[8]);
                    const int32_t plain = (s.word >> 26) == 5 ? t != 0 : t < 0;
                    ASSERT_EQ(ws_interp_branch(&cpu, s.pc, s.word, plain), plain) << std::hex << s.word << " " << t;
                } else {
                    const uint32_t want = r3000_alu(cpu, s.word);
                    ASSERT_EQ(ws_interp_alu_result(&cpu, s.pc, s.word, want), want)
                        << std::hex << s.word << " rs " << cpu.gpr[8] << " rt " << cpu.gpr[9] << " setup " << setup;
                }
            }
        }
    }
}

TEST_F(widescreen_sites, instruction_checked_sites_widen_only_where_the_word_still_matches) {
    const std::vector<Site> s = configure_every_kind();
    wide_16_9();
    ASSERT_EQ(psx_ws_x_margin(), 53);
    CPUState cpu{};
    auto alu = [&](const Site& site, uint32_t rs, uint32_t rt) {
        cpu.gpr[8] = rs, cpu.gpr[9] = rt;
        return ws_interp_alu_result(&cpu, site.pc, site.word, r3000_alu(cpu, site.word));
    };
    auto branch = [&](const Site& site, uint32_t rs) {
        cpu.gpr[8] = rs;
        return uint32_t(ws_interp_branch(&cpu, site.pc, site.word, 1));
    };
    struct Case {
        const char* what;
        uint32_t got, want;
    } cases[] = {
        {"masked reject: only flags in the mask reject", branch(s[0], 6), 0},
        {"masked reject: a flag in the mask", branch(s[0], 7), 1},
        {"masked reject at BLTZ", branch(s[1], 0x80000000u), 0},
        {"packed X: -20 inside [-M, 320+M)", alu(s[2], 0xFFEC0000u, 0x01400000u), 1},
        {"packed X: -54 outside", alu(s[2], 0xFFCA0000u, 0x01400000u), 0},
        {"packed X: rt 0", alu(s[2], 0xFFEC0000u, 0), 0},
        {"packed X: non-zero low half stays plain", alu(s[2], 0xFFEC0001u, 0x01400000u), 0},
        {"keep: forced 0", alu(s[3], 100, 0), 0},
        {"keep at SLTIU: forced 1", alu(s[12], 1000, 0), 1},
        {"scale rs by (160+53)/160: 133 < 120 fails", alu(s[4], 100, 120), 0},
        {"scale rt by (120+53)/120: 100 < 144", alu(s[5], 100, 100), 1},
        {"signed bound LUI: 320 * 426/320", alu(s[6], 0, 0), uint32_t(426) << 16},
        {"signed bound ADDIU 320 + M", alu(s[7], 0, 0), 373},
        {"signed bound ORI 0 stays 0", alu(s[8], 0, 0), 0},
        {"angle 45 degrees widened", alu(s[9], 0, 0), 604},
    };
    for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.what;

    // The same address with another instruction (an overlay loaded over it) stays vanilla.
    cpu.gpr[8] = 100, cpu.gpr[9] = 0;
    EXPECT_EQ(ws_interp_alu_result(&cpu, s[3].pc, kSlti + 1, 1), 1u);
    EXPECT_EQ(ws_interp_alu_result(&cpu, s[3].pc | 0xA0000000u, kSlti, 1), 0u);  // uncached alias: same site
    cpu.gpr[8] = 6;
    EXPECT_EQ(ws_interp_branch(&cpu, s[0].pc, kBne + 1, 1), 1);

    // Screen-XY fold: the off-screen bit of a vertex inside the margin is cleared, while the fold is intact.
    cpu.gpr[8] = 0xFFFFFFF0u, cpu.gpr[9] = 0x0010FFD0u;  // vertex X = -48
    EXPECT_EQ(ws_interp_alu_result(&cpu, s[13].pc, kAnd, 0x0010FFD0u), 0x00107FD0u);
    psx_write_word_raw(s[13].pc + 12, 0);  // the consumer branch is gone
    EXPECT_EQ(ws_interp_alu_result(&cpu, s[13].pc, kAnd, 0x0010FFD0u), 0x0010FFD0u);
}

TEST_F(widescreen_sites, tables_clamp_and_fold_rules_keep_triangles_and_quads) {
    std::vector<uint32_t> addrs(300), words(300, kSltu);
    for (uint32_t i = 0; i < 300; i++) addrs[i] = 0x80020000u + 4 * i;
    wide_16_9();
    CPUState cpu{};
    cpu.gpr[8] = 0xFFEC0000u, cpu.gpr[9] = 0x01400000u;
    gpu_ws_set_packed_x_sites(addrs.data(), words.data(), 300);
    EXPECT_EQ(ws_interp_alu_result(&cpu, addrs[255], kSltu, 0), 1u);
    EXPECT_EQ(ws_interp_alu_result(&cpu, addrs[256], kSltu, 0), 0u);  // past the cap of 256
    gpu_ws_set_signed_x_bound_sites(addrs.data(), words.data(), 300);
    EXPECT_EQ(psx_ws_is_signed_x_bound_site(addrs[63], kSltu), 1);
    EXPECT_EQ(psx_ws_is_signed_x_bound_site(addrs[64], kSltu), 0);  // past the cap of 64
    gpu_ws_set_local_viewport_width_sites(addrs.data(), 300);
    EXPECT_EQ(psx_ws_is_local_viewport_width_site(addrs[15] | 0x20000000u), 1);
    EXPECT_EQ(psx_ws_is_local_viewport_width_site(addrs[16]), 0);
    EXPECT_DEATH(gpu_ws_set_masked_reject_sites(addrs.data(), words.data(), words.data(), 300),
                 "vexlan: invalid masked reject site count 300");

    // 70 rules, every tenth of kind 2: 63 kept; a rule whose consumer no longer matches answers 0.
    std::vector<uint32_t> kinds(70), folds(280), fold_w(280, kAnd), regs(280, 9), consumers(70), consumer_w(70, 7);
    for (uint32_t i = 0; i < 70; i++) {
        kinds[i] = i % 10 == 0 ? 2 : 3 + i % 2;
        for (uint32_t c = 0; c < 4; c++) folds[4 * i + c] = 0x00040000u + 0x20 * i + 4 * c;
        consumers[i] = 0x00040010u + 0x20 * i;
    }
    gpu_ws_set_sxy_cull_sites(kinds.data(), folds.data(), fold_w.data(), regs.data(), consumers.data(),
                              consumer_w.data(), 70);
    EXPECT_EQ(g_psx_ws_sxy_cull_n, 57);  // the first 64 entries less their seven of kind 2
    auto every_word = [](uint32_t a) { return a >= 0x00040010u && (a - 0x00040010u) % 0x20 == 0 ? 7u : kAnd; };
    EXPECT_EQ(psx_ws_sxy_cull_vertex_reg(folds[4], kAnd, every_word), 9u);
    EXPECT_EQ(psx_ws_sxy_cull_vertex_reg(folds[0], kAnd, every_word), 0u);     // the kind-2 rule was dropped
    EXPECT_EQ(psx_ws_sxy_cull_vertex_reg(folds[4 * 65], kAnd, every_word), 0u);  // past the cap
    EXPECT_EQ(psx_ws_sxy_cull_vertex_reg(folds[4], kAnd, [](uint32_t) { return kAnd; }), 0u);
}

TEST_F(widescreen_sites, automatic_screen_cull_recognition_finds_width_and_height_tests) {
    const int32_t w[] = {0x140, 0x141}, h[] = {0xE0, 0x140};
    gpu_ws_set_cull_imms(w, 2, h, 2);
    const uint32_t slti_w = 0x29420140u, sltiu_h = 0x2D4200E0u, addu = 0x01095021u, bltz = 0x05400005u,
                   subu = 0x01095023u, nop = 0;
    const std::vector<uint32_t> width_only = {slti_w, nop, 0x29420140u};
    const std::vector<uint32_t> both = {sltiu_h, nop, slti_w};
    const std::vector<uint32_t> two_sided = {addu, bltz, nop, subu, slti_w};
    const std::vector<uint32_t> no_subu = {addu, bltz, nop, nop, slti_w};
    EXPECT_EQ(psx_ws_func_has_screen_cull(width_only.data(), 3), 0);  // 0x140 is a width, not also a height
    EXPECT_EQ(psx_ws_func_has_screen_cull(both.data(), 3), 1);
    EXPECT_EQ(psx_ws_cull_bltz_at(two_sided.data(), 5, 1), 1);
    EXPECT_EQ(psx_ws_cull_bltz_at(no_subu.data(), 5, 1), 0);
    EXPECT_EQ(psx_ws_cull_bltz_at(two_sided.data(), 5, 0), 0);  // not a BLTZ
    EXPECT_EQ(psx_ws_cull_bltz_at(two_sided.data(), 5, 5), 0);  // outside the window
    const uint32_t direct[] = {bltz, slti_w};
    EXPECT_EQ(psx_ws_cull_bltz_at(direct, 2, 0), 1);
    gpu_ws_set_cull_imms(nullptr, 0, h, 1);  // keeps the widths
    EXPECT_EQ(psx_ws_is_cull_w_imm(0x141), 1);

    // In guest code, with the interpreter's recognition cache.
    const uint32_t fn = 0x80050000u;
    for (uint32_t i = 0; i < 5; i++) psx_write_word_raw(fn + 4 * i, two_sided[i]);
    psx_write_word_raw(fn + 20, 0x2D4200E0u);  // the height test
    gpu_ws_set_auto_hooks(1, 0);
    EXPECT_EQ(g_ws_interp_hooks_active, 1);
    wide_16_9();
    CPUState cpu{};
    cpu.gpr[10] = uint32_t(-40);
    EXPECT_EQ(ws_interp_branch(&cpu, fn + 4, bltz, 1), 0);  // -40 lies inside the left margin
    cpu.gpr[10] = 372;
    EXPECT_EQ(ws_interp_alu_result(&cpu, fn + 16, slti_w, 0), 1u);
    psx_write_word_raw(fn + 20, 0);  // no height test any more: recognised again after a code change
    g_dirty_ram_code_gen++;
    EXPECT_EQ(ws_interp_alu_result(&cpu, fn + 16, slti_w, 0), 0u);
    cpu.gpr[10] = uint32_t(-40);
    EXPECT_EQ(ws_interp_branch(&cpu, fn + 4, bltz, 1), 1);
}

TEST_F(widescreen_sites, angles_widen_with_the_half_screen_tangent) {
    struct Case {
        uint32_t angle;
        int32_t m, want;
    } cases[] = {{512, 53, 604}, {1024, 10, 1023}, {0, 53, 0}, {100, 0, 100}, {0xFFFFFFFF, 53, 1023}, {1, 53, 1}};
    for (const Case& c : cases) EXPECT_EQ(psx_ws_widen_angle_q12(c.angle, c.m), c.want) << c.angle << " " << c.m;

    EXPECT_EQ(psx_ws_angle_widen(512), 512u);  // 4:3
    wide_16_9();
    EXPECT_EQ(psx_ws_angle_widen(512), 604u);
    EXPECT_EQ(psx_ws_angle_widen(100), uint32_t(psx_ws_widen_angle_q12(100, 53)));
    GpuWsDebug d;
    gpu_ws_get_debug(&d);
    EXPECT_EQ(d.angle_calls, 3u);
    EXPECT_EQ(d.angle_identity_43, 1u);
    EXPECT_EQ(d.angle_max_vanilla, 512);
    EXPECT_EQ(d.angle_max_widened, 604);
}

struct widescreen_cone : widescreen_sites {
    static constexpr uint32_t kSite = 0x80060000u;
    void SetUp() override {
        widescreen_sites::SetUp();
        psx_write_half_raw(kForward + 2, 4096);  // looking down +Z: depth = z, horizontal = |x|, vertical = -y
        psx_write_byte_raw(kObject + 4, 3);      // object type 3, queue 0
        gpu_ws_set_cull_guard_pixels(20);        // M = 73, visible inside 53
    }
    void configure(int32_t queue_guard) {
        const int32_t cos = 724;  // half-angle tangent 1.0
        const uint32_t counts[] = {kQueueCount, 0, 0}, caps[] = {10, 0, 0}, masks[] = {1u << 3, 0, 0};
        gpu_ws_set_aspect_cone(&kSite, &kSlt, &cos, nullptr, nullptr, nullptr, nullptr, &queue_guard, 1, kForward,
                               nullptr, 4, 10, 2, counts, caps, masks);
    }
    static uint32_t decide(int32_t x, int32_t z, uint32_t plain = 1, uint32_t object = kObject) {
        return psx_ws_aspect_cone_result(kSite, plain, object, uint32_t(x), uint32_t(z), 0);
    }
};

TEST_F(widescreen_cone, containment_widens_only_the_horizontal_extent) {
    struct Case {
        int32_t x, z, y, cos, margin, want;
    } cases[] = {
        {1000, 1000, 0, 724, 0, 1},  {1100, 1000, 0, 724, 0, 0},   {1300, 1000, 0, 724, 53, 1},
        {1340, 1000, 0, 724, 53, 0}, {0, -1000, 0, 724, 500, 0},   {0, 1000, 0, 1024, 53, 0},
        {0, 1000, 0, 0, 53, 0},      {0, 1000, 1100, 724, 500, 0}, {0, 1000, 900, 724, 0, 1},
        {0, 1000, 0, 724, -1, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(psx_ws_aspect_cone_contains(c.x, c.z, c.y, 0, 4096, 0, c.cos, c.margin), c.want)
            << c.x << "," << c.z << "," << c.y << " cos " << c.cos << " m " << c.margin;
    EXPECT_EQ(psx_ws_aspect_cone_contains(0, 1000, 0, 0, 0, 4096, 724, 0), 0);  // forward straight up: no heading
}

TEST_F(widescreen_cone, the_decision_keeps_visible_guard_and_hysteresis_objects_and_respects_queues) {
    configure(0);
    EXPECT_EQ(decide(1500, 1000), 1u);  // 4:3: the game's own answer
    wide_16_9();
    ASSERT_EQ(psx_ws_x_margin_320(), 73);
    EXPECT_EQ(decide(1200, 1000, 1, kObject + 0x100), 0u);  // visible in the widened view
    EXPECT_EQ(decide(1400, 1000), 0u);                      // guard band
    s_frame_count++;
    EXPECT_EQ(decide(1500, 1000), 0u);                      // just past the band, kept before: hysteresis
    EXPECT_EQ(decide(1500, 1000, 1, kObject + 0x200), 1u);  // never kept there: rejected
    EXPECT_EQ(decide(1600, 1000), 1u);                      // past the hysteresis too
    EXPECT_EQ(decide(1500, 1000), 1u);                      // no longer kept
    EXPECT_EQ(decide(5000, 1000, 0), 0u);                   // the game keeps it anyway
    EXPECT_EQ(decide(0, -1000), 1u);                        // behind the camera

    // Back to 4:3 and wide again: every keep is forgotten.
    EXPECT_EQ(decide(1400, 1000), 0u);
    gpu_ws_configure(4, 3, 0, 0, 0);
    EXPECT_EQ(decide(1500, 1000), 1u);
    wide_16_9();
    EXPECT_EQ(decide(1500, 1000), 1u);

    GpuWsAspectConeSiteStats st;
    ASSERT_EQ(gpu_ws_get_aspect_cone_site_debug(kSite & 0x1FFFFFFFu, &st), 1);
    EXPECT_EQ(st.site, kSite);
    EXPECT_EQ(st.calls, 12u);
    EXPECT_EQ(st.identity_43, 2u);
    EXPECT_EQ(st.vanilla_keep, 1u);
    EXPECT_EQ(st.visible_keep, 1u);
    EXPECT_EQ(st.guard_keep, 2u);
    EXPECT_EQ(st.hysteresis_keep, 1u);
    EXPECT_EQ(st.outside_reject, 5u);
    EXPECT_EQ(st.queue_reject, 0u);
    GpuWsDebug d;
    gpu_ws_get_debug(&d);
    EXPECT_EQ(d.cone_calls, 12u);
    EXPECT_EQ(d.cone_outside_reject, 5u);
    EXPECT_EQ(gpu_ws_get_aspect_cone_site_debug(kSite + 4, &st), 0);
}

// A render pass re-running the game's visibility tests leaves no keeps and no counts behind.
TEST_F(widescreen_cone, a_render_pass_leaves_no_keeps_behind) {
    configure(0);
    wide_16_9();
    EXPECT_EQ(decide(1400, 1000, 1, kObject + 0x100), 0u);  // a frame's own keep, before the pass
    GpuWsAngleConeTotals before;
    gpu_ws_get_angle_cone_totals(&before);
    ASSERT_EQ(gpu_pass_checkpoint_save(), 1);
    EXPECT_EQ(decide(1400, 1000), 0u);  // guard band: kept inside the pass
    EXPECT_GT(psx_ws_angle_widen(512), 512u);  // and a widened view angle
    gpu_pass_checkpoint_restore();
    GpuWsAngleConeTotals after;
    gpu_ws_get_angle_cone_totals(&after);
    EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0) << "the counters are as before the pass";
    s_frame_count++;
    EXPECT_EQ(decide(1500, 1000), 1u) << "the pass's keep gives no hysteresis";
    EXPECT_EQ(decide(1500, 1000, 1, kObject + 0x100), 0u) << "the frame's own keep still does";
}

TEST_F(widescreen_cone, guard_band_objects_need_room_in_their_queue) {
    configure(1);
    wide_16_9();
    struct Case {
        uint32_t fill, object;
        int32_t x;
        uint32_t want;
    } cases[] = {
        {8, kObject, 1400, 1},  // capacity 10, reserve 2: full
        {7, kObject, 1400, 0},
        {9, kObject, 1200, 0},  // visible objects need no room
        {9, 0, 1400, 1},        // no object record to type
    };
    for (const Case& c : cases) {
        psx_write_half_raw(kQueueCount, c.fill);
        EXPECT_EQ(decide(c.x, 1000, 1, c.object), c.want) << "fill " << c.fill << " x " << c.x;
    }
    psx_write_byte_raw(kObject + 4, 5);  // a type of no queue
    EXPECT_EQ(decide(1400, 1000), 0u);
    GpuWsDebug d;
    gpu_ws_get_debug(&d);
    EXPECT_EQ(d.cone_queue_reject, 2u);
    EXPECT_EQ(d.cone_queue_highwater[0], 9u);

    // Through the interpreter: the site's registers hold the object and its position.
    CPUState cpu{};
    cpu.gpr[4] = kObject, cpu.gpr[5] = 1200, cpu.gpr[6] = 1000;
    const uint32_t obj[] = {4}, xr[] = {5}, zr[] = {6}, yr[] = {7};
    const int32_t cos = 724;
    gpu_ws_set_aspect_cone(&kSite, &kSlt, &cos, obj, xr, zr, yr, nullptr, 1, kForward, nullptr, 4, 0, 0, nullptr,
                           nullptr, nullptr);
    EXPECT_EQ(ws_interp_alu_result(&cpu, kSite, kSlt, 1), 0u);
    EXPECT_EQ(ws_interp_alu_result(&cpu, kSite, kSltu, 1), 1u);  // another instruction at the address
}

}  // namespace
