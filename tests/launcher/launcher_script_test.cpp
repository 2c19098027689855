// The automation script: how each command reads, how a script splits into commands, the synthetic pad's events,
// and a scripted launcher run that binds a key and a hotkey through captures and finds both saved.
#include <SDL.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "launcher/binds/kvu_psx_binds.h"
#include "launcher/launcher_capture.h"
#include "launcher/launcher_input.h"
#include "launcher/launcher_ui.h"
#include "tests/launcher/binds/launcher_binds_fixture.h"
#include "launcher_run_fixture.h"

namespace {

using Cmd = LauncherScriptCommand;

TEST(launcher_script, commands_read_as_their_kind_and_arguments) {
    static const struct {
        const char* text;
        Cmd::Kind kind;
        int32_t a, b;
        const char* arg;
        const char* path;
    } kCases[] = {
        {"view:controller", Cmd::kView, 2, 0, "", ""},
        {"view:netplay_mode", Cmd::kView, 8, 0, "", ""},
        {"view:settings ", Cmd::kIgnored, 0, 0, "", ""},  // a space before ";" stays part of the name
        {"player:3", Cmd::kPlayer, 3, 0, "", ""},
        {"player:12", Cmd::kPlayer, 7, 0, "", ""},
        {"player:-4", Cmd::kPlayer, 0, 0, "", ""},
        {"player:", Cmd::kIgnored, 0, 0, "", ""},
        {"capbtn:6", Cmd::kCaptureButton, 6, 0, "", ""},
        {"capbtn:6x", Cmd::kIgnored, 0, 0, "", ""},
        {"cappad:23", Cmd::kCapturePad, 23, 0, "", ""},
        {"caphk:19", Cmd::kCaptureHotkey, 19, 0, "", ""},
        {"padbutton:0", Cmd::kPadButton, 0, 0, "", ""},
        {"padbutton:31", Cmd::kPadButton, 31, 0, "", ""},
        {"padbutton:32", Cmd::kIgnored, 0, 0, "", ""},
        {"padbutton:-1", Cmd::kIgnored, 0, 0, "", ""},
        {"padaxis:0,-32768", Cmd::kPadAxis, 0, -32768, "", ""},
        {"padaxis:5,32767", Cmd::kPadAxis, 5, 32767, "", ""},
        {"padaxis:6,100", Cmd::kIgnored, 0, 0, "", ""},
        {"padaxis:1,32768", Cmd::kIgnored, 0, 0, "", ""},
        {"padaxis:1", Cmd::kIgnored, 0, 0, "", ""},
        {"mod-select:2", Cmd::kModSelect, 2, 0, "", ""},
        {"resource-import:music:/tmp/a:b.bin", Cmd::kResourceImport, 0, 0, "music", "/tmp/a:b.bin"},
        {"resource-import:music", Cmd::kIgnored, 0, 0, "", ""},
        {"wait-ready", Cmd::kWaitReady, 0, 0, "", ""},
        {"wait:5", Cmd::kWait, 5, 0, "", ""},
        {"wait:0", Cmd::kIgnored, 0, 0, "", ""},
        {"wait:99999999999", Cmd::kIgnored, 0, 0, "", ""},
        {"size:1100x700", Cmd::kSize, 1100, 700, "", ""},
        {"size:0x700", Cmd::kIgnored, 0, 0, "", ""},
        {"click:10,-3", Cmd::kClick, 10, -3, "", ""},
        {"click:10", Cmd::kIgnored, 0, 0, "", ""},
        {"key:escape", Cmd::kKey, 0, 0, "escape", ""},
        {"text:hello world", Cmd::kText, 0, 0, "hello world", ""},
        {"shot:/tmp/x.png", Cmd::kShot, 0, 0, "/tmp/x.png", ""},
        {"draw:shots", Cmd::kDraw, 1, 0, "", ""},
        {"draw:all", Cmd::kDraw, 0, 0, "", ""},
        {"draw:some", Cmd::kIgnored, 0, 0, "", ""},
        {"quit", Cmd::kQuit, 0, 0, "", ""},
        {"quit now", Cmd::kUnknown, 0, 0, "quit now", ""},
        {"jump:3", Cmd::kUnknown, 0, 0, "jump:3", ""},
    };
    for (const auto& c : kCases) {
        const Cmd got = launcher_debug_parse(c.text);
        EXPECT_EQ(got.kind, c.kind) << c.text;
        if (got.kind == Cmd::kIgnored) continue;
        EXPECT_EQ(got.a, c.a) << c.text;
        EXPECT_EQ(got.b, c.b) << c.text;
        EXPECT_EQ(got.text, c.arg) << c.text;
        EXPECT_EQ(got.path, c.path) << c.text;
    }
    // Resource ids of up to 95 characters; typed text of up to 255.
    EXPECT_EQ(launcher_debug_parse(("resource-import:" + std::string(95, 'r') + ":f").c_str()).kind,
              Cmd::kResourceImport);
    EXPECT_EQ(launcher_debug_parse(("resource-import:" + std::string(96, 'r') + ":f").c_str()).kind, Cmd::kIgnored);
    EXPECT_EQ(launcher_debug_parse(("text:" + std::string(300, 't')).c_str()).text.size(), 255u);
}

TEST(launcher_script, a_script_splits_into_at_most_64_commands) {
    EXPECT_EQ(launcher_debug_split(";;  view:mods;;   ; wait:2 ;quit;"),
              (std::vector<std::string>{"view:mods", "wait:2 ", "quit"}));
    std::string seventy;
    for (int i = 0; i < 70; i++) seventy += "wait:" + std::to_string(i + 1) + ";";
    const auto cmds = launcher_debug_split(seventy.c_str());
    ASSERT_EQ(cmds.size(), 64u);
    EXPECT_EQ(cmds.back(), "wait:64");
    EXPECT_TRUE(launcher_debug_split("").empty());
}

// The events a pad command puts on SDL's queue, taken off it again.
std::vector<SDL_Event> drain_pad_events() {
    std::vector<SDL_Event> out;
    SDL_Event e;
    while (SDL_PeepEvents(&e, 1, SDL_GETEVENT, SDL_CONTROLLERAXISMOTION, SDL_CONTROLLERBUTTONUP) == 1) out.push_back(e);
    return out;
}

TEST(launcher_script, pad_commands_send_the_synthetic_pads_events_and_they_bind) {
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_EVENTS), 0) << SDL_GetError();
    drain_pad_events();
    LauncherPlatform platform{};
    launcher_platform_inject_pad_button(&platform, SDL_CONTROLLER_BUTTON_Y);
    auto events = drain_pad_events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].type, uint32_t(SDL_CONTROLLERBUTTONDOWN));
    EXPECT_EQ(events[1].type, uint32_t(SDL_CONTROLLERBUTTONUP));
    for (const SDL_Event& e : events) {
        EXPECT_EQ(e.cbutton.which, SDL_JoystickID(kLauncherSyntheticPadId));
        EXPECT_EQ(e.cbutton.button, SDL_CONTROLLER_BUTTON_Y);
        EXPECT_EQ(e.cbutton.state, 0);
    }

    // A player whose pad is the synthetic one binds what the script presses.
    PsxBindsModel b("launcher_script_pad");
    launcher_model_set_source(&b.m, 0, 2, int(kLauncherSyntheticPadId), "Script Pad",
                              "03000000de2800000001000000000000");
    b.load();
    LauncherGamepadState pad{};  // listed by the window's poll as connected
    pad.id = kLauncherSyntheticPadId;
    std::snprintf(pad.guid, sizeof pad.guid, "%s", "03000000de2800000001000000000000");
    launcher_model_begin_pad_capture(&b.m, 6);
    launcher_capture_poll(&b.m, &pad, 1);  // the next frame's poll sees the pad at rest
    EXPECT_TRUE(launcher_capture_event(&b.m, &events[0]));   // the press binds and ends the capture
    EXPECT_FALSE(launcher_capture_event(&b.m, &events[1]));  // so the release goes to the page
    EXPECT_FALSE(b.m.capture_active);
    EXPECT_STREQ(b.m.pad_labels[0][6], "y");

    launcher_platform_inject_pad_axis(&platform, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, -32768);
    events = drain_pad_events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].type, uint32_t(SDL_CONTROLLERAXISMOTION));
    EXPECT_EQ(events[0].caxis.which, SDL_JoystickID(kLauncherSyntheticPadId));
    EXPECT_EQ(events[0].caxis.axis, SDL_CONTROLLER_AXIS_TRIGGERRIGHT);
    EXPECT_EQ(events[0].caxis.value, -32768);
    launcher_model_begin_pad_capture(&b.m, 7);
    launcher_capture_poll(&b.m, &pad, 1);
    EXPECT_TRUE(launcher_capture_event(&b.m, &events[0]));
    EXPECT_STREQ(b.m.pad_labels[0][7], "righttrigger-");
    SDL_QuitSubSystem(SDL_INIT_EVENTS);
}

