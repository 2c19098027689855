#include "host/host_present.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <cstdlib>
#include <cstdio>
#include <new>

#include "host/host_cadence.h"
#include "host/host_deadline.h"
#include "host/host_files.h"
#include "host/host_globals.h"
#include "host/host_menu_host.h"
#include "host/host_menus.h"
#include "host/host_osd.h"
#include "host/host_present_rings.h"
#include "host/host_startup.h"
#include "host/host_sw_filters.h"
#include "host/mods/mod_interface.h"
#include "host/netplay/netplay_present.h"
#include "host/host_video_settings.h"
#include "host/host_widescreen.h"
#include "host/psx_rewind.h"
#include "host/sdl/psx_sdl.h"
#include "hw/cdrom/cdrom.h"
#include "net/psx_netplay.h"
#include "net/psx_netplay_config.h"
#include "hw/mdec/mdec.h"
#include "runtime/psx_video_timing.h"
#include "hw/gpu/gpu_render.h"
#include "hw/gpu/widescreen/gpu_widescreen.h"
#include "hw/gpu/widescreen/gpu_ws_native_wide.h"
#include "hw/gpu/widescreen/gpu_ws_viewport.h"
#include "render/gl_postfx_preset.h"
#include "render/gpu_gl_renderer.h"
#include "render/gpu_vk_renderer.h"
#include "runtime/latency_ring.h"
#include "runtime/psx_cycles.h"

uint64_t g_present_count;
uint64_t g_present_blank_count;
uint64_t g_movie_timeline_epoch;
int32_t g_video_aa = 1;

namespace {

struct PresentState {
    std::vector<uint32_t> pixels;
    int held_width = 0, held_height = 0;
    int held_destination[4] = {};
    bool held_valid = false;
    uint64_t hold_last_ms = 0;  // the last netplay hold redraw; 0 never
    bool disabled_frame_presented = false;
    int logical_width = 640;
    int logical_scale = 1;  // the internal scale the logical area was set for
    int aspect_num = 4, aspect_den = 3;
    bool fullscreen = false;
    int fullscreen_mode = 1;  // what the fullscreen key switches to: 1 borderless, 2 exclusive
    bool player_smooth_60fps = false;  // the player's smoothing switch; a mod may switch it on too
    // Movie cut-over: the decoder ran last frame, decoding paused for 30 frames since the last cut-over, and the
    // staged 24-bit frames still to show black.
    bool d24_prev_mdec = false, d24_saw_gap = false;
    int d24_cutover_blank = 0;
    struct {
        int width, height, scale;
        bool valid;  // the last visible frame was shown as this CPU image
    } cpu_image = {};
};
PresentState s_present;

// The on-screen display, the volume bar, the rewind panel and the menu image over every software present.
void draw_overlays(void* renderer) {
    host_osd_draw_sdl(renderer);
    host_osd_present_done();
    software_present_capture();  // the picture as shown, overlays included
}

}  // namespace

int host_present_logical_scale(void) {
    return netplay_present_locked() ? 1 : std::clamp(gr_scale(), 1, 4);
}

int host_present_set_display_aspect(int num, int den) {
    if (num <= 0 || den <= 0) return 0;
    s_present.aspect_num = num;
    s_present.aspect_den = den;
    if (!psx_sdl_renderer()) return 0;
    // The software presenter composes at the internal scale S: its logical height is S * 480 units and a 4:3 image
    // S * 640 wide.
    const int scale = host_present_logical_scale();
    s_present.logical_scale = scale;
    s_present.logical_width = scale * num * 480 / den;
    if (s_present.logical_width <= 0) s_present.logical_width = 640;
    psx_sdl_renderer_set_logical(s_present.logical_width, scale * 480);
    return 1;
}

int host_present_logical_width(void) { return s_present.logical_width; }

void host_present_destination(int logical_width, int scale, int lines, int pillarbox, int out[4]) {
    const int lh = scale * 480;
    if (!pillarbox) {
        out[0] = 0;
        out[1] = 0;
        out[2] = logical_width;
        out[3] = lh;
        return;
    }
    out[0] = (logical_width - scale * 640) / 2;
    out[2] = scale * 640;
    if (lines >= 1 && lines <= 239) {
        int height = lines * lh / 240;
        if (lines * lh < 240) height = 1;
        out[1] = (lh - height) / 2;
        out[3] = height;
    } else {
        out[1] = 0;
        out[3] = lh;
    }
}

int host_d24_cutover_note(int depth24, int active_in_3, int active_in_30) {
    if (!depth24) {
        s_present.d24_prev_mdec = false;
        s_present.d24_cutover_blank = 0;
        s_present.d24_saw_gap = true;
        return 0;
    }
    bool cut = active_in_3 != 0;
    if (!active_in_30) s_present.d24_saw_gap = true;
    else cut = cut && s_present.d24_saw_gap;
    if (cut && !s_present.d24_prev_mdec) {
        s_present.d24_cutover_blank = 2;
        s_present.d24_saw_gap = false;
    }
    s_present.d24_prev_mdec = active_in_3 != 0;
    return s_present.d24_cutover_blank;
}

