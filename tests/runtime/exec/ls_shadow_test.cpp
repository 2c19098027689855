// The block and function shadows: natively run code reports block leaders and function entries and exits, the
// accesses it makes go into the trace, and the interpreter's replay of the same code is compared with them.
#include "runtime/exec/ls_shadow.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstring>
#include <initializer_list>

#include "runtime/bus/memory.h"
#include "runtime/cpu/mips_decode.h"
#include "runtime/exec/dirty_ram_exec.h"
#include "bus_fixture.h"

extern uint64_t s_frame_count;

namespace {

using nlohmann::json;

constexpr uint32_t i_type(uint32_t op, uint32_t rs, uint32_t rt, uint32_t imm) {
    return (op << 26) | (rs << 21) | (rt << 16) | (imm & 0xFFFF);
}
constexpr uint32_t addiu(uint32_t rt, uint32_t rs, int16_t imm) { return i_type(MIPS_OP_ADDIU, rs, rt, (uint16_t)imm); }
constexpr uint32_t sw(uint32_t rt, int16_t off, uint32_t base) { return i_type(MIPS_OP_SW, base, rt, (uint16_t)off); }
constexpr uint32_t lw(uint32_t rt, int16_t off, uint32_t base) { return i_type(MIPS_OP_LW, base, rt, (uint16_t)off); }
constexpr uint32_t jr(uint32_t rs) { return (rs << 21) | MIPS_FN_JR; }
constexpr uint32_t kNop = 0;
constexpr uint32_t kCode = 0x80010000u, kData = 0x80030000u;

json block_report() {
    char buf[4096];
    ls_get_diverge_json(buf, sizeof buf);
    return json::parse(buf);
}
json func_report() {
    char buf[8192];
    ls_get_func_json(buf, sizeof buf);
    return json::parse(buf);
}

class ls_shadow : public ::testing::Test {
protected:
    CPUState cpu{};

