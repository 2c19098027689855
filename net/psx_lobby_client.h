// The online lobby client: one connection to the lobby server over a plain WebSocket, with the client's picture of
// the player, the rooms, seats, members and chat. One file-static record; requests return 0 or -1.
#pragma once

#include <cstdint>

// The local BIOS offer: what this player can run, as the launcher's settings say.
struct PsxLobbyBiosOffer {
    int32_t set;
    int32_t can_openbios;
    int32_t can_scph1001;
    int32_t prefer_openbios;
    uint32_t retail_crc;
};

// The player's display name (empty until set) and the player id the server gave (empty before the welcome).
const char* psx_lobby_display_name(void);
void psx_lobby_set_display_name(const char* name);
const char* psx_lobby_player_id(void);
const PsxLobbyBiosOffer* psx_lobby_bios_offer(void);
void psx_lobby_set_bios_offer(int32_t can_openbios, int32_t can_scph1001, int32_t prefer_openbios, uint32_t crc);
void psx_lobby_clear_bios_offer(void);

// ---- Connection ----
// The lobby URL when the caller gives none: PSX_NET_LOBBY_URL when set and not empty, else the built-in server.
const char* psx_lobby_default_url(void);
// Starts connecting on a worker thread: 0 started (or already connected or connecting), -1 refused URL (wss:// has
// no transport here), -3 no thread.
int psx_lobby_connect(const char* url);
void psx_lobby_disconnect(void);
int psx_lobby_connected(void);
int psx_lobby_connecting(void);
// 1 once the server's upgrade answer has been seen.
int psx_lobby_ws_open(void);
void psx_lobby_pump(void);
void psx_lobby_set_last_error(const char* text);
const char* psx_lobby_last_error(void);
// Splits a lobby URL: 0 with host, port and path, -1 for a wss:// URL.
int psx_lobby_parse_ws_url(const char* url, char* host, int host_size, int* port, char* path, int path_size);

// ---- Requests (0 sent or queued, -1 refused) ----
int psx_lobby_request_list(void);
int psx_lobby_create(const char* name, const char* game_name, const char* game_version, const char* password,
                     const char* host_bind);
int psx_lobby_join(const char* lobby_id, const char* password, const char* guest_bind);
int psx_lobby_leave(void);
int psx_lobby_send_chat(const char* text);
int psx_lobby_request_start(void);
void psx_lobby_set_game_identity(const char* name, const char* version);
void psx_lobby_set_disc_fp(const char* fp);
const char* psx_lobby_disc_fp(void);
// Escapes text into a JSON string body of at most size - 2 characters.
void psx_lobby_json_escape(const char* text, char* out, int size);
// Reads a string value by plain text search for the quoted key: 1 when the key holds a string.
int psx_lobby_json_str(const char* text, const char* key, char* out, int size);
// Applies one server message to the client's state (the pump's handler).
void psx_lobby_handle_server_json(const char* text);

// ---- Room ----
int psx_lobby_in_lobby(void);
int psx_lobby_is_host(void);
int psx_lobby_member_count(void);

struct PsxLobbyChatLine {
    char sender[64];
    char player_id[40];
    char text[256];
};
constexpr int PSX_LOBBY_CHAT_LINES = 64;
int psx_lobby_chat_count(void);
// Line i counted from the oldest kept.
const PsxLobbyChatLine* psx_lobby_chat_get(int index);

// The launch record the netplay session starts from.
struct PsxLobbyJoinInfo {
    int32_t valid;
    char lobby_id[40];
    int32_t session_id;
    int32_t local_slot;
    char host_endpoint[64];
    char guest_endpoint[64];
    char peer_bind[64];
    char peer_endpoint[64];
    int32_t player_count;
    int32_t max_slots;
    int32_t transport_host_relay;
    int32_t transport_ice;
    char error[192];
};
const PsxLobbyJoinInfo* psx_lobby_join_info(void);
int psx_lobby_launch_pending(void);
void psx_lobby_clear_launch_pending(void);

// ---- ICE signals and TURN credentials of a match arranged in the room ----
struct PsxLobbyTurnCredentials {
    int32_t valid;
    char stun_host[128];
    int32_t stun_port;
    char turn_host[128];
    int32_t turn_port;
    char username[192];
    char password[128];
    uint32_t lifetime_s;
    int64_t fetched_at;  // seconds since the epoch
};
// Sends an ICE signal to the room: 0, or -1 without a room or an open connection, or when the write fails. Before
// the WebSocket is open the message waits in the send queue.
int psx_lobby_send_signal(int32_t kind, int32_t flag, const char* text);
// Takes the oldest ICE signal the room sent (a queue of 32): 1, or 0 when none is waiting.
int psx_lobby_poll_signal(int32_t* kind, int32_t* flag, char* text, int32_t capacity);
void psx_lobby_clear_signals(void);
// Signals are queued only while accepted: from an accepted launch until the player returns to the room or leaves.
void psx_lobby_set_ice_signal_accept(int32_t on);
// -1 when not connected; 0 without a request while the held credentials have more than a minute left.
int psx_lobby_request_turn_credentials(void);
// The held credentials; a record whose lifetime ran out is cleared first.
const PsxLobbyTurnCredentials* psx_lobby_turn_credentials(void);

// ---- Hand-over of the waiting room's connected ICE agents to the match ----
struct QarnIceAgent;
struct PsxLobbyIceHubSeat {
    int32_t seat;
    QarnIceAgent* agent;
};
// Moves the connected hub seats into the array: their count, or -1 (the reason in psx_lobby_ice_launch_error).
int psx_lobby_ice_take_hub(PsxLobbyIceHubSeat* out, int32_t capacity);
QarnIceAgent* psx_lobby_ice_take_guest_agent(void);
const char* psx_lobby_ice_launch_error(void);
void psx_lobby_ice_destroy_agent(QarnIceAgent* agent);
