// CRC-32 (IEEE 802.3 / zlib polynomial), slice-by-8.
#pragma once
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The CRC register after feeding `length` bytes; no initial or final inversion, so pieces chain.
uint32_t crc32_update(uint32_t crc, const void* data, size_t length);
// The standard CRC-32 (IEEE 802.3, zlib): ~crc32_update(0xFFFFFFFF, data, length).
uint32_t crc32_compute(const void* data, size_t length);
// Builds the lookup tables now; call before several threads make their first CRC call.
void crc32_init_tables(void);

#ifdef __cplusplus
}
#endif
