// The host's port session against stand-in routers on the loopback interface (an SSDP responder, an HTTP/SOAP
// server, a NAT-PMP gateway, a STUN server), the reachability probe and relay controller, and the protocol pieces.
#include "net/transport/qarn_host_port.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net/transport/qarn_host_relay.h"
#include "net/transport/qarn_platform.h"

namespace {

uint64_t g_fake_ms = 1000;
uint64_t fake_clock() { return g_fake_ms; }

struct Udp {
    int fd = -1;
    uint16_t port = 0;
    Udp() {
        fd = qarn_os_socket_create_dgram();
        sockaddr_in a{};
        qarn_os_resolve_sockaddr("127.0.0.1", 0, &a);
        qarn_os_bind(fd, &a);
        qarn_os_set_nonblocking(fd);
        socklen_t len = sizeof a;
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
    }
    ~Udp() { close(fd); }
    sockaddr_in addr() const {
        sockaddr_in a{};
        qarn_os_resolve_sockaddr("127.0.0.1", port, &a);
        return a;
    }
    std::string take(sockaddr_in* from = nullptr) {
        char buf[2048];
        sockaddr_in src{};
        int would_block = 0;
        const int n = qarn_os_recvfrom(fd, buf, sizeof buf, &src, &would_block);
        if (from) *from = src;
        return n > 0 ? std::string(buf, size_t(n)) : std::string();
    }
    void send(const std::string& d, const sockaddr_in& to) { qarn_os_sendto(fd, d.data(), d.size(), &to); }
};

sockaddr_in loopback(uint16_t port) {
    sockaddr_in a{};
    qarn_os_resolve_sockaddr("127.0.0.1", port, &a);
    return a;
}

// A router's web server: answers the description and the three SOAP actions, and records what it was asked.
struct Router {
    int listener = -1;
    uint16_t port = 0;
    std::string description;
    std::string external_ip = "203.0.113.7";
    std::mutex mu;
    std::vector<std::string> requests;
    std::atomic<bool> stop{false};
    std::thread thread;

