// The view choice of the display panel: the game's own named view modes, or the built-in aspect choices 4:3, 16:9
// and 21:9 it offers, each optionally followed by an adaptive view that follows the window. Games offering neither
// step between native, fixed widescreen and adaptive.
#include <algorithm>

#include "launcher/launcher_model.h"

namespace {

bool adaptive_on(const LauncherModel* m) { return m->offer_adaptive_view && m->settings.adaptive_view; }

int clamp_index(int32_t index, int32_t count) { return std::clamp<int32_t>(index, 0, std::max(count - 1, 0)); }

const char* builtin_aspect_label(int32_t index) {
    static const char* const kLabels[] = {"4:3 (Native)", "16:9 (Widescreen)", "21:9 (Ultrawide)"};
    return kLabels[clamp_index(index, 3)];
}

const char* mode_name(const LauncherModel* m) {
    const char* name = m->view_modes[clamp_index(m->settings.view_mode, m->view_mode_count)];
    return name ? name : "";
}

// The next offered built-in aspect after `index` (-1 for the first), or -1 after the last.
int32_t next_offered_aspect(const LauncherModel* m, int32_t index) {
    for (int32_t choice = std::max(index, -1) + 1; choice <= 2; choice++)
        if (launcher_model_aspect_offered(m, choice)) return choice;
    return -1;
}

}  // namespace

void launcher_model_view_init(LauncherModel* m, const KorviLauncherCGameInfo* gi) {
    if (gi) {
        if (gi->view_modes && gi->view_mode_count > 0) {
            m->view_modes = gi->view_modes;
            m->view_mode_count = gi->view_mode_count;
        }
        m->aspect_mask = gi->aspect_mask & 6u;
        m->offer_widescreen = gi->offer_widescreen ? 1 : 0;
        m->offer_adaptive_view = gi->offer_adaptive_view ? 1 : 0;
        m->aspect_label = gi->aspect_label;
        m->aspect_note = gi->aspect_note;
        m->aspect_experimental = gi->aspect_experimental ? 1 : 0;
    }
    // A stored choice the game no longer offers falls back to its first.
    int32_t& mode = m->settings.view_mode;
    if (m->view_mode_count > 0) mode = clamp_index(mode, m->view_mode_count);
    else if (m->aspect_mask && !launcher_model_aspect_offered(m, mode)) mode = 0;
    if (!m->offer_widescreen && !m->aspect_mask && !m->view_mode_count) m->settings.widescreen = 0;
    if (!m->offer_adaptive_view) m->settings.adaptive_view = 0;
}

void launcher_model_cycle_view_mode(LauncherModel* m) {
    if (!m) return;
    KorviLauncherCSettings& s = m->settings;
    if (m->view_mode_count > 0 || m->aspect_mask) {
        if (adaptive_on(m)) {
            s.adaptive_view = 0;
            s.view_mode = 0;
            return;
        }
        const int32_t next = m->view_mode_count > 0
                                 ? (std::max(s.view_mode, -1) + 1 < m->view_mode_count ? std::max(s.view_mode, -1) + 1
                                                                                        : -1)
                                 : next_offered_aspect(m, s.view_mode);
        if (next >= 0) s.view_mode = next;
        else if (m->offer_adaptive_view) s.adaptive_view = 1;  // the index stays on the last choice
        else s.view_mode = 0;
        return;
    }
    // Native, fixed widescreen, adaptive, as offered.
    if (adaptive_on(m)) {
        s.adaptive_view = 0;
        s.widescreen = 0;
    } else if (!s.widescreen && m->offer_widescreen) {
        s.widescreen = 1;
    } else if (m->offer_adaptive_view) {
        s.adaptive_view = 1;
    } else {
        s.widescreen = 0;
    }
}

const char* launcher_model_view_mode_label(const LauncherModel* m) {
    if (!m) return "Native";
    if (adaptive_on(m)) return "Adaptive";
    if (m->view_mode_count > 0) return mode_name(m);
    if (m->aspect_mask) return builtin_aspect_label(m->settings.view_mode);
    return m->settings.widescreen ? "16:9 fixed" : "Native";
}

int launcher_model_aspect_offered(const LauncherModel* m, int choice) {
    if (!m) return 0;
    if (choice == 0) return 1;
    if (choice == 1 || choice == 2) return (m->aspect_mask >> choice) & 1u ? 1 : 0;
    return 0;
}

void launcher_model_cycle_aspect(LauncherModel* m) {
    if (!m || (adaptive_on(m) && m->settings.fullscreen != 0)) return;
    int32_t& index = m->settings.view_mode;
    if (m->view_mode_count > 0) {
        index = (clamp_index(index, m->view_mode_count) + 1) % m->view_mode_count;
    } else if (m->aspect_mask) {
        const int32_t next = next_offered_aspect(m, std::clamp<int32_t>(index, 0, 2));
        index = next >= 0 ? next : 0;
    }
}

const char* launcher_model_aspect_label(const LauncherModel* m) {
    if (!m) return builtin_aspect_label(0);
    if (m->view_mode_count > 0) return mode_name(m);
    return builtin_aspect_label(m->settings.view_mode);
}

bool launcher_model_aspect_row_offered(const LauncherModel* m) {
    return m && (m->view_mode_count > 0 || m->aspect_mask != 0);
}
