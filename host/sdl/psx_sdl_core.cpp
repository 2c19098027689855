// Process, window, software renderer, events, keyboard, mouse and gamepads over SDL2.
#include <SDL2/SDL.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/host_cadence.h"
#include "host/host_sw_filters.h"
#include "host/sdl/psx_sdl.h"
#include "runtime/latency_ring.h"
#include "runtime/video_telemetry.h"

namespace {
SDL_Window* s_window;
bool s_window_high_density;  // the next OpenGL window asks for full pixel density
SDL_Renderer* s_renderer;
SDL_Texture* s_texture;
int s_texture_w, s_texture_h, s_texture_linear = -1;
void (*s_overlay_drawer)(void*);
uint32_t s_renderer_generation = 1;  // bumped whenever a renderer is destroyed
// The game window's fullscreen mode and the windowed geometry it returns to.
struct WindowFullscreen {
    int mode;
    int x, y, width, height;
    bool was_maximized, was_bordered, was_resizable, cursor_was_visible;
};
WindowFullscreen s_window_fullscreen;

// The software present: its output size, the swap stamps of the frame's latency record and one present report.
void render_present_reported() {
    int w = 0, h = 0;
    SDL_GetRendererOutputSize(s_renderer, &w, &h);
    psx_video_telemetry_compose(1, 1, 0, 0, uint32_t(w), uint32_t(h), 0, 0);
    latency_ring_mark(LATENCY_MARK_SWAP_BEGIN);
    const uint64_t before = SDL_GetPerformanceCounter();
    SDL_RenderPresent(s_renderer);
    const double ms = double(SDL_GetPerformanceCounter() - before) * 1000.0 / double(SDL_GetPerformanceFrequency());
    latency_ring_mark(LATENCY_MARK_SWAP_END);
    psx_video_telemetry_present(1);  // SDL reports no failure of a present
    // A driver whose vsync stalls presents for good loses it; the wall pacer takes the timing over.
    if (host_slow_present_note(ms, g_present_vsync_disabled) && SDL_RenderSetVSync(s_renderer, 0) == 0)
        g_present_vsync_disabled = 1;
}
}  // namespace

int psx_sdl_init_video_gamepad(void) {
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    SDL_SetHint(SDL_HINT_JOYSTICK_HIDAPI, "1");
    SDL_SetHint(SDL_HINT_JOYSTICK_RAWINPUT, "0");
    SDL_SetHint(SDL_HINT_JOYSTICK_HIDAPI_XBOX, "1");
    SDL_SetHintWithPriority("SDL_JOYSTICK_ENHANCED_REPORTS", "1", SDL_HINT_OVERRIDE);
    if (SDL_WasInit(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER) == (SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER)) return 0;
    return SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER) == 0 ? 0 : -1;
}

void psx_sdl_quit(void) {
    psx_sdl_window_destroy();
    SDL_Quit();
}

void psx_sdl_quit_devices(void) {
    SDL_QuitSubSystem(SDL_INIT_AUDIO | SDL_INIT_GAMECONTROLLER | SDL_INIT_JOYSTICK | SDL_INIT_HAPTIC);
    SDL_hid_exit();  // the HID device watcher the gamepad subsystem started
}

const char* psx_sdl_error(void) { return SDL_GetError(); }

int psx_sdl_warning_box(const char* title, const char* text) {
    return SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_WARNING, title, text, nullptr);
}

uint64_t psx_sdl_ticks_ms(void) { return SDL_GetTicks64(); }
uint64_t psx_sdl_performance_counter(void) { return SDL_GetPerformanceCounter(); }
uint64_t psx_sdl_performance_frequency(void) { return SDL_GetPerformanceFrequency(); }

int psx_sdl_usable_bounds(int* width, int* height) {
    SDL_Rect r;
    if (SDL_GetDisplayUsableBounds(0, &r) != 0 || r.w <= 0 || r.h <= 0) return -1;
    *width = r.w;
    *height = r.h;
    return 0;
}

void psx_sdl_window_set_high_density(int on) { s_window_high_density = on != 0; }

