// A device table for the guest clock with no real devices behind it: each query answers a settable absolute event
// cycle (0 = no event), so a test can place the next vblank or CD-ROM interrupt exactly.
#pragma once
#include <cstdint>

#include "runtime/psx_cycles.h"

namespace vexlan_test {

struct QuietDevices {
    uint64_t vblank_at = 0, cdrom_at = 0, timer_at = 0;
    uint32_t irq_mask = 0xFFFFFFFFu;
    uint32_t cdrom_masks_seen = 0;  // OR of every mask the CD-ROM query was asked with
};

// Installs the table over a freshly reset clock (scale 1) and returns the state it reads.
QuietDevices& quiet_devices_install();
// Puts the machine's own devices back and resets the clock.
void quiet_devices_remove();

}  // namespace vexlan_test
