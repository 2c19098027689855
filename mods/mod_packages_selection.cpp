// The player's selections: enabled state and option values under a selection, the state file (state.toml), the
// checked setters, same-package requirements and constraints, and the effective selections with the features
// that other packages' requirements switch on implicitly.

#include <cstdio>
#include <toml.hpp>

#include "base/file_write.h"
#include "config/config_toml.h"
#include "mods/mod_packages_internal.h"

namespace fs = std::filesystem;

namespace VexlanV4 {

using namespace modpkg;

// ---- Lookups under a selection ----

namespace modpkg {

bool is_legacy_package(const ModPackage& package) {
    return package.features.size() == 1 && package.features.front().legacy;
}

bool is_feature_enabled(const ModPackage& package, const ModSelection& selection, const ModFeature& feature) {
    const auto found = selection.features.find(feature.id);
    if (found != selection.features.end() && found->second.enabled_set) return found->second.enabled;
    return feature.default_enabled;
}

static bool enabled_state(const ModPackage& package, const ModSelection& selection, const ModFeature& feature) {
    return feature.legacy ? selection.enabled : is_feature_enabled(package, selection, feature);
}

bool feature_active(const ModPackage& package, const ModSelection& selection, const std::string& feature_id) {
    const ModFeature* feature = find_feature(package, feature_id);
    return feature && enabled_state(package, selection, *feature);
}

bool has_enabled_feature(const ModPackage& package, const ModSelection& selection) {
    for (const ModFeature& feature : package.features)
        if (enabled_state(package, selection, feature)) return true;
    return false;
}

std::string effective_option_value(const ModPackage& package, const ModSelection& selection,
                                   const std::string& feature_id, const std::string& option_id) {
    if (const ModFeature* feature = find_feature(package, feature_id)) {
        if (feature->legacy) {
            const auto value = selection.values.find(option_id);
            if (value != selection.values.end()) return value->second;
        } else if (const auto entry = selection.features.find(feature_id); entry != selection.features.end()) {
            const auto value = entry->second.values.find(option_id);
            if (value != entry->second.values.end()) return value->second;
        }
    }
    const ModOption* option = find_option(package, feature_id, option_id);
    return option ? option->default_value : std::string();
}

bool conditions_match(const ModPackage& package, const ModSelection& selection, const std::string& feature_id,
                      const ModConditions& conditions) {
    for (const auto& [option, expected] : conditions)
        if (effective_option_value(package, selection, feature_id, option) != expected) return false;
    return true;
}

// ---- Same-package requirements ----

// Switches a feature's entry on as a decision, keeping its values and resource paths.
static void switch_on(ModSelection& selection, const std::string& feature_id) {
    ModFeatureSelection& entry = selection.features[feature_id];
    entry.enabled = true;
    entry.enabled_set = true;
}

bool apply_feature_requirements(const ModPackage& package, ModSelection& selection, const std::string& feature_id,
                                std::set<std::string>& visiting, std::string* error) {
    if (!visiting.insert(feature_id).second) return true;  // a cycle: applied further up
    for (const ModConstraint& constraint : package.constraints) {
        if (constraint.kind != ModConstraintKind::RequiresFeature || constraint.feature != feature_id) continue;
        const ModFeature* needed = find_feature(package, constraint.requires_feature);
        if (!needed || needed->legacy) {
            visiting.erase(feature_id);
            return fail(error, feature_id + ": has an invalid feature requirement");
        }
        switch_on(selection, needed->id);
        if (!constraint.requires_option.empty())
            selection.features[needed->id].values[constraint.requires_option] = constraint.requires_value;
        if (!apply_feature_requirements(package, selection, needed->id, visiting, error)) {
            visiting.erase(feature_id);
            return false;
        }
    }
    visiting.erase(feature_id);
    return true;
}

void cascade_unsatisfied_feature_requirements(const ModPackage& package, ModSelection& selection) {
    for (bool changed = true; changed;) {
        changed = false;
        for (const ModConstraint& constraint : package.constraints) {
            if (constraint.kind != ModConstraintKind::RequiresFeature) continue;
            const ModFeature* feature = find_feature(package, constraint.feature);
            if (!feature || feature->legacy || !is_feature_enabled(package, selection, *feature)) continue;
            if (runtime_constraint_satisfied(package, selection, constraint, nullptr)) continue;
            ModFeatureSelection& entry = selection.features[feature->id];
            entry.enabled = false;
            entry.enabled_set = true;
            changed = true;
        }
    }
}

}  // namespace modpkg

// ---- Constraint checks ----

bool runtime_constraint_satisfied(const ModPackage& package, const ModSelection& selection,
                                  const ModConstraint& constraint, std::string* reason) {
    if (!feature_active(package, selection, constraint.feature)) return true;
    if (constraint.kind == ModConstraintKind::OrderedInteger) {
        const auto value_of = [&](const std::string& option) {
            return effective_option_value(package, selection, constraint.feature, option);
        };
        return constraint_satisfied(package, constraint, value_of, reason);
    }
    if (constraint.kind != ModConstraintKind::RequiresFeature) return fail(reason, "unsupported constraint kind");
    const ModFeature* needed = find_feature(package, constraint.requires_feature);
    const std::string display = needed && !needed->name.empty() ? needed->name : constraint.requires_feature;
    if (!feature_active(package, selection, constraint.requires_feature))
        return fail(reason, "requires " + display + " to be enabled");
    if (constraint.requires_option.empty()) return true;
    if (effective_option_value(package, selection, constraint.requires_feature, constraint.requires_option) ==
        constraint.requires_value)
        return true;
    const ModOption* option = find_option(package, constraint.requires_feature, constraint.requires_option);
    const std::string option_text = option && !option->label.empty() ? option->label : constraint.requires_option;
    return fail(reason, "requires " + display + " " + option_text + " = " + constraint.requires_value);
}

bool package_constraints_satisfied(const ModPackage& package, const ModSelection& selection,
                                   std::string* failed_feature, std::string* reason) {
    for (const ModConstraint& constraint : package.constraints) {
        std::string why;
        if (runtime_constraint_satisfied(package, selection, constraint, &why)) continue;
        if (failed_feature) *failed_feature = constraint.feature;
        if (reason) *reason = why;
        return false;
    }
    return true;
}

// ---- The state file ----

std::string quote_toml(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if (c == '\n') out += "\\n";
        else if (c == '\r') out += "\\r";
        else if (c == '"' || c == '\\') (out += '\\') += c;
        // Other control characters are not allowed raw in a TOML string: written raw, the file would not load.
        else if ((byte < 0x20 && c != '\t') || byte == 0x7F) out += fmt::format("\\u{:04X}", byte);
        else out += c;
    }
    return out + "\"";
}