int psx_sdl_window_create(const char* title, int width, int height, int hidden, int fullscreen, int opengl) {
    Uint32 flags = SDL_WINDOW_RESIZABLE;
    if (opengl == 2) flags |= SDL_WINDOW_VULKAN;
    else if (opengl) flags |= SDL_WINDOW_OPENGL | (s_window_high_density ? SDL_WINDOW_ALLOW_HIGHDPI : 0);
    if (hidden) flags |= SDL_WINDOW_HIDDEN;
    s_window = SDL_CreateWindow(title, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width, height, flags);
    s_window_fullscreen = {};
    // The window opens windowed, so leaving fullscreen returns to its size and place; a fullscreen switch that fails
    // leaves a working window.
    if (s_window && !hidden && (fullscreen == 1 || fullscreen == 2) && psx_window_fullscreen_set(fullscreen) != 0)
        std::fprintf(stderr, "Fullscreen setup failed: %s\n", SDL_GetError());
    return s_window ? 0 : -1;
}

void psx_sdl_window_destroy(void) {
    if (s_texture) SDL_DestroyTexture(s_texture);
    if (s_renderer) SDL_DestroyRenderer(s_renderer);
    if (s_renderer) s_renderer_generation++;
    if (s_window) SDL_DestroyWindow(s_window);
    s_texture = nullptr;
    s_renderer = nullptr;
    s_window = nullptr;
    s_texture_w = s_texture_h = 0;
    s_texture_linear = -1;
}

int psx_sdl_window_exists(void) { return s_window != nullptr; }

void* psx_sdl_window_handle(void) { return s_window; }

int psx_sdl_window_size(int* width, int* height) {
    if (!s_window) return -1;
    SDL_GetWindowSize(s_window, width, height);
    return 0;
}

const char* psx_sdl_window_title(void) { return s_window ? SDL_GetWindowTitle(s_window) : ""; }

void psx_sdl_window_set_title(const char* title) {
    if (s_window && title) SDL_SetWindowTitle(s_window, title);
}

int psx_sdl_window_pixel_size(int* width, int* height) {
    if (!s_window) return -1;
    if (SDL_GetWindowFlags(s_window) & SDL_WINDOW_OPENGL) SDL_GL_GetDrawableSize(s_window, width, height);
    else SDL_GetWindowSize(s_window, width, height);
    return 0;
}

int psx_sdl_display_pixel_height(void) {
    const int display = s_window ? std::max(0, SDL_GetWindowDisplayIndex(s_window)) : 0;
    SDL_DisplayMode mode;
    if (SDL_GetCurrentDisplayMode(display, &mode) != 0 || mode.h <= 0) return 0;
    // The display mode is in points; a high-DPI window's drawable tells how many pixels a point holds.
    double density = 1.0;
    int pw = 0, ph = 0, ww = 0, wh = 0;
    if (s_window && psx_sdl_window_pixel_size(&pw, &ph) == 0) {
        SDL_GetWindowSize(s_window, &ww, &wh);
        if (ww > 0 && pw > 0) density = double(pw) / double(ww);
    }
    return int(double(mode.h) * density + 0.5);
}

int psx_sdl_window_set_size(int width, int height) {
    if (!s_window) return -1;
    SDL_SetWindowSize(s_window, width, height);
    return 0;
}

namespace {

int leave_fullscreen_and_restore(void) {
    if (SDL_SetWindowFullscreen(s_window, 0) != 0) return -1;
    SDL_RestoreWindow(s_window);
    return 0;
}
}  // namespace

bool psx_exclusive_refresh_accept(const char* request, int desktop_w, int desktop_h, int w, int h, double hz) {
    if (!request || !*request) return false;
    char* end = nullptr;
    const double want = std::strtod(request, &end);
    if (end == request || want < 30.0 || want > 1000.0) return false;
    return w == desktop_w && h == desktop_h && std::fabs(hz - want) <= 0.002 * want;
}

int psx_window_fullscreen_mode(void) { return s_window_fullscreen.mode; }

