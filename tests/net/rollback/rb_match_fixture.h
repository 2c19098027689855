// Two rollback engines in one process, each with its own session on loopback UDP under the link simulator, its own
// input history, hash tables and admission scheduler, and a small deterministic machine in place of the PS1.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "net/psx_netplay.h"
#include "net/psx_netplay_sched.h"
#include "net/qarn_session.h"
#include "net/rollback/psx_netplay_rb.h"
#include "net/rollback/qarn_rollback.h"
#include "net/rollback/qarn_sched.h"
#include "net/transport/qarn_platform.h"
#include "net/transport/qarn_protocol.h"
#include "tests/net/session_fixture.h"

namespace {

using nettest::g_clock;

// A machine whose state depends on every input of every tick and on their order.
struct ToyMachine {
    uint32_t state[6] = {0x12345678, 0x9ABCDEF0, 1, 2, 3, 4};
    uint16_t pads[2] = {0xFFFF, 0xFFFF};
    int8_t sticks[2] = {};

    void step(uint32_t tick) {
        for (int s = 0; s < 2; s++) {
            state[s] = state[s] * 1664525u + 1013904223u + pads[s] * 31u + uint8_t(sticks[s]);
            state[2 + s] ^= (state[s] >> 7) + tick;
        }
        state[4] += state[2] ^ state[3];
        state[5] = state[5] * 33u + (pads[0] & pads[1]);
    }
    uint32_t digest() const {
        uint32_t h = 2166136261u;
        for (uint32_t w : state)
            for (int i = 0; i < 4; i++) h = (h ^ ((w >> (8 * i)) & 0xFF)) * 16777619u;
        return h;
    }
};

// The input a player gives at a tick: buttons held for a few ticks at a time, a stick that moves now and then.
inline PsxNetPad player_input(int slot, uint32_t tick, uint32_t quiet_from) {
    PsxNetPad pad{0xFFFF, {0x80, 0x80, 0x80, 0x80}, 0, 1};
    if (tick >= quiet_from) return pad;
    const uint32_t phase = (tick + uint32_t(slot) * 7) / (5 + uint32_t(slot) * 3);
    const uint32_t h = phase * 2654435761u ^ uint32_t(slot) * 40503u;
    if ((h >> 13) % 3 == 0) pad.buttons = uint16_t(~(1u << ((h >> 5) % 16)));
    if ((h >> 9) % 4 == 0) pad.stick[0] = uint8_t(0x80 + ((h >> 17) % 64) - 32);
    return pad;
}

// Where a peer gives an episode up (as its step limit would): the step it has reached.
enum GiveUp { kNever, kBegun, kLoadPending, kLoaded, kReplay, kVerify };

// Where a peer's machine goes wrong once (a flipped bit the other peer does not see): in the state a snapshot load
// leaves (the baselines then differ), or in a replayed frame (the POST digests at the target then differ), or in a
// replayed frame's picture only (the core digests stay equal; the audio-video ones differ), or in the state a
// snapshot load leaves that no digest covers (only the snapshots taken after it show it).
enum Corrupt { kNoCorruption, kAfterLoad, kInReplay, kInReplayPicture, kAfterLoadUnseen };

struct RbPeer {
    static constexpr size_t kSnapBytes = sizeof(ToyMachine::state) + sizeof(uint32_t);
    int slot_index = 0;
    uint32_t quiet_from = 0xFFFFFFFFu;
    uint16_t quiet_buttons = 0xFFFF;  // the buttons a quiet player holds
    uint8_t quiet_stick = 0x80;       // where a quiet player's first stick axis stands (off centre: an analog pad)
    uint32_t press_at = 0xFFFFFFFFu;  // the player's buttons at this one tick are press_buttons
    uint16_t press_buttons = 0xFFFF;
    uint32_t rest_from = 0, rest_to = 0;  // the player also lets go for the ticks in [rest_from, rest_to)
    QarnSession* session = nullptr;
    QarnInputHistory history{};
    QarnHashConfirm hash_confirm{};
    int32_t slot_count = 2;
    uint32_t local_slot = 0;
    int32_t delay = 2;
    int32_t prediction = 8;
    bool with_scheduler = true;  // admission asks the scheduler; without it a missing remote input is held at once
    std::map<std::string, uint32_t> stall_tags;  // refused admissions by the scheduler's stall tag
    int32_t integrity = 0;
    ToyMachine machine;
    // State the digests do not cover (as a device's inner state may be): only snapshots carry it.
    uint32_t hidden = 0;
    bool picture_is_hidden = false;  // the audio-video digest covers `hidden` (as the picture's is outside the core)
    PsxNetplayRbMachine ops{};
    PsxRbEngine* engine = nullptr;
    std::vector<uint32_t> digest_at;   // the digest after the last run of each tick
    std::vector<uint16_t> pads_at[2];  // the buttons each seat had in the last run of each tick
    uint32_t frames_run = 0;
    uint32_t frames_rerun = 0;  // of them, the frames an episode's replay ran again
    uint32_t held_live_frames = 0;  // frames run live past a matched episode's tip while it was still held open
    uint32_t held_invented = 0;  // of them, frames past the tip's slack that played an invented remote input
    uint32_t unfinished = 0;  // frames after whose end the tick had not moved on
    uint32_t slow_replay_ms = 0;  // a replayed frame takes this long of the clock (a loaded machine)
    // While the clock lies in [frozen_from, frozen_to) the peer does nothing at all, not even take messages (a
    // machine that hangs for a while); afterwards its clock lets it run the missed frames at once.
    uint64_t frozen_from = ~uint64_t(0), frozen_to = 0;
    // ... or, from the round in which its tick has reached freeze_at, for freeze_ms.
    uint32_t freeze_at = 0xFFFFFFFFu;
    uint64_t freeze_ms = 0;
    uint64_t last_frame_clock = 0;
    // As in the product, messages are also taken while a frame runs (the clock's slow path pumps the session).
    bool pump_mid_frame = false;
    // Admissions refused with the stall text of a held episode's deferred re-run, and those of them refused while
    // no re-run was deferred.
    bool watch_deferred_stalls = false;
    uint32_t deferred_stalls = 0, deferred_stalls_wrong = 0;
    uint32_t button_stalls = 0;  // admissions refused while a button was pressed past a held tip
    GiveUp give_up_at = kNever;
    uint32_t give_ups_left = 0;
    Corrupt corrupt = kNoCorruption;
    uint32_t corrupt_from = 0;  // only at or after this tick
    uint32_t corruptions_left = 0;
    bool deaf_to_posts = false;  // never sees a peer's POST digest: learns of a divergence only from the ABORT
    uint32_t deaf_kinds = 0;  // RB_SYNC kinds (bit per kind) this peer never sees
    uint32_t begin_seen[5] = {};  // with deaf kinds: the first BEGIN taken (epoch, mismatch, load, target, slot)
    bool begin_once = false;  // every copy of a BEGIN after the first is lost (a resend never comes through)
    std::vector<std::vector<uint32_t>> begins_heard;
    // The first replay stops running frames (a resume that never comes); meanwhile the peer's ABORT is not seen.
    bool stall_replay = false;
    // A write from outside the game into the live run of one tick (as a debugger's would be); a re-run of the tick
    // does not repeat it.
    uint32_t write_at = 0xFFFFFFFFu;
    // From this tick on every run, replays too, ends apart from the peer's (a platform difference).
    uint32_t differs_from = 0xFFFFFFFFu;
    uint32_t no_snapshots_from = 0xFFFFFFFFu;  // the machine cannot be snapshotted from this tick on
    uint32_t no_snapshots_to = 0xFFFFFFFFu;    // ... up to this tick (exclusive)
    // A movie plays while the sim tick lies in [media_from, media_to).
    uint32_t media_from = 0xFFFFFFFFu, media_to = 0xFFFFFFFFu;
    // Per tick of the live run: the tick ran live, the remote seat's input was invented, and the engine held the
    // match in lockstep.
    std::vector<uint8_t> live_at, invented_at, lockstep_at;
    std::vector<uint8_t> saved_at;  // per tick: a snapshot of it was stored by the live run
    RbeSnapRing* ring = nullptr;    // the engine's snapshot ring, as the machine's saves see it
    std::vector<uint32_t> loaded;   // the ticks whose snapshots were loaded, in order
    // The high bits of `hidden` name the timeline (a coordinated save-state load starts a new one); a snapshot of
    // another timeline loaded is counted.
    static constexpr uint32_t kTimelineMask = 0xFFFF0000u;
    uint32_t foreign_loads = 0;

