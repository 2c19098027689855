// The mod runtime's one session record and the plugin call protocol, shared by the runtime's own files (mods/ and
// the plugin services under mods/services/). Main thread only, except the launcher's commit (see mod_runtime.h).
#pragma once
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "mods/mod_packages.h"
#include "mods/mod_runtime.h"
#include "runtime/cpu/cpu_state.h"

namespace VexlanV4 {

using SectorIndex = std::map<uint32_t, std::vector<uint64_t>>;

struct RuntimeMods {
    bool activation_open = false;
    ModPackageManager manager;
    ModResolution plan;            // in force when `plan.ok`
    ModResolution selection_plan;  // the newest resolution of the selection, which the launcher shows
    SectorIndex raw_write_index, user_write_index, raw_overlay_index, user_overlay_index;
    std::string game_id;
    std::string error;
    std::string exe_digest;            // content digest of the game program or disc named at initialisation
    std::string measured_disc_digest;  // of `digest_disc_path`
    std::filesystem::path digest_disc_path;
    std::filesystem::path exe_path;
    std::filesystem::path effective_disc_path;  // empty: the stock disc
    uint32_t apply_address = 0;
    bool digests_measured = false;  // `exe_digest` has been computed for `exe_path`
    bool preparing_for_launcher = false;
    bool initialized = false;
    bool plan_verified = false;
    bool main_writes_applied = false;
    bool main_writes_rejected = false;  // the guard refused the plan's guest writes: nothing may write them later
    bool netplay_view_mode = false;
    // The disc as plugins extend it at activation: appended data extents (2336-byte Mode 2 sectors without sync and
    // header, pointing into plan resources or `owned_buffers`), user-data byte ranges replaced by file replacements,
    // and the audio track table. `extent_start_lba`: the stock disc's sector count once an extent exists, else 0.
    struct DiscExtent {
        uint32_t start_lba = 0;
        uint32_t sector_count = 0;
        const uint8_t* sectors = nullptr;
    };
    struct AudioTrack {
        uint32_t start_lba = 0;
        uint32_t sector_count = 0;
        uint32_t source_lba = 0;      // on the stock disc, when `pcm` is null
        const uint8_t* pcm = nullptr;  // raw 2352-byte sectors in memory
    };
    struct FileReplacement {
        uint64_t offset = 0;  // in the user-data byte space
        std::vector<uint8_t> bytes;
    };
    std::vector<DiscExtent> disc_extents;
    std::vector<FileReplacement> file_replacements;
    std::vector<std::vector<uint8_t>> owned_buffers;
    std::vector<AudioTrack> audio_tracks;
    uint32_t extent_start_lba = 0;
    bool disc_patches_enabled = false;
    bool disc_patch_failed = false;  // a guard refused the plan's disc writes: nothing is patched any more
    // The player's own selection while a netplay commit has put the session's in its place.
    std::optional<ModPackageManager> offline_manager_before_netplay;
    const ModResolution::Plugin* current_plugin = nullptr;
    CPUState* current_cpu = nullptr;
    bool finish_requested = false;
};

RuntimeMods& mod_runtime_state();
// Own-view plugins may not change the shared simulation: while this machine shows its own view of a netplay match,
// only a pass drawing one player's local view runs them.
bool mod_shared_view_only();
// Guest memory without side effects (RAM, scratchpad and ROM; 0 elsewhere): the aligned word holding the address,
// and the halfword or byte at it inside that word.
uint32_t mod_peek_word(uint32_t address);
uint32_t mod_peek_half(uint32_t address);
uint32_t mod_peek_byte(uint32_t address);
// The content digest of the program named at initialisation, measured once.
void mod_measure_program(RuntimeMods& mods);
// Whether any package of the selection takes part.
bool selection_uses_packages(const RuntimeMods& mods);
// Empties the activated hook tables (function entry, guest functions, instructions, PCM).
void mod_clear_hook_tables();
void mod_clear_function_replacements();
// The committing thread's progress observer (none: an empty function).
ModPrepareProgress mod_current_prepare_progress();
// Empties what plugins appended to the disc (extents, file replacements, audio tracks).
void mod_clear_disc_additions();

// Brings the dispatcher's gate in step with whether mod_runtime_on_dispatch still waits for the address where the
// plan's writes are applied; every writer of initialized or main_writes_applied calls it after the write.
void mod_runtime_refresh_dispatch_gate();

// Everything after initialisation asks this first.
inline bool mod_plan_in_force() { return mod_runtime_state().initialized && mod_runtime_state().plan.ok; }

// Calls into plugin code: the hook context is saved, `owner` becomes the running plugin with `cpu` (null where
// there is none), and the context is restored afterwards, also when the plugin throws.
template <typename Call>
auto mod_call_plugin(const ModResolution::Plugin* owner, CPUState* cpu, Call&& call) {
    ModHookContext saved;
    mod_runtime_function_entry_context_save(&saved);
    struct Restore {
        const ModHookContext& saved;
        ~Restore() { mod_runtime_function_entry_context_restore(&saved); }
    } restore{saved};
    RuntimeMods& mods = mod_runtime_state();
    mods.current_plugin = owner;
    mods.current_cpu = cpu;
    mods.finish_requested = false;
    return call();
}

// A plugin exception must not unwind through guest code (generated C, the interpreter, device callbacks): it ends
// the run as a fatal trap naming the plugin.
[[noreturn]] void mod_plugin_threw(const ModResolution::Plugin* owner, const char* what);

// The call protocol for calls made from inside guest execution.
template <typename Call>
auto mod_call_plugin_from_guest(const ModResolution::Plugin* owner, CPUState* cpu, Call&& call) {
    try {
        return mod_call_plugin(owner, cpu, std::forward<Call>(call));
    } catch (const std::exception& e) {
        mod_plugin_threw(owner, e.what());
    } catch (...) {
        mod_plugin_threw(owner, "an exception that is not a std::exception");
    }
}

// Live option values (package, feature, option) over the committed plan's; emptied whenever a plan is installed.
void reset_live_option_overrides();
// The launcher provider's note of the last prepared game is dropped: the next check asks for a commit.
void mod_launcher_forget_prepared();
const std::string* live_option_override(const std::string& package, const std::string& feature,
                                        const std::string& option);
// Whether the feature was seen turning vsync off while it ran in this process.
bool mod_runtime_feature_forces_vsync_off(const std::string& package, const std::string& feature);
void mod_store_option_changed_plugin(const std::string& plugin_id, int (*fn)(const char*, const char*));

// Function replacements (a host function in place of a guest function run by the interpreter).
struct ModFunctionReplacement {
    uint32_t physical = 0;
    int (*callback)(CPUState*, uint32_t) = nullptr;
};
const std::vector<ModFunctionReplacement>& mod_function_replacements();
int32_t& mod_function_replacement_depth_ref();

// The activated instruction and memory-address hooks, sorted by physical address.
struct ActiveInstructionHook {
    uint32_t address = 0;
    uint32_t word = 0;
    void (*instruction)(CPUState*, uint32_t) = nullptr;
    const ModResolution::Plugin* owner = nullptr;
    uint32_t (*memory_address)(const CPUState*, uint32_t, uint32_t, uint32_t) = nullptr;
};
const std::vector<ActiveInstructionHook>& active_instruction_hooks();

}  // namespace VexlanV4
