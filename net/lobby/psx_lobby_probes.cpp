// What the lobby measures on its own while the launcher shows it: the round trip to every listed room, the round
// trip between the members of the room (over UDP and over ICE), the path ICE would take (telemetry for the server),
// the host's public UDP endpoint (found with STUN and advertised), and the LAN beacon that lets players on one
// network find an online room's host directly. All of it runs from the pump, on the main thread.
#include <arpa/inet.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "net/lan/qarn_lan_beacon.h"
#include "net/lobby/psx_lobby_internal.h"
#include "net/transport/qarn_address.h"
#include "net/transport/qarn_host_ice.h"
#include "net/transport/qarn_ice.h"
#include "net/transport/qarn_platform.h"
#include "net/transport/qarn_stun.h"

namespace {

constexpr int kListPings = 160;
constexpr uint64_t kListWindowMs = 1500;
constexpr uint64_t kPingEveryMs = 2500;
constexpr uint64_t kAdvertiseWaitMs = 500;
constexpr uint64_t kIceLogEveryMs = 3000;
constexpr uint64_t kPathReportEveryMs = 10000;
constexpr int kStunAttempts = 4;
constexpr int kRowTargets = 5;

enum AdvertiseState { kAdvertiseIdle = 0, kAdvertisePending = 1, kAdvertiseDone = 2 };

QarnRttProbe* g_rtt_probe = nullptr;
char g_rtt_peer[64] = "";
uint64_t g_next_ping_ms = 0;

QarnRttProbe* g_list_rtt_probe = nullptr;
int g_list_rtt_active = 0;
uint64_t g_list_rtt_deadline_ms = 0;
int g_list_rtt_pend_count = 0;
int g_list_rtt_pend_active[kListPings];
uint64_t g_list_rtt_sent_ts[kListPings];
int g_list_rtt_lobby_idx[kListPings];
sockaddr_in g_list_rtt_target[kListPings];

QarnIceRtt* g_ice_rtt = nullptr;
char g_ice_rtt_peer_id[40] = "";
int g_ice_rtt_force_relay = 0;
uint64_t g_ice_rtt_last_log_ms = 0;
char g_ice_path_reported[16] = "";
uint64_t g_ice_path_report_ms = 0;
int s_last_report = -1;

int g_host_adv_state = kAdvertiseIdle;
uint64_t g_host_adv_deadline_ms = 0;

QarnLanBeacon* g_lan_beacon_pub = nullptr;
QarnLanBeacon* g_lan_beacon_listen = nullptr;

// ---- Endpoint texts ----

// "host:port" split; false when there is no colon or the port is not 1..65535.
bool split_endpoint(const char* endpoint, char* host, size_t host_size, int* port) {
    const char* colon = endpoint ? std::strrchr(endpoint, ':') : nullptr;
    if (!colon) return false;
    char* end = nullptr;
    const long value = std::strtol(colon + 1, &end, 10);
    if (end == colon + 1 || *end || value < 1 || value > 65535) return false;
    std::snprintf(host, host_size, "%.*s", int(colon - endpoint), endpoint);
    *port = int(value);
    return true;
}

bool has_port(const char* endpoint) {
    char host[64];
    int port = 0;
    return split_endpoint(endpoint, host, sizeof host, &port);
}

bool parse_ipv4(const char* host, uint32_t* out) {
    in_addr a{};
    if (inet_pton(AF_INET, host, &a) != 1) return false;
    *out = ntohl(a.s_addr);
    return true;
}

bool private_ipv4(uint32_t ip) { return (ip >> 24) == 10 || (ip >> 20) == 0xAC1 || (ip >> 16) == 0xC0A8; }

bool is_private_host(const char* host) {
    uint32_t ip = 0;
    return parse_ipv4(host, &ip) && private_ipv4(ip);
}

bool is_loopback_endpoint(const char* endpoint) {
    return std::strncmp(endpoint, "127.", 4) == 0 || std::strncmp(endpoint, "::1:", 4) == 0 ||
           std::strncmp(endpoint, "localhost:", 10) == 0 || std::strcmp(endpoint, "::1") == 0 ||
           std::strcmp(endpoint, "localhost") == 0;
}

// A dotted IPv4 address with a port of 1..65535 that a peer on the internet can reach.
bool endpoint_is_public_ipv4(const char* endpoint) {
    unsigned a, b, c, d;
    int port = 0, used = 0;
    if (std::sscanf(endpoint, "%u.%u.%u.%u:%d%n", &a, &b, &c, &d, &port, &used) != 5 || endpoint[used]) return false;
    if (a > 255 || b > 255 || c > 255 || d > 255 || port < 1 || port > 65535) return false;
    if (a == 0 || a == 10 || a == 127 || a >= 224) return false;
    return !(a == 169 && b == 254) && !(a == 172 && b >= 16 && b <= 31) && !(a == 192 && b == 168);
}

// The first seat with a player id other than the local one (any player id when the local one is unknown).
bool first_other_member(PsxLobbyMember* out) {
    const char* local = psx_lobby_player_id();
    for (int i = 0; psx_lobby_member_get(i, out); ++i)
        if (out->player_id[0] && (!local[0] || std::strcmp(out->player_id, local) != 0)) return true;
    return false;
}

// ---- LAN beacon ----

void beacon_publish_update() {
    const PsxLobbyJoinInfo* j = psx_lobby_join_info();
    if (!psx_lobby_is_host() || !psx_lobby_in_lobby() || !j->lobby_id[0] || psx_lobby_launch_pending()) return;
    char host[64];
    int port = 0;
    if (!split_endpoint(psx_lobby_local_bind_text(), host, sizeof host, &port) || !is_private_host(host)) {
        qarn_lan_beacon_close(&g_lan_beacon_pub);
        return;
    }
    if (!g_lan_beacon_pub && qarn_lan_beacon_publish_open(&g_lan_beacon_pub, 0) != 0) return;
    char endpoint[80];
    std::snprintf(endpoint, sizeof endpoint, "%s:%d", host, port);
    if (qarn_lan_beacon_publish_set(g_lan_beacon_pub, j->lobby_id, endpoint, psx_lobby_game_name_text()) == 0)
        std::fprintf(stderr, "psx_lobby: LAN beacon publish %s → %s\n", j->lobby_id, endpoint);
    else
        qarn_lan_beacon_close(&g_lan_beacon_pub);
}

void list_rtt_start(bool remeasure);

bool some_row_unmeasured() {
    PsxLobbyListRow row;
    for (int i = 0; psx_lobby_list_get(i, &row); ++i)
        if (row.rtt_ms < 0) return true;
    return false;
}

void beacon_step() {
    if (psx_lobby_is_host() && psx_lobby_in_lobby()) {
        if (psx_lobby_launch_pending()) {
            qarn_lan_beacon_close(&g_lan_beacon_pub);
            return;
        }
        if (!g_lan_beacon_pub) beacon_publish_update();
        if (g_lan_beacon_pub) qarn_lan_beacon_publish_tick(g_lan_beacon_pub);
        return;
    }
    qarn_lan_beacon_close(&g_lan_beacon_pub);
    if (!g_lan_beacon_listen) qarn_lan_beacon_listen_open(&g_lan_beacon_listen, QARN_LAN_BEACON_PORT);
    if (!g_lan_beacon_listen) return;
    if (qarn_lan_beacon_listen_pump(g_lan_beacon_listen) > 0 && psx_lobby_list_count() > 0 && !g_list_rtt_active &&
        some_row_unmeasured())
        list_rtt_start(false);
}

// ---- Host-endpoint advertisement ----

void rtt_probe_close() {
    qarn_rtt_probe_close(&g_rtt_probe);
    g_rtt_peer[0] = 0;
}

void rtt_probe_ensure();

// Discovery of the mapped endpoint: four attempts, the TURN server's STUN host first when there is one.
void discover_public_endpoint(PsxLobbyJoinInfo* j) {
    rtt_probe_close();
    const char* bind = psx_lobby_local_bind_text();
    char host[64];
    int port = 0;
    if (!split_endpoint(bind, host, sizeof host, &port)) port = 7777;
    char fallback[32];
    std::snprintf(fallback, sizeof fallback, "0.0.0.0:%d", port);
    const PsxLobbyTurnCredentials* turn = psx_lobby_turn_credentials();
    int result = -1;
    bool found = false;
    for (int attempt = 1; attempt <= kStunAttempts && !found; ++attempt) {
        QarnExternalIpv4Config config;
        psx_lobby_stun_config_init(&config);
        if (attempt <= 2 && turn->valid && turn->stun_host[0]) {
            config.stun_host = turn->stun_host;
            config.stun_port = uint16_t(turn->stun_port > 0 ? turn->stun_port : 3478);
        }
        const char* local = attempt % 2 == 1 && bind[0] ? bind : fallback;
        char mapped[64] = "";
        result = qarn_external_udp_endpoint_discover(&config, local, mapped, sizeof mapped);
        if (result != 0) continue;
        if (endpoint_is_public_ipv4(mapped)) {
            std::snprintf(j->host_endpoint, sizeof j->host_endpoint, "%s", mapped);
            found = true;
        } else {
            std::fprintf(stderr, "psx_lobby: STUN mapped private %s (bind=%s stun=%s) — retrying\n", mapped, local,
                         config.stun_host && config.stun_host[0] ? config.stun_host : "(default)");
            result = -1;
        }
    }
    if (!found)
        std::fprintf(stderr, "psx_lobby: STUN advertise failed (%d) — keeping %s%s\n", result,
                     j->host_endpoint[0] ? j->host_endpoint : "(none)",
                     endpoint_is_public_ipv4(j->host_endpoint) ? "" : " (use LAN beacon for local list RTT)");
    rtt_probe_ensure();
}

void advertise_step() {
    if (g_host_adv_state != kAdvertisePending) return;
    if (!psx_lobby_is_host() || !psx_lobby_in_lobby() || psx_lobby_launch_pending()) {
        g_host_adv_state = kAdvertiseIdle;
        g_host_adv_deadline_ms = 0;
        return;
    }
    if (psx_lobby_server_input_relay()) {
        g_host_adv_state = kAdvertiseDone;
        return;
    }
    if (!psx_lobby_turn_credentials()->valid && qarn_os_monotonic_ms() < g_host_adv_deadline_ms) return;
    if (!psx_lobby_local_bind_text()[0]) {
        g_host_adv_state = kAdvertiseDone;
        return;
    }
    PsxLobbyJoinInfo* j = psx_lobby_join_record();
    if (!j->host_endpoint[0] || !is_loopback_endpoint(j->host_endpoint)) discover_public_endpoint(j);
    beacon_publish_update();
    g_host_adv_state = kAdvertiseDone;
    if (!j->host_endpoint[0]) return;
    char escaped[136], text[384];
    psx_lobby_json_escape(j->host_endpoint, escaped, sizeof escaped);
    const int n = std::snprintf(text, sizeof text, "{\"op\":\"set_host_endpoint\",\"host_endpoint\":\"%s\"}", escaped);
    if (n < 0 || n > 383) return;
    psx_lobby_queue_text(text, true);
    std::fprintf(stderr, "psx_lobby: advertised host_endpoint=%s (LAN via local beacon)\n", j->host_endpoint);
}

// ---- Waiting-room UDP round trip ----

bool waiting_room_probe_off() {
    return psx_lobby_launch_pending() || psx_lobby_launched() || psx_lobby_server_input_relay();
}

void rtt_probe_ensure() {
    if (!psx_lobby_in_lobby() || waiting_room_probe_off()) return;
    const PsxLobbyJoinInfo* j = psx_lobby_join_info();
    if (!g_rtt_probe) {
        const bool guest_of_many = !psx_lobby_is_host() && j->max_slots > 2;
        const char* bind = psx_lobby_local_bind_text();
        if (qarn_rtt_probe_open(&g_rtt_probe, guest_of_many || !bind[0] ? nullptr : bind) != 0) return;
        g_rtt_peer[0] = 0;
    }
    const char* peer = has_port(j->peer_endpoint)                             ? j->peer_endpoint
                       : !psx_lobby_is_host() && has_port(j->host_endpoint) ? j->host_endpoint
                                                                              : nullptr;
    if (peer && std::strcmp(peer, g_rtt_peer) != 0 && qarn_rtt_probe_set_peer(g_rtt_probe, peer) == 0)
        std::snprintf(g_rtt_peer, sizeof g_rtt_peer, "%s", peer);
}

void waiting_room_step() {
    if (waiting_room_probe_off()) {
        rtt_probe_close();
        return;
    }
    rtt_probe_ensure();
    if (!g_rtt_probe) return;
    uint32_t sample = 0;
    if (qarn_rtt_probe_pump(g_rtt_probe, &sample) == 1) {
        PsxLobbyMember member;
        if (first_other_member(&member)) {
            psx_lobby_latency_store(member.slot, int(sample));
            if (!psx_lobby_is_host()) {
                char text[16];
                std::snprintf(text, sizeof text, "%u", sample);
                psx_lobby_send_signal(102, 0, text);
            }
        }
    }
    const uint64_t now = qarn_os_monotonic_ms();
    if (now >= g_next_ping_ms && qarn_rtt_probe_peer_known(g_rtt_probe)) {
        qarn_rtt_probe_ping(g_rtt_probe);
        g_next_ping_ms = now + kPingEveryMs;
    }
}

// ---- ICE round trip and path report ----

void ice_rtt_forget() {
    qarn_ice_rtt_close(&g_ice_rtt);
    g_ice_rtt_peer_id[0] = 0;
    g_ice_rtt_force_relay = 0;
    g_ice_rtt_last_log_ms = 0;
    g_ice_path_reported[0] = 0;
    g_ice_path_report_ms = 0;
}

void ice_rtt_close() {
    ice_rtt_forget();
    if (!psx_lobby_launch_pending() && !psx_lobby_launched()) psx_lobby_set_ice_signal_accept(0);
}

void ice_rtt_emit(const QarnIceSignal* signal, void*) {
    psx_lobby_send_signal(int32_t(signal->kind), signal->flag, signal->text);
}

// The path as the server's telemetry names it, or null when there is nothing to report.
const char* path_for_report(const char* path) {
    if (!std::strcmp(path, "host") || !std::strcmp(path, "srflx") || !std::strcmp(path, "prflx")) return "direct";
    if (!std::strcmp(path, "relay")) return "relay";
    if (!std::strcmp(path, "failed")) return "fail";
    return nullptr;
}

bool ice_rtt_open(const PsxLobbyMember& peer, int force_relay) {
    const PsxLobbyTurnCredentials* turn = psx_lobby_turn_credentials();
    QarnIceConfig config{};
    config.stun_host = QARN_STUN_DEFAULT_HOST;
    config.stun_port = 19302;
    if (turn->stun_host[0]) {
        config.stun_host = turn->stun_host;
        config.stun_port = uint16_t(turn->stun_port > 0 ? turn->stun_port : 3478);
    }
    config.gather_now = psx_lobby_is_host() ? 1 : 0;
    config.force_relay = uint8_t(force_relay);
    if (turn->turn_host[0] && turn->username[0] && turn->password[0]) {
        config.turn_host = turn->turn_host;
        config.turn_port = uint16_t(turn->turn_port > 0 ? turn->turn_port : 3478);
        config.turn_user = turn->username;
        config.turn_password = turn->password;
    } else if (force_relay) {
        return false;
    }
    QarnIpv4Candidate addresses[8];
    if (qarn_ipv4_enumerate(addresses, 8) > 0) config.bind_address = addresses[0].address;
    if (qarn_ice_rtt_open(&g_ice_rtt, &config, ice_rtt_emit, nullptr) != 0) return false;
    std::snprintf(g_ice_rtt_peer_id, sizeof g_ice_rtt_peer_id, "%s", peer.player_id);
    g_ice_rtt_force_relay = force_relay;
    std::fprintf(stderr, "psx_lobby: ICE RTT probe start (controlling=%d force_relay=%d)\n", config.gather_now,
                 force_relay);
    return true;
}

void ice_step() {
    if (!psx_lobby_in_lobby() || psx_lobby_member_count() < 2 || psx_lobby_launch_pending() || psx_lobby_launched()) {
        if (g_ice_rtt || g_ice_rtt_peer_id[0]) ice_rtt_close();
        return;
    }
    const PsxLobbyMatchCaps* caps = psx_lobby_match_caps();
    if (caps->valid && caps->relay_host && caps->relay_via_ice) {
        if (g_ice_rtt) ice_rtt_close();
        return;
    }
    if (!psx_lobby_turn_credentials()->valid) {
        psx_lobby_ask_turn_credentials_once();
        return;
    }
    const int force_relay = caps->valid ? caps->force_turn : 0;
    PsxLobbyMember peer;
    if (!first_other_member(&peer)) {
        if (g_ice_rtt) ice_rtt_close();
        return;
    }
    psx_lobby_set_ice_signal_accept(1);
    if (g_ice_rtt && (std::strcmp(peer.player_id, g_ice_rtt_peer_id) != 0 || force_relay != g_ice_rtt_force_relay)) {
        ice_rtt_forget();
        psx_lobby_clear_signals();
    }
    if (!g_ice_rtt && !ice_rtt_open(peer, force_relay)) return;
    QarnIceSignal signal{};
    int32_t kind = 0, flag = 0;
    while (psx_lobby_poll_signal(&kind, &flag, signal.text, sizeof signal.text)) {
        // The sender's forms become the receiver's.
        signal.kind = uint32_t(kind);
        if (kind == QARN_ICE_LOCAL_DESCRIPTION) signal.kind = QARN_ICE_REMOTE_DESCRIPTION;
        if (kind == QARN_ICE_LOCAL_CANDIDATE) signal.kind = QARN_ICE_REMOTE_CANDIDATE;
        signal.flag = uint8_t(flag);
        signal.peer_slot = 255;
        qarn_ice_rtt_push_signal(g_ice_rtt, &signal);
    }
    qarn_ice_rtt_pump(g_ice_rtt);
    const int rtt = qarn_ice_rtt_ms(g_ice_rtt);
    if (rtt >= 0) {
        psx_lobby_latency_store(peer.slot, rtt);
        if (!psx_lobby_is_host() && rtt != s_last_report) {
            char text[16];
            std::snprintf(text, sizeof text, "%d", rtt);
            psx_lobby_send_signal(102, 0, text);
            s_last_report = rtt;
        }
    }
    const int state = qarn_ice_rtt_state(g_ice_rtt);
    char path[16];
    qarn_ice_rtt_selected_path(g_ice_rtt, path, sizeof path);
    const uint64_t now = qarn_os_monotonic_ms();
    if (!g_ice_rtt_last_log_ms || now - g_ice_rtt_last_log_ms >= kIceLogEveryMs) {
        std::fprintf(stderr, "psx_lobby: ICE RTT state=%s path=%s rtt=%d\n", qarn_ice_state_name(state), path, rtt);
        g_ice_rtt_last_log_ms = now ? now : 1;
    }
    const char* report = path_for_report(path);
    if (!report || psx_lobby_member_count() != 2) return;
    if (std::strcmp(report, g_ice_path_reported) == 0 && g_ice_path_report_ms &&
        now - g_ice_path_report_ms < kPathReportEveryMs)
        return;
    char text[96];
    std::snprintf(text, sizeof text, "{\"op\":\"path_report\",\"path\":\"%s\"}", report);
    psx_lobby_queue_text(text, false);
    std::snprintf(g_ice_path_reported, sizeof g_ice_path_reported, "%s", report);
    g_ice_path_report_ms = now ? now : 1;
    std::fprintf(stderr, "psx_lobby: path_report %s (telemetry)\n", report);
}

// ---- List round trips ----

void list_rtt_close() {
    qarn_rtt_probe_close(&g_list_rtt_probe);
    g_list_rtt_active = 0;
    g_list_rtt_deadline_ms = 0;
    g_list_rtt_pend_count = 0;
    std::memset(g_list_rtt_pend_active, 0, sizeof g_list_rtt_pend_active);
    std::memset(g_list_rtt_sent_ts, 0, sizeof g_list_rtt_sent_ts);
    std::memset(g_list_rtt_lobby_idx, 0, sizeof g_list_rtt_lobby_idx);
}

// Up to five endpoints a row can be reached at, nearest first, each once.
int row_targets(const PsxLobbyListRow& row, char targets[kRowTargets][64]) {
    int count = 0;
    auto add = [&](const char* endpoint) {
        if (count == kRowTargets || !has_port(endpoint)) return;
        for (int i = 0; i < count; ++i)
            if (!std::strcmp(targets[i], endpoint)) return;
        std::snprintf(targets[count++], 64, "%s", endpoint);
    };
    char beacon[64];
    if (g_lan_beacon_listen && row.lobby_id[0] &&
        qarn_lan_beacon_lookup(g_lan_beacon_listen, row.lobby_id, beacon, sizeof beacon))
        add(beacon);
    // This machine's private networks, for the LAN endpoints that share one of them.
    uint32_t local_nets[8];
    int nets = 0;
    QarnIpv4Candidate addresses[16];
    const int listed = qarn_ipv4_enumerate(addresses, 16);
    for (int i = 0; i < listed && i < 16 && nets < 8; ++i) {
        uint32_t ip = 0;
        if (parse_ipv4(addresses[i].address, &ip) && private_ipv4(ip)) local_nets[nets++] = ip >> 8;
    }
    auto lan_target = [](const char* endpoint, uint32_t* ip) {
        char host[64];
        int port = 0;
        return split_endpoint(endpoint, host, sizeof host, &port) && parse_ipv4(host, ip) && private_ipv4(*ip);
    };
    for (int pass = 0; pass < 2; ++pass) {
        for (int i = 0; i < row.lan_endpoint_count && i < 4; ++i) {
            uint32_t ip = 0;
            if (!lan_target(row.lan_endpoints[i], &ip)) continue;
            bool same_net = false;
            for (int n = 0; n < nets; ++n) same_net = same_net || local_nets[n] == ip >> 8;
            if (same_net == (pass == 0)) add(row.lan_endpoints[i]);
        }
    }
    add(row.host_endpoint);
    return count;
}

void list_rtt_start(bool remeasure) {
    list_rtt_close();
    if (psx_lobby_list_count() == 0) return;
    if (!g_lan_beacon_listen) qarn_lan_beacon_listen_open(&g_lan_beacon_listen, QARN_LAN_BEACON_PORT);
    if (g_lan_beacon_listen) qarn_lan_beacon_listen_pump(g_lan_beacon_listen);
    if (qarn_rtt_probe_open(&g_list_rtt_probe, nullptr) != 0) return;
    PsxLobbyListRow row;
    for (int index = 0; psx_lobby_list_get(index, &row); ++index) {
        if (remeasure) {
            psx_lobby_rooms_set_rtt(index, -1);
            row.rtt_ms = -1;
        }
        if (row.rtt_ms >= 0) continue;
        char targets[kRowTargets][64];
        const int count = row_targets(row, targets);
        for (int t = 0; t < count && g_list_rtt_pend_count < kListPings; ++t) {
            uint64_t stamp = 0;
            if (qarn_rtt_probe_set_peer(g_list_rtt_probe, targets[t]) != 0 ||
                qarn_rtt_probe_ping_ts(g_list_rtt_probe, &stamp) != 0)
                continue;
            const int slot = g_list_rtt_pend_count++;
            g_list_rtt_pend_active[slot] = 1;
            g_list_rtt_sent_ts[slot] = stamp;
            g_list_rtt_lobby_idx[slot] = index;
            g_list_rtt_target[slot] = g_list_rtt_probe->peer;
        }
    }
    if (g_list_rtt_pend_count > 0) {
        g_list_rtt_active = 1;
        g_list_rtt_deadline_ms = qarn_os_monotonic_ms() + kListWindowMs;
    } else {
        list_rtt_close();
    }
}

void list_collect_step() {
    if (!g_list_rtt_active) return;
    uint32_t rtt = 0;
    uint64_t stamp = 0;
    sockaddr_in from{};
    while (qarn_rtt_probe_pump_from(g_list_rtt_probe, &rtt, &stamp, &from) == 1) {
        // A reply counts for the ping it echoes, from the target that ping went to.
        for (int i = 0; i < g_list_rtt_pend_count; ++i) {
            const sockaddr_in& to = g_list_rtt_target[i];
            if (!g_list_rtt_pend_active[i] || g_list_rtt_sent_ts[i] != stamp ||
                to.sin_addr.s_addr != from.sin_addr.s_addr || to.sin_port != from.sin_port)
                continue;
            const int index = g_list_rtt_lobby_idx[i];
            PsxLobbyListRow row;
            if (psx_lobby_list_get(index, &row) && row.rtt_ms < 0) psx_lobby_rooms_set_rtt(index, int(rtt));
            for (int k = 0; k < g_list_rtt_pend_count; ++k)
                if (g_list_rtt_lobby_idx[k] == index) g_list_rtt_pend_active[k] = 0;
            break;
        }
    }
    bool waiting = false;
    for (int i = 0; i < g_list_rtt_pend_count && !waiting; ++i) waiting = g_list_rtt_pend_active[i] != 0;
    if (!waiting || qarn_os_monotonic_ms() >= g_list_rtt_deadline_ms) list_rtt_close();
}

}  // namespace

