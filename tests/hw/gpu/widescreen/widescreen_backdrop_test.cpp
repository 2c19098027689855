// Backdrop scroll recognition in guest code and the interpreter's backdrop preload: the two instructions that add
// camera X / 80 to the backdrop's edges get the engine's widened value in native-wide mode, and nothing changes
// at 4:3.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "bus_fixture.h"
#include "tests/hw/gpu/gpu_test_backend.h"
#include "hw/gpu/gpu.h"
#include "hw/gpu/widescreen/gpu_widescreen.h"
#include "hw/gpu/widescreen/gpu_ws_backdrop_scan.h"
#include "hw/gpu/widescreen/gpu_ws_cull.h"
#include "runtime/exec/dirty_ram.h"
#include "runtime/bus/memory.h"
#include "runtime/ws_interp_hooks.h"

extern "C" uint64_t s_frame_count;

namespace {

constexpr uint32_t kNop = 0;
// The scroll: t1 = camera X, t2 = 0x66666667, t4 = t1 / 80, then a0 = t4 + 16 (left) and a1 = t4 + 336 (right).
const std::vector<uint32_t> kScroll = {
    0x3C081F80u,  // lui   t0, 0x1f80
    0x85090176u,  // lh    t1, 0x176(t0)
    0x3C0A6666u,  // lui   t2, 0x6666
    0x354A6667u,  // ori   t2, t2, 0x6667
    0x012A0018u,  // mult  t1, t2
    0x00005810u,  // mfhi  t3
    0x000B6143u,  // sra   t4, t3, 5
    0x25840010u,  // addiu a0, t4, 16
    0x25850150u,  // addiu a1, t4, 336
};
constexpr int kLeft = 7, kRight = 8;

struct Answer {
    int32_t kind, value;
};
Answer kind_at(const std::vector<uint32_t>& code, int index, uint32_t base = 0x80040000u) {
    Answer a{};
    a.kind = psx_ws_backdrop_kind_at(code.data(), int32_t(code.size()), base, base + 4u * uint32_t(index), &a.value);
    return a;
}

TEST(widescreen_backdrop, the_scroll_edges_are_recognised_and_lookalikes_are_not) {
    EXPECT_EQ(kind_at(kScroll, kLeft).kind, 1);
    EXPECT_EQ(kind_at(kScroll, kLeft).value, 320);
    EXPECT_EQ(kind_at(kScroll, kRight).kind, 2);
    EXPECT_EQ(kind_at(kScroll, kRight).value, 320);
    for (int i = 0; i < kLeft; i++) EXPECT_EQ(kind_at(kScroll, i).kind, 0) << i;
    EXPECT_EQ(psx_ws_backdrop_kind_at(kScroll.data(), 0, 0x80040000u, 0x80040000u + 4 * kLeft, nullptr), 0);

    struct Variant {
        const char* what;
        int index;
        uint32_t word;
        int32_t left_kind, right_kind;
    } variants[] = {
        {"edges in the other order", kLeft, 0x25840160u, 2, 1},           // addiu a0, t4, 352
        {"a move as the left edge", kLeft, 0x01802021u, 1, 2},            // addu a0, t4, zero
        {"another constant", 3, 0x354A6666u, 0, 0},                       // ori t2, t2, 0x6666
        {"not the camera halfword", 1, 0x85090174u, 0, 0},               // lh t1, 0x174(t0)
        {"a shift other than 5", 6, 0x000B6103u, 0, 0},                   // sra t4, t3, 4
        {"the same immediate twice", kRight, 0x25850010u, 0, 0},          // addiu a1, t4, 16
        {"the quotient overwritten first", kLeft, 0x240C0010u, 0, 0},    // addiu t4, zero, 16
        {"a branch before the edges", kLeft, 0x10000002u, 0, 0},          // b +2
        {"mult of a register by itself", 4, 0x01290018u, 0, 0},           // mult t1, t1
    };
    for (const Variant& v : variants) {
        std::vector<uint32_t> code = kScroll;
        code[size_t(v.index)] = v.word;
        EXPECT_EQ(kind_at(code, kLeft).kind, v.left_kind) << v.what;
        EXPECT_EQ(kind_at(code, kRight).kind, v.right_kind) << v.what;
    }
    std::vector<uint32_t> changed = kScroll;  // the quotient changes between the edges
    changed.insert(changed.begin() + kRight, 0x000C6043u);  // sra t4, t4, 1
    EXPECT_EQ(kind_at(changed, kLeft).kind, 0);
    std::vector<uint32_t> moved = kScroll;
    moved[kLeft] = 0x01802021u;
    EXPECT_EQ(kind_at(moved, kLeft).value, 336);  // edges at 0 and 336
}

// The constant built across a join point: the word after J's delay slot is reached only through the branch.
TEST(widescreen_backdrop, the_constant_tracer_follows_the_branch_into_a_join_point) {
    const std::vector<uint32_t> code = {
        0x3C0A6666u,  // 0 lui   t2, 0x6666
        0x10850003u,  // 1 beq   a0, a1, 5
        kNop,         // 2
        0x08000000u,  // 3 j     elsewhere
        0x3C0A1234u,  // 4 lui   t2, 0x1234 (delay slot: not on the way to 5)
        0x354A6667u,  // 5 ori   t2, t2, 0x6667
    };
    uint32_t v = 0;
    EXPECT_EQ(psx_ws_bd_constant(code.data(), 6, 0, 10, 3, &v), 1);
    EXPECT_EQ(v, 0x66666667u);
    std::vector<uint32_t> two_ways = code;
    two_ways[2] = 0x10000002u;  // b 5 as well: ambiguous
    EXPECT_EQ(psx_ws_bd_constant(two_ways.data(), 6, 0, 10, 3, &v), 0);
    EXPECT_EQ(psx_ws_bd_constant(code.data(), 6, 0, 10, 1, &v), 0);  // the ORI's source needs a second level
    std::vector<uint32_t> call = {0x3C0A6666u, 0x0C000000u, kNop, 0x354A6667u};  // jal between
    EXPECT_EQ(psx_ws_bd_constant(call.data(), 4, 0, 10, 3, &v), 0);
    call[0] = 0x3C106666u, call[3] = 0x36106667u;  // the same in s0 survives the call
    EXPECT_EQ(psx_ws_bd_constant(call.data(), 4, 0, 16, 3, &v), 1);
    EXPECT_EQ(psx_ws_bd_camera(kScroll.data(), 4, 0, 9, 8), 1);
    EXPECT_EQ(psx_ws_bd_camera(kScroll.data(), 4, 0, 10, 8), 0);
}

struct widescreen_backdrop_preload : ::testing::Test {
    static constexpr uint32_t kCode = 0x80060000u, kTable = 0x80070000u, kRecord = 0x80071000u;
    CPUState cpu{};

