/* Patches applied to a game image in memory: IPS, IPS32 and BPS. Each apply returns 1 and hands over a malloc'ed
 * result that the caller frees, or 0 with nothing handed over for any malformed, truncated or mismatching patch. */
#ifndef VEXLAN_LAUNCHER_ROM_PATCH_H
#define VEXLAN_LAUNCHER_ROM_PATCH_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* 0 unknown, 1 IPS ("PATCH"), 2 IPS32 ("IPS32"), 3 BPS ("BPS1"). */
int ips_detect_format(const uint8_t* patch, size_t size);
int ips_apply(const uint8_t* source, size_t source_size, const uint8_t* patch, size_t patch_size, uint8_t** out,
              size_t* out_size);
int bps_apply(const uint8_t* source, size_t source_size, const uint8_t* patch, size_t patch_size, uint8_t** out,
              size_t* out_size);
/* By the patch's header: BPS, else IPS/IPS32 (which rejects anything else). */
int rom_patch_apply(const uint8_t* source, size_t source_size, const uint8_t* patch, size_t patch_size,
                    uint8_t** out, size_t* out_size);

#ifdef __cplusplus
}
#endif

#endif
