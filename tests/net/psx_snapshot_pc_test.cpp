#include "net/psx_snapshot_pc.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "bus_fixture.h"
#include "net/psx_netplay_rb.h"
#include "runtime/interrupts.h"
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

}  // namespace
