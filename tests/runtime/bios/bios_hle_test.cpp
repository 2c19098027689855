// BIOS high-level emulation: the plan's table of cases, configuration against the image's anchors, the shell skip.
#include "runtime/bios/bios_hle.h"

#include <gtest/gtest.h>

#include <string>

#include "bus_fixture.h"
#include "runtime/bios/bios_registry.h"
#include "runtime/bus/memory.h"
#include "runtime/exec/dirty_ram_interp.h"
#include "runtime/exec/dispatch.h"
#include "runtime/psx_cycles.h"
#include "scoped_state.h"

extern "C" {
int fntrace_is_game_started(void);
void fntrace_restore_game_started(int flag);
}

namespace {

TEST(bios_hle_plan, table_of_cases) {
    struct Case {
        PsxBiosHlePlanInput in;  // requested, keep intro, fast boot, call supported, skip supported, entry known
        PsxBiosHlePlan out;      // call enabled, skip enabled, call refused, skip refused
    };
    const Case cases[] = {
        {{0, 0, 0, 1, 1, 1}, {0, 0, 0, 0}},  // nothing asked
        {{1, 0, 0, 1, 1, 1}, {1, 1, 0, 0}},  // everything available
        {{1, 0, 0, 0, 1, 1}, {0, 1, 1, 0}},  // open-BIOS-style image: no DeliverEvent anchor
        {{1, 1, 0, 1, 1, 1}, {1, 0, 0, 0}},  // keep intro, no fast boot: the skip is not considered
        {{1, 1, 1, 1, 0, 1}, {1, 0, 0, 1}},  // fast boot without a shell anchor
        {{0, 1, 1, 0, 1, 1}, {0, 1, 0, 0}},  // fast boot alone
        {{1, 0, 0, 1, 1, 0}, {1, 0, 0, 0}},  // entry unknown: the skip is neither enabled nor refused
        {{1, 0, 0, 0, 0, 1}, {0, 0, 1, 1}},  // no anchors at all
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const PsxBiosHlePlan got = psx_bios_hle_plan(cases[i].in);
        const PsxBiosHlePlan& want = cases[i].out;
        EXPECT_EQ(got.call_enabled, want.call_enabled) << i;
        EXPECT_EQ(got.skip_enabled, want.skip_enabled) << i;
        EXPECT_EQ(got.call_refused, want.call_refused) << i;
        EXPECT_EQ(got.skip_refused, want.skip_refused) << i;
    }
}

// A synthetic shell at 0x30000 that counts its runs and returns to ra with v0 = 7.
int g_shell_runs;
void shell_fn(CPUState* cpu) {
    g_shell_runs++;
    cpu->gpr[2] = 7;
    cpu->pc = cpu->gpr[31];
}
const PsxDispatchEntry kTable[] = {{0x30000u, shell_fn}};
const PsxBiosImage kOpenImage = {0x800, 0x2000, 0x10000, 0x30000u, 0, 0x80000, 0, 0, "", "OPEN-STYLE", 1};
const PsxBiosImage kFullImage = {0x800, 0x2000, 0x10000, 0x30000u, 0x80001234u, 0x80000, 0, 0, "", "FULL", 0};
const PsxBiosBackend kOpenBackend = {&kOpenImage, nullptr, nullptr, nullptr, 0, nullptr, 0, kTable, 1, 0, 0, 0};
const PsxBiosBackend kFullBackend = {&kFullImage, nullptr, nullptr, nullptr, 0, nullptr, 0, kTable, 1, 0, 0, 0};

struct bios_hle_plan_shell : ::testing::Test {
    // The backend a case activates (and the image copies the bus reads) leave with the case.
    vexlan_test::BiosRegistryRestore registry;
    CPUState cpu{};
    void SetUp() override {
        vexlan_test::boot_bus();
        g_shell_runs = 0;
        fntrace_restore_game_started(0);
        cpu.read_word = psx_read_word;
        cpu.write_word = psx_write_word;
        cpu.gpr[29] = 0x801FFF00u;
        cpu.load_delay_reg = 32;
    }
    void TearDown() override {
        psx_bios_hle_configure(0, 0);
        fntrace_restore_game_started(0);
    }
    uint32_t run_shell(const PsxBiosBackend* backend) {
        cpu.gpr[2] = 0xDEADu;
        cpu.gpr[31] = 0;
        psx_table_dispatch(backend, &cpu, 0x80030000u, 0);
        return cpu.gpr[2];
    }
};

TEST_F(bios_hle_plan_shell, open_style_image_refuses_the_call_tier_and_skips_the_shell_once) {
    ASSERT_EQ(psx_bios_activate(&kOpenBackend), 1);
    const PsxBiosHlePlan plan = psx_bios_hle_plan({1, 0, 0, kOpenImage.deliver_event_ret != 0,
                                                   kOpenImage.shell_entry_phys != 0, 1});
    EXPECT_EQ(plan.call_refused, 1u);
    EXPECT_EQ(plan.skip_enabled, 1u);
    EXPECT_EQ(psx_bios_hle_configure(int(plan.call_enabled), int(plan.skip_enabled)), &bios_hle_dispatch);
    EXPECT_EQ(psx_bios_hle_enabled(), 0);
    EXPECT_EQ(psx_bios_hle_boot_skip_enabled(), 1);
    EXPECT_EQ(psx_bios_hle_boot_turbo_active(), 1);
    EXPECT_EQ(std::string(psx_bios_hle_backend_name()), "LLE (rovivoiled BIOS)");
    EXPECT_EQ(bios_hle_dispatch(&cpu, 0xB0u), 0) << "kernel calls stay in the BIOS";

    EXPECT_EQ(run_shell(&kOpenBackend), 0u);
    EXPECT_EQ(g_shell_runs, 0) << "the shell returned at once";
    const PSXHleRingEntry* skip = psx_hle_ring_entry(psx_hle_ring_seq() - 1);
    ASSERT_NE(skip, nullptr);
    EXPECT_EQ(skip->route, PSX_HLE_ROUTE_SHELL_SKIP);
    EXPECT_EQ(skip->vector, 0x30000u);
    EXPECT_EQ(run_shell(&kOpenBackend), 7u);
    EXPECT_EQ(g_shell_runs, 1) << "skipped at most once per configuration";

    psx_bios_hle_configure(0, 1);  // a new configuration re-arms the skip, unless the game already started
    fntrace_restore_game_started(1);
    EXPECT_EQ(psx_bios_hle_boot_turbo_active(), 0);
    EXPECT_EQ(run_shell(&kOpenBackend), 7u);
}

TEST(bios_hle_plan, environment_switches) {
    struct Case {
        const char* value;
        int on;
    };
    const Case cases[] = {{nullptr, -1}, {"", 0}, {"0", 0}, {"0yes", 0}, {"1", 1}, {"yes", 1}, {" 0", 1}};
    for (const Case& c : cases) EXPECT_EQ(psx_bios_hle_env_switch(c.value), c.on) << (c.value ? c.value : "unset");
}

// The frontend's report: the refusals of the plan, then what the configuration gave.
TEST_F(bios_hle_plan_shell, report_names_refusals_and_the_outcome) {
    ASSERT_EQ(psx_bios_activate(&kOpenBackend), 1);
    PsxBiosHlePlan plan = psx_bios_hle_plan({1, 0, 0, 0, 1, 1});
    psx_bios_hle_configure(int(plan.call_enabled), int(plan.skip_enabled));
    ::testing::internal::CaptureStderr();
    psx_bios_hle_report(plan, "OPEN-STYLE");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "vexlan: bios_hle kernel-call tier unavailable on OPEN-STYLE (no DeliverEvent anchor); kernel calls stay "
              "LLE\n"
              "vexlan: bios_backend=LLE (rovivoiled BIOS)  bios_boot=HLE (shell skipped)  image=OPEN-STYLE\n");

