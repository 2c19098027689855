// Windowed OpenGL sessions with the built-in in-game menu attached, driven by keys pushed into SDL's event queue. On
// SDL's offscreen driver the menu switches vsync off: the game pauses while the menu is open and the presenter draws
// it; afterwards vsync is off in the running session and settings.toml says so, rewritten through a new file (other
// settings kept). An internal resolution of 4x asked through the host table while the menu is open resizes the
// OpenGL renderer's surfaces live. On a private X server the menu raises the resolution scale by one: the renderer
// draws at the new scale at once, the game is not relaunched, settings.toml keeps the choice and the next session
// starts at that scale. Each session runs in a child process, so its window, threads and exit run end with it.
#include <SDL.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "host/host_cadence.h"
#include "host/host_globals.h"
#include "host/host_menu_host.h"
#include "host/host_pause.h"
#include "host/host_session.h"
#include "host/host_startup.h"
#include "render/gpu_gl_renderer.h"
#include "runtime/scheduler.h"
#include "config/config_loader.h"
#include "host/host_config.h"
#include "test_support.h"
#include "x_display.h"

namespace fs = std::filesystem;

namespace {

enum Stage { kWaiting, kOpening, kWalking, kApplied, kResizing, kClosing, kDone };
Stage s_stage = kWaiting;
int s_frames = 0, s_frames_at_open = 0, s_service_calls = 0, s_draws_open = 0;
// The second script raises the resolution scale by one step instead of switching vsync off.
bool s_resolution_script = false;
int s_scale_at_open = 0;

void push_key(SDL_Keycode key) {
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.keysym.sym = key;
    e.key.state = SDL_PRESSED;
    SDL_PushEvent(&e);
}

bool menu_open() {
    const PsxMenuProvider* p = korvi_ui_psx_menu_provider();
    return p->is_open(p->user) != 0;
}

// The child ends at once: a failing step may leave the game paused.
void fail(int code) {
    std::fflush(nullptr);
    _exit(code);
}

// One key per step towards a Graphics item, chosen from what the menu shows now (the host handles it at its next
// event drain); on the item the change key is pushed and the answer is true.
bool walk_to_and_press(const char* key, SDL_Keycode change) {
    KorviRuntimeUi* ui = kvu_psx::model();
    if (!ui) fail(31);
    if (!ui->in_section) {
        const std::string section = ui->sections[ui->section];
        push_key(section == "Graphics" ? SDLK_RETURN : SDLK_DOWN);
        return false;
    }
    const KorviRuntimeUiItem* entry = korvi_runtime_ui_page_entry(ui, ui->row, nullptr, 0);
    if (!entry || std::string(entry->key ? entry->key : "") != key) {
        push_key(SDLK_DOWN);
        return false;
    }
    push_key(change);
    return true;
}

// Wraps the menu service: it runs every vblank and every pause-loop iteration.
void scripted_service(void) {
    host_pause_service();
    if (++s_service_calls > 20000) return fail(30);  // never hangs: the parent's time-out is the last resort
    switch (s_stage) {
    case kOpening:
        if (menu_open() && psx_host_pause_depth() > 0) {
            s_stage = kWalking;
            s_frames_at_open = s_frames;
            s_scale_at_open = gl_renderer_hr_scale();
        }
        break;
    case kWalking:
        if (psx_host_pause_depth() == 0) return fail(32);
        if (s_resolution_script ? walk_to_and_press("graphics.resolution_scale", SDLK_RIGHT)
                                : walk_to_and_press("graphics.vsync", SDLK_LEFT))  // On -> Off
            s_stage = kApplied;
        break;
    case kApplied:
        if (s_frames != s_frames_at_open) return fail(33);  // the guest ran on while the menu was open
        if (s_resolution_script) {
            if (gl_renderer_hr_scale() == s_scale_at_open + 1) s_stage = kResizing;
        } else if (g_video_vsync == 0) {
            // The internal resolution as a provider with such an item asks for it: 4x, changed live.
            PsxHostVideoSettings v{};
            g_menu_host.video_get(&v);
            if (v.vsync != 0) return fail(34);
            v.internal_resolution = -104;
            g_menu_host.video_apply(&v);
            s_stage = kResizing;
        }
        break;
    case kResizing:
        if (gl_renderer_hr_scale() == (s_resolution_script ? s_scale_at_open + 1 : 4)) {
            push_key(SDLK_ESCAPE);  // back to the section list
            push_key(SDLK_ESCAPE);  // closed
            s_stage = kClosing;
        }
        break;
    default:
        break;
    }
}

void counting_draw(int width, int height, void*) {
    if (menu_open()) s_draws_open++;
    const PsxMenuProvider* p = korvi_ui_psx_menu_provider();
    p->draw(p->user, width, height);
}

void frame_hook(void) {
    s_frames++;
    if (s_stage == kWaiting && s_frames == 5) {
        if (!korvi_overlay_attached()) return fail(20);
        g_host_pause_service = scripted_service;
        psx_host_set_overlay_draw(counting_draw, nullptr);
        push_key(SDLK_F10);
        s_stage = kOpening;
    } else if (s_stage == kClosing && !menu_open() && psx_host_pause_depth() == 0) {
        s_stage = kDone;
    }
    if (s_stage == kDone || s_frames > 900) psx_scheduler_escape(PSX_SCHED_ESCAPE_LEAVE, 0, 0);
}


// An OpenGL session on the given SDL video driver with settings.toml in dir; the working directory becomes dir (the
// session's exit trace lands there).
HostStartupState window_session(const fs::path& dir, const char* driver) {
    setenv("SDL_VIDEODRIVER", driver, 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    unsetenv("PSX_OVERLAY");
    if (chdir(dir.c_str()) != 0) fail(40);
    const fs::path settings = dir / "settings.toml";
    HostStartupState st;
    st.exe_dir = st.writable_dir = dir.string();
    st.exe_path = (dir / "psx-runtime").string();
    st.settings_path = settings.string();
    st.cmd.bios_given = true;
    st.cmd.bios_path = (fs::path(VEXLAN_BINARY_DIR) / "bios" / "openbios.bin").string();
    st.cmd.has_disc = true;
    st.cmd.disc_path = (vexlan_test::guest_dir() / "host_frames.exe").string();
    st.players[0].device = "keyboard";
    st.debug_port = 0;
    st.video.renderer = 1;
    st.video.vsync = 1;
    g_headless = 0;
    psx_menu_set_provider(korvi_ui_psx_menu_provider());  // the game's own menu: attaches to a one-disc game too
    return st;
}

void write_settings(const fs::path& dir, const char* text) { std::ofstream(dir / "settings.toml") << text; }

int run_session_child(const fs::path& dir) {
    const char* original = "[video]\nrenderer = \"opengl\"\nwindow_width = 800\nvsync = \"on\"\n";
    write_settings(dir, original);
    const fs::path settings = dir / "settings.toml";
    // A second name for the original file: a save in place would change what it reads, a new file put in its place
    // leaves it alone (inode numbers are no proof: a file freed by one save can lend its number to the next).
    const fs::path original_link = dir / "original_settings";
    fs::create_hard_link(settings, original_link);
    HostStartupState st = window_session(dir, "offscreen");
    mod_register_frame_hook(frame_hook);
    const int status = psx_session_main(st);
    if (status != 0) return 10 + status;
    if (s_stage != kDone) return 2;
    if (s_draws_open == 0) return 3;  // the presenter never drew the open menu
    if (g_video_vsync != 0) return 4;
    int32_t code = 0, restart_pending = 1;
    psx_video_resolution_applied(&code, nullptr, nullptr, &restart_pending);
    if (code != -104 || restart_pending) return 35;
    std::ifstream in(settings);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (text.find("vsync             = \"immediate\"") == std::string::npos) return 5;
    if (text.find("window_width      = 800") == std::string::npos) return 6;
    if (text.find("renderer          = \"opengl\"") == std::string::npos) return 7;
    std::ifstream kept(original_link);
    if (std::string((std::istreambuf_iterator<char>(kept)), std::istreambuf_iterator<char>()) != original)
        return 8;  // written in place, not through a new file
    for (const auto& entry : fs::directory_iterator(dir))
        if (entry.path().filename().string().find("settings.toml.") == 0) return 9;  // a temporary left behind
    return 0;
}

using vexlan_test::in_child;

TEST(menu_session, the_menu_switches_vsync_off_live_and_saves_it) {
    const auto dir = vexlan_test::temp_dir("menu_session");
    EXPECT_EQ(in_child([&] { return run_session_child(dir); }), 0)
        << "10+: session failed; 2: never closed; 3: menu not drawn; 4: vsync not applied; 5-7: settings.toml "
           "contents; 8: not rewritten through a new file; 9: temporary left; 20: not attached; 30-32: script; 33: the "
           "game was not paused; 34: the menu's copy of vsync; 35: the resolution's applied code; -1: did not end in "
           "180 s; -2: crashed";
}

// The resolution scale one step up through the menu on a real X server; a marker file says the checks ran (a
// relaunch would end the child with status 0 before them).
int run_resolution_child(const fs::path& dir) {
    write_settings(dir, "[video]\nrenderer = \"opengl\"\nvsync = \"on\"\n");
    HostStartupState st = window_session(dir, "x11");
    s_resolution_script = true;
    mod_register_frame_hook(frame_hook);
    const int status = psx_session_main(st);
    if (status != 0) return 10 + status;
    if (s_stage != kDone) return 2;
    if (s_draws_open == 0) return 3;
    if (s_scale_at_open < 1) return 4;
    std::ofstream(dir / "checked") << s_scale_at_open + 1;
    return 0;
}

int s_next_scale = 0;
void record_scale(void) {
    if (++s_frames < 5) return;
    s_next_scale = gl_renderer_hr_scale();
    psx_scheduler_escape(PSX_SCHED_ESCAPE_LEAVE, 0, 0);
}

// The next start reads settings.toml as the executable does; the status is the scale it draws at.
int run_next_start_child(const fs::path& dir) {
    HostStartupState st = window_session(dir, "x11");
    host_apply_user_settings(st, VexlanV4::load_user_settings(dir / "settings.toml"));
    mod_register_frame_hook(record_scale);
    const int status = psx_session_main(st);
    return status != 0 ? 100 + status : s_next_scale;
}

TEST(menu_window_session, the_resolution_scale_changes_live_is_saved_and_the_next_start_keeps_it) {
    if (vexlan_test::private_x_display().empty()) GTEST_SKIP() << "Xvfb cannot be started here";
    const auto dir = vexlan_test::temp_dir("menu_window_session");
    ASSERT_EQ(in_child([&] { return run_resolution_child(dir); }), 0)
        << "10+: session failed; 2: never closed; 3: menu not drawn; 4: no scale; 20: not attached; 30-33: script; "
           "40: no working directory; -1: did not end in 180 s; -2: crashed";
    ASSERT_TRUE(fs::exists(dir / "checked")) << "the session ended before its checks (a relaunch?)";
    const auto marker = vexlan_test::read_file(dir / "checked");
    const int scale = std::stoi(std::string(marker.begin(), marker.end()));
    const auto saved = vexlan_test::read_file(dir / "settings.toml");
    const std::string text(saved.begin(), saved.end());
    EXPECT_NE(text.find("internal_resolution = \"" + std::to_string(scale) + "x\"\n"), std::string::npos) << text;
    EXPECT_NE(text.find("renderer          = \"opengl\"\n"), std::string::npos) << text;
    EXPECT_EQ(in_child([&] { return run_next_start_child(dir); }), scale) << "the scale the next session draws at";
}

}  // namespace
