// The LAN lobby's record, state file, endpoint texts, message formats and member bookkeeping, without sockets.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "net/lan/lan_lobby.h"
#include "net/lobby/psx_lobby_client.h"
#include "net/np_match_settings.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void spit(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

AeLanLobbyState read_back() {
    AeLanLobbyState state;
    EXPECT_TRUE(ae_np_read_lan_state(&state));
    return state;
}

struct StateDir {
    fs::path dir;
    explicit StateDir(const char* tag) : dir(vexlan_test::temp_dir(tag)) {
        ae_np_lan_set_state_dir(dir);
        g_lnch_remote_lan = false;
    }
    ~StateDir() { ae_np_lan_set_state_dir({}); }
};

TEST(lan_lobby_state_file, both_layouts_and_the_sync_rule) {
    StateDir scope("lan_state");
    const fs::path file = ae_np_lan_file();
    EXPECT_EQ(file.parent_path(), scope.dir);

    // A fresh record round-trips; written with session 1 and ten lines plus two seats of names and ids.
    AeLanLobbyState fresh;
    fresh.endpoint = "0.0.0.0:7777";
    ASSERT_TRUE(ae_np_write_lan_state(fresh));
    EXPECT_EQ(slurp(file), "\n\n0.0.0.0:7777\n\n\n0\n0\n\n1\n2\n\n\n\n\n");
    AeLanLobbyState back = read_back();
    EXPECT_EQ(back.host_name, "");
    EXPECT_EQ(back.guest_name, "");
    EXPECT_EQ(back.session, 1u);
    EXPECT_EQ(back.seat_count, 2);
    // Nothing but the file is left behind (the write went through a temporary).
    EXPECT_EQ(std::distance(fs::directory_iterator(scope.dir), fs::directory_iterator()), 1);

    // Line 10 out of range gives two seats read from the next lines; ids after them; caps last.
    spit(file, "L\nG\n1.2.3.4:7777\n\n\n0\n0\npw\n5\n9\nA\nB\nidA\nidB\n{\"v\":1}\n");
    back = read_back();
    EXPECT_EQ(back.seat_count, 2);
    EXPECT_EQ(back.seat_names[0], "A");
    EXPECT_EQ(back.seat_names[1], "B");
    EXPECT_EQ(back.seat_ids[0], "idA");
    EXPECT_EQ(back.seat_ids[1], "idB");
    EXPECT_EQ(back.host_name, "A");
    EXPECT_EQ(back.guest_name, "B");
    EXPECT_EQ(back.password, "pw");
    EXPECT_EQ(back.session, 5u);
    EXPECT_EQ(back.match_caps, "{\"v\":1}");

    // The earlier nine-line layout: host in seat 1 when line 7 is 1.
    spit(file, "L\nG\n1.2.3.4:7777\nAnn\nBob\n0\n1\n\n0\n");
    back = read_back();
    EXPECT_EQ(back.seat_count, 2);
    EXPECT_EQ(back.host_seat, 1);
    EXPECT_EQ(back.seat_names[0], "Bob");
    EXPECT_EQ(back.seat_names[1], "Ann");
    EXPECT_EQ(back.session, 1u);

    // Written: an out-of-range host seat becomes 0, an empty host seat takes host_name, session 0 becomes 1.
    AeLanLobbyState odd;
    odd.endpoint = "x:1";
    odd.seat_count = 3;
    odd.host_seat = 5;
    odd.host_name = "Ann";
    odd.session = 0;
    odd.seat_names[2] = "Cy";
    ASSERT_TRUE(ae_np_write_lan_state(odd));
    back = read_back();
    EXPECT_EQ(back.host_seat, 0);
    EXPECT_EQ(back.seat_names[0], "Ann");
    EXPECT_EQ(back.guest_name, "Cy");
    EXPECT_EQ(back.session, 1u);
    EXPECT_EQ(back.seat_count, 3);

    // A remote guest reads its in-memory copy even when a file exists.
    g_lnch_remote_lan = true;
    g_lnch_remote_lan_state = AeLanLobbyState{};
    g_lnch_remote_lan_state.endpoint = "9.9.9.9:7777";
    EXPECT_EQ(read_back().endpoint, "9.9.9.9:7777");
    g_lnch_remote_lan = false;

    // A missing file is no lobby and leaves the record alone; an unwritable folder reports the failure.
    fs::remove(file);
    AeLanLobbyState untouched;
    untouched.name = "kept";
    EXPECT_FALSE(ae_np_read_lan_state(&untouched));
    EXPECT_EQ(untouched.name, "kept");
    ae_np_lan_set_state_dir(scope.dir / "missing");
    EXPECT_FALSE(ae_np_write_lan_state(fresh));
}

