// STUN Binding responses (attribute rules, transaction match) and discovery against a loopback stand-in server.
#include "net/transport/qarn_stun.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <string>
#include <thread>
#include <vector>

#include "net/transport/qarn_platform.h"

namespace {

const uint8_t kTx[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};

struct Attr {
    uint16_t type;
    std::vector<uint8_t> value;
};

std::vector<uint8_t> response(const uint8_t tx[12], const std::vector<Attr>& attrs, uint16_t type = 0x0101) {
    std::vector<uint8_t> d = {uint8_t(type >> 8), uint8_t(type), 0, 0, 0x21, 0x12, 0xA4, 0x42};
    d.insert(d.end(), tx, tx + 12);
    for (const Attr& a : attrs) {
        d.push_back(uint8_t(a.type >> 8));
        d.push_back(uint8_t(a.type));
        d.push_back(uint8_t(a.value.size() >> 8));
        d.push_back(uint8_t(a.value.size()));
        d.insert(d.end(), a.value.begin(), a.value.end());
        while (d.size() % 4) d.push_back(0);
    }
    const size_t body = d.size() - 20;
    d[2] = uint8_t(body >> 8);
    d[3] = uint8_t(body);
    return d;
}

Attr mapped(uint32_t addr, uint16_t port, bool xored) {
    if (xored) {
        addr ^= 0x2112A442u;
        port ^= 0x2112;
    }
    return {uint16_t(xored ? 0x0020 : 0x0001),
            {0, 1, uint8_t(port >> 8), uint8_t(port), uint8_t(addr >> 24), uint8_t(addr >> 16), uint8_t(addr >> 8),
             uint8_t(addr)}};
}

constexpr uint32_t kPublic = 0xCB007107;  // 203.0.113.7

TEST(netplay_stun, binding_response_rules) {
    struct Case {
        const char* name;
        std::vector<uint8_t> datagram;
        int want;
        uint32_t addr;
        uint16_t port;
    };
    const uint8_t other_tx[12] = {9};
    std::vector<Case> cases = {
        {"xor after plain wins", response(kTx, {mapped(0x0A000001, 5, false), mapped(kPublic, 40123, true)}), 0, kPublic, 40123},
        {"xor before plain wins", response(kTx, {mapped(kPublic, 40123, true), mapped(0x0A000001, 5, false)}), 0, kPublic, 40123},
        {"plain alone", response(kTx, {mapped(kPublic, 7, false)}), 0, kPublic, 7},
        {"unknown attribute skipped", response(kTx, {{0x8022, {'x', 'y', 'z'}}, mapped(kPublic, 9, true)}), 0, kPublic, 9},
        {"another transaction", response(other_tx, {mapped(kPublic, 9, true)}), 1, 0, 0},
        {"port 0", response(kTx, {mapped(kPublic, 0, true)}), -1, 0, 0},
        {"address 0/8", response(kTx, {mapped(0x00000005, 9, true)}), -1, 0, 0},
        {"multicast", response(kTx, {mapped(0xE0000001, 9, true)}), -1, 0, 0},
        {"no mapping", response(kTx, {{0x8022, {1, 2, 3, 4}}}), -1, 0, 0},
        {"empty body", response(kTx, {}), -1, 0, 0},
        {"error response", response(kTx, {mapped(kPublic, 9, true)}, 0x0111), -1, 0, 0},
        {"IPv6 family", response(kTx, {{0x0020, {0, 2, 0, 9, 1, 2, 3, 4}}}), -1, 0, 0},
    };
    std::vector<uint8_t> overrun = response(kTx, {mapped(kPublic, 9, true)});
    overrun[22] = 0;
    overrun[23] = 12;  // attribute longer than the message
    cases.push_back({"attribute overrun", overrun, -1, 0, 0});
    std::vector<uint8_t> bad_length = response(kTx, {mapped(kPublic, 9, true)});
    bad_length.push_back(0);
    cases.push_back({"length field mismatch", bad_length, -1, 0, 0});
    for (const Case& c : cases) {
        uint32_t addr = 0;
        uint16_t port = 0;
        EXPECT_EQ(qarn_stun_parse_binding_response_ex(c.datagram.data(), c.datagram.size(), kTx, &addr, &port), c.want)
            << c.name;
        if (c.want == 0) {
            EXPECT_EQ(addr, c.addr) << c.name;
            EXPECT_EQ(port, c.port) << c.name;
        }
    }
    uint32_t addr;
    EXPECT_EQ(qarn_stun_parse_binding_response(nullptr, 40, kTx, &addr), -1);
}

int bound_socket(int* port) {
    int fd = qarn_os_socket_create_dgram();
    sockaddr_in a{};
    qarn_os_resolve_sockaddr("127.0.0.1", 0, &a);
    qarn_os_bind(fd, &a);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    *port = ntohs(a.sin_port);
    return fd;
}

// A stand-in server: answers the first request with a reply for another transaction, a reply from another port, and
// (unless `malformed_only`) the real mapping.
void serve(int fd, int decoy, bool malformed_only) {
    uint8_t req[64];
    sockaddr_in from{};
    socklen_t len = sizeof from;
    const ssize_t n = recvfrom(fd, req, sizeof req, 0, reinterpret_cast<sockaddr*>(&from), &len);
    if (n != 20) return;
    const uint8_t other_tx[12] = {7};
    auto send = [&](int s, const std::vector<uint8_t>& d) {
        sendto(s, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
    };
    if (malformed_only) {
        send(fd, response(req + 8, {mapped(kPublic, 0, true)}));
        return;
    }
    send(fd, response(other_tx, {mapped(0x01010101, 1, true)}));
    send(decoy, response(req + 8, {mapped(0x02020202, 2, true)}));
    send(fd, response(req + 8, {mapped(kPublic, 40123, true)}));
}

TEST(netplay_stun, discovery_against_a_loopback_server) {
    int port = 0, decoy_port = 0;
    const int server = bound_socket(&port);
    const int decoy = bound_socket(&decoy_port);
    QarnExternalIpv4Config cfg{"127.0.0.1", uint16_t(port), 1000};
    std::thread t(serve, server, decoy, false);
    char out[64];
    for (const char* bad : {"127.0.0.1", "127.0.0.1:", "127.0.0.1:70000", ""})
        EXPECT_EQ(qarn_external_udp_endpoint_discover(&cfg, bad, out, sizeof out), -1) << bad;
    EXPECT_EQ(qarn_external_ipv4_discover(&cfg, out, sizeof out), 0);
    EXPECT_STREQ(out, "203.0.113.7");
    t.join();

    std::thread t_any(serve, server, decoy, false);
    out[0] = 'x';
    EXPECT_EQ(qarn_external_udp_endpoint_discover(&cfg, "127.0.0.1:0", out, sizeof out), 0);  // any free port
    EXPECT_STREQ(out, "203.0.113.7:40123");
    t_any.join();

    // A named port: the one case that must name a port before the discovery binds it, so another process may take
    // it in between; a bind refused for that (-7) is tried again with another port.
    std::thread t2(serve, server, decoy, false);
    int named = -7;
    for (int attempt = 0; attempt < 5 && named == -7; attempt++) {
        int local_port = 0;
        close(bound_socket(&local_port));
        named = qarn_external_udp_endpoint_discover(&cfg, ("127.0.0.1:" + std::to_string(local_port)).c_str(), out,
                                                    sizeof out);
    }
    EXPECT_EQ(named, 0);
    EXPECT_STREQ(out, "203.0.113.7:40123");
    t2.join();

    std::thread t3(serve, server, decoy, true);
    cfg.timeout_ms = 100;
    EXPECT_EQ(qarn_external_ipv4_discover(&cfg, out, sizeof out), -5);  // only malformed answers
    EXPECT_STREQ(out, "");
    t3.join();
    EXPECT_EQ(qarn_external_ipv4_discover(&cfg, out, sizeof out), -4);  // silence
    cfg.stun_host = "no-such-host.invalid";
    EXPECT_EQ(qarn_external_ipv4_discover(&cfg, out, sizeof out), -2);
    close(server);
    close(decoy);
}

}  // namespace
