// The LAN lobby over real loopback sockets: a host seating, refusing and publishing, ignoring what comes from an
// address that is not the member's; a guest that listens only to its host; and two processes that find each other by
// browsing, join and start a match.
#include "net/lan/lan_lobby.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "net/lobby/psx_lobby_client.h"
#include "net/np_match_settings.h"
#include "net/transport/qarn_platform.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;

sockaddr_in loopback(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(uint16_t(port));
    return a;
}

int port_of(int fd) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    return ntohs(a.sin_port);
}

// A plain UDP socket on loopback playing a guest (or a host, or a stranger) by hand.
struct Peer {
    int fd = qarn_os_udp_open(0);
    ~Peer() { qarn_os_socket_destroy(&fd); }
    void send(int port, const std::string& text) const {
        const sockaddr_in to = loopback(port);
        qarn_os_sendto(fd, text.data(), text.size(), &to);
    }
    // Everything waiting (loopback delivers before sendto returns, so no waiting is needed).
    std::vector<std::string> drain() const {
        std::vector<std::string> got;
        char buf[AE_LAN_RECV_BYTES];
        for (;;) {
            sockaddr_in from{};
            int would_block = 0;
            const int n = qarn_os_recvfrom(fd, buf, sizeof buf - 1, &from, &would_block);
            if (n < 0) return got;
            got.emplace_back(buf, size_t(n));
        }
    }
    std::string port_text() const { return std::to_string(port_of(fd)); }
};

std::vector<std::string> tags(const std::vector<std::string>& messages) {
    std::vector<std::string> out;
    for (const std::string& m : messages) out.push_back(m.substr(0, m.find('\n')));
    return out;
}

void reset_lobby() {
    ae_np_lan_leave();
    g_lnch_hosting_lan = g_lnch_joined_lan = g_lnch_remote_lan = false;
    g_lnch_lan_chat_count = g_lnch_lan_chat_head = 0;
    for (int i = 0; i < AE_LAN_MAX_SEATS; ++i) ae_np_lan_clear_slot_bios(i);
    g_lnch_lan_swap = AeLanSwap{};
    psx_lobby_set_display_name("");
}

AeLanLobbyState hosted() {
    AeLanLobbyState s;
    EXPECT_TRUE(ae_np_read_lan_state(&s));
    return s;
}

class lan_lobby_host : public ::testing::Test {
protected:
    void SetUp() override {
        reset_lobby();
        dir_ = vexlan_test::temp_dir("lan_host");
        ae_np_lan_set_state_dir(dir_);
        ae_np_lan_set_broadcast_address(INADDR_LOOPBACK);
        psx_lobby_set_display_name("Hosty");
        // Port 0: the lobby binds a free port itself, and its endpoint (kept in the state file too) names it.
        ASSERT_EQ(ae_np_lan_create("Room", "0.0.0.0:0", "pw", 3), 0);
        ASSERT_TRUE(g_lnch_hosting_lan);
        port_ = port_of(ae_np_lan_udp_socket());
        ASSERT_GT(port_, 0);
        ASSERT_EQ(g_lnch_lan_endpoint, "0.0.0.0:" + std::to_string(port_));
        ASSERT_EQ(hosted().endpoint, g_lnch_lan_endpoint);
        ae_np_lan_udp_pump();  // the first beacon goes out (to loopback) at once
    }
    void TearDown() override {
        reset_lobby();
        ae_np_lan_set_state_dir({});
    }
    std::vector<std::string> exchange(const Peer& from, const std::string& text) {
        from.send(port_, text);
        ae_np_lan_udp_pump();
        return from.drain();
    }
    static std::string join(const std::string& id, const std::string& name, const std::string& pw = "pw") {
        return "VASK3 JOIN\n" + id + "\n" + name + "\n" + pw + "\n";
    }
    fs::path dir_;
    int port_ = 0;
};

