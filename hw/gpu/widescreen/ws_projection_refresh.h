// Which widescreen mode the geometry engine and the GPU's widescreen engine run in, chosen once per guest frame from
// the display aspect, the native-wide switch and whether the game has started. The frontend and the headless runner
// share it, so a run from the command line projects exactly as a session does. Emulation thread only.
#pragma once
#include <cstdint>

struct WsProjectionState {
    int32_t engaged = 0;       // widescreen engages once the game has started
    int32_t mode = -1;         // -1 not yet configured, 0 plain, 1 projection widescreen, 2 native-wide
    int32_t num = 4, den = 3;  // the aspect last configured
};

struct WsProjectionInputs {
    int32_t aspect_num = 4, aspect_den = 3;  // display aspect
    int32_t native_wide = 0;
    uint32_t anchor_addr = 0;  // guest word with the HUD sprite anchor X (0 none)
    int32_t hud_sprt = 0;      // squeeze untagged HUD sprites
    int32_t game_started = 0;
    double fov_scale = 1.0;
};

// The per-frame upkeep: engages at game entry (forcing a reconfiguration), then refreshes the projection.
void ws_projection_vblank(WsProjectionState& state, const WsProjectionInputs& in);
// Disengages before game entry; hands the FOV scale to the geometry engine; reconfigures when mode or aspect changed.
void ws_projection_refresh(WsProjectionState& state, const WsProjectionInputs& in);
// Mode 0 (plain 4:3), 1 or 2 for a display aspect, as the refresh chooses it.
int32_t ws_projection_mode_for(int32_t num, int32_t den, int32_t native_wide);
