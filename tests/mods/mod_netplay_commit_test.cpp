// The mod commits of a netplay match that peers agree on: a lobby room's plan reproduced on a joiner that chose other
// mods (checked against the host's plan fingerprint, host-only features left to each player, refusals leaving the
// player's selection), the title profile's shared settings and their fingerprint, and the title profile's plan.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "mod_package_fixture.h"
#include "mods/mod_netplay_profile.h"
#include "mods/mod_packages_internal.h"
#include "mods/mod_plugin_registry.h"
#include "mods/mod_runtime.h"
#include "mods/mod_runtime_internal.h"
#include "mods/mod_runtime_scope.h"
#include "net/lobby/psx_lobby_client.h"

using namespace VexlanV4;

namespace {

PsxLobbyModPkg room_mod(const char* id, const char* ver, const char* feats) {
    PsxLobbyModPkg mod{};
    std::snprintf(mod.id, sizeof mod.id, "%s", id);
    std::snprintf(mod.ver, sizeof mod.ver, "%s", ver);
    std::snprintf(mod.feats, sizeof mod.feats, "%s", feats);
    return mod;
}

PsxLobbyMatchCaps room(const std::string& fingerprint, const std::vector<PsxLobbyModPkg>& mods) {
    PsxLobbyMatchCaps caps{};
    caps.valid = 1;
    std::snprintf(caps.mod_plan_fp, sizeof caps.mod_plan_fp, "%s", fingerprint.c_str());
    caps.mod_count = static_cast<int32_t>(mods.size());
    for (size_t i = 0; i < mods.size(); ++i) caps.mods[i] = mods[i];
    return caps;
}

std::string sha_hex(const std::string& text) {
    return modpkg::sha256_hex(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

std::string patch(const char* feature, uint32_t address) {
    return std::string("[[patch]]\n") + (feature ? std::string("feature = \"") + feature + "\"\n" : "") +
           "target = \"main_exe\"\naddress = " + std::to_string(address) + "\nexpected = \"01\"\nreplace = \"02\"\n";
}

std::vector<std::string> plugin_ids() {
    std::vector<std::string> ids;
    for (const ModResolution::Plugin& plugin : mod_runtime_plan().plugins) ids.push_back(plugin.id);
    return ids;
}

}  // namespace

TEST(mod_netplay_commit, a_lobby_plan_reproduces_the_hosts_plan_on_a_joiner_that_chose_otherwise) {
    ASSERT_TRUE(mod_register_vblank_plugin("test.netplay.host", [] {}));
    const std::filesystem::path root = vexlan_test::fresh_mods_root("lobby_plan");
    vexlan_test::write_mod_package(
        root, "installed", "opt", "1.0.0",
        vexlan_test::mod_manifest("opt", "1.0.0",
                                  "[[feature]]\nid = \"a\"\nname = \"a\"\ndefault_enabled = true\n"
                                  "[[feature]]\nid = \"b\"\nname = \"b\"\n"
                                  "[[option]]\nfeature = \"b\"\nid = \"speed\"\nlabel = \"s\"\ntype = \"integer\"\n"
                                  "default = 1\nmin = 1\nmax = 4\n" +
                                      patch("a", 0x80020000u) + patch("b", 0x80020004u)));
    vexlan_test::write_mod_package(root, "installed", "opt", "2.0.0",
                                   vexlan_test::mod_manifest("opt", "2.0.0",
                                                             "[[feature]]\nid = \"a\"\nname = \"a\"\n" +
                                                                 patch("a", 0x80020000u)));
    vexlan_test::write_mod_package(root, "installed", "leg", "1.0.0",
                                   vexlan_test::mod_manifest("leg", "1.0.0", patch(nullptr, 0x80020008u)));
    vexlan_test::write_mod_package(
        root, "installed", "host", "1.0.0",
        vexlan_test::mod_manifest("host", "1.0.0",
                                  "[[feature]]\nid = \"h\"\nname = \"h\"\ndefault_enabled = true\n"
                                  "[[plugin]]\nfeature = \"h\"\nid = \"test.netplay.host\"\nnetplay = \"host_only\"\n"));
    std::string error;
    ASSERT_TRUE(mod_runtime_initialize(root, "GAME", 0x80010000u, {}, &error)) << error;
    ModPackageManager& manager = mod_runtime_manager();

    // The host plays opt 1.0.0 with b (speed 3) and the legacy package, and offers its portable fingerprint.
    ASSERT_TRUE(manager.select_version("opt", "1.0.0", &error)) << error;
    ASSERT_TRUE(manager.set_feature_enabled("opt", "a", false, &error)) << error;
    ASSERT_TRUE(manager.set_feature_enabled("opt", "b", true, &error)) << error;
    ASSERT_TRUE(manager.set_feature_option("opt", "b", "speed", "3", &error)) << error;
    ASSERT_TRUE(manager.set_enabled("leg", true, &error)) << error;
    ASSERT_TRUE(mod_runtime_commit_for_direct_netplay({}, &error)) << error;
    const std::string host_fp = mod_runtime_session_plan_fp();
    ASSERT_EQ(host_fp.size(), 64u);
    mod_runtime_end_netplay();

    // The joiner chose the newer opt with a on, b off, no legacy package; the host-only feature is on for both.
    ASSERT_TRUE(manager.select_version("opt", "2.0.0", &error)) << error;
    ASSERT_TRUE(manager.set_feature_enabled("opt", "a", true, &error)) << error;
    ASSERT_TRUE(manager.set_enabled("leg", false, &error)) << error;
    const ModSelections joiner = manager.selections;

    struct Refusal {
        const char* why;
        PsxLobbyMatchCaps caps;
        std::string error;
    };
    const PsxLobbyModPkg leg = room_mod("leg", "1.0.0", "");
    const std::string here = host_fp.substr(0, 16);
    for (const Refusal& c : {
             Refusal{"no fingerprint", room("", {room_mod("opt", "1.0.0", "b=speed~3"), leg}),
                     "Netplay mod plan is missing its fingerprint."},
             Refusal{"missing version", room(host_fp, {room_mod("opt", "9.0.0", "b=speed~3"), leg}),
                     "package version is not installed"},
             Refusal{"missing package", room(host_fp, {room_mod("opt", "1.0.0", "b=speed~3"), room_mod("gone", "", "")}),
                     "gone is not installed"},
             Refusal{"empty feature name", room(host_fp, {room_mod("opt", "1.0.0", "b=speed~3,,a"), leg}),
                     "opt: unknown netplay feature "},
             Refusal{"unknown feature", room(host_fp, {room_mod("opt", "1.0.0", "b=speed~3,zoom"), leg}),
                     "opt: unknown netplay feature zoom"},
             Refusal{"other options", room(host_fp, {room_mod("opt", "1.0.0", "b=speed~2"), leg}),
                     "this machine resolves the session's mods differently from the host (host " + here +
                         ", here "},
             Refusal{"another plan", room(std::string(64, 'f'), {room_mod("opt", "1.0.0", "b=speed~3"), leg}),
                     "this machine resolves the session's mods differently from the host (host ffffffffffffffff, "
                     "here " + here + ")"},
         }) {
        SCOPED_TRACE(c.why);
        psx_lobby_set_local_match_caps(&c.caps);
        mod_runtime_set_session_plan_fp("before");
        error.clear();
        EXPECT_FALSE(mod_runtime_commit_for_netplay({}, &error));
        EXPECT_EQ(error.substr(0, c.error.size()), c.error);
        EXPECT_TRUE(manager.selections == joiner) << "a refusal leaves the player's selection";
        EXPECT_EQ(mod_runtime_session_plan_fp(), "before");
    }
    mod_runtime_set_session_plan_fp("");

    // The room's plan: the host's versions, features and option values, under the host's fingerprint.
    const PsxLobbyMatchCaps agreed = room(host_fp, {room_mod("opt", "1.0.0", "b=speed~3"), leg});
    psx_lobby_set_local_match_caps(&agreed);
    testing::internal::CaptureStdout();
    ASSERT_TRUE(mod_runtime_commit_for_netplay({}, &error)) << error;
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(mod_runtime_session_plan_fp(), host_fp);
    EXPECT_EQ(manager.selected_package("opt")->version, "1.0.0");
    EXPECT_FALSE(manager.feature_enabled("opt", "a"));
    EXPECT_TRUE(manager.feature_enabled("opt", "b"));
    EXPECT_EQ(manager.feature_option_value("opt", "b", "speed"), "3");
    EXPECT_TRUE(manager.feature_enabled("host", "h")) << "a host-only feature stays the player's";
    EXPECT_EQ(mod_runtime_plan().writes.size(), 2u);
    EXPECT_EQ(plugin_ids(), std::vector<std::string>{"test.netplay.host"});
    mod_runtime_end_netplay();
    EXPECT_TRUE(manager.selections == joiner) << "the joiner's own selection comes back after the match";

    // A room without mods leaves each player only their host-only own-view features.
    const PsxLobbyMatchCaps vanilla = room("", {});
    psx_lobby_set_local_match_caps(&vanilla);
    mod_runtime_set_session_plan_fp("stale");
    testing::internal::CaptureStdout();
    ASSERT_TRUE(mod_runtime_commit_for_netplay({}, &error)) << error;
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "vexlan: mods cleared for netplay (vanilla session)\n"
              "vexlan: netplay keeps host/h for this player's own view only\n");
    EXPECT_EQ(mod_runtime_session_plan_fp(), "");
    EXPECT_TRUE(mod_runtime_plan().writes.empty());
    EXPECT_EQ(plugin_ids(), std::vector<std::string>{"test.netplay.host"});

    // Without a room the player's own selection is the plan, under this machine's portable fingerprint.
    psx_lobby_set_local_match_caps(nullptr);
    ASSERT_TRUE(mod_runtime_commit_for_netplay({}, &error)) << error;
    EXPECT_EQ(mod_runtime_session_plan_fp(), mod_runtime_plan_fingerprint_portable({}, nullptr));
    EXPECT_EQ(mod_runtime_plan().writes.size(), 1u);
    vexlan_test::reset_mod_runtime();
}

TEST(mod_netplay_commit, the_title_profile_shares_its_settings_under_one_fingerprint) {
    ASSERT_TRUE(mod_register_vblank_plugin("test.title.sim", [] {}));
    static const DOZUreNetplayProfile profile = [] {
        DOZUreNetplayProfile p{};
        p.id = "test.title.sim";
        p.version = "v3";
        p.settings_package_id = "title";
        p.settings_feature_id = "settings";
        return p;
    }();
    ASSERT_EQ(psx_mod_register_netplay_profile(&profile), 1);
    const std::filesystem::path root = vexlan_test::fresh_mods_root("title_settings");
    vexlan_test::write_mod_package(
        root, "installed", "title", "1.2.0",
        vexlan_test::mod_manifest(
            "title", "1.2.0",
            "[[feature]]\nid = \"settings\"\nname = \"s\"\n[[feature]]\nid = \"other\"\nname = \"o\"\n"
            "[[option]]\nfeature = \"settings\"\nid = \"speed\"\nlabel = \"s\"\ntype = \"integer\"\n"
            "default = 1\nmin = 1\nmax = 4\n"
            "[[option]]\nfeature = \"settings\"\nid = \"mode\"\nlabel = \"m\"\ntype = \"choice\"\n"
            "default = \"slow\"\n[[option.choice]]\nvalue = \"slow\"\nlabel = \"s\"\n"
            "[[option.choice]]\nvalue = \"fast\"\nlabel = \"f\"\n"));
    std::string error, fp;
    ModResolution plan;
    // Not before the catalogue is read.
    vexlan_test::reset_mod_runtime();
    mod_runtime_state().initialized = false;
    EXPECT_FALSE(prepare_profile_settings(profile, nullptr, plan, fp, &error));
    EXPECT_EQ(error, "Title netplay settings catalog is not initialized");

    ASSERT_TRUE(mod_runtime_initialize(root, "GAME", 0x80010000u, {}, &error)) << error;
    ModPackageManager& manager = mod_runtime_manager();
    ASSERT_TRUE(manager.set_feature_option("title", "settings", "speed", "2", &error)) << error;
    const ModSelections player = manager.selections;
    auto settings_digest = [](const std::string& values) {
        return sha_hex("psx-trusted-settings-v1\ntitle\n1.2.0\nsettings\n" + values);
    };

    struct Case {
        const char* why;
        bool with_caps;
        PsxLobbyMatchCaps caps;
        bool ok;
        std::string expected;  // the digest, or the refusal
    };
    const PsxLobbyModPkg fast = room_mod("title", "1.2.0", "settings=mode~fast");
    for (const Case& c : {
             Case{"the player's own values", false, {}, true, settings_digest("mode=slow\nspeed=2\n")},
             Case{"a room without mods", true, room("", {}), true, settings_digest("mode=slow\nspeed=2\n")},
             Case{"the host's values over the defaults", true, room("", {fast}), true,
                  settings_digest("mode=fast\nspeed=1\n")},
             Case{"the feature named without values", true, room("", {room_mod("title", "1.2.0", "settings")}), true,
                  settings_digest("mode=slow\nspeed=1\n")},
             Case{"another package", true, room("", {room_mod("other", "1.2.0", "settings")}), false,
                  "Title netplay profile accepts only its declared settings package"},
             Case{"another version", true, room("", {room_mod("title", "1.0.0", "settings")}), false,
                  "Title netplay profile accepts only its declared settings package"},
             Case{"two mods", true, room("", {fast, fast}), false,
                  "Title netplay profile accepts only its declared settings package"},
             Case{"two features", true, room("", {room_mod("title", "1.2.0", "settings,other")}), false,
                  "Title netplay profile accepts only its declared settings feature"},
             Case{"another feature", true, room("", {room_mod("title", "1.2.0", "other")}), false,
                  "Title netplay profile accepts only its declared settings feature"},
         }) {
        SCOPED_TRACE(c.why);
        plan = ModResolution{};
        error.clear();
        EXPECT_EQ(prepare_profile_settings(profile, c.with_caps ? &c.caps : nullptr, plan, fp, &error), c.ok);
        EXPECT_EQ(c.ok ? fp : error, c.expected);
        EXPECT_TRUE(manager.selections == player) << "the player's selection never changes";
        if (!c.ok) continue;
        const ModSelection& chosen = plan.selections.at("title");
        EXPECT_FALSE(chosen.enabled);
        EXPECT_EQ(chosen.version, "1.2.0");
        ASSERT_EQ(chosen.features.size(), 1u);
        EXPECT_TRUE(chosen.features.at("settings").enabled && chosen.features.at("settings").enabled_set);
        EXPECT_EQ(chosen.features.at("settings").values.size(), 2u);
    }

    // The host fingerprints its own offer; an offer without exactly one mod is none.
    PsxLobbyMatchCaps offer = room("", {fast});
    ASSERT_TRUE(mod_runtime_netplay_settings_fingerprint(&offer, fp, &error)) << error;
    EXPECT_EQ(fp, settings_digest("mode=fast\nspeed=1\n"));
    const PsxLobbyMatchCaps empty = room("", {});
    EXPECT_FALSE(mod_runtime_netplay_settings_fingerprint(&empty, fp, &error));
    EXPECT_EQ(error, "Title netplay settings offer is missing");
    EXPECT_EQ(fp, "");

    // The title plan: the simulation plugin with the host's settings, and the profile active; a joiner whose
    // settings digest differs from the host's offer is refused before anything changes.
    struct Commit {
        const char* why;
        std::string host_fp;
        bool ok;
    };
    for (const Commit& c : {Commit{"another digest", std::string(64, 'e'), false},
                            Commit{"the host's digest", settings_digest("mode=fast\nspeed=1\n"), true}}) {
        SCOPED_TRACE(c.why);
        offer = room(c.host_fp, {fast});
        psx_lobby_set_local_match_caps(&offer);
        testing::internal::CaptureStdout();
        const bool ok = mod_runtime_commit_netplay({}, &error);
        const std::string out = testing::internal::GetCapturedStdout();
        ASSERT_EQ(ok, c.ok) << error;
        EXPECT_EQ(psx_mod_netplay_is_active(), c.ok ? 1 : 0);
        if (!c.ok) {
            EXPECT_EQ(error, "Title netplay settings fingerprint does not match the host offer");
            EXPECT_FALSE(mod_runtime_plan().ok);
            continue;
        }
        EXPECT_EQ(out, "vexlan: mods cleared for netplay (vanilla session)\n"
                       "vexlan: title netplay profile v3 (test.title.sim)\n");
        EXPECT_EQ(std::string(psx_mod_netplay_options_identity()), c.host_fp);
        char identity[65];
        ASSERT_EQ(psx_mod_netplay_content_identity("", identity), 1);
        EXPECT_EQ(mod_runtime_plan().fingerprint, identity);
        ASSERT_EQ(mod_runtime_plan().plugins.size(), 1u);
        const ModResolution::Plugin& sim = mod_runtime_plan().plugins[0];
        EXPECT_EQ(sim.id + "|" + sim.package + "|" + sim.feature, "test.title.sim|title|settings");
        EXPECT_EQ(manager.feature_option_value(mod_runtime_plan(), "title", "settings", "mode"), "fast");
        EXPECT_EQ(mod_runtime_session_plan_fp(), "") << "a settings plan has no package fingerprint to check";
        EXPECT_TRUE(manager.selections == player);
    }
    psx_lobby_set_local_match_caps(nullptr);
    vexlan_test::reset_mod_runtime();
}
