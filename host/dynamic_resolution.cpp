#include "host/dynamic_resolution.h"

#include <cstring>

namespace {

constexpr double kNever = -1e9;
constexpr double kEps = 1e-9;
constexpr int32_t kTopLevel = 32;

int32_t clamp_level(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : v > hi ? hi : v; }
double dmin(double a, double b) { return a < b ? a : b; }
double dmax(double a, double b) { return a > b ? a : b; }

double predict(double area, int32_t n, int32_t m, double load) {
    if (n <= 0 || m <= 0) return load;
    return load * (area * double(m) * double(m) / (double(n) * double(n)) + (1.0 - area));
}

// The parts both controllers share: limits, the per-level up blocks, holds, forces and area-share learning.
template <typename S>
void init_common(S& s, int32_t min_level, int32_t max_level, int32_t start) {
    s.max_level = clamp_level(max_level, 1, kTopLevel);
    s.min_level = min_level <= 0 ? 1 : min_level;
    if (s.min_level > s.max_level) s.min_level = s.max_level;
    s.level = clamp_level(start, s.min_level, s.max_level);
    s.area_share = s.tuning.area_share_init;
    s.last_change_t = s.last_down_t = kNever;
    for (int i = 0; i < kDynresLevels; i++) {
        s.up_entered_t[i] = kNever;
        s.up_block_len[i] = s.tuning.up_block_s;
    }
    s.down_block_len = s.tuning.down_block_s;
    s.reason = "start";
}

template <typename S>
void stamp(S& s, const char* reason, double now) {
    s.reason = reason;
    s.reason_t = now;
}

// A window evaluated at level L: an old up step into L no longer counts against it.
template <typename S>
void up_block_bookkeeping(S& s, double now) {
    const int32_t l = s.level;
    if (now - s.up_entered_t[l] >= s.tuning.up_block_reset_s) {
        s.up_block_len[l] = s.tuning.up_block_s;
        s.up_entered_t[l] = kNever;
    }
}

// A down step leaving level L soon after the up step into it blocks up steps into L, twice as long each time.
template <typename S>
void leave_level_down(S& s, double now) {
    const int32_t l = s.level;
    if (now - s.up_entered_t[l] < s.tuning.up_regret_s) {
        s.up_blocked_until[l] = now + s.up_block_len[l];
        s.up_block_len[l] = dmin(s.up_block_len[l] * 2.0, s.tuning.up_block_max_s);
        s.n_up_blocks++;
    }
    s.up_entered_t[l] = kNever;
}

template <typename S>
void learn_area(S& s, double before, double after) {
    const int32_t f = s.probe_from, t = s.probe_to;
    if (before <= 0.05 || f == t || f <= 0) return;
    const double scale = double(t) * double(t) / (double(f) * double(f)) - 1.0;
    double estimate = (after / before - 1.0) / scale;
    estimate = estimate < 0.1 ? 0.1 : estimate > 0.95 ? 0.95 : estimate;
    s.area_share += (estimate - s.area_share) * s.tuning.area_learn;
}

template <typename S>
void start_probe(S& s, int32_t to, bool down, double before, double predicted) {
    s.probe = 1;
    s.probe_from = s.level;
    s.probe_to = to;
    s.probe_windows = 0;
    s.probe_down = down;
    if constexpr (requires { s.probe_ratio_before; }) {
        s.probe_ratio_before = before;
        s.probe_ratio_predicted = predicted;
    } else {
        s.probe_load_before = before;
        s.probe_load_predicted = predicted;
    }
}

template <typename S>
double up_blocked_s(const S* s, int32_t level, double now) {
    if (!s || level < 0 || level > kTopLevel) return 0.0;
    const double left = s->up_blocked_until[level] - now;
    return left > 0.0 ? left : 0.0;
}

template <typename S>
void hold(S* s, double now, double duration, void (*clear)(S&)) {
    if (!s) return;
    s->hold_until = dmax(s->hold_until, now + (duration > 0.0 ? duration : 0.0));
    clear(*s);
}

template <typename S>
int32_t force(S* s, int32_t level, void (*clear)(S&)) {
    if (!s) return 0;
    if (level >= 1) {
        s->level = s->forced_level = clamp_level(level, s->min_level, s->max_level);
        s->reason = "forced";
    } else {
        s->forced_level = 0;
        s->reason = "force released";
    }
    clear(*s);
    return s->level;
}

void clear_window(DynresState& s) {
    if (s.win_samples > 0) s.n_dropped++;
    s.win_interval_s = s.win_load_s = s.win_elapsed_s = 0.0;
    s.win_samples = s.win_late = 0;
    s.probe = 0;
    s.prev_ratio = -1.0;
    s.headroom_s_acc = 0.0;
    s.up_ready = 0;
}

void clear_window(DynrtState& s) {
    if (s.win_samples > 0) s.n_dropped++;
    s.win_interval_s = s.win_elapsed_s = s.win_render_s = s.win_backpressure_s = s.win_framegen_s = 0.0;
    s.win_samples = s.win_frames = 0;
    s.probe = 0;
    s.over_count = 0;
    s.headroom_s_acc = 0.0;
}

}  // namespace

