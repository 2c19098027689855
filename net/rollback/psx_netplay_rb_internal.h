// What the parts of the rollback episode engine share: its tunings, the engine's state and the steps one part
// calls in another. Private to net/psx_netplay_rb*.cpp.
#pragma once

#include <cstdint>

#include "net/lobby/qarn_hash_confirm.h"
#include "net/qarn_session.h"
#include "net/rollback/psx_netplay_rb.h"
#include "net/rollback/qarn_input_hist.h"
#include "net/rollback/qarn_rollback.h"

struct QarnSchedInstance;

namespace psx_rb {

constexpr uint32_t kRingDepth = 40;
constexpr uint32_t kTipRunway = 24;
constexpr uint32_t kLightTipDepth = 24;
constexpr uint32_t kMaxSpan = 24;
// An episode reopened at a peer's frontier after its refusal replays at most this far past it.
constexpr uint32_t kPeerAheadLightDepth = 4;
constexpr uint32_t kResendMs = 40;
constexpr uint32_t kBurst = 8;
// A step that waits for the peers gives up after this long without any sign of their progress (a replayed or run
// frame's digest, the episode's seal rows, baselines or POST); a slow peer that keeps replaying is waited for, up to
// the hard cap.
constexpr uint32_t kStepTimeoutMs = 5000;
constexpr uint32_t kStepHardCapMs = 60000;
// A replay waits for nothing but this machine: one whose frames stop finishing (a resume that never came) is given up.
constexpr uint32_t kReplayStallMs = 5000;
constexpr uint32_t kPredictionLimit = 8;
constexpr uint32_t kReconcileWindow = 64;
constexpr uint32_t kDenseMax = 24;
constexpr uint32_t kCooldown[4] = {0, 24, 48, 90};
constexpr uint32_t kNoTick = 0xFFFFFFFFu;
// A state difference with no input behind it (found by the hash tables, not by the reconcile) must persist this long
// before the host begins a resync episode for it, and the next attempt at the same place waits this long (longer
// under a fork cap).
constexpr uint32_t kForkPersistTicks = 16;
constexpr uint32_t kForkRetryTicks = 32;
constexpr uint32_t kForkRetryCappedTicks = 256;
constexpr uint32_t kDesyncCooldown = 600;
// Live ticks that the confirmed tick may stand still while the peers' digests of later ticks differ: past them no
// correction is coming (every one was refused or failed) and the match ends as a desync rather than playing on apart.
// Longer than a movie's unmatched hold, which repairs itself.
constexpr uint32_t kConfirmStallTicks = 900;
// After a commit the peers' digests of the re-run ticks are still on their way: live confirmation waits this long.
constexpr uint32_t kPostCommitHoldoffMs = 300;
constexpr uint32_t kResolvedHeartbeatMs = 100;
// Movies: after the media ends the match stays in lockstep through a settle window and at least until end + 180
// (at most end + 300) until the peers' digests have matched for more than 15 ticks; a lockstep that runs out
// unmatched holds inventing and rewinds as a desync for up to 600 ticks.
constexpr uint32_t kFmvSettleTicks = 24;
constexpr uint32_t kFmvLockstepMin = 180;
constexpr uint32_t kFmvLockstepMax = 300;
constexpr uint32_t kFmvConfirmStreak = 16;
constexpr uint32_t kFmvUnlockGrace = 64;
constexpr uint32_t kFmvUnmatchedHold = 128;
constexpr uint32_t kFmvDesyncHoldTicks = 600;
// The post-movie heal: a keyframe may be asked for until the movie's end + 364 (or 64 past a longer lockstep), and
// for 300 ticks past a heal's tip; a fourth heal at one fork is a storm.
constexpr uint32_t kHealWindowTicks = 364;
constexpr uint32_t kHealStickyTicks = 300;
constexpr uint32_t kHealLoopLimit = 3;
constexpr uint32_t kPlatformKfInterval = 16;
constexpr uint32_t kPlatformKfStreamCap = 6;
constexpr uint32_t kMediaCrcN = 32;
constexpr uint8_t kMediaKfKind = 3;  // the state transfer kind of a media keyframe
// Keyframe bytes that came before their episode's BEGIN wait this long for it.
constexpr uint32_t kKfParkMs = 2000;

enum SyncKind : uint8_t { kNack = 0, kBegin = 1, kAbort = 2, kCommit = 3 };
// kNackFrontier: the third tick of the NACK is the refusing side's frontier (the tick through which it knows the
// state to be shared), not the episode's target.
enum NackWhy : uint8_t { kNackNoSnap = 1, kNackEarlier = 2, kNackLockstep = 4, kNackFrontier = 8 };
constexpr uint8_t kBeginMediaKf = 4;

struct StashSeal {
    int32_t used;
    uint32_t epoch, base, target;
    uint8_t seat;
    uint32_t first;
    QarnInputFrame rows[24];
    uint16_t count;
};

struct StashBaseline {
    int32_t used;
    uint32_t epoch, load, core, flags, av, ext;
};

struct MediaCrc {
    uint32_t tick, size, crc;
};

struct StashBegin {
    int32_t used;
    uint32_t epoch, mismatch, load, target;
    uint8_t slot, flags;
};

}  // namespace psx_rb

