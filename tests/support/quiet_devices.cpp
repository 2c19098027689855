#include "quiet_devices.h"

namespace vexlan_test {
namespace {

QuietDevices s_quiet;

uint32_t until(uint64_t at) {
    uint64_t now = psx_devices_synced_cycle();  // devices answer from where they were last walked to
    if (at == 0 || at <= now) return 0xFFFFFFFFu;
    uint64_t d = at - now;
    return d > 0xFFFFFFFEu ? 0xFFFFFFFEu : (uint32_t)d;
}

const PsxCycleDevices k_quiet = {
    [] { return until(s_quiet.vblank_at); },
    [](uint32_t) {},
    [] {},
    [](uint32_t) { return until(s_quiet.timer_at); },
    [](uint32_t) {},
    [](uint32_t mask) {
        s_quiet.cdrom_masks_seen |= mask;
        return until(s_quiet.cdrom_at);
    },
    [](uint32_t) {},
    [] { return 0xFFFFFFFFu; },
    [](uint32_t) { return 0xFFFFFFFFu; },
    [](uint32_t) {},
    [](uint32_t) { return 0xFFFFFFFFu; },
    [](uint32_t) {},
    [] { return 0xFFFFFFFFu; },
    [] {},
    [] { return 0; },
    [] {},
    [] { return s_quiet.irq_mask; },
};

}  // namespace

QuietDevices& quiet_devices_install() {
    s_quiet = QuietDevices{};
    psx_cycles_set_devices(&k_quiet);
    psx_guest_cycle_scale_set(1);
    psx_cycles_reset_for_boot();
    return s_quiet;
}

void quiet_devices_remove() {
    psx_cycle_sample_period = 0;
    psx_cycle_sample_hook = nullptr;
    psx_cycles_reset_for_boot();
    psx_cycles_set_devices(nullptr);
}

}  // namespace vexlan_test
