// The online lobby client: its URL rule, the WebSocket handshake and frame rules against a server played by the
// test byte by byte, and two clients meeting through the scripted stand-in server (tests/net/lobby/lobby_stand_in.py).
#include "net/lobby/psx_lobby_client.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "net/psx_netplay.h"
#include "net/psx_netplay_internal.h"
#include "net/transport/qarn_host_ice.h"
#include "net/lobby/psx_lobby_internal.h"
#include "net/transport/qarn_host_relay.h"
#include "net/lan/qarn_lan_beacon.h"
#include "net/transport/qarn_address.h"
#include "net/transport/qarn_ice.h"
#include "net/transport/qarn_platform.h"
#include "tests/support/lobby_raw_server.h"
#include "tests/support/lobby_stand_in.h"
#include "tests/support/test_support.h"
#include "tests/support/turn_stand_in.h"
#include "../session_fixture.h"

namespace {

namespace fs = std::filesystem;

bool pump_until(const std::function<bool()>& done) { return lobby_pump_until(done); }

TEST(lobby_url, scheme_host_port_and_path) {
    struct Case {
        const char* url;
        int result;
        const char* host;
        int port;
        const char* path;
    };
    const Case cases[] = {{"wss://lobby.example:443/", -1, "", 0, ""},
                          {"ws://lobby.example:9000/lobby", 0, "lobby.example", 9000, "/lobby"},
                          {"lobby.example", 0, "lobby.example", 8765, "/"},
                          {"ws://[::1]:9000", 0, "[::1]:9000", 8765, "/"},
                          {"ws://h:x/", 0, "h", 0, "/"}};
    for (const Case& c : cases) {
        char host[128] = "", path[128] = "";
        int port = 0;
        EXPECT_EQ(psx_lobby_parse_ws_url(c.url, host, sizeof host, &port, path, sizeof path), c.result) << c.url;
        if (c.result != 0) continue;
        EXPECT_STREQ(host, c.host) << c.url;
        EXPECT_EQ(port, c.port) << c.url;
        EXPECT_STREQ(path, c.path) << c.url;
    }
    EXPECT_EQ(psx_lobby_connect("wss://secure.example/"), -1);
    EXPECT_EQ(psx_lobby_connecting(), 0);
    setenv("PSX_NET_LOBBY_URL", "", 1);
    EXPECT_EQ(std::string(psx_lobby_default_url()).rfind("ws://", 0), 0u);
    EXPECT_NE(std::string(psx_lobby_default_url()).find(":8765"), std::string::npos);
    setenv("PSX_NET_LOBBY_URL", "ws://127.0.0.1:1/", 1);
    EXPECT_STREQ(psx_lobby_default_url(), "ws://127.0.0.1:1/");
    unsetenv("PSX_NET_LOBBY_URL");

    char escaped[16];
    psx_lobby_json_escape("a\"b\\c\nd\x01", escaped, sizeof escaped);
    EXPECT_STREQ(escaped, "a\\\"b\\\\c\\nd");
    psx_lobby_json_escape("abcdefghijklmnopq", escaped, 8);
    EXPECT_STREQ(escaped, "abcdef");
}

// The server's room list as the client keeps it: only this game's rooms of this version (a room without a version
// is kept as "dev"), at most 32, and the players online of this game.
TEST(lobby_room_list, rows_are_filtered_to_this_game_and_version) {
    psx_lobby_disconnect();
    psx_lobby_set_game_identity("Game", "1.0");
    psx_lobby_handle_server_json(
        "{\"op\":\"lobby_list\",\"players\":[{\"display_name\":\"\"},{\"display_name\":\"Oz\",\"game_name\":\"Other\"},"
        "{\"display_name\":\"Ann\",\"game_name\":\"Game\",\"lobby_id\":\"r1\",\"hosting\":true},{\"display_name\":\"Bo\"}],"
        "\"lobbies\":[{\"lobby_id\":\"r1\",\"name\":\"Ann's \\\"room\\\"\",\"game_name\":\"Game\",\"game_version\":\"1.0\","
        "\"player_count\":1,\"max_slots\":4,\"has_password\":true,\"host_endpoint\":\"1.2.3.4:7777\","
        "\"lan_endpoints\":[\"10.0.0.2:7777\",\"\",\"10.0.0.3:7777\",5,\"10.0.0.4:7777\"],\"host_country\":\"DE\"},"
        "{\"lobby_id\":\"r2\",\"game_name\":\"Other\",\"game_version\":\"1.0\"},"
        "{\"lobby_id\":\"r3\",\"game_name\":\"Game\",\"game_version\":\"2.0\"},"
        "{\"lobby_id\":\"r4\",\"game_name\":\"Game\",\"name\":\"{[\\\"\"}]}");
    ASSERT_EQ(psx_lobby_list_count(), 2);
    PsxLobbyListRow row{};
    ASSERT_EQ(psx_lobby_list_get(0, &row), 1);
    EXPECT_STREQ(row.lobby_id, "r1");
    EXPECT_STREQ(row.name, "Ann's \"room\"");
    EXPECT_EQ(row.max_slots, 4);
    EXPECT_EQ(row.has_password, 1);
    EXPECT_EQ(row.rtt_ms, -1);
    ASSERT_EQ(row.lan_endpoint_count, 2);  // the empty one skipped, the number ends the array
    EXPECT_STREQ(row.lan_endpoints[1], "10.0.0.3:7777");
    ASSERT_EQ(psx_lobby_list_get(1, &row), 1);
    EXPECT_STREQ(row.lobby_id, "r4");
    EXPECT_STREQ(row.game_version, "dev");
    EXPECT_STREQ(row.name, "{[\"");
    EXPECT_EQ(row.max_slots, 2);
    EXPECT_EQ(psx_lobby_list_get(2, &row), 0);
    EXPECT_EQ(psx_lobby_list_get(0, nullptr), 0);
    ASSERT_EQ(psx_lobby_online_count(), 2);
    PsxLobbyOnlinePlayer player{};
    ASSERT_EQ(psx_lobby_online_get(0, &player), 1);
    EXPECT_STREQ(player.display_name, "Ann");
    EXPECT_EQ(player.hosting, 1);

    // A development build sees every version; the list holds 32 rooms at most.
    psx_lobby_set_game_identity("Game", "dev");
    std::string many = "{\"op\":\"lobby_list\",\"lobbies\":[";
    for (int i = 0; i < 40; ++i)
        many += std::string(i ? "," : "") + "{\"lobby_id\":\"x" + std::to_string(i) +
                "\",\"game_name\":\"Game\",\"game_version\":\"" + std::to_string(i) + "\"}";
    psx_lobby_handle_server_json((many + "]}").c_str());
    EXPECT_EQ(psx_lobby_list_count(), 32);
    EXPECT_EQ(psx_lobby_online_count(), 0);
    // A new connection starts with no rooms.
    psx_lobby_disconnect();
    EXPECT_EQ(psx_lobby_list_count(), 0);
}

TEST(lobby_transport, handshake_split_across_reads_and_frame_rules) {
    RawServer server;
    psx_lobby_set_display_name("Ann");
    psx_lobby_set_game_identity("Game", "1.0");
    ASSERT_EQ(psx_lobby_connect(("ws://127.0.0.1:" + std::to_string(server.port) + "/room").c_str()), 0);
    EXPECT_EQ(psx_lobby_connect("ws://127.0.0.1:1/"), 0);  // a second call while connecting starts nothing
    ASSERT_TRUE(server.accept_client());
    const std::string request = server.read_request();
    EXPECT_EQ(request.rfind("GET /room HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port) + "\r\n", 0), 0u)
        << request;
    EXPECT_NE(request.find("Sec-WebSocket-Version: 13\r\n"), std::string::npos);
    ASSERT_TRUE(pump_until([] { return psx_lobby_connected() == 1; }));

    // Requested before the upgrade answer: it waits in the queue.
    EXPECT_EQ(psx_lobby_leave(), 0);
    server.send_raw("HTTP/1.1 10");
    psx_lobby_pump();
    EXPECT_EQ(psx_lobby_ws_open(), 0);
    EXPECT_TRUE(server.client_texts().empty());
    // The rest of the answer and the first frame in one piece.
    server.send_raw("1 Switching Protocols\r\nUpgrade: websocket\r\n\r\n" +
                    server_frame("{\"op\":\"welcome\",\"player_id\":\"p7\"}"));
    psx_lobby_pump();
    ASSERT_EQ(psx_lobby_ws_open(), 1);
    EXPECT_STREQ(psx_lobby_player_id(), "p7");
    const std::vector<std::string> sent = server.client_texts();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0], "{\"op\":\"leave\"}");
    EXPECT_EQ(sent[1], "{\"op\":\"hello\",\"display_name\":\"Ann\",\"game_name\":\"Game\"}");
    // The list request and the TURN credentials request the welcome queued go out with the next pump.
    psx_lobby_pump();
    const std::vector<std::string> later = server.client_texts();
    ASSERT_EQ(later.size(), 2u);
    EXPECT_EQ(later[0].rfind("{\"op\":\"list\"", 0), 0u);
    EXPECT_EQ(later[1], "{\"op\":\"get_turn_credentials\"}");

    // Refused: a masked server frame, a 64-bit length, a text too long to hand on; then a ping gets no pong.
    struct Refused {
        const char* what;
        std::string bytes;
    };
    const std::string head = "{\"op\":\"welcome\",\"player_id\":\"p8\",\"pad\":\"";
    auto padded = [&head](size_t size) { return head + std::string(size - head.size() - 2, 'y') + "\"}"; };
    const Refused refused[] = {
        {"masked", server_frame("{\"op\":\"welcome\",\"player_id\":\"m1\"}", 1, true)},
        {"64-bit length", std::string("\x81\x7f") + std::string(8, '\0') + "{\"op\":\"welcome\",\"player_id\":\"m2\"}"},
        {"oversized text", server_frame(padded(17807))},
        {"ping", server_frame("{\"op\":\"welcome\",\"player_id\":\"m4\"}", 9)},
    };
    for (const Refused& r : refused) {
        server.send_raw(r.bytes);
        psx_lobby_pump();
        EXPECT_STREQ(psx_lobby_player_id(), "p7") << r.what;
        EXPECT_EQ(psx_lobby_connected(), 1) << r.what;
        EXPECT_TRUE(server.client_texts().empty()) << r.what;
    }
    // The largest text frame handed on.
    const std::string largest = padded(17806);
    ASSERT_EQ(largest.size(), 17806u);
    server.send_raw(server_frame(largest));
    ASSERT_TRUE(pump_until([] { return std::strcmp(psx_lobby_player_id(), "p8") == 0; }));
    server.client_texts();

    // A close frame disconnects; the identity stays, the server's player id goes.
    server.send_raw(server_frame("", 8));
    psx_lobby_pump();
    EXPECT_EQ(psx_lobby_connected(), 0);
    EXPECT_STREQ(psx_lobby_display_name(), "Ann");
    EXPECT_STREQ(psx_lobby_player_id(), "");
}

TEST(lobby_transport, an_answer_without_101_disconnects) {
    RawServer server;
    ASSERT_EQ(psx_lobby_connect(("127.0.0.1:" + std::to_string(server.port)).c_str()), 0);
    ASSERT_TRUE(server.accept_client());
    server.read_request();
    ASSERT_TRUE(pump_until([] { return psx_lobby_connected() == 1; }));
    server.send_raw("HTTP/1.1 403 Forbidden\r\n\r\n");
    ASSERT_TRUE(pump_until([] { return psx_lobby_connected() == 0; }));
    EXPECT_EQ(psx_lobby_ws_open(), 0);
}

// Connects as "Ann" of "Game" 1.0 to the server the test plays, through its welcome as p1, with nothing left unread.
void connect_as_ann(RawServer& server) {
    psx_lobby_set_display_name("Ann");
    psx_lobby_set_game_identity("Game", "1.0");
    server.connect_client("p1");
}

// Launch messages against rooms entered through a connection (so the create or join stored its bind): the
// decision, its refusal code and the endpoints the session is given.
TEST(lobby_launch, launch_messages_decide_accept_or_refuse) {
    RawServer server;
    connect_as_ann(server);
    struct Case {
        const char* name;
        bool host;
        int players;
        const char* launch;
        const char* error;  // "" accepted
        const char* peer_bind;
        const char* peer;
    } cases[] = {
        {"guest, host relay without a host endpoint", false, 2, "\"transport\":\"host\"", "missing_endpoints",
         "0.0.0.0:7001", ""},
        {"guest, direct", false, 2, "\"host_endpoint\":\"1.2.3.4:7000\",\"guest_endpoint\":\"5.6.7.8:7001\"", "",
         "0.0.0.0:7001", "1.2.3.4:7000"},
        {"host of four, host relay without a guest endpoint", true, 4,
         "\"transport\":\"host\",\"host_endpoint\":\"1.2.3.4:7000\"", "", "0.0.0.0:7000", ""},
        {"host of two, host relay without a guest endpoint", true, 2,
         "\"transport\":\"host\",\"host_endpoint\":\"1.2.3.4:7000\"", "missing_endpoints", "0.0.0.0:7000", ""},
        {"ice_p2p without the server's relay", true, 2, "\"transport\":\"ice_p2p\"", "sfu_required", "0.0.0.0:7000",
         ""},
        {"ice", false, 2, "\"transport\":\"ice\"", "", "0.0.0.0:7001", ""},
        {"the server relays: both endpoints one address", false, 2,
         "\"host_endpoint\":\"9.9.9.9:4000\",\"guest_endpoint\":\"9.9.9.9:4000\"", "", "0.0.0.0:0", "9.9.9.9:4000"},
        {"a relay endpoint stands for both", true, 2, "\"relay_endpoint\":\"10.1.2.3:5000\"", "", "0.0.0.0:0",
         "10.1.2.3:5000"},
    };
    for (const Case& c : cases) {
        psx_lobby_leave();
        const std::string room = "\"lobby_id\":\"r1\",\"player_count\":" + std::to_string(c.players) +
                                 ",\"max_slots\":" + std::to_string(c.players) + "}";
        if (c.host) {
            ASSERT_EQ(psx_lobby_create("Room", "Game", "1.0", "", "0.0.0.0:7000"), 0);
            psx_lobby_handle_server_json(("{\"op\":\"created\"," + room).c_str());
        } else {
            ASSERT_EQ(psx_lobby_join("r1", "", "0.0.0.0:7001"), 0);
            psx_lobby_handle_server_json(("{\"op\":\"joined\"," + room).c_str());
        }
        psx_lobby_handle_server_json(("{\"op\":\"launch\"," + std::string(c.launch) + "}").c_str());
        const PsxLobbyJoinInfo* j = psx_lobby_join_info();
        EXPECT_STREQ(j->error, c.error) << c.name;
        EXPECT_EQ(psx_lobby_launch_pending(), c.error[0] ? 0 : 1) << c.name;
        EXPECT_STREQ(j->peer_bind, c.peer_bind) << c.name;
        EXPECT_STREQ(j->peer_endpoint, c.peer) << c.name;
        server.client_texts();
    }
    psx_lobby_disconnect();
}

// A launch record file: what it must name, the room it replays even when it fails, and the relay endpoint a server
// on its own loopback names, rewritten to the address the record says the server was reached at.
TEST(lobby_launch, a_launch_record_replays_the_room_and_its_launch) {
    const std::string seat =
        "{\"op\":\"created\",\"lobby_id\":\"r9\",\"max_slots\":2,\"slots\":[{\"slot\":0,\"player_id\":\"p1\","
        "\"display_name\":\"Ann \\\"A\\\" {x}\"},{\"slot\":1,\"player_id\":\"p2\",\"display_name\":\"Bob\"}]}";
    auto record = [&seat](const std::string& server_ip, const std::string& extra) {
        return "{\"handoff_player_id\":\"p1\",\"handoff_lobby_url\":\"ws://lobby.example:8765/x\","
               "\"handoff_server_ip\":\"" + server_ip + "\",\"handoff_seat\":" + seat + extra + "}";
    };
    char err[256];
    struct Refusal {
        std::string record;
        const char* error;
        int in_room;
    } refusals[] = {
        {"{\"handoff_seat\":" + seat + "}", "the launch record names no player", 0},
        {"{\"handoff_player_id\":\"p1\",\"handoff_seat\":\"x\"}", "the launch record has no seat", 0},
        {"{\"handoff_player_id\":\"p1\",\"handoff_seat\":{\"op\":\"created\",\"x\":{}", "the launch record has no seat", 0},
        {record("203.0.113.5", ""), "the launch record has no launch", 1},
        {record("203.0.113.5", ",\"handoff_launch\":{\"op\":\"launch\",\"transport\":\"host\"}"),
         "the match could not be joined: missing_endpoints", 1},
    };
    for (const Refusal& r : refusals) {
        psx_lobby_disconnect();
        EXPECT_EQ(psx_lobby_ingest_record(r.record.c_str(), err, sizeof err), -1) << r.record;
        EXPECT_STREQ(err, r.error) << r.record;
        EXPECT_EQ(psx_lobby_in_lobby(), r.in_room) << r.record;
        EXPECT_EQ(psx_lobby_handoff_active(), 0);
    }
    EXPECT_EQ(psx_lobby_replay_room(nullptr, err, sizeof err), -1);

    struct Rewrite {
        const char* server_ip;
        const char* relay;
        const char* expected;
    } rewrites[] = {
        {"203.0.113.5", "127.0.0.1:9000", "lobby.example:9000"},  // public server: the URL's host
        {"192.168.1.20", "127.0.0.1:9000", "192.168.1.20:9000"},  // a LAN server: its address
        {"192.168.1.20", "10.0.0.5:9000", "10.0.0.5:9000"},       // a private relay is kept
        {"203.0.113.5", "198.51.100.7:9000", "198.51.100.7:9000"},
    };
    for (const Rewrite& w : rewrites) {
        psx_lobby_disconnect();
        const std::string r = record(w.server_ip, std::string(",\"handoff_launch\":{\"op\":\"launch\",") +
                                                      "\"transport\":\"direct\",\"relay_endpoint\":\"" + w.relay +
                                                      "\",\"player_count\":2}");
        ASSERT_EQ(psx_lobby_ingest_record(r.c_str(), err, sizeof err), 0) << err;
        const PsxLobbyJoinInfo* j = psx_lobby_join_info();
        EXPECT_STREQ(j->host_endpoint, w.expected) << w.relay << " via " << w.server_ip;
        EXPECT_STREQ(j->guest_endpoint, w.expected);
        EXPECT_STREQ(j->peer_endpoint, w.expected);
        EXPECT_STREQ(j->lobby_id, "r9");
        EXPECT_EQ(psx_lobby_match_caps()->force_input_relay, 1);
        EXPECT_STREQ(psx_lobby_player_id(), "p1");
        EXPECT_EQ(psx_lobby_is_host(), 1);
        EXPECT_EQ(psx_lobby_member_count(), 2);
        EXPECT_EQ(psx_lobby_handoff_active(), 1);
    }
    psx_lobby_disconnect();
}

// A launch through the host's ICE hub takes the links the waiting room connected; without them it is refused and the
// hand-over names who is missing.
TEST(lobby_launch, a_hub_launch_needs_every_guest_connected_over_ice) {
    const char* hub_launch = "{\"op\":\"launch\",\"transport\":\"host\",\"relay_via\":\"ice\",\"player_count\":2}";
    struct Case {
        const char* name;
        const char* slots;
        bool pumped;  // the pump made the host-side ICE state
        const char* error;
    } cases[] = {
        {"no ICE state", ",{\"slot\":1,\"player_id\":\"p2\",\"display_name\":\"Bob\"}", false,
         "no ICE agents exist (this build cannot run ICE, or the room was not seated)"},
        {"a guest not connected", ",{\"slot\":1,\"player_id\":\"p2\",\"display_name\":\"Bob\"}", true,
         "\"Bob\" (seat 1) is not connected over ICE"},
        {"a guest without a name", ",{\"slot\":2,\"player_id\":\"p2\"}", true,
         "\"p2\" (seat 2) is not connected over ICE"},
        {"nobody else", "", true, "no guest is seated"},
        {"a spectator", "],\"spectators\":[{\"slot\":64,\"player_id\":\"p3\",\"display_name\":\"Cy\"}", true,
         "\"Cy\" is a spectator; spectators are not on the ICE host-relay path"},
    };
    for (const Case& c : cases) {
        psx_lobby_disconnect();
        if (c.pumped) psx_lobby_pump();
        psx_lobby_handle_server_json("{\"op\":\"welcome\",\"player_id\":\"p1\"}");
        psx_lobby_handle_server_json(
            (std::string("{\"op\":\"created\",\"lobby_id\":\"r1\",\"slots\":[{\"slot\":0,\"player_id\":\"p1\","
                         "\"display_name\":\"Ann\"}") + c.slots + "]}").c_str());
        testing::internal::CaptureStderr();
        psx_lobby_handle_server_json(hub_launch);
        const std::string log = testing::internal::GetCapturedStderr();
        const PsxLobbyJoinInfo* j = psx_lobby_join_info();
        EXPECT_EQ(j->ice_hub, 1) << c.name;
        EXPECT_STREQ(j->error, "ice_not_connected") << c.name;
        EXPECT_EQ(psx_lobby_launch_pending(), 0) << c.name;
        EXPECT_STREQ(psx_lobby_ice_launch_error(), c.error) << c.name;
        EXPECT_NE(log.find(std::string("psx_lobby: launch refused - ") + c.error), std::string::npos) << log;
        PsxLobbyIceHubSeat seats[8];
        EXPECT_EQ(psx_lobby_ice_take_hub(seats, 8), -1);
        EXPECT_STREQ(psx_lobby_ice_launch_error(), c.error) << "a taker keeps the launch's reason";
    }
    PsxLobbyIceHubSeat seats[8];
    EXPECT_EQ(psx_lobby_ice_take_hub(nullptr, 8), -1);
    EXPECT_EQ(psx_lobby_ice_take_hub(seats, 0), -1);
    psx_lobby_handle_server_json("{\"op\":\"left\"}");  // a room reset forgets the reason
    EXPECT_EQ(psx_lobby_ice_take_hub(seats, 8), -1);
    EXPECT_STREQ(psx_lobby_ice_launch_error(), "no ICE hub handover is pending");
    psx_lobby_handle_server_json("{\"op\":\"left\"}");
    EXPECT_EQ(psx_lobby_ice_take_guest_agent(), nullptr);
    EXPECT_STREQ(psx_lobby_ice_launch_error(), "no ICE guest handover is pending");
    psx_lobby_disconnect();
}

// The session BIOS from the seats' offers and the local player's own, which speaks last for the local seat.
TEST(lobby_launch, the_session_bios_is_settled_from_the_seats_offers) {
    const std::string openbios = "\"bios_offer\":{\"prefer\":\"openbios\",\"can_openbios\":true}";
    const std::string dump_a = "\"bios_offer\":{\"prefer\":\"scph1001\",\"can_openbios\":false,"
                               "\"can_scph1001\":true,\"retail_crc\":\"37157331\"}";
    const std::string dump_b = "\"bios_offer\":{\"prefer\":\"scph1001\",\"can_openbios\":false,"
                               "\"can_scph1001\":true,\"retail_crc\":\"0a1b2c3d\"}";
    struct Case {
        const char* name;
        std::string host_offer, guest_offer;
        int local_offer;  // -1 none, 0 OpenBIOS, 1 dump A
        int result;
        const char* token;
        uint32_t crc;
    } cases[] = {
        {"seats without offers", "", "", -1, 1, "", 0},
        {"everyone has OpenBIOS", openbios, openbios, -1, 0, "openbios", 0},
        {"one shared dump, no OpenBIOS", dump_a, dump_a, -1, 0, "scph1001", 0x37157331},
        {"two different dumps", dump_a, dump_b, -1, 1, "", 0},
        {"the local offer replaces the local seat's", dump_a, dump_b, 1, 0, "scph1001", 0x37157331},
    };
    for (const Case& c : cases) {
        psx_lobby_disconnect();
        psx_lobby_handle_server_json("{\"op\":\"welcome\",\"player_id\":\"p2\"}");
        psx_lobby_handle_server_json(
            ("{\"op\":\"joined\",\"lobby_id\":\"r1\",\"host_player_id\":\"p1\",\"slots\":[{\"slot\":0,"
             "\"player_id\":\"p1\",\"display_name\":\"Ann\"" + (c.host_offer.empty() ? "" : "," + c.host_offer) +
             "},{\"slot\":1,\"player_id\":\"p2\",\"display_name\":\"Bob\"" +
             (c.guest_offer.empty() ? "" : "," + c.guest_offer) + "}]}").c_str());
        if (c.local_offer == 0) psx_lobby_set_bios_offer(1, 0, 1, 0);
        if (c.local_offer == 1) psx_lobby_set_bios_offer(0, 1, 0, 0x37157331);
        char token[16] = "x", refusal[192] = "x";
        uint32_t crc = 7;
        EXPECT_EQ(psx_lobby_settle_session_bios(token, sizeof token, &crc, refusal, sizeof refusal), c.result)
            << c.name;
        EXPECT_STREQ(token, c.token) << c.name;
        EXPECT_EQ(crc, c.crc) << c.name;
        EXPECT_EQ(refusal[0] != 0, c.result == 1) << c.name << ": " << refusal;
        psx_lobby_clear_bios_offer();
    }
    // Nobody seated and no offer of our own: an empty list agrees on OpenBIOS.
    psx_lobby_disconnect();
    char token[16];
    uint32_t crc = 7;
    EXPECT_EQ(psx_lobby_settle_session_bios(token, sizeof token, &crc, nullptr, 0), 0);
    EXPECT_STREQ(token, "openbios");
    EXPECT_EQ(crc, 0u);
    char small[8];
    EXPECT_EQ(psx_lobby_settle_session_bios(small, sizeof small, nullptr, nullptr, 0), -1);
    EXPECT_EQ(psx_lobby_settle_session_bios(nullptr, 16, nullptr, nullptr, 0), -1);
    psx_lobby_disconnect();
}

// A room message carrying caps that relay through the host (over ICE when asked).
std::string room_with_caps(const std::string& op, const std::string& fields, bool via_ice) {
    PsxLobbyMatchCaps caps{};
    caps.valid = 1;
    caps.aspect_num = 4;
    caps.aspect_den = 3;
    caps.input_delay = 6;
    caps.input_prediction = 10;
    caps.relay_host = 1;
    psx_lobby_set_relay_via_ice_pref(via_ice ? 1 : 0);
    char encoded[16384];
    EXPECT_EQ(psx_lobby_encode_match_caps(encoded, sizeof encoded, &caps), 1);
    psx_lobby_set_relay_via_ice_pref(1);
    std::string text = encoded;
    text.pop_back();
    return text + ",\"op\":\"" + op + "\"," + fields + "}";
}

// While a room relays through its host over ICE, the pump runs the host-side ICE towards the seated players (the
// host: every other player; a guest: the host, once the host is seated), and ICE signals count only from seated
// players; the host relay never runs for a host whose bind has no port.
TEST(lobby_services, host_side_ice_follows_the_room_and_its_seats) {
    setenv("QARN_HOST_ICE_NO_STUN", "1", 1);
    RawServer server;
    connect_as_ann(server);
    const std::string seats =
        "\"lobby_id\":\"r1\",\"host_player_id\":\"p1\",\"slots\":[{\"slot\":0,\"player_id\":\"p1\",\"display_name\":"
        "\"Ann\"},{\"slot\":1,\"player_id\":\"p2\",\"display_name\":\"Bob\"}],\"spectators\":[{\"slot\":64,"
        "\"player_id\":\"p3\",\"display_name\":\"Cy\"}]";
    ASSERT_EQ(psx_lobby_create("Room", "Game", "1.0", "", "0.0.0.0:7000"), 0);
    psx_lobby_handle_server_json(room_with_caps("created", seats, true).c_str());
    psx_lobby_pump();
    QarnHostIceStatus status{};
    ASSERT_EQ(psx_lobby_host_ice_status(&status), 1);
    EXPECT_EQ(status.mode, 1);
    ASSERT_EQ(status.rows, 1) << "the spectator has no link";
    EXPECT_STREQ(status.row[0].id, "p2");
    EXPECT_EQ(status.row[0].seat, 1);
    EXPECT_EQ(psx_lobby_host_ice_status(nullptr), 0);

    struct Sender {
        const char* id;
        bool refused;
    } senders[] = {{"p3", true}, {"p9", true}, {"", true}, {"p2", false}};
    for (const Sender& who : senders) {
        testing::internal::CaptureStderr();
        psx_lobby_handle_server_json((std::string("{\"op\":\"signal\",\"type\":135,\"flag\":0,\"from_player_id\":\"") +
                                      who.id + "\",\"text\":\"\"}").c_str());
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(log.find("host-ice signal from \"" + std::string(who.id) + "\" refused (not a seated player)") !=
                      std::string::npos,
                  who.refused)
            << who.id << ": " << log;
    }
    // An ICE signal of the waiting room never lands in the match's queue, even while it accepts signals.
    psx_lobby_set_ice_signal_accept(1);
    psx_lobby_handle_server_json("{\"op\":\"signal\",\"type\":133,\"from_player_id\":\"p2\",\"text\":\"c\"}");
    EXPECT_EQ(psx_lobby_poll_signal(nullptr, nullptr, nullptr, 0), 0);
    psx_lobby_set_ice_signal_accept(0);

    // A launch that is pending stops the links; so does a room whose caps leave ICE out.
    psx_lobby_handle_server_json("{\"op\":\"launch\",\"transport\":\"host\",\"host_endpoint\":\"1.2.3.4:7000\","
                                 "\"player_count\":3}");
    ASSERT_EQ(psx_lobby_launch_pending(), 1);
    psx_lobby_pump();
    EXPECT_EQ(psx_lobby_host_ice_status(&status), 0);
    psx_lobby_clear_launch_pending();
    psx_lobby_resume_waiting_room_rtt();
    psx_lobby_pump();
    EXPECT_EQ(psx_lobby_host_ice_status(&status), 0) << "that launch's caps relay without ICE";
    psx_lobby_handle_server_json(room_with_caps("lobby_update", seats, true).c_str());
    psx_lobby_pump();
    EXPECT_EQ(psx_lobby_host_ice_status(&status), 1);
    server.client_texts();

    // A guest links to the host only when the host has a seat.
    struct Guest {
        const char* host_id;
        int mode;
    } guests[] = {{"p2", 2}, {"p7", 0}};
    for (const Guest& g : guests) {
        psx_lobby_leave();
        ASSERT_EQ(psx_lobby_join("r1", "", "0.0.0.0:7001"), 0);
        const std::string joined = std::string("\"lobby_id\":\"r1\",\"host_player_id\":\"") + g.host_id +
                                   "\",\"slots\":[{\"slot\":0,\"player_id\":\"p2\",\"display_name\":\"Bob\"},"
                                   "{\"slot\":1,\"player_id\":\"p1\",\"display_name\":\"Ann\"}]";
        psx_lobby_handle_server_json(room_with_caps("joined", joined, true).c_str());
        psx_lobby_pump();
        psx_lobby_host_ice_status(&status);
        EXPECT_EQ(status.mode, g.mode) << "host " << g.host_id;
        server.client_texts();
    }

    // Relayed through the host without ICE: a host bind without a port keeps the relay off.
    psx_lobby_leave();
    ASSERT_EQ(psx_lobby_create("Room", "Game", "1.0", "", "0.0.0.0"), 0);
    psx_lobby_handle_server_json(room_with_caps("created", seats, false).c_str());
    ASSERT_EQ(psx_lobby_match_caps()->relay_host, 1);
    psx_lobby_pump();
    QarnHostRelayStatus relay{};
    EXPECT_EQ(psx_lobby_host_relay_status(&relay), 0);
    EXPECT_EQ(psx_lobby_host_ice_status(&status), 0);
    psx_lobby_disconnect();
    unsetenv("QARN_HOST_ICE_NO_STUN");
}

// A room of 9 player seats and 4 spectators, read without a connection: the seats, the spectator settings, the local
// player's record and the round trips members report.
TEST(lobby_seats, room_messages_fill_seats_spectators_and_latencies) {
    psx_lobby_disconnect();
    psx_lobby_handle_server_json("{\"op\":\"welcome\",\"player_id\":\"p3\"}");
    std::string slots;
    for (int i = 0; i < 9; ++i)
        slots += std::string(i ? "," : "") + "{\"slot\":" + std::to_string(i) + ",\"player_id\":\"p" +
                 std::to_string(i) + "\",\"display_name\":\"N" + std::to_string(i) + "\",\"ready\":" +
                 (i == 3 ? "true" : "false") + "}";
    // Seat 1 carries both offers; the second spectator has no "slot" and takes its index in the list.
    slots.replace(slots.find("\"ready\":false", slots.find("\"slot\":1,")), 13,
                  "\"ready\":false,\"bios_offer\":{\"v\":1,\"prefer\":\"scph1001\",\"can_openbios\":false,"
                  "\"can_scph1001\":true,\"retail_crc\":\"cafef00d\"},\"memcard_offer\":{\"v\":1,\"has_card\":true,"
                  "\"share\":true},\"country\":\"SE\",\"account\":\"acc1\",\"path\":\"p2p\",\"path_fresh\":true");
    const std::string joined =
        "{\"op\":\"joined\",\"lobby_id\":\"r9\",\"local_slot\":5,\"host_player_id\":\"p0\",\"player_count\":9,"
        "\"max_slots\":8,\"allow_spectators\":true,\"max_spectators\":4,\"spectator_count\":4,"
        "\"spectator_slot_base\":70,\"spectator_relay_base\":20,\"slots\":[" + slots +
        "],\"spectators\":[{\"slot\":70,\"player_id\":\"s0\"},{\"player_id\":\"s1\"},{\"slot\":72,\"player_id\":\"s2\"},"
        "{\"slot\":73,\"player_id\":\"s3\"}]}";
    psx_lobby_handle_server_json(joined.c_str());
    ASSERT_EQ(psx_lobby_in_lobby(), 1);
    ASSERT_EQ(psx_lobby_member_count(), 12);  // the nine seats and the first three spectators
    PsxLobbyMember m{};
    ASSERT_EQ(psx_lobby_member_get(1, &m), 1);
    EXPECT_EQ(m.bios_offer_present, 1);
    EXPECT_EQ(m.can_openbios, 0);
    EXPECT_EQ(m.can_scph1001, 1);
    EXPECT_EQ(m.prefer_openbios, 0);
    EXPECT_EQ(m.retail_crc, 0xcafef00du);
    EXPECT_EQ(m.memcard_offer_present, 1);
    EXPECT_EQ(m.share_card, 1);
    EXPECT_STREQ(m.country, "SE");
    EXPECT_STREQ(m.path, "p2p");
    ASSERT_EQ(psx_lobby_member_get(10, &m), 1);
    EXPECT_EQ(m.slot, 10);  // no "slot": its index in the list
    EXPECT_EQ(m.spectator, 1);
    EXPECT_EQ(psx_lobby_member_get(12, &m), 0);
    EXPECT_EQ(psx_lobby_member_get(0, nullptr), 0);
    ASSERT_EQ(psx_lobby_member_get(0, &m), 1);
    EXPECT_EQ(psx_lobby_member_is_host(&m), 1);
    // The local player's seat (3) decides the local record, not "local_slot".
    EXPECT_EQ(psx_lobby_join_info()->local_slot, 3);
    EXPECT_EQ(psx_lobby_local_ready(), 1);
    EXPECT_EQ(psx_lobby_local_is_spectator(), 0);
    EXPECT_EQ(psx_lobby_local_wire_slot(), -1);
    EXPECT_EQ(psx_lobby_spectator_slot_base(), 70);
    EXPECT_EQ(psx_lobby_spectator_slot(3), 73);
    EXPECT_EQ(psx_lobby_spectator_slot(4), -1);
    struct SeatCase {
        int seat;
        int valid;
    };
    for (const SeatCase c : {SeatCase{0, 1}, {7, 1}, {8, 0}, {-1, 0}, {69, 0}, {70, 1}, {73, 1}, {74, 0}, {64, 0}})
        EXPECT_EQ(psx_lobby_seat_valid(c.seat), c.valid) << c.seat;

    // Latencies: the largest report per seat; too large, from strangers, for seats off the table, or for our own
    // seat, nothing shows.
    auto report = [](const char* from, const char* ms) {
        const std::string text = std::string("{\"op\":\"signal\",\"type\":102,\"from_player_id\":\"") + from +
                                 "\",\"text\":\"" + ms + "\"}";
        psx_lobby_handle_server_json(text.c_str());
    };
    report("p1", "90");
    report("p1", "40");
    report("p2", "60001");
    report("s2", "15");
    report("s1", "33");  // seat 10 is no spectator seat of this room
    report("nobody", "50");
    report("p3", "12");
    EXPECT_EQ(psx_lobby_member_latency_ms(1), 90);
    EXPECT_EQ(psx_lobby_member_latency_ms(2), -1);
    EXPECT_EQ(psx_lobby_member_latency_ms(72), 15);
    EXPECT_EQ(psx_lobby_member_latency_ms(10), -1);
    EXPECT_EQ(psx_lobby_member_latency_ms(3), -1);
    int kind = 0;
    EXPECT_EQ(psx_lobby_poll_signal(&kind, nullptr, nullptr, 0), 0);  // reports are not match signals

    // An update that seats us as a spectator on the relay; the room's all-ready needs more than one player.
    psx_lobby_handle_server_json(
        "{\"op\":\"lobby_update\",\"player_count\":2,\"all_ready\":true,\"slots\":[{\"slot\":0,\"player_id\":\"p0\"}],"
        "\"spectators\":[{\"slot\":71,\"player_id\":\"p3\",\"ready\":true}]}");
    EXPECT_EQ(psx_lobby_member_count(), 2);
    EXPECT_EQ(psx_lobby_local_is_spectator(), 1);
    EXPECT_EQ(psx_lobby_local_wire_slot(), 21);
    EXPECT_EQ(psx_lobby_spectator_slot_base(), 70);  // kept when the update does not say
    EXPECT_EQ(psx_lobby_all_ready(), 1);
    EXPECT_EQ(psx_lobby_member_latency_ms(1), 90);  // updates keep the reports
    psx_lobby_handle_server_json("{\"op\":\"kicked\"}");
    EXPECT_EQ(psx_lobby_member_count(), 0);
    EXPECT_EQ(psx_lobby_all_ready(), 0);
    EXPECT_EQ(psx_lobby_member_latency_ms(1), -1);
    psx_lobby_disconnect();
}

TEST(lobby_seats, chat_rings_seat_swaps_and_the_creator_seat) {
    psx_lobby_disconnect();
    psx_lobby_set_display_name("Ann");
    psx_lobby_handle_server_json("{\"op\":\"welcome\",\"player_id\":\"p1\"}");
    psx_lobby_handle_server_json("{\"op\":\"created\",\"lobby_id\":\"r1\"}");
    // A created room the server listed nobody in: the creator alone in seat 0, as host.
    ASSERT_EQ(psx_lobby_member_count(), 1);
    PsxLobbyMember m{};
    ASSERT_EQ(psx_lobby_member_get(0, &m), 1);
    EXPECT_STREQ(m.display_name, "Ann");
    EXPECT_EQ(psx_lobby_member_is_host(&m), 1);

    for (int i = 1; i <= 65; ++i) {
        const std::string text = "{\"op\":\"chat\",\"from_player_id\":\"" + std::string(i == 2 ? "p1" : "p2") +
                                 "\",\"from\":\"Bo\",\"mid\":\"m" + std::to_string(i) + "\",\"text\":\"line " +
                                 std::to_string(i) + "\"}";
        psx_lobby_handle_server_json(text.c_str());
    }
    psx_lobby_handle_server_json("{\"op\":\"chat\",\"from\":\"Bo\",\"text\":\"\"}");  // nothing said: not kept
    ASSERT_EQ(psx_lobby_chat_count(), 64);
    PsxLobbyChatMessage line{};
    ASSERT_EQ(psx_lobby_chat_get(0, &line), 1);
    EXPECT_STREQ(line.text, "line 2");  // the 65th overwrote the first
    EXPECT_STREQ(line.message_id, "m2");
    EXPECT_EQ(line.is_local, 1);
    EXPECT_EQ(line.sequence, 2);
    EXPECT_EQ(psx_lobby_chat_get(64, &line), 0);
    psx_lobby_handle_server_json("{\"op\":\"server_chat\",\"from\":\"Cy\",\"text\":\"anyone?\",\"system\":true}");
    ASSERT_EQ(psx_lobby_server_chat_count(), 1);
    ASSERT_EQ(psx_lobby_server_chat_get(0, &line), 1);
    EXPECT_EQ(line.system, 0);  // the server chat has no system lines
    EXPECT_EQ(line.sequence, 1);
    psx_lobby_chat_clear();
    psx_lobby_handle_server_json("{\"op\":\"chat\",\"system\":true,\"mid\":\"x\",\"text\":\"Bo joined\"}");
    ASSERT_EQ(psx_lobby_chat_count(), 1);
    ASSERT_EQ(psx_lobby_chat_get(0, &line), 1);
    EXPECT_EQ(line.system, 1);
    EXPECT_STREQ(line.message_id, "");
    EXPECT_EQ(line.sequence, 66);  // clearing keeps the count going

    // A swap request waits until answered; without a connection the answer is refused, but the request is used up.
    psx_lobby_handle_server_json(
        "{\"op\":\"seat_swap_ask\",\"asker_player_id\":\"p2\",\"asker_name\":\"Bo\",\"from_slot\":1}");
    char name[64] = "";
    int seat = -1;
    ASSERT_EQ(psx_lobby_seat_swap_incoming(name, sizeof name, &seat), 1);
    EXPECT_STREQ(name, "Bo");
    EXPECT_EQ(seat, 1);
    EXPECT_EQ(psx_lobby_seat_swap_respond(1), -1);
    EXPECT_EQ(psx_lobby_seat_swap_incoming(name, sizeof name, &seat), 0);
    psx_lobby_handle_server_json("{\"op\":\"seat_swap_result\",\"accept\":false}");
    EXPECT_EQ(psx_lobby_seat_swap_outgoing(), -1);
    psx_lobby_seat_swap_clear();
    EXPECT_EQ(psx_lobby_seat_swap_outgoing(), 0);

    // Leaving the room keeps the server chat; a disconnect loses it.
    psx_lobby_handle_server_json("{\"op\":\"left\"}");
    EXPECT_EQ(psx_lobby_chat_count(), 0);
    EXPECT_EQ(psx_lobby_server_chat_count(), 1);
    psx_lobby_disconnect();
    EXPECT_EQ(psx_lobby_server_chat_count(), 0);
}

// Connected and hosting a room on a server the test plays: the exact texts of the seat, ready, chat and block
// requests, and the ones refused.
TEST(lobby_requests, seat_ready_chat_and_block_texts) {
    RawServer server;
    ASSERT_NO_FATAL_FAILURE(connect_as_ann(server));
    EXPECT_EQ(psx_lobby_kick(1), -1);  // not in a room
    server.send_raw(server_frame("{\"op\":\"created\",\"lobby_id\":\"r1\",\"slots\":[{\"slot\":0,\"player_id\":\"p1\"},"
                                 "{\"slot\":1,\"player_id\":\"p2\"}]}"));
    ASSERT_TRUE(pump_until([] { return psx_lobby_in_lobby() == 1; }));

    struct Request {
        int result;
        const char* text;  // null: nothing sent
    };
    const PsxLobbyMemcardOffer card{1, 1, 0, 7};
    const Request requests[] = {
        {psx_lobby_kick(1), "{\"op\":\"kick\",\"slot\":1}"},
        {psx_lobby_kick(8), nullptr},
        {psx_lobby_move_member(1, 64), "{\"op\":\"move\",\"from_slot\":1,\"to_slot\":64}"},
        {psx_lobby_move_member(2, 2), nullptr},
        {psx_lobby_move_member(64, 68), nullptr},
        {psx_lobby_seat_move_self(3), "{\"op\":\"seat_move\",\"to_slot\":3}"},
        {psx_lobby_seat_swap_request(1), "{\"op\":\"seat_swap_request\",\"target_slot\":1}"},
        {psx_lobby_seat_swap_request(2), nullptr},  // one request at a time
        {psx_lobby_set_ready(1), "{\"op\":\"set_ready\",\"ready\":true}"},
        {(psx_lobby_set_bios_offer(1, 1, 0, 0xCAFEF00D), psx_lobby_set_memcard_offer(&card), psx_lobby_set_ready(0)),
         "{\"op\":\"set_ready\",\"ready\":false,\"bios_offer\":{\"v\":1,\"prefer\":\"scph1001\",\"can_openbios\":true,"
         "\"can_scph1001\":true,\"retail_crc\":\"cafef00d\"},\"memcard_offer\":{\"v\":1,\"has_card\":true,"
         "\"share\":false}}"},
        {psx_lobby_send_server_chat("hi \"all\""),
         "{\"op\":\"server_chat\",\"game_name\":\"Game\",\"text\":\"hi \\\"all\\\"\"}"},
        {psx_lobby_send_server_chat(""), nullptr},
        {psx_lobby_set_blocks("a1;;0123456789012345678901234567890123456789;b2"),
         "{\"op\":\"set_blocks\",\"accounts\":[\"a1\",\"b2\"]}"},
        {psx_lobby_set_blocks(nullptr), "{\"op\":\"set_blocks\",\"accounts\":[]}"},
        {psx_lobby_request_start(nullptr), "{\"op\":\"start\"}"},
    };
    psx_lobby_clear_bios_offer();
    psx_lobby_set_memcard_offer(nullptr);
    std::vector<std::string> expected;
    for (const Request& r : requests) {
        EXPECT_EQ(r.result, r.text ? 0 : -1) << (r.text ? r.text : "(refused)");
        if (r.text) expected.push_back(r.text);
    }
    EXPECT_EQ(server.client_texts(), expected);
    EXPECT_EQ(psx_lobby_seat_swap_outgoing(), 1);

    // A guest may not kick, move or start.
    server.send_raw(server_frame("{\"op\":\"lobby_update\",\"host_player_id\":\"p2\"}"));
    ASSERT_TRUE(pump_until([] { return psx_lobby_is_host() == 0; }));
    EXPECT_EQ(psx_lobby_kick(1), -1);
    EXPECT_EQ(psx_lobby_move_member(0, 1), -1);
    EXPECT_EQ(psx_lobby_request_start(nullptr), -1);
    psx_lobby_disconnect();
}

// Automatch against a server the test plays, with the latency probe answered over UDP by the test.
TEST(lobby_automatch, rulesets_probe_queue_offer_and_the_room_it_opens) {
    RawServer server;
    ASSERT_NO_FATAL_FAILURE(connect_as_ann(server));

    // Without a disc fingerprint nobody may queue.
    psx_lobby_set_disc_fp(nullptr);
    EXPECT_EQ(psx_lobby_automatch_queue("duel", 0, nullptr), -1);
    EXPECT_EQ(psx_lobby_automatch_state(), PSX_AUTOMATCH_FAILED);
    EXPECT_STREQ(psx_lobby_automatch_error(), "this build cannot fingerprint its disc, so it cannot queue");
    psx_lobby_set_disc_fp(std::string(64, 'a').c_str());

    ASSERT_EQ(psx_lobby_automatch_request_rulesets(), 0);
    ASSERT_EQ(psx_lobby_automatch_request_rulesets(), 0);  // asked once
    psx_lobby_pump();
    EXPECT_EQ(server.client_texts(), std::vector<std::string>{"{\"op\":\"automatch_rulesets\",\"game_name\":\"Game\"}"});

    const int probe = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    socklen_t at_len = sizeof at;
    getsockname(probe, reinterpret_cast<sockaddr*>(&at), &at_len);
    std::string rulesets = "{\"op\":\"automatch_rulesets_ok\",\"probe\":{\"endpoint\":\"127.0.0.1:" +
                           std::to_string(ntohs(at.sin_port)) + "\",\"magic\":16909060,\"type\":201},\"rulesets\":[";
    rulesets += "{\"id\":\"\",\"label\":\"nameless\"}";  // overwritten by the next
    for (int i = 0; i < 9; ++i)
        rulesets += ",{\"id\":\"r" + std::to_string(i) + "\",\"label\":\"Queue " + std::to_string(i) +
                    "\",\"caps_summary\":\"{x}\"}";
    server.send_raw(server_frame(rulesets + "]}"));
    ASSERT_TRUE(pump_until([] { return psx_lobby_automatch_available() == 1; }));
    ASSERT_EQ(psx_lobby_automatch_ruleset_count(), 8);
    PsxLobbyAutomatchRuleset r{};
    ASSERT_EQ(psx_lobby_automatch_ruleset_get(0, &r), 1);
    EXPECT_STREQ(r.id, "r0");
    EXPECT_STREQ(r.caps_summary, "{x}");
    EXPECT_EQ(r.max_slots, 2);

    // The probe: magic and type little-endian, then the nonce. A short answer and a foreign nonce are skipped.
    unsigned char datagram[64];
    sockaddr_in from{};
    socklen_t from_len = sizeof from;
    pollfd p{probe, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 20000), 1);
    ASSERT_EQ(::recvfrom(probe, datagram, sizeof datagram, 0, reinterpret_cast<sockaddr*>(&from), &from_len), 14);
    EXPECT_EQ(std::vector<unsigned char>(datagram, datagram + 6),
              (std::vector<unsigned char>{0x04, 0x03, 0x02, 0x01, 201, 0}));
    EXPECT_EQ(std::vector<unsigned char>(datagram + 10, datagram + 14), std::vector<unsigned char>(4, 0));
    unsigned char foreign[14];
    std::memcpy(foreign, datagram, 14);
    foreign[6] ^= 0xFF;
    ::sendto(probe, datagram, 9, 0, reinterpret_cast<sockaddr*>(&from), from_len);
    ::sendto(probe, foreign, 14, 0, reinterpret_cast<sockaddr*>(&from), from_len);
    psx_lobby_pump();
    const std::string exemptions = "a;b\n" + std::string(160, 'x') + ";c\"d";
    EXPECT_EQ(psx_lobby_automatch_queue("r1", 0, exemptions.c_str()), 0);
    std::vector<std::string> sent;
    psx_lobby_pump();
    sent = server.client_texts();
    ASSERT_EQ(sent.size(), 1u);
    // Queued before the answer: no round trip to tell; the long exemption skipped, the quote escaped.
    EXPECT_EQ(sent[0],
              "{\"op\":\"automatch_queue\",\"titles\":[{\"game_name\":\"Game\",\"game_version\":\"1.0\",\"disc_fp\":\"" +
                  std::string(64, 'a') +
                  "\",\"ruleset_id\":\"r1\",\"max_slots\":2}],\"mods_enabled\":false,\"mod_exempt\":[\"a\",\"b\","
                  "\"c\\\"d\"]}");
    EXPECT_EQ(psx_lobby_automatch_queue("r1", 0, nullptr), -1);  // one request at a time

