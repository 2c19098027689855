// The built-in menu provider's event filter: SDL keyboard and gamepad events become menu input codes. While the
// menu is open it takes what the game must not see (keys, clicks, wheel, buttons, axes); mouse motion passes.
#include <SDL.h>

#include "host/psx_menu_provider.h"

namespace kvu_psx {

extern KorviRuntimeUi* g_ui;

namespace {

uint32_t g_pad_held;  // bit = SDL game controller button

int key_code(SDL_Keycode key) {
    switch (key) {
    case SDLK_ESCAPE:
    case SDLK_BACKSPACE: return KORVI_UI_IN_BACK;
    case SDLK_RETURN:
    case SDLK_SPACE:
    case SDLK_KP_ENTER: return KORVI_UI_IN_ACCEPT;
    case SDLK_UP: return KORVI_UI_IN_UP;
    case SDLK_DOWN: return KORVI_UI_IN_DOWN;
    case SDLK_LEFT: return KORVI_UI_IN_LEFT;
    case SDLK_RIGHT: return KORVI_UI_IN_RIGHT;
    default: return -1;
    }
}

int button_code(uint8_t button) {
    switch (button) {
    case SDL_CONTROLLER_BUTTON_A: return KORVI_UI_IN_ACCEPT;
    case SDL_CONTROLLER_BUTTON_B: return KORVI_UI_IN_BACK;
    case SDL_CONTROLLER_BUTTON_DPAD_UP: return KORVI_UI_IN_UP;
    case SDL_CONTROLLER_BUTTON_DPAD_DOWN: return KORVI_UI_IN_DOWN;
    case SDL_CONTROLLER_BUTTON_DPAD_LEFT: return KORVI_UI_IN_LEFT;
    case SDL_CONTROLLER_BUTTON_DPAD_RIGHT: return KORVI_UI_IN_RIGHT;
    default: return -1;
    }
}

}  // namespace

int sdl_event(const SDL_Event* e) {
    std::lock_guard<std::mutex> hold(lock());
    if (!g_ui || !e) return 0;
    const bool open = korvi_runtime_ui_is_open(g_ui);
    switch (e->type) {
    case SDL_KEYDOWN: {
        const SDL_Keycode key = e->key.keysym.sym;
        const bool ctrl = (e->key.keysym.mod & KMOD_CTRL) != 0;
        if (!e->key.repeat && (key == SDLK_F10 || (key == SDLK_l && ctrl))) {
            input(KORVI_UI_IN_CLOSE);
            return 1;
        }
        if (!open) return 0;
        const int code = key_code(key);
        if (code >= 0) korvi_runtime_ui_handle_input(g_ui, code, 1, e->key.repeat ? 1 : 0);
        return 1;
    }
    case SDL_CONTROLLERBUTTONDOWN: {
        const uint32_t chord = 1u << SDL_CONTROLLER_BUTTON_BACK | 1u << SDL_CONTROLLER_BUTTON_LEFTSTICK;
        const uint32_t before = g_pad_held;
        if (e->cbutton.button < 32) g_pad_held |= 1u << e->cbutton.button;
        if ((g_pad_held & chord) == chord && (before & chord) != chord) {
            input(KORVI_UI_IN_CLOSE);
            return 1;
        }
        if (!open) return 0;
        const int code = button_code(e->cbutton.button);
        if (code >= 0) korvi_runtime_ui_handle_input(g_ui, code, 1, 0);
        return 1;
    }
    case SDL_CONTROLLERBUTTONUP:
        if (e->cbutton.button < 32) g_pad_held &= ~(1u << e->cbutton.button);
        return open ? 1 : 0;
    case SDL_KEYUP:
    case SDL_TEXTINPUT:
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
    case SDL_MOUSEWHEEL:
    case SDL_CONTROLLERAXISMOTION: return open ? 1 : 0;
    default: return 0;
    }
}

}  // namespace kvu_psx
