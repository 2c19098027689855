#include "net/transport/qarn_stun.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "net/transport/qarn_platform.h"

namespace {

constexpr uint32_t kCookie = 0x2112A442u;

uint16_t be16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }
uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

int discover(const QarnExternalIpv4Config* config, const char* local_endpoint, uint32_t* address, uint16_t* port) {
    QarnExternalIpv4Config c;
    qarn_external_ipv4_config_init(&c);
    if (config) {
        if (config->stun_host && *config->stun_host) c.stun_host = config->stun_host;
        if (config->stun_port) c.stun_port = config->stun_port;
        c.timeout_ms = config->timeout_ms <= 0 ? 750 : config->timeout_ms > 1000 ? 1000 : config->timeout_ms;
    }
    sockaddr_in server{};
    if (qarn_os_resolve_sockaddr(c.stun_host, c.stun_port, &server) != 0) return -2;
    uint8_t request[20] = {0x00, 0x01, 0x00, 0x00, 0x21, 0x12, 0xA4, 0x42};
    if (qarn_os_random_bytes(request + 8, 12) != 0) return -6;
    sockaddr_in local{};
    if (local_endpoint) {
        char host[256];
        uint16_t local_port = 0;
        // Port 0 binds any free port (a caller that has not bound its own socket yet).
        if (qarn_os_parse_hostport(local_endpoint, host, sizeof host, &local_port) != 0) return -1;
        if (qarn_os_resolve_sockaddr(host, local_port, &local) != 0) return -2;
    } else {
        qarn_os_resolve_sockaddr(nullptr, 0, &local);
    }
    int fd = qarn_os_socket_create_dgram();
    if (fd < 0) return -3;
    qarn_os_setsockopt_reuseaddr(fd, 1);
    if (qarn_os_set_nonblocking(fd) != 0) {
        qarn_os_socket_destroy(&fd);
        return -3;
    }
    if (qarn_os_bind(fd, &local) != 0) {
        qarn_os_socket_destroy(&fd);
        return -7;
    }
    const uint64_t start = qarn_os_monotonic_ms(), deadline = start + uint64_t(c.timeout_ms);
    uint64_t interval = 250;
    bool malformed = false;
    int result = 0;
    for (;;) {
        if (qarn_os_monotonic_ms() >= deadline) {
            result = malformed ? -5 : -4;
            break;
        }
        if (qarn_os_sendto(fd, request, sizeof request, &server) < 0) {
            result = -3;
            break;
        }
        const uint64_t sent_at = qarn_os_monotonic_ms();
        bool done = false;
        for (;;) {
            const uint64_t now = qarn_os_monotonic_ms();
            if (now >= deadline || now - sent_at >= interval) break;
            const uint64_t wait = std::min(interval - (now - sent_at), deadline - now);
            const int ready = qarn_os_poll_recv(fd, int(wait));
            if (ready < 0) {
                result = -3;
                done = true;
                break;
            }
            if (ready == 0) break;
            uint8_t buf[2048];
            sockaddr_in from{};
            int would_block = 0;
            const int n = qarn_os_recvfrom(fd, buf, sizeof buf, &from, &would_block);
            if (n < 0) {
                if (would_block) break;
                result = -3;
                done = true;
                break;
            }
            if (from.sin_addr.s_addr != server.sin_addr.s_addr || from.sin_port != server.sin_port) continue;
            const int parsed = qarn_stun_parse_binding_response_ex(buf, size_t(n), request + 8, address, port);
            if (parsed == 0) {
                result = 0;
                done = true;
                break;
            }
            if (parsed < 0) malformed = true;
        }
        if (done) break;
        interval = interval < uint64_t(c.timeout_ms) / 2 ? interval * 2 : uint64_t(c.timeout_ms);
    }
    qarn_os_socket_destroy(&fd);
    return result;
}

}  // namespace

void qarn_external_ipv4_config_init(QarnExternalIpv4Config* config) {
    if (!config) return;
    config->stun_host = QARN_STUN_DEFAULT_HOST;
    config->stun_port = 19302;
    config->timeout_ms = 750;
}

int qarn_stun_parse_binding_response_ex(const uint8_t* d, size_t length, const uint8_t txid[12], uint32_t* address,
                                        uint16_t* port) {
    if (!d || !txid || !address || length < 20 || be16(d) != 0x0101 || be32(d + 4) != kCookie) return -1;
    if (std::memcmp(d + 8, txid, 12) != 0) return 1;
    const size_t body = be16(d + 2);
    if (body % 4 || body != length - 20 || body == 0) return -1;
    bool have_xor = false, have_plain = false;
    uint32_t xor_addr = 0, plain_addr = 0;
    uint16_t xor_port = 0, plain_port = 0;
    size_t at = 20;
    while (length - at >= 4) {
        const uint16_t type = be16(d + at), len = be16(d + at + 2);
        const size_t padded = (size_t(len) + 3) & ~size_t(3);
        if (padded > length - at - 4) return -1;
        const uint8_t* v = d + at + 4;
        if (type == 0x0001 || type == 0x0020) {
            if (len != 8 || v[0] != 0 || v[1] != 1) return -1;
            uint16_t p = be16(v + 2);
            uint32_t a = be32(v + 4);
            if (type == 0x0020) {
                p ^= 0x2112;
                a ^= kCookie;
            }
            if ((a >> 24) < 1 || (a >> 24) > 223 || p == 0) return -1;
            if (type == 0x0020) {
                have_xor = true, xor_addr = a, xor_port = p;
            } else {
                have_plain = true, plain_addr = a, plain_port = p;
            }
        }
        at += 4 + padded;
    }
    if (at != length || (!have_xor && !have_plain)) return -1;
    *address = have_xor ? xor_addr : plain_addr;
    if (port) *port = have_xor ? xor_port : plain_port;
    return 0;
}

int qarn_stun_parse_binding_response(const uint8_t* d, size_t length, const uint8_t txid[12], uint32_t* address) {
    return qarn_stun_parse_binding_response_ex(d, length, txid, address, nullptr);
}

int qarn_external_ipv4_discover(const QarnExternalIpv4Config* config, char* out, size_t cap) {
    if (!out || cap == 0) return -1;
    out[0] = 0;
    uint32_t a = 0;
    uint16_t p = 0;
    const int rc = discover(config, nullptr, &a, &p);
    if (rc != 0) return rc;
    const int n = std::snprintf(out, cap, "%u.%u.%u.%u", a >> 24, (a >> 16) & 255, (a >> 8) & 255, a & 255);
    if (n < 0 || size_t(n) >= cap) {
        out[0] = 0;
        return -1;
    }
    return 0;
}

int qarn_external_udp_endpoint_discover(const QarnExternalIpv4Config* config, const char* local_endpoint, char* out,
                                        size_t cap) {
    if (!out || cap == 0) return -1;
    out[0] = 0;
    if (!local_endpoint || !*local_endpoint) return -1;
    uint32_t a = 0;
    uint16_t p = 0;
    const int rc = discover(config, local_endpoint, &a, &p);
    if (rc != 0) return rc;
    const int n = std::snprintf(out, cap, "%u.%u.%u.%u:%u", a >> 24, (a >> 16) & 255, (a >> 8) & 255, a & 255,
                                unsigned(p));
    if (n < 0 || size_t(n) >= cap) {
        out[0] = 0;
        return -1;
    }
    return 0;
}
