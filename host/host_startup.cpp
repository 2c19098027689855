#include "host/host_startup.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "base/self_path.h"
#include "host/host_config.h"
#include "host/host_files.h"
#include "debug/debug_server.h"
#include "debug/freeze_dump.h"
#include "host/host_cadence.h"
#include "host/host_globals.h"
#include "host/host_launcher.h"
#include "host/host_menu_host.h"
#include "host/host_pause.h"
#include "host/host_overlays.h"
#include "host/host_session.h"
#include "host/host_sw_filters.h"
#include "host/sdl/psx_sdl.h"
#include "host/netplay/netplay_start.h"
#include "launch/launch_adapters.h"
#include "launch/launch_bios.h"
#include "launch/launch_disc.h"
#include "launch/launch_netplay.h"
#include "launch/regional_catalog.h"
#include "launcher/launcher_native_picker.h"
#include "mods/mod_packages.h"
#include "mods/mod_plugin_audit.h"
#include "mods/mod_plugin_registry.h"
#include "mods/mod_runtime.h"
#include "mods/text_xlate.h"
#include "net/netplay_exit_reason.h"
#include "net/psx_netplay.h"
#include "net/lan/lan_lobby.h"
#include "net/lobby/psx_lobby_client.h"
#include "runtime/scheduler.h"

#ifndef VEXLAN_BUILD_IDENTITY
#define VEXLAN_BUILD_IDENTITY "0000000000000000000000000000000000000000000000000000000000000000"
#endif

namespace fs = std::filesystem;

int psx_game_mode_detect(const HostGameModeEnv* env, const char** reason) {
    const char* unused;
    if (!reason) reason = &unused;
    if (!env) {
        *reason = "no environment";
        return 0;
    }
    if (env->override_mode >= 0) {
        *reason = env->override_mode ? "--game-mode" : "--no-game-mode";
        return env->override_mode ? 1 : 0;
    }
    if (env->psx_game_mode && env->psx_game_mode[0]) {
        *reason = "PSX_GAME_MODE";
        return std::strcmp(env->psx_game_mode, "0") != 0;
    }
    if ((env->xdg_current_desktop && std::strstr(env->xdg_current_desktop, "gamescope")) ||
        (env->gamescope_wayland_display && env->gamescope_wayland_display[0])) {
        *reason = "gamescope session";
        return 1;
    }
    if (env->steam_gamepad_ui && !std::strcmp(env->steam_gamepad_ui, "1")) {
        *reason = "Steam gamepad session";
        return 1;
    }
    *reason = "desktop";
    return 0;
}

