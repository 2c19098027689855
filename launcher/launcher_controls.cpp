// The settings page's Controls section: each visible player's input source and deadzone, the PS1 binding table
// (primary key, alternate key, gamepad source) with capture buttons and map-all, and the hotkey table. Captures only
// start here; launcher_capture.cpp binds the next key or pad input.
#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "launcher/launcher_binds.h"
#include "launcher/launcher_input.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_ui_kit.h"

namespace {

bool is_psx(const LauncherModel* m) { return m->console_id && std::strcmp(m->console_id, "psx") == 0; }

// A binding cell: shows the bound text, or the listening prompt while this cell captures.
bool binding_cell(const char* id, const char* text, bool listening, float width) {
    char label[96];
    std::snprintf(label, sizeof label, "%s##%s", listening ? "Press a key... (Esc cancels)" : text, id);
    return ImGui::Button(label, ImVec2(width, 0));
}

void draw_player_row(LauncherModel* m, const LauncherTheme* th, int p) {
    char text[96];
    std::snprintf(text, sizeof text, "Player %d", p + 1);
    settings_label(th, text);
    std::snprintf(text, sizeof text, "%s##source%d", launcher_model_player_src_label(m, p), p);
    if (ImGui::Button(text, ImVec2(th->control_width * 0.6f, 0))) {
        launcher_model_cycle_player_src(m, p);
        launcher_binds_refresh(m);
    }
    if (m->settings.player_source[p] == 2) {
        ImGui::SameLine();
        ImGui::SetNextItemWidth(th->control_width * 0.4f);
        std::snprintf(text, sizeof text, "##deadzone%d", p);
        int dz = m->settings.player_deadzone[p];
        if (ImGui::SliderInt(text, &dz, 0, 100, "Deadzone %d%%")) launcher_model_set_deadzone(m, p, dz);
    }
}

void draw_binding_table(LauncherModel* m, const LauncherTheme* th) {
    const int p = std::clamp(m->config_player, 0, 7);
    const bool pad = m->settings.player_source[p] == 2 && m->settings.player_pad_id[p][0];
    for (int q = 0; q < launcher_model_visible_player_count(m); q++) {
        char tab[32];
        std::snprintf(tab, sizeof tab, "Player %d##bindtab", q + 1);
        if (q) ImGui::SameLine();
        if (ImGui::RadioButton(tab, p == q)) m->config_player = q;
    }
    if (ImGui::Button("Map all", ImVec2(120, 0))) launcher_model_begin_map_all(m);
    ImGui::SameLine();
    if (ImGui::Button("Reset player", ImVec2(120, 0))) launcher_binds_reset_player(m, p + 1);
    if (m->map_all_active) {
        ImGui::SameLine();
        ImGui::TextColored(to_imvec(th->heading), "Press the button for %s (%d of 24)",
                           launcher_psx_input_name(kPsxGamepadBindOrder[m->map_all_step]), m->map_all_step + 1);
    }
    const float cell = std::max(120.0f, (ImGui::GetContentRegionAvail().x - th->label_width) / 3 - 8);
    for (int i = 0; i < 24; i++) {
        settings_label(th, launcher_psx_input_name(i));
        const bool here = m->capture_active && m->capture_index == i;
        char id[16];
        std::snprintf(id, sizeof id, "key%d", i);
        if (binding_cell(id, m->key_names[p][i], here && !m->capture_from_pad && m->capture_slot == 0, cell))
            launcher_model_begin_capture(m, i);
        ImGui::SameLine();
        std::snprintf(id, sizeof id, "alt%d", i);
        if (binding_cell(id, m->alt_key_names[p][i], here && !m->capture_from_pad && m->capture_slot == 1, cell))
            launcher_model_begin_capture_slot(m, i, 1);
        if (!pad) continue;
        ImGui::SameLine();
        std::snprintf(id, sizeof id, "pad%d", i);
        if (binding_cell(id, m->pad_labels[p][i], here && m->capture_from_pad, cell)) launcher_model_begin_pad_capture(m, i);
    }
}

void draw_hotkeys(LauncherModel* m, const LauncherTheme* th) {
    for (int h = 0; h < kLauncherHotkeys; h++) {
        settings_label(th, launcher_hotkey_name(h));
        char id[16];
        std::snprintf(id, sizeof id, "hk%d", h);
        const bool here = m->hotkey_capture_active && m->hotkey_capture_index == h;
        if (binding_cell(id, m->hotkey_labels[h][0] ? m->hotkey_labels[h] : "(unbound)", here, th->control_width))
            launcher_model_begin_hk_capture(m, h);
    }
}

}  // namespace

void draw_controller_settings(LauncherModel* m, const LauncherTheme* th) {
    if (!is_psx(m)) return;
    section_heading(th, "Controls");
    for (int p = 0; p < launcher_model_visible_player_count(m); p++) draw_player_row(m, th, p);
    ImGui::Dummy(ImVec2(0, th->space_md));
    draw_binding_table(m, th);
    ImGui::Dummy(ImVec2(0, th->space_md));
    section_heading(th, "Hotkeys");
    draw_hotkeys(m, th);
}
