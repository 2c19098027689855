#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "launcher/binds/kvu_pad_binds.h"
#include "launcher/binds/launcher_binds.h"
#include "launcher/launcher_input.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_platform.h"
#include "tests/launcher/binds/launcher_binds_fixture.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

std::string read_text(const fs::path& path) {
    const auto bytes = vexlan_test::read_file(path);
    return std::string(bytes.begin(), bytes.end());
}

void write_text(const fs::path& path, const std::string& text) {
    vexlan_test::write_file(path, std::vector<uint8_t>(text.begin(), text.end()));
}

std::string label(const PadBindSpec& spec, const std::string& path, const char* key, int index, int size = 48) {
    char out[48];
    kvu_pad_binds_label(&spec, path.c_str(), key, index, out, size);
    return out;
}

TEST(gamepad_profile_store, a_new_file_gets_the_header_and_defaults) {
    const fs::path dir = vexlan_test::temp_dir("gamepad_profile_new");
    const std::string psx = (dir / "input.ini").string(), snes = (dir / "snes.ini").string();
    kvu_psx_pad_binds_init(psx.c_str());
    const std::string text = read_text(psx);
    EXPECT_EQ(text.rfind("; Vexlan input mapping. PSX buttons", 0), 0u);
    EXPECT_NE(text.find("[controller]\nenabled = true\ndevice = 0\ndeadzone = 3277\n\n[mapping]\nup        = dpup\n"),
              std::string::npos);
    EXPECT_NE(text.find("rs_right  = rightx+\n\n"), std::string::npos);
    EXPECT_EQ(text.find("\n[gamepads]\n"), std::string::npos);
    kvu_snes_pad_binds_init(snes.c_str());
    EXPECT_NE(read_text(snes).find("[mapping]\nup          = dpup\n"), std::string::npos);  // automatic width 11
    EXPECT_EQ(kvu_psx_pad_binds_deadzone(psx.c_str(), "nothing"), 10);
    EXPECT_EQ(kvu_snes_pad_binds_deadzone(snes.c_str(), ""), 10);
    EXPECT_EQ(kvu_n64_pad_binds_deadzone((dir / "n64.ini").string().c_str(), "x"), 15);
}

TEST(gamepad_profile_store, reading_heals_and_keeps_foreign_lines) {
    const fs::path dir = vexlan_test::temp_dir("gamepad_profile_read");
    const std::string path = (dir / "input.ini").string();
    write_text(path,
               "; mine\n[controller]\nenabled = true\n\n[mapping]\nup = dpdown\ndown = dpdown\ncross = a, b\n"
               "circle = NONE\nsquare = Disabled\n[mapping.ABCDEF0123456789]\ndeadzone = 250\nname = Pad One\n"
               "l1 = x\n[mapping.00112233]\ndeadzone = -4\nleft = dpright\nright = dpleft\n[extra]\nkeep = 1\n");
    kvu_psx_pad_binds_init(path.c_str());
    EXPECT_EQ(label(kPsxPadSpec, path, "", 0), "dpup");  // healed: down keeps dpdown
    EXPECT_EQ(label(kPsxPadSpec, path, "", 6), "a");
    EXPECT_EQ(label(kPsxPadSpec, path, "", 5), "b");  // unbound in the base: the default shows
    EXPECT_EQ(kvu_psx_pad_binds_deadzone(path.c_str(), "abcdef0123456789"), 100);
    EXPECT_EQ(kvu_psx_pad_binds_deadzone(path.c_str(), "00112233"), 0);
    EXPECT_EQ(kvu_psx_pad_binds_deadzone(path.c_str(), "ABCDEF0123456789"), 10);  // keys are exact
    EXPECT_EQ(label(kPsxPadSpec, path, "abcdef0123456789", 8), "x");
    EXPECT_EQ(label(kPsxPadSpec, path, "00112233", 2), "dpright");  // a swap stays
    const std::string text = read_text(path);
    EXPECT_EQ(text.rfind("; mine\n[controller]\nenabled = true\n[extra]\nkeep = 1\n[gamepads]\n"
                         "abcdef0123456789 = Pad One\n\n[mapping]\nup        = dpup\ndown      = dpdown\n", 0),
              0u)
        << text;
    EXPECT_NE(text.find("circle    = none\n"), std::string::npos);
    EXPECT_NE(text.find("[mapping.abcdef0123456789]\ndeadzone  = 100\nname_custom = 0\n"), std::string::npos);
    EXPECT_EQ(text.find("name = Pad One"), std::string::npos);
}

