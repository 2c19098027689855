#include "host/host_config.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <system_error>

#include "config/game_options.h"
#include "config/projection_scale.h"
#include "config/widescreen_push.h"
#include "host/host_files.h"
#include "host/host_rumble.h"
#include "host/host_globals.h"
#include "host/host_osd.h"
#include "host/host_startup.h"
#include "host/host_widescreen.h"
#include "host/netplay/netplay_viewport.h"
#include "host/sdl/psx_sdl.h"
#include "launch/launch_netplay.h"
#include "hw/gpu/widescreen/gpu_widescreen.h"
#include "hw/gpu/widescreen/gpu_ws_cull.h"
#include "hw/gpu/widescreen/gpu_ws_sites.h"
#include "runtime/cpu/gte/gte_projection.h"
#include "hw/sio/sio.h"
#include "mods/mod_runtime_scope.h"
#include "mods/text_xlate.h"
#include "net/np_match_settings.h"
#include "runtime/exec/dirty_ram.h"
#include "runtime/exec/idle_skip.h"
#include "runtime/load_accel.h"
#include "runtime/bus/memory.h"
#include "runtime/mod_sites.h"
#include "runtime/psx_cycle_scale.h"
#include "runtime/cpu/traps.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kDirectShortcuts[4] = {"rewind", "save_state_menu", "fast_forward", "fast_forward_toggle"};

// Players 3 to 5 sit behind the multitap: without it at most two play.
void update_offline_pad_count(HostStartupState& st) {
    int32_t count = std::clamp(st.game_players, 1, 5);
    if (!st.multitap && count > 2) count = 2;
    st.offline_pad_count = count;
}

// A relative path from a settings file is taken from the executable's directory.
std::string anchor_on_exe_dir(const HostStartupState& st, const fs::path& path) {
    if (path.empty()) return "";
    const fs::path anchored = path.has_root_directory() ? path : fs::path(st.exe_dir) / path;
    std::error_code ec;
    const fs::path absolute = anchored.has_root_directory() ? anchored : fs::absolute(anchored, ec);
    return ec ? anchored.string() : absolute.string();
}

// An environment value read as a whole base-10 number; false when unset, empty or not a number.
bool env_number(const char* name, long* out) {
    const char* text = std::getenv(name);
    if (!text || !*text) return false;
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    if (end == text || errno) return false;
    *out = value;
    return true;
}

uint32_t read_ram_le(uint32_t address, uint32_t size) {
    if (!g_psx_ram || size < 1 || size > 4) return 0;
    uint32_t value = 0;
    for (uint32_t i = 0; i < size; i++) value |= uint32_t(g_psx_ram[(address + i) & g_psx_ram_mask]) << (8 * i);
    return value;
}

void apply_idle_skip(const VexlanV4::RuntimeConfig& r) {
    const char* env = std::getenv("PSX_IDLE_SKIP");
    const char* env_ext = std::getenv("PSX_IDLE_SKIP_EXT");
    g_idle_skip_enabled = env ? (env[0] == '1') : r.idle_skip;
    psx_idle_skip_set_host_writer(psx_write_word_raw);
    psx_idle_skip_set_store_tracker(&g_psx_track_last_store, &g_guest_last_store_addr, &g_guest_last_store_val);
    g_idle_skip_ext = env_ext ? (env_ext[0] == '1') : r.idle_skip_store_counters;
    psx_idle_skip_set_store_counter_sites(r.idle_skip_store_counter_sites.data(),
                                          int32_t(r.idle_skip_store_counter_sites.size()));
    // No translated game code is linked, so no build-selected wait family exists.
    std::printf("vexlan: idle_skip %s%s\n", g_idle_skip_enabled ? "enabled" : "disabled",
                env ? " (environment override)" : "");
    if (g_idle_skip_enabled && g_idle_skip_ext) {
        const size_t sites = r.idle_skip_store_counter_sites.size();
        std::printf("vexlan: idle_skip store-counter loops on%s, %zu audited site(s)%s\n",
                    env_ext ? " (environment override)" : "", sites,
                    sites == 0 ? " -- none listed, so nothing is skipped" : "");
    }
}

