// Fakes of the mod runtime's dispatch services until it lands: no replacements are registered.
#include "fake_spies.h"
#include "runtime/cpu_state.h"
#include "test_support.h"

extern "C" {
VEXLAN_FAKE int32_t g_psx_mod_guest_functions;
VEXLAN_FAKE int32_t g_psx_mod_function_entry_hooks;
VEXLAN_FAKE int32_t psx_mod_function_entry(CPUState*, uint32_t) { return 0; }
VEXLAN_FAKE int32_t psx_mod_try_function_replacement(CPUState*, uint32_t) { return 0; }
VEXLAN_FAKE int psx_mod_dispatch_guest_function(CPUState*, uint32_t) { return 0; }
VEXLAN_FAKE void mod_runtime_function_entry_context_restore(const void*) {}
VEXLAN_FAKE int psx_mod_host_output_scope(void) { return 0; }  // never inside a host-output scope
// No mod plan is armed and nothing is translated.
VEXLAN_FAKE void mod_runtime_on_dispatch(uint32_t) {}
VEXLAN_FAKE void text_xlate_on_dispatch(CPUState*, uint32_t) {}
// Instruction hooks only record what they saw.
VEXLAN_FAKE int32_t g_psx_mod_instruction_hooks = 0;
int32_t vexlan_fake_psx_mod_instruction(CPUState*, uint32_t pc, uint32_t word) {
    vexlan_fake::mod.instructions.emplace_back(pc, word);
    return 0;
}
int32_t psx_mod_instruction(CPUState* cpu, uint32_t pc, uint32_t word) VEXLAN_FAKE_AS(psx_mod_instruction);
VEXLAN_FAKE uint32_t psx_mod_memory_address(CPUState*, uint32_t, uint32_t, uint32_t address) { return address; }
}

// The mods' vblank hooks and text translation's upload note.
#include <string>

#include "fake_gpu_services.h"
extern "C" uint32_t i_stat;
extern "C" {
VEXLAN_FAKE void mod_runtime_on_vblank(void) {
    vexlan_test::fake_mod_vblank_calls += 1;
    vexlan_test::fake_mod_vblank_istat = i_stat;
}
VEXLAN_FAKE void text_xlate_vram_upload(int x, int y, int w, int h) {
    vexlan_test::fake_xlate_uploads.push_back(std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(w) +
                                              " " + std::to_string(h));
}
}