    // The right answer gives the round trip, which the queued player then reports once.
    ::sendto(probe, datagram, 14, 0, reinterpret_cast<sockaddr*>(&from), from_len);
    server.send_raw(server_frame("{\"op\":\"automatch_queued\",\"ticket_id\":\"t1\",\"titles\":[{\"pool\":5}]}"));
    ASSERT_TRUE(pump_until([] { return psx_lobby_automatch_state() == PSX_AUTOMATCH_QUEUED; }));
    EXPECT_EQ(psx_lobby_automatch_pool(), 5);
    ASSERT_TRUE(pump_until([&server, &sent] {
        for (const std::string& t : server.client_texts()) sent.push_back(t);
        return sent.size() >= 2;
    }));
    EXPECT_EQ(sent[1].rfind("{\"op\":\"automatch_rtt\",\"rtt_ms\":", 0), 0u) << sent[1];
    ::close(probe);
    server.send_raw(server_frame("{\"op\":\"automatch_status\",\"queued_secs\":12,\"titles\":[{\"pool\":3}]}"));
    ASSERT_TRUE(pump_until([] { return psx_lobby_automatch_queued_secs() == 12; }));
    EXPECT_EQ(psx_lobby_automatch_pool(), 3);

    // An offer with no time to answer shows 0 seconds at once; accepting, then the room.
    server.send_raw(server_frame(
        "{\"op\":\"automatch_found\",\"match_id\":\"m7\",\"opponent\":{\"handle\":\"Bo\",\"discord_username\":\"bo#1\","
        "\"country\":\"NO\"},\"ruleset_label\":\"Duel\",\"accept_secs\":0}"));
    ASSERT_TRUE(pump_until([] { return psx_lobby_automatch_state() == PSX_AUTOMATCH_FOUND; }));
    PsxLobbyAutomatchOffer offer{};
    ASSERT_EQ(psx_lobby_automatch_found_get(&offer), 1);
    EXPECT_STREQ(offer.handle, "Bo");
    EXPECT_STREQ(offer.account, "bo#1");
    EXPECT_EQ(offer.est_rtt_ms, -1);
    EXPECT_EQ(offer.seconds_left, 0);
    ASSERT_EQ(psx_lobby_automatch_accept(1), 0);
    EXPECT_EQ(psx_lobby_automatch_state(), PSX_AUTOMATCH_ACCEPTED);
    EXPECT_EQ(server.client_texts(),
              std::vector<std::string>{"{\"op\":\"automatch_accept\",\"match_id\":\"m7\",\"accept\":true}"});
    server.send_raw(server_frame("{\"op\":\"joined\",\"lobby_id\":\"r5\"}"));
    ASSERT_TRUE(pump_until([] { return psx_lobby_in_lobby() == 1; }));
    EXPECT_EQ(psx_lobby_automatch_room(), 1);
    EXPECT_EQ(psx_lobby_automatch_state(), PSX_AUTOMATCH_IDLE);
    server.send_raw(server_frame("{\"op\":\"left\"}"));
    ASSERT_TRUE(pump_until([] { return psx_lobby_in_lobby() == 0; }));
    EXPECT_EQ(psx_lobby_automatch_room(), 0);
    psx_lobby_disconnect();
}

