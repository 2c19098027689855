// Local viewports of a vertically split screen: in a two-player session each player's machine shows only its own
// half of the game's split screen, widened to the wide display (native-wide) or with the game's width constants
// widened (projection). Detects a current split from the GPU's split ages and a guest-word gate, computes the
// local viewport's layout and answers the display-width questions of the game, the renderer and the presenter.
// Nothing is stored besides the configuration: every answer follows the display registers and the guest's gate.
// Emulation thread only.
#pragma once
#include <cstdint>

// Both split halves were drawn within the last 8 frames and the gate passes.
bool ws_split_gated();
// Both split halves were drawn within the last 8 frames (gate aside).
bool ws_split_recent();
// No gate is configured, or the guest word holds one of its values.
bool ws_local_viewport_gate_passes();
// X of the viewport the game draws for: the local viewport's during a native-wide split layout, else 0.
int32_t ws_disp_x();
// A netplay local viewport is enabled and rendered native-wide.
bool ws_local_viewport_native_enabled();
bool ws_local_viewport_enabled();
// The native-wide split layout: viewport X, half width, widened width, extra columns per side (each optional).
int32_t ws_local_viewport_layout(int32_t* x, int32_t* half, int32_t* wide, int32_t* extra);
// Width of the native-wide image to present.
int32_t ws_nw_present_width();
// 1 when the primitive is the black divider line between the halves of a native-wide split.
int32_t ws_local_viewport_divider(int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint16_t colour, int32_t semi);
// 1 and the viewport X when the drawing area overlaps this player's viewport.
int32_t ws_local_viewport_draw_target(int32_t* x);
// 1 and the display X when native-wide is active and the drawing area overlaps the display area.
int32_t ws_display_viewport_draw_target(int32_t* x);

extern "C" {
void gpu_ws_set_netplay_local_viewport(int32_t on, int32_t slot);
void gpu_ws_set_local_viewport_native_wide(int32_t on);
// The split counts only while the guest word at addr holds one of the values (at most 16 kept); no address or no
// values: always.
void gpu_ws_set_local_viewport_state_gate(uint32_t addr, const uint32_t* values, int32_t count);
int32_t gpu_last_frame_vertical_split_screen(void);
void gpu_vertical_split_debug(int32_t* active, int32_t* left_age, int32_t* right_age);
int32_t gpu_ws_netplay_local_viewport_width(void);
int32_t gpu_ws_netplay_local_viewport_base_x(void);
int32_t gpu_ws_display_width(void);
// Projection mode: a game's half-screen width a widened for the local viewport (⌈a·xden/xnum⌉), else a.
int32_t psx_ws_local_viewport_width(int32_t width);
}
