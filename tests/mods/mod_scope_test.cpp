// What content save states and netplay sessions are bound to: a save state made with a mod's state refuses to load
// while the mod is off (naming it) and loads while it is on; the save-state scope text; clearing mods for a vanilla
// netplay session; the verified-resource rule; the own-view feature rule; the title netplay profile.
#include <gtest/gtest.h>

#include <cstdlib>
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
#include "mods/mod_snapshot.h"
#include "runtime/mod_sites.h"
#include "runtime/snapshot/boot_state.h"
#include "test_support.h"

using namespace VexlanV4;

namespace {

using Bytes = std::vector<uint8_t>;
constexpr uint32_t kBios = 0x0BADF00D, kEntry = 0x80010000;

Bytes g_state = {1, 2, 3, 4};
Bytes g_restored;

const DOZUreSnapshotProvider kProvider{
    0x5A, [] { return uint32_t(g_state.size()); },
    [](uint8_t* out, uint32_t size) {
        std::memcpy(out, g_state.data(), size);
        return 1;
    },
    [](const uint8_t*, uint32_t size) { return size == 4 ? 1 : 0; },
    [](const uint8_t* data, uint32_t size) { g_restored.assign(data, data + size); }, nullptr};

std::string sha_hex(const std::string& text) {
    return modpkg::sha256_hex(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

}  // namespace

TEST(mod_scope_savestate, a_state_made_with_a_mod_loads_only_while_the_mod_is_on) {
    ASSERT_EQ(psx_mod_register_snapshot_provider("hud-tracker", &kProvider), 1);
    vexlan_test::commit_mod_packages({"hud-tracker", "other-mod"});
    CPUState cpu{};
    cpu.load_delay_reg = 32;
    uint8_t* data = nullptr;
    size_t length = 0;
    ASSERT_EQ(boot_state_save_buffer(&cpu, kBios, kEntry, &data, &length), 1);
    const Bytes saved(data, data + length);
    std::free(data);

    vexlan_test::switch_mod_package("hud-tracker", false);
    char reasons[512] = "";
    EXPECT_EQ(boot_state_check_buffer(saved.data(), saved.size(), kBios, kEntry, reasons, sizeof reasons), 0);
    EXPECT_STREQ(reasons, "mods(needs mod hud-tracker (off here))");
    g_restored.clear();
    testing::internal::CaptureStderr();
    EXPECT_EQ(boot_state_load_buffer(saved.data(), saved.size(), kBios, kEntry, &cpu), 0);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("needs mod hud-tracker (off here)"), std::string::npos) << said;
    EXPECT_TRUE(g_restored.empty());

    vexlan_test::switch_mod_package("hud-tracker", true);
    g_state = {9, 9, 9, 9};
    EXPECT_EQ(boot_state_load_buffer(saved.data(), saved.size(), kBios, kEntry, &cpu), 1);
    EXPECT_EQ(g_restored, Bytes({1, 2, 3, 4}));

    // A state made without the mod, loaded with it on: it has no state for the mod.
    vexlan_test::switch_mod_package("hud-tracker", false);
    ASSERT_EQ(boot_state_save_buffer(&cpu, kBios, kEntry, &data, &length), 1);
    const Bytes without(data, data + length);
    std::free(data);
    vexlan_test::switch_mod_package("hud-tracker", true);
    EXPECT_EQ(boot_state_check_buffer(without.data(), without.size(), kBios, kEntry, reasons, sizeof reasons), 0);
    EXPECT_STREQ(reasons, "mods(mod hud-tracker (on here) has no state in it)");
    vexlan_test::reset_mod_runtime();
}

TEST(mod_scope_savestate, scope_text_follows_isolation_and_live_immediates) {
    std::string scope = "stale", error;
    // Not initialised and no mods root: no mod system in use (a process whose earlier cases started the runtime
    // cannot go back there).
    if (mod_runtime_root().empty()) {
        EXPECT_TRUE(mod_runtime_savestate_scope(scope, &error));
        EXPECT_EQ(scope, "");
    }

    vexlan_test::commit_mod_packages({"shared-a"});
    EXPECT_TRUE(mod_runtime_savestate_scope(scope, &error)) << error;
    EXPECT_EQ(scope, "");

    vexlan_test::commit_mod_packages({"iso-a", "shared-b"}, "save_compatibility = \"isolated\"");
    ASSERT_TRUE(mod_runtime_savestate_scope(scope, &error)) << error;
    EXPECT_EQ(scope, mod_runtime_fingerprint());
    EXPECT_EQ(scope.size(), 64u);
    const std::string isolated = scope;

    // Live immediate patches fold the selectors in.
    g_psx_mod_immediate_live = 1;
    ASSERT_TRUE(mod_runtime_savestate_scope(scope, &error));
    std::string zeros;
    for (int i = 0; i < 64; i++) zeros += "0,";
    EXPECT_EQ(scope, sha_hex("vexlan/fixed-immediates/v1\n" + isolated + "\n" + zeros));
    const DOZUreImmediateSite site{0x80020000u, 0x24020001u, 3, 1, {5}};
    ASSERT_EQ(psx_mod_immediate_set_sites(&site, 1), 1);
    psx_mod_immediate_begin_activation();
    ASSERT_EQ(psx_mod_set_immediate_selector(3, 1), 1);
    psx_mod_immediate_end_activation();
    ASSERT_TRUE(mod_runtime_savestate_scope(scope, &error));
    EXPECT_EQ(scope, sha_hex("vexlan/fixed-immediates/v1\n" + isolated + "\n0,0,0,1," + zeros.substr(8)));
    psx_mod_immediate_reset();
    psx_mod_immediate_set_sites(nullptr, 0);

    // Initialisation failed on a mods root that exists: no trustworthy scope.
    const std::filesystem::path broken = vexlan_test::fresh_mods_root("broken");
    vexlan_test::write_file(broken / "state.toml", Bytes{'x', '='});
    EXPECT_FALSE(mod_runtime_initialize(broken, "GAME", kEntry, {}, &error));
    EXPECT_FALSE(mod_runtime_savestate_scope(scope, &error));
    EXPECT_EQ(error, "Save-state mod catalog is unavailable");
    EXPECT_EQ(scope, "");

    // Initialised without a commit.
    vexlan_test::reset_mod_runtime();
    EXPECT_FALSE(mod_runtime_savestate_scope(scope, &error));
    EXPECT_EQ(error, "Save-state content plan has not been committed");
}

TEST(mod_scope_netplay, clearing_resources_and_own_view_features) {
    vexlan_test::commit_mod_packages({"host-pick"}, "");
    // The feature of a selected package that another player's host decides.
    ModPackage* package = const_cast<ModPackage*>(mod_runtime_manager().selected_package("host-pick"));
    ASSERT_NE(package, nullptr);
    ASSERT_EQ(package->features.size(), 1u);
    package->features[0].host_only = true;
    EXPECT_FALSE(netplay_keeps_own_feature("host-pick/f"));
    EXPECT_TRUE(netplay_keeps_own_feature("host-pick/other"));
    EXPECT_TRUE(netplay_keeps_own_feature("nobody/f"));
    EXPECT_TRUE(netplay_keeps_own_feature("host-pick"));  // one id for both: no feature "host-pick"
    package->features[0].host_only = false;
    EXPECT_TRUE(netplay_keeps_own_feature("host-pick/f"));

    ModResolution resolution;
    EXPECT_TRUE(netplay_resources_verified(resolution, nullptr));
    auto bytes = std::make_shared<const std::vector<uint8_t>>(std::vector<uint8_t>{1});
    resolution.resources = {{"p", "f", "good", {}, "", std::string(64, 'a'), bytes},
                            {"p", "g", "nohash", {}, "", "", bytes},
                            {"q", "h", "nodata", {}, "", std::string(64, 'a'), nullptr}};
    std::string error;
    EXPECT_FALSE(netplay_resources_verified(resolution, &error));
    EXPECT_EQ(error, "p/g: netplay requires a verified size and SHA-256 for resource nohash");

    ASSERT_TRUE(mod_runtime_plan().ok);
    testing::internal::CaptureStdout();
    EXPECT_TRUE(mod_runtime_clear_for_netplay(&error));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "vexlan: mods cleared for netplay (vanilla session)\n");
    EXPECT_EQ(error, "");
    EXPECT_FALSE(mod_runtime_plan().ok);
    EXPECT_TRUE(mod_runtime_plan().packages.empty());
    EXPECT_FALSE(mod_runtime_snapshot_package_active("host-pick"));
    std::string scope = "x";
    EXPECT_TRUE(mod_runtime_savestate_scope(scope, &error)) << error;  // the empty plan counts as committed
    EXPECT_EQ(scope, "");
    vexlan_test::reset_mod_runtime();
}

