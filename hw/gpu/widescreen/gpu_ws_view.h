// The native-wide view window: how many extra columns to reveal on each side of the game's frame, from the game's
// camera and level bounds (so the view never shows what lies past the level's edge) or from an anchor a mod sets,
// and where the game's frame then sits inside the wide surface. Emulation thread only.
#pragma once
#include <cstdint>

struct WsViewWindow {
    int32_t left, right;                    // extra columns revealed on each side
    int32_t shift;                          // displacement of the game's frame inside the wide surface
    int32_t padding_left, padding_right;    // extra columns not revealed
};

extern "C" {
// Camera-driven view: guest addresses of the camera X halfword, the bounds' minimum and maximum halfwords and the
// byte that says the view is live. Clears the manual anchor and the bounds override and sends an empty view.
void gpu_ws_set_view_anchor(uint32_t camera, uint32_t min, uint32_t max, uint32_t active);
// Fixed bounds in place of the guest's; on only when max >= min.
void gpu_ws_set_view_bounds_override(int32_t on, int32_t min, int32_t max);
// A mod places the view itself: anchor columns to the right (clamped to the extra columns per side).
void gpu_ws_set_manual_view_anchor(int32_t on, int32_t anchor);
}

// A camera address or a manual anchor is configured (the cull margin then covers both sides' reveal).
bool ws_view_configured();
// The view window is driven (manual, or all four camera addresses set).
bool ws_view_driven();
// The view is driven and native-wide can show it now.
bool ws_view_showing();
// Samples the camera (at most once per frame is enough; later calls in the frame sample again).
void ws_view_sample();
// The window for this frame: sampled this frame or the last, else both sides fully revealed.
void ws_view_current(WsViewWindow* out);
// The window for the executing command (a background arena's view record when the packet is one).
void ws_view_packet(WsViewWindow* out);