TEST(gamepad_profile_store, stick_keys_are_added_once) {
    const fs::path dir = vexlan_test::temp_dir("gamepad_profile_legacy");
    const std::string path = (dir / "input.ini").string();
    write_text(path, "[mapping]\nup = dpup\n");
    kvu_psx_pad_binds_init(path.c_str());
    const std::string text = read_text(path);
    EXPECT_NE(text.find("ls_up     = lefty-\n"), std::string::npos);
    write_text(path, text + "; hand edit\n");
    kvu_psx_pad_binds_init(path.c_str());
    EXPECT_EQ(read_text(path), text + "; hand edit\n");  // has stick keys, nothing to heal: untouched
}

TEST(gamepad_profile_store, profiles_names_and_limits) {
    const fs::path dir = vexlan_test::temp_dir("gamepad_profile_names");
    const std::string path = (dir / "input.ini").string();
    const char* p = path.c_str();
    kvu_psx_pad_binds_remember(p, "0123456789abcdef0123456789abcdef", "Gamepad", 30);
    kvu_psx_pad_binds_remember(p, "short1", "", -1);
    char key[40], name[64];
    ASSERT_EQ(kvu_psx_pad_binds_known_at(p, 0, key, sizeof key, name, sizeof name), 1);
    EXPECT_STREQ(key, "0123456789abcdef0123456789abcdef");
    EXPECT_STREQ(name, "Controller \xE2\x80\xA6" "89abcdef");
    ASSERT_EQ(kvu_psx_pad_binds_known_at(p, 1, key, sizeof key, name, sizeof name), 1);
    EXPECT_STREQ(name, "Controller");
    EXPECT_EQ(kvu_psx_pad_binds_known_at(p, 2, key, sizeof key, name, sizeof name), 0);
    EXPECT_EQ(kvu_psx_pad_binds_deadzone(p, "0123456789abcdef0123456789abcdef"), 30);
    // A named profile without a name stays out of [gamepads].
    EXPECT_EQ(read_text(path).find("\n[gamepads]\n"), std::string::npos);

    kvu_psx_pad_binds_rename(p, "short1", "Mine");
    kvu_psx_pad_binds_remember(p, "short1", "Vendor Name", -1);  // a custom name stays
    kvu_psx_pad_binds_name(p, "short1", name, sizeof name);
    EXPECT_STREQ(name, "Mine");
    EXPECT_EQ(kvu_psx_pad_binds_name_is_custom(p, "short1"), 1);
    EXPECT_NE(read_text(path).find("[gamepads]\nshort1 = Mine\n\n"), std::string::npos);

    for (int i = 2; i < 16; i++) kvu_psx_pad_binds_remember(p, ("pad" + std::to_string(i)).c_str(), "P", -1);
    EXPECT_EQ(kvu_psx_pad_binds_known_count(p), 16);
    const std::string before = read_text(path);
    kvu_psx_pad_binds_remember(p, "pad17", "Seventeenth", -1);
    EXPECT_EQ(kvu_psx_pad_binds_known_count(p), 16);
    EXPECT_EQ(read_text(path), before);
    kvu_psx_pad_binds_delete(p, "pad2");
    EXPECT_EQ(kvu_psx_pad_binds_known_count(p), 15);
}

