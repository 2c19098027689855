// The lobby client: the connection to the lobby server (URL, a connect worker so the caller never blocks, the HTTP
// upgrade, server frames, the send queue), the JSON lobby protocol, and the client's picture of its room.
#include "net/lobby/psx_lobby_client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>

#include "net/lobby/psx_lobby_internal.h"
#include "net/lobby/qarn_account.h"
#include "net/lobby/qarn_chat_filter.h"
#include "net/np_match_settings.h"
#include "net/transport/qarn_host_ice.h"
#include "net/transport/qarn_ws.h"

namespace {

constexpr int kFrameBytes = 17824;
constexpr int kTextMax = 17806;
constexpr int kQueue = 8;
constexpr const char* kDefaultUrl = "ws://lobby.vexlan.net:8765/";
constexpr int kSignals = 32;

struct LobbySignal {
    int32_t kind;
    int32_t flag;
    char text[2048];
};

struct LobbyClient {
    int socket;
    int connected;
    int ws_open;
    char url_host[128];
    int url_port;
    char url_path[128];
    char server_address[64];
    char handshake[4096];
    size_t handshake_len;
    char frames[kFrameBytes];
    size_t frames_len;
    char queue[kQueue][kTextMax + 1];
    int queue_count;
    // Identity kept across a reconnect.
    char display_name[64];
    char game_name[64];
    char game_version[64];
    char disc_fp[65];
    // Given by the server / the room.
    char player_id[40];
    char host_player_id[40];
    char local_bind[64];
    int in_lobby;
    int is_host;
    int member_count;
    int all_ready;
    int launch_pending;
    int launched;
    PsxLobbyBiosOffer bios_offer;
    PsxLobbyJoinInfo join;
    // ICE signals of the room, oldest first from signal_head, and the TURN credentials the server handed out.
    LobbySignal signals[kSignals];
    int signal_head;
    int signal_count;
    int signal_accept;
    PsxLobbyTurnCredentials turn;
    int turn_pending;
};

LobbyClient g_lc = [] {
    LobbyClient c{};
    c.socket = -1;
    std::strcpy(c.game_version, "0.1.1");
    return c;
}();

std::thread g_connect_thread;
bool g_connect_thread_valid = false;
std::atomic<uint32_t> g_connect_gen{0};
std::atomic<int> g_connect_cancel{0};
int g_lc_tcp_connecting = 0;
int g_connect_worker_fd = -1;
int g_connect_worker_rc = -1;
uint32_t g_connect_worker_gen = 0;
std::atomic<int> g_connect_worker_done{0};

void copy_text(char* out, size_t size, const char* text) { std::snprintf(out, size, "%.*s", int(size - 1), text ? text : ""); }

void reset_keep_identity() {
    char name[64], game[64], version[64], fp[65];
    copy_text(name, sizeof name, g_lc.display_name);
    copy_text(game, sizeof game, g_lc.game_name);
    copy_text(version, sizeof version, g_lc.game_version);
    copy_text(fp, sizeof fp, g_lc.disc_fp);
    g_lc = LobbyClient{};
    g_lc.socket = -1;
    copy_text(g_lc.display_name, sizeof g_lc.display_name, name);
    copy_text(g_lc.game_name, sizeof g_lc.game_name, game);
    copy_text(g_lc.game_version, sizeof g_lc.game_version, version[0] ? version : "0.1.1");
    copy_text(g_lc.disc_fp, sizeof g_lc.disc_fp, fp);
    psx_lobby_rooms_reset();
    psx_lobby_seats_reset_all();
    psx_lobby_automatch_reset(true);
}

void close_socket() {
    if (g_lc.socket >= 0) ::close(g_lc.socket);
    g_lc.socket = -1;
}

void advance_gen() {
    uint32_t next = g_connect_gen.load() + 1;
    if (next == 0) next = 1;
    g_connect_gen.store(next);
}

int send_upgrade(int fd) {
    static const char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    unsigned char raw[16];
    for (unsigned char& b : raw) b = static_cast<unsigned char>(std::rand() & 0xFF);
    char key[25];
    int k = 0;
    for (int i = 0; i < 16; i += 3) {
        const uint32_t v = uint32_t(raw[i]) << 16 | (i + 1 < 16 ? uint32_t(raw[i + 1]) << 8 : 0) |
                           (i + 2 < 16 ? uint32_t(raw[i + 2]) : 0);
        key[k++] = kB64[v >> 18 & 63];
        key[k++] = kB64[v >> 12 & 63];
        key[k++] = i + 1 < 16 ? kB64[v >> 6 & 63] : '=';
        key[k++] = i + 2 < 16 ? kB64[v & 63] : '=';
    }
    key[k] = 0;
    char request[768];
    const int n = std::snprintf(request, sizeof request,
                                "GET %s HTTP/1.1\r\nHost: %s:%d\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                "Sec-WebSocket-Key: %s\r\nSec-WebSocket-Version: 13\r\n\r\n",
                                g_lc.url_path[0] ? g_lc.url_path : "/", g_lc.url_host, g_lc.url_port, key);
    return ::send(fd, request, size_t(n), MSG_NOSIGNAL) == n ? 0 : -4;
}

void connect_worker(uint32_t gen) {
    auto publish = [gen](int fd, int rc) {
        g_connect_worker_fd = fd;
        g_connect_worker_rc = rc;
        g_connect_worker_gen = gen;
        g_connect_worker_done.store(1);
    };
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    char service[16];
    std::snprintf(service, sizeof service, "%d", g_lc.url_port);
    addrinfo* found = nullptr;
    if (getaddrinfo(g_lc.url_host, service, &hints, &found) != 0) return publish(-1, -2);
    if (!found) return publish(-1, -3);
    int fd = -1;
    for (addrinfo* a = found; a && !g_connect_cancel.load(); a = a->ai_next) {
        fd = ::socket(a->ai_family, a->ai_socktype, a->ai_protocol);
        if (fd < 0) continue;
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL, 0) | O_NONBLOCK);
        if (::connect(fd, a->ai_addr, a->ai_addrlen) == 0) break;
        if (errno == EINPROGRESS || errno == EWOULDBLOCK) {
            pollfd p{fd, POLLOUT, 0};
            int error = -1;
            socklen_t len = sizeof error;
            if (::poll(&p, 1, 3000) == 1 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) == 0 && error == 0)
                break;
        }
        ::close(fd);
        fd = -1;
    }
    freeaddrinfo(found);
    if (fd < 0) return publish(-1, -3);
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL, 0) & ~O_NONBLOCK);
    if (g_connect_cancel.load() || g_connect_gen.load() != gen) {
        ::close(fd);
        return publish(-1, -1);
    }
    const int rc = send_upgrade(fd);
    if (g_connect_cancel.load() || g_connect_gen.load() != gen) {
        ::close(fd);
        return publish(-1, -1);
    }
    if (rc != 0) {
        ::close(fd);
        return publish(-1, -4);
    }
    publish(fd, 0);
}

void finish_connect_worker() {
    if (g_connect_thread_valid) {
        g_connect_thread.join();
        g_connect_thread_valid = false;
    }
    const int fd = g_connect_worker_fd;
    const int rc = g_connect_worker_rc;
    const uint32_t gen = g_connect_worker_gen;
    g_lc_tcp_connecting = 0;
    g_connect_worker_done.store(0);
    g_connect_worker_fd = -1;
    if (gen != g_connect_gen.load() || rc != 0) {
        if (fd >= 0) ::close(fd);
        return;
    }
    g_lc.socket = fd;
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL, 0) | O_NONBLOCK);
    // A frame goes out as header and payload in two writes; without this the payload waits for the server's ACK.
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_storage peer{};
    socklen_t len = sizeof peer;
    g_lc.server_address[0] = 0;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) == 0 && peer.ss_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&peer)->sin_addr, g_lc.server_address,
                  sizeof g_lc.server_address);
    if (g_lc.server_address[0] && std::strcmp(g_lc.server_address, g_lc.url_host) != 0)
        std::fprintf(stderr, "psx_lobby: WS connected peer %s (url host %s)\n", g_lc.server_address, g_lc.url_host);
    g_lc.connected = 1;
    g_lc.ws_open = 0;
    g_lc.handshake_len = 0;
}

