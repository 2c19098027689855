// The interpreter loop (end rules, guard, refusals, the game-text rule), its recursion limit, precise interrupt
// slices and render-pass spans, on guest programs written into RAM above the overlay floor.
#include "runtime/exec/dirty_ram_interp.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>

#include "bus_fixture.h"
#include "cpu_fixture.h"
#include "scoped_state.h"
#include "runtime/bios/bios_registry.h"
#include "runtime/bus/interrupts.h"
#include "runtime/bus/memory.h"
#include "runtime/exec/dirty_ram.h"
#include "runtime/exec/dispatch.h"
#include "runtime/exec/fntrace.h"
#include "runtime/overlays/overlay_loader.h"
#include "runtime/psx_cycles.h"

namespace {

// Encoders of the few instructions the fixtures use.
constexpr uint32_t kNop = 0;
constexpr uint32_t addiu(uint32_t rt, uint32_t rs, int32_t imm) { return 9u << 26 | rs << 21 | rt << 16 | (uint32_t(imm) & 0xFFFFu); }
constexpr uint32_t j(uint32_t target) { return 2u << 26 | ((target >> 2) & 0x3FFFFFFu); }
constexpr uint32_t jal(uint32_t target) { return 3u << 26 | ((target >> 2) & 0x3FFFFFFu); }
constexpr uint32_t jr(uint32_t rs) { return rs << 21 | 8u; }
constexpr uint32_t beq(uint32_t rs, uint32_t rt, int32_t words) { return 4u << 26 | rs << 21 | rt << 16 | (uint32_t(words) & 0xFFFFu); }
constexpr uint32_t lw(uint32_t rt, uint32_t rs, int32_t imm) { return 0x23u << 26 | rs << 21 | rt << 16 | (uint32_t(imm) & 0xFFFFu); }
constexpr uint32_t kUnsupported = 0x04020000u;  // REGIMM with rt 2: no such branch, the interpreter refuses it
constexpr uint32_t kV0 = 2, kV1 = 3, kT0 = 8, kT1 = 9, kT2 = 10, kSp = 29, kRa = 31;

constexpr uint32_t kCode = 0x800A0000u;  // above the overlay floor: always interpreted

void put(uint32_t address, std::initializer_list<uint32_t> words) {
    for (uint32_t w : words) {
        psx_host_write_word(address, w);
        address += 4;
    }
}

// A backend whose table holds one function in the game's text (so the text counts as native) and whose call entry
// stands for native code: it sets v0 to 41 and returns.
void native_fn(CPUState*) {}
const PsxDispatchEntry kTextTable[] = {{0x30000u, native_fn}};
const PsxBiosImage kImage{};
void native_call(CPUState* cpu, uint32_t, uint32_t) {
    cpu->gpr[kV0] = 41;
    cpu->pc = 0;
}
const PsxBiosBackend kTextBackend = {&kImage, nullptr, native_call, nullptr, 0, nullptr, 0, kTextTable, 1, 0, 0, 0};
const PsxBiosBackend kNoTextBackend = {&kImage, nullptr, native_call, nullptr, 0, nullptr, 0, nullptr, 0, 0, 0, 0};

class interp : public ::testing::Test {
protected:
    void SetUp() override {
        vexlan_test::boot_bus();
        std::memset(&cpu, 0, sizeof cpu);
        cpu.load_delay_reg = 32;
        cpu.read_word = psx_read_word;
        cpu.write_word = psx_write_word;
        cpu.read_half = psx_read_half;
        cpu.write_half = psx_write_half;
        cpu.read_byte = psx_read_byte;
        cpu.write_byte = psx_write_byte;
        psx_irq_set_cause_ptr(&cpu.cop0[13]);
        i_stat = i_mask = 0;
        ASSERT_EQ(psx_bios_activate(&kTextBackend), 1);  // its empty image keeps the kernel bless off
        g_psx_dispatch_depth = 0;
    }
    void TearDown() override { psx_bios_active = nullptr; }
    CPUState cpu;
    vexlan_test::CpuBusUnlink unlink;
};

using interp_loop = interp;
using slices = interp;
using spans = interp;

TEST_F(interp_loop, ends_at_the_callers_return_address) {
    // Sequential flow onto the return address.
    put(kCode, {addiu(kV0, 0, 1), addiu(kV0, kV0, 1), kNop});
    ASSERT_EQ(dirty_ram_dispatch(&cpu, kCode, kCode + 8), 1);
    EXPECT_EQ(cpu.pc, kCode + 8);
    EXPECT_EQ(cpu.gpr[kV0], 2u);
    EXPECT_EQ(g_dirty_interp_active, 0) << "restored at the end of the run";
    EXPECT_EQ(g_exec_phase, 0);

    // jr ra onto it.
    const uint32_t ret = kCode + 0x1000;
    put(kCode + 0x100, {addiu(kV0, 0, 5), jr(kRa), addiu(kV1, 0, 6), addiu(kV1, 0, 7)});
    cpu.gpr[kRa] = ret;
    ASSERT_EQ(dirty_ram_dispatch(&cpu, kCode + 0x100, ret), 1);
    EXPECT_EQ(cpu.pc, ret);
    EXPECT_EQ(cpu.gpr[kV0], 5u);
    EXPECT_EQ(cpu.gpr[kV1], 6u) << "the delay slot ran, the word after it did not";
    EXPECT_EQ(g_dirty_interp_chain_target, ret);

    // A loop's jump onto a return address in its own page, where the decoded blocks would follow it: the run ends
    // there every time, also once the words are in the instruction cache.
    constexpr uint32_t kLoop = kCode + 0x200, kNear = kCode + 0x300;
    constexpr uint32_t bne_t0_loop = 5u << 26 | kT0 << 21 | (uint32_t(-2) & 0xFFFFu);
    put(kLoop, {addiu(kT0, kT0, -1), bne_t0_loop, kNop, j(kNear), kNop});
    put(kNear, {addiu(kV1, 0, 9), j(kCode + 0x2000), kNop});
    psx_devices_rovivoute_deadline();  // a device deadline ahead: the straight run has cycles to charge
    const uint64_t fast0 = g_dirty_ram_fast_insns;
    for (int run = 0; run < 3; ++run) {
        cpu.gpr[kT0] = 40;
        cpu.gpr[kV1] = 0;
        cpu.read_fudge = 32;
        ASSERT_EQ(dirty_ram_dispatch(&cpu, kLoop, kNear), 1);
        EXPECT_EQ(cpu.pc, kNear) << "run " << run;
        EXPECT_EQ(cpu.gpr[kT0], 0u) << "run " << run;
        EXPECT_EQ(cpu.gpr[kV1], 0u) << "run " << run << ": the word at the return address ran";
    }
    EXPECT_GT(g_dirty_ram_fast_insns, fast0) << "the loop ran as straight runs";
}

TEST_F(interp_loop, dirty_code_hands_clean_code_back) {
    // A branch from dirty code into the game's text ends the run at the target while a native table covers it.
    put(kCode, {j(0x80030000u), kNop});
    put(0x80030000u, {addiu(kV0, 0, 7), jr(kRa), kNop});
    ASSERT_EQ(dirty_ram_dispatch(&cpu, kCode, 0), 1);
    EXPECT_EQ(cpu.pc, 0x80030000u);
    EXPECT_EQ(cpu.gpr[kV0], 0u);

    // A fall-through from a dirty kernel page into the clean text ends at the first clean address.
    put(0x8000FFF8u, {addiu(kT0, 0, 1), addiu(kT0, kT0, 1)});
    ASSERT_EQ(dirty_ram_dispatch(&cpu, 0x8000FFF8u, 0), 1);
    EXPECT_EQ(cpu.pc, 0x80010000u);
    EXPECT_EQ(cpu.gpr[kT0], 2u);

    // Without a native table the game's text is interpreted: the jump is followed and the text runs.
    psx_bios_active = &kNoTextBackend;
    cpu.gpr[kRa] = 0x80001234u;
    ASSERT_EQ(dirty_ram_dispatch(&cpu, kCode, 0x80001234u), 1);
    EXPECT_EQ(cpu.pc, 0x80001234u);
    EXPECT_EQ(cpu.gpr[kV0], 7u);
    // ... and an entry straight into the text is taken instead of refused.
    cpu.gpr[kV0] = 0;
    ASSERT_EQ(dirty_ram_dispatch(&cpu, 0x80030000u, 0x80001234u), 1);
    EXPECT_EQ(cpu.gpr[kV0], 7u);
    psx_bios_active = &kTextBackend;
    EXPECT_EQ(dirty_ram_dispatch(&cpu, 0x80030000u, 0x80001234u), 0) << "native text is not the interpreter's";
}

TEST_F(interp_loop, tight_loop_yields_after_exactly_a_million_instructions) {
    put(kCode, {addiu(kT0, kT0, 1), beq(0, 0, -2), kNop});
    const uint64_t insns = g_dirty_ram_insns_run, yields = g_dirty_ram_guard_yields;
    ASSERT_EQ(dirty_ram_dispatch(&cpu, kCode, 0), 1);
    EXPECT_EQ(cpu.gpr[kT0], 500000u) << "half of the million are the increment, half the branch";
    EXPECT_EQ(cpu.pc, kCode) << "the next instruction to execute";
    EXPECT_EQ(g_dirty_ram_insns_run - insns, 1500000u) << "delay slots are counted too";
    EXPECT_EQ(g_dirty_ram_guard_yields, yields + 1);
    EXPECT_STREQ(g_dirty_ram_last_unsupported_reason, "instruction guard");
    EXPECT_EQ(g_dirty_interp_chain_target, kCode);
    const DirtyRamPcEntry* e = dirty_ram_pc_table_find(kCode);
    ASSERT_NE(e, nullptr);
    EXPECT_GE(e->insns, 1000000u);
}

TEST_F(interp_loop, refusals_leave_the_registers_alone) {
    for (uint32_t r = 1; r < 32; r++) cpu.gpr[r] = 0x1000u + r;
    CPUState before = cpu;
    put(kCode, {kUnsupported, addiu(kV0, 0, 1)});
    EXPECT_EQ(dirty_ram_dispatch(&cpu, kCode, 0), 0) << "unsupported first word";
    EXPECT_EQ(std::memcmp(cpu.gpr, before.gpr, sizeof cpu.gpr), 0);
    EXPECT_EQ(g_dirty_interp_active, 0);

    // Code outside RAM has no words in the RAM store: refused, not read from it.
    const uint32_t outside[] = {0xBFC00000u, 0x9FC00100u, 0x1F800000u, 0xC0000000u, 0xFFFE0130u, 0x80800000u};
    for (uint32_t pc : outside) EXPECT_EQ(dirty_ram_dispatch(&cpu, pc, 0), 0) << std::hex << pc;
    EXPECT_EQ(dirty_ram_dispatch(&cpu, kCode + 2, 0), 0) << "misaligned entry";
    EXPECT_EQ(std::memcmp(cpu.gpr, before.gpr, sizeof cpu.gpr), 0);

    // An unsupported word later in the run ends it with no successor and fills the record.
    put(kCode + 0x200, {addiu(kV0, 0, 9), kUnsupported});
    EXPECT_EQ(dirty_ram_dispatch(&cpu, kCode + 0x200, 0), 1);
    EXPECT_EQ(cpu.pc, 0u);
    EXPECT_EQ(cpu.gpr[kV0], 9u);
    EXPECT_EQ(g_dirty_ram_last_unsupported_pc, kCode + 0x204);
    EXPECT_EQ(g_dirty_ram_last_unsupported_insns, 1u);
}

TEST_F(interp_loop, sentinel_entry_outside_an_exception) {
    const uint64_t dirty = g_sentinel_reach_dirty, traps = g_sentinel_reach_traps;
    cpu.pc = 123;
    EXPECT_EQ(dirty_ram_dispatch(&cpu, PSX_EXCEPTION_SENTINEL, 0), 1);
    EXPECT_EQ(cpu.pc, 0u);
    EXPECT_EQ(g_sentinel_reach_dirty, dirty + 1);
    EXPECT_EQ(g_sentinel_reach_traps, traps + 1);
}

TEST_F(interp_loop, kernel_entry_ends_at_its_first_transfer) {
    put(0x80008000u, {j(0x80008100u), kNop});
    put(0x80008100u, {addiu(kV0, 0, 3), jr(kRa), kNop});
    ASSERT_EQ(dirty_ram_dispatch(&cpu, 0x80008000u, 0), 1);
    EXPECT_EQ(cpu.pc, 0x80008100u);
    EXPECT_EQ(cpu.gpr[kV0], 0u);
}

// A call from interpreted code to code the dispatcher would only hand back to the interpreter goes on in the run: the
// callee's v0 reaches the caller. With an owner on the dispatcher's gate the call goes through the dispatcher, whose
// call entry here stands for native code (v0 41). The straight run takes a call with an ALU delay slot itself, the
// executor's call out one with a load in its slot. While the overlay loader runs (an earlier test in the process may
// have started it; nothing stops it) it may take any call, and every call goes through the dispatcher.
TEST_F(interp_loop, calls_into_interpreted_text_go_on_in_the_run) {
    psx_bios_active = &kNoTextBackend;
    fntrace_set_record_all(0);  // the trace hook's selection read, as after any dispatch: no work for it
    fntrace_set_game_range(0);
    ASSERT_EQ(g_psx_dispatch_gate, 0u);
    psx_devices_rovivoute_deadline();  // a device deadline ahead: the straight run has cycles to charge
    constexpr uint32_t kCallee = 0x80030000u, kMain = 0x80030100u, kRet = 0x80001234u;
    put(kCallee, {addiu(kV0, 0, 7), jr(kRa), kNop});
    const struct {
        uint32_t slot, gate, v0;
    } cases[] = {
        {addiu(kT0, 0, 1), 0, 7},
        {lw(kT0, 0, 0), 0, 7},
        {addiu(kT0, 0, 1), PSX_DISPATCH_GATE_PARITY, 41},
        {lw(kT0, 0, 0), PSX_DISPATCH_GATE_PARITY, 41},
    };
    const bool loader = overlay_loader_is_active() != 0;
    for (const auto& c : cases) {
        const uint32_t v0 = loader ? 41 : c.v0;
        put(kMain, {jal(kCallee), c.slot, addiu(kV1, kV0, 1), j(kRet), kNop});
        psx_dispatch_gate_set(PSX_DISPATCH_GATE_PARITY, c.gate != 0);
        // The second run finds the words in the instruction cache, where a straight run may take them.
        for (int run = 0; run < 2; ++run) {
            cpu.gpr[kV0] = cpu.gpr[kV1] = cpu.gpr[kRa] = 0;  // the call links anew every run
            cpu.read_fudge = 32;  // the timing fields at rest, as the straight run needs them
            ASSERT_EQ(dirty_ram_dispatch(&cpu, kMain, kRet), 1);
            EXPECT_EQ(cpu.pc, kRet);
            EXPECT_EQ(cpu.gpr[kV0], v0) << std::hex << c.slot << " gate " << c.gate << " run " << run;
            EXPECT_EQ(cpu.gpr[kV1], v0 + 1) << "the caller went on after the call";
            EXPECT_EQ(cpu.gpr[kRa], kMain + 8);
        }
    }
    psx_dispatch_gate_set(PSX_DISPATCH_GATE_PARITY, 0);
}

// With the call/return probe's window over a JALR, the call leaves its record every time it runs, also once its
// words are in the instruction cache, where a straight run would otherwise take the call in its stride.
TEST_F(interp_loop, a_probed_jalr_leaves_its_record_on_every_run) {
    psx_bios_active = &kNoTextBackend;
    fntrace_set_record_all(0);
    fntrace_set_game_range(0);
    psx_devices_rovivoute_deadline();
    if (overlay_loader_is_active()) GTEST_SKIP() << "the overlay loader takes every call";
    constexpr uint32_t kCallee = 0x80030000u, kMain = 0x80030100u, kRet = 0x80001234u, kT9 = 25;
    constexpr uint32_t jalr_t9 = kT9 << 21 | kRa << 11 | 9u;
    put(kCallee, {addiu(kV0, 0, 7), jr(kRa), kNop});
    put(kMain, {addiu(kT0, 0, 1), jalr_t9, addiu(kT1, 0, 2), addiu(kV1, kV0, 1), j(kRet), kNop});
    const vexlan_test::Restore<uint32_t> lo(g_callret_lo, kMain + 4), hi(g_callret_hi, kMain + 8);
    for (int run = 0; run < 3; ++run) {
        cpu.gpr[kV0] = cpu.gpr[kV1] = cpu.gpr[kRa] = 0;
        cpu.gpr[kT9] = kCallee;
        cpu.read_fudge = 32;
        const uint64_t seq = g_callret_seq;
        ASSERT_EQ(dirty_ram_dispatch(&cpu, kMain, kRet), 1);
        EXPECT_EQ(cpu.pc, kRet);
        EXPECT_EQ(cpu.gpr[kV1], 8u) << "run " << run;
        ASSERT_EQ(g_callret_seq, seq + 1) << "run " << run;
        const CallRetRecord& r = g_callret_ring[seq % CALLRET_RING_SIZE];
        EXPECT_EQ(r.pc, kMain + 4) << "run " << run;
        EXPECT_EQ(r.tgt, kCallee) << "run " << run;
    }
}

// What a call found about its target is remembered, and forgotten when the answer may change: an owner on the
// dispatcher's gate, a game table or a backend with a function there sends the call through the dispatcher (v0 41).
TEST_F(interp_loop, remembered_calls_follow_the_gate_and_the_tables) {
    fntrace_set_record_all(0);
    fntrace_set_game_range(0);
    ASSERT_EQ(g_psx_dispatch_gate, 0u);
    psx_devices_rovivoute_deadline();
    constexpr uint32_t kCallee = 0x80030000u, kMain = 0x80020100u, kRet = 0x80001234u;
    put(kCallee, {addiu(kV0, 0, 7), jr(kRa), kNop});
    put(kMain, {jal(kCallee), addiu(kT0, 0, 1), addiu(kV1, kV0, 1), j(kRet), kNop});
    const struct {
        const PsxBiosBackend* backend;
        bool gate, table;
        uint32_t v0;
    } steps[] = {
        {&kNoTextBackend, false, false, 7}, {&kNoTextBackend, true, false, 41}, {&kNoTextBackend, false, false, 7},
        {&kNoTextBackend, false, true, 41}, {&kNoTextBackend, false, false, 7}, {&kTextBackend, false, false, 41},
        {&kNoTextBackend, false, false, 7},
    };
    const bool loader = overlay_loader_is_active() != 0;
    for (const auto& s : steps) {
        psx_bios_active = s.backend;
        psx_dispatch_gate_set(PSX_DISPATCH_GATE_PARITY, s.gate);
        psx_game_dispatch_register(s.table ? kTextTable : nullptr, s.table ? 1 : 0);
        for (int run = 0; run < 2; ++run) {
            cpu.gpr[kV0] = cpu.gpr[kV1] = cpu.gpr[kRa] = 0;
            cpu.read_fudge = 32;
            psx_table_dispatch(s.backend, &cpu, kMain, kRet);
            EXPECT_EQ(cpu.gpr[kV0], loader ? 41 : s.v0)
                << (s.backend == &kTextBackend) << " gate " << s.gate << " table " << s.table << " run " << run;
            EXPECT_EQ(cpu.gpr[kV1], cpu.gpr[kV0] + 1);
        }
    }
    // Two targets sharing a slot, past the game's text: one where the backend has a function (left to the
    // dispatcher) and one where it has none (the run goes on into it). Each gets its own answer, whichever came first.
    if (!loader) {
        constexpr uint32_t kNeighbour = kCallee - 4u * 256u;  // a word of RAM nothing wrote: a NOP
        const uint32_t text_lo = g_text_image_lo;
        g_text_image_lo = (kCallee & 0x1FFFFFFFu) + 4u;
        dirty_ram_text_guard_refresh();
        psx_bios_active = &kTextBackend;
        psx_table_dispatch(&kTextBackend, &cpu, kMain, kRet);  // the dispatcher entered with this backend
        for (const uint32_t target : {kNeighbour, kCallee, kNeighbour, kCallee})
            EXPECT_EQ(dirty_ram_call_goes_on(&cpu, target, kRet), target == kNeighbour) << std::hex << target;
        g_text_image_lo = text_lo;
        dirty_ram_text_guard_refresh();
    }
    psx_dispatch_gate_set(PSX_DISPATCH_GATE_PARITY, 0);
    psx_game_dispatch_register(nullptr, 0);
}

// A straight run's call into interpreted text that the run remembers as clean: the remembered answer stands for the
// dirty test only while the pages stay as they were found. Once the callee's page is dirty the call is a plain
// transfer of the run with no dispatch recorded, as for any dirty callee (a JAL to an erased word there is left to
// the dispatcher, a JALR is not).
TEST_F(interp_loop, remembered_clean_calls_see_their_page_become_dirty) {
    if (overlay_loader_is_active()) GTEST_SKIP() << "the overlay loader takes every call";
    fntrace_set_record_all(0);
    fntrace_set_game_range(0);
    ASSERT_EQ(g_psx_dispatch_gate, 0u);
    constexpr uint32_t kCallee = 0x80030000u, kMain = 0x80020100u, kRet = 0x80001234u, kErased = kCode + 0x200u;
    put(kCallee, {addiu(kV0, 0, 7), jr(kRa), kNop});
    put(kMain, {jal(kCallee), kNop, j(kRet), kNop});
    put(kErased, {0xFFFFFFFFu});
    psx_bios_active = &kNoTextBackend;
    psx_table_dispatch(&kNoTextBackend, &cpu, kMain, kRet);  // the dispatcher entered with this backend
    const struct {
        uint32_t target;
        int32_t jalr;
        bool mark, stays, recorded;
    } steps[] = {
        {kCallee, 0, false, true, true},  // found
        {kCallee, 0, false, true, true},  // remembered
        {kCallee, 1, false, true, true},
        {kCallee, 0, true, true, false},  // its page now dirty
        {kCallee, 1, false, true, false},
        {kErased, 0, false, false, false},
        {kErased, 1, false, true, false},
    };
    for (const auto& s : steps) {
        if (s.mark) dirty_ram_mark_executable_range(s.target & 0x1FFFFFFFu, 4);
        const uint64_t quiet = g_dispatch_quiet_passes;
        EXPECT_EQ(dirty_ram_call_stays(&cpu, kMain, s.target, kRet, s.jalr), s.stays ? 1 : 0)
            << std::hex << s.target << " jalr " << s.jalr;
        EXPECT_EQ(g_dispatch_quiet_passes - quiet, s.recorded ? 1u : 0u) << std::hex << s.target << " jalr " << s.jalr;
    }
    // A call from a render-pass span is the span's own, even to a dirty callee.
    dirty_ram_span_set(kMain & 0x1FFFFFFFu, (kMain & 0x1FFFFFFFu) + 16u);
    EXPECT_EQ(dirty_ram_call_stays(&cpu, kMain + 12u, kErased, kRet, 1), 0);
    EXPECT_EQ(dirty_ram_call_stays(&cpu, kMain + 16u, kErased, kRet, 1), 1) << "past the span";
    dirty_ram_span_set(0, 0);
}

// Calls asked again under one stamp, as a burst asks them: each one that goes on makes its records again, and the
// answer is found afresh when what the stamp does not cover moves (the target, the return address asked for, the kind
// of call, the dispatcher's epoch, the target's word) or under another stamp. The dispatcher entered with the backend
// whose table holds the callee moves the epoch on (not to 0) with the target's word the same.
TEST_F(interp_loop, stamped_calls_answer_again_only_what_stands) {
    constexpr uint32_t kCallee = 0x80030000u, kMain = 0x80020100u, kRet = 0x80001234u, kDirty = kCode + 0x300u;
    constexpr uint32_t kStub = kCode + 0x400u, kAlias = kDirty + 0x400u;  // kAlias: kDirty's memo slot
    constexpr uint64_t kStamp = 0xC0DE000000000001ull;  // no burst reaches it
    if (overlay_loader_is_active()) GTEST_SKIP() << "the overlay loader takes every call";
    put(kDirty, {addiu(kV0, 0, 9), jr(kRa), kNop});
    put(kCallee, {addiu(kV0, 0, 7), jr(kRa), kNop});
    put(kMain, {jal(kCallee), kNop, j(kRet), kNop});
    put(kStub, {j(kRet), kNop});
    put(kAlias, {0xFFFFFFFFu});
    fntrace_set_record_all(0);
    fntrace_set_game_range(0);
    ASSERT_EQ(g_psx_dispatch_gate, 0u);
    psx_bios_active = &kNoTextBackend;
    psx_table_dispatch(&kNoTextBackend, &cpu, kMain, kRet);  // the dispatcher entered with this backend
    enum Change { none, gate, erase, restore, text, no_text, dirty };
    const struct {
        uint32_t target, ret;
        int32_t jalr;
        uint64_t stamp;
        Change change;
        bool stays, recorded;
    } steps[] = {
        {kCallee, kRet, 0, kStamp, none, true, true},
        {kCallee, kRet, 0, kStamp, none, true, true},
        {kCallee, kRet, 0, kStamp, none, true, true},  // answered from the stamp: the records made all the same
        {kCallee, kCallee, 0, kStamp, none, false, false},  // its own return address
        {kCallee, kRet, 0, kStamp, gate, false, false},     // a dispatch the parity trace sees
        {kCallee, kRet, 0, kStamp, none, true, true},
        {kCallee, kRet, 0, kStamp, none, true, true},
        {kCallee, kRet, 0, kStamp, text, false, false},  // the callee is native code
        {kCallee, kRet, 0, kStamp, no_text, true, true},  // entered again with the backend before
        {kCallee, kRet, 0, kStamp, none, true, true},
        {kCallee, kRet, 0, kStamp, erase, false, false},  // an erased word is no function
        {kCallee, kRet, 0, kStamp + 1, restore, true, true},
        {kCallee, kRet, 0, kStamp + 1, none, true, true},
        {kCallee, kRet, 0, kStamp + 2, dirty, true, false},  // its page dirty under the next stamp: no record
        {kDirty, kRet, 0, kStamp, none, true, false},  // a dirty target's: no record
        {kDirty, kRet, 0, kStamp, none, true, false},
        {kAlias, kRet, 0, kStamp, none, false, false},  // another target under the stamp kept for kDirty
        {kDirty, kRet, 0, kStamp, erase, false, false},
        {kDirty, kRet, 1, kStamp, none, true, false},  // a JALR takes any word
        {kDirty, kRet, 0, kStamp, none, false, false},
    };
    for (const auto& s : steps) {
        psx_dispatch_gate_set(PSX_DISPATCH_GATE_PARITY, s.change == gate);
        if (s.change == erase) put(s.target, {0xFFFFFFFFu});
        if (s.change == restore) put(s.target, {addiu(kV0, 0, 7)});
        if (s.change == dirty) dirty_ram_mark_executable_range(s.target & 0x1FFFFFFFu, 4);
        if (s.change == text || s.change == no_text) {
            psx_bios_active = s.change == text ? &kTextBackend : &kNoTextBackend;
            psx_table_dispatch(psx_bios_active, &cpu, kStub, kRet);
        }
        const uint64_t quiet = g_dispatch_quiet_passes, blocks = g_dirty_ram_block_log_seq;
        EXPECT_EQ(dirty_ram_call_stays_stamped(&cpu, kMain, s.target, s.ret, s.jalr, s.stamp), s.stays ? 1 : 0)
            << std::hex << s.target << " ret " << s.ret << " jalr " << s.jalr << " change " << s.change;
        EXPECT_EQ(g_dispatch_quiet_passes - quiet, s.recorded ? 1u : 0u) << std::hex << s.target;
        // A recorded call is in the block log as an entry of the run would be.
        EXPECT_EQ(g_dirty_ram_block_log_seq - blocks, s.recorded ? 1u : 0u) << std::hex << s.target;
        if (s.recorded) {
            EXPECT_EQ(g_dirty_ram_block_log.target, s.target);
        }
    }
    psx_dispatch_gate_set(PSX_DISPATCH_GATE_PARITY, 0);

    // A recorded call to one of the two entries with statistics counts there, from the stamp too.
    constexpr uint32_t kSite = DIRTY_RAM_STATS_SITE_A;
    put(kSite, {addiu(kV0, 0, 5), jr(kRa), kNop});
    char before[4096], after[4096];
    for (int call = 0; call < 3; ++call) {
        dirty_ram_re954_json(before, sizeof before);
        EXPECT_EQ(dirty_ram_call_stays_stamped(&cpu, kMain, kSite, kRet, 0, kStamp + 2), 1);
        dirty_ram_re954_json(after, sizeof after);
        EXPECT_STRNE(before, after) << "call " << call;
    }
}

// A call answered again from its stamp makes the records a call found afresh makes, in every segment of RAM and
// whether or not the run came to it chained: the trace ring's entry, the block log, the entry's counts, its last
// return address and crc, and its bits in the entry bitmaps.
TEST_F(interp_loop, stamped_calls_make_the_records_of_a_fresh_answer) {
    if (overlay_loader_is_active()) GTEST_SKIP() << "the overlay loader takes every call";
    constexpr uint32_t kMain = 0x80020100u, kRet = 0x80001234u;
    put(0x80030000u, {addiu(kV0, 0, 7), jr(kRa), kNop});
    put(kMain, {jal(0x80030000u), kNop, j(kRet), kNop});
    fntrace_set_record_all(0);
    fntrace_set_game_range(0);
    ASSERT_EQ(g_psx_dispatch_gate, 0u);
    psx_bios_active = &kNoTextBackend;
    psx_table_dispatch(&kNoTextBackend, &cpu, kMain, kRet);  // the dispatcher entered with this backend
    struct Records {
        uint64_t quiet, window, log_seq, tail_seq, dispatches, fresh;
        DirtyRamBlockLog log;
        FnTraceDispTail tail;
        uint32_t crc, ra, bits[4];
        uint8_t crc_known;
    };
    // The records of the third call to target under one stamp (0: the third found afresh), from the same registers.
    uint64_t stamp = 0xC0DE000000000100ull;
    auto third_call = [&](uint32_t target, bool chained, bool stamped) {
        const uint32_t a = target & 0x1FFFFFFFu;
        ++stamp;
        cpu.gpr[kRa] = 0x80001000u;
        for (int call = 0; call < 2; ++call)
            EXPECT_EQ(dirty_ram_call_stays_stamped(&cpu, kMain, target, kRet, 0, stamp), 1);
        for (uint32_t r = 1; r < 32; ++r) cpu.gpr[r] = 0x80100000u + 0x111u * r;
        uint32_t* const words[4] = {&g_dirty_ram_dispatch_pc_bitmap[a >> 7], &g_dirty_ram_dispatch_seg_bitmap[a >> 7],
                                    &g_dirty_ram_dispatch_seg_bitmap[DIRTY_RAM_EXEC_PC_WORDS + (a >> 7)],
                                    &g_dirty_ram_dispatch_seg_bitmap[2 * DIRTY_RAM_EXEC_PC_WORDS + (a >> 7)]};
        for (uint32_t* w : words) *w = 0;
        g_dirty_interp_chain_target = chained ? target : 0;
        const DirtyRamPcEntry* e = dirty_ram_pc_table_find(a);
        EXPECT_NE(e, nullptr);
        if (!e) return Records{};
        const_cast<DirtyRamPcEntry*>(e)->ra = 0;
        const_cast<DirtyRamPcEntry*>(e)->resident_crc = 0;
        Records rec{g_dispatch_quiet_passes, g_dirty_window_dispatches, g_dirty_ram_block_log_seq, g_disp_tail_seq,
                    e->dispatches, e->fresh, {}, {}, 0, 0, {}, 0};
        EXPECT_EQ(dirty_ram_call_stays_answered(&cpu, kMain, target, kRet, 0, stamped ? stamp : 0),
                  stamped ? DIRTY_RAM_CALL_STAYS_STAMPED : 1);
        rec = Records{g_dispatch_quiet_passes - rec.quiet, g_dirty_window_dispatches - rec.window,
                      g_dirty_ram_block_log_seq - rec.log_seq, g_disp_tail_seq - rec.tail_seq,
                      e->dispatches - rec.dispatches, e->fresh - rec.fresh, g_dirty_ram_block_log,
                      g_disp_tail[(g_disp_tail_seq - 1) & (FNTRACE_DISP_TAIL_SIZE - 1)], e->resident_crc, e->ra,
                      {*words[0], *words[1], *words[2], *words[3]}, e->resident_crc_known};
        rec.log.seq = 0;
        g_dirty_interp_chain_target = 0;
        return rec;
    };
    // The resident checksum an entry record takes is the overlay loader's last one.
    uint32_t& resident_crc = *const_cast<uint32_t*>(psx_overlay_resident_crc_cell());
    const vexlan_test::Restore<uint32_t> loader_crc(resident_crc, 0x5EC0DE01u);
    for (const uint32_t target : {0x80030000u, 0x00030000u, 0xA0030000u}) {
        for (const bool chained : {false, true}) {
            const Records fresh = third_call(target, chained, false), again = third_call(target, chained, true);
            const auto at = [&] { return ::testing::Message() << std::hex << target << " chained " << chained; };
            EXPECT_EQ(fresh.quiet, 1u) << at();
            EXPECT_EQ(again.quiet, fresh.quiet) << at();
            EXPECT_EQ(again.window, fresh.window) << at();
            EXPECT_EQ(again.log_seq, 1u) << at();
            EXPECT_EQ(0, std::memcmp(&again.log, &fresh.log, sizeof fresh.log)) << at();
            EXPECT_EQ(fresh.log.target, target) << at();
            EXPECT_EQ(fresh.log.t2, cpu.gpr[kT2]) << at();
            EXPECT_EQ(again.tail_seq, 1u) << at();
            EXPECT_EQ(fresh.tail.pc, target) << at();
            EXPECT_EQ(fresh.tail.ra, cpu.gpr[kRa]) << at();
            EXPECT_EQ(fresh.tail.sp, cpu.gpr[kSp]) << at();
            EXPECT_EQ(again.tail.pc, fresh.tail.pc) << at();
            EXPECT_EQ(again.tail.ra, fresh.tail.ra) << at();
            EXPECT_EQ(again.tail.sp, fresh.tail.sp) << at();
            EXPECT_EQ(again.dispatches, 1u) << at();
            EXPECT_EQ(again.fresh, chained ? 0u : 1u) << at();
            EXPECT_EQ(again.fresh, fresh.fresh) << at();
            EXPECT_EQ(again.ra, fresh.ra) << at();
            EXPECT_EQ(fresh.crc, chained ? 0u : 0x5EC0DE01u) << at();
            EXPECT_EQ(again.crc, fresh.crc) << at();
            EXPECT_EQ(again.crc_known, fresh.crc_known) << at();
            for (int w = 0; w < 4; ++w) EXPECT_EQ(again.bits[w], fresh.bits[w]) << at() << " bitmap word " << w;
            EXPECT_NE(fresh.bits[0], 0u) << at();
        }
    }
}

// A call out of interpreted code nests a dispatcher that is flat (resumable at the top level) exactly when every
// dispatcher below it is; the flat depth is back as it was when the call returns.
int32_t g_flat_seen;
void record_flat_call(CPUState* cpu, uint32_t, uint32_t) {
    g_flat_seen = g_psx_dispatch_flat_depth;
    cpu->pc = 0;
}
const PsxBiosBackend kFlatBackend = {&kImage, nullptr, record_flat_call, nullptr, 0, nullptr, 0, nullptr, 0, 0, 0, 0};

TEST_F(interp_loop, calls_out_keep_their_dispatchers_flat_over_flat_ones) {
    psx_bios_active = &kFlatBackend;
    struct Case {
        int32_t depth, flat, seen;
    } cases[] = {
        {0, 0, 1}, {1, 0, 2}, {1, 1, 2}, {2, 2, 3}, {3, 3, 4},
        {2, 1, 1},  // the dispatcher at depth 2 came from elsewhere (a host call): nothing above it is flat
        {3, 2, 2},
    };
    for (const Case& c : cases) {
        g_psx_dispatch_depth = c.depth;
        g_psx_dispatch_flat_depth = c.flat;
        g_flat_seen = -1;
        uint32_t next = 0;
        EXPECT_EQ(dispatch_nonlocal_call(&cpu, kCode + 0x200, kCode + 8, &next), 0);
        EXPECT_EQ(next, kCode + 8);
        EXPECT_EQ(g_flat_seen, c.seen) << "depth " << c.depth << " flat " << c.flat;
        EXPECT_EQ(g_psx_dispatch_flat_depth, c.flat) << "depth " << c.depth;
    }
    g_psx_dispatch_depth = g_psx_dispatch_flat_depth = 0;
}

TEST(interp_limits, recursion_limit_from_the_environment) {
    struct Case {
        const char* value;  // null: unset
        int32_t limit;
    } cases[] = {{"10", 32}, {nullptr, 256}, {"", 256}, {"300", 300}};
    // The limit is latched once per process, maybe already by an earlier test: each case runs in a fresh process.
    const vexlan_test::Restore<std::string> style(testing::GTEST_FLAG(death_test_style), "threadsafe");
    for (const Case& c : cases) {
        EXPECT_EXIT(
            {
                if (c.value) setenv("PSX_RECURSION_LIMIT", c.value, 1);
                else unsetenv("PSX_RECURSION_LIMIT");
                vexlan_test::boot_bus();
                CPUState cpu{};
                cpu.read_word = psx_read_word;
                put(kCode, {kNop, kNop});
                g_psx_dispatch_depth = c.limit;
                dirty_ram_dispatch(&cpu, kCode, kCode + 4);
                std::fprintf(stderr, "passed at %d\n", c.limit);
                g_psx_dispatch_depth = c.limit + 1;
                dirty_ram_dispatch(&cpu, kCode, kCode + 4);
                std::exit(0);
            },
            ::testing::ExitedWithCode(1),
            "passed at [0-9]+\n(.|\n)*dispatch recursion guard tripped .* runaway self-call")
            << (c.value ? c.value : "(unset)");
    }
}

// ---- Precise slices ----

void deliver_and_return(CPUState* cpu, uint32_t) {
    i_stat = 0;  // acknowledged
    cpu->pc = cpu->cop0[14];
}

TEST_F(slices, off_by_default) {
    unsetenv("PSX_PRECISE_SLICE");
    psx_precise_slice_init_from_env();
    put(kCode, {addiu(kT0, 0, 1), jr(kRa), kNop});
    EXPECT_EQ(psx_slice_block_impl(&cpu, kCode, 20, 1), 0);
    EXPECT_EQ(cpu.gpr[kT0], 0u);
}

TEST_F(slices, event_inside_the_block_plus_margin) {
    // The margin is latched once per process: each setting runs in a child started afresh (a forked child would
    // inherit what an earlier case latched); the exit code is the result.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const char* margin : {static_cast<const char*>(nullptr), "10"}) {
        EXPECT_EXIT(
            {
                setenv("PSX_PRECISE_SLICE", "1", 1);
                if (margin) setenv("PSX_PRECISE_MARGIN", margin, 1);
                else unsetenv("PSX_PRECISE_MARGIN");
                psx_precise_slice_init_from_env();
                i_mask = 1;  // only the vblank counts, and it is 30 cycles away
                interrupts_set_cycles_since_vblank(interrupts_cycles_to_vblank() + interrupts_get_cycles_since_vblank() - 30);
                if (cycles_to_next_event() != 30) std::_Exit(9);
                put(kCode, {addiu(kT0, 0, 1), jr(kRa), kNop});
                cpu.gpr[kRa] = 0x80001000u;
                const int32_t sliced = psx_slice_block_impl(&cpu, kCode, 20, 0);
                std::_Exit(sliced ? (cpu.pc == 0x80001000u && cpu.gpr[kT0] == 1 ? 3 : 8) : 4);
            },
            ::testing::ExitedWithCode(margin ? 3 : 4), "")
            << (margin ? margin : "no margin");
    }
}

