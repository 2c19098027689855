// The room's mod agreement: files this player still has to select, and the popup that asks for them.
#include "launcher/launcher_lobby_mods.h"

#include <imgui.h>

#include <algorithm>
#include <cstring>

#include "launcher/launcher_model.h"
#include "launcher/launcher_ui.h"
#include "launcher/launcher_ui_kit.h"
#include "launcher/mods/launcher_mod_visibility.h"
#include "launcher/mods/launcher_mods.h"

namespace {

constexpr const char* kPopup = "Mod files needed";

std::string s_lobby_files_seen;
bool s_lobby_files_open = false;

// The non-empty pieces of text between separators.
std::vector<std::string> split(const char* text, char separator) {
    std::vector<std::string> pieces;
    std::string piece;
    for (const char* p = text ? text : ""; ; ++p) {
        if (*p == separator || *p == 0) {
            if (!piece.empty()) pieces.push_back(piece);
            piece.clear();
            if (*p == 0) break;
        } else {
            piece += *p;
        }
    }
    return pieces;
}

}  // namespace

std::vector<LobbyMissingFile> lobby_local_missing_files(const LauncherModel* m,
                                                        const KorviLauncherCNetplayCallbacks* np) {
    std::vector<LobbyMissingFile> missing;
    const KorviLauncherCModProvider* provider = m ? m->mod_provider : nullptr;
    if (!provider || !np || !np->lobby_mods_count || !np->lobby_mods_get || !provider->feature_resource_count ||
        !provider->feature_resource_get)
        return missing;
    const int count = np->lobby_mods_count(np->user);
    for (int i = 0; i < count; ++i) {
        KorviLauncherCNetplayLobbyMod mod{};
        if (!np->lobby_mods_get(np->user, i, &mod) || !mod.installed || !mod.file_features[0]) continue;
        mod.file_features[sizeof mod.file_features - 1] = 0;
        mod.package_id[sizeof mod.package_id - 1] = 0;
        mod.name[sizeof mod.name - 1] = 0;
        for (const std::string& feature : split(mod.file_features, ',')) {
            const uint32_t resources = provider->feature_resource_count(provider->user, mod.package_id, feature.c_str());
            for (uint32_t r = 0; r < resources; ++r) {
                KorviLauncherCModResource res{};
                if (!provider->feature_resource_get(provider->user, mod.package_id, feature.c_str(),
                                                    static_cast<int>(r), &res) ||
                    !res.required || res.present)
                    continue;
                res.label[sizeof res.label - 1] = 0;
                const bool known = std::any_of(missing.begin(), missing.end(), [&](const LobbyMissingFile& f) {
                    return std::strcmp(f.resource.label, res.label) == 0;
                });
                if (!known) missing.push_back({mod.package_id, feature, mod.name, res});
            }
        }
    }
    return missing;
}

std::string lobby_files_labels(const LauncherModel* m, const char* list_text) {
    const KorviLauncherCModProvider* provider = m ? m->mod_provider : nullptr;
    std::vector<std::string> labels;
    auto add = [&labels](const std::string& label) {
        if (std::find(labels.begin(), labels.end(), label) == labels.end()) labels.push_back(label);
    };
    for (const std::string& entry : split(list_text, ';')) {
        const size_t slash = entry.find('/');
        if (slash == std::string::npos) continue;
        const std::string package = entry.substr(0, slash), feature = entry.substr(slash + 1);
        std::vector<std::string> found;
        if (provider && provider->feature_resource_count && provider->feature_resource_get) {
            const uint32_t n = provider->feature_resource_count(provider->user, package.c_str(), feature.c_str());
            for (uint32_t r = 0; r < n; ++r) {
                KorviLauncherCModResource res{};
                if (provider->feature_resource_get(provider->user, package.c_str(), feature.c_str(),
                                                   static_cast<int>(r), &res) &&
                    res.required) {
                    res.label[sizeof res.label - 1] = 0;
                    found.push_back(res.label);
                }
            }
        }
        if (found.empty()) found.push_back(feature);
        for (const std::string& label : found) add(label);
    }
    std::string joined;
    for (const std::string& label : labels) joined += (joined.empty() ? "" : ", ") + label;
    return joined;
}

