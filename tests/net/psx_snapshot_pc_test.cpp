#include "net/psx_snapshot_pc.h"

#include <gtest/gtest.h>

#include <cstdint>

#include <cstring>
#include <vector>

#include "bus_fixture.h"
#include "cpu_fixture.h"
#include "hw/spu/spu.h"
#include "net/rollback/psx_netplay_rb.h"
#include "runtime/bios/bios_registry.h"
#include "runtime/bus/interrupts.h"
#include "runtime/bus/memory.h"
#include "runtime/exec/dirty_ram.h"
#include "runtime/exec/dispatch.h"
#include "runtime/scheduler.h"

namespace {

// A rollback snapshot must resume exactly where the run that stored it goes on: an edge whose own PC cannot be
// resumed gives no snapshot point at all, even when ra or the CPU's pc would be acceptable (a load resuming there
// would run other code than the live machine, e.g. skip the rest of a kernel routine in the first 4 KiB).
TEST(rollback_snapshot_pc, a_snapshot_resumes_only_at_the_edges_own_pc) {
    vexlan_test::boot_bus();
    CPUState cpu{};
    cpu.gpr[31] = 0x80010100u;
    cpu.pc = 0x80010200u;
    struct Case {
        uint32_t pc, exact;
    } const cases[] = {
        {0x80010040u, 0x80010040u},  // guest RAM
        {0xBFC00400u, 0xBFC00400u},  // BIOS ROM
        {0x00001848u, 0x00001848u},  // kernel RAM past the first 4 KiB
        {0x00000810u, 0},            // kernel RAM in the first 4 KiB
        {0x80000080u, 0},            // exception vector
        {0x80010042u, 0},            // unaligned
        {0, 0},                      // the edge offered none
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pc);
        EXPECT_EQ(psx_snapshot_resume_pc_exact(c.pc), c.exact);
        if (!c.exact) {
            EXPECT_NE(psx_snapshot_resume_pc_at_edge(&cpu, c.pc), 0u) << "the other candidates were acceptable";
        }
    }
}

// A top-level resume that finds no PC goes on at the first resumable of ra and the sticky PC, and the PC it takes is
// remembered (one of the title's two-PC resume points as its canonical one); outside a top-level resume, or with no
// resumable candidate, nothing is offered and the resume is over.
TEST(rollback_snapshot_pc, a_null_pc_resume_goes_on_at_ra_or_the_sticky_pc) {
    vexlan_test::boot_bus();
    psx_netplay_rb_cold_reset();
    CPUState cpu{};
    uint32_t pc = 0;
    struct Step {
        int32_t top_level;
        uint32_t ra;
        int ok;
        uint32_t pc, sticky;
    } const steps[] = {
        {0, 0x80010040u, 0, 0, 0},                           // no top-level resume
        {1, 0x8006CD54u, 1, 0x8006CD54u, 0x8006CDA0u},       // ra as it is; remembered as the canonical PC
        {1, 0x80010101u, 1, 0x8006CDA0u, 0x8006CDA0u},       // unaligned ra: the sticky PC
        {1, 0x80000080u, 1, 0x8006CDA0u, 0x8006CDA0u},       // exception vector
        {1, 0xBFC00400u, 1, 0xBFC00400u, 0xBFC00400u},       // BIOS ROM
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.ra);
        g_sched_top_level_resume = s.top_level;
        cpu.gpr[31] = s.ra;
        pc = 0;
        EXPECT_EQ(psx_netplay_rb_recover_null_pc(&cpu, &pc), s.ok);
        EXPECT_EQ(pc, s.pc);
        EXPECT_EQ(psx_netplay_rb_sticky_bb_pc(), s.sticky);
    }
    psx_netplay_rb_cold_reset();
    EXPECT_EQ(psx_netplay_rb_sticky_bb_pc(), 0u);
    if (!psx_snapshot_pc_resumable(psx_last_irq_check_pc()) && !psx_snapshot_pc_resumable(psx_compiled_irq_resume_pc())) {
        g_sched_top_level_resume = 1;
        cpu.gpr[31] = 0x00000810u;  // the first 4 KiB of RAM
        EXPECT_EQ(psx_netplay_rb_recover_null_pc(&cpu, &pc), 0);
        EXPECT_EQ(psx_scheduler_top_level_resume_active(), 0) << "the failed recovery left the resume active";
    }
    g_sched_top_level_resume = 0;
}

// ---- going on as loaded ----

// A BIOS whose kernel window 0x500..0x700 is a copy of ROM offset 0x100 with one native body at 0x500, and two guest
// functions: one that stores a snapshot and goes on as a load of it would, and the place it resumes at.
constexpr uint32_t kSaver = 0x80010000u, kResumed = 0x80010100u;
CPUState g_go_on_cpu;
PsxKernelBlessStats g_bless_at_resume;
uint32_t g_pagegen_at_resume;
int g_resumed;