    Router() {
        listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a = loopback(0);
        bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(listener, 8);
        socklen_t len = sizeof a;
        getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
        thread = std::thread([this] { serve(); });
    }
    ~Router() {
        stop = true;
        shutdown(listener, SHUT_RDWR);
        close(listener);
        thread.join();
    }
    void serve() {
        while (!stop) {
            const int c = accept(listener, nullptr, nullptr);
            if (c < 0) return;
            std::string req;
            char buf[4096];
            for (;;) {
                const ssize_t n = recv(c, buf, sizeof buf, 0);
                if (n <= 0) break;
                req.append(buf, size_t(n));
                const size_t head = req.find("\r\n\r\n");
                if (head == std::string::npos) continue;
                const size_t cl = req.find("Content-Length: ");
                const size_t body = cl == std::string::npos ? 0 : std::strtoul(req.c_str() + cl + 16, nullptr, 10);
                if (req.size() >= head + 4 + body) break;
            }
            {
                std::lock_guard<std::mutex> lock(mu);
                requests.push_back(req);
            }
            std::string body;
            if (req.rfind("GET ", 0) == 0) {
                body = description;
            } else if (req.find("#GetExternalIPAddress") != std::string::npos) {
                body = "<?xml version=\"1.0\"?><s:Envelope><s:Body><u:GetExternalIPAddressResponse>"
                       "<NewExternalIPAddress>" + external_ip + "</NewExternalIPAddress>"
                       "</u:GetExternalIPAddressResponse></s:Body></s:Envelope>";
            }
            const std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Length: " +
                                       std::to_string(body.size()) + "\r\n\r\n" + body;
            ::send(c, answer.data(), answer.size(), MSG_NOSIGNAL);
            close(c);
        }
    }
    std::vector<std::string> seen() {
        std::lock_guard<std::mutex> lock(mu);
        return requests;
    }
};

std::string service(const char* type, const char* url) {
    return std::string("<service><serviceType>") + type + "</serviceType><controlURL>" + url +
           "</controlURL></service>";
}

// Everything the session under test talks to.
struct port_map : ::testing::Test {
    Udp ssdp, natpmp, stun, guest;
    QarnHostRelay* relay = nullptr;
    void SetUp() override {
        unsetenv("QARN_HOST_RELAY_NO_ROUTER");
        unsetenv("QARN_HOST_RELAY_ENDPOINT");
        const sockaddr_in s = ssdp.addr(), g = natpmp.addr();
        qarn_host_port_set_router_targets(&s, &g);
        relay = qarn_host_relay_create();
    }
    void TearDown() override {
        qarn_host_relay_destroy(&relay);
        qarn_host_port_set_router_targets(nullptr, nullptr);
        qarn_os_set_monotonic_source(nullptr);
    }
    std::string stun_endpoint() const { return "127.0.0.1:" + std::to_string(stun.port); }
    // Pumps until the session is done (real time; every stand-in answers at once).
    QarnHostPortStatus run(const std::function<void()>& each = [] {}) {
        QarnHostPortStatus st{};
        for (int i = 0; i < 4000 && !st.done; i++) {
            qarn_host_port_pump(relay->port);
            each();
            qarn_host_port_status(relay->port, &st);
            if (!st.done) usleep(1000);
        }
        return st;
    }
    // The SSDP responder points at the router's description.
    std::function<void()> answer_ssdp(const Router& router) {
        return [this, &router] {
            sockaddr_in from{};
            const std::string search = ssdp.take(&from);
            if (search.rfind("M-SEARCH * HTTP/1.1\r\n", 0) == 0)
                ssdp.send("HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=120\r\nlocation:  http://127.0.0.1:" +
                              std::to_string(router.port) + "/igd/desc.xml \r\nST: x\r\n\r\n",
                          from);
        };
    }
    // Opens the relay's port session on a game port it binds itself (port 0); that port.
    uint16_t open_session() {
        if (qarn_host_port_open(relay, 0, stun_endpoint().c_str(), 1) != 0 || !relay->port) return 0;
        return relay->port->game_port;
    }
};

TEST_F(port_map, upnp_maps_through_the_best_service_and_unmaps) {
    Router router;
    router.description = "<root><URLBase></URLBase><device>" +
                         service("urn:schemas-upnp-org:service:WANIPConnection:1", "/ctl/ip1") +
                         service("urn:schemas-upnp-org:service:WANIPConnection:2", "ctl/ip2") + "</device></root>";
    const uint16_t port = open_session();
    ASSERT_NE(port, 0);
    const QarnHostPortStatus st = run(answer_ssdp(router));
    EXPECT_STREQ(st.method, "upnp");
    EXPECT_EQ(std::string(st.endpoint), "203.0.113.7:" + std::to_string(port));
    EXPECT_EQ(std::string(st.message), "Your router forwards UDP port " + std::to_string(port) + " (UPnP).");
    const auto seen = router.seen();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].rfind("GET /igd/desc.xml HTTP/1.1\r\n", 0), 0u);
    // WANIPConnection:2 wins over :1; a control URL without "/" replaces the last segment of the location.
    EXPECT_EQ(seen[1].rfind("POST /igd/ctl/ip2 HTTP/1.1\r\n", 0), 0u) << seen[1];
    EXPECT_NE(seen[1].find("SOAPAction: \"urn:schemas-upnp-org:service:WANIPConnection:2#AddPortMapping\""),
              std::string::npos);
    EXPECT_NE(seen[1].find("<NewExternalPort>" + std::to_string(port) + "</NewExternalPort><NewProtocol>UDP"
                           "</NewProtocol><NewInternalPort>" + std::to_string(port) + "</NewInternalPort>"
                           "<NewInternalClient>127.0.0.1</NewInternalClient>"),
              std::string::npos);
    EXPECT_NE(seen[2].find("#GetExternalIPAddress\""), std::string::npos);

    qarn_host_port_unmap_release(relay);
    EXPECT_EQ(relay->port, nullptr);
    const auto after = router.seen();
    ASSERT_EQ(after.size(), 4u);
    EXPECT_NE(after[3].find("#DeletePortMapping\""), std::string::npos);
    EXPECT_NE(after[3].find("<NewExternalPort>" + std::to_string(port) + "</NewExternalPort>"), std::string::npos);
}