// The server's answers that end a queue, and the errors it maps to texts (no connection needed).
TEST(lobby_automatch, cancellations_and_errors_become_texts) {
    struct Case {
        const char* setup;  // a message that puts the record into a state
        const char* message;
        int state;
        const char* error;
    } cases[] = {
        {"{\"op\":\"automatch_queued\"}", "{\"op\":\"automatch_cancelled\",\"reason\":\"declined\"}", PSX_AUTOMATCH_IDLE,
         ""},
        {"{\"op\":\"automatch_queued\"}", "{\"op\":\"automatch_cancelled\",\"reason\":\"timeout\"}", PSX_AUTOMATCH_FAILED,
         "The offer lapsed before you answered"},
        {"{\"op\":\"automatch_queued\"}",
         "{\"op\":\"automatch_cancelled\",\"reason\":\"declined\",\"cooldown_secs\":30}", PSX_AUTOMATCH_FAILED,
         "30 Second Cooldown For Declining"},
        {"{\"op\":\"automatch_queued\"}", "{\"op\":\"error\",\"code\":\"cooldown\",\"retry_secs\":0}",
         PSX_AUTOMATCH_FAILED, "Cooldown For Declining"},
        {"{\"op\":\"automatch_found\"}", "{\"op\":\"error\",\"code\":\"queue_full\"}", PSX_AUTOMATCH_FAILED,
         "The queue is full -- try again shortly"},
        {"{\"op\":\"automatch_found\"}", "{\"op\":\"automatch_requeue\",\"queued\":false}", PSX_AUTOMATCH_FAILED,
         "The server is out of rooms -- try again shortly"},
        {"{\"op\":\"automatch_found\"}", "{\"op\":\"automatch_requeue\"}", PSX_AUTOMATCH_QUEUED, ""},
        {"{\"op\":\"automatch_found\"}", "{\"op\":\"automatch_accept_ok\",\"accept\":false}", PSX_AUTOMATCH_IDLE, ""},
        // Not queueing: an automatch code is an ordinary room error.
        {"{\"op\":\"automatch_cancelled\"}", "{\"op\":\"error\",\"code\":\"need_account\"}", PSX_AUTOMATCH_IDLE, ""},
        // Queued: a code automatch does not know stays a room error.
        {"{\"op\":\"automatch_queued\"}", "{\"op\":\"error\",\"code\":\"bad_password\"}", PSX_AUTOMATCH_QUEUED, ""},
    };
    for (const Case& c : cases) {
        psx_lobby_disconnect();
        psx_lobby_handle_server_json("{\"op\":\"welcome\",\"player_id\":\"p1\"}");
        psx_lobby_handle_server_json(c.setup);
        psx_lobby_handle_server_json(c.message);
        EXPECT_EQ(psx_lobby_automatch_state(), c.state) << c.message;
        EXPECT_STREQ(psx_lobby_automatch_error(), c.error) << c.message;
    }
    // A disconnect keeps the text; a new session's welcome forgets it.
    psx_lobby_automatch_refuse_local("no queue today");
    psx_lobby_disconnect();
    EXPECT_EQ(psx_lobby_automatch_state(), PSX_AUTOMATCH_IDLE);
    EXPECT_STREQ(psx_lobby_automatch_error(), "no queue today");
    psx_lobby_handle_server_json("{\"op\":\"welcome\",\"player_id\":\"p1\"}");
    EXPECT_STREQ(psx_lobby_automatch_error(), "");
    psx_lobby_disconnect();
}

