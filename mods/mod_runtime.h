// The mod runtime: the one session record, the committed plan, the hook tables that the dispatcher and the
// interpreter consult, plugin activation and the per-frame plugin drivers. Main thread only; no locks.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>

#include "mods/mod_packages.h"
#include "runtime/cpu_state.h"

namespace VexlanV4 {

// Resets the runtime, points the package store at `mods_root`, scans it and loads the selection state. The guest
// code writes of a later plan are applied at the first dispatch of `entry_address`. False with `error` set (and the
// runtime left uninitialised) when scanning or loading fails.
bool mod_runtime_initialize(const std::filesystem::path& mods_root, const std::string& title_key,
                            uint32_t entry_address, const std::filesystem::path& disc, std::string* error = nullptr);
// Installs a resolved plan for the next session: hook tables cleared, guest writes pending again.
void mod_runtime_install_plan(ModResolution plan);
ModPackageManager& mod_runtime_manager();
const std::string& mod_runtime_fingerprint();
const std::string& mod_runtime_error();
bool mod_runtime_initialized();
bool mod_runtime_main_writes_applied();
uint64_t mod_runtime_vblanks();

}  // namespace VexlanV4

// Saved hook context: which plugin code runs now.
struct ModHookContext {
    int32_t entry_depth = 0;
    int32_t replacement_depth = 0;
    const void* plugin = nullptr;
    CPUState* cpu = nullptr;
    int32_t finish_requested = 0;
};

extern "C" {
extern int32_t g_psx_mod_function_entry_hooks;
extern int32_t g_psx_mod_guest_functions;

void mod_runtime_activate_plugins(void);
// Null when the last activation raised no error.
const char* mod_runtime_activation_error(void);
void mod_runtime_on_vblank(void);
void mix_plugin_pcm(int16_t* samples, uint32_t frames);
void mod_runtime_on_dispatch(uint32_t address);
void mod_runtime_on_savestate_loaded(void);

int32_t psx_mod_function_entry(CPUState* cpu, uint32_t address);
int psx_mod_dispatch_guest_function(CPUState* cpu, uint32_t address);
int psx_mod_finish_function(CPUState* cpu);
int psx_mod_function_entry_active(void);
int psx_mod_host_output_scope(void);
void mod_runtime_function_entry_context_save(ModHookContext* out);
void mod_runtime_function_entry_context_restore(const ModHookContext* saved);

int psx_mod_register_function_entry_plugin(const char* id, uint32_t address, void (*fn)(CPUState*, uint32_t));
int psx_mod_register_function_filter_plugin(const char* id, uint32_t address, int (*fn)(CPUState*, uint32_t));
int psx_mod_register_guest_function_plugin(const char* id, uint32_t address, void (*fn)(CPUState*, uint32_t));

void psx_mod_counter_add(const char* name, uint32_t delta);
int psx_mod_counters_snapshot(const char** names, uint64_t* counts, uint64_t* last_frames, int max,
                              uint64_t* overflow);
}
