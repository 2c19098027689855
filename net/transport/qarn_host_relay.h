// What the lobby client drives while the player sits in a room that may start a direct UDP match: on the host, a port
// session on the game port whose public endpoint is advertised to the lobby server; on a guest, probes of the host's
// advertised endpoint whose outcome ("direct" or "fail") is reported, so the server can choose between a direct match
// and relaying it. Single-threaded: the lobby client's thread calls everything.
#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>

#include "net/transport/qarn_host_port.h"

struct QarnHostRelayConfig {
    int32_t enabled;
    int32_t is_host;
    uint16_t game_port;       // 0: the port session picks one of 7777..7808
    const char* probe_target;  // guest: the host endpoint the lobby announced
    const char* stun_endpoint;  // host: null for the default STUN server
    // Hands a ready JSON text to the lobby connection; 0 when it was sent.
    int (*send_json)(const char* text, void* user);
    void* user;
};

struct QarnHostProbe {
    int32_t socket;
    sockaddr_in target;
    char probe[48];
    size_t probe_length;
    char answer[48];
    size_t answer_length;
    int32_t attempts_allowed;
    int32_t attempts_sent;
    uint64_t next_send;
};

struct QarnHostRelayStatus {
    int32_t role;             // 0 off, 1 host, 2 guest
    QarnHostPortStatus port;  // the host's port session, mirrored after every update
    char advertised[64];
    int32_t probe_running;
    char probe_target[64];
    char path[8];  // "direct" or "fail"
    int32_t path_reports;
};

struct QarnHostRelay {
    QarnHostPort* port;
    QarnHostProbe* probe;
    uint64_t port_retry;
    uint64_t next_probe;
    QarnHostRelayStatus status;
};

QarnHostRelay* qarn_host_relay_create();
void qarn_host_relay_update(QarnHostRelay* relay, const QarnHostRelayConfig* config);
void qarn_host_relay_status(const QarnHostRelay* relay, QarnHostRelayStatus* out);
// At match launch: frees the port session (the router mapping stays for the match) and closes the probe.
void qarn_host_relay_release_port(QarnHostRelay* relay);
// On leaving the room: removes the router mapping (may wait up to 600 ms), closes everything, clears the status.
void qarn_host_relay_leave(QarnHostRelay* relay);
void qarn_host_relay_destroy(QarnHostRelay** relay);
// A guest without a running probe forgets its reported path so the next update probes at once.
void qarn_host_relay_path_cleared(QarnHostRelay* relay);

// 0, or -1 when the target is unusable or no socket could be made. attempts <= 0 means 6.
int qarn_host_probe_open(QarnHostProbe** out, const char* target_endpoint, int attempts);
// 1 answered, 0 still running, -1 every attempt went unanswered (or no probe).
int qarn_host_probe_pump(QarnHostProbe* probe);
void qarn_host_probe_close(QarnHostProbe** probe);
