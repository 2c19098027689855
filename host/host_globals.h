// Process-wide values of the frontend that every host module reads: the stored process arguments, the headless and
// hidden-window switches, the frame counter, and the small environment and warning helpers.
#pragma once
#include <cstdint>
#include <string>

#include "base/env_flag.h"  // psx_env_on, psx_env_value_on

extern "C" {
extern int g_main_argc;
extern char** g_main_argv;
extern int32_t g_headless;         // no window, no audio device
extern int32_t g_headless_opengl;  // headless, but the OpenGL renderer validates in a hidden window
extern int32_t g_hidden_window;    // a normal session whose window is created hidden
extern int32_t g_fullscreen;       // game mode: the session window starts fullscreen
extern uint64_t s_frame_count;     // vblank frame number, incremented first in every vblank
extern uint64_t s_game_frames;     // of them, the frames the game moved on by (not a rollback's re-runs): PSX_MAX_FRAMES
extern int32_t g_gl_active;        // the OpenGL renderer's context started: frames are presented through it
extern int32_t g_vk_active;        // the Vulkan renderer's context started: frames are presented through it
// OpenGL presents from its own VRAM surfaces (1, the default) or from the CPU copy of VRAM (PSX_GL_FORCE_CPU_PRESENT).
extern int32_t g_gl_fbo_present;
}

// The game configuration (game.toml) start-up settled on; empty when there is none.
extern std::string g_active_config_path;


// Writes "title: text" to standard error and, unless headless or hidden, shows a warning message box.
int launcher_warning(const char* title, const char* text);
