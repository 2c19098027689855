// The LAN lobby's socket, the host's and the guest's handling of every message, the publication of the lobby to its
// guests, and the member bookkeeping (seating, unique names, swaps, BIOS and memory-card records, chat).
#include "net/lan/lan_lobby.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "net/lan/lan_lobby_lines.h"
#include "net/lobby/psx_lobby_client.h"
#include "net/lobby/qarn_chat_filter.h"
#include "net/np_match_settings.h"
#include "net/transport/qarn_platform.h"

sockaddr_in g_lnch_lan_peers[AE_LAN_MAX_SEATS];
uint8_t g_lnch_lan_peer_ok[AE_LAN_MAX_SEATS];
uint32_t g_lnch_lan_beacon_announce_ms = 0;
uint32_t g_lnch_lan_join_pulse_ms = 0;
uint32_t g_lnch_lan_session_id = 0;
uint32_t g_lnch_lan_start_plan_session = 0;
int32_t g_lnch_lan_guest_memcard_allow = 0;
int32_t g_lnch_lan_guest_memcard_active = 0;
AeLanSlotBios g_lnch_lan_slot_bios[AE_LAN_MAX_SEATS];
AeLanSlotMemcard g_lnch_lan_slot_memcard[AE_LAN_MAX_SEATS];
AeLanSwap g_lnch_lan_swap;
AeLanChatEntry g_lnch_lan_chat[AE_LAN_CHAT_LINES];
int32_t g_lnch_lan_chat_head = 0;
int32_t g_lnch_lan_chat_count = 0;
uint32_t g_lnch_lan_chat_seq = 0;
uint32_t g_lnch_lan_chat_seq_base = 0;

namespace {

int s_udp = -1;
uint32_t s_broadcast = INADDR_BROADCAST;
std::string s_player_id;
bool (*s_send_filter)(const char* text) = nullptr;

// A start being handed over to the guests: the START text, when it went out, and when a guest last asked again.
// A guest sends its keep-alive every 400 ms until it launches, so 1.5 s of quiet means every guest has it.
constexpr uint32_t kStartQuietMs = 1500;
constexpr uint32_t kStartGiveUpMs = 10000;
struct PendingStart {
    std::string text;
    uint32_t sent_ms = 0;
    uint32_t asked_ms = 0;
};
PendingStart s_start;
const AeLanSlotBios kUnknownBios = {0, 1, 1, 0, 0};

uint32_t tick_ms() { return uint32_t(qarn_os_monotonic_ms()); }

const char* display_name() {
    const char* name = psx_lobby_display_name();
    return name && *name ? name : "Player";
}

void trace(const char* verb, const char* text, const sockaddr_in& address) {
    if (!std::getenv("PSX_NET_LOBBY_TRACE")) return;
    const char* newline = std::strchr(text, '\n');
    const int length = newline ? int(newline - text) : int(std::strlen(text));
    std::fprintf(stderr, "LAN trace: %s %.*s %s %08x:%u\n", verb, length, text,
                 std::strcmp(verb, "send") == 0 ? "to" : "from", ntohl(address.sin_addr.s_addr),
                 unsigned(ntohs(address.sin_port)));
}

bool same_address(const sockaddr_in& a, const sockaddr_in& b) {
    return a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_port == b.sin_port;
}

// A guest-to-host message names its sender by id; it counts only when it comes from the address that id's seat was
// confirmed from, so nobody on the network can move, speak for or unseat another member.
bool seat_matches_source(int32_t seat, const sockaddr_in& from) {
    return seat >= 0 && seat < AE_LAN_MAX_SEATS && g_lnch_lan_peer_ok[seat] && same_address(g_lnch_lan_peers[seat], from);
}

void send_to_peers(const char* text) {
    for (int i = 0; i < AE_LAN_MAX_SEATS; ++i)
        if (g_lnch_lan_peer_ok[i]) ae_np_lan_udp_sendto(g_lnch_lan_peers[i], text);
}

void leave_as_guest() {
    g_lnch_joined_lan = false;
    g_lnch_lan_endpoint.clear();
    g_lnch_remote_lan = false;
    g_lnch_lan_my_slot = -1;
    ae_np_lan_udp_close();
}

bool host_read(AeLanLobbyState* state) {
    *state = AeLanLobbyState{};
    return ae_np_read_lan_state(state);
}

}  // namespace

// ---- Socket layer ----

int ae_np_lan_udp_socket() { return s_udp; }

void ae_np_lan_set_broadcast_address(uint32_t address_host_order) { s_broadcast = address_host_order; }

uint32_t ae_np_lan_broadcast_address() { return s_broadcast; }

