#include "host/host_diagnostics.h"
#include "host/host_present_rings.h"
#include "net/rollback/psx_netplay_rb.h"
#include "runtime/video_telemetry.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/host_audio.h"
#include "host/host_cadence.h"
#include "host/host_deadline.h"
#include "host/host_globals.h"
#include "host/host_osd.h"
#include "host/host_present.h"
#include "host/sdl/psx_sdl.h"
#include "hw/audio_trace.h"
#include "net/psx_netplay.h"
#include "render/gpu_gl_renderer.h"
#include "render/render_thread.h"
#include "runtime/exec/dirty_ram_interp.h"
#include "runtime/psx_video_timing.h"

uint64_t g_frame_report_wait_ticks;

namespace {

double seconds(uint64_t ticks, uint64_t frequency) { return frequency ? double(ticks) / double(frequency) : 0.0; }

double rate(double amount, double per) { return per > 0.0 ? amount / per : 0.0; }

// ---- frame report ----
struct FrameReport {
    int64_t interval_ms = -1;  // -1 until read
    uint64_t first_ticks = 0, last_ticks = 0, last_frames = 0, last_pc = 0, last_wait = 0;
    uint64_t last_q_ns = 0, last_busy_ns = 0, last_real = 0;
} s_report;

uint64_t queue_ns(const RenderThreadStats& rt) { return rt.backpressure_ns + rt.ring_full_ns + rt.acquire_ns; }

void frame_report_tick() {
    if (s_report.interval_ms < 0) {
        const char* v = std::getenv("PSX_FRAME_REPORT_MS");
        const long long ms = v && *v ? std::strtoll(v, nullptr, 10) : 0;
        s_report.interval_ms = ms > 0 ? ms : 0;
        s_report.first_ticks = s_report.last_ticks = psx_sdl_ticks_ms();
        s_report.last_frames = s_frame_count;
        s_report.last_pc = psx_host_counter();
        s_report.last_wait = g_frame_report_wait_ticks;
        s_report.last_real = g_present_count;
        if (s_report.interval_ms) std::printf("vexlan: frame report every %d ms\n", int(s_report.interval_ms));
        return;
    }
    if (!s_report.interval_ms) return;
    const uint64_t now = psx_sdl_ticks_ms();
    if (now - s_report.last_ticks < uint64_t(s_report.interval_ms)) return;
    const uint64_t pc = psx_host_counter(), frequency = psx_host_counter_frequency();
    const double s = double(now - s_report.last_ticks) / 1000.0;
    const double wall = seconds(pc - s_report.last_pc, frequency);
    RenderThreadStats rt{};
    rt_get_stats(&rt);
    GlDynresStats dynres{};
    if (g_gl_active) gl_renderer_dynres_stats(&dynres);
    const double waited = seconds(g_frame_report_wait_ticks - s_report.last_wait, frequency);
    const double queued = double(queue_ns(rt) - s_report.last_q_ns) / 1e9;
    const double emu_busy = wall > 0.0 ? (1.0 - (waited + queued) / wall) * 100.0 : 0.0;
    const double render_busy = rt.active ? rate(double(rt.busy_ns - s_report.last_busy_ns) / 1e9 * 100.0, wall) : 0.0;
    // Frame generation is not part of this renderer: every presented frame is a real one.
    const double real_fps = rate(double(g_present_count - s_report.last_real), wall);
    const double since_first = double(now - s_report.first_ticks) / 1000.0;
    std::printf("vexlan: frames=%llu elapsed_ms=%llu fps=%.1f avg_fps=%.1f emu_busy=%.1f%% render_busy=%.1f%% "
                "dynres=%d load=%.2f gen_fps=%.1f real_fps=%.1f\n",
                (unsigned long long)s_frame_count, (unsigned long long)(now - s_report.first_ticks),
                rate(double(s_frame_count - s_report.last_frames), s), rate(double(s_frame_count), since_first),
                emu_busy, render_busy, int(dynres.level), 0.0, 0.0, real_fps);
    std::fflush(stdout);
    s_report.last_ticks = now;
    s_report.last_frames = s_frame_count;
    s_report.last_pc = pc;
    s_report.last_wait = g_frame_report_wait_ticks;
    s_report.last_q_ns = queue_ns(rt);
    s_report.last_busy_ns = rt.busy_ns;
    s_report.last_real = g_present_count;
}

// ---- FPS telemetry ----
struct FpsTelemetry {
    int enabled = -1;
    uint64_t last_time = 0, last_frame = 0;
    std::string base_title;
    // A match's admitted frames since the last line, and the counter ticks the guest ran and the barrier waited.
    uint64_t np_frames = 0, np_guest_ticks = 0, np_admit_ticks = 0;
} s_fps;

bool fps_telemetry_env_on() { return psx_env_on("PSX_FPS_TELEMETRY"); }

void fps_telemetry_tick() {
    if (s_fps.enabled < 0) s_fps.enabled = fps_telemetry_env_on() ? 1 : 0;
    if (!s_fps.enabled || psx_netplay_in_load_barrier()) return;
    const uint64_t now = psx_host_counter(), frequency = psx_host_counter_frequency();
    if (!s_fps.last_time) {
        s_fps.last_time = now;
        s_fps.last_frame = s_frame_count;
        if (psx_sdl_window_exists() && s_fps.base_title.empty()) s_fps.base_title = psx_sdl_window_title();
        return;
    }
    const double elapsed = seconds(now - s_fps.last_time, frequency);
    if (elapsed < 1.0) return;
    const double fps = double(s_frame_count - s_fps.last_frame) / elapsed;
    const double speed = fps / (psx_video_timing_is_pal() ? 50.0 : 59.94);
    const double display = g_video_frame_interpolation && g_gl_active ? g_host_refresh_hz : 0.0;
    if (!g_headless) {
        char text[256];
        if (psx_sdl_window_exists()) {
            // The presents of the last second beside the game's rate: a steady game can still present unevenly.
            PSXVideoCadenceStats cadence{};
            const double present_fps = psx_video_telemetry_cadence(1000, 0, &cadence);
            char presents[96];
            std::snprintf(presents, sizeof presents, " [Present %.1f fps, %u hitch, max %u ms]", present_fps,
                          cadence.hitches, cadence.max_us / 1000);
            if (display > 0.0)
                std::snprintf(text, sizeof text, "%s  [Game %.0f fps %.2fx | Display %.0f fps]%s",
                              s_fps.base_title.c_str(), fps, speed, display, presents);
            else
                std::snprintf(text, sizeof text, "%s  [Game %.0f fps %.2fx]%s", s_fps.base_title.c_str(), fps, speed,
                              presents);
            psx_sdl_window_set_title(text);
        }
        char status[96];
        if (display > 0.0) std::snprintf(status, sizeof status, "Game %.0f FPS  %.2fx | Display %.0f FPS", fps, speed, display);
        else std::snprintf(status, sizeof status, "Game %.0f FPS  %.2fx", fps, speed);
        host_osd_set_status(status);
    }
    if (netplay_timing_on() && s_fps.np_frames) {
        const double frames = double(s_fps.np_frames);
        uint32_t p95 = 0, max = 0;
        netplay_present_gaps_take(&p95, &max);
        std::fprintf(stderr,
                     "[FPS] game: %.1f fps (%.2fx) | frames: %llu | guest=%.2f ms/f admit=%.2f ms/f replay=%.0f%% "
                     "present_gap_p95=%u ms max=%u ms (n=%llu)\n",
                     fps, speed, (unsigned long long)s_frame_count,
                     seconds(s_fps.np_guest_ticks, frequency) * 1000.0 / frames,
                     seconds(s_fps.np_admit_ticks, frequency) * 1000.0 / frames,
                     double(psx_netplay_rb_take_replay_ticks()) * 100.0 / frames, p95, max,
                     (unsigned long long)s_fps.np_frames);
        s_fps.np_frames = s_fps.np_guest_ticks = s_fps.np_admit_ticks = 0;
    } else {
        std::fprintf(stderr, "[FPS] game: %.1f fps (%.2fx) | frames: %llu\n", fps, speed,
                     (unsigned long long)s_frame_count);
    }
    std::fflush(stderr);
    s_fps.last_time = now;
    s_fps.last_frame = s_frame_count;
}

// ---- runtime performance sections and the bench window ----
struct PerfSnapshot {
    uint64_t now, frame;
    uint64_t sections[4];
    uint64_t dirty_insns, dirty_dispatches;
};

struct RuntimePerf {
    bool initialised = false, enabled = false;
    uint32_t interval_ms = 5000;
    uint64_t frequency = 1;
    uint64_t host_work_end = 0;
    uint64_t sections[4] = {};
    bool bench_configured = false, bench_started = false, bench_done = false;
    uint64_t bench_start = 0, bench_end = 0;
    PerfSnapshot bench_snapshot{};
} g_runtime_perf;

PerfSnapshot runtime_perf_snapshot(uint64_t now) {
    PerfSnapshot s{};
    s.now = now;
    s.frame = s_frame_count;
    std::copy(std::begin(g_runtime_perf.sections), std::end(g_runtime_perf.sections), s.sections);
    s.dirty_insns = g_dirty_ram_insns_run;
    s.dirty_dispatches = g_dirty_window_dispatches;
    return s;
}

void runtime_perf_init() {
    RuntimePerf& p = g_runtime_perf;
    p.initialised = true;
    p.enabled = psx_env_on("PSX_RUNTIME_PERF_DIAG");
    if (!p.enabled) return;
    p.frequency = std::max<uint64_t>(1, psx_host_counter_frequency());
    if (const char* v = std::getenv("PSX_RUNTIME_PERF_DIAG_MS")) {
        uint32_t ms = 0;
        if (runtime_perf_parse_interval(v, &ms)) p.interval_ms = ms;
        else std::fprintf(stderr, "vexlan: ignoring invalid PSX_RUNTIME_PERF_DIAG_MS='%s'\n", v);
    }
    if (const char* v = std::getenv("PSX_BENCH_WINDOW")) {
        if (runtime_perf_parse_bench_window(v, &p.bench_start, &p.bench_end)) p.bench_configured = true;
        else
            std::fprintf(stderr,
                         "vexlan: ignoring invalid PSX_BENCH_WINDOW='%s' (expected start:end, start >= 1, end > start)\n", v);
    }
    std::printf("vexlan: runtime perf diagnostics enabled: interval=%u ms", p.interval_ms);
    if (p.bench_configured)
        std::printf(", bench=%llu:%llu", (unsigned long long)p.bench_start, (unsigned long long)p.bench_end);
    std::printf("\n");
    std::fflush(stdout);
}

double ms_of(uint64_t ticks) { return double(ticks) * 1000.0 / double(g_runtime_perf.frequency); }

// No natively compiled overlays or overlay captures run in this executable, so their counters in the bench line
// stay 0.
void bench_window_tick(uint64_t now) {
    RuntimePerf& p = g_runtime_perf;
    if (!p.bench_configured || p.bench_done) return;
    if (!p.bench_started && s_frame_count == p.bench_start) {
        p.bench_snapshot = runtime_perf_snapshot(now);
        p.bench_started = true;
        return;
    }
    if (!p.bench_started || s_frame_count != p.bench_end) return;
    const PerfSnapshot a = p.bench_snapshot, b = runtime_perf_snapshot(now);
    std::printf("[BENCH] window=%llu:%llu frames=%llu wall_ms=%.3f guest_work_ms=%.3f pacer_ms=%.3f "
                "autocapture_main_ms=%.3f provider_poll_ms=%.3f dirty_insns=+%llu dirty_dispatches=+%llu "
                "overlay_native=+%llu overlay_interp=+%llu overlay_loads=+%u overlay_invalidations=+%u "
                "overlay_unregistered=+%u overlay_stale=+%llu overlay_revalidations=+%u capture_triggers=+%u "
                "capture_overlays=+%d capture_last_dispatch_delta=%llu\n",
                (unsigned long long)p.bench_start, (unsigned long long)p.bench_end,
                (unsigned long long)(p.bench_end - p.bench_start), ms_of(b.now - a.now),
                ms_of(b.sections[PERF_GUEST_WORK] - a.sections[PERF_GUEST_WORK]),
                ms_of(b.sections[PERF_PACER] - a.sections[PERF_PACER]),
                ms_of(b.sections[PERF_AUTOCAPTURE] - a.sections[PERF_AUTOCAPTURE]),
                ms_of(b.sections[PERF_PROVIDER_POLL] - a.sections[PERF_PROVIDER_POLL]),
                (unsigned long long)(b.dirty_insns - a.dirty_insns),
                (unsigned long long)(b.dirty_dispatches - a.dirty_dispatches), 0ull, 0ull, 0u, 0u, 0u, 0ull, 0u, 0u, 0,
                0ull);
    std::fflush(stdout);
    p.bench_done = true;
}

// ---- periodic runtime cadence line ----
struct CadenceState {
    bool have = false;
    RuntimeCadenceSample last{};
} s_cadence;

RuntimeCadenceSample runtime_cadence_sample(uint64_t now) {
    const PerfSnapshot perf = runtime_perf_snapshot(now);
    RuntimeCadenceSample c{};
    c.now = perf.now;
    c.frame = perf.frame;
    std::copy(std::begin(perf.sections), std::end(perf.sections), c.sections);
    c.dirty_insns = perf.dirty_insns;
    c.dirty_dispatches = perf.dirty_dispatches;
    AudioTraceStats trace{};
    audio_trace_get_stats(&trace);
    c.spu_frames = trace.total[0];
    PsxAudioOutStats out{};
    psx_audio_out_stats(&out);
    c.underruns = out.underruns;
    c.overflows = out.overflow_drops;
    c.audio_fill_ms = out.fill_ms;
    c.correction = out.correction;
    return c;
}

// Every vblank while the performance diagnostics are on: the first sample is the baseline, then one line per interval.
void runtime_perf_diag_tick(uint64_t now) {
    const RuntimePerf& p = g_runtime_perf;
    if (s_cadence.have && now - s_cadence.last.now < uint64_t(p.interval_ms) * p.frequency / 1000) return;
    const RuntimeCadenceSample sample = runtime_cadence_sample(now);
    if (s_cadence.have) {
        std::fputs(runtime_cadence_line(s_cadence.last, sample, p.frequency).c_str(), stdout);
        std::fflush(stdout);
    }
    s_cadence.have = true;
    s_cadence.last = sample;
}

bool parse_unsigned(const char* text, size_t length, uint64_t* out) {
    if (!length || length > 19) return false;
    uint64_t v = 0;
    for (size_t i = 0; i < length; i++) {
        if (text[i] < '0' || text[i] > '9') return false;
        v = v * 10 + uint64_t(text[i] - '0');
    }
    *out = v;
    return true;
}

}  // namespace