void apply_cycle_scale(const VexlanV4::RuntimeConfig& r) {
    VexlanV4::apply_guest_cycle_scale(r);
    if (const char* batch = std::getenv("PSX_GCS_BATCH")) g_psx_gcs_batch = batch[0] == '1';
    psx_guest_cycle_scale_set_ram_reader(read_ram_le);
    uint32_t scale = r.guest_cycle_scale;
    long env_scale = 0;
    if (env_number("PSX_GUEST_CYCLE_SCALE", &env_scale) && env_scale > 0) {
        scale = uint32_t(std::min(env_scale, 64L));
        psx_guest_cycle_scale_set(scale);
    }
    if (scale != 1)
        std::fprintf(stderr,
                     "[timing] guest_cycle_scale %u%s%s (instructions charge 1/%u of their guest cycles; "
                     "VBlank/timers/CD/SPU/DMA unchanged)\n",
                     scale, r.guest_cycle_scale_gate.empty() ? "" : ", RAM gate",
                     r.guest_cycle_scale_gated ? ", mod gate" : "", scale);
}

// The game's code ends where its overlays begin; a [runtime] floor or PSX_OVERLAY_REGION_FLOOR moves that line.
void apply_overlay_region_floor(const VexlanV4::GameConfig& g) {
    const uint32_t text_end = (g.load_address + g.text_size) & 0x1FFFFFFFu;
    const uint32_t text_lo = g.load_address & 0x1FFFFFFFu;
    if (text_end > 0x10000u) g_overlay_region_floor = text_end;
    if (text_lo > 0x10000u && text_lo < g_overlay_region_floor) g_text_image_lo = text_lo;
    if (g.runtime.has_overlay_region_floor && (g.runtime.overlay_region_floor & 0x1FFF0000u))
        g_overlay_region_floor = g.runtime.overlay_region_floor & 0x1FFFFFFFu;
    if (const char* env = std::getenv("PSX_OVERLAY_REGION_FLOOR"); env && *env) {
        const uint32_t floor = uint32_t(std::strtoul(env, nullptr, 0));
        if (floor & 0x1FFF0000u) g_overlay_region_floor = floor & 0x1FFFFFFFu;
    }
    dirty_ram_text_guard_refresh();
    std::printf("vexlan: overlay_region_floor = 0x%05X (game text end), text_image_lo = 0x%05X\n",
                g_overlay_region_floor, g_text_image_lo);
}

void apply_direct_shortcut(HostStartupState& st, const VexlanV4::RuntimeConfig& r) {
    if (r.direct_shortcut.empty()) return;
    int shortcut = -1;
    for (int i = 0; i < 4; i++)
        if (r.direct_shortcut == kDirectShortcuts[i]) shortcut = i;
    const int button = psx_sdl_gamepad_button_from_string(r.direct_shortcut_button.c_str());
    if (shortcut < 0 || button < 0 || button > 25) {
        std::fprintf(stderr, "vexlan: [controller] direct_shortcut '%s' / button '%s' not recognised; ignored\n",
                     r.direct_shortcut.c_str(), r.direct_shortcut_button.c_str());
        return;
    }
    st.direct_shortcut = shortcut;
    st.direct_button = button;
    st.hotkey_pads[shortcut] = 1000 + (1 << button);
}

void apply_controller_defaults(HostStartupState& st, const VexlanV4::RuntimeConfig& r) {
    if (r.has_pad_modes) {
        // Port 1 is player 1; port 2's mode also serves the seats behind a multitap.
        for (int p = 0; p < 5; p++) st.players[p].mode = st.players[p].default_mode = p == 0 ? r.p1_mode : r.p2_mode;
    }
    if (r.has_p1_device) st.players[0].device = r.p1_device;
    if (r.has_p2_device) st.players[1].device = r.p2_device;
    st.lock_pad_mode = r.lock_mode;
    if (r.has_deadzone) st.common_dead_zone = int32_t(r.deadzone);
    sio_set_multitap_port(r.multitap_port == 2);
    st.multitap_analog = r.has_multitap_analog && r.multitap_analog;
    if (r.has_multitap_analog) sio_set_multitap_analog(r.multitap_analog);
    sio_set_legacy_cfg(r.legacy_pad_config);
}

