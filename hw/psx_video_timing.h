/* The emulated video standard and its timing constants, read by the root counters, the vblank event and the
 * presenters. Starts NTSC; the GPU switches it at reset, init, GP1(08) and snapshot restore. C and C++. */
#ifndef VEXLAN_HW_PSX_VIDEO_TIMING_H
#define VEXLAN_HW_PSX_VIDEO_TIMING_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PSX_NTSC_LINES_PER_FRAME 263u
#define PSX_NTSC_HBLANK_CYCLES 2146u
#define PSX_NTSC_VBLANK_CYCLES 564480u /* 33868800 / 60 */
#define PSX_PAL_LINES_PER_FRAME 314u
#define PSX_PAL_HBLANK_CYCLES 2157u
#define PSX_PAL_VBLANK_CYCLES 677376u /* 33868800 / 50 */

extern uint32_t g_psx_lines_per_frame; /* scan lines per frame */
extern uint32_t g_psx_hblank_cycles;   /* guest cycles per scan line */
extern uint32_t g_psx_vblank_cycles;   /* guest cycles per frame */

int psx_video_timing_set_pal(int pal); /* 1 when the standard changed, else 0 */
int psx_video_timing_is_pal(void);
uint32_t psx_video_timing_generation(void); /* counts standard changes */

#ifdef __cplusplus
}
#endif

#endif