TEST(lan_lobby_endpoints, port_host_and_strict_resolver) {
    struct PortCase {
        const char* endpoint;
        int port;
    };
    for (const PortCase& c : {PortCase{"10.0.0.5:7800", 7800}, PortCase{"10.0.0.5", 7777}, PortCase{"10.0.0.5:0", 7777},
                              PortCase{"10.0.0.5:70000", 7777}, PortCase{"a:b:9", 9}})
        EXPECT_EQ(ae_np_lan_endpoint_port(c.endpoint), c.port) << c.endpoint;
    char host[64] = "untouched";
    EXPECT_FALSE(ae_np_lan_endpoint_host("7777", host, sizeof host));
    EXPECT_FALSE(ae_np_lan_endpoint_host(":7777", host, sizeof host));
    EXPECT_STREQ(host, "untouched");
    EXPECT_FALSE(ae_np_lan_endpoint_host((std::string(64, 'h') + ":1").c_str(), host, sizeof host));
    EXPECT_TRUE(ae_np_lan_endpoint_host("10.0.0.5:7777", host, sizeof host));
    EXPECT_STREQ(host, "10.0.0.5");

    struct AddrCase {
        const char* text;
        int result;
        uint32_t address;
        int port;
    };
    const AddrCase cases[] = {{"1.2.3.4", -1, 0, 0},         {"1.2.3.4:", -1, 0, 0},
                              {"1.2.3.4:12a", -1, 0, 0},     {"1.2.3.4:65536", -1, 0, 0},
                              {":7777", 0, INADDR_ANY, 7777}, {"0.0.0.0:7777", 0, INADDR_ANY, 7777},
                              {"10.1.2.3:65535", 0, 0x0A010203, 65535}};
    for (const AddrCase& c : cases) {
        sockaddr_in out{};
        EXPECT_EQ(netplay_hostport_addr(c.text, &out), c.result) << c.text;
        if (c.result == 0) {
            EXPECT_EQ(ntohl(out.sin_addr.s_addr), c.address) << c.text;
            EXPECT_EQ(ntohs(out.sin_port), c.port) << c.text;
        }
    }
}

AeLanLobbyState three_seats() {
    AeLanLobbyState s;
    s.endpoint = "0.0.0.0:7777";
    s.seat_count = 3;
    s.session = 4;
    s.seat_names[0] = "Host";
    s.seat_ids[0] = "hid";
    s.seat_names[2] = "Cy";
    s.seat_ids[2] = "cid";
    return s;
}

