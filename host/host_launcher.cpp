#include "host/host_launcher.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "config/config_loader.h"
#include "host/host_config.h"
#include "host/host_files.h"
#include "host/host_osd.h"
#include "host/netplay_start.h"
#include "launch/launch_adapters.h"
#include "launch/codegen_setup.h"
#include "launch/launch_bios.h"
#include "launch/launch_disc.h"
#include "launch/launch_game_info.h"
#include "launch/launch_netplay.h"
#include "net/lan_lobby.h"
#include "net/np_match_settings.h"
#include "net/psx_lobby_client.h"
#include "launcher/launcher_boot_timing.h"
#include "launcher/launcher_entry.h"
#include "mods/mod_runtime.h"

namespace fs = std::filesystem;

namespace {

template <size_t N>
void copy_text(char (&out)[N], const std::string& text) {
    std::snprintf(out, N, "%s", text.c_str());
}

std::string canonical_if_exists(const std::string& path) {
    std::error_code ec;
    if (path.empty() || !fs::exists(path, ec)) return "";
    const fs::path canonical = fs::weakly_canonical(fs::absolute(path, ec), ec);
    return ec ? path : canonical.string();
}

// The BIOS the launcher starts with: the command line's or settings', else bios.cfg's, as an existing absolute path.
// On a first run (no bios.cfg at all) a retail dump found near the executable is adopted and remembered.
std::string launcher_bios(const HostStartupState& st) {
    const bool given = st.cmd.bios_given && !st.match_bios;
    const std::string text = given ? st.cmd.bios_path : read_cached_path(st.exe_path.c_str(), "bios.cfg");
    const std::string bios = text.empty() ? "" : canonical_if_exists(resolve_bios_path(text, st.exe_path).string());
    std::error_code ec;
    if (!bios.empty() || fs::exists(sidecar_cfg_path(st.exe_path.c_str(), "bios.cfg"), ec)) return bios;
    const std::string retail = discover_retail_bios_near(st.exe_path).string();
    if (retail.empty()) return "";
    write_cached_path(st.exe_path.c_str(), "bios.cfg", retail);
    std::fprintf(stderr, "vexlan: setup adopted retail BIOS %s\n", retail.c_str());
    return retail;
}

// The internal resolutions the launcher offers: the game's own choice (0), whole multiples of the native picture,
// common heights, the display's height and the automatic one (codes of k_psx_ir_presets).
const char* const kResolutionLabels[] = {"Game default", "1x (Native)", "2x",   "3x",   "4x",  "5x",
                                         "6x",           "8x",          "720p", "1080p", "1440p", "4K",
                                         "Match display", "Auto"};
const int32_t kResolutionValues[] = {0, -101, -102, -103, -104, -105, -106, -108, 720, 1080, 1440, 2160, -1, -2};
static_assert(sizeof kResolutionLabels / sizeof kResolutionLabels[0] ==
              sizeof kResolutionValues / sizeof kResolutionValues[0]);

int32_t vsync_choice(int32_t vsync) { return vsync == 2 ? 4 : vsync == 0 ? 2 : vsync == -1 ? 3 : 1; }
int32_t vsync_value(int32_t choice, int32_t current) {
    switch (choice) {
    case 1: return 1;
    case 2: return 0;
    case 3: return -1;
    case 4: return 2;
    default: return current;
    }
}

void fill_settings(const HostStartupState& st, KorviLauncherCSettings& s) {
    std::memset(&s, 0, sizeof s);
    const int32_t width = st.video.window_width > 0 ? st.video.window_width : 960;
    s.window_scale = std::clamp(width / 320, 1, 4);
    s.window_width = width;
    s.fullscreen = st.video.fullscreen;
    s.audio_enabled = 1;
    s.audio_rate = 44100;
    s.volume = host_volume_get();
    s.internal_resolution = st.video.internal_resolution;
    s.view_mode = st.video.aspect_num * 9 == st.video.aspect_den * 21 ? 2
                  : st.video.aspect_num * 9 == st.video.aspect_den * 16 ? 1
                                                                          : 0;
    s.renderer_mode = st.video.renderer < 0 ? 0 : std::min(st.video.renderer, st.video.offer_vulkan ? 2 : 1);
    s.vsync = vsync_choice(st.video.vsync);
    s.skip_launcher = st.skip_launcher_pref;
    s.skip_fmv = st.video.auto_skip_fmv;
    s.render_pipeline = st.video.render_thread ? 1 : 0;
    s.present_thread = st.video.present_thread ? 1 : 0;
    s.frame_generation = st.video.frame_generation ? 1 : 0;
    for (int p = 0; p < 5; p++) {
        const std::string& device = st.players[p].device;
        s.player_source[p] = device == "none" ? 0 : device == "keyboard" ? 1 : 2;
        s.player_deadzone[p] = (st.players[p].dead_zone * 100 + 16383) / 32767;
        s.pad_mode[p] = st.players[p].mode;
    }
    copy_text(s.bios_path, launcher_bios(st));
    for (int c = 0; c < 2; c++) {
        const std::string card = !st.card_path[c].empty()
                                     ? st.card_path[c]
                                     : (fs::path(st.writable_dir) / (c == 0 ? "card1.mcd" : "card2.mcd")).string();
        copy_text(s.memcard_paths[c], card);
        s.memcard_inserted[c] = st.card_enabled[c] ? 1 : -1;
    }
    s.multitap = st.multitap;
    s.multitap_analog = st.multitap_analog;
    s.disc_number = st.disc_index;
    copy_text(s.shader_path, st.video.post_shader);
    // The four host shortcuts: rewind, save-state menu, fast forward, fast-forward toggle (pad codes only: their
    // keys are the keyboard hotkeys).
    for (int i = 0; i < 4; i++) s.assist_pad_binds[i] = st.hotkey_pads[i];
    s.fast_forward_speed = int32_t(std::lround(st.fast_forward_speed * 10.0));
    s.fast_forward_mode = st.fast_forward_toggle ? 1 : 0;
    const auto language = std::find(st.language_codes.begin(), st.language_codes.end(), st.language);
    s.language_index = language == st.language_codes.end() ? 0 : int32_t(language - st.language_codes.begin());
}

// The shortcut pads, fast-forward speed and mode as the launcher left them; a pad code the session cannot read
// keeps the one it had.
void apply_shortcuts(HostStartupState& st, const KorviLauncherCSettings& s, VexlanV4::UserSettings& u) {
    for (int i = 0; i < 4; i++) st.hotkey_pads[i] = host_pad_hotkey_code(s.assist_pad_binds[i], st.hotkey_pads[i]);
    u.has_rewind_pad = u.has_save_state_menu_pad = u.has_fast_forward_pad = u.has_fast_forward_toggle_pad = true;
    u.rewind_pad = st.hotkey_pads[0];
    u.save_state_menu_pad = st.hotkey_pads[1];
    u.fast_forward_pad = st.hotkey_pads[2];
    u.fast_forward_toggle_pad = st.hotkey_pads[3];
    st.fast_forward_speed = std::clamp(s.fast_forward_speed, 10, 50) / 10.0;
    st.fast_forward_toggle = s.fast_forward_mode != 0;
    u.has_fast_forward_speed = u.has_fast_forward_mode = true;
    u.fast_forward_speed = st.fast_forward_speed;
    u.fast_forward_toggle = st.fast_forward_toggle;
}

// The player's choices back into the start-up state; the remembered files and settings.toml are written. False when
// the match the launcher settled cannot start here (nothing is saved then).
bool apply_choices(HostStartupState& st, const KorviLauncherCSettings& s, const std::string& chosen_disc, bool play) {
    VexlanV4::UserSettings u = st.settings_path.empty() ? VexlanV4::UserSettings()
                                                        : VexlanV4::load_user_settings(st.settings_path);
    st.video.fullscreen = s.fullscreen;
    st.video.window_width = s.window_width;
    st.video.renderer = s.renderer_mode;
    st.video.vsync = vsync_value(s.vsync, st.video.vsync);
    st.video.internal_resolution = s.internal_resolution;
    u.has_internal_resolution = s.internal_resolution != 0;  // the game's own choice is no entry
    u.internal_resolution = s.internal_resolution;
    host_volume_set(s.volume);
    st.audio_buffer_ms = launcher_audio_buffer_ms(VexlanV4::mod_runtime_launcher_provider(), st.audio_buffer_ms);
    st.video.aspect_num = s.view_mode == 1 ? 16 : s.view_mode == 2 ? 21 : 4;
    st.video.aspect_den = s.view_mode == 1 || s.view_mode == 2 ? 9 : 3;
    st.skip_launcher_pref = s.skip_launcher != 0;
    st.video.auto_skip_fmv = s.skip_fmv != 0;
    // The render pipeline's switches, as offered: frame generation only where the game offers it.
    if (st.video.offer_render_pipeline) {
        st.video.render_thread = s.render_pipeline != 0;
        st.video.present_thread = s.present_thread != 0;
        if (st.video.offer_frame_generation) st.video.frame_generation = s.frame_generation != 0;
        u.has_render_thread = u.has_present_thread = true;
        u.render_thread = st.video.render_thread;
        u.present_thread = st.video.present_thread;
        u.has_frame_generation = st.video.offer_frame_generation;
        u.frame_generation = st.video.frame_generation;
    }
    for (int c = 0; c < 2; c++) st.card_enabled[c] = s.memcard_inserted[c] >= 1;
    st.multitap = s.multitap != 0;
    apply_shortcuts(st, s, u);
    // The shader is remembered as an absolute path: the session may start from another folder.
    std::error_code ec;
    const fs::path shader = s.shader_path[0] ? fs::absolute(s.shader_path, ec) : fs::path();
    st.video.post_shader = ec ? std::string(s.shader_path) : shader.string();
    u.has_post_shader = true;
    u.post_shader = st.video.post_shader;
    if (s.language_index >= 0 && size_t(s.language_index) < st.language_codes.size()) {
        st.language = st.language_codes[size_t(s.language_index)];
        u.has_language = true;
        u.language = st.language;
    }

    // The BIOS: a chosen image is remembered; none means the built-in OpenBIOS.
    const std::string bios = s.bios_path[0] ? canonical_if_exists(s.bios_path) : "";
    write_cached_path(st.exe_path.c_str(), "bios.cfg", bios);
    st.cmd.bios_given = !bios.empty();
    st.cmd.bios_path = bios.empty() ? "bios/openbios.bin" : bios;
    st.match_bios = false;
    // settings.toml names a BIOS only for a chosen image; without the key the session boots the built-in one.
    u.has_bios_path = !bios.empty();
    u.bios_path = bios;

    // A match the launcher settled: the session starts it as if its settings came from the command line.
    const KorviLauncherCNetplayLaunch& launch = s.netplay_launch;
    g_netplay_from_lobby = play && launch.valid;
    if (play && launch.valid) {
        PsxCmdNetplay& n = st.cmd.netplay;
        n.enabled = 1;
        n.local_slot = launch.local_slot;
        n.input_player = launch.input_player;
        n.input_delay = launch.input_delay;
        n.session_id = uint32_t(launch.session_id);
        std::snprintf(n.bind, sizeof n.bind, "%s", launch.bind);
        std::snprintf(n.peer, sizeof n.peer, "%s", launch.peer);
        if (!psx_launcher_apply_match_bios(st, bios)) return false;
        std::printf("vexlan: netplay hand-off: --net-slot %d --net-bind %s%s%s --net-delay %d --net-session-id %u\n",
                    n.local_slot, n.bind, n.peer[0] ? " --net-peer " : "", n.peer, n.input_delay, n.session_id);
    }

    if (play && !chosen_disc.empty()) {
        const std::string disc = VexlanV4::normalize_disc_path_for_launch(chosen_disc).string();
        st.persisted_disc_path = disc;
        st.cmd.has_disc = false;  // the launcher's choice is the last word
        write_cached_path(st.exe_path.c_str(), "disc.cfg", disc);
        u.has_disc_path = true;
        u.disc_path = disc;
        if (s.disc_number >= 1) {
            st.disc_index = s.disc_number;
            u.has_disc_selected = true;
            u.disc_selected = s.disc_number;
        }
    }
    u.has_window_width = u.has_fullscreen = u.has_vsync = u.has_skip_launcher = u.has_renderer = true;
    u.window_width = st.video.window_width;
    u.fullscreen = st.video.fullscreen;
    u.vsync = st.video.vsync;
    u.renderer = st.video.renderer;
    u.skip_launcher = st.skip_launcher_pref;
    u.has_enable1 = u.has_enable2 = u.has_multitap = true;
    u.enable1 = st.card_enabled[0];
    u.enable2 = st.card_enabled[1];
    u.multitap = st.multitap;
    if (!st.settings_path.empty() && !u.parse_failed && !VexlanV4::save_user_settings(st.settings_path, u))
        std::fprintf(stderr, "vexlan: could not save %s\n", st.settings_path.c_str());
    return true;
}

}  // namespace