std::string upper_stem(const std::string& path) {
    std::string stem = fs::path(path).stem().string();
    for (char& c : stem) c = char(std::toupper(static_cast<unsigned char>(c)));
    return stem;
}

void warn_settings_ignored(const fs::path& file) {
    const fs::path moved = VexlanV4::move_bad_settings_aside(file);
    std::string text =
        "settings.toml has a TOML syntax error, so ALL settings in it were ignored this run (renderer, BIOS/disc "
        "paths, everything).\n\n";
    text += moved.empty() ? "The broken file was left at:\n" + file.string()
                          : "The broken file was preserved as:\n" + moved.string();
    text += "\n\nFix the syntax error and restore the file, or set your options again from the launcher (a fresh "
            "settings.toml will be written).";
    launcher_warning("Settings file ignored", text.c_str());
}

}  // namespace

int32_t host_pad_hotkey_code(int32_t code, int32_t fallback) {
    if (code == 0 || (code >= 1 && code <= 26) || (code >= 100 && code <= 111) || code > 1000) return code;
    return fallback;
}

std::string resolve_selected_disc(const std::vector<std::string>& roster, int32_t index, const std::string& current) {
    if (roster.size() <= 1 || index < 1 || size_t(index) > roster.size()) return current;
    const std::string& entry = roster[size_t(index) - 1];
    if (!current.empty() && upper_stem(current) == upper_stem(entry)) return current;
    return entry;
}

// Where a game's configuration starts the session otherwise than the executable without one (the full BIOS, the
// software renderer), said once with the keys that change it: a built product and the stock executable on the same
// disc otherwise look alike.
static void print_defaults_unlike_stock(const VexlanV4::RuntimeConfig& r) {
    std::string unlike;
    if (r.bios_hle) unlike = "BIOS kernel calls high-level with the full BIOS as fallback ([runtime] bios_hle = false)";
    if (r.renderer != 0)
        unlike += std::string(unlike.empty() ? "" : ", ") + (r.renderer == 2 ? "Vulkan" : "OpenGL") +
                  " renderer ([video] renderer = \"software\")";
    if (!unlike.empty()) std::printf("vexlan: game.toml starts unlike the stock executable: %s\n", unlike.c_str());
}

