// The error detection and correction codes of a raw 2352-byte CD-ROM data sector.
#pragma once
#include <cstddef>
#include <cstdint>

// The EDC of a sector's protected bytes: CRC-32 of (x^16+x^15+x^2+1)(x^16+x^2+x+1), reflected (0xD8018001), from 0,
// no final inversion.
uint32_t cd_edc(const uint8_t* bytes, std::size_t count);
// Fills the P and Q parity (bytes 2076-2351) from bytes 12-2075 of the sector: the header, the data and the EDC. A
// Mode 2 Form 1 sector's parity is computed with its four header bytes taken as zero.
void cd_ecc_generate(uint8_t* sector);
// Where the 2048 user bytes of a raw 2352-byte sector start, by its header's mode byte (byte 15): 16 for Mode 1, 24
// for Mode 2 (after the 8-byte subheader), and `fallback` for anything else (audio, empty sectors). The drive and the
// image reader both take user data by this rule.
inline uint32_t cd_raw_user_offset(const uint8_t* raw, uint32_t fallback) {
    return raw[15] == 1 ? 16 : raw[15] == 2 ? 24 : fallback;
}
