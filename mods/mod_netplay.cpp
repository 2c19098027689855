// The mod commits before a netplay session: every peer must run the same simulation, so a match either plays the
// mods all peers verified (a direct session's portable fingerprint) or only the features that change this player's
// own view. The player's own selection is put aside while a match holds another and comes back afterwards.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "hw/disc_identity.h"
#include "mods/mod_netplay_profile.h"
#include "mods/mod_runtime.h"
#include "mods/mod_runtime_internal.h"
#include "mods/mod_runtime_scope.h"

namespace VexlanV4 {
namespace {

bool g_content_negotiation = false;

bool refuse_title_profile(std::string* error) {
    if (error) *error = "title netplay profile plans are not available in this build";
    return false;
}

// The first netplay commit that replaces the player's selection keeps it for the end of the session.
void keep_offline_selection(RuntimeMods& mods, ModPackageManager&& before) {
    if (!mods.offline_manager_before_netplay) mods.offline_manager_before_netplay = std::move(before);
}

}  // namespace

void mod_runtime_set_netplay_content_negotiation(bool on) { g_content_negotiation = on; }
bool mod_runtime_netplay_content_negotiation() { return g_content_negotiation; }

bool commit_netplay_own_features(const std::filesystem::path& disc, std::string* error, bool lobby_plan) {
    mod_runtime_clear_for_netplay(error);
    RuntimeMods& mods = mod_runtime_state();
    if (!mods.initialized) return true;
    if (disc != mods.digest_disc_path || mods.measured_disc_digest.empty()) {
        mods.digest_disc_path = disc;
        if (!disc_content_sha256(disc, mods.measured_disc_digest, nullptr)) mods.measured_disc_digest.clear();
    }
    mod_measure_program(mods);
    const ModResolution full = mods.manager.resolve(mods.game_id, mods.exe_digest, mods.measured_disc_digest, false);
    if (!full.ok) return true;
    std::vector<std::string> own = mod_runtime_netplay_view_features(full);
    if (lobby_plan)
        std::erase_if(own, [&](const std::string& key) { return netplay_keeps_own_feature(key); });
    if (own.empty()) return true;

    // Every other feature is switched off explicitly in a copy of the selection; the player's stays as it was.
    ModSelections only_own = mods.manager.selections;
    for (const auto& [id, versions] : mods.manager.catalog) {
        const ModPackage* package = mods.manager.selected_package(id);
        if (!package) continue;
        for (const ModFeature& feature : package->features) {
            if (std::find(own.begin(), own.end(), id + "/" + feature.id) != own.end()) continue;
            if (feature.legacy) {  // a package without features is switched as a whole
                only_own[id].enabled = false;
                continue;
            }
            ModFeatureSelection& chosen = only_own[id].features[feature.id];
            chosen.enabled = false;
            chosen.enabled_set = true;
        }
    }
    ModSelections player = std::move(mods.manager.selections);
    mods.manager.selections = std::move(only_own);
    ModResolution plan = mods.manager.resolve(mods.game_id, mods.exe_digest, mods.measured_disc_digest, false);
    mods.manager.selections = std::move(player);
    std::string why;
    if (!mod_runtime_install_plan(std::move(plan), false, &why)) {
        std::fprintf(stderr, "vexlan: netplay own-view mods unavailable (%s)\n", why.c_str());
        return mod_runtime_clear_for_netplay(error);
    }
    mods.netplay_view_mode = true;
    for (const std::string& key : own)
        std::printf("vexlan: netplay keeps %s for this player's own view only\n", key.c_str());
    if (error) error->clear();
    return true;
}

bool mod_runtime_commit_netplay_view(const std::filesystem::path& disc, std::string* error) {
    if (psx_mod_netplay_profile()) return refuse_title_profile(error);
    return commit_netplay_own_features(disc, error, false);
}

bool mod_runtime_commit_for_direct_netplay(const std::filesystem::path& disc, std::string* error) {
    if (psx_mod_netplay_profile()) return refuse_title_profile(error);
    RuntimeMods& mods = mod_runtime_state();
    if (!mods.initialized) {
        mod_runtime_set_session_plan_fp("");
        return true;
    }
    ModPackageManager before = mods.manager;
    const std::string before_fp = mod_runtime_session_plan_fp();
    mod_runtime_set_session_plan_fp("");
    std::string fingerprint;
    bool ok = mod_runtime_commit(disc, error, false);
    if (ok) {
        fingerprint = mod_runtime_plan_fingerprint_portable(mods.digest_disc_path, nullptr);
        if (fingerprint.size() != 64) {
            if (error) *error = "LAN mods did not produce a verified content fingerprint.";
            ok = false;
        }
    }
    if (!ok) {
        mods.manager = std::move(before);
        mod_runtime_set_session_plan_fp(before_fp);
        return false;
    }
    mod_runtime_set_session_plan_fp(fingerprint);
    keep_offline_selection(mods, std::move(before));
    return true;
}

void mod_runtime_end_netplay() {
    RuntimeMods& mods = mod_runtime_state();
    if (psx_mod_netplay_is_active()) mod_runtime_clear_for_netplay(nullptr);
    if (!mods.offline_manager_before_netplay) return;
    mod_runtime_clear_for_netplay(nullptr);
    mods.manager = std::move(*mods.offline_manager_before_netplay);
    mods.offline_manager_before_netplay.reset();
    mod_runtime_set_session_plan_fp("");
    mods.selection_plan = mods.manager.resolve(mods.game_id, mods.exe_digest, mods.measured_disc_digest, true);
}

}  // namespace VexlanV4
