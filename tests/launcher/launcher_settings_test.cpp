// Display and audio settings that reach the game: the internal resolution and the audio buffer chosen in the
// window come back in the settings block and the mod selection, shader presets are found and recognised, and the
// chosen shader survives settings.toml.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/config_loader.h"
#include "launcher/launcher_shaders.h"
#include "launcher/launcher_ui_kit.h"
#include "launcher/mods/launcher_mods.h"
#include "launcher_run_fixture.h"

namespace {

namespace fs = std::filesystem;

// The low-latency audio feature with its buffer option, as the mod runtime lists it.
std::string g_target_ms = "100";
int g_option_sets;

uint32_t one_feature(void*) { return 1; }
int audio_feature(void*, int index, KorviLauncherCModFeature* out) {
    if (index != 0) return 0;
    *out = {};
    std::snprintf(out->package_id, sizeof out->package_id, "psx.audio.low-latency");
    std::snprintf(out->id, sizeof out->id, "low-latency-audio");
    std::snprintf(out->name, sizeof out->name, "Low-latency audio");
    out->enabled = 1;
    out->option_count = 1;
    return 1;
}
int buffer_option(void*, const char*, const char*, int index, KorviLauncherCModOption* out) {
    if (index != 0) return 0;
    *out = {};
    std::snprintf(out->id, sizeof out->id, "target_ms");
    std::snprintf(out->value, sizeof out->value, "%s", g_target_ms.c_str());
    out->type = 2;
    out->min = 20;
    out->max = 180;
    out->step = 5;
    return 1;
}
int set_buffer(void*, const char*, const char*, const char* option, const char* value) {
    g_option_sets++;
    if (std::string(option) != "target_ms") return 0;
    g_target_ms = value;
    return 1;
}
int enable_feature(void*, const char*, const char*, int) { return 1; }

void touch(const fs::path& path) { vexlan_test::write_file(path, std::vector<uint8_t>{'/', '/'}); }

}  // namespace

TEST(launcher_settings, shader_presets_are_found_named_and_sorted) {
    const fs::path root = vexlan_test::temp_dir("launcher_settings_presets") / "shaders";
    fs::create_directories(root / "handheld");
    fs::create_directories(root / "_internal");
    touch(root / "crt-lottes_fast.glslp");
    touch(root / "handheld" / "lcd.glsl");
    touch(root / "_internal" / "blur.glsl");
    touch(root / ".hidden.glsl");
    touch(root / "README.txt");
    touch(root / "x.GLSLP");
    std::vector<std::string> names, paths;
    for (const ShaderPresetEntry& e : launcher_shader_presets(root.string())) {
        names.push_back(e.name);
        paths.push_back(e.path);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"Crt Lottes Fast", "Handheld Lcd", "X"}));
    ASSERT_EQ(paths.size(), 3u);
    EXPECT_EQ(paths[1], (root / "handheld" / "lcd.glsl").generic_string());
    EXPECT_TRUE(launcher_shader_presets((root / "missing").string()).empty());

    // A stored path names a preset whatever its spelling; a missing or empty one names none.
    const std::string preset = paths[0];
    EXPECT_TRUE(shader_path_matches(preset.c_str(), (root / "handheld" / ".." / "crt-lottes_fast.glslp").c_str()));
    EXPECT_FALSE(shader_path_matches(preset.c_str(), paths[2].c_str()));
    EXPECT_FALSE(shader_path_matches(preset.c_str(), ""));
    EXPECT_FALSE(shader_path_matches(preset.c_str(), nullptr));
    EXPECT_FALSE(shader_path_matches(preset.c_str(), (root / "gone.glsl").c_str()));
}

TEST(launcher_settings, audio_buffer_slider_positions_and_captions) {
    const struct {
        int value, position;
        const char* caption;
    } cases[] = {{72, 10, "More reserve"}, {10, 0, "Experimental"},   {500, 32, "More reserve"},
                 {20, 0, "Experimental / Unstable"}, {70, 10, "Recommended"}, {45, 5, "Experimental"},
                 {180, 32, "More reserve"}};
    for (const auto& c : cases) {
        EXPECT_EQ(audio_buffer_position(c.value), c.position) << c.value;
        EXPECT_STREQ(audio_buffer_category(c.value), c.caption) << c.value;
    }
}

TEST(launcher_settings, a_chosen_shader_survives_settings_toml) {
    const fs::path file = vexlan_test::temp_dir("launcher_settings_toml") / "settings.toml";
    const fs::path shader = file.parent_path() / "shaders" / "crt.glslp";
    VexlanV4::UserSettings u;
    u.has_post_shader = true;
    u.post_shader = shader;
    ASSERT_TRUE(VexlanV4::save_user_settings(file, u));
    VexlanV4::UserSettings back = VexlanV4::load_user_settings(file);
    EXPECT_TRUE(back.has_post_shader);
    EXPECT_EQ(back.post_shader, shader);

    u.post_shader.clear();  // no shader is remembered as such
    ASSERT_TRUE(VexlanV4::save_user_settings(file, u));
    back = VexlanV4::load_user_settings(file);
    EXPECT_TRUE(back.has_post_shader);
    EXPECT_TRUE(back.post_shader.empty());
}