// ---- Send queue ----

bool queue_send(const char* text) {
    if (!text || std::strlen(text) > size_t(kTextMax) || g_lc.queue_count >= kQueue) return false;
    copy_text(g_lc.queue[g_lc.queue_count++], sizeof g_lc.queue[0], text);
    return true;
}

void flush_queue() {
    if (!g_lc.ws_open || g_lc.socket < 0) return;
    for (int i = 0; i < g_lc.queue_count; ++i) qarn_ws_write_text(g_lc.socket, g_lc.queue[i], 1);
    g_lc.queue_count = 0;
}

void queue_and_flush(const char* text) {
    queue_send(text);
    flush_queue();
}

// ---- Frames ----

void drain_ws_pending() {
    static char text[kTextMax + 1];
    while (g_lc.frames_len >= 2 && g_lc.connected) {
        const unsigned char* b = reinterpret_cast<const unsigned char*>(g_lc.frames);
        const int opcode = b[0] & 0x0F;
        // A server never masks its frames; a masked one (or a 64-bit length) means the stream is not ours to read.
        if (b[1] & 0x80) {
            g_lc.frames_len = 0;
            return;
        }
        size_t length = b[1] & 0x7F;
        size_t header = 2;
        if (length == 127) {
            g_lc.frames_len = 0;
            return;
        }
        if (length == 126) {
            if (g_lc.frames_len < 4) return;
            length = size_t(b[2]) << 8 | b[3];
            header = 4;
        }
        if (g_lc.frames_len < header + length) return;
        if (opcode == 1 && length <= size_t(kTextMax)) {
            std::memcpy(text, g_lc.frames + header, length);
            text[length] = 0;
            std::memmove(g_lc.frames, g_lc.frames + header + length, g_lc.frames_len - header - length);
            g_lc.frames_len -= header + length;
            psx_lobby_handle_server_json(text);
            continue;
        }
        std::memmove(g_lc.frames, g_lc.frames + header + length, g_lc.frames_len - header - length);
        g_lc.frames_len -= header + length;
        if (opcode == 8) {
            psx_lobby_disconnect();
            return;
        }
    }
}

void handshake_step() {
    char buf[4096];
    const ssize_t n = ::recv(g_lc.socket, buf, sizeof buf, 0);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
    if (n <= 0 || g_lc.handshake_len + size_t(n) >= sizeof g_lc.handshake) {
        psx_lobby_disconnect();
        return;
    }
    std::memcpy(g_lc.handshake + g_lc.handshake_len, buf, size_t(n));
    g_lc.handshake_len += size_t(n);
    g_lc.handshake[g_lc.handshake_len] = 0;
    const char* end = std::strstr(g_lc.handshake, "\r\n\r\n");
    if (!end) return;
    if (!std::strstr(g_lc.handshake, "101")) {
        psx_lobby_disconnect();
        return;
    }
    g_lc.ws_open = 1;
    const size_t used = size_t(end + 4 - g_lc.handshake);
    const size_t rest = g_lc.handshake_len - used;
    g_lc.frames_len = 0;
    if (rest >= 1 && rest <= sizeof g_lc.frames - 1) {
        std::memcpy(g_lc.frames, g_lc.handshake + used, rest);
        g_lc.frames_len = rest;
    }
    g_lc.handshake_len = 0;
    flush_queue();
    drain_ws_pending();
}

// ---- JSON ----

const char* find_value(const char* text, const char* key) {
    return text && key ? psx_lobby_json_value(text, key) : nullptr;
}

void json_get_str(const char* text, const char* key, char* out, size_t size) {
    const char* v = find_value(text, key);
    if (!v) {
        out[0] = 0;
        return;
    }
    if (*v != '"') return;
    size_t n = 0;
    for (++v; *v && *v != '"'; ++v) {
        char c = *v;
        if (c == '\\' && v[1]) {
            ++v;
            c = *v == 'n' ? '\n' : *v == 'r' ? '\r' : *v == 't' ? '\t' : *v;
        }
        if (n + 1 < size) out[n++] = c;
    }
    out[n] = 0;
}

int json_get_int(const char* text, const char* key, int fallback) { return psx_lobby_json_int(text, key, fallback); }

int json_get_bool(const char* text, const char* key, int fallback) { return psx_lobby_json_bool(text, key, fallback); }

// ---- Room ----

bool endpoint_has_port(const char* endpoint) {
    const char* colon = std::strrchr(endpoint, ':');
    return colon && std::strtol(colon + 1, nullptr, 10) > 0;
}

int room_size() {
    const PsxLobbyJoinInfo& j = g_lc.join;
    return j.player_count >= 2 ? j.player_count : j.max_slots;
}

// The server relays the inputs when the room's caps ask for it, or when both endpoints it gave are one and the same
// address that is not this player's own bind (the server's relay stands in for both sides).
bool using_server_input_relay() {
    const PsxLobbyJoinInfo& j = g_lc.join;
    if (j.transport_host_relay || j.transport_ice) return false;
    const PsxLobbyMatchCaps* caps = psx_lobby_match_caps();
    if (caps->valid && caps->force_input_relay) return true;
    return endpoint_has_port(j.host_endpoint) && endpoint_has_port(j.guest_endpoint) &&
           std::strcmp(j.host_endpoint, j.guest_endpoint) == 0 &&
           (!g_lc.local_bind[0] || std::strcmp(g_lc.local_bind, j.host_endpoint) != 0);
}

void fill_peer_bind_from_join() {
    PsxLobbyJoinInfo& j = g_lc.join;
    const int room = room_size();
    j.peer_bind[0] = j.peer_endpoint[0] = 0;
    if (j.ice_hub) {
        copy_text(j.peer_bind, sizeof j.peer_bind, "0.0.0.0:0");
    } else if (using_server_input_relay()) {
        copy_text(j.peer_bind, sizeof j.peer_bind, "0.0.0.0:0");
        if (endpoint_has_port(j.host_endpoint))
            copy_text(j.peer_endpoint, sizeof j.peer_endpoint, j.host_endpoint);
        else if (endpoint_has_port(j.guest_endpoint))
            copy_text(j.peer_endpoint, sizeof j.peer_endpoint, j.guest_endpoint);
    } else if (g_lc.is_host) {
        copy_text(j.peer_bind, sizeof j.peer_bind, g_lc.local_bind);
        if (!j.transport_host_relay && room <= 2 && endpoint_has_port(j.guest_endpoint))
            copy_text(j.peer_endpoint, sizeof j.peer_endpoint, j.guest_endpoint);
    } else {
        copy_text(j.peer_bind, sizeof j.peer_bind, room > 2 ? "0.0.0.0:0" : g_lc.local_bind);
        copy_text(j.peer_endpoint, sizeof j.peer_endpoint, j.host_endpoint);
    }
}

// The seats of a room message; the member count is the number of seats listed.
void read_seats(const char* text) {
    g_lc.member_count = psx_lobby_seats_from_room(text, g_lc.player_id, &g_lc.join.local_slot);
    PsxLobbyJoinInfo& j = g_lc.join;
    j.local_is_spectator = psx_lobby_local_is_spectator();
    j.allow_spectators = psx_lobby_allow_spectators();
    j.max_spectators = psx_lobby_max_spectators();
    j.spectator_count = psx_lobby_spectator_count();
    j.spectator_seat_base = psx_lobby_spectator_slot_base();
    j.spectator_relay_base = psx_lobby_spectator_relay_base();
    j.host_spectates = psx_lobby_host_spectates();
}

