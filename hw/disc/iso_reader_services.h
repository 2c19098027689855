// The services of other modules that the disc image C interface calls, by their exported names.
#pragma once
#include <stdint.h>

extern "C" {
// mod runtime: appended disc extents, disc patches and a replacement CD audio layout
uint32_t mod_runtime_disc_extent_start(void);
uint32_t mod_runtime_disc_sector_count(uint32_t count);
int mod_runtime_read_disc_extent(uint32_t lba, int raw, uint8_t* buffer, int size);
int mod_runtime_patch_disc_sector(uint32_t lba, int raw, uint8_t* buffer, int length);
uint32_t mod_runtime_cdda_track_count(void);
uint32_t mod_runtime_cdda_track_start(uint32_t index);
int mod_runtime_read_cdda_sector(uint32_t lba, uint8_t* buffer, int size, uint32_t* source_lba);
// diagnostics: host timing spans
uint64_t host_span_begin(void);
void host_span_end(uint32_t kind, uint64_t start, uint32_t value);
}