TEST_F(lan_lobby_host, joins_are_seated_refused_and_announced_once) {
    Peer ann, bob, cy;
    EXPECT_EQ(exchange(ann, join("idA", "Ann", "PW")), std::vector<std::string>{"VASK1 ERR\nbad_password\n"});
    EXPECT_EQ(exchange(ann, join("idA", "Ann", "pw ")), std::vector<std::string>{"VASK1 ERR\nbad_password\n"});
    std::vector<std::string> got = exchange(ann, join("idA", "Ann") + "openbios\n1\n0\n1\n1\n\n");
    EXPECT_EQ(tags(got), (std::vector<std::string>{"VASK3 UPDATE", "VASK4 UPDATE", "VASK5 UPDATE", "VASK5 CHAT"}));
    EXPECT_EQ(got[3], "VASK5 CHAT\n\n\nAnn has joined.\n");
    AeLanLobbyState s = hosted();
    EXPECT_EQ(s.seat_names[1], "Ann");
    EXPECT_EQ(s.seat_ids[1], "idA");
    EXPECT_EQ(g_lnch_lan_slot_bios[1].known, 1);
    EXPECT_EQ(g_lnch_lan_slot_memcard[1].has_card, 1);

    // The keep-alive re-seats without an announcement; a join without the extension resets the offers.
    got = exchange(ann, join("idA", "Ann"));
    EXPECT_EQ(tags(got), (std::vector<std::string>{"VASK3 UPDATE", "VASK4 UPDATE", "VASK5 UPDATE"}));
    EXPECT_EQ(g_lnch_lan_slot_bios[1].known, 0);
    EXPECT_EQ(g_lnch_lan_slot_memcard[1].offered, 0);

    // An older guest gets an id made from its address; the lobby of three seats is then full.
    got = exchange(bob, "VASK1 JOIN\nAnn\npw");
    ASSERT_FALSE(got.empty());
    s = hosted();
    EXPECT_EQ(s.seat_names[2], "Ann (2)");
    char id[32];
    std::snprintf(id, sizeof id, "vask1-7f000001-%04x", port_of(bob.fd));
    EXPECT_EQ(s.seat_ids[2], id);
    EXPECT_EQ(exchange(cy, join("idC", "Cy")), std::vector<std::string>{"VASK1 ERR\nfull\n"});
    int announcements = 0;
    for (int i = 0; i < g_lnch_lan_chat_count; ++i)
        announcements += std::strcmp(g_lnch_lan_chat[(g_lnch_lan_chat_head + i) % 64].text, "Ann has joined.") == 0;
    EXPECT_EQ(announcements, 1);
}

TEST_F(lan_lobby_host, a_message_from_an_address_not_in_the_peer_table_is_ignored) {
    Peer ann, stranger;
    exchange(ann, join("idA", "Ann"));
    ann.drain();
    const std::string messages[] = {"VASK5 CHATREQ\nidA\nhello\n", "VASK5 SEATMOVE\nidA\n2\n",
                                    "VASK5 MEMCARD\nidA\n1\n1\n", "VASK3 LEAVE\nidA\n", "VASK1 LEAVE\nAnn\n",
                                    "VASK1 LEAVE\n", "VASK5 SEATMOVE\nhid\n0\n"};
    const int chat_before = g_lnch_lan_chat_count;
    for (const std::string& m : messages) {
        EXPECT_TRUE(exchange(stranger, m).empty()) << m;
        EXPECT_TRUE(ann.drain().empty()) << m;
        const AeLanLobbyState s = hosted();
        EXPECT_EQ(s.seat_names[1], "Ann") << m;
        EXPECT_EQ(g_lnch_lan_slot_memcard[1].offered, 0) << m;
    }
    EXPECT_EQ(g_lnch_lan_chat_count, chat_before);
    EXPECT_EQ(g_lnch_lan_swap.pending, 0);

    // The same messages from the member's own address work.
    std::vector<std::string> got = exchange(ann, "VASK5 CHATREQ\nidA\n\x01hi\rthere\n");
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], "VASK5 CHAT\nidA\nAnn\nhi there\n");
    EXPECT_TRUE(exchange(ann, "VASK5 CHATREQ\nidA\n\x01\x02\n").empty());
    exchange(ann, "VASK5 SEATMOVE\nidA\n2\n");
    EXPECT_EQ(hosted().seat_names[2], "Ann");
    EXPECT_TRUE(hosted().seat_names[1].empty());
    EXPECT_EQ(g_lnch_lan_peer_ok[2], 1);
    exchange(ann, "VASK5 SEATMOVE\nidA\n0\n");  // the host's seat: the host player is asked
    EXPECT_EQ(g_lnch_lan_swap.pending, 1);
    EXPECT_STREQ(g_lnch_lan_swap.asker_id, "idA");
    EXPECT_EQ(g_lnch_lan_swap.asker_seat, 2);
    exchange(ann, "VASK5 MEMCARD\nidA\n1\n0\n");
    EXPECT_EQ(g_lnch_lan_slot_memcard[2].offered, 1);
    got = exchange(ann, "VASK3 LEAVE\nidA\n");
    EXPECT_TRUE(hosted().seat_names[2].empty());
    EXPECT_STREQ(g_lnch_lan_chat[(g_lnch_lan_chat_head + g_lnch_lan_chat_count - 1) % 64].text, "Ann has left.");
    EXPECT_EQ(g_lnch_lan_peer_ok[2], 0);
}

