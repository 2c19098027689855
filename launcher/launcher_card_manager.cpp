// The memory-card manager's save editor over the host's card service.
#include "launcher/launcher_card_manager.h"

#include <imgui.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <vector>

#include "launcher/launcher_model.h"
#include "launcher/launcher_ui.h"
#include "launcher/launcher_ui_kit.h"

namespace {

enum Guard { kGuardNone, kGuardClose, kGuardExit };

struct CardManager {
    const KorviLauncherCCardService* api = nullptr;
    void* service = nullptr;
    std::string notice;
    int32_t selected[2] = {-1, -1};
    int32_t delete_card = -1;  // the card whose selected save waits for the delete confirmation
    Guard guard = kGuardNone;
};
CardManager g_cards;
bool g_exit_ready;  // outlives the service, which the answer to the question closes with the window

uint64_t revision_of(int32_t slot) {
    const KorviLauncherCCard* c = launcher_card_manager_card(slot);
    return c ? c->revision : 0;
}

bool card_dirty(int32_t slot) {
    const KorviLauncherCCard* c = launcher_card_manager_card(slot);
    return c && c->loaded && c->dirty;
}

// The save's icon, twice its size, on the frame the clock has reached (icons of two or three frames animate).
void draw_icon(const KorviLauncherCCardSave& save) {
    const ImVec2 at = ImGui::GetCursorScreenPos();
    ImGui::Dummy(ImVec2(32, 32));
    if (!save.icon_frame_count) return;
    const uint32_t frame = uint32_t(ImGui::GetTime() * 3) % save.icon_frame_count;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    for (int p = 0; p < 256; ++p) {
        const uint32_t c = save.icon_frames[frame][p];
        if (!(c >> 24)) continue;
        const float x = at.x + float(p % 16) * 2, y = at.y + float(p / 16) * 2;
        dl->AddRectFilled(ImVec2(x, y), ImVec2(x + 2, y + 2), IM_COL32(c & 0xFF, c >> 8 & 0xFF, c >> 16 & 0xFF, 255));
    }
}

// Save what the player chose for the held-back close: every changed card saved or every change dropped.
bool settle_changes(bool save) {
    for (int32_t slot = 0; slot < 2; ++slot) {
        if (!card_dirty(slot)) continue;
        if (!launcher_card_manager_command(save ? CARD_OP_SAVE : CARD_OP_DISCARD, slot, 0, 0, "", true)) return false;
    }
    return true;
}

void pick(LauncherModel* m, int32_t kind, const char* title, std::vector<std::string> patterns, const char* label,
          std::function<void(const char*)> on_pick) {
    PickRequest request;
    request.kind = kind;
    request.title = title;
    const KorviLauncherCCard* c = launcher_card_manager_card(0);
    request.start_path = c && c->path ? std::filesystem::path(c->path).parent_path().string() : "";
    request.patterns = std::move(patterns);
    request.filter_label = label;
    request.on_pick = std::move(on_pick);
    ui_pick(m, std::move(request));
}

void draw_pane(LauncherModel* m, const LauncherTheme* th, int32_t slot, float width) {
    const KorviLauncherCCard* c = launcher_card_manager_card(slot);
    ImGui::BeginChild(slot ? "card_pane_2" : "card_pane_1", ImVec2(width, 380), true);
    ImGui::Text("Card %d", slot + 1);
    if (!c || !c->loaded) {
        ImGui::PushTextWrapPos(0);
        ImGui::TextColored(to_imvec(th->warn), "%s", c && c->error && c->error[0] ? c->error : "No card open.");
        ImGui::PopTextWrapPos();
        ImGui::EndChild();
        return;
    }
    ImGui::SameLine();
    ImGui::TextColored(to_imvec(th->text_muted), "%s", elide_left(c->path ? c->path : "", width - 120).c_str());
    ImGui::TextColored(to_imvec(c->valid && c->structure_ok ? th->ok : th->warn), "%s",
                       c->valid && c->structure_ok ? "Valid card" : "Damaged card");
    ImGui::SameLine();
    ImGui::TextColored(to_imvec(th->text_muted), "%d free blocks%s", c->free_blocks, c->dirty ? "  (unsaved)" : "");
    if (c->note && c->note[0]) ImGui::TextColored(to_imvec(th->text_muted), "%s", c->note);
    int32_t& selected = g_cards.selected[slot];
    if (selected >= int32_t(c->save_count)) selected = -1;
    ImGui::BeginChild("saves", ImVec2(0, 150), false);
    for (uint64_t i = 0; i < c->save_count; ++i) {
        const KorviLauncherCCardSave& s = c->saves[i];
        ImGui::PushID(int(i));
        const ImVec2 row = ImGui::GetCursorPos();
        if (ImGui::Selectable("##save", selected == int32_t(i), ImGuiSelectableFlags_AllowItemOverlap, ImVec2(0, 34)))
            selected = int32_t(i);
        launcher_ui_note_item(("card_save_" + std::to_string(slot + 1) + "_" + std::to_string(i)).c_str());
        ImGui::SetCursorPos(row);
        draw_icon(s);
        ImGui::SameLine();
        ImGui::BeginGroup();
        ImGui::TextUnformatted(s.title && s.title[0] ? s.title : s.file_name);
        ImGui::TextColored(to_imvec(th->text_muted), "%s  %u block%s", s.file_name, s.block_count,
                           s.block_count == 1 ? "" : "s");
        ImGui::EndGroup();
        ImGui::PopID();
    }
    if (!c->save_count) ImGui::TextColored(to_imvec(th->text_muted), "No saves on this card.");
    ImGui::EndChild();
    const bool editable = c->structure_ok && g_cards.guard == kGuardNone;
    const bool chosen = selected >= 0 && editable;
    char copy_label[32];
    std::snprintf(copy_label, sizeof copy_label, "Copy to Card %d", 2 - slot);
    ImGui::BeginDisabled(!chosen);
    if (ImGui::Button(copy_label)) {
        if (launcher_card_manager_command(CARD_OP_COPY, slot, 1 - slot, uint64_t(selected), "", false))
            g_cards.notice = "Copied. Save Card " + std::to_string(2 - slot) + " to keep it.";
    }
    launcher_ui_note_item(slot ? "card_copy_2" : "card_copy_1");
    ImGui::SameLine();
    if (ImGui::Button("Delete")) g_cards.delete_card = slot;
    launcher_ui_note_item(slot ? "card_delete_2" : "card_delete_1");
    // Single-save files and a new card file go through the picker; its answer is applied when it comes.
    if (ImGui::Button("Export")) {
        const int32_t index = selected;
        pick(m, 1, "Export save", {"*.mcs"}, "PS1 single save (.mcs)", [slot, index](const char* to) {
            if (to && launcher_card_manager_command(CARD_OP_EXPORT, slot, 0, uint64_t(index), to, false))
                g_cards.notice = std::string("Exported to ") + to + ".";
        });
    }
    ImGui::EndDisabled();
    ImGui::BeginDisabled(!editable);
    ImGui::SameLine();
    if (ImGui::Button("Import")) {
        pick(m, 0, "Import save", {"*.mcs"}, "PS1 single save (.mcs)", [slot](const char* from) {
            if (from && launcher_card_manager_command(CARD_OP_IMPORT, slot, 0, 0, from, false))
                g_cards.notice = "Imported. Save Card " + std::to_string(slot + 1) + " to keep it.";
        });
    }
    ImGui::SameLine();
    if (ImGui::Button("Save Card As")) {
        pick(m, 1, "Save card as", {"*.mcd"}, "PS1 memory card (.mcd)", [slot](const char* to) {
            if (to && launcher_card_manager_command(CARD_OP_SAVE_AS, slot, 0, 0, to, true))
                g_cards.notice = std::string("Card saved as ") + to + ".";
        });
    }
    ImGui::EndDisabled();
    ImGui::BeginDisabled(!c->dirty || !c->writable || g_cards.guard != kGuardNone);
    if (ImGui::Button("Save Card") && launcher_card_manager_command(CARD_OP_SAVE, slot, 0, 0, "", true))
        g_cards.notice = "Card " + std::to_string(slot + 1) + " saved.";
    launcher_ui_note_item(slot ? "card_save_2" : "card_save_1");
    ImGui::EndDisabled();
    ImGui::SameLine();
    ImGui::BeginDisabled(!c->dirty || g_cards.guard != kGuardNone);
    if (ImGui::Button("Discard Changes")) launcher_card_manager_command(CARD_OP_DISCARD, slot, 0, 0, "", true);
    ImGui::EndDisabled();
    ImGui::EndChild();
}

}  // namespace