bool host_local_view(const GpuDisplayInfo& info, int rect[4]) {
    if (info.depth24 || info.disabled) return false;
    int32_t x = 0, y = 0, w = 0, h = 0;
    if (!psx_netplay_local_view(info.width, info.height, &x, &y, &w, &h)) return false;
    rect[0] = x, rect[1] = y, rect[2] = w, rect[3] = h;
    return true;
}

int host_split_half_port(const GpuDisplayInfo& info) {
    if (info.depth24 || info.disabled || !ws_local_viewport_enabled() || !psx_netplay_active() ||
        !gpu_last_frame_vertical_split_screen())
        return -1;
    const int port = psx_netplay_local_port();
    return port == 0 || port == 1 ? port : -1;
}

void host_split_half_rect(int width, int height, int port, int rect[4]) {
    const int half = width / 2;
    rect[0] = port == 1 ? width - half : 0;
    rect[1] = 0;
    rect[2] = half;
    rect[3] = height;
}

void host_crop_image(std::vector<uint32_t>& pixels, int* width, int* height, const int rect[4]) {
    const int x = std::clamp(rect[0], 0, *width), y = std::clamp(rect[1], 0, *height);
    const int w = std::clamp(rect[2], 0, *width - x), h = std::clamp(rect[3], 0, *height - y);
    // Row by row towards the front: no row is overwritten before it was read.
    for (int row = 0; row < h; row++)
        std::memmove(pixels.data() + size_t(row) * size_t(w), pixels.data() + size_t(y + row) * size_t(*width) + size_t(x),
                     size_t(w) * sizeof(uint32_t));
    *width = w;
    *height = h;
}

void host_build_cpu_image(const GpuDisplayInfo& info, std::vector<uint32_t>& pixels, int* width, int* height) {
    const int w = int(info.width);
    const int h = int(info.depth24 && info.frame_height ? info.frame_height : info.height);
    if (pixels.size() < size_t(w) * size_t(std::max(h, int(info.height))))
        pixels.resize(size_t(w) * size_t(std::max(h, int(info.height))));
    if (info.depth24) {
        gpu_depth24_stage_scanout(&info, pixels.data(), w, 0);
        if (w >= 8 && s_present.d24_cutover_blank > 0) {
            s_present.d24_cutover_blank--;
            std::fill(pixels.begin(), pixels.begin() + ptrdiff_t(size_t(w) * size_t(h)), 0xFF000000u);
        }
    } else {
        for (int y = 0; y < int(info.height); y++)
            gpu_display_row_argb(&info, y, pixels.data() + size_t(y) * size_t(w), w);
    }
    *width = w;
    *height = h;
}

// A native-wide frame on the CPU image: the wide surface of the displayed framebuffer at the renderer's scale. False
// when the frame has none, it cannot be read or the buffer cannot hold it (the caller then shows the plain display
// width).
bool build_wide_image(const GpuDisplayInfo& info, std::vector<uint32_t>& pixels, int* width, int* height, int x0) {
    const int presented = ws_nw_present_width();
    // A surface configured for another width (the display changed since) is not read.
    if (presented <= 0 || presented != gpu_ws_nw_surface_width()) return false;
    const int s = std::clamp(gr_scale(), 1, 4);
    const size_t need = size_t(presented) * size_t(s) * size_t(info.height) * size_t(s);
    if (pixels.size() < need) return false;
    const int lines = int(info.height);
    if (gr_render_wide_display(pixels.data(), presented * s * 4, x0, int(info.display_y), lines) <= 0)
        return false;
    *width = presented * s;
    *height = lines * s;
    return true;
}

// The display at the software rasteriser's internal resolution (scale 2..4). False when the rasteriser has no
// internal-resolution picture, or the buffer cannot hold it.
bool build_hires_image(const GpuDisplayInfo& info, std::vector<uint32_t>& pixels, int scale, int* width, int* height) {
    const int w = int(info.width), h = int(info.height);
    const size_t need = size_t(w) * size_t(scale) * size_t(h) * size_t(scale);
    if (pixels.size() < need) return false;
    const int n = gr_render_display_hires(pixels.data(), w * scale * 4, int(info.display_x), int(info.display_y), w, h);
    if (n < 0 || size_t(n) != need) return false;  // a picture at scale 1 only: read again at scale 1
    *width = w * scale;
    *height = h * scale;
    return true;
}

// The window's display decides who paces: driver vsync on a panel that matches the guest, else the wall pacer.
void start_present_cadence(void) {
    refresh_host_display_cadence(1, 1);
    log_present_cadence();
}

