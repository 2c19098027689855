// Two sessions reach each other through ICE (host candidates on the loopback interface, the signals carried by the
// test as the lobby would), run the handshake over the agents and move a 4 MiB blob through a lossy, jittery link;
// agents forced to relay play through a TURN relay on loopback.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "net/qarn_session.h"
#include "net/transport/qarn_ice.h"
#include "net/transport/qarn_protocol.h"
#include "session_fixture.h"
#include "turn_stand_in.h"

namespace {

using nettest::Peer;

struct Signals {
    std::vector<QarnIceSignal> out;
};

// A peer whose session's ICE signals are collected for the test to carry.
struct IcePeer : Peer {
    Signals signals;
    static void collect(const QarnIceSignal* s, void* user) {
        static_cast<IcePeer*>(static_cast<Peer*>(user))->signals.out.push_back(*s);
    }
};

std::unique_ptr<IcePeer> ice_peer(uint8_t local) {
    qarn_os_set_monotonic_source(nettest::clock_now);
    auto p = std::make_unique<IcePeer>();
    p->slot = local;
    QarnSessionCallbacks cb{};
    cb.sample_local = Peer::sample;
    cb.publish = Peer::publish;
    cb.now_ms = nettest::clock_now_user;
    cb.on_signal = IcePeer::collect;
    cb.user = static_cast<Peer*>(p.get());
    const QarnSessionConfig c = nettest::config(2, local);
    p->session = qarn_session_create(&c, &cb);
    return p;
}

void carry(Signals& from, QarnSession* to) {
    std::vector<QarnIceSignal> signals;
    signals.swap(from.out);
    for (QarnIceSignal s : signals) {
        if (s.kind == QARN_ICE_LOCAL_DESCRIPTION) s.kind = QARN_ICE_REMOTE_DESCRIPTION;
        if (s.kind == QARN_ICE_LOCAL_CANDIDATE) s.kind = QARN_ICE_REMOTE_CANDIDATE;
        qarn_session_push_signal(to, &s);
    }
}

// One round of both peers' frame loops, the signals carried across; the clock moves on by 2 ms.
void ice_round(IcePeer& host, IcePeer& guest) {
    for (IcePeer* p : {&host, &guest}) {
        qarn_session_pump(p->session);
        const uint32_t t = qarn_session_sim_tick(p->session);
        qarn_session_prepare_local_tip(p->session, t);
        if (qarn_session_try_admit(p->session, t)) qarn_session_advance(p->session);
    }
    carry(host.signals, guest.session);
    carry(guest.signals, host.session);
    nettest::g_clock += 2;
}

// Rounds (1 ms apart in real time) until both sessions run or 30 s pass.
bool connect(IcePeer& host, IcePeer& guest) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!(qarn_session_is_running(host.session) && qarn_session_is_running(guest.session)) &&
           std::chrono::steady_clock::now() < until) {
        ice_round(host, guest);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return qarn_session_is_running(host.session) && qarn_session_is_running(guest.session);
}

TEST(netplay_ice_session, handshake_and_a_4_mib_blob_over_a_lossy_link) {
    nettest::SimEnv sim("100", "100", "10", "4242");
    auto host = ice_peer(0);
    auto guest = ice_peer(1);
    QarnIceConfig offer{}, answer{};
    offer.bind_address = answer.bind_address = "127.0.0.1";
    offer.gather_now = 1;
    ASSERT_EQ(qarn_session_start_ice(guest->session, &answer), 0);
    ASSERT_EQ(qarn_session_start_ice(host->session, &offer), 0);
    QarnSessionStats st{};
    qarn_session_get_stats(host->session, &st);
    EXPECT_STREQ(st.path, "pending");

    auto round = [&] { ice_round(*host, *guest); };
    ASSERT_TRUE(connect(*host, *guest));
    qarn_session_get_stats(host->session, &st);
    EXPECT_STREQ(st.path, "host");
    EXPECT_GE(st.ice_state, uint32_t(QARN_ICE_CONNECTED));

    std::vector<uint8_t> blob(4u << 20);
    for (size_t i = 0; i < blob.size(); i++) blob[i] = uint8_t(i * 131 + (i >> 12));
    ASSERT_EQ(qarn_session_state_begin(host->session, 2, 0, blob.data(), uint32_t(blob.size())), 0);
    const uint8_t* data = nullptr;
    uint32_t size = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(240);
    while (!qarn_session_state_take_ready(guest->session, nullptr, nullptr, &data, &size) &&
           std::chrono::steady_clock::now() < deadline)
        round();
    ASSERT_EQ(size, blob.size());
    EXPECT_EQ(std::memcmp(data, blob.data(), blob.size()), 0);
}

