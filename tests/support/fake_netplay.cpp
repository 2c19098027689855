// Fakes of netplay until it lands: no session is active unless a test says so; the rollback recovery of a missing successor.
#include "fake_gpu_services.h"
#include "fake_spies.h"
#include "test_support.h"

extern "C" VEXLAN_FAKE int psx_netplay_rb_recover_null_pc(CPUState*, uint32_t* pc) {
    if (vexlan_fake::netplay.recover_pc == 0) return 0;
    *pc = vexlan_fake::netplay.recover_pc;
    vexlan_fake::netplay.recover_pc = 0;
    return 1;
}

extern "C" VEXLAN_FAKE int psx_netplay_active(void) { return vexlan_test::fake_netplay_active; }
extern "C" VEXLAN_FAKE uint32_t psx_netplay_rb_sticky_bb_pc(void) { return vexlan_test::fake_sticky_pc; }
extern "C" VEXLAN_FAKE void psx_netplay_pump(void) {}
extern "C" VEXLAN_FAKE void psx_netplay_note_match_over(void) {}
extern "C" VEXLAN_FAKE uint32_t psx_netplay_sim_tick(void) { return 0; }
extern "C" VEXLAN_FAKE int psx_netplay_is_resimulating(void) { return 0; }
extern "C" VEXLAN_FAKE uint64_t psx_netplay_rb_take_replay_ticks(void) { return 0; }
extern "C" VEXLAN_FAKE void psx_netplay_local_view_clear(void) { vexlan_fake::netplay.local_view_clears++; }
extern "C" VEXLAN_FAKE int32_t psx_netplay_local_view(uint32_t, uint32_t, int32_t* x, int32_t* y, int32_t* w,
                                                      int32_t* h) {
    const int32_t* v = vexlan_fake::netplay.local_view;
    if (v[2] <= 0) return 0;
    if (x) *x = v[0];
    if (y) *y = v[1];
    if (w) *w = v[2];
    if (h) *h = v[3];
    return 1;
}