using StandIn = LobbyStandIn;  // the stand-in server, a child process

bool has_chat(const char* sender, const char* text) {
    for (int i = 0; i < psx_lobby_chat_count(); ++i) {
        PsxLobbyChatMessage line;
        if (psx_lobby_chat_get(i, &line) && std::strcmp(line.sender, sender) == 0 && std::strcmp(line.text, text) == 0)
            return true;
    }
    return false;
}

// The second client, in a child process: join the first client's room, chat, and take the launch.
[[noreturn]] void run_guest(const std::string& url) {
    psx_lobby_set_display_name("Bea");
    psx_lobby_set_game_identity("Game", "1.0");
    if (psx_lobby_connect(url.c_str()) != 0) _exit(10);
    if (!pump_until([] { return psx_lobby_player_id()[0] != 0; })) _exit(11);
    // The room appears in the server's list once the first client has created it.
    const uint64_t give_up = qarn_os_monotonic_ms() + 20000;
    PsxLobbyListRow row{};
    while (!psx_lobby_list_get(0, &row)) {
        if (qarn_os_monotonic_ms() > give_up || psx_lobby_request_list() != 0) _exit(19);
        // Ask again a little later when the list came back empty.
        const uint64_t again = qarn_os_monotonic_ms() + 200;
        while (psx_lobby_list_count() == 0 && qarn_os_monotonic_ms() < again) {
            psx_lobby_pump();
            qarn_os_sleep_micros(2000);
        }
    }
    if (std::strcmp(row.name, "Room") != 0 || !row.has_password || row.player_count != 1) _exit(20);
    while (!psx_lobby_in_lobby()) {
        if (qarn_os_monotonic_ms() > give_up || psx_lobby_join(row.lobby_id, "pw", "0.0.0.0:7001") != 0) _exit(12);
        pump_until([] { return psx_lobby_in_lobby() || psx_lobby_last_error()[0]; });
        qarn_os_sleep_micros(20000);
    }
    if (!pump_until([] { return has_chat("Ann", "hello from Ann"); })) _exit(13);
    if (psx_lobby_send_chat("hi from \"Bea\"") != 0) _exit(14);
    if (!pump_until([] { return psx_lobby_launch_pending() == 1; })) _exit(15);
    const PsxLobbyJoinInfo* info = psx_lobby_join_info();
    if (info->local_slot != 1 || std::strcmp(info->peer_endpoint, "127.0.0.1:7000") != 0 ||
        std::strcmp(info->peer_bind, "0.0.0.0:7001") != 0 || info->session_id != 2 || psx_lobby_is_host())
        _exit(16);
    _exit(0);
}

