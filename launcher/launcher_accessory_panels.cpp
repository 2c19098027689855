// Panels of other consoles' accessories: the transfer-pak cards of the dashboard and the solar sensor settings.
// Neither is offered by the PlayStation profile; they appear only when the game information offers them.
#include <imgui.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "launcher/launcher_boot_timing.h"
#include "launcher/launcher_controller_blocks.h"
#include "launcher/launcher_ui_kit.h"

namespace {

bool s_zip_editing, s_cc_editing;
char s_zip_buf[16], s_cc_buf[8];

std::string file_name(const char* path) {
    const char* slash = std::strrchr(path, '/');
    const char* back = std::strrchr(path, '\\');
    const char* cut = std::max(slash, back);
    return cut ? cut + 1 : path;
}

const LauncherTpakInfo* inspected(const LauncherModel* m, int port) {
    return m->tpak_info_valid[port] ? reinterpret_cast<const LauncherTpakInfo*>(m->tpak_info[port]) : nullptr;
}

void pak_body_transfer(LauncherModel* m, const LauncherTheme* th, int port) {
    const ImVec2 origin = ImGui::GetCursorPos();
    const float avail = ImGui::GetContentRegionAvail().x;
    const float column_x = origin.x + 100;
    const float column_w = avail > 420 ? 320 : std::max(80.0f, avail - 100);
    const float lower_w = avail > 420 ? 420 : avail;
    image_fit(launcher_tpak_texture(), 88, 112);
    std::string line1, line2;
    launcher_tpak_lines(m, port, &line1, &line2);
    const bool has_cart = m->settings.tpak_rom_path[port][0] != 0;
    const LauncherTpakInfo* info = inspected(m, port);
    ImGui::SetCursorPos(ImVec2(column_x, origin.y));
    image_fit(launcher_cart_texture(has_cart && info ? info->kind : 0), 28, 28);
    ImGui::SetCursorPos(ImVec2(column_x + 32, origin.y + 2));
    ImGui::TextColored(to_imvec(has_cart ? th->text : th->text_muted), "%s",
                       elide_left(launcher_i18n_text(line1.c_str()), column_w - 32).c_str());
    ImGui::SetCursorPos(ImVec2(column_x + 32, origin.y + 2 + ImGui::GetTextLineHeight() + 4));
    ImGui::TextColored(to_imvec(th->text_muted), "%s",
                       elide_left(launcher_i18n_text(line2.c_str()), column_w - 32).c_str());
    ImGui::SetCursorPos(ImVec2(column_x, origin.y + 48));
    if (ImGui::Button(launcher_i18n_text(has_cart ? "Change cartridge..." : "Insert cartridge..."), ImVec2(column_w, 28)))
        ui_pick_file(m, "Select Game Boy cartridge", {"*.gb", "*.gbc"}, "Game Boy cartridge (.gb .gbc)",
                     [m, port](const char* path) {
                         if (path) launcher_model_set_tpak_rom(m, port, path);
                     });
    if (!has_cart) {
        ImGui::SetCursorPos(ImVec2(origin.x, origin.y + 122));
        return;
    }
    ImGui::SetCursorPos(ImVec2(column_x, origin.y + 80));
    if (ImGui::Button(launcher_i18n_text("Remove"), ImVec2(column_w, 26))) launcher_tpak_remove_cartridge(m, port);
    ImGui::SetCursorPos(ImVec2(origin.x, origin.y + 122));
    ImGui::TextColored(to_imvec(th->text_muted), "%s", launcher_i18n_text("Battery save"));
    const char* save = m->settings.tpak_save_path[port];
    const std::string shown = save[0] ? file_name(save) : launcher_i18n_text("Default (runtime chooses)");
    ImGui::TextUnformatted(elide_left(shown.c_str(), lower_w).c_str());
    const float half = (lower_w - th->space_sm) / 2;
    if (ImGui::Button(launcher_i18n_text("Browse save..."), ImVec2(half, 26)))
        ui_pick_file(m, "Select battery save", {"*.srm"}, "Game Boy battery save (.srm)", [m, port](const char* path) {
            if (path) launcher_model_set_tpak_save(m, port, path);
        });
    ImGui::SameLine(0, th->space_sm);
    if (ImGui::Button(launcher_i18n_text("Use default"), ImVec2(half, 26))) launcher_model_set_tpak_save(m, port, "");
}

// A text field with Save and Cancel while editing; otherwise the stored value (or a muted stand-in) and Edit.
void solar_text_row(LauncherModel* m, const LauncherTheme* th, const char* label, const char* suffix, bool* editing,
                    char* buffer, size_t capacity, const char* stored, const char* unset, float min_width,
                    void (*store)(LauncherModel*, const char*)) {
    row_label(label, th, th->label_width);
    char id[32];
    if (*editing) {
        ImGui::SetNextItemWidth(std::max(min_width, ImGui::GetContentRegionAvail().x - 156 - 2 * th->space_sm));
        std::snprintf(id, sizeof id, "##solar%s", suffix[0] ? "cc" : "zip");
        bool save = ImGui::InputText(id, buffer, capacity, ImGuiInputTextFlags_EnterReturnsTrue);
        ImGui::SameLine(0, th->space_sm);
        std::snprintf(id, sizeof id, "Save%s", suffix);
        save |= ImGui::Button(id, ImVec2(78, 28));
        ImGui::SameLine(0, th->space_sm);
        std::snprintf(id, sizeof id, "Cancel%s", suffix);
        if (ImGui::Button(id, ImVec2(78, 28))) *editing = false;
        if (save) {
            store(m, buffer);
            *editing = false;
        }
        return;
    }
    if (stored[0]) ImGui::TextColored(to_imvec(th->text), "%s", stored);
    else ImGui::TextColored(to_imvec(th->text_muted), "%s", launcher_i18n_text(unset));
    ImGui::SameLine();
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, ImGui::GetContentRegionAvail().x - 78));
    std::snprintf(id, sizeof id, "Edit%s", suffix);
    if (ImGui::Button(id, ImVec2(78, 28))) {
        std::snprintf(buffer, capacity, "%s", stored);
        *editing = true;
    }
}

}  // namespace