    ASSERT_EQ(psx_bios_activate(&kFullBackend), 1);
    plan = psx_bios_hle_plan({1, 1, 1, 1, 0, 1});
    psx_bios_hle_configure(int(plan.call_enabled), int(plan.skip_enabled));
    ::testing::internal::CaptureStderr();
    psx_bios_hle_report(plan, "FULL");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "vexlan: BIOS boot-skip unavailable on FULL (no shell entry anchor); playing the real intro\n"
              "vexlan: bios_backend=HLE (LLE fallback)  bios_boot=LLE (real intro)  image=FULL\n");
}

TEST_F(bios_hle_plan_shell, configure_follows_the_image_anchors) {
    struct Case {
        const PsxBiosBackend* backend;
        int call, skip;
        int hooked, call_on, skip_on;
        const char* name;
    };
    const Case cases[] = {
        {&kFullBackend, 1, 1, 1, 1, 1, "HLE (LLE fallback)"},
        {&kFullBackend, 1, 0, 1, 1, 0, "HLE (LLE fallback)"},
        {&kFullBackend, 0, 0, 0, 0, 0, "LLE (rovivoiled BIOS)"},
        {&kOpenBackend, 1, 0, 0, 0, 0, "LLE (rovivoiled BIOS)"},  // no DeliverEvent anchor
        {&kOpenBackend, 1, 1, 1, 0, 1, "LLE (rovivoiled BIOS)"},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(psx_bios_activate(c.backend), 1);
        EXPECT_EQ(g_psx_bios_hle_hook, nullptr) << "activation switches the emulation off";
        const PsxDispatchHook hook = psx_bios_hle_configure(c.call, c.skip);
        EXPECT_EQ(hook != nullptr, c.hooked != 0) << c.backend->image->image_id << c.call << c.skip;
        EXPECT_EQ(g_psx_bios_hle_hook, hook);
        EXPECT_EQ(psx_bios_hle_enabled(), c.call_on);
        EXPECT_EQ(psx_bios_hle_boot_skip_enabled(), c.skip_on);
        EXPECT_EQ(std::string(psx_bios_hle_backend_name()), c.name);
    }
}

