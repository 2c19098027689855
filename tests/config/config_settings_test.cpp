#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <fstream>
#include <iterator>

#include "config/config_loader.h"
#include "kill_rewrite.h"
#include "test_support.h"

using namespace VexlanV4;
namespace fs = std::filesystem;

namespace {

std::string slurp(const fs::path& file) {
    const auto bytes = vexlan_test::read_file(file);
    return {bytes.begin(), bytes.end()};
}

struct SettingsFile {
    fs::path dir = vexlan_test::temp_dir("settings");
    fs::path file = dir / "settings.toml";
    UserSettings load(const std::string& text) {
        std::ofstream(file) << text;
        return load_user_settings(file);
    }
};

const char* const kHead = "# vexlan user settings - written by the launcher. Safe to hand-edit.\n"
                          "# Overrides the bundled game.toml; the command line overrides this file.\n\n[video]\n";

}  // namespace

TEST(user_settings, reader_drops_bad_keys) {
    EXPECT_FALSE(load_user_settings("").has_renderer);
    SettingsFile s;
    EXPECT_FALSE(load_user_settings(s.dir / "missing.toml").parse_failed);

    UserSettings u = s.load(R"(
[video]
renderer = "OpenGL"
window_width = 639
fov_scale = 2
fullscreen = 7
vsync = "adaptive"
frame_interpolation_fps = 60
aspect_ratio = "16:9"
[hotkeys]
rewind_pad = -1
save_state_menu_pad = 2098151
fast_forward_pad = 2098152
fast_forward_speed = 2.46
fast_forward_mode = "Toggle"
[disc]
selected = -3
path = ""
[quindle_timing]
mode = "EASY"
extra_late = 61
[controller]
p1_mode = "DIGITAL"
p1_analog = true
p3_mode = "dualshock"
p2_analog = false
p2_deadzone = 100
deadzone = 5000
[netplay]
player_name = ""
)");
    EXPECT_FALSE(u.parse_failed);
    EXPECT_FALSE(u.has_renderer);
    EXPECT_FALSE(u.has_window_width);
    EXPECT_TRUE(u.has_fov_scale);
    EXPECT_EQ(u.fov_scale, 2.0);
    EXPECT_TRUE(u.has_fullscreen);
    EXPECT_EQ(u.fullscreen, 0);
    EXPECT_EQ(u.vsync, -1);
    EXPECT_FALSE(u.has_frame_interpolation_fps);
    EXPECT_EQ(u.aspect_num, 16);
    EXPECT_FALSE(u.has_rewind_pad);
    EXPECT_TRUE(u.has_save_state_menu_pad);
    EXPECT_FALSE(u.has_fast_forward_pad);
    EXPECT_EQ(u.fast_forward_speed, 2.5);
    EXPECT_FALSE(u.has_fast_forward_mode);
    EXPECT_EQ(u.disc_selected, 1);
    EXPECT_FALSE(u.has_disc_path);
    EXPECT_EQ(u.quindle_mode, "easy");
    EXPECT_FALSE(u.has_extra_late);
    EXPECT_EQ(u.pad_mode[0], 2);  // mode word read after the analog flag
    EXPECT_EQ(u.pad_mode[1], 2);
    EXPECT_EQ(u.pad_mode[2], 1);
    EXPECT_EQ(u.port_deadzone[0], 5000);
    EXPECT_EQ(u.port_deadzone[1], 100);
    for (bool flag : u.has_port_deadzone) EXPECT_TRUE(flag);
    EXPECT_FALSE(u.has_player_name);

    for (const char* text : {"[video]\nwindow_width = 1280.0\n", "video = 3\n[hotkeys]\nfast_forward_speed = 5.01\n"}) {
        const UserSettings v = s.load(text);
        EXPECT_FALSE(v.parse_failed) << text;
        EXPECT_FALSE(v.has_window_width || v.has_fast_forward_speed) << text;
    }
    EXPECT_TRUE(s.load("x = " + std::string(100000, '[')).parse_failed);
    u = s.load("[video]\nrenderer = 'vulkan'\nwindow_width = 7680\n[oops\n");
    EXPECT_TRUE(u.parse_failed);
    EXPECT_FALSE(u.has_renderer);
    EXPECT_EQ(u.renderer, 1);
}

