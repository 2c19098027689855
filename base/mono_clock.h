// The monotonic clock (CLOCK_MONOTONIC): time since an arbitrary start that never steps back, for intervals,
// deadlines and timing records. Any thread.
#pragma once
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

uint64_t mono_clock_ns(void);
uint64_t mono_clock_us(void);
uint64_t mono_clock_ms(void);

#ifdef __cplusplus
}
#endif
