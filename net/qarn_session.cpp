// The session's lifecycle, handshake, profile negotiation, peers and the receive loop that hands each message to its
// part. The input exchange, the rollback control channel, state transfers and ICE live in the other
// net/qarn_session_*.cpp files, the session's state in qarn_session_internal.h.
#include "net/qarn_session.h"
#include "net/qarn_session_internal.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <new>

#include "net/transport/qarn_platform.h"

using namespace qarn_sess;

namespace qarn_sess {

static bool latch_delay_mismatch_logged = false;  // one line per process

uint64_t now_of(const QarnSession* s) { return s->cb.now_ms ? s->cb.now_ms(s->cb.user) : qarn_os_monotonic_ms(); }
uint64_t stamp(uint64_t now) { return now ? now : 1; }
bool running(const QarnSession* s) { return s->hs_state == HS_RUNNING; }

bool occupied(const QarnSession* s, int slot) {
    if (slot < 0 || slot >= s->cfg.slot_count) return false;
    if (!s->cfg.occupied_mask) return true;
    return (s->cfg.occupied_mask >> slot) & 1;
}

bool peer_slot(const QarnSession* s, int slot) {
    return slot <= 7 && occupied(s, slot) && slot != s->cfg.local_slot;
}

void send_raw(QarnSession* s, const uint8_t* d, int n) {
    if (n > 0) qarn_transport_send(&s->transport, d, size_t(n));
}

static void fill_delay_inputs(QarnSession* s) {
    for (uint32_t t = 0; t < s->delay; t++) {
        if (qarn_ring_get(&s->local_ring, t, nullptr)) continue;
        QarnWireInput empty{};
        empty.tick = t;
        empty.valid = 1;
        qarn_ring_store(&s->local_ring, &empty);
    }
}

// ---- handshake ----

static void send_start(QarnSession* s) {
    uint8_t buf[64];
    send_raw(s, buf, qarn_proto_encode_start(buf, sizeof buf, s->cfg.magic, s->cfg.session_id, 0));
}

static void on_hello(QarnSession* s, const QarnDecodedMsg& m, int p) {
    if (m.hello_slot_count != s->cfg.slot_count) return;
    if (m.hello_version != QARN_WIRE_VERSION) {
        if (!s->peer_wire_version) {
            std::fprintf(stderr,
                         "korvi-net: peer slot %u speaks wire version %u, this build %u — not linking (update both to "
                         "the same build)\n",
                         unsigned(p), m.hello_version, unsigned(QARN_WIRE_VERSION));
            std::fflush(stderr);
        }
        s->peer_wire_version = m.hello_version ? m.hello_version : 255;
        return;
    }
    if (p >= 0 && p < QARN_MAX_SLOTS) s->peer_caps[p] = m.hello_caps;
    if (s->hs_state == HS_STARTED) s->hs_state = HS_HELLO_SEEN;
    if (s->cfg.local_slot == 0 || p != 0) return;
    const uint8_t d = m.hello_delay;
    if (d < 2 || d > 20 || d == s->delay) return;
    if (!running(s)) {
        s->delay = s->cfg.input_delay = d;
        fill_delay_inputs(s);
    } else if (s->sim_tick == 0) {
        s->delay = s->cfg.input_delay = d;
    } else if (!latch_delay_mismatch_logged) {
        latch_delay_mismatch_logged = true;
        std::fprintf(stderr, "korvi-net: HELLO delay mismatch local=%u peer=%u after RUNNING — not adopting\n",
                     unsigned(s->delay), unsigned(d));
        std::fflush(stderr);
    }
}

static void on_ready(QarnSession* s, int p) {
    if (p >= s->cfg.slot_count) return;
    s->ready[p] = 1;
    if (s->host && s->start_sent && running(s) && p <= 7 && occupied(s, p)) send_start(s);
}

static void on_start(QarnSession* s, const QarnDecodedMsg& m) {
    if (running(s)) return;
    s->hs_state = HS_RUNNING;
    s->sim_tick = m.start_tick;
    fill_delay_inputs(s);
    send_input_bundle(s);
}

// ---- session profiles ----

static void profiles_choose(QarnSession* s) {
    if (s->prof_offered != s->prof_expected || s->prof_confirmed) return;
    uint32_t common = 0xFFFFFFFFu;
    for (int i = 0; i < QARN_MAX_SLOTS; i++)
        if ((s->prof_expected >> i) & 1) common &= s->prof_offers[i].supported;
    if (!(common & 1)) {
        s->prof_failed = 1;
        return;
    }
    uint32_t chosen = 0;
    for (int bit = 31; bit >= 1; bit--) {
        if ((common >> bit) & 1) {
            chosen = uint32_t(bit);
            break;
        }
    }
    uint8_t bytes[16 + QARN_MAX_SLOTS * 20 + 4];
    size_t n = 0;
    auto put = [&](uint32_t v) {
        for (int i = 0; i < 4; i++) bytes[n++] = uint8_t(v >> (8 * i));
    };
    put(s->prof_epoch);
    put(s->cfg.slot_count);
    put(s->prof_expected);
    for (int i = 0; i < QARN_MAX_SLOTS; i++) {
        if (!((s->prof_expected >> i) & 1)) continue;
        put(uint32_t(i));
        const QarnProfileOffer& o = s->prof_offers[i];
        put(o.a);
        put(o.b);
        put(o.supported);
        put(o.flags);
    }
    put(chosen);
    s->prof_chosen = chosen;
    s->prof_digest = qarn_proto_checksum(bytes, n);
    s->prof_confirmed = s->prof_confirmed_by = 1u << s->cfg.local_slot;
    s->prof_changed = 1;
}

static void on_profile_sync(QarnSession* s, const QarnDecodedMsg& m, int p) {
    if (!s->prof_active || s->prof_failed || p < 0 || p >= s->cfg.slot_count || p == s->cfg.local_slot ||
        !((s->prof_expected >> p) & 1))
        return;
    if (m.rb_epoch != s->prof_epoch || m.rb_flags != 0) {
        s->prof_failed = 1;
        return;
    }
    const uint32_t bit = 1u << p;
    if (m.rb_kind == 7) {
        const QarnProfileOffer offer{m.rb_tick1, m.rb_tick2, m.rb_tick3, m.rb_slot};
        if (!(offer.supported & 1) ||
            ((s->prof_offered & bit) && std::memcmp(&s->prof_offers[p], &offer, sizeof offer) != 0)) {
            s->prof_failed = 1;
            return;
        }
        s->prof_offers[p] = offer;
        s->prof_offered |= bit;
        profiles_choose(s);
        return;
    }
    if (s->prof_offered != s->prof_expected) return;
    if (m.rb_tick1 != s->prof_chosen || m.rb_tick2 != s->prof_digest || m.rb_slot != 0 || !(m.rb_tick3 & bit) ||
        (m.rb_tick3 & ~s->prof_expected)) {
        s->prof_failed = 1;
        return;
    }
    if (!(s->prof_confirmed & bit)) s->prof_changed = 1;
    s->prof_confirmed |= bit;
    if ((m.rb_tick3 >> s->cfg.local_slot) & 1) s->prof_confirmed_by |= bit;
}

int send_rb(QarnSession* s, uint8_t* buf, int n) {
    if (n < 0) return -1;
    const int tagged = qarn_proto_tag_rb_epoch(buf, size_t(n), QARN_DATAGRAM_MAX, s->resync_epoch);
    if (tagged > 0) send_raw(s, buf, tagged);
    return 0;
}

static void pump_profiles(QarnSession* s, uint64_t now) {
    if (!s->prof_active || s->prof_failed || !running(s)) return;
    if (!s->prof_changed && !(s->prof_confirmed_by != s->prof_expected && now - s->prof_last_send > 99)) return;
    uint8_t buf[QARN_DATAGRAM_MAX];
    const QarnProfileOffer& o = s->prof_offers[s->cfg.local_slot];
    send_rb(s, buf,
            qarn_proto_encode_rb_sync(buf, sizeof buf, s->cfg.magic, s->cfg.session_id, s->wire_slot, s->prof_epoch,
                                      o.a, o.b, o.supported, uint8_t(o.flags), 7, 0));
    if (s->prof_confirmed)
        send_rb(s, buf,
                qarn_proto_encode_rb_sync(buf, sizeof buf, s->cfg.magic, s->cfg.session_id, s->wire_slot,
                                          s->prof_epoch, s->prof_chosen, s->prof_digest, s->prof_confirmed, 0, 8, 0));
    s->prof_changed = 0;
    s->prof_last_send = stamp(now);
}

// ---- receive and dispatch ----

static void log_rejected(QarnSession* s, const char* why) {
    s->rejected++;
    if (s->rejected == 1 || s->rejected % 64 == 0) {
        std::fprintf(stderr, "korvi_net: dropped a malformed datagram (%s); %u dropped this session\n", why,
                     s->rejected);
        std::fflush(stderr);
    }
}

static void dispatch(QarnSession* s, const QarnDecodedMsg& m, int p) {
    switch (m.type) {
        case QARN_MSG_HELLO: on_hello(s, m, p); break;
        case QARN_MSG_READY: on_ready(s, p); break;
        case QARN_MSG_START: on_start(s, m); break;
        case QARN_MSG_BYE:
            s->bye_received = 1;
            if (p <= 7) s->gone_mask |= 1u << p;
            break;
        case QARN_MSG_INPUT: on_input(s, m, p); break;
        case QARN_MSG_DELAY_SYNC: on_delay_sync(s, m); break;
        case QARN_MSG_INPUT_CONFIRM: on_confirm(s, m, p); break;
        case QARN_MSG_RB_SYNC:
            if (m.rb_kind == 7 || m.rb_kind == 8) {
                on_profile_sync(s, m, p);
            } else {
                on_rb_control(s, m, p);
            }
            break;
        case QARN_MSG_RB_SEAL_ROWS:
        case QARN_MSG_RB_BASELINE:
        case QARN_MSG_RB_POST:
        case QARN_MSG_RB_FRAME_COMMIT:
        case QARN_MSG_RB_RESOLVED: on_rb_control(s, m, p); break;
        case QARN_MSG_MODSET:
            std::memcpy(s->modset_text, m.modset_text, sizeof s->modset_text);
            s->modset_received = 1;
            break;
        case QARN_MSG_MODSET_ACK:
            if (p <= 7) {
                std::memcpy(s->modset_ack_text[p], m.modset_ack_text, sizeof s->modset_ack_text[p]);
                s->modset_ack_status[p] = m.modset_status;
                s->modset_ack_pending |= 1u << p;
            }
            break;
        case QARN_MSG_SIO_MULTI_XFER:
            if (s->q_sio.full()) s->q_sio.drop_oldest();
            s->q_sio.push({m.sio_b, m.sio_c, m.sio_d, m.sio_a});
            break;
        case QARN_MSG_STATE_BEGIN:
        case QARN_MSG_STATE_CHUNK:
        case QARN_MSG_STATE_ACK:
        case QARN_MSG_STATE_PROBE:
        case QARN_MSG_STATE_PROBE_REPLY:
        case QARN_MSG_STATE_PROBE_DONE: state_on_message(s, m, p); break;
        default: break;
    }
}

// Reads up to `budget` datagrams; the number read.
int pump_recv(QarnSession* s, int budget) {
    thread_local QarnDecodedMsg m;  // 3.5 KiB: kept off the stack; per thread, so two sessions never share it
    uint8_t buf[QARN_DATAGRAM_MAX];
    int got = 0;
    for (; budget > 0; budget--) {
        const int n = qarn_transport_recv(&s->transport, buf, sizeof buf);
        if (n <= 0) break;
        got++;
        char why[160];
        if (qarn_proto_decode_ex(buf, size_t(n), s->cfg.magic, &m, why, sizeof why) != 0) {
            log_rejected(s, why);
            continue;
        }
        if (m.session_id != s->cfg.session_id) continue;
        const int p = m.type == QARN_MSG_START ? 0 : m.type == QARN_MSG_DELAY_SYNC ? -1 : m.sender_slot;
        qarn_transport_accept_pending_peer(&s->transport);
        const uint64_t now = now_of(s);
        s->last_recv = stamp(now);
        if (p >= 0 && p <= 7 && p != s->wire_slot) s->last_heard[p] = stamp(now);
        s->datagrams_received++;
        if (qarn_proto_is_rb_control(m.type) && m.resync_epoch != s->resync_epoch) continue;
        if (p == s->wire_slot && m.type != QARN_MSG_START) continue;  // our own datagram echoed back
        dispatch(s, m, p);
    }
    return got;
}

}  // namespace qarn_sess

