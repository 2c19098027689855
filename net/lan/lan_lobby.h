// The server-less LAN lobby: one host keeps the lobby in a state file beside the executable and talks to its guests
// in newline-separated "VASKn" text datagrams over UDP (port 7777 unless the player chose another); guests find it by
// broadcast or by address, join, and follow the host's updates until the match starts. Launcher thread only.
#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

constexpr int AE_LAN_MAX_SEATS = 8;
constexpr int AE_LAN_DEFAULT_PORT = 7777;
constexpr int AE_LAN_RECV_BYTES = 8448;

// One LAN lobby. A seat is occupied exactly when its name is not empty; only the first seat_count seats count.
struct AeLanLobbyState {
    std::string name;
    std::string game;
    std::string endpoint;
    std::string host_name;   // derived from the seats by ae_np_lan_sync_legacy_names
    std::string guest_name;  // derived
    std::string password;
    bool started = false;
    int32_t host_seat = 0;
    int32_t seat_count = 2;
    uint32_t session = 1;
    std::string seat_names[AE_LAN_MAX_SEATS];
    std::string seat_ids[AE_LAN_MAX_SEATS];
    std::string match_caps;
};

// Role flags (launcher thread only).
extern bool g_lnch_hosting_lan;
extern bool g_lnch_joined_lan;
extern bool g_lnch_remote_lan;
extern AeLanLobbyState g_lnch_remote_lan_state;
extern std::string g_lnch_lan_endpoint;
extern int32_t g_lnch_lan_my_slot;

// ---- State and state file ----
// The folder of the state file (the executable's folder); empty means the current folder.
void ae_np_lan_set_state_dir(const std::filesystem::path& dir);
std::filesystem::path ae_np_lan_file();
void ae_np_lan_sync_legacy_names(AeLanLobbyState* state);
bool ae_np_read_lan_state(AeLanLobbyState* state);
bool ae_np_write_lan_state(const AeLanLobbyState& state);
// Parses / writes the state file's text (the two layouts of the file); used by the read and write above.
void ae_np_lan_state_from_text(const std::string& text, AeLanLobbyState* state);
std::string ae_np_lan_state_to_text(const AeLanLobbyState& state);
void ae_np_lan_atexit_cleanup();
int32_t ae_np_lan_find_slot_by_id(const AeLanLobbyState& state, const char* id);
int32_t ae_np_lan_find_guest_slot_by_name(const AeLanLobbyState& state, const char* name);

// ---- Endpoints ----
int32_t ae_np_lan_endpoint_port(const char* endpoint);
bool ae_np_lan_endpoint_host(const char* endpoint, char* out, size_t size);
int netplay_hostport_addr(const char* text, sockaddr_in* out);
// The IPv4 socket address of an endpoint whose host part is an IPv4 literal; false otherwise.
bool ae_np_lan_endpoint_sockaddr(const char* endpoint, sockaddr_in* out);

// ---- Messages ----
int ae_np_lan_format_beacon(char* buf, size_t size, const AeLanLobbyState& state);
void ae_np_append_lan_bios_join(char* buf, size_t size, int32_t* len);
int ae_np_lan_parse_vask3_update(char* body, AeLanLobbyState* state);
int ae_np_lan_parse_vask2_update(char* body, AeLanLobbyState* state);
// The oldest UPDATE: the host's name, the guest's name, the host-seat flag and the started flag of a two-seat lobby.
int ae_np_lan_parse_vask1_update(char* body, AeLanLobbyState* state);

// Per-seat BIOS and memory-card records.
struct AeLanSlotBios {
    int32_t known;
    int32_t prefer_openbios;
    int32_t can_openbios;
    int32_t can_scph1001;
    uint32_t retail_crc;
};
struct AeLanSlotMemcard {
    int32_t offered;
    int32_t has_card;
    int32_t share;
};
extern AeLanSlotBios g_lnch_lan_slot_bios[AE_LAN_MAX_SEATS];
extern AeLanSlotMemcard g_lnch_lan_slot_memcard[AE_LAN_MAX_SEATS];

