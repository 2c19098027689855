// State probes and blob transfers between the peers: the sender and receivers of one state at a time, its chunks
// and acknowledgements, and the probes that ask the peers whether they want it.
#include "net/qarn_session_internal.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

using namespace qarn_sess;

// ---- state probes and blob transfers ----

namespace qarn_sess {

constexpr uint32_t kLanWindow = 262144, kLanBurst = 128, kLanTimeout = 40;
constexpr uint32_t kIceTimeout = 80, kIceTimeoutMax = 180;
// A blob that arrives whole but damaged is sent again from its start this many times before the transfer fails.
constexpr uint8_t kBlobRetries = 3;

static bool is_ice(const QarnSession* s) {
    return s->transport.mode == QARN_TRANSPORT_ICE || s->transport.mode == QARN_TRANSPORT_ICE_HUB;
}

static uint32_t default_receivers(const QarnSession* s, uint8_t kind) {
    if (kind == 5) return 1u;
    if (s->rb_peer_slot >= 0) {
        const int r = s->rb_peer_slot;
        return r <= 7 && r != s->cfg.local_slot && r < s->cfg.slot_count && occupied(s, r) ? 1u << r : 0;
    }
    uint32_t mask = 0;
    for (int i = 0; i < s->cfg.slot_count && i <= 7; i++)
        if (occupied(s, i) && i != s->cfg.local_slot) mask |= 1u << i;
    return mask;
}

static bool any_receive_active(const QarnSession* s) {
    for (const StateReceiver& r : s->st.rx)
        if (r.active) return true;
    return false;
}

static bool sending(const QarnSession* s) { return s->st.tx.active != 0; }

static void rederive_busy(QarnSession* s) {
    s->busy = s->st.probe.active || sending(s) || any_receive_active(s) ? 1 : 0;
}

static void probe_clear(QarnSession* s) {
    StateProbe& pr = s->st.probe;
    const StateProbe finished = pr;
    pr = StateProbe{};
    // The finished probe outlives the block: a late acceptance is answered with DONE again.
    pr.finished_valid = finished.finished_valid;
    pr.finished_kind = finished.finished_kind;
    pr.finished_state_slot = finished.finished_state_slot;
    pr.finished_size = finished.finished_size;
    pr.finished_target_tick = finished.finished_target_tick;
}

static void sender_clear(QarnSession* s) {
    delete[] s->st.tx.blob;
    s->st.tx = StateSender{};
    if (s->st.ready_slot == 8) s->st.ready_slot = -1;
}

static void receiver_clear(QarnSession* s, int p) {
    delete[] s->st.rx[p].buffer;
    s->st.rx[p] = StateReceiver{};
    if (s->st.ready_slot == p) s->st.ready_slot = -1;
}

static void send_ack(QarnSession* s, uint32_t id, uint32_t bytes, uint8_t attempt) {
    uint8_t buf[64];
    send_raw(s, buf, qarn_proto_encode_state_ack_attempt(buf, sizeof buf, s->cfg.magic, s->cfg.session_id,
                                                         s->wire_slot, id, bytes, attempt));
}

static void send_begin(QarnSession* s, uint64_t now) {
    const StateSender& tx = s->st.tx;
    uint8_t buf[64];
    send_raw(s, buf, qarn_proto_encode_state_begin(buf, sizeof buf, s->cfg.magic, s->cfg.session_id, s->wire_slot,
                                                   tx.kind, tx.state_slot, tx.id, tx.size, tx.checksum));
    s->st.tx.last_begin = stamp(now);
}

static void send_probe_done(QarnSession* s, uint8_t kind, uint8_t state_slot, uint32_t size, uint32_t target) {
    uint8_t buf[64];
    send_raw(s, buf, qarn_proto_encode_state_probe_done(buf, sizeof buf, s->cfg.magic, s->cfg.session_id,
                                                        s->wire_slot, kind, state_slot, size, target));
}

static void send_probe_reply(QarnSession* s) {
    const StateProbe& pr = s->st.probe;
    uint8_t buf[64];
    send_raw(s, buf, qarn_proto_encode_state_probe_reply(buf, sizeof buf, s->cfg.magic, s->cfg.session_id,
                                                         s->wire_slot, pr.kind, pr.state_slot, pr.answer ? 1 : 0,
                                                         pr.size, pr.target_tick));
    s->st.probe.last_send = stamp(now_of(s));
}

static void start_values(QarnSession* s) {
    StateSender& tx = s->st.tx;
    if (is_ice(s)) {
        tx.window = std::clamp(s->st.learned_window, 32768u, 262144u);
        tx.burst = std::clamp(s->st.learned_burst, 16u, 64u);
        tx.timeout = kIceTimeout;
    } else {
        tx.window = kLanWindow;
        tx.burst = kLanBurst;
        tx.timeout = kLanTimeout;
    }
}

static uint32_t lowest_acked(const QarnSession* s) {
    const StateSender& tx = s->st.tx;
    uint32_t low = tx.size;
    for (int i = 0; i < QARN_MAX_SLOTS; i++)
        if ((tx.receivers >> i) & 1) low = std::min(low, tx.acked[i]);
    return low;
}

static void complete_send(QarnSession* s) {
    StateSender& tx = s->st.tx;
    tx.complete = 1;
    if (is_ice(s)) {
        s->st.learned_window = std::max(s->st.learned_window, tx.window);
        s->st.learned_burst = std::max(s->st.learned_burst, tx.burst);
    }
}

static void drive_sender(QarnSession* s, uint64_t now) {
    StateSender& tx = s->st.tx;
    if (!tx.active || tx.complete || tx.failed || !tx.blob) return;
    if (!tx.window || !tx.burst) start_values(s);
    const bool ice = is_ice(s);
    bool silent = false;
    for (int i = 0; i < QARN_MAX_SLOTS; i++) silent |= ((tx.receivers >> i) & 1) && tx.acked[i] == 0;
    if (silent && now - tx.last_begin >= (ice ? kIceTimeout : kLanTimeout)) send_begin(s, now);
    const uint32_t low = lowest_acked(s);
    if (low >= tx.size) return complete_send(s);
    bool timed_out = false;
    for (int i = 0; i < QARN_MAX_SLOTS; i++) {
        if (!((tx.receivers >> i) & 1) || tx.acked[i] >= tx.size) continue;
        const uint64_t since = tx.progress[i] ? tx.progress[i] : tx.start;
        if (now < since + tx.timeout) continue;
        if (tx.acked[i] < tx.cursor) {
            tx.cursor = tx.acked[i];
            timed_out = true;
        }
        timed_out |= tx.acked[i] == low;
        tx.progress[i] = stamp(now);
    }
    if (timed_out && ice) {
        tx.window = tx.window <= 16383 ? 8192 : tx.window / 2;
        tx.burst = tx.burst <= 7 ? 4 : tx.burst / 2;
        tx.timeout = std::min(tx.timeout + 20, kIceTimeoutMax);
        s->st.learned_window = std::min(s->st.learned_window ? s->st.learned_window : tx.window, tx.window);
        s->st.learned_burst = std::min(s->st.learned_burst ? s->st.learned_burst : tx.burst, tx.burst);
    }
    tx.cursor = std::max(tx.cursor, low);
    const uint32_t limit = std::min(low + tx.window, tx.size);
    uint8_t buf[QARN_DATAGRAM_MAX];
    for (uint32_t sent = 0; tx.cursor < limit && sent < tx.burst; sent++) {
        const uint32_t length = std::min(tx.size - tx.cursor, QARN_CHUNK_MAX);
        const int n = qarn_proto_encode_state_chunk(buf, sizeof buf, s->cfg.magic, s->cfg.session_id, s->wire_slot,
                                                    tx.id, tx.cursor, tx.blob + tx.cursor, length);
        if (n < 0) break;
        send_raw(s, buf, n);
        tx.cursor += length;
    }
    if (low != tx.last_logged || !tx.last_log || now - tx.last_log > 499) {
        const uint64_t elapsed = tx.start && now > tx.start ? now - tx.start : 0;
        const unsigned rate = elapsed ? unsigned(uint64_t(low) * 1000 / elapsed / 1024) : 0;
        char receivers[64] = "";
        int count = 0, done = 0;
        for (int i = 0; i < QARN_MAX_SLOTS; i++) {
            if (!((tx.receivers >> i) & 1)) continue;
            count++;
            done += tx.acked[i] >= tx.size;
        }
        if (count >= 2)
            std::snprintf(receivers, sizeof receivers, " rcv_done=%d/%d mask=0x%02x", done, count, tx.receivers);
        std::fprintf(stderr, "qarn_state: xfer_id=%u op=%u %u/%u acked (%u KiB/s) cwnd=%u chunks=%u to=%ums%s%s\n",
                     tx.id, tx.kind, low, tx.size, rate, tx.window, tx.burst, tx.timeout, ice ? " (ice)" : "",
                     receivers);
        tx.last_logged = low;
        tx.last_log = stamp(now);
    }
}

constexpr uint8_t kMediaKeyframeKind = 3;
constexpr uint64_t kProbeLapseMs = 1500;

static void drive_probe(QarnSession* s, uint64_t now) {
    StateProbe& pr = s->st.probe;
    if (!pr.active) return;
    if (pr.host_role) {
        if ((pr.replied & pr.expected) == pr.expected) return;
        if (pr.last_send && now - pr.last_send < 8) return;
        uint8_t buf[64];
        send_raw(s, buf, qarn_proto_encode_state_probe_ex(buf, sizeof buf, s->cfg.magic, s->cfg.session_id,
                                                          s->wire_slot, pr.kind, pr.state_slot, pr.size,
                                                          pr.target_tick, uint8_t(pr.replied)));
        pr.last_send = stamp(now);
    } else {
        if (pr.resend_acceptance && now - pr.last_send >= 50) send_probe_reply(s);
        // A media keyframe offer whose host went on without it (its episode ended, or a late copy of an offer already
        // dealt with) brings neither a transfer nor a DONE: the answer lapses so that input sending resumes.
        if (pr.kind == kMediaKeyframeKind && !pr.awaiting && pr.answered_at && now - pr.answered_at >= kProbeLapseMs &&
            !any_receive_active(s)) {
            probe_clear(s);
            rederive_busy(s);
        }
    }
}

// Transfer ids are compared per sender slot modulo 2^30, or 2^24 between two guest ids; true when `id` is newer.
static int compare_ids(uint32_t last, uint32_t id) {
    const bool guests = (last & id & 0x40000000u) != 0;
    const uint32_t mask = guests ? 0xFFFFFFu : 0x3FFFFFFFu;
    const uint32_t ahead = (id - last) & mask;
    if (ahead == 0) return 0;                 // same id in the compared bits
    return ahead < (mask + 1) / 2 ? 1 : -1;  // newer, or stale
}

static void on_state_begin(QarnSession* s, const QarnDecodedMsg& m, int p, uint64_t now) {
    const uint8_t kind = m.state_kind;
    if (kind == 5 ? (!s->host || p == 0) : s->host) return;
    if (m.total_size < 1 || m.total_size > QARN_STATE_BLOB_MAX || p > 7 || m.transfer_id == 0) return;
    LastTransfer& last = s->st.last[p];
    StateReceiver& rx = s->st.rx[p];
    if (last.id) {
        if (last.id == m.transfer_id) {
            if (last.size == m.total_size && last.checksum == m.blob_checksum && last.kind == kind &&
                last.state_slot == m.state_slot)
                send_ack(s, m.transfer_id, last.done ? last.size : (rx.active && rx.id == last.id ? rx.contiguous : 0),
                         last.attempt);
            return;
        }
        if (compare_ids(last.id, m.transfer_id) <= 0) return;
    }
    StateProbe& pr = s->st.probe;
    if (pr.active && !pr.host_role) probe_clear(s);
    if (pr.active && pr.host_role && pr.expected == (1u << p)) probe_clear(s);
    if (sending(s) && s->st.tx.receivers == (1u << p)) sender_clear(s);
    receiver_clear(s, p);
    uint8_t* buffer = new (std::nothrow) uint8_t[m.total_size]();
    if (!buffer) return rederive_busy(s);
    rx.active = 1;
    rx.kind = kind;
    rx.state_slot = m.state_slot;
    rx.id = m.transfer_id;
    rx.size = m.total_size;
    rx.checksum = m.blob_checksum;
    rx.buffer = buffer;
    rx.start = stamp(now);
    last = LastTransfer{m.transfer_id, m.total_size, m.blob_checksum, kind, m.state_slot, 0, 0, 0};
    s->busy = 1;
    send_ack(s, rx.id, 0, 0);
    rx.last_ack = stamp(now);
}

static void on_state_chunk(QarnSession* s, const QarnDecodedMsg& m, int p, uint64_t now) {
    if (p > 7) return;
    StateReceiver& rx = s->st.rx[p];
    LastTransfer& last = s->st.last[p];
    if (!rx.active || !rx.buffer || rx.id != m.transfer_id) {
        if (last.id == m.transfer_id && last.done && (!last.last_reack || now - last.last_reack >= 20)) {
            send_ack(s, last.id, last.size, last.attempt);
            last.last_reack = stamp(now);
        }
        return;
    }
    if (rx.failed) {
        // The sender may have missed the last report: it hears it again while it still sends.
        if (now - rx.last_ack >= 20) {
            send_ack(s, rx.id, 0, rx.attempt);
            rx.last_ack = stamp(now);
        }
        return;
    }
    const uint32_t off = m.chunk_offset, len = m.chunk_length;
    if (off > rx.size || len == 0 || uint64_t(off) + len > rx.size) return;
    std::memcpy(rx.buffer + off, m.chunk, len);
    const uint32_t chunk = off / QARN_CHUNK_MAX;
    if (chunk < kChunkCount) rx.bitmap[chunk / 8] |= uint8_t(1u << (chunk % 8));
    const uint32_t chunks = (rx.size + QARN_CHUNK_MAX - 1) / QARN_CHUNK_MAX;
    uint32_t next = rx.contiguous / QARN_CHUNK_MAX;
    while (next < chunks && (rx.bitmap[next / 8] >> (next % 8)) & 1) next++;
    rx.contiguous = std::min(next * QARN_CHUNK_MAX, rx.size);
    const bool whole = rx.contiguous >= rx.size;
    if (whole && !rx.complete) {
        // The whole size is acknowledged only once the blob matches its checksum: a sender that heard it would be
        // done while this side still lacks a good copy.
        if (qarn_proto_checksum(rx.buffer, rx.size) == rx.checksum) {
            rx.complete = 1;
        } else {
            // A damaged copy starts over from 0 and says so with a higher count, which the sender answers by sending
            // the blob again from its start; after the last permitted copy the transfer has failed.
            rx.contiguous = 0;
            std::memset(rx.bitmap, 0, sizeof rx.bitmap);
            rx.attempt++;
            last.attempt = rx.attempt;
            rx.failed = rx.attempt > kBlobRetries ? 1 : 0;
            std::fprintf(stderr, "qarn_state: xfer_id=%u from slot %d arrived damaged (copy %u of %u)%s\n", rx.id, p,
                         unsigned(rx.attempt), unsigned(kBlobRetries) + 1, rx.failed ? " — giving up" : "");
        }
        send_ack(s, rx.id, rx.contiguous, rx.attempt);
        rx.last_ack = stamp(now);
        return;
    }
    if (is_ice(s) || now - rx.last_ack > 3 || whole) {
        send_ack(s, rx.id, rx.contiguous, rx.attempt);
        rx.last_ack = stamp(now);
    }
}

static void on_state_ack(QarnSession* s, const QarnDecodedMsg& m, int p, uint64_t now) {
    StateSender& tx = s->st.tx;
    if (!tx.active || m.transfer_id != tx.id || p > 7 || !((tx.receivers >> p) & 1)) return;
    if (m.ack_attempt < tx.attempt[p]) return;  // about a copy the receiver has since found damaged
    if (m.ack_attempt > tx.attempt[p]) {
        // The receiver threw a damaged copy away: it has nothing from this blob now, and everything goes again.
        tx.attempt[p] = m.ack_attempt;
        tx.acked[p] = 0;
        tx.progress[p] = stamp(now);
        tx.cursor = 0;
        if (m.ack_attempt > kBlobRetries) tx.failed |= 1u << p;
        std::fprintf(stderr, "qarn_state: xfer_id=%u slot %d found the blob damaged (copy %u of %u)%s\n", tx.id, p,
                     unsigned(m.ack_attempt), unsigned(kBlobRetries) + 1,
                     (tx.failed >> p) & 1 ? " — giving up" : ", sending it again");
        return;
    }
    const uint32_t v = std::min(m.bytes_received, tx.size);
    if (v > tx.acked[p]) {
        const uint32_t low_before = lowest_acked(s);
        tx.acked[p] = v;
        tx.progress[p] = stamp(now);
        if (lowest_acked(s) > low_before && is_ice(s)) {
            if (tx.window <= 262143) tx.window = std::min(tx.window + 8192, 262144u);
            if (tx.burst <= 63) tx.burst = std::min(tx.burst + 2, 64u);
            if (tx.timeout > 40) tx.timeout = std::max(tx.timeout - 5, 40u);
        }
    }
    if (!tx.complete && lowest_acked(s) >= tx.size) complete_send(s);
}

static void on_state_probe(QarnSession* s, const QarnDecodedMsg& m, int p) {
    (void)p;
    if (s->cfg.local_slot == 0) return;
    if (s->wire_slot <= 7 && ((m.probe_replied_mask >> s->wire_slot) & 1)) return;
    if (sending(s) || any_receive_active(s)) return;
    StateProbe& pr = s->st.probe;
    if (pr.active && !pr.host_role && !pr.awaiting && pr.kind == m.state_kind && pr.state_slot == m.state_slot &&
        pr.size == m.probe_size && pr.target_tick == m.probe_target_tick) {
        send_probe_reply(s);
        return;
    }
    probe_clear(s);
    pr.active = 1;
    pr.awaiting = 1;
    pr.kind = m.state_kind;
    pr.state_slot = m.state_slot;
    pr.size = m.probe_size;
    pr.target_tick = m.probe_target_tick;
    s->busy = pr.size != 0 ? 1 : s->busy;
}

static void on_state_probe_reply(QarnSession* s, const QarnDecodedMsg& m, int p) {
    StateProbe& pr = s->st.probe;
    if (pr.active && pr.host_role) {
        if (p > 7 || m.state_kind != pr.kind || m.state_slot != pr.state_slot || m.probe_size != pr.size ||
            m.probe_target_tick != pr.target_tick || !((pr.expected >> p) & 1))
            return;
        pr.replied |= 1u << p;
        if (m.probe_accepted) {
            pr.accepted |= 1u << p;
        } else {
            pr.accepted &= ~(1u << p);
        }
        return;
    }
    if (!pr.active && s->host && m.probe_accepted && pr.finished_valid && m.state_kind == pr.finished_kind &&
        m.state_slot == pr.finished_state_slot && m.probe_size == pr.finished_size &&
        m.probe_target_tick == pr.finished_target_tick)
        send_probe_done(s, pr.finished_kind, pr.finished_state_slot, pr.finished_size, pr.finished_target_tick);
}

static void on_state_probe_done(QarnSession* s, const QarnDecodedMsg& m) {
    StateProbe& pr = s->st.probe;
    if (s->cfg.local_slot == 0 || !pr.active || pr.host_role || !pr.resend_acceptance) return;
    if (m.state_kind != pr.kind || m.state_slot != pr.state_slot || m.probe_size != pr.size ||
        m.probe_target_tick != pr.target_tick)
        return;
    probe_clear(s);
    if (!sending(s) && !any_receive_active(s)) s->busy = 0;
}

void state_on_message(QarnSession* s, const QarnDecodedMsg& m, int p) {
    if (s->rb_peer_slot >= 0 && p != s->rb_peer_slot) return;  // only the rollback peer, while one is set
    if (p == s->wire_slot) return;
    const uint64_t now = now_of(s);
    switch (m.type) {
        case QARN_MSG_STATE_BEGIN: on_state_begin(s, m, p, now); break;
        case QARN_MSG_STATE_CHUNK: on_state_chunk(s, m, p, now); break;
        case QARN_MSG_STATE_ACK: on_state_ack(s, m, p, now); break;
        case QARN_MSG_STATE_PROBE: on_state_probe(s, m, p); break;
        case QARN_MSG_STATE_PROBE_REPLY: on_state_probe_reply(s, m, p); break;
        case QARN_MSG_STATE_PROBE_DONE: on_state_probe_done(s, m); break;
        default: break;
    }
}

bool state_transfer_active(const QarnSession* s) { return sending(s) || any_receive_active(s); }

void state_pump(QarnSession* s) {
    drive_probe(s, now_of(s));
    if (!sending(s) && !any_receive_active(s)) return;
    for (int round = 0; round < 4; round++) {
        drive_sender(s, now_of(s));
        if (pump_recv(s, 96) == 0 && !sending(s)) break;
    }
}

// Hands out a completed blob: the own one first, else the lowest slot's.
static int take_ready(QarnSession* s, int* from, uint8_t* kind, uint8_t* state_slot, const uint8_t** data, uint32_t* size) {
    int slot = -1;
    const uint8_t* blob = nullptr;
    uint32_t n = 0;
    uint8_t k = 0, ss = 0;
    if (sending(s) && s->st.tx.complete) {
        slot = 8;
        blob = s->st.tx.blob, n = s->st.tx.size, k = s->st.tx.kind, ss = s->st.tx.state_slot;
    } else {
        for (int i = 0; i < QARN_MAX_SLOTS && slot < 0; i++) {
            const StateReceiver& rx = s->st.rx[i];
            if (rx.active && rx.complete) {
                slot = i;
                blob = rx.buffer, n = rx.size, k = rx.kind, ss = rx.state_slot;
            }
        }
    }
    if (slot < 0) return 0;
    s->st.ready_slot = slot;
    if (from) *from = slot == 8 ? s->cfg.local_slot : slot;
    if (kind) *kind = k;
    if (state_slot) *state_slot = ss;
    if (data) *data = blob;
    if (size) *size = n;
    return 1;
}

}  // namespace qarn_sess

