/* VRAM row dirty tracking: one bit per VRAM row (512 rows) so that per-frame machine snapshots copy only the rows
 * that changed. Every writer of the CPU-side VRAM marks the rows it touched while tracking is on; hot loops test
 * g_psx_vram_dirty_tracking themselves and call gpu_vram_dirty_mark_row_impl.
 * While tracking is off every query reports all rows dirty, so a snapshot writer that ignores the flag still copies
 * everything. This header is C and C++. */
#ifndef VEXLAN_HW_GPU_VRAM_DIRTY_H
#define VEXLAN_HW_GPU_VRAM_DIRTY_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

extern int32_t g_psx_vram_dirty_tracking; /* 0 at start; on from rollback start to rollback shutdown */

void gpu_vram_dirty_set_tracking(int on); /* on: every row dirty; off: mask cleared */
int gpu_vram_dirty_tracking(void);
void gpu_vram_dirty_mark_row_impl(int row); /* row modulo 512; does not test the tracking flag */
void gpu_vram_dirty_mark_rows(int y, int count);
void gpu_vram_dirty_mark_rect(int x, int y, int w, int h);
void gpu_vram_dirty_mark_all(void);
void gpu_vram_dirty_clear(void);
int gpu_vram_dirty_any(void);
int gpu_vram_dirty_row_count(void);
const uint64_t* gpu_vram_dirty_mask(void); /* eight words; row r is bit (r & 63) of word (r >> 6) */
int gpu_vram_dirty_verify_enabled(void);   /* PSX_NET_VRAM_DIRTY_VERIFY set, non-empty, not starting with "0" */

/* The inline form writers use: one flag test, one shift and OR. */
static inline void gpu_vram_dirty_mark_row(int row) {
    if (g_psx_vram_dirty_tracking) gpu_vram_dirty_mark_row_impl(row);
}

#ifdef __cplusplus
}
#endif

#endif