TEST_F(port_map, falls_back_to_natpmp_which_may_grant_another_port) {
    Router router;
    router.external_ip = "0.0.0.0";  // a router without a public address: not a UPnP result
    router.description = "<root><device>" +
                         service("urn:schemas-upnp-org:service:WANPPPConnection:1", "/ctl/ppp") + "</device></root>";
    const uint16_t port = open_session();
    ASSERT_NE(port, 0);
    std::vector<std::string> natpmp_seen;
    auto ssdp_answer = answer_ssdp(router);
    const QarnHostPortStatus st = run([&] {
        ssdp_answer();
        sockaddr_in from{};
        const std::string d = natpmp.take(&from);
        if (d.empty()) return;
        natpmp_seen.push_back(d);
        if (d.size() == 2) {
            const uint8_t a[12] = {0, 128, 0, 0, 0, 0, 0, 1, 198, 51, 100, 9};
            natpmp.send(std::string(reinterpret_cast<const char*>(a), 12), from);
        } else {
            const uint8_t m[16] = {0, 129, 0, 0, 0, 0, 0, 1, uint8_t(d[4]), uint8_t(d[5]), 0x9C, 0x40, 0, 0, 0x1C, 0x20};
            natpmp.send(std::string(reinterpret_cast<const char*>(m), 16), from);
        }
    });
    EXPECT_NE(router.seen().at(1).find("WANPPPConnection:1#AddPortMapping"), std::string::npos);
    EXPECT_STREQ(st.method, "nat-pmp");
    EXPECT_STREQ(st.endpoint, "198.51.100.9:40000");
    EXPECT_STREQ(st.message, "Your router forwards UDP port 40000 (NAT-PMP).");
    ASSERT_EQ(natpmp_seen.size(), 2u);
    uint8_t want[12];
    qarn_hr_natpmp_mapping_request(want, port, port, 7200);
    EXPECT_EQ(natpmp_seen[1], std::string(reinterpret_cast<const char*>(want), 12));

    qarn_host_port_unmap_release(relay);
    qarn_hr_natpmp_mapping_request(want, port, 0, 0);
    usleep(20000);
    EXPECT_EQ(natpmp.take(), std::string(reinterpret_cast<const char*>(want), 12));
    EXPECT_EQ(router.seen().size(), 3u);  // no DeletePortMapping for a NAT-PMP mapping
}

TEST_F(port_map, without_router_uses_stun_and_answers_probes) {
    setenv("QARN_HOST_RELAY_NO_ROUTER", "1", 1);
    const uint16_t port = open_session();
    ASSERT_NE(port, 0);
    qarn_host_port_pump(relay->port);
    QarnHostPortStatus st;
    qarn_host_port_status(relay->port, &st);
    EXPECT_STREQ(st.stage_name, "stun");
    usleep(20000);
    EXPECT_TRUE(ssdp.take().empty());
    EXPECT_TRUE(natpmp.take().empty());

    const sockaddr_in host = loopback(port);
    const struct {
        std::string probe;
        std::string answer;
    } probes[] = {
        {"VALDO_HOSTPROBE1 42", "VALDO_HOSTPROBE1_ACK 42"},
        {"VALDO_HOSTPROBE1 ", ""},                           // no nonce: not answered
        {"VALDO_HOSTPROBE1 " + std::string(235, '7'), ""},  // the answer would reach 256 bytes
        {"VALDO_HOSTPROBE1 " + std::string(234, '7'), "VALDO_HOSTPROBE1_ACK " + std::string(234, '7')},
        {"hello", ""},
    };
    int answered = 0;
    for (const auto& p : probes) {
        guest.send(p.probe, host);
        usleep(5000);
        qarn_host_port_pump(relay->port);
        usleep(5000);
        EXPECT_EQ(guest.take(), p.answer) << p.probe.size();
        answered += !p.answer.empty();
    }
    sockaddr_in from{};
    const std::string request = stun.take(&from);
    ASSERT_EQ(request.size(), 20u);
    EXPECT_EQ(ntohs(from.sin_port), port);  // sent from the game port itself
    std::string answer = std::string("\x01\x01\x00\x0C\x21\x12\xA4\x42", 8) + request.substr(8, 12);
    const uint8_t mapped[12] = {0, 1, 0, 8, 0, 1, 0x9C, 0x41, 198, 51, 100, 20};
    answer += std::string(reinterpret_cast<const char*>(mapped), 12);
    stun.send(answer, from);
    st = run();
    EXPECT_STREQ(st.method, "stun");
    EXPECT_STREQ(st.endpoint, "198.51.100.20:40001");
    EXPECT_EQ(st.probes_answered, answered);
    // A finished session keeps answering probes.
    guest.send("VALDO_HOSTPROBE1 9", host);
    usleep(5000);
    qarn_host_port_pump(relay->port);
    usleep(5000);
    EXPECT_EQ(guest.take(), "VALDO_HOSTPROBE1_ACK 9");
    unsetenv("QARN_HOST_RELAY_NO_ROUTER");
}