TEST_F(lan_lobby_host, a_started_lobby_answers_ping_but_not_browse) {
    Peer ann, browser;
    exchange(ann, join("idA", "Ann"));
    ann.drain();
    ASSERT_EQ(ae_np_lan_request_start(), 0);
    const std::vector<std::string> got = ann.drain();
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back(), "VASK1 START\n2\n6\n10\n1\nopenbios\n0\n\n");
    EXPECT_TRUE(hosted().started);
    EXPECT_TRUE(exchange(browser, "VASK1 BROWSE\n").empty());
    EXPECT_EQ(exchange(browser, "VASK1 PING\n"), std::vector<std::string>{"VASK1 PONG\n"});
    // A leaving host kicks its peers and removes its file.
    ae_np_lan_leave();
    EXPECT_EQ(ann.drain(), std::vector<std::string>{"VASK1 KICK\n"});
    EXPECT_FALSE(fs::exists(ae_np_lan_file()));
}

// The start settles the session BIOS from every seat's offer: the open BIOS when all can run it, a retail dump all
// of them hold when someone cannot, and a refusal that says why (the last error) when they share nothing.
TEST_F(lan_lobby_host, the_start_settles_the_bios_from_the_seats_offers) {
    Peer ann;
    exchange(ann, join("idA", "Ann"));
    ann.drain();
    const int guest = ae_np_lan_find_slot_by_id(hosted(), "idA");
    ASSERT_GT(guest, 0);
    struct Case {
        const char* name;
        int host_can_open, host_dump;  // the local offer (host seat)
        int guest_can_open;
        uint32_t guest_crc;  // 0: no dump
        int result;
        const char* token;
        uint32_t crc;
    } cases[] = {
        {"both run the open BIOS", 1, 0, 1, 0, 0, "openbios", 0},
        {"the guest has only the host's dump", 0, 1, 0, 0x37157331, 0, "scph1001", 0x37157331},
        {"two different dumps", 0, 1, 0, 0x0a1b2c3d, -1, "", 0},
    };
    for (const Case& c : cases) {
        psx_lobby_set_bios_offer(c.host_can_open, c.host_dump, c.host_can_open, c.host_dump ? 0x37157331 : 0);
        ae_np_lan_store_slot_bios(guest, c.guest_can_open, c.guest_can_open, c.guest_crc != 0, c.guest_crc);
        psx_lobby_set_last_error("");
        EXPECT_EQ(ae_np_lan_request_start(), c.result) << c.name;
        EXPECT_STREQ(g_lnch_session_bios, c.token) << c.name;
        EXPECT_EQ(g_lnch_session_bios_crc, c.crc) << c.name;
        EXPECT_EQ(psx_lobby_last_error()[0] != 0, c.result != 0) << c.name << ": " << psx_lobby_last_error();
        ann.drain();
    }
    psx_lobby_clear_bios_offer();
    psx_lobby_set_last_error("");
}