int psx_window_fullscreen_set(int mode) {
    WindowFullscreen& st = s_window_fullscreen;
    if (!s_window || mode < 0 || mode > 2) return -1;
    if (mode == st.mode) return 0;
    if (st.mode == 0) {
        const Uint32 flags = SDL_GetWindowFlags(s_window);
        st.was_maximized = flags & SDL_WINDOW_MAXIMIZED;
        st.was_bordered = !(flags & SDL_WINDOW_BORDERLESS);
        st.was_resizable = flags & SDL_WINDOW_RESIZABLE;
        if (st.was_maximized) SDL_RestoreWindow(s_window);
        SDL_GetWindowPosition(s_window, &st.x, &st.y);
        SDL_GetWindowSize(s_window, &st.width, &st.height);
        st.cursor_was_visible = SDL_ShowCursor(SDL_QUERY) == SDL_ENABLE;
    }
    const int display = SDL_GetWindowDisplayIndex(s_window);
    if (mode == 1) {
        SDL_Rect bounds;
        if (display < 0 || SDL_GetDisplayBounds(display, &bounds) != 0) return -1;
        if (leave_fullscreen_and_restore() != 0) return -1;
        if (SDL_SetWindowFullscreen(s_window, SDL_WINDOW_FULLSCREEN_DESKTOP) != 0) return -1;
        st.mode = 1;
        SDL_ShowCursor(SDL_DISABLE);
        return 0;
    }
    if (mode == 2) {
        SDL_DisplayMode desktop, closest, chosen;
        if (display < 0 || SDL_GetDesktopDisplayMode(display, &desktop) != 0 ||
            !SDL_GetClosestDisplayMode(display, &desktop, &closest))
            return -1;
        chosen = closest;
        const char* request = std::getenv("PSX_EXCLUSIVE_REFRESH_HZ");
        if (request && *request) {
            SDL_DisplayMode want = desktop, at_rate;
            want.refresh_rate = int(std::strtod(request, nullptr) + 0.5);
            if (SDL_GetClosestDisplayMode(display, &want, &at_rate) &&
                psx_exclusive_refresh_accept(request, desktop.w, desktop.h, at_rate.w, at_rate.h, at_rate.refresh_rate))
                chosen = at_rate;
        }
        if (leave_fullscreen_and_restore() != 0 || SDL_SetWindowDisplayMode(s_window, &chosen) != 0) return -1;
        SDL_SetWindowBordered(s_window, st.was_bordered ? SDL_TRUE : SDL_FALSE);
        SDL_SetWindowResizable(s_window, st.was_resizable ? SDL_TRUE : SDL_FALSE);
        SDL_SetWindowSize(s_window, st.width, st.height);
        SDL_SetWindowPosition(s_window, st.x, st.y);
        if (SDL_SetWindowFullscreen(s_window, SDL_WINDOW_FULLSCREEN) != 0) return -1;
        st.mode = 2;
        SDL_ShowCursor(SDL_DISABLE);
        return 0;
    }
    if (leave_fullscreen_and_restore() != 0) return -1;
    SDL_SetWindowBordered(s_window, st.was_bordered ? SDL_TRUE : SDL_FALSE);
    SDL_SetWindowResizable(s_window, st.was_resizable ? SDL_TRUE : SDL_FALSE);
    SDL_SetWindowSize(s_window, st.width, st.height);
    SDL_SetWindowPosition(s_window, st.x, st.y);
    if (st.was_maximized) SDL_MaximizeWindow(s_window);
    st.mode = 0;
    SDL_ShowCursor(st.cursor_was_visible ? SDL_ENABLE : SDL_DISABLE);
    return 0;
}

int psx_sdl_renderer_create(int vsync) {
    if (!s_window) return -1;
    if (s_renderer) return 0;
    s_renderer = SDL_CreateRenderer(s_window, -1, vsync ? SDL_RENDERER_PRESENTVSYNC : 0);
    if (!s_renderer) s_renderer = SDL_CreateRenderer(s_window, -1, 0);
    return s_renderer ? 0 : -1;
}

int psx_sdl_renderer_vsync(void) {
    SDL_RendererInfo info;
    if (!s_renderer || SDL_GetRendererInfo(s_renderer, &info) != 0) return -2;
    return (info.flags & SDL_RENDERER_PRESENTVSYNC) ? 1 : 0;
}

int psx_sdl_renderer_set_vsync(int on) {
    if (!s_renderer) return -1;
    return SDL_RenderSetVSync(s_renderer, on ? 1 : 0) == 0 ? 0 : -1;
}

