// Start-up with the game's and the player's configuration files: good, bad and missing files, which layer wins, a
// broken settings file moved aside, the overrides, and sessions that run with what the files say.
#include "host/host_config.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/host_globals.h"
#include "host/host_rumble.h"
#include "host/host_session.h"
#include "host/host_startup.h"
#include "host/host_widescreen.h"
#include "host/mods/mod_interface.h"
#include "runtime/exec/fntrace.h"
#include "hw/gpu/widescreen/gpu_widescreen.h"
#include "runtime/cpu/gte/gte_projection.h"
#include "runtime/cpu/gte/pgxp_session.h"
#include "hw/sio/memcard.h"
#include "hw/sio/sio.h"
#include "disc_fixture.h"
#include "scoped_state.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

// The [game] table comes last, so a test's first lines may add keys to it.
const char* const kGameBase = R"([rovivoiler]
seeds = "seeds.txt"
[game]
name = "Title"
id = "SLUS-00001"
exe = "game.exe"
load_address = "0x80010000"
entry_pc = "0x80010010"
text_size = "0x1000"
)";

void write_text(const fs::path& path, const std::string& text) { std::ofstream(path) << text; }

std::string read_text(const fs::path& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// One run of the configuration step with the executable in dir; a null text leaves that file out.
struct Startup {
    fs::path dir;
    HostStartupState st;
    int status = -1;
    std::string out, err;

    explicit Startup(const char* tag) : dir(vexlan_test::temp_dir(tag)) {
        st.exe_dir = st.writable_dir = dir.string();
        st.players[0].device = "keyboard";
        for (int p = 1; p < 5; p++) st.players[p].device = "none";
    }
    Startup& game(const std::string& extra) {
        write_text(dir / "game.toml", std::string(kGameBase) + extra);
        st.game_config_path = (dir / "game.toml").string();
        return *this;
    }
    Startup& settings(const std::string& text) {
        write_text(dir / "settings.toml", text);
        return *this;
    }
    Startup& run() {
        const vexlan_test::Restore<int32_t> quiet(g_headless, 1);  // no message box for a broken settings file
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        status = host_load_configuration(st);
        out = testing::internal::GetCapturedStdout();
        err = testing::internal::GetCapturedStderr();
        return *this;
    }
};

class config_startup : public testing::Test {
protected:
    void SetUp() override {
        for (const char* v : {"PSX_IDLE_SKIP", "PSX_IDLE_SKIP_EXT", "PSX_GUEST_CYCLE_SCALE", "PSX_GCS_BATCH",
                              "PSX_LOW_LATENCY_INPUT", "PSX_VSYNC", "PSX_FRAME_INTERPOLATION",
                              "PSX_FRAME_INTERPOLATION_FPS", "PSX_GTE_FOV_SCALE", "PSX_OVERLAY_REGION_FLOOR"})
            unsetenv(v);
        fntrace_set_game_range(0);  // no game entered yet, whatever session ran before
    }
};

TEST_F(config_startup, game_values_then_player_values_over_them) {
    Startup s("config_layers");
    s.game(R"(players = 4
discs = ["disc1.cue", "disc2.cue"]
[runtime]
window_title = "From Game"
disc_speed = "2x"
instant_max_per_frame = 8
memcard_dir = "cards"
fast_boot = true
debug_port = 5000
turbo_audio_sink = true
[[runtime.warm_cd_routes]]
arm_lba = 100
lbas = [200, 201]
[audio]
buffer_ms = 90
[controller]
default_mode = "digital"
p1_device = "gamepad"
multitap = false
multitap_port = 2
deadzone = 1000
experimental_jogcon_force_feedback = true
[video]
window_width = 960
renderer = "software"
)")
        .settings(R"([video]
window_width = 1280
fullscreen = 2
vsync = "off"
[bios]
path = "bios/mine.bin"
[disc]
selected = 2
[memcard]
card1 = "slot1.mcd"
enable2 = false
[controller]
p1_mode = "analog"
p3_device = "keyboard"
p2_deadzone = 200
jogcon_force_feedback = false
[hotkeys]
rewind_pad = 50
save_state_menu_pad = 1001
[localization]
language = "fr"
[netplay]
player_name = "Kai"
)")
        .run();
    ASSERT_EQ(s.status, 0) << s.err;
    const HostStartupState& st = s.st;
    const std::string dir = s.dir.string();
    EXPECT_NE(s.out.find("vexlan: loaded game config " + dir + "/game.toml (Title, SLUS-00001)\n"), std::string::npos);
    EXPECT_TRUE(st.has_game_config);
    EXPECT_EQ(st.game_id, "SLUS-00001");
    EXPECT_EQ(st.offline_pad_count, 2);  // four players, but no multitap
    EXPECT_EQ(sio_get_multitap_port(), 1);
    EXPECT_EQ(st.window_title, "From Game");
    EXPECT_EQ(st.audio_buffer_ms, 90);
    EXPECT_EQ(st.debug_port, 5000);
    EXPECT_EQ(st.disc_speed, 2);
    EXPECT_EQ(st.instant_max_per_frame, 8);
    ASSERT_EQ(st.warm_cd_routes.size(), 1u);
    EXPECT_EQ(st.warm_cd_routes[0].lbas, (std::vector<int32_t>{200, 201}));
    EXPECT_EQ(st.warm_cd_routes[0].per_frame, 32);
    EXPECT_TRUE(st.has_entry_pc);
    EXPECT_EQ(st.entry_pc, 0x80010010u);
    EXPECT_TRUE(st.fast_boot);
    EXPECT_TRUE(st.bios_hle);  // the game's default, not set by the player
    EXPECT_TRUE(st.turbo_audio_sink);
    EXPECT_NE(s.out.find("vexlan: turbo_audio_sink enabled (opt-in)\n"), std::string::npos);

    // The player's file wins where it speaks.
    EXPECT_EQ(st.video.renderer, 0);
    EXPECT_EQ(st.video.window_width, 1280);
    EXPECT_EQ(st.video.fullscreen, 2);
    EXPECT_EQ(st.video.vsync, 0);
    EXPECT_EQ(st.cmd.bios_path, dir + "/bios/mine.bin");
    EXPECT_TRUE(st.cmd.bios_given);
    EXPECT_EQ(st.persisted_disc_path, dir + "/disc2.cue");  // the roster choice
    EXPECT_EQ(st.card_dir, dir + "/cards");                 // the game's folder, resolved against its root
    EXPECT_EQ(st.card_path[0], dir + "/slot1.mcd");
    EXPECT_TRUE(st.card_enabled[0]);
    EXPECT_FALSE(st.card_enabled[1]);
    EXPECT_EQ(st.players[0].device, "gamepad");
    EXPECT_EQ(st.players[2].device, "keyboard");
    EXPECT_EQ(st.players[0].mode, 1);
    EXPECT_EQ(st.players[1].mode, 2);
    EXPECT_EQ(st.players[1].dead_zone, 200);
    EXPECT_EQ(st.common_dead_zone, 1000);
    EXPECT_EQ(st.hotkey_pads[0], 1272);  // 50 is no pad code: the default
    EXPECT_EQ(st.hotkey_pads[1], 1001);
    EXPECT_EQ(st.language, "fr");
    EXPECT_EQ(st.player_name, "Kai");
    // The title turns the wheel's force feedback on; the player's setting turns it off again.
    EXPECT_NE(s.out.find("vexlan: EXPERIMENTAL JogCon force feedback on by the title's default"), std::string::npos);
    EXPECT_NE(s.out.find("vexlan: EXPERIMENTAL JogCon wheel force feedback off (player setting)\n"), std::string::npos);
    EXPECT_EQ(g_jogcon_ffb, 0);
}

TEST_F(config_startup, the_command_line_keeps_its_bios_and_disc) {
    Startup s("config_cli");
    s.st.cmd.bios_given = true;
    s.st.cmd.bios_path = "/cli/bios.bin";
    s.st.cmd.has_disc = true;
    s.game("discs = [\"a.cue\", \"b.cue\"]\n").settings("[bios]\npath = \"x.bin\"\n[disc]\npath = \"c.cue\"\n").run();
    ASSERT_EQ(s.status, 0);
    EXPECT_EQ(s.st.cmd.bios_path, "/cli/bios.bin");
    EXPECT_EQ(s.st.persisted_disc_path, (s.dir / "a.cue").string());
}

TEST_F(config_startup, a_bad_game_toml_ends_start_up_naming_the_file_and_the_key) {
    const struct {
        const char* extra;
        const char* message;  // after "vexlan: failed to load --game <path>: "
    } cases[] = {
        {"[audio]\nbuffer_ms = 10\n", "[audio] buffer_ms out of range (30..500): 10"},
        {"[runtime]\ndebug_port = -1\n", "[runtime] debug_port out of range (0..65535): -1"},
        {"[controller]\nmultitap_port = 3\n", "[controller] multitap_port must be 1 or 2, got 3"},
        {"[video]\naspect_ratio = \"5:4\"\n", "[video] aspect_ratio must be \"W:H\""},
        {"[runtime\n", "TOML syntax error in {P}"},
    };
    for (const auto& c : cases) {
        Startup s("config_bad_game");
        s.game(c.extra).run();
        const std::string path = (s.dir / "game.toml").string();
        std::string expected = std::string("vexlan: failed to load --game ") + path + ": " + c.message;
        if (const size_t at = expected.find("{P}"); at != std::string::npos) expected.replace(at, 3, path);
        EXPECT_EQ(s.status, 1) << c.extra;
        EXPECT_NE(s.err.find(expected), std::string::npos) << s.err;
        EXPECT_FALSE(s.st.has_game_config);
    }
    Startup missing("config_missing_game");
    missing.st.game_config_path = (missing.dir / "nowhere.toml").string();
    missing.run();
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("vexlan: failed to load --game " + missing.st.game_config_path +
                               ": game config not found: " + missing.st.game_config_path),
              std::string::npos)
        << missing.err;
}