TEST(mod_scope_netplay, title_profile_registration_and_identities) {
    DOZUreNetplayProfile base{};
    base.id = "title";
    base.version = "v1.2";
    auto variant = [&](auto change) {
        DOZUreNetplayProfile p = base;
        change(p);
        return p;
    };
    const std::string v64(64, 'v');
    const DOZUreNetplayProfile refused[] = {
        variant([](DOZUreNetplayProfile& p) { p.aspect_modes = 8; }),
        variant([&](DOZUreNetplayProfile& p) { p.version = v64.c_str(); }),
        variant([](DOZUreNetplayProfile& p) { p.id = ""; }),
        variant([](DOZUreNetplayProfile& p) { p.settings_package_id = "s"; }),
        variant([](DOZUreNetplayProfile& p) {
            p.settings_package_id = "s", p.settings_feature_id = "f", p.renderer_option_id = "r",
            p.renderer_option_value = "on";
        }),
        variant([](DOZUreNetplayProfile& p) {
            p.loading_package_id = "l", p.loading_feature_id = "f", p.loading_plugin_id = "x",
            p.settings_package_id = "s", p.settings_feature_id = "f";
        }),
        variant([](DOZUreNetplayProfile& p) { p.renderer_plugin_id = ""; }),
    };
    for (const DOZUreNetplayProfile& p : refused) EXPECT_EQ(psx_mod_register_netplay_profile(&p), 0) << p.version;

    // Without a profile.
    char out[65];
    EXPECT_EQ(psx_mod_netplay_session_id(0x1234), 0x1234u);
    ASSERT_EQ(psx_mod_netplay_content_identity(std::string(64, 'A').c_str(), out), 1);
    EXPECT_EQ(std::string(out), std::string(64, 'a'));
    ASSERT_EQ(psx_mod_netplay_content_identity(nullptr, out), 1);
    EXPECT_STREQ(out, "");
    EXPECT_EQ(psx_mod_netplay_content_identity("abc", out), 0);
    EXPECT_EQ(psx_mod_netplay_set_options_identity(std::string(64, 'a').c_str()), 0);
    psx_mod_netplay_set_active(1);
    EXPECT_EQ(psx_mod_netplay_is_active(), 0);

    static const DOZUreNetplayProfile profile{"title", "v1.2", 1, 0, 0, 6, "wide", nullptr, 1, nullptr, nullptr,
                                              nullptr, nullptr, "title", "loading", "loader"};
    ASSERT_EQ(psx_mod_register_netplay_profile(&profile), 1);
    EXPECT_EQ(psx_mod_register_netplay_profile(&profile), 1);
    EXPECT_EQ(psx_mod_register_netplay_profile(&base), 0);
    EXPECT_EQ(psx_mod_netplay_aspect(), 1);  // modes 6: 16:9 first
    EXPECT_EQ(psx_mod_netplay_set_aspect(0), 0);
    EXPECT_EQ(psx_mod_netplay_aspect(), 1);
    EXPECT_EQ(psx_mod_netplay_set_aspect(2), 1);
    EXPECT_EQ(psx_mod_netplay_loading_feature("title", "loading"), 1);
    EXPECT_EQ(psx_mod_netplay_loading_feature("title", "other"), 0);
    EXPECT_EQ(psx_mod_netplay_renderer_allowed(0), 0);
    EXPECT_EQ(psx_mod_netplay_renderer_allowed(1), 1);
    EXPECT_EQ(psx_mod_netplay_savestates_supported(), 1);  // inactive
    psx_mod_netplay_set_active(1);
    EXPECT_EQ(psx_mod_netplay_savestates_supported(), 0);
    psx_mod_netplay_set_active(0);

    EXPECT_EQ(psx_mod_netplay_set_options_identity(std::string(63, 'a').c_str()), 0);
    EXPECT_EQ(psx_mod_netplay_set_options_identity((std::string(63, 'a') + "g").c_str()), 0);
    ASSERT_EQ(psx_mod_netplay_set_options_identity(std::string(64, 'B').c_str()), 1);
    EXPECT_EQ(std::string(psx_mod_netplay_options_identity()), std::string(64, 'b'));

    // Session id: FNV-1a of the version, then the aspect, then the loading flag.
    psx_mod_netplay_set_loading(1);
    uint32_t h = 0x811C9DC5u;
    for (char c : std::string("v1.2")) h = (h ^ uint8_t(c)) * 0x01000193u;
    h = (h ^ 2u) * 0x01000193u;
    h = (h ^ 1u) * 0x01000193u;
    EXPECT_EQ(psx_mod_netplay_session_id(0xABCD0000u), 0xABCD0000u ^ h);

    // Content identity: the digest input laid out byte by byte.
    const std::string fp(64, 'c');
    std::string input("psx-trusted-netplay-profile-v1\0", 31);
    input += fp + '\0' + "title" + '\0' + "v1.2" + '\0';
    input += std::string("\x06\x02\x01\x00\x00\x01", 6);
    input += std::string("wide") + '\0';
    input += std::string("\x01", 1) + "title" + '\0' + "loading" + '\0' + "loader" + '\0' + std::string(64, 'b') + '\0';
    ASSERT_EQ(psx_mod_netplay_content_identity(fp.c_str(), out), 1);
    EXPECT_EQ(std::string(out), sha_hex(input));
    psx_mod_netplay_set_options_identity("");
    psx_mod_netplay_set_loading(0);

    // While the profile is active only its own package's state travels with snapshots.
    vexlan_test::commit_mod_packages({"title", "other"});
    EXPECT_TRUE(mod_runtime_snapshot_package_active("other"));
    psx_mod_netplay_set_active(1);
    EXPECT_TRUE(mod_runtime_snapshot_package_active("title"));
    EXPECT_FALSE(mod_runtime_snapshot_package_active("other"));
    vexlan_test::reset_mod_runtime();
    EXPECT_EQ(psx_mod_netplay_is_active(), 0);  // initialisation ends the profile's session
}