// ---- frame-time controller ----

void dynres_default_params(DynresParams* p) {
    if (!p) return;
    std::memset(p, 0, sizeof *p);
    *p = DynresParams{0.5,  1.1,  4.0,   1.0,   0.9,  2,    0.92, 0.8,  2.0,  6,   0.3, 1.0, 30.0,
                      480.0, 300.0, 0.75, 3.0, 3.0, 5.0, 10.0, 10.0, 160.0, 60.0, 0.6, 0.3, 0.004};
}

void dynres_init(DynresState* s, const DynresParams* p, int32_t min_level, int32_t max_level, int32_t start) {
    if (!s) return;
    std::memset(s, 0, sizeof *s);
    if (p) s->tuning = *p;
    else dynres_default_params(&s->tuning);
    init_common(*s, min_level, max_level, start);
    s->prev_ratio = -1.0;
    s->ineffective_t = kNever;
    s->step_cost_s = s->tuning.step_cost_init_s;
}

double dynres_predict(const DynresState* s, int32_t n, int32_t m, double load) {
    return predict(s ? s->area_share : 0.0, n, m, load);
}

void dynres_hold(DynresState* s, double now, double duration) { hold<DynresState>(s, now, duration, clear_window); }

int32_t dynres_force(DynresState* s, int32_t level) {
    if (s && level >= 1) s->undo_level = 0;
    return force<DynresState>(s, level, clear_window);
}

double dynres_up_blocked_s(const DynresState* s, int32_t level, double now) { return up_blocked_s(s, level, now); }

void dynres_note_step_cost(DynresState* s, double cost) {
    if (s && cost > 0.0) s->step_cost_s += (cost - s->step_cost_s) * 0.3;
}

