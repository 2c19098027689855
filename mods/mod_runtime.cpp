#include "mods/mod_runtime.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include "hw/gpu/widescreen/gpu_widescreen.h"
#include "hw/spu/spu.h"
#include "mods/mod_launch_timing.h"
#include "mods/mod_plugin_registry.h"
#include "mods/mod_netplay_profile.h"
#include "mods/mod_runtime_internal.h"
#include "mods/mod_runtime_scope.h"
#include "render/render_pass.h"
#include "render/render_pass_projection.h"
#include "runtime/exec/dirty_ram.h"
#include "runtime/exec/dispatch.h"
#include "runtime/exec/fntrace.h"
#include "runtime/exec/func_override.h"
#include "runtime/bus/memory.h"
#include "runtime/cpu/traps.h"
#include "runtime/mod_sites.h"
#include "textures/gpu_hd_textures.h"

extern "C" int32_t psx_netplay_active(void);

extern "C" {
int32_t g_psx_mod_function_entry_hooks = 0;
int32_t g_psx_mod_guest_functions = 0;
int32_t g_psx_mod_instruction_hooks = 0;
}

namespace VexlanV4 {
namespace {

constexpr uint32_t kPhysicalMask = 0x1FFFFFFF;
constexpr uint32_t kReturnAddressRegister = 31;

using Plugin = ModResolution::Plugin;

RuntimeMods& state() { return mod_runtime_state(); }

struct ActiveFunctionEntryHook {
    uint32_t address = 0;  // physical
    void (*entry)(CPUState*, uint32_t) = nullptr;
    int (*filter)(CPUState*, uint32_t) = nullptr;
    const Plugin* owner = nullptr;
};

struct ActivePCMHook {
    ModPcmCallback pcm = nullptr;
    const Plugin* owner = nullptr;
};

std::vector<ActiveFunctionEntryHook>& active_function_entry_hooks() {
    static std::vector<ActiveFunctionEntryHook> table;
    return table;
}
std::vector<ActiveFunctionEntryHook>& active_guest_functions() {
    static std::vector<ActiveFunctionEntryHook> table;
    return table;
}
std::vector<ActiveInstructionHook>& instruction_table() {
    static std::vector<ActiveInstructionHook> table;
    return table;
}
std::vector<ActivePCMHook> pcm_hooks;
// The game's own netplay hooks: no plugin owns them and no plan clears them.
std::vector<ActiveFunctionEntryHook>& game_netplay_entry_hooks() {
    static std::vector<ActiveFunctionEntryHook> table;
    return table;
}

// The disc a plugin wants in the tray: installed from an activation callback, asked once per presented frame.
ModDiscRequestProvider g_disc_request_provider = nullptr;
const Plugin* g_disc_request_owner = nullptr;

void clear_disc_request_provider() {
    g_disc_request_provider = nullptr;
    g_disc_request_owner = nullptr;
}
int function_entry_depth = 0;
int s_host_output_depth = 0;
std::string s_override_activation_error;

struct FunctionOverridePlugin {
    std::string name;
    std::string plugin_id;
    uint32_t address = 0;
    int (*callback)(CPUState*) = nullptr;
    uint32_t guard_words[4] = {};
    int32_t guard_count = 0;
    int32_t cycle_cost = -1;
    bool armed = false;
};

std::vector<FunctionOverridePlugin>& function_override_plugins() {
    static std::vector<FunctionOverridePlugin> records;
    return records;
}

// The override table calls this in place of the guest function, in the owning plan plugin's context.
int invoke_package_override(CPUState* cpu, FuncOverrideCallback callback, void* user) {
    const auto* owner = static_cast<const ModResolution::Plugin*>(user);
    return mod_call_plugin_from_guest(owner, cpu, [&] { return callback(cpu) != 0 ? 1 : 0; });
}

void disarm_function_overrides() {
    func_override_reset_package_armed();
    for (FunctionOverridePlugin& record : function_override_plugins()) record.armed = false;
}

// Arms the overrides of the plan's plugins; the first failure's text, or nothing.
std::string arm_function_overrides(const ModResolution& plan, bool view_mode) {
    for (FunctionOverridePlugin& record : function_override_plugins()) {
        const auto owner = std::find_if(plan.plugins.begin(), plan.plugins.end(),
                                        [&](const ModResolution::Plugin& p) { return p.id == record.plugin_id; });
        if (owner == plan.plugins.end()) continue;
        const int code = view_mode ? 2
                                   : func_override_add_package_scoped(
                                         record.name.c_str(), record.address, record.callback,
                                         record.guard_count ? record.guard_words : nullptr,
                                         static_cast<uint32_t>(record.guard_count), record.cycle_cost,
                                         invoke_package_override, const_cast<ModResolution::Plugin*>(&*owner));
        if (code != 0)
            return "Cannot arm function override " + record.name + " (registration error " + std::to_string(code) + ")";
        record.armed = true;
    }
    return {};
}

struct ModCounter {
    std::string name;  // a copy: a plugin may pass a name it builds in a buffer of its own
    uint64_t count = 0;
    uint64_t last_frame = 0;
};
constexpr size_t kMaxCounters = 128;
// Function-local: plugins may count from their static initialisers.
ModCounter* counters() {
    static ModCounter table[kMaxCounters];
    return table;
}
uint64_t g_mod_counter_count = 0;
uint64_t g_mod_counter_overflow = 0;
uint64_t g_mod_vblanks = 0;

void update_hook_counts() {
    g_psx_mod_function_entry_hooks =
        static_cast<int32_t>(active_function_entry_hooks().size() + game_netplay_entry_hooks().size());
    g_psx_mod_guest_functions = static_cast<int32_t>(active_guest_functions().size());
    g_psx_mod_instruction_hooks = static_cast<int32_t>(instruction_table().size());
}

void pcm_overlay(int16_t* samples, int32_t frames) { mix_plugin_pcm(samples, static_cast<uint32_t>(frames)); }

void clear_function_entry_hooks() {
    spu_set_pcm_overlay(nullptr);
    pcm_hooks.clear();
    active_function_entry_hooks().clear();
    active_guest_functions().clear();
    instruction_table().clear();
    update_hook_counts();
}

bool plan_in_force() { return mod_plan_in_force(); }

template <typename Call>
auto call_plugin(const Plugin* owner, CPUState* cpu, Call&& call) {
    return mod_call_plugin(owner, cpu, std::forward<Call>(call));
}
template <typename Call>
auto call_plugin_from_guest(const Plugin* owner, CPUState* cpu, Call&& call) {
    return mod_call_plugin_from_guest(owner, cpu, std::forward<Call>(call));
}

// First entry at the physical address, by lower bound.
std::vector<ActiveFunctionEntryHook>::const_iterator first_at(const std::vector<ActiveFunctionEntryHook>& table,
                                                              uint32_t physical) {
    return std::lower_bound(table.begin(), table.end(), physical,
                            [](const ActiveFunctionEntryHook& hook, uint32_t a) { return hook.address < a; });
}

template <typename Table>
void sort_by_address(Table& table) {
    std::stable_sort(table.begin(), table.end(),
                     [](const auto& a, const auto& b) { return a.address < b.address; });
}

// Host-output code sees guest memory through side-effect-free peeks, and its writes go nowhere.
void ho_drop(uint32_t, uint32_t) {}

// The host-output plugins' entry hooks, on a copy of the CPU record: they can neither change the machine nor finish
// the function.
void run_host_output_hooks(CPUState* cpu, uint32_t address) {
    const auto& table = active_function_entry_hooks();
    for (auto hook = first_at(table, address & kPhysicalMask);
         hook != table.end() && hook->address == (address & kPhysicalMask); ++hook) {
        if (!hook->owner || !hook->owner->host_output || !hook->entry) continue;
        CPUState copy = *cpu;
        copy.read_word = mod_peek_word;
        copy.read_half = mod_peek_half;
        copy.read_byte = mod_peek_byte;
        copy.write_word = copy.write_half = copy.write_byte = ho_drop;
        s_host_output_depth += 1;
        struct Leave {
            ~Leave() { s_host_output_depth -= 1; }
        } leave;
        call_plugin_from_guest(hook->owner, &copy, [&] { hook->entry(&copy, address); });
    }
}

// The game's own netplay hooks run only in a match (or offline when PSX_GAME_FILTER_OFFLINE_PROBE is "1", asked
// once for each plan: -1 until then).
int s_offline_probe = -1;
bool game_filter_offline_probe() {
    if (s_offline_probe < 0) {
        const char* value = std::getenv("PSX_GAME_FILTER_OFFLINE_PROBE");
        s_offline_probe = value && std::strcmp(value, "1") == 0 ? 1 : 0;
    }
    return s_offline_probe != 0;
}

int32_t run_game_netplay_hooks(CPUState* cpu, uint32_t address) {
    const auto& table = game_netplay_entry_hooks();
    if (table.empty() || (!psx_netplay_active() && !game_filter_offline_probe())) return 0;
    const uint32_t physical = address & kPhysicalMask;
    for (auto hook = first_at(table, physical); hook != table.end() && hook->address == physical; ++hook) {
        if (hook->entry) hook->entry(cpu, address);
        if (hook->filter && hook->filter(cpu, address) != 0) {
            cpu->pc = cpu->gpr[kReturnAddressRegister];
            return 1;
        }
    }
    return 0;
}

int register_game_netplay_hook(uint32_t address, void (*entry)(CPUState*, uint32_t),
                               int (*filter)(CPUState*, uint32_t)) {
    if (address == 0 || (!entry && !filter)) return 0;
    auto& table = game_netplay_entry_hooks();
    const uint32_t physical = address & kPhysicalMask;
    for (const ActiveFunctionEntryHook& hook : table)
        if (hook.address == physical && hook.entry == entry && hook.filter == filter) return 1;
    table.push_back({physical, entry, filter, nullptr});
    sort_by_address(table);
    update_hook_counts();
    return 1;
}

void build_hook_tables() {
    for (const Plugin& plugin : state().plan.plugins) {
        for (const ModFunctionEntryHook& hook : mod_function_entry_hooks(plugin.id))
            active_function_entry_hooks().push_back({hook.address & kPhysicalMask, hook.entry, hook.filter, &plugin});
        for (const ModFunctionEntryHook& hook : mod_guest_functions(plugin.id))
            active_guest_functions().push_back({hook.address & kPhysicalMask, hook.entry, nullptr, &plugin});
        for (const ModInstructionHook& hook : mod_instruction_hooks(plugin.id))
            instruction_table().push_back(
                {hook.address & kPhysicalMask, hook.word, hook.instruction, &plugin, hook.memory_address});
        if (ModPcmCallback pcm = mod_pcm_callback(plugin.id)) pcm_hooks.push_back({pcm, &plugin});
    }
    sort_by_address(active_function_entry_hooks());
    sort_by_address(active_guest_functions());
    sort_by_address(instruction_table());
    update_hook_counts();
    if (!pcm_hooks.empty()) spu_set_pcm_overlay(pcm_overlay);
}

bool guest_code_write(const ModResolution::Write& write) { return write.target == ModPatchTarget::MainExe; }

void store_guest_bytes(uint64_t address, const std::vector<uint8_t>& bytes) {
    if (bytes.empty()) return;
    for (size_t i = 0; i < bytes.size(); ++i) psx_host_write_byte(static_cast<uint32_t>(address + i), bytes[i]);
    dirty_ram_mark_executable_range(static_cast<uint32_t>(address) & kPhysicalMask,
                                    static_cast<uint32_t>(bytes.size()));
}

void apply_main_write(const ModResolution::Write& write) {
    store_guest_bytes(write.offset, write.bytes);
    for (const ModResolution::Write::Field& field : write.fields) store_guest_bytes(write.offset + field.offset, field.bytes);
}

// The guest address of the first guarded byte that `accept` refuses, or nothing.
template <typename Accept>
std::optional<uint32_t> first_guard_failure(Accept&& accept) {
    for (const ModResolution::Write& write : state().plan.writes) {
        if (!guest_code_write(write)) continue;
        for (size_t i = 0; i < write.expected.size(); ++i) {
            const auto address = static_cast<uint32_t>(write.offset + i);
            const auto found = static_cast<uint8_t>(psx_read_byte(address));
            if (!accept(address, write.expected[i], found)) return address;
        }
    }
    return std::nullopt;
}

void apply_main_writes() {
    for (const ModResolution::Write& write : state().plan.writes)
        if (guest_code_write(write)) apply_main_write(write);
    state().main_writes_applied = true;
    mod_runtime_refresh_dispatch_gate();
}

}  // namespace

bool mod_shared_view_only() { return state().netplay_view_mode && psx_mod_local_view_scope() == 0; }

uint32_t mod_peek_word(uint32_t address) {
    uint32_t word = 0;
    return psx_peek_word(address & ~3u, &word) ? word : 0;
}
uint32_t mod_peek_half(uint32_t address) { return (mod_peek_word(address) >> ((address & 2) * 8)) & 0xFFFF; }
uint32_t mod_peek_byte(uint32_t address) { return (mod_peek_word(address) >> ((address & 3) * 8)) & 0xFF; }

void mod_runtime_refresh_dispatch_gate() {
    const RuntimeMods& mods = state();
    psx_dispatch_gate_set(PSX_DISPATCH_GATE_MOD_WRITES, mods.initialized && !mods.main_writes_applied);
}

RuntimeMods& mod_runtime_state() {
    static RuntimeMods mods;
    return mods;
}

void mod_clear_hook_tables() {
    clear_function_entry_hooks();
    s_offline_probe = -1;
    // Its owner belongs to the plan being replaced.
    clear_disc_request_provider();
}

void mod_plugin_threw(const ModResolution::Plugin* owner, const char* what) {
    const std::string text = "mod plugin " + (owner ? owner->id : std::string("(none)")) + " threw " +
                             (what ? what : "") + " inside guest execution";
    std::fprintf(stderr, "vexlan: %s\n", text.c_str());
    trap_crash(text.c_str());
}

ModPackageManager& mod_runtime_manager() { return state().manager; }
const std::string& mod_runtime_fingerprint() { return state().plan.fingerprint; }
const std::string& mod_runtime_error() { return state().error; }
bool mod_runtime_initialized() { return state().initialized; }
bool mod_runtime_main_writes_applied() { return state().main_writes_applied; }
uint64_t mod_runtime_vblanks() { return g_mod_vblanks; }
const std::vector<ActiveInstructionHook>& active_instruction_hooks() { return instruction_table(); }

bool mod_runtime_snapshot_package_active(const std::string& package_id) {
    const RuntimeMods& mods = state();
    if (!plan_in_force() || mods.netplay_view_mode) return false;
    // Under the title's netplay profile only the title plugin's own state travels with snapshots.
    if (psx_mod_netplay_is_active()) return package_id == psx_mod_netplay_profile()->id;
    return std::any_of(mods.plan.packages.begin(), mods.plan.packages.end(),
                       [&](const auto& package) { return package->id == package_id; });
}

bool mod_runtime_clear_for_netplay(std::string* error) {
    mod_reset_plugin_sessions();
    psx_mod_netplay_set_active(0);
    psx_mod_netplay_set_loading(0);
    psx_mod_netplay_set_options_identity("");
    RuntimeMods& mods = state();
    if (error) error->clear();
    if (!mods.initialized) return true;
    mod_clear_hook_tables();
    mod_clear_disc_additions();
    mods.plan = ModResolution{};
    mods.plan_verified = true;  // an empty plan counts as committed
    reset_live_option_overrides();
    mod_clear_function_replacements();
    mods.selection_plan = ModResolution{};
    mods.raw_write_index.clear();
    mods.user_write_index.clear();
    mods.raw_overlay_index.clear();
    mods.user_overlay_index.clear();
    mods.effective_disc_path.clear();
    mods.error.clear();
    mods.main_writes_applied = mods.disc_patches_enabled = mods.disc_patch_failed = mods.netplay_view_mode = false;
    mod_runtime_refresh_dispatch_gate();
    disarm_function_overrides();
    std::printf("vexlan: mods cleared for netplay (vanilla session)\n");
    return true;
}

struct GameNetplayHooks {
    std::vector<ActiveFunctionEntryHook> table;
};

std::shared_ptr<const GameNetplayHooks> game_netplay_hooks_save() {
    return std::make_shared<const GameNetplayHooks>(GameNetplayHooks{game_netplay_entry_hooks()});
}

void game_netplay_hooks_restore(const GameNetplayHooks& saved) {
    game_netplay_entry_hooks() = saved.table;
    update_hook_counts();
}

}  // namespace VexlanV4