TEST(user_settings, writer_round_trip_and_format) {
    SettingsFile s;
    ASSERT_TRUE(save_user_settings(s.file, UserSettings{}));
    EXPECT_EQ(slurp(s.file), kHead);

    UserSettings u;
    u.has_renderer = true, u.renderer = 5;
    u.has_fov_scale = true, u.fov_scale = 1.0;
    u.has_vsync = true, u.vsync = -7;
    u.has_fast_forward_speed = true, u.fast_forward_speed = NAN;
    u.has_player_name = true, u.player_name = "A \"quoted\" \\ name\t";
    u.has_disc_path = true, u.disc_path = s.dir / "discs" / "game.cue";
    u.has_bios_path = true, u.bios_path = s.dir.parent_path() / "elsewhere" / "bios.bin";
    u.has_card1 = true, u.card1 = "relative/card.mcd";
    u.has_pad_mode[2] = true, u.pad_mode[2] = 2;
    u.has_turbo_loads = true, u.turbo_loads = true;
    ASSERT_TRUE(save_user_settings(s.file, u));
    const std::string text = slurp(s.file);
    EXPECT_NE(text.find("renderer          = \"software\"\n"), std::string::npos);
    EXPECT_NE(text.find("fov_scale         = 1\n"), std::string::npos);
    EXPECT_NE(text.find("vsync             = \"adaptive\"\n"), std::string::npos);
    EXPECT_NE(text.find("fast_forward_speed = 4\n"), std::string::npos);
    EXPECT_NE(text.find("path = \"discs/game.cue\"\n"), std::string::npos);
    EXPECT_NE(text.find("path = \"" + u.bios_path.string() + "\"\n"), std::string::npos);
    EXPECT_NE(text.find("\n[controller]\np3_mode   = \"digital\"\n"), std::string::npos);
    EXPECT_EQ(text.find("deadzone"), std::string::npos);
    EXPECT_EQ(text.find("turbo_loads"), std::string::npos);

    const UserSettings back = load_user_settings(s.file);
    EXPECT_EQ(back.player_name, u.player_name);
    EXPECT_EQ(back.renderer, 0);
    EXPECT_EQ(back.disc_path, "discs/game.cue");
    EXPECT_EQ(back.card1, "relative/card.mcd");
    EXPECT_EQ(back.pad_mode[2], 2);
    EXPECT_FALSE(back.has_turbo_loads);

    // Read, write, read keeps the same record; the single deadzone key mirrors port 1.
    s.load("[video]\nwindow_width = 1920\nfast_boot = true\n[controller]\np1_deadzone = 100\ndeadzone = 5000\n"
           "[hotkeys]\nfast_forward_speed = 2.46\n[memcard]\nenable2 = false\n[unknown]\nkey = 1\n");
    const UserSettings first = load_user_settings(s.file);
    ASSERT_TRUE(save_user_settings(s.file, first));
    const std::string written = slurp(s.file);
    EXPECT_NE(written.find("deadzone  = 100\n"), std::string::npos);
    EXPECT_NE(written.find("fast_forward_speed = 2.5\n"), std::string::npos);
    EXPECT_EQ(written.find("[unknown]"), std::string::npos);
    const UserSettings second = load_user_settings(s.file);
    ASSERT_TRUE(save_user_settings(s.file, second));
    EXPECT_EQ(slurp(s.file), written);
    EXPECT_EQ(second.window_width, 1920);
    EXPECT_FALSE(second.enable2);
}