// The kernel-call tier on a synthetic kernel: an EvCB array of four blocks in RAM, a process block naming a TCB, and
// one event handler as native guest code.
constexpr uint32_t kEvcbs = 0x80010000u, kEvcbCount = 4, kPcb = 0x80011000u, kTcb = 0x80011100u;
constexpr uint32_t kHandler = 0x80012000u, kDeliverRet = 0x80001234u;
constexpr uint32_t kFree = 0, kDisabled = 0x1000, kEnabled = 0x2000, kReady = 0x4000;

int g_handler_runs;
uint32_t g_handler_ra;
int32_t g_handler_phase;
void handler_fn(CPUState* cpu) {
    g_handler_runs++;
    g_handler_ra = cpu->gpr[31];
    g_handler_phase = g_exec_phase;
    cpu->gpr[31] = 0xBAD0BAD0u;  // handlers may use ra freely: the tier restores the caller's
    cpu->pc = kDeliverRet;
}
const PsxDispatchEntry kEventTable[] = {{kHandler & 0x1FFFFFFFu, handler_fn}};
extern const PsxBiosBackend kEventBackend;
void event_dispatch(CPUState* cpu, uint32_t pc) { psx_table_dispatch(&kEventBackend, cpu, pc, 0); }
void event_call(CPUState* cpu, uint32_t pc, uint32_t ret) { psx_table_dispatch(&kEventBackend, cpu, pc, ret); }
const PsxBiosImage kEventImage = {0x800, 0x2000, 0x10000, 0x30000u, kDeliverRet, 0x80000, 0, 0, "", "EVENTS", 0};
const PsxBiosBackend kEventBackend = {&kEventImage, event_dispatch, event_call, nullptr, 0, nullptr, 0,
                                      kEventTable,  1,              0,          0,       0};

uint32_t block_word(uint32_t index, uint32_t field) { return psx_read_word(kEvcbs + 28 * index + field); }
void set_block(uint32_t index, uint32_t cls, uint32_t status, uint32_t spec, uint32_t mode, uint32_t handler) {
    const uint32_t words[5] = {cls, status, spec, mode, handler};
    for (uint32_t i = 0; i < 5; i++) psx_write_word(kEvcbs + 28 * index + 4 * i, words[i]);
}