    void SetUp() override {
        vexlan_test::boot_bus();
        s_frame_count = 3000;
        gpu_test::fresh_gpu();
        gpu_write_gp1(0x08000001);  // 320 wide
        gpu_ws_set_margin_override(-1);
        gpu_ws_set_cull_guard_pixels(0);
        for (size_t i = 0; i < kScroll.size(); i++) psx_write_word_raw(kCode + 4u * uint32_t(i), kScroll[i]);
        psx_write_word_raw(kTable + 8u, 0x120);
        psx_write_word_raw(kRecord, 0x07000000u);
        psx_write_word_raw(0x1F800174u, 0xFF380000u);  // camera X -200
        cpu.read_word = psx_read_word;
        cpu.read_half = psx_read_half;
        cpu.read_byte = psx_read_byte;
        cpu.gpr[12] = 100;  // the quotient
        cpu.gpr[23] = 2, cpu.gpr[20] = kTable, cpu.gpr[16] = kRecord;
        gpu_ws_set_auto_hooks(0, 1);
        gpu_ws_set_adaptive_backdrop_preload(1);
    }
    void TearDown() override {
        gpu_ws_set_auto_hooks(0, 0);
        gpu_ws_set_adaptive_backdrop_preload(0);
        gpu_ws_configure(4, 3, 0, 0, 0);
        gpu_ws_set_full_2d(0);
    }
    static void native_wide() {
        gpu_ws_configure(16, 9, 0, 0, 2);
        gpu_ws_set_full_2d(1);
    }
    int32_t run(int index) {
        const uint32_t pc = kCode + 4u * uint32_t(index);
        return ws_interp_backdrop_preload(&cpu, pc, psx_read_word_raw(pc));
    }
    static std::string last_ring_entry() {
        static char buf[1 << 17];
        const std::string json(buf, size_t(psx_ws_backdrop_ring_json(buf, sizeof buf)));
        return json.substr(json.rfind("{\"f\""), json.size() - 1 - json.rfind("{\"f\""));
    }
};

TEST_F(widescreen_backdrop_preload, native_wide_pushes_the_edges_out_by_the_margin) {
    EXPECT_EQ(g_ws_interp_hooks_active, 1);
    EXPECT_EQ(run(kRight), 0);  // 4:3: the instruction runs as it is
    native_wide();
    const int32_t m = psx_ws_x_margin();
    ASSERT_GT(m, 0);
    const int32_t d = (320 * m + 319) / 320;

    char seq_before[64];
    psx_ws_backdrop_ring_json(seq_before, sizeof seq_before);
    EXPECT_EQ(run(kRight), 1);
    EXPECT_EQ(cpu.gpr[5], uint32_t(436 + d));
    EXPECT_EQ(run(kLeft), 1);
    EXPECT_EQ(cpu.gpr[4], uint32_t(116 - d));
    char seq_after[64];
    psx_ws_backdrop_ring_json(seq_after, sizeof seq_after);
    EXPECT_EQ(std::stoul(std::string(seq_after).substr(6)), std::stoul(std::string(seq_before).substr(6)) + 2)
        << "one ring entry per instruction";
    EXPECT_EQ(last_ring_entry(), "{\"f\":3000,\"pc\":\"8006001c\",\"k\":1,\"wc\":320,\"o\":116,\"fin\":" + std::to_string(116 - d) +
                                     ",\"ext\":2,\"cam\":-200,\"cnt\":7,\"base\":\"80070000\",\"dl\":\"80071000\"}");
    EXPECT_EQ(g_ws_backdrop_lo, kTable);
    EXPECT_EQ(g_ws_backdrop_hi, kTable + 0x400u + 0x120u);
    EXPECT_EQ(run(3), 0);  // not an edge

    gpu_ws_set_full_2d(0);  // a frame presented as 4:3
    EXPECT_EQ(run(kRight), 0);
}

TEST_F(widescreen_backdrop_preload, rewritten_code_is_recognised_again) {
    native_wide();
    EXPECT_EQ(run(kRight), 1);
    psx_write_word_raw(kCode + 4u * kRight, 0x25850160u);  // addiu a1, t4, 352: the edges 336 apart
    gpu_ws_set_adaptive_backdrop_preload(0);
    g_ws_bd_margin = -1;  // edges to the limits, so the ring shows the recognised distance
    EXPECT_EQ(run(kRight), 1);
    EXPECT_NE(last_ring_entry().find("\"wc\":336"), std::string::npos) << last_ring_entry();
    psx_write_word_raw(kCode + 4u * kRight, kNop);
    g_dirty_ram_code_gen++;
    EXPECT_EQ(run(kRight), 0);
}

}  // namespace
