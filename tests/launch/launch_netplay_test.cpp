// The launcher's netplay back-end: the session-slot plan, the LAN lobby seen through the operation table (members,
// kick, move, chat, start and launch) and the hand-off query's answer file.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <thread>
#include <set>
#include <string>
#include <vector>

#include "host/host_files.h"
#include "launch/launch_bios.h"
#include "launch/launch_game_info.h"
#include "launch/launch_netplay.h"
#include "net/lan/lan_lobby.h"
#include "net/lobby/psx_lobby_client.h"
#include "net/np_match_settings.h"
#include "net/transport/qarn_platform.h"
#include "lobby_stand_in.h"
#include "lobby_room_caps.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

TEST(lobby_slot_plan, seats_become_session_slots_in_seat_order) {
    struct Case {
        int32_t seats[4];
        int count, host, local;
        bool local_is_host;
        int slot_count;
        uint32_t mask;
        int guests[3];
        int local_slot;
    } cases[] = {
        {{3, 1, 1, -1}, 4, 0, 3, false, 3, 7u, {1, 3, -1}, 2},
        {{0}, 1, 0, 0, true, 2, 3u, {-1, -1, -1}, 0},  // nobody but the host
        {{}, 0, 0, 5, false, 2, 3u, {-1, -1, -1}, -1},
        {{2, 0, 4, 1}, 4, 2, 1, false, 4, 15u, {0, 1, 4}, 2},
        {{1, 2}, 2, 0, 0, true, 3, 7u, {1, 2, -1}, 0},
    };
    for (const Case& c : cases) {
        AeSlotPlan plan;
        ae_np_plan_session_slots(c.seats, c.count, c.host, c.local, c.local_is_host, &plan);
        EXPECT_EQ(plan.slot_count, c.slot_count);
        EXPECT_EQ(plan.occupied_mask, c.mask);
        EXPECT_EQ(plan.local_slot, c.local_slot);
        EXPECT_EQ(plan.host_seat, c.host);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(plan.guest_seats[i], c.guests[i]) << i;
    }
}

// Whatever interfaces the machine has: entries already in the list stay first and are not repeated, nothing is listed
// twice, loopback and the any-address never are, and the table's address slots read the same list.
TEST(lobby_local_addresses, are_appended_once_in_a_list_the_address_slots_read) {
    ae_np_collect_local_addresses(nullptr);
    std::vector<KorviLauncherCNetplayLocalAddress> fresh;
    ae_np_collect_local_addresses(&fresh);
    KorviLauncherCNetplayLocalAddress mine{"192.0.2.7", "kept"};
    std::vector<KorviLauncherCNetplayLocalAddress> list{mine};
    if (!fresh.empty()) list.push_back(fresh.back());
    ae_np_collect_local_addresses(&list);
    ASSERT_EQ(list.size(), fresh.size() + 1);
    EXPECT_STREQ(list[0].address, "192.0.2.7");
    EXPECT_STREQ(list[0].label, "kept");
    std::set<std::string> seen;
    for (const auto& e : list) {
        in_addr parsed{};
        EXPECT_EQ(inet_pton(AF_INET, e.address, &parsed), 1) << e.address;
        EXPECT_NE(std::string(e.address).rfind("127.", 0), 0u) << e.address;
        EXPECT_STRNE(e.address, "0.0.0.0");
        EXPECT_TRUE(seen.insert(e.address).second) << e.address << " listed twice";
    }
    ae_np_collect_local_addresses(&list);
    EXPECT_EQ(list.size(), fresh.size() + 1);

    KorviLauncherCNetplayLocalAddress got{};
    for (size_t i = 0; i < fresh.size(); ++i) {
        ASSERT_EQ(ae_np_local_address_get(int(i), &got), 1);
        EXPECT_STREQ(got.address, fresh[i].address);
        EXPECT_STREQ(got.label, fresh[i].label);
    }
    EXPECT_EQ(ae_np_local_address_get(int(fresh.size()), &got), 0);
    EXPECT_EQ(ae_np_local_address_get(-1, &got), 0);
    char first[64];
    EXPECT_EQ(ae_np_local_ip(first, sizeof first), fresh.empty() ? 0 : 1);
    EXPECT_STREQ(first, fresh.empty() ? "Unavailable" : fresh[0].address);
}

// A hosted LAN lobby with guests written straight into its state file (no sockets on the guests' side).
struct HostedLobby {
    fs::path dir = vexlan_test::temp_dir("launch_netplay_lan");
    int port = -1;
    HostedLobby() {
        ae_np_lan_set_state_dir(dir);
        ae_np_lan_set_broadcast_address(INADDR_LOOPBACK);
        psx_lobby_set_display_name("Hosty");
        // Port 0: the lobby binds a free port itself, and the endpoint it gives back names it.
        char endpoint[96] = "0.0.0.0:0";
        EXPECT_EQ(ae_np_create("Room", endpoint, "", nullptr, 1, 4), 0);
        port = ae_np_lan_endpoint_port(endpoint);
        EXPECT_EQ(std::string(endpoint), "0.0.0.0:" + std::to_string(qarn_os_local_port(ae_np_lan_udp_socket())));
        ae_np_chat_count();  // the lobby page reads the chat every frame; entering the room starts it afresh
    }
    ~HostedLobby() {
        ae_np_leave();
        ae_np_lan_set_state_dir({});
    }
    void seat(int i, const char* name) {
        AeLanLobbyState s;
        ASSERT_TRUE(ae_np_read_lan_state(&s));
        s.seat_names[i] = name;
        s.seat_ids[i] = std::string("id-") + name;
        ae_np_lan_sync_legacy_names(&s);
        ASSERT_TRUE(ae_np_write_lan_state(s));
    }
};