int32_t dynres_sample(DynresState* s, const DynresWindow* w, double now) {
    if (!s) return 0;
    const DynresParams& t = s->tuning;
    if (s->forced_level || !w || w->interval_s <= 0.0) return s->level;
    if (w->discard) {
        clear_window(*s);
        return s->level;
    }
    if (now < s->hold_until) {
        if (s->win_samples > 0) clear_window(*s);
        return s->level;
    }
    if (w->elapsed_s > t.gap_factor * w->interval_s) {
        s->hold_until = dmax(s->hold_until, now + t.gap_hold_s);
        clear_window(*s);
        stamp(*s, "gap", now);
        return s->level;
    }
    const double load = w->load_s > 0.0 ? w->load_s : 0.0;
    if (s->up_ready && w->interval_s - load >= s->step_cost_s && s->level < s->max_level) {
        start_probe(*s, s->level + 1, false, s->last_ratio, dynres_predict(s, s->level, s->level + 1, s->last_ratio));
        s->level++;
        s->up_entered_t[s->level] = now;
        s->n_up++;
        s->last_change_up = 1;
        s->headroom_s_acc = 0.0;
        s->up_ready = 0;
        s->prev_ratio = -1.0;
        s->last_change_t = now;
        stamp(*s, "headroom", now);
        return s->level;
    }
    s->win_interval_s += w->interval_s;
    s->win_load_s += load;
    s->win_elapsed_s += w->elapsed_s;
    s->win_samples++;
    if (w->elapsed_s > w->interval_s * t.late_factor) s->win_late++;
    if (s->win_interval_s + kEps < t.window_s) return s->level;

    const double window_interval = s->win_interval_s;
    s->last_ratio = s->win_load_s / s->win_interval_s;
    s->last_late = s->win_late;
    s->last_rate_hz = s->win_elapsed_s > 0.0 ? s->win_samples / s->win_elapsed_s : 0.0;
    s->last_valid = 1;
    s->n_windows++;
    s->win_interval_s = s->win_load_s = s->win_elapsed_s = 0.0;
    s->win_samples = s->win_late = 0;

    bool probe_first = false;
    if (s->probe) {
        s->probe_windows++;
        if (s->probe_windows == 1) {
            probe_first = true;
        } else {
            s->probe = 0;
            const double predicted_fall = s->probe_ratio_before - s->probe_ratio_predicted;
            const double actual_fall = s->probe_ratio_before - s->last_ratio;
            if (s->probe_down && predicted_fall > 0.0 && actual_fall < t.ineffective_share * predicted_fall) {
                if (now - s->ineffective_t > t.down_block_reset_s) s->down_block_len = t.down_block_s;
                s->down_blocked_until = now + s->down_block_len;
                s->down_block_len = dmin(s->down_block_len * 2.0, t.down_block_max_s);
                s->ineffective_t = now;
                s->undo_level = s->probe_from;
                s->undo_at = now + t.undo_delay_s;
                stamp(*s, "down step did not lower the load (not resolution-bound)", now);
            } else {
                learn_area(*s, s->probe_ratio_before, s->last_ratio);
            }
        }
    }
    if (s->undo_level && now >= s->undo_at) {
        const int32_t target = clamp_level(s->undo_level, s->min_level, s->max_level);
        s->undo_level = 0;
        if (target != s->level) {
            s->level = target;
            s->n_undo++;
            s->prev_ratio = -1.0;
            stamp(*s, "undo", now);
            s->last_change_up = 1;
            s->headroom_s_acc = 0.0;
            s->up_ready = 0;
            s->last_change_t = now;
            return s->level;
        }
    }
    up_block_bookkeeping(*s, now);
    const double p = s->prev_ratio;
    s->prev_ratio = s->last_ratio;
    if (probe_first || s->undo_level) return s->level;

    const bool busy = (s->last_ratio >= t.busy_ratio && s->last_late >= t.busy_late) ||
                      (s->last_ratio > t.busy2_ratio && p > t.busy2_ratio);
    if (busy) {
        s->headroom_s_acc = 0.0;
        s->up_ready = 0;
        if (s->level > s->min_level && now >= s->down_blocked_until &&
            (now - s->last_down_t >= t.down_spacing_s || s->last_late >= t.down_urgent_late)) {
            int32_t target = s->min_level;
            for (int32_t m = s->level - 1; m > s->min_level; m--)
                if (dynres_predict(s, s->level, m, s->last_ratio) <= t.down_target_ratio) {
                    target = m;
                    break;
                }
            leave_level_down(*s, now);
            start_probe(*s, target, true, s->last_ratio, dynres_predict(s, s->level, target, s->last_ratio));
            s->level = target;
            s->n_down++;
            s->last_change_up = 0;
            s->prev_ratio = -1.0;
            s->last_change_t = s->last_down_t = now;
            stamp(*s, s->last_late >= t.busy_late ? "busy with late frames" : "busy for two windows", now);
        }
        return s->level;
    }
    if (s->level >= s->max_level) {
        s->headroom_s_acc = 0.0;
        s->up_ready = 0;
        return s->level;
    }
    if (s->last_late == 0 && dynres_predict(s, s->level, s->level + 1, s->last_ratio) <= t.headroom_ratio)
        s->headroom_s_acc += window_interval;
    else
        s->headroom_s_acc = 0.0;
    const double settle = s->last_change_up ? t.settle_up_s : t.settle_down_s;
    s->up_ready = s->headroom_s_acc + kEps >= t.headroom_s && now - s->last_change_t >= settle &&
                  now >= s->up_blocked_until[s->level + 1];
    return s->level;
}

// ---- render-time controller ----

void dynrt_default_params(DynrtParams* p) {
    if (!p) return;
    std::memset(p, 0, sizeof *p);
    *p = DynrtParams{0.25, 0.15, 2,    1.0,   0.05, 0.01, 1.03, 0.9,   0.7,  3.0, 2.0, 0.3, 20.0, 320.0,
                     300.0, 2.0, 10.0, 10.0, 160.0, 60.0, 0.8,  0.3,  4.0,   1.0, 0.5, 6.0, 0.78};
}

void dynrt_init(DynrtState* s, const DynrtParams* p, int32_t min_level, int32_t max_level, int32_t start) {
    if (!s) return;
    std::memset(s, 0, sizeof *s);
    if (p) s->tuning = *p;
    else dynrt_default_params(&s->tuning);
    init_common(*s, min_level, max_level, start);
    s->undo_t = kNever;
    s->descent_armed = s->tuning.descent_arm_s > 0.0;
}

double dynrt_predict(const DynrtState* s, int32_t n, int32_t m, double load) {
    return predict(s ? s->area_share : 0.0, n, m, load);
}