void room_entry(const char* text, bool created) {
    psx_lobby_ice_clear_handover();
    psx_lobby_seats_room_entry();
    psx_lobby_automatch_room_entered(!created);
    g_lc.in_lobby = 1;
    g_lc.is_host = created ? 1 : 0;
    PsxLobbyJoinInfo& j = g_lc.join;
    j.valid = 1;
    json_get_str(text, "lobby_id", j.lobby_id, sizeof j.lobby_id);
    j.session_id = json_get_int(text, "session_id", 1);
    j.local_slot = json_get_int(text, "local_slot", created ? 0 : 1);
    json_get_str(text, "host_endpoint", j.host_endpoint, sizeof j.host_endpoint);
    json_get_str(text, "guest_endpoint", j.guest_endpoint, sizeof j.guest_endpoint);
    j.player_count = created ? 1 : json_get_int(text, "player_count", 2);
    j.max_slots = json_get_int(text, "max_slots", created ? psx_lobby_max_slots_pref() : 2);
    g_lc.all_ready = 0;
    g_lc.launch_pending = 0;
    j.error[0] = 0;
    if (created && g_lc.player_id[0]) copy_text(g_lc.host_player_id, sizeof g_lc.host_player_id, g_lc.player_id);
    char host_id[40] = "";
    json_get_str(text, "host_player_id", host_id, sizeof host_id);
    if (host_id[0]) copy_text(g_lc.host_player_id, sizeof g_lc.host_player_id, host_id);
    ingest_match_caps_from_json(text);
    fill_peer_bind_from_join();
    read_seats(text);
    if (created && !g_lc.member_count) {
        psx_lobby_seats_fill_creator(g_lc.player_id, g_lc.display_name);
        g_lc.member_count = 1;
    }
    if (created) psx_lobby_probes_room_created();
}

void room_update(const char* text) {
    PsxLobbyJoinInfo& j = g_lc.join;
    g_lc.in_lobby = 1;
    json_get_str(text, "host_endpoint", j.host_endpoint, sizeof j.host_endpoint);
    json_get_str(text, "guest_endpoint", j.guest_endpoint, sizeof j.guest_endpoint);
    j.player_count = json_get_int(text, "player_count", j.player_count);
    j.max_slots = json_get_int(text, "max_slots", j.max_slots);
    j.session_id = json_get_int(text, "session_id", j.session_id);
    g_lc.all_ready = json_get_bool(text, "all_ready", 0);
    char host_id[40] = "";
    json_get_str(text, "host_player_id", host_id, sizeof host_id);
    if (host_id[0]) copy_text(g_lc.host_player_id, sizeof g_lc.host_player_id, host_id);
    if (g_lc.host_player_id[0] && g_lc.player_id[0])
        g_lc.is_host = std::strcmp(g_lc.host_player_id, g_lc.player_id) == 0;
    ingest_match_caps_from_json(text);
    fill_peer_bind_from_join();
    read_seats(text);
}

bool is_loopback_name(const char* host) {
    return std::strncmp(host, "127.", 4) == 0 || std::strcmp(host, "::1") == 0 || std::strcmp(host, "localhost") == 0;
}

bool is_private_ipv4(const char* host) {
    in_addr a{};
    if (inet_pton(AF_INET, host, &a) != 1) return false;
    const uint32_t ip = ntohl(a.s_addr);
    return (ip >> 24) == 10 || (ip >> 20) == 0xAC1 || (ip >> 16) == 0xC0A8;
}

// A relay endpoint the server names by an address only it can use (its own loopback) is rewritten to the address
// this client reached the server at.
void rewrite_relay_endpoint(char* endpoint, size_t size) {
    const char* colon = std::strrchr(endpoint, ':');
    if (!colon) return;
    const long port = std::strtol(colon + 1, nullptr, 10);
    if (port < 1 || port > 65535) return;
    char host[64];
    std::snprintf(host, sizeof host, "%.*s", int(colon - endpoint), endpoint);
    const char* replacement = host;
    if (is_private_ipv4(host)) {
        replacement = host;
    } else if (g_lc.server_address[0] &&
               (is_private_ipv4(g_lc.server_address) || is_loopback_name(g_lc.server_address))) {
        replacement = g_lc.server_address;
    } else if (is_loopback_name(host) && g_lc.url_host[0] && !is_loopback_name(g_lc.url_host)) {
        replacement = g_lc.url_host;
    }
    if (std::strcmp(replacement, host) == 0) return;
    char rewritten[128];
    const int n = std::snprintf(rewritten, sizeof rewritten, "%s:%ld", replacement, port);
    if (n < 0 || n > 63 || size_t(n) >= size) return;
    std::fprintf(stderr, "psx_lobby: relay_endpoint %s → %s (WS peer/host)\n", endpoint, rewritten);
    copy_text(endpoint, size, rewritten);
}

const char* launch_refusal(const char* transport) {
    PsxLobbyJoinInfo& j = g_lc.join;
    if (j.ice_hub) return psx_lobby_ice_prepare_handover(g_lc.is_host) ? nullptr : "ice_not_connected";
    const bool relay = !j.transport_host_relay && using_server_input_relay();
    const bool missing_peer = !j.peer_endpoint[0] || !endpoint_has_port(j.peer_endpoint);
    if (std::strcmp(transport, "ice_p2p") == 0) {
        if (relay) return missing_peer ? "missing_endpoints" : nullptr;
        std::fprintf(stderr, "psx_lobby: launch transport=ice_p2p refused — online lobbies require SFU (§108; "
                             "upgrade lobby server)\n");
        return "sfu_required";
    }
    if (j.transport_ice) {
        std::fprintf(stderr, "psx_lobby: launch transport=ice (peer-to-peer, signalled over the lobby)\n");
        return nullptr;
    }
    if (relay) return missing_peer ? "missing_endpoints" : nullptr;
    if (!j.host_endpoint[0]) return "missing_endpoints";
    if (!g_lc.is_host) return missing_peer ? "missing_endpoints" : nullptr;
    return room_size() > 2 || j.guest_endpoint[0] ? nullptr : "missing_endpoints";
}