TEST(lobby_backend_lan, members_kick_move_and_room_size) {
    g_lnch_game_players = 4;
    HostedLobby lobby;
    EXPECT_EQ(ae_np_in_lobby(), 1);
    EXPECT_EQ(ae_np_is_host(), 1);
    EXPECT_EQ(ae_np_lobby_max_slots(), 4);
    lobby.seat(2, "Cleo");
    ASSERT_EQ(ae_np_member_count(), 2);
    KorviLauncherCNetplayMember m{};
    ASSERT_EQ(ae_np_member_get(0, &m), 1);
    EXPECT_EQ(m.slot, 0);
    EXPECT_STREQ(m.name, "Hosty");
    EXPECT_EQ(m.is_host, 1);
    EXPECT_EQ(m.is_local, 1);
    ASSERT_EQ(ae_np_member_get(1, &m), 1);
    EXPECT_EQ(m.slot, 2);
    EXPECT_EQ(m.is_local, 0);
    EXPECT_EQ(m.latency_ms, -1);
    EXPECT_EQ(ae_np_member_get(2, &m), 0);

    // Kicking the host, an empty seat or seat -1 changes nothing.
    for (int seat : {0, 1, -1, 9}) EXPECT_EQ(ae_np_kick_member(seat), -1) << seat;
    EXPECT_EQ(ae_np_member_count(), 2);

    // Moving the host to seat 3 makes seat 3 the host seat.
    ASSERT_EQ(ae_np_move_member(0, 3), 0);
    AeLanLobbyState s;
    ASSERT_TRUE(ae_np_read_lan_state(&s));
    EXPECT_EQ(s.host_seat, 3);
    EXPECT_EQ(s.seat_names[3], "Hosty");
    EXPECT_EQ(ae_np_move_member(3, 3), -1);
    EXPECT_EQ(ae_np_move_member(0, 4), -1);

    ASSERT_EQ(ae_np_kick_member(2), 0);
    ASSERT_TRUE(ae_np_read_lan_state(&s));
    EXPECT_TRUE(s.seat_names[2].empty());
    EXPECT_EQ(ae_np_member_count(), 1);
    ASSERT_GE(ae_np_chat_count(), 1);
    KorviLauncherCNetplayChatMessage c{};
    ASSERT_EQ(ae_np_chat_get(ae_np_chat_count() - 1, &c), 1);
    EXPECT_STREQ(c.text, "Cleo was kicked.");
    EXPECT_EQ(c.system, 1);
}

// A guest on the host's machine reads the shared state file: its seat by its player id, else the seat it had while
// that is still named, else a seat with its display name; with none, or without the file, it is out of the lobby.
TEST(lobby_backend_lan, a_guest_on_the_same_machine_follows_the_shared_state) {
    g_lnch_game_players = 4;
    HostedLobby lobby;
    g_lnch_hosting_lan = false;  // this process now plays a guest that joined through the file
    g_lnch_joined_lan = true;
    g_lnch_remote_lan = false;
    psx_lobby_set_display_name("Dana");
    struct Case {
        const char* what;
        int id_seat, name_seat, other_seat;  // our player id, named "Dana", named "Eve" (-1 none)
        int remembered;
        int in_lobby, seat;
    } cases[] = {
        {"by player id", 2, 3, 1, 1, 1, 2},
        {"the seat it had, no longer named", -1, -1, 1, 2, 0, -1},
        {"by display name", -1, 3, 1, 0, 1, 3},  // the host's seat is never ours
        {"the seat it had while named", -1, 3, 1, 1, 1, 1},
        {"nothing matches", -1, -1, 1, 3, 0, -1},
    };
    for (const Case& c : cases) {
        AeLanLobbyState s;
        ASSERT_TRUE(ae_np_read_lan_state(&s));
        s.seat_ids[0] = "the host's own id";
        for (int i = 1; i < 4; ++i) s.seat_names[i].clear(), s.seat_ids[i].clear();
        if (c.id_seat >= 0) {
            s.seat_names[c.id_seat] = "Guest";
            s.seat_ids[c.id_seat] = ae_np_lan_local_player_id();
        }
        if (c.name_seat >= 0) s.seat_names[c.name_seat] = "Dana";
        if (c.other_seat >= 0) s.seat_names[c.other_seat] = "Eve";
        ae_np_lan_sync_legacy_names(&s);
        ASSERT_TRUE(ae_np_write_lan_state(s));
        g_lnch_joined_lan = true;
        g_lnch_lan_my_slot = c.remembered;
        EXPECT_EQ(ae_np_in_lobby(), c.in_lobby) << c.what;
        EXPECT_EQ(g_lnch_joined_lan, c.in_lobby == 1) << c.what;
        EXPECT_EQ(g_lnch_lan_my_slot, c.seat) << c.what;
    }
    g_lnch_joined_lan = true;
    g_lnch_lan_my_slot = 2;
    fs::remove(ae_np_lan_file());
    EXPECT_EQ(ae_np_in_lobby(), 0) << "the host's file is gone";
    EXPECT_FALSE(g_lnch_joined_lan);
    g_lnch_hosting_lan = true;  // the fixture's host leaves
}

// A guest over the network launches a started LAN lobby; with content negotiation only once it heard the start of
// the lobby's session and the lobby's caps read, which become the room's caps.
TEST(lobby_backend_lan, a_negotiating_guest_launches_with_the_caps_of_the_start_it_heard) {
    std::string caps_text;
    {
        PsxLobbyMatchCaps caps = room_caps(9, 12);
        char encoded[16384];
        ASSERT_EQ(psx_lobby_encode_match_caps(encoded, sizeof encoded, &caps), 1);
        caps_text = encoded;
    }
    struct Case {
        const char* what;
        int negotiation;
        uint32_t heard_session;
        std::string caps;
        int pending;
    } cases[] = {
        {"no negotiation", 0, 0, "", 1},
        {"the start of an older session", 1, 4, caps_text, 0},
        {"caps that do not read", 1, 5, "{\"v\":1}", 0},
        {"the lobby's start and caps", 1, 5, caps_text, 1},
    };
    for (const Case& c : cases) {
        psx_lobby_set_local_match_caps(nullptr);
        g_netplay_content_negotiation = c.negotiation;
        g_lnch_joined_lan = g_lnch_remote_lan = true;
        g_lnch_lan_endpoint = "127.0.0.1:7777";
        g_lnch_lan_my_slot = 1;
        g_lnch_remote_lan_state = AeLanLobbyState{};
        g_lnch_remote_lan_state.endpoint = g_lnch_lan_endpoint;
        g_lnch_remote_lan_state.started = true;
        g_lnch_remote_lan_state.session = 5;
        g_lnch_remote_lan_state.seat_names[0] = "Hosty";
        g_lnch_remote_lan_state.seat_names[1] = "Guest";
        g_lnch_remote_lan_state.match_caps = c.caps;
        g_lnch_lan_start_plan_session = c.heard_session;
        ae_np_set_session_bios_token("openbios", 0);
        EXPECT_EQ(ae_np_launch_pending(), c.pending) << c.what;
        KorviLauncherCNetplayLaunch launch{};
        EXPECT_EQ(ae_np_fill_launch(&launch), c.pending) << c.what;
        if (c.pending) {
            EXPECT_EQ(launch.session_id, 5) << c.what;
            EXPECT_STREQ(launch.peer, "127.0.0.1:7777") << c.what;
        }
        EXPECT_EQ(psx_lobby_match_caps()->valid, c.pending && c.negotiation) << c.what;
        if (c.pending && c.negotiation) {
            EXPECT_EQ(psx_lobby_match_caps()->input_delay, 9) << c.what;
        }
        ae_np_clear_launch_pending();
        ae_np_leave();
    }
    g_netplay_content_negotiation = 0;
    psx_lobby_set_local_match_caps(nullptr);
}

