// The rooms the lobby server lists and the players it says are online, as the client keeps them between lists:
// filtered to the local game and version, with a room's measured round trip carried over while the room is the same.
#include <cstdio>
#include <cstring>

#include "net/lobby/psx_lobby_internal.h"

namespace {

constexpr int kRowChars = 1535;
constexpr int kPlayerChars = 511;

struct RoomState {
    PsxLobbyListRow rows[PSX_LOBBY_LIST_ROWS];
    int row_count;
    PsxLobbyOnlinePlayer players[PSX_LOBBY_ONLINE_PLAYERS];
    int player_count;
    bool fresh_rtt;  // the next list forgets the measured round trips
};

RoomState g_rooms;

// A row's LAN endpoints joined with "|": a room whose addresses changed is a different room to measure.
void lan_fingerprint(const PsxLobbyListRow& row, char* out, size_t size) {
    out[0] = 0;
    size_t n = 0;
    for (int i = 0; i < row.lan_endpoint_count; ++i) {
        if (!row.lan_endpoints[i][0]) continue;
        const int wrote = std::snprintf(out + n, size - n, "%s%s", n ? "|" : "", row.lan_endpoints[i]);
        if (wrote < 0 || size_t(wrote) >= size - n) break;
        n += size_t(wrote);
    }
}

// Up to four non-empty strings of "lan_endpoints"; a value that is not a string ends the array.
void read_lan_endpoints(const char* object, PsxLobbyListRow* row) {
    const char* v = psx_lobby_json_value(object, "lan_endpoints");
    if (!v || *v != '[') return;
    const char* p = v + 1;
    while (row->lan_endpoint_count < 4) {
        p = psx_lobby_json_skip_blanks(p);
        if (*p == ',') p = psx_lobby_json_skip_blanks(p + 1);
        if (*p != '"') return;
        char text[64];
        size_t n = 0;
        for (++p; *p && *p != '"'; ++p) {
            char c = *p;
            if (c == '\\' && p[1]) c = *++p;
            if (n < sizeof text - 1) text[n++] = c;
        }
        if (!*p) return;
        ++p;
        text[n] = 0;
        if (n) std::memcpy(row->lan_endpoints[row->lan_endpoint_count++], text, n + 1);
    }
}

void read_row(const char* o, PsxLobbyListRow* row) {
    *row = PsxLobbyListRow{};
    row->rtt_ms = -1;
    psx_lobby_json_text(o, "lobby_id", row->lobby_id, sizeof row->lobby_id - 1);
    psx_lobby_json_text(o, "name", row->name, sizeof row->name - 1);
    psx_lobby_json_text(o, "game_name", row->game_name, sizeof row->game_name - 1);
    psx_lobby_json_text(o, "game_version", row->game_version, sizeof row->game_version - 1);
    row->player_count = psx_lobby_json_int(o, "player_count", 0);
    row->max_slots = psx_lobby_json_int(o, "max_slots", 2);
    row->has_password = psx_lobby_json_bool(o, "has_password", 0);
    psx_lobby_json_text(o, "host_endpoint", row->host_endpoint, sizeof row->host_endpoint - 1);
    read_lan_endpoints(o, row);
    psx_lobby_json_text(o, "host_country", row->host_country, sizeof row->host_country - 1);
    row->allow_spectators = psx_lobby_json_bool(o, "allow_spectators", 0);
    row->max_spectators = psx_lobby_json_int(o, "max_spectators", 0);
    row->spectator_count = psx_lobby_json_int(o, "spectator_count", 0);
}

}  // namespace

void psx_lobby_rooms_reset(void) { g_rooms = RoomState{}; }

void psx_lobby_rooms_request_fresh(void) { g_rooms.fresh_rtt = true; }

void psx_lobby_rooms_set_rtt(int index, int ms) {
    if (index >= 0 && index < g_rooms.row_count) g_rooms.rows[index].rtt_ms = ms < 0 ? -1 : ms;
}

