// The Settings page's remaining operations on the launcher model: page switching with the netplay view, the
// restore-defaults prompt, view mode and aspect, display layout, widescreen cells, the renderer and
// internal-resolution choices from the game's lists, texture filter, sound, language and dead zone, and the texts of
// lobby start errors. Like the display operations, a change of a setting the game does not offer does nothing.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "launcher/launcher_console_profile.h"
#include "launcher/launcher_model.h"

namespace {

int32_t clamp_to(int32_t value, int32_t lo, int32_t hi) { return std::min(std::max(value, lo), hi); }

const char* or_empty(const char* text) { return text ? text : ""; }

bool adaptive_on(const LauncherModel* m) { return m->offer_adaptive_view && m->settings.adaptive_view; }

const char* const kAspectLabels[] = {"4:3 (Native)", "16:9 (Widescreen)", "21:9 (Ultrawide)"};

const LauncherConsoleProfile* profile_of(const LauncherModel* m) { return launcher_console_profile(m->console_id); }

// In this launcher the host reads the renderer choice from renderer_mode, so it follows the chosen index.
void choose_renderer(LauncherModel* m, int32_t index, const char* id) {
    m->settings.renderer_index = index;
    safe_copy(m->settings.renderer_id, sizeof m->settings.renderer_id, id);
    m->settings.renderer_mode = index;
}

bool netplay_page(int32_t view) { return view == 3 || view == 7 || view == 8 || view == 9; }

}  // namespace

// ---- Pages and defaults ----

const char* launcher_view_name(int i) {
    static const char* const kNames[] = {"Dashboard", "Settings", "Controller", "Netplay",
                                         "Mods",      "Assist Tools", "Credits", "Lobby"};
    return i >= 0 && i < 8 ? kNames[i] : "?";
}

void launcher_model_set_view(LauncherModel* m, int32_t view) {
    if (view < 0 || view > 9) return;
    if (view == kViewDashboard && m->netplay_view_active) {
        m->netplay_view_active = 0;
        if (m->netplay_view_fn) m->netplay_view_fn(0);
    }
    if (netplay_page(view) && m->np.available && !m->netplay_view_active) {
        m->netplay_view_active = 1;
        if (m->netplay_view_fn) m->netplay_view_fn(1);
    }
    // The Netplay page connects and asks for the room list again when it is entered next.
    if (m->view == kViewNetplay && view != kViewNetplay) m->np.connect_attempted = 0;
    m->view = view;
}

void launcher_model_request_restore_defaults(LauncherModel* m) {
    if (m->has_defaults) m->restore_defaults_confirm_open = 1;
}

void launcher_model_cancel_restore_defaults(LauncherModel* m) { m->restore_defaults_confirm_open = 0; }

// ---- Window ----

void launcher_model_cycle_fullscreen(LauncherModel* m) {
    const int32_t f = m->settings.fullscreen;
    m->settings.fullscreen = f < 0 ? 1 : f >= 2 ? 0 : f + 1;
}

void launcher_model_toggle_fullscreen(LauncherModel* m) { m->settings.fullscreen = m->settings.fullscreen == 0 ? 1 : 0; }

// ---- View mode and aspect ----

void launcher_model_toggle_widescreen(LauncherModel* m) {
    if (m->offer_widescreen) m->settings.widescreen = m->settings.widescreen ? 0 : 1;
}

void launcher_model_toggle_adaptive_view(LauncherModel* m) {
    if (m->offer_adaptive_view) m->settings.adaptive_view = m->settings.adaptive_view ? 0 : 1;
}

bool launcher_model_aspect_offered(const LauncherModel* m, int choice) {
    if (choice == 0) return true;
    if (choice == 1 || choice == 2) return (m->aspect_mask >> choice) & 1u;
    return false;
}

bool launcher_model_aspect_row_offered(const LauncherModel* m) {
    return m && (m->view_mode_count > 0 || (m->aspect_mask & 6u) != 0);
}

