// The launcher's netplay back-end. Every operation first asks which lobby the player is in (hosting a LAN lobby,
// joined to one, or the online lobby client) and forwards there, copying answers into the launcher's fixed records.
#include "launch/launch_netplay.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/file_write.h"
#include "host/host_files.h"
#include "config/config_loader.h"
#include "host/netplay/netplay_start.h"
#include "launch/launch_adapters.h"
#include "launch/launch_bios.h"
#include "launch/launch_game_info.h"
#include "launch/launch_netplay_mods.h"
#include "mods/mod_netplay_profile.h"
#include "net/lan/lan_lobby.h"
#include "net/np_match_settings.h"
#include "net/netplay_exit_reason.h"
#include "net/lobby/psx_lobby_client.h"
#include "net/psx_netplay.h"
#include "net/lobby/qarn_account.h"
#include "net/transport/qarn_address.h"
#include "net/transport/qarn_host_ice.h"
#include "net/transport/qarn_host_relay.h"
#include "net/transport/qarn_ice.h"
#include "net/transport/qarn_platform.h"
#include "net/qarn_text.h"

std::string g_lnch_lobby_url;
std::string g_lnch_settings_path;
int32_t g_lnch_host_max_slots = 2;
int32_t g_lnch_list_scope = 0;
KorviLauncherCNetplayCallbacks g_lnch_netplay_callbacks;

namespace {

KorviLauncherCNetplayLaunch g_pending_direct_launch;

bool in_lan() { return g_lnch_hosting_lan || g_lnch_joined_lan; }

void follow_room_change();
void refresh_remembered_bios_offer();

int32_t game_players() { return std::max<int32_t>(g_lnch_game_players, 2); }

const char* display_name_or(const char* fallback) {
    const char* name = psx_lobby_display_name();
    return name && name[0] ? name : fallback;
}

int32_t lan_seat_count(const AeLanLobbyState& state) {
    if (state.seat_count >= 2) return std::min<int32_t>(state.seat_count, AE_LAN_MAX_SEATS);
    return g_lnch_host_max_slots >= 2 ? g_lnch_host_max_slots : 0;
}

// The occupied seats of a LAN lobby in seat order.
int occupied_lan_seats(const AeLanLobbyState& state, int32_t* seats) {
    int n = 0;
    for (int i = 0; i < std::min<int32_t>(state.seat_count, AE_LAN_MAX_SEATS); ++i)
        if (!state.seat_names[i].empty() || !state.seat_ids[i].empty()) seats[n++] = i;
    return n;
}

// The launch of a started LAN lobby, built once; false while the lobby has not started.
bool build_lan_launch() {
    AeLanLobbyState state;
    if (!ae_np_read_lan_state(&state) || !state.started) return false;
    if (!g_lnch_hosting_lan && !g_lnch_session_bios[0]) return false;
    if (g_lnch_hosting_lan && !ae_np_lan_start_handed_over()) return false;
    if (g_netplay_content_negotiation) {
        // A guest over the network launches with the caps of the start it heard, never an older one's.
        if (g_lnch_remote_lan && g_lnch_lan_start_plan_session != state.session) return false;
        if (!state.match_caps.empty()) {
            PsxLobbyMatchCaps caps{};
            if (!psx_lobby_decode_match_caps(state.match_caps.c_str(), &caps)) return false;
            psx_lobby_set_local_match_caps(&caps);
        }
    }
    ae_np_lan_udp_close();
    KorviLauncherCNetplayLaunch& l = g_pending_direct_launch;
    l = KorviLauncherCNetplayLaunch{};
    l.valid = 1;
    l.session_id = int32_t(state.session ? state.session : 1);
    g_lnch_lan_session_id = uint32_t(l.session_id);
    int32_t seats[AE_LAN_MAX_SEATS];
    const int n = occupied_lan_seats(state, seats);
    const int32_t local_seat = g_lnch_hosting_lan ? state.host_seat : (g_lnch_lan_my_slot >= 0 ? g_lnch_lan_my_slot : 1);
    AeSlotPlan plan;
    ae_np_plan_session_slots(seats, n, state.host_seat, local_seat, g_lnch_hosting_lan, &plan);
    l.local_slot = plan.local_slot >= 0 ? plan.local_slot : (g_lnch_hosting_lan ? 0 : 1);
    l.input_player = -1;
    l.input_delay = ae_np_clamp(g_lnch_lobby_input_delay, 2, 20);
    l.input_prediction = ae_np_clamp(g_lnch_lobby_input_prediction, 2, 16);
    const int32_t seat_count = state.seat_count >= 2 ? state.seat_count
                               : g_lnch_host_max_slots >= 2 ? g_lnch_host_max_slots
                                                            : game_players();
    l.slot_count = std::min<int32_t>(seat_count, 5);
    l.seated_slots = plan.slot_count;
    if (l.slot_count < plan.slot_count) l.slot_count = plan.slot_count;
    l.occupied_mask = plan.occupied_mask;
    l.wire_slots_present = 1;
    l.wire_slots[0] = plan.host_seat;
    for (int i = 0; i < 8; ++i) l.wire_slots[i + 1] = plan.guest_seats[i];
    l.rollback = g_lnch_rollback ? 1 : 0;
    l.guest_card_active = g_lnch_lan_guest_memcard_active ? 1 : 0;
    if (g_lnch_hosting_lan) {
        const size_t colon = state.endpoint.rfind(':');
        qarn_put(l.bind, ("0.0.0.0:" + (colon == std::string::npos ? std::string("7777") : state.endpoint.substr(colon + 1)))
                        .c_str());
    } else {
        qarn_put(l.bind, "0.0.0.0:0");
        qarn_put(l.peer, g_lnch_lan_endpoint.c_str());
    }
    return true;
}

}  // namespace

// ---- Slot plan ----

void ae_np_plan_session_slots(const int32_t* seats, int32_t count, int32_t host_seat, int32_t local_seat,
                              bool local_is_host, AeSlotPlan* plan) {
    *plan = AeSlotPlan{};
    plan->local_slot = local_is_host ? 0 : -1;
    plan->host_seat = host_seat;
    std::fill(std::begin(plan->guest_seats), std::end(plan->guest_seats), -1);
    int32_t collected[8];
    int n = 0;
    for (int i = 0; seats && i < count && n < 8; ++i) {
        const int32_t s = seats[i];
        if (s < 0 || s == host_seat || std::find(collected, collected + n, s) != collected + n) continue;
        collected[n++] = s;
    }
    std::sort(collected, collected + n);
    for (int k = 0; k < n; ++k) {
        plan->guest_seats[k] = collected[k];
        if (!local_is_host && collected[k] == local_seat) plan->local_slot = k + 1;
    }
    plan->slot_count = n == 0 ? 2 : n + 1;
    plan->occupied_mask = (1u << plan->slot_count) - 1;
}

// ---- Connection and identity ----

const char* ae_np_default_url() {
    return g_lnch_lobby_url.empty() ? psx_lobby_default_url() : g_lnch_lobby_url.c_str();
}

void ae_np_save_identity(const char* name, const char* url) {
    if (g_lnch_settings_path.empty()) return;
    VexlanV4::UserSettings settings = VexlanV4::load_user_settings(g_lnch_settings_path);
    if (settings.parse_failed) return;
    if (name && name[0]) {
        settings.has_player_name = true;
        settings.player_name = name;
    }
    if (url && url[0]) {
        settings.has_lobby_url = true;
        settings.lobby_url = url;
    }
    if (!VexlanV4::save_user_settings(g_lnch_settings_path, settings))
        std::fprintf(stderr, "vexlan: could not save %s\n", g_lnch_settings_path.c_str());
}

void ae_np_set_lobby_url(const char* url) {
    g_lnch_lobby_url = url ? url : "";
    ae_np_save_identity(nullptr, g_lnch_lobby_url.c_str());
    korvi_netplay_account_sync(g_lnch_lobby_url.c_str());
}

int ae_np_exe_dir_path(const char* name, char* buffer, size_t capacity) {
    if (!name || !buffer || !capacity) return 0;
    const std::string dir = g_lnch_argv0.empty() ? std::string(".") : exe_dir_from_argv(g_lnch_argv0.c_str());
    const std::string path = (std::filesystem::path(dir.empty() ? "." : dir) / name).string();
    if (path.size() + 1 > capacity) return 0;
    std::memcpy(buffer, path.c_str(), path.size() + 1);
    return 1;
}

void korvi_netplay_account_sync(const char* url) {
    static bool secret_set = false;
    static std::string last;
    if (!url || !url[0] || last == url) return;
    if (!secret_set) {
        secret_set = true;
        char secret[512];
        if (ae_np_exe_dir_path("netplay_secret", secret, sizeof secret)) qarn_account_set_secret_path(secret);
    }
    last.assign(url, std::min<size_t>(std::strlen(url), 255));
    qarn_account_init(last.c_str());
}

namespace {

// What the lobby server is told of this player before and after connecting: the game, its disc, the room size and
// the mods brought along.
void hand_identity() {
    psx_lobby_set_game_identity(g_lnch_netplay_game_name.empty() ? "PSX" : g_lnch_netplay_game_name.c_str(),
                                psx_lobby_game_version());
    psx_lobby_set_disc_fp(g_session_disc_fp.c_str());
    psx_lobby_set_max_slots(game_players());
    ae_np_refresh_mod_offer();
}

// The offers last sent with a ready message; a change sends them again.
struct SentOffers {
    bool any = false;
    PsxLobbyBiosOffer bios{};
    bool memcard_sent = false;
    PsxLobbyMemcardOffer memcard{};
    bool mods_sent = false;
    PsxLobbyModOffer mods{};
    uint64_t at_ms = 0;
};
SentOffers g_sent;
// The player said "not ready" in this online room: the offers still go out, with ready false, until they say ready
// again or the room changes.
bool g_unready = false;

bool bios_differs(const PsxLobbyBiosOffer& a, const PsxLobbyBiosOffer& b) {
    return a.set != b.set || a.can_openbios != b.can_openbios || a.can_scph1001 != b.can_scph1001 ||
           a.prefer_openbios != b.prefer_openbios;
}

// In an online room the server keeps each member's offers from their ready messages: one goes out again whenever an
// offer changed, and once a second while the server shows this player otherwise than they chose.
void resend_ready() {
    refresh_remembered_bios_offer();
    ae_np_refresh_mod_offer();
    const PsxLobbyBiosOffer& bios = *psx_lobby_bios_offer();
    const PsxLobbyMemcardOffer& card = *psx_lobby_memcard_offer();
    const PsxLobbyModOffer& mods = *psx_lobby_mod_offer();
    const uint64_t now = qarn_os_monotonic_ms();
    bool send = !bios.set || !g_sent.any || bios_differs(bios, g_sent.bios);
    if (card.present && (!g_sent.memcard_sent || card.has_card != g_sent.memcard.has_card ||
                         card.share != g_sent.memcard.share))
        send = true;
    if (g_netplay_content_negotiation && (!g_sent.mods_sent || std::memcmp(&mods, &g_sent.mods, sizeof mods) != 0))
        send = true;
    const int want = g_unready ? 0 : 1;
    if (!send && psx_lobby_local_ready() != want && now - g_sent.at_ms >= 1000) send = true;
    if (!send) return;
    psx_lobby_set_ready(want);
    g_sent.any = true;
    g_sent.bios = bios;
    g_sent.memcard_sent = g_sent.memcard_sent || card.present;
    if (card.present) g_sent.memcard = card;
    g_sent.mods_sent = g_netplay_content_negotiation != 0;
    g_sent.mods = mods;
    g_sent.at_ms = now;
}

}  // namespace