TEST(lan_lobby_messages, beacon_and_updates_round_trip) {
    g_lnch_lobby_input_delay = 40;  // sent clamped
    g_lnch_lobby_input_prediction = 1;
    g_lnch_rollback = 1;
    AeLanLobbyState s = three_seats();
    s.password = "x";
    char buf[2304];
    ae_np_lan_format_beacon(buf, 768, s);
    EXPECT_STREQ(buf, "VASK1 BEACON\nLAN Lobby\nPSX\n0.0.0.0:7777\n2\n3\n1\n4\n20\n2\n1\n");
    g_lnch_lobby_input_delay = 6;
    g_lnch_lobby_input_prediction = 10;

    // A beacon is listed at its source address with the port of its line 3; older beacons take defaults.
    sockaddr_in from{};
    from.sin_family = AF_INET;
    from.sin_addr.s_addr = htonl(0xC0A80105);
    AeLanDiscovered entry;
    ASSERT_TRUE(ae_np_lan_parse_beacon(buf, from, &entry));
    EXPECT_STREQ(entry.endpoint, "192.168.1.5:7777");
    EXPECT_EQ(entry.members, 2);
    EXPECT_EQ(entry.locked, 1);
    EXPECT_EQ(entry.input_delay, 20);
    char old[] = "VASK1 BEACON\nN\nG\nnoport\n1\n2\n0\n3";
    ASSERT_TRUE(ae_np_lan_parse_beacon(old, from, &entry));
    EXPECT_STREQ(entry.endpoint, "192.168.1.5:7777");
    EXPECT_EQ(entry.session, 3u);
    EXPECT_EQ(entry.input_delay, 6);
    EXPECT_EQ(entry.input_prediction, 10);
    EXPECT_EQ(entry.rollback, 1);
    char short_beacon[] = "VASK1 BEACON\nN\nG\n1.1.1.1:1\n1\n2";
    EXPECT_FALSE(ae_np_lan_parse_beacon(short_beacon, from, &entry));

    // Generation 3 round trip.
    const int n3 = ae_np_lan_format_update(buf, 1536, 3, s);
    ASSERT_GT(n3, 0);
    EXPECT_STREQ(buf, "VASK3 UPDATE\n3\n0\n0\n4\nhid\nHost\n\n\ncid\nCy\n");
    AeLanLobbyState parsed;
    ASSERT_EQ(ae_np_lan_parse_vask3_update(buf + 13, &parsed), 0);
    EXPECT_EQ(parsed.seat_count, 3);
    EXPECT_EQ(parsed.seat_ids[2], "cid");
    EXPECT_EQ(parsed.session, 4u);

    // Generations 4 and 5 carry the seat records; the parser fills the records it was given.
    for (auto& b : g_lnch_lan_slot_bios) b = AeLanSlotBios{0, 1, 1, 0, 0};
    g_lnch_lan_slot_bios[2] = AeLanSlotBios{1, 0, 0, 1, 0x1234};
    g_lnch_lan_slot_memcard[2] = AeLanSlotMemcard{1, 1, 0};
    for (int generation : {4, 5}) {
        ae_np_lan_format_update(buf, sizeof buf, generation, s);
        AeLanSlotBios bios[AE_LAN_MAX_SEATS];
        AeLanSlotMemcard cards[AE_LAN_MAX_SEATS] = {};
        int32_t allow = -1;
        ASSERT_EQ(ae_np_lan_parse_seat_update(buf + 13, generation, &parsed, bios, cards, &allow), 0) << generation;
        EXPECT_EQ(bios[2].known, 1);
        EXPECT_EQ(bios[2].can_scph1001, 1);
        EXPECT_EQ(bios[2].retail_crc, 0u);  // never carried
        EXPECT_EQ(bios[0].known, 0);
        if (generation == 5) {
            EXPECT_EQ(cards[2].offered, 1);
            EXPECT_EQ(cards[2].has_card, 1);
            EXPECT_EQ(allow, g_lnch_guest_memcard);
        }
        // A seat line missing: -1, and the records stay reset.
        ae_np_lan_format_update(buf, sizeof buf, generation, s);
        buf[std::strlen(buf) - 2] = 0;
        ASSERT_NE(ae_np_lan_parse_seat_update(buf + 13, generation, &parsed, bios, cards, &allow), 0);
        EXPECT_EQ(bios[2].known, 0);
    }
    for (auto& b : g_lnch_lan_slot_bios) b = AeLanSlotBios{0, 1, 1, 0, 0};
    g_lnch_lan_slot_memcard[2] = AeLanSlotMemcard{};

    // Generation 3 with a seat missing, generation 2 with the last name unterminated.
    char cut[] = "3\n0\n0\n4\nhid\nHost\n";
    EXPECT_EQ(ae_np_lan_parse_vask3_update(cut, &parsed), -1);
    char two[] = "2\n1\n1\n0\nA\nB";
    ASSERT_EQ(ae_np_lan_parse_vask2_update(two, &parsed), 0);
    EXPECT_EQ(parsed.host_seat, 1);
    EXPECT_TRUE(parsed.started);
    EXPECT_EQ(parsed.session, 1u);
    EXPECT_EQ(parsed.seat_names[1], "B");

    char one[] = "Ann\nBob\n1\n1";
    ASSERT_EQ(ae_np_lan_parse_vask1_update(one, &parsed), 0);
    EXPECT_EQ(parsed.seat_names[0], "Bob");
    EXPECT_EQ(parsed.seat_names[1], "Ann");
    EXPECT_TRUE(parsed.started);
    char one_cut[] = "Ann\nBob\n1";
    EXPECT_EQ(ae_np_lan_parse_vask1_update(one_cut, &parsed), -1);

    // Long names: no seat is appended past the cut-off, so the receiver drops the message.
    AeLanLobbyState big;
    big.seat_count = 8;
    for (int i = 0; i < 8; ++i) big.seat_names[i] = std::string(200, char('a' + i));
    const int n = ae_np_lan_format_update(buf, 1536, 3, big);
    EXPECT_LT(n, 1536);
    EXPECT_EQ(ae_np_lan_parse_vask3_update(buf + 13, &parsed), -1);
}