int psx_sdl_renderer_read_rgb24(std::vector<uint8_t>* rgb, int* width, int* height) {
    int w = 0, h = 0;
    if (!s_renderer || !rgb || SDL_GetRendererOutputSize(s_renderer, &w, &h) != 0 || w <= 0 || h <= 0) return -1;
    // Logical scaling would crop the read to the viewport: read the whole target unscaled.
    int lw = 0, lh = 0;
    SDL_RenderGetLogicalSize(s_renderer, &lw, &lh);
    SDL_Rect viewport;
    SDL_RenderGetViewport(s_renderer, &viewport);
    float sx = 1.0f, sy = 1.0f;
    SDL_RenderGetScale(s_renderer, &sx, &sy);
    if (lw && lh) SDL_RenderSetLogicalSize(s_renderer, 0, 0);
    SDL_RenderSetScale(s_renderer, 1.0f, 1.0f);
    SDL_RenderSetViewport(s_renderer, nullptr);
    rgb->assign(size_t(w) * size_t(h) * 3, 0);
    const int status = SDL_RenderReadPixels(s_renderer, nullptr, SDL_PIXELFORMAT_RGB24, rgb->data(), w * 3);
    if (lw && lh) SDL_RenderSetLogicalSize(s_renderer, lw, lh);
    else {
        SDL_RenderSetScale(s_renderer, sx, sy);
        SDL_RenderSetViewport(s_renderer, &viewport);
    }
    if (status != 0) return -1;
    *width = w;
    *height = h;
    return 0;
}

int psx_sdl_window_display_index(void) {
    if (!s_window) return 0;
    const int index = SDL_GetWindowDisplayIndex(s_window);
    return index < 0 ? 0 : index;
}

void psx_sdl_display_refresh(int display, double* refresh_hz, double* max_hz) {
    *refresh_hz = 0.0;
    *max_hz = 0.0;
    SDL_DisplayMode current;
    if (SDL_GetCurrentDisplayMode(display, &current) != 0 || current.refresh_rate <= 0) return;
    *refresh_hz = current.refresh_rate;
    *max_hz = current.refresh_rate;
    const int modes = SDL_GetNumDisplayModes(display);
    for (int i = 0; i < modes; i++) {
        SDL_DisplayMode mode;
        if (SDL_GetDisplayMode(display, i, &mode) == 0 && mode.w == current.w && mode.h == current.h &&
            mode.refresh_rate > *max_hz)
            *max_hz = mode.refresh_rate;
    }
}

int psx_sdl_renderer_set_logical(int width, int height) {
    if (!s_renderer) return -1;
    return SDL_RenderSetLogicalSize(s_renderer, width, height) == 0 ? 0 : -1;
}

int psx_sdl_texture_ensure(int width, int height, int linear) {
    if (!s_renderer) return -1;
    if (s_texture && s_texture_w >= width && s_texture_h >= height) {
        if (s_texture_linear != linear) {
            SDL_SetTextureScaleMode(s_texture, linear ? SDL_ScaleModeLinear : SDL_ScaleModeNearest);
            s_texture_linear = linear;
        }
        return 0;
    }
    const int w = width > s_texture_w ? width : s_texture_w;
    const int h = height > s_texture_h ? height : s_texture_h;
    SDL_Texture* texture = SDL_CreateTexture(s_renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, w, h);
    if (!texture) {
        std::fprintf(stderr, "vexlan: SDL_CreateTexture %dx%d failed: %s\n", w, h, SDL_GetError());
        return -1;
    }
    SDL_SetTextureScaleMode(texture, linear ? SDL_ScaleModeLinear : SDL_ScaleModeNearest);
    if (s_texture) SDL_DestroyTexture(s_texture);
    s_texture = texture;
    s_texture_w = w;
    s_texture_h = h;
    s_texture_linear = linear;
    return 0;
}

int psx_sdl_texture_size(int* width, int* height) {
    if (!s_texture) return -1;
    if (width) *width = s_texture_w;
    if (height) *height = s_texture_h;
    return 0;
}

int psx_sdl_texture_linear(void) { return s_texture ? s_texture_linear : -1; }

void psx_sdl_hint_scale_quality(int linear) { SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, linear ? "1" : "0"); }

const char* psx_sdl_hint(const char* name) { return SDL_GetHint(name); }

