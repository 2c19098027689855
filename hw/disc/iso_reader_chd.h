// The CHD side of the disc image reader: the LBA map built from a CHD file's CD track metadata and a one-hunk cache.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "hw/disc/chd_reader.h"
#include "hw/disc/iso_reader.h"

namespace PS1 {

struct CHDState {
    ChdFile chd;
    uint32_t hunk_bytes = 0;
    uint32_t frames_per_hunk = 0;  // hunk_bytes / 2448
    int32_t cached_hunk = -1;      // hunk held in hunk_buffer, -1 for none
    uint32_t sector_count = 0;     // inserted pregaps included
    std::vector<uint8_t> hunk_buffer;
    std::vector<CHDSpan> spans;
};

uint32_t chd_sector_count(const CHDState& state);
// The 2048 user-data bytes of the frame: at its start for cooked tracks (after the subheader for Mode 2 and mixed
// forms), by the header's mode byte for raw tracks.
bool chd_read_user_data(CHDState& state, uint32_t lba, uint8_t* out);

}  // namespace PS1