bool ModPackageManager::save_state(std::string* error) const {
    std::error_code ec;
    fs::create_directories(root, ec);
    if (ec) return fail(error, "cannot create mods directory: " + ec.message());
    std::string text = "format_version = 2\n";
    const auto line = [&](const std::string& key, const std::string& written) { text += key + " = " + written + "\n"; };
    const auto flag = [](bool value) { return std::string(value ? "true" : "false"); };
    if (!quick_mods.empty()) {
        text += "\n[quick_mods]\n";
        for (const auto& [key, visible] : quick_mods) line(quote_toml(key), flag(visible));
    }
    if (!sources.empty()) {
        text += "\n[sources]\n";
        for (const auto& [id, path] : sources) line(quote_toml(id), quote_toml(path.string()));
    }
    for (const auto& [id, selection] : selections) {
        text += "\n[[package]]\n";
        line("id", quote_toml(id));
        if (!selection.version.empty()) line("version", quote_toml(selection.version));
        const ModPackage* package = find_selected(catalog, id, selection);
        if (package && is_legacy_package(*package)) {
            line("enabled", flag(selection.enabled));
            if (!selection.values.empty()) {
                text += "[package.values]\n";
                for (const auto& [option, value] : selection.values) line(quote_toml(option), quote_toml(value));
            }
        }
    }
    for (const auto& [id, selection] : selections) {
        const ModPackage* package = find_selected(catalog, id, selection);
        for (const auto& [feature_id, entry] : selection.features) {
            text += "\n[[feature]]\n";
            line("package_id", quote_toml(id));
            line("id", quote_toml(feature_id));
            bool enabled = entry.enabled;
            if (!entry.enabled_set && package)
                if (const ModFeature* feature = find_feature(*package, feature_id)) enabled = feature->default_enabled;
            line("enabled", flag(enabled));
            if (!entry.values.empty()) {
                text += "[feature.values]\n";
                for (const auto& [option, value] : entry.values) line(quote_toml(option), quote_toml(value));
            }
            if (!entry.resources.empty()) {
                text += "[feature.resources]\n";
                for (const auto& [resource, path] : entry.resources) line(quote_toml(resource), quote_toml(path));
            }
        }
    }

    // Two copies of the program (the two seats of a match on one machine) may publish at once: each writes its own
    // temporary.
    const fs::path target = root / "state.toml";
    std::string why;
    if (!psx_atomic_write_file(target.string(), text, &why))
        return fail(error, "cannot publish " + target.string() + ": " + why);
    return true;
}

