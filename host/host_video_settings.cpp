#include "host/host_video_settings.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "config/config_loader.h"
#include "host/host_cadence.h"
#include "host/host_dynres.h"
#include "host/host_globals.h"
#include "host/host_present.h"
#include "host/host_startup.h"
#include "host/sdl/psx_sdl.h"
#include "hw/gpu/gpu.h"
#include "hw/gpu/gpu_render.h"
#include "mods/host_enhancements.h"
#include "net/psx_netplay.h"
#include "render/gpu_gl_renderer.h"

namespace {

// The session's video state. The boot record is taken once per process, so restart bits always compare against
// what the process was started with.
struct VideoState {
    int32_t renderer = 0;
    int32_t internal_res = 0;  // the setting's code
    bool dynres = false;
    int32_t ss_milli = 1000;
    int32_t scale = 1;
    int32_t requested_scale = 1;
    int32_t frame_generation = 0;
    int32_t render_thread = 0, present_thread = 0;
    int32_t ref_lines = 0;  // 0: 240
    int32_t match_max_lines = 0, ss_disable_at_lines = 0;
    int32_t title_scale = 1;
    int32_t title_internal_res = 0;
    bool title_dynres = false;
    bool mod_supersample_chosen = false;
    int32_t internal_res_env = 0;  // 0 none
    int32_t dynres_env = -1;       // PSX_DYNRES: -1 none, else 0 or 1
    int32_t dynres_min = 720;      // the floor code dynamic resolution may go down to
    int32_t aspect_num = 4, aspect_den = 3;
    std::string settings_path;
    bool boot_taken = false;
    PsxHostVideoSettings boot{};
};
VideoState s_video;

std::mutex g_video_res_applied_mutex;
int32_t g_video_res_applied_ir, g_video_res_applied_ss = 1000;
std::atomic<int32_t> g_video_res_live_capable{0}, g_video_res_live_failed{0};
int32_t s_boot_video_mode = -1;

int32_t clamp_ss(int32_t ss) { return std::clamp(ss, 1000, 4000); }

int32_t ceil_div(int64_t a, int64_t b) { return int32_t((a + b - 1) / b); }

// -2 (automatic) is reported as -1 wherever an effective code is asked for.
int32_t effective_internal_resolution() {
    int32_t code = s_video.internal_res_env;
    if (!code) code = int32_t(psx_mod_internal_resolution_request());
    if (!code) code = s_video.internal_res;
    return code == -2 ? -1 : code;
}

void refresh_live_capable() {
    const bool capable = g_gl_active && gr_scale() >= 1 && gl_renderer_internal_scale_live_capable();
    g_video_res_live_capable.store(capable ? 1 : 0);
}

int32_t display_target_lines() {
    int32_t target = psx_sdl_display_pixel_height();
    if (s_video.match_max_lines > 0 && target > s_video.match_max_lines) target = s_video.match_max_lines;
    return target;
}

// The render-scale rule over the session state: the result becomes the scale in force.
void apply_internal_resolution(int32_t target) {
    const int32_t code = effective_internal_resolution();
    if (code == 0 && !s_video.mod_supersample_chosen) return;
    const int32_t cap = s_video.renderer == 1 ? 32 : 4;
    const int32_t height = psx_sdl_display_pixel_height();
    const int32_t ss = s_video.ss_disable_at_lines > 0 && height >= s_video.ss_disable_at_lines ? 1000 : s_video.ss_milli;
    s_video.scale = psx_host_enh_render_scale(code, s_video.ref_lines, target, cap, ss, s_video.match_max_lines,
                                              s_video.title_scale, s_video.mod_supersample_chosen ? 1 : 0);
}

bool same_resolution(const PsxHostVideoSettings& a, const PsxHostVideoSettings& b) {
    return a.internal_resolution == b.internal_resolution && a.supersample == b.supersample;
}

// The player's settings file gets the choices that outlive the session; a file that does not parse is left alone
// (writing would replace the player's other settings with defaults).
void save_player_settings(const PsxHostVideoSettings& r, bool resolution_changed) {
    if (s_video.settings_path.empty()) return;
    VexlanV4::UserSettings u = VexlanV4::load_user_settings(s_video.settings_path);
    if (u.parse_failed) {
        std::fprintf(stderr, "vexlan: %s does not parse; the video settings were not saved to it\n",
                     s_video.settings_path.c_str());
        return;
    }
    u.has_renderer = u.has_fullscreen = u.has_frame_generation = true;
    u.has_render_thread = u.has_present_thread = u.has_vsync = true;
    u.renderer = r.renderer;
    u.fullscreen = r.fullscreen;
    u.frame_generation = r.frame_generation != 0;
    u.render_thread = r.render_thread != 0;
    u.present_thread = r.present_thread != 0;
    u.vsync = r.vsync;
    if (resolution_changed && r.internal_resolution != 0) {
        u.has_internal_resolution = true;
        u.internal_resolution = r.internal_resolution;
    }
    if (!VexlanV4::save_user_settings(s_video.settings_path, u))
        std::fprintf(stderr, "vexlan: %s: the video settings could not be saved\n", s_video.settings_path.c_str());
}

// PSX_INTERNAL_RESOLUTION and PSX_SUPERSAMPLE: what they name replaces the settings' values; a value not understood
// is reported and leaves them.
void read_resolution_environment() {
    if (const char* v = std::getenv("PSX_INTERNAL_RESOLUTION")) {
        int code = 0;
        if (*v && psx_ir_parse(v, &code)) s_video.internal_res_env = code;
        else
            std::fprintf(stderr, "vexlan: PSX_INTERNAL_RESOLUTION=%s not understood (native, 720p, 1080p, 1440p, 4k, "
                                 "5k, 8k, display, or lines)\n", v);
    }
    if (const char* v = std::getenv("PSX_SUPERSAMPLE")) {
        int32_t milli = 0;
        if (psx_parse_supersample(v, &milli)) s_video.ss_milli = milli;
        else std::fprintf(stderr, "vexlan: PSX_SUPERSAMPLE=%s not understood (1.0..4.0)\n", v);
    }
    if (s_video.ss_disable_at_lines <= 0 && s_video.ss_milli != 1000)
        std::printf("vexlan: supersample %.3gx on the internal-resolution target\n", s_video.ss_milli / 1000.0);
}

bool dynres_requested() { return s_video.dynres_env >= 0 ? s_video.dynres_env == 1 : s_video.dynres; }

// The renderer keeps its step surfaces only while dynamic resolution is wanted; the controllers start afresh.
void video_dynres_restart() {
    if (!g_gl_active) return;
    gl_renderer_set_dynamic_resolution(dynres_requested() ? 1 : 0);
    dynres_setup();
}

}  // namespace