// The on-screen overlays over the OpenGL picture, drawn by the renderer before each swap.
void draw_overlays_gl(int window_w, int window_h) {
    host_osd_draw_layers(
        window_w, window_h,
        [](void*, int layer, const uint32_t* px, int w, int h, int x, int y, int dw, int dh) {
            gl_renderer_draw_overlay_image(layer, px, w, h, x, y, dw, dh);
        },
        nullptr);
    host_osd_present_done();
    psx_host_hud_draw(window_w, window_h);      // the mods' HUD
    psx_host_overlay_draw(window_w, window_h);  // the in-game settings menu, over everything
}

// The OpenGL window and context; false leaves no window behind. With window_failed given, a window that cannot be
// created is reported there instead of by the line.
bool open_gl_window(const char* title, int width, int height, int hidden, int fullscreen,
                    bool* window_failed = nullptr) {
    psx_sdl_gl_core_attributes();
    if (psx_sdl_window_create(title, width, height, hidden, fullscreen, 1) != 0) {
        if (window_failed) *window_failed = true;
        else std::printf("vexlan: OpenGL window failed (%s)\n", psx_sdl_error());
        return false;
    }
    gl_renderer_set_platform(psx_sdl_gl_platform());
    if (gl_renderer_init_context(psx_sdl_window_handle())) {
        g_gl_active = 1;
        gl_renderer_set_overlay_hooks(host_osd_needs_present, draw_overlays_gl);
        gl_renderer_set_vsync_owner(psx_present_vsync_owns_cadence);
        gl_renderer_set_screenshot_handover(present_shot_take, present_shot_done);
        return true;
    }
    psx_sdl_window_destroy();
    return false;
}

// The software presenter's renderer (vsync when the present cadence asks for it; a second try without), its logical
// area at the internal scale S, a texture of S * 640 x S * 576 and room for S^2 full 640 x 576 frames, each made when
// missing. At the window's opening a failure ends the session; later (a window left without a renderer) the frame is
// skipped and the next one tries again. False after the message.
bool ensure_sw_present(bool at_open) {
    if (!psx_sdl_window_exists()) return false;
    const int scale = host_present_logical_scale();
    if (!psx_sdl_renderer()) {
        if (psx_sdl_renderer_create(present_effective_swap_interval() != 0 ? 1 : 0) != 0) {
            std::fprintf(stderr, at_open ? "SDL_CreateRenderer failed: %s\n"
                                         : "vexlan: netplay SW present: SDL_CreateRenderer failed: %s\n",
                         psx_sdl_error());
            return false;
        }
        host_present_set_display_aspect(s_present.aspect_num, s_present.aspect_den);
        psx_sdl_set_overlay_drawer(draw_overlays);
    }
    if (psx_sdl_texture_size(nullptr, nullptr) != 0 && psx_sdl_texture_ensure(scale * 640, scale * 576, 0) != 0) {
        std::fprintf(stderr, at_open ? "SDL_CreateTexture failed: %s\n"
                                     : "vexlan: netplay SW present: SDL_CreateTexture failed: %s\n",
                     psx_sdl_error());
        return false;
    }
    const size_t pixels = size_t(scale) * size_t(scale) * 640u * 576u;
    if (s_present.pixels.capacity() < pixels) {
        try {
            s_present.pixels.reserve(pixels);
        } catch (const std::bad_alloc&) {
            if (at_open) {
                std::fprintf(stderr, "failed to allocate %dx staging buffer\n", scale);
            } else {
                std::fprintf(stderr, "vexlan: failed to allocate %zu present pixels\n", pixels);
                std::fprintf(stderr, "vexlan: netplay SW present: staging alloc failed\n");
            }
            return false;
        }
    }
    return true;
}

// The overlay layers over the Vulkan picture, in the renderer's order: OSD, volume bar, rewind panel, menu.
int vk_overlay_image(int layer, const uint32_t** pixels, int* w, int* h) {
    switch (layer) {
    case 0: return host_osd_image(pixels, w, h);
    case 1: return host_osd_volume_image(pixels, w, h);
    case 2: return psx_rewind_overlay_image(pixels, w, h);
    default: return psx_host_menu_overlay_image(pixels, w, h);
    }
}
void vk_overlay_done() { host_osd_present_done(); }
const VkOverlayHooks kVkOverlays = {vk_overlay_image, psx_rewind_slide, vk_overlay_done};

// The Vulkan window and context; false leaves no window behind.
bool open_vk_window(const HostStartupState& st, const char* title, int width, int height, int hidden, int fullscreen) {
    if (psx_sdl_window_create(title, width, height, hidden, fullscreen, 2) != 0) {
        std::printf("vexlan: Vulkan window failed (%s)\n", psx_sdl_error());
        return false;
    }
    vk_renderer_set_platform(psx_sdl_vk_platform());
    vk_renderer_set_present_mode(st.video.vsync);
    vk_renderer_set_display_aspect(st.video.aspect_num, st.video.aspect_den);
    if (vk_renderer_init_context(psx_sdl_window_handle())) {
        g_vk_active = 1;
        vk_renderer_set_overlay_hooks(&kVkOverlays);
        return true;
    }
    psx_sdl_window_destroy();
    return false;
}

