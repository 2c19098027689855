// The neutral widescreen hooks: without a widescreen engine every site gives the plain 4:3 answer.
#include "runtime/ws_interp_hooks.h"

extern "C" {

int32_t g_ws_interp_hooks_active = 0;

int32_t ws_interp_backdrop_preload(CPUState*, uint32_t, uint32_t) { return 0; }
uint32_t ws_interp_alu_result(CPUState*, uint32_t, uint32_t, uint32_t plain) { return plain; }
uint32_t ws_interp_load_value(CPUState*, uint32_t, uint32_t, uint32_t loaded) { return loaded; }
uint32_t ws_interp_store_half(CPUState*, uint32_t, uint32_t, uint32_t value) { return value; }
uint32_t ws_interp_mfc2_value(CPUState*, uint32_t, uint32_t, uint32_t value) { return value; }
int32_t ws_interp_branch(CPUState*, uint32_t, uint32_t, int32_t taken) { return taken; }

}  // extern "C"
