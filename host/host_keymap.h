// The host hotkey map: thirteen host actions bound to keys with modifiers, read from the "KeyMap" section of the
// hotkey file (config.ini), with built-in defaults for every action the file does not mention. Keys are SDL key
// codes and scancodes, modifiers SDL's modifier bits; only the Shift, Ctrl and Alt groups count.
#pragma once
#include <cstddef>
#include <cstdint>

enum HostKeymapAction {
    HOST_KEY_FULLSCREEN = 0,
    HOST_KEY_TURBO,
    HOST_KEY_VOLUME_UP,
    HOST_KEY_VOLUME_DOWN,
    HOST_KEY_DISPLAY_PERF,
    HOST_KEY_REWIND,
    HOST_KEY_SAVE_STATE_MENU,
    HOST_KEY_SCANLINES,
    HOST_KEY_TURBO_TOGGLE,
    HOST_KEY_CAPTURE_MARK,
    HOST_KEY_OPEN_LAUNCHER,
    HOST_KEY_QUICK_SAVE,
    HOST_KEY_QUICK_LOAD,
    HOST_KEY_ACTION_COUNT
};

extern "C" {
int host_keymap_load(const char* path);
int host_keymap_match_event(int action, int keycode, int scancode, uint32_t modifiers);
int host_keymap_match(int action, int keycode, uint32_t modifiers);
int host_keymap_down(int action, const uint8_t* key_state, uint32_t modifiers);
const char* host_keymap_label(int action, char* buffer, size_t size);
}
