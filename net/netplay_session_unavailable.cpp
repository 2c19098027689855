// The rollback engine's resume-PC memory and the coordinated save/load barriers are not built yet: no PC is offered.
// A save or load during a match is refused.
#include <cstdint>

#include "runtime/cpu_state.h"
#include "runtime/not_available.h"

extern "C" {
uint32_t psx_netplay_rb_sticky_bb_pc(void) { return 0; }
int psx_netplay_rb_recover_null_pc(CPUState*, uint32_t*) { return 0; }
int psx_netplay_request_save(int) {
    psx_not_available("netplay save states");
    return 0;
}
int psx_netplay_request_load(int) {
    psx_not_available("netplay save states");
    return 0;
}
}
