// Save-state and netplay content scope of the mods in force.
#pragma once
#include <filesystem>
#include <string>
#include <vector>

#include "mods/mod_packages.h"

struct DOZUreNetplayProfile;
struct PsxLobbyMatchCaps;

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
// Whether the selected package's feature runs on the host only (the lobby leaves it out of a room's mod plan).
bool mod_runtime_feature_host_only(const std::string& package, const std::string& feature);

// A netplay plan's feature list: tokens separated by ',', each a feature id or "feature=option~value+option~value".
// One token split at its first '=' (no '=': all name, empty value).
void feat_token_split(const std::string& token, std::string& name, std::string& value);
// The list's tokens, empty ones included (an empty or null list: none).
std::vector<std::string> feat_csv_tokens(const char* csv);
// Whether the list names the feature (an empty list names every feature).
bool feat_csv_wants(const char* csv, const std::string& feature);
// Sets the feature's option values the list carries in `manager`; false with `error` at the first item that is
// malformed or refused (the items before it stay set).
bool feat_csv_apply_options(ModPackageManager& manager, const std::string& package, const std::string& feature,
                            const char* csv, std::string* error);

// The features of `plan` a player may keep for their own view in netplay ("package/feature", in byte order): only
// view, input or host-side plugins, no code writes, overlays or derived disc in their package.
std::vector<std::string> mod_runtime_netplay_view_features(const ModResolution& plan);
// A copy of `manager` with every package and feature off but the title netplay profile's loading feature.
ModPackageManager title_loading_selection(const ModPackageManager& manager);
// The title profile's shared settings: `resolution` gets the settings feature with every option value (the host
// offer's in `caps`, over the declared defaults, or else the player's own) and `fingerprint` their digest. A profile
// without a settings package needs none (true, `resolution` untouched). The player's selection never changes.
bool prepare_profile_settings(const DOZUreNetplayProfile& profile, const PsxLobbyMatchCaps* caps,
                              ModResolution& resolution, std::string& fingerprint, std::string* error);
// The settings fingerprint of the host's offer (its first mod is the settings package), sent as the plan fingerprint.
bool mod_runtime_netplay_settings_fingerprint(const PsxLobbyMatchCaps* caps, std::string& out, std::string* error);
// The plan fingerprint peers compare: empty when the runtime is not initialised, the disc cannot be measured, the
// selection does not resolve or a resource of the plan has no verified bytes.
std::string mod_runtime_plan_fingerprint_portable(const std::filesystem::path& disc, std::string* error);
std::string mod_runtime_plan_fingerprint_portable();
// The session's plan fingerprint (from the host); empty: none to check.
void mod_runtime_set_session_plan_fp(const std::string& fingerprint);
const std::string& mod_runtime_session_plan_fp();
// True when no session fingerprint is set or this machine's portable fingerprint equals it.
bool mod_runtime_verify_session_plan_fp(std::string* error);

// Netplay commits. Whether peers negotiate their mod content (the game's configuration or its title profile).
void mod_runtime_set_netplay_content_negotiation(bool on);
bool mod_runtime_netplay_content_negotiation();
// Only the features that change this player's own view (with `lobby_plan`, only the host-only ones the lobby leaves
// to each player), everything else switched off; the session then runs in netplay view mode. A plan that cannot be
// installed leaves the session without mods (and says why on standard error).
bool commit_netplay_own_features(const std::filesystem::path& disc, std::string* error, bool lobby_plan);
// The title netplay profile's plan, when the title registered one: its simulation plugin with the shared settings
// or the loading feature (the room's, checked against the host's fingerprint), nothing else. Without a profile the
// session runs without mods.
bool mod_runtime_commit_netplay(const std::filesystem::path& disc, std::string* error);
bool mod_runtime_commit_netplay_view(const std::filesystem::path& disc, std::string* error);
// Whether this match shows own-view mods: the own-view commit left a plan with plugins in force.
bool mod_runtime_netplay_view_active();
// Whether a plugin of the committed plan supplies netplay input (the local netplay pad then goes through the local
// slot's pad transform).
bool mod_runtime_netplay_input_active();
// The lobby room's agreed plan: the host's package versions and features (host-only ones stay the player's), under
// the host's plan fingerprint. A room without mods keeps host-only own-view features only; without a room it is a
// direct session. A refusal leaves the selection and the session fingerprint as they were.
bool mod_runtime_commit_for_netplay(const std::filesystem::path& disc, std::string* error);
// The player's own selection for a direct session: committed with the netplay checks and taken only when it has a
// verified portable fingerprint, which becomes the session's. A refusal leaves the selection as it was.
bool mod_runtime_commit_for_direct_netplay(const std::filesystem::path& disc, std::string* error);
// After a match: the player's own selection comes back (the next commit installs it).
void mod_runtime_end_netplay();

}  // namespace VexlanV4