void host_diagnostics_reset(void) {
    s_report = FrameReport{};
    s_fps = FpsTelemetry{};
    g_runtime_perf = RuntimePerf{};
    s_cadence = CadenceState{};
    g_frame_report_wait_ticks = 0;
    PSXVideoCadenceStats unused;
    psx_video_telemetry_cadence(0, 1, &unused);  // the title's present figures count this session's presents only
    host_osd_set_status(nullptr);  // the FPS readout's line goes with it
}

bool runtime_perf_parse_interval(const char* text, uint32_t* ms) {
    if (!text || !(*text == '-' || (*text >= '0' && *text <= '9'))) return false;  // no blanks or signs around it
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(text, &end, 10);
    if (errno || *end || end == text) return false;
    *ms = uint32_t(std::clamp<long long>(v, 250, 600000));
    return true;
}

bool runtime_perf_parse_bench_window(const char* text, uint64_t* start, uint64_t* end) {
    if (!text) return false;
    const char* colon = std::strchr(text, ':');
    if (!colon) return false;
    uint64_t a = 0, b = 0;
    if (!parse_unsigned(text, size_t(colon - text), &a) || !parse_unsigned(colon + 1, std::strlen(colon + 1), &b))
        return false;
    if (a < 1 || b <= a) return false;
    *start = a;
    *end = b;
    return true;
}