bool ae_np_lan_udp_ensure(bool bind, int port) {
    if (s_udp >= 0) return true;
    s_udp = qarn_os_socket_create_dgram();
    if (s_udp < 0 || qarn_os_set_nonblocking(s_udp) != 0) {
        ae_np_lan_udp_close();
        return false;
    }
    if (bind) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_ANY);
        address.sin_port = htons(uint16_t(port));
        if (port < 0 || port > 65535 || qarn_os_bind(s_udp, &address) != 0) {
            ae_np_lan_udp_close();
            return false;
        }
    }
    return true;
}

void ae_np_lan_set_send_filter(bool (*keep)(const char* text)) { s_send_filter = keep; }

bool ae_np_lan_send_allowed(const char* text) { return !s_send_filter || s_send_filter(text); }

void ae_np_lan_note_start(const char* start_text) {
    s_start.text = start_text ? start_text : "";
    s_start.sent_ms = s_start.asked_ms = tick_ms();
}

void ae_np_lan_forget_start() { s_start = PendingStart{}; }

bool ae_np_lan_start_handed_over() {
    if (s_start.text.empty()) return true;
    const uint32_t now = tick_ms();
    if (now - s_start.sent_ms < kStartGiveUpMs && now - s_start.asked_ms < kStartQuietMs) return false;
    ae_np_lan_forget_start();
    return true;
}

void ae_np_lan_udp_close() {
    if (std::getenv("PSX_NET_LOBBY_TRACE"))
        std::fprintf(stderr, "LAN trace: close socket (host=%d guest=%d)\n", g_lnch_hosting_lan ? 1 : 0,
                     g_lnch_joined_lan ? 1 : 0);
    if (s_udp >= 0) qarn_os_socket_destroy(&s_udp);
    s_udp = -1;
    std::memset(g_lnch_lan_peer_ok, 0, sizeof g_lnch_lan_peer_ok);
    ae_np_lan_forget_start();
}

void ae_np_lan_udp_sendto(const sockaddr_in& address, const char* text) {
    if (!text) return;
    trace("send", text, address);
    if (s_udp >= 0 && ae_np_lan_send_allowed(text)) qarn_os_sendto(s_udp, text, std::strlen(text), &address);
}

bool ae_np_lan_send_to_host(const char* text) {
    if (!g_lnch_joined_lan || !g_lnch_remote_lan || s_udp < 0) return false;
    sockaddr_in host{};
    if (!ae_np_lan_endpoint_sockaddr(g_lnch_lan_endpoint.c_str(), &host)) return false;
    ae_np_lan_udp_sendto(host, text);
    return true;
}

// ---- Members ----

const char* ae_np_lan_local_player_id() {
    if (!s_player_id.empty()) return s_player_id.c_str();
    const char* lobby_id = psx_lobby_player_id();
    if (lobby_id && *lobby_id) {
        s_player_id = lobby_id;
        return s_player_id.c_str();
    }
    uint8_t b[16];
    if (qarn_os_random_bytes(b, sizeof b) != 0) {
        uint64_t state = (qarn_os_monotonic_ms() << 17) ^ uint64_t(qarn_os_wall_ms()) ^
                         (uint64_t(reinterpret_cast<uintptr_t>(&s_player_id)) << 32);
        for (uint8_t& byte : b) {
            state = state * 6364136223846793005ull + 1;
            byte = uint8_t(state >> 56);
        }
    }
    char text[40];
    std::snprintf(text, sizeof text, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0],
                  b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
    s_player_id = text;
    return s_player_id.c_str();
}

void ae_np_lan_forget_local_player_id() { s_player_id.clear(); }

std::string ae_np_lan_unique_display_name(const AeLanLobbyState& state, const char* name, int32_t exclude) {
    const std::string base = name && *name ? name : "Player";
    auto taken = [&](const std::string& candidate) {
        for (int i = 0; i < state.seat_count && i < AE_LAN_MAX_SEATS; ++i)
            if (i != exclude && state.seat_names[i] == candidate) return true;
        return false;
    };
    if (!taken(base)) return base;
    for (int n = 2; n <= 64; ++n) {
        char candidate[96];
        std::snprintf(candidate, sizeof candidate, "%s (%d)", base.c_str(), n);
        if (!taken(candidate)) return candidate;
    }
    return base + " (" + std::string(ae_np_lan_local_player_id()).substr(0, 8) + ")";
}

int32_t ae_np_lan_seat_guest(AeLanLobbyState* state, const char* id, const char* name) {
    if (!id || !*id) return -1;
    const int32_t seat = ae_np_lan_find_slot_by_id(*state, id);
    if (seat >= 0) {
        if (seat == state->host_seat) return -1;
        state->seat_names[seat] = ae_np_lan_unique_display_name(*state, name, seat);
        return seat;
    }
    for (int i = 0; i < state->seat_count && i < AE_LAN_MAX_SEATS; ++i) {
        if (i == state->host_seat || !state->seat_names[i].empty()) continue;
        state->seat_ids[i] = id;
        state->seat_names[i] = ae_np_lan_unique_display_name(*state, name, -1);
        return i;
    }
    return -1;
}

