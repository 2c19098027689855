// The rollback episode engine. One episode: the peer that finds a misprediction (the initiator) chooses a snapshot
// tick that every peer is known to share, seals the inputs of the span and announces the episode (BEGIN); the other
// peers follow. Each peer sends its own seat's sealed rows, loads the snapshot at the next safe point, and sends a
// baseline (digests of the loaded state). When every baseline equals the local one the span is re-simulated with
// the sealed rows; at the target each peer sends its POST digest and the episode commits when they match. Anything
// else aborts the episode and cools rewinds down for a while.
#include "net/psx_netplay_rb.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "host/savestate.h"
#include "hw/cdrom.h"
#include "hw/gpu.h"
#include "hw/gte.h"
#include "hw/mdec.h"
#include "hw/spu.h"
#include "net/netplay_state_digest.h"
#include "net/psx_netplay.h"
#include "net/psx_netplay_sched.h"
#include "net/psx_snapshot_pc.h"
#include "net/qarn_protocol.h"
#include "net/qarn_rollback.h"
#include "net/qarn_session.h"
#include "runtime/boot_state.h"
#include "runtime/interrupts.h"
#include "runtime/interrupts_deps.h"
#include "runtime/memory.h"
#include "runtime/psx_cycles.h"
#include "runtime/scheduler.h"

namespace {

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

}  // namespace

struct PsxRbEngine {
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
    StashSeal stash_seal[8];
    StashBaseline stash_bl[8];
    // A peer's BEGIN of a later episode, heard while this side's episode still runs: followed once it has ended.
    StashBegin stash_begin;
    int32_t stash_begin_logged;
    // A peer's BEGIN whose load tick this side has not run yet: it joins once its sim tick has passed the load.
    StashBegin join;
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
    MediaCrc media_crc[kMediaCrcN];  // snapshots stored while media played, or matched with the host's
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
    uint32_t dense_fifo[kDenseMax];
    uint32_t dense_head, dense_n;

    // Boot tick-0 digest gate: tick 1 waits until every side reported the same core digest for tick 0.
    int32_t boot_dig0_local_valid, boot_dig0_peer_valid;
    uint32_t boot_dig0_local_core, boot_dig0_peer_core;
    uint32_t boot_dig0_last_rexmit_ms;
    int32_t boot_dig0_mismatch_logged;
    uint32_t boot_dig0_peers_passed;  // seats whose commit of a later tick came in: they have this side's tick 0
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

    PsxRbTotals totals;
};