struct PsxRbEngine {
    QarnSchedInstance* sched;  // the admission scheduler of an engine beside the process's own (null: the process's)
    uint32_t below_commit_logged_epoch_plus1;  // the BEGIN below the committed tip whose line was written
    // The peer's episode this side last refused for want of its load's snapshot: the ABORT that answers the refusal
    // may name a tick to realign at.
    uint32_t nack_no_snap_epoch_plus1;
    PsxNetplayRbBinding b;
    int32_t bound;
    QarnRollback* rb;
    RbeSnapRing* snaps;

    uint32_t epoch;            // episode counter of this peer
    int32_t last_commit_epoch;  // -1 none
    uint32_t last_commit_tick;  // the tick it was committed at (an extension may have raised its target since)
    int32_t last_abort_epoch;
    int32_t peer_abort_last_epoch;
    // The last episode this side gave up while it waited for the verify at the target, its POST sent: a peer may
    // have matched that POST and committed; its COMMIT then settles the episode here too.
    int32_t unverified_epoch;  // -1 none
    uint32_t unverified_target, unverified_load;
    uint32_t peer_epoch_seen[8];  // per owner slot, the newest epoch id heard of: older BEGINs are stale

    // Pending work at the next safe point.
    int32_t pending_save_valid;
    uint32_t pending_save_tick;
    int32_t pending_save_dense;  // an off-interval snapshot that the dense window lets go again
    int32_t pending_load_valid;
    uint32_t pending_load_tick;
    int32_t live_realign_pending;  // the pending load is a realign: the ticks after it run again live

    // The pinned baseline: the episode's load snapshot, copied out of the ring when it is loaded, so that a realign
    // to it still works once the ring has let it go. Owned here; the ring gets its own copy when it needs one. The
    // buffer stays for the next pin (one per episode) until the engine shuts down.
    int32_t pin_valid;
    uint32_t pin_tick;
    uint64_t pin_size, pin_capacity;
    uint8_t* pin_data;

