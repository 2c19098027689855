// Two small UDP text protocols around lobby rooms: the LAN beacon (a host broadcasts the private endpoint of its room
// as QARNBC1 announcements; guests keep a table of rooms heard recently) and the RTT probe (QARNDJ1 PING/PONG carrying
// the sender's monotonic time stamp). Non-blocking, pumped from the lobby client's loop.
#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>

constexpr uint16_t QARN_LAN_BEACON_PORT = 48777;
constexpr int QARN_LAN_ROOMS = 32;

struct QarnLanRoom {
    char room_id[40];
    char endpoint[64];
    char name[64];
    char extra1[32];
    char extra2[64];
    int32_t password;
    int32_t players;
    int32_t max_players;
    int32_t started;
};

struct QarnLanBeacon {
    int32_t socket;
    uint16_t port;
    int32_t announcer;
    QarnLanRoom announced;
    uint64_t next_announce_ms;
    QarnLanRoom rooms[QARN_LAN_ROOMS];
    uint64_t heard_ms[QARN_LAN_ROOMS];
};

// The only endpoints announced or accepted: "a.b.c.d:port" in 10/8, 172.16/12 or 192.168/16, port 1..65535.
bool qarn_lan_endpoint_is_private(const char* endpoint);
// Formats a QARNBC1 announcement; its length or -1.
int qarn_lan_beacon_format(const QarnLanRoom* room, char* out, size_t cap);

int qarn_lan_beacon_publish_open(QarnLanBeacon** out, uint16_t port);
int qarn_lan_beacon_publish_set(QarnLanBeacon* b, const char* room_id, const char* endpoint, const char* name);
int qarn_lan_beacon_publish_set_room(QarnLanBeacon* b, const QarnLanRoom* room);
int qarn_lan_beacon_publish_tick(QarnLanBeacon* b);
// Listens on port (QARN_LAN_BEACON_PORT for the rooms announced on the network; 0 any free port); port then holds the
// port bound.
int qarn_lan_beacon_listen_open(QarnLanBeacon** out, uint16_t port);
int qarn_lan_beacon_listen_pump(QarnLanBeacon* b);
int qarn_lan_beacon_listen_inject(QarnLanBeacon* b, const char* text, size_t length);
int qarn_lan_beacon_lookup(QarnLanBeacon* b, const char* room_id, char* endpoint, size_t cap);
int qarn_lan_beacon_count(QarnLanBeacon* b);
int qarn_lan_beacon_get(QarnLanBeacon* b, int index, QarnLanRoom* out);
void qarn_lan_beacon_close(QarnLanBeacon** b);

struct QarnRttProbe {
    int32_t socket;
    sockaddr_in peer;
    int32_t peer_known;
};

int qarn_rtt_probe_open(QarnRttProbe** out, const char* bind_endpoint);
int qarn_rtt_probe_set_peer(QarnRttProbe* p, const char* peer_endpoint);
int qarn_rtt_probe_peer_known(const QarnRttProbe* p);
int qarn_rtt_probe_ping_ts(QarnRttProbe* p, uint64_t* stamp);
int qarn_rtt_probe_ping(QarnRttProbe* p);
int qarn_rtt_probe_pump_ex(QarnRttProbe* p, uint32_t* rtt_ms, uint64_t* pong_stamp);
// As above, also naming who answered: pings sent to several peers in one millisecond share a time stamp.
int qarn_rtt_probe_pump_from(QarnRttProbe* p, uint32_t* rtt_ms, uint64_t* pong_stamp, sockaddr_in* replier);
int qarn_rtt_probe_pump(QarnRttProbe* p, uint32_t* rtt_ms);
void qarn_rtt_probe_close(QarnRttProbe** p);
int qarn_rtt_probe_once(const char* peer_endpoint, int timeout_ms, uint32_t* rtt_ms);
