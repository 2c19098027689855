// Save-state and netplay content scope of the mods in force.
#pragma once
#include <filesystem>
#include <string>
#include <vector>

#include "mods/mod_packages.h"

namespace VexlanV4 {

// The text save states of this session are scoped by (empty: shared with a game without mods). False with `error`
// when no trustworthy scope exists; the session must not start then.
bool mod_runtime_savestate_scope(std::string& scope, std::string* error);
// Clears every mod for a netplay session without mods (a committed, empty plan). Always true.
bool mod_runtime_clear_for_netplay(std::string* error);
// True when every resource of `resolution` carries loaded bytes with a SHA-256; else `error` names the first one.
bool netplay_resources_verified(const ModResolution& resolution, std::string* error);
// "package/feature" (or one id for both): false only for a host-only feature of a selected package.
bool netplay_keeps_own_feature(const std::string& key);

// The features of `plan` a player may keep for their own view in netplay ("package/feature", in byte order): only
// view, input or host-side plugins, no code writes, overlays or derived disc in their package.
std::vector<std::string> mod_runtime_netplay_view_features(const ModResolution& plan);
// A copy of `manager` with every package and feature off but the title netplay profile's loading feature.
ModPackageManager title_loading_selection(const ModPackageManager& manager);
// The plan fingerprint peers compare: empty when the runtime is not initialised, the disc cannot be measured, the
// selection does not resolve or a resource of the plan has no verified bytes.
std::string mod_runtime_plan_fingerprint_portable(const std::filesystem::path& disc, std::string* error);
std::string mod_runtime_plan_fingerprint_portable();
// The session's plan fingerprint (from the host); empty: none to check.
void mod_runtime_set_session_plan_fp(const std::string& fingerprint);
// True when no session fingerprint is set or this machine's portable fingerprint equals it.
bool mod_runtime_verify_session_plan_fp(std::string* error);

}  // namespace VexlanV4