    // The episode in progress.
    int32_t episode_snap_applied;
    int32_t episode_baseline_matched;
    int32_t own_episode;
    uint32_t phase_since_ms;
    uint32_t peer_progress_ms;  // when a peer last showed progress (0: not since the engine started)
    uint32_t replay_progress_ms;  // when a replayed frame last finished, or the replay began
    int32_t admitted;
    uint32_t admitted_tick;
    uint64_t replay_ticks_untaken;  // replayed ticks not yet taken by psx_netplay_rb_take_replay_ticks
    // Tip-hold: the episode's tip is agreed and live play runs on; the commit waits for the release rules.
    uint32_t tip_hold_until;        // end of the hold window (sim tick)
    uint32_t tip_hold_enter_ms;     // when the hold began
    uint32_t tip_hold_quiet_t0_ms;  // start of the quiet window (0: not running)
    uint32_t tip_hold_logged_tick;  // the hold tick the last wait line was written for
    int32_t tip_hold_block_quiet;
    uint32_t tip_hold_coalesce_n;
    // A tip extension replays past the target: the peers' commits of ticks above this are of the run it replaces.
    uint32_t tip_extend_prime_tick;  // 0 none
    // Tip extension: a correction near the tip raised the target of the episode in progress instead of beginning a
    // new one. While the tip is held the re-run it needs waits for the release (a deferred re-replay from `from`,
    // the earliest corrected tick in `mismatch`, 0 unset).
    int32_t tip_hold_rereplay_pending;
    uint32_t tip_hold_rereplay_from, tip_hold_rereplay_mismatch;
    uint32_t tip_extend_from_tick;  // the target the extension started from (0: not extended)
    uint32_t abandon_commit_at;     // a peer committed the extended episode here: the replay commits on reaching it
    int32_t tip_extend_rereplay;    // the pending load restarts the replay of the episode in progress
    // The ownership chain: an episode whose peers matched while the confirmed inputs already reach well past its
    // tip commits at once, and seat 0 begins the next episode from that tip (a hop), so the replay, not live play,
    // catches up with the confirmed frontier. The chain keeps its hop count and the tip it began at across hops.
    int32_t ownership_chain;            // seat 0 is beginning a hop
    uint32_t ownership_chain_frontier;  // the confirmed frontier the hop replays to
    uint32_t ownership_chain_hops;
    uint32_t ownership_chain_origin_tip;  // 0 unset
    int32_t ownership_skip_snap;  // the next hop loads the chain tip from the pin, not from an episode snapshot
    // After a chain ends at live play no new chain starts before this tick or this time (0 none).
    uint32_t chain_suppress_until_tip, chain_suppress_until_ms;
    // A peer refused a load it had settled past: the next begin loads its frontier (force load) and the episode
    // goes to live play at its tip (light episode).
    uint32_t peer_ahead_force_load;
    int32_t peer_ahead_light_episode;
    // The replay of the episode in progress runs no further than this (its target when it began; 0: lifted).
    uint32_t replay_catchup_cap;
    uint32_t ownership_blocked_logged;  // the raise the last "extend blocked" line was for
    // The episode (epoch id + 1) and target whose raise the extension refused: its line is not written again.
    uint32_t ownership_refused_epoch_plus1, ownership_refused_target;
    // The state a replayed frame left: a re-replay from that tick may go on from the live machine.
    int32_t resim_audit_valid;
    uint32_t resim_audit_sim, resim_audit_core;

    // Baselines.
    int32_t local_baseline_sent;
    uint32_t local_baseline_digest, local_baseline_av, local_baseline_ext;
    int32_t local_baseline_ready_sent;
    int32_t peer_baseline_ok, peer_baseline_ready;
    uint32_t peer_baseline_digest, peer_baseline_av, peer_baseline_ext;
    QarnRbQuorum bl_q;
    uint32_t last_baseline_burst_ms;

    // Seals and BEGIN resend.
    uint32_t last_seal_rexmit_ms;
    uint32_t last_begin_rexmit_ms;

    // POST.
    int32_t local_post_sent;
    uint32_t post_target, post_digest, post_av;
    uint32_t last_post_ms;
    uint32_t verify_wait_ms;
    uint32_t rtt_ema_ms;

    // Early replay check: for the ticks of an episode's first target (every peer replays them from the same load
    // with the same rows), this side's replayed digest and the one the peer's commit of the same epoch names. A pair
    // that differs aborts the episode before its verify; the abort runs from the pump.
    struct ReplayPair {
        uint32_t tick, epoch, local, peer;
        uint8_t has_local, has_peer;
    };
    ReplayPair replay_pairs[256];
    int32_t replay_span_valid;
    uint32_t replay_span_epoch, replay_span_hi;
    int32_t early_abort_pending;
    uint32_t early_abort_tick, early_abort_local, early_abort_peer;

    // Agreement.
    int32_t agreed_valid;
    uint32_t agreed_through;
    uint32_t agreed_span_lo;
    uint32_t peer_commit_epoch_plus1;
    uint32_t peer_commit_tick;
    // The newest tick settled by a committed episode (a BEGIN that loads below it is stale); the watermark above can
    // also rise by live confirmation of the digests.
    int32_t committed_valid;
    uint32_t committed_through;
    uint32_t commit_ms;  // when the last episode committed (0: none)
    // How far the peers say they have converged (RESOLVED), per seat, and their minimum.
    uint32_t peer_frontier[8];
    uint32_t peer_resolved_through;
    uint32_t local_advertised_through;
    uint32_t resolved_hb_ms;