    void SetUp() override {
        vexlan_test::boot_bus();
        cpu.load_delay_reg = 32;
        cpu.read_word = psx_read_word;
        cpu.write_word = psx_write_word;
        cpu.read_half = psx_read_half;
        cpu.write_half = psx_write_half;
        cpu.read_byte = psx_read_byte;
        cpu.write_byte = psx_write_byte;
        cpu.gpr[4] = kData;
        cpu.gpr[31] = 0x80020000u;
        s_frame_count = 5;
        ls_set_window(0, 0);
        ls_func_set_window(0, 0);
        ls_set_record_only(0);
        ls_func_set_record_only(0);
    }
    void TearDown() override {
        ls_set_window(0, 0);
        ls_func_set_window(0, 0);
        g_ls_mode = 0;
    }
    static void put(uint32_t address, std::initializer_list<uint32_t> words) {
        for (uint32_t w : words) {
            std::memcpy(g_psx_ram + (address & g_psx_ram_mask), &w, 4);
            address += 4;
        }
    }
};

// The compiled side is played by bus accesses made between two leaders; the interpreter replays the RAM code.
TEST_F(ls_shadow, a_block_is_replayed_at_the_next_leader_and_its_first_divergence_kept) {
    struct Case {
        const char* what;
        void (*compiled)();
        const char* kind;
        uint32_t expected, actual;
    };
    const Case cases[] = {
        {"stores 5 where the interpreter stores 6", [] { psx_write_word(kData, 5); }, "write-val", 6, 5},
        {"reads another address", [] { (void)psx_read_word(kData + 4); }, "read-addr", kData, kData + 4},
        {"matches", [] { psx_write_word(kData, 6); }, "none", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        const bool reads = std::strcmp(c.kind, "read-addr") == 0;
        put(kCode, {addiu(8, 0, 6), reads ? lw(9, 0, 4) : sw(8, 0, 4), kNop, kNop});
        ls_set_window(1, 10);
        ls_at_leader(kCode, &cpu);
        ASSERT_EQ(g_ls_mode, 1) << "the leader starts recording";
        c.compiled();
        ls_at_leader(kCode + 16, &cpu);
        EXPECT_EQ(g_ls_mode, std::strcmp(c.kind, "none") == 0 ? 1 : 0) << "a found report stops the shadow";
        const json r = block_report();
        EXPECT_EQ(r["kind"], c.kind);
        EXPECT_EQ(r["blocks_checked"], 1);
        if (std::strcmp(c.kind, "none") != 0) {
            EXPECT_EQ(r["found"], 1);
            EXPECT_EQ(r["block"], "0x00010000");
            EXPECT_EQ(r["frame"], 5);
            EXPECT_EQ(std::stoul(r["interp_expected"].get<std::string>(), nullptr, 16), c.expected);
            EXPECT_EQ(std::stoul(r["compiled_actual"].get<std::string>(), nullptr, 16), c.actual);
            ASSERT_EQ(r["trace"].size(), 1u);
        }
        if (std::strcmp(c.kind, "write-val") == 0) { EXPECT_EQ(r["trace"][0], "W4:80030000=00000005"); }
    }
    EXPECT_EQ(g_psx_ram[0x30000], 6) << "the matching compiled store reached memory; the replay's did not";
}

TEST_F(ls_shadow, blocks_outside_the_window_or_in_record_only_mode_are_not_replayed) {
    put(kCode, {sw(8, 0, 4), kNop});
    ls_set_window(6, 10);
    ls_at_leader(kCode, &cpu);
    EXPECT_EQ(g_ls_mode, 0) << "frame 5 is before the window";
    s_frame_count = 6;
    ls_set_record_only(1);
    ls_at_leader(kCode, &cpu);
    psx_write_word(kData, 99);
    ls_at_leader(kCode + 8, &cpu);
    const json r = block_report();
    EXPECT_EQ(r["found"], 0);
    EXPECT_EQ(r["blocks_checked"], 1);
    EXPECT_EQ(r["window"], json::array({6, 10}));
    EXPECT_EQ(ls_shadow_record_begin(), 0) << "the owner-based recording waits while a block is pending";
    ls_set_window(0, 0);
    EXPECT_EQ(g_ls_mode, 0) << "disarming ends the pending recording";
    ASSERT_EQ(ls_shadow_record_begin(), 1);
    ls_shadow_abort();
}

TEST_F(ls_shadow, a_watched_function_is_replayed_whole_and_its_exit_state_compared) {
    put(kCode, {addiu(2, 0, 2), jr(31), kNop});
    ls_func_set_window(0, 100);
    CPUState exit = cpu;
    exit.gpr[2] = 1;  // the compiled function left v0 = 1
    exit.pc = cpu.gpr[31];
    ls_func_enter(kCode, 1);
    ls_at_leader(kCode, &cpu);
    ls_func_exit(kCode, &exit, 1);
    json r = func_report();
    EXPECT_EQ(r["found"], 1);
    EXPECT_EQ(r["kind"], "gpr");
    EXPECT_EQ(r["reg"], 2);
    EXPECT_EQ(r["interp_expected"], "0x00000002");
    EXPECT_EQ(r["compiled_actual"], "0x00000001");
    EXPECT_EQ(r["entry"], "0x80010000");
    EXPECT_EQ(r["steps"], 2);

    // Re-arming forgets the report; the same exit state with v0 = 2 then matches.
    ls_func_set_window(0, 100);
    exit.gpr[2] = 2;
    ls_func_enter(kCode, 1);
    ls_at_leader(kCode, &cpu);
    ls_func_exit(kCode, &exit, 1);
    r = func_report();
    EXPECT_EQ(r["found"], 0);
    EXPECT_EQ(r["segments_checked"], 1);

    // An interrupt taken inside the function, an unhandled exit and an exit of another function are skipped.
    ls_func_enter(kCode, 1);
    ls_at_leader(kCode, &cpu);
    ls_note_exception_entry();
    ls_func_exit(kCode, &exit, 1);
    ls_func_enter(kCode, 1);
    ls_at_leader(kCode, &cpu);
    ls_func_exit(kCode, &exit, 0);
    ls_func_enter(kCode, 1);
    ls_func_exit(kCode + 0x40, &exit, 1);
    r = func_report();
    EXPECT_EQ(r["skipped_irq"], 1);
    EXPECT_EQ(r["skipped_unhandled"], 1);
    EXPECT_EQ(r["skipped_conflict"], 1);
    EXPECT_EQ(r["segments_checked"], 1);
    EXPECT_EQ(g_ls_mode, 0);
}

TEST_F(ls_shadow, empty_reports_are_valid_json_and_suppression_never_goes_below_zero) {
    const json b = block_report(), f = func_report();
    EXPECT_EQ(b["found"], 0);
    EXPECT_EQ(b["kind"], "none");
    EXPECT_TRUE(b["trace"].empty());
    EXPECT_EQ(f["kind"], "none");
    EXPECT_TRUE(f["trace"].empty());
    g_ls_suppress_record = 0;
    ls_suppress_end();
    EXPECT_EQ(g_ls_suppress_record, 0);
    char tiny[80];
    EXPECT_GT(ls_get_diverge_json(tiny, sizeof tiny), 0);
    EXPECT_NE(std::strchr(tiny, '\0'), nullptr);
}

}  // namespace