int ae_np_connect() {
    hand_identity();
    const int rc = psx_lobby_connect(ae_np_default_url());
    hand_identity();
    return rc;
}

void ae_np_pump() {
    korvi_netplay_account_sync(ae_np_default_url());
    qarn_account_pump();
    if (qarn_account_state() == QARN_ACCOUNT_SIGNED_IN) {
        const char* handle = qarn_account_handle();
        const char* shown = psx_lobby_display_name();
        if (handle && handle[0] && (!shown || std::strcmp(handle, shown))) psx_lobby_set_display_name(handle);
    }
    // A room entered since the last pump starts its chat afresh before anything said in it is taken in: a line that
    // came before the page first read the chat would otherwise be wiped with the old room's.
    follow_room_change();
    psx_lobby_pump();
    if (ae_np_lan_browse_open()) ae_np_lan_browse_pump();
    ae_np_lan_udp_pump();
    if (in_lan() || !psx_lobby_in_lobby()) return;
    resend_ready();
}

void ae_np_set_player_name(const char* name) {
    psx_lobby_set_display_name(name && name[0] ? name : "Player");
    ae_np_save_identity(name, nullptr);
}

const char* ae_np_player_name() { return psx_lobby_display_name(); }

// ---- Rooms ----

void ae_np_request_list() {
    ae_np_lan_rescan();
    if (g_lnch_list_scope != 1 && psx_lobby_connected()) psx_lobby_request_list();
}

namespace {

// Discovered LAN rooms not heard for 8 seconds leave the list.
void drop_stale_rooms() {
    const uint32_t now = uint32_t(qarn_os_monotonic_ms());
    int kept = 0;
    for (int i = 0; i < g_lnch_lan_discovered_n; ++i)
        if (now - g_lnch_lan_discovered[i].seen_ms <= 8000) g_lnch_lan_discovered[kept++] = g_lnch_lan_discovered[i];
    g_lnch_lan_discovered_n = kept;
}

bool own_lan_room(KorviLauncherCNetplayLobby* out) {
    AeLanLobbyState state;
    if (!g_lnch_hosting_lan || !ae_np_lan_list_visible() || !ae_np_read_lan_state(&state)) return false;
    if (!out) return true;
    *out = KorviLauncherCNetplayLobby{};
    std::snprintf(out->id, sizeof out->id, "lan:%s", state.endpoint.c_str());
    std::snprintf(out->name, sizeof out->name, "LAN - %s", state.name.empty() ? "Lobby" : state.name.c_str());
    qarn_put(out->host, state.game.empty() ? "PSX" : state.game.c_str());
    int32_t seats[AE_LAN_MAX_SEATS];
    out->players = occupied_lan_seats(state, seats);
    int32_t n = state.seat_count >= 2 ? state.seat_count : g_lnch_host_max_slots >= 2 ? g_lnch_host_max_slots
                                                                                       : game_players();
    out->seats = std::min<int32_t>(n, 5);
    out->locked = state.password.empty() ? 0 : 1;
    out->latency_ms = 0;
    return true;
}

}  // namespace

namespace {

// The server's rooms come first, then the LAN rooms; a scope of 1 shows only LAN rooms, 2 only the server's.
int online_room_count() { return g_lnch_list_scope == 1 ? 0 : psx_lobby_list_count(); }

int lan_room_count() {
    if (g_lnch_list_scope == 2) return 0;
    return g_lnch_lan_discovered_n > 0 ? g_lnch_lan_discovered_n : (own_lan_room(nullptr) ? 1 : 0);
}

}  // namespace

int ae_np_list_count() {
    drop_stale_rooms();
    return online_room_count() + lan_room_count();
}

int ae_np_list_get(int index, KorviLauncherCNetplayLobby* out) {
    if (!out || index < 0 || index >= ae_np_list_count()) return 0;
    const int online = online_room_count();
    if (index < online) {
        PsxLobbyListRow row;
        if (!psx_lobby_list_get(index, &row)) return 0;
        *out = KorviLauncherCNetplayLobby{};
        qarn_put(out->id, row.lobby_id);
        qarn_put(out->name, row.name);
        qarn_put(out->host, row.game_name);
        qarn_put(out->version, row.game_version);
        qarn_put(out->country, row.host_country);
        out->players = row.player_count;
        out->seats = row.max_slots;
        out->locked = row.has_password;
        out->latency_ms = row.rtt_ms;
        out->spectators_allowed = row.allow_spectators;
        out->spectator_limit = row.max_spectators;
        out->spectator_count = row.spectator_count;
        return 1;
    }
    index -= online;
    if (g_lnch_lan_discovered_n == 0) return own_lan_room(out) ? 1 : 0;
    const AeLanDiscovered& d = g_lnch_lan_discovered[index];
    *out = KorviLauncherCNetplayLobby{};
    std::snprintf(out->id, sizeof out->id, "lan:%.*s", int(sizeof out->id - 5), d.endpoint);
    std::snprintf(out->name, sizeof out->name, "LAN - %.*s", int(sizeof out->name - 7), d.name[0] ? d.name : "Lobby");
    qarn_put(out->host, d.game[0] ? d.game : "PSX");
    out->players = d.members;
    out->seats = d.slots;
    out->locked = d.locked;
    out->latency_ms = d.latency_ms;
    return 1;
}

void ae_np_collect_local_addresses(std::vector<KorviLauncherCNetplayLocalAddress>* out) {
    ifaddrs* list = nullptr;
    if (!out || getifaddrs(&list) != 0) return;
    for (const ifaddrs* i = list; i; i = i->ifa_next) {
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET || !(i->ifa_flags & IFF_UP) ||
            (i->ifa_flags & IFF_LOOPBACK))
            continue;
        KorviLauncherCNetplayLocalAddress entry{};
        const auto* address = reinterpret_cast<const sockaddr_in*>(i->ifa_addr);
        if (!inet_ntop(AF_INET, &address->sin_addr, entry.address, sizeof entry.address)) continue;
        if (!std::strcmp(entry.address, "0.0.0.0") || !std::strcmp(entry.address, "127.0.0.1")) continue;
        const bool listed = std::any_of(out->begin(), out->end(), [&](const KorviLauncherCNetplayLocalAddress& e) {
            return !std::strcmp(e.address, entry.address);
        });
        if (listed) continue;
        qarn_put(entry.label, i->ifa_name ? i->ifa_name : "");
        out->push_back(entry);
    }
    freeifaddrs(list);
}

int ae_np_local_ip(char* buffer, size_t capacity) {
    std::vector<KorviLauncherCNetplayLocalAddress> list;
    ae_np_collect_local_addresses(&list);
    const bool found = !list.empty();
    if (buffer && capacity) std::snprintf(buffer, capacity, "%s", found ? list[0].address : "Unavailable");
    return found ? 1 : 0;
}

int ae_np_local_address_get(int index, KorviLauncherCNetplayLocalAddress* out) {
    std::vector<KorviLauncherCNetplayLocalAddress> list;
    ae_np_collect_local_addresses(&list);
    if (!out || index < 0 || size_t(index) >= list.size() || !list[size_t(index)].address[0]) return 0;
    *out = list[size_t(index)];
    return 1;
}

int ae_np_external_ip_parse(const char* reply, char* buffer, size_t capacity) {
    if (!reply) return 0;
    const char* crlf = std::strstr(reply, "\r\n\r\n");
    const char* lf = std::strstr(reply, "\n\n");
    const char* body = crlf && (!lf || crlf < lf) ? crlf + 4 : lf ? lf + 2 : reply;
    while (*body && !(std::isdigit(static_cast<unsigned char>(*body)) || *body == '.')) ++body;
    size_t n = 0;
    while (n < 63 && (std::isdigit(static_cast<unsigned char>(body[n])) || body[n] == '.')) ++n;
    if (n == 0) return 0;
    if (buffer && capacity) std::snprintf(buffer, capacity, "%.*s", int(n), body);
    return 1;
}

int ae_np_external_ip_from(const char* host, const char* port, char* buffer, size_t capacity) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (!host || !port || getaddrinfo(host, port, &hints, &found) != 0 || !found) return 0;
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    char reply[1024] = {};
    ssize_t got = -1;
    if (fd >= 0) {
        const timeval limit{3, 0};
        setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        char request[512];
        const int n = std::snprintf(request, sizeof request,
                                    "GET / HTTP/1.1\r\nHost: %s\r\nUser-Agent: vexlan-netplay/1.0\r\n"
                                    "Connection: close\r\n\r\n",
                                    host);
        if (connect(fd, found->ai_addr, found->ai_addrlen) == 0 && n > 0 && n < int(sizeof request) &&
            send(fd, request, size_t(n), MSG_NOSIGNAL) == n)
            got = recv(fd, reply, sizeof reply - 1, 0);
        close(fd);
    }
    freeaddrinfo(found);
    if (got <= 0) return 0;
    reply[got] = 0;
    return ae_np_external_ip_parse(reply, buffer, capacity);
}

int ae_np_external_ip(char* buffer, size_t capacity) {
    if (buffer && capacity) buffer[0] = 0;
    return ae_np_external_ip_from("api.ipify.org", "80", buffer, capacity);
}

