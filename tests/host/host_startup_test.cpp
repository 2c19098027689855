// Start-up: the order of the steps other subsystems own, the exits before the session, the mod-plugin audit, the
// launcher decision and game-mode detection.
#include "host/host_startup.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <filesystem>
#include <string>
#include <vector>

#include "fake_gpu_services.h"
#include "host/host_globals.h"
#include "host/host_launcher.h"
#include "host/host_menu_host.h"
#include "host/host_pause.h"
#include "host/netplay/netplay_start.h"
#include "launch/launch_netplay.h"
#include "launch/regional_catalog.h"
#include "mod_package_fixture.h"
#include "mods/mod_plugin_registry.h"
#include "mods/text_xlate.h"
#include "net/lobby/psx_lobby_client.h"
#include "net/netplay_exit_reason.h"
#include "net/np_match_settings.h"
#include "runtime/bios/bios_registry.h"
#include "runtime/overlays/overlay_loader.h"
#include "runtime/scheduler.h"
#include "test_support.h"
#include "tests/support/lobby_raw_server.h"

namespace {

std::vector<std::string> g_log;
int g_regional_status = -1;
int g_launcher_code = 0;
std::string g_launcher_language;  // what the player picks in the launcher (empty: nothing)
std::string g_session_language;   // the in-game text's language when the session starts
bool g_skip_launcher_pref = false;
int g_sdl_status = 0;  // what SDL's start for the launcher answers (0: up)
std::vector<int> g_launcher_script;  // codes the launcher answers in turn before falling back to g_launcher_code
bool g_match_from_lobby = false;     // a play from the launcher starts a match from its lobby
int g_lobby_returns = 0;             // sessions that end with their match going back to the lobby
std::string g_lobby_error_seen;      // the lobby's last error when the launcher last opened
std::string g_session_game, g_session_disc;  // the game.toml and disc the last session started with
std::string g_session_active_config;          // the published game configuration when the last session started
std::vector<PsxNetplayConfig> g_session_netplay;  // the netplay start configuration each session started from
bool g_real_netplay_defaults = false;             // start-up fills it itself (defaults and environment)
bool g_back_through_menu = false;  // a session that goes back to the lobby left through the in-game menu's local entry
std::vector<bool> g_lobby_views;   // the lobby-view flag each time the launcher opened
std::function<void()> g_at_launcher;  // runs each time the launcher opens

HostStartupSteps recording_steps() {
    HostStartupSteps s{};
    s.regional_start = [](int, char**) {
        g_log.push_back("regional");
        return g_regional_status;
    };
    s.timing_mark = [](const char* label) { g_log.push_back(label); };
    s.forward_built_executable = [](int, char**) { g_log.push_back("forward"); };
    s.install_crash_handlers = [] { g_log.push_back("crash_handlers"); };
    s.netplay_defaults = [](PsxNetplayConfig&) { g_log.push_back("netplay_defaults"); };
    s.load_configuration = [](HostStartupState& st) {
        g_log.push_back("configuration");
        st.skip_launcher_pref = g_skip_launcher_pref;
        return 0;
    };
    s.arm_game_options = [](const HostStartupState&) { g_log.push_back("game_options"); };
    s.init_mods = [](const HostStartupState&) { g_log.push_back("mods"); };
    s.init_sdl = [] {
        g_log.push_back("sdl_init");
        return g_sdl_status;
    };
    s.launcher = [](HostStartupState& st) {
        g_log.push_back("launcher");
        if (!g_launcher_language.empty()) st.language = g_launcher_language;
        int code = g_launcher_code;
        if (!g_launcher_script.empty()) {
            code = g_launcher_script.front();
            g_launcher_script.erase(g_launcher_script.begin());
        }
        g_lobby_error_seen = psx_lobby_last_error();
        g_lobby_views.push_back(st.lobby_view);
        if (g_at_launcher) g_at_launcher();
        g_netplay_from_lobby = g_match_from_lobby && code == 0;
        if (g_netplay_from_lobby) st.cmd.netplay.enabled = 1;
        return code;
    };
    s.session = [](HostStartupState& st) {
        g_log.push_back(st.cmd.netplay.enabled ? "session+netplay" : "session");
        g_session_game = st.game_config_path;
        g_session_disc = st.cmd.has_disc ? st.cmd.disc_path : "";
        g_session_active_config = g_active_config_path;
        g_session_netplay.push_back(st.netplay_config);
        if (g_lobby_returns > 0) {
            g_lobby_returns--;
            setenv("PSX_NET_DELAY", "9", 1);  // what a rematch must not read again
            if (g_back_through_menu) g_ovl_local_entry = 1;
            g_netplay_exit_reason = "netplay_peer_disconnect";
            psx_request_return_to_lobby();
            return 1;
        }
        char stats[1024];
        text_xlate_debug_json("stats", stats, sizeof stats);
        const std::string text = stats;
        const size_t at = text.find("\"lang\":\"");
        g_session_language = at == std::string::npos ? "?" : text.substr(at + 8, text.find('"', at + 8) - at - 8);
        return 0;
    };
    return s;
}

int run(std::vector<std::string> words, std::string* out = nullptr, std::string* err = nullptr) {
    words.insert(words.begin(), "Pellidor__Vozerazedi");
    static std::vector<std::string> keep;
    keep = words;
    static std::vector<char*> argv;
    argv.clear();
    for (auto& w : keep) argv.push_back(w.data());
    g_log.clear();
    g_headless = g_hidden_window = g_fullscreen = 0;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    g_session_netplay.clear();
    g_lobby_views.clear();
    HostStartupSteps steps = recording_steps();
    if (g_real_netplay_defaults) steps.netplay_defaults = nullptr;
    const int status = psx_host_main(int(argv.size()), argv.data(), steps);
    const std::string o = testing::internal::GetCapturedStdout(), e = testing::internal::GetCapturedStderr();
    if (out) *out = o;
    if (err) *err = e;
    return status;
}

class startup_order : public testing::Test {
protected:
    void SetUp() override {
        for (const char* v : {"PSX_NO_LAUNCHER", "PSX_HEADLESS", "PSX_HIDDEN_WINDOW", "PSX_GAME_MODE",
                              "XDG_CURRENT_DESKTOP", "GAMESCOPE_WAYLAND_DISPLAY", "SteamGamepadUI"})
            unsetenv(v);
        g_regional_status = -1;
        g_skip_launcher_pref = false;
        g_sdl_status = 0;
        g_launcher_code = 0;
        g_launcher_language.clear();
        g_launcher_script.clear();
        g_match_from_lobby = false;
        g_lobby_returns = 0;
        g_real_netplay_defaults = false;
        g_back_through_menu = false;
        g_at_launcher = nullptr;
    }
    void TearDown() override {
        g_at_launcher = nullptr;
        psx_clear_return_to_lobby();
        g_netplay_from_lobby = false;
        g_netplay_exit_reason.clear();
        psx_lobby_set_last_error("");
        unsetenv("PSX_NET_DELAY");
    }
};

TEST_F(startup_order, steps_run_in_order_up_to_the_launcher_and_session) {
    std::string err;
    setenv("PSX_SESSION_DIAG", "1", 1);  // the build identity is a diagnostic line
    EXPECT_EQ(run({}, nullptr, &err), 0);
    unsetenv("PSX_SESSION_DIAG");
    const std::vector<std::string> expected = {
        "regional",      "host:main_enter",        "forward",  "crash_handlers", "host:crash_handlers",
        "netplay_defaults", "configuration",       "host:game_config_done", "game_options", "mods",
        "host:pre_overlay_worker", "host:before_sdl_init", "sdl_init", "host:after_sdl_init", "launcher",
        "session"};
    EXPECT_EQ(g_log, expected);
    EXPECT_EQ(err.rfind("vexlan: main() entered\nvexlan: execution=ENHANCED identity=", 0), 0u);
}

TEST_F(startup_order, exits_before_the_session) {
    g_regional_status = 7;
    EXPECT_EQ(run({"--headless"}), 7);
    EXPECT_EQ(g_log, std::vector<std::string>{"regional"});
    g_regional_status = -1;

    const auto dir = vexlan_test::temp_dir("startup_memcard");
    vexlan_test::write_file(dir / "file", {1});
    std::string err;
    EXPECT_EQ(run({"--memcard-dir", (dir / "file" / "cards").string()}, nullptr, &err), 1);
    EXPECT_NE(err.find("vexlan: cannot create --memcard-dir " + (dir / "file" / "cards").string() + ": "),
              std::string::npos);
    EXPECT_EQ(std::count(g_log.begin(), g_log.end(), "session"), 0);

    std::string out;
    EXPECT_EQ(run({"--memcard-dir", (dir / "cards").string(), "--headless"}, &out), 0);
    EXPECT_NE(out.find("vexlan: CLI writable-state directory = " + (dir / "cards").string()), std::string::npos);
}

// The audit the product runs: folders of manifests against the registered plugins. A plain file is not a folder.
TEST_F(startup_order, mod_plugin_audit_reads_manifests_up_to_the_next_option) {
    VexlanV4::mod_clear_plugins_for_tests();
    ASSERT_TRUE(VexlanV4::mod_register_vblank_plugin("demo.audit", [] {}));
    std::string out;
    EXPECT_EQ(run({"--audit-mod-plugins"}, &out), 1);
    EXPECT_EQ(out,
              "mod plugin audit: 0 manifest(s), 0 declared id(s), 1 registered id(s)\n"
              "  UNDECLARED (can never run): demo.audit\nmod plugin audit: FAIL\n");
    EXPECT_EQ(g_log, (std::vector<std::string>{"regional", "host:main_enter"}));

    const auto root = vexlan_test::fresh_mods_root("startup_audit");
    const auto folder = vexlan_test::write_mod_package(
        root, "installed", "demo", "1.0.0",
        vexlan_test::mod_manifest("demo", "1.0.0",
                                  "[[feature]]\nid = \"f\"\nname = \"F\"\n[[plugin]]\nfeature = \"f\"\nid = \"demo.audit\"\n"));
    const std::string file = (folder / "manifest.toml").string();
    EXPECT_EQ(run({"--audit-mod-plugins", file}, &out), 1);
    EXPECT_EQ(out,
              "mod plugin audit: 0 manifest(s), 0 declared id(s), 1 registered id(s)\n  manifest error: " + file +
                  ": not a directory\n  UNDECLARED (can never run): demo.audit\nmod plugin audit: FAIL\n");
    EXPECT_EQ(run({"--audit-mod-plugins", root.string(), "--disc", "x.cue"}, &out), 0);
    EXPECT_EQ(out, "mod plugin audit: 1 manifest(s), 1 declared id(s), 1 registered id(s)\nmod plugin audit: PASS\n");
}

// A match does not pause: from the start of the process on, a host pause is refused while netplay runs.
TEST_F(startup_order, a_match_refuses_host_pauses) {
    run({"--no-launcher"});
    const struct {
        int netplay;
        int pushed;
    } cases[] = {{1, 0}, {0, 1}};
    for (const auto& c : cases) {
        vexlan_test::fake_netplay_active = c.netplay;
        EXPECT_EQ(psx_host_pause_push("menu"), c.pushed) << c.netplay;
        if (c.pushed) psx_host_pause_pop();
    }
    vexlan_test::fake_netplay_active = 0;
}

// A regional backend reads the game.toml beside it and starts with the disc the catalog chose, unless the command
// line names a game.toml or a disc; without a game.toml beside it the process ends.
TEST_F(startup_order, the_command_line_wins_over_the_regional_catalog) {
    namespace regional = VexlanV4::regional;
    const auto dir = vexlan_test::temp_dir("startup_regional");
    vexlan_test::write_file(dir / "game.toml", {});
    regional::profiles.assign(1, regional::Profile{});
    regional::self = dir / "backend";
    regional::selected_disc = (dir / "catalog.cue").string();
    const std::string own = (dir / "game.toml").string(), given = (dir / "given.toml").string();
    const struct {
        std::vector<std::string> words;
        std::string game, disc;
    } cases[] = {
        {{"--no-launcher"}, own, regional::selected_disc},
        {{"--no-launcher", "--disc", "x.cue"}, own, "x.cue"},
        {{"--no-launcher", "--game", given}, given, regional::selected_disc},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(run(c.words), 0) << testing::PrintToString(c.words);
        EXPECT_EQ(g_session_game, c.game) << testing::PrintToString(c.words);
        EXPECT_EQ(g_session_disc, c.disc) << testing::PrintToString(c.words);
    }
    regional::self = dir / "elsewhere" / "backend";
    std::string err;
    EXPECT_EQ(run({"--no-launcher"}, nullptr, &err), 1);
    EXPECT_NE(err.find("Missing regional backend game.toml\n"), std::string::npos);
    regional::profiles.clear();
    regional::self.clear();
    regional::selected_disc.clear();
    std::filesystem::remove_all(dir);
}

// The game configuration path is published before the configuration is applied; the netplay start configuration
// takes its defaults and the environment once, at start-up: a variable changed later (here before a rematch) does not
// reach the next match.
TEST_F(startup_order, the_game_path_and_the_netplay_environment_are_settled_once_at_start_up) {
    const auto dir = vexlan_test::temp_dir("startup_published");
    const std::string game = (dir / "game.toml").string();
    g_real_netplay_defaults = true;
    setenv("PSX_NET_DELAY", "7", 1);
    g_match_from_lobby = true;
    g_lobby_returns = 1;
    g_launcher_script = {0, 0};
    EXPECT_EQ(run({"--game", game}), 0);
    EXPECT_EQ(g_session_active_config, game);
    EXPECT_EQ(g_active_config_path, game);
    ASSERT_EQ(g_session_netplay.size(), 2u);
    for (const PsxNetplayConfig& cfg : g_session_netplay) {
        EXPECT_EQ(cfg.input_delay, 7);
        EXPECT_STREQ(cfg.bind, "0.0.0.0:7777");  // a default
    }
}

TEST_F(startup_order, launcher_decision) {
    const struct {
        const char* no_launcher_env;  // null: unset
        std::vector<std::string> words;
        bool skip_pref;
        bool wanted;      // the launcher is to run (SDL is started for it)
        bool sdl_up;
        bool runs;
    } cases[] = {
        {nullptr, {}, false, true, true, true},
        {"0", {}, false, false, true, false},  // any value, even "0", counts as set
        {"0", {"--launcher"}, false, true, true, true},
        {nullptr, {"--no-launcher"}, false, false, true, false},
        {nullptr, {"--hidden-window"}, false, false, true, false},
        {nullptr, {}, true, false, true, false},
        {nullptr, {"--launcher"}, true, true, true, true},
        {nullptr, {"--launcher"}, false, true, false, false},  // no video: the game starts without it
    };
    for (const auto& c : cases) {
        if (c.no_launcher_env) setenv("PSX_NO_LAUNCHER", c.no_launcher_env, 1);
        else unsetenv("PSX_NO_LAUNCHER");
        g_skip_launcher_pref = c.skip_pref;
        g_sdl_status = c.sdl_up ? 0 : -1;
        std::string err;
        EXPECT_EQ(run(c.words, nullptr, &err), 0);
        EXPECT_EQ(std::count(g_log.begin(), g_log.end(), "launcher"), c.runs ? 1 : 0) << testing::PrintToString(c.words);
        EXPECT_EQ(std::count(g_log.begin(), g_log.end(), "sdl_init"), c.wanted ? 1 : 0);
        EXPECT_EQ(std::count(g_log.begin(), g_log.end(), "host:after_sdl_init"), c.runs ? 1 : 0);
        EXPECT_EQ(err.find("vexlan: SDL cannot start for the launcher") != std::string::npos, c.wanted && !c.sdl_up)
            << err;
        EXPECT_EQ(g_log.back(), "session");
    }
}

TEST_F(startup_order, a_match_from_the_lobby_goes_back_to_the_launcher_for_a_rematch) {
    const struct {
        const char* name;
        bool from_lobby;
        int lobby_returns;
        std::vector<int> codes;  // the launcher's answers: the first hand-off, then each rematch
        std::vector<std::string> tail;
        int status;
    } cases[] = {
        {"rematch", true, 1, {0, 0}, {"launcher", "session+netplay"}, 0},
        {"two rematches", true, 2, {0, 0, 0}, {"launcher", "session+netplay", "launcher", "session+netplay"}, 0},
        {"launcher closed on the rematch", true, 1, {0, 1}, {"launcher"}, 0},
        {"launcher window failed on the rematch", true, 1, {0, 2}, {"launcher"}, 0},
        {"relaunch that came back", true, 1, {0, 3}, {"launcher"}, 1},
        {"match that cannot start on the rematch", true, 1, {0, PSX_LAUNCHER_MATCH_REFUSED}, {"launcher"}, 1},
        {"a match from the command line ends the process", false, 1, {0}, {}, 1},
    };
    const char* text = netplay_exit_reason_text("netplay_peer_disconnect");
    for (const auto& c : cases) {
        g_match_from_lobby = c.from_lobby;
        g_lobby_returns = c.lobby_returns;
        g_launcher_script = c.codes;
        psx_lobby_set_last_error("");
        std::string out;
        const int status = run({}, &out);
        std::vector<std::string> expected = {"launcher", c.from_lobby ? "session+netplay" : "session"};
        expected.insert(expected.end(), c.tail.begin(), c.tail.end());
        EXPECT_EQ(g_log.size() >= expected.size() ? std::vector<std::string>(g_log.end() - long(expected.size()), g_log.end())
                                                  : g_log,
                  expected)
            << c.name;
        EXPECT_EQ(std::count(g_log.begin(), g_log.end(), "launcher"), std::count(expected.begin(), expected.end(), "launcher"))
            << c.name << ": nothing runs before the first hand-off";
        EXPECT_EQ(status, c.status) << c.name;
        if (c.from_lobby) {
            EXPECT_EQ(g_lobby_error_seen, text ? text : "netplay_peer_disconnect")
                << c.name << ": the lobby shows why the match ended";
            EXPECT_EQ(out.find("vexlan: rematch from lobby (netplay=1)") != std::string::npos, c.codes.back() == 0)
                << c.name;
        }
        EXPECT_EQ(psx_return_to_lobby_requested(), c.from_lobby ? 0 : 1) << c.name;
        psx_clear_return_to_lobby();
    }
}

// The launcher opens on the lobby pages after a match, and outside them for a player who left a local session
// through the in-game menu; that way back counts once.
TEST_F(startup_order, the_launcher_opens_outside_the_lobby_after_the_menus_local_entry) {
    const struct {
        bool through_menu;
        std::vector<bool> views;  // the first hand-off, then the launcher after each return
    } cases[] = {
        {false, {false, true, true}},
        {true, {false, false, false}},
    };
    for (const auto& c : cases) {
        g_match_from_lobby = true;
        g_lobby_returns = 2;
        g_launcher_script = {0, 0, 0};
        g_back_through_menu = c.through_menu;
        EXPECT_EQ(run({}), 0);
        EXPECT_EQ(g_lobby_views, c.views) << c.through_menu;
        EXPECT_EQ(g_ovl_local_entry, 0) << "cleared once the launcher opened";
    }
}

// Back in the lobby after a match, before the launcher opens again: the room forgets the last match (this player is
// not ready, and the server hears it; no launch, no settled BIOS, its peer signals dropped and no more taken). An
// automatch room has no host to play again with: it is left (the server hears it) and the launcher opens outside the
// lobby. A lobby match the in-game menu left for keeps all of it.
TEST_F(startup_order, a_rematch_clears_the_last_matchs_state_and_leaves_an_automatch_room) {
    const struct {
        const char* name;
        bool automatch;
        int launch_to_start;
        // seen when the launcher opens for the rematch
        bool in_room, launch, signal, lobby_view;
        const char* bios;
        const char* sent;  // what the client told the server meanwhile (empty: nothing)
    } cases[] = {
        {"room", false, 0, true, false, false, true, "", "{\"op\":\"set_ready\",\"ready\":false"},
        {"automatch room", true, 0, false, false, false, false, "", "{\"op\":\"leave\"}"},
        {"lobby match on its way", false, 1, true, true, true, true, "openbios", ""},
    };
    const std::string signal = server_frame(
        "{\"op\":\"signal\",\"type\":7,\"from_player_id\":\"p1\",\"text\":\"offer\"}");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RawServer server;
        psx_lobby_set_display_name("Bo");
        server.connect_client("p2");
        if (HasFatalFailure()) return;
        if (c.automatch)
            server.send_raw(server_frame("{\"op\":\"automatch_found\",\"match_id\":\"m1\",\"opponent\":"
                                         "{\"handle\":\"Ann\"},\"ruleset_id\":\"duel\",\"accept_secs\":15}"));
        server.send_raw(server_frame("{\"op\":\"joined\",\"lobby_id\":\"r1\",\"host_player_id\":\"p1\","
                                     "\"local_slot\":1,\"player_count\":2,\"slots\":[{\"slot\":0,\"player_id\":"
                                     "\"p1\",\"display_name\":\"Ann\"},{\"slot\":1,\"player_id\":\"p2\","
                                     "\"display_name\":\"Bo\",\"ready\":true}]}") +
                        server_frame("{\"op\":\"launch\",\"host_endpoint\":\"1.2.3.4:7000\","
                                     "\"guest_endpoint\":\"5.6.7.8:7001\"}") +
                        signal);
        ASSERT_TRUE(lobby_pump_until([] { return ae_np_launch_pending() == 1; }));
        psx_lobby_pump();
        ASSERT_EQ(psx_lobby_automatch_room(), c.automatch ? 1 : 0);
        server.client_texts();
        ae_np_set_session_bios_token("openbios", 0);

        g_ovl_launch_to_start = c.launch_to_start;
        g_match_from_lobby = true;
        g_lobby_returns = 1;
        g_launcher_script = {0, 2};  // play, then the rematch's window fails: the lobby is disconnected
        int opened = 0;
        bool in_room = false, launch = false, got_signal = false;
        std::string bios, sent;
        g_at_launcher = [&] {
            if (++opened != 2) return;
            in_room = psx_lobby_in_lobby() != 0;
            launch = ae_np_launch_pending() != 0;
            bios = g_lnch_session_bios;
            for (const std::string& text : server.client_texts()) sent += text;
            // A signal of the last match that comes late.
            server.send_raw(signal);
            psx_lobby_pump();
            int32_t kind = 0;
            got_signal = psx_lobby_poll_signal(&kind, nullptr, nullptr, 0) == 1;
        };
        std::string err;
        EXPECT_EQ(run({}, nullptr, &err), 0);
        ASSERT_EQ(opened, 2);
        EXPECT_EQ(in_room, c.in_room);
        EXPECT_EQ(launch, c.launch);
        EXPECT_EQ(got_signal, c.signal);
        EXPECT_EQ(bios, c.bios);
        EXPECT_EQ(g_lobby_views, (std::vector<bool>{false, c.lobby_view}));
        if (c.sent[0]) {
            EXPECT_NE(sent.find(c.sent), std::string::npos) << sent;
        } else {
            EXPECT_EQ(sent, "");
        }
        EXPECT_EQ(err.find("vexlan: leaving the automatch room (no host to rematch with)\n") != std::string::npos,
                  c.automatch)
            << err;
        EXPECT_EQ(psx_lobby_connected(), 0);
        psx_lobby_disconnect();
        ae_np_set_session_bios_token(nullptr, 0);
        g_ovl_launch_to_start = 0;
    }
}

