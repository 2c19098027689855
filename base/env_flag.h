// Switches read from the environment: a variable is on when it is set to something that does not start with '0'.
#pragma once

bool psx_env_value_on(const char* value);
bool psx_env_on(const char* name);
// PSX_SESSION_DIAG: the developer's lines (what was loaded from where, the renderer asked for, the pacing chosen)
// print only with it; a player's run prints what the player needs.
inline bool psx_session_diag() { return psx_env_on("PSX_SESSION_DIAG"); }
