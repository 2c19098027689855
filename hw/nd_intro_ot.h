// Ordering-table hints for the intro: title code notes the guest addresses of ordering-table entries it sorts one
// batch of intro drawing into (tagged by what the batch draws) and a hint for a sibling table; other title code asks
// for them later. Only addresses in the intro's ordering-table window are kept.
#pragma once
#include <cstdint>

extern "C" {

void psx_nd_note_wood_batch_ot(uint32_t address);
// tag: four ASCII characters as a little-endian word; "CODE", "GLOW" and "BOX_" are also remembered apart.
void psx_nd_note_wood_batch_ot_tagged(uint32_t address, uint32_t tag);
// The "CODE" entry, else "GLOW", else "BOX_", else the last batch entry; 0 when nothing was noted.
uint32_t psx_nd_wood_batch_ot(void);
void psx_nd_note_sibling_ot_hint(uint32_t address);
uint32_t psx_nd_sibling_ot_hint(void);

}  // extern "C"