using host_startup = startup_order;

TEST_F(host_startup, the_launchers_answer_decides_whether_a_session_follows) {
    const struct {
        int code;
        const char* selftest;  // KORVI_UI_PICKER_SELFTEST, null unset
        bool session;
        int status;
        const char* said;
    } cases[] = {
        {1, nullptr, false, 0, "vexlan: launcher closed; exiting.\n"},
        {2, nullptr, true, 0, ""},    // the window did not open: start with what is known
        {2, "0", true, 0, ""},        // "0" and "false" ask for no self-test
        {2, "false", true, 0, ""},
        {2, "1", false, 0, "vexlan: file-picker self-test done; exiting.\n"},
        {0, "1", true, 0, ""},  // a play is a play
        {4, nullptr, false, 1, ""},
        {PSX_LAUNCHER_MATCH_REFUSED, nullptr, false, 1, ""},
    };
    for (const auto& c : cases) {
        if (c.selftest) setenv("KORVI_UI_PICKER_SELFTEST", c.selftest, 1);
        else unsetenv("KORVI_UI_PICKER_SELFTEST");
        g_launcher_code = c.code;
        std::string out;
        EXPECT_EQ(run({"--launcher"}, &out), c.status) << c.code << (c.selftest ? c.selftest : "-");
        EXPECT_EQ(std::count(g_log.begin(), g_log.end(), "session"), c.session ? 1 : 0)
            << c.code << (c.selftest ? c.selftest : "-");
        EXPECT_EQ(out.find(c.said[0] ? c.said : "exiting") != std::string::npos, c.said[0] != 0) << c.code;
    }
    unsetenv("KORVI_UI_PICKER_SELFTEST");
}

