// The sign-in page: online play on a lobby server that wants an account. It starts the browser sign-in through the
// netplay table, waits for it, and moves on to the lobby browser once the account is signed in.
#include <imgui.h>

#include <cstdio>

#include "launcher/launcher_model.h"
#include "launcher/launcher_netplay.h"
#include "launcher/launcher_ui.h"
#include "launcher/launcher_ui_kit.h"

namespace {

// ImGui time (seconds) when the current wait for the browser began; 0 while not waiting.
double s_signin_waiting_since = 0;

// Seconds of waiting before the page offers to start again.
constexpr double kRetryAfter = 10.0;

void wrapped(const LauncherColor& colour, const char* text) {
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 640);
    ImGui::PushStyleColor(ImGuiCol_Text, to_imvec(colour));
    ImGui::TextUnformatted(text);
    ImGui::PopStyleColor();
    ImGui::PopTextWrapPos();
}

void begin_login(LauncherModel* m) {
    if (auto begin = NP_OP(m, account_login_begin)) begin(m->np.callbacks->user);
}

}  // namespace

void draw_signin_page(LauncherModel* m, const LauncherTheme* th) {
    void* user = m->np.callbacks ? m->np.callbacks->user : nullptr;
    if (auto pump = NP_OP(m, pump)) pump(user);
    const auto state_op = NP_OP(m, account_state);
    const int state = state_op ? state_op(user) : 0;
    if (state == 2) {
        m->np.mode = 2;
        m->np.connect_attempted = 0;
        std::snprintf(m->np.status, sizeof m->np.status, "%s", "Connecting to lobby server\xE2\x80\xA6");
        s_signin_waiting_since = 0;
        launcher_model_set_view(m, kViewNetplay);
        return;
    }
    ImGui::TextColored(to_imvec(th->heading), "%s", "SIGN IN");
    ImGui::Spacing();
    wrapped(th->text,
            "Signing in with Discord gives you a name that is yours across sessions and devices, on this server and "
            "any other that uses it.");
    ImGui::Spacing();
    wrapped(th->text_muted,
            "Online play on this server needs an account. LAN and Direct IP do not \xE2\x80\x94 go back and pick those "
            "to play without signing in.");
    ImGui::Dummy(ImVec2(0, 16));
    if (state == 1) {
        const double now = ImGui::GetTime();
        if (s_signin_waiting_since == 0) s_signin_waiting_since = now;
        ImGui::TextColored(to_imvec(th->heading), "%s", "Waiting for Discord\xE2\x80\xA6");
        launcher_ui_note_item_text("signin_state", "waiting");
        wrapped(th->text_muted,
                "Finish signing in on the page that opened in your browser. This screen will move on by itself.");
        if (now - s_signin_waiting_since > kRetryAfter) {
            ImGui::TextUnformatted(
                "Still waiting. If the browser never opened, or you closed the page, start again:");
            if (ImGui::Button("Retry Discord Sign In", ImVec2(240, 36))) {
                begin_login(m);
                s_signin_waiting_since = ImGui::GetTime();
            }
            launcher_ui_note_item("signin_retry");
        }
    } else {
        s_signin_waiting_since = 0;
        if (ImGui::Button("Sign in with Discord", ImVec2(240, 40))) begin_login(m);
        launcher_ui_note_item("signin_begin");
        const auto error_op = NP_OP(m, account_error);
        const char* error = state == 3 && error_op ? error_op(user) : nullptr;
        if (error && error[0]) {
            wrapped(th->warn, error);
            launcher_ui_note_item_text("signin_error", error);
        }
    }
    ImGui::Dummy(ImVec2(0, 20));
    if (ImGui::Button("Back", ImVec2(120, 34))) launcher_model_set_view(m, kViewNetplayMode);
    launcher_ui_note_item("signin_back");
}
