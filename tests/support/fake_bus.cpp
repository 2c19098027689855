// Fakes of the memory bus's RAM geometry and kernel bless until the bus lands.
#include "fake_spies.h"
#include "test_support.h"

extern "C" {
VEXLAN_FAKE uint32_t g_psx_ram_mask = 0x1FFFFF;

int vexlan_fake_psx_kernel_bless_dispatchable(uint32_t address) {
    return vexlan_fake::bus.unblessed_keys.count(address) ? 0 : 1;
}
int psx_kernel_bless_dispatchable(uint32_t address) VEXLAN_FAKE_AS(psx_kernel_bless_dispatchable);
}
