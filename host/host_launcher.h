// The hand-off to the launcher window before the first session: the settings block and game information it needs,
// and what its return code does. The player's choices come back into the start-up state, settings.toml, bios.cfg
// and disc.cfg.
#pragma once
#include "host/host_startup.h"

// 0 play, 1 closed (choices saved), 2 no window (nothing applied), 3 relaunch, 4 regional hand-off.
int psx_launcher_handoff(HostStartupState& state);