TEST(lobby_stand_in, two_clients_meet_chat_and_launch) {
    StandIn server;
    ASSERT_GT(server.port, 0) << "the stand-in server did not start";
    psx_lobby_disconnect();
    const pid_t guest = fork();  // before any thread of ours exists
    ASSERT_GE(guest, 0);
    if (guest == 0) run_guest(server.url());

    psx_lobby_set_display_name("Ann");
    ASSERT_EQ(psx_lobby_connect(server.url().c_str()), 0);
    ASSERT_TRUE(pump_until([] { return psx_lobby_player_id()[0] != 0; }));
    EXPECT_EQ(psx_lobby_request_start(nullptr), -1);  // not in a room
    ASSERT_EQ(psx_lobby_create("Room", "Game", "1.0", "pw", "0.0.0.0:7000"), 0);
    ASSERT_TRUE(pump_until([] { return psx_lobby_in_lobby() && psx_lobby_member_count() == 2; }));
    EXPECT_EQ(psx_lobby_is_host(), 1);
    EXPECT_STREQ(psx_lobby_join_info()->lobby_id, "room-1");
    ASSERT_EQ(psx_lobby_send_chat("hello from Ann"), 0);
    ASSERT_TRUE(pump_until([] { return has_chat("Bea", "hi from \"Bea\""); }));
    EXPECT_TRUE(has_chat("Ann", "hello from Ann"));
    ASSERT_EQ(psx_lobby_request_start(nullptr), 0);
    ASSERT_TRUE(pump_until([] { return psx_lobby_launch_pending() == 1; }));
    const PsxLobbyJoinInfo* info = psx_lobby_join_info();
    EXPECT_EQ(info->valid, 1);
    EXPECT_EQ(info->local_slot, 0);
    EXPECT_EQ(info->session_id, 2);
    EXPECT_STREQ(info->peer_bind, "0.0.0.0:7000");
    EXPECT_STREQ(info->peer_endpoint, "127.0.0.1:7001");
    int status = 0;
    ASSERT_EQ(waitpid(guest, &status, 0), guest);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "guest exit " << WEXITSTATUS(status);
    psx_lobby_clear_launch_pending();
    EXPECT_EQ(psx_lobby_leave(), 0);
    ASSERT_TRUE(pump_until([] { return psx_lobby_in_lobby() == 0; }));
    psx_lobby_disconnect();
}

