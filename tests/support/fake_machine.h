// Knobs and counters of the fakes that stand in for modules not built yet (save states,
// self-check, thread scheduler, debug server). Tests steer the fakes through these; a real module ignores them.
#pragma once
#include <cstdint>

namespace vexlan_fake {

// Maintenance polls and the debug server poll.
extern uint64_t savestate_polls, netplay_polls, selfcheck_polls, rewind_polls, debug_polls;
extern uint32_t last_poll_pc;
// Scheduler: top-level resume flag; escapes taken (kind of the last one).
extern int32_t top_level_resume;
extern uint64_t scheduler_escapes;
extern uint32_t last_escape_kind, last_escape_tcb;
// Self-check (the netplay session flag is vexlan_test::fake_netplay_active, fake_gpu_services.h).
extern int32_t selfcheck_active;
// Render-pass gates of the frontend: a self-check re-simulating, the rewind browser open, presentation fast-forwarding.
extern int32_t selfcheck_resim, rewind_open, fast_forward;
// No longer read by anything: the BIOS thread switch is built (psx_hle_scheduler_set_default steers it).
extern int32_t hle_scheduler;

void reset();  // every knob and counter back to its initial value

}  // namespace vexlan_fake
