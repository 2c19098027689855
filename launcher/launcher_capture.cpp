#include "launcher/launcher_capture.h"

#include <SDL.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "launcher/binds/launcher_binds.h"
#include "launcher/launcher_input.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_platform.h"

namespace {

// The D-pad button each of the PS1's first four inputs (up, down, left, right) accepts.
constexpr int kExpect[4] = {SDL_CONTROLLER_BUTTON_DPAD_UP, SDL_CONTROLLER_BUTTON_DPAD_DOWN,
                            SDL_CONTROLLER_BUTTON_DPAD_LEFT, SDL_CONTROLLER_BUTTON_DPAD_RIGHT};
constexpr int kAxisThreshold = 20000;

LauncherGamepadState g_pads[8];
int g_pad_count;
bool g_escape_seen;

bool console_is(const LauncherModel* m, const char* id) { return m->console_id && std::strcmp(m->console_id, id) == 0; }

int capture_player(const LauncherModel* m) { return std::clamp(m->config_player, 0, 7); }

bool store_into_assist(const LauncherModel* m) { return m->assist && (m->assist_capture || !console_is(m, "psx")); }

// The player's pad: its device id, else the connected pad with its remembered id. False when it has none.
bool player_pad(const LauncherModel* m, int p, uint32_t* id) {
    if (m->player_pad_device[p] != 0) {
        *id = uint32_t(m->player_pad_device[p]);
        return true;
    }
    if (m->settings.player_source[p] != 2 || !m->settings.player_pad_id[p][0]) return false;
    for (int i = 0; i < g_pad_count; i++)
        if (std::strcmp(g_pads[i].guid, m->settings.player_pad_id[p]) == 0) {
            *id = g_pads[i].id;
            return true;
        }
    return false;
}

void end_all(LauncherModel* m) {
    launcher_model_cancel_capture(m);
    launcher_model_cancel_hk_capture(m);
    launcher_model_cancel_camera_capture(m);
}

void advance(LauncherModel* m) {
    if (m->map_all_active) launcher_model_map_all_advance(m);
    else launcher_model_cancel_capture(m);
}

void bind_key(LauncherModel* m, int code) {
    const int p = capture_player(m);
    if (m->assist_capture || store_into_assist(m)) launcher_model_set_captured_key(m, code);
    else if (m->binding_store_kind > 1) launcher_binds_set_button_slot(m, p + 1, m->capture_index, m->capture_slot, code);
    else launcher_binds_set_button(m, p + 1, m->capture_index, code);
    advance(m);
}

void key_down(LauncherModel* m, const SDL_KeyboardEvent& key) {
    const SDL_Scancode sc = key.keysym.scancode;
    if (sc == SDL_SCANCODE_ESCAPE) {
        end_all(m);
        g_escape_seen = true;
        return;
    }
    if (sc == SDL_SCANCODE_BACKSPACE && !key.repeat) {
        if (m->camera_capture_active) {
            launcher_binds_set_camera(m, m->camera_capture_index, 0);
            m->camera_capture_active = 0;
        } else if (m->hotkey_capture_active) {
            launcher_binds_set_hotkey(m, m->hotkey_capture_index, 0, 0);
            m->hotkey_capture_active = 0;
        } else if (m->capture_from_pad) {
            if (m->assist_capture || store_into_assist(m)) launcher_model_set_captured_pad(m, 0);
            else launcher_binds_set_pad_button(m, capture_player(m) + 1, m->capture_index, 0, 0, 0);
            advance(m);
        } else {
            bind_key(m, 0);
        }
        return;
    }
    if (m->camera_capture_active) {
        launcher_binds_set_camera(m, m->camera_capture_index, int(sc));
        m->camera_capture_active = 0;
        return;
    }
    if (m->hotkey_capture_active) {
        if (sc >= SDL_SCANCODE_LCTRL && sc <= SDL_SCANCODE_RGUI) return;  // modifiers may be held first
        launcher_binds_set_hotkey(m, m->hotkey_capture_index, key.keysym.sym, key.keysym.mod);
        m->hotkey_capture_active = 0;
        return;
    }
    if (m->capture_from_pad || (key.repeat && m->map_all_active)) return;
    bind_key(m, int(sc));
}

void bind_pad(LauncherModel* m, int kind, int code, int direction, int assist_value) {
    if (store_into_assist(m)) launcher_model_set_captured_pad(m, assist_value);
    else launcher_binds_set_pad_button(m, capture_player(m) + 1, m->capture_index, kind, code, direction);
    advance(m);
}

void pad_event(LauncherModel* m, const SDL_Event& e) {
    const bool button_down = e.type == SDL_CONTROLLERBUTTONDOWN;
    const uint32_t which = uint32_t(e.type == SDL_CONTROLLERAXISMOTION ? e.caxis.which : e.cbutton.which);
    if (m->assist && m->assist_capture) {
        int value = -1;
        if (button_down) {
            const uint32_t mask = launcher_input_gamepad_button_mask(which) | (1u << e.cbutton.button);
            if ((mask & (mask - 1)) != 0) value = 1000 + int(mask);
            else if (e.cbutton.button != SDL_CONTROLLER_BUTTON_BACK)
                value = launcher_model_assist_pad_button_capture_binding(m, m->capture_index, e.cbutton.button);
        } else if (e.type == SDL_CONTROLLERAXISMOTION && std::abs(int(e.caxis.value)) >= kAxisThreshold) {
            value = 100 + 2 * e.caxis.axis + (e.caxis.value > 0 ? 1 : 0);
        }
        if (value >= 0) {
            launcher_model_set_captured_pad(m, value);
            launcher_model_cancel_capture(m);
        }
        return;
    }
    const int p = capture_player(m);
    uint32_t id = 0;
    if (player_pad(m, p, &id)) {
        if (which != id) return;
    } else if (console_is(m, "psx") || console_is(m, "n64")) {
        return;
    }
    if (m->capture_wait_release) {
        if (launcher_input_gamepad_at_rest(which)) m->capture_wait_release = 0;
        return;
    }
    const bool psx = console_is(m, "psx");
    const int index = m->capture_index;
    if (button_down) {
        const int b = e.cbutton.button;
        const bool dpad = b >= SDL_CONTROLLER_BUTTON_DPAD_UP && b <= SDL_CONTROLLER_BUTTON_DPAD_RIGHT;
        if (psx && ((index >= 0 && index < 4) ? b != kExpect[index] : dpad)) return;
        bind_pad(m, 1, b, 0, b + 1);
    } else if (e.type == SDL_CONTROLLERAXISMOTION) {
        const int axis = e.caxis.axis;
        if (std::abs(int(e.caxis.value)) < kAxisThreshold) return;
        // Only the stick directions take stick axes; the other inputs can take the triggers.
        if (psx && !(index >= 16 && index <= 23) && axis <= SDL_CONTROLLER_AXIS_RIGHTY) return;
        const bool positive = e.caxis.value >= 0;
        bind_pad(m, 2, axis, positive ? 1 : -1, 100 + 2 * axis + (positive ? 1 : 0));
    }
}

}  // namespace