// No OpenGL upload statistics, natively compiled overlays or overlay captures exist in this executable: their
// fields stay 0.
std::string runtime_cadence_line(const RuntimeCadenceSample& a, const RuntimeCadenceSample& b, uint64_t frequency) {
    const double secs = seconds(b.now - a.now, frequency);
    auto per_second = [&](uint64_t growth) { return rate(double(growth), secs); };
    auto ms_per_second = [&](int section) {
        return rate(seconds(b.sections[section] - a.sections[section], frequency) * 1000.0, secs);
    };
    char line[1024];
    std::snprintf(line, sizeof line,
                  "vexlan: runtime cadence: guest=%.2f Hz, spu=%.1f Hz, audio_fill=%.1f ms, underruns=+%llu, "
                  "overflows=+%llu, corr=%+.5f; GL upload=%.1f calls/s %.1f rect/s %.2f Mpix/s, cpu=%.1f tex=%.1f "
                  "draw=%.1f ms/s; work guest=%.1f pacer=%.1f autocapture=%.1f provider_poll=%.1f ms/s, dirty=%.0f "
                  "insn/s %.0f dispatch/s; overlay native=+%llu interp=+%llu hot_native_owner=0x%08X/activations>=+%llu "
                  "shadow=+%llu div=+%llu first_div=0x%08X loads=+%u revalidations=+%u load_wall=%.1f ms max=%.1f "
                  "last=%.1f ms; capture triggers=+%u overlays=+%d last_dispatch_delta=%llu\n",
                  per_second(b.frame - a.frame), per_second(b.spu_frames - a.spu_frames), b.audio_fill_ms,
                  (unsigned long long)(b.underruns - a.underruns), (unsigned long long)(b.overflows - a.overflows),
                  b.correction, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, ms_per_second(PERF_GUEST_WORK), ms_per_second(PERF_PACER),
                  ms_per_second(PERF_AUTOCAPTURE), ms_per_second(PERF_PROVIDER_POLL),
                  per_second(b.dirty_insns - a.dirty_insns), per_second(b.dirty_dispatches - a.dirty_dispatches), 0ull,
                  0ull, 0u, 0ull, 0ull, 0ull, 0u, 0u, 0u, 0.0, 0.0, 0.0, 0u, 0, 0ull);
    return line;
}

