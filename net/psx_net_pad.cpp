// Seat inputs as pad records: their canonical form (peers compare and hash the bytes, so the same input must give
// the same record everywhere), the slot-to-port map, the multitap and connection layout of a session, the local
// player's staging into the session and the session's published inputs back into the serial port.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "hw/sio/sio.h"
#include "net/psx_netplay_internal.h"
#include "net/rollback/psx_netplay_rb_session.h"

namespace {

constexpr PsxNetPad k_quiet_pad = {0xFFFF, {0x80, 0x80, 0x80, 0x80}, 0, 0};

struct SimPadCache {
    PsxNetPad pad;
    uint32_t tick;
    uint8_t valid;
};
SimPadCache s_sim_pad_cache[6];

uint8_t snap_centre(uint8_t v) { return v >= 105 && v <= 151 ? 0x80 : v; }

}  // namespace

int np_port_of_slot(int slot) {
    if (slot < 0 || slot > 5) return -1;
    const int port = g_np_port_map_valid ? g_np_port_of_slot[slot] : g_np_host_spectates ? slot - 1 : slot;
    return port >= 0 && port <= 4 ? port : -1;
}

PsxNetPad np_idle_pad(uint8_t kind) { return PsxNetPad{0xFFFF, {0x80, 0x80, 0x80, 0x80}, kind, 1}; }

PsxNetPad np_pad_from_wire(const QarnWireInput* in) {
    PsxNetPad pad = np_idle_pad(1);
    if (in && in->valid && in->length >= 8) {
        pad.buttons = uint16_t(in->payload[0] | in->payload[1] << 8);
        std::memcpy(pad.stick, in->payload + 2, 4);
        pad.kind = in->payload[6] > 3 ? 0 : in->payload[6];
        psx_netplay_normalize_pad(&pad);
    }
    return pad;
}

void np_pad_cold_reset(void) {
    std::memset(s_sim_pad_cache, 0, sizeof s_sim_pad_cache);
    np_pad_trace_reset();
}

void apply_pad_slot(int32_t slot, const PsxNetPad* pad, uint32_t tick) {
    const int port = np_port_of_slot(slot);
    if (port < 0 || !pad) return;
    sio_set_pad_connected(port, 1);
    PsxNetPad applied = *pad;
    if (sio_pad_on_multitap(port) && !sio_get_multitap_analog()) {
        sio_set_pad_config_capable(port, 0);
        std::memset(applied.stick, 0x80, 4);
        applied.kind = 0;
    } else {
        sio_set_pad_config_capable(port, 1);
    }
    psx_pad_apply_to_sio(uint32_t(port), &applied);
    psx_start_consumer_note(slot, tick, applied.buttons, applied.kind, applied.stick);
    np_pad_trace_sio(slot, tick, pad->buttons);
}

void host_sample_local(uint32_t tick, QarnWireInput* out, void*) {
    if (!out) return;
    PsxNetPad pad = g_np.staged_valid ? g_np.staged : np_idle_pad(1);
    psx_netplay_normalize_pad(&pad);
    std::memset(out, 0, sizeof *out);
    out->tick = tick;
    out->length = 8;
    out->payload[0] = uint8_t(pad.buttons);
    out->payload[1] = uint8_t(pad.buttons >> 8);
    std::memcpy(out->payload + 2, pad.stick, 4);
    out->payload[6] = pad.kind;
    out->payload[7] = pad.valid;
    out->valid = 1;
}

// Every seat's frame of the tick from the rollback history onto the pads; a seat without a frame of exactly that
// tick keeps the pad it has.
void np_publish_hist_sio(uint32_t tick) {
    force_session_pads_connected(g_np.seat_count);
    const QarnInputHistory* history = np_rollback_history();
    if (g_np.seat_count < 1 || !history) return;
    const int n = g_np.seat_count < 6 ? g_np.seat_count : 6;
    for (int slot = 0; slot < n; slot++) {
        QarnInputFrame f{};
        if (!qarn_ih_get(history, slot, tick, &f) || f.tick != tick) continue;
        PsxNetPad pad;
        netplay_ih_frame_to_pad(&f, &pad);
        apply_pad_slot(slot, &pad, tick);
        s_sim_pad_cache[slot] = {pad, tick, 1};
    }
}

