// Fakes of the memory bus's RAM geometry, interrupt mask register and kernel bless until the bus lands.
#include "fake_spies.h"
#include "test_support.h"

extern "C" {
VEXLAN_FAKE uint32_t g_psx_ram_mask = 0x1FFFFF;
VEXLAN_FAKE uint8_t* g_psx_ram = nullptr;  // no RAM allocated: generated-code reads take the slow path
VEXLAN_FAKE uint32_t i_mask = 0;

int vexlan_fake_psx_kernel_bless_dispatchable(uint32_t address) {
    return vexlan_fake::bus.unblessed_keys.count(address) ? 0 : 1;
}
int psx_kernel_bless_dispatchable(uint32_t address) VEXLAN_FAKE_AS(psx_kernel_bless_dispatchable);
}
