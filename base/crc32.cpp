#include "base/crc32.h"

#include <mutex>

namespace {

struct CrcTables {
    uint32_t slice[8][256];  // slice[0] is the byte-at-a-time table
};

CrcTables g_crc;
std::once_flag g_crc_once;

void build_crc_tables() {
    for (uint32_t i = 0; i < 256; i++) {
        uint32_t c = i;
        for (int k = 0; k < 8; k++) c = (c >> 1) ^ ((c & 1) ? 0xEDB88320u : 0u);
        g_crc.slice[0][i] = c;
    }
    for (int t = 1; t < 8; t++)
        for (uint32_t i = 0; i < 256; i++) {
            uint32_t prev = g_crc.slice[t - 1][i];
            g_crc.slice[t][i] = (prev >> 8) ^ g_crc.slice[0][prev & 0xFF];
        }
}

inline uint32_t load_le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

}  // namespace

extern "C" {

void crc32_init_tables(void) { std::call_once(g_crc_once, build_crc_tables); }

uint32_t crc32_update(uint32_t crc, const void* data, size_t length) {
    crc32_init_tables();
    const uint8_t* p = static_cast<const uint8_t*>(data);
    const auto& t = g_crc.slice;
    while (length >= 8) {
        uint32_t lo = load_le32(p) ^ crc;
        uint32_t hi = load_le32(p + 4);
        crc = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^
              t[3][hi & 0xFF] ^ t[2][(hi >> 8) & 0xFF] ^ t[1][(hi >> 16) & 0xFF] ^ t[0][hi >> 24];
        p += 8;
        length -= 8;
    }
    while (length--) crc = (crc >> 8) ^ t[0][(crc ^ *p++) & 0xFF];
    return crc;
}

uint32_t crc32_compute(const void* data, size_t length) { return ~crc32_update(0xFFFFFFFFu, data, length); }

}  // extern "C"
