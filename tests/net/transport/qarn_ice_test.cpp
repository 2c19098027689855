// ICE agents: two agents on the loopback interface exchange their signals, connect through host candidates and carry
// datagrams (the receive queue keeps the newest 256); relay-only descriptions, candidate address classes, restarts.
#include "net/transport/qarn_ice.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Side {
    QarnIceAgent* agent = nullptr;
    std::vector<QarnIceSignal> out;
    static void emit(const QarnIceSignal* s, void* user) { static_cast<Side*>(user)->out.push_back(*s); }
    ~Side() { qarn_ice_agent_destroy(agent); }
};

QarnIceConfig loopback_config(bool offer) {
    QarnIceConfig c{};
    c.bind_address = "127.0.0.1";
    c.gather_now = offer ? 1 : 0;
    return c;
}

// Hands each side's signals to the other as the game side does (kinds 1 and 3 become 2 and 4).
void carry(Side& from, Side& to) {
    qarn_ice_agent_poll(from.agent);
    std::vector<QarnIceSignal> signals;
    signals.swap(from.out);
    for (QarnIceSignal s : signals) {
        if (s.kind == QARN_ICE_LOCAL_DESCRIPTION) s.kind = QARN_ICE_REMOTE_DESCRIPTION;
        if (s.kind == QARN_ICE_LOCAL_CANDIDATE) s.kind = QARN_ICE_REMOTE_CANDIDATE;
        qarn_ice_agent_push_signal(to.agent, &s);
    }
}

bool up(const Side& s) {
    const int st = qarn_ice_agent_state(s.agent);
    return st == QARN_ICE_CONNECTED || st == QARN_ICE_COMPLETED;
}

