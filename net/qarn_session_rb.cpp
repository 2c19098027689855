// The session's rollback control channel (episode messages queued by epoch for the engine to take) and its side
// channels (mod sets and serial-link transfers).
#include "net/qarn_session_internal.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

using namespace qarn_sess;

namespace qarn_sess {

// ---- rollback control arrivals ----

static void count_drop(QarnSession* s, const char* type) {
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
            // A peer that names epochs reads them too (its HELLO may never have reached this side).
            if (m.commit_has_epoch && from < QARN_MAX_SLOTS) s->peer_caps[from] |= QARN_CAP_COMMIT_EPOCH;
            if (m.commit_has_run && from < QARN_MAX_SLOTS) s->peer_caps[from] |= QARN_CAP_COMMIT_RUN;
            if (s->q_commit.full()) s->q_commit.drop_oldest();
            s->q_commit.push({m.commit_tick, m.commit_value, from, m.commit_has_epoch, m.commit_epoch,
                              m.commit_has_run, m.commit_run, m.commit_run_first});
            return;
        default: return;
    }
}

}  // namespace qarn_sess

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

int qarn_session_send_rb_frame_commit_epoch(QarnSession* s, uint32_t tick, uint32_t value, uint32_t epoch) {
    // Only a two-seat match whose peer said it reads the epoch: any other receiver would refuse the longer form.
    const bool peer_reads = s && s->cfg.slot_count == 2 && (s->peer_caps[1 - s->cfg.local_slot] & QARN_CAP_COMMIT_EPOCH);
    if (!peer_reads) return qarn_session_send_rb_frame_commit(s, tick, value);
    QARN_RB_SEND(qarn_proto_encode_rb_frame_commit_epoch(buf, sizeof buf, s->cfg.magic, s->cfg.session_id,
                                                         s->wire_slot, tick, value, epoch));
}

int qarn_session_send_rb_frame_commit_run(QarnSession* s, uint32_t tick, uint32_t value, uint32_t epoch, uint32_t run,
                                          uint32_t first) {
    const bool peer_reads = s && s->cfg.slot_count == 2 && (s->peer_caps[1 - s->cfg.local_slot] & QARN_CAP_COMMIT_RUN);
    if (!peer_reads) return qarn_session_send_rb_frame_commit_epoch(s, tick, value, epoch);
    QARN_RB_SEND(qarn_proto_encode_rb_frame_commit_run(buf, sizeof buf, s->cfg.magic, s->cfg.session_id, s->wire_slot,
                                                       tick, value, epoch, run, first));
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
    return qarn_session_take_rb_frame_commit_epoch(s, tick, value, nullptr);
}

int qarn_session_take_rb_frame_commit_epoch(QarnSession* s, uint32_t* tick, uint32_t* value, int64_t* epoch) {
    return qarn_session_take_rb_frame_commit_run(s, tick, value, epoch, nullptr, nullptr);
}

int qarn_session_take_rb_frame_commit_run(QarnSession* s, uint32_t* tick, uint32_t* value, int64_t* epoch, int64_t* run,
                                          uint32_t* first) {
    CommitEntry e;
    if (!s || !s->q_commit.pop(&e)) return 0;
    out(tick, e.tick), out(value, e.value);
    out(epoch, e.has_epoch ? int64_t(e.epoch) : int64_t(-1));
    out(run, e.has_run ? int64_t(e.run) : int64_t(-1));
    out(first, e.has_run ? e.first : 0u);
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
