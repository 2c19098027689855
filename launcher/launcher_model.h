// The launcher's whole state in one plain record: what the game information offers, the live settings block, the
// chosen disc and BIOS with their verdicts, and page state. The user interface reads fields directly and changes
// them only through the launcher_model_ operations. Main thread only.
#pragma once
#include <cstddef>
#include <cstdint>

#include "launcher/launcher_capi.h"

enum LauncherView : int32_t { kViewDashboard = 0, kViewSettings = 1 };
enum LauncherExitAction : int32_t { kExitNone = 0, kExitPlay = 1, kExitQuit = 2, kExitRelaunch = 3 };

struct LauncherDiscVerdict {
    char serial[16];
    char region[8];
    uint8_t identified;
    int32_t verdict;  // 0 not checked, 1 accepted, 2 accepted with reservations, 3 rejected
    int32_t track_count;
    int32_t netplay_ok;
    char fingerprint[65];
    char message[160];
};

struct LauncherModel {
    // Copied from the game information.
    const char* title;
    const char* region_label;
    const char* console_name;
    const char* media_noun;
    const char* config_ini_path;
    uint8_t opened_from_game;
    KorviDiscVerifyFn disc_verify_fn;
    KorviBiosVerifyFn bios_verify_fn;
    int32_t players;
    uint8_t offer_pad_modes, offer_window_size, offer_renderer, offer_vsync, offer_vrr, offer_audio_options;
    uint8_t uses_bios;
    const char* bios_host_note;
    const char* const* renderer_labels;
    int32_t renderer_count;
    const char* const* languages;
    int32_t language_count;
    uint8_t setup_mode;

    // The chosen disc.
    uint8_t rom_set;
    char rom_path[512];
    char rom_file_name[128];
    char rom_size_text[48];
    const KorviLauncherCDisc* discs;
    int32_t disc_count;     // 0..8
    int32_t disc_selected;  // -1 without discs
    char disc_paths[8][512];
    LauncherDiscVerdict disc_verify;
    uint8_t disc_selection_locked;
    uint8_t regional_handoff;

    // Settings.
    KorviLauncherCSettings settings;
    KorviLauncherCSettings defaults;
    uint8_t has_defaults;

    // Page, prompt and BIOS state.
    int32_t view;
    int32_t exit_action;
    uint8_t setup_open;
    uint8_t restore_defaults_confirm_open;
    uint8_t bios_ok, bios_mismatch, bios_needs_regen;
    char bios_message[256];
    uint8_t bios_host_managed, bios_reject_shown;
    uint8_t bios_confirm_open;
    char bios_confirm_path[512];
    uint8_t bios_play_prompt_open;
    uint8_t job_running;
    char built_exe_path[512];
};

void launcher_model_init(LauncherModel* model, const KorviLauncherCSettings* settings,
                         const KorviLauncherCGameInfo* game_info, const char* launch_image);
void launcher_model_commit(LauncherModel* model, KorviLauncherCSettings* settings_out);

// The chosen disc image: measured, placed in the roster and checked by the host.
void launcher_model_set_rom(LauncherModel* model, const char* path);
const char* launcher_model_effective_rom_path(const LauncherModel* model);

// The BIOS: the check, a choice taken as it is, and a choice that goes through the host's check first.
void launcher_model_refresh_bios_status(LauncherModel* model);
void launcher_model_set_bios_path(LauncherModel* model, const char* path);
void launcher_model_request_bios_path(LauncherModel* model, const char* path);
void launcher_model_bios_confirm_cancel(LauncherModel* model);
bool launcher_model_bios_missing(const LauncherModel* model);
bool launcher_model_bios_blocks_play(const LauncherModel* model);

bool launcher_model_can_launch(const LauncherModel* model);
// Play pressed: a BIOS that blocks opens its prompt; otherwise the launcher ends with the play action.
void launcher_model_play(LauncherModel* model);
void launcher_model_set_view(LauncherModel* model, int32_t view);
bool launcher_model_can_restore_defaults(const LauncherModel* model);
void launcher_model_restore_defaults(LauncherModel* model);

// Bounded copy that always terminates.
void safe_copy(char* dst, size_t size, const char* text);