void ae_np_lan_clear_slot_bios(int32_t seat) {
    if (seat < 0 || seat >= AE_LAN_MAX_SEATS) return;
    g_lnch_lan_slot_bios[seat] = kUnknownBios;
    g_lnch_lan_slot_memcard[seat] = AeLanSlotMemcard{0, 0, 0};
}

void ae_np_lan_store_slot_bios(int32_t seat, int32_t prefer_openbios, int32_t can_openbios, int32_t can_scph1001,
                               uint32_t crc) {
    if (seat < 0 || seat >= AE_LAN_MAX_SEATS) return;
    AeLanSlotBios& b = g_lnch_lan_slot_bios[seat];
    b.known = 1;
    b.prefer_openbios = prefer_openbios != 0;
    b.can_openbios = can_openbios != 0;
    if (can_scph1001) {
        b.can_scph1001 = 1;
        b.retail_crc = crc;
    } else {
        // A member without a retail BIOS can always run the open one.
        b.can_scph1001 = 0;
        b.retail_crc = 0;
        b.can_openbios = 1;
    }
}

namespace {

int32_t local_seat() {
    if (g_lnch_hosting_lan) {
        AeLanLobbyState state;
        return host_read(&state) ? state.host_seat : -1;
    }
    return g_lnch_lan_my_slot;
}

}  // namespace

void ae_np_lan_sync_local_slot_bios() {
    const int32_t seat = local_seat();
    const PsxLobbyBiosOffer* offer = psx_lobby_bios_offer();
    if (seat >= 0 && seat < AE_LAN_MAX_SEATS && offer && offer->set)
        ae_np_lan_store_slot_bios(seat, offer->prefer_openbios, offer->can_openbios, offer->can_scph1001,
                                  offer->retail_crc);
}

void ae_np_lan_sync_local_slot_memcard() {
    const int32_t seat = local_seat();
    if (seat >= 0 && seat < AE_LAN_MAX_SEATS && g_lnch_memcard_offer.set)
        g_lnch_lan_slot_memcard[seat] =
            AeLanSlotMemcard{1, g_lnch_memcard_offer.has_card != 0, g_lnch_memcard_offer.share != 0};
}

void ae_np_lan_send_memcard_offer_to_host() {
    char text[192];
    std::snprintf(text, sizeof text, "VASK5 MEMCARD\n%s\n%d\n%d\n", ae_np_lan_local_player_id(),
                  g_lnch_memcard_offer.has_card ? 1 : 0, g_lnch_memcard_offer.share ? 1 : 0);
    ae_np_lan_send_to_host(text);
}

bool ae_np_lan_swap_seats(int32_t a, int32_t b) {
    AeLanLobbyState state;
    if (!host_read(&state) || a < 0 || b < 0 || a >= state.seat_count || b >= state.seat_count || a == b) return false;
    std::swap(state.seat_names[a], state.seat_names[b]);
    std::swap(state.seat_ids[a], state.seat_ids[b]);
    if (state.host_seat == a) state.host_seat = b;
    else if (state.host_seat == b) state.host_seat = a;
    if (a < AE_LAN_MAX_SEATS && b < AE_LAN_MAX_SEATS) {
        std::swap(g_lnch_lan_peers[a], g_lnch_lan_peers[b]);
        std::swap(g_lnch_lan_peer_ok[a], g_lnch_lan_peer_ok[b]);
        std::swap(g_lnch_lan_slot_bios[a], g_lnch_lan_slot_bios[b]);
        std::swap(g_lnch_lan_slot_memcard[a], g_lnch_lan_slot_memcard[b]);
    }
    state.started = false;
    ae_np_lan_sync_legacy_names(&state);
    if (!ae_np_write_lan_state(state)) return false;
    ae_np_lan_send_update_to_peers(state);
    return true;
}

void ae_np_lan_host_seat_answer(const char* answerer_id, const char* asker_id, bool accept) {
    AeLanLobbyState state;
    if (!host_read(&state)) return;
    const int32_t answerer = ae_np_lan_find_slot_by_id(state, answerer_id);
    const int32_t asker = ae_np_lan_find_slot_by_id(state, asker_id);
    const bool swapped = accept && answerer >= 0 && asker >= 0 && ae_np_lan_swap_seats(answerer, asker);
    if (asker_id && std::strcmp(asker_id, ae_np_lan_local_player_id()) == 0) {
        g_lnch_lan_swap.outgoing = swapped ? 2 : -1;
        return;
    }
    if (!host_read(&state)) return;
    const int32_t seat = ae_np_lan_find_slot_by_id(state, asker_id);
    if (seat >= 0 && seat < AE_LAN_MAX_SEATS && g_lnch_lan_peer_ok[seat]) {
        char text[48];
        std::snprintf(text, sizeof text, "VASK5 SWAPRES\n%d\n", swapped ? 1 : 0);
        ae_np_lan_udp_sendto(g_lnch_lan_peers[seat], text);
    }
}

