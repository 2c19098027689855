// The services plugin code calls (the psx_mod_ C functions): option and resource reads of the running plugin's
// feature, guest memory with the netplay view rules, mod memory arenas, named commands for tools, and the run-time
// instruction, memory-address and function-replacement hooks, and the texture-pack switches. Main thread only, except
// the command table's lock.
//
// They live apart from the rest of the runtime because tests of the plugins that call them replace them.
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "mods/mod_plugin_services.h"
#include "mods/mod_runtime.h"
#include "mods/mod_runtime_internal.h"
#include "runtime/bus/memory.h"
#include "runtime/cpu/traps.h"
#include "runtime/exec/dirty_ram.h"
#include "runtime/exec/exec_services.h"
#include "runtime/exec/fntrace.h"
#include "runtime/mod_memory.h"
#include "textures/gpu_hd_textures.h"

namespace VexlanV4 {
namespace {

constexpr uint32_t kPhysicalMask = 0x1FFFFFFF;
constexpr uint32_t kReturnAddressRegister = 31;

RuntimeMods& state() { return mod_runtime_state(); }

int deliver(const std::string& value, char* dst, uint32_t dst_len) {
    if (value.empty() || value.size() + 1 > dst_len) return 0;
    std::memcpy(dst, value.c_str(), value.size() + 1);
    return 1;
}

// Code that runs only for the local player's own view may not change the shared machine.
bool host_output_scope() { return psx_mod_host_output_scope() != 0; }
bool host_output_plugin() {
    return state().netplay_view_mode && state().current_plugin && state().current_plugin->host_output;
}
bool writes_dropped() { return host_output_scope() || host_output_plugin(); }

const ModResolution::Resource* running_resource(const char* id) {
    const RuntimeMods& mods = state();
    if (!id || !*id || !mod_plan_in_force() || !mods.current_plugin) return nullptr;
    for (const ModResolution::Resource& resource : mods.plan.resources)
        if (resource.package == mods.current_plugin->package && resource.feature == mods.current_plugin->feature &&
            resource.id == id)
            return &resource;
    return nullptr;
}

// The guest word at a hooked instruction, read the way the running view may read it.
uint32_t word_at(uint32_t pc) { return host_output_scope() ? mod_peek_word(pc) : psx_read_word(pc); }

bool instruction_hooks_apply(const CPUState* cpu, uint32_t pc) {
    return g_psx_mod_instruction_hooks != 0 && cpu && pc < 0xC0000000u && !mod_shared_view_only();
}

template <typename Visit>
void for_each_instruction_hook(uint32_t pc, uint32_t word, Visit&& visit) {
    const auto& table = active_instruction_hooks();
    const uint32_t physical = pc & kPhysicalMask;
    auto hook = std::lower_bound(table.begin(), table.end(), physical,
                                 [](const ActiveInstructionHook& h, uint32_t a) { return h.address < a; });
    for (; hook != table.end() && hook->address == physical; ++hook)
        if (hook->word == word && word_at(pc) == word) visit(*hook);
}

struct ModCommand {
    char name[64] = {};
    int (*callback)(const char*, char*, uint32_t) = nullptr;
};
constexpr int kMaxCommands = 16;
ModCommand g_mod_commands[kMaxCommands];
int g_mod_command_count = 0;
std::mutex g_mod_commands_lock;

}  // namespace
}  // namespace VexlanV4

using namespace VexlanV4;

