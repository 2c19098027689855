// The in-game menu plug-in of the host and the built-in provider ("korvi-ui"): the standard settings menu with the
// PS1's own items (renderer, threads, VSync, disc), its values served from a copy of the host's video settings and
// the host's operation table, SDL keyboard and gamepad events turned into menu input, and the menu drawn with Dear
// ImGui into the host's OpenGL context after each frame.
#pragma once
#include <cstdint>
#include <mutex>

#include "host/korvi_runtime_ui.h"
#include "launcher/launcher_capi.h"

union SDL_Event;

// The host's video settings as the menu reads and requests them.
struct PsxHostVideoSettings {
    int32_t fullscreen;  // 0 windowed, 1 borderless, 2 exclusive
    int32_t frame_generation;
    int32_t renderer;             // 0 software, 1 OpenGL, 2 Vulkan
    int32_t internal_resolution;  // internal-resolution code
    int32_t scale;
    int32_t render_thread;
    int32_t present_thread;
    int32_t supersample;  // thousandths
    int32_t vsync;        // 1 on, 0 off, -1 adaptive, 2 VRR
};

// The host's operation table handed to a provider's attach.
struct PsxMenuHost {
    uint32_t version;  // 2
    int (*set_paused)(int paused);
    int (*netplay_active)(void);
    int (*video_get)(PsxHostVideoSettings* out);
    int (*video_apply)(const PsxHostVideoSettings* requested);  // negative: refused now; else restart bits
    int (*mod_set)(const char* key, const char* value);
    int (*reload_bindings)(void);
    void (*request_exit)(int code);  // 0 quit, 1 launcher, 2 relaunch for restart-only settings
    int (*disc_count)(void);
    int (*disc_mounted)(void);
    const char* (*disc_path)(int disc);
    int (*disc_insert)(int disc);
    int (*launcher_game_info)(KorviLauncherCGameInfo* out);
    int (*launcher_settings_get)(void* out);
    int (*launcher_settings_apply)(const void* settings);
    const char* assets_path;
    int32_t default_selection;
};

struct PsxMenuProvider {
    uint32_t version;  // 2
    const char* name;
    void* user;
    int (*attach)(void* user, void* window, void* gl_context, const PsxMenuHost* host);
    int (*event)(void* user, const SDL_Event* event);
    int (*is_open)(void* user);
    void (*set_open)(void* user, int open);
    void (*draw)(void* user, int width, int height);
    void (*detach)(void* user);
};

extern "C" {
const PsxMenuProvider* korvi_ui_psx_menu_provider(void);
// Code 0 toggles the menu; other codes go to the menu's input (pressed, no repeat).
void korvi_ui_psx_menu_input(int code);
}

namespace kvu_psx {
std::mutex& lock();
KorviRuntimeUi* model();
void input(int code);  // korvi_ui_psx_menu_input with the mutex held by the caller
int sdl_event(const SDL_Event* event);
void draw(int width, int height);
void release_gl();
}  // namespace kvu_psx
