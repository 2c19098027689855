// Every session start first puts the host state that mods may own back to the player's values and only then lets the
// mod runtime activate the session's plugins; and the disc tray tells the host which disc the player inserted, which
// the host remembers and persists. Main thread only.
#pragma once
#include <cstdint>
#include <string>

// What the session start hands the mod setup and takes back from it.
struct SessionModSetup {
    int32_t texture_filter = 0;        // the player's texture filter
    bool auto_ui_proportional = false; // configured widescreen HUD sizing: proportional
    bool turbo_audio_sink = false;     // configured: sound is sunk while turbo loads run faster than real time
    int32_t audio_sync = 0;            // configured audio sync value
    int32_t audio_sync_target = 0;     // written
    int32_t controller_modes[5] = {1, 1, 1, 1, 1};  // written: the session's mode per player (1 analog, 2 digital)
};

// The player's pacing and presentation values at the first session start of the process; later session starts put
// them back.
struct ModOwnedBaseline {
    int32_t captured;
    int32_t vsync;
    int32_t frame_interpolation;
    int32_t frame_interpolation_fps;
    int32_t auto_skip_fmv;
    double guest_frame_period_ms;
    double frame_period_ms;
};
extern ModOwnedBaseline g_mod_owned_baseline;
// Whether turbo loads may sink sound this session.
extern int32_t g_turbo_audio_sink;

// True when the session may start; false after the line saying why.
bool setup_session_mods(bool netplay, SessionModSetup& setup);
// Its last step: the controller modes and the load acceleration and disc speed the session's plugins chose.
void apply_session_mod_choices(SessionModSetup& setup);
// For tests: the process starts again (no baseline captured, first session).
void mod_session_reset_process(void);

// The session's disc as the disc-change hook keeps it.
struct DiscChangeContext {
    int32_t* current_disc;
    std::string* disc_path;
    std::string* resolved_disc_path;
    std::string settings_path;  // settings.toml beside the executable
};
// Installed with psx_disc_tray_set_host_hook; context is a DiscChangeContext.
void on_disc_changed(void* context, int disc_number, const char* image_path);
