// Fakes of the overlay loader's state that the scheduler's landing point resets, of its services to the memory side
// and of its native routes from interpreted code (no shards, no fingerprint log), until the loader lands.
#include <cstdint>

#include "runtime/cpu_state.h"
#include "test_support.h"

extern "C" {
VEXLAN_FAKE int32_t g_call_unit_depth;
VEXLAN_FAKE void overlay_loader_shadow_scheduler_escape_fixup(void) {}
VEXLAN_FAKE void (*g_overlay_flush_pending_cycles)(void);
VEXLAN_FAKE void overlay_loader_note_code_write(void) {}
VEXLAN_FAKE void overlay_loader_active_write_check(uint32_t, uint32_t) {}
VEXLAN_FAKE void overlay_loader_resync_validation_after_restore(void) {}
VEXLAN_FAKE int32_t overlay_loader_call_native(CPUState*, uint32_t) { return 0; }
VEXLAN_FAKE int32_t overlay_loader_dispatch(CPUState*, uint32_t) { return 0; }
VEXLAN_FAKE int32_t overlay_loader_is_candidate(uint32_t) { return 0; }
VEXLAN_FAKE uint32_t psx_overlay_resident_crc_at(uint32_t, uint32_t* out) {
    if (out) *out = 0;
    return 0;
}
// The native-call fingerprint log is off.
VEXLAN_FAKE int32_t overlay_fp_enabled(void) { return 0; }
VEXLAN_FAKE void overlay_regs_snap(void*, const CPUState*) {}
VEXLAN_FAKE void overlay_fp_log(uint32_t, const void*, const CPUState*, int32_t) {}
}