int ae_np_create(const char* name, char* endpoint, const char* password, const KorviLauncherCSettings* settings,
                 int lan, int seats) {
    g_lnch_host_max_slots = ae_np_clamp(seats, 2, std::min<int32_t>(game_players(), 5));
    const PsxLobbyMatchCaps caps = ae_netplay_caps_from_settings(settings);
    char text[96];
    std::snprintf(text, sizeof text, "%s", endpoint && endpoint[0] ? endpoint : "0.0.0.0:7777");
    if (lan) {
        if (!g_lnch_mod_plan_error.empty()) return -1;
        psx_lobby_leave();
        if (ae_np_lan_create(name, text, password, g_lnch_host_max_slots) != 0) return -4;
        ae_np_push_match_caps(settings);
        if (endpoint) std::snprintf(endpoint, 96, "%s", g_lnch_lan_endpoint.c_str());  // names the port a 0 took
        return 0;
    }
    const int wanted = ae_np_lan_endpoint_port(text);
    const int port = qarn_udp_find_free_port(wanted, 32);
    if (port < 0) return -4;
    if (port != wanted && qarn_endpoint_set_port(text, sizeof text, port) != 0) return -4;
    if (endpoint) std::snprintf(endpoint, 96, "%s", text);
    if (!g_lnch_mod_plan_error.empty()) {
        std::printf("vexlan: cannot create modded lobby: %s\n", g_lnch_mod_plan_error.c_str());
        return -1;
    }
    if (g_lnch_hosting_lan) ae_np_lan_leave();
    psx_lobby_set_max_slots(g_lnch_host_max_slots);
    ae_np_refresh_mod_offer();
    psx_lobby_set_disc_fp(g_session_disc_fp.c_str());
    return psx_lobby_create(name && name[0] ? name : "Netplay Lobby",
                            g_lnch_netplay_game_name.empty() ? "PSX" : g_lnch_netplay_game_name.c_str(),
                            psx_lobby_game_version(), password ? password : "", text, &caps);
}

int ae_np_join(const char* room_id, const char* password, char* guest_bind) {
    if (!room_id) return -1;
    if (!std::strncmp(room_id, "lan:", 4)) return ae_np_lan_join(room_id + 4, password);
    return psx_lobby_join(room_id, password ? password : "", guest_bind ? guest_bind : "0.0.0.0:0") == 0 ? 0 : -1;
}

int ae_np_leave() {
    ae_np_lan_leave();
    g_lnch_joined_lan = false;
    g_lnch_remote_lan = false;
    g_pending_direct_launch = KorviLauncherCNetplayLaunch{};
    return psx_lobby_in_lobby() ? psx_lobby_leave() : 0;
}

namespace {

void leave_lan_mode() {
    g_lnch_joined_lan = false;
    g_lnch_lan_endpoint.clear();
    g_lnch_lan_my_slot = -1;
}

// A guest on the host's machine follows the shared state file: its seat is found by its player id, else the seat it
// had, else a seat with its display name; with none (or no file) it has left the lobby.
void follow_shared_lan_state() {
    AeLanLobbyState state;
    if (!ae_np_read_lan_state(&state)) return leave_lan_mode();
    const int seats = std::min<int32_t>(state.seat_count, AE_LAN_MAX_SEATS);
    for (int i = 0; i < seats; ++i)
        if (!state.seat_ids[i].empty() && state.seat_ids[i] == ae_np_lan_local_player_id()) {
            if (i != state.host_seat) g_lnch_lan_my_slot = i;
            return;
        }
    const int kept = g_lnch_lan_my_slot;
    if (kept >= 0 && kept < seats && kept != state.host_seat && !state.seat_names[kept].empty()) return;
    const std::string name = display_name_or("Player");
    for (int i = 0; i < seats; ++i)
        if (i != state.host_seat && state.seat_names[i] == name) {
            g_lnch_lan_my_slot = i;
            return;
        }
    leave_lan_mode();
}

}  // namespace

int ae_np_in_lobby() {
    if (g_lnch_joined_lan && !g_lnch_remote_lan) follow_shared_lan_state();
    if (g_lnch_hosting_lan) {
        AeLanLobbyState state;
        return ae_np_read_lan_state(&state) ? 1 : 0;
    }
    if (g_lnch_joined_lan) return 1;
    return psx_lobby_in_lobby();
}

int ae_np_is_host() {
    if (g_lnch_hosting_lan) return 1;
    if (g_lnch_joined_lan) return 0;
    return psx_lobby_is_host();
}

// ---- Members and seats ----

int ae_np_member_count() {
    if (in_lan()) {
        AeLanLobbyState state;
        if (!ae_np_read_lan_state(&state)) return 1;
        int n = 0;
        for (int i = 0; i < std::min<int32_t>(state.seat_count, AE_LAN_MAX_SEATS); ++i)
            n += state.seat_names[i].empty() ? 0 : 1;
        return std::max(n, 1);
    }
    const int n = psx_lobby_member_count();
    return psx_lobby_in_lobby() ? std::max(n, 1) : n;
}

int ae_np_member_get(int index, KorviLauncherCNetplayMember* out) {
    if (!out || index < 0) return 0;
    if (!in_lan()) {
        PsxLobbyMember m;
        if (!psx_lobby_member_get(index, &m)) return 0;
        *out = KorviLauncherCNetplayMember{};
        out->slot = m.slot;
        qarn_put(out->name, m.display_name);
        qarn_put(out->account_id, m.account);
        qarn_put(out->country, m.country);
        out->ready = m.ready;
        out->bios_offer_valid = m.bios_offer_present;
        out->has_scph_dump = m.can_scph1001;
        out->bios_openbios = m.prefer_openbios;
        out->spectator = m.spectator;
        out->memcard_capable = m.memcard_offer_present;
        out->memcard_has_card = m.has_card;
        out->memcard_offered = m.share_card;
        const char* host = psx_lobby_host_player_id();
        out->is_host = host[0] && m.player_id[0] ? std::strcmp(host, m.player_id) == 0 : m.slot == 0;
        const char* self = psx_lobby_player_id();
        out->is_local = self[0] && m.player_id[0] && std::strcmp(self, m.player_id) == 0;
        out->latency_ms = psx_lobby_member_latency_ms(m.slot);
        return 1;
    }
    AeLanLobbyState state;
    if (!ae_np_read_lan_state(&state)) return 0;
    int seen = 0;
    for (int i = 0; i < std::min<int32_t>(state.seat_count, AE_LAN_MAX_SEATS); ++i) {
        if (state.seat_names[i].empty() || seen++ != index) continue;
        const bool local = g_lnch_hosting_lan ? i == state.host_seat : i == g_lnch_lan_my_slot;
        if (local) {
            ae_np_lan_sync_local_slot_bios();
            ae_np_lan_sync_local_slot_memcard();
        }
        *out = KorviLauncherCNetplayMember{};
        out->slot = i;
        qarn_put(out->name, state.seat_names[i].c_str());
        out->ready = 1;
        out->is_host = i == state.host_seat ? 1 : 0;
        out->latency_ms = -1;
        out->is_local = local ? 1 : 0;
        const AeLanSlotBios& b = g_lnch_lan_slot_bios[i];
        out->bios_offer_valid = b.known;
        out->has_scph_dump = b.can_scph1001;
        out->bios_openbios = b.prefer_openbios;
        const AeLanSlotMemcard& c = g_lnch_lan_slot_memcard[i];
        out->memcard_capable = c.offered;
        out->memcard_has_card = c.has_card;
        out->memcard_offered = c.share;
        return 1;
    }
    return 0;
}

int ae_np_lobby_max_slots() {
    if (in_lan()) {
        AeLanLobbyState state;
        if (!ae_np_read_lan_state(&state)) return 0;
        return lan_seat_count(state);
    }
    if (!psx_lobby_in_lobby()) return 0;
    const PsxLobbyJoinInfo* info = psx_lobby_join_info();
    if (info && info->max_slots > 1) return info->max_slots;
    return g_lnch_host_max_slots > 1 ? g_lnch_host_max_slots : 0;
}

int ae_np_kick_member(int seat) {
    if (!in_lan()) return psx_lobby_is_host() ? psx_lobby_kick(seat) : -1;
    if (!g_lnch_hosting_lan) return -1;
    AeLanLobbyState state;
    if (!ae_np_read_lan_state(&state) || seat < 0 || seat >= std::min<int32_t>(state.seat_count, AE_LAN_MAX_SEATS) ||
        seat == state.host_seat || state.seat_names[seat].empty())
        return -1;
    const std::string name = state.seat_names[seat];
    state.seat_names[seat].clear();
    state.seat_ids[seat].clear();
    ae_np_lan_clear_slot_bios(seat);
    state.started = false;
    ae_np_lan_sync_legacy_names(&state);
    if (!ae_np_write_lan_state(state)) return -1;
    if (g_lnch_lan_peer_ok[seat]) {
        ae_np_lan_udp_sendto(g_lnch_lan_peers[seat], "VASK1 KICK\n");
        g_lnch_lan_peer_ok[seat] = 0;
    }
    ae_np_lan_send_update_to_peers(state);
    ae_np_lan_chat_announce(name.c_str(), "was kicked.");
    return 0;
}

int ae_np_move_member(int from, int to) {
    if (!in_lan()) return psx_lobby_is_host() ? psx_lobby_move_member(from, to) : -1;
    if (!g_lnch_hosting_lan) return -1;
    AeLanLobbyState state;
    if (from < 0 || to < 0 || from == to || !ae_np_read_lan_state(&state) ||
        std::max(from, to) >= std::min<int32_t>(state.seat_count, AE_LAN_MAX_SEATS))
        return -1;
    std::swap(state.seat_names[from], state.seat_names[to]);
    std::swap(state.seat_ids[from], state.seat_ids[to]);
    if (state.host_seat == from) state.host_seat = to;
    else if (state.host_seat == to) state.host_seat = from;
    std::swap(g_lnch_lan_peers[from], g_lnch_lan_peers[to]);
    std::swap(g_lnch_lan_peer_ok[from], g_lnch_lan_peer_ok[to]);
    state.started = false;
    ae_np_lan_sync_legacy_names(&state);
    if (!ae_np_write_lan_state(state)) return -1;
    ae_np_lan_send_update_to_peers(state);
    return 0;
}

