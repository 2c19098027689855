// Opt-in diagnostics of the per-vblank work, each switched on by an environment variable and silent otherwise: the
// periodic frame report (PSX_FRAME_REPORT_MS), FPS telemetry in the window title, the on-screen status and a log
// line (PSX_FPS_TELEMETRY), and the runtime performance sections with a bench window (PSX_RUNTIME_PERF_DIAG,
// PSX_RUNTIME_PERF_DIAG_MS, PSX_BENCH_WINDOW) with a periodic runtime cadence line.
#pragma once
#include <cstdint>
#include <string>

extern "C" {
// Performance-counter ticks the wall pacer waited (the frame report's wait total).
extern uint64_t g_frame_report_wait_ticks;
}

// Every diagnostic back to its start state, its switches read again at the next vblank: each session starts over.
void host_diagnostics_reset(void);

// PSX_RUNTIME_PERF_DIAG_MS: a complete decimal integer, clamped to 250..600,000; false when invalid.
bool runtime_perf_parse_interval(const char* text, uint32_t* ms);
// PSX_BENCH_WINDOW "start:end": two complete unsigned decimals, start >= 1, end > start; false when invalid.
bool runtime_perf_parse_bench_window(const char* text, uint64_t* start, uint64_t* end);

// Sections of host time: the caller stamps the start with psx_host_counter().
enum RuntimePerfSection { PERF_GUEST_WORK = 0, PERF_PACER, PERF_AUTOCAPTURE, PERF_PROVIDER_POLL };
void runtime_perf_section_end(uint64_t start, int section);
// Whether the pacer's waits are measured (the frame report or the performance sections are on): the counter is read
// only then.
bool host_diagnostics_time_pacer(void);

// One sample of the runtime cadence line: the counter, the frame number, the section totals, the dirty-RAM counts,
// the sound chip's output frames and the audio output's state.
struct RuntimeCadenceSample {
    uint64_t now, frame;
    uint64_t sections[4];
    uint64_t dirty_insns, dirty_dispatches;
    uint64_t spu_frames, underruns, overflows;
    double audio_fill_ms, correction;
};
// The "vexlan: runtime cadence: ..." line (with its line end) for the time between two samples: rates per second of
// counter time, section milliseconds per second, growths with a "+".
std::string runtime_cadence_line(const RuntimeCadenceSample& before, const RuntimeCadenceSample& now,
                                 uint64_t frequency);

// The frame-rate readout (the FPS telemetry) switched by its hotkey: the first switch starts from PSX_FPS_TELEMETRY
// (unset: off, so the first press turns it on). Both ways restart its counting; turning it off gives the window its
// title back and clears the status line. Returns the new state.
bool host_fps_readout_toggle(void);
bool host_fps_readout_on(void);
// One admitted netplay frame: the counter ticks the guest ran since the last admission and the ticks the admission
// barrier waited. With PSX_NETPLAY_TIMING the FPS line gives them per frame, with the replay share and present gaps.
void netplay_timing_note_frame(uint64_t guest_ticks, uint64_t admit_ticks);

// First thing in every vblank (the guest work since the last vblank's end, the bench window, the reports) and at
// every exit of the vblank body (the end-of-host-work stamp).
void host_diagnostics_vblank_begin(void);
void host_diagnostics_vblank_end(void);