TEST(lobby_backend_lan, chat_is_cleaned_and_a_lone_host_cannot_start) {
    g_lnch_game_players = 2;
    HostedLobby lobby;
    EXPECT_EQ(ae_np_chat_send("\n"), -1);
    const int before = ae_np_chat_count();
    ASSERT_EQ(ae_np_chat_send("a\tb"), 0);
    ASSERT_EQ(ae_np_chat_count(), before + 1);
    KorviLauncherCNetplayChatMessage c{};
    ASSERT_EQ(ae_np_chat_get(before, &c), 1);
    EXPECT_STREQ(c.text, "ab");
    EXPECT_STREQ(c.name, "Hosty");
    EXPECT_EQ(c.own, 1);
    EXPECT_EQ(ae_np_chat_get(before + 1, &c), 0);

    EXPECT_EQ(ae_np_request_start(nullptr), -1);
    EXPECT_EQ(ae_np_launch_pending(), 0);

    // With a guest seated the start goes out and the host's own launch is ready at once.
    lobby.seat(1, "Gus");
    g_lnch_lobby_input_delay = 5;
    g_lnch_lobby_input_prediction = 9;
    ASSERT_EQ(ae_np_request_start(nullptr), 0);
    ASSERT_EQ(ae_np_launch_pending(), 1);
    KorviLauncherCNetplayLaunch l{};
    ASSERT_EQ(ae_np_fill_launch(&l), 1);
    EXPECT_EQ(l.valid, 1);
    EXPECT_EQ(l.local_slot, 0);
    EXPECT_EQ(l.input_player, -1);
    EXPECT_EQ(std::string(l.bind), "0.0.0.0:" + std::to_string(lobby.port));
    EXPECT_EQ(l.peer[0], 0);
    EXPECT_EQ(l.session_id, 2);
    EXPECT_EQ(l.input_delay, 5);
    EXPECT_EQ(l.input_prediction, 9);
    EXPECT_EQ(l.slot_count, 2);
    EXPECT_EQ(l.occupied_mask, 3u);
    EXPECT_EQ(l.wire_slots[0], 0);
    EXPECT_EQ(l.wire_slots[1], 1);
    EXPECT_EQ(l.wire_slots[2], -1);
    ae_np_clear_launch_pending();
    EXPECT_EQ(ae_np_fill_launch(&l), 0);
}

// The guest's first lobby frame: the host's welcome arrives in the pump before the page reads the chat for the first
// time, and must still be there when it does.
TEST(lobby_backend_lan, a_line_that_arrives_before_the_chat_is_first_read_is_kept) {
    ae_np_lan_set_state_dir(vexlan_test::temp_dir("launch_netplay_guest_chat"));
    psx_lobby_set_display_name("Gus");
    EXPECT_EQ(ae_np_chat_count(), 0);  // the launcher read the chat while in no room
    const int host = qarn_os_udp_open(0);
    ASSERT_GE(host, 0);
    sockaddr_in host_address{};
    socklen_t length = sizeof host_address;
    ASSERT_EQ(getsockname(host, reinterpret_cast<sockaddr*>(&host_address), &length), 0);
    // Seated at the host over the network (what a direct join leaves behind).
    g_lnch_joined_lan = g_lnch_remote_lan = true;
    g_lnch_lan_my_slot = 1;
    g_lnch_lan_endpoint = "127.0.0.1:" + std::to_string(ntohs(host_address.sin_port));
    g_lnch_remote_lan_state.endpoint = g_lnch_lan_endpoint;
    g_lnch_lan_join_pulse_ms = uint32_t(qarn_os_monotonic_ms()) - 1000;
    ae_np_pump();  // the keep-alive JOIN tells the host where the guest listens
    char buf[AE_LAN_RECV_BYTES];
    sockaddr_in guest{};
    int would_block = 0;
    ASSERT_GT(qarn_os_recvfrom(host, buf, sizeof buf - 1, &guest, &would_block), 0);
    static const char kChat[] = "VASK5 CHAT\nhid\nHosty\nwelcome Gus\n";
    qarn_os_sendto(host, kChat, sizeof kChat - 1, &guest);
    ae_np_pump();
    ASSERT_EQ(ae_np_chat_count(), 1);
    KorviLauncherCNetplayChatMessage c{};
    ASSERT_EQ(ae_np_chat_get(0, &c), 1);
    EXPECT_STREQ(c.name, "Hosty");
    EXPECT_STREQ(c.text, "welcome Gus");
    ae_np_leave();
    int closing = host;
    qarn_os_socket_destroy(&closing);
    ae_np_lan_set_state_dir({});
}


// The launcher's room list: the server's rooms first, then the LAN rooms; the scope keeps one kind only.
TEST(lobby_backend_rooms, the_servers_rooms_come_before_lan_rooms) {
    psx_lobby_disconnect();
    psx_lobby_set_game_identity("Game", "1.0");
    psx_lobby_handle_server_json(
        "{\"op\":\"lobby_list\",\"lobbies\":[{\"lobby_id\":\"r1\",\"name\":\"Ann\",\"game_name\":\"Game\","
        "\"game_version\":\"1.0\",\"player_count\":1,\"max_slots\":4,\"has_password\":true,\"host_country\":\"DE\"}]}");
    g_lnch_lan_discovered_n = 1;
    g_lnch_lan_discovered[0] = AeLanDiscovered{};
    std::strcpy(g_lnch_lan_discovered[0].endpoint, "10.0.0.9:7777");
    g_lnch_lan_discovered[0].seen_ms = uint32_t(qarn_os_monotonic_ms());
    struct Case {
        int32_t scope;
        std::vector<std::string> ids;
    } cases[] = {{0, {"r1", "lan:10.0.0.9:7777"}}, {1, {"lan:10.0.0.9:7777"}}, {2, {"r1"}}};
    for (const Case& c : cases) {
        g_lnch_list_scope = c.scope;
        std::vector<std::string> ids;
        for (int i = 0; i < ae_np_list_count(); ++i) {
            KorviLauncherCNetplayLobby room{};
            EXPECT_EQ(ae_np_list_get(i, &room), 1);
            ids.push_back(room.id);
            if (ids.back() == "r1") {
                EXPECT_EQ(room.seats, 4);
                EXPECT_EQ(room.locked, 1);
                EXPECT_EQ(room.latency_ms, -1);
                EXPECT_STREQ(room.country, "DE");
            }
        }
        EXPECT_EQ(ids, c.ids) << "scope " << c.scope;
    }
    g_lnch_list_scope = 0;
    g_lnch_lan_discovered_n = 0;
    psx_lobby_disconnect();
}

