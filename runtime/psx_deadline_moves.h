/* The devices' report to the walk that a next event moved.
 *
 * The walk remembers the devices' answer to "cycles to your next event" and counts it down instead of asking again
 * while nothing else touched them. So psx_deadline_moved() is called
 *  - by a device from its advance when it did work that may move its next event in any other way than by the cycles
 *    it was advanced (an event handled, a transfer stepped, a countdown its query holds still);
 *  - by every path that changes device state outside a walk: register writes and reads with side effects, snapshot
 *    loads, resets, host-side settings, the maintenance polls (save states, netplay, debugger).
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
