#include "base/mono_clock.h"

#include <time.h>

uint64_t mono_clock_ns(void) {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000000000u + uint64_t(ts.tv_nsec);
}

uint64_t mono_clock_us(void) { return mono_clock_ns() / 1000u; }

uint64_t mono_clock_ms(void) { return mono_clock_ns() / 1000000u; }
