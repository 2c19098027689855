#include "launcher/launcher_input.h"

#include <algorithm>
#include <cstring>

#include "launcher/launcher_console_profile.h"
#include "launcher/launcher_model.h"

const int kPsxGamepadBindOrder[24] = {0, 1, 2, 3, 16, 17, 18, 19, 6, 5, 7, 4, 20, 21, 22, 23, 8, 9, 10, 11, 14, 15, 12, 13};

namespace {

constexpr const char* kHotkeyNames[20] = {
    "Fullscreen",   "Reset",         "Pause",           "Pause (dimmed)", "Fast-forward",     "Window bigger",
    "Window smaller", "Volume up",   "Volume down",     "FPS readout",    "Toggle renderer",  "Solar level up",
    "Solar level down", "Resume live solar", "Rewind",  "Save states menu", "Open launcher", "Fast-forward toggle",
    "Quick save",   "Quick load"};

int player(int index) { return std::clamp(index, 0, 7); }

// The coupling of controller mode and source applies only without a mode list in the profile (none is modelled).
bool mode_coupling(const LauncherModel* m) { return m->offer_pad_modes && m->offer_multitap_analog; }

void couple_mode(LauncherModel* m, int p) {
    if (!mode_coupling(m)) return;
    if (m->settings.player_source[p] == 1) m->settings.pad_mode[p] = 2;
    else if (m->settings.player_source[p] == 2) m->settings.pad_mode[p] = 1;
}

int capture_count(const LauncherModel* m) {
    return m->console_id ? std::min(m->bindable_buttons, 24) : 12;
}

void start_capture(LauncherModel* m, int input, int slot, bool from_pad) {
    m->capture_active = 1;
    m->capture_index = input;
    m->capture_slot = slot;
    m->capture_mouse_ok = 1;
    m->capture_from_pad = from_pad;
    m->capture_wait_release = from_pad;
    m->camera_capture_active = 0;
    m->assist_capture = 0;
    m->hotkey_capture_active = 0;
}

void pad_capture(LauncherModel* m, int input) {
    if (input < 0 || input >= capture_count(m)) {
        if (m->capture_active) m->capture_from_pad = 1;
        return;
    }
    start_capture(m, input, 0, true);
}

bool gamepad_player(const LauncherModel* m, int p) {
    return m->settings.player_source[p] == 2 && m->settings.player_pad_id[p][0];
}

void capture_map_all_input(LauncherModel* m, int input) {
    const int p = player(m->config_player);
    m->map_all_from_pad = gamepad_player(m, p);
    if (m->map_all_from_pad) pad_capture(m, input);
    else if (input >= 0 && input < capture_count(m)) start_capture(m, input, 0, false);
}

}  // namespace

const char* launcher_psx_input_name(int input) {
    return input >= 0 && input < 24 ? launcher_console_profile("psx")->input_names[input] : nullptr;
}

void launcher_model_set_source(LauncherModel* m, int index, int source, int device, const char* name, const char* id) {
    const int p = player(index);
    m->settings.player_source[p] = source;
    if (source == 2) {
        m->player_pad_device[p] = device;
        m->settings.player_pad_slot[p] = device + 1;
        safe_copy(m->player_pad_name[p], sizeof m->player_pad_name[p], name ? name : "Gamepad");
        safe_copy(m->settings.player_pad_id[p], sizeof m->settings.player_pad_id[p], id ? id : "");
    } else {
        m->player_pad_device[p] = 0;
        m->settings.player_pad_slot[p] = 0;
        m->player_pad_name[p][0] = 0;
        m->settings.player_pad_id[p][0] = 0;
    }
    couple_mode(m, p);
}

void launcher_model_open_config(LauncherModel* m, int index) {
    m->config_player = player(index);
    launcher_model_set_view(m, kViewController);
}

void launcher_model_cycle_player_src(LauncherModel* m, int index) {
    const int p = player(index);
    m->settings.player_source[p] = (m->settings.player_source[p] + 1) % 3;
    couple_mode(m, p);
}