void np_rb_apply_frame_slot(int32_t slot, uint32_t tick, uint16_t buttons, int8_t stick_x, int8_t stick_y,
                            uint8_t pad_kind, uint8_t aux1, uint8_t aux2) {
    QarnInputFrame f{};
    f.tick = tick;
    f.buttons = buttons;
    f.stick_x = stick_x;
    f.stick_y = stick_y;
    f.pad_kind = pad_kind > 3 ? 0 : pad_kind;
    f.aux1 = aux1;
    f.aux2 = aux2;
    f.valid = 1;
    PsxNetPad pad;
    netplay_ih_frame_to_pad(&f, &pad);
    force_session_pads_connected(g_np.seat_count);
    if (slot < 0 || slot > 5) return;
    if (slot < g_np.seat_count) apply_pad_slot(slot, &pad, tick);
    s_sim_pad_cache[slot] = {pad, tick, 1};
}

void host_publish(uint32_t tick, const QarnWireInput* rows, uint32_t count, void*) {
    if (!rows || count == 0) return;
    int n = g_np.seat_count < int(count) ? g_np.seat_count : int(count);
    if (n > 6) n = 6;
    force_session_pads_connected(n);
    for (int i = 0; i < n; i++) {
        const PsxNetPad pad = np_pad_from_wire(&rows[i]);
        apply_pad_slot(i, &pad, tick);
        s_sim_pad_cache[i] = {pad, tick, 1};
    }
}

void np_rb_produce_local_tip_for_sim(uint32_t tick) {
    QarnSession* s = g_np.session;
    if (!g_np.active || !s || !qarn_session_is_running(s) || qarn_session_sim_tick(s) != tick) return;
    if (psx_start_bisect_no_replay_produce()) return;
    if (g_np.live_valid) {
        g_np.staged = g_np.live;
        psx_netplay_normalize_pad(&g_np.staged);
        g_np.staged_valid = 1;
    }
    np_pad_trace_tip(tick, g_np.staged_valid ? g_np.staged.buttons : uint16_t(0xFFFF));
    g_np.latched = 0;
    qarn_session_prepare_local_tip(s, tick);
    g_np.latched_tick = tick;
    g_np.latched = 1;
}

