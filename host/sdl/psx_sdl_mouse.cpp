// The local mouse policy on SDL: relative mouse mode for the capture, the player's pad bindings of the controls it
// takes, its notices as toasts, and the window, mouse and keyboard events and player 1's pad fed to it.
#include <SDL.h>

#include <cstdio>

#include "host/host_osd.h"
#include "host/local_mouse_policy.h"
#include "host/psx_keybinds.h"
#include "host/sdl/psx_sdl.h"
#include "host/sdl/psx_sdl_mouse.h"

namespace {

constexpr int kPlayer1 = 1;
constexpr int kPadBindings = 24;
constexpr uint16_t kStartBit = 0x0008;

struct Glue {
    SDL_Window* window = nullptr;
    psx::LocalMouseHost host{};
};
Glue s_glue;

bool capture(void*, bool on) {
    if (!s_glue.window) return !on;
    return SDL_SetRelativeMouseMode(on ? SDL_TRUE : SDL_FALSE) == 0;
}

// A control's code in the keybinds file: Escape and Left Alt by scancode, mouse buttons as 512 + button.
int32_t control_code(uint32_t control) {
    if (control == psx::kMouseEscape) return SDL_SCANCODE_ESCAPE;
    if (control == psx::kMouseLeftAlt) return SDL_SCANCODE_LALT;
    if (control >= psx::kMouseLeft && control <= psx::kMouseX2) return int32_t(512 + control);
    return 0;
}

void suppress(void*, uint32_t control) {
    if (const int32_t code = control_code(control)) psx_keybinds_suppress_control(kPlayer1, code);
}

void notice(void*, const char* text) { host_osd_push(text, 2000); }

psx::LocalMousePolicy& policy() {
    static psx::LocalMousePolicy p({nullptr, capture, suppress, notice});
    return p;
}

uint64_t now_ns() { return SDL_GetTicks64() * 1000000ull; }

bool game_window_focused() {
    if (!s_glue.window) return false;
    const uint32_t flags = SDL_GetWindowFlags(s_glue.window);
    return (flags & SDL_WINDOW_INPUT_FOCUS) && !(flags & (SDL_WINDOW_HIDDEN | SDL_WINDOW_MINIMIZED));
}

bool hold_is_bound() {
    const int32_t code = control_code(policy().hold_control());
    if (!code) return false;
    for (int row = 0; row < kPadBindings; row++)
        if (psx_keybinds_get_button(kPlayer1, row) == code || psx_keybinds_get_button_alt(kPlayer1, row) == code)
            return true;
    return false;
}

void glue_update(uint64_t now) {
    s_glue.host.focused = game_window_focused();
    s_glue.host.hold_bound = hold_is_bound();
    policy().update(now, s_glue.host);
}

bool glue_control(uint64_t t, uint64_t now, uint32_t control, bool pressed, bool repeat) {
    const int32_t code = control_code(control);
    const bool suppressed = code && psx_keybinds_control_suppressed(kPlayer1, code);
    if (!pressed && code) psx_keybinds_release_control(kPlayer1, code);
    const bool consumed = policy().control(t, now, control, pressed, repeat);
    return consumed || suppressed;
}

bool over_game_window(uint32_t window_id) { return s_glue.window && window_id == SDL_GetWindowID(s_glue.window); }

// Without a policy an event only ends the suppression of the pad binding that a capture took.
bool binding_suppression_only(const SDL_Event& e) {
    int32_t code = 0;
    bool released = false;
    if (e.type == SDL_MOUSEBUTTONDOWN || e.type == SDL_MOUSEBUTTONUP) {
        code = e.button.button >= 1 && e.button.button <= 5 ? 512 + e.button.button : 0;
        released = e.type == SDL_MOUSEBUTTONUP;
    } else if (e.type == SDL_KEYDOWN || e.type == SDL_KEYUP) {
        code = e.key.keysym.scancode;
        released = e.type == SDL_KEYUP;
    }
    if (!code) return false;
    const bool suppressed = psx_keybinds_control_suppressed(kPlayer1, code) != 0;
    if (released) psx_keybinds_release_control(kPlayer1, code);
    return suppressed;
}

}  // namespace

extern "C" int psx_mod_set_local_mouse_policy(const DOZUreMousePolicy* p) {
    if (policy().install(p)) return 1;
    std::fprintf(stderr,
                 "vexlan: local mouse policy rejected (null/invalid, struct_size %u expected %u, or one is already "
                 "registered)\n",
                 p ? p->struct_size : 0u, 32u);
    return 0;
}

