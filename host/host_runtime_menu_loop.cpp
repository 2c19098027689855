// The frontend side of the game menu of multi-disc games: player 1's Back + Left Stick chord opens it, and while it
// is open the game holds and this loop feeds it keys and pad buttons and keeps the window presented.
#include <chrono>
#include <thread>

#include "host/host_audio.h"
#include "host/host_dynres.h"
#include "host/host_globals.h"
#include "host/host_hotkeys.h"
#include "host/host_input.h"
#include "host/host_keymap.h"
#include "host/host_pad_ext.h"
#include "host/host_present.h"
#include "host/psx_rewind.h"
#include "host/psx_runtime_menu.h"
#include "host/sdl/psx_sdl.h"
#include "render/gpu_gl_renderer.h"

namespace {

enum : int { kScanRight = 79, kScanLeft = 80, kScanDown = 81, kScanUp = 82 };
enum : int { kKeyReturn = 0x0D, kKeyEscape = 0x1B, kKeyBackspace = 0x08, kKeySpace = 0x20 };
enum : int { kPadSouth = 0, kPadEast = 1, kPadBack = 4, kPadLeftStick = 7, kPadUp = 11, kPadDown = 12, kPadLeft = 13,
             kPadRight = 14 };

bool s_chord_was;

bool button(void* pad, int b) { return pad && psx_sdl_gamepad_button(pad, b); }
bool chord_held(void* pad) { return button(pad, kPadBack) && button(pad, kPadLeftStick); }

int key_code(const PsxHostEvent& e) {
    if (e.keycode == kKeyBackspace || e.keycode == kKeyEscape) return 1;
    if (e.scancode == kScanUp) return 2;
    if (e.scancode == kScanDown) return 3;
    if (e.scancode == kScanLeft) return 4;
    if (e.scancode == kScanRight) return 5;
    if (e.keycode == kKeyReturn || e.keycode == kKeySpace) return 6;
    return -1;
}

void runtime_menu_host_loop() {
    host_audio_set_paused(1);
    const struct {
        int button, code;
    } pad_map[] = {{kPadEast, 1}, {kPadUp, 2}, {kPadDown, 3}, {kPadLeft, 4}, {kPadRight, 5}, {kPadSouth, 6}};
    void* pad = g_players[0].gamepad;
    bool was[6], chord_was = chord_held(pad);  // buttons held while opening do not act
    for (int i = 0; i < 6; i++) was[i] = button(pad, pad_map[i].button);
    while (psx_runtime_menu_is_open()) {
        PsxHostEvent e;
        while (!g_headless && psx_runtime_menu_is_open() && host_loop_poll_event(&e)) {
            if (e.type != PSX_EVENT_KEY_DOWN) continue;
            if (!e.repeat && host_keymap_match_event(HOST_KEY_OPEN_LAUNCHER, e.keycode, e.scancode, e.sdl_modifiers)) {
                psx_runtime_menu_close();
                break;
            }
            const int code = key_code(e);
            if (code >= 0) psx_runtime_menu_input(code, e.repeat);
        }
        pad = g_players[0].gamepad;
        const bool chord = chord_held(pad);
        if (chord && !chord_was) psx_runtime_menu_close();
        chord_was = chord;
        for (int i = 0; i < 6 && psx_runtime_menu_is_open(); i++) {
            const bool down = button(pad, pad_map[i].button);
            if (down && !was[i]) psx_runtime_menu_input(pad_map[i].code, 0);
            was[i] = down;
        }
        if (!g_headless) host_present_held_frame();
        std::this_thread::sleep_for(std::chrono::milliseconds(g_headless ? 1 : 8));
    }
    s_chord_was = chord_held(g_players[0].gamepad);  // a chord still held does not reopen the menu
    host_audio_set_paused(0);
    g_audio_cycle_resync = 1;
    host_present_after_pause();
    dynres_note_load_hold();
    host_loop_exit_input_reset();
    // The window still shows the menu over the held picture: the next frames are drawn even if VRAM is unchanged.
    if (g_gl_active) gl_renderer_invalidate_present();
}

}  // namespace

void runtime_menu_host_frame(void) {
    if (!g_headless) {
        const bool chord = chord_held(g_players[0].gamepad);
        if (chord && !s_chord_was && !savestate_menu_is_open() && !psx_rewind_is_open()) psx_runtime_menu_open();
        s_chord_was = chord;
    }
    if (psx_runtime_menu_is_open()) runtime_menu_host_loop();
}
