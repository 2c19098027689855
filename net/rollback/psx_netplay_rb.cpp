// The rollback episode engine. One episode: the peer that finds a misprediction (the initiator) chooses a snapshot
// tick that every peer is known to share, seals the inputs of the span and announces the episode (BEGIN); the other
// peers follow. Each peer sends its own seat's sealed rows, loads the snapshot at the next safe point, and sends a
// baseline (digests of the loaded state). When every baseline equals the local one the span is re-simulated with
// the sealed rows; at the target each peer sends its POST digest and the episode commits when they match. Anything
// else aborts the episode and cools rewinds down for a while.
// This file holds the engine's machine, input and snapshot steps, the agreement, abort and commit, and the entry
// points; the episode's course, movies, following a peer and the reconcile live in psx_netplay_rb_episode.cpp,
// _media.cpp, _follow.cpp and _reconcile.cpp, the state they share in psx_netplay_rb_internal.h.
#include "net/rollback/psx_netplay_rb.h"
#include "net/rollback/psx_netplay_rb_internal.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "base/crc32.h"
#include "hw/gpu/gpu.h"
#include "hw/sio/memcard.h"
#include "hw/spu/spu.h"
#include "net/netplay_state_digest.h"
#include "net/psx_netplay.h"
#include "net/psx_netplay_sched.h"
#include "net/psx_snapshot_pc.h"
#include "net/transport/qarn_protocol.h"
#include "runtime/bus/interrupts.h"
#include "runtime/bus/interrupts_deps.h"
#include "runtime/snapshot/savestate_slots.h"

using namespace psx_rb;

