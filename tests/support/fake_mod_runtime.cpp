// Fakes of the mod runtime's services not built yet: no function replacements, no instruction hooks.
#include "fake_spies.h"
#include "runtime/cpu_state.h"
#include "test_support.h"

extern "C" {
VEXLAN_FAKE int32_t psx_mod_try_function_replacement(CPUState*, uint32_t) { return 0; }
VEXLAN_FAKE int32_t g_psx_mod_function_replacements = 0;
// Nothing is translated.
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

// Text translation's upload note.
#include <string>

#include "fake_gpu_services.h"
extern "C" {
VEXLAN_FAKE void text_xlate_vram_upload(int x, int y, int w, int h) {
    vexlan_test::fake_xlate_uploads.push_back(std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(w) +
                                              " " + std::to_string(h));
}
}
