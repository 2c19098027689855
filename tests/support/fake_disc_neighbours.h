// What the fake mod runtime serves to the disc image C interface, set by tests: appended disc extents, a disc patch
// and a replacement CD audio layout. Defaults serve nothing, as with no mod plan committed.
#pragma once
#include <cstdint>
#include <vector>

namespace vexlan_fake {

struct ModDisc {
    uint32_t extent_start = 0;   // first LBA of the extents; 0 = none
    uint32_t extent_end = 0;     // LBA after the last extent
    uint8_t extent_fill = 0;     // every held byte of an extent sector
    bool patch = false;          // patches set the first user-data byte of every sector read to 0xEE
    // CD audio layout: [0] is the layout's end, [n] for n >= 2 the start of audio track n; empty = no layout.
    std::vector<uint32_t> cdda_starts;
    uint32_t cdda_held_end = 0;  // layout LBAs below this are held in memory (filled 0xA5); others map onto the disc
    uint32_t cdda_source_shift = 0;  // a mapped LBA reads the disc at LBA - shift
    int spans = 0;               // closed "disc_read" timing spans
    uint32_t last_span_lba = 0;
};
extern ModDisc mod_disc;

}  // namespace vexlan_fake
