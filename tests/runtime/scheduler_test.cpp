#include "runtime/scheduler.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cpu_fixture.h"
#include "fake_spies.h"
#include "runtime/bios/bios_registry.h"
#include "runtime/crash_note.h"
#include "runtime/exec/dispatch.h"
#include "test_support.h"

#include "runtime/psx_cycles.h"

extern "C" int32_t g_call_unit_depth;

namespace {

using vexlan_test::guest_word_set;

constexpr uint32_t kOuter = 0x80010000, kMiddle = 0x80010100, kInner = 0x80010200;  // the three-deep call
constexpr uint32_t kTarget = 0x80020000;   // where a resume lands
constexpr uint32_t kThreadA = 0x80030000;  // resume address saved in TCB A
constexpr uint32_t kThreadB = 0x80030100;  // resume address saved in TCB B
constexpr uint32_t kEscaper = 0x80040000;  // takes the escape the test sets up
constexpr uint32_t kProcessBlock = 0x80000200, kTcbArray = 0x80050000;
constexpr uint32_t kTcbA = kTcbArray, kTcbB = kTcbArray + PSX_TCB_SIZE;

CPUState g_cpu;
std::vector<uint32_t> g_ran;   // guest functions in the order they ran
int32_t g_depth_at_target;     // dispatch depth seen by kTarget
uint32_t g_s0_at_thread;       // s0 seen by a thread function, restored from its TCB
PsxSchedEscape g_escape_to_take;
bool g_threads_before_escape;  // the escaper sets up the kernel's threads first (as a thread switch would)
uint32_t g_local_cell;

void make_threads();

void outer(CPUState* cpu) {
    g_ran.push_back(kOuter);
    psx_dispatch_call(cpu, kMiddle, 0x80011000);
    g_ran.push_back(0xDEAD);  // never reached: the resume abandons this frame
}
void middle(CPUState* cpu) {
    g_ran.push_back(kMiddle);
    psx_dispatch_call(cpu, kInner, 0x80011100);
}
void inner(CPUState* cpu) {
    g_ran.push_back(kInner);
    // What the abandoned frames leave behind, for the landing point to clear.
    g_local_cell = 5;
    g_psx_cyc_local_acc = &g_local_cell;
    g_psx_cyc_batch = 7;
    g_psx_cyc_bb_defer = 3;
    psx_in_device_service = 1;
    g_call_unit_depth = 2;
    g_psx_call_bail = 1;
    psx_scheduler_resume_at(kTarget);
}
void target(CPUState* cpu) {
    g_ran.push_back(kTarget);
    g_depth_at_target = g_psx_dispatch_depth;
}
void thread_a(CPUState* cpu) {
    g_ran.push_back(kThreadA);
    g_s0_at_thread = cpu->gpr[16];
}
void thread_b(CPUState* cpu) {
    g_ran.push_back(kThreadB);
    g_s0_at_thread = cpu->gpr[16];
}
void escaper(CPUState* cpu) {
    g_ran.push_back(kEscaper);
    cpu->pc = kTarget;  // what the record holds when the escape keeps pc
    if (g_threads_before_escape) make_threads();
    if (g_escape_to_take.kind == PSX_SCHED_ESCAPE_LOBBY)
        psx_request_return_to_lobby();
    else
        psx_scheduler_escape(g_escape_to_take.kind, g_escape_to_take.tcb, g_escape_to_take.pc);
    g_ran.push_back(0xDEAD);
}

const PsxDispatchEntry kTable[] = {
    {kOuter & 0x1FFFFFFF, outer},      {kMiddle & 0x1FFFFFFF, middle},    {kInner & 0x1FFFFFFF, inner},
    {kTarget & 0x1FFFFFFF, target},    {kThreadA & 0x1FFFFFFF, thread_a}, {kThreadB & 0x1FFFFFFF, thread_b},
    {kEscaper & 0x1FFFFFFF, escaper},
};
const PsxBiosImage kImage = {0x500, 0x4BA0, 0x1E4D4, 0, 0, 0x80000, 0, 0, "", "SCHEDTEST", 0};
extern const PsxBiosBackend kBackend;
void backend_dispatch(CPUState* cpu, uint32_t pc) { psx_table_dispatch(&kBackend, cpu, pc, 0); }
void backend_call(CPUState* cpu, uint32_t pc, uint32_t ret) { psx_table_dispatch(&kBackend, cpu, pc, ret); }
const PsxBiosBackend kBackend = {&kImage, backend_dispatch, backend_call, nullptr, 0, nullptr, 0,
                                 kTable,  uint32_t(std::size(kTable)), 0, 0, 0};

// Two guest threads in the kernel's TCB array, A current.
void make_threads() {
    guest_word_set(PSX_KERNEL_PCB_PTR, kProcessBlock);
    guest_word_set(kProcessBlock, kTcbA);
    guest_word_set(PSX_KERNEL_TCB_BASE, kTcbArray);
    guest_word_set(PSX_KERNEL_TCB_SIZE, 4 * PSX_TCB_SIZE);
    guest_word_set(kTcbA, PSX_TCB_STATUS_IN_USE);
    guest_word_set(kTcbA + PSX_TCB_OFF_EPC, kThreadA);
    guest_word_set(kTcbA + PSX_TCB_OFF_GPR(16), 0xAAAA);
    guest_word_set(kTcbB, PSX_TCB_STATUS_IN_USE);
    guest_word_set(kTcbB + PSX_TCB_OFF_EPC, kThreadB);
    guest_word_set(kTcbB + PSX_TCB_OFF_GPR(16), 0xBBBB);
}

class scheduler : public ::testing::Test {
protected:
    void SetUp() override {
        vexlan_test::cpu_fixture_init(&g_cpu);
        g_cpu.cop0[12] = 0x00400000;
        vexlan_fake::reset_spies();
        g_ran.clear();
        g_sched_top_level_resume = 0;
        g_sched_return_tcb = 0;
        g_escape_to_take = PsxSchedEscape{};
        psx_clear_return_to_lobby();
        ASSERT_EQ(psx_bios_activate(&kBackend), 1);
    }
    void run_from(uint32_t pc) {
        g_cpu.pc = pc;
        psx_scheduler_run(&g_cpu);
        EXPECT_EQ(g_in_scheduler_run, 0);
    }
};

TEST_F(scheduler, resume_from_a_three_deep_call_lands_and_dispatches_the_pc) {
    run_from(kOuter);  // first pass: no kernel TCBs yet, so the record's pc runs
    EXPECT_EQ(g_ran, (std::vector<uint32_t>{kOuter, kMiddle, kInner, kTarget}));
    EXPECT_EQ(g_depth_at_target, 1);  // the three abandoned invocations were reset, only the loop's own is left
    EXPECT_EQ(g_psx_dispatch_depth, 0);
    EXPECT_EQ(g_psx_call_bail, 0);
    EXPECT_EQ(g_local_cell, 0u);
    EXPECT_EQ(g_psx_cyc_local_acc, nullptr);
    EXPECT_EQ(g_psx_cyc_batch, 0u);
    EXPECT_EQ(g_psx_cyc_bb_defer, 0);
    EXPECT_EQ(psx_in_device_service, 0);
    EXPECT_EQ(g_call_unit_depth, 0);
    EXPECT_EQ(psx_scheduler_top_level_resume_active(), 1);
    EXPECT_EQ(g_sched_restore_edge_check, 0);
    EXPECT_EQ(g_sched_escape.kind, PSX_SCHED_ESCAPE_LEAVE);  // the target named no successor
    if (vexlan_fake::irq_faked()) {
        EXPECT_EQ(vexlan_fake::irq.armed_pc, kTarget);
        EXPECT_EQ(vexlan_fake::irq.entry_checks, 1);
        EXPECT_EQ(vexlan_fake::irq.last_entry_check, kTarget);
        EXPECT_EQ(vexlan_fake::irq.host_call_resets, 1);
    }
    psx_scheduler_top_level_resume_clear();
    EXPECT_EQ(psx_scheduler_top_level_resume_active(), 0);
}

TEST_F(scheduler, kernel_thread_decides_after_kind_1_kind_2_without_pc_and_unknown_kinds) {
    const PsxSchedEscape escapes[] = {{PSX_SCHED_ESCAPE_CURRENT_THREAD, kTcbA, 0}, {PSX_SCHED_ESCAPE_RESUME_AT, 0, 0},
                                      {9, 0, 0}};
    for (const PsxSchedEscape& escape : escapes) {
        SCOPED_TRACE(escape.kind);
        vexlan_test::cpu_fixture_init(&g_cpu);
        g_ran.clear();
        g_escape_to_take = escape;
        run_from(kEscaper);
        // No TCB array yet: the record's pc (kTarget, left by the escaper) is kept.
        EXPECT_EQ(g_ran, (std::vector<uint32_t>{kEscaper, kTarget}));

        g_ran.clear();
        g_threads_before_escape = true;
        run_from(kEscaper);
        g_threads_before_escape = false;
        EXPECT_EQ(g_ran, (std::vector<uint32_t>{kEscaper, kThreadA}));
        EXPECT_EQ(g_s0_at_thread, 0xAAAAu);
        EXPECT_EQ(g_cpu.gpr[26], kThreadA);  // the restore leaves the resume address in k0
    }
}

TEST_F(scheduler, return_tcb_switches_back_once_then_the_run_ends) {
    make_threads();
    g_sched_return_tcb = kTcbB;  // code dispatched after a switch to A ends: go back to B
    run_from(kTarget);           // with a current thread, its TCB decides even on the first pass
    EXPECT_EQ(g_ran, (std::vector<uint32_t>{kThreadA, kThreadB}));
    EXPECT_EQ(g_s0_at_thread, 0xBBBBu);
    EXPECT_EQ(psx_sched_current_tcb(&g_cpu), kTcbB);
    EXPECT_EQ(g_sched_return_tcb, 0u);
    const PsxSchedEscapeRingEntry& entry = g_sched_escape_ring[(g_sched_escape_seq - 1) % PSX_SCHED_ESCAPE_RING_SIZE];
    EXPECT_EQ(entry.kind, PSX_SCHED_ESCAPE_CURRENT_THREAD);
    EXPECT_EQ(entry.target_tcb, kTcbB);

    // A return TCB that is already current stays in place and the run ends.
    g_ran.clear();
    g_sched_return_tcb = kTcbB;
    run_from(kTarget);
    EXPECT_EQ(g_ran, (std::vector<uint32_t>{kThreadB}));
    EXPECT_EQ(g_sched_return_tcb, kTcbB);
    EXPECT_EQ(g_sched_escape.kind, PSX_SCHED_ESCAPE_LEAVE);
}

TEST_F(scheduler, current_tcb_through_the_process_block) {
    // No process block yet: reads give 0 and writes go nowhere.
    EXPECT_EQ(psx_sched_current_tcb(&g_cpu), 0u);
    psx_sched_set_current_tcb(&g_cpu, kTcbB);
    EXPECT_EQ(vexlan_test::guest_word(0), 0u);
    EXPECT_EQ(psx_sched_current_tcb(&g_cpu), 0u);
    make_threads();
    EXPECT_EQ(psx_sched_current_tcb(&g_cpu), kTcbA);
    psx_sched_set_current_tcb(&g_cpu, kTcbB);
    EXPECT_EQ(vexlan_test::guest_word(kProcessBlock), kTcbB);
    EXPECT_EQ(psx_sched_current_tcb(&g_cpu), kTcbB);
}

TEST_F(scheduler, rollback_recovery_supplies_a_missing_successor) {
    vexlan_fake::netplay.recover_pc = kThreadA;
    run_from(kTarget);
    EXPECT_EQ(g_ran, (std::vector<uint32_t>{kTarget, kThreadA}));
}

TEST_F(scheduler, lobby_request) {
    // Outside the loop only the flag is set.
    psx_request_return_to_lobby();
    EXPECT_EQ(psx_return_to_lobby_requested(), 1);
    EXPECT_EQ(g_in_scheduler_run, 0);
    psx_clear_return_to_lobby();
    EXPECT_EQ(psx_return_to_lobby_requested(), 0);
    // Inside, the run ends at once.
    g_escape_to_take.kind = PSX_SCHED_ESCAPE_LOBBY;
    run_from(kEscaper);
    EXPECT_EQ(g_ran, std::vector<uint32_t>{kEscaper});
    EXPECT_EQ(psx_return_to_lobby_requested(), 1);
    EXPECT_EQ(g_sched_escape.kind, PSX_SCHED_ESCAPE_LOBBY);
    // Kind 3 leaves the same way.
    g_ran.clear();
    g_escape_to_take = PsxSchedEscape{PSX_SCHED_ESCAPE_LEAVE, 0, 0};
    run_from(kEscaper);
    EXPECT_EQ(g_ran, std::vector<uint32_t>{kEscaper});
}

// Fatal halts: each runs in a child process from its own directory and must leave exactly the note.
struct FatalCase {
    const char* name;
    void (*action)();
    const char* note;
};

const FatalCase kFatalCases[] = {
    {"sentinel_resume", [] { psx_scheduler_resume_at(0x80000048); },
     "savestate restore: non-dispatchable resume PC 0x80000048"},
    {"zero_resume", [] { psx_scheduler_resume_at(0); }, "savestate restore: non-dispatchable resume PC 0x00000000"},
    {"resume_outside_the_loop", [] { psx_scheduler_resume_at(kTarget); },
     "savestate restore: resume at 0x80020000 outside the run loop"},
    {"fatal_escape",
     [] {
         g_escape_to_take = PsxSchedEscape{PSX_SCHED_ESCAPE_FATAL, 0, 0};
         g_cpu.pc = kEscaper;
         psx_scheduler_run(&g_cpu);
     },
     "scheduler: structured FATAL escape"},
    {"tcb_without_resume",
     [] {
         make_threads();
         guest_word_set(kTcbA + PSX_TCB_OFF_EPC, 0);
         g_cpu.pc = kEscaper;
         psx_scheduler_run(&g_cpu);
     },
     "scheduler: TCB 0x80050000 has non-dispatchable resume PC 0x00000000"},
};

TEST_F(scheduler, fatal_halts_write_the_crash_note_and_exit_1) {
    for (const FatalCase& c : kFatalCases) {
        SCOPED_TRACE(c.name);
        const std::filesystem::path dir = vexlan_test::temp_dir(std::string("sched_") + c.name);
        // An older note is replaced whole.
        vexlan_test::write_file(dir / PSX_CRASH_NOTE_FILE, std::vector<uint8_t>(300, 'x'));
        EXPECT_EXIT(
            {
                if (chdir(dir.c_str()) != 0) _exit(3);
                c.action();
            },
            ::testing::ExitedWithCode(1), "");
        const std::vector<uint8_t> note = vexlan_test::read_file(dir / PSX_CRASH_NOTE_FILE);
        EXPECT_EQ(std::string(note.begin(), note.end()), std::string(c.note) + "\n");
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator()), 1)
            << "temporary file left behind";
        std::filesystem::remove_all(dir);
    }
}

TEST(crash_note, unwritable_directory_reports_failure) {
    const std::filesystem::path dir = vexlan_test::temp_dir("crash_note_ro");
    const std::filesystem::path cwd = std::filesystem::current_path();
    std::filesystem::create_directory(dir / PSX_CRASH_NOTE_FILE);  // a directory where the note should go
    std::filesystem::current_path(dir);
    EXPECT_EQ(psx_crash_note_write("text"), -1);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator()), 1);
    std::filesystem::current_path(cwd);
    std::filesystem::remove_all(dir);
}

}  // namespace
