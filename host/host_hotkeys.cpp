#include "host/host_hotkeys.h"

#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "debug/debug_server.h"
#include "host/host_cadence.h"
#include "host/host_diagnostics.h"
#include "host/host_globals.h"
#include "host/host_input.h"
#include "host/host_keymap.h"
#include "host/host_menu_host.h"
#include "host/host_osd.h"
#include "host/host_pad_ext.h"
#include "host/host_present.h"
#include "host/host_session.h"
#include "host/mods/mod_interface.h"
#include "host/netplay/netplay_start.h"
#include "host/psx_disc_tray.h"
#include "host/psx_rewind.h"
#include "host/psx_runtime_menu.h"
#include "host/savestate.h"
#include "host/sdl/psx_sdl.h"
#include "host/sdl/psx_sdl_mouse.h"
#include "render/gpu_gl_renderer.h"

extern "C" {
int32_t psx_netplay_active(void);
int32_t psx_netplay_is_host(void);
int psx_netplay_request_save(int slot);
int psx_netplay_request_load(int slot);
int32_t psx_mod_netplay_savestates_supported(void);
}

namespace {

// USB scancodes of the fixed navigation keys.
enum : int {
    kScanRight = 79,
    kScanLeft = 80,
    kScanReturn = 40,
    kScanEscape = 41,
    kScanBackspace = 42,
    kScanSpace = 44,
};
constexpr int kKeyEscape = 0x1B;
// SDL gamepad buttons in the PS1 layout: Cross a, Circle b, Select back, R3 right stick, d-pad left and right.
enum : int { kPadCross = 0, kPadCircle = 1, kPadSelect = 4, kPadR3 = 8, kPadLeft = 13, kPadRight = 14 };
constexpr int kStickX = 0;
constexpr int kStickThreshold = 16000;

bool key_held(const uint8_t* keys, int scancode) { return keys && keys[scancode]; }

// The game menu's key pressed where no menu can open: the player is told why, on screen each time and once in the log.
void game_menu_unavailable() {
    static const char kWhy[] = "The game menu needs the OpenGL renderer (launcher: Settings > Display > Renderer)";
    host_osd_push(kWhy, 3000);
    static bool said = false;
    if (!said) std::fprintf(stderr, "vexlan: %s\n", kWhy);
    said = true;
}

void toggle_fullscreen() {
    const bool was = host_present_fullscreen();
    if (host_toggle_fullscreen() != 0) {
        host_osd_push("Fullscreen change failed", 1500);
        return;
    }
    host_osd_push(was ? "Windowed" : "Fullscreen", 1500);
}

void rewind_poll_nav(uint32_t now_ms) {
    const uint8_t* keys = host_keyboard_state();
    void* pad = g_players[0].gamepad;
    const int stick = pad ? psx_sdl_gamepad_axis(pad, kStickX) : 0;
    auto button = [&](int b) { return pad && psx_sdl_gamepad_button(pad, b); };
    const int left = button(kPadLeft) || key_held(keys, kScanLeft) || stick < -kStickThreshold;
    const int right = button(kPadRight) || key_held(keys, kScanRight) || stick > kStickThreshold;
    const int accept = button(kPadCross) || key_held(keys, kScanReturn) || key_held(keys, kScanSpace);
    const int cancel = button(kPadCircle) || button(kPadSelect) || button(kPadR3) || key_held(keys, kScanEscape) ||
                       key_held(keys, kScanBackspace);
    psx_rewind_nav_held(left, right, accept, cancel, now_ms);
}

}  // namespace

void load_host_keymap(const std::string& exe_dir) {
    std::error_code ec;
    const std::filesystem::path beside = std::filesystem::path(exe_dir) / "config.ini";
    if (!exe_dir.empty() && std::filesystem::is_regular_file(beside, ec)) {
        host_keymap_load(beside.c_str());
    } else if (std::filesystem::is_regular_file("config.ini", ec)) {
        host_keymap_load("config.ini");
    } else {
        host_keymap_load(nullptr);
    }
}

int savestate_submit_slot(int slot, int save) {
    if (savestate_title_blocked() || !psx_mod_netplay_savestates_supported()) {
        host_osd_push("Save states are unavailable in this game mode", 1800);
        return 0;
    }
    if (slot == SAVESTATE_QUICK_SLOT && psx_netplay_active()) {
        host_osd_push("Use the Save states menu during netplay", 1800);
        return 0;
    }
    if (psx_netplay_active()) {  // every machine of the match saves or loads together, at the host's request
        if (!psx_netplay_is_host()) {
            host_osd_push("Save states are host-only in netplay", 1500);
            return 0;
        }
        if (save) return psx_netplay_request_save(slot);
        host_loop_exit_input_reset();  // keys held to confirm the load are kept from the loaded game
        return psx_netplay_request_load(slot);
    }
    if (save) return savestate_request_save(slot);
    if (!savestate_slot_exists(slot)) {
        char text[64];
        if (slot == SAVESTATE_QUICK_SLOT)
            std::snprintf(text, sizeof text, "No quick save exists");
        else
            std::snprintf(text, sizeof text, "Slot %d is empty", slot + 1);
        host_osd_push(text, 1200);
        return 0;
    }
    host_loop_exit_input_reset();
    return savestate_request_load(slot);
}