namespace {

// An on/off switch of the environment over the setting.
bool env_switch(const char* name, bool setting) {
    const char* v = std::getenv(name);
    return v ? psx_env_value_on(v) : setting;
}

// A base-10 number of the environment over the setting (a value that is not one leaves the setting).
int env_int(const char* name, int setting) {
    const char* v = std::getenv(name);
    if (!v || !*v) return setting;
    char* end = nullptr;
    const long n = std::strtol(v, &end, 10);
    return *end || n < INT32_MIN || n > INT32_MAX ? setting : int(n);
}

}  // namespace

void host_gl_apply_look(const HostStartupState& st) {
    gl_renderer_set_display_aspect(st.video.aspect_num, st.video.aspect_den);
    // Precise geometry's depth testing, colour and seams, texture sampling, blending and dithering: the settings,
    // each replaced by its environment variable when set.
    gl_renderer_set_pgxp_depth(env_switch("PSX_PGXP_DEPTH", st.video.pgxp_depth));
    gl_renderer_set_fmv_chroma_smoothing(env_switch("PSX_FMV_CHROMA", st.video.fmv_chroma_smoothing));
    gl_renderer_set_texture_lod(env_int("PSX_TEXTURE_LOD", st.video.texture_lod), env_int("PSX_ANISO", st.video.anisotropy));
    gl_renderer_set_accurate_blending(env_switch("PSX_ACCURATE_BLENDING", st.video.accurate_blending));
    gl_renderer_set_dithering(env_int("PSX_DITHERING", st.video.dithering));
    gl_renderer_set_upscaler(st.video.upscaler, st.video.fsr_sharpness);
    gl_renderer_set_pgxp_color_perspective(env_switch("PSX_PGXP_COLOR", st.video.pgxp_color));
    gl_renderer_set_pgxp_seam(env_int("PSX_PGXP_SEAM", st.video.pgxp_seam));
    float threshold = st.video.pgxp_depth_threshold;
    if (const char* v = std::getenv("PSX_PGXP_DEPTH_THRESHOLD"); v && *v) {
        char* end = nullptr;
        const float f = std::strtof(v, &end);
        if (!*end && std::isfinite(f)) threshold = f;
    }
    gl_renderer_set_pgxp_depth_threshold(threshold);
    if (const char* v = std::getenv("PSX_GL_TEXWIN_BATCH")) gl_renderer_set_texture_window_batching(psx_env_value_on(v));
    gl_renderer_set_post_aa(unsigned(st.video.post_aa));
    gl_renderer_set_fmv_filter(unsigned(st.video.fmv_filter));
    if (const char* mode = std::getenv("PSX_AA_MODE")) {
        if (!std::strcmp(mode, "off")) gl_renderer_set_post_aa(0);
        else if (!std::strcmp(mode, "fxaa")) gl_renderer_set_post_aa(1);
        else if (!std::strcmp(mode, "fxaa_hq")) gl_renderer_set_post_aa(2);
        else std::printf("vexlan: PSX_AA_MODE=%s not understood (off, fxaa, fxaa_hq)\n", mode);
    }
    gl_renderer_set_bloom(st.video.bloom);  // PSX_BLOOM, when set, overrides
    // PSX_POST_SHADER, when set, is adopted for the run in place of the settings' shader.
    gl_renderer_set_post_shader(st.video.post_shader.empty() ? nullptr : st.video.post_shader.c_str());
}

void host_gl_load_bezel(const std::string& path, const std::string& exe_dir) {
    if (!g_gl_active || path.empty()) return;
    std::string resolved = resolve_existing_runtime_path(path, exe_dir);
    if (resolved.empty()) resolved = path;
    std::vector<uint8_t> rgba;
    int w = 0, h = 0;
    std::string error;
    if (!psx_load_rgba_image(resolved.c_str(), rgba, &w, &h, &error)) {
        std::printf("vexlan: bezel artwork not loaded: %s\n", error.c_str());
        return;
    }
    if (!gl_renderer_set_bezel(rgba.data(), w, h)) {
        std::printf("vexlan: bezel artwork not loaded: %s: the renderer cannot take it\n", resolved.c_str());
        return;
    }
    std::printf("vexlan: bezel artwork %dx%d from %s\n", w, h, resolved.c_str());
}

int host_video_open_hidden_gl(void) {
    if (psx_sdl_init_video_gamepad() != 0) {
        std::printf("vexlan: hidden OpenGL SDL init failed: %s\n", psx_sdl_error());
        return 1;
    }
    bool window_failed = false;
    if (open_gl_window("vexlan hidden OpenGL validation", 640, 480, 1, 0, &window_failed)) {
        std::printf("vexlan: hidden OpenGL headless enabled (backend=opengl hidden=1 audio=0 controllers=0)\n");
        return 0;
    }
    if (window_failed) {
        std::fprintf(stderr, "vexlan: hidden OpenGL window failed: %s\n", psx_sdl_error());
        psx_sdl_quit();
        return 1;
    }
    std::fprintf(stderr, "vexlan: hidden OpenGL validation unavailable; refusing fallback\n");
    psx_sdl_quit();
    return 1;
}

