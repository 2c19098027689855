// The game menu for multi-disc games: pick a disc number and insert it, or resume. Built on the settings-menu model
// and drawn with its software renderer into a 640 x 480 overlay image. The host's fallback menu: when the full
// in-game settings menu is available the host disables it.
#pragma once
#include <cstdint>

#include "host/korvi/korvi_runtime_ui.h"

extern "C" {
// (Re)creates the menu for the current disc roster; none for a single-disc game. Called at session start.
void psx_runtime_menu_init(void);
// 1 when opened: refused without a menu, with the fallback disabled or during netplay.
int psx_runtime_menu_open(void);
void psx_runtime_menu_close(void);
int psx_runtime_menu_is_open(void);
// Input codes 0 to 6: close, back, up, down, left, right, accept; others are ignored.
void psx_runtime_menu_input(int code, int repeat);
int psx_runtime_menu_select_disc(int disc);
// Mounts the chosen disc; 1 when mounted (the menu closes), else 0 with a status text and the menu still open.
int psx_runtime_menu_insert(void);
int psx_runtime_menu_selected_disc(void);
KorviRuntimeUi* psx_runtime_menu_model(void);
void psx_runtime_menu_set_fallback_enabled(int flag);
int psx_runtime_menu_overlay_image(const uint32_t** out_pixels, int* out_width, int* out_height);
}
