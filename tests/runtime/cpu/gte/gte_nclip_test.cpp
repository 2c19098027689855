// Precise back-face decisions: NCLIP run by the geometry engine on native screen registers with sub-pixel shadows
// beside them, the memo the widescreen branch sites ask, the interpreter's branch hook and the statistics.
#include "runtime/cpu/gte/gte_nclip.h"

#include <gtest/gtest.h>

#include <cstring>

#include "bus_fixture.h"
#include "tests/hw/gpu/gpu_test_backend.h"
#include "hw/gpu/gpu.h"
#include "hw/gpu/widescreen/gpu_widescreen.h"
#include "hw/gpu/widescreen/gpu_ws_cull.h"
#include "hw/gpu/widescreen/gpu_ws_nclip.h"
#include "runtime/cpu/gte/gte.h"
#include "runtime/cpu/gte/gte_precision.h"
#include "runtime/cpu/gte/pgxp.h"
#include "runtime/cpu/gte/pgxp_gte.h"
#include "runtime/bus/dma_services.h"
#include "runtime/ws_interp_hooks.h"

namespace {

constexpr uint32_t kNclip = 0x01400006u;
constexpr int32_t px(int whole, int32_t fraction = 0) { return whole * 65536 + fraction; }
constexpr uint32_t word_of(int16_t x, int16_t y) { return uint32_t(uint16_t(y)) << 16 | uint16_t(x); }

struct Vertex {
    int16_t sx, sy;  // native screen position
    int32_t x, y;    // precise 16.16 position
};

// BGTZ/BLEZ/BLTZ/BGEZ of $a0 (register 4) and BEQ.
constexpr uint32_t kBgtz = 7u << 26 | 4u << 21 | 0x10;
constexpr uint32_t kBlez = 6u << 26 | 4u << 21 | 0x10;
constexpr uint32_t kBltz = 1u << 26 | 4u << 21 | 0x10;
constexpr uint32_t kBgez = 1u << 26 | 4u << 21 | 1u << 16 | 0x10;
constexpr uint32_t kBeq = 4u << 26 | 4u << 21 | 0x10;
constexpr uint32_t kSite = 0x80012340u;

class widescreen_nclip : public ::testing::Test {
protected:
    void SetUp() override {
        vexlan_test::boot_bus();
        gpu_test::fresh_gpu();
        gpu_write_gp1(0x08000001);  // 320 wide
        std::memset(&cpu, 0, sizeof cpu);
        reset_engine();
        gte_write_ctrl(&cpu, 26, 200);  // H
        gte_nclip_precise_stats(&start.hits, &start.fallbacks, &start.disagreements);
    }
    void TearDown() override { reset_engine(); }
    static void reset_engine() {
        psx_mod_set_native_wide_nclip_sites(nullptr, nullptr, 0);
        psx_mod_set_native_wide_nclip_zero_sites(nullptr, nullptr, 0);
        gpu_ws_set_precise_nclip(0);
        gpu_ws_configure(4, 3, 0, 0, 0);
        gpu_ws_set_full_2d(0);
        gte_geometry_correction_set(0);
        pgxp_set_culling(0);
        gte_nclip_exact_set_enabled(1);
        gte_nclip_stats_reset();
        g_debug_last_store_pc = 0;
    }
    static void wide_16_9() {
        gpu_ws_configure(16, 9, 0, 0, 1);
        gpu_ws_set_full_2d(1);  // gameplay: not presented as 4:3
        ASSERT_GT(psx_ws_x_margin(), 0);
    }
    // Loads the screen registers and depths, gives each SXY its precise shadow and runs NCLIP; MAC0 back.
    int32_t nclip(const Vertex (&v)[3], uint16_t z = 1000) {
        for (int i = 0; i < 3; i++) {
            gte_write_data(&cpu, uint8_t(12 + i), word_of(v[i].sx, v[i].sy));
            gte_write_data(&cpu, uint8_t(17 + i), z);
        }
        for (int i = 0; i < 3; i++) pgxp_test_seed_gte_sxy(i, word_of(v[i].sx, v[i].sy), v[i].x, v[i].y, z, 1);
        psx_hle_gte_execute(&cpu, kNclip);
        return int32_t(gte_read_data(&cpu, 24));
    }
    // The three process-wide counters, counted from the test's start.
    struct Counters {
        uint64_t hits, fallbacks, disagreements;
    };
    Counters counters() const {
        Counters c;
        gte_nclip_precise_stats(&c.hits, &c.fallbacks, &c.disagreements);
        return {c.hits - start.hits, c.fallbacks - start.fallbacks, c.disagreements - start.disagreements};
    }
    uint32_t interpreted_branch(uint32_t insn, int32_t value, int32_t taken) {
        cpu.gpr[4] = uint32_t(value);
        return uint32_t(ws_interp_branch(&cpu, kSite, insn, taken));
    }
    CPUState cpu;
    Counters start = {};
};

// Collinear on whole pixels, counter-clockwise on the sub-pixel positions.
constexpr Vertex kFlat[3] = {{0, 0, px(0), px(0)}, {10, 0, px(10), px(0)}, {20, 0, px(20), px(0, 0x6666)}};
// Two vertices saturated at the right limit: native -230, precise +400 (pixels squared).
constexpr Vertex kSaturatedFront[3] = {
    {1000, 0, px(1000), px(0)}, {1023, 20, px(1100), px(20)}, {1023, 10, px(1030), px(10)}};
// The same native triangle whose precise positions agree with it (precise -1700).
constexpr Vertex kSaturatedBack[3] = {
    {1000, 0, px(1000), px(0)}, {1023, 20, px(1030), px(20)}, {1023, 10, px(1100), px(10)}};

TEST_F(widescreen_nclip, precise_switch_needs_the_configuration_and_a_margin_and_runs_the_shadows) {
    EXPECT_EQ(pgxp_active(), 0);
    gpu_ws_set_precise_nclip(1);
    EXPECT_EQ(pgxp_active(), 1) << "the precise decisions read the shadows";
    EXPECT_EQ(gpu_ws_precise_nclip_configured(), 1);
    EXPECT_EQ(gpu_ws_precise_nclip_enabled(), 0) << "4:3: no margin";
    wide_16_9();
    EXPECT_EQ(gpu_ws_precise_nclip_enabled(), 1);
    gpu_ws_set_precise_nclip(0);
    EXPECT_EQ(gpu_ws_precise_nclip_enabled(), 0);
    EXPECT_EQ(pgxp_active(), 0);
}

TEST_F(widescreen_nclip, collinear_native_with_a_front_facing_precise_triangle_is_front_facing_at_zero) {
    gpu_ws_set_precise_nclip(1);
    wide_16_9();
    ASSERT_EQ(nclip(kFlat), 0);
    EXPECT_EQ(gte_nclip_zero_positive(0, kSite), 1);
    EXPECT_EQ(gte_nclip_exact_sign(0, kSite, 0), 1);
    EXPECT_EQ(gte_nclip_native_wide_sign(0, nullptr), 0) << "nothing was saturated";
    EXPECT_EQ(counters().hits, 1u);
    EXPECT_EQ(counters().disagreements, 1u) << "precise > 0 with native 0";

    // Any register write between the NCLIP and the question ends the zero-safe memo.
    gte_write_data(&cpu, 8, 0);
    EXPECT_EQ(gte_nclip_zero_positive(0, kSite), 0);

    // Depth below H'/2 makes the vertices unusable; so does a depth of 0.
    for (uint16_t z : {uint16_t(99), uint16_t(0)}) {
        ASSERT_EQ(nclip(kFlat, z), 0);
        EXPECT_EQ(gte_nclip_zero_positive(0, kSite), 0) << "z " << z;
    }
    // A whole-pixel position that is not the precise one's is not trusted either.
    Vertex off[3] = {kFlat[0], kFlat[1], kFlat[2]};
    off[1].x = px(11);
    ASSERT_EQ(nclip(off), 0);
    EXPECT_EQ(gte_nclip_zero_positive(0, kSite), 0);
}

// Every move into the engine ends the zero-safe memo, the vertex registers' short way and the read-only registers
// (whose writes are dropped) included; a move to a register number above 31 is ignored whole.
TEST_F(widescreen_nclip, each_register_move_ends_the_zero_safe_memo) {
    gpu_ws_set_precise_nclip(1);
    wide_16_9();
    struct Case {
        bool ctrl;
        uint8_t reg;
        bool ends;
    } cases[] = {{false, 0, true},  {false, 5, true},  {false, 12, true}, {false, 15, true}, {false, 29, true},
                 {false, 31, true}, {false, 32, false}, {true, 0, true},  {true, 31, true},  {true, 32, false}};
    for (const Case& c : cases) {
        ASSERT_EQ(nclip(kFlat), 0);
        ASSERT_EQ(gte_nclip_zero_positive(0, kSite), 1);
        if (c.ctrl) gte_write_ctrl(&cpu, c.reg, gte_read_ctrl(&cpu, c.reg));
        else gte_write_data(&cpu, c.reg, gte_read_data(&cpu, c.reg));
        EXPECT_EQ(gte_nclip_zero_positive(0, kSite), c.ends ? 0 : 1) << (c.ctrl ? "ctrl " : "data ") << +c.reg;
    }
}

TEST_F(widescreen_nclip, without_a_margin_or_shadows_everything_falls_back_to_the_native_sign) {
    gpu_ws_set_precise_nclip(1);  // configured, but 4:3
    ASSERT_EQ(nclip(kSaturatedFront), -230);
    EXPECT_EQ(gte_nclip_exact_sign(-230, kSite, 0), -1);
    EXPECT_EQ(gte_nclip_native_wide_sign(-230, nullptr), 0);
    EXPECT_EQ(counters().hits, 0u);
    EXPECT_EQ(counters().fallbacks, 0u);

    wide_16_9();
    for (int i = 0; i < 3; i++) gte_write_data(&cpu, uint8_t(12 + i), word_of(kFlat[i].sx, kFlat[i].sy));
    psx_hle_gte_execute(&cpu, kNclip);  // the register writes ended the shadows
    EXPECT_EQ(gte_nclip_zero_positive(0, kSite), 0);
    EXPECT_EQ(counters().fallbacks, 1u);
}

TEST_F(widescreen_nclip, saturated_positions_answer_only_for_their_own_value_and_generation) {
    gpu_ws_set_precise_nclip(1);
    wide_16_9();
    ASSERT_EQ(nclip(kSaturatedFront), -230);
    int32_t sign = 7;
    EXPECT_EQ(gte_nclip_native_wide_sign(-231, &sign), 0);
    EXPECT_EQ(sign, 7) << "untouched";
    ASSERT_EQ(gte_nclip_native_wide_sign(-230, &sign), 1);
    EXPECT_EQ(sign, 1);

    // The next NCLIP moves it to the previous memo.
    ASSERT_EQ(nclip(kSaturatedBack), -230);
    ASSERT_EQ(gte_nclip_native_wide_sign(-230, &sign), 1);
    EXPECT_EQ(sign, -1);
    ASSERT_EQ(gte_nclip_native_wide_previous_sign(-230, &sign), 1);
    EXPECT_EQ(sign, 1);

    // A near vertex (SZ 10 with H' 200) makes the saturation unproven.
    ASSERT_EQ(nclip(kSaturatedFront, 10), -230);
    EXPECT_EQ(gte_nclip_native_wide_sign(-230, &sign), 0);

    // Geometry that changed since (a new precision generation) ends both memos.
    ASSERT_EQ(nclip(kSaturatedFront), -230);
    ASSERT_EQ(nclip(kSaturatedFront), -230);
    gte_precision_timeline_invalidate();
    EXPECT_EQ(gte_nclip_native_wide_sign(-230, &sign), 0);
    EXPECT_EQ(gte_nclip_native_wide_previous_sign(-230, &sign), 0);
    EXPECT_EQ(gte_nclip_exact_sign(-230, kSite, 0), -1);
}

TEST_F(widescreen_nclip, exact_sign_counts_per_site_and_per_function_and_drops_past_256_keys) {
    gpu_ws_set_precise_nclip(1);
    wide_16_9();
    g_debug_last_store_pc = 0x80045670u;
    ASSERT_EQ(nclip(kSaturatedFront), -230);
    EXPECT_EQ(gte_nclip_exact_sign(-230, kSite, 0), 1) << "precise sign of the last value";
    EXPECT_EQ(gte_nclip_exact_sign(-100, kSite, 0), -1) << "another value: native";
    gte_nclip_exact_set_enabled(0);
    EXPECT_EQ(gte_nclip_exact_sign(-230, kSite, 0), -1) << "exact handling off";
    gte_nclip_exact_set_enabled(1);

    GteNclipStat rows[300];
    ASSERT_EQ(gte_nclip_site_stats(rows, 300), 1);
    EXPECT_EQ(rows[0].key, kSite);
    EXPECT_EQ(rows[0].count, 3u);
    EXPECT_EQ(rows[0].counter_a, 1u) << "precise and different";
    EXPECT_EQ(rows[0].counter_b, 2u) << "no precise result";
    ASSERT_EQ(gte_nclip_func_stats(rows, 300), 1);
    EXPECT_EQ(rows[0].key, 0x80045670u);
    EXPECT_EQ(rows[0].count, 1u);
    EXPECT_EQ(rows[0].counter_a, 1u) << "disagreement";
    EXPECT_EQ(rows[0].counter_b, 1u) << "SX 1023 is at the limit";
    EXPECT_EQ(gte_nclip_func_stats(rows, 0), 0);

    for (uint32_t i = 1; i < 256; i++) gte_nclip_exact_sign(5, kSite + 4 * i, 0);
    ASSERT_EQ(gte_nclip_site_stats(rows, 300), 256);
    EXPECT_EQ(gte_nclip_exact_sign(-3, 0x80099990u, 0), -1) << "still answers when the table is full";
    uint32_t dropped_func = 9, dropped_site = 0;
    gte_nclip_stats_dropped(&dropped_func, &dropped_site);
    EXPECT_EQ(dropped_site, 1u);
    EXPECT_EQ(dropped_func, 0u);
    gte_nclip_stats_reset();
    EXPECT_EQ(gte_nclip_site_stats(rows, 300), 0);
    EXPECT_EQ(gte_nclip_func_stats(rows, 300), 0);
    EXPECT_EQ(counters().hits, 1u) << "the reset keeps the three counters";
}

TEST_F(widescreen_nclip, geometry_correction_with_culling_replaces_a_wrong_native_value) {
    // Native -5; the precise cross product is 0x180000000 (1.5 square pixels).
    const Vertex v[3] = {{0, 0, px(0), px(0)}, {64, 1, px(64), px(1)}, {5, 0, px(5), 6656}};
    gte_geometry_correction_set(1);
    pgxp_set_enabled(1);
    EXPECT_EQ(nclip(v), -5) << "without culling only the disagreement is counted";
    pgxp_set_culling(1);
    EXPECT_EQ(nclip(v), 2);
}

// The branch sites a title plugin registers, decided by the interpreter's branch hook.
TEST_F(widescreen_nclip, branch_sites_take_the_precise_decision_and_count_rescues) {
    gpu_ws_set_precise_nclip(1);
    const uint32_t addresses[] = {kSite, kSite, kSite, kSite};
    const uint32_t words[] = {kBgtz, kBlez, kBltz, kBgez};
    psx_mod_set_native_wide_nclip_sites(addresses, words, 4);
    ASSERT_EQ(nclip(kSaturatedFront), -230);
    EXPECT_EQ(interpreted_branch(kBgtz, -230, 0), 0u) << "4:3 keeps the plain decision";
    EXPECT_EQ(gpu_ws_native_wide_nclip_rescues(), 0u);

    wide_16_9();
    ASSERT_EQ(nclip(kSaturatedFront), -230);  // precise +400
    struct Case {
        uint32_t insn;
        int32_t plain, want;
    };
    const Case front[] = {{kBgtz, 0, 1}, {kBlez, 1, 0}, {kBltz, 1, 0}, {kBgez, 0, 1}};
    uint64_t rescues = 0;
    for (const Case& c : front) {
        EXPECT_EQ(interpreted_branch(c.insn, -230, c.plain), uint32_t(c.want)) << std::hex << c.insn;
        EXPECT_EQ(gpu_ws_native_wide_nclip_rescues(), ++rescues);
    }
    EXPECT_EQ(interpreted_branch(kBgtz, -231, 0), 0u) << "another value";
    EXPECT_EQ(interpreted_branch(kBeq, -230, 0), 0u) << "not a site kind";
    EXPECT_EQ(psx_ws_nclip_branch(kSite + 4, kBgtz, -230, 0), 0u) << "not a site";
    EXPECT_EQ(gpu_ws_native_wide_nclip_rescues(), rescues);

    ASSERT_EQ(nclip(kSaturatedBack), -230);  // precise agrees
    EXPECT_EQ(interpreted_branch(kBgtz, -230, 0), 0u);
    EXPECT_EQ(gpu_ws_native_wide_nclip_rescues(), rescues);

    // A site marked as testing the NCLIP before the last.
    psx_mod_set_native_wide_nclip_sites(addresses, words, 1);
    EXPECT_EQ(gpu_ws_native_wide_nclip_rescues(), 0u) << "a new table restarts the count";
    psx_mod_set_native_wide_nclip_previous_site(kSite, kBgtz);
    ASSERT_EQ(nclip(kSaturatedFront), -230);
    ASSERT_EQ(nclip(kSaturatedBack), -230);
    EXPECT_EQ(interpreted_branch(kBgtz, -230, 0), 1u);

    psx_mod_set_native_wide_nclip_sites(nullptr, nullptr, 0);
    ASSERT_EQ(nclip(kSaturatedFront), -230);
    EXPECT_EQ(interpreted_branch(kBgtz, -230, 0), 0u) << "emptied";
}

TEST_F(widescreen_nclip, zero_sites_make_a_front_facing_zero_not_taken) {
    gpu_ws_set_precise_nclip(1);
    wide_16_9();
    const uint32_t address = kSite;
    psx_mod_set_native_wide_nclip_zero_sites(&address, &kBlez, 1);
    ASSERT_EQ(nclip(kFlat), 0);
    EXPECT_EQ(interpreted_branch(kBlez, 0, 1), 0u);
    EXPECT_EQ(gpu_ws_native_wide_nclip_rescues(), 1u);
    EXPECT_EQ(interpreted_branch(kBlez, 4, 0), 0u) << "non-zero keeps its decision";
    EXPECT_EQ(interpreted_branch(kBlez, -4, 1), 1u);
    EXPECT_EQ(gpu_ws_native_wide_nclip_rescues(), 1u);
}

using widescreen_nclip_contract = widescreen_nclip;

TEST_F(widescreen_nclip_contract, broken_site_registrations_stop_the_process) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const uint32_t addresses[2] = {kSite, kSite + 2};
    const uint32_t beq = kBeq, bltzal = kBltz | 0x10u << 16, blez_zero = 6u << 26, bgtz = kBgtz;
    EXPECT_DEATH(psx_mod_set_native_wide_nclip_sites(addresses, &beq, 1), "BLTZ, BGEZ, BLEZ or BGTZ");
    EXPECT_DEATH(psx_mod_set_native_wide_nclip_sites(addresses, &bltzal, 1), "BLTZ, BGEZ, BLEZ or BGTZ");
    EXPECT_DEATH(psx_mod_set_native_wide_nclip_sites(addresses, &bgtz, 257), "0..256");
    EXPECT_DEATH(psx_mod_set_native_wide_nclip_sites(addresses, &bgtz, -1), "0..256");
    EXPECT_DEATH(psx_mod_set_native_wide_nclip_previous_site(kSite, kBgtz), "no such NCLIP site");
    EXPECT_DEATH(psx_mod_set_native_wide_nclip_zero_sites(nullptr, &kBlez, 1), "no site array");
    EXPECT_DEATH(psx_mod_set_native_wide_nclip_zero_sites(addresses + 1, &kBlez, 1), "word-aligned");
    EXPECT_DEATH(psx_mod_set_native_wide_nclip_zero_sites(addresses, &blez_zero, 1), "BLEZ of a register");
    EXPECT_DEATH(psx_mod_set_native_wide_nclip_zero_sites(addresses, &bgtz, 1), "BLEZ of a register");
}

}  // namespace
