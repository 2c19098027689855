// LAN room announcements (the private endpoint rule, the room table and its liveness) and the QARNDJ1 round-trip
// probe between two loopback sockets, on a test clock.
#include "net/lan/qarn_lan_beacon.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "net/transport/qarn_platform.h"

namespace {

uint64_t g_now = 100000;
uint64_t test_clock() { return g_now; }

struct Clock {
    Clock() { qarn_os_set_monotonic_source(test_clock); }
    ~Clock() { qarn_os_set_monotonic_source(nullptr); }
};

std::string announcement(const std::string& id, const std::string& endpoint, const std::string& tail = "") {
    return "QARNBC1\nANNOUNCE\n" + id + "\n" + endpoint + "\n" + tail;
}

int port_of(int fd) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    return ntohs(a.sin_port);
}

TEST(netplay_lan_beacon, private_endpoint_rule) {
    struct Case {
        const char* endpoint;
        bool ok;
    };
    const Case cases[] = {{"192.168.1.5:7777", true}, {"10.1.2.3:1", true},         {"172.31.255.255:65535", true},
                          {"172.32.0.1:7777", false}, {"127.0.0.1:7777", false},    {"100.64.0.5:7777", false},
                          {"192.168.1.5:0", false},   {"192.168.1.5:7777x", false}, {"192.168.1.256:7777", false},
                          {"192.168.1.5", false},     {"", false}};
    for (const Case& c : cases) EXPECT_EQ(qarn_lan_endpoint_is_private(c.endpoint), c.ok) << c.endpoint;

    Clock clock;
    QarnLanBeacon* b = nullptr;
    ASSERT_EQ(qarn_lan_beacon_publish_open(&b, 0), 0);
    EXPECT_EQ(b->port, QARN_LAN_BEACON_PORT);
    EXPECT_EQ(qarn_lan_beacon_publish_set(b, "room1", "192.168.1.5:7777", "Alice's\nroom"), 0);
    char text[512];
    EXPECT_GT(qarn_lan_beacon_format(&b->announced, text, sizeof text), 0);
    EXPECT_EQ(std::string(text), "QARNBC1\nANNOUNCE\nroom1\n192.168.1.5:7777\nAlice's room\n\n\npw=0 players=0 max=0 started=0\n");
    for (const char* bad : {"127.0.0.1:7777", "100.64.0.5:7777", "192.168.1.5:0", "192.168.1.5:7777x"}) {
        EXPECT_EQ(qarn_lan_beacon_publish_set(b, "room1", bad, "x"), -1) << bad;
        EXPECT_EQ(b->announced.room_id[0], 0);  // announcing stops
    }
    EXPECT_EQ(qarn_lan_beacon_publish_set(b, "", "192.168.1.5:7777", "x"), -1);
    EXPECT_EQ(qarn_lan_beacon_listen_inject(b, text, std::strlen(text)), 0);  // an announcer takes nothing
    qarn_lan_beacon_close(&b);
    EXPECT_EQ(b, nullptr);
}

TEST(netplay_lan_beacon, room_table) {
    Clock clock;
    QarnLanBeacon* l = nullptr;
    ASSERT_EQ(qarn_lan_beacon_listen_open(&l, 0), 0);  // a port of its own: the room heard below is only ours
    const int port = l->port;
    ASSERT_EQ(port, port_of(l->socket));
    ASSERT_NE(port, 0);
    // An announcement without the counts line is taken with zeros.
    std::string a = announcement("r0", "10.0.0.1:7000", "Zero\n");
    EXPECT_EQ(qarn_lan_beacon_listen_inject(l, a.c_str(), a.size()), 1);
    QarnLanRoom room{};
    ASSERT_EQ(qarn_lan_beacon_get(l, 0, &room), 1);
    EXPECT_STREQ(room.name, "Zero");
    EXPECT_EQ(room.players, 0);
    a = announcement("r0", "10.0.0.1:7001", "Zero\r\n\n\npw=5 players=2 max=4 started=1\r\n");
    EXPECT_EQ(qarn_lan_beacon_listen_inject(l, a.c_str(), a.size()), 1);
    ASSERT_EQ(qarn_lan_beacon_get(l, 0, &room), 1);
    EXPECT_EQ(room.password, 1);
    EXPECT_EQ(room.max_players, 4);
    EXPECT_EQ(room.started, 1);
    EXPECT_EQ(qarn_lan_beacon_count(l), 1);  // same id: same slot

    for (const std::string& bad : {announcement("r9", "8.8.8.8:7000"), announcement("", "10.0.0.1:7000"),
                                   std::string("QARNBC2\nANNOUNCE\nr9\n10.0.0.1:7000\n")})
        EXPECT_EQ(qarn_lan_beacon_listen_inject(l, bad.c_str(), bad.size()), 0) << bad;

    // A room heard through the socket.
    const std::string over_the_wire = announcement("wire", "192.168.0.9:7777");
    int fd = qarn_os_socket_create_dgram();
    sockaddr_in to{};
    qarn_os_resolve_sockaddr("127.0.0.1", uint16_t(port), &to);
    qarn_os_sendto(fd, over_the_wire.data(), over_the_wire.size(), &to);
    qarn_os_socket_destroy(&fd);
    EXPECT_EQ(qarn_lan_beacon_listen_pump(l), 1);
    char endpoint[64];
    ASSERT_EQ(qarn_lan_beacon_lookup(l, "wire", endpoint, sizeof endpoint), 1);
    EXPECT_STREQ(endpoint, "192.168.0.9:7777");

    // Fill the table; the 33rd room takes the slot heard longest ago (r0, heard first).
    for (int i = 1; i <= 30; i++) {
        g_now += 1;
        a = announcement("room" + std::to_string(i), "10.0.0.2:7000");
        qarn_lan_beacon_listen_inject(l, a.c_str(), a.size());
    }
    EXPECT_EQ(qarn_lan_beacon_count(l), 32);
    a = announcement("late", "10.0.0.3:7000");
    EXPECT_EQ(qarn_lan_beacon_listen_inject(l, a.c_str(), a.size()), 1);
    EXPECT_EQ(qarn_lan_beacon_lookup(l, "r0", endpoint, sizeof endpoint), 0);
    EXPECT_EQ(std::string(l->rooms[0].room_id), "late");

    // Silence for more than 5 s: not found, though the slot stays taken.
    g_now += 5001;
    EXPECT_EQ(qarn_lan_beacon_lookup(l, "late", endpoint, sizeof endpoint), 0);
    EXPECT_EQ(qarn_lan_beacon_count(l), 0);
    EXPECT_EQ(std::string(l->rooms[0].room_id), "late");
    qarn_lan_beacon_close(&l);
}