    static RbPeer*& current() {
        static RbPeer* p = nullptr;
        return p;
    }
    static void sample(uint32_t tick, QarnWireInput* out, void* user) {
        auto* p = static_cast<RbPeer*>(user);
        // The session samples the local pad for the tick delay ticks ahead of the one it admits.
        const uint32_t for_tick = tick + uint32_t(p->delay);
        const bool rest = for_tick >= p->rest_from && for_tick < p->rest_to;
        PsxNetPad pad = player_input(p->slot_index, for_tick, rest ? 0 : p->quiet_from);
        if (for_tick >= p->quiet_from) {
            pad.buttons = p->quiet_buttons;
            pad.stick[0] = p->quiet_stick;
            if (p->quiet_stick != 0x80) pad.kind = 1;
        }
        if (for_tick == p->press_at) pad.buttons = p->press_buttons;
        out->length = sizeof pad;
        std::memcpy(out->payload, &pad, sizeof pad);
    }
    static void publish(uint32_t, const QarnWireInput*, uint32_t, void*) {}
    static void apply(uint32_t slot, uint32_t, uint16_t buttons, int8_t s0, int8_t, uint8_t, uint8_t, uint8_t) {
        if (slot < 2) {
            current()->machine.pads[slot] = buttons;
            current()->machine.sticks[slot] = s0;
        }
    }
    static int32_t save(void* user, RbeSnapRing* ring, uint32_t tick) {
        auto* p = static_cast<RbPeer*>(user);
        p->ring = ring;
        if (tick >= p->no_snapshots_from && tick < p->no_snapshots_to) return 0;
        if (!psx_netplay_rb_is_resimulating()) {
            if (p->saved_at.size() <= tick) p->saved_at.resize(tick + 1);
            p->saved_at[tick] = 1;
        }
        auto* buffer = static_cast<uint8_t*>(std::malloc(kSnapBytes));
        std::memcpy(buffer, p->machine.state, sizeof p->machine.state);
        std::memcpy(buffer + sizeof p->machine.state, &p->hidden, sizeof p->hidden);
        return rbe_snap_ring_store(ring, tick, buffer, kSnapBytes) ? 1 : 0;
    }
    static int32_t load(void* user, RbeSnapRing* ring, uint32_t tick) {
        auto* p = static_cast<RbPeer*>(user);
        uint64_t size = 0;
        const uint8_t* bytes = rbe_snap_ring_peek(ring, tick, &size);
        if (!bytes || size != kSnapBytes) return 0;
        p->loaded.push_back(tick);
        uint32_t snap_hidden = 0;
        std::memcpy(&snap_hidden, bytes + sizeof p->machine.state, sizeof snap_hidden);
        p->foreign_loads += (snap_hidden & kTimelineMask) != (p->hidden & kTimelineMask);
        std::memcpy(p->machine.state, bytes, sizeof p->machine.state);
        std::memcpy(&p->hidden, bytes + sizeof p->machine.state, sizeof p->hidden);
        p->maybe_corrupt(kAfterLoad, tick);
        p->maybe_corrupt(kAfterLoadUnseen, tick);
        return 1;
    }
    static uint32_t digest(void* user) { return static_cast<RbPeer*>(user)->machine.digest(); }
    static uint32_t av(void* user) {
        auto* p = static_cast<RbPeer*>(user);
        return p->machine.digest() ^ (p->picture_is_hidden ? p->hidden * 2654435761u : 0);
    }
    static int32_t media(void* user) {
        auto* p = static_cast<RbPeer*>(user);
        const uint32_t t = qarn_session_sim_tick(p->session);
        return t >= p->media_from && t < p->media_to;
    }