    // A state difference the hash tables found outside any episode: the host resyncs it with an episode of its own
    // once it persists. Episodes that diverge again at the same tick after a matched load count as a storm.
    uint32_t fork_tick;  // kNoTick none
    uint32_t fork_first_seen, fork_last_attempt;
    // The tick of the last resync episode begun, and how many episodes for it ended with the peers apart.
    uint32_t fork_attempt_tick, fork_failures;
    int32_t first_diverge_logged;
    uint32_t resim_diverge_tick, resim_diverge_streak;

    // Rewinds that had to wait.
    int32_t deferred_valid;
    uint32_t deferred_tick;
    int32_t deferred_slot;
    // The reconcile pass of this pump, and its summary lines: the sim tick of the last one written (valid when
    // summary_logged) and the passes at that tick only counted since.
    PsxRbReconcilePass pass;
    int32_t summary_logged;
    uint32_t summary_sim, summary_suppressed;
    int32_t grid_only;  // a peer lacked the chosen snapshot: the next choice takes interval snapshots only
    uint32_t rewind_cooldown_until;
    uint32_t mismatch_streak;
    // After a baseline mismatch at load tick L the snapshots from L on differ between the peers: later loads and
    // realigns stay below it (0: no cap). Repeated mismatches at the same place count as a fork streak.
    uint32_t fork_cap;
    uint32_t fork_streak, fork_streak_tick;
    uint32_t abort_realign_tick;  // the realign tick the next ABORT carries (0: none)

    // Stashes of messages that arrived before their episode.
    psx_rb::StashSeal stash_seal[8];
    psx_rb::StashBaseline stash_bl[8];
    // A peer's BEGIN of a later episode, heard while this side's episode still runs: followed once it has ended.
    psx_rb::StashBegin stash_begin;
    int32_t stash_begin_logged;
    // A peer's BEGIN whose load tick this side has not run yet: it joins once its sim tick has passed the load.
    psx_rb::StashBegin join;
    int32_t joining;                  // the join is being followed
    uint32_t join_logged_epoch_plus1;  // the epoch (+ 1) the last DEFER line was written for
    // The mismatch (+ 1) the last begin refused for want of a snapshot was logged for, and the refusals at it since.
    uint32_t refused_mismatch_plus1, refused_repeats;

    // Movies (see psx_netplay_rb_lockstep_no_invent); ticks are sim ticks, 0 unset.
    int32_t media_kf;  // media keyframe mode (PSX_NET_FMV_MEDIA_KF)
    int32_t was_in_fmv;
    uint32_t fmv_media_lo, fmv_media_hi, fmv_media_end_sim;
    uint32_t fmv_settle_until, fmv_lockstep_until;
    int32_t fmv_lockstep_released;
    uint32_t fmv_confirm_seen, fmv_core_match_streak;
    int32_t fmv_unmatched_desync;
    uint32_t fmv_unmatched_desync_arm_sim;
    uint32_t fmv_heartbeat_sim, fmv_extend_logged_sim, fmv_refuse_logged_sim;
    uint32_t fmv_snap_interval;  // the snapshot grid while media plays (PSX_NET_FMV_SNAP_INTERVAL)
    int32_t promote_sweep;

    // Media keyframes: an episode near a movie takes the host's (seat 0's) snapshot of its load tick as the state
    // every peer loads, instead of each peer's own. The host offers it by size and checksum; a peer that holds other
    // bytes receives them.
    int32_t media_kf_episode, media_kf_ready, media_kf_host_armed, media_kf_sending;
    uint32_t media_kf_nosnap_logged;
    uint32_t media_kf_parked_ms;  // keyframe bytes that came before their episode: kept since (0 none)
    // The host gave an episode up: keyframe bytes it was sending for it may still arrive before its next offer.
    int32_t media_kf_stale_bytes;
    psx_rb::MediaCrc media_crc[psx_rb::kMediaCrcN];  // snapshots stored while media played, or matched with the host's
    uint32_t media_crc_head, media_crc_n;
    uint32_t media_crc_peer_match_through;
    // The post-movie heal: a state fork found soon after a movie is repaired by a keyframe episode that only installs
    // the host's snapshot. A heal that keeps failing at one fork is platform nondeterminism: the match stays live with
    // inventing held and keyframes offered every 16 ticks while the digests differ; a fork the peers settle on is
    // accepted.
    int32_t request_post_fmv_heal, post_fmv_heal_kf;
    uint32_t heal_fork_tick, heal_loop_fork, heal_loop_count, heal_sticky_until;
    uint32_t heal_sticky_hold_logged_sim;
    int32_t platform_nondet;
    uint32_t platform_keep_tick, platform_kf_next_sim, platform_kf_stream_count, platform_accepted_fork;
    uint32_t last_begin_mismatch;

