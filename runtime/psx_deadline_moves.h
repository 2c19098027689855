/* The devices' report to the walk that a next event moved.
 *
 * A device calls psx_deadline_moved() from its advance when it did work that may move its next event in any other way
 * than by the cycles it was advanced (an event handled, a transfer stepped, a countdown its query holds still). The
 * walk then asks every device again for the deadline instead of counting its last answer down.
 *
 * Guest thread only. C and C++. */
#ifndef VEXLAN_RUNTIME_PSX_DEADLINE_MOVES_H
#define VEXLAN_RUNTIME_PSX_DEADLINE_MOVES_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

extern uint32_t g_psx_deadline_moves;

static inline void psx_deadline_moved(void) { g_psx_deadline_moves++; }

#ifdef __cplusplus
}  /* extern "C" */
#endif

#endif