int host_video_open(const HostStartupState& st, int renderer) {
    psx_sdl_hint_scale_quality(st.video.antialiasing ? 1 : 0);
    if (psx_sdl_init_video_gamepad() != 0) {
        std::fprintf(stderr, "SDL_Init failed: %s\n", psx_sdl_error());
        return 1;
    }
    int usable_w = 0, usable_h = 0;
    if (psx_sdl_usable_bounds(&usable_w, &usable_h) != 0) usable_w = usable_h = 0;
    int32_t width = 0, height = 0;
    psx_host_window_size(usable_w, usable_h, st.video.window_width, st.video.aspect_num, st.video.aspect_den, &width,
                         &height);
    g_video_aa = st.video.antialiasing ? 1 : 0;
    s_present.player_smooth_60fps = st.video.smooth_60fps;
    const int fullscreen = g_fullscreen ? std::max(1, int(st.video.fullscreen)) : st.video.fullscreen;
    s_present.fullscreen_mode = st.video.fullscreen == 2 ? 2 : 1;
    s_present.fullscreen = fullscreen && !g_hidden_window;
    if (renderer == GR_BACKEND_VULKAN) {
        if (open_vk_window(st, st.window_title.c_str(), width, height, g_hidden_window, fullscreen)) {
            start_present_cadence();
            return 0;
        }
        std::printf("vexlan: renderer = vulkan unavailable — falling back to opengl\n");
        gl_renderer_set_platform(psx_sdl_gl_platform());
        gr_set_backend(GR_BACKEND_OPENGL);
        gr_init(gpu_get_vram());
    }
    psx_sdl_window_set_high_density(host_video_wants_high_density(st, psx_sdl_display_pixel_height()) ? 1 : 0);
    if (renderer != GR_BACKEND_SOFTWARE &&
        open_gl_window(st.window_title.c_str(), width, height, g_hidden_window, fullscreen)) {
        start_present_cadence();
        return 0;
    }
    if (psx_sdl_window_create(st.window_title.c_str(), width, height, g_hidden_window, fullscreen) != 0) {
        std::fprintf(stderr, "SDL_CreateWindow failed: %s\n", psx_sdl_error());
        return 1;
    }
    s_present.fullscreen = fullscreen && !g_hidden_window;
    // The logical area follows the display aspect from the first frame: a wide picture is not squeezed into 4:3.
    const bool aspect_set = st.video.aspect_num > 0 && st.video.aspect_den > 0;
    s_present.aspect_num = aspect_set ? st.video.aspect_num : 4;
    s_present.aspect_den = aspect_set ? st.video.aspect_den : 3;
    if (!ensure_sw_present(true)) return 1;
    start_present_cadence();
    return 0;
}

void host_video_close(void) {
    if (g_vk_active) {
        vk_renderer_sync_cpu();  // CPU VRAM receives the GPU picture first
        vk_renderer_shutdown();
        vk_renderer_set_overlay_hooks(nullptr);
        g_vk_active = 0;
    }
    if (g_gl_active) {
        gl_renderer_shutdown();  // CPU VRAM receives the GL picture first
        g_gl_active = 0;
    }
    if (psx_sdl_window_exists()) psx_sdl_window_destroy();
}

// The window's own mode decides: the in-game menu may have switched it since the last key press.
int host_toggle_fullscreen(void) {
    const bool on = psx_window_fullscreen_mode() != 0;
    if (psx_window_fullscreen_set(on ? 0 : s_present.fullscreen_mode) != 0) return -1;
    s_present.fullscreen = !on;
    return 0;
}

bool host_present_fullscreen(void) { return psx_window_fullscreen_mode() != 0; }

void host_present_session_reset(void) {
    s_present.held_valid = false;
    s_present.hold_last_ms = 0;
    s_present.disabled_frame_presented = false;
    s_present.d24_prev_mdec = s_present.d24_saw_gap = false;
    s_present.d24_cutover_blank = 0;
    smooth_60_reset();
}

void host_present_after_pause(void) {
    s_present.disabled_frame_presented = false;
    s_frame_pacer = 0;
    s_present.d24_cutover_blank = 0;
    s_present.d24_saw_gap = false;
    smooth_60_reset();
}

// A hardware renderer's presenters: black, a CPU image, the display area of VRAM, a native-wide surface. force_4_3
// shows the picture at 4:3 instead of the display aspect; linear filters it when it is scaled.
struct GpuPresenters {
    void (*blank)();
    void (*cpu)(const uint32_t* argb, int width, int height, int force_4_3);
    void (*vram)(int x, int y, int w, int h, int linear, int force_4_3);
    int (*wide)(int x, int y, int h, int linear);  // the native-wide surface of the buffer at x; 0 none
};
// OpenGL shows its CPU images through present_cpu_image (the movie timeline goes with them).
const GpuPresenters kGlPresenters = {gl_renderer_present_blank, nullptr, gl_renderer_present_vram,
                                     gl_renderer_present_wide_fbo};
