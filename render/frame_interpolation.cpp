#include "render/frame_interpolation.h"

#include <cmath>

namespace {

constexpr double kMaxRateHz = 1000.0;
constexpr double kLateSourcePeriods = 4.0;
constexpr uint32_t kMaxVblanks = 65535;
constexpr uint32_t kMaxCadence = 4;

double clamp01(double v) {
    if (!(v > 0.0)) return 0.0;  // also not a number
    return v > 1.0 ? 1.0 : v;
}

uint64_t to_ticks(double instant) { return uint64_t(instant + 0.5); }

}  // namespace

void frame_interpolation_schedule_reset(FrameInterpolationSchedule* s) {
    if (s) *s = FrameInterpolationSchedule{};
}

int frame_interpolation_schedule_begin(FrameInterpolationSchedule* s, uint64_t now, uint64_t frequency,
                                       double source_hz, double display_hz) {
    return frame_interpolation_schedule_begin_phase(s, now, frequency, source_hz, display_hz, 0.0, 1.0);
}

int frame_interpolation_schedule_begin_phase(FrameInterpolationSchedule* s, uint64_t now, uint64_t frequency,
                                             double source_hz, double display_hz, double weight_start,
                                             double weight_end) {
    if (!s) return 0;
    const double freq = double(frequency);
    if (!frequency || !std::isfinite(source_hz) || !std::isfinite(display_hz) || source_hz < 1.0 ||
        source_hz > display_hz || source_hz > kMaxRateHz || display_hz > kMaxRateHz || freq / source_hz < 1.0 ||
        freq / display_hz < 1.0) {
        frame_interpolation_schedule_reset(s);
        return 0;
    }
    const double source_period = freq / source_hz, display_period = freq / display_hz, t = double(now);
    if (s->next_source <= 0.0 || s->next_source > t + source_period ||
        t > s->next_source + kLateSourcePeriods * source_period) {
        s->phase_start = t;
        s->display_cursor = t + display_period;
    } else {
        s->phase_start = s->next_source;
    }
    s->phase_end = s->phase_start + source_period;
    s->next_source = s->phase_end;
    s->display_period = display_period;
    s->weight_start = clamp01(weight_start);
    s->weight_end = clamp01(weight_end);
    if (s->weight_end < s->weight_start) s->weight_end = s->weight_start;
    if (t >= s->display_cursor + display_period)
        s->display_cursor += std::floor((t - s->display_cursor) / display_period) * display_period;
    return 1;
}

int frame_interpolation_schedule_next(FrameInterpolationSchedule* s, uint64_t now, uint64_t* instant, float* weight) {
    if (!s || s->display_period <= 0.0 || s->display_cursor > s->phase_end + 0.5) return 0;
    double t = double(now) > s->display_cursor ? double(now) : s->display_cursor;
    if (t > s->phase_end) t = s->phase_end;
    s->display_cursor += s->display_period;
    const double span = s->phase_end - s->phase_start;
    const double fraction = span <= 0.0 ? 1.0 : clamp01((t - s->phase_start) / span);
    if (instant) *instant = to_ticks(t);
    if (weight) *weight = float(s->weight_start + (s->weight_end - s->weight_start) * fraction);
    return 1;
}

int frame_interpolation_schedule_due(FrameInterpolationSchedule* s, uint64_t now, uint64_t* instant, double latest) {
    if (!s || s->display_period <= 0.0 || s->display_cursor <= 0.0) return 0;
    const double t = double(now);
    while (s->display_cursor + s->display_period <= t && s->display_cursor + s->display_period <= latest)
        s->display_cursor += s->display_period;
    if (s->display_cursor > t || s->display_cursor > latest) return 0;
    if (instant) *instant = to_ticks(s->display_cursor);
    return 1;
}

void frame_interpolation_schedule_consume(FrameInterpolationSchedule* s) {
    if (s) s->display_cursor += s->display_period;
}

uint64_t frame_interpolation_schedule_end(const FrameInterpolationSchedule* s) {
    if (!s || s->phase_end <= 0.0) return 0;
    return to_ticks(s->phase_end);
}

void frame_flip_tracker_reset(FrameFlipTracker* t) {
    if (t) *t = FrameFlipTracker{0, 1, 0};
}

int frame_flip_is_new_frame(int32_t source_changed, int32_t no_previous, int32_t frame_changed, int32_t x, int32_t y,
                            int32_t previous_x, int32_t previous_y) {
    return source_changed || no_previous || frame_changed || x != previous_x || y != previous_y;
}

uint32_t frame_flip_tracker_vblank(FrameFlipTracker* t, int is_new, double* window_start, double* window_end) {
    if (!t) {
        if (window_start) *window_start = 0.0;
        if (window_end) *window_end = 1.0;
        return 0;
    }
    if (!t->vblanks_per_frame) t->vblanks_per_frame = 1;
    uint32_t c;
    if (is_new) {
        if (t->flips_seen > 0) {
            const uint32_t shown = t->vblanks_since_flip;
            t->vblanks_per_frame = shown < 1 ? 1 : shown > kMaxCadence ? kMaxCadence : shown;
        }
        if (t->flips_seen != 0xFFFFFFFFu) t->flips_seen++;
        c = 0;
    } else {
        c = t->vblanks_since_flip;
    }
    const double cadence = double(t->vblanks_per_frame);
    if (window_start) *window_start = clamp01(double(c) / cadence);
    if (window_end) *window_end = clamp01(double(c + 1) / cadence);
    if (c < kMaxVblanks) t->vblanks_since_flip = c + 1;
    return c;
}