int qarn_session_state_probe(QarnSession* s, uint8_t kind, uint8_t state_slot, uint32_t size, uint32_t target_tick) {
    if (!s || s->cfg.local_slot != 0 || s->observer || !running(s) || state_transfer_active(s)) return -1;
    StateProbe& pr = s->st.probe;
    if (pr.active && pr.host_role && (pr.replied & pr.expected) != pr.expected) return -1;
    if ((kind > 4 && kind != 6) || size > QARN_STATE_BLOB_MAX) return -1;
    const uint32_t receivers = default_receivers(s, kind);
    if (!receivers) return -1;
    pr = StateProbe{};
    pr.active = pr.host_role = 1;
    pr.expected = receivers;
    pr.kind = kind;
    pr.state_slot = state_slot;
    pr.size = size;
    pr.target_tick = target_tick;
    s->busy = size != 0 ? 1 : 0;
    drive_probe(s, now_of(s));
    return 0;
}

int qarn_session_state_probe_take_reply(QarnSession* s, int* all_accepted) {
    if (!s || !s->st.probe.active || !s->st.probe.host_role) return 0;
    const StateProbe& pr = s->st.probe;
    if ((pr.replied & pr.expected) != pr.expected) return 0;
    if (all_accepted) *all_accepted = (pr.accepted & pr.expected) == pr.expected ? 1 : 0;
    return 1;
}