TEST_F(config_startup, without_files_the_built_in_defaults_hold) {
    Startup s("config_none");
    s.run();
    ASSERT_EQ(s.status, 0);
    const HostStartupState& st = s.st;
    EXPECT_FALSE(st.has_game_config);
    EXPECT_EQ(s.out.find("loaded game config"), std::string::npos);
    EXPECT_EQ(s.err, "");
    EXPECT_EQ(st.settings_path, (s.dir / "settings.toml").string());
    EXPECT_FALSE(fs::exists(st.settings_path));  // reading never writes
    EXPECT_EQ(st.window_title, "Pellidor Vozerazedi");
    EXPECT_EQ(st.offline_pad_count, 1);
    EXPECT_EQ(st.audio_buffer_ms, 180);
    EXPECT_EQ(st.debug_port, 4370);
    EXPECT_EQ(st.video.renderer, -1);
    EXPECT_FALSE(st.has_entry_pc || st.fast_boot || st.bios_hle || st.bios_hle_keep_intro || st.force_digital_pads);
    EXPECT_TRUE(st.card_dir.empty());
    EXPECT_EQ(st.players[0].device, "keyboard");
    EXPECT_EQ(st.players[1].device, "none");
}

TEST_F(config_startup, a_broken_settings_file_is_moved_aside_and_the_game_values_stay) {
    const std::string broken = "[video\nwindow_width = 1280\n";
    Startup s("config_bad_settings");
    write_text(s.dir / "settings.toml.bad", "an older broken file");
    s.game("[runtime]\nwindow_title = \"From Game\"\n[video]\nwindow_width = 960\n").settings(broken).run();
    ASSERT_EQ(s.status, 0);
    EXPECT_FALSE(fs::exists(s.dir / "settings.toml"));
    EXPECT_EQ(read_text(s.dir / "settings.toml.bad"), broken);
    EXPECT_NE(s.err.find("Settings file ignored: settings.toml has a TOML syntax error, so ALL settings in it were "
                         "ignored this run"),
              std::string::npos)
        << s.err;
    EXPECT_NE(s.err.find("The broken file was preserved as:\n" + (s.dir / "settings.toml.bad").string() + "\n\nFix"),
              std::string::npos)
        << s.err;
    EXPECT_EQ(s.st.window_title, "From Game");
    EXPECT_EQ(s.st.video.window_width, 960);

    // When the file cannot be moved (a non-empty directory holds the .bad name) the warning says where it is.
    Startup stuck("config_stuck_settings");
    fs::create_directories(stuck.dir / "settings.toml.bad" / "keep");
    stuck.settings(broken).run();
    EXPECT_EQ(read_text(stuck.dir / "settings.toml"), broken);
    EXPECT_NE(stuck.err.find("The broken file was left at:\n" + (stuck.dir / "settings.toml").string()),
              std::string::npos)
        << stuck.err;
}

