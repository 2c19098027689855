// The rollback engine's resume-PC memory is not built yet: no PC is offered.
#include <cstdint>

#include "runtime/cpu_state.h"

extern "C" {
uint32_t psx_netplay_rb_sticky_bb_pc(void) { return 0; }
int psx_netplay_rb_recover_null_pc(CPUState*, uint32_t*) { return 0; }
}
