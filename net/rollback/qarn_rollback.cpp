#include "net/rollback/qarn_rollback.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

struct QarnRollback {
    QarnRollbackConfig cfg;
    QarnRollbackCallbacks cb;
    uint32_t phase;
    QarnRbEpisode ep;
    QarnInputFrame* sealed;  // seal_limit rows of 8 slots
    uint32_t span;
    uint32_t base;
    uint8_t is_sealed;
    uint64_t received[QARN_MAX_SLOTS];
    uint32_t convergence;
    uint32_t events[8][7];
    uint32_t ev_read, ev_write;
};

namespace {

QarnInputFrame& row(const QarnRollback* rb, uint32_t i, int slot) { return rb->sealed[i * QARN_MAX_SLOTS + slot]; }

void clear_seal(QarnRollback* rb) {
    rb->is_sealed = 0;
    rb->span = 0;
    std::memset(rb->received, 0, sizeof rb->received);
}

// Fills rows [from, to) from the host: the local slot's frame whatever its flags; another slot's only when it is a
// confirmed input, which also makes that row of the seat authoritative.
void fill_rows(QarnRollback* rb, uint32_t from, uint32_t to) {
    for (uint32_t i = from; i < to; i++) {
        for (uint32_t s = 0; s < rb->cfg.slot_count; s++) {
            QarnInputFrame& r = row(rb, i, int(s));
            r = QarnInputFrame{};
            r.tick = rb->base + i;
            QarnInputFrame f{};
            if (!rb->cb.get_input_row(rb->cb.user, int(s), rb->base + i, &f)) continue;
            if (s == rb->cfg.local_slot) {
                r = f;
                r.tick = rb->base + i;
            } else if (f.valid && !f.predicted) {
                r = f;
                r.tick = rb->base + i;
                rb->received[s] |= 1ull << i;
            }
        }
    }
}

void raise_convergence(QarnRollback* rb, uint32_t tick) {
    if (tick > rb->convergence) rb->convergence = tick;
}

uint64_t full_mask(uint32_t span) { return span >= 64 ? ~0ull : (1ull << span) - 1; }

}  // namespace

QarnRollback* qarn_rb_create(const QarnRollbackConfig* config, const QarnRollbackCallbacks* callbacks) {
    if (!config || !callbacks || !callbacks->load_state || !callbacks->advance_sim || !callbacks->get_input_row)
        return nullptr;
    QarnRollbackConfig c = *config;
    if (c.seal_limit < 1 || c.seal_limit > 64) c.seal_limit = 64;
    if (c.slot_count == 0) c.slot_count = 2;
    if (c.slot_count > 8) c.slot_count = 8;
    if (c.tip_runway > 32) c.tip_runway = 32;
    if (c.tip_seal_slack == 0xFFFFFFFFu) {
        c.tip_seal_slack = 0;
    } else if (c.tip_seal_slack == 0 && c.tip_runway != 0) {
        c.tip_seal_slack = 2;
    } else if (c.tip_seal_slack > 8) {
        c.tip_seal_slack = 8;
    }
    if (c.light_tip_max_depth == 0) c.light_tip_max_depth = 16;
    if (c.light_tip_max_depth > 32) c.light_tip_max_depth = 32;
    if (c.slot_count < c.local_slot) return nullptr;
    auto* rb = new (std::nothrow) QarnRollback();
    if (!rb) return nullptr;
    rb->sealed = static_cast<QarnInputFrame*>(std::calloc(size_t(c.seal_limit) * QARN_MAX_SLOTS, sizeof(QarnInputFrame)));
    if (!rb->sealed) {
        delete rb;
        return nullptr;
    }
    rb->cfg = c;
    rb->cb = *callbacks;
    rb->ep.corrected_slot = -1;
    return rb;
}

void qarn_rb_destroy(QarnRollback* rb) {
    if (!rb) return;
    std::free(rb->sealed);
    delete rb;
}

void qarn_rb_session_reset(QarnRollback* rb) {
    if (!rb) return;
    rb->phase = QARN_RB_IDLE;
    rb->ep = QarnRbEpisode{};
    rb->ep.corrected_slot = -1;
    clear_seal(rb);
    rb->base = 0;
    rb->ev_read = rb->ev_write = 0;
}

