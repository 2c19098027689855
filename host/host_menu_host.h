// The frontend's side of the in-game settings menu: the provider registration, the host operation table handed to
// the provider (`g_menu_host`), the attach at session start, the menu service that carries the recorded requests
// out on the main thread, the detach before a rematch, and the debug report of the menu state.
#pragma once
#include <cstddef>
#include <cstdint>

#include "host/psx_menu_provider.h"

extern "C" {
// A null provider or one of version 2 is accepted (1); any other is refused (0, nothing stored).
int psx_menu_set_provider(const PsxMenuProvider* provider);
const PsxMenuProvider* psx_menu_provider(void);
void psx_menu_set_disc_ops(const void* ops);
const void* psx_menu_disc_ops(void);

// The game's name for the launcher pages, whether Vulkan is offered and the game's player count (2 to 5: the
// launcher offers netplay, and the menu service keeps its lobby going); before the setup.
void host_menu_set_game(const char* game_name, int offer_vulkan, int players);
// Once at session start, after the OpenGL context started: attaches the registered provider, else the built-in one.
void korvi_overlay_setup(const char* argv0);
// Every vblank and every pause-loop iteration while the menu is on.
void host_pause_service(void);
// Session teardown before a rematch.
void korvi_overlay_detach(void);
int korvi_overlay_attached(void);
int psx_debug_menu_host_json(char* buffer, size_t size);

// The overlay draw callback the presenter calls after the frame and before the swap (one at a time).
void psx_host_set_overlay_draw(void (*draw)(int width, int height, void* user), void* user);
void psx_host_overlay_draw(int width, int height);
// The HUD draw callback mods install; the presenter calls it just before the overlay callback. Setting it (null
// clears it) waits until no HUD draw is in flight, unless called from inside a HUD draw.
void psx_host_set_hud_draw_cb(void (*draw)(int width, int height, void* user), void* user);
void psx_host_hud_draw(int width, int height);
}

extern PsxMenuHost g_menu_host;
// Left by the menu's way back to the launcher: a lobby match was waiting to start (the launcher goes straight into
// it, so the lobby keeps its launch), or the launcher was reached from a local session (it opens outside the lobby
// pages). Read and cleared when the launcher opens again.
extern int32_t g_ovl_launch_to_start;
extern int32_t g_ovl_local_entry;  // assets_dir and default_selection are set by the setup
