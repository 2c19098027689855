// The in-game menu plug-in of the host and the built-in provider ("korvi-ui"): the standard settings menu with the
// PS1's own items (renderer, threads, VSync, resolution scale, disc), its values served from a copy of the host's
// video settings and the host's operation table, SDL keyboard and gamepad events turned into menu input, and the
// menu drawn with Dear ImGui into the host's OpenGL context after each frame.
#pragma once
#include <cstdint>
#include <mutex>

#include "host/host_video_settings.h"
#include "host/korvi/korvi_runtime_ui.h"
#include "launcher/launcher_capi.h"

union SDL_Event;

// The host's operation table handed to a provider's attach. Every request is only recorded; the host carries it
// out on its main thread, so a provider may call from wherever it runs.
struct PsxMenuHost {
    uint32_t version;  // 2
    int (*set_paused)(int paused);  // 0 when refused (netplay)
    int (*netplay_active)(void);
    void (*video_get)(PsxHostVideoSettings* out);
    // Restart bits: 1 renderer, 2 scale or resolution, 4 threads; bit 31 (negative as int) refused during netplay.
    uint32_t (*video_apply)(const PsxHostVideoSettings* requested);
    int (*mod_set)(const char* mod, const char* feature, const char* option, const char* value);
    void (*reload_bindings)(void);
    void (*request_exit)(int kind);  // 0 quit, 1 launcher, 2 relaunch for restart-only settings
    int (*disc_count)(void);
    int (*disc_mounted)(void);
    const char* (*disc_path)(int disc);
    int (*disc_insert)(int disc);
    void (*launcher_game_info)(KorviLauncherCGameInfo* out);
    void (*launcher_settings_get)(KorviLauncherCSettings* out);
    uint32_t (*launcher_settings_apply)(const KorviLauncherCSettings* settings);
    const char* assets_dir;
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
