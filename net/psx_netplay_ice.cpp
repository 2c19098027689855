// ICE set-up of a match: the STUN/TURN settings of a peer-to-peer start, the signals carried through the lobby, the
// agents the lobby's waiting room hands over and which session slot each of them belongs to.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "net/lobby/psx_lobby_client.h"
#include "net/psx_netplay_internal.h"
#include "net/transport/qarn_address.h"

extern "C" {

int psx_ice_hub_map_seats(const int32_t* port_of_slot, int32_t map_valid, int32_t seats, int32_t host_spectates,
                          const int32_t* lobby_seats, int32_t count, int32_t* slots_out, int32_t* error_out) {
    auto fail = [&](int32_t code) {
        if (error_out) *error_out = code;
        return -1;
    };
    if (error_out) *error_out = 0;
    if (!lobby_seats || !slots_out || count < 1 || count > 8 || seats < 2 || seats > 32 || (map_valid && !port_of_slot))
        return fail(1);
    uint64_t taken = 0;
    for (int32_t i = 0; i < count; i++) {
        const int32_t seat = lobby_seats[i];
        if (seat < 0) return fail(2);
        for (int32_t j = 0; j < i; j++)
            if (lobby_seats[j] == seat) return fail(3);
        int32_t slot = -1;
        if (map_valid) {
            for (int32_t k = 1; k < seats && slot < 0; k++)
                if (port_of_slot[k] == seat) slot = k;
        } else {
            // A spectating host holds slot 0 without a pad, so lobby seat 0 plays in slot 1.
            slot = host_spectates ? seat + 1 : seat;
        }
        if (slot < 1 || slot > seats - 1) return fail(2);
        if (taken >> slot & 1) return fail(3);
        taken |= uint64_t(1) << slot;
        slots_out[i] = slot;
    }
    for (int32_t k = 1; k < seats; k++)
        if (!(taken >> k & 1)) return fail(4);
    return 0;
}

const char* psx_ice_hub_map_error_text(int32_t code) {
    switch (code) {
    case 0: return "ok";
    case 1: return "bad arguments";
    case 2: return "a connected seat holds no session slot";
    case 3: return "two connections for one seat";
    case 4: return "a session slot has no connection";
    default: return "unknown";
    }
}
}

NpIceSettings g_np_ice;

