// Fake of the per-dispatch trace hook until it lands.
#include "runtime/cpu_state.h"
#include "test_support.h"

extern "C" VEXLAN_FAKE void fntrace_record(CPUState*, uint32_t) {}
