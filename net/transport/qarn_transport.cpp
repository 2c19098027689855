#include "net/transport/qarn_transport.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstring>

#include "net/transport/qarn_netsim.h"
#include "net/transport/qarn_platform.h"
#include "net/transport/qarn_protocol.h"

namespace {

bool same_addr(const sockaddr_in& a, const sockaddr_in& b) {
    return a.sin_port == b.sin_port && a.sin_addr.s_addr == b.sin_addr.s_addr;
}

int bind_socket(QarnTransport* t, const char* bind_endpoint) {
    qarn_transport_shutdown(t);
    char host[256];
    uint16_t port = 0;
    sockaddr_in addr{};
    if (!bind_endpoint || qarn_os_parse_hostport(bind_endpoint, host, sizeof host, &port) != 0) return -1;
    if (qarn_os_resolve_sockaddr(host, port, &addr) != 0) return -1;
    qarn_os_startup();
    int fd = qarn_os_socket_create_dgram();
    if (fd < 0) return -1;
    qarn_os_setsockopt_reuseaddr(fd, 1);
    qarn_os_setsockopt_recvbuf(fd, 262144);
    if (qarn_os_bind(fd, &addr) != 0 || qarn_os_set_nonblocking(fd) != 0) {
        qarn_os_socket_destroy(&fd);
        return -1;
    }
    t->socket = fd;
    t->mode = QARN_TRANSPORT_UDP;
    return 0;
}

// The sender slot a hub datagram claims, or -1 for the types that carry none in byte 10.
int claimed_slot(const uint8_t* d, size_t length) {
    if (length <= 13) return -1;
    const uint16_t type = uint16_t(d[4] | d[5] << 8);
    if (type == QARN_MSG_START || type == QARN_MSG_DELAY_SYNC) return -1;
    return d[10];
}

int recv_raw(QarnTransport* t, uint8_t* buf, size_t cap, sockaddr_in* from, int* have_from) {
    *have_from = 0;
    switch (t->mode) {
        case QARN_TRANSPORT_UDP: {
            if (t->socket < 0) return -1;
            for (;;) {
                sockaddr_in src{};
                int would_block = 0;
                const int n = qarn_os_recvfrom(t->socket, buf, cap, &src, &would_block);
                if (n < 0) return would_block ? 0 : -1;
                if (!t->hub) {
                    if (t->peer_known && !same_addr(src, t->peer)) continue;
                    *from = src;
                    *have_from = 1;
                    return n;
                }
                const size_t len = size_t(n) < cap ? size_t(n) : cap;
                // Only datagrams of this session are relayed or move a seat: a stranger can neither make the hub
                // multiply its traffic nor take a guest's seat. A verified sender's newest address wins, so a guest
                // whose port changes (restart, NAT rebinding) keeps its seat. Everything is still delivered; the
                // session rejects and logs what it cannot use.
                if (len <= 13 || qarn_proto_check_envelope(buf, len, t->hub_magic, t->hub_session_id) != 0) {
                    t->unverified++;
                } else {
                    const int slot = claimed_slot(buf, len);
                    if (slot >= QARN_MAX_SLOTS) {
                        t->unverified++;
                    } else {
                        if (slot >= 0) {
                            t->slot_addr[slot] = src;
                            t->slot_present[slot] = 1;
                            t->peer_known = 1;
                        }
                        for (int s = 0; s < QARN_MAX_SLOTS; s++)
                            if (t->slot_present[s] && !same_addr(t->slot_addr[s], src))
                                qarn_os_sendto(t->socket, buf, len, &t->slot_addr[s]);
                    }
                }
                *from = src;
                *have_from = 1;
                return n;
            }
        }
        case QARN_TRANSPORT_ICE: {
            if (!t->recv_op) return -1;
            size_t length = 0;
            if (t->recv_op(t->agent, buf, cap, &length) != 0) return 0;
            return int(length);
        }
        case QARN_TRANSPORT_ICE_HUB: {
            if (!t->recv_op) return -1;
            for (int i = 0; i < QARN_MAX_SLOTS; i++) {
                const int slot = (t->rr_start + i) % QARN_MAX_SLOTS;
                if (slot == 0 || !t->hub_agents[slot]) continue;
                size_t length = 0;
                while (t->recv_op(t->hub_agents[slot], buf, cap, &length) == 0) {
                    if (length <= 13) continue;  // too short to be a session datagram
                    t->slot_present[slot] = 1;
                    t->peer_known = 1;
                    for (int s = 1; s < QARN_MAX_SLOTS; s++)
                        if (s != slot && t->hub_agents[s]) t->send_op(t->hub_agents[s], buf, length);
                    t->rr_start = (slot + 1) % QARN_MAX_SLOTS;
                    return int(length);
                }
            }
            return 0;
        }
        default: return 0;
    }
}

void pending_peer_rule(QarnTransport* t, const sockaddr_in& from, int have_from) {
    if (have_from && t->mode == QARN_TRANSPORT_UDP && !t->hub && t->learn && !t->peer_known) {
        t->pending_peer = from;
        t->pending = 1;
    }
}

}  // namespace

void qarn_transport_init(QarnTransport* t) {
    if (!t) return;
    std::memset(t, 0, sizeof *t);
    t->socket = -1;
}

void qarn_transport_shutdown(QarnTransport* t) {
    if (!t) return;
    if (t->mode == QARN_TRANSPORT_UDP) qarn_os_socket_destroy(&t->socket);
    qarn_netsim_destroy(t->sim);
    qarn_transport_init(t);
}