// An online room through the operation table: members with their offers, host and local marks and latencies, the room
// and server chats, spectators and the slots the launcher finds filled.
TEST(lobby_backend_online, members_chat_and_spectators_come_from_the_lobby_client) {
    psx_lobby_disconnect();
    const KorviLauncherCNetplayCallbacks* t = ae_np_callbacks();
    psx_lobby_handle_server_json("{\"op\":\"welcome\",\"player_id\":\"p2\"}");
    psx_lobby_handle_server_json(
        "{\"op\":\"joined\",\"lobby_id\":\"r1\",\"host_player_id\":\"p1\",\"player_count\":2,\"allow_spectators\":true,"
        "\"max_spectators\":2,\"spectator_count\":1,\"all_ready\":true,"
        "\"slots\":[{\"slot\":0,\"player_id\":\"p1\",\"display_name\":\"Ann\",\"ready\":true,\"country\":\"DE\","
        "\"bios_offer\":{\"prefer\":\"openbios\",\"can_scph1001\":true}},"
        "{\"slot\":1,\"player_id\":\"p2\",\"display_name\":\"Bo\",\"account\":\"acc2\","
        "\"memcard_offer\":{\"has_card\":true,\"share\":true}}],"
        "\"spectators\":[{\"slot\":64,\"player_id\":\"p3\",\"display_name\":\"Cy\"}]}");
    psx_lobby_handle_server_json("{\"op\":\"signal\",\"type\":102,\"from_player_id\":\"p1\",\"text\":\"48\"}");
    ASSERT_EQ(t->member_count(nullptr), 3);
    KorviLauncherCNetplayMember m{};
    ASSERT_EQ(t->member_get(nullptr, 0, &m), 1);
    EXPECT_STREQ(m.name, "Ann");
    EXPECT_EQ(m.is_host, 1);
    EXPECT_EQ(m.is_local, 0);
    EXPECT_EQ(m.ready, 1);
    EXPECT_EQ(m.latency_ms, 48);
    EXPECT_EQ(m.bios_offer_valid, 1);
    EXPECT_EQ(m.has_scph_dump, 1);
    EXPECT_EQ(m.bios_openbios, 1);
    EXPECT_STREQ(m.country, "DE");
    ASSERT_EQ(t->member_get(nullptr, 1, &m), 1);
    EXPECT_EQ(m.is_local, 1);
    EXPECT_EQ(m.is_host, 0);
    EXPECT_STREQ(m.account_id, "acc2");
    EXPECT_EQ(m.memcard_capable, 1);
    EXPECT_EQ(m.memcard_offered, 1);
    EXPECT_EQ(m.latency_ms, -1);  // our own seat
    ASSERT_EQ(t->member_get(nullptr, 2, &m), 1);
    EXPECT_EQ(m.spectator, 1);
    EXPECT_EQ(m.slot, 64);
    EXPECT_EQ(t->member_get(nullptr, 3, &m), 0);
    EXPECT_EQ(t->all_ready(nullptr), 0);  // only an update says everyone is ready
    EXPECT_EQ(t->local_ready(nullptr), 0);
    EXPECT_EQ(t->lobby_allow_spectators(nullptr), 1);
    EXPECT_EQ(t->lobby_max_spectators(nullptr), 2);
    EXPECT_EQ(t->spectator_slot(nullptr, 1), 65);
    EXPECT_EQ(t->host_can_spectate(nullptr), 0);
    EXPECT_EQ(t->kick_member(nullptr, 0), -1);  // a guest

    psx_lobby_handle_server_json("{\"op\":\"chat\",\"from_player_id\":\"p2\",\"from\":\"Bo\",\"mid\":\"m1\","
                                 "\"from_account\":\"acc2\",\"text\":\"hi\"}");
    psx_lobby_handle_server_json("{\"op\":\"server_chat\",\"from\":\"Di\",\"text\":\"lfg\"}");
    KorviLauncherCNetplayChatMessage c{};
    ASSERT_EQ(t->chat_count(nullptr), 1);
    ASSERT_EQ(t->chat_get(nullptr, 0, &c), 1);
    EXPECT_STREQ(c.message_id, "m1");
    EXPECT_STREQ(c.account_id, "acc2");
    EXPECT_EQ(c.own, 1);
    EXPECT_EQ(c.id, 1);
    ASSERT_EQ(t->server_chat_count(nullptr), 1);
    ASSERT_EQ(t->server_chat_get(nullptr, 0, &c), 1);
    EXPECT_STREQ(c.text, "lfg");
    EXPECT_EQ(t->server_chat_send(nullptr, "x"), -1);  // not connected
    EXPECT_EQ(t->online_count(nullptr), 0);

    // Every operation of slots 64 to 99 is offered but slot 89, which is never filled.
    const void* const* slots = reinterpret_cast<const void* const*>(t);
    for (int i = 64; i <= 99; ++i) EXPECT_EQ(slots[i] != nullptr, i != 89) << "slot " << i;
    psx_lobby_disconnect();
}

// Ann (p1) hosts, Bob (p2) sits in seat 1 with the BIOS offer given and a shared memory card.
std::string hosted_room(const std::string& bob_offer) {
    return "{\"op\":\"created\",\"lobby_id\":\"r1\",\"host_player_id\":\"p1\",\"slots\":[{\"slot\":0,\"player_id\":"
           "\"p1\",\"display_name\":\"Ann\"},{\"slot\":1,\"player_id\":\"p2\",\"display_name\":\"Bob\","
           "\"memcard_offer\":{\"has_card\":true,\"share\":true},\"bios_offer\":" + bob_offer + "}]}";
}

const char kOpenBiosOffer[] = "{\"prefer\":\"openbios\",\"can_openbios\":true}";
const char kDumpOnlyOffer[] = "{\"prefer\":\"scph1001\",\"can_openbios\":false,\"can_scph1001\":true,"
                              "\"retail_crc\":\"0a1b2c3d\"}";