bool launcher_card_manager_open(LauncherModel* m) {
    launcher_card_manager_shutdown();
    const KorviLauncherCCardService* api = m ? m->card_service : nullptr;
    if (!api || api->version != 1 || !api->open) return false;
    g_cards.api = api;
    g_cards.service = api->open();
    if (!g_cards.service) {
        g_cards.api = nullptr;
        g_cards.notice = "Cannot create card service";
        return false;
    }
    for (int32_t slot = 0; slot < 2; ++slot)
        launcher_card_manager_command(CARD_OP_OPEN, slot, 0, 0, m->settings.memcard_paths[slot], false);
    return true;
}

void launcher_card_manager_shutdown() {
    if (g_cards.api && g_cards.service && g_cards.api->close) g_cards.api->close(g_cards.service);
    g_cards = CardManager{};
}

bool launcher_card_manager_active() { return g_cards.service != nullptr; }

bool launcher_card_manager_command(int32_t op, int32_t card, int32_t target, uint64_t index, const char* path,
                                   bool confirmed) {
    if (!g_cards.service || !g_cards.api->execute) return false;
    KorviLauncherCCardRequest q{};
    q.op = op;
    q.card = card;
    q.target = target;
    q.confirmed = confirmed ? 1 : 0;
    q.index = index;
    q.revision = revision_of(card);
    q.path = path ? path : "";
    char error[1024] = {};
    if (g_cards.api->execute(g_cards.service, &q, error, sizeof error)) {
        g_cards.notice.clear();
        return true;
    }
    g_cards.notice = error[0] ? error : "The card service refused.";
    return false;
}