void ae_np_lan_chat_push(const char* id, const char* name, const char* text, bool system) {
    int32_t slot;
    if (g_lnch_lan_chat_count == AE_LAN_CHAT_LINES) {
        slot = g_lnch_lan_chat_head;
        g_lnch_lan_chat_head = (g_lnch_lan_chat_head + 1) % AE_LAN_CHAT_LINES;
        ++g_lnch_lan_chat_seq_base;
    } else {
        slot = (g_lnch_lan_chat_head + g_lnch_lan_chat_count) % AE_LAN_CHAT_LINES;
        ++g_lnch_lan_chat_count;
    }
    AeLanChatEntry& e = g_lnch_lan_chat[slot];
    e = AeLanChatEntry{};
    std::snprintf(e.id, sizeof e.id, "%s", id ? id : "");
    std::snprintf(e.name, sizeof e.name, "%s", name ? name : "");
    std::snprintf(e.text, sizeof e.text, "%s", text ? text : "");
    if (!system) qarn_chat_filter_apply(e.text, sizeof e.text);
    e.system = system ? 1 : 0;
    ++g_lnch_lan_chat_seq;
}

void ae_np_lan_chat_announce(const char* name, const char* what) {
    char line[224];
    std::snprintf(line, sizeof line, "%s %s", name ? name : "", what ? what : "");
    if (line[0]) ae_np_lan_chat_push("", "", line, true);
    char text[448];
    std::snprintf(text, sizeof text, "VASK5 CHAT\n\n\n%s\n", line);
    send_to_peers(text);
}

std::string ae_np_lan_clean_chat(const char* text) {
    std::string out;
    for (size_t i = 0; text && text[i] && i < 255; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\r' || c == '\n') out += ' ';
        else if (c >= 0x20) out += char(c);
    }
    return out;
}

// ---- Publication ----

void ae_np_lan_send_update_to_peers(const AeLanLobbyState& lobby) {
    AeLanLobbyState state = lobby;
    ae_np_lan_sync_legacy_names(&state);
    if (g_lnch_hosting_lan) ae_np_lan_sync_local_slot_bios();
    char update3[1536], update4[2048], update5[2304];
    const int n3 = ae_np_lan_format_update(update3, sizeof update3, 3, state);
    const int n4 = ae_np_lan_format_update(update4, sizeof update4, 4, state);
    const int n5 = ae_np_lan_format_update(update5, sizeof update5, 5, state);
    for (int i = 0; i < AE_LAN_MAX_SEATS; ++i) {
        if (!g_lnch_lan_peer_ok[i]) continue;
        if (!state.match_caps.empty()) {
            const std::string mods =
                "VASK6 MODS\n" + std::to_string(state.session == 0 ? 1u : state.session) + "\n" + state.match_caps;
            ae_np_lan_udp_sendto(g_lnch_lan_peers[i], mods.c_str());
        }
        if (n3 > 0) ae_np_lan_udp_sendto(g_lnch_lan_peers[i], update3);
        if (n4 > 0) ae_np_lan_udp_sendto(g_lnch_lan_peers[i], update4);
        if (n5 > 0) ae_np_lan_udp_sendto(g_lnch_lan_peers[i], update5);
    }
}

// ---- Host handlers ----

