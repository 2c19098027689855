// The rollback episode engine of netplay: when a remote input arrives that differs from the one predicted for an
// already simulated tick, the peers load a snapshot that they are known to share, re-simulate up to a target tick
// with the same sealed inputs, prove that they agree (baselines after the load, POST digests at the target) and
// commit. The generic bookkeeping lives in the transport library (episode controller, hash confirmation, quorums,
// snapshot ring); this engine owns everything that touches the machine.
//
// The engine is a record of state driven from the emulation thread. The process normally uses one engine; tools and
// tests can make more and choose which one the psx_netplay_rb_* entry points act on.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "net/lobby/qarn_hash_confirm.h"
#include "net/rollback/qarn_input_hist.h"
#include "net/rollback/rbe_snap_ring.h"
#include "runtime/cpu/cpu_state.h"

struct QarnSession;
struct QarnRollback;

extern "C" {

// What the engine needs of the simulated machine. A null table in the binding means the emulated PS1 (snapshots
// through the netplay snapshot ring glue, digests of the live machine).
struct PsxNetplayRbMachine {
    void* user;
    // Stores the machine's state after tick `tick` in the ring; 1 on success.
    int32_t (*save)(void* user, RbeSnapRing* ring, uint32_t tick);
    // Restores the state stored for `tick`; 1 on success.
    int32_t (*load)(void* user, RbeSnapRing* ring, uint32_t tick);
    uint32_t (*core_digest)(void* user);
    uint32_t (*av_digest)(void* user);
    uint32_t (*ext_digest)(void* user);
    // Media plays (a movie or an XA stream); null: never.
    int32_t (*media_active)(void* user);
};

// The session's collaborators. Every slot may be null; a user of a missing slot answers its neutral result.
struct PsxNetplayRbBinding {
    QarnSession** session;
    CPUState** cpu;
    QarnInputHistory* history;
    QarnHashConfirm* hash_confirm;
    int32_t* integrity_a;  // BIOS checksum snapshots are bound to
    int32_t* integrity_b;  // game entry PC snapshots are bound to
    int32_t* slot_count;
    uint32_t* local_slot;
    int32_t* input_delay;
    void (*publish_history)(uint32_t sim);
    void (*apply_frame)(uint32_t slot, uint32_t sim, uint16_t buttons, int8_t stick0, int8_t stick1, uint8_t pad_kind,
                        uint8_t raw0, uint8_t raw1);
    const PsxNetplayRbMachine* machine;
    const int32_t* prediction;  // how many ticks a remote input may be predicted ahead of its seat's tip (null: 8)
};

struct PsxRbEngine;

// Engines beside the process's own; psx_netplay_rb_engine_use(null) returns to the process's own.
PsxRbEngine* psx_netplay_rb_engine_create(void);
void psx_netplay_rb_engine_destroy(PsxRbEngine* engine);
void psx_netplay_rb_engine_use(PsxRbEngine* engine);

// Lifecycle.
void psx_netplay_rb_bind(const PsxNetplayRbBinding* binding);
void psx_netplay_rb_start(void);
void psx_netplay_rb_shutdown(void);
void psx_netplay_rb_cold_reset(void);
// The machines all loaded one state and the session counts its ticks from 0 again: the input history, the hash
// tables, the snapshot ring and everything the engine keeps per tick start over as at the match start. The totals
// and the round-trip estimate carry on.
void psx_netplay_rb_restart_timeline(void);

// Per frame, in this order: pump (messages, reconcile, episode progress), poll (a pending snapshot save or load at
// a safe point), try_admit (1: the session's sim tick may run now, its inputs are on the pads), the frame itself,
// finish_frame (digest, commit, snapshot request, next tick), poll again.
void psx_netplay_rb_pump(void);
int32_t psx_netplay_rb_poll(void);
int32_t psx_netplay_rb_try_admit(void);
void psx_netplay_rb_finish_frame(void);

// Episodes.
// An RB_SYNC message that the session driver took from the session (BEGIN, ABORT, COMMIT, NACK).
void psx_netplay_rb_note_sync(uint32_t epoch, uint32_t t1, uint32_t t2, uint32_t t3, uint8_t slot, uint8_t kind,
                              uint8_t flags);
int32_t psx_netplay_rb_begin_rewind(uint32_t mismatch, int32_t slot);
// Offers a correction at `mismatch` for `slot` (-1: any) to the episode in progress: 1 when it was absorbed (the
// target raised, the corrected rows signed again, a re-run scheduled or deferred to the end of the tip-hold) or
// the episode was settled because of it; 0 when it needs an episode of its own.
int32_t psx_netplay_rb_tip_extend(uint32_t mismatch, int32_t slot);
// Gives the episode in progress up as the step limit does (the peers are told); 0 when none is in progress. For
// tools and tests that need an episode to end at a chosen step.
int32_t psx_netplay_rb_give_up_episode(void);
void psx_netplay_rb_request_snap(uint32_t tick);

// Queries.
int32_t psx_netplay_rb_active(void);
int32_t psx_netplay_rb_is_resimulating(void);
int32_t psx_netplay_rb_tip_holding(void);
uint32_t psx_netplay_rb_phase(void);
uint32_t psx_netplay_rb_episode_target(void);
uint32_t psx_netplay_rb_episode_count(void);
uint64_t psx_netplay_rb_replay_ticks_total(void);
// Ticks replayed since the last call; the count starts again from 0.
uint64_t psx_netplay_rb_take_replay_ticks(void);
uint32_t psx_netplay_rb_tip_runway(void);
// The controller's tip seal slack; 0 while a re-replay waits for the tip-hold to end.
uint32_t psx_netplay_rb_tip_hold_invent_slack(void);
int32_t psx_netplay_rb_tip_hold_rereplay_pending(void);
uint32_t psx_netplay_rb_tip_hold_rereplay_from(void);
// Only while tip-holding: non-zero keeps the pump's quiet timer stopped, zero lets it run again.
void psx_netplay_rb_tip_hold_block_quiet(int32_t on);
// What the pump knows when it decides whether a tip-hold ends: the episode's tip (`through`), the tick from which
// live play must show no pressed button (`line`), the runway, the live tick, the clock, when the hold began (0:
// unknown), the end of the hold window (0: none), the peer's newest tick, whether a button is held on this side or
// by a peer at the tip, whether a held peer button is let go within the runway on the wire (`pending`), the
// quiet-block flag, how many corrections the hold absorbed and whether a re-replay waits for its end. The quiet
// timer and the quiet-block flag are updated in place.
typedef struct PsxRbTipHoldView {
    uint32_t through, line, runway, live, now_ms, enter_ms, hold_until, remote_tip, coalesce_n;
    int32_t held_local, held_remote, pending, block_quiet, rereplay_pending;
    uint32_t quiet_t0_ms;
} PsxRbTipHoldView;
typedef struct PsxRbTipHoldVerdict {
    int32_t commit;     // 1: commit now
    const char* label;  // the rule that decided (commit or wait), NULL for the quiet rule
    uint32_t cap;       // the cap the label names
} PsxRbTipHoldVerdict;
PsxRbTipHoldVerdict psx_netplay_rb_tip_hold_decide(PsxRbTipHoldView* v);
// The reconcile: a remote input arrived for a tick that this side ran (or is about to run) on a prediction. What it
// knows of the two frames and of its pass decides whether the history only takes the real input or the tick must run
// again.
typedef struct PsxRbReconcileCase {
    QarnInputFrame predicted, real;  // of one tick
    uint32_t sim;                    // the session's sim tick
    int32_t slot;
    // Why nothing is rolled back in this pass ("sweep", "cooldown", "fmv-lockstep"); NULL when rewinds may run.
    const char* promote_only;
    int32_t hc_silent;     // button corrections at ticks whose digests matched are taken silently (PSX_RB_HC_SILENT)
    int32_t hc_through;    // the peers' digests have matched through the frame's tick
    int32_t fmv_defer;     // rewinds wait for a movie
    int32_t unlock_grace;  // the grace after a movie's lockstep released
} PsxRbReconcileCase;
enum {
    PSX_RB_RECONCILE_SAME = 0,          // the prediction was right
    PSX_RB_RECONCILE_HC_SILENT = 1,     // taken into the history: the digests through the tick had matched
    PSX_RB_RECONCILE_CONTRACT = 2,      // the input contract lets the real input replace the prediction
    PSX_RB_RECONCILE_RELEASE_ONLY = 3,  // a release taken without a re-run (soft promote)
    PSX_RB_RECONCILE_NO_RESIM = 4,      // taken without a re-run although the run used the prediction
    PSX_RB_RECONCILE_REWIND = 5,        // the tick must run again with the real input
};
typedef struct PsxRbReconcileVerdict {
    int32_t decision;    // PSX_RB_RECONCILE_*
    int32_t mispredict;  // counted as a mispredict
    int32_t scrub;       // the predictions after the tick become copies of the real input (a release)
    const char* reason;  // what the pass reports for it; NULL none
} PsxRbReconcileVerdict;
// What one pass counted, for its summary lines: per kind how many, and the first one's tick, seat and buttons
// (predicted, real).
typedef struct PsxRbReconcileFirst {
    uint32_t n, tick;
    int32_t slot;
    uint16_t predicted, real;
} PsxRbReconcileFirst;
typedef struct PsxRbReconcilePass {
    uint32_t sim;
    const char* reason;  // the promote-only reason, else the first one a correction gave; NULL none
    PsxRbReconcileFirst hc_silent, no_resim, release_only, rewind;
    uint32_t contract_promotes;
    uint32_t episode_open, begin_refused;  // the begin that the pass's rewind requests led to
} PsxRbReconcilePass;
// Decides one case and, given a pass, counts it there.
PsxRbReconcileVerdict psx_netplay_rb_reconcile_decide(const PsxRbReconcileCase* c, PsxRbReconcilePass* pass);
// Writes a pass's summary lines. Passes at the sim tick of the last summary that took no correction silently and
// opened no episode are only counted, and the count is reported before the next summary.
void psx_netplay_rb_reconcile_summary(const PsxRbReconcilePass* pass);
// What the engine knows when an episode's peers have matched at its tip: how far every seat's input is confirmed
// (`frontier`), the lead past the tip the confirmed inputs need for a chain hop, whether the episode was a post-movie
// heal, the suppression the last chain left (0: none; an expired limit is cleared in place), the running chain's
// hops and the tip it began at (0: none), and the chain's budget (`max_hops` 0: no hop limit).
typedef struct PsxRbOwnershipView {
    uint32_t tip, frontier, min_ahead, now_ms;
    int32_t heal;
    uint32_t suppress_until_tip, suppress_until_ms;
    uint32_t hops, origin_tip, max_hops, max_ticks;
} PsxRbOwnershipView;
enum { PSX_RB_OWNERSHIP_LIVE = 0, PSX_RB_OWNERSHIP_TIP_HOLD = 1, PSX_RB_OWNERSHIP_HOP = 2 };
typedef struct PsxRbOwnershipVerdict {
    int32_t outcome;       // PSX_RB_OWNERSHIP_*
    const char* reason;    // why the episode goes to live play without a hold; NULL for the other outcomes
    int32_t arm_suppress;  // going live arms the chain suppression
} PsxRbOwnershipVerdict;
PsxRbOwnershipVerdict psx_netplay_rb_ownership_decide(PsxRbOwnershipView* v);
// The chain's limits from the environment (PSX_RB_CHAIN_*), for an input delay and whether media plays.
typedef struct PsxRbChainLimits {
    uint32_t min_ahead, max_hops, max_ticks;
    uint32_t suppress_ticks, suppress_ms;  // how long no new chain starts after one ended at live play
} PsxRbChainLimits;
PsxRbChainLimits psx_netplay_rb_chain_limits(int32_t input_delay, int32_t media);
// At a replayed frame's end: a replay whose catch-up cap was lifted raises its target toward the confirmed frontier.
void psx_netplay_rb_ownership_step(void);
// A snapshot load, a resume PC or a live realign is still to happen.
int32_t psx_netplay_rb_load_pending(void);
// Loads must stay below this tick since baselines differed there; 0 none.
uint32_t psx_netplay_rb_baseline_fork_cap(void);
uint32_t psx_netplay_rb_snap_count(void);
// 1 when a peer's frame commit of `sim` belongs to the run a tip extension replaces (it is not recorded).
int32_t psx_netplay_rb_ignore_peer_frame_commit(uint32_t sim, uint32_t peer_digest);
// A replayed frame whose core digest differs from the one the peer replayed for it in the same episode: the episode
// is aborted and the peers realign, before its verify. 1 when it aborted; 0 outside a replay or verify, below the
// load tick or for a commit the tip extension hides.
int32_t psx_netplay_rb_abort_resim_core_mismatch(uint32_t sim, uint32_t local, uint32_t peer);
uint32_t psx_netplay_rb_rtt_estimate_ms(void);
uint32_t psx_netplay_rb_confirmed_frontier(uint32_t start);
uint32_t psx_netplay_rb_confirmed_remaining(void);
int32_t psx_netplay_rb_rewind_suppressed(void);
int32_t psx_netplay_rb_agreed_through(uint32_t* tick);
CPUState* psx_netplay_rb_cpu_for_present_digest(CPUState* out, const CPUState* in);
// After a snapshot load of the emulated PS1: non-zero once, with the guest PC to resume at (the caller leaves the
// guest's call stack through the scheduler once the next tick is admitted).
int32_t psx_netplay_rb_take_resume(uint32_t* pc);
int32_t psx_netplay_rb_resume_pending(void);
// Leaves the guest's call stack for the pending resume PC once the session's current tick is admitted (it may admit
// it now); otherwise, or outside the scheduler's run, nothing. Does not return when it resumes.
void psx_netplay_rb_flush_resume(void);
// Media playing: on the emulated PS1 a 24-bit (movie) display, movie decoder output in the last frames, or an XA
// audio stream.
int32_t psx_netplay_rb_fmv_media_active(void);
// A media keyframe episode waits for its keyframe (the host's snapshot of the load tick).
int32_t psx_netplay_rb_media_kf_busy(void);
// The host's keyframe offer (size and checksum of its snapshot of the episode's load tick): 1 when this side holds
// the same bytes (they become the keyframe and no transfer is needed).
int32_t psx_netplay_rb_media_kf_probe_match(uint32_t size, uint32_t checksum);
// Keyframe bytes received (or, null, this side's own snapshot): 1 when a keyframe episode took them.
int32_t psx_netplay_rb_media_kf_on_ready(const uint8_t* bytes, uint64_t size);
// A state fork soon after a movie (or while the desync hold or the heal's sticky window lasts) may be healed by a
// keyframe episode; the request is taken by the next episode begun.
int32_t psx_netplay_rb_post_fmv_heal_eligible(void);
int32_t psx_netplay_rb_post_fmv_heal_sticky(void);
void psx_netplay_rb_request_post_fmv_heal_kf(void);

// Movies. Around media the match runs in lockstep: no remote input is invented while media plays, through a settle
// window after it and until both peers' digests have matched for a run of ticks (or a limit runs out, which holds
// inventing and rewinds as a desync until the digests match again). Each of these queries first moves the movie
// state on to the session's sim tick.
// While media plays, the settle window or the desync hold: no remote input may be invented.
int32_t psx_netplay_rb_lockstep_no_invent(void);
int32_t psx_netplay_rb_fmv_settle_active(void);
// A rewind must wait now (settle window or desync hold; while media plays, only with media keyframes off).
int32_t psx_netplay_rb_fmv_defer_rewind(void);
int32_t psx_netplay_rb_fmv_desync_hold(void);
void psx_netplay_rb_clear_fmv_desync_hold(const char* reason);
// An episode whose mismatch lies at `tick` would replay into media (only with media keyframes off).
int32_t psx_netplay_rb_fmv_episode_unsafe(uint32_t tick);
// The 64 ticks after a lockstep released, in which inventing stays cautious.
int32_t psx_netplay_rb_fmv_unlock_grace_active(void);
// Set when a lockstep released or a rewind cooldown began; the reading clears it.
int32_t psx_netplay_rb_take_promote_sweep(void);
// The emulated PS1's block edge: stores a snapshot asked for at a frame's end.
void psx_netplay_poll_snap(CPUState* ctx, uint32_t pc);
// The last guest PC known to be resumable (stored with a snapshot or resumed at after a load); 0 none.
uint32_t psx_netplay_rb_sticky_bb_pc(void);
// The scheduler's run loop found no PC to go on at after a top-level resume: the first resumable of ra, the sticky
// PC, the last interrupt check's PC and the compiled resume PC goes to *pc (non-zero); 0 when none is, and the
// top-level resume is then over.
int psx_netplay_rb_recover_null_pc(CPUState* cpu, uint32_t* pc);
// Non-zero while tick 1 must wait: the core digests of tick 0 are not known from every side, or differ.
int32_t psx_netplay_rb_boot_dig0_gate(void);
// While the tick-0 digests differ: when this pair of differing digests was first seen (monotonic ms, never 0); 0
// when they agree or are not both known.
uint32_t psx_netplay_rb_boot_dig0_mismatch_since_ms(void);
// Non-zero once peers reported a different state for a tick that both had committed (a desync the engine could not
// repair); the tick and both digests are written when given.
int32_t psx_netplay_rb_desync(uint32_t* tick, uint32_t* local, uint32_t* peer);

// Counters for diagnostics and tests.
struct PsxRbTotals {
    uint32_t begun;         // episodes this peer began
    uint32_t followed;      // episodes begun by a peer that this one joined
    uint32_t committed;
    uint32_t aborted;       // episodes that ended without a commit, yields not counted
    uint32_t yielded;       // own episodes given up for a peer's that began earlier
    uint32_t refused;       // begin requests refused (no shared snapshot, cooldown, busy)
    uint32_t nacks_sent;
    uint32_t mispredicts;   // predicted inputs found wrong when the real one arrived
    uint32_t promoted;      // predicted inputs confirmed unchanged
    uint32_t realigned;     // loads of a shared snapshot after the peers disagreed, the session staying live
    uint64_t replay_ticks;  // replayed frames that ran to their end
    uint32_t keyframes_matched;    // media keyframes the peers already held (the host's probe matched)
    uint32_t keyframes_installed;  // media keyframes received from the host and installed
    uint32_t heals;                // post-movie heal episodes begun or followed
    uint32_t tip_extended;         // corrections absorbed into the episode in progress (its target raised)
    uint32_t rereplays;            // replays of an episode restarted from its load tick after an extension
    uint32_t rereplays_matched;    // of those, the ones whose peers matched at the raised tip
    uint32_t chain_hops;           // matched episodes committed at once for a next one from their tip
    uint32_t chain_skip_snap_loads;  // hop loads of the chain tip from the pin
    uint32_t chain_longest;          // the most hops one chain made
    uint32_t hc_silent;  // button mispredicts at ticks whose digests the peers had matched: taken into the history only
    uint32_t replay_diverged;  // episodes aborted in their replay: a replayed frame's digest differed from the peer's
};
void psx_netplay_rb_totals(PsxRbTotals* out);
}