bool psx_lobby_rooms_from_list(const char* text, const char* game_name, const char* game_version) {
    static char object[kRowChars + 1];
    const char* cursor = nullptr;
    g_rooms.player_count = 0;
    while (g_rooms.player_count < PSX_LOBBY_ONLINE_PLAYERS &&
           psx_lobby_json_next_object(text, "players", &cursor, object, kPlayerChars)) {
        PsxLobbyOnlinePlayer& p = g_rooms.players[g_rooms.player_count];
        p = PsxLobbyOnlinePlayer{};
        psx_lobby_json_text(object, "display_name", p.display_name, sizeof p.display_name - 1);
        psx_lobby_json_text(object, "country", p.country, sizeof p.country - 1);
        psx_lobby_json_text(object, "lobby_id", p.lobby_id, sizeof p.lobby_id - 1);
        psx_lobby_json_text(object, "lobby_name", p.lobby_name, sizeof p.lobby_name - 1);
        p.hosting = psx_lobby_json_bool(object, "hosting", 0);
        psx_lobby_json_text(object, "tag", p.tag, sizeof p.tag - 1);
        psx_lobby_json_text(object, "game_name", p.game_name, sizeof p.game_name - 1);
        psx_lobby_json_text(object, "account", p.account, sizeof p.account - 1);
        const bool other_game = game_name[0] && p.game_name[0] && std::strcmp(p.game_name, game_name) != 0;
        if (p.display_name[0] && !other_game) ++g_rooms.player_count;
    }

    struct Old {
        char id[40], host[64], lan[256];
        int32_t rtt;
    };
    static Old old[PSX_LOBBY_LIST_ROWS];
    const int old_count = g_rooms.row_count;
    for (int i = 0; i < old_count; ++i) {
        std::memcpy(old[i].id, g_rooms.rows[i].lobby_id, sizeof old[i].id);
        std::memcpy(old[i].host, g_rooms.rows[i].host_endpoint, sizeof old[i].host);
        lan_fingerprint(g_rooms.rows[i], old[i].lan, sizeof old[i].lan);
        old[i].rtt = g_rooms.rows[i].rtt_ms;
    }
    const bool fresh = g_rooms.fresh_rtt;
    g_rooms.fresh_rtt = false;

    const bool any_version = std::strcmp(game_version, "dev") == 0;
    int count = 0;
    cursor = nullptr;
    while (count < PSX_LOBBY_LIST_ROWS && psx_lobby_json_next_object(text, "lobbies", &cursor, object, kRowChars)) {
        PsxLobbyListRow& row = g_rooms.rows[count];
        read_row(object, &row);
        if (game_name[0] && std::strcmp(row.game_name, game_name) != 0) continue;
        if (!row.game_version[0]) std::snprintf(row.game_version, sizeof row.game_version, "dev");
        else if (!any_version && std::strcmp(row.game_version, game_version) != 0) continue;
        if (!fresh) {
            char lan[256];
            lan_fingerprint(row, lan, sizeof lan);
            for (int i = 0; i < old_count; ++i)
                if (!std::strcmp(old[i].id, row.lobby_id) && !std::strcmp(old[i].host, row.host_endpoint) &&
                    !std::strcmp(old[i].lan, lan))
                    row.rtt_ms = old[i].rtt;
        }
        ++count;
    }
    g_rooms.row_count = count;
    return fresh;
}

int psx_lobby_list_count(void) { return g_rooms.row_count; }

int psx_lobby_list_get(int index, PsxLobbyListRow* out) {
    if (!out || index < 0 || index >= g_rooms.row_count) return 0;
    *out = g_rooms.rows[index];
    return 1;
}

int psx_lobby_online_count(void) { return g_rooms.player_count; }

int psx_lobby_online_get(int index, PsxLobbyOnlinePlayer* out) {
    if (!out || index < 0 || index >= g_rooms.player_count) return 0;
    *out = g_rooms.players[index];
    return 1;
}
