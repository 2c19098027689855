#include "host/host_dynres.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "config/config_loader.h"
#include "host/dynamic_resolution.h"
#include "host/host_cadence.h"
#include "host/host_deadline.h"
#include "host/host_globals.h"
#include "host/host_video_settings.h"
#include "host/sdl/psx_sdl.h"
#include "hw/gpu/gpu.h"
#include "hw/mdec/mdec.h"
#include "render/render_thread.h"
#include "runtime/exec/fntrace.h"
#include "runtime/overlays/autocompile.h"

extern "C" int psx_netplay_is_resimulating(void);

namespace {

void gl_render_thread_costs(uint64_t* frames, uint64_t* busy_ns, uint64_t* wait_ns) {
    RenderThreadStats st{};
    rt_get_stats(&st);
    *frames = st.frames_consumed;
    *busy_ns = st.busy_ns;
    *wait_ns = st.backpressure_ns + st.ring_full_ns;
}

const HostDynresRenderer kGlRenderer = {
    gl_renderer_dynamic_resolution_ceiling,
    gl_renderer_hr_scale,
    gl_renderer_step_internal_scale_now,
    gl_renderer_host_ledger,
    gl_renderer_dynres_stats,
    rt_running,
    gl_render_thread_costs,
    gl_renderer_frame_gen_hold,
};
HostDynresRenderer s_renderer = kGlRenderer;

// The frontend's dynamic-resolution record; cleared by setup.
struct HostDynresRecord {
    bool active;
    DynresState ft;
    DynrtState rt;
    bool rt_mode;
    bool counters_taken;
    uint64_t prev_now, prev_pacer_wait;
    GlHostLedger prev_ledger;
    uint64_t prev_rt_frames, prev_rt_busy_ns, prev_rt_wait_ns;
    uint64_t pacer_wait;  // running total of wall-pacing ticks
    uint64_t step_ticks;  // scale-step time since the last tick
    bool step_pending;
    int32_t step_from, step_to;
    double step_ms, last_interval_ms;
    double load_hold_s;
    bool game_entered;
    int32_t window_w, window_h;
    const char* hold_reason;
    FILE* trace;
    bool trace_rt_header;
    double t0;
    int32_t floor, ceiling, ref_lines;
    bool requested;
    uint64_t trace_windows, trace_decisions;
    double rt_cpu_ms_sum;
    int32_t rt_cpu_samples;
};
HostDynresRecord s_dyn{};

double now_s() {
    const uint64_t f = std::max<uint64_t>(1, psx_host_counter_frequency());
    return double(psx_host_counter()) / double(f);
}

double ticks_s(uint64_t ticks) {
    const uint64_t f = std::max<uint64_t>(1, psx_host_counter_frequency());
    return double(ticks) / double(f);
}

uint64_t grown(uint64_t now, uint64_t before) { return now >= before ? now - before : 0; }

void close_trace() {
    if (s_dyn.trace) std::fclose(s_dyn.trace);
    s_dyn.trace = nullptr;
}

void trace_line(const char* fmt, ...) {
    if (!s_dyn.trace) return;
    va_list ap;
    va_start(ap, fmt);
    std::vfprintf(s_dyn.trace, fmt, ap);
    va_end(ap);
    std::fflush(s_dyn.trace);
}

// Positive integer from the environment, 0 when unset or not a complete number above 0.
int32_t env_positive_int(const char* name) {
    const char* v = std::getenv(name);
    if (!v || !*v) return 0;
    char* end = nullptr;
    const long n = std::strtol(v, &end, 10);
    return *end || n < 1 || n > 32 ? 0 : int32_t(n);
}

int32_t current_level() { return s_dyn.rt_mode ? s_dyn.rt.level : s_dyn.ft.level; }

// The hold and skip of one measurement, evaluated in table order: a later row replaces the hold and reason of earlier
// ones, the load hold keeps the larger hold.
struct HoldDecision {
    double hold = 0.0;
    const char* reason = "";
    bool skip = false;
    bool descend = false;
};

HoldDecision decide_hold(const HostDynresFrame& f) {
    HoldDecision d;
    auto row = [&](bool when, double hold, const char* reason, int skip) {
        if (!when) return;
        d.hold = hold;
        d.reason = reason;
        if (skip >= 0) d.skip = skip != 0;
    };
    row(!f.game_started, 0.0, "boot", 1);
    row(f.game_started && !s_dyn.game_entered, 5.0, "game entry", 0);
    if (f.game_started) s_dyn.game_entered = true;
    row(f.fast_forward, 1.0, "fast-forward", 1);
    row(f.no_picture, 1.0, "FMV or no display", 1);
    row(f.overlay_compile_busy, 1.0, "overlay compile", 1);
    row(f.resimulating, 1.0, "resim", 1);
    bool resized = false;
    if (f.window_w > 0 && f.window_h > 0) {
        resized = s_dyn.window_w > 0 && (f.window_w != s_dyn.window_w || f.window_h != s_dyn.window_h);
        s_dyn.window_w = f.window_w;
        s_dyn.window_h = f.window_h;
    }
    row(resized, 1.0, "window resize", -1);
    if (s_dyn.load_hold_s > 0.0) {
        const double hold = std::max(d.hold, s_dyn.load_hold_s);
        row(true, hold, "savestate load", -1);
        s_dyn.load_hold_s = 0.0;
    }
    const bool entry_or_load = !std::strcmp(d.reason, "game entry") || !std::strcmp(d.reason, "savestate load");
    d.descend = entry_or_load && !d.skip && !resized;
    return d;
}

bool arms_descent(const char* reason) {
    return !std::strcmp(reason, "savestate load") || !std::strcmp(reason, "game entry") ||
           !std::strcmp(reason, "window resize");
}

void take_rt_baselines() {
    if (s_renderer.render_thread_costs)
        s_renderer.render_thread_costs(&s_dyn.prev_rt_frames, &s_dyn.prev_rt_busy_ns, &s_dyn.prev_rt_wait_ns);
}

void switch_mode(bool rt_on, HoldDecision& d) {
    const int32_t level = s_renderer.level ? s_renderer.level() : current_level();
    if (rt_on) {
        const DynrtParams tuning = s_dyn.rt.tuning;
        const int32_t forced = s_dyn.rt.forced_level;
        dynrt_init(&s_dyn.rt, &tuning, s_dyn.rt.min_level, s_dyn.rt.max_level, level);
        if (forced) dynrt_force(&s_dyn.rt, forced);
        take_rt_baselines();
        d.hold = std::max(d.hold, d.descend ? 0.5 : 1.0);
        if (!d.reason[0]) d.reason = "render thread started";
        if (arms_descent(d.reason)) dynrt_arm_descent(&s_dyn.rt);
    } else {
        const DynresParams tuning = s_dyn.ft.tuning;
        const int32_t forced = s_dyn.ft.forced_level;
        dynres_init(&s_dyn.ft, &tuning, s_dyn.ft.min_level, s_dyn.ft.max_level, level);
        if (forced) dynres_force(&s_dyn.ft, forced);
        d.hold = std::max(d.hold, 1.0);
        if (!d.reason[0]) d.reason = "render thread stopped";
    }
    s_dyn.rt_mode = rt_on;
}

void frame_time_step(const HostDynresFrame& f, const HoldDecision& d, double interval, double busy, double now) {
    if (d.hold > 0.0) dynres_hold(&s_dyn.ft, now, d.hold);
    s_dyn.hold_reason = d.hold > 0.0 ? d.reason : (now < s_dyn.ft.hold_until ? s_dyn.hold_reason : "");
    const DynresWindow w{f.period_s, interval, busy, d.skip ? 1 : 0};
    const int32_t level = dynres_sample(&s_dyn.ft, &w, now);
    if (s_dyn.trace && s_dyn.ft.n_windows != s_dyn.trace_windows) {
        s_dyn.trace_windows = s_dyn.ft.n_windows;
        const bool decided_now = s_dyn.ft.reason && s_dyn.ft.reason_t == now;
        trace_line("%.3f,%d,%.3f,%d,%.2f,%s\n", now - s_dyn.t0, int(level), s_dyn.ft.last_ratio,
                   int(s_dyn.ft.last_late), s_dyn.ft.last_rate_hz, decided_now ? s_dyn.ft.reason : "");
    }
    dynres_apply_level(level);
}

void render_time_step(const HostDynresFrame& f, HoldDecision d, double interval, double now) {
    if (d.descend && d.hold > 0.5) d.hold = 0.5;
    if (arms_descent(d.reason)) dynrt_arm_descent(&s_dyn.rt);
    if (d.hold > 0.0) dynrt_hold(&s_dyn.rt, now, d.hold);
    s_dyn.hold_reason = d.hold > 0.0 ? d.reason : (now < s_dyn.rt.hold_until ? s_dyn.hold_reason : "");
    uint64_t frames = 0, busy = 0, wait = 0;
    if (s_renderer.render_thread_costs) s_renderer.render_thread_costs(&frames, &busy, &wait);
    const uint64_t d_frames = grown(frames, s_dyn.prev_rt_frames);
    const double render_s = double(grown(busy, s_dyn.prev_rt_busy_ns)) * 1e-9;
    const double wait_s = double(grown(wait, s_dyn.prev_rt_wait_ns)) * 1e-9;
    s_dyn.prev_rt_frames = frames;
    s_dyn.prev_rt_busy_ns = busy;
    s_dyn.prev_rt_wait_ns = wait;
    if (d_frames > 0) {
        s_dyn.rt_cpu_ms_sum += render_s * 1000.0 / double(d_frames);
        s_dyn.rt_cpu_samples++;
    }
    const DynrtWindow w{f.period_s, interval, int32_t(d_frames), render_s, wait_s, d.skip ? 1 : 0, 0.0};
    const int32_t before = s_dyn.rt.level;
    const int32_t level = dynrt_sample(&s_dyn.rt, &w, now);
    if (s_renderer.frame_gen_hold) {
        if (level < before) s_renderer.frame_gen_hold(0, 0.25);
        else if (s_dyn.rt.over && s_dyn.rt.last_load >= 1.0 - s_dyn.rt.tuning.headroom_ratio)
            s_renderer.frame_gen_hold(1, 0.1);
    }
    const uint64_t decisions = s_dyn.rt.n_down + s_dyn.rt.n_up + s_dyn.rt.n_undo;
    if (s_dyn.trace && decisions != s_dyn.trace_decisions) {
        s_dyn.trace_decisions = decisions;
        if (!s_dyn.trace_rt_header) {
            trace_line("# render thread: t_s,level,load,bp_share,guest_hz,cpu_ms,gpu_ms,guest_bound,decision\n");
            s_dyn.trace_rt_header = true;
        }
        const double cpu_ms = s_dyn.rt_cpu_samples ? s_dyn.rt_cpu_ms_sum / s_dyn.rt_cpu_samples : 0.0;
        trace_line("%.3f,%d,%.3f,%.3f,%.2f,%.2f,%.2f,%d,%s\n", now - s_dyn.t0, int(level), s_dyn.rt.last_load,
                   s_dyn.rt.last_bp_share, s_dyn.rt.last_guest_hz, cpu_ms, 0.0, int(s_dyn.rt.last_guest_bound),
                   s_dyn.rt.reason ? s_dyn.rt.reason : "");
        s_dyn.rt_cpu_ms_sum = 0.0;
        s_dyn.rt_cpu_samples = 0;
    }
    dynres_apply_level(level);
}

// Appends printf-formatted text while it fits.
struct JsonOut {
    char* buf;
    size_t size, len;
    void put(const char* fmt, ...) {
        if (!buf || !size) return;
        va_list ap;
        va_start(ap, fmt);
        const int n = std::vsnprintf(buf + len, size - len, fmt, ap);
        va_end(ap);
        if (n > 0) len = std::min(size - 1, len + size_t(n));
    }
};

std::string up_blocked_json(double now) {
    std::string out = "{";
    for (int32_t lv = std::max(1, s_dyn.floor); lv <= s_dyn.ceiling && lv < kDynresLevels; lv++) {
        const double s = s_dyn.rt_mode ? dynrt_up_blocked_s(&s_dyn.rt, lv, now) : dynres_up_blocked_s(&s_dyn.ft, lv, now);
        char member[40];
        std::snprintf(member, sizeof member, "%s\"%d\":%.1f", out.size() > 1 ? "," : "", int(lv), s);
        if (out.size() + std::strlen(member) >= 231) break;
        out += member;
    }
    return out + "}";
}

}  // namespace