namespace {

struct StateFault : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A table of scalar option values as texts; floats, dates, arrays and tables are refused with `message`.
std::map<std::string, std::string> scalar_values(const toml::value& table, const std::string& message) {
    std::map<std::string, std::string> values;
    for (const auto& [key, v] : table.as_table()) {
        if (v.is_string()) values[key] = v.as_string().str;
        else if (v.is_boolean()) values[key] = v.as_boolean() ? "true" : "false";
        else if (v.is_integer()) values[key] = std::to_string(v.as_integer());
        else throw StateFault(message);
    }
    return values;
}

}  // namespace

bool ModPackageManager::load_state(std::string* error) {
    selections.clear();
    quick_mods.clear();
    sources.clear();
    const fs::path file = root / "state.toml";
    std::error_code ec;
    if (!fs::exists(file, ec)) return true;
    try {
        const toml::value doc = cfg::parse_toml_file(file);
        const int64_t format = toml::find<int64_t>(doc, "format_version");
        if (format != 1 && format != 2) throw StateFault("unsupported state format_version");
        if (doc.contains("quick_mods"))
            for (const auto& [key, v] : toml::find<toml::table>(doc, "quick_mods"))
                if (v.is_boolean()) quick_mods[key] = v.as_boolean();
        if (doc.contains("sources"))
            for (const auto& [key, v] : toml::find<toml::table>(doc, "sources")) {
                if (!valid_id(key) || !v.is_string()) throw StateFault("invalid shared source binding");
                sources[key] = v.as_string().str;
            }
        if (doc.contains("package"))
            for (const toml::value& entry : toml::find<toml::array>(doc, "package")) {
                const std::string id = toml::find<std::string>(entry, "id");
                if (!valid_id(id)) throw StateFault("invalid state package id");
                ModSelection selection;
                if (entry.contains("enabled") && entry.at("enabled").is_boolean())
                    selection.enabled = entry.at("enabled").as_boolean();
                if (entry.contains("version") && entry.at("version").is_string())
                    selection.version = entry.at("version").as_string().str;
                if (entry.contains("values"))
                    selection.values = scalar_values(toml::find(entry, "values"), "state option values must be scalar");
                selections[id] = std::move(selection);
            }
        if (format == 2 && doc.contains("feature"))
            for (const toml::value& entry : toml::find<toml::array>(doc, "feature")) {
                const std::string package_id = toml::find<std::string>(entry, "package_id");
                const std::string id = toml::find<std::string>(entry, "id");
                if (!valid_id(package_id) || !valid_id(id)) throw StateFault("invalid state feature identity");
                ModFeatureSelection feature;
                feature.enabled = toml::find<bool>(entry, "enabled");
                feature.enabled_set = true;
                if (entry.contains("values"))
                    feature.values =
                        scalar_values(toml::find(entry, "values"), "state feature option values must be scalar");
                if (entry.contains("resources"))
                    for (const auto& [key, v] : toml::find<toml::table>(entry, "resources")) {
                        if (!valid_id(key)) throw StateFault("invalid state feature resource id");
                        if (!v.is_string()) throw StateFault("state feature resource paths must be strings");
                        feature.resources[key] = v.as_string().str;
                    }
                selections[package_id].features[id] = std::move(feature);
            }
        return true;
    } catch (const std::exception& e) {
        return fail(error, file.string() + ": " + e.what());
    }
}

// ---- Queries ----

const ModSelection& modpkg::stored_selection(const ModSelections& selections, const std::string& id) {
    static const ModSelection empty;
    const auto found = selections.find(id);
    return found == selections.end() ? empty : found->second;
}

const ModFeature* ModPackageManager::selected_feature(const std::string& package_id,
                                                      const std::string& feature_id) const {
    const ModPackage* package = selected_package(package_id);
    return package ? find_feature(*package, feature_id) : nullptr;
}

bool ModPackageManager::feature_enabled(const std::string& package_id, const std::string& feature_id) const {
    const ModPackage* package = selected_package(package_id);
    return package && feature_active(*package, stored_selection(selections, package_id), feature_id);
}

bool ModPackageManager::quick_visible(const std::string& package_id, const std::string& feature_id) const {
    const ModFeature* feature = selected_feature(package_id, feature_id);
    if (!feature) return false;
    const auto found = quick_mods.find(package_id + "/" + feature_id);
    return found != quick_mods.end() ? found->second : feature->quick;
}

std::string ModPackageManager::feature_option_value(const std::string& package_id, const std::string& feature_id,
                                                    const std::string& option_id) const {
    const ModPackage* package = selected_package(package_id);
    return package ? effective_option_value(*package, stored_selection(selections, package_id), feature_id, option_id)
                   : std::string();
}

