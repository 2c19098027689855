#include "net/transport/qarn_address.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <sys/socket.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "net/transport/qarn_platform.h"

namespace {

struct Ranked {
    uint32_t address;
    std::string iface;
    int primary;
    int klass;
};

int address_class(uint32_t a) {
    if ((a >> 24) == 10 || (a >> 20) == 0xAC1 || (a >> 16) == 0xC0A8) return 0;  // private
    if ((a >> 22) == (0x64400000u >> 22)) return 1;                              // shared address space
    if ((a >> 16) == 0xA9FE) return 3;                                            // link-local
    if ((a >> 24) == 127) return 4;                                               // loopback
    return 2;                                                                     // public
}

// The source address of the default route: connecting a datagram socket sends nothing.
uint32_t primary_address() {
    int fd = qarn_os_socket_create_dgram();
    if (fd < 0) return 0;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(53);
    to.sin_addr.s_addr = htonl(0x01010101u);
    uint32_t result = 0;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) {
        sockaddr_in local{};
        socklen_t len = sizeof local;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) == 0) result = ntohl(local.sin_addr.s_addr);
    }
    qarn_os_socket_destroy(&fd);
    return result;
}

bool bind_test(int port) {
    int fd = qarn_os_socket_create_dgram();
    if (fd < 0) return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(uint16_t(port));
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    const bool ok = qarn_os_bind(fd, &addr) == 0;
    qarn_os_socket_destroy(&fd);
    return ok;
}

}  // namespace

int qarn_ipv4_normalize_candidates(const QarnIpv4RawEntry* entries, size_t count, uint32_t primary,
                                   QarnIpv4Candidate* out, int cap) {
    if ((!entries && count > 0) || (!out && cap > 0) || count > size_t(INT_MAX)) return -1;
    std::vector<Ranked> ranked;
    ranked.reserve(count);
    for (size_t i = 0; i < count; i++) {
        const uint32_t a = entries[i].address;
        if ((a >> 24) == 0 || (a >> 24) >= 224) continue;
        const char* name = entries[i].iface && *entries[i].iface ? entries[i].iface : "Unnamed interface";
        ranked.push_back({a, std::string(name).substr(0, 127), primary != 0 && a == primary, address_class(a)});
    }
    std::sort(ranked.begin(), ranked.end(), [](const Ranked& x, const Ranked& y) {
        if (x.primary != y.primary) return x.primary > y.primary;
        if (x.klass != y.klass) return x.klass < y.klass;
        if (x.address != y.address) return x.address < y.address;
        return x.iface < y.iface;  // byte-wise
    });
    int written = 0;
    for (size_t i = 0; i < ranked.size(); i++) {
        if (i > 0 && ranked[i].address == ranked[i - 1].address) continue;
        if (written < cap) {
            const uint32_t a = ranked[i].address;
            std::snprintf(out[written].address, sizeof out[written].address, "%u.%u.%u.%u", a >> 24, (a >> 16) & 255,
                          (a >> 8) & 255, a & 255);
            std::snprintf(out[written].iface, sizeof out[written].iface, "%s", ranked[i].iface.c_str());
        }
        written++;
    }
    return written;
}

int qarn_ipv4_enumerate(QarnIpv4Candidate* out, int cap) {
    if (!out && cap > 0) return -1;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return -1;
    std::vector<QarnIpv4RawEntry> raw;
    raw.reserve(16);
    for (ifaddrs* i = list; i; i = i->ifa_next) {
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET || !(i->ifa_flags & IFF_UP)) continue;
        const auto* sin = reinterpret_cast<const sockaddr_in*>(i->ifa_addr);
        raw.push_back({ntohl(sin->sin_addr.s_addr), i->ifa_name});
    }
    const int result = qarn_ipv4_normalize_candidates(raw.data(), raw.size(), primary_address(), out, cap);
    freeifaddrs(list);
    return result;
}

int qarn_udp_port_available(int port) {
    if (port < 1 || port > 65535) return 0;
    return bind_test(port) ? 1 : 0;
}

int qarn_udp_find_free_port(int first_port, int span) {
    if (first_port < 1 || first_port > 65535) first_port = 7777;
    if (span <= 0) span = 32;
    for (int i = 0; i < span && first_port + i <= 65535; i++)
        if (bind_test(first_port + i)) return first_port + i;
    return -1;
}

int qarn_endpoint_set_port(char* text, size_t cap, int port) {
    if (!text || cap <= 3 || port < 1 || port > 65535) return -1;
    char host[64];
    uint16_t old_port = 0;
    if (qarn_os_parse_hostport(text, host, sizeof host, &old_port) == 0 && host[0]) {
        // parsed: an empty host part was already written as the wildcard address
    } else if (text[0] && text[0] != ':') {
        const char* colon = std::strrchr(text, ':');
        size_t n = colon ? size_t(colon - text) : std::strlen(text);
        n = std::min<size_t>(n, 63);
        std::memcpy(host, text, n);
        host[n] = 0;
        if (!host[0]) std::strcpy(host, "0.0.0.0");
    } else {
        std::strcpy(host, "0.0.0.0");
    }
    const int n = std::snprintf(text, cap, "%s:%d", host, port);
    return (n >= 0 && size_t(n) < cap) ? 0 : -1;
}