// ---- rings ----

void qarn_ring_clear(QarnInputRing* ring) {
    if (ring) std::memset(ring, 0, sizeof *ring);
}

void qarn_ring_store(QarnInputRing* ring, const QarnWireInput* record) {
    if (ring && record && record->valid) ring->entries[record->tick % 128] = *record;
}

int qarn_ring_get(const QarnInputRing* ring, uint32_t tick, QarnWireInput* out) {
    if (!ring) return 0;
    const QarnWireInput& e = ring->entries[tick % 128];
    if (!e.valid || e.tick != tick) return 0;
    if (out) *out = e;
    return 1;
}

uint32_t qarn_ring_highest_valid(const QarnInputRing* ring) {
    uint32_t best = 0;
    if (!ring) return 0;
    for (const QarnWireInput& e : ring->entries)
        if (e.valid && e.tick > best) best = e.tick;
    return best;
}

// ---- lifecycle ----

QarnSession* qarn_session_create(const QarnSessionConfig* config, const QarnSessionCallbacks* callbacks) {
    if (!config || !callbacks || !callbacks->sample_local || !callbacks->publish) return nullptr;
    const QarnSessionConfig& c = *config;
    if (c.slot_count < 2 || c.slot_count > 8 || c.local_slot > c.slot_count) return nullptr;
    const bool observer = c.local_slot == c.slot_count;
    if (observer && c.relay_slot >= 1 && c.relay_slot < c.slot_count) return nullptr;
    auto* s = new (std::nothrow) QarnSession();
    if (!s) return nullptr;
    s->cfg = c;
    s->cb = *callbacks;
    qarn_transport_init(&s->transport);
    s->delay = c.input_delay;
    s->observer = observer;
    s->host = c.local_slot == 0 && !observer;
    s->wire_slot = c.relay_slot ? c.relay_slot : c.local_slot;
    std::fill(std::begin(s->frontier), std::end(s->frontier), kNone);
    s->rb_peer_slot = -1;
    s->last_take_from = -1;
    s->created = now_of(s);
    return s;
}

