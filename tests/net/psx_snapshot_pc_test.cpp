#include "net/psx_snapshot_pc.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "bus_fixture.h"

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

}  // namespace
