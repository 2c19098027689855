// The LAN lobby's life from the launcher's side: hosting one, joining one (through the shared state file or over
// the network, after a reachability probe), the host's start of the match, leaving, and the return after a match.
#include <arpa/inet.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "net/lan/lan_lobby.h"
#include "net/lan/lan_lobby_lines.h"
#include "net/lobby/psx_lobby_client.h"
#include "net/np_match_settings.h"
#include "net/transport/qarn_platform.h"

namespace {

constexpr uint32_t kProbeMs = 750;
constexpr uint32_t kAnswerMs = 1000;
// Within those waits the PING and the JOIN go out again at this interval: one lost datagram, either way, must not
// make a reachable host look absent. The host answers a repeated JOIN like a keep-alive.
constexpr uint32_t kResendMs = 150;

uint32_t tick_ms() { return uint32_t(qarn_os_monotonic_ms()); }

const char* display_name() {
    const char* name = psx_lobby_display_name();
    return name && *name ? name : "Player";
}

void reset_all_slot_records() {
    for (int i = 0; i < AE_LAN_MAX_SEATS; ++i) ae_np_lan_clear_slot_bios(i);
}

// The PING probe on a socket of its own: true when the host answered PONG within 750 ms.
bool probe_host(const sockaddr_in& host) {
    int fd = qarn_os_udp_open(0);
    if (fd < 0) return false;
    static const char kPing[] = "VASK1 PING\n";
    const uint32_t t0 = tick_ms();
    uint32_t sent = 0;
    bool answered = false;
    for (bool first = true; !answered && tick_ms() - t0 < kProbeMs; first = false) {
        if (first || tick_ms() - sent >= kResendMs) {
            if (ae_np_lan_send_allowed(kPing)) qarn_os_sendto(fd, kPing, sizeof kPing - 1, &host);
            sent = tick_ms();
        }
        char buffer[64];
        sockaddr_in from{};
        int would_block = 0;
        const int n = qarn_os_recvfrom(fd, buffer, sizeof buffer - 1, &from, &would_block);
        if (n >= 0) {
            buffer[n] = 0;
            answered = std::strncmp(buffer, "VASK1 PONG", 10) == 0;
        } else {
            qarn_os_sleep_micros(5000);
        }
    }
    qarn_os_socket_destroy(&fd);
    return answered;
}

void forget_remote() {
    g_lnch_remote_lan = false;
    g_lnch_remote_lan_state = AeLanLobbyState{};
}

int32_t join_through_file(AeLanLobbyState* file, const char* password) {
    if (file->password != password) return -2;
    const int32_t seat = ae_np_lan_seat_guest(file, ae_np_lan_local_player_id(), display_name());
    if (seat < 0) return -1;
    file->started = false;
    ae_np_lan_sync_legacy_names(file);
    forget_remote();
    if (!ae_np_write_lan_state(*file)) return -1;
    g_lnch_hosting_lan = false;
    g_lnch_joined_lan = true;
    g_lnch_lan_my_slot = seat;
    g_lnch_lan_endpoint = file->endpoint;
    return 0;
}

// Sends the JOIN and waits for the host's first answer: 0 with the local seat, -1 refused or not listed, -2 bad
// password, -3 nothing usable in time.
int32_t await_join_answer(const sockaddr_in& expected, const char* join, AeLanLobbyState* record, int32_t* seat) {
    const uint32_t t0 = tick_ms();
    uint32_t sent = 0;
    for (bool first = true; tick_ms() - t0 < kAnswerMs; first = false) {
        if (first || tick_ms() - sent >= kResendMs) {
            ae_np_lan_udp_sendto(expected, join);
            sent = tick_ms();
        }
        char buffer[2560];
        sockaddr_in from{};
        int would_block = 0;
        const int n = qarn_os_recvfrom(ae_np_lan_udp_socket(), buffer, sizeof buffer - 1, &from, &would_block);
        if (n < 0) {
            qarn_os_sleep_micros(5000);
            continue;
        }
        buffer[n] = 0;
        if (from.sin_addr.s_addr != expected.sin_addr.s_addr || from.sin_port != expected.sin_port) continue;
        if (std::strncmp(buffer, "VASK1 ERR\n", 10) == 0)
            return std::strncmp(buffer + 10, "bad_password", 12) == 0 ? -2 : -1;
        AeLanLobbyState parsed = *record;
        if (std::strncmp(buffer, "VASK3 UPDATE\n", 13) == 0) {
            if (ae_np_lan_parse_vask3_update(buffer + 13, &parsed) != 0) continue;
            *record = parsed;
            *seat = ae_np_lan_find_slot_by_id(parsed, ae_np_lan_local_player_id());
            return *seat >= 0 ? 0 : -1;
        }
        if (std::strncmp(buffer, "VASK2 UPDATE\n", 13) == 0) {
            if (ae_np_lan_parse_vask2_update(buffer + 13, &parsed) != 0) continue;
            *record = parsed;
            *seat = ae_np_lan_find_guest_slot_by_name(parsed, display_name());
            const size_t n_name = std::strlen(display_name());
            for (int i = 0; *seat < 0 && i < parsed.seat_count; ++i)
                if (i != parsed.host_seat && !parsed.seat_names[i].empty() &&
                    parsed.seat_names[i].compare(0, n_name, display_name()) == 0)
                    *seat = i;
            return *seat >= 0 ? 0 : -1;
        }
        if (std::strncmp(buffer, "VASK1 UPDATE\n", 13) == 0) {
            if (ae_np_lan_parse_vask1_update(buffer + 13, record) != 0) continue;
            if (record->guest_name != display_name()) return -1;
            *seat = 1 - record->host_seat;
            return 0;
        }
    }
    return -3;
}

int32_t join_over_network(const std::string& endpoint, const char* password) {
    ae_np_lan_udp_close();
    AeLanLobbyState record;
    record.name = "Direct";
    record.game = g_lnch_netplay_game_name.empty() ? "PSX" : g_lnch_netplay_game_name;
    record.endpoint = endpoint;
    record.password = password;
    sockaddr_in host{};
    int32_t result = -3;
    int32_t seat = -1;
    bool asked = false;
    if (ae_np_lan_udp_ensure(false, 0) && ae_np_lan_endpoint_sockaddr(endpoint.c_str(), &host)) {
        g_lnch_lan_endpoint = endpoint;
        char join[448];
        int32_t len = lan_append(join, sizeof join, 0, "VASK3 JOIN\n%s\n%s\n%s\n", ae_np_lan_local_player_id(),
                                 display_name(), password);
        ae_np_append_lan_bios_join(join, sizeof join, &len);
        asked = true;
        result = await_join_answer(host, join, &record, &seat);
    }
    if (result == -3 && asked) {
        // A busy host may have seated this player and answered too late: it is told, from the socket the JOIN came
        // from, that the player is not coming, so no seat is held for somebody who never arrives.
        char leave[160];
        std::snprintf(leave, sizeof leave, "VASK3 LEAVE\n%s\n", ae_np_lan_local_player_id());
        ae_np_lan_udp_sendto(host, leave);
    }
    if (result != 0) {
        ae_np_lan_udp_close();
        g_lnch_joined_lan = false;
        forget_remote();
        g_lnch_lan_endpoint.clear();
        return result;
    }
    record.endpoint = endpoint;
    ae_np_lan_sync_legacy_names(&record);
    g_lnch_lan_my_slot = seat;
    g_lnch_remote_lan = true;
    g_lnch_remote_lan_state = record;
    g_lnch_hosting_lan = false;
    g_lnch_joined_lan = true;
    g_lnch_lan_endpoint = endpoint;
    g_lnch_lan_join_pulse_ms = tick_ms();
    return 0;
}

}  // namespace