namespace {

void host_answer_beacon(const sockaddr_in& to) {
    AeLanLobbyState state;
    if (!host_read(&state) || state.started) return;
    char beacon[768];
    ae_np_lan_format_beacon(beacon, sizeof beacon, state);
    if (s_udp >= 0) qarn_os_sendto(s_udp, beacon, std::strlen(beacon), &to);
}

// A JOIN while this host's start is being handed over: a seated guest that asks again has not seen the START and gets
// it again (the lobby stays started); nobody new is seated into a match that is starting.
bool join_during_start(const AeLanLobbyState& state, const char* id, const sockaddr_in& from) {
    if (!state.started || s_start.text.empty()) return false;
    if (seat_matches_source(ae_np_lan_find_slot_by_id(state, id), from)) {
        s_start.asked_ms = tick_ms();
        ae_np_lan_udp_sendto(from, s_start.text.c_str());
    }
    return true;
}

void host_join(char* body, int generation, const sockaddr_in& from) {
    AeLanLobbyState state;
    if (!host_read(&state)) return;
    char* cursor = body;
    char made_id[32];
    const char* id = nullptr;
    if (generation == 3) {
        id = lan_take_full_line(&cursor);
        if (!id) return;
    } else {
        std::snprintf(made_id, sizeof made_id, "vask1-%08x-%04x", ntohl(from.sin_addr.s_addr),
                      unsigned(ntohs(from.sin_port)));
        id = made_id;
    }
    if (join_during_start(state, id, from)) return;
    const char* name = lan_take_full_line(&cursor);
    if (!name) return;
    bool newline = false;
    const char* password = lan_take_line(&cursor, &newline);
    if (!password) password = "";
    if (state.password != password) {
        ae_np_lan_udp_sendto(from, "VASK1 ERR\nbad_password\n");
        return;
    }
    const int32_t before = ae_np_lan_find_slot_by_id(state, id);
    const int32_t seat = ae_np_lan_seat_guest(&state, id, name);
    if (seat < 0) {
        ae_np_lan_udp_sendto(from, "VASK1 ERR\nfull\n");
        return;
    }
    AeLanJoinExtension ext{};
    if (generation == 3 && newline && cursor) ae_np_lan_parse_join_extension(cursor, &ext);
    if (ext.bios_valid)
        ae_np_lan_store_slot_bios(seat, ext.prefer_openbios, ext.can_openbios, ext.can_scph1001, ext.crc);
    else
        ae_np_lan_clear_slot_bios(seat);
    g_lnch_lan_slot_memcard[seat] =
        ext.card_valid ? AeLanSlotMemcard{1, ext.has_card, ext.share} : AeLanSlotMemcard{0, 0, 0};
    state.started = false;
    ae_np_lan_sync_legacy_names(&state);
    if (!ae_np_write_lan_state(state)) return;
    g_lnch_lan_peers[seat] = from;
    g_lnch_lan_peer_ok[seat] = 1;
    ae_np_lan_send_update_to_peers(state);
    if (before != seat && !state.seat_names[seat].empty())
        ae_np_lan_chat_announce(state.seat_names[seat].c_str(), "has joined.");
}

void host_seatmove(char* body, const sockaddr_in& from) {
    AeLanLobbyState state;
    if (!host_read(&state)) return;
    char* cursor = body;
    const char* id = lan_take_full_line(&cursor);
    bool newline = false;
    const char* wanted_line = lan_take_line(&cursor, &newline);
    if (!id || !wanted_line || !*wanted_line) return;
    const int32_t asker = ae_np_lan_find_slot_by_id(state, id);
    const long wanted = std::strtol(wanted_line, nullptr, 10);
    if (asker < 0 || !seat_matches_source(asker, from) || wanted < 0 || wanted >= state.seat_count || wanted == asker)
        return;
    const int32_t target = int32_t(wanted);
    if (state.seat_names[target].empty()) {
        ae_np_lan_swap_seats(asker, target);
    } else if (target == state.host_seat) {
        g_lnch_lan_swap.pending = 1;
        std::snprintf(g_lnch_lan_swap.asker_id, sizeof g_lnch_lan_swap.asker_id, "%s", id);
        std::snprintf(g_lnch_lan_swap.asker_name, sizeof g_lnch_lan_swap.asker_name, "%s",
                      state.seat_names[asker].c_str());
        g_lnch_lan_swap.asker_seat = asker;
    } else if (g_lnch_lan_peer_ok[target]) {
        char text[224];
        std::snprintf(text, sizeof text, "VASK5 SWAPASK\n%s\n%s\n%d\n", id, state.seat_names[asker].c_str(), asker);
        ae_np_lan_udp_sendto(g_lnch_lan_peers[target], text);
    }
}

void host_swapans(char* body, const sockaddr_in& from) {
    AeLanLobbyState state;
    if (!host_read(&state)) return;
    char* cursor = body;
    const char* answerer = lan_take_full_line(&cursor);
    const char* asker = lan_take_full_line(&cursor);
    bool newline = false;
    const char* answer = lan_take_line(&cursor, &newline);
    if (!answerer || !asker || !answer) return;
    if (!seat_matches_source(ae_np_lan_find_slot_by_id(state, answerer), from)) return;
    ae_np_lan_host_seat_answer(answerer, asker, std::strtol(answer, nullptr, 10) != 0);
}

void host_chatreq(char* body, const sockaddr_in& from) {
    AeLanLobbyState state;
    if (!host_read(&state)) return;
    char* cursor = body;
    const char* id = lan_take_full_line(&cursor);
    bool newline = false;
    const char* raw = lan_take_line(&cursor, &newline);
    if (!id || !raw) return;
    const std::string text = ae_np_lan_clean_chat(raw);
    if (text.empty()) return;
    const int32_t seat = ae_np_lan_find_slot_by_id(state, id);
    if (!seat_matches_source(seat, from)) return;
    ae_np_lan_chat_push(id, state.seat_names[seat].c_str(), text.c_str(), false);
    char relay[448];
    std::snprintf(relay, sizeof relay, "VASK5 CHAT\n%s\n%s\n%s\n", id, state.seat_names[seat].c_str(), text.c_str());
    send_to_peers(relay);
}

void host_memcard(char* body, const sockaddr_in& from) {
    AeLanLobbyState state;
    if (!host_read(&state)) return;
    char* cursor = body;
    const char* id = lan_take_full_line(&cursor);
    const char* has_card = lan_take_full_line(&cursor);
    bool newline = false;
    const char* share = lan_take_line(&cursor, &newline);
    if (!id || !has_card || !share) return;
    const int32_t seat = ae_np_lan_find_slot_by_id(state, id);
    if (seat == state.host_seat || !seat_matches_source(seat, from)) return;
    g_lnch_lan_slot_memcard[seat] =
        AeLanSlotMemcard{1, std::strtol(has_card, nullptr, 10) != 0, std::strtol(share, nullptr, 10) != 0};
    ae_np_lan_send_update_to_peers(state);
}

void host_leave(char* body, int generation, const sockaddr_in& from) {
    AeLanLobbyState state;
    if (!host_read(&state)) return;
    char* cursor = body;
    bool newline = false;
    const char* who = lan_take_line(&cursor, &newline);
    if (!who) who = "";
    int32_t seat = -1;
    if (*who && generation == 3) {
        seat = ae_np_lan_find_slot_by_id(state, who);
        if (seat == state.host_seat) seat = -1;
    } else if (*who) {
        seat = ae_np_lan_find_guest_slot_by_name(state, who);
    } else {
        for (int i = 0; i < state.seat_count && seat < 0; ++i)
            if (i != state.host_seat && !state.seat_names[i].empty()) seat = i;
    }
    if (seat >= 0 && !seat_matches_source(seat, from)) return;
    std::string kept;
    if (seat >= 0) {
        kept = state.seat_names[seat];
        state.seat_names[seat].clear();
        state.seat_ids[seat].clear();
        ae_np_lan_clear_slot_bios(seat);
    }
    state.started = false;
    ae_np_lan_sync_legacy_names(&state);
    ae_np_write_lan_state(state);
    if (seat >= 0) g_lnch_lan_peer_ok[seat] = 0;
    ae_np_lan_send_update_to_peers(state);
    if (!kept.empty()) ae_np_lan_chat_announce(kept.c_str(), "has left.");
}

bool tag_is(const char* text, const char* tag, char** body) {
    const size_t n = std::strlen(tag);
    if (std::strncmp(text, tag, n) != 0) return false;
    *body = const_cast<char*>(text) + n;
    return true;
}

void host_dispatch(char* text, const sockaddr_in& from) {
    char* body = nullptr;
    if (std::strncmp(text, "VASK1 PING", 10) == 0) ae_np_lan_udp_sendto(from, "VASK1 PONG\n");
    else if (std::strncmp(text, "VASK1 BROWSE", 12) == 0) host_answer_beacon(from);
    else if (tag_is(text, "VASK3 JOIN\n", &body)) host_join(body, 3, from);
    else if (tag_is(text, "VASK1 JOIN\n", &body)) host_join(body, 1, from);
    else if (tag_is(text, "VASK5 SEATMOVE\n", &body)) host_seatmove(body, from);
    else if (tag_is(text, "VASK5 SWAPANS\n", &body)) host_swapans(body, from);
    else if (tag_is(text, "VASK5 CHATREQ\n", &body)) host_chatreq(body, from);
    else if (tag_is(text, "VASK5 MEMCARD\n", &body)) host_memcard(body, from);
    else if (tag_is(text, "VASK3 LEAVE\n", &body)) host_leave(body, 3, from);
    else if (tag_is(text, "VASK1 LEAVE\n", &body)) host_leave(body, 1, from);
}

// ---- Guest handlers ----

void guest_adopt(AeLanLobbyState* state) {
    ae_np_lan_sync_legacy_names(state);
    state->endpoint = g_lnch_lan_endpoint;
    g_lnch_remote_lan_state = *state;
}

void guest_seat_update(char* body, int generation) {
    AeLanLobbyState state = g_lnch_remote_lan_state;
    int32_t allow = g_lnch_lan_guest_memcard_allow;
    if (ae_np_lan_parse_seat_update(body, generation, &state, g_lnch_lan_slot_bios, g_lnch_lan_slot_memcard, &allow) !=
        0)
        return;
    if (generation == 5) g_lnch_lan_guest_memcard_allow = allow;
    guest_adopt(&state);
    const int32_t seat = ae_np_lan_find_slot_by_id(state, ae_np_lan_local_player_id());
    if (seat < 0) {
        leave_as_guest();
        return;
    }
    g_lnch_lan_my_slot = seat;
    const AeLanSlotMemcard noted = g_lnch_lan_slot_memcard[seat];
    ae_np_lan_sync_local_slot_bios();
    if (generation != 5) return;
    ae_np_lan_sync_local_slot_memcard();
    if (g_lnch_memcard_offer.set &&
        (!noted.offered || noted.has_card != (g_lnch_memcard_offer.has_card != 0) ||
         noted.share != (g_lnch_memcard_offer.share != 0)))
        ae_np_lan_send_memcard_offer_to_host();
}

void guest_old_update(char* body, int generation) {
    AeLanLobbyState state = g_lnch_remote_lan_state;
    if (generation == 3) {
        if (ae_np_lan_parse_vask3_update(body, &state) != 0) return;
        guest_adopt(&state);
        const int32_t seat = ae_np_lan_find_slot_by_id(state, ae_np_lan_local_player_id());
        if (seat < 0) leave_as_guest();
        else g_lnch_lan_my_slot = seat;
        return;
    }
    if (generation == 2) {
        if (ae_np_lan_parse_vask2_update(body, &state) != 0) return;
        guest_adopt(&state);
        const int32_t mine = g_lnch_lan_my_slot;
        if (mine < 0 || mine >= state.seat_count || state.seat_names[mine].empty()) {
            const int32_t seat = ae_np_lan_find_guest_slot_by_name(state, display_name());
            if (seat < 0) leave_as_guest();
            else g_lnch_lan_my_slot = seat;
        }
        return;
    }
    AeLanLobbyState& lobby = g_lnch_remote_lan_state;
    if (ae_np_lan_parse_vask1_update(body, &lobby) != 0) return;
    if (lobby.guest_name == display_name()) g_lnch_lan_my_slot = 1 - lobby.host_seat;
    else leave_as_guest();
}

void guest_start(char* body) {
    AeLanLobbyState& lobby = g_lnch_remote_lan_state;
    AeLanStart start;
    ae_np_lan_parse_start(body, &start);
    lobby.started = true;
    if (start.has_session) {
        g_lnch_lan_session_id = start.session;
        lobby.session = start.session;
    }
    g_lnch_lan_guest_memcard_active = 0;
    if (start.input_delay >= 0) g_lnch_lobby_input_delay = start.input_delay;
    if (start.input_prediction >= 0) g_lnch_lobby_input_prediction = start.input_prediction;
    if (start.rollback >= 0) g_lnch_rollback = start.rollback;
    if (start.guest_memcard_active >= 0) g_lnch_lan_guest_memcard_active = start.guest_memcard_active;
    // A START with only its session line keeps the BIOS settled before.
    if (start.bios_present) ae_np_set_session_bios_token(start.bios, start.bios_crc);
    else if (start.has_fields) ae_np_set_session_bios_token("openbios", 0);
}

// The caps JSON after `lines` full lines of a generation 6 message: decoded into *caps and kept as the lobby's caps
// text, or false (the message is dropped) when a line is missing or the JSON does not decode.
bool guest_take_caps(const char* body, int lines, PsxLobbyMatchCaps* caps) {
    const char* json = body;
    for (int k = 0; k < lines; ++k) {
        json = std::strchr(json, '\n');
        if (!json) return false;
        ++json;
    }
    if (!psx_lobby_decode_match_caps(json, caps)) return false;
    g_lnch_remote_lan_state.match_caps = json;
    psx_lobby_set_local_match_caps(caps);
    return true;
}

void guest_start_with_caps(char* body) {
    PsxLobbyMatchCaps caps{};
    if (!guest_take_caps(body, 6, &caps)) return;
    g_lnch_lan_start_plan_session = uint32_t(std::strtoul(body, nullptr, 10));
    guest_start(body);
    // The seventh line is the JSON, so the START's own CRC field is empty: a retail BIOS takes its CRC from the caps.
    if (std::strcmp(g_lnch_session_bios, "scph1001") == 0 && !g_lnch_session_bios_crc &&
        std::strcmp(caps.session_bios, "scph1001") == 0)
        ae_np_set_session_bios_token("scph1001", caps.session_bios_crc);
}

void guest_dispatch(char* text) {
    char* body = nullptr;
    if (tag_is(text, "VASK6 MODS\n", &body)) {
        PsxLobbyMatchCaps caps{};
        if (g_netplay_content_negotiation) guest_take_caps(body, 1, &caps);
    } else if (tag_is(text, "VASK6 START\n", &body)) {
        if (g_netplay_content_negotiation) guest_start_with_caps(body);
    } else if (tag_is(text, "VASK5 SWAPASK\n", &body)) {
        char* cursor = body;
        const char* id = lan_take_full_line(&cursor);
        const char* name = lan_take_full_line(&cursor);
        bool newline = false;
        const char* seat = lan_take_line(&cursor, &newline);
        if (!id || !name) return;
        g_lnch_lan_swap.pending = 1;
        std::snprintf(g_lnch_lan_swap.asker_id, sizeof g_lnch_lan_swap.asker_id, "%s", id);
        std::snprintf(g_lnch_lan_swap.asker_name, sizeof g_lnch_lan_swap.asker_name, "%s", name);
        g_lnch_lan_swap.asker_seat = seat ? int32_t(std::strtol(seat, nullptr, 10)) : -1;
    } else if (tag_is(text, "VASK5 SWAPRES\n", &body)) {
        g_lnch_lan_swap.outgoing = std::strtol(body, nullptr, 10) != 0 ? 2 : -1;
    } else if (tag_is(text, "VASK5 CHAT\n", &body)) {
        char* cursor = body;
        const char* id = lan_take_full_line(&cursor);
        const char* name = lan_take_full_line(&cursor);
        bool newline = false;
        const char* line = lan_take_line(&cursor, &newline);
        if (id && name && line && *line) ae_np_lan_chat_push(id, name, line, *name == 0);
    } else if (tag_is(text, "VASK5 UPDATE\n", &body)) {
        guest_seat_update(body, 5);
    } else if (tag_is(text, "VASK4 UPDATE\n", &body)) {
        guest_seat_update(body, 4);
    } else if (tag_is(text, "VASK3 UPDATE\n", &body)) {
        guest_old_update(body, 3);
    } else if (tag_is(text, "VASK2 UPDATE\n", &body)) {
        guest_old_update(body, 2);
    } else if (tag_is(text, "VASK1 UPDATE\n", &body)) {
        guest_old_update(body, 1);
    } else if (tag_is(text, "VASK1 START\n", &body)) {
        guest_start(body);
    } else if (tag_is(text, "VASK1 KICK\n", &body) || tag_is(text, "VASK1 ERR\n", &body)) {
        leave_as_guest();
        g_lnch_remote_lan_state = AeLanLobbyState{};
    }
}

}  // namespace