TEST(mod_scope_netplay, view_features_and_plan_fingerprints) {
    using P = ModResolution::Plugin;
    ModResolution plan;
    EXPECT_TRUE(mod_runtime_netplay_view_features(plan).empty());
    P view{"v", "a", "f", true}, input{"i", "a", "f", false, true}, plain{"p", "b", "g"};
    P host{"h", "c", "h", false, false, true}, code{"x", "d", "w", true}, disc{"y", "e", "z", false, false, false, true};
    plan.plugins = {view, input, host, code, disc, {"q", "b", "k", true}};
    plan.writes.push_back({});
    plan.writes.back().package = "d", plan.writes.back().feature = "w";
    plan.derived_discs.push_back({});
    plan.derived_discs.back().package = "e";
    EXPECT_EQ(mod_runtime_netplay_view_features(plan), (std::vector<std::string>{"a/f", "b/k", "c/h"}));
    plan.plugins.push_back(plain);  // b/g: a plugin without a netplay mode
    plan.plugins.push_back({"r", "a", "f"});
    EXPECT_EQ(mod_runtime_netplay_view_features(plan), (std::vector<std::string>{"b/k", "c/h"}));

    // The session's fingerprint is checked against this machine's portable one.
    vexlan_test::commit_mod_packages({"fp-a"});
    const std::string here = mod_runtime_plan_fingerprint_portable({}, nullptr);
    // The committed plan's, unless an earlier case of this process registered a title profile with a loading feature.
    if (!psx_mod_netplay_profile()) { EXPECT_EQ(here, mod_runtime_fingerprint()); }
    EXPECT_EQ(here.size(), 64u);
    std::string error;
    mod_runtime_set_session_plan_fp("");
    EXPECT_TRUE(mod_runtime_verify_session_plan_fp(&error));
    mod_runtime_set_session_plan_fp(here);
    EXPECT_TRUE(mod_runtime_verify_session_plan_fp(&error));
    mod_runtime_set_session_plan_fp(std::string(64, 'f'));
    EXPECT_FALSE(mod_runtime_verify_session_plan_fp(&error));
    EXPECT_EQ(error, "this machine resolves the session's mods differently from the host (host ffffffffffffffff, here " +
                         here.substr(0, 16) + ")");
    mod_runtime_set_session_plan_fp("");

    // The loading selection switches everything off but the title's loading feature (none registered here).
    const ModPackageManager loading = title_loading_selection(mod_runtime_manager());
    EXPECT_FALSE(loading.feature_enabled("fp-a", "f"));
    EXPECT_TRUE(mod_runtime_manager().feature_enabled("fp-a", "f"));
    vexlan_test::reset_mod_runtime();
}

