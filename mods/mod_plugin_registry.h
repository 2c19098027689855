// The plugin registry: native callbacks and guest hooks registered under plugin ids by static initialisers (the
// built-in and title plugins) and by plugin code built elsewhere (the psx_mod_register_* C entry points). Filled
// before main, read afterwards; no lock. A manifest's plugin entry is usable only when its id is registered here.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "runtime/cpu/cpu_state.h"

namespace VexlanV4 {

struct ModFunctionEntryHook {
    uint32_t address = 0;  // entry and filter hooks: as registered; guest functions: physical
    void (*entry)(CPUState*, uint32_t) = nullptr;
    int (*filter)(CPUState*, uint32_t) = nullptr;  // non-zero: the hook finished the guest function
};

struct ModInstructionHook {
    uint32_t address = 0;  // physical address of a main-RAM instruction
    uint32_t word = 0;     // the instruction that must be there for the hook to apply
    void (*instruction)(CPUState*, uint32_t pc) = nullptr;
    uint32_t (*memory_address)(const CPUState*, uint32_t pc, uint32_t word, uint32_t address) = nullptr;
};

using ModPluginCallback = void (*)();
using ModPcmCallback = void (*)(int16_t* samples, uint32_t count);

struct RegisteredPlugin {
    ModPluginCallback savestate = nullptr;
    ModPluginCallback activation = nullptr;
    ModPluginCallback session_reset = nullptr;
    ModPluginCallback vblank = nullptr;
    ModPcmCallback pcm = nullptr;
    std::vector<ModFunctionEntryHook> function_entry_hooks;
    std::vector<ModFunctionEntryHook> guest_functions;
    std::vector<ModInstructionHook> instruction_hooks;
    bool overrides_functions = false;
};

// Each refuses (false, nothing changed) a null function, an invalid id or a slot already set.
bool mod_register_savestate_plugin(const std::string& id, ModPluginCallback fn);
bool mod_register_activation_plugin(const std::string& id, ModPluginCallback fn);
bool mod_register_session_reset_plugin(const std::string& id, ModPluginCallback fn);
bool mod_register_vblank_plugin(const std::string& id, ModPluginCallback fn);
bool mod_register_pcm_plugin(const std::string& id, ModPcmCallback fn);
bool mod_register_function_override_marker(const std::string& id);

// A host function the guest calls at a reserved address (physical 0x0F000000-0x0FFFFFFF, unique across ids).
bool mod_register_guest_function_plugin(const std::string& id, uint32_t address, void (*fn)(CPUState*, uint32_t));
bool mod_register_function_entry_plugin(const std::string& id, uint32_t address, void (*fn)(CPUState*, uint32_t));
bool mod_register_function_filter_plugin(const std::string& id, uint32_t address, int (*fn)(CPUState*, uint32_t));
// Hooks on one main-RAM instruction (word-aligned, any mirror).
bool mod_register_instruction_plugin(const std::string& id, uint32_t address, uint32_t word,
                                     void (*fn)(CPUState*, uint32_t));
bool mod_register_memory_address_plugin(const std::string& id, uint32_t address, uint32_t word,
                                        uint32_t (*fn)(const CPUState*, uint32_t, uint32_t, uint32_t));

bool mod_plugin_registered(const std::string& id);
std::vector<std::string> mod_registered_plugin_ids();
ModPcmCallback mod_pcm_callback(const std::string& id);
std::vector<ModFunctionEntryHook> mod_function_entry_hooks(const std::string& id);
std::vector<ModFunctionEntryHook> mod_guest_functions(const std::string& id);
std::vector<ModInstructionHook> mod_instruction_hooks(const std::string& id);
void mod_invoke_activation_plugin(const std::string& id);
void mod_invoke_vblank_plugin(const std::string& id);
void mod_invoke_savestate_plugin(const std::string& id);
void mod_reset_plugin_sessions();
void mod_clear_plugins_for_tests();
// Every registration, and all of them replaced by a copy saved earlier: the test harness keeps what static
// initialisation registered and puts it back before each case.
using ModPluginRegistry = std::map<std::string, RegisteredPlugin>;
ModPluginRegistry mod_plugin_registry_save();
void mod_plugin_registry_restore(const ModPluginRegistry& saved);

}  // namespace VexlanV4

extern "C" {
// C entry points for plugin code built elsewhere: 1 stored, 0 refused (a null id is refused first).
int psx_mod_register_savestate_plugin(const char* id, void (*fn)(void));
int psx_mod_register_activation_plugin(const char* id, void (*fn)(void));
int psx_mod_register_session_reset_plugin(const char* id, void (*fn)(void));
int psx_mod_register_vblank_plugin(const char* id, void (*fn)(void));
int psx_mod_register_pcm_plugin(const char* id, void (*fn)(int16_t*, uint32_t));
}