TEST_F(config_startup, fov_scale_layers_start_at_game_toml_and_reach_the_gte) {
    Startup s("config_fov_game");
    s.game("[video]\nfov_scale = 1.5\n").run();
    ASSERT_EQ(s.status, 0);
    EXPECT_EQ(s.st.video.fov_scale, 1.5);
    host_apply_projection(s.st);
    EXPECT_EQ(Vexlan::GTE::gte_h_scaled(300), 200u);  // a wider view: H divided by the scale

    Startup over("config_fov_settings");
    over.game("[video]\nfov_scale = 1.5\n").settings("[video]\nfov_scale = 2\n").run();
    EXPECT_EQ(over.st.video.fov_scale, 2.0);

    Startup bad("config_fov_bad");
    bad.game("[video]\nfov_scale = 9\n").run();
    EXPECT_EQ(bad.st.video.fov_scale, 1.0);
    EXPECT_NE(bad.err.find("vexlan: [video] fov_scale ignored (must be > 0 and <= 8); using 1.0 (faithful)\n"),
              std::string::npos)
        << bad.err;
    host_apply_projection(bad.st);
    EXPECT_EQ(Vexlan::GTE::gte_h_scaled(300), 300u);
}

TEST_F(config_startup, widescreen_engages_at_game_entry_with_the_titles_hud_switches) {
    Startup s("config_widescreen");
    s.game("[widescreen]\nhud_sprt_squash = true\nsprite_anchor_addr = \"0x80012000\"\n").run();
    ASSERT_EQ(s.status, 0) << s.err;
    auto engine = [] {
        GpuWsDebug d;
        gpu_ws_get_debug(&d);
        return std::to_string(d.mode) + " " + std::to_string(d.squash_num) + ":" + std::to_string(d.squash_den);
    };
    psx_mod_set_fixed_display_aspect(16, 9);  // what the widescreen plugin asks for
    testing::internal::CaptureStdout();
    host_apply_projection(s.st);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("vexlan: widescreen 16:9 (GTE X-squash + stretched present + sprite tags + HUD squash; "
                       "engages at game entry)\n"),
              std::string::npos)
        << out;
    refresh_widescreen_projection();
    EXPECT_EQ(engine(), "0 1:1") << "before game entry";

    fntrace_restore_game_started(1);
    refresh_widescreen_projection();
    EXPECT_EQ(engine(), "1 3:4");
    EXPECT_EQ(ws_hud_sprt_enabled(), 1);
    EXPECT_EQ(ws_sprite_anchor_addr(), 0x80012000u);
    psx_ws_set_native_wide(1);
    EXPECT_EQ(engine(), "2 1:1") << "at once, not at the next vblank";
    refresh_widescreen_projection();
    EXPECT_EQ(engine(), "2 1:1");

    psx_ws_set_native_wide(0);
    psx_mod_set_fixed_display_aspect(4, 3);
    refresh_widescreen_projection();
    EXPECT_EQ(engine(), "0 1:1") << "back to 4:3";
    fntrace_restore_game_started(0);
    refresh_widescreen_projection();
}