struct bios_hle_events : ::testing::Test {
    // The backend a case activates (and the image copies the bus reads) leave with the case.
    vexlan_test::BiosRegistryRestore registry;
    CPUState cpu{};
    void SetUp() override {
        vexlan_test::boot_bus();
        psx_cycles_reset_for_boot();
        ASSERT_EQ(psx_bios_activate(&kEventBackend), 1);
        ASSERT_EQ(psx_bios_hle_configure(1, 0), &bios_hle_dispatch);
        psx_hle_ring_reset();  // calls an earlier case made would fold this case's calls into their entries
        cpu.read_word = psx_read_word;
        cpu.write_word = psx_write_word;
        cpu.gpr[29] = 0x801FFF00u;
        cpu.load_delay_reg = 32;
        psx_write_word(0xA0000120u, kEvcbs);
        psx_write_word(0xA0000124u, 28 * kEvcbCount);
        psx_write_word(0xA0000108u, kPcb);
        psx_write_word(kPcb, kTcb);
        for (uint32_t i = 0; i < kEvcbCount; i++) set_block(i, 0, kFree, 0, 0, 0);
        g_handler_runs = 0;
    }
    void TearDown() override { psx_bios_hle_configure(0, 0); }

    struct Outcome {
        int handled;
        uint32_t v0;
        uint64_t cycles;
    };
    // A B-table call from a caller whose ra is 0x80040000.
    Outcome b_call(uint32_t function, uint32_t a0, uint32_t a1 = 0, uint32_t a2 = 0, uint32_t a3 = 0) {
        cpu.gpr[9] = function;
        cpu.gpr[4] = a0, cpu.gpr[5] = a1, cpu.gpr[6] = a2, cpu.gpr[7] = a3;
        cpu.gpr[31] = 0x80040000u;
        cpu.gpr[2] = 0xDEADu;
        const uint64_t before = psx_get_cycle_count();
        const int handled = bios_hle_dispatch(&cpu, 0xB0u);
        return {handled, cpu.gpr[2], psx_get_cycle_count() - before};
    }
};

TEST_F(bios_hle_events, open_until_full_then_close_frees_the_named_block) {
    for (uint32_t i = 0; i < kEvcbCount; i++) {
        const Outcome o = b_call(8, 0xF2000000u + i, 0x0002, 0x2000, 0x80050000u + i);
        EXPECT_EQ(o.handled, 1);
        EXPECT_EQ(o.v0, 0xF1000000u | i);
        EXPECT_EQ(o.cycles, 6 * (i + 1) + 40) << i;
        EXPECT_EQ(block_word(i, 0), 0xF2000000u + i);
        EXPECT_EQ(block_word(i, 4), kDisabled);
        EXPECT_EQ(block_word(i, 8), 0x0002u);
        EXPECT_EQ(block_word(i, 12), 0x2000u);
        EXPECT_EQ(block_word(i, 16), 0x80050000u + i);
    }
    Outcome o = b_call(8, 0xF0000001u, 0x20, 0x2000, 0);
    EXPECT_EQ(o.v0, 0xFFFFFFFFu) << "full array";
    EXPECT_EQ(o.cycles, 6 * kEvcbCount + 40);

    o = b_call(9, 0xF1000003u);
    EXPECT_EQ(o.v0, 1u);
    EXPECT_EQ(o.cycles, 36u);
    EXPECT_EQ(block_word(3, 4), kFree);
    EXPECT_EQ(block_word(2, 4), kDisabled);
    EXPECT_EQ(b_call(8, 0xF0000001u, 0x20, 0x2000, 0).v0, 0xF1000003u) << "the freed block is reused";
}