void launcher_model_set_pad_mode(LauncherModel* m, int port, int mode) {
    if (!mode_coupling(m)) return;
    const int p = std::clamp(port, 0, 1);
    if (m->settings.player_source[p] == 1) {
        if (mode == 2) m->settings.pad_mode[p] = 2;
    } else {
        m->settings.pad_mode[p] = std::clamp(mode, 1, 2);
    }
}

int launcher_model_active_button_count(const LauncherModel* m, int port) {
    (void)port;  // no console here lists per-mode button counts
    return capture_count(m);
}

void launcher_model_deadzone_delta(LauncherModel* m, int index, int delta) {
    int32_t& dz = m->settings.player_deadzone[player(index)];
    dz = std::clamp(dz + delta, 0, 100);
}

void launcher_model_set_deadzone(LauncherModel* m, int index, int value) {
    m->settings.player_deadzone[player(index)] = std::clamp(value, 0, 100);
}

void launcher_model_set_mouse_source(LauncherModel* m, int on) {
    if (!m->offer_mouse) return;
    launcher_model_set_source(m, 0, 1, 0, nullptr, nullptr);
    m->settings.mouse_enabled = on ? 1 : 0;
}

void launcher_model_set_mouse_sensitivity(LauncherModel* m, float s) {
    m->settings.mouse_sensitivity = std::clamp(s, 0.01f, 0.5f);
}

void launcher_model_toggle_mouse_invert_x(LauncherModel* m) { m->settings.mouse_invert_x = !m->settings.mouse_invert_x; }
void launcher_model_toggle_mouse_invert_y(LauncherModel* m) { m->settings.mouse_invert_y = !m->settings.mouse_invert_y; }

void launcher_model_set_mouse_bind(LauncherModel* m, int button, int pad_button) {
    if (button < 0 || button > 2) return;
    m->settings.mouse_bind[button] = pad_button < 0 ? -1 : pad_button;
}

void launcher_model_set_gyro_sensitivity(LauncherModel* m, float s) {
    if (m->offer_gyro) m->settings.gyro_sensitivity = std::clamp(s, 0.25f, 4.0f);
}

void launcher_model_begin_capture(LauncherModel* m, int input) { launcher_model_begin_capture_slot(m, input, 0); }

void launcher_model_begin_capture_slot(LauncherModel* m, int input, int slot) {
    if (input < 0 || input >= capture_count(m)) return;
    start_capture(m, input, slot == 1 ? 1 : 0, false);
}

void launcher_model_begin_pad_capture(LauncherModel* m, int input) { pad_capture(m, input); }

void launcher_model_begin_map_all(LauncherModel* m) {
    if (!launcher_model_is_psx(m)) return;
    m->map_all_step = 0;
    m->map_all_active = 1;
    m->map_all_from_pad = 0;
    capture_map_all_input(m, 0);
}

void launcher_model_map_all_advance(LauncherModel* m) {
    if (!m->map_all_active) return;
    if (++m->map_all_step > 23) {
        m->map_all_active = m->map_all_from_pad = m->capture_active = m->capture_from_pad = 0;
        m->map_all_step = 0;
        return;
    }
    capture_map_all_input(m, kPsxGamepadBindOrder[m->map_all_step]);
}

void launcher_model_begin_assist_capture(LauncherModel* m, int shortcut, int from_pad) {
    if (shortcut < 0 || shortcut >= m->shortcut_count) return;
    m->capture_active = 1;
    m->assist_capture = 1;
    m->hotkey_capture_active = 0;
    m->capture_from_pad = from_pad ? 1 : 0;
    m->capture_wait_release = m->capture_from_pad;
    m->capture_index = shortcut;
    m->capture_slot = 0;
}