// The start goes to each guest in one datagram: a seated guest whose keep-alive shows it has not seen it gets it
// again, the lobby stays started, and nobody new is seated while the match starts.
TEST_F(lan_lobby_host, a_guest_that_asks_again_after_the_start_gets_the_start_again) {
    Peer ann, bob;
    exchange(ann, join("idA", "Ann"));
    ann.drain();
    ASSERT_EQ(ae_np_lan_request_start(), 0);
    const std::vector<std::string> first = ann.drain();
    ASSERT_FALSE(first.empty());
    const std::string start = first.back();
    ASSERT_EQ(start.rfind("VASK1 START\n", 0), 0u) << start;
    EXPECT_EQ(exchange(ann, join("idA", "Ann")), std::vector<std::string>{start});
    EXPECT_TRUE(hosted().started);
    EXPECT_TRUE(exchange(bob, join("idB", "Bob")).empty());
    EXPECT_TRUE(exchange(bob, "VASK1 JOIN\nBob\npw\n").empty());
    EXPECT_EQ(ae_np_lan_find_slot_by_id(hosted(), "idB"), -1);
    EXPECT_TRUE(hosted().started);
    // The same JOIN from another address is not the seated guest asking.
    EXPECT_TRUE(exchange(bob, join("idA", "Ann")).empty());
    EXPECT_TRUE(ann.drain().empty());
}

// With content negotiation the start carries the match caps: the guest reads them back whole, and they stay the
// lobby's caps, published before every update.
TEST_F(lan_lobby_host, a_negotiated_start_carries_the_match_caps) {
    Peer ann;
    exchange(ann, join("idA", "Ann"));
    ann.drain();
    g_netplay_content_negotiation = 1;
    g_lnch_lobby_input_delay = 5;
    ASSERT_EQ(ae_np_lan_request_start(), 0);
    const std::vector<std::string> got = ann.drain();
    g_netplay_content_negotiation = 0;
    g_lnch_lobby_input_delay = 6;
    ASSERT_GE(got.size(), 2u);
    const std::string head = "VASK6 START\n2\n5\n10\n1\nopenbios\n0\n{\"v\":1,\"match_caps\":{";
    ASSERT_EQ(got.back().rfind(head, 0), 0u) << got.back();
    PsxLobbyMatchCaps caps{};
    ASSERT_EQ(psx_lobby_decode_match_caps(got.back().c_str(), &caps), 1);
    EXPECT_EQ(caps.input_delay, 5);
    EXPECT_EQ(caps.rollback, 1);
    EXPECT_STREQ(caps.session_bios, "openbios");
    EXPECT_EQ(caps.guest_memcard_active, 0);
    EXPECT_EQ(got.back().back(), '}');  // no line end after the JSON
    const std::string caps_text = got.back().substr(head.size() - std::strlen("{\"v\":1,\"match_caps\":{"));
    EXPECT_EQ(hosted().match_caps, caps_text);
    EXPECT_EQ(psx_lobby_match_caps()->input_delay, 5);
    // The update the start sent went out with the caps in front.
    const std::vector<std::string> kinds = tags(got);
    ASSERT_EQ(kinds.front(), "VASK6 MODS");
    EXPECT_EQ(got.front(), "VASK6 MODS\n2\n" + caps_text);
    ae_np_lan_leave();
}