int qarn_session_state_probe_take_reply_from(QarnSession* s, int slot, int* accepted) {
    if (!s || slot < 0 || slot > 7 || !s->st.probe.active || !s->st.probe.host_role) return 0;
    const StateProbe& pr = s->st.probe;
    if (!((pr.expected >> slot) & 1) || !((pr.replied >> slot) & 1)) return 0;
    if (accepted) *accepted = (pr.accepted >> slot) & 1;
    return 1;
}

int qarn_session_state_probe_replies(QarnSession* s, uint32_t* expected, uint32_t* replied, uint32_t* accepted) {
    if (!s || !s->st.probe.active || !s->st.probe.host_role) return 0;
    const StateProbe& pr = s->st.probe;
    if (expected) *expected = pr.expected;
    if (replied) *replied = pr.replied & pr.expected;
    if (accepted) *accepted = pr.accepted & pr.expected;
    return 1;
}

void qarn_session_state_probe_finish(QarnSession* s) {
    if (!s) return;
    StateProbe& pr = s->st.probe;
    if (pr.active && pr.host_role && pr.size && (pr.replied & pr.expected) == pr.expected &&
        (pr.accepted & pr.expected) == pr.expected) {
        send_probe_done(s, pr.kind, pr.state_slot, pr.size, pr.target_tick);
        pr.finished_valid = 1;
        pr.finished_kind = pr.kind;
        pr.finished_state_slot = pr.state_slot;
        pr.finished_size = pr.size;
        pr.finished_target_tick = pr.target_tick;
    }
    probe_clear(s);
    if (!state_transfer_active(s)) s->busy = 0;
}

