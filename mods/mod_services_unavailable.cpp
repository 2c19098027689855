// The texture-pack switch and the mod runtime's save-state section are not built yet:
// requests are refused.
#include <cstddef>
#include <cstdint>

#include "mods/mod_plugin_services.h"
#include "runtime/boot_state_services.h"
#include "runtime/exec_services.h"
#include "runtime/not_available.h"
#include "runtime/traps_deps.h"

namespace {

int refuse(const char* feature) {
    psx_not_available(feature);
    return 0;
}

}  // namespace

extern "C" {
// Plugin services.
int psx_mod_set_hd_texture_pack(const char*, int, int) { return refuse("mod texture packs"); }

// No mod profile restricts save states.
int32_t psx_mod_netplay_savestates_supported(void) { return 1; }

// The save-state section: nothing to save, and only an empty section (layout cookie 0) loads.
int psx_mod_snapshot_ready(void) { return 1; }
uint32_t psx_mod_snapshot_layout_cookie(void) { return 0; }
int psx_mod_snapshot_layout_cookie_matches(uint32_t cookie) { return cookie == 0; }
int psx_mod_snapshot_capture(uint8_t** blob, size_t* length) {
    *blob = nullptr;
    *length = 0;
    return 1;
}
int psx_mod_snapshot_validate(const uint8_t*, size_t length) {
    if (length == 0) return 1;
    psx_not_available("mod state in save states");
    return 0;
}
void psx_mod_snapshot_read(const uint8_t*, size_t) {}
void psx_mod_snapshot_notify_loaded(const uint8_t*, size_t) {}
}