void launcher_model_cycle_view_mode(LauncherModel* m) {
    KorviLauncherCSettings& s = m->settings;
    if (m->view_mode_count > 0) {
        if (adaptive_on(m)) {
            s.adaptive_view = 0;
            s.view_mode = 0;
        } else if (s.view_mode < 0 || s.view_mode + 1 < m->view_mode_count) {
            s.view_mode = std::max(s.view_mode + 1, 0);
        } else if (m->offer_adaptive_view) {
            s.adaptive_view = 1;  // the index stays on the last mode
            s.view_mode = m->view_mode_count - 1;
        } else {
            s.view_mode = 0;
        }
        return;
    }
    if (m->aspect_mask == 0) {
        // Native, Widescreen, Adaptive: each state only when offered, back to Native after the last.
        const int state = adaptive_on(m) ? 2 : s.widescreen ? 1 : 0;
        int next = 0;
        if (state == 0) next = m->offer_widescreen ? 1 : m->offer_adaptive_view ? 2 : 0;
        if (state == 1) next = m->offer_adaptive_view ? 2 : 0;
        s.widescreen = next == 1 ? 1 : 0;
        s.adaptive_view = next == 2 ? 1 : 0;
        return;
    }
    if (adaptive_on(m)) {
        s.adaptive_view = 0;
        s.view_mode = 0;
        return;
    }
    if (s.view_mode < 0) {
        s.view_mode = 0;
        return;
    }
    for (int choice = s.view_mode + 1; choice <= 2; choice++)
        if (launcher_model_aspect_offered(m, choice)) {
            s.view_mode = choice;
            return;
        }
    if (m->offer_adaptive_view)
        s.adaptive_view = 1;
    else
        s.view_mode = 0;
}

const char* launcher_model_aspect_label(const LauncherModel* m) {
    if (m->view_mode_count > 0) return or_empty(m->view_modes[clamp_to(m->settings.view_mode, 0, m->view_mode_count - 1)]);
    return kAspectLabels[clamp_to(m->settings.view_mode, 0, 2)];
}

const char* launcher_model_view_mode_label(const LauncherModel* m) {
    if (!m) return "Native";
    if (adaptive_on(m)) return "Adaptive";
    if (m->view_mode_count > 0 || m->aspect_mask != 0) return launcher_model_aspect_label(m);
    return m->settings.widescreen ? "16:9 fixed" : "Native";
}

void launcher_model_cycle_aspect(LauncherModel* m) {
    KorviLauncherCSettings& s = m->settings;
    if (adaptive_on(m) && s.fullscreen != 0) return;
    if (m->view_mode_count > 0) {
        s.view_mode = (clamp_to(s.view_mode, 0, m->view_mode_count - 1) + 1) % m->view_mode_count;
        return;
    }
    if (m->aspect_mask == 0) return;
    const int current = clamp_to(s.view_mode, 0, 2);
    for (int step = 1; step <= 3; step++) {
        const int choice = (current + step) % 3;
        if (launcher_model_aspect_offered(m, choice)) {
            s.view_mode = choice;
            return;
        }
    }
}

void launcher_model_cycle_display_layout(LauncherModel* m) {
    if (m->display_layout_count <= 0) return;
    const int32_t current = clamp_to(m->settings.display_layout, 0, m->display_layout_count - 1);
    m->settings.display_layout = (current + 1) % m->display_layout_count;
}

const char* launcher_model_display_layout_label(const LauncherModel* m) {
    if (m->display_layout_count <= 0) return "Default";
    return or_empty(m->display_layouts[clamp_to(m->settings.display_layout, 0, m->display_layout_count - 1)]);
}

void launcher_model_ws_cells_delta(LauncherModel* m, int delta) {
    const LauncherConsoleProfile* p = profile_of(m);
    if (!p || !p->widescreen_cells) return;
    const int32_t current = m->settings.ws_cells == 0 ? 8 : m->settings.ws_cells;
    m->settings.ws_cells = clamp_to(current + delta, 1, 16);
}

const char* launcher_model_ws_cells_label(const LauncherModel* m) {
    static char text[24];
    std::snprintf(text, sizeof text, "%d cells", m->settings.ws_cells == 0 ? 8 : m->settings.ws_cells);
    return text;
}

// ---- Renderer ----

int launcher_model_renderer_count(const LauncherModel* m) {
    if (m->renderer_ids) return std::max(m->renderer_count, 0);
    return m->renderer_labels && m->renderer_count > 0 ? m->renderer_count : 2;
}

bool launcher_model_renderer_offered(const LauncherModel* m) {
    return m->offer_renderer && (!m->renderer_ids || m->renderer_count > 0);
}

const char* launcher_model_renderer_label_at(const LauncherModel* m, int i) {
    const int count = launcher_model_renderer_count(m);
    if (m->renderer_ids) {
        if (i < 0 || i >= count) return "";
        const char* label = m->renderer_labels ? m->renderer_labels[i] : nullptr;
        return label && label[0] ? label : or_empty(m->renderer_ids[i]);
    }
    if (m->renderer_labels) return i < 0 || i >= count ? "" : or_empty(m->renderer_labels[i]);
    const LauncherConsoleProfile* p = profile_of(m);
    if (p && p->renderer_labels) return or_empty(p->renderer_labels[i == 0 ? 0 : 1]);
    return i == 0 ? "Software" : "OpenGL";
}