int qarn_session_state_probe_pending(QarnSession* s, uint8_t* kind, uint8_t* state_slot, uint32_t* size,
                                     uint32_t* target_tick) {
    if (!s || !s->st.probe.active || s->st.probe.host_role || !s->st.probe.awaiting) return 0;
    const StateProbe& pr = s->st.probe;
    if (kind) *kind = pr.kind;
    if (state_slot) *state_slot = pr.state_slot;
    if (size) *size = pr.size;
    if (target_tick) *target_tick = pr.target_tick;
    return 1;
}

int qarn_session_state_probe_reply(QarnSession* s, int accept) {
    if (!s || !s->st.probe.active || s->st.probe.host_role) return -1;
    StateProbe& pr = s->st.probe;
    pr.answer = accept ? 1 : 0;
    pr.awaiting = 0;
    pr.answered_at = stamp(now_of(s));
    send_probe_reply(s);
    const bool ends_at_acceptance = pr.kind == 1 || pr.kind == 4;
    if (pr.size == 0) {
        s->busy = 0;
        if (ends_at_acceptance) probe_clear(s);
    } else if (accept && ends_at_acceptance) {
        probe_clear(s);
        if (!state_transfer_active(s)) s->busy = 0;
    } else if (accept) {
        pr.resend_acceptance = 1;
    }
    return 0;
}

