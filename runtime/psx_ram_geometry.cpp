#include "runtime/psx_ram_geometry.h"

#include "runtime/bus/memory.h"

namespace {
struct RamGeometry {
    bool want_8mb = false;
};
RamGeometry s_geometry;
}  // namespace

extern "C" int psx_mod_set_main_ram_8mb(int flag) {
    s_geometry.want_8mb = flag != 0;
    return 1;
}

extern "C" void psx_ram_reset_size_request(void) { s_geometry.want_8mb = false; }

extern "C" void psx_ram_apply_size_request(void) {
    g_psx_ram_size = s_geometry.want_8mb ? 0x800000u : 0x200000u;
    g_psx_ram_mask = g_psx_ram_size - 1u;
}

extern "C" int psx_ram_8mb_active(void) { return g_psx_ram_size > 0x200000u ? 1 : 0; }