void qarn_session_destroy(QarnSession* s) {
    if (!s) return;
    qarn_session_state_finish_from(s, -1, 0);
    qarn_transport_shutdown(&s->transport);
    qarn_ice_agent_destroy(s->ice);
    for (QarnIceAgent*& a : s->hub_agents) qarn_ice_agent_destroy(a);
    delete s;
}

static int after_lan_start(QarnSession* s, int result) {
    if (result != 0) return -1;
    s->hs_state = HS_STARTED;
    s->last_hello = 0;
    return 0;
}

int qarn_session_start_lan(QarnSession* s, const char* bind_endpoint, const char* peer_endpoint) {
    if (!s) return -1;
    return after_lan_start(s, qarn_transport_start_lan(&s->transport, bind_endpoint, peer_endpoint));
}

int qarn_session_start_lan_hub(QarnSession* s, const char* bind_endpoint) {
    if (!s) return -1;
    return after_lan_start(s, qarn_transport_start_lan_hub(&s->transport, bind_endpoint, s->cfg.magic, s->cfg.session_id));
}

// What this build reads: frame commits that name their episode epoch, and their run.
constexpr uint8_t kHelloCaps = QARN_CAP_COMMIT_EPOCH | QARN_CAP_COMMIT_RUN;

void qarn_session_pump(QarnSession* s) {
    if (!s) return;
    ice_pump(s);
    // While a blob moves, more datagrams are read per call and the sender is driven between the reads.
    pump_recv(s, state_transfer_active(s) ? 128 : 64);
    state_pump(s);
    const uint64_t now = now_of(s);
    uint8_t buf[64];
    if (s->hs_state == HS_STARTED && (s->last_hello == 0 || now - s->last_hello > 99)) {
        send_raw(s, buf,
                 qarn_proto_encode_hello_caps(buf, sizeof buf, s->cfg.magic, s->cfg.session_id, s->wire_slot,
                                              s->cfg.slot_count, s->delay, kHelloCaps));
        s->last_hello = stamp(now);
    }
    if (s->hs_state == HS_STARTED || s->hs_state == HS_HELLO_SEEN) {
        if (s->last_ready == 0 || now - s->last_ready > 99) {
            send_raw(s, buf, qarn_proto_encode_ready(buf, sizeof buf, s->cfg.magic, s->cfg.session_id, s->wire_slot));
            s->last_ready = stamp(now);
        }
        if (!s->observer) s->ready[s->cfg.local_slot] = 1;
        bool all = true;
        for (int i = 0; i < s->cfg.slot_count; i++) all &= s->ready[i] || !occupied(s, i);
        if (all && s->host && !s->start_sent) {
            send_start(s);
            s->start_sent = 1;
            s->sim_tick = 0;
            s->hs_state = HS_RUNNING;
            fill_delay_inputs(s);
            send_input_bundle(s);
        }
    }
    pump_profiles(s, now);
    if (running(s) && (s->suppress || s->busy) && now - s->last_hello > 249) {
        send_raw(s, buf,
                 qarn_proto_encode_hello_caps(buf, sizeof buf, s->cfg.magic, s->cfg.session_id, s->wire_slot,
                                              s->cfg.slot_count, s->delay, kHelloCaps));
        s->last_hello = stamp(now);
    }
    send_input_bundle(s);
    if (running(s)) resend_recent_confirms(s, now);
    if (running(s) && s->delay_pending && now - s->last_delay_sync > 49)
        emit_delay_sync(s, s->delay_pending_value, s->delay_apply_tick);
}