TEST_F(port_map, with_nothing_answering_ends_without_endpoint) {
    qarn_os_set_monotonic_source(fake_clock);
    const uint16_t port = open_session();
    ASSERT_NE(port, 0);
    QarnHostPortStatus st{};
    std::vector<std::string> stages;
    int stun_requests = 0;
    for (int i = 0; i < 40 && !st.done; i++) {
        qarn_host_port_pump(relay->port);
        qarn_host_port_status(relay->port, &st);
        if (stages.empty() || stages.back() != st.stage_name) stages.push_back(st.stage_name);
        usleep(2000);
        stun_requests += !stun.take().empty();
        g_fake_ms += 300;
    }
    EXPECT_EQ(stages, (std::vector<std::string>{"upnp", "nat-pmp", "stun", "done"}));
    EXPECT_EQ(stun_requests, 3);
    EXPECT_STREQ(st.endpoint, "");
    EXPECT_STREQ(st.method, "");
    EXPECT_STREQ(st.message,
                 "Could not find a public address for this machine: the lobby server will relay the match.");
}

TEST_F(port_map, opening) {
    Udp taken;
    EXPECT_EQ(qarn_host_port_open(relay, taken.port, nullptr, 1), -2);  // no other port is tried
    EXPECT_EQ(relay->port, nullptr);
    // Port 0 picks the first free of 7777..7808.
    const int hold = qarn_os_socket_create_dgram();
    sockaddr_in any{};
    qarn_os_resolve_sockaddr(nullptr, 7777, &any);
    const bool holding = qarn_os_bind(hold, &any) == 0;
    setenv("QARN_HOST_RELAY_ENDPOINT", "192.0.2.1:7777", 1);
    ASSERT_EQ(qarn_host_port_open(relay, 0, nullptr, 1), 0);
    QarnHostPortStatus st;
    qarn_host_port_status(relay->port, &st);
    EXPECT_GE(st.game_port, 7777);
    EXPECT_LE(st.game_port, 7808);
    if (holding) {
        EXPECT_NE(st.game_port, 7777);
    }
    EXPECT_EQ(st.done, 1);
    EXPECT_STREQ(st.method, "env");
    EXPECT_STREQ(st.endpoint, "192.0.2.1:7777");
    EXPECT_STREQ(st.message, "Advertising QARN_HOST_RELAY_ENDPOINT (test override).");
    close(hold);
    unsetenv("QARN_HOST_RELAY_ENDPOINT");
}

// ---- the relay controller and the guest's probe ----

struct reachability : port_map {};

struct Sent {
    std::vector<std::string> texts;
    int fail_next = 0;
    static int send(const char* text, void* user) {
        auto* s = static_cast<Sent*>(user);
        s->texts.push_back(text);
        if (s->fail_next > 0) {
            s->fail_next--;
            return -1;
        }
        return 0;
    }
};

