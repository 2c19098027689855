// Fakes of the mod runtime's services not built yet: no function replacements, no instruction hooks.
#include "fake_spies.h"
#include "runtime/cpu/cpu_state.h"
#include "test_support.h"

extern "C" {
VEXLAN_FAKE int32_t psx_mod_try_function_replacement(CPUState*, uint32_t) { return 0; }
VEXLAN_FAKE int32_t g_psx_mod_function_replacements = 0;
// Instruction hooks only record what they saw.
VEXLAN_FAKE int32_t g_psx_mod_instruction_hooks = 0;
int32_t vexlan_fake_psx_mod_instruction(CPUState*, uint32_t pc, uint32_t word) {
    vexlan_fake::mod.instructions.emplace_back(pc, word);
    return 0;
}
int32_t psx_mod_instruction(CPUState* cpu, uint32_t pc, uint32_t word) VEXLAN_FAKE_AS(psx_mod_instruction);
VEXLAN_FAKE uint32_t psx_mod_memory_address(CPUState*, uint32_t, uint32_t, uint32_t address) { return address; }
}

