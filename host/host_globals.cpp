#include "host/host_globals.h"

#include <cstdio>
#include <cstdlib>

#include "host/sdl/psx_sdl.h"

extern "C" {
int g_main_argc;
char** g_main_argv;
int32_t g_headless;
int32_t g_headless_opengl;
int32_t g_hidden_window;
int32_t g_gl_active;
int32_t g_vk_active;
int32_t g_gl_fbo_present = 1;
int32_t g_fullscreen;
uint64_t s_frame_count;
uint64_t s_game_frames;
}
std::string g_active_config_path;

int launcher_warning(const char* title, const char* text) {
    std::fprintf(stderr, "%s: %s\n", title, text);
    if (g_headless || g_hidden_window) return 1;
    return psx_sdl_warning_box(title, text);
}