// While the mod commit runs the window loop steps the script without a model: waits and window commands run, page
// commands wait in place for a frame with a model, and the end of the script is reported rather than acted on.
TEST(launcher_script, without_a_model_only_window_commands_run) {
    LauncherPlatform platform{};
    LauncherModel model{};
    const struct {
        const char* script;
        int pending_frames;       // model-free steps first
        int model_steps;          // then steps with a model
        int32_t view_after;
        bool ends_while_pending;  // a further model-free step reports the end
    } cases[] = {
        {"wait:2;view:settings;quit", 10, 1, kViewSettings, true},
        {"view:mods", 5, 1, kViewMods, true},  // no quit: the end still closes
        {"wait:1;wait-ready;view:controller", 6, 2, kViewController, true},
        {"frobnicate;view:settings", 3, 2, kViewSettings, true},  // unknown: left for a frame with a model
        {"view:mods;player:1", 3, 1, kViewMods, false},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(setenv("RAZ_SCRIPT", c.script, 1), 0);
        launcher_debug_init();
        model.view = kViewDashboard;
        model.exit_action = kExitNone;
        for (int i = 0; i < c.pending_frames; i++) EXPECT_FALSE(launcher_debug_step_pending(&platform)) << c.script;
        EXPECT_EQ(model.view, kViewDashboard) << c.script;
        for (int i = 0; i < c.model_steps; i++) launcher_debug_step(&platform, &model);
        EXPECT_EQ(model.view, c.view_after) << c.script;
        EXPECT_EQ(launcher_debug_step_pending(&platform), c.ends_while_pending) << c.script;
        EXPECT_EQ(model.exit_action, kExitNone) << c.script;
    }
    unsetenv("RAZ_SCRIPT");
    launcher_debug_init();
    EXPECT_FALSE(launcher_debug_active());
}

