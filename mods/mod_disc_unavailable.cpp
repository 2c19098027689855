// The mod runtime's disc view is not built yet: the drive reads the player's disc unchanged.
#include "hw/iso_reader_services.h"

extern "C" {
uint32_t mod_runtime_disc_extent_start(void) { return 0; }
uint32_t mod_runtime_disc_sector_count(uint32_t count) { return count; }
int mod_runtime_read_disc_extent(uint32_t, int, uint8_t*, int) { return 0; }
int mod_runtime_patch_disc_sector(uint32_t, int, uint8_t*, int) { return 1; }
uint32_t mod_runtime_cdda_track_count(void) { return 0; }
uint32_t mod_runtime_cdda_track_start(uint32_t) { return 0; }
int mod_runtime_read_cdda_sector(uint32_t, uint8_t*, int, uint32_t*) { return 0; }
}
