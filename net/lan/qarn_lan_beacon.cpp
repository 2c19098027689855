#include "net/lan/qarn_lan_beacon.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "net/transport/qarn_platform.h"

namespace {

// Copies at most `max` characters, turning CR and LF into blanks.
void clean_copy(char* dst, size_t dst_cap, const char* src, size_t max) {
    size_t n = 0;
    for (; src && src[n] && n < max && n + 1 < dst_cap; n++) dst[n] = (src[n] == '\r' || src[n] == '\n') ? ' ' : src[n];
    dst[n] = 0;
}

void cut_copy(char* dst, size_t dst_cap, const std::string& src, size_t max) {
    const size_t n = std::min({src.size(), max, dst_cap - 1});
    std::memcpy(dst, src.data(), n);
    dst[n] = 0;
}

int open_socket(uint16_t bind_port, bool reuse) {
    int fd = qarn_os_socket_create_dgram();
    if (fd < 0) return -1;
    if (reuse) qarn_os_setsockopt_reuseaddr(fd, 1);
    qarn_os_setsockopt_broadcast(fd, 1);
    sockaddr_in addr{};
    qarn_os_resolve_sockaddr(nullptr, bind_port, &addr);
    if (qarn_os_bind(fd, &addr) != 0 || qarn_os_set_nonblocking(fd) != 0) {
        qarn_os_socket_destroy(&fd);
        return -1;
    }
    return fd;
}

bool fresh(uint64_t heard, uint64_t now) { return heard && now >= heard ? now - heard <= 5000 : heard != 0; }

}  // namespace

bool qarn_lan_endpoint_is_private(const char* endpoint) {
    if (!endpoint) return false;
    unsigned a, b, c, d;
    int port, used = 0;
    if (std::sscanf(endpoint, "%u.%u.%u.%u:%d%n", &a, &b, &c, &d, &port, &used) != 5 || endpoint[used] != 0) return false;
    if (a > 255 || b > 255 || c > 255 || d > 255 || port < 1 || port > 65535) return false;
    return a == 10 || (a == 172 && b >= 16 && b <= 31) || (a == 192 && b == 168);
}

int qarn_lan_beacon_format(const QarnLanRoom* room, char* out, size_t cap) {
    if (!room || !out || cap < 32 || !room->room_id[0] || !qarn_lan_endpoint_is_private(room->endpoint)) return -1;
    char id[40], name[64], extra1[32], extra2[64];
    clean_copy(id, sizeof id, room->room_id, 39);
    clean_copy(name, sizeof name, room->name, 63);
    clean_copy(extra1, sizeof extra1, room->extra1, 31);
    clean_copy(extra2, sizeof extra2, room->extra2, 63);
    const int n = std::snprintf(out, cap, "%s\nANNOUNCE\n%s\n%s\n%s\n%s\n%s\npw=%d players=%d max=%d started=%d\n",
                                "QARNBC1", id, room->endpoint, name, extra1, extra2, room->password ? 1 : 0,
                                room->players, room->max_players, room->started ? 1 : 0);
    return n < 0 || size_t(n) >= cap ? -1 : n;
}

int qarn_lan_beacon_publish_open(QarnLanBeacon** out, uint16_t port) {
    if (!out) return -1;
    *out = nullptr;
    auto* b = new (std::nothrow) QarnLanBeacon();
    if (!b) return -1;
    b->socket = open_socket(0, false);
    if (b->socket < 0) {
        delete b;
        return -1;
    }
    b->port = port ? port : QARN_LAN_BEACON_PORT;
    b->announcer = 1;
    *out = b;
    return 0;
}

int qarn_lan_beacon_publish_set_room(QarnLanBeacon* b, const QarnLanRoom* room) {
    if (!b) return -1;
    b->announced = QarnLanRoom{};
    if (!room || !room->room_id[0] || !qarn_lan_endpoint_is_private(room->endpoint)) return -1;
    b->announced = *room;
    b->next_announce_ms = 0;
    return 0;
}

