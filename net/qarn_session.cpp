#include "net/qarn_session.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <new>

#include "net/qarn_ice.h"
#include "net/qarn_platform.h"
#include "net/qarn_protocol.h"
#include "net/qarn_transport.h"

namespace {

constexpr uint32_t kNone = 0xFFFFFFFFu;  // "no tick" in frontiers and acknowledgements
constexpr int kQueue = 32;
constexpr int kCommitQueue = 256;

enum HandshakeState : int32_t { HS_IDLE = 0, HS_STARTED = 1, HS_HELLO_SEEN = 2, HS_RUNNING = 3 };

struct Confirm {
    uint32_t tick;
    uint32_t hash;
    uint8_t valid;
};

struct SyncEntry {
    uint32_t epoch, tick1, tick2, tick3;
    uint8_t slot, kind, flags;
    uint8_t from;
};
struct SealEntry {
    uint32_t epoch, base_tick, target_tick, first_row;
    uint8_t seat_slot;
    uint16_t count;
    uint8_t rows[QARN_SEAL_ROWS_MAX][QARN_SEAL_ROW_BYTES + 1];
    uint8_t from;
};
struct BaselineEntry {
    uint32_t epoch, tick, digest, ready, av_digest, aux_digest;
    uint8_t from;
};
struct PostEntry {
    uint32_t epoch, tip_tick, digest, av_digest;
    uint8_t flag;
    uint8_t from;
};
struct ResolvedEntry {
    uint32_t tick;
    uint8_t from;
};
struct CommitEntry {
    uint32_t tick, value;
    uint8_t from;
};
struct SioEntry {
    uint32_t b;
    uint16_t c, d;
    uint8_t a;
};

template <typename T, int N>
struct Ring {
    T items[N];
    int read, write, count;
    void clear() { read = write = count = 0; }
    bool full() const { return count == N; }
    T& at(int i) { return items[(read + i) % N]; }  // i-th oldest
    void push(const T& v) {
        items[write] = v;
        write = (write + 1) % N;
        count++;
    }
    void drop_oldest() {
        read = (read + 1) % N;
        count--;
    }
    bool pop(T* out) {
        if (!count) return false;
        *out = items[read];
        drop_oldest();
        return true;
    }
};

bool earlier(uint32_t a, uint32_t b) { return int32_t(a - b) < 0; }

bool latch_delay_mismatch_logged = false;  // one line per process

constexpr uint32_t kChunkCount = (QARN_STATE_BLOB_MAX + QARN_CHUNK_MAX - 1) / QARN_CHUNK_MAX;  // 7490

// The one blob this side is sending.
struct StateSender {
    int32_t active, complete;
    uint8_t kind, state_slot;
    uint32_t id, size, checksum;
    uint8_t* blob;
    uint32_t receivers;
    uint32_t acked[QARN_MAX_SLOTS];
    uint64_t progress[QARN_MAX_SLOTS];
    uint32_t cursor;
    uint64_t last_begin, last_log;
    uint32_t last_logged;
    uint64_t start;
    uint32_t window, burst, timeout;
};

// A blob arriving from one sender slot.
struct StateReceiver {
    int32_t active, complete;
    uint8_t kind, state_slot;
    uint32_t id, size, checksum, contiguous;
    uint8_t* buffer;
    uint64_t last_ack, start;
    uint8_t bitmap[(kChunkCount + 7) / 8];
};

// The last transfer each sender slot began, so late chunks and repeated BEGINs of a finished blob are answered
// with its completion instead of starting over. id 0: none yet.
struct LastTransfer {
    uint32_t id, size, checksum;
    uint8_t kind, state_slot;
    int32_t done;
    uint64_t last_reack;
};

struct StateProbe {
    int32_t active, host_role;
    uint32_t expected, replied, accepted;
    int32_t awaiting, answer;
    uint8_t kind, state_slot;
    uint32_t size, target_tick;
    uint64_t last_send;
    int32_t resend_acceptance;
    uint64_t answered_at;  // a guest's answer, 0 before
    int32_t finished_valid;
    uint8_t finished_kind, finished_state_slot;
    uint32_t finished_size, finished_target_tick;
};

struct StateXfer {
    StateSender tx;
    StateReceiver rx[QARN_MAX_SLOTS];
    LastTransfer last[QARN_MAX_SLOTS];
    StateProbe probe;
    int32_t ready_slot = -1;  // -1 none, 8 the own blob, 0..7 a receive block
    uint32_t counter;
    uint32_t learned_window, learned_burst;  // ICE: kept across the transfers of the session
};

}  // namespace

struct QarnSession {
    // Session profile negotiation.
    int32_t prof_active, prof_failed;
    uint32_t prof_epoch, prof_expected, prof_offered, prof_confirmed, prof_confirmed_by, prof_chosen, prof_digest;
    QarnProfileOffer prof_offers[QARN_MAX_SLOTS];
    uint64_t prof_last_send;
    int32_t prof_changed;

    QarnSessionConfig cfg;
    QarnSessionCallbacks cb;
    QarnTransport transport;
    int32_t hs_state;
    QarnInputRing local_ring;
    QarnInputRing remote_ring[QARN_MAX_SLOTS];
    uint8_t ready[QARN_MAX_SLOTS];
    uint8_t start_sent;

    uint8_t delay;
    int32_t delay_pending;
    uint8_t delay_pending_value;
    uint32_t delay_apply_tick;
    uint64_t last_delay_sync;

    uint32_t sim_tick;
    uint32_t peer_ack2;
    uint32_t frontier[QARN_MAX_SLOTS];
    uint32_t peer_ack[QARN_MAX_SLOTS];
    uint8_t peer_ack_valid[QARN_MAX_SLOTS];

    uint64_t last_hello, last_ready;
    uint64_t last_bundle;
    uint32_t last_sent_tip;
    int32_t sent_flag;
    int32_t host, observer;
    uint8_t wire_slot;

    Confirm local_confirm[128];
    Confirm remote_confirm[128][QARN_MAX_SLOTS];
    uint64_t confirm_sent[128];
    int32_t desync;
    uint32_t desync_tick, desync_local, desync_peer;

    uint64_t last_recv, created;
    int32_t bye_received;
    uint64_t last_heard[QARN_MAX_SLOTS];
    uint32_t gone_mask;

    int32_t busy;  // a state transfer holds input sending off
    int32_t suppress;
    uint16_t resync_epoch;

    int32_t admit_status;
    uint32_t consecutive_stalls, admitted, stall_episodes;
    uint64_t stall_start;
    uint32_t current_stall, longest_stall;

    uint32_t datagrams_received, bundles_sent, rejected;
    uint32_t arrival_tick[QARN_MAX_SLOTS][128];
    uint64_t arrival_time[QARN_MAX_SLOTS][128];

    int32_t rb_peer_slot;
    Ring<SyncEntry, kQueue> q_sync;
    Ring<SealEntry, kQueue> q_seal;
    Ring<BaselineEntry, kQueue> q_baseline;
    Ring<PostEntry, kQueue> q_post;
    Ring<ResolvedEntry, kQueue> q_resolved;
    Ring<CommitEntry, kCommitQueue> q_commit;
    int32_t last_take_from;
    uint32_t rb_dropped;

    uint8_t peer_wire_version;

    char modset_text[QARN_MODSET_TEXT_MAX + 1];
    int32_t modset_received;
    char modset_ack_text[QARN_MAX_SLOTS][QARN_MODSET_ACK_TEXT_MAX + 1];
    uint8_t modset_ack_status[QARN_MAX_SLOTS];
    uint32_t modset_ack_pending;
    Ring<SioEntry, kQueue> q_sio;

    StateXfer st;

    // ICE: one agent, or one per guest on a hub (slot 0 always empty).
    QarnIceAgent* ice;
    QarnIceAgent* hub_agents[QARN_MAX_SLOTS];
    struct HubContext {
        QarnSession* session;
        int slot;
    } hub_ctx[QARN_MAX_SLOTS];
    uint32_t hub_mask;
    uint64_t ice_reference, ice_connected;
};