using namespace VexlanV4;

extern "C" {

void mod_runtime_activate_plugins(void) {
    HostLaunchTimingScope timing(HostLaunchStage::plugin_activation);
    RuntimeMods& mods = state();
    mod_reset_plugin_sessions();
    s_override_activation_error.clear();
    disarm_function_overrides();
    clear_disc_request_provider();
    // What other subsystems kept for the last session's mods.
    psx_projection_reset_session();
    gpu_ws_set_native_scene_predicate(nullptr);
    psx_mod_set_world_scene_predicate(nullptr);
    psx_mod_set_retained_scene_predicate(nullptr);
    mod_clear_function_replacements();
    gpu_hd_textures_shutdown();
    if (!plan_in_force()) {
        timing.mark_ok();
        return;
    }
    const std::string failure = arm_function_overrides(mods.plan, mods.netplay_view_mode);
    if (!failure.empty()) {
        s_override_activation_error = failure;
        mods.error = failure;
        mods.plan.ok = false;
        disarm_function_overrides();
        clear_function_entry_hooks();
        return;
    }
    func_override_install();
    // Closed on every way out of the callbacks, a throwing one included.
    struct ActivationWindow {
        ActivationWindow() {
            state().activation_open = true;
            psx_mod_immediate_begin_activation();
        }
        ~ActivationWindow() {
            psx_mod_immediate_end_activation();
            state().activation_open = false;
            clear_function_entry_hooks();
        }
    };
    {
        ActivationWindow window;
        for (const Plugin& plugin : mods.plan.plugins) {
            HostLaunchTimingScope callback(HostLaunchStage::plugin_callback, plugin.package.c_str(),
                                           plugin.feature.c_str());
            call_plugin(&plugin, nullptr, [&] { mod_invoke_activation_plugin(plugin.id); });
            callback.mark_ok();
        }
    }
    // Built after the activation callbacks, so hooks they register take effect in this session.
    if (plan_in_force()) build_hook_tables();
    timing.mark_ok();
}

void psx_mod_set_disc_request_provider(ModDiscRequestProvider provider) {
    RuntimeMods& mods = state();
    if (!provider) {
        clear_disc_request_provider();
        return;
    }
    if (!plan_in_force() || !mods.activation_open || !mods.current_plugin || mods.netplay_view_mode ||
        psx_netplay_active())
        return;
    g_disc_request_provider = provider;
    g_disc_request_owner = mods.current_plugin;
}

int mod_runtime_disc_request(int32_t* requested) {
    if (!requested) return 0;
    *requested = 0;
    if (!g_disc_request_provider || !plan_in_force() || state().netplay_view_mode || psx_netplay_active() ||
        !fntrace_is_game_started())
        return 0;
    const ModDiscRequestProvider provider = g_disc_request_provider;
    return call_plugin_from_guest(g_disc_request_owner, nullptr, [&] { return provider(requested); });
}

const char* mod_runtime_activation_error(void) {
    return s_override_activation_error.empty() ? nullptr : s_override_activation_error.c_str();
}

void mod_runtime_on_vblank(void) {
    g_mod_vblanks += 1;
    if (!plan_in_force() || state().netplay_view_mode) return;
    for (const Plugin& plugin : state().plan.plugins)
        call_plugin_from_guest(&plugin, nullptr, [&] { mod_invoke_vblank_plugin(plugin.id); });
}

void mix_plugin_pcm(int16_t* samples, uint32_t frames) {
    for (const ActivePCMHook& hook : pcm_hooks)
        call_plugin_from_guest(hook.owner, nullptr, [&] { hook.pcm(samples, frames); });
}

void mod_runtime_on_dispatch(uint32_t address) {
    RuntimeMods& mods = state();
    if (!mods.initialized || mods.main_writes_applied || (address & kPhysicalMask) != mods.apply_address) return;
    if (mods.plan.writes.empty()) {
        mods.main_writes_applied = true;
        mod_runtime_refresh_dispatch_gate();
        return;
    }
    const auto failed =
        first_guard_failure([](uint32_t, uint8_t expected, uint8_t found) { return expected == found; });
    if (failed) {
        std::fprintf(stderr, "vexlan: mod plan %s rejected at 0x%08X (expected-byte guard failed; booting unmodified)\n",
                     mods.plan.fingerprint.c_str(), *failed);
        mods.main_writes_applied = true;
        mods.main_writes_rejected = true;
        mod_runtime_refresh_dispatch_gate();
        return;
    }
    apply_main_writes();
    std::printf("vexlan: applied mod plan %s\n", mods.plan.fingerprint.c_str());
}

void mod_runtime_on_savestate_loaded(void) {
    RuntimeMods& mods = state();
    // A plan the guard refused at the entry stays refused: the state's memory is the unmodified game's.
    if (!plan_in_force() || mods.netplay_view_mode || mods.main_writes_rejected) return;
    // Whether or not this session applied the writes, the state may come from before or after they were applied
    // (or from a session that never had them): each guarded byte must be the stock byte or the patched one.
    std::map<uint32_t, uint8_t> patched;
    const auto note = [&](uint64_t address, const std::vector<uint8_t>& bytes) {
        for (size_t i = 0; i < bytes.size(); ++i) patched[static_cast<uint32_t>(address + i)] = bytes[i];
    };
    for (const ModResolution::Write& write : mods.plan.writes) {
        if (!guest_code_write(write)) continue;
        note(write.offset, write.bytes);
        for (const ModResolution::Write::Field& field : write.fields) note(write.offset + field.offset, field.bytes);
    }
    const auto failed = first_guard_failure([&](uint32_t address, uint8_t expected, uint8_t found) {
        if (expected == found) return true;
        const auto entry = patched.find(address);
        return entry != patched.end() && entry->second == found;
    });
    if (failed) {
        std::fprintf(stderr, "vexlan: mod plan %s rejected after savestate restore at 0x%08X (expected-byte guard failed)\n",
                     mods.plan.fingerprint.c_str(), *failed);
        mods.main_writes_applied = false;
        mod_runtime_refresh_dispatch_gate();
        return;
    }
    apply_main_writes();
    for (const Plugin& plugin : mods.plan.plugins)
        call_plugin(&plugin, nullptr, [&] { mod_invoke_savestate_plugin(plugin.id); });
    if (std::any_of(mods.plan.writes.begin(), mods.plan.writes.end(), guest_code_write))
        std::printf("vexlan: reapplied mod plan %s after savestate restore\n", mods.plan.fingerprint.c_str());
}

void mod_runtime_function_entry_context_save(ModHookContext* out) {
    if (!out) return;
    out->entry_depth = function_entry_depth;
    out->replacement_depth = mod_function_replacement_depth_ref();
    out->plugin = state().current_plugin;
    out->cpu = state().current_cpu;
    out->finish_requested = state().finish_requested ? 1 : 0;
}

void mod_runtime_function_entry_context_restore(const ModHookContext* saved) {
    if (!saved) return;
    function_entry_depth = saved->entry_depth;
    mod_function_replacement_depth_ref() = saved->replacement_depth;
    state().current_plugin = static_cast<const Plugin*>(saved->plugin);
    state().current_cpu = saved->cpu;
    state().finish_requested = saved->finish_requested != 0;
}

int32_t psx_mod_function_entry(CPUState* cpu, uint32_t address) {
    if (g_psx_mod_function_entry_hooks == 0 || !cpu) return 0;
    if (mod_shared_view_only()) {
        run_host_output_hooks(cpu, address);
        return run_game_netplay_hooks(cpu, address);
    }
    const uint32_t physical = address & kPhysicalMask;
    const auto& table = active_function_entry_hooks();
    for (auto hook = first_at(table, physical); hook != table.end() && hook->address == physical; ++hook) {
        const bool finished = call_plugin_from_guest(hook->owner, cpu, [&] {
            function_entry_depth += 1;
            if (hook->entry) {
                hook->entry(cpu, address);
                if (state().finish_requested) return true;
            }
            return hook->filter && hook->filter(cpu, address) != 0;
        });
        if (finished) {
            cpu->pc = cpu->gpr[kReturnAddressRegister];
            return 1;
        }
    }
    return run_game_netplay_hooks(cpu, address);
}

int psx_mod_dispatch_guest_function(CPUState* cpu, uint32_t address) {
    if (g_psx_mod_guest_functions == 0 || !cpu || address >= 0xC0000000u || mod_shared_view_only()) return 0;
    const uint32_t physical = address & kPhysicalMask;
    const auto& table = active_guest_functions();
    const auto hook = first_at(table, physical);
    if (hook == table.end() || hook->address != physical) return 0;
    call_plugin_from_guest(hook->owner, cpu, [&] { hook->entry(cpu, address); });
    cpu->pc = cpu->gpr[kReturnAddressRegister];
    return 1;
}

int psx_mod_finish_function(CPUState* cpu) {
    if (psx_mod_host_output_scope() || !cpu || cpu != state().current_cpu || !state().current_plugin) return 0;
    state().finish_requested = true;
    return 1;
}

int32_t psx_mod_function_entry_active(void) {
    return function_entry_depth > 0 || mod_function_replacement_depth_ref() > 0 || func_override_active() != 0 ? 1 : 0;
}

int psx_mod_register_function_override(const char* name, uint32_t address, int (*callback)(CPUState*),
                                       const uint32_t* guard_words, int guard_count, int cycle_cost) {
    if (!name || !*name || (address & 0x1FFFFFFF) == 0 || (address & 3) || !callback || guard_count < 0 ||
        guard_count > 4 || (guard_count > 0 && !guard_words) || cycle_cost < -1)
        return 0;
    const std::string full = name;
    const size_t colon = full.find(':');
    const std::string plugin_id = full.substr(0, colon);
    if (plugin_id.empty() || (colon != std::string::npos && colon + 1 == full.size())) return 0;
    auto& records = function_override_plugins();
    for (const FunctionOverridePlugin& record : records)
        if (record.name == full && record.address == address) return 0;
    records.push_back({full, plugin_id, address, callback, {}, guard_count, cycle_cost, false});
    std::copy(guard_words, guard_words + guard_count, records.back().guard_words);
    mod_register_function_override_marker(plugin_id);
    return 1;
}

int psx_mod_host_output_scope(void) { return s_host_output_depth > 0 && state().netplay_view_mode ? 1 : 0; }

int psx_game_register_netplay_function_entry(uint32_t address, void (*fn)(CPUState*, uint32_t)) {
    return fn ? register_game_netplay_hook(address, fn, nullptr) : 0;
}
int psx_game_register_netplay_function_filter(uint32_t address, int (*fn)(CPUState*, uint32_t)) {
    return fn ? register_game_netplay_hook(address, nullptr, fn) : 0;
}

int psx_mod_register_function_entry_plugin(const char* id, uint32_t address, void (*fn)(CPUState*, uint32_t)) {
    return id && address != 0 && fn && mod_register_function_entry_plugin(id, address, fn) ? 1 : 0;
}
int psx_mod_register_function_filter_plugin(const char* id, uint32_t address, int (*fn)(CPUState*, uint32_t)) {
    return id && address != 0 && fn && mod_register_function_filter_plugin(id, address, fn) ? 1 : 0;
}
int psx_mod_register_guest_function_plugin(const char* id, uint32_t address, void (*fn)(CPUState*, uint32_t)) {
    return id && mod_register_guest_function_plugin(id, address, fn) ? 1 : 0;
}

void psx_mod_counter_add(const char* name, uint32_t delta) {
    if (!name || !*name) return;
    ModCounter* table = counters();
    for (uint64_t i = 0; i < g_mod_counter_count; ++i) {
        ModCounter& counter = table[i];
        if (counter.name == name) {
            counter.count += delta;
            counter.last_frame = g_mod_vblanks;
            return;
        }
    }
    if (g_mod_counter_count == kMaxCounters) {
        g_mod_counter_overflow += delta;
        return;
    }
    table[g_mod_counter_count++] = {name, delta, g_mod_vblanks};
}

void psx_mod_counters_reset(void) {
    ModCounter* table = counters();
    for (uint64_t i = 0; i < g_mod_counter_count; ++i) table[i] = ModCounter{};
    g_mod_counter_count = g_mod_counter_overflow = 0;
}

int psx_mod_counters_snapshot(const char** names, uint64_t* counts, uint64_t* last_frames, int max,
                              uint64_t* overflow) {
    const uint64_t copied = std::min<uint64_t>(g_mod_counter_count, max > 0 ? static_cast<uint64_t>(max) : 0);
    const ModCounter* table = counters();
    for (uint64_t i = 0; i < copied; ++i) {
        if (names) names[i] = table[i].name.c_str();
        if (counts) counts[i] = table[i].count;
        if (last_frames) last_frames[i] = table[i].last_frame;
    }
    if (overflow) *overflow = g_mod_counter_overflow;
    return static_cast<int>(g_mod_counter_count);
}

int psx_mod_register_instruction_plugin(const char* id, uint32_t address, uint32_t word,
                                        void (*fn)(CPUState*, uint32_t)) {
    return id && mod_register_instruction_plugin(id, address, word, fn) ? 1 : 0;
}
int psx_mod_register_memory_address_plugin(const char* id, uint32_t address, uint32_t word,
                                           uint32_t (*fn)(const CPUState*, uint32_t, uint32_t, uint32_t)) {
    return id && mod_register_memory_address_plugin(id, address, word, fn) ? 1 : 0;
}

}  // extern "C"
