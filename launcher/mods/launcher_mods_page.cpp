// The Mods page: the features of the selected packages (grouped, searchable, switched and configured one by one)
// and the installed packages (install, version, remove). Every change goes to the provider at once; the game sees
// it at the next launch commit. The audio buffer row of the audio settings edits one feature option the same way.
#include <SDL.h>
#include <imgui.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "launcher/launcher_boot_timing.h"
#include "launcher/launcher_input.h"
#include "launcher/launcher_ui_kit.h"
#include "launcher/mods/launcher_mod_visibility.h"
#include "launcher/mods/launcher_mods.h"

namespace {

struct ModFeatureListItem {
    int32_t index;
    KorviLauncherCModFeature feature;
};

bool has_feature_ops(const KorviLauncherCModProvider* p) {
    return p && p->feature_count && p->feature_get && p->feature_option_get && p->feature_enable &&
           p->feature_set_option;
}

std::string lowered(std::string text) {
    for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

bool contains_lowered(const std::string& text, const char* query) {
    return lowered(text).find(lowered(query)) != std::string::npos;
}

const char* tr(const char* text) { return launcher_i18n_text(text); }

const char* stability_tag(int32_t channel) {
    return tr(channel == 1 ? "EXPERIMENTAL" : channel == 2 ? "DEVELOPER" : "");
}

const char* stability_short_tag(int32_t channel) { return tr(channel == 1 ? "EXP" : "DEV"); }

const char* stability_explanation(int32_t channel) {
    return tr(channel == 1 ? "Works, but has not been validated on this game. Expect rough edges, and turn it off if "
                             "something looks wrong."
                           : "A work-in-progress instrument rather than a player feature. Released builds do not "
                             "include it -- you are seeing it because this is a local build.");
}

void draw_link(const LauncherTheme* th, const char* caption, const char* url) {
    ImGui::TextColored(to_imvec(th->heading), "%s", caption);
    const ImVec2 lo = ImGui::GetItemRectMin(), hi = ImGui::GetItemRectMax();
    ImGui::GetWindowDrawList()->AddLine(ImVec2(lo.x, hi.y), hi, ImGui::GetColorU32(to_imvec(th->heading)));
    if (ImGui::IsItemHovered()) {
        ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
        ImGui::SetTooltip("%s", url);
    }
    if (ImGui::IsItemClicked() && mod_link_openable(url)) SDL_OpenURL(url);
}

void draw_source_link(const LauncherTheme* th, const char* label, const char* url) {
    if (!url[0]) return;
    ImGui::TextColored(to_imvec(th->text_muted), "%s", tr("Source: "));
    ImGui::SameLine(0, 0);
    draw_link(th, label[0] ? label : tr("Project page"), url);
}

void refresh_bios(LauncherModel* m) {
    if (m->uses_bios && launcher_model_has_bios_check(m)) launcher_model_refresh_bios_status(m);
}

void install_button(LauncherModel* m) {
    const KorviLauncherCModProvider* provider = m->mod_provider;
    const char* ext = provider && provider->package_extension && provider->package_extension[0]
                          ? provider->package_extension
                          : ".dozure";
    const std::string caption = std::string(tr("Install")) + " " + ext;
    const bool pressed = ImGui::Button((caption + "###mod_install").c_str());
    launcher_ui_note_item("mod_install");
    launcher_ui_note_item_text("mod_install:caption", caption.c_str());
    if (!pressed) return;
    PickRequest request;
    request.title = tr("Install Mod Package");
    request.patterns = {std::string("*") + ext};
    request.filter_label = provider && provider->package_filter_label && provider->package_filter_label[0]
                               ? provider->package_filter_label
                               : "Vexlan mod package (.dozure)";
    request.on_pick = [m](const char* path) {
        if (!path) return;
        const KorviLauncherCModProvider* p = m->mod_provider;
        if (p && p->install && p->install(p->user, path))
            safe_copy(m->mod_status, sizeof m->mod_status, "Package installed. Changes apply when you press PLAY.");
        else
            mod_note_error(m);
    };
    ui_pick(m, std::move(request));
}

void status_line(const LauncherModel* m, const LauncherTheme* th) {
    if (!m->mod_status[0]) return;
    ImGui::PushTextWrapPos(0);
    ImGui::TextColored(to_imvec(th->warn), "%s", m->mod_status);
    ImGui::PopTextWrapPos();
    launcher_ui_note_item_text("mod_status", m->mod_status);
}

}  // namespace

bool mod_feature_less(const KorviLauncherCModFeature& a, const KorviLauncherCModFeature& b) {
    if (int c = std::strcmp(a.group, b.group)) return c < 0;
    if (int c = std::strcmp(a.name, b.name)) return c < 0;
    if (int c = std::strcmp(a.package_id, b.package_id)) return c < 0;
    return std::strcmp(a.id, b.id) < 0;
}

// Only web pages are handed to the desktop's opener, so a package cannot make the launcher open a local file or
// another program's URL scheme.
bool mod_link_openable(const char* url) {
    return url && (!std::strncmp(url, "https://", 8) || !std::strncmp(url, "http://", 7));
}

std::vector<ModAuthorSegment> mod_author_segments(const char* author, const KorviLauncherCModAuthorLink* links,
                                                  int count) {
    std::vector<ModAuthorSegment> out;
    const std::string text = author ? author : "";
    count = links ? std::clamp(count, 0, 8) : 0;
    size_t pos = 0;
    while (pos < text.size()) {
        int best = -1;
        size_t at = std::string::npos;
        for (int i = 0; i < count; i++) {
            if (!links[i].name[0] || !links[i].url[0]) continue;
            const size_t found = text.find(links[i].name, pos);
            if (found < at) at = found, best = i;  // strictly earlier: on a tie the earlier link stays
        }
        if (best < 0) {
            out.push_back({text.substr(pos), ""});
            break;
        }
        if (at > pos) out.push_back({text.substr(pos, at - pos), ""});
        out.push_back({links[best].name, links[best].url});
        pos = at + std::strlen(links[best].name);
    }
    return out;
}

void draw_linkified_mod_author(const char* author, const KorviLauncherCModAuthorLink* links, int count,
                               const LauncherTheme* th) {
    if (!author || !author[0]) return;
    ImGui::TextColored(to_imvec(th->text_muted), "%s", tr("by: "));
    for (const ModAuthorSegment& s : mod_author_segments(author, links, count)) {
        ImGui::SameLine(0, 0);
        if (s.url.empty()) ImGui::TextColored(to_imvec(th->text_muted), "%s", s.text.c_str());
        else draw_link(th, s.text.c_str(), s.url.c_str());
    }
}

bool mod_text_matches(const char* query, const KorviLauncherCModPackage& package) {
    if (!query || !query[0]) return true;
    return contains_lowered(std::string(package.name) + " " + package.id + " " + package.author + " " +
                                package.description,
                            query);
}

namespace {

bool is_folder_kind(const char* kind) { return !std::strcmp(kind, "folder") || !std::strcmp(kind, "directory"); }

bool has_resource_ops(const KorviLauncherCModProvider* p) {
    return p && p->feature_resource_count && p->feature_resource_get && p->feature_resource_set_path;
}

}  // namespace

void pick_mod_feature_resource(LauncherModel* m, const char* package, const char* feature,
                               const KorviLauncherCModResource& r,
                               std::function<void(const char* path, bool ok)> on_done) {
    if (!m || !m->mod_provider || !m->mod_provider->feature_resource_set_path) return;
    PickRequest request;
    request.kind = is_folder_kind(r.format) ? 2 : 0;
    request.title = r.label;
    if (request.kind == 0) {
        const std::string patterns = r.file_patterns;
        for (size_t start = 0; start <= patterns.size();) {
            const size_t comma = std::min(patterns.find(',', start), patterns.size());
            if (comma > start) request.patterns.push_back(patterns.substr(start, comma - start));
            start = comma + 1;
        }
        request.filter_label = r.file_description;
    }
    request.on_pick = [m, pkg = std::string(package), feat = std::string(feature), id = std::string(r.id),
                       label = std::string(r.label), needs_import = r.needs_import != 0, on_done](const char* path) {
        if (!path) {
            if (on_done) on_done(nullptr, false);
            return;
        }
        const KorviLauncherCModProvider* p = m->mod_provider;
        if (needs_import && p && p->feature_resource_import) {
            // The launcher's job imports the file; the provider's path follows from that job, not from this pick.
            launcher_model_import_mod_resource(m, pkg.c_str(), feat.c_str(), id.c_str(), path);
            if (on_done) on_done(path, false);
            return;
        }
        const bool ok = p && p->feature_resource_set_path && p->feature_resource_set_path(p->user, pkg.c_str(), feat.c_str(),
                                                                             id.c_str(), path);
        if (ok) {
            std::snprintf(m->mod_status, sizeof m->mod_status, "%s verified. Changes apply on PLAY.", label.c_str());
        } else {
            mod_note_error(m);
        }
        if (on_done) on_done(path, ok);
    };
    ui_pick(m, std::move(request));
}

void prompt_missing_mod_resources(LauncherModel* m, const char* package, const char* feature, int first) {
    const KorviLauncherCModProvider* p = m ? m->mod_provider : nullptr;
    if (!has_resource_ops(p)) return;
    const int count = int(p->feature_resource_count(p->user, package, feature));
    for (int i = std::max(first, 0); i < count; i++) {
        KorviLauncherCModResource r{};
        if (!p->feature_resource_get(p->user, package, feature, i, &r) || !r.required || r.path[0]) continue;
        pick_mod_feature_resource(m, package, feature, r,
                                  [m, pkg = std::string(package), feat = std::string(feature), i,
                                   label = std::string(r.label)](const char* path, bool ok) {
                                      if (ok) prompt_missing_mod_resources(m, pkg.c_str(), feat.c_str(), i + 1);
                                      else if (!path)
                                          std::snprintf(m->mod_status, sizeof m->mod_status,
                                                        "%s not selected. Select it under Files before PLAY.",
                                                        label.c_str());
                                  });
        return;
    }
}

void change_mod_feature(LauncherModel* m, const KorviLauncherCModFeature& f, bool enabled) {
    const KorviLauncherCModProvider* p = m->mod_provider;
    if (!p || !p->feature_enable || !launcher_model_can_open_mods(m) || !launcher_mod_feature_listed(p, &f) ||
        !p->feature_enable(p->user, f.package_id, f.id, enabled ? 1 : 0))
        mod_note_error(m);
    else if (enabled)
        prompt_missing_mod_resources(m, f.package_id, f.id, 0);  // what the feature needs from the player, now
    refresh_bios(m);
}

int64_t mod_integer_shown(const char* text, int64_t minimum, int64_t maximum) {
    int64_t value = minimum;
    if (text && text[0]) {
        const char* end = text + std::strlen(text);
        int64_t parsed = 0;
        const auto [stop, error] = std::from_chars(text, end, parsed, 10);
        if (error == std::errc() && stop == end) value = parsed;
    }
    return std::max(std::min(value, maximum), minimum);  // the minimum wins when the two cross
}

int64_t mod_integer_commit(int64_t value, int64_t minimum, int64_t maximum, int64_t step) {
    value = std::max(std::min(value, maximum), minimum);
    // value >= minimum here, so the unsigned difference is exact even across the whole 64-bit range.
    if (step > 1) value -= int64_t((uint64_t(value) - uint64_t(minimum)) % uint64_t(step));
    return value;
}

namespace {

constexpr float kOptionControlX = 260.0f;
constexpr float kOptionControlWidth = 230.0f;

void option_label(const char* label) {
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(label);
    ImGui::SameLine(kOptionControlX);
}

// An integer being edited: the value in the field and the option text it was started from.
struct IntegerEntry {
    int64_t value = 0;
    std::string text;
};

bool draw_mod_integer_option(const KorviLauncherCModOption& o, bool audio_target, char (&value_out)[128]) {
    option_label(o.label);
    const int64_t shown = mod_integer_shown(o.value, o.min, o.max);
    if (audio_target && o.min == 20 && o.max == 180 && o.step == 5) {
        int ms = int(shown);
        ImGui::SetNextItemWidth(kOptionControlWidth);
        if (!draw_audio_buffer_slider("##audio_buffer", &ms)) return false;
        std::snprintf(value_out, sizeof value_out, "%d", ms);
        return true;
    }
    static std::unordered_map<ImGuiID, IntegerEntry> entries;
    const ImGuiID key = ImGui::GetID("##integer");
    IntegerEntry& e = entries[key];
    if (e.text != o.value) {
        e.value = shown;
        e.text = o.value;
    }
    const int64_t step = o.step > 0 ? o.step : 1;
    const float button = ImGui::GetFrameHeight(), gap = ImGui::GetStyle().ItemInnerSpacing.x;
    ImGui::SetNextItemWidth(std::max(1.0f, kOptionControlWidth - 2 * (button + gap)));
    ImGui::InputScalar("##integer", ImGuiDataType_S64, &e.value, nullptr, nullptr, "%lld");
    const bool typing = ImGui::IsItemActive();
    bool commit = ImGui::IsItemDeactivatedAfterEdit();
    ImGui::SameLine(0, gap);
    if (ImGui::Button("-", ImVec2(button, button)) && !typing) {
        e.value = e.value < INT64_MIN + step ? INT64_MIN : e.value - step;
        commit = true;
    }
    ImGui::SameLine(0, gap);
    if (ImGui::Button("+", ImVec2(button, button)) && !typing) {
        e.value = e.value > INT64_MAX - step ? INT64_MAX : e.value + step;
        commit = true;
    }
    if (!commit) return false;
    e.value = mod_integer_commit(e.value, o.min, o.max, o.step);
    std::snprintf(value_out, sizeof value_out, "%lld", static_cast<long long>(e.value));
    e.text = value_out;
    return true;
}

// One text buffer serves every text option; the field being typed in owns it, the others refill it each frame.
bool draw_mod_text_option(const KorviLauncherCModOption& o, char (&value_out)[128]) {
    static char buffer[128];
    static ImGuiID owner = 0;
    option_label(o.label);
    const ImGuiID id = ImGui::GetID("##text");
    if (owner != id) std::snprintf(buffer, sizeof buffer, "%s", o.value);
    ImGui::SetNextItemWidth(kOptionControlWidth);
    ImGui::InputText("##text", buffer, sizeof buffer);
    if (ImGui::IsItemActivated()) owner = id;
    bool changed = false;
    if (ImGui::IsItemDeactivatedAfterEdit()) {
        std::snprintf(value_out, sizeof value_out, "%s", buffer);
        changed = true;
    }
    if (ImGui::IsItemDeactivated() && owner == id) owner = 0;
    return changed;
}

// One option row; a change goes to `send` with the new value text. True when a change was sent.
template <typename Send, typename Choice>
bool draw_option_row(const KorviLauncherCModOption& o, bool audio_target, bool honour_disabled, Send send,
                     Choice choice_at) {
    const bool disabled = honour_disabled && o.disabled;
    ImGui::PushID(o.id);
    ImGui::BeginDisabled(disabled);
    char value[128];
    std::snprintf(value, sizeof value, "%s", o.value);
    bool changed = false;
    switch (o.type) {
    case 0: {
        bool on = !std::strcmp(o.value, "true");
        if (ImGui::Checkbox(o.label, &on)) {
            std::snprintf(value, sizeof value, "%s", on ? "true" : "false");
            changed = true;
        }
        break;
    }
    case 1: {
        std::vector<KorviLauncherCModChoice> choices;
        const char* preview = nullptr;
        for (int i = 0; i < o.choice_count; i++) {
            KorviLauncherCModChoice c{};
            if (choice_at(i, &c)) choices.push_back(c);
        }
        for (const KorviLauncherCModChoice& c : choices)
            if (!preview && !std::strcmp(c.value, o.value)) preview = c.label[0] ? c.label : c.value;
        if (!preview) preview = o.value;  // a value the choices do not list shows as it stands
        option_label(o.label);
        ImGui::SetNextItemWidth(kOptionControlWidth);
        if (ImGui::BeginCombo("##choice", preview)) {
            for (const KorviLauncherCModChoice& c : choices) {
                const bool current = !std::strcmp(c.value, o.value);
                if (ImGui::Selectable(c.label, current)) {
                    std::snprintf(value, sizeof value, "%s", c.value);
                    changed = true;
                }
                if (current) ImGui::SetItemDefaultFocus();
            }
            ImGui::EndCombo();
        }
        launcher_ui_note_item_text((std::string("mod_option:") + o.id).c_str(), preview);
        break;
    }
    case 3: changed = draw_mod_text_option(o, value); break;
    default: changed = draw_mod_integer_option(o, audio_target, value); break;
    }
    if (o.type != 1) launcher_ui_note_item((std::string("mod_option:") + o.id).c_str());
    if (o.description[0] && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
        ImGui::BeginTooltip();
        ImGui::PushTextWrapPos(420);
        ImGui::TextUnformatted(o.description);
        ImGui::PopTextWrapPos();
        ImGui::EndTooltip();
    }
    ImGui::EndDisabled();
    ImGui::PopID();
    changed = changed && !disabled;
    if (changed) send(value);
    return changed;
}

}  // namespace

void draw_mod_feature_option(LauncherModel* m, const KorviLauncherCModFeature& f, const KorviLauncherCModOption& o) {
    const KorviLauncherCModProvider* p = m->mod_provider;
    const bool audio_target = !std::strcmp(f.package_id, "psx.audio.low-latency") &&
                              !std::strcmp(f.id, "low-latency-audio") && !std::strcmp(o.id, "target_ms");
    draw_option_row(
        o, audio_target, true,
        [&](const char* value) {
            if (!p->feature_set_option(p->user, f.package_id, f.id, o.id, value)) mod_note_error(m);
            refresh_bios(m);
        },
        [&](int i, KorviLauncherCModChoice* c) {
            return p->feature_choice_get && p->feature_choice_get(p->user, f.package_id, f.id, o.id, i, c);
        });
}

namespace {

// The files and folders a feature needs from the player: each with its state, a chooser and, when optional, a
// way back to none.
void draw_feature_files(LauncherModel* m, const LauncherTheme* th, const KorviLauncherCModFeature& f) {
    const KorviLauncherCModProvider* p = m->mod_provider;
    if (!has_resource_ops(p)) return;
    const int count = int(p->feature_resource_count(p->user, f.package_id, f.id));
    if (count <= 0) return;
    ImGui::Spacing();
    ImGui::TextColored(to_imvec(th->accent), "Files");
    ImGui::Separator();
    for (int i = 0; i < count; i++) {
        KorviLauncherCModResource r{};
        if (!p->feature_resource_get(p->user, f.package_id, f.id, i, &r)) continue;
        ImGui::PushID(r.id);
        ImGui::Text("%s%s", r.label, r.required ? "" : " (optional)");
        ImGui::PushTextWrapPos(0);
        if (r.description[0]) ImGui::TextUnformatted(r.description);
        const bool pack = !std::strcmp(r.file_description, "HD texture pack");
        LauncherColor colour = th->text_muted;
        if (r.present) colour = pack ? LauncherColor{0.25f, 0.80f, 0.35f, 1.0f} : th->heading;
        else if (!std::strncmp(r.status, "Not installed", 13) || !std::strncmp(r.status, "No texture pack installed", 25))
            colour = th->text_muted;
        else if (r.required || r.path[0])
            colour = th->warn;
        const char* status = r.status[0] ? r.status : "Not selected";
        ImGui::TextColored(to_imvec(colour), "%s", status);
        launcher_ui_note_item_text((std::string("mod_resource_status:") + r.id).c_str(), status);
        ImGui::PopTextWrapPos();
        if (r.path[0]) {
            const char* slash = std::max(std::strrchr(r.path, '/'), std::strrchr(r.path, '\\'));
            ImGui::TextColored(to_imvec(th->text_muted), "%s", slash ? slash + 1 : r.path);
            if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", r.path);
        }
        const bool folder = is_folder_kind(r.format);
        const char* choose = pack     ? "Select Texture Pack Folder"
                             : folder ? (r.path[0] ? "Change folder" : "Select folder")
                                      : (r.path[0] ? "Change file" : "Select file");
        if (ImGui::Button(choose)) pick_mod_feature_resource(m, f.package_id, f.id, r, nullptr);
        launcher_ui_note_item((std::string("mod_resource_pick:") + r.id).c_str());
        if (!r.required && r.path[0]) {
            ImGui::SameLine();
            if (ImGui::Button("Clear selection")) {
                if (p->feature_resource_set_path(p->user, f.package_id, f.id, r.id, ""))
                    std::snprintf(m->mod_status, sizeof m->mod_status, "%s selection cleared. Changes apply on PLAY.",
                                  r.label);
                else
                    mod_note_error(m);
            }
            launcher_ui_note_item((std::string("mod_resource_clear:") + r.id).c_str());
        }
        if (folder && r.path[0]) {
            ImGui::SameLine();
            if (ImGui::Button("Open folder")) {
                std::string url, error;
                if (launcher_directory_url(r.path, &url, &error)) {
                    if (SDL_OpenURL(url.c_str()) == 0) {
                        std::snprintf(m->mod_status, sizeof m->mod_status, "%s opened.", r.label);
                    } else {
                        const char* why = SDL_GetError();
                        error = why && why[0] ? why : "The system folder opener failed.";
                    }
                }
                if (!error.empty())
                    std::snprintf(m->mod_status, sizeof m->mod_status, "Could not open folder: %s", error.c_str());
            }
        }
        ImGui::PopID();
        ImGui::Spacing();
    }
}

void draw_feature_camera_block(LauncherModel* m, const LauncherTheme* th, const KorviLauncherCModFeature& f) {
    ImGui::Separator();
    ImGui::Spacing();
    ImGui::TextColored(to_imvec(th->accent), "%s", tr("3D camera controls"));
    ImGui::PushTextWrapPos(0);
    const char* note = f.enabled ? tr("This mod adds live camera input. Review the current right-stick and keyboard "
                                      "bindings before playing.")
                                 : tr("Enable this feature to expose its camera bindings on the Controller page.");
    ImGui::TextUnformatted(note);
    launcher_ui_note_item_text("mod_camera_note", note);
    ImGui::PopTextWrapPos();
    if (f.enabled) {
        if (ImGui::Button(tr("Review Camera Bindings"))) launcher_model_open_config(m, 0);
        launcher_ui_note_item("mod_review_camera");
    }
    ImGui::Spacing();
}

void draw_feature_diagnostics(const KorviLauncherCModProvider* p, const LauncherTheme* th,
                              const KorviLauncherCModFeature& f) {
    const uint32_t count = p->diagnostic_count && p->diagnostic_get ? p->diagnostic_count(p->user, f.package_id, f.id)
                                                                    : 0;
    if (count == 0) return;
    ImGui::Spacing();
    ImGui::TextColored(to_imvec(th->accent), "%s", tr("Validation"));
    ImGui::Separator();
    for (uint32_t i = 0; i < count; i++) {
        KorviLauncherCModDiagnostic d{};
        if (!p->diagnostic_get(p->user, f.package_id, f.id, int(i), &d)) continue;
        ImGui::PushID(int(i));
        ImGui::TextColored(to_imvec(d.severity == 2 ? th->warn : th->text_muted), "%s", d.message);
        if (d.location[0]) ImGui::TextColored(to_imvec(th->text_muted), tr("Resource: %s"), d.location);
        if (d.other_feature[0]) {
            char line[320];
            std::snprintf(line, sizeof line, tr("Also involved: %s%s%s"), d.other_package,
                          d.other_package[0] ? " / " : "", d.other_feature);
            ImGui::TextColored(to_imvec(th->text_muted), "%s", line);
            launcher_ui_note_item_text("mod_diagnostic_also", line);
        }
        ImGui::PopID();
    }
}

void draw_feature_detail(LauncherModel* m, const LauncherTheme* th, const KorviLauncherCModFeature& f) {
    const KorviLauncherCModProvider* p = m->mod_provider;
    ImGui::TextColored(to_imvec(th->heading), "%s", f.name);
    if (m->quick_controls && p->feature_set_quick) {
        bool quick = f.quick != 0;
        if (ImGui::Checkbox(tr("Show in Quick Mods"), &quick) &&
            !p->feature_set_quick(p->user, f.package_id, f.id, quick))
            mod_note_error(m);
        launcher_ui_note_item("mod_show_quick");
    }
    if (f.channel == 1 || f.channel == 2) {
        ImGui::SameLine();
        ImGui::TextColored(to_imvec(f.channel == 1 ? th->warn : th->heading), "%s", stability_tag(f.channel));
    }
    if (f.group[0]) {
        ImGui::SameLine();
        ImGui::TextColored(to_imvec(th->text_muted), "%s", f.group);
    }
    ImGui::TextColored(to_imvec(th->text_muted), "%s %s%s%s", tr("From"),
                       f.package_name[0] ? f.package_name : f.package_id, f.version[0] ? " " : "", f.version);
    draw_linkified_mod_author(f.author, f.author_links, f.author_link_count, th);
    draw_source_link(th, f.source_name, f.source_url);
    ImGui::PushTextWrapPos(0);
    if (f.channel == 1 || f.channel == 2) {
        ImGui::TextColored(to_imvec(f.channel == 1 ? th->warn : th->heading), "%s", stability_explanation(f.channel));
        ImGui::Spacing();
    }
    if (f.description[0]) {
        ImGui::TextUnformatted(f.description);
        ImGui::Spacing();
    }
    ImGui::PopTextWrapPos();
    if (f.camera_controls) draw_feature_camera_block(m, th, f);
    draw_feature_files(m, th, f);
    if (f.conflict[0]) {
        ImGui::Spacing();
        ImGui::PushTextWrapPos(0);
        ImGui::TextColored(to_imvec(f.has_conflict ? th->warn : th->text_muted), "%s", f.conflict);
        ImGui::PopTextWrapPos();
    }
    draw_feature_diagnostics(p, th, f);
    if (f.option_count <= 0) return;
    ImGui::Spacing();
    ImGui::Separator();
    std::string section;
    for (int i = 0; i < f.option_count; i++) {
        KorviLauncherCModOption o{};
        if (!p->feature_option_get(p->user, f.package_id, f.id, i, &o)) continue;
        if (section != o.group) {
            section = o.group;
            ImGui::Spacing();
            ImGui::TextColored(to_imvec(th->accent), "%s", o.group[0] ? o.group : tr("Configuration"));
            ImGui::Separator();
        }
        draw_mod_feature_option(m, f, o);
    }
}

// Switches every listed feature off; when one refuses, the ones already switched go back on and the provider's
// reason is shown, so the selection is never left half changed.
void disable_all_features(LauncherModel* m) {
    const KorviLauncherCModProvider* p = m->mod_provider;
    if (!p || !p->feature_count || !p->feature_get || !p->feature_enable) return;
    std::vector<KorviLauncherCModFeature> snapshot(p->feature_count(p->user));
    for (size_t i = 0; i < snapshot.size(); i++)
        if (!p->feature_get(p->user, int(i), &snapshot[i])) {
            mod_note_error(m);
            return;
        }
    std::vector<const KorviLauncherCModFeature*> switched;
    for (const KorviLauncherCModFeature& f : snapshot) {
        if (!f.enabled || launcher_mod_feature_concealed(p, &f)) continue;
        if (p->feature_enable(p->user, f.package_id, f.id, 0)) {
            switched.push_back(&f);
            continue;
        }
        const char* reason = p->error ? p->error(p->user) : nullptr;
        const std::string kept = reason ? reason : "";
        for (auto it = switched.rbegin(); it != switched.rend(); ++it)
            p->feature_enable(p->user, (*it)->package_id, (*it)->id, 1);
        if (kept.empty()) mod_note_error(m);
        else safe_copy(m->mod_status, sizeof m->mod_status, kept.c_str());
        return;
    }
    refresh_bios(m);
    safe_copy(m->mod_status, sizeof m->mod_status, "All mod features disabled. Changes apply on PLAY.");
}

}  // namespace

void draw_mod_features(LauncherModel* m, const LauncherTheme* th) {
    KorviLauncherCModProvider* p = m ? m->mod_provider : nullptr;
    if (!m || launcher_model_setup_in_progress(m) || !has_feature_ops(p)) return;
    install_button(m);
    ImGui::SameLine();
    if (ImGui::Button(tr("Disable all"))) disable_all_features(m);
    launcher_ui_note_item("mod_disable_all");
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("Disable every installed mod feature");
    ImGui::SameLine();
    ImGui::SetNextItemWidth(300);
    ImGui::InputTextWithHint("##mod_search", "Search features, groups, packages...", m->mod_search,
                             sizeof m->mod_search);
    status_line(m, th);
    ImGui::Spacing();

    const int count = int(p->feature_count(p->user));
    if (count <= 0) m->mod_selected_feature = 0;
    else if (m->mod_selected_feature >= count) m->mod_selected_feature = count - 1;
    std::vector<ModFeatureListItem> rows;
    int listed = 0, first_listed = -1;
    bool selected_listed = false;
    for (int i = 0; i < count; i++) {
        ModFeatureListItem item{};
        item.index = i;
        if (!p->feature_get(p->user, i, &item.feature) || !launcher_mod_feature_listed(p, &item.feature)) continue;
        listed++;
        if (first_listed < 0) first_listed = i;
        if (i == m->mod_selected_feature) selected_listed = true;
        if (m->mod_search[0]) {
            const KorviLauncherCModFeature& f = item.feature;
            std::string text = std::string(f.name) + " " + f.id + " " + f.group + " " + f.author + " " +
                               f.description + " " + f.package_name + " " + f.package_id + " " + f.conflict;
            if (f.channel == 1 || f.channel == 2) text += std::string(" ") + stability_tag(f.channel);
            if (!contains_lowered(text, m->mod_search)) continue;
        }
        rows.push_back(item);
    }
    std::stable_sort(rows.begin(), rows.end(), [](const ModFeatureListItem& a, const ModFeatureListItem& b) {
        return mod_feature_less(a.feature, b.feature);
    });
    if (listed > 0 && !selected_listed) m->mod_selected_feature = rows.empty() ? first_listed : rows.front().index;

    ImGui::BeginChild("##mod_feature_list", ImVec2(330, 0), true);
    if (rows.empty())
        ImGui::TextColored(to_imvec(th->text_muted), "%s", listed ? "No matching features." : "No mod features installed.");
    bool group_open = false;
    for (size_t r = 0; r < rows.size(); r++) {
        const KorviLauncherCModFeature& f = rows[r].feature;
        if (r == 0 || std::strcmp(f.group, rows[r - 1].feature.group) != 0) {
            if (m->mod_search[0]) ImGui::SetNextItemOpen(true);
            char header[2 * sizeof f.group + 2];  // "<group>##<group>"
            std::snprintf(header, sizeof header, "%s##%s", f.group[0] ? f.group : "General", f.group[0] ? f.group : "general");
            group_open = ImGui::CollapsingHeader(header, ImGuiTreeNodeFlags_DefaultOpen);
        }
        if (!group_open) continue;
        ImGui::PushID(f.package_id);
        ImGui::PushID(f.id);
        bool on = f.enabled != 0;
        if (ImGui::Checkbox("##enabled", &on)) change_mod_feature(m, f, on);
        char note[sizeof "mod_feature:" + sizeof f.id];
        std::snprintf(note, sizeof note, "mod_feature:%s", f.id);
        launcher_ui_note_item(note);
        if (ImGui::IsItemHovered())
            ImGui::SetTooltip("%s %s\n%s%s%s", tr(f.enabled ? "Disable" : "Enable"), f.name, f.description,
                              f.conflict[0] ? "\n" : "", f.conflict);
        if (f.has_conflict) {
            ImGui::SameLine();
            ImGui::TextColored(to_imvec(th->warn), "!");
        }
        if (f.has_conflict && f.conflict[0] && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", f.conflict);
        if (f.channel == 1 || f.channel == 2) {
            ImGui::SameLine();
            ImGui::TextColored(to_imvec(f.channel == 1 ? th->warn : th->heading), "%s", stability_short_tag(f.channel));
            if (ImGui::IsItemHovered())
                ImGui::SetTooltip("%s\n%s", stability_tag(f.channel), stability_explanation(f.channel));
        }
        ImGui::SameLine();
        char caption[320];
        std::snprintf(caption, sizeof caption, "%s\n%s%s%s", f.name, f.package_name[0] ? f.package_name : f.package_id,
                      f.version[0] ? "  " : "", f.version);
        if (ImGui::Selectable(caption, rows[r].index == m->mod_selected_feature, 0, ImVec2(0, 44)))
            m->mod_selected_feature = rows[r].index;
        ImGui::PopID();
        ImGui::PopID();
    }
    ImGui::EndChild();
    ImGui::SameLine();
    ImGui::BeginChild("##mod_feature_detail", ImVec2(0, 0), true);
    KorviLauncherCModFeature selected{};
    if (listed == 0 || !p->feature_get(p->user, m->mod_selected_feature, &selected) ||
        !launcher_mod_feature_listed(p, &selected))
        ImGui::TextColored(to_imvec(th->text_muted), "Install or select a feature to configure it.");
    else
        draw_feature_detail(m, th, selected);
    ImGui::EndChild();
}

namespace {

// A provider without feature operations is edited package by package: the package's switch and its own options.
void draw_package_options(LauncherModel* m, const LauncherTheme* th, const KorviLauncherCModPackage& pkg) {
    const KorviLauncherCModProvider* p = m->mod_provider;
    if (!p->option_get) return;
    std::string section;
    for (int i = 0; i < pkg.option_count; i++) {
        KorviLauncherCModOption o{};
        if (!p->option_get(p->user, pkg.id, i, &o)) continue;
        if (m->mod_search[0]) {
            KorviLauncherCModPackage probe = pkg;
            std::snprintf(probe.name, sizeof probe.name, "%s", o.label);
            if (std::snprintf(probe.description, sizeof probe.description, "%s %s", o.description, o.group) < 0) continue;
            if (!mod_text_matches(m->mod_search, probe)) continue;
        }
        if (section != o.group) {
            section = o.group;
            ImGui::Spacing();
            ImGui::TextColored(to_imvec(th->accent), "%s", o.group[0] ? o.group : "General");
            ImGui::Separator();
        }
        draw_option_row(
            o, false, false,
            [&](const char* value) {
                if (!p->set_option || !p->set_option(p->user, pkg.id, o.id, value)) mod_note_error(m);
                refresh_bios(m);
            },
            [&](int index, KorviLauncherCModChoice* c) {
                return p->choice_get && p->choice_get(p->user, pkg.id, o.id, index, c);
            });
    }
}

}  // namespace

void draw_mod_packages(LauncherModel* m, const LauncherTheme* th) {
    KorviLauncherCModProvider* p = m ? m->mod_provider : nullptr;
    if (!m || launcher_model_setup_in_progress(m) || !p || !p->package_count || !p->package_get) return;
    const bool package_mode = !has_feature_ops(p);
    static int32_t selected = 0;
    install_button(m);
    ImGui::SameLine();
    ImGui::SetNextItemWidth(300);
    ImGui::InputTextWithHint("##mod_search", "Search mods and options...", m->mod_search, sizeof m->mod_search);
    if (m->mod_status[0]) ImGui::SameLine();
    status_line(m, th);
    ImGui::Spacing();
    const int count = int(p->package_count(p->user));
    int first_listed = -1;
    bool selected_listed = false, shown = false;
    ImGui::BeginChild("##mod_list", ImVec2(300, 0), true);
    for (int i = 0; i < count; i++) {
        KorviLauncherCModPackage pkg{};
        if (!p->package_get(p->user, i, &pkg) || !launcher_mod_package_listed(p, pkg.id)) continue;
        if (first_listed < 0) first_listed = i;
        if (i == selected) selected_listed = true;
        if (!mod_text_matches(m->mod_search, pkg)) continue;
        shown = true;
        ImGui::PushID(i);
        char caption[196];
        if (package_mode)
            std::snprintf(caption, sizeof caption, "%s\n%s  %s", pkg.name, pkg.version,
                          pkg.has_enabled_feature ? "[enabled]" : "[disabled]");
        else
            std::snprintf(caption, sizeof caption, "%s\n%s", pkg.name, pkg.version);
        if (ImGui::Selectable(caption, i == selected, 0, ImVec2(0, 52))) selected = i;
        if (pkg.has_issue) {
            ImGui::TextColored(to_imvec(th->warn), "%s", pkg.issue);
            launcher_ui_note_item_text((std::string("mod_package_issue:") + pkg.id).c_str(), pkg.issue);
        }
        ImGui::PopID();
    }
    if (!shown) ImGui::TextColored(to_imvec(th->text_muted), "No matching packages.");
    if (first_listed >= 0 && !selected_listed) selected = first_listed;
    ImGui::EndChild();
    ImGui::SameLine();
    ImGui::BeginChild("##mod_detail", ImVec2(0, 0), true);
    KorviLauncherCModPackage pkg{};
    if (!p->package_get(p->user, selected, &pkg) || !launcher_mod_package_listed(p, pkg.id)) {
        ImGui::TextColored(to_imvec(th->text_muted), "Install or select a package to configure it.");
        ImGui::EndChild();
        return;
    }
    ImGui::TextColored(to_imvec(th->heading), "%s", pkg.name);
    ImGui::SameLine();
    ImGui::TextColored(to_imvec(th->text_muted), "%s", pkg.version);
    draw_linkified_mod_author(pkg.author, pkg.author_links, pkg.author_link_count, th);
    if (pkg.description[0]) {
        ImGui::PushTextWrapPos(0);
        ImGui::TextUnformatted(pkg.description);
        ImGui::PopTextWrapPos();
    }
    draw_source_link(th, pkg.source_name, pkg.source_url);
    if (pkg.license[0]) ImGui::TextColored(to_imvec(th->text_muted), "License: %s", pkg.license);
    ImGui::Spacing();
    if (package_mode) {
        bool on = pkg.has_enabled_feature != 0;
        if (ImGui::Checkbox(tr("Enabled"), &on)) {
            if (!p->enable || !p->enable(p->user, pkg.id, on ? 1 : 0)) mod_note_error(m);
            refresh_bios(m);
        }
        launcher_ui_note_item("mod_package_enabled");
    }
    if (p->version_count && p->version_get && p->select && p->version_count(p->user, pkg.id) > 1) {
        ImGui::SetNextItemWidth(170);
        if (ImGui::BeginCombo("##mod_version", pkg.version)) {
            const int versions = int(p->version_count(p->user, pkg.id));
            for (int v = 0; v < versions; v++) {
                KorviLauncherCModVersion ver{};
                if (!p->version_get(p->user, pkg.id, v, &ver)) continue;
                if (ImGui::Selectable(ver.version, ver.selected != 0) && !p->select(p->user, pkg.id, ver.version))
                    mod_note_error(m);
            }
            ImGui::EndCombo();
        }
        if (ImGui::IsItemHovered()) ImGui::SetTooltip("Select an installed version (rollback)");
    }
    if (pkg.removable) {
        ImGui::SameLine();
        if (ImGui::Button("Remove")) ImGui::OpenPopup("Remove mod package?");
    }
    if (ImGui::BeginPopupModal("Remove mod package?", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
        ImGui::Text("Remove %s %s from this installation?", pkg.name, pkg.version);
        if (ImGui::Button(tr("Cancel"), ImVec2(110, 0))) ImGui::CloseCurrentPopup();
        ImGui::SameLine();
        if (ImGui::Button("Remove", ImVec2(110, 0))) {
            if (!p->remove || !p->remove(p->user, pkg.id, pkg.version)) mod_note_error(m);
            else if (selected > 0) selected--;
            ImGui::CloseCurrentPopup();
        }
        ImGui::EndPopup();
    }
    ImGui::Separator();
    if (package_mode) draw_package_options(m, th, pkg);
    ImGui::EndChild();
}

void draw_rom_patch_block(LauncherModel* m, const LauncherTheme* th) {
    ImGui::BeginChild("##rom_patch", ImVec2(0, 170), true);
    section_heading(th, "ROM PATCH");
    bool on = m->settings.rom_patch_enabled != 0;
    if (ImGui::Checkbox("Enable ROM patch", &on)) launcher_model_toggle_rom_patch(m);
    launcher_ui_note_item("rom_patch_enable");
    ImGui::SameLine(std::max(ImGui::GetCursorPosX(), ImGui::GetContentRegionAvail().x - 95 - 70 - 8));
    if (ImGui::Button("Browse...", ImVec2(95, 28))) {
        PickRequest request;
        request.title = "Select ROM patch";
        request.patterns = {"*.ips", "*.ips32", "*.bps"};
        request.filter_label = "ROM patches";
        request.on_pick = [m](const char* path) {
            if (path) launcher_model_set_rom_patch(m, path);
        };
        ui_pick(m, std::move(request));
    }
    launcher_ui_note_item("rom_patch_browse");
    ImGui::SameLine(0, 8);
    const bool chosen = m->settings.rom_patch_path[0] != 0;
    ImGui::BeginDisabled(!chosen);
    if (ImGui::Button("Clear", ImVec2(70, 28))) launcher_model_clear_rom_patch(m);
    ImGui::EndDisabled();
    launcher_ui_note_item("rom_patch_clear");
    const char* shown = chosen ? m->settings.rom_patch_path : "No patch selected";
    ImGui::TextColored(to_imvec(th->text_muted), "%s", elide_left(shown, ImGui::GetContentRegionAvail().x).c_str());
    launcher_ui_note_item_text("rom_patch_path", shown);
    if (chosen && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", m->settings.rom_patch_path);
    if (m->rom_patch_message[0]) {
        ImGui::PushTextWrapPos(0);
        ImGui::TextColored(to_imvec(th->accent), "%s", m->rom_patch_message);
        ImGui::PopTextWrapPos();
    }
    ImGui::EndChild();
}

void draw_mods_page(LauncherModel* m, const LauncherTheme* th) {
    // Games that take patch files choose one above the mods.
    if (m->offer_rom_patch) {
        draw_rom_patch_block(m, th);
        if (m->mod_provider) ImGui::Dummy(ImVec2(0, 8));
    }
    if (!m->mod_provider) {
        if (m->offer_rom_patch) return;
        ImGui::TextColored(to_imvec(th->text_muted), "This game offers no mods.");
        return;
    }
    if (ImGui::RadioButton("Features", !m->mod_show_packages)) m->mod_show_packages = 0;
    ImGui::SameLine();
    if (ImGui::RadioButton("Installed packages", m->mod_show_packages != 0)) m->mod_show_packages = 1;
    const KorviLauncherCModProvider* p = m->mod_provider;
    if (!m->mod_show_packages && has_feature_ops(p)) draw_mod_features(m, th);
    else if (p->package_count && p->package_get) draw_mod_packages(m, th);
    else status_line(m, th);  // a provider that lists nothing still says why the last launch stopped
}

void draw_quick_mods(LauncherModel* m, const LauncherTheme* th) {
    eyebrow_tracked("Quick Mods");
    const KorviLauncherCModProvider* p = m ? m->mod_provider : nullptr;
    if (!p || !p->feature_count || !p->feature_get || !p->feature_enable) return;
    std::vector<KorviLauncherCModFeature> quick;
    const int count = int(p->feature_count(p->user));
    for (int i = 0; i < count; i++) {
        KorviLauncherCModFeature f{};
        if (p->feature_get(p->user, i, &f) && f.quick && launcher_mod_feature_listed(p, &f)) quick.push_back(f);
    }
    std::stable_sort(quick.begin(), quick.end(), mod_feature_less);
    if (quick.empty()) return;
    ImGui::BeginDisabled(!launcher_model_can_open_mods(m));
    ImGui::BeginChild("##quick_mod_list", ImVec2(0, 0), false);
    for (const KorviLauncherCModFeature& f : quick) {
        ImGui::PushID(f.package_id);
        ImGui::PushID(f.id);
        bool on = f.enabled != 0;
        bool changed = ImGui::Checkbox("##enabled", &on);
        std::string note = std::string("quick_mod:") + f.id;
        launcher_ui_note_item(note.c_str());
        bool hovered = ImGui::IsItemHovered();
        ImGui::SameLine();
        ImGui::PushTextWrapPos(0);
        ImGui::TextUnformatted(f.name);
        ImGui::PopTextWrapPos();
        if (ImGui::IsItemClicked()) {
            on = !on;
            changed = true;
        }
        hovered = hovered || ImGui::IsItemHovered();
        if (changed) change_mod_feature(m, f, on);
        // The issue note, else the outcome of the last change.
        if (hovered && f.has_conflict && f.conflict[0]) ImGui::SetTooltip("%s", f.conflict);
        else if (hovered && m->mod_status[0]) ImGui::SetTooltip("%s", m->mod_status);
        ImGui::PopID();
        ImGui::PopID();
    }
    ImGui::EndChild();
    ImGui::EndDisabled();
}

int audio_buffer_position(int value_ms) {
    if (value_ms < 20) return 0;
    if (value_ms > 180) return 32;
    return (value_ms - 20) / 5;
}

const char* audio_buffer_category(int value_ms) {
    if (value_ms == 20) return "Experimental / Unstable";
    if (value_ms == 70) return "Recommended";
    return value_ms < 70 ? "Experimental" : "More reserve";
}

bool draw_audio_buffer_slider(const char* id, int* value_ms) {
    ImGui::PushID(id);
    int position = audio_buffer_position(*value_ms);
    char text[96];
    std::snprintf(text, sizeof text, "%d ms - %s", *value_ms, audio_buffer_category(*value_ms));
    bool changed = ImGui::SliderInt(id, &position, 0, 32, text, ImGuiSliderFlags_AlwaysClamp | ImGuiSliderFlags_NoInput);
    if (changed) *value_ms = position * 5 + 20;
    launcher_ui_note_item("audio_buffer");
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
        ImGui::SetTooltip("20-180 ms target in 5 ms steps. Next game start only. 70 ms: Recommended/default. Below "
                          "70 ms: Experimental; 20 ms: unstable. Above 70 ms: more buffer reserve. This is not "
                          "measured speaker latency.");
    if (ImGui::SmallButton("Reset to Defaults")) {
        *value_ms = 70;
        changed = true;
    }
    launcher_ui_note_item("audio_buffer_reset");
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
        ImGui::SetTooltip("Reset Audio Buffer to 70 ms. Applies at the next game start; other settings are unchanged.");
    ImGui::PopID();
    return changed;
}

void draw_audio_buffer_setting(LauncherModel* m, const LauncherTheme* th) {
    const KorviLauncherCModProvider* p = m->mod_provider;
    if (!p || !p->feature_count || !p->feature_get || !p->feature_option_get || !p->feature_set_option) return;
    const int count = int(p->feature_count(p->user));
    KorviLauncherCModFeature f{};
    bool found = false;
    for (int i = 0; i < count && !found; i++)
        found = p->feature_get(p->user, i, &f) && !std::strcmp(f.package_id, "psx.audio.low-latency") &&
                !std::strcmp(f.id, "low-latency-audio") && launcher_mod_feature_listed(p, &f);
    if (!found) return;
    ImGui::PushID("audio_buffer_settings");
    ImGui::BeginDisabled(!launcher_model_can_open_mods(m) || !f.enabled);
    for (int i = 0; i < f.option_count; i++) {
        KorviLauncherCModOption o{};
        if (!p->feature_option_get(p->user, f.package_id, f.id, i, &o)) continue;
        if (!std::strcmp(o.id, "target_ms") && o.min == 20 && o.max == 180 && o.step == 5) {
            ImGui::BeginDisabled(o.disabled != 0);
            settings_label(th, "Audio Buffer");
            ImGui::SetNextItemWidth(150);
            int value = int(std::strtol(o.value, nullptr, 10));
            if (draw_audio_buffer_slider("##buffer", &value) && !o.disabled) {
                char text[16];
                std::snprintf(text, sizeof text, "%d", value);
                if (!p->feature_set_option(p->user, f.package_id, f.id, o.id, text)) mod_note_error(m);
            }
            ImGui::EndDisabled();
        } else if (!std::strcmp(o.id, "diagnostics")) {
            draw_mod_feature_option(m, f, o);
        }
    }
    ImGui::TextDisabled("Applies at next game start.");
    ImGui::EndDisabled();
    ImGui::PopID();
}
