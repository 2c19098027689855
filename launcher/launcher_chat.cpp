// The chat panel: log, input line and send, with emoji drawn from the sprite cache.
#include "launcher/launcher_chat.h"

#include <imgui.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "launcher/launcher_boot_timing.h"
#include "launcher/launcher_emoji_text.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_moderation.h"
#include "launcher/launcher_netplay.h"
#include "launcher/launcher_ui.h"
#include "launcher/launcher_ui_kit.h"

bool chat_prepare_send(const char* input, char* out) {
    out[0] = 0;
    if (!input) return false;
    const char* begin = input;
    while (*begin == ' ') ++begin;
    size_t length = std::strlen(begin);
    while (length > 0 && begin[length - 1] == ' ') --length;
    if (length == 0) return false;
    const std::string trimmed(begin, length);
    emoji_restore(trimmed.c_str(), out);
    return out[0] != 0;
}

bool chat_message_shown(const KorviLauncherCNetplayChatMessage& message) {
    return message.system || message.own || !korvi_moderation_is_ignored(message.account_id);
}

void draw_chat_panel(LauncherModel* m, const LauncherTheme* th, const ChatPanelIo& io, const char* id,
                     const char* heading, const char* empty_hint, const char* placeholder, const char* failure_text,
                     char* input, size_t input_size, uint32_t* last_id, bool* refocus, const char* script_name) {
    ImGui::PushID(id);
    ImGui::TextColored(to_imvec(th->heading), "%s", heading);
    ImGui::Spacing();
    const float log_h = std::max(80.0f, ImGui::GetContentRegionAvail().y - (ImGui::GetFrameHeight() + 10));
    const int count = io.count(io.user);
    ImGui::BeginChild("##chat_log", ImVec2(ImGui::GetContentRegionAvail().x, log_h), true);
    ImGui::PushTextWrapPos(0.0f);
    uint32_t seen = 0;
    std::string shown;  // the lines as sent, for the automation script to wait on
    if (count == 0) ImGui::TextColored(to_imvec(th->text_muted), "%s", empty_hint);
    char name[128];
    char text[640];
    for (int i = 0; i < count; ++i) {
        KorviLauncherCNetplayChatMessage msg{};
        if (!io.get(io.user, i, &msg)) continue;
        seen = static_cast<uint32_t>(msg.id);
        if (!chat_message_shown(msg)) continue;
        emoji_display(msg.text, text, sizeof text);
        if (msg.system) {
            ImGui::TextColored(to_imvec(th->text_muted), "%s", text);
            shown += std::string(msg.text) + '\n';
            continue;
        }
        emoji_display(msg.name[0] ? msg.name : "?", name, sizeof name);
        ImGui::TextColored(to_imvec(msg.own ? th->ok : th->accent), "%s", name);
        if (!msg.own && m) {
            ImGui::PushID(i);
            np_player_menu(m, th, msg.account_id, msg.name, msg.message_id);
            ImGui::PopID();
        }
        ImGui::SameLine(0, 6);
        ImGui::TextUnformatted(text);
        shown += std::string(msg.name[0] ? msg.name : "?") + ": " + msg.text + '\n';
    }
    ImGui::PopTextWrapPos();
    if (script_name) launcher_ui_note_item_text((std::string(script_name) + "_log").c_str(), shown.c_str());
    if (seen != *last_id) {
        ImGui::SetScrollHereY(1.0f);
        *last_id = seen;
    }
    ImGui::EndChild();

    ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x - 72 - 8);
    if (*refocus) {
        ImGui::SetKeyboardFocusHere();
        *refocus = false;
    }
    const bool entered =
        ImGui::InputTextWithHint("##chat_edit", placeholder, input, input_size,
                                 ImGuiInputTextFlags_EnterReturnsTrue | ImGuiInputTextFlags_CallbackEdit,
                                 emoji_input_callback);
    if (script_name) launcher_ui_note_item((std::string(script_name) + "_input").c_str());
    ImGui::SameLine(0, 8);
    const bool clicked = ImGui::Button(launcher_i18n_text("Send"), ImVec2(72, 0));
    if (script_name) launcher_ui_note_item((std::string(script_name) + "_send").c_str());
    if (entered) *refocus = true;
    char unicode[1024];
    if ((entered || clicked) && chat_prepare_send(input, unicode)) {
        if (io.send(io.user, unicode) == 0) input[0] = 0;
        else if (m && failure_text) safe_copy(m->np.lobby_status, sizeof m->np.lobby_status, failure_text);
    }
    ImGui::PopID();
}
