#include "host/host_pad_shortcuts.h"

#include "host/host_cadence.h"
#include "host/host_config.h"
#include "host/host_hotkeys.h"
#include "host/host_input.h"
#include "host/mods/mod_interface.h"
#include "host/psx_input_map.h"
#include "host/psx_rewind.h"
#include "host/sdl/psx_sdl.h"
#include "host/sdl/psx_sdl_mouse.h"

namespace {

constexpr int kPadButtons = 26;
constexpr int kPadAxes = 6;

int32_t s_codes[4] = {kHotkeyDefaults[0], kHotkeyDefaults[1], kHotkeyDefaults[2], kHotkeyDefaults[3]};
int s_title_direct = -1;
uint32_t s_claim_latched;
bool s_savestate_was, s_rewind_was;

bool rewind_usable() { return psx_rewind_enabled() && !psx_rewind_title_blocked(); }

// Player 1's gamepad as bits and axes; false without one.
bool read_player1_pad(uint32_t* buttons, int16_t axes[kPadAxes]) {
    *buttons = 0;
    for (int a = 0; a < kPadAxes; a++) axes[a] = 0;
    void* pad = g_players[0].gamepad;
    if (!pad) return false;
    for (int b = 0; b < kPadButtons; b++)
        if (psx_sdl_gamepad_button(pad, b)) *buttons |= 1u << b;
    for (int a = 0; a < kPadAxes; a++) axes[a] = int16_t(psx_sdl_gamepad_axis(pad, a));
    return true;
}

// A one-button chord: the button's mask, else 0.
uint32_t single_button(int32_t code) {
    if (code <= 1000) return 0;
    const uint32_t mask = uint32_t(code - 1000);
    if (mask >> kPadButtons || (mask & (mask - 1))) return 0;
    return mask;
}

// The press edge of a shortcut: held now and not on the last poll.
bool pressed_edge(int shortcut, bool* was) {
    const bool down = hotkey_shortcut_down(shortcut, s_codes[shortcut]) != 0;
    const bool edge = down && !*was;
    *was = down;
    return edge;
}

}  // namespace

void host_pad_shortcuts_configure(const int32_t codes[4], int title_direct_shortcut) {
    for (int i = 0; i < 4; i++) s_codes[i] = codes[i];
    s_title_direct = title_direct_shortcut;
}

int32_t host_pad_shortcut_code(int shortcut) { return shortcut >= 0 && shortcut < 4 ? s_codes[shortcut] : 0; }

uint32_t host_direct_shortcut_allowed(void) {
    const uint32_t title = s_title_direct >= 0 && s_title_direct < 4 ? 1u << s_title_direct : 0;
    return title | host_mod_state().direct_shortcut_mask;
}

bool pad_shortcut_direct(int shortcut, uint32_t allowed, bool rewind_usable) {
    if (shortcut < 0 || shortcut > 3 || !(allowed >> shortcut & 1)) return false;
    return shortcut != PAD_SHORTCUT_REWIND || rewind_usable;
}

uint32_t pad_shortcut_claims(const int32_t codes[4], uint32_t allowed, bool rewind_usable) {
    uint32_t claimed = 0;
    for (int i = 0; i < 4; i++)
        if (pad_shortcut_direct(i, allowed, rewind_usable)) claimed |= single_button(codes[i]);
    return claimed;
}

int hotkey_shortcut_down(int shortcut, int32_t code) {
    uint32_t buttons;
    int16_t axes[kPadAxes];
    if (!read_player1_pad(&buttons, axes)) return 0;
    const bool direct = pad_shortcut_direct(shortcut, host_direct_shortcut_allowed(), rewind_usable());
    return hotkey_code_held(code, direct, buttons, axes) ? 1 : 0;
}

void host_pad_shortcut_claims_frame(void) {
    const uint32_t claimed = pad_shortcut_claims(s_codes, host_direct_shortcut_allowed(), rewind_usable());
    uint32_t pressed;
    int16_t axes[kPadAxes];
    read_player1_pad(&pressed, axes);
    s_claim_latched = (s_claim_latched | claimed) & pressed;
    g_p1_claimed_buttons = s_claim_latched | claimed;
}

void savestate_menu_poll_toggle_buttons(void) {
    if (!pressed_edge(PAD_SHORTCUT_SAVE_STATE_MENU, &s_savestate_was) || psx_rewind_is_open()) return;
    psx_local_mouse_reset();
    savestate_menu_toggle(0);
}

void rewind_poll_toggle_buttons(void) {
    if (!pressed_edge(PAD_SHORTCUT_REWIND, &s_rewind_was) || psx_rewind_is_open()) return;
    psx_local_mouse_reset();
    psx_rewind_toggle();
}

void host_pad_shortcuts_session_reset(void) {
    s_claim_latched = 0;
    s_savestate_was = s_rewind_was = false;
    g_p1_claimed_buttons = 0;
}
