// The room as the lobby server describes it: the seats and spectators, the room and server chats, seat-swap requests,
// the round trips members report, and the offers the local player sends with its ready state. The server messages of
// the client fill these records; the launcher's netplay back-end reads them every frame through whole-record copies.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "net/lobby/psx_lobby_internal.h"
#include "net/lobby/qarn_chat_filter.h"
#include "net/np_match_settings.h"

namespace {

constexpr int kPlayerSeats = 8;
constexpr int kSpectatorSeats = 4;
constexpr int kDefaultSpectatorBase = 64;
constexpr int kLatencyMaxMs = 60000;

struct ChatRing {
    PsxLobbyChatMessage lines[PSX_LOBBY_CHAT_LINES];
    int head;
    int count;
    int sequence;
};

struct RoomSeats {
    PsxLobbyMember members[PSX_LOBBY_MAX_MEMBERS];
    int member_count;
    int local_seat;  // -1 when the local player has no seat
    int local_ready;
    int local_spectator;
    int allow_spectators;
    int max_spectators;
    int spectator_count;
    int spectator_base;
    int spectator_relay_base;
    int host_spectates;
    int latency_ms[kPlayerSeats + kSpectatorSeats];
    // Seat swaps: the request another member sent us, and our own.
    int swap_incoming;
    char swap_asker_id[40];
    char swap_asker_name[64];
    int swap_asker_seat;
    int swap_outgoing;
    ChatRing room_chat;
    ChatRing server_chat;
    PsxLobbyMemcardOffer memcard_offer;
};

RoomSeats g_seats = [] {
    RoomSeats s{};
    s.local_seat = -1;
    s.swap_asker_seat = -1;
    for (int& ms : s.latency_ms) ms = -1;
    return s;
}();

// Kept outside the room record: a disconnect does not forget them.
int g_allow_spectators_pref = 0;
int g_max_slots_pref = 2;

void latencies_unknown() {
    for (int& ms : g_seats.latency_ms) ms = -1;
}

int spectator_base() { return g_seats.spectator_base > 0 ? g_seats.spectator_base : kDefaultSpectatorBase; }

// The latency table's index of a seat number: 0-7 for players, 8-11 for the spectator seats, -1 otherwise.
int latency_index(int seat) {
    if (seat >= 0 && seat < kPlayerSeats) return seat;
    const int spectator = seat - spectator_base();
    return spectator >= 0 && spectator < kSpectatorSeats ? kPlayerSeats + spectator : -1;
}

void read_seat(const char* object, int index, int spectator, PsxLobbyMember* seat) {
    *seat = PsxLobbyMember{};
    seat->slot = psx_lobby_json_int(object, "slot", index);
    psx_lobby_json_text(object, "player_id", seat->player_id, sizeof seat->player_id - 1);
    psx_lobby_json_text(object, "display_name", seat->display_name, sizeof seat->display_name - 1);
    seat->ready = psx_lobby_json_bool(object, "ready", 0);
    seat->spectator = spectator;
    char offer[512];
    const char* bios = psx_lobby_json_value(object, "bios_offer");
    if (bios && psx_lobby_json_balanced(bios, '{', '}', offer, sizeof offer - 1) > 0) {
        seat->bios_offer_present = 1;
        seat->can_openbios = psx_lobby_json_bool(offer, "can_openbios", 1);
        seat->can_scph1001 = psx_lobby_json_bool(offer, "can_scph1001", 0);
        char prefer[16], crc[16];
        psx_lobby_json_text(offer, "prefer", prefer, sizeof prefer - 1);
        seat->prefer_openbios = std::strcmp(prefer, "openbios") == 0;
        psx_lobby_json_text(offer, "retail_crc", crc, sizeof crc - 1);
        seat->retail_crc = netplay_bios_parse_crc(crc);
    }
    const char* card = psx_lobby_json_value(object, "memcard_offer");
    if (card && psx_lobby_json_balanced(card, '{', '}', offer, sizeof offer - 1) > 0) {
        seat->memcard_offer_present = 1;
        seat->has_card = psx_lobby_json_bool(offer, "has_card", 0);
        seat->share_card = psx_lobby_json_bool(offer, "share", 0);
    }
    psx_lobby_json_text(object, "country", seat->country, sizeof seat->country - 1);
    psx_lobby_json_text(object, "account", seat->account, sizeof seat->account - 1);
    psx_lobby_json_text(object, "path", seat->path, sizeof seat->path - 1);
    seat->path_fresh = psx_lobby_json_bool(object, "path_fresh", 0);
}

void read_seat_array(const char* text, const char* key, int spectator) {
    const char* cursor = nullptr;
    static char object[768];
    while (g_seats.member_count < PSX_LOBBY_MAX_MEMBERS &&
           psx_lobby_json_next_object(text, key, &cursor, object, sizeof object - 1)) {
        const int index = g_seats.member_count;
        read_seat(object, index, spectator, &g_seats.members[index]);
        g_seats.member_count++;
    }
}

// A setting the server may write as a number or as true/false.
int int_or_bool(const char* text, const char* key, int fallback) {
    const char* v = psx_lobby_json_value(text, key);
    if (v && (*v == 't' || *v == 'f')) return psx_lobby_json_bool(text, key, fallback);
    return psx_lobby_json_int(text, key, fallback);
}

void chat_ring_clear(ChatRing& ring) { ring.head = ring.count = 0; }

int chat_ring_get(const ChatRing& ring, int index, PsxLobbyChatMessage* out) {
    if (!out || index < 0 || index >= ring.count) return 0;
    *out = ring.lines[(ring.head + index) % PSX_LOBBY_CHAT_LINES];
    return 1;
}

}  // namespace

