// Live options: values a running plugin's feature takes while the game runs (the in-game menu changes them), the
// plugins' option-changed callbacks, and the two queries that tell the menu whether a change can take effect now.
#include <cstdio>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "mods/mod_runtime.h"
#include "mods/mod_runtime_internal.h"
#include "mods/mod_runtime_scope.h"

extern "C" int psx_netplay_active(void);

namespace VexlanV4 {
namespace {

using OptionChanged = int (*)(const char* option, const char* value);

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

namespace {
// "package/feature" of the features seen turning vsync off while they ran, for the process.
std::set<std::string>& vsync_forced_features() {
    static std::set<std::string> keys;
    return keys;
}
}  // namespace

bool mod_runtime_feature_forces_vsync_off(const std::string& package, const std::string& feature) {
    return vsync_forced_features().count(package + "/" + feature) != 0;
}

bool mod_runtime_feature_host_only(const std::string& package, const std::string& feature) {
    if (!mod_runtime_state().initialized) return false;
    const ModFeature* found = mod_runtime_state().manager.selected_feature(package, feature);
    return found && found->host_only;
}

namespace {

// The parts of `text` between separators, empty parts included.
std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t at; (at = text.find(separator, start)) != std::string::npos; start = at + 1)
        parts.push_back(text.substr(start, at - start));
    parts.push_back(text.substr(start));
    return parts;
}

}  // namespace

std::vector<std::string> feat_csv_tokens(const char* csv) {
    if (!csv || !*csv) return {};
    return split(csv, ',');
}

void feat_token_split(const std::string& token, std::string& name, std::string& value) {
    const size_t equals = token.find('=');
    name = token.substr(0, equals);
    value = equals == std::string::npos ? std::string() : token.substr(equals + 1);
}

bool feat_csv_wants(const char* csv, const std::string& feature) {
    if (!csv || !*csv) return true;
    std::string name, value;
    for (const std::string& token : split(csv, ',')) {
        feat_token_split(token, name, value);
        if (name == feature) return true;
    }
    return false;
}

bool feat_csv_apply_options(ModPackageManager& manager, const std::string& package, const std::string& feature,
                            const char* csv, std::string* error) {
    if (!csv || !*csv) return true;
    std::string name, options;
    for (const std::string& token : split(csv, ',')) {
        feat_token_split(token, name, options);
        if (name != feature || options.empty()) continue;
        for (const std::string& item : split(options, '+')) {
            const size_t tilde = item.find('~');
            if (tilde == std::string::npos || tilde == 0) {
                if (error) *error = package + "/" + feature + ": malformed option in netplay mod plan";
                return false;
            }
            const std::string option = item.substr(0, tilde);
            std::string refusal;
            if (!manager.set_feature_option(package, feature, option, item.substr(tilde + 1), &refusal)) {
                if (error)
                    *error = !refusal.empty() ? refusal
                                              : package + "/" + feature + ": unsupported netplay option " + option;
                return false;
            }
        }
    }
    return true;
}

}  // namespace VexlanV4

using namespace VexlanV4;

extern "C" {

void mod_runtime_note_vsync_forced_off(void) {
    const ModResolution::Plugin* running = mod_runtime_state().current_plugin;
    if (!running || running->package.empty() || running->feature.empty()) return;
    if (!vsync_forced_features().insert(running->package + "/" + running->feature).second) return;
    const ModFeature* declared =
        mod_runtime_state().manager.selected_feature(running->package, running->feature);
    if (declared && declared->vsync_off) return;
    std::printf("vexlan: mod %s/%s forces vsync off but its manifest does not declare [[feature]] vsync = \"off\"; the "
                "launcher can show that only from now on, not before the first session\n",
                running->package.c_str(), running->feature.c_str());
}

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
    const auto put_back = [&] {
        if (previous) values[key] = *previous;
        else values.erase(key);
    };
    bool taken = false;
    try {
        for (const ModResolution::Plugin& plugin : mod_runtime_state().plan.plugins) {
            if (plugin.package != package || plugin.feature != feature) continue;
            const auto callback = option_changed_plugins().find(plugin.id);
            if (callback == option_changed_plugins().end()) continue;
            // Every callback hears the change, also after one has taken it.
            const int took = mod_call_plugin(&plugin, nullptr, [&] { return callback->second(option, value); });
            taken = taken || took != 0;
        }
    } catch (...) {
        put_back();  // a callback that throws takes nothing
        throw;
    }
    if (taken) return 1;
    put_back();
    return 0;
}

}  // extern "C"