uint32_t qarn_rb_get_phase(const QarnRollback* rb) { return rb ? rb->phase : 0; }
bool qarn_rb_is_active(const QarnRollback* rb) { return rb && rb->phase != QARN_RB_IDLE; }
bool qarn_rb_is_resimulating(const QarnRollback* rb) {
    return rb && rb->phase >= QARN_RB_AWAIT_BASELINE && rb->phase <= QARN_RB_VERIFY;
}
bool qarn_rb_is_tip_holding(const QarnRollback* rb) { return rb && rb->phase == QARN_RB_TIP_HOLD; }
uint32_t qarn_rb_get_tip_runway(const QarnRollback* rb) { return rb ? rb->cfg.tip_runway : 0; }
uint32_t qarn_rb_get_tip_seal_slack(const QarnRollback* rb) { return rb ? rb->cfg.tip_seal_slack : 0; }
uint32_t qarn_rb_get_light_tip_max_depth(const QarnRollback* rb) { return rb ? rb->cfg.light_tip_max_depth : 16; }
uint32_t qarn_rb_get_epoch_id(const QarnRollback* rb) { return rb ? rb->ep.epoch_id : 0; }
uint32_t qarn_rb_get_mismatch_tick(const QarnRollback* rb) { return rb ? rb->ep.mismatch_tick : 0; }
uint32_t qarn_rb_get_load_tick(const QarnRollback* rb) { return rb ? rb->ep.load_tick : 0; }
uint32_t qarn_rb_get_target_tick(const QarnRollback* rb) { return rb ? rb->ep.target_tick : 0; }
bool qarn_rb_is_observer(const QarnRollback* rb) { return rb && rb->cfg.local_slot >= rb->cfg.slot_count; }
int qarn_rb_get_corrected_slot(const QarnRollback* rb) { return rb ? rb->ep.corrected_slot : -1; }
bool qarn_rb_is_from_peer_notify(const QarnRollback* rb) { return rb && rb->ep.from_peer; }
uint32_t qarn_rb_get_corr_flags(const QarnRollback* rb) { return rb ? rb->ep.corr_flags : 0; }
bool qarn_rb_recommend_light_tip(const QarnRollback* rb) { return rb && (rb->ep.corr_flags & 1); }
bool qarn_rb_inputs_sealed(const QarnRollback* rb) { return rb && rb->is_sealed; }
uint32_t qarn_rb_get_seal_span(const QarnRollback* rb) { return rb ? rb->span : 0; }
uint32_t qarn_rb_get_seal_base_tick(const QarnRollback* rb) { return rb ? rb->base : 0; }
uint32_t qarn_rb_resolved_through(const QarnRollback* rb) { return rb ? rb->convergence : 0; }

void qarn_rb_begin_episode(QarnRollback* rb, const QarnRbEpisode* episode) {
    if (!rb || !episode) return;
    rb->ep = *episode;
    // Before any convergence only a very short span is light; after it, any span starting at or past it.
    if (!rb->ep.from_peer &&
        qarn_rb_is_light_tip_candidate_ex(rb->ep.load_tick, rb->ep.target_tick, rb->convergence,
                                          rb->cfg.light_tip_max_depth))
        rb->ep.corr_flags |= 1;
    clear_seal(rb);
    rb->phase = QARN_RB_BEGUN;
}

void qarn_rb_set_phase(QarnRollback* rb, uint32_t phase) {
    if (!rb) return;
    rb->phase = phase;
    if (phase == QARN_RB_CONVERGED || phase == QARN_RB_CLOSING) raise_convergence(rb, rb->ep.target_tick);
}

bool qarn_rb_enter_tip_hold(QarnRollback* rb) {
    if (!rb || rb->phase != QARN_RB_VERIFY || !rb->is_sealed) return false;
    rb->phase = QARN_RB_TIP_HOLD;
    raise_convergence(rb, rb->ep.target_tick);
    return true;
}

void qarn_rb_on_post_match(QarnRollback* rb) {
    if (!rb) return;
    rb->phase = QARN_RB_CONVERGED;
    raise_convergence(rb, rb->ep.target_tick);
}

void qarn_rb_on_post_diverge(QarnRollback* rb) {
    if (rb) rb->phase = QARN_RB_VERIFY;
}

