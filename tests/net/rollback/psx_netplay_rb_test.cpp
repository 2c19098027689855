// The rollback engine: two engines in one process, each with its own session on loopback UDP under the link
// simulator, its own input history and hash tables, and a small deterministic machine in place of the PS1. Inputs
// arrive late, so predictions go wrong and the engines must roll back and agree on every tick.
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
#include "net/rollback/psx_netplay_rb.h"
#include "net/psx_netplay_sched.h"
#include "net/rollback/qarn_sched.h"
#include "net/transport/qarn_protocol.h"
#include "net/rollback/qarn_rollback.h"
#include "net/qarn_session.h"
#include "tests/net/rollback/rb_match_fixture.h"
#include "tests/net/session_fixture.h"

namespace {

using nettest::g_clock;

// Late inputs under loss and jitter: predictions fail, episodes repair them, and both peers end with the same
// state at every tick, played with the inputs each player really gave.
TEST(rollback_engine, late_inputs_are_repaired_and_both_peers_agree_on_every_tick) {
    LinkSim sim("100", "100", "10");
    RbMatch m(2);
    ASSERT_TRUE(m.start());
    constexpr uint32_t kTicks = 1500;
    ASSERT_TRUE(m.play(kTicks));
    expect_same_history(*m.a, *m.b, kTicks + 200);
    for (RbPeer* p : {m.a.get(), m.b.get()}) {
        const PsxRbTotals t = p->totals();
        EXPECT_FALSE(p->desync());
        EXPECT_GT(t.mispredicts, 20u);
        EXPECT_GT(t.begun + t.followed, 20u);
        EXPECT_GT(t.committed, 20u);
        EXPECT_GT(t.replay_ticks, 100u);
        EXPECT_LT(t.aborted, t.committed / 4 + 1);
    }
    // The final run of every tick used the inputs the players gave (a seat's own sealed rows can only differ where a
    // peer had not sampled its input yet when an episode began).
    uint32_t real = 0;
    for (uint32_t t = 0; t < kTicks; t++)
        real += m.a->pads_at[0][t] == player_input(0, t, 0xFFFFFFFFu).buttons &&
                m.a->pads_at[1][t] == player_input(1, t, 0xFFFFFFFFu).buttons;
    EXPECT_GT(real, kTicks * 95 / 100);
}

// The frames the totals count as re-run are the frames an episode's replay ran again: a match can end between a
// replayed frame's admission and its run (the last frame admitted before the planned end never runs), and the match
// summary counts the game's own frames as all the frames run less the re-runs.
TEST(rollback_engine, the_frames_counted_as_re_run_are_the_replayed_frames_that_ran) {
    LinkSim sim("100", "100", "10");
    RbMatch m(2);
    m.a->slow_replay_ms = 12;  // replays run over several rounds, so a round can end inside one
    ASSERT_TRUE(m.start());
    bool admitted_in_replay = false;
    for (int i = 0; i < 200000 && !admitted_in_replay; i++) {
        m.round();
        m.a->use();
        admitted_in_replay = qarn_session_sim_tick(m.a->session) > 200 && psx_netplay_rb_phase() == QARN_RB_REPLAY &&
                             psx_netplay_rb_try_admit();
        psx_netplay_rb_engine_use(nullptr);
    }
    ASSERT_TRUE(admitted_in_replay) << "no replay past tick 200";
    for (RbPeer* p : {m.a.get(), m.b.get()}) {
        SCOPED_TRACE(p->slot_index);
        EXPECT_GT(p->frames_rerun, 0u);
        EXPECT_EQ(p->totals().replay_ticks, p->frames_rerun);
    }
}

// A coordinated save-state load in the middle of a match: every machine loads the same state and the ticks count
// from 0 again. Late inputs after the load are still repaired by episodes, which load only snapshots of the new
// timeline, and both peers agree on every tick of it.
TEST(rollback_engine, after_a_coordinated_load_late_inputs_are_still_repaired_from_the_new_timeline) {
    LinkSim sim("100", "100", "10");
    RbMatch m(2);
    ASSERT_TRUE(m.start());
    ASSERT_TRUE(m.play(400));
    PsxRbTotals before[2] = {m.a->totals(), m.b->totals()};
    ASSERT_GT(before[0].committed + before[1].committed, 0u);
    ToyMachine loaded;
    loaded.state[0] ^= 0xC0FFEEu;
    for (RbPeer* p : {m.a.get(), m.b.get()}) {
        p->coordinated_load(loaded, 1);
        p->quiet_from = 0xFFFFFFFFu;
        p->digest_at.clear();
        p->pads_at[0].clear();
        p->pads_at[1].clear();
    }
    // The new timeline's ticks run from the time of the load.
    m.t0 = g_clock;
    constexpr uint32_t kTicks = 900;
    ASSERT_TRUE(m.play(kTicks));
    expect_same_history(*m.a, *m.b, kTicks + 200);
    int i = 0;
    for (RbPeer* p : {m.a.get(), m.b.get()}) {
        const PsxRbTotals t = p->totals();
        EXPECT_FALSE(p->desync());
        EXPECT_EQ(p->foreign_loads, 0u);
        EXPECT_GT(t.mispredicts, before[i].mispredicts + 10);
        EXPECT_GT(t.committed, before[i].committed + 10);
        EXPECT_GT(t.replay_ticks, before[i].replay_ticks + 50);
        i++;
    }
    uint32_t real = 0;
    for (uint32_t t = 0; t < kTicks; t++)
        real += m.a->pads_at[0][t] == player_input(0, t, 0xFFFFFFFFu).buttons &&
                m.a->pads_at[1][t] == player_input(1, t, 0xFFFFFFFFu).buttons;
    EXPECT_GT(real, kTicks * 95 / 100);
}

// A link late one way only: the host's datagrams take 80 ms, the guest's none. Only the guest mispredicts, so only
// it begins episodes and no two episodes cross (the later one aborted for the earlier).
void host_late_link(RbMatch& m) {
    m.relay = std::make_unique<LinkRelay>();
    m.relay->rule = [](const LinkRelay::Datagram& d) { return int64_t(d.from_slot == 0 ? 80 : 0); };
}

// The late-input match's link. Every datagram takes 40 ms. The guest's input bundles that reach the link while the
// host holds an episode's tip open take 60 ms more, so the guest's inputs for the ticks past the held tip come while
// it is held. An owner's BEGIN that asks for a held span to run again takes 200 ms: it reaches the follower once
// both peers stand past the tip at the hold's gate (and before the follower's own hold gives up waiting), so the
// follower runs the span again with confirmed inputs reaching past its target.
void late_input_link(RbMatch& m) {
    m.relay = std::make_unique<LinkRelay>();
    RbPeer* host = m.a.get();
    m.relay->rule = [host](const LinkRelay::Datagram& d) {
        constexpr int64_t kBase = 40, kInHold = 60, kRerunRequest = 200;
        const QarnDecodedMsg& msg = d.msg;
        if (msg.type == QARN_MSG_RB_SYNC && msg.rb_kind == 1 && (msg.rb_flags & 2)) return kBase + kRerunRequest;
        if (d.from_slot != 1 || msg.type != QARN_MSG_INPUT) return kBase;
        host->use();
        const bool holding = psx_netplay_rb_tip_holding() != 0;
        psx_netplay_rb_engine_use(nullptr);
        return holding ? kBase + kInHold : kBase;
    };
}

// A matched episode is not closed at once: its tip is agreed and live play runs on past it while the episode stays
// open, and it commits only when the hold is released. The peers still agree on every tick.
TEST(rollback_engine, a_matched_episode_holds_its_tip_open_while_live_play_goes_on) {
    LinkSim sim("100", "100", "10");
    RbMatch m(2, Admission::kHoldAtOnce);
    ASSERT_TRUE(m.start());
    constexpr uint32_t kTicks = 600;
    ASSERT_TRUE(m.play(kTicks));
    expect_same_history(*m.a, *m.b, kTicks + 200);
    for (RbPeer* p : {m.a.get(), m.b.get()}) {
        EXPECT_GT(p->held_live_frames, 20u);
        EXPECT_GT(p->totals().committed, 5u);
        p->use();
        EXPECT_EQ(psx_netplay_rb_tip_holding(), 0) << "every hold was released by the end";
        psx_netplay_rb_engine_use(nullptr);
    }
}

// A late input for the held episode's seat that arrives while its tip is held is taken into that episode: its target
// rises, the live ticks wait, and both peers run the span again from the episode's load before it commits. The peers
// still agree on every tick, and such re-runs end in a match at the raised tip rather than in aborts.
TEST(rollback_engine, a_late_input_inside_the_hold_is_absorbed_by_the_held_episode) {
    RbMatch m(1, Admission::kHoldAtOnce);
    late_input_link(m);
    m.a->watch_deferred_stalls = m.b->watch_deferred_stalls = true;
    ASSERT_TRUE(m.start());
    constexpr uint32_t kTicks = 600;
    ASSERT_TRUE(m.play(kTicks));
    expect_same_history(*m.a, *m.b, kTicks + 200);
    uint32_t extended = 0, rereplays = 0, matched = 0, stalls = 0;
    for (RbPeer* p : {m.a.get(), m.b.get()}) {
        const PsxRbTotals t = p->totals();
        extended += t.tip_extended;
        rereplays += t.rereplays;
        matched += t.rereplays_matched;
        EXPECT_FALSE(p->desync());
        EXPECT_LT(t.aborted, t.committed / 4 + 1);
        p->use();
        EXPECT_EQ(psx_netplay_rb_tip_hold_rereplay_pending(), 0) << "no re-run left deferred at the end";
        psx_netplay_rb_engine_use(nullptr);
        // Live ticks past a deferred re-run wait for it, and the scheduler's stall text says so.
        EXPECT_EQ(p->deferred_stalls_wrong, 0u);
        stalls += p->deferred_stalls;
    }
    EXPECT_GT(stalls, 0u) << "live play waited for a deferred re-run";
    EXPECT_EQ(m.a->held_invented + m.b->held_invented, 0u) << "past a held tip's slack every input has arrived";
    EXPECT_GT(extended, 5u);
    EXPECT_GT(rereplays, 3u);
    EXPECT_GT(matched, 1u) << "re-runs that ended in a match at the raised tip";
}

// In the late-input match the ownership step asks, frame after frame of a replay, for a raise that the extension
// refuses (the correction is another seat's). The raise's line is written once per episode and target, not once per
// replayed frame; a raise that is taken moves the target, so its next line names another one.
TEST(rollback_ownership, a_raise_the_extension_refuses_is_logged_once_per_episode_and_target) {
    RbMatch m(1, Admission::kHoldAtOnce);
    late_input_link(m);
    ASSERT_TRUE(m.start());
    testing::internal::CaptureStderr();
    const bool settled = m.play(600);
    const std::string log = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(settled);
    std::map<std::string, int> per_raise;  // "target A→B" -> lines
    uint32_t lines = 0;
    const std::string key = "vexlan: rb ownership extend sim=";
    for (size_t at = log.find(key); at != std::string::npos; at = log.find(key, at + 1)) {
        const size_t from = log.find(" target ", at), to = log.find(" frontier=", at);
        ASSERT_NE(from, std::string::npos);
        ASSERT_NE(to, std::string::npos);
        per_raise[log.substr(from, to - from)]++;
        lines++;
    }
    EXPECT_GT(lines, 0u) << "the setup no longer asks for a raise";
    for (const auto& [raise, n] : per_raise) EXPECT_EQ(n, 1) << raise;
}

// A peer that hangs for a second falls far behind: once it runs again, the episode for its late inputs loads far back
// and its span is capped short of the live tick. When the peers match at such a tip while the confirmed inputs already
// reach well past it, the episode commits at once and seat 0 begins the next one from that tip (a hop of the chain,
// which loads the tip from the pin): the replay catches up with the confirmed inputs. A chain goes to live play once
// its budget of hops is spent.
TEST(rollback_engine, a_peer_far_behind_catches_up_by_chained_hops_and_leaves_to_live_play) {
    for (const char* max_hops : {"", "1"}) {
        SCOPED_TRACE(std::string("PSX_RB_CHAIN_MAX_HOPS=") + max_hops);
        setenv("PSX_RB_CHAIN_MAX_HOPS", max_hops, 1);
        LinkSim sim("100", "10", "0");
        RbMatch m(2, Admission::kHoldAtOnce);
        // The frame digests of the rest are lost, so no live confirmation moves the watermark up to the hang: the
        // episode for the late inputs loads back where the rest began.
        m.relay = std::make_unique<LinkRelay>();
        m.relay->rule = [](const LinkRelay::Datagram& d) {
            const bool rest = d.msg.commit_tick >= 300 && d.msg.commit_tick < 412;
            return int64_t(d.msg.type == QARN_MSG_RB_FRAME_COMMIT && rest ? -1 : 0);
        };
        ASSERT_TRUE(m.start());
        // The players rest for a while (no episode, so no recent chain holds the next one back) and take up play
        // again just after peer b hangs for a second; its inputs then come in a burst far past the tip seat 0 held.
        m.a->rest_from = m.b->rest_from = 300;
        m.a->rest_to = m.b->rest_to = 412;
        m.b->freeze_at = 400;
        m.b->freeze_ms = 1000;
        constexpr uint32_t kTicks = 900;
        ASSERT_TRUE(m.play(kTicks));
        unsetenv("PSX_RB_CHAIN_MAX_HOPS");
        expect_same_history(*m.a, *m.b, kTicks + 200);
        const uint32_t budget = max_hops[0] ? 1u : 2u;
        uint32_t longest = 0;
        for (RbPeer* p : {m.a.get(), m.b.get()}) {
            const PsxRbTotals t = p->totals();
            EXPECT_FALSE(p->desync());
            EXPECT_LT(t.aborted, t.committed / 4 + 1);
            EXPECT_GT(t.chain_hops, 0u);
            EXPECT_GT(t.chain_skip_snap_loads, 0u) << "hops load the chain tip from the pin";
            EXPECT_LE(t.chain_longest, budget);
            if (t.chain_longest > longest) longest = t.chain_longest;
        }
        EXPECT_EQ(longest, budget) << "a chain spends its budget";
    }
}

// What follows a match at an episode's tip: a post-movie heal and a frontier a little past the tip go to live play at
// once, a frontier not past the tip holds it open, and a frontier well past it hops, unless a recent chain's
// suppression or the chain's budget sends it live. Then the limits the environment gives.
TEST(rollback_ownership, the_way_on_from_a_match_follows_the_frontier_the_suppression_and_the_budget) {
    struct Row {
        const char* name;
        uint32_t frontier;  // tip = 100, min_ahead 6, now 1000 ms, budget 2 hops / 48 ticks
        int heal;
        uint32_t until_tip, until_ms, hops, origin;
        int outcome;
        const char* reason;
        int arm;
        uint32_t left_tip, left_ms;  // the suppression after the decision
    };
    constexpr int kLive = PSX_RB_OWNERSHIP_LIVE, kHold = PSX_RB_OWNERSHIP_TIP_HOLD, kHop = PSX_RB_OWNERSHIP_HOP;
    const Row rows[] = {
        {"heal", 140, 1, 0, 0, 0, 0, kLive, "post-FMV heal KF", 1, 0, 0},
        {"frontier at the tip", 100, 0, 0, 0, 0, 0, kHold, nullptr, 0, 0, 0},
        {"frontier tip + 3", 103, 0, 0, 0, 0, 0, kLive, "final confirmed ahead", 1, 0, 0},
        {"frontier tip + min_ahead", 106, 0, 0, 0, 0, 0, kLive, "final confirmed ahead", 1, 0, 0},
        {"frontier past the lead", 107, 0, 0, 0, 0, 0, kHop, nullptr, 0, 0, 0},
        {"suppressed by tick", 140, 0, 101, 0, 0, 0, kLive, "chain suppress", 0, 101, 0},
        {"tick suppression over", 140, 0, 100, 0, 0, 0, kHop, nullptr, 0, 0, 0},
        {"suppressed by time", 140, 0, 0, 1001, 0, 0, kLive, "chain suppress", 0, 0, 1001},
        {"time suppression over", 140, 0, 0, 1000, 0, 0, kHop, nullptr, 0, 0, 0},
        {"second hop", 140, 0, 0, 0, 1, 80, kHop, nullptr, 0, 0, 0},
        {"hop budget spent", 140, 0, 0, 0, 2, 80, kLive, "chain budget", 1, 0, 0},
        {"tick budget spent", 140, 0, 0, 0, 1, 52, kLive, "chain budget", 1, 0, 0},
        {"tick budget not yet spent", 140, 0, 0, 0, 1, 53, kHop, nullptr, 0, 0, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        PsxRbOwnershipView v{};
        v.tip = 100;
        v.frontier = r.frontier;
        v.min_ahead = 6;
        v.now_ms = 1000;
        v.heal = r.heal;
        v.suppress_until_tip = r.until_tip;
        v.suppress_until_ms = r.until_ms;
        v.hops = r.hops;
        v.origin_tip = r.origin;
        v.max_hops = 2;
        v.max_ticks = 48;
        const PsxRbOwnershipVerdict out = psx_netplay_rb_ownership_decide(&v);
        EXPECT_EQ(out.outcome, r.outcome);
        EXPECT_STREQ(out.reason, r.reason);
        EXPECT_EQ(out.arm_suppress, r.arm);
        EXPECT_EQ(v.suppress_until_tip, r.left_tip);
        EXPECT_EQ(v.suppress_until_ms, r.left_ms);
    }
    PsxRbOwnershipView unlimited{};
    unlimited.tip = 100;
    unlimited.frontier = 140;
    unlimited.min_ahead = 6;
    unlimited.hops = 30;
    unlimited.max_ticks = 48;
    EXPECT_EQ(psx_netplay_rb_ownership_decide(&unlimited).outcome, kHop) << "no hop limit";

    struct Env {
        const char* name;
        const char* value;
        int32_t delay, media;
        PsxRbChainLimits want;  // min_ahead, max_hops, max_ticks, suppress_ticks, suppress_ms
    };
    const Env envs[] = {
        {nullptr, nullptr, 2, 0, {6, 2, 48, 48, 800}},
        {nullptr, nullptr, 10, 0, {9, 2, 48, 48, 800}},
        {nullptr, nullptr, 2, 1, {6, 1, 8, 48, 800}},
        {"PSX_RB_CHAIN_MIN_AHEAD", "0", 2, 0, {6, 2, 48, 48, 800}},
        {"PSX_RB_CHAIN_MIN_AHEAD", "12", 2, 0, {12, 2, 48, 48, 800}},
        {"PSX_RB_CHAIN_MAX_HOPS", "0", 2, 1, {6, 0, 8, 48, 800}},
        {"PSX_RB_CHAIN_MAX_TICKS", "513", 2, 0, {6, 2, 48, 48, 800}},
        {"PSX_RB_CHAIN_SUPPRESS_TICKS", "300", 2, 0, {6, 2, 48, 48, 800}},
        {"PSX_RB_CHAIN_SUPPRESS_TICKS", "0", 2, 0, {6, 2, 48, 0, 800}},
        {"PSX_RB_CHAIN_SUPPRESS_MS", "0", 2, 0, {6, 2, 48, 48, 0}},
    };
    for (const Env& e : envs) {
        SCOPED_TRACE(std::string(e.name ? e.name : "defaults") + " delay " + std::to_string(e.delay));
        if (e.name) setenv(e.name, e.value, 1);
        const PsxRbChainLimits got = psx_netplay_rb_chain_limits(e.delay, e.media);
        if (e.name) unsetenv(e.name);
        EXPECT_EQ(got.min_ahead, e.want.min_ahead);
        EXPECT_EQ(got.max_hops, e.want.max_hops);
        EXPECT_EQ(got.max_ticks, e.want.max_ticks);
        EXPECT_EQ(got.suppress_ticks, e.want.suppress_ticks);
        EXPECT_EQ(got.suppress_ms, e.want.suppress_ms);
    }
}

// The rules that end a tip-hold, by the time held, where the peer stands and what is held. Each row starts from a
// fresh view; `live` past the line and an unset quiet timer unless the row says otherwise.
TEST(rollback_tip_hold, the_release_follows_the_peer_position_and_the_held_buttons) {
    struct Row {
        const char* name;
        uint32_t remote_tip;  // through = 100
        int held_local, held_remote, pending, block_quiet, rereplay;
        uint32_t coalesce_n, elapsed_ms, hold_until, live;
        int commit;
        const char* label;  // nullptr: the quiet rule decided
    };
    const Row rows[] = {
        {"local held, peer behind, under 2 s: wait", 100, 1, 0, 0, 0, 0, 0, 1999, 0, 103, 0, "SAFETY"},
        {"local held, peer behind, 2 s: absolute", 100, 1, 0, 0, 0, 0, 0, 2000, 0, 103, 1, "ABSOLUTE"},
        {"peer held, peer behind, under 500 ms: wait", 90, 0, 1, 0, 0, 0, 0, 499, 0, 103, 0, "SAFETY"},
        {"peer held, peer behind, 500 ms", 90, 0, 1, 0, 0, 0, 0, 500, 0, 103, 1, "REMOTE-HELD"},
        {"not quiet, nothing held, peer behind, 250 ms", 100, 0, 0, 0, 1, 0, 0, 250, 0, 103, 1, "SAFETY"},
        {"peer a little ahead, 300 ms: wait", 104, 0, 0, 0, 0, 0, 0, 300, 0, 103, 0, "DEFER-PEER"},
        {"peer a little ahead, 400 ms", 104, 0, 0, 0, 0, 0, 0, 400, 0, 103, 1, "DEFER-PEER"},
        {"peer a little ahead, local held, 1999 ms: wait", 104, 1, 0, 0, 0, 0, 0, 1999, 0, 103, 0, "SAFETY"},
        {"peer ahead, 2 s", 120, 0, 0, 0, 0, 0, 0, 2000, 0, 103, 1, "PEER-AHEAD"},
        {"peer 30 ahead, nothing deferred, 250 ms: race", 130, 0, 0, 0, 0, 0, 0, 250, 0, 103, 1, "RACE"},
        {"peer 30 ahead, re-replay deferred, 250 ms: wait", 130, 0, 0, 0, 0, 1, 0, 250, 0, 103, 0, "RACE"},
        {"peer 30 ahead, under 250 ms: quiet rule holds", 130, 0, 0, 0, 0, 0, 0, 249, 0, 103, 0, nullptr},
        {"clean, coalesced twice, 100 ms: thrash", 100, 0, 0, 0, 0, 0, 2, 100, 0, 103, 1, "THRASH"},
        {"clean, window passed", 100, 0, 0, 0, 0, 0, 0, 10, 102, 103, 1, nullptr},
        {"clean, window passed but a button held", 100, 1, 0, 0, 0, 0, 0, 10, 102, 103, 0, nullptr},
        {"clean, quiet timer just started", 100, 0, 0, 0, 0, 0, 0, 10, 0, 103, 0, nullptr},
        {"clean, live still before the line", 100, 0, 0, 0, 0, 0, 0, 10, 0, 101, 0, nullptr},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        PsxRbTipHoldView v{};
        v.through = 100;
        v.line = 102;
        v.runway = 24;
        v.live = r.live;
        v.enter_ms = 5000;
        v.now_ms = 5000 + r.elapsed_ms;
        v.hold_until = r.hold_until;
        v.remote_tip = r.remote_tip;
        v.coalesce_n = r.coalesce_n;
        v.held_local = r.held_local;
        v.held_remote = r.held_remote;
        v.pending = r.pending;
        v.block_quiet = r.block_quiet;
        v.rereplay_pending = r.rereplay;
        const PsxRbTipHoldVerdict out = psx_netplay_rb_tip_hold_decide(&v);
        EXPECT_EQ(out.commit, r.commit);
        EXPECT_STREQ(out.label ? out.label : "", r.label ? r.label : "");
    }
    // The quiet window: with a runway of 24 the hold ends 150 ms after the quiet timer started, not before; nothing
    // held and nothing pending also lifts the quiet block. A clock that reads earlier than the start is not elapsed.
    PsxRbTipHoldView v{};
    v.through = 100;
    v.line = 102;
    v.runway = 24;
    v.live = 103;
    v.enter_ms = 5000;
    v.remote_tip = 100;
    v.block_quiet = 1;
    v.now_ms = 5010;
    EXPECT_EQ(psx_netplay_rb_tip_hold_decide(&v).commit, 0);
    EXPECT_EQ(v.block_quiet, 0);
    EXPECT_EQ(v.quiet_t0_ms, 5010u);
    v.now_ms = 5159;
    EXPECT_EQ(psx_netplay_rb_tip_hold_decide(&v).commit, 0);
    v.now_ms = 5160;
    EXPECT_EQ(psx_netplay_rb_tip_hold_decide(&v).commit, 1);
    v.now_ms = 4000;
    v.quiet_t0_ms = 0;
    EXPECT_EQ(psx_netplay_rb_tip_hold_decide(&v).commit, 0) << "the clock stepped back";
}

// Episodes given up at each step, by the peer that began them or by the one that followed: whatever the step, the
// peers go on from the same state at every tick (a given-up load re-runs its ticks live, an episode given up before
// its load is begun again; one given up at its verify while the peer committed it counts as committed on both), and
// the match goes on to commit later episodes instead of stalling.
TEST(rollback_engine, an_episode_given_up_at_any_step_leaves_both_peers_agreeing_on_every_tick) {
    const struct {
        GiveUp at;
        int peer;
    } cases[] = {{kBegun, 0},  {kBegun, 1},  {kLoadPending, 0}, {kLoadPending, 1}, {kLoaded, 0},
                 {kLoaded, 1}, {kReplay, 0}, {kReplay, 1},      {kVerify, 0},      {kVerify, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE("step " + std::to_string(int(c.at)) + " peer " + std::to_string(c.peer));
        LinkSim sim("80", "60", "5");
        RbMatch m(2, Admission::kHoldAtOnce);
        ASSERT_TRUE(m.start());
        RbPeer* giver = c.peer == 0 ? m.a.get() : m.b.get();
        m.a->pump_mid_frame = m.b->pump_mid_frame = true;
        giver->give_up_at = c.at;
        giver->give_ups_left = 4;
        constexpr uint32_t kTicks = 300;
        if (!m.play(kTicks)) {
            ADD_FAILURE() << "the match did not settle: ticks " << qarn_session_sim_tick(m.a->session) << "/"
                          << qarn_session_sim_tick(m.b->session) << ", idle " << m.a->idle() << "/" << m.b->idle();
            continue;
        }
        EXPECT_EQ(giver->give_ups_left, 0u);
        expect_same_history(*m.a, *m.b, kTicks + 200);
        for (RbPeer* p : {m.a.get(), m.b.get()}) {
            const PsxRbTotals t = p->totals();
            EXPECT_FALSE(p->desync());
            EXPECT_GT(t.committed, 0u);
            // A BEGIN taken mid-frame leaves the frame's end to advance the tick.
            EXPECT_EQ(p->unfinished, 0u);
        }
    }
}

// A peer whose replays are slow (a frame every 300 ms: a span takes seconds) is waited for while it shows progress
// (each replayed frame's digest): its episodes commit instead of being given up by the other side's step limit. The
// slow peer falls behind, and its loads are ticks the other side still holds (not dense ticks it has let go).
TEST(rollback_engine, a_slow_replay_is_waited_for_while_the_peer_shows_progress) {
    LinkSim sim("80", "60", "0");
    RbMatch m(2, Admission::kHoldAtOnce);
    ASSERT_TRUE(m.start());
    m.b->slow_replay_ms = 300;
    constexpr uint32_t kTicks = 200;
    ASSERT_TRUE(m.play(kTicks));
    expect_same_history(*m.a, *m.b, kTicks + 200);
    for (RbPeer* p : {m.a.get(), m.b.get()}) {
        const PsxRbTotals t = p->totals();
        EXPECT_GT(t.committed, 2u);
        EXPECT_EQ(t.aborted, 0u);
        EXPECT_EQ(t.nacks_sent, 0u) << "a load the peer no longer held";
    }
}

// Peers that disagree after an episode's load (their baselines differ) or at its target (their POST digests differ,
// the core or only the picture's) abort it and both go on live from a snapshot they share, so they agree on every
// tick again; a peer that did not see the difference itself realigns where the other's ABORT says. The disagreement
// comes late in the match, when no later episode would load below it and repair it by chance. The link is late one
// way only: no episode of the other side crosses the one that goes wrong and replaces it before the peers compare.
TEST(rollback_engine, peers_that_disagree_in_an_episode_realign_to_a_shared_snapshot) {
    constexpr uint32_t kTicks = 300;
    const struct {
        Corrupt where;
        int peer;
        uint32_t from;
        int deaf;  // the peer that never sees the other's POST, -1 none
    } cases[] = {{kAfterLoad, 1, kTicks - 40, -1}, {kInReplay, 1, kTicks, -1}, {kAfterLoad, 0, kTicks - 40, -1},
                 {kInReplay, 0, kTicks, -1},       {kInReplay, 1, kTicks, 1},        {kInReplayPicture, 1, kTicks, -1},
                 {kInReplayPicture, 0, kTicks, -1}};
    for (const auto& c : cases) {
        SCOPED_TRACE("corruption " + std::to_string(int(c.where)) + " peer " + std::to_string(c.peer) + " deaf " +
                     std::to_string(c.deaf));
        RbMatch m(2);
        host_late_link(m);
        ASSERT_TRUE(m.start());
        RbPeer* wrong = c.peer == 0 ? m.a.get() : m.b.get();
        wrong->corrupt = c.where;
        wrong->corrupt_from = c.from;
        wrong->corruptions_left = 1;
        if (c.deaf >= 0) (c.deaf == 0 ? m.a : m.b)->deaf_to_posts = true;
        m.a->picture_is_hidden = m.b->picture_is_hidden = c.where == kInReplayPicture;
        if (!m.play(kTicks)) {
            ADD_FAILURE() << "the match did not settle";
            continue;
        }
        EXPECT_EQ(wrong->corruptions_left, 0u) << "no episode reached the corruption";
        expect_same_history(*m.a, *m.b, kTicks + 200);
        EXPECT_EQ(m.a->hidden, m.b->hidden) << "the pictures stayed apart";
        uint32_t realigned = 0;
        for (RbPeer* p : {m.a.get(), m.b.get()}) {
            EXPECT_FALSE(p->desync());
            realigned += p->totals().realigned;
        }
        EXPECT_GT(realigned, 0u);
    }
}

// A replayed frame whose digest differs from the peer's replay of it (frame commits name the episode they were
// replayed in) aborts the episode then, before the replay reaches its target and the peers compare POST digests:
// both go on from a shared snapshot and agree on every tick. The corruption comes early in an episode's span.
TEST(rollback_engine, a_replayed_frame_that_differs_aborts_the_episode_before_its_verify) {
    constexpr uint32_t kTicks = 300;
    for (int peer : {0, 1}) {
        SCOPED_TRACE(peer);
        RbMatch m(2);
        host_late_link(m);
        ASSERT_TRUE(m.start());
        RbPeer* wrong = peer == 0 ? m.a.get() : m.b.get();
        wrong->corrupt = kInReplay;
        wrong->corrupt_from = kTicks - 60;
        wrong->corruptions_left = 1;
        ASSERT_TRUE(m.play(kTicks));
        EXPECT_EQ(wrong->corruptions_left, 0u) << "no episode reached the corruption";
        expect_same_history(*m.a, *m.b, kTicks + 200);
        uint32_t early = 0, realigned = 0;
        for (RbPeer* p : {m.a.get(), m.b.get()}) {
            EXPECT_FALSE(p->desync());
            early += p->totals().replay_diverged;
            realigned += p->totals().realigned;
        }
        EXPECT_GT(early, 0u);
        EXPECT_GT(realigned, 0u);
    }
}

// The same match on a clean link has nothing to repair; the matched digests alone move the agreed watermark on to
// the newest interval snapshot they cover.
TEST(rollback_engine, a_clean_link_with_enough_delay_needs_no_episode) {
    LinkSim sim("0", "0", "0");
    RbMatch m(4);
    ASSERT_TRUE(m.start());
    ASSERT_TRUE(m.play(300));
    expect_same_history(*m.a, *m.b, 500);
    for (RbPeer* p : {m.a.get(), m.b.get()}) {
        const PsxRbTotals t = p->totals();
        EXPECT_EQ(t.begun + t.followed, 0u);
        EXPECT_EQ(t.aborted, 0u);
        const uint32_t agreed = p->agreed();
        EXPECT_GE(agreed, 464u);
        EXPECT_EQ(agreed % 16, 0u);
    }
}

// Machines that part without any input mispredict (a write into one machine's live run): the hash tables show it,
// and the host, once it has persisted, rolls both back to the newest snapshot they share and re-runs from there,
// which resyncs them without ending the match. A difference that every re-run brings back is a desync: it is latched
// (the frontend ends the match on it), the rollbacks for it stop and play goes on.
TEST(rollback_engine, a_state_difference_without_a_mispredict_is_resynced_or_latched) {
    const struct {
        int peer;
        bool every_run;
    } cases[] = {{1, false}, {0, false}, {1, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE("peer " + std::to_string(c.peer) + (c.every_run ? " every run" : " one write"));
        LinkSim sim("0", "0", "0");
        RbMatch m(4);
        ASSERT_TRUE(m.start());
        RbPeer* wrong = c.peer == 0 ? m.a.get() : m.b.get();
        (c.every_run ? wrong->differs_from : wrong->write_at) = 100;
        if (!m.play(300)) {
            ADD_FAILURE() << "the match did not settle";
            continue;
        }
        const PsxRbTotals host = m.a->totals();
        if (!c.every_run) {
            expect_same_history(*m.a, *m.b, 500);
            EXPECT_EQ(wrong->write_at, 0xFFFFFFFFu);
            EXPECT_FALSE(m.a->desync());
            EXPECT_FALSE(m.b->desync());
            EXPECT_EQ(host.begun, 1u);
            EXPECT_EQ(host.committed, 1u);
            EXPECT_EQ(m.b->totals().committed, 1u);
            continue;
        }
        uint32_t tick = 0;
        EXPECT_TRUE(m.a->desync(&tick));
        EXPECT_EQ(tick, 100u);
        EXPECT_EQ(host.begun, 2u);
        EXPECT_EQ(host.committed, 0u);
    }
}

// Past a held tip and its slack, a pressed button stops live play; both peers see the same inputs and stop at the
// same tick. Once both stand there nothing can reach the hold any more: it ends there on both sides at once, and the
// match goes on in step without a second episode.
TEST(rollback_engine, a_button_pressed_past_the_held_tip_stops_both_peers_at_one_tick_and_ends_the_hold) {
    LinkSim sim("0", "0", "0");
    RbMatch m(1);
    m.a->watch_deferred_stalls = m.b->watch_deferred_stalls = true;
    ASSERT_TRUE(m.start());
    // A write from outside into tick 100 starts an episode whose tip is held; the players rest until tick 134 and
    // then press buttons for a few ticks, well past the held tip.
    m.b->write_at = 100;
    m.a->rest_to = m.b->rest_to = 134;
    m.a->quiet_from = m.b->quiet_from = 146;
    ASSERT_TRUE(m.play(300));
    expect_same_history(*m.a, *m.b, 500);
    EXPECT_GT(m.a->button_stalls, 0u);
    EXPECT_GT(m.b->button_stalls, 0u);
    EXPECT_EQ(m.a->totals().begun, 1u);
    EXPECT_EQ(m.a->totals().committed, 1u);
    EXPECT_EQ(m.b->totals().committed, 1u);
}

// A peer whose machine cannot be snapshotted refuses every correction of a difference at tick 100 (and cannot begin
// one): the confirmed tick stands still while the digests differ. The match must not play on with two games: both
// sides latch the desync. A peer that lost its snapshots only later still repairs the difference and plays on.
TEST(rollback_confirm_recovers, a_difference_no_correction_repairs_ends_the_match_on_both_sides) {
    const struct {
        const char* name;
        uint32_t no_snapshots_a, no_snapshots_b;
        const char* latency;
        const char* loss;
        bool desync;
    } cases[] = {
        {"the follower keeps none", 0xFFFFFFFFu, 0, "0", "0", true},
        {"the host keeps none", 0, 0xFFFFFFFFu, "0", "0", true},
        {"the follower keeps none, lossy link", 0xFFFFFFFFu, 0, "100", "10", true},
        {"the follower keeps none after tick 50", 0xFFFFFFFFu, 50, "0", "0", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LinkSim sim(c.latency, "50", c.loss);
        RbMatch m(4);
        ASSERT_TRUE(m.start());
        m.a->no_snapshots_from = c.no_snapshots_a;
        m.b->no_snapshots_from = c.no_snapshots_b;
        m.b->write_at = 100;
        ASSERT_TRUE(m.play(1200));
        uint32_t tick_a = 0, tick_b = 0;
        EXPECT_EQ(m.a->desync(&tick_a), c.desync);
        EXPECT_EQ(m.b->desync(&tick_b), c.desync);
        if (!c.desync) {
            expect_same_history(*m.a, *m.b, 1400);
            continue;
        }
        // Each side dates the desync at the first tick it could not confirm: no later than the difference.
        EXPECT_LE(tick_a, 100u);
        EXPECT_LE(tick_b, 100u);
    }
}

// A peer whose replay stops finishing frames gives the episode up by itself (the peer's ABORT is lost here), and
// both go on from the same state.
TEST(rollback_engine, a_replay_that_stops_finishing_frames_is_given_up) {
    LinkSim sim("80", "60", "0");
    RbMatch m(2);
    ASSERT_TRUE(m.start());
    m.b->stall_replay = true;
    constexpr uint32_t kTicks = 200;
    ASSERT_TRUE(m.play(kTicks));
    EXPECT_FALSE(m.b->stall_replay);
    expect_same_history(*m.a, *m.b, kTicks + 200);
    EXPECT_GT(m.b->totals().aborted, 0u);
    EXPECT_GT(m.b->totals().committed, 0u);
}

// A peer that never sees the POST digests or the COMMITs still commits: the other peer's RESOLVED for the target
// says it matched.
TEST(rollback_engine, a_peer_that_misses_posts_and_commits_commits_on_the_peers_resolved) {
    LinkSim sim("80", "60", "0");
    RbMatch m(2, Admission::kHoldAtOnce);
    ASSERT_TRUE(m.start());
    m.b->deaf_to_posts = true;
    m.b->deaf_kinds = 1u << 3;
    constexpr uint32_t kTicks = 200;
    ASSERT_TRUE(m.play(kTicks));
    expect_same_history(*m.a, *m.b, kTicks + 200);
    const PsxRbTotals t = m.b->totals();
    EXPECT_GT(t.committed, 2u);
    EXPECT_EQ(t.aborted, 0u);
}

// Tick 1 waits for both tick-0 digests. When every digest on its way to b is lost until a has passed that gate,
// a must keep sending its own until b shows it has passed too: otherwise b waits at tick 1 for good.
TEST(rollback_engine, a_lost_tick_zero_digest_is_sent_again_after_this_side_passed_the_gate) {
    LinkSim sim("0", "0", "0");
    RbMatch m(2);
    ASSERT_TRUE(m.start());
    for (int i = 0; i < 4000 && qarn_session_sim_tick(m.a->session) < 3; i++) {
        m.a->round(m.t0);
        qarn_session_pump(m.b->session);
        uint32_t tick, value;
        while (qarn_session_take_rb_frame_commit(m.b->session, &tick, &value)) {
        }
        m.b->round(m.t0);
        g_clock += 4;
    }
    ASSERT_GE(qarn_session_sim_tick(m.a->session), 3u);
    ASSERT_LT(qarn_session_sim_tick(m.b->session), 2u);
    for (int i = 0; i < 4000 && qarn_session_sim_tick(m.b->session) < 40; i++) m.round();
    EXPECT_GE(qarn_session_sim_tick(m.b->session), 40u);
    EXPECT_GE(qarn_session_sim_tick(m.a->session), 40u);
}

// What the scheduler, bound through the adapter, says when the remote input of the peer's sim tick is missing.
std::string remote_miss_text(RbPeer& p) {
    qarn_sched_reset_process();
    uint32_t delay = 2;
    int32_t prediction = 8, local = p.slot_index;
    const NpSchedBindingInput in{&p.session, &delay, &prediction, &local, 0};
    p.use();
    np_sched_bind(&in);
    QarnSessionStats st{};
    qarn_session_get_stats(p.session, &st);
    char text[96] = {};
    const uint32_t s = qarn_session_sim_tick(p.session);
    np_sched_on_remote_miss(1 - p.slot_index, s, s, &st, 8, text);
    np_sched_bind(nullptr);
    qarn_sched_reset_process();
    p.bind_scheduler();  // the peer plays on with its own cells
    psx_netplay_rb_engine_use(nullptr);
    return text;
}

void run_until(RbMatch& m, uint32_t tick) {
    for (int i = 0; i < 40000 && qarn_session_sim_tick(m.a->session) < tick; i++) m.round();
}

bool start_and_run(RbMatch& m, uint32_t tick) {
    if (!m.start()) return false;
    run_until(m, tick);
    return true;
}

// A peer committed the episode at a tick above the target this side was verifying (its COMMIT could not settle
// anything then); a correction then raised this side's target past that tick. At the raised target's verify neither
// the peer's POST nor its RESOLVED comes (the peer has left the episode): the verify settles at the peer's tick at
// once instead of waiting for the verify timeout.
TEST(rollback_engine, a_verify_past_the_peers_commit_settles_there_without_waiting) {
    LinkSim sim("0", "0", "0");
    RbMatch m(2);
    ASSERT_TRUE(m.start());
    m.b->deaf_to_posts = true;
    m.b->deaf_kinds = 1u << 3;  // the peer's own COMMITs do not reach this side; the test hands it one
    run_until(m, 108);
    ASSERT_EQ(m.b->totals().begun, 0u);
    m.b->use();
    ASSERT_EQ(psx_netplay_rb_begin_rewind(104, 0), 1);
    psx_netplay_rb_engine_use(nullptr);
    const uint32_t epoch = 1u << 3 | 1u;  // this side's first episode
    auto phase_of_b = [&] {
        m.b->use();
        const uint32_t p = psx_netplay_rb_phase();
        psx_netplay_rb_engine_use(nullptr);
        return p;
    };
    for (int i = 0; i < 2000 && phase_of_b() != QARN_RB_VERIFY; i++) m.round();
    ASSERT_EQ(phase_of_b(), uint32_t(QARN_RB_VERIFY));
    m.b->use();
    const uint32_t tip = psx_netplay_rb_episode_target();
    psx_netplay_rb_note_sync(epoch, tip + 2, 0, 0, 0, 3, 0);
    EXPECT_EQ(psx_netplay_rb_phase(), uint32_t(QARN_RB_VERIFY)) << "a COMMIT above the target settles nothing yet";
    ASSERT_EQ(psx_netplay_rb_tip_extend(tip + 4, 0), 1);
    EXPECT_EQ(psx_netplay_rb_episode_target(), tip + 4);
    psx_netplay_rb_engine_use(nullptr);
    const uint32_t committed = m.b->totals().committed;
    const uint64_t raised_at = g_clock;
    auto verifying_raised = [&] {
        m.b->use();
        const bool v = psx_netplay_rb_phase() == QARN_RB_VERIFY && psx_netplay_rb_episode_target() == tip + 4;
        psx_netplay_rb_engine_use(nullptr);
        return v;
    };
    for (int i = 0; i < 2000 && !verifying_raised() && !m.b->idle(); i++) m.round();
    // From here the peer, which has left the episode, sends nothing for it any more.
    for (int i = 0; i < 4000 && !m.b->idle(); i++) {
        m.b->round(m.t0);
        g_clock += 4;
    }
    EXPECT_LT(g_clock - raised_at, 1000u) << "settled without waiting for the verify timeout";
    const PsxRbTotals t = m.b->totals();
    EXPECT_EQ(t.committed, committed + 1);
    EXPECT_EQ(t.aborted, 0u);
    EXPECT_EQ(m.b->agreed(), tip + 2);
}

// The peer refuses an episode whose load is this side's agreed tip because it holds no snapshot of it (it ended the
// episode there differently, or never kept the tick): that tip is not settled on the peer. A later correction there
// loads below it instead of asking for the same snapshot again and again; the peer follows and the match goes on in
// step.
TEST(rollback_engine, a_peer_without_the_agreed_tip_is_not_asked_to_load_it_again) {
    LinkSim sim("0", "0", "0");
    RbMatch m(4);
    ASSERT_TRUE(m.start());
    run_until(m, 300);
    const uint32_t tip = m.a->agreed();
    ASSERT_GT(tip, 200u);
    ASSERT_TRUE(rbe_snap_ring_drop_tick(m.b->ring, tip));
    for (int attempt = 0; attempt < 3; attempt++) {
        m.a->use();
        const int32_t begun = psx_netplay_rb_begin_rewind(tip + 1, 1);
        psx_netplay_rb_engine_use(nullptr);
        if (!begun) break;
        for (int i = 0; i < 400 && !m.a->idle(); i++) m.round();
    }
    for (int i = 0; i < 200; i++) m.round();
    EXPECT_EQ(m.b->totals().nacks_sent, 1u) << "the refused load was asked for again";
    EXPECT_GT(m.b->totals().followed, 0u);
    EXPECT_GT(m.a->totals().committed, 0u);
    expect_same_history(*m.a, *m.b, qarn_session_sim_tick(m.a->session) - 8);
}

// Whether the engine's own lines (both peers write to the one stderr) include `text`.
bool logged(const std::string& log, const std::string& text) { return log.find(text) != std::string::npos; }

// Starts the match and plays to tick 300, then the digests stop confirming ticks (no hash tables) and the live run
// goes on `further` ticks past the agreed tip, which it returns (0 when the match did not start).
uint32_t run_past_the_agreed_tip(RbMatch& m, uint32_t further) {
    if (!m.start()) return 0;
    run_until(m, 300);
    const uint32_t tip = m.a->agreed();
    for (RbPeer* p : {m.a.get(), m.b.get()}) {
        p->use();
        p->bind_engine(false);
        psx_netplay_rb_engine_use(nullptr);
    }
    run_until(m, tip + further);
    return tip;
}

// The peers' digests stop confirming ticks (as when they come late), so the newest snapshot known to be shared stays
// the agreed tip while the live run goes on. The input history keeps QARN_IH_TICKS ticks: once the tip lies that far
// behind the newest tick it holds, the rows of the ticks after the tip are gone (their entries hold newer ticks),
// and an episode loading there would re-run them with made-up inputs (an idle pad in place of what the player did).
// Such an episode is refused, whether this side begins it or a peer does; one within reach re-runs every tick with
// the inputs the players gave.
TEST(rollback_engine, an_episode_loads_only_where_the_input_history_still_holds_the_rows) {
    const struct {
        const char* name;
        bool follower;     // the episode is a peer's: its BEGIN reaches seat 1
        uint32_t further;  // ticks the live run goes on past the agreed tip
        bool begins;
    } cases[] = {
        {"own episode within reach", false, 100, true},
        {"own episode past reach", false, 150, false},
        {"peer's episode within reach", true, 100, true},
        {"peer's episode past reach", true, 150, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LinkSim sim("0", "0", "0");
        RbMatch m(4);
        const uint32_t tip = run_past_the_agreed_tip(m, c.further);
        ASSERT_GT(tip, 200u);
        ASSERT_EQ(m.a->agreed(), tip);
        RbPeer& side = c.follower ? *m.b : *m.a;
        uint32_t newest = 0;
        ASSERT_TRUE(qarn_ih_newest_tick(&side.history, &newest));
        ASSERT_EQ(newest - tip < uint32_t(QARN_IH_TICKS), c.begins) << "newest " << newest << " tip " << tip;
        testing::internal::CaptureStderr();
        side.use();
        const uint32_t epoch = 1u << 3;  // seat 0's first
        if (c.follower) psx_netplay_rb_note_sync(epoch, tip + 1, tip, tip + 24, 0, 1, 0);
        else EXPECT_EQ(psx_netplay_rb_begin_rewind(tip + 1, 1), int32_t(c.begins));
        const bool begun = psx_netplay_rb_active() != 0;
        // Refused again at the same mismatch, then at the next one: the repeat is counted, not logged.
        for (uint32_t mismatch : {tip + 1, tip + 2})
            if (!c.follower && !begun) { EXPECT_EQ(psx_netplay_rb_begin_rewind(mismatch, 1), 0); }
        psx_netplay_rb_engine_use(nullptr);
        // The owner of a followed episode is seat 0 only in name here: seat 1 is not run on after it.
        for (int i = 0; !c.follower && i < 2000 && (!m.a->idle() || !m.b->idle()); i++) m.round();
        for (int i = 0; !c.follower && i < 200; i++) m.round();
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(begun, c.begins) << log;
        const std::string load = " load=" + std::to_string(tip);
        if (!c.begins && c.follower) {
            EXPECT_TRUE(logged(log, "vexlan: rb follow REFUSED epoch=8" + load + " \u2014 snap missing")) << log;
            EXPECT_EQ(m.b->totals().nacks_sent, 1u);
            EXPECT_TRUE(m.b->loaded.empty());
        } else if (!c.begins) {
            const std::string refused = "vexlan: rb begin REFUSED mismatch=" + std::to_string(tip + 1) + " slot=1 ";
            EXPECT_TRUE(logged(log, refused + "\u2014 no confirmed snap")) << log;
            EXPECT_EQ(log.find(refused, log.find(refused) + 1), std::string::npos) << log;
            EXPECT_TRUE(logged(log, "vexlan: rb begin REFUSED (+1 similar for mismatch=" + std::to_string(tip + 1) + ")"))
                << log;
            EXPECT_TRUE(logged(log, "vexlan: rb begin REFUSED mismatch=" + std::to_string(tip + 2) + " slot=1 ")) << log;
            EXPECT_EQ(m.b->totals().followed, 0u);
            EXPECT_TRUE(m.a->loaded.empty());
        }
        if (c.follower) continue;
        // Every tick re-run played the pads the players gave at it, on both seats.
        uint32_t other = 0;
        for (uint32_t t = tip + 1; t <= tip + 24; t++)
            for (int s = 0; s < 2; s++) other += m.a->pads_at[s][t] != player_input(s, t, 0xFFFFFFFFu).buttons;
        EXPECT_EQ(other, 0u);
        if (c.begins) { EXPECT_GT(m.a->totals().committed, 0u) << log; }
        expect_same_history(*m.a, *m.b, qarn_session_sim_tick(m.a->session) - 8);
    }
}

// As above, but the episode that ends is a peer's, loading near the live tick: the peer aborts it and realigns at the
// agreed tip, and this side, far ahead of that tip, is asked to go on from there too. It realigns only while the input
// history still holds the rows of the ticks after the tip (and re-runs them with the inputs the players gave); past
// that reach it loads nothing and plays on live.
TEST(rollback_engine, a_realign_loads_only_where_the_input_history_still_holds_the_rows) {
    const struct {
        const char* name;
        uint32_t further;  // ticks the live run goes on past the agreed tip
        bool realigns;
    } cases[] = {
        {"within reach", 100, true},
        {"past reach", 150, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LinkSim sim("0", "0", "0");
        RbMatch m(4);
        RbPeer& b = *m.b;  // the follower of the peer's episode
        const uint32_t tip = run_past_the_agreed_tip(m, c.further);
        ASSERT_GT(tip, 200u);
        ASSERT_EQ(b.agreed(), tip);
        uint32_t newest = 0;
        ASSERT_TRUE(qarn_ih_newest_tick(&b.history, &newest));
        ASSERT_EQ(newest - tip < uint32_t(QARN_IH_TICKS), c.realigns) << "newest " << newest << " tip " << tip;
        // The peer's episode loads the newest snapshot a few ticks behind seat 1's live tick: well within reach.
        uint32_t load = qarn_session_sim_tick(b.session) - 4;
        while (load > tip && !rbe_snap_ring_has(b.ring, load)) load--;
        ASSERT_GT(load, tip + c.further / 2);
        testing::internal::CaptureStderr();
        b.use();
        const uint32_t epoch = 1u << 3;  // seat 0's first
        psx_netplay_rb_note_sync(epoch, load + 1, load, load + 2, 0, 1, 0);
        const bool followed = psx_netplay_rb_active() != 0;
        psx_netplay_rb_note_sync(epoch, load, load + 1, tip, 0, 2, 1);  // ABORT, realigning at the tip
        psx_netplay_rb_engine_use(nullptr);
        for (int i = 0; i < 200; i++) m.round();
        const std::string log = testing::internal::GetCapturedStderr();
        ASSERT_TRUE(followed) << log;
        const bool loaded_tip = std::find(b.loaded.begin(), b.loaded.end(), tip) != b.loaded.end();
        EXPECT_EQ(loaded_tip, c.realigns) << log;
        EXPECT_EQ(b.totals().realigned, c.realigns ? 1u : 0u) << log;
        EXPECT_EQ(logged(log, "vexlan: rb realign queued tick=" + std::to_string(tip) + " "), c.realigns) << log;
        // Every tick re-run played the pads the players gave at it, on both seats.
        uint32_t other = 0;
        for (uint32_t t = tip + 1; t <= tip + 24; t++)
            for (int s = 0; s < 2; s++) other += b.pads_at[s][t] != player_input(s, t, 0xFFFFFFFFu).buttons;
        EXPECT_EQ(other, 0u);
        EXPECT_EQ(b.history.refused, 0u) << "a re-run wrote rows over the newer ticks sharing their entries";
        expect_same_history(*m.a, b, qarn_session_sim_tick(m.a->session) - 8);
    }
}

// The peer refuses an episode for want of the snapshot of its load, but it has settled the state up to a later tick
// (its watermark rose past this side's, and it let go of the older snapshot). Its refusal says how far: this side
// does not lower its own watermark and ask for older snapshots still, but begins a short episode from the peer's
// frontier, which the peer follows, and goes to live play at its tip without a hold window.
TEST(rollback_engine, a_peer_refusing_from_ahead_is_met_by_a_short_episode_from_its_frontier) {
    LinkSim sim("0", "0", "0");
    RbMatch m(4);
    ASSERT_TRUE(m.start());
    run_until(m, 300);
    // Seat 1 stops for a while: seat 0 runs ahead on invented inputs, so the span of its episode below reaches past
    // the inputs it has of seat 1, and its episode waits for seat 1's seal rows before loading. Once seat 1 runs
    // again, its watermark rises before seat 0's does.
    m.b->frozen_from = g_clock;
    m.b->frozen_to = g_clock + 200;
    for (int i = 0; i < 4000 && (g_clock < m.b->frozen_to || !(m.a->agreed() && m.a->agreed() < m.b->agreed())); i++)
        m.round();
    const uint32_t load = m.a->agreed(), frontier = m.b->agreed();
    ASSERT_GT(load, 0u);
    ASSERT_LT(load, frontier);
    ASSERT_TRUE(rbe_snap_ring_drop_tick(m.b->ring, load));  // seat 1 let go of it
    testing::internal::CaptureStderr();
    m.a->use();
    const int32_t begun = psx_netplay_rb_begin_rewind(load + 1, 1);
    const uint32_t phase = psx_netplay_rb_phase();
    psx_netplay_rb_engine_use(nullptr);
    m.b->round(m.t0);  // seat 1 hears the BEGIN first
    for (int i = 0; i < 2000 && (!m.a->idle() || !m.b->idle() || m.a->totals().committed == 0); i++) m.round();
    for (int i = 0; i < 200; i++) m.round();
    const std::string log = testing::internal::GetCapturedStderr();
    ASSERT_EQ(begun, 1);
    ASSERT_EQ(phase, uint32_t(QARN_RB_BEGUN)) << "the episode must still wait for the seal rows";
    const PsxRbTotals a = m.a->totals(), b = m.b->totals();
    EXPECT_EQ(b.nacks_sent, 1u) << "refused once, then followed";
    EXPECT_EQ(b.followed, 1u);
    EXPECT_EQ(a.begun, 2u);
    EXPECT_EQ(a.aborted, 1u);
    EXPECT_GE(a.committed, 1u);
    const std::string tip = std::to_string(frontier + 4);
    EXPECT_TRUE(logged(log, "vexlan: rb NACK keep-live peer-ahead load=" + std::to_string(load) +
                                " frontier=" + std::to_string(frontier)))
        << log;
    EXPECT_TRUE(logged(log, " load=" + std::to_string(frontier) + " target=" + tip + " slot=1")) << log;
    EXPECT_TRUE(logged(log, "vexlan: rb peer-ahead light tip=" + tip + " frontier=")) << log;
    EXPECT_TRUE(logged(log, "(peer-ahead light) \u2014 no TipHold")) << log;
    EXPECT_GE(m.a->agreed(), frontier + 4) << "the watermark went down";
    expect_same_history(*m.a, *m.b, qarn_session_sim_tick(m.a->session) - 8);
}

// How the owner of an episode takes a peer's refusal of it (for want of the snapshot of its load, or for an earlier
// correction). Only a refusal whose frontier lies past the load reopens the episode from that frontier, the agreed
// tip raised there; a frontier at the load itself (the peer lacks a tick it has not settled past) or a refusal whose
// third tick is no frontier lowers the agreed tip below the load; an earlier correction moves neither. A refusal
// from ahead heard after this side loaded its snapshot realigns instead (the ticks after it run again live).
TEST(rollback_engine, a_refusal_reopens_from_the_peers_frontier_only_when_it_lies_past_the_load) {
    constexpr uint8_t kNoSnap = 1, kEarlier = 2, kFrontier = 8;
    enum Frontier { kAhead, kAtLoad, kTarget };
    enum Outcome { kReopens, kRealigns, kDemotes, kKeeps };
    const struct {
        const char* name;
        uint8_t flags;
        Frontier third;
        bool loaded;  // the refusal comes after this side loaded the episode's snapshot
        Outcome outcome;
    } cases[] = {
        {"frontier past the load", kNoSnap | kFrontier, kAhead, false, kReopens},
        {"frontier past the load, heard after the load", kNoSnap | kFrontier, kAhead, true, kRealigns},
        {"frontier at the load", kNoSnap | kFrontier, kAtLoad, false, kDemotes},
        {"no frontier: the third tick is the target", kNoSnap, kTarget, false, kDemotes},
        {"earlier correction", kEarlier | kFrontier, kAhead, false, kKeeps},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LinkSim sim("0", "0", "0");
        RbMatch m(4);
        ASSERT_TRUE(start_and_run(m, 300));
        ASSERT_EQ(m.a->totals().begun, 0u);
        const uint32_t load = m.a->agreed();
        ASSERT_GT(load, 0u);
        m.a->use();
        const uint32_t newest = rbe_snap_ring_newest_tick(m.a->ring);
        testing::internal::CaptureStderr();
        ASSERT_EQ(psx_netplay_rb_begin_rewind(load + 1, 1), 1);
        const uint32_t ahead = newest - 4;  // a tip snapshot; the hash tables confirm a later one
        ASSERT_TRUE(rbe_snap_ring_has(m.a->ring, ahead));
        ASSERT_GT(ahead, load);
        const uint32_t third = c.third == kAhead ? ahead : c.third == kAtLoad ? load : psx_netplay_rb_episode_target();
        if (c.loaded) {
            psx_netplay_rb_poll();
            ASSERT_EQ(m.a->loaded, std::vector<uint32_t>{load});
        }
        const uint32_t realigned = [&] {
            PsxRbTotals t{};
            psx_netplay_rb_totals(&t);
            return t.realigned;
        }();
        psx_netplay_rb_note_sync(1u << 3, load + 1, load, third, 1, 0, c.flags);
        const int32_t active = psx_netplay_rb_active();
        const uint32_t target = psx_netplay_rb_episode_target();
        psx_netplay_rb_engine_use(nullptr);
        const std::string log = testing::internal::GetCapturedStderr();
        const uint32_t agreed = m.a->agreed();
        switch (c.outcome) {
        case kReopens:
            EXPECT_EQ(active, 1) << log;
            EXPECT_EQ(m.a->totals().begun, 2u);
            EXPECT_EQ(agreed, ahead);
            EXPECT_TRUE(logged(log, " load=" + std::to_string(ahead) + " target=" + std::to_string(target))) << log;
            EXPECT_EQ(target, ahead + 4) << "not capped";
            break;
        case kRealigns:
            EXPECT_EQ(active, 0);
            EXPECT_EQ(m.a->totals().realigned, realigned + 1);
            EXPECT_TRUE(logged(log, "vexlan: rb NACK peer-ahead realign load=" + std::to_string(load))) << log;
            EXPECT_TRUE(logged(log, "vexlan: rb peer-ahead light reopen deferred")) << log;
            {
                // The ABORT names the tick this side realigns at, for the peer to realign there too.
                m.a->use();
                psx_netplay_rb_poll();
                psx_netplay_rb_engine_use(nullptr);
                ASSERT_EQ(m.a->loaded.size(), 2u);
                uint32_t named = 0;
                for (int i = 0; i < 50 && !named; i++) {
                    qarn_session_pump(m.b->session);
                    uint32_t epoch, t1, t2, t3;
                    uint8_t slot, kind, flags;
                    while (qarn_session_take_rb_sync(m.b->session, &epoch, &t1, &t2, &t3, &slot, &kind, &flags))
                        if (kind == 2) named = t3;
                }
                EXPECT_EQ(named, m.a->loaded.back());
            }
            break;
        case kDemotes:
            EXPECT_EQ(active, 0);
            EXPECT_LT(agreed, load);
            EXPECT_FALSE(logged(log, "peer-ahead")) << log;
            break;
        case kKeeps:
            EXPECT_EQ(active, 0);
            EXPECT_EQ(agreed, load);
            EXPECT_FALSE(logged(log, "peer-ahead")) << log;
            break;
        }
    }
}

// Gives peer b of a match run to tick 300 (left in use) seat 0's BEGIN of `epoch`, loading the first tick past b's
// agreed tick that b holds no snapshot of (b's snapshot of the agreed tick is let go first when asked). Returns the
// load, 0 when the match did not get there.
uint32_t begin_b_cannot_follow(RbMatch& m, uint32_t epoch, bool let_agreed_go, uint32_t* agreed) {
    if (!start_and_run(m, 300)) return 0;
    RbPeer& b = *m.b;
    *agreed = b.agreed();
    b.use();
    if (*agreed == 0 || (let_agreed_go && !rbe_snap_ring_drop_tick(b.ring, *agreed))) return 0;
    uint32_t load = *agreed + 1;
    while (rbe_snap_ring_has(b.ring, load)) load++;
    if (load + 1 >= qarn_session_sim_tick(b.session)) return 0;
    psx_netplay_rb_note_sync(epoch, load + 1, load, load + 4, 1, 1, 0);
    return load;
}

// A peer that refused an episode for want of its load's snapshot hears the owner give it up: when the ABORT names
// the tick the owner realigns at, this side realigns too, at its own newest snapshot at or below that tick (its own
// mispredictions after it run again as well); a copy of the ABORT does not realign again. An ABORT without a tick,
// or one of an episode this side did not refuse, leaves the live run alone.
TEST(rollback_engine, the_refusing_peer_realigns_where_the_owner_gives_the_episode_up) {
    enum Abort { kNamesTick, kNoTick, kOtherEpoch };
    const struct {
        const char* name;
        Abort abort;
        bool realigns;
    } cases[] = {
        {"the ABORT names a tick", kNamesTick, true},
        {"the ABORT names none", kNoTick, false},
        {"the ABORT of an episode not refused", kOtherEpoch, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LinkSim sim("0", "0", "0");
        RbMatch m(4);
        RbPeer& b = *m.b;
        const uint32_t epoch = 50u << 3;  // an episode of seat 0
        testing::internal::CaptureStderr();
        uint32_t agreed = 0;
        const uint32_t load = begin_b_cannot_follow(m, epoch, false, &agreed);
        ASSERT_GT(load, 0u);
        const PsxRbTotals before = [] {
            PsxRbTotals t{};
            psx_netplay_rb_totals(&t);
            return t;
        }();
        ASSERT_EQ(psx_netplay_rb_active(), 0) << "refused";
        ASSERT_EQ(before.nacks_sent, 1u);
        const uint32_t abort_epoch = c.abort == kOtherEpoch ? epoch + 8 : epoch;
        const uint32_t tick = c.abort == kNoTick ? 0 : load - 1;
        psx_netplay_rb_note_sync(abort_epoch, load, load + 1, tick, 0, 2, 1);
        psx_netplay_rb_poll();
        const std::vector<uint32_t> loaded = b.loaded;
        const uint32_t resumed_at = qarn_session_sim_tick(b.session);
        psx_netplay_rb_engine_use(nullptr);
        for (int i = 0; i < 20; i++) m.round();  // a copy of the ABORT comes some frames later
        b.use();
        psx_netplay_rb_note_sync(abort_epoch, load, load + 1, tick, 0, 2, 1);
        psx_netplay_rb_poll();
        EXPECT_EQ(b.loaded, loaded) << "the copy loads nothing";
        PsxRbTotals after{};
        psx_netplay_rb_totals(&after);
        psx_netplay_rb_engine_use(nullptr);
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(after.realigned, before.realigned + (c.realigns ? 1u : 0u)) << log;
        if (c.realigns) {
            ASSERT_FALSE(b.loaded.empty());
            EXPECT_LE(b.loaded.back(), load - 1);
            EXPECT_GE(b.loaded.back(), agreed) << "the newest snapshot at or below the tick";
            EXPECT_EQ(resumed_at, b.loaded.back() + 1);
        } else {
            EXPECT_FALSE(logged(log, "peer abort realign")) << log;
        }
        const uint32_t live = qarn_session_sim_tick(m.a->session);
        run_until(m, live + 60);
        expect_same_history(*m.a, *m.b, live + 40);
    }
}

// A peer that realigns runs the ticks after its realign tick again, while frame commits of the run it left may still
// be on the link. Here a write from outside changed the guest's first run of one tick, and that run's commit of the
// tick is held on the link until the re-run's commit of it has passed, while the host hangs (it has not run the tick
// yet). The late commit is refused: taken, it would stand for a state the guest no longer has, and the host would see
// a fork where there is none and roll both back.
TEST(rollback_engine, a_frame_commit_of_a_run_the_peer_left_is_refused) {
    LinkSim sim("0", "0", "0");
    RbMatch m(4);
    RbPeer &a = *m.a, &b = *m.b;
    a.quiet_from = b.quiet_from = 0;  // nothing to mispredict: no episode but for a fork
    uint32_t stale_tick = 0xFFFFFFFFu;
    int commits = 0;  // the guest's commits of that tick
    m.relay = std::make_unique<LinkRelay>();
    m.relay->rule = [&](const LinkRelay::Datagram& d) {
        const bool of_tick =
            d.from_slot == 1 && d.msg.type == QARN_MSG_RB_FRAME_COMMIT && d.msg.commit_tick == stale_tick;
        return int64_t(of_tick && ++commits == 1 ? 1000000 : 0);
    };
    ASSERT_TRUE(start_and_run(m, 280));
    // The host hangs; the guest runs on as far as the host's inputs and its predictions let it.
    a.frozen_from = g_clock;
    a.frozen_to = ~uint64_t(0);
    stale_tick = b.write_at = qarn_session_sim_tick(b.session) + 3;
    for (int i = 0; i < 200; i++) m.round();
    const uint32_t tip = qarn_session_sim_tick(b.session);
    ASSERT_GT(tip, stale_tick + 1);
    ASSERT_EQ(commits, 1);
    const uint32_t first_run = b.digest_at[stale_tick];
    // The guest realigns below the tick: it refuses a BEGIN of the host's for want of its load's snapshot, and the
    // host's ABORT names a tick to go on from.
    testing::internal::CaptureStderr();
    const uint32_t agreed = b.agreed();
    b.use();
    uint32_t load = agreed + 1;
    while (rbe_snap_ring_has(b.ring, load)) load++;
    ASSERT_LT(load, stale_tick);
    const uint32_t epoch = 60u << 3;
    psx_netplay_rb_note_sync(epoch, load + 1, load, load + 4, 1, 1, 0);
    psx_netplay_rb_note_sync(epoch, load, load + 1, load - 1, 0, 2, 1);
    psx_netplay_rb_poll();
    psx_netplay_rb_engine_use(nullptr);
    ASSERT_EQ(b.loaded.size(), 1u);
    ASSERT_LT(b.loaded.back(), stale_tick);
    for (int i = 0; i < 200 && qarn_session_sim_tick(b.session) < tip; i++) m.round();
    ASSERT_GE(qarn_session_sim_tick(b.session), tip) << "the re-run got as far as the first run";
    ASSERT_NE(b.digest_at[stale_tick], first_run);
    ASSERT_EQ(commits, 2);
    // The first run's commit follows the re-run's; the host takes both before it runs the tick.
    for (auto& h : m.relay->held) h.due = g_clock;
    m.relay->pump();
    for (int i = 0; i < 20; i++) {
        a.use();
        qarn_session_pump(a.session);
        a.pump_engine();
        psx_netplay_rb_engine_use(nullptr);
    }
    a.frozen_to = g_clock;
    run_until(m, tip + 120);
    for (int i = 0; i < 100; i++) m.round();
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(logged(log, "vexlan: rb frame commit REFUSED seat=1 tick=" + std::to_string(stale_tick) + " run=0 "))
        << log;
    EXPECT_FALSE(logged(log, "hc-fork recovery")) << log;
    EXPECT_EQ(a.totals().begun, 0u);
    EXPECT_FALSE(a.desync());
    EXPECT_FALSE(b.desync());
    EXPECT_GT(a.agreed(), tip) << "the host confirmed the ticks the guest ran again";
    expect_same_history(a, b, tip + 100);
}

// A refusal's frontier (where the owner may begin again) is a tick whose snapshot the refusing side still holds: its
// agreed tick while it keeps that snapshot, else the newest snapshot at or below the tick its hash tables confirmed.
TEST(rollback_engine, a_refusals_frontier_is_a_tick_the_refusing_side_still_holds) {
    for (const bool let_go : {false, true}) {
        SCOPED_TRACE(let_go ? "the agreed tick's snapshot let go" : "the agreed tick's snapshot held");
        LinkSim sim("0", "0", "0");
        RbMatch m(4);
        uint32_t agreed = 0;
        const uint32_t load = begin_b_cannot_follow(m, 50u << 3, let_go, &agreed);
        ASSERT_GT(load, 0u);
        ASSERT_EQ(psx_netplay_rb_active(), 0) << "refused";
        psx_netplay_rb_engine_use(nullptr);
        uint32_t frontier = 0;
        bool heard = false;
        for (int i = 0; i < 50 && !heard; i++) {
            qarn_session_pump(m.a->session);
            uint32_t epoch, t1, t2, t3;
            uint8_t slot, kind, flags;
            while (qarn_session_take_rb_sync(m.a->session, &epoch, &t1, &t2, &t3, &slot, &kind, &flags))
                if (kind == 0 && t2 == load) {
                    frontier = t3;
                    heard = true;
                }
        }
        ASSERT_TRUE(heard) << "no refusal on the wire";
        ASSERT_GT(frontier, 0u);
        EXPECT_TRUE(rbe_snap_ring_has(m.b->ring, frontier)) << frontier;
        if (let_go) {
            EXPECT_NE(frontier, agreed);
        } else {
            EXPECT_EQ(frontier, agreed);
        }
    }
}

// The owner of an episode has loaded its snapshot when the peer refuses the episode for want of the snapshot of its
// load, with a frontier at or below the load. Nobody compared the state the owner loaded with the peer's (no
// baselines came), and the peer never moved back. Both go on from the refusal's frontier, a tick the refusing peer
// holds: the owner realigns there and its ABORT names the tick, so the refusing peer realigns there too. Here the
// owner's load leaves a state the peer never had, in part no digest covers or in part one does, and the owner is
// either seat: the peers end with the same machine, and no desync is left to report.
TEST(rollback_engine, an_owner_that_loaded_before_the_refusal_realigns_with_the_refusing_peer) {
    const struct {
        const char* name;
        Corrupt load_leaves;
        int owner;
    } cases[] = {
        {"no digest covers the difference", kAfterLoadUnseen, 0},
        {"no digest covers the difference, the guest's episode", kAfterLoadUnseen, 1},
        {"the digests cover the difference", kAfterLoad, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LinkSim sim("0", "0", "0");
        RbMatch m(4);
        ASSERT_TRUE(start_and_run(m, 300));
        RbPeer& owner = c.owner == 0 ? *m.a : *m.b;
        RbPeer& refuser = c.owner == 0 ? *m.b : *m.a;
        const uint32_t load = owner.agreed();
        ASSERT_GT(load, 16u);
        // The refusing peer holds nothing from the load on: the frontier its refusal names lies below the load.
        rbe_snap_ring_drop_after(refuser.ring, load - 1);
        owner.corrupt = c.load_leaves;
        owner.corruptions_left = 1;
        testing::internal::CaptureStderr();
        owner.use();
        ASSERT_EQ(psx_netplay_rb_begin_rewind(load + 1, 1 - c.owner), 1);
        psx_netplay_rb_poll();
        psx_netplay_rb_engine_use(nullptr);
        ASSERT_EQ(owner.loaded, std::vector<uint32_t>{load}) << "loaded before the refusal";
        const uint32_t live = qarn_session_sim_tick(m.a->session);
        run_until(m, live + 100);
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(logged(log, " load=" + std::to_string(load) + " \u2014 snap missing")) << log;
        EXPECT_EQ(refuser.totals().nacks_sent, 1u);
        EXPECT_EQ(owner.corruptions_left, 0u);
        expect_same_history(*m.a, *m.b, live + 80);
        EXPECT_EQ(m.a->hidden, m.b->hidden) << "the machines stayed apart";
        for (RbPeer* p : {&owner, &refuser}) {
            EXPECT_FALSE(p->desync());
            EXPECT_GT(p->totals().realigned, 0u);
            EXPECT_TRUE(!p->loaded.empty() && p->loaded.back() < load) << "no realign below the refused load";
        }
    }
}

// A follower verifying the re-run of its target hears the owner ask for that same re-run again (a resent BEGIN): it is
// repairing already, so nothing changes, and its POST stands. It keeps sending it and settles on the owner's RESOLVED,
// all it gets here (it misses the POSTs and COMMITs), instead of sitting in the verify until the step limit.
TEST(rollback_engine, a_verifying_follower_keeps_its_post_through_a_repeated_rerun_request) {
    LinkSim sim("0", "0", "0");
    RbMatch m(2);
    m.a->quiet_from = m.b->quiet_from = 0;  // idle players: no prediction goes wrong
    ASSERT_TRUE(m.start());
    m.b->deaf_to_posts = true;
    m.b->deaf_kinds = 1u << 3;
    run_until(m, 100);
    m.a->use();
    ASSERT_EQ(psx_netplay_rb_begin_rewind(qarn_session_sim_tick(m.a->session) - 2, 1), 1);
    psx_netplay_rb_engine_use(nullptr);
    // The follower moves one frame at a time, so that the test speaks to it on the frame it enters the verify.
    auto phase_of_b = [&] {
        m.b->use();
        const uint32_t p = psx_netplay_rb_phase();
        psx_netplay_rb_engine_use(nullptr);
        return p;
    };
    auto step_until_verify = [&] {
        for (int i = 0; i < 4000 && phase_of_b() != QARN_RB_VERIFY; i++) {
            m.a->round(m.t0);
            m.b->use();
            qarn_session_pump(m.b->session);
            m.b->pump_engine();
            psx_netplay_rb_poll();
            if (psx_netplay_rb_phase() != QARN_RB_VERIFY &&
                (psx_netplay_rb_is_resimulating() ||
                 qarn_session_sim_tick(m.b->session) <= qarn_session_sim_tick(m.a->session)))
                m.b->run_frame();
            psx_netplay_rb_engine_use(nullptr);
            g_clock += 4;
        }
        return phase_of_b() == QARN_RB_VERIFY;
    };
    ASSERT_TRUE(step_until_verify());
    const uint32_t* begin = m.b->begin_seen;
    ASSERT_NE(begin[0], 0u);
    m.b->use();
    const uint32_t target = psx_netplay_rb_episode_target();
    ASSERT_EQ(target, begin[3]);
    // The owner asks for a re-run from just after the load: the follower loads again and replays to the target.
    psx_netplay_rb_note_sync(begin[0], begin[2] + 1, begin[2], target, uint8_t(begin[4]), 1, 2);
    EXPECT_EQ(psx_netplay_rb_phase(), uint32_t(QARN_RB_REPLAY));
    psx_netplay_rb_engine_use(nullptr);
    ASSERT_TRUE(step_until_verify());
    m.b->use();
    psx_netplay_rb_note_sync(begin[0], begin[2] + 1, begin[2], target, uint8_t(begin[4]), 1, 2);
    EXPECT_EQ(psx_netplay_rb_phase(), uint32_t(QARN_RB_VERIFY)) << "already repairing: nothing changes";
    psx_netplay_rb_engine_use(nullptr);
    const uint64_t asked_at = g_clock;
    for (int i = 0; i < 4000 && !m.b->idle(); i++) m.round();
    EXPECT_LT(g_clock - asked_at, 2000u) << "settled on the RESOLVED, not at a step limit";
    const PsxRbTotals t = m.b->totals();
    EXPECT_EQ(t.committed, 1u);
    EXPECT_EQ(t.aborted, 0u);
    EXPECT_EQ(t.rereplays, 1u);
}

// A re-run that starts after its episode's tip was held has no catch-up cap: when the inputs of the ticks after its
// target are confirmed meanwhile, its target rises toward them as it replays.
TEST(rollback_engine, a_rerun_after_a_hold_raises_its_target_to_the_confirmed_inputs) {
    LinkSim sim("0", "0", "0");
    RbMatch m(2);
    m.a->quiet_from = m.b->quiet_from = 0;  // idle players: every prediction is right
    ASSERT_TRUE(m.start());
    run_until(m, 100);
    auto on_a = [&](auto f) {
        m.a->use();
        const auto v = f();
        psx_netplay_rb_engine_use(nullptr);
        return v;
    };
    // The peer stops its live play and only takes part in episodes: this side runs on with predictions, so the
    // episode below ends at a tip past the peer's confirmed inputs, and the tip is held.
    auto round = [&] {
        m.a->round(m.t0);
        m.b->use();
        qarn_session_pump(m.b->session);
        m.b->pump_engine();
        psx_netplay_rb_poll();
        if (psx_netplay_rb_is_resimulating()) m.b->run_frame();
        psx_netplay_rb_engine_use(nullptr);
        g_clock += 4;
    };
    for (int i = 0; i < 200; i++) round();
    const uint32_t s = qarn_session_sim_tick(m.a->session);
    ASSERT_EQ(on_a([&] { return psx_netplay_rb_begin_rewind(s - 2, 1); }), 1);
    for (int i = 0; i < 4000 && !on_a(psx_netplay_rb_tip_holding); i++) round();
    ASSERT_EQ(on_a(psx_netplay_rb_tip_holding), 1);
    // A correction inside the hold: its re-run waits for the hold's end and replays slowly.
    const uint32_t held = on_a(psx_netplay_rb_episode_target);
    ASSERT_EQ(on_a([&] { return psx_netplay_rb_tip_extend(held, 1); }), 1);
    m.a->slow_replay_ms = 1000;
    for (int i = 0; i < 4000 && on_a(psx_netplay_rb_phase) != QARN_RB_REPLAY; i++) round();
    ASSERT_EQ(on_a(psx_netplay_rb_phase), uint32_t(QARN_RB_REPLAY));
    // Meanwhile both seats' inputs are confirmed through four ticks past the target.
    const uint32_t target = on_a(psx_netplay_rb_episode_target);
    for (uint32_t u = held - 20; u <= target + 4; u++)
        for (int seat = 0; seat < 2; seat++) {
            QarnInputFrame f{};
            if (qarn_ih_get(&m.a->history, seat, u, &f) && !f.predicted) continue;
            f = QarnInputFrame{u, 0xFFFF, 0, 0, 0, 1, 0, 0, 0};
            qarn_ih_put(&m.a->history, seat, &f);
        }
    m.a->slow_replay_ms = 0;
    uint32_t raised = target;
    for (int i = 0; i < 400 && on_a(psx_netplay_rb_phase) == QARN_RB_REPLAY; i++) {
        round();
        raised = std::max(raised, on_a(psx_netplay_rb_episode_target));
    }
    EXPECT_EQ(raised, target + 4);
}

// Players that hold one thing throughout on a clean link. The peer stops, and this side runs on, predicting its seat,
// until the prediction limit holds it at tick *s. Then the peer runs through *d, the first predicted tick whose input
// it had not sampled yet (`before_peer_runs`(d) may change its player first): its digests through d and its inputs of
// d and a little past are on their way to this side.
void predict_past_a_stopped_peer(RbMatch& m, uint32_t* s, uint32_t* d,
                                 const std::function<void(uint32_t)>& before_peer_runs) {
    ASSERT_TRUE(m.start());
    run_until(m, 60);
    for (int i = 0; i < 200; i++) {
        m.a->round(m.t0);
        g_clock += 4;
    }
    *s = qarn_session_sim_tick(m.a->session);
    *d = *s;
    for (uint32_t u = *s - 20; u < *s; u++) {
        QarnInputFrame f{};
        if (qarn_ih_get(&m.a->history, 1, u, &f) && f.predicted) {
            *d = u + 1;
            break;
        }
    }
    ASSERT_LE(*d + 5, *s) << "predictions from " << *d << " to the tick " << *s;
    before_peer_runs(*d);
    for (int i = 0; i < 400 && qarn_session_sim_tick(m.b->session) <= *d; i++) {
        m.b->use();
        qarn_session_pump(m.b->session);
        m.b->pump_engine();
        m.b->run_frame();
        psx_netplay_rb_engine_use(nullptr);
        g_clock += 1;
    }
    ASSERT_EQ(qarn_session_sim_tick(m.b->session), *d + 1);
}

// Makes the peer's predictions of the other seat for the ticks [from, to) hold other buttons and another stick.
void repredict(RbPeer& p, uint32_t from, uint32_t to, uint16_t buttons, int8_t stick_x) {
    for (uint32_t u = from; u < to; u++) {
        QarnInputFrame f{};
        ASSERT_TRUE(qarn_ih_get(&p.history, 1 - p.slot_index, u, &f) && f.predicted) << u;
        f.buttons = buttons;
        f.stick_x = stick_x;
        qarn_ih_put(&p.history, 1 - p.slot_index, &f);
    }
}

// One pump of the peer's session and engine; answers what the engine wrote meanwhile.
std::string pump_logged(RbPeer& p) {
    p.use();
    qarn_session_pump(p.session);
    testing::internal::CaptureStderr();
    p.pump_engine();
    psx_netplay_rb_engine_use(nullptr);
    return testing::internal::GetCapturedStderr();
}

// A peer's BEGIN loads a tick this side has not run yet (it is behind): instead of refusing the episode for want of
// the snapshot, it joins once its sim tick has passed the load, when the snapshot is there. A join whose episode the
// peer gives up before then is dropped.
TEST(rollback_ownership, a_begin_loading_a_tick_not_run_yet_is_joined_once_this_side_gets_there) {
    LinkSim sim("0", "0", "0");
    RbMatch m(2);
    m.a->quiet_from = m.b->quiet_from = 0;  // idle players: no episode of their own
    ASSERT_TRUE(m.start());
    run_until(m, 100);
    uint32_t epoch = 40 << 3;  // seat 0's
    for (const bool aborted : {true, false}) {
        SCOPED_TRACE(aborted ? "given up before" : "joined");
        epoch += 8;
        const uint32_t nacks = m.b->totals().nacks_sent, followed = m.b->totals().followed;
        m.b->use();
        const uint32_t s = qarn_session_sim_tick(m.b->session);
        const uint32_t load = s + 4, target = s + 10;
        psx_netplay_rb_note_sync(epoch, load + 1, load, target, 1, 1, 0);
        if (aborted) psx_netplay_rb_note_sync(epoch, load + 1, load, 0, 0, 2, 0);
        EXPECT_EQ(psx_netplay_rb_active(), 0);
        psx_netplay_rb_engine_use(nullptr);
        EXPECT_EQ(m.b->totals().nacks_sent, nacks) << "not refused";
        for (int i = 0; i < 400 && m.b->idle() && qarn_session_sim_tick(m.b->session) <= load + 2; i++) m.round();
        const PsxRbTotals t = m.b->totals();
        EXPECT_EQ(t.nacks_sent, nacks);
        if (aborted) {
            EXPECT_TRUE(m.b->idle());
            EXPECT_EQ(t.followed, followed);
            continue;
        }
        EXPECT_FALSE(m.b->idle());
        EXPECT_EQ(t.followed, followed + 1);
        m.b->use();
        EXPECT_EQ(psx_netplay_rb_episode_target(), target);
        psx_netplay_rb_engine_use(nullptr);
    }
}

// A hop of the ownership chain: seat 0 matched first, committed and began the next episode from the tip while seat 1
// still waits in its verify (it misses POSTs and COMMITs). The BEGIN reaches seat 1 once only (its resends are
// lost): seat 1 keeps it and follows it as soon as its own episode has ended, and the next hop runs on both seats.
TEST(rollback_ownership, a_begin_heard_while_the_previous_episode_runs_is_followed_when_it_ends) {
    LinkSim sim("0", "0", "0");
    RbMatch m(2);
    m.a->quiet_from = m.b->quiet_from = 0;  // idle players: every input is the same
    ASSERT_TRUE(m.start());
    m.b->deaf_to_posts = true;
    m.b->deaf_kinds = 1u << 3;
    m.b->begin_once = true;
    run_until(m, 100);
    m.a->use();
    ASSERT_EQ(psx_netplay_rb_begin_rewind(qarn_session_sim_tick(m.a->session) - 2, 1), 1);
    const uint32_t tip = psx_netplay_rb_episode_target();
    psx_netplay_rb_engine_use(nullptr);
    // Both seats' inputs are confirmed well past the tip on both sides (as after a burst of late inputs), so the
    // match at the tip hops: copies of an earlier idle tick's frames, which are the inputs the players give.
    for (RbPeer* p : {m.a.get(), m.b.get()})
        for (int seat = 0; seat < 2; seat++) {
            QarnInputFrame idle{};
            ASSERT_TRUE(qarn_ih_get(&p->history, seat, 60, &idle) && !idle.predicted);
            for (uint32_t u = tip - 8; u <= tip + 20; u++) {
                QarnInputFrame f{};
                if (qarn_ih_get(&p->history, seat, u, &f) && !f.predicted) continue;
                f = idle;
                f.tick = u;
                qarn_ih_put(&p->history, seat, &f);
            }
        }
    const uint64_t begun_at = g_clock;
    for (int i = 0; i < 4000 && (m.a->totals().committed < 2 || !m.a->idle() || !m.b->idle()); i++) m.round();
    const PsxRbTotals a = m.a->totals(), b = m.b->totals();
    EXPECT_GT(a.chain_hops, 0u);
    EXPECT_GE(b.followed, 2u) << "the hop's BEGIN was followed";
    EXPECT_GE(a.committed, 2u);
    EXPECT_EQ(a.aborted + b.aborted, 0u);
    EXPECT_LT(g_clock - begun_at, 2000u) << "no step limit waited for";
}

// A prediction held Start; the wire lets go of it at a tick whose digests the peers have already matched. The history
// takes the real input without a re-run, and the later predictions that still hold Start become copies of the
// release. The copies stay predictions, so an input that arrives with something else is still compared. A release
// whose sticks differ, or that comes with a press, scrubs nothing.
TEST(rollback_reconcile, a_hash_confirmed_release_is_taken_silently_and_scrubs_the_held_predictions) {
    constexpr uint16_t kStart = 0xFFF7, kIdle = 0xFFFF, kCross = 0xBFFF;
    const struct {
        const char* name;
        uint16_t held;       // what the peer's player holds throughout
        uint16_t predicted;  // the buttons and stick the test makes the predictions hold from tick d on
        int8_t predicted_stick;
        uint32_t press_at;  // the peer presses Cross at tick d + press_at - 1 (0: never)
        bool scrubs;
    } cases[] = {
        {"release", kIdle, kStart, 0, 0, true},
        {"release, the next input presses Cross", kIdle, kStart, 0, 2, true},
        {"release, sticks differ", kIdle, kStart, 20, 0, false},
        {"release with a press", kCross, kStart, 0, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LinkSim sim("0", "0", "0");
        RbMatch m(2);
        m.a->quiet_from = m.b->quiet_from = 0;  // players that hold one thing throughout, but for the pressed tick
        m.b->quiet_buttons = c.held;
        uint32_t s = 0, d = 0;
        ASSERT_NO_FATAL_FAILURE(predict_past_a_stopped_peer(m, &s, &d, [&](uint32_t first) {
            if (c.press_at) {
                m.b->press_at = first + c.press_at - 1;
                m.b->press_buttons = kCross;
            }
        }));
        ASSERT_NO_FATAL_FAILURE(repredict(*m.a, d, s, c.predicted, c.predicted_stick));
        const PsxRbTotals before = m.a->totals();
        pump_logged(*m.a);
        const PsxRbTotals after = m.a->totals();
        EXPECT_EQ(after.hc_silent - before.hc_silent, 1u);
        QarnInputFrame f{};
        ASSERT_TRUE(qarn_ih_get(&m.a->history, 1, d, &f));
        EXPECT_FALSE(f.predicted);
        EXPECT_EQ(f.buttons, c.held);
        // An input that arrived is in the history as it came, compared with the (scrubbed) prediction; the ticks
        // whose inputs are still to come hold predictions, scrubbed or not.
        uint32_t differences = 0, waiting = 0;
        for (uint32_t u = d + 1; u < s; u++) {
            QarnWireInput in{};
            const bool arrived = qarn_session_peek_remote_input(m.a->session, 1, u, &in) != 0;
            const uint16_t wire = c.press_at && u == d + c.press_at - 1 ? kCross : c.held;
            const uint16_t prediction = c.scrubs ? c.held : c.predicted;
            const int8_t stick = c.scrubs ? 0 : c.predicted_stick;
            ASSERT_TRUE(qarn_ih_get(&m.a->history, 1, u, &f));
            EXPECT_EQ(f.predicted, arrived ? 0 : 1) << u;
            EXPECT_EQ(f.buttons, arrived ? wire : prediction) << u;
            EXPECT_EQ(f.stick_x, arrived ? 0 : stick) << u;
            differences += arrived && (wire != prediction || stick != 0);
            waiting += !arrived;
        }
        EXPECT_GE(waiting, 2u);
        EXPECT_EQ(after.mispredicts - before.mispredicts, differences);
    }
}

QarnInputFrame pad_frame(uint32_t tick, uint16_t buttons, int8_t stick_x, uint8_t kind = 0) {
    return QarnInputFrame{tick, buttons, stick_x, 0, 1, 1, kind, 0, 0};
}

// The summary lines one pass writes ("vexlan: rb wire ..."), in order.
std::vector<std::string> wire_lines(const std::string& log) {
    std::vector<std::string> lines;
    for (size_t at = log.find("vexlan: rb wire "); at != std::string::npos; at = log.find("vexlan: rb wire ", at + 1))
        lines.push_back(log.substr(at, log.find('\n', at) - at));
    return lines;
}

// Each correction a reconcile pass meets, by where it lies (a tick already run, or the sim tick), what differs and
// what the pass knows (digests matched through the tick, a movie holding rewinds back, its unlock grace, a pass that
// re-runs nothing): its decision and the summary line it makes alone in a pass.
TEST(rollback_reconcile, each_correction_is_taken_or_rewound_as_its_row_says_and_reported) {
    constexpr uint16_t kStart = 0xFFF7, kIdle = 0xFFFF, kCross = 0xBFFF;
    constexpr uint32_t kSim = 100, kPast = 97;
    enum { kSame = PSX_RB_RECONCILE_SAME, kHc = PSX_RB_RECONCILE_HC_SILENT, kContract = PSX_RB_RECONCILE_CONTRACT };
    enum { kRelease = PSX_RB_RECONCILE_RELEASE_ONLY, kNoResim = PSX_RB_RECONCILE_NO_RESIM };
    enum { kRewind = PSX_RB_RECONCILE_REWIND };
    const std::string hc = "vexlan: rb wire hc-silent-promote sim=100 n=1 first_t=97 slot=1 ";
    const std::string hc_tail = " (digests matched through t \u2014 hist only, no resim)";
    const std::string rewind = "vexlan: rb wire rewind-request sim=100 t=";
    const std::string rewind_tail = " \u2192 episode_open=0 begin_refused=0 contract_promote=0";
    const std::string no_resim = "vexlan: rb wire promote-no-resim sim=100 n=1 reason=";
    const std::string no_resim_tail = " (hist ok; sim NOT rolled back \u2014 remote feels rejected)";
    const std::string soft =
        "vexlan: rb wire soft-promote release-only sim=100 n=1 first_t=97 slot=1 pub=fff7 wire=ffff";
    const struct {
        const char* name;
        QarnInputFrame predicted, real;
        const char* promote_only;
        int32_t hc_silent, hc_through, fmv_defer, unlock_grace;
        int32_t decision, mispredict, scrub;
        std::string line;  // empty: none
    } rows[] = {
        {"identical", pad_frame(kPast, kIdle, 40), pad_frame(kPast, kIdle, 40), nullptr, 1, 1, 0, 0, kSame, 0, 0, ""},
        {"a release at a tick whose digests matched", pad_frame(kPast, kStart, 0), pad_frame(kPast, kIdle, 0), nullptr,
         1, 1, 0, 0, kHc, 0, 1, hc + "pub=fff7 wire=ffff" + hc_tail},
        {"a press at a tick whose digests matched", pad_frame(kPast, kIdle, 0), pad_frame(kPast, kCross, 0), nullptr, 1,
         1, 0, 0, kHc, 0, 0, hc + "pub=ffff wire=bfff" + hc_tail},
        {"the same with PSX_RB_HC_SILENT=0", pad_frame(kPast, kStart, 0), pad_frame(kPast, kIdle, 0), nullptr, 0, 1,
         0, 0, kRewind, 1, 0, rewind + "97 slot=1 pub=fff7 wire=ffff" + rewind_tail},
        {"another pad kind and a release at a tick whose digests matched", pad_frame(kPast, kStart, 0),
         pad_frame(kPast, kIdle, 0, 1), nullptr, 1, 1, 0, 0, kRewind, 1, 0,
         rewind + "97 slot=1 pub=fff7 wire=ffff" + rewind_tail},
        {"another pad kind at the sim tick", pad_frame(kSim, kIdle, 0), pad_frame(kSim, kIdle, 0, 1), nullptr, 1, 1, 0,
         0, kContract, 1, 0, ""},
        {"a stick drift at a tick whose digests matched", pad_frame(kPast, kIdle, 46), pad_frame(kPast, kIdle, 40),
         nullptr, 1, 1, 0, 0, kContract, 1, 0, ""},
        {"the same drift before the digests matched", pad_frame(kPast, kIdle, 46), pad_frame(kPast, kIdle, 40), nullptr,
         1, 0, 0, 0, kRewind, 1, 0, rewind + "97 slot=1 pub=ffff wire=ffff" + rewind_tail},
        {"a small stick move at the sim tick", pad_frame(kSim, kIdle, 6), pad_frame(kSim, kIdle, 0), nullptr, 1, 0, 0,
         0, kContract, 1, 0, ""},
        {"a stick jump at the sim tick", pad_frame(kSim, kIdle, 0), pad_frame(kSim, kIdle, 60), nullptr, 1, 0, 0, 0,
         kRewind, 1, 0, rewind + "100 slot=1 pub=ffff wire=ffff" + rewind_tail},
        {"a movie holds rewinds back: a release", pad_frame(kPast, kStart, 0), pad_frame(kPast, kIdle, 0), nullptr, 1,
         0, 1, 0, kRelease, 1, 1, soft},
        {"a movie: a release with a stick turned round", pad_frame(kPast, kStart, 60), pad_frame(kPast, kIdle, -60),
         nullptr, 1, 0, 1, 0, kNoResim, 1, 0,
         no_resim + "fmv-nopress first_t=97 slot=1 pub=fff7 wire=ffff" + no_resim_tail},
        {"a movie: a press with a stick turned round", pad_frame(kPast, kIdle, 60), pad_frame(kPast, kCross, -60),
         nullptr, 1, 0, 1, 0, kRewind, 1, 0, rewind + "97 slot=1 pub=ffff wire=bfff" + rewind_tail},
        {"a movie: a press", pad_frame(kPast, kIdle, 0), pad_frame(kPast, kCross, 0), nullptr, 1, 0, 1, 0, kRewind, 1,
         0, rewind + "97 slot=1 pub=ffff wire=bfff" + rewind_tail},
        {"the unlock grace: a release", pad_frame(kPast, kStart, 0), pad_frame(kPast, kIdle, 0), nullptr, 1, 0, 0, 1,
         kRelease, 1, 1, soft + " reason=unlock-grace-release"},
        {"the unlock grace: a release with a stick turned round", pad_frame(kPast, kStart, 60),
         pad_frame(kPast, kIdle, -60), nullptr, 1, 0, 0, 1, kRewind, 1, 0,
         rewind + "97 slot=1 pub=fff7 wire=ffff" + rewind_tail},
        {"no movie: a release", pad_frame(kPast, kStart, 0), pad_frame(kPast, kIdle, 0), nullptr, 1, 0, 0, 0, kRewind,
         1, 0, rewind + "97 slot=1 pub=fff7 wire=ffff" + rewind_tail},
        {"cooldown: a stick turned round", pad_frame(kPast, kIdle, 60), pad_frame(kPast, kIdle, -60), "cooldown", 1, 0,
         0, 0, kNoResim, 1, 0, no_resim + "cooldown first_t=97 slot=1 pub=ffff wire=ffff" + no_resim_tail},
        {"sweep: a drift the contract takes elsewhere", pad_frame(kPast, kIdle, 46), pad_frame(kPast, kIdle, 40),
         "sweep", 1, 1, 0, 0, kNoResim, 1, 0, no_resim + "sweep first_t=97 slot=1 pub=ffff wire=ffff" + no_resim_tail},
        {"lockstep: another pad kind and a release at a tick whose digests matched", pad_frame(kPast, kStart, 0),
         pad_frame(kPast, kIdle, 0, 1), "fmv-lockstep", 1, 1, 0, 0, kHc, 0, 1, hc + "pub=fff7 wire=ffff" + hc_tail},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        PsxRbEngine* engine = psx_netplay_rb_engine_create();
        psx_netplay_rb_engine_use(engine);
        const PsxRbReconcileCase c{r.predicted, r.real, kSim, 1, r.promote_only, r.hc_silent,
                                   r.hc_through, r.fmv_defer, r.unlock_grace};
        PsxRbReconcilePass pass{};
        pass.sim = kSim;
        const PsxRbReconcileVerdict v = psx_netplay_rb_reconcile_decide(&c, &pass);
        EXPECT_EQ(v.decision, r.decision);
        EXPECT_EQ(v.mispredict, r.mispredict);
        EXPECT_EQ(v.scrub, r.scrub);
        testing::internal::CaptureStderr();
        psx_netplay_rb_reconcile_summary(&pass);
        const std::vector<std::string> lines = wire_lines(testing::internal::GetCapturedStderr());
        EXPECT_EQ(lines, r.line.empty() ? std::vector<std::string>{} : std::vector<std::string>{r.line});
        psx_netplay_rb_engine_use(nullptr);
        psx_netplay_rb_engine_destroy(engine);
    }
}

// One pass's summary: each kind's count and first event, the contract promotes in the rewind line, nothing for a pass
// of contract promotes alone; further passes at the same sim tick are only counted unless they take a correction
// silently or open an episode, and the count goes out before the next line.
TEST(rollback_reconcile, a_pass_sums_its_corrections_up_and_repeats_at_one_tick_are_counted) {
    PsxRbEngine* engine = psx_netplay_rb_engine_create();
    psx_netplay_rb_engine_use(engine);
    auto decide = [](PsxRbReconcilePass& pass, uint32_t tick, int32_t slot, uint16_t predicted, uint16_t real,
                     int8_t predicted_stick, int32_t hc_through) {
        const PsxRbReconcileCase c{pad_frame(tick, predicted, predicted_stick), pad_frame(tick, real, 40), pass.sim,
                                   slot, nullptr, 1, hc_through, 0, 0};
        return psx_netplay_rb_reconcile_decide(&c, &pass).decision;
    };
    auto summary = [](const PsxRbReconcilePass& pass) {
        testing::internal::CaptureStderr();
        psx_netplay_rb_reconcile_summary(&pass);
        return wire_lines(testing::internal::GetCapturedStderr());
    };
    auto pass_at = [](uint32_t sim) {
        PsxRbReconcilePass p{};
        p.sim = sim;
        return p;
    };
    PsxRbReconcilePass p = pass_at(200);
    EXPECT_EQ(decide(p, 183, 1, 0xFFFF, 0xFFFF, 46, 1), PSX_RB_RECONCILE_CONTRACT);
    EXPECT_EQ(decide(p, 184, 2, 0xFFFF, 0xFFFF, 44, 1), PSX_RB_RECONCILE_CONTRACT);
    EXPECT_EQ(decide(p, 185, 1, 0xFFF7, 0xFFFF, 40, 1), PSX_RB_RECONCILE_HC_SILENT);
    EXPECT_EQ(decide(p, 186, 2, 0xFFFF, 0xBFFF, 40, 1), PSX_RB_RECONCILE_HC_SILENT);
    EXPECT_EQ(decide(p, 190, 2, 0xFFFF, 0xFFFF, -40, 0), PSX_RB_RECONCILE_REWIND);
    EXPECT_EQ(decide(p, 195, 1, 0xFFFF, 0xFFFF, -40, 0), PSX_RB_RECONCILE_REWIND);
    p.episode_open = 1;
    EXPECT_EQ(summary(p), (std::vector<std::string>{
                              "vexlan: rb wire hc-silent-promote sim=200 n=2 first_t=185 slot=1 pub=fff7 wire=ffff "
                              "(digests matched through t \u2014 hist only, no resim)",
                              "vexlan: rb wire rewind-request sim=200 t=190 slot=2 pub=ffff wire=ffff \u2192 "
                              "episode_open=1 begin_refused=0 contract_promote=2",
                          }));
    PsxRbReconcilePass contract_only = pass_at(300);
    decide(contract_only, 290, 1, 0xFFFF, 0xFFFF, 46, 1);
    EXPECT_EQ(summary(contract_only), std::vector<std::string>{});
    PsxRbReconcilePass again = pass_at(200);
    decide(again, 191, 1, 0xFFFF, 0xFFFF, -40, 0);
    again.begin_refused = 1;
    EXPECT_EQ(summary(again), std::vector<std::string>{}) << "a refused request at the same tick";
    EXPECT_EQ(summary(again), std::vector<std::string>{});
    PsxRbReconcilePass silent = pass_at(200);
    decide(silent, 192, 1, 0xFFF7, 0xFFFF, 40, 1);
    EXPECT_EQ(summary(silent), (std::vector<std::string>{
                                   "vexlan: rb wire diag (+2 similar pumps suppressed)",
                                   "vexlan: rb wire hc-silent-promote sim=200 n=1 first_t=192 slot=1 pub=fff7 "
                                   "wire=ffff (digests matched through t \u2014 hist only, no resim)",
                               }));
    EXPECT_EQ(summary(again), std::vector<std::string>{});
    PsxRbReconcilePass opened = again;
    opened.begin_refused = 0;
    opened.episode_open = 1;
    EXPECT_EQ(summary(opened), (std::vector<std::string>{
                                   "vexlan: rb wire diag (+1 similar pumps suppressed)",
                                   "vexlan: rb wire rewind-request sim=200 t=191 slot=1 pub=ffff wire=ffff \u2192 "
                                   "episode_open=1 begin_refused=0 contract_promote=0",
                               }));
    PsxRbReconcilePass next = pass_at(201);
    decide(next, 191, 1, 0xFFFF, 0xFFFF, -40, 0);
    EXPECT_EQ(summary(next).size(), 1u) << "another sim tick";
    psx_netplay_rb_engine_use(nullptr);
    psx_netplay_rb_engine_destroy(engine);
}

// The pass as the engine runs it, on predictions that the peer's real inputs, arriving late, correct: a stick drift
// at a tick whose digests the peers matched is kept without a re-run; a stick turned round there begins an episode;
// a release there is taken silently; in a rewind cooldown the stick turned round is only owed.
TEST(rollback_reconcile, the_engine_keeps_rewinds_or_owes_corrections_as_the_pass_decides) {
    constexpr uint16_t kStart = 0xFFF7;
    const struct {
        const char* name;
        uint16_t predicted;
        int8_t predicted_stick;  // the peer's player holds the stick at 40 and no button
        bool cooldown;
        const char* line;  // the summary line after "sim=S " or "t=d ", with d's place as %u; null: none
        uint32_t begun;
    } cases[] = {
        {"a drift the contract takes", 0xFFFF, 46, false, nullptr, 0},
        {"a stick turned round", 0xFFFF, -40, false,
         "vexlan: rb wire rewind-request sim=%u t=%u slot=1 pub=ffff wire=ffff \u2192 episode_open=1 begin_refused=0 "
         "contract_promote=0",
         1},
        {"a release", kStart, 40, false,
         "vexlan: rb wire hc-silent-promote sim=%u n=1 first_t=%u slot=1 pub=fff7 wire=ffff (digests matched through "
         "t \u2014 hist only, no resim)",
         0},
        {"a stick turned round in a cooldown", 0xFFFF, -40, true,
         "vexlan: rb wire promote-no-resim sim=%u n=1 reason=cooldown first_t=%u slot=1 pub=ffff wire=ffff (hist ok; "
         "sim NOT rolled back \u2014 remote feels rejected)",
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LinkSim sim("0", "0", "0");
        RbMatch m(2);
        m.a->quiet_from = m.b->quiet_from = 0;
        m.b->quiet_stick = 0x80 + 40;
        uint32_t s = 0, d = 0;
        ASSERT_NO_FATAL_FAILURE(predict_past_a_stopped_peer(m, &s, &d, [](uint32_t) {}));
        m.a->use();
        if (c.cooldown) {
            // An episode given up before its load: a cooldown follows, and its correction is owed.
            ASSERT_EQ(psx_netplay_rb_begin_rewind(s - 2, 1), 1);
            ASSERT_EQ(psx_netplay_rb_give_up_episode(), 1);
            ASSERT_EQ(psx_netplay_rb_rewind_suppressed(), 1);
        }
        ASSERT_NO_FATAL_FAILURE(repredict(*m.a, d, d + 1, c.predicted, c.predicted_stick));
        const PsxRbTotals before = m.a->totals();
        const std::vector<std::string> lines = wire_lines(pump_logged(*m.a));
        const PsxRbTotals after = m.a->totals();
        QarnInputFrame f{};
        std::vector<std::string> want;
        if (c.line) {
            char text[256];
            std::snprintf(text, sizeof text, c.line, s, d);
            want.push_back(text);
        }
        EXPECT_EQ(lines, want);
        EXPECT_EQ(after.begun - before.begun, c.begun);
        EXPECT_EQ(after.mispredicts - before.mispredicts, c.predicted == kStart ? 0u : 1u);
        EXPECT_EQ(after.hc_silent - before.hc_silent, c.predicted == kStart ? 1u : 0u);
        ASSERT_TRUE(qarn_ih_get(&m.a->history, 1, d, &f));
        EXPECT_FALSE(f.predicted);
        EXPECT_EQ(f.stick_x, 40);
    }
}

// An episode whose replay ends apart after matched baselines realigns both peers at its load tick, also when that tick
// lies off the interval grid and the replay's own snapshots, with a dense window of two ticks, would have pushed it
// out of the ring.
TEST(rollback_engine, a_diverging_replay_realigns_at_its_off_grid_load_tick) {
    LinkSim sim("0", "0", "0");
    setenv("PSX_NET_SNAP_DENSE", "2", 1);
    RbMatch m(4);
    const bool started = m.start();
    unsetenv("PSX_NET_SNAP_DENSE");
    ASSERT_TRUE(started);
    run_until(m, 200);
    for (int i = 0; i < 64 && qarn_session_sim_tick(m.a->session) % 16 != 8; i++) m.round();
    m.round();
    m.b->corrupt = kInReplay;
    m.b->corruptions_left = 1;
    m.a->use();
    const uint32_t s = qarn_session_sim_tick(m.a->session);
    ASSERT_EQ(psx_netplay_rb_begin_rewind(s, 1), 1);
    psx_netplay_rb_engine_use(nullptr);
    for (int i = 0; i < 400; i++) m.round();
    EXPECT_EQ(m.b->corruptions_left, 0u);
    for (RbPeer* p : {m.a.get(), m.b.get()}) {
        ASSERT_EQ(p->loaded.size(), 2u);
        EXPECT_NE(p->loaded[0] % 16, 0u) << "the load tick lies off the grid";
        EXPECT_EQ(p->loaded[1], p->loaded[0]) << "realigned elsewhere";
        EXPECT_FALSE(p->desync());
    }
    expect_same_history(*m.a, *m.b, qarn_session_sim_tick(m.a->session) - 8);
}

// A movie under late inputs: while it plays, and after it until the peers' digests have matched for a run of ticks
// (plus a grace), no remote input is invented: the match waits for the wire. Before and after, inputs are predicted
// as usual and late ones repaired. With media keyframes or without, both peers agree on every tick.
TEST(rollback_engine, a_movie_holds_the_match_in_lockstep_until_the_digests_match) {
    LinkSim sim("100", "100", "10");
    for (const char* kf : {"1", "0"}) {
        SCOPED_TRACE(std::string("PSX_NET_FMV_MEDIA_KF=") + kf);
        setenv("PSX_NET_FMV_MEDIA_KF", kf, 1);
        RbMatch m(2);
        for (RbPeer* p : {m.a.get(), m.b.get()}) {
            p->media_from = 300;
            p->media_to = 400;
        }
        ASSERT_TRUE(m.start());
        unsetenv("PSX_NET_FMV_MEDIA_KF");
        ASSERT_TRUE(m.play(900));
        expect_same_history(*m.a, *m.b, 1100);
        for (RbPeer* p : {m.a.get(), m.b.get()}) {
            EXPECT_GT(count_in(p->invented_at, 0, 300), 10u);
            // The movie, its settle and lockstep window through end + 180, and the grace after the release: every tick
            // of it that ran live ran in lockstep. (A tick an episode's replay ran first never runs live: live play
            // past a held tip waits for the remote inputs, and an episode may take those ticks in.)
            EXPECT_EQ(count_in(p->lockstep_at, 300, 644), count_in(p->live_at, 300, 644));
            EXPECT_GE(count_in(p->live_at, 300, 644), 340u);
            EXPECT_EQ(count_in(p->invented_at, 300, 644), 0u);
            EXPECT_EQ(count_in(p->lockstep_at, 700, 1100), 0u);
            EXPECT_GT(count_in(p->invented_at, 700, 900), 10u);
            EXPECT_FALSE(p->desync());
            p->use();
            EXPECT_EQ(psx_netplay_rb_fmv_desync_hold(), 0);
            EXPECT_EQ(psx_netplay_rb_fmv_episode_unsafe(350), kf[0] == '0') << "only without media keyframes";
            EXPECT_EQ(psx_netplay_rb_fmv_episode_unsafe(200), 0);
            EXPECT_EQ(psx_netplay_rb_take_promote_sweep(), 0) << "the reconcile pass after the release took its sweep";
            // The engine's small accessors after a match with episodes.
            const uint64_t replayed = psx_netplay_rb_take_replay_ticks();
            EXPECT_GT(replayed, 0u);
            EXPECT_EQ(replayed, psx_netplay_rb_replay_ticks_total());
            EXPECT_EQ(psx_netplay_rb_take_replay_ticks(), 0u);
            EXPECT_EQ(psx_netplay_rb_tip_runway(), 24u);
            EXPECT_GT(psx_netplay_rb_snap_count(), 0u);
            EXPECT_LE(psx_netplay_rb_snap_count(), 40u);
            EXPECT_EQ(psx_netplay_rb_load_pending(), 0);
            EXPECT_EQ(psx_netplay_rb_ignore_peer_frame_commit(1000, 0), 0) << "no tip extension";
            psx_netplay_rb_engine_use(nullptr);
        }
    }
}

// A tick mispredicted just before a movie begins is repaired even when the peer has already entered the movie: the
// repair loads and corrects ticks before it, so the movie's lockstep does not refuse it and leave the peers apart.
// Movies starting at several ticks put the misprediction at different places against the movie's start.
TEST(rollback_engine, a_mispredict_just_before_a_movie_is_repaired_after_the_peer_entered_it) {
    LinkSim sim("100", "100", "10");
    setenv("PSX_NET_FMV_MEDIA_KF", "0", 1);
    for (uint32_t from : {150u, 290u, 330u, 420u}) {
        SCOPED_TRACE("movie from " + std::to_string(from));
        RbMatch m(2);
        for (RbPeer* p : {m.a.get(), m.b.get()}) {
            p->media_from = from;
            p->media_to = from + 100;
        }
        ASSERT_TRUE(m.start());
        ASSERT_TRUE(m.play(from + 500));
        expect_same_history(*m.a, *m.b, from + 700);
        for (RbPeer* p : {m.a.get(), m.b.get()}) EXPECT_FALSE(p->desync());
    }
    unsetenv("PSX_NET_FMV_MEDIA_KF");
}

// A platform difference during a movie: the digests never match after it. Without media keyframes the lockstep runs
// out at end + 300 unmatched and holds inventing as a desync until the hold expires 600 ticks later; the scheduler's
// stall text names each stage. With them the host keeps offering keyframes while the digests differ, each one making
// the peer's state the host's again; the fork that comes back each time is reported as a desync.
TEST(rollback_engine, a_movie_whose_digests_never_match_again_holds_inventing_until_the_hold_expires) {
    for (const bool keyframes : {false, true}) {
        SCOPED_TRACE(keyframes ? "media keyframes" : "no media keyframes");
        LinkSim sim("0", "0", "0");
        RbMatch m(2);
        for (RbPeer* p : {m.a.get(), m.b.get()}) {
            p->media_from = 100;
            p->media_to = 150;
        }
        m.b->differs_from = 120;
        setenv("PSX_NET_FMV_MEDIA_KF", keyframes ? "1" : "0", 1);
        const bool started = m.start();
        unsetenv("PSX_NET_FMV_MEDIA_KF");
        ASSERT_TRUE(started);
        if (keyframes) {
            ASSERT_TRUE(m.play(1200));
            EXPECT_TRUE(m.b->desync() || m.a->desync());
            EXPECT_GT(m.a->totals().heals, 10u);
            EXPECT_GT(m.b->totals().keyframes_installed, 10u);
            continue;
        }
        const struct {
            uint32_t tick;
            const char* text;
        } stages[] = {{120, "fmv_media"}, {160, "fmv_settle"}, {300, "fmv_lockstep"}, {600, "fmv_desync_hold"}};
        for (const auto& stage : stages) {
            run_until(m, stage.tick);
            EXPECT_EQ(remote_miss_text(*m.a), stage.text) << stage.tick;
        }
        ASSERT_TRUE(m.play(1200));
        for (RbPeer* p : {m.a.get(), m.b.get()}) {
            // Movie (100), end (150), unmatched release at 450 armed there, the hold's expiry at 1050.
            EXPECT_EQ(count_in(p->lockstep_at, 100, 1050), 950u);
            EXPECT_EQ(count_in(p->lockstep_at, 1060, 1300), 0u);
            p->use();
            EXPECT_EQ(psx_netplay_rb_fmv_desync_hold(), 0);
            EXPECT_EQ(psx_netplay_rb_lockstep_no_invent(), 0);
            psx_netplay_rb_engine_use(nullptr);
        }
    }
}

// A state fork soon after a movie (a write into one machine's live run) is healed by a keyframe episode: the host
// offers its snapshot of the load tick, a peer that holds other bytes (state the digests do not cover differs)
// receives and installs it, a peer that holds the same bytes takes its own. Both load it, the ticks after it run again
// live, and the hold on inventing the heal sets is released once the digests match again.
TEST(rollback_engine, a_fork_after_a_movie_is_healed_by_the_hosts_keyframe) {
    for (const bool hidden_differs : {true, false}) {
        SCOPED_TRACE(hidden_differs ? "the peer's snapshot differs" : "the peer holds the same snapshot");
        LinkSim sim("0", "0", "0");
        RbMatch m(2);
        for (RbPeer* p : {m.a.get(), m.b.get()}) {
            p->media_from = 100;
            p->media_to = 150;
        }
        m.b->hidden = hidden_differs ? 1 : 0;
        m.b->write_at = 170;
        ASSERT_TRUE(m.start());
        ASSERT_TRUE(m.play(700));
        expect_same_history(*m.a, *m.b, 900);
        EXPECT_EQ(m.b->hidden, m.a->hidden) << "the keyframe carries the host's whole state";
        const PsxRbTotals a = m.a->totals(), b = m.b->totals();
        EXPECT_GE(a.heals, 1u);
        EXPECT_GE(b.heals, 1u);
        EXPECT_EQ(b.keyframes_installed, hidden_differs ? 1u : 0u);
        EXPECT_EQ(b.keyframes_matched > 0, !hidden_differs);
        ASSERT_FALSE(m.b->loaded.empty());
        EXPECT_GE(m.b->loaded.front(), 150u) << "the heal loads after the movie";
        EXPECT_LT(m.b->loaded.front(), 170u) << "and before the fork";
        for (RbPeer* p : {m.a.get(), m.b.get()}) {
            EXPECT_FALSE(p->desync());
            p->use();
            EXPECT_EQ(psx_netplay_rb_fmv_desync_hold(), 0);
            EXPECT_EQ(psx_netplay_rb_post_fmv_heal_sticky(), 0);
            EXPECT_EQ(psx_netplay_rb_media_kf_busy(), 0);
            psx_netplay_rb_engine_use(nullptr);
        }
    }
}

// A heal asked for again and again at the same fork after a movie is a loop: the fourth heal begin there is refused,
// and the match goes on live with inventing held (the desync hold) and rewinds cooled down for 600 ticks.
TEST(rollback_engine, a_fourth_heal_at_one_fork_ends_the_heal_loop) {
    LinkSim sim("0", "0", "0");
    RbMatch m(2);
    for (RbPeer* p : {m.a.get(), m.b.get()}) {
        p->media_from = 100;
        p->media_to = 150;
    }
    ASSERT_TRUE(m.start());
    run_until(m, 200);
    m.a->use();
    EXPECT_EQ(psx_netplay_rb_post_fmv_heal_eligible(), 1);
    for (int heal = 1; heal <= 4; heal++) {
        SCOPED_TRACE("heal " + std::to_string(heal));
        psx_netplay_rb_request_post_fmv_heal_kf();
        const int32_t begun = psx_netplay_rb_begin_rewind(190, 1);
        EXPECT_EQ(begun, heal < 4 ? 1 : 0);
        if (begun) {
            EXPECT_LT(psx_netplay_rb_episode_target(), 190u) << "a heal only installs the keyframe at its load";
            EXPECT_EQ(psx_netplay_rb_media_kf_busy(), 1);
            psx_netplay_rb_give_up_episode();
        }
    }
    EXPECT_EQ(psx_netplay_rb_fmv_desync_hold(), 1);
    EXPECT_EQ(psx_netplay_rb_rewind_suppressed(), 1);
    EXPECT_EQ(psx_netplay_rb_lockstep_no_invent(), 1);
    EXPECT_EQ(m.a->totals().heals, 3u);
    psx_netplay_rb_engine_use(nullptr);
}

// A keyframe transfer outlives the episode it was for when the host gives that episode up while sending. Neither
// side takes it for the next keyframe episode: the host's own completion of it does not count as the new keyframe
// (else the host would never offer the new one), and a peer that saw the host's ABORT while in an episode of its own
// drops the bytes that come before the host's next offer (else they load as the new episode's state).
TEST(rollback_engine, a_keyframe_transfer_for_an_episode_the_host_gave_up_is_not_the_next_keyframe) {
    LinkSim sim("0", "0", "0");
    RbMatch m(2);
    for (RbPeer* p : {m.a.get(), m.b.get()}) {
        p->media_from = 100;
        p->media_to = 150;
    }
    ASSERT_TRUE(m.start());
    run_until(m, 200);
    m.a->use();
    psx_netplay_rb_request_post_fmv_heal_kf();
    ASSERT_EQ(psx_netplay_rb_begin_rewind(190, 1), 1);
    ASSERT_EQ(psx_netplay_rb_media_kf_busy(), 1);
    psx_netplay_rb_media_kf_on_ready(nullptr, 0);  // the host's transfer for an earlier episode ran out
    EXPECT_EQ(psx_netplay_rb_media_kf_busy(), 1) << "the host still owes this episode's keyframe";
    ASSERT_EQ(psx_netplay_rb_give_up_episode(), 1);
    psx_netplay_rb_engine_use(nullptr);

    // The peer has begun an episode of its own before the host's BEGIN and ABORT reach it.
    struct Sync {
        uint32_t epoch, t1, t2, t3;
        uint8_t slot, kind, flags;
    } abort_rec{}, r{};
    for (int i = 0; i < 50 && abort_rec.epoch == 0; i++) {
        qarn_session_pump(m.b->session);
        while (qarn_session_take_rb_sync(m.b->session, &r.epoch, &r.t1, &r.t2, &r.t3, &r.slot, &r.kind, &r.flags))
            if (r.kind == 2) abort_rec = r;
        g_clock += 1;
    }
    ASSERT_NE(abort_rec.epoch, 0u);
    m.b->use();
    psx_netplay_rb_request_post_fmv_heal_kf();
    ASSERT_EQ(psx_netplay_rb_begin_rewind(190, 0), 1);
    ASSERT_EQ(psx_netplay_rb_media_kf_busy(), 1);
    psx_netplay_rb_note_sync(abort_rec.epoch, abort_rec.t1, abort_rec.t2, abort_rec.t3, abort_rec.slot,
                             abort_rec.kind, abort_rec.flags);
    psx_netplay_rb_engine_use(nullptr);

    // The bytes the host was sending for its given-up episode arrive.
    std::vector<uint8_t> stale(RbPeer::kSnapBytes, 0xA5);
    ASSERT_EQ(qarn_session_state_begin(m.a->session, 3, 0, stale.data(), uint32_t(stale.size())), 0);
    for (int i = 0; i < 400 && qarn_session_state_busy(m.a->session); i++) {
        qarn_session_pump(m.a->session);
        m.b->use();
        qarn_session_pump(m.b->session);
        psx_netplay_rb_pump();
        psx_netplay_rb_engine_use(nullptr);
        g_clock += 2;
    }
    EXPECT_EQ(m.b->totals().keyframes_installed, 0u);
    m.b->use();
    EXPECT_EQ(psx_netplay_rb_media_kf_busy(), 1) << "the peer's episode still waits for its own keyframe";
    psx_netplay_rb_engine_use(nullptr);
}

// While a movie plays the snapshots follow the movie's own grid (every second tick with media keyframes, every fourth
// without, or the grid PSX_NET_FMV_SNAP_INTERVAL names when it is valid), none of them let go again by the dense
// window.
TEST(rollback_engine, a_movie_is_snapshotted_on_its_own_grid) {
    LinkSim sim("0", "0", "0");
    const struct {
        const char* kf;
        const char* interval;
        uint32_t grid;
    } cases[] = {{nullptr, nullptr, 2}, {"0", nullptr, 4}, {nullptr, "3", 3}, {nullptr, "20", 4}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("kf ") + (c.kf ? c.kf : "-") + " interval " + (c.interval ? c.interval : "-"));
        if (c.kf) setenv("PSX_NET_FMV_MEDIA_KF", c.kf, 1);
        if (c.interval) setenv("PSX_NET_FMV_SNAP_INTERVAL", c.interval, 1);
        RbMatch m(4);
        for (RbPeer* p : {m.a.get(), m.b.get()}) {
            p->media_from = 100;
            p->media_to = 160;
        }
        const bool started = m.start();
        unsetenv("PSX_NET_FMV_MEDIA_KF");
        unsetenv("PSX_NET_FMV_SNAP_INTERVAL");
        ASSERT_TRUE(started);
        run_until(m, 164);
        for (RbPeer* p : {m.a.get(), m.b.get()}) {
            ASSERT_GE(p->saved_at.size(), 160u);
            uint32_t wrong = 0, missing = 0;
            for (uint32_t t = 100; t < 160; t++) {
                wrong += p->saved_at[t] != (t % c.grid == 0);
                missing += t >= 110 && t % c.grid == 0 && !rbe_snap_ring_has(p->ring, t);
            }
            EXPECT_EQ(wrong, 0u) << "movie ticks off the movie's grid";
            EXPECT_EQ(missing, 0u) << "movie snapshots let go";
        }
    }
}

// The scheduler bound through the adapter holds tick 1, and only tick 1, until both tick-0 digests are in and equal.
// A started match on a clean link and the cells the first engine's scheduler binds to, as the session start gives
// them.
struct GateMatch {
    LinkSim sim{"0", "0", "0"};
    RbMatch m{2};
    uint32_t delay = 2;
    int32_t prediction = 8, local = 0;
    NpSchedBindingInput in{&m.a->session, &delay, &prediction, &local, 0};
    bool start() {
        const bool started = m.start();
        qarn_sched_reset_process();
        return started;
    }
};

TEST(rollback_sched_gates, tick_one_waits_for_the_boot_digests) {
    GateMatch g;
    ASSERT_TRUE(g.start());
    RbMatch& m = g.m;
    const NpSchedBindingInput& in = g.in;
    m.a->use();
    np_sched_bind(&in);
    QarnSessionStats st{};
    qarn_session_get_stats(m.a->session, &st);
    EXPECT_TRUE(np_sched_pre_admit(1, 1, &st));
    EXPECT_STREQ(np_sched_admit_stall_tag(), "boot_dig0_wait");
    np_sched_clear_admit_stall();
    for (uint32_t t : {0u, 2u}) {
        EXPECT_FALSE(np_sched_pre_admit(t, t, &st)) << t;
        EXPECT_STRNE(np_sched_admit_stall_tag(), "boot_dig0_wait") << t;
    }
    // Both peers finish tick 0 and exchange its digest: the hold ends.
    for (int i = 0; i < 200 && (m.a->digest_at.empty() || m.b->digest_at.empty()); i++) m.round();
    for (int i = 0; i < 50; i++) m.round();
    m.a->use();
    EXPECT_EQ(psx_netplay_rb_boot_dig0_gate(), 0);
    np_sched_clear_admit_stall();
    EXPECT_FALSE(np_sched_pre_admit(1, 1, &st));
    np_sched_bind(nullptr);
    EXPECT_EQ(np_sched_wire_for_sim(7), 7u);
    psx_netplay_rb_engine_use(nullptr);
    qarn_sched_reset_process();
}

// The scheduler's round trip is the session's once its acknowledgements have timed eight, before that the engine's
// own estimate from its episodes' verify waits (none yet here).
TEST(rollback_sched_gates, the_round_trip_is_the_sessions_once_it_has_timed_eight_acknowledgements) {
    GateMatch g;
    ASSERT_TRUE(g.start());
    RbMatch& m = g.m;
    const NpSchedBindingInput& in = g.in;
    const auto rtt_seen = [&] {
        m.a->use();
        np_sched_bind(&in);  // a new session state: the runway line comes at the first pre-admit
        QarnSessionStats st{};
        qarn_session_get_stats(m.a->session, &st);
        testing::internal::CaptureStderr();
        np_sched_pre_admit(2, 2, &st);
        const std::string log = testing::internal::GetCapturedStderr();
        np_sched_bind(nullptr);
        psx_netplay_rb_engine_use(nullptr);
        const size_t at = log.find("rtt_raw=");
        return at == std::string::npos ? -1L : std::strtol(log.c_str() + at + 8, nullptr, 10);
    };
    uint32_t srtt = 0;
    ASSERT_LT(qarn_session_round_trip(m.a->session, &srtt, nullptr), 8u);
    EXPECT_EQ(rtt_seen(), long(psx_netplay_rb_rtt_estimate_ms()));
    for (int i = 0; i < 400 && qarn_session_round_trip(m.a->session, &srtt, nullptr) < 8; i++) m.round();
    ASSERT_GE(qarn_session_round_trip(m.a->session, &srtt, nullptr), 8u);
    ASSERT_GT(srtt, 0u);
    EXPECT_EQ(rtt_seen(), long(srtt));
    qarn_sched_reset_process();
}

// Machines that did not start alike: tick 1 stays held on both sides, each knows since when the tick-0 digests
// differ, and the stamp keeps its first value while the same pair differs. Alike machines report no mismatch.
TEST(rollback_engine, differing_tick_zero_digests_report_since_when) {
    LinkSim sim("0", "0", "0");
    for (const bool alike : {false, true}) {
        RbMatch m(2);
        if (!alike) m.b->machine.state[0] ^= 1;
        ASSERT_TRUE(m.start());
        for (int i = 0; i < 100; i++) m.round();
        uint32_t first[2] = {};
        for (int round = 0; round < 2; round++) {
            int i = 0;
            for (RbPeer* p : {m.a.get(), m.b.get()}) {
                p->use();
                const uint32_t since = psx_netplay_rb_boot_dig0_mismatch_since_ms();
                psx_netplay_rb_engine_use(nullptr);
                if (alike) {
                    EXPECT_EQ(since, 0u);
                    EXPECT_GE(qarn_session_sim_tick(p->session), 5u);
                } else {
                    EXPECT_NE(since, 0u);
                    EXPECT_LE(since, uint32_t(g_clock));
                    if (round) {
                        EXPECT_EQ(since, first[i]) << "the same pair keeps its stamp";
                    }
                    first[i] = since;
                    EXPECT_LE(qarn_session_sim_tick(p->session), 1u);
                }
                i++;
            }
            for (int r = 0; r < 50; r++) m.round();
        }
    }
}

// The neutral answers of an engine without a session, and the confirmed frontier over the input history.
TEST(rollback_engine, queries_without_a_session_and_the_confirmed_frontier) {
    PsxRbEngine* e = psx_netplay_rb_engine_create();
    psx_netplay_rb_engine_use(e);
    psx_netplay_rb_start();  // unbound: nothing is created
    EXPECT_EQ(psx_netplay_rb_active(), 0);
    EXPECT_EQ(psx_netplay_rb_rewind_suppressed(), 0);
    EXPECT_EQ(psx_netplay_rb_begin_rewind(10, 1), 0);
    EXPECT_EQ(psx_netplay_rb_try_admit(), 0);
    EXPECT_EQ(psx_netplay_rb_confirmed_remaining(), 0u);

    QarnInputHistory h{};
    qarn_ih_reset(&h, 2);
    int32_t slots = 2;
    PsxNetplayRbBinding b{};
    b.history = &h;
    b.slot_count = &slots;
    psx_netplay_rb_bind(&b);
    EXPECT_EQ(psx_netplay_rb_confirmed_frontier(0), 0u);
    EXPECT_EQ(psx_netplay_rb_confirmed_frontier(10), 9u);
    auto put = [&](int slot, uint32_t tick, bool predicted) {
        QarnInputFrame f{};
        f.tick = tick;
        f.buttons = 0xFFFF;
        f.valid = 1;
        f.predicted = predicted;
        qarn_ih_put(&h, slot, &f);
    };
    for (uint32_t t = 10; t <= 13; t++) {
        put(0, t, false);
        put(1, t, t == 13);  // a prediction does not count as confirmed
    }
    EXPECT_EQ(psx_netplay_rb_confirmed_frontier(10), 12u);
    for (uint32_t t = 10; t <= 10 + 127; t++) {  // the scan stops after 128 ticks
        put(0, t, false);
        put(1, t, false);
    }
    EXPECT_EQ(psx_netplay_rb_confirmed_frontier(10), 137u);

    CPUState in{}, out{};
    in.pc = 0x80010000;
    out.pc = 7;
    EXPECT_EQ(psx_netplay_rb_cpu_for_present_digest(&out, nullptr), &out);
    EXPECT_EQ(out.pc, 7u);
    in.gpr[4] = 9;
    psx_netplay_rb_cpu_for_present_digest(&out, &in);
    EXPECT_EQ(out.pc, 0u);
    EXPECT_EQ(out.gpr[4], 9u);
    psx_netplay_rb_engine_use(nullptr);
    psx_netplay_rb_engine_destroy(e);
}

}  // namespace