namespace psx_rb {

static PsxRbEngine g_own;
PsxRbEngine* g = &g_own;
void rb_log(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::fputs("vexlan: rb ", stderr);
    std::vfprintf(stderr, fmt, ap);
    std::fputc('\n', stderr);
    std::fflush(stderr);
    va_end(ap);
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
static uint32_t title_alias(uint32_t pc) {
    switch (pc) {
    case 0x8006CD54u: return 0x8006CDA0u;
    case 0x800768C8u: return 0x80076880u;
    default: return pc;
    }
}

static void note_good_bb_pc(uint32_t pc) {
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
static bool restore_machine(uint32_t tick, CPUState* c) {
    return psx_snapshot_ring_restore(g->snaps, tick, c, integrity_a(), integrity_b()) == 1;
}

static bool machine_load(uint32_t tick) {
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
    // The frame digests cover the cards: a card that differs shows at the frame it first differs in.
    const uint32_t parts[2] = {netplay_core_digest(&copy), netplay_card_digest()};
    return crc32_compute(parts, sizeof parts);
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

static bool host_get_input_row(void* user, int slot, uint32_t tick, QarnInputFrame* out) {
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

static int host_load_state(void* user, uint32_t tick) {
    auto* e = static_cast<PsxRbEngine*>(user);
    e->pending_load_tick = tick;
    e->pending_load_valid = 1;
    return 0;
}

static int host_advance_sim(void*) { return 0; }

static bool host_promote_gate(void* user) {
    const uint32_t* tick = static_cast<const uint32_t*>(user);
    return tick && hc() && qarn_hc_confirm_through(hc(), *tick);
}

static void apply_frame(int slot, uint32_t sim, const QarnInputFrame& f) {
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

static void apply_held_frames() {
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

static void pin_free() {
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
static bool pin_to_ring(uint32_t tick) {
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

uint32_t newest_loadable_at_or_below(uint32_t tick) {
    if (!g->snaps || !rbe_snap_ring_count(g->snaps)) return 0;
    return rbe_newest_held_at_or_below(tick, rbe_snap_ring_oldest_tick(g->snaps), loadable);
}

static void dense_note(uint32_t tick) {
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

static void store_pending_save() {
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

static bool confirmed(uint32_t tick) { return hc() && qarn_hc_confirm_through(hc(), tick); }

// The card files take the cards of a tick every peer's digests confirmed; what came after stays in memory, where a
// rollback can still undo it.
static void publish_confirmed_cards(uint32_t tick) {
    if (g->b.machine || !memcard_files_held()) return;
    uint64_t size = 0;
    const uint8_t* snapshot = rbe_snap_ring_peek(g->snaps, tick, &size);
    if (snapshot && netplay_snap_publish_cards(snapshot, size) > 0) rb_log("cards published (confirmed tick %u)", tick);
}

// Live confirmation: the peers' digests matched this side's through the hash tables' resolved tick, so the newest
// interval snapshot at or below it holds a state every peer shares. The watermark rises there (it may start here:
// matched digests are better evidence than none). The hash tables are left as they are: the ticks after it are still
// being matched.
static void advance_agreed_from_hc() {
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
            publish_confirmed_cards(v);
            return;
        }
        if (v == 0) return;
    }
}

// Whether some peer has surely let its dense snapshot of off-grid tick `v` go (matched digests say the peer had the
// state, not that it kept the snapshot): a peer keeps the newest dense ticks only, and it has run at least to the
// tick its newest input was sampled for, less the input delay.
static bool a_peer_let_dense_go(uint32_t v) {
    QarnSession* s = session();
    if (!s) return false;
    for (int slot = 0; slot < slot_count(); slot++) {
        uint32_t tip = 0;
        if (slot == local_slot() || !qarn_session_remote_tip(s, slot, &tip)) continue;
        const uint32_t ran = tip > input_delay() ? tip - input_delay() : 0;
        if (ran > v && ran - v > g->snap_dense) return true;
    }
    return false;
}

static bool shared_snapshot(uint32_t v) {
    if (!rbe_snap_ring_has(g->snaps, v) || !within_input_reach(v)) return false;
    if (g->agreed_valid && v == g->agreed_through) return true;  // every peer keeps its committed tip
    const bool on_grid = snap_interval() <= 1 || v % snap_interval() == 0;
    if (!on_grid && (g->grid_only || a_peer_let_dense_go(v))) return false;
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

static void clear_tip_extend() {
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
    psx_netplay_timesync_on_episode_boundary();  // back to live: the inputs' cushion is rebuilt first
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

static void enter_awaiting_baseline() {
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
    psx_netplay_timesync_on_episode_boundary();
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

}  // namespace psx_rb

extern "C" {

PsxRbEngine* psx_netplay_rb_engine_create(void) {
    auto* e = new (std::nothrow) PsxRbEngine{};
    if (e) {
        e->sched = np_sched_instance_create();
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
    np_sched_use(g->sched);
    np_sched_instance_destroy(engine->sched);
    delete engine;
}

void psx_netplay_rb_engine_use(PsxRbEngine* engine) {
    g = engine ? engine : &g_own;
    np_sched_use(g->sched);
}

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
    g->replay_span_valid = g->early_abort_pending = 0;
    clear_episode_wire_state();
}

void psx_netplay_rb_shutdown(void) {
    // The match is over (or starts again from a state every peer holds): the files take the cards as they are.
    if (!g->b.machine) memcard_hold_files(0);
    qarn_rb_destroy(g->rb);
    g->rb = nullptr;
    rbe_snap_ring_destroy(g->snaps);
    g->snaps = nullptr;
    psx_netplay_rb_cold_reset();
    const PsxNetplayRbBinding b = g->b;
    const int32_t bound = g->bound;
    QarnSchedInstance* const sched = g->sched;
    *g = PsxRbEngine{};
    g->sched = sched;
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
    // A rollback may undo a card write: the files wait for the ticks the peers confirm.
    if (!g->b.machine) memcard_hold_files(1);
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
    // The runs go on counting across the new timeline (a commit of the old one may still be on its way), which starts
    // as a run of its own from tick 0.
    const uint32_t run = g->run_id;
    decltype(g->peer_run) peers;
    std::memcpy(peers, g->peer_run, sizeof peers);
    psx_netplay_rb_start();
    g->run_id = run + 1;
    g->run_first = 0;
    std::memcpy(g->peer_run, peers, sizeof peers);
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
    // The ticks after the loaded one run again: a new run, whose frame commits replace those of the old one.
    g->run_id++;
    g->run_first = load + 1;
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
    early_abort_step();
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

// A difference the engine cannot repair: the confirmed tick stands still over kConfirmStallTicks live ticks while the
// peers report other digests for later ticks. Each side that sees it latches the desync, so both end the match with
// the same reason instead of playing on with different games.
static void watch_confirmation(uint32_t tick) {
    QarnHashConfirm* h = hc();
    if (!h || g->desync) return;
    const uint32_t resolved = qarn_hc_confirm_through(h, 0) ? qarn_hc_resolved_through(h) + 1 : 0;
    // A load takes the live tick back: the watch starts again from there.
    if (!g->confirm_watch_valid || resolved != g->confirm_watch_resolved || tick < g->confirm_watch_since ||
        media_playing() || fmv_lockstep_window()) {
        g->confirm_watch_valid = 1;
        g->confirm_watch_resolved = resolved;
        g->confirm_watch_since = tick;
        return;
    }
    if (tick - g->confirm_watch_since < kConfirmStallTicks) return;
    uint32_t m = 0, local = 0, peer = 0;
    if (!qarn_hc_first_mismatch(h, &m, &local, &peer)) return;  // no digests from the peer: its liveness decides
    // The desync is dated at the first tick not confirmed: the games may differ from there on.
    rb_log("DESYNC \u2014 tick %u unconfirmed for %u ticks, digests differ at tick %u (local=%08x peer=%08x; %u "
           "episodes aborted) \u2014 the match ends",
           resolved, tick - g->confirm_watch_since, m, local, peer, g->totals.aborted);
    record_desync(resolved, local, peer);
}

void psx_netplay_rb_finish_frame(void) {
    QarnSession* s = session();
    if (!g->rb || !s || !g->admitted) return;
    const uint32_t t = sim_tick();
    g->admitted = 0;
    const uint32_t core = machine_core();
    const bool replaying = phase() == QARN_RB_REPLAY;
    if (QarnHashConfirm* h = hc()) {
        qarn_hc_note_local(h, t, core);
        // A replayed frame's commit names its episode, so the peer can compare it with its own replay of the tick.
        const uint32_t epoch = replaying ? qarn_rb_get_epoch_id(g->rb) : kLiveCommitEpoch;
        qarn_session_send_rb_frame_commit_run(s, t, core, epoch, g->run_id, g->run_first);
        if (replaying) note_replay_digest(t, epoch, core, false);
        if (t == 0) {
            g->boot_dig0_local_valid = 1;
            g->boot_dig0_local_core = core;
            g->boot_dig0_last_rexmit_ms = now_ms();
        }
        qarn_hc_heal_stale_gap(h);
        check_core_diverge(false);
    }
    if (!replaying) watch_confirmation(t);
    if (replaying) {
        // Counted as it finishes, not as it is admitted: the match can end between the two (its last admission is
        // never run), and a re-run frame is one the machine ran again.
        g->totals.replay_ticks++;
        g->replay_ticks_untaken++;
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
            g_psx_savestate_pending = savestate_slot_links()->pending();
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
