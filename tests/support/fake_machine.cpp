// Knobs and counters shared by the fakes in fake_*.cpp.
#include "fake_machine.h"

#include <cstring>

#include "test_support.h"

namespace vexlan_fake {
uint64_t savestate_polls, netplay_polls, selfcheck_polls, rewind_polls, debug_polls;
uint32_t last_poll_pc;
int32_t top_level_resume;
uint64_t scheduler_escapes;
uint32_t last_escape_kind, last_escape_tcb;
int32_t selfcheck_active, hle_scheduler;
int32_t selfcheck_resim, rewind_open, fast_forward;

void reset() {
    savestate_polls = netplay_polls = selfcheck_polls = rewind_polls = debug_polls = 0;
    last_poll_pc = 0;
    top_level_resume = 0;
    scheduler_escapes = 0;
    last_escape_kind = last_escape_tcb = 0;
    selfcheck_active = hle_scheduler = 0;
    selfcheck_resim = rewind_open = fast_forward = 0;
}
}  // namespace vexlan_fake