void launch_decision(const char* text) {
    PsxLobbyJoinInfo& j = g_lc.join;
    char relay_endpoint[64], transport[24] = "", relay_via[12] = "";
    json_get_str(text, "host_endpoint", j.host_endpoint, sizeof j.host_endpoint);
    json_get_str(text, "guest_endpoint", j.guest_endpoint, sizeof j.guest_endpoint);
    json_get_str(text, "relay_endpoint", relay_endpoint, sizeof relay_endpoint);
    json_get_str(text, "transport", transport, 16);
    j.transport_host_relay = std::strcmp(transport, "host") == 0;
    j.transport_ice = std::strcmp(transport, "ice") == 0;
    psx_lobby_host_relay_release_port();
    psx_lobby_ice_clear_handover();
    j.player_count = json_get_int(text, "player_count", j.player_count);
    j.max_slots = json_get_int(text, "max_slots", j.max_slots);
    j.session_id = json_get_int(text, "session_id", j.session_id);
    ingest_match_caps_from_json(text);
    PsxLobbyMatchCaps* caps = psx_lobby_room_caps();
    json_get_str(text, "relay_via", relay_via, sizeof relay_via);
    caps->relay_via_ice = std::strcmp(relay_via, "ice") == 0;
    j.ice_hub = 0;
    if (caps->relay_via_ice) {
        caps->valid = 1;
        j.ice_hub = j.transport_host_relay;
    }
    if (!j.transport_ice && endpoint_has_port(relay_endpoint)) {
        rewrite_relay_endpoint(relay_endpoint, sizeof relay_endpoint);
        copy_text(j.host_endpoint, sizeof j.host_endpoint, relay_endpoint);
        copy_text(j.guest_endpoint, sizeof j.guest_endpoint, relay_endpoint);
        caps->valid = 1;
        caps->force_input_relay = 1;
    } else if (caps->valid) {
        caps->force_input_relay = 0;
    }
    // A launch that lists no seats keeps the room's: the hand-over and the session read them.
    if (psx_lobby_json_value(text, "slots") || psx_lobby_json_value(text, "spectators")) read_seats(text);
    fill_peer_bind_from_join();
    json_get_str(text, "transport", transport, sizeof transport);
    const char* refusal = launch_refusal(transport);
    if (refusal) {
        copy_text(j.error, sizeof j.error, refusal);
        g_lc.launch_pending = 0;
        return;
    }
    j.error[0] = 0;
    g_lc.launch_pending = 1;
    g_lc.launched = 1;
    psx_lobby_probes_launch_accepted();
    g_lc.signal_head = g_lc.signal_count = 0;
    g_lc.signal_accept = 1;
}

void room_reset() {
    psx_lobby_ice_clear_handover();
    psx_lobby_seats_room_reset();
    psx_lobby_automatch_room_left();
    g_lc.signal_head = g_lc.signal_count = 0;
    g_lc.signal_accept = 0;
    g_lc.launched = 0;
    psx_lobby_probes_room_reset();
    g_lc.member_count = 0;
    g_lc.all_ready = 0;
    g_lc.launch_pending = 0;
    g_lc.in_lobby = 0;
    g_lc.is_host = 0;
    g_lc.host_player_id[0] = 0;
    g_lc.join = PsxLobbyJoinInfo{};
    psx_lobby_caps_reset(psx_lobby_room_caps());
}

void send_hello() {
    char name[136], game[136], session[2048], text[2432];
    psx_lobby_json_escape(g_lc.display_name, name, sizeof name);
    psx_lobby_json_escape(g_lc.game_name, game, sizeof game);
    const char* token = qarn_account_session();
    if (token && *token) {
        psx_lobby_json_escape(token, session, sizeof session);
        std::snprintf(text, sizeof text,
                      "{\"op\":\"hello\",\"display_name\":\"%s\",\"game_name\":\"%s\",\"session\":\"%s\"}", name,
                      game, session);
    } else {
        std::snprintf(text, sizeof text, "{\"op\":\"hello\",\"display_name\":\"%s\",\"game_name\":\"%s\"}", name,
                      game);
    }
    queue_and_flush(text);
}

void queue_list_request() {
    char game[136], version[136], text[320];
    psx_lobby_json_escape(g_lc.game_name, game, sizeof game);
    psx_lobby_json_escape(g_lc.game_version[0] ? g_lc.game_version : "0.1.1", version, sizeof version);
    if (std::strcmp(g_lc.game_version, "dev") == 0)
        std::snprintf(text, sizeof text, game[0] ? "{\"op\":\"list\",\"game_name\":\"%s\"}" : "{\"op\":\"list\"}", game);
    else
        std::snprintf(text, sizeof text, "{\"op\":\"list\",\"game_name\":\"%s\",\"game_version\":\"%s\"}", game, version);
    queue_send(text);
}

bool is_join_failure(const char* code) {
    static const char* const kCodes[] = {"bad_password",  "full",           "gone",          "already_in_lobby",
                                         "lobby_limit",   "version_mismatch", "game_mismatch", "disc_mismatch",
                                         "need_mods"};
    for (const char* c : kCodes)
        if (std::strcmp(code, c) == 0) return true;
    return false;
}

}  // namespace

// ---- Identity ----

const char* psx_lobby_display_name(void) { return g_lc.display_name; }

void psx_lobby_set_display_name(const char* name) {
    char before[64];
    copy_text(before, sizeof before, g_lc.display_name);
    copy_text(g_lc.display_name, sizeof g_lc.display_name, name);
    if (psx_lobby_connected() && std::strcmp(before, g_lc.display_name) != 0) send_hello();
}

const char* psx_lobby_player_id(void) { return g_lc.player_id; }

const PsxLobbyBiosOffer* psx_lobby_bios_offer(void) { return &g_lc.bios_offer; }

void psx_lobby_set_bios_offer(int32_t can_openbios, int32_t can_scph1001, int32_t prefer_openbios, uint32_t crc) {
    g_lc.bios_offer = PsxLobbyBiosOffer{1, can_openbios, can_scph1001, prefer_openbios, crc};
}

void psx_lobby_clear_bios_offer(void) { g_lc.bios_offer = PsxLobbyBiosOffer{}; }

void psx_lobby_set_game_identity(const char* name, const char* version) {
    copy_text(g_lc.game_name, sizeof g_lc.game_name, name);
    copy_text(g_lc.game_version, sizeof g_lc.game_version, version && *version ? version : "0.1.1");
}

void psx_lobby_set_disc_fp(const char* fp) {
    g_lc.disc_fp[0] = 0;
    if (!fp || std::strlen(fp) != 64) return;
    char lower[65];
    for (int i = 0; i < 64; ++i) {
        const char c = fp[i];
        if (!std::isxdigit(static_cast<unsigned char>(c))) return;
        lower[i] = char(std::tolower(static_cast<unsigned char>(c)));
    }
    lower[64] = 0;
    copy_text(g_lc.disc_fp, sizeof g_lc.disc_fp, lower);
}

const char* psx_lobby_disc_fp(void) { return g_lc.disc_fp; }

// ---- Connection ----

const char* psx_lobby_default_url(void) {
    const char* env = std::getenv("PSX_NET_LOBBY_URL");
    return env && *env ? env : kDefaultUrl;
}

int psx_lobby_parse_ws_url(const char* url, char* host, int host_size, int* port, char* path, int path_size) {
    if (!url) url = psx_lobby_default_url();
    if (std::strncmp(url, "wss://", 6) == 0) return -1;
    if (std::strncmp(url, "ws://", 5) == 0) url += 5;
    char authority[192];
    const char* slash = std::strchr(url, '/');
    if (slash) {
        std::snprintf(authority, sizeof authority, "%.*s", int(slash - url), url);
        std::snprintf(path, size_t(path_size), "%s", slash);
    } else {
        std::snprintf(authority, sizeof authority, "%s", url);
        std::snprintf(path, size_t(path_size), "/");
    }
    const char* colon = std::strrchr(authority, ':');
    if (!colon || std::strchr(authority, ']')) {
        *port = 8765;
        std::snprintf(host, size_t(host_size), "%s", authority);
    } else {
        *port = int(std::strtol(colon + 1, nullptr, 10));
        std::snprintf(host, size_t(host_size), "%.*s", int(colon - authority), authority);
    }
    return 0;
}

int psx_lobby_connect(const char* url) {
    if ((g_lc.connected && g_lc.socket >= 0) || g_lc_tcp_connecting) return 0;
    if (g_connect_thread_valid) {
        g_connect_cancel.store(1);
        finish_connect_worker();
    }
    psx_lobby_probes_reset_all();
    close_socket();
    reset_keep_identity();
    psx_lobby_caps_reset(psx_lobby_room_caps());
    if (psx_lobby_parse_ws_url(url, g_lc.url_host, sizeof g_lc.url_host, &g_lc.url_port, g_lc.url_path,
                               sizeof g_lc.url_path) != 0)
        return -1;
    g_connect_cancel.store(0);
    g_connect_worker_done.store(0);
    g_connect_worker_fd = -1;
    g_connect_worker_rc = -1;
    advance_gen();
    g_lc_tcp_connecting = 1;
    try {
        g_connect_thread = std::thread(connect_worker, g_connect_gen.load());
    } catch (...) {
        g_lc_tcp_connecting = 0;
        return -3;
    }
    g_connect_thread_valid = true;
    return 0;
}