void host_dynres_set_renderer(const HostDynresRenderer* renderer) { s_renderer = renderer ? *renderer : kGlRenderer; }

int32_t dynres_floor_level(int32_t code, int32_t ceiling, int32_t display_lines, int32_t match_max, int32_t ref) {
    if (ceiling < 1) ceiling = 1;
    if (code <= -101 && code >= -132) return std::max(1, std::min(-100 - code, ceiling));
    if (code == -1 || code == -2) code = match_max > 0 && match_max < display_lines ? match_max : display_lines;
    if (code < 2) code = 0;
    if (ref <= 0) ref = 240;
    if (code <= ref) return 1;
    return std::max(1, std::min(ceiling, int32_t((int64_t(code) + ref - 1) / ref)));
}

void dynres_setup_with(const HostDynresSetupInputs& in) {
    close_trace();
    s_dyn = HostDynresRecord{};
    s_dyn.hold_reason = "";
    s_dyn.requested = in.requested;
    s_dyn.ref_lines = in.reference_lines > 0 ? in.reference_lines : 240;
    const int32_t c = in.ceiling;
    if (!in.gl_active || c <= 1) {
        if (in.requested && in.gl_active)
            std::printf("vexlan: dynamic resolution off: the internal scale is fixed here (1x, the high-resolution "
                        "window, or dual raster)\n");
        return;
    }
    int32_t floor_code = in.floor_code;
    if (floor_code == -1 && in.internal_code != 0) floor_code = in.internal_code == -2 ? -1 : in.internal_code;
    const int32_t floor = dynres_floor_level(floor_code, c, in.display_lines, in.match_display_max_lines,
                                             in.reference_lines);
    const int32_t lo = std::min(floor, c);
    DynresParams ft{};
    DynrtParams rt{};
    dynres_default_params(&ft);
    dynrt_default_params(&rt);
    dynres_init(&s_dyn.ft, &ft, lo, c, c);
    dynrt_init(&s_dyn.rt, &rt, lo, c, c);
    s_dyn.floor = lo;
    s_dyn.ceiling = c;
    s_dyn.active = lo < c;
    if (in.force_level > 0) {
        s_dyn.active = true;
        dynres_force(&s_dyn.ft, in.force_level);
        dynrt_force(&s_dyn.rt, in.force_level);
        dynres_apply_level(s_dyn.ft.level);
        s_dyn.step_ticks = 0;  // a step before the first measurement is no frame's cost
    }
    if (in.trace_path && in.trace_path[0]) {
        s_dyn.trace = std::fopen(in.trace_path, "w");
        if (s_dyn.trace) trace_line("t_s,level,load,late,vblank_hz,decision\n");
        else std::fprintf(stderr, "vexlan: cannot open PSX_DYNRES_TRACE '%s'; no trace\n", in.trace_path);
    }
    s_dyn.t0 = now_s();
    std::printf("vexlan: dynamic resolution %s: %dx..%dx (%d..%d lines)\n",
                s_dyn.active ? "on" : "inert (floor = ceiling)", int(lo), int(c), int(lo * s_dyn.ref_lines),
                int(c * s_dyn.ref_lines));
}