TEST(lan_lobby_guest, only_the_host_is_heard) {
    reset_lobby();
    ae_np_lan_set_broadcast_address(INADDR_LOOPBACK);
    Peer host, stranger;
    psx_lobby_set_display_name("Gus");
    const std::string me = ae_np_lan_local_player_id();
    g_lnch_joined_lan = g_lnch_remote_lan = true;
    g_lnch_lan_endpoint = "127.0.0.1:" + host.port_text();
    g_lnch_remote_lan_state.endpoint = g_lnch_lan_endpoint;
    // The first pump sends the keep-alive JOIN to the host, which gives the unbound socket its port.
    g_lnch_lan_join_pulse_ms = uint32_t(qarn_os_monotonic_ms()) - 1000;
    ae_np_lan_udp_pump();
    const std::vector<std::string> keep_alive = host.drain();
    ASSERT_EQ(keep_alive.size(), 1u);
    EXPECT_EQ(keep_alive[0].rfind("VASK3 JOIN\n" + me + "\nGus\n\n", 0), 0u) << keep_alive[0];
    const int guest_port = port_of(ae_np_lan_udp_socket());
    const std::string update = "VASK3 UPDATE\n2\n0\n0\n3\nhid\nH\n" + me + "\nGus\n";

    stranger.send(guest_port, update);
    stranger.send(guest_port, "VASK1 START\n9\n4\n4\n1\nopenbios\n0\n\n");
    stranger.send(guest_port, "VASK1 KICK\n");
    ae_np_lan_udp_pump();
    EXPECT_TRUE(g_lnch_joined_lan);
    EXPECT_FALSE(g_lnch_remote_lan_state.started);
    EXPECT_TRUE(g_lnch_remote_lan_state.seat_names[1].empty());

    host.send(guest_port, update);
    host.send(guest_port, "VASK1 START\n9\n4\n5\n0\nscph1001\n1\n0badf00d\n");
    ae_np_lan_udp_pump();
    EXPECT_EQ(g_lnch_lan_my_slot, 1);
    EXPECT_EQ(g_lnch_remote_lan_state.seat_names[0], "H");
    EXPECT_TRUE(g_lnch_remote_lan_state.started);
    EXPECT_EQ(g_lnch_lan_session_id, 9u);
    EXPECT_EQ(g_lnch_lobby_input_delay, 4);
    EXPECT_EQ(g_lnch_lobby_input_prediction, 5);
    EXPECT_EQ(g_lnch_rollback, 0);
    EXPECT_STREQ(g_lnch_session_bios, "scph1001");
    EXPECT_EQ(g_lnch_session_bios_crc, 0x0badf00du);
    EXPECT_EQ(g_lnch_lan_guest_memcard_active, 1);

    // An update that no longer lists this guest makes it leave.
    host.send(guest_port, "VASK3 UPDATE\n2\n0\n0\n3\nhid\nH\nother\nOz\n");
    ae_np_lan_udp_pump();
    EXPECT_FALSE(g_lnch_joined_lan);
    EXPECT_EQ(ae_np_lan_udp_socket(), -1);
    g_lnch_lobby_input_delay = 6;
    g_lnch_lobby_input_prediction = 10;
    g_lnch_rollback = 1;
    reset_lobby();
}

// Generation 6 is read only with content negotiation on: MODS gives the lobby's caps, a START with the caps as its
// last part starts the match (a retail BIOS taking its CRC from the caps), and neither is taken half-written.
TEST(lan_lobby_guest, the_caps_come_with_mods_and_the_start_when_content_is_negotiated) {
    reset_lobby();
    Peer host;
    psx_lobby_set_display_name("Gus");
    const std::string me = ae_np_lan_local_player_id();
    g_lnch_joined_lan = g_lnch_remote_lan = true;
    g_lnch_lan_endpoint = "127.0.0.1:" + host.port_text();
    g_lnch_remote_lan_state.endpoint = g_lnch_lan_endpoint;
    g_lnch_lan_join_pulse_ms = uint32_t(qarn_os_monotonic_ms()) - 1000;
    ae_np_lan_udp_pump();
    host.drain();
    const int guest_port = port_of(ae_np_lan_udp_socket());

    psx_lobby_set_local_match_caps(nullptr);
    PsxLobbyMatchCaps caps = *psx_lobby_match_caps();
    caps.valid = 1;
    caps.input_delay = 7;
    std::strcpy(caps.session_bios, "scph1001");
    caps.session_bios_crc = 0x0badf00d;
    char json[8192];
    ASSERT_EQ(psx_lobby_encode_match_caps(json, sizeof json, &caps), 1);

    host.send(guest_port, std::string("VASK6 MODS\n3\n") + json);
    ae_np_lan_udp_pump();
    EXPECT_EQ(psx_lobby_match_caps()->valid, 0);  // not negotiating: ignored
    EXPECT_TRUE(g_lnch_remote_lan_state.match_caps.empty());

    g_netplay_content_negotiation = 1;
    host.send(guest_port, std::string("VASK6 MODS\n3\n") + json);
    ae_np_lan_udp_pump();
    EXPECT_EQ(psx_lobby_match_caps()->valid, 1);
    EXPECT_EQ(psx_lobby_match_caps()->input_delay, 7);
    EXPECT_EQ(g_lnch_remote_lan_state.match_caps, json);
    host.send(guest_port, "VASK6 MODS\n3\n{\"v\":1,\"match_caps\":{\"input_delay\":3");
    host.send(guest_port, std::string("VASK6 START\n9\n4\n5\n1\nscph1001\n") + json);  // a line short
    ae_np_lan_udp_pump();
    EXPECT_EQ(psx_lobby_match_caps()->input_delay, 7);
    EXPECT_FALSE(g_lnch_remote_lan_state.started);

    host.send(guest_port, std::string("VASK6 START\n9\n4\n5\n1\nscph1001\n1\n") + json);
    ae_np_lan_udp_pump();
    g_netplay_content_negotiation = 0;
    EXPECT_TRUE(g_lnch_remote_lan_state.started);
    EXPECT_EQ(g_lnch_lan_session_id, 9u);
    EXPECT_EQ(g_lnch_lan_start_plan_session, 9u);
    EXPECT_EQ(g_lnch_lobby_input_delay, 4);
    EXPECT_STREQ(g_lnch_session_bios, "scph1001");
    EXPECT_EQ(g_lnch_session_bios_crc, 0x0badf00du);
    EXPECT_EQ(g_lnch_lan_guest_memcard_active, 1);
    g_lnch_lobby_input_delay = 6;
    g_lnch_lobby_input_prediction = 10;
    g_lnch_rollback = 1;
    reset_lobby();
    psx_lobby_set_local_match_caps(nullptr);
}

