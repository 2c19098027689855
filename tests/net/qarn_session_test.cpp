// Netplay sessions between in-process peers on loopback: handshake, lockstep input exchange to agreement (also under
// simulated loss and reorder), admission and its waits, desync, delay change, hard resync, liveness, the rollback
// control channel, profile negotiation, and datagrams from outside the session.
#include "net/qarn_session.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include "session_fixture.h"

namespace {

using namespace nettest;

// A bare UDP socket that speaks the protocol by hand, standing in for a peer or a stranger.
struct RawPeer {
    int fd;
    RawPeer() {
        fd = qarn_os_socket_create_dgram();
        sockaddr_in any{};
        qarn_os_resolve_sockaddr("127.0.0.1", 0, &any);
        qarn_os_bind(fd, &any);
        qarn_os_set_nonblocking(fd);
    }
    ~RawPeer() { qarn_os_socket_destroy(&fd); }
    int port() const {
        sockaddr_in a{};
        socklen_t len = sizeof a;
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        return ntohs(a.sin_port);
    }
    void send(int to_port, const uint8_t* d, int n) const {
        sockaddr_in to{};
        qarn_os_resolve_sockaddr("127.0.0.1", uint16_t(to_port), &to);
        qarn_os_sendto(fd, d, size_t(n), &to);
    }
    // Every datagram waiting, decoded (undecodable ones skipped).
    std::vector<QarnDecodedMsg> drain() const {
        std::vector<QarnDecodedMsg> out;
        uint8_t buf[QARN_DATAGRAM_MAX];
        int n;
        while ((n = qarn_os_recvfrom(fd, buf, sizeof buf, nullptr, nullptr)) > 0) {
            QarnDecodedMsg m;
            if (qarn_proto_decode(buf, size_t(n), QARN_MAGIC, &m) == 0) out.push_back(m);
        }
        return out;
    }
};

const uint32_t kSid = nettest::session_id();

void expect_agreement(Match& m, uint32_t ticks) {
    for (auto& p : m.peers) ASSERT_GE(p->published.size(), ticks) << "slot " << p->slot;
    for (uint32_t t = 0; t < ticks; t++) {
        const auto& want = m.peers[0]->published.at(t);
        for (auto& p : m.peers) ASSERT_EQ(p->published.at(t), want) << "slot " << p->slot << " tick " << t;
        // Every occupied slot's row carries that slot's input sampled `delay` ticks earlier (or the empty prefill).
        size_t at = 0;
        for (int s = 0; s < m.slots(); s++) {
            const uint8_t len = want[at];
            if (t >= 2) {
                ASSERT_EQ(len, 2);
                EXPECT_EQ(want[at + 1], uint8_t((t - 2) * 7 + s));
            } else {
                EXPECT_EQ(len, 0);
            }
            at += 1 + len;
        }
    }
}

TEST(netplay_session, create_refuses_bad_configurations) {
    struct Case {
        uint8_t slots, local, relay;
        bool ok;
        int wire;  // -1: not checked
    };
    const Case cases[] = {
        {9, 0, 0, false, -1}, {1, 0, 0, false, -1}, {3, 4, 0, false, -1},  // local above the slot count
        {3, 3, 2, false, -1},                                               // spectator relaying as a player slot
        {3, 3, 0, true, 3},   {3, 3, 3, true, 3},   {3, 3, 5, true, 5},   {2, 1, 0, true, 1},
    };
    for (const Case& c : cases) {
        QarnSessionConfig cfg = config(c.slots, c.local);
        cfg.relay_slot = c.relay;
        auto p = make_peer(cfg);
        EXPECT_EQ(p->session != nullptr, c.ok) << int(c.slots) << "/" << int(c.local) << "/" << int(c.relay);
        if (p->session) { EXPECT_EQ(qarn_session_is_observer(p->session), c.local == c.slots); }
    }
    QarnSessionConfig cfg = config(2, 0);
    QarnSessionCallbacks cb{};
    EXPECT_EQ(qarn_session_create(&cfg, &cb), nullptr);  // sample_local and publish are required
    EXPECT_EQ(qarn_session_create(nullptr, &cb), nullptr);
    EXPECT_STREQ(qarn_admit_stall_name(6), "wait_remote_input");
    EXPECT_STREQ(qarn_admit_stall_name(8), "unknown");
    EXPECT_STREQ(qarn_version_string(), "0.1.0");
}

TEST(netplay_session, two_peers_reach_running_and_agree) {
    Match m(2);
    ASSERT_TRUE(m.start());
    for (int i = 0; i < 200 && !m.all_running(); i++) m.round(20);
    ASSERT_TRUE(m.all_running());
    ASSERT_TRUE(m.run_until(150));
    expect_agreement(m, 150);
    QarnSessionStats st;
    qarn_session_get_stats(m.peers[1]->session, &st);
    EXPECT_EQ(st.running, 1u);
    EXPECT_EQ(st.slot_count, 2);
    EXPECT_EQ(st.local_slot, 1);
    EXPECT_STREQ(st.path, "lan");
    EXPECT_GE(st.admitted, 150u);
    EXPECT_GT(st.input_bundles_sent, 0u);
    EXPECT_EQ(st.rx_age_ms[1], -1);  // the local slot
    EXPECT_GE(st.rx_age_ms[0], 0);
    EXPECT_EQ(st.desync, 0u);
    EXPECT_EQ(qarn_session_rejected_datagrams(m.host()), 0u);
}

TEST(netplay_session, peers_agree_under_loss_and_reorder) {
    struct Case {
        uint8_t slots;
        const char* loss;
        const char* latency;
        const char* jitter;
    };
    const Case cases[] = {{2, "25", "30", "25"}, {3, "15", "20", "15"}, {4, "10", "10", "10"}};
    for (const Case& c : cases) {
        SimEnv env(c.latency, c.jitter, c.loss, "4242");
        Match m(c.slots);
        ASSERT_TRUE(m.start());
        ASSERT_TRUE(m.run_until(120)) << int(c.slots) << " slots";
        expect_agreement(m, 120);
        for (auto& p : m.peers) EXPECT_EQ(qarn_session_input_desync(p->session, nullptr, nullptr, nullptr), 0);
    }
}

TEST(netplay_session, spectator_admits_without_input) {
    std::vector<std::unique_ptr<Peer>> peers;
    peers.push_back(make_peer(config(3, 0, 2, 0b011)));
    peers.push_back(make_peer(config(3, 1, 2, 0b011)));
    peers.push_back(make_peer(config(3, 3, 2, 0b011)));  // spectator of a two-player match
    ASSERT_EQ(qarn_session_start_lan_hub(peers[0]->session, "127.0.0.1:0"), 0);
    const std::string hub = loopback(qarn_session_local_port(peers[0]->session));
    for (int i = 1; i < 3; i++) ASSERT_EQ(qarn_session_start_lan(peers[i]->session, "127.0.0.1:0", hub.c_str()), 0);
    for (int round = 0; round < 3000; round++) {
        for (auto& p : peers) {
            qarn_session_pump(p->session);
            if (qarn_session_try_admit(p->session, qarn_session_sim_tick(p->session))) qarn_session_advance(p->session);
        }
        g_clock += 4;
        if (qarn_session_sim_tick(peers[2]->session) >= 60) break;
    }
    EXPECT_GE(qarn_session_sim_tick(peers[2]->session), 60u);
    EXPECT_EQ(peers[2]->samples, 0u);
    for (uint32_t t = 0; t < 60; t++) EXPECT_EQ(peers[2]->published.at(t), peers[0]->published.at(t)) << t;
    // The unoccupied slot 2 reads as an empty valid row.
    QarnWireInput row{};
    EXPECT_EQ(qarn_session_peek_remote_input(peers[0]->session, 2, 40, &row), 1);
    EXPECT_EQ(row.length, 0);
    EXPECT_EQ(row.valid, 1);
}

TEST(netplay_session, disagreeing_inputs_latch_a_desync_on_both_sides) {
    // A hand-driven guest in slot 1 confirms a hash that its inputs do not give.
    auto host = make_peer(config(2, 0));
    ASSERT_EQ(qarn_session_start_lan(host->session, "127.0.0.1:0", ""), 0);
    const int port = qarn_session_local_port(host->session);
    RawPeer guest;
    uint8_t buf[QARN_DATAGRAM_MAX];
    guest.send(port, buf, qarn_proto_encode_hello(buf, sizeof buf, QARN_MAGIC, kSid, 1, 2, 2));
    guest.send(port, buf, qarn_proto_encode_ready(buf, sizeof buf, QARN_MAGIC, kSid, 1));
    qarn_session_pump(host->session);
    ASSERT_TRUE(qarn_session_is_running(host->session));
    QarnWireInput entries[5] = {};
    for (uint32_t t = 0; t < 5; t++) {
        entries[t].tick = t;
        entries[t].valid = 1;
    }
    guest.send(port, buf, qarn_proto_encode_input(buf, sizeof buf, QARN_MAGIC, kSid, 1, 0, 0, entries, 5));
    qarn_session_pump(host->session);
    // The guest claims a different hash for tick 0 than the inputs give.
    guest.send(port, buf, qarn_proto_encode_input_confirm(buf, sizeof buf, QARN_MAGIC, kSid, 1, 0, 0, 0x12345678u));
    qarn_session_pump(host->session);
    EXPECT_EQ(qarn_session_try_admit(host->session, 0), 0);
    QarnSessionStats st;
    qarn_session_get_stats(host->session, &st);
    EXPECT_EQ(st.admit_status, uint32_t(QARN_ADMIT_DESYNC));
    uint32_t tick = 9, local = 0, peer = 0;
    ASSERT_EQ(qarn_session_input_desync(host->session, &tick, &local, &peer), 1);
    EXPECT_EQ(tick, 0u);
    EXPECT_EQ(peer, 0x12345678u);
    EXPECT_NE(local, peer);
    EXPECT_EQ(qarn_session_try_admit(host->session, 0), 0);  // refused for good until a hard resync

    // Two live peers: right after START the guest replaces the empty inputs it has already sent for ticks 0 and 1,
    // so the two sides resolve different rows for tick 0 and both latch it, with the hashes swapped.
    Match m(2);
    ASSERT_TRUE(m.start());
    for (int i = 0; i < 50 && !m.all_running(); i++) {
        for (auto& p : m.peers) qarn_session_pump(p->session);
        g_clock += 20;
    }
    ASSERT_TRUE(m.all_running());
    qarn_session_pump(m.host());  // the guest's first bundle
    const uint8_t other[2] = {0xAA, 0xBB};
    qarn_session_prime_delay_inputs(m.peers[1]->session, other, 2);
    // Both sides confirm tick 0 before either hears the other's confirm (a side that hears first latches without
    // sending its own).
    for (auto& p : m.peers) EXPECT_EQ(qarn_session_try_admit(p->session, 0), 0);
    for (int i = 0; i < 50; i++) m.round();
    uint32_t ticks[2], locals[2], peers[2];
    for (int p = 0; p < 2; p++) {
        ASSERT_EQ(qarn_session_input_desync(m.peers[p]->session, &ticks[p], &locals[p], &peers[p]), 1) << p;
        QarnSessionStats st;
        qarn_session_get_stats(m.peers[p]->session, &st);
        EXPECT_EQ(st.admit_status, uint32_t(QARN_ADMIT_DESYNC)) << p;
    }
    EXPECT_EQ(ticks[0], 0u);
    EXPECT_EQ(ticks[1], 0u);
    EXPECT_EQ(locals[0], peers[1]);
    EXPECT_EQ(locals[1], peers[0]);
    EXPECT_TRUE(m.peers[0]->published.empty());
    EXPECT_TRUE(m.peers[1]->published.empty());
}

TEST(netplay_session, stranger_cannot_join_or_inject) {
    Match m(2);
    ASSERT_TRUE(m.start());
    const int port = qarn_session_local_port(m.host());
    RawPeer stranger;
    uint8_t buf[QARN_DATAGRAM_MAX];
    // Before the host has learned its guest: a malformed datagram is counted and dropped.
    uint8_t junk[40] = {'Q', 'A', 'R', 'N', 4, 0};
    stranger.send(port, junk, sizeof junk);
    qarn_session_pump(m.host());
    EXPECT_EQ(qarn_session_rejected_datagrams(m.host()), 1u);
    ASSERT_TRUE(m.run_until(30));
    // After the guest was learned, the stranger's well-formed input for slot 1 never reaches the session.
    QarnWireInput evil[5] = {};
    for (uint32_t i = 0; i < 5; i++) {
        evil[i].tick = 40 + i;
        evil[i].length = 2;
        evil[i].payload[0] = 0xEE;
        evil[i].payload[1] = 0xEE;
    }
    stranger.send(port, buf, qarn_proto_encode_input(buf, sizeof buf, QARN_MAGIC, kSid, 1, 0, 0, evil, 5));
    stranger.send(port, buf, qarn_proto_encode_bye(buf, sizeof buf, QARN_MAGIC, kSid, 1));
    ASSERT_TRUE(m.run_until(60));
    expect_agreement(m, 60);
    EXPECT_EQ(qarn_session_peer_gone(m.host(), 1), 0);
}

TEST(netplay_session, bye_and_liveness) {
    Match m(2);
    ASSERT_TRUE(m.start());
    ASSERT_TRUE(m.run_until(10));
    EXPECT_EQ(qarn_session_peer_disconnected(m.host(), 1500), 0);
    EXPECT_EQ(qarn_session_peer_slot_disconnected(m.host(), 1, 1500), 0);
    g_clock += 1500;
    EXPECT_EQ(qarn_session_peer_slot_disconnected(m.host(), 1, 1500), 1);
    EXPECT_EQ(qarn_session_disconnected_peers(m.host(), 1500), 0b10u);
    qarn_session_touch_peer_liveness(m.host());
    EXPECT_EQ(qarn_session_peer_slot_disconnected(m.host(), 1, 1500), 0);
    EXPECT_EQ(qarn_session_peer_slot_disconnected(m.host(), 0, 1500), 0);  // the local slot never is

    EXPECT_EQ(qarn_session_send_bye(m.peers[1]->session), 0);
    qarn_session_pump(m.host());
    EXPECT_EQ(qarn_session_peer_gone(m.host(), 1), 1);
    EXPECT_EQ(qarn_session_peer_gone_mask(m.host()), 0b10u);
    EXPECT_EQ(qarn_session_peer_disconnected(m.host(), 1500), 1);
    EXPECT_EQ(qarn_session_disconnected_peers(m.host(), 0), 0b10u);
    const int64_t age = qarn_session_peer_rx_age_ms(m.host(), 1);
    g_clock += 100;
    qarn_session_touch_peer_liveness(m.host());  // a peer that said goodbye is not stamped
    EXPECT_EQ(qarn_session_peer_rx_age_ms(m.host(), 1), age + 100);

    auto idle = make_peer(config(2, 0));
    EXPECT_EQ(qarn_session_peer_disconnected(idle->session, 1500), 0);  // state 0 never times out
}

TEST(netplay_session, delay_change_applies_on_both_sides) {
    Match m(2);
    ASSERT_TRUE(m.start());
    ASSERT_TRUE(m.run_until(100));
    QarnSession* h = m.host();
    const uint32_t t0 = qarn_session_sim_tick(h);
    EXPECT_EQ(qarn_session_request_delay_change(h, 5), 1);
    EXPECT_EQ(qarn_session_request_delay_change(h, 5), 1);  // re-sent, same apply tick
    EXPECT_EQ(qarn_session_request_delay_change(h, 2), 1);  // back to the committed value: a new change to 2
    EXPECT_EQ(qarn_session_request_delay_change(h, 2), 1);
    EXPECT_EQ(qarn_session_request_delay_change(h, 5), 1);
    const uint32_t apply = t0 + 2 * 2 + 8;
    ASSERT_TRUE(m.run_until(apply + 30));
    for (auto& p : m.peers) EXPECT_EQ(qarn_session_committed_delay(p->session), 5) << p->slot;
    // Inputs kept flowing across the change, identical on both sides.
    for (uint32_t t = 0; t < apply + 30; t++) EXPECT_EQ(m.peers[0]->published.at(t), m.peers[1]->published.at(t)) << t;
    EXPECT_EQ(qarn_session_request_delay_change(h, 5), 0);  // nothing to change
    auto idle = make_peer(config(2, 0));
    EXPECT_EQ(qarn_session_request_delay_change(idle->session, 5), 0);  // not running
}

// The game's frame loop admits through try_admit alone, which samples the local input for the tip: a raised delay
// moves the tip on by several ticks at once, and the ticks it skipped take the same sample, so the match goes on past
// the change with both sides playing the same inputs.
TEST(netplay_session, a_raised_delay_goes_on_when_only_admission_samples) {
    Match m(2);
    ASSERT_TRUE(m.start());
    const auto admit_until = [&m](uint32_t ticks) {
        for (int i = 0; i < 20000; i++) {
            bool done = true;
            for (auto& p : m.peers) {
                qarn_session_pump(p->session);
                const uint32_t t = qarn_session_sim_tick(p->session);
                if (qarn_session_try_admit(p->session, t)) qarn_session_advance(p->session);
                done &= qarn_session_sim_tick(p->session) >= ticks;
            }
            if (done) return true;
            g_clock += 4;
        }
        return false;
    };
    ASSERT_TRUE(admit_until(40));
    const uint32_t t0 = qarn_session_sim_tick(m.host());
    ASSERT_EQ(qarn_session_request_delay_change(m.host(), 9), 1);
    const uint32_t apply = t0 + 2 * 2 + 8;
    ASSERT_TRUE(admit_until(apply + 40)) << "stalled at " << qarn_session_sim_tick(m.host());
    for (auto& p : m.peers) EXPECT_EQ(qarn_session_committed_delay(p->session), 9) << p->slot;
    for (uint32_t t = 0; t < apply + 40; t++) EXPECT_EQ(m.peers[0]->published.at(t), m.peers[1]->published.at(t)) << t;
}

// The round trip is timed from when a local tick first goes out to the first acknowledgement holding it; with more
// than one peer, to the last peer's. Each side's link simulator holds what it receives for `latency` ms.
TEST(netplay_session, the_round_trip_is_measured_from_the_acknowledgements) {
    const struct {
        uint8_t slots;
        const char* latency;
        uint32_t lo, hi;  // the smoothed round trip, ms
    } cases[] = {{2, "0", 0, 16}, {2, "50", 100, 124}, {3, "40", 80, 104}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.slots) + " slots, " + c.latency + " ms each way");
        SimEnv env(c.latency, "0", "0", "7");
        Match m(c.slots);
        uint32_t srtt = 0, rttvar = 0;
        EXPECT_EQ(qarn_session_round_trip(m.host(), &srtt, &rttvar), 0u) << "nothing timed yet";
        ASSERT_TRUE(m.start());
        ASSERT_TRUE(m.run_until(60));
        for (auto& p : m.peers) {
            EXPECT_GE(qarn_session_round_trip(p->session, &srtt, &rttvar), 8u) << p->slot;
            EXPECT_GE(srtt, c.lo) << p->slot;
            EXPECT_LE(srtt, c.hi) << p->slot;
        }
    }
}