TEST_F(startup_order, the_language_played_from_the_launcher_reaches_the_in_game_text) {
    unsetenv("PSX_LANG");
    text_xlate_set_language("en");
    const struct {
        int code;  // the launcher's answer
        const char* picked;
        const char* in_game;
    } cases[] = {
        {0, "fr", "fr"},
        {2, "de", "fr"},  // no window: nothing was applied
        {0, "jp", "jp"},
    };
    for (const auto& c : cases) {
        g_launcher_code = c.code;
        g_launcher_language = c.picked;
        run({"--launcher"});
        EXPECT_EQ(g_session_language, c.in_game) << c.picked;
    }
    text_xlate_set_language("en");
}

TEST_F(startup_order, game_mode_goes_fullscreen_only_with_a_disc_and_a_window) {
    setenv("XDG_CURRENT_DESKTOP", "gamescope", 1);
    std::string out;
    run({"--disc", "game.cue"}, &out);
    EXPECT_NE(out.find("vexlan: game mode (gamescope session): fullscreen, no launcher\n"), std::string::npos);
    EXPECT_EQ(g_fullscreen, 1);
    EXPECT_EQ(std::count(g_log.begin(), g_log.end(), "launcher"), 0);

    run({}, &out);
    EXPECT_NE(out.find("launcher first (no disc set up yet)"), std::string::npos);
    EXPECT_EQ(std::count(g_log.begin(), g_log.end(), "launcher"), 1);

    run({"--game-mode", "--headless"}, &out);
    EXPECT_EQ(out.find("game mode"), std::string::npos);
    EXPECT_EQ(g_fullscreen, 0);
}