// A host that answers PING and nothing else, played by hand inside the guest's own sends: when the guest sends a PING,
// the ones before it have already arrived (loopback delivers at once) and get their PONG, so the probe passes on its
// second PING without a second thread. Everything the host heard is kept with the port it came from.
Peer* g_mute_host;
std::vector<std::pair<std::string, int>> g_mute_heard;
bool answer_only_ping(const char* text) {
    if (std::strncmp(text, "VASK1 PING", 10) != 0) return true;
    char buf[AE_LAN_RECV_BYTES];
    for (;;) {
        sockaddr_in from{};
        int would_block = 0;
        const int n = qarn_os_recvfrom(g_mute_host->fd, buf, sizeof buf - 1, &from, &would_block);
        if (n < 0) return true;
        g_mute_heard.emplace_back(std::string(buf, size_t(n)), ntohs(from.sin_port));
        if (g_mute_heard.back().first.rfind("VASK1 PING", 0) == 0) qarn_os_sendto(g_mute_host->fd, "VASK1 PONG\n", 11, &from);
    }
}

TEST(lan_lobby_join, a_join_left_unanswered_is_withdrawn_so_a_late_host_frees_the_seat) {
    reset_lobby();
    ae_np_lan_set_state_dir(vexlan_test::temp_dir("lan_join_unanswered"));
    psx_lobby_set_display_name("Gus");
    Peer host;
    g_mute_host = &host;
    g_mute_heard.clear();
    ae_np_lan_set_send_filter(answer_only_ping);
    EXPECT_EQ(ae_np_lan_join(("127.0.0.1:" + host.port_text()).c_str(), "pw"), -3);
    ae_np_lan_set_send_filter(nullptr);
    EXPECT_FALSE(g_lnch_joined_lan);
    EXPECT_EQ(ae_np_lan_udp_socket(), -1);
    char buf[AE_LAN_RECV_BYTES];
    for (;;) {
        sockaddr_in from{};
        int would_block = 0;
        const int n = qarn_os_recvfrom(host.fd, buf, sizeof buf - 1, &from, &would_block);
        if (n < 0) break;
        g_mute_heard.emplace_back(std::string(buf, size_t(n)), ntohs(from.sin_port));
    }
    // The JOINs went out (a host may have seated the player on any of them), then the LEAVE from the same socket.
    int joins = 0, join_port = 0;
    for (const auto& [text, port] : g_mute_heard)
        if (text.rfind("VASK3 JOIN\n" + std::string(ae_np_lan_local_player_id()) + "\nGus\npw\n", 0) == 0) {
            ++joins;
            join_port = port;
        }
    ASSERT_GE(joins, 1);
    ASSERT_FALSE(g_mute_heard.empty());
    EXPECT_EQ(g_mute_heard.back().first, "VASK3 LEAVE\n" + std::string(ae_np_lan_local_player_id()) + "\n")
        << "a guest that gave up left its seat taken at a host that answered late";
    EXPECT_EQ(g_mute_heard.back().second, join_port);
    reset_lobby();
    ae_np_lan_set_state_dir({});
}

