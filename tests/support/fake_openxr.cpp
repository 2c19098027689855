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
// A well-formed input record is answered with a new sequence number, as the session layer does without a session.
VEXLAN_FAKE int psx_openxr_input(PsxOpenXrInput* io) {
    static uint64_t sequence;
    if (!io || io->size != sizeof(PsxOpenXrInput)) return 0;
    std::memset(io, 0, sizeof *io);
    io->size = sizeof(PsxOpenXrInput);
    io->sequence = ++sequence;
    return 1;
}
VEXLAN_FAKE int psx_openxr_hands(PsxOpenXrHands*) { return 0; }
VEXLAN_FAKE void psx_openxr_recenter(void) {}
VEXLAN_FAKE int psx_openxr_surface(const PsxOpenXrSurface*) { return 0; }
VEXLAN_FAKE int psx_openxr_begin(uint32_t, uint32_t, double) { return 0; }
VEXLAN_FAKE int psx_openxr_view(int) { return 0; }
VEXLAN_FAKE int psx_openxr_quad(double, double, double) { return 0; }
VEXLAN_FAKE int psx_openxr_end(int, PsxOpenXrCopy, void*) { return 0; }
VEXLAN_FAKE void psx_openxr_pair_metadata(const void*, uint64_t) {}
VEXLAN_FAKE void psx_openxr_native_metadata(uint64_t) {}
VEXLAN_FAKE int psx_openxr_surface_get(uint32_t, PsxOpenXrSurface*) { return 0; }
}