TEST(game_mode, detection_table) {
    const struct {
        HostGameModeEnv env;
        int on;
        const char* reason;
    } cases[] = {
        {{nullptr, nullptr, nullptr, nullptr, 1}, 1, "--game-mode"},
        {{"1", "gamescope", nullptr, nullptr, 0}, 0, "--no-game-mode"},
        {{"0", "gamescope", nullptr, nullptr, -1}, 0, "PSX_GAME_MODE"},
        {{"00", nullptr, nullptr, nullptr, -1}, 1, "PSX_GAME_MODE"},
        {{"", "KDE:gamescope", nullptr, nullptr, -1}, 1, "gamescope session"},
        {{nullptr, nullptr, "wayland-1", nullptr, -1}, 1, "gamescope session"},
        {{nullptr, "KDE", "", "1", -1}, 1, "Steam gamepad session"},
        {{nullptr, "KDE", nullptr, "true", -1}, 0, "desktop"},
    };
    for (const auto& c : cases) {
        const char* reason = nullptr;
        EXPECT_EQ(psx_game_mode_detect(&c.env, &reason), c.on) << c.reason;
        EXPECT_STREQ(reason, c.reason);
    }
    const char* reason = nullptr;
    EXPECT_EQ(psx_game_mode_detect(nullptr, &reason), 0);
    EXPECT_STREQ(reason, "no environment");
}

// What static initialisation leaves for the entry point: the built-in BIOS as the one backend, and the overlay
// loader told that the code it dispatches resumes at continuation points.
TEST(session_static_registrations, the_builtin_bios_is_the_one_backend_and_continuation_form_is_on) {
    EXPECT_EQ(g_psx_cps_mode, 1);
    ASSERT_EQ(psx_bios_registry_count, 1u);
    ASSERT_NE(psx_bios_registry[0], nullptr);
    EXPECT_EQ(psx_bios_registry[0], psx_bios_builtin_registry[0]);
}

}  // namespace