extern "C" int psx_mod_set_local_mouse_persistent_capture(uint32_t on) {
    return on <= 1 && policy().persistent_capture(on != 0) ? 1 : 0;
}

extern "C" int psx_mod_set_local_mouse_capture_across_transitions(uint32_t on) {
    return on <= 1 && policy().capture_across_transitions(on != 0) ? 1 : 0;
}

void psx_local_mouse_clear(void) {
    policy().clear();
    s_glue = Glue{};
}

bool psx_local_mouse_installed(void) { return policy().installed(); }

void psx_local_mouse_reset(void) {
    policy().reset();
    s_glue.host.pad_valid = s_glue.host.analog = 0;
}

void psx_local_mouse_begin(void* window, bool enabled) {
    if (!policy().installed()) return;
    SDL_Window* w = static_cast<SDL_Window*>(window);
    if (w != s_glue.window) policy().reset();
    s_glue.window = w;
    s_glue.host.enabled = enabled;
    const uint64_t now = now_ns();
    glue_update(now);
    const uint32_t mouse = SDL_GetMouseState(nullptr, nullptr);
    if (s_glue.host.focused) policy().sync_left(now, (mouse & SDL_BUTTON_LMASK) != 0);
    // A hold released while the window saw no events.
    const uint32_t hold = policy().hold_control();
    if (hold == psx::kMouseRight && !(mouse & SDL_BUTTON_RMASK))
        glue_control(0, now, hold, false, false);
    if (hold == psx::kMouseLeftAlt) {
        int count = 0;
        const uint8_t* keys = SDL_GetKeyboardState(&count);
        if (keys && count > SDL_SCANCODE_LALT && !keys[SDL_SCANCODE_LALT]) glue_control(0, now, hold, false, false);
    }
}

bool psx_local_mouse_event(const void* native) {
    if (!native) return false;
    const SDL_Event& e = *static_cast<const SDL_Event*>(native);
    if (!policy().installed()) return binding_suppression_only(e);
    const uint64_t now = now_ns(), t = uint64_t(e.common.timestamp) * 1000000ull;
    glue_update(now);
    switch (e.type) {
    case SDL_WINDOWEVENT:
        if (over_game_window(e.window.windowID) &&
            (e.window.event == SDL_WINDOWEVENT_HIDDEN || e.window.event == SDL_WINDOWEVENT_MINIMIZED ||
             e.window.event == SDL_WINDOWEVENT_FOCUS_LOST))
            policy().reset();
        return false;
    case SDL_MOUSEMOTION:
        if (e.motion.which != SDL_TOUCH_MOUSEID && over_game_window(e.motion.windowID))
            policy().motion(t, now, double(e.motion.xrel), double(e.motion.yrel));
        return false;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
        const bool pressed = e.type == SDL_MOUSEBUTTONDOWN;
        if (e.button.which == SDL_TOUCH_MOUSEID || e.button.button < 1 || e.button.button > 5) return false;
        if (pressed && !over_game_window(e.button.windowID)) return false;  // releases count from any window
        return glue_control(t, now, e.button.button, pressed, false);
    }
    case SDL_KEYDOWN:
    case SDL_KEYUP: {
        const SDL_Scancode sc = e.key.keysym.scancode;
        if (!over_game_window(e.key.windowID) || (sc != SDL_SCANCODE_ESCAPE && sc != SDL_SCANCODE_LALT)) return false;
        const uint32_t control = sc == SDL_SCANCODE_ESCAPE ? psx::kMouseEscape : psx::kMouseLeftAlt;
        return glue_control(t, now, control, e.type == SDL_KEYDOWN, e.key.repeat != 0);
    }
    default:
        return false;
    }
}

void psx_local_mouse_pad(bool pad_valid, bool analog, uint16_t buttons, uint8_t* x, uint8_t* y) {
    if (!policy().installed() || !x || !y) return;
    s_glue.host.pad_valid = pad_valid;
    s_glue.host.analog = analog;
    s_glue.host.stick_moved = *x != 128 || *y != 128;
    s_glue.host.buttons = buttons;
    s_glue.host.start_held = !(buttons & kStartBit);
    const uint64_t now = now_ns();
    glue_update(now);
    policy().sample(now, x, y);
}