TEST(ice_agent, two_agents_connect_on_loopback_and_carry_datagrams) {
    Side a, b;
    QarnIceConfig ca = loopback_config(true), cb = loopback_config(false);
    a.agent = qarn_ice_agent_create(&ca, Side::emit, &a);
    b.agent = qarn_ice_agent_create(&cb, Side::emit, &b);
    ASSERT_TRUE(a.agent && b.agent);
    ASSERT_EQ(qarn_ice_agent_start_gathering(b.agent), 0);
    EXPECT_TRUE(b.out.empty());  // the answering side waits for the offer
    ASSERT_EQ(qarn_ice_agent_start_gathering(a.agent), 0);
    ASSERT_FALSE(a.out.empty());
    EXPECT_EQ(a.out[0].kind, uint32_t(QARN_ICE_LOCAL_DESCRIPTION));
    EXPECT_EQ(a.out[0].peer_slot, 255);
    const uint8_t early[4] = {1, 2, 3, 4};
    EXPECT_EQ(qarn_ice_agent_send(a.agent, early, sizeof early), -1);  // not connected yet

    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!(up(a) && up(b)) && std::chrono::steady_clock::now() < until) {
        carry(a, b);
        carry(b, a);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(up(a) && up(b)) << qarn_ice_state_name(qarn_ice_agent_state(a.agent)) << " / "
                                << qarn_ice_state_name(qarn_ice_agent_state(b.agent));
    char kind[16], local[64], remote[64];
    qarn_ice_agent_selected_info(a.agent, kind, sizeof kind, local, sizeof local, remote, sizeof remote);
    EXPECT_STREQ(kind, "host");
    EXPECT_EQ(std::string(local).rfind("127.0.0.1:", 0), 0u) << local;
    EXPECT_EQ(qarn_ice_agent_remote_only_private(a.agent), 1);

    // 300 datagrams before the owner reads: the newest 256 are kept.
    for (uint32_t i = 0; i < 300; i++) {
        uint8_t d[8];
        std::memcpy(d, &i, 4);
        std::memset(d + 4, 0xAB, 4);
        ASSERT_EQ(qarn_ice_agent_send(a.agent, d, sizeof d), 8);
        if (i % 50 == 49) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    for (int i = 0; i < 400 && qarn_ice_agent_recv_drops(b.agent) < 44; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::vector<uint32_t> got;
    uint8_t buf[16];
    size_t length = 0;
    uint64_t arrival = 0;
    while (qarn_ice_agent_recv_at(b.agent, buf, sizeof buf, &length, &arrival) == 0) {
        ASSERT_EQ(length, 8u);
        uint32_t v;
        std::memcpy(&v, buf, 4);
        got.push_back(v);
    }
    EXPECT_EQ(qarn_ice_agent_recv_drops(b.agent), 44);
    ASSERT_EQ(got.size(), 256u);
    EXPECT_EQ(got.front(), 44u);
    EXPECT_EQ(got.back(), 299u);
    EXPECT_GT(arrival, 0u);

    const uint8_t back[3] = {9, 8, 7};
    ASSERT_EQ(qarn_ice_agent_send(b.agent, back, sizeof back), 3);
    bool heard = false;
    for (int i = 0; i < 400 && !heard; i++) {
        heard = qarn_ice_agent_recv(a.agent, buf, 2, &length) == 0;  // cut to the capacity
        if (!heard) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(heard);
    EXPECT_EQ(length, 2u);
    EXPECT_EQ(buf[0], 9);
}

TEST(ice_agent, restarts_and_relay_mode) {
    QarnIceConfig plain = loopback_config(false);
    Side p;
    p.agent = qarn_ice_agent_create(&plain, Side::emit, &p);
    ASSERT_NE(p.agent, nullptr);
    EXPECT_EQ(qarn_ice_agent_restart_force_relay(p.agent), -1);  // no relay to fall back to

    QarnIceConfig turn = loopback_config(false);
    turn.turn_host = "127.0.0.1";
    turn.turn_user = "u";
    turn.turn_password = "p";
    Side offer, t;
    QarnIceConfig co = loopback_config(true);
    offer.agent = qarn_ice_agent_create(&co, Side::emit, &offer);
    t.agent = qarn_ice_agent_create(&turn, Side::emit, &t);
    ASSERT_TRUE(offer.agent && t.agent);
    EXPECT_EQ(qarn_ice_agent_has_turn(t.agent), 1);
    ASSERT_EQ(qarn_ice_agent_start_gathering(offer.agent), 0);
    QarnIceSignal description = offer.out.at(0);
    description.kind = QARN_ICE_REMOTE_DESCRIPTION;
    qarn_ice_agent_push_signal(t.agent, &description);
    EXPECT_EQ(qarn_ice_agent_is_force_relay(t.agent), 0);
    // A second description is the peer restarting: an agent with a relay follows in relay mode.
    qarn_ice_agent_push_signal(t.agent, &description);
    EXPECT_EQ(qarn_ice_agent_is_force_relay(t.agent), 1);
    EXPECT_EQ(qarn_ice_agent_relay_fallback_done(t.agent), 1);
    EXPECT_EQ(qarn_ice_agent_restart_force_relay(t.agent), -1);  // only once

    // A frozen agent ignores descriptions and candidates.
    Side f;
    f.agent = qarn_ice_agent_create(&turn, Side::emit, &f);
    qarn_ice_agent_freeze(f.agent);
    EXPECT_EQ(qarn_ice_agent_is_frozen(f.agent), 1);
    qarn_ice_agent_push_signal(f.agent, &description);
    qarn_ice_agent_push_signal(f.agent, &description);
    EXPECT_EQ(qarn_ice_agent_is_force_relay(f.agent), 0);
    QarnIceSignal candidate{QARN_ICE_REMOTE_CANDIDATE, 0, 255, "a=candidate:1 1 UDP 2015363327 8.8.8.8 5000 typ host"};
    qarn_ice_agent_push_signal(f.agent, &candidate);
    EXPECT_EQ(qarn_ice_agent_remote_only_private(f.agent), 0);  // nothing was counted
    EXPECT_STREQ(qarn_ice_state_name(4), "completed");
    EXPECT_STREQ(qarn_ice_state_name(9), "unknown");
}

TEST(ice_pieces, relay_only_descriptions_and_address_classes) {
    const char description[] =
        "v=0\r\n"
        "a=candidate:1 1 UDP 2015363327 192.168.1.2 5000 typ host\r\n"
        "  candidate:2 1 UDP 1677721855 203.0.113.5 6000 typ srflx raddr 192.168.1.2 rport 5000\n"
        "a=candidate:3 1 UDP 16777215 198.51.100.9 7000 typ relay raddr 203.0.113.5 rport 6000\r\n"
        "\r\n"
        "a=ice-ufrag:abcd\r\n";
    char out[4096];
    ASSERT_EQ(qarn_ice_strip_non_relay(description, out, sizeof out), 0);
    EXPECT_STREQ(out,
                 "v=0\n"
                 "a=candidate:3 1 UDP 16777215 198.51.100.9 7000 typ relay raddr 203.0.113.5 rport 6000\n"
                 "\n"
                 "a=ice-ufrag:abcd\n");
    EXPECT_EQ(qarn_ice_strip_non_relay(std::string(5000, 'x').c_str(), out, sizeof out), -1);

    const struct {
        const char* line;
        int want;
    } lines[] = {
        {"a=candidate:1 1 UDP 1 100.64.0.1 5000 typ host", 1},
        {"candidate:1 1 UDP 1 8.8.8.8 5000 typ srflx", 1},
        {"1 1 UDP 1 10.0.0.1 5000 typ host", 0},
        {"a=candidate:1 1 UDP 1 172.20.0.1 5000 typ host", 0},
        {"a=candidate:1 1 UDP 1 172.32.0.1 5000 typ host", 1},
        {"a=candidate:1 1 UDP 1 169.254.3.4 5000 typ host", 0},
        {"a=candidate:1 1 UDP 1 host.example 5000 typ host", -1},
        {"a=candidate:1 1 UDP 1 1.2.3.456 5000 typ host", -1},
        {"a=candidate:1 1 UDP", -1},
    };
    for (const auto& l : lines) EXPECT_EQ(qarn_ice_candidate_public(l.line), l.want) << l.line;
}

}  // namespace
