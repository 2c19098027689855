#include "launcher/launcher_model.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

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

fs::path running_exe_dir() {
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : self.parent_path();
}

// A remembered image in the working directory, else beside the running executable.
std::string lm_try_cached_rom_name(const char* name) {
    std::string first = lm_read_first_line(name);
    if (file_opens(first.c_str())) return first;
    const fs::path beside = running_exe_dir() / name;
    first = lm_read_first_line(beside);
    if (!first.empty() && !fs::path(first).has_root_directory()) first = (running_exe_dir() / first).string();
    return file_opens(first.c_str()) ? first : "";
}

int32_t clamp_to(int32_t value, int32_t lo, int32_t hi) { return std::min(std::max(value, lo), hi); }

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
    if (m->offer_renderer && m->renderer_count > 0)
        s.renderer_mode = clamp_to(s.renderer_mode, 0, m->renderer_count - 1);
    if (m->language_count > 0 && (s.language_index < 0 || s.language_index >= m->language_count))
        s.language_index = 0;
    s.volume = clamp_to(s.volume, 0, 100);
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
    if (!m->bios_verify_fn) return -1;
    return m->bios_verify_fn(path ? path : "", record) ? 1 : 0;
}

}  // namespace

void launcher_model_init(LauncherModel* m, const KorviLauncherCSettings* settings, const KorviLauncherCGameInfo* gi,
                         const char* launch_image) {
    std::memset(m, 0, sizeof *m);
    m->title = "Unknown Game";
    m->region_label = "";
    m->media_noun = "ROM";
    m->players = 2;
    if (gi) {
        if (gi->title && gi->title[0]) m->title = gi->title;
        if (gi->region_label) m->region_label = gi->region_label;
        m->console_name = gi->console_name;
        if (gi->media_noun && gi->media_noun[0]) m->media_noun = gi->media_noun;
        m->config_ini_path = gi->config_ini_path;
        m->opened_from_game = flag(gi->opened_from_game);
        m->disc_verify_fn = gi->disc_verify_fn;
        m->bios_verify_fn = gi->bios_verify_fn;
        m->players = gi->players == 0 ? 2 : clamp_to(gi->players, 1, 8);
        m->offer_pad_modes = flag(gi->offer_pad_modes);
        m->offer_window_size = flag(gi->offer_window_size);
        m->offer_renderer = flag(gi->offer_renderer);
        m->offer_vsync = flag(gi->offer_vsync);
        m->offer_vrr = flag(gi->offer_vrr);
        m->offer_audio_options = flag(gi->offer_audio_options);
        m->uses_bios = flag(gi->uses_bios);
        m->bios_host_note = gi->bios_host_note;
        if (gi->renderer_labels && gi->renderer_count > 0) {
            m->renderer_labels = gi->renderer_labels;
            m->renderer_count = gi->renderer_count;
        }
        if (gi->languages && gi->language_count > 0) {
            m->languages = gi->languages;
            m->language_count = gi->language_count;
        }
        m->setup_mode = flag(gi->setup_mode);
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
    m->disc_selected = m->disc_count > 0 ? clamp_to(m->settings.disc_number - 1, 0, m->disc_count - 1) : -1;
    for (int i = 0; i < 2; i++) m->settings.memcard_inserted[i] = m->settings.memcard_inserted[i] >= 0 ? 1 : 0;
    m->players = std::max(1, std::min(m->players, 8));
    normalize_presentation(m);

    // The start image: the proposed one when it opens, else a remembered one.
    if (gi && gi->disc_selection_locked) {
        launcher_model_set_rom(m, launch_image);
    } else if (file_opens(launch_image)) {
        launcher_model_set_rom(m, launch_image);
    } else {
        std::string cached = lm_try_cached_rom_name("rom.cfg");
        if (cached.empty()) cached = lm_try_cached_rom_name("disc.cfg");
        launcher_model_set_rom(m, cached.empty() ? launch_image : cached.c_str());
    }
    m->disc_selection_locked = gi ? flag(gi->disc_selection_locked) : 0;

    m->view = kViewDashboard;
    m->exit_action = kExitNone;
    launcher_model_refresh_bios_status(m);
    if (m->setup_mode)
        m->setup_open = !m->rom_set || !std::strcmp(m->rom_size_text, "--") ||
                        (m->uses_bios && !m->bios_ok && !m->bios_needs_regen);
}

void launcher_model_commit(LauncherModel* m, KorviLauncherCSettings* settings_out) {
    if (settings_out) *settings_out = m->settings;
}

void launcher_model_set_rom(LauncherModel* m, const char* path) {
    if (m->disc_selection_locked && (!path || std::strcmp(path, m->rom_path) != 0)) return;
    const std::string chosen = path ? path : "";
    m->rom_set = !chosen.empty();
    copy_into(m->rom_path, chosen.c_str());
    m->rom_size_text[0] = 0;
    if (m->rom_set) {
        const std::string name = chosen.substr(chosen.find_last_of("/\\") == std::string::npos
                                                   ? 0
                                                   : chosen.find_last_of("/\\") + 1);
        copy_into(m->rom_file_name, name.c_str());
        std::error_code ec;
        const auto size = fs::is_regular_file(chosen, ec) ? fs::file_size(chosen, ec) : 0;
        if (file_opens(m->rom_path) && !ec && size > 0)
            std::snprintf(m->rom_size_text, sizeof m->rom_size_text, "%.2f MB (%ld Mbit)", double(size) / 1048576.0,
                          long(size >> 17));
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

    // The host's disc check; without one an image is taken as it is.
    std::memset(&m->disc_verify, 0, sizeof m->disc_verify);
    KorviLauncherCDiscVerify record;
    std::memset(&record, 0, sizeof record);
    if (m->disc_verify_fn && m->rom_set && m->disc_verify_fn(m->rom_path, &record)) {
        if (record.handoff) {
            m->regional_handoff = 1;
            m->exit_action = kExitQuit;
        }
        copy_disc_verdict(m->disc_verify, record);
    } else if (m->rom_set) {
        copy_into(m->disc_verify.serial, "SCUS-00000");
        safe_copy(m->disc_verify.region, sizeof m->disc_verify.region,
                  m->region_label && m->region_label[0] ? m->region_label : "NTSC-U");
        m->disc_verify.identified = 1;
        m->disc_verify.verdict = 1;
    }
}

const char* launcher_model_effective_rom_path(const LauncherModel* m) { return m->rom_set ? m->rom_path : ""; }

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
    launcher_model_refresh_bios_status(m);
}

void launcher_model_request_bios_path(LauncherModel* m, const char* path) {
    std::string candidate;
    if (path && path[0]) {
        std::error_code ec;
        const fs::path absolute = fs::absolute(path, ec);
        candidate = ec ? path : absolute.string();
    }
    if (candidate == m->settings.bios_path) return;
    if (!m->bios_verify_fn) {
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
    m->bios_confirm_open = 1;
}

void launcher_model_bios_confirm_cancel(LauncherModel* m) {
    m->bios_confirm_open = 0;
    m->bios_confirm_path[0] = 0;
    launcher_model_refresh_bios_status(m);
}

bool launcher_model_bios_missing(const LauncherModel* m) {
    return m->uses_bios && !m->bios_ok && !m->settings.bios_path[0];
}

bool launcher_model_bios_blocks_play(const LauncherModel* m) {
    if (!m->uses_bios || m->job_running || !m->rom_set || !std::strcmp(m->rom_size_text, "--")) return false;
    if (m->disc_verify.verdict == 0 || m->disc_verify.verdict == 3) return false;
    if (m->settings.bios_path[0]) return m->bios_needs_regen || (!m->bios_host_note && !m->bios_ok);
    return false;
}

bool launcher_model_can_launch(const LauncherModel* m) {
    if (!m->rom_set || !std::strcmp(m->rom_size_text, "--") || m->job_running) return false;
    if (m->disc_verify.verdict != 1 && m->disc_verify.verdict != 2) return false;
    return !m->uses_bios || m->bios_ok;
}

void launcher_model_play(LauncherModel* m) {
    if (launcher_model_bios_blocks_play(m)) {
        m->bios_play_prompt_open = 1;
        return;
    }
    if (launcher_model_can_launch(m)) m->exit_action = kExitPlay;
}

void launcher_model_set_view(LauncherModel* m, int32_t view) { m->view = view; }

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
    std::memcpy(m->settings.player_name, kept.player_name, sizeof kept.player_name);
    m->settings.disc_number = kept.disc_number;
    normalize_presentation(m);
}