int32_t ae_np_lan_join(const char* endpoint_text, const char* password_in) {
    const std::string endpoint = endpoint_text ? endpoint_text : "";
    const char* password = password_in ? password_in : "";
    if (endpoint.empty()) return -1;
    for (int i = 0; i < g_lnch_lan_discovered_n; ++i) {
        if (endpoint == g_lnch_lan_discovered[i].endpoint) {
            g_lnch_lobby_input_delay = g_lnch_lan_discovered[i].input_delay;
            g_lnch_lobby_input_prediction = g_lnch_lan_discovered[i].input_prediction;
            g_lnch_rollback = g_lnch_lan_discovered[i].rollback;
            break;
        }
    }
    // The probe goes to the host part as typed; a lobby listed from the state file names its bind address
    // (0.0.0.0), which reaches the host on this machine.
    sockaddr_in host{};
    if (!ae_np_lan_endpoint_sockaddr(endpoint.c_str(), &host) || !probe_host(host)) return -3;
    const bool remote = g_lnch_remote_lan;
    g_lnch_remote_lan = false;
    AeLanLobbyState file;
    const bool have_file = ae_np_read_lan_state(&file);
    g_lnch_remote_lan = remote;
    if (have_file && !g_lnch_hosting_lan && file.endpoint == endpoint) return join_through_file(&file, password);
    return join_over_network(endpoint, password);
}