PsxSessionRendererPlan psx_session_renderer_plan(int renderer, bool netplay, bool profile_allows, bool headless,
                                                 bool headless_opengl) {
    static const char* const kNames[] = {"software", "opengl", "vulkan"};
    PsxSessionRendererPlan p;
    p.renderer = headless_opengl ? 1 : renderer >= 0 && renderer <= 2 ? renderer : 0;
    if (netplay && !profile_allows) {
        p.refused = true;
        p.error = "vexlan: this title's netplay profile requires OpenGL retained textures; select the OpenGL renderer\n";
        return p;
    }
    if (netplay && p.renderer == 2) {
        p.out += "vexlan: netplay — Vulkan present not yet CPU-auth; using software window (was vulkan)\n";
        p.renderer = 0;
    }
    // Headless without OpenGL has no context to draw with: the software rasteriser draws.
    p.backend = headless && !headless_opengl ? 0 : p.renderer;
    if (netplay && p.renderer == 1) {
        p.dual_raster = true;
        p.out += "vexlan: netplay — dual-raster (SW@1x CPU-auth + OpenGL present quality; no FBO readback)\n";
        p.diag = "vexlan: renderer backend requested: opengl (netplay dual-raster)\n";
    } else if (netplay) {
        p.diag = "vexlan: renderer backend requested: software (netplay sim)\n";
    } else {
        p.diag = std::string("vexlan: renderer backend requested: ") + kNames[p.renderer] +
                 (headless_opengl ? " (hidden context)" : headless && p.renderer != 0 ? " (headless)" : "") + "\n";
    }
    return p;
}

