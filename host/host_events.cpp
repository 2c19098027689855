#include "host/host_events.h"

#include <cstdio>
#include <cstdlib>

#include "debug/debug_server.h"
#include "host/host_globals.h"
#include "host/host_hotkeys.h"
#include "host/host_input.h"
#include "host/host_present.h"
#include "host/host_session.h"
#include "host/mods/mod_controller.h"
#include "host/netplay/netplay_start.h"
#include "host/sdl/psx_sdl.h"
#include "host/sdl/psx_sdl_mouse.h"
#include "net/psx_netplay.h"

int drain_host_events(void) {
    PsxHostEvent e;
    while (psx_sdl_poll_event(&e)) {
        if (psx_local_mouse_event(e.native)) continue;         // the mouse steering took it
        if (psx_host_input_sink_dispatch(e.native)) continue;  // the in-game menu took it
        switch (e.type) {
        case PSX_EVENT_QUIT:
            if (psx_netplay_active()) {
                netplay_soft_exit("sdl_window_close");
                return 0;
            }
            psx_crash_trace_set_exit_origin("sdl_window_close");
            shutdown_runtime();
            host_video_close();
            std::exit(0);
        case PSX_EVENT_GAMEPAD_ADDED:
            refresh_player_devices();
            break;
        case PSX_EVENT_GAMEPAD_REMOVED: {
            bool used = false;
            for (const auto& p : g_players) used |= p.gamepad && p.open_instance == e.instance;
            if (used) {
                for (auto& p : g_players) close_player(p);
                refresh_player_devices();
            }
            break;
        }
        case PSX_EVENT_KEY_DOWN:
            if (!host_hotkeys_key_down(e)) return 0;
            break;
        default:
            break;
        }
    }
    return 1;
}

extern "C" int psx_debug_push_host_key(const char* name, int down, int modifiers) {
    return psx_sdl_push_key(name ? name : "", down != 0, uint32_t(modifiers));
}

extern "C" int psx_debug_push_host_button(const char* name, int down) {
    return psx_sdl_push_pad_button(g_players[0].open_instance, name ? name : "", down != 0);
}

extern "C" int psx_debug_push_host_mouse(int wheel, int x, int y) { return psx_sdl_push_mouse(wheel, x, y); }
