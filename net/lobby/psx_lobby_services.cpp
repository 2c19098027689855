// The waiting room's reachability services: the host relay and the host-side ICE links, fed their configuration on
// every pump and lent the lobby connection for their messages; and the hand-over of the ICE links that connected in
// the waiting room to the match that starts over them.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "net/lobby/psx_lobby_internal.h"
#include "net/transport/qarn_host_ice.h"
#include "net/transport/qarn_host_relay.h"
#include "net/transport/qarn_platform.h"

namespace {

constexpr int kHubSeats = 8;
constexpr uint64_t kHandoverLifeMs = 60000;

QarnHostRelay* g_host_relay = nullptr;
QarnHostIce* g_host_ice = nullptr;
int32_t g_relay_host_pref = 1;

// The ICE links prepared at a launch, waiting for the session to take them.
struct IceHandover {
    int32_t ready;
    int32_t is_host;
    int32_t seat_count;
    PsxLobbyIceHubSeat seats[kHubSeats];
    QarnIceAgent* guest_agent;
    uint64_t prepared_ms;
    char error[200];
};
IceHandover g_handover{};

void handover_clear_keep_error() {
    char error[200];
    std::snprintf(error, sizeof error, "%s", g_handover.error);
    g_handover = IceHandover{};
    std::snprintf(g_handover.error, sizeof g_handover.error, "%s", error);
}

void set_handover_error(const char* text) {
    std::snprintf(g_handover.error, sizeof g_handover.error, "%s", text);
}

// The member's name as the errors show it: the display name, or the player id when it has none.
const char* shown_name(const PsxLobbyMember& m) { return m.display_name[0] ? m.display_name : m.player_id; }

int host_relay_send(const char* text, void*) {
    if (!psx_lobby_connected() || !psx_lobby_in_lobby()) return -1;
    psx_lobby_queue_text(text, true);
    return 0;
}

int host_ice_send_signal(const char* to, int type, int flag, const char* text, void*) {
    return psx_lobby_send_signal_to(to, type, flag, text);
}

// The port after the last ':' of a bind text, or 0 when there is none in 1..65535.
int bind_port(const char* bind) {
    const char* colon = std::strrchr(bind, ':');
    if (!colon) return 0;
    char* end = nullptr;
    const long port = std::strtol(colon + 1, &end, 10);
    return end != colon + 1 && *end == 0 && port >= 1 && port <= 65535 ? int(port) : 0;
}

bool room_relays_through_host(bool via_ice) {
    const PsxLobbyMatchCaps* caps = psx_lobby_match_caps();
    return caps->valid && caps->relay_host && (caps->relay_via_ice ? 1 : 0) == (via_ice ? 1 : 0);
}

void update_host_relay() {
    if (!g_host_relay) g_host_relay = qarn_host_relay_create();
    if (!g_host_relay) return;
    QarnHostRelayConfig config{};
    const int port = bind_port(psx_lobby_local_bind_text());
    config.is_host = psx_lobby_is_host();
    config.enabled = psx_lobby_connected() && psx_lobby_in_lobby() && room_relays_through_host(false) &&
                     !psx_lobby_launch_pending() && !psx_lobby_local_is_spectator() &&
                     (!config.is_host || port != 0);
    config.game_port = uint16_t(port);
    config.probe_target = psx_lobby_join_info()->host_endpoint;
    config.send_json = host_relay_send;
    qarn_host_relay_update(g_host_relay, &config);
}

void update_host_ice() {
    if (!g_host_ice) g_host_ice = qarn_host_ice_create();
    if (!g_host_ice) return;
    if (g_handover.ready && qarn_os_monotonic_ms() - g_handover.prepared_ms > kHandoverLifeMs) psx_lobby_ice_discard();
    QarnHostIceConfig config{};
    QarnHostIcePeer peers[kHubSeats];
    const char* local_id = psx_lobby_player_id();
    const char* host_id = psx_lobby_host_player_id();
    const PsxLobbyMember* local = psx_lobby_local_member(local_id);
    config.local_seat = local ? local->slot : -1;
    config.is_host = psx_lobby_is_host();
    config.enabled = psx_lobby_connected() && config.local_seat >= 0 && psx_lobby_in_lobby() &&
                     !psx_lobby_launch_pending() && !psx_lobby_launched() && !psx_lobby_local_is_spectator() &&
                     room_relays_through_host(true);
    // The members are copied so the peer ids stay put while the library holds them.
    static PsxLobbyMember members[PSX_LOBBY_MAX_MEMBERS];
    int count = 0;
    bool host_found = false;
    for (int i = 0; psx_lobby_member_get(i, &members[i]); ++i) {
        const PsxLobbyMember& m = members[i];
        if (config.is_host) {
            if (m.player_id[0] && !m.spectator && std::strcmp(m.player_id, local_id) != 0 && count < kHubSeats)
                peers[count++] = QarnHostIcePeer{m.player_id, m.slot};
        } else if (!host_found && host_id[0] && m.slot >= 0 && std::strcmp(m.player_id, host_id) == 0) {
            peers[count++] = QarnHostIcePeer{m.player_id, m.slot};
            host_found = true;
        }
    }
    if (!config.is_host && !host_found) config.enabled = 0;
    config.peers = peers;
    config.peer_count = count;
    const PsxLobbyTurnCredentials* turn = psx_lobby_turn_credentials();
    if (turn->valid && turn->stun_host[0]) {
        config.stun_host = turn->stun_host;
        config.stun_port = uint16_t(turn->stun_port > 0 ? turn->stun_port : 3478);
    }
    config.send_signal = host_ice_send_signal;
    config.send_json = host_relay_send;
    qarn_host_ice_update(g_host_ice, &config);
}

}  // namespace