int host_hotkeys_key_down(const PsxHostEvent& e) {
    const uint32_t mods = e.sdl_modifiers;
    auto is = [&](int action) { return host_keymap_match_event(action, e.keycode, e.scancode, mods) != 0; };
    const bool escape_leaves = e.keycode == kKeyEscape && psx_netplay_active();
    if (e.repeat) {
        if (escape_leaves) {
            netplay_soft_exit("netplay_escape");
            return 0;
        }
        if (e.keycode == 'c' && (mods & 0x00C0)) {
            if (psx_disc_tray_cycle(0, DISC_TRAY_HOTKEY_REINSERT) == DISC_TRAY_OK) host_osd_push("CD reinsert", 1500);
        } else if (is(HOST_KEY_VOLUME_UP)) host_volume_adjust(5);
        else if (is(HOST_KEY_VOLUME_DOWN)) host_volume_adjust(-5);
        return 1;
    }
    if (is(HOST_KEY_OPEN_LAUNCHER) && !savestate_menu_is_open() && !psx_rewind_is_open() && psx_runtime_menu_is_open()) {
        // the game menu's loop reads this key itself
    } else if (is(HOST_KEY_OPEN_LAUNCHER) && !korvi_overlay_attached() && !psx_netplay_active() &&
               !savestate_menu_is_open() && !psx_rewind_is_open()) {
        // The menu's overlay draws only over the OpenGL picture; a multi-disc game still has its disc menu.
        if (!psx_runtime_menu_open()) game_menu_unavailable();
    } else if (escape_leaves) {
        netplay_soft_exit("netplay_escape");
        return 0;
    } else if (is(HOST_KEY_REWIND)) {
        psx_local_mouse_reset();
        psx_rewind_toggle();
    } else if (is(HOST_KEY_SAVE_STATE_MENU)) {
        psx_local_mouse_reset();
        if (!psx_rewind_is_open()) savestate_menu_toggle(e.scancode);
    } else if (e.keycode == 'c' && (mods & 0x00C0)) {
        if (psx_disc_tray_cycle(0, DISC_TRAY_HOTKEY_REINSERT) == DISC_TRAY_OK)
            host_osd_push("CD reinsert", 1500);
        else
            host_osd_push("Disc changes are unavailable in this game mode.", 1500);
    } else if (is(HOST_KEY_QUICK_SAVE) || is(HOST_KEY_QUICK_LOAD)) {
        if (is(HOST_KEY_QUICK_SAVE) && is(HOST_KEY_QUICK_LOAD))
            host_osd_push("Quick save/load bindings conflict", 2000);
        else
            savestate_submit_slot(SAVESTATE_QUICK_SLOT, is(HOST_KEY_QUICK_SAVE) ? 1 : 0);
    } else if (is(HOST_KEY_TURBO_TOGGLE)) {
        fast_forward_toggle_flip();
    } else if (is(HOST_KEY_CAPTURE_MARK)) {
        host_osd_push("Capture mark needs a debug-tools build", 2000);
    } else if (is(HOST_KEY_DISPLAY_PERF)) {
        host_osd_push(host_fps_readout_toggle() ? "FPS readout on" : "FPS readout off", 1500);
    } else if (is(HOST_KEY_SCANLINES)) {
        float strength = 0.5f;
        const bool on = !gl_renderer_get_scanlines(&strength);
        psx_video_set_scanlines(on, strength);
        host_osd_push(on ? "Scanlines on" : "Scanlines off", 1200);
    } else if (is(HOST_KEY_VOLUME_UP)) {
        host_volume_adjust(5);
    } else if (is(HOST_KEY_VOLUME_DOWN)) {
        host_volume_adjust(-5);
    } else if (is(HOST_KEY_FULLSCREEN)) {
        toggle_fullscreen();
    }
    return 1;
}

int host_loop_poll_event(PsxHostEvent* event) {
    if (!psx_sdl_poll_event(event)) return 0;
    if (event->type == PSX_EVENT_QUIT) {
        shutdown_runtime();
        host_video_close();
        std::exit(0);
    }
    return 1;
}

void rewind_host_pause_loop(void) {
    while (psx_rewind_is_open()) {
        const uint32_t now = uint32_t(psx_sdl_ticks_ms());
        debug_server_poll();  // the game is held, the debug server is not
        if (psx_crash_trace_stop_requested()) break;  // the held frame ends the session
        if (g_headless) {
            rewind_poll_nav(now);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        PsxHostEvent e;
        while (host_loop_poll_event(&e)) {
            if (e.type == PSX_EVENT_KEY_DOWN && !e.repeat &&
                host_keymap_match_event(HOST_KEY_REWIND, e.keycode, e.scancode, e.sdl_modifiers))
                psx_rewind_toggle();
        }
        rewind_poll_nav(now);
        psx_rewind_present_tick(now);
        host_present_held_frame();
        std::this_thread::sleep_for(std::chrono::milliseconds(8));
    }
    host_present_after_pause();
    host_loop_exit_input_reset();
}