// The host's start settles the session BIOS from the seats' offers and its own (OpenBIOS here, no retail dump): a
// guest who has only a dump refuses the start with the reason as the lobby's error.
TEST(lobby_backend_online, the_start_settles_the_session_bios_from_the_seats) {
    const KorviLauncherCNetplayCallbacks* t = ae_np_callbacks();
    struct Case {
        const char* bob;
        int accepted;
        const char* log;
    } cases[] = {
        {kOpenBiosOffer, 1, "vexlan: lobby settled session BIOS = openbios\n"},
        {kDumpOnlyOffer, 0, "vexlan: lobby start refused: A player has no usable BIOS dump"},
    };
    g_lnch_guest_memcard = 1;
    for (const Case& c : cases) {
        psx_lobby_disconnect();
        ae_np_set_session_bios_token("scph1001", 0x1234);
        psx_lobby_handle_server_json("{\"op\":\"welcome\",\"player_id\":\"p1\"}");
        psx_lobby_handle_server_json(hosted_room(c.bob).c_str());
        testing::internal::CaptureStdout();
        EXPECT_EQ(t->request_start(nullptr, nullptr), -1) << "settled or not, nothing goes out unconnected";
        const std::string log = testing::internal::GetCapturedStdout();
        EXPECT_NE(log.find(c.log), std::string::npos) << log;
        EXPECT_NE(log.find("vexlan: lobby guest memcard (P2 card as slot 2) = on\n"), std::string::npos) << log;
        EXPECT_STREQ(g_lnch_session_bios, c.accepted ? "openbios" : "");
        const char* error = t->last_error(nullptr);
        EXPECT_EQ(!error || !*error, c.accepted == 1) << error;
        EXPECT_EQ(psx_lobby_bios_offer()->set, 1);
    }
    psx_lobby_disconnect();
}

// The match settings: setters clamp and store; inside an online room the room's published caps rule the getters, and
// a guest there cannot change the guest-card rule.
TEST(lobby_backend_online, match_settings_clamp_and_follow_the_room_caps) {
    psx_lobby_disconnect();
    const KorviLauncherCNetplayCallbacks* t = ae_np_callbacks();
    struct Clamp {
        int (*set)(void*, int);
        int (*get)(void*);
        int value, stored;
    } clamps[] = {
        {t->input_delay_set, t->input_delay_get, 1, 2},        {t->input_delay_set, t->input_delay_get, 25, 20},
        {t->input_prediction_set, t->input_prediction_get, 1, 2}, {t->input_prediction_set, t->input_prediction_get, 40, 16},
        {t->force_turn_set, t->force_turn_get, 1, 1},          {t->force_input_relay_set, t->force_input_relay_get, 1, 1},
        {t->relay_host_set, t->relay_host_get, 5, 1},
        {t->relay_via_ice_set, t->relay_via_ice_get, 0, 0},
    };
    for (const Clamp& c : clamps) {
        ASSERT_NE(c.set, nullptr);
        EXPECT_EQ(c.set(nullptr, c.value), 0);
        EXPECT_EQ(c.get(nullptr), c.stored) << c.value;
    }
    PsxLobbyMatchCaps caps = room_caps(9, 40);
    caps.guest_memcard = 0;
    join_room_with_caps(caps);
    EXPECT_EQ(t->input_delay_get(nullptr), 9);
    EXPECT_EQ(t->input_prediction_get(nullptr), 16);
    EXPECT_EQ(t->force_turn_get(nullptr), 0);
    EXPECT_EQ(t->force_input_relay_get(nullptr), 0);
    EXPECT_EQ(t->relay_host_get(nullptr), 0) << "the room's caps relay through nobody";
    EXPECT_EQ(psx_lobby_relay_host_pref(), 1) << "the lobby client holds the player's choice";
    EXPECT_EQ(psx_lobby_relay_via_ice_pref(), 0);
    char status[256] = "x";
    EXPECT_EQ(t->relay_status(nullptr, status, sizeof status), 0) << status;
    EXPECT_STREQ(status, "");
    EXPECT_EQ(t->guest_memcard_get(nullptr), 0);
    EXPECT_EQ(t->guest_memcard_set(nullptr, 1), -1);
    EXPECT_EQ(g_lnch_lobby_input_delay, 20) << "the player's own setting stays";
    psx_lobby_disconnect();
    EXPECT_EQ(t->input_delay_get(nullptr), 20);
    t->force_turn_set(nullptr, 0);
    t->force_input_relay_set(nullptr, 0);
    t->relay_host_set(nullptr, 1);
    psx_lobby_set_relay_host_pref(1);
    t->relay_via_ice_set(nullptr, 1);
    t->input_delay_set(nullptr, 6);
    t->input_prediction_set(nullptr, 10);
    // Pads forced digital keep the multitap's analog choice off, whatever was chosen before.
    EXPECT_EQ(t->multitap_analog_set(nullptr, 1), 0);
    g_lnch_pads_forced_digital = true;
    EXPECT_EQ(t->multitap_analog_get(nullptr), 0);
    EXPECT_EQ(t->multitap_analog_set(nullptr, 1), 0);
    g_lnch_pads_forced_digital = false;
    EXPECT_EQ(g_lnch_lobby_multitap_analog, 0) << "stored off while forced";
}

// A room message with caps (delay 7, rollback, the guest card in use, a retail session BIOS) and the fields given.
std::string with_caps(const std::string& fields) {
    PsxLobbyMatchCaps caps = room_caps(7, 30);
    caps.rollback = 1;
    caps.guest_memcard = 1;
    caps.guest_memcard_active = 1;
    std::strcpy(caps.session_bios, "scph1001");
    caps.session_bios_crc = 0x37157331;
    char encoded[16384];
    EXPECT_EQ(psx_lobby_encode_match_caps(encoded, sizeof encoded, &caps), 1);
    std::string text = encoded;
    text.pop_back();
    return text + "," + fields + "}";
}