TEST_F(slices, deliverable_interrupt_is_taken_before_the_first_instruction) {
    setenv("PSX_PRECISE_SLICE", "1", 1);
    psx_precise_slice_init_from_env();
    psx_irq_set_handler_dispatch(deliver_and_return);
    put(kCode, {addiu(kT0, 0, 1), jr(kRa), kNop});
    i_stat = i_mask = 1;
    cpu.cop0[12] = PSX_SR_IEC | PSX_SR_IM_HW;
    const uint64_t taken = g_slice_irq_taken;
    EXPECT_EQ(psx_slice_block_impl(&cpu, kCode, 20, 0), 1);
    psx_irq_set_handler_dispatch(nullptr);
    EXPECT_EQ(g_slice_irq_taken, taken + 1);
    EXPECT_EQ(g_slice_entry_deliverable, 1u);
    EXPECT_EQ(g_slice_last_committed, kCode);
    EXPECT_EQ(g_slice_exit_iter, 0u);
    EXPECT_EQ(cpu.cop0[14], kCode) << "EPC names the block's first instruction";
    EXPECT_EQ(cpu.pc, kCode);
    EXPECT_EQ(cpu.gpr[kT0], 0u) << "no instruction of the block ran";
    EXPECT_EQ(g_precise_mode, 0);
}