int ae_np_seat_move_self(int seat) {
    if (g_lnch_hosting_lan) {
        AeLanLobbyState state;
        if (!ae_np_read_lan_state(&state) || seat < 0 || seat >= std::min<int32_t>(state.seat_count, AE_LAN_MAX_SEATS) ||
            seat == state.host_seat || !state.seat_names[seat].empty())
            return -1;
        return ae_np_lan_swap_seats(state.host_seat, seat) ? 0 : -1;
    }
    if (g_lnch_joined_lan) {
        char text[160];
        std::snprintf(text, sizeof text, "VASK5 SEATMOVE\n%s\n%d\n", ae_np_lan_local_player_id(), seat);
        return ae_np_lan_send_to_host(text) ? 0 : -1;
    }
    return psx_lobby_seat_move_self(seat);
}

int ae_np_seat_swap_request(int seat) {
    if (!in_lan()) return psx_lobby_seat_swap_request(seat);
    if (g_lnch_joined_lan) {
        if (g_lnch_lan_swap.outgoing == 1) return -1;
        char text[160];
        std::snprintf(text, sizeof text, "VASK5 SEATMOVE\n%s\n%d\n", ae_np_lan_local_player_id(), seat);
        if (!ae_np_lan_send_to_host(text)) return -1;
        g_lnch_lan_swap.outgoing = 1;
        return 0;
    }
    AeLanLobbyState state;
    if (!ae_np_read_lan_state(&state) || seat < 0 || seat >= std::min<int32_t>(state.seat_count, AE_LAN_MAX_SEATS) ||
        seat == state.host_seat || state.seat_names[seat].empty() || !g_lnch_lan_peer_ok[seat] ||
        g_lnch_lan_swap.outgoing == 1)
        return -1;
    char text[256];
    std::snprintf(text, sizeof text, "VASK5 SWAPASK\n%s\n%s\n%d\n", ae_np_lan_local_player_id(),
                  state.seat_names[state.host_seat].c_str(), state.host_seat);
    ae_np_lan_udp_sendto(g_lnch_lan_peers[seat], text);
    g_lnch_lan_swap.outgoing = 1;
    return 0;
}

int ae_np_seat_swap_incoming(char* name, size_t capacity, int* seat) {
    if (!in_lan()) return psx_lobby_seat_swap_incoming(name, int(std::min<size_t>(capacity, 1 << 20)), seat);
    if (!g_lnch_lan_swap.pending) return 0;
    if (name && capacity) std::snprintf(name, capacity, "%s", g_lnch_lan_swap.asker_name);
    if (seat) *seat = g_lnch_lan_swap.asker_seat;
    return 1;
}

int ae_np_seat_swap_respond(int accept) {
    if (!in_lan()) return psx_lobby_seat_swap_respond(accept);
    if (!g_lnch_lan_swap.pending) return -1;
    g_lnch_lan_swap.pending = 0;
    char asker[sizeof g_lnch_lan_swap.asker_id];
    std::snprintf(asker, sizeof asker, "%s", g_lnch_lan_swap.asker_id);
    if (g_lnch_joined_lan) {
        char text[256];
        std::snprintf(text, sizeof text, "VASK5 SWAPANS\n%s\n%s\n%d\n", ae_np_lan_local_player_id(), asker,
                      accept ? 1 : 0);
        return ae_np_lan_send_to_host(text) ? 0 : -1;
    }
    ae_np_lan_host_seat_answer(ae_np_lan_local_player_id(), asker, accept != 0);
    return 0;
}

int ae_np_seat_swap_outgoing() { return in_lan() ? g_lnch_lan_swap.outgoing : psx_lobby_seat_swap_outgoing(); }

void ae_np_seat_swap_clear() {
    if (!in_lan()) return psx_lobby_seat_swap_clear();
    if (g_lnch_lan_swap.outgoing != 1) g_lnch_lan_swap.outgoing = 0;
}

// ---- Spectators (online rooms only) ----

int ae_np_lobby_allow_spectators() { return !in_lan() && psx_lobby_in_lobby() ? psx_lobby_allow_spectators() : 0; }
int ae_np_lobby_max_spectators() { return !in_lan() && psx_lobby_in_lobby() ? psx_lobby_max_spectators() : 0; }
int ae_np_lobby_spectator_count() { return !in_lan() && psx_lobby_in_lobby() ? psx_lobby_spectator_count() : 0; }
int ae_np_local_is_spectator() { return !in_lan() && psx_lobby_in_lobby() ? psx_lobby_local_is_spectator() : 0; }
int ae_np_spectator_slot(int index) {
    return !in_lan() && psx_lobby_in_lobby() ? psx_lobby_spectator_slot(index) : -1;
}
int ae_np_host_can_spectate() { return !in_lan() && psx_lobby_in_lobby() && psx_lobby_is_host() ? 1 : 0; }

// ---- Ready state and the memory-card offer ----

int ae_np_local_ready() { return in_lan() ? 1 : psx_lobby_local_ready(); }
int ae_np_all_ready() { return in_lan() ? 1 : psx_lobby_all_ready(); }

int ae_np_set_ready(int ready) {
    if (in_lan()) return ae_np_in_lobby() ? 0 : -1;
    g_unready = !ready;
    if (ready) {
        ae_np_refresh_bios_offer(nullptr);
        ae_np_refresh_mod_offer();
    }
    return psx_lobby_set_ready(ready);
}

void ae_np_memcard_offer_set(int has_card, int share) {
    const AeMemcardOffer before = g_lnch_memcard_offer;
    AeMemcardOffer next{1, has_card ? 1 : 0, share < 0 ? before.share : (share ? 1 : 0)};
    const PsxLobbyMemcardOffer offer{1, next.has_card, next.share, 0};
    const bool same = before.set && before.has_card == next.has_card && before.share == next.share;
    psx_lobby_set_memcard_offer(&offer);
    if (same) return;
    g_lnch_memcard_offer = next;
    if (g_lnch_hosting_lan) {
        ae_np_lan_sync_local_slot_memcard();
        AeLanLobbyState state;
        if (ae_np_read_lan_state(&state)) ae_np_lan_send_update_to_peers(state);
    } else if (g_lnch_joined_lan) {
        ae_np_lan_sync_local_slot_memcard();
        ae_np_lan_send_memcard_offer_to_host();
    } else if (psx_lobby_in_lobby()) {
        psx_lobby_set_ready(g_unready ? 0 : 1);
    }
}

// ---- Chat ----

namespace {

void copy_chat_message(const PsxLobbyChatMessage& line, KorviLauncherCNetplayChatMessage* out) {
    *out = KorviLauncherCNetplayChatMessage{};
    qarn_put(out->name, line.sender);
    qarn_put(out->message_id, line.message_id);
    qarn_put(out->account_id, line.account);
    qarn_put(out->text, line.text);
    out->own = line.is_local;
    out->system = line.system;
    out->id = line.sequence;
}

// Entering or leaving a room starts the LAN chat afresh.
void follow_room_change() {
    static int last = -1;
    const int now = (g_lnch_hosting_lan || g_lnch_joined_lan || psx_lobby_in_lobby()) ? 1 : 0;
    if (now == last) return;
    last = now;
    g_unready = false;
    g_lnch_lan_chat_head = 0;
    g_lnch_lan_chat_count = 0;
    g_lnch_lan_chat_seq_base = g_lnch_lan_chat_seq + 1;
}

}  // namespace

int ae_np_chat_send(const char* text) {
    follow_room_change();
    const std::string clean = ae_np_lan_clean_chat(text);
    // A line of nothing but blanks (a bare line feed becomes one) says nothing.
    if (clean.find_first_not_of(' ') == std::string::npos) return -1;
    if (g_lnch_hosting_lan) {
        AeLanLobbyState state;
        if (!ae_np_read_lan_state(&state)) return -1;
        const bool named = state.host_seat < AE_LAN_MAX_SEATS && !state.seat_names[state.host_seat].empty();
        const std::string sender = named ? state.seat_names[state.host_seat] : display_name_or("Player");
        ae_np_lan_chat_push(ae_np_lan_local_player_id(), sender.c_str(), clean.c_str(), false);
        char line[AE_LAN_RECV_BYTES];
        std::snprintf(line, sizeof line, "VASK5 CHAT\n%s\n%s\n%s\n", ae_np_lan_local_player_id(), sender.c_str(),
                      clean.c_str());
        for (int i = 0; i < AE_LAN_MAX_SEATS; ++i)
            if (g_lnch_lan_peer_ok[i]) ae_np_lan_udp_sendto(g_lnch_lan_peers[i], line);
        return 0;
    }
    if (g_lnch_joined_lan) {
        if (!g_lnch_remote_lan || ae_np_lan_udp_socket() < 0) return -1;
        char line[AE_LAN_RECV_BYTES];
        std::snprintf(line, sizeof line, "VASK5 CHATREQ\n%s\n%s\n", ae_np_lan_local_player_id(), clean.c_str());
        return ae_np_lan_send_to_host(line) ? 0 : -1;
    }
    return psx_lobby_send_chat(clean.c_str());
}

int ae_np_chat_count() {
    follow_room_change();
    return in_lan() ? g_lnch_lan_chat_count : psx_lobby_chat_count();
}

int ae_np_chat_get(int index, KorviLauncherCNetplayChatMessage* out) {
    if (!out || index < 0 || index >= ae_np_chat_count()) return 0;
    *out = KorviLauncherCNetplayChatMessage{};
    if (in_lan()) {
        const AeLanChatEntry& e = g_lnch_lan_chat[(g_lnch_lan_chat_head + index) % AE_LAN_CHAT_LINES];
        qarn_put(out->name, e.name);
        qarn_put(out->text, e.text);
        out->system = e.system;
        out->own = e.id[0] && !std::strcmp(e.id, ae_np_lan_local_player_id()) ? 1 : 0;
        out->id = int32_t(uint32_t(index) + g_lnch_lan_chat_seq_base);
        return 1;
    }
    PsxLobbyChatMessage line;
    if (!psx_lobby_chat_get(index, &line)) return 0;
    copy_chat_message(line, out);
    return 1;
}

int ae_np_server_chat_send(const char* text) {
    if (in_lan() || !psx_lobby_connected()) return -1;
    const std::string clean = ae_np_lan_clean_chat(text);
    if (clean.find_first_not_of(' ') == std::string::npos) return -1;
    return psx_lobby_send_server_chat(clean.c_str());
}

int ae_np_server_chat_count() { return in_lan() ? 0 : psx_lobby_server_chat_count(); }

int ae_np_server_chat_get(int index, KorviLauncherCNetplayChatMessage* out) {
    PsxLobbyChatMessage line;
    if (!out || in_lan() || !psx_lobby_server_chat_get(index, &line)) return 0;
    copy_chat_message(line, out);
    return 1;
}

