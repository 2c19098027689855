// Dynamic resolution: two controllers that choose the OpenGL renderer's internal scale (level n renders n times the
// native lines each way, so cost grows with n squared) so rendering keeps up with the guest frame rate. The
// frame-time controller (dynres_) judges the main thread's busy time per guest frame; the render-time controller
// (dynrt_) judges the render thread's cost per frame and the back-pressure it puts on the guest. Both sum samples into
// windows, step down on load and up on lasting headroom, check each step with a probe that teaches them how much of
// the load scales with the pixel count, and block steps that did not pay off. They read no clock and allocate
// nothing: time comes in as seconds.
#pragma once
#include <cstdint>

constexpr int kDynresLevels = 33;  // per-level arrays, indexed by level 1..32

struct DynresParams {
    double window_s, late_factor, gap_factor, gap_hold_s, busy_ratio;
    int32_t busy_late;
    double busy2_ratio, down_target_ratio, down_spacing_s;
    int32_t down_urgent_late;
    double ineffective_share, undo_delay_s, down_block_s, down_block_max_s, down_block_reset_s, headroom_ratio,
        headroom_s, settle_up_s, settle_down_s, up_regret_s, up_block_s, up_block_max_s, up_block_reset_s,
        area_share_init, area_learn, step_cost_init_s;
};

struct DynresState {
    DynresParams tuning;
    int32_t min_level, max_level, level, forced_level;
    double area_share;
    double win_interval_s, win_load_s, win_elapsed_s;
    int32_t win_samples, win_late;
    double last_ratio, last_rate_hz;
    int32_t last_late, last_valid;
    double prev_ratio, hold_until, headroom_s_acc;
    int32_t up_ready;
    double last_change_t, last_down_t;
    int32_t last_change_up;
    double up_entered_t[kDynresLevels], up_blocked_until[kDynresLevels], up_block_len[kDynresLevels];
    double down_blocked_until, down_block_len, ineffective_t;
    int32_t probe, probe_from, probe_to, probe_windows, probe_down;
    double probe_ratio_before, probe_ratio_predicted;
    int32_t undo_level;
    double undo_at, step_cost_s;
    uint64_t n_down, n_up, n_undo, n_up_blocks, n_windows, n_dropped;
    const char* reason;
    double reason_t;
};

struct DynresWindow {
    double interval_s, elapsed_s, load_s;
    int32_t discard;
};

struct DynrtParams {
    double window_s, over_margin;
    int32_t over_windows;
    double over_interval_ratio, queue_full_share, queue_free_share, guest_slow_factor, guest_render_share,
        headroom_ratio, headroom_s, settle_s, strike_share, down_block_s, down_block_max_s, down_block_reset_s,
        strike_expiry_s, up_regret_s, up_block_s, up_block_max_s, up_block_reset_s, area_share_init, area_learn,
        gap_factor, gap_hold_s, min_frames_share, descent_arm_s, descent_target;
};

struct DynrtState {
    DynrtParams tuning;
    int32_t min_level, max_level, level, forced_level;
    double area_share;
    double win_interval_s, win_elapsed_s, win_render_s, win_backpressure_s, win_framegen_s;
    int32_t win_samples, win_frames;
    double last_load, last_bp_share, last_guest_hz, last_load_nofg;
    int32_t last_valid, last_guest_bound, over, over_count;
    double hold_until, headroom_s_acc, last_change_t, last_down_t;
    double up_entered_t[kDynresLevels], up_blocked_until[kDynresLevels], up_block_len[kDynresLevels];
    double down_blocked_until, down_block_len, undo_t;
    int32_t probe, probe_from, probe_to, probe_windows, probe_down;
    double probe_load_before, probe_load_predicted, probe_bp_before;
    int32_t strike, strike_from;
    double strike_t;
    int32_t descent_armed, descent_used;
    double descent_deadline;
    uint64_t n_down, n_up, n_undo, n_up_blocks, n_windows, n_dropped, n_guest_bound, n_thin, n_fast_descent;
    const char* reason;
    double reason_t;
};

struct DynrtWindow {
    double interval_s, elapsed_s;
    int32_t frames;
    double render_s, backpressure_s;
    int32_t discard;
    double framegen_s;
};

void dynres_default_params(DynresParams* p);
void dynres_init(DynresState* s, const DynresParams* p, int32_t min_level, int32_t max_level, int32_t start);
int32_t dynres_sample(DynresState* s, const DynresWindow* w, double now);
void dynres_hold(DynresState* s, double now, double duration);
int32_t dynres_force(DynresState* s, int32_t level);
double dynres_up_blocked_s(const DynresState* s, int32_t level, double now);
double dynres_predict(const DynresState* s, int32_t n, int32_t m, double load);
void dynres_note_step_cost(DynresState* s, double cost);

void dynrt_default_params(DynrtParams* p);
void dynrt_init(DynrtState* s, const DynrtParams* p, int32_t min_level, int32_t max_level, int32_t start);
int32_t dynrt_sample(DynrtState* s, const DynrtWindow* w, double now);
void dynrt_hold(DynrtState* s, double now, double duration);
int32_t dynrt_force(DynrtState* s, int32_t level);
double dynrt_up_blocked_s(const DynrtState* s, int32_t level, double now);
double dynrt_predict(const DynrtState* s, int32_t n, int32_t m, double load);
void dynrt_arm_descent(DynrtState* s);
int32_t dynrt_descent_target(const DynrtState* s, int32_t n, double load);
