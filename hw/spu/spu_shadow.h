/* Enhanced SPU mix: re-mixes the voices in floating point with cubic interpolation and, only while a verifier that
 * compares its long-term level envelope with the exact mix approves, replaces the exact output samples. SPU state
 * never depends on it; only the output batch is replaced. */
#ifndef VEXLAN_HW_SPU_SHADOW_H
#define VEXLAN_HW_SPU_SHADOW_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define SPU_SHADOW_TAP_FRAMES 2048u
#define SPU_SHADOW_VOICES 48

typedef struct SpuShadowVoiceTap {
    int16_t samples[4]; /* block samples at positions p-1, p, p+1, p+2 (indexes limited to 0..27) */
    float fraction;     /* pitch counter / 4096 */
    uint16_t level;     /* envelope level */
    int16_t vol_left, vol_right; /* effective volumes >> 1 */
    uint8_t active;
} SpuShadowVoiceTap;

typedef struct SpuShadowFrameTap {
    SpuShadowVoiceTap voices[SPU_SHADOW_VOICES];
    int16_t main_left, main_right; /* effective main volumes >> 1 */
    uint32_t enabled;
} SpuShadowFrameTap;

typedef struct SpuShadowInfo {
    uint32_t state;
    uint32_t approved;
    uint64_t degradations;
    float last_correlation, last_level_ratio, gain;
    char reason[160];
} SpuShadowInfo;

void spu_shadow_set_enabled(int32_t on);
int32_t spu_shadow_enabled(void);
void spu_shadow_reset(void);
void spu_shadow_process(int16_t* frames, uint32_t count);
void spu_shadow_get_info(SpuShadowInfo* out);
SpuShadowFrameTap* spu_shadow_tap_buffer(void);
uint32_t spu_shadow_tap_count(void);
void spu_shadow_tap_set_count(uint32_t count); /* the SPU frame loop, at the start and end of a batch */

#ifdef __cplusplus
}
#endif

#endif