PsxSessionScale psx_session_scale(int renderer, int setting, bool netplay, bool gl_mirror_dual, bool sim_pinned) {
    static const char* const kNames[] = {"software", "opengl", "vulkan"};
    if (renderer < 0 || renderer > 2) renderer = 0;
    PsxSessionScale r;
    char line[160];
    const int limit = renderer == 1 ? 32 : 4;
    if (setting > limit) {
        std::snprintf(line, sizeof line, "vexlan: supersampling %dx clamped to %dx (%s maximum)\n", setting, limit,
                      kNames[renderer]);
        r.out += line;
        setting = limit;
    }
    setting = std::max(1, setting);
    r.requested = setting;
    if (netplay && gl_mirror_dual) {
        r.scale = setting;
        r.applies = true;
        if (setting >= 2) {
            std::snprintf(line, sizeof line, "vexlan: netplay GL present supersampling %dx (SW authority stays 1x)\n",
                          setting);
            r.out += line;
        }
    } else if (netplay || sim_pinned) {
        r.scale = 1;
        r.applies = !netplay && !sim_pinned;
        if (setting >= 2) {
            std::snprintf(line, sizeof line,
                          "vexlan: netplay sim supersampling clamped to 1x (settings %dx kept for offline)\n", setting);
            r.out += line;
        }
    } else {
        r.scale = setting;
        r.applies = true;
    }
    return r;
}

bool host_video_wants_high_density(const HostStartupState& st, int32_t display_lines) {
    int code = 0;
    if (const char* v = std::getenv("PSX_INTERNAL_RESOLUTION"); !v || !psx_ir_parse(v, &code)) code = 0;
    if (!code) code = int(psx_mod_internal_resolution_request());
    if (!code) code = st.video.internal_resolution;
    if (code == -1 || code == -2) return true;
    const int32_t cap = 32, title_scale = std::max(1, gr_scale());
    if (!code) return title_scale > 1;
    return psx_host_enh_render_scale(code, st.video.reference_lines, display_lines, cap, 1000,
                                     st.video.match_display_max_lines, title_scale, 0) > 1;
}

void host_video_settings_configure(const HostStartupState& st) {
    s_video.renderer = g_gl_active ? 1 : g_vk_active ? 2 : 0;
    s_video.frame_generation = st.video.frame_generation ? 1 : 0;
    s_video.render_thread = st.video.render_thread ? 1 : 0;
    s_video.present_thread = st.video.present_thread ? 1 : 0;
    // Under netplay the software authority draws at 1x; only an OpenGL mirror of it draws above.
    const int32_t title_scale = std::max(1, gr_scale());
    const PsxSessionScale scale = psx_session_scale(s_video.renderer, title_scale, st.cmd.netplay.enabled,
                                                    g_gl_active && gl_renderer_cpu_auth_dual(), false);
    std::fputs(scale.out.c_str(), stdout);
    if (scale.scale != title_scale) gr_set_scale(scale.scale);
    s_video.requested_scale = s_video.title_scale = scale.requested;
    s_video.scale = std::max(1, gr_scale());
    s_video.aspect_num = st.video.aspect_num;
    s_video.aspect_den = st.video.aspect_den;
    s_video.settings_path = st.settings_path;
    s_video.ref_lines = st.video.reference_lines;
    s_video.match_max_lines = st.video.match_display_max_lines;
    s_video.title_dynres = st.video.dynamic_resolution;
    s_video.dynres_min = st.video.dynamic_resolution_min;
    s_video.ss_disable_at_lines = st.video.supersample_disable_at_lines;
    const char* dynres_env = std::getenv("PSX_DYNRES");
    s_video.dynres_env = dynres_env ? (psx_env_on("PSX_DYNRES") ? 1 : 0) : -1;
    read_resolution_environment();
    // A resolution that follows the display (or gives up supersampling on tall displays) is measured on the display
    // that holds the window.
    const int32_t code = effective_internal_resolution();
    if (g_gl_active && scale.applies && code != 0 && (code == -1 || s_video.ss_disable_at_lines > 0)) {
        const int32_t px = display_target_lines();
        const int32_t ss = s_video.ss_disable_at_lines > 0 && psx_sdl_display_pixel_height() >= s_video.ss_disable_at_lines
                               ? 1000
                               : s_video.ss_milli;
        const int32_t want = psx_host_enh_render_scale(code, s_video.ref_lines, px, 32, ss, s_video.match_max_lines,
                                                       s_video.title_scale, s_video.mod_supersample_chosen ? 1 : 0);
        std::fputs(psx_video_display_scale_line(code, px, want, ss).c_str(), stdout);
    }
    // Vulkan sizes its images once, from the title's scale; it has no way to change them to a chosen resolution.
    if (g_vk_active && code != 0)
        std::printf("vexlan: internal resolution %s is not applied by the Vulkan renderer: it draws at the title's "
                    "%dx (OpenGL applies it)\n",
                    std::strcmp(psx_ir_preset_label(code), "?") ? psx_ir_preset_label(code)
                                                                 : (std::to_string(code) + " lines").c_str(),
                    std::max(1, gr_scale()));
    psx_host_enh_set_resolution_applier(host_resolution_apply_live);
    // The internal resolution the player chose in the in-game menu last time; the renderer changes it in place.
    if (st.video.internal_resolution != 0 && g_gl_active) {
        refresh_live_capable();
        if (g_video_res_live_capable.load()) {
            const int32_t code = st.video.internal_resolution;
            video_resolution_apply_live(code, code == -2 ? 1 : 0, s_video.ss_milli);
        }
    }
    // The environment's internal resolution wins over the setting's for this process.
    if (s_video.internal_res_env && g_gl_active) {
        refresh_live_capable();
        if (g_video_res_live_capable.load()) video_resolution_apply_live(s_video.internal_res, s_video.dynres, s_video.ss_milli);
    }
    video_dynres_restart();
    const std::string lines = psx_video_resolution_lines(effective_internal_resolution(), s_video.ref_lines,
                                                         std::max(1, gr_scale()), g_video_aa != 0, gr_texture_filter() != 0);
    std::fputs(lines.c_str(), stdout);
}