extern "C" {

// ---- Options and resources of the running plugin's feature ----

int psx_mod_option_value(const char* package, const char* feature, const char* option, char* dst, uint32_t dst_len) {
    if (dst && dst_len) dst[0] = '\0';
    if (!package || !feature || !option || !dst || !dst_len || !mod_plan_in_force()) return 0;
    if (const std::string* live = live_option_override(package, feature, option)) return deliver(*live, dst, dst_len);
    const RuntimeMods& mods = state();
    return deliver(mods.manager.feature_option_value(mods.plan, package, feature, option), dst, dst_len);
}

int psx_mod_current_option_value(const char* option, char* dst, uint32_t dst_len) {
    if (dst && dst_len) dst[0] = '\0';
    const ModResolution::Plugin* plugin = state().current_plugin;
    if (!plugin) return 0;
    return psx_mod_option_value(plugin->package.c_str(), plugin->feature.c_str(), option, dst, dst_len);
}

int psx_mod_current_resource_path(const char* id, char* dst, uint32_t dst_len) {
    if (dst && dst_len) dst[0] = '\0';
    if (!dst || !dst_len) return 0;
    const ModResolution::Resource* resource = running_resource(id);
    return resource ? deliver(resource->path.string(), dst, dst_len) : 0;
}

int psx_mod_current_resource_bytes(const char* id, uint64_t* address, uint64_t* size) {
    if (address) *address = 0;
    if (size) *size = 0;
    if (!address || !size) return 0;
    const ModResolution::Resource* resource = running_resource(id);
    if (!resource || !resource->data) return 0;
    *address = reinterpret_cast<uint64_t>(resource->data->data());
    *size = resource->data->size();
    return 1;
}

// ---- Texture packs ----

int psx_mod_set_hd_texture_pack(const char* id, int replacements, int dumping) {
    constexpr size_t kMaxFolder = 4096;
    const ModResolution::Resource* resource = running_resource(id);
    const std::string folder = resource ? resource->path.string() : std::string();
    if (folder.empty() || folder.size() >= kMaxFolder) {
        std::fprintf(stderr, "vexlan: HD textures require a selected pack folder\n");
        return 0;
    }
    char error[512] = {};
    if (!gpu_hd_textures_configure(folder.c_str(), replacements, dumping, error, sizeof error)) {
        std::fprintf(stderr, "vexlan: HD textures: %s\n", error);
        return 0;
    }
    std::printf("vexlan: HD textures: %s (replacements %s, dumping %s)\n", folder.c_str(), replacements ? "on" : "off",
                dumping ? "on" : "off");
    return 1;
}

int psx_mod_set_hd_texture_dump(int enable) {
    GpuHdTextureDiag diag{};
    gpu_hd_textures_get_diag(&diag);
    if (!diag.root || !*diag.root) return 0;
    gpu_hd_textures_set_dump_enabled(enable);
    return 1;
}

int psx_mod_reload_hd_texture_pack(void) {
    char error[512] = {};
    const int result = gpu_hd_textures_reload(error, sizeof error);
    if (!result) std::fprintf(stderr, "vexlan: HD textures: %s\n", error);
    return result;
}

int psx_mod_register_option_changed_plugin(const char* plugin_id, int (*fn)(const char*, const char*)) {
    if (!plugin_id || !*plugin_id || !fn) return 0;
    mod_store_option_changed_plugin(plugin_id, fn);
    return 1;
}

int psx_mod_game_started(void) { return fntrace_is_game_started(); }

// ---- Guest memory ----

uint32_t psx_mod_read_word(uint32_t address) { return host_output_scope() ? mod_peek_word(address) : psx_read_word(address); }
uint32_t psx_mod_read_half(uint32_t address) { return host_output_scope() ? mod_peek_half(address) : psx_read_half(address); }
uint32_t psx_mod_read_byte(uint32_t address) { return host_output_scope() ? mod_peek_byte(address) : psx_read_byte(address); }

void psx_mod_write_byte(uint32_t address, uint8_t value) {
    if (!writes_dropped()) psx_host_write_byte(address, value);
}
void psx_mod_write_half(uint32_t address, uint16_t value) {
    if (!writes_dropped()) psx_host_write_half(address, value);
}
void psx_mod_write_word(uint32_t address, uint32_t value) {
    if (!writes_dropped()) psx_host_write_word(address, value);
}
void psx_mod_write_code_word(uint32_t address, uint32_t value) {
    if (writes_dropped()) return;
    psx_host_write_word(address, value);
    // Compiled or cached forms of the old instruction must not run again.
    dirty_ram_mark_executable_range(address & kPhysicalMask, 4);
}

uint32_t psx_mod_alloc_guest_memory(uint32_t size, uint32_t alignment) {
    return host_output_scope() ? 0 : psx_mod_memory_alloc(size, alignment);
}
uint32_t psx_mod_alloc_gpu_dma_memory(uint32_t size, uint32_t alignment) {
    return host_output_scope() ? 0 : psx_mod_gpu_dma_memory_alloc(size, alignment);
}

// ---- Named commands ----

int psx_mod_register_command(const char* name, int (*callback)(const char*, char*, uint32_t)) {
    if (!name || !*name || std::strlen(name) > 63 || !callback) return 0;
    std::lock_guard<std::mutex> lock(g_mod_commands_lock);
    for (int i = 0; i < g_mod_command_count; ++i)
        if (std::strcmp(g_mod_commands[i].name, name) == 0) {
            g_mod_commands[i].callback = callback;
            return 1;
        }
    if (g_mod_command_count == kMaxCommands) return 0;
    ModCommand& command = g_mod_commands[g_mod_command_count++];
    std::strcpy(command.name, name);
    command.callback = callback;
    return 1;
}

int psx_mod_run_command(const char* name, const char* args, char* reply, int reply_size) {
    if (!reply || reply_size <= 0) return -1;
    int (*callback)(const char*, char*, uint32_t) = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_mod_commands_lock);
        reply[0] = '\0';
        if (!name || g_mod_command_count == 0) return -1;
        for (int i = 0; i < g_mod_command_count && !callback; ++i)
            if (std::strcmp(g_mod_commands[i].name, name) == 0) callback = g_mod_commands[i].callback;
    }
    if (!callback) return -1;
    const int result = callback(args ? args : "", reply, static_cast<uint32_t>(reply_size));
    reply[reply_size - 1] = '\0';
    return result;
}

