#include "net/transport/qarn_host_relay.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "net/qarn_text.h"
#include "net/transport/qarn_platform.h"

namespace {

constexpr int kProbeAttempts = 6;
constexpr uint64_t kProbeIntervalMs = 400;
constexpr uint64_t kPortRetryMs = 5000;
constexpr uint64_t kReprobeDirectMs = 45000;
constexpr uint64_t kReprobeFailMs = 20000;

void stop_probing(QarnHostRelay* r) {
    qarn_host_probe_close(&r->probe);
    r->status.probe_running = 0;
    r->status.probe_target[0] = 0;
    r->status.path[0] = 0;
    r->next_probe = 0;
}

void open_probe(QarnHostRelay* r) {
    if (qarn_host_probe_open(&r->probe, r->status.probe_target, kProbeAttempts) != 0) {
        r->next_probe = qarn_os_monotonic_ms() + kReprobeFailMs;
        return;
    }
    r->status.probe_running = 1;
}

void update_host(QarnHostRelay* r, const QarnHostRelayConfig* c) {
    r->status.role = 1;
    stop_probing(r);
    if (!r->port) {
        if (qarn_os_monotonic_ms() < r->port_retry) return;
        if (qarn_host_port_open(r, c->game_port, c->stun_endpoint, 1) != 0) {
            r->port_retry = qarn_os_monotonic_ms() + kPortRetryMs;
            r->status.port = QarnHostPortStatus{};
            std::snprintf(r->status.port.message, sizeof r->status.port.message, "UDP port %u is in use; retrying.",
                          unsigned(c->game_port));
            return;
        }
    }
    qarn_host_port_pump(r->port);
    qarn_host_port_status(r->port, &r->status.port);
    const QarnHostPortStatus& ps = r->status.port;
    if (!ps.done || !ps.endpoint[0] || std::strcmp(ps.endpoint, r->status.advertised) == 0) return;
    char json[160];
    std::snprintf(json, sizeof json, "{\"op\":\"set_host_endpoint\",\"host_endpoint\":\"%s\"}", ps.endpoint);
    if (c->send_json && c->send_json(json, c->user) == 0) qarn_put(r->status.advertised, ps.endpoint);
}

void update_guest(QarnHostRelay* r, const QarnHostRelayConfig* c) {
    r->status.role = 2;
    qarn_host_port_release(&r->port);
    r->status.advertised[0] = 0;
    if (!c->probe_target || !*c->probe_target) return stop_probing(r);
    char target[64];
    qarn_put(target, c->probe_target);
    if (std::strcmp(target, r->status.probe_target) != 0) {
        qarn_host_probe_close(&r->probe);
        r->status.probe_running = 0;
        r->status.path[0] = 0;
        qarn_put(r->status.probe_target, target);
        r->next_probe = 0;
        return open_probe(r);
    }
    if (!r->probe) {
        if (qarn_os_monotonic_ms() < r->next_probe) return;
        return open_probe(r);
    }
    const int result = qarn_host_probe_pump(r->probe);
    if (result == 0) return;
    qarn_host_probe_close(&r->probe);
    r->status.probe_running = 0;
    const char* path = result == 1 ? "direct" : "fail";
    char json[64];
    std::snprintf(json, sizeof json, "{\"op\":\"path_report\",\"path\":\"%s\"}", path);
    if (c->send_json && c->send_json(json, c->user) == 0) {
        qarn_put(r->status.path, path);
        r->status.path_reports++;
    }
    r->next_probe = qarn_os_monotonic_ms() + (result == 1 ? kReprobeDirectMs : kReprobeFailMs);
}

}  // namespace

QarnHostRelay* qarn_host_relay_create() { return new (std::nothrow) QarnHostRelay{}; }

void qarn_host_relay_update(QarnHostRelay* r, const QarnHostRelayConfig* c) {
    if (!r || !c) return;
    if (!c->enabled) {
        qarn_host_port_release(&r->port);
        stop_probing(r);
        r->status.role = 0;
        return;
    }
    if (c->is_host) {
        update_host(r, c);
    } else {
        update_guest(r, c);
    }
}

void qarn_host_relay_status(const QarnHostRelay* r, QarnHostRelayStatus* out) {
    if (!out) return;
    if (!r) {
        std::memset(out, 0, sizeof *out);
        return;
    }
    *out = r->status;
}

void qarn_host_relay_release_port(QarnHostRelay* r) {
    if (!r) return;
    qarn_host_port_release(&r->port);
    qarn_host_probe_close(&r->probe);
    r->status.probe_running = 0;
}

void qarn_host_relay_leave(QarnHostRelay* r) {
    if (!r) return;
    qarn_host_port_unmap_release(r);
    qarn_host_probe_close(&r->probe);
    r->port_retry = r->next_probe = 0;
    r->status = QarnHostRelayStatus{};
}

void qarn_host_relay_destroy(QarnHostRelay** r) {
    if (!r || !*r) return;
    qarn_host_relay_leave(*r);
    delete *r;
    *r = nullptr;
}

void qarn_host_relay_path_cleared(QarnHostRelay* r) {
    if (!r || r->status.role != 2 || r->status.probe_running || !r->status.path[0]) return;
    r->status.path[0] = 0;
    r->next_probe = 0;
}

int qarn_host_probe_open(QarnHostProbe** out, const char* target_endpoint, int attempts) {
    if (!out) return -1;
    char host[128];
    uint16_t port = 0;
    sockaddr_in target{};
    if (!target_endpoint || qarn_os_parse_hostport(target_endpoint, host, sizeof host, &port) != 0 || port == 0 ||
        qarn_os_resolve_sockaddr(host, port, &target) != 0)
        return -1;
    qarn_os_startup();
    int fd = qarn_os_udp_open(0);
    if (fd < 0) return -1;
    auto* p = new (std::nothrow) QarnHostProbe{};
    if (!p) {
        qarn_os_socket_destroy(&fd);
        return -1;
    }
    uint32_t nonce = 0;
    if (qarn_os_random_bytes(&nonce, sizeof nonce) != 0) nonce = 0;
    p->socket = fd;
    p->target = target;
    p->probe_length = size_t(std::snprintf(p->probe, sizeof p->probe, "%s%u", QARN_HOST_PROBE_PREFIX, nonce));
    p->answer_length =
        size_t(std::snprintf(p->answer, sizeof p->answer, "%s%u", QARN_HOST_PROBE_ANSWER_PREFIX, nonce));
    p->attempts_allowed = attempts > 0 ? attempts : kProbeAttempts;
    qarn_host_probe_close(out);
    *out = p;
    return 0;
}

int qarn_host_probe_pump(QarnHostProbe* p) {
    if (!p) return -1;
    char d[256];
    for (;;) {
        sockaddr_in from{};
        int would_block = 0;
        const int n = qarn_os_recvfrom(p->socket, d, sizeof d, &from, &would_block);
        if (n < 0) break;
        if (size_t(n) == p->answer_length && std::memcmp(d, p->answer, p->answer_length) == 0) return 1;
    }
    const uint64_t now = qarn_os_monotonic_ms();
    if (p->attempts_sent > 0 && now < p->next_send) return 0;
    if (p->attempts_sent >= p->attempts_allowed) return -1;
    qarn_os_sendto(p->socket, p->probe, p->probe_length, &p->target);
    p->attempts_sent++;
    p->next_send = now + kProbeIntervalMs;
    return 0;
}

void qarn_host_probe_close(QarnHostProbe** p) {
    if (!p || !*p) return;
    int fd = (*p)->socket;
    qarn_os_socket_destroy(&fd);
    delete *p;
    *p = nullptr;
}