TEST_F(config_startup, mod_owned_features_and_environment_overrides) {
    Startup s("config_overrides");
    setenv("PSX_FRAME_INTERPOLATION_FPS", "60", 1);  // neither 0 nor 90 and above: ignored
    setenv("PSX_VSYNC", "-1", 1);
    setenv("PSX_GTE_FOV_SCALE", "9", 1);
    s.game("").settings(R"([video]
aspect_ratio = "16:9"
frame_interpolation = true
frame_interpolation_fps = 120
auto_skip_fmv = true
renderer = "vulkan"
fov_scale = 2
turbo_loads = true
)")
        .run();
    ASSERT_EQ(s.status, 0);
    const HostVideoPrefs& v = s.st.video;
    for (const char* line :
         {"vexlan: settings requested Vulkan, but this game does not offer Vulkan in the launcher; using OpenGL.\n",
          "vexlan: settings.toml [video] turbo_loads = true is DEPRECATED and ignored;",
          "vexlan: Skip FMVs is mod-owned on PSX; ignoring the legacy Settings value\n",
          "vexlan: Frame interpolation is mod-owned for this title; ignoring the legacy Settings value\n",
          "vexlan: widescreen is mod-owned on PSX; clamping display aspect 16:9 -> 4:3\n"})
        EXPECT_NE(s.out.find(line), std::string::npos) << line << "\n" << s.out;
    EXPECT_NE(s.err.find("vexlan: PSX_GTE_FOV_SCALE=\"9\" ignored (must be a number > 0 and <= 8)\n"), std::string::npos);
    EXPECT_EQ(v.renderer, 1);
    EXPECT_EQ(v.aspect_num * 3, v.aspect_den * 4);
    EXPECT_FALSE(v.frame_interpolation || v.auto_skip_fmv);
    EXPECT_EQ(v.frame_interpolation_fps, 0);
    EXPECT_EQ(v.vsync, -1);
    EXPECT_EQ(v.fov_scale, 2.0);

    setenv("PSX_FRAME_INTERPOLATION_FPS", "120", 1);
    setenv("PSX_GTE_FOV_SCALE", "0.5", 1);
    Startup again("config_overrides_env");
    again.settings("[video]\nfov_scale = 9\n").run();
    EXPECT_EQ(again.st.video.frame_interpolation_fps, 120);
    EXPECT_EQ(again.st.video.fov_scale, 0.5);
    EXPECT_NE(again.err.find("vexlan: settings.toml [video] fov_scale 9 ignored (must be > 0 and <= 8)\n"),
              std::string::npos);
    unsetenv("PSX_FRAME_INTERPOLATION_FPS");
    unsetenv("PSX_GTE_FOV_SCALE");
    unsetenv("PSX_VSYNC");
}