// ---- Filled by the client's server messages ----

int psx_lobby_seats_from_room(const char* text, const char* local_player_id, int* local_seat) {
    RoomSeats& s = g_seats;
    s.member_count = 0;
    s.local_ready = 0;
    s.local_spectator = 0;
    s.local_seat = -1;
    s.allow_spectators = int_or_bool(text, "allow_spectators", s.allow_spectators);
    s.max_spectators = psx_lobby_json_int(text, "max_spectators", s.max_spectators);
    s.spectator_count = psx_lobby_json_int(text, "spectator_count", s.spectator_count);
    s.spectator_relay_base = psx_lobby_json_int(text, "spectator_relay_base", s.spectator_relay_base);
    s.host_spectates = psx_lobby_json_int(text, "host_spectates", 0);
    s.spectator_base = psx_lobby_json_int(text, "spectator_slot_base", spectator_base());
    read_seat_array(text, "slots", 0);
    read_seat_array(text, "spectators", 1);
    if (local_player_id && *local_player_id)
        for (int i = 0; i < s.member_count; ++i) {
            const PsxLobbyMember& m = s.members[i];
            if (std::strcmp(m.player_id, local_player_id) != 0) continue;
            s.local_ready = m.ready;
            s.local_spectator = m.spectator;
            s.local_seat = m.slot;
            if (local_seat) *local_seat = m.slot;
            break;
        }
    return s.member_count;
}

void psx_lobby_seats_fill_creator(const char* player_id, const char* display_name) {
    if (g_seats.member_count) return;
    PsxLobbyMember& seat = g_seats.members[0];
    seat = PsxLobbyMember{};
    std::snprintf(seat.player_id, sizeof seat.player_id, "%s", player_id ? player_id : "");
    std::snprintf(seat.display_name, sizeof seat.display_name, "%s", display_name ? display_name : "");
    g_seats.member_count = 1;
    g_seats.local_seat = 0;
}

void psx_lobby_seats_room_entry(void) {
    chat_ring_clear(g_seats.room_chat);
    latencies_unknown();
}

void psx_lobby_seats_room_reset(void) {
    RoomSeats& s = g_seats;
    chat_ring_clear(s.room_chat);
    s.member_count = 0;
    s.local_seat = -1;
    s.local_ready = 0;
    s.local_spectator = 0;
    s.swap_incoming = 0;
    s.swap_asker_id[0] = s.swap_asker_name[0] = 0;
    s.swap_asker_seat = -1;
    s.swap_outgoing = 0;
    latencies_unknown();
}

