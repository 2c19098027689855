/* Frame-generation source map: for every integer screen position, the projections that produced it in the last few
 * frames (an identity stable from frame to frame, the camera-space position and H'), so a renderer synthesising
 * extra frames can tell which source vertex a drawn vertex came from. Emulation thread only. */
#ifndef VEXLAN_HW_GTE_FG_SOURCE_H
#define VEXLAN_HW_GTE_FG_SOURCE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct GteFgSource {
    uint32_t hash;     /* FNV-1a of the call site and the input vertex */
    uint32_t site;     /* guest return address (physical) of the projecting code */
    int32_t x, y, z;   /* camera-space position */
    uint32_t h;        /* the projection distance used */
} GteFgSource;

void gte_fg_source_set(int on);
int gte_fg_source_enabled(void);
/* sxy: X low, Y high, signed. Returns how many sources were written to out (0-2). */
int gte_fg_source_lookup(uint32_t sxy, GteFgSource out[2]);
/* Called for each projected vertex (outside replays): v is the input vertex, rt/tr the rotation and translation. */
void gte_fg_source_note(uint32_t sxy, uint32_t site, const int16_t v[3], const int16_t rt[3][3], const int32_t tr[3],
                        uint32_t h);

#ifdef __cplusplus
}  /* extern "C" */
#endif

#endif
