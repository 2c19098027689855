// The launcher's netplay back-end: the one operation table through which the launcher's pages reach the online lobby
// client and the LAN lobby, the launch record a started match fills, and the answer to a hand-off query file.
// Launcher thread only.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "launcher/launcher_capi.h"

// The table the host gives the launcher for games of 2 to 5 players.
extern KorviLauncherCNetplayCallbacks g_lnch_netplay_callbacks;
// The table with every slot this back-end offers filled; called when the host fills the game information.
const KorviLauncherCNetplayCallbacks* ae_np_callbacks();

extern std::string g_lnch_lobby_url;
extern std::string g_lnch_settings_path;  // the player's settings file (empty: unknown, nothing is saved)
extern int32_t g_lnch_host_max_slots;
extern int32_t g_lnch_list_scope;  // 0 online and LAN, 1 LAN only, 2 online only

// Session slots of a match: the host in slot 0, the other seats in ascending order in slots 1 and up.
struct AeSlotPlan {
    int32_t local_slot;  // -1: the local player is not placed
    int32_t slot_count;  // at least 2
    uint32_t occupied_mask;
    int32_t host_seat;
    int32_t guest_seats[8];  // -1 unused
};
void ae_np_plan_session_slots(const int32_t* seats, int32_t count, int32_t host_seat, int32_t local_seat,
                              bool local_is_host, AeSlotPlan* plan);

// Connection, rooms and members (0 success, -1 refused unless said otherwise).
const char* ae_np_default_url();
// Stores the lobby URL (empty: the default), saves a non-empty one and points the account service at it.
void ae_np_set_lobby_url(const char* url);
// Saves a non-empty player name and lobby URL into the player's settings file; a file that does not load is left
// alone.
void ae_np_save_identity(const char* name, const char* url);
// The executable's folder joined with name: 1 when it fits the buffer with its terminator.
int ae_np_exe_dir_path(const char* name, char* buffer, size_t capacity);
// Points the account service at the lobby URL (the secret file "netplay_secret" beside the executable); a null or
// empty URL and the URL seen last change nothing.
void korvi_netplay_account_sync(const char* url);
// The public IPv4 address a what-is-my-IP service sees, over one plain HTTP GET: 1 and the address, else 0.
int ae_np_external_ip(char* buffer, size_t capacity);
// The same from the service at host and port.
int ae_np_external_ip_from(const char* host, const char* port, char* buffer, size_t capacity);
// The address in an HTTP reply: the first run of digits and dots of the body (of the whole reply when it has no
// empty line), at most 63 characters: 1, or 0 when there is none.
int ae_np_external_ip_parse(const char* reply, char* buffer, size_t capacity);
int ae_np_connect();
void ae_np_pump();
// A null or empty name plays as "Player"; a non-empty one is saved.
void ae_np_set_player_name(const char* name);
const char* ae_np_player_name();
void ae_np_request_list();
int ae_np_list_count();
int ae_np_list_get(int index, KorviLauncherCNetplayLobby* out);
int ae_np_local_ip(char* buffer, size_t capacity);
int ae_np_local_address_get(int index, KorviLauncherCNetplayLocalAddress* out);
// Appends the IPv4 address of every interface that is up and not loopback, in the system's order, skipping 0.0.0.0,
// 127.0.0.1 and addresses already in out. Nothing happens for a null out or an unreadable interface list.
void ae_np_collect_local_addresses(std::vector<KorviLauncherCNetplayLocalAddress>* out);
// 0 created; -1 refused; -4 no usable UDP port. The endpoint buffer (96 bytes) gets the endpoint used.
int ae_np_create(const char* name, char* endpoint, const char* password, const KorviLauncherCSettings* settings,
                 int lan, int seats);
