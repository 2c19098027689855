// Stand-in for the CD-ROM controller: no event pending, registers read 0, writes dropped; game-start notes counted.
#include <cstdint>

#include "fake_machine.h"
#include "test_support.h"

extern "C" {
VEXLAN_FAKE uint32_t cdrom_cycles_to_irq(uint32_t) { return 0xFFFFFFFFu; }
VEXLAN_FAKE void cdrom_advance(uint32_t) {}
VEXLAN_FAKE uint8_t cdrom_read(uint32_t) { return 0; }
VEXLAN_FAKE void cdrom_write(uint32_t, uint8_t) {}
VEXLAN_FAKE void cdrom_notify_game_started(void) { vexlan_fake::cdrom_game_started_notes++; }
}
