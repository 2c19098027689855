// Agreement on game state between peers: per-tick state digests matched against the peers' (with the tick through
// which every side is known to have produced the same state), and the baseline quorum of one rollback epoch.
// Pure bookkeeping on the caller's thread; no allocation, no logging.
#pragma once

#include <cstdint>

struct QarnHashConfirm {
    uint32_t local_tick[128];
    uint32_t local_digest[128];
    uint8_t local_valid[128];
    uint32_t peer_tick[128];
    uint32_t peer_digest[128];
    uint8_t peer_valid[128];
    uint32_t resolved_through;
    uint8_t resolved;
    uint32_t peer_mask;  // seats that report digests; 0 = a single peer
    uint32_t report_tick[128];
    uint8_t reported_seats[128];
    uint8_t disagree[128];
    uint32_t seat_digest[128][8];
};

void qarn_hc_reset(QarnHashConfirm* hc);
void qarn_hc_prime_after(QarnHashConfirm* hc, uint32_t tick);
void qarn_hc_note_local(QarnHashConfirm* hc, uint32_t tick, uint32_t digest);
void qarn_hc_note_peer(QarnHashConfirm* hc, uint32_t tick, uint32_t digest);
void qarn_hc_note_peer_from(QarnHashConfirm* hc, int seat, uint32_t tick, uint32_t digest);
void qarn_hc_set_peer_mask(QarnHashConfirm* hc, uint32_t mask);
uint32_t qarn_hc_peer_mask(const QarnHashConfirm* hc);
uint32_t qarn_hc_resolved_through(const QarnHashConfirm* hc);
bool qarn_hc_confirm_through(const QarnHashConfirm* hc, uint32_t tick);
bool qarn_hc_local_digest(const QarnHashConfirm* hc, uint32_t tick, uint32_t* out);
bool qarn_hc_peer_digest(const QarnHashConfirm* hc, uint32_t tick, uint32_t* out);
bool qarn_hc_peek_mismatch(const QarnHashConfirm* hc, uint32_t* tick, uint32_t* local, uint32_t* peer);
// The earliest tick past the resolved one that the tables hold from both sides with different digests (peek looks at
// the next tick only, which may have left the tables); false when none.
bool qarn_hc_first_mismatch(const QarnHashConfirm* hc, uint32_t* tick, uint32_t* local, uint32_t* peer);
bool qarn_hc_heal_stale_gap(QarnHashConfirm* hc);

struct QarnRbQuorum {
    uint32_t expected;
    uint32_t epoch;
    uint32_t reported;
    uint32_t ready;
    uint32_t rows[8][4];  // core digest, audio-video digest, auxiliary digest, 0
};

void qarn_rb_quorum_reset(QarnRbQuorum* q, uint32_t expected_mask, uint32_t epoch);
bool qarn_rb_quorum_note(QarnRbQuorum* q, int seat, uint32_t epoch, const uint32_t row[4], int ready);
bool qarn_rb_quorum_complete(const QarnRbQuorum* q);
bool qarn_rb_quorum_all_ready(const QarnRbQuorum* q);
uint32_t qarn_rb_quorum_missing(const QarnRbQuorum* q);
uint32_t qarn_rb_quorum_not_ready(const QarnRbQuorum* q);
bool qarn_rb_quorum_view(const QarnRbQuorum* q, const uint32_t preferred[4], uint32_t row_out[4], int* first_disagree);
int qarn_rb_quorum_sole_seat(uint32_t mask);