TEST(mod_scope_netplay, feature_lists_carry_option_values_into_a_selection) {
    const std::filesystem::path root = vexlan_test::fresh_mods_root("feat_csv");
    vexlan_test::write_mod_package(
        root, "installed", "p", "1.0.0",
        vexlan_test::mod_manifest("p", "1.0.0",
                                  "[[feature]]\nid = \"beta\"\nname = \"b\"\n"
                                  "[[option]]\nfeature = \"beta\"\nid = \"speed\"\nlabel = \"s\"\ntype = \"integer\"\n"
                                  "default = 1\nmin = 1\nmax = 4\n"
                                  "[[option]]\nfeature = \"beta\"\nid = \"mode\"\nlabel = \"m\"\ntype = \"choice\"\n"
                                  "default = \"slow\"\n[[option.choice]]\nvalue = \"slow\"\nlabel = \"s\"\n"
                                  "[[option.choice]]\nvalue = \"fast\"\nlabel = \"f\"\n"));
    struct Case {
        const char* csv;
        bool ok;
        const char* speed;
        const char* mode;
        const char* error;
    };
    for (const Case& c : {
             Case{"", true, "1", "slow", ""},
             Case{"alpha,beta=speed~2+mode~fast,gamma", true, "2", "fast", ""},
             Case{"beta", true, "1", "slow", ""},                 // named, no values
             Case{"alpha=speed~3,gamma=mode~x", true, "1", "slow", ""},  // other features' values
             Case{"beta=~1", false, "1", "slow", "p/beta: malformed option in netplay mod plan"},
             Case{"beta=speed", false, "1", "slow", "p/beta: malformed option in netplay mod plan"},
             Case{"beta=speed~3+mode", false, "3", "slow", "p/beta: malformed option in netplay mod plan"},
             Case{"beta=speed~9", false, "1", "slow", nullptr},  // out of range: the store's own refusal
             Case{"beta=turbo~1", false, "1", "slow", nullptr},
             Case{"beta=mode~warp", false, "1", "slow", nullptr},
         }) {
        SCOPED_TRACE(c.csv);
        ModPackageManager manager(root);
        std::string error;
        ASSERT_TRUE(manager.scan(&error)) << error;
        EXPECT_EQ(feat_csv_apply_options(manager, "p", "beta", c.csv, &error), c.ok);
        EXPECT_EQ(manager.feature_option_value("p", "beta", "speed"), c.speed);
        EXPECT_EQ(manager.feature_option_value("p", "beta", "mode"), c.mode);
        if (c.error) {
            EXPECT_EQ(error, c.error);
        } else {
            EXPECT_NE(error, "") << "a refusal names what it refused";
        }
    }

    std::string name, value;
    feat_token_split("beta=speed~2=x", name, value);
    EXPECT_EQ(name + "|" + value, "beta|speed~2=x");
    feat_token_split("beta", name, value);
    EXPECT_EQ(name + "|" + value, "beta|");
    EXPECT_TRUE(feat_csv_wants("", "beta"));
    EXPECT_TRUE(feat_csv_wants(nullptr, "beta"));
    EXPECT_TRUE(feat_csv_wants("alpha,beta", "beta"));
    EXPECT_TRUE(feat_csv_wants("beta=speed~2", "beta"));
    EXPECT_FALSE(feat_csv_wants("alpha,betamax", "beta"));
}

