// For tests without the save-state module: no user save or load is ever pending.
#include "test_support.h"

extern "C" VEXLAN_FAKE int savestate_pending(void) { return 0; }