    // Snapshot scheduling.
    uint32_t snap_interval;
    uint32_t snap_dense;
    uint32_t dense_fifo[psx_rb::kDenseMax];
    uint32_t dense_head, dense_n;

    // Boot tick-0 digest gate: tick 1 waits until every side reported the same core digest for tick 0.
    int32_t boot_dig0_local_valid, boot_dig0_peer_valid;
    uint32_t boot_dig0_local_core, boot_dig0_peer_core;
    uint32_t boot_dig0_last_rexmit_ms;
    int32_t boot_dig0_mismatch_logged;
    uint32_t boot_dig0_peers_passed;  // seats whose commit of a later tick came in: they have this side's tick 0

    // Runs: this side counts its snapshot loads (the run) and keeps the first tick the newest run ran (the one after
    // its load), and names both in its frame commits. Per peer seat, the newest run heard of and the first ticks of
    // the last few: a commit of an older run for a tick a newer one ran again belongs to a timeline the peer left.
    uint32_t run_id, run_first;
    struct PeerRun {
        int32_t known;
        uint32_t newest;
        uint32_t first[8], heard[8];  // by run modulo 8: its first tick, and the run + 1 (0: none heard)
        uint32_t refused_logged;      // the newest run when a stale commit was last reported (+1; 0 none)
    } peer_run[8];
    // The pair of differing digests seen last and since when (0: none): the frontend ends a match whose machines
    // keep disagreeing about tick 0.
    uint32_t boot_dig0_mismatch_local, boot_dig0_mismatch_peer, boot_dig0_mismatch_since_ms;

    // The emulated PS1: the guest PC a load resumes at.
    int32_t resume_pending;
    uint32_t resume_pc;
    uint32_t last_good_bb_pc;  // the last PC known to be resumable (save states and the presenter read it too)
    // An admitted tick's inputs wait for the first snapshot edge after the frame end: a snapshot stored there
    // must not hold a read of the next tick's pads, which may still be a prediction.
    QarnInputFrame held[8];
    uint8_t held_slot_used[8];
    int32_t held_valid;
    uint32_t held_tick;
    QarnInputFrame on_pads[8];  // what each seat's pad holds now, and for which tick
    uint32_t on_pads_tick[8];
    uint8_t on_pads_used[8];

    // Desync record.
    int32_t desync;
    uint32_t desync_tick, desync_local, desync_peer;
    // The confirmation watch: the resolved tick last seen, and the live tick since which it has stood there.
    int32_t confirm_watch_valid;
    uint32_t confirm_watch_resolved, confirm_watch_since;

    PsxRbTotals totals;
};

