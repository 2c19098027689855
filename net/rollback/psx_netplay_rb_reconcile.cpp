// Reconcile: arriving inputs against the predictions they replace, the corrections that begin an episode, state
// differences outside episodes, the tip-hold release and the admission of a tick.
#include "net/rollback/psx_netplay_rb_internal.h"

#include <cstdlib>
#include <cstring>

#include "net/psx_netplay.h"
#include "net/psx_netplay_sched.h"

using namespace psx_rb;

namespace psx_rb {

// ---- reconcile: arrivals against predictions ----

void note_deferred(uint32_t tick, int slot) {
    if (g->deferred_valid && g->deferred_tick <= tick) return;
    if (g->agreed_valid && tick <= g->agreed_through) return;  // settled by a committed episode
    g->deferred_valid = 1;
    g->deferred_tick = tick;
    g->deferred_slot = slot;
}

// PSX_RB_HC_SILENT (on unless set to a number whose value is 0), read once: a button mispredict at a tick whose
// digests the peers have already matched changed nothing the machines keep, so the history takes the real input and
// nothing runs again.
static bool hc_silent_on() {
    static int on = -1;
    if (on < 0) {
        const char* v = std::getenv("PSX_RB_HC_SILENT");
        char* end = nullptr;
        const long n = v && v[0] ? std::strtol(v, &end, 10) : 1;
        on = !(v && v[0] && !*end && n == 0);
        rb_log("hc-silent promote %s (button mispredict + hash_confirm through tick \u2192 hist only; "
               "PSX_RB_HC_SILENT=0 disables)",
               on ? "ON" : "OFF");
    }
    return on != 0;
}

// The real input lets go of at least one button the prediction held down and presses none it had let go (active low).
static bool pure_release(uint16_t predicted, uint16_t real) {
    return (real & uint16_t(~predicted)) != 0 && (predicted & uint16_t(~real)) == 0;
}

bool release_only(const QarnInputFrame& predicted, const QarnInputFrame& real) {
    return predicted.stick_x == real.stick_x && predicted.stick_y == real.stick_y &&
           pure_release(predicted.buttons, real.buttons);
}

// A confirmed release at `from`: the predictions after it, which hold the released button on, become copies of the
// real input (through the hold's runway while the tip is held, else a few ticks past the live tick). The copies stay
// predictions: this history's confirmed frames are played as they are and never compared with the wire again, so
// each copy is still checked against its own input when that arrives.
static void scrub_ahead_predicted(int slot, uint32_t from, const QarnInputFrame& real) {
    QarnInputHistory* h = hist();
    if (!h) return;
    const uint32_t s = sim_tick();
    uint32_t end;
    if (qarn_rb_is_tip_holding(g->rb)) {
        const uint32_t hold_end = qarn_rb_get_target_tick(g->rb) + qarn_rb_get_tip_runway(g->rb);
        end = hold_end > s ? hold_end : s;
    } else {
        end = s + 9 < s ? s : s + 9;
    }
    if (from >= end) return;
    uint32_t n = 0;
    for (uint32_t u = from + 1; u <= end; u++) {
        QarnInputFrame f{};
        if (!qarn_ih_get(h, slot, u, &f) || !f.predicted || same_input(f, real)) continue;
        QarnInputFrame copy = real;
        copy.tick = u;
        copy.predicted = 1;
        qarn_ih_put(h, slot, &copy);
        n++;
    }
    if (n)
        rb_log("scrub-ahead release slot=%d from=%u end=%u sim=%u n=%u btn=%04x", slot, from, end, s, n, real.buttons);
}

// What the input contract says of a correction (tolerant for a tick already run): 2 or more lets the real input
// replace the prediction without a re-run. Its promote gate is whether the peers' digests matched through the tick.
static bool contract_accepts(const PsxRbReconcileCase& c, bool tolerant) {
    QarnContractInput held{}, real{};
    qarn_ih_frame_to_contract(&c.predicted, &held);
    qarn_ih_frame_to_contract(&c.real, &real);
    QarnInputContractParams params{};
    qarn_input_contract_params_init_defaults(&params);
    PsxRbReconcileCase gate = c;
    QarnContractHooks hooks{};
    hooks.user = &gate;
    hooks.hook5 = [](void* user) { return static_cast<const PsxRbReconcileCase*>(user)->hc_through != 0; };
    return qarn_input_contract_stick_replace_decide(&held, &real, tolerant ? 1 : 0, &params, &hooks) >= 2;
}

PsxRbReconcileVerdict decide_correction(const PsxRbReconcileCase& c) {
    const QarnInputFrame& h = c.predicted;
    const QarnInputFrame& f = c.real;
    if (same_input(h, f)) return {PSX_RB_RECONCILE_SAME, 0, 0, nullptr};
    const bool past = h.tick < c.sim;
    const bool buttons = h.buttons != f.buttons;
    const bool extras = h.pad_kind != f.pad_kind || h.aux1 != f.aux1 || h.aux2 != f.aux2;
    const bool release = release_only(h, f);
    const PsxRbReconcileVerdict rewind{PSX_RB_RECONCILE_REWIND, 1, 0, nullptr};
    if (past && buttons && c.hc_silent && c.hc_through && (c.promote_only || !extras))
        return {PSX_RB_RECONCILE_HC_SILENT, 0, release, nullptr};
    if (c.promote_only) return {PSX_RB_RECONCILE_NO_RESIM, 1, 0, c.promote_only};
    // Another pad, or the pad's extra bytes, at a tick already run: that run cannot stand.
    if (extras && past) return rewind;
    if (contract_accepts(c, past)) return {PSX_RB_RECONCILE_CONTRACT, 1, release, nullptr};
    if (extras) return rewind;
    const bool sticks = h.stick_x != f.stick_x || h.stick_y != f.stick_y;
    if (c.fmv_defer) {
        // While a movie holds rewinds back, a release or a stick change that presses nothing is taken as it is.
        if (release) return {PSX_RB_RECONCILE_RELEASE_ONLY, 1, 1, nullptr};
        if (sticks && (h.buttons & uint16_t(~f.buttons)) == 0) return {PSX_RB_RECONCILE_NO_RESIM, 1, 0, "fmv-nopress"};
        return rewind;
    }
    if (release && c.unlock_grace) return {PSX_RB_RECONCILE_RELEASE_ONLY, 1, 1, "unlock-grace-release"};
    return rewind;
}

void count_first(PsxRbReconcileFirst& k, const PsxRbReconcileCase& c) {
    if (k.n++ == 0) k = {1, c.predicted.tick, c.slot, c.predicted.buttons, c.real.buttons};
}

// Decides the corrections whose real inputs have arrived, from the oldest tick of the window on, seat by seat.
// Identical inputs and corrections the run can keep (digests matched, the input contract, a release or a pressless
// stick change while a movie holds rewinds back, a release in the movie's unlock grace) are only taken into the
// history. Every other one is owed a re-run: a tick not run yet runs with the real input anyway, and so does every
// tick after the load of the episode in progress; for the others the earliest is remembered and begun after the pass
// (retry_deferred). A pass in a rewind cooldown, the sweep after it or a movie's lockstep re-runs nothing now.
void reconcile() {
    g->pass = PsxRbReconcilePass{};
    QarnInputHistory* h = hist();
    if (!h || !session()) return;
    const uint32_t s = sim_tick();
    g->pass.sim = s;
    PsxRbReconcileCase c{};
    c.sim = s;
    c.promote_only = psx_netplay_rb_take_promote_sweep()  ? "sweep"
                     : psx_netplay_rb_rewind_suppressed() ? "cooldown"
                     : fmv_lockstep_window()              ? "fmv-lockstep"
                                                          : nullptr;
    g->pass.reason = c.promote_only;
    if (!c.promote_only) {
        c.fmv_defer = fmv_defer_rewind();
        c.unlock_grace = psx_netplay_rb_fmv_unlock_grace_active();
    }
    const uint32_t lo = s > kReconcileWindow ? s - kReconcileWindow : 0;
    const int local = local_slot();
    for (int seat = 0; seat < slot_count(); seat++) {
        if (seat == local) continue;
        c.slot = seat;
        for (uint32_t t = lo; t <= s; t++) {
            QarnWireInput in{};
            if (!qarn_ih_get(h, seat, t, &c.predicted) || !c.predicted.predicted) continue;
            if (!peek_wire(seat, t, &in) || !wire_frame(in, t, &c.real)) continue;
            const bool same = same_input(c.predicted, c.real);
            c.hc_silent = !same && hc_silent_on();
            c.hc_through = !same && hc() && qarn_hc_confirm_through(hc(), t);
            const PsxRbReconcileVerdict v = psx_netplay_rb_reconcile_decide(&c, &g->pass);
            qarn_ih_promote(h, seat, &c.real);
            if (v.decision == PSX_RB_RECONCILE_SAME) g->totals.promoted++;
            if (v.decision == PSX_RB_RECONCILE_HC_SILENT) g->totals.hc_silent++;
            if (v.mispredict) {
                g->totals.mispredicts++;
                np_sched_note_mispredict(int32_t(s - t));
            }
            if (v.scrub) scrub_ahead_predicted(seat, t, c.real);
            const bool owed = v.decision == PSX_RB_RECONCILE_REWIND ||
                              (v.decision == PSX_RB_RECONCILE_NO_RESIM && c.promote_only);
            if (!owed || t >= s) continue;
            if (qarn_rb_is_active(g->rb) && !qarn_rb_is_tip_holding(g->rb) && t > qarn_rb_get_load_tick(g->rb))
                continue;
            note_deferred(t, seat);
        }
    }
}

// Begins the earliest owed re-run when nothing stands in the way: -1 not tried, else whether it began.
static int begin_deferred() {
    if (!g->deferred_valid || (qarn_rb_is_active(g->rb) && !qarn_rb_is_tip_holding(g->rb)) || g->pending_load_valid ||
        (fmv_defer_rewind() && !repairs_before_movie(g->deferred_tick, 0)))
        return -1;
    if (g->deferred_tick >= sim_tick() || (g->agreed_valid && g->deferred_tick <= g->agreed_through)) {
        g->deferred_valid = 0;  // that tick runs again live with the inputs known now
        return -1;
    }
    const uint32_t t = g->deferred_tick;
    const int slot = g->deferred_slot;
    g->deferred_valid = 0;
    if (psx_netplay_rb_begin_rewind(t, slot)) return 1;
    note_deferred(t, slot);
    return 0;
}

// Runs right after reconcile() in the pump and ends its pass: a rewind the pass asked for is begun here (with an
// earlier one still owed first), and the pass's summary goes out.
void retry_deferred() {
    const int begun = begin_deferred();
    if (g->pass.rewind.n && begun >= 0) (begun ? g->pass.episode_open : g->pass.begin_refused)++;
    psx_netplay_rb_reconcile_summary(&g->pass);
}

// ---- state differences outside episodes ----

// The first tick whose digests differ between this side and a peer. No input mispredict explains it (that would have
// begun an episode): the machines diverged (a write from outside the game, a platform difference). A difference at
// or below a settled tick can no longer be repaired. Otherwise the host, once the difference has persisted, begins an
// episode from the newest shared snapshot before it: the re-run from that snapshot resyncs both machines. An
// episode that diverges again at the same place is a storm (abort_episode_realign).
void check_core_diverge(bool may_begin) {
    QarnHashConfirm* h = hc();
    uint32_t m = 0, local = 0, peer = 0;
    if (!h || !qarn_hc_peek_mismatch(h, &m, &local, &peer)) {
        g->fork_tick = kNoTick;
        return;
    }
    if (!g->first_diverge_logged) {
        g->first_diverge_logged = 1;
        rb_log("FIRST CORE DIVERGE sim=%u local=%08x peer=%08x (compare peer rb live dig at same sim)", m, local, peer);
    }
    if (g->agreed_valid && m <= g->agreed_through && !g->desync) {
        record_desync(m, local, peer);
        rb_log("DESYNC sim=%u local=%08x peer=%08x (at or below agreed=%u)", m, local, peer, g->agreed_through);
        return;
    }
    if (!may_begin || local_slot() != 0 || g->desync || !session() || qarn_rb_is_active(g->rb) || g->pending_load_valid ||
        g->live_realign_pending || psx_netplay_rb_rewind_suppressed())
        return;
    const uint32_t s = sim_tick();
    if (m != g->fork_tick) {
        g->fork_tick = m;
        g->fork_first_seen = s;
        return;
    }
    if (s < g->fork_first_seen || s - g->fork_first_seen < kForkPersistTicks) return;
    const uint32_t retry = g->fork_cap ? kForkRetryCappedTicks : kForkRetryTicks;
    if (g->fork_last_attempt && g->fork_last_attempt <= s && s - g->fork_last_attempt < retry) return;
    if (m == g->fork_attempt_tick && g->fork_failures >= 2) {
        rb_log("DESYNC \u2014 state resync failed t=%u (%u episodes ended apart) \u2014 keep-live, cooldown %u ticks", m,
               g->fork_failures, kDesyncCooldown);
        record_desync(m, local, peer);
        raise_cooldown(s + kDesyncCooldown, "DESYNC state resync failed");
        return;
    }
    g->fork_last_attempt = s;
    rb_log("hc-fork recovery begin t=%u (persisted %u ticks, no pad mispredict \u2014 state resync episode%s)", m,
           s - g->fork_first_seen, g->fork_cap ? "; fork_cap backoff" : "");
    request_post_fmv_heal();
    if (psx_netplay_rb_begin_rewind(m, slot_count() >= 2 ? 1 : 0) && m != g->fork_attempt_tick) {
        g->fork_attempt_tick = m;
        g->fork_failures = 0;
    }
}

// Platform nondeterminism after a movie: while the digests differ, the host offers a keyframe near the live tick
// every 16 ticks. A fork that stays at the same stale tick through more than six offers is accepted.
void platform_kf_stream() {
    QarnSession* s = session();
    if ((!g->platform_nondet && !g->fmv_unmatched_desync) || !g->media_kf || !s ||
        (qarn_rb_is_active(g->rb) && !qarn_rb_is_tip_holding(g->rb)) ||
        qarn_session_state_busy(s) || local_slot() != 0 || g->pending_load_valid || g->live_realign_pending)
        return;
    const uint32_t live = sim_tick();
    if (live < g->platform_kf_next_sim) return;
    uint32_t m = 0, local = 0, peer = 0;
    QarnHashConfirm* h = hc();
    if (h && !qarn_hc_peek_mismatch(h, &m, &local, &peer)) {
        g->platform_kf_next_sim = live + kPlatformKfInterval;
        return;
    }
    const uint32_t fork = m ? m : (live ? live : 1);
    uint32_t mismatch = fork;
    if (fork == g->heal_fork_tick || (g->platform_keep_tick && fork == g->platform_keep_tick + 1)) {
        if (fork < live) {
            mismatch = live;
            rb_log("\u00a7115 KF stream ride host tip fork=%u\u2192%u sim=%u (stale tip+1)", fork, mismatch, live);
        }
        if (++g->platform_kf_stream_count > kPlatformKfStreamCap) {
            rb_log("\u00a7115 KF stream CAP fork=%u count=%u sim=%u \u2014 accept platform tip+1", fork,
                   g->platform_kf_stream_count, live);
            const uint32_t keep = g->platform_keep_tick;
            platform_accept(keep < live ? live - 1 : keep, fork, "KF stream limit at stale tip+1");
            return;
        }
    }
    g->platform_kf_next_sim = live + kPlatformKfInterval;
    g->request_post_fmv_heal = 1;
    g->heal_loop_count = 0;
    rb_log("\u00a7114 KF stream begin fork=%u stream_mm=%u sim=%u (platform nondet; stream=%u)", fork, mismatch, live,
           g->platform_kf_stream_count);
    psx_netplay_rb_begin_rewind(mismatch, slot_count() >= 2 ? 1 : 0);
}

// An episode ended with the peers apart (their baselines or POST digests differed, here or at the peer that sent
// the ABORT with a realign tick): for a resync episode that is a failed resync.
void note_diverged_episode() {
    if (qarn_rb_is_active(g->rb) && g->fork_attempt_tick && qarn_rb_get_mismatch_tick(g->rb) == g->fork_attempt_tick)
        g->fork_failures++;
}

// ---- per-pump progress of the episode ----

// The tick-0 commit is repeated while either side may still wait for it: a lost one would hold the peer for good.
// This side passing its own gate says nothing about the peer's; a peer commit of a later tick does.
void boot_dig0_rexmit() {
    if (!g->boot_dig0_local_valid || (!psx_netplay_rb_boot_dig0_gate() && (peer_seats() & ~g->boot_dig0_peers_passed) == 0) ||
        !elapsed(g->boot_dig0_last_rexmit_ms, 100))
        return;
    g->boot_dig0_last_rexmit_ms = now_ms();
    qarn_session_send_rb_frame_commit(session(), 0, g->boot_dig0_local_core);
    if (g->boot_dig0_peer_valid && g->boot_dig0_peer_core != g->boot_dig0_local_core && !g->boot_dig0_mismatch_logged) {
        g->boot_dig0_mismatch_logged = 1;
        rb_log("boot tick-0 digest mismatch local=%08x peer=%08x — the peers did not start from the same machine",
               g->boot_dig0_local_core, g->boot_dig0_peer_core);
    }
}

// ---- tip-hold release ----

static PsxRbTipHoldVerdict hold_wait(const char* label, uint32_t cap) { return PsxRbTipHoldVerdict{0, label, cap}; }
static PsxRbTipHoldVerdict hold_commit(const char* label, uint32_t cap) { return PsxRbTipHoldVerdict{1, label, cap}; }

// The quiet rule: the hold ends once its window has passed, or once live play has gone past the line and stayed
// quiet (nothing held, no peer ahead, nothing pending) for a window of runway frames (100..150 ms).
static PsxRbTipHoldVerdict hold_quiet(PsxRbTipHoldView* v, bool held, bool ahead) {
    if (v->hold_until && v->hold_until < v->live && !held && !ahead) return hold_commit(nullptr, 0);
    if (v->live < v->line || held || ahead || v->pending || v->block_quiet) {
        v->quiet_t0_ms = 0;
        return hold_wait(nullptr, 0);
    }
    if (!v->quiet_t0_ms) v->quiet_t0_ms = v->now_ms ? v->now_ms : 1;
    uint32_t window = v->runway * 1000 / 60;
    window = window < 100 ? 100 : window > 150 ? 150 : window;
    if (!v->runway || v->now_ms < v->quiet_t0_ms || v->now_ms - v->quiet_t0_ms < window) return hold_wait(nullptr, 0);
    return hold_commit(nullptr, 0);
}

// One row of the release table for the time held (250 ms or more).
static PsxRbTipHoldVerdict hold_table(const PsxRbTipHoldView* v, uint32_t e) {
    const bool local = v->held_local != 0, remote = !local && v->held_remote;
    if (v->remote_tip <= v->through) {
        if (local) return e < 2000 ? hold_wait("SAFETY", 0) : hold_commit("ABSOLUTE", 2000);
        if (remote) return e < 500 ? hold_wait("SAFETY", 0) : hold_commit("REMOTE-HELD", 500);
        return e < 2000 ? hold_commit("SAFETY", 250) : hold_commit("ABSOLUTE", 2000);
    }
    if (v->remote_tip < v->through + 8) {
        if (e < 400) return hold_wait("DEFER-PEER", 400);
        if (local) return e < 2000 ? hold_wait("SAFETY", 0) : hold_commit("ABSOLUTE", 2000);
        if (remote) {
            if (e < 500) return hold_wait("SAFETY", 0);
            return e < 2000 ? hold_commit("DEFER-PEER", 400) : hold_commit("REMOTE-HELD", 500);
        }
        return e < 2000 ? hold_commit("DEFER-PEER", 400) : hold_commit("ABSOLUTE", 2000);
    }
    if (e < 400) {
        if (v->remote_tip <= v->through + 24) return hold_wait("DEFER-PEER", 400);
        return v->rereplay_pending ? hold_wait("RACE", 400) : hold_commit("RACE", 24);
    }
    return e < 2000 ? hold_commit("DEFER-PEER", 400) : hold_commit("PEER-AHEAD", 400);
}

static bool seat_buttons(int seat, uint32_t tick, uint16_t* out) {
    QarnInputFrame f{};
    if (QarnInputHistory* h = hist(); h && qarn_ih_get(h, seat, tick, &f) && f.valid) {
        *out = f.buttons;
        return true;
    }
    QarnWireInput in{};
    if (!peek_wire(seat, tick, &in) || !in.valid || in.length < 2) return false;
    std::memcpy(out, in.payload, sizeof *out);
    return true;
}

// Whether a peer's held button is let go (or changes) within the runway after `through`, by the inputs already
// received.
static bool tip_hold_wire_pending_release(uint32_t through) {
    const uint32_t runway = g->rb ? qarn_rb_get_tip_runway(g->rb) : 0;
    if (!g->rb || !through || !runway) return false;
    for (int seat = 0; seat < slot_count(); seat++) {
        uint16_t base = 0xFFFF;
        if (seat == local_slot() || !seat_buttons(seat, through, &base) || base == 0xFFFF) continue;
        for (uint32_t j = through + 1; j <= through + runway; j++) {
            QarnWireInput in{};
            if (!peek_wire(seat, j, &in) || !in.valid || in.length < 2) break;
            uint16_t b = 0;
            std::memcpy(&b, in.payload, sizeof b);
            if (b != base) return true;
        }
    }
    return false;
}

uint32_t input_delay() { return g->b.input_delay && *g->b.input_delay > 0 ? uint32_t(*g->b.input_delay) : 0; }

// Past the held tip and its slack, live ticks run only while no seat presses a button and every seat's input has
// arrived: a press there would most likely be taken into the held episode, and each live tick past the tip makes that
// re-run longer. Every peer sees the same inputs of the tick and stops at it; once all of them stand there (each
// peer's input tip is the tick plus the delay) nothing more can reach the hold, so it ends at once rather than
// freezing the match until the release's caps, after which the side released first would run ahead of the other's
// inputs.
static bool tip_hold_gate_stalls(uint32_t t) {
    const uint32_t target = qarn_rb_get_target_tick(g->rb);
    if (!target || target + psx_netplay_rb_tip_hold_invent_slack() >= t) return false;
    bool pressed = false;
    for (int seat = 0; seat < slot_count(); seat++) {
        QarnWireInput in{};
        if (!peek_wire(seat, t, &in)) {
            if (seat == local_slot()) continue;
            np_sched_set_admit_stall("tip_hold_remote");
            return true;
        }
        uint16_t buttons = 0xFFFF;
        if (in.valid && in.length >= 2) std::memcpy(&buttons, in.payload, sizeof buttons);
        pressed = pressed || buttons != 0xFFFF;
    }
    if (!pressed) return false;
    // The peers' RESOLVED through the tip says they hold it too (a peer still re-running the span sent its inputs of
    // these ticks before the re-run).
    bool all_here = g->peer_resolved_through >= target;
    for (int seat = 0; seat < slot_count() && all_here; seat++) {
        QarnWireInput in{};
        if (seat != local_slot())
            all_here = peek_wire(seat, t + input_delay(), &in) && !peek_wire(seat, t + input_delay() + 1, &in);
    }
    if (all_here) {
        rb_log("tip-hold gate: every peer stands at sim=%u with a button pressed \u2014 commit through=%u", t, target);
        if (!flush_tip_hold_deferred_rereplay() && qarn_rb_is_tip_holding(g->rb)) finalize_tip_hold("gate");
        if (!qarn_rb_is_tip_holding(g->rb)) return false;
    }
    np_sched_set_admit_stall("tip_hold_buttons");
    return true;
}

void tip_hold_release_step() {
    QarnSession* s = session();
    if (!s || !qarn_rb_is_tip_holding(g->rb) || maybe_abandon_tip_extend()) return;
    PsxRbTipHoldView v{};
    v.through = qarn_rb_get_target_tick(g->rb);
    v.runway = qarn_rb_get_tip_runway(g->rb);
    v.line = v.through + qarn_rb_get_tip_seal_slack(g->rb);
    v.live = sim_tick();
    v.now_ms = now_ms();
    v.enter_ms = g->tip_hold_enter_ms;
    v.hold_until = g->tip_hold_until;
    uint16_t b = 0xFFFF;
    if (psx_netplay_live_pad_buttons(&b)) v.held_local = b != 0xFFFF;
    else v.held_local = seat_buttons(local_slot(), v.live, &b) && b != 0xFFFF;
    for (int seat = 0; seat < slot_count(); seat++)
        if (seat != local_slot() && seat_buttons(seat, v.through, &b) && b != 0xFFFF) v.held_remote = 1;
    v.pending = tip_hold_wire_pending_release(v.through);
    QarnSessionStats st{};
    qarn_session_get_stats(s, &st);
    v.remote_tip = st.highest_remote_tip;
    v.coalesce_n = g->tip_hold_coalesce_n;
    v.rereplay_pending = g->tip_hold_rereplay_pending;
    v.block_quiet = g->tip_hold_block_quiet;
    v.quiet_t0_ms = g->tip_hold_quiet_t0_ms;
    const PsxRbTipHoldVerdict out = psx_netplay_rb_tip_hold_decide(&v);
    g->tip_hold_block_quiet = v.block_quiet;
    g->tip_hold_quiet_t0_ms = v.quiet_t0_ms;
    const uint32_t e = v.now_ms - v.enter_ms;
    if (out.commit) {
        if (out.label)
            rb_log("tip-hold %s CAP %u \u2014 commit through=%u held=%d pending=%d held_local=%d held_remote=%d "
                   "remote_tip=%u sim=%u",
                   out.label, out.cap, v.through, v.held_local || v.held_remote, v.pending || v.block_quiet,
                   v.held_local, v.held_remote, v.remote_tip, v.live);
        if (!flush_tip_hold_deferred_rereplay() && qarn_rb_is_tip_holding(g->rb))
            finalize_tip_hold(out.label ? out.label : "quiet");
    } else if (out.label && g->tip_hold_logged_tick != v.live) {
        g->tip_hold_logged_tick = v.live;
        if (!std::strcmp(out.label, "SAFETY"))
            rb_log("tip-hold SAFETY deferred (digital held) through=%u elapsed=%u ms held_local=%d held_remote=%d "
                   "remote_tip=%u",
                   v.through, e, v.held_local, v.held_remote, v.remote_tip);
        else if (!std::strcmp(out.label, "RACE"))
            rb_log("tip-hold RACE deferred (rereplay pending) through=%u elapsed=%u ms remote_tip=%u \u2014 wait "
                   "coalesce (cap %u ms)",
                   v.through, e, v.remote_tip, out.cap);
        else
            rb_log("tip-hold DEFER-PEER wait through=%u elapsed=%u ms remote_tip=%u \u2014 flush after %u ms (bare "
                   "peer-ahead; no ABSOLUTE 2000)",
                   v.through, e, v.remote_tip, out.cap);
    }
}

void step_episode() {
    if (!qarn_rb_is_active(g->rb)) return;
    const uint32_t p = phase();
    if (p == QARN_RB_BEGUN || p == QARN_RB_AWAIT_BASELINE) {
        if (elapsed(g->last_seal_rexmit_ms, kResendMs)) {
            g->last_seal_rexmit_ms = now_ms();
            export_local_seals();
            if (g->own_episode && !g->peer_baseline_ok) {
                send_sync(kBegin, qarn_rb_get_epoch_id(g->rb), qarn_rb_get_mismatch_tick(g->rb),
                          qarn_rb_get_load_tick(g->rb), qarn_rb_get_target_tick(g->rb),
                          qarn_rb_get_corrected_slot(g->rb), begin_flags(), 1);
            }
        }
        maybe_enter_baseline_phase();
    }
    if (phase() == QARN_RB_AWAIT_BASELINE || phase() == QARN_RB_REPLAY) maybe_send_baseline();
    // A re-run after an extension needs every peer's rows of the raised span: they go out until the verify.
    const bool rerun = g->tip_extend_rereplay || g->tip_extend_prime_tick || g->tip_extend_from_tick;
    if (phase() == QARN_RB_REPLAY && (!g->peer_baseline_ready || rerun) && elapsed(g->last_seal_rexmit_ms, kResendMs)) {
        g->last_seal_rexmit_ms = now_ms();
        export_local_seals();
    }
    maybe_enter_replay();
    // A peer that committed the extended episode below its raised target sends no POST for it: the verify settles
    // where the peer did instead of waiting for it.
    if (phase() == QARN_RB_VERIFY && g->local_post_sent && maybe_abandon_tip_extend()) return;
    if (phase() == QARN_RB_VERIFY && elapsed(g->last_post_ms, kResendMs)) {
        send_post();
        export_local_seals();
        g->last_baseline_burst_ms = 0;
        baseline_burst(1);
    }
    // A peer that vanished mid-episode, or messages lost for good: give the episode up.
    const uint32_t q = phase();
    if (q == QARN_RB_REPLAY && elapsed(g->replay_progress_ms, kReplayStallMs)) {
        abort_episode("replay stall (no finish_frame after resume)", 1, true);
        return;
    }
    if (!qarn_rb_is_active(g->rb) || q == QARN_RB_REPLAY || q == QARN_RB_TIP_HOLD) return;
    const bool progressed = g->peer_progress_ms && int32_t(g->peer_progress_ms - g->phase_since_ms) > 0;
    const uint32_t quiet_since = progressed ? g->peer_progress_ms : g->phase_since_ms;
    if (elapsed(quiet_since, kStepTimeoutMs)) abort_episode("timeout", 1, true);
    else if (elapsed(g->phase_since_ms, kStepHardCapMs)) abort_episode("timeout (hard cap)", 1, true);
}

}  // namespace psx_rb

