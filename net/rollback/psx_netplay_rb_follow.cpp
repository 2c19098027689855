// Following a peer's episode: BEGIN, NACK, ABORT and COMMIT as they arrive, which of two episodes wins, and the
// drain of the session's rollback messages.
#include "net/rollback/psx_netplay_rb_internal.h"

#include <algorithm>
#include <cstdio>

#include "net/psx_netplay.h"
#include "net/psx_netplay_sched.h"

namespace psx_rb {

// ---- following a peer's episode ----

// Notes an epoch id heard from a peer; false when a newer one of the same owner was heard before.
static bool fresh_epoch(uint32_t epoch) {
    uint32_t& seen = g->peer_epoch_seen[epoch & 7];
    if (epoch < seen) return false;
    seen = epoch;
    return true;
}

static bool begin_wins(uint32_t load, uint32_t epoch, uint32_t our_load, uint32_t our_epoch) {
    if (load != our_load) return load < our_load;
    return (epoch & 7) < (our_epoch & 7);
}

// A tick through which this side knows the state to be shared and whose snapshot it still holds, so that a peer may
// begin again there: the agreed watermark, else the newest snapshot at or below the hash tables' confirmed resolved
// tick (0: neither).
static uint32_t follow_frontier() {
    if (!g->snaps || !rbe_snap_ring_count(g->snaps)) return 0;
    if (g->agreed_valid && loadable(g->agreed_through)) return g->agreed_through;
    QarnHashConfirm* h = hc();
    if (!h) return 0;
    const uint32_t r = qarn_hc_resolved_through(h);
    return qarn_hc_confirm_through(h, r) ? newest_loadable_at_or_below(r) : 0;
}

// A refused BEGIN. For an earlier correction the mismatch field carries this side's earliest correction, so the
// initiator can begin again below it; the third tick carries this side's frontier, so an initiator whose load lies
// behind it can begin again there.
static void send_nack(uint32_t epoch, uint32_t mismatch, uint32_t load, uint8_t why) {
    send_sync(kNack, epoch, why == kNackEarlier ? g->deferred_tick : mismatch, load, follow_frontier(), local_slot(),
              uint8_t(why | kNackFrontier), 2);
    if (why == kNackNoSnap) g->nack_no_snap_epoch_plus1 = epoch + 1;
    g->totals.nacks_sent++;
}

// One slot: the newest BEGIN wins.
void stash_begin(uint32_t epoch, uint32_t mismatch, uint32_t load, uint32_t target, uint8_t slot, uint8_t flags) {
    g->stash_begin = StashBegin{1, epoch, mismatch, load, target, slot, flags};
    if (g->stash_begin_logged) return;
    g->stash_begin_logged = 1;
    rb_log("BEGIN stashed epoch=%u load=%u target=%u (local episode still active \u2014 apply when idle)", epoch, load,
           target);
}

static void follow_begin(uint32_t epoch, uint32_t mismatch, uint32_t load, uint32_t target, uint8_t slot, uint8_t flags) {
    if (int32_t(epoch) == g->last_commit_epoch) {
        send_sync(kCommit, epoch, g->last_commit_tick, load, 0, local_slot(), 0, 1);
        return;
    }
    if (int32_t(epoch) == g->last_abort_epoch || int32_t(epoch) == g->peer_abort_last_epoch) return;
    if (qarn_rb_is_active(g->rb) && qarn_rb_get_epoch_id(g->rb) == epoch) {
        // The owner raised the target of the episode followed here, or restarts its replay; else a resent BEGIN.
        if (!g->own_episode && load == qarn_rb_get_load_tick(g->rb))
            follow_same_epoch(epoch, mismatch, target, slot, flags);
        return;
    }
    if (!fresh_epoch(epoch)) return;
    // A peer that begins again has left the held episode (its COMMIT may still be on the way).
    if (qarn_rb_is_tip_holding(g->rb) && load >= qarn_rb_get_target_tick(g->rb)) finalize_tip_hold("peer began");
    // Every tick up to a committed tip is settled on both sides: a BEGIN that loads below it was sent before the
    // peer gave way to the committed episode, or by a peer that gave that episode up before the COMMIT reached it.
    // The COMMIT again tells the latter. A correction past the committed tip is no such BEGIN: the peer loads below
    // the tip because it found no later snapshot that both sides hold (this side refused one), and it is followed.
    if (g->committed_valid && load < g->committed_through && !g->joining && mismatch > g->committed_through) {
        if (g->below_commit_logged_epoch_plus1 != epoch + 1) {
            g->below_commit_logged_epoch_plus1 = epoch + 1;
            rb_log("follow below committed tip epoch=%u load=%u committed=%u mismatch=%u (no later shared snapshot)",
                   epoch, load, g->committed_through, mismatch);
        }
    } else if (g->committed_valid && load < g->committed_through && !g->joining) {
        if (g->last_commit_epoch >= 0 && !qarn_rb_is_tip_holding(g->rb))
            send_sync(kCommit, uint32_t(g->last_commit_epoch), g->committed_through, g->agreed_span_lo, 0,
                      local_slot(), 0, 1);
        return;
    }
    if (g->live_realign_pending) return;  // followed when it is sent again, after the realign's load
    if (qarn_rb_is_active(g->rb) && phase() >= QARN_RB_REPLAY) {
        // A peer that begins at or after the tick this side's extension started from has left the extended episode
        // (a yield commits there; its COMMIT may have been lost): this side settles there too.
        const uint32_t x = g->tip_extend_from_tick          ? g->tip_extend_from_tick
                           : g->tip_hold_rereplay_pending ? g->tip_hold_rereplay_from
                                                          : 0;
        if (x && load >= x) {
            g->peer_commit_epoch_plus1 = qarn_rb_get_epoch_id(g->rb) + 1;
            g->peer_commit_tick = x;
            maybe_abandon_tip_extend();
            if (qarn_rb_is_active(g->rb)) stash_begin(epoch, mismatch, load, target, slot, flags);
            if (qarn_rb_is_active(g->rb) || g->live_realign_pending) return;
        }
    }
    if (qarn_rb_is_active(g->rb)) {
        const uint32_t ours = qarn_rb_get_epoch_id(g->rb);
        if (!begin_wins(load, epoch, qarn_rb_get_load_tick(g->rb), ours)) {
            // One that loads at or after this episode's tip is no rival: the peer has left this episode already (a
            // hop of the ownership chain begins at the matched tip). It is followed once this one has ended.
            if (load >= qarn_rb_get_target_tick(g->rb)) stash_begin(epoch, mismatch, load, target, slot, flags);
            return;  // else the peer follows ours
        }
        // Ours gives way; the peers are told, so a late copy of its BEGIN is not followed.
        g->totals.yielded++;
        abort_episode("a peer's episode starts earlier", 0, g->own_episode != 0);
        g->totals.aborted--;
    }
    const bool keyframe = (flags & kBeginMediaKf) != 0;
    if (!g->media_kf && fmv_lockstep_window() && !repairs_before_movie(mismatch, load)) {
        rb_log("follow REFUSED epoch=%u load=%u \u2014 FMV lockstep%s", epoch, load,
               g->fmv_unmatched_desync ? " [DESYNC hold]" : "");
        send_nack(epoch, mismatch, load, kNackLockstep);
        return;
    }
    if (!g->media_kf && keyframe) {
        rb_log("follow REFUSED epoch=%u \u2014 MEDIA-KF disabled but peer requested media episode", epoch);
        send_nack(epoch, mismatch, load, kNackLockstep);
        return;
    }
    if (g->deferred_valid && g->deferred_tick <= load) {
        // This side knows of a correction at or before the peer's load tick; the peer must load earlier.
        send_nack(epoch, mismatch, load, kNackEarlier);
        return;
    }
    // A keyframe episode brings its own snapshot, except to the host that sends it.
    const bool snap_comes = keyframe && local_slot() != 0;
    // A hop of the ownership chain loads the chain tip, which the pin holds.
    const bool chain_tip = g->ownership_skip_snap && g->agreed_valid && load == g->agreed_through && pin_holds(load);
    // The ticks after the load run again with this side's rows: its history must still hold them.
    const bool have = (snap_comes || chain_tip || rbe_snap_ring_has(g->snaps, load)) && within_input_reach(load);
    const bool span_ok = target >= load && target - load < 64;
    if (!have && span_ok && load >= sim_tick()) {
        // This side has not run the load tick yet (it is behind the peer): its snapshot comes when it gets there.
        g->join = StashBegin{1, epoch, mismatch, load, target, slot, flags};
        if (g->join_logged_epoch_plus1 != epoch + 1) {
            g->join_logged_epoch_plus1 = epoch + 1;
            rb_log("follow DEFER epoch=%u load=%u \u2014 not reached yet (sim=%u); joining when it arrives", epoch, load,
                   sim_tick());
        }
        return;
    }
    if (!have || !span_ok) {
        if (!have)
            rb_log("follow REFUSED epoch=%u load=%u \u2014 snap missing (ring count=%u newest=%u)", epoch, load,
                   rbe_snap_ring_count(g->snaps), rbe_snap_ring_newest_tick(g->snaps));
        send_nack(epoch, mismatch, load, kNackNoSnap);
        return;
    }
    if (!rbe_snap_ring_has(g->snaps, load))
        rb_log(chain_tip ? "follow skip-snap load=%u (ownership chain tip)" : "follow skip-snap load=%u (keyframe comes)",
               load);
    if ((epoch >> 3) > g->epoch) g->epoch = epoch >> 3;
    QarnRbEpisode ep{};
    ep.epoch_id = epoch;
    ep.mismatch_tick = mismatch;
    ep.load_tick = load;
    ep.target_tick = target;
    ep.corrected_slot = slot;
    ep.correction = 1;
    ep.from_peer = 1;
    ep.corr_flags = uint8_t(flags & 1);
    qarn_rb_begin_episode(g->rb, &ep);
    clear_episode_wire_state();
    media_kf_reset();
    g->media_kf_episode = keyframe;
    g->post_fmv_heal_kf = keyframe && target <= load + 4 && load < mismatch && post_fmv_heal_eligible();
    if (g->post_fmv_heal_kf) {
        g->heal_fork_tick = mismatch;
        g->totals.heals++;
    }
    g->last_begin_mismatch = mismatch;
    g->replay_catchup_cap = target;
    if (g->stash_begin.used && g->stash_begin.epoch == epoch) drop_stashed_begin();
    if (g->join.used && g->join.epoch == epoch) g->join = StashBegin{};
    qarn_rb_seal_inputs(g->rb, load, target);
    g->own_episode = 0;
    g->phase_since_ms = now_ms();
    // A BEGIN taken while a frame runs leaves that frame to finish as admitted: its tick must end and advance even
    // if the episode is given up before its load (else the guest runs one frame more than its peers).
    g->totals.followed++;
    psx_netplay_timesync_on_episode_boundary();
    export_local_seals();
    apply_stashed_seals();
    rb_log("follow epoch=%u mismatch=%u load=%u target=%u media_kf=%d (snaps=%u local_slot=%d)", epoch, mismatch, load,
           target, g->media_kf_episode, rbe_snap_ring_count(g->snaps), local_slot());
    maybe_enter_baseline_phase();
}

// A stashed BEGIN, once this side's episode has ended (and no realign is under way).
void apply_stashed_begin() {
    if (!g->stash_begin.used || !g->rb || qarn_rb_is_active(g->rb) || g->live_realign_pending) return;
    const StashBegin e = g->stash_begin;
    drop_stashed_begin();
    if (int32_t(e.epoch) == g->last_commit_epoch) return;
    rb_log("BEGIN unstash epoch=%u load=%u target=%u", e.epoch, e.load, e.target);
    follow_begin(e.epoch, e.mismatch, e.load, e.target, e.slot, e.flags);
}

// A deferred join, once the sim tick has passed its load (the snapshot of the load is then in the ring).
void retry_join() {
    if (!g->join.used || !g->rb || qarn_rb_is_active(g->rb) || g->live_realign_pending || g->join.load >= sim_tick())
        return;
    const StashBegin j = g->join;
    g->join = StashBegin{};
    if (int32_t(j.epoch) == g->last_commit_epoch) return;
    rb_log("follow JOIN epoch=%u load=%u (sim=%u)", j.epoch, j.load, sim_tick());
    g->joining = 1;
    follow_begin(j.epoch, j.mismatch, j.load, j.target, j.slot, j.flags);
    g->joining = 0;
}

// A peer lacked the snapshot of a load: this side's snapshot of that tick can serve no episode any more, and when
// it was at or below the agreed tip, that tip was not settled on the peer (it ended the episode elsewhere, or never
// kept the tick). The snapshot goes and the watermark goes down to the newest interval snapshot below the refused
// load; else every later episode would load there again (the agreed tip counts as shared) and be refused again.
static void demote_below_refused_load(uint32_t load) {
    if (!g->snaps) return;
    rbe_snap_ring_drop_tick(g->snaps, load);
    if (!g->agreed_valid || g->agreed_through < load || !rbe_snap_ring_count(g->snaps)) return;
    const uint32_t oldest = rbe_snap_ring_oldest_tick(g->snaps);
    const uint32_t iv = snap_interval();
    uint32_t d = 0;
    for (uint32_t v = load; v > oldest && v > 1 && !d;) {
        v--;
        if (rbe_snap_ring_has(g->snaps, v) && (iv <= 1 || v % iv == 0)) d = v;
    }
    rb_log("peer NACK (no snapshot) load=%u \u2014 agreed %u\u2192%u", load, g->agreed_through, d);
    if (!d) {
        g->agreed_valid = 0;
        g->agreed_through = g->agreed_span_lo = 0;
    } else {
        g->agreed_through = d;
        if (g->agreed_span_lo > d) g->agreed_span_lo = d;
    }
    if (g->committed_valid && g->committed_through > d) g->committed_through = d;
    qarn_rb_demote_resolved_through(g->rb, d);
}

// A peer refused this side's episode for want of the snapshot of its load, but the state is shared on that peer up
// to a later tick (its frontier): the load lies behind what the peer has settled (and let go of). Lowering the agreed
// tip below the load would only ask for older snapshots still; instead the watermark rises to the frontier and a
// short episode is begun from there (at most kPeerAheadLightDepth ticks, then live play without a hold window).
static void peer_ahead_nack(int seat, uint32_t load, uint32_t frontier) {
    const uint32_t live = sim_tick();
    const bool applied = g->episode_snap_applied != 0;
    const int32_t corrected = qarn_rb_get_corrected_slot(g->rb);
    apply_peer_resolved(seat, frontier);
    if (!g->agreed_valid || g->agreed_through < frontier) {
        g->agreed_valid = 1;
        g->agreed_through = g->agreed_span_lo = frontier;
    }
    advertise_resolved(frontier);
    char reason[96];
    std::snprintf(reason, sizeof reason, "peer follow NACK load=%u (peer tip=%u ahead)", load, frontier);
    // This side's loaded state is given up for the newest snapshot at or below the frontier. The ABORT names that
    // tick: the peer realigns there too (at its own newest snapshot at or below it), so that a misprediction of its
    // own after the tick is run again as well, not only this side's.
    uint32_t tick = frontier;
    while (applied && tick >= 1 && !rbe_snap_ring_has(g->snaps, tick)) tick--;
    g->abort_realign_tick = applied && tick >= 1 ? tick : 0;
    abort_episode(reason, 1, true);
    if (applied) {
        if (tick >= 1) {
            rb_log("NACK peer-ahead realign load=%u \u2192 %u (frontier=%u)", load, tick, frontier);
            schedule_live_realign(tick, reason);
        }
    } else {
        rb_log("NACK keep-live peer-ahead load=%u frontier=%u live=%u (no rewind)", load, frontier, live);
    }
    g->rewind_cooldown_until = 0;
    g->peer_ahead_force_load = frontier;
    const uint32_t mismatch = live > frontier + 1 ? live : frontier + 1;
    rb_log("peer-ahead light reopen mismatch=%u load=%u depth\u2264%u", mismatch, frontier, kPeerAheadLightDepth);
    // A queued realign loads first; the ticks after it run again live and are repaired as any others.
    if (g->live_realign_pending || !psx_netplay_rb_begin_rewind(mismatch, corrected)) {
        g->peer_ahead_force_load = 0;
        g->peer_ahead_light_episode = 0;
        rb_log("peer-ahead light reopen deferred (begin refused)");
    }
}

// A peer refused this side's episode for want of the snapshot of its load, naming a frontier at or below the load,
// after this side had loaded its own snapshot of it. No peer compared that state with its own (no baselines came), and
// the refusing peer never moved back: the state of neither side is known to be the other's from the load on. Both go
// on from the refusal's frontier, which the refusing peer holds and knows to be shared: the tick this side realigns at
// is its newest snapshot at or below the frontier, and the ABORT names it for the peer (0: not loaded, or no tick).
static uint32_t refused_load_realign_tick(uint32_t frontier) {
    if (!g->episode_snap_applied || !frontier || !g->snaps || !rbe_snap_ring_count(g->snaps)) return 0;
    if (const uint32_t v = newest_loadable_at_or_below(frontier)) return v;
    rb_log("NACK after the load: no snapshot at or below the peer's frontier %u \u2014 the live run goes on", frontier);
    return 0;
}

void on_sync(uint32_t epoch, uint32_t t1, uint32_t t2, uint32_t t3, uint8_t slot, uint8_t kind, uint8_t flags) {
    const uint32_t ours = qarn_rb_get_epoch_id(g->rb);
    const bool current = qarn_rb_is_active(g->rb) && epoch == ours;
    switch (kind) {
    case kBegin:
        follow_begin(epoch, t1, t2, t3, slot, flags);
        break;
    case kNack:
        if (current && g->own_episode) {
            const uint32_t frontier = flags & kNackFrontier ? t3 : 0;
            if ((flags & kNackNoSnap) && t2 && frontier > t2) {
                peer_ahead_nack(slot, t2, frontier);
                break;
            }
            if (flags & kNackNoSnap) g->grid_only = 1;
            const uint32_t realign = (flags & kNackNoSnap) ? refused_load_realign_tick(std::min(frontier, t2)) : 0;
            g->abort_realign_tick = realign;
            abort_episode(flags & kNackEarlier    ? "peer NACK (earlier correction)"
                          : flags & kNackLockstep ? "peer NACK (movie lockstep)"
                                                  : "peer NACK (no snapshot)",
                          0, true);
            if ((flags & kNackEarlier) && t1) note_deferred(t1, -1);
            if (flags & kNackNoSnap) demote_below_refused_load(t2);
            if (realign) {
                rb_log("NACK after the load realign load=%u \u2192 %u (frontier=%u)", t2, realign, frontier);
                schedule_live_realign(realign, "peer NACK after the load");
            }
        }
        break;
    case kAbort:
        fresh_epoch(epoch);
        if (g->stash_begin.used && g->stash_begin.epoch == epoch) drop_stashed_begin();
        if (g->join.used && g->join.epoch == epoch) g->join = StashBegin{};
        // The peer gave up an episode whose tip this side has matched: as for a committed one, this side's COMMIT
        // settles it on the peer.
        if (current && qarn_rb_is_tip_holding(g->rb)) {
            finalize_tip_hold("peer ABORT after the match");
            g->peer_abort_last_epoch = int32_t(epoch);
            break;
        }
        if (current) {
            g->peer_abort_last_epoch = int32_t(epoch);
            const bool applied = g->episode_snap_applied != 0;
            if (t3) note_diverged_episode();  // a realign tick: the peer found the states apart
            abort_episode("peer ABORT", flags > 3 ? 1 : flags, false);
            if (t3) honor_peer_abort_realign(t3, applied);
        } else {
            g->peer_abort_last_epoch = int32_t(epoch);
            // The peer gave up the episode this side refused and realigns: this side goes on from the same place.
            if (t3 && g->nack_no_snap_epoch_plus1 == epoch + 1 && !qarn_rb_is_active(g->rb) &&
                !g->live_realign_pending && !g->pending_load_valid) {
                g->nack_no_snap_epoch_plus1 = 0;
                honor_peer_abort_realign(t3, false);
            }
        }
        if ((epoch & 7) == 0 && local_slot() != 0 && !current) g->media_kf_stale_bytes = 1;
        break;
    case kCommit:
        g->peer_commit_epoch_plus1 = epoch + 1;
        g->peer_commit_tick = t1;
        // A peer commits only when its POST matched this side's: that verifies this side too, and the way on is
        // decided as for a match seen here.
        if (current && phase() == QARN_RB_VERIFY && g->local_post_sent && t1 == g->post_target)
            ownership_on_post_match(t1);
        // The peer has left the held or extended episode: nothing it does from here on can extend it.
        if (current) {
            maybe_abandon_tip_extend();
        } else if (!current && int32_t(epoch) == g->unverified_epoch && t1 == g->unverified_target) {
            adopt_peer_commit(epoch, t1);
        }
        break;
    default:
        break;
    }
}

static void note_peer_progress() { g->peer_progress_ms = now_ms(); }

// A peer's frame commit names the run it was made in (the peer counts its snapshot loads) and the first tick that
// run ran (the one after its load). A commit of an older run for a tick a newer run ran again was overtaken on the way
// by the re-run (it left before the load, or was held up on the link): it is refused, as is one of an older run when a
// run after it is not known (nor, then, its first tick), and one of a tick before its own run's first (no run commits
// those). The re-run's commit of the tick is the one that counts.
bool stale_peer_run(PsxRbEngine::PeerRun& p, int seat, uint32_t tick, uint32_t run, uint32_t first) {
    constexpr uint32_t kRuns = sizeof p.first / sizeof p.first[0];
    const bool newest = !p.known || run > p.newest;
    if (tick >= first && (newest || p.newest - run < kRuns)) {
        p.first[run % kRuns] = first;
        p.heard[run % kRuns] = run + 1;
    }
    const char* why = "a newer run ran the tick again";
    if (tick < first) {
        why = "before the first tick of its run";
    } else if (newest) {
        p.known = 1;
        p.newest = run;
        return false;
    } else if (run == p.newest) {
        return false;
    } else if (p.newest - run < kRuns) {
        uint32_t lowest = 0xFFFFFFFFu;
        bool all = true;
        for (uint32_t k = run + 1; k <= p.newest && all; k++) {
            all = p.heard[k % kRuns] == k + 1;
            lowest = std::min(lowest, p.first[k % kRuns]);
        }
        if (all && tick < lowest) return false;  // no later run has run the tick again
        if (!all) why = "a later run is not known";
    } else {
        why = "a later run is not known";
    }
    if (p.refused_logged != p.newest + 1) {
        p.refused_logged = p.newest + 1;
        rb_log("frame commit REFUSED seat=%d tick=%u run=%u first=%u: %s (newest run=%u)", seat, tick, run, first, why,
               p.newest);
    }
    return true;
}

void drain_messages() {
    QarnSession* s = session();
    if (!s) return;
    uint32_t epoch, t1, t2, t3;
    uint8_t slot, kind, flags;
    while (qarn_session_take_rb_sync(s, &epoch, &t1, &t2, &t3, &slot, &kind, &flags)) {
        if (kind <= kCommit) on_sync(epoch, t1, t2, t3, slot, kind, flags);
        else psx_netplay_content_note(epoch, t1, t2, t3, slot, kind, int8_t(flags));
    }
    StashSeal seal{};
    while (qarn_session_take_rb_seal_rows(s, &seal.epoch, &seal.base, &seal.target, &seal.seat, &seal.first,
                                          seal.rows, &seal.count)) {
        if (seal.count > 24) seal.count = 24;
        if (qarn_rb_is_active(g->rb) && seal.epoch == qarn_rb_get_epoch_id(g->rb)) {
            note_peer_progress();
            // Rows of a span the owner raised wait for its BEGIN while the tip is held here: taken now, they would
            // raise the target without the re-run that goes with it.
            if (qarn_rb_is_tip_holding(g->rb) && seal.target > qarn_rb_get_target_tick(g->rb)) continue;
            qarn_rb_apply_peer_seal_rows(g->rb, seal.epoch, seal.base, seal.target, seal.seat, seal.first, seal.rows,
                                         seal.count);
            maybe_enter_baseline_phase();
        } else if (int32_t(seal.epoch) != g->last_commit_epoch) {
            // Rows of an episode whose BEGIN has not arrived yet: keep the newest few.
            StashSeal* slot_for = &g->stash_seal[0];
            for (StashSeal& e : g->stash_seal) {
                if (!e.used) {
                    slot_for = &e;
                    break;
                }
                if (e.epoch < slot_for->epoch) slot_for = &e;
            }
            *slot_for = seal;
            slot_for->used = 1;
        }
    }
    uint32_t load, core, ready, av, ext;
    while (qarn_session_take_rb_baseline(s, &epoch, &load, &core, &ready, &av, &ext)) {
        const int seat = qarn_session_rb_last_take_from(s);
        if (qarn_rb_is_active(g->rb) && epoch == qarn_rb_get_epoch_id(g->rb)) {
            note_peer_progress();
            accept_peer_baseline(seat, epoch, load, core, ready, av, ext);
        } else if (seat >= 0 && seat < 8) {
            g->stash_bl[seat] = StashBaseline{1, epoch, load, core, ready, av, ext};
        }
    }
    uint32_t tip, digest;
    uint8_t post_flag;
    while (qarn_session_take_rb_post(s, &epoch, &tip, &digest, &av, &post_flag)) {
        if (qarn_rb_is_active(g->rb) && epoch == qarn_rb_get_epoch_id(g->rb)) note_peer_progress();
        accept_peer_post(epoch, tip, digest, av);
    }
    while (qarn_session_take_rb_resolved(s, &tip)) apply_peer_resolved(qarn_session_rb_last_take_from(s), tip);
    uint32_t tick, value, first = 0;
    QarnHashConfirm* h = hc();
    int64_t epoch_tag = -1, run = -1;
    while (qarn_session_take_rb_frame_commit_run(s, &tick, &value, &epoch_tag, &run, &first)) {
        const int seat = qarn_session_rb_last_take_from(s);
        if (run >= 0 && seat >= 0 && seat < 8 && stale_peer_run(g->peer_run[seat], seat, tick, uint32_t(run), first))
            continue;
        if (psx_netplay_rb_ignore_peer_frame_commit(tick, value)) continue;
        if (epoch_tag >= 0 && uint32_t(epoch_tag) != kLiveCommitEpoch)
            note_replay_digest(tick, uint32_t(epoch_tag), value, true);
        if (tick) note_peer_progress();  // a peer sends one for each frame it finishes, replayed or live
        if (tick == 0) {
            g->boot_dig0_peer_valid = 1;
            g->boot_dig0_peer_core = value;
        } else {
            const int seat = qarn_session_rb_last_take_from(s);
            if (seat >= 0 && seat < 32) g->boot_dig0_peers_passed |= 1u << seat;
        }
        if (h) qarn_hc_note_peer_from(h, qarn_session_rb_last_take_from(s), tick, value);
    }
    if (h) qarn_hc_heal_stale_gap(h);
}

void apply_stashed_baselines() {
    const uint32_t epoch = qarn_rb_get_epoch_id(g->rb);
    for (int seat = 0; seat < 8; seat++) {
        StashBaseline& e = g->stash_bl[seat];
        if (!e.used || e.epoch != epoch) continue;
        e.used = 0;
        accept_peer_baseline(seat, e.epoch, e.load, e.core, e.flags, e.av, e.ext);
    }
}

}  // namespace psx_rb