int qarn_transport_start_lan(QarnTransport* t, const char* bind_endpoint, const char* peer_endpoint) {
    if (!t || bind_socket(t, bind_endpoint) != 0) return -1;
    if (!peer_endpoint || !*peer_endpoint) {
        t->learn = 1;
        return 0;
    }
    char host[256];
    uint16_t port = 0;
    if (qarn_os_parse_hostport(peer_endpoint, host, sizeof host, &port) != 0 || port == 0 ||
        qarn_os_resolve_sockaddr(host, port, &t->peer) != 0) {
        qarn_transport_shutdown(t);
        return -1;
    }
    t->peer_known = 1;
    return 0;
}

int qarn_transport_start_lan_hub(QarnTransport* t, const char* bind_endpoint, uint32_t magic, uint32_t session_id) {
    if (!t || bind_socket(t, bind_endpoint) != 0) return -1;
    t->hub = 1;
    t->hub_magic = magic;
    t->hub_session_id = session_id;
    return 0;
}

int qarn_transport_start_ice_hub(QarnTransport* t, QarnAgentSendFn send_op, QarnAgentRecvFn recv_op,
                                 QarnIceAgent* const agents[QARN_MAX_SLOTS]) {
    if (!t || !send_op || !recv_op || !agents) return -1;
    qarn_transport_shutdown(t);
    int any = 0;
    for (int s = 1; s < QARN_MAX_SLOTS; s++) {
        t->hub_agents[s] = agents[s];
        any |= agents[s] != nullptr;
    }
    if (!any) return -1;
    t->mode = QARN_TRANSPORT_ICE_HUB;
    t->send_op = send_op;
    t->recv_op = recv_op;
    t->hub = 1;
    return 0;
}

int qarn_transport_send(QarnTransport* t, const uint8_t* data, size_t length) {
    if (!t || !data || length == 0) return -1;
    switch (t->mode) {
        case QARN_TRANSPORT_UDP: {
            if (t->socket < 0) return -1;
            if (!t->hub) return t->peer_known ? qarn_os_sendto(t->socket, data, length, &t->peer) : -1;
            int result = 0;
            for (int s = 1; s < QARN_MAX_SLOTS; s++) {
                if (!t->slot_present[s]) continue;
                const int n = qarn_os_sendto(t->socket, data, length, &t->slot_addr[s]);
                if (n >= 0) result = n;
            }
            return result;
        }
        case QARN_TRANSPORT_ICE: return t->send_op ? t->send_op(t->agent, data, length) : -1;
        case QARN_TRANSPORT_ICE_HUB: {
            if (!t->send_op) return -1;
            int result = 0;
            for (int s = 1; s < QARN_MAX_SLOTS; s++) {
                if (!t->hub_agents[s]) continue;
                const int n = t->send_op(t->hub_agents[s], data, length);
                if (n >= 0) result = n;
            }
            return result;
        }
        default: return -1;
    }
}

int qarn_transport_recv(QarnTransport* t, uint8_t* buf, size_t cap) {
    if (!t || !buf || cap == 0) return -1;
    sockaddr_in from{};
    int have_from = 0;
    if (t->mode == QARN_TRANSPORT_ICE_HUB) return recv_raw(t, buf, cap, &from, &have_from);
    if (!t->sim_tried) {
        t->sim_tried = 1;
        t->sim = qarn_netsim_create();
    }
    if (!t->sim) {
        const int n = recv_raw(t, buf, cap, &from, &have_from);
        if (n > 0) pending_peer_rule(t, from, have_from);
        return n;
    }
    qarn_netsim_heartbeat(t->sim);
    uint8_t work[QARN_DATAGRAM_MAX];
    int raw;
    for (;;) {
        raw = recv_raw(t, work, sizeof work, &from, &have_from);
        if (raw <= 0) break;
        const size_t len = size_t(raw) < sizeof work ? size_t(raw) : sizeof work;
        if (qarn_netsim_hold(t->sim, work, len, have_from ? &from : nullptr)) continue;
        if (len <= cap) {
            std::memcpy(buf, work, len);
            pending_peer_rule(t, from, have_from);
            return int(len);
        }
        break;  // too large for the caller: discarded, the due path runs
    }
    sockaddr_in due_from{};
    int due;
    // A datagram held before the peer was fixed may come from a sender that is no longer accepted.
    while ((due = qarn_netsim_due(t->sim, buf, cap, &due_from)) > 0 && t->mode == QARN_TRANSPORT_UDP && !t->hub &&
           t->peer_known && due_from.sin_family == AF_INET && !same_addr(due_from, t->peer)) {
    }
    if (due > 0) {
        pending_peer_rule(t, due_from, due_from.sin_family == AF_INET);
        return due;
    }
    return raw < 0 ? -1 : 0;
}

void qarn_transport_accept_pending_peer(QarnTransport* t) {
    if (!t || t->mode != QARN_TRANSPORT_UDP || t->hub || !t->learn || t->peer_known || !t->pending) return;
    t->peer = t->pending_peer;
    t->peer_known = 1;
    t->pending = 0;
}

uint16_t qarn_transport_local_port(const QarnTransport* t) {
    if (!t || t->mode != QARN_TRANSPORT_UDP) return 0;
    return qarn_os_local_port(t->socket);
}
