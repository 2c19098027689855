// One peer-to-peer ICE link (RFC 8445; STUN, TURN and the connectivity checks are libnice's). Callbacks arrive on the
// library's own thread and are turned into queues the owner drains from its pump; local descriptions, candidates and
// the end of gathering leave as signals the owner carries through the lobby server, and the peer's come back in.
#pragma once

#include <cstddef>
#include <cstdint>

struct QarnIceAgent;

struct QarnIceConfig {
    const char* stun_host;  // may be empty
    uint16_t stun_port;     // 0: 3478
    const char* turn_host;  // TURN only with host, user name and password
    uint16_t turn_port;     // 0: 3478
    const char* turn_user;
    const char* turn_password;
    const char* bind_address;  // may be empty
    uint16_t local_port;       // 0: any
    uint8_t gather_now;        // the offering side gathers at once
    uint8_t force_relay;       // offer and accept relay candidates only
};

enum QarnIceSignalKind : uint32_t {
    QARN_ICE_LOCAL_DESCRIPTION = 1,
    QARN_ICE_REMOTE_DESCRIPTION = 2,
    QARN_ICE_LOCAL_CANDIDATE = 3,
    QARN_ICE_REMOTE_CANDIDATE = 4,
    QARN_ICE_GATHERING_DONE = 5,
    QARN_ICE_SET_GATHER_NOW = 6,
};

struct QarnIceSignal {
    uint32_t kind;
    uint8_t flag;       // 0 in emitted signals; the gather-now value in kind 6
    uint8_t peer_slot;  // 255 in emitted signals; an ICE hub names the guest here
    char text[2048];
};

enum QarnIceState : int32_t {
    QARN_ICE_IDLE = 0,
    QARN_ICE_GATHERING = 1,
    QARN_ICE_CONNECTING = 2,
    QARN_ICE_CONNECTED = 3,
    QARN_ICE_COMPLETED = 4,
    QARN_ICE_FAILED = 5,
};

using QarnIceEmitFn = void (*)(const QarnIceSignal* signal, void* user);

QarnIceAgent* qarn_ice_agent_create(const QarnIceConfig* config, QarnIceEmitFn emit, void* user);
void qarn_ice_agent_destroy(QarnIceAgent* agent);
int qarn_ice_agent_start_gathering(QarnIceAgent* agent);
// Emits queued candidates and a pending end of gathering; from the owner's pump.
void qarn_ice_agent_poll(QarnIceAgent* agent);
int qarn_ice_agent_push_signal(QarnIceAgent* agent, const QarnIceSignal* signal);
void qarn_ice_agent_set_emit(QarnIceAgent* agent, QarnIceEmitFn emit, void* user);
void qarn_ice_agent_freeze(QarnIceAgent* agent);
int qarn_ice_agent_is_frozen(const QarnIceAgent* agent);
int qarn_ice_agent_state(const QarnIceAgent* agent);
const char* qarn_ice_state_name(int state);
// The length, or -1 outside the connected and completed states.
int qarn_ice_agent_send(QarnIceAgent* agent, const uint8_t* data, size_t length);
// 0 with one datagram (cut to the capacity), -1 when none is waiting.
int qarn_ice_agent_recv(QarnIceAgent* agent, uint8_t* buf, size_t cap, size_t* length);
int qarn_ice_agent_recv_at(QarnIceAgent* agent, uint8_t* buf, size_t cap, size_t* length, uint64_t* arrival_ms);
int qarn_ice_agent_recv_drops(const QarnIceAgent* agent);
void qarn_ice_agent_selected_info(QarnIceAgent* agent, char* kind, size_t kind_cap, char* local, size_t local_cap,
                                  char* remote, size_t remote_cap);
int qarn_ice_agent_has_turn(const QarnIceAgent* agent);
int qarn_ice_agent_is_force_relay(const QarnIceAgent* agent);
int qarn_ice_agent_relay_fallback_done(const QarnIceAgent* agent);
int qarn_ice_agent_remote_only_private(const QarnIceAgent* agent);
void qarn_ice_agent_mark_relay_fallback_done(QarnIceAgent* agent);
int qarn_ice_agent_restart_force_relay(QarnIceAgent* agent);

// Pieces of the agent, exported for tests: a description without its non-relay candidate lines (0, or -1 when the
// result would not fit 4094 characters), and whether a candidate line's connection address is a public IPv4 address
// (1), a private one (0) or no IPv4 address at all (-1).
int qarn_ice_strip_non_relay(const char* description, char* out, size_t capacity);
int qarn_ice_candidate_public(const char* line);