int qarn_session_wait_recv(QarnSession* s, int timeout_ms) {
    if (s && s->transport.mode == QARN_TRANSPORT_UDP && s->transport.socket >= 0)
        return qarn_os_poll_recv(s->transport.socket, timeout_ms) == 1 ? 1 : 0;
    if (timeout_ms > 0) qarn_os_sleep_micros(uint32_t(timeout_ms) * 1000u);
    return 0;
}

int qarn_session_local_port(QarnSession* s) { return s ? qarn_transport_local_port(&s->transport) : 0; }

// ---- peers ----

int qarn_session_send_bye(QarnSession* s) {
    if (!s || s->transport.mode == QARN_TRANSPORT_NONE) return -1;
    uint8_t buf[64];
    const int n = qarn_proto_encode_bye(buf, sizeof buf, s->cfg.magic, s->cfg.session_id, s->wire_slot);
    for (int i = 0; i < 3; i++) send_raw(s, buf, n);
    return 0;
}

static int never_heard_rule(const QarnSession* s, uint64_t now, uint32_t timeout_ms) {
    if (s->hs_state != HS_STARTED && s->hs_state != HS_RUNNING) return 0;
    const uint64_t limit = std::max<uint64_t>(90000, 60ull * timeout_ms);
    return now > s->created && now - s->created > limit;
}

