// Fakes of the netplay session driver for tests that link the frontend without it (no match ever runs there), and
// of the save-state folder calls the driver makes, for the netplay tests that link the driver without the frontend.
#include <cstdint>
#include <cstddef>

#include "net/psx_netplay.h"
#include "test_support.h"

extern "C" {
VEXLAN_FAKE void psx_netplay_apply_env(PsxNetplayConfig*) {}
VEXLAN_FAKE void psx_netplay_bind_guest_saves(void) {}
VEXLAN_FAKE void psx_netplay_bind_cpu(CPUState*) {}
VEXLAN_FAKE void psx_netplay_shutdown(void) {}
VEXLAN_FAKE void psx_netplay_finish_frame(void) {}
VEXLAN_FAKE void psx_netplay_normalize_pad(PsxNetPad*) {}
VEXLAN_FAKE int32_t psx_netplay_needs_local_sample(void) { return 0; }
VEXLAN_FAKE void psx_netplay_stage_local(const PsxNetPad*) {}
VEXLAN_FAKE int32_t psx_netplay_poll_admit(void) { return 1; }
VEXLAN_FAKE void psx_netplay_admit_wait_info(char* text, size_t size, int32_t*, int32_t*) {
    if (text && size) text[0] = 0;
}
VEXLAN_FAKE int32_t psx_netplay_is_running(void) { return 0; }
VEXLAN_FAKE int32_t psx_netplay_running_liveness_timeout_ms(void) { return 1500; }
VEXLAN_FAKE int psx_netplay_peer_disconnected(uint32_t) { return 0; }
VEXLAN_FAKE int psx_netplay_wait_recv(int) { return 0; }
VEXLAN_FAKE const char* netplay_exit_reason_text(const char*) { return nullptr; }

VEXLAN_FAKE const char* savestate_root_dir(void) { return ""; }
VEXLAN_FAKE const char* savestate_dir(void) { return ""; }
VEXLAN_FAKE void savestate_configure(const char*, uint32_t, uint32_t, const char*, uint32_t) {}
VEXLAN_FAKE void savestate_get_integrity(uint32_t* bios, uint32_t* entry) {
    if (bios) *bios = 0;
    if (entry) *entry = 0;
}
VEXLAN_FAKE const char* savestate_bios_token(void) { return ""; }
VEXLAN_FAKE uint32_t savestate_openbios_wordsum(void) { return 0; }
}
