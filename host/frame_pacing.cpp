#include "host/frame_pacing.h"

#include "host/host_deadline.h"

namespace {
constexpr uint64_t kResyncPeriods = 12;
}

void frame_pacer_wait(uint64_t* deadline, double period_ms) {
    if (!deadline || !(period_ms > 0.0)) return;
    const uint64_t frequency = psx_host_counter_frequency();
    const uint64_t period = uint64_t(period_ms / 1000.0 * double(frequency));
    const uint64_t now = psx_host_counter();
    if (*deadline == 0 || now >= *deadline + kResyncPeriods * period) {
        *deadline = now + period;
        return;
    }
    if (now < *deadline) psx_host_wait_until(*deadline, frequency, period);
    *deadline += period;
}

uint32_t frame_pacing_sleep_ms(uint64_t now, uint64_t deadline, uint64_t frequency, uint64_t longest) {
    if (now >= deadline || !frequency) return 0;
    uint64_t left = deadline - now;
    if (left > longest) left = longest;
    const uint64_t ms = left * 1000 / frequency;
    return ms > 1 ? uint32_t(ms - 1) : 0;
}
