// Finding LAN lobbies: a browse request broadcast to the lobby ports, the beacons that come back, a table of the
// lobbies heard in the last 8 s, and the lobby of the state file for a launcher started from the same folder.
#include <arpa/inet.h>

#include <cstdio>
#include <cstring>

#include "net/lan/lan_lobby.h"
#include "net/np_match_settings.h"
#include "net/transport/qarn_platform.h"

AeLanDiscovered g_lnch_lan_discovered[AE_LAN_DISCOVERED];
int32_t g_lnch_lan_discovered_n = 0;
int32_t g_lnch_lan_latency_ms = -1;

namespace {

constexpr int kBrowseFirstPort = 7777;
constexpr int kBrowsePorts = 32;
constexpr uint32_t kExpiryMs = 8000;

int s_browse = -1;
uint32_t s_browse_t0 = 0;
uint32_t s_browse_deadline = 0;
bool s_browse_file_pending = false;

uint32_t tick_ms() { return uint32_t(qarn_os_monotonic_ms()); }

// Reads the state file even on a remote guest, whose own reads answer from its in-memory copy.
bool read_file_state(AeLanLobbyState* state) {
    const bool remote = g_lnch_remote_lan;
    g_lnch_remote_lan = false;
    *state = AeLanLobbyState{};
    const bool ok = ae_np_read_lan_state(state);
    g_lnch_remote_lan = remote;
    return ok;
}

int find(const char* endpoint) {
    for (int i = 0; i < g_lnch_lan_discovered_n; ++i)
        if (std::strcmp(g_lnch_lan_discovered[i].endpoint, endpoint) == 0) return i;
    return -1;
}

void put(const AeLanDiscovered& entry) {
    if (!entry.endpoint[0]) return;
    const int at = find(entry.endpoint);
    if (at >= 0) g_lnch_lan_discovered[at] = entry;
    else ae_np_lan_discovered_upsert(entry);
}

AeLanDiscovered file_entry(const AeLanLobbyState& s, int32_t latency) {
    AeLanDiscovered e{};
    std::snprintf(e.endpoint, sizeof e.endpoint, "%s", s.endpoint.c_str());
    std::snprintf(e.name, sizeof e.name, "%s", s.name.empty() ? "LAN Lobby" : s.name.c_str());
    std::snprintf(e.game, sizeof e.game, "%s", s.game.empty() ? "PSX" : s.game.c_str());
    for (int i = 0; i < s.seat_count && i < AE_LAN_MAX_SEATS; ++i) e.members += s.seat_names[i].empty() ? 0 : 1;
    e.slots = s.seat_count < 2 ? 2 : s.seat_count;
    e.locked = s.password.empty() ? 0 : 1;
    e.latency_ms = latency;
    e.input_delay = g_lnch_lobby_input_delay;
    e.input_prediction = g_lnch_lobby_input_prediction;
    e.rollback = g_lnch_rollback;
    e.session = s.session == 0 ? 1 : s.session;
    e.seen_ms = tick_ms();
    return e;
}

void close_browse() {
    if (s_browse >= 0) qarn_os_socket_destroy(&s_browse);
    s_browse = -1;
    s_browse_t0 = s_browse_deadline = 0;
}

}  // namespace

bool ae_np_lan_browse_open() { return s_browse >= 0; }

void ae_np_lan_discovered_upsert(const AeLanDiscovered& entry) {
    if (g_lnch_lan_discovered_n < AE_LAN_DISCOVERED) {
        g_lnch_lan_discovered[g_lnch_lan_discovered_n++] = entry;
        return;
    }
    int oldest = 0;
    for (int i = 1; i < AE_LAN_DISCOVERED; ++i)
        if (g_lnch_lan_discovered[i].seen_ms < g_lnch_lan_discovered[oldest].seen_ms) oldest = i;
    g_lnch_lan_discovered[oldest] = entry;
}

void ae_np_lan_browse_start(uint32_t ms) {
    if (s_browse >= 0) return;
    s_browse = qarn_os_socket_create_dgram();
    if (s_browse < 0 || qarn_os_set_nonblocking(s_browse) != 0) {
        close_browse();
        return;
    }
    qarn_os_setsockopt_broadcast(s_browse, 1);
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    if (qarn_os_bind(s_browse, &any) != 0) {
        close_browse();
        return;
    }
    static const char kBrowse[] = "VASK1 BROWSE\n";
    for (int port = kBrowseFirstPort; port < kBrowseFirstPort + kBrowsePorts; ++port) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(ae_np_lan_broadcast_address());
        to.sin_port = htons(uint16_t(port));
        qarn_os_sendto(s_browse, kBrowse, sizeof kBrowse - 1, &to);
    }
    s_browse_t0 = tick_ms();
    s_browse_deadline = s_browse_t0 + ms;
}

void ae_np_lan_browse_pump() {
    if (s_browse < 0) return;
    char buffer[1024];
    for (;;) {
        sockaddr_in from{};
        int would_block = 0;
        const int n = qarn_os_recvfrom(s_browse, buffer, sizeof buffer - 1, &from, &would_block);
        if (n < 0) break;
        buffer[n] = 0;
        AeLanDiscovered entry;
        if (!ae_np_lan_parse_beacon(buffer, from, &entry)) continue;
        const uint32_t now = tick_ms();
        entry.latency_ms = int32_t(now - s_browse_t0);
        entry.seen_ms = now;
        put(entry);
    }
    const uint32_t now = tick_ms();
    if (int32_t(now - s_browse_deadline) < 0) return;
    close_browse();
    int kept = 0;
    for (int i = 0; i < g_lnch_lan_discovered_n; ++i)
        if (now - g_lnch_lan_discovered[i].seen_ms <= kExpiryMs) g_lnch_lan_discovered[kept++] = g_lnch_lan_discovered[i];
    g_lnch_lan_discovered_n = kept;
    if (s_browse_file_pending) {
        s_browse_file_pending = false;
        if (!g_lnch_hosting_lan && !g_lnch_joined_lan) ae_np_lan_file_promote_without_rtt();
    }
}

void ae_np_lan_file_promote_without_rtt() {
    AeLanLobbyState state;
    const bool ok = read_file_state(&state);
    g_lnch_lan_latency_ms = -1;
    if (ok && !state.started && find(state.endpoint.c_str()) < 0) put(file_entry(state, -1));
}

bool ae_np_lan_list_visible() {
    AeLanLobbyState state;
    return read_file_state(&state) && !state.started;
}

void ae_np_lan_rescan() {
    if (g_lnch_hosting_lan) {
        g_lnch_lan_latency_ms = 0;
        ae_np_lan_browse_start(200);
        AeLanLobbyState state;
        if (read_file_state(&state) && !state.started) put(file_entry(state, 0));
        return;
    }
    if (g_lnch_joined_lan) return;
    s_browse_file_pending = true;
    ae_np_lan_browse_start(300);
    if (s_browse >= 0) {
        ae_np_lan_browse_pump();
    } else {
        s_browse_file_pending = false;
        ae_np_lan_file_promote_without_rtt();
    }
}