namespace {

int default_regional_start(int, char**) { return -1; }
void default_timing_mark(const char*) {}
void default_nothing() {}
void default_forward(int, char**) {}
void default_netplay_defaults(PsxNetplayConfig& config) {
    psx_netplay_config_defaults(&config);
    psx_netplay_apply_env(&config);
}
int default_launcher(HostStartupState&) { return 2; }  // no launcher in this build: start as if its window failed

// --audit-mod-plugins: the folders given are searched for package manifests, against the registered plugins.
HostAuditResult audit_mod_plugins(const std::vector<std::string>& folders) {
    const VexlanV4::ModPluginAudit audit =
        VexlanV4::mod_audit_registered_plugins(std::vector<fs::path>(folders.begin(), folders.end()));
    HostAuditResult result;
    result.manifests = audit.manifest_count;
    result.declared = audit.declared_ids.size();
    result.registered = VexlanV4::mod_registered_plugin_ids().size();
    result.manifest_errors = audit.errors;
    result.undeclared = audit.undeclared_ids;
    return result;
}

int run_audit(int argc, char** argv, int at, const HostStartupSteps& steps) {
    std::vector<std::string> manifests;
    for (int i = at + 1; i < argc && std::strncmp(argv[i], "--", 2) != 0; i++) manifests.push_back(argv[i]);
    const HostAuditResult r = (steps.audit_mod_plugins ? steps.audit_mod_plugins : audit_mod_plugins)(manifests);
    std::printf("mod plugin audit: %zu manifest(s), %zu declared id(s), %zu registered id(s)\n", r.manifests,
                r.declared, r.registered);
    for (const auto& e : r.manifest_errors) std::printf("  manifest error: %s\n", e.c_str());
    for (const auto& id : r.undeclared) std::printf("  UNDECLARED (can never run): %s\n", id.c_str());
    const bool pass = !manifests.empty() && r.manifest_errors.empty() && r.undeclared.empty();
    std::printf("mod plugin audit: %s\n", pass ? "PASS" : "FAIL");
    std::fflush(stdout);
    return pass ? 0 : 1;
}

// --launcher-disc-check: the launcher's check of the command-line (else the remembered) disc, as one report line;
// status 0 only for an accepted disc image with an ISO9660 volume that stays with this executable.
int launcher_disc_check(const HostStartupState& state) {
    g_lnch_expected_serial = state.game_id;
    g_lnch_argv0 = state.exe_path;
    const std::string disc = state.cmd.has_disc
                                 ? VexlanV4::normalize_disc_path_for_launch(state.cmd.disc_path).string()
                                 : state.persisted_disc_path;
    KorviLauncherCDiscVerify v;
    std::memset(&v, 0, sizeof v);
    const int answered = ae_disc_verify(disc.c_str(), &v);
    std::printf("launcher-disc-check expected=%s serial=%s verdict=%d iso=%d handoff=%d crc_required=%d config=%s\n",
                state.game_id.c_str(), v.serial, v.verdict, v.identified, v.handoff, g_lnch_has_crc ? 1 : 0,
                state.game_config_path.c_str());
    return answered && v.verdict == 1 && v.identified && !v.handoff ? 0 : 1;
}

// --install-mod FILE.zip: the archive goes into the mods folder beside the executable with the launcher's checks,
// and the process ends: 0 installed, 1 refused (one line says why).
int install_mod(const std::string& archive, const std::string& exe_dir) {
    const fs::path mods = fs::path(exe_dir) / "mods";
    std::string id, version, error;
    if (!VexlanV4::mod_install_archive_at(mods, archive, &id, &version, &error)) {
        std::fprintf(stderr, "vexlan: --install-mod %s refused: %s\n", archive.c_str(), error.c_str());
        return 1;
    }
    std::printf("vexlan: installed mod %s %s into %s; switch its features on in the launcher's Mods page\n",
                id.c_str(), version.c_str(), (mods / "installed" / id / version).string().c_str());
    return 0;
}

std::string executable_path(const char* argv0) {
    const std::string self = running_executable_path();
    if (!self.empty()) return self;
    std::error_code ec;
    return fs::absolute(argv0 ? argv0 : "", ec).string();
}

}  // namespace

namespace {

// The session, and after a match that came from the lobby and went back to it, the launcher again for a rematch:
// its lobby page shows why the match ended; a play starts the next session, anything else leaves the lobby.
int run_sessions(HostStartupState& state, const HostStartupSteps& steps) {
    int (*const session)(HostStartupState&) = steps.session ? steps.session : psx_session_main;
    int (*const launcher)(HostStartupState&) = steps.launcher ? steps.launcher : default_launcher;
    int status = session(state);
    while (psx_return_to_lobby_requested() && g_netplay_from_lobby) {
        psx_clear_return_to_lobby();
        g_netplay_from_lobby = false;
        const char* text = netplay_exit_reason_text(g_netplay_exit_reason.c_str());
        psx_lobby_set_last_error(text ? text : g_netplay_exit_reason.c_str());
        g_netplay_exit_reason.clear();
        // Back in the room: not ready for the next match until the player says so, no launch, settled BIOS or
        // signals of the last one, and a LAN lobby no longer started; unless the in-game menu left for a lobby match
        // that waits to start.
        if (!g_ovl_launch_to_start) ae_np_prepare_lobby_rematch();
        // An automatch room has no host to play again with: the launcher opens outside it, as it does for a player
        // who left a local session through the in-game menu.
        state.rematch = true;
        state.lobby_view = !g_ovl_local_entry;
        g_ovl_local_entry = 0;
        if (!g_lnch_hosting_lan && !g_lnch_joined_lan && psx_lobby_automatch_room()) {
            std::fprintf(stderr, "vexlan: leaving the automatch room (no host to rematch with)\n");
            psx_lobby_leave();
            state.lobby_view = false;
        }
        state.cmd.netplay = PsxCmdNetplay{};  // a play without a match starts an offline session
        const int code = launcher(state);
        g_ovl_launch_to_start = 0;
        if (code == 1) ae_np_leave();
        // A relaunch that came back, or a match that cannot start here.
        if (code == 3 || code == PSX_LAUNCHER_MATCH_REFUSED) return 1;
        if (code != 0) {
            psx_lobby_disconnect();
            return 0;
        }
        std::printf("vexlan: rematch from lobby (netplay=%d)\n", state.cmd.netplay.enabled ? 1 : 0);
        std::fflush(stdout);
        status = session(state);
    }
    return status;
}

}  // namespace