TEST_F(bios_hle_events, test_enable_disable_move_the_status) {
    struct Case {
        uint32_t function, status_before, v0, status_after;
    };
    const Case cases[] = {
        {11, kEnabled, 0, kEnabled},   // TestEvent while waiting: nothing happened yet
        {11, kReady, 1, kEnabled},     // the event happened: acknowledged
        {11, kDisabled, 0, kDisabled},
        {12, kDisabled, 1, kEnabled},
        {12, kFree, 1, kFree},         // a free block stays free
        {13, kReady, 1, kDisabled},
        {13, kFree, 1, kFree},
    };
    for (const Case& c : cases) {
        set_block(2, 0xF0000001u, c.status_before, 0x20, 0x2000, 0);
        const Outcome o = b_call(c.function, 0xF1000002u);
        EXPECT_EQ(o.handled, 1);
        EXPECT_EQ(o.v0, c.v0) << c.function << " " << c.status_before;
        EXPECT_EQ(o.cycles, 40u);
        EXPECT_EQ(block_word(2, 4), c.status_after) << c.function << " " << c.status_before;
    }
}

TEST_F(bios_hle_events, deliver_marks_or_calls_matching_enabled_blocks) {
    set_block(0, 0xF2000000u, kEnabled, 0x2, 0x2000, 0);       // marked ready
    set_block(1, 0xF2000000u, kDisabled, 0x2, 0x2000, 0);      // disabled: untouched
    set_block(2, 0xF2000000u, kEnabled, 0x2, 0x1000, kHandler); // handler called
    set_block(3, 0xF2000000u, kEnabled, 0x4, 0x2000, 0);       // other spec: untouched
    g_exec_phase = 0;
    const Outcome o = b_call(7, 0xF2000000u, 0x2);
    EXPECT_EQ(o.handled, 1);
    EXPECT_EQ(o.v0, 0u);
    EXPECT_EQ(block_word(0, 4), kReady);
    EXPECT_EQ(block_word(1, 4), kDisabled);
    EXPECT_EQ(block_word(2, 4), kEnabled);
    EXPECT_EQ(block_word(3, 4), kEnabled);
    EXPECT_EQ(g_handler_runs, 1);
    EXPECT_EQ(g_handler_ra, kDeliverRet);
    EXPECT_EQ(g_handler_phase, 3) << "the handler runs as a guest call from host code";
    EXPECT_EQ(g_exec_phase, 0);
    EXPECT_EQ(cpu.gpr[31], 0x80040000u) << "the caller's ra is back";
    EXPECT_EQ(o.cycles, 12 * kEvcbCount + 36);
}

// Calls the tier does not answer run in the BIOS: the hook declines, records the call and charges nothing.
TEST_F(bios_hle_events, calls_left_to_the_bios) {
    struct Case {
        const char* what;
        uint32_t vector, function, a0, evcb_size;
        int tier_on;
    };
    const Case cases[] = {
        {"other B function", 0xB0, 0x3D, 0, 28 * kEvcbCount, 1},
        {"A table", 0xA0, 8, 0, 28 * kEvcbCount, 1},
        {"C table", 0xC0, 7, 0, 28 * kEvcbCount, 1},
        {"tier off", 0xB0, 11, 0xF1000000u, 28 * kEvcbCount, 0},
        {"empty array", 0xB0, 11, 0xF1000000u, 27, 1},
        {"oversized array", 0xB0, 11, 0xF1000000u, 28 * 4097, 1},
        {"handle past the array", 0xB0, 9, 0xF1000000u | kEvcbCount, 28 * kEvcbCount, 1},
    };
    for (uint32_t i = 0; i < std::size(cases); i++) {
        const Case& c = cases[i];
        psx_bios_hle_configure(c.tier_on, 1);
        psx_write_word(0xA0000124u, c.evcb_size);
        set_block(0, 0xF0000001u, kReady, 0x20, 0x2000, 0);
        cpu.gpr[9] = c.function;
        cpu.gpr[4] = c.a0;
        cpu.gpr[5] = 0x20000u + i;  // keeps the cases from folding into one ring entry
        cpu.gpr[2] = 0xDEADu;
        const uint64_t seq = psx_hle_ring_seq(), before = psx_get_cycle_count();
        EXPECT_EQ(bios_hle_dispatch(&cpu, c.vector), 0) << c.what;
        EXPECT_EQ(cpu.gpr[2], 0xDEADu) << c.what;
        EXPECT_EQ(psx_get_cycle_count(), before) << c.what;
        EXPECT_EQ(block_word(0, 4), kReady) << c.what;
        ASSERT_EQ(psx_hle_ring_seq(), seq + 1) << c.what;
        const PSXHleRingEntry* e = psx_hle_ring_entry(seq);
        EXPECT_EQ(e->route, PSX_HLE_ROUTE_RECORDED) << c.what;
        EXPECT_EQ(e->vector, c.vector) << c.what;
        EXPECT_EQ(e->function, c.function) << c.what;
        EXPECT_EQ(e->v0, 0u) << c.what;
    }
}