// What a JOIN's extension carries; valid flags say whether each part read cleanly.
struct AeLanJoinExtension {
    bool bios_valid;
    int32_t prefer_openbios, can_openbios, can_scph1001;
    uint32_t crc;
    bool card_valid;
    int32_t has_card, share;
};
void ae_np_lan_parse_join_extension(const char* ext, AeLanJoinExtension* out);

// A received generation 4 or 5 UPDATE: 0 with the seats filled in *state and the records, -1 when a line is missing
// (the records were reset all the same). allow_out gets the fifth header line of generation 5.
int ae_np_lan_parse_seat_update(char* body, int generation, AeLanLobbyState* state, AeLanSlotBios* bios,
                                AeLanSlotMemcard* cards, int32_t* allow_out);

// Formats the generation 3, 4 or 5 UPDATE of a lobby; its length (0 when nothing fits).
int ae_np_lan_format_update(char* buf, size_t size, int generation, const AeLanLobbyState& state);

// The start settings a START carries, as a guest reads them.
struct AeLanStart {
    uint32_t session;
    bool has_session;
    bool has_fields;  // a newline followed the session line, so the settings lines were read
    int32_t input_delay, input_prediction, rollback;  // -1: absent
    int32_t guest_memcard_active;                     // -1: absent
    bool bios_present;
    char bios[16];
    uint32_t bios_crc;
};
void ae_np_lan_parse_start(const char* body, AeLanStart* out);

// ---- Sockets ----
bool ae_np_lan_udp_ensure(bool bind, int port);
void ae_np_lan_udp_close();
void ae_np_lan_udp_sendto(const sockaddr_in& address, const char* text);
bool ae_np_lan_send_to_host(const char* text);
int ae_np_lan_udp_socket();
// Where beacons and browse requests go (255.255.255.255 unless a test points them elsewhere).
void ae_np_lan_set_broadcast_address(uint32_t address_host_order);
uint32_t ae_np_lan_broadcast_address();
// Test seam: every lobby datagram this process sends (the join probe's PING included) is offered to keep first and
// dropped when it answers false; null sends everything.
void ae_np_lan_set_send_filter(bool (*keep)(const char* text));
bool ae_np_lan_send_allowed(const char* text);
extern sockaddr_in g_lnch_lan_peers[AE_LAN_MAX_SEATS];
extern uint8_t g_lnch_lan_peer_ok[AE_LAN_MAX_SEATS];

// ---- Host and guest logic ----
void ae_np_lan_udp_pump();
void ae_np_lan_send_update_to_peers(const AeLanLobbyState& state);
// Handles one received datagram (the pump's dispatch); text is NUL-terminated and may be cut in place.
void ae_np_lan_handle_datagram(char* text, const sockaddr_in& from);

extern uint32_t g_lnch_lan_beacon_announce_ms;
extern uint32_t g_lnch_lan_join_pulse_ms;
extern uint32_t g_lnch_lan_session_id;
extern uint32_t g_lnch_lan_start_plan_session;
extern int32_t g_lnch_lan_guest_memcard_allow;
extern int32_t g_lnch_lan_guest_memcard_active;

// ---- Members ----
const char* ae_np_lan_local_player_id();
// Makes the next call draw a new id (a forked child must not share its parent's).
void ae_np_lan_forget_local_player_id();
int32_t ae_np_lan_seat_guest(AeLanLobbyState* state, const char* id, const char* name);
std::string ae_np_lan_unique_display_name(const AeLanLobbyState& state, const char* name, int32_t exclude);
bool ae_np_lan_swap_seats(int32_t a, int32_t b);
void ae_np_lan_host_seat_answer(const char* answerer_id, const char* asker_id, bool accept);
void ae_np_lan_clear_slot_bios(int32_t seat);
void ae_np_lan_store_slot_bios(int32_t seat, int32_t prefer_openbios, int32_t can_openbios, int32_t can_scph1001,
                               uint32_t crc);
