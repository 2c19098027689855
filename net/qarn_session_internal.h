// What the parts of the session share: the message queues, the blob transfer state, the session itself and the steps
// one part calls in another. Private to net/qarn_session*.cpp.
#pragma once

#include <cstdint>

#include "net/qarn_session.h"
#include "net/transport/qarn_ice.h"
#include "net/transport/qarn_protocol.h"
#include "net/transport/qarn_transport.h"

namespace qarn_sess {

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
    uint8_t has_epoch;
    uint32_t epoch;
    uint8_t has_run;
    uint32_t run, first;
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
    uint8_t attempt[QARN_MAX_SLOTS];  // each receiver's count of damaged copies, as its last acknowledgement said
    uint32_t failed;                  // receivers that found the blob damaged on every permitted try
};

// A blob arriving from one sender slot.
struct StateReceiver {
    int32_t active, complete;
    uint8_t kind, state_slot;
    uint32_t id, size, checksum, contiguous;
    uint8_t* buffer;
    uint64_t last_ack, start;
    uint8_t bitmap[(kChunkCount + 7) / 8];
    uint8_t attempt;  // whole copies that did not match the checksum
    int32_t failed;   // the last permitted copy did not match either: nothing more is taken
};

// The last transfer each sender slot began, so late chunks and repeated BEGINs of a finished blob are answered
// with its completion instead of starting over. id 0: none yet.
struct LastTransfer {
    uint32_t id, size, checksum;
    uint8_t kind, state_slot;
    int32_t done;
    uint64_t last_reack;
    uint8_t attempt;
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

}  // namespace qarn_sess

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

    qarn_sess::Confirm local_confirm[128];
    qarn_sess::Confirm remote_confirm[128][QARN_MAX_SLOTS];
    uint64_t confirm_sent[128];
    uint32_t confirm_sent_tick[128];  // the tick each stamp of confirm_sent is for
    uint64_t confirm_budget_start;     // the frame period the repeated confirms are counted in, and their count
    uint32_t confirm_budget_used;
    uint64_t confirm_sent_pump;  // when the pump last looked for confirms to send again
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
    // The round trip, from when a local tick first went out to the first acknowledgement that holds it: the stamps
    // by tick, the newest tick timed, the smoothed time and its mean deviation (ms) and the samples taken.
    uint32_t tip_sent_tick[128];
    uint64_t tip_sent_at[128];
    uint32_t rtt_timed_through;
    uint32_t srtt_ms, rttvar_ms, rtt_samples;

    int32_t rb_peer_slot;
    qarn_sess::Ring<qarn_sess::SyncEntry, qarn_sess::kQueue> q_sync;
    qarn_sess::Ring<qarn_sess::SealEntry, qarn_sess::kQueue> q_seal;
    qarn_sess::Ring<qarn_sess::BaselineEntry, qarn_sess::kQueue> q_baseline;
    qarn_sess::Ring<qarn_sess::PostEntry, qarn_sess::kQueue> q_post;
    qarn_sess::Ring<qarn_sess::ResolvedEntry, qarn_sess::kQueue> q_resolved;
    qarn_sess::Ring<qarn_sess::CommitEntry, qarn_sess::kCommitQueue> q_commit;
    int32_t last_take_from;
    uint32_t rb_dropped;

    uint8_t peer_wire_version;
    uint8_t peer_caps[QARN_MAX_SLOTS];  // the capability byte of each peer's HELLO (QARN_CAP_*)

    char modset_text[QARN_MODSET_TEXT_MAX + 1];
    int32_t modset_received;
    char modset_ack_text[QARN_MAX_SLOTS][QARN_MODSET_ACK_TEXT_MAX + 1];
    uint8_t modset_ack_status[QARN_MAX_SLOTS];
    uint32_t modset_ack_pending;
    qarn_sess::Ring<qarn_sess::SioEntry, qarn_sess::kQueue> q_sio;

    qarn_sess::StateXfer st;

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

namespace qarn_sess {

// qarn_session.cpp
uint64_t now_of(const QarnSession* s);
uint64_t stamp(uint64_t now);
bool running(const QarnSession* s);
bool occupied(const QarnSession* s, int slot);
bool peer_slot(const QarnSession* s, int slot);
void send_raw(QarnSession* s, const uint8_t* d, int n);
int send_rb(QarnSession* s, uint8_t* buf, int n);
int pump_recv(QarnSession* s, int budget);

// qarn_session_input.cpp
void send_input_bundle(QarnSession* s);
void resend_recent_confirms(QarnSession* s, uint64_t now);
void emit_delay_sync(QarnSession* s, uint8_t value, uint32_t apply_tick);
void on_input(QarnSession* s, const QarnDecodedMsg& m, int p);
void on_confirm(QarnSession* s, const QarnDecodedMsg& m, int p);
void on_delay_sync(QarnSession* s, const QarnDecodedMsg& m);

// qarn_session_rb.cpp
void on_rb_control(QarnSession* s, const QarnDecodedMsg& m, int p);

// qarn_session_state.cpp
void state_on_message(QarnSession* s, const QarnDecodedMsg& m, int p);
bool state_transfer_active(const QarnSession* s);
void state_pump(QarnSession* s);

// qarn_session_ice.cpp
void ice_pump(QarnSession* s);
void ice_stats(QarnSession* s, QarnSessionStats* st);

inline bool earlier(uint32_t a, uint32_t b) { return int32_t(a - b) < 0; }

}  // namespace qarn_sess