void psx_lobby_disconnect(void) {
    psx_lobby_services_disconnect();
    g_connect_cancel.store(1);
    g_lc_tcp_connecting = 0;
    advance_gen();
    if (g_connect_worker_done.load()) finish_connect_worker();
    g_lc.launched = 0;
    psx_lobby_probes_reset_all();
    close_socket();
    reset_keep_identity();
    psx_lobby_caps_reset(psx_lobby_room_caps());
}

int psx_lobby_connected(void) { return g_lc.connected && g_lc.socket >= 0 ? 1 : 0; }

int psx_lobby_connecting(void) {
    return g_lc_tcp_connecting || g_connect_thread_valid || g_connect_worker_done.load() ? 1 : 0;
}

int psx_lobby_ws_open(void) { return g_lc.ws_open; }

void psx_lobby_pump(void) {
    psx_lobby_automatch_pump();
    psx_lobby_services_pump();
    if (g_connect_worker_done.load()) finish_connect_worker();
    if (!psx_lobby_connected()) return;
    if (!g_lc.ws_open) {
        handshake_step();
        return;
    }
    flush_queue();
    drain_ws_pending();
    while (psx_lobby_connected()) {
        if (g_lc.frames_len >= sizeof g_lc.frames - 1) {
            // A frame larger than the buffer can ever hold would stall the stream for good.
            psx_lobby_disconnect();
            return;
        }
        const ssize_t n = ::recv(g_lc.socket, g_lc.frames + g_lc.frames_len, sizeof g_lc.frames - 1 - g_lc.frames_len, 0);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) break;
        if (n <= 0) {
            psx_lobby_disconnect();
            return;
        }
        g_lc.frames_len += size_t(n);
        drain_ws_pending();
    }
    if (psx_lobby_connected()) psx_lobby_probes_pump();
}

void psx_lobby_queue_text(const char* text, bool flush) {
    if (text) queue_send(text);
    if (flush) flush_queue();
}

const char* psx_lobby_game_name_text(void) { return g_lc.game_name; }

const char* psx_lobby_game_version(void) { return g_lc.game_version[0] ? g_lc.game_version : "0.1.1"; }

void psx_lobby_set_last_error(const char* text) { copy_text(g_lc.join.error, sizeof g_lc.join.error, text); }

const char* psx_lobby_last_error(void) { return g_lc.join.error; }

// ---- Protocol ----

void psx_lobby_json_escape(const char* text, char* out, int size) {
    int n = 0;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text ? text : ""); *p; ++p) {
        char pair[2];
        int len = 1;
        pair[0] = char(*p);
        if (*p == '"' || *p == '\\') pair[0] = '\\', pair[1] = char(*p), len = 2;
        else if (*p == '\n') pair[0] = '\\', pair[1] = 'n', len = 2;
        else if (*p == '\r') pair[0] = '\\', pair[1] = 'r', len = 2;
        else if (*p == '\t') pair[0] = '\\', pair[1] = 't', len = 2;
        else if (*p < 32) continue;
        if (n + len > size - 2) break;
        for (int i = 0; i < len; ++i) out[n++] = pair[i];
    }
    if (size > 0) out[n] = 0;
}

int psx_lobby_json_str(const char* text, const char* key, char* out, int size) {
    if (!out || size <= 0) return 0;
    out[0] = 0;
    const char* v = find_value(text, key);
    if (!v || *v != '"') return 0;
    json_get_str(text, key, out, size_t(size));
    return 1;
}

namespace {

void ask_turn_credentials() {
    queue_send("{\"op\":\"get_turn_credentials\"}");
    g_lc.turn_pending = 1;
}

void turn_credentials_received(const char* text) {
    PsxLobbyTurnCredentials& t = g_lc.turn;
    g_lc.turn_pending = 0;
    t = PsxLobbyTurnCredentials{};
    if (!json_get_bool(text, "ok", 0)) {
        char error[64] = "";
        json_get_str(text, "error", error, sizeof error);
        std::fprintf(stderr,
                     "psx_lobby: turn_credentials failed (%s) — online ICE requires Coturn (or PSX_NET_TURN_* / "
                     "PSX_NET_ALLOW_STUN_ONLY=1)\n",
                     error[0] ? error : "unknown");
        return;
    }
    json_get_str(text, "stun_host", t.stun_host, sizeof t.stun_host);
    json_get_str(text, "turn_host", t.turn_host, sizeof t.turn_host);
    json_get_str(text, "username", t.username, sizeof t.username);
    json_get_str(text, "password", t.password, sizeof t.password);
    t.stun_port = json_get_int(text, "stun_port", 3478);
    t.turn_port = json_get_int(text, "turn_port", 3478);
    t.lifetime_s = uint32_t(json_get_int(text, "ttl_secs", 86400));
    if (!t.turn_host[0] || !t.username[0] || !t.password[0]) {
        std::fprintf(stderr, "psx_lobby: turn_credentials ok but incomplete fields\n");
        return;
    }
    t.valid = 1;
    t.fetched_at = int64_t(std::time(nullptr));
    std::fprintf(stderr, "psx_lobby: turn_credentials ok stun=%s:%d turn=%s:%d user=%s ttl=%us\n",
                 t.stun_host[0] ? t.stun_host : "(none)", t.stun_port, t.turn_host, t.turn_port, t.username,
                 t.lifetime_s);
}

// Types 100 and 101 are the room's own, 102 a member's latency report, 131-136 the waiting room's ICE links; the rest
// are the match's, kept while accepted.
void signal_received(const char* text) {
    const int kind = json_get_int(text, "type", 0);
    char from[40], body[2048];
    json_get_str(text, "from_player_id", from, sizeof from);
    json_get_str(text, "text", body, sizeof body);
    if (kind == 102) {
        psx_lobby_latency_report(from, body, g_lc.player_id);
        return;
    }
    if (qarn_host_ice_sig_is_ours(kind)) {
        psx_lobby_host_ice_signal(from, kind, json_get_int(text, "flag", 0), body);
        return;
    }
    if (kind == 100 || kind == 101 || !g_lc.signal_accept) return;
    if (g_lc.signal_count == kSignals) {
        g_lc.signal_head = (g_lc.signal_head + 1) % kSignals;
        g_lc.signal_count--;
    }
    LobbySignal& s = g_lc.signals[(g_lc.signal_head + g_lc.signal_count++) % kSignals];
    s.kind = kind;
    s.flag = json_get_int(text, "flag", 0);
    json_get_str(text, "text", s.text, sizeof s.text);
}

}  // namespace