const char* launcher_model_renderer_label(const LauncherModel* m) {
    int32_t i = m->settings.renderer_index;
    if (!m->renderer_ids && m->renderer_labels) i = clamp_to(i, 0, launcher_model_renderer_count(m) - 1);
    return launcher_model_renderer_label_at(m, i);
}

const char* launcher_model_renderer_id(const LauncherModel* m) { return m->settings.renderer_id; }

const char* launcher_model_renderer_note(const LauncherModel* m) { return m->renderer_note; }

void launcher_model_set_renderer(LauncherModel* m, int i) {
    if (!m->offer_renderer) return;
    const int count = launcher_model_renderer_count(m);
    if (m->renderer_ids) {
        if (count <= 0) return;
        const int chosen = clamp_to(i, 0, count - 1);
        choose_renderer(m, chosen, m->renderer_ids[chosen]);
        return;
    }
    choose_renderer(m, clamp_to(i, 0, m->renderer_labels ? count - 1 : 1), "");
}

void launcher_model_set_renderer_id(LauncherModel* m, const char* id) {
    if (!m->offer_renderer || !m->renderer_ids || !id || !id[0]) return;
    for (int i = 0; i < m->renderer_count; i++)
        if (m->renderer_ids[i] && std::strcmp(m->renderer_ids[i], id) == 0) {
            choose_renderer(m, i, m->renderer_ids[i]);
            return;
        }
}

void launcher_model_toggle_renderer(LauncherModel* m) {
    if (!m->offer_renderer) return;
    const int count = launcher_model_renderer_count(m);
    if (count <= 0) return;
    const int32_t next = (clamp_to(m->settings.renderer_index, 0, count - 1) + 1) % count;
    if (m->renderer_ids)
        choose_renderer(m, next, m->renderer_ids[next]);
    else if (m->renderer_labels)
        choose_renderer(m, next, "");
    else
        choose_renderer(m, m->settings.renderer_index == 0 ? 1 : 0, "");
}

void launcher_model_apply_renderer_settings(LauncherModel* m) {
    if (!m->offer_renderer) return;
    KorviLauncherCSettings& s = m->settings;
    if (m->renderer_ids) {
        for (int i = 0; s.renderer_id[0] && i < m->renderer_count; i++)
            if (m->renderer_ids[i] && std::strcmp(m->renderer_ids[i], s.renderer_id) == 0) {
                choose_renderer(m, i, m->renderer_ids[i]);
                return;
            }
        if (m->renderer_count > 0)
            choose_renderer(m, 0, m->renderer_ids[0]);
        else
            choose_renderer(m, 0, "");
        return;
    }
    if (m->renderer_labels) {
        if (s.renderer_index >= 0 && s.renderer_index < m->renderer_count) {
            s.renderer_mode = s.renderer_index;
            return;
        }
        int32_t chosen = 0;
        for (int i = 0; i < m->renderer_count; i++)
            if (m->renderer_labels[i] && std::strstr(m->renderer_labels[i], "OpenGL")) {
                chosen = i;
                break;
            }
        s.renderer_index = s.renderer_mode = chosen;
        return;
    }
    s.renderer_index = s.renderer_mode = s.renderer_index != 0 ? 1 : 0;
}

// ---- Internal resolution ----

int launcher_model_internal_resolution_count(const LauncherModel* m) {
    return launcher_model_internal_resolution_offered(m) ? m->internal_resolution_count : 0;
}

const char* launcher_model_internal_resolution_label_at(const LauncherModel* m, int i) {
    if (i < 0 || i >= launcher_model_internal_resolution_count(m)) return "";
    return or_empty(m->internal_resolution_labels[i]);
}

const char* launcher_model_internal_resolution_note(const LauncherModel* m) {
    return launcher_model_internal_resolution_offered(m) ? m->internal_resolution_note : nullptr;
}

void launcher_model_apply_internal_resolution_settings(LauncherModel* m) {
    if (launcher_model_internal_resolution_offered(m) && launcher_model_internal_resolution_index(m) < 0)
        m->settings.internal_resolution = m->internal_resolution_values[0];
}

// ---- Texture filter ----

namespace {

int texture_filter_position(const LauncherModel* m, int32_t value) {
    if (!m->texture_filter_values) return -1;
    for (int i = 0; i < m->texture_filter_count; i++)
        if (m->texture_filter_values[i] == value) return i;
    return -1;
}

}  // namespace

