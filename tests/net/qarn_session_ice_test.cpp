// Two sessions reach each other through ICE (host candidates on the loopback interface, the signals carried by the
// test as the lobby would), run the handshake over the agents and move a 4 MiB blob through a lossy, jittery link.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "net/qarn_session.h"
#include "net/transport/qarn_ice.h"
#include "net/transport/qarn_protocol.h"
#include "session_fixture.h"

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

    auto round = [&] {
        for (IcePeer* p : {host.get(), guest.get()}) {
            qarn_session_pump(p->session);
            const uint32_t t = qarn_session_sim_tick(p->session);
            qarn_session_prepare_local_tip(p->session, t);
            if (qarn_session_try_admit(p->session, t)) qarn_session_advance(p->session);
        }
        carry(host->signals, guest->session);
        carry(guest->signals, host->session);
        nettest::g_clock += 2;
    };
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!(qarn_session_is_running(host->session) && qarn_session_is_running(guest->session)) &&
           std::chrono::steady_clock::now() < until) {
        round();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(qarn_session_is_running(host->session) && qarn_session_is_running(guest->session));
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

}  // namespace