int32_t launcher_audio_buffer_ms(const KorviLauncherCModProvider* p, int32_t fallback) {
    if (!p || !p->feature_count || !p->feature_get || !p->feature_option_get) return fallback;
    const uint32_t count = p->feature_count(p->user);
    for (uint32_t i = 0; i < count; i++) {
        KorviLauncherCModFeature f{};
        if (!p->feature_get(p->user, int(i), &f) || std::strcmp(f.package_id, "psx.audio.low-latency") != 0 ||
            std::strcmp(f.id, "low-latency-audio") != 0)
            continue;
        if (!f.enabled) return fallback;
        for (int k = 0; k < f.option_count; k++) {
            KorviLauncherCModOption o{};
            if (!p->feature_option_get(p->user, f.package_id, f.id, k, &o) || std::strcmp(o.id, "target_ms") != 0)
                continue;
            char* end = nullptr;
            errno = 0;
            const long ms = std::strtol(o.value, &end, 10);
            if (errno || end == o.value || *end) return fallback;  // the runtime checked it; never trust a bad one
            return int32_t(std::clamp(ms, 20L, 180L));
        }
        return fallback;
    }
    return fallback;
}

bool psx_launcher_apply_match_bios(HostStartupState& st, const std::string& remembered) {
    const PsxLobbyMatchCaps* caps = psx_lobby_match_caps();
    const bool from_host = caps && caps->valid && caps->session_bios[0];
    const std::string token = from_host ? caps->session_bios : g_lnch_session_bios;
    const uint32_t crc = from_host ? caps->session_bios_crc : g_lnch_session_bios_crc;
    std::string path, id;
    if (!resolve_match_session_bios_path(token, crc, remembered, "", st.exe_path, path, id)) return true;
    if (token == "scph1001" && path.empty()) {
        std::fprintf(stderr, "vexlan: session BIOS scph1001 (crc %08x) required but no validated dump found \xE2\x80\x94 "
                             "aborting launch (mixed BIOS images would desync)\n", crc);
        g_lnch_session_bios[0] = 0;
        g_lnch_session_bios_crc = 0;
        ae_np_clear_launch_pending();
        return false;
    }
    if (path.empty()) {
        std::printf("vexlan: netplay session BIOS = OpenBIOS (match only; preference unchanged)\n");
        st.cmd.bios_given = false;
        st.cmd.bios_path = "bios/openbios.bin";
        st.match_bios = true;
    } else {
        std::printf("vexlan: netplay session BIOS = %s (%s; match only; preference unchanged)\n",
                    id.empty() ? "retail" : id.c_str(), path.c_str());
        st.cmd.bios_given = true;
        st.cmd.bios_path = path;
        st.match_bios = true;
    }
    return true;
}

