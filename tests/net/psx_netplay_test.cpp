// The game side of a match that needs no peer: the BIOS agreement, exit reasons and start-failure sentences, the pad
// record's canonical form and its way into the serial port, the configuration from the environment, and the start's
// refusals and clamps.
#include "net/psx_netplay.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "fake_netplay_start.h"
#include "hw/sio/sio.h"
#include "launch/launch_bios.h"
#include "mods/mod_netplay_profile.h"
#include "net/netplay_exit_reason.h"
#include "net/netplay_frontend_links.h"
#include "net/psx_netplay_internal.h"
#include "net/psx_netplay_sched.h"
#include "net/rollback/psx_netplay_rb_session.h"
#include "net/rollback/qarn_sched.h"
#include "runtime/bus/interrupts.h"
#include "session_fixture.h"
#include "test_support.h"

namespace {

uint32_t crc_of(const char* model) {
    for (const PsxKnownBiosImage& row : psx_known_bios_images)
        if (!std::strcmp(row.model, model)) return row.crc32;
    return 0;
}

NetplayBiosOffer offer(int can_openbios, uint32_t crc, int prefer, int host) {
    return NetplayBiosOffer{1, can_openbios, crc != 0, prefer, crc, host};
}

TEST(netplay_bios_agreement, settles_on_what_everybody_can_boot) {
    const uint32_t a = crc_of("SCPH-1001"), b = crc_of("SCPH-5501");
    ASSERT_NE(a, 0u);
    ASSERT_NE(b, 0u);
    struct Case {
        const char* name;
        NetplayBiosOffer host, guest;
        int kind;
        uint32_t crc;
        const char* refusal;
    } cases[] = {
        {"same dump, no preference", offer(1, a, 0, 1), offer(1, a, 0, 0), 1, a, ""},
        {"the guest prefers OpenBIOS, the host does not", offer(1, a, 0, 1), offer(1, a, 1, 0), 1, a, ""},
        {"the host prefers OpenBIOS", offer(1, a, 1, 1), offer(1, a, 0, 0), 0, 0, ""},
        {"different dumps, both run OpenBIOS", offer(1, a, 0, 1), offer(1, b, 0, 0), 0, 0, ""},
        {"different dumps, one cannot run OpenBIOS", offer(1, a, 0, 1), offer(0, b, 0, 0), 2, 0,
         "Players use different BIOS images (SCPH-1001 and SCPH-5501), and not everyone has OpenBIOS. Use the same "
         "BIOS dump."},
        {"no dump and no OpenBIOS", offer(1, 0, 0, 1), offer(0, a, 0, 0), 2, 0,
         "A player has no usable BIOS dump for this game (or an older build), and not everyone has OpenBIOS."},
    };
    for (const Case& c : cases) {
        const NetplayBiosOffer offers[2] = {c.host, c.guest};
        const NetplayBiosChoice choice = netplay_bios_settle(offers, 2);
        EXPECT_EQ(choice.kind, c.kind) << c.name;
        EXPECT_EQ(choice.retail_crc, c.crc) << c.name;
        char text[256];
        netplay_bios_describe_refusal(&choice, offers, 2, text, sizeof text);
        EXPECT_STREQ(text, c.refusal) << c.name;
    }
    EXPECT_EQ(netplay_bios_settle(nullptr, 0).kind, 0);
    EXPECT_STREQ(netplay_bios_token(1), "scph1001");
    EXPECT_STREQ(netplay_bios_token(2), "");
}

TEST(netplay_bios_agreement, crc_texts) {
    EXPECT_EQ(netplay_bios_parse_crc("  0A1B2C3D\r\n"), 0x0A1B2C3Du);
    for (const char* bad : {"0A1B2C3", "0A1B2C3D4", "0A1B2C3Dx", "", "-A1B2C3D"})
        EXPECT_EQ(netplay_bios_parse_crc(bad), 0u) << bad;
    char text[16];
    netplay_bios_format_crc(0x0ABCDEF1u, text, sizeof text);
    EXPECT_STREQ(text, "0abcdef1");
    netplay_bios_format_crc(0, text, sizeof text);
    EXPECT_STREQ(text, "");
    netplay_bios_describe_crc(0x12345678u, text, sizeof text);
    EXPECT_STREQ(text, "BIOS 12345678");
}

TEST(netplay_exit_reason, texts_and_the_boot_mismatch_grace) {
    EXPECT_STREQ(netplay_exit_reason_text("netplay_peer_disconnect"),
                 "The match ended: the other player left or stopped responding.");
    EXPECT_STREQ(netplay_exit_reason_text("netplay_admit_stall"),
                 "The match ended: the players' games stopped running in step.");
    EXPECT_EQ(netplay_exit_reason_text("netplay_unknown"), nullptr);
    EXPECT_EQ(netplay_exit_reason_text(nullptr), nullptr);
    EXPECT_EQ(netplay_boot_mismatch_final(0, 5000, 60), 0);
    EXPECT_EQ(netplay_boot_mismatch_final(100, 159, 60), 0);
    EXPECT_EQ(netplay_boot_mismatch_final(100, 160, 60), 1);
}

// The lockstep delay a link needs: the round trip and its deviation, in whole frames, and one frame more (a tick is
// admitted once the peer's confirm of it is back).
TEST(netplay_session, the_delay_a_round_trip_needs) {
    const struct {
        uint32_t srtt, rttvar;
        int32_t delay;
    } cases[] = {{0, 0, 2}, {16, 4, 3}, {30, 2, 3}, {100, 10, 8}, {200, 35, 16}, {1000, 200, 16}};
    for (const auto& c : cases)
        EXPECT_EQ(psx_netplay_delay_for_round_trip(c.srtt, c.rttvar), c.delay) << c.srtt << " +- " << c.rttvar;
}

// A goodbye that overtook the peer's note that its run reached its end waits a moment for the note.
TEST(netplay_exit_reason, a_goodbye_waits_briefly_for_the_match_over_note) {
    struct Case {
        uint64_t bye, now;
        int peer_ended;
        int expected;
    } cases[] = {
        {1000, 1000, 1, 1},  // the note came first: the match ended as planned
        {1000, 1000, 0, 0},  // the note may still be on the way
        {1000, 1599, 0, 0},
        {1000, 1600, 0, 1},  // it never came: the peer left
        {0, 9000, 0, 0},     // no goodbye yet
        {5000, 4000, 0, 0},  // a clock that stepped back settles nothing
    };
    for (const Case& c : cases)
        EXPECT_EQ(netplay_goodbye_final(c.bye, c.now, c.peer_ended, 600), c.expected)
            << c.bye << " " << c.now << " " << c.peer_ended;
}

TEST(netplay_exit_reason, start_failure_sentences) {
    struct Case {
        int code, available;
        const char* bind;
        int cause, error;
        const char* system_text;
        const char* expected;
    } cases[] = {
        {-3, 1, "192.168.1.5:7777", 1, 98, "Address in use",
         "Netplay could not open UDP port 7777 on 192.168.1.5 (system error 98). Another program or the operating "
         "system holds that port. Choose another port and start again."},
        {-3, 1, ":7777", 1, 13, nullptr,
         "Netplay could not open UDP port 7777 on 0.0.0.0 (system error 13). The operating system does not allow "
         "this port. Choose another port and start again."},
        {-3, 1, "10.0.0.9:7777", 1, 99, nullptr,
         "Netplay could not listen on 10.0.0.9 (system error 99). That address is not one of this computer's "
         "addresses. Check the listen address and start again."},
        {-3, 1, "1.2.3.4:5", 1, 5, "I/O error", "Netplay could not open UDP port 5 on 1.2.3.4 (system error 5: I/O "
                                                "error)."},
        {-3, 1, "1.2.3.4:5", 3, 24, "bad\ttext", "Netplay could not open a network socket (system error 24)."},
        {-3, 1, "nonsense", 2, 0, nullptr,
         "Netplay could not start: \"nonsense\" is not an address and a port to listen on."},
        {-3, 1, "1.2.3.4:5", 0, 0, nullptr, "Netplay could not start its connection on 1.2.3.4:5."},
        {-4, 1, "", -1, 0, nullptr, "Netplay could not start the online connection."},
        {-5, 1, "", -1, 0, nullptr, "Netplay could not start (code -5)."},
        {-1, 0, "", -1, 0, nullptr, "This build has no netplay: it was built without the netplay library."},
    };
    for (const Case& c : cases) {
        char text[256];
        netplay_start_failure_text(c.code, c.available, c.bind, "", c.cause, c.error, c.system_text, text, sizeof text);
        EXPECT_STREQ(text, c.expected) << c.bind << " cause " << c.cause;
    }
    char text[256];
    netplay_start_failure_text(-3, 1, "0.0.0.0:1", "1.2.3:x", 4, 0, nullptr, text, sizeof text);
    EXPECT_STREQ(text, "Netplay could not start: the other player's address \"1.2.3:x\" could not be used.");
}

TEST(netplay_pad, canonical_form) {
    struct Case {
        PsxNetPad in, out;
    } cases[] = {
        {{0xFFF7, {100, 105, 151, 152}, 1, 0}, {0xFFF7, {100, 0x80, 0x80, 152}, 1, 1}},
        {{0xFFFF, {110, 0, 255, 20}, 3, 0}, {0xFFFF, {0x80, 0, 255, 20}, 3, 1}},
        {{0x1234, {1, 2, 3, 4}, 7, 0}, {0x1234, {0x80, 0x80, 0x80, 0x80}, 0, 1}},
        {{0xFFFF, {1, 2, 3, 4}, 0, 0}, {0xFFFF, {0x80, 0x80, 0x80, 0x80}, 0, 1}},
        {{0xFFFE, {104, 152, 130, 0}, 2, 0}, {0xFFFE, {104, 152, 0x80, 0}, 2, 1}},
    };
    for (const Case& c : cases) {
        PsxNetPad pad = c.in;
        psx_netplay_normalize_pad(&pad);
        EXPECT_EQ(std::memcmp(&pad, &c.out, sizeof pad), 0) << std::hex << c.in.buttons;
    }
    // Through the history's frame and back: everything but the predicted flag survives.
    const PsxNetPad analog = {0xBFF7, {0x10, 0xF0, 0x20, 0xE0}, 1, 1};
    QarnInputFrame frame;
    netplay_ih_pad_to_frame(&analog, 42, 1, &frame);
    EXPECT_EQ(frame.tick, 42u);
    EXPECT_EQ(frame.predicted, 1);
    PsxNetPad back;
    netplay_ih_frame_to_pad(&frame, &back);
    EXPECT_EQ(std::memcmp(&back, &analog, sizeof back), 0);
    frame.pad_kind = 9;
    netplay_ih_frame_to_pad(&frame, &back);
    EXPECT_EQ(back.kind, 0);
    EXPECT_EQ(back.stick[0], 0x80);
    EXPECT_EQ(back.buttons, 0xBFF7);
}

TEST(netplay_pad, application_to_the_serial_port) {
    sio_init();
    const PsxNetPad negcon = {0xFFEF, {0x20, 0x30, 0x40, 0x50}, 3, 1};
    psx_pad_apply_to_sio(1, &negcon);
    EXPECT_EQ(sio_get_pad_buttons_slot(1), 0xFFEF);
    uint8_t sticks[4];
    sio_get_pad_sticks(1, sticks);
    EXPECT_EQ(sticks[0], 0x20);
    EXPECT_EQ(sticks[1], 0x80);
    EXPECT_EQ(sticks[3], 0x80);
    const PsxNetPad analog = {0xFFFE, {0x11, 0x22, 0x33, 0x44}, 1, 1};
    psx_pad_apply_to_sio(0, &analog);
    sio_get_pad_sticks(0, sticks);
    EXPECT_EQ(sticks[0], 0x11);
    EXPECT_EQ(sticks[3], 0x44);
    psx_pad_apply_to_sio(5, &analog);  // no such port: nothing happens

    struct Case {
        int seats, multitap, connected;
    } cases[] = {{4, 1, 4}, {2, 0, 2}, {0, 0, 2}, {9, 1, 5}};
    for (const Case& c : cases) {
        sio_init();
        force_session_pads_connected(c.seats);
        EXPECT_EQ(sio_get_multitap(), c.multitap) << c.seats;
        for (int port = 0; port < c.connected; port++)
            EXPECT_TRUE(sio_get_pad_connected(port)) << c.seats << " port " << port;
    }
}

struct EnvCase {
    const char* name;
    const char* value;
};

void set_env(const std::vector<EnvCase>& vars) {
    for (const char* name : {"PSX_NETPLAY", "PSX_NET_SLOT", "PSX_NET_SLOTS", "PSX_NET_INPUT_PLAYER", "PSX_NET_DELAY",
                             "PSX_NET_PREDICTION", "PSX_NET_SESSION_ID", "PSX_NET_BIND", "PSX_NET_PEER",
                             "PSX_NET_TRANSPORT", "PSX_NET_FORCE_TURN", "PSX_NET_MODE", "PSX_NET_GUEST_MEMCARD",
                             "PSX_NET_HOST_SPECTATES"})
        unsetenv(name);
    for (const EnvCase& v : vars) setenv(v.name, v.value, 1);
}

TEST(netplay_config, defaults_and_the_environment) {
    PsxNetplayConfig cfg;
    set_env({});
    psx_netplay_config_defaults(&cfg);
    psx_netplay_apply_env(&cfg);
    EXPECT_EQ(cfg.enabled, 0u);
    EXPECT_EQ(cfg.slot_count, 2);
    EXPECT_EQ(cfg.input_player, -1);
    EXPECT_EQ(cfg.input_delay, 2);
    EXPECT_EQ(cfg.prediction, 4);
    EXPECT_EQ(cfg.session_id, 1u);
    EXPECT_STREQ(cfg.bind, "0.0.0.0:7777");
    EXPECT_STREQ(cfg.peer, "");

    const std::string long_peer(100, 'p');
    set_env({{"PSX_NETPLAY", "yes"}, {"PSX_NET_SLOT", "1"}, {"PSX_NET_DELAY", "7"}, {"PSX_NET_SESSION_ID", "99"},
             {"PSX_NET_PEER", long_peer.c_str()}, {"PSX_NET_TRANSPORT", "Ice"}, {"PSX_NET_MODE", "rb"},
             {"PSX_NET_GUEST_MEMCARD", "1"}, {"PSX_NET_SLOTS", ""}});
    psx_netplay_config_defaults(&cfg);
    psx_netplay_apply_env(&cfg);
    EXPECT_EQ(cfg.enabled, 1u);
    EXPECT_EQ(cfg.local_slot, 1);
    EXPECT_EQ(cfg.slot_count, 2);
    EXPECT_EQ(cfg.input_delay, 7);
    EXPECT_EQ(cfg.session_id, 99u);
    EXPECT_EQ(std::string(cfg.peer), long_peer.substr(0, 63));
    EXPECT_EQ(cfg.transport, 0u);
    EXPECT_EQ(cfg.mode, 1u);
    EXPECT_EQ(cfg.guest_memcard, 1u);

    set_env({{"PSX_NETPLAY", "0"}, {"PSX_NET_MODE", "Rollback"}, {"PSX_NET_TRANSPORT", "lan"},
             {"PSX_NET_GUEST_MEMCARD", "0"}});
    cfg.enabled = 0;
    psx_netplay_apply_env(&cfg);
    EXPECT_EQ(cfg.enabled, 0u);
    EXPECT_EQ(cfg.mode, 1u);
    EXPECT_EQ(cfg.transport, 2u);
    EXPECT_EQ(cfg.guest_memcard, 0u);
    set_env({});
}

TEST(netplay_session, transport_choice) {
    struct Case {
        int preference, ice_hub, host_relay, force_relay, lobby, peer, ice, expected;
    } cases[] = {
        {0, 1, 0, 0, 0, 0, 1, 2}, {2, 1, 0, 0, 0, 0, 1, -1}, {0, 0, 1, 0, 0, 0, 1, 0}, {2, 0, 0, 0, 0, 0, 1, 0},
        {0, 0, 0, 1, 0, 0, 1, -1}, {0, 0, 0, 1, 0, 1, 1, 0}, {0, 0, 0, 0, 1, 1, 1, 0}, {1, 0, 0, 0, 0, 0, 1, 1},
        {1, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 1, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(psx_transport_decide(c.preference, c.ice_hub, c.host_relay, c.force_relay, c.lobby, c.peer, c.ice),
                  c.expected)
            << c.preference << c.ice_hub << c.host_relay << c.force_relay << c.lobby << c.peer << c.ice;
}

PsxNetplayConfig lan_config() {
    PsxNetplayConfig cfg;
    psx_netplay_config_defaults(&cfg);
    cfg.enabled = 1;
    std::strcpy(cfg.bind, "127.0.0.1:0");
    return cfg;
}

TEST(netplay_session, start_refusals_leave_no_session) {
    struct Case {
        const char* name;
        void (*edit)(PsxNetplayConfig&);
        int expected;
    } cases[] = {
        {"disabled", [](PsxNetplayConfig& c) { c.enabled = 0; }, -1},
        {"63-digit fingerprint", [](PsxNetplayConfig& c) { std::memset(c.content_tag, 'a', 63); }, -5},
        {"fingerprint with a g",
         [](PsxNetplayConfig& c) {
             std::memset(c.content_tag, 'a', 64);
             c.content_tag[10] = 'g';
         },
         -5},
        {"spectator relay slot inside the seats",
         [](PsxNetplayConfig& c) {
             c.spectator = 1;
             c.slot_count = 3;
             c.relay_slot = 2;
         },
         -1},
        {"relay without a peer", [](PsxNetplayConfig& c) { c.force_input_relay = 1; }, -4},
        {"ICE hub over LAN",
         [](PsxNetplayConfig& c) {
             c.ice_hub = 1;
             c.transport = 2;
         },
         -4},
        {"bind that is no address", [](PsxNetplayConfig& c) { std::strcpy(c.bind, "nowhere"); }, -3},
        {"more content parts than there is room for",
         [](PsxNetplayConfig& c) { c.content_part_count = PSX_NETPLAY_CONTENT_PARTS + 1; }, -5},
    };
    for (const Case& c : cases) {
        PsxNetplayConfig cfg = lan_config();
        c.edit(cfg);
        EXPECT_EQ(psx_netplay_start(&cfg), c.expected) << c.name;
        EXPECT_EQ(psx_netplay_active(), 0) << c.name;
        EXPECT_EQ(psx_netplay_poll_admit(), 1) << c.name;
    }
    EXPECT_EQ(psx_netplay_start(nullptr), -1);
}

int g_forced_sw_gpu = 0;  // the frontend's force_sw_gpu calls

// A frontend that counts the matches' requests for software drawing, for the scope.
struct CountingFrontend {
    NetplayFrontendLinks before = netplay_frontend_links();
    CountingFrontend() {
        const NetplayFrontendLinks counting{[] { g_forced_sw_gpu++; }};
        netplay_frontend_links_set(&counting);
    }
    ~CountingFrontend() { netplay_frontend_links_set(&before); }
};

TEST(netplay_session, start_clamps_and_seat_queries) {
    const CountingFrontend frontend;
    struct Case {
        const char* name;
        void (*edit)(PsxNetplayConfig&);
        int seats, slot, port;
    } cases[] = {
        {"one slot", [](PsxNetplayConfig& c) { c.slot_count = 1; }, 2, 0, 0},
        {"slot 7 of 2", [](PsxNetplayConfig& c) { c.local_slot = 7; }, 2, 1, 1},
        {"nine slots", [](PsxNetplayConfig& c) { c.slot_count = 9; }, 5, 0, 0},
        {"host spectates, guest in slot 2",
         [](PsxNetplayConfig& c) {
             c.slot_count = 9;
             c.host_spectates = 1;
             c.local_slot = 2;
         },
         6, 2, 1},
        {"spectator with relay slot 3",
         [](PsxNetplayConfig& c) {
             c.spectator = 1;
             c.slot_count = 3;
             c.relay_slot = 3;
         },
         3, 3, -1},
    };
    for (const Case& c : cases) {
        PsxNetplayConfig cfg = lan_config();
        std::strcpy(cfg.peer, "127.0.0.1:9");
        std::memset(cfg.content_tag, 'A', 64);  // upper case is accepted
        c.edit(cfg);
        const int forced = g_forced_sw_gpu;
        ASSERT_EQ(psx_netplay_start(&cfg), 0) << c.name;
        EXPECT_EQ(g_forced_sw_gpu, forced + 1) << c.name << ": the match draws in software";
        EXPECT_EQ(psx_netplay_seat_count(), c.seats) << c.name;
        EXPECT_EQ(psx_netplay_local_slot(), c.slot) << c.name;
        EXPECT_EQ(psx_netplay_local_port(), c.port) << c.name;
        EXPECT_STREQ(psx_netplay_transport_name(), "lan");
        // Nothing runs before the peer answers.
        EXPECT_EQ(psx_netplay_poll_admit(), 0) << c.name;
        EXPECT_EQ(psx_netplay_needs_local_sample(), 1) << c.name;
        psx_netplay_shutdown();
        EXPECT_EQ(psx_netplay_active(), 0);
        EXPECT_STREQ(psx_netplay_transport_name(), "none");
    }
    // The input delay is 0..20, and at least 5 in a rollback match unless it is 0.
    const struct {
        int asked, mode, committed;
    } delays[] = {{-3, 0, 0}, {25, 0, 20}, {4, 0, 4}, {3, 1, 5}, {1, 1, 5}, {0, 1, 0}, {7, 1, 7}};
    for (const auto& d : delays) {
        PsxNetplayConfig cfg = lan_config();
        std::strcpy(cfg.peer, "127.0.0.1:9");
        cfg.input_delay = d.asked;
        cfg.mode = d.mode;
        ASSERT_EQ(psx_netplay_start(&cfg), 0) << d.asked;
        EXPECT_EQ(g_np.input_delay, d.committed) << d.asked << " mode " << d.mode;
        psx_netplay_shutdown();
    }
}

TEST(netplay_session, staging_before_the_match_runs_and_while_the_host_spectates) {
    PsxNetplayConfig cfg = lan_config();
    std::strcpy(cfg.peer, "127.0.0.1:9");
    cfg.host_spectates = 1;
    ASSERT_EQ(psx_netplay_start(&cfg), 0);
    const PsxNetPad held = {0xFFF7, {0x80, 0x80, 0x80, 0x80}, 0, 0};
    psx_netplay_stage_local(&held);
    uint16_t buttons = 0;
    EXPECT_EQ(psx_netplay_live_pad_buttons(&buttons), 1);
    EXPECT_EQ(buttons, 0xFFFF) << "a spectating host's pad is muted";
    psx_netplay_shutdown();

    cfg.host_spectates = 0;
    ASSERT_EQ(psx_netplay_start(&cfg), 0);
    psx_netplay_stage_local(&held);
    EXPECT_EQ(psx_netplay_live_pad_buttons(&buttons), 1);
    EXPECT_EQ(buttons, 0xFFF7);
    psx_netplay_stage_local(nullptr);
    EXPECT_EQ(psx_netplay_live_pad_buttons(&buttons), 0);
    EXPECT_EQ(buttons, 0xFFFF);
    psx_netplay_shutdown();
}

// Rollback puts history frames on the pads: a seat's own frame (a pad kind above 3 plays as a digital pad, a slot
// beyond the seats or the ports touches no pad), every seat's frame of one tick (a seat without one keeps its pad),
// and both are what the published pad cache answers for the tick.
TEST(netplay_session, rollback_frames_reach_the_pads_and_the_pad_cache) {
    sio_init();
    PsxNetplayConfig cfg = lan_config();
    std::strcpy(cfg.peer, "127.0.0.1:9");
    cfg.slot_count = 3;
    cfg.mode = 1;
    ASSERT_EQ(psx_netplay_start(&cfg), 0);
    ASSERT_EQ(psx_netplay_rollback_mode(), 1);
    const uint32_t tick = psx_netplay_sim_tick();

    np_rb_apply_frame_slot(1, tick, 0xBFFF, 0x30, -0x30, 9, 0x11, 0x22);
    EXPECT_EQ(sio_get_pad_buttons_slot(1), 0xBFFF);
    PsxNetPad pad{};
    ASSERT_EQ(psx_netplay_sim_pad(1, &pad), 1);
    EXPECT_EQ(pad.kind, 0);
    EXPECT_EQ(pad.stick[0], 0x80);
    np_rb_apply_frame_slot(1, tick + 1, 0xFFFE, 0, 0, 1, 0x80, 0x80);
    EXPECT_EQ(psx_netplay_sim_pad(1, &pad), 0) << "the cache holds the pad of another tick";
    EXPECT_EQ(sio_get_pad_buttons_slot(1), 0xFFFE);
    np_rb_apply_frame_slot(4, tick, 0x0000, 0, 0, 0, 0, 0);  // no seat of this match
    np_rb_apply_frame_slot(-1, tick, 0x0000, 0, 0, 0, 0, 0);
    np_rb_apply_frame_slot(7, tick, 0x0000, 0, 0, 0, 0, 0);
    for (int port = 0; port < 5; port++)
        if (port != 1) { EXPECT_EQ(sio_get_pad_buttons_slot(port), 0xFFFF) << "port " << port; }

    QarnInputHistory* history = np_rollback_history();
    ASSERT_NE(history, nullptr);
    const PsxNetPad analog = {0xFFDF, {0x10, 0xF0, 0x80, 0x80}, 1, 1};
    QarnInputFrame f{};
    netplay_ih_pad_to_frame(&analog, tick, 0, &f);
    ASSERT_TRUE(qarn_ih_put(history, 0, &f));
    netplay_ih_pad_to_frame(&analog, tick + 1, 0, &f);  // slot 2's frame is for the next tick
    ASSERT_TRUE(qarn_ih_put(history, 2, &f));
    sio_set_pad_state_slot(2, 0xFF7F);
    np_publish_hist_sio(tick);
    EXPECT_EQ(sio_get_pad_buttons_slot(0), 0xFFDF);
    ASSERT_EQ(psx_netplay_sim_pad(0, &pad), 1);
    EXPECT_EQ(pad.buttons, 0xFFDF);
    EXPECT_EQ(pad.stick[0], 0x10);
    EXPECT_EQ(pad.stick[1], 0xF0);
    EXPECT_EQ(sio_get_pad_buttons_slot(2), 0xFF7F) << "a seat without a frame of the tick keeps its pad";
    EXPECT_EQ(psx_netplay_sim_pad(2, &pad), 0);
    psx_netplay_shutdown();
}

// The rollback accessors: a live realignment admits only through a running rollback match, and a snapshot resumes
// at the armed interrupt resume PC when there is one.
TEST(netplay_session, rollback_accessors) {
    EXPECT_EQ(psx_netplay_live_realign_admit(), 1) << "no session";
    EXPECT_EQ(psx_netplay_hash_confirm_through(0), 0);
    uint32_t tick = 7, local = 7, peer = 7;
    EXPECT_EQ(psx_netplay_core_desync(&tick, &local, &peer), 0);
    EXPECT_EQ(tick + local + peer, 0u) << "nothing latched reads as zeros";
    PsxNetplayConfig cfg = lan_config();
    std::strcpy(cfg.peer, "127.0.0.1:9");
    ASSERT_EQ(psx_netplay_start(&cfg), 0);
    EXPECT_EQ(psx_netplay_live_realign_admit(), 1) << "delay-sync";
    psx_netplay_shutdown();
    cfg.mode = 1;
    ASSERT_EQ(psx_netplay_start(&cfg), 0);
    EXPECT_EQ(psx_netplay_live_realign_admit(), 0) << "the peer never answered";
    EXPECT_EQ(psx_netplay_core_desync(nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(psx_netplay_core_mismatch_ticks(), 0);
    psx_netplay_shutdown();

    CPUState cpu{};
    cpu.pc = 0x80010000;
    psx_netplay_cold_reset();
    EXPECT_EQ(psx_netplay_snap_resume_hint(&cpu), 0x80010000u);
    psx_irq_arm_compiled_resume_pc(0x80012340);
    EXPECT_EQ(psx_netplay_snap_resume_hint(&cpu), 0x80012340u);
    psx_netplay_cold_reset();
}

// After a snapshot load the local pad keeps what the player holds now and what the snapshot held; a spectator's
// load touches no pad.
TEST(netplay_session, a_snapshot_load_keeps_the_held_buttons_on_the_local_pad) {
    {  // a session that read the switch as off leaves the next one free to read it on
        unsetenv("PSX_RB_PAD_LOG");
        PsxNetplayConfig cfg = lan_config();
        std::strcpy(cfg.peer, "127.0.0.1:9");
        ASSERT_EQ(psx_netplay_start(&cfg), 0);
        EXPECT_EQ(np_pad_log_enabled(), 0);
        psx_netplay_shutdown();
    }
    setenv("PSX_RB_PAD_LOG", "1", 1);  // the continuity line
    struct Case {
        const char* name;
        int slot, mapped_port, spectator;
        bool stage;
        uint16_t held, restored;
        int port;
        uint16_t expected;
    } cases[] = {
        {"Start held now, released in the snapshot", 0, 0, 0, true, 0xFFF7, 0xFFFF, 0, 0xFFF7},
        {"held in the snapshot, released now", 1, 0, 0, true, 0xFFFF, 0xBFFF, 1, 0xBFFF},
        {"nothing staged", 0, 0, 0, false, 0xFFF7, 0xFFFF, 0, 0xFFFF},
        {"a port map puts seat 1 on pad 3", 1, 3, 0, true, 0xFFF7, 0xFFFF, 3, 0xFFF7},
        {"a spectator", 0, 0, 1, true, 0xFFF7, 0xFFFF, 2, 0xFFFF},
    };
    for (const Case& c : cases) {
        PsxNetplayConfig cfg = lan_config();
        std::strcpy(cfg.peer, "127.0.0.1:9");
        cfg.local_slot = c.slot;
        if (c.mapped_port) {
            cfg.port_map_valid = 1;
            cfg.port_of_slot[0] = 0;
            cfg.port_of_slot[1] = c.mapped_port;
        }
        cfg.spectator = c.spectator;
        cfg.relay_slot = c.spectator ? 2 : 0;
        ASSERT_EQ(psx_netplay_start(&cfg), 0) << c.name;
        const PsxNetPad held = {c.held, {0x80, 0x80, 0x80, 0x80}, 0, 1};
        if (c.stage) psx_netplay_stage_local(&held);
        for (int port = 0; port < 5; port++) sio_set_pad_state_slot(port, 0xFFFF);
        sio_set_pad_state_slot(c.port, c.restored);
        testing::internal::CaptureStderr();
        psx_netplay_on_rb_snap_loaded();
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(sio_get_pad_buttons_slot(c.port), c.expected) << c.name;
        char line[128];
        std::snprintf(line, sizeof line, "vexlan: rb snap-load pad continuity slot=%d sdl=%04x sample=%04x seed=%04x "
                      "sio=%04x merged=%04x", c.slot, c.held, c.held, c.held, c.restored, c.expected);
        const bool touched = c.stage && !c.spectator;
        EXPECT_EQ(log.find(line) != std::string::npos, touched) << c.name << "\n" << log;
        for (int port = 0; port < 5; port++)
            if (port != c.port) { EXPECT_EQ(sio_get_pad_buttons_slot(port), 0xFFFF) << c.name << " port " << port; }
        psx_netplay_shutdown();
    }
}

TEST(netplay_session, content_messages_from_strangers_or_with_other_words) {
    PsxNetplayConfig cfg = lan_config();
    std::strcpy(cfg.peer, "127.0.0.1:9");
    ASSERT_EQ(psx_netplay_start(&cfg), 0);
    constexpr uint32_t kTag = 0x504D4431u;
    EXPECT_EQ(psx_netplay_content_note(0x12345678u, 0, 0, 3, 1, 4, 0), 0) << "another tag is not ours";
    EXPECT_EQ(psx_netplay_content_note(kTag, 0, 0, 3, 1, 2, 0), 0) << "another kind is not ours";
    EXPECT_EQ(psx_netplay_content_note(kTag, 1, 2, 3, 7, 4, 0), 1) << "a seat outside the match is ignored";
    EXPECT_EQ(psx_netplay_content_note(kTag, 1, 2, 3, 0, 4, 0), 1) << "our own slot is ignored";
    char why[64];
    psx_netplay_admit_wait_info(why, sizeof why, nullptr, nullptr);
    EXPECT_STREQ(why, "content_agreement");
    EXPECT_EQ(psx_netplay_content_note(kTag, 1, 2, 3, 1, 4, 0), 1);
    psx_netplay_admit_wait_info(why, sizeof why, nullptr, nullptr);
    EXPECT_STREQ(why, "content_mismatch");
    psx_netplay_shutdown();
}

// A named part of the content is sent beside the identity: a peer whose part differs stops the match with a line
// naming the part and both values, once per part and seat; an equal part, a part this machine has not got and a
// seat outside the match change nothing.
TEST(netplay_session, a_differing_content_part_is_named) {
    constexpr uint32_t kPartTag = 0x504D4432u;
    struct Case {
        const char* name;
        int32_t sender, part;
        uint32_t word0, word1;
        const char* wait;     // the admission's stall afterwards
        const char* line;     // on standard error; null: nothing
        const char* differs;  // the part the session names as different; null: none
    };
    const Case cases[] = {
        {"equal part", 1, 1, 0x11u, 0x22u, "content_agreement", nullptr, nullptr},
        {"part not held here", 1, 2, 0x11u, 0x23u, "content_agreement", nullptr, nullptr},
        {"seat outside the match", 7, 1, 0x11u, 0x23u, "content_agreement", nullptr, nullptr},
        {"differing part", 1, 1, 0x11u, 0x23u, "content_mismatch",
         "vexlan: netplay content differs from the peer in slot 1: translation tables (here 0000001100000022, there "
         "0000001100000023); the match cannot start\n",
         "translation tables"},
    };
    for (const Case& c : cases) {
        PsxNetplayConfig cfg = lan_config();
        std::strcpy(cfg.peer, "127.0.0.1:9");
        cfg.content_part_count = 2;
        cfg.content_parts[0] = {"BIOS image", {0u, 1u}};
        cfg.content_parts[1] = {"translation tables", {0x11u, 0x22u}};
        ASSERT_EQ(psx_netplay_start(&cfg), 0) << c.name;
        testing::internal::CaptureStderr();
        for (int twice = 0; twice < 2; twice++)
            EXPECT_EQ(psx_netplay_content_note(kPartTag, c.word0, c.word1, 3, c.sender, 4, c.part), 1) << c.name;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.line ? c.line : "") << c.name;
        char why[64];
        psx_netplay_admit_wait_info(why, sizeof why, nullptr, nullptr);
        EXPECT_STREQ(why, c.wait) << c.name;
        EXPECT_STREQ(psx_netplay_content_difference(), c.differs) << c.name;
        psx_netplay_shutdown();
        EXPECT_EQ(psx_netplay_content_difference(), nullptr) << c.name;
    }
}

// The identity the peers compare holds each part's name and value in order.
TEST(netplay_session, the_content_identity_holds_every_part) {
    const PsxNetplayContentPart base[2] = {{"BIOS image", {0u, 1u}}, {"translation tables", {0x11u, 0x22u}}};
    char reference[65];
    psx_netplay_execution_digest("", base, 2, reference);
    struct Case {
        const char* name;
        void (*edit)(PsxNetplayContentPart*, uint32_t&);
        bool same;
    } cases[] = {
        {"nothing changed", [](PsxNetplayContentPart*, uint32_t&) {}, true},
        {"a value's low word", [](PsxNetplayContentPart* p, uint32_t&) { p[1].value[1] ^= 1; }, false},
        {"a value's high word", [](PsxNetplayContentPart* p, uint32_t&) { p[1].value[0] ^= 0x80000000u; }, false},
        {"a name", [](PsxNetplayContentPart* p, uint32_t&) { p[0].name[0] = 'b'; }, false},
        {"the order", [](PsxNetplayContentPart* p, uint32_t&) { std::swap(p[0], p[1]); }, false},
        {"one part fewer", [](PsxNetplayContentPart*, uint32_t& n) { n = 1; }, false},
    };
    for (const Case& c : cases) {
        PsxNetplayContentPart parts[2] = {base[0], base[1]};
        uint32_t count = 2;
        c.edit(parts, count);
        char digest[65];
        psx_netplay_execution_digest("", parts, count, digest);
        EXPECT_EQ(std::string(digest) == reference, c.same) << c.name;
    }
    char with_fingerprint[65];
    psx_netplay_execution_digest(std::string(64, 'a').c_str(), base, 2, with_fingerprint);
    EXPECT_STRNE(with_fingerprint, reference);
}

}  // namespace

namespace {

std::vector<std::string> lines_of(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// Each session starts its own diagnostic file: a summary line, then status lines.
TEST(netplay_session, diagnostic_file_per_session) {
    const auto dir = vexlan_test::temp_dir("netplay_diag");
    const auto old = std::filesystem::current_path();
    std::filesystem::current_path(dir);
    const auto file = dir / "saves" / "netplay" / "net_diag.jsonl";
    {  // a session without the switch writes nothing, and the next session reads the switch again
        unsetenv("PSX_NET_DIAG");
        PsxNetplayConfig cfg = lan_config();
        std::strcpy(cfg.peer, "127.0.0.1:9");
        ASSERT_EQ(psx_netplay_start(&cfg), 0);
        psx_netplay_pump();
        psx_netplay_shutdown();
        EXPECT_FALSE(std::filesystem::exists(file));
    }
    setenv("PSX_NET_DIAG", "1", 1);
    for (int session = 0; session < 2; session++) {
        PsxNetplayConfig cfg = lan_config();
        std::strcpy(cfg.peer, "127.0.0.1:9");
        cfg.session_id = 70 + session;
        ASSERT_EQ(psx_netplay_start(&cfg), 0);
        psx_netplay_pump();
        const auto lines = lines_of(file);
        ASSERT_EQ(lines.size(), 2u) << session;
        EXPECT_NE(lines[0].find("{\"type\":\"summary\""), std::string::npos);
        EXPECT_NE(lines[0].find("\"session_id\":" + std::to_string(70 + session)), std::string::npos);
        EXPECT_NE(lines[0].find("\"peer\":\"127.0.0.1:9\""), std::string::npos);
        EXPECT_NE(lines[1].find("\"transport\":\"lan\",\"ice_state\":\"idle\""), std::string::npos);
        EXPECT_NE(lines[1].find("\"running\":0,\"sim_tick\":0"), std::string::npos);
        EXPECT_NE(lines[0].find("\"ice_state\":\"idle\",\"ice_path\":\"lan\",\"ice_nat\":\"lan\""), std::string::npos);
        EXPECT_STREQ(np_diag_ice_nat("relay"), "lan") << "a LAN match has no ICE path";
        char link[128];
        psx_netplay_link_diag(link, sizeof link);
        EXPECT_EQ(std::string(link).rfind("ice=idle path=", 0), 0u) << link;
        psx_netplay_shutdown();
    }
    char link[32];
    psx_netplay_link_diag(link, sizeof link);
    EXPECT_STREQ(link, "inactive");
    unsetenv("PSX_NET_DIAG");
    std::filesystem::current_path(old);
}

}  // namespace

namespace {

// The split-screen view is recorded only inside VRAM, looked up only while fresh and inside the display; a peer that
// lags four or more frames behind its delay sheds it for at least 60 ticks and takes it back once caught up.
TEST(netplay_local_view, recording_lookup_and_the_shed_rule) {
    EXPECT_EQ(psx_netplay_local_view(640, 480, nullptr, nullptr, nullptr, nullptr), 0) << "no session";
    PsxNetplayConfig cfg = lan_config();
    std::strcpy(cfg.peer, "127.0.0.1:9");
    ASSERT_EQ(psx_netplay_start(&cfg), 0);
    psx_netplay_present_local_view(1000, 0, 30, 100);
    EXPECT_EQ(psx_netplay_local_view(1024, 512, nullptr, nullptr, nullptr, nullptr), 0) << "past VRAM's right edge";
    psx_netplay_present_local_view(320, 16, 320, 224);
    int32_t x = 0, y = 0, w = 0, h = 0;
    ASSERT_EQ(psx_netplay_local_view(640, 480, &x, &y, &w, &h), 1);
    EXPECT_EQ(std::vector<int32_t>({x, y, w, h}), std::vector<int32_t>({320, 16, 320, 224}));
    EXPECT_EQ(psx_netplay_local_view(600, 480, nullptr, nullptr, nullptr, nullptr), 0) << "wider than the display";
    psx_netplay_local_view_clear();
    EXPECT_EQ(psx_netplay_local_view(640, 480, nullptr, nullptr, nullptr, nullptr), 0);
    psx_netplay_shutdown();

    struct Step {
        uint32_t tick;
        int32_t lead, delay, shed;
    } steps[] = {
        {100, 5, 2, 0},  // three behind: not yet
        {101, 6, 2, 1},  // four behind: shed until 161
        {102, 2, 2, 1},  // caught up, but held
        {161, 4, 2, 1},  // held time over, still two behind
        {162, 3, 2, 0},  // one behind: restored
        {163, 3, -5, 0},
    };
    testing::internal::CaptureStderr();
    for (const Step& s : steps) EXPECT_EQ(np_local_view_shed_step(s.tick, s.lead, s.delay), s.shed) << s.tick;
    const std::string out = testing::internal::GetCapturedStderr();
    EXPECT_NE(out.find("vexlan: netplay own view SHED: this peer is behind, presenting the shared frame (sim=101 "
                       "remote_lead=6 D=2; 0 checks shed)"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("vexlan: netplay own view restored: caught up (sim=162 remote_lead=3 D=2; 3 checks shed)"),
              std::string::npos)
        << out;
}

// Saves and loads are coordinated only by the host of a running match; anything else is refused (0) or taken and
// ignored (1) without starting a barrier.
TEST(netplay_barrier, requests_outside_a_running_match) {
    EXPECT_EQ(psx_netplay_request_save(3), 0) << "no session";
    EXPECT_EQ(psx_netplay_request_load(3), 0) << "no session";
    PsxNetplayConfig cfg = lan_config();
    std::strcpy(cfg.peer, "127.0.0.1:9");
    ASSERT_EQ(psx_netplay_start(&cfg), 0);
    EXPECT_EQ(psx_netplay_request_save(3), 0) << "not running";
    EXPECT_EQ(psx_netplay_request_load(3), 0) << "not running";
    EXPECT_EQ(psx_netplay_in_load_barrier(), 0);
    EXPECT_EQ(psx_netplay_consume_load_apply_failed(), 0);
    char why[64] = "";
    psx_netplay_admit_wait_info(why, sizeof why, nullptr, nullptr);
    EXPECT_STREQ(why, "content_agreement") << "the content agreement comes before the cards";
    psx_netplay_shutdown();
}

// Copies of the host's barrier messages that arrive late are told from new ones: a save request while a load is
// under way or for the slot and tick last written is answered without saving (a new request for another slot or
// tick, or one at the save's own stage, is not); the ended load's probe within kLoadCopyMs is answered without
// loading (not another probe, not later, not while a barrier runs); the host ignores a load under kLoadAgainMs after
// the last.
TEST(netplay_barrier, late_copies_are_told_from_new_requests) {
    using namespace np_barrier;
    NetplayBarrier idle{};
    idle.written_slot_plus1 = 3 + 1;
    idle.written_target = 500;
    struct SaveCase {
        int32_t stage;
        uint32_t slot, target;
        bool copy;
    } saves[] = {
        {kIdle, 3, 500, true},         {kIdle, 3, 501, false},       {kIdle, 2, 500, false},
        {kSaveCoord, 3, 500, false},   {kLoadProbe, 7, 9, true},     {kLoadXfer, 7, 9, true},
        {kLoadApplying, 7, 9, true},   {kLoadReady, 7, 9, true},     {kSaveProbe, 3, 500, true},
        {kSaveProbe, 4, 600, false},
    };
    for (const SaveCase& c : saves) {
        NetplayBarrier barrier = idle;
        barrier.stage = c.stage;
        EXPECT_EQ(np_barrier_save_request_is_copy(barrier, c.slot, c.target), c.copy)
            << "stage " << c.stage << " slot " << c.slot << " target " << c.target;
    }
    NetplayBarrier none{};
    EXPECT_FALSE(np_barrier_save_request_is_copy(none, 0, 0)) << "nothing written yet";

    NetplayBarrier done{};
    done.done_slot = 5;
    done.done_size = 4096;
    done.done_checksum = 0xABCD;
    done.done_ms = 10000;
    struct LoadCase {
        int32_t stage;
        uint32_t slot, size, checksum;
        uint64_t now;
        bool copy, too_soon;
    } loads[] = {
        {kIdle, 5, 4096, 0xABCD, 10000 + kLoadCopyMs - 1, true, true},
        {kIdle, 5, 4096, 0xABCD, 10000 + kLoadCopyMs, false, true},
        {kIdle, 5, 4096, 0xABCD, 10000 + kLoadAgainMs - 1, false, true},
        {kIdle, 5, 4096, 0xABCD, 10000 + kLoadAgainMs, false, false},
        {kIdle, 4, 4096, 0xABCD, 10500, false, true},
        {kIdle, 5, 4097, 0xABCD, 10500, false, true},
        {kIdle, 5, 4096, 0xABCE, 10500, false, true},
        {kLoadProbe, 5, 4096, 0xABCD, 10500, false, true},
    };
    for (const LoadCase& c : loads) {
        NetplayBarrier barrier = done;
        barrier.stage = c.stage;
        EXPECT_EQ(np_barrier_load_probe_is_copy(barrier, c.slot, c.size, c.checksum, c.now), c.copy)
            << "stage " << c.stage << " slot " << c.slot << " at " << c.now;
        EXPECT_EQ(np_barrier_load_too_soon(barrier, c.now), c.too_soon) << "at " << c.now;
    }
    EXPECT_FALSE(np_barrier_load_probe_is_copy(none, 0, 0, 0, 100)) << "no load ended yet";
    EXPECT_FALSE(np_barrier_load_too_soon(none, 100)) << "no load ended yet";
}

}  // namespace

namespace {

// The title's netplay profile decides before any transport work: an uncommitted profile refuses the match, a title
// without rollback plays delay-sync, and the profile's identity is mixed into the session id. A registered profile
// stays for the life of the process, so the cases run in a child process.
int title_profile_cases() {
    int failures = 0;
    auto check = [&](bool ok, const char* what) {
        if (!ok) {
            std::fprintf(stderr, "title profile case failed: %s\n", what);
            failures++;
        }
    };
    static const DOZUreNetplayProfile profile = [] {
        DOZUreNetplayProfile p{};
        p.id = "title.netplay";
        p.version = "1.4";
        p.savestates_supported = 1;  // and no rollback
        return p;
    }();
    check(psx_mod_register_netplay_profile(&profile) == 1, "the profile registers");
    PsxNetplayConfig cfg = lan_config();
    std::strcpy(cfg.peer, "127.0.0.1:9");
    cfg.mode = 1;
    cfg.session_id = 77;
    check(psx_netplay_start(&cfg) == -1, "an uncommitted profile refuses the start");
    check(psx_netplay_active() == 0, "no session after the refusal");
    psx_mod_netplay_set_active(1);
    check(psx_netplay_start(&cfg) == 0, "a committed profile starts");
    check(psx_netplay_rollback_mode() == 0, "a title without rollback plays delay-sync");
    check(g_np.session_id == psx_mod_netplay_session_id(77) && g_np.session_id != 77,
          "the profile is mixed into the session id");
    psx_netplay_shutdown();
    set_env({{"PSX_NET_MODE", "rollback"}});
    PsxNetplayConfig env_cfg;
    psx_netplay_config_defaults(&env_cfg);
    psx_netplay_apply_env(&env_cfg);
    check(env_cfg.mode == 0, "the environment cannot ask for rollback either");
    set_env({});
    return failures;
}

TEST(netplay_session, a_title_profile_rules_the_start) {
    std::fflush(nullptr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) _exit(title_profile_cases());
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "failed cases are listed above";
}

// A raw transport session as the other seat: it answers the card probe, sends the content words it hears back as
// its own, and plays along.
struct EchoSeat {
    std::unique_ptr<nettest::Peer> peer = nettest::make_peer(nettest::config(2, 1));
    QarnSession* s() { return peer->session; }
    void step() {
        qarn_session_pump(s());
        uint8_t kind, slot;
        uint32_t size, value;
        if (qarn_session_state_probe_pending(s(), &kind, &slot, &size, &value)) qarn_session_state_probe_reply(s(), 1);
        uint32_t epoch, t1, t2, t3;
        uint8_t flags;
        while (qarn_session_take_rb_sync(s(), &epoch, &t1, &t2, &t3, &slot, &kind, &flags))
            qarn_session_send_rb_sync(s(), epoch, t1, t2, 3, 1, kind, flags);
        const uint32_t t = qarn_session_sim_tick(s());
        qarn_session_prepare_local_tip(s(), t);
        if (qarn_session_try_admit(s(), t)) qarn_session_advance(s());
    }
};

// The session binds the admission scheduler to its cells for the life of the match, tells it why a frame waits,
// and keeps a running match's silence limit off while a boot gate holds every peer.
TEST(netplay_session, the_scheduler_follows_the_match) {
    setenv("RBE_RB_ZERO_DELAY", "1", 1);  // the wire tick then shows the bound delay cell
    qarn_sched_reset_process();
    EchoSeat seat;  // the library's clock is the test clock from here on
    PsxNetplayConfig cfg = lan_config();
    cfg.session_id = nettest::session_id();
    cfg.input_delay = 3;
    ASSERT_EQ(psx_netplay_start(&cfg), 0);
    EXPECT_EQ(np_sched_wire_for_sim(10), 13u);
    const std::string host = nettest::loopback(qarn_session_local_port(g_np.session));
    ASSERT_EQ(qarn_session_start_lan(seat.s(), "127.0.0.1:0", host.c_str()), 0);
    const PsxNetPad idle = {0xFFFF, {0x80, 0x80, 0x80, 0x80}, 1, 1};
    bool waited_for_content = false;
    for (int round = 0; round < 20000 && psx_netplay_sim_tick() < 60; round++) {
        psx_netplay_stage_local(&idle);
        if (psx_netplay_poll_admit()) psx_netplay_finish_frame();
        else if (psx_netplay_is_running() && !std::strcmp(np_sched_admit_stall_tag(), "content_agreement"))
            waited_for_content = true;
        seat.step();
        nettest::g_clock += 4;
    }
    ASSERT_GE(psx_netplay_sim_tick(), 60u);
    EXPECT_TRUE(waited_for_content);
    EXPECT_STREQ(np_sched_admit_stall_tag(), "") << "the content wait is over";
    EXPECT_EQ(psx_netplay_running_liveness_timeout_ms(), 1500);
    for (const char* tag : {"boot_tip_wait", "boot_dig0_wait", "pcap_freeze"}) {
        np_sched_set_admit_stall(tag);
        EXPECT_EQ(psx_netplay_running_liveness_timeout_ms(), 0) << tag;
    }
    psx_netplay_shutdown();
    EXPECT_EQ(np_sched_wire_for_sim(10), 10u) << "unbound at shutdown";
    unsetenv("RBE_RB_ZERO_DELAY");
    qarn_sched_reset_process();
}

}  // namespace
