#include "host/host_deadline.h"

#include <cerrno>
#include <ctime>

#include "base/mono_clock.h"
#include "host/sdl/psx_sdl.h"

namespace {

void real_sleep_micros(uint32_t micros) {
    timespec left{time_t(micros / 1000000u), long(micros % 1000000u) * 1000L};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

PsxHostClock s_clock{psx_sdl_performance_counter, psx_sdl_performance_frequency, real_sleep_micros};

constexpr uint64_t kSpinMicros = 300;
constexpr uint64_t kWakeEarlyMicros = 200;

uint64_t ticks_to_micros(uint64_t ticks, uint64_t frequency) {
    return uint64_t(double(ticks) * 1000000.0 / double(frequency));
}

}  // namespace

void psx_host_clock_set(const PsxHostClock* clock) {
    s_clock.counter = clock && clock->counter ? clock->counter : psx_sdl_performance_counter;
    s_clock.frequency = clock && clock->frequency ? clock->frequency : psx_sdl_performance_frequency;
    s_clock.sleep_micros = clock && clock->sleep_micros ? clock->sleep_micros : real_sleep_micros;
}

uint64_t psx_host_counter(void) { return s_clock.counter(); }
uint64_t psx_host_counter_frequency(void) { return s_clock.frequency(); }
void psx_host_sleep_micros(uint32_t micros) { s_clock.sleep_micros(micros); }

void psx_host_sleep_ms(uint32_t ms) {
    if (ms) psx_host_sleep_micros((ms > 1000000u ? 1000000u : ms) * 1000u);
}

uint64_t psx_host_mono_ms(void) { return mono_clock_ms(); }

uint32_t psx_host_deadline_sleep_us(uint64_t now, uint64_t deadline, uint64_t frequency, uint64_t longest) {
    if (!longest || now >= deadline || !frequency) return 0;
    uint64_t left = deadline - now;
    if (left > longest) left = longest;
    if (left > frequency) left = frequency;
    const uint64_t micros = ticks_to_micros(left, frequency);
    return micros > kSpinMicros ? uint32_t(micros - kWakeEarlyMicros) : 0;
}

uint64_t psx_host_wait_until(uint64_t deadline, uint64_t frequency, uint64_t longest) {
    if (!frequency || !longest || !deadline) return 0;
    const uint64_t start = psx_host_counter();
    if (start >= deadline) return 0;
    if (deadline - start > longest) deadline = start + longest;
    uint64_t now = start;
    do {
        const uint32_t sleep = psx_host_deadline_sleep_us(now, deadline, frequency, longest);
        if (sleep) psx_host_sleep_micros(sleep);
        now = psx_host_counter();
    } while (now < deadline);
    return now - start;
}

int32_t psx_build_idle_wait_configure(void) { return -1; }