// A save barrier holds each machine at the same tick until the other has got there too. The first to arrive stops
// admitting; a confirm of its that was lost must still reach the other, or both wait for ever.
TEST(netplay_session, a_peer_holding_at_a_tick_still_gets_its_confirms_across) {
    SimEnv env("10", "5", "30", "9001");
    Match m(2);
    ASSERT_TRUE(m.start());
    for (uint32_t hold = 8; hold <= 400; hold += 8) {
        int rounds = 0;
        auto held_at = [&](Peer& p) { return qarn_session_sim_tick(p.session) >= hold; };
        while (!(held_at(*m.peers[0]) && held_at(*m.peers[1])) && rounds++ < 2000) {
            for (auto& p : m.peers) {
                qarn_session_pump(p->session);
                if (held_at(*p)) continue;  // holding: the frame loop admits nothing
                const uint32_t t = qarn_session_sim_tick(p->session);
                qarn_session_prepare_local_tip(p->session, t);
                if (qarn_session_try_admit(p->session, t)) qarn_session_advance(p->session);
            }
            g_clock += 4;
        }
        ASSERT_TRUE(held_at(*m.peers[0]) && held_at(*m.peers[1]))
            << "stuck before tick " << hold << ": host at " << qarn_session_sim_tick(m.peers[0]->session)
            << ", guest at " << qarn_session_sim_tick(m.peers[1]->session) << " status " << [&] {
                   QarnSessionStats a{}, b{};
                   qarn_session_get_stats(m.peers[0]->session, &a);
                   qarn_session_get_stats(m.peers[1]->session, &b);
                   return std::to_string(a.admit_status) + "/" + std::to_string(b.admit_status);
               }();
    }
    expect_agreement(m, 400);
}

