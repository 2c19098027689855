// Fakes of the overlay loader's shadow diff and native-call fingerprint log, until they land.
#include <cstdint>

#include "runtime/cpu_state.h"
#include "test_support.h"

extern "C" {
VEXLAN_FAKE void overlay_loader_shadow_scheduler_escape_fixup(void) {}
// The native-call fingerprint log is off.
VEXLAN_FAKE int32_t overlay_fp_enabled(void) { return 0; }
VEXLAN_FAKE void overlay_regs_snap(void*, const CPUState*) {}
VEXLAN_FAKE void overlay_fp_log(uint32_t, const void*, const CPUState*, int32_t) {}
}