void host_startup_init_mods(const HostStartupState& state) {
    const std::string disc = state.cmd.has_disc ? state.cmd.disc_path : state.persisted_disc_path;
    std::string error;
    if (!VexlanV4::mod_runtime_initialize(fs::path(state.exe_dir) / "mods", state.game_id,
                                          state.has_entry_pc ? state.entry_pc : 0, disc, &error))
        std::fprintf(stderr, "vexlan: mods unavailable: %s\n", error.c_str());
}

int psx_host_main(int argc, char** argv, const HostStartupSteps& steps) {
    auto mark = steps.timing_mark ? steps.timing_mark : default_timing_mark;
    g_main_argc = argc;
    g_main_argv = argv;
    // The usage needs nothing else: no display, no configuration.
    if (psx_command_line_wants_help(argc, argv)) {
        psx_print_usage(stdout, argc > 0 ? fs::path(argv[0]).filename().c_str() : nullptr);
        return 0;
    }

    const int regional = (steps.regional_start ? steps.regional_start : default_regional_start)(argc, argv);
    if (regional >= 0) return regional;

    static char out_buffer[8192], err_buffer[8192];
    std::setvbuf(stdout, out_buffer, _IOLBF, sizeof out_buffer);
    std::setvbuf(stderr, err_buffer, _IOLBF, sizeof err_buffer);
    if (psx_env_on("PSX_SESSION_DIAG")) {
        std::fprintf(stderr, "vexlan: main() entered\n");
        std::fprintf(stderr, "vexlan: execution=%s identity=%s\n", "ENHANCED", VEXLAN_BUILD_IDENTITY);
        std::fflush(stderr);
    }
    mark("host:main_enter");
    // A match does not pause: the other peers would run on without this one.
    psx_host_pause_set_refuse_probe([](const char*) { return psx_netplay_active() ? 1 : 0; });

    for (int i = 1; i < argc; i++)
        if (!std::strcmp(argv[i], "--audit-mod-plugins")) return run_audit(argc, argv, i, steps);

    (steps.forward_built_executable ? steps.forward_built_executable : default_forward)(argc, argv);
    (steps.install_crash_handlers ? steps.install_crash_handlers : default_nothing)();
    mark("host:crash_handlers");
    freeze_heartbeat_start("psx-runtime");
    freeze_heartbeat_set_present_counters(&g_present_slow_count, &g_present_vsync_disabled);
    PsxNetplayConfig netplay_config{};
    (steps.netplay_defaults ? steps.netplay_defaults : default_netplay_defaults)(netplay_config);

    static HostStartupState state;
    state = HostStartupState();
    state.netplay_config = netplay_config;
    psx_parse_command_line(argc, argv, state.cmd);
    if (!state.cmd.rejected.empty()) {
        std::fprintf(stderr, "vexlan: %s; see --help\n", state.cmd.rejected.c_str());
        return 2;
    }
    if (psx_env_on("PSX_HEADLESS")) {
        g_headless = 1;
        state.cmd.no_launcher = true;
    }
    if (psx_env_on("PSX_HIDDEN_WINDOW")) g_hidden_window = 1;
    state.no_launcher = state.cmd.no_launcher;

    state.exe_path = executable_path(argc > 0 ? argv[0] : nullptr);
    state.exe_dir = fs::path(state.exe_path).parent_path().string();
    g_lnch_argv0 = state.exe_path;  // BIOS modules are cached and built beside the executable, launcher or not
    if (state.cmd.has_install_mod) return install_mod(state.cmd.install_mod_path, state.exe_dir);
    std::error_code ec;
    if (state.cmd.has_game) {
        const fs::path given = state.cmd.game_path;
        const std::string found =
            given.has_root_directory() ? "" : resolve_existing_runtime_path(state.cmd.game_path, state.exe_dir);
        state.game_config_path = found.empty() ? given.string() : found;
    } else {
        state.game_config_path = resolve_existing_runtime_path("game.toml", state.exe_dir);
    }
    // A package with a regional catalog: this backend's own game.toml unless --game names one, and the disc the
    // catalog settled on unless --disc names one.
    if (!state.cmd.has_game && !VexlanV4::regional::profiles.empty()) {
        const fs::path self = VexlanV4::regional::self.empty() ? fs::path(state.exe_path) : VexlanV4::regional::self;
        const fs::path own = self.parent_path() / "game.toml";
        if (!fs::is_regular_file(own, ec)) {
            std::fprintf(stderr, "Missing regional backend game.toml\n");
            return 1;
        }
        state.game_config_path = own.string();
    }
    if (!state.cmd.has_disc && !VexlanV4::regional::selected_disc.empty()) {
        state.cmd.has_disc = true;
        state.cmd.disc_path = VexlanV4::regional::selected_disc;
    }
    g_active_config_path = state.game_config_path;
    state.players[0].device = "keyboard";
    for (int p = 1; p < 5; p++) state.players[p].device = "none";

    if (const int status = (steps.load_configuration ? steps.load_configuration : host_load_configuration)(state))
        return status;
    mark("host:game_config_done");
    debug_server_apply_request(state.cmd.debug_port);

    state.writable_dir = state.exe_dir;
    if (state.cmd.has_memcard_dir) {
        fs::path dir = state.cmd.memcard_dir;
        if (dir.is_relative()) dir = fs::path(state.exe_dir) / dir;
        dir = dir.lexically_normal();
        fs::create_directories(dir, ec);
        if (ec) {
            std::fprintf(stderr, "vexlan: cannot create --memcard-dir %s: %s\n", dir.c_str(), ec.message().c_str());
            return 1;
        }
        state.writable_dir = dir.string();
        std::printf("vexlan: CLI writable-state directory = %s\n", state.writable_dir.c_str());
    }
    (steps.arm_game_options ? steps.arm_game_options : host_arm_game_options)(state);
    (steps.init_mods ? steps.init_mods : host_startup_init_mods)(state);
    mark("host:pre_overlay_worker");
    // Every way out of this function joins the worker; a session joins it first and reports its failure.
    struct JoinWorkerAtExit {
        ~JoinWorkerAtExit() { startup_worker_join_quietly(); }
    } join_worker_at_exit;
    startup_worker_start(state);

    if (state.cmd.launcher_disc_check) {
        startup_worker_join_quietly();
        return launcher_disc_check(state);
    }
    // Another process asks this one for its identity: the answer file is the whole reply, no window opens.
    if (state.cmd.has_netplay_query) {
        const std::string disc = state.cmd.has_disc ? state.cmd.disc_path : state.persisted_disc_path;
        return ae_np_answer_query(state.cmd.netplay_query.c_str(), nullptr, disc.c_str());
    }

    const HostGameModeEnv env = {std::getenv("PSX_GAME_MODE"), std::getenv("XDG_CURRENT_DESKTOP"),
                                 std::getenv("GAMESCOPE_WAYLAND_DISPLAY"), std::getenv("SteamGamepadUI"),
                                 state.cmd.game_mode};
    const char* reason = nullptr;
    if (psx_game_mode_detect(&env, &reason) && !g_headless && !g_hidden_window) {
        const bool disc_set_up = state.cmd.has_disc ||
                                 (!state.persisted_disc_path.empty() && fs::is_regular_file(state.persisted_disc_path, ec));
        if (disc_set_up && !state.cmd.launcher_requested) state.no_launcher = true;
        if (state.no_launcher) g_fullscreen = 1;
        std::printf("vexlan: game mode (%s): fullscreen, %s\n", reason,
                    state.no_launcher ? "no launcher" : "launcher first (no disc set up yet)");
    }

    bool launcher = state.cmd.launcher_requested ||
                    (!std::getenv("PSX_NO_LAUNCHER") && !state.no_launcher && !state.skip_launcher_pref);
    if (launcher) {
        // Without video the launcher cannot open: the game starts as if it had not been asked for.
        mark("host:before_sdl_init");
        if ((steps.init_sdl ? steps.init_sdl : psx_sdl_init_video_gamepad)() != 0) {
            std::fprintf(stderr, "vexlan: SDL cannot start for the launcher (%s); starting without it\n",
                         psx_sdl_error());
            launcher = false;
        } else {
            mark("host:after_sdl_init");
        }
    }
    if (launcher) {
        const int code = (steps.launcher ? steps.launcher : default_launcher)(state);
        // The in-game text follows the language chosen there.
        if (code == 0) text_xlate_set_language(state.language.c_str());
        if (code == 1) {
            std::printf("vexlan: launcher closed; exiting.\n");
            return 0;
        }
        // The desktop dialog's self-test runs in place of the launcher window; no game follows it.
        if (code == 2 && launcher_file_picker_selftest_requested()) {
            std::printf("vexlan: file-picker self-test done; exiting.\n");
            return 0;
        }
        if (code == 4 || code == 3 || code == PSX_LAUNCHER_MATCH_REFUSED) return 1;
    }
    return run_sessions(state, steps);
}
