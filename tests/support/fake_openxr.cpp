// Fake of the OpenXR layer for tests that link the frontend: no VR session ever starts.
#include <cstring>

#include "render/psx_openxr.h"
#include "test_support.h"

extern "C" {
VEXLAN_FAKE int psx_openxr_enable(int) { return 0; }
VEXLAN_FAKE int psx_openxr_session_active(void) { return 0; }
VEXLAN_FAKE void psx_openxr_stats(PsxOpenXrStats* out) {
    if (out) std::memset(out, 0, sizeof *out);
}
}
