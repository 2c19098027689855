// The lobby client's insides shared between its units: reading the server's JSON, the match-capability and
// mod-package texts its requests embed, and the room state its server messages update. Not for other callers.
#pragma once

#include <cstddef>

#include "net/lobby/psx_lobby_client.h"
#include "net/transport/qarn_stun.h"

// ---- Reading JSON by plain text search ----
const char* psx_lobby_json_skip_blanks(const char* p);
// Where the value of the first "key" followed by a colon starts (blanks skipped), or null.
const char* psx_lobby_json_value(const char* text, const char* key);
int psx_lobby_json_bool(const char* text, const char* key, int fallback);
int psx_lobby_json_int(const char* text, const char* key, int fallback);
// A string value with its escapes decoded, cut to max_chars (out holds max_chars + 1); empty when absent.
void psx_lobby_json_text(const char* text, const char* key, char* out, size_t max_chars);
// Copies the bracketed value at start, both ends included and brackets inside strings skipped: its length, or -1
// when start does not open with `open` or it does not close within max_chars (out holds max_chars + 1).
int psx_lobby_json_balanced(const char* start, char open, char close, char* out, int max_chars);
// The objects of the array at the value of key, one by one: *cursor starts null; each call copies the next object
// (cut to max_chars) and answers true, false at the end or on anything that is not an object.
bool psx_lobby_json_next_object(const char* text, const char* key, const char** cursor, char* out, int max_chars);

// The caps of a room nobody published: 4:3, delay 6, prediction 10, guest cards allowed, not valid.
void psx_lobby_caps_reset(PsxLobbyMatchCaps* caps);
// The ,"match_caps":{...} fragment: its length, or 0 with an empty output when it cannot be written whole.
int append_match_caps_json(char* out, int capacity, const PsxLobbyMatchCaps* caps);
// A JSON array of the first count packages: its length, or -1 with an empty output.
int append_mod_pkg_array(char* out, int capacity, const PsxLobbyModPkg* pkgs, int count);
// The array under key in text: the number of entries (0 when the key is absent), or -1 when it is malformed.
int parse_mod_pkg_array(const char* text, const char* key, PsxLobbyModPkg* out);
// One package object: 0, or -1 when any field breaks its rules.
int parse_one_mod_pkg(const char* object, PsxLobbyModPkg* out);
void parse_match_caps_object(const char* object, PsxLobbyMatchCaps* out);

// The room's caps from a server message that carries a complete object; anything else leaves them.
void ingest_match_caps_from_json(const char* text);
// An error message: the needed-mods list from a "need_mods" error, cleared by any other.
void psx_lobby_need_mods_from_error(const char* text, const char* code);
void psx_lobby_need_mods_clear(void);
// The relay part of the fragment names ICE only when the player wants it and this system has it.
bool psx_lobby_relay_via_ice_wanted(void);
PsxLobbyMatchCaps* psx_lobby_room_caps(void);

// ---- Room list and players online ----
// A "lobby_list" message, filtered by the local game name and version ("dev" keeps every version): true when this
// list was asked to forget the measured round trips.
bool psx_lobby_rooms_from_list(const char* text, const char* game_name, const char* game_version);
// The next list forgets the measured round trips.
void psx_lobby_rooms_request_fresh(void);
// A new connection starts without rooms or players.
void psx_lobby_rooms_reset(void);
// A measured round trip for row index (-1: unknown).
void psx_lobby_rooms_set_rtt(int index, int ms);

// ---- Seats, chats, seat swaps and latencies of the room ----
// Reads "slots", "spectators" and the spectator settings of a room message: the member count. *local_seat becomes
// the local player's seat number when the list holds the local player id, and is left otherwise.
int psx_lobby_seats_from_room(const char* text, const char* local_player_id, int* local_seat);
// A created room whose message listed nobody: the local player alone in seat 0.
void psx_lobby_seats_fill_creator(const char* player_id, const char* display_name);
// Entering a room: empty room chat and unknown latencies.
void psx_lobby_seats_room_entry(void);
// Leaving a room (or losing it): no members, no swap requests, unknown latencies.
void psx_lobby_seats_room_reset(void);
// A disconnect: the room, the server chat and the local offers go too.
void psx_lobby_seats_reset_all(void);
// A "chat" (room) or "server_chat" message.
void psx_lobby_chat_from_json(const char* text, bool server, const char* local_player_id);
// A latency report (signal type 102) from the member with this player id.
void psx_lobby_latency_report(const char* from_player_id, const char* text, const char* local_player_id);
// A round trip this client measured to a seat, kept by the same rule as the reports (the largest value wins).
void psx_lobby_latency_store(int seat, int ms);
void psx_lobby_seat_swap_asked(const char* text);
void psx_lobby_seat_swap_answered(int accepted);
void psx_lobby_seat_swap_mark_pending(void);
// Takes the waiting request: 1 with the asker's id, 0 when none waits.
int psx_lobby_seat_swap_take(char* asker_id, int size);
// The local seat record, or null when the local player has none.
const PsxLobbyMember* psx_lobby_local_member(const char* local_player_id);
int psx_lobby_spectator_relay_base(void);
int psx_lobby_max_slots_pref(void);