TEST_F(config_startup, a_locked_digital_title_holds_the_pads_digital) {
    Startup s("config_lock");
    s.game("[controller]\ndefault_mode = \"digital\"\nlock_mode = true\nmultitap_analog = true\n")
        .settings("[controller]\np1_mode = \"analog\"\np2_analog = true\nmultitap_analog = true\n")
        .run();
    ASSERT_EQ(s.status, 0);
    for (const auto& player : s.st.players) EXPECT_EQ(player.mode, 2);
    EXPECT_TRUE(s.st.force_digital_pads);
    EXPECT_FALSE(s.st.multitap_analog);
    EXPECT_EQ(sio_get_multitap_analog(), 0);

    Startup unlocked("config_unlocked");
    unlocked.game("[controller]\np2_mode = \"digital\"\nmultitap_analog = false\n")
        .settings("[controller]\np2_mode = \"analog\"\nmultitap_analog = true\n")
        .run();
    EXPECT_EQ(unlocked.st.players[1].mode, 1);
    EXPECT_FALSE(unlocked.st.force_digital_pads);
    EXPECT_TRUE(unlocked.st.multitap_analog);
    EXPECT_EQ(sio_get_multitap_analog(), 1);
}

TEST_F(config_startup, direct_shortcut_binds_a_one_button_chord) {
    Startup s("config_shortcut");
    s.game("[controller]\ndirect_shortcut = \"fast_forward\"\ndirect_shortcut_button = \"leftshoulder\"\n").run();
    EXPECT_EQ(s.st.direct_shortcut, 2);
    EXPECT_EQ(s.st.direct_button, 9);
    EXPECT_EQ(s.st.hotkey_pads[2], 1000 + (1 << 9));

    Startup unknown("config_shortcut_unknown");
    unknown.game("[controller]\ndirect_shortcut = \"rewind\"\ndirect_shortcut_button = \"pedal\"\n").run();
    EXPECT_EQ(unknown.status, 0);
    EXPECT_EQ(unknown.st.direct_shortcut, -1);
    EXPECT_EQ(unknown.st.hotkey_pads[0], 1272);
    EXPECT_NE(unknown.err.find("vexlan: [controller] direct_shortcut 'rewind' / button 'pedal' not recognised; "
                               "ignored\n"),
              std::string::npos);
}

