// Fakes of the mod runtime's disc services and the host timing spans until those modules land.
#include "fake_disc_neighbours.h"

#include <cstring>

#include "test_support.h"

namespace vexlan_fake {
ModDisc mod_disc;
}

namespace {
using vexlan_fake::mod_disc;

bool in_extents(uint32_t lba) {
    return mod_disc.extent_start != 0 && lba >= mod_disc.extent_start && lba < mod_disc.extent_end;
}

uint8_t bcd(uint32_t value) { return uint8_t((value / 10) * 16 + value % 10); }
}  // namespace

extern "C" {
VEXLAN_FAKE uint32_t mod_runtime_disc_extent_start(void) { return mod_disc.extent_start; }
VEXLAN_FAKE uint32_t mod_runtime_disc_sector_count(uint32_t count) {
    if (mod_disc.extent_start == 0) return count;
    return count > mod_disc.extent_end ? count : mod_disc.extent_end;
}
VEXLAN_FAKE int mod_runtime_read_disc_extent(uint32_t lba, int raw, uint8_t* buffer, int size) {
    if (!buffer || size < (raw ? 2352 : 2048) || !in_extents(lba)) return 0;
    if (!raw) {
        std::memset(buffer, mod_disc.extent_fill, 2048);
        return 1;
    }
    static const uint8_t sync[12] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
    std::memcpy(buffer, sync, 12);
    uint32_t absolute = lba + 150;
    buffer[12] = bcd(absolute / 4500);
    buffer[13] = bcd((absolute / 75) % 60);
    buffer[14] = bcd(absolute % 75);
    buffer[15] = 2;
    std::memset(buffer + 16, mod_disc.extent_fill, 2336);
    return 1;
}
VEXLAN_FAKE int mod_runtime_patch_disc_sector(uint32_t, int raw, uint8_t* buffer, int) {
    if (mod_disc.patch) buffer[raw ? 24 : 0] = 0xEE;
    return 1;
}
VEXLAN_FAKE uint32_t mod_runtime_cdda_track_count(void) {
    return mod_disc.cdda_starts.empty() ? 0 : uint32_t(mod_disc.cdda_starts.size());
}
VEXLAN_FAKE uint32_t mod_runtime_cdda_track_start(uint32_t index) {
    if (index == 1 || index >= mod_disc.cdda_starts.size()) return 0;
    return mod_disc.cdda_starts[index];
}
VEXLAN_FAKE int mod_runtime_read_cdda_sector(uint32_t lba, uint8_t* buffer, int size, uint32_t* source_lba) {
    if (size < 2352 || !buffer || !source_lba || mod_disc.cdda_starts.size() < 3) return 0;
    if (lba < mod_disc.cdda_starts[2] || lba >= mod_disc.cdda_starts[0]) return 0;
    if (lba < mod_disc.cdda_held_end) {
        std::memset(buffer, 0xA5, 2352);
        return 1;
    }
    *source_lba = lba - mod_disc.cdda_source_shift;
    return 2;
}
VEXLAN_FAKE uint64_t host_span_begin(void) { return 0; }
VEXLAN_FAKE void host_span_end(uint32_t kind, uint64_t, uint32_t value) {
    if (kind != 16) return;
    mod_disc.spans++;
    mod_disc.last_span_lba = value;
}
}