TEST(launcher_settings, internal_resolution_and_audio_buffer_chosen_in_the_window_reach_the_game) {
    LauncherScriptRun r("launcher_settings_window");
    static const char* const kLabels[] = {"Native", "2x", "4x"};
    static const int32_t kValues[] = {1, 2, 4};
    r.game.internal_resolution_labels = kLabels;
    r.game.internal_resolution_values = kValues;
    r.game.internal_resolution_count = 3;
    r.settings.internal_resolution = 1;
    KorviLauncherCModProvider p{};
    p.feature_count = one_feature;
    p.feature_get = audio_feature;
    p.feature_option_get = buffer_option;
    p.feature_set_option = set_buffer;
    p.feature_enable = enable_feature;
    r.game.mod_provider = &p;
    g_target_ms = "100";
    g_option_sets = 0;

    // Two looks first: where the rows are, then where the open list puts its choices.
    ASSERT_EQ(r.run("view:settings;wait:3;quit"), 1);
    const std::string open_list = click_on("internal_resolution");
    const std::string reset = click_on("audio_buffer_reset");
    ASSERT_FALSE(open_list.empty());
    ASSERT_FALSE(reset.empty());
    ASSERT_EQ(r.run("view:settings;wait:2;" + open_list + ";wait:3;quit"), 1);
    const std::string four = click_on("internal_resolution:4x");
    ASSERT_FALSE(four.empty());
    EXPECT_EQ(r.settings.internal_resolution, 1);
    EXPECT_EQ(g_option_sets, 0);

    EXPECT_EQ(r.run("view:settings;wait:2;" + open_list + ";wait:3;" + four + ";wait:2;" + reset + ";wait:2;" +
                    click_play() + ";wait:5"),
              0);
    EXPECT_EQ(r.settings.internal_resolution, 4);
    EXPECT_EQ(g_target_ms, "70");
    EXPECT_EQ(g_option_sets, 1);
}

namespace {

TEST(launcher_settings, the_page_uses_two_columns_only_when_each_holds_its_widest_row) {
    // Widest label 200, gap 16: a column needs 200 + 150 + 48 = 398, so two columns from 2 x 398 + 16 = 812.
    const struct {
        float available;
        bool two;
        float width;
    } cases[] = {{812, true, 398}, {811, false, 811}, {1016, true, 500}, {0, false, 0}};
    for (const auto& c : cases) {
        float width = -1;
        EXPECT_EQ(launcher_settings_columns(c.available, 16, 200, &width), c.two) << c.available;
        EXPECT_FLOAT_EQ(width, c.width) << c.available;
    }

    // In the window: side by side when wide, the audio panel under the display panel when narrow.
    LauncherScriptRun r("launcher_settings_columns");
    float left[4], right[4];
    ASSERT_EQ(r.run("size:1400x900;view:settings;wait:4;quit"), 1);
    ASSERT_TRUE(launcher_ui_item_rect("set_l", left));
    ASSERT_TRUE(launcher_ui_item_rect("set_r", right));
    EXPECT_GE(right[0], left[0] + left[2]);
    EXPECT_EQ(right[1], left[1]);
    ASSERT_EQ(r.run("size:700x900;view:settings;wait:4;quit"), 1);
    ASSERT_TRUE(launcher_ui_item_rect("set_l", left));
    ASSERT_TRUE(launcher_ui_item_rect("set_r", right));
    EXPECT_EQ(right[0], left[0]);
    EXPECT_GE(right[1], left[1] + left[3]);
}

}  // namespace

namespace {

TEST(launcher_settings, volume_steps_by_five_and_use_openbios_needs_a_chosen_bios) {
    LauncherScriptRun r("launcher_settings_system");
    const fs::path bios = r.dir / "scph1001.bin";
    vexlan_test::write_file(bios, std::vector<uint8_t>(512 * 1024, 0));
    r.settings.volume = 97;
    ASSERT_EQ(r.run("view:settings;wait:4;quit"), 1);
    const std::string up = click_on("volume_up"), down = click_on("volume_down"), openbios = click_on("bios_use_openbios");
    ASSERT_FALSE(up.empty());
    ASSERT_FALSE(down.empty());
    ASSERT_FALSE(openbios.empty());
    EXPECT_EQ(launcher_ui_item_text("volume"), "97%");
    EXPECT_EQ(launcher_ui_item_text("bios_path"), "OpenBIOS");

    // Up stops at 100; down goes 5 at a time from there.
    ASSERT_EQ(r.run("view:settings;wait:2;" + up + ";wait:2;" + down + ";wait:2;" + down + ";wait:2;quit"), 1);
    EXPECT_EQ(r.settings.volume, 90);

    // With a BIOS chosen the switch goes back to the built-in one; without, it is disabled.
    std::snprintf(r.settings.bios_path, sizeof r.settings.bios_path, "%s", bios.c_str());
    ASSERT_EQ(r.run("view:settings;wait:4;quit"), 1);
    EXPECT_EQ(launcher_ui_item_text("bios_path"), bios.string());
    ASSERT_EQ(r.run("view:settings;wait:3;" + click_on("bios_use_openbios") + ";wait:3;quit"), 1);
    EXPECT_EQ(std::string(r.settings.bios_path), "");
}

}  // namespace