int qarn_session_state_begin(QarnSession* s, uint8_t kind, uint8_t state_slot, const void* data, uint32_t size) {
    if (!s || !data || size < 1 || size > QARN_STATE_BLOB_MAX || !running(s) || state_transfer_active(s) ||
        s->observer)
        return -1;
    if (kind == 5 ? s->host : (!s->host || (kind > 4 && kind != 6))) return -1;
    const uint32_t receivers = default_receivers(s, kind);
    if (!receivers) return -1;
    probe_clear(s);
    sender_clear(s);
    uint8_t* blob = new (std::nothrow) uint8_t[size];
    if (!blob) {
        rederive_busy(s);
        return -1;
    }
    std::memcpy(blob, data, size);
    StateSender& tx = s->st.tx;
    tx.active = 1;
    s->busy = 1;
    tx.kind = kind;
    tx.state_slot = state_slot;
    tx.receivers = receivers;
    s->st.counter = s->st.counter == 0xFFFFFFFFu ? 1 : s->st.counter + 1;
    tx.id = kind == 5 ? 0x40000000u | (uint32_t(s->cfg.local_slot - 1) & 63) << 24 | (s->st.counter & 0xFFFFFFu)
                      : s->st.counter;
    if (tx.id == 0) tx.id = 1;
    tx.size = size;
    tx.blob = blob;
    tx.checksum = qarn_proto_checksum(blob, size);
    const uint64_t now = now_of(s);
    tx.start = stamp(now);
    start_values(s);
    send_begin(s, now);
    drive_sender(s, now);
    return 0;
}