void psx_lobby_handle_server_json(const char* text) {
    char op[32] = "";
    json_get_str(text, "op", op, sizeof op);
    if (std::strcmp(op, "welcome") == 0) {
        json_get_str(text, "player_id", g_lc.player_id, sizeof g_lc.player_id);
        psx_lobby_automatch_reset(false);
        send_hello();
        std::fprintf(stderr, "psx_lobby: hello as \"%s\" for game \"%s\"\n", g_lc.display_name,
                     g_lc.game_name[0] ? g_lc.game_name : "(none)");
        queue_list_request();
        if (psx_lobby_connected()) ask_turn_credentials();
    } else if (std::strcmp(op, "lobby_list") == 0) {
        const bool fresh =
            psx_lobby_rooms_from_list(text, g_lc.game_name, g_lc.game_version[0] ? g_lc.game_version : "0.1.1");
        psx_lobby_probes_list(fresh);
    } else if (std::strcmp(op, "turn_credentials") == 0) {
        turn_credentials_received(text);
    } else if (std::strcmp(op, "signal") == 0) {
        signal_received(text);
    } else if (std::strcmp(op, "created") == 0 || std::strcmp(op, "joined") == 0) {
        room_entry(text, op[0] == 'c');
    } else if (std::strcmp(op, "host_endpoint_ok") == 0) {
        // Nothing to do: the advertisement has no answer to wait for.
    } else if (std::strcmp(op, "lobby_update") == 0) {
        room_update(text);
    } else if (std::strcmp(op, "launch") == 0) {
        launch_decision(text);
    } else if (std::strcmp(op, "seat_swap_ask") == 0) {
        psx_lobby_seat_swap_asked(text);
    } else if (std::strcmp(op, "seat_swap_result") == 0) {
        psx_lobby_seat_swap_answered(json_get_bool(text, "accept", 0));
    } else if (std::strcmp(op, "server_chat") == 0) {
        psx_lobby_chat_from_json(text, true, g_lc.player_id);
    } else if (std::strcmp(op, "chat") == 0) {
        psx_lobby_chat_from_json(text, false, g_lc.player_id);
    } else if (std::strncmp(op, "automatch_", 10) == 0 && psx_lobby_automatch_handle_op(op, text)) {
        // Handled there.
    } else if (std::strcmp(op, "error") == 0) {
        char code[64] = "";
        json_get_str(text, "code", code, sizeof code);
        psx_lobby_set_last_error(code);
        if (psx_lobby_automatch_handle_error(code, text)) return;
        psx_lobby_need_mods_from_error(text, code);
        if (!g_lc.in_lobby || is_join_failure(code)) g_lc.join.valid = 0;
    } else if (std::strcmp(op, "lobby_closed") == 0 || std::strcmp(op, "left") == 0 ||
               std::strcmp(op, "kicked") == 0) {
        room_reset();
    }
}

int psx_lobby_request_list(void) {
    psx_lobby_rooms_request_fresh();
    queue_list_request();
    flush_queue();
    return 0;
}

int psx_lobby_create(const char* name, const char* game_name, const char* game_version, const char* password,
                     const char* host_bind, const PsxLobbyMatchCaps* caps) {
    if (!psx_lobby_connected()) return -1;
    if (game_name && *game_name) {
        copy_text(g_lc.game_name, sizeof g_lc.game_name, game_name);
        copy_text(g_lc.game_version, sizeof g_lc.game_version, game_version && *game_version ? game_version : "0.1.1");
    }
    copy_text(g_lc.local_bind, sizeof g_lc.local_bind, host_bind && *host_bind ? host_bind : "0.0.0.0:7777");
    g_lc.join.error[0] = 0;
    psx_lobby_need_mods_clear();
    static char fragment[9615];
    fragment[0] = 0;
    if (caps && caps->valid && append_match_caps_json(fragment, sizeof fragment, caps) <= 0) return -1;
    char room[264], game[136], version[136], pw[264], bind[136], who[136], fp[152];
    psx_lobby_json_escape(name && *name ? name : "Lobby", room, sizeof room);
    psx_lobby_json_escape(g_lc.game_name[0] ? g_lc.game_name : "Game", game, sizeof game);
    psx_lobby_json_escape(g_lc.game_version, version, sizeof version);
    psx_lobby_json_escape(password, pw, sizeof pw);
    psx_lobby_json_escape(g_lc.local_bind, bind, sizeof bind);
    psx_lobby_json_escape(g_lc.display_name[0] ? g_lc.display_name : "Host", who, sizeof who);
    psx_lobby_json_escape(g_lc.disc_fp, fp, sizeof fp);
    char text[kTextMax + 1];
    const int n = std::snprintf(text, sizeof text,
                                "{\"op\":\"create\",\"name\":\"%s\",\"game_name\":\"%s\",\"game_version\":\"%s\","
                                "\"password\":\"%s\",\"max_slots\":%d,\"allow_spectators\":%s,\"host_bind\":\"%s\","
                                "\"display_name\":\"%s\",\"disc_fp\":\"%s\"%s}",
                                room, game, version, pw, psx_lobby_max_slots_pref(),
                                psx_lobby_allow_spectators_pref() ? "true" : "false", bind, who, fp, fragment);
    if (n < 0 || n > kTextMax || !queue_send(text)) return -1;
    if (caps && caps->valid) *psx_lobby_room_caps() = *caps;
    flush_queue();
    return 0;
}

int psx_lobby_join(const char* lobby_id, const char* password, const char* guest_bind) {
    if (!psx_lobby_connected() || !lobby_id || !*lobby_id) return -1;
    copy_text(g_lc.local_bind, sizeof g_lc.local_bind, guest_bind && *guest_bind ? guest_bind : "0.0.0.0:7778");
    g_lc.join.error[0] = 0;
    psx_lobby_need_mods_clear();
    // The packages this player brings, for a server that checks them against the room's plan.
    static char offer[8911];
    offer[0] = 0;
    const PsxLobbyModOffer* mods = psx_lobby_mod_offer();
    if (mods->enabled && mods->count != 0) {
        static char array[8847];
        if (mods->count < 0 || append_mod_pkg_array(array, sizeof array, mods->pkgs, mods->count) < 0) return -1;
        const int n = std::snprintf(offer, sizeof offer, ",\"mod_offer\":{\"pkgs\":%s}", array);
        if (n < 0 || n >= int(sizeof offer)) return -1;
    }
    char id[88], pw[264], bind[136], who[136], game[136], version[136], fp[152];
    psx_lobby_json_escape(lobby_id, id, sizeof id);
    psx_lobby_json_escape(password, pw, sizeof pw);
    psx_lobby_json_escape(g_lc.local_bind, bind, sizeof bind);
    psx_lobby_json_escape(g_lc.display_name[0] ? g_lc.display_name : "Guest", who, sizeof who);
    psx_lobby_json_escape(g_lc.game_name, game, sizeof game);
    psx_lobby_json_escape(g_lc.game_version, version, sizeof version);
    psx_lobby_json_escape(g_lc.disc_fp, fp, sizeof fp);
    char text[kTextMax + 1];
    const int n = std::snprintf(text, sizeof text,
                                "{\"op\":\"join\",\"lobby_id\":\"%s\",\"password\":\"%s\",\"guest_bind\":\"%s\","
                                "\"display_name\":\"%s\",\"game_name\":\"%s\",\"game_version\":\"%s\",\"disc_fp\":\"%s\"%s}",
                                id, pw, bind, who, game, version, fp, offer);
    if (n < 0 || n > kTextMax || !queue_send(text)) return -1;
    flush_queue();
    return 0;
}

int psx_lobby_leave(void) {
    queue_and_flush("{\"op\":\"leave\"}");
    psx_lobby_services_leave();
    psx_lobby_set_ice_signal_accept(0);
    room_reset();
    return 0;
}

int psx_lobby_send_chat(const char* text) {
    if (!psx_lobby_connected() || !g_lc.in_lobby || !text || !*text) return -1;
    char body[520], message[600];
    psx_lobby_json_escape(text, body, sizeof body);
    std::snprintf(message, sizeof message, "{\"op\":\"chat\",\"text\":\"%s\"}", body);
    queue_and_flush(message);
    return 0;
}