TEST(lan_lobby_messages, join_extension_and_start_fields) {
    struct ExtCase {
        const char* text;
        bool bios_valid;
        uint32_t crc;
        bool card_valid;
    };
    const ExtCase cases[] = {
        {"scph1001\n1\n1\n1\n1\n12345678 \n", true, 0x12345678, true},
        {"scph1001\n1\n1\n1\n1\n1234567\n", true, 0, true},
        {"scph1001\n1\n1\n1\n1\n123456789\n", true, 0, true},
        {"openbios\n1\n0\n1\n0", true, 0, true},       // the last line may end the text
        {"openbios\n1\n0\n1 \n0\n\n", true, 0, false},  // line 7's number must meet its newline
        {"openbios\n1\n0\n1\n\n\n", true, 0, false},    // line 8 empty
        {"bogus\n1\n0\n1\n1\n\n", false, 0, true},
        {"openbios\n\n0\n", false, 0, false},
        {"", false, 0, false},
    };
    for (const ExtCase& c : cases) {
        AeLanJoinExtension ext;
        ae_np_lan_parse_join_extension(c.text, &ext);
        EXPECT_EQ(ext.bios_valid, c.bios_valid) << c.text;
        EXPECT_EQ(ext.crc, c.crc) << c.text;
        EXPECT_EQ(ext.card_valid, c.card_valid) << c.text;
    }

    // What the joiner appends comes back through the host's reader.
    psx_lobby_set_bios_offer(0, 1, 0, 0xCAFEF00D);
    g_lnch_memcard_offer = AeMemcardOffer{1, 1, 1};
    char join[448] = "";
    int32_t len = 0;
    ae_np_append_lan_bios_join(join, sizeof join, &len);
    EXPECT_STREQ(join, "scph1001\n0\n1\n1\n1\ncafef00d\n");
    AeLanJoinExtension ext;
    ae_np_lan_parse_join_extension(join, &ext);
    EXPECT_TRUE(ext.bios_valid && ext.card_valid);
    EXPECT_EQ(ext.crc, 0xCAFEF00Du);
    EXPECT_EQ(ext.prefer_openbios, 0);
    psx_lobby_clear_bios_offer();
    g_lnch_memcard_offer = AeMemcardOffer{};

    AeLanStart start;
    ae_np_lan_parse_start("7", &start);
    EXPECT_TRUE(start.has_session);
    EXPECT_FALSE(start.has_fields);
    EXPECT_EQ(start.session, 7u);
    ae_np_lan_parse_start("7\n99\n1\n0\nscph1001\n1\ncafef00d\n", &start);
    EXPECT_EQ(start.input_delay, 20);
    EXPECT_EQ(start.input_prediction, 2);
    EXPECT_EQ(start.rollback, 0);
    EXPECT_STREQ(start.bios, "scph1001");
    EXPECT_EQ(start.bios_crc, 0xCAFEF00Du);
    EXPECT_EQ(start.guest_memcard_active, 1);
    // An empty line ends the fields: nothing after it counts.
    ae_np_lan_parse_start("0\n6\n\n1\nopenbios\n", &start);
    EXPECT_FALSE(start.has_session);
    EXPECT_EQ(start.input_delay, 6);
    EXPECT_EQ(start.input_prediction, -1);
    EXPECT_FALSE(start.bios_present);
}