int qarn_session_state_drop_peer(QarnSession* s, int slot) {
    if (!s || slot < 0 || slot > 7) return 0;
    int dropped = 0;
    StateSender& tx = s->st.tx;
    if (tx.active && ((tx.receivers >> slot) & 1)) {
        tx.receivers &= ~(1u << slot);
        dropped = 1;
        if (!tx.complete && lowest_acked(s) >= tx.size) complete_send(s);
    }
    StateProbe& pr = s->st.probe;
    if (pr.active && pr.host_role && ((pr.expected >> slot) & 1)) {
        pr.expected &= ~(1u << slot);
        dropped = 1;
    }
    return dropped;
}

int qarn_session_state_progress(QarnSession* s, int slot, uint32_t* acknowledged, uint32_t* total) {
    if (!s || slot < 0 || slot > 7 || !s->st.tx.active || !((s->st.tx.receivers >> slot) & 1)) return 0;
    if (acknowledged) *acknowledged = s->st.tx.acked[slot];
    if (total) *total = s->st.tx.size;
    return 1;
}

uint32_t qarn_session_state_pending_receivers(QarnSession* s) {
    if (!s || !s->st.tx.active) return 0;
    uint32_t mask = 0;
    for (int i = 0; i < QARN_MAX_SLOTS; i++)
        if (((s->st.tx.receivers >> i) & 1) && s->st.tx.acked[i] < s->st.tx.size) mask |= 1u << i;
    return mask;
}

