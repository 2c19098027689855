#include "launcher/launcher_prefs.h"

#include <gtest/gtest.h>

#include <string>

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

struct PrefsFile {
    fs::path dir = vexlan_test::temp_dir("launcher_prefs");
    std::string path = (dir / "config.ini").string();
    KorviLauncherCGameInfo game{};
    KorviLauncherCSettings settings{};
    PrefsFile() {
        game.console_name = "Super Nintendo";
        game.config_ini_path = path.c_str();
        game.offer_vsync = 1;
        game.offer_shader = 1;
        settings.volume = 70;
        settings.vsync = 1;
    }
};

const char kSample[] =
    "# shared with the game\n"
    "[Graphics]\n"
    "WindowScale = 3\n"
    "OutputMethod = opengl\n"
    "VSync = false\n"
    "Shader = shaders/crt#1.glsl\n"
    "FrameBlend = 1\n"
    "[Sound]\n"
    "Volume = 50 ; a note\n"
    "VSync = adaptive\n"
    "AudioFreq = 44100\n"
    "[rewind]\n"
    "enabled = TRUE\n"
    "[Controller]\n"
    "SourceP2 = 2\n"
    "GuidP1 = 03000000de280000ff11000001000000\n"
    "[Game]\n"
    "Cheats = on\n";

TEST(launcher_prefs, reading_takes_valid_offered_keys_only) {
    PrefsFile f;
    write_text(f.path, kSample);
    launcher_settings_load(&f.settings, &f.game);
    EXPECT_EQ(f.settings.window_scale, 3);
    EXPECT_EQ(f.settings.output_method, 2);
    EXPECT_EQ(f.settings.vsync, 2);                              // "false"; the VSync under [Sound] is not read
    EXPECT_STREQ(f.settings.shader_path, "shaders/crt#1.glsl");  // text keeps what follows a "#"
    EXPECT_EQ(f.settings.frame_blend, 0);                        // frame blending not offered
    EXPECT_EQ(f.settings.volume, 50);
    EXPECT_EQ(f.settings.audio_rate, 44100);
    EXPECT_EQ(f.settings.rewind_enabled, 0);  // rewind not offered
    EXPECT_EQ(f.settings.player_source[1], 2);
    EXPECT_STREQ(f.settings.player_pad_id[0], "03000000de280000ff11000001000000");

    f.game.offer_rewind = 1;
    launcher_settings_load(&f.settings, &f.game);
    EXPECT_EQ(f.settings.rewind_enabled, 1);
}

TEST(launcher_prefs, bad_values_are_reported_with_file_and_key_and_keep_the_old_value) {
    PrefsFile f;
    const struct {
        const char* line;
        const char* key;
    } cases[] = {{"[Sound]\nVolume = 101\n", "[Sound] Volume"},
                 {"[Sound]\nVolume = 50abc\n", "[Sound] Volume"},
                 {"[Graphics]\nVSync = sometimes\n", "[Graphics] VSync"},
                 {"[Graphics]\nOutputMethod = Metal\n", "[Graphics] OutputMethod"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        write_text(f.path, c.line);
        testing::internal::CaptureStderr();
        launcher_settings_load(&f.settings, &f.game);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find(f.path + ":2"), std::string::npos) << err;
        EXPECT_NE(err.find(c.key), std::string::npos) << err;
        EXPECT_EQ(f.settings.volume, 70);
        EXPECT_EQ(f.settings.vsync, 1);
        EXPECT_EQ(f.settings.output_method, 0);
    }
}