void dynres_setup(void) {
    HostDynresSetupInputs in{};
    in.gl_active = g_gl_active != 0;
    in.ceiling = in.gl_active && s_renderer.ceiling ? s_renderer.ceiling() : 0;
    in.display_lines = psx_sdl_display_pixel_height();
    int32_t code = 0, ref = 240, floor = -1, match = 0;
    bool requested = false;
    psx_video_dynres_info(&code, &ref, &floor, &match, &requested);
    in.internal_code = code;
    in.reference_lines = ref;
    in.match_display_max_lines = match;
    in.requested = requested;
    in.floor_code = floor;
    if (const char* v = std::getenv("PSX_DYNRES_MIN"); v && *v) {
        int parsed = 0;
        if (psx_ir_parse(v, &parsed) && parsed != -2) in.floor_code = parsed;
        else
            std::fprintf(stderr, "vexlan: PSX_DYNRES_MIN=%s not understood (native, 720p, 1080p, 1440p, 4k, 5k, 8k, "
                                 "display, or lines)\n", v);
    }
    in.force_level = env_positive_int("PSX_DYNRES_FORCE");
    in.trace_path = std::getenv("PSX_DYNRES_TRACE");
    dynres_setup_with(in);
}

void dynres_tick_frame(const HostDynresFrame& f) {
    if (!s_dyn.active) return;
    const uint64_t now_ticks = psx_host_counter();
    GlHostLedger ledger{};
    if (s_renderer.ledger) s_renderer.ledger(&ledger);
    if (!s_dyn.counters_taken) {
        s_dyn.counters_taken = true;
        s_dyn.prev_now = now_ticks;
        s_dyn.prev_ledger = ledger;
        s_dyn.prev_pacer_wait = s_dyn.pacer_wait;
        s_dyn.rt_mode = s_renderer.render_thread_running && s_renderer.render_thread_running();
        take_rt_baselines();
        return;
    }
    const double now = ticks_s(now_ticks);
    const double interval = ticks_s(grown(now_ticks, s_dyn.prev_now));
    const GlHostLedger& p = s_dyn.prev_ledger;
    const double pass = ticks_s(grown(ledger.pass_time, p.pass_time));
    double busy = interval - ticks_s(grown(s_dyn.pacer_wait, s_dyn.prev_pacer_wait)) -
                  ticks_s(grown(ledger.idle, p.idle)) - pass - ticks_s(s_dyn.step_ticks);
    const bool late = interval > f.period_s * s_dyn.ft.tuning.late_factor;
    if (!(late && pass <= 0.0)) busy -= ticks_s(grown(ledger.swap_time, p.swap_time));
    const uint64_t n = grown(ledger.blended_presents, p.blended_presents);
    if (n > 1) busy -= ticks_s(grown(ledger.blend_time, p.blend_time)) * double(n - 1) / double(n);
    s_dyn.prev_now = now_ticks;
    s_dyn.prev_ledger = ledger;
    s_dyn.prev_pacer_wait = s_dyn.pacer_wait;
    s_dyn.step_ticks = 0;
    if (s_dyn.step_pending) {
        s_dyn.step_pending = false;
        s_dyn.last_interval_ms = interval * 1000.0;
        trace_line("%.3f,%d,,,,step %d->%d %.2f ms interval %.2f ms\n", now - s_dyn.t0, int(current_level()),
                   int(s_dyn.step_from), int(s_dyn.step_to), s_dyn.step_ms, s_dyn.last_interval_ms);
    }
    HoldDecision d = decide_hold(f);
    const bool rt_on = s_renderer.render_thread_running && s_renderer.render_thread_running();
    if (rt_on != s_dyn.rt_mode) switch_mode(rt_on, d);
    if (s_dyn.rt_mode) render_time_step(f, d, interval, now);
    else frame_time_step(f, d, interval, busy, now);
}