// The guest of the mod-plan room: turned away without the plan's package, let in with it, and given the room's caps.
[[noreturn]] void run_mod_guest(const std::string& url, int ready_fd) {
    psx_lobby_set_display_name("Cid");
    if (psx_lobby_connect(url.c_str()) != 0) _exit(10);
    if (!pump_until([] { return psx_lobby_player_id()[0] != 0; })) _exit(11);
    char go = 0;
    if (::read(ready_fd, &go, 1) != 1) _exit(12);
    if (psx_lobby_join("room-1", "", "0.0.0.0:7003") != 0) _exit(13);
    if (!pump_until([] { return psx_lobby_last_error()[0] != 0; })) _exit(14);
    PsxLobbyModPkg need{};
    if (std::strcmp(psx_lobby_last_error(), "need_mods") != 0 || psx_lobby_in_lobby() ||
        psx_lobby_need_mods_count() != 1 || !psx_lobby_need_mods_get(0, &need) ||
        std::strcmp(need.id, "org.example/wide") != 0 || std::strcmp(need.feats, "fov=deg~90") != 0)
        _exit(15);
    PsxLobbyModOffer offer{};
    offer.enabled = 1;
    offer.count = 1;
    offer.pkgs[0] = need;
    psx_lobby_set_mod_offer(&offer);
    if (psx_lobby_join("room-1", "", "0.0.0.0:7003") != 0) _exit(16);
    if (!pump_until([] { return psx_lobby_in_lobby() == 1; })) _exit(17);
    const PsxLobbyMatchCaps* caps = psx_lobby_match_caps();
    if (!caps->valid || caps->input_delay != 8 || !caps->rollback || caps->mod_count != 1 ||
        std::strcmp(caps->mods[0].id, "org.example/wide") != 0 || std::strcmp(caps->session_bios, "openbios") != 0 ||
        std::strlen(caps->mod_plan_fp) != 64 || psx_lobby_need_mods_count() != 0)
        _exit(18);
    _exit(0);
}

TEST(lobby_stand_in, a_published_mod_plan_reaches_members_and_keeps_out_a_player_without_it) {
    StandIn server;
    ASSERT_GT(server.port, 0) << "the stand-in server did not start";
    psx_lobby_disconnect();
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t guest = fork();
    ASSERT_GE(guest, 0);
    if (guest == 0) {
        ::close(ready[1]);
        run_mod_guest(server.url(), ready[0]);
    }
    ::close(ready[0]);

    psx_lobby_set_display_name("Dee");
    ASSERT_EQ(psx_lobby_connect(server.url().c_str()), 0);
    ASSERT_TRUE(pump_until([] { return psx_lobby_player_id()[0] != 0; }));
    PsxLobbyMatchCaps caps{};
    caps.valid = 1;
    EXPECT_EQ(psx_lobby_set_match_caps(&caps), -1);  // not in a room yet
    ASSERT_EQ(psx_lobby_create("Modded", "Game", "1.0", "", "0.0.0.0:7002"), 0);
    ASSERT_TRUE(pump_until([] { return psx_lobby_in_lobby() == 1; }));
    caps.aspect_num = 16;
    caps.aspect_den = 9;
    caps.input_delay = 8;
    caps.input_prediction = 10;
    caps.rollback = 1;
    caps.guest_memcard = 1;
    std::strcpy(caps.session_bios, "openbios");
    std::snprintf(caps.mod_plan_fp, sizeof caps.mod_plan_fp, "%s", std::string(64, 'c').c_str());
    caps.mod_count = 1;
    std::strcpy(caps.mods[0].id, "org.example/wide");
    std::strcpy(caps.mods[0].ver, "1.2");
    std::strcpy(caps.mods[0].name, "Wide");
    std::strcpy(caps.mods[0].feats, "fov=deg~90");
    ASSERT_EQ(psx_lobby_set_match_caps(&caps), 0);
    EXPECT_EQ(psx_lobby_match_caps()->aspect_num, 16);
    // The server reads one connection in order: once this line comes back, it holds the caps.
    ASSERT_EQ(psx_lobby_send_chat("caps set"), 0);
    ASSERT_TRUE(pump_until([] { return has_chat("Dee", "caps set"); }));
    ASSERT_EQ(::write(ready[1], "g", 1), 1);
    ::close(ready[1]);
    ASSERT_TRUE(pump_until([] { return psx_lobby_member_count() == 2; }));
    EXPECT_EQ(psx_lobby_match_caps()->valid, 1);
    EXPECT_EQ(psx_lobby_match_caps()->aspect_num, 16);
    int status = 0;
    ASSERT_EQ(waitpid(guest, &status, 0), guest);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "guest exit " << WEXITSTATUS(status);
    psx_lobby_disconnect();
}

// A start from a lobby room: the lobby's launch decides the transport. Without an ICE launch the room's seats meet
// over LAN towards a peer (none given: refused); an ICE launch takes the peer-to-peer road (here refused for want
// of TURN credentials), unless host relay was asked for.
TEST(netplay_session, a_lobby_room_decides_the_transport) {
    setenv("LOBBY_STAND_IN_TRANSPORT", "ice", 1);
    StandIn server;
    unsetenv("LOBBY_STAND_IN_TRANSPORT");
    ASSERT_GT(server.port, 0) << "the stand-in server did not start";
    unsetenv("PSX_NET_ALLOW_STUN_ONLY");
    psx_lobby_disconnect();
    psx_lobby_set_display_name("Ann");
    ASSERT_EQ(psx_lobby_connect(server.url().c_str()), 0);
    ASSERT_TRUE(pump_until([] { return psx_lobby_player_id()[0] != 0; }));
    ASSERT_EQ(psx_lobby_create("Room", "Game", "1.0", "", "0.0.0.0:7000"), 0);
    ASSERT_TRUE(pump_until([] { return psx_lobby_in_lobby() == 1; }));

    struct Case {
        const char* name;
        bool launched, host_relay;
        const char* peer;
        int expected;
        const char* log;
    } cases[] = {
        {"room, no peer", false, false, "", -4, "needs a peer or SFU endpoint (empty peer)"},
        {"room, a peer", false, false, "127.0.0.1:9", 0, "server input relay - LAN transport to 127.0.0.1:9"},
        {"ICE launch", true, false, "", -4, "lobby launch transport=ice"},
        {"ICE launch, host relay", true, true, "", 0, "host relay - LAN transport (host binds)"},
    };
    for (const Case& c : cases) {
        if (c.launched && !psx_lobby_launch_pending()) {
            ASSERT_EQ(psx_lobby_request_start(nullptr), 0);
            ASSERT_TRUE(pump_until([] { return psx_lobby_launch_pending() == 1; }));
            ASSERT_EQ(psx_lobby_join_info()->transport_ice, 1);
        }
        PsxNetplayConfig cfg;
        psx_netplay_config_defaults(&cfg);
        cfg.enabled = 1;
        std::strcpy(cfg.bind, "127.0.0.1:0");
        std::strcpy(cfg.peer, c.peer);
        cfg.host_relay = c.host_relay;
        testing::internal::CaptureStderr();
        const int started = psx_netplay_start(&cfg);
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(started, c.expected) << c.name << "\n" << log;
        EXPECT_NE(log.find(c.log), std::string::npos) << c.name << "\n" << log;
        if (started == 0) { EXPECT_STREQ(psx_netplay_transport_name(), "lan") << c.name; }
        psx_netplay_shutdown();
    }
    psx_lobby_clear_launch_pending();
    EXPECT_EQ(psx_lobby_leave(), 0);
    psx_lobby_disconnect();
}

