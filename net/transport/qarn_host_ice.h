// ICE links built in the lobby before a match: the room's host keeps one agent per seated guest and each guest one
// towards the host, signalled through the lobby server (lobby kinds 131, 133 and 135); completed agents measure
// round trips and are handed to the session at match start. Signals that arrive before their peer's agent exists
// are held per sender. ICE RTT is a single agent towards one lobby peer that measures the round trip and path.
// Everything runs on the lobby client's thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "net/transport/qarn_ice.h"

struct QarnSigHeld {
    QarnIceSignal signal;
    int32_t seat;
};

struct QarnSigHold {
    struct Bucket {
        char sender[64];
        QarnSigHeld* held;  // 24 entries while the bucket is in use
        int32_t count;
        uint64_t first_held;
    } buckets[8];
    int32_t rejected;
};

int qarn_sig_hold_push(QarnSigHold* hold, const char* sender, int seat, const QarnIceSignal* signal, uint64_t now);
int qarn_sig_hold_count(const QarnSigHold* hold, const char* sender);
const QarnSigHeld* qarn_sig_hold_get(const QarnSigHold* hold, const char* sender, int index);
void qarn_sig_hold_drop(QarnSigHold* hold, const char* sender);
void qarn_sig_hold_clear(QarnSigHold* hold);
void qarn_sig_hold_expire(QarnSigHold* hold, uint64_t now, uint64_t max_age);

struct QarnHostIcePeer {
    const char* id;
    int32_t seat;
};

struct QarnHostIceConfig {
    int32_t enabled;
    int32_t is_host;
    int32_t local_seat;
    const QarnHostIcePeer* peers;  // the host lists every other seated player, a guest the host only
    int32_t peer_count;
    const char* stun_host;  // null: the default STUN server; "": none
    uint16_t stun_port;     // 0: 3478 when a host is given
    const char* bind_address;
    int (*send_signal)(const char* peer_id, int lobby_kind, int generation, const char* text, void* user);
    int (*send_json)(const char* text, void* user);
    void* user;
};

struct QarnHostIce;

struct QarnHostIceStatus {
    int32_t mode;  // 0 off, 1 host, 2 guest
    int32_t rows;
    int32_t completed;
    struct Row {
        char id[64];
        int32_t seat;
        int32_t state;
        char path[8];
        int32_t generation;
    } row[8];
    int32_t held_rejected;
    int32_t rejected;
    int32_t path_reports;
    char last_path[8];
};

int qarn_host_ice_available();
QarnHostIce* qarn_host_ice_create();
void qarn_host_ice_destroy(QarnHostIce** state);
void qarn_host_ice_update(QarnHostIce* state, const QarnHostIceConfig* config);
int qarn_host_ice_push_signal(QarnHostIce* state, const char* sender, int seat, int lobby_kind, int flag,
                              const char* text);
int qarn_host_ice_sig_is_ours(int lobby_kind);
void qarn_host_ice_status(const QarnHostIce* state, QarnHostIceStatus* out);
// The peer's agent when it is completed (detached, frozen, without emit callback; the caller owns it), else null.
QarnIceAgent* qarn_host_ice_take_completed(QarnHostIce* state, const char* peer_id);
void qarn_host_ice_destroy_agent(QarnIceAgent* agent);
int qarn_host_ice_peer_rtt_ms(const QarnHostIce* state, int seat);
int qarn_host_ice_held_count(const QarnHostIce* state, const char* sender);
int qarn_host_ice_peer_completed(const QarnHostIce* state, const char* peer_id);

struct QarnIceRtt;
int qarn_ice_rtt_open(QarnIceRtt** out, const QarnIceConfig* config, QarnIceEmitFn emit, void* user);
void qarn_ice_rtt_push_signal(QarnIceRtt* rtt, const QarnIceSignal* signal);
void qarn_ice_rtt_pump(QarnIceRtt* rtt);
void qarn_ice_rtt_close(QarnIceRtt** rtt);
int qarn_ice_rtt_state(const QarnIceRtt* rtt);
int qarn_ice_rtt_ms(const QarnIceRtt* rtt);
int qarn_ice_rtt_samples(const QarnIceRtt* rtt);
void qarn_ice_rtt_selected_path(const QarnIceRtt* rtt, char* out, size_t capacity);