int qarn_lan_beacon_publish_set(QarnLanBeacon* b, const char* room_id, const char* endpoint, const char* name) {
    QarnLanRoom room{};
    cut_copy(room.room_id, sizeof room.room_id, room_id ? room_id : "", 39);
    cut_copy(room.endpoint, sizeof room.endpoint, endpoint ? endpoint : "", 63);
    cut_copy(room.name, sizeof room.name, name ? name : "", 63);
    return qarn_lan_beacon_publish_set_room(b, &room);
}

int qarn_lan_beacon_publish_tick(QarnLanBeacon* b) {
    if (!b || !b->announcer || b->socket < 0) return -1;
    if (!b->announced.room_id[0]) return 0;
    const uint64_t now = qarn_os_monotonic_ms();
    if (b->next_announce_ms && now < b->next_announce_ms) return 0;
    char text[512];
    const int n = qarn_lan_beacon_format(&b->announced, text, sizeof text);
    if (n < 0) return -1;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(b->port);
    to.sin_addr.s_addr = htonl(INADDR_BROADCAST);
    if (qarn_os_sendto(b->socket, text, size_t(n), &to) < 0) return -1;
    b->next_announce_ms = now + 1000;
    return 0;
}

int qarn_lan_beacon_listen_open(QarnLanBeacon** out, uint16_t port) {
    if (!out) return -1;
    *out = nullptr;
    auto* b = new (std::nothrow) QarnLanBeacon();
    if (!b) return -1;
    b->socket = open_socket(port, true);
    if (b->socket < 0) {
        delete b;
        return -1;
    }
    b->port = qarn_os_local_port(b->socket);
    *out = b;
    return 0;
}

int qarn_lan_beacon_listen_inject(QarnLanBeacon* b, const char* text, size_t length) {
    if (!b || b->announcer || !text) return 0;
    const std::string data(text, strnlen(text, std::min<size_t>(length, 511)));
    std::vector<std::string> lines;
    size_t at = 0;
    while (at <= data.size() && lines.size() < 9) {
        size_t nl = data.find('\n', at);
        if (nl == std::string::npos) nl = data.size();
        std::string line = data.substr(at, nl - at);
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
        lines.push_back(line);
        at = nl + 1;
    }
    if (lines.size() < 4 || lines[0] != "QARNBC1" || lines[1] != "ANNOUNCE" || lines[2].empty() ||
        !qarn_lan_endpoint_is_private(lines[3].c_str()))
        return 0;
    QarnLanRoom room{};
    cut_copy(room.room_id, sizeof room.room_id, lines[2], 39);
    cut_copy(room.endpoint, sizeof room.endpoint, lines[3], 63);
    if (lines.size() > 4) cut_copy(room.name, sizeof room.name, lines[4], 63);
    if (lines.size() > 5) cut_copy(room.extra1, sizeof room.extra1, lines[5], 31);
    if (lines.size() > 6) cut_copy(room.extra2, sizeof room.extra2, lines[6], 63);
    int pw, players, max, started;
    if (lines.size() > 7 &&
        std::sscanf(lines[7].c_str(), "pw=%d players=%d max=%d started=%d", &pw, &players, &max, &started) == 4) {
        room.password = pw ? 1 : 0;
        room.players = players;
        room.max_players = max;
        room.started = started ? 1 : 0;
    }
    int slot = -1;
    for (int i = 0; i < QARN_LAN_ROOMS && slot < 0; i++)
        if (std::strcmp(b->rooms[i].room_id, room.room_id) == 0) slot = i;
    for (int i = 0; i < QARN_LAN_ROOMS && slot < 0; i++)
        if (!b->rooms[i].room_id[0]) slot = i;
    if (slot < 0) {
        slot = 0;
        for (int i = 1; i < QARN_LAN_ROOMS; i++)
            if (b->heard_ms[i] < b->heard_ms[slot]) slot = i;
    }
    b->rooms[slot] = room;
    const uint64_t now = qarn_os_monotonic_ms();
    b->heard_ms[slot] = now ? now : 1;
    return 1;
}

