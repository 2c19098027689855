// The link simulator under the transport's receive path: delays, jitters and drops received datagrams to imitate a
// bad network on this side of the link. Switched on by QARN_SIM_LATENCY_MS / QARN_SIM_LOSS_PCT (with
// QARN_SIM_JITTER_MS and QARN_SIM_SEED); the same seed and settings give the same drops and delays.
#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>

#include "net/transport/qarn_protocol.h"

constexpr int QARN_NETSIM_SLOTS = 256;
constexpr uint32_t QARN_NETSIM_LATENCY_CEILING_MS = 2000;
constexpr uint32_t QARN_NETSIM_LOSS_MAX_PCT = 90;
constexpr uint32_t QARN_NETSIM_DEFAULT_SEED = 0x5EED1234u;

struct QarnNetsimHold {
    uint8_t data[QARN_DATAGRAM_MAX];
    uint32_t length;
    uint64_t due_ms;
    sockaddr_in sender;
    int32_t in_use;
};

struct QarnNetsim {
    uint32_t latency_ms;
    uint32_t jitter_ms;
    uint32_t loss_pct;
    uint32_t rng;
    uint64_t next_heartbeat_ms;
    uint64_t held;
    uint64_t overflow;
    uint64_t dropped;
    uint32_t queue_depth;
    uint32_t peak_queue_depth;
    QarnNetsimHold slots[QARN_NETSIM_SLOTS];
};

// Reads the environment each call; null when neither latency nor loss is set, or the latency is above the ceiling.
QarnNetsim* qarn_netsim_create(void);
void qarn_netsim_destroy(QarnNetsim* sim);
// 1 when taken (held or dropped), 0 when the caller must deliver it now.
int qarn_netsim_hold(QarnNetsim* sim, const uint8_t* datagram, size_t length, const sockaddr_in* sender);
// The length of the earliest due datagram (copied out), or 0.
int qarn_netsim_due(QarnNetsim* sim, uint8_t* buf, size_t cap, sockaddr_in* sender);
void qarn_netsim_heartbeat(QarnNetsim* sim);
