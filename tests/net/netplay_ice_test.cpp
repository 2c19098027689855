// ICE set-up of a match: seating the connections the lobby's waiting room handed over (each lobby seat lands in
// exactly one session slot, every guest slot has a connection), the STUN/TURN settings of a peer-to-peer start, and
// the signals the lobby carries between the two agents.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "net/lobby/psx_lobby_client.h"
#include "net/psx_netplay_internal.h"
#include "net/transport/qarn_platform.h"
#include "session_fixture.h"

namespace {

TEST(netplay_ice_hub, lobby_seats_to_session_slots) {
    const int32_t map[6] = {-1, 1, 0, 2, -1, -1};
    struct Case {
        const char* name;
        bool use_map;
        int32_t seats, spectates;
        std::vector<int32_t> lobby;
        int32_t error;
        std::vector<int32_t> slots;
    } cases[] = {
        {"two players", false, 2, 0, {1}, 0, {1}},
        {"spectating host", false, 3, 1, {0, 1}, 0, {1, 2}},
        {"seat past the session", false, 3, 1, {0, 2}, 2, {}},
        {"same seat twice", false, 3, 0, {1, 1}, 3, {}},
        {"a slot without connection", false, 4, 0, {1, 2}, 4, {}},
        {"negative seat", false, 2, 0, {-1}, 2, {}},
        {"map by port", true, 4, 0, {0, 2, 1}, 0, {2, 3, 1}},
        {"port nobody plays", true, 4, 0, {0, 2, 3}, 2, {}},
        {"too many", false, 2, 0, std::vector<int32_t>(9, 1), 1, {}},
    };
    for (const Case& c : cases) {
        std::vector<int32_t> slots(c.lobby.size(), -7);
        int32_t error = -9;
        const int result = psx_ice_hub_map_seats(map, c.use_map, c.seats, c.spectates, c.lobby.data(),
                                                 int32_t(c.lobby.size()), slots.data(), &error);
        EXPECT_EQ(error, c.error) << c.name;
        EXPECT_EQ(result, c.error ? -1 : 0) << c.name;
        if (!c.error) {
            EXPECT_EQ(slots, c.slots) << c.name;
        }
    }
    int32_t slot = 0, error = 0;
    EXPECT_EQ(psx_ice_hub_map_seats(nullptr, 1, 2, 0, &slot, 1, &slot, &error), -1);
    EXPECT_EQ(error, 1);
    EXPECT_STREQ(psx_ice_hub_map_error_text(3), "two connections for one seat");
    EXPECT_STREQ(psx_ice_hub_map_error_text(4), "a session slot has no connection");
    EXPECT_STREQ(psx_ice_hub_map_error_text(9), "unknown");
}

}  // namespace

// ---- ICE set-up of a peer-to-peer match ----