// The launch record of an online room: session slots from the room's seats in seat order, the caps' settings, and
// the refusals (no caps, a spectator without a relay slot).
TEST(lobby_backend_online, the_launch_record_follows_the_rooms_seats_and_caps) {
    const KorviLauncherCNetplayCallbacks* t = ae_np_callbacks();
    const std::string seats =
        "\"lobby_id\":\"r1\",\"host_player_id\":\"p1\",\"player_count\":3,\"max_slots\":4,\"slots\":[{\"slot\":0,"
        "\"player_id\":\"p1\"},{\"slot\":3,\"player_id\":\"p3\"},{\"slot\":1,\"player_id\":\"p2\"}],"
        "\"spectators\":[{\"slot\":64,\"player_id\":\"p4\"}]";
    const char* launch = "{\"op\":\"launch\",\"host_endpoint\":\"1.2.3.4:7000\",\"guest_endpoint\":\"1.2.3.4:7000\"}";
    psx_lobby_disconnect();
    psx_lobby_handle_server_json("{\"op\":\"welcome\",\"player_id\":\"p2\"}");
    psx_lobby_handle_server_json(("{\"op\":\"joined\"," + seats + "}").c_str());
    psx_lobby_handle_server_json(launch);
    KorviLauncherCNetplayLaunch l{};
    EXPECT_EQ(t->fill_launch(nullptr, &l), 0) << "no caps published";

    psx_lobby_handle_server_json(with_caps("\"op\":\"lobby_update\"," + seats).c_str());
    psx_lobby_handle_server_json(launch);
    ae_np_set_session_bios_token(nullptr, 0);
    testing::internal::CaptureStdout();
    ASSERT_EQ(t->fill_launch(nullptr, &l), 1);
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(l.local_slot, 1);
    EXPECT_EQ(l.slot_count, 3);
    EXPECT_EQ(l.seated_slots, 3);
    EXPECT_EQ(l.occupied_mask, 7u);
    EXPECT_EQ(l.wire_slots_present, 1);
    const int32_t wire[9] = {0, 1, 3, -1, -1, -1, -1, -1, -1};
    for (int i = 0; i < 9; ++i) EXPECT_EQ(l.wire_slots[i], wire[i]) << i;
    EXPECT_EQ(l.input_delay, 7);
    EXPECT_EQ(l.input_prediction, 16);
    EXPECT_EQ(l.rollback, 1);
    EXPECT_EQ(l.guest_card_active, 1);
    EXPECT_EQ(l.force_input_relay, 1);
    EXPECT_NE(log.find("force_input_relay inferred (host_endpoint==guest_endpoint=1.2.3.4:7000)"), std::string::npos);
    EXPECT_STREQ(g_lnch_session_bios, "scph1001");
    EXPECT_EQ(g_lnch_session_bios_crc, 0x37157331u);
    EXPECT_EQ(ae_np_launch_is_ice_hub(&l), 0) << "a launch on the server's relay";
    EXPECT_EQ(ae_np_launch_is_ice_hub(nullptr), 0);

    // The spectator in seat 64 of a room whose host published no relay base has no slot to watch from.
    psx_lobby_handle_server_json("{\"op\":\"welcome\",\"player_id\":\"p4\"}");
    psx_lobby_handle_server_json(with_caps("\"op\":\"lobby_update\"," + seats).c_str());
    testing::internal::CaptureStdout();
    EXPECT_EQ(t->fill_launch(nullptr, &l), 0);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("the host published no spectator relay slot"),
              std::string::npos);
    // Back in the room after the match: the launch and the settled BIOS are gone, the waiting room measures again.
    psx_lobby_handle_server_json(launch);
    ASSERT_EQ(psx_lobby_launch_pending(), 1);
    ae_np_set_session_bios_token("openbios", 0);
    ae_np_prepare_lobby_rematch();
    EXPECT_EQ(t->launch_pending(nullptr), 0);
    EXPECT_EQ(psx_lobby_launched(), 0);
    EXPECT_STREQ(g_lnch_session_bios, "");
    psx_lobby_disconnect();
}

std::string answer_for(const fs::path& dir, const std::string& query_text, bool write_query = true) {
    const fs::path query = dir / "query.json";
    if (write_query) vexlan_test::write_file(query.string(), std::vector<uint8_t>(query_text.begin(), query_text.end()));
    EXPECT_EQ(ae_np_answer_query(query.c_str(), nullptr, ""), 0);
    const auto bytes = vexlan_test::read_file((dir / "query.json.answer").string());
    return std::string(bytes.begin(), bytes.end());
}

TEST(lobby_handoff_query, answers_identity_and_refuses_other_queries) {
    const fs::path dir = vexlan_test::temp_dir("launch_netplay_query");
    const std::string refused = "{\"v\":1,\"engine\":\"vexlan\",\"handoff\":1,\"error\":\"unknown query\"}\n";
    EXPECT_EQ(answer_for(dir, "{\"handoff_query\":\"identify\"}"), refused);
    fs::remove(dir / "query.json");
    EXPECT_EQ(answer_for(dir, "", false), refused);

    // A disc that is not there: its check fails and says why, as a JSON string.
    const std::string identity =
        answer_for(dir, "{\"handoff_query\":\"identity\",\"handoff_disc\":\"" + (dir / "none.cue").string() + "\"}");
    EXPECT_EQ(identity.rfind("{\"v\":1,\"engine\":\"vexlan\",\"handoff\":1,\"join_fields\":{\"disc_fp\":\"", 0), 0u)
        << identity;
    EXPECT_NE(identity.find(",\"disc_ok\":false,\"disc_detail\":\""), std::string::npos) << identity;
    EXPECT_EQ(identity.back(), '\n');
    EXPECT_FALSE(fs::exists(dir / "query.json.answer.tmp"));

    // An answer that cannot be written is the non-zero result.
    EXPECT_EQ(ae_np_answer_query((dir / "missing" / "q.json").c_str(), nullptr, ""), 1);

    std::string escaped;
    ae_np_json_escaped(&escaped, "a\"b\\c\nd");
    EXPECT_EQ(escaped, "\"a\\\"b\\\\c d\"");
}

// The player's name and lobby URL go into the settings file as they are set; a file that does not load stays as it
// was, and without a known file nothing is written.
TEST(lobby_backend_identity, the_name_and_lobby_url_are_saved_in_the_settings_file) {
    const fs::path dir = vexlan_test::temp_dir("launch_netplay_identity");
    struct Case {
        const char* what;
        std::string before;  // empty: no file
        const char* name;
        std::string after;  // expected text in the file afterwards ("" when no file may exist)
    } cases[] = {
        {"kept with the other settings", "[launcher]\nskip_launcher = true\n", "Bea", "player_name = \"Bea\""},
        {"a file that does not load", "[launcher\nskip", "Bea", "[launcher\nskip"},
        {"no name given", "[launcher]\nskip_launcher = true\n", "", "skip_launcher = true"},
    };
    for (const Case& c : cases) {
        const fs::path file = dir / "settings.toml";
        vexlan_test::write_file(file.string(), std::vector<uint8_t>(c.before.begin(), c.before.end()));
        g_lnch_settings_path = file.string();
        ae_np_set_player_name(c.name);
        EXPECT_STREQ(ae_np_player_name(), c.name[0] ? c.name : "Player") << c.what;
        ae_np_set_lobby_url(c.name[0] ? "ws://lobby.test:9000/" : "");
        const auto bytes = vexlan_test::read_file(file.string());
        const std::string text(bytes.begin(), bytes.end());
        EXPECT_NE(text.find(c.after), std::string::npos) << c.what << "\n" << text;
        const bool saved = c.name[0] && c.before.find("[launcher]\n") == 0;
        EXPECT_EQ(text.find("lobby_url = \"ws://lobby.test:9000/\"") != std::string::npos, saved) << c.what << text;
        EXPECT_EQ(text.find("skip_launcher = true") != std::string::npos, c.before.find("skip_launcher") != std::string::npos)
            << c.what;
    }
    g_lnch_settings_path.clear();
    fs::remove(dir / "settings.toml");
    ae_np_set_player_name("Cid");
    EXPECT_FALSE(fs::exists(dir / "settings.toml")) << "no settings file is known";
    ae_np_set_lobby_url("");
}