TEST(launcher_prefs, saving_rewrites_only_changed_keys_in_place) {
    PrefsFile f;
    write_text(f.path, kSample);
    launcher_settings_load(&f.settings, &f.game);
    const KorviLauncherCSettings snapshot = f.settings;

    launcher_settings_save(&f.settings, &snapshot, &f.game);
    EXPECT_EQ(read_text(f.path), kSample);  // an unchanged run writes nothing

    f.settings.volume = 90;
    f.settings.vsync = 3;
    f.settings.skip_launcher = 1;
    f.settings.player_source[0] = 2;
    f.settings.window_scale = 9;  // out of range: not written
    launcher_settings_save(&f.settings, &snapshot, &f.game);
    std::string expected = kSample;
    expected.replace(expected.find("VSync = false"), 13, "VSync = adaptive");
    expected.replace(expected.find("Volume = 50 ; a note"), 20, "Volume = 90");
    expected.insert(expected.find("[Game]"), "SourceP1 = 2\n");
    expected += "\n[General]\nSkipLauncher = 1\n\n[GamepadMap]\nEnableGamepad1 = true\n";
    EXPECT_EQ(read_text(f.path), expected);
    EXPECT_FALSE(fs::exists(f.path + ".tmp"));

    // Read back, the file gives the values that were saved.
    KorviLauncherCSettings again = snapshot;
    launcher_settings_load(&again, &f.game);
    EXPECT_EQ(again.volume, 90);
    EXPECT_EQ(again.vsync, 3);
    EXPECT_EQ(again.skip_launcher, 1);
}

TEST(launcher_prefs, other_consoles_neither_read_nor_write) {
    PrefsFile f;
    f.game.console_name = "PLAYSTATION";
    write_text(f.path, kSample);
    launcher_settings_load(&f.settings, &f.game);
    EXPECT_EQ(f.settings.volume, 70);
    KorviLauncherCSettings changed = f.settings;
    changed.volume = 10;
    launcher_settings_save(&changed, &f.settings, &f.game);
    EXPECT_EQ(read_text(f.path), kSample);
    EXPECT_FALSE(launcher_settings_supported(nullptr));
}

TEST(launcher_ini_editor, one_key_of_one_section_changes_and_the_rest_stays) {
    const fs::path dir = vexlan_test::temp_dir("launcher_ini_editor");
    const std::string path = (dir / "config.ini").string();
    const struct {
        const char* name;
        const char* before;
        const char* section;
        const char* key;
        const char* after;
    } cases[] = {
        {"live key replaced, prefix key untouched", "[KeyMap]\nPauseDimmed = P\nPause = Q\n", "KeyMap", "Pause",
         "[KeyMap]\nPauseDimmed = P\nPause = X\n"},
        {"carriage returns dropped", "[KeyMap]\r\nTurbo = Tab\r\nOther = 1\r\n", "KeyMap", "Turbo",
         "[KeyMap]\nTurbo = X\nOther = 1\n"},
        {"commented assignment un-commented", "[KeyMap]\nA = 1\n# Turbo = Tab\n", "keymap", "Turbo",
         "[KeyMap]\nA = 1\nTurbo = X\n"},
        {"live key wins over a commented one", "[KeyMap]\n#Turbo = Tab\n  Turbo\t= Y\n", "KeyMap", "Turbo",
         "[KeyMap]\n#Turbo = Tab\nTurbo = X\n"},
        {"inserted before blank lines that separate sections", "[KeyMap]\nA = 1\n\n\n[Other]\nB = 2\n", "KeyMap",
         "Turbo", "[KeyMap]\nA = 1\nTurbo = X\n\n\n[Other]\nB = 2\n"},
        {"a blank before the bracket names another section", "[KeyMap ]\nTurbo = 1\n", "KeyMap", "Turbo",
         "[KeyMap ]\nTurbo = 1\n\n[KeyMap]\nTurbo = X\n"},
        {"only the first section of a name is edited", "[KeyMap]\nA = 1\n[Other]\n[KeyMap]\nTurbo = 2\n", "KeyMap",
         "Turbo", "[KeyMap]\nA = 1\nTurbo = X\n[Other]\n[KeyMap]\nTurbo = 2\n"},
        {"missing section appended after a blank line", "[Other]\nB = 2", "KeyMap", "Turbo",
         "[Other]\nB = 2\n\n[KeyMap]\nTurbo = X\n"},
        {"empty file", "", "KeyMap", "Turbo", "[KeyMap]\nTurbo = X\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_text(path, c.before);
        ASSERT_TRUE(launcher_ini_kv_write(path, c.section, c.key, "X"));
        EXPECT_EQ(read_text(path), c.after);
    }
}

}  // namespace