void dynres_tick(void) {
    if (!s_dyn.active || !g_gl_active) return;
    HostDynresFrame f{};
    f.game_started = fntrace_is_game_started();
    f.fast_forward = psx_presentation_fast_forward() != 0;
    GpuDisplayInfo display{};
    gpu_get_display_info(&display);
    f.no_picture = display.disabled || display.depth24 || mdec_recently_active(2);
    f.overlay_compile_busy = autocompile_busy() != 0;
    f.resimulating = psx_netplay_is_resimulating() != 0;
    int w = 0, h = 0;
    if (psx_sdl_window_pixel_size(&w, &h) >= 0) {
        f.window_w = w;
        f.window_h = h;
    }
    f.period_s = g_frame_period_ms / 1000.0;
    dynres_tick_frame(f);
}

void dynres_apply_level(int32_t level) {
    const int32_t from = s_renderer.level ? s_renderer.level() : 0;
    if (level == from || !s_renderer.step_now) return;
    const uint64_t start = psx_host_counter();
    if (!s_renderer.step_now(level)) return;  // refused: level and accounting stay
    const uint64_t ticks = grown(psx_host_counter(), start);
    dynres_note_step_cost(&s_dyn.ft, ticks_s(ticks));
    s_dyn.step_ticks += ticks;
    s_dyn.step_pending = true;
    s_dyn.step_from = from;
    s_dyn.step_to = level;
    s_dyn.step_ms = ticks_s(ticks) * 1000.0;
}

