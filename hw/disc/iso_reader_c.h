// The disc image as the CD-ROM drive sees it: plain C functions over a disc image reader, with a handle in place of
// the object. This is also where mod disc extents, disc patches and a mod CD audio layout change what the drive sees.
// Every function takes the handle first (null means no disc), returns plain integers, never throws and never logs.
#ifndef VEXLAN_HW_ISO_READER_C_H
#define VEXLAN_HW_ISO_READER_C_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// A new handle on the image at `path` (.cue, .chd, or a single .bin/.img/.iso/.car file), or null when it cannot be
// opened. `path` must not be null.
void* iso_open(const char* path);
// Closes and frees the reader; null is allowed.
void iso_close(void* handle);

// 1 with the 2048 user-data bytes of the sector in `buffer` (size >= 2048), else 0.
int iso_read_sector(void* handle, uint32_t lba, uint8_t* buffer, int size);
// 1 with the whole 2352-byte sector in `buffer` (size >= 2352), else 0; image sectors of a cooked (2048-byte) image
// have no raw form.
int iso_read_raw_sector(void* handle, uint32_t lba, uint8_t* buffer, int size);
// 1 with the 12-byte subchannel Q record of the LBA in `buffer` (size >= 12) and *flag set to 1, else 0. Bytes:
// 0 control/ADR (0x41 data, 0x01 audio), 1 track (BCD), 2 index (01), 3-5 relative m:s:f, 6-8 absolute m:s:f of
// LBA+150 (BCD), 9 zero, 10-11 the complemented CRC-16 of bytes 0-9, low byte first.
int iso_read_subq(void* handle, uint32_t lba, uint8_t* buffer, int size, int* flag);

// 1 with the drive's four identification letters for the disc's market in `out` ("SCEA" America, "SCEE" Europe,
// "SCEI" Japan), found from its boot serial or licence sector; 0 when the disc does not tell or without a disc.
int iso_region_ident(void* handle, uint8_t* out);

// Sectors of the disc as the drive sees it (mod extents included); 0 without a disc.
uint32_t iso_sector_count(void* handle);
// Tracks of the disc (a mod extent track included); 1 without a disc.
int iso_track_count(void* handle);
// Track numbers, not list positions; 0 for an unknown track or without a disc.
uint32_t iso_track_start_lba(void* handle, int track);
uint32_t iso_track_pregap_lba(void* handle, int track);
int iso_track_is_audio(void* handle, int track);

// The same questions for the CD audio player: answered from the mod audio layout while one is active (even without
// a disc), otherwise as the plain track functions.
int iso_cdda_track_count(void* handle);
uint32_t iso_cdda_track_start_lba(void* handle, int track);
uint32_t iso_cdda_track_pregap_lba(void* handle, int track);
int iso_cdda_track_is_audio(void* handle, int track);
uint32_t iso_cdda_sector_count(void* handle);
// 1 with a 2352-byte audio sector in `buffer` (size >= 2352), else 0.
int iso_read_cdda_sector(void* handle, uint32_t lba, uint8_t* buffer, int size);

#ifdef __cplusplus
}  // extern "C"
#endif

#endif
