// Which content a save state or a netplay session was made with: the save-state scope (empty for shared saves, the
// plan fingerprint for isolating packages, a digest that also covers the instruction-immediate selectors while they
// are live), the check that a netplay plan's resources carry verified bytes, and which features a player keeps for
// their own view in netplay.
#include <cstdio>
#include <string>

#include "base/sha256.h"
#include "mods/mod_packages_internal.h"
#include "mods/mod_runtime_internal.h"
#include "mods/mod_runtime_scope.h"
#include "runtime/mod_sites.h"

namespace VexlanV4 {

namespace {

bool resource_verified(const ModResolution::Resource& resource) {
    return resource.data && resource.sha256.size() == 64;
}

}  // namespace

bool mod_runtime_savestate_scope(std::string& scope, std::string* error) {
    scope.clear();
    if (error) error->clear();
    const RuntimeMods& mods = mod_runtime_state();
    auto fail = [&](const char* text) {
        if (error) *error = text;
        return false;
    };
    if (!mods.initialized) {
        if (mods.manager.root.empty()) return true;
        return fail("Save-state mod catalog is unavailable");
    }
    if (!mods.plan_verified) return fail("Save-state content plan has not been committed");
    const ModResolution& plan = mods.plan;
    bool isolated = false;
    for (const auto& package : plan.packages) isolated = isolated || package->save_compatibility == "isolated";
    if (isolated) {
        bool verified = plan.ok && valid_sha256(plan.fingerprint);
        for (const ModResolution::Resource& resource : plan.resources) verified = verified && resource_verified(resource);
        if (!verified) return fail("Isolated save states require a verified content plan");
        scope = plan.fingerprint;
    }
    if (g_psx_mod_immediate_live) {
        std::string text = "vexlan/fixed-immediates/v1\n" + scope + "\n";
        for (uint32_t slot = 0; slot < 64; slot++) text += std::to_string(psx_mod_immediate_select(slot)) + ",";
        scope = modpkg::sha256_hex(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    }
    return true;
}

bool netplay_resources_verified(const ModResolution& resolution, std::string* error) {
    for (const ModResolution::Resource& resource : resolution.resources) {
        if (resource_verified(resource)) continue;
        if (error)
            *error = resource.package + "/" + resource.feature +
                     ": netplay requires a verified size and SHA-256 for resource " + resource.id;
        return false;
    }
    return true;
}

bool netplay_keeps_own_feature(const std::string& key) {
    const size_t slash = key.find('/');
    const std::string package = slash == std::string::npos ? key : key.substr(0, slash);
    const std::string feature = slash == std::string::npos ? key : key.substr(slash + 1);
    const RuntimeMods& mods = mod_runtime_state();
    if (!mods.initialized) return true;
    const ModFeature* selected = mods.manager.selected_feature(package, feature);
    return !(selected && selected->host_only);
}

}  // namespace VexlanV4