void dynres_note_load_hold(void) { s_dyn.load_hold_s = 2.0; }

bool dynres_active(void) { return s_dyn.active; }

void dynres_add_pacer_wait(uint64_t ticks) {
    if (s_dyn.active) s_dyn.pacer_wait += ticks;
}

void dynres_close(void) {
    close_trace();
    // The controllers were the session's: until the next setup the pacer measures nothing for them.
    s_dyn = HostDynresRecord{};
    s_dyn.hold_reason = "";
}

extern "C" {

void psx_dynres_summary(int32_t* active, int32_t* level, int32_t* floor, int32_t* ceiling) {
    GlDynresStats st{};
    if (s_renderer.stats) s_renderer.stats(&st);
    if (active) *active = s_dyn.active ? 1 : 0;
    if (level) *level = st.level;
    if (floor) *floor = s_dyn.active ? s_dyn.ft.min_level : 0;
    if (ceiling) *ceiling = st.ceiling;
}

int32_t psx_dynres_force(int32_t level) {
    if (!s_dyn.active) return -1;
    const int32_t result = s_dyn.rt_mode ? dynrt_force(&s_dyn.rt, level) : dynres_force(&s_dyn.ft, level);
    dynres_apply_level(result);
    return result;
}

int psx_dynres_status_json(char* buffer, size_t size) {
    JsonOut o{buffer, size, 0};
    if (buffer && size) buffer[0] = 0;
    GlDynresStats st{};
    if (s_renderer.stats) s_renderer.stats(&st);
    const double now = now_s();
    const int32_t floor = s_dyn.active ? s_dyn.ft.min_level : 0;
    const int32_t lines = st.level * s_dyn.ref_lines;
    const std::string blocked = up_blocked_json(now);
    if (!s_dyn.rt_mode) {
        const DynresState& c = s_dyn.ft;
        o.put("\"enabled\":%d,\"requested\":%d,\"ceiling\":%d,\"floor\":%d,\"level\":%d,\"internal_lines\":%d,"
              "\"forced\":%d,\"load\":%.3f,\"late\":%d,\"vblank_hz\":%.2f,\"scaled_share\":%.3f,\"hold\":\"%s\","
              "\"hold_s\":%.2f,\"last_reason\":\"%s\",\"downs\":%llu,\"ups\":%llu,\"undos\":%llu,\"relapses\":%llu,"
              "\"windows\":%llu,\"held_windows\":%llu,",
              s_dyn.active ? 1 : 0, s_dyn.requested ? 1 : 0, int(st.ceiling), int(floor), int(st.level), int(lines),
              int(c.forced_level), c.last_ratio, int(c.last_late), c.last_rate_hz, c.area_share, s_dyn.hold_reason,
              std::max(0.0, c.hold_until - now), c.reason ? c.reason : "", (unsigned long long)c.n_down,
              (unsigned long long)c.n_up, (unsigned long long)c.n_undo, (unsigned long long)c.n_up_blocks,
              (unsigned long long)c.n_windows, (unsigned long long)c.n_dropped);
        o.put("\"steps\":%llu,\"deferred\":%llu,\"last_from\":%d,\"last_to\":%d,\"last_ms\":%.2f,"
              "\"last_interval_ms\":%.2f,\"last_prep_ms\":%.2f,\"last_seed_ms\":%.2f,\"last_rects_ms\":%.2f,"
              "\"last_wide_ms\":%.2f,\"hr_reallocs\":%llu,\"wide_reallocs\":%llu,\"step_cost_ms\":%.2f,"
              "\"down_blocked_s\":%.1f,\"up_blocked\":%s",
              (unsigned long long)st.steps, (unsigned long long)st.deferred, int(st.last_from), int(st.last_to),
              st.total_ms, s_dyn.last_interval_ms, st.drain_ms, st.copy_ms, st.rects_ms, st.wide_ms,
              (unsigned long long)st.colour_reallocs, (unsigned long long)st.wide_reallocs, c.step_cost_s * 1000.0,
              std::max(0.0, c.down_blocked_until - now), blocked.c_str());
        return int(o.len);
    }
    const DynrtState& c = s_dyn.rt;
    o.put("\"mode\":\"render_thread\",\"enabled\":%d,\"requested\":%d,\"ceiling\":%d,\"floor\":%d,\"level\":%d,"
          "\"internal_lines\":%d,\"forced\":%d,\"load\":%.3f,\"budget\":%.3f,\"bp_share\":%.3f,\"guest_hz\":%.2f,"
          "\"cpu_ms\":%.2f,\"gpu_ms\":%.2f,\"guest_bound\":%d,\"over\":%d,\"scaled_share\":%.3f,\"hold\":\"%s\","
          "\"hold_s\":%.2f,\"last_reason\":\"%s\",",
          s_dyn.active ? 1 : 0, s_dyn.requested ? 1 : 0, int(st.ceiling), int(floor), int(st.level), int(lines),
          int(c.forced_level), c.last_load, 1.0 - c.tuning.headroom_ratio, c.last_bp_share, c.last_guest_hz,
          s_dyn.rt_cpu_samples ? s_dyn.rt_cpu_ms_sum / s_dyn.rt_cpu_samples : 0.0, 0.0, int(c.last_guest_bound),
          int(c.over), c.area_share, s_dyn.hold_reason, std::max(0.0, c.hold_until - now), c.reason ? c.reason : "");
    o.put("\"downs\":%llu,\"ups\":%llu,\"undos\":%llu,\"relapses\":%llu,\"windows\":%llu,\"held_windows\":%llu,"
          "\"guest_bound_windows\":%llu,\"thin_windows\":%llu,\"steps\":%llu,\"last_from\":%d,\"last_to\":%d,"
          "\"last_ms\":%.2f,\"frames_measured\":%llu,\"gpu_frames\":0,\"frames_dropped\":%llu,"
          "\"down_blocked_s\":%.1f,\"up_blocked\":%s,\"fast_downs\":%llu,\"descent_armed\":%d",
          (unsigned long long)c.n_down, (unsigned long long)c.n_up, (unsigned long long)c.n_undo,
          (unsigned long long)c.n_up_blocks, (unsigned long long)c.n_windows, (unsigned long long)c.n_dropped,
          (unsigned long long)c.n_guest_bound, (unsigned long long)c.n_thin, (unsigned long long)st.steps,
          int(st.last_from), int(st.last_to), st.total_ms, (unsigned long long)s_dyn.prev_rt_frames,
          (unsigned long long)c.n_dropped, std::max(0.0, c.down_blocked_until - now), blocked.c_str(),
          (unsigned long long)c.n_fast_descent, int(c.descent_armed));
    return int(o.len);
}

}  // extern "C"