// The public address through one plain HTTP GET: the request the service gets, and the first run of digits and dots
// of the reply's body.
TEST(lobby_backend_external_ip, one_get_and_the_address_in_the_reply_body) {
    const std::string long_run(70, '1');
    struct Case {
        std::string reply;
        int found;
        std::string address;
    } cases[] = {
        {"HTTP/1.1 200 OK\r\nContent-Length: 16\r\n\r\nip: 203.0.113.7\n", 1, "203.0.113.7"},
        {"198.51.100.23", 1, "198.51.100.23"},  // no header at all
        {"HTTP/1.1 200 OK\n\n  192.0.2.1 and 10.0.0.1", 1, "192.0.2.1"},
        {"HTTP/1.1 503 Unavailable\r\n\r\nbusy", 0, ""},
        {"HTTP/1.1 200 OK\r\n\r\n" + long_run, 1, long_run.substr(0, 63)},
    };
    for (const Case& c : cases) {
        char address[64] = "";
        EXPECT_EQ(ae_np_external_ip_parse(c.reply.c_str(), address, sizeof address), c.found) << c.reply;
        if (c.found) {
            EXPECT_EQ(std::string(address), c.address) << c.reply;
        }
    }

    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof at;
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    ASSERT_EQ(listen(listener, 1), 0);
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&at), &size), 0);
    const std::string port = std::to_string(ntohs(at.sin_port));
    std::string request;
    std::thread service([&] {
        const int peer = accept(listener, nullptr, nullptr);
        char text[512] = {};
        const ssize_t n = recv(peer, text, sizeof text - 1, 0);
        request.assign(text, n > 0 ? size_t(n) : 0);
        const char reply[] = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\nip: 203.0.113.7\n";
        send(peer, reply, sizeof reply - 1, MSG_NOSIGNAL);
        close(peer);
    });
    char address[64] = "";
    EXPECT_EQ(ae_np_external_ip_from("127.0.0.1", port.c_str(), address, sizeof address), 1);
    service.join();
    close(listener);
    EXPECT_STREQ(address, "203.0.113.7");
    EXPECT_EQ(request, "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: vexlan-netplay/1.0\r\nConnection: close\r\n\r\n");
    // Nobody listens there any more.
    EXPECT_EQ(ae_np_external_ip_from("127.0.0.1", port.c_str(), address, sizeof address), 0);
}

// Pumps the back-end until the condition holds; false when 20 s pass first.
bool backend_pump_until(const std::function<bool()>& done) {
    const uint64_t give_up = qarn_os_monotonic_ms() + 20000;
    while (!done()) {
        if (qarn_os_monotonic_ms() > give_up) return false;
        ae_np_pump();
        qarn_os_sleep_micros(2000);
    }
    return true;
}

KorviLauncherCNetplayMember own_seat() {
    KorviLauncherCNetplayMember m{};
    ae_np_member_get(0, &m);
    return m;
}

// In an online room the pump sends this player's ready with its offers (through the stand-in server): at once when
// nothing was sent yet or an offer changed, and again a second later when the server shows otherwise than the player
// chose; a player who said "not ready" stays so.
TEST(lobby_backend_pump, an_online_room_hears_the_players_ready_and_offers_again) {
    LobbyStandIn server;
    ASSERT_GT(server.port, 0) << "the stand-in server did not start";
    psx_lobby_disconnect();
    ae_np_set_lobby_url(server.url().c_str());
    EXPECT_EQ(std::string(ae_np_default_url()), server.url());
    psx_lobby_set_display_name("Ann");
    ASSERT_EQ(ae_np_connect(), 0);
    ASSERT_TRUE(backend_pump_until([] { return psx_lobby_player_id()[0] != 0; }));
    char endpoint[96] = "0.0.0.0:0";
    ASSERT_EQ(ae_np_create("Room", endpoint, "", nullptr, 0, 2), 0);
    // Nobody asked for ready: the pump sends it, with the BIOS offer.
    ASSERT_TRUE(backend_pump_until([] { return ae_np_in_lobby() && own_seat().ready && own_seat().bios_offer_valid; }));
    EXPECT_EQ(own_seat().memcard_capable, 0);

    // A memory-card offer the lobby client holds but has not sent goes out with the next ready.
    const PsxLobbyMemcardOffer card{1, 1, 1, 0};
    psx_lobby_set_memcard_offer(&card);
    ASSERT_TRUE(backend_pump_until([] { return own_seat().memcard_capable && own_seat().memcard_offered; }));

    // A player who says "not ready" stays so while the pump goes on past its once-a-second re-send.
    ASSERT_EQ(ae_np_set_ready(0), 0);
    ASSERT_TRUE(backend_pump_until([] { return !own_seat().ready; }));
    const uint64_t until = qarn_os_monotonic_ms() + 1300;
    bool ready_again = false;
    ASSERT_TRUE(backend_pump_until([&] {
        ready_again = ready_again || own_seat().ready;
        return qarn_os_monotonic_ms() > until;
    }));
    EXPECT_FALSE(ready_again);
    // A changed offer goes out with the chosen "not ready".
    const AeMemcardOffer saved_offer = g_lnch_memcard_offer;
    ae_np_memcard_offer_set(1, 0);
    ASSERT_TRUE(backend_pump_until([] { return own_seat().memcard_capable && !own_seat().memcard_offered; }));
    EXPECT_EQ(own_seat().ready, 0);
    // Saying ready again is heard.
    ASSERT_EQ(ae_np_set_ready(1), 0);
    ASSERT_TRUE(backend_pump_until([] { return own_seat().ready != 0; }));
    g_lnch_memcard_offer = saved_offer;

    ae_np_leave();
    psx_lobby_disconnect();
    psx_lobby_set_memcard_offer(nullptr);
    ae_np_set_lobby_url("");
}