TEST_F(reachability, host_advertises_each_endpoint_once) {
    setenv("QARN_HOST_RELAY_ENDPOINT", "192.0.2.5:7000", 1);
    Sent sent;
    sent.fail_next = 1;
    QarnHostRelayConfig c{1, 1, 0, nullptr, nullptr, &Sent::send, &sent};
    for (int i = 0; i < 4; i++) qarn_host_relay_update(relay, &c);
    const std::string json = "{\"op\":\"set_host_endpoint\",\"host_endpoint\":\"192.0.2.5:7000\"}";
    EXPECT_EQ(sent.texts, (std::vector<std::string>{json, json}));  // the failed send is offered again, once
    QarnHostRelayStatus st;
    qarn_host_relay_status(relay, &st);
    EXPECT_EQ(st.role, 1);
    EXPECT_STREQ(st.advertised, "192.0.2.5:7000");
    // A taken port is retried every 5 seconds with a message.
    qarn_host_relay_leave(relay);
    qarn_os_set_monotonic_source(fake_clock);
    Udp taken;
    c.game_port = taken.port;
    qarn_host_relay_update(relay, &c);
    qarn_host_relay_status(relay, &st);
    EXPECT_EQ(std::string(st.port.message), "UDP port " + std::to_string(taken.port) + " is in use; retrying.");
    unsetenv("QARN_HOST_RELAY_ENDPOINT");
}

TEST_F(reachability, guest_probes_and_reports_the_path) {
    qarn_os_set_monotonic_source(fake_clock);
    Udp host;  // answers probes by hand
    Sent sent;
    const std::string target = "127.0.0.1:" + std::to_string(host.port);
    QarnHostRelayConfig c{1, 0, 0, target.c_str(), nullptr, &Sent::send, &sent};
    auto step = [&](bool answer) {
        qarn_host_relay_update(relay, &c);
        usleep(3000);
        sockaddr_in from{};
        const std::string probe = host.take(&from);
        if (answer && !probe.empty()) host.send("VALDO_HOSTPROBE1_ACK " + probe.substr(17), from);
        usleep(3000);
    };
    step(true);  // opens the probe
    step(true);  // sends the first probe, answered
    step(true);  // reads the answer
    QarnHostRelayStatus st;
    qarn_host_relay_status(relay, &st);
    EXPECT_EQ(st.role, 2);
    EXPECT_STREQ(st.path, "direct");
    EXPECT_EQ(st.probe_target, target);
    EXPECT_STREQ(st.port.endpoint, "");
    EXPECT_EQ(sent.texts, (std::vector<std::string>{"{\"op\":\"path_report\",\"path\":\"direct\"}"}));
    // Nothing until 45 seconds later; then the host no longer answers: six attempts 400 ms apart, then "fail".
    g_fake_ms += 44000;
    step(false);
    qarn_host_relay_status(relay, &st);
    EXPECT_EQ(st.probe_running, 0);
    g_fake_ms += 1000;
    for (int i = 0; i < 12; i++) {
        step(false);
        g_fake_ms += 400;
    }
    qarn_host_relay_status(relay, &st);
    EXPECT_STREQ(st.path, "fail");
    EXPECT_EQ(st.path_reports, 2);
    // A new target starts a new probe at once and forgets the old path.
    Udp other;
    const std::string other_target = "127.0.0.1:" + std::to_string(other.port);
    c.probe_target = other_target.c_str();
    qarn_host_relay_update(relay, &c);
    qarn_host_relay_status(relay, &st);
    EXPECT_EQ(st.probe_running, 1);
    EXPECT_STREQ(st.path, "");
    EXPECT_EQ(st.probe_target, other_target);
}

// ---- protocol pieces ----