void draw_pak_card(LauncherModel* m, const LauncherTheme* th, int port, float width) {
    char id[16];
    std::snprintf(id, sizeof id, "pk%d", port);
    begin_container(id, ImVec2(width, 0), false, ImGuiWindowFlags_AlwaysAutoResize);
    std::snprintf(id, sizeof id, "pak%d", port);
    ImGui::BeginChild(id, ImVec2(width, 0), true, ImGuiWindowFlags_AlwaysAutoResize);
    ImGui::PushID(port);
    char title[96];
    std::snprintf(title, sizeof title, "%s %d - %s", launcher_i18n_text("PLAYER"), port + 1,
                  launcher_i18n_text("Transfer Pak"));
    for (char* c = title; *c; c++)
        if (*c >= 'a' && *c <= 'z') *c = char(*c - 'a' + 'A');
    eyebrow_tracked(title);
    pak_body_transfer(m, th, port);
    ImGui::PopID();
    ImGui::EndChild();
    ImGui::EndChild();
    ImGui::PopStyleColor();
    std::snprintf(id, sizeof id, "pak_card_%d", port);
    launcher_ui_note_item(id);
}

const LauncherPakKind kPakKinds[2] = {{0, "None", nullptr}, {1, "Transfer Pak", pak_body_transfer}};

const LauncherPakKind& launcher_pak_kind(const LauncherModel* m, int port) {
    return kPakKinds[launcher_model_tpak_enabled(m, port) ? 1 : 0];
}

void pak_kind_picker(LauncherModel* m, int port, float width) {
    ImGui::PushID("pak");
    const bool on = launcher_model_tpak_enabled(m, port);
    ImGui::SetNextItemWidth(width);
    if (ImGui::BeginCombo("##pakkind", on ? "Transfer Pak" : "None")) {
        if (ImGui::Selectable("None", !on) && on) launcher_model_toggle_tpak(m, port);
        if (ImGui::Selectable("Transfer Pak", on) && !on) launcher_model_toggle_tpak(m, port);
        ImGui::EndCombo();
    }
    ImGui::PopID();
}

int launcher_pak_columns(float available, float gap, int cards) {
    if (cards < 1) return 0;
    return std::clamp(int(std::floor((available + gap) / (300 + gap))), 1, cards);
}

void launcher_tpak_lines(const LauncherModel* m, int port, std::string* line1, std::string* line2) {
    const char* rom = m->settings.tpak_rom_path[port];
    if (!rom[0]) {
        *line1 = "Empty";
        *line2 = "No cartridge";
        return;
    }
    const LauncherTpakInfo* info = inspected(m, port);
    *line1 = info && info->title[0] ? std::string(info->title, strnlen(info->title, sizeof info->title)) : file_name(rom);
    if (info && info->save_label[0]) {
        const std::string label(info->save_label, strnlen(info->save_label, sizeof info->save_label));
        const std::string id(info->save_id, strnlen(info->save_id, sizeof info->save_id));
        *line2 = id.empty() ? label : label + "  \u00b7  ID " + id;
    } else {
        *line2 = "No save data";
    }
}