bool launcher_capture_event(LauncherModel* m, const SDL_Event* event) {
    if (!m->capture_active && !m->hotkey_capture_active && !m->camera_capture_active) return false;
    const SDL_Event& e = *event;
    if (e.type == SDL_KEYDOWN) {
        key_down(m, e.key);
    } else if (e.type == SDL_MOUSEBUTTONDOWN) {
        if (m->capture_active && !m->capture_from_pad && m->binding_store_kind > 1 && m->capture_mouse_ok &&
            e.button.button >= 1 && e.button.button <= 5) {
            launcher_binds_set_button_slot(m, capture_player(m) + 1, m->capture_index, m->capture_slot,
                                           0x200 + e.button.button);
            advance(m);
        }
    } else if (e.type == SDL_CONTROLLERBUTTONDOWN || e.type == SDL_CONTROLLERAXISMOTION) {
        if (m->capture_active && m->capture_from_pad) pad_event(m, e);
    } else if (e.type == SDL_CONTROLLERBUTTONUP) {
        if (m->capture_active && m->capture_from_pad && m->capture_wait_release &&
            launcher_input_gamepad_at_rest(e.cbutton.which))
            m->capture_wait_release = 0;
    }
    return true;
}

bool launcher_capture_take_escape() {
    const bool seen = g_escape_seen;
    g_escape_seen = false;
    return seen;
}

const LauncherGamepadState* launcher_capture_pads(int* count) {
    *count = g_pad_count;
    return g_pads;
}

void launcher_capture_poll(LauncherModel* m, const LauncherGamepadState* pads, int count) {
    g_pad_count = pads ? std::clamp(count, 0, 8) : 0;
    if (g_pad_count) std::memcpy(g_pads, pads, sizeof(LauncherGamepadState) * size_t(g_pad_count));
    if (!m->capture_active || !m->capture_from_pad) return;
    const int p = capture_player(m);
    uint32_t id = 0;
    const bool known = player_pad(m, p, &id);
    if (m->capture_wait_release) {
        if (known && launcher_input_gamepad_at_rest(id)) m->capture_wait_release = 0;
        if (m->capture_wait_release) return;
    }
    const int index = m->capture_index;
    if (index < 0 || index > 3 || !console_is(m, "psx") || !known) return;
    if (launcher_input_gamepad_button_mask(id) & (1u << kExpect[index])) {
        launcher_binds_set_pad_button(m, p + 1, index, 1, kExpect[index], 0);
        advance(m);
    }
}
