// The frontend's side of a running match, once per guest frame from the vblank: close the frame that just ran,
// stage the local player's pad, then wait until the session admits the next frame (the session applies every
// seat's pad to the serial port as it admits). A peer that stops answering, or content that differs, ends the match
// with its exit reason.
#include <cstdio>

#include "debug/debug_server.h"
#include "host/host_events.h"
#include "host/host_globals.h"
#include "host/netplay_start.h"
#include "hw/sio.h"
#include "net/netplay_exit_reason.h"
#include "net/psx_netplay.h"
#include "net/psx_netplay_rb.h"
#include "net/qarn_platform.h"
#include "runtime/scheduler.h"

std::string g_netplay_exit_reason;
bool g_netplay_soft_exit;
bool g_netplay_from_lobby;

namespace {

// A frame that waits this long ends the match: the peers never completed the handshake, or stopped running in step
// while the peer-silence limit does not apply yet (the first frames).
constexpr uint64_t kStallMs = 60000;

PsxNetPad capture_local_pad() {
    const int port = psx_netplay_input_player();
    PsxNetPad pad{};
    pad.buttons = uint16_t(sio_get_pad_buttons_slot(port));
    sio_get_pad_sticks(port, pad.stick);
    pad.kind = sio_get_pad_analog(port) ? 1 : 0;
    psx_netplay_normalize_pad(&pad);
    psx_netplay_pad_trace_dev(port, 0, !(pad.buttons & 0x0008), pad.buttons);
    return pad;
}

[[noreturn]] void end_match(const char* key) {
    g_netplay_exit_reason = key;
    const char* text = netplay_exit_reason_text(key);
    std::fprintf(stderr, "vexlan: netplay match ended (%s): %s\n", key, text ? text : key);
    std::fflush(stderr);
    if (g_netplay_from_lobby) psx_request_return_to_lobby();  // the launcher's lobby page shows why
    psx_scheduler_escape(PSX_SCHED_ESCAPE_LEAVE, 0, 0);
}

}  // namespace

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

void host_netplay_frame(void) {
    if (!psx_netplay_active()) {
        // Offline play writes the same Start timeline a match does, numbered by frame, to compare the two.
        if (const uint32_t frame = psx_start_consumer_offline_frame())
            psx_start_consumer_note(0, frame, uint16_t(sio_get_pad_buttons_slot(0)));
        return;
    }
    psx_netplay_finish_frame();
    const PsxNetPad local = capture_local_pad();
    const uint64_t waiting_since = qarn_os_monotonic_ms();
    for (;;) {
        // While rollback holds at the tip the staged pad keeps following the player (unless bisecting that away).
        const bool tip_capture = psx_netplay_rollback_mode() && psx_netplay_rb_tip_holding() &&
                                 !psx_start_bisect_no_tiphold_capture();
        if (psx_netplay_needs_local_sample() || tip_capture) psx_netplay_stage_local(&local);
        if (psx_netplay_poll_admit()) return;
        char why[64] = "";
        psx_netplay_admit_wait_info(why, sizeof why, nullptr, nullptr);
        if (std::string(why) == "content_mismatch") end_match("netplay_boot_mismatch");
        if (psx_netplay_consume_load_apply_failed()) end_match("netplay_load_failed");
        if (psx_netplay_is_running()) {
            const int32_t limit = psx_netplay_running_liveness_timeout_ms();
            if (limit > 0 && psx_netplay_peer_disconnected(uint32_t(limit))) end_match("netplay_peer_disconnect");
        }
        if (qarn_os_monotonic_ms() - waiting_since > kStallMs)
            end_match(psx_netplay_is_running() ? "netplay_admit_stall" : "netplay_link_stall");
        if (psx_start_bisect_spin_log())
            psx_start_bisect_log("spin", psx_netplay_sim_tick(), -1, !(local.buttons & 0x0008), -1, -1, -1, 0, 0);
        // A soft exit started by the player leaves from here: nothing with a destructor is alive in this frame.
        if (!g_headless && !drain_host_events()) psx_scheduler_escape(PSX_SCHED_ESCAPE_LEAVE, 0, 0);
        psx_netplay_wait_recv(2);
    }
}
