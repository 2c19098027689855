// The frontend's side of a running match, once per guest frame from the vblank: close the frame that just ran, then
// wait in the admission barrier until the session admits the next frame (the session applies every seat's pad to
// the serial port as it admits). A match that ended there leaves the guest run.
#include <cstdio>

#include "debug/debug_server.h"
#include "host/host_deadline.h"
#include "host/host_diagnostics.h"
#include "host/host_globals.h"
#include "host/host_present_rings.h"
#include "host/netplay/netplay_barrier.h"
#include "host/netplay/netplay_start.h"
#include "hw/sio/sio.h"
#include "net/netplay_exit_reason.h"
#include "net/psx_netplay.h"
#include "net/rollback/psx_netplay_rb.h"
#include "runtime/scheduler.h"

std::string g_netplay_exit_reason;
bool g_netplay_soft_exit;
bool g_netplay_from_lobby;

void netplay_soft_exit(const char* reason) {
    g_netplay_exit_reason = reason;
    g_netplay_soft_exit = true;
    psx_crash_trace_set_exit_origin(reason);
    if (g_netplay_from_lobby) {
        std::printf("vexlan: netplay ended (%s) — returning to lobby\n", reason);
        std::fflush(stdout);
        psx_request_return_to_lobby();
        return;
    }
    if (const char* text = netplay_exit_reason_text(reason)) std::fprintf(stderr, "vexlan: %s\n", text);
    std::fprintf(stderr, "vexlan: leaving the netplay match (%s)\n", reason);
    std::fflush(stderr);
}

void host_netplay_frame(int32_t pad_word) {
    if (!psx_netplay_active()) {
        // Offline play writes the same Start timeline a match does, numbered by frame, to compare the two.
        if (const uint32_t frame = psx_start_consumer_offline_frame()) {
            uint8_t sticks[4];
            sio_get_pad_sticks(0, sticks);
            psx_start_consumer_note(0, frame, uint16_t(sio_get_pad_buttons_slot(0)), uint8_t(sio_get_pad_analog(0) ? 1 : 0),
                                    sticks);
        }
        return;
    }
    psx_netplay_finish_frame();
    // The frame's time split for the timing readout: the guest's run since the last admission, then the wait.
    static uint64_t last_admitted;
    const uint64_t entered = psx_host_counter();
    netplay_barrier_admit(pad_word);
    const uint64_t admitted = psx_host_counter();
    if (netplay_timing_on())
        netplay_timing_note_frame(last_admitted && entered >= last_admitted ? entered - last_admitted : 0,
                                  admitted - entered);
    last_admitted = admitted;
    // A match that ended leaves from here: nothing with a destructor is alive in this frame.
    if (g_netplay_soft_exit || !g_netplay_exit_reason.empty() || psx_return_to_lobby_requested())
        psx_scheduler_escape(PSX_SCHED_ESCAPE_LEAVE, 0, 0);
    // A snapshot loaded during the wait resumes the guest at its own PC now that the frame is admitted.
    psx_netplay_rb_flush_resume();
}
