// Sub-pixel geometry precision (PGXP) is not built yet: no precision shadow, and a request for it is refused.
#include "hw/gte.h"
#include "mods/mod_plugin_services.h"
#include "runtime/exec_services.h"
#include "runtime/memory_devices.h"
#include "runtime/not_available.h"

extern "C" {
void pgxp_gte_reg_written(uint32_t, uint32_t) {}
void pgxp_gte_op_end(uint32_t) {}
void pgxp_gte_mvmva(const PGXPMvmva*) {}
void pgxp_invalidate_word(uint32_t) {}
void gte_precision_store_word(uint32_t, uint32_t) {}
uint32_t psx_pgxp_load(CPUState*, uint32_t, uint32_t, uint32_t value) { return value; }
void psx_pgxp_store(CPUState*, uint32_t, uint32_t, int32_t) {}
void psx_pgxp_alu(CPUState*, uint32_t, uint32_t, uint32_t, uint32_t) {}
void psx_pgxp_muldiv(CPUState*, uint32_t, uint32_t, int32_t, int32_t, int32_t) {}
void psx_pgxp_cop2(CPUState*, uint32_t, uint32_t, uint32_t) {}
void pgxp_mod_request(int enable, int, int) {
    if (enable) psx_not_available("geometry precision (PGXP)");
}
void psx_pgxp_session_request_corrections(int geometry, int perspective) {
    if (geometry || perspective) psx_not_available("geometry precision (PGXP)");
}
}