int psx_sdl_present_argb(const uint32_t* pixels, int width, int height, const int destination[4], int pad_row) {
    if (!s_renderer || !s_texture || width <= 0 || height <= 0) return -1;
    const SDL_Rect area = {0, 0, width, height};
    if (SDL_UpdateTexture(s_texture, &area, pixels, width * 4) != 0) return -1;
    if (pad_row && height < s_texture_h) {
        // Filtering never reads stale texture rows under the image.
        static uint32_t black[4096];
        for (int x = 0; x < width && x < 4096; x++) black[x] = 0xFF000000u;
        const SDL_Rect row = {0, height, width < 4096 ? width : 4096, 1};
        SDL_UpdateTexture(s_texture, &row, black, row.w * 4);
    }
    const SDL_Rect dst = {destination[0], destination[1], destination[2], destination[3]};
    SDL_SetRenderDrawColor(s_renderer, 0, 0, 0, 255);
    SDL_RenderClear(s_renderer);
    SDL_RenderCopy(s_renderer, s_texture, &area, &dst);
    if (s_overlay_drawer) s_overlay_drawer(s_renderer);
    render_present_reported();
    return 0;
}

int psx_sdl_present_black(void) {
    if (!s_renderer) return -1;
    SDL_SetRenderDrawColor(s_renderer, 0, 0, 0, 255);
    SDL_RenderClear(s_renderer);
    if (s_overlay_drawer) s_overlay_drawer(s_renderer);
    render_present_reported();
    return 0;
}

void psx_sdl_set_overlay_drawer(void (*draw)(void* renderer)) { s_overlay_drawer = draw; }

void* psx_sdl_renderer(void) { return s_renderer; }

int psx_sdl_renderer_target_size(void* renderer, int* width, int* height) {
    auto* r = static_cast<SDL_Renderer*>(renderer);
    if (!r) return -1;
    int w = 0, h = 0;
    SDL_RenderGetLogicalSize(r, &w, &h);
    if (w <= 0 || h <= 0) SDL_GetRendererOutputSize(r, &w, &h);
    *width = w;
    *height = h;
    return 0;
}

int psx_sdl_blit_argb(void* renderer, PsxSdlTextureSlot* slot, const uint32_t* pixels, int width, int height, int x,
                      int y, int draw_w, int draw_h) {
    auto* r = static_cast<SDL_Renderer*>(renderer);
    if (!r || !slot || !pixels || width <= 0 || height <= 0) return -1;
    const bool same_renderer = slot->renderer == renderer && slot->generation == s_renderer_generation;
    if (!slot->texture || slot->width != width || slot->height != height || !same_renderer) {
        // A texture of another renderer was freed with it; only one of this renderer is ours to destroy.
        if (slot->texture && same_renderer) SDL_DestroyTexture(static_cast<SDL_Texture*>(slot->texture));
        slot->texture = SDL_CreateTexture(r, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, width, height);
        slot->renderer = renderer;
        slot->generation = s_renderer_generation;
        slot->width = slot->texture ? width : 0;
        slot->height = slot->texture ? height : 0;
        if (!slot->texture) return -1;
        SDL_SetTextureBlendMode(static_cast<SDL_Texture*>(slot->texture), SDL_BLENDMODE_BLEND);
    }
    auto* texture = static_cast<SDL_Texture*>(slot->texture);
    void* locked = nullptr;
    int pitch = 0;
    if (SDL_LockTexture(texture, nullptr, &locked, &pitch) != 0) return -1;
    for (int row = 0; row < height; row++)
        std::memcpy(static_cast<uint8_t*>(locked) + size_t(row) * size_t(pitch), pixels + size_t(row) * size_t(width),
                    size_t(width) * 4);
    SDL_UnlockTexture(texture);
    const SDL_Rect dst = {x, y, draw_w > 0 ? draw_w : width, draw_h > 0 ? draw_h : height};
    return SDL_RenderCopy(r, texture, nullptr, &dst) == 0 ? 0 : -1;
}

void psx_sdl_drop_quit_events(void) {
    if (!SDL_WasInit(SDL_INIT_EVENTS)) return;
    SDL_PumpEvents();
    SDL_FlushEvent(SDL_QUIT);
}