// ---- Automatch ----
// Queues a text on the client's send queue (null queues nothing) and sends the queue when flush is set and the
// connection is open.
void psx_lobby_queue_text(const char* text, bool flush);
const char* psx_lobby_game_name_text(void);
// A server op: true when it was automatch's.
bool psx_lobby_automatch_handle_op(const char* op, const char* text);
// A server error while queueing or matched: true when automatch took it.
bool psx_lobby_automatch_handle_error(const char* code, const char* text);
void psx_lobby_automatch_room_entered(bool joined);
void psx_lobby_automatch_room_left(void);
// A new session or a disconnect (which keeps the error text).
void psx_lobby_automatch_reset(bool keep_error);
// Reads the latency probe's answer (every pump).
void psx_lobby_automatch_pump(void);

// ---- Room facts the lobby's other units read ----
// The host_bind or guest_bind of the last create or join.
const char* psx_lobby_local_bind_text(void);
int psx_lobby_host_spectates(void);
// A signal to one player (an empty id: the room): 0, or -1.
int psx_lobby_send_signal_to(const char* to, int32_t type, int32_t flag, const char* text);

// The launch record, for the advertisement that replaces the host endpoint with the one STUN found.
PsxLobbyJoinInfo* psx_lobby_join_record(void);
// Whether the lobby server relays the match's inputs (its caps force it, or both endpoints are one other address).
bool psx_lobby_server_input_relay(void);
// Queues a TURN credentials request unless one is already waiting (connected only).
void psx_lobby_ask_turn_credentials_once(void);

// ---- Reachability probes ----
// The STUN server the advertisement falls back to: the default, or the one PSX_NET_STUN_SERVER names ("host:port").
void psx_lobby_stun_config_init(QarnExternalIpv4Config* config);
// The pump's waiting-room steps: advertisement, LAN beacon, UDP and ICE round trips, list round-trip replies.
void psx_lobby_probes_pump(void);
// "created": the host endpoint is advertised soon, and the LAN beacon names the room.
void psx_lobby_probes_room_created(void);
// A room list was read: measure every row again (remeasure) or, when no measurement runs, the rows without one.
void psx_lobby_probes_list(bool remeasure);
// The waiting-room UDP and ICE round trips stop (the next pumps reopen them when allowed).
void psx_lobby_probes_close_room(void);
// An accepted launch: the room measurements, the beacon publisher and the advertisement stop.
void psx_lobby_probes_launch_accepted(void);
// A room reset: as a launch, and the next ping is due at once.
void psx_lobby_probes_room_reset(void);
// A connect or disconnect: every probe and beacon closes.
void psx_lobby_probes_reset_all(void);
struct PsxLobbyProbeStatus {
    int waiting_room_probe;
    int list_active;
    int list_pings;
    int ice_rtt;
    int advertise_state;  // 0 idle, 1 pending, 2 done
    int beacon_publishing;
    int beacon_listening;
};
void psx_lobby_probe_status(PsxLobbyProbeStatus* out);

// ---- Host relay and host-side ICE ----
// Feeds both services their configuration (every pump).
void psx_lobby_services_pump(void);
// Leaving the room: the host relay removes its mapping.
void psx_lobby_services_leave(void);
// A disconnect: the relay leaves, the ICE links and any hand-over go.
void psx_lobby_services_disconnect(void);
// A waiting-room ICE signal (types 131-136) from a member.
void psx_lobby_host_ice_signal(const char* from, int type, int flag, const char* text);
// Collects the connected ICE links for a hub launch: true when ready, else false with the error text set.
bool psx_lobby_ice_prepare_handover(bool is_host);
// Destroys any hand-over and empties its error text (a new launch, a room entry or reset).
void psx_lobby_ice_clear_handover(void);