int32_t ae_np_lan_create(const char* name, const char* endpoint_in, const char* password, int32_t seats) {
    std::string endpoint = endpoint_in && *endpoint_in ? endpoint_in : "0.0.0.0:7777";
    // Port 0 takes any free port; from then on the lobby's endpoint names the port it got.
    const bool any_port = endpoint.size() > 2 && endpoint.compare(endpoint.size() - 2, 2, ":0") == 0;
    const int port = any_port ? 0 : ae_np_lan_endpoint_port(endpoint.c_str());
    ae_np_lan_udp_close();
    g_lnch_lan_my_slot = 0;
    AeLanLobbyState state;
    state.name = name && *name ? name : "LAN Lobby";
    state.game = g_lnch_netplay_game_name.empty() ? "PSX" : g_lnch_netplay_game_name;
    state.seat_names[0] = psx_lobby_display_name()[0] ? psx_lobby_display_name() : "Host";
    state.seat_ids[0] = ae_np_lan_local_player_id();
    state.password = password ? password : "";
    state.seat_count = ae_np_clamp(seats, 2, AE_LAN_MAX_SEATS);
    ae_np_lan_sync_legacy_names(&state);
    const int probe = qarn_os_udp_open(uint16_t(port));
    if (probe < 0) return -4;
    int closing = probe;
    qarn_os_socket_destroy(&closing);
    if (!ae_np_lan_udp_ensure(true, port)) return -4;
    if (any_port) endpoint.replace(endpoint.size() - 1, 1, std::to_string(qarn_os_local_port(ae_np_lan_udp_socket())));
    state.endpoint = endpoint;
    if (!ae_np_write_lan_state(state)) {
        ae_np_lan_udp_close();
        return -4;
    }
    g_lnch_hosting_lan = true;
    g_lnch_joined_lan = false;
    forget_remote();
    g_lnch_lan_endpoint = endpoint;
    g_lnch_lan_beacon_announce_ms = 0;
    reset_all_slot_records();
    ae_np_set_session_bios_token(nullptr, 0);
    ae_np_lan_sync_local_slot_bios();
    static bool registered = false;
    if (!registered) {
        registered = true;
        std::atexit(ae_np_lan_atexit_cleanup);
    }
    return 0;
}

int32_t ae_np_lan_request_start() {
    AeLanLobbyState state;
    if (!g_lnch_hosting_lan || !ae_np_read_lan_state(&state)) return -1;
    int occupied = 0;
    for (int i = 0; i < state.seat_count; ++i) occupied += state.seat_names[i].empty() ? 0 : 1;
    if (state.seat_count < 1 || occupied < 2) return -1;
    ae_np_lan_sync_local_slot_bios();
    NetplayBiosOffer offers[AE_LAN_MAX_SEATS];
    int count = 0;
    const int host_seat = state.host_seat >= 0 && state.host_seat < state.seat_count ? state.host_seat : 0;
    for (int i = 0; i < state.seat_count && i < AE_LAN_MAX_SEATS; ++i) {
        if (state.seat_names[i].empty()) continue;
        const AeLanSlotBios& b = g_lnch_lan_slot_bios[i];
        offers[count++] = NetplayBiosOffer{b.known ? 1 : 0, b.can_openbios ? 1 : 0, b.can_scph1001 ? 1 : 0,
                                           b.prefer_openbios ? 1 : 0, b.retail_crc, i == host_seat ? 1 : 0};
    }
    const NetplayBiosChoice choice = netplay_bios_settle(offers, count);
    if (choice.kind == 2) {
        char reason[192];
        netplay_bios_describe_refusal(&choice, offers, count, reason, sizeof reason);
        std::printf("vexlan: LAN start refused: %s\n", reason);
        psx_lobby_set_last_error(reason);
        ae_np_set_session_bios_token(nullptr, 0);
        return -1;
    }
    char token[16];
    std::snprintf(token, sizeof token, "%s", netplay_bios_token(choice.kind));
    ae_np_set_session_bios_token(token, choice.retail_crc);
    ae_np_lan_sync_local_slot_memcard();
    const AeLanSlotMemcard& card = g_lnch_lan_slot_memcard[1];
    const int32_t guest_card =
        g_lnch_guest_memcard && state.seat_count >= 2 && !state.seat_names[1].empty() && card.offered && card.has_card
            ? card.share
            : 0;
    g_lnch_lan_guest_memcard_active = guest_card;
    const uint32_t session = state.session + 1 == 0 ? 1 : state.session + 1;
    char crc[16];
    netplay_bios_format_crc(g_lnch_session_bios_crc, crc, sizeof crc);
    const int32_t delay = ae_np_clamp(g_lnch_lobby_input_delay, 2, 20);
    const int32_t prediction = ae_np_clamp(g_lnch_lobby_input_prediction, 2, 16);
    const char* bios = g_lnch_session_bios[0] ? g_lnch_session_bios : "openbios";
    char start[AE_LAN_RECV_BYTES];
    if (g_netplay_content_negotiation) {
        // Every guest starts from the same caps: they go with the START and stay the lobby's caps.
        PsxLobbyMatchCaps caps;
        ae_np_caps_from_match_settings(&caps, guest_card);
        // The mod plan is the one the host published to the lobby before the start.
        PsxLobbyMatchCaps published;
        if (!state.match_caps.empty() && psx_lobby_decode_match_caps(state.match_caps.c_str(), &published)) {
            std::memcpy(caps.mod_plan_fp, published.mod_plan_fp, sizeof caps.mod_plan_fp);
            caps.mod_count = published.mod_count;
            std::memcpy(caps.mods, published.mods, sizeof caps.mods);
        }
        static char encoded[8192];
        if (!psx_lobby_encode_match_caps(encoded, sizeof encoded, &caps)) return -1;
        const int n = std::snprintf(start, sizeof start, "VASK6 START\n%u\n%d\n%d\n%d\n%s\n%d\n%s", session, delay,
                                    prediction, g_lnch_rollback ? 1 : 0, bios, guest_card, encoded);
        if (n < 0 || n >= int(sizeof start)) return -1;
        state.match_caps = encoded;
        psx_lobby_set_local_match_caps(&caps);
    } else {
        std::snprintf(start, sizeof start, "VASK1 START\n%u\n%d\n%d\n%d\n%s\n%d\n%s\n", session, delay, prediction,
                      g_lnch_rollback ? 1 : 0, bios, guest_card, crc);
    }
    state.started = true;
    state.session = session;
    g_lnch_lan_session_id = state.session;
    if (!ae_np_write_lan_state(state)) return -1;
    ae_np_lan_send_update_to_peers(state);
    std::printf("vexlan: LAN guest memcard (P2 card as slot 2) = %s\n", guest_card ? "on" : "off");
    bool sent = false;
    for (int i = 0; i < AE_LAN_MAX_SEATS; ++i) {
        if (!g_lnch_lan_peer_ok[i]) continue;
        ae_np_lan_udp_sendto(g_lnch_lan_peers[i], start);
        sent = true;
    }
    // Guests that read the state file need no datagram; those reached over the network must confirm by going quiet.
    if (sent) ae_np_lan_note_start(start);
    return 0;
}