void host_apply_game_config(HostStartupState& st, const VexlanV4::GameConfig& g) {
    const VexlanV4::RuntimeConfig& r = g.runtime;
    st.has_game_config = true;
    st.game_name = g.name;
    st.game_id = g.id;
    st.game_region = g.region;
    st.game_players = g.players;
    st.overlay_config_hash = VexlanV4::overlay_codegen_config_hash(g);
    st.overlay_compile_cmd = r.has_overlay_autocompile_cmd ? r.overlay_autocompile_cmd : std::string();
    st.overlay_backend = r.overlay_backend;
    st.overlay_native_block = r.overlay_native_block;
    st.overlay_cache = r.overlay_cache;
    st.overlay_capture_history = r.overlay_capture_history;
    st.overlay_capture_persist_dir = r.overlay_capture_persist_dir;
    st.has_overlay_compile_cmd = r.has_overlay_autocompile_cmd && !r.overlay_autocompile_cmd.empty();
    st.has_overlay_compile_cmd_tcc = r.has_overlay_autocompile_cmd_tcc && !r.overlay_autocompile_cmd_tcc.empty();
    st.overlay_compile_cmd_tcc = r.overlay_autocompile_cmd_tcc;
    st.project_root = g.project_root.string();
    st.multitap = !r.has_multitap || r.multitap;
    update_offline_pad_count(st);

    VexlanV4::required_disc_sha256() = g.required_disc_sha256;
    VexlanV4::required_disc_fps() = g.required_disc_fps;
    st.audio_buffer_ms = int32_t(r.buffer_ms);
    st.quick_controls = r.quick_controls;
    st.disc_roster.clear();
    for (const auto& disc : g.disc_paths) st.disc_roster.push_back(disc.string());
    if (!st.disc_roster.empty()) st.persisted_disc_path = st.disc_roster.front();
    st.language = r.language;
    // Peers negotiate their mod content only where the game asks for it.
    VexlanV4::mod_runtime_set_netplay_content_negotiation(g.netplay_content_negotiation);
    g_netplay_content_negotiation = g.netplay_content_negotiation ? 1 : 0;
    st.language_codes.clear();
    st.language_labels.clear();
    for (const auto& option : r.languages) {
        st.language_codes.push_back(option.code);
        st.language_labels.push_back(option.label);
    }

    st.warm_cd_routes.clear();
    for (const auto& route : r.warm_cd_routes) {
        HostWarmCdRoute w;
        w.arm_lba = int32_t(route.arm_lba);
        w.lbas.assign(route.lbas.begin(), route.lbas.end());
        w.per_frame = int32_t(route.instant_max_per_frame);
        st.warm_cd_routes.push_back(std::move(w));
    }
    if (r.has_turbo_loads || r.has_offer_turbo_loads) {
        const bool both = r.has_turbo_loads && r.has_offer_turbo_loads;
        std::printf("vexlan: game.toml [runtime] %s%s%s is DEPRECATED and ignored; load acceleration is off unless the "
                    "player enables the \"Fast Loading (host pacing)\" mod. Remove the key from game.toml.\n",
                    r.has_turbo_loads ? "turbo_loads" : "", both ? " / " : "",
                    r.has_offer_turbo_loads ? "offer_turbo_loads" : "");
    }
    if (r.turbo_audio_sink) {
        st.turbo_audio_sink = true;
        std::printf("vexlan: turbo_audio_sink enabled (opt-in)\n");
    }
    apply_idle_skip(r);
    for (uint32_t site : g.vsync_query_event_horizon_sites) psx_vsync_query_hle_add_event_horizon_site(site);
    for (uint32_t site : g.vsync_query_event_horizon_extra_sites) psx_vsync_query_hle_add_extra_event_horizon_site(site);

    st.video.renderer = int32_t(r.renderer);
    st.video.window_width = int32_t(r.window_width);
    st.video.low_latency_input = r.low_latency_input;
    st.video.render_thread = r.render_thread;
    st.video.frame_generation = r.frame_generation;
    st.video.offer_render_pipeline = r.offer_render_pipeline;
    st.video.offer_frame_generation = r.offer_frame_generation;
    apply_cycle_scale(r);
    st.video.present_thread = r.present_thread;
    st.video.vsync = r.vsync;
    st.video.frame_interpolation = r.frame_interpolation;
    st.video.frame_interpolation_fps = r.frame_interpolation_fps;
    st.video.aspect_num = r.aspect_num;
    st.video.aspect_den = r.aspect_den;
    st.video.fov_scale = psx_projection_scale_load_config(st.game_config_path.c_str());
    st.video.auto_skip_fmv = r.auto_skip_fmv;
    st.video.offer_vulkan = g.offer_vulkan;
    st.video.antialiasing = r.antialiasing;
    st.video.post_aa = int32_t(r.antialiasing_mode);
    st.video.bloom = r.bloom;
    st.video.upscaler = int32_t(r.upscaler);
    st.video.post_shader = r.post_shader.string();
    st.video.fsr_sharpness = int32_t(r.fsr_sharpness);
    st.video.fmv_filter = int32_t(r.fmv_filter);
    st.video.dynamic_resolution = r.dynamic_resolution;
    st.video.dynamic_resolution_min = r.dynamic_resolution_min;
    st.video.reference_lines = int32_t(r.resolution_reference_lines);
    st.video.match_display_max_lines = int32_t(r.match_display_max_lines);
    st.video.supersample_disable_at_lines = int32_t(r.supersample_disable_at_lines);
    st.video.fmv_chroma_smoothing = r.fmv_chroma_smoothing;
    st.video.pgxp_depth = r.pgxp_depth_buffer;
    st.video.pgxp_color = r.pgxp_color_correction;
    st.video.pgxp_seam = int32_t(r.pgxp_seam);
    st.video.pgxp_depth_threshold = float(r.pgxp_depth_threshold);
    st.video.texture_lod = r.texture_lod != 0;
    st.video.anisotropy = int32_t(r.anisotropic_filtering);
    st.video.dithering = int32_t(r.dithering);
    st.video.accurate_blending = r.accurate_blending;
    st.video.screen_kind = int32_t(r.crt_filter);
    st.video.scanlines = r.scanlines;
    st.video.scanline_strength = float(r.scanline_strength);
    st.video.texture_filter = int32_t(r.texture_filtering);
    PgxpSessionConfig& p = st.video.pgxp;
    p.geometry_correction = r.geometry_correction;
    p.perspective_texturing = r.perspective_texturing;
    p.cpu_mode = r.pgxp_cpu_mode;
    p.tolerance = float(r.pgxp_tolerance);
    p.tolerance_given = r.has_pgxp_tolerance;
    p.position_fallback = r.pgxp_position_fallback;
    p.fallback_given = r.has_pgxp_position_fallback;
    p.preserve_projection = r.pgxp_preserve_projection;
    p.mod_only = r.pgxp_mod_only;

    const auto clamps = VexlanV4::runtime_clamp_sites(g.draw_distance_clamps);
    psx_draw_distance_set_clamp_sites(clamps.data(), int(clamps.size()));
    push_widescreen_config(g);
    netplay_viewport_set_options(g.netplay_local_viewport, g.netplay_local_viewport_aspect,
                                 g.netplay_local_viewport_renderer);
    st.video.ws_anchor_addr = g.sprite_anchor_addr;
    st.video.ws_hud_sprt = g.hud_sprt_squash;
    st.video.ws_auto_ui_proportional = g.auto_ui_proportional;
    const auto immediates = VexlanV4::runtime_immediate_sites(g.mod_immediate_sites);
    psx_mod_immediate_set_sites(immediates.data(), int(immediates.size()));

    st.spu_hq = r.spu_hq;
    // The wheel's force feedback as the title sets it; the player's setting (below) overrides it.
    g_jogcon_ffb = r.experimental_jogcon_force_feedback ? 1 : 0;
    g_jogcon_ffb_invert = r.experimental_jogcon_force_feedback_invert ? 1 : 0;
    if (r.experimental_jogcon_force_feedback)
        std::printf("vexlan: EXPERIMENTAL JogCon force feedback on by the title's default (wheels only; the player "
                    "setting overrides)\n");
    apply_direct_shortcut(st, r);
    apply_controller_defaults(st, r);
    // OpenGL presents from its CPU copy of VRAM instead of its own surfaces.
    if (psx_env_on("PSX_GL_FORCE_CPU_PRESENT")) g_gl_fbo_present = 0;

    st.has_entry_pc = true;
    st.entry_pc = g.entry_pc;
    st.game_exe_path = g.exe_path.string();
    st.load_address = g.load_address;
    st.fast_boot = r.fast_boot;
    st.bios_hle = r.bios_hle;
    st.bios_hle_keep_intro = r.bios_hle_keep_intro;
    st.openbios_allowed = r.openbios;
    psx_hle_scheduler_set_default(r.hle_scheduler);
    apply_overlay_region_floor(g);

    if (r.has_debug_port) st.debug_port = r.debug_port;
    if (r.has_window_title) st.window_title = r.window_title;
    if (r.has_memcard_dir) st.card_dir = r.memcard_dir.string();
    if (r.has_disc_speed)
        st.disc_speed = r.disc_speed == "instant" ? 0 : r.disc_speed == "4x" ? 4 : r.disc_speed == "2x" ? 2 : 1;
    if (r.has_instant_max_per_frame) st.instant_max_per_frame = int32_t(r.instant_max_per_frame);

    std::printf("vexlan: loaded game config %s (%s, %s)\n", st.game_config_path.c_str(), g.name.c_str(), g.id.c_str());
    print_defaults_unlike_stock(r);
}

