#include "launcher/launcher_model.h"
#include "launcher/launcher_console_profile.h"
#include "launcher/launcher_netplay.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <unistd.h>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "base/file_write.h"
#include "base/self_path.h"
#include "hw/disc/cue_sheet.h"
#include "hw/sio/memcard.h"

namespace fs = std::filesystem;

void safe_copy(char* dst, size_t size, const char* text) {
    if (!dst || size == 0) return;
    std::snprintf(dst, size, "%s", text ? text : "");
}

namespace {

template <size_t N>
void copy_into(char (&dst)[N], const char* text) {
    safe_copy(dst, N, text);
}

uint8_t flag(int32_t value) { return value ? 1 : 0; }

bool has_shortcut_defaults(const LauncherModel* m) {
    for (int i = 0; i < 8; i++)
        if (m->shortcut_key_defaults[i] != 0 || m->shortcut_pad_defaults[i] != 0) return true;
    return false;
}

bool file_opens(const char* path) {
    if (!path || !path[0]) return false;
    FILE* f = std::fopen(path, "rb");
    if (!f) return false;
    std::fclose(f);
    return true;
}

// Lower-cased file name without folder and extension.
std::string lm_path_stem(const char* path) {
    std::string stem = fs::path(path ? path : "").stem().string();
    for (char& c : stem) c = char(std::tolower(static_cast<unsigned char>(c)));
    return stem.substr(0, 127);
}

// The first line of a remembered-path file, without trailing line ends.
std::string lm_read_first_line(const fs::path& file) {
    FILE* f = std::fopen(file.c_str(), "rb");
    if (!f) return "";
    char line[1024] = {};
    if (!std::fgets(line, sizeof line, f)) line[0] = 0;
    std::fclose(f);
    std::string text = line;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

fs::path running_exe_dir() { return running_executable_dir(); }

// A remembered image in the working directory, else beside the running executable.
std::string lm_try_cached_rom_name(const char* name) {
    std::string first = lm_read_first_line(name);
    if (file_opens(first.c_str())) return first;
    const fs::path beside = running_exe_dir() / name;
    first = lm_read_first_line(beside);
    if (!first.empty() && !fs::path(first).has_root_directory()) first = (running_exe_dir() / first).string();
    return file_opens(first.c_str()) ? first : "";
}

std::string lm_rom_sidecar(const LauncherModel* m) { return m->rom_sidecar_name[0] ? m->rom_sidecar_name : "rom.cfg"; }

bool equal_ci(const char* a, const char* b) {
    if (!a || !b) return false;
    for (; *a && *b; a++, b++)
        if (std::tolower(static_cast<unsigned char>(*a)) != std::tolower(static_cast<unsigned char>(*b))) return false;
    return *a == *b;
}

// Bytes of a disc image: a cue sheet counts the track files it names, anything else its own size; 0 when unknown.
uintmax_t lm_image_bytes(const std::string& path) {
    std::error_code ec;
    if (VexlanV4::path_has_extension_ci(path, ".cue")) {
        const VexlanV4::CueSheet sheet = VexlanV4::parse_cue_sheet(path);
        uintmax_t total = 0;
        for (const auto& file : sheet.files) {
            const auto size = fs::file_size(file.path, ec);
            if (!ec) total += size;
        }
        if (total > 0) return total;
    }
    const auto size = fs::is_regular_file(path, ec) ? fs::file_size(path, ec) : 0;
    return ec ? 0 : size;
}

int32_t clamp_to(int32_t value, int32_t lo, int32_t hi) { return std::min(std::max(value, lo), hi); }

// The view and presentation lists and offers of the game information; a list with no entries counts as absent.
void lm_copy_view_choices(LauncherModel* m, const KorviLauncherCGameInfo* gi) {
    m->offer_widescreen = flag(gi->offer_widescreen);
    m->offer_adaptive_view = flag(gi->offer_adaptive_view);
    m->aspect_mask = gi->aspect_mask;
    m->aspect_label = gi->aspect_label;
    m->aspect_note = gi->aspect_note;
    m->aspect_experimental = flag(gi->aspect_experimental);
    if (gi->view_modes && gi->view_mode_count > 0) {
        m->view_modes = gi->view_modes;
        m->view_mode_count = gi->view_mode_count;
    }
    if (gi->display_layouts && gi->display_layout_count > 0) {
        m->display_layouts = gi->display_layouts;
        m->display_layout_count = gi->display_layout_count;
    }
    if ((gi->texture_filter_labels || gi->texture_filter_values) && gi->texture_filter_count > 0) {
        m->texture_filter_labels = gi->texture_filter_labels;
        m->texture_filter_values = gi->texture_filter_values;
        m->texture_filter_count = gi->texture_filter_count;
    }
    m->netplay_view_fn = gi->netplay_view_fn;
    m->offer_launcher_hotkey = flag(gi->offer_launcher_hotkey);
    m->pak_cards_panel = flag(gi->pak_cards_panel);
    m->hide_binding_editor = flag(gi->hide_binding_editor);
    m->offer_virtual_stylus = flag(gi->offer_virtual_stylus);
    m->default_pad_mode = gi->default_pad_mode;
}

// View choices into what the game offers; the others keep the host's values.
void lm_normalize_view_choices(LauncherModel* m) {
    KorviLauncherCSettings& s = m->settings;
    s.adaptive_view = m->offer_adaptive_view && s.adaptive_view ? 1 : 0;
    if (m->view_mode_count > 0)
        s.view_mode = clamp_to(s.view_mode, 0, m->view_mode_count - 1);
    else if (m->aspect_mask != 0 && !launcher_model_aspect_offered(m, s.view_mode))
        s.view_mode = 0;
    if (m->display_layout_count > 0) s.display_layout = clamp_to(s.display_layout, 0, m->display_layout_count - 1);
    s.texture_filter = launcher_model_normalize_texture_filter(m, s.texture_filter);
    const LauncherConsoleProfile* profile = launcher_console_profile(m->console_id);
    if (profile && profile->widescreen_cells) s.ws_cells = s.ws_cells == 0 ? 8 : clamp_to(s.ws_cells, 1, 16);
}

// Presentation values outside what the pages offer fall back to their first choice.
void normalize_presentation(LauncherModel* m) {
    KorviLauncherCSettings& s = m->settings;
    if (m->offer_window_size) {
        const int32_t w = s.window_width;
        if (w != 960 && w != 1280 && w != 1600 && w != 1920) s.window_width = 960;
    }
    if (m->offer_vsync) {
        const int32_t hi = m->offer_vrr ? 4 : 3;
        if (s.vsync < 1 || s.vsync > hi) s.vsync = 1;
    }
    // This launcher's host hands its renderer choice in renderer_mode; a game's renderer ids decide by id.
    if (m->offer_renderer && !m->renderer_ids) s.renderer_index = s.renderer_mode;
    launcher_model_apply_renderer_settings(m);
    launcher_model_apply_internal_resolution_settings(m);
    lm_normalize_view_choices(m);
    if (m->language_count > 0 && (s.language_index < 0 || s.language_index >= m->language_count))
        s.language_index = 0;
    s.volume = clamp_to(s.volume, 0, 100);
}

// Rewind history choices the pages offer; every one of them, the 30-frame interval too, is kept across a start.
void normalize_rewind(KorviLauncherCSettings& s) {
    if (s.rewind_depth != 50 && s.rewind_depth != 100 && s.rewind_depth != 150 && s.rewind_depth != 200)
        s.rewind_depth = 50;
    const int32_t v = s.rewind_interval;
    if (v != 1 && v != 4 && v != 8 && v != 12 && v != 15 && v != 30) s.rewind_interval = 15;
}

// Switches that only take 0 or 1 where the game offers them, and the run-ahead depth.
void normalize_filters(LauncherModel* m) {
    KorviLauncherCSettings& s = m->settings;
    if (m->offer_sharp_filter) {
        s.linear_filter = s.linear_filter ? 1 : 0;
        s.sharp_filter = s.linear_filter ? 0 : (s.sharp_filter ? 1 : 0);
    }
    if (m->offer_frame_blend) s.frame_blend = s.frame_blend ? 1 : 0;
    if (m->offer_run_ahead) s.run_ahead = clamp_to(s.run_ahead, 0, 4);
}

void copy_disc_verdict(LauncherDiscVerdict& out, const KorviLauncherCDiscVerify& in) {
    copy_into(out.serial, in.serial);
    copy_into(out.region, in.region);
    out.identified = flag(in.identified);
    out.verdict = in.verdict;
    out.track_count = in.track_count;
    out.netplay_ok = in.netplay_ok;
    copy_into(out.fingerprint, in.fingerprint);
    copy_into(out.message, in.message);
}

// The host's BIOS check into a zeroed record: its answer, or -1 without a checker.
int lm_bios_verify(const LauncherModel* m, const char* path, KorviLauncherCBiosVerify* record) {
    std::memset(record, 0, sizeof *record);
    if (m->bios_verify_ex_fn)
        return m->bios_verify_ex_fn(m->host_user_data, path ? path : "", m->rom_set ? m->rom_path : "", record) ? 1 : 0;
    if (!m->bios_verify_fn) return -1;
    return m->bios_verify_fn(path ? path : "", record) ? 1 : 0;
}

}  // namespace

void launcher_model_init(LauncherModel* m, const KorviLauncherCSettings* settings, const KorviLauncherCGameInfo* gi,
                         const char* launch_image) {
    std::memset(m, 0, sizeof *m);
    launcher_netplay_init(m);
    m->title = "Unknown Game";
    m->region_label = "";
    m->media_noun = "ROM";
    m->players = 2;
    if (gi) {
        if (gi->title && gi->title[0]) m->title = gi->title;
        if (gi->region_label) m->region_label = gi->region_label;
        m->credits = gi->credits;
        m->card_service = gi->card_service;
        m->offer_identity = gi->offer_identity ? 1 : 0;
        m->identity_note = gi->identity_note;
        m->console_name = gi->console_name;
        if (gi->media_noun && gi->media_noun[0]) m->media_noun = gi->media_noun;
        m->config_ini_path = gi->config_ini_path;
        m->np.callbacks = gi->netplay;
        m->np.available = gi->netplay ? 1 : 0;
        m->np.view_labels = gi->netplay_view_labels;
        m->np.view_count = gi->netplay_view_labels ? gi->netplay_view_count : 0;
        m->opened_from_game = flag(gi->opened_from_game);
        m->disc_verify_fn = gi->disc_verify_fn;
        m->bios_verify_fn = gi->bios_verify_fn;
        m->bios_verify_ex_fn = gi->bios_verify_ex_fn;
        m->host_user_data = gi->host_user_data;
        m->players = gi->players == 0 ? 2 : clamp_to(gi->players, 1, 8);
        m->offer_pad_modes = flag(gi->offer_pad_modes);
        m->offer_multitap_analog = flag(gi->offer_multitap_analog);
        m->offer_mouse = flag(gi->offer_mouse);
        m->offer_gyro = flag(gi->offer_gyro);
        m->bindings_in_settings = flag(gi->bindings_in_settings);
        m->shortcut_count = clamp_to(gi->shortcut_count, 0, 8);
        std::memcpy(m->shortcut_key_defaults, gi->shortcut_key_defaults, sizeof m->shortcut_key_defaults);
        std::memcpy(m->shortcut_pad_defaults, gi->shortcut_pad_defaults, sizeof m->shortcut_pad_defaults);
        // The game counts its direct shortcut from 1; 0 or out of range: none.
        m->direct_shortcut_index =
            gi->direct_shortcut_index >= 1 && gi->direct_shortcut_index <= m->shortcut_count ? gi->direct_shortcut_index - 1
                                                                                              : -1;
        if (m->shortcut_count > 0 && gi->shortcut_labels) m->shortcut_labels = gi->shortcut_labels;
        else m->shortcut_count = 0;  // an action without a label cannot be shown
        m->assist = flag(m->shortcut_count > 0);
        m->assist_tools_mode = flag(gi->assist_tools_mode);
        m->assist_description = gi->assist_description;
        m->fast_forward_min = gi->fast_forward_min < 1 ? 2 : gi->fast_forward_min;
        m->fast_forward_max = std::max(gi->fast_forward_max, m->fast_forward_min);
        m->fast_forward_scale = gi->fast_forward_scale >= 1 && gi->fast_forward_scale <= 1000 ? gi->fast_forward_scale : 1;
        if (gi->system_id && gi->system_id[0]) {
            m->console_id = gi->system_id;
            const LauncherConsoleProfile* profile = launcher_console_profile(gi->system_id);
            m->bindable_buttons = profile->input_count;
            m->binding_store_kind = profile->binding_slots;
        }
        m->offer_window_size = flag(gi->offer_window_size);
        m->offer_renderer = flag(gi->offer_renderer);
        m->offer_vsync = flag(gi->offer_vsync);
        m->offer_vrr = flag(gi->offer_vrr);
        m->offer_audio_options = flag(gi->offer_audio_options);
        m->uses_bios = flag(gi->uses_bios);
        m->bios_host_note = gi->bios_host_note;
        if ((gi->renderer_labels || gi->renderer_ids) && gi->renderer_count > 0) {
            m->renderer_labels = gi->renderer_labels;
            m->renderer_ids = gi->renderer_ids;
            m->renderer_count = gi->renderer_count;
        }
        m->renderer_note = gi->renderer_note;
        lm_copy_view_choices(m, gi);
        if (gi->languages && gi->language_count > 0) {
            m->languages = gi->languages;
            m->language_count = gi->language_count;
        }
        m->setup_mode = flag(gi->setup_mode);
        m->setup_forced = flag(gi->setup_sources_missing);
        m->persist_setup_fn = gi->persist_setup_fn;
        m->persist_setup_discs_fn = gi->persist_setup_discs_fn;
        m->persist_user_data = gi->persist_user_data;
        m->prepare_generate_fn = gi->prepare_generate_fn;
        m->prepare_disc_fn = gi->prepare_disc_fn;
        m->prepare_disc_note = gi->prepare_disc_note;
        m->rebuild_fn = gi->rebuild_fn;
        m->pgo_optimize_fn = gi->pgo_optimize_fn;
        m->bios_prepare_fn = gi->bios_prepare_fn;
        m->toolchain_ready_fn = gi->toolchain_ready_fn;
        m->ensure_toolchain_fn = gi->ensure_toolchain_fn;
        m->toolchain_update_fn = gi->toolchain_update_fn;
        m->memcard_inspect_fn = gi->memcard_inspect_fn;
        m->generate_button_label = gi->generate_button_label;
        m->generate_busy_text = gi->generate_busy_text;
        m->generate_done_text = gi->generate_done_text;
        m->rebuild_button_label = gi->rebuild_button_label;
        m->rebuild_note = gi->rebuild_note;
        m->rebuild_busy_text = gi->rebuild_busy_text;
        m->rebuild_done_text = gi->rebuild_done_text;
        m->pgo_busy_text = gi->pgo_busy_text;
        m->pgo_done_text = gi->pgo_done_text;
        m->bios_prepare_title = gi->bios_prepare_title;
        m->bios_prepare_note = gi->bios_prepare_note;
        m->bios_prepare_button = gi->bios_prepare_button;
        m->bios_prepare_busy_text = gi->bios_prepare_busy_text;
        m->bios_prepare_done_text = gi->bios_prepare_done_text;
        m->generate_available = flag(gi->generate_available);
        m->chain_rebuild_after_generate = flag(gi->chain_rebuild_after_generate);
        m->relaunch_after_build = flag(gi->relaunch_after_build);
        m->setup_requires_generate = flag(gi->setup_requires_generate);
        m->build_available = flag(gi->build_available);
        m->sidecars_by_host = flag(gi->sidecars_by_host);
        m->artwork_dir = gi->artwork_dir;
        m->quick_controls = flag(gi->quick_controls);
        m->offer_rom_patch = flag(gi->offer_rom_patch);
        m->offer_shader = flag(gi->offer_shader);
        m->mod_provider = gi->mod_provider;
        if (gi->internal_resolution_labels && gi->internal_resolution_values && gi->internal_resolution_count > 0) {
            m->internal_resolution_labels = gi->internal_resolution_labels;
            m->internal_resolution_values = gi->internal_resolution_values;
            m->internal_resolution_count = gi->internal_resolution_count;
            m->internal_resolution_note = gi->internal_resolution_note;
        }
        m->offer_msu1 = flag(gi->offer_msu1);
        m->msu1_patch_path = gi->msu1_patch_path;
        m->offer_sram = flag(gi->offer_sram);
        m->sram_path = gi->sram_path;
        m->offer_solar = flag(gi->offer_solar);
        m->offer_integer_scale = flag(gi->offer_integer_scale);
        m->offer_hdpack = flag(gi->offer_hdpack);
        m->offer_zapper = flag(gi->offer_zapper);
        m->offer_tpak = flag(gi->offer_tpak);
        m->pak_port_limit = clamp_to(gi->pak_port_limit, 0, 4);
        m->tpak_inspect_fn = gi->tpak_inspect_fn;
        m->password_text_file = gi->password_text_file;
        m->password_record_file = gi->password_record_file;
        m->password_record_size = gi->password_record_size;
        m->password_record_offset = gi->password_record_offset;
        m->patch_cache_dir = gi->patch_cache_dir;
        m->patch_expected_sha1 = gi->patch_expected_sha1;
        m->built_rom_crc32 = gi->built_rom_crc32;
        m->has_built_rom_crc32 = flag(gi->has_built_rom_crc32);
        // A list with a count below 1 is no list.
        if (gi->built_rom_sha256 && gi->has_built_rom_sha256 > 0) {
            m->built_rom_sha256 = gi->built_rom_sha256;
            m->has_built_rom_sha256 = gi->has_built_rom_sha256;
        }
        if (gi->built_rom_sha1 && gi->has_built_rom_sha1 > 0) {
            m->built_rom_sha1 = gi->built_rom_sha1;
            m->has_built_rom_sha1 = gi->has_built_rom_sha1;
        }
        if (gi->supported_roms && gi->supported_rom_count > 0) {
            m->supported_roms = gi->supported_roms;
            m->supported_rom_count = gi->supported_rom_count;
        }
        m->rom_mismatch_note = gi->rom_mismatch_note;
        copy_into(m->rom_sidecar_name, gi->rom_sidecar_name ? gi->rom_sidecar_name : "");
        m->rom_identify_fn = gi->rom_identify_fn;
        m->rom_identify_user = gi->rom_identify_user;
        m->offer_render_pipeline = flag(gi->offer_render_pipeline);
        m->hide_frame_generation = flag(gi->hide_frame_generation);
        m->hide_linear_filter = flag(gi->hide_linear_filter);
        m->offer_sharp_filter = flag(gi->offer_sharp_filter);
        m->offer_affine_filter = flag(gi->offer_affine_filter);
        m->offer_fmv_filter = flag(gi->offer_fmv_filter);
        m->offer_screen_kind = flag(gi->offer_screen_kind);
        m->offer_scanlines = flag(gi->offer_scanlines);
        m->offer_frame_interpolation = flag(gi->offer_frame_interpolation);
        m->offer_skip_fmv = flag(gi->offer_skip_fmv);
        m->offer_supersampling = flag(gi->offer_supersampling);
        m->offer_antialiasing = flag(gi->offer_antialiasing);
        m->offer_frame_blend = flag(gi->offer_frame_blend);
        m->offer_run_ahead = flag(gi->offer_run_ahead);
        m->offer_rewind = flag(gi->offer_rewind);
        if (gi->audio_devices && gi->audio_device_count > 0) {
            m->audio_devices = gi->audio_devices;
            m->audio_device_count = gi->audio_device_count;
        }
        m->offer_spu_hq = flag(gi->offer_spu_hq);
        m->msu1_help = gi->msu1_help;
        m->bios_noun = gi->bios_noun;
        // The roster runs while its entries name a default path, at most eight.
        if (gi->discs)
            for (int32_t i = 0; i < gi->disc_count && i < 8 && gi->discs[i].default_path && gi->discs[i].default_path[0];
                 i++)
                m->disc_count = i + 1;
        if (m->disc_count > 0) m->discs = gi->discs;
        if (gi->defaults) {
            m->defaults = *gi->defaults;
            m->has_defaults = 1;
        }
    }
    if (settings) m->settings = *settings;
    if (!gi) m->direct_shortcut_index = -1;
    // A speed below 1 was never chosen: the slowest offered; any other is kept inside the offered range.
    if (m->settings.fast_forward_speed < 1) m->settings.fast_forward_speed = m->fast_forward_min;
    m->settings.fast_forward_speed = clamp_to(m->settings.fast_forward_speed, m->fast_forward_min, m->fast_forward_max);
    // Without default tables from the game, Reset restores the bindings the launcher opened with.
    if (!has_shortcut_defaults(m)) {
        std::memcpy(m->shortcut_key_defaults, m->settings.assist_key_binds, sizeof m->shortcut_key_defaults);
        std::memcpy(m->shortcut_pad_defaults, m->settings.assist_pad_binds, sizeof m->shortcut_pad_defaults);
    }
    // What a patch preparation made is recomputed before each Play; the switch holds only with a patch chosen.
    m->settings.rom_patch_source[0] = m->settings.rom_patch_sha1[0] = m->settings.rom_patch_crc32[0] = 0;
    if (!m->settings.rom_patch_path[0]) m->settings.rom_patch_enabled = 0;
    m->disc_selected = m->disc_count > 0 ? clamp_to(m->settings.disc_number - 1, 0, m->disc_count - 1) : -1;
    for (int i = 0; i < 2; i++) m->settings.memcard_inserted[i] = m->settings.memcard_inserted[i] >= 0 ? 1 : 0;
    m->players = std::max(1, std::min(m->players, 8));
    normalize_presentation(m);
    normalize_rewind(m->settings);
    normalize_filters(m);

    // The start image: the proposed one when it opens or the player named it, else a remembered one.
    const bool given = gi && gi->launch_image_given && launch_image && launch_image[0];
    if ((gi && gi->disc_selection_locked) || given) {
        launcher_model_set_rom(m, launch_image);
    } else if (file_opens(launch_image)) {
        launcher_model_set_rom(m, launch_image);
    } else {
        // The game's own remembered-image file first, then the common ones.
        const std::string own = lm_rom_sidecar(m);
        std::string cached = lm_try_cached_rom_name(own.c_str());
        if (cached.empty() && own != "rom.cfg") cached = lm_try_cached_rom_name("rom.cfg");
        if (cached.empty() && own != "disc.cfg") cached = lm_try_cached_rom_name("disc.cfg");
        launcher_model_set_rom(m, cached.empty() ? launch_image : cached.c_str());
    }
    m->disc_selection_locked = gi ? flag(gi->disc_selection_locked) : 0;

    for (int slot = 0; slot < 2; slot++) launcher_model_inspect_memcard(m, slot);
    for (int port = 0; port < launcher_model_pak_ports(m); port++) lm_inspect_tpak(m, port);

    m->view = kViewDashboard;
    m->exit_action = kExitNone;
    m->toolchain_step_done = 1;
    m->toolchain_auto_download = 1;
    m->job_progress = -1;
    if (!m->build_available) {
        m->toolchain_ready_fn = nullptr;
        m->ensure_toolchain_fn = nullptr;
        m->toolchain_update_fn = nullptr;
    }
    launcher_model_refresh_bios_status(m);
    if (gi && gi->lan_lobby_return) lm_reenter_netplay(m, gi->lan_lobby_endpoint);
    if (m->setup_mode)
        m->setup_open = !m->rom_set || !std::strcmp(m->rom_size_text, "--") ||
                        (m->uses_bios && !m->bios_ok && !m->bios_needs_regen) || m->setup_forced;
    if (m->build_available) {
        if (m->toolchain_ready_fn && m->toolchain_ready_fn()) {
            m->toolchain_ready = 1;
            char installed[64] = {}, latest[64] = {};
            if (m->toolchain_update_fn && m->toolchain_update_fn(installed, sizeof installed, latest, sizeof latest))
                m->toolchain_update_available = 1;
            copy_into(m->toolchain_installed_version, installed);
            copy_into(m->toolchain_latest_version, latest);
        }
        m->toolchain_step_done = !m->setup_open ||
                                 (m->toolchain_ready && !m->toolchain_update_available);
    } else {
        m->toolchain_ready = 1;
    }
}

void lm_reenter_netplay(LauncherModel* m, const char* endpoint) {
    const KorviLauncherCNetplayCallbacks* cb = m->np.available ? m->np.callbacks : nullptr;
    if (!cb) return;
    const bool still_there = cb->in_lobby && cb->in_lobby(cb->user);
    // The netplay pages, with the room list counted as asked for: going back to a LAN room needs no lobby server.
    launcher_model_set_view(m, kViewNetplay);
    m->np.connect_attempted = 1;
    if (!still_there) return;
    copy_into(m->np.lan_room_endpoint, endpoint ? endpoint : "");
    m->np.in_lan_room = m->np.lan_room_endpoint[0] ? 1 : 0;
    if (cb->rollback_get) m->np.rollback = cb->rollback_get(cb->user) ? 1 : 0;
    if (cb->input_delay_get) {
        const int delay = cb->input_delay_get(cb->user);
        m->np.input_delay = delay <= 1 ? 6 : delay;
    }
}

void launcher_model_commit(LauncherModel* m, KorviLauncherCSettings* settings_out) {
    if (!settings_out) return;
    *settings_out = m->settings;
    // The block's own convention: a removed card is negative (0 would read as inserted at the next start).
    for (int i = 0; i < 2; i++) settings_out->memcard_inserted[i] = m->settings.memcard_inserted[i] ? 1 : -1;
    lm_persist_cart_rom(m);
}

bool lm_persist_cart_rom(const LauncherModel* m) {
    // Discs and disc sets are remembered with the setup's files; a cartridge the build can fingerprint only once it
    // proved to be the right one.
    if (m->sidecars_by_host || m->setup_mode || m->disc_count > 1 || launcher_model_disc_based(m) || !m->rom_path[0])
        return false;
    if (!file_opens(m->rom_path)) return false;
    if (launcher_model_rom_has_fingerprint(m) && (!m->rom_set || m->rom_state != ROM_VERIFIED)) return false;
    std::error_code ec;
    const std::string image = fs::absolute(m->rom_path, ec).lexically_normal().string();
    if (ec || image.size() > 1023) return false;
    const std::string name = lm_rom_sidecar(m);
    if (psx_atomic_write_file(name, image + "\n")) return true;
    const fs::path beside = running_exe_dir();
    return !beside.empty() && psx_atomic_write_file((beside / name).string(), image + "\n");
}

void launcher_model_set_rom(LauncherModel* m, const char* path) {
    if (m->disc_selection_locked && (!path || std::strcmp(path, m->rom_path) != 0)) return;
    const std::string chosen = path ? path : "";
    m->job_error[0] = 0;
    m->patched_rom_path[0] = m->patched_rom_sha1[0] = 0;
    m->rom_set = !chosen.empty();
    copy_into(m->rom_path, chosen.c_str());
    m->rom_size_text[0] = 0;
    m->rom_sha1_hex[0] = m->rom_sha256_hex[0] = m->rom_crc32_hex[0] = 0;
    m->rom_crc_match = m->rom_sha256_match = m->rom_sha1_match = 0;
    m->rom_state = ROM_STATE_NONE;
    m->rom_identified_as[0] = m->rom_message[0] = 0;
    const bool disc = launcher_model_disc_based(m);
    if (m->rom_set) {
        const std::string name = chosen.substr(chosen.find_last_of("/\\") == std::string::npos
                                                   ? 0
                                                   : chosen.find_last_of("/\\") + 1);
        copy_into(m->rom_file_name, name.c_str());
        // Megabits describe cartridges; a disc is given in megabytes only, counting a cue sheet's tracks.
        const bool opens = file_opens(m->rom_path);
        const uintmax_t size = opens ? lm_image_bytes(chosen) : 0;
        if (size > 0 && disc)
            std::snprintf(m->rom_size_text, sizeof m->rom_size_text, "%.2f MB", double(size) / 1048576.0);
        else if (size > 0)
            std::snprintf(m->rom_size_text, sizeof m->rom_size_text, "%.2f MB (%ld Mbit)", double(size) / 1048576.0,
                          long(size >> 17));
        if (!disc && !opens) {
            m->rom_state = ROM_UNREADABLE;
            copy_into(m->rom_message, "This file could not be opened. It may have been moved or deleted.");
        } else if (!disc && size == 0) {
            m->rom_state = ROM_UNREADABLE;
            copy_into(m->rom_message, "This file is empty.");
        } else if (!disc) {
            lm_identify_cartridge(m);
        }
    } else {
        copy_into(m->rom_file_name, "(none)");
    }
    if (!m->rom_size_text[0]) copy_into(m->rom_size_text, "--");

    // The disc roster: the slot this image belongs to, or the selected slot's override.
    if (m->disc_count == 0) {
        m->disc_selected = -1;
    } else {
        if (m->disc_selected < 0 || m->disc_selected >= m->disc_count) m->disc_selected = 0;
        if (m->rom_set) {
            int found = -1;
            const std::string stem = lm_path_stem(m->rom_path);
            for (int i = 0; i < m->disc_count && found < 0; i++) {
                const char* slot = m->disc_paths[i][0] ? m->disc_paths[i] : m->discs[i].default_path;
                if (!std::strcmp(slot, m->rom_path) || (!stem.empty() && lm_path_stem(slot) == stem)) found = i;
            }
            if (found >= 0) m->disc_selected = found;
            else copy_into(m->disc_paths[m->disc_selected], m->rom_path);
        }
        const int32_t number = m->discs[m->disc_selected].number;
        m->settings.disc_number = number > 0 ? number : m->disc_selected + 1;
    }

    // The host's disc check; without one a disc is taken as it is. Cartridges have no disc verdict.
    std::memset(&m->disc_verify, 0, sizeof m->disc_verify);
    KorviLauncherCDiscVerify record;
    std::memset(&record, 0, sizeof record);
    if (disc && m->disc_verify_fn && m->rom_set && m->disc_verify_fn(m->rom_path, &record)) {
        if (record.handoff) {
            m->regional_handoff = 1;
            m->exit_action = kExitQuit;
        }
        copy_disc_verdict(m->disc_verify, record);
    } else if (disc && m->rom_set) {
        copy_into(m->disc_verify.serial, "SCUS-00000");
        safe_copy(m->disc_verify.region, sizeof m->disc_verify.region,
                  m->region_label && m->region_label[0] ? m->region_label : "NTSC-U");
        m->disc_verify.identified = 1;
        m->disc_verify.verdict = 1;
    }

    // The MSU-1 patch is offered for the one dump it was made for, until the player answered the question.
    if (m->offer_msu1)
        m->msu1_patch_pending = flag(m->msu1_patch_path && m->msu1_patch_path[0] && m->rom_set && m->rom_crc_match &&
                                     !m->msu1_patch_done);
    // A BIOS verdict that depends on the image is asked again for the new one.
    if (m->uses_bios && m->bios_verify_ex_fn) launcher_model_refresh_bios_status(m);
}

bool launcher_model_has_bios_check(const LauncherModel* m) { return m && (m->bios_verify_ex_fn || m->bios_verify_fn); }

const char* launcher_model_effective_rom_path(const LauncherModel* m) {
    if (!m->rom_set) return "";
    return m->patched_rom_path[0] ? m->patched_rom_path : m->rom_path;
}

void launcher_model_refresh_bios_status(LauncherModel* m) {
    m->bios_ok = m->bios_mismatch = m->bios_needs_regen = 0;
    m->bios_message[0] = 0;
    m->bios_host_managed = m->bios_reject_shown = 0;
    if (!m->uses_bios) {
        m->bios_ok = 1;
        return;
    }
    KorviLauncherCBiosVerify record;
    const int answer = lm_bios_verify(m, m->settings.bios_path, &record);
    if (m->settings.bios_path[0]) {
        if (answer < 0) {
            m->bios_ok = flag(file_opens(m->settings.bios_path));
            if (!m->bios_ok) copy_into(m->bios_message, "BIOS file not found.");
        } else if (answer > 0) {
            m->bios_host_managed = flag(record.host_managed);
            m->bios_ok = flag(record.usable || record.host_managed);
            m->bios_mismatch = flag(record.mismatch);
            m->bios_needs_regen = flag(record.needs_rebuild);
            copy_into(m->bios_message, record.message);
        } else {
            copy_into(m->bios_message, "BIOS verification failed.");
        }
        return;
    }
    if (answer < 0) {
        m->bios_ok = 1;
        copy_into(m->bios_message, "Using OpenBIOS.");
    } else if (answer > 0) {
        m->bios_host_managed = flag(record.host_managed);
        m->bios_ok = flag(record.usable || record.host_managed);
        m->bios_mismatch = flag(record.mismatch);
        copy_into(m->bios_message, record.message);
        if (!m->bios_message[0] && m->bios_ok && !m->bios_host_note) copy_into(m->bios_message, "Using OpenBIOS.");
    } else {
        copy_into(m->bios_message, "BIOS verification failed.");
    }
}

void launcher_model_set_bios_path(LauncherModel* m, const char* path) {
    copy_into(m->settings.bios_path, path);
    m->bios_confirm_open = 0;
    m->bios_confirm_path[0] = 0;
    m->bios_revert_pending = 0;
    m->bios_previous_path[0] = 0;
    launcher_model_refresh_bios_status(m);
    lm_persist_setup_sidecars(m);
}

void lm_run_bios_check(LauncherModel* m) { launcher_model_refresh_bios_status(m); }

void launcher_model_request_bios_path(LauncherModel* m, const char* path) {
    std::string candidate;
    if (path && path[0]) {
        std::error_code ec;
        const fs::path absolute = fs::absolute(path, ec);
        candidate = ec ? path : absolute.string();
    }
    if (candidate == m->settings.bios_path) return;
    if (!launcher_model_has_bios_check(m)) {
        launcher_model_set_bios_path(m, candidate.c_str());
        return;
    }
    KorviLauncherCBiosVerify record;
    const int answer = lm_bios_verify(m, candidate.c_str(), &record);
    if (candidate.empty() || (answer > 0 && record.usable && !record.needs_rebuild)) {
        launcher_model_set_bios_path(m, candidate.c_str());
        return;
    }
    if (answer > 0 && !record.usable && !record.needs_rebuild) {
        copy_into(m->bios_message, record.message[0] ? record.message : "That file is not a usable BIOS.");
        m->bios_reject_shown = 1;
        return;
    }
    copy_into(m->bios_confirm_path, candidate.c_str());
    copy_into(m->bios_message, answer > 0 && record.message[0]
                                   ? record.message
                                   : answer == 0 ? "BIOS verification failed."
                                                 : "This retail BIOS is not compiled into the current build. Generate "
                                                   "& rebuild to add it (or Use OpenBIOS).");
    if (!(m->setup_mode && m->setup_open)) {
        m->bios_confirm_open = 1;
        return;
    }
    // In the setup wizard the choice is taken at once (and undone if its preparation fails).
    char kept[sizeof m->bios_message];
    copy_into(kept, m->bios_message);
    if (!m->bios_revert_pending) copy_into(m->bios_previous_path, m->settings.bios_path);
    copy_into(m->settings.bios_path, candidate.c_str());
    m->bios_revert_pending = 1;
    launcher_model_refresh_bios_status(m);
    if (!m->bios_message[0]) copy_into(m->bios_message, kept);
}

void launcher_model_bios_confirm_cancel(LauncherModel* m) {
    m->bios_confirm_open = 0;
    m->bios_confirm_path[0] = 0;
    if (m->bios_confirm_from_setup) {
        m->bios_confirm_from_setup = 0;
        m->setup_open = 1;
    }
    launcher_model_refresh_bios_status(m);
}

bool launcher_model_bios_applies(const LauncherModel* m) { return m->uses_bios && !m->bios_host_managed; }

void launcher_model_bios_play_cancel(LauncherModel* m) { m->bios_play_prompt_open = 0; }

void launcher_model_bios_play_use_openbios(LauncherModel* m) {
    m->bios_play_prompt_open = 0;
    launcher_model_request_bios_path(m, "");
}

bool launcher_model_bios_prepare_available(const LauncherModel* m) {
    return m && m->setup_mode && m->bios_prepare_fn;
}

namespace {
const char* host_text_or(const char* text, const char* fallback) { return text && text[0] ? text : fallback; }
}  // namespace

const char* launcher_model_bios_prepare_title(const LauncherModel* m) {
    return host_text_or(m ? m->bios_prepare_title : nullptr, "Prepare this BIOS");
}

const char* launcher_model_bios_prepare_note(const LauncherModel* m) {
    return host_text_or(m ? m->bios_prepare_note : nullptr,
                        "This BIOS is not part of the build yet. Preparing it compiles a backend from your own image "
                        "on this machine, once; no disc or rebuild is needed. Or switch back to OpenBIOS to play now.");
}

const char* launcher_model_bios_prepare_button(const LauncherModel* m) {
    return host_text_or(m ? m->bios_prepare_button : nullptr, "Prepare BIOS");
}

bool launcher_model_can_prepare_disc(const LauncherModel* m) {
    return m && (m->prepare_generate_fn || m->prepare_disc_fn);
}

bool launcher_model_can_generate_with_bios(const LauncherModel* m) {
    return m->rom_set && m->rom_path[0] && launcher_model_can_prepare_disc(m);
}

void launcher_model_request_skip_toggle(LauncherModel* m) {
    if (m->settings.skip_launcher) m->settings.skip_launcher = 0;
    else m->skip_confirm_open = 1;
}

void launcher_model_skip_confirm(LauncherModel* m) {
    m->settings.skip_launcher = 1;
    m->skip_confirm_open = 0;
}

void launcher_model_skip_cancel(LauncherModel* m) { m->skip_confirm_open = 0; }

bool launcher_model_is_psx(const LauncherModel* m) { return m->console_id && std::strcmp(m->console_id, "psx") == 0; }

// A BIOS the host manages itself is never missing, whatever the chosen file; any other unusable choice is.
bool launcher_model_bios_missing(const LauncherModel* m) {
    return m && m->uses_bios && !m->bios_host_managed && !m->bios_ok;
}

bool launcher_model_bios_blocks_play(const LauncherModel* m) {
    if (!m->uses_bios || m->job_running || !m->rom_set || !std::strcmp(m->rom_size_text, "--")) return false;
    if (m->disc_verify.verdict == 0 || m->disc_verify.verdict == 3) return false;
    if (m->settings.bios_path[0]) return m->bios_needs_regen || (!m->bios_host_note && !m->bios_ok);
    return false;
}

bool launcher_model_can_launch(const LauncherModel* m) {
    if (!m->rom_set || !std::strcmp(m->rom_size_text, "--") || m->job_running) return false;
    if (m->offer_rom_patch && m->settings.rom_patch_enabled && !m->settings.rom_patch_path[0]) return false;
    if (launcher_model_disc_based(m)) {
        if (m->disc_verify.verdict != 1 && m->disc_verify.verdict != 2) return false;
    } else if (launcher_model_rom_has_fingerprint(m) && m->rom_state != ROM_VERIFIED) {
        return false;
    }
    return !m->uses_bios || m->bios_ok;
}

void launcher_model_play(LauncherModel* m) {
    if (launcher_model_bios_blocks_play(m)) {
        m->bios_play_prompt_open = 1;
        return;
    }
    if (launcher_model_can_launch(m)) m->exit_action = kExitPlay;
}

bool launcher_model_internal_resolution_offered(const LauncherModel* m) { return m->internal_resolution_count > 0; }

int launcher_model_internal_resolution_index(const LauncherModel* m) {
    for (int i = 0; i < m->internal_resolution_count; i++)
        if (m->internal_resolution_values[i] == m->settings.internal_resolution) return i;
    return -1;
}

const char* launcher_model_internal_resolution_label(const LauncherModel* m) {
    const int i = launcher_model_internal_resolution_index(m);
    return i < 0 || !m->internal_resolution_labels[i] ? "" : m->internal_resolution_labels[i];
}

void launcher_model_set_internal_resolution(LauncherModel* m, int index) {
    if (index >= 0 && index < m->internal_resolution_count)
        m->settings.internal_resolution = m->internal_resolution_values[index];
}

void launcher_model_set_shader_path(LauncherModel* m, const char* path) {
    if (!m->offer_shader) return;
    safe_copy(m->settings.shader_path, sizeof m->settings.shader_path, path);
    if (!m->settings.shader_path[0]) return;
    // A shader is drawn by the OpenGL renderer (choice 1), which the host reads from renderer_mode.
    KorviLauncherCSettings& s = m->settings;
    s.renderer_index = s.renderer_mode = 1;
    safe_copy(s.renderer_id, sizeof s.renderer_id, m->renderer_ids && m->renderer_count >= 2 ? m->renderer_ids[1] : "");
}

void launcher_model_clear_shader_path(LauncherModel* m) { m->settings.shader_path[0] = '\0'; }

bool launcher_model_setup_in_progress(const LauncherModel* m) { return m->setup_mode && m->setup_open; }

// The product's host keeps setup mode on for good (it can always rebuild), so the mods wait only while the setup
// window itself is up: once the disc and BIOS are in place the selection is the player's.
bool launcher_model_can_open_mods(const LauncherModel* m) {
    return m->mod_provider && !launcher_model_setup_in_progress(m);
}

bool launcher_model_can_restore_defaults(const LauncherModel* m) {
    return m->has_defaults && std::memcmp(&m->defaults, &m->settings, sizeof m->settings) != 0;
}

// The defaults replace the presentation and sound choices; the chosen BIOS, disc and cards stay.
void launcher_model_restore_defaults(LauncherModel* m) {
    if (!m->has_defaults) return;
    KorviLauncherCSettings kept = m->settings;
    m->settings = m->defaults;
    std::memcpy(m->settings.bios_path, kept.bios_path, sizeof kept.bios_path);
    std::memcpy(m->settings.memcard_paths, kept.memcard_paths, sizeof kept.memcard_paths);
    std::memcpy(m->settings.memcard_inserted, kept.memcard_inserted, sizeof kept.memcard_inserted);
    std::memcpy(m->settings.player_name, kept.player_name, sizeof kept.player_name);
    m->settings.disc_number = kept.disc_number;
    normalize_presentation(m);
    normalize_rewind(m->settings);
    m->settings.run_ahead = clamp_to(m->settings.run_ahead, 0, 4);
    m->restore_defaults_confirm_open = 0;
}

bool launcher_model_disc_based(const LauncherModel* m) {
    if (m->console_name && m->console_name[0]) return equal_ci(m->console_name, "PLAYSTATION");
    return m->offer_pad_modes || m->offer_window_size || m->offer_renderer || m->uses_bios;
}

// ---- Setup gates ----

namespace {

bool lm_image_known(const LauncherModel* m) { return m->rom_set && std::strcmp(m->rom_size_text, "--") != 0; }

bool lm_all_discs_open(const LauncherModel* m) {
    if (m->disc_count <= 1) return true;
    for (int i = 0; i < m->disc_count; i++) {
        const char* slot = m->disc_paths[i][0] ? m->disc_paths[i] : m->discs[i].default_path;
        if (!file_opens(slot)) return false;
    }
    return true;
}

bool lm_disc_rejected(const LauncherModel* m) {
    return launcher_model_disc_based(m) && (m->disc_verify.verdict == 0 || m->disc_verify.verdict == 3);
}

// Writes one remembered-path file, or removes it for an empty value.
void lm_write_sidecar(const fs::path& file, const std::string& value) {
    std::error_code ec;
    if (value.empty()) fs::remove(file, ec);
    else psx_atomic_write_file(file.string(), value + "\n");
}

}  // namespace

bool launcher_model_setup_media_confirm_only(const LauncherModel* m) {
    return m && m->setup_mode && !m->setup_requires_generate && launcher_model_can_prepare_disc(m);
}

bool launcher_model_setup_needs_bios_regen(const LauncherModel* m) {
    return m && m->setup_mode && m->uses_bios && m->settings.bios_path[0] && m->bios_needs_regen;
}

const char* launcher_model_setup_bios_regen_blocker(const LauncherModel* m) {
    if (!launcher_model_setup_needs_bios_regen(m)) return nullptr;
    if (m->job_running) return "Wait for the current job to finish";
    if (m->bios_prepare_fn) return nullptr;
    if (!launcher_model_can_prepare_disc(m)) return "Generate is unavailable (project/SDK not found)";
    if (!lm_image_known(m)) return "Select a disc image first";
    if (!lm_all_discs_open(m)) return "Locate every disc of the set first";
    if (lm_disc_rejected(m)) return "Disc image not accepted";
    return nullptr;
}

bool launcher_model_can_start_bios_regen(const LauncherModel* m) {
    return launcher_model_setup_needs_bios_regen(m) && !launcher_model_setup_bios_regen_blocker(m);
}

bool launcher_model_can_finish_setup(const LauncherModel* m) {
    if (!m || m->job_running || !m->rom_set) return false;
    if (m->uses_bios && !m->bios_ok) return false;
    if (!lm_all_discs_open(m)) return false;
    if (m->setup_requires_generate && !m->build_done) return false;
    if (launcher_model_disc_based(m) && m->disc_verify.verdict != 1 && m->disc_verify.verdict != 2) return false;
    return true;
}

void launcher_model_finish_setup(LauncherModel* m) {
    if (!launcher_model_can_finish_setup(m)) return;
    lm_persist_setup_sidecars(m);
    m->setup_open = 0;
    m->job_status[0] = m->job_error[0] = 0;
}

bool launcher_model_can_advance_toolchain(const LauncherModel* m) {
    if (!m || !m->build_available) return true;
    if (m->job_running) return false;
    if (m->toolchain_ready && (!m->toolchain_update_available || m->toolchain_update_skipped)) return true;
    return m->toolchain_auto_download || m->toolchain_zip_path[0];
}

void launcher_model_skip_toolchain_update(LauncherModel* m) {
    if (!m->build_available || !m->toolchain_ready || !m->toolchain_update_available) return;
    m->toolchain_update_skipped = 1;
    m->toolchain_step_done = 1;
    copy_into(m->job_status, "Keeping current toolchain \u2014 continue with BIOS and disc.");
    m->job_error[0] = 0;
}

void lm_persist_setup_sidecars(LauncherModel* m) {
    const std::string image = m->rom_path;
    const std::string bios = m->uses_bios ? m->settings.bios_path : "";
    std::string discs = image;
    std::vector<std::string> slots;
    if (m->disc_count > 1) {
        std::string joined;
        bool any_opens = false;
        for (int i = 0; i < m->disc_count; i++) {
            const char* slot = m->disc_paths[i][0] ? m->disc_paths[i] : m->discs[i].default_path;
            slots.push_back(slot ? slot : "");
            any_opens = any_opens || file_opens(slot);
            joined += (i ? "\n" : "") + slots.back();
        }
        if (joined.size() <= 4159 && any_opens) discs = joined;
    }
    if (!m->sidecars_by_host) {
        std::vector<fs::path> dirs = {fs::path(), running_exe_dir()};
        if (m->built_exe_path[0]) dirs.push_back(fs::path(m->built_exe_path).parent_path());
        for (const fs::path& dir : dirs) {
            lm_write_sidecar(dir / "rom.cfg", image);
            lm_write_sidecar(dir / "disc.cfg", discs);
            lm_write_sidecar(dir / "bios.cfg", bios);
        }
    }
    if (m->disc_count > 1 && m->persist_setup_discs_fn) {
        std::vector<const char*> pointers;
        for (const std::string& slot : slots) pointers.push_back(slot.c_str());
        m->persist_setup_discs_fn(m->persist_user_data, pointers.data(), int32_t(pointers.size()), bios.c_str());
    } else if (m->persist_setup_fn) {
        m->persist_setup_fn(m->persist_user_data, image.c_str(), bios.c_str());
    }
}

// ---- Memory cards ----

void launcher_model_inspect_memcard(LauncherModel* m, int slot) {
    if (slot < 0 || slot > 1) return;
    m->memcard_inspected[slot] = m->memcard_formatted[slot] = 0;
    m->memcard_used_mask[slot] = 0;
    if (!m->memcard_inspect_fn || !m->settings.memcard_paths[slot][0]) return;
    KorviLauncherCMemcard card;
    std::memset(&card, 0, sizeof card);
    if (!m->memcard_inspect_fn(m->settings.memcard_paths[slot], &card)) return;
    m->memcard_inspected[slot] = 1;
    m->memcard_formatted[slot] = flag(card.formatted);
    m->memcard_used_mask[slot] = uint16_t(card.used_mask & 0x7FFF);
}

void launcher_model_set_memcard_path(LauncherModel* m, int slot, const char* path) {
    if (slot < 0 || slot > 1) return;
    copy_into(m->settings.memcard_paths[slot], path);
    m->memcard_created[slot] = 0;
    launcher_model_inspect_memcard(m, slot);
}

bool launcher_model_new_memcard(LauncherModel* m, int slot, const char* path) {
    if (slot < 0 || slot > 1 || !launcher_memcard_format_new(m, path)) return false;
    launcher_model_set_memcard_path(m, slot, path);
    m->memcard_created[slot] = 1;
    m->settings.memcard_inserted[slot] = 1;
    return true;
}

void launcher_model_toggle_memcard(LauncherModel* m, int slot) {
    if (slot < 0 || slot > 1) return;
    m->settings.memcard_inserted[slot] = m->settings.memcard_inserted[slot] ? 0 : 1;
}

// The used-block mask (bit i: save block i + 1) of an inspected card; 0 for a card that was not or could not be read,
// so no saves are ever shown that were not found on the card.
int launcher_model_memcard_blocks_used(const LauncherModel* m, int slot) {
    if (!m || slot < 0 || slot > 1 || !m->memcard_inspected[slot]) return 0;
    return m->memcard_used_mask[slot];
}

namespace {
bool lm_psx_ports(const LauncherModel* m) { return m->players > 2 && launcher_model_disc_based(m); }
}  // namespace

bool launcher_model_multitap_available(const LauncherModel* m) { return m && lm_psx_ports(m); }

bool launcher_model_multitap_enabled(const LauncherModel* m) {
    return launcher_model_multitap_available(m) && m->settings.multitap;
}

void launcher_model_toggle_multitap(LauncherModel* m) {
    if (!m || !lm_psx_ports(m)) return;
    m->settings.multitap = m->settings.multitap ? 0 : 1;
    // The player being configured stays among the visible ports.
    const int visible = launcher_model_visible_player_count(m);
    if (m->config_player >= visible) m->config_player = visible - 1;
}

bool launcher_model_multitap_analog_available(const LauncherModel* m) {
    return m && lm_psx_ports(m) && (m->offer_multitap_analog || m->default_pad_mode != 2);
}

bool launcher_model_multitap_analog_enabled(const LauncherModel* m) {
    return launcher_model_multitap_analog_available(m) && m->settings.multitap_analog;
}

void launcher_model_toggle_multitap_analog(LauncherModel* m) {
    if (launcher_model_multitap_analog_available(m)) m->settings.multitap_analog = m->settings.multitap_analog ? 0 : 1;
}

bool launcher_model_virtual_stylus_available(const LauncherModel* m) { return m && m->offer_virtual_stylus; }

bool launcher_model_virtual_stylus_enabled(const LauncherModel* m) {
    return launcher_model_virtual_stylus_available(m) && m->settings.virtual_stylus >= 0;
}

void launcher_model_toggle_virtual_stylus(LauncherModel* m) {
    if (!launcher_model_virtual_stylus_available(m)) return;
    m->settings.virtual_stylus = m->settings.virtual_stylus < 0 ? 1 : -1;
}

int launcher_model_visible_player_count(const LauncherModel* m) {
    if (!m) return 1;
    const int players = std::clamp(m->players, 1, 8);
    return lm_psx_ports(m) && !m->settings.multitap ? 2 : players;
}

// ---- Memory-card manager ----

namespace {

std::string file_name_of(const char* path) { return fs::path(path ? path : "").filename().string(); }

}  // namespace

bool launcher_memcard_format_new(LauncherModel* m, const char* path) {
    if (!path || !path[0]) return false;
    std::error_code ec;
    if (fs::exists(path, ec)) {
        std::snprintf(m->memcard_message, sizeof m->memcard_message,
                      "%s already exists; choose a new name for a new card.", file_name_of(path).c_str());
        return false;
    }
    if (zurazor_memcard_format_file(path) != 0) {
        std::snprintf(m->memcard_message, sizeof m->memcard_message, "Could not create %s.", path);
        return false;
    }
    std::snprintf(m->memcard_message, sizeof m->memcard_message, "Created %s.", file_name_of(path).c_str());
    return true;
}

bool launcher_memcard_copy(LauncherModel* m, const char* from, const char* to) {
    if (!from || !from[0] || !to || !to[0]) return false;
    std::error_code ec;
    const std::string temp = std::string(to) + ".copy-" + std::to_string(getpid());
    // The copy is made under a temporary name and then linked to its final name, which fails rather than replace a
    // card that appeared meanwhile.
    bool ok = !fs::exists(to, ec) && fs::copy_file(from, temp, fs::copy_options::overwrite_existing, ec) && !ec;
    if (ok) {
        fs::create_hard_link(temp, to, ec);
        ok = !ec;
    }
    fs::remove(temp, ec);
    if (!ok) {
        std::snprintf(m->memcard_message, sizeof m->memcard_message, "Could not copy %s to %s%s.",
                      file_name_of(from).c_str(), file_name_of(to).c_str(),
                      fs::exists(to, ec) ? " (a file of that name exists)" : "");
        return false;
    }
    std::snprintf(m->memcard_message, sizeof m->memcard_message, "Copied %s to %s.", file_name_of(from).c_str(),
                  file_name_of(to).c_str());
    return true;
}

bool launcher_memcard_delete(LauncherModel* m, const char* path) {
    if (!path || !path[0]) return false;
    std::error_code ec;
    if (!fs::remove(path, ec) || ec) {
        std::snprintf(m->memcard_message, sizeof m->memcard_message, "Could not delete %s.",
                      file_name_of(path).c_str());
        return false;
    }
    for (int slot = 0; slot < 2; slot++)
        if (!std::strcmp(m->settings.memcard_paths[slot], path)) launcher_model_set_memcard_path(m, slot, "");
    std::snprintf(m->memcard_message, sizeof m->memcard_message, "Deleted %s.", file_name_of(path).c_str());
    return true;
}

std::vector<std::string> launcher_memcard_list(const char* folder) {
    std::vector<std::string> cards;
    std::error_code ec;
    for (fs::directory_iterator it(folder ? folder : "", ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::string ext = it->path().extension().string();
        for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
        if ((ext == ".mcd" || ext == ".mcr" || ext == ".mc") && it->is_regular_file(ec)) cards.push_back(it->path().string());
    }
    std::sort(cards.begin(), cards.end());
    return cards;
}

// ---- The multi-disc roster ----

namespace {

int disc_number(const LauncherModel* m, int slot) {
    return m->discs[slot].number > 0 ? m->discs[slot].number : slot + 1;
}

// `path` with every "<word><sep><from>" (word in any case, not followed by another digit) numbered `to` instead;
// empty when nothing matched or the result would not fit.
std::string renumber(const std::string& path, const std::string& word, const std::string& sep, int from, int to) {
    const std::string number = std::to_string(from);
    const size_t n = word.size() + sep.size() + number.size();
    std::string out;
    bool changed = false;
    size_t i = 0;
    while (i < path.size()) {
        if (i + n <= path.size() && strncasecmp(path.c_str() + i, word.c_str(), word.size()) == 0 &&
            path.compare(i + word.size(), sep.size() + number.size(), sep + number) == 0 &&
            !(i + n < path.size() && std::isdigit(static_cast<unsigned char>(path[i + n])))) {
            out += path.substr(i, word.size() + sep.size()) + std::to_string(to);
            i += n;
            changed = true;
        } else {
            out += path[i++];
        }
    }
    return changed && out.size() < 512 ? out : std::string();
}

}  // namespace

std::string launcher_model_disc_label(const LauncherModel* m, int slot) {
    if (!m || slot < 0 || slot >= m->disc_count) return "";
    if (m->discs[slot].label && m->discs[slot].label[0]) return m->discs[slot].label;
    return "Disc " + std::to_string(disc_number(m, slot));
}

const char* launcher_model_disc_slot_path(const LauncherModel* m, int slot) {
    if (!m || slot < 0 || slot >= m->disc_count) return "";
    if (m->disc_paths[slot][0]) return m->disc_paths[slot];
    return m->discs[slot].default_path ? m->discs[slot].default_path : "";
}

void launcher_model_set_disc_path(LauncherModel* m, int slot, const char* path) {
    if (!m || slot < 0 || slot >= m->disc_count) return;
    copy_into(m->disc_paths[slot], path ? path : "");
    if (slot == m->disc_selected) launcher_model_set_rom(m, launcher_model_disc_slot_path(m, slot));
}

int launcher_model_disc_count(const LauncherModel* m) { return m ? m->disc_count : 0; }

int launcher_model_disc_selected(const LauncherModel* m) {
    if (!m || m->disc_count <= 0) return -1;
    return std::clamp(m->disc_selected, 0, m->disc_count - 1);
}

int launcher_model_disc_number(const LauncherModel* m, int slot) {
    return m && slot >= 0 && slot < m->disc_count ? disc_number(m, slot) : 0;
}

std::string launcher_model_disc_suggested_name(const LauncherModel* m, int slot) {
    if (!m || slot < 0 || slot >= m->disc_count || !m->discs[slot].default_path) return "";
    const std::string path = m->discs[slot].default_path;
    const size_t cut = path.find_last_of("/\\");
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

bool launcher_model_disc_ready(const LauncherModel* m, int slot) {
    const char* path = launcher_model_disc_slot_path(m, slot);
    return path[0] && file_opens(path);
}

int launcher_model_discs_ready_count(const LauncherModel* m) {
    int ready = 0;
    for (int slot = 0; m && slot < m->disc_count; slot++) ready += launcher_model_disc_ready(m, slot) ? 1 : 0;
    return ready;
}

void launcher_model_select_disc(LauncherModel* m, int slot) {
    if (!m || slot < 0 || slot >= m->disc_count || slot == m->disc_selected) return;
    m->disc_selected = slot;
    launcher_model_set_rom(m, launcher_model_disc_slot_path(m, slot));
}

bool launcher_model_netplay_disc_ok(const LauncherModel* m) {
    if (!m || !m->np.callbacks) return false;
    if (!launcher_model_disc_based(m)) return true;
    return m->rom_set && m->disc_verify.verdict == 1 && m->disc_verify.netplay_ok && m->disc_verify.fingerprint[0];
}

void launcher_model_bios_play_prompt(LauncherModel* m) {
    if (m) m->bios_play_prompt_open = 1;
}

int launcher_model_autofill_sibling_discs(LauncherModel* m) {
    if (!m || m->disc_count <= 1) return 0;
    int found = -1;
    for (int i = 0; i < m->disc_count && found < 0; i++)
        if (file_opens(launcher_model_disc_slot_path(m, i))) found = i;
    if (found < 0) return 0;
    const std::string base = launcher_model_disc_slot_path(m, found);
    int filled = 0;
    for (int slot = 0; slot < m->disc_count; slot++) {
        if (slot == found || disc_number(m, slot) == disc_number(m, found)) continue;
        bool done = false;
        for (const char* word : {"disc", "cd"}) {
            if (done || file_opens(launcher_model_disc_slot_path(m, slot))) break;
            for (const char* sep : {" ", ""}) {
                const std::string guess = renumber(base, word, sep, disc_number(m, found), disc_number(m, slot));
                if (!guess.empty() && file_opens(guess.c_str())) {
                    launcher_model_set_disc_path(m, slot, guess.c_str());
                    filled++;
                    done = true;
                    break;
                }
            }
        }
    }
    return filled;
}

int32_t launcher_model_netplay_room_max_players(const LauncherModel* m, bool lan) {
    const KorviLauncherCNetplayCallbacks* cb = m && m->np.available ? m->np.callbacks : nullptr;
    if (cb && cb->room_max_players) {
        const int answer = cb->room_max_players(cb->user, lan ? 1 : 0);
        if (answer > 1) return std::min(answer, 8);
    }
    return m && m->players > 1 ? std::min<int32_t>(m->players, 8) : 2;
}
