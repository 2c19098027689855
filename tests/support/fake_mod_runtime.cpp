// Fakes of the mod runtime's dispatch services until it lands: no replacements are registered.
#include "runtime/cpu_state.h"
#include "test_support.h"

extern "C" {
VEXLAN_FAKE int32_t g_psx_mod_guest_functions;
VEXLAN_FAKE int psx_mod_dispatch_guest_function(CPUState*, uint32_t) { return 0; }
VEXLAN_FAKE void mod_runtime_function_entry_context_restore(const void*) {}
VEXLAN_FAKE int psx_mod_host_output_scope(void) { return 0; }  // never inside a host-output scope
// No instruction hooks and no instruction-immediate sites are installed.
VEXLAN_FAKE int32_t g_psx_mod_instruction_hooks = 0;
VEXLAN_FAKE int32_t psx_mod_instruction(CPUState*, uint32_t, uint32_t) { return 0; }
VEXLAN_FAKE uint32_t psx_mod_memory_address(CPUState*, uint32_t, uint32_t, uint32_t address) { return address; }
VEXLAN_FAKE int32_t g_psx_mod_immediate_live = 0;
VEXLAN_FAKE uint32_t psx_mod_immediate_patch(uint32_t, uint32_t word) { return word; }
}