// ---- Players online, reports and blocks ----

int ae_np_online_count() { return psx_lobby_connected() ? psx_lobby_online_count() : 0; }

int ae_np_online_get(int index, KorviLauncherCNetplayOnlinePlayer* out) {
    PsxLobbyOnlinePlayer p;
    if (!out || !psx_lobby_connected() || !psx_lobby_online_get(index, &p)) return 0;
    *out = KorviLauncherCNetplayOnlinePlayer{};
    qarn_put(out->name, p.display_name);
    qarn_put(out->account_id, p.account);
    qarn_put(out->country, p.country);
    qarn_put(out->lobby_name, p.lobby_name);
    out->in_lobby = p.lobby_id[0] ? 1 : 0;
    out->hosting = p.hosting;
    const char* self = psx_lobby_player_id();
    out->is_self = self[0] && p.account[0] && std::strncmp(self, p.account, std::strlen(p.account)) == 0;
    return 1;
}

int ae_np_chat_report(const char* const* message_ids, int count, const char* reason, const char* note) {
    return in_lan() ? -1 : psx_lobby_report_chat(message_ids, count, reason, note);
}

int ae_np_set_blocks(const char* list) { return in_lan() ? -1 : psx_lobby_set_blocks(list); }

// ---- Automatch (online only) ----

int ae_np_automatch_available() {
    if (in_lan() || !psx_lobby_connected()) return 0;
    if (!psx_lobby_automatch_ruleset_count()) psx_lobby_automatch_request_rulesets();
    return psx_lobby_automatch_available();
}

int ae_np_automatch_ruleset_get(int index, KorviLauncherCNetplayRuleset* out) {
    PsxLobbyAutomatchRuleset r;
    if (!out || !psx_lobby_automatch_ruleset_get(index, &r)) return 0;
    *out = KorviLauncherCNetplayRuleset{};
    qarn_put(out->id, r.id);
    qarn_put(out->label, r.label);
    qarn_put(out->description, r.caps_summary);
    qarn_put(out->release, r.game_version);
    out->players = r.max_slots > 0 ? r.max_slots : 2;
    return 1;
}

int ae_np_automatch_queue(const char* ruleset_id) {
    if (in_lan() || !psx_lobby_connected()) return -1;
    return psx_lobby_automatch_queue(ruleset_id, 0, nullptr) == 0 ? 0 : -1;
}

int ae_np_automatch_found_get(KorviLauncherCNetplayFound* out) {
    PsxLobbyAutomatchOffer offer;
    if (!out || !psx_lobby_automatch_found_get(&offer)) return 0;
    *out = KorviLauncherCNetplayFound{};
    qarn_put(out->name, offer.handle);
    qarn_put(out->handle, offer.account);
    qarn_put(out->country, offer.country);
    qarn_put(out->queue_name, offer.ruleset_label);
    out->latency_ms = offer.est_rtt_ms;
    out->seconds_left = offer.seconds_left;
    return 1;
}

// ---- Account ----

int ae_np_account_login_begin() {
    const int rc = qarn_account_login_begin();
    std::fprintf(stderr, "netplay.account: sign-in request accepted=%d\n", rc == 0 ? 1 : 0);
    std::fflush(stderr);
    return rc;
}

int ae_np_account_state() {
    static int last = -1;
    const int state = qarn_account_state();
    if (state != last) {
        last = state;
        std::fprintf(stderr, "netplay.account: state=%d\n", state);
        if (state == 3) {
            const char* error = qarn_account_error();
            std::fprintf(stderr, "netplay.account: failure=%s\n", error ? error : "");
        }
        std::fflush(stderr);
    }
    return state;
}

const char* ae_np_last_error() {
    const char* e = psx_lobby_last_error();
    return e && e[0] ? e : nullptr;
}

void ae_np_clear_last_error() { psx_lobby_set_last_error(""); }

// ---- Offers and the match's settings ----

namespace {

// A retail dump a registered backend runs: an existing file whose image is not the built-in BIOS and has a CRC.
bool usable_retail_dump(const std::filesystem::path& path, uint32_t* crc) {
    std::error_code ec;
    if (path.empty() || !std::filesystem::is_regular_file(path, ec)) return false;
    uint32_t found = 0;
    const PsxBiosBackend* backend = bios_backend_for_file(path, &found, nullptr);
    if (!backend || !backend->image || backend->image->bundled || found == 0) return false;
    *crc = found;
    return true;
}

// The guest's memory card of an online start: the member in seat 1 offers a card and shares it.
int32_t online_guest_card() {
    int32_t active = 0;
    if (g_lnch_guest_memcard) {
        PsxLobbyMember m;
        for (int i = 0; psx_lobby_member_get(i, &m); ++i)
            if (m.slot == 1) {
                active = m.memcard_offer_present && m.has_card && m.share_card ? 1 : 0;
                break;
            }
    }
    std::printf("vexlan: lobby guest memcard (P2 card as slot 2) = %s\n", active ? "on" : "off");
    return active;
}

// Settles the session BIOS of an online room into the caps: true, or false with the refusal logged and kept as the
// lobby's last error.
bool settle_online_bios(PsxLobbyMatchCaps* caps) {
    char name[16], reason[192];
    uint32_t crc = 0;
    if (psx_lobby_settle_session_bios(name, sizeof name, &crc, reason, sizeof reason) != 0) {
        std::printf("vexlan: lobby start refused: %s\n", reason);
        psx_lobby_set_last_error(reason);
        ae_np_set_session_bios_token(nullptr, 0);
        return false;
    }
    std::snprintf(caps->session_bios, sizeof caps->session_bios, "%s", name[0] ? name : "openbios");
    caps->session_bios_crc = crc;
    return true;
}

}  // namespace

namespace {

// What a stat says of a file the BIOS offer was read from: a dump rewritten in place or replaced shows a new size,
// modification time or inode.
struct BiosFileSig {
    bool exists = false;
    uint64_t size = 0;
    int64_t mtime_ns = 0;
    uint64_t inode = 0;
    bool operator==(const BiosFileSig& o) const {
        return exists == o.exists && size == o.size && mtime_ns == o.mtime_ns && inode == o.inode;
    }
};

BiosFileSig bios_file_sig(const std::string& path) {
    BiosFileSig sig;
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0) return sig;
    sig.exists = true;
    sig.size = uint64_t(st.st_size);
    sig.mtime_ns = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    sig.inode = uint64_t(st.st_ino);
    return sig;
}

// The file-derived half of the offer for the remembered BIOS (no path given), with the files it was read from. The
// online room's pump asks for the offer every service pass; it is read again only when bios.cfg, a file it named
// or found, the program path or the registered backends changed. A dump dropped beside the program later is found
// by the next full refresh (setting ready, starting, a BIOS path given).
struct BiosOfferMemo {
    bool valid = false;
    std::string program;
    std::vector<const PsxBiosBackend*> registry;
    BiosFileSig cfg;
    std::vector<std::pair<std::string, BiosFileSig>> files;
    bool own_usable = false;
    bool found = false;
    uint32_t crc = 0;
};
BiosOfferMemo g_bios_memo;

std::vector<const PsxBiosBackend*> registry_now() {
    return std::vector<const PsxBiosBackend*>(psx_bios_registry, psx_bios_registry + psx_bios_registry_count);
}

bool bios_memo_current(const std::string& program) {
    const BiosOfferMemo& m = g_bios_memo;
    if (!m.valid || m.program != program || m.registry != registry_now()) return false;
    if (!(bios_file_sig(sidecar_cfg_path(program.c_str(), "bios.cfg")) == m.cfg)) return false;
    for (const auto& file : m.files)
        if (!(bios_file_sig(file.first) == file.second)) return false;
    return true;
}

void post_bios_offer(bool own_usable, bool found, uint32_t crc) {
    const int32_t can_openbios = bios_openbios_allowed() && psx_bios_bundled() ? 1 : 0;
    const int32_t can_retail = found && psx_bios_has_selectable() ? 1 : 0;
    int32_t prefer_openbios = own_usable ? 0 : 1;
    if (!can_openbios && can_retail) prefer_openbios = 0;
    psx_lobby_set_bios_offer(can_openbios, can_retail, prefer_openbios, can_retail ? crc : 0);
}

// The offer of the pump: from the memo while nothing it was read from changed.
void refresh_remembered_bios_offer() {
    const std::string program = g_lnch_argv0;
    if (bios_memo_current(program)) {
        post_bios_offer(g_bios_memo.own_usable, g_bios_memo.found, g_bios_memo.crc);
        return;
    }
    ae_np_refresh_bios_offer(nullptr);
}

}  // namespace

void ae_np_refresh_bios_offer(const char* bios_path) {
    const std::string program = g_lnch_argv0;
    const std::string given = bios_path ? bios_path : "";
    BiosOfferMemo memo;
    memo.program = program;
    memo.registry = registry_now();
    memo.cfg = bios_file_sig(sidecar_cfg_path(program.c_str(), "bios.cfg"));
    const std::string cached = read_cached_path(program.c_str(), "bios.cfg");
    memo.files.emplace_back(cached, bios_file_sig(cached));
    uint32_t crc = 0;
    const bool own_usable = given.empty() ? usable_retail_dump(cached, &crc)
                                          : usable_retail_dump(resolve_bios_path(given, program), &crc);
    bool found = own_usable;
    if (!found && !given.empty()) found = usable_retail_dump(cached, &crc);
    if (!found) {
        const std::string near = discover_retail_bios_near(program).string();
        memo.files.emplace_back(near, bios_file_sig(near));
        found = usable_retail_dump(near, &crc);
    }
    post_bios_offer(own_usable, found, crc);
    if (given.empty()) {
        memo.valid = true;
        memo.own_usable = own_usable;
        memo.found = found;
        memo.crc = crc;
        g_bios_memo = std::move(memo);
    }
}

void ae_np_log_settled_bios(const char* where) {
    if (!std::strcmp(g_lnch_session_bios, "scph1001") && g_lnch_session_bios_crc) {
        char model[32];
        netplay_bios_describe_crc(g_lnch_session_bios_crc, model, sizeof model);
        std::printf("vexlan: %s settled session BIOS = %s (retail %s, crc %08x)\n", where, g_lnch_session_bios, model,
                    g_lnch_session_bios_crc);
    } else {
        std::printf("vexlan: %s settled session BIOS = %s\n", where,
                    g_lnch_session_bios[0] ? g_lnch_session_bios : "openbios");
    }
}