// In an online room the pump offers the dump bios.cfg remembers, but reads it again only when the file (its size,
// modification time or inode) or bios.cfg changed: a pump with nothing changed does no reading.
TEST(lobby_backend_pump, the_bios_offer_is_read_again_only_when_the_dump_changed) {
    const fs::path dir = vexlan_test::temp_dir("launch_netplay_bios_offer");
    const std::string argv0 = g_lnch_argv0;
    const uint32_t registry_count = psx_bios_registry_count;
    g_lnch_argv0 = (dir / "game-exe").string();
    const uint32_t crcs[2] = {0x01234567u, 0x89abcdefu};
    PsxBiosImage images[2] = {};
    PsxBiosBackend backends[2] = {};
    for (int i = 0; i < 2; ++i) {
        images[i].size = kRetailBiosSize;
        images[i].crc32 = crcs[i];
        images[i].image_id = i ? "retail-b" : "retail-a";
        backends[i].image = &images[i];
        ASSERT_EQ(psx_bios_register(&backends[i]), 1);
    }
    auto dump = [](uint32_t crc) {
        std::vector<uint8_t> bytes(kRetailBiosSize, 0x5A);
        vexlan_test::force_crc32(bytes, crc);
        return bytes;
    };
    const fs::path bios = dir / "mine.bin";
    vexlan_test::write_file(bios, dump(crcs[0]));
    write_cached_path(g_lnch_argv0.c_str(), "bios.cfg", bios.string());
    psx_lobby_disconnect();
    psx_lobby_handle_server_json("{\"op\":\"welcome\",\"player_id\":\"p1\"}");
    psx_lobby_handle_server_json(hosted_room(kOpenBiosOffer).c_str());
    ASSERT_TRUE(ae_np_in_lobby());
    const PsxLobbyBiosOffer& offer = *psx_lobby_bios_offer();

    struct stat before {};
    ASSERT_EQ(::stat(bios.c_str(), &before), 0);
    timespec times[2] = {before.st_atim, before.st_mtim};
    struct Step {
        const char* what;
        std::function<void()> change;
        int32_t can_scph1001, prefer_openbios;
        uint32_t crc;
    } steps[] = {
        {"first pump reads the dump", [] {}, 1, 0, crcs[0]},
        {"rewritten in place, same size and time: not read again",
         [&] {
             vexlan_test::write_file(bios, dump(crcs[1]));
             ASSERT_EQ(utimensat(AT_FDCWD, bios.c_str(), times, 0), 0);
         },
         1, 0, crcs[0]},
        {"a new modification time: read again",
         [&] {
             times[1].tv_sec += 5;
             ASSERT_EQ(utimensat(AT_FDCWD, bios.c_str(), times, 0), 0);
         },
         1, 0, crcs[1]},
        {"bios.cfg forgets the dump", [&] { write_cached_path(g_lnch_argv0.c_str(), "bios.cfg", ""); }, 0, 1, 0},
        {"bios.cfg names it again", [&] { write_cached_path(g_lnch_argv0.c_str(), "bios.cfg", bios.string()); }, 1, 0,
         crcs[1]},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.change();
        for (int pump = 0; pump < 2; ++pump) {
            ae_np_pump();
            EXPECT_EQ(offer.set, 1);
            EXPECT_EQ(offer.can_scph1001, step.can_scph1001);
            EXPECT_EQ(offer.prefer_openbios, step.prefer_openbios);
            EXPECT_EQ(offer.retail_crc, step.crc);
        }
    }
    psx_lobby_disconnect();
    psx_lobby_clear_bios_offer();
    psx_bios_registry_count = registry_count;
    g_lnch_argv0 = argv0;
}

// A "settle" query replays the room of the launch record it carries, settles the BIOS there and answers the start
// that would go to the server; a record without a seat, or seats without a common BIOS, answer the reason.
TEST(lobby_handoff_query, settle_answers_the_start_for_the_replayed_room) {
    const fs::path dir = vexlan_test::temp_dir("launch_netplay_settle");
    const std::string head = "{\"handoff_query\":\"settle\",\"handoff_player_id\":\"p1\"";
    struct Case {
        std::string query;
        std::string expected;
    } cases[] = {
        {head + ",\"handoff_seat\":" + hosted_room(kOpenBiosOffer) + "}",
         ",\"start\":{\"op\":\"start\",\"match_caps\":{\"v\":1,"},
        {head + ",\"handoff_seat\":" + hosted_room(kDumpOnlyOffer) + "}",
         ",\"error\":\"A player has no usable BIOS dump"},
        {head + "}", ",\"error\":\"the launch record has no seat\"}\n"},
        {"{\"handoff_query\":\"settle\"}", ",\"error\":\"the launch record names no player\"}\n"},
    };
    for (const Case& c : cases) {
        psx_lobby_disconnect();
        testing::internal::CaptureStdout();
        const std::string answer = answer_for(dir, c.query);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(answer.rfind("{\"v\":1,\"engine\":\"vexlan\",\"handoff\":1,", 0), 0u) << answer;
        EXPECT_NE(answer.find(c.expected), std::string::npos) << answer;
    }
    const std::string accepted = answer_for(dir, cases[0].query);
    EXPECT_NE(accepted.find("\"session_bios\":\"openbios\""), std::string::npos) << accepted;
    EXPECT_NE(accepted.find("\"guest_memcard_active\":true"), std::string::npos) << accepted;

    // An identity answer carries the ready and start texts this player would send.
    const std::string identity = answer_for(dir, "{\"handoff_query\":\"identity\"}");
    EXPECT_NE(identity.find(",\"ready\":{\"op\":\"set_ready\",\"ready\":true,\"bios_offer\":{"), std::string::npos)
        << identity;
    EXPECT_NE(identity.find(",\"start\":{\"op\":\"start\",\"match_caps\":"), std::string::npos) << identity;

    // A launch record handed over through the table's slot.
    psx_lobby_disconnect();
    const KorviLauncherCNetplayCallbacks* t = ae_np_callbacks();
    char err[128] = "x";
    const std::string record = "{\"handoff_player_id\":\"p2\",\"handoff_seat\":{\"op\":\"joined\",\"lobby_id\":\"r1\","
                               "\"player_count\":2},\"handoff_launch\":{\"op\":\"launch\",\"host_endpoint\":"
                               "\"1.2.3.4:7000\",\"guest_endpoint\":\"5.6.7.8:7001\"}}";
    ASSERT_NE(t->ingest_launch, nullptr);
    EXPECT_EQ(t->ingest_launch(nullptr, record.c_str(), err, sizeof err), 0) << err;
    EXPECT_EQ(t->launch_pending(nullptr), 1);
    psx_lobby_disconnect();
}

}  // namespace
