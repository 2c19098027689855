// The datagram transport over loopback UDP (learning a peer, the LAN hub's relay), the ICE hub's round robin over
// stand-in agents, the link simulator on a test clock, and the addressing helpers.
#include "net/transport/qarn_transport.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "net/transport/qarn_address.h"
#include "net/transport/qarn_netsim.h"
#include "net/transport/qarn_platform.h"
#include "net/transport/qarn_protocol.h"

namespace {

uint64_t g_now = 1000;
uint64_t test_clock() { return g_now; }

// Clears the simulator's variables for each test and restores the system clock afterwards.
class TestEnv : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* v : {"QARN_SIM_LATENCY_MS", "QARN_SIM_LOSS_PCT", "QARN_SIM_JITTER_MS", "QARN_SIM_SEED"}) unsetenv(v);
        g_now = 1000;
        qarn_os_set_monotonic_source(test_clock);
    }
    void TearDown() override {
        for (const char* v : {"QARN_SIM_LATENCY_MS", "QARN_SIM_LOSS_PCT", "QARN_SIM_JITTER_MS", "QARN_SIM_SEED"}) unsetenv(v);
        qarn_os_set_monotonic_source(nullptr);
    }
};

// A plain loopback socket standing in for a remote peer.
struct Peer {
    int fd = -1;
    sockaddr_in addr{};
    Peer() {
        fd = qarn_os_socket_create_dgram();
        sockaddr_in any{};
        qarn_os_resolve_sockaddr("127.0.0.1", 0, &any);
        qarn_os_bind(fd, &any);
        qarn_os_set_nonblocking(fd);
        socklen_t len = sizeof addr;
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    }
    ~Peer() { qarn_os_socket_destroy(&fd); }
    uint16_t port() const { return ntohs(addr.sin_port); }
    void send_to(uint16_t port, const std::vector<uint8_t>& d) const {
        sockaddr_in to{};
        qarn_os_resolve_sockaddr("127.0.0.1", port, &to);
        qarn_os_sendto(fd, d.data(), d.size(), &to);
    }
    std::vector<uint8_t> take() const {
        uint8_t buf[2048];
        const int n = qarn_os_recvfrom(fd, buf, sizeof buf, nullptr, nullptr);
        return n > 0 ? std::vector<uint8_t>(buf, buf + n) : std::vector<uint8_t>{};
    }
};

std::vector<uint8_t> ready_from(uint8_t slot) {
    uint8_t buf[32];
    const int n = qarn_proto_encode_ready(buf, sizeof buf, QARN_MAGIC, 1, slot);
    return {buf, buf + n};
}

std::vector<uint8_t> recv_one(QarnTransport& t) {
    uint8_t buf[QARN_DATAGRAM_MAX];
    const int n = qarn_transport_recv(&t, buf, sizeof buf);
    return n > 0 ? std::vector<uint8_t>(buf, buf + n) : std::vector<uint8_t>{};
}

using netplay_transport = TestEnv;

TEST_F(netplay_transport, learning_peer_is_fixed_once_accepted) {
    QarnTransport t;
    qarn_transport_init(&t);
    ASSERT_EQ(qarn_transport_start_lan(&t, "127.0.0.1:0", ""), 0);
    const uint16_t port = qarn_transport_local_port(&t);
    uint8_t probe[4] = {1, 2, 3, 4};
    EXPECT_EQ(qarn_transport_send(&t, probe, sizeof probe), -1);  // nobody to send to yet

    Peer b, c;
    b.send_to(port, ready_from(1));
    c.send_to(port, ready_from(2));
    EXPECT_EQ(recv_one(t), ready_from(1));
    EXPECT_EQ(recv_one(t), ready_from(2));
    // The session accepts the last delivered sender.
    b.send_to(port, ready_from(1));
    EXPECT_EQ(recv_one(t), ready_from(1));
    qarn_transport_accept_pending_peer(&t);
    c.send_to(port, ready_from(2));
    b.send_to(port, ready_from(3));
    EXPECT_EQ(recv_one(t), ready_from(3));  // c's datagram was dropped
    EXPECT_TRUE(recv_one(t).empty());
    EXPECT_EQ(qarn_transport_send(&t, probe, sizeof probe), 4);
    EXPECT_EQ(b.take(), std::vector<uint8_t>(probe, probe + 4));
    EXPECT_TRUE(c.take().empty());
    qarn_transport_shutdown(&t);
    EXPECT_EQ(t.mode, QARN_TRANSPORT_NONE);
    EXPECT_EQ(t.socket, -1);
}