int psx_lobby_endpoint_is_public(const char* endpoint) { return endpoint && endpoint_is_public_ipv4(endpoint) ? 1 : 0; }

void psx_lobby_stun_config_init(QarnExternalIpv4Config* config) {
    qarn_external_ipv4_config_init(config);
    // The player (or a test) may name another STUN server as "host:port".
    static char host[128];
    const char* named = std::getenv("PSX_NET_STUN_SERVER");
    int port = 0;
    if (named && split_endpoint(named, host, sizeof host, &port)) {
        config->stun_host = host;
        config->stun_port = uint16_t(port);
    }
}

void psx_lobby_probes_pump(void) {
    advertise_step();
    beacon_step();
    if (psx_lobby_in_lobby()) {
        waiting_room_step();
        ice_step();
    }
    list_collect_step();
}

void psx_lobby_probes_room_created(void) {
    g_host_adv_state = kAdvertisePending;
    g_host_adv_deadline_ms = qarn_os_monotonic_ms() + kAdvertiseWaitMs;
    beacon_publish_update();
}

void psx_lobby_probes_list(bool remeasure) {
    if (remeasure || !g_list_rtt_active) list_rtt_start(remeasure);
}

void psx_lobby_probes_close_room(void) {
    ice_rtt_close();
    rtt_probe_close();
}

void psx_lobby_probes_launch_accepted(void) {
    psx_lobby_probes_close_room();
    qarn_lan_beacon_close(&g_lan_beacon_pub);
    g_host_adv_state = kAdvertiseIdle;
    g_host_adv_deadline_ms = 0;
}

void psx_lobby_probes_room_reset(void) {
    psx_lobby_probes_launch_accepted();
    g_next_ping_ms = 0;
}

void psx_lobby_probes_reset_all(void) {
    psx_lobby_probes_room_reset();
    list_rtt_close();
    qarn_lan_beacon_close(&g_lan_beacon_listen);
}

void psx_lobby_probe_status(PsxLobbyProbeStatus* out) {
    if (!out) return;
    *out = PsxLobbyProbeStatus{};
    out->waiting_room_probe = g_rtt_probe != nullptr;
    out->list_active = g_list_rtt_active;
    out->list_pings = g_list_rtt_pend_count;
    out->ice_rtt = g_ice_rtt != nullptr;
    out->advertise_state = g_host_adv_state;
    out->beacon_publishing = g_lan_beacon_pub != nullptr;
    out->beacon_listening = g_lan_beacon_listen != nullptr;
}