int psx_lobby_start_message(const PsxLobbyMatchCaps* caps, char* buf, int size) {
    if (!buf || size <= 0) return -1;
    static char fragment[9615];
    fragment[0] = 0;
    if (caps && caps->valid && append_match_caps_json(fragment, sizeof fragment, caps) <= 0) return -1;
    const int n = std::snprintf(buf, size_t(size), "{\"op\":\"start\"%s}", fragment);
    if (n < 0 || n >= size || n > 9646) {
        buf[0] = 0;
        return -1;
    }
    return 0;
}

int psx_lobby_request_start(const PsxLobbyMatchCaps* caps) {
    if (!psx_lobby_connected() || !g_lc.in_lobby || !g_lc.is_host) return -1;
    PsxLobbyMatchCaps adjusted{};
    if (caps && caps->valid) {
        adjusted = *caps;
        if (!adjusted.session_bios[0]) {
            char refusal[192];
            const int settled = psx_lobby_settle_session_bios(adjusted.session_bios, sizeof adjusted.session_bios,
                                                              &adjusted.session_bios_crc, refusal, sizeof refusal);
            if (settled != 0) {
                psx_lobby_set_last_error(refusal);
                return -1;
            }
        }
        // A host relay runs over ICE only when the player wants it and this system has it.
        adjusted.relay_via_ice = adjusted.relay_host && psx_lobby_relay_via_ice_wanted() ? 1 : 0;
    }
    static char text[9647];
    if (psx_lobby_start_message(adjusted.valid ? &adjusted : nullptr, text, sizeof text) != 0 || !queue_send(text))
        return -1;
    if (adjusted.valid) *psx_lobby_room_caps() = adjusted;
    flush_queue();
    return 0;
}

namespace {

bool in_room_connected() { return psx_lobby_connected() && g_lc.in_lobby; }

// The lighter requests report success even when a full queue dropped them.
int send_light(const char* text) {
    queue_and_flush(text);
    return 0;
}

}  // namespace

int psx_lobby_kick(int slot) {
    if (!in_room_connected() || !g_lc.is_host || !psx_lobby_seat_valid(slot)) return -1;
    char text[64];
    std::snprintf(text, sizeof text, "{\"op\":\"kick\",\"slot\":%d}", slot);
    return send_light(text);
}

int psx_lobby_move_member(int from, int to) {
    if (!in_room_connected() || !g_lc.is_host || !psx_lobby_seat_valid(from) || !psx_lobby_seat_valid(to) || from == to)
        return -1;
    // Player seat to any other seat; spectator seat to a player seat or another spectator seat: both come down to
    // two different valid seats.
    char text[96];
    std::snprintf(text, sizeof text, "{\"op\":\"move\",\"from_slot\":%d,\"to_slot\":%d}", from, to);
    return send_light(text);
}

int psx_lobby_seat_move_self(int to) {
    if (!in_room_connected() || !psx_lobby_seat_valid(to)) return -1;
    char text[64];
    std::snprintf(text, sizeof text, "{\"op\":\"seat_move\",\"to_slot\":%d}", to);
    return send_light(text);
}

int psx_lobby_seat_swap_request(int target) {
    if (!in_room_connected() || !psx_lobby_seat_valid(target) || psx_lobby_seat_swap_outgoing() == 1) return -1;
    char text[80];
    std::snprintf(text, sizeof text, "{\"op\":\"seat_swap_request\",\"target_slot\":%d}", target);
    psx_lobby_seat_swap_mark_pending();
    return send_light(text);
}

int psx_lobby_seat_swap_respond(int accept) {
    char asker[40];
    if (!psx_lobby_seat_swap_take(asker, sizeof asker) || !in_room_connected()) return -1;
    char id[88], text[192];
    psx_lobby_json_escape(asker, id, sizeof id);
    std::snprintf(text, sizeof text, "{\"op\":\"seat_swap_answer\",\"accept\":%s,\"asker_player_id\":\"%s\"}",
                  accept ? "true" : "false", id);
    return send_light(text);
}

int psx_lobby_ready_message(int ready, char* buf, int size) {
    if (!buf || size <= 0) return -1;
    char card[96] = "";
    const PsxLobbyMemcardOffer* m = psx_lobby_memcard_offer();
    if (m->present)
        std::snprintf(card, sizeof card, ",\"memcard_offer\":{\"v\":1,\"has_card\":%s,\"share\":%s}",
                      m->has_card ? "true" : "false", m->share ? "true" : "false");
    const PsxLobbyBiosOffer& b = g_lc.bios_offer;
    int n;
    if (b.set) {
        char crc[16] = "";
        if (b.can_scph1001) netplay_bios_format_crc(b.retail_crc, crc, sizeof crc);
        n = std::snprintf(buf, size_t(size),
                          "{\"op\":\"set_ready\",\"ready\":%s,\"bios_offer\":{\"v\":1,\"prefer\":\"%s\","
                          "\"can_openbios\":%s,\"can_scph1001\":%s,\"retail_crc\":\"%s\"}%s}",
                          ready ? "true" : "false", b.prefer_openbios ? "openbios" : "scph1001",
                          b.can_openbios ? "true" : "false", b.can_scph1001 ? "true" : "false", crc, card);
    } else {
        n = std::snprintf(buf, size_t(size), "{\"op\":\"set_ready\",\"ready\":%s%s}", ready ? "true" : "false", card);
    }
    if (n < 0 || n >= size) {
        buf[0] = 0;
        return -1;
    }
    return 0;
}

int psx_lobby_set_ready(int ready) {
    if (!in_room_connected()) return -1;
    char text[512];
    if (psx_lobby_ready_message(ready, text, sizeof text) != 0) return -1;
    return send_light(text);
}

int psx_lobby_send_server_chat(const char* text) {
    if (!psx_lobby_connected() || !text || !*text) return -1;
    char game[136], body[520], message[720];
    psx_lobby_json_escape(g_lc.game_name, game, sizeof game);
    psx_lobby_json_escape(text, body, sizeof body);
    std::snprintf(message, sizeof message, "{\"op\":\"server_chat\",\"game_name\":\"%s\",\"text\":\"%s\"}", game,
                  body);
    return send_light(message);
}

int psx_lobby_report_chat(const char* const* message_ids, int count, const char* reason, const char* note) {
    if (!psx_lobby_connected()) return -1;
    const char* version = g_lc.game_version[0] ? g_lc.game_version : "0.1.1";
    const QarnChatReportContext context{g_lc.game_name,   version, "psx", g_lc.url_host,
                                        g_lc.in_lobby ? g_lc.join.lobby_id : "", g_lc.in_lobby ? "lobby" : "server"};
    char text[2048];
    if (qarn_chat_report_build(text, sizeof text, message_ids, count, reason, note, &context) <= 0) return -1;
    return send_light(text);
}

int psx_lobby_set_blocks(const char* list) {
    if (!g_lc.connected) return -1;
    static char array[10496];
    int used = 0;
    array[0] = 0;
    for (const char* p = list ? list : ""; *p;) {
        const char* end = std::strchr(p, ';');
        const size_t length = end ? size_t(end - p) : std::strlen(p);
        if (length >= 1 && length <= 39) {
            const int n = std::snprintf(array + used, sizeof array - size_t(used), "%s\"%.*s\"", used ? "," : "",
                                        int(length), p);
            if (n < 0 || used + n >= int(sizeof array)) {
                array[used] = 0;
                break;
            }
            used += n;
        }
        if (!end) break;
        p = end + 1;
    }
    static char text[10560];
    std::snprintf(text, sizeof text, "{\"op\":\"set_blocks\",\"accounts\":[%s]}", array);
    return send_light(text);
}