uint32_t qarn_session_state_inbound_mask(QarnSession* s) {
    if (!s) return 0;
    uint32_t mask = 0;
    for (int i = 0; i < QARN_MAX_SLOTS; i++)
        if (s->st.rx[i].active) mask |= 1u << i;
    return mask;
}

int qarn_session_state_failed(QarnSession* s, int* slot) {
    if (!s) return 0;
    int found = -1;
    for (int i = 0; i < QARN_MAX_SLOTS && found < 0; i++)
        if (((s->st.tx.active && (s->st.tx.failed >> i) & 1)) || (s->st.rx[i].active && s->st.rx[i].failed)) found = i;
    if (found < 0) return 0;
    if (slot) *slot = found;
    return 1;
}

int qarn_session_state_busy(QarnSession* s) {
    if (!s) return 0;
    const StateProbe& pr = s->st.probe;
    if (pr.active && pr.host_role && (pr.replied & pr.expected) != pr.expected) return 1;
    if (pr.active && !pr.host_role && (pr.awaiting || pr.resend_acceptance)) return 1;
    if (s->st.tx.active && !s->st.tx.complete) return 1;
    for (const StateReceiver& rx : s->st.rx)
        if (rx.active && !rx.complete) return 1;
    return 0;
}

int qarn_session_state_take_ready(QarnSession* s, uint8_t* kind, uint8_t* state_slot, const uint8_t** data,
                                  uint32_t* size) {
    return s ? take_ready(s, nullptr, kind, state_slot, data, size) : 0;
}

