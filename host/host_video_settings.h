// The one notion of the current video settings that the in-game menu, the debug server and the session read and
// change: the record, the live apply (fullscreen and vsync at once, the internal resolution live when the OpenGL
// renderer can resize its surfaces, everything else after a relaunch), the rule that turns an internal-resolution
// code into the OpenGL renderer's integer scale, and the bits that say what a change needs.
#pragma once
#include <cstdint>
#include <string>

struct PsxHostVideoSettings {
    int32_t fullscreen;  // 0 windowed, 1 borderless, 2 exclusive
    int32_t frame_generation;
    int32_t renderer;             // 0 software, 1 OpenGL, 2 Vulkan
    int32_t internal_resolution;  // internal-resolution code; -2 also means dynamic resolution is on
    int32_t scale;                // render scale chosen at session start
    int32_t render_thread;
    int32_t present_thread;
    int32_t supersample;  // thousandths, 1000 (off) .. 4000
    int32_t vsync;        // 1 on, 0 off, -1 adaptive, 2 VRR
};

// Live-change bits and restart bits of a requested record against the current one.
enum : uint32_t {
    PSX_VIDEO_LIVE_FULLSCREEN = 1u,
    PSX_VIDEO_LIVE_FRAME_GENERATION = 64u,
    PSX_VIDEO_LIVE_RESOLUTION = 128u,
    PSX_VIDEO_LIVE_VSYNC = 256u,
    PSX_VIDEO_RESTART_RENDERER = 1u,
    PSX_VIDEO_RESTART_SCALE = 2u,
    PSX_VIDEO_RESTART_THREADS = 4u,
    PSX_VIDEO_RESTART_NETPLAY_REFUSED = 8u,
};

struct PsxVideoConfigTelemetry {
    int32_t presenter;  // 2 OpenGL, 3 Vulkan, 1 software with a window, 0 headless
    int32_t internal_resolution;
    int32_t aspect_num, aspect_den;
    int32_t widescreen;
};

extern "C" {
void psx_video_current(PsxHostVideoSettings* out);
// The record the first psx_video_current of the process took (zero before it).
void psx_video_boot(PsxHostVideoSettings* out);
uint32_t psx_video_apply_live(const PsxHostVideoSettings* requested);
void psx_video_resolution_applied(int32_t* code, int32_t* supersample, int32_t* live_capable, int32_t* restart_pending);
uint32_t psx_host_video_live_changes(const PsxHostVideoSettings* current, const PsxHostVideoSettings* requested);
uint32_t psx_host_video_restart_bits(const PsxHostVideoSettings* current, const PsxHostVideoSettings* requested);
uint32_t psx_host_video_restart_bits_backend(const PsxHostVideoSettings* boot, const PsxHostVideoSettings* requested,
                                             int live_resolution_allowed);
int32_t psx_host_enh_render_scale(int32_t code, int32_t reference_lines, int32_t target_lines, int32_t cap,
                                  int32_t supersample, int32_t match_display_max_lines, int32_t title_scale,
                                  int32_t mod_chose_supersample);
void psx_video_resolution_info(int32_t* code, int32_t* reference_lines, int32_t* requested_scale, int32_t* high_dpi,
                               int32_t* window_w, int32_t* window_h, int32_t* pixel_w, int32_t* pixel_h);
void psx_video_config_telemetry(PsxVideoConfigTelemetry* out);
// Supersampling as written in PSX_SUPERSAMPLE: up to three integer digits, an optional fraction of which three digits
// count, an optional final x; 1 with the thousandths (1000..4000) stored, 0 for anything else.
int psx_parse_supersample(const char* text, int32_t* out_milli);
// What dynamic resolution starts from: the internal-resolution code in force (-2 kept), the reference lines, the
// floor code, the match-display line cap and whether it is wanted (PSX_DYNRES over the setting).
void psx_video_dynres_info(int32_t* code, int32_t* reference_lines, int32_t* floor_code, int32_t* match_max_lines,
                           bool* requested);
// The game window's size for the display aspect num:den: the window-width setting (0: none; at least 640), else
// 240-line steps of the usable height (height / 360, or 2 below 720 lines), at least 640 wide; fitted inside the
// usable area when it is known (both above 0). The height follows the aspect.
void psx_host_window_size(int32_t usable_w, int32_t usable_h, int32_t window_width, int32_t num, int32_t den,
                          int32_t* out_w, int32_t* out_h);
// Registered with the host-enhancement module: a mod's resolution request arrived or changed (the requested preset is
// named on standard output).
int host_resolution_apply_live(void);
// The name of an internal-resolution code in the preset table ("1080p", "4x", "Auto" ...), "?" for another.
const char* psx_ir_preset_label(int32_t code);
}