void psx_lobby_seats_reset_all(void) {
    g_seats = RoomSeats{};
    g_seats.local_seat = -1;
    g_seats.swap_asker_seat = -1;
    latencies_unknown();
}

void psx_lobby_chat_from_json(const char* text, bool server, const char* local_player_id) {
    PsxLobbyChatMessage line{};
    psx_lobby_json_text(text, "text", line.text, sizeof line.text - 1);
    if (!line.text[0]) return;
    psx_lobby_json_text(text, "from_player_id", line.player_id, sizeof line.player_id - 1);
    psx_lobby_json_text(text, "from", line.sender, sizeof line.sender - 1);
    const bool system = !server && psx_lobby_json_bool(text, "system", 0);
    if (system) {
        line.system = 1;
    } else {
        psx_lobby_json_text(text, "mid", line.message_id, sizeof line.message_id - 1);
        psx_lobby_json_text(text, "from_account", line.account, sizeof line.account - 1);
        qarn_chat_filter_apply(line.text, sizeof line.text);
        line.is_local = local_player_id && *local_player_id && std::strcmp(line.player_id, local_player_id) == 0;
    }
    ChatRing& ring = server ? g_seats.server_chat : g_seats.room_chat;
    int slot;
    if (ring.count == PSX_LOBBY_CHAT_LINES) {
        slot = ring.head;
        ring.head = (ring.head + 1) % PSX_LOBBY_CHAT_LINES;
    } else {
        slot = (ring.head + ring.count++) % PSX_LOBBY_CHAT_LINES;
    }
    line.sequence = ++ring.sequence;
    ring.lines[slot] = line;
}

void psx_lobby_latency_report(const char* from_player_id, const char* text, const char* local_player_id) {
    if (!from_player_id || !*from_player_id || !text) return;
    (void)local_player_id;
    const PsxLobbyMember* sender = nullptr;
    for (int i = 0; i < g_seats.member_count && !sender; ++i)
        if (std::strcmp(g_seats.members[i].player_id, from_player_id) == 0) sender = &g_seats.members[i];
    if (!sender) return;
    const long ms = std::strtol(text, nullptr, 10);
    if (ms > kLatencyMaxMs) return;
    psx_lobby_latency_store(sender->slot, int(ms));
}

void psx_lobby_latency_store(int seat, int ms) {
    const int index = latency_index(seat);
    if (index < 0 || ms > kLatencyMaxMs) return;
    const int value = ms < 0 ? 0 : ms;
    if (value > g_seats.latency_ms[index]) g_seats.latency_ms[index] = value;
}

void psx_lobby_seat_swap_asked(const char* text) {
    RoomSeats& s = g_seats;
    s.swap_incoming = 1;
    psx_lobby_json_text(text, "asker_player_id", s.swap_asker_id, sizeof s.swap_asker_id - 1);
    psx_lobby_json_text(text, "asker_name", s.swap_asker_name, sizeof s.swap_asker_name - 1);
    s.swap_asker_seat = psx_lobby_json_int(text, "from_slot", -1);
}

void psx_lobby_seat_swap_answered(int accepted) { g_seats.swap_outgoing = accepted ? 2 : -1; }

void psx_lobby_seat_swap_mark_pending(void) { g_seats.swap_outgoing = 1; }

int psx_lobby_seat_swap_take(char* asker_id, int size) {
    RoomSeats& s = g_seats;
    if (!s.swap_incoming) return 0;
    if (asker_id && size > 0) std::snprintf(asker_id, size_t(size), "%s", s.swap_asker_id);
    s.swap_incoming = 0;
    s.swap_asker_id[0] = s.swap_asker_name[0] = 0;
    s.swap_asker_seat = -1;
    return 1;
}

const PsxLobbyMember* psx_lobby_local_member(const char* local_player_id) {
    if (!local_player_id || !*local_player_id) return nullptr;
    for (int i = 0; i < g_seats.member_count; ++i)
        if (std::strcmp(g_seats.members[i].player_id, local_player_id) == 0) return &g_seats.members[i];
    return nullptr;
}