// ---- Reachability probes ----

// No lobby test reaches a public STUN server: the advertisement's fallback is a closed loopback port unless a test
// names its own.
class NoPublicStun : public testing::Environment {
  public:
    void SetUp() override { setenv("PSX_NET_STUN_SERVER", "127.0.0.1:1", 1); }
};
[[maybe_unused]] testing::Environment* const kNoPublicStun = testing::AddGlobalTestEnvironment(new NoPublicStun);

int udp_port_of(int fd) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    return ntohs(a.sin_port);
}

// A UDP socket on a loopback port of its own (answering nothing unless the test reads it).
struct UdpSocket {
    int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    int port = 0;
    UdpSocket() {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        port = udp_port_of(fd);
    }
    ~UdpSocket() { ::close(fd); }
    std::string endpoint() const { return "127.0.0.1:" + std::to_string(port); }
};

// A peer that answers round-trip pings while the test pumps it.
struct PingAnswerer {
    QarnRttProbe* probe = nullptr;
    int port = 0;
    PingAnswerer() {
        EXPECT_EQ(qarn_rtt_probe_open(&probe, nullptr), 0);
        if (probe) port = udp_port_of(probe->socket);
    }
    ~PingAnswerer() { qarn_rtt_probe_close(&probe); }
    void pump() {
        uint32_t rtt = 0;
        qarn_rtt_probe_pump(probe, &rtt);
    }
    std::string endpoint() const { return "127.0.0.1:" + std::to_string(port); }
};

PsxLobbyProbeStatus probe_status() {
    PsxLobbyProbeStatus s{};
    psx_lobby_probe_status(&s);
    return s;
}

int row_rtt(int index) {
    PsxLobbyListRow row{};
    return psx_lobby_list_get(index, &row) ? row.rtt_ms : -2;
}

// Every listed room is pinged at its endpoints; a room takes the round trip of the first answer from one of its own
// endpoints, one that never answers stays unmeasured, and a requested list measures every room again.
TEST(lobby_probes, listed_rooms_take_the_round_trip_of_their_own_endpoints) {
    RawServer server;
    connect_as_ann(server);
    UdpSocket silent;
    PingAnswerer answering;
    auto row = [](const char* id, const std::string& endpoint) {
        return std::string("{\"lobby_id\":\"") + id + "\",\"game_name\":\"Game\",\"game_version\":\"1.0\","
               "\"host_endpoint\":\"" + endpoint + "\"}";
    };
    // The silent room comes first: its ping and the answered one may carry the same time stamp.
    const std::string list = "{\"op\":\"lobby_list\",\"lobbies\":[" + row("r1", silent.endpoint()) + "," +
                             row("r2", answering.endpoint()) + "," + row("r3", "") + "]}";
    psx_lobby_handle_server_json(list.c_str());
    ASSERT_EQ(psx_lobby_list_count(), 3);
    EXPECT_EQ(probe_status().list_active, 1);
    EXPECT_EQ(probe_status().list_pings, 2) << "a room without an endpoint is not pinged";
    ASSERT_TRUE(pump_until([&] {
        answering.pump();
        return probe_status().list_active == 0;
    }));
    EXPECT_EQ(row_rtt(0), -1);
    EXPECT_GE(row_rtt(1), 0);
    EXPECT_EQ(row_rtt(2), -1);

    // The same list again keeps what was measured and pings only the rest; a requested list forgets it.
    psx_lobby_handle_server_json(list.c_str());
    EXPECT_GE(row_rtt(1), 0);
    EXPECT_EQ(probe_status().list_pings, 1);
    ASSERT_EQ(psx_lobby_request_list(), 0);
    psx_lobby_handle_server_json(list.c_str());
    EXPECT_EQ(row_rtt(1), -1);
    EXPECT_EQ(probe_status().list_pings, 2);
    psx_lobby_disconnect();
    EXPECT_EQ(probe_status().list_active, 0);
}

// A STUN server played by the test: it answers every binding request with one mapped endpoint and counts them.
struct StunServer {
    UdpSocket socket;
    uint32_t mapped_ip = 0;
    uint16_t mapped_port = 0;
    std::atomic<int> requests{0};
    std::atomic<bool> stop{false};
    std::thread thread;
    StunServer() {
        thread = std::thread([this] {
            while (!stop) {
                pollfd p{socket.fd, POLLIN, 0};
                if (::poll(&p, 1, 20) != 1) continue;
                uint8_t in[512];
                sockaddr_in from{};
                socklen_t len = sizeof from;
                const ssize_t n = ::recvfrom(socket.fd, in, sizeof in, 0, reinterpret_cast<sockaddr*>(&from), &len);
                if (n < 20) continue;
                ++requests;
                uint8_t out[32] = {0x01, 0x01, 0x00, 0x0C, 0x21, 0x12, 0xA4, 0x42};
                std::memcpy(out + 8, in + 8, 12);
                const uint16_t xport = mapped_port ^ 0x2112;
                const uint32_t xip = mapped_ip ^ 0x2112A442u;
                const uint8_t attribute[12] = {0x00, 0x20, 0x00, 0x08, 0x00, 0x01, uint8_t(xport >> 8),
                                               uint8_t(xport),       uint8_t(xip >> 24), uint8_t(xip >> 16),
                                               uint8_t(xip >> 8),    uint8_t(xip)};
                std::memcpy(out + 20, attribute, sizeof attribute);
                ::sendto(socket.fd, out, sizeof out, 0, reinterpret_cast<sockaddr*>(&from), len);
            }
        });
    }
    ~StunServer() {
        stop = true;
        thread.join();
    }
    void map_to(const char* ip, uint16_t port) {
        in_addr a{};
        inet_pton(AF_INET, ip, &a);
        mapped_ip = ntohl(a.s_addr);
        mapped_port = port;
    }
};

// A host's endpoint as it advertises it to the server: a loopback endpoint as given, a public STUN mapping in place
// of the server's, four tries and the server's endpoint kept when STUN only sees a private address, and nothing
// while the server relays the inputs.
TEST(lobby_probes, a_host_advertises_the_endpoint_stun_finds) {
    StunServer stun;
    setenv("PSX_NET_STUN_SERVER", stun.socket.endpoint().c_str(), 1);
    RawServer server;
    connect_as_ann(server);
    struct Case {
        const char* name;
        const char* room_endpoints;
        const char* mapped_ip;
        int stun_requests;
        const char* advertised;  // "" none
        const char* log;
    } cases[] = {
        {"loopback", "\"host_endpoint\":\"127.0.0.1:7000\"", "203.0.113.9", 0, "127.0.0.1:7000",
         "advertised host_endpoint=127.0.0.1:7000"},
        {"public mapping", "\"host_endpoint\":\"198.51.100.1:7000\"", "203.0.113.9", 1, "203.0.113.9:40000",
         "advertised host_endpoint=203.0.113.9:40000"},
        {"private mapping", "\"host_endpoint\":\"198.51.100.1:7000\"", "192.168.1.5", 4, "198.51.100.1:7000",
         "STUN advertise failed (-1) — keeping 198.51.100.1:7000\n"},
        {"private mapping, no endpoint", "\"host_endpoint\":\"\"", "10.0.0.5", 4, "",
         "keeping (none) (use LAN beacon for local list RTT)"},
        {"server relay", "\"host_endpoint\":\"9.9.9.9:4000\",\"guest_endpoint\":\"9.9.9.9:4000\"", "203.0.113.9", 0,
         "", ""},
    };
    for (const Case& c : cases) {
        psx_lobby_leave();
        server.client_texts();
        stun.map_to(c.mapped_ip, 40000);
        stun.requests = 0;
        ASSERT_EQ(psx_lobby_create("Room", "Game", "1.0", "", "0.0.0.0:0"), 0);  // discovery binds any free port
        psx_lobby_handle_server_json(
            (std::string("{\"op\":\"created\",\"lobby_id\":\"r1\",") + c.room_endpoints + "}").c_str());
        EXPECT_EQ(probe_status().advertise_state, 1) << c.name;
        testing::internal::CaptureStderr();
        const bool done = pump_until([] { return probe_status().advertise_state == 2; });
        const std::string log = testing::internal::GetCapturedStderr();
        ASSERT_TRUE(done) << c.name;
        EXPECT_EQ(stun.requests, c.stun_requests) << c.name;
        int private_tries = 0;
        const std::string tried = std::string("STUN mapped private ") + c.mapped_ip + ":40000";
        for (size_t at = log.find(tried); at != std::string::npos; at = log.find(tried, at + 1)) ++private_tries;
        EXPECT_EQ(private_tries, c.stun_requests == 4 ? 4 : 0) << c.name;
        EXPECT_NE(log.find(c.log), std::string::npos) << c.name << "\n" << log;
        std::string sent;
        for (const std::string& t : server.client_texts())
            if (t.find("set_host_endpoint") != std::string::npos) sent = t;
        EXPECT_EQ(sent, c.advertised[0] ? std::string("{\"op\":\"set_host_endpoint\",\"host_endpoint\":\"") +
                                              c.advertised + "\"}"
                                        : "")
            << c.name;
    }
    psx_lobby_disconnect();
    setenv("PSX_NET_STUN_SERVER", "127.0.0.1:1", 1);
}

// A guest measures its round trip to the host over UDP, keeps it in the latency table and tells the room; the
// measurement stops for a launch and comes back with the waiting room. Without TURN credentials the ICE measurement
// asks for them once, and not at all while the room relays through its host over ICE.
TEST(lobby_probes, a_guest_measures_and_reports_its_round_trip_to_the_host) {
    RawServer server;
    connect_as_ann(server);
    PingAnswerer host;
    ASSERT_EQ(psx_lobby_join("r1", "", ""), 0);  // no bind text: the probe's socket takes any free port
    psx_lobby_handle_server_json(("{\"op\":\"joined\",\"lobby_id\":\"r1\",\"host_player_id\":\"p2\",\"max_slots\":2,"
                                  "\"player_count\":2,\"host_endpoint\":\"" + host.endpoint() +
                                  "\",\"slots\":[{\"slot\":0,\"player_id\":\"p2\",\"display_name\":\"Bob\"},"
                                  "{\"slot\":1,\"player_id\":\"p1\",\"display_name\":\"Ann\"}]}").c_str());
    server.client_texts();
    ASSERT_TRUE(pump_until([&] {
        host.pump();
        return psx_lobby_member_latency_ms(0) >= 0;
    }));
    EXPECT_EQ(psx_lobby_member_latency_ms(1), -1) << "the local seat";
    const std::string report = "\"type\":102,\"flag\":0,\"text\":\"" + std::to_string(psx_lobby_member_latency_ms(0));
    bool reported = false;
    for (const std::string& t : server.client_texts()) reported = reported || t.find(report) != std::string::npos;
    EXPECT_TRUE(reported) << report;

    psx_lobby_handle_server_json("{\"op\":\"launch\",\"host_endpoint\":\"127.0.0.1:9\",\"player_count\":2}");
    ASSERT_EQ(psx_lobby_launch_pending(), 1);
    psx_lobby_pump();
    EXPECT_EQ(probe_status().waiting_room_probe, 0);
    psx_lobby_clear_launch_pending();
    psx_lobby_pump();
    EXPECT_EQ(probe_status().waiting_room_probe, 0) << "launched: still off";
    psx_lobby_resume_waiting_room_rtt();
    psx_lobby_pump();
    EXPECT_EQ(probe_status().waiting_room_probe, 1);

    // The welcome's request was refused: the ICE step asks again, once.
    server.client_texts();
    psx_lobby_handle_server_json("{\"op\":\"turn_credentials\",\"ok\":false,\"error\":\"none\"}");
    psx_lobby_pump();
    psx_lobby_pump();
    int asked = 0;
    for (const std::string& t : server.client_texts()) asked += t == "{\"op\":\"get_turn_credentials\"}";
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(probe_status().ice_rtt, 0);
    psx_lobby_disconnect();
    EXPECT_EQ(probe_status().waiting_room_probe, 0);
}