void ae_np_push_match_caps(const KorviLauncherCSettings* settings) {
    if (g_lnch_hosting_lan) {
        if (!g_netplay_content_negotiation) return;
        PsxLobbyMatchCaps caps = ae_netplay_caps_from_settings(settings);
        AeLanLobbyState state;
        static char encoded[8192];
        if (!g_lnch_mod_plan_error.empty() || !ae_np_read_lan_state(&state) ||
            !psx_lobby_encode_match_caps(encoded, sizeof encoded, &caps))
            return;
        state.match_caps = encoded;
        psx_lobby_set_local_match_caps(&caps);
        if (ae_np_write_lan_state(state)) ae_np_lan_send_update_to_peers(state);
        return;
    }
    if (g_lnch_joined_lan || !psx_lobby_in_lobby() || !psx_lobby_is_host()) return;
    const PsxLobbyMatchCaps* room = psx_lobby_match_caps();
    PsxLobbyMatchCaps caps = room->valid ? *room : ae_netplay_caps_from_settings(settings);
    caps.valid = 1;
    title_netplay_fix_caps_view(&caps);
    ae_netplay_caps_apply_switches(&caps, settings);
    caps.guest_memcard_active = 0;
    if (g_netplay_content_negotiation) {
        if (!ae_np_fill_caps_mod_plan(&caps)) {
            std::fprintf(stderr, "vexlan: cannot publish lobby mod plan: %s\n", g_lnch_mod_plan_error.c_str());
            return;
        }
        ae_np_refresh_mod_offer();
    }
    psx_lobby_set_match_caps(&caps);
}

int ae_np_ingest_launch(const char* record, char* err, size_t capacity) {
    return psx_lobby_ingest_record(record, err, int(std::min<size_t>(capacity, 1u << 30)));
}

// ---- Start and launch ----

int ae_np_request_start(const KorviLauncherCSettings* settings) {
    if (g_lnch_hosting_lan) {
        ae_np_push_match_caps(settings);
        if (!g_lnch_mod_plan_error.empty()) return -1;
        ae_np_refresh_bios_offer(settings ? settings->bios_path : nullptr);
        return ae_np_lan_request_start();
    }
    if (g_lnch_joined_lan || !psx_lobby_in_lobby() || !psx_lobby_is_host()) return -1;
    ae_np_refresh_bios_offer(settings ? settings->bios_path : nullptr);
    ae_np_refresh_mod_offer();
    psx_lobby_set_ready(1);
    PsxLobbyMatchCaps caps = ae_netplay_caps_from_settings(settings);
    caps.guest_memcard_active = online_guest_card();
    if (!settle_online_bios(&caps)) return -1;
    if (!g_lnch_mod_plan_error.empty()) return -1;
    ae_np_set_session_bios_token(caps.session_bios, caps.session_bios_crc);
    ae_np_log_settled_bios("lobby");
    return psx_lobby_request_start(&caps);
}

int ae_np_launch_pending() {
    if (g_pending_direct_launch.valid) return 1;
    if (in_lan() && build_lan_launch()) return 1;
    return psx_lobby_launch_pending() ? 1 : 0;
}

void ae_np_clear_launch_pending() {
    // The ICE links of a hub launch go to the session before the lobby forgets the launch.
    if (!g_pending_direct_launch.valid && psx_lobby_launch_pending()) psx_netplay_ice_stash_from_lobby();
    g_pending_direct_launch = KorviLauncherCNetplayLaunch{};
    psx_lobby_clear_launch_pending();
}

int ae_np_fill_launch(KorviLauncherCNetplayLaunch* out) {
    if (!out) return 0;
    if (g_pending_direct_launch.valid) {
        *out = g_pending_direct_launch;
        return 1;
    }
    const PsxLobbyJoinInfo* info = psx_lobby_join_info();
    const PsxLobbyMatchCaps* caps = psx_lobby_match_caps();
    if (!info || !info->valid || !caps->valid) return 0;
    KorviLauncherCNetplayLaunch l{};
    l.valid = 1;
    l.local_slot = info->local_slot;
    l.spectator = info->local_is_spectator ? 1 : 0;
    if (info->host_spectates) {
        l.host_spectates = 1;
        if (psx_lobby_is_host()) {
            l.local_slot = 0;
            l.spectator = 0;
        }
    }
    if (l.spectator) {
        l.spectator_relay_slot = psx_lobby_local_wire_slot();
        if (l.spectator_relay_slot <= 0) {
            std::printf("netplay: refusing to launch as a spectator - the host published no spectator relay slot "
                        "(lobby seat %d)\n",
                        info->local_slot);
            return 0;
        }
    }
    l.input_player = -1;
    qarn_put(l.bind, info->peer_bind);
    qarn_put(l.peer, info->peer_endpoint);
    l.session_id = info->session_id;
    l.input_delay = caps->input_delay;
    l.input_prediction = ae_np_clamp(caps->input_prediction, 2, 16);
    const int32_t size = info->player_count >= 2 ? info->player_count : info->max_slots;
    const int32_t room = size > 1 ? size : game_players();
    l.slot_count = std::min<int32_t>(room, 5) + l.host_spectates;
    // The session's slots follow the room's player seats in seat order, the host's first.
    int32_t seats[8], count = 0, host_seat = -1, local_seat = l.spectator ? -1 : info->local_slot;
    PsxLobbyMember m;
    for (int i = 0; psx_lobby_member_get(i, &m); ++i) {
        if (m.player_id[0] && !std::strcmp(m.player_id, psx_lobby_host_player_id())) host_seat = m.slot;
        if (m.player_id[0] && !std::strcmp(m.player_id, psx_lobby_player_id())) local_seat = m.slot;
        if (!m.spectator && m.slot >= 0 && m.slot < 8 && count < 8) seats[count++] = m.slot;
    }
    AeSlotPlan plan;
    ae_np_plan_session_slots(seats, count, host_seat, local_seat, psx_lobby_is_host() != 0, &plan);
    if (!l.spectator) {
        if (plan.local_slot < 0) {
            std::printf("netplay: this peer (seat %d) is not in the start's seat table - refusing to launch\n",
                        local_seat);
            return 0;
        }
        l.local_slot = plan.local_slot;
    }
    l.seated_slots = plan.slot_count;
    l.slot_count = std::max(l.slot_count, plan.slot_count);
    l.occupied_mask = plan.occupied_mask;
    l.wire_slots_present = 1;
    l.wire_slots[0] = plan.host_seat;
    for (int i = 0; i < 8; ++i) l.wire_slots[i + 1] = plan.guest_seats[i];
    l.host_relay = info->transport_host_relay ? 1 : 0;
    if (g_lnch_joined_lan || info->transport_host_relay || info->transport_ice || !caps->force_input_relay) {
        const bool direct = !g_lnch_joined_lan && !info->transport_host_relay && !info->transport_ice;
        if (direct && info->host_endpoint[0] && !std::strcmp(info->host_endpoint, info->guest_endpoint)) {
            l.force_input_relay = 1;
            std::printf("vexlan: launch force_input_relay inferred (host_endpoint==guest_endpoint=%s)\n",
                        info->host_endpoint);
        }
    } else {
        l.force_input_relay = 1;
    }
    l.force_turn = caps->force_turn ? 1 : 0;
    l.rollback = caps->rollback ? 1 : 0;
    l.guest_card_active = caps->guest_memcard_active ? 1 : 0;
    if (caps->session_bios[0]) ae_np_set_session_bios_token(caps->session_bios, caps->session_bios_crc);
    *out = l;
    return 1;
}

void ae_np_prepare_lobby_rematch() {
    ae_np_set_session_bios_token(nullptr, 0);
    g_pending_direct_launch = KorviLauncherCNetplayLaunch{};
    if (psx_lobby_in_lobby()) psx_lobby_set_ready(0);
    psx_lobby_clear_launch_pending();
    psx_lobby_clear_signals();
    psx_lobby_set_ice_signal_accept(0);
    psx_lobby_resume_waiting_room_rtt();
    ae_np_lan_prepare_rematch();
}

// ---- Hand-off query ----

void ae_np_json_escaped(std::string* out, const char* value) {
    out->push_back('"');
    for (const char* p = value ? value : ""; *p; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c < 32) {
            out->push_back(' ');
            continue;
        }
        if (c == '"' || c == '\\') out->push_back('\\');
        out->push_back(char(c));
    }
    out->push_back('"');
}

namespace {

// The start another process may send for the room of its launch record, settled here: the answer's fragment.
std::string settle_answer(const char* query, const KorviLauncherCSettings* settings) {
    std::string fragment;
    char reason[256];
    if (psx_lobby_replay_room(query, reason, sizeof reason) != 0) {
        fragment = ",\"error\":";
        ae_np_json_escaped(&fragment, reason[0] ? reason : "the match cannot be settled");
        return fragment;
    }
    PsxLobbyMatchCaps caps = ae_netplay_caps_from_settings(settings);
    caps.guest_memcard_active = online_guest_card();
    if (!settle_online_bios(&caps)) {
        fragment = ",\"error\":";
        ae_np_json_escaped(&fragment, psx_lobby_last_error());
        return fragment;
    }
    static char start[9647];
    if (psx_lobby_start_message(&caps, start, sizeof start) == 0) fragment = std::string(",\"start\":") + start;
    return fragment;
}

}  // namespace