// The session's renderer choice (0 software, 1 OpenGL, 2 Vulkan) under the netplay rules, with the lines session
// start writes: a match keeps the software rasteriser as the authority, OpenGL may present a mirror of it (dual
// raster), Vulkan falls back to the software window. `refused`: the title's netplay profile does not allow the
// renderer; `error` then holds the line and the session ends with status 1. `diag` holds the developer's line of the
// backend asked for, which session start writes after `out` with PSX_SESSION_DIAG only.
struct PsxSessionRendererPlan {
    int renderer = 0;
    int backend = 0;
    bool dual_raster = false;
    bool refused = false;
    std::string out, diag, error;
};
PsxSessionRendererPlan psx_session_renderer_plan(int renderer, bool netplay, bool profile_allows, bool headless,
                                                 bool headless_opengl);

// The supersampling factor a session's renderer gets from the setting (steps of the native resolution): OpenGL takes
// up to 32x, software and Vulkan up to 4x. Under netplay only an OpenGL mirror of the software authority draws above
// 1x; a simulation pinned to native scale draws at 1x. `requested` is the setting (after the limit), `applies` whether
// the renderer honours it; `out` holds the lines session start writes.
struct PsxSessionScale {
    int scale = 1;
    int requested = 1;
    bool applies = false;
    std::string out;
};
PsxSessionScale psx_session_scale(int renderer, int setting, bool netplay, bool gl_mirror_dual, bool sim_pinned);

struct HostStartupState;
// Whether the session's OpenGL window asks for full pixel density: when the internal resolution in force at the
// window's opening (PSX_INTERNAL_RESOLUTION, else a mod's request, else the setting) draws above 1x on a display of
// display_lines pixel lines, or follows the display (match display, automatic).
bool host_video_wants_high_density(const HostStartupState& state, int32_t display_lines);
// The lines session start writes about the picture's resolution: the internal resolution in force (a preset's name,
// or "N lines") with its reference lines and the scale drawn at (a resolution that follows the display and still
// draws at 1x is measured once the window is on it), and the supersampling at 2x or more, or with texture
// filtering, with the anti-aliasing and texture filter.
std::string psx_video_resolution_lines(int32_t code, int32_t reference_lines, int32_t scale, bool antialiasing,
                                       bool texture_filter);
// The line session start writes when the render scale is measured on the window's display: the preset's name (or
// "custom"), the display's pixel lines, the scale asked of the renderer and the supersampling (thousandths).
std::string psx_video_display_scale_line(int32_t code, int32_t display_px, int32_t scale, int32_t supersample);
// Session start, once the window and renderer are up: the settings in force and the path of settings.toml.
void host_video_settings_configure(const HostStartupState& state);
// The start of every session: no boot video mode yet, the applied internal resolution back to 0 at 1.0x
// supersampling, and the live-resolution capable and failed flags cleared.
void host_video_session_reset();
// Once the OpenGL context runs: the video standard the console booted with (GPUSTAT bit 20).
void host_video_note_boot_mode();
// The video standard noted at this session's start: 0 NTSC, 1 PAL, -1 not noted yet.
int32_t host_video_boot_mode();
// The live internal-resolution change (dynamic: -2 requested); 1 when the renderer took it.
int video_resolution_apply_live(int32_t code, int dynamic, int32_t supersample);
