// Fake of the interpreter loop's call-outs and restore hook, the precise-slice and span state and the call/return
// ring: calls out of interpreted code return at once to their return address, nothing is watched.
#include "runtime/exec_services.h"
#include "test_support.h"

extern "C" {
VEXLAN_FAKE uint64_t g_dirty_ram_insns_run = 0;
VEXLAN_FAKE int32_t g_precise_mode = 0;

VEXLAN_FAKE int32_t dispatch_nonlocal_call(CPUState* cpu, uint32_t, uint32_t return_address, uint32_t* next) {
    cpu->pc = 0;
    *next = return_address;
    return 0;
}

VEXLAN_FAKE int32_t psx_call_contract(CPUState* cpu, uint32_t expected_ra, uint32_t sp_before) {
    if (cpu->gpr[29] == sp_before && cpu->gpr[31] == expected_ra) return 0;
    g_psx_call_bail = 1;
    cpu->pc = cpu->gpr[31];
    return 1;
}

VEXLAN_FAKE int32_t dirty_ram_pump_boundary(CPUState* cpu, uint32_t resume, int32_t) {
    cpu->pc = resume;
    return 0;
}

VEXLAN_FAKE int32_t dirty_ram_word_looks_decodable(uint32_t) { return 1; }
VEXLAN_FAKE void dirty_ram_span_get(uint32_t* lo, uint32_t* hi) {
    if (lo) *lo = 0;
    if (hi) *hi = 0;
}

VEXLAN_FAKE void dirty_ram_irq_ambient_resync_after_restore(void) {}

VEXLAN_FAKE int32_t callret_armed(void) { return 0; }
VEXLAN_FAKE uint32_t callret_open(CPUState*, uint32_t, uint32_t) { return 0; }
VEXLAN_FAKE void callret_close(CPUState*, uint32_t, uint32_t) {}
}