namespace {

const char* const kIceEnv[] = {"PSX_NET_TURN_HOST", "PSX_NET_TURN_USER",       "PSX_NET_TURN_PASS",
                               "PSX_NET_TURN_PORT", "PSX_NET_STUN_HOST",       "PSX_NET_STUN_PORT",
                               "PSX_NET_FORCE_TURN", "PSX_NET_ALLOW_STUN_ONLY"};

// Sets the ICE variables of one case (the others unset) and puts the process's values back afterwards.
struct IceEnv {
    std::vector<std::pair<std::string, std::unique_ptr<std::string>>> saved;
    explicit IceEnv(const std::vector<std::pair<const char*, const char*>>& values) {
        for (const char* name : kIceEnv) {
            const char* v = std::getenv(name);
            saved.emplace_back(name, v ? std::make_unique<std::string>(v) : nullptr);
            unsetenv(name);
        }
        for (const auto& [name, value] : values) setenv(name, value, 1);
    }
    ~IceEnv() {
        for (const auto& [name, value] : saved)
            if (value) setenv(name.c_str(), value->c_str(), 1);
            else unsetenv(name.c_str());
    }
};

TEST(netplay_ice_setup, stun_and_turn_settings_from_the_lobby_and_the_environment) {
    PsxLobbyTurnCredentials lobby{};
    lobby.valid = 1;
    std::snprintf(lobby.stun_host, sizeof lobby.stun_host, "stun.lobby.test");
    std::snprintf(lobby.turn_host, sizeof lobby.turn_host, "turn.lobby.test");
    std::snprintf(lobby.username, sizeof lobby.username, "lobby-user");
    std::snprintf(lobby.password, sizeof lobby.password, "lobby-pass");
    const char* turn[] = {"PSX_NET_TURN_HOST", "turn.env.test"};
    struct Case {
        const char* name;
        std::vector<std::pair<const char*, const char*>> env;
        bool with_lobby;
        int32_t force_config;
        int result;
        const char* stun_host;
        unsigned stun_port;
        const char* turn_host;  // "" without TURN
        unsigned turn_port;
        int force_relay;
    } cases[] = {
        {"nothing: STUN only is refused", {}, false, 0, -1, "", 0, "", 0, 0},
        {"STUN only allowed", {{"PSX_NET_ALLOW_STUN_ONLY", "1"}}, false, 0, 0, "stun.l.google.com", 19302, "", 0, 0},
        {"allow switch 0", {{"PSX_NET_ALLOW_STUN_ONLY", "0"}}, false, 0, -1, "", 0, "", 0, 0},
        {"STUN host keeps 19302",
         {{"PSX_NET_ALLOW_STUN_ONLY", "yes"}, {"PSX_NET_STUN_HOST", "stun.env.test"}},
         false, 0, 0, "stun.env.test", 19302, "", 0, 0},
        {"STUN host and port",
         {{"PSX_NET_ALLOW_STUN_ONLY", "1"}, {"PSX_NET_STUN_HOST", "stun.env.test"}, {"PSX_NET_STUN_PORT", "3479"}},
         false, 0, 0, "stun.env.test", 3479, "", 0, 0},
        {"TURN without password is ignored", {{turn[0], turn[1]}, {"PSX_NET_TURN_USER", "u"}}, false, 0, -1, "", 0, "",
         0, 0},
        {"TURN from the environment",
         {{turn[0], turn[1]}, {"PSX_NET_TURN_USER", "u"}, {"PSX_NET_TURN_PASS", "p"}},
         false, 0, 0, "stun.l.google.com", 19302, "turn.env.test", 3478, 0},
        {"TURN port",
         {{turn[0], turn[1]}, {"PSX_NET_TURN_USER", "u"}, {"PSX_NET_TURN_PASS", "p"}, {"PSX_NET_TURN_PORT", "5349"}},
         false, 0, 0, "stun.l.google.com", 19302, "turn.env.test", 5349, 0},
        {"lobby credentials, ports 0 read as 3478", {}, true, 0, 0, "stun.lobby.test", 3478, "turn.lobby.test", 3478, 0},
        {"environment TURN over the lobby's",
         {{turn[0], turn[1]}, {"PSX_NET_TURN_USER", "u"}, {"PSX_NET_TURN_PASS", "p"}},
         true, 0, 0, "stun.lobby.test", 3478, "turn.env.test", 3478, 0},
        {"force TURN without TURN", {{"PSX_NET_ALLOW_STUN_ONLY", "1"}, {"PSX_NET_FORCE_TURN", "1"}}, false, 0, -1, "",
         0, "", 0, 0},
        {"force TURN from the record", {}, true, 1, 0, "stun.lobby.test", 3478, "turn.lobby.test", 3478, 1},
        {"environment switches force TURN off", {{"PSX_NET_FORCE_TURN", "0"}}, true, 1, 0, "stun.lobby.test", 3478,
         "turn.lobby.test", 3478, 0},
        {"environment switches force TURN on", {{"PSX_NET_FORCE_TURN", "yes"}}, true, 0, 0, "stun.lobby.test", 3478,
         "turn.lobby.test", 3478, 1},
    };
    for (const Case& c : cases) {
        IceEnv env(c.env);
        NpIceSettings settings{};
        QarnIceConfig config{};
        const int result = np_ice_p2p_settings(c.with_lobby ? &lobby : nullptr, 1, c.force_config, &settings, &config);
        ASSERT_EQ(result, c.result) << c.name;
        if (result != 0) continue;
        EXPECT_STREQ(config.stun_host, c.stun_host) << c.name;
        EXPECT_EQ(config.stun_port, c.stun_port) << c.name;
        EXPECT_EQ(settings.turn_configured, c.turn_host[0] != 0) << c.name;
        if (c.turn_host[0]) {
            ASSERT_NE(config.turn_host, nullptr) << c.name;
            EXPECT_STREQ(config.turn_host, c.turn_host) << c.name;
            EXPECT_EQ(config.turn_port, c.turn_port) << c.name;
            EXPECT_STREQ(config.turn_user, std::string(c.turn_host) == "turn.lobby.test" ? "lobby-user" : "u") << c.name;
        } else {
            EXPECT_EQ(config.turn_host, nullptr) << c.name;
        }
        EXPECT_EQ(config.force_relay, c.force_relay) << c.name;
        EXPECT_EQ(config.gather_now, 1) << c.name;
    }
}

TEST(netplay_ice_setup, lobby_signal_forms_become_the_receivers_remote_forms) {
    const struct {
        int32_t sent;
        uint32_t received;
    } kinds[] = {{QARN_ICE_LOCAL_DESCRIPTION, QARN_ICE_REMOTE_DESCRIPTION},
                 {QARN_ICE_LOCAL_CANDIDATE, QARN_ICE_REMOTE_CANDIDATE},
                 {QARN_ICE_GATHERING_DONE, QARN_ICE_GATHERING_DONE},
                 {QARN_ICE_SET_GATHER_NOW, QARN_ICE_SET_GATHER_NOW}};
    for (const auto& k : kinds) {
        const QarnIceSignal s = np_ice_signal_from_lobby(k.sent, 1, "a=candidate:1 1 UDP 1 127.0.0.1 5000 typ host");
        EXPECT_EQ(s.kind, k.received) << k.sent;
        EXPECT_EQ(s.flag, 1);
        EXPECT_EQ(s.peer_slot, 0);
        EXPECT_STREQ(s.text, "a=candidate:1 1 UDP 1 127.0.0.1 5000 typ host");
    }
}

// What the lobby carries: kind, flag and text as the sender emitted them.
struct Carried {
    int32_t kind, flag;
    std::string text;
};

struct LobbyPeer : nettest::Peer {
    std::deque<Carried> outbox;
    static void emit(const QarnIceSignal* s, void* user) {
        static_cast<LobbyPeer*>(static_cast<nettest::Peer*>(user))->outbox.push_back({int32_t(s->kind), s->flag, s->text});
    }
};

std::unique_ptr<LobbyPeer> lobby_peer(uint8_t local) {
    qarn_os_set_monotonic_source(nettest::clock_now);
    auto p = std::make_unique<LobbyPeer>();
    p->slot = local;
    QarnSessionCallbacks cb{};
    cb.sample_local = nettest::Peer::sample;
    cb.publish = nettest::Peer::publish;
    cb.now_ms = nettest::clock_now_user;
    cb.on_signal = LobbyPeer::emit;
    cb.user = static_cast<nettest::Peer*>(p.get());
    const QarnSessionConfig c = nettest::config(2, local);
    p->session = qarn_session_create(&c, &cb);
    return p;
}

// Two agents set up as a match's start sets them up (STUN only allowed, a STUN server that never answers), their
// signals carried in the lobby's form: gathering, the exchange and the connectivity checks bring both sessions into
// the running match over a host path.
TEST(netplay_ice_setup, two_agents_connect_through_lobby_signals) {
    // The STUN server's port is held by a socket that never answers, so no other process can answer in its place.
    int dead_stun_socket = qarn_os_udp_open(0);
    ASSERT_GE(dead_stun_socket, 0);
    const std::string dead_stun = std::to_string(qarn_os_local_port(dead_stun_socket));
    IceEnv env({{"PSX_NET_ALLOW_STUN_ONLY", "1"}, {"PSX_NET_STUN_HOST", "127.0.0.1"}, {"PSX_NET_STUN_PORT", dead_stun.c_str()}});
    auto host = lobby_peer(0);
    auto guest = lobby_peer(1);
    NpIceSettings host_settings{}, guest_settings{};
    QarnIceConfig offer{}, answer{};
    ASSERT_EQ(np_ice_p2p_settings(nullptr, 1, 0, &host_settings, &offer), 0);
    ASSERT_EQ(np_ice_p2p_settings(nullptr, 0, 0, &guest_settings, &answer), 0);
    EXPECT_EQ(offer.gather_now, 1);
    EXPECT_EQ(answer.gather_now, 0);
    ASSERT_EQ(qarn_session_start_ice(guest->session, &answer), 0);
    ASSERT_EQ(qarn_session_start_ice(host->session, &offer), 0);
    auto carry = [](LobbyPeer& from, QarnSession* to) {
        while (!from.outbox.empty()) {
            const Carried c = from.outbox.front();
            from.outbox.pop_front();
            const QarnIceSignal s = np_ice_signal_from_lobby(c.kind, c.flag, c.text.c_str());
            qarn_session_push_signal(to, &s);
        }
    };
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!(qarn_session_is_running(host->session) && qarn_session_is_running(guest->session)) &&
           std::chrono::steady_clock::now() < until) {
        for (LobbyPeer* p : {host.get(), guest.get()}) {
            qarn_session_pump(p->session);
            const uint32_t t = qarn_session_sim_tick(p->session);
            qarn_session_prepare_local_tip(p->session, t);
            if (qarn_session_try_admit(p->session, t)) qarn_session_advance(p->session);
        }
        carry(*host, guest->session);
        carry(*guest, host->session);
        nettest::g_clock += 2;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(qarn_session_is_running(host->session) && qarn_session_is_running(guest->session));
    for (LobbyPeer* p : {host.get(), guest.get()}) {
        QarnSessionStats st{};
        qarn_session_get_stats(p->session, &st);
        EXPECT_GE(st.ice_state, uint32_t(QARN_ICE_CONNECTED));
        EXPECT_STREQ(st.path, "host");
    }
    qarn_os_socket_destroy(&dead_stun_socket);
}

// The lobby keeps a match's signals only after an accepted launch; the room's own kinds never reach the match, a
// full queue loses its oldest signal, and the TURN credentials the server hands out are kept only when complete.
TEST(lobby_ice_signals, queue_and_turn_credentials) {
    psx_lobby_set_ice_signal_accept(0);
    psx_lobby_handle_server_json(R"({"op":"signal","type":3,"flag":0,"text":"early"})");
    EXPECT_EQ(psx_lobby_poll_signal(nullptr, nullptr, nullptr, 0), 0) << "a signal before the launch was kept";
    psx_lobby_set_ice_signal_accept(1);
    for (int kind : {100, 101, 102, 131, 136})
        psx_lobby_handle_server_json(
            ("{\"op\":\"signal\",\"type\":" + std::to_string(kind) + ",\"flag\":0,\"text\":\"room\"}").c_str());
    EXPECT_EQ(psx_lobby_poll_signal(nullptr, nullptr, nullptr, 0), 0) << "a room signal reached the match";
    for (int i = 0; i < 33; i++)
        psx_lobby_handle_server_json(("{\"op\":\"signal\",\"type\":3,\"flag\":" + std::to_string(i & 1) +
                                      ",\"text\":\"c\\\"" + std::to_string(i) + "\"}")
                                         .c_str());
    int32_t kind = 0, flag = 0;
    char text[64];
    std::vector<std::string> got;
    while (psx_lobby_poll_signal(&kind, &flag, text, sizeof text)) {
        EXPECT_EQ(kind, 3);
        got.push_back(std::string(text) + "/" + std::to_string(flag));
    }
    ASSERT_EQ(got.size(), 32u);
    EXPECT_EQ(got.front(), "c\"1/1");
    EXPECT_EQ(got.back(), "c\"32/0");
    psx_lobby_handle_server_json(R"({"op":"signal","type":1,"flag":0,"text":"x"})");
    psx_lobby_set_ice_signal_accept(0);
    EXPECT_EQ(psx_lobby_poll_signal(nullptr, nullptr, nullptr, 0), 0) << "leaving kept a signal";
    EXPECT_EQ(psx_lobby_send_signal(1, 0, "v=0"), -1) << "a signal went out without a room";

    psx_lobby_handle_server_json(R"({"op":"turn_credentials","ok":true,"turn_host":"t.test","username":"u",)"
                                 R"("password":"p","stun_host":"s.test","stun_port":3479,"ttl_secs":600})");
    const PsxLobbyTurnCredentials* t = psx_lobby_turn_credentials();
    EXPECT_EQ(t->valid, 1);
    EXPECT_STREQ(t->turn_host, "t.test");
    EXPECT_EQ(t->turn_port, 3478);
    EXPECT_EQ(t->stun_port, 3479);
    EXPECT_EQ(t->lifetime_s, 600u);
    psx_lobby_handle_server_json(R"({"op":"turn_credentials","ok":true,"turn_host":"t.test","username":"u"})");
    EXPECT_EQ(psx_lobby_turn_credentials()->valid, 0) << "credentials without a password were kept";
    psx_lobby_handle_server_json(R"({"op":"turn_credentials","ok":true,"turn_host":"t.test","username":"u",)"
                                 R"("password":"p"})");
    psx_lobby_handle_server_json(R"({"op":"turn_credentials","ok":false,"error":"no_coturn"})");
    EXPECT_EQ(psx_lobby_turn_credentials()->valid, 0) << "a failed answer kept the old credentials";
}

}  // namespace
