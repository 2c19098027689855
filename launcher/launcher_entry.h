// The launcher's entry for the host: runs the launcher window over the host's settings block and game information
// and tells the host what to do next.
#pragma once
#include <cstddef>

#include "launcher/launcher_capi.h"

extern "C" {
// 0 play (out_path holds the disc), 1 closed, 2 no window, 3 relaunch into a built executable, 4 regional hand-off.
int korvi_launcher_run_window(const char* title, KorviLauncherCSettings* settings, const KorviLauncherCGameInfo* game,
                              const char* exe_dir, const char* media_path, char* out_path, size_t out_size);
void korvi_launcher_set_preserve_sdl(int preserve);
int korvi_launcher_relaunch_exe(char* buffer, size_t size);
// A build job that succeeded records its product here; a relaunch goes to it.
void korvi_launcher_note_built_exe(const char* path);
// For a host job: the progress `user` it was given belongs to a job the player cancelled (1), so it should stop.
int korvi_launcher_job_cancel_requested(void* user);
}

// One window dimension from the size file: 200..16384 followed only by blanks; 0 otherwise.
int launcher_window_dimension(const char* text);

// Hands a launch record written by another process to the game's netplay back-end without a window: the settled
// match goes into the settings block and "<record>.status" says {"ok":true} or why not. 0 on success, else 1.
int launcher_netplay_handoff(const char* record_path, KorviLauncherCSettings* settings,
                             const KorviLauncherCGameInfo* game, const char* media_path, char* out_path,
                             size_t out_size);
