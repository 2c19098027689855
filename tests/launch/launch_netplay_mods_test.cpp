// The mods side of the launcher's netplay back-end, read through a mod provider table played by the test: the room's
// mod plan a host publishes, the mod offer a player brings, the room mods this player lacks, and what a plan that
// cannot be built refuses.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "launch/launch_adapters.h"
#include "launch/launch_netplay.h"
#include "launch/launch_netplay_mods.h"
#include "mods/mod_netplay_profile.h"
#include "net/lobby/psx_lobby_client.h"
#include "net/np_match_settings.h"
#include "lobby_room_caps.h"
#include "scoped_state.h"
#include "test_support.h"

namespace {

struct FakePackage {
    std::string id = "", version = "";
    bool enabled_feature = true, removable = true, issue = false;
    std::string issue_text = "";
    std::vector<std::pair<std::string, bool>> versions = {};  // version, removable
};
struct FakeFeature {
    std::string package = "", id = "";
    bool enabled = true;
    std::vector<std::pair<std::string, std::string>> options = {};  // id, value
};
struct FakeMods {
    std::vector<FakePackage> packages;
    std::vector<FakeFeature> features;
    bool feature_ops = true, version_ops = true;
};
FakeMods g_mods;

template <size_t N>
void put(char (&dst)[N], const std::string& text) {
    std::snprintf(dst, N, "%s", text.c_str());
}

const FakePackage* package_named(const char* id) {
    for (const FakePackage& p : g_mods.packages)
        if (p.id == id) return &p;
    return nullptr;
}

// The provider as the back-end reads it; the operations a case takes away are left null.
const KorviLauncherCModProvider* provider() {
    static KorviLauncherCModProvider p;
    p = KorviLauncherCModProvider{};
    p.package_count = [](void*) { return uint32_t(g_mods.packages.size()); };
    p.package_get = [](void*, int i, KorviLauncherCModPackage* out) {
        if (i < 0 || size_t(i) >= g_mods.packages.size()) return 0;
        const FakePackage& f = g_mods.packages[size_t(i)];
        *out = KorviLauncherCModPackage{};
        put(out->id, f.id);
        put(out->version, f.version);
        put(out->name, "Name of " + f.id);
        put(out->issue, f.issue_text);
        out->has_enabled_feature = f.enabled_feature;
        out->removable = f.removable;
        out->has_issue = f.issue;
        return 1;
    };
    if (g_mods.version_ops) {
        p.version_count = [](void*, const char* id) {
            const FakePackage* f = package_named(id);
            return f ? uint32_t(f->versions.size()) : 0u;
        };
        p.version_get = [](void*, const char* id, int i, KorviLauncherCModVersion* out) {
            const FakePackage* f = package_named(id);
            if (!f || i < 0 || size_t(i) >= f->versions.size()) return 0;
            *out = KorviLauncherCModVersion{};
            put(out->version, f->versions[size_t(i)].first);
            out->removable = f->versions[size_t(i)].second;
            return 1;
        };
    }
    if (g_mods.feature_ops) {
        p.feature_count = [](void*) { return uint32_t(g_mods.features.size()); };
        p.feature_get = [](void*, int i, KorviLauncherCModFeature* out) {
            if (i < 0 || size_t(i) >= g_mods.features.size()) return 0;
            const FakeFeature& f = g_mods.features[size_t(i)];
            *out = KorviLauncherCModFeature{};
            put(out->id, f.id);
            put(out->package_id, f.package);
            out->enabled = f.enabled;
            out->option_count = int32_t(f.options.size());
            return 1;
        };
        p.feature_option_get = [](void*, const char* package, const char* feature, int i, KorviLauncherCModOption* out) {
            for (const FakeFeature& f : g_mods.features)
                if (f.package == package && f.id == feature && i >= 0 && size_t(i) < f.options.size()) {
                    *out = KorviLauncherCModOption{};
                    put(out->id, f.options[size_t(i)].first);
                    put(out->value, f.options[size_t(i)].second);
                    return 1;
                }
            return 0;
        };
    }
    return &p;
}

struct ProviderScope {
    // The plan a case builds from the provider, and whether peers negotiate it, end with the case.
    vexlan_test::Restore<std::string> plan_error{g_lnch_mod_plan_error};
    vexlan_test::Restore<decltype(g_netplay_content_negotiation)> negotiation{g_netplay_content_negotiation};
    explicit ProviderScope(FakeMods mods) {
        g_mods = std::move(mods);
        ae_np_set_mod_provider(provider());
    }
    ~ProviderScope() {
        ae_np_set_mod_provider(nullptr);
        g_mods = FakeMods{};
    }
};

// A plan of features grouped by package in provider order, with the options a feature carries. This machine's mod
// runtime is not running, so every plan with packages ends at its fingerprint; the entries show what it would offer.
TEST(lobby_mod_plan, groups_enabled_features_by_package_with_their_options) {
    const std::string no_fp = "enabled mods did not produce a portable netplay fingerprint";
    FakeMods twelve;
    twelve.packages = {{"one.pack", "1.0"}};
    std::string twelve_feats;
    for (int i = 0; i < 12; ++i) {
        twelve.features.push_back({"one.pack", "f" + std::to_string(i)});
        twelve_feats += (i ? ",f" : "f") + std::to_string(i);
    }
    FakeMods thirteen;
    for (int i = 0; i < 13; ++i) {
        thirteen.packages.push_back({"p" + std::to_string(i), "1"});
        thirteen.features.push_back({"p" + std::to_string(i), "f"});
    }
    FakeMods options;
    options.packages = {{"a.pack", "2", true, false}, {"b.pack", "3"}};
    options.features = {{"b.pack", "off", false},
                        {"a.pack", "fov", true, {{"deg", "90"}, {"", "skipped"}, {"mode", "wide"}}},
                        {"b.pack", "hud"},
                        {"a.pack", "huge", true, {{std::string(90, 'x'), std::string(100, 'v')},
                                                  {std::string(90, 'y'), std::string(100, 'w')}}}};
    FakeMods by_package;  // no feature operations: every package with an enabled feature
    by_package.feature_ops = false;
    by_package.packages = {{"on.pack", "1"}, {"off.pack", "1", false}, {"also.pack", "4"}};
    FakeMods nothing_on;
    nothing_on.packages = {{"a.pack", "1"}};
    nothing_on.features = {{"a.pack", "f", false}};

    struct Case {
        const char* what;
        const FakeMods* mods;  // null: no provider at all
        bool ok;
        std::string error;
        std::vector<std::string> entries;  // "id@version builtin feats"
    } cases[] = {
        {"no provider", nullptr, true, "", {}},
        {"nothing enabled", &nothing_on, true, "", {}},
        {"twelve features of one package", &twelve, false, no_fp, {"one.pack@1.0 0 " + twelve_feats}},
        {"thirteen packages", &thirteen, false, "too many enabled mods for lobby caps", {}},
        {"options, a skipped option and options too long for the entry", &options, false, no_fp,
         {"a.pack@2 1 fov=deg~90+mode~wide,huge", "b.pack@3 0 hud"}},
        {"packages without feature operations", &by_package, false, no_fp, {"on.pack@1 0 ", "also.pack@4 0 "}},
    };
    for (const Case& c : cases) {
        ProviderScope scope(c.mods ? *c.mods : FakeMods{});
        if (!c.mods) ae_np_set_mod_provider(nullptr);
        PsxLobbyMatchCaps caps{};
        caps.mod_count = 5;
        EXPECT_EQ(ae_np_fill_caps_mod_plan(&caps), c.ok) << c.what;
        EXPECT_EQ(g_lnch_mod_plan_error, c.error) << c.what;
        EXPECT_STREQ(caps.mod_plan_fp, "") << c.what;
        std::vector<std::string> entries;
        for (int i = 0; i < caps.mod_count && c.error != "too many enabled mods for lobby caps"; ++i)
            entries.push_back(std::string(caps.mods[i].id) + "@" + caps.mods[i].ver + " " +
                              std::to_string(caps.mods[i].builtin) + " " + caps.mods[i].feats);
        EXPECT_EQ(entries, c.entries) << c.what;
    }
    // The settings every room starts from keep no plan that failed.
    ProviderScope scope(twelve);
    g_netplay_content_negotiation = 1;
    const PsxLobbyMatchCaps caps = ae_netplay_caps_from_settings(nullptr);
    g_netplay_content_negotiation = 0;
    EXPECT_EQ(caps.mod_count, 0);
    EXPECT_EQ(g_lnch_mod_plan_error, no_fp);
}

// A title whose netplay profile names a settings package plans exactly that package with its settings feature.
void title_profile_plan_cases() {
    static DOZUreNetplayProfile profile{};
    profile.id = "plan.title";
    profile.version = "1";
    profile.rollback_supported = 1;
    profile.settings_package_id = "title.settings";
    profile.settings_feature_id = "shared";
    ASSERT_EQ(psx_mod_register_netplay_profile(&profile), 1);
    FakeMods missing_feature;
    missing_feature.packages = {{"title.settings", "1.2"}, {"other.pack", "1"}};
    missing_feature.features = {{"other.pack", "shared"}};
    FakeMods full = missing_feature;
    full.features.push_back({"title.settings", "shared", false, {{"speed", "2"}}});
    struct Case {
        const char* what;
        FakeMods mods;
        std::string error, entry;
    } cases[] = {
        {"package not installed", FakeMods{}, "Title netplay settings package is unavailable", ""},
        {"feature missing", missing_feature, "Title netplay settings feature is unavailable", ""},
        // The settings digest needs the mod runtime, which does not run here.
        {"the settings package", full, "Title netplay settings catalog is not initialized",
         "title.settings@1.2 shared=speed~2"},
    };
    for (const Case& c : cases) {
        ProviderScope scope(c.mods);
        PsxLobbyMatchCaps caps{};
        caps.valid = 1;
        EXPECT_FALSE(ae_np_fill_caps_mod_plan(&caps)) << c.what;
        EXPECT_EQ(g_lnch_mod_plan_error, c.error) << c.what;
        const std::string entry =
            caps.mod_count ? std::string(caps.mods[0].id) + "@" + caps.mods[0].ver + " " + caps.mods[0].feats : "";
        EXPECT_EQ(entry, c.entry) << c.what;
        EXPECT_LE(caps.mod_count, 1) << c.what;
    }
}

TEST(lobby_mod_plan, a_title_profile_plans_only_its_settings_package) {
    // The profile stays registered for the rest of a process: the cases run in a child of their own.
    EXPECT_EQ(vexlan_test::in_child([] {
                  title_profile_plan_cases();
                  return ::testing::Test::HasFailure() ? 1 : 0;
              }),
              0);
}

// The offer lists every installed version of every package (one entry per package without version operations), and
// a missing provider clears it.
TEST(lobby_mod_offer, lists_installed_versions_and_is_cleared_without_a_provider) {
    g_netplay_content_negotiation = 1;
    FakeMods with_versions;
    with_versions.packages = {{"a.pack", "2", true, false, false, "", {{"1", true}, {"", true}, {"2", false}}},
                              {"", "9"},
                              {"b.pack", "5", true, false}};
    FakeMods without_versions = with_versions;
    without_versions.version_ops = false;
    struct Case {
        const char* what;
        const FakeMods* mods;
        int enabled;
        std::vector<std::string> entries;  // "id@version builtin"
    } cases[] = {
        {"versions", &with_versions, 1, {"a.pack@1 0", "a.pack@2 1"}},
        {"no version operations", &without_versions, 1, {"a.pack@2 1", "b.pack@5 1"}},
        {"no provider", nullptr, 0, {}},
    };
    for (const Case& c : cases) {
        ProviderScope scope(c.mods ? *c.mods : FakeMods{});
        if (!c.mods) ae_np_set_mod_provider(nullptr);
        ae_np_refresh_mod_offer();
        const PsxLobbyModOffer* offer = psx_lobby_mod_offer();
        EXPECT_EQ(offer->enabled, c.enabled) << c.what;
        std::vector<std::string> entries;
        for (int i = 0; i < offer->count; ++i)
            entries.push_back(std::string(offer->pkgs[i].id) + "@" + offer->pkgs[i].ver + " " +
                              std::to_string(offer->pkgs[i].builtin));
        EXPECT_EQ(entries, c.entries) << c.what;
    }
    g_netplay_content_negotiation = 0;
    ProviderScope scope(with_versions);
    psx_lobby_set_mod_offer(nullptr);
    ae_np_refresh_mod_offer();
    EXPECT_EQ(psx_lobby_mod_offer()->enabled, 0) << "mods are not offered while peers do not negotiate them";
}

// The room's plan as the launcher lists it (slots 57 and 58): each entry with whether this player has it and why not.
TEST(lobby_backend_online, room_mods_say_which_this_player_lacks) {
    psx_lobby_disconnect();
    g_netplay_content_negotiation = 1;
    const KorviLauncherCNetplayCallbacks* t = ae_np_callbacks();
    g_netplay_content_negotiation = 0;
    ASSERT_NE(t->lobby_mods_count, nullptr);
    ASSERT_NE(t->lobby_mods_get, nullptr);
    ASSERT_NE(t->push_match_caps, nullptr);
    FakeMods installed;
    installed.packages = {{"same.pack", "1"},
                          {"other.version", "1", true, true, false, "", {{"1", true}, {"2", true}}},
                          {"old.pack", "1", true, true, false, "", {{"1", true}}},
                          {"any.pack", "7"},
                          {"image.pack", "1", true, true, true, ""},
                          {"told.pack", "1", true, true, true, "needs the Japanese disc"}};
    ProviderScope scope(installed);
    struct Row {
        const char *id, *ver;
        int installed;
        const char* reason;
    } rows[] = {
        {"same.pack", "1", 1, ""},
        {"other.version", "2", 1, ""},
        {"old.pack", "3", 0, "version mismatch"},
        {"any.pack", "", 1, ""},
        {"gone.pack", "1", 0, "not installed"},
        {"image.pack", "1", 0, "does not match your game image"},
        {"told.pack", "1", 0, "needs the Japanese disc"},
    };
    PsxLobbyMatchCaps caps = room_caps(6, 10);
    std::snprintf(caps.mod_plan_fp, sizeof caps.mod_plan_fp, "%s", std::string(64, 'c').c_str());
    for (const Row& r : rows) {
        PsxLobbyModPkg& e = caps.mods[caps.mod_count++];
        std::snprintf(e.id, sizeof e.id, "%s", r.id);
        std::snprintf(e.ver, sizeof e.ver, "%s", r.ver);
    }
    std::snprintf(caps.mods[0].feats, sizeof caps.mods[0].feats, "fov=deg~90,hud");
    caps.mods[0].builtin = 1;
    join_room_with_caps(caps);

    ASSERT_EQ(t->lobby_mods_count(nullptr), int(std::size(rows)));
    for (int i = 0; i < int(std::size(rows)); ++i) {
        KorviLauncherCNetplayLobbyMod mod{};
        ASSERT_EQ(t->lobby_mods_get(nullptr, i, &mod), 1) << i;
        EXPECT_STREQ(mod.package_id, rows[i].id);
        EXPECT_STREQ(mod.version, rows[i].ver);
        EXPECT_EQ(mod.installed, rows[i].installed) << rows[i].id;
        EXPECT_STREQ(mod.reason, rows[i].reason) << rows[i].id;
    }
    KorviLauncherCNetplayLobbyMod first{};
    ASSERT_EQ(t->lobby_mods_get(nullptr, 0, &first), 1);
    EXPECT_EQ(first.built_in, 1);
    EXPECT_STREQ(first.host_runs, "fov=deg~90\nhud");
    EXPECT_EQ(t->lobby_mods_get(nullptr, int(std::size(rows)), &first), 0);
    EXPECT_EQ(ae_np_lobby_mods_missing(), 4);
    ASSERT_NE(t->lobby_mods_missing, nullptr);
    EXPECT_EQ(t->lobby_mods_missing(nullptr), 4);  // the launcher's count of what it has to fetch
    psx_lobby_disconnect();
    EXPECT_EQ(t->lobby_mods_count(nullptr), 0);
    EXPECT_EQ(ae_np_lobby_mods_missing(), 0);
}

// While the plan cannot be built, the host publishes nothing and cannot create a room, with the reason said.
TEST(lobby_backend_online, a_plan_that_cannot_be_built_publishes_and_creates_nothing) {
    psx_lobby_disconnect();
    FakeMods thirteen;
    for (int i = 0; i < 13; ++i) {
        thirteen.packages.push_back({"p" + std::to_string(i), "1"});
        thirteen.features.push_back({"p" + std::to_string(i), "f"});
    }
    ProviderScope scope(thirteen);
    g_netplay_content_negotiation = 1;
    psx_lobby_handle_server_json("{\"op\":\"welcome\",\"player_id\":\"p1\"}");
    psx_lobby_handle_server_json("{\"op\":\"created\",\"lobby_id\":\"r1\",\"host_player_id\":\"p1\",\"slots\":"
                                 "[{\"slot\":0,\"player_id\":\"p1\",\"display_name\":\"Ann\"}]}");
    testing::internal::CaptureStderr();
    ae_np_push_match_caps(nullptr);
    EXPECT_NE(testing::internal::GetCapturedStderr().find(
                  "vexlan: cannot publish lobby mod plan: too many enabled mods for lobby caps\n"),
              std::string::npos);
    EXPECT_EQ(psx_lobby_match_caps()->valid, 0) << "nothing was published";
    psx_lobby_disconnect();

    char endpoint[96] = "0.0.0.0:0";
    testing::internal::CaptureStdout();
    EXPECT_EQ(ae_np_create("Room", endpoint, "", nullptr, 0, 2), -1);
    EXPECT_NE(testing::internal::GetCapturedStdout().find(
                  "vexlan: cannot create modded lobby: too many enabled mods for lobby caps\n"),
              std::string::npos);
    std::snprintf(endpoint, sizeof endpoint, "0.0.0.0:0");
    EXPECT_EQ(ae_np_create("Room", endpoint, "", nullptr, 1, 2), -1) << "nor a LAN lobby";
    g_netplay_content_negotiation = 0;
}

}  // namespace