int ae_np_answer_query(const char* path, const KorviLauncherCSettings* settings, const char* default_disc) {
    if (!path || !path[0]) return 1;
    std::string text;
    {
        std::ifstream in(path, std::ios::binary);
        if (in) {
            std::ostringstream all;
            all << in.rdbuf();
            text = all.str();
        }
    }
    char query[32] = {}, disc[1024] = {};
    psx_lobby_json_str(text.c_str(), "handoff_query", query, sizeof query);
    psx_lobby_json_str(text.c_str(), "handoff_disc", disc, sizeof disc);
    std::string answer = "{\"v\":1,\"engine\":\"vexlan\",\"handoff\":1";
    ae_np_refresh_bios_offer(settings ? settings->bios_path : nullptr);
    static char message[9647];
    if (!std::strcmp(query, "identity")) {
        const char* chosen = disc[0] ? disc : (default_disc ? default_disc : "");
        KorviLauncherCDiscVerify verdict{};
        if (chosen[0]) ae_disc_verify(chosen, &verdict);
        answer += ",\"join_fields\":{\"disc_fp\":";
        ae_np_json_escaped(&answer, verdict.fingerprint);
        answer += "}";
        // A disc is good for a match only when its check accepted it and gave the fingerprint peers compare.
        const bool ok = (verdict.verdict == 1 || verdict.verdict == 2) && verdict.netplay_ok && verdict.fingerprint[0];
        answer += ok ? ",\"disc_ok\":true" : ",\"disc_ok\":false";
        answer += ",\"disc_detail\":";
        ae_np_json_escaped(&answer, verdict.message);
        if (psx_lobby_ready_message(1, message, sizeof message) == 0) answer += std::string(",\"ready\":") + message;
        const PsxLobbyMatchCaps caps = ae_netplay_caps_from_settings(settings);
        if (psx_lobby_start_message(&caps, message, sizeof message) == 0) answer += std::string(",\"start\":") + message;
    } else if (!std::strcmp(query, "settle")) {
        answer += settle_answer(text.c_str(), settings);
    } else {
        answer += ",\"error\":\"unknown query\"";
    }
    answer += "}\n";
    return psx_atomic_write_file(std::string(path) + ".answer", answer) ? 0 : 1;
}

// ---- The table ----

namespace {

// The room's published caps, which rule the match settings outside LAN lobbies; null when there are none.
const PsxLobbyMatchCaps* online_caps() {
    if (in_lan()) return nullptr;
    const PsxLobbyMatchCaps* caps = psx_lobby_match_caps();
    return caps->valid ? caps : nullptr;
}

int store_and_push(int32_t* setting, int32_t value) {
    *setting = value;
    ae_np_push_match_caps(nullptr);
    return 0;
}

// An ICE link's state as the relay status names it.
void ice_state_text(const QarnHostIceStatus::Row& row, char* out, size_t size) {
    if (row.state == QARN_ICE_FAILED)
        std::snprintf(out, size, "failed");
    else if (row.state != QARN_ICE_CONNECTED && row.state != QARN_ICE_COMPLETED)
        std::snprintf(out, size, "connecting");
    else if (row.path[0])
        std::snprintf(out, size, "connected (%s)", row.path);
    else
        std::snprintf(out, size, "connected");
}

int ice_relay_status(const QarnHostIceStatus& ice, char* buf, size_t cap) {
    char state[32];
    if (ice.mode == 2) {
        if (ice.rows == 0) {
            std::snprintf(buf, cap, "Connecting to the host...");
        } else if (ice.row[0].state == QARN_ICE_FAILED) {
            std::snprintf(buf, cap,
                          "Connection to the host failed. Check that your firewall allows the game, then rejoin.");
        } else {
            ice_state_text(ice.row[0], state, sizeof state);
            std::snprintf(buf, cap, "Connection to the host: %s.", state);
        }
        return 1;
    }
    if (ice.rows == 0) {
        std::snprintf(buf, cap, "Waiting for guests to connect through you...");
        return 1;
    }
    size_t used = 0;
    int connected = 0;
    for (int i = 0; i < ice.rows && i < 8; ++i) {
        const QarnHostIceStatus::Row& row = ice.row[i];
        connected += row.state == QARN_ICE_CONNECTED || row.state == QARN_ICE_COMPLETED;
        ice_state_text(row, state, sizeof state);
        const int n = std::snprintf(buf + used, cap - used, "%sSeat %d: %s", i ? "\n" : "", row.seat + 1, state);
        if (n < 0 || size_t(n) >= cap - used) return 1;
        used += size_t(n);
    }
    if (connected < ice.rows)
        std::snprintf(buf + used, cap - used, "%s",
                      "\nPlay starts once every seat is connected. A seat that stays on failed can't reach you; "
                      "check its firewall.");
    return 1;
}

}  // namespace

int ae_np_launch_is_ice_hub(const KorviLauncherCNetplayLaunch* record) {
    if (!record || !record->valid || in_lan()) return 0;
    const PsxLobbyJoinInfo* join = psx_lobby_join_info();
    return join->valid && join->ice_hub ? 1 : 0;
}

int ae_np_relay_status(char* buf, size_t cap) {
    if (!buf || !cap) return 0;
    buf[0] = 0;
    if (in_lan() || !psx_lobby_in_lobby()) return 0;
    QarnHostIceStatus ice{};
    if (psx_lobby_host_ice_status(&ice)) return ice_relay_status(ice, buf, cap);
    const PsxLobbyMatchCaps* caps = psx_lobby_match_caps();
    if (caps->valid && caps->relay_host && caps->relay_via_ice) return 0;
    QarnHostRelayStatus relay{};
    psx_lobby_host_relay_status(&relay);
    const char* target = relay.probe_target[0] ? relay.probe_target : "the host";
    if (relay.role == 1) {
        const QarnHostPortStatus& port = relay.port;
        if (!port.done) {
            std::snprintf(buf, cap, "You carry the match. Opening UDP port %u (%s)...", unsigned(port.game_port),
                          port.stage_name[0] ? port.stage_name : "starting");
        } else if (psx_lobby_endpoint_is_public(port.endpoint)) {
            int guests = 0, reachable = 0;
            PsxLobbyMember m;
            for (int i = 0; psx_lobby_member_get(i, &m); ++i) {
                if (m.spectator || psx_lobby_member_is_host(&m)) continue;
                ++guests;
                reachable += std::strcmp(m.path, "direct") == 0 && m.path_fresh;
            }
            std::snprintf(buf, cap, "You carry the match at %s (%s). Guests who can reach you: %d of %d%s",
                          port.endpoint, port.method[0] ? port.method : "UDP", reachable, guests,
                          reachable < guests ? ". Any guest who cannot sends the match through the lobby server's relay."
                                             : ".");
        } else {
            std::snprintf(buf, cap, "%s", port.message);
        }
        return buf[0] ? 1 : 0;
    }
    if (relay.role != 2) return 0;
    if (relay.probe_running || !relay.path[0])
        std::snprintf(buf, cap, "The host carries the match. Checking you can reach %s...", target);
    else if (std::strcmp(relay.path, "direct") == 0)
        std::snprintf(buf, cap, "The host carries the match; you reach it directly (%s).", target);
    else
        std::snprintf(buf, cap, "The host's port did not answer (%s): the lobby server will relay this match. Retrying.",
                      target);
    return 1;
}

namespace {

// Mods never travel between players in this build: the download operations refuse, and say so once.
int ae_np_mod_download_refused() {
    static bool said = false;
    if (!said) {
        said = true;
        std::fprintf(stderr, "vexlan: downloading mods from other players is not available in this build\n");
        std::fflush(stderr);
    }
    return psx_lobby_mod_xfer_start();
}

// With content negotiation on: the packages the server said are missing, and the (refused) transfers.
void ae_np_fill_mod_transfer_slots(KorviLauncherCNetplayCallbacks& t) {
    t.need_mods_count = [](void*) { return psx_lobby_need_mods_count(); };
    t.need_mods_get = [](void*, int i, KorviLauncherCNetplayNeedMod* out) {
        PsxLobbyModPkg pkg{};
        if (!out || !psx_lobby_need_mods_get(i, &pkg)) return 0;
        qarn_put(out->id, pkg.id);
        qarn_put(out->version, pkg.ver);
        qarn_put(out->name, pkg.name);
        out->built_in = pkg.builtin ? 1 : 0;
        return 1;
    };
    t.need_mods_can_transfer = [](void*) { return psx_lobby_need_mods_can_transfer(); };
    t.mod_xfer_start = [](void*) { return ae_np_mod_download_refused(); };
    t.mod_xfer_cancel = [](void*) { psx_lobby_mod_xfer_cancel(); };
    t.mod_xfer_progress = [](void*) { return psx_lobby_mod_xfer_progress(); };
    t.mod_xfer_failed = [](void*, char* buf, size_t cap) {
        return psx_lobby_mod_xfer_failed(buf, int(std::min<size_t>(cap, 1u << 20)));
    };
    t.lobby_mods_download = [](void*) { return ae_np_mod_download_refused(); };
    t.lobby_mods_can_download = [](void*) { return psx_lobby_need_mods_can_transfer(); };
}

}  // namespace

