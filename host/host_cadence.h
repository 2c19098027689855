// How fast guest frames reach the screen: the guest frame period from the video standard, the host display's refresh
// (pacing snaps to a panel within 2 % of the guest rate), whether driver vsync or the wall-clock pacer owns the frame
// timing (never both), and the three ways of going faster than real time: the fast-forward key (held or toggled,
// with a multiplier or unlimited), turbo loads while the guest reads the disc, and skipping full-motion video.
#pragma once
#include <cstddef>
#include <cstdint>

extern "C" {
extern double g_guest_frame_period_ms;  // the guest video standard's period
extern double g_frame_period_ms;        // the period actually paced
extern double g_host_refresh_hz;        // current display mode, 0 unknown
extern double g_host_refresh_max_hz;    // highest refresh at the current resolution
extern int32_t g_host_refresh_display_idx;
extern int32_t g_video_vsync;                // 1 on, 0 off, -1 adaptive, 2 variable refresh
extern int32_t g_video_frame_interpolation;  // the OpenGL renderer blends extra refreshes
extern int32_t g_present_vsync_disabled;     // the slow-present fallback switched vsync off
extern int32_t g_netplay_vsync_forced_off;
extern uint64_t s_frame_pacer;  // the wall pacer's deadline; 0 restarts the grid
extern double g_fast_forward_preference;
extern uint8_t g_fast_forward_toggle_mode;
extern uint8_t g_manual_turbo_latched;
extern int32_t g_turbo_loads_enabled;
extern int32_t g_turbo_load_wall_multiplier;
extern int32_t g_turbo_load_release_frames;
extern uint64_t g_turbo_loads_frames;
extern int32_t g_auto_skip_fmv;
extern uint32_t g_fmv_skip_movie_id;     // guest address of the current movie's index byte
extern uint32_t g_fmv_skip_total_table;  // guest address of the movies' 16-bit frame totals; 0 none
extern uint16_t g_fmv_skip_end_total;
extern int32_t g_fmv_skip_no_xa;
extern int32_t g_fmv_skip_no_xa_hold;
}

void sync_guest_cadence_to_video_standard(void);
// Probes the window's display at most once a second (immediate: now) and re-paces when its refresh changed.
void refresh_host_display_cadence(int force, int immediate);
// The probe's second half: takes a display's refresh and highest refresh (0 unknown; the environment overrides
// apply), snaps the pacing period to the panel when it nearly matches the guest rate, and applies the cadence.
void host_cadence_take_refresh(int display, double refresh_hz, double max_hz, int force);
void apply_present_cadence(void);
// Hands the OpenGL renderer's temporal blending its switch, blend, source and rates (display refresh, presents per
// second, guest frames per second); nothing without OpenGL.
void host_gl_configure_interpolation(void);
void log_present_cadence(void);

int present_effective_swap_interval(void);  // 0, 1 or -1
// Whether the frame waits on the wall pacer: not when driver vsync or the OpenGL interpolation owns the timing.
bool present_should_wall_pace(void);
int host_driver_vsync_unreliable(void);  // cached
// The rule behind it: trust_env is PSX_TRUST_DRIVER_VSYNC, proc_version the start of /proc/version (may be null).
int host_driver_vsync_classify(const char* trust_env, const char* wsl_interop, const char* wsl_distro,
                               const char* proc_version);
extern "C" int psx_present_vsync_owns_cadence(void);
extern "C" int psx_display_timing_json(char* buffer, size_t size);

// At least 1.0, or -1 for unlimited (PSX_FAST_FORWARD_SPEED, else the preference).
double manual_fast_forward_multiplier(void);
// The rule on an explicit PSX_FAST_FORWARD_SPEED value (null or empty: the preference).
double fast_forward_multiplier_from(const char* env, double preference);
double psx_fast_forward_preference(double x);  // clamped to 1..5, rounded half up to a tenth
void fast_forward_toggle_flip(void);
extern "C" int psx_presentation_fast_forward(void);

// Per vblank, in the body's order. The fast-forward keys (primary: the keyboard or pad fast-forward key; toggle: the
// pad toggle hotkey).
void fast_forward_toggle_poll(bool primary_down, bool toggle_down);
// Turbo-load detection from the drive's loading state; true on a turbo frame. Also notes load transitions.
bool turbo_load_frame_step(bool loading, bool data_read, bool hle_boot_turbo);
// FMV auto-skip: true on a skip frame (audio muted, the frame fast-forwarded).
bool fmv_auto_skip_step(void);
enum HostCadenceOutcome { CADENCE_PRESENT = 0, CADENCE_SKIPPED = 1, CADENCE_DIVIDED = 2 };
// Fast-forward, turbo-load and FMV pacing and skipping, the netplay movie divider and wall pacing of one frame.
HostCadenceOutcome host_cadence_frame(bool primary_down, bool turbo_frame, bool fmv_skip);
struct HostStartupState;
// Takes the session's choices: vsync, interpolation, fast-forward speed, toggle mode and pad hotkeys, FMV skipping.
void host_cadence_configure(const HostStartupState& state);
// Whether a pad hotkey binding code is held: 1..26 a button (code - 1) and 100..111 an axis direction, both with Back
// held; above 1000 a chord of buttons (code - 1000 as a mask; a single button needs Back unless direct). buttons is
// the pad's 26 buttons as bits, axes its six axes.
bool hotkey_code_held(int32_t code, bool direct, uint32_t buttons, const int16_t axes[6]);
// The fast-forward keys of this vblank as the keyboard and player 1's pad hold them.
void host_fast_forward_keys(bool* primary_down, bool* toggle_down);
// Session start: the pacer, the skip counters and the movie state.
void host_cadence_session_reset(void);