std::string psx_video_display_scale_line(int32_t code, int32_t display_px, int32_t scale, int32_t supersample) {
    const char* label = psx_ir_preset_label(code);
    char line[200];
    std::snprintf(line, sizeof line, "vexlan: internal resolution %s: %d px -> %dx requested (supersample %.3gx)\n",
                  std::strcmp(label, "?") ? label : "custom", display_px, scale, supersample / 1000.0);
    return line;
}

std::string psx_video_resolution_lines(int32_t code, int32_t reference_lines, int32_t scale, bool antialiasing,
                                       bool texture_filter) {
    std::string out;
    char line[200];
    if (code != 0) {
        char name[32];
        const char* label = psx_ir_preset_label(code);
        if (!std::strcmp(label, "?")) std::snprintf(name, sizeof name, "%d lines", code);
        else std::snprintf(name, sizeof name, "%s", label);
        const int ref = reference_lines > 0 ? reference_lines : 240;
        // A resolution that follows the display is only measured once the window is on it.
        if ((code == -1 || code == -2) && scale < 2)
            std::snprintf(line, sizeof line,
                          "vexlan: internal resolution %s (reference %d lines): measured when the game window opens\n",
                          name, ref);
        else
            std::snprintf(line, sizeof line, "vexlan: internal resolution %s (reference %d lines): %dx requested\n",
                          name, ref, scale);
        out += line;
    }
    if (scale >= 2 || texture_filter) {
        std::snprintf(line, sizeof line, "vexlan: supersampling %dx (antialiasing %s, texture filter %s)\n", scale,
                      antialiasing ? "on" : "off", texture_filter ? "bilinear" : "nearest");
        out += line;
    }
    return out;
}