void ae_np_lan_sync_local_slot_bios();
void ae_np_lan_sync_local_slot_memcard();
void ae_np_lan_send_memcard_offer_to_host();
void ae_np_lan_chat_push(const char* id, const char* name, const char* text, bool system);
void ae_np_lan_chat_announce(const char* name, const char* what);
// Cleans a chat line from a guest: at most 255 bytes, CR/LF to blanks, other control bytes dropped.
std::string ae_np_lan_clean_chat(const char* text);

struct AeLanSwap {
    uint8_t pending;
    char asker_id[48];
    char asker_name[64];
    int32_t asker_seat;
    int32_t outgoing;  // 0 none, 1 waiting, 2 swapped, -1 refused
};
extern AeLanSwap g_lnch_lan_swap;

struct AeLanChatEntry {
    char id[48];
    char name[64];
    char text[256];
    int32_t system;
};
constexpr int AE_LAN_CHAT_LINES = 64;
extern AeLanChatEntry g_lnch_lan_chat[AE_LAN_CHAT_LINES];
extern int32_t g_lnch_lan_chat_head;
extern int32_t g_lnch_lan_chat_count;
extern uint32_t g_lnch_lan_chat_seq;
extern uint32_t g_lnch_lan_chat_seq_base;

// ---- Discovery ----
struct AeLanDiscovered {
    char endpoint[64];
    char name[64];
    char game[64];
    int32_t members;
    int32_t slots;
    int32_t locked;
    int32_t latency_ms;
    int32_t input_delay;
    int32_t input_prediction;
    int32_t rollback;
    uint32_t session;
    uint32_t seen_ms;
};
constexpr int AE_LAN_DISCOVERED = 16;
extern AeLanDiscovered g_lnch_lan_discovered[AE_LAN_DISCOVERED];
extern int32_t g_lnch_lan_discovered_n;
extern int32_t g_lnch_lan_latency_ms;

void ae_np_lan_rescan();
void ae_np_lan_browse_start(uint32_t ms);
void ae_np_lan_browse_pump();
bool ae_np_lan_browse_open();
void ae_np_lan_file_promote_without_rtt();
bool ae_np_lan_list_visible();
void ae_np_lan_discovered_upsert(const AeLanDiscovered& entry);
// Reads one beacon into an entry (endpoint from the source and the beacon's port); false for a malformed beacon.
bool ae_np_lan_parse_beacon(char* text, const sockaddr_in& from, AeLanDiscovered* out);

// ---- Joining, starting, leaving ----
// Joins "lan:<endpoint>" (online rooms are the lobby client's): 0, -1 refused, -2 bad password, -3 unreachable.
int32_t ae_np_lan_join(const char* endpoint, const char* password);
// Starts hosting a LAN lobby at endpoint ("0.0.0.0:7777" when empty; port 0 takes any free port, and
// g_lnch_lan_endpoint then names the one taken): 0, or -4 when it cannot start.
int32_t ae_np_lan_create(const char* name, const char* endpoint, const char* password, int32_t seats);
// The host's start of the match: 0 sent, -1 refused.
int32_t ae_np_lan_request_start();
// The start reaches a guest by one datagram; a guest that missed it goes on sending its keep-alive JOIN. So the host
// keeps its lobby open after the start and answers each such JOIN with the START again, and hands the match over
// only when every seated guest has gone quiet (a launching guest stops its keep-alive), or after a time limit.
void ae_np_lan_note_start(const char* start_text);
void ae_np_lan_forget_start();
// True when no start of this host is waiting for its guests.
bool ae_np_lan_start_handed_over();
void ae_np_lan_leave();
void ae_np_lan_prepare_rematch();
