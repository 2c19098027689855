// Stand-ins of what save states need from subsystems not built yet: netplay (no session, so never a host),
// high-resolution texture residency (no pack active) and the netplay state digests of the load trace (all 0).
#include <cstddef>
#include <cstdint>

#include "runtime/cpu/cpu_state.h"
#include "test_support.h"

struct NetplayCoreDigests {
    uint32_t cpu, clock, timers, ram, dirty, mod, combined;
};

extern "C" {
VEXLAN_FAKE int32_t psx_netplay_is_host(void) { return 0; }
VEXLAN_FAKE int gpu_hd_textures_residency_save(uint8_t** out, size_t* out_len) {
    if (out) *out = nullptr;
    if (out_len) *out_len = 0;
    return 0;
}
VEXLAN_FAKE int gpu_hd_textures_residency_load(const uint8_t*, size_t) { return 0; }
VEXLAN_FAKE void netplay_core_digest_parts(const CPUState*, NetplayCoreDigests* out) {
    if (out) *out = NetplayCoreDigests{};
}
VEXLAN_FAKE uint32_t netplay_av_digest(void) { return 0; }
VEXLAN_FAKE uint32_t netplay_cdrom_digest(void) { return 0; }
VEXLAN_FAKE uint32_t netplay_spu_digest(void) { return 0; }
VEXLAN_FAKE uint32_t netplay_mdec_digest(void) { return 0; }
VEXLAN_FAKE uint32_t netplay_aux_digest(void) { return 0; }
}