extern "C" {

void psx_netplay_normalize_pad(PsxNetPad* pad) {
    if (!pad) return;
    pad->valid = 1;
    if (pad->kind > 3) pad->kind = 0;
    if (pad->kind == 0) {
        std::memset(pad->stick, 0x80, 4);
    } else if (pad->kind == 3) {
        pad->stick[0] = snap_centre(pad->stick[0]);
    } else {
        for (uint8_t& s : pad->stick) s = snap_centre(s);
    }
}

void psx_pad_apply_to_sio(uint32_t port, const PsxNetPad* pad) {
    if (!pad || port > 4) return;
    sio_apply_pad(int(port), pad->buttons, pad->stick, pad->kind);
}

void force_session_pads_connected(int32_t n) {
    int c = 2;
    if (n > 0) {
        if (g_np_port_map_valid) {
            int p = -1;
            for (int s = 0; s < (n < 6 ? n : 6); s++)
                if (g_np_port_of_slot[s] > p) p = g_np_port_of_slot[s];
            c = p + 1;
        } else {
            c = g_np_host_spectates ? n - 1 : n;
        }
        c = c < 2 ? 2 : c > 5 ? 5 : c;
    }
    sio_set_multitap(c > 2);
    for (int port = 0; port < c; port++) {
        sio_set_pad_connected(port, 1);
        sio_set_pad_config_capable(port, sio_pad_on_multitap(port) ? sio_get_multitap_analog() : 1);
    }
}

void psx_netplay_release_pads(void) {
    const int n = g_np_slot_count < 2 ? 2 : g_np_slot_count > 5 ? 5 : g_np_slot_count;
    sio_netplay_canonicalize_session_pads(n);
}

int32_t psx_netplay_sim_pad(int32_t slot, PsxNetPad* out) {
    if (!out || !g_np.active || !g_np.session || slot < 0 || slot >= g_np.seat_count || slot > 5) return 0;
    const SimPadCache& c = s_sim_pad_cache[slot];
    if (!c.valid || c.tick != qarn_session_sim_tick(g_np.session)) return 0;
    *out = c.pad;
    return 1;
}

int32_t psx_netplay_live_pad_buttons(uint16_t* out) {
    if (!out) return 0;
    if (!g_np.live_valid) {
        *out = 0xFFFF;
        return 0;
    }
    *out = g_np.live.buttons;
    return 1;
}

void netplay_ih_pad_to_frame(const PsxNetPad* pad, uint32_t tick, int32_t predicted, QarnInputFrame* out) {
    if (!out) return;
    std::memset(out, 0, sizeof *out);
    out->tick = tick;
    out->valid = 1;
    out->predicted = predicted ? 1 : 0;
    if (!pad) {
        out->buttons = 0xFFFF;
        return;
    }
    PsxNetPad p = *pad;
    psx_netplay_normalize_pad(&p);
    out->buttons = p.buttons;
    out->stick_x = int8_t(p.stick[0] ^ 0x80);
    out->stick_y = int8_t(p.stick[1] ^ 0x80);
    out->pad_kind = p.kind;
    out->aux1 = p.stick[2];
    out->aux2 = p.stick[3];
}

void netplay_ih_frame_to_pad(const QarnInputFrame* frame, PsxNetPad* out) {
    if (!out) return;
    *out = np_idle_pad(0);
    if (!frame || !frame->valid) return;
    out->buttons = frame->buttons;
    out->stick[0] = uint8_t(frame->stick_x) ^ 0x80;
    out->stick[1] = uint8_t(frame->stick_y) ^ 0x80;
    out->stick[2] = frame->aux1;
    out->stick[3] = frame->aux2;
    out->kind = frame->pad_kind > 3 ? 0 : frame->pad_kind;
    psx_netplay_normalize_pad(out);
}

// A loaded snapshot put the pads back as they were at its tick, while the player may still hold buttons now: the
// local pad keeps what is held in either. The local seat's mapped port is the pad it plays on (with the host
// spectating or a port map that is not the slot number); a spectator has no pad of its own.
void psx_netplay_on_rb_snap_loaded(void) {
    uint16_t restored[5];
    for (int port = 0; port < 5; port++) restored[port] = uint16_t(sio_get_pad_buttons_slot(port));
    const int port = g_np.spectator ? -1 : np_port_of_slot(g_np.local_slot);
    const uint16_t live = g_np.live_valid ? g_np.live.buttons : 0xFFFF;
    const bool have_sample = g_np.staged_valid || g_np.live_valid;
    const uint16_t seed = port >= 0 ? restored[port] : 0xFFFF;
    const uint16_t sample = g_np.staged_valid ? g_np.staged.buttons : g_np.live_valid ? g_np.live.buttons : seed;
    np_pad_trace_snap_loaded(restored, sample);
    if (port < 0 || !have_sample) return;
    const uint16_t merged = uint16_t(sample & seed);
    if (merged != seed) sio_set_pad_state_slot(port, merged);
    np_pad_trace_snap_continuity(port, live, sample, seed, merged);
}

int32_t psx_netplay_needs_local_sample(void) {
    if (!g_np.active || !g_np.session) return 0;
    if (!qarn_session_is_running(g_np.session)) return 1;
    return !(g_np.latched && g_np.latched_tick == qarn_session_sim_tick(g_np.session));
}

void psx_netplay_stage_local(const PsxNetPad* pad) {
    if (!pad) {
        g_np.staged_valid = g_np.live_valid = 0;
        return;
    }
    PsxNetPad capture = g_np.host_spectates ? k_quiet_pad : *pad;
    psx_netplay_normalize_pad(&capture);
    g_np.live = capture;
    g_np.live_valid = 1;
    if (!g_np.active || !g_np.session || !qarn_session_is_running(g_np.session)) {
        g_np.staged = capture;
        g_np.staged_valid = 1;
        return;
    }
    const uint32_t t = qarn_session_sim_tick(g_np.session);
    if (g_np.latched && g_np.latched_tick == t) {
        np_pad_trace_live(t, capture.buttons);
        return;
    }
    np_pad_trace_stage(t, capture.buttons);
    g_np.staged = capture;
    g_np.staged_valid = 1;
    g_np.latched = 1;
    g_np.latched_tick = t;
}
}
