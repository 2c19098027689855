// Fakes of the guest clock and instruction cache until they land: they log what would have been charged.
#include "fake_spies.h"
#include "test_support.h"

using vexlan_fake::cycles;

extern "C" {
VEXLAN_FAKE int32_t psx_in_device_service;
VEXLAN_FAKE uint32_t* g_psx_cyc_local_acc;
VEXLAN_FAKE int32_t g_psx_cyc_bb_defer;
VEXLAN_FAKE uint32_t g_psx_cyc_batch;

void vexlan_fake_psx_icache_fetch(CPUState*, uint32_t address) { cycles.events.emplace_back('F', address); }
void psx_icache_fetch(CPUState* cpu, uint32_t address) VEXLAN_FAKE_AS(psx_icache_fetch);

VEXLAN_FAKE void psx_cyc_step(CPUState*, uint32_t mask) { cycles.events.emplace_back('S', mask); }
}
