#include "launcher/launcher_boot_timing.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {

enum class Timing { Undecided, Off, On };

struct BootTiming {
    Timing state = Timing::Undecided;
    double first_ms = 0;
    double previous_ms = 0;
};
BootTiming s_timing;

bool monotonic_ms(double* out) {
    timespec ts{};
    if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0) return false;
    *out = double(ts.tv_sec) * 1000.0 + double(ts.tv_nsec) / 1e6;
    return true;
}

void decide() {
    const char* value = std::getenv("PSX_LAUNCHER_BOOT_TIMING");
    if (!value || !*value) value = std::getenv("RAZ_BOOT_TIMING");
    s_timing.state = Timing::Off;
    if (!value || !*value || value[0] == '0') return;
    double now = 0;
    if (!monotonic_ms(&now)) return;
    s_timing.first_ms = s_timing.previous_ms = now;
    s_timing.state = Timing::On;
}

}  // namespace

extern "C" {

void launcher_boot_timing_mark(const char* label) {
    const bool first = s_timing.state == Timing::Undecided;
    if (first) decide();
    if (s_timing.state != Timing::On) return;
    // The first mark is the start itself: it shows 0.0 for both times.
    double now = s_timing.first_ms;
    if (!first && !monotonic_ms(&now)) return;
    std::fprintf(stderr, "[boot-timing] +%7.1f ms  total %7.1f ms  %s\n", now - s_timing.previous_ms,
                 now - s_timing.first_ms, label && *label ? label : "?");
    std::fflush(stderr);
    s_timing.previous_ms = now;
}

void launcher_boot_timing_reset(void) { s_timing = BootTiming{}; }

const char* launcher_i18n_language(void) { return "en"; }

const char* launcher_i18n_text(const char* text) { return text ? text : ""; }

}  // extern "C"