void host_apply_user_settings(HostStartupState& st, const VexlanV4::UserSettings& u) {
    for (const std::string& problem : u.problems) std::fprintf(stderr, "vexlan: %s\n", problem.c_str());
    if (u.parse_failed) warn_settings_ignored(st.settings_path);  // the record then holds no value as present
    if (u.has_skip_launcher) st.skip_launcher_pref = u.skip_launcher;
    if (u.has_sound) st.sound = u.sound;
    if (u.has_volume) host_volume_set(u.volume);
    if (u.has_rewind) st.rewind = u.rewind;
    if (u.has_rewind_depth) st.rewind_depth = u.rewind_depth;
    if (u.has_rewind_interval) st.rewind_interval = u.rewind_interval;
    if (u.has_renderer) {
        st.video.renderer = u.renderer;
        if (u.renderer == 2 && !st.video.offer_vulkan) {
            std::printf("vexlan: settings requested Vulkan, but this game does not offer Vulkan in the launcher; "
                        "using OpenGL.\n");
            st.video.renderer = 1;
        }
    }
    if (u.has_bios_path && !st.cmd.bios_given) {
        st.cmd.bios_path = anchor_on_exe_dir(st, u.bios_path);
        st.cmd.bios_given = true;
    }
    if (u.has_lobby_url) st.lobby_url = u.lobby_url;
    if (u.has_player_name) st.player_name = u.player_name;
    if (u.has_window_width) st.video.window_width = u.window_width;
    if (u.has_fov_scale) {
        if (std::isfinite(u.fov_scale) && u.fov_scale > 0.0 && u.fov_scale <= 8.0)
            st.video.fov_scale = u.fov_scale;
        else
            std::fprintf(stderr, "vexlan: settings.toml [video] fov_scale %g ignored (must be > 0 and <= 8)\n",
                         u.fov_scale);
    }
    if (u.has_auto_skip_fmv) st.video.auto_skip_fmv = u.auto_skip_fmv;
    if (u.has_turbo_loads && u.turbo_loads)
        std::printf("vexlan: settings.toml [video] turbo_loads = true is DEPRECATED and ignored; enable the \"Fast "
                    "Loading (host pacing)\" mod instead. The stale key is dropped on the next settings save.\n");
    if (u.has_fast_boot) st.fast_boot = u.fast_boot;
    if (u.has_bios_hle) st.bios_hle = u.bios_hle;
    if (u.has_fullscreen) st.video.fullscreen = u.fullscreen;
    if (u.has_aspect_ratio) {
        st.video.aspect_num = u.aspect_num;
        st.video.aspect_den = u.aspect_den;
    }
    const bool has_pad[4] = {u.has_rewind_pad, u.has_save_state_menu_pad, u.has_fast_forward_pad,
                             u.has_fast_forward_toggle_pad};
    const int32_t pad[4] = {u.rewind_pad, u.save_state_menu_pad, u.fast_forward_pad, u.fast_forward_toggle_pad};
    for (int i = 0; i < 4; i++)
        if (has_pad[i]) st.hotkey_pads[i] = host_pad_hotkey_code(pad[i], kHotkeyDefaults[i]);
    if (u.has_fast_forward_speed)
        st.fast_forward_speed = std::isfinite(u.fast_forward_speed) ? std::clamp(u.fast_forward_speed, 1.0, 5.0) : 4.0;
    if (u.has_fast_forward_mode) st.fast_forward_toggle = u.fast_forward_toggle;
    if (u.has_disc_path && !st.cmd.has_disc) st.persisted_disc_path = resolve_persisted_disc_path(u.disc_path, st.exe_dir);
    if (u.has_disc_selected)
        st.disc_index = std::clamp<int32_t>(u.disc_selected, 1, std::max<int32_t>(1, int32_t(st.disc_roster.size())));
    if (u.has_memcard_dir) st.card_dir = anchor_on_exe_dir(st, u.memcard_dir);
    if (u.has_card1) st.card_path[0] = anchor_on_exe_dir(st, u.card1);
    if (u.has_card2) st.card_path[1] = anchor_on_exe_dir(st, u.card2);
    if (u.has_enable1) st.card_enabled[0] = u.enable1;
    if (u.has_enable2) st.card_enabled[1] = u.enable2;
    if (u.has_multitap) {
        st.multitap = u.multitap;
        update_offline_pad_count(st);
    }
    if (u.has_jogcon_force_feedback) psx_jogcon_ffb_set_player_enabled(u.jogcon_force_feedback ? 1 : 0);
    if (u.has_multitap_analog) {
        st.multitap_analog = u.multitap_analog;
        sio_set_multitap_analog(u.multitap_analog);
    }
    if (u.has_language) st.language = u.language;
    for (int p = 0; p < 5; p++) {
        if (u.has_device[p]) st.players[p].device = u.device[p];
        if (u.has_pad_mode[p]) st.players[p].mode = u.pad_mode[p];
        if (u.has_port_deadzone[p]) st.players[p].dead_zone = u.port_deadzone[p];
    }
    if (u.has_deadzone) st.common_dead_zone = u.deadzone;
    if (u.has_low_latency_input) st.video.low_latency_input = u.low_latency_input;
    if (u.has_render_thread) st.video.render_thread = u.render_thread;
    if (u.has_present_thread) st.video.present_thread = u.present_thread;
    if (u.has_frame_generation) st.video.frame_generation = u.frame_generation;
    if (u.has_vsync) st.video.vsync = u.vsync;
    if (u.has_internal_resolution) st.video.internal_resolution = u.internal_resolution;
    if (u.has_post_shader) st.video.post_shader = u.post_shader.string();
    if (u.has_frame_interpolation) st.video.frame_interpolation = u.frame_interpolation;
    if (u.has_frame_interpolation_fps) st.video.frame_interpolation_fps = u.frame_interpolation_fps;
    if (u.has_geometry_correction) st.video.pgxp.geometry_correction = u.geometry_correction;
    if (u.has_perspective_texturing) st.video.pgxp.perspective_texturing = u.perspective_texturing;
    if (u.has_adaptive_view)
        std::fprintf(stderr, "vexlan: settings.toml [video] adaptive_view is chosen in the launcher's display page; "
                             "the file's value is not applied\n");

    if (!st.cmd.has_disc && st.disc_roster.size() > 1)
        st.persisted_disc_path = resolve_selected_disc(st.disc_roster, st.disc_index, st.persisted_disc_path);

    // The game's pad modes win when it locks them; a title whose pads are all digital never offers analog.
    bool all_digital = true;
    for (auto& player : st.players) {
        if (st.lock_pad_mode) player.mode = player.default_mode;
        all_digital = all_digital && player.default_mode == 2;
    }
    st.force_digital_pads = all_digital;
    if (all_digital) {
        st.multitap_analog = false;
        sio_set_multitap_analog(0);
    }
}

