// The frontend's widescreen projection: at session start it takes the title's HUD switches, the FOV scale and the
// display aspect; every vblank (and after the aspect or the native-wide switch changes) it refreshes which mode the
// geometry engine and the GPU's widescreen engine run in. The display aspect and the native-wide switch a mod or the
// launcher chose win over the session's. Main thread only.
#pragma once
#include "hw/gpu/widescreen/ws_projection_refresh.h"

// Session start: widescreen disengaged until the game starts; says which widescreen the session will engage.
void host_widescreen_begin(const WsProjectionInputs& session);
// The per-vblank upkeep (engages at game entry).
void refresh_widescreen_projection(void);
// After the display aspect or the native-wide switch changed: configures the engines again at once instead of at the
// next vblank.
void host_widescreen_reconfigure(void);
// What the next refresh uses: the session's inputs with the current display aspect and native-wide switch.
WsProjectionInputs host_widescreen_inputs(void);
const WsProjectionState& host_widescreen_state(void);