// A host process of a two-process test: `host` plays its part in a child and writes the port its lobby bound to the
// pipe it is given first; the parent gets the child and that port (0 when the child could not host).
struct HostProcess {
    pid_t pid = -1;
    int port = 0;
};
HostProcess fork_host(const std::function<void(int port_pipe)>& host) {
    int fds[2];
    if (pipe(fds) != 0) return {};
    HostProcess h;
    h.pid = fork();
    if (h.pid == 0) {
        close(fds[0]);
        host(fds[1]);
        _exit(5);
    }
    close(fds[1]);
    if (h.pid > 0 && read(fds[0], &h.port, sizeof h.port) != ssize_t(sizeof h.port)) h.port = 0;
    close(fds[0]);
    return h;
}

void tell_port(int port_pipe, int port) {
    if (write(port_pipe, &port, sizeof port) != ssize_t(sizeof port)) _exit(6);
    close(port_pipe);
}

// The host's side of the two-process match: host on the first free of the ports a browse reaches, wait for a guest,
// start, and report by exit status.
[[noreturn]] void run_host(const fs::path& dir, int port_pipe) {
    ae_np_lan_forget_local_player_id();
    ae_np_lan_set_state_dir(dir);
    ae_np_lan_set_broadcast_address(INADDR_LOOPBACK);
    psx_lobby_set_display_name("Hosty");
    int port = 7777;
    while (port <= 7808 && ae_np_lan_create("Match", ("0.0.0.0:" + std::to_string(port)).c_str(), "", 2) != 0) port++;
    if (port > 7808) _exit(2);
    tell_port(port_pipe, port);
    const uint64_t give_up = qarn_os_monotonic_ms() + 20000;
    while (qarn_os_monotonic_ms() < give_up) {
        ae_np_lan_udp_pump();
        AeLanLobbyState state;
        if (ae_np_read_lan_state(&state) && !state.seat_names[1].empty()) _exit(ae_np_lan_request_start() == 0 ? 0 : 3);
        qarn_os_sleep_micros(2000);
    }
    _exit(4);
}