// Starts both sessions' agents on loopback with the TURN relay at hand; `force` keeps them to relay candidates.
bool start_with_relay(IcePeer& host, IcePeer& guest, int turn_port, bool force) {
    QarnIceConfig offer{}, answer{};
    for (QarnIceConfig* c : {&offer, &answer}) {
        c->bind_address = "127.0.0.1";
        c->turn_host = "127.0.0.1";
        c->turn_port = uint16_t(turn_port);
        c->turn_user = "u";
        c->turn_password = "p";
        c->force_relay = force ? 1 : 0;
    }
    offer.gather_now = 1;
    return qarn_session_start_ice(guest.session, &answer) == 0 && qarn_session_start_ice(host.session, &offer) == 0;
}

// Two peers and the TURN relay on loopback.
class netplay_relay_match : public testing::Test {
protected:
    TurnStandIn turn;
    std::unique_ptr<IcePeer> host = ice_peer(0), guest = ice_peer(1);
    // Starts both sessions' agents with the relay at hand; `force` keeps them to relay candidates.
    bool start(bool force) {
        EXPECT_GT(turn.port, 0) << "the TURN stand-in did not start";
        return turn.port > 0 && start_with_relay(*host, *guest, turn.port, force);
    }
};

void expect_relay_path(IcePeer& host, IcePeer& guest) {
    for (IcePeer* p : {&host, &guest}) {
        QarnSessionStats st{};
        qarn_session_get_stats(p->session, &st);
        EXPECT_STREQ(st.path, "relay") << p->slot;
    }
}