TEST_F(netplay_transport, start_failures_leave_no_socket) {
    QarnTransport t;
    qarn_transport_init(&t);
    for (const char* peer : {"127.0.0.1:0", "127.0.0.1", "nohost.invalid:7000"}) {
        EXPECT_EQ(qarn_transport_start_lan(&t, "127.0.0.1:0", peer), -1) << peer;
        EXPECT_EQ(t.mode, QARN_TRANSPORT_NONE) << peer;
        EXPECT_EQ(t.socket, -1) << peer;
    }
    EXPECT_EQ(qarn_transport_start_lan(&t, "127.0.0.1:99999", ""), -1);
    EXPECT_EQ(qarn_transport_start_lan_hub(&t, "no-colon", QARN_MAGIC, 1), -1);
}

TEST_F(netplay_transport, lan_hub_registers_and_relays) {
    QarnTransport hub;
    qarn_transport_init(&hub);
    ASSERT_EQ(qarn_transport_start_lan_hub(&hub, "127.0.0.1:0", QARN_MAGIC, 1), 0);
    const uint16_t port = qarn_transport_local_port(&hub);
    uint8_t probe[20] = {};
    EXPECT_EQ(qarn_transport_send(&hub, probe, sizeof probe), 0);  // no guest yet: 0, not -1

    Peer g1, g2, stranger;
    g1.send_to(port, ready_from(1));
    EXPECT_EQ(recv_one(hub), ready_from(1));
    EXPECT_TRUE(hub.slot_present[1]);
    g2.send_to(port, ready_from(2));
    EXPECT_EQ(recv_one(hub), ready_from(2));
    EXPECT_EQ(g1.take(), ready_from(2));  // relayed to the other guest
    EXPECT_TRUE(g2.take().empty());       // never back to the sender

    // START carries no sender slot: relayed, but it registers nothing.
    uint8_t buf[64];
    int n = qarn_proto_encode_start(buf, sizeof buf, QARN_MAGIC, 1, 0x03030303u);
    const std::vector<uint8_t> start(buf, buf + n);
    stranger.send_to(port, start);
    EXPECT_EQ(recv_one(hub), start);
    EXPECT_FALSE(hub.slot_present[3]);
    EXPECT_EQ(g1.take(), start);
    EXPECT_EQ(g2.take(), start);

    // Slot 9 is delivered but neither relayed nor registered.
    g2.send_to(port, ready_from(9));
    EXPECT_EQ(recv_one(hub), ready_from(9));
    EXPECT_TRUE(g1.take().empty());

    // One address under two slots still gets nothing back.
    g2.send_to(port, ready_from(4));
    EXPECT_EQ(recv_one(hub), ready_from(4));
    EXPECT_TRUE(hub.slot_present[4]);
    g2.send_to(port, ready_from(2));
    EXPECT_EQ(recv_one(hub), ready_from(2));
    EXPECT_EQ(g1.take(), ready_from(4));
    EXPECT_EQ(g1.take(), ready_from(2));
    EXPECT_TRUE(g2.take().empty());

    // Datagrams of another session, with a broken checksum or of unknown shape are delivered (the session logs
    // them) but never relayed, and cannot take a guest's seat.
    std::vector<uint8_t> other_session(buf, buf + qarn_proto_encode_ready(buf, sizeof buf, QARN_MAGIC, 2, 1));
    std::vector<uint8_t> broken = ready_from(1);
    broken[8] ^= 1;
    const std::vector<uint8_t> junk(20, 0x55);
    const uint32_t before = hub.unverified;
    for (const auto& d : {other_session, broken, junk}) {
        stranger.send_to(port, d);
        EXPECT_EQ(recv_one(hub), d);
    }
    EXPECT_EQ(hub.unverified, before + 3);
    EXPECT_TRUE(g1.take().empty());
    EXPECT_TRUE(g2.take().empty());
    g2.send_to(port, ready_from(2));
    EXPECT_EQ(recv_one(hub), ready_from(2));
    EXPECT_EQ(g1.take(), ready_from(2));  // slot 1 is still g1's
    EXPECT_TRUE(stranger.take().empty());

    // A guest whose address changes keeps its seat: the newest verified address is the one relayed to.
    Peer g1_moved;
    g1_moved.send_to(port, ready_from(1));
    EXPECT_EQ(recv_one(hub), ready_from(1));
    EXPECT_EQ(g2.take(), ready_from(1));  // g2 holds slots 2 and 4: one copy for each
    EXPECT_EQ(g2.take(), ready_from(1));
    g2.send_to(port, ready_from(2));
    EXPECT_EQ(recv_one(hub), ready_from(2));
    EXPECT_EQ(g1_moved.take(), ready_from(2));
    EXPECT_TRUE(g1.take().empty());

    // Hub sends go to every registered guest.
    EXPECT_EQ(qarn_transport_send(&hub, probe, sizeof probe), int(sizeof probe));
    EXPECT_EQ(g1_moved.take().size(), sizeof probe);
    EXPECT_EQ(g2.take().size(), sizeof probe);
    EXPECT_TRUE(g1.take().empty());
    qarn_transport_shutdown(&hub);
}

