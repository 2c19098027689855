// The one datagram carrier under a session: a UDP socket to one peer (or waiting to learn it), a UDP socket on which
// a host collects guests and relays between them (the LAN hub), one ICE agent, or a hub of ICE agents. It moves
// whole datagrams; framing and checksums are the protocol's.
#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>

#include "net/qarn_input.h"

struct QarnIceAgent;
struct QarnNetsim;

using QarnAgentSendFn = int (*)(QarnIceAgent* agent, const uint8_t* data, size_t length);
// 0 when one datagram was delivered (its length in *length), anything else when there is none.
using QarnAgentRecvFn = int (*)(QarnIceAgent* agent, uint8_t* buf, size_t cap, size_t* length);

enum QarnTransportMode : int32_t {
    QARN_TRANSPORT_NONE = 0,
    QARN_TRANSPORT_UDP = 1,
    QARN_TRANSPORT_ICE = 2,
    QARN_TRANSPORT_ICE_HUB = 3,
};

struct QarnTransport {
    int32_t mode;
    int32_t socket;
    sockaddr_in peer;
    sockaddr_in pending_peer;
    int32_t peer_known;
    int32_t pending;
    int32_t learn;
    int32_t hub;
    int32_t slot_present[QARN_MAX_SLOTS];
    sockaddr_in slot_addr[QARN_MAX_SLOTS];
    QarnAgentSendFn send_op;
    QarnAgentRecvFn recv_op;
    QarnIceAgent* agent;
    QarnIceAgent* hub_agents[QARN_MAX_SLOTS];
    int32_t rr_start;
    QarnNetsim* sim;
    int32_t sim_tried;
    // The LAN hub's session: only datagrams that carry its magic, a valid checksum and its session id are relayed
    // and register their sender's address.
    uint32_t hub_magic;
    uint32_t hub_session_id;
    // Datagrams the LAN hub delivered but did not relay or register because they failed that check.
    uint32_t unverified;
};

void qarn_transport_init(QarnTransport* t);
void qarn_transport_shutdown(QarnTransport* t);
int qarn_transport_start_lan(QarnTransport* t, const char* bind_endpoint, const char* peer_endpoint);
int qarn_transport_start_lan_hub(QarnTransport* t, const char* bind_endpoint, uint32_t magic, uint32_t session_id);
int qarn_transport_start_ice_hub(QarnTransport* t, QarnAgentSendFn send_op, QarnAgentRecvFn recv_op,
                                 QarnIceAgent* const agents[QARN_MAX_SLOTS]);
int qarn_transport_send(QarnTransport* t, const uint8_t* data, size_t length);
// The length of one datagram, 0 when nothing is waiting, -1 on error.
int qarn_transport_recv(QarnTransport* t, uint8_t* buf, size_t cap);
void qarn_transport_accept_pending_peer(QarnTransport* t);
// The local port of a mode-1 socket (host order), 0 when there is none.
uint16_t qarn_transport_local_port(const QarnTransport* t);