int launcher_model_assist_pad_button_capture_binding(const LauncherModel* m, int shortcut, int pad_button) {
    if (pad_button < 0 || pad_button >= 32) return 0;
    if (shortcut == m->direct_shortcut_index) return 1000 + int(1u << pad_button);
    return pad_button + 1;
}

namespace {

// The player whose settings-held bindings the page edits, and whether the index fits its button count.
void store_captured(LauncherModel* m, int value, bool from_pad) {
    if (!m->capture_active || bool(m->capture_from_pad) != from_pad) return;
    const int index = m->capture_index;
    if (m->assist_capture) {
        if (index >= 0 && index < m->shortcut_count)
            (from_pad ? m->settings.assist_pad_binds : m->settings.assist_key_binds)[index] = value;
        return;
    }
    const int p = player(m->config_player);
    if (index >= 0 && index < launcher_model_active_button_count(m, p == 0 ? 0 : 1))
        (from_pad ? m->settings.pad_binds : m->settings.key_binds)[p][index] = value;
}

}  // namespace

void launcher_model_set_captured_key(LauncherModel* m, int code) { store_captured(m, code, false); }
void launcher_model_set_captured_pad(LauncherModel* m, int value) { store_captured(m, value, true); }

void launcher_model_cancel_capture(LauncherModel* m) {
    m->capture_active = m->assist_capture = m->capture_from_pad = 0;
    m->map_all_active = m->map_all_from_pad = 0;
    m->map_all_step = 0;
    m->capture_wait_release = 0;
}

void launcher_model_begin_hk_capture(LauncherModel* m, int hotkey) {
    if (hotkey < 0 || hotkey > 19) return;
    m->capture_active = 0;
    m->camera_capture_active = 0;
    m->hotkey_capture_active = 1;
    m->hotkey_capture_index = hotkey;
}

void launcher_model_cancel_hk_capture(LauncherModel* m) { m->hotkey_capture_active = 0; }

void launcher_model_begin_camera_capture(LauncherModel* m, int control) {
    if (control < 0 || control > 11) return;
    m->capture_active = m->capture_from_pad = m->hotkey_capture_active = 0;
    m->camera_capture_active = 1;
    m->camera_capture_index = control;
}

void launcher_model_cancel_camera_capture(LauncherModel* m) { m->camera_capture_active = 0; }

void launcher_model_reset_player_bindings(LauncherModel* m, int index) {
    if (!m->bindings_in_settings || !m->has_defaults) return;
    const int p = player(index);
    std::memcpy(m->settings.key_binds[p], m->defaults.key_binds[p], sizeof m->settings.key_binds[p]);
    std::memcpy(m->settings.pad_binds[p], m->defaults.pad_binds[p], sizeof m->settings.pad_binds[p]);
}

void launcher_model_reset_assist_bindings(LauncherModel* m) {
    std::memcpy(m->settings.assist_key_binds, m->shortcut_key_defaults, sizeof m->settings.assist_key_binds);
    std::memcpy(m->settings.assist_pad_binds, m->shortcut_pad_defaults, sizeof m->settings.assist_pad_binds);
}

const char* launcher_model_player_src_label(const LauncherModel* m, int index) {
    const int p = player(index);
    switch (m->settings.player_source[p]) {
        case 2:
            if (m->player_pad_name[p][0] && std::strcmp(m->player_pad_name[p], "Gamepad") != 0)
                return m->player_pad_name[p];
            return m->settings.player_pad_id[p][0] ? m->settings.player_pad_id[p] : "Gamepad";
        case 1:
            return p == 0 && m->offer_mouse && m->settings.mouse_enabled ? "Keyboard + Mouse" : "Keyboard";
        default:
            return "None";
    }
}

// The names of the generic profile (any console the profile table does not name).
const char* launcher_button_name(int i) { return launcher_profile_input_name(launcher_console_profile("generic"), i); }

const char* launcher_hotkey_name(int i) { return i >= 0 && i < 20 ? kHotkeyNames[i] : "?"; }