// Stand-in agents: queues of datagrams, and a log of what was sent through each.
struct FakeAgent {
    std::deque<std::vector<uint8_t>> inbox;
    std::vector<std::vector<uint8_t>> sent;
};
int fake_send(QarnIceAgent* a, const uint8_t* d, size_t n) {
    reinterpret_cast<FakeAgent*>(a)->sent.emplace_back(d, d + n);
    return int(n);
}
int fake_recv(QarnIceAgent* a, uint8_t* buf, size_t cap, size_t* n) {
    auto* f = reinterpret_cast<FakeAgent*>(a);
    if (f->inbox.empty()) return -1;
    *n = std::min(cap, f->inbox.front().size());
    std::memcpy(buf, f->inbox.front().data(), *n);
    f->inbox.pop_front();
    return 0;
}

TEST_F(netplay_transport, ice_hub_round_robin_and_relay) {
    FakeAgent a2, a5;
    QarnIceAgent* agents[QARN_MAX_SLOTS] = {};
    QarnTransport t;
    qarn_transport_init(&t);
    EXPECT_EQ(qarn_transport_start_ice_hub(&t, fake_send, fake_recv, agents), -1);  // nobody
    agents[0] = reinterpret_cast<QarnIceAgent*>(&a2);  // slot 0 is the host itself: ignored
    EXPECT_EQ(qarn_transport_start_ice_hub(&t, fake_send, fake_recv, agents), -1);
    agents[0] = nullptr;
    agents[2] = reinterpret_cast<QarnIceAgent*>(&a2);
    agents[5] = reinterpret_cast<QarnIceAgent*>(&a5);
    ASSERT_EQ(qarn_transport_start_ice_hub(&t, fake_send, fake_recv, agents), 0);
    for (int i = 0; i < 2; i++) {
        a2.inbox.push_back(ready_from(2));
        a5.inbox.push_back(ready_from(5));
    }
    a2.inbox.push_front(std::vector<uint8_t>(13, 0));  // too short: dropped, the agent is asked again
    EXPECT_EQ(recv_one(t), ready_from(2));
    EXPECT_EQ(recv_one(t), ready_from(5));
    EXPECT_EQ(recv_one(t), ready_from(2));
    EXPECT_EQ(recv_one(t), ready_from(5));
    EXPECT_TRUE(recv_one(t).empty());
    EXPECT_EQ(a5.sent.size(), 2u);  // slot 2's datagrams relayed to slot 5 and back
    EXPECT_EQ(a2.sent.size(), 2u);
    EXPECT_EQ(qarn_transport_send(&t, a2.sent[0].data(), a2.sent[0].size()), int(a2.sent[0].size()));
    EXPECT_EQ(a2.sent.size(), 3u);
    EXPECT_EQ(a5.sent.size(), 3u);
    qarn_transport_shutdown(&t);
}