TEST_F(slices, slice_ends_after_the_branch_and_its_delay_slot) {
    setenv("PSX_PRECISE_SLICE", "1", 1);
    psx_precise_slice_init_from_env();
    put(kCode, {addiu(kT0, 0, 1), beq(0, 0, 2), addiu(kT1, 0, 1), addiu(kT2, 0, 1)});
    EXPECT_EQ(psx_slice_block_impl(&cpu, kCode, 4, 1), 1);
    EXPECT_EQ(cpu.pc, kCode + 16);
    EXPECT_EQ(cpu.gpr[kT1], 1u) << "the delay slot ran";
    EXPECT_EQ(cpu.gpr[kT2], 0u);
    EXPECT_EQ(g_slice_exit_reason, 1u);
    EXPECT_EQ(g_slice_exit_iter, 2u);
    EXPECT_EQ(g_slice_exit_want, 1u);
    EXPECT_EQ(psx_slice_block_impl(&cpu, 0xBFC00000u, 4, 1), 0) << "a block outside RAM runs natively";
}

// ---- Spans ----

TEST_F(spans, start_equal_to_end_succeeds_at_once) {
    const uint64_t insns = g_dirty_ram_insns_run;
    EXPECT_EQ(dirty_ram_run_span(&cpu, kCode, kCode, 1000000), 1);
    EXPECT_EQ(g_dirty_ram_insns_run, insns);
    uint32_t lo = 1, hi = 1;
    dirty_ram_span_get(&lo, &hi);
    EXPECT_EQ(lo | hi, 0u);
}