void ae_np_lan_handle_datagram(char* text, const sockaddr_in& from) {
    trace("receive", text, from);
    if (g_lnch_hosting_lan) {
        host_dispatch(text, from);
        return;
    }
    if (!g_lnch_joined_lan || !g_lnch_remote_lan) return;
    // Only the host we joined speaks to a guest: anyone else on the network could otherwise kick it, start its
    // match or rewrite its seat table.
    sockaddr_in host{};
    if (!ae_np_lan_endpoint_sockaddr(g_lnch_lan_endpoint.c_str(), &host) || !same_address(host, from)) return;
    guest_dispatch(text);
}

void ae_np_lan_udp_pump() {
    if (g_lnch_hosting_lan) {
        AeLanLobbyState state;
        if (!host_read(&state)) return;
        const int port = ae_np_lan_endpoint_port(state.endpoint.c_str());
        if (s_udp < 0 && !ae_np_lan_udp_ensure(true, port)) return;
        const uint32_t now = tick_ms();
        if (!state.started && (g_lnch_lan_beacon_announce_ms == 0 || now - g_lnch_lan_beacon_announce_ms > 1999)) {
            g_lnch_lan_beacon_announce_ms = now;
            qarn_os_setsockopt_broadcast(s_udp, 1);
            char beacon[768];
            ae_np_lan_format_beacon(beacon, sizeof beacon, state);
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_addr.s_addr = htonl(s_broadcast);
            to.sin_port = htons(uint16_t(port));
            qarn_os_sendto(s_udp, beacon, std::strlen(beacon), &to);
        }
    } else if (g_lnch_joined_lan && g_lnch_remote_lan) {
        if (s_udp < 0 && !ae_np_lan_udp_ensure(false, 0)) return;
        const uint32_t now = tick_ms();
        if (now - g_lnch_lan_join_pulse_ms > 399) {
            g_lnch_lan_join_pulse_ms = now;
            char join[448];
            int32_t len = lan_append(join, sizeof join, 0, "VASK3 JOIN\n%s\n%s\n%s\n", ae_np_lan_local_player_id(),
                                     display_name(), g_lnch_remote_lan_state.password.c_str());
            ae_np_append_lan_bios_join(join, sizeof join, &len);
            ae_np_lan_send_to_host(join);
        }
    } else {
        return;
    }
    static char buffer[AE_LAN_RECV_BYTES];
    for (;;) {
        if (s_udp < 0) return;  // a handler may have closed it (kicked, refused)
        sockaddr_in from{};
        int would_block = 0;
        const int n = qarn_os_recvfrom(s_udp, buffer, sizeof buffer - 1, &from, &would_block);
        if (n < 0) return;
        buffer[n] = 0;
        ae_np_lan_handle_datagram(buffer, from);
    }
}