TEST(gamepad_profile_store, labels_and_bindings) {
    const fs::path dir = vexlan_test::temp_dir("gamepad_profile_labels");
    const std::string path = (dir / "input.ini").string();
    const char* p = path.c_str();
    EXPECT_EQ(label(kPsxPadSpec, path, "", 24, 5), "(unb");
    EXPECT_EQ(label(kPsxPadSpec, path, "", 0), "dpup");
    kvu_psx_pad_binds_set(p, "pad", 4, 2, 0, -1);  // triangle: left stick pushed left
    EXPECT_EQ(label(kPsxPadSpec, path, "pad", 4), "leftx-");
    kvu_psx_pad_binds_set(p, "pad", 5, 1, 2, 0);  // circle: button X
    EXPECT_EQ(label(kPsxPadSpec, path, "pad", 5), "x");
    kvu_psx_pad_binds_set(p, "pad", 6, 0, 0, 0);  // unbound in the profile: the base shows
    EXPECT_EQ(label(kPsxPadSpec, path, "pad", 6), "a");
    EXPECT_NE(read_text(path).find("cross     = none\n"), std::string::npos);
    kvu_psx_pad_binds_reset(p, "pad");
    EXPECT_EQ(label(kPsxPadSpec, path, "pad", 4), "y");
}

TEST(gamepad_profile_store, path_and_legacy_helpers) {
    struct {
        const char* base;
        const char* file;
        int size;
        const char* want;
    } cases[] = {{"/a/b/keybinds.ini", "input.ini", 64, "/a/b/input.ini"},
                 {"keybinds.ini", "input.ini", 64, "input.ini"},
                 {nullptr, "input.ini", 64, "input.ini"},
                 {"/a/b/keybinds.ini", "", 64, ""},
                 {"/a/b/keybinds.ini", "input.ini", 8, "/a/b/in"}};
    for (const auto& c : cases) {
        char out[64] = "x";
        kvu_pad_binds_sibling_path(c.base, c.file, out, c.size);
        EXPECT_STREQ(out, c.want) << (c.base ? c.base : "null");
    }
    EXPECT_STREQ(kvu_snes_pad_binds_legacy_token("DPadUp"), "dpup");
    EXPECT_STREQ(kvu_snes_pad_binds_legacy_token("lb"), "leftshoulder");
    EXPECT_EQ(kvu_snes_pad_binds_legacy_token("dpadupdpadupdpadupdpadu"), nullptr);
    EXPECT_EQ(kvu_snes_pad_binds_index_from_ui(10), 5);
    EXPECT_EQ(kvu_snes_pad_binds_index_from_ui(12), -1);
}

}  // namespace