// Bob, the room's host, as the test plays him: an ICE agent whose signals reach the client as the server's signal
// messages, and the client's signals reach it; the client's path reports are collected.
struct IceBob {
    QarnIceAgent* agent = nullptr;
    std::vector<QarnIceSignal> out;
    std::vector<std::string> reports;
    static void emit(const QarnIceSignal* s, void* user) { static_cast<IceBob*>(user)->out.push_back(*s); }
    void start(const std::string& bind, int turn_port, bool force_relay) {
        qarn_ice_agent_destroy(agent);
        QarnIceConfig c{};
        c.bind_address = bind.c_str();
        c.gather_now = 1;
        c.turn_host = bind.c_str();
        c.turn_port = uint16_t(turn_port);
        c.turn_user = "u";
        c.turn_password = "p";
        c.force_relay = force_relay ? 1 : 0;
        agent = qarn_ice_agent_create(&c, emit, this);
        out.clear();
        qarn_ice_agent_start_gathering(agent);
    }
    ~IceBob() { qarn_ice_agent_destroy(agent); }
    void exchange(RawServer& server) {
        qarn_ice_agent_poll(agent);
        for (const QarnIceSignal& s : out) {
            char body[4096];
            psx_lobby_json_escape(s.text, body, sizeof body);
            psx_lobby_handle_server_json(("{\"op\":\"signal\",\"from_player_id\":\"p2\",\"type\":" +
                                          std::to_string(s.kind) + ",\"flag\":" + std::to_string(s.flag) +
                                          ",\"text\":\"" + body + "\"}").c_str());
        }
        out.clear();
        for (const std::string& t : server.client_texts()) {
            if (t.find("\"op\":\"path_report\"") != std::string::npos) reports.push_back(t);
            if (t.find("\"op\":\"signal\"") == std::string::npos) continue;
            const int kind = psx_lobby_json_int(t.c_str(), "type", 0);
            if (kind != QARN_ICE_LOCAL_DESCRIPTION && kind != QARN_ICE_LOCAL_CANDIDATE) continue;
            QarnIceSignal s{};
            s.kind = kind == QARN_ICE_LOCAL_DESCRIPTION ? QARN_ICE_REMOTE_DESCRIPTION : QARN_ICE_REMOTE_CANDIDATE;
            s.peer_slot = 255;
            psx_lobby_json_str(t.c_str(), "text", s.text, sizeof s.text);
            qarn_ice_agent_push_signal(agent, &s);
        }
    }
};

uint64_t g_probe_clock = 0;
uint64_t probe_clock() { return g_probe_clock; }

// In a waiting room of two, the guest measures its ICE round trip to the host and tells the server which path it
// took: once when the path is known, again only when it changes or 10 s passed. A room that forces TURN starts the
// measurement over through the relay, and the report says so.
TEST(lobby_probes, the_ice_round_trip_reports_its_path_on_change_and_every_ten_seconds) {
    // The client's probe binds the first local address: the relay and the host's agent use it too.
    QarnIpv4Candidate addresses[8];
    ASSERT_GT(qarn_ipv4_enumerate(addresses, 8), 0);
    const std::string local = addresses[0].address;
    TurnStandIn turn(local);
    ASSERT_GT(turn.port, 0) << "the TURN stand-in did not start";
    RawServer server;
    connect_as_ann(server);
    ASSERT_EQ(psx_lobby_join("r1", "", ""), 0);
    const std::string slots = "\"slots\":[{\"slot\":0,\"player_id\":\"p2\",\"display_name\":\"Bob\"},"
                              "{\"slot\":1,\"player_id\":\"p1\",\"display_name\":\"Ann\"}]";
    psx_lobby_handle_server_json(("{\"op\":\"joined\",\"lobby_id\":\"r1\",\"host_player_id\":\"p2\",\"max_slots\":2,"
                                  "\"player_count\":2," + slots + "}").c_str());
    psx_lobby_handle_server_json(("{\"op\":\"turn_credentials\",\"ok\":true,\"stun_host\":\"127.0.0.1\","
                                  "\"stun_port\":1,\"turn_host\":\"" + local + "\",\"turn_port\":" +
                                  std::to_string(turn.port) + ",\"username\":\"u\",\"password\":\"p\"}").c_str());
    ASSERT_TRUE(lobby_pump_until([] { return probe_status().ice_rtt == 1; }));
    IceBob bob;
    bob.start(local, turn.port, false);
    auto reported = [&](size_t count) {
        return lobby_pump_until([&] {
            bob.exchange(server);
            return bob.reports.size() >= count;
        });
    };
    ASSERT_TRUE(reported(1));
    EXPECT_EQ(bob.reports[0], "{\"op\":\"path_report\",\"path\":\"direct\"}");

    // The same path is not said again before 10 s; at 10 s it is. The lobby's clock is the test's from here on; it
    // moves 1 ms a pump unless told otherwise.
    struct ClockBack {
        ~ClockBack() { qarn_os_set_monotonic_source(nullptr); }
    } clock_back;
    g_probe_clock = qarn_os_monotonic_ms();
    qarn_os_set_monotonic_source(probe_clock);
    auto pump_until_reports = [&](size_t count, int passes) {
        for (int i = 0; i < passes && bob.reports.size() < count; i++) {
            psx_lobby_pump();
            bob.exchange(server);
            g_probe_clock += 1;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return bob.reports.size() >= count;
    };
    g_probe_clock += 8000;  // what passed since the report in real time stays well below the 2 s left
    EXPECT_FALSE(pump_until_reports(2, 200));
    g_probe_clock += 2000;
    ASSERT_TRUE(pump_until_reports(2, 2000));
    EXPECT_EQ(bob.reports[1], bob.reports[0]);

    // The room now forces TURN: the measurement starts over in relay mode, and the new path is reported at once.
    psx_lobby_handle_server_json(("{\"op\":\"lobby_update\",\"lobby_id\":\"r1\",\"host_player_id\":\"p2\","
                                  "\"max_slots\":2,\"player_count\":2," + slots +
                                  ",\"match_caps\":{\"force_turn\":true}}").c_str());
    ASSERT_EQ(psx_lobby_match_caps()->force_turn, 1);
    psx_lobby_pump();
    server.client_texts();
    bob.start(local, turn.port, true);
    ASSERT_TRUE(pump_until_reports(3, 5000));
    EXPECT_EQ(bob.reports[2], "{\"op\":\"path_report\",\"path\":\"relay\"}");
    psx_lobby_disconnect();
    EXPECT_EQ(probe_status().ice_rtt, 0);
}

// Bob's side of the waiting room's ICE link, as the test plays him: his lobby-side ICE reaches the client as the
// server's signal messages, and the client's link signals reach it.
struct HubGuestBob {
    QarnHostIce* ice = qarn_host_ice_create();
    const QarnHostIcePeer host{"p1", 0};
    std::string bind;  // the address the client's agents bind by default
    static int signal(const char*, int kind, int generation, const char* text, void*) {
        char body[4096];
        psx_lobby_json_escape(text, body, sizeof body);
        psx_lobby_handle_server_json(("{\"op\":\"signal\",\"from_player_id\":\"p2\",\"type\":" + std::to_string(kind) +
                                      ",\"flag\":" + std::to_string(generation) + ",\"text\":\"" + body + "\"}")
                                         .c_str());
        return 0;
    }
    static int json(const char*, void*) { return 0; }
    ~HubGuestBob() { qarn_host_ice_destroy(&ice); }
    void step(RawServer& server) {
        const QarnHostIceConfig config{1, 0, 1, &host, 1, nullptr, 0, bind.c_str(), signal, json, this};
        qarn_host_ice_update(ice, &config);
        for (const std::string& t : server.client_texts()) {
            const int kind = psx_lobby_json_int(t.c_str(), "type", 0);
            if (t.find("\"op\":\"signal\"") == std::string::npos || !qarn_host_ice_sig_is_ours(kind)) continue;
            char text[4096];
            psx_lobby_json_str(t.c_str(), "text", text, sizeof text);
            qarn_host_ice_push_signal(ice, "p1", 0, kind, psx_lobby_json_int(t.c_str(), "flag", 0), text);
        }
    }
};

// A room that relays through its host over ICE: the waiting room connects the host to its guest (whose offer came
// first), the launch hands the connected agent over, the match start adopts it into an ICE hub session, and host and
// guest play in step over it.
TEST(lobby_ice_hub_handover, a_launch_gives_the_waiting_rooms_link_to_the_match) {
    setenv("QARN_HOST_ICE_NO_STUN", "1", 1);
    RawServer server;
    connect_as_ann(server);
    psx_lobby_handle_server_json("{\"op\":\"created\",\"lobby_id\":\"r1\",\"slots\":[{\"slot\":0,\"player_id\":\"p1\","
                                 "\"display_name\":\"Ann\"},{\"slot\":1,\"player_id\":\"p2\",\"display_name\":\"Bob\"}],"
                                 "\"match_caps\":{\"relay\":\"host\",\"relay_via\":\"ice\"}}");
    ASSERT_EQ(psx_lobby_is_host(), 1);
    HubGuestBob bob;
    QarnIpv4Candidate addresses[8];
    ASSERT_GT(qarn_ipv4_enumerate(addresses, 8), 0);
    bob.bind = addresses[0].address;
    bob.step(server);  // the guest's side offers before the host's has started: the offer waits for it
    ASSERT_TRUE(lobby_pump_until([&] {
        bob.step(server);
        QarnHostIceStatus st{};
        return psx_lobby_host_ice_status(&st) && st.completed == 1 && qarn_host_ice_peer_completed(bob.ice, "p1");
    }));
    unsetenv("QARN_HOST_ICE_NO_STUN");
    psx_lobby_handle_server_json("{\"op\":\"launch\",\"transport\":\"host\",\"relay_via\":\"ice\",\"player_count\":2}");
    ASSERT_EQ(psx_lobby_launch_pending(), 1) << psx_lobby_ice_launch_error();
    EXPECT_EQ(psx_lobby_join_info()->ice_hub, 1);

    // The match start takes the link from the lobby and adopts it.
    nettest::Peer hub;
    hub.slot = 0;
    QarnSessionCallbacks callbacks{};
    callbacks.sample_local = nettest::Peer::sample;
    callbacks.publish = nettest::Peer::publish;
    callbacks.now_ms = nettest::clock_now_user;
    callbacks.user = &hub;
    const QarnSessionConfig config = nettest::config(2, 0);
    NpIceHubStart start{&config, &callbacks, nullptr, 0, 2, 0, 0, 0};
    ASSERT_EQ(np_ice_start_hub(start, &hub.session), 0);
    int32_t held = -1;
    EXPECT_EQ(psx_netplay_ice_stash_held(&held), 0) << "the session holds the agent now";
    auto guest = nettest::make_peer(nettest::config(2, 1));
    ASSERT_EQ(qarn_session_adopt_ice_agent(guest->session, qarn_host_ice_take_completed(bob.ice, "p1")), 0);
    EXPECT_TRUE(nettest::play_in_step(hub, *guest, 120));
    QarnSessionStats st{};
    qarn_session_get_stats(hub.session, &st);
    EXPECT_STREQ(st.path, "hub");
    psx_lobby_clear_launch_pending();
    psx_lobby_disconnect();
}

}  // namespace