int launcher_model_normalize_texture_filter(const LauncherModel* m, int value) {
    if (!m->texture_filter_values || m->texture_filter_count <= 0) return value ? 1 : 0;
    return texture_filter_position(m, value) >= 0 ? value : m->texture_filter_values[0];
}

void launcher_model_toggle_texture_filter(LauncherModel* m) {
    int32_t& f = m->settings.texture_filter;
    if (!m->texture_filter_values || m->texture_filter_count <= 0) {
        f = f ? 0 : 1;
        return;
    }
    const int at = texture_filter_position(m, f);
    f = at < 0 ? m->texture_filter_values[0] : m->texture_filter_values[(at + 1) % m->texture_filter_count];
}

const char* launcher_model_texture_filter_label(const LauncherModel* m) {
    if (m->texture_filter_labels && m->texture_filter_count > 0) {
        const int at = texture_filter_position(m, m->settings.texture_filter);
        return or_empty(m->texture_filter_labels[at < 0 ? 0 : at]);
    }
    return m->settings.texture_filter ? "Bilinear" : "Nearest";
}

// ---- Screen kind, sound, loading, language, dead zone ----

void launcher_model_set_screen_kind(LauncherModel* m, int kind) {
    if (m->offer_screen_kind) m->settings.screen_kind = clamp_to(kind, 0, launcher_model_screen_kind_count(m) - 1);
}

void launcher_model_cycle_freq(LauncherModel* m) {
    static const int32_t kRates[] = {32000, 44100, 48000, 32040};
    int32_t& rate = m->settings.audio_rate;
    for (int i = 0; i < 4; i++)
        if (kRates[i] == rate) {
            rate = kRates[(i + 1) % 4];
            return;
        }
    rate = 32000;
}

const char* launcher_model_freq_label(const LauncherModel* m) {
    static char text[24];
    std::snprintf(text, sizeof text, "%d Hz", m->settings.audio_rate);
    return text;
}

void launcher_model_volume_delta(LauncherModel* m, int delta) {
    m->settings.volume = clamp_to(m->settings.volume + delta, 0, 100);
}

void launcher_model_toggle_turbo_loads(LauncherModel* m) { m->settings.turbo_loads = m->settings.turbo_loads ? 0 : 1; }

void launcher_model_cycle_language(LauncherModel* m) {
    if (m->language_count <= 0) return;
    const int32_t next = (m->settings.language_index + 1) % m->language_count;
    m->settings.language_index = next < 0 ? next + m->language_count : next;
}

const char* launcher_model_language_label(const LauncherModel* m) {
    if (m->language_count <= 0) return "";
    return or_empty(m->languages[clamp_to(m->settings.language_index, 0, m->language_count - 1)]);
}

// The dead zone steps by 5 % up to 50 % and then back to none; the second player follows the first.
void launcher_model_cycle_deadzone_pct(LauncherModel* m) {
    int32_t next = clamp_to(m->settings.player_deadzone[0], 0, 50) / 5 * 5 + 5;
    if (next > 50) next = 0;
    m->settings.player_deadzone[0] = m->settings.player_deadzone[1] = next;
}

const char* launcher_model_deadzone_pct_label(const LauncherModel* m) {
    static char text[16];
    std::snprintf(text, sizeof text, "%d%%", clamp_to(m->settings.player_deadzone[0], 0, 50));
    return text;
}

// ---- Lobby start errors ----

const char* launcher_model_relay_error_text(const char* code, int flag) {
    if (!code || !code[0]) return nullptr;
    if (!std::strcmp(code, "ice_not_connected"))
        return "Couldn't start: not every player has a connection to the host yet. Wait for each seat to show "
               "connected, remove anyone stuck, and press Play again. Spectators can't join a match carried by the "
               "host.";
    if (!std::strcmp(code, "host_relay_unproven"))
        return "Couldn't start through the host: a guest hasn't proven it can reach you. Wait for every seat to show "
               "connected, then press Play again.";
    if (!std::strcmp(code, "host_relay_spectators"))
        return "A match carried by the host can't include spectators. Remove them and press Play again.";
    if (!std::strcmp(code, "relay_unavailable"))
        return flag ? "Couldn't start through the host. A guest has no connection to you yet. Wait for each seat to "
                      "show connected and remove any spectators."
                    : "Couldn't start through the host. A guest can't reach your port, or no public endpoint was "
                      "found. Check port forwarding/UPnP and remove any spectators.";
    return nullptr;
}