void launcher_tpak_remove_cartridge(LauncherModel* m, int port) {
    launcher_model_clear_tpak(m, port);
    // The pak stays plugged in, empty.
    if (!launcher_model_tpak_enabled(m, port)) launcher_model_toggle_tpak(m, port);
}

namespace {

// The pak ports, in order, whose pak has a card (a kind with a body).
int pak_card_ports(const LauncherModel* m, int ports[4]) {
    int n = 0;
    for (int port = 0; port < launcher_model_pak_ports(m) && n < 4; port++)
        if (launcher_pak_kind(m, port).body) ports[n++] = port;
    return n;
}

}  // namespace

bool avail_tpak(const LauncherModel* m) {
    int ports[4];
    return m->pak_cards_panel && pak_card_ports(m, ports) > 0;
}

void panel_tpak_draw(LauncherModel* m, const LauncherTheme* th) {
    int ports[4];
    const int cards = pak_card_ports(m, ports);
    if (cards < 1) return;
    const float avail = ImGui::GetContentRegionAvail().x, gap = th->space_md;
    const int columns = launcher_pak_columns(avail, gap, cards);
    float width = (avail - float(columns - 1) * gap) / float(columns);
    if (width < 1) width = avail;
    for (int i = 0; i < cards; i++) {
        if (i > 0) {
            if (i % columns == 0) ImGui::Dummy(ImVec2(0, gap));
            else ImGui::SameLine(0, gap);
        }
        draw_pak_card(m, th, ports[i], width);
    }
}

bool avail_solar(const LauncherModel* m) { return m->offer_solar != 0; }

void panel_solar_draw(LauncherModel* m, const LauncherTheme* th) {
    ImGui::BeginChild("solar", ImVec2(0, 0), true, ImGuiWindowFlags_AlwaysAutoResize);
    eyebrow_tracked("SOLAR SENSOR");
    KorviLauncherCSettings& s = m->settings;
    row_label_right("Light source", th, 2 * 96 + th->space_sm);
    if (ImGui::Button(s.solar_source == 0 ? "Live \u2713" : "Live", ImVec2(96, 28))) launcher_model_set_solar_source(m, 0);
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", launcher_i18n_text("Read the current sunlight where you are."));
    ImGui::SameLine(0, th->space_sm);
    if (ImGui::Button(s.solar_source == 1 ? "Fixed \u2713" : "Fixed", ImVec2(96, 28)))
        launcher_model_set_solar_source(m, 1);
    if (ImGui::IsItemHovered())
        ImGui::SetTooltip("%s", launcher_i18n_text("Hold a chosen level. Makes no network request."));
    ImGui::Dummy(ImVec2(0, 4));
    if (s.solar_source == 1) {
        row_label_right("Level", th, 200);
        int level = s.solar_manual_step;
        ImGui::SetNextItemWidth(200);
        if (ImGui::SliderInt("##solarlevel", &level, 0, 8, "%d / 8")) launcher_model_set_solar_manual_step(m, level);
    } else {
        solar_text_row(m, th, "Postal code", "", &s_zip_editing, s_zip_buf, sizeof s_zip_buf, s.solar_zip,
                       "(not set \u2014 sensor stays dark)", 80, launcher_model_set_solar_zip);
        ImGui::Dummy(ImVec2(0, 4));
        solar_text_row(m, th, "Country", "##cc", &s_cc_editing, s_cc_buf, sizeof s_cc_buf, s.solar_country, "us", 60,
                       launcher_model_set_solar_country);
        ImGui::Dummy(ImVec2(0, 4));
        row_label_right("Full sun", th, 200);
        int full = s.solar_full_sun > 0 ? s.solar_full_sun : 900;  // shown, not stored, until the slider moves
        ImGui::SetNextItemWidth(200);
        if (ImGui::SliderInt("##solarfullsun", &full, 300, 1200, "%d W/m\u00b2")) launcher_model_set_solar_full_sun(m, full);
        if (ImGui::IsItemHovered())
            ImGui::SetTooltip("%s", launcher_i18n_text(
                                        "Irradiance that reads as a full gauge. Lower it in winter or at high latitude."));
    }
    ImGui::EndChild();
}
