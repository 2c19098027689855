/* Projection capture and replay: for games that load the geometry engine's rotation and translation right before
 * projecting, each perspective projection of a normal frame is recorded with its call site, vertices and matrix and
 * paired with the previous frame's; inside a render pass the same projection then runs under the matrix blended
 * between the two frames. This header is C and C++. */
#ifndef VEXLAN_RENDER_RENDER_PASS_PROJECTION_H
#define VEXLAN_RENDER_RENDER_PASS_PROJECTION_H

#include <stdint.h>

#include "render/render_pass_motion.h"
#include "runtime/cpu/cpu_state.h"

#ifdef __cplusplus
extern "C" {
#endif

#define PSX_PROJECTION_MAX_CAPACITY 262144u

typedef struct PsxProjectionStats {
    uint32_t captured, paired, changed, unmatched, rejected, overflow, replayed;
} PsxProjectionStats;

typedef struct PsxProjectionHistory PsxProjectionHistory;

PsxProjectionHistory* psx_projection_create(uint32_t capacity);
void psx_projection_destroy(PsxProjectionHistory* history);
void psx_projection_invalidate(PsxProjectionHistory* history);
void psx_projection_reset_session(void);
int psx_projection_capture_begin(PsxProjectionHistory* history);
int psx_projection_capture_end(PsxProjectionHistory* history, int32_t frame_delta, double max_move);
int psx_projection_replay_begin(PsxProjectionHistory* history, uint32_t weight_q16);
void psx_projection_replay_end(PsxProjectionHistory* history);
void psx_projection_stats(const PsxProjectionHistory* history, PsxProjectionStats* out);
int psx_projection_command(CPUState* cpu, uint32_t command);

#ifdef __cplusplus
}
#endif

#endif