void runtime_perf_section_end(uint64_t start, int section) {
    const uint64_t now = psx_host_counter();
    if (section >= 0 && section < 4 && now >= start) g_runtime_perf.sections[section] += now - start;
}

bool host_fps_readout_toggle(void) {
    const bool was = host_fps_readout_on();
    s_fps.enabled = was ? 0 : 1;
    s_fps.last_time = 0;
    s_fps.last_frame = s_frame_count;
    if (was) {
        if (!s_fps.base_title.empty() && psx_sdl_window_exists()) psx_sdl_window_set_title(s_fps.base_title.c_str());
        host_osd_set_status(nullptr);
    }
    return !was;
}

void netplay_timing_note_frame(uint64_t guest_ticks, uint64_t admit_ticks) {
    s_fps.np_frames++;
    s_fps.np_guest_ticks += guest_ticks;
    s_fps.np_admit_ticks += admit_ticks;
}

bool host_fps_readout_on(void) { return s_fps.enabled < 0 ? fps_telemetry_env_on() : s_fps.enabled != 0; }

bool host_diagnostics_time_pacer(void) { return s_report.interval_ms > 0 || g_runtime_perf.enabled; }

void host_diagnostics_vblank_begin(void) {
    if (!g_runtime_perf.initialised) runtime_perf_init();
    if (g_runtime_perf.enabled) {
        const uint64_t now = psx_host_counter();
        if (g_runtime_perf.host_work_end && g_runtime_perf.host_work_end <= now)
            g_runtime_perf.sections[PERF_GUEST_WORK] += now - g_runtime_perf.host_work_end;
        bench_window_tick(now);
        runtime_perf_diag_tick(now);
    }
    frame_report_tick();
    fps_telemetry_tick();
}

void host_diagnostics_vblank_end(void) {
    if (g_runtime_perf.enabled) g_runtime_perf.host_work_end = psx_host_counter();
}
