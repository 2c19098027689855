#include "host/host_pause.h"

#include <chrono>
#include <thread>

#include "debug/debug_server.h"
#include "debug/freeze_dump.h"
#include "host/host_audio.h"
#include "host/host_dynres.h"
#include "host/host_events.h"
#include "host/host_globals.h"
#include "host/host_pad_ext.h"
#include "host/host_present.h"
#include "host/netplay/netplay_start.h"
#include "host/sdl/psx_sdl.h"
#include "host/sdl/psx_sdl_mouse.h"
#include "runtime/scheduler.h"

void (*g_host_pause_service)(void);
uint64_t g_host_pause_iterations;

namespace {
constexpr int kMaxDepth = 8;
int s_depth;
const char* s_reasons[kMaxDepth];
int (*s_refuse)(const char*);
}  // namespace

int psx_host_pause_push(const char* reason) {
    if ((s_refuse && s_refuse(reason)) || s_depth >= kMaxDepth) return 0;
    s_reasons[s_depth++] = reason ? reason : "host";
    return 1;
}

void psx_host_pause_pop(void) {
    if (s_depth > 0) s_reasons[--s_depth] = nullptr;
}

int psx_host_pause_depth(void) { return s_depth; }

const char* psx_host_pause_reason(void) { return s_depth ? s_reasons[s_depth - 1] : nullptr; }

void psx_host_pause_set_refuse_probe(int (*probe)(const char*)) { s_refuse = probe; }

void host_pause_loop(void) {
    host_audio_set_paused(1);
    freeze_heartbeat_set_paused(1);
    while (s_depth > 0) {
        g_host_pause_iterations++;
        if (!g_headless) {
            psx_local_mouse_begin(psx_sdl_window_handle(), false);  // paused: the mouse may not act
            if (!drain_host_events()) break;  // the player left the match
        }
        if (g_host_pause_service) g_host_pause_service();
        // A tool that paused the game must be able to end the pause (and to ask anything else meanwhile).
        debug_server_poll();
        // A stop signal ends the session from a pause too: the frame that was held ends it the ordinary way.
        if (psx_crash_trace_stop_requested()) break;
        if (!g_headless) host_present_held_frame();
        std::this_thread::sleep_for(std::chrono::milliseconds(g_headless ? 1 : 8));
    }
    freeze_heartbeat_set_paused(0);
    host_audio_set_paused(0);
    if (g_netplay_soft_exit) {
        s_depth = 0;  // the pauses belong to the session that ends here; a rematch starts unpaused
        psx_scheduler_escape(PSX_SCHED_ESCAPE_LEAVE, 0, 0);
    }
    // Sound made before the pause is dropped rather than played late, and pacing starts afresh.
    g_audio_cycle_resync = 1;
    host_present_after_pause();
    dynres_note_load_hold();
    host_loop_exit_input_reset();
}