TEST_F(bios_hle_events, identical_polls_fold_into_one_ring_entry) {
    set_block(1, 0xF0000001u, kEnabled, 0x20, 0x2000, 0);
    const uint64_t first = psx_hle_ring_seq();
    EXPECT_EQ(psx_hle_ring_entry(first), nullptr) << "not written yet";
    for (int i = 0; i < 1000; i++) ASSERT_EQ(b_call(11, 0xF1000001u).v0, 0u);
    ASSERT_EQ(psx_hle_ring_seq(), first + 1);
    const PSXHleRingEntry* e = psx_hle_ring_entry(first);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->seq, first);
    EXPECT_EQ(e->repeat, 1000u);
    EXPECT_EQ(e->last_cycle - e->first_cycle, 999u * 40u);
    EXPECT_EQ(e->vector, 0xB0u);
    EXPECT_EQ(e->function, 11u);
    EXPECT_EQ(e->a0, 0xF1000001u);
    EXPECT_EQ(e->ra, 0x80040000u);
    EXPECT_EQ(e->route, PSX_HLE_ROUTE_EMULATED);
    EXPECT_EQ(e->tcb, kTcb);
    EXPECT_EQ(e->in_exception, 0u);

    // Two polls taking turns both stay within the newest entries; a changed result or TCB is a new call.
    for (int i = 0; i < 10; i++) {
        b_call(11, 0xF1000001u);
        b_call(11, 0xF1000002u);
    }
    ASSERT_EQ(psx_hle_ring_seq(), first + 2);
    EXPECT_EQ(psx_hle_ring_entry(first)->repeat, 1010u);
    EXPECT_EQ(psx_hle_ring_entry(first + 1)->repeat, 10u);
    set_block(1, 0xF0000001u, kReady, 0x20, 0x2000, 0);
    EXPECT_EQ(b_call(11, 0xF1000001u).v0, 1u);
    psx_write_word(0xA0000108u, 0x1F800000u);  // process block outside main RAM
    b_call(11, 0xF1000001u);
    ASSERT_EQ(psx_hle_ring_seq(), first + 4);
    EXPECT_EQ(psx_hle_ring_entry(first + 2)->v0, 1u);
    EXPECT_EQ(psx_hle_ring_entry(first + 3)->tcb, 0u);
}

TEST_F(bios_hle_events, ring_forgets_entries_older_than_its_size) {
    const uint64_t first = psx_hle_ring_seq();
    for (uint32_t i = 0; i <= PSX_HLE_RING_SIZE; i++) b_call(11, 0xF1000001u, 0x10000u + i);  // a1 makes every call a new one
    ASSERT_EQ(psx_hle_ring_seq(), first + PSX_HLE_RING_SIZE + 1);
    EXPECT_EQ(psx_hle_ring_entry(first), nullptr) << "16385 calls old";
    const PSXHleRingEntry* oldest = psx_hle_ring_entry(first + 1);
    ASSERT_NE(oldest, nullptr);
    EXPECT_EQ(oldest->seq, first + 1);
    EXPECT_EQ(oldest->a1, 0x10001u);
    EXPECT_EQ(psx_hle_ring_entry(psx_hle_ring_seq()), nullptr);
}

}  // namespace