// The internal resolution the in-game menu saves: a preset word or a line count, written back the same way.
TEST(user_settings, the_internal_resolution_is_a_preset_word_or_a_line_count) {
    SettingsFile s;
    const struct {
        const char* value;
        bool kept;
        int32_t code;
        const char* written;
    } cases[] = {
        {"\"3X\"", true, -103, "\"3x\""}, {"\"1080p\"", true, 1080, "\"1080p\""}, {"900", true, 900, "900"},
        {"\"display\"", true, -1, "\"display\""}, {"\"sharp\"", false, 0, nullptr}, {"4", true, -104, "\"4x\""},
        {"\"4\"", true, -104, "\"4x\""}, {"100", false, 0, nullptr}, {"0", false, 0, nullptr}, {"9000", false, 0, nullptr},
    };
    for (const auto& c : cases) {
        const UserSettings u = s.load(std::string("[video]\ninternal_resolution = ") + c.value + "\n");
        EXPECT_EQ(u.has_internal_resolution, c.kept) << c.value;
        if (!c.kept) continue;
        EXPECT_EQ(u.internal_resolution, c.code) << c.value;
        ASSERT_TRUE(save_user_settings(s.file, u));
        EXPECT_NE(slurp(s.file).find(std::string("internal_resolution = ") + c.written + "\n"), std::string::npos)
            << slurp(s.file);
        EXPECT_EQ(load_user_settings(s.file).internal_resolution, c.code) << c.value;
    }
}

TEST(user_settings, bad_file_moved_aside_and_failed_write_keeps_old) {
    SettingsFile s;
    std::ofstream(s.dir / "settings.toml.bad") << "older";
    const UserSettings u = s.load("[video\nrenderer = 'vulkan'\n");
    ASSERT_TRUE(u.parse_failed);
    const fs::path bad = move_bad_settings_aside(s.file);
    EXPECT_EQ(bad, s.dir / "settings.toml.bad");
    EXPECT_EQ(slurp(bad), "[video\nrenderer = 'vulkan'\n");
    EXPECT_FALSE(fs::exists(s.file));
    EXPECT_TRUE(move_bad_settings_aside(s.file).empty());

    // The old file stays whole when the new one cannot be written: the temp file goes in the same folder.
    std::ofstream(s.file) << "[video]\nfast_boot = true\n";
    fs::permissions(s.dir, fs::perms::owner_read | fs::perms::owner_exec);
    UserSettings w;
    w.has_fast_boot = true;
    const bool written = save_user_settings(s.file, w);
    fs::permissions(s.dir, fs::perms::owner_all);
    if (!written) { EXPECT_EQ(slurp(s.file), "[video]\nfast_boot = true\n"); }
}

TEST(user_settings, relative_to_folder_and_pad_words) {
    const fs::path dir = vexlan_test::temp_dir("relative");
    EXPECT_EQ(relative_to_folder(dir / "a" / ".." / "b" / "c.bin", dir), fs::path("b/c.bin"));
    EXPECT_EQ(relative_to_folder(dir.parent_path() / "x.bin", dir), dir.parent_path() / "x.bin");
    EXPECT_EQ(relative_to_folder("rel/x.bin", dir), fs::path("rel/x.bin"));
    EXPECT_EQ(pad_mode_from_settings_string("Hybrid", 7), 1);
    EXPECT_EQ(pad_mode_from_settings_string("DIGITAL", 7), 2);
    EXPECT_EQ(pad_mode_from_settings_string("", 7), 7);
    EXPECT_EQ(pad_mode_to_string(5), "analog");
}

