// Dynamic resolution from the frontend's side: sets the two controllers (host/dynamic_resolution.h) up with a floor
// and a ceiling, feeds them one measurement per vblank with the frame's busy time, tells them when a measurement
// means nothing (boot, fast-forward, movies, loads, window resizes) and how long to hold still, switches between them
// when the render thread starts or stops, applies the level they choose to the renderer, writes the optional CSV
// trace (PSX_DYNRES_TRACE) and reports status to tools.
#pragma once
#include <cstddef>
#include <cstdint>

#include "render/gpu_gl_renderer.h"

// The renderer's side of dynamic resolution; the OpenGL renderer's by default.
struct HostDynresRenderer {
    int (*ceiling)(void);        // the highest level; 0 or 1: no dynamic resolution
    int (*level)(void);          // the level in force
    int (*step_now)(int level);  // 1 when the surfaces now render at that level
    void (*ledger)(GlHostLedger* out);
    void (*stats)(GlDynresStats* out);
    int (*render_thread_running)(void);
    // Render-thread frames finished, their cost, and the main thread's waits on it (ns; running totals).
    void (*render_thread_costs)(uint64_t* frames, uint64_t* busy_ns, uint64_t* wait_ns);
    void (*frame_gen_hold)(int reason, double seconds);  // reason 1 "over budget", 0 "stepped down"
};
// Null restores the OpenGL renderer's table.
void host_dynres_set_renderer(const HostDynresRenderer* renderer);

// What setup decides from; dynres_setup gathers these from the session.
struct HostDynresSetupInputs {
    bool gl_active;
    int32_t ceiling;                  // the renderer's dynamic-resolution ceiling
    int32_t display_lines;            // pixel height of the primary display
    int32_t floor_code;               // PSX_DYNRES_MIN, else the configured floor (an internal-resolution code)
    int32_t internal_code;            // effective internal-resolution code, -2 (dynamic) kept as it is
    int32_t match_display_max_lines;  // 0: no cap
    int32_t reference_lines;          // native lines; not positive: 240
    int32_t force_level;              // PSX_DYNRES_FORCE; 0: none
    bool requested;                   // PSX_DYNRES when given, else the setting
    const char* trace_path;           // PSX_DYNRES_TRACE; null or empty: no trace
};

// What one vblank tells the controllers; dynres_tick gathers these from the session.
struct HostDynresFrame {
    bool game_started;
    bool fast_forward;
    bool no_picture;  // display disabled or 24-bit, or the movie decoder ran in the last 2 frames
    bool overlay_compile_busy;
    bool resimulating;
    int32_t window_w, window_h;  // drawable pixels; 0: no window
    double period_s;             // the paced frame period
};

// The floor level for a floor code: multiplier codes -100 - N take N, the display codes (-1, -2) take the display's
// lines (capped by the match-display limit), a line count takes ceil(lines / reference); at least 1, at most ceiling.
int32_t dynres_floor_level(int32_t floor_code, int32_t ceiling, int32_t display_lines, int32_t match_display_max_lines,
                           int32_t reference_lines);

// Session start and after every live resolution change.
void dynres_setup(void);
void dynres_setup_with(const HostDynresSetupInputs& in);
// Once per vblank, right after the per-vblank work.
void dynres_tick(void);
void dynres_tick_frame(const HostDynresFrame& frame);
void dynres_apply_level(int32_t level);
// A pause, a menu or a save-state load just ended: the next tick holds the controllers for 2 s.
void dynres_note_load_hold(void);
bool dynres_active(void);
// Wall-pacing waits in counter ticks, added by the pacer while the controllers run.
void dynres_add_pacer_wait(uint64_t ticks);
// Session end: the trace closed and the controllers off.
void dynres_close(void);

extern "C" {
void psx_dynres_summary(int32_t* active, int32_t* level, int32_t* floor, int32_t* ceiling);
// -1 when not active; else forces (level >= 1) or releases (< 1) on the controller in charge and returns its level.
int32_t psx_dynres_force(int32_t level);
// The members of one JSON object (no braces); the length written.
int psx_dynres_status_json(char* buffer, size_t size);
}
