// Native overlay loading is not complete yet: these loader hooks answer that no native overlay code runs.
#include "runtime/cpu_state.h"
#include "runtime/dma_services.h"
#include "runtime/interrupts_deps.h"

extern "C" {
uint32_t overlay_loader_native_inprogress(void) { return 0; }
void overlay_loader_shadow_escape_fixup(uint64_t) {}
int32_t overlay_loader_shadow_native_thread_switch_bail(void) { return 0; }
void overlay_loader_shadow_scheduler_escape_fixup(void) {}
// No resident overlay image: 0 means "no overlay at this address".
uint32_t psx_overlay_resident_crc_at(uint32_t, uint32_t* crc) {
    if (crc) *crc = 0;
    return 0;
}
int32_t overlay_fp_enabled(void) { return 0; }
void overlay_regs_snap(void*, const CPUState*) {}
void overlay_fp_log(uint32_t, const void*, const CPUState*, int32_t) {}
}