namespace psx_rb {

// psx_netplay_rb.cpp
extern PsxRbEngine* g;
void rb_log(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
int env_range(const char* name, int lo, int hi, int fallback);
uint32_t integrity_a();
uint32_t integrity_b();
bool machine_save(uint32_t tick);
uint32_t machine_core();
uint32_t machine_av();
uint32_t machine_ext();
bool wire_frame(const QarnWireInput& in, uint32_t tick, QarnInputFrame* out);
bool peek_wire(int slot, uint32_t tick, QarnWireInput* out);
bool same_input(const QarnInputFrame& a, const QarnInputFrame& b);
void admit_frame(int slot, uint32_t sim, const QarnInputFrame& f);
uint32_t snap_interval();
void pin_drop();
bool pin_holds(uint32_t tick);
bool pin_set(uint32_t tick, const uint8_t* bytes, uint64_t size);
bool pin_from_ring(uint32_t tick);
bool loadable(uint32_t tick);
// The newest tick at or below `tick` (and above 0) whose snapshot the ring or the pin still holds; 0 when none.
uint32_t newest_loadable_at_or_below(uint32_t tick);
void advertise_resolved(uint32_t tick);
void set_agreed(uint32_t through, uint32_t span_lo);
bool choose_load_tick(uint32_t m, uint32_t* out);
bool choose_media_load(uint32_t m, uint32_t* out);
uint8_t begin_flags();
void clear_episode_wire_state();
void episode_reset_controller();
void set_phase(uint32_t p);
void send_sync(uint8_t kind, uint32_t epoch, uint32_t t1, uint32_t t2, uint32_t t3, int32_t slot, uint8_t flags,
               int times);
void export_local_seals();
void apply_stashed_seals();
void maybe_enter_baseline_phase();
void drop_stashed_begin();
void abort_episode(const char* reason, uint32_t cls, bool tell_peers);
void promote_sealed_rows(uint32_t load, uint32_t through);
bool enter_tip_hold(const char* how);
void clear_commit_streaks();
void finalize_tip_hold(const char* how);

// psx_netplay_rb_episode.cpp
void raise_cooldown(uint32_t until, const char* why);
bool schedule_live_realign(uint32_t tick, const char* reason);
void record_desync(uint32_t tick, uint32_t local, uint32_t peer);
bool honor_peer_abort_realign(uint32_t tick, bool applied);
void adopt_peer_commit(uint32_t epoch, uint32_t target);
void baseline_burst(uint32_t ready);
void maybe_send_baseline();
void maybe_enter_replay();
void accept_peer_baseline(int seat, uint32_t epoch, uint32_t load, uint32_t core, uint32_t flags, uint32_t av,
                          uint32_t ext);
void send_post();
void enter_verify_at_tip(uint32_t target);
void accept_peer_post(uint32_t epoch, uint32_t tip, uint32_t digest, uint32_t av);
// A frame commit's epoch for a frame run live (not replayed in an episode).
constexpr uint32_t kLiveCommitEpoch = 0xFFFFFFFFu;
// A core digest of `tick` replayed in episode `epoch`, this side's or the peer's; a pair that differs arms the
// early abort, which early_abort_step runs from the pump.
void note_replay_digest(uint32_t tick, uint32_t epoch, uint32_t digest, bool from_peer);
void early_abort_step();
void apply_peer_resolved(int seat, uint32_t tick);
void host_prefresh_seal_range(int slot, uint32_t first, uint32_t last);
int other_seat();
void arm_rereplay_after_load(uint32_t a);
bool tip_extend_keep_live(uint32_t tick);
bool flush_tip_hold_deferred_rereplay();
bool maybe_abandon_tip_extend();
void commit_replayed_at(uint32_t k);
void ownership_on_post_match(uint32_t tip);
int32_t tip_extend(uint32_t mismatch, int32_t slot);
void follow_same_epoch(uint32_t epoch, uint32_t mismatch, uint32_t target, uint8_t slot, uint8_t flags);

// psx_netplay_rb_media.cpp
bool media_playing();
void clear_fmv_desync_hold(const char* reason);
void fmv_settle();
void fmv_hold_expiry();
bool fmv_lockstep_window();
bool fmv_defer_rewind();
bool fmv_tick_unsafe(uint32_t t);
bool want_heal_kf(uint32_t mismatch, uint32_t load);
bool heal_sticky(uint32_t s);
bool post_fmv_heal_eligible();
void request_post_fmv_heal();
void platform_nondet_enter(uint32_t tip, uint32_t fork, uint32_t live, const char* reason);
void platform_accept(uint32_t through, uint32_t fork, const char* reason);
void heal_episode_done(uint32_t tip);
void note_media_crc(uint32_t tick, const uint8_t* bytes, uint64_t size);
bool media_crc_has(uint32_t tick);
void note_media_snapshot(uint32_t tick);
bool install_media_kf(uint32_t tick, const uint8_t* bytes, uint64_t size, bool to_ring);
bool media_kf_seal_local(uint32_t tick);
bool keyframe_rejected(const uint8_t* bytes, uint64_t size, char* why, size_t why_size);
void media_kf_reset();
void end_media_kf_episode();
void media_kf_host_step();
void media_kf_receive_step();
bool repairs_before_movie(uint32_t mismatch, uint32_t load);
bool fmv_refuses_episode(uint32_t mismatch, uint32_t load);

// psx_netplay_rb_follow.cpp
void stash_begin(uint32_t epoch, uint32_t mismatch, uint32_t load, uint32_t target, uint8_t slot, uint8_t flags);
void apply_stashed_begin();
void retry_join();
void on_sync(uint32_t epoch, uint32_t t1, uint32_t t2, uint32_t t3, uint8_t slot, uint8_t kind, uint8_t flags);
void drain_messages();
void apply_stashed_baselines();
// Whether a frame commit of `tick` from seat `seat`, made in the peer's run `run` that began at `first`, was overtaken
// by a later run of the tick (and is refused); notes the run in the seat's record `p`.
bool stale_peer_run(PsxRbEngine::PeerRun& p, int seat, uint32_t tick, uint32_t run, uint32_t first);

// psx_netplay_rb_reconcile.cpp
void note_deferred(uint32_t tick, int slot);
bool release_only(const QarnInputFrame& predicted, const QarnInputFrame& real);
PsxRbReconcileVerdict decide_correction(const PsxRbReconcileCase& c);
void count_first(PsxRbReconcileFirst& k, const PsxRbReconcileCase& c);
void reconcile();
void retry_deferred();
void check_core_diverge(bool may_begin);
void platform_kf_stream();
void note_diverged_episode();
void boot_dig0_rexmit();
uint32_t input_delay();
void tip_hold_release_step();
void step_episode();

// Milliseconds of the library clock; 0 means unset, so a reading of 0 is stored as 1.
inline uint32_t now_ms() {
    const uint32_t t = rbe_mono_ms();
    return t ? t : 1;
}

inline bool elapsed(uint32_t since, uint32_t ms) {
    if (!since) return true;
    const uint32_t now = now_ms();
    return now < since || now - since >= ms;
}

inline QarnSession* session() { return g->bound && g->b.session ? *g->b.session : nullptr; }
inline CPUState* cpu() { return g->bound && g->b.cpu ? *g->b.cpu : nullptr; }
inline QarnInputHistory* hist() { return g->bound ? g->b.history : nullptr; }
inline QarnHashConfirm* hc() { return g->bound ? g->b.hash_confirm : nullptr; }

// The oldest tick whose inputs the history still holds: a tick QARN_IH_TICKS or more behind the newest one it holds
// shares its entries with newer ticks. Loading a snapshot before it would run ticks again whose inputs are gone, so
// no episode or realign loads there. 0 while everything is held (or no history is bound).
inline uint32_t input_reach_floor() {
    uint32_t newest = 0;
    if (!qarn_ih_newest_tick(hist(), &newest) || newest < uint32_t(QARN_IH_TICKS)) return 0;
    return newest - uint32_t(QARN_IH_TICKS - 1);
}

inline bool within_input_reach(uint32_t tick) { return tick >= input_reach_floor(); }
inline int slot_count_raw() { return g->bound && g->b.slot_count ? *g->b.slot_count : 0; }
inline int slot_count() {
    const int n = slot_count_raw();
    return n > 0 ? (n > 8 ? 8 : n) : 2;
}
// How far ahead of a seat's newest input its input may be invented: the match's prediction setting, 2..16.
inline int32_t prediction_depth() {
    if (!g->bound || !g->b.prediction) return int32_t(kPredictionLimit);
    const int32_t p = *g->b.prediction;
    return p < 2 ? 2 : p > 16 ? 16 : p;
}
inline int local_slot() { return g->bound && g->b.local_slot ? int(*g->b.local_slot) : -1; }
inline uint32_t sim_tick() { return session() ? qarn_session_sim_tick(session()) : 0; }
inline uint32_t phase() { return qarn_rb_get_phase(g->rb); }
inline uint32_t peer_seats() {
    const int n = slot_count();
    uint32_t mask = (1u << n) - 1;
    const int local = local_slot();
    if (local >= 0 && local < n) mask &= ~(1u << local);
    return mask;
}

}  // namespace psx_rb
