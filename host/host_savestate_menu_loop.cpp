#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "debug/debug_server.h"
#include "host/host_globals.h"
#include "host/host_hotkeys.h"
#include "host/host_input.h"
#include "host/host_keymap.h"
#include "host/host_menus.h"
#include "host/host_osd.h"
#include "host/host_pad_ext.h"
#include "host/host_present.h"
#include "host/host_session.h"
#include "host/savestate.h"
#include "host/sdl/psx_sdl.h"

extern "C" {
int32_t psx_netplay_active(void);
int32_t psx_netplay_is_host(void);
int32_t psx_mod_netplay_savestates_supported(void);
}

namespace {

constexpr int kSlots = 12;
constexpr uint32_t kShiftMods = 0x0003;
// USB scancodes and SDL key codes of the menu's fixed keys.
enum : int { kScanRight = 79, kScanLeft = 80, kScanDown = 81, kScanUp = 82 };
enum : int { kKeyReturn = 0x0D, kKeyEscape = 0x1B, kKeyBackspace = 0x08, kKeySpace = 0x20 };
// SDL gamepad buttons in the PS1 layout.
enum : int { kPadCross = 0, kPadCircle = 1, kPadSquare = 2, kPadUp = 11, kPadDown = 12, kPadLeft = 13, kPadRight = 14 };
constexpr int kStickThreshold = 16000;
constexpr uint32_t kRepeatMs = 160;

struct MenuLoop {
    int open = 0;
    int slot = 0;
    int opener_scancode = 0;  // the key that opened the menu, ignored while it stays held
    int key_dir = 0;
    int held_dir = 0;
    uint32_t last_step_ms = 0;
    int square_was = 0, cross_was = 0, circle_was = 0;
};
MenuLoop s;

void close_menu() {
    s.open = 0;
    s.key_dir = 0;
    savestate_menu_sync_overlay();
    host_osd_push("Save states closed", 800);
}

void select_slot(int slot) {
    s.slot = ((slot % kSlots) + kSlots) % kSlots;
    savestate_menu_sync_overlay();
}

}  // namespace

int savestate_menu_is_open(void) { return s.open; }
int savestate_menu_slot(void) { return s.slot; }

void savestate_menu_sync_overlay(void) {
    const char* reason = nullptr;
    if (savestate_title_blocked() || !psx_mod_netplay_savestates_supported())
        reason = "SAVE STATES ARE UNAVAILABLE IN THIS GAME MODE";
    else if (psx_netplay_active() && !psx_netplay_is_host())
        reason = "ONLY THE NETPLAY HOST CAN SAVE OR LOAD";
    psx_savestate_menu_set_unavailable(reason);
    psx_savestate_menu_set_state(s.open, s.slot);
}

void savestate_menu_toggle(int opener_scancode) {
    if (s.open) {
        close_menu();
        return;
    }
    s.open = 1;
    s.opener_scancode = opener_scancode;
    s.key_dir = 0;
    s.held_dir = 0;
    s.square_was = s.cross_was = s.circle_was = 1;  // buttons held while opening do not act
    savestate_menu_sync_overlay();
}

int savestate_menu_submit(int save) {
    const int accepted = savestate_submit_slot(s.slot, save);
    if (accepted) {
        s.open = 0;
        savestate_menu_sync_overlay();
    }
    return accepted;
}

void savestate_menu_key(int keycode, int scancode, uint32_t modifiers, const uint8_t* keys) {
    if (!s.open) return;
    if (s.opener_scancode && scancode == s.opener_scancode && keys && keys[scancode]) return;
    s.opener_scancode = 0;
    if (keycode >= '1' && keycode <= '9') return select_slot(keycode - '1');
    if (keycode == '0') return select_slot(9);
    if (keycode == '-') return select_slot(10);
    if (keycode == '=') return select_slot(11);
    if (host_keymap_match_event(HOST_KEY_SAVE_STATE_MENU, keycode, scancode, modifiers) || keycode == kKeyEscape ||
        keycode == kKeyBackspace)
        return close_menu();
    if (scancode == kScanLeft || scancode == kScanUp) s.key_dir = -1;
    else if (scancode == kScanRight || scancode == kScanDown) s.key_dir = 1;
    else if (keycode == kKeyReturn || keycode == kKeySpace) savestate_menu_submit((modifiers & kShiftMods) ? 1 : 0);
    else if (keycode == 'l') savestate_menu_submit(0);
    else if (keycode == 's') savestate_menu_submit(1);
}

void savestate_menu_poll_nav(uint32_t now_ms, const uint8_t* keys, void* pad) {
    if (!s.open) return;
    auto key = [&](int scancode) { return keys && keys[scancode]; };
    auto button = [&](int b) { return pad && psx_sdl_gamepad_button(pad, b); };
    const int stick = pad ? psx_sdl_gamepad_axis(pad, 0) : 0;
    const bool prev = s.key_dir < 0 || key(kScanLeft) || key(kScanUp) || button(kPadLeft) || button(kPadUp) ||
                      stick < -kStickThreshold;
    const bool next = s.key_dir > 0 || key(kScanRight) || key(kScanDown) || button(kPadRight) || button(kPadDown) ||
                      stick > kStickThreshold;
    s.key_dir = 0;
    const int dir = next ? 1 : prev ? -1 : 0;
    if (dir != s.held_dir) {
        s.held_dir = dir;
        if (dir) {
            select_slot(s.slot + dir);
            s.last_step_ms = now_ms;
        }
    } else if (dir && now_ms - s.last_step_ms >= kRepeatMs) {
        select_slot(s.slot + dir);
        s.last_step_ms = now_ms;
    }
    const int square = button(kPadSquare), cross = button(kPadCross), circle = button(kPadCircle);
    const bool square_edge = square && !s.square_was, cross_edge = cross && !s.cross_was;
    const bool circle_edge = circle && !s.circle_was;
    s.square_was = square;
    s.cross_was = cross;
    s.circle_was = circle;
    if (square_edge) {
        if (savestate_submit_slot(s.slot, 1)) {
            s.open = 0;
            savestate_menu_sync_overlay();
        }
    } else if (cross_edge) {
        savestate_menu_submit(0);
    } else if (circle_edge) {
        close_menu();
    }
}

void savestate_menu_host_pause_loop(void) {
    while (s.open) {
        PsxHostEvent e;
        while (host_loop_poll_event(&e)) {
            if (e.type == PSX_EVENT_KEY_DOWN && !e.repeat)
                savestate_menu_key(e.keycode, e.scancode, e.sdl_modifiers, host_keyboard_state());
        }
        savestate_menu_poll_nav(uint32_t(psx_sdl_ticks_ms()), host_keyboard_state(), g_players[0].gamepad);
        debug_server_poll();  // the game is held, the debug server is not
        if (psx_crash_trace_stop_requested()) break;  // the held frame ends the session
        host_present_held_frame();
        std::this_thread::sleep_for(std::chrono::milliseconds(8));
    }
    host_present_after_pause();
    host_loop_exit_input_reset();
}