uint32_t qarn_rb_suggest_target(const QarnRollback* rb, uint32_t mismatch_tick, uint32_t tip_tick) {
    uint32_t m = mismatch_tick > tip_tick ? mismatch_tick : tip_tick;
    if (rb && rb->cfg.tip_seal_slack && m <= 0xFFFFFFFFu - rb->cfg.tip_seal_slack) m += rb->cfg.tip_seal_slack;
    return m;
}

bool qarn_rb_is_light_tip_candidate_ex(uint32_t load, uint32_t target, uint32_t convergence, uint32_t max_depth) {
    if (target < load || target - load > max_depth) return false;
    return convergence == 0 ? target - load <= 2 : load >= convergence;
}

bool qarn_rb_is_light_tip_candidate(uint32_t load, uint32_t target, uint32_t convergence) {
    return qarn_rb_is_light_tip_candidate_ex(load, target, convergence, 16);
}

void qarn_rb_seal_inputs(QarnRollback* rb, uint32_t base_tick, uint32_t tip_tick) {
    if (!rb) return;
    clear_seal(rb);
    if (tip_tick < base_tick || tip_tick - base_tick >= rb->cfg.seal_limit) return;
    rb->base = base_tick;
    fill_rows(rb, 0, tip_tick - base_tick + 1);
    rb->is_sealed = 1;
    rb->ep.target_tick = tip_tick;
    rb->span = tip_tick - base_tick + 1;
}

bool qarn_rb_can_extend_target(const QarnRollback* rb, uint32_t new_target) {
    if (!rb || !rb->is_sealed || rb->phase == QARN_RB_IDLE || rb->phase == QARN_RB_CONVERGED ||
        rb->phase == QARN_RB_CLOSING)
        return false;
    return rb->ep.target_tick >= new_target || (new_target >= rb->base && new_target - rb->base < rb->cfg.seal_limit);
}

bool qarn_rb_extend_target(QarnRollback* rb, uint32_t new_target) {
    if (!qarn_rb_can_extend_target(rb, new_target)) return false;
    if (rb->ep.target_tick < new_target) {
        const uint32_t new_span = new_target + 1 - rb->base;
        fill_rows(rb, rb->span, new_span);
        rb->span = new_span;
        rb->ep.target_tick = new_target;
    }
    if (rb->phase == QARN_RB_VERIFY) rb->phase = QARN_RB_REPLAY;
    return true;
}

bool qarn_rb_resign_slot_range(QarnRollback* rb, int slot, uint32_t first_tick, uint32_t last_tick) {
    if (!rb || slot < 0 || slot > 7 || first_tick > last_tick || !rb->is_sealed) return false;
    for (uint32_t i = 0; i < rb->span; i++) {
        const uint32_t tick = rb->base + i;
        if (tick < first_tick || tick > last_tick) continue;
        QarnInputFrame f{};
        if (!rb->cb.get_input_row(rb->cb.user, slot, tick, &f)) continue;
        const bool local = uint32_t(slot) == rb->cfg.local_slot;
        if (!local && !(f.valid && !f.predicted)) continue;
        row(rb, i, slot) = f;
        row(rb, i, slot).tick = tick;
        if (f.valid) rb->received[slot] |= 1ull << i;
    }
    return true;
}

bool qarn_rb_tick_in_sealed_span(const QarnRollback* rb, uint32_t tick) {
    return rb && rb->is_sealed && tick >= rb->base && tick - rb->base < rb->span;
}

int qarn_rb_get_sealed_frame(const QarnRollback* rb, int slot, uint32_t tick, QarnInputFrame* out) {
    if (!out || slot < 0 || slot > 7 || !qarn_rb_tick_in_sealed_span(rb, tick)) return 0;
    *out = row(rb, tick - rb->base, slot);
    return out->valid;
}

bool qarn_rb_seat_row_authoritative(const QarnRollback* rb, int slot, uint32_t tick) {
    if (slot < 0 || slot > 7 || !qarn_rb_tick_in_sealed_span(rb, tick)) return false;
    const uint32_t i = tick - rb->base;
    const QarnInputFrame& r = row(rb, i, slot);
    if (uint32_t(slot) == rb->cfg.local_slot) return r.valid;
    return ((rb->received[slot] >> i) & 1) || (r.valid && !r.predicted);
}

