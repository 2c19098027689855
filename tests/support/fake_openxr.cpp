// Fake of the OpenXR layer for tests that link the frontend: no VR session ever starts.
#include "test_support.h"

extern "C" {
VEXLAN_FAKE int psx_openxr_enable(int) { return 0; }
VEXLAN_FAKE int psx_openxr_session_active(void) { return 0; }
}