TEST_F(spans, jump_out_of_the_span_fails_with_reason_2) {
    put(kCode, {j(kCode + 0x10000), kNop});
    EXPECT_EQ(dirty_ram_run_span(&cpu, kCode, kCode + 0x100, 1000000), 0);
    DirtyRamSpanFailure f{};
    dirty_ram_span_last_failure(&f);
    EXPECT_EQ(f.reason, 2u);
    EXPECT_EQ(f.stop_pc, kCode + 0x10000);
    EXPECT_EQ(f.start, kCode);
    EXPECT_EQ(f.end, kCode + 0x100);
}

TEST_F(spans, invalid_requests_fail_with_reason_6) {
    const struct {
        uint32_t start, end;
    } cases[] = {{kCode + 2, kCode + 0x100}, {kCode, kCode + 0x101}, {kCode + 0x100, kCode}, {kCode, 0xA00A0100u}};
    for (const auto& c : cases) {
        EXPECT_EQ(dirty_ram_run_span(&cpu, c.start, c.end, 1000), 0);
        DirtyRamSpanFailure f{};
        dirty_ram_span_last_failure(&f);
        EXPECT_EQ(f.reason, 6u);
        EXPECT_EQ(f.stop_pc, c.start);
        uint32_t lo = 1, hi = 1;
        dirty_ram_span_get(&lo, &hi);
        EXPECT_EQ(lo | hi, 0u) << "no span left active";
    }
    EXPECT_EQ(dirty_ram_run_span(nullptr, kCode, kCode + 8, 1000), 0);
}

TEST_F(spans, call_out_runs_natively_and_the_span_goes_on) {
    put(kCode, {jal(0x800C0000u), kNop, addiu(kV1, kV0, 1)});
    EXPECT_EQ(dirty_ram_run_span(&cpu, kCode, kCode + 12, 1000000), 1);
    EXPECT_EQ(cpu.gpr[kV1], 42u);
    EXPECT_EQ(cpu.pc, kCode + 12);
}

}  // namespace
