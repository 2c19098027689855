// Fake of the rollback recovery of a missing successor until netplay lands.
#include "fake_spies.h"
#include "test_support.h"

extern "C" VEXLAN_FAKE int psx_netplay_rb_recover_null_pc(CPUState*, uint32_t* pc) {
    if (vexlan_fake::netplay.recover_pc == 0) return 0;
    *pc = vexlan_fake::netplay.recover_pc;
    vexlan_fake::netplay.recover_pc = 0;
    return 1;
}