bool qarn_rb_export_seal_rows_chunk(const QarnRollback* rb, int slot, uint32_t first_row, uint32_t max_rows,
                                    QarnInputFrame* out, uint32_t* count) {
    if (!rb || !out || !count || !rb->is_sealed || slot < 0 || slot > 7) return false;
    const uint32_t n = first_row >= rb->span ? 0 : std::min(max_rows, rb->span - first_row);
    for (uint32_t k = 0; k < n; k++) out[k] = row(rb, first_row + k, slot);
    *count = n;
    return true;
}

bool qarn_rb_apply_peer_seal_rows(QarnRollback* rb, uint32_t epoch, uint32_t base_tick, uint32_t peer_target, int slot,
                                  uint32_t first_row, const QarnInputFrame* rows, uint32_t count) {
    if (!rb || !rows || !rb->is_sealed || slot < 0 || slot > 7 || epoch != rb->ep.epoch_id || base_tick != rb->base ||
        peer_target < rb->ep.target_tick)
        return false;
    if (peer_target > rb->ep.target_tick && !qarn_rb_extend_target(rb, peer_target)) return false;
    for (uint32_t k = 0; k < count && first_row + k < rb->span; k++) {
        const QarnInputFrame& in = rows[k];
        if (!in.valid) continue;
        const uint32_t i = first_row + k;
        QarnInputFrame& r = row(rb, i, slot);
        if (!(in.predicted && r.valid && !r.predicted)) {
            r = in;
            r.tick = rb->base + i;
        }
        rb->received[slot] |= 1ull << i;
    }
    return true;
}

bool qarn_rb_peer_seal_rows_complete(const QarnRollback* rb, int slot) {
    if (!rb || slot < 0 || slot > 7) return false;
    const uint64_t full = full_mask(rb->span);
    return (rb->received[slot] & full) == full;
}

uint32_t qarn_rb_expected_peer_mask(const QarnRollback* rb) {
    if (!rb) return 0;
    const uint32_t n = rb->cfg.slot_count >= 1 && rb->cfg.slot_count <= 8 ? rb->cfg.slot_count : 8;
    uint32_t mask = (1u << n) - 1;
    if (rb->cfg.seat_mask) mask &= rb->cfg.seat_mask;
    if (rb->cfg.local_slot < n) mask &= ~(1u << rb->cfg.local_slot);
    return mask;
}

bool qarn_rb_all_peer_seal_rows_complete(const QarnRollback* rb) {
    if (!rb || !rb->is_sealed) return false;
    const uint32_t mask = qarn_rb_expected_peer_mask(rb);
    for (int s = 0; s < 8; s++)
        if (((mask >> s) & 1) && !qarn_rb_peer_seal_rows_complete(rb, s)) return false;
    return true;
}

void qarn_rb_set_peer_convergence(QarnRollback* rb, uint32_t tick) {
    if (rb) raise_convergence(rb, tick);
}

void qarn_rb_demote_resolved_through(QarnRollback* rb, uint32_t tick) {
    if (rb && tick < rb->convergence) rb->convergence = tick;
}

void qarn_rb_commit_promote_sealed(QarnRollback* rb) {
    if (rb) raise_convergence(rb, rb->ep.target_tick);
}

int qarn_rb_decide_stick_replace(const QarnRollback* rb, const QarnContractInput* held,
                                 const QarnContractInput* incoming, int tolerant) {
    if (!rb) return 0;
    QarnInputContractParams params;
    qarn_input_contract_params_init_defaults(&params);
    return qarn_input_contract_stick_replace_decide(held, incoming, tolerant, &params, &rb->cb.hooks);
}

void qarn_rb_enqueue_event(QarnRollback* rb, const uint32_t event[7]) {
    if (!rb || !event || (rb->ev_write + 1) % 8 == rb->ev_read) return;
    std::memcpy(rb->events[rb->ev_write], event, sizeof rb->events[0]);
    rb->ev_write = (rb->ev_write + 1) % 8;
}

bool qarn_rb_drain_next_event(QarnRollback* rb, uint32_t event[7]) {
    if (!rb || rb->ev_read == rb->ev_write) return false;
    if (event) std::memcpy(event, rb->events[rb->ev_read], sizeof rb->events[0]);
    rb->ev_read = (rb->ev_read + 1) % 8;
    return true;
}

bool qarn_rb_has_pending_events(const QarnRollback* rb) { return rb && rb->ev_read != rb->ev_write; }
