// A windowed OpenGL session (SDL's offscreen driver) with the built-in in-game menu attached: keys pushed into SDL's
// event queue open the menu, walk to Graphics > VSync, switch it off and close the menu. The game pauses while the
// menu is open and the presenter draws it; afterwards vsync is off in the running session and settings.toml says
// so, rewritten through a new file (other settings kept). An internal resolution of 4x asked through the host table
// while the menu is open resizes the OpenGL renderer's surfaces live. The session runs in a child process, so its window,
// threads and exit run end with it.
#include <SDL.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "host/host_cadence.h"
#include "host/host_globals.h"
#include "host/host_menu_host.h"
#include "host/host_pause.h"
#include "host/host_session.h"
#include "host/host_startup.h"
#include "render/gpu_gl_renderer.h"
#include "runtime/scheduler.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

enum Stage { kWaiting, kOpening, kWalking, kApplied, kResizing, kClosing, kDone };
Stage s_stage = kWaiting;
int s_frames = 0, s_frames_at_open = 0, s_service_calls = 0, s_draws_open = 0;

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

// One key per step, chosen from what the menu shows now; the host handles it at its next event drain.
void walk_to_vsync_off() {
    KorviRuntimeUi* ui = kvu_psx::model();
    if (!ui) return fail(31);
    if (!ui->in_section) {
        const std::string section = ui->sections[ui->section];
        return push_key(section == "Graphics" ? SDLK_RETURN : SDLK_DOWN);
    }
    const KorviRuntimeUiItem* entry = korvi_runtime_ui_page_entry(ui, ui->row, nullptr, 0);
    if (!entry || std::string(entry->key ? entry->key : "") != "graphics.vsync") return push_key(SDLK_DOWN);
    push_key(SDLK_LEFT);  // On -> Off
    s_stage = kApplied;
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
        }
        break;
    case kWalking:
        if (psx_host_pause_depth() == 0) return fail(32);
        walk_to_vsync_off();
        break;
    case kApplied:
        if (s_frames != s_frames_at_open) return fail(33);  // the guest ran on while the menu was open
        if (g_video_vsync == 0) {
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
        if (gl_renderer_hr_scale() == 4) {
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

ino_t inode_of(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? st.st_ino : 0;
}

int run_session_child(const fs::path& dir) {
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    unsetenv("PSX_OVERLAY");
    if (chdir(dir.c_str()) != 0) return 40;  // the session's exit trace lands in the working directory
    const fs::path settings = dir / "settings.toml";
    {
        std::ofstream out(settings);
        out << "[video]\nrenderer = \"opengl\"\nwindow_width = 800\nvsync = \"on\"\n";
    }
    const ino_t before = inode_of(settings);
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
    if (inode_of(settings) == before) return 8;  // written in place, not through a new file
    for (const auto& entry : fs::directory_iterator(dir))
        if (entry.path().filename().string().find("settings.toml.") == 0) return 9;  // a temporary left behind
    return 0;
}

TEST(menu_session, the_menu_switches_vsync_off_live_and_saves_it) {
    const auto dir = vexlan_test::temp_dir("menu_session");
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) _exit(run_session_child(dir));  // _exit: no exit-time scans of the window system's state
    int status = 0;
    pid_t done = 0;
    for (int i = 0; i < 1800 && done == 0; i++) {  // 180 s at most
        done = waitpid(child, &status, WNOHANG);
        if (done == 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (done == 0) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        FAIL() << "the session did not end within 180 s";
    }
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0)
        << "10+: session failed; 2: never closed; 3: menu not drawn; 4: vsync not applied; 5-7: settings.toml "
           "contents; 8: not rewritten through a new file; 9: temporary left; 20: not attached; 30-32: script; 33: the "
           "game was not paused; 34: the menu's copy of vsync; 35: the resolution's applied code";
}

}  // namespace