// Both agents forced to relay: every datagram of the match goes through the TURN relay, and 600 ticks come out the
// same on both machines.
TEST_F(netplay_relay_match, agents_forced_to_relay_play_600_ticks_in_sync) {
    ASSERT_TRUE(start(true));
    ASSERT_TRUE(connect(*host, *guest));
    expect_relay_path(*host, *guest);
    constexpr uint32_t kTicks = 600;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while ((qarn_session_sim_tick(host->session) < kTicks || qarn_session_sim_tick(guest->session) < kTicks) &&
           std::chrono::steady_clock::now() < until) {
        ice_round(*host, *guest);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    ASSERT_GE(qarn_session_sim_tick(host->session), kTicks);
    ASSERT_GE(qarn_session_sim_tick(guest->session), kTicks);
    for (uint32_t t = 0; t < kTicks; t++) {
        ASSERT_TRUE(host->published.count(t) && guest->published.count(t)) << t;
        EXPECT_EQ(host->published[t], guest->published[t]) << t;
    }
    host.reset();
    guest.reset();
    EXPECT_GE(turn.relayed(), int(kTicks)) << "the inputs went through the relay";
}

// Carries the signals but points every candidate at a socket that never answers, so the agents' checks fail; a
// description after the first (an agent restarting in relay mode) lifts the block.
struct Blackhole {
    int sock = socket(AF_INET, SOCK_DGRAM, 0);
    uint16_t port = 0;
    bool lifted = false;
    int descriptions = 0;
    Blackhole() {
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(sock, reinterpret_cast<sockaddr*>(&at), sizeof at);
        socklen_t size = sizeof at;
        getsockname(sock, reinterpret_cast<sockaddr*>(&at), &size);
        port = ntohs(at.sin_port);
    }
    ~Blackhole() { close(sock); }
    void carry(Signals& from, QarnSession* to) {
        std::vector<QarnIceSignal> signals;
        signals.swap(from.out);
        for (QarnIceSignal s : signals) {
            if (s.kind == QARN_ICE_LOCAL_DESCRIPTION && ++descriptions > 2) lifted = true;
            if (!lifted && s.kind == QARN_ICE_LOCAL_CANDIDATE) continue;
            if (!lifted && s.kind == QARN_ICE_LOCAL_DESCRIPTION) {
                std::string kept;
                for (const std::string& line : lines(s.text))
                    if (line.find("candidate:") == std::string::npos) kept += line + "\n";
                std::snprintf(s.text, sizeof s.text, "%s", kept.c_str());
            }
            if (s.kind == QARN_ICE_LOCAL_DESCRIPTION) s.kind = QARN_ICE_REMOTE_DESCRIPTION;
            if (s.kind == QARN_ICE_LOCAL_CANDIDATE) s.kind = QARN_ICE_REMOTE_CANDIDATE;
            qarn_session_push_signal(to, &s);
            if (!lifted && s.kind == QARN_ICE_REMOTE_DESCRIPTION) {
                QarnIceSignal dead{QARN_ICE_REMOTE_CANDIDATE, 0, 255, ""};
                std::snprintf(dead.text, sizeof dead.text, "a=candidate:9 1 UDP 2015363327 127.0.0.1 %u typ host",
                              unsigned(port));
                qarn_session_push_signal(to, &dead);
            }
        }
    }
    static std::vector<std::string> lines(const char* text) {
        std::vector<std::string> out;
        std::string line;
        for (const char* p = text; *p; p++) {
            if (*p == '\n') {
                out.push_back(line), line.clear();
            } else if (*p != '\r') {
                line += *p;
            }
        }
        if (!line.empty()) out.push_back(line);
        return out;
    }
};

// Pumps both sessions (the session clock standing still) with the signals carried through `hole` until an agent
// restarts or `limit` passes in real time; true when one restarted.
template <typename Duration>
bool pump_blocked(IcePeer& host, IcePeer& guest, Blackhole& hole, Duration limit, bool* failed_seen) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!hole.lifted && std::chrono::steady_clock::now() < until) {
        for (IcePeer* p : {&host, &guest}) {
            *failed_seen |= qarn_session_ice_state(p->session) == QARN_ICE_FAILED;
            qarn_session_pump(p->session);
        }
        hole.carry(host.signals, guest.session);
        hole.carry(guest.signals, host.session);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return hole.lifted;
}

// An agent whose checks all fail restarts in relay mode at once, not after the stall timer: the session's clock stands
// still until then. The peer follows, and the match comes up through the relay.
TEST_F(netplay_relay_match, a_failed_agent_falls_back_to_the_relay_at_once) {
    ASSERT_TRUE(start(false));
    Blackhole hole;
    const uint64_t clock = nettest::g_clock;
    bool failed_seen = false;
    ASSERT_TRUE(pump_blocked(*host, *guest, hole, std::chrono::seconds(40), &failed_seen)) << "no agent restarted";
    EXPECT_TRUE(failed_seen);
    EXPECT_EQ(nettest::g_clock, clock);
    ASSERT_TRUE(connect(*host, *guest));
    expect_relay_path(*host, *guest);
}

// An agent that neither connects nor fails, and has heard of private addresses only (the loopback one here), falls
// back when the early time (2.5 s on the session's clock) has passed, not before; the match then comes up through the
// relay.
TEST_F(netplay_relay_match, a_stalled_agent_with_private_remotes_falls_back_after_the_early_time) {
    ASSERT_TRUE(start(false));
    Blackhole hole;
    bool failed_seen = false;
    nettest::g_clock += 2490;
    EXPECT_FALSE(pump_blocked(*host, *guest, hole, std::chrono::milliseconds(300), &failed_seen));
    nettest::g_clock += 10;
    EXPECT_TRUE(pump_blocked(*host, *guest, hole, std::chrono::seconds(3), &failed_seen));
    EXPECT_FALSE(failed_seen) << "the stall moved it, not a failure";
    ASSERT_TRUE(connect(*host, *guest));
    expect_relay_path(*host, *guest);
}

}  // namespace