const GpuPresenters kVkPresenters = {
    vk_renderer_present_blank,
    [](const uint32_t* argb, int w, int h, int force_4_3) { vk_renderer_present_cpu(argb, w, h, 0, force_4_3); },
    [](int x, int y, int w, int h, int linear, int force_4_3) { vk_renderer_present_vram(x, y, w, h, linear, force_4_3); },
    vk_renderer_present_wide};

HostFrameShape host_frame_shape(const GpuDisplayInfo& info) {
    const WsProjectionState& ws = host_widescreen_state();
    HostFrameShape shape;
    // Movies, the time before the game starts and the scenes the widescreen engine keeps at 4:3 are plain frames.
    shape.plain = info.depth24 || !ws.engaged || gpu_ws_present_native_43();
    shape.widescreen_look = ws.engaged && host_widescreen_inputs().native_wide;
    shape.native_wide = !shape.plain && ws_native_wide_active() && gr_wide_supported();
    return shape;
}

// What one visible frame shows and where it comes from.
struct FramePlan {
    HostFrameShape shape;
    bool local_view = false;  // a netplay player's own view: only view[] is shown
    int view[4] = {};
    int half_port = -1;        // this netplay player's half of a split screen (not widened): 0 left, 1 right
    bool wide_half = false;    // the player's half, widened on the native-wide local viewport
    bool wide = false;         // drawn from the native-wide surface when it can be
    int wide_x = 0;            // the surface's buffer x
};

FramePlan plan_frame(const GpuDisplayInfo& info) {
    FramePlan f;
    f.shape = host_frame_shape(info);
    f.local_view = host_local_view(info, f.view);
    const int port = f.local_view ? -1 : host_split_half_port(info);
    f.wide_half = port >= 0 && f.shape.native_wide && gpu_ws_netplay_local_viewport_width() > 0;
    f.half_port = f.wide_half ? -1 : port;
    f.wide = f.shape.native_wide && !f.local_view && f.half_port < 0;
    f.wide_x = f.wide_half ? gpu_ws_netplay_local_viewport_base_x() : int(info.display_x);
    return f;
}

// The CPU image's buffer holds `pixels`; false (after the message) when it cannot grow, and the frame is not drawn.
bool ensure_pixel_capacity(size_t pixels) {
    if (s_present.pixels.size() >= pixels) return true;
    try {
        s_present.pixels.resize(pixels);
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "vexlan: failed to allocate %zu present pixels\n", pixels);
        return false;
    }
    return true;
}