int qarn_session_peer_disconnected(QarnSession* s, uint32_t timeout_ms) {
    if (!s) return 0;
    if (s->bye_received) return 1;
    if (timeout_ms == 0) return 0;
    const uint64_t now = qarn_os_monotonic_ms();
    if (s->last_recv) return now >= s->last_recv && now - s->last_recv >= timeout_ms;
    return never_heard_rule(s, now, timeout_ms);
}

void qarn_session_touch_peer_liveness(QarnSession* s) {
    if (!s) return;
    const uint64_t now = stamp(now_of(s));
    for (int p = 0; p < QARN_MAX_SLOTS; p++)
        if (peer_slot(s, p) && !((s->gone_mask >> p) & 1)) s->last_heard[p] = now;
    if (!s->bye_received) s->last_recv = now;
}

int qarn_session_peer_gone(QarnSession* s, int slot) {
    if (!s || slot < 0 || slot > 7 || slot == s->cfg.local_slot) return 0;
    return (s->gone_mask >> slot) & 1;
}

uint32_t qarn_session_peer_gone_mask(QarnSession* s) { return s ? s->gone_mask : 0; }

int64_t qarn_session_peer_rx_age_ms(QarnSession* s, int slot) {
    if (!s || slot < 0 || slot > 7 || slot >= s->cfg.slot_count || slot == s->cfg.local_slot || !s->last_heard[slot])
        return -1;
    const uint64_t now = now_of(s);
    return now > s->last_heard[slot] ? int64_t(now - s->last_heard[slot]) : 0;
}

int qarn_session_peer_slot_disconnected(QarnSession* s, int slot, uint32_t timeout_ms) {
    if (!s || !peer_slot(s, slot)) return 0;
    if ((s->gone_mask >> slot) & 1) return 1;
    if (timeout_ms == 0) return 0;
    const uint64_t now = now_of(s);
    if (s->last_heard[slot]) return now >= s->last_heard[slot] && now - s->last_heard[slot] >= timeout_ms;
    return never_heard_rule(s, now, timeout_ms);
}

uint32_t qarn_session_disconnected_peers(QarnSession* s, uint32_t timeout_ms) {
    if (!s) return 0;
    uint32_t mask = 0;
    for (int p = 0; p < QARN_MAX_SLOTS; p++) {
        if (!peer_slot(s, p)) continue;
        if (timeout_ms == 0 ? ((s->gone_mask >> p) & 1) : qarn_session_peer_slot_disconnected(s, p, timeout_ms))
            mask |= 1u << p;
    }
    return mask;
}

// ---- queries ----

