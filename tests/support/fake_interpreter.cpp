// Fake of the dirty-RAM interpreter's dispatch entry until it lands: it never runs anything.
#include "fake_spies.h"
#include "test_support.h"

extern "C" VEXLAN_FAKE int dirty_ram_dispatch(CPUState*, uint32_t, uint32_t) {
    vexlan_fake::traps.interpreter_dispatches++;
    return 0;
}