void dynrt_hold(DynrtState* s, double now, double duration) { hold<DynrtState>(s, now, duration, clear_window); }
int32_t dynrt_force(DynrtState* s, int32_t level) { return force<DynrtState>(s, level, clear_window); }
double dynrt_up_blocked_s(const DynrtState* s, int32_t level, double now) { return up_blocked_s(s, level, now); }

void dynrt_arm_descent(DynrtState* s) {
    if (!s || s->tuning.descent_arm_s <= 0.0) return;
    s->descent_armed = 1;
    s->descent_used = 0;
    s->descent_deadline = 0.0;
}

int32_t dynrt_descent_target(const DynrtState* s, int32_t n, double load) {
    if (!s) return 0;
    for (int32_t i = n - 1; i > s->min_level; i--)
        if (s->tuning.descent_target >= double(i) * double(i) * load / (double(n) * double(n))) return i;
    return s->min_level < n ? s->min_level : n;
}

namespace {

void dynrt_up_check(DynrtState& s, double window_interval, double now) {
    const DynrtParams& t = s.tuning;
    if (s.level >= s.max_level) {
        s.headroom_s_acc = 0.0;
        return;
    }
    if (s.last_bp_share < t.queue_free_share && dynrt_predict(&s, s.level, s.level + 1, s.last_load) <= t.headroom_ratio)
        s.headroom_s_acc += window_interval;
    else
        s.headroom_s_acc = 0.0;
    if (s.headroom_s_acc + kEps >= t.headroom_s && now - s.last_change_t >= t.settle_s &&
        now >= s.up_blocked_until[s.level + 1]) {
        start_probe(s, s.level + 1, false, s.last_load, dynrt_predict(&s, s.level, s.level + 1, s.last_load));
        s.probe_bp_before = s.last_bp_share;
        s.descent_armed = 0;
        s.level++;
        s.up_entered_t[s.level] = now;
        s.n_up++;
        s.headroom_s_acc = 0.0;
        s.last_change_t = now;
        stamp(s, "headroom", now);
    }
}

void dynrt_release_descent(DynrtState& s) {
    if (s.descent_used) s.descent_armed = 0;
}

}  // namespace