std::string ModPackageManager::feature_option_value(const ModResolution& resolution, const std::string& package_id,
                                                    const std::string& feature_id,
                                                    const std::string& option_id) const {
    const ModPackage* package = selected_package(package_id);
    return package ? effective_option_value(*package, stored_selection(resolution.selections, package_id), feature_id,
                                            option_id)
                   : std::string();
}

bool ModPackageManager::feature_resource_active(const std::string& package_id, const std::string& feature_id,
                                                const std::string& resource_id) const {
    const ModPackage* package = selected_package(package_id);
    const ModResource* resource = package ? find_resource(*package, feature_id, resource_id) : nullptr;
    return resource &&
           conditions_match(*package, stored_selection(selections, package_id), feature_id, resource->conditions);
}

// ---- Package-level setters ----

bool ModPackageManager::set_quick_visible(const std::string& package_id, const std::string& feature_id, bool visible,
                                          std::string* error) {
    if (!selected_feature(package_id, feature_id))
        return fail(error, "unknown feature: " + package_id + "/" + feature_id);
    const std::map<std::string, bool> before = quick_mods;
    quick_mods[package_id + "/" + feature_id] = visible;
    if (save_state(error)) return true;
    quick_mods = before;
    return false;
}

bool ModPackageManager::set_enabled(const std::string& package_id, bool enabled, std::string* error) {
    if (!catalog.count(package_id)) return fail(error, "package is not installed");
    const ModPackage* package = selected_package(package_id);
    if (!package) return fail(error, "package/version is not installed");
    if (!is_legacy_package(*package)) return fail(error, "feature-style packages must be enabled per feature");
    selections[package_id].enabled = enabled;
    return true;
}

bool ModPackageManager::select_version(const std::string& package_id, const std::string& version, std::string* error) {
    const auto found = catalog.find(package_id);
    if (found == catalog.end() || !found->second.count(version)) return fail(error, "package version is not installed");
    selections[package_id].version = version;
    return true;
}

bool ModPackageManager::set_option(const std::string& package_id, const std::string& option_id,
                                   const std::string& value, std::string* error) {
    const ModPackage* package = selected_package(package_id);
    if (!package) return fail(error, "package/version is not installed");
    if (!is_legacy_package(*package)) return fail(error, "feature-style package options must name a feature");
    const ModOption* option = find_option(*package, "legacy", option_id);
    if (!option) return fail(error, "unknown package option");
    if (!valid_option_value(*option, value)) return fail(error, "invalid option value");
    selections[package_id].values[option_id] = value;
    return true;
}

bool ModPackageManager::set_feature_resource_path(const std::string& package_id, const std::string& feature_id,
                                                  const std::string& resource_id, const std::string& path,
                                                  std::string* error) {
    const ModPackage* package = selected_package(package_id);
    const ModFeature* feature = package ? find_feature(*package, feature_id) : nullptr;
    const ModResource* resource = feature && !feature->legacy ? find_resource(*package, feature_id, resource_id) : nullptr;
    if (!resource) return fail(error, "unknown feature resource");
    if (path.empty()) return fail(error, "resource path is empty");
    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    if (resource->format == "directory" || resource->format == "folder") {
        if (!fs::is_directory(status)) return fail(error, "selected resource path is not a directory");
    } else if (!fs::is_regular_file(status)) {
        return fail(error, "selected resource path is not a file");
    }
    if (!resource->shared_source.empty()) sources[resource->shared_source] = path;
    else selections[package_id].features[feature_id].resources[resource_id] = path;
    return true;
}

// ---- Feature setters ----

namespace {

// Stores `working` as the package's selection when every constraint of the package holds under it.
bool commit_checked(ModSelections& selections, const ModPackage& package, const std::string& package_id,
                    const std::string& feature_id, ModSelection working, std::string* error) {
    std::string failed_feature, reason;
    if (!package_constraints_satisfied(package, working, &failed_feature, &reason))
        return fail(error, package_id + "/" + (failed_feature.empty() ? feature_id : failed_feature) + ": " + reason);
    selections[package_id] = std::move(working);
    return true;
}

}  // namespace