TEST(netplay_session, hard_resync_restarts_both_sides) {
    Match m(2);
    ASSERT_TRUE(m.start());
    ASSERT_TRUE(m.run_until(40));
    qarn_session_hard_resync(m.host());
    EXPECT_EQ(qarn_session_sim_tick(m.host()), 0u);
    // The guest still speaks the old epoch: its inputs are dropped and the host waits.
    for (int i = 0; i < 20; i++) m.round();
    EXPECT_EQ(qarn_session_sim_tick(m.host()), 0u);
    qarn_session_hard_resync(m.peers[1]->session);
    const uint8_t neutral[2] = {0, 0};
    for (auto& p : m.peers) {
        qarn_session_set_sim_tick(p->session, 0);
        qarn_session_prime_delay_inputs(p->session, neutral, 2);
    }
    for (auto& p : m.peers) p->published.clear();
    ASSERT_TRUE(m.run_until(30));
    for (uint32_t t = 0; t < 30; t++) EXPECT_EQ(m.peers[0]->published.at(t), m.peers[1]->published.at(t)) << t;
}

TEST(netplay_session, wire_version_and_delay_adoption_from_hello) {
    auto guest = make_peer(config(3, 1, 2));
    ASSERT_EQ(qarn_session_start_lan(guest->session, "127.0.0.1:0", ""), 0);
    const int port = qarn_session_local_port(guest->session);
    RawPeer host;
    uint8_t buf[64];
    auto hello = [&](uint8_t slot, uint8_t slots, uint8_t delay, uint8_t version) {
        int n = qarn_proto_encode_hello(buf, sizeof buf, QARN_MAGIC, kSid, slot, slots, delay);
        buf[13] = version;
        const uint32_t h = qarn_checksum(buf, 14);
        std::memcpy(buf + 14, &h, 4);
        host.send(port, buf, n);
        qarn_session_pump(guest->session);
    };
    hello(2, 4, 4, 1);  // another slot count: ignored entirely
    EXPECT_EQ(qarn_session_peer_wire_version_mismatch(guest->session), 0);
    hello(2, 3, 4, 1);
    EXPECT_EQ(qarn_session_peer_wire_version_mismatch(guest->session), 1);
    hello(2, 3, 4, 0);
    EXPECT_EQ(qarn_session_peer_wire_version_mismatch(guest->session), -1);
    EXPECT_EQ(qarn_session_committed_delay(guest->session), 2);
    hello(0, 3, 4, 2);  // the host's delay is adopted before running, with empty inputs for 0..3
    EXPECT_EQ(qarn_session_committed_delay(guest->session), 4);
    QarnWireInput in{};
    for (uint32_t t = 0; t < 4; t++) {
        ASSERT_EQ(qarn_session_peek_input(guest->session, 1, t, &in), 1) << t;
        EXPECT_EQ(in.length, 0);
    }
    hello(0, 3, 30, 2);  // outside 2..20
    EXPECT_EQ(qarn_session_committed_delay(guest->session), 4);
}

