// Process entry and start-up: the fixed order in which the frontend takes the command line, the configuration and
// the environment, decides whether the launcher runs, and hands over to the session. The steps that belong to
// subsystems not built yet are entries of a table, so the order can be checked with stand-ins.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "host/psx_cmdline.h"

// One player's settings as start-up keeps them for the session.
struct HostPlayerSetting {
    std::string device;       // "keyboard", "none", "auto", "gamepad", "controller" or a gamepad GUID
    int32_t gamepad = 0;      // remembered gamepad number, 0 any
    int32_t mode = 1;         // 1 analog, 2 digital
    int32_t dead_zone = 3277; // about 10 % of 32767
    int32_t default_mode = 1;
};

// What start-up hands to the session; alive for the whole process.
struct HostStartupState {
    PsxCommandLine cmd;
    std::string exe_path, exe_dir;
    std::string game_config_path;  // empty: no game configuration
    std::string persisted_disc_path;
    std::string writable_dir;      // memory cards and other writable state
    std::string window_title = "Pellidor  Vozerazedi";
    std::string language = "en";
    int32_t common_dead_zone = -1;
    int32_t audio_buffer_ms = 180;
    int32_t offline_pad_count = 1;
    bool skip_launcher_pref = false;
    bool no_launcher = false;
    HostPlayerSetting players[5];
};

struct HostAuditResult {
    size_t manifests = 0, declared = 0, registered = 0;
    std::vector<std::string> manifest_errors;
    std::vector<std::string> undeclared;
};

// The steps of start-up that other subsystems own. Null entries take the built-in defaults.
struct HostStartupSteps {
    int (*regional_start)(int argc, char** argv);  // >= 0 ends the process with that status
    void (*timing_mark)(const char* label);
    HostAuditResult (*audit_mod_plugins)(const std::vector<std::string>& manifests);
    void (*forward_built_executable)(int argc, char** argv);
    void (*install_crash_handlers)(void);
    void (*netplay_defaults)(void);
    void (*load_configuration)(HostStartupState& state);  // game.toml and settings.toml
    int (*launcher)(HostStartupState& state);              // 0 play, 1 closed, 2 failed, 3 relaunch, 4 hand-off
    int (*session)(HostStartupState& state);               // the process exit status
};

// Returns 1 for game mode and stores why through reason (may be null).
struct HostGameModeEnv {
    const char* psx_game_mode;
    const char* xdg_current_desktop;
    const char* gamescope_wayland_display;
    const char* steam_gamepad_ui;
    int32_t override_mode;  // -1 auto
};
int psx_game_mode_detect(const HostGameModeEnv* env, const char** reason);

// The whole start-up sequence; returns the process exit status.
int psx_host_main(int argc, char** argv, const HostStartupSteps& steps);
