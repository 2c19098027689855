// The game-independent bookkeeping of rollback episodes: the episode record and its phase, the inputs every peer
// re-simulates with (the sealed rows, fixed once per episode), which peer seats have delivered their sealed rows, and
// the tick through which the peers are known to agree. It never simulates, loads or digests anything; the game side
// drives the episode and the controller only calls back to read input rows. Emulation thread only.
#pragma once

#include <cstdint>

#include "net/qarn_input_contract.h"
#include "net/rollback/qarn_input_hist.h"

struct QarnRollbackConfig {
    uint32_t local_slot;
    uint32_t input_delay;
    uint32_t seal_limit;         // largest sealed span in ticks (1..64)
    uint32_t slot_count;
    uint32_t tip_runway;
    uint32_t tip_seal_slack;
    uint32_t light_tip_max_depth;
    uint32_t seat_mask;          // occupied seats; 0 = every seat
};

struct QarnRollbackCallbacks {
    void* user;
    int (*save_state)(void* user, uint32_t tick);
    int (*load_state)(void* user, uint32_t tick);
    int (*advance_sim)(void* user);
    uint32_t (*state_digest)(void* user);
    int (*hash_confirm_through)(void* user, uint32_t tick);
    bool (*get_input_row)(void* user, int slot, uint32_t tick, QarnInputFrame* out);
    QarnContractHooks hooks;
};

struct QarnRbEpisode {
    uint32_t epoch_id;
    uint32_t mismatch_tick;
    uint32_t load_tick;
    uint32_t target_tick;
    int32_t corrected_slot;  // -1 none
    uint8_t correction;
    uint8_t from_peer;
    uint8_t corr_flags;  // bit 0: light-tip candidate
};

enum QarnRbPhase : uint32_t {
    QARN_RB_IDLE = 0,
    QARN_RB_BEGUN = 1,
    QARN_RB_AWAIT_BASELINE = 2,
    QARN_RB_REPLAY = 3,
    QARN_RB_VERIFY = 4,
    QARN_RB_TIP_HOLD = 5,
    QARN_RB_CONVERGED = 6,
    QARN_RB_CLOSING = 7,
};

struct QarnRollback;

QarnRollback* qarn_rb_create(const QarnRollbackConfig* config, const QarnRollbackCallbacks* callbacks);
void qarn_rb_destroy(QarnRollback* rb);
void qarn_rb_session_reset(QarnRollback* rb);

uint32_t qarn_rb_get_phase(const QarnRollback* rb);
bool qarn_rb_is_active(const QarnRollback* rb);
bool qarn_rb_is_resimulating(const QarnRollback* rb);
bool qarn_rb_is_tip_holding(const QarnRollback* rb);
uint32_t qarn_rb_get_tip_runway(const QarnRollback* rb);
uint32_t qarn_rb_get_tip_seal_slack(const QarnRollback* rb);
uint32_t qarn_rb_get_light_tip_max_depth(const QarnRollback* rb);
uint32_t qarn_rb_get_epoch_id(const QarnRollback* rb);
uint32_t qarn_rb_get_mismatch_tick(const QarnRollback* rb);
uint32_t qarn_rb_get_load_tick(const QarnRollback* rb);
uint32_t qarn_rb_get_target_tick(const QarnRollback* rb);
bool qarn_rb_is_observer(const QarnRollback* rb);
int qarn_rb_get_corrected_slot(const QarnRollback* rb);
bool qarn_rb_is_from_peer_notify(const QarnRollback* rb);
uint32_t qarn_rb_get_corr_flags(const QarnRollback* rb);
bool qarn_rb_recommend_light_tip(const QarnRollback* rb);
bool qarn_rb_inputs_sealed(const QarnRollback* rb);
uint32_t qarn_rb_get_seal_span(const QarnRollback* rb);
uint32_t qarn_rb_get_seal_base_tick(const QarnRollback* rb);
uint32_t qarn_rb_resolved_through(const QarnRollback* rb);

void qarn_rb_begin_episode(QarnRollback* rb, const QarnRbEpisode* episode);
void qarn_rb_set_phase(QarnRollback* rb, uint32_t phase);
bool qarn_rb_enter_tip_hold(QarnRollback* rb);
void qarn_rb_on_post_match(QarnRollback* rb);
void qarn_rb_on_post_diverge(QarnRollback* rb);
uint32_t qarn_rb_suggest_target(const QarnRollback* rb, uint32_t mismatch_tick, uint32_t tip_tick);
bool qarn_rb_is_light_tip_candidate(uint32_t load, uint32_t target, uint32_t convergence);
bool qarn_rb_is_light_tip_candidate_ex(uint32_t load, uint32_t target, uint32_t convergence, uint32_t max_depth);

void qarn_rb_seal_inputs(QarnRollback* rb, uint32_t base_tick, uint32_t tip_tick);
bool qarn_rb_can_extend_target(const QarnRollback* rb, uint32_t new_target);
bool qarn_rb_extend_target(QarnRollback* rb, uint32_t new_target);
bool qarn_rb_resign_slot_range(QarnRollback* rb, int slot, uint32_t first_tick, uint32_t last_tick);
bool qarn_rb_tick_in_sealed_span(const QarnRollback* rb, uint32_t tick);
int qarn_rb_get_sealed_frame(const QarnRollback* rb, int slot, uint32_t tick, QarnInputFrame* out);
bool qarn_rb_seat_row_authoritative(const QarnRollback* rb, int slot, uint32_t tick);

bool qarn_rb_export_seal_rows_chunk(const QarnRollback* rb, int slot, uint32_t first_row, uint32_t max_rows,
                                    QarnInputFrame* out, uint32_t* count);
bool qarn_rb_apply_peer_seal_rows(QarnRollback* rb, uint32_t epoch, uint32_t base_tick, uint32_t peer_target, int slot,
                                  uint32_t first_row, const QarnInputFrame* rows, uint32_t count);
bool qarn_rb_peer_seal_rows_complete(const QarnRollback* rb, int slot);
uint32_t qarn_rb_expected_peer_mask(const QarnRollback* rb);
bool qarn_rb_all_peer_seal_rows_complete(const QarnRollback* rb);

void qarn_rb_set_peer_convergence(QarnRollback* rb, uint32_t tick);
void qarn_rb_demote_resolved_through(QarnRollback* rb, uint32_t tick);
void qarn_rb_commit_promote_sealed(QarnRollback* rb);

int qarn_rb_decide_stick_replace(const QarnRollback* rb, const QarnContractInput* held,
                                 const QarnContractInput* incoming, int tolerant);

void qarn_rb_enqueue_event(QarnRollback* rb, const uint32_t event[7]);
bool qarn_rb_drain_next_event(QarnRollback* rb, uint32_t event[7]);
bool qarn_rb_has_pending_events(const QarnRollback* rb);