// Every settings.toml value either reaches the start-up state or leaves one line naming the file, the line, the key
// and why; the values a game.toml set stay where the player's value was refused.
class settings_effect : public config_startup {};

TEST_F(settings_effect, refused_values_name_file_line_key_and_reason) {
    const struct {
        const char* text;
        const char* line;  // after "vexlan: <path>:"
    } cases[] = {
        {"[video]\nrenderer = \"quantum\"\n",
         "2: [video] renderer = \"quantum\" is not one of \"software\", \"opengl\", \"vulkan\"; ignored"},
        {"[video]\n\ninternal_resolution = -7\n",
         "3: [video] internal_resolution = -7 is not a factor 1..32, a line count 240..8640"},
        {"[video]\nwindow_width = \"wide\"\n", "2: [video] window_width must be an integer, not a string; ignored"},
        {"[video]\nwindow_width = 100\n", "2: [video] window_width = 100 is out of range (640..7680); ignored"},
        {"[video]\nfast_boot = \"yes\"\n", "2: [video] fast_boot must be true or false, not a string; ignored"},
        {"[video]\nrendrer = \"software\"\n", "2: [video] rendrer is not a setting of this section; ignored"},
        {"[sound]\nvolume = 3\n", "1: sound is not a settings section or key; ignored"},
        {"[hotkeys]\nfast_forward_mode = \"Toggle\"\n", "2: [hotkeys] fast_forward_mode = \"Toggle\" is not one of"},
        {"[controller]\np1_mode = \"wheel\"\n", "2: [controller] p1_mode = \"wheel\" is not analog, hybrid or digital; analog"},
    };
    for (const auto& c : cases) {
        Startup s("settings_effect_refused");
        s.game("[video]\nrenderer = \"software\"\nwindow_width = 960\n").settings(c.text).run();
        ASSERT_EQ(s.status, 0) << c.text;
        const std::string expected = "vexlan: " + (s.dir / "settings.toml").string() + ":" + c.line;
        EXPECT_NE(s.err.find(expected), std::string::npos) << c.text << "\n" << s.err;
        EXPECT_EQ(s.st.video.renderer, 0) << c.text;
        EXPECT_EQ(s.st.video.window_width, 960) << c.text;
    }
}

TEST_F(settings_effect, a_syntax_error_names_its_line) {
    Startup s("settings_effect_syntax");
    s.game("").settings("[video]\nfast_boot = true\nrenderer = \n").run();
    ASSERT_EQ(s.status, 0);
    EXPECT_NE(s.err.find("vexlan: TOML syntax error in " + (s.dir / "settings.toml").string() + ": line 3: "),
              std::string::npos)
        << s.err;
    EXPECT_FALSE(s.st.fast_boot);
}

TEST_F(settings_effect, precision_and_resolution_settings_are_applied) {
    const struct {
        const char* text;
        int32_t resolution, geometry, texturing;
    } cases[] = {
        {"[video]\ninternal_resolution = 4\n", -104, 0, 0},
        {"[video]\ninternal_resolution = \"4x\"\n", -104, 0, 0},
        {"[video]\ninternal_resolution = \"4\"\n", -104, 0, 0},
        {"[video]\ninternal_resolution = 1080\n", 1080, 0, 0},
        {"[video]\ngeometry_correction = true\n", 0, 1, 0},
        {"[video]\nperspective_texturing = true\n", 0, 0, 1},
        {"[video]\ngeometry_correction = false\nperspective_texturing = false\n", 0, 0, 0},
    };
    unsetenv("PSX_GEOMETRY_CORRECTION");
    unsetenv("PSX_PERSPECTIVE_TEXTURING");
    for (const auto& c : cases) {
        Startup s("settings_effect_applied");
        s.game("[video]\ngeometry_correction = false\n").settings(c.text).run();
        ASSERT_EQ(s.status, 0) << c.text;
        EXPECT_EQ(s.err.find("ignored"), std::string::npos) << c.text << "\n" << s.err;
        EXPECT_EQ(s.st.video.internal_resolution, c.resolution) << c.text;
        // The session arms what the start-up state holds.
        const PgxpSessionResult armed = psx_pgxp_session_arm(&s.st.video.pgxp, nullptr);
        EXPECT_EQ(armed.geometry_correction, c.geometry) << c.text;
        EXPECT_EQ(armed.texture_correction, c.texturing) << c.text;
        psx_pgxp_session_reset();
        const PgxpSessionConfig off{};
        psx_pgxp_session_arm(&off, nullptr);
    }
}