void host_apply_overrides(HostStartupState& st) {
    HostVideoPrefs& v = st.video;
    if (v.auto_skip_fmv) {
        v.auto_skip_fmv = false;
        std::printf("vexlan: Skip FMVs is mod-owned on PSX; ignoring the legacy Settings value\n");
    }
    if (v.frame_interpolation || v.frame_interpolation_fps) {
        v.frame_interpolation = false;
        v.frame_interpolation_fps = 0;
        std::printf("vexlan: Frame interpolation is mod-owned for this title; ignoring the legacy Settings value\n");
    }
    if (v.aspect_num != 4 || v.aspect_den != 3) {
        std::printf("vexlan: widescreen is mod-owned on PSX; clamping display aspect %d:%d -> 4:3\n", v.aspect_num,
                    v.aspect_den);
        v.aspect_num = 4;
        v.aspect_den = 3;
    }

    long value = 0;
    if (env_number("PSX_LOW_LATENCY_INPUT", &value)) v.low_latency_input = value != 0;
    if (env_number("PSX_VSYNC", &value)) v.vsync = int32_t(value);
    if (env_number("PSX_SMOOTH_60FPS", &value)) v.smooth_60fps = value != 0;
    if (env_number("PSX_FRAME_INTERPOLATION", &value)) v.frame_interpolation = value != 0;
    if (env_number("PSX_FRAME_INTERPOLATION_FPS", &value) && (value == 0 || (value >= 90 && value <= INT32_MAX)))
        v.frame_interpolation_fps = int32_t(value);
    if (const char* text = std::getenv("PSX_GTE_FOV_SCALE"); text && *text) {
        double scale = 0.0;
        if (psx_projection_scale_parse(text, &scale))
            v.fov_scale = scale;
        else
            std::fprintf(stderr, "vexlan: PSX_GTE_FOV_SCALE=\"%s\" ignored (must be a number > 0 and <= 8)\n", text);
    }
}