const KorviLauncherCCard* launcher_card_manager_card(int32_t slot) {
    if (!g_cards.service || !g_cards.api->card) return nullptr;
    return g_cards.api->card(g_cards.service, slot);
}

const std::string& launcher_card_manager_notice() { return g_cards.notice; }

bool launcher_card_manager_dirty() { return card_dirty(0) || card_dirty(1); }

bool launcher_card_manager_request_close(bool exit) {
    if (!launcher_card_manager_dirty()) return true;
    g_cards.guard = exit ? kGuardExit : kGuardClose;
    return false;
}

bool launcher_card_manager_take_exit_ready() {
    const bool ready = g_exit_ready;
    g_exit_ready = false;
    return ready;
}

void launcher_card_manager_draw(LauncherModel* m, const LauncherTheme* th) {
    if (!g_cards.service) return;
    const float pane_w = 380;
    draw_pane(m, th, 0, pane_w);
    ImGui::SameLine();
    draw_pane(m, th, 1, pane_w);
    if (g_cards.delete_card >= 0) {
        const int32_t slot = g_cards.delete_card;
        const KorviLauncherCCard* c = launcher_card_manager_card(slot);
        const int32_t index = g_cards.selected[slot];
        if (!c || index < 0 || index >= int32_t(c->save_count)) {
            g_cards.delete_card = -1;
        } else {
            ImGui::TextColored(to_imvec(th->warn), "Delete %s from card %d?", c->saves[index].file_name, slot + 1);
            if (ImGui::Button("Delete save")) {
                launcher_card_manager_command(CARD_OP_DELETE, slot, 0, uint64_t(index), "", true);
                g_cards.delete_card = -1;
                g_cards.selected[slot] = -1;
            }
            launcher_ui_note_item("card_delete_confirm");
            ImGui::SameLine();
            if (ImGui::Button("Keep it")) g_cards.delete_card = -1;
        }
    }
    if (g_cards.guard != kGuardNone) {
        ImGui::Separator();
        ImGui::TextColored(to_imvec(th->warn), "Unsaved card changes");
        ImGui::TextUnformatted(g_cards.guard == kGuardExit ? "Save the changed cards before the launcher closes?"
                                                           : "Save the changed cards before the manager closes?");
        int answer = 0;
        if (ImGui::Button("Save and Continue")) answer = 1;
        launcher_ui_note_item("card_guard_save");
        ImGui::SameLine();
        if (ImGui::Button("Discard and Continue")) answer = 2;
        launcher_ui_note_item("card_guard_discard");
        ImGui::SameLine();
        if (ImGui::Button("Keep Editing")) g_cards.guard = kGuardNone;
        launcher_ui_note_item("card_guard_keep");
        if (answer && settle_changes(answer == 1)) {
            if (g_cards.guard == kGuardExit) g_exit_ready = true;
            g_cards.guard = kGuardNone;
            launcher_memcard_manager_close();
        }
    }
    if (!g_cards.notice.empty()) ImGui::TextColored(to_imvec(th->text_muted), "%s", g_cards.notice.c_str());
}