int psx_lobby_set_match_caps(const PsxLobbyMatchCaps* caps) {
    if (!psx_lobby_connected() || !g_lc.in_lobby || !g_lc.is_host || !caps || !caps->valid) return -1;
    static char fragment[9615];
    if (append_match_caps_json(fragment, sizeof fragment, caps) <= 0) return -1;
    char text[kTextMax + 1];
    const int n = std::snprintf(text, sizeof text, "{\"op\":\"set_match_caps\"%s}", fragment);
    if (n < 0 || n > kTextMax || !queue_send(text)) return -1;
    *psx_lobby_room_caps() = *caps;
    flush_queue();
    return 0;
}

int psx_lobby_in_lobby(void) { return g_lc.in_lobby; }
int psx_lobby_is_host(void) { return g_lc.is_host; }
const char* psx_lobby_host_player_id(void) { return g_lc.host_player_id; }
int psx_lobby_member_count(void) { return g_lc.member_count; }
int psx_lobby_all_ready(void) { return g_lc.all_ready && g_lc.in_lobby && g_lc.join.player_count > 1 ? 1 : 0; }

const PsxLobbyJoinInfo* psx_lobby_join_info(void) { return &g_lc.join; }
int psx_lobby_launch_pending(void) { return g_lc.launch_pending; }
void psx_lobby_clear_launch_pending(void) {
    g_lc.launch_pending = 0;
    psx_lobby_probes_close_room();
}
void psx_lobby_resume_waiting_room_rtt(void) {
    g_lc.launched = 0;
    psx_lobby_probes_close_room();
}
int psx_lobby_launched(void) { return g_lc.launched; }
const char* psx_lobby_local_bind_text(void) { return g_lc.local_bind; }
PsxLobbyJoinInfo* psx_lobby_join_record(void) { return &g_lc.join; }
bool psx_lobby_server_input_relay(void) { return using_server_input_relay(); }

void psx_lobby_ask_turn_credentials_once(void) {
    if (!g_lc.turn_pending && psx_lobby_connected()) ask_turn_credentials();
}

// ---- ICE signals and TURN credentials ----

int psx_lobby_send_signal(int32_t kind, int32_t flag, const char* text) {
    return psx_lobby_send_signal_to("", kind, flag, text);
}

int psx_lobby_send_signal_to(const char* to, int32_t kind, int32_t flag, const char* text) {
    if (!g_lc.connected || g_lc.socket < 0 || !g_lc.in_lobby) return -1;
    char room[88], recipient[88], body[4096], message[4700];
    psx_lobby_json_escape(g_lc.join.lobby_id, room, sizeof room);
    psx_lobby_json_escape(to, recipient, sizeof recipient);
    psx_lobby_json_escape(text, body, sizeof body);
    std::snprintf(message, sizeof message,
                  "{\"op\":\"signal\",\"lobby_id\":\"%s\",\"to_player_id\":\"%s\",\"type\":%d,\"flag\":%d,"
                  "\"text\":\"%s\"}",
                  room, recipient, kind, flag, body);
    if (!g_lc.ws_open) {
        queue_send(message);
        return 0;
    }
    return qarn_ws_write_text(g_lc.socket, message, 1) == 0 ? 0 : -1;
}

int psx_lobby_poll_signal(int32_t* kind, int32_t* flag, char* text, int32_t capacity) {
    if (!g_lc.signal_count) return 0;
    const LobbySignal& s = g_lc.signals[g_lc.signal_head];
    g_lc.signal_head = (g_lc.signal_head + 1) % kSignals;
    g_lc.signal_count--;
    if (kind) *kind = s.kind;
    if (flag) *flag = s.flag;
    if (text && capacity > 0) std::snprintf(text, size_t(capacity), "%s", s.text);
    return 1;
}

void psx_lobby_clear_signals(void) { g_lc.signal_head = g_lc.signal_count = 0; }

void psx_lobby_set_ice_signal_accept(int32_t on) {
    g_lc.signal_accept = on != 0;
    if (!on) psx_lobby_clear_signals();
}

const PsxLobbyTurnCredentials* psx_lobby_turn_credentials(void) {
    PsxLobbyTurnCredentials& t = g_lc.turn;
    const int64_t now = int64_t(std::time(nullptr));
    if (t.valid && t.fetched_at > 0 && t.lifetime_s > 0 &&
        (now < t.fetched_at || now - t.fetched_at >= int64_t(t.lifetime_s))) {
        t = PsxLobbyTurnCredentials{};
        g_lc.turn_pending = 0;
    }
    return &t;
}

int psx_lobby_request_turn_credentials(void) {
    if (!psx_lobby_connected()) return -1;
    const PsxLobbyTurnCredentials& t = *psx_lobby_turn_credentials();
    const int64_t now = int64_t(std::time(nullptr));
    if (t.valid && now >= t.fetched_at && now - t.fetched_at + 60 < int64_t(t.lifetime_s)) return 0;
    ask_turn_credentials();
    return 0;
}

// ---- A launch handed over from another process ----

namespace {

bool g_handoff_active = false;

void put_error(char* err, int size, const char* text) {
    if (err && size > 0) std::snprintf(err, size_t(size), "%s", text);
}

// The identity the record names: the player, the server's URL and the address it was reached at.
bool handoff_identity(const char* record, char* err, int size) {
    json_get_str(record, "handoff_player_id", g_lc.player_id, sizeof g_lc.player_id);
    if (!g_lc.player_id[0]) {
        put_error(err, size, "the launch record names no player");
        return false;
    }
    char url[256], host[128], path[128];
    int port = 0;
    json_get_str(record, "handoff_lobby_url", url, sizeof url);
    if (std::strncmp(url, "ws://", 5) == 0 &&
        psx_lobby_parse_ws_url(url, host, sizeof host, &port, path, sizeof path) == 0 && host[0] && port > 0 &&
        port <= 65535) {
        copy_text(g_lc.url_host, sizeof g_lc.url_host, host);
        g_lc.url_port = port;
    }
    json_get_str(record, "handoff_server_ip", g_lc.server_address, sizeof g_lc.server_address);
    return true;
}

// The object under key, whole, or an empty text when it is absent, not an object or not closed.
std::string handoff_object(const char* record, const char* key) {
    const char* v = psx_lobby_json_value(record, key);
    if (!v || *v != '{') return {};
    std::string object(std::strlen(v) + 1, '\0');
    const int len = psx_lobby_json_balanced(v, '{', '}', object.data(), int(object.size()) - 1);
    if (len <= 0) return {};
    object.resize(size_t(len));
    return object;
}

}  // namespace

int psx_lobby_replay_room(const char* record, char* err, int size) {
    put_error(err, size, "");
    if (!record) return -1;
    if (!handoff_identity(record, err, size)) return -1;
    const std::string seat = handoff_object(record, "handoff_seat");
    if (seat.empty()) {
        put_error(err, size, "the launch record has no seat");
        return -1;
    }
    psx_lobby_handle_server_json(seat.c_str());
    const std::string room = handoff_object(record, "handoff_room");
    if (!room.empty()) psx_lobby_handle_server_json(room.c_str());
    return 0;
}

int psx_lobby_ingest_record(const char* record, char* err, int size) {
    if (psx_lobby_replay_room(record, err, size) != 0) return -1;
    const std::string launch = handoff_object(record, "handoff_launch");
    if (launch.empty()) {
        put_error(err, size, "the launch record has no launch");
        return -1;
    }
    psx_lobby_handle_server_json(launch.c_str());
    if (g_lc.launch_pending) {
        g_handoff_active = true;
        return 0;
    }
    if (err && size > 0) {
        if (g_lc.join.error[0])
            std::snprintf(err, size_t(size), "the match could not be joined: %s", g_lc.join.error);
        else
            put_error(err, size, "the launch was refused");
    }
    return -1;
}

int psx_lobby_handoff_active(void) { return g_handoff_active ? 1 : 0; }