// 0 joined; -2 wrong password; -3 nobody answers at that address; -1 anything else.
int ae_np_join(const char* room_id, const char* password, char* guest_bind);
int ae_np_leave();
int ae_np_in_lobby();
int ae_np_is_host();
int ae_np_member_count();
int ae_np_member_get(int index, KorviLauncherCNetplayMember* out);
int ae_np_lobby_max_slots();
int ae_np_move_member(int from, int to);
int ae_np_kick_member(int seat);
int ae_np_seat_move_self(int seat);
int ae_np_seat_swap_request(int seat);
int ae_np_seat_swap_incoming(char* name, size_t capacity, int* seat);
int ae_np_seat_swap_respond(int accept);
int ae_np_seat_swap_outgoing();
void ae_np_seat_swap_clear();
// Spectators of an online room (LAN lobbies have none).
int ae_np_lobby_allow_spectators();
int ae_np_lobby_max_spectators();
int ae_np_lobby_spectator_count();
int ae_np_local_is_spectator();
int ae_np_spectator_slot(int index);
int ae_np_host_can_spectate();
int ae_np_local_ready();
int ae_np_all_ready();
int ae_np_set_ready(int ready);
// has_card, share (1 on, 0 off, negative keeps the previous share).
void ae_np_memcard_offer_set(int has_card, int share);
int ae_np_server_chat_send(const char* text);
int ae_np_server_chat_count();
int ae_np_server_chat_get(int index, KorviLauncherCNetplayChatMessage* out);
int ae_np_online_count();
int ae_np_online_get(int index, KorviLauncherCNetplayOnlinePlayer* out);
int ae_np_chat_report(const char* const* message_ids, int count, const char* reason, const char* note);
int ae_np_set_blocks(const char* list);
int ae_np_account_login_begin();
int ae_np_automatch_available();
int ae_np_automatch_ruleset_get(int index, KorviLauncherCNetplayRuleset* out);
int ae_np_automatch_queue(const char* ruleset_id);
int ae_np_automatch_found_get(KorviLauncherCNetplayFound* out);
int ae_np_account_state();
int ae_np_chat_send(const char* text);
int ae_np_chat_count();
int ae_np_chat_get(int index, KorviLauncherCNetplayChatMessage* out);
const char* ae_np_last_error();
void ae_np_clear_last_error();

// Starting and launching.
// The local BIOS offer from the player's BIOS choice (path, else bios.cfg, else a dump beside the program) and the
// built-in OpenBIOS, handed to the lobby client.
void ae_np_refresh_bios_offer(const char* bios_path);
// Writes the settled session BIOS to standard output, naming where it was settled.
void ae_np_log_settled_bios(const char* where);
// The room host publishes the match settings as the room's caps (a LAN host only with content negotiation).
void ae_np_push_match_caps(const KorviLauncherCSettings* settings);
// Hands a launch record written by another process to the lobby client: 0 when its launch was accepted.
int ae_np_ingest_launch(const char* record, char* err, size_t capacity);
// 1 when a filled launch record of an online room runs through the lobby's ICE hub (the host relays over ICE).
int ae_np_launch_is_ice_hub(const KorviLauncherCNetplayLaunch* record);
// A sentence about the relay path of the online room (the host's ICE links first, then the host relay): 1 when
// written, 0 in a LAN lobby, outside a room, or when there is nothing to say.
int ae_np_relay_status(char* buf, size_t cap);
int ae_np_request_start(const KorviLauncherCSettings* settings);
int ae_np_launch_pending();
void ae_np_clear_launch_pending();
int ae_np_fill_launch(KorviLauncherCNetplayLaunch* out);
void ae_np_prepare_lobby_rematch();

// Appends value to out as a JSON string (control characters as blanks, quote and backslash escaped).
void ae_np_json_escaped(std::string* out, const char* value);
// Answers the query file at path into path + ".answer": 0 written, 1 when the answer cannot be written.
int ae_np_answer_query(const char* path, const KorviLauncherCSettings* settings, const char* default_disc);
