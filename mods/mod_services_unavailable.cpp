// The texture-pack switch is not built yet: requests are refused.
#include <cstddef>
#include <cstdint>

#include "mods/mod_plugin_services.h"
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

}