TEST(config_startup_rules, pad_hotkey_codes) {
    const struct {
        int32_t code, kept;
    } cases[] = {{0, 0}, {1, 1}, {26, 26}, {27, -7}, {50, -7}, {99, -7}, {100, 100}, {105, 105},
                 {111, 111}, {112, -7}, {1000, -7}, {1001, 1001}, {-1, -7}};
    for (const auto& c : cases) EXPECT_EQ(host_pad_hotkey_code(c.code, -7), c.kept) << c.code;
}

TEST(config_startup_rules, roster_choice) {
    const std::vector<std::string> roster = {"/g/Disc1.cue", "/g/Disc2.cue"};
    const struct {
        std::vector<std::string> roster;
        int32_t index;
        const char* current;
        const char* chosen;
    } cases[] = {
        {roster, 2, "", "/g/Disc2.cue"},
        {roster, 2, "/g/Disc1.cue", "/g/Disc2.cue"},
        {roster, 2, "/elsewhere/DISC2.bin", "/elsewhere/DISC2.bin"},  // the same disc, another file
        {roster, 3, "/g/Disc1.cue", "/g/Disc1.cue"},
        {roster, 0, "", ""},
        {{"/g/only.cue"}, 1, "/x/other.cue", "/x/other.cue"},
    };
    for (const auto& c : cases) EXPECT_EQ(resolve_selected_disc(c.roster, c.index, c.current), c.chosen) << c.index;
}

std::string guest(const char* name) { return (vexlan_test::guest_dir() / (std::string(name) + ".exe")).string(); }

// A game.toml whose executable and disc are one guest program, side-loaded by the built-in BIOS.
fs::path write_guest_game(const fs::path& dir, const char* program, const std::string& extra) {
    write_text(dir / "game.toml", "[game]\nname = \"Guest\"\nid = \"TEST-00001\"\nexe = \"" + guest(program) +
                                      "\"\ndisc = \"" + guest(program) + "\"\n[rovivoiler]\nseeds = \"seeds.txt\"\n" +
                                      extra);
    return dir / "game.toml";
}

TEST(session_config, the_executable_runs_the_game_its_game_toml_names) {
    const auto dir = vexlan_test::temp_dir("session_config_product");
    const fs::path game = write_guest_game(dir, "vblank", "[runtime]\ndisc_speed = \"2x\"\n");
    const auto r = vexlan_test::run_command("cd " + dir.string() + " && " + std::string(VEXLAN_PRODUCT) + " --headless --game " +
                                            game.string() + " --memcard-dir " + (dir / "cards").string() + " 2>&1");
    EXPECT_EQ(r.status, 0) << r.output;
    for (const std::string& line : {"vexlan: loaded game config " + game.string() + " (Guest, TEST-00001)\n",
                                   std::string("vexlan: disc speed divisor=2 (applied post-BIOS"),
                                   std::string("vexlan runtime: guest called exit(0)\n")})
        EXPECT_NE(r.output.find(line), std::string::npos) << line << "\n" << r.output;

    write_guest_game(dir, "vblank", "[timing]\nguest_cycle_scale = 65\n");
    // With the developer's lines on, a guest that ran would say where it started.
    const auto bad = vexlan_test::run_command("PSX_SESSION_DIAG=1 " + std::string(VEXLAN_PRODUCT) + " --headless --game " +
                                              game.string() + " 2>&1");
    EXPECT_EQ(bad.status, 1) << bad.output;
    EXPECT_NE(bad.output.find("vexlan: failed to load --game " + game.string() + ": [timing] guest_cycle_scale must "
                              "be 1..64\n"),
              std::string::npos)
        << bad.output;
    EXPECT_EQ(bad.output.find("executing from PC"), std::string::npos);
}

