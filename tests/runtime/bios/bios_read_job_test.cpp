// The BIOS CD read job against a scripted kernel: the seek, read and event-poll calls it makes, its retries and
// errors, the caller's registers after it, the disc position it writes, and the idle-skipping wait.
#include "runtime/bios/bios_read_job.h"

#include <gtest/gtest.h>

#include <iterator>
#include <vector>

#include "bus_fixture.h"
#include "fake_machine.h"
#include "runtime/bios/bios_registry.h"
#include "runtime/bus/interrupts.h"
#include "runtime/bus/memory.h"
#include "runtime/exec/dispatch.h"
#include "runtime/psx_cycles.h"
#include "runtime/timers.h"
#include "scoped_state.h"

namespace {

constexpr uint32_t kEntry = 0x1FC03A78u;
constexpr uint32_t kCallerSp = 0x801FFF00u, kCallerRa = 0x80040000u, kBuffer = 0x80100000u;
constexpr uint32_t kHandleBase = 0xF1000001u;  // the done, error and fault events' handles

int g_routine_code_runs;
void routine_code(CPUState*) { g_routine_code_runs++; }

const PsxBiosReadRoutine kRoutine = {kEntry, {0x4BE0, 0x4BD4, 0x4BD8}, 0x49CC, 0x2AA0, 0x1FC0574C, routine_code};

// The scripted kernel: commands refused a number of times, then accepted; after each accepted command one event
// fires on its third poll.
struct Script {
    uint32_t seek_refusals, read_refusals;
    uint32_t seek_event, read_event;  // 1 done, 2 error, 3 fault
};
struct Kernel {
    Script script;
    uint32_t seeks, reads, polls[3];
    bool reading;
    uint32_t seek_a0, read_a0, read_a1, read_a2;
    uint32_t errors[16], error_count, error_class;
};
Kernel g_kernel;

void a_table(CPUState* cpu) {
    Kernel& k = g_kernel;
    switch (cpu->gpr[9]) {
    case 0x78:
        k.seeks++;
        k.seek_a0 = cpu->gpr[4];
        k.reading = false;
        k.polls[0] = k.polls[1] = k.polls[2] = 0;
        cpu->gpr[2] = k.seeks > k.script.seek_refusals;
        break;
    case 0x7E:
        k.reads++;
        k.read_a0 = cpu->gpr[4], k.read_a1 = cpu->gpr[5], k.read_a2 = cpu->gpr[6];
        k.reading = true;
        k.polls[0] = k.polls[1] = k.polls[2] = 0;
        cpu->gpr[2] = k.reads > k.script.read_refusals;
        break;
    case 0xA1:
        if (k.error_count < 16) k.errors[k.error_count++] = cpu->gpr[5];
        k.error_class = cpu->gpr[4];
        break;
    default:
        ADD_FAILURE() << "unexpected A-table call " << cpu->gpr[9];
    }
    cpu->pc = cpu->gpr[31];
}

void b_table(CPUState* cpu) {
    Kernel& k = g_kernel;
    EXPECT_EQ(cpu->gpr[9], 0x0Bu);
    const uint32_t which = cpu->gpr[4] - kHandleBase;
    const uint32_t fires = k.reading ? k.script.read_event : k.script.seek_event;
    cpu->gpr[2] = which < 3 && ++k.polls[which] >= 3 && fires == which + 1;
    cpu->pc = cpu->gpr[31];
}

// The routine's resume points: thin entries that name themselves in pc and enter the job.
void job(CPUState* cpu) { psx_bios_read_job(cpu, &kRoutine); }
template <uint32_t Offset>
void resume(CPUState* cpu) {
    cpu->pc = 0xA0000000u | (kEntry + Offset);
    psx_bios_read_job(cpu, &kRoutine);
}
#define RESUME(offset) {kEntry + (offset), resume<(offset)>}
const PsxDispatchEntry kTable[] = {
    {0xA0, a_table},
    {0xB0, b_table},
    {kEntry, job},
    RESUME(PSX_READ_JOB_AT_SEEK_RETRY),
    RESUME(PSX_READ_JOB_AT_SEEK),
    RESUME(PSX_READ_JOB_AT_SEEK_ISSUED),
    RESUME(PSX_READ_JOB_AT_SEEK_POLL),
    RESUME(PSX_READ_JOB_AT_SEEK_DONE_POLLED),
    RESUME(PSX_READ_JOB_AT_READ),
    RESUME(PSX_READ_JOB_AT_READ_ISSUED),
    RESUME(PSX_READ_JOB_AT_READ_POLL),
    RESUME(PSX_READ_JOB_AT_READ_DONE_POLLED),
    RESUME(PSX_READ_JOB_AT_READ_ERROR_POLLED),
    RESUME(PSX_READ_JOB_AT_READ_FAULT_POLLED),
    RESUME(PSX_READ_JOB_AT_SEEK_FAILED),
    RESUME(PSX_READ_JOB_AT_SEEK_ERROR_POLLED),
    RESUME(PSX_READ_JOB_AT_FAILED),
    RESUME(PSX_READ_JOB_AT_READ_FAILED),
    RESUME(PSX_READ_JOB_AT_READ_ERROR_RETRY),
    RESUME(PSX_READ_JOB_AT_RETRIES_FAILED),
};
#undef RESUME
const PsxBiosImage kImage = {0x800, 0x2000, 0x10000, 0, 0, 0x80000, 0, 0, "", "READJOB", 0};
extern const PsxBiosBackend kBackend;
void backend_dispatch(CPUState* cpu, uint32_t pc) { psx_table_dispatch(&kBackend, cpu, pc, 0); }
void backend_call(CPUState* cpu, uint32_t pc, uint32_t ret) { psx_table_dispatch(&kBackend, cpu, pc, ret); }
const PsxBiosBackend kBackend = {&kImage, backend_dispatch, backend_call, nullptr, 0, nullptr, 0, kTable,
                                 std::size(kTable), 0, 0, 0};

int g_irq_handler_runs;
uint32_t g_irq_epc;

struct read_job : ::testing::Test {
    // The backend a case activates (and the image copies the bus reads) leave with the case.
    vexlan_test::BiosRegistryRestore registry;
    CPUState cpu{};
    void SetUp() override {
        vexlan_test::boot_bus();
        vexlan_fake::reset();
        psx_cycles_reset_for_boot();
        timers_init();
        interrupts_init();
        ASSERT_EQ(psx_bios_activate(&kBackend), 1);
        cpu.read_word = psx_read_word;
        cpu.write_word = psx_write_word;
        cpu.read_byte = psx_read_byte;
        cpu.write_byte = psx_write_byte;
        cpu.load_delay_reg = 32;
        psx_irq_set_cause_ptr(&cpu.cop0[13]);
        g_kernel = Kernel{};
        g_routine_code_runs = 0;
        g_psx_openbios_read_jobs = PsxBiosReadJobStats{};
        for (uint32_t i = 0; i < 3; i++) psx_write_word(kRoutine.event_words[i], kHandleBase + i);
        // The caller: its stack, return address and callee-saved registers.
        cpu.gpr[29] = kCallerSp;
        cpu.gpr[31] = kCallerRa;
        for (uint32_t i = 0; i < 8; i++) cpu.gpr[16 + i] = 0x5000u + i;
    }
    void TearDown() override {
        psx_irq_set_cause_ptr(nullptr);
        psx_irq_set_handler_dispatch(nullptr);
        i_stat = i_mask = 0;
        psx_bios_active = nullptr;
    }
    // Enters the job at a resume point (offset from the routine's entry) with v0 as the result of the last call.
    uint64_t enter(uint32_t offset, uint32_t v0) {
        cpu.pc = 0xA0000000u | (kEntry + offset);
        cpu.gpr[2] = v0;
        const uint64_t before = psx_get_cycle_count();
        psx_bios_read_job(&cpu, &kRoutine);
        return psx_get_cycle_count() - before;
    }
    void install_stock_kernel() {
        const uint32_t vector[3] = {0x24082AA0u, 0x01000008u, 0};
        const uint32_t dispatcher[8] = {0x3C080000u, 0x250849CCu, 0x00095080u, 0x01485020u,
                                        0x8D4A0000u, 0x240800B0u, 0x01400008u, 0};
        for (uint32_t i = 0; i < 3; i++) psx_write_word(0xB0 + 4 * i, vector[i]);
        for (uint32_t i = 0; i < 8; i++) psx_write_word(0x2AA0 + 4 * i, dispatcher[i]);
        psx_write_word(0x49CC + 4 * 0x0B, 0xBFC0574Cu);
    }
};

TEST_F(read_job, start_writes_the_disc_position_and_issues_the_seek) {
    struct Case {
        uint32_t sector;
        uint8_t minutes, seconds, frames;
    };
    const Case cases[] = {{0, 0x00, 0x02, 0x00}, {4350, 0x01, 0x00, 0x00}, {16, 0x00, 0x02, 0x16}};
    for (const Case& c : cases) {
        cpu.gpr[29] = kCallerSp;
        cpu.gpr[4] = kBuffer;
        cpu.gpr[5] = c.sector;
        cpu.gpr[6] = 7;
        cpu.pc = 0;  // entered through the routine's own entry
        psx_bios_read_job(&cpu, &kRoutine);
        const uint32_t frame = kCallerSp - 0x40;
        EXPECT_EQ(psx_read_byte(frame + 0x10), c.minutes) << c.sector;
        EXPECT_EQ(psx_read_byte(frame + 0x11), c.seconds) << c.sector;
        EXPECT_EQ(psx_read_byte(frame + 0x12), c.frames) << c.sector;
        EXPECT_EQ(cpu.gpr[29], frame);
        EXPECT_EQ(cpu.pc, 0xA0u);
        EXPECT_EQ(cpu.gpr[9], 0x78u);
        EXPECT_EQ(cpu.gpr[4], frame + 0x10);
        EXPECT_EQ(cpu.gpr[31], 0xBFC03B78u);
        EXPECT_EQ(cpu.gpr[16], kBuffer);
        EXPECT_EQ(cpu.gpr[17], 99999u);
        EXPECT_EQ(psx_read_word(frame + 0x48), 7u) << "the count, in the caller's argument area";
    }
    EXPECT_EQ(g_psx_openbios_read_jobs.started, 3u);
}

// Entries the job does not take on run the routine's own code with the record untouched.
TEST_F(read_job, sector_bound_and_unknown_resume_points_run_the_routine) {
    struct Case {
        uint32_t pc, sector;
        bool job_starts;
    };
    const Case cases[] = {
        {0, 0x7FFFFF69u, true},
        {0xBFC03A78u, 0x7FFFFF69u, true},
        {0, 0x7FFFFF6Au, false},
        {0, 0x80000000u, false},
        {0xBFC03A88u, 16, false},  // inside the divide
        {0xBFC03B00u, 16, false},
    };
    for (const Case& c : cases) {
        cpu.gpr[29] = kCallerSp;
        cpu.gpr[5] = c.sector;
        cpu.pc = c.pc;
        const uint64_t started = g_psx_openbios_read_jobs.started;
        const int runs = g_routine_code_runs;
        psx_bios_read_job(&cpu, &kRoutine);
        EXPECT_EQ(g_psx_openbios_read_jobs.started - started, c.job_starts ? 1u : 0u) << std::hex << c.pc << c.sector;
        EXPECT_EQ(g_routine_code_runs - runs, c.job_starts ? 0 : 1) << std::hex << c.pc << " " << c.sector;
        if (!c.job_starts) {
            EXPECT_EQ(cpu.pc, c.pc);
            EXPECT_EQ(cpu.gpr[29], kCallerSp);
        }
    }
}

// Whole reads through the dispatcher: every outcome comes back to the caller with its registers restored.
TEST_F(read_job, reads_retries_and_errors_end_at_the_caller) {
    struct Case {
        const char* what;
        Script script;
        uint32_t result, seeks, reads;
        std::vector<uint32_t> errors;
    };
    std::vector<uint32_t> retried(10, 0x16);
    retried.push_back(0x0C);
    const Case cases[] = {
        {"read", {0, 0, 1, 1}, kBuffer, 1, 1, {}},
        {"commands refused, then accepted", {3, 2, 1, 1}, kBuffer, 4, 3, {}},
        {"seek refused every time", {99999, 0, 1, 1}, 0xFFFFFFFFu, 99999, 0, {0x0B}},
        {"read refused every time", {0, 99999, 1, 1}, 0xFFFFFFFFu, 1, 99999, {0x0C}},
        {"error after the seek", {0, 0, 2, 1}, 0xFFFFFFFFu, 1, 0, {0x0C}},
        {"error after every read", {0, 0, 1, 2}, 0xFFFFFFFFu, 10, 10, retried},
        {"fault after the read", {0, 0, 1, 3}, 0xFFFFFFFFu, 1, 1, {0x17}},
    };
    uint64_t finished = 0, failed = 0;
    for (const Case& c : cases) {
        g_kernel = Kernel{};
        g_kernel.script = c.script;
        cpu.gpr[29] = kCallerSp;
        cpu.gpr[31] = kCallerRa;
        for (uint32_t i = 0; i < 8; i++) cpu.gpr[16 + i] = 0x5000u + i;
        cpu.gpr[4] = kBuffer;
        cpu.gpr[5] = 16;
        cpu.gpr[6] = 7;
        const uint64_t bails = g_psx_bail_first;
        psx_table_dispatch(&kBackend, &cpu, 0xBFC03A78u, kCallerRa);

        EXPECT_EQ(g_psx_bail_first, bails) << c.what << ": the call ended by coming back to its return address";
        EXPECT_EQ(cpu.gpr[2], c.result) << c.what;
        EXPECT_EQ(cpu.gpr[29], kCallerSp) << c.what;
        EXPECT_EQ(cpu.gpr[31], kCallerRa) << c.what;
        for (uint32_t i = 0; i < 8; i++) EXPECT_EQ(cpu.gpr[16 + i], 0x5000u + i) << c.what << " s" << i;
        EXPECT_EQ(g_kernel.seeks, c.seeks) << c.what;
        EXPECT_EQ(g_kernel.reads, c.reads) << c.what;
        EXPECT_EQ(std::vector<uint32_t>(g_kernel.errors, g_kernel.errors + g_kernel.error_count), c.errors) << c.what;
        if (!c.errors.empty()) {
            EXPECT_EQ(g_kernel.error_class, 0x44u) << c.what;
        }
        EXPECT_EQ(g_kernel.seek_a0, kCallerSp - 0x40 + 0x10) << c.what;
        if (c.reads) {
            EXPECT_EQ(g_kernel.read_a0, kBuffer) << c.what;
            EXPECT_EQ(g_kernel.read_a1, 7u) << c.what;
            EXPECT_EQ(g_kernel.read_a2, 0x80u) << c.what;
        }
        finished++;
        failed += c.result == 0xFFFFFFFFu;
        EXPECT_EQ(g_psx_openbios_read_jobs.finished, finished) << c.what;
        EXPECT_EQ(g_psx_openbios_read_jobs.failed, failed) << c.what;
    }
}

void count_irq_handler(CPUState* cpu, uint32_t) {
    g_irq_handler_runs++;
    g_irq_epc = cpu->cop0[14];
}

// A wait charges the way to the next observable event on a stock kernel, one busy-loop round otherwise, and nothing
// when an interrupt is to be delivered; the poll resumes at the same place in every case.
TEST_F(read_job, wait_skips_idle_time_only_on_a_stock_kernel) {
    struct Case {
        const char* what;
        bool patched_dispatcher, irq_pending;
        uint64_t cycles, idle_skips;
    };
    const Case cases[] = {
        {"stock kernel", false, false, 32 + 16384, 1},
        {"dispatcher word changed", true, false, 32 + 32, 0},
        {"interrupt pending", false, true, 32, 0},
    };
    psx_irq_set_handler_dispatch(count_irq_handler);
    for (const Case& c : cases) {
        install_stock_kernel();
        if (c.patched_dispatcher) psx_write_word(0x2AB0, 0x8D4A0004u);
        interrupts_init();
        g_irq_handler_runs = 0;
        cpu.cop0[12] = PSX_SR_IEC | PSX_SR_IM_HW;
        if (c.irq_pending) {
            i_mask = 1u << PSX_IRQ_DMA;
            psx_irq_raise(PSX_IRQ_DMA, 0);
        }
        g_psx_openbios_read_jobs = PsxBiosReadJobStats{};
        EXPECT_EQ(enter(PSX_READ_JOB_AT_SEEK_ERROR_POLLED, 0), c.cycles) << c.what;
        EXPECT_EQ(g_psx_openbios_read_jobs.idle_skips, c.idle_skips) << c.what;
        EXPECT_EQ(g_psx_openbios_read_jobs.idle_cycles_skipped, c.idle_skips * 16384) << c.what;
        EXPECT_EQ(cpu.pc, 0xBFC03B90u) << c.what;
        EXPECT_EQ(g_irq_handler_runs, c.irq_pending ? 1 : 0) << c.what;
        if (c.irq_pending) {
            EXPECT_EQ(g_irq_epc, 0xBFC03B90u) << "the interrupt returns to the poll";
        }
        i_stat = i_mask = 0;
    }
}

}  // namespace