const KorviLauncherCNetplayCallbacks* ae_np_callbacks() {
    KorviLauncherCNetplayCallbacks& t = g_lnch_netplay_callbacks;
    t = KorviLauncherCNetplayCallbacks{};
    t.default_url = [](void*) { return ae_np_default_url(); };
    t.set_lobby_url = [](void*, const char* url) { ae_np_set_lobby_url(url); };
    t.connect = [](void*) { return ae_np_connect(); };
    t.connected = [](void*) { return psx_lobby_connected(); };
    t.pump = [](void*) { ae_np_pump(); };
    t.set_player_name = [](void*, const char* name) { ae_np_set_player_name(name); };
    t.player_name = [](void*) { return ae_np_player_name(); };
    t.request_list = [](void*) { ae_np_request_list(); };
    t.list_count = [](void*) { return ae_np_list_count(); };
    t.list_get = [](void*, int i, KorviLauncherCNetplayLobby* out) { return ae_np_list_get(i, out); };
    t.local_ip = [](void*, char* buf, size_t cap) { return ae_np_local_ip(buf, cap); };
    t.external_ip = [](void*, char* buf, size_t cap) { return ae_np_external_ip(buf, cap); };
    t.create = [](void*, const char* name, char* endpoint, const char* password, const KorviLauncherCSettings* s,
                  int lan, int seats) { return ae_np_create(name, endpoint, password, s, lan, seats); };
    t.join = [](void*, const char* id, const char* password, char* bind) { return ae_np_join(id, password, bind); };
    t.leave = [](void*) { return ae_np_leave(); };
    t.in_lobby = [](void*) { return ae_np_in_lobby(); };
    t.is_host = [](void*) { return ae_np_is_host(); };
    t.member_count = [](void*) { return ae_np_member_count(); };
    t.member_get = [](void*, int i, KorviLauncherCNetplayMember* out) { return ae_np_member_get(i, out); };
    t.move_member = [](void*, int from, int to) { return ae_np_move_member(from, to); };
    t.local_ready = [](void*) { return ae_np_local_ready(); };
    t.all_ready = [](void*) { return ae_np_all_ready(); };
    t.set_ready = [](void*, int ready) { return ae_np_set_ready(ready); };
    t.request_start = [](void*, const KorviLauncherCSettings* s) { return ae_np_request_start(s); };
    t.launch_pending = [](void*) { return ae_np_launch_pending(); };
    t.clear_launch_pending = [](void*) { ae_np_clear_launch_pending(); };
    t.fill_launch = [](void*, KorviLauncherCNetplayLaunch* out) { return ae_np_fill_launch(out); };
    t.local_address_get = [](void*, int i, KorviLauncherCNetplayLocalAddress* out) {
        return ae_np_local_address_get(i, out);
    };
    t.kick_member = [](void*, int seat) { return ae_np_kick_member(seat); };
    t.last_error = [](void*) { return ae_np_last_error(); };
    t.clear_last_error = [](void*) { ae_np_clear_last_error(); };
    t.input_delay_get = [](void*) {
        const PsxLobbyMatchCaps* caps = online_caps();
        return ae_np_clamp(caps ? caps->input_delay : g_lnch_lobby_input_delay, 2, 20);
    };
    t.input_delay_set = [](void*, int v) { return store_and_push(&g_lnch_lobby_input_delay, ae_np_clamp(v, 2, 20)); };
    t.lobby_max_slots = [](void*) { return ae_np_lobby_max_slots(); };
    t.rollback_get = [](void*) {
        if (!psx_mod_netplay_rollback_supported()) return 0;
        const PsxLobbyMatchCaps* caps = online_caps();
        return (caps ? caps->rollback : g_lnch_rollback) ? 1 : 0;
    };
    t.rollback_set = [](void*, int v) {
        return store_and_push(&g_lnch_rollback, v && psx_mod_netplay_rollback_supported() ? 1 : 0);
    };
    t.input_prediction_get = [](void*) {
        const PsxLobbyMatchCaps* caps = online_caps();
        return ae_np_clamp(caps ? caps->input_prediction : g_lnch_lobby_input_prediction, 2, 16);
    };
    t.input_prediction_set = [](void*, int v) {
        return store_and_push(&g_lnch_lobby_input_prediction, ae_np_clamp(v, 2, 16));
    };
    t.force_input_relay_get = [](void*) {
        const PsxLobbyMatchCaps* caps = online_caps();
        return (caps ? caps->force_input_relay : g_lnch_force_input_relay) ? 1 : 0;
    };
    t.force_input_relay_set = [](void*, int v) { return store_and_push(&g_lnch_force_input_relay, v ? 1 : 0); };
    t.force_turn_get = [](void*) {
        const PsxLobbyMatchCaps* caps = online_caps();
        return (caps ? caps->force_turn : g_lnch_force_turn) ? 1 : 0;
    };
    t.force_turn_set = [](void*, int v) { return in_lan() ? 0 : store_and_push(&g_lnch_force_turn, v ? 1 : 0); };
    t.multitap_analog_get = [](void*) {
        if (g_lnch_pads_forced_digital) return 0;
        const PsxLobbyMatchCaps* caps = online_caps();
        return (caps ? caps->multitap_analog : g_lnch_lobby_multitap_analog) ? 1 : 0;
    };
    t.multitap_analog_set = [](void*, int v) {
        return store_and_push(&g_lnch_lobby_multitap_analog, v && !g_lnch_pads_forced_digital ? 1 : 0);
    };
    t.connecting = [](void*) { return psx_lobby_connecting(); };
    if (g_netplay_content_negotiation) {
        t.push_match_caps = [](void*) { ae_np_push_match_caps(nullptr); };
        t.lobby_mods_count = [](void*) { return ae_np_lobby_mods_count(); };
        t.lobby_mods_get = [](void*, int i, KorviLauncherCNetplayLobbyMod* out) { return ae_np_lobby_mods_get(i, out); };
        t.lobby_mods_missing = [](void*) { return ae_np_lobby_mods_missing(); };
    }
    t.seat_move_self = [](void*, int seat) { return ae_np_seat_move_self(seat); };
    t.seat_swap_request = [](void*, int seat) { return ae_np_seat_swap_request(seat); };
    t.seat_swap_incoming = [](void*, char* name, size_t cap, int* seat) {
        return ae_np_seat_swap_incoming(name, cap, seat);
    };
    t.seat_swap_respond = [](void*, int accept) { return ae_np_seat_swap_respond(accept); };
    t.seat_swap_outgoing = [](void*) { return ae_np_seat_swap_outgoing(); };
    t.seat_swap_clear = [](void*) { ae_np_seat_swap_clear(); };
    t.allow_spectators_get = [](void*) { return psx_lobby_allow_spectators_pref(); };
    t.allow_spectators_set = [](void*, int on) {
        if (in_lan()) return -1;
        psx_lobby_set_allow_spectators(on);
        return 0;
    };
    t.lobby_allow_spectators = [](void*) { return ae_np_lobby_allow_spectators(); };
    t.lobby_max_spectators = [](void*) { return ae_np_lobby_max_spectators(); };
    t.lobby_spectator_count = [](void*) { return ae_np_lobby_spectator_count(); };
    t.local_is_spectator = [](void*) { return ae_np_local_is_spectator(); };
    t.spectator_slot = [](void*, int index) { return ae_np_spectator_slot(index); };
    t.memcard_offer_set = [](void*, int has_card, int share) { ae_np_memcard_offer_set(has_card, share); };
    t.guest_memcard_get = [](void*) {
        if (g_lnch_joined_lan) return g_lnch_lan_guest_memcard_allow ? 1 : 0;
        const PsxLobbyMatchCaps* caps = online_caps();
        return (caps ? caps->guest_memcard : g_lnch_guest_memcard) ? 1 : 0;
    };
    t.guest_memcard_set = [](void*, int v) {
        if (g_lnch_joined_lan || (!in_lan() && psx_lobby_in_lobby() && !psx_lobby_is_host())) return -1;
        if (!g_lnch_hosting_lan) return store_and_push(&g_lnch_guest_memcard, v ? 1 : 0);
        g_lnch_guest_memcard = v ? 1 : 0;
        AeLanLobbyState state;
        if (ae_np_read_lan_state(&state)) ae_np_lan_send_update_to_peers(state);
        return 0;
    };
    t.chat_send = [](void*, const char* text) { return ae_np_chat_send(text); };
    t.chat_count = [](void*) { return ae_np_chat_count(); };
    t.chat_get = [](void*, int i, KorviLauncherCNetplayChatMessage* out) { return ae_np_chat_get(i, out); };
    t.host_can_spectate = [](void*) { return ae_np_host_can_spectate(); };
    t.online_count = [](void*) { return ae_np_online_count(); };
    t.online_get = [](void*, int i, KorviLauncherCNetplayOnlinePlayer* out) { return ae_np_online_get(i, out); };
    t.server_chat_send = [](void*, const char* text) { return ae_np_server_chat_send(text); };
    t.server_chat_count = [](void*) { return ae_np_server_chat_count(); };
    t.server_chat_get = [](void*, int i, KorviLauncherCNetplayChatMessage* out) {
        return ae_np_server_chat_get(i, out);
    };
    t.account_available = [](void*) { return qarn_account_available(); };
    t.account_login_begin = [](void*) { return ae_np_account_login_begin(); };
    t.account_state = [](void*) { return ae_np_account_state(); };
    t.account_handle = [](void*) { return qarn_account_handle(); };
    t.account_username = [](void*) { return qarn_account_username(); };
    t.account_error = [](void*) { return qarn_account_error(); };
    t.account_sign_out = [](void*) { return qarn_account_sign_out(); };
    t.account_set_handle = [](void*, const char* handle) { return qarn_account_set_handle(handle); };
    t.chat_report = [](void*, const char* const* ids, int count, const char* reason, const char* note) {
        return ae_np_chat_report(ids, count, reason, note);
    };
    t.set_blocks = [](void*, const char* list) { return ae_np_set_blocks(list); };
    t.automatch_available = [](void*) { return ae_np_automatch_available(); };
    t.automatch_ruleset_count = [](void*) { return psx_lobby_automatch_ruleset_count(); };
    t.automatch_ruleset_get = [](void*, int i, KorviLauncherCNetplayRuleset* out) {
        return ae_np_automatch_ruleset_get(i, out);
    };
    t.automatch_queue = [](void*, const char* id) { return ae_np_automatch_queue(id); };
    t.automatch_cancel = [](void*) { return in_lan() ? -1 : psx_lobby_automatch_cancel(); };
    t.automatch_state = [](void*) { return psx_lobby_automatch_state(); };
    t.automatch_queued_secs = [](void*) { return psx_lobby_automatch_queued_secs(); };
    t.automatch_pool = [](void*) { return psx_lobby_automatch_pool(); };
    t.automatch_found_get = [](void*, KorviLauncherCNetplayFound* out) { return ae_np_automatch_found_get(out); };
    t.automatch_accept = [](void*, int accept) { return in_lan() ? -1 : psx_lobby_automatch_accept(accept); };
    t.automatch_error = [](void*) { return psx_lobby_automatch_error(); };
    t.ingest_launch = [](void*, const char* record, char* err, size_t capacity) {
        return ae_np_ingest_launch(record, err, capacity);
    };
    t.list_scope_set = [](void*, int scope) {
        g_lnch_list_scope = scope;
        return 0;
    };
    t.relay_host_get = [](void*) {
        if (in_lan()) return 0;
        const PsxLobbyMatchCaps* caps = online_caps();
        return (caps ? caps->relay_host : g_lnch_relay_host) ? 1 : 0;
    };
    t.relay_host_set = [](void*, int v) {
        g_lnch_relay_host = v ? 1 : 0;
        psx_lobby_set_relay_host_pref(g_lnch_relay_host);
        if (!in_lan()) ae_np_push_match_caps(nullptr);
        return 0;
    };
    t.relay_status = [](void*, char* buf, size_t cap) { return ae_np_relay_status(buf, cap); };
    t.relay_via_ice_get = [](void*) {
        if (in_lan() || !psx_lobby_ice_available()) return 0;
        const PsxLobbyMatchCaps* caps = online_caps();
        return (caps ? caps->relay_host && caps->relay_via_ice : g_lnch_relay_via_ice) ? 1 : 0;
    };
    t.relay_via_ice_set = [](void*, int v) {
        g_lnch_relay_via_ice = v ? 1 : 0;
        psx_lobby_set_relay_via_ice_pref(g_lnch_relay_via_ice);
        if (!in_lan()) ae_np_push_match_caps(nullptr);
        return 0;
    };
    if (g_netplay_content_negotiation) ae_np_fill_mod_transfer_slots(t);
    return &t;
}