TEST(mod_scope_netplay, own_view_and_direct_commits_and_the_selection_after_the_match) {
    const bool registered = mod_register_vblank_plugin("test.scope.view", [] {});
    ASSERT_TRUE(registered);
    const std::filesystem::path root = vexlan_test::fresh_mods_root("netplay_commits");
    const std::string feature = "[[feature]]\nid = \"f\"\nname = \"f\"\ndefault_enabled = true\n";
    vexlan_test::write_mod_package(root, "installed", "view", "1.0.0",
                                   vexlan_test::mod_manifest("view", "1.0.0", feature +
                                       "[[plugin]]\nfeature = \"f\"\nid = \"test.scope.view\"\nnetplay = \"local_view\"\n"));
    vexlan_test::write_mod_package(root, "installed", "code", "1.0.0",
                                   vexlan_test::mod_manifest("code", "1.0.0", feature +
                                       "[[patch]]\nfeature = \"f\"\ntarget = \"main_exe\"\naddress = 0x80020000\n"
                                       "expected = \"01\"\nreplace = \"02\"\n"));
    // A package without features: switched on and off as a whole.
    vexlan_test::write_mod_package(root, "installed", "old", "1.0.0",
                                   vexlan_test::mod_manifest("old", "1.0.0",
                                       "[[patch]]\ntarget = \"main_exe\"\naddress = 0x80020004\n"
                                       "expected = \"01\"\nreplace = \"03\"\n"));
    std::string error;
    ASSERT_TRUE(mod_runtime_initialize(root, "GAME", 0x80010000u, {}, &error)) << error;
    ASSERT_TRUE(mod_runtime_manager().set_enabled("old", true, &error)) << error;
    ASSERT_TRUE(mod_runtime_commit({}, &error)) << error;
    ASSERT_EQ(mod_runtime_plan().writes.size(), 2u);

    struct Case {
        bool lobby_plan;
        std::vector<std::string> plugins;
        const char* out;
    };
    for (const Case& c : {Case{false, {"test.scope.view"},
                               "vexlan: mods cleared for netplay (vanilla session)\n"
                               "vexlan: netplay keeps view/f for this player's own view only\n"},
                          // A lobby leaves each player only the host-only features; this one is not.
                          Case{true, {}, "vexlan: mods cleared for netplay (vanilla session)\n"}}) {
        SCOPED_TRACE(c.lobby_plan);
        error = "x";
        testing::internal::CaptureStdout();
        EXPECT_TRUE(commit_netplay_own_features({}, &error, c.lobby_plan));
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.out);
        EXPECT_EQ(error, "");
        std::vector<std::string> plugins;
        for (const ModResolution::Plugin& plugin : mod_runtime_plan().plugins) plugins.push_back(plugin.id);
        EXPECT_EQ(plugins, c.plugins);
        EXPECT_TRUE(mod_runtime_plan().writes.empty());
        EXPECT_EQ(mod_runtime_state().netplay_view_mode, !c.plugins.empty());
        EXPECT_EQ(mod_runtime_netplay_view_active(), !c.plugins.empty());
        EXPECT_TRUE(mod_runtime_manager().feature_enabled("code", "f")) << "the player's selection stays";
    }

    // A direct session plays the player's own mods under their portable fingerprint; afterwards the player's own
    // selection comes back whatever the match changed.
    ASSERT_TRUE(mod_runtime_commit_for_direct_netplay({}, &error)) << error;
    EXPECT_FALSE(mod_runtime_state().netplay_view_mode);
    EXPECT_EQ(mod_runtime_plan().writes.size(), 2u);
    EXPECT_EQ(mod_runtime_session_plan_fp(), mod_runtime_plan_fingerprint_portable({}, nullptr));
    EXPECT_EQ(mod_runtime_session_plan_fp().size(), 64u);
    ASSERT_TRUE(mod_runtime_manager().set_feature_enabled("code", "f", false, &error)) << error;
    testing::internal::CaptureStdout();
    mod_runtime_end_netplay();
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(mod_runtime_manager().feature_enabled("code", "f"));
    EXPECT_EQ(mod_runtime_session_plan_fp(), "");
    EXPECT_FALSE(mod_runtime_plan().ok) << "nothing is committed until the next commit";
    EXPECT_TRUE(mod_runtime_selection_plan().ok);
    vexlan_test::reset_mod_runtime();
}