namespace {

PsxRbEngine g_own;
PsxRbEngine* g = &g_own;

void rb_log(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void rb_log(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::fputs("vexlan: rb ", stderr);
    std::vfprintf(stderr, fmt, ap);
    std::fputc('\n', stderr);
    std::fflush(stderr);
    va_end(ap);
}

// Milliseconds of the library clock; 0 means unset, so a reading of 0 is stored as 1.
uint32_t now_ms() {
    const uint32_t t = rbe_mono_ms();
    return t ? t : 1;
}

bool elapsed(uint32_t since, uint32_t ms) {
    if (!since) return true;
    const uint32_t now = now_ms();
    return now < since || now - since >= ms;
}

QarnSession* session() { return g->bound && g->b.session ? *g->b.session : nullptr; }
CPUState* cpu() { return g->bound && g->b.cpu ? *g->b.cpu : nullptr; }
QarnInputHistory* hist() { return g->bound ? g->b.history : nullptr; }
QarnHashConfirm* hc() { return g->bound ? g->b.hash_confirm : nullptr; }

// The oldest tick whose inputs the history still holds: a tick QARN_IH_TICKS or more behind the newest one it holds
// shares its entries with newer ticks. Loading a snapshot before it would run ticks again whose inputs are gone, so
// no episode or realign loads there. 0 while everything is held (or no history is bound).
uint32_t input_reach_floor() {
    uint32_t newest = 0;
    if (!qarn_ih_newest_tick(hist(), &newest) || newest < uint32_t(QARN_IH_TICKS)) return 0;
    return newest - uint32_t(QARN_IH_TICKS - 1);
}

bool within_input_reach(uint32_t tick) { return tick >= input_reach_floor(); }
int slot_count_raw() { return g->bound && g->b.slot_count ? *g->b.slot_count : 0; }
int slot_count() {
    const int n = slot_count_raw();
    return n > 0 ? (n > 8 ? 8 : n) : 2;
}
int local_slot() { return g->bound && g->b.local_slot ? int(*g->b.local_slot) : -1; }
uint32_t sim_tick() { return session() ? qarn_session_sim_tick(session()) : 0; }
uint32_t phase() { return qarn_rb_get_phase(g->rb); }
uint32_t peer_seats() {
    const int n = slot_count();
    uint32_t mask = (1u << n) - 1;
    const int local = local_slot();
    if (local >= 0 && local < n) mask &= ~(1u << local);
    return mask;
}

int env_range(const char* name, int lo, int hi, int fallback) {
    const char* v = std::getenv(name);
    if (!v || !v[0]) return fallback;
    char* end = nullptr;
    const long n = std::strtol(v, &end, 10);
    return *end || n < lo || n > hi ? fallback : int(n);
}

// ---- resume PCs ----

// Two places in the game's code that are one resume point each: either PC is remembered as the second.
uint32_t title_alias(uint32_t pc) {
    switch (pc) {
    case 0x8006CD54u: return 0x8006CDA0u;
    case 0x800768C8u: return 0x80076880u;
    default: return pc;
    }
}

void note_good_bb_pc(uint32_t pc) {
    if (psx_snapshot_pc_resumable(pc)) g->last_good_bb_pc = title_alias(pc);
}

// ---- the machine ----

uint32_t integrity_a() { return g->b.integrity_a ? uint32_t(*g->b.integrity_a) : 0; }
uint32_t integrity_b() { return g->b.integrity_b ? uint32_t(*g->b.integrity_b) : 0; }

bool machine_save(uint32_t tick) {
    if (!g->snaps) return false;
    if (const PsxNetplayRbMachine* m = g->b.machine) return m->save && m->save(m->user, g->snaps, tick) == 1;
    return false;  // the emulated PS1 saves at a block edge (psx_netplay_poll_snap)
}

// The emulated PS1 as the snapshot of a tick left it, timing state included (a keyframe's as its sender stored it).
bool restore_machine(uint32_t tick, CPUState* c) {
    return psx_snapshot_ring_restore(g->snaps, tick, c, integrity_a(), integrity_b()) == 1;
}

bool machine_load(uint32_t tick) {
    if (!g->snaps) return false;
    if (const PsxNetplayRbMachine* m = g->b.machine) return m->load && m->load(m->user, g->snaps, tick) == 1;
    CPUState* c = cpu();
    if (!c || !g->b.integrity_a || !g->b.integrity_b) return false;
    g_spu_cd_restored = 0;
    if (!restore_machine(tick, c)) return false;
    psx_snapshot_cd_audio_after_load();
    gpu_vblank_release_present_flush_guard();
    gpu_vblank_clear_deferred_present();
    g->held_valid = 0;  // the next admission puts its inputs on before the guest resumes
    // The guest left the frame it was in: it resumes at the snapshot's PC once the next tick is admitted.
    g->resume_pending = 1;
    g->resume_pc = c->pc;
    note_good_bb_pc(c->pc);
    return true;
}

uint32_t machine_core() {
    if (const PsxNetplayRbMachine* m = g->b.machine) return m->core_digest ? m->core_digest(m->user) : 0;
    CPUState* c = cpu();
    if (!c) return 0;
    CPUState copy;
    psx_netplay_rb_cpu_for_present_digest(&copy, c);
    return netplay_core_digest(&copy);
}

uint32_t machine_av() {
    if (const PsxNetplayRbMachine* m = g->b.machine) return m->av_digest ? m->av_digest(m->user) : 0;
    return netplay_av_digest();
}

uint32_t machine_ext() {
    if (const PsxNetplayRbMachine* m = g->b.machine) return m->ext_digest ? m->ext_digest(m->user) : 0;
    return netplay_baseline_ext_digest();
}

// ---- inputs ----

// A wire input as a history frame: only a valid record of 8 bytes or more counts.
bool wire_frame(const QarnWireInput& in, uint32_t tick, QarnInputFrame* out) {
    if (!in.valid || in.length < 8) return false;
    PsxNetPad pad;
    std::memcpy(&pad, in.payload, sizeof pad);
    if (pad.kind >= 4) pad.kind = 0;
    pad.valid = 1;
    netplay_ih_pad_to_frame(&pad, tick, 0, out);
    return true;
}

bool peek_wire(int slot, uint32_t tick, QarnWireInput* out) {
    QarnSession* s = session();
    if (!s) return false;
    if (slot == local_slot()) return qarn_session_peek_input(s, slot, tick, out) != 0;
    return qarn_session_peek_remote_input(s, slot, tick, out) != 0;
}

bool same_input(const QarnInputFrame& a, const QarnInputFrame& b) {
    return a.buttons == b.buttons && a.stick_x == b.stick_x && a.stick_y == b.stick_y && a.pad_kind == b.pad_kind &&
           a.aux1 == b.aux1 && a.aux2 == b.aux2;
}

bool host_get_input_row(void* user, int slot, uint32_t tick, QarnInputFrame* out) {
    PsxRbEngine* saved = g;
    g = static_cast<PsxRbEngine*>(user);
    bool ok = false;
    QarnInputHistory* h = hist();
    // A tick the history no longer holds has no row: what its entry holds belongs to a newer tick, and a frame made
    // up for it (the idle pad) is not what the seat played; a promotion would overwrite the newer tick's frame.
    if (h && out && within_input_reach(tick)) {
        QarnWireInput in{};
        QarnInputFrame f{};
        if (slot >= 0 && peek_wire(slot, tick, &in) && wire_frame(in, tick, &f) && qarn_ih_promote(h, slot, &f)) {
            *out = f;
            ok = true;
        } else {
            ok = qarn_ih_get(h, slot, tick, out) || qarn_ih_invent_idle(h, slot, tick, out);
        }
    }
    g = saved;
    return ok;
}

int host_load_state(void* user, uint32_t tick) {
    auto* e = static_cast<PsxRbEngine*>(user);
    e->pending_load_tick = tick;
    e->pending_load_valid = 1;
    return 0;
}

int host_advance_sim(void*) { return 0; }

bool host_promote_gate(void* user) {
    const uint32_t* tick = static_cast<const uint32_t*>(user);
    return tick && hc() && qarn_hc_confirm_through(hc(), *tick);
}

void apply_frame(int slot, uint32_t sim, const QarnInputFrame& f) {
    if (!g->b.apply_frame) return;
    if (slot >= 0 && slot < 8) {
        g->on_pads[slot] = f;
        g->on_pads_tick[slot] = sim;
        g->on_pads_used[slot] = 1;
    }
    g->b.apply_frame(uint32_t(slot), sim, f.buttons, f.stick_x, f.stick_y, f.pad_kind, f.aux1, f.aux2);
}

// The emulated PS1 puts an admitted tick's inputs on the pads at the edge where the previous tick's snapshot is
// stored (psx_netplay_poll_snap), so the live run and a run loaded from that snapshot read them at the same point.
// After a load the guest resumes at that edge, so the inputs go on at once.
void admit_frame(int slot, uint32_t sim, const QarnInputFrame& f) {
    if (g->b.machine || g->resume_pending || slot < 0 || slot >= 8) {
        apply_frame(slot, sim, f);
        return;
    }
    if (!g->held_valid || g->held_tick != sim) {
        // The frontend wrote its own sample to the pads at the frame end: the pads go back to the admitted tick's
        // inputs until the next tick's go on.
        for (int s = 0; s < 8; s++)
            if (g->on_pads_used[s]) {
                const QarnInputFrame keep = g->on_pads[s];
                apply_frame(s, g->on_pads_tick[s], keep);
            }
        std::memset(g->held_slot_used, 0, sizeof g->held_slot_used);
        g->held_valid = 1;
        g->held_tick = sim;
    }
    g->held[slot] = f;
    g->held_slot_used[slot] = 1;
    g_psx_savestate_pending = 1;
}

void apply_held_frames() {
    if (!g->held_valid) return;
    g->held_valid = 0;
    for (int slot = 0; slot < 8; slot++)
        if (g->held_slot_used[slot]) apply_frame(slot, g->held_tick, g->held[slot]);
}

// ---- snapshots ----

uint32_t snap_interval() { return g->snap_interval ? g->snap_interval : 16; }

void pin_drop() {
    g->pin_valid = 0;
    g->pin_tick = 0;
    g->pin_size = 0;
}

void pin_free() {
    pin_drop();
    std::free(g->pin_data);
    g->pin_data = nullptr;
    g->pin_capacity = 0;
}

bool pin_holds(uint32_t tick) { return g->pin_valid && g->pin_tick == tick && g->pin_data && g->pin_size; }

// Pins a copy of `bytes` as the state of `tick`; no memory leaves the pin as it was.
bool pin_set(uint32_t tick, const uint8_t* bytes, uint64_t size) {
    if (size > g->pin_capacity) {
        auto* bigger = static_cast<uint8_t*>(std::malloc(size_t(size)));
        if (!bigger) return false;
        pin_free();
        g->pin_data = bigger;
        g->pin_capacity = size;
    }
    std::memcpy(g->pin_data, bytes, size_t(size));
    g->pin_valid = 1;
    g->pin_tick = tick;
    g->pin_size = size;
    return true;
}

// Pins the ring's snapshot of `tick`; a missing snapshot or no memory leaves the pin as it was.
bool pin_from_ring(uint32_t tick) {
    uint64_t size = 0;
    const uint8_t* bytes = rbe_snap_ring_peek(g->snaps, tick, &size);
    if (!bytes || !size || !pin_set(tick, bytes, size)) return false;
    rb_log("baseline pinned tick=%u bytes=%zu", tick, size_t(size));
    return true;
}

// Puts a copy of the pin back into the ring when the ring no longer holds its tick.
bool pin_to_ring(uint32_t tick) {
    if (rbe_snap_ring_has(g->snaps, tick)) return true;
    if (!pin_holds(tick) || !g->snaps) return false;
    auto* copy = static_cast<uint8_t*>(std::malloc(size_t(g->pin_size)));
    if (!copy) return false;
    std::memcpy(copy, g->pin_data, size_t(g->pin_size));
    return rbe_snap_ring_store(g->snaps, tick, copy, g->pin_size);
}

bool loadable(uint32_t tick) {
    return within_input_reach(tick) && (pin_holds(tick) || rbe_snap_ring_has(g->snaps, tick));
}

void dense_note(uint32_t tick) {
    if (!g->snap_dense) return;
    if (g->dense_n == g->snap_dense) {
        const uint32_t old = g->dense_fifo[g->dense_head];
        g->dense_head = (g->dense_head + 1) % kDenseMax;
        g->dense_n--;
        // The oldest dense snapshot makes room, unless loads still need it: the agreed watermark (no load goes below
        // it), the pinned tick, the load tick of the episode in progress, or the target of an episode given up at its
        // verify that a peer's COMMIT may still make the watermark.
        const bool agreed = g->agreed_valid && old == g->agreed_through;
        const bool episode = qarn_rb_is_active(g->rb) && old == qarn_rb_get_load_tick(g->rb);
        const bool maybe_watermark = g->unverified_epoch >= 0 && old == g->unverified_target;
        if (!agreed && !episode && !maybe_watermark && !(g->pin_valid && old == g->pin_tick))
            rbe_snap_ring_drop_tick(g->snaps, old);
    }
    g->dense_fifo[(g->dense_head + g->dense_n) % kDenseMax] = tick;
    g->dense_n++;
}

void note_media_snapshot(uint32_t tick);

void store_pending_save() {
    if (!g->pending_save_valid || !g->b.machine) return;
    g->pending_save_valid = 0;
    const uint32_t t = g->pending_save_tick;
    if (!machine_save(t)) return;
    if (g->pending_save_dense) dense_note(t);
    note_media_snapshot(t);
}

// ---- agreement ----

// Tells the peers how far this side knows the state to be shared; the pump repeats it while they lag.
void advertise_resolved(uint32_t tick) {
    if (tick == 0 || !g->rb) return;
    qarn_rb_set_peer_convergence(g->rb, tick);
    if (!session()) return;
    for (int i = 0; i < 3; i++) qarn_session_send_rb_resolved(session(), tick);
    g->local_advertised_through = tick;
    g->resolved_hb_ms = now_ms();
}

// A committed episode: every tick through `through` is settled on every peer.
void set_agreed(uint32_t through, uint32_t span_lo) {
    g->agreed_valid = 1;
    g->agreed_through = through;
    g->agreed_span_lo = span_lo;
    g->committed_valid = 1;
    g->committed_through = through;
    g->commit_ms = now_ms();
    if (hc()) qarn_hc_prime_after(hc(), through);
    advertise_resolved(through);
}

bool confirmed(uint32_t tick) { return hc() && qarn_hc_confirm_through(hc(), tick); }

// Live confirmation: the peers' digests matched this side's through the hash tables' resolved tick, so the newest
// interval snapshot at or below it holds a state every peer shares. The watermark rises there (it may start here:
// matched digests are better evidence than none). The hash tables are left as they are: the ticks after it are still
// being matched.
void advance_agreed_from_hc() {
    QarnHashConfirm* h = hc();
    if (!h || !g->snaps || !rbe_snap_ring_count(g->snaps) || qarn_rb_is_active(g->rb)) return;
    if (g->pending_load_valid || g->live_realign_pending || g->resume_pending) return;
    if (g->commit_ms && !elapsed(g->commit_ms, kPostCommitHoldoffMs)) return;
    const uint32_t resolved = qarn_hc_resolved_through(h);
    if (!qarn_hc_confirm_through(h, resolved)) return;
    if (g->agreed_valid && resolved <= g->agreed_through) return;
    const uint32_t newest = rbe_snap_ring_newest_tick(g->snaps);
    const uint32_t oldest = rbe_snap_ring_oldest_tick(g->snaps);
    const uint32_t iv = snap_interval();
    for (uint32_t v = resolved < newest ? resolved : newest; v >= oldest; v--) {
        if (g->agreed_valid && v <= g->agreed_through) return;
        if (rbe_snap_ring_has(g->snaps, v) && (iv <= 1 || v % iv == 0)) {
            rb_log("agreed ADVANCE %u\u2192%u (hc=%u live confirm)", g->agreed_valid ? g->agreed_through : 0, v,
                   resolved);
            g->agreed_valid = 1;
            g->agreed_through = g->agreed_span_lo = v;
            if (g->fork_cap && g->fork_cap <= v) {
                rb_log("fork cap %u retired (agreed %u live confirm)", g->fork_cap, v);
                g->fork_cap = 0;
            }
            advertise_resolved(v);
            return;
        }
        if (v == 0) return;
    }
}

bool shared_snapshot(uint32_t v) {
    if (!rbe_snap_ring_has(g->snaps, v) || !within_input_reach(v)) return false;
    if (g->agreed_valid && v == g->agreed_through) return true;  // every peer keeps its committed tip
    if (g->grid_only && v % snap_interval() != 0) return false;
    if (g->agreed_valid && v >= g->agreed_span_lo && v <= g->agreed_through) return true;
    return confirmed(v);
}

// The newest snapshot below the mismatch that every peer holds in the same state.
bool choose_load_tick(uint32_t m, uint32_t* out) {
    if (!g->snaps || !rbe_snap_ring_count(g->snaps) || m == 0) return false;
    if (hc()) qarn_hc_heal_stale_gap(hc());
    // Never below the committed tip: peers take a BEGIN that loads there for a stale one.
    uint32_t oldest = std::max(rbe_snap_ring_oldest_tick(g->snaps), input_reach_floor());
    if (g->agreed_valid && g->agreed_through > oldest) oldest = g->agreed_through;
    uint32_t top = m - 1;
    if (g->fork_cap && top >= g->fork_cap) {
        if (g->fork_cap - 1 < oldest) return false;
        top = g->fork_cap - 1;
    }
    if (top < oldest) return false;
    for (uint32_t v = top;; v--) {
        if (shared_snapshot(v)) {
            *out = v;
            return true;
        }
        if (v == 0 || v <= oldest) return false;
    }
}

// The load tick of a keyframe episode: every peer loads the host's snapshot of it, so it need not be one the
// peers are known to share. The newest snapshot below the mismatch on the movie's grid, one stored or matched during
// media, or a shared one; never below the committed tip (peers take a BEGIN that loads there for a stale one).
bool media_crc_has(uint32_t tick);

bool choose_media_load(uint32_t m, uint32_t* out) {
    if (!g->snaps || !rbe_snap_ring_count(g->snaps) || m == 0) return false;
    uint32_t floor = std::max(rbe_snap_ring_oldest_tick(g->snaps), input_reach_floor());
    if (g->committed_valid && g->committed_through > floor) floor = g->committed_through;
    const uint32_t f = g->fmv_snap_interval;
    for (uint32_t v = m - 1; v >= floor; v--) {
        if (rbe_snap_ring_has(g->snaps, v) && (f <= 1 || v % f == 0 || media_crc_has(v) || shared_snapshot(v))) {
            *out = v;
            return true;
        }
        if (v == 0) break;
    }
    return false;
}

// BEGIN flags: bit 0 a light tip, bit 2 a media keyframe episode.
uint8_t begin_flags() {
    return uint8_t((qarn_rb_get_corr_flags(g->rb) & 1) | (g->media_kf_episode ? kBeginMediaKf : 0));
}

// ---- episode wire state ----

void clear_episode_wire_state() {
    const uint32_t epoch = qarn_rb_get_epoch_id(g->rb);
    qarn_rb_quorum_reset(&g->bl_q, peer_seats(), epoch);
    g->local_baseline_sent = g->local_baseline_ready_sent = 0;
    g->local_baseline_digest = g->local_baseline_av = g->local_baseline_ext = 0;
    g->peer_baseline_ok = g->peer_baseline_ready = 0;
    g->peer_baseline_digest = g->peer_baseline_av = g->peer_baseline_ext = 0;
    g->last_baseline_burst_ms = 0;
    g->last_seal_rexmit_ms = g->last_begin_rexmit_ms = 0;
    g->local_post_sent = 0;
    g->post_target = g->post_digest = g->post_av = 0;
    g->last_post_ms = g->verify_wait_ms = 0;
    g->episode_snap_applied = g->episode_baseline_matched = 0;
}

void clear_tip_extend() {
    g->tip_hold_rereplay_pending = 0;
    g->tip_hold_rereplay_from = g->tip_hold_rereplay_mismatch = 0;
    g->tip_extend_from_tick = 0;
    g->tip_extend_rereplay = 0;
    g->tip_extend_prime_tick = 0;
    g->resim_audit_valid = 0;
    g->abandon_commit_at = 0;
}

void episode_reset_controller() {
    qarn_rb_session_reset(g->rb);
    clear_episode_wire_state();
    clear_tip_extend();
    g->own_episode = 0;
    g->pending_load_valid = 0;
    g->peer_ahead_light_episode = 0;  // however the episode ended
}

void set_phase(uint32_t p) {
    qarn_rb_set_phase(g->rb, p);
    g->phase_since_ms = now_ms();
}

void send_sync(uint8_t kind, uint32_t epoch, uint32_t t1, uint32_t t2, uint32_t t3, int32_t slot, uint8_t flags,
               int times) {
    for (int i = 0; i < times && session(); i++)
        qarn_session_send_rb_sync(session(), epoch, t1, t2, t3, uint8_t(slot < 0 ? 0 : slot), kind, flags);
}

void export_local_seals() {
    QarnSession* s = session();
    const int local = local_slot();
    if (!s || !g->rb || local < 0) return;
    QarnInputFrame rows[24];
    for (uint32_t first = 0;; first += 24) {
        uint32_t n = 0;
        if (!qarn_rb_export_seal_rows_chunk(g->rb, local, first, 24, rows, &n) || n == 0) break;
        qarn_session_send_rb_seal_rows(s, qarn_rb_get_epoch_id(g->rb), qarn_rb_get_seal_base_tick(g->rb),
                                       qarn_rb_get_target_tick(g->rb), uint8_t(local), first, rows, n);
        if (n < 24) break;
    }
}

void apply_stashed_seals() {
    const uint32_t epoch = qarn_rb_get_epoch_id(g->rb);
    for (StashSeal& e : g->stash_seal) {
        if (!e.used || e.epoch != epoch) continue;
        e.used = 0;
        qarn_rb_apply_peer_seal_rows(g->rb, e.epoch, e.base, e.target, e.seat, e.first, e.rows, e.count);
    }
}

void enter_awaiting_baseline() {
    const uint32_t load = qarn_rb_get_load_tick(g->rb);
    set_phase(QARN_RB_AWAIT_BASELINE);
    g->local_baseline_sent = g->local_baseline_ready_sent = 0;
    g->episode_snap_applied = 0;
    g->pending_load_tick = load;
    g->pending_load_valid = 1;
    rb_log("episode load_tick=%u (snap pending)", load);
}

void maybe_enter_baseline_phase() {
    if (phase() == QARN_RB_BEGUN && qarn_rb_all_peer_seal_rows_complete(g->rb)) enter_awaiting_baseline();
}

// ---- abort and commit ----

void end_media_kf_episode();
void heal_episode_done(uint32_t tip);
void apply_stashed_begin();

void drop_stashed_begin() {
    g->stash_begin = StashBegin{};
    g->stash_begin_logged = 0;
}

void abort_episode(const char* reason, uint32_t cls, bool tell_peers) {
    if (!qarn_rb_is_active(g->rb)) return;
    const uint32_t epoch = qarn_rb_get_epoch_id(g->rb);
    const uint32_t mismatch = qarn_rb_get_mismatch_tick(g->rb);
    const uint32_t load = qarn_rb_get_load_tick(g->rb);
    rb_log("abort epoch=%u load=%u mismatch=%u class=%u (%s)", epoch, load, mismatch, cls, reason);
    const bool posted = phase() == QARN_RB_VERIFY && g->local_post_sent;
    g->unverified_epoch = posted ? int32_t(epoch) : -1;
    g->unverified_target = posted ? g->post_target : 0;
    g->unverified_load = posted ? load : 0;
    // The third field names the tick this side realigns at (0: none), so the peer can realign to the same place.
    if (tell_peers) send_sync(kAbort, epoch, load, mismatch, g->abort_realign_tick, local_slot(), uint8_t(cls), 3);
    g->abort_realign_tick = 0;
    g->last_abort_epoch = int32_t(epoch);
    end_media_kf_episode();
    qarn_rb_set_phase(g->rb, QARN_RB_CLOSING);
    const bool loaded = g->episode_snap_applied;
    episode_reset_controller();
    g->ownership_skip_snap = 0;
    g->replay_catchup_cap = 0;
    g->ownership_chain_hops = g->ownership_chain_origin_tip = 0;
    g->totals.aborted++;
    const uint32_t s = sim_tick();
    const uint32_t cool = kCooldown[cls > 3 ? 3 : cls];
    if (cool && s + cool > g->rewind_cooldown_until) g->rewind_cooldown_until = s + cool;
    // The correction this episode was for is still owed: retry it (a loaded snapshot has already moved the tick
    // back, and the ticks from there on are run again live in any case).
    if (!loaded && mismatch && (!g->deferred_valid || mismatch < g->deferred_tick)) {
        g->deferred_valid = 1;
        g->deferred_tick = mismatch;
        g->deferred_slot = -1;
    }
}

void finalize_tip_hold(const char* how);

// The sealed rows of load + 1 .. through are what every peer played: the history keeps them as confirmed.
void promote_sealed_rows(uint32_t load, uint32_t through) {
    QarnInputHistory* h = hist();
    if (!h) return;
    for (int slot = 0; slot < slot_count(); slot++)
        for (uint32_t t = load + 1; t <= through; t++) {
            QarnInputFrame f{};
            if (qarn_rb_get_sealed_frame(g->rb, slot, t, &f)) {
                f.predicted = 0;
                qarn_ih_promote(h, slot, &f);
            }
        }
}

// The peers agree on the episode's tip: it becomes the agreed watermark and live play runs on while the episode's
// sealed inputs stay open (phase 5); `finalize_tip_hold` commits when the pump's release rules say so.
bool enter_tip_hold(const char* how) {
    const uint32_t target = qarn_rb_get_target_tick(g->rb);
    const uint32_t load = qarn_rb_get_load_tick(g->rb);
    const bool posted = g->local_post_sent != 0;
    const uint32_t post_target = g->post_target ? g->post_target : target;
    g->replay_catchup_cap = 0;
    g->ownership_chain_hops = g->ownership_chain_origin_tip = 0;
    if (!qarn_rb_enter_tip_hold(g->rb)) return false;
    if (g->tip_extend_prime_tick) g->totals.rereplays_matched++;
    qarn_rb_commit_promote_sealed(g->rb);
    promote_sealed_rows(load, target);
    set_agreed(target, load);
    // Peers still verifying learn of the match from the RESOLVED; the POST goes with it for those who lost it.
    if (QarnSession* s = session()) {
        for (int i = 0; i < 8; i++) {
            qarn_session_send_rb_resolved(s, target);
            if (posted)
                qarn_session_send_rb_post(s, qarn_rb_get_epoch_id(g->rb), post_target, g->post_digest, g->post_av, 1);
        }
    }
    const uint32_t sim = sim_tick();
    const uint32_t runway = qarn_rb_get_tip_runway(g->rb);
    g->tip_hold_until = (session() && sim > target ? sim : target) + runway;
    g->tip_hold_quiet_t0_ms = 0;
    g->tip_hold_block_quiet = 0;
    g->tip_hold_coalesce_n = 0;
    g->tip_hold_rereplay_pending = 0;
    g->tip_hold_rereplay_from = g->tip_hold_rereplay_mismatch = 0;
    g->tip_hold_logged_tick = 0;
    g->tip_hold_enter_ms = now_ms();
    if (posted && g->verify_wait_ms && g->rtt_ema_ms <= 3) {
        const uint32_t waited = now_ms() - g->verify_wait_ms;
        if (waited >= 4 && waited <= 2000) g->rtt_ema_ms = waited;
    }
    g->local_post_sent = 0;
    g->post_target = g->post_digest = g->post_av = 0;
    g->last_post_ms = g->verify_wait_ms = 0;
    rb_log("tip-hold through=%u until=%u invent_slack=%u (%s)", target, g->tip_hold_until,
           qarn_rb_get_tip_seal_slack(g->rb), how);
    // A post-movie heal only installs the host's keyframe: it goes to live play at its tip without a hold window.
    if (g->post_fmv_heal_kf) finalize_tip_hold("heal: no hold window");
    return true;
}

void note_deferred(uint32_t tick, int slot);

// A committed episode: the streaks and caps that episodes ending apart build up start again.
void clear_commit_streaks() {
    g->totals.committed++;
    g->mismatch_streak = 0;
    g->fork_cap = g->fork_streak = g->fork_streak_tick = 0;
    g->resim_diverge_tick = g->resim_diverge_streak = 0;
    g->fork_attempt_tick = g->fork_failures = 0;
    g->grid_only = 0;
}

// Ends a tip-hold: the tip is committed on this side and the peers are told.
void finalize_tip_hold(const char* how) {
    if (!qarn_rb_is_tip_holding(g->rb)) return;
    const uint32_t epoch = qarn_rb_get_epoch_id(g->rb);
    uint32_t target = qarn_rb_get_target_tick(g->rb);
    const uint32_t load = qarn_rb_get_load_tick(g->rb);
    // A re-run still owed from below the tip: only the ticks before it are settled.
    const uint32_t r = g->tip_hold_rereplay_pending ? g->tip_hold_rereplay_from : 0;
    uint32_t owed = 0;
    const int owed_slot = qarn_rb_get_corrected_slot(g->rb);
    if (r > 0 && r < target) {
        rb_log("tip-hold commit clamp %u\u2192%u (deferred extension dropped)", target, r);
        target = r;
        owed = g->tip_hold_rereplay_mismatch;
    }
    // The watermark has stood at the tip since the hold began, and the ticks run live during the hold have been
    // compared as they ran. When the peers' digests of one of them differ, the hash tables keep it: primed again
    // they would forget a divergence that the ticks run from here on may never show them.
    uint32_t m = 0;
    if (g->agreed_valid && g->agreed_through == target && hc() && qarn_hc_peek_mismatch(hc(), &m, nullptr, nullptr) &&
        m > target) {
        g->commit_ms = now_ms();
        advertise_resolved(target);
    } else {
        set_agreed(target, load);
    }
    g->last_commit_epoch = int32_t(epoch);
    g->last_commit_tick = target;
    if (g->stash_begin.used && g->stash_begin.epoch == epoch) drop_stashed_begin();
    send_sync(kCommit, epoch, target, load, 0, local_slot(), 0, 3);
    rb_log("episode commit through=%u epoch=%u (tip-hold; %s)", target, epoch, how);
    g->tip_hold_until = g->tip_hold_enter_ms = g->tip_hold_quiet_t0_ms = 0;
    g->tip_hold_block_quiet = 0;
    g->tip_hold_coalesce_n = 0;
    const bool heal = g->post_fmv_heal_kf != 0;
    end_media_kf_episode();
    episode_reset_controller();
    pin_drop();
    clear_commit_streaks();
    if (heal) heal_episode_done(target);
    // The corrections the dropped extension took in were run live on predictions: they are owed again.
    if (owed > target) note_deferred(owed, owed_slot);
}

void note_deferred(uint32_t tick, int slot);

// ---- realign ----

bool below_cap(uint32_t tick) { return !g->fork_cap || tick < g->fork_cap; }

void raise_cooldown(uint32_t until, const char* why) {
    if (until > g->rewind_cooldown_until) g->rewind_cooldown_until = until;
    g->promote_sweep = 1;
    rb_log("rewind cooldown until sim=%u (%s)", g->rewind_cooldown_until, why);
}

// A tick both peers are known to hold in the same state, to go on from after a divergence: the episode's load tick
// when its baselines matched (pinned, or still in the ring), else the committed tip, else the newest snapshot below
// the fork cap.
bool pick_realign_tip(uint32_t* out) {
    if (!g->snaps) return false;
    if (g->episode_baseline_matched && qarn_rb_is_active(g->rb)) {
        const uint32_t load = qarn_rb_get_load_tick(g->rb);
        if (below_cap(load) && loadable(load)) {
            *out = load;
            return true;
        }
    }
    if (g->agreed_valid && below_cap(g->agreed_through) && rbe_snap_ring_has(g->snaps, g->agreed_through) &&
        within_input_reach(g->agreed_through)) {
        *out = g->agreed_through;
        return true;
    }
    if (!g->fork_cap || !rbe_snap_ring_count(g->snaps)) return false;
    const uint32_t oldest = std::max(rbe_snap_ring_oldest_tick(g->snaps), input_reach_floor());
    for (uint32_t v = g->fork_cap - 1; v != 0xFFFFFFFFu && v >= oldest; v--) {
        if (rbe_snap_ring_has(g->snaps, v)) {
            rb_log("realign tip below fork cap %u → %u", g->fork_cap, v);
            *out = v;
            return true;
        }
    }
    return false;
}

// Everything known about ticks after a realign tick came from runs that are now undone.
void realign_invalidate_evidence(uint32_t tick) {
    if (hc()) qarn_hc_prime_after(hc(), tick);
    if (g->agreed_valid && g->agreed_through > tick) g->agreed_through = tick;
    if (g->agreed_valid && g->agreed_span_lo > tick) g->agreed_span_lo = tick;
    if (g->committed_valid && g->committed_through > tick) g->committed_through = tick;
    if (g->peer_resolved_through > tick) g->peer_resolved_through = tick;
    for (uint32_t& f : g->peer_frontier)
        if (f > tick) f = tick;
    if (g->local_advertised_through > tick) g->local_advertised_through = tick;
    const uint32_t before = rbe_snap_ring_count(g->snaps);
    rbe_snap_ring_drop_after(g->snaps, tick);
    if (g->pin_valid && g->pin_tick > tick) pin_drop();
    rb_log("realign evidence clamp tick=%u (snaps_dropped=%u)", tick, before - rbe_snap_ring_count(g->snaps));
}

// Loads the snapshot of `tick` at the next safe point while the session stays live: the ticks after it run again
// with the inputs known by then. The tick moves back at the load, so a frame in progress still ends as admitted.
bool schedule_live_realign(uint32_t tick, const char* reason) {
    if (!g->snaps || !loadable(tick)) {
        rb_log("realign SKIPPED tick=%u — snap missing (%s)", tick, reason);
        return false;
    }
    g->pending_load_tick = tick;
    g->pending_load_valid = 1;
    g->live_realign_pending = 1;
    realign_invalidate_evidence(tick);
    g->totals.realigned++;
    rb_log("realign queued tick=%u → sim=%u pin=%d (%s)", tick, tick + 1, rbe_snap_ring_has(g->snaps, tick) ? 0 : 1,
           reason);
    return true;
}

void record_desync(uint32_t tick, uint32_t local, uint32_t peer) {
    if (g->desync) return;
    g->desync = 1;
    g->desync_tick = tick;
    g->desync_local = local;
    g->desync_peer = peer;
}

// An episode whose peers disagree (their baselines after the load, or their POST digests at the target): it is
// aborted and both peers go on from a tick they share. Repeated disagreement at one place cools rewinds down for
// longer, and a fork that keeps coming back stops the rollbacks there for good.
void note_diverged_episode();

void abort_episode_realign(const char* reason, uint32_t local, uint32_t peer) {
    note_diverged_episode();
    const uint32_t s = sim_tick();
    const bool baseline = std::strstr(reason, "baseline") != nullptr;
    const bool post = std::strstr(reason, "post ") != nullptr;
    const uint32_t load = qarn_rb_get_load_tick(g->rb);
    if (baseline && load != 0 && below_cap(load)) {
        g->fork_cap = load;
        rb_log("fork cap — next load must be < %u (baseline mismatch there)", load);
    }
    uint32_t target = 0;
    const bool have_target = pick_realign_tip(&target);
    if (post) {
        // The peers loaded the same state and ran the same inputs, yet ended apart: a second time for the same
        // mismatch the difference is not the inputs' doing, and rolling back again will not repair it.
        const uint32_t m = qarn_rb_get_mismatch_tick(g->rb);
        if (m != 0 && m == g->resim_diverge_tick) {
            g->resim_diverge_streak++;
        } else {
            g->resim_diverge_tick = m;
            g->resim_diverge_streak = 1;
        }
        if (g->resim_diverge_streak >= 2) {
            rb_log("DESYNC \u2014 resim diverge storm sim=%u (%u\u00d7 same tick; matched baseline nondeterminism) "
                   "\u2014 keep-live, cooldown %u ticks",
                   m, g->resim_diverge_streak, kDesyncCooldown);
            record_desync(m, local, peer);
            if (have_target) g->abort_realign_tick = target;
            abort_episode(reason, 2, true);
            g->unverified_epoch = -1;
            if (have_target) schedule_live_realign(target, "resim diverge storm");
            raise_cooldown(s + kDesyncCooldown, "DESYNC resim diverge storm");
            return;
        }
    }
    if (baseline) {
        const uint32_t fork = g->fork_cap ? g->fork_cap : target;
        if (g->fork_streak && fork == g->fork_streak_tick) {
            if (++g->fork_streak > 3) {
                rb_log("DESYNC — unrecoverable fork at tick=%u (%u consecutive baseline mismatches: %s) — keep-live, "
                       "cooldown %u ticks",
                       have_target ? target : fork, g->fork_streak, reason, 600u);
                record_desync(load, local, peer);
                abort_episode(reason, 2, true);
                raise_cooldown(s + 600, "DESYNC fork storm");
                return;
            }
        } else {
            g->fork_streak_tick = fork;
            g->fork_streak = 1;
        }
    } else if (!g->fork_cap) {
        g->fork_streak = g->fork_streak_tick = 0;
    }
    if (!have_target) {
        g->mismatch_streak++;
        if (baseline) rb_log("realign SKIPPED — no snap below fork cap %u (%s); keep-live", g->fork_cap, reason);
        record_desync(post ? qarn_rb_get_target_tick(g->rb) : load, local, peer);
        abort_episode(reason, 3, true);
        raise_cooldown(s + kCooldown[3], reason);
        return;
    }
    uint32_t cls = 1;
    if (post) {
        cls = 0;
        g->mismatch_streak = 0;
    } else if (baseline) {
        cls = ++g->mismatch_streak > 1 ? 2 : 1;
    } else {
        g->mismatch_streak = 0;
    }
    g->abort_realign_tick = target;
    abort_episode(reason, cls, true);
    g->unverified_epoch = -1;  // the peers disagreed at the target: no peer commits it
    schedule_live_realign(target, reason);
    char summary[160];
    std::snprintf(summary, sizeof summary, "%s (live=%u streak=%u class=%u)", reason, s, g->mismatch_streak, cls);
    if (cls == 0) {
        g->rewind_cooldown_until = 0;
        rb_log("rewind cooldown cleared (%s)", summary);
    } else {
        raise_cooldown(s + kCooldown[cls], summary);
    }
}

// A peer aborted the episode and realigned at `tick`: this side goes on from the newest snapshot it holds at or
// below that tick (and below the fork cap). `applied`: this side had loaded the episode's snapshot.
bool honor_peer_abort_realign(uint32_t tick, bool applied) {
    if (tick == 0 || !g->rb || !g->snaps || g->fork_cap == 1 || !rbe_snap_ring_count(g->snaps)) return false;
    const uint32_t oldest = rbe_snap_ring_oldest_tick(g->snaps);
    uint32_t n = g->fork_cap && tick >= g->fork_cap ? g->fork_cap - 1 : tick;
    while (!loadable(n)) {
        if (n == 0 || n <= oldest) return false;
        n--;
    }
    const uint32_t s = sim_tick();
    if (g->agreed_valid && tick < g->agreed_through) {
        rb_log("peer abort realign honor %u (snap=%u, agreed was %u — unilateral tip rolled back)", tick, n,
               g->agreed_through);
        g->agreed_through = tick;
        if (g->agreed_span_lo > n) g->agreed_span_lo = n;
        if (g->committed_valid && g->committed_through > tick) g->committed_through = tick;
        qarn_rb_demote_resolved_through(g->rb, tick);
    } else if (applied) {
        rb_log("peer abort realign follow %u (snap=%u)", tick, n);
    } else if (session() && s > n + 1) {
        rb_log("peer abort realign live-ahead %u (snap=%u live=%u)", tick, n, s);
    } else {
        return false;
    }
    return schedule_live_realign(n, "peer abort realign");
}

// A peer committed the episode this side gave up at its target: that peer matched this side's POST, so both ran
// the same span and every tick up to the target is settled here too. An own episode that would load below it can no
// longer be followed and gives way.
void adopt_peer_commit(uint32_t epoch, uint32_t target) {
    const uint32_t load = g->unverified_load;
    g->unverified_epoch = -1;
    if (!g->agreed_valid || target > g->agreed_through) set_agreed(target, load);
    g->last_commit_epoch = int32_t(epoch);
    g->last_commit_tick = target;
    g->totals.committed++;
    g->mismatch_streak = 0;
    g->grid_only = 0;
    if (g->deferred_valid && g->deferred_tick <= target) g->deferred_valid = 0;
    rb_log("episode commit through=%u epoch=%u (peer COMMIT after this side gave up)", target, epoch);
    if (qarn_rb_is_active(g->rb) && qarn_rb_get_load_tick(g->rb) < target) {
        const uint32_t mismatch = qarn_rb_get_mismatch_tick(g->rb);
        abort_episode("loads below the committed tip", 0, true);
        g->totals.aborted--;
        if (mismatch > target) note_deferred(mismatch, -1);
    }
}

// ---- baselines ----

void send_baseline(uint32_t ready) {
    if (!session() || !g->rb || !g->local_baseline_sent) return;
    qarn_session_send_rb_baseline(session(), qarn_rb_get_epoch_id(g->rb), qarn_rb_get_load_tick(g->rb),
                                  g->local_baseline_digest, ready, g->local_baseline_av, g->local_baseline_ext);
    if (ready) g->local_baseline_ready_sent = 1;
}

void baseline_burst(uint32_t ready) {
    if (!elapsed(g->last_baseline_burst_ms, kResendMs)) return;
    g->last_baseline_burst_ms = now_ms();
    for (uint32_t i = 0; i < kBurst; i++) send_baseline(ready);
}

void rb_bl_publish() {
    g->peer_baseline_ok = qarn_rb_quorum_complete(&g->bl_q);
    g->peer_baseline_ready = qarn_rb_quorum_all_ready(&g->bl_q);
    if (!g->peer_baseline_ok || !g->local_baseline_sent) return;
    const uint32_t local[4] = {g->local_baseline_digest, g->local_baseline_av, g->local_baseline_ext, 0};
    uint32_t row[4] = {};
    int first = -1;
    qarn_rb_quorum_view(&g->bl_q, local, row, &first);
    g->peer_baseline_digest = row[0];
    g->peer_baseline_av = row[1];
    g->peer_baseline_ext = row[2];
}

void maybe_send_baseline() {
    if (!session() || !g->rb || !g->episode_snap_applied || g->pending_load_valid) return;
    if (!g->local_baseline_sent) {
        g->local_baseline_digest = machine_core();
        g->local_baseline_av = machine_av();
        g->local_baseline_ext = machine_ext();
        g->local_baseline_sent = 1;
        g->last_baseline_burst_ms = 0;
        baseline_burst(0);
        rb_log("baseline sent load=%u core=%08x av=%08x ext=%08x", qarn_rb_get_load_tick(g->rb),
               g->local_baseline_digest, g->local_baseline_av, g->local_baseline_ext);
        rb_bl_publish();
        return;
    }
    // Every peer waits for everyone's baseline; once all are in, a ready baseline tells the others so, and the
    // bursts go on while anyone may still be waiting.
    const uint32_t p = phase();
    if (g->peer_baseline_ok && p >= QARN_RB_AWAIT_BASELINE && p <= QARN_RB_REPLAY) baseline_burst(1);
    else if (!g->peer_baseline_ok) baseline_burst(0);
}

void enter_verify_at_tip(uint32_t target);

void maybe_enter_replay() {
    if (phase() != QARN_RB_AWAIT_BASELINE || !g->episode_snap_applied || !g->local_baseline_sent ||
        !g->peer_baseline_ok || !qarn_rb_all_peer_seal_rows_complete(g->rb))
        return;
    const char* differs = g->peer_baseline_digest != g->local_baseline_digest ? "core"
                          : g->peer_baseline_av != g->local_baseline_av   ? "av"
                          : g->peer_baseline_ext != g->local_baseline_ext ? "ext"
                                                                          : nullptr;
    if (differs) {
        char reason[96];
        std::snprintf(reason, sizeof reason, "baseline %s mismatch local=%08x peer=%08x", differs,
                      g->local_baseline_digest, g->peer_baseline_digest);
        abort_episode_realign(reason, g->local_baseline_digest, g->peer_baseline_digest);
        return;
    }
    g->episode_baseline_matched = 1;
    set_phase(QARN_RB_REPLAY);
    g->replay_progress_ms = now_ms();
    g->last_baseline_burst_ms = 0;
    baseline_burst(1);
    const uint32_t load = qarn_rb_get_load_tick(g->rb);
    const uint32_t target = qarn_rb_get_target_tick(g->rb);
    rb_log("replay load=%u target=%u", load, target);
    // Nothing to re-run (a heal that only installs a keyframe): the loaded state is the tip.
    if (target <= load) enter_verify_at_tip(load);
}

void accept_peer_baseline(int seat, uint32_t epoch, uint32_t load, uint32_t core, uint32_t flags, uint32_t av,
                          uint32_t ext) {
    if (g->bl_q.epoch != epoch) qarn_rb_quorum_reset(&g->bl_q, peer_seats(), epoch);
    if (seat < 0 || seat > 7 || !((peer_seats() >> seat) & 1)) seat = qarn_rb_quorum_sole_seat(peer_seats());
    if (load != qarn_rb_get_load_tick(g->rb)) return;
    const uint32_t row[4] = {core, av, ext, 0};
    qarn_rb_quorum_note(&g->bl_q, seat, epoch, row, int(flags & 1));
    rb_bl_publish();
    maybe_send_baseline();
    maybe_enter_replay();
}

// ---- POST ----

void send_post() {
    if (!session() || !g->local_post_sent) return;
    qarn_session_send_rb_post(session(), qarn_rb_get_epoch_id(g->rb), g->post_target, g->post_digest, g->post_av, 0);
    g->last_post_ms = now_ms();
}

void enter_verify_at_tip(uint32_t target) {
    set_phase(QARN_RB_VERIFY);
    g->post_target = target;
    g->post_digest = machine_core();
    g->post_av = machine_av();
    g->local_post_sent = 1;
    g->verify_wait_ms = now_ms();
    for (uint32_t i = 0; i < 3; i++) send_post();
    rb_log("verify target=%u core=%08x", target, g->post_digest);
}

void ownership_on_post_match(uint32_t tip);

void accept_peer_post(uint32_t epoch, uint32_t tip, uint32_t digest, uint32_t av) {
    if (int32_t(epoch) == g->last_commit_epoch) {
        // A peer still waiting for the verify of an episode this side has committed: it missed the COMMITs.
        send_sync(kCommit, epoch, g->last_commit_tick, 0, 0, local_slot(), 0, 1);
        return;
    }
    if (phase() != QARN_RB_VERIFY || epoch != qarn_rb_get_epoch_id(g->rb) || tip != g->post_target) return;
    const uint32_t waited = now_ms() - g->verify_wait_ms;
    if (waited < 2000) g->rtt_ema_ms = g->rtt_ema_ms ? (g->rtt_ema_ms * 7 + waited) / 8 : waited;
    // The picture counts as much as the core: equal machines whose GPU state or VRAM differs have parted too.
    if (digest != g->post_digest || av != g->post_av) {
        const bool core = digest != g->post_digest;
        const uint32_t local = core ? g->post_digest : g->post_av, peer = core ? digest : av;
        char reason[96];
        std::snprintf(reason, sizeof reason, "post %s diverge local=%08x peer=%08x", core ? "core" : "av", local, peer);
        rb_log("POST diverge target=%u %s local=%08x peer=%08x", tip, core ? "core" : "av", local, peer);
        abort_episode_realign(reason, local, peer);
        return;
    }
    ownership_on_post_match(tip);
}

// ---- peers' RESOLVED ----

// A peer says every tick through `tick` is settled on its side (an episode it committed, or digests it matched).
// The peers' resolved tick is the lowest over the peer seats; a seat not heard from holds it at 0.
void apply_peer_resolved(int seat, uint32_t tick) {
    if (tick == 0 || !g->rb) return;
    const uint32_t mask = peer_seats();
    uint32_t value = tick;
    if (mask) {
        if (seat < 0 || seat > 7 || !((mask >> seat) & 1)) {
            seat = qarn_rb_quorum_sole_seat(mask);  // with one peer seat, that seat sent it
            if (seat < 0) return;
        }
        if (tick > g->peer_frontier[seat]) g->peer_frontier[seat] = tick;
        for (int i = 0; i < 8; i++)
            if (((mask >> i) & 1) && g->peer_frontier[i] < value) value = g->peer_frontier[i];
        if (value == 0) return;
    }
    if (value > g->peer_resolved_through) g->peer_resolved_through = value;
    qarn_rb_set_peer_convergence(g->rb, value);
    // Every peer has resolved through this side's tip: their POST must have matched (this side's copy may be lost).
    // The way on from the match is decided as for a match seen here, so both sides take the same one (a peer that
    // went to live play or hopped holds no tip open for this side).
    if (phase() == QARN_RB_VERIFY && g->local_post_sent && value >= g->post_target) {
        rb_log("verify accept peer RESOLVED tip=%u (local_post=%08x \u2014 POST may have been lost)", g->post_target,
               g->post_digest);
        ownership_on_post_match(g->post_target);
    }
}

// ---- tip extension and re-replay ----

bool fmv_lockstep_window();
bool fmv_defer_rewind();
bool repairs_before_movie(uint32_t mismatch, uint32_t load);
bool media_playing();

void reset_post_words() {
    g->local_post_sent = 0;
    g->post_target = g->post_digest = g->post_av = 0;
    g->last_post_ms = g->verify_wait_ms = 0;
}

// The history takes the wire's inputs of `slot` for first..last; ticks whose input has not arrived stay as they are.
void host_prefresh_seal_range(int slot, uint32_t first, uint32_t last) {
    QarnInputHistory* h = hist();
    if (!h || slot < 0 || !session()) return;
    for (uint32_t t = first; t <= last; t++) {
        QarnWireInput in{};
        QarnInputFrame f{};
        if (peek_wire(slot, t, &in) && wire_frame(in, t, &f)) qarn_ih_promote(h, slot, &f);
        if (t == 0xFFFFFFFFu) break;
    }
}

// The seat a correction is for when none was named: the other seat of a pair.
int other_seat() { return local_slot() == 0 ? 1 : 0; }

uint8_t extend_flags(bool rereplay) { return uint8_t((rereplay ? 2 : 0) | (qarn_rb_recommend_light_tip(g->rb) ? 1 : 0)); }

void send_extend_begin(uint32_t mismatch, uint32_t target, int slot, bool rereplay) {
    send_sync(kBegin, qarn_rb_get_epoch_id(g->rb), mismatch, qarn_rb_get_load_tick(g->rb), target, slot,
              uint8_t(extend_flags(rereplay) | (g->media_kf_episode ? kBeginMediaKf : 0)), 1);
    g->last_begin_rexmit_ms = now_ms();
}

void raise_hold_window(uint32_t tick) {
    const uint32_t until = tick + qarn_rb_get_tip_runway(g->rb);
    if (until > g->tip_hold_until) g->tip_hold_until = until;
}

void defer_rereplay(uint32_t from, uint32_t mismatch) {
    if (!g->tip_hold_rereplay_pending) {
        g->tip_hold_rereplay_pending = 1;
        g->tip_hold_rereplay_from = from;
        g->tip_extend_from_tick = from;
    } else if (g->tip_hold_rereplay_from) {
        g->tip_extend_from_tick = g->tip_hold_rereplay_from;
    }
    if (mismatch && (!g->tip_hold_rereplay_mismatch || mismatch < g->tip_hold_rereplay_mismatch))
        g->tip_hold_rereplay_mismatch = mismatch;
}

void arm_rereplay_after_load(uint32_t a) {
    g->resim_audit_valid = 0;
    if (hc()) qarn_hc_prime_after(hc(), a);
    g->tip_extend_prime_tick = a;
    g->episode_snap_applied = 1;
    g->pending_load_valid = 0;
    g->replay_progress_ms = now_ms();
    g->admitted = 0;
    g->totals.rereplays++;
    if (session()) qarn_session_set_sim_tick(session(), a + 1);
    if (qarn_rb_get_target_tick(g->rb) < a + 1) enter_verify_at_tip(a);
}

// The live machine already is the replayed state of `tick`: the re-run goes on from it without a load.
bool tip_extend_keep_live(uint32_t tick) {
    if (!g->resim_audit_valid || g->resim_audit_sim != tick || machine_core() != g->resim_audit_core ||
        sim_tick() != tick + 1)
        return false;
    if (g->snaps && machine_save(tick)) {
        if (g->pin_valid && g->pin_tick == tick) pin_from_ring(tick);
    }
    g->pending_load_valid = 0;
    g->tip_extend_rereplay = 0;
    g->episode_snap_applied = 1;
    reset_post_words();
    set_phase(QARN_RB_REPLAY);
    rb_log("tip-extend KEEP-LIVE tick=%u core=%08x target=%u (skip stale ring reload)", tick, g->resim_audit_core,
           qarn_rb_get_target_tick(g->rb));
    arm_rereplay_after_load(tick);
    return true;
}

// The episode's replay starts again from a snapshot at or below the first changed tick `a`.
void schedule_episode_rereplay(uint32_t a) {
    const uint32_t e = qarn_rb_get_load_tick(g->rb);
    const uint32_t prefer = a == 0 ? e : (a - 1 > e ? a - 1 : e);
    if (tip_extend_keep_live(prefer)) return;
    const uint32_t s = sim_tick();
    if (phase() == QARN_RB_REPLAY && g->episode_snap_applied && !g->pending_load_valid && prefer >= s) {
        rb_log("tip-extend continue replay at sim=%u (prefer=%u target=%u, nothing to redo)", s, prefer,
               qarn_rb_get_target_tick(g->rb));
        return;
    }
    const bool has_prefer = rbe_snap_ring_has(g->snaps, prefer);
    uint32_t r = e;
    if (!(g->pin_valid && g->pin_tick == e) && g->snaps && !rbe_snap_ring_has(g->snaps, e)) {
        bool found = false;
        if (has_prefer) {
            r = prefer;
            found = true;
        }
        for (uint32_t v = prefer; !found && v > e + 1;) {
            v--;
            if (rbe_snap_ring_has(g->snaps, v)) {
                r = v;
                found = true;
            }
        }
        if (!found) r = g->pin_valid && g->pin_tick > e ? g->pin_tick : e;
    }
    g->pending_load_tick = r;
    g->pending_load_valid = 1;
    g->tip_extend_rereplay = 1;
    g->episode_snap_applied = 0;
    reset_post_words();
    set_phase(QARN_RB_REPLAY);
    g->replay_progress_ms = now_ms();
    rb_log("tip-extend rereplay load=%u prefer=%u target=%u has_prefer=%d", r, prefer, qarn_rb_get_target_tick(g->rb),
           has_prefer);
}

// The re-run deferred while the tip was held starts now: from the tick the hold began at, or from the first tick
// whose sealed rows changed.
bool flush_tip_hold_deferred_rereplay() {
    if (!g->tip_hold_rereplay_pending || !g->rb) return false;
    const uint32_t d = qarn_rb_get_target_tick(g->rb);
    const uint32_t base = qarn_rb_get_seal_base_tick(g->rb);
    const uint32_t c = psx_netplay_rb_confirmed_frontier(d + 1);
    if (c > d) {
        uint32_t f = d + 24 < c ? d + 24 : c;
        if (base + 63 < f) f = base + 63;
        if (f > d && qarn_rb_can_extend_target(g->rb, f)) {
            int l = qarn_rb_get_corrected_slot(g->rb);
            if (l < 0) l = other_seat();
            host_prefresh_seal_range(l, d + 1, f);
            if (local_slot() >= 0 && local_slot() != l) host_prefresh_seal_range(local_slot(), d + 1, f);
            if (qarn_rb_extend_target(g->rb, f)) {
                qarn_rb_resign_slot_range(g->rb, l, d + 1, f);
                export_local_seals();
                rb_log("tip-hold absorb frontier %u\u2192%u before flush (frontier=%u)", d, f, c);
                raise_hold_window(f);
            }
        }
    }
    const uint32_t target = qarn_rb_get_target_tick(g->rb);
    const uint32_t from = g->tip_hold_rereplay_from ? g->tip_hold_rereplay_from : target;
    uint32_t first_bad = g->tip_hold_rereplay_mismatch;
    if (from >= first_bad || target < first_bad) {
        first_bad = from + 1;
    } else if (from + 1 < first_bad) {
        // Rows that repeat the one at `from` were played so by the live run too: the re-run may start later.
        for (int seat = 0; seat < slot_count(); seat++) {
            if (seat == local_slot()) continue;
            QarnInputFrame base_row{};
            if (!qarn_rb_get_sealed_frame(g->rb, seat, from, &base_row)) {
                first_bad = from + 1;
                break;
            }
            for (uint32_t t = from + 1; t < first_bad; t++) {
                QarnInputFrame f{};
                if (!qarn_rb_get_sealed_frame(g->rb, seat, t, &f) || f.buttons != base_row.buttons ||
                    f.pad_kind != base_row.pad_kind) {
                    first_bad = t;
                    break;
                }
            }
        }
    }
    const uint32_t s = sim_tick();
    const bool parked = !session() || from >= s || (g->resim_audit_valid && g->resim_audit_sim == from);
    const uint32_t prefer_plus = parked ? from + 1 : first_bad;
    rb_log("tip-hold deferred rereplay flush from=%u first_bad=%u tip=%u coalesce_n=%u parked=%d prefer_plus=%u", from,
           first_bad, target, g->tip_hold_coalesce_n, parked, prefer_plus);
    g->tip_hold_rereplay_pending = 0;
    g->tip_hold_rereplay_from = g->tip_hold_rereplay_mismatch = 0;
    g->tip_extend_from_tick = from;
    if (session() && g->own_episode) send_extend_begin(prefer_plus, target, qarn_rb_get_corrected_slot(g->rb), true);
    export_local_seals();
    schedule_episode_rereplay(prefer_plus);
    raise_hold_window(target);
    g->tip_hold_quiet_t0_ms = 0;
    return true;
}

// A peer committed the episode this side extended: this side settles where the peer did.
bool maybe_abandon_tip_extend() {
    if (!qarn_rb_is_active(g->rb)) return false;
    const uint32_t p = phase();
    const uint32_t epoch = qarn_rb_get_epoch_id(g->rb);
    const uint32_t k = g->peer_commit_tick;
    if (p < QARN_RB_REPLAY || p > QARN_RB_TIP_HOLD || g->peer_commit_epoch_plus1 != epoch + 1 || k == 0) return false;
    uint32_t x = g->tip_extend_from_tick;
    const uint32_t target = qarn_rb_get_target_tick(g->rb);
    if (p == QARN_RB_TIP_HOLD && !x) {
        x = g->tip_hold_rereplay_pending ? g->tip_hold_rereplay_from : 0;
        if (!x) {
            if (k < target) return false;
            rb_log("tip-hold peer COMMIT epoch=%u tick=%u \u2014 finalize (peer left episode)", epoch, k);
            finalize_tip_hold("peer COMMIT");
            return true;
        }
    }
    if ((p == QARN_RB_REPLAY || p == QARN_RB_VERIFY) && !x) return false;
    if (p == QARN_RB_VERIFY && !(g->local_post_sent && g->post_target && k < g->post_target)) return false;
    if (k > target) return false;
    if (p != QARN_RB_TIP_HOLD && k != x && !(k > x && k < target)) return false;
    // A replay that has not passed the peer's tick yet runs on to it and commits there.
    const uint32_t first = g->pending_load_valid ? g->pending_load_tick + 1 : sim_tick();
    if (p == QARN_RB_REPLAY && first <= k && k > qarn_rb_get_load_tick(g->rb)) {
        if (g->abandon_commit_at != k)
            rb_log("tip-extend ABANDON \u2014 peer COMMIT epoch=%u tick=%u (extend_from=%u) \u2014 replay on to it", epoch,
                   k, x);
        g->abandon_commit_at = k;
        return true;
    }
    uint32_t e = 0;
    if (rbe_snap_ring_has(g->snaps, k)) {
        e = k;
    } else if (g->pin_valid && g->pin_tick > 0 && g->pin_tick <= k) {
        e = g->pin_tick;
    } else if (g->snaps && rbe_snap_ring_count(g->snaps)) {
        const uint32_t oldest = rbe_snap_ring_oldest_tick(g->snaps);
        for (uint32_t v = k; v >= oldest && v > 0; v--)
            if (rbe_snap_ring_has(g->snaps, v)) {
                e = v;
                break;
            }
    }
    if (e == 0) return false;
    if (e != k) rb_log("tip-extend abandon snap fallback commit=%u \u2192 snap=%u", k, e);
    if (p == QARN_RB_TIP_HOLD) {
        rb_log("tip-extend ABANDON (TipHold) \u2014 peer COMMIT epoch=%u tick=%u (extend_from=%u tip=%u) \u2014 finalize",
               epoch, k, x, target);
        g->tip_hold_rereplay_pending = 1;
        g->tip_hold_rereplay_from = e;
        g->tip_hold_block_quiet = 0;
        finalize_tip_hold("peer committed below the extension");
        return true;
    }
    rb_log("tip-extend ABANDON \u2014 peer COMMIT epoch=%u tick=%u (extend_from=%u post_target=%u) \u2014 commit there",
           epoch, k, x, g->post_target);
    set_agreed(e, e);
    g->abort_realign_tick = e;
    g->mismatch_streak = 0;
    abort_episode("tip-extend abandon (peer committed below extension)", 0, true);
    g->totals.aborted--;  // settled where the peer committed it
    g->totals.committed++;
    g->last_commit_epoch = int32_t(epoch);
    g->last_commit_tick = e;
    schedule_live_realign(e, "tip-extend abandon");
    g->rewind_cooldown_until = 0;
    g->promote_sweep = 0;
    rb_log("rewind cooldown cleared (%s)", "tip-extend abandon");
    return true;
}

// The replay reached the tick a peer committed the extended episode at: this side commits there too and goes on
// live from it.
void commit_replayed_at(uint32_t k) {
    const uint32_t epoch = qarn_rb_get_epoch_id(g->rb);
    const uint32_t load = qarn_rb_get_load_tick(g->rb);
    promote_sealed_rows(load, k);
    set_agreed(k, load);
    g->last_commit_epoch = int32_t(epoch);
    g->last_commit_tick = k;
    rb_log("episode commit through=%u epoch=%u (replayed to the peer's COMMIT; extension dropped)", k, epoch);
    end_media_kf_episode();
    episode_reset_controller();
    pin_drop();
    g->totals.committed++;
    g->mismatch_streak = 0;
}

// ---- the ownership chain ----

PsxRbChainLimits chain_limits() {
    return psx_netplay_rb_chain_limits(g->b.input_delay ? *g->b.input_delay : 2, media_playing() ? 1 : 0);
}

// Ends the episode at its tip without a hold window; `arm`: no new chain starts for a while.
void ownership_exit_to_live(uint32_t tip, uint32_t frontier, const char* reason, bool arm) {
    rb_log("ownership Live tip=%u frontier=%u (%s) \u2014 no TipHold", tip, frontier, reason);
    if (g->stash_begin.used && g->rb && g->stash_begin.epoch == qarn_rb_get_epoch_id(g->rb)) drop_stashed_begin();
    g->replay_catchup_cap = 0;
    g->ownership_chain_hops = g->ownership_chain_origin_tip = 0;
    if (qarn_rb_is_tip_holding(g->rb)) {
        finalize_tip_hold(reason);
    } else if (qarn_rb_is_active(g->rb)) {
        if (enter_tip_hold(reason)) finalize_tip_hold(reason);
    } else {
        g->totals.committed++;
        set_agreed(tip, tip);
    }
    if (!arm) return;
    const PsxRbChainLimits lim = chain_limits();
    g->chain_suppress_until_tip = lim.suppress_ticks ? tip + lim.suppress_ticks : 0;
    g->chain_suppress_until_ms = lim.suppress_ms ? now_ms() + lim.suppress_ms : 0;
    rb_log("ownership chain suppress until tip=%u +%ums (from tip=%u)", g->chain_suppress_until_tip, lim.suppress_ms,
           tip);
}

// The chain tip becomes the pin: the next hop loads it from there when the ring has let it go.
bool pin_chain_tip(uint32_t tip) {
    if (pin_holds(tip)) {
        rb_log("ownership chain keep verify pin tip=%u bytes=%zu", tip, size_t(g->pin_size));
        return true;
    }
    if (g->snaps && !rbe_snap_ring_has(g->snaps, tip) && sim_tick() == tip + 1) machine_save(tip);
    if (pin_from_ring(tip)) return true;
    rb_log("ownership chain tip=%u \u2014 pin FAILED (skip-snap disabled)", tip);
    return false;
}

// A hop: the matched episode commits at once and seat 0 begins the next one from its tip, up to the frontier.
void ownership_hop(uint32_t tip, uint32_t frontier) {
    const uint32_t epoch = qarn_rb_get_epoch_id(g->rb);
    const uint32_t load = qarn_rb_get_load_tick(g->rb);
    if (g->tip_extend_prime_tick) g->totals.rereplays_matched++;
    qarn_rb_commit_promote_sealed(g->rb);
    promote_sealed_rows(load, tip);
    set_agreed(tip, load < tip ? load : tip);
    g->last_commit_epoch = int32_t(epoch);
    g->last_commit_tick = tip;
    if (g->stash_begin.used && g->stash_begin.epoch == epoch) drop_stashed_begin();
    if (tip) send_sync(kCommit, epoch, tip, load, 0, local_slot(), 0, 3);
    rb_log("episode commit through=%u epoch=%u (ownership chain hop)", tip, epoch);
    const bool pinned = pin_chain_tip(tip);
    end_media_kf_episode();
    episode_reset_controller();
    g->tip_hold_until = g->tip_hold_enter_ms = g->tip_hold_quiet_t0_ms = 0;
    g->tip_hold_block_quiet = 0;
    g->tip_hold_coalesce_n = 0;
    g->ownership_skip_snap = pinned;
    clear_commit_streaks();
    if (!g->ownership_chain_origin_tip) g->ownership_chain_origin_tip = tip;
    g->ownership_chain_hops++;
    g->totals.chain_hops++;
    if (g->ownership_chain_hops > g->totals.chain_longest) g->totals.chain_longest = g->ownership_chain_hops;
    const int local = local_slot();
    if (local != 0) {
        rb_log("ownership chain tip=%u frontier=%u \u2014 wait FOLLOW (slot %d; skip-snap pin=%d hop=%u)", tip, frontier,
               local, pinned, g->ownership_chain_hops);
        apply_stashed_begin();  // seat 0's next BEGIN, when it came first
        return;
    }
    g->ownership_chain = 1;
    g->ownership_chain_frontier = frontier;
    const uint32_t mismatch = frontier < tip + 1 ? frontier : tip + 1;
    rb_log("ownership chain tip=%u frontier=%u mismatch=%u (Replay owns catch-up \u2014 no TipHold; skip-snap pin=%d "
           "hop=%u)",
           tip, frontier, mismatch, pinned, g->ownership_chain_hops);
    if (!psx_netplay_rb_begin_rewind(mismatch, slot_count_raw() < 2 ? local : 1)) {
        rb_log("ownership chain FAILED tip=%u frontier=%u \u2014 tip-hold", tip, frontier);
        g->ownership_skip_snap = 0;
        g->replay_catchup_cap = 0;
        g->ownership_chain_hops = g->ownership_chain_origin_tip = 0;
    }
    g->ownership_chain = 0;
    g->ownership_chain_frontier = 0;
}

// The peers matched at the episode's tip: hold the tip open, go to live play at once, or hop.
void ownership_on_post_match(uint32_t tip) {
    const uint32_t a = psx_netplay_rb_confirmed_frontier(tip + 1);
    // An episode reopened at a peer's frontier only settles where the peer stands: no hop and no hold window.
    if (g->peer_ahead_light_episode) {
        g->peer_ahead_light_episode = 0;
        rb_log("peer-ahead light tip=%u frontier=%u \u2192 Live (no ownership chain)", tip, a);
        ownership_exit_to_live(tip, a, "peer-ahead light", true);
        return;
    }
    const PsxRbChainLimits lim = chain_limits();
    PsxRbOwnershipView v{};
    v.tip = tip;
    v.frontier = a;
    v.min_ahead = lim.min_ahead;
    v.now_ms = now_ms();
    v.heal = g->post_fmv_heal_kf;
    v.suppress_until_tip = g->chain_suppress_until_tip;
    v.suppress_until_ms = g->chain_suppress_until_ms;
    v.hops = g->ownership_chain_hops;
    v.origin_tip = g->ownership_chain_origin_tip;
    v.max_hops = lim.max_hops;
    v.max_ticks = lim.max_ticks;
    const PsxRbOwnershipVerdict out = psx_netplay_rb_ownership_decide(&v);
    g->chain_suppress_until_tip = v.suppress_until_tip;
    g->chain_suppress_until_ms = v.suppress_until_ms;
    if (out.outcome == PSX_RB_OWNERSHIP_HOP) {
        ownership_hop(tip, a);
        return;
    }
    if (out.outcome == PSX_RB_OWNERSHIP_TIP_HOLD) {
        rb_log("ownership final tip=%u frontier=%u min_ahead=%u \u2192 tip-hold", tip, a, lim.min_ahead);
        g->replay_catchup_cap = 0;
        g->ownership_chain_hops = g->ownership_chain_origin_tip = 0;
        if (g->stash_begin.used && g->stash_begin.epoch == qarn_rb_get_epoch_id(g->rb)) drop_stashed_begin();
        enter_tip_hold("post matched");
        return;
    }
    const char* why = out.reason ? out.reason : "";
    if (!std::strcmp(why, "post-FMV heal KF")) {
        rb_log("post-FMV heal KF tip=%u frontier=%u \u2192 Live (no ownership chain)", tip, a);
    } else if (!std::strcmp(why, "chain suppress")) {
        rb_log("ownership chain SUPPRESS tip=%u frontier=%u min_ahead=%u (until_tip=%u) \u2192 Live", tip, a,
               lim.min_ahead, v.suppress_until_tip);
    } else if (!std::strcmp(why, "chain budget")) {
        const uint32_t o = v.origin_tip;
        rb_log("ownership chain BUDGET tip=%u frontier=%u hops=%u span=%u (max_hops=%u max_ticks=%u) \u2192 Live", tip,
               a, v.hops, o && o <= tip ? tip - o : 0, lim.max_hops, lim.max_ticks);
    } else {
        rb_log("ownership final tip=%u frontier=%u min_ahead=%u \u2192 Live (confirmed ahead)", tip, a, lim.min_ahead);
    }
    ownership_exit_to_live(tip, a, why, out.arm_suppress != 0);
}

// A correction at `mismatch` for `slot` while an episode runs: absorbed into it when it lies at or after the load.
int32_t tip_extend(uint32_t mismatch, int32_t slot) {
    if (!session() || !g->rb) return 0;
    const uint32_t p = phase();
    if (p < QARN_RB_BEGUN || p > QARN_RB_TIP_HOLD) return 0;
    const uint32_t epoch = qarn_rb_get_epoch_id(g->rb);
    const uint32_t load = qarn_rb_get_load_tick(g->rb);
    const uint32_t target = qarn_rb_get_target_tick(g->rb);
    const uint32_t s = sim_tick();
    if (fmv_lockstep_window()) {
        if (p == QARN_RB_TIP_HOLD) {
            rb_log("tip-extend REFUSED mismatch=%u \u2014 FMV lockstep (tip-hold commit)", mismatch);
            finalize_tip_hold("FMV lockstep");
        } else if (g->fmv_extend_logged_sim != s) {
            g->fmv_extend_logged_sim = s;
            rb_log("tip-extend REFUSED mismatch=%u \u2014 FMV lockstep (keep target=%u; no raise through media)",
                   mismatch, target);
        }
        return 0;
    }
    // The loaded snapshot already holds the run of its own tick: a correction there needs an earlier load.
    if (mismatch <= load) return 0;
    // Near a movie the episode is not raised through media: the movie's own rules repair it.
    if (media_playing() || fmv_defer_rewind()) return 0;
    const int corrected = qarn_rb_get_corrected_slot(g->rb);
    if (slot >= 0 && corrected >= 0 && slot != corrected) return 0;
    if (g->peer_commit_epoch_plus1 == epoch + 1 && g->peer_commit_tick >= 1 && g->peer_commit_tick <= target) {
        rb_log("tip-extend REFUSED mismatch=%u \u2014 peer COMMIT epoch=%u tick=%u (tip=%u)", mismatch, epoch,
               g->peer_commit_tick, target);
        if (p == QARN_RB_TIP_HOLD && !g->tip_extend_from_tick && !g->tip_hold_rereplay_pending)
            g->tip_extend_from_tick = target;
        if (p <= QARN_RB_AWAIT_BASELINE) return 0;
        maybe_abandon_tip_extend();
        return 1;
    }
    uint32_t n = mismatch > target ? mismatch : target;
    if (s > n) n = s;
    const bool raise = n > target;
    const bool rereplay = p == QARN_RB_REPLAY    ? mismatch < s
                          : p == QARN_RB_VERIFY  ? mismatch <= target
                          : p == QARN_RB_TIP_HOLD ? target < (mismatch > s ? mismatch : s)
                                                  : false;
    if (raise && !qarn_rb_can_extend_target(g->rb, n)) {
        if (p == QARN_RB_TIP_HOLD) {
            rb_log("tip-extend SPAN CAP epoch=%u %u\u2192%u (seal span would exceed %u) \u2014 tip-hold commit", epoch,
                   target, n, 64u);
            if (!flush_tip_hold_deferred_rereplay()) finalize_tip_hold("span cap");
        }
        return 0;
    }
    if (p == QARN_RB_VERIFY || p == QARN_RB_TIP_HOLD) {
        reset_post_words();
        if (raise)
            g->tip_extend_from_tick = p == QARN_RB_TIP_HOLD && g->tip_hold_rereplay_pending && g->tip_hold_rereplay_from
                                          ? g->tip_hold_rereplay_from
                                          : target;
    }
    const uint32_t last = n > mismatch ? n : mismatch;
    const int local = local_slot();
    if (slot >= 0) host_prefresh_seal_range(slot, mismatch, last);
    if (local >= 0 && local != slot) host_prefresh_seal_range(local, mismatch, last);
    if (slot >= 0) qarn_rb_resign_slot_range(g->rb, slot, mismatch, mismatch);
    export_local_seals();
    if (raise) {
        if (!qarn_rb_extend_target(g->rb, n)) return 0;
        if (slot >= 0) qarn_rb_resign_slot_range(g->rb, slot, target + 1, n);
        if (g->own_episode)
            send_extend_begin(rereplay ? mismatch : qarn_rb_get_mismatch_tick(g->rb), n, slot, rereplay);
        export_local_seals();
        g->totals.tip_extended++;
        rb_log("tip-extend epoch=%u %u\u2192%u mismatch=%u slot=%d (light=%u rereplay=%d)", epoch, target, n, mismatch,
               slot, qarn_rb_recommend_light_tip(g->rb) ? 1u : 0u, rereplay);
        if (!rereplay) {
            if (p == QARN_RB_VERIFY) {
                g->pending_load_valid = 0;
                g->tip_extend_rereplay = 0;
                g->tip_extend_from_tick = target;
                g->episode_snap_applied = 1;
                set_phase(QARN_RB_REPLAY);
                g->replay_progress_ms = now_ms();
                g->admitted = 0;
                qarn_session_set_sim_tick(session(), target + 1);
                rb_log("tip-extend Verify\u2192Replay raise-only epoch=%u %u\u2192%u first=%u (no snap)", epoch, target,
                       n, target + 1);
            } else if (p == QARN_RB_TIP_HOLD) {
                raise_hold_window(n);
                g->tip_hold_coalesce_n++;
            }
            g->tip_hold_block_quiet = 0;
            return 1;
        }
    } else if (!rereplay) {
        if (p <= QARN_RB_AWAIT_BASELINE)
            rb_log("tip-extend defer-rereplay epoch=%u mismatch=%u target=%u (handshake phase=%u)", epoch, mismatch,
                   target, p);
        if (p == QARN_RB_TIP_HOLD) {
            raise_hold_window(n);
            g->tip_hold_coalesce_n++;
        }
        g->tip_hold_block_quiet = 0;
        return 1;
    } else {
        qarn_rb_extend_target(g->rb, target);
        if (g->own_episode) send_extend_begin(mismatch, target, slot, true);
        export_local_seals();
        g->totals.tip_extended++;
        rb_log("tip-extend same-target rereplay epoch=%u mismatch=%u tip=%u slot=%d", epoch, mismatch, target, slot);
    }
    if (p == QARN_RB_TIP_HOLD) {
        defer_rereplay(target, mismatch);
        raise_hold_window(n);
        g->tip_hold_coalesce_n++;
        rb_log("tip-extend rereplay DEFER epoch=%u mismatch=%u from=%u tip=%u slot=%d coalesce_n=%u", epoch, mismatch,
               g->tip_hold_rereplay_from, n, slot, g->tip_hold_coalesce_n);
    } else {
        schedule_episode_rereplay(mismatch);
        raise_hold_window(n);
        g->tip_hold_quiet_t0_ms = 0;
        rb_log("tip-extend rereplay epoch=%u mismatch=%u prior_tip=%u slot=%d until=%u", epoch, mismatch, target, slot,
               g->tip_hold_until);
    }
    g->tip_hold_block_quiet = 0;
    return 1;
}

// A BEGIN of the episode this side already follows: the owner raised its target or restarts its replay.
void follow_same_epoch(uint32_t epoch, uint32_t mismatch, uint32_t target, uint8_t slot, uint8_t flags) {
    const uint32_t d = qarn_rb_get_target_tick(g->rb);
    const uint32_t p = phase();
    const bool bit1 = (flags & 2) != 0;
    if (d >= target && (!bit1 || target < d)) return;
    const bool hold = p == QARN_RB_TIP_HOLD;
    if (fmv_lockstep_window()) {
        if (hold) {
            rb_log("tip-extend FOLLOW REFUSED epoch=%u %u\u2192%u \u2014 FMV lockstep (tip-hold commit)", epoch, d,
                   target);
            finalize_tip_hold("FMV lockstep");
        } else {
            rb_log("tip-extend FOLLOW REFUSED epoch=%u %u\u2192%u \u2014 FMV lockstep (keep target)", epoch, d, target);
        }
        return;
    }
    const bool rereplay = bit1 || (hold && d < sim_tick());
    if (target > d && !qarn_rb_can_extend_target(g->rb, target)) {
        if (!hold) return;
        rb_log("tip-extend FOLLOW SPAN CAP epoch=%u %u\u2192%u \u2014 tip-hold commit", epoch, d, target);
        if (!flush_tip_hold_deferred_rereplay()) finalize_tip_hold("follow span cap");
        return;
    }
    // The owner asks again for the re-run of this target that is running or verified already: the verify and its
    // POST stand.
    const bool repairing = target == d && !hold && (p == QARN_RB_REPLAY || p == QARN_RB_VERIFY) &&
                           (g->tip_extend_rereplay || g->tip_extend_prime_tick);
    if (!repairing) reset_post_words();
    const int local = local_slot();
    const int corrected = slot;
    bool rereplay_now = false;
    uint32_t first = 0;
    if (target > d) {
        host_prefresh_seal_range(corrected, d + 1, target);
        if (mismatch) host_prefresh_seal_range(corrected, mismatch, mismatch);
        if (local >= 0 && local != corrected) host_prefresh_seal_range(local, d + 1, target);
        if (!qarn_rb_extend_target(g->rb, target)) return;
        qarn_rb_resign_slot_range(g->rb, corrected, d + 1, target);
        if (mismatch) qarn_rb_resign_slot_range(g->rb, corrected, mismatch, mismatch);
        export_local_seals();
        g->totals.tip_extended++;
        rb_log("tip-extend FOLLOW epoch=%u %u\u2192%u slot=%d rereplay=%d", epoch, d, target, corrected, rereplay);
        if (rereplay && hold) {
            defer_rereplay(d, mismatch);
            rb_log("tip-extend FOLLOW rereplay DEFER epoch=%u from=%u tip=%u slot=%d", epoch,
                   g->tip_hold_rereplay_from, target, corrected);
            } else if (rereplay) {
            rereplay_now = true;
            first = mismatch ? mismatch : d + 1;
        } else if (p == QARN_RB_VERIFY) {
            // Back to replay without a load: the verified state of the old tip runs on to the new one.
            g->tip_extend_from_tick = d;
            g->pending_load_valid = 0;
            g->tip_extend_rereplay = 0;
            g->episode_snap_applied = 1;
            set_phase(QARN_RB_REPLAY);
            g->admitted = 0;
            g->replay_progress_ms = now_ms();
            qarn_session_set_sim_tick(session(), d + 1);
            rb_log("tip-extend FOLLOW Verify\u2192Replay epoch=%u %u\u2192%u first=%u (no snap)", epoch, d, target,
                   d + 1);
            return;
        } else if (p != QARN_RB_TIP_HOLD) {
            return;
        }
    } else {
        if (mismatch) {
            host_prefresh_seal_range(corrected, mismatch, mismatch);
            qarn_rb_resign_slot_range(g->rb, corrected, mismatch, mismatch);
        }
        export_local_seals();
        rb_log("tip-extend FOLLOW epoch=%u %u\u2192%u slot=%d rereplay=%d", epoch, d, target, corrected, rereplay);
        if (hold) {
            const uint32_t from = mismatch ? mismatch - 1 : d;
            g->tip_extend_from_tick = from;
            g->tip_hold_rereplay_pending = 0;
            g->tip_hold_rereplay_from = g->tip_hold_rereplay_mismatch = 0;
            schedule_episode_rereplay(from + 1);
            rb_log("tip-extend FOLLOW flush-rereplay epoch=%u prefer_plus=%u tip=%u slot=%d", epoch, from + 1, target,
                   corrected);
        } else {
            rereplay_now = true;
            first = mismatch ? mismatch : d + 1;
        }
    }
    if (rereplay_now) {
        if (p <= QARN_RB_AWAIT_BASELINE) {
            schedule_episode_rereplay(d + 1);
        } else if (repairing) {
            rb_log("tip-extend FOLLOW rereplay SKIP epoch=%u prefer_plus=%u tip=%u (already repairing)", epoch, first,
                   target);
        } else {
            g->tip_extend_from_tick = first - 1;
            schedule_episode_rereplay(first);
            rb_log("tip-extend FOLLOW rereplay epoch=%u %u\u2192%u prefer_plus=%u (phase=%u)", epoch, d, target, first,
                   p);
        }
    }
    raise_hold_window(target);
    g->tip_hold_block_quiet = 0;
    if (hold) g->tip_hold_coalesce_n++;
    else if (rereplay_now) g->tip_hold_quiet_t0_ms = 0;
}

// ---- movies ----

// The emulated PS1 plays media while its display shows 24-bit pixels, its movie decoder produced output in the last
// frames, or an XA stream plays.
bool media_playing() {
    if (const PsxNetplayRbMachine* m = g->b.machine) return m->media_active && m->media_active(m->user);
    return g->bound && (gpu_display_is_depth24() || mdec_recently_active(8) || cdrom_xa_stream_active());
}

void clear_platform_nondet(const char* reason);
void clear_heal_sticky(const char* reason);

void clear_fmv_desync_hold(const char* reason) {
    if (!g->fmv_unmatched_desync) return;
    g->fmv_unmatched_desync = 0;
    g->fmv_unmatched_desync_arm_sim = 0;
    clear_platform_nondet(reason ? reason : "FMV DESYNC invent-hold cleared");
    rb_log("FMV DESYNC invent-hold cleared (%s)", reason ? reason : "?");
    g->rewind_cooldown_until = 0;
    g->promote_sweep = 0;
    rb_log("rewind cooldown cleared (%s)", reason ? reason : "?");
}

void fmv_release(uint32_t s, uint32_t cap, const char* how, bool unmatched) {
    if (unmatched) {
        if (g->fmv_lockstep_until < s + kFmvUnmatchedHold) g->fmv_lockstep_until = s + kFmvUnmatchedHold;
        g->fmv_unmatched_desync = 1;
        g->fmv_unmatched_desync_arm_sim = s ? s : 1;
        raise_cooldown(s + kFmvDesyncHoldTicks, "FMV lockstep MAX unmatched (cores never confirmed)");
        rb_log("DESYNC \u2014 FMV lockstep MAX unmatched sim=%u streak=%u cap=%u \u2014 invent/begin held until cores "
               "rematch (confirm=%u) or invent-hold expires (+%u ticks) / netplay save",
               s, g->fmv_core_match_streak, cap, kFmvConfirmStreak, kFmvDesyncHoldTicks);
    }
    if (g->fmv_lockstep_until < s + kFmvUnlockGrace) g->fmv_lockstep_until = s + kFmvUnlockGrace;
    g->fmv_lockstep_released = 1;
    g->promote_sweep = 1;
    rb_log("FMV lockstep RELEASE sim=%u streak=%u cap=%u dense_until=%u (unlock_grace=%u; promote_sweep%s; %s)", s,
           g->fmv_core_match_streak, cap, g->fmv_lockstep_until, kFmvUnlockGrace, how,
           unmatched ? "DESYNC hold \u2014 invent off until rematch" : "invent off through unlock_grace");
}

// Moves the movie state on to the session's sim tick. Replays re-run ticks the live run has already seen: only the
// live run moves it.
void fmv_settle() {
    if (!g->rb || qarn_rb_is_resimulating(g->rb)) return;
    const uint32_t s = sim_tick();
    if (media_playing()) {
        if (qarn_rb_is_tip_holding(g->rb)) finalize_tip_hold("media started");
        if (!g->was_in_fmv) {
            g->was_in_fmv = 1;
            g->fmv_media_lo = s;
            rb_log("FMV rewind-defer ON (depth24/mdec; no invent)");
        }
        if (s > g->fmv_media_hi) g->fmv_media_hi = s;
        if (!g->fmv_media_lo || s < g->fmv_media_lo) g->fmv_media_lo = s;
        if (s % 32 == 0 && s != g->fmv_heartbeat_sim) {
            g->fmv_heartbeat_sim = s;
            rb_log("FMV media sim=%u depth24=%d xa=%d", s, gpu_display_is_depth24() ? 1 : 0,
                   cdrom_xa_stream_active() ? 1 : 0);
        }
        return;
    }
    if (g->was_in_fmv && s < g->fmv_media_lo) {
        g->was_in_fmv = 0;  // a load went back to before the movie: it has not ended, it is still to come
    } else if (g->was_in_fmv) {
        g->was_in_fmv = 0;
        g->fmv_media_end_sim = s;
        if (s > g->fmv_media_hi) g->fmv_media_hi = s;
        g->fmv_core_match_streak = g->fmv_confirm_seen = 0;
        g->fmv_lockstep_released = 0;
        g->fmv_settle_until = s + kFmvSettleTicks;
        g->fmv_lockstep_until = s + kFmvLockstepMin;
        rb_log("FMV settle until sim=%u invent_hold=%u dense_lockstep min=%u max=%u confirm=%u (no invent through "
               "lockstep MIN)",
               s + kFmvSettleTicks, s + kFmvLockstepMin, s + kFmvLockstepMin, s + kFmvLockstepMax, kFmvConfirmStreak);
    }
    const uint32_t end = g->fmv_media_end_sim;
    if (!end) return;
    // The streak: ticks after the movie whose digests every peer confirmed, with no difference pending.
    if (QarnHashConfirm* h = hc()) {
        uint32_t m = 0, local = 0, peer = 0;
        if (qarn_hc_peek_mismatch(h, &m, &local, &peer)) {
            g->fmv_core_match_streak = 0;
        } else if (qarn_hc_confirm_through(h, end)) {
            const uint32_t resolved = qarn_hc_resolved_through(h);
            const uint32_t from = g->fmv_confirm_seen > end ? g->fmv_confirm_seen : end;
            if (resolved > from) g->fmv_core_match_streak += resolved - from;
            if (resolved > g->fmv_confirm_seen) g->fmv_confirm_seen = resolved;
        }
    }
    const bool matched = g->fmv_core_match_streak >= kFmvConfirmStreak;
    if (g->fmv_lockstep_released) {
        char reason[64];
        std::snprintf(reason, sizeof reason, "cores rematched streak=%u sim=%u", g->fmv_core_match_streak, s);
        if (g->fmv_unmatched_desync && matched) clear_fmv_desync_hold(reason);
        if (g->heal_sticky_until && matched) {
            if (!g->heal_fork_tick || g->heal_fork_tick < s) {
                clear_heal_sticky(reason);
            } else if (g->heal_sticky_hold_logged_sim != s) {
                g->heal_sticky_hold_logged_sim = s;
                rb_log("post-FMV heal sticky hold (tip rematch sim=%u fork=%u \u2014 need walk past fork before clear)",
                       s, g->heal_fork_tick);
            }
        }
        return;
    }
    if (s < end + kFmvLockstepMin) return;
    const uint32_t cap = end + kFmvLockstepMax;
    if (s < cap) {
        if (matched) {
            fmv_release(s, cap, "; cores matched", false);
        } else if (s + 1 > g->fmv_lockstep_until) {
            g->fmv_lockstep_until = s + 1;
            if (g->fmv_extend_logged_sim != s) {
                g->fmv_extend_logged_sim = s;
                rb_log("FMV lockstep EXTEND until=%u sim=%u streak=%u (waiting core confirm)", s + 1, s,
                       g->fmv_core_match_streak);
            }
        }
        return;
    }
    fmv_release(s, cap, matched ? "; MAX" : "; MAX unmatched", !matched);
}

void fmv_hold_expiry() {
    const uint32_t arm = g->fmv_unmatched_desync_arm_sim;
    if (g->fmv_unmatched_desync && arm && !g->platform_nondet && sim_tick() >= arm + kFmvDesyncHoldTicks)
        clear_fmv_desync_hold("invent-hold expired (no rematch)");
}

// After a heal, inventing stays held through its sticky window while the peer runs ahead.
bool heal_sticky_invent_hold(uint32_t s) {
    if (s >= g->heal_sticky_until) return false;
    if (!session()) return true;
    QarnSessionStats st{};
    qarn_session_get_stats(session(), &st);
    return int32_t(st.remote_lead) > 0;
}

// No remote input may be invented: media plays, the desync hold, the heal's sticky window, or the lockstep window
// after a movie.
bool fmv_lockstep_window() {
    fmv_settle();
    fmv_hold_expiry();
    const uint32_t s = sim_tick();
    return media_playing() || g->fmv_unmatched_desync || heal_sticky_invent_hold(s) || s < g->fmv_lockstep_until;
}

bool fmv_defer_rewind() {
    fmv_settle();
    fmv_hold_expiry();
    if (media_playing()) return !g->media_kf;
    return g->fmv_unmatched_desync || sim_tick() < g->fmv_settle_until;
}

// The media range runs from the movie's first tick to 24 ticks past its last one (or its settle window).
bool in_media_range(uint32_t t) {
    if (!g->fmv_media_hi && !g->fmv_media_end_sim) return false;
    uint32_t e = 0;
    for (uint32_t v : {g->fmv_media_hi ? g->fmv_media_hi + kFmvSettleTicks : 0u,
                       g->fmv_media_end_sim ? g->fmv_media_end_sim + kFmvSettleTicks : 0u, g->fmv_settle_until})
        if (v > e) e = v;
    return g->fmv_media_lo <= t && t <= e;
}

bool fmv_tick_unsafe(uint32_t t) { return media_playing() || g->fmv_unmatched_desync || in_media_range(t); }

// An episode for `mismatch` loading `load` takes the host's keyframe: it loads in or near media, a heal is asked for
// or running, or media plays now.
bool want_heal_kf(uint32_t mismatch, uint32_t load) {
    if (!g->media_kf) return false;
    if (media_playing() || g->fmv_unmatched_desync || in_media_range(load)) return true;
    return g->request_post_fmv_heal || g->post_fmv_heal_kf || in_media_range(mismatch);
}

// The heal window after a movie: until its end + 364, or 64 past a lockstep that runs longer, while the lockstep has
// not released.
bool in_heal_window(uint32_t s) {
    const uint32_t end = g->fmv_media_end_sim;
    if (!end || g->was_in_fmv || g->fmv_lockstep_released) return false;
    if (!session()) return true;
    const uint32_t w = g->fmv_lockstep_until > end + kHealWindowTicks ? g->fmv_lockstep_until + kFmvUnlockGrace
                                                                      : end + kHealWindowTicks;
    return s <= w;
}

bool heal_sticky(uint32_t s) { return session() ? s < g->heal_sticky_until : g->heal_sticky_until != 0; }

bool post_fmv_heal_eligible() {
    if (!g->media_kf || media_playing()) return false;
    if (g->fmv_unmatched_desync) return true;
    const uint32_t s = sim_tick();
    return in_heal_window(s) || heal_sticky(s);
}

void request_post_fmv_heal() {
    if (!g->media_kf || media_playing()) return;
    const uint32_t s = sim_tick();
    if (!g->fmv_unmatched_desync && !in_heal_window(s) && !heal_sticky(s)) return;
    if (g->heal_loop_count > kHealLoopLimit && g->heal_loop_fork && !g->platform_nondet) return;
    if (!g->request_post_fmv_heal)
        rb_log("post-FMV heal KF requested (hc-fork / silent core fork; sticky_until=%u loop=%u platform=%d)",
               g->heal_sticky_until, g->heal_loop_count, g->platform_nondet);
    g->request_post_fmv_heal = 1;
}

void clear_platform_nondet(const char* reason) {
    if (!g->platform_nondet && !g->platform_keep_tick && !g->platform_kf_next_sim) return;
    rb_log("\u00a7114 platform nondet cleared (%s)", reason);
    g->platform_nondet = 0;
    g->platform_keep_tick = g->platform_kf_next_sim = g->platform_kf_stream_count = 0;
}

void clear_heal_sticky(const char* reason) {
    if (!g->heal_sticky_until && !g->heal_fork_tick) return;
    rb_log("post-FMV heal sticky cleared (%s)", reason);
    g->heal_sticky_until = g->heal_fork_tick = g->heal_loop_fork = g->heal_loop_count = 0;
}

void raise_heal_sticky(uint32_t from, uint32_t fork, uint32_t tip) {
    const uint32_t end = from > 0xFFFFFFFFu - kHealStickyTicks ? 0xFFFFFFFFu : from + kHealStickyTicks;
    if (end > g->heal_sticky_until) g->heal_sticky_until = end;
    g->heal_fork_tick = fork;
    rb_log("post-FMV heal sticky until sim=%u (fork=%u tip=%u \u2014 re-heal + invent hold)", g->heal_sticky_until,
           fork, tip);
}

// A heal that does not hold: the match stays live with inventing held (the desync hold) while the host offers
// keyframes every 16 ticks as long as the digests differ.
void platform_nondet_enter(uint32_t tip, uint32_t fork, uint32_t live, const char* reason) {
    g->platform_nondet = 1;
    const uint32_t l = live ? live : tip;
    g->fmv_unmatched_desync = 1;
    g->fmv_unmatched_desync_arm_sim = l ? l : 1;
    if (tip) {
        g->platform_keep_tick = tip;
        raise_heal_sticky(tip, fork ? fork : tip, tip);
        if (g->fmv_lockstep_until < g->heal_sticky_until) g->fmv_lockstep_until = g->heal_sticky_until;
    } else if (fork) {
        raise_heal_sticky(fork, fork, fork);
    }
    g->platform_kf_next_sim = l + kPlatformKfInterval;
    g->heal_loop_count = 0;
    g->request_post_fmv_heal = g->post_fmv_heal_kf = 0;
    g->rewind_cooldown_until = 0;
    g->promote_sweep = 0;
    rb_log("rewind cooldown cleared (%s)", "\u00a7114 platform nondet");
    rb_log("\u00a7114 platform nondet keep-live pin=%u fork=%u live=%u \u2014 invent off until rematch; KF stream iv=%u "
           "(%s)",
           g->platform_keep_tick, fork, l, kPlatformKfInterval, reason);
}

// The peers settle on a fork that keyframes do not remove: it stays, inventing resumes and that tick is not healed
// again.
void platform_accept(uint32_t through, uint32_t fork, const char* reason) {
    const uint32_t a = through > fork ? through : fork;
    if (a && hc()) qarn_hc_prime_after(hc(), a);
    if (fork || a) g->platform_accepted_fork = fork ? fork : a;
    g->request_post_fmv_heal = g->post_fmv_heal_kf = 0;
    g->platform_kf_stream_count = 0;
    clear_platform_nondet(reason);
    clear_heal_sticky(reason);
    clear_fmv_desync_hold(reason);
    rb_log("\u00a7115 platform fork accepted through=%u fork=%u (%s) \u2014 invent unlocked; no re-heal for this tip+1",
           through, fork, reason);
}

// A heal episode reached live: still apart, the match keeps live under the keyframe stream; past a recorded keep
// tick the fork is accepted.
void heal_episode_done(uint32_t tip) {
    g->post_fmv_heal_kf = 0;
    g->fmv_core_match_streak = 0;
    const uint32_t fork = g->last_begin_mismatch ? g->last_begin_mismatch : g->heal_fork_tick;
    if (g->platform_nondet && g->platform_keep_tick && g->platform_keep_tick < tip)
        platform_accept(tip, fork, "heal Live past platform keep");
    else
        platform_nondet_enter(tip, fork, sim_tick(), "post-FMV heal KF Live");
}

// ---- media keyframes ----

void note_media_crc(uint32_t tick, const uint8_t* bytes, uint64_t size) {
    if (!bytes || !size) return;
    const uint32_t crc = qarn_checksum(bytes, size_t(size));
    for (uint32_t i = 0; i < g->media_crc_n; i++) {
        MediaCrc& e = g->media_crc[(g->media_crc_head + kMediaCrcN - 1 - i) % kMediaCrcN];
        if (e.tick == tick) {
            e.size = uint32_t(size);
            e.crc = crc;
            return;
        }
    }
    g->media_crc[g->media_crc_head] = MediaCrc{tick, uint32_t(size), crc};
    g->media_crc_head = (g->media_crc_head + 1) % kMediaCrcN;
    if (g->media_crc_n < kMediaCrcN) g->media_crc_n++;
}

bool media_crc_has(uint32_t tick) {
    for (uint32_t i = 0; i < g->media_crc_n; i++)
        if (g->media_crc[(g->media_crc_head + kMediaCrcN - 1 - i) % kMediaCrcN].tick == tick) return true;
    return false;
}

// A snapshot just stored while media plays is remembered by size and checksum.
void note_media_snapshot(uint32_t tick) {
    if (!media_playing()) return;
    uint64_t size = 0;
    const uint8_t* bytes = rbe_snap_ring_peek(g->snaps, tick, &size);
    note_media_crc(tick, bytes, size);
}

// The keyframe becomes the pin, and the ring's snapshot of its tick (when `to_ring`).
bool install_media_kf(uint32_t tick, const uint8_t* bytes, uint64_t size, bool to_ring) {
    if (!bytes || !size || !pin_set(tick, bytes, size)) return false;
    if (to_ring && g->snaps) {
        if (auto* copy = static_cast<uint8_t*>(std::malloc(size_t(size)))) {
            std::memcpy(copy, bytes, size_t(size));
            if (!rbe_snap_ring_store(g->snaps, tick, copy, size)) std::free(copy);
        }
    }
    g->media_kf_ready = 1;
    return true;
}

bool media_kf_seal_local(uint32_t tick) {
    uint64_t size = 0;
    const uint8_t* bytes = rbe_snap_ring_peek(g->snaps, tick, &size);
    return bytes && install_media_kf(tick, bytes, size, false);
}

bool keyframe_rejected(const uint8_t* bytes, uint64_t size, char* why, size_t why_size) {
    if (g->b.machine || !g->b.integrity_a || !g->b.integrity_b) return false;
    why[0] = 0;
    return boot_state_check_buffer(bytes, size_t(size), integrity_a(), integrity_b(), why, why_size) != 1;
}

void media_kf_reset() {
    g->media_kf_episode = g->media_kf_ready = g->media_kf_host_armed = g->media_kf_sending = 0;
}

// The episode ends: an offer nobody answered yet is withdrawn (a transfer under way runs out; its bytes find no
// episode and are dropped).
void end_media_kf_episode() {
    QarnSession* s = session();
    if (s && g->media_kf_episode && g->media_kf_host_armed && !g->media_kf_sending && !g->media_kf_ready)
        qarn_session_state_probe_finish(s);
    media_kf_reset();
    g->post_fmv_heal_kf = 0;
}

// The host (seat 0) offers its snapshot of the keyframe episode's load tick; the peers that hold other bytes get
// them.
void media_kf_host_step() {
    QarnSession* s = session();
    if (!s || !g->media_kf_episode || !qarn_rb_is_active(g->rb) || g->media_kf_ready || local_slot() != 0) return;
    if (qarn_session_state_busy(s) && !g->media_kf_host_armed) return;
    const uint32_t load = qarn_rb_get_load_tick(g->rb);
    uint64_t size = 0;
    const uint8_t* bytes = rbe_snap_ring_peek(g->snaps, load, &size);
    if (!bytes || !size) {
        if (g->media_kf_nosnap_logged != load + 1) {
            g->media_kf_nosnap_logged = load + 1;
            rb_log("MEDIA-KF host \u2014 no snap at load=%u", load);
        }
        return;
    }
    if (!g->b.machine) {
        if (!integrity_a() || !integrity_b()) {
            rb_log("MEDIA-KF host \u2014 integrity unset (bios=%08x entry=%08x)", integrity_a(), integrity_b());
            abort_episode("MEDIA-KF integrity unset", 1, true);
            return;
        }
        char why[256];
        if (keyframe_rejected(bytes, size, why, sizeof why)) {
            rb_log("MEDIA-KF host \u2014 snap reject load=%u \u2014 %s", load, why[0] ? why : "unknown");
            abort_episode("MEDIA-KF snap integrity reject", 1, true);
            return;
        }
    }
    if (!g->media_kf_host_armed) {
        const uint32_t crc = qarn_checksum(bytes, size_t(size));
        if (qarn_session_state_probe(s, kMediaKfKind, 0, uint32_t(size), crc) == 0) {
            g->media_kf_host_armed = 1;
            rb_log("MEDIA-KF probe load=%u bytes=%zu crc=%08x", load, size_t(size), crc);
        }
        return;
    }
    if (g->media_kf_sending) return;
    int all = 0;
    if (!qarn_session_state_probe_take_reply(s, &all)) return;
    qarn_session_state_probe_finish(s);
    if (all) {
        if (media_kf_seal_local(load)) {
            if (load > g->media_crc_peer_match_through) g->media_crc_peer_match_through = load;
            g->totals.keyframes_matched++;
            rb_log("MEDIA-KF hash match load=%u \u2014 local pin sealed", load);
        }
        return;
    }
    if (qarn_session_state_begin(s, kMediaKfKind, 0, bytes, uint32_t(size)) == 0) {
        g->media_kf_sending = 1;
        media_kf_seal_local(load);
        rb_log("MEDIA-KF transfer start load=%u bytes=%zu", load, size_t(size));
    } else {
        rb_log("MEDIA-KF begin FAILED load=%u", load);
        g->media_kf_host_armed = 0;
    }
}

// The other side of the offer: answers the host's probe and takes the bytes. Bytes that come before their episode's
// BEGIN wait for it a while.
void media_kf_receive_step() {
    QarnSession* s = session();
    if (!s) return;
    uint8_t kind = 0, state_slot = 0;
    uint32_t size = 0, value = 0;
    int from = -1;
    const uint8_t* data = nullptr;
    // Bytes are taken before the next offer is answered: bytes complete before the host may offer again.
    const bool ready = qarn_session_state_take_ready_from(s, &from, &kind, &state_slot, &data, &size) &&
                       kind == kMediaKfKind;
    if (ready && from != local_slot() && g->media_kf_stale_bytes) {
        g->media_kf_stale_bytes = 0;
        rb_log("MEDIA-KF bytes dropped (sent for an episode the host gave up) bytes=%u", size);
        qarn_session_state_finish(s, 0);
        return;
    }
    uint8_t probe_kind = 0, probe_slot = 0;
    uint32_t probe_size = 0;
    if (local_slot() != 0 && qarn_session_state_probe_pending(s, &probe_kind, &probe_slot, &probe_size, &value) &&
        probe_kind == kMediaKfKind) {
        g->media_kf_stale_bytes = 0;  // a new offer: what comes after it is its bytes
        qarn_session_state_probe_reply(s, psx_netplay_rb_media_kf_probe_match(probe_size, value) ? 1 : 0);
    }
    if (!ready) return;
    const bool own = from == local_slot();
    if (psx_netplay_rb_media_kf_on_ready(own ? nullptr : data, own ? 0 : size) || own ||
        (g->media_kf_parked_ms && elapsed(g->media_kf_parked_ms, kKfParkMs))) {
        if (!own && !g->media_kf_episode) rb_log("MEDIA-KF bytes dropped (no keyframe episode) bytes=%u", size);
        g->media_kf_parked_ms = 0;
        qarn_session_state_finish(s, 0);
        return;
    }
    if (!g->media_kf_parked_ms) g->media_kf_parked_ms = now_ms();
}

// A correction of a tick before the movie began, loading before it too: the peers ran those ticks apart, and the
// movie's own repair (its keyframes, the digests matching after it) starts from a state they already share. Left
// to the lockstep it would never be repaired.
bool repairs_before_movie(uint32_t mismatch, uint32_t load) {
    return g->fmv_media_lo && !g->fmv_unmatched_desync && mismatch < g->fmv_media_lo && load < g->fmv_media_lo;
}

// Without media keyframes an episode must not replay into a movie or its settle window; with them the movie's state
// is repaired like any other, by a replay.
bool fmv_refuses_episode(uint32_t mismatch, uint32_t load) {
    if (g->media_kf || repairs_before_movie(mismatch, load)) return false;
    const bool lockstep = fmv_lockstep_window();
    if (!lockstep && !fmv_tick_unsafe(mismatch) && !fmv_tick_unsafe(load)) return false;
    const uint32_t s = sim_tick();
    if (g->fmv_refuse_logged_sim != s) {
        g->fmv_refuse_logged_sim = s;
        if (lockstep)
            rb_log("begin REFUSED mismatch=%u \u2014 FMV lockstep (no tip episode; admit waits for wire)%s", mismatch,
                   g->fmv_unmatched_desync ? " [DESYNC hold]" : "");
        else
            rb_log("begin REFUSED mismatch=%u load=%u \u2014 FMV media-range load (lo=%u hi=%u settle_until=%u)",
                   mismatch, load, g->fmv_media_lo, g->fmv_media_hi, g->fmv_settle_until);
    }
    return true;
}

// ---- following a peer's episode ----

// Notes an epoch id heard from a peer; false when a newer one of the same owner was heard before.
bool fresh_epoch(uint32_t epoch) {
    uint32_t& seen = g->peer_epoch_seen[epoch & 7];
    if (epoch < seen) return false;
    seen = epoch;
    return true;
}

bool begin_wins(uint32_t load, uint32_t epoch, uint32_t our_load, uint32_t our_epoch) {
    if (load != our_load) return load < our_load;
    return (epoch & 7) < (our_epoch & 7);
}

// The tick through which this side knows the state to be shared, and still holds it: the agreed watermark, else the
// hash tables' confirmed resolved tick (0: neither).
uint32_t follow_frontier() {
    const bool ring = g->snaps && rbe_snap_ring_count(g->snaps);
    const uint32_t oldest = ring ? rbe_snap_ring_oldest_tick(g->snaps) : 0;
    if (g->agreed_valid && g->agreed_through >= oldest) return g->agreed_through;
    if (QarnHashConfirm* h = hc()) {
        const uint32_t r = qarn_hc_resolved_through(h);
        if (qarn_hc_confirm_through(h, r) && r >= oldest) return r;
    }
    return 0;
}

// A refused BEGIN. For an earlier correction the mismatch field carries this side's earliest correction, so the
// initiator can begin again below it; the third tick carries this side's frontier, so an initiator whose load lies
// behind it can begin again there.
void send_nack(uint32_t epoch, uint32_t mismatch, uint32_t load, uint8_t why) {
    send_sync(kNack, epoch, why == kNackEarlier ? g->deferred_tick : mismatch, load, follow_frontier(), local_slot(),
              uint8_t(why | kNackFrontier), 2);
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

void follow_begin(uint32_t epoch, uint32_t mismatch, uint32_t load, uint32_t target, uint8_t slot, uint8_t flags) {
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
    // The COMMIT again tells the latter.
    if (g->committed_valid && load < g->committed_through && !g->joining) {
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
void demote_below_refused_load(uint32_t load) {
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
void peer_ahead_nack(int seat, uint32_t load, uint32_t frontier) {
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
    g->abort_realign_tick = 0;
    abort_episode(reason, 1, true);
    if (applied) {
        uint32_t tick = frontier;
        while (tick >= 1 && !rbe_snap_ring_has(g->snaps, tick)) tick--;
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
            abort_episode(flags & kNackEarlier    ? "peer NACK (earlier correction)"
                          : flags & kNackLockstep ? "peer NACK (movie lockstep)"
                                                  : "peer NACK (no snapshot)",
                          0, true);
            if ((flags & kNackEarlier) && t1) note_deferred(t1, -1);
            if (flags & kNackNoSnap) demote_below_refused_load(t2);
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

void note_peer_progress() { g->peer_progress_ms = now_ms(); }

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
    uint32_t tick, value;
    QarnHashConfirm* h = hc();
    while (qarn_session_take_rb_frame_commit(s, &tick, &value)) {
        if (psx_netplay_rb_ignore_peer_frame_commit(tick, value)) continue;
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
bool hc_silent_on() {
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
bool pure_release(uint16_t predicted, uint16_t real) {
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
void scrub_ahead_predicted(int slot, uint32_t from, const QarnInputFrame& real) {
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
bool contract_accepts(const PsxRbReconcileCase& c, bool tolerant) {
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
            if (v.mispredict) g->totals.mispredicts++;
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
int begin_deferred() {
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

PsxRbTipHoldVerdict hold_wait(const char* label, uint32_t cap) { return PsxRbTipHoldVerdict{0, label, cap}; }
PsxRbTipHoldVerdict hold_commit(const char* label, uint32_t cap) { return PsxRbTipHoldVerdict{1, label, cap}; }

// The quiet rule: the hold ends once its window has passed, or once live play has gone past the line and stayed
// quiet (nothing held, no peer ahead, nothing pending) for a window of runway frames (100..150 ms).
PsxRbTipHoldVerdict hold_quiet(PsxRbTipHoldView* v, bool held, bool ahead) {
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
PsxRbTipHoldVerdict hold_table(const PsxRbTipHoldView* v, uint32_t e) {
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

bool seat_buttons(int seat, uint32_t tick, uint16_t* out) {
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
bool tip_hold_wire_pending_release(uint32_t through) {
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
bool tip_hold_gate_stalls(uint32_t t) {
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

}  // namespace

extern "C" {

PsxRbEngine* psx_netplay_rb_engine_create(void) {
    auto* e = new (std::nothrow) PsxRbEngine{};
    if (e) {
        e->last_commit_epoch = e->last_abort_epoch = e->peer_abort_last_epoch = e->unverified_epoch = -1;
        e->deferred_slot = -1;
        e->fork_tick = kNoTick;
    }
    return e;
}

void psx_netplay_rb_engine_destroy(PsxRbEngine* engine) {
    if (!engine || engine == &g_own) return;
    PsxRbEngine* saved = g;
    g = engine;
    psx_netplay_rb_shutdown();
    g = saved == engine ? &g_own : saved;
    delete engine;
}

void psx_netplay_rb_engine_use(PsxRbEngine* engine) { g = engine ? engine : &g_own; }

void psx_netplay_rb_bind(const PsxNetplayRbBinding* binding) {
    if (binding) {
        g->b = *binding;
        g->bound = 1;
    } else {
        g->b = PsxNetplayRbBinding{};
        g->bound = 0;
    }
}

void psx_netplay_rb_cold_reset(void) {
    g->pending_save_valid = g->pending_load_valid = g->live_realign_pending = 0;
    pin_free();
    g->fork_cap = g->fork_streak = g->fork_streak_tick = g->abort_realign_tick = 0;
    g->deferred_valid = 0;
    g->deferred_slot = -1;
    g->pass = PsxRbReconcilePass{};
    g->summary_logged = 0;
    g->summary_sim = g->summary_suppressed = 0;
    g->grid_only = 0;
    g->dense_head = g->dense_n = 0;
    std::memset(g->stash_seal, 0, sizeof g->stash_seal);
    std::memset(g->stash_bl, 0, sizeof g->stash_bl);
    g->stash_begin = StashBegin{};
    g->stash_begin_logged = 0;
    g->join = StashBegin{};
    g->join_logged_epoch_plus1 = 0;
    g->admitted = 0;
    g->desync = 0;
    g->desync_tick = g->desync_local = g->desync_peer = 0;
    g->boot_dig0_local_valid = g->boot_dig0_peer_valid = 0;
    g->boot_dig0_local_core = g->boot_dig0_peer_core = 0;
    g->boot_dig0_last_rexmit_ms = 0;
    g->boot_dig0_mismatch_logged = 0;
    g->boot_dig0_peers_passed = 0;
    g->boot_dig0_mismatch_local = g->boot_dig0_mismatch_peer = g->boot_dig0_mismatch_since_ms = 0;
    g->last_good_bb_pc = 0;
    g->fork_tick = kNoTick;
    g->fork_first_seen = g->fork_last_attempt = 0;
    g->fork_attempt_tick = g->fork_failures = 0;
    g->first_diverge_logged = 0;
    g->resim_diverge_tick = g->resim_diverge_streak = 0;
    g->was_in_fmv = 0;
    g->fmv_media_lo = g->fmv_media_hi = g->fmv_media_end_sim = 0;
    g->fmv_settle_until = g->fmv_lockstep_until = 0;
    g->fmv_lockstep_released = 0;
    g->fmv_confirm_seen = g->fmv_core_match_streak = 0;
    g->fmv_unmatched_desync = 0;
    g->fmv_unmatched_desync_arm_sim = 0;
    g->fmv_heartbeat_sim = g->fmv_extend_logged_sim = g->fmv_refuse_logged_sim = 0;
    g->promote_sweep = 0;
    media_kf_reset();
    g->media_kf_nosnap_logged = g->media_kf_parked_ms = 0;
    std::memset(g->media_crc, 0, sizeof g->media_crc);
    g->media_crc_head = g->media_crc_n = g->media_crc_peer_match_through = 0;
    g->request_post_fmv_heal = g->post_fmv_heal_kf = 0;
    g->heal_fork_tick = g->heal_loop_fork = g->heal_loop_count = g->heal_sticky_until = 0;
    g->heal_sticky_hold_logged_sim = 0;
    g->platform_nondet = 0;
    g->platform_keep_tick = g->platform_kf_next_sim = g->platform_kf_stream_count = g->platform_accepted_fork = 0;
    g->last_begin_mismatch = 0;
    g->ownership_skip_snap = 0;
    g->peer_ahead_force_load = 0;
    g->peer_ahead_light_episode = 0;
    clear_episode_wire_state();
}

void psx_netplay_rb_shutdown(void) {
    qarn_rb_destroy(g->rb);
    g->rb = nullptr;
    rbe_snap_ring_destroy(g->snaps);
    g->snaps = nullptr;
    psx_netplay_rb_cold_reset();
    const PsxNetplayRbBinding b = g->b;
    const int32_t bound = g->bound;
    *g = PsxRbEngine{};
    g->b = b;
    g->bound = bound;
    g->last_commit_epoch = g->last_abort_epoch = g->peer_abort_last_epoch = g->unverified_epoch = -1;
    g->deferred_slot = -1;
    g->fork_tick = kNoTick;
}

void psx_netplay_rb_start(void) {
    if (!g->bound || !g->b.session) {
        psx_netplay_rb_shutdown();
        return;
    }
    psx_netplay_rb_shutdown();
    if (!session()) return;
    g->snaps = rbe_snap_ring_create(kRingDepth);
    if (!g->snaps) {
        rb_log("snap ring create FAILED — rewind disabled");
        return;
    }
    QarnRollbackConfig cfg{};
    cfg.local_slot = g->b.local_slot ? *g->b.local_slot : 0;
    cfg.input_delay = g->b.input_delay ? uint32_t(*g->b.input_delay < 0 ? 0 : *g->b.input_delay) : 2;
    const int n = g->b.slot_count ? *g->b.slot_count : 2;
    cfg.slot_count = uint32_t(n < 2 ? 2 : n > 8 ? 8 : n);
    cfg.tip_runway = kTipRunway;
    cfg.light_tip_max_depth = kLightTipDepth;
    QarnRollbackCallbacks cb{};
    cb.user = g;
    cb.load_state = host_load_state;
    cb.advance_sim = host_advance_sim;
    cb.get_input_row = host_get_input_row;
    cb.hooks.hook5 = host_promote_gate;
    g->rb = qarn_rb_create(&cfg, &cb);
    if (!g->rb) {
        rb_log("session create FAILED");
        rbe_snap_ring_destroy(g->snaps);
        g->snaps = nullptr;
        return;
    }
    g->snap_dense = uint32_t(env_range("PSX_NET_SNAP_DENSE", 0, 24, 8));
    g->snap_interval = uint32_t(env_range("PSX_NET_SNAP_INTERVAL", 1, 32, 16));
    const char* kf = std::getenv("PSX_NET_FMV_MEDIA_KF");
    g->media_kf = !(kf && kf[0] == '0');
    const char* fmv_iv = std::getenv("PSX_NET_FMV_SNAP_INTERVAL");
    g->fmv_snap_interval = fmv_iv && fmv_iv[0] ? uint32_t(env_range("PSX_NET_FMV_SNAP_INTERVAL", 1, 16, 4))
                                               : (g->media_kf ? 2u : 4u);
    clear_episode_wire_state();
    rb_log("snap ring ready depth=%u snap_interval=%u tip_dense=%u", rbe_snap_ring_depth(g->snaps), g->snap_interval,
           g->snap_dense);
}

void psx_netplay_rb_restart_timeline(void) {
    if (!g->rb || !session()) return;
    const PsxRbTotals totals = g->totals;
    const uint32_t rtt = g->rtt_ema_ms;
    const uint32_t good_pc = g->last_good_bb_pc;
    psx_netplay_rb_start();
    g->totals = totals;
    g->rtt_ema_ms = rtt;
    g->last_good_bb_pc = good_pc;
    if (QarnInputHistory* h = hist()) qarn_ih_reset(h, slot_count_raw());
    if (QarnHashConfirm* h = hc()) qarn_hc_reset(h);
    rb_log("timeline restarts at tick 0 (netplay load sync)");
}

// Which finished ticks are snapshotted: the interval grid and a dense window near the tip; while media plays, the
// movie's own grid, kept until they age out of the ring, so that an episode near a movie finds a snapshot close to
// its mismatch. After a movie the regular rule applies at once: the ring must still hold the snapshots the peers
// are known to share when inventing resumes.
void psx_netplay_rb_request_snap(uint32_t tick) {
    if (!g->snaps) return;
    const uint32_t s = sim_tick();
    const bool on_grid = tick % snap_interval() == 0;
    bool dense = !on_grid;
    if (!qarn_rb_is_resimulating(g->rb) && media_playing()) {
        const uint32_t m = g->fmv_snap_interval;
        if (m > 1 && tick % m != 0) return;
        dense = false;
    } else if (!on_grid && !(g->snap_dense && tick + g->snap_dense >= s)) {
        return;
    }
    g->pending_save_tick = tick;
    g->pending_save_valid = 1;
    g->pending_save_dense = dense;
    if (!g->b.machine) g_psx_savestate_pending = 1;  // the next interrupt check polls at once
}

int32_t psx_netplay_rb_poll(void) {
    if (!g->rb) return 0;
    store_pending_save();
    if (!g->pending_load_valid) return 0;
    const uint32_t load = g->pending_load_tick;
    const bool realign = g->live_realign_pending != 0;
    if (!realign && g->tip_extend_rereplay && tip_extend_keep_live(load)) return 0;
    // The next hop of the ownership chain goes on from the chain tip, which the pin holds.
    const bool chain_tip = g->ownership_skip_snap && g->agreed_valid && load == g->agreed_through;
    if (!chain_tip || !realign) g->ownership_skip_snap = 0;
    const bool skip_snap = chain_tip && !realign;
    if (!realign && g->media_kf_episode && !g->media_kf_ready) return 0;  // the keyframe is still on its way
    g->pending_load_valid = 0;
    g->live_realign_pending = 0;
    g->pending_save_valid = 0;  // a save not taken yet would store the loaded state under another tick
    pin_to_ring(load);
    if (!machine_load(load)) {
        if (skip_snap) rb_log("ownership skip-snap FAILED load=%u \u2014 fall through", load);
        if (realign) rb_log("realign load FAILED tick=%u — the session goes on live", load);
        else abort_episode("snapshot load failed", 3, true);
        return 0;
    }
    // Snapshots after the loaded tick came from the mispredicted run: they are taken again as the ticks re-run.
    rbe_snap_ring_drop_after(g->snaps, load);
    uint32_t kept = 0;
    for (uint32_t i = 0; i < g->dense_n; i++) {
        const uint32_t t = g->dense_fifo[(g->dense_head + i) % kDenseMax];
        if (t <= load) g->dense_fifo[(g->dense_head + kept++) % kDenseMax] = t;
    }
    g->dense_n = kept;
    if (session()) qarn_session_set_sim_tick(session(), load + 1);
    g->admitted = 0;
    // Every correction after the loaded tick is taken care of: an episode's span re-runs with the sealed rows, the
    // ticks after it (and every tick after a realign) re-run live.
    if (g->deferred_valid && g->deferred_tick > load) g->deferred_valid = 0;
    if (realign) {
        rb_log("realign loaded tick=%u → sim=%u", load, load + 1);
        return 1;
    }
    if (g->tip_extend_rereplay) {
        g->tip_extend_rereplay = 0;
        rb_log("tip-extend snap applied tick=%u (episode pin kept load=%u)", load, qarn_rb_get_load_tick(g->rb));
        arm_rereplay_after_load(load);
        return 1;
    }
    g->episode_snap_applied = 1;
    if (skip_snap) {
        g->resim_audit_valid = 0;
        g->totals.chain_skip_snap_loads++;
        if (!pin_holds(load)) pin_from_ring(load);
        rb_log("ownership continue skip-snap load=%u pc=0x%08x (pin restore; sim=%u; resume deferred)", load,
               g->resume_pending ? g->resume_pc : 0, load + 1);
    } else {
        pin_from_ring(load);
    }
    apply_stashed_baselines();
    maybe_send_baseline();
    maybe_enter_replay();
    return 1;
}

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

int32_t psx_netplay_rb_give_up_episode(void) {
    if (!g->rb || !qarn_rb_is_active(g->rb)) return 0;
    abort_episode("given up", 1, true);
    return 1;
}

void psx_netplay_rb_pump(void) {
    if (!g->rb || !session() || !qarn_session_is_running(session())) return;
    drain_messages();
    // Before anything here may begin an episode of this side's own: the peer's came first.
    apply_stashed_begin();
    retry_join();
    media_kf_receive_step();
    fmv_settle();
    boot_dig0_rexmit();
    check_core_diverge(true);
    platform_kf_stream();
    reconcile();
    retry_deferred();
    media_kf_host_step();
    step_episode();
    tip_hold_release_step();
    if (QarnHashConfirm* h = hc()) qarn_hc_heal_stale_gap(h);
    advance_agreed_from_hc();
    // Peers that lag behind the advertised tick may have lost the RESOLVED datagrams.
    if (g->local_advertised_through && g->peer_resolved_through < g->local_advertised_through &&
        elapsed(g->resolved_hb_ms, kResolvedHeartbeatMs))
        advertise_resolved(g->local_advertised_through);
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
        g->totals.replay_ticks++;
        g->replay_ticks_untaken++;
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
    if (t == 1 && psx_netplay_rb_boot_dig0_gate()) return 0;
    if (!qarn_session_prepare_local_tip(s, t)) return 0;
    if (p == QARN_RB_TIP_HOLD && tip_hold_gate_stalls(t)) return 0;
    const int local = local_slot();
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
        if (peek_wire(slot, t, &in) && wire_frame(in, t, &f)) {
            frames[slot] = f;
            continue;
        }
        if (qarn_ih_get(h, slot, t, &f) && f.valid && !f.predicted) {
            frames[slot] = f;
            continue;
        }
        if (slot == local) {
            PsxNetPad idle{0xFFFF, {0x80, 0x80, 0x80, 0x80}, 0, 1};
            netplay_ih_pad_to_frame(&idle, t, 0, &frames[slot]);
            continue;
        }
        // A remote input that has not arrived: hold the seat's last input, unless the peer is too far behind or a
        // movie holds the match in lockstep.
        if (fmv_lockstep_window()) return 0;
        uint32_t tip = 0;
        qarn_session_remote_tip(s, slot, &tip);
        if (t > tip + kPredictionLimit) return 0;
        if (!qarn_ih_invent_hold_last(h, slot, t, &frames[slot])) return 0;
    }
    for (int slot = 0; slot < slot_count(); slot++) {
        if (!frames[slot].predicted) qarn_ih_put(h, slot, &frames[slot]);
    }
    if (g->b.publish_history) g->b.publish_history(t);
    for (int slot = 0; slot < slot_count(); slot++) admit_frame(slot, t, frames[slot]);
    g->admitted = 1;
    g->admitted_tick = t;
    return 1;
}

void psx_netplay_rb_finish_frame(void) {
    QarnSession* s = session();
    if (!g->rb || !s || !g->admitted) return;
    const uint32_t t = sim_tick();
    g->admitted = 0;
    const uint32_t core = machine_core();
    if (QarnHashConfirm* h = hc()) {
        qarn_hc_note_local(h, t, core);
        qarn_session_send_rb_frame_commit(s, t, core);
        if (t == 0) {
            g->boot_dig0_local_valid = 1;
            g->boot_dig0_local_core = core;
            g->boot_dig0_last_rexmit_ms = now_ms();
        }
        qarn_hc_heal_stale_gap(h);
        check_core_diverge(false);
    }
    const bool replaying = phase() == QARN_RB_REPLAY;
    if (replaying) {
        g->replay_progress_ms = now_ms();
        g->resim_audit_valid = 1;
        g->resim_audit_sim = t;
        g->resim_audit_core = core;
    }
    psx_netplay_rb_request_snap(t);
    qarn_session_advance(s);
    if (replaying) psx_netplay_rb_ownership_step();
    if (replaying && t == g->abandon_commit_at) commit_replayed_at(t);
    else if (replaying && t == qarn_rb_get_target_tick(g->rb)) enter_verify_at_tip(t);
}

int32_t psx_netplay_rb_active(void) { return qarn_rb_is_active(g->rb); }
int32_t psx_netplay_rb_is_resimulating(void) { return qarn_rb_is_resimulating(g->rb); }
int32_t psx_netplay_rb_tip_holding(void) { return qarn_rb_is_tip_holding(g->rb); }
uint32_t psx_netplay_rb_phase(void) { return phase(); }
uint32_t psx_netplay_rb_episode_target(void) { return qarn_rb_get_target_tick(g->rb); }
uint32_t psx_netplay_rb_episode_count(void) { return g->totals.committed; }
uint64_t psx_netplay_rb_replay_ticks_total(void) { return g->totals.replay_ticks; }
uint32_t psx_netplay_rb_rtt_estimate_ms(void) { return g->rtt_ema_ms; }

int32_t psx_netplay_rb_fmv_media_active(void) { return media_playing(); }
int32_t psx_netplay_rb_lockstep_no_invent(void) { return fmv_lockstep_window(); }

int32_t psx_netplay_rb_fmv_settle_active(void) {
    fmv_settle();
    return sim_tick() < g->fmv_settle_until;
}

int32_t psx_netplay_rb_fmv_defer_rewind(void) { return fmv_defer_rewind(); }

int32_t psx_netplay_rb_fmv_desync_hold(void) {
    fmv_hold_expiry();
    return g->fmv_unmatched_desync;
}

void psx_netplay_rb_clear_fmv_desync_hold(const char* reason) { clear_fmv_desync_hold(reason); }

int32_t psx_netplay_rb_fmv_episode_unsafe(uint32_t tick) {
    fmv_settle();
    return !g->media_kf && fmv_tick_unsafe(tick);
}

int32_t psx_netplay_rb_fmv_unlock_grace_active(void) {
    if (!g->fmv_lockstep_released) return 0;
    return session() ? sim_tick() < g->fmv_lockstep_until : g->fmv_lockstep_until != 0;
}

int32_t psx_netplay_rb_media_kf_busy(void) { return g->media_kf_episode && !g->media_kf_ready; }

int32_t psx_netplay_rb_media_kf_probe_match(uint32_t size, uint32_t checksum) {
    if (!g->media_kf_episode || !qarn_rb_is_active(g->rb) || !g->snaps) return 0;
    const uint32_t load = qarn_rb_get_load_tick(g->rb);
    uint64_t have = 0;
    const uint8_t* bytes = rbe_snap_ring_peek(g->snaps, load, &have);
    if (!bytes || have != size || qarn_checksum(bytes, size_t(have)) != checksum) return 0;
    if (load && size) note_media_crc(load, bytes, have);
    if (!media_kf_seal_local(load)) return 0;
    if (load > g->media_crc_peer_match_through) g->media_crc_peer_match_through = load;
    g->totals.keyframes_matched++;
    return 1;
}

int32_t psx_netplay_rb_media_kf_on_ready(const uint8_t* bytes, uint64_t size) {
    if (!g->media_kf_episode || !g->rb || !qarn_rb_is_active(g->rb)) return 0;
    if (g->media_kf_ready) {
        g->media_kf_sending = 0;
        return 1;
    }
    const uint32_t load = qarn_rb_get_load_tick(g->rb);
    // This side's own transfer ran out after the episode it was for had ended: it is not this episode's keyframe.
    if (!bytes && !g->media_kf_sending && local_slot() == 0) return 1;
    if (bytes && size) {
        char why[256];
        if (keyframe_rejected(bytes, size, why, sizeof why)) {
            rb_log("MEDIA-KF install reject load=%u bytes=%zu \u2014 %s", load, size_t(size), why[0] ? why : "unknown");
            g->media_kf_sending = 0;
            abort_episode("MEDIA-KF install integrity reject", 1, true);
            return 1;
        }
        if (!install_media_kf(load, bytes, size, true)) {
            rb_log("MEDIA-KF install FAILED load=%u bytes=%zu", load, size_t(size));
            return 1;
        }
        g->totals.keyframes_installed++;
        rb_log("MEDIA-KF installed load=%u bytes=%zu", load, size_t(size));
    } else if (rbe_snap_ring_has(g->snaps, load)) {
        media_kf_seal_local(load);
    }
    g->media_kf_sending = 0;
    return 1;
}

int32_t psx_netplay_rb_post_fmv_heal_eligible(void) { return post_fmv_heal_eligible(); }
int32_t psx_netplay_rb_post_fmv_heal_sticky(void) { return heal_sticky(sim_tick()); }
void psx_netplay_rb_request_post_fmv_heal_kf(void) { request_post_fmv_heal(); }

int32_t psx_netplay_rb_take_promote_sweep(void) {
    const int32_t sweep = g->promote_sweep;
    g->promote_sweep = 0;
    return sweep;
}

PsxRbReconcileVerdict psx_netplay_rb_reconcile_decide(const PsxRbReconcileCase* c, PsxRbReconcilePass* pass) {
    if (!c) return {PSX_RB_RECONCILE_SAME, 0, 0, nullptr};
    const PsxRbReconcileVerdict v = decide_correction(*c);
    if (!pass) return v;
    switch (v.decision) {
    case PSX_RB_RECONCILE_HC_SILENT: count_first(pass->hc_silent, *c); break;
    case PSX_RB_RECONCILE_CONTRACT: pass->contract_promotes++; break;
    case PSX_RB_RECONCILE_RELEASE_ONLY:
        if (pass->release_only.n == 0 && v.reason && !pass->reason) pass->reason = v.reason;
        count_first(pass->release_only, *c);
        break;
    case PSX_RB_RECONCILE_NO_RESIM:
        if (pass->no_resim.n == 0 && v.reason && !pass->reason) pass->reason = v.reason;
        count_first(pass->no_resim, *c);
        break;
    case PSX_RB_RECONCILE_REWIND: count_first(pass->rewind, *c); break;
    default: break;
    }
    return v;
}

void psx_netplay_rb_reconcile_summary(const PsxRbReconcilePass* p) {
    if (!p || !(p->hc_silent.n || p->no_resim.n || p->release_only.n || p->rewind.n)) return;
    if (g->summary_logged && g->summary_sim == p->sim && !p->hc_silent.n && !p->episode_open) {
        g->summary_suppressed++;
        return;
    }
    if (g->summary_suppressed) rb_log("wire diag (+%u similar pumps suppressed)", g->summary_suppressed);
    g->summary_suppressed = 0;
    g->summary_logged = 1;
    g->summary_sim = p->sim;
    const char* reason = p->reason ? p->reason : "";
    if (const PsxRbReconcileFirst& k = p->hc_silent; k.n)
        rb_log("wire hc-silent-promote sim=%u n=%u first_t=%u slot=%d pub=%04x wire=%04x (digests matched through t "
               "\u2014 hist only, no resim)",
               p->sim, k.n, k.tick, k.slot, k.predicted, k.real);
    if (const PsxRbReconcileFirst& k = p->no_resim; k.n)
        rb_log("wire promote-no-resim sim=%u n=%u reason=%s first_t=%u slot=%d pub=%04x wire=%04x (hist ok; sim NOT "
               "rolled back \u2014 remote feels rejected)",
               p->sim, k.n, reason[0] ? reason : "?", k.tick, k.slot, k.predicted, k.real);
    if (const PsxRbReconcileFirst& k = p->release_only; k.n)
        rb_log("wire soft-promote release-only sim=%u n=%u first_t=%u slot=%d pub=%04x wire=%04x%s%s", p->sim, k.n,
               k.tick, k.slot, k.predicted, k.real, reason[0] ? " reason=" : "", reason);
    if (const PsxRbReconcileFirst& k = p->rewind; k.n)
        rb_log("wire rewind-request sim=%u t=%u slot=%d pub=%04x wire=%04x \u2192 episode_open=%u begin_refused=%u "
               "contract_promote=%u",
               p->sim, k.tick, k.slot, k.predicted, k.real, p->episode_open, p->begin_refused, p->contract_promotes);
}

uint64_t psx_netplay_rb_take_replay_ticks(void) {
    const uint64_t n = g->replay_ticks_untaken;
    g->replay_ticks_untaken = 0;
    return n;
}

uint32_t psx_netplay_rb_tip_runway(void) { return g->rb ? qarn_rb_get_tip_runway(g->rb) : 0; }
uint32_t psx_netplay_rb_tip_hold_invent_slack(void) {
    return g->rb && !g->tip_hold_rereplay_pending ? qarn_rb_get_tip_seal_slack(g->rb) : 0;
}
int32_t psx_netplay_rb_tip_hold_rereplay_pending(void) { return g->tip_hold_rereplay_pending; }
uint32_t psx_netplay_rb_tip_hold_rereplay_from(void) { return g->tip_hold_rereplay_from; }
int32_t psx_netplay_rb_tip_extend(uint32_t mismatch, int32_t slot) { return tip_extend(mismatch, slot); }

void psx_netplay_rb_tip_hold_block_quiet(int32_t on) {
    if (qarn_rb_is_tip_holding(g->rb)) g->tip_hold_block_quiet = on != 0;
}

int32_t psx_netplay_rb_load_pending(void) {
    return g->pending_load_valid || g->resume_pending || g->live_realign_pending;
}

uint32_t psx_netplay_rb_baseline_fork_cap(void) { return g->rb ? g->fork_cap : 0; }
uint32_t psx_netplay_rb_snap_count(void) { return rbe_snap_ring_count(g->snaps); }

int32_t psx_netplay_rb_ignore_peer_frame_commit(uint32_t sim, uint32_t peer_digest) {
    const uint32_t prime = g->tip_extend_prime_tick;
    QarnHashConfirm* h = hc();
    const uint32_t p = phase();
    if (!prime || !h || !qarn_rb_is_active(g->rb) || (p != QARN_RB_REPLAY && p != QARN_RB_VERIFY) || sim <= prime)
        return 0;
    uint32_t local = 0;
    return !qarn_hc_local_digest(h, sim, &local) || local != peer_digest;
}

int32_t psx_netplay_rb_rewind_suppressed(void) {
    return session() ? sim_tick() < g->rewind_cooldown_until : g->rewind_cooldown_until != 0;
}

int32_t psx_netplay_rb_agreed_through(uint32_t* tick) {
    if (tick) *tick = g->agreed_valid ? g->agreed_through : 0;
    return g->agreed_valid;
}

uint32_t psx_netplay_rb_confirmed_frontier(uint32_t start) {
    QarnInputHistory* h = hist();
    const uint32_t none = start ? start - 1 : 0;
    if (!h) return none;
    const int n = slot_count();
    uint32_t last = none;
    bool any = false;
    for (uint32_t t = start;; t++) {
        for (int slot = 0; slot < n; slot++) {
            QarnWireInput in{};
            QarnInputFrame f{};
            bool ok = peek_wire(slot, t, &in) && wire_frame(in, t, &f) && qarn_ih_promote(h, slot, &f);
            if (!ok) ok = qarn_ih_get(h, slot, t, &f) && f.valid && !f.predicted;
            if (!ok) return any ? last : none;
        }
        last = t;
        any = true;
        if (t == start + 127 || t == 0xFFFFFFFFu) return t;
    }
}

uint32_t psx_netplay_rb_confirmed_remaining(void) {
    if (!g->bound || !session() || !g->rb) return 0;
    if (!qarn_rb_is_active(g->rb) && !qarn_rb_is_resimulating(g->rb)) return 0;
    const uint32_t s = sim_tick();
    if (s == 0xFFFFFFFFu) return 0;
    const uint32_t f = psx_netplay_rb_confirmed_frontier(s + 1);
    const uint32_t r = f > s ? f - s : 0;
    const uint32_t target = qarn_rb_get_target_tick(g->rb);
    if (s >= target) return 0;
    return target - s < r ? target - s : r;
}

CPUState* psx_netplay_rb_cpu_for_present_digest(CPUState* out, const CPUState* in) {
    if (!out || !in) return out;
    *out = *in;
    out->pc = 0;
    return out;
}

void psx_netplay_rb_note_sync(uint32_t epoch, uint32_t t1, uint32_t t2, uint32_t t3, uint8_t slot, uint8_t kind,
                              uint8_t flags) {
    if (g->rb && kind <= kCommit) on_sync(epoch, t1, t2, t3, slot, kind, flags);
}

int32_t psx_netplay_rb_resume_pending(void) { return g->resume_pending; }

int32_t psx_netplay_rb_take_resume(uint32_t* pc) {
    if (!g->resume_pending) return 0;
    g->resume_pending = 0;
    if (pc) *pc = g->resume_pc;
    return 1;
}

// The block edge of the emulated PS1 (the process's own engine): a snapshot asked for at a frame's end is stored
// here, at the first edge whose own resume PC is acceptable (only there does a load resume where the run was).
void psx_netplay_poll_snap(CPUState* ctx, uint32_t pc) {
    PsxRbEngine* saved = g;
    g = &g_own;
    if (g->rb && !g->b.machine && (g->pending_save_valid || g->held_valid) && ctx && g->b.integrity_a &&
        g->b.integrity_b) {
        const uint32_t chosen = psx_snapshot_resume_pc_exact(pc);
        if (!chosen) {
            g_psx_savestate_pending = 1;  // the next edge may offer one
        } else {
            bool stored = false;
            if (g->pending_save_valid) {
                const uint32_t tick = g->pending_save_tick;
                g->pending_save_valid = 0;
                CPUState copy = *ctx;
                copy.pc = chosen;
                if (netplay_snap_ring_save(g->snaps, tick, &copy, integrity_a(), integrity_b()) == 1) {
                    note_good_bb_pc(chosen);
                    if (g->pending_save_dense) dense_note(tick);
                    note_media_snapshot(tick);
                    stored = true;
                }
            }
            apply_held_frames();  // after the store: the snapshot holds this tick's pads, not the next one's
            g_psx_savestate_pending = savestate_pending();
            // The run goes on from the point just stored as a replay that loads it does (the cycles since vblank
            // were stored from the live value, so they stay).
            if (stored) {
                g = saved;
                psx_snapshot_go_on_as_loaded(ctx, chosen);
            }
        }
    }
    g = saved;
}

uint32_t psx_netplay_rb_sticky_bb_pc(void) { return g->last_good_bb_pc; }

int psx_netplay_rb_recover_null_pc(CPUState* cpu, uint32_t* pc) {
    if (!psx_scheduler_top_level_resume_active() || !cpu || !pc) return 0;
    const uint32_t sticky = g->last_good_bb_pc;
    const uint32_t candidates[] = {cpu->gpr[31], sticky, psx_last_irq_check_pc(), psx_compiled_irq_resume_pc()};
    for (uint32_t candidate : candidates) {
        if (!psx_snapshot_pc_resumable(candidate)) continue;
        *pc = candidate;
        rb_log("recover null-pc \u2192 0x%08x (ra=0x%08x sticky=0x%08x)", candidate, cpu->gpr[31], sticky);
        note_good_bb_pc(candidate);
        return 1;
    }
    rb_log("recover null-pc FAILED ra=0x%08x sticky=0x%08x", cpu->gpr[31], sticky);
    psx_scheduler_top_level_resume_clear();
    return 0;
}

int32_t psx_netplay_rb_boot_dig0_gate(void) {
    if (!g->rb || !session()) return 0;
    const bool known = g->boot_dig0_local_valid && g->boot_dig0_peer_valid;
    if (known && g->boot_dig0_local_core != g->boot_dig0_peer_core) {
        // A new pair of differing digests starts the time again.
        if (!g->boot_dig0_mismatch_since_ms || g->boot_dig0_mismatch_local != g->boot_dig0_local_core ||
            g->boot_dig0_mismatch_peer != g->boot_dig0_peer_core) {
            g->boot_dig0_mismatch_local = g->boot_dig0_local_core;
            g->boot_dig0_mismatch_peer = g->boot_dig0_peer_core;
            g->boot_dig0_mismatch_since_ms = now_ms();
        }
        return 1;
    }
    if (known) g->boot_dig0_mismatch_since_ms = 0;
    return !known;
}

uint32_t psx_netplay_rb_boot_dig0_mismatch_since_ms(void) {
    psx_netplay_rb_boot_dig0_gate();
    return g->boot_dig0_mismatch_since_ms;
}

int32_t psx_netplay_rb_desync(uint32_t* tick, uint32_t* local, uint32_t* peer) {
    if (tick) *tick = g->desync_tick;
    if (local) *local = g->desync_local;
    if (peer) *peer = g->desync_peer;
    return g->desync;
}

void psx_netplay_rb_totals(PsxRbTotals* out) {
    if (out) *out = g->totals;
}

}  // extern "C"