int psx_lobby_spectator_relay_base(void) { return g_seats.spectator_relay_base; }

// ---- Read by the launcher ----

int psx_lobby_member_get(int index, PsxLobbyMember* out) {
    if (!out || index < 0 || index >= g_seats.member_count) return 0;
    *out = g_seats.members[index];
    return 1;
}

int psx_lobby_member_latency_ms(int seat) {
    const int index = latency_index(seat);
    if (index < 0 || seat == g_seats.local_seat) return -1;
    return g_seats.latency_ms[index];
}

int psx_lobby_member_is_host(const PsxLobbyMember* member) {
    const char* host = psx_lobby_host_player_id();
    return member && member->player_id[0] && host && std::strcmp(member->player_id, host) == 0;
}

int psx_lobby_local_ready(void) { return g_seats.local_ready; }
int psx_lobby_allow_spectators(void) { return g_seats.allow_spectators; }
int psx_lobby_max_spectators(void) { return g_seats.max_spectators; }
int psx_lobby_spectator_count(void) { return g_seats.spectator_count; }
int psx_lobby_local_is_spectator(void) { return g_seats.local_spectator; }

void psx_lobby_set_allow_spectators(int on) { g_allow_spectators_pref = on != 0; }
int psx_lobby_allow_spectators_pref(void) { return g_allow_spectators_pref; }

void psx_lobby_set_max_slots(int slots) { g_max_slots_pref = slots < 2 ? 2 : slots > 8 ? 8 : slots; }
int psx_lobby_max_slots_pref(void) { return g_max_slots_pref; }

int psx_lobby_spectator_slot_base(void) { return spectator_base(); }

int psx_lobby_spectator_slot(int index) {
    return index >= 0 && index < kSpectatorSeats ? spectator_base() + index : -1;
}

int psx_lobby_local_wire_slot(void) {
    const RoomSeats& s = g_seats;
    if (!psx_lobby_in_lobby() || !s.local_spectator || s.spectator_relay_base <= 0 || s.local_seat < 0) return -1;
    const int offset = s.local_seat - spectator_base();
    return offset >= 0 && offset < kSpectatorSeats ? s.spectator_relay_base + offset : -1;
}

int psx_lobby_seat_valid(int seat) { return latency_index(seat) >= 0 ? 1 : 0; }

int psx_lobby_seat_swap_incoming(char* name_buf, int size, int* seat_out) {
    const RoomSeats& s = g_seats;
    if (!s.swap_incoming) return 0;
    if (name_buf && size > 0) std::snprintf(name_buf, size_t(size), "%s", s.swap_asker_name);
    if (seat_out) *seat_out = s.swap_asker_seat;
    return 1;
}

int psx_lobby_seat_swap_outgoing(void) { return g_seats.swap_outgoing; }

void psx_lobby_seat_swap_clear(void) {
    if (g_seats.swap_outgoing != 1) g_seats.swap_outgoing = 0;
}

int psx_lobby_chat_count(void) { return g_seats.room_chat.count; }
int psx_lobby_chat_get(int index, PsxLobbyChatMessage* out) { return chat_ring_get(g_seats.room_chat, index, out); }
void psx_lobby_chat_clear(void) { chat_ring_clear(g_seats.room_chat); }
int psx_lobby_server_chat_count(void) { return g_seats.server_chat.count; }
int psx_lobby_server_chat_get(int index, PsxLobbyChatMessage* out) {
    return chat_ring_get(g_seats.server_chat, index, out);
}

void psx_lobby_set_memcard_offer(const PsxLobbyMemcardOffer* offer) {
    g_seats.memcard_offer = offer ? *offer : PsxLobbyMemcardOffer{};
}

const PsxLobbyMemcardOffer* psx_lobby_memcard_offer(void) { return &g_seats.memcard_offer; }

int psx_lobby_host_spectates(void) { return g_seats.host_spectates; }
