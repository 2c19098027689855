// Dialogs the lobby page raises by itself: "Swap seats?" when another player asks for this player's seat, and
// "Game ROM needed" while this player has no usable copy of the game. Also the match settings' connection type and
// multitap analog rows of "Lobby Settings".
#include <imgui.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "launcher/launcher_netplay.h"
#include "launcher/launcher_ui.h"
#include "launcher/launcher_ui_kit.h"

#define NP_CALL(model, slot, ...) (model)->np.callbacks->slot((model)->np.callbacks->user, ##__VA_ARGS__)

namespace {

constexpr double kSwapDeclineSeconds = 30.0;

}  // namespace

std::string lobby_swap_seat_text(int32_t seat, int32_t first_spectator_slot, int32_t max_spectators) {
    if (seat < 0) return "";
    char text[128];
    if (max_spectators < 1 || seat < first_spectator_slot)
        std::snprintf(text, sizeof text, "They are in P%d; you would move there.", seat + 1);
    else
        std::snprintf(text, sizeof text, "They are watching from S%d; you would move there and they would take your seat.",
                      seat - first_spectator_slot + 1);
    return text;
}

void draw_lobby_swap_dialog(LauncherModel* m, const LauncherTheme* th, int32_t first_spectator_slot,
                            int32_t max_spectators) {
    LauncherNetplay& np = m->np;
    char name[64] = "";
    int seat = -1;
    const bool asked = NP_OP(m, seat_swap_incoming) && NP_CALL(m, seat_swap_incoming, name, sizeof name, &seat) != 0;
    name[sizeof name - 1] = 0;
    const bool open = ImGui::IsPopupOpen("Swap seats?");
    if (asked && !open) {
        // "Keep my seat" holds off further requests for a while without asking again.
        if (ImGui::GetTime() < np.swap_decline_until) {
            if (NP_OP(m, seat_swap_respond)) NP_CALL(m, seat_swap_respond, 0);
            return;
        }
        ImGui::OpenPopup("Swap seats?");
    }
    ImGui::SetNextWindowPos(ImGui::GetMainViewport()->GetCenter(), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
    if (!ImGui::BeginPopupModal("Swap seats?", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
    if (!asked) {  // the request went away (withdrawn, or the asker left)
        ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
        return;
    }
    char question[128];
    std::snprintf(question, sizeof question, "%s wants to swap seats with you.", name[0] ? name : "Another player");
    ImGui::TextUnformatted(question);
    launcher_ui_note_item_text("swap_question", question);
    const std::string where = lobby_swap_seat_text(seat, first_spectator_slot, max_spectators);
    if (!where.empty()) ImGui::TextColored(to_imvec(th->text_muted), "%s", where.c_str());
    launcher_ui_note_item_text("swap_where", where.c_str());
    bool close = false;
    if (ImGui::Button("Swap", ImVec2(120, 0))) {
        if (NP_OP(m, seat_swap_respond)) NP_CALL(m, seat_swap_respond, 1);
        close = true;
    }
    launcher_ui_note_item("swap_accept");
    ImGui::SameLine();
    if (ImGui::Button("Keep my seat", ImVec2(140, 0))) {
        if (NP_OP(m, seat_swap_respond)) NP_CALL(m, seat_swap_respond, 0);
        np.swap_decline_until = ImGui::GetTime() + kSwapDeclineSeconds;
        close = true;
    }
    launcher_ui_note_item("swap_keep");
    if (close) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
}

void draw_lobby_rom_dialog(LauncherModel* m, const LauncherTheme* th, bool need_rom) {
    LauncherNetplay& np = m->np;
    if (!need_rom) np.lobby_rom_dismissed = 0;
    else if (!np.lobby_rom_dismissed && !builtin_picker_is_open() && !ImGui::IsPopupOpen("Game ROM needed"))
        ImGui::OpenPopup("Game ROM needed");
    ImGui::SetNextWindowPos(ImGui::GetMainViewport()->GetCenter(), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
    if (!ImGui::BeginPopupModal("Game ROM needed", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
    if (!need_rom) {
        ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
        return;
    }
    const char* title = m->title && m->title[0] ? m->title : "this game";
    const char* media = m->media_noun && m->media_noun[0] ? m->media_noun : "ROM";
    char text[256];
    std::snprintf(text, sizeof text,
                  "Every player runs the match from their own copy of %s. Select your %s so the match can start.",
                  title, media);
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 520);
    ImGui::TextUnformatted(text);
    launcher_ui_note_item_text("rom_needed_text", text);
    if (m->rom_path[0]) {
        const std::string file = std::filesystem::path(m->rom_path).filename().string();
        if (!file.empty())
            ImGui::TextColored(to_imvec(th->warn), "%s is not a recognized copy of %s.", file.c_str(), title);
    }
    ImGui::PopTextWrapPos();
    char select[64];
    std::snprintf(select, sizeof select, "Select %s\xE2\x80\xA6##rom_needed_select", media);
    if (ImGui::Button(select, ImVec2(180, 0))) lobby_pick_game_rom(m);
    launcher_ui_note_item("rom_needed_select");
    ImGui::SameLine();
    if (ImGui::Button("Later", ImVec2(120, 0))) {
        np.lobby_rom_dismissed = 1;
        ImGui::CloseCurrentPopup();
    }
    launcher_ui_note_item("rom_needed_later");
    ImGui::EndPopup();
}

void draw_lobby_connection_rows(LauncherModel* m) {
    if (NP_OP(m, connection_type_count) && NP_OP(m, connection_type_get) && NP_OP(m, connection_type_current)) {
        const int count = NP_CALL(m, connection_type_count);
        const int current = NP_CALL(m, connection_type_current);
        std::string preview = "Unsupported connection type";
        for (int i = 0; i < count; ++i) {
            int32_t id = -1;
            char name[64] = "";
            if (NP_CALL(m, connection_type_get, i, &id, name, sizeof name) && id == current) {
                name[sizeof name - 1] = 0;
                preview = name;
            }
        }
        if (ImGui::BeginCombo("Connection type", preview.c_str())) {
            for (int i = 0; i < count; ++i) {
                int32_t id = -1;
                char name[64] = "";
                if (!NP_CALL(m, connection_type_get, i, &id, name, sizeof name)) continue;
                name[sizeof name - 1] = 0;
                ImGui::PushID(i);
                if (ImGui::Selectable(name, id == current) && NP_OP(m, connection_type_set))
                    NP_CALL(m, connection_type_set, id);
                ImGui::PopID();
            }
            ImGui::EndCombo();
        }
        launcher_ui_note_item_text("lobby_connection_type", preview.c_str());
    }
}

void draw_lobby_multitap_row(LauncherModel* m) {
    if (!(m->offer_multitap_analog && launcher_model_multitap_available(m))) return;
    bool analog = NP_OP(m, multitap_analog_get) ? NP_CALL(m, multitap_analog_get) != 0
                                                : m->settings.multitap_analog != 0;
    if (ImGui::Checkbox("Multitap analog (hack)", &analog)) {
        m->settings.multitap_analog = analog ? 1 : 0;
        if (NP_OP(m, multitap_analog_set)) NP_CALL(m, multitap_analog_set, analog ? 1 : 0);
    }
    launcher_ui_note_item("lobby_multitap_analog");
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
        ImGui::SetTooltip("Host-enforced DualShock sticks on multitap tap seats for this match "
                          "(match_caps.multitap_analog). Off = faithful digital taps. Peers apply the host setting at "
                          "launch.");
}