int qarn_lan_beacon_listen_pump(QarnLanBeacon* b) {
    if (!b || b->announcer || b->socket < 0) return 0;
    int taken = 0;
    char buf[512];
    for (;;) {
        const int n = qarn_os_recvfrom(b->socket, buf, 511, nullptr, nullptr);
        if (n < 0) break;
        buf[n] = 0;
        taken += qarn_lan_beacon_listen_inject(b, buf, size_t(n));
    }
    return taken;
}

int qarn_lan_beacon_lookup(QarnLanBeacon* b, const char* room_id, char* endpoint, size_t cap) {
    if (!b || !room_id || !room_id[0]) return 0;
    const uint64_t now = qarn_os_monotonic_ms();
    for (int i = 0; i < QARN_LAN_ROOMS; i++) {
        const QarnLanRoom& r = b->rooms[i];
        if (std::strcmp(r.room_id, room_id) != 0 || !fresh(b->heard_ms[i], now) || !r.endpoint[0]) continue;
        if (endpoint && cap) std::snprintf(endpoint, cap, "%s", r.endpoint);
        return 1;
    }
    return 0;
}

int qarn_lan_beacon_count(QarnLanBeacon* b) {
    if (!b) return 0;
    const uint64_t now = qarn_os_monotonic_ms();
    int n = 0;
    for (int i = 0; i < QARN_LAN_ROOMS; i++) n += b->rooms[i].room_id[0] && fresh(b->heard_ms[i], now);
    return n;
}

int qarn_lan_beacon_get(QarnLanBeacon* b, int index, QarnLanRoom* out) {
    if (!b || index < 0) return 0;
    const uint64_t now = qarn_os_monotonic_ms();
    for (int i = 0; i < QARN_LAN_ROOMS; i++) {
        if (!b->rooms[i].room_id[0] || !fresh(b->heard_ms[i], now)) continue;
        if (index-- == 0) {
            if (out) *out = b->rooms[i];
            return 1;
        }
    }
    return 0;
}

void qarn_lan_beacon_close(QarnLanBeacon** b) {
    if (!b || !*b) return;
    int fd = (*b)->socket;
    qarn_os_socket_destroy(&fd);
    delete *b;
    *b = nullptr;
}

int qarn_rtt_probe_open(QarnRttProbe** out, const char* bind_endpoint) {
    if (!out) return -1;
    *out = nullptr;
    sockaddr_in addr{};
    if (bind_endpoint && *bind_endpoint) {
        char host[256];
        uint16_t port = 0;
        if (qarn_os_parse_hostport(bind_endpoint, host, sizeof host, &port) != 0 || port == 0 ||
            qarn_os_resolve_sockaddr(host, port, &addr) != 0)
            return -1;
    } else {
        qarn_os_resolve_sockaddr(nullptr, 0, &addr);
    }
    int fd = qarn_os_socket_create_dgram();
    if (fd < 0) return -1;
    qarn_os_setsockopt_reuseaddr(fd, 1);
    if (qarn_os_bind(fd, &addr) != 0 || qarn_os_set_nonblocking(fd) != 0) {
        qarn_os_socket_destroy(&fd);
        return -1;
    }
    auto* p = new (std::nothrow) QarnRttProbe();
    if (!p) {
        qarn_os_socket_destroy(&fd);
        return -1;
    }
    p->socket = fd;
    *out = p;
    return 0;
}

int qarn_rtt_probe_set_peer(QarnRttProbe* p, const char* peer_endpoint) {
    if (!p) return -1;
    p->peer_known = 0;
    std::memset(&p->peer, 0, sizeof p->peer);
    if (!peer_endpoint || !*peer_endpoint) return 0;
    char host[256];
    uint16_t port = 0;
    if (qarn_os_parse_hostport(peer_endpoint, host, sizeof host, &port) != 0 || port == 0 ||
        qarn_os_resolve_sockaddr(host, port, &p->peer) != 0)
        return -1;
    p->peer_known = 1;
    return 0;
}

int qarn_rtt_probe_peer_known(const QarnRttProbe* p) { return p && p->peer_known ? 1 : 0; }