TEST(lan_lobby_members, names_seats_records_and_chat) {
    AeLanLobbyState s;
    s.seat_count = 4;
    s.seat_names[0] = "Host";
    s.seat_ids[0] = "hid";
    s.seat_names[1] = "Ann";
    s.seat_ids[1] = "a1";
    EXPECT_EQ(ae_np_lan_seat_guest(&s, "a2", "Ann"), 2);
    EXPECT_EQ(s.seat_names[2], "Ann (2)");
    EXPECT_EQ(ae_np_lan_seat_guest(&s, "a3", "Ann"), 3);
    EXPECT_EQ(s.seat_names[3], "Ann (3)");
    EXPECT_EQ(ae_np_lan_seat_guest(&s, "a4", "Ann"), -1);  // full
    EXPECT_EQ(ae_np_lan_seat_guest(&s, "a1", "Ann"), 1);   // a rejoin keeps its own name
    EXPECT_EQ(s.seat_names[1], "Ann");
    EXPECT_EQ(ae_np_lan_seat_guest(&s, "hid", "Host"), -1);  // the host's id is refused
    EXPECT_EQ(ae_np_lan_seat_guest(&s, "", "x"), -1);
    AeLanLobbyState empty;
    empty.seat_count = 3;
    EXPECT_EQ(ae_np_lan_seat_guest(&empty, "p1", ""), 1);
    EXPECT_EQ(ae_np_lan_seat_guest(&empty, "p2", nullptr), 2);
    EXPECT_EQ(empty.seat_names[1], "Player");
    EXPECT_EQ(empty.seat_names[2], "Player (2)");
    EXPECT_EQ(ae_np_lan_find_guest_slot_by_name(empty, "Player"), 1);
    EXPECT_EQ(ae_np_lan_find_slot_by_id(empty, "p2"), 2);
    EXPECT_EQ(ae_np_lan_find_slot_by_id(empty, ""), -1);

    const std::string id = ae_np_lan_local_player_id();
    EXPECT_EQ(id.size(), 36u);
    EXPECT_EQ(id, ae_np_lan_local_player_id());

    ae_np_lan_store_slot_bios(3, 1, 0, 0, 0x55);
    EXPECT_EQ(g_lnch_lan_slot_bios[3].can_openbios, 1);
    EXPECT_EQ(g_lnch_lan_slot_bios[3].retail_crc, 0u);
    ae_np_lan_store_slot_bios(3, 0, 0, 1, 0x55);
    EXPECT_EQ(g_lnch_lan_slot_bios[3].can_openbios, 0);
    EXPECT_EQ(g_lnch_lan_slot_bios[3].retail_crc, 0x55u);
    ae_np_lan_clear_slot_bios(3);
    EXPECT_EQ(g_lnch_lan_slot_bios[3].known, 0);

    EXPECT_EQ(ae_np_lan_clean_chat("\x01\x02\r\n"), "  ");
    EXPECT_EQ(ae_np_lan_clean_chat("\x01\x02\x1f"), "");
    EXPECT_EQ(ae_np_lan_clean_chat(std::string(300, 'x').c_str()).size(), 255u);
    EXPECT_EQ(ae_np_lan_clean_chat("h\xc3\xa9llo\tx"), "h\xc3\xa9llox");

    const uint32_t base = g_lnch_lan_chat_seq_base;
    for (int i = 0; i < 65; ++i) ae_np_lan_chat_push("id", "n", ("line " + std::to_string(i)).c_str(), true);
    EXPECT_EQ(g_lnch_lan_chat_count, 64);
    EXPECT_EQ(g_lnch_lan_chat_seq_base, base + 1);
    EXPECT_STREQ(g_lnch_lan_chat[g_lnch_lan_chat_head].text, "line 1");
}

}  // namespace
