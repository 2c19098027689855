// Fake of the per-dispatch trace hook and the game-started mark until they land.
#include "runtime/cpu_state.h"
#include "test_support.h"

namespace {
int s_game_started;
}

extern "C" {
VEXLAN_FAKE void fntrace_record(CPUState*, uint32_t) {}
VEXLAN_FAKE int fntrace_is_game_started(void) { return s_game_started; }
VEXLAN_FAKE void fntrace_restore_game_started(int flag) { s_game_started = flag != 0; }
VEXLAN_FAKE void fntrace_maybe_mark_game_started(CPUState*, uint32_t) {}
}
