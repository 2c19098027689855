// Fake of the geometry-precision (PGXP) CPU hooks: no precision shadow.
#include "runtime/exec_services.h"
#include "test_support.h"

extern "C" {
VEXLAN_FAKE void gte_precision_store_word(uint32_t, uint32_t) {}
VEXLAN_FAKE uint32_t psx_pgxp_load(CPUState*, uint32_t, uint32_t, uint32_t value) { return value; }
VEXLAN_FAKE void psx_pgxp_store(CPUState*, uint32_t, uint32_t, int32_t) {}
VEXLAN_FAKE void psx_pgxp_alu(CPUState*, uint32_t, uint32_t, uint32_t, uint32_t) {}
VEXLAN_FAKE void psx_pgxp_muldiv(CPUState*, uint32_t, uint32_t, int32_t, int32_t, int32_t) {}
VEXLAN_FAKE void psx_pgxp_cop2(CPUState*, uint32_t, uint32_t, uint32_t) {}
}