namespace {

LauncherGamepadState pad(uint32_t id, const char* name, const char* guid) {
    LauncherGamepadState s{};
    s.id = id;
    std::snprintf(s.name, sizeof s.name, "%s", name);
    std::snprintf(s.guid, sizeof s.guid, "%s", guid);
    return s;
}

// Two PS1 players on gamepads.
struct TwoPads : PsxBindsModel {
    static KorviLauncherCSettings on_pads() {
        KorviLauncherCSettings settings{};
        settings.player_source[0] = settings.player_source[1] = 2;
        return settings;
    }
    explicit TwoPads(const char* tag) : PsxBindsModel(tag, on_pads()) { load(); }
};

constexpr const char* kPadA = "030000005e0400008e02000010010000";
constexpr const char* kPadB = "03000000de2800000001000000000000";

TEST(gamepad_profile_matching, connected_pads_go_to_the_players) {
    TwoPads t("gamepad_profile_match_two");
    const LauncherGamepadState two[2] = {pad(4, "Pad A", kPadA), pad(9, "Gamepad", kPadB)};
    launcher_binds_sync_psx_pad_sources(&t.m, two, 2);
    EXPECT_STREQ(t.m.settings.player_pad_id[0], kPadA);
    EXPECT_STREQ(t.m.settings.player_pad_id[1], kPadB);
    EXPECT_EQ(t.m.player_pad_device[1], 9);
    EXPECT_STREQ(t.m.player_pad_name[0], "Pad A");
    EXPECT_STREQ(launcher_model_player_src_label(&t.m, 1), kPadB);  // "Gamepad" is no name: the id shows

    // Unplugged: the names stay (remembered or fallback), the device goes.
    launcher_binds_sync_psx_pad_sources(&t.m, nullptr, 0);
    EXPECT_EQ(t.m.player_pad_device[0], 0);
    EXPECT_STREQ(t.m.player_pad_name[0], "Pad A");
    EXPECT_STREQ(t.m.settings.player_pad_id[0], kPadA);

    // A user-given name survives a pad that reports another; a vendor name follows the pad and is recorded.
    launcher_binds_rename_psx_gamepad(&t.m, 1, "Mine");
    const LauncherGamepadState renamed[2] = {pad(4, "Pad A v2", kPadA), pad(9, "Pad B", kPadB)};
    launcher_binds_sync_psx_pad_sources(&t.m, renamed, 2);
    EXPECT_STREQ(t.m.player_pad_name[0], "Mine");
    EXPECT_STREQ(t.m.player_pad_name[1], "Pad B");
    char name[64];
    kvu_psx_pad_binds_name(launcher_binds_pad_profile_path(), kPadB, name, sizeof name);
    EXPECT_STREQ(name, "Pad B");

    // Deleting the pad both players use puts both on the keyboard.
    std::snprintf(t.m.settings.player_pad_id[1], 40, "%s", kPadA);
    launcher_binds_delete_psx_gamepad(&t.m, 2);
    for (int p = 0; p < 2; p++) {
        EXPECT_EQ(t.m.settings.player_source[p], 1) << p;
        EXPECT_STREQ(t.m.settings.player_pad_id[p], "") << p;
        EXPECT_STREQ(t.m.player_pad_name[p], "") << p;
    }
}

TEST(gamepad_profile_matching, one_pad_and_remembered_pads) {
    TwoPads t("gamepad_profile_match_one");
    const LauncherGamepadState one = pad(2, "Gamepad", kPadB);
    launcher_binds_sync_psx_pad_sources(&t.m, &one, 1);
    EXPECT_STREQ(t.m.settings.player_pad_id[0], kPadB);
    EXPECT_STREQ(t.m.settings.player_pad_id[1], kPadB);  // the first pad is the fallback choice
    launcher_binds_hydrate_psx_pad_names(&t.m);  // no remembered name: the fallback
    EXPECT_STREQ(t.m.player_pad_name[0], "Controller \xE2\x80\xA6" "00000000");

    // No pad connected: a player without one takes the first remembered pad nobody holds, with no device.
    kvu_psx_pad_binds_remember(launcher_binds_pad_profile_path(), kPadB, "Pad B", -1);
    kvu_psx_pad_binds_remember(launcher_binds_pad_profile_path(), kPadA, "Pad A", 25);
    launcher_model_set_source(&t.m, 1, 2, 0, nullptr, nullptr);
    launcher_binds_sync_psx_pad_sources(&t.m, nullptr, 0);
    EXPECT_STREQ(t.m.settings.player_pad_id[1], kPadA);
    EXPECT_STREQ(t.m.player_pad_name[1], "Pad A");
    EXPECT_EQ(t.m.player_pad_device[1], 0);
    launcher_binds_apply_psx_pad_profile(&t.m, 1);
    EXPECT_EQ(t.m.settings.player_deadzone[1], 25);

    // Play: each gamepad player's pad is saved with its deadzone.
    t.m.settings.player_deadzone[0] = 40;
    launcher_binds_prepare_psx_launch(&t.m, &one, 1);
    EXPECT_EQ(kvu_psx_pad_binds_deadzone(launcher_binds_pad_profile_path(), kPadB), 40);
}

}  // namespace