void psx_lobby_services_pump(void) {
    update_host_relay();
    update_host_ice();
}

void psx_lobby_services_leave(void) {
    if (g_host_relay) qarn_host_relay_leave(g_host_relay);
}

void psx_lobby_services_disconnect(void) {
    if (g_host_relay) qarn_host_relay_leave(g_host_relay);
    psx_lobby_ice_discard();
    qarn_host_ice_destroy(&g_host_ice);
}

void psx_lobby_host_ice_signal(const char* from, int type, int flag, const char* text) {
    const PsxLobbyMember* sender = from && *from ? psx_lobby_local_member(from) : nullptr;
    if (!g_host_ice || !sender || sender->spectator) {
        std::fprintf(stderr, "psx_lobby: host-ice signal from \"%s\" refused (not a seated player)\n", from ? from : "");
        return;
    }
    qarn_host_ice_push_signal(g_host_ice, from, sender->slot, type, flag, text);
}

int psx_lobby_ice_available(void) { return qarn_host_ice_available(); }

int psx_lobby_host_ice_status(QarnHostIceStatus* out) {
    if (!out) return 0;
    qarn_host_ice_status(g_host_ice, out);
    return out->mode != 0;
}

int psx_lobby_host_relay_status(QarnHostRelayStatus* out) {
    if (!out) return 0;
    *out = QarnHostRelayStatus{};
    if (g_host_relay) qarn_host_relay_status(g_host_relay, out);
    return out->role != 0;
}

void psx_lobby_host_relay_release_port(void) {
    if (g_host_relay) qarn_host_relay_release_port(g_host_relay);
}

void psx_lobby_set_relay_host_pref(int32_t on) { g_relay_host_pref = on != 0; }
int32_t psx_lobby_relay_host_pref(void) { return g_relay_host_pref; }

// ---- ICE hand-over ----

bool psx_lobby_ice_prepare_handover(bool is_host) {
    g_handover = IceHandover{};
    g_handover.is_host = is_host;
    g_handover.prepared_ms = qarn_os_monotonic_ms();
    char error[200] = "";
    if (!g_host_ice) {
        std::snprintf(error, sizeof error,
                      "no ICE agents exist (this build cannot run ICE, or the room was not seated)");
    } else if (is_host) {
        const char* local_id = psx_lobby_player_id();
        PsxLobbyMember m;
        for (int i = 0; !error[0] && psx_lobby_member_get(i, &m); ++i) {
            if (!m.player_id[0] || std::strcmp(m.player_id, local_id) == 0) continue;
            if (m.spectator) {
                std::snprintf(error, sizeof error,
                              "\"%s\" is a spectator; spectators are not on the ICE host-relay path", shown_name(m));
            } else if (g_handover.seat_count == kHubSeats) {
                std::snprintf(error, sizeof error, "too many guests for the ICE hub");
            } else if (QarnIceAgent* agent = qarn_host_ice_take_completed(g_host_ice, m.player_id)) {
                PsxLobbyIceHubSeat& seat = g_handover.seats[g_handover.seat_count++];
                seat.seat = m.slot;
                std::snprintf(seat.player_id, sizeof seat.player_id, "%s", m.player_id);
                seat.agent = agent;
            } else {
                std::snprintf(error, sizeof error, "\"%s\" (seat %d) is not connected over ICE", shown_name(m),
                              m.slot);
            }
        }
        if (!error[0] && g_handover.seat_count == 0) std::snprintf(error, sizeof error, "no guest is seated");
    } else {
        g_handover.guest_agent = qarn_host_ice_take_completed(g_host_ice, psx_lobby_host_player_id());
        if (!g_handover.guest_agent)
            std::snprintf(error, sizeof error, "this client is not connected to the host over ICE");
    }
    if (error[0]) {
        psx_lobby_ice_discard();
        set_handover_error(error);
        std::fprintf(stderr, "psx_lobby: launch refused - %s\n", error);
        return false;
    }
    g_handover.ready = 1;
    return true;
}

int psx_lobby_ice_take_hub(PsxLobbyIceHubSeat* out, int32_t capacity) {
    if (!out || capacity <= 0) return -1;
    if (!g_handover.ready || !g_handover.is_host) {
        if (!g_handover.error[0]) set_handover_error("no ICE hub handover is pending");
        return -1;
    }
    if (capacity < g_handover.seat_count) {
        char error[200];
        std::snprintf(error, sizeof error, "output array too small for %d seats", g_handover.seat_count);
        set_handover_error(error);
        return -1;
    }
    const int count = g_handover.seat_count;
    for (int i = 0; i < count; ++i) out[i] = g_handover.seats[i];
    handover_clear_keep_error();
    return count;
}

QarnIceAgent* psx_lobby_ice_take_guest_agent(void) {
    if (!g_handover.ready || g_handover.is_host || !g_handover.guest_agent) {
        if (!g_handover.error[0]) set_handover_error("no ICE guest handover is pending");
        return nullptr;
    }
    QarnIceAgent* agent = g_handover.guest_agent;
    handover_clear_keep_error();
    return agent;
}

const char* psx_lobby_ice_launch_error(void) { return g_handover.error; }

void psx_lobby_ice_discard(void) {
    for (int i = 0; i < g_handover.seat_count; ++i) qarn_host_ice_destroy_agent(g_handover.seats[i].agent);
    if (g_handover.guest_agent) qarn_host_ice_destroy_agent(g_handover.guest_agent);
    handover_clear_keep_error();
}

void psx_lobby_ice_clear_handover(void) {
    psx_lobby_ice_discard();
    g_handover.error[0] = 0;
}

void psx_lobby_ice_destroy_agent(QarnIceAgent* agent) {
    if (agent) qarn_host_ice_destroy_agent(agent);
}