void host_apply_projection(const HostStartupState& st) {
    // Widescreen stays disengaged until the game has started; the field-of-view scale applies from the start.
    gte_set_display_aspect(4, 3);
    gpu_ws_configure(4, 3, 0, 0, 0);
    WsProjectionInputs in;
    in.aspect_num = st.video.aspect_num;
    in.aspect_den = st.video.aspect_den;
    in.anchor_addr = st.video.ws_anchor_addr;
    in.hud_sprt = st.video.ws_hud_sprt;
    in.fov_scale = st.video.fov_scale;
    host_widescreen_begin(in);
}

int host_load_configuration(HostStartupState& st) {
    if (!st.game_config_path.empty()) {
        try {
            const VexlanV4::GameConfig game = VexlanV4::load_game_config(st.game_config_path);
            for (const std::string& line : game.ignored_keys) std::fprintf(stderr, "vexlan: %s\n", line.c_str());
            host_apply_game_config(st, game);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "vexlan: failed to load --game %s: %s\n", st.game_config_path.c_str(), e.what());
            return 1;
        }
    }
    st.settings_path = (fs::path(st.exe_dir) / "settings.toml").string();
    g_lnch_settings_path = st.settings_path;  // the launcher's netplay page saves the player's name and lobby there
    host_apply_user_settings(st, VexlanV4::load_user_settings(st.settings_path));
    host_apply_overrides(st);
    // Translation tables live in translations/ beside game.toml.
    const std::string project_root =
        st.game_config_path.empty() ? std::string() : fs::path(st.game_config_path).parent_path().string();
    text_xlate_init(project_root.c_str(), st.language.c_str());
    return 0;
}