    RbPeer(int slot, int32_t input_delay) : slot_index(slot), local_slot(uint32_t(slot)), delay(input_delay) {
        QarnSessionConfig c = nettest::config(2, uint8_t(slot), uint8_t(input_delay));
        QarnSessionCallbacks cb{};
        cb.sample_local = sample;
        cb.publish = publish;
        cb.now_ms = nettest::clock_now_user;
        cb.user = this;
        session = qarn_session_create(&c, &cb);
        qarn_ih_reset(&history, 2);
        qarn_hc_reset(&hash_confirm);
        ops = {this, save, load, digest, av, digest, media};
        engine = psx_netplay_rb_engine_create();
    }
    ~RbPeer() {
        psx_netplay_rb_engine_destroy(engine);
        qarn_session_destroy(session);
    }
    void use() {
        current() = this;
        psx_netplay_rb_engine_use(engine);
    }
    void start_engine() {
        use();
        bind_engine(true);
        if (with_scheduler) bind_scheduler();
        psx_netplay_rb_start();
        psx_netplay_rb_engine_use(nullptr);
    }
    // Binds the admission scheduler of the engine in use to this peer's cells, as the session start does.
    void bind_scheduler() {
        const NpSchedBindingInput in{&session, reinterpret_cast<uint32_t*>(&delay), &prediction,
                                     reinterpret_cast<int32_t*>(&local_slot), 0};
        np_sched_bind(&in);
    }
    // Binds the engine in use to this peer, with or without the hash tables (without them no tick is confirmed).
    void bind_engine(bool hash_tables) {
        PsxNetplayRbBinding b{};
        b.session = &session;
        b.history = &history;
        b.hash_confirm = hash_tables ? &hash_confirm : nullptr;
        b.integrity_a = &integrity;
        b.integrity_b = &integrity;
        b.slot_count = &slot_count;
        b.local_slot = &local_slot;
        b.input_delay = &delay;
        b.apply_frame = apply;
        b.machine = &ops;
        b.prediction = &prediction;
        psx_netplay_rb_bind(&b);
    }
    // One frame: tick 0 needs no snapshot of its own before it; every finished tick is recorded.
    bool run_frame() {
        if (watch_deferred_stalls) np_sched_clear_admit_stall();
        if (!psx_netplay_rb_try_admit()) {
            if (with_scheduler && np_sched_admit_stall_tag()[0]) stall_tags[np_sched_admit_stall_tag()]++;
            button_stalls += watch_deferred_stalls && !std::strcmp(np_sched_admit_stall_tag(), "tip_hold_buttons");
            if (watch_deferred_stalls && !std::strcmp(np_sched_admit_stall_tag(), "tip_hold_deferred")) {
                deferred_stalls++;
                deferred_stalls_wrong += !psx_netplay_rb_tip_holding() || !psx_netplay_rb_tip_hold_rereplay_pending();
            }
            return false;
        }
        const uint32_t t = qarn_session_sim_tick(session);
        if (!psx_netplay_rb_is_resimulating()) {
            if (invented_at.size() <= t) {
                live_at.resize(t + 1);
                invented_at.resize(t + 1);
                lockstep_at.resize(t + 1);
            }
            live_at[t] = 1;
            QarnInputFrame remote{};
            invented_at[t] = qarn_ih_get(&history, 1 - slot_index, t, &remote) && remote.predicted;
            lockstep_at[t] = psx_netplay_rb_lockstep_no_invent() != 0;
            held_invented += invented_at[t] && psx_netplay_rb_tip_holding() &&
                             t > psx_netplay_rb_episode_target() + psx_netplay_rb_tip_hold_invent_slack();
        }
        if (psx_netplay_rb_tip_holding() && t > psx_netplay_rb_episode_target()) held_live_frames++;
        machine.step(t);
        if (psx_netplay_rb_is_resimulating()) {
            maybe_corrupt(kInReplay, t);
            maybe_corrupt(kInReplayPicture, t);
        }
        if (t == write_at && !psx_netplay_rb_is_resimulating()) {
            machine.state[3] ^= 0x8;
            write_at = 0xFFFFFFFFu;
        }
        if (t >= differs_from) machine.state[4] ^= 0x40;
        if (pump_mid_frame) {
            g_clock += 2;  // the frame takes time: what arrives meanwhile is taken mid-frame
            deliver_syncs();
        }
        if (digest_at.size() <= t) {
            digest_at.resize(t + 1);
            pads_at[0].resize(t + 1);
            pads_at[1].resize(t + 1);
        }
        digest_at[t] = machine.digest();
        pads_at[0][t] = machine.pads[0];
        pads_at[1][t] = machine.pads[1];
        frames_run++;
        frames_rerun += psx_netplay_rb_is_resimulating() != 0;
        maybe_give_up(kReplay);
        psx_netplay_rb_finish_frame();
        unfinished += qarn_session_sim_tick(session) != t + 1;
        psx_netplay_rb_poll();
        return true;
    }
    void pump_engine() {
        uint32_t epoch, tip, digest, av;
        uint8_t flag;
        while (deaf_to_posts && qarn_session_take_rb_post(session, &epoch, &tip, &digest, &av, &flag)) {
        }
        uint32_t t1, t2, t3;
        uint8_t slot, kind, flags;
        const uint32_t deaf = deaf_kinds | (stall_replay ? 1u << 2 : 0u);
        while ((deaf || begin_once) && qarn_session_take_rb_sync(session, &epoch, &t1, &t2, &t3, &slot, &kind, &flags)) {
            if (kind == 1 && !begin_seen[0]) {
                const uint32_t seen[5] = {epoch, t1, t2, t3, slot};
                std::memcpy(begin_seen, seen, sizeof seen);
            }
            if (kind == 1 && begin_once) {
                const std::vector<uint32_t> heard{epoch, t1, t2, t3, slot, flags};
                if (std::find(begins_heard.begin(), begins_heard.end(), heard) != begins_heard.end()) continue;
                begins_heard.push_back(heard);
            }
            if (!((deaf >> kind) & 1)) psx_netplay_rb_note_sync(epoch, t1, t2, t3, slot, kind, flags);
        }
        psx_netplay_rb_pump();
    }
    void maybe_corrupt(Corrupt here, uint32_t tick) {
        if (corrupt != here || corruptions_left == 0 || tick < corrupt_from) return;
        if (here == kInReplayPicture || here == kAfterLoadUnseen) hidden ^= 0x10;
        else machine.state[5] ^= 0x100;
        corruptions_left--;
    }
    void deliver_syncs() {
        qarn_session_pump(session);
        uint32_t epoch, t1, t2, t3;
        uint8_t slot, kind, flags;
        while (qarn_session_take_rb_sync(session, &epoch, &t1, &t2, &t3, &slot, &kind, &flags))
            psx_netplay_rb_note_sync(epoch, t1, t2, t3, slot, kind, flags);
    }
    void maybe_give_up(GiveUp here) {
        if (give_up_at != here || give_ups_left == 0) return;
        const uint32_t want = here == kBegun                                  ? QARN_RB_BEGUN
                              : here == kLoadPending || here == kLoaded ? QARN_RB_AWAIT_BASELINE
                              : here == kReplay                         ? QARN_RB_REPLAY
                                                                        : QARN_RB_VERIFY;
        if (psx_netplay_rb_phase() == want && psx_netplay_rb_give_up_episode()) give_ups_left--;
    }
    // The peer's share of one round: pump, a pending load, and the frames its clock allows (16 ms each; replayed
    // and re-run frames catch up at once).
    void round(uint64_t t0) {
        if (freeze_at != 0xFFFFFFFFu && qarn_session_sim_tick(session) >= freeze_at) {
            frozen_from = g_clock;
            frozen_to = g_clock + freeze_ms;
            freeze_at = 0xFFFFFFFFu;
        }
        if (g_clock >= frozen_from && g_clock < frozen_to) return;
        use();
        qarn_session_pump(session);
        const uint32_t before = psx_netplay_rb_phase();
        pump_engine();
        // The step that asks for the snapshot load was taken in this pump: the load itself is still to come.
        if (before != QARN_RB_AWAIT_BASELINE) maybe_give_up(kLoadPending);
        psx_netplay_rb_poll();
        for (GiveUp here : {kBegun, kLoaded, kVerify}) maybe_give_up(here);
        const uint64_t due = (g_clock - t0) / 16;
        for (int i = 0; i < 40; i++) {
            const bool replaying = psx_netplay_rb_is_resimulating();
            if (stall_replay && psx_netplay_rb_phase() == QARN_RB_REPLAY) break;
            if (stall_replay && !replaying) {
                PsxRbTotals t{};
                psx_netplay_rb_totals(&t);
                if (t.aborted > 0) stall_replay = false;
            }
            if (!replaying && qarn_session_sim_tick(session) > due) break;
            if (replaying && slow_replay_ms && g_clock - last_frame_clock < slow_replay_ms) break;
            if (!run_frame()) break;
            last_frame_clock = g_clock;
            pump_engine();
            psx_netplay_rb_poll();
        }
        psx_netplay_rb_engine_use(nullptr);
    }
    // What the session driver does once every machine has loaded the same save state: the machine holds the
    // loaded state with idle pads, the session starts over at tick 0 with the delay window primed with an idle pad,
    // and the engine starts its timeline over.
    void coordinated_load(const ToyMachine& state, uint32_t timeline) {
        use();
        machine = state;
        hidden = (hidden & ~kTimelineMask) | (timeline << 16);
        qarn_session_set_input_send_suppress(session, 1);
        qarn_session_hard_resync(session);
        psx_netplay_rb_restart_timeline();
        const uint8_t idle[8] = {0xFF, 0xFF, 0x80, 0x80, 0x80, 0x80, 1, 1};
        qarn_session_prime_delay_inputs(session, idle, sizeof idle);
        psx_netplay_rb_engine_use(nullptr);
    }
    PsxRbTotals totals() {
        use();
        PsxRbTotals t{};
        psx_netplay_rb_totals(&t);
        psx_netplay_rb_engine_use(nullptr);
        return t;
    }
    bool desync(uint32_t* tick = nullptr) {
        use();
        const bool d = psx_netplay_rb_desync(tick, nullptr, nullptr) != 0;
        psx_netplay_rb_engine_use(nullptr);
        return d;
    }
    uint32_t agreed() {
        use();
        uint32_t tick = 0;
        if (!psx_netplay_rb_agreed_through(&tick)) tick = 0;
        psx_netplay_rb_engine_use(nullptr);
        return tick;
    }
    bool idle() {
        use();
        const bool a = psx_netplay_rb_active() != 0;
        psx_netplay_rb_engine_use(nullptr);
        return !a;
    }
};

// How the engine's matches admit: through the scheduler with its timing rules off (a missing remote input is
// invented as soon as the rules allow, no pacing, a fixed delay), through the scheduler as a match has it, or without
// a scheduler (a missing remote input is held at once: the tests of held episodes need many predictions).
enum class Admission { kPlainScheduler, kScheduler, kHoldAtOnce };

struct SchedulerSwitches {
    static constexpr const char* kNames[] = {"RBE_RB_INVENT_GRACE_MS", "RBE_RB_GAP1_GRACE_MS", "RBE_RB_TIMESYNC",
                                             "RBE_RB_AUTO_DELAY", "RBE_RB_ADAPT_DELAY"};
    explicit SchedulerSwitches(Admission how) : plain(how == Admission::kPlainScheduler) {
        for (const char* v : kNames)
            if (plain) setenv(v, "0", 1);
        qarn_sched_reset_process();
    }
    ~SchedulerSwitches() {
        for (const char* v : kNames)
            if (plain) unsetenv(v);
        qarn_sched_reset_process();
    }
    bool plain;
};


// A link the test schedules in place of the link simulator: the guest points at the relay, the host learns the relay
// as its peer, and every datagram either way passes a rule that loses it (a negative answer) or holds it for the
// milliseconds it answers, on the test clock. Datagrams due together go out in the order they came.
struct LinkRelay {
    struct Datagram {
        int from_slot;        // the seat that sent it (the host is seat 0)
        uint64_t now;         // the test clock when it reached the relay
        QarnDecodedMsg msg;   // type 0 when it does not decode
    };
    std::function<int64_t(const Datagram&)> rule = [](const Datagram&) { return int64_t(0); };
    int host_fd = -1, guest_fd = -1;  // the sockets facing the host and the guest
    sockaddr_in host{}, guest{};
    bool guest_known = false;
    struct Held {
        std::vector<uint8_t> bytes;
        uint64_t due, seq;
        bool to_host;
    };
    std::vector<Held> held;
    uint64_t seq = 0;
    uint32_t lost = 0;