TEST(session_config, the_disc_region_is_reported_at_session_start) {
    const struct {
        const char* boot;
        const char* line;
    } cases[] = {
        {"BOOT = cdrom:\\SLES_123.45;1\r\n", "vexlan: disc region PAL (serial SLES-12345)\n"},
        {"BOOT = cdrom:\\SCUS_943.00;1\r\n", "vexlan: disc region NTSC-U (serial SCUS-94300)\n"},
    };
    for (const auto& c : cases) {
        const auto dir = vexlan_test::temp_dir("session_config_region");
        const std::string boot = c.boot;
        vexlan_test::write_file(dir / "game.iso",
                                vexlan_test::build_iso({{"SYSTEM.CNF", std::vector<uint8_t>(boot.begin(), boot.end())}},
                                                       "GAME", 32));
        const auto r = vexlan_test::run_command("cd " + dir.string() + " && PSX_MAX_FRAMES=2 " + std::string(VEXLAN_PRODUCT) +
                                                " --headless --disc game.iso 2>&1");
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_NE(r.output.find(c.line), std::string::npos) << r.output;
    }
}

TEST(session_config, memory_cards_follow_the_settings) {
    unsetenv("PSX_MAX_FRAMES");
    Startup s("session_config_cards");
    write_guest_game(s.dir, "hello", "");
    s.st.game_config_path = (s.dir / "game.toml").string();
    s.st.cmd.bios_given = true;
    s.st.cmd.bios_path = (fs::path(VEXLAN_BINARY_DIR) / "bios" / "openbios.bin").string();
    s.settings("[memcard]\ncard1 = \"mine.mcd\"\nenable2 = false\n").run();
    ASSERT_EQ(s.status, 0) << s.err;
    testing::internal::CaptureStdout();
    EXPECT_EQ(psx_session_main(s.st), 0);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(g_session_guest_exited, 1);
    EXPECT_TRUE(fs::exists(s.dir / "mine.mcd"));
    EXPECT_FALSE(fs::exists(s.dir / "card1.mcd"));
    EXPECT_FALSE(fs::exists(s.dir / "card2.mcd"));
    EXPECT_EQ(memcard_is_present(0), 1);
    EXPECT_EQ(memcard_is_present(1), 0);
}

TEST(session_config, a_disc_off_the_game_content_list_is_refused_at_session_start) {
    const auto dir = vexlan_test::temp_dir("session_config_digest");
    const std::string boot = "BOOT = cdrom:\\SCUS_943.00;1\r\n";
    vexlan_test::write_file(dir / "game.iso",
                            vexlan_test::build_iso({{"SYSTEM.CNF", std::vector<uint8_t>(boot.begin(), boot.end())}},
                                                   "GAME", 32));
    const fs::path game = dir / "game.toml";
    write_text(game, "[game]\nname = \"Guest\"\nid = \"TEST-00001\"\nexe = \"" + guest("vblank") +
                         "\"\ndisc = \"game.iso\"\nrequired_disc_sha256 = [\"" + std::string(64, 'A') +
                         "\"]\n[rovivoiler]\nseeds = \"seeds.txt\"\n");
    const auto r = vexlan_test::run_command("cd " + dir.string() + " && PSX_SESSION_DIAG=1 " + std::string(VEXLAN_PRODUCT) +
                                            " --headless --game " + game.string() + " 2>&1");
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find("vexlan: Unsupported disc image. Use the verified original disc; apply changes through "
                            "Mods. Disc SHA-256: "),
              std::string::npos)
        << r.output;
    EXPECT_EQ(r.output.find("executing from PC"), std::string::npos);
}

}  // namespace