namespace {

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

void fill_delay_inputs(QarnSession* s) {
    for (uint32_t t = 0; t < s->delay; t++) {
        if (qarn_ring_get(&s->local_ring, t, nullptr)) continue;
        QarnWireInput empty{};
        empty.tick = t;
        empty.valid = 1;
        qarn_ring_store(&s->local_ring, &empty);
    }
}

// ---- input exchange ----

uint32_t resend_window(const QarnSession* s) {
    const uint32_t w = s->cfg.confirm_window_extra ? s->cfg.confirm_window_extra : 1;
    return std::max<uint32_t>(w, uint32_t(s->delay) + 1);
}

uint32_t confirm_window(const QarnSession* s) {
    return std::clamp<uint32_t>(uint32_t(s->delay) + s->cfg.confirm_window_extra + 8, 16, 64);
}

void send_input_bundle(QarnSession* s) {
    if (s->observer || !running(s) || s->busy || s->suppress) return;
    const uint64_t now = now_of(s);
    const uint32_t tip = s->sim_tick + s->delay;
    if (s->sent_flag && s->last_sent_tip == tip && now - s->last_bundle <= 7) return;
    const uint32_t w = resend_window(s);
    uint32_t first = w > tip ? 0 : tip + 1 - w;
    if (s->cfg.slot_count == 2) {
        if (s->peer_ack2 < tip) {
            uint32_t ack_start = s->peer_ack2 + 1;
            if (tip >= 63) ack_start = std::max(ack_start, tip - 63);
            first = std::min(first, ack_start);
        }
    } else {
        bool any_peer = false, unknown = false;
        uint32_t lowest = kNone;
        for (int p = 0; p < s->cfg.slot_count; p++) {
            if (!peer_slot(s, p)) continue;
            any_peer = true;
            if (!s->peer_ack_valid[p] || s->peer_ack[p] == kNone) {
                unknown = true;
            } else {
                lowest = std::min(lowest, s->peer_ack[p] + 1);
            }
        }
        uint32_t ack_start = !any_peer ? tip + 1 : unknown ? 0 : lowest;
        if (tip >= 64 && tip - 64 >= ack_start) ack_start = tip - 63;
        first = std::min(first, ack_start);
    }
    const uint32_t held = qarn_ring_highest_valid(&s->remote_ring[(s->cfg.local_slot + 1) % s->cfg.slot_count]);
    QarnWireInput entries[QARN_INPUT_ENTRIES_MAX];
    uint32_t n = 0;
    int sent = 0;
    uint8_t buf[QARN_DATAGRAM_MAX];
    auto flush = [&]() -> bool {
        if (!n) return true;
        int len;
        if (s->cfg.slot_count >= 3) {
            len = qarn_proto_encode_input_acks(buf, sizeof buf, s->cfg.magic, s->cfg.session_id, s->wire_slot,
                                               s->resync_epoch, held, entries, n, s->frontier, s->cfg.slot_count);
        } else {
            len = qarn_proto_encode_input(buf, sizeof buf, s->cfg.magic, s->cfg.session_id, s->wire_slot,
                                          s->resync_epoch, held, entries, n);
        }
        n = 0;
        if (len < 0) return false;
        send_raw(s, buf, len);
        s->bundles_sent++;
        sent++;
        return true;
    };
    for (uint32_t t = first;; t++) {
        if (qarn_ring_get(&s->local_ring, t, &entries[n])) {
            if (++n == uint32_t(QARN_INPUT_ENTRIES_MAX) && !flush()) break;
        }
        if (t == tip) break;
    }
    flush();
    if (sent) {
        s->last_sent_tip = tip;
        s->sent_flag = 1;
        s->last_bundle = now;
    }
}

// The resolved rows of tick t; false when an input that belongs in them is missing.
bool resolved_rows(const QarnSession* s, uint32_t t, QarnWireInput* rows) {
    for (int slot = 0; slot < s->cfg.slot_count; slot++) {
        QarnWireInput& row = rows[slot];
        if (slot == s->cfg.local_slot && !s->observer) {
            if (!qarn_ring_get(&s->local_ring, t, &row)) return false;
        } else if (occupied(s, slot)) {
            if (!qarn_ring_get(&s->remote_ring[slot], t, &row)) return false;
        } else {
            row = QarnWireInput{};
            row.valid = 1;
        }
        row.tick = t;
    }
    return true;
}

uint32_t hash_resolved_inputs(uint32_t t, const QarnWireInput* rows, uint32_t count) {
    uint8_t bytes[4 + QARN_MAX_SLOTS * (2 + QARN_INPUT_PAYLOAD_MAX)];
    size_t n = 0;
    for (int i = 0; i < 4; i++) bytes[n++] = uint8_t(t >> (8 * i));
    for (uint32_t r = 0; r < count; r++) {
        const uint8_t len = uint8_t(std::min<uint16_t>(rows[r].length, QARN_INPUT_PAYLOAD_MAX));
        bytes[n++] = len;
        bytes[n++] = 0;
        std::memcpy(bytes + n, rows[r].payload, len);
        n += len;
    }
    return qarn_proto_checksum(bytes, n);
}

void latch_desync(QarnSession* s, uint32_t t, uint32_t local, uint32_t peer) {
    if (s->desync) return;
    s->desync = 1;
    s->desync_tick = t;
    s->desync_local = local;
    s->desync_peer = peer;
}

void send_confirm(QarnSession* s, uint32_t t, uint32_t h) {
    uint8_t buf[64];
    send_raw(s, buf,
             qarn_proto_encode_input_confirm(buf, sizeof buf, s->cfg.magic, s->cfg.session_id, s->wire_slot,
                                             s->resync_epoch, t, h));
    s->confirm_sent[t % 128] = stamp(now_of(s));
}

// Confirms go out again from try_admit. A machine that holds its frame (a save or load barrier) stops calling it,
// and a confirm of its that was lost would leave the peer waiting for it for ever while the holder waits for the
// peer: the pump sends the recent ones again at this interval, whatever admission does.
constexpr uint64_t kConfirmResendMs = 40;

void resend_recent_confirms(QarnSession* s, uint64_t now) {
    const uint32_t C = confirm_window(s);
    const uint32_t T = s->sim_tick, tip = T + s->delay;
    for (uint32_t t = T > C ? T - C : 0;; t++) {
        const Confirm& lc = s->local_confirm[t % 128];
        const uint64_t sent = s->confirm_sent[t % 128];
        if (lc.valid && lc.tick == t && (!sent || now - sent > kConfirmResendMs)) send_confirm(s, t, lc.hash);
        if (t == tip) break;
    }
}

bool prepare_wire_confirm(QarnSession* s, uint32_t t) {
    QarnWireInput rows[QARN_MAX_SLOTS];
    if (!resolved_rows(s, t, rows)) return false;
    const uint32_t h = hash_resolved_inputs(t, rows, s->cfg.slot_count);
    s->local_confirm[t % 128] = {t, h, 1};
    for (int p = 0; p < s->cfg.slot_count; p++) {
        if (!peer_slot(s, p)) continue;
        const Confirm& rc = s->remote_confirm[t % 128][p];
        if (rc.valid && rc.tick == t && rc.hash != h) {
            latch_desync(s, t, h, rc.hash);
            return false;
        }
    }
    const uint64_t sent = s->confirm_sent[t % 128];
    if (sent && now_of(s) - sent <= 3) return true;
    send_confirm(s, t, h);
    return true;
}

void emit_delay_sync(QarnSession* s, uint8_t value, uint32_t apply_tick) {
    uint8_t buf[64];
    send_raw(s, buf, qarn_proto_encode_delay_sync(buf, sizeof buf, s->cfg.magic, s->cfg.session_id, value, apply_tick));
    s->last_delay_sync = stamp(now_of(s));
}

void apply_due_delay(QarnSession* s) {
    if (s->delay_pending && s->sim_tick >= s->delay_apply_tick) {
        s->delay = s->cfg.input_delay = s->delay_pending_value;
        s->delay_pending = 0;
    }
}

void store_remote(QarnSession* s, int p, const QarnWireInput& in, uint64_t now) {
    if (qarn_ring_get(&s->remote_ring[p], in.tick, nullptr)) return;  // never replaces a held tick
    QarnWireInput rec = in;
    rec.valid = 1;
    qarn_ring_store(&s->remote_ring[p], &rec);
    if (s->cfg.slot_count >= 3) {
        uint32_t f = s->frontier[p];
        while (qarn_ring_get(&s->remote_ring[p], f + 1, nullptr)) f++;  // kNone + 1 is tick 0
        s->frontier[p] = f;
    }
    s->arrival_tick[p][in.tick % 128] = in.tick;
    s->arrival_time[p][in.tick % 128] = stamp(now);
}

void on_input(QarnSession* s, const QarnDecodedMsg& m, int p) {
    if (m.resync_epoch != s->resync_epoch) return;
    if (p >= s->cfg.slot_count) return;
    const uint64_t now = now_of(s);
    const uint32_t T = s->sim_tick, w = s->cfg.confirm_window_extra;
    for (uint32_t i = 0; i < m.input_count; i++) {
        const QarnWireInput& in = m.inputs[i];
        if (p == s->cfg.local_slot) continue;
        bool keep = true;
        if (running(s)) {
            const uint32_t low = T > w + 8 ? T - (w + 8) : 0;
            const uint32_t high = T + s->delay + w + 8;
            if (in.tick > high) {
                keep = false;
            } else if (in.tick < low) {
                const uint32_t newest = qarn_ring_highest_valid(&s->remote_ring[p]);
                keep = in.tick > newest && (T <= 64 || in.tick + 64 >= T);
            }
        }
        if (keep) store_remote(s, p, in, now);
    }
    if (s->cfg.slot_count == 2) {
        if (m.peer_held_tick > s->peer_ack2) s->peer_ack2 = m.peer_held_tick;
        return;
    }
    if (p > 7 || !occupied(s, p) || m.ack_count != s->cfg.slot_count || s->cfg.local_slot >= s->cfg.slot_count) return;
    const uint32_t v = m.acks[s->cfg.local_slot];
    if (s->peer_ack_valid[p] && (v == kNone || (s->peer_ack[p] != kNone && v <= s->peer_ack[p]))) return;
    s->peer_ack[p] = v;
    s->peer_ack_valid[p] = 1;
}

void on_confirm(QarnSession* s, const QarnDecodedMsg& m, int p) {
    if (m.resync_epoch != s->resync_epoch || p >= s->cfg.slot_count) return;
    const uint32_t t = m.confirm_tick;
    s->remote_confirm[t % 128][p] = {t, m.confirm_hash, 1};
    const Confirm& lc = s->local_confirm[t % 128];
    if (lc.valid && lc.tick == t && lc.hash != m.confirm_hash) latch_desync(s, t, lc.hash, m.confirm_hash);
}

void on_delay_sync(QarnSession* s, const QarnDecodedMsg& m) {
    if (m.new_delay < 2 || m.new_delay > 20) {
        // Only a delay change request (clamped to 2..20) sends this; anything else is not a delay to adopt.
        s->rejected++;
        std::fprintf(stderr, "korvi_net: DELAY_SYNC with delay %u at offset 10 outside 2..20 — ignored\n", m.new_delay);
        std::fflush(stderr);
        return;
    }
    if (running(s) && s->sim_tick < m.apply_tick) {
        s->delay_pending = 1;
        s->delay_pending_value = m.new_delay;
        s->delay_apply_tick = m.apply_tick;
    } else {
        s->delay = s->cfg.input_delay = m.new_delay;
        s->delay_pending = 0;
    }
}

// ---- handshake ----

void send_start(QarnSession* s) {
    uint8_t buf[64];
    send_raw(s, buf, qarn_proto_encode_start(buf, sizeof buf, s->cfg.magic, s->cfg.session_id, 0));
}

void on_hello(QarnSession* s, const QarnDecodedMsg& m, int p) {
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

void on_ready(QarnSession* s, int p) {
    if (p >= s->cfg.slot_count) return;
    s->ready[p] = 1;
    if (s->host && s->start_sent && running(s) && p <= 7 && occupied(s, p)) send_start(s);
}

void on_start(QarnSession* s, const QarnDecodedMsg& m) {
    if (running(s)) return;
    s->hs_state = HS_RUNNING;
    s->sim_tick = m.start_tick;
    fill_delay_inputs(s);
    send_input_bundle(s);
}

// ---- session profiles ----

void profiles_choose(QarnSession* s) {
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

void on_profile_sync(QarnSession* s, const QarnDecodedMsg& m, int p) {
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

void pump_profiles(QarnSession* s, uint64_t now) {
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

// ---- rollback control arrivals ----

void count_drop(QarnSession* s, const char* type) {
    s->rb_dropped++;
    if (s->rb_dropped == 1 || s->rb_dropped % 64 == 0) {
        std::fprintf(stderr,
                     "korvi_net: %s dropped -- episode-control queue full (%d entries, %u dropped this session); the "
                     "host is not draining rb_* messages between pumps\n",
                     type, kQueue, s->rb_dropped);
        std::fflush(stderr);
    }
}

// Appends to a 32-entry queue of epoch-carrying entries: a full queue gives way only to a later epoch.
template <typename Q, typename E>
void push_epoch(QarnSession* s, Q& q, const E& e, const char* type) {
    if (q.full()) {
        if (!earlier(q.at(0).epoch, e.epoch)) {
            count_drop(s, type);
            return;
        }
        q.drop_oldest();
    }
    q.push(e);
}

void on_rb_control(QarnSession* s, const QarnDecodedMsg& m, int p) {
    const bool restricted = s->rb_peer_slot >= 0 && p != s->rb_peer_slot;
    const uint8_t from = uint8_t(p);
    switch (m.type) {
        case QARN_MSG_RB_SYNC: {
            if (restricted) return;
            const SyncEntry e{m.rb_epoch, m.rb_tick1, m.rb_tick2, m.rb_tick3, m.rb_slot, m.rb_kind, m.rb_flags, from};
            for (int i = 0; i < s->q_sync.count; i++) {
                const SyncEntry& q = s->q_sync.at(i);
                if (q.epoch == e.epoch && q.tick1 == e.tick1 && q.tick2 == e.tick2 && q.tick3 == e.tick3 &&
                    q.slot == e.slot && q.kind == e.kind && q.flags == e.flags && q.from == from)
                    return;
            }
            if (s->q_sync.full()) return count_drop(s, "RB_SYNC");
            s->q_sync.push(e);
            return;
        }
        case QARN_MSG_RB_SEAL_ROWS: {
            for (int i = 0; i < s->q_seal.count; i++) {
                const SealEntry& q = s->q_seal.at(i);
                if (q.from == from && q.epoch == m.rb_epoch && q.base_tick == m.seal_base_tick &&
                    q.target_tick == m.seal_target_tick && q.first_row == m.seal_first_row &&
                    q.seat_slot == m.seal_seat_slot && q.count == m.seal_count)
                    return;
            }
            SealEntry e{};
            e.epoch = m.rb_epoch;
            e.base_tick = m.seal_base_tick;
            e.target_tick = m.seal_target_tick;
            e.first_row = m.seal_first_row;
            e.seat_slot = m.seal_seat_slot;
            e.count = m.seal_count;
            std::memcpy(e.rows, m.seal_rows, sizeof e.rows);
            e.from = from;
            push_epoch(s, s->q_seal, e, "RB_SEAL_ROWS");
            return;
        }
        case QARN_MSG_RB_BASELINE: {
            if (restricted) return;
            for (int i = 0; i < s->q_baseline.count; i++) {
                BaselineEntry& q = s->q_baseline.at(i);
                if (q.from == from && q.epoch == m.rb_epoch && q.tick == m.baseline_tick) {
                    q.digest = m.baseline_digest;
                    q.ready = m.baseline_ready;
                    q.av_digest = m.baseline_av_digest;
                    q.aux_digest = m.baseline_aux_digest;
                    return;
                }
            }
            push_epoch(s, s->q_baseline,
                       BaselineEntry{m.rb_epoch, m.baseline_tick, m.baseline_digest, m.baseline_ready,
                                     m.baseline_av_digest, m.baseline_aux_digest, from},
                       "RB_BASELINE");
            return;
        }
        case QARN_MSG_RB_POST: {
            if (restricted) return;
            for (int i = 0; i < s->q_post.count; i++) {
                PostEntry& q = s->q_post.at(i);
                if (q.from == from && q.epoch == m.rb_epoch && q.tip_tick == m.post_tip_tick) {
                    q.digest = m.post_digest;
                    q.av_digest = m.post_av_digest;
                    q.flag = m.post_flag;
                    return;
                }
            }
            push_epoch(s, s->q_post,
                       PostEntry{m.rb_epoch, m.post_tip_tick, m.post_digest, m.post_av_digest, m.post_flag, from},
                       "RB_POST");
            return;
        }
        case QARN_MSG_RB_RESOLVED: {
            for (int i = 0; i < s->q_resolved.count; i++) {
                ResolvedEntry& q = s->q_resolved.at(i);
                if (q.from == from) {
                    if (earlier(q.tick, m.resolved_tick)) q.tick = m.resolved_tick;
                    return;
                }
            }
            if (s->q_resolved.full()) return count_drop(s, "RB_RESOLVED");
            s->q_resolved.push({m.resolved_tick, from});
            return;
        }
        case QARN_MSG_RB_FRAME_COMMIT:
            if (s->q_commit.full()) s->q_commit.drop_oldest();
            s->q_commit.push({m.commit_tick, m.commit_value, from});
            return;
        default: return;
    }
}

// ---- receive and dispatch ----

void log_rejected(QarnSession* s, const char* why) {
    s->rejected++;
    if (s->rejected == 1 || s->rejected % 64 == 0) {
        std::fprintf(stderr, "korvi_net: dropped a malformed datagram (%s); %u dropped this session\n", why,
                     s->rejected);
        std::fflush(stderr);
    }
}

void state_on_message(QarnSession* s, const QarnDecodedMsg& m, int p);
void ice_pump(QarnSession* s);
void ice_stats(QarnSession* s, QarnSessionStats* st);
bool state_transfer_active(const QarnSession* s);
void state_pump(QarnSession* s);

void dispatch(QarnSession* s, const QarnDecodedMsg& m, int p) {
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

}  // namespace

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
                 qarn_proto_encode_hello(buf, sizeof buf, s->cfg.magic, s->cfg.session_id, s->wire_slot,
                                         s->cfg.slot_count, s->delay));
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
                 qarn_proto_encode_hello(buf, sizeof buf, s->cfg.magic, s->cfg.session_id, s->wire_slot,
                                         s->cfg.slot_count, s->delay));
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

// ---- input exchange and admission ----

int qarn_session_try_admit(QarnSession* s, uint32_t T) {
    if (!s) return 0;
    const uint64_t now = now_of(s);
    auto refuse = [&](int status) {
        s->admit_status = status;
        if (s->consecutive_stalls == 0) s->stall_episodes++;
        s->consecutive_stalls++;
        if (!s->stall_start) s->stall_start = stamp(now);
        s->current_stall = uint32_t(now > s->stall_start ? now - s->stall_start : 0);
        s->longest_stall = std::max(s->longest_stall, s->current_stall);
        return 0;
    };
    if (!running(s) || (s->prof_active && (s->prof_failed || s->prof_confirmed != s->prof_expected)))
        return refuse(QARN_ADMIT_NOT_RUNNING);
    if (s->busy) return refuse(QARN_ADMIT_STATE_XFER);
    if (T != s->sim_tick) return refuse(QARN_ADMIT_SIM_MISMATCH);
    if (s->desync) return refuse(QARN_ADMIT_DESYNC);
    const uint32_t tip = T + s->delay;
    if (!s->observer) {
        if (!qarn_ring_get(&s->local_ring, tip, nullptr)) {
            QarnWireInput rec{};
            s->cb.sample_local(T, &rec, s->cb.user);
            rec.tick = tip;
            rec.length = std::min<uint16_t>(rec.length, QARN_INPUT_PAYLOAD_MAX);
            rec.valid = 1;
            qarn_ring_store(&s->local_ring, &rec);
        }
        send_input_bundle(s);
    }
    const uint32_t C = confirm_window(s);
    for (uint32_t t = T > C ? T - C : 0;; t++) {
        const Confirm& lc = s->local_confirm[t % 128];
        if (lc.valid && lc.tick == t) {
            const uint64_t sent = s->confirm_sent[t % 128];
            if (!sent || now - sent > 3) send_confirm(s, t, lc.hash);
        } else {
            prepare_wire_confirm(s, t);
        }
        if (t == tip) break;
    }
    if (!s->observer && !qarn_ring_get(&s->local_ring, T, nullptr)) {
        if (s->delay > 0) send_input_bundle(s);
        return refuse(QARN_ADMIT_WAIT_LOCAL_INPUT);
    }
    for (int p = 0; p < s->cfg.slot_count; p++) {
        if (peer_slot(s, p) && !qarn_ring_get(&s->remote_ring[p], T, nullptr)) {
            send_input_bundle(s);
            return refuse(QARN_ADMIT_WAIT_REMOTE_INPUT);
        }
    }
    QarnWireInput rows[QARN_MAX_SLOTS];
    resolved_rows(s, T, rows);
    const uint32_t h = hash_resolved_inputs(T, rows, s->cfg.slot_count);
    if (!prepare_wire_confirm(s, T)) return refuse(s->desync ? QARN_ADMIT_DESYNC : QARN_ADMIT_WAIT_CONFIRM);
    if (s->desync) return refuse(QARN_ADMIT_DESYNC);
    const Confirm& lc = s->local_confirm[T % 128];
    if (lc.valid && lc.tick == T && lc.hash != h) {
        latch_desync(s, T, h, lc.hash);
        return refuse(QARN_ADMIT_DESYNC);
    }
    for (int p = 0; p < s->cfg.slot_count; p++) {
        if (!peer_slot(s, p)) continue;
        const Confirm& rc = s->remote_confirm[T % 128][p];
        if (!rc.valid || rc.tick != T || rc.hash != h) {
            prepare_wire_confirm(s, T);
            send_input_bundle(s);
            return refuse(QARN_ADMIT_WAIT_CONFIRM);
        }
    }
    s->cb.publish(T, rows, s->cfg.slot_count, s->cb.user);
    if (s->stall_start) {
        s->current_stall = uint32_t(now > s->stall_start ? now - s->stall_start : 0);
        s->longest_stall = std::max(s->longest_stall, s->current_stall);
        s->stall_start = 0;
    } else {
        s->current_stall = 0;
    }
    s->admitted++;
    s->admit_status = QARN_ADMIT_OK;
    s->consecutive_stalls = 0;
    return 1;
}

void qarn_session_advance(QarnSession* s) {
    if (!s) return;
    s->sim_tick++;
    apply_due_delay(s);
}

uint32_t qarn_session_sim_tick(QarnSession* s) { return s ? s->sim_tick : 0; }

void qarn_session_set_sim_tick(QarnSession* s, uint32_t tick) {
    if (!s) return;
    s->sim_tick = tick;
    apply_due_delay(s);
}

int qarn_session_committed_delay(QarnSession* s) { return s ? s->delay : 0; }

int qarn_session_request_delay_change(QarnSession* s, int delay) {
    if (!s || !running(s)) return 0;
    const uint8_t value = uint8_t(std::clamp(delay, 2, 20));
    const uint32_t T = s->sim_tick;
    uint32_t apply;
    if (value == s->delay) {
        if (!s->delay_pending) return 0;
        apply = T + 2u * value + 8;
    } else {
        apply = T + 2u * s->delay + 8;
    }
    if (s->delay_pending && s->delay_pending_value == value && T < s->delay_apply_tick) {
        emit_delay_sync(s, value, s->delay_apply_tick);
        return 1;
    }
    s->delay_pending = 1;
    s->delay_pending_value = value;
    s->delay_apply_tick = apply;
    emit_delay_sync(s, value, apply);
    return 1;
}

void qarn_session_prime_delay_inputs(QarnSession* s, const uint8_t* bytes, size_t length) {
    if (!s || !bytes || length < 1 || length > QARN_INPUT_PAYLOAD_MAX || !running(s)) return;
    for (uint32_t t = s->sim_tick; t < s->sim_tick + s->delay; t++) {
        QarnWireInput rec{};
        rec.tick = t;
        rec.length = uint16_t(length);
        std::memcpy(rec.payload, bytes, length);
        rec.valid = 1;
        qarn_ring_store(&s->local_ring, &rec);
    }
    s->sent_flag = 0;
    s->last_bundle = 0;
    s->suppress = 0;
    const int32_t busy = s->busy;
    s->busy = 0;
    send_input_bundle(s);
    s->busy = busy;
}

int qarn_session_prepare_local_tip(QarnSession* s, uint32_t tick) {
    if (!s || !running(s) || tick != s->sim_tick) return 0;
    QarnWireInput rec{};
    bool sampled = false;
    for (uint32_t t = tick; t <= tick + s->delay; t++) {
        // A re-run behind the live tip reaches ticks whose entries hold the ticks 128 later: their rows were sampled
        // and sent already, and stay what this side plays.
        const QarnWireInput& held = s->local_ring.entries[t % 128];
        if (held.valid && int32_t(held.tick - t) >= 0) continue;
        if (!sampled) {
            s->cb.sample_local(tick, &rec, s->cb.user);
            rec.length = std::min<uint16_t>(rec.length, QARN_INPUT_PAYLOAD_MAX);
            rec.valid = 1;
            sampled = true;
        }
        rec.tick = t;
        qarn_ring_store(&s->local_ring, &rec);
    }
    send_input_bundle(s);
    return 1;
}

int qarn_session_peek_input(QarnSession* s, int slot, uint32_t tick, QarnWireInput* out) {
    if (!s || slot < 0 || slot >= s->cfg.slot_count) return 0;
    if (slot == s->cfg.local_slot) return qarn_ring_get(&s->local_ring, tick, out);
    return qarn_ring_get(&s->remote_ring[slot], tick, out);
}

int qarn_session_peek_remote_input(QarnSession* s, int slot, uint32_t tick, QarnWireInput* out) {
    if (!s || slot < 0 || slot >= s->cfg.slot_count || slot == s->cfg.local_slot) return 0;
    if (!occupied(s, slot)) {
        if (out) {
            *out = QarnWireInput{};
            out->tick = tick;
            out->valid = 1;
        }
        return 1;
    }
    return out ? qarn_ring_get(&s->remote_ring[slot], tick, out) : 0;
}

int qarn_session_remote_tip(QarnSession* s, int slot, uint32_t* tip) {
    if (!s || !tip || slot < 0 || slot >= s->cfg.slot_count || slot == s->cfg.local_slot || !occupied(s, slot)) return 0;
    *tip = qarn_ring_highest_valid(&s->remote_ring[slot]);
    return 1;
}

int64_t qarn_session_remote_arrival_age_ms(QarnSession* s, int slot, uint32_t tick) {
    if (!s || slot < 0 || slot >= s->cfg.slot_count || slot == s->cfg.local_slot) return -1;
    if (!s->arrival_time[slot][tick % 128] || s->arrival_tick[slot][tick % 128] != tick) return -1;
    const uint64_t now = now_of(s), at = s->arrival_time[slot][tick % 128];
    return now > at ? int64_t(now - at) : 0;
}

void qarn_session_clear_remote_inputs(QarnSession* s) {
    if (!s) return;
    for (int p = 0; p < QARN_MAX_SLOTS; p++)
        if (p != s->cfg.local_slot) qarn_ring_clear(&s->remote_ring[p]);
    s->peer_ack2 = 0;
    std::memset(s->peer_ack_valid, 0, sizeof s->peer_ack_valid);
    std::fill(std::begin(s->frontier), std::end(s->frontier), kNone);
}

void qarn_session_hard_resync(QarnSession* s) {
    if (!s) return;
    qarn_ring_clear(&s->local_ring);
    for (QarnInputRing& r : s->remote_ring) qarn_ring_clear(&r);
    std::memset(s->local_confirm, 0, sizeof s->local_confirm);
    std::memset(s->remote_confirm, 0, sizeof s->remote_confirm);
    std::memset(s->confirm_sent, 0, sizeof s->confirm_sent);
    s->desync = 0;
    s->desync_tick = s->desync_local = s->desync_peer = 0;
    std::fill(std::begin(s->frontier), std::end(s->frontier), kNone);
    std::memset(s->peer_ack_valid, 0, sizeof s->peer_ack_valid);
    s->sent_flag = 0;
    s->peer_ack2 = 0;
    s->sim_tick = 0;
    s->resync_epoch++;
    s->q_sync.clear();
    s->q_seal.clear();
    s->q_baseline.clear();
    s->q_post.clear();
    s->q_resolved.clear();
    s->q_commit.clear();
    s->last_take_from = -1;
    s->suppress = 1;
    s->delay_pending = 0;
}

void qarn_session_set_input_send_suppress(QarnSession* s, int on) {
    if (s) s->suppress = on ? 1 : 0;
}

int qarn_session_input_desync(QarnSession* s, uint32_t* tick, uint32_t* local_hash, uint32_t* peer_hash) {
    if (!s || !s->desync) return 0;
    if (tick) *tick = s->desync_tick;
    if (local_hash) *local_hash = s->desync_local;
    if (peer_hash) *peer_hash = s->desync_peer;
    return 1;
}

// ---- rollback control channel ----

#define QARN_RB_SEND(encode_call)                         \
    do {                                                  \
        if (!s || !running(s)) return -1;                 \
        uint8_t buf[QARN_DATAGRAM_MAX];                   \
        return send_rb(s, buf, encode_call);              \
    } while (0)

int qarn_session_send_rb_sync(QarnSession* s, uint32_t epoch, uint32_t tick1, uint32_t tick2, uint32_t tick3,
                              uint8_t slot, uint8_t kind, uint8_t flags) {
    QARN_RB_SEND(qarn_proto_encode_rb_sync(buf, sizeof buf, s->cfg.magic, s->cfg.session_id, s->wire_slot, epoch, tick1,
                                           tick2, tick3, slot, kind, flags));
}

int qarn_session_send_rb_seal_rows(QarnSession* s, uint32_t epoch, uint32_t seal_base_tick, uint32_t target_tick,
                                   uint8_t seat_slot, uint32_t first_row, const QarnInputFrame* frames, uint32_t count) {
    if (!s || !running(s) || !frames) return -1;
    count = std::min<uint32_t>(count, QARN_SEAL_ROWS_MAX);
    uint8_t rows[QARN_SEAL_ROWS_MAX][QARN_SEAL_ROW_BYTES + 1] = {};
    for (uint32_t i = 0; i < count; i++) {
        const QarnInputFrame& f = frames[i];
        rows[i][0] = uint8_t(f.buttons);
        rows[i][1] = uint8_t(f.buttons >> 8);
        rows[i][2] = uint8_t(f.stick_x);
        rows[i][3] = uint8_t(f.stick_y);
        rows[i][4] = f.pad_kind;
        rows[i][5] = f.predicted;
        rows[i][6] = f.valid;
        rows[i][7] = f.aux1;
        rows[i][8] = f.aux2;
    }
    uint8_t buf[QARN_DATAGRAM_MAX];
    return send_rb(s, buf,
                   qarn_proto_encode_rb_seal_rows(buf, sizeof buf, s->cfg.magic, s->cfg.session_id, s->wire_slot,
                                                  epoch, seal_base_tick, target_tick, seat_slot, first_row, rows,
                                                  count));
}

int qarn_session_send_rb_baseline(QarnSession* s, uint32_t epoch, uint32_t tick, uint32_t digest, uint32_t ready,
                                  uint32_t av_digest, uint32_t aux_digest) {
    QARN_RB_SEND(qarn_proto_encode_rb_baseline(buf, sizeof buf, s->cfg.magic, s->cfg.session_id, s->wire_slot, epoch,
                                               tick, digest, ready, av_digest, aux_digest));
}

int qarn_session_send_rb_post(QarnSession* s, uint32_t epoch, uint32_t tip_tick, uint32_t digest, uint32_t av_digest,
                              int flag) {
    QARN_RB_SEND(qarn_proto_encode_rb_post(buf, sizeof buf, s->cfg.magic, s->cfg.session_id, s->wire_slot, epoch,
                                           tip_tick, digest, av_digest, flag));
}

int qarn_session_send_rb_frame_commit(QarnSession* s, uint32_t tick, uint32_t value) {
    QARN_RB_SEND(qarn_proto_encode_rb_frame_commit(buf, sizeof buf, s->cfg.magic, s->cfg.session_id, s->wire_slot,
                                                   tick, value));
}

int qarn_session_send_rb_resolved(QarnSession* s, uint32_t tick) {
    QARN_RB_SEND(qarn_proto_encode_rb_resolved(buf, sizeof buf, s->cfg.magic, s->cfg.session_id, s->wire_slot, tick));
}

#undef QARN_RB_SEND

template <typename T>
static void out(T* p, T v) {
    if (p) *p = v;
}

int qarn_session_take_rb_sync(QarnSession* s, uint32_t* epoch, uint32_t* tick1, uint32_t* tick2, uint32_t* tick3,
                              uint8_t* slot, uint8_t* kind, uint8_t* flags) {
    SyncEntry e;
    if (!s || !s->q_sync.pop(&e)) return 0;
    out(epoch, e.epoch), out(tick1, e.tick1), out(tick2, e.tick2), out(tick3, e.tick3);
    out(slot, e.slot), out(kind, e.kind), out(flags, e.flags);
    s->last_take_from = e.from;
    return 1;
}

int qarn_session_take_rb_seal_rows(QarnSession* s, uint32_t* epoch, uint32_t* seal_base_tick, uint32_t* target_tick,
                                   uint8_t* seat_slot, uint32_t* first_row, QarnInputFrame* frames, uint16_t* count) {
    thread_local SealEntry e;  // large: kept off the stack; per thread, so two sessions never share it
    if (!s || !s->q_seal.pop(&e)) return 0;
    out(epoch, e.epoch), out(seal_base_tick, e.base_tick), out(target_tick, e.target_tick);
    out(seat_slot, e.seat_slot), out(first_row, e.first_row), out(count, e.count);
    if (frames) {
        for (uint16_t i = 0; i < e.count; i++) {
            QarnInputFrame& f = frames[i];
            const uint8_t* r = e.rows[i];
            f.tick = e.first_row + i;
            f.buttons = uint16_t(r[0] | r[1] << 8);
            f.stick_x = int8_t(r[2]);
            f.stick_y = int8_t(r[3]);
            f.pad_kind = r[4];
            f.predicted = r[5];
            f.valid = r[6];
            f.aux1 = r[7];
            f.aux2 = r[8];
        }
    }
    s->last_take_from = e.from;
    return 1;
}

int qarn_session_take_rb_baseline(QarnSession* s, uint32_t* epoch, uint32_t* tick, uint32_t* digest, uint32_t* ready,
                                  uint32_t* av_digest, uint32_t* aux_digest) {
    BaselineEntry e;
    if (!s || !s->q_baseline.pop(&e)) return 0;
    out(epoch, e.epoch), out(tick, e.tick), out(digest, e.digest), out(ready, e.ready);
    out(av_digest, e.av_digest), out(aux_digest, e.aux_digest);
    s->last_take_from = e.from;
    return 1;
}

int qarn_session_take_rb_post(QarnSession* s, uint32_t* epoch, uint32_t* tip_tick, uint32_t* digest,
                              uint32_t* av_digest, uint8_t* flag) {
    PostEntry e;
    if (!s || !s->q_post.pop(&e)) return 0;
    out(epoch, e.epoch), out(tip_tick, e.tip_tick), out(digest, e.digest), out(av_digest, e.av_digest);
    out(flag, e.flag);
    s->last_take_from = e.from;
    return 1;
}

int qarn_session_take_rb_frame_commit(QarnSession* s, uint32_t* tick, uint32_t* value) {
    CommitEntry e;
    if (!s || !s->q_commit.pop(&e)) return 0;
    out(tick, e.tick), out(value, e.value);
    s->last_take_from = e.from;
    return 1;
}

int qarn_session_take_rb_resolved(QarnSession* s, uint32_t* tick) {
    ResolvedEntry e;
    if (!s || !s->q_resolved.pop(&e)) return 0;
    out(tick, e.tick);
    s->last_take_from = e.from;
    return 1;
}

int qarn_session_rb_last_take_from(QarnSession* s) { return s ? s->last_take_from : -1; }
uint32_t qarn_session_rb_ctrl_dropped(QarnSession* s) { return s ? s->rb_dropped : 0; }

void qarn_session_set_rb_peer_slot(QarnSession* s, int slot) {
    if (s) s->rb_peer_slot = slot < 0 ? -1 : slot;
}

// ---- side channels ----

int qarn_session_send_modset(QarnSession* s, const char* text) {
    if (!s || !text || !running(s)) return -1;
    uint8_t buf[QARN_DATAGRAM_MAX];
    const int n = qarn_proto_encode_modset(buf, sizeof buf, s->cfg.magic, s->cfg.session_id, s->wire_slot, text);
    if (n < 0) return -1;
    send_raw(s, buf, n);
    return 0;
}

int qarn_session_take_modset(QarnSession* s, char* buf, size_t cap) {
    if (!s || !s->modset_received || !buf || cap == 0) return 0;
    s->modset_received = 0;
    const size_t n = std::strlen(s->modset_text);
    if (n + 1 > cap) return 0;  // consumed unread
    std::memcpy(buf, s->modset_text, n + 1);
    return 1;
}

int qarn_session_send_modset_ack(QarnSession* s, uint8_t status, const char* text) {
    if (!s || !running(s)) return -1;
    uint8_t buf[QARN_DATAGRAM_MAX];
    const int n =
        qarn_proto_encode_modset_ack(buf, sizeof buf, s->cfg.magic, s->cfg.session_id, s->wire_slot, status, text);
    if (n < 0) return -1;
    send_raw(s, buf, n);
    return 0;
}

int qarn_session_take_modset_ack(QarnSession* s, uint8_t* status, char* buf, size_t cap) {
    if (!s || !s->modset_ack_pending) return 0;
    int slot = 0;
    while (!((s->modset_ack_pending >> slot) & 1)) slot++;
    s->modset_ack_pending &= ~(1u << slot);
    s->last_take_from = slot;
    out(status, s->modset_ack_status[slot]);
    if (buf && cap) std::snprintf(buf, cap, "%s", s->modset_ack_text[slot]);
    return 1;
}

int qarn_session_send_sio_multi_xfer(QarnSession* s, uint8_t a, uint32_t b, uint16_t c, uint16_t d) {
    if (!s || s->transport.mode == QARN_TRANSPORT_NONE || s->hs_state < HS_HELLO_SEEN) return -1;
    uint8_t buf[64];
    const int n = qarn_proto_encode_sio_multi_xfer(buf, sizeof buf, s->cfg.magic, s->cfg.session_id, s->wire_slot, a, b,
                                                   c, d);
    if (n < 0) return -1;
    send_raw(s, buf, n);
    send_raw(s, buf, n);
    return 0;
}

int qarn_session_poll_sio_multi_xfer(QarnSession* s, uint8_t* a, uint32_t* b, uint16_t* c, uint16_t* d) {
    SioEntry e;
    if (!s || !s->q_sio.pop(&e)) return 0;
    out(a, e.a), out(b, e.b), out(c, e.c), out(d, e.d);
    return 1;
}

// ---- state probes and blob transfers ----

namespace {

constexpr uint32_t kLanWindow = 262144, kLanBurst = 128, kLanTimeout = 40;
constexpr uint32_t kIceTimeout = 80, kIceTimeoutMax = 180;

bool is_ice(const QarnSession* s) {
    return s->transport.mode == QARN_TRANSPORT_ICE || s->transport.mode == QARN_TRANSPORT_ICE_HUB;
}

uint32_t default_receivers(const QarnSession* s, uint8_t kind) {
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

bool any_receive_active(const QarnSession* s) {
    for (const StateReceiver& r : s->st.rx)
        if (r.active) return true;
    return false;
}

bool sending(const QarnSession* s) { return s->st.tx.active != 0; }

void rederive_busy(QarnSession* s) {
    s->busy = s->st.probe.active || sending(s) || any_receive_active(s) ? 1 : 0;
}

void probe_clear(QarnSession* s) {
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

void sender_clear(QarnSession* s) {
    delete[] s->st.tx.blob;
    s->st.tx = StateSender{};
    if (s->st.ready_slot == 8) s->st.ready_slot = -1;
}

void receiver_clear(QarnSession* s, int p) {
    delete[] s->st.rx[p].buffer;
    s->st.rx[p] = StateReceiver{};
    if (s->st.ready_slot == p) s->st.ready_slot = -1;
}

void send_ack(QarnSession* s, uint32_t id, uint32_t bytes) {
    uint8_t buf[64];
    send_raw(s, buf, qarn_proto_encode_state_ack(buf, sizeof buf, s->cfg.magic, s->cfg.session_id, s->wire_slot, id,
                                                 bytes));
}

void send_begin(QarnSession* s, uint64_t now) {
    const StateSender& tx = s->st.tx;
    uint8_t buf[64];
    send_raw(s, buf, qarn_proto_encode_state_begin(buf, sizeof buf, s->cfg.magic, s->cfg.session_id, s->wire_slot,
                                                   tx.kind, tx.state_slot, tx.id, tx.size, tx.checksum));
    s->st.tx.last_begin = stamp(now);
}

void send_probe_done(QarnSession* s, uint8_t kind, uint8_t state_slot, uint32_t size, uint32_t target) {
    uint8_t buf[64];
    send_raw(s, buf, qarn_proto_encode_state_probe_done(buf, sizeof buf, s->cfg.magic, s->cfg.session_id,
                                                        s->wire_slot, kind, state_slot, size, target));
}

void send_probe_reply(QarnSession* s) {
    const StateProbe& pr = s->st.probe;
    uint8_t buf[64];
    send_raw(s, buf, qarn_proto_encode_state_probe_reply(buf, sizeof buf, s->cfg.magic, s->cfg.session_id,
                                                         s->wire_slot, pr.kind, pr.state_slot, pr.answer ? 1 : 0,
                                                         pr.size, pr.target_tick));
    s->st.probe.last_send = stamp(now_of(s));
}

void start_values(QarnSession* s) {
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

uint32_t lowest_acked(const QarnSession* s) {
    const StateSender& tx = s->st.tx;
    uint32_t low = tx.size;
    for (int i = 0; i < QARN_MAX_SLOTS; i++)
        if ((tx.receivers >> i) & 1) low = std::min(low, tx.acked[i]);
    return low;
}

void complete_send(QarnSession* s) {
    StateSender& tx = s->st.tx;
    tx.complete = 1;
    if (is_ice(s)) {
        s->st.learned_window = std::max(s->st.learned_window, tx.window);
        s->st.learned_burst = std::max(s->st.learned_burst, tx.burst);
    }
}

void drive_sender(QarnSession* s, uint64_t now) {
    StateSender& tx = s->st.tx;
    if (!tx.active || tx.complete || !tx.blob) return;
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

void drive_probe(QarnSession* s, uint64_t now) {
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
int compare_ids(uint32_t last, uint32_t id) {
    const bool guests = (last & id & 0x40000000u) != 0;
    const uint32_t mask = guests ? 0xFFFFFFu : 0x3FFFFFFFu;
    const uint32_t ahead = (id - last) & mask;
    if (ahead == 0) return 0;                 // same id in the compared bits
    return ahead < (mask + 1) / 2 ? 1 : -1;  // newer, or stale
}

void on_state_begin(QarnSession* s, const QarnDecodedMsg& m, int p, uint64_t now) {
    const uint8_t kind = m.state_kind;
    if (kind == 5 ? (!s->host || p == 0) : s->host) return;
    if (m.total_size < 1 || m.total_size > QARN_STATE_BLOB_MAX || p > 7 || m.transfer_id == 0) return;
    LastTransfer& last = s->st.last[p];
    StateReceiver& rx = s->st.rx[p];
    if (last.id) {
        if (last.id == m.transfer_id) {
            if (last.size == m.total_size && last.checksum == m.blob_checksum && last.kind == kind &&
                last.state_slot == m.state_slot)
                send_ack(s, m.transfer_id, last.done ? last.size : (rx.active && rx.id == last.id ? rx.contiguous : 0));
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
    last = LastTransfer{m.transfer_id, m.total_size, m.blob_checksum, kind, m.state_slot, 0, 0};
    s->busy = 1;
    send_ack(s, rx.id, 0);
    rx.last_ack = stamp(now);
}

void on_state_chunk(QarnSession* s, const QarnDecodedMsg& m, int p, uint64_t now) {
    if (p > 7) return;
    StateReceiver& rx = s->st.rx[p];
    LastTransfer& last = s->st.last[p];
    if (!rx.active || !rx.buffer || rx.id != m.transfer_id) {
        if (last.id == m.transfer_id && last.done && (!last.last_reack || now - last.last_reack >= 20)) {
            send_ack(s, last.id, last.size);
            last.last_reack = stamp(now);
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
    if (is_ice(s) || now - rx.last_ack > 3 || whole) {
        send_ack(s, rx.id, rx.contiguous);
        rx.last_ack = stamp(now);
    }
    if (!rx.complete && whole) {
        if (qarn_proto_checksum(rx.buffer, rx.size) == rx.checksum) {
            rx.complete = 1;
            send_ack(s, rx.id, rx.size);
        } else {
            // A corrupted blob starts over: the sender resends from the receiver's acknowledged offset.
            rx.contiguous = 0;
            std::memset(rx.bitmap, 0, sizeof rx.bitmap);
            send_ack(s, rx.id, 0);
        }
    }
}

void on_state_ack(QarnSession* s, const QarnDecodedMsg& m, int p, uint64_t now) {
    StateSender& tx = s->st.tx;
    if (!tx.active || m.transfer_id != tx.id || p > 7 || !((tx.receivers >> p) & 1)) return;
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

void on_state_probe(QarnSession* s, const QarnDecodedMsg& m, int p) {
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

void on_state_probe_reply(QarnSession* s, const QarnDecodedMsg& m, int p) {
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

void on_state_probe_done(QarnSession* s, const QarnDecodedMsg& m) {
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
int take_ready(QarnSession* s, int* from, uint8_t* kind, uint8_t* state_slot, const uint8_t** data, uint32_t* size) {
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

}  // namespace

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

namespace {

void release_receive(QarnSession* s, int p) {
    if (s->st.rx[p].complete) s->st.last[p].done = 1;
    receiver_clear(s, p);
}

void after_finish(QarnSession* s, int hard_resync) {
    s->st.ready_slot = -1;
    if (hard_resync) qarn_session_hard_resync(s);
    rederive_busy(s);
}

}  // namespace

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

// ---- ICE ----

namespace {

void ice_emit_bridge(const QarnIceSignal* signal, void* user) {
    auto* s = static_cast<QarnSession*>(user);
    if (s->cb.on_signal && signal) s->cb.on_signal(signal, s->cb.user);
}

void ice_hub_emit_bridge(const QarnIceSignal* signal, void* user) {
    auto* ctx = static_cast<QarnSession::HubContext*>(user);
    QarnSession* s = ctx->session;
    if (!s->cb.on_signal || !signal) return;
    QarnIceSignal copy = *signal;
    copy.peer_slot = uint8_t(ctx->slot);
    s->cb.on_signal(&copy, s->cb.user);
}

int ice_send_bridge(QarnIceAgent* agent, const uint8_t* data, size_t length) {
    return qarn_ice_agent_send(agent, data, length);
}

int ice_recv_bridge(QarnIceAgent* agent, uint8_t* buf, size_t cap, size_t* length) {
    return qarn_ice_agent_recv(agent, buf, cap, length);
}

void destroy_agents(QarnSession* s) {
    qarn_transport_shutdown(&s->transport);
    qarn_ice_agent_destroy(s->ice);
    s->ice = nullptr;
    for (QarnIceAgent*& a : s->hub_agents) {
        qarn_ice_agent_destroy(a);
        a = nullptr;
    }
    s->hub_mask = 0;
}

void use_single_agent(QarnSession* s, QarnIceAgent* agent) {
    qarn_transport_shutdown(&s->transport);
    qarn_transport_init(&s->transport);
    s->transport.mode = QARN_TRANSPORT_ICE;
    s->transport.agent = agent;
    s->transport.send_op = ice_send_bridge;
    s->transport.recv_op = ice_recv_bridge;
    s->ice = agent;
}

uint64_t env_ms(const char* name, uint64_t lo, uint64_t hi, uint64_t fallback) {
    const char* v = std::getenv(name);
    if (!v || !*v) return fallback;
    char* end = nullptr;
    const unsigned long long n = std::strtoull(v, &end, 10);
    return end != v && n >= lo && n <= hi ? n : fallback;
}

// Before the match runs: an agent with a relay at hand that stalls, sees only private addresses, or connects over a
// path that carries nothing is restarted once in relay-only mode.
void relay_fallback(QarnSession* s, uint64_t now) {
    QarnIceAgent* a = s->ice;
    if (!qarn_ice_agent_has_turn(a) || qarn_ice_agent_relay_fallback_done(a) || qarn_ice_agent_is_force_relay(a))
        return;
    const char* off = std::getenv("QARN_ICE_NO_RELAY_FALLBACK");
    if (off && *off && off[0] != '0') return;
    const uint64_t stall = env_ms("QARN_ICE_RELAY_FALLBACK_MS", 2000, 60000, 5000);
    const uint64_t early = env_ms("QARN_ICE_RELAY_PRIVATE_MS", 1000, 30000, 2500);
    const uint64_t dead = env_ms("QARN_ICE_RELAY_DEAD_MS", 2000, 30000, 6000);
    const uint64_t elapsed = s->ice_reference && now > s->ice_reference ? now - s->ice_reference : 0;
    const int state = qarn_ice_agent_state(a);
    const bool only_private = qarn_ice_agent_remote_only_private(a) != 0;
    bool fall = false;
    if (state == QARN_ICE_CONNECTED || state == QARN_ICE_COMPLETED) {
        char kind[16];
        qarn_ice_agent_selected_info(a, kind, sizeof kind, nullptr, 0, nullptr, 0);
        fall = s->datagrams_received == 0 && s->ice_connected && now >= s->ice_connected + dead && kind[0] &&
               std::strcmp(kind, "relay") != 0;
    } else {
        fall = elapsed >= (only_private ? std::min(early, stall) : stall);
    }
    if (!fall) return;
    if (only_private) {
        std::fprintf(stderr,
                     "qarn_ice: TURN fallback with RFC1918-only remotes so far — restarting force_relay so both sides "
                     "can gather typ relay (early=%llums stall=%llums)\n",
                     static_cast<unsigned long long>(std::min(early, stall)), static_cast<unsigned long long>(stall));
    } else {
        std::fprintf(stderr, "qarn_ice: TURN fallback after host/STUN stall (%llums) — restarting force_relay\n",
                     static_cast<unsigned long long>(stall));
    }
    if (qarn_ice_agent_restart_force_relay(a) != 0) return;
    s->transport.agent = a;
    s->ice_reference = stamp(now);
    s->ice_connected = 0;
    s->hs_state = HS_IDLE;
}

void ice_pump(QarnSession* s) {
    const uint64_t now = now_of(s);
    if (s->hub_mask) {
        bool all = true;
        for (int i = 1; i < QARN_MAX_SLOTS; i++) {
            QarnIceAgent* a = s->hub_agents[i];
            if (!a) continue;
            qarn_ice_agent_poll(a);
            if (qarn_ice_agent_state(a) == QARN_ICE_COMPLETED) {
                qarn_ice_agent_freeze(a);
            } else {
                all = false;
            }
        }
        if (all && s->hs_state == HS_IDLE) {
            s->hs_state = HS_STARTED;
            s->last_hello = 0;
            if (!s->ice_connected) s->ice_connected = stamp(now);
        }
        return;
    }
    if (!s->ice) return;
    if (!running(s)) relay_fallback(s, now);
    QarnIceAgent* a = s->ice;
    qarn_ice_agent_poll(a);
    const int state = qarn_ice_agent_state(a);
    if ((state == QARN_ICE_CONNECTED || state == QARN_ICE_COMPLETED) && !s->ice_connected)
        s->ice_connected = stamp(now);
    if (state == QARN_ICE_COMPLETED) {
        if (!(qarn_ice_agent_has_turn(a) && s->datagrams_received == 0)) qarn_ice_agent_freeze(a);
        if (s->hs_state == HS_IDLE) {
            s->hs_state = HS_STARTED;
            s->last_hello = 0;
        }
    }
}

void ice_stats(QarnSession* s, QarnSessionStats* st) {
    st->ice_state = uint32_t(qarn_session_ice_state(s));
    st->ice_recv_drops = 0;
    if (s->hub_mask) {
        for (QarnIceAgent* a : s->hub_agents) st->ice_recv_drops += uint32_t(qarn_ice_agent_recv_drops(a));
        std::snprintf(st->path, sizeof st->path, "%s",
                      st->ice_state == QARN_ICE_COMPLETED ? "hub"
                      : st->ice_state == QARN_ICE_FAILED  ? "failed"
                                                          : "pending");
        return;
    }
    if (!s->ice) {
        std::snprintf(st->path, sizeof st->path, "lan");
        return;
    }
    st->ice_recv_drops = uint32_t(qarn_ice_agent_recv_drops(s->ice));
    char kind[16];
    qarn_ice_agent_selected_info(s->ice, kind, sizeof kind, st->local_candidate, sizeof st->local_candidate,
                                 st->remote_candidate, sizeof st->remote_candidate);
    const int state = qarn_ice_agent_state(s->ice);
    if (state == QARN_ICE_FAILED) {
        std::snprintf(st->path, sizeof st->path, "failed");
    } else if (state != QARN_ICE_CONNECTED && state != QARN_ICE_COMPLETED && (!kind[0] || !std::strcmp(kind, "unknown"))) {
        std::snprintf(st->path, sizeof st->path, "pending");
    } else {
        std::snprintf(st->path, sizeof st->path, "%s", kind);
    }
}

}  // namespace

int qarn_session_ice_state(QarnSession* s) {
    if (!s) return 0;
    if (!s->hub_mask) return s->ice ? qarn_ice_agent_state(s->ice) : 0;
    int lowest = QARN_ICE_COMPLETED;
    for (QarnIceAgent* a : s->hub_agents) {
        if (!a) continue;
        const int state = qarn_ice_agent_state(a);
        if (state == QARN_ICE_FAILED) return QARN_ICE_FAILED;
        lowest = std::min(lowest, state);
    }
    return lowest;
}

int qarn_session_start_ice(QarnSession* s, const QarnIceConfig* config) {
    if (!s || !config) return -1;
    destroy_agents(s);
    QarnIceAgent* a = qarn_ice_agent_create(config, ice_emit_bridge, s);
    if (!a) return -1;
    use_single_agent(s, a);
    s->ice_reference = stamp(now_of(s));
    s->ice_connected = 0;
    s->hs_state = HS_IDLE;
    return qarn_ice_agent_start_gathering(a) == 0 ? 0 : -1;
}

int qarn_session_start_ice_hub(QarnSession* s, const QarnIceConfig* config, uint32_t peer_mask) {
    if (!s || !config || peer_mask == 0 || peer_mask >= 256 || (peer_mask & 1)) return -1;
    destroy_agents(s);
    QarnIceConfig c = *config;
    c.local_port = 0;
    c.gather_now = 0;
    bool ok = true;
    for (int i = 1; i < QARN_MAX_SLOTS && ok; i++) {
        if (!((peer_mask >> i) & 1)) continue;
        s->hub_ctx[i] = {s, i};
        s->hub_agents[i] = qarn_ice_agent_create(&c, ice_hub_emit_bridge, &s->hub_ctx[i]);
        ok = s->hub_agents[i] != nullptr;
    }
    ok = ok && qarn_transport_start_ice_hub(&s->transport, ice_send_bridge, ice_recv_bridge, s->hub_agents) == 0;
    for (int i = 1; i < QARN_MAX_SLOTS && ok; i++)
        if (s->hub_agents[i]) ok = qarn_ice_agent_start_gathering(s->hub_agents[i]) == 0;
    if (!ok) {
        destroy_agents(s);
        return -1;
    }
    s->hub_mask = peer_mask;
    s->ice_reference = stamp(now_of(s));
    s->ice_connected = 0;
    s->hs_state = HS_IDLE;
    return 0;
}

int qarn_session_start_ice_hub_adopt(QarnSession* s, const QarnIceHubMember* peers, int count) {
    if (!s || !peers || count < 1 || count > 7) return -1;
    uint32_t mask = 0;
    for (int i = 0; i < count; i++) {
        const int slot = peers[i].slot;
        if (!peers[i].agent || qarn_ice_agent_state(peers[i].agent) != QARN_ICE_COMPLETED || slot < 1 || slot > 7 ||
            ((mask >> slot) & 1))
            return -1;
        mask |= 1u << slot;
    }
    destroy_agents(s);
    for (int i = 0; i < count; i++) {
        const int slot = peers[i].slot;
        s->hub_agents[slot] = peers[i].agent;
        s->hub_ctx[slot] = {s, slot};
        qarn_ice_agent_set_emit(peers[i].agent, ice_hub_emit_bridge, &s->hub_ctx[slot]);
        qarn_ice_agent_freeze(peers[i].agent);
    }
    if (qarn_transport_start_ice_hub(&s->transport, ice_send_bridge, ice_recv_bridge, s->hub_agents) != 0) {
        for (QarnIceAgent*& a : s->hub_agents) a = nullptr;  // still the caller's
        return -1;
    }
    s->hub_mask = mask;
    s->ice_reference = stamp(now_of(s));
    s->ice_connected = 0;
    s->last_recv = 0;
    s->hs_state = HS_IDLE;
    return 0;
}

int qarn_session_adopt_ice_agent(QarnSession* s, QarnIceAgent* agent) {
    if (!s || !agent || qarn_ice_agent_state(agent) != QARN_ICE_COMPLETED) return -1;
    destroy_agents(s);
    use_single_agent(s, agent);
    qarn_ice_agent_set_emit(agent, ice_emit_bridge, s);
    qarn_ice_agent_freeze(agent);
    s->ice_connected = 0;
    s->last_recv = 0;
    s->ice_reference = stamp(now_of(s));
    s->hs_state = HS_IDLE;
    return 0;
}

void qarn_session_push_signal(QarnSession* s, const QarnIceSignal* signal) {
    if (s && s->ice) qarn_ice_agent_push_signal(s->ice, signal);
}

int qarn_session_push_signal_from(QarnSession* s, int slot, const QarnIceSignal* signal) {
    if (!s || slot < 1 || slot > 7 || !s->hub_agents[slot]) return -1;
    qarn_ice_agent_push_signal(s->hub_agents[slot], signal);
    return 0;
}