TEST(port_map_pieces, router_texts) {
    char out[128];
    EXPECT_EQ(qarn_hr_ssdp_location("HTTP/1.1 200 OK\r\nLOCATION:\t http://r/d.xml \r\n", out, sizeof out), 1);
    EXPECT_STREQ(out, "http://r/d.xml");
    EXPECT_EQ(qarn_hr_ssdp_location("HTTP/1.1 200 OK\r\nLOCATIONS: x\r\n", out, sizeof out), 0);
    EXPECT_EQ(qarn_hr_ssdp_location("Location: http://abcdef\r\n", out, 8), 1);
    EXPECT_STREQ(out, "http://");

    EXPECT_EQ(qarn_hr_xml_text("<a><m:NewX>1.2.3.4</m:NewX></a>", "NewX", out, sizeof out), 1);
    EXPECT_STREQ(out, "1.2.3.4");
    EXPECT_EQ(qarn_hr_xml_text("<NewXY>no</NewXY><NewX>yes</NewX>", "NewX", out, sizeof out), 1);
    EXPECT_STREQ(out, "yes");
    EXPECT_EQ(qarn_hr_xml_text("<a b:NewX>no</a>", "NewX", out, sizeof out), 0);

    const struct {
        const char* url;
        const char* base;
        const char* want;
    } urls[] = {
        {"/ctl", "http://10.0.0.1:5000/igd/desc.xml", "http://10.0.0.1:5000/ctl"},
        {"ctl", "http://10.0.0.1:5000/igd/desc.xml", "http://10.0.0.1:5000/igd/ctl"},
        {"ctl", "http://10.0.0.1:5000", "http://10.0.0.1:5000/ctl"},
        {"http://x/y", "http://10.0.0.1/", "http://x/y"},
        {"ctl", "no-scheme", "ctl"},
    };
    for (const auto& u : urls) {
        EXPECT_EQ(qarn_hr_absolute_url(u.url, u.base, out, sizeof out), 1);
        EXPECT_STREQ(out, u.want) << u.url << " on " << u.base;
    }

    const char route[] =
        "Iface\tDestination\tGateway \tFlags\n"
        "eth0\t0000A8C0\t00000000\t0001\n"
        "eth0\t00000000\t00000000\t0003\n"
        "eth0\t00000000\t0101A8C0\t0003\n";
    EXPECT_EQ(qarn_hr_gateway_from_route(route, out, sizeof out), 1);
    EXPECT_STREQ(out, "192.168.1.1");
    EXPECT_EQ(qarn_hr_gateway_from_route("Iface\n", out, sizeof out), 0);

    int status = 0;
    const char* body = nullptr;
    size_t body_length = 0;
    const char ok[] = "HTTP/1.1 200 OK\r\nA: b\r\n\r\n<x/>";
    EXPECT_EQ(qarn_hr_http_split(ok, sizeof ok - 1, &status, &body, &body_length), 1);
    EXPECT_EQ(status, 200);
    EXPECT_EQ(std::string(body, body_length), "<x/>");
    const char lf[] = "HTTP/1.0 404 Nope\n\nbody";
    EXPECT_EQ(qarn_hr_http_split(lf, sizeof lf - 1, &status, &body, &body_length), 1);
    EXPECT_EQ(status, 404);
    EXPECT_EQ(std::string(body, body_length), "body");
    EXPECT_EQ(qarn_hr_http_split("HTTP/1.1 ", 9, &status, &body, &body_length), 0);
    EXPECT_EQ(qarn_hr_http_split("SIP/2.0 200 OK\r\n\r\n", 18, &status, &body, &body_length), 0);

    const uint8_t bad_result[16] = {0, 129, 0, 3};
    uint16_t port = 0, result = 0;
    EXPECT_EQ(qarn_hr_natpmp_parse_mapping(bad_result, 16, &port, &result), 0);
    EXPECT_EQ(result, 3);
    const uint8_t address[12] = {0, 128, 0, 0, 0, 0, 0, 0, 10, 1, 2, 3};
    EXPECT_EQ(qarn_hr_natpmp_parse_address(address, 12, out, sizeof out), 1);
    EXPECT_STREQ(out, "10.1.2.3");
    EXPECT_EQ(qarn_hr_natpmp_parse_address(address, 11, out, sizeof out), 0);

    const QarnSoapArg args[] = {{"A", "1"}, {"B", ""}};
    char soap[512];
    ASSERT_EQ(qarn_hr_soap_body("urn:t", "Act", args, 2, soap, sizeof soap), 1);
    EXPECT_NE(std::string(soap).find("<u:Act xmlns:u=\"urn:t\"><A>1</A><B></B></u:Act></s:Body></s:Envelope>\r\n"),
              std::string::npos);
    EXPECT_EQ(qarn_hr_soap_body("urn:t", "Act", args, 2, soap, 100), 0);
}

}  // namespace