extern "C" {

uint32_t psx_host_video_live_changes(const PsxHostVideoSettings* c, const PsxHostVideoSettings* r) {
    if (!c || !r) return 0;
    uint32_t bits = 0;
    if (c->fullscreen != r->fullscreen) bits |= PSX_VIDEO_LIVE_FULLSCREEN;
    if (c->frame_generation != r->frame_generation) bits |= PSX_VIDEO_LIVE_FRAME_GENERATION;
    if (!same_resolution(*c, *r)) bits |= PSX_VIDEO_LIVE_RESOLUTION;
    if (c->vsync != r->vsync) bits |= PSX_VIDEO_LIVE_VSYNC;
    return bits;
}

uint32_t psx_host_video_restart_bits(const PsxHostVideoSettings* c, const PsxHostVideoSettings* r) {
    if (!c || !r) return 0;
    uint32_t bits = 0;
    if (c->renderer != r->renderer) bits |= PSX_VIDEO_RESTART_RENDERER;
    if (c->scale != r->scale) bits |= PSX_VIDEO_RESTART_SCALE;
    if (c->render_thread != r->render_thread || c->present_thread != r->present_thread)
        bits |= PSX_VIDEO_RESTART_THREADS;
    return bits;
}

uint32_t psx_host_video_restart_bits_backend(const PsxHostVideoSettings* boot, const PsxHostVideoSettings* r,
                                             int live_resolution_allowed) {
    uint32_t bits = psx_host_video_restart_bits(boot, r);
    if (boot && r && !live_resolution_allowed && !same_resolution(*boot, *r)) bits |= PSX_VIDEO_RESTART_SCALE;
    return bits;
}

int32_t psx_host_enh_render_scale(int32_t code, int32_t ref, int32_t target, int32_t cap, int32_t ss_in,
                                  int32_t match_max, int32_t title_scale, int32_t mod_ss) {
    const int32_t ss = clamp_ss(ss_in);
    if (ref <= 0) ref = 240;
    if (cap < 1) cap = 1;
    const auto lines_to_scale = [&](int64_t lines) {
        return lines <= ref ? 1 : std::clamp(ceil_div(lines, ref), 1, cap);
    };
    const bool multiplier = code <= -101 && code >= -132;
    int32_t scale = 1;
    if (mod_ss && (multiplier || code == 1 || code == 0)) {
        if (multiplier) return std::min(cap, ceil_div(int64_t(-100 - code) * ss, 1000));
        if (code == 1) return ceil_div(ss, 1000);
        return std::min(cap, ceil_div(int64_t(title_scale > 0 ? title_scale : 1) * ss, 1000));
    }
    if (code == -1 || code == -2) {
        if (ss > 1000) scale = target <= 0 ? 1 : lines_to_scale(ceil_div(int64_t(target) * ss, 1000));
        else scale = lines_to_scale(target);
        if (match_max > 0) {
            const int32_t limit = match_max == 1 || match_max <= ref ? 1 : std::clamp(ceil_div(match_max, ref), 1, cap);
            scale = std::min(scale, limit);
        }
        return scale;
    }
    if (code >= 2 && code <= 8640) {
        int64_t lines = code;
        if (ss > 1000) lines = int64_t(code) * ss > 34560000 ? 34560 : ceil_div(int64_t(code) * ss, 1000);
        return lines_to_scale(lines);
    }
    if (multiplier) return std::min(cap, -100 - code);
    return 1;
}

void psx_host_window_size(int32_t usable_w, int32_t usable_h, int32_t window_width, int32_t num, int32_t den,
                          int32_t* out_w, int32_t* out_h) {
    if (num <= 0 || den <= 0) num = 4, den = 3;
    const bool usable = usable_w > 0 && usable_h > 0;
    int64_t width = 0;
    if (window_width > 0) {
        width = std::max<int64_t>(640, window_width);
    } else {
        const int64_t f = !usable || usable_h < 720 ? 2 : usable_h / 360;
        width = std::max<int64_t>(640, int64_t(num) * f * 240 / den);
    }
    if (usable) {
        width = std::min<int64_t>(width, usable_w);
        if (int64_t(den) * width / num > usable_h) width = int64_t(usable_h) * num / den;
    }
    if (out_w) *out_w = int32_t(width);
    if (out_h) *out_h = int32_t(int64_t(den) * width / num);
}

int psx_parse_supersample(const char* text, int32_t* out_milli) {
    if (!text) return 0;
    const char* p = text;
    int32_t whole = 0, digits = 0;
    for (; *p >= '0' && *p <= '9'; p++, digits++) {
        if (digits == 3) return 0;
        whole = whole * 10 + (*p - '0');
    }
    if (!digits) return 0;
    int32_t fraction = 0;
    if (*p == '.') {
        p++;
        int32_t n = 0;
        for (; *p >= '0' && *p <= '9'; p++, n++)
            if (n < 3) fraction = fraction * 10 + (*p - '0');
        if (!n) return 0;
        for (int32_t k = std::min(n, 3); k < 3; k++) fraction *= 10;
    }
    if (*p == 'x' || *p == 'X') p++;
    if (*p) return 0;
    const int32_t milli = whole * 1000 + fraction;
    if (milli < 1000 || milli > 4000) return 0;
    if (out_milli) *out_milli = milli;
    return 1;
}

void psx_video_dynres_info(int32_t* code, int32_t* reference_lines, int32_t* floor_code, int32_t* match_max_lines,
                           bool* requested) {
    int32_t c = s_video.internal_res_env;
    if (!c) c = int32_t(psx_mod_internal_resolution_request());
    if (!c) c = s_video.internal_res;
    if (code) *code = c;
    if (reference_lines) *reference_lines = s_video.ref_lines > 0 ? s_video.ref_lines : 240;
    if (floor_code) *floor_code = s_video.dynres_min;
    if (match_max_lines) *match_max_lines = s_video.match_max_lines;
    if (requested) *requested = dynres_requested();
}

void psx_video_current(PsxHostVideoSettings* out) {
    PsxHostVideoSettings v{};
    v.fullscreen = psx_window_fullscreen_mode();
    v.frame_generation = s_video.frame_generation;
    v.renderer = s_video.renderer;
    v.internal_resolution = s_video.dynres ? -2 : s_video.internal_res;
    v.scale = s_video.boot_taken ? s_video.boot.scale : s_video.scale;
    v.render_thread = s_video.render_thread;
    v.present_thread = s_video.present_thread;
    v.supersample = s_video.ss_milli;
    v.vsync = g_video_vsync;
    refresh_live_capable();
    if (!s_video.boot_taken) {
        s_video.boot_taken = true;
        s_video.boot = v;
        std::lock_guard<std::mutex> hold(g_video_res_applied_mutex);
        g_video_res_applied_ir = v.internal_resolution;
        g_video_res_applied_ss = v.supersample;
    }
    if (out) *out = v;
}

void psx_video_boot(PsxHostVideoSettings* out) {
    if (out) *out = s_video.boot;
}

void psx_video_resolution_applied(int32_t* code, int32_t* ss, int32_t* live_capable, int32_t* restart_pending) {
    {
        std::lock_guard<std::mutex> hold(g_video_res_applied_mutex);
        if (code) *code = g_video_res_applied_ir;
        if (ss) *ss = g_video_res_applied_ss;
    }
    if (live_capable) *live_capable = g_video_res_live_capable.load();
    if (restart_pending) *restart_pending = g_video_res_live_failed.load();
}

uint32_t psx_video_apply_live(const PsxHostVideoSettings* requested) {
    if (!requested) return 0;
    const PsxHostVideoSettings r = *requested;
    PsxHostVideoSettings current;
    psx_video_current(&current);
    const uint32_t changes = psx_host_video_live_changes(&current, &r);
    const bool netplay = psx_netplay_active() != 0;
    if ((changes & PSX_VIDEO_LIVE_FULLSCREEN) && psx_window_fullscreen_set(r.fullscreen) == 0) {
        apply_present_cadence();
        log_present_cadence();
    }
    if ((changes & PSX_VIDEO_LIVE_VSYNC) && r.vsync >= -1 && r.vsync <= 2) {
        g_video_vsync = r.vsync;
        apply_present_cadence();
        log_present_cadence();
    }
    if (!netplay) {
        if (changes & PSX_VIDEO_LIVE_RESOLUTION) {
            int32_t code = s_video.internal_res;
            bool dynamic = s_video.dynres;
            if (r.internal_resolution != 0 && r.internal_resolution != current.internal_resolution) {
                code = r.internal_resolution;
                dynamic = code == -2;
            }
            video_resolution_apply_live(dynamic ? -2 : code, dynamic ? 1 : 0, r.supersample);
        }
        // The OpenGL renderer of this build has no frame generation to switch; the choice is kept for the file.
        if ((changes & PSX_VIDEO_LIVE_FRAME_GENERATION) && g_gl_active) s_video.frame_generation = r.frame_generation;
    }
    save_player_settings(r, r.internal_resolution != current.internal_resolution);
    PsxHostVideoSettings boot = s_video.boot;
    psx_video_resolution_applied(&boot.internal_resolution, &boot.supersample, nullptr, nullptr);
    uint32_t bits = psx_host_video_restart_bits_backend(&boot, &r, 0);
    const bool other_change = (changes & ~(PSX_VIDEO_LIVE_FULLSCREEN | PSX_VIDEO_LIVE_VSYNC)) ||
                              psx_host_video_restart_bits(&current, &r);
    if (netplay && other_change) bits |= PSX_VIDEO_RESTART_NETPLAY_REFUSED;
    return bits;
}

void psx_video_resolution_info(int32_t* code, int32_t* ref, int32_t* requested_scale, int32_t* high_dpi,
                               int32_t* window_w, int32_t* window_h, int32_t* pixel_w, int32_t* pixel_h) {
    int ww = 0, wh = 0, pw = 0, ph = 0;
    if (psx_sdl_window_size(&ww, &wh) != 0) ww = wh = 0;
    if (psx_sdl_window_pixel_size(&pw, &ph) != 0) pw = ph = 0;
    if (code) *code = effective_internal_resolution();
    if (ref) *ref = s_video.ref_lines > 0 ? s_video.ref_lines : 240;
    if (requested_scale) *requested_scale = s_video.requested_scale;
    if (high_dpi) *high_dpi = ww > 0 && pw > ww ? 1 : 0;
    if (window_w) *window_w = ww;
    if (window_h) *window_h = wh;
    if (pixel_w) *pixel_w = pw;
    if (pixel_h) *pixel_h = ph;
}

void psx_video_config_telemetry(PsxVideoConfigTelemetry* out) {
    if (!out) return;
    out->presenter = g_gl_active ? 2 : g_vk_active ? 3 : !g_headless && psx_sdl_window_exists() ? 1 : 0;
    out->internal_resolution = effective_internal_resolution();
    out->aspect_num = s_video.aspect_num;
    out->aspect_den = s_video.aspect_den;
    out->widescreen = s_video.aspect_num * 3 != s_video.aspect_den * 4 ? 1 : 0;
}

const char* psx_ir_preset_label(int32_t code) {
    for (const PsxIrPreset& preset : k_psx_ir_presets)
        if (preset.value == code) return preset.label;
    return "?";
}

int host_resolution_apply_live(void) {
    PsxHostEnhRequests req{};
    psx_host_enh_requests(&req);
    if (req.resolution_set && req.resolution != 0)
        std::printf("vexlan: host enhancements: Internal Resolution %s\n", psx_ir_preset_label(req.resolution));
    if (psx_netplay_active() || !g_video_res_live_capable.load()) return 0;
    if (!req.resolution_set) {
        s_video.mod_supersample_chosen = false;
        return video_resolution_apply_live(1, 0, 1000);
    }
    int32_t code = req.resolution;
    bool dynamic = false;
    if (code == 0) {
        code = s_video.title_internal_res;
        dynamic = s_video.title_dynres;
    }
    if (req.resolution_supersample > 0) s_video.mod_supersample_chosen = true;
    if (req.resolution_dynamic != 0) dynamic = req.resolution_dynamic == 2;
    const int32_t ss = req.resolution_supersample > 0 ? req.resolution_supersample : 1000;
    return video_resolution_apply_live(code, dynamic ? 1 : 0, ss);
}

}  // extern "C"