std::string lobby_missing_files_key(const std::vector<LobbyMissingFile>& missing) {
    std::string key;
    for (const LobbyMissingFile& f : missing) key += f.package_id + "/" + f.feature_id + "/" + f.resource.id + ";";
    return key;
}

void lobby_mod_files_update(const std::string& key) {
    if (key.empty()) {
        s_lobby_files_open = false;
        s_lobby_files_seen.clear();
        return;
    }
    if (key == s_lobby_files_seen) return;
    if (key.size() > s_lobby_files_seen.size()) s_lobby_files_open = true;  // only a growing set asks again
    s_lobby_files_seen = key;
}

bool lobby_mod_files_popup_wanted() { return s_lobby_files_open; }
void lobby_mod_files_later() { s_lobby_files_open = false; }

void draw_lobby_mod_files_popup(LauncherModel* m, const LauncherTheme* th, const KorviLauncherCNetplayCallbacks* np,
                                bool local_is_host) {
    const std::vector<LobbyMissingFile> missing = lobby_local_missing_files(m, np);
    lobby_mod_files_update(lobby_missing_files_key(missing));
    if (s_lobby_files_open && !builtin_picker_is_open() && !ImGui::IsPopupOpen(kPopup)) ImGui::OpenPopup(kPopup);
    if (!ImGui::BeginPopupModal(kPopup, &s_lobby_files_open, ImGuiWindowFlags_AlwaysAutoResize)) return;
    const float wrap = ImGui::GetCursorPosX() + 520;
    ImGui::PushTextWrapPos(wrap);
    ImGui::TextUnformatted(local_is_host ? "Mods enabled for this lobby use files from your own copy of other games. "
                                           "Select them before you start the match."
                                         : "The host enabled mods that use files from your own copy of other games. "
                                           "Select them so the match can start.");
    ImGui::PopTextWrapPos();
    ImGui::Spacing();
    for (const LobbyMissingFile& f : missing) {
        ImGui::PushID((f.package_id + "/" + f.feature_id + "/" + f.resource.id).c_str());
        ImGui::Separator();
        ImGui::TextUnformatted(f.resource.label);
        ImGui::SameLine();
        ImGui::TextColored(to_imvec(th->text_muted), "(%s)", f.package_name.c_str());
        ImGui::PushTextWrapPos(wrap);
        if (f.resource.description[0]) ImGui::TextColored(to_imvec(th->text_muted), "%s", f.resource.description);
        ImGui::TextColored(to_imvec(th->warn), "%s", f.resource.status[0] ? f.resource.status : "Not selected");
        ImGui::PopTextWrapPos();
        if (ImGui::Button(f.resource.path[0] ? "Change file" : "Select file")) pick_mod_feature_resource(m, f.package_id.c_str(), f.feature_id.c_str(), f.resource, nullptr);
        ImGui::PopID();
    }
    ImGui::Separator();
    ImGui::Spacing();
    if (ImGui::Button("Later", ImVec2(120, 0))) {
        lobby_mod_files_later();
        ImGui::CloseCurrentPopup();
    }
    if (!s_lobby_files_open) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
}

std::string lobby_header_mods_label(const LauncherModel* m) {
    const KorviLauncherCModProvider* p = m->mod_provider;
    if (!p || !p->feature_count || !p->feature_get) return "LOBBY";
    std::string first;
    int others = 0;
    const uint32_t count = p->feature_count(p->user);
    for (uint32_t i = 0; i < count; ++i) {
        KorviLauncherCModFeature f{};
        if (!p->feature_get(p->user, int(i), &f) || !f.enabled || !launcher_mod_feature_listed(p, &f)) continue;
        if (first.empty()) first = f.name[0] ? f.name : f.id;
        else ++others;
    }
    if (first.empty()) return "Mods: vanilla match";
    return "Mods: " + first + (others ? " +" + std::to_string(others) + " more" : "");
}
