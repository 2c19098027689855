// Lobby-side ICE: held signals, a room host and a guest connecting through the stand-in signalling of the test (the
// lobby server is not reachable here), round trips, the guest's path report, handing completed agents over, and the
// single-agent round-trip measurement; the handed-over agents then carry a match.
#include "net/transport/qarn_host_ice.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "../session_fixture.h"
#include "net/qarn_session.h"

namespace {

TEST(ice_signal_hold, per_sender_limits_and_expiry) {
    QarnSigHold hold{};
    QarnIceSignal s{QARN_ICE_REMOTE_CANDIDATE, 1, 255, "a=candidate:x"};
    for (int i = 0; i < 24; i++) ASSERT_EQ(qarn_sig_hold_push(&hold, "alice", 2, &s, 1000), 0);
    EXPECT_EQ(qarn_sig_hold_push(&hold, "alice", 2, &s, 1000), -1);  // a 25th is refused
    for (int i = 1; i < 8; i++) ASSERT_EQ(qarn_sig_hold_push(&hold, ("p" + std::to_string(i)).c_str(), 1, &s, 5000), 0);
    EXPECT_EQ(qarn_sig_hold_push(&hold, "ninth", 1, &s, 5000), -1);  // no ninth sender
    EXPECT_EQ(hold.rejected, 2);
    EXPECT_EQ(qarn_sig_hold_count(&hold, "alice"), 24);
    ASSERT_NE(qarn_sig_hold_get(&hold, "alice", 23), nullptr);
    EXPECT_EQ(qarn_sig_hold_get(&hold, "alice", 23)->seat, 2);
    EXPECT_EQ(qarn_sig_hold_get(&hold, "alice", 24), nullptr);
    qarn_sig_hold_expire(&hold, 31001, 30000);  // alice's first signal is older than 30 s; the others are not
    EXPECT_EQ(qarn_sig_hold_count(&hold, "alice"), 0);
    EXPECT_EQ(qarn_sig_hold_count(&hold, "p3"), 1);
    EXPECT_EQ(qarn_sig_hold_push(&hold, "", 1, &s, 0), -1);
    qarn_sig_hold_clear(&hold);
    EXPECT_EQ(qarn_sig_hold_count(&hold, "p3"), 0);
}

// The lobby: signals go from one side's callback to the other side's push, with the sender's id and seat.
struct Lobby {
    QarnHostIce* host = qarn_host_ice_create();
    QarnHostIce* guest = qarn_host_ice_create();
    std::vector<std::string> guest_json;
    const QarnHostIcePeer to_guest{"guest-id", 1}, to_host{"host-id", 0};
    struct Side {
        Lobby* lobby;
        bool is_host;
    } host_side{this, true}, guest_side{this, false};
    static int signal(const char*, int kind, int generation, const char* text, void* user) {
        auto* side = static_cast<Side*>(user);
        Lobby* l = side->lobby;
        return side->is_host ? qarn_host_ice_push_signal(l->guest, "host-id", 0, kind, generation, text)
                             : qarn_host_ice_push_signal(l->host, "guest-id", 1, kind, generation, text);
    }
    static int json(const char* text, void* user) {
        static_cast<Side*>(user)->lobby->guest_json.push_back(text);
        return 0;
    }
    ~Lobby() {
        qarn_host_ice_destroy(&host);
        qarn_host_ice_destroy(&guest);
    }
    // The room host (seat 0) listing the guest (seat 1) when `listed` is 1, and the guest listing the host.
    QarnHostIceConfig host_config(int32_t listed) {
        return {1, 1, 0, &to_guest, listed, nullptr, 0, "127.0.0.1", signal, json, &host_side};
    }
    QarnHostIceConfig guest_config() { return {1, 0, 1, &to_host, 1, nullptr, 0, "127.0.0.1", signal, json, &guest_side}; }
    // Updates both sides until each has completed its agent and measured a round trip, or 30 s pass.
    void connect(const QarnHostIceConfig& host_config, const QarnHostIceConfig& guest_config) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!(qarn_host_ice_peer_completed(host, "guest-id") && qarn_host_ice_peer_completed(guest, "host-id") &&
                 qarn_host_ice_peer_rtt_ms(host, 1) >= 0 && qarn_host_ice_peer_rtt_ms(guest, 0) >= 0) &&
               std::chrono::steady_clock::now() < until) {
            qarn_host_ice_update(host, &host_config);
            qarn_host_ice_update(guest, &guest_config);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
};

TEST(ice_host_side, host_and_guest_connect_measure_and_hand_over) {
    setenv("QARN_HOST_ICE_NO_STUN", "1", 1);
    Lobby lobby;
    QarnHostIceConfig host = lobby.host_config(0), guest = lobby.guest_config();
    // The host has not listed the guest yet: its first signals are held, then replayed.
    qarn_host_ice_update(lobby.host, &host);
    qarn_host_ice_update(lobby.guest, &guest);
    EXPECT_GT(qarn_host_ice_held_count(lobby.host, "guest-id"), 0);
    EXPECT_EQ(qarn_host_ice_push_signal(lobby.guest, "stranger", 0, 133, 1, "a=candidate:x"), -1);  // not the host
    EXPECT_EQ(qarn_host_ice_push_signal(lobby.guest, "host-id", 0, 132, 1, "x"), -1);  // a reserved kind
    host.peer_count = 1;
    lobby.connect(host, guest);
    EXPECT_EQ(qarn_host_ice_held_count(lobby.host, "guest-id"), 0);
    ASSERT_EQ(qarn_host_ice_peer_completed(lobby.host, "guest-id"), 1);
    ASSERT_EQ(qarn_host_ice_peer_completed(lobby.guest, "host-id"), 1);
    EXPECT_GE(qarn_host_ice_peer_rtt_ms(lobby.host, 1), 0);
    EXPECT_GE(qarn_host_ice_peer_rtt_ms(lobby.guest, 0), 0);
    ASSERT_FALSE(lobby.guest_json.empty());
    EXPECT_EQ(lobby.guest_json[0], "{\"op\":\"path_report\",\"path\":\"direct\",\"ice\":\"host\"}");
    QarnHostIceStatus st;
    qarn_host_ice_status(lobby.host, &st);
    EXPECT_EQ(st.mode, 1);
    EXPECT_EQ(st.rows, 1);
    EXPECT_EQ(st.completed, 1);
    EXPECT_STREQ(st.row[0].path, "host");
    EXPECT_EQ(st.row[0].generation, 1);
    EXPECT_EQ(st.rejected, 0);
    qarn_host_ice_status(lobby.guest, &st);
    EXPECT_EQ(st.rejected, 2);
    EXPECT_STREQ(st.last_path, "direct");

    // At match start the completed agents leave the lobby's keeping.
    EXPECT_EQ(qarn_host_ice_take_completed(lobby.host, "nobody"), nullptr);
    QarnIceAgent* taken = qarn_host_ice_take_completed(lobby.host, "guest-id");
    ASSERT_NE(taken, nullptr);
    EXPECT_EQ(qarn_ice_agent_is_frozen(taken), 1);
    EXPECT_EQ(qarn_host_ice_peer_completed(lobby.host, "guest-id"), 0);
    qarn_host_ice_destroy_agent(taken);
    unsetenv("QARN_HOST_ICE_NO_STUN");
}

// Signals that arrive while this side is still off are held, through updates that keep it off, for the side the
// next update starts; they are not counted as rejected.
TEST(ice_host_side, signals_before_this_side_starts_are_held) {
    Lobby lobby;
    EXPECT_EQ(qarn_host_ice_push_signal(lobby.host, "guest-id", 1, 131, 1, "m=application 9 ICE/SDP"), 0);
    EXPECT_EQ(qarn_host_ice_push_signal(lobby.host, "guest-id", 1, 132, 1, "x"), -1);  // a reserved kind
    const QarnHostIceConfig off{};
    qarn_host_ice_update(lobby.host, &off);
    EXPECT_EQ(qarn_host_ice_held_count(lobby.host, "guest-id"), 1);
    const QarnHostIceConfig host = lobby.host_config(1);
    qarn_host_ice_update(lobby.host, &host);
    EXPECT_EQ(qarn_host_ice_held_count(lobby.host, "guest-id"), 0) << "replayed into the new link";
    QarnHostIceStatus st;
    qarn_host_ice_status(lobby.host, &st);
    EXPECT_EQ(st.rows, 1);
    EXPECT_EQ(st.row[0].generation, 1) << "the held offer was applied";
    EXPECT_EQ(st.rejected, 1);
}

// The waiting room's connected agents, taken at match start, become the sessions' links: the host adopts its guest's
// agent as an ICE hub member, the guest adopts its own, and the match runs over them without binding or dialling.
TEST(lobby_ice_hub_handover, the_waiting_rooms_agents_carry_the_match) {
    setenv("QARN_HOST_ICE_NO_STUN", "1", 1);
    Lobby lobby;
    const QarnHostIceConfig host = lobby.host_config(1), guest = lobby.guest_config();
    lobby.connect(host, guest);
    unsetenv("QARN_HOST_ICE_NO_STUN");
    QarnIceAgent* hub_agent = qarn_host_ice_take_completed(lobby.host, "guest-id");
    QarnIceAgent* guest_agent = qarn_host_ice_take_completed(lobby.guest, "host-id");
    ASSERT_TRUE(hub_agent && guest_agent);

    auto hub = nettest::make_peer(nettest::config(2, 0));
    auto member = nettest::make_peer(nettest::config(2, 1));
    const QarnIceHubMember members[] = {{1, hub_agent}};
    ASSERT_EQ(qarn_session_start_ice_hub_adopt(hub->session, members, 1), 0);
    ASSERT_EQ(qarn_session_adopt_ice_agent(member->session, guest_agent), 0);
    EXPECT_EQ(qarn_session_local_port(hub->session), 0) << "nothing was bound";
    EXPECT_TRUE(nettest::play_in_step(*hub, *member, 120));
    QarnSessionStats st{};
    qarn_session_get_stats(hub->session, &st);
    EXPECT_STREQ(st.path, "hub");
}

TEST(ice_rtt, measures_the_minimum_round_trip_and_path) {
    struct Pair {
        QarnIceRtt* a = nullptr;
        QarnIceRtt* b = nullptr;
        std::vector<QarnIceSignal> from_a, from_b;
    } pair;
    auto emit_a = [](const QarnIceSignal* s, void* user) { static_cast<Pair*>(user)->from_a.push_back(*s); };
    auto emit_b = [](const QarnIceSignal* s, void* user) { static_cast<Pair*>(user)->from_b.push_back(*s); };
    QarnIceConfig ca{}, cb{};
    ca.bind_address = cb.bind_address = "127.0.0.1";
    ca.gather_now = 1;
    ASSERT_EQ(qarn_ice_rtt_open(&pair.b, &cb, emit_b, &pair), 0);
    ASSERT_EQ(qarn_ice_rtt_open(&pair.a, &ca, emit_a, &pair), 0);
    auto carry = [](std::vector<QarnIceSignal>& signals, QarnIceRtt* to) {
        std::vector<QarnIceSignal> batch;
        batch.swap(signals);
        for (QarnIceSignal s : batch) {
            if (s.kind == QARN_ICE_LOCAL_DESCRIPTION) s.kind = QARN_ICE_REMOTE_DESCRIPTION;
            if (s.kind == QARN_ICE_LOCAL_CANDIDATE) s.kind = QARN_ICE_REMOTE_CANDIDATE;
            qarn_ice_rtt_push_signal(to, &s);
        }
    };
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (qarn_ice_rtt_samples(pair.a) < 2 && std::chrono::steady_clock::now() < until) {
        qarn_ice_rtt_pump(pair.a);
        qarn_ice_rtt_pump(pair.b);
        carry(pair.from_a, pair.b);
        carry(pair.from_b, pair.a);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_GE(qarn_ice_rtt_samples(pair.a), 2);
    EXPECT_GE(qarn_ice_rtt_ms(pair.a), 0);
    EXPECT_EQ(qarn_ice_rtt_samples(pair.b), 0);  // only the controlling side pings
    char path[16];
    qarn_ice_rtt_selected_path(pair.a, path, sizeof path);
    EXPECT_STREQ(path, "host");
    qarn_ice_rtt_selected_path(nullptr, path, sizeof path);
    EXPECT_STREQ(path, "none");
    qarn_ice_rtt_close(&pair.a);
    qarn_ice_rtt_close(&pair.b);
    EXPECT_EQ(pair.a, nullptr);
}

}  // namespace