void host_video_session_reset() {
    s_boot_video_mode = -1;
    {
        std::lock_guard<std::mutex> hold(g_video_res_applied_mutex);
        g_video_res_applied_ss = 1000;
        g_video_res_applied_ir = 0;
    }
    g_video_res_live_failed.exchange(0);
    g_video_res_live_capable.exchange(0);
}

void host_video_note_boot_mode() { s_boot_video_mode = (gpu_peek_gpustat() >> 20) & 1; }

int32_t host_video_boot_mode() { return s_boot_video_mode; }

int video_resolution_apply_live(int32_t code, int dynamic, int32_t ss) {
    s_video.internal_res = code;
    s_video.dynres = dynamic != 0;
    if (ss >= 1000 && ss <= 4000) s_video.ss_milli = ss;
    refresh_live_capable();
    const int32_t previous = s_video.scale;
    if (g_video_res_live_capable.load()) {
        if (!s_video.internal_res_env && !s_video.internal_res && !psx_mod_internal_resolution_request())
            s_video.scale = s_video.title_scale;
        apply_internal_resolution(display_target_lines());
        const int s = gl_renderer_set_internal_scale_live(s_video.scale);
        if (s) {
            std::printf("vexlan: internal scale %dx (live)\n", s);
            s_video.scale = s;
            {
                std::lock_guard<std::mutex> hold(g_video_res_applied_mutex);
                g_video_res_applied_ir = s_video.dynres ? -2 : code;
                g_video_res_applied_ss = s_video.ss_milli;
            }
            g_video_res_live_failed.store(0);
            video_dynres_restart();
            return 1;
        }
    }
    s_video.scale = previous;
    g_video_res_live_failed.store(1);
    std::printf("vexlan: internal resolution change needs a relaunch (live change unavailable)\n");
    return 0;
}