int qarn_session_is_running(QarnSession* s) { return s && running(s) ? 1 : 0; }
int qarn_session_local_slot(QarnSession* s) { return s ? s->cfg.local_slot : -1; }
int qarn_session_is_observer(QarnSession* s) { return s ? s->observer : 0; }
uint32_t qarn_session_rejected_datagrams(QarnSession* s) { return s ? s->rejected : 0; }
const char* qarn_version_string(void) { return "0.1.0"; }

int qarn_session_peer_wire_version_mismatch(QarnSession* s) {
    if (!s || !s->peer_wire_version) return 0;
    return s->peer_wire_version == 255 ? -1 : s->peer_wire_version;
}

const char* qarn_admit_stall_name(int status) {
    static const char* const names[] = {"ok",         "not_running",      "state_xfer",        "sim_mismatch",
                                        "desync",     "wait_local_input", "wait_remote_input", "wait_confirm"};
    return status >= 0 && status < 8 ? names[status] : "unknown";
}

void qarn_session_get_stats(QarnSession* s, QarnSessionStats* st) {
    if (!st) return;
    std::memset(st, 0, sizeof *st);
    if (!s) return;
    const uint64_t now = now_of(s);
    st->sim_tick = s->sim_tick;
    st->committed_delay = s->delay;
    st->local_slot = s->cfg.local_slot;
    st->slot_count = s->cfg.slot_count;
    st->running = running(s);
    st->peer_bye = uint32_t(s->bye_received);
    st->ms_since_last_datagram = s->last_recv && now > s->last_recv ? now - s->last_recv : 0;
    bool any_peer = false;
    for (int p = 0; p < s->cfg.slot_count; p++) {
        if (!peer_slot(s, p)) continue;
        any_peer = true;
        st->highest_remote_tip = std::max(st->highest_remote_tip, qarn_ring_highest_valid(&s->remote_ring[p]));
    }
    st->remote_lead = any_peer && st->highest_remote_tip > s->sim_tick ? st->highest_remote_tip - s->sim_tick : 0;
    st->admit_status = uint32_t(s->admit_status);
    st->consecutive_stalls = s->consecutive_stalls;
    st->admitted = s->admitted;
    st->stall_episodes = s->stall_episodes;
    st->current_stall_ms = s->current_stall;
    st->longest_stall_ms = s->longest_stall;
    if (s->admit_status != QARN_ADMIT_OK && s->stall_start) {
        st->current_stall_ms = uint32_t(now > s->stall_start ? now - s->stall_start : 0);
        st->longest_stall_ms = std::max(st->longest_stall_ms, st->current_stall_ms);
    }
    st->desync = uint32_t(s->desync);
    st->desync_tick = s->desync_tick;
    st->desync_local_hash = s->desync_local;
    st->desync_peer_hash = s->desync_peer;
    ice_stats(s, st);
    st->datagrams_received = s->datagrams_received;
    st->input_bundles_sent = s->bundles_sent;
    st->gone_mask = s->gone_mask;
    for (int p = 0; p < QARN_MAX_SLOTS; p++) st->rx_age_ms[p] = qarn_session_peer_rx_age_ms(s, p);
}

// ---- session profiles ----

int qarn_session_profiles_begin(QarnSession* s, uint32_t epoch, const QarnProfileOffer* offer) {
    if (!s || !offer || epoch == 0 || !(offer->supported & 1) || offer->flags >= 256 || s->observer ||
        s->prof_active || s->cfg.local_slot > 7 || !occupied(s, s->cfg.local_slot) || s->hs_state != HS_IDLE ||
        s->sim_tick != 0)
        return -1;
    s->prof_active = 1;
    s->prof_epoch = epoch;
    for (int i = 0; i < s->cfg.slot_count && i < 8; i++)
        if (occupied(s, i)) s->prof_expected |= 1u << i;
    s->prof_offers[s->cfg.local_slot] = *offer;
    s->prof_offered = 1u << s->cfg.local_slot;
    s->prof_changed = 1;
    profiles_choose(s);
    return 0;
}

int qarn_session_profiles_status(QarnSession* s, uint32_t* chosen, uint32_t* digest) {
    if (!s || !s->prof_active || s->prof_failed) return -1;
    if (s->prof_confirmed != s->prof_expected) return 0;
    if (chosen) *chosen = s->prof_chosen;
    if (digest) *digest = s->prof_digest;
    return 1;
}

int qarn_session_profiles_peer(QarnSession* s, int slot, QarnProfileOffer* offer) {
    if (!s || slot < 0 || slot > 7 || !((s->prof_offered >> slot) & 1)) return 0;
    if (offer) *offer = s->prof_offers[slot];
    return 1;
}