// The CPU image of a visible frame, shown through OpenGL or the software renderer: the native-wide surface, the
// staged 24-bit display, the software rasteriser's internal-resolution picture or the display read at scale 1;
// cropped to a netplay player's view or half, then filtered. True when it was shown.
bool present_cpu_image(const GpuDisplayInfo& info, const FramePlan& f) {
    // The internal-resolution picture is the software renderer's alone: a netplay match draws at the console's.
    const int hires_scale = !g_gl_active && !netplay_present_locked() ? std::clamp(gr_scale(), 1, 4) : 1;
    const int capacity_scale = std::max(hires_scale, std::clamp(gr_scale(), 1, 4));
    const int presented = f.wide && ws_nw_present_width() > 0 ? ws_nw_present_width() : int(info.width);
    const int lines = info.depth24 && info.frame_height ? int(info.frame_height) : int(info.height);
    if (!ensure_pixel_capacity(size_t(std::max(lines, int(info.height))) * size_t(presented) *
                               size_t(capacity_scale) * size_t(capacity_scale)))
        return true;  // nothing drawn; the next frame tries again
    int width = 0, height = 0, scale = 1;
    bool wide = f.wide && build_wide_image(info, s_present.pixels, &width, &height, f.wide_x);
    if (wide) {
        scale = std::clamp(gr_scale(), 1, 4);
    } else if (!info.depth24 && hires_scale >= 2 &&
               build_hires_image(info, s_present.pixels, hires_scale, &width, &height)) {
        scale = hires_scale;
    } else {
        host_build_cpu_image(info, s_present.pixels, &width, &height);
    }
    if (f.local_view) {
        const int rect[4] = {f.view[0] * scale, f.view[1] * scale, f.view[2] * scale, f.view[3] * scale};
        host_crop_image(s_present.pixels, &width, &height, rect);
    }
    if (f.half_port >= 0 && width >= 2 && height >= 1) {
        int rect[4];
        host_split_half_rect(width, height, f.half_port, rect);
        host_crop_image(s_present.pixels, &width, &height, rect);
    }
    const bool smoothing = s_present.player_smooth_60fps || host_mod_state().smooth_60fps;
    // Smoothing is for the software renderer's widescreen frames of the game itself; the blend takes the rest of its
    // 15-bit frames at scale 1.
    smooth_60_present(s_present.pixels.data(), uint32_t(width), uint32_t(height),
                      smoothing && !g_gl_active && !info.depth24 && !f.shape.plain);
    if (!g_gl_active && !smoothing && !info.depth24 && !wide && scale == 1 && frame_blend_enabled())
        frame_blend_present(s_present.pixels.data(), uint32_t(width) * uint32_t(height));
    // A 4:3 picture keeps 4:3 inside a wider window; a widescreen picture fills it.
    const bool pillarbox = f.shape.plain || info.depth24 || f.local_view ||
                           (!wide && f.half_port < 0 && f.shape.widescreen_look);
    if (g_gl_active) {
        gl_renderer_note_present_depth24(info.depth24 ? 1 : 0);
        // Where the movie stands, for the movie pack's HD frames.
        const FmvHdTimeline position{psx_get_cycle_count(),        g_present_count,
                                     g_movie_timeline_epoch,       cdrom_get_stream_generation(),
                                     cdrom_get_stream_start_lba(), cdrom_get_delivered_lba(),
                                     g_mdec_decode_count};
        gl_renderer_present(s_present.pixels.data(), width, height, g_video_aa, pillarbox ? 1 : 0, 0, position);
    } else {
        if (!ensure_sw_present(false)) return false;
        // The logical area follows the internal scale when a live change moved it.
        if (host_present_logical_scale() != s_present.logical_scale)
            host_present_set_display_aspect(s_present.aspect_num, s_present.aspect_den);
        const int logical_scale = s_present.logical_scale;
        int destination[4];
        host_present_destination(s_present.logical_width, logical_scale, height / scale, pillarbox ? 1 : 0,
                                 destination);
        // A 24-bit (movie) picture is scaled nearest; the rest smoothed when antialiasing is on.
        if (psx_sdl_texture_ensure(width, height, g_video_aa && !info.depth24 ? 1 : 0) != 0 ||
            psx_sdl_present_argb(s_present.pixels.data(), width, height, destination,
                                 height < logical_scale * 576) != 0)
            return false;
        s_present.held_width = width;
        s_present.held_height = height;
        std::copy(destination, destination + 4, s_present.held_destination);
        s_present.held_valid = true;
    }
    s_present.cpu_image = {width, height, scale, true};
    g_present_count++;
    if (wide) {
        present_ring_commit(PRESENT_MODE_WIDE, int(info.width), int(info.height), presented);
    } else {
        const int mode = f.shape.plain ? PRESENT_MODE_NATIVE43 : PRESENT_MODE_CANONICAL;
        const int w = width / scale, h = height / scale;
        PresentRingRecord* record = present_ring_commit(mode, w, h, w);
        if (record && f.wide) record->wide_fallback = 1;
    }
    return true;
}

// The hardware path: VRAM at the internal scale, the native-wide surface, or the CPU image (a 24-bit (movie) display;
// OpenGL told to present from its CPU copy; a native-wide surface OpenGL cannot show).
void present_frame_gpu(const GpuDisplayInfo& info, const GpuPresenters& p) {
    if (info.disabled || !info.width || !info.height) {
        if (!s_present.disabled_frame_presented) {
            s_present.disabled_frame_presented = true;
            p.blank();
            g_present_count++;
            g_present_blank_count++;
        }
        return;
    }
    s_present.disabled_frame_presented = false;
    s_present.cpu_image.valid = false;
    const FramePlan f = plan_frame(info);
    const HostFrameShape& shape = f.shape;
    // Blending would smear the cut between a movie and the game, and a plain frame may be one.
    if (g_gl_active) gl_renderer_set_interpolation_suspended(shape.plain || mdec_recently_active(2));
    if (g_gl_active && (info.depth24 || !g_gl_fbo_present)) {
        if (!info.depth24) gl_renderer_sync_cpu();  // the CPU copy receives the picture first
        present_cpu_image(info, f);
        return;
    }
    if (info.depth24) {
        int width = 0, height = 0;
        host_build_cpu_image(info, s_present.pixels, &width, &height);
        p.cpu(s_present.pixels.data(), width, height, 1);
        g_present_count++;
        present_ring_commit(PRESENT_MODE_NATIVE43, int(info.width), int(info.height), int(info.width));
        return;
    }
    // A netplay player's own part of a split screen fills the window on its own, at 4:3.
    if (f.local_view) {
        p.vram(int(info.display_x) + f.view[0], int(info.display_y) + f.view[1], f.view[2], f.view[3], g_video_aa, 1);
        g_present_count++;
        present_ring_commit(PRESENT_MODE_NATIVE43, f.view[2], f.view[3], f.view[2]);
        return;
    }
    // This player's half of a split screen: widened on the native-wide surface when there is one, else as it is.
    if (f.half_port >= 0) {
        int view[4];
        host_split_half_rect(int(info.width), int(info.height), f.half_port, view);
        p.vram(int(info.display_x) + view[0], int(info.display_y), view[2], view[3], g_video_aa, 0);
        g_present_count++;
        present_ring_commit(shape.plain ? PRESENT_MODE_NATIVE43 : PRESENT_MODE_CANONICAL, view[2], view[3], view[2]);
        return;
    }
    const int presented = ws_nw_present_width();
    // A surface configured for another width (the display changed since) is not shown.
    if (f.wide && presented > 0 && presented == gpu_ws_nw_surface_width()) {
        if (p.wide(f.wide_x, int(info.display_y), int(info.height), g_video_aa)) {
            g_present_count++;
            present_ring_commit(PRESENT_MODE_WIDE, int(info.width), int(info.height), presented);
            return;
        }
        // OpenGL could not show its surface: the CPU copy and the CPU image of it.
        if (g_gl_active) {
            gl_renderer_sync_cpu();
            present_cpu_image(info, f);
            return;
        }
    }
    // VRAM holds the 4:3 picture: it is stretched to the display aspect only for projection widescreen.
    p.vram(int(info.display_x), int(info.display_y), int(info.width), int(info.height), g_video_aa,
           shape.widescreen_look || shape.plain);
    g_present_count++;
    const int mode = shape.plain ? PRESENT_MODE_NATIVE43 : PRESENT_MODE_CANONICAL;
    PresentRingRecord* record = present_ring_commit(mode, int(info.width), int(info.height), int(info.width));
    if (record && f.wide) record->wide_fallback = 1;
}