TEST_F(netplay_transport, simulator_settings_from_environment) {
    struct Case {
        const char* latency;
        const char* loss;
        const char* jitter;
        bool engaged;
        uint32_t want_latency, want_loss, want_jitter;
    };
    const Case cases[] = {
        {nullptr, "100", nullptr, true, 0, 90, 0},     // loss clamped to 90
        {"2001", nullptr, nullptr, false, 0, 0, 0},    // above the ceiling
        {"2000", nullptr, nullptr, true, 2000, 0, 0},
        {nullptr, nullptr, "30", false, 0, 0, 0},      // jitter alone engages nothing
        {"20", nullptr, "50", true, 20, 0, 20},        // jitter clamped to the latency
        {"15ms", "5%", nullptr, true, 15, 5, 0},       // text after the digits is ignored
        {"x15", "0", nullptr, false, 0, 0, 0},
        {"99999999999", nullptr, nullptr, false, 0, 0, 0},  // does not fit 32 bits
    };
    for (const Case& c : cases) {
        auto set = [](const char* name, const char* v) { v ? setenv(name, v, 1) : unsetenv(name); };
        set("QARN_SIM_LATENCY_MS", c.latency);
        set("QARN_SIM_LOSS_PCT", c.loss);
        set("QARN_SIM_JITTER_MS", c.jitter);
        QarnNetsim* sim = qarn_netsim_create();
        EXPECT_EQ(sim != nullptr, c.engaged) << (c.latency ? c.latency : "-") << " " << (c.loss ? c.loss : "-");
        if (sim) {
            EXPECT_EQ(sim->latency_ms, c.want_latency);
            EXPECT_EQ(sim->loss_pct, c.want_loss);
            EXPECT_EQ(sim->jitter_ms, c.want_jitter);
            EXPECT_EQ(sim->rng, QARN_NETSIM_DEFAULT_SEED);
        }
        qarn_netsim_destroy(sim);
    }
}

// Feeds 200 datagrams and records which were dropped and when each came due.
std::vector<std::pair<int, uint64_t>> run_sim(const char* seed) {
    setenv("QARN_SIM_LATENCY_MS", "40", 1);
    setenv("QARN_SIM_JITTER_MS", "30", 1);
    setenv("QARN_SIM_LOSS_PCT", "20", 1);
    setenv("QARN_SIM_SEED", seed, 1);
    g_now = 1000;
    QarnNetsim* sim = qarn_netsim_create();
    std::vector<std::pair<int, uint64_t>> out;
    uint8_t d[4];
    for (int i = 0; i < 200; i++) {
        std::memcpy(d, &i, 4);
        EXPECT_EQ(qarn_netsim_hold(sim, d, 4, nullptr), 1);
    }
    EXPECT_EQ(sim->held + sim->dropped, 200u);
    EXPECT_GT(sim->dropped, 10u);
    for (g_now = 1000; g_now <= 1071; g_now++) {
        uint8_t buf[8];
        int n;
        while ((n = qarn_netsim_due(sim, buf, sizeof buf, nullptr)) > 0) {
            int i;
            std::memcpy(&i, buf, 4);
            out.emplace_back(i, g_now);
            EXPECT_GE(g_now, 1010u);  // latency - jitter
        }
    }
    EXPECT_EQ(out.size(), sim->held);
    EXPECT_EQ(sim->queue_depth, 0u);
    qarn_netsim_destroy(sim);
    return out;
}

TEST_F(netplay_transport, simulator_is_deterministic_per_seed) {
    const auto a = run_sim("77");
    const auto b = run_sim("77");
    const auto c = run_sim("78");
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
    // Jitter reorders: some datagram comes due before one sent earlier.
    bool reordered = false;
    for (size_t i = 1; i < a.size(); i++) reordered |= a[i].first < a[i - 1].first;
    EXPECT_TRUE(reordered);
}

TEST_F(netplay_transport, simulator_overflow_and_small_buffer) {
    setenv("QARN_SIM_LATENCY_MS", "100", 1);
    QarnNetsim* sim = qarn_netsim_create();
    ASSERT_NE(sim, nullptr);
    uint8_t d[64] = {};
    for (int i = 0; i < QARN_NETSIM_SLOTS; i++) EXPECT_EQ(qarn_netsim_hold(sim, d, sizeof d, nullptr), 1);
    EXPECT_EQ(qarn_netsim_hold(sim, d, sizeof d, nullptr), 0);  // the 257th is delivered at once
    EXPECT_EQ(sim->overflow, 1u);
    EXPECT_EQ(qarn_netsim_hold(sim, d, 0, nullptr), 0);
    EXPECT_EQ(qarn_netsim_hold(sim, d, QARN_DATAGRAM_MAX + 1, nullptr), 0);
    uint8_t small[16];
    EXPECT_EQ(qarn_netsim_due(sim, small, sizeof small, nullptr), 0);  // nothing due yet
    g_now += 100;
    EXPECT_EQ(qarn_netsim_due(sim, small, sizeof small, nullptr), 0);  // due, but too large: discarded
    EXPECT_EQ(sim->queue_depth, uint32_t(QARN_NETSIM_SLOTS - 1));
    uint8_t big[64];
    EXPECT_EQ(qarn_netsim_due(sim, big, sizeof big, nullptr), 64);
    qarn_netsim_destroy(sim);
}