void psx_sdl_gamepads_update(void) {
    if (SDL_WasInit(SDL_INIT_GAMECONTROLLER)) SDL_GameControllerUpdate();
}

int psx_sdl_poll_event(PsxHostEvent* out) {
    static SDL_Event e;
    if (!SDL_PollEvent(&e)) return 0;
    std::memset(out, 0, sizeof *out);
    out->native = &e;
    switch (e.type) {
    case SDL_QUIT:
        out->type = PSX_EVENT_QUIT;
        break;
    case SDL_KEYDOWN:
        out->type = PSX_EVENT_KEY_DOWN;
        out->scancode = e.key.keysym.scancode;
        out->keycode = e.key.keysym.sym;
        out->sdl_modifiers = e.key.keysym.mod;
        out->repeat = e.key.repeat;
        out->modifiers = ((e.key.keysym.mod & KMOD_SHIFT) ? PSX_MOD_SHIFT : 0) |
                         ((e.key.keysym.mod & KMOD_CTRL) ? PSX_MOD_CTRL : 0) |
                         ((e.key.keysym.mod & KMOD_ALT) ? PSX_MOD_ALT : 0);
        break;
    case SDL_CONTROLLERDEVICEADDED:
        out->type = PSX_EVENT_GAMEPAD_ADDED;
        break;
    case SDL_CONTROLLERDEVICEREMOVED:
        out->type = PSX_EVENT_GAMEPAD_REMOVED;
        out->instance = e.cdevice.which + 1;
        break;
    default:
        out->type = PSX_EVENT_OTHER;
        break;
    }
    return 1;
}

int psx_sdl_push_quit(void) {
    SDL_Event e = {};
    e.type = SDL_QUIT;
    return SDL_PushEvent(&e) == 1;
}

namespace {
uint32_t window_id() { return s_window ? SDL_GetWindowID(s_window) : 0; }
}  // namespace

int psx_sdl_push_key(const char* name, bool down, uint32_t modifiers) {
    const SDL_Scancode scancode = SDL_GetScancodeFromName(name);
    if (scancode == SDL_SCANCODE_UNKNOWN) return 0;
    SDL_Event e = {};
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.windowID = window_id();
    e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.key.keysym.scancode = scancode;
    e.key.keysym.sym = SDL_GetKeyFromScancode(scancode);
    e.key.keysym.mod = uint16_t(modifiers);
    return SDL_PushEvent(&e) == 1;
}

int psx_sdl_push_pad_button(int instance, const char* name, bool down) {
    const SDL_GameControllerButton button = SDL_GameControllerGetButtonFromString(name);
    if (button == SDL_CONTROLLER_BUTTON_INVALID) return 0;
    SDL_Event e = {};
    e.type = down ? SDL_CONTROLLERBUTTONDOWN : SDL_CONTROLLERBUTTONUP;
    e.cbutton.which = SDL_JoystickID(instance - 1);
    e.cbutton.button = uint8_t(button);
    e.cbutton.state = down ? SDL_PRESSED : SDL_RELEASED;
    return SDL_PushEvent(&e) == 1;
}

int psx_sdl_push_mouse(int wheel, int x, int y) {
    SDL_Event e = {};
    e.type = SDL_MOUSEMOTION;
    e.motion.windowID = window_id();
    e.motion.x = x;
    e.motion.y = y;
    if (SDL_PushEvent(&e) != 1) return 0;
    if (wheel != 0) {
        e = {};
        e.type = SDL_MOUSEWHEEL;
        e.wheel.windowID = window_id();
        e.wheel.y = wheel;
        e.wheel.preciseY = float(wheel);
        e.wheel.direction = SDL_MOUSEWHEEL_NORMAL;
        e.wheel.mouseX = x;
        e.wheel.mouseY = y;
        return SDL_PushEvent(&e) == 1;
    }
    for (const bool down : {true, false}) {
        e = {};
        e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
        e.button.windowID = window_id();
        e.button.button = SDL_BUTTON_LEFT;
        e.button.state = down ? SDL_PRESSED : SDL_RELEASED;
        e.button.clicks = 1;
        e.button.x = x;
        e.button.y = y;
        if (SDL_PushEvent(&e) != 1) return 0;
    }
    return 1;
}

