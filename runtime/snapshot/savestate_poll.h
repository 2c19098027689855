// The save-state request the interrupt check polls for, and who answers it: the frontend's slot files, or a program
// that takes its own snapshots (the headless runner) and installs a poll in their place.
#pragma once
#include <stdint.h>

#include "runtime/cpu/cpu_state.h"

#ifdef __cplusplus
extern "C" {
#endif

// Nonzero while a save or load waits for the next interrupt check; generated code reads it.
extern int32_t g_psx_savestate_pending;

typedef void (*SavestatePollFn)(CPUState* cpu, uint32_t hint_pc);
// The poll that replaces the slot files' (null: back to the slots).
void savestate_set_poll_override(SavestatePollFn poll);
// The installed replacement, or null.
SavestatePollFn savestate_poll_override(void);

#ifdef __cplusplus
}
#endif