TEST(netplay_session, rollback_control_queues) {
    Match m(2);
    ASSERT_TRUE(m.start());
    ASSERT_TRUE(m.run_until(5));
    QarnSession* tx = m.peers[1]->session;
    QarnSession* rx = m.host();
    auto deliver = [&] { qarn_session_pump(rx); };

    for (int i = 0; i < 3; i++) qarn_session_send_rb_resolved(tx, 500);
    qarn_session_send_rb_resolved(tx, 520);
    qarn_session_send_rb_resolved(tx, 480);
    deliver();
    uint32_t tick = 0;
    ASSERT_EQ(qarn_session_take_rb_resolved(rx, &tick), 1);
    EXPECT_EQ(tick, 520u);
    EXPECT_EQ(qarn_session_rb_last_take_from(rx), 1);
    EXPECT_EQ(qarn_session_take_rb_resolved(rx, &tick), 0);

    for (uint32_t i = 0; i < 33; i++) qarn_session_send_rb_sync(tx, 1, i, 0, 0, 0, 1, 0);
    deliver();
    EXPECT_EQ(qarn_session_rb_ctrl_dropped(rx), 1u);
    int n = 0;
    while (qarn_session_take_rb_sync(rx, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr)) n++;
    EXPECT_EQ(n, 32);

    for (uint32_t i = 0; i < 32; i++) qarn_session_send_rb_baseline(tx, 8, i, 1, 0, 0, 0);
    deliver();
    qarn_session_send_rb_baseline(tx, 8, 3, 1, 1, 0, 0);  // same epoch and tick: updates in place
    qarn_session_send_rb_baseline(tx, 8, 99, 1, 0, 0, 0);  // queue full, same epoch: dropped
    qarn_session_send_rb_baseline(tx, 16, 0, 2, 0, 0, 0);  // later epoch: displaces the oldest
    deliver();
    uint32_t epoch = 0, ready = 0;
    std::vector<std::pair<uint32_t, uint32_t>> got;
    while (qarn_session_take_rb_baseline(rx, &epoch, &tick, nullptr, &ready, nullptr, nullptr)) {
        got.emplace_back(epoch, tick);
        if (epoch == 8 && tick == 3) { EXPECT_EQ(ready, 1u); }
    }
    ASSERT_EQ(got.size(), 32u);
    EXPECT_EQ(got.front(), std::make_pair(8u, 1u));
    EXPECT_EQ(got.back(), std::make_pair(16u, 0u));

    QarnInputFrame frames[3] = {};
    for (int i = 0; i < 3; i++) {
        frames[i].buttons = uint16_t(0xFFF0 + i);
        frames[i].stick_x = int8_t(-5 * i);
        frames[i].valid = 1;
    }
    qarn_session_set_rb_peer_slot(rx, 0);  // restricts sync, baseline and post; seal rows still pass
    qarn_session_send_rb_sync(tx, 2, 0, 0, 0, 0, 1, 0);
    qarn_session_send_rb_seal_rows(tx, 2, 10, 30, 1, 24, frames, 3);
    deliver();
    EXPECT_EQ(qarn_session_take_rb_sync(rx, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    QarnInputFrame out[24] = {};
    uint16_t count = 0;
    uint32_t first = 0;
    ASSERT_EQ(qarn_session_take_rb_seal_rows(rx, nullptr, nullptr, nullptr, nullptr, &first, out, &count), 1);
    ASSERT_EQ(count, 3);
    EXPECT_EQ(out[0].tick, 24u);
    EXPECT_EQ(out[2].tick, 26u);
    EXPECT_EQ(out[2].buttons, 0xFFF2);
    EXPECT_EQ(out[2].stick_x, -10);

    // After a hard resync the receiver drops messages still tagged with the old epoch.
    qarn_session_hard_resync(rx);
    qarn_session_set_rb_peer_slot(rx, -1);
    qarn_session_send_rb_post(tx, 3, 40, 1, 2, 1);
    deliver();
    EXPECT_EQ(qarn_session_take_rb_post(rx, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(qarn_session_rb_last_take_from(rx), -1);

    auto idle = make_peer(config(2, 0));
    EXPECT_EQ(qarn_session_send_rb_resolved(idle->session, 1), -1);  // not running
}

// A frame commit names its episode epoch, and its run, only to a peer whose HELLO said it reads that form; a peer of
// a build without it (a HELLO without the capability byte, or without the run's bit) gets the form its decoder takes.
TEST(netplay_session, frame_commits_name_their_epoch_only_to_a_peer_that_reads_it) {
    const struct {
        const char* name;
        int caps;  // -1: a HELLO without the capability byte
    } cases[] = {{"older build", -1}, {"reads the epoch", QARN_CAP_COMMIT_EPOCH},
                 {"reads the run", QARN_CAP_COMMIT_EPOCH | QARN_CAP_COMMIT_RUN}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const bool epoch = c.caps > 0, run = c.caps > 0 && (c.caps & QARN_CAP_COMMIT_RUN);
        for (const bool named_run : {false, true}) {
            auto host = make_peer(config(2, 0));
            ASSERT_EQ(qarn_session_start_lan(host->session, "127.0.0.1:0", ""), 0);
            const int port = qarn_session_local_port(host->session);
            RawPeer guest;
            uint8_t buf[QARN_DATAGRAM_MAX];
            const uint8_t caps = uint8_t(c.caps);
            guest.send(port, buf,
                       c.caps >= 0 ? qarn_proto_encode_hello_caps(buf, sizeof buf, QARN_MAGIC, kSid, 1, 2, 2, caps)
                                   : qarn_proto_encode_hello(buf, sizeof buf, QARN_MAGIC, kSid, 1, 2, 2));
            guest.send(port, buf, qarn_proto_encode_ready(buf, sizeof buf, QARN_MAGIC, kSid, 1));
            qarn_session_pump(host->session);
            ASSERT_TRUE(qarn_session_is_running(host->session));
            guest.drain();
            ASSERT_EQ(named_run ? qarn_session_send_rb_frame_commit_run(host->session, 40, 0xABCD, 9, 5, 33)
                                : qarn_session_send_rb_frame_commit_epoch(host->session, 40, 0xABCD, 9),
                      0);
            std::vector<QarnDecodedMsg> got;
            for (const QarnDecodedMsg& m : guest.drain())
                if (m.type == QARN_MSG_RB_FRAME_COMMIT) got.push_back(m);
            ASSERT_EQ(got.size(), 1u);
            EXPECT_EQ(got[0].commit_value, 0xABCDu);
            EXPECT_EQ(got[0].commit_has_epoch, epoch ? 1 : 0);
            EXPECT_EQ(got[0].commit_epoch, epoch ? 9u : 0u);
            EXPECT_EQ(got[0].commit_has_run, named_run && run ? 1 : 0);
            EXPECT_EQ(got[0].commit_run_first, named_run && run ? 33u : 0u);
        }
    }
}

TEST(netplay_session, side_channels) {
    Match m(2);
    ASSERT_TRUE(m.start());
    ASSERT_TRUE(m.run_until(3));
    QarnSession* tx = m.peers[1]->session;
    QarnSession* rx = m.host();
    const std::string text(40, 'm');
    ASSERT_EQ(qarn_session_send_modset(tx, text.c_str()), 0);
    ASSERT_EQ(qarn_session_send_modset_ack(tx, 3, "fine"), 0);
    ASSERT_EQ(qarn_session_send_sio_multi_xfer(tx, 1, 2, 3, 4), 0);
    qarn_session_pump(rx);
    char small[8];
    EXPECT_EQ(qarn_session_take_modset(rx, small, sizeof small), 0);  // too small: consumed unread
    char big[64];
    EXPECT_EQ(qarn_session_take_modset(rx, big, sizeof big), 0);
    uint8_t status = 0;
    char ack[3];
    ASSERT_EQ(qarn_session_take_modset_ack(rx, &status, ack, sizeof ack), 1);
    EXPECT_EQ(status, 3);
    EXPECT_STREQ(ack, "fi");
    uint8_t a;
    uint32_t b;
    uint16_t c, d;
    int polls = 0;
    while (qarn_session_poll_sio_multi_xfer(rx, &a, &b, &c, &d)) polls++;
    EXPECT_EQ(polls, 2);  // sent twice
    EXPECT_EQ(d, 4);
}

TEST(netplay_session, profile_negotiation) {
    struct Case {
        uint32_t mask0, mask1;
        uint32_t chosen;
    };
    const Case cases[] = {{0b1011, 0b0111, 1}, {0b0001, 0b1001, 0}, {0x80000001u, 0x80000003u, 31}};
    for (const Case& c : cases) {
        Match m(2);
        const QarnProfileOffer o0{1, 2, c.mask0, 0};
        const QarnProfileOffer o1{3, 4, c.mask1, 0};
        const QarnProfileOffer no_baseline{1, 2, c.mask0 & ~1u, 0};
        EXPECT_EQ(qarn_session_profiles_begin(m.peers[0]->session, 7, &no_baseline), -1);  // bit 0 must be offered
        ASSERT_EQ(qarn_session_profiles_begin(m.peers[0]->session, 7, &o0), 0);
        EXPECT_EQ(qarn_session_profiles_begin(m.peers[0]->session, 7, &o0), -1);  // already active
        ASSERT_EQ(qarn_session_profiles_begin(m.peers[1]->session, 7, &o1), 0);
        EXPECT_EQ(qarn_session_profiles_status(m.host(), nullptr, nullptr), 0);
        ASSERT_TRUE(m.start());
        EXPECT_EQ(qarn_session_profiles_begin(m.peers[0]->session, 8, &o0), -1);  // too late once started
        for (int i = 0; i < 200; i++) m.round(20);
        uint32_t chosen[2] = {}, digest[2] = {};
        for (int p = 0; p < 2; p++)
            ASSERT_EQ(qarn_session_profiles_status(m.peers[p]->session, &chosen[p], &digest[p]), 1) << c.mask0;
        EXPECT_EQ(chosen[0], c.chosen);
        EXPECT_EQ(chosen[1], c.chosen);
        EXPECT_EQ(digest[0], digest[1]);
        EXPECT_GT(qarn_session_sim_tick(m.host()), 10u);  // admission opened after agreement
        QarnProfileOffer seen{};
        EXPECT_EQ(qarn_session_profiles_peer(m.host(), 1, &seen), 1);
        EXPECT_EQ(seen.a, 3u);
    }
}

TEST(netplay_input, ring_answers_only_for_its_exact_tick) {
    QarnInputRing ring;
    qarn_ring_clear(&ring);
    EXPECT_EQ(qarn_ring_highest_valid(&ring), 0u);
    QarnWireInput in{};
    in.tick = 5;
    in.valid = 1;
    qarn_ring_store(&ring, &in);
    QarnWireInput out{};
    EXPECT_EQ(qarn_ring_get(&ring, 5, &out), 1);
    EXPECT_EQ(qarn_ring_get(&ring, 133, &out), 0);
    in.tick = 133;
    qarn_ring_store(&ring, &in);
    EXPECT_EQ(qarn_ring_get(&ring, 133, &out), 1);
    EXPECT_EQ(qarn_ring_get(&ring, 5, &out), 0);
    EXPECT_EQ(qarn_ring_highest_valid(&ring), 133u);
    in.tick = 7;
    in.valid = 0;  // an invalid record is not stored
    qarn_ring_store(&ring, &in);
    EXPECT_EQ(qarn_ring_get(&ring, 7, &out), 0);
}

// A hosting session (input delay 3) that the hand-driven `guest` has joined: running once the call returns.
std::unique_ptr<Peer> running_host(const RawPeer& guest) {
    auto host = make_peer(config(2, 0, 3));
    if (qarn_session_start_lan(host->session, "127.0.0.1:0", "") != 0) return host;
    uint8_t buf[QARN_DATAGRAM_MAX];
    guest.send(qarn_session_local_port(host->session), buf,
               qarn_proto_encode_ready(buf, sizeof buf, QARN_MAGIC, kSid, 1));
    qarn_session_pump(host->session);
    return host;
}

// Watches what a session sends to a hand-driven guest, to check the resend windows.
TEST(netplay_input, bundles_resend_unacknowledged_ticks) {
    RawPeer guest;
    auto host = running_host(guest);
    ASSERT_TRUE(qarn_session_is_running(host->session));
    const int port = qarn_session_local_port(host->session);
    uint8_t buf[QARN_DATAGRAM_MAX];
    // Feed the guest's input far ahead so the host admits up to tick 200 without waiting for confirms.
    auto feed = [&](uint32_t from, uint32_t to, uint32_t held) {
        for (uint32_t t = from; t <= to; t += 21) {
            QarnWireInput e[21] = {};
            uint32_t n = 0;
            for (uint32_t k = t; k <= to && n < 21; k++, n++) {
                e[n].tick = k;
                e[n].valid = 1;
            }
            guest.send(port, buf, qarn_proto_encode_input(buf, sizeof buf, QARN_MAGIC, kSid, 1, 0, held, e, n));
        }
    };
    uint32_t lowest_sent = 0xFFFFFFFF;
    for (int round = 0; round < 2000 && qarn_session_sim_tick(host->session) < 197; round++) {
        const uint32_t t = qarn_session_sim_tick(host->session);
        feed(t, t + 3, 0);
        qarn_session_pump(host->session);
        // Answer every confirm with the host's own hash so admission proceeds.
        for (const QarnDecodedMsg& m : guest.drain())
            if (m.type == QARN_MSG_INPUT_CONFIRM)
                guest.send(port, buf,
                           qarn_proto_encode_input_confirm(buf, sizeof buf, QARN_MAGIC, kSid, 1, 0, m.confirm_tick,
                                                           m.confirm_hash));
        qarn_session_pump(host->session);
        if (qarn_session_try_admit(host->session, t)) qarn_session_advance(host->session);
        g_clock += 10;
    }
    ASSERT_EQ(qarn_session_sim_tick(host->session), 197u);  // tip 200
    // Peer acknowledges through 100: the bundle starts at tip - 63 = 137.
    feed(197, 200, 100);
    guest.drain();
    g_clock += 10;
    qarn_session_pump(host->session);
    for (const QarnDecodedMsg& m : guest.drain())
        if (m.type == QARN_MSG_INPUT)
            for (uint32_t i = 0; i < m.input_count; i++) lowest_sent = std::min(lowest_sent, m.inputs[i].tick);
    EXPECT_EQ(lowest_sent, 137u);
    // Acknowledged through 198: only the resend window (W = 4) remains.
    feed(197, 200, 198);
    g_clock += 10;
    qarn_session_pump(host->session);
    lowest_sent = 0xFFFFFFFF;
    for (const QarnDecodedMsg& m : guest.drain())
        if (m.type == QARN_MSG_INPUT)
            for (uint32_t i = 0; i < m.input_count; i++) lowest_sent = std::min(lowest_sent, m.inputs[i].tick);
    EXPECT_EQ(lowest_sent, 197u);
    // Old input is dropped: tick 10 at sim tick 197 is more than 64 behind.
    QarnWireInput old{};
    old.tick = 10;
    old.length = 1;
    guest.send(port, buf, qarn_proto_encode_input(buf, sizeof buf, QARN_MAGIC, kSid, 1, 0, 0, &old, 1));
    qarn_session_pump(host->session);
    EXPECT_EQ(qarn_session_peek_remote_input(host->session, 1, 10, &old), 0);
}


// The tick a two-seat session acknowledges is the one through which it holds every input of its peer: a tick lost on
// the way (or dropped for arriving too early) is sent again until it arrives, also once it lies below the admission
// window, as long as a rollback can still correct the ticks it ran on a prediction (64 ticks back).
TEST(netplay_input, a_hole_in_the_peer_inputs_is_asked_for_until_it_arrives) {
    struct Case {
        const char* what;
        uint32_t sim, hole;
        bool late_kept;
    };
    for (const Case& c : {Case{"hole inside the admission window", 100, 96, true},
                          Case{"hole below the admission window", 100, 60, true},
                          Case{"hole at the edge of the reach", 100, 36, true},
                          Case{"hole past the reach", 100, 30, false}}) {
        SCOPED_TRACE(c.what);
        RawPeer guest;
        auto host = running_host(guest);
        ASSERT_TRUE(qarn_session_is_running(host->session));
        QarnSession* s = host->session;
        const int port = qarn_session_local_port(s);
        uint8_t buf[QARN_DATAGRAM_MAX];
        auto send_ticks = [&](uint32_t from, uint32_t to, uint32_t skip) {
            for (uint32_t t = from; t <= to; t++) {
                if (t == skip) continue;
                QarnWireInput e{};
                e.tick = t;
                e.valid = 1;
                e.length = 1;
                e.payload[0] = uint8_t(t);
                guest.send(port, buf, qarn_proto_encode_input(buf, sizeof buf, QARN_MAGIC, kSid, 1, 0, 0, &e, 1));
                qarn_session_pump(s);
            }
        };
        // The peer-held tick of the host's next bundle.
        auto acknowledged = [&]() {
            guest.drain();
            g_clock += 10;
            qarn_session_prepare_local_tip(s, qarn_session_sim_tick(s));
            qarn_session_pump(s);
            uint32_t held = 0xFFFFFFFFu;
            for (const QarnDecodedMsg& m : guest.drain())
                if (m.type == QARN_MSG_INPUT) held = m.peer_held_tick;
            return held;
        };
        qarn_session_set_sim_tick(s, c.sim);
        send_ticks(c.sim - 64, c.sim + 2, c.hole);
        QarnWireInput row{};
        ASSERT_EQ(qarn_session_peek_remote_input(s, 1, c.sim + 2, &row), 1);
        EXPECT_EQ(acknowledged(), c.late_kept ? c.hole - 1 : c.sim + 2);
        send_ticks(c.hole, c.hole, 0xFFFFFFFFu);
        EXPECT_EQ(qarn_session_peek_remote_input(s, 1, c.hole, &row), c.late_kept ? 1 : 0);
        EXPECT_EQ(acknowledged(), c.sim + 2);
    }
}

// A rollback rewinds the session's tick to re-run old ticks, and the frame loop stages the local tip there too. An
// old tick shares its ring entry with the tick 128 later: a row already sampled (and sent) for that newer tick must
// stay, or the next pass over it samples again and plays a different input from the one the peer holds.
TEST(netplay_input, a_rewound_tip_keeps_the_newer_rows_sharing_its_entries) {
    RawPeer guest;
    auto host = running_host(guest);
    ASSERT_TRUE(qarn_session_is_running(host->session));
    QarnSession* s = host->session;
    for (uint32_t t = 0; t <= 140; t++) {  // staged through tip 143
        qarn_session_set_sim_tick(s, t);
        ASSERT_EQ(qarn_session_prepare_local_tip(s, t), 1);
    }
    QarnWireInput before[4] = {};
    for (uint32_t i = 0; i < 4; i++) ASSERT_EQ(qarn_session_peek_input(s, 0, 140 + i, &before[i]), 1) << 140 + i;
    const uint32_t samples = host->samples;
    host->salt = 0x55;  // the pad has changed since
    for (uint32_t t = 12; t <= 16; t++) {  // a re-run of 12..16: its tips 12..19 share entries with 140..147
        qarn_session_set_sim_tick(s, t);
        qarn_session_prepare_local_tip(s, t);
    }
    for (uint32_t i = 0; i < 4; i++) {
        QarnWireInput now{};
        ASSERT_EQ(qarn_session_peek_input(s, 0, 140 + i, &now), 1) << 140 + i;
        EXPECT_EQ(now.length, before[i].length) << 140 + i;
        EXPECT_EQ(std::memcmp(now.payload, before[i].payload, before[i].length), 0) << 140 + i;
    }
    // Live again: the newer ticks are played as first sampled, and nothing is sampled for them again.
    qarn_session_set_sim_tick(s, 141);
    qarn_session_prepare_local_tip(s, 141);
    QarnWireInput again{};
    ASSERT_EQ(qarn_session_peek_input(s, 0, 142, &again), 1);
    EXPECT_EQ(again.payload[1], before[2].payload[1]);
    EXPECT_EQ(host->samples, samples + 1);  // only tick 144, the new tip
}

}  // namespace

namespace {

// A side whose peer stops admitting (a slow machine, a lost link) keeps admitting again and again; what it sends
// while it waits stays within four datagrams a frame period, and the match goes on once the peer does.
TEST(netplay_session, a_waiting_peer_sends_at_most_four_datagrams_a_frame) {
    for (uint8_t delay : {uint8_t(2), uint8_t(6)}) {
        SCOPED_TRACE("delay " + std::to_string(delay));
        Match m(2, delay);
        ASSERT_TRUE(m.start());
        ASSERT_TRUE(m.run_until(50));
        QarnSession* host = m.host();
        QarnSession* guest = m.peers[1]->session;
        for (int i = 0; i < 50; i++) qarn_session_pump(guest);
        QarnSessionStats before{};
        qarn_session_get_stats(guest, &before);
        // One second of the host's frame loop at a millisecond a pass; the guest only reads (it never admits).
        for (int ms = 0; ms < 1000; ms++) {
            qarn_session_pump(host);
            const uint32_t t = qarn_session_sim_tick(host);
            qarn_session_prepare_local_tip(host, t);
            if (qarn_session_try_admit(host, t)) qarn_session_advance(host);
            g_clock += 1;
            if (ms % 50 == 0)
                for (int i = 0; i < 20; i++) qarn_session_pump(guest);
        }
        for (int i = 0; i < 200; i++) qarn_session_pump(guest);
        QarnSessionStats after{};
        qarn_session_get_stats(guest, &after);
        const uint32_t received = after.datagrams_received - before.datagrams_received;
        EXPECT_LE(received, 4u * 60u);
        EXPECT_GT(received, 10u);  // it does keep asking
        EXPECT_LE(qarn_session_sim_tick(host), 50u + delay + 1);
        ASSERT_TRUE(m.run_until(150));
    }
}

}  // namespace