namespace {

// Agents taken from the lobby until a session adopts them.
struct IceStash {
    int32_t count;
    PsxLobbyIceHubSeat hub[8];
    QarnIceAgent* guest_agent;
    int32_t is_host;
} g_np_ice_stash;

const char* env_text(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

uint16_t port_or(const char* text, uint16_t fallback) {
    if (!text || !text[0]) return fallback;
    const long v = std::strtol(text, nullptr, 10);
    return v > 0 && v <= 65535 ? uint16_t(v) : fallback;
}

void copy(char* out, size_t size, const char* text) { std::snprintf(out, size, "%s", text ? text : ""); }

void stash_clear(bool destroy) {
    if (destroy) {
        for (int32_t i = 0; i < g_np_ice_stash.count; i++) psx_lobby_ice_destroy_agent(g_np_ice_stash.hub[i].agent);
        psx_lobby_ice_destroy_agent(g_np_ice_stash.guest_agent);
    }
    g_np_ice_stash = IceStash{};
}

}  // namespace

int np_ice_p2p_settings(const PsxLobbyTurnCredentials* lobby, int32_t gather_now, int32_t force_turn_config,
                        NpIceSettings* out, QarnIceConfig* config) {
    NpIceSettings& st = *out;
    st = NpIceSettings{};
    const char* turn_host = env_text("PSX_NET_TURN_HOST");
    const char* turn_user = env_text("PSX_NET_TURN_USER");
    const char* turn_pass = env_text("PSX_NET_TURN_PASS");
    const char* stun_host = env_text("PSX_NET_STUN_HOST");
    copy(st.stun_host, sizeof st.stun_host, "stun.l.google.com");
    st.stun_port = 19302;
    QarnIpv4Candidate found[8];
    if (qarn_ipv4_enumerate(found, 8) > 0 && found[0].address[0]) copy(st.bind, sizeof st.bind, found[0].address);
    if (lobby && lobby->valid) {
        if (lobby->stun_host[0]) {
            copy(st.stun_host, sizeof st.stun_host, lobby->stun_host);
            st.stun_port = lobby->stun_port < 1 ? 3478 : uint16_t(lobby->stun_port);
        }
        copy(st.turn_host, sizeof st.turn_host, lobby->turn_host);
        copy(st.turn_user, sizeof st.turn_user, lobby->username);
        copy(st.turn_password, sizeof st.turn_password, lobby->password);
        st.turn_port = lobby->turn_port < 1 ? 3478 : uint16_t(lobby->turn_port);
        st.turn_configured = 1;
    }
    if (stun_host[0]) {
        copy(st.stun_host, sizeof st.stun_host, stun_host);
        st.stun_port = port_or(env_text("PSX_NET_STUN_PORT"), st.stun_port);
    }
    if (turn_host[0] && turn_user[0] && turn_pass[0]) {
        copy(st.turn_host, sizeof st.turn_host, turn_host);
        copy(st.turn_user, sizeof st.turn_user, turn_user);
        copy(st.turn_password, sizeof st.turn_password, turn_pass);
        st.turn_port = port_or(env_text("PSX_NET_TURN_PORT"), 3478);
        st.turn_configured = 1;
    }
    const char* bind = st.bind[0] ? st.bind : "(any)";
    if (st.turn_configured) {
        std::fprintf(stderr, "psx_netplay: ICE stun=%s:%u turn=%s:%u user=%s bind=%s\n",
                     st.stun_host[0] ? st.stun_host : "(default)", unsigned(st.stun_port), st.turn_host,
                     unsigned(st.turn_port), st.turn_user, bind);
    } else {
        std::fprintf(stderr,
                     "psx_netplay: ICE STUN-only (no TURN) stun=%s:%u bind=%s — online Vask requires Coturn (lobby "
                     "get_turn_credentials or PSX_NET_TURN_*); set PSX_NET_ALLOW_STUN_ONLY=1 to override\n",
                     st.stun_host[0] ? st.stun_host : "(default)", unsigned(st.stun_port), bind);
        const char* allow = env_text("PSX_NET_ALLOW_STUN_ONLY");
        if (!allow[0] || allow[0] == '0') return -1;
    }
    const char* force = env_text("PSX_NET_FORCE_TURN");
    st.force_relay = force[0] ? force[0] != '0' : force_turn_config != 0;
    if (st.force_relay) {
        if (!st.turn_configured) {
            std::fprintf(stderr, "psx_netplay: FORCE_TURN requires Coturn credentials (lobby get_turn_credentials or "
                                 "PSX_NET_TURN_*)\n");
            return -1;
        }
        std::fprintf(stderr, "psx_netplay: FORCE_TURN — ICE will use relay-only candidates (host match_caps / all "
                             "peers)\n");
    }
    *config = QarnIceConfig{};
    config->stun_host = st.stun_host;
    config->stun_port = st.stun_port;
    if (st.turn_configured) {
        config->turn_host = st.turn_host;
        config->turn_port = st.turn_port;
        config->turn_user = st.turn_user;
        config->turn_password = st.turn_password;
    }
    config->bind_address = st.bind;
    config->gather_now = uint8_t(gather_now != 0);
    config->force_relay = uint8_t(st.force_relay);
    return 0;
}

int np_ice_start_p2p(QarnSession* session, int32_t gather_now, int32_t force_turn_config) {
    if (psx_lobby_connected() && !psx_lobby_turn_credentials()->valid) {
        psx_lobby_request_turn_credentials();
        for (int i = 0; i < 200 && !psx_lobby_turn_credentials()->valid; i++) {
            psx_lobby_pump();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    QarnIceConfig config{};
    if (np_ice_p2p_settings(psx_lobby_turn_credentials(), gather_now, force_turn_config, &g_np_ice, &config) != 0)
        return -1;
    if (qarn_session_start_ice(session, &config) != 0) {
        std::fprintf(stderr, "psx_netplay: start_ice failed; refusing unsafe LAN fallback for an online lobby\n");
        return -1;
    }
    return 0;
}

QarnIceSignal np_ice_signal_from_lobby(int32_t kind, int32_t flag, const char* text) {
    QarnIceSignal signal{};
    // What the sender emitted as its own description or candidate is the receiver's remote one.
    signal.kind = kind == QARN_ICE_LOCAL_DESCRIPTION ? QARN_ICE_REMOTE_DESCRIPTION
                  : kind == QARN_ICE_LOCAL_CANDIDATE ? QARN_ICE_REMOTE_CANDIDATE
                                                     : uint32_t(kind);
    signal.flag = uint8_t(flag);
    signal.peer_slot = 0;
    copy(signal.text, sizeof signal.text, text);
    return signal;
}

void host_on_signal(const QarnIceSignal* signal, void* user) {
    (void)user;
    if (signal) psx_lobby_send_signal(int32_t(signal->kind), signal->flag, signal->text);
}

void drain_lobby_signals(void) {
    if (!g_np.session) return;
    int32_t kind = 0, flag = 0;
    char text[2048];
    while (psx_lobby_poll_signal(&kind, &flag, text, sizeof text)) {
        if (g_np.transport == NP_TRANSPORT_ICE_HUB) continue;
        const QarnIceSignal signal = np_ice_signal_from_lobby(kind, flag, text);
        qarn_session_push_signal(g_np.session, &signal);
    }
}

int np_ice_start_hub(const NpIceHubStart& start, QarnSession** out) {
    *out = nullptr;
    std::fprintf(stderr, "psx_netplay: host relay over ICE - adopting the waiting room's connected agents (no UDP "
                         "bind, no dial)\n");
    char reason[192] = "";
    if (start.spectator) {
        copy(reason, sizeof reason, "spectators are not on the ICE host-relay path");
    } else if (!g_np_ice_stash.count && !g_np_ice_stash.guest_agent && !psx_netplay_ice_stash_from_lobby()) {
        copy(reason, sizeof reason, "no ICE connection was handed over for this launch");
    } else if (!g_np_ice_stash.is_host && start.local_slot == 0) {
        copy(reason, sizeof reason, "guest launch holding the host seat");
    } else if (g_np_ice_stash.is_host && start.local_slot != 0) {
        std::snprintf(reason, sizeof reason, "host launch with a non-host seat (%d)", start.local_slot);
    }
    int32_t slots[8] = {};
    if (!reason[0] && g_np_ice_stash.is_host) {
        int32_t seats[8], error = 0;
        for (int32_t i = 0; i < g_np_ice_stash.count; i++) seats[i] = g_np_ice_stash.hub[i].seat;
        if (psx_ice_hub_map_seats(start.port_of_slot, start.port_map_valid, start.seat_count, start.host_spectates,
                                  seats, g_np_ice_stash.count, slots, &error) != 0)
            std::snprintf(reason, sizeof reason, "cannot seat the connected players: %s",
                          psx_ice_hub_map_error_text(error));
    }
    if (reason[0]) {
        stash_clear(true);
        std::fprintf(stderr, "psx_netplay: host relay over ICE refused: %s\n", reason);
        psx_lobby_set_last_error(reason);
        return -5;
    }
    QarnIceHubMember members[8] = {};
    int32_t count = 0;
    QarnIceAgent* guest = g_np_ice_stash.guest_agent;
    if (g_np_ice_stash.is_host) {
        for (count = 0; count < g_np_ice_stash.count; count++) {
            std::fprintf(stderr, "psx_netplay: ICE hub lobby seat %d -> session slot %d\n",
                         g_np_ice_stash.hub[count].seat, slots[count]);
            members[count] = {slots[count], g_np_ice_stash.hub[count].agent};
        }
    }
    stash_clear(false);
    QarnSession* session = qarn_session_create(start.session_config, start.callbacks);
    auto destroy_given = [&] {
        psx_lobby_ice_destroy_agent(guest);
        for (int32_t i = 0; i < count; i++) psx_lobby_ice_destroy_agent(members[i].agent);
    };
    if (!session) {
        destroy_given();
        return -2;
    }
    const int adopted = guest ? qarn_session_adopt_ice_agent(session, guest)
                              : qarn_session_start_ice_hub_adopt(session, members, count);
    if (adopted != 0) {
        destroy_given();
        std::fprintf(stderr, "psx_netplay: ICE adopt failed; the match is not started\n");
        psx_lobby_set_last_error("The connection to the host was lost before the match started.");
        qarn_session_destroy(session);
        return -6;
    }
    *out = session;
    return 0;
}

extern "C" {

int psx_netplay_ice_stash_from_lobby(void) {
    const PsxLobbyJoinInfo* join = psx_lobby_join_info();
    if (!join || !join->ice_hub || !psx_lobby_launch_pending()) return 0;
    stash_clear(true);
    g_np_ice_stash.is_host = psx_lobby_is_host();
    if (g_np_ice_stash.is_host) {
        const int taken = psx_lobby_ice_take_hub(g_np_ice_stash.hub, 8);
        if (taken > 0) {
            g_np_ice_stash.count = taken;
            return 1;
        }
        std::fprintf(stderr, "psx_netplay: ICE hub handover failed: %s\n", psx_lobby_ice_launch_error());
        return 0;
    }
    g_np_ice_stash.guest_agent = psx_lobby_ice_take_guest_agent();
    if (g_np_ice_stash.guest_agent) return 1;
    std::fprintf(stderr, "psx_netplay: ICE guest handover failed: %s\n", psx_lobby_ice_launch_error());
    return 0;
}

int32_t psx_netplay_ice_stash_held(int32_t* count) {
    if (count) *count = g_np_ice_stash.count;
    return g_np_ice_stash.count > 0 ? 1 : g_np_ice_stash.guest_agent != nullptr;
}

int32_t psx_netplay_ice_stash_discard(void) {
    stash_clear(true);
    return 0;
}

}