void host_arm_game_options(const HostStartupState& st) {
    if (st.game_config_path.empty()) return;
    std::vector<VexlanV4::GameOption> options;
    try {
        options = VexlanV4::load_game_options(fs::path(st.game_config_path).parent_path() / "game_options.toml");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vexlan: game_options.toml ignored: %s\n", e.what());
        return;
    }
    if (options.empty()) return;
    std::vector<uint32_t> addrs;
    std::vector<uint8_t> sizes;
    std::vector<const char*> names;
    std::vector<int32_t> mins, maxs;
    for (const auto& o : options) {
        addrs.push_back(o.addr);
        sizes.push_back(uint8_t(o.size));
        names.push_back(o.name.c_str());
        mins.push_back(o.has_range ? int32_t(o.min) : INT32_MIN);
        maxs.push_back(o.has_range ? int32_t(o.max) : INT32_MAX);
    }
    const std::string file =
        (fs::path(st.writable_dir) / ((st.game_id.empty() ? std::string("game") : st.game_id) + ".options")).string();
    game_options_configure(file.c_str(), addrs.data(), sizes.data(), names.data(), mins.data(), maxs.data(),
                           int(options.size()));
    std::atexit(game_options_save_now);
    std::printf("vexlan: game options persistence armed (%d field(s)) -> %s\n", int(options.size()), file.c_str());
}