int32_t dynrt_sample(DynrtState* s, const DynrtWindow* w, double now) {
    if (!s) return 0;
    const DynrtParams& t = s->tuning;
    if (s->forced_level || !w || w->interval_s <= 0.0) return s->level;
    if (w->discard) {
        clear_window(*s);
        return s->level;
    }
    if (now < s->hold_until) {
        if (s->win_samples > 0) clear_window(*s);
        return s->level;
    }
    const double bp = w->backpressure_s > 0.0 ? w->backpressure_s : 0.0;
    if (w->elapsed_s - bp > t.gap_factor * w->interval_s) {
        s->hold_until = dmax(s->hold_until, now + t.gap_hold_s);
        clear_window(*s);
        stamp(*s, "gap", now);
        return s->level;
    }
    s->win_interval_s += w->interval_s;
    s->win_elapsed_s += w->elapsed_s;
    s->win_samples++;
    if (w->frames > 0 && w->render_s >= 0.0) {
        s->win_frames += w->frames;
        s->win_render_s += w->render_s;
        s->win_framegen_s += w->framegen_s < 0.0 ? 0.0 : dmin(w->framegen_s, w->render_s);
    }
    s->win_backpressure_s += bp;
    if (s->win_interval_s + kEps < t.window_s) return s->level;

    s->n_windows++;
    const double interval_sum = s->win_interval_s, elapsed_sum = s->win_elapsed_s, render_sum = s->win_render_s,
                 bp_sum = s->win_backpressure_s, fg_sum = s->win_framegen_s;
    const int32_t samples = s->win_samples, frames = s->win_frames;
    s->win_interval_s = s->win_elapsed_s = s->win_render_s = s->win_backpressure_s = s->win_framegen_s = 0.0;
    s->win_samples = s->win_frames = 0;

    if (frames < 1 || double(frames) < t.min_frames_share * samples) {
        s->n_thin++;
        s->over_count = 0;
        s->headroom_s_acc = 0.0;
        s->probe = 0;
        return s->level;
    }
    const double per_frame = render_sum / frames, mean_interval = interval_sum / samples;
    s->last_load = per_frame / mean_interval;
    s->last_load_nofg = (render_sum - fg_sum) / frames / mean_interval;
    s->last_bp_share = elapsed_sum > 0.0 ? bp_sum / elapsed_sum : 0.0;
    s->last_guest_hz = elapsed_sum > 0.0 ? samples / elapsed_sum : 0.0;
    s->last_valid = 1;

    if (s->descent_armed && s->descent_deadline == 0.0) s->descent_deadline = now + t.descent_arm_s;
    else if (s->descent_armed && now > s->descent_deadline) s->descent_armed = 0;

    const double wall_per_sample = elapsed_sum / samples;
    const bool guest_bound = s->last_bp_share < t.queue_free_share &&
                             wall_per_sample > mean_interval * t.guest_slow_factor &&
                             per_frame < t.guest_render_share * wall_per_sample;
    s->last_guest_bound = guest_bound;
    if (guest_bound) s->n_guest_bound++;

    if (s->probe) {
        s->probe_windows++;
        if (s->probe_windows == 1) {
            up_block_bookkeeping(*s, now);
            return s->level;
        }
        s->probe = 0;
        if (s->probe_down) {
            const double predicted_fall = s->probe_load_before - s->probe_load_predicted;
            const double actual_fall = s->probe_load_before - s->last_load;
            const bool relieved = s->probe_bp_before >= t.queue_full_share && s->last_bp_share < t.queue_free_share;
            if (predicted_fall > 0.0 && actual_fall < t.strike_share * predicted_fall && !relieved) {
                s->descent_armed = 0;
                if (!s->strike) {
                    s->strike = 1;
                    s->strike_from = s->probe_from;
                    s->strike_t = now;
                    stamp(*s, "down step removed less than predicted (one strike)", now);
                } else {
                    s->strike = 0;
                    if (now - s->undo_t > t.down_block_reset_s) s->down_block_len = t.down_block_s;
                    s->down_blocked_until = now + s->down_block_len;
                    s->down_block_len = dmin(s->down_block_len * 2.0, t.down_block_max_s);
                    s->undo_t = now;
                    const int32_t from = s->strike_from > s->probe_from ? s->strike_from : s->probe_from;
                    const int32_t target = clamp_level(from, s->min_level, s->max_level);
                    if (target != s->level) {
                        s->level = target;
                        s->n_undo++;
                        s->last_change_t = now;
                    }
                    s->headroom_s_acc = 0.0;
                    s->over_count = 0;
                    stamp(*s, "two down steps did not lower the cost: undone, down steps blocked", now);
                    return s->level;
                }
            } else {
                s->strike = 0;
                learn_area(*s, s->probe_load_before, s->last_load);
            }
        } else {
            learn_area(*s, s->probe_load_before, s->last_load);
        }
    }
    if (s->strike && now - s->strike_t > t.strike_expiry_s) s->strike = 0;
    up_block_bookkeeping(*s, now);

    if (guest_bound) {
        s->over = 0;
        s->over_count = 0;
        dynrt_release_descent(*s);
        s->reason = "guest-bound (no step)";
        dynrt_up_check(*s, interval_sum, now);
        return s->level;
    }
    const bool behind = s->last_bp_share >= t.queue_full_share;
    if (s->last_load >= 1.0 - t.over_margin || behind) {
        s->over = 1;
        s->headroom_s_acc = 0.0;
        s->over_count++;
        if (s->level <= s->min_level) {
            s->reason = "over budget at the floor";
            return s->level;
        }
        if (now < s->down_blocked_until) return s->level;
        const char* reason;
        if (behind) reason = "queue full (render thread behind)";
        else if (s->last_load >= t.over_interval_ratio) reason = "render cost over the interval";
        else if (s->over_count >= t.over_windows) reason = "render cost over budget";
        else return s->level;
        int32_t target = s->level - 1;
        if (s->descent_armed) {
            s->descent_used = 1;
            if (s->last_load >= t.over_interval_ratio || s->over_count >= t.over_windows) {
                target = dynrt_descent_target(s, s->level, s->last_load);
                if (target < s->level - 1) {
                    s->n_fast_descent++;
                    reason = "fast descent (predicted from area)";
                }
            }
        }
        start_probe(*s, target, true, s->last_load, dynrt_predict(s, s->level, target, s->last_load));
        s->probe_bp_before = s->last_bp_share;
        leave_level_down(*s, now);
        s->level = target;
        s->n_down++;
        s->over_count = 0;
        s->last_change_t = s->last_down_t = now;
        stamp(*s, reason, now);
        return s->level;
    }
    s->over = 0;
    s->over_count = 0;
    dynrt_release_descent(*s);
    dynrt_up_check(*s, interval_sum, now);
    return s->level;
}