TEST(netplay_rtt_probe, ping_pong_round_trip) {
    Clock clock;
    QarnRttProbe *a = nullptr, *b = nullptr;
    ASSERT_EQ(qarn_rtt_probe_open(&a, "127.0.0.1:0"), -1);  // a bind endpoint needs a real port
    ASSERT_EQ(qarn_rtt_probe_open(&a, nullptr), 0);
    ASSERT_EQ(qarn_rtt_probe_open(&b, nullptr), 0);
    EXPECT_EQ(qarn_rtt_probe_ping(a), -1);  // no peer yet
    ASSERT_EQ(qarn_rtt_probe_set_peer(a, ("127.0.0.1:" + std::to_string(port_of(b->socket))).c_str()), 0);
    uint64_t stamp = 0;
    ASSERT_EQ(qarn_rtt_probe_ping_ts(a, &stamp), 0);
    EXPECT_EQ(stamp, g_now);
    uint32_t rtt = 0;
    EXPECT_EQ(qarn_rtt_probe_pump(b, &rtt), 0);  // answers the PING and adopts its sender
    EXPECT_EQ(qarn_rtt_probe_peer_known(b), 1);
    g_now += 25;
    ASSERT_EQ(qarn_rtt_probe_pump(a, &rtt), 1);
    EXPECT_EQ(rtt, 25u);

    // Hand-made datagrams to a: a PING without stamp gets a PONG of "0"; old and future PONGs.
    int fd = qarn_os_socket_create_dgram();
    sockaddr_in any{};
    qarn_os_resolve_sockaddr("127.0.0.1", 0, &any);
    qarn_os_bind(fd, &any);
    qarn_os_set_nonblocking(fd);
    sockaddr_in to{};
    qarn_os_resolve_sockaddr("127.0.0.1", uint16_t(port_of(a->socket)), &to);
    auto send = [&](const std::string& s) { qarn_os_sendto(fd, s.data(), s.size(), &to); };
    send("QARNDJ1\nPING\n");
    EXPECT_EQ(qarn_rtt_probe_pump(a, &rtt), 0);
    char reply[64] = {};
    const int n = qarn_os_recvfrom(fd, reply, sizeof reply - 1, nullptr, nullptr);
    EXPECT_EQ(std::string(reply, n > 0 ? size_t(n) : 0), "QARNDJ1\nPONG\n0\n");
    send("QARNDJ1\nPONG\n" + std::to_string(g_now + 10) + "\n");  // from the future: ignored
    EXPECT_EQ(qarn_rtt_probe_pump(a, &rtt), 0);
    send("QARNDJ1\nPONG\n" + std::to_string(g_now - 70000) + "\n");
    ASSERT_EQ(qarn_rtt_probe_pump(a, &rtt), 1);
    EXPECT_EQ(rtt, 60000u);
    send("QARNDJ1\nPING\n" + std::string(241, '9') + "\n");  // the PONG would not fit: none is sent
    EXPECT_EQ(qarn_rtt_probe_pump(a, &rtt), 0);
    EXPECT_LT(qarn_os_recvfrom(fd, reply, sizeof reply, nullptr, nullptr), 0);
    qarn_os_socket_destroy(&fd);
    qarn_rtt_probe_close(&a);
    qarn_rtt_probe_close(&b);
    EXPECT_EQ(a, nullptr);
}

}  // namespace