TEST(lan_lobby_loopback, two_processes_browse_join_and_start_a_match) {
    reset_lobby();
    const fs::path host_dir = vexlan_test::temp_dir("lan_match_host");
    const fs::path guest_dir = vexlan_test::temp_dir("lan_match_guest");
    const HostProcess host = fork_host([&](int port_pipe) { run_host(host_dir, port_pipe); });
    const pid_t child = host.pid;
    ASSERT_GT(child, 0);
    const int port = host.port;
    ASSERT_GT(port, 0);

    ae_np_lan_set_state_dir(guest_dir);
    ae_np_lan_set_broadcast_address(INADDR_LOOPBACK);
    psx_lobby_set_display_name("Gus");
    const std::string endpoint = "127.0.0.1:" + std::to_string(port);
    bool found = false;
    const uint64_t give_up = qarn_os_monotonic_ms() + 15000;
    while (!found && qarn_os_monotonic_ms() < give_up) {
        ae_np_lan_rescan();
        while (ae_np_lan_browse_open()) {
            ae_np_lan_browse_pump();
            qarn_os_sleep_micros(5000);
        }
        for (int i = 0; i < g_lnch_lan_discovered_n; ++i)
            if (endpoint == g_lnch_lan_discovered[i].endpoint && std::strcmp(g_lnch_lan_discovered[i].name, "Match") == 0)
                found = true;
    }
    ASSERT_TRUE(found) << "the host's beacon never answered the browse";
    ASSERT_EQ(ae_np_lan_join(endpoint.c_str(), ""), 0);
    EXPECT_TRUE(g_lnch_remote_lan);
    EXPECT_EQ(g_lnch_lan_my_slot, 1);
    // The host's UPDATE already shows the lobby started; the START after it settles the match (its BIOS).
    ae_np_set_session_bios_token(nullptr, 0);
    while (!g_lnch_session_bios[0] && g_lnch_joined_lan && qarn_os_monotonic_ms() < give_up + 10000) {
        ae_np_lan_udp_pump();
        qarn_os_sleep_micros(2000);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_TRUE(g_lnch_remote_lan_state.started);
    EXPECT_EQ(g_lnch_remote_lan_state.seat_names[0], "Hosty");
    EXPECT_EQ(g_lnch_remote_lan_state.seat_names[1], "Gus");
    EXPECT_EQ(g_lnch_lan_session_id, 2u);
    EXPECT_STREQ(g_lnch_session_bios, "openbios");
    EXPECT_FALSE(fs::exists(guest_dir / "netplay_lan_lobby.txt"));
    reset_lobby();
    ae_np_lan_set_state_dir({});
}

// Loses the first datagram of every kind this process sends (PING, PONG, JOIN, each UPDATE, START ...).
std::set<std::string> g_sent_kinds;
bool drop_first_of_each_kind(const char* text) {
    const char* newline = std::strchr(text, '\n');
    return !g_sent_kinds.insert(std::string(text, newline ? size_t(newline - text) : std::strlen(text))).second;
}

// The host's side over a lossy network: host, start once a guest is seated, and report by exit status whether the
// start was handed over (every guest quiet after it) in time.
[[noreturn]] void run_lossy_host(const fs::path& dir, int port_pipe) {
    ae_np_lan_forget_local_player_id();
    ae_np_lan_set_state_dir(dir);
    g_sent_kinds.clear();
    ae_np_lan_set_send_filter(drop_first_of_each_kind);
    psx_lobby_set_display_name("Hosty");
    if (ae_np_lan_create("Lossy", "0.0.0.0:0", "", 2) != 0) _exit(2);
    tell_port(port_pipe, port_of(ae_np_lan_udp_socket()));
    bool started = false;
    const uint64_t give_up = qarn_os_monotonic_ms() + 30000;
    while (qarn_os_monotonic_ms() < give_up) {
        ae_np_lan_udp_pump();
        AeLanLobbyState state;
        if (!started && ae_np_read_lan_state(&state) && !state.seat_names[1].empty()) {
            if (ae_np_lan_request_start() != 0) _exit(3);
            started = true;
        }
        if (started && ae_np_lan_start_handed_over()) _exit(0);
        qarn_os_sleep_micros(2000);
    }
    _exit(4);
}

TEST(lan_lobby_loss, the_first_copy_of_every_message_is_lost_and_the_guest_still_joins_and_starts) {
    reset_lobby();
    const fs::path host_dir = vexlan_test::temp_dir("lan_lossy_host");
    const fs::path guest_dir = vexlan_test::temp_dir("lan_lossy_guest");
    const HostProcess host = fork_host([&](int port_pipe) { run_lossy_host(host_dir, port_pipe); });
    const pid_t child = host.pid;
    ASSERT_GT(child, 0);
    const int port = host.port;
    ASSERT_GT(port, 0);

    ae_np_lan_set_state_dir(guest_dir);
    psx_lobby_set_display_name("Gus");
    const std::string endpoint = "127.0.0.1:" + std::to_string(port);
    // The host named its port once its socket listened.
    const uint64_t give_up = qarn_os_monotonic_ms() + 20000;
    g_sent_kinds.clear();
    ae_np_lan_set_send_filter(drop_first_of_each_kind);
    ASSERT_EQ(ae_np_lan_join(endpoint.c_str(), ""), 0)
        << "a lost PING, PONG, JOIN or UPDATE made the reachable host look absent";
    EXPECT_EQ(g_lnch_lan_my_slot, 1);
    ae_np_set_session_bios_token(nullptr, 0);
    while (!g_lnch_session_bios[0] && g_lnch_joined_lan && qarn_os_monotonic_ms() < give_up) {
        ae_np_lan_udp_pump();
        qarn_os_sleep_micros(2000);
    }
    EXPECT_STREQ(g_lnch_session_bios, "openbios") << "the lost START was never sent again";
    EXPECT_EQ(g_lnch_lan_session_id, 2u);
    // The guest launches: its keep-alive stops, and the host hands its own side over.
    ae_np_lan_udp_close();
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    ae_np_lan_set_send_filter(nullptr);
    reset_lobby();
    ae_np_lan_set_state_dir({});
}

}  // namespace