int qarn_session_state_take_ready_from(QarnSession* s, int* from_slot, uint8_t* kind, uint8_t* state_slot,
                                       const uint8_t** data, uint32_t* size) {
    return s ? take_ready(s, from_slot, kind, state_slot, data, size) : 0;
}

namespace qarn_sess {

static void release_receive(QarnSession* s, int p) {
    if (s->st.rx[p].complete) s->st.last[p].done = 1;
    receiver_clear(s, p);
}

static void after_finish(QarnSession* s, int hard_resync) {
    s->st.ready_slot = -1;
    if (hard_resync) qarn_session_hard_resync(s);
    rederive_busy(s);
}

}  // namespace qarn_sess

void qarn_session_state_finish_from(QarnSession* s, int slot, int hard_resync) {
    if (!s) return;
    if (slot == -1) {
        for (int i = 0; i < QARN_MAX_SLOTS; i++) release_receive(s, i);
        sender_clear(s);
    } else if (slot >= 0 && slot <= 7) {
        if (slot == s->cfg.local_slot && !s->observer) {
            sender_clear(s);
        } else {
            release_receive(s, slot);
        }
    }
    after_finish(s, hard_resync);
}

void qarn_session_state_finish(QarnSession* s, int hard_resync) {
    if (!s) return;
    int slot = s->st.ready_slot;
    if (slot < 0) {
        if (sending(s) && s->st.tx.complete) {
            slot = 8;
        } else {
            for (int i = 0; i < QARN_MAX_SLOTS && slot < 0; i++)
                if (s->st.rx[i].active && s->st.rx[i].complete) slot = i;
        }
    }
    if (slot < 0) return qarn_session_state_finish_from(s, -1, hard_resync);
    if (slot == 8) {
        sender_clear(s);
    } else {
        release_receive(s, slot);
    }
    after_finish(s, hard_resync);
}