// The player's own choices about their files survive a rewrite: a settings file they made private stays private, and
// a game.toml they keep elsewhere behind a link is edited there, the link left in place.
TEST(durable_settings, a_private_settings_file_stays_private_and_a_linked_game_toml_stays_a_link) {
    SettingsFile s;
    std::ofstream(s.file) << "[video]\n";
    ASSERT_EQ(::chmod(s.file.c_str(), 0600), 0);
    UserSettings u;
    u.has_fast_boot = true, u.fast_boot = true;
    ASSERT_TRUE(save_user_settings(s.file, u));
    struct stat st {};
    ASSERT_EQ(::stat(s.file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_NE(slurp(s.file).find("fast_boot"), std::string::npos);

    fs::create_directories(s.dir / "mine");
    std::ofstream(s.dir / "mine" / "game.toml", std::ios::binary) << "[controller]\nmultitap_analog = false\n";
    fs::create_symlink("mine/game.toml", s.dir / "game.toml");
    ASSERT_TRUE(upsert_game_toml_controller_bool(s.dir / "game.toml", "multitap_analog", true));
    EXPECT_TRUE(fs::is_symlink(s.dir / "game.toml"));
    EXPECT_EQ(slurp(s.dir / "mine" / "game.toml"), "[controller]\nmultitap_analog = true\n");
}

// A settings write killed at any point leaves the file as it was before or after, never a mix or a stub.
TEST(durable_settings, kill_rewrite_leaves_the_settings_old_or_new_whole) {
    SettingsFile s;
    s.file = vexlan_test::kill_rewrite_dir("settings") / "settings.toml";
    UserSettings first, second;
    first.has_player_name = true, first.player_name = std::string(3000, 'a');
    second.has_player_name = true, second.player_name = std::string(5000, 'b');
    std::vector<std::string> versions;
    for (const UserSettings* u : {&first, &second}) {
        ASSERT_TRUE(save_user_settings(s.file, *u));
        versions.push_back(slurp(s.file));
    }
    const std::string torn = vexlan_test::kill_during_rewrites(s.file, versions, 200, [&](size_t v) {
        save_user_settings(s.file, v ? second : first);
    });
    EXPECT_EQ(torn, "");
}

TEST(game_toml_controller_edit, upsert_cases) {
    const fs::path dir = vexlan_test::temp_dir("upsert");
    const fs::path file = dir / "game.toml";
    struct Case {
        const char* before;
        const char* after;
    };
    const Case cases[] = {
        {"[controller]\nmultitap_analog=false\n", "[controller]\nmultitap_analog = true\n"},
        {"[controller] # pads\n  multitap_analog   = false  # old\nx = 1\n",
         "[controller] # pads\nmultitap_analog = true\nx = 1\n"},
        {"[controller]\nmultitap_analog_extra = 1\n\n\n[video]\nx = 1",
         "[controller]\nmultitap_analog_extra = 1\nmultitap_analog = true\n\n\n[video]\nx = 1"},
        {"[controller]\n# multitap_analog = false\n", "[controller]\n# multitap_analog = false\nmultitap_analog = true\n"},
        {"[controller]\r\na = 1\r\n", "[controller]\na = 1\nmultitap_analog = true\n"},
        {"[game]\r\nname = 'x'", "[game]\r\nname = 'x'\n\n[controller]\nmultitap_analog = true\n"},
        {"[[controller]]\n", "[[controller]]\n\n[controller]\nmultitap_analog = true\n"},
    };
    for (const auto& c : cases) {
        std::ofstream(file, std::ios::binary) << c.before;
        ASSERT_TRUE(upsert_game_toml_controller_bool(file, "multitap_analog", true)) << c.before;
        EXPECT_EQ(slurp(file), c.after) << c.before;
    }
    fs::remove(file);
    ASSERT_TRUE(upsert_game_toml_controller_bool(file, "multitap", false));
    EXPECT_EQ(slurp(file), "\n[controller]\nmultitap = false\n");
    EXPECT_FALSE(upsert_game_toml_controller_bool(file, "", true));
    EXPECT_FALSE(upsert_game_toml_controller_bool(file, nullptr, true));
    EXPECT_EQ(slurp(file), "\n[controller]\nmultitap = false\n");
}