int qarn_rtt_probe_ping_ts(QarnRttProbe* p, uint64_t* stamp) {
    if (!p || p->socket < 0 || !p->peer_known) return -1;
    const uint64_t now = qarn_os_monotonic_ms();
    char text[64];
    const int n = std::snprintf(text, sizeof text, "QARNDJ1\nPING\n%llu\n", (unsigned long long)now);
    if (qarn_os_sendto(p->socket, text, size_t(n), &p->peer) < 0) return -1;
    if (stamp) *stamp = now;
    return 0;
}

int qarn_rtt_probe_ping(QarnRttProbe* p) { return qarn_rtt_probe_ping_ts(p, nullptr); }

int qarn_rtt_probe_pump_ex(QarnRttProbe* p, uint32_t* rtt_ms, uint64_t* pong_stamp) {
    return qarn_rtt_probe_pump_from(p, rtt_ms, pong_stamp, nullptr);
}

int qarn_rtt_probe_pump_from(QarnRttProbe* p, uint32_t* rtt_ms, uint64_t* pong_stamp, sockaddr_in* replier) {
    if (!p || p->socket < 0) return -1;
    char buf[257];
    for (;;) {
        sockaddr_in from{};
        int would_block = 0;
        const int n = qarn_os_recvfrom(p->socket, buf, 256, &from, &would_block);
        if (n < 0) return would_block ? 0 : -1;
        if (n == 0) continue;
        buf[n] = 0;
        std::vector<std::string> lines;
        std::string all(buf, size_t(n));
        size_t at = 0;
        while (at < all.size() && lines.size() < 3) {
            size_t nl = all.find('\n', at);
            if (nl == std::string::npos) nl = all.size();
            lines.push_back(all.substr(at, nl - at));
            at = nl + 1;
        }
        if (lines.size() < 2 || lines[0] != "QARNDJ1") continue;
        if (lines[1] == "PING") {
            const std::string stamp = lines.size() > 2 ? lines[2] : "0";
            if (stamp.size() < 241) {
                const std::string pong = "QARNDJ1\nPONG\n" + stamp + "\n";
                qarn_os_sendto(p->socket, pong.data(), pong.size(), &from);
            }
            if (!p->peer_known) {
                p->peer = from;
                p->peer_known = 1;
            }
        } else if (lines[1] == "PONG" && lines.size() > 2 && !lines[2].empty()) {
            char* end = nullptr;
            const unsigned long long stamp = std::strtoull(lines[2].c_str(), &end, 10);
            if (end == lines[2].c_str()) continue;
            if (pong_stamp) *pong_stamp = stamp;
            if (replier) *replier = from;
            if (!rtt_ms) continue;
            const uint64_t now = qarn_os_monotonic_ms();
            if (now < stamp) continue;  // a stamp from the future measures nothing
            const uint64_t rtt = now - stamp;
            *rtt_ms = uint32_t(rtt > 60000 ? 60000 : rtt);
            return 1;
        }
    }
}

int qarn_rtt_probe_pump(QarnRttProbe* p, uint32_t* rtt_ms) { return qarn_rtt_probe_pump_ex(p, rtt_ms, nullptr); }

void qarn_rtt_probe_close(QarnRttProbe** p) {
    if (!p || !*p) return;
    int fd = (*p)->socket;
    qarn_os_socket_destroy(&fd);
    delete *p;
    *p = nullptr;
}

int qarn_rtt_probe_once(const char* peer_endpoint, int timeout_ms, uint32_t* rtt_ms) {
    QarnRttProbe* p = nullptr;
    if (qarn_rtt_probe_open(&p, nullptr) != 0) return 0;
    int result = 0;
    if (qarn_rtt_probe_set_peer(p, peer_endpoint) == 0 && p->peer_known && qarn_rtt_probe_ping(p) == 0) {
        const uint64_t start = qarn_os_monotonic_ms();
        const uint64_t limit = uint64_t(timeout_ms < 1 ? 1 : timeout_ms);
        while (qarn_os_monotonic_ms() - start < limit) {
            if (qarn_rtt_probe_pump(p, rtt_ms) == 1) {
                result = 1;
                break;
            }
            qarn_os_poll_recv(p->socket, 5);
        }
    }
    qarn_rtt_probe_close(&p);
    return result;
}
