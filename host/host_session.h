// One session: from resolving the BIOS and disc through device reset, the host's input, audio and window, to the
// guest run under the scheduler and the teardown after it. The per-vblank host work runs inside the guest run.
#pragma once
#include <cstdint>

#include "runtime/cpu/cpu_state.h"

struct HostStartupState;

// Runs sessions until the process should end; returns its exit status.
int psx_session_main(HostStartupState& state);

// Stops every runtime service before the process exits: memory cards, audio, controllers.
void shutdown_runtime(void);

// Writes the exit trace (final registers, the function-trace tail, the stack words) to path; 0 when it could not
// be opened, which is not an error.
int psx_write_exit_trace(const CPUState& cpu, const char* path);

// The frontend's vblank callback, registered with the GPU for the session.
void sdl_vblank_present(void);

// The guest run ends after this many vblanks when PSX_MAX_FRAMES is set (0: no limit).
extern uint64_t g_session_max_frames;
extern int32_t g_session_guest_exited;
extern uint32_t g_session_guest_status;

// Functions called once per guest frame, in registration order, after the frame's input and audio (mods register
// them; null is ignored). Clearing drops them all (the per-session reset).
extern "C" void mod_register_frame_hook(void (*hook)(void));
extern "C" void mod_clear_frame_hooks(void);
