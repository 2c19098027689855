// The room's mod agreement: the files this player still has to select, the labels of another player's list and the
// popup's open rule.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "launcher/launcher_lobby_mods.h"
#include "launcher/launcher_model.h"

namespace {

struct FakeResource {
    const char* id;
    const char* label;
    int required, present;
};

std::map<std::string, std::vector<FakeResource>> g_resources;  // "package/feature"
std::vector<KorviLauncherCNetplayLobbyMod> g_room_mods;

uint32_t resource_count(void*, const char* package, const char* feature) {
    return static_cast<uint32_t>(g_resources[std::string(package) + "/" + feature].size());
}

int resource_get(void*, const char* package, const char* feature, int index, KorviLauncherCModResource* out) {
    const auto& list = g_resources[std::string(package) + "/" + feature];
    if (index < 0 || index >= static_cast<int>(list.size())) return 0;
    std::snprintf(out->id, sizeof out->id, "%s", list[index].id);
    std::snprintf(out->label, sizeof out->label, "%s", list[index].label);
    out->required = list[index].required;
    out->present = list[index].present;
    return 1;
}

KorviLauncherCNetplayLobbyMod room_mod(const char* id, const char* name, int installed, const char* features) {
    KorviLauncherCNetplayLobbyMod mod{};
    std::snprintf(mod.package_id, sizeof mod.package_id, "%s", id);
    std::snprintf(mod.name, sizeof mod.name, "%s", name);
    mod.installed = installed;
    std::snprintf(mod.file_features, sizeof mod.file_features, "%s", features);
    return mod;
}

struct Fixture {
    KorviLauncherCModProvider provider{};
    KorviLauncherCNetplayCallbacks table{};
    LauncherModel model{};

    Fixture() {
        provider.feature_resource_count = resource_count;
        provider.feature_resource_get = resource_get;
        table.lobby_mods_count = [](void*) { return static_cast<int>(g_room_mods.size()); };
        table.lobby_mods_get = [](void*, int i, KorviLauncherCNetplayLobbyMod* out) {
            if (i < 0 || i >= static_cast<int>(g_room_mods.size())) return 0;
            *out = g_room_mods[i];
            return 1;
        };
        model.mod_provider = &provider;
        g_resources = {
            {"arena/music", {{"r1", "Soundtrack disc", 1, 0}, {"r2", "Liner notes", 0, 0}, {"r3", "Cover", 1, 1}}},
            {"arena/voices", {{"r4", "Voice pack", 1, 0}}},
            {"remix/music", {{"r5", "Remix stems", 1, 0}}},
            {"jukebox/tracks", {{"r6", "Soundtrack disc", 1, 0}}},
        };
        g_room_mods = {room_mod("arena", "Arena", 1, "music,,voices"), room_mod("remix", "Remix", 0, "music"),
                       room_mod("jukebox", "Jukebox", 1, "tracks"), room_mod("plain", "Plain", 1, "")};
    }
};

TEST(launcher_lobby_mods, missing_files_are_the_required_unready_ones_of_installed_room_mods) {
    Fixture f;
    const std::vector<LobbyMissingFile> missing = lobby_local_missing_files(&f.model, &f.table);
    // The remix is not installed here; the jukebox needs the same file as the arena, which names it first.
    EXPECT_EQ(lobby_missing_files_key(missing), "arena/music/r1;arena/voices/r4;");
    ASSERT_EQ(missing.size(), 2u);
    EXPECT_EQ(missing[0].package_name, "Arena");

    // This program's back-end publishes no file lists: nothing is ever missing.
    for (auto& mod : g_room_mods) mod.file_features[0] = 0;
    EXPECT_TRUE(lobby_local_missing_files(&f.model, &f.table).empty());
    // Without a provider or the table's slots the list is empty too.
    Fixture g;
    g.table.lobby_mods_get = nullptr;
    EXPECT_TRUE(lobby_local_missing_files(&g.model, &g.table).empty());
    EXPECT_TRUE(lobby_local_missing_files(nullptr, &g.table).empty());
}

TEST(launcher_lobby_mods, another_players_list_reads_as_labels) {
    Fixture f;
    struct Case {
        const LauncherModel* model;
        const char* list;
        const char* labels;
    } cases[] = {
        {&f.model, "arena/music;nonsense;arena/lyrics", "Soundtrack disc, Cover, lyrics"},
        {&f.model, "arena/music;jukebox/tracks;;", "Soundtrack disc, Cover"},
        {&f.model, "", ""},
        {nullptr, "arena/music;remix/music", "music"},
    };
    for (const Case& c : cases) EXPECT_EQ(lobby_files_labels(c.model, c.list), c.labels) << c.list;
}

TEST(launcher_lobby_mods, the_popup_reopens_only_when_the_missing_set_grows) {
    struct Step {
        const char* key;  // null: the player pressed Later
        bool open;
    } steps[] = {
        {"a/f/1;", true},   {nullptr, false},         {"a/f/1;", false}, {"a/f/1;a/f/2;", true}, {nullptr, false},
        {"a/f/2;", false},  {"a/f/2;b/g/3;", true},   {"", false},       {"a/f/1;", true},
    };
    int i = 0;
    for (const Step& s : steps) {
        if (s.key) lobby_mod_files_update(s.key);
        else lobby_mod_files_later();
        EXPECT_EQ(lobby_mod_files_popup_wanted(), s.open) << "step " << i;
        ++i;
    }
}

// The lobby header names the room's mods: the first listed feature that is on, how many more are, or a vanilla
// match; a concealed hidden feature is not named.
TEST(launcher_lobby_mods, the_header_names_the_first_mod_on_and_counts_the_rest) {
    struct Feature {
        const char* name;
        const char* id;
        int enabled, hidden;
    };
    static std::vector<Feature> features;
    const struct {
        std::vector<Feature> features;
        const char* label;
    } cases[] = {
        {{}, "Mods: vanilla match"},
        {{{"Widescreen", "ws", 0, 0}}, "Mods: vanilla match"},
        {{{"Widescreen", "ws", 1, 0}}, "Mods: Widescreen"},
        {{{"Secret", "sec", 1, 1}, {"", "fps60", 1, 0}, {"Widescreen", "ws", 1, 0}, {"Off", "o", 0, 0}},
         "Mods: fps60 +1 more"},
    };
    KorviLauncherCModProvider provider{};
    provider.hide_hidden_features = 1;
    provider.feature_count = [](void*) { return uint32_t(features.size()); };
    provider.feature_get = [](void*, int i, KorviLauncherCModFeature* out) {
        *out = KorviLauncherCModFeature{};
        std::snprintf(out->name, sizeof out->name, "%s", features[i].name);
        std::snprintf(out->id, sizeof out->id, "%s", features[i].id);
        out->enabled = features[i].enabled;
        out->hidden = features[i].hidden;
        return 1;
    };
    LauncherModel model{};
    EXPECT_EQ(lobby_header_mods_label(&model), "LOBBY");
    model.mod_provider = &provider;
    for (const auto& c : cases) {
        features = c.features;
        EXPECT_EQ(lobby_header_mods_label(&model), c.label);
    }
}

}  // namespace