// ---- Run-time hooks from the interpreter ----

int32_t psx_mod_instruction(CPUState* cpu, uint32_t pc, uint32_t word) {
    if (!instruction_hooks_apply(cpu, pc)) return 0;
    for_each_instruction_hook(pc, word, [&](const ActiveInstructionHook& hook) {
        if (!hook.instruction) return;
        const uint32_t before = cpu->pc;
        mod_call_plugin_from_guest(hook.owner, nullptr, [&] { hook.instruction(cpu, pc); });
        cpu->gpr[0] = 0;
        if (cpu->pc != before) {
            char text[160];
            std::snprintf(text, sizeof text, "mod plugin %s changed the program counter in an instruction hook at "
                          "0x%08X (0x%08X -> 0x%08X)", hook.owner ? hook.owner->id.c_str() : "?", pc, before, cpu->pc);
            std::fprintf(stderr, "vexlan: %s\n", text);
            trap_crash(text);
        }
    });
    return 0;
}

uint32_t psx_mod_memory_address(CPUState* cpu, uint32_t pc, uint32_t word, uint32_t address) {
    if (!instruction_hooks_apply(cpu, pc)) return address;
    uint32_t running = address;
    for_each_instruction_hook(pc, word, [&](const ActiveInstructionHook& hook) {
        if (!hook.memory_address) return;
        const uint32_t next =
            mod_call_plugin_from_guest(hook.owner, nullptr, [&] { return hook.memory_address(cpu, pc, word, running); });
        if ((next & 3) != (running & 3)) psx_mod_counter_add("mod.memory_address.bad_alignment", 1);
        else running = next;
    });
    return running;
}

int32_t psx_mod_try_function_replacement(CPUState* cpu, uint32_t address) {
    if (!cpu) return 0;
    const uint32_t physical = address & kPhysicalMask;
    for (const ModFunctionReplacement& entry : mod_function_replacements()) {
        if (entry.physical != physical) continue;
        const uint32_t ra = cpu->gpr[kReturnAddressRegister];
        int32_t& depth = mod_function_replacement_depth_ref();
        depth += 1;
        const auto callback = entry.callback;  // the table may change inside the call
        int handled = 0;
        try {
            handled = callback(cpu, address);
        } catch (const std::exception& e) {
            mod_plugin_threw(state().current_plugin, e.what());
        } catch (...) {
            mod_plugin_threw(state().current_plugin, "an exception that is not a std::exception");
        }
        depth -= 1;
        if (!handled) return 0;
        cpu->pc = ra;
        return 1;
    }
    return 0;
}

}  // extern "C"
