#include "mods/mod_plugin_registry.h"

#include <map>

#include "mods/mod_packages.h"

namespace VexlanV4 {
namespace {

ModPluginRegistry& registered_plugins() {
    static ModPluginRegistry plugins;
    return plugins;
}

const RegisteredPlugin* find_plugin(const std::string& id) {
    const auto found = registered_plugins().find(id);
    return found == registered_plugins().end() ? nullptr : &found->second;
}

template <typename Fn>
bool register_slot(const std::string& id, Fn fn, Fn RegisteredPlugin::*slot) {
    if (!fn || !valid_id(id)) return false;
    RegisteredPlugin& plugin = registered_plugins()[id];
    if (plugin.*slot) return false;
    plugin.*slot = fn;
    return true;
}

constexpr uint32_t kPhysicalMask = 0x1FFFFFFF;
constexpr uint32_t kHighestAddress = 0xBFFFFFFF;

// Word-aligned and inside the 8 MiB main-RAM window under segment bits 000 to 101.
bool main_ram_instruction_address(uint32_t address) {
    return address <= kHighestAddress && (address & 0x1F800003u) == 0;
}

bool load_or_store(uint32_t word) { return (0x04044F7F00000000ull >> (word >> 26)) & 1; }

bool register_entry_or_filter(const std::string& id, uint32_t address, ModFunctionEntryHook hook) {
    if (!valid_id(id) || address == 0) return false;
    RegisteredPlugin& plugin = registered_plugins()[id];
    for (const ModFunctionEntryHook& earlier : plugin.function_entry_hooks)
        if (((earlier.address ^ address) & kPhysicalMask) == 0) return false;
    hook.address = address;
    plugin.function_entry_hooks.push_back(hook);
    return true;
}

}  // namespace

bool mod_register_savestate_plugin(const std::string& id, ModPluginCallback fn) {
    return register_slot(id, fn, &RegisteredPlugin::savestate);
}
bool mod_register_activation_plugin(const std::string& id, ModPluginCallback fn) {
    return register_slot(id, fn, &RegisteredPlugin::activation);
}
bool mod_register_session_reset_plugin(const std::string& id, ModPluginCallback fn) {
    return register_slot(id, fn, &RegisteredPlugin::session_reset);
}
bool mod_register_vblank_plugin(const std::string& id, ModPluginCallback fn) {
    return register_slot(id, fn, &RegisteredPlugin::vblank);
}
bool mod_register_pcm_plugin(const std::string& id, ModPcmCallback fn) {
    return register_slot(id, fn, &RegisteredPlugin::pcm);
}

bool mod_register_function_override_marker(const std::string& id) {
    if (!valid_id(id)) return false;
    RegisteredPlugin& plugin = registered_plugins()[id];
    if (plugin.overrides_functions) return false;
    plugin.overrides_functions = true;
    return true;
}

bool mod_register_guest_function_plugin(const std::string& id, uint32_t address, void (*fn)(CPUState*, uint32_t)) {
    const uint32_t physical = address & kPhysicalMask;
    if (!fn || !valid_id(id) || address % 4 != 0 || physical < 0x0F000000 || physical > 0x0FFFFFFF ||
        address > kHighestAddress)
        return false;
    for (const auto& [other, plugin] : registered_plugins())
        for (const ModFunctionEntryHook& hook : plugin.guest_functions)
            if (hook.address == physical) return false;
    registered_plugins()[id].guest_functions.push_back({physical, fn, nullptr});
    return true;
}

bool mod_register_function_entry_plugin(const std::string& id, uint32_t address, void (*fn)(CPUState*, uint32_t)) {
    return fn && register_entry_or_filter(id, address, {0, fn, nullptr});
}

bool mod_register_function_filter_plugin(const std::string& id, uint32_t address, int (*fn)(CPUState*, uint32_t)) {
    return fn && register_entry_or_filter(id, address, {0, nullptr, fn});
}

bool mod_register_instruction_plugin(const std::string& id, uint32_t address, uint32_t word,
                                     void (*fn)(CPUState*, uint32_t)) {
    if (!fn || !valid_id(id) || !main_ram_instruction_address(address)) return false;
    RegisteredPlugin& plugin = registered_plugins()[id];
    const uint32_t physical = address & kPhysicalMask;
    for (const ModInstructionHook& hook : plugin.instruction_hooks)
        if (hook.address == physical) return false;  // a hook of either kind is in the way
    plugin.instruction_hooks.push_back({physical, word, fn, nullptr});
    return true;
}

bool mod_register_memory_address_plugin(const std::string& id, uint32_t address, uint32_t word,
                                        uint32_t (*fn)(const CPUState*, uint32_t, uint32_t, uint32_t)) {
    if (!load_or_store(word) || !valid_id(id) || !fn || !main_ram_instruction_address(address)) return false;
    RegisteredPlugin& plugin = registered_plugins()[id];
    const uint32_t physical = address & kPhysicalMask;
    for (const ModInstructionHook& hook : plugin.instruction_hooks)
        if (hook.memory_address && hook.address == physical && hook.word == word) return false;
    plugin.instruction_hooks.push_back({physical, word, nullptr, fn});
    return true;
}

static bool has_registration(const RegisteredPlugin& p) {
    return p.savestate || p.activation || p.session_reset || p.vblank || p.pcm || !p.function_entry_hooks.empty() ||
           !p.guest_functions.empty() || !p.instruction_hooks.empty();
}

bool mod_plugin_registered(const std::string& id) {
    const RegisteredPlugin* plugin = find_plugin(id);
    return plugin && (has_registration(*plugin) || plugin->overrides_functions);
}

std::vector<std::string> mod_registered_plugin_ids() {
    std::vector<std::string> ids;
    for (const auto& [id, plugin] : registered_plugins())
        if (has_registration(plugin)) ids.push_back(id);
    return ids;
}

ModPcmCallback mod_pcm_callback(const std::string& id) {
    const RegisteredPlugin* plugin = find_plugin(id);
    return plugin ? plugin->pcm : nullptr;
}

std::vector<ModFunctionEntryHook> mod_function_entry_hooks(const std::string& id) {
    const RegisteredPlugin* plugin = find_plugin(id);
    return plugin ? plugin->function_entry_hooks : std::vector<ModFunctionEntryHook>();
}

std::vector<ModFunctionEntryHook> mod_guest_functions(const std::string& id) {
    const RegisteredPlugin* plugin = find_plugin(id);
    return plugin ? plugin->guest_functions : std::vector<ModFunctionEntryHook>();
}

std::vector<ModInstructionHook> mod_instruction_hooks(const std::string& id) {
    const RegisteredPlugin* plugin = find_plugin(id);
    return plugin ? plugin->instruction_hooks : std::vector<ModInstructionHook>();
}

static void invoke(const std::string& id, ModPluginCallback RegisteredPlugin::*slot) {
    const RegisteredPlugin* plugin = find_plugin(id);
    if (plugin && plugin->*slot) (plugin->*slot)();
}

void mod_invoke_activation_plugin(const std::string& id) { invoke(id, &RegisteredPlugin::activation); }
void mod_invoke_vblank_plugin(const std::string& id) { invoke(id, &RegisteredPlugin::vblank); }
void mod_invoke_savestate_plugin(const std::string& id) { invoke(id, &RegisteredPlugin::savestate); }

void mod_reset_plugin_sessions() {
    for (const auto& [id, plugin] : registered_plugins())
        if (plugin.session_reset) plugin.session_reset();
}

void mod_clear_plugins_for_tests() { registered_plugins().clear(); }

ModPluginRegistry mod_plugin_registry_save() { return registered_plugins(); }

void mod_plugin_registry_restore(const ModPluginRegistry& saved) { registered_plugins() = saved; }

}  // namespace VexlanV4

extern "C" {
int psx_mod_register_savestate_plugin(const char* id, void (*fn)(void)) {
    return id && VexlanV4::mod_register_savestate_plugin(id, fn);
}
int psx_mod_register_activation_plugin(const char* id, void (*fn)(void)) {
    return id && VexlanV4::mod_register_activation_plugin(id, fn);
}
int psx_mod_register_session_reset_plugin(const char* id, void (*fn)(void)) {
    return id && VexlanV4::mod_register_session_reset_plugin(id, fn);
}
int psx_mod_register_vblank_plugin(const char* id, void (*fn)(void)) {
    return id && VexlanV4::mod_register_vblank_plugin(id, fn);
}
int psx_mod_register_pcm_plugin(const char* id, void (*fn)(int16_t*, uint32_t)) {
    return id && VexlanV4::mod_register_pcm_plugin(id, fn);
}
}
