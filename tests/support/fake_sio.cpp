// Stand-in for the serial port (pads and memory cards): no event pending, registers read 0, writes dropped.
#include <cstdint>

#include "test_support.h"

extern "C" {
VEXLAN_FAKE uint32_t sio_cycles_to_irq(uint32_t) { return 0xFFFFFFFFu; }
VEXLAN_FAKE void sio_advance(uint32_t) {}
VEXLAN_FAKE uint32_t sio_read(uint32_t) { return 0; }
VEXLAN_FAKE void sio_write(uint32_t, uint32_t) {}
VEXLAN_FAKE void sio_tick(int32_t) {}
VEXLAN_FAKE void sio_card_handoff_on_imask(uint32_t, uint32_t) {}
}

// Presents are never held for a memory-card transfer unless a test says so.
#include "fake_gpu_services.h"
extern "C" VEXLAN_FAKE int sio_hold_present_for_card(void) { return vexlan_test::fake_sio_hold_present; }