extern "C" {

// Reports the refusals counted at the last refused mismatch and forgets it.
void flush_no_snap_refusals() {
    if (g->refused_repeats)
        rb_log("begin REFUSED (+%u similar for mismatch=%u)", g->refused_repeats, g->refused_mismatch_plus1 - 1);
    g->refused_mismatch_plus1 = g->refused_repeats = 0;
}

// An episode refused for want of a snapshot every peer shares within the inputs' reach. Refusals at the same
// mismatch are counted and reported once the mismatch changes (or an episode begins).
void note_no_snap_refusal(uint32_t mismatch, int32_t slot) {
    if (g->refused_mismatch_plus1 == mismatch + 1) {
        g->refused_repeats++;
        return;
    }
    flush_no_snap_refusals();
    g->refused_mismatch_plus1 = mismatch + 1;
    QarnHashConfirm* h = hc();
    const bool ring = g->snaps && rbe_snap_ring_count(g->snaps);
    rb_log("begin REFUSED mismatch=%u slot=%d \u2014 no confirmed snap (ring count=%u oldest=%u newest=%u hc=%u "
           "agreed=%u)",
           mismatch, slot, ring ? rbe_snap_ring_count(g->snaps) : 0, ring ? rbe_snap_ring_oldest_tick(g->snaps) : 0,
           ring ? rbe_snap_ring_newest_tick(g->snaps) : 0, h ? qarn_hc_resolved_through(h) : 0,
           g->agreed_valid ? g->agreed_through : 0);
}

int32_t psx_netplay_rb_begin_rewind(uint32_t mismatch, int32_t slot) {
    QarnSession* s = session();
    const bool was_active = g->rb && qarn_rb_is_active(g->rb);
    if (s && was_active) {
        // The episode in progress takes the correction in when it can (its target rises).
        if (tip_extend(mismatch, slot)) return 1;
        if (qarn_rb_is_tip_holding(g->rb)) {
            // A correction the held episode cannot take in ends the hold: left waiting for the release it would be
            // repaired later and deeper.
            const int c = qarn_rb_get_corrected_slot(g->rb);
            rb_log("tip-hold yield %s corr=%d edge_slot=%d mismatch=%u \u2014 tip-hold commit",
                   slot >= 0 && c >= 0 && slot != c ? "different seat" : "same seat", c, slot, mismatch);
            finalize_tip_hold("yield");
        }
    }
    if (!s || !g->rb || qarn_rb_is_active(g->rb)) return 0;
    if (was_active) {
        if (g->deferred_valid && g->deferred_tick < mismatch) {
            mismatch = g->deferred_tick;  // a correction the held episode had taken in comes first
            g->deferred_valid = 0;
        }
        rb_log("tip-hold yielded \u2014 begin fresh episode mismatch=%u slot=%d", mismatch, slot);
    }
    if (g->platform_accepted_fork && g->platform_accepted_fork == mismatch) {
        rb_log("begin REFUSED mismatch=%u \u2014 \u00a7115 platform fork already accepted", mismatch);
        g->request_post_fmv_heal = 0;
        g->totals.refused++;
        return 0;
    }
    const uint32_t sim = sim_tick();
    const bool chain = g->ownership_chain != 0;
    if (sim < g->rewind_cooldown_until && !chain && !g->request_post_fmv_heal && !g->platform_nondet) {
        g->totals.refused++;
        return 0;
    }
    uint32_t load = 0;
    // A hop of the ownership chain loads the chain tip, from the pin when the ring has let it go.
    const bool chain_tip = chain && mismatch && (g->ownership_skip_snap || rbe_snap_ring_has(g->snaps, mismatch - 1));
    const bool keyframe_load =
        !chain_tip && want_heal_kf(mismatch, mismatch ? mismatch - 1 : 0) && choose_media_load(mismatch, &load);
    if (chain_tip) {
        uint32_t chosen = 0;
        if (!choose_load_tick(mismatch, &chosen) || chosen != mismatch - 1)
            rb_log("ownership force load %u→%u (chain tip; skip-snap=%d)", chosen, mismatch - 1,
                   g->ownership_skip_snap);
        load = mismatch - 1;
    }
    // Whatever the load, the ticks after it run again with the sealed rows: the history must still hold them.
    const bool chosen =
        (chain_tip || keyframe_load || choose_load_tick(mismatch, &load)) && within_input_reach(load);
    // After a peer refused a load from ahead: its frontier, which it still holds and this side counts as shared.
    const uint32_t forced = g->peer_ahead_force_load;
    if (chosen && !chain_tip && forced && forced < mismatch && forced != load && within_input_reach(forced) &&
        (rbe_snap_ring_has(g->snaps, forced) ||
         (g->agreed_valid && forced == g->agreed_through && pin_holds(forced)))) {
        rb_log("begin peer-ahead force load %u\u2192%u", load, forced);
        load = forced;
    }
    if (!chosen) {
        note_no_snap_refusal(mismatch, slot);
        g->totals.refused++;
        return 0;
    }
    if (!chain && fmv_refuses_episode(mismatch, load)) {
        g->totals.refused++;
        return 0;
    }
    flush_no_snap_refusals();
    uint32_t target = qarn_rb_suggest_target(g->rb, mismatch, sim > 0 ? sim - 1 : 0);
    if (target < load) target = load;
    if (chain && target < g->ownership_chain_frontier) target = g->ownership_chain_frontier;
    // That episode stays short and goes to live play at its tip: no chain of hops from it.
    if (forced) {
        if (target > load + kPeerAheadLightDepth) {
            rb_log("begin peer-ahead light CAP target %u\u2192%u (load=%u depth=%u)", target,
                   load + kPeerAheadLightDepth, load, kPeerAheadLightDepth);
            target = load + kPeerAheadLightDepth;
        }
        g->ownership_chain = 0;
        g->ownership_chain_frontier = g->replay_catchup_cap = 0;
        g->ownership_chain_hops = g->ownership_chain_origin_tip = 0;
        g->peer_ahead_light_episode = 1;
        g->peer_ahead_force_load = 0;
    }
    if (target > load + kMaxSpan) {
        if (chain)
            rb_log("begin SPAN CAP mismatch=%u load=%u target %u→%u (max_span=%u) ownership-chain", mismatch, load,
                   target, load + kMaxSpan, kMaxSpan);
        target = load + kMaxSpan;
    }
    // A post-movie heal only installs the host's keyframe at the load tick; the ticks after it run again live.
    bool heal = false;
    if (g->request_post_fmv_heal && post_fmv_heal_eligible()) {
        if (g->heal_loop_fork && g->heal_loop_fork == mismatch) {
            if (++g->heal_loop_count > kHealLoopLimit) {
                const uint32_t h = sim;
                rb_log("DESYNC \u2014 post-FMV heal loop storm fork=%u (%u\u00d7) \u2014 tip+1 platform nondet; \u00a7114 "
                       "keep-live KF stream, cooldown %u ticks",
                       mismatch, g->heal_loop_count, kDesyncCooldown);
                g->request_post_fmv_heal = g->post_fmv_heal_kf = 0;
                platform_nondet_enter(load, mismatch, h, "heal loop storm");
                raise_cooldown(h + kDesyncCooldown, "DESYNC post-FMV heal loop storm");
                g->totals.refused++;
                return 0;
            }
        } else {
            g->heal_loop_fork = mismatch;
            g->heal_loop_count = 1;
        }
        if (target == load)
            rb_log("begin post-FMV heal KF apply-only load=%u mismatch=%u loop=%u", load, mismatch, g->heal_loop_count);
        else
            rb_log("begin post-FMV heal KF CAP target %u\u2192%u (apply-only; mismatch=%u load=%u loop=%u)", target, load,
                   mismatch, load, g->heal_loop_count);
        heal = true;
        g->heal_fork_tick = mismatch;
        g->request_post_fmv_heal = 0;
        g->peer_ahead_light_episode = 0;
        target = load;
    }
    const bool heal_now = post_fmv_heal_eligible() && !fmv_tick_unsafe(load) && !fmv_tick_unsafe(mismatch);
    bool keyframe = true;
    if (!heal) {
        if (keyframe_load || want_heal_kf(mismatch, load)) heal = heal_now;  // a media load is shared only as a keyframe
        else if (heal_now) heal = true;
        else keyframe = false;
    }
    if (heal) g->totals.heals++;
    g->last_begin_mismatch = mismatch;
    QarnRbEpisode ep{};
    g->epoch++;
    ep.epoch_id = g->epoch << 3 | uint32_t(local_slot() & 7);
    ep.mismatch_tick = mismatch;
    ep.load_tick = load;
    ep.target_tick = target;
    ep.corrected_slot = slot;
    ep.correction = 1;
    qarn_rb_begin_episode(g->rb, &ep);
    clear_episode_wire_state();
    media_kf_reset();
    g->media_kf_episode = keyframe;
    g->post_fmv_heal_kf = heal;
    g->replay_catchup_cap = target;
    qarn_rb_seal_inputs(g->rb, load, target);
    g->own_episode = 1;
    g->phase_since_ms = now_ms();
    g->admitted = 0;
    g->totals.begun++;
    psx_netplay_timesync_on_episode_boundary();
    send_sync(kBegin, ep.epoch_id, mismatch, load, target, slot, begin_flags(), 1);
    g->last_begin_rexmit_ms = g->last_seal_rexmit_ms = now_ms();
    export_local_seals();
    rb_log("begin epoch=%u mismatch=%u load=%u target=%u slot=%d media_kf=%d heal=%d (snaps=%u %u..%u local_slot=%d)",
           ep.epoch_id, mismatch, load, target, slot, g->media_kf_episode, g->post_fmv_heal_kf,
           rbe_snap_ring_count(g->snaps), rbe_snap_ring_oldest_tick(g->snaps), rbe_snap_ring_newest_tick(g->snaps),
           local_slot());
    apply_stashed_seals();
    maybe_enter_baseline_phase();
    return 1;
}

PsxRbTipHoldVerdict psx_netplay_rb_tip_hold_decide(PsxRbTipHoldView* v) {
    const bool held = v->held_local || v->held_remote;
    const bool ahead = v->remote_tip > v->through;
    if (!held && v->block_quiet && !v->pending) v->block_quiet = 0;
    if (!v->enter_ms) return hold_quiet(v, held, ahead);
    const uint32_t e = v->now_ms >= v->enter_ms ? v->now_ms - v->enter_ms : 0;  // a clock stepped back: not yet
    const bool clean = !v->pending && !v->block_quiet && !held && !ahead;
    if (clean && v->coalesce_n > 1) return e > 99 ? hold_commit("THRASH", 100) : hold_quiet(v, held, ahead);
    if (e < 250) return hold_quiet(v, held, ahead);
    const PsxRbTipHoldVerdict row = hold_table(v, e);
    if (row.commit) return row;
    if (row.label && !std::strcmp(row.label, "SAFETY")) {
        v->quiet_t0_ms = 0;
        return row;
    }
    const PsxRbTipHoldVerdict quiet = hold_quiet(v, held, ahead);
    return quiet.commit ? quiet : row;
}

PsxRbOwnershipVerdict psx_netplay_rb_ownership_decide(PsxRbOwnershipView* v) {
    if (v->heal) return {PSX_RB_OWNERSHIP_LIVE, "post-FMV heal KF", 1};
    // The confirmed inputs do not reach far enough past the tip for a hop.
    if (uint64_t(v->tip) + v->min_ahead >= v->frontier) {
        if (v->tip < v->frontier) return {PSX_RB_OWNERSHIP_LIVE, "final confirmed ahead", 1};
        return {PSX_RB_OWNERSHIP_TIP_HOLD, nullptr, 0};
    }
    const bool by_tick = v->suppress_until_tip && v->tip < v->suppress_until_tip;
    const bool by_time = v->suppress_until_ms && int32_t(v->now_ms - v->suppress_until_ms) < 0;
    if (!by_tick) v->suppress_until_tip = 0;
    if (!by_time) v->suppress_until_ms = 0;
    if (by_tick || by_time) return {PSX_RB_OWNERSHIP_LIVE, "chain suppress", 0};
    const uint32_t span = v->origin_tip && v->origin_tip <= v->tip ? v->tip - v->origin_tip : 0;
    if ((v->max_hops && v->hops >= v->max_hops) || (v->origin_tip && span >= v->max_ticks))
        return {PSX_RB_OWNERSHIP_LIVE, "chain budget", 1};
    return {PSX_RB_OWNERSHIP_HOP, nullptr, 0};
}

PsxRbChainLimits psx_netplay_rb_chain_limits(int32_t input_delay, int32_t media) {
    PsxRbChainLimits lim{};
    const int lead = input_delay - 1 > 6 ? input_delay - 1 : 6;
    lim.min_ahead = uint32_t(env_range("PSX_RB_CHAIN_MIN_AHEAD", 1, 64, lead > 64 ? 64 : lead));
    lim.max_hops = uint32_t(env_range("PSX_RB_CHAIN_MAX_HOPS", 0, 64, media ? 1 : 2));
    lim.max_ticks = uint32_t(env_range("PSX_RB_CHAIN_MAX_TICKS", 1, 512, media ? 8 : 48));
    lim.suppress_ticks = uint32_t(env_range("PSX_RB_CHAIN_SUPPRESS_TICKS", 0, 256, 48));
    lim.suppress_ms = uint32_t(env_range("PSX_RB_CHAIN_SUPPRESS_MS", 0, 5000, 800));
    return lim;
}

void psx_netplay_rb_ownership_step(void) {
    if (!g->rb || !session() || !qarn_rb_is_active(g->rb) || phase() != QARN_RB_REPLAY) return;
    const uint32_t s = sim_tick();
    const uint32_t target = qarn_rb_get_target_tick(g->rb);
    const uint32_t c = psx_netplay_rb_confirmed_frontier(s + 1);
    if ((s > target ? s : target) >= c) return;
    const uint32_t base = qarn_rb_get_seal_base_tick(g->rb);
    uint32_t e = c < base + 23 ? c : base + 23;
    if (g->replay_catchup_cap && e > g->replay_catchup_cap) e = g->replay_catchup_cap;
    if (target >= e) return;
    const int local = local_slot();
    const int seat = slot_count_raw() < 2 ? local : other_seat();
    host_prefresh_seal_range(seat, target + 1, e);
    if (seat != local) host_prefresh_seal_range(local, target + 1, e);
    if (qarn_rb_can_extend_target(g->rb, e)) {
        // A raise the extension refuses (another seat's correction, a movie near) is asked for again on every
        // replayed frame: its line is written once per episode and target.
        const uint32_t epoch = qarn_rb_get_epoch_id(g->rb);
        const bool quiet = g->ownership_refused_epoch_plus1 == epoch + 1 && g->ownership_refused_target == target;
        auto line = [&] { rb_log("ownership extend sim=%u target %u\u2192%u frontier=%u", s, target, e, c); };
        if (!quiet) line();
        tip_extend(e, seat);
        const bool moved = qarn_rb_is_active(g->rb) && qarn_rb_get_target_tick(g->rb) != target;
        if (!moved) {
            g->ownership_refused_epoch_plus1 = epoch + 1;
            g->ownership_refused_target = target;
        } else if (quiet) {
            line();  // refused before, taken now
        }
    } else if (g->ownership_blocked_logged != e) {
        g->ownership_blocked_logged = e;
        rb_log("ownership extend blocked sim=%u target=%u want=%u frontier=%u (chunk Verify will chain)", s, target, e,
               c);
    }
}

int32_t psx_netplay_rb_try_admit(void) {
    QarnSession* s = session();
    QarnInputHistory* h = hist();
    if (!g->rb || !s || !h || !qarn_session_is_running(s)) return 0;
    const uint32_t t = sim_tick();
    if (g->admitted && g->admitted_tick == t) return 1;
    if (g->pending_load_valid) return 0;
    const uint32_t p = phase();
    if (p == QARN_RB_REPLAY) {
        if (t > qarn_rb_get_target_tick(g->rb) || !g->peer_baseline_ok) return 0;
        for (int slot = 0; slot < slot_count_raw(); slot++)
            if (!qarn_rb_seat_row_authoritative(g->rb, slot, t)) return 0;
        if (g->b.publish_history) g->b.publish_history(t);
        for (int slot = 0; slot < slot_count_raw(); slot++) {
            QarnInputFrame f{};
            if (!qarn_rb_get_sealed_frame(g->rb, slot, t, &f)) continue;
            f.predicted = 0;
            qarn_ih_promote(h, slot, &f);  // the row every peer plays; no later arrival is compared with it
            admit_frame(slot, t, f);
        }
        g->admitted = 1;
        g->admitted_tick = t;
        return 1;
    }
    if (p != QARN_RB_IDLE && p != QARN_RB_TIP_HOLD) return 0;
    // A re-run deferred to the end of the hold: live play waits for it instead of running further ahead of it.
    if (p == QARN_RB_TIP_HOLD && g->tip_hold_rereplay_pending && g->tip_hold_rereplay_from < t) {
        np_sched_set_admit_stall("tip_hold_deferred");
        return 0;
    }
    // Live admission: the scheduler decides the timing (holds, pacing, and for each missing remote input whether to
    // wait for it or to hold the seat's last input now).
    psx_netplay_rb_lockstep_no_invent();  // brings the movie lockstep state up to the tick
    np_sched_sync_delay_from_session();
    const bool sched = np_sched_bound();
    if (!sched && t == 1 && psx_netplay_rb_boot_dig0_gate()) return 0;
    if (!qarn_session_prepare_local_tip(s, t)) {
        np_sched_set_admit_stall("prepare_tip");
        return 0;
    }
    const uint32_t w = np_sched_wire_for_sim(t);
    QarnSessionStats stats{};
    qarn_session_get_stats(s, &stats);
    if (sched && np_sched_pre_admit(t, w, &stats)) return 0;
    if (p == QARN_RB_TIP_HOLD && tip_hold_gate_stalls(t)) return 0;
    const int local = local_slot();
    const int32_t limit = prediction_depth();
    bool invented = false;
    QarnInputFrame frames[8] = {};
    for (int slot = 0; slot < slot_count(); slot++) {
        QarnWireInput in{};
        QarnInputFrame f{};
        // A tick that an episode settled runs again with the row every peer played, whatever the wire says (a
        // peer that had not sampled its own input for a tick when it sealed it plays the sealed row).
        const bool settled = g->agreed_valid && t <= g->agreed_through;
        if (settled && qarn_ih_get(h, slot, t, &f) && f.valid && !f.predicted) {
            frames[slot] = f;
            continue;
        }
        const bool arrived = peek_wire(slot, t, &in);
        if (arrived && wire_frame(in, t, &f)) {
            frames[slot] = f;
            if (slot != local) np_sched_note_remote_hit();
            continue;
        }
        if (qarn_ih_get(h, slot, t, &f) && f.valid && !f.predicted) {
            frames[slot] = f;
            continue;
        }
        // The seat's own input plays an idle pad when it has none. So does a remote row that came without a pad (the
        // delay prefix before the seat's first sample), which the scheduler would otherwise wait for as missing; an
        // engine without a scheduler holds it as a prediction.
        if (slot == local || (arrived && sched)) {
            PsxNetPad idle{0xFFFF, {0x80, 0x80, 0x80, 0x80}, 0, 1};
            netplay_ih_pad_to_frame(&idle, t, 0, &frames[slot]);
            if (slot != local) np_sched_note_remote_hit();
            continue;
        }
        // A remote input that has not arrived: the scheduler says whether to wait for it or to hold the seat's last
        // input now. An engine whose scheduler no host has bound (a tool's, a test's of the episodes) holds it at once
        // while the seat's newest input lies within the prediction depth.
        char reason[80];
        if (sched && np_sched_on_remote_miss(slot, t, w, &stats, limit, reason)) return 0;
        if (!sched) {
            if (fmv_lockstep_window()) return 0;
            uint32_t tip = 0;
            qarn_session_remote_tip(s, slot, &tip);
            if (t > tip + uint32_t(limit)) return 0;
        }
        if (!qarn_ih_invent_hold_last(h, slot, t, &frames[slot])) return 0;
        invented = true;
    }
    np_sched_post_admit(invented ? 1 : 0);
    for (int slot = 0; slot < slot_count(); slot++) {
        if (!frames[slot].predicted) qarn_ih_put(h, slot, &frames[slot]);
    }
    if (g->b.publish_history) g->b.publish_history(t);
    for (int slot = 0; slot < slot_count(); slot++) admit_frame(slot, t, frames[slot]);
    g->admitted = 1;
    g->admitted_tick = t;
    return 1;
}

}  // extern "C"
