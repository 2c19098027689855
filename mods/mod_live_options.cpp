// Live options: values a running plugin's feature takes while the game runs (the in-game menu changes them), the
// plugins' option-changed callbacks, and the two queries that tell the menu whether a change can take effect now.
#include <map>
#include <string>

#include "mods/mod_runtime.h"
#include "mods/mod_runtime_internal.h"

extern "C" int psx_netplay_active(void);

namespace VexlanV4 {
namespace {

using OptionChanged = void (*)(const char* option, const char* value);

std::map<std::string, std::string>& live_option_values() {
    static std::map<std::string, std::string> values;
    return values;
}

// Function-local: built-in plugins register from static initialisers.
std::map<std::string, OptionChanged>& option_changed_plugins() {
    static std::map<std::string, OptionChanged> callbacks;
    return callbacks;
}

std::string live_option_key(const std::string& package, const std::string& feature, const std::string& option) {
    return package + '\x1F' + feature + '\x1F' + option;
}

bool plan_plugin_of(const std::string& package, const std::string& feature) {
    for (const ModResolution::Plugin& plugin : mod_runtime_state().plan.plugins)
        if (plugin.package == package && plugin.feature == feature) return true;
    return false;
}

}  // namespace

void reset_live_option_overrides() { live_option_values().clear(); }

const std::string* live_option_override(const std::string& package, const std::string& feature,
                                        const std::string& option) {
    const auto found = live_option_values().find(live_option_key(package, feature, option));
    return found == live_option_values().end() ? nullptr : &found->second;
}

void mod_store_option_changed_plugin(const std::string& plugin_id, OptionChanged fn) {
    option_changed_plugins()[plugin_id] = fn;
}

bool mod_runtime_feature_host_only(const std::string& package, const std::string& feature) {
    if (!mod_runtime_state().initialized) return false;
    const ModFeature* found = mod_runtime_state().manager.selected_feature(package, feature);
    return found && found->host_only;
}

}  // namespace VexlanV4

using namespace VexlanV4;

extern "C" {

int psx_mod_option_live_capable(const char* package, const char* feature) {
    if (!package || !feature || !mod_plan_in_force()) return 0;
    for (const ModResolution::Plugin& plugin : mod_runtime_state().plan.plugins)
        if (plugin.package == package && plugin.feature == feature && option_changed_plugins().count(plugin.id))
            return 1;
    return 0;
}

int psx_mod_option_live_host_only(const char* package, const char* feature) {
    if (!package || !feature || !mod_plan_in_force()) return 0;
    bool any = false;
    for (const ModResolution::Plugin& plugin : mod_runtime_state().plan.plugins) {
        if (plugin.package != package || plugin.feature != feature) continue;
        if (!plugin.host_only) return 0;
        any = true;
    }
    return any ? 1 : 0;
}

int psx_mod_set_option_live(const char* package, const char* feature, const char* option, const char* value) {
    if (!package || !feature || !option || !value) return 0;
    if (psx_netplay_active() && !mod_runtime_feature_host_only(package, feature)) return -1;
    if (!mod_plan_in_force() || !plan_plugin_of(package, feature) || !psx_mod_option_live_capable(package, feature))
        return 0;
    auto& values = live_option_values();
    const std::string key = live_option_key(package, feature, option);
    const auto before = values.find(key);
    const std::optional<std::string> previous =
        before == values.end() ? std::nullopt : std::optional<std::string>(before->second);
    values[key] = value;
    bool taken = false;
    for (const ModResolution::Plugin& plugin : mod_runtime_state().plan.plugins) {
        if (plugin.package != package || plugin.feature != feature) continue;
        const auto callback = option_changed_plugins().find(plugin.id);
        if (callback == option_changed_plugins().end()) continue;
        mod_call_plugin(&plugin, nullptr, [&] { callback->second(option, value); });
        taken = true;
    }
    if (taken) return 1;
    if (previous) values[key] = *previous;
    else values.erase(key);
    return 0;
}

}  // extern "C"