TEST_F(netplay_transport, received_datagrams_wait_for_the_simulated_delay) {
    setenv("QARN_SIM_LATENCY_MS", "50", 1);
    QarnTransport t;
    qarn_transport_init(&t);
    ASSERT_EQ(qarn_transport_start_lan(&t, "127.0.0.1:0", ""), 0);
    Peer b;
    b.send_to(qarn_transport_local_port(&t), ready_from(1));
    EXPECT_TRUE(recv_one(t).empty());
    ASSERT_NE(t.sim, nullptr);
    EXPECT_EQ(t.sim->held, 1u);
    g_now += 49;
    EXPECT_TRUE(recv_one(t).empty());
    g_now += 1;
    EXPECT_EQ(recv_one(t), ready_from(1));
    // The held datagram kept its sender, so the peer can be learned from it.
    qarn_transport_accept_pending_peer(&t);
    EXPECT_EQ(t.peer_known, 1);
    EXPECT_EQ(t.peer.sin_port, b.addr.sin_port);
    qarn_transport_shutdown(&t);
    EXPECT_EQ(t.sim, nullptr);
}

TEST(netplay_transport_address, ranking_of_candidates) {
    auto ip = [](unsigned a, unsigned b, unsigned c, unsigned d) { return a << 24 | b << 16 | c << 8 | d; };
    const QarnIpv4RawEntry raw[] = {
        {ip(127, 0, 0, 1), "lo"},        {ip(8, 8, 4, 4), "wan"},       {ip(192, 168, 1, 20), "wlan0"},
        {ip(192, 168, 1, 20), "eth0"},   {ip(169, 254, 3, 3), "ll"},    {ip(100, 64, 0, 9), "cgnat"},
        {ip(10, 0, 0, 5), ""},           {ip(0, 0, 0, 0), "zero"},      {ip(224, 0, 0, 1), "mcast"},
        {ip(172, 16, 0, 1), nullptr},
    };
    QarnIpv4Candidate out[10];
    int n = qarn_ipv4_normalize_candidates(raw, std::size(raw), 0, out, 10);
    ASSERT_EQ(n, 7);
    const char* want[] = {"10.0.0.5", "172.16.0.1", "192.168.1.20", "100.64.0.9", "8.8.4.4", "169.254.3.3", "127.0.0.1"};
    for (int i = 0; i < n; i++) EXPECT_STREQ(out[i].address, want[i]) << i;
    EXPECT_STREQ(out[0].iface, "Unnamed interface");
    EXPECT_STREQ(out[2].iface, "eth0");  // the name that sorts first

    n = qarn_ipv4_normalize_candidates(raw, std::size(raw), ip(8, 8, 4, 4), out, 10);
    EXPECT_STREQ(out[0].address, "8.8.4.4");  // the primary address leads
    EXPECT_EQ(qarn_ipv4_normalize_candidates(raw, std::size(raw), 0, nullptr, 0), 7);
    EXPECT_EQ(qarn_ipv4_normalize_candidates(raw, std::size(raw), 0, out, 2), 7);
    EXPECT_EQ(qarn_ipv4_normalize_candidates(nullptr, 3, 0, out, 2), -1);
    EXPECT_EQ(qarn_ipv4_normalize_candidates(raw, 1, 0, nullptr, 2), -1);

    // The machine's own list always ends with loopback when it is up.
    QarnIpv4Candidate mine[32];
    const int m = qarn_ipv4_enumerate(mine, 32);
    ASSERT_GE(m, 1);
    EXPECT_STREQ(mine[std::min(m, 32) - 1].address, "127.0.0.1");
}

