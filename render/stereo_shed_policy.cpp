// The stereo shed policy: a streak of skipped pairs starts when the smoothed pair time goes over budget and ends when
// it falls below the budget's hysteresis band; within a streak a probe pair is drawn after max_streak skips or
// probe_ms milliseconds, and the probe's time replaces the average.
#include "render/stereo_shed_policy.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

// The decimal value of an environment variable: unset leaves *out alone; not a number gives `fallback`.
void env_double(const char* name, double lo, double hi, double fallback, double* out) {
    const char* v = std::getenv(name);
    if (!v) return;
    char* end = nullptr;
    const double d = std::strtod(v, &end);
    *out = end == v || std::isnan(d) ? fallback : std::clamp(d, lo, hi);
}

}  // namespace

extern "C" {

int stereo_shed_policy_init(PSXStereoShedPolicy* p) {
    if (!p) return 0;
    std::memset(p, 0, sizeof *p);
    p->enabled = 1;
    p->probe_ms = 250.0;
    p->max_streak = 8;
    p->hysteresis = 0.9;
    return 1;
}

int stereo_shed_policy_configure_from_env(PSXStereoShedPolicy* p) {
    if (!p) return 0;
    if (const char* v = std::getenv("PSX_STEREO_SHED")) p->enabled = v[0] && v[0] != '0';
    env_double("PSX_STEREO_SHED_PROBE_MS", 10.0, 5000.0, 10.0, &p->probe_ms);
    if (const char* v = std::getenv("PSX_STEREO_SHED_MAX_STREAK")) {
        const long n = std::strtol(v, nullptr, 0);
        p->max_streak = static_cast<uint32_t>(std::clamp<long>(n, 1, 240));
    }
    env_double("PSX_STEREO_SHED_HYSTERESIS", 0.5, 1.0, 0.5, &p->hysteresis);
    return 1;
}

double stereo_shed_policy_set_budget(PSXStereoShedPolicy* p, double budget_ms) {
    if (!p) return 0;
    p->budget_ms = budget_ms > 0.0 ? budget_ms : 0.0;
    return p->budget_ms;
}

int stereo_shed_policy_reset(PSXStereoShedPolicy* p) {
    if (!p) return 0;
    p->avg_ms = 0;
    p->shedding = 0;
    p->probe = 0;
    p->streak_sheds = 0;
    p->streak_start_ms = 0;
    p->pairs = 0;
    return 1;
}

int stereo_shed_policy_should_shed(PSXStereoShedPolicy* p, uint64_t now_ms) {
    if (!p || !p->enabled) return 0;
    if (p->avg_ms > p->budget_ms) {
        if (!p->shedding) {
            p->shedding = 1;
            p->streak_start_ms = now_ms;
            p->streak_sheds = 0;
        }
    } else if (p->avg_ms < p->budget_ms * p->hysteresis) {
        p->shedding = 0;
        p->streak_sheds = 0;
        return 0;
    } else if (!p->shedding) {
        return 0;  // inside the hysteresis band no streak starts
    }
    const uint64_t elapsed = now_ms > p->streak_start_ms ? now_ms - p->streak_start_ms : 0;
    if (p->streak_sheds < p->max_streak && elapsed < static_cast<uint64_t>(p->probe_ms)) {
        p->streak_sheds++;
        p->total_sheds++;
        return 1;
    }
    p->probe = 1;
    p->streak_sheds = 0;
    p->streak_start_ms = now_ms;
    return 0;
}

double stereo_shed_policy_note_pair(PSXStereoShedPolicy* p, uint64_t now_ms, int full, double pair_ms) {
    if (!p) return 0;
    if (pair_ms < 0.0) pair_ms = 0.0;
    if (p->probe) {
        p->probe = 0;
        p->avg_ms = pair_ms;
        if (pair_ms <= p->budget_ms) {
            p->shedding = 0;
            p->streak_sheds = 0;
        }
    } else {
        p->avg_ms = p->pairs == 0 ? pair_ms : 0.1 * pair_ms + 0.9 * p->avg_ms;
    }
    p->pairs++;
    if (full) {
        p->last_full_ms = now_ms;
        p->have_full = 1;
    }
    return p->avg_ms;
}

uint32_t stereo_shed_policy_streak_sheds(const PSXStereoShedPolicy* p) { return p ? p->streak_sheds : 0; }

uint32_t stereo_shed_policy_streak_ms(const PSXStereoShedPolicy* p, uint64_t now_ms) {
    if (!p || !p->shedding || now_ms < p->streak_start_ms) return 0;
    return static_cast<uint32_t>(std::min<uint64_t>(now_ms - p->streak_start_ms, 0xFFFFFFFFu));
}

double stereo_shed_policy_avg_ms(const PSXStereoShedPolicy* p) { return p ? p->avg_ms : 0; }

uint64_t stereo_shed_policy_pair_age_ms(const PSXStereoShedPolicy* p, uint64_t now_ms) {
    if (!p || !p->have_full || now_ms < p->last_full_ms) return 0;
    return now_ms - p->last_full_ms;
}

}  // extern "C"