bool ModPackageManager::set_feature_enabled(const std::string& package_id, const std::string& feature_id, bool enabled,
                                            std::string* error) {
    const ModPackage* package = selected_package(package_id);
    const ModFeature* feature = package ? find_feature(*package, feature_id) : nullptr;
    if (!feature || feature->legacy) return fail(error, "unknown package feature");
    ModSelection working = selections[package_id];
    if (enabled) {
        std::set<std::string> visiting;
        if (!apply_feature_requirements(*package, working, feature_id, visiting, error)) return false;
        switch_on(working, feature_id);
    } else {
        ModFeatureSelection& entry = working.features[feature_id];
        entry.enabled = false;
        entry.enabled_set = true;
        cascade_unsatisfied_feature_requirements(*package, working);
    }
    return commit_checked(selections, *package, package_id, feature_id, std::move(working), error);
}

bool ModPackageManager::set_feature_option(const std::string& package_id, const std::string& feature_id,
                                           const std::string& option_id, const std::string& value,
                                           std::string* error) {
    const ModPackage* package = selected_package(package_id);
    const ModFeature* feature = package ? find_feature(*package, feature_id) : nullptr;
    const ModOption* option = feature && !feature->legacy ? find_option(*package, feature_id, option_id) : nullptr;
    if (!option) return fail(error, "unknown feature option");
    if (!valid_option_value(*option, value)) return fail(error, "invalid feature option value");
    ModSelection working = selections[package_id];
    working.features[feature_id].values[option_id] = value;
    cascade_unsatisfied_feature_requirements(*package, working);
    return commit_checked(selections, *package, package_id, feature_id, std::move(working), error);
}

// ---- Effective selections ----

ModSelections ModPackageManager::effective_selections(std::vector<ModResolution::ImplicitFeature>* implicit,
                                                      std::vector<ModResolution::Diagnostic>* diagnostics,
                                                      std::vector<std::string>* errors) const {
    ModSelections effective = selections;
    const auto selection_of = [&](const std::string& id) { return stored_selection(effective, id); };
    std::set<std::tuple<std::string, std::string, std::string, std::string>> handled;
    for (bool switched = true; switched;) {
        switched = false;
        for (const auto& catalogued : catalog) {
            const std::string& requiring_id = catalogued.first;  // a plain reference: lambdas below capture it
            const ModPackage* package = find_selected(catalog, requiring_id, selection_of(requiring_id));
            if (!package) continue;
            for (const ModFeatureRequirement& r : package->requirements) {
                const ModSelection requiring_selection = selection_of(requiring_id);
                if (!feature_active(*package, requiring_selection, r.feature) ||
                    !conditions_match(*package, requiring_selection, r.feature, r.conditions))
                    continue;
                if (!handled.insert({r.requires_feature, r.package, r.feature, requiring_id}).second) continue;
                const auto report = [&](const std::string& reason) {
                    const std::string message = requiring_id + "/" + r.feature + " requires " + r.package + "/" +
                                                r.requires_feature + ", but " + reason;
                    if (errors) errors->push_back(message);
                    if (diagnostics)
                        diagnostics->push_back({message, "requirement:" + r.package + "/" + r.requires_feature,
                                                requiring_id, r.feature, r.package, r.requires_feature});
                };
                const auto required_versions = catalog.find(r.package);
                if (required_versions == catalog.end() || required_versions->second.empty()) {
                    report("package " + r.package + " is not in this build's mod catalog");
                    continue;
                }
                ModSelection required_selection = selection_of(r.package);
                const ModPackage* required = find_selected(catalog, r.package, required_selection);
                if (!required) {
                    report("the selected version of " + r.package + " is not installed");
                    continue;
                }
                if (!version_satisfies(required->version, r.version)) {
                    report(r.package + " " + required->version + " does not satisfy " + r.version);
                    continue;
                }
                const ModFeature* feature = find_feature(*required, r.requires_feature);
                if (!feature || feature->legacy) {
                    report(r.package + " " + required->version + " has no feature " + r.requires_feature);
                    continue;
                }
                if (is_feature_enabled(*required, required_selection, *feature)) continue;
                switch_on(required_selection, feature->id);
                std::set<std::string> visiting;
                std::string message;
                if (!apply_feature_requirements(*required, required_selection, feature->id, visiting, &message)) {
                    report(message);
                    continue;
                }
                effective[r.package] = std::move(required_selection);
                if (implicit) implicit->push_back({r.package, r.requires_feature, requiring_id, r.feature});
                switched = true;
            }
        }
    }
    return effective;
}

bool ModPackageManager::feature_implicitly_enabled(const std::string& package_id, const std::string& feature_id) const {
    if (feature_enabled(package_id, feature_id)) return false;
    std::vector<ModResolution::ImplicitFeature> implicit;
    effective_selections(&implicit);
    for (const ModResolution::ImplicitFeature& record : implicit)
        if (record.package == package_id && record.feature == feature_id) return true;
    return false;
}

}  // namespace VexlanV4