uint32_t psx_sdl_modifiers(void) { return uint32_t(SDL_GetModState()); }

int psx_sdl_window_has_focus(void) {
    return !s_window || (SDL_GetWindowFlags(s_window) & SDL_WINDOW_INPUT_FOCUS) != 0;
}

const uint8_t* psx_sdl_keyboard_state(int* count) {
    if (!SDL_WasInit(SDL_INIT_VIDEO)) return nullptr;
    return SDL_GetKeyboardState(count);
}

uint32_t psx_sdl_mouse_buttons(void) {
    if (!SDL_WasInit(SDL_INIT_VIDEO)) return 0;
    return SDL_GetMouseState(nullptr, nullptr);
}

int psx_sdl_scancode_from_name(const char* name) { return name ? int(SDL_GetScancodeFromName(name)) : 0; }

const char* psx_sdl_scancode_name(int scancode) { return SDL_GetScancodeName(SDL_Scancode(scancode)); }

int psx_sdl_key_from_name(const char* name) {
    const SDL_Keycode key = name ? SDL_GetKeyFromName(name) : SDLK_UNKNOWN;
    return key == SDLK_UNKNOWN ? 0 : int(key);
}

const char* psx_sdl_key_name(int keycode) { return SDL_GetKeyName(SDL_Keycode(keycode)); }

int psx_sdl_joystick_count(void) { return SDL_WasInit(SDL_INIT_GAMECONTROLLER) ? SDL_NumJoysticks() : 0; }

int psx_sdl_joystick_is_gamepad(int index) { return SDL_IsGameController(index) ? 1 : 0; }

// Joystick instance ids as the frontend sees them: SDL2's id + 1, so that 0 never names a pad (SDL2 counts from 0).
int psx_sdl_joystick_id_for_index(int index) {
    if (index < 0 || index >= psx_sdl_joystick_count()) return 0;
    const SDL_JoystickID id = SDL_JoystickGetDeviceInstanceID(index);
    return id < 0 ? 0 : int(id) + 1;
}

void psx_sdl_joystick_guid_for_index(int index, char out[40]) {
    SDL_JoystickGetGUIDString(SDL_JoystickGetDeviceGUID(index), out, 40);
}

void* psx_sdl_gamepad_open(int index) { return SDL_GameControllerOpen(index); }

void psx_sdl_gamepad_close(void* pad) {
    if (pad) SDL_GameControllerClose(static_cast<SDL_GameController*>(pad));
}

int psx_sdl_gamepad_connected(void* pad) {
    return pad && SDL_GameControllerGetAttached(static_cast<SDL_GameController*>(pad)) ? 1 : 0;
}

int psx_sdl_gamepad_instance(void* pad) {
    SDL_Joystick* joystick = pad ? SDL_GameControllerGetJoystick(static_cast<SDL_GameController*>(pad)) : nullptr;
    const SDL_JoystickID id = joystick ? SDL_JoystickInstanceID(joystick) : -1;
    return id < 0 ? -1 : int(id) + 1;
}

void psx_sdl_gamepad_guid(void* pad, char out[40]) {
    out[0] = 0;
    SDL_Joystick* joystick = pad ? SDL_GameControllerGetJoystick(static_cast<SDL_GameController*>(pad)) : nullptr;
    if (joystick) SDL_JoystickGetGUIDString(SDL_JoystickGetGUID(joystick), out, 40);
}

const char* psx_sdl_gamepad_name(void* pad) {
    return pad ? SDL_GameControllerName(static_cast<SDL_GameController*>(pad)) : nullptr;
}

int psx_sdl_gamepad_button(void* pad, int button) {
    return pad ? SDL_GameControllerGetButton(static_cast<SDL_GameController*>(pad), SDL_GameControllerButton(button))
               : 0;
}

int psx_sdl_gamepad_axis(void* pad, int axis) {
    return pad ? SDL_GameControllerGetAxis(static_cast<SDL_GameController*>(pad), SDL_GameControllerAxis(axis)) : 0;
}

int psx_sdl_gamepad_has_axis(void* pad, int axis) {
    return pad && SDL_GameControllerHasAxis(static_cast<SDL_GameController*>(pad), SDL_GameControllerAxis(axis));
}