void saver(CPUState* cpu) { psx_snapshot_go_on_as_loaded(cpu, kResumed); }
void resumed(CPUState*) {
    g_resumed++;
    psx_kernel_bless_stats(&g_bless_at_resume);
    g_pagegen_at_resume = overlay_watch_pagegen_sum(0x100000u, 0x1000u);
    psx_scheduler_top_level_resume_clear();  // nothing follows: the run ends here
}

const PsxKernelBody kGoOnBodies[] = {{0x500u, 0x500u, 0x580u}};
const PsxDispatchEntry kGoOnTable[] = {{kSaver & 0x1FFFFFFFu, saver}, {kResumed & 0x1FFFFFFFu, resumed}};
const PsxBiosImage kGoOnImage = {0x500u, 0x700u, 0x100u, 0, 0, 0x80000u, 0, 0, "", "GOONTEST", 0};
extern const PsxBiosBackend kGoOnBackend;
void go_on_dispatch(CPUState* cpu, uint32_t pc) { psx_table_dispatch(&kGoOnBackend, cpu, pc, 0); }
void go_on_call(CPUState* cpu, uint32_t pc, uint32_t ret) { psx_table_dispatch(&kGoOnBackend, cpu, pc, ret); }
const PsxBiosBackend kGoOnBackend = {&kGoOnImage, go_on_dispatch, go_on_call, kGoOnBodies, 1, nullptr, 0,
                                     kGoOnTable,  2,              0,          0,           0};

// The run that stored a snapshot and goes on from it forgets its code caches as a load of that snapshot does (which
// kernel bodies were verified to run natively, the overlay page generations): otherwise the next kernel call runs
// other code, with other timing, live than in a replay from the same snapshot.
TEST(rollback_snapshot_pc, going_on_as_loaded_forgets_the_code_caches_as_a_load_does) {
    const PsxBiosBackend* before = psx_bios_active;
    ASSERT_EQ(psx_bios_activate(&kGoOnBackend), 1);
    vexlan_test::boot_bus();
    std::memcpy(memory_get_ram_ptr() + 0x500, memory_get_bios_ptr() + 0x100, 0x200);
    overlay_watch_set_range(0x100000u, 0x1000u);
    ASSERT_EQ(psx_kernel_bless_dispatchable(0x500u), 1);
    PsxKernelBlessStats st{};
    psx_kernel_bless_stats(&st);
    ASSERT_EQ(st.verified, 1u) << "the live run has verified the body";
    const uint32_t pagegen = overlay_watch_pagegen_sum(0x100000u, 0x1000u);

    vexlan_test::cpu_fixture_init_bus(&g_go_on_cpu);
    g_go_on_cpu.cop0[12] = 0x00400000u;
    g_go_on_cpu.pc = kSaver;
    g_resumed = 0;
    g_sched_top_level_resume = 0;
    psx_scheduler_run(&g_go_on_cpu);
    psx_netplay_rb_cold_reset();
    overlay_watch_clear_range(0x100000u, 0x1000u);

    EXPECT_EQ(g_resumed, 1);
    EXPECT_EQ(g_bless_at_resume.verified, 0u) << "the kernel body's native verdict survived going on as loaded";
    EXPECT_EQ(g_pagegen_at_resume, pagegen + 1) << "the overlay page generations did not move";
    EXPECT_EQ(psx_kernel_bless_dispatchable(0x500u), 1) << "the body is verified again on its next call";
    if (before) psx_bios_activate(before);
}

// A load keeps the CD-audio input the snapshot brought back, as the run that stored it kept its own: a replay that
// emptied it would mix other sound into the CD capture buffers than the live run did. A snapshot without the ring
// leaves stale frames queued, and those go.
TEST(rollback_snapshot_pc, a_load_keeps_the_cd_audio_the_snapshot_brought_back) {
    vexlan_test::boot_bus();
    const int16_t frames[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    struct Case {
        bool ring_in_snapshot;
        uint32_t queued_after;
    } const cases[] = {{true, 3u}, {false, 0u}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ring_in_snapshot);
        spu_cd_audio_reset();
        spu_cd_audio_push(frames, 3);
        std::vector<uint8_t> section(spu_cd_snapshot_bytes());
        spu_cd_snapshot_write(section.data());
        spu_cd_audio_push(frames, 2);  // the live run went on
        g_spu_cd_restored = 0;
        if (c.ring_in_snapshot) {
            ASSERT_EQ(spu_cd_snapshot_read(section.data(), uint32_t(section.size())), 1);
        }
        psx_snapshot_cd_audio_after_load();
        EXPECT_EQ(spu_cd_queued_frames(), c.queued_after);
        EXPECT_EQ(g_spu_cd_restored, 0) << "the restored mark outlived the load";
    }
    spu_cd_audio_reset();
}

}  // namespace