void ae_np_lan_leave() {
    if (g_netplay_content_negotiation) psx_lobby_set_local_match_caps(nullptr);
    if (g_lnch_hosting_lan) {
        for (int i = 0; i < AE_LAN_MAX_SEATS; ++i)
            if (g_lnch_lan_peer_ok[i]) ae_np_lan_udp_sendto(g_lnch_lan_peers[i], "VASK1 KICK\n");
        std::error_code ignored;
        std::filesystem::remove(ae_np_lan_file(), ignored);
        g_lnch_hosting_lan = false;
    } else if (g_lnch_joined_lan && g_lnch_remote_lan) {
        char text[160];
        std::snprintf(text, sizeof text, "VASK3 LEAVE\n%s\n", ae_np_lan_local_player_id());
        ae_np_lan_send_to_host(text);
    } else if (g_lnch_joined_lan) {
        AeLanLobbyState state;
        if (ae_np_read_lan_state(&state)) {
            int32_t seat = ae_np_lan_find_slot_by_id(state, ae_np_lan_local_player_id());
            const int32_t mine = g_lnch_lan_my_slot;
            if (seat < 0 && mine >= 0 && mine < state.seat_count && mine != state.host_seat) seat = mine;
            if (seat < 0) seat = ae_np_lan_find_guest_slot_by_name(state, display_name());
            if (seat >= 0) {
                state.seat_names[seat].clear();
                state.seat_ids[seat].clear();
            }
            state.started = false;
            ae_np_lan_sync_legacy_names(&state);
            ae_np_write_lan_state(state);
        }
    }
    ae_np_lan_udp_close();
    g_lnch_joined_lan = false;
    forget_remote();
    g_lnch_lan_endpoint.clear();
    g_lnch_lan_my_slot = -1;
}

void ae_np_lan_prepare_rematch() {
    ae_np_set_session_bios_token(nullptr, 0);
    if (!g_lnch_hosting_lan && !g_lnch_joined_lan) return;
    AeLanLobbyState state;
    if (ae_np_read_lan_state(&state)) {
        state.started = false;
        ae_np_write_lan_state(state);
    }
    if (g_lnch_hosting_lan && !g_lnch_lan_endpoint.empty()) {
        ae_np_lan_udp_close();
        ae_np_lan_udp_ensure(true, ae_np_lan_endpoint_port(g_lnch_lan_endpoint.c_str()));
        ae_np_lan_send_update_to_peers(state);
    } else if (g_lnch_remote_lan) {
        ae_np_lan_udp_close();
        ae_np_lan_udp_ensure(false, 0);
        g_lnch_lan_join_pulse_ms = 0;
    }
}
