// The game-side netplay session and the rollback engine are not built yet: no session is ever active.
#include <cstdint>

#include "runtime/cpu_state.h"

extern "C" {
int32_t psx_netplay_active(void) { return 0; }
int32_t psx_netplay_is_host(void) { return 0; }
int psx_netplay_is_resimulating(void) { return 0; }
int psx_netplay_cd_bisect_active(void) { return 0; }
uint32_t psx_netplay_sim_tick(void) { return 0; }
uint32_t psx_netplay_rb_sticky_bb_pc(void) { return 0; }
int psx_netplay_rb_recover_null_pc(CPUState*, uint32_t*) { return 0; }
void psx_netplay_pump(void) {}
void psx_netplay_poll_snap(CPUState*, uint32_t) {}
int psx_netplay_request_save(int) { return 0; }
int psx_netplay_request_load(int) { return 0; }
}
