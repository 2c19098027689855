// The overlay menus the presenters lay over the picture: the save-state menu and the host (game) menu.
#pragma once
#include <cstdint>

extern "C" {
// ---- the save-state menu's display state and image (640 x 480) ----
int psx_savestate_menu_set_state(int open, int slot);
int psx_savestate_menu_set_unavailable(const char* text);
void psx_savestate_menu_get_state(int* out_open, int* out_slot, int* out_unavailable);
int psx_savestate_menu_needs_present(void);
void psx_savestate_menu_note_slots_changed(void);
int psx_savestate_menu_overlay_image(const uint32_t** out_pixels, int* out_width, int* out_height);
// The game menu's image when it is open, else the save-state menu's; 0 with null and zero sizes when neither shows.
int psx_host_menu_overlay_image(const uint32_t** out_pixels, int* out_width, int* out_height);
}