    LinkRelay() {
        host_fd = qarn_os_udp_open(0);
        guest_fd = qarn_os_udp_open(0);
    }
    ~LinkRelay() {
        qarn_os_socket_destroy(&host_fd);
        qarn_os_socket_destroy(&guest_fd);
    }
    LinkRelay(const LinkRelay&) = delete;
    LinkRelay& operator=(const LinkRelay&) = delete;
    int guest_port() const { return qarn_os_local_port(guest_fd); }
    void connect_host(int port) { qarn_os_resolve_sockaddr("127.0.0.1", uint16_t(port), &host); }
    void take(int fd, bool to_host) {
        uint8_t buf[QARN_DATAGRAM_MAX];
        for (;;) {
            sockaddr_in from{};
            const int n = qarn_os_recvfrom(fd, buf, sizeof buf, &from, nullptr);
            if (n <= 0) return;
            if (to_host) {
                guest = from;
                guest_known = true;
            }
            auto d = std::make_unique<Datagram>();
            d->from_slot = to_host ? 1 : 0;
            d->now = g_clock;
            if (qarn_proto_decode(buf, size_t(n), QARN_MAGIC, &d->msg) != 0) d->msg = QarnDecodedMsg{};
            const int64_t delay = rule(*d);
            if (delay < 0) {
                lost++;
                continue;
            }
            held.push_back({std::vector<uint8_t>(buf, buf + n), g_clock + uint64_t(delay), seq++, to_host});
        }
    }
    // Takes what both sides sent and passes on what is due.
    void pump() {
        take(guest_fd, true);
        take(host_fd, false);
        std::stable_sort(held.begin(), held.end(), [](const Held& x, const Held& y) {
            return x.due != y.due ? x.due < y.due : x.seq < y.seq;
        });
        size_t n = 0;
        for (; n < held.size() && held[n].due <= g_clock; n++) {
            const Held& h = held[n];
            if (h.to_host) qarn_os_sendto(host_fd, h.bytes.data(), h.bytes.size(), &host);
            else if (guest_known) qarn_os_sendto(guest_fd, h.bytes.data(), h.bytes.size(), &guest);
        }
        held.erase(held.begin(), held.begin() + long(n));
    }
};

struct RbMatch {
    SchedulerSwitches switches;
    std::unique_ptr<RbPeer> a, b;
    std::unique_ptr<LinkRelay> relay;  // set before start(): the link runs through it
    uint64_t t0 = 0;
    explicit RbMatch(int32_t delay, Admission how = Admission::kPlainScheduler) : switches(how) {
        nettest::use_test_clock(nettest::clock_now);
        a = std::make_unique<RbPeer>(0, delay);
        b = std::make_unique<RbPeer>(1, delay);
        a->with_scheduler = b->with_scheduler = how != Admission::kHoldAtOnce;
    }
    bool start() {
        int rc = qarn_session_start_lan(a->session, "127.0.0.1:0", "");
        if (relay) relay->connect_host(qarn_session_local_port(a->session));
        const std::string host =
            nettest::loopback(relay ? relay->guest_port() : qarn_session_local_port(a->session));
        rc |= qarn_session_start_lan(b->session, "127.0.0.1:0", host.c_str());
        if (rc != 0) return false;
        for (int i = 0; i < 5000 && !(qarn_session_is_running(a->session) && qarn_session_is_running(b->session));
             i++) {
            pump_relay();
            qarn_session_pump(a->session);
            pump_relay();
            qarn_session_pump(b->session);
            g_clock += 4;
        }
        if (!qarn_session_is_running(a->session) || !qarn_session_is_running(b->session)) return false;
        a->start_engine();
        b->start_engine();
        t0 = g_clock;
        return true;
    }
    void pump_relay() {
        if (relay) relay->pump();
    }
    void round() {
        pump_relay();
        a->round(t0);
        pump_relay();
        b->round(t0);
        g_clock += 4;
    }
    // Plays until both peers have run `ticks` ticks; then the players let go and the match runs until both peers
    // have committed or confirmed everything before the quiet part.
    bool play(uint32_t ticks) {
        for (int i = 0; i < int(ticks) * 40; i++) {
            if (qarn_session_sim_tick(a->session) >= ticks && qarn_session_sim_tick(b->session) >= ticks) break;
            round();
        }
        a->quiet_from = b->quiet_from = ticks + 4;
        const uint32_t settle = ticks + 200;
        for (int i = 0; i < 40000; i++) {
            if (qarn_session_sim_tick(a->session) >= settle && qarn_session_sim_tick(b->session) >= settle &&
                a->idle() && b->idle())
                return true;
            round();
        }
        return false;
    }
};

// Sets the link simulator for the lifetime of the object; the clock is the test's.
struct LinkSim {
    LinkSim(const char* latency, const char* jitter, const char* loss) {
        setenv("QARN_SIM_LATENCY_MS", latency, 1);
        setenv("QARN_SIM_JITTER_MS", jitter, 1);
        setenv("QARN_SIM_LOSS_PCT", loss, 1);
        setenv("QARN_SIM_SEED", "77", 1);
    }
    ~LinkSim() {
        for (const char* v : {"QARN_SIM_LATENCY_MS", "QARN_SIM_JITTER_MS", "QARN_SIM_LOSS_PCT", "QARN_SIM_SEED"})
            unsetenv(v);
    }
};

inline uint32_t count_in(const std::vector<uint8_t>& v, uint32_t lo, uint32_t hi) {
    uint32_t n = 0;
    for (uint32_t t = lo; t < hi && t < v.size(); t++) n += v[t] != 0;
    return n;
}

inline void expect_same_history(const RbPeer& a, const RbPeer& b, uint32_t ticks) {
    ASSERT_GE(a.digest_at.size(), ticks);
    ASSERT_GE(b.digest_at.size(), ticks);
    uint32_t differing = 0, first = 0;
    for (uint32_t t = 0; t < ticks; t++) {
        const bool same = a.digest_at[t] == b.digest_at[t] && a.pads_at[0][t] == b.pads_at[0][t] &&
                          a.pads_at[1][t] == b.pads_at[1][t];
        if (!same && differing++ == 0) first = t;
    }
    EXPECT_EQ(differing, 0u) << "first differing tick " << first << ": digests " << std::hex << a.digest_at[first]
                             << "/" << b.digest_at[first] << " pads " << a.pads_at[0][first] << "," << a.pads_at[1][first]
                             << " / " << b.pads_at[0][first] << "," << b.pads_at[1][first];
}


}  // namespace