void (*psx_launcher_handoff_mark)(const char* label) = launcher_boot_timing_mark;

int psx_launcher_handoff(HostStartupState& st) {
    korvi_launcher_set_preserve_sdl(1);
    g_lnch_argv0 = st.exe_path;
    g_lnch_expected_serial = st.game_id;
    g_lnch_session_bios_hle = st.bios_hle;
    g_lnch_session_fast_boot = st.fast_boot;
    bios_set_openbios_allowed(st.openbios_allowed);
    bios_set_picker_game_name(st.game_name.empty() ? "Vexlan" : st.game_name);

    std::string disc = st.persisted_disc_path;
    if (st.cmd.has_disc) {
        const std::string normalized = VexlanV4::normalize_disc_path_for_launch(st.cmd.disc_path).string();
        std::error_code ec;
        if (fs::exists(normalized, ec)) disc = normalized;
    }
    const std::string title = (st.game_name.empty() ? std::string("PSX") : st.game_name) + " - Launcher";
    const std::string region = !st.game_region.empty() ? st.game_region
                                                       : VexlanV4::region_label_from_serial(st.game_id);

    KorviLauncherCSettings settings;
    fill_settings(st, settings);
    KorviLauncherCGameInfo game;
    std::memset(&game, 0, sizeof game);
    ae_kvu_set_sidecar_paths(st.exe_path.c_str());
    std::vector<const char*> languages;
    for (const std::string& label : st.language_labels) languages.push_back(label.c_str());
    // A LAN lobby that is still hosted or joined when the launcher opens is the one a match just came back from.
    const bool lan_return = g_lnch_hosting_lan || g_lnch_joined_lan;
    ae_fill_psx_launcher_game_info(&game, st.game_name.empty() ? "PSX" : st.game_name.c_str(), region.c_str(),
                                   st.game_players, st.video.offer_vulkan, st.force_digital_pads, 0,
                                   st.players[0].default_mode, languages.data(), int32_t(languages.size()),
                                   lan_return ? 1 : 0);
    // Netplay is offered for games of 2 to 5 players; the LAN lobby's state file lives beside the executable.
    if (st.game_players >= 2 && st.game_players <= 5) {
        ae_np_lan_set_state_dir(exe_dir_from_argv(st.exe_path.c_str()));
        game.netplay = ae_np_callbacks();
    }
    // The BIOS page stays offered even when only the built-in BIOS can run, so a chosen image gets its verdict.
    game.uses_bios = 1;
    game.offer_shader = 1;
    game.offer_render_pipeline = st.video.offer_render_pipeline ? 1 : 0;
    game.hide_frame_generation = st.video.offer_frame_generation ? 0 : 1;
    game.quick_controls = st.quick_controls ? 1 : 0;
    game.internal_resolution_labels = kResolutionLabels;
    game.internal_resolution_values = kResolutionValues;
    game.internal_resolution_count = int32_t(sizeof kResolutionValues / sizeof kResolutionValues[0]);
    // Reset Host Shortcuts restores the built-in pads; a title's one-button shortcut replaces its entry.
    std::memcpy(game.shortcut_pad_defaults, kHotkeyDefaults, sizeof kHotkeyDefaults);
    if (st.direct_shortcut >= 0 && st.direct_shortcut < 4 && st.direct_button >= 0) {
        game.direct_shortcut_index = st.direct_shortcut + 1;
        game.shortcut_pad_defaults[st.direct_shortcut] = 1000 + (1 << st.direct_button);
    }
    // The mod pages work on the mods folder beside the executable; the session commits the selection again.
    std::string mod_error;
    if (VexlanV4::mod_runtime_initialize(fs::path(st.exe_dir) / "mods", st.game_id, 0, disc, &mod_error))
        game.mod_provider = VexlanV4::mod_runtime_launcher_provider();
    else
        std::fprintf(stderr, "vexlan: mods unavailable in the launcher: %s\n", mod_error.c_str());
    std::vector<std::string> roster_paths;
    std::vector<KorviLauncherCDisc> roster;
    if (st.disc_roster.size() > 1) {
        for (const std::string& entry : st.disc_roster)
            roster_paths.push_back(VexlanV4::normalize_disc_path_for_launch(entry).string());
        for (size_t i = 0; i < roster_paths.size(); i++)
            roster.push_back({int32_t(i + 1), nullptr, roster_paths[i].c_str()});
        game.discs = roster.data();
        game.disc_count = int32_t(roster.size());
    }

    // A retail BIOS dump can be compiled into a module from the launcher when the builder sits beside the executable.
    ae_offer_bios_prepare(&game);
    psx_game_codegen_setup_apply(&game);
    // After the code-generation set-up: a host that can generate keeps its own disc job and caption.
    ae_offer_prepare_disc(&game, st.exe_dir.c_str());

    psx_launcher_handoff_mark("host:setup_checks_done");
    char result[1024] = {};
    psx_launcher_handoff_mark("host:before_run_window");
    const int code = korvi_launcher_run_window(title.c_str(), &settings, &game, st.exe_dir.c_str(), disc.c_str(),
                                               result, sizeof result);
    psx_launcher_handoff_mark("host:after_run_window");
    if ((code == 0 || code == 1) && !apply_choices(st, settings, result, code == 0)) return 4;
    // A finished build: the product takes over this process with the chosen disc (else the one the launcher opened
    // with). The relaunch does not come back: it ends the process with status 1 when it cannot take over.
    if (code == 3) {
        std::printf("vexlan: relaunch after generate/rebuild\n");
        std::fflush(stdout);
        psx_game_codegen_relaunch_or_exit(result[0] ? result : disc.c_str());
    }
    return code;
}