void host_present_frame(void) {
    // The names are literals: the ring's copy is refreshed only when the backend changes.
    static const char* s_backend_named = nullptr;
    const char* backend = g_vk_active ? "vulkan" : g_gl_active ? "opengl" : "software";
    if (backend != s_backend_named) {
        latency_ring_set_backend(backend);
        s_backend_named = backend;
    }
    GpuDisplayInfo info;
    gpu_get_display_info(&info);
    host_d24_cutover_note(info.depth24, mdec_recently_active(3), mdec_recently_active(30));
    if (info.disabled || !info.width || !info.height) {
        // Every blank vblank is recorded; only the first of a blank period is drawn.
        smooth_60_reset();
        present_ring_commit(PRESENT_MODE_BLANK, int(info.width), int(info.height), 0);
    }
    if (g_vk_active) {
        present_frame_gpu(info, kVkPresenters);
        return;
    }
    if (g_gl_active) {
        present_frame_gpu(info, kGlPresenters);
        return;
    }
    if (info.disabled || !info.width || !info.height) {
        if (!s_present.disabled_frame_presented) {
            s_present.disabled_frame_presented = true;
            if (psx_sdl_present_black() == 0) {
                g_present_count++;
                g_present_blank_count++;
            }
        }
        return;
    }
    s_present.disabled_frame_presented = false;
    s_present.cpu_image.valid = false;
    present_cpu_image(info, plan_frame(info));
}

bool host_present_last_cpu_image(const uint32_t** pixels, int* width, int* height, int* scale) {
    if (!s_present.cpu_image.valid) return false;
    *pixels = s_present.pixels.data();
    *width = s_present.cpu_image.width;
    *height = s_present.cpu_image.height;
    *scale = s_present.cpu_image.scale;
    return true;
}

void host_present_held_frame(void) {
    if (g_vk_active) {
        GpuDisplayInfo info;
        gpu_get_display_info(&info);
        s_present.disabled_frame_presented = false;
        present_frame_gpu(info, kVkPresenters);
        return;
    }
    if (g_gl_active) {
        gl_renderer_set_interpolation_suspended(1);  // a held frame is shown as it is, not blended
        if (!gl_renderer_present_hold_last()) gl_renderer_present_blank();
        return;
    }
    if (s_present.held_valid)
        psx_sdl_present_argb(s_present.pixels.data(), s_present.held_width, s_present.held_height,
                             s_present.held_destination, 0);
    else
        psx_sdl_present_black();
}

uint32_t netplay_hold_spacing_ms(double frame_period_ms) {
    const double rounded = std::floor(frame_period_ms + 0.5);
    return uint32_t(std::clamp(std::isfinite(rounded) ? rounded : 0.0, 8.0, 33.0));
}

void netplay_hold_last_present_tick(void) { netplay_hold_last_present_at(psx_host_mono_ms()); }

void netplay_hold_last_present_at(uint64_t now) {
    if (g_vk_active) return;
    const bool due = !s_present.hold_last_ms || now - s_present.hold_last_ms >= netplay_hold_spacing_ms(g_frame_period_ms);
    if (g_gl_active) {
        gl_renderer_set_interpolation_suspended(1);  // a held frame is shown as it is, not blended
        if (!due || !gl_renderer_present_hold_last()) return;
    } else {
        if (!due || !s_present.held_valid) return;
        if (psx_sdl_present_argb(s_present.pixels.data(), s_present.held_width, s_present.held_height,
                                 s_present.held_destination, 0) != 0)
            return;
    }
    g_present_count++;
    s_present.hold_last_ms = now ? now : 1;
}