// After draw:shots a frame is drawn only when the step that follows it takes a shot; draw:all draws every frame.
TEST(launcher_script, draw_shots_leaves_only_the_frames_a_shot_reads_drawn) {
    LauncherPlatform platform{};
    ASSERT_EQ(setenv("RAZ_SCRIPT", "wait:1;draw:shots;wait:1;shot:/nonexistent/x.png;draw:all;wait:1", 1), 0);
    launcher_debug_init();
    // Before each model-free step: is the frame drawn just now unseen? The step then runs the next command.
    const bool unseen_before_step[] = {false, false, false, true, true, false, true, false};
    for (size_t i = 0; i < std::size(unseen_before_step); i++) {
        EXPECT_EQ(launcher_debug_frame_unseen(), unseen_before_step[i]) << "frame " << i;
        launcher_debug_step_pending(&platform);
    }
    unsetenv("RAZ_SCRIPT");
    launcher_debug_init();
    EXPECT_FALSE(launcher_debug_frame_unseen());
}

std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(launcher_script, a_script_binds_a_key_and_a_hotkey_and_both_are_saved) {
    LauncherScriptRun r("launcher_script_binds");
    ASSERT_EQ(r.run("view:settings;player:1;capbtn:4;wait:1;key:q;wait:2;caphk:0;wait:1;key:F5;wait:2;quit"), 1);
    // Player 2's input 4 (Triangle) now has Q in the binding file, and the first hotkey F5 in config.ini.
    EXPECT_EQ(kvu_psx_binds_get((r.dir / "keybinds.ini").c_str(), 1, 4), SDL_SCANCODE_Q);
    const std::string config = read_text(r.dir / "config.ini");
    EXPECT_NE(config.find("[KeyMap]"), std::string::npos) << config;
    EXPECT_NE(config.find(std::string(launcher_binds_hotkey_key(0)) + " = F5"), std::string::npos) << config;
}

}  // namespace