int psx_sdl_gamepad_button_from_string(const char* name) {
    return name ? int(SDL_GameControllerGetButtonFromString(name)) : -1;
}

int psx_sdl_gamepad_axis_from_string(const char* name) {
    return name ? int(SDL_GameControllerGetAxisFromString(name)) : -1;
}

int psx_sdl_gamepad_rumble(void* pad, uint16_t low, uint16_t high, uint32_t ms) {
    return pad ? SDL_GameControllerRumble(static_cast<SDL_GameController*>(pad), low, high, ms) : -1;
}

namespace {
struct PsxHaptic {
    SDL_Haptic* haptic;
    int constant_id, spring_id;
};

SDL_HapticEffect constant_effect(int16_t level, uint32_t ms) {
    SDL_HapticEffect e{};
    e.type = SDL_HAPTIC_CONSTANT;
    e.constant.direction.type = SDL_HAPTIC_CARTESIAN;
    e.constant.direction.dir[0] = 1;
    e.constant.length = ms;
    e.constant.level = level;
    return e;
}

SDL_HapticEffect spring_effect(int16_t coefficient, uint32_t ms) {
    SDL_HapticEffect e{};
    e.type = SDL_HAPTIC_SPRING;
    e.condition.direction.type = SDL_HAPTIC_CARTESIAN;
    e.condition.length = ms;
    e.condition.right_sat[0] = e.condition.left_sat[0] = 0xFFFF;
    e.condition.right_coeff[0] = e.condition.left_coeff[0] = coefficient;
    return e;
}

// Updates and runs one effect, or stops it when its strength is 0.
void run_effect(SDL_Haptic* haptic, int id, SDL_HapticEffect effect, bool on) {
    if (id < 0) return;
    if (!on) {
        SDL_HapticStopEffect(haptic, id);
        return;
    }
    if (SDL_HapticUpdateEffect(haptic, id, &effect) == 0) SDL_HapticRunEffect(haptic, id, 1);
}
}  // namespace

void* psx_sdl_haptic_open(void* pad, int* has_constant, int* has_spring) {
    *has_constant = *has_spring = 0;
    SDL_Joystick* joystick = pad ? SDL_GameControllerGetJoystick(static_cast<SDL_GameController*>(pad)) : nullptr;
    if (!joystick) return nullptr;
    if (!SDL_WasInit(SDL_INIT_HAPTIC) && SDL_InitSubSystem(SDL_INIT_HAPTIC) != 0) return nullptr;
    SDL_Haptic* haptic = SDL_HapticOpenFromJoystick(joystick);
    if (!haptic) return nullptr;
    const unsigned features = SDL_HapticQuery(haptic);
    PsxHaptic h{haptic, -1, -1};
    if (features & SDL_HAPTIC_CONSTANT) {
        SDL_HapticEffect e = constant_effect(0, 120);
        h.constant_id = SDL_HapticNewEffect(haptic, &e);
    }
    if (features & SDL_HAPTIC_SPRING) {
        SDL_HapticEffect e = spring_effect(0, 120);
        h.spring_id = SDL_HapticNewEffect(haptic, &e);
    }
    if (h.constant_id < 0 && h.spring_id < 0) {
        SDL_HapticClose(haptic);
        return nullptr;
    }
    *has_constant = h.constant_id >= 0;
    *has_spring = h.spring_id >= 0;
    return new PsxHaptic(h);
}

void psx_sdl_haptic_play(void* handle, int16_t constant, int16_t spring, uint32_t ms) {
    auto* h = static_cast<PsxHaptic*>(handle);
    if (!h) return;
    run_effect(h->haptic, h->constant_id, constant_effect(constant, ms), constant != 0);
    run_effect(h->haptic, h->spring_id, spring_effect(spring, ms), spring != 0);
}

void psx_sdl_haptic_stop(void* handle) {
    if (auto* h = static_cast<PsxHaptic*>(handle)) SDL_HapticStopAll(h->haptic);
}

void psx_sdl_haptic_close(void* handle) {
    auto* h = static_cast<PsxHaptic*>(handle);
    if (!h) return;
    SDL_HapticStopAll(h->haptic);
    SDL_HapticClose(h->haptic);
    delete h;
}