TEST(netplay_transport_address, endpoint_texts) {
    struct Parse {
        const char* text;
        int result;
        const char* host;
        uint16_t port;
    };
    const Parse parses[] = {
        {"192.168.1.20:7777", 0, "192.168.1.20", 7777}, {":7777", 0, "0.0.0.0", 7777}, {"h:0", 0, "h", 0},
        {"h:", -1, "", 0}, {"h:70000", -1, "", 0}, {"h", -1, "", 0}, {"h:12x", -1, "", 0}, {"a:b:9", 0, "a:b", 9},
    };
    for (const Parse& p : parses) {
        char host[64] = {};
        uint16_t port = 0;
        EXPECT_EQ(qarn_os_parse_hostport(p.text, host, sizeof host, &port), p.result) << p.text;
        if (p.result == 0) {
            EXPECT_STREQ(host, p.host) << p.text;
            EXPECT_EQ(port, p.port) << p.text;
        }
    }
    char tiny[4];
    uint16_t port;
    EXPECT_EQ(qarn_os_parse_hostport("abcd:1", tiny, sizeof tiny, &port), -1);

    struct SetPort {
        const char* before;
        const char* after;
    };
    const SetPort sets[] = {{"10.0.0.5:7777", "10.0.0.5:7800"}, {"h", "h:7800"}, {":7777", "0.0.0.0:7800"},
                            {"", "0.0.0.0:7800"}};
    for (const SetPort& s : sets) {
        char text[64];
        std::strcpy(text, s.before);
        EXPECT_EQ(qarn_endpoint_set_port(text, sizeof text, 7800), 0) << s.before;
        EXPECT_STREQ(text, s.after);
    }
    char text[64] = "h:1";
    EXPECT_EQ(qarn_endpoint_set_port(text, sizeof text, 0), -1);
    EXPECT_STREQ(text, "h:1");
    EXPECT_EQ(qarn_endpoint_set_port(text, 6, 7800), -1);  // cut

    sockaddr_in addr{};
    EXPECT_EQ(qarn_os_resolve_sockaddr("", 5, &addr), 0);
    EXPECT_EQ(addr.sin_addr.s_addr, htonl(INADDR_ANY));
    EXPECT_EQ(qarn_os_resolve_sockaddr("127.0.0.1", 5, &addr), 0);
    EXPECT_EQ(addr.sin_port, htons(5));
    EXPECT_EQ(qarn_os_resolve_sockaddr("localhost", 5, &addr), 0);
    EXPECT_EQ(addr.sin_addr.s_addr, htonl(INADDR_LOOPBACK));
}

// The test hooks: a datagram the hook holds answers a poll at once; one it leaves to the system waits for the socket.
int hooked_poll(int fd) { return fd == 1000 ? 1 : 0; }

TEST(netplay_transport_address, poll_asks_the_datagram_hook_first) {
    QarnOsDatagramHooks hooks{};
    hooks.poll_recv = hooked_poll;
    int idle = qarn_os_udp_open(0);
    ASSERT_GE(idle, 0);
    qarn_os_set_datagram_hooks(&hooks);
    EXPECT_EQ(qarn_os_poll_recv(1000, 0), 1) << "a datagram in memory";
    EXPECT_EQ(qarn_os_poll_recv(idle, 0), 0) << "nothing in memory, nothing on the socket";
    qarn_os_set_datagram_hooks(nullptr);
    qarn_os_socket_destroy(&idle);
}

TEST(netplay_transport_address, free_ports) {
    EXPECT_EQ(qarn_udp_port_available(0), 0);
    EXPECT_EQ(qarn_udp_port_available(65536), 0);
    QarnTransport t;
    qarn_transport_init(&t);
    ASSERT_EQ(qarn_transport_start_lan(&t, "0.0.0.0:0", ""), 0);
    // The held port is never handed out. The ports after it belong to whoever binds them first (other test processes
    // run beside this one): a search past it finds one of them or none, never one outside its span.
    const int taken = qarn_transport_local_port(&t);
    EXPECT_EQ(qarn_udp_port_available(taken), 0);
    EXPECT_EQ(qarn_udp_find_free_port(taken, 1), -1);
    const int found = qarn_udp_find_free_port(taken, 4);
    EXPECT_TRUE(found == -1 || (found > taken && found <= taken + 3)) << found;
    const int high = qarn_udp_find_free_port(65530, 100);
    EXPECT_TRUE(high == -1 || (high >= 65530 && high <= 65535));
    qarn_transport_shutdown(&t);

    uint8_t r1[16] = {}, r2[16] = {};
    EXPECT_EQ(qarn_os_random_bytes(r1, sizeof r1), 0);
    EXPECT_EQ(qarn_os_random_bytes(r2, sizeof r2), 0);
    EXPECT_NE(std::memcmp(r1, r2, sizeof r1), 0);
    EXPECT_EQ(qarn_os_random_bytes(nullptr, 4), -1);
    EXPECT_EQ(qarn_os_random_bytes(nullptr, 0), 0);
}

}  // namespace
