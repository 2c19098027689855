// The launcher's frame loop and pages on Dear ImGui: header, dashboard with the game panel, settings (display,
// audio, system), footer with Play, and the modals.
#include <imgui.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "launcher/launcher_ui.h"
#include "launcher/launcher_ui_kit.h"

namespace {

const LauncherTheme* g_th;
float s_play_rect[4];

constexpr float kFooterHeight = 92.0f;
const char* const kDiscPatterns[] = {"*.cue", "*.bin", "*.img", "*.iso", "*.car", "*.chd"};
const char* const kBiosPatterns[] = {"*.bin", "*.rom"};

LauncherColor rgb(uint32_t hex, float alpha = 1.0f) {
    return {float((hex >> 16) & 0xFF) / 255.0f, float((hex >> 8) & 0xFF) / 255.0f, float(hex & 0xFF) / 255.0f, alpha};
}

uint32_t clear_color(const LauncherTheme* th) {
    return uint32_t(th->bg.r * 255.0f) << 16 | uint32_t(th->bg.g * 255.0f) << 8 | uint32_t(th->bg.b * 255.0f);
}

void apply_style(const LauncherTheme* th) {
    ImGuiStyle& style = ImGui::GetStyle();
    style.WindowRounding = th->rounding;
    style.ChildRounding = th->rounding;
    style.FrameRounding = th->frame_rounding;
    style.WindowBorderSize = 0;
    style.ChildBorderSize = th->border_size;
    style.ItemSpacing = ImVec2(th->space_sm, th->space_sm);
    ImVec4* c = style.Colors;
    c[ImGuiCol_WindowBg] = to_imvec(th->bg);
    c[ImGuiCol_ChildBg] = c[ImGuiCol_PopupBg] = c[ImGuiCol_ScrollbarBg] = to_imvec(th->panel);
    c[ImGuiCol_FrameBg] = c[ImGuiCol_Button] = to_imvec(th->control);
    c[ImGuiCol_FrameBgHovered] = c[ImGuiCol_FrameBgActive] = c[ImGuiCol_ButtonHovered] = c[ImGuiCol_Header] =
        c[ImGuiCol_HeaderHovered] = c[ImGuiCol_ScrollbarGrabHovered] = to_imvec(th->control_hover);
    c[ImGuiCol_Border] = c[ImGuiCol_ScrollbarGrab] = c[ImGuiCol_Separator] = to_imvec(th->border);
    c[ImGuiCol_CheckMark] = c[ImGuiCol_ButtonActive] = c[ImGuiCol_HeaderActive] = to_imvec(th->accent);
    c[ImGuiCol_Text] = to_imvec(th->text);
    c[ImGuiCol_TextDisabled] = to_imvec(th->text_muted);
    c[ImGuiCol_NavHighlight] = to_imvec(th->focus);
    c[ImGuiCol_ModalWindowDimBg] = ImVec4(0, 0, 0, 0.6f);
}

std::vector<std::string> patterns_of(const char* const* list, size_t count) { return {list, list + count}; }

void request_disc_picker(LauncherModel* m) {
    PickRequest request;
    request.title = std::string("Select ") + m->media_noun;
    request.patterns = patterns_of(kDiscPatterns, std::size(kDiscPatterns));
    request.filter_label = "PS1 disc images (.cue .bin .img .iso .car .chd)";
    request.on_pick = [m](const char* path) {
        if (path) launcher_model_set_rom(m, path);
    };
    open_builtin_picker(m, std::move(request));
}

void request_bios_picker(LauncherModel* m) {
    PickRequest request;
    request.title = "Select BIOS";
    request.start_path = m->settings.bios_path;
    request.patterns = patterns_of(kBiosPatterns, std::size(kBiosPatterns));
    request.filter_label = "BIOS images (.bin .rom)";
    request.on_pick = [m](const char* path) {
        if (path) launcher_model_request_bios_path(m, path);
    };
    open_builtin_picker(m, std::move(request));
}

const char* verdict_headline(int32_t verdict) {
    switch (verdict) {
    case 1: return "Disc verified";
    case 2: return "Disc accepted with reservations";
    case 3: return "Disc not accepted";
    default: return "No disc selected";
    }
}

void draw_game_panel(LauncherModel* m, const LauncherTheme* th) {
    ImGui::BeginChild("game", ImVec2(0, 0), true, ImGuiWindowFlags_None);
    const float w = ImGui::GetContentRegionAvail().x;
    const LauncherDiscVerdict& v = m->disc_verify;
    const LauncherColor& mark = v.verdict == 1 ? th->ok : v.verdict == 2 ? th->warn : v.verdict == 3 ? th->warn
                                                                                                     : th->text_muted;
    ImGui::TextColored(to_imvec(mark), "%s", verdict_headline(m->rom_set ? v.verdict : 0));
    if (m->rom_set && (v.serial[0] || v.region[0]))
        ImGui::TextColored(to_imvec(th->text_muted), "%s %s", v.serial, v.region);
    if (v.message[0]) {
        ImGui::PushTextWrapPos(0);
        ImGui::TextColored(to_imvec(v.verdict == 3 ? th->warn : th->text_muted), "%s", v.message);
        ImGui::PopTextWrapPos();
    }
    ImGui::Dummy(ImVec2(0, 10));
    if (ImGui::BeginTable("meta", 2, ImGuiTableFlags_SizingStretchProp)) {
        ImGui::TableSetupColumn("k", ImGuiTableColumnFlags_WidthFixed, 76);
        ImGui::TableSetupColumn("v", ImGuiTableColumnFlags_WidthStretch);
        ImGui::TableNextRow();
        ImGui::TableSetColumnIndex(0);
        ImGui::TextColored(to_imvec(th->text_muted), "File");
        ImGui::TableSetColumnIndex(1);
        ImGui::TextUnformatted(m->rom_set ? m->rom_file_name : "(none)");
        if (m->rom_set) {
            ImGui::TableNextRow();
            ImGui::TableSetColumnIndex(0);
            ImGui::TextColored(to_imvec(th->text_muted), "Size");
            ImGui::TableSetColumnIndex(1);
            ImGui::TextUnformatted(m->rom_size_text);
        }
        ImGui::EndTable();
    }
    ImGui::Dummy(ImVec2(0, 12));
    if (m->disc_selection_locked) {
        ImGui::TextColored(to_imvec(th->text_muted),
                           "This disc was chosen before the game started. To change it, quit and start again.");
    } else {
        char label[48];
        std::snprintf(label, sizeof label, "%s %s", "Browse For", m->media_noun);
        if (ImGui::Button(label, ImVec2(w, 34))) request_disc_picker(m);
    }
    if (m->uses_bios && (launcher_model_bios_missing(m) || !m->bios_ok)) {
        ImGui::Dummy(ImVec2(0, 8));
        ImGui::PushTextWrapPos(0);
        ImGui::TextColored(to_imvec(th->warn), "%s %s", "BIOS", "required");
        if (m->bios_message[0]) ImGui::TextColored(to_imvec(th->text_muted), "%s", m->bios_message);
        ImGui::TextColored(to_imvec(th->text_muted), "Select it in Settings > System.");
        ImGui::PopTextWrapPos();
    }
    ImGui::EndChild();
}

void draw_dashboard(LauncherModel* m, const LauncherTheme* th) { draw_game_panel(m, th); }

// A combo over fixed choices; returns the chosen index.
bool choice_combo(const char* id, int32_t* value, const char* const* labels, const int32_t* values, int count) {
    int current = 0;
    for (int i = 0; i < count; i++)
        if (values[i] == *value) current = i;
    bool changed = false;
    if (ImGui::BeginCombo(id, labels[current])) {
        for (int i = 0; i < count; i++)
            if (ImGui::Selectable(labels[i], i == current)) {
                *value = values[i];
                changed = true;
            }
        ImGui::EndCombo();
    }
    return changed;
}

void draw_display_settings(LauncherModel* m, const LauncherTheme* th) {
    section_heading(th, "Display");
    KorviLauncherCSettings& s = m->settings;
    if (m->offer_window_size) {
        static const char* const kSizes[] = {"960 wide", "1280 wide", "1600 wide", "1920 wide"};
        static const int32_t kWidths[] = {960, 1280, 1600, 1920};
        settings_label(th, "Window size");
        choice_combo("##window_size", &s.window_width, kSizes, kWidths, 4);
    }
    static const char* const kModes[] = {"Windowed", "Borderless fullscreen", "Exclusive fullscreen"};
    static const int32_t kModeValues[] = {0, 1, 2};
    settings_label(th, "Fullscreen");
    choice_combo("##fullscreen", &s.fullscreen, kModes, kModeValues, 3);
    if (m->offer_renderer && m->renderer_count > 0) {
        std::vector<int32_t> values(size_t(m->renderer_count));
        for (int i = 0; i < m->renderer_count; i++) values[size_t(i)] = i;
        settings_label(th, "Renderer");
        choice_combo("##renderer", &s.renderer_mode, m->renderer_labels, values.data(), m->renderer_count);
    }
    if (m->offer_vsync) {
        static const char* const kVsync[] = {"On", "Off", "Adaptive", "Variable refresh"};
        static const int32_t kVsyncValues[] = {1, 2, 3, 4};
        settings_label(th, "VSync");
        choice_combo("##vsync", &s.vsync, kVsync, kVsyncValues, m->offer_vrr ? 4 : 3);
    }
    static const char* const kAspects[] = {"4:3", "16:9", "21:9"};
    static const int32_t kAspectValues[] = {0, 1, 2};
    settings_label(th, "Aspect");
    choice_combo("##aspect", &s.view_mode, kAspects, kAspectValues, 3);
}

void draw_audio_settings(LauncherModel* m, const LauncherTheme* th) {
    section_heading(th, "Audio");
    KorviLauncherCSettings& s = m->settings;
    bool enabled = s.audio_enabled != 0;
    settings_label(th, "Sound");
    if (ImGui::Checkbox("##audio_enabled", &enabled)) s.audio_enabled = enabled;
    settings_label(th, "Volume");
    ImGui::SetNextItemWidth(th->control_width);
    ImGui::SliderInt("##volume", &s.volume, 0, 100, "%d%%");
}

void draw_system_settings(LauncherModel* m, const LauncherTheme* th) {
    section_heading(th, "System");
    KorviLauncherCSettings& s = m->settings;
    if (m->uses_bios) {
        settings_label(th, "BIOS");
        ImGui::TextUnformatted(s.bios_path[0] ? s.bios_path : "OpenBIOS (built in)");
        ImGui::Dummy(ImVec2(th->label_width, 0));
        ImGui::SameLine();
        if (ImGui::Button("Browse For BIOS", ImVec2(160, 30))) request_bios_picker(m);
        ImGui::SameLine();
        if (ImGui::Button("Use OpenBIOS", ImVec2(140, 30))) launcher_model_request_bios_path(m, "");
        if (m->bios_message[0]) {
            ImGui::Dummy(ImVec2(th->label_width, 0));
            ImGui::SameLine();
            ImGui::PushTextWrapPos(0);
            ImGui::TextColored(to_imvec(m->bios_ok && !m->bios_mismatch ? th->ok : th->warn), "%s", m->bios_message);
            ImGui::PopTextWrapPos();
        }
    }
    if (m->language_count > 0) {
        std::vector<int32_t> values(size_t(m->language_count));
        for (int i = 0; i < m->language_count; i++) values[size_t(i)] = i;
        settings_label(th, "Language");
        choice_combo("##language", &s.language_index, m->languages, values.data(), m->language_count);
    }
}

void draw_settings(LauncherModel* m, const LauncherTheme* th) {
    draw_display_settings(m, th);
    ImGui::Dummy(ImVec2(0, th->space_md));
    draw_audio_settings(m, th);
    ImGui::Dummy(ImVec2(0, th->space_md));
    draw_system_settings(m, th);
}

const char* play_disabled_reason(const LauncherModel* m) {
    static char text[96];
    if (m->uses_bios && launcher_model_bios_missing(m)) {
        std::snprintf(text, sizeof text, "Select the %s first", "BIOS");
    } else if (m->uses_bios && !m->bios_ok) {
        return "Select a valid BIOS first (or Use OpenBIOS when this build allows it).";
    } else if (!m->rom_set || !std::strcmp(m->rom_size_text, "--")) {
        std::snprintf(text, sizeof text, "Select a valid %s first", m->media_noun);
    } else if (m->disc_verify.verdict == 0 || m->disc_verify.verdict == 3) {
        std::snprintf(text, sizeof text, "Select a verified %s first", m->media_noun);
    } else if (m->job_running) {
        return "Wait for the current setup job to finish";
    } else {
        std::snprintf(text, sizeof text, "Select a valid %s first", m->media_noun);
    }
    return text;
}

void draw_footer(LauncherModel* m, const LauncherTheme* th, float width) {
    const ImVec2 p = ImGui::GetCursorScreenPos();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImU32 left = ImGui::GetColorU32(with_alpha(th->border, 0.2f));
    const ImU32 right = ImGui::GetColorU32(with_alpha(th->heading, 0.7f));
    dl->AddRectFilledMultiColor(p, ImVec2(p.x + width, p.y + 1.5f), left, right, right, left);
    const float y0 = p.y + 1.5f + 22.25f;
    if (m->view == kViewDashboard) {
        ImGui::SetCursorScreenPos(ImVec2(p.x, y0 + (46 - ImGui::GetFrameHeight()) / 2));
        bool skip = m->settings.skip_launcher != 0;
        if (ImGui::Checkbox("Skip launcher on boot", &skip)) m->settings.skip_launcher = skip;
    } else if (m->view == kViewSettings && launcher_model_can_restore_defaults(m)) {
        ImGui::SetCursorScreenPos(ImVec2(p.x, y0 + 6));
        if (ImGui::Button("Restore Defaults", ImVec2(150, 34))) m->restore_defaults_confirm_open = 1;
    }
    const float x = p.x + width - 210;
    if (m->opened_from_game) {
        ImGui::SetCursorScreenPos(ImVec2(x - 170 - 12, y0));
        if (ImGui::Button("QUIT GAME", ImVec2(170, 46))) m->exit_action = kExitQuit;
    }
    ImGui::SetCursorScreenPos(ImVec2(x, y0));
    const bool enabled = launcher_model_can_launch(m) || launcher_model_bios_blocks_play(m);
    const ImVec2 origin = ImGui::GetMainViewport()->Pos;
    s_play_rect[0] = x - origin.x;
    s_play_rect[1] = y0 - origin.y;
    s_play_rect[2] = 210;
    s_play_rect[3] = 46;
    if (neon_cta(th, m->opened_from_game ? "RESUME##play" : "PLAY##play", ImVec2(210, 46), enabled, true))
        launcher_model_play(m);
    if (!enabled && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
        ImGui::SetTooltip("%s", play_disabled_reason(m));
}

// A centred modal with a text and two buttons while *open is set: 1 for the first button, 2 for the second (both
// close it), 0 otherwise.
int choice_modal(const char* id, uint8_t* open, const char* text, const char* first, const char* second) {
    if (*open && !ImGui::IsPopupOpen(id)) ImGui::OpenPopup(id);
    ImGui::SetNextWindowPos(ImGui::GetMainViewport()->GetCenter(), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
    int answer = 0;
    if (ImGui::BeginPopupModal(id, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
        ImGui::PushTextWrapPos(480);
        ImGui::TextUnformatted(text);
        ImGui::PopTextWrapPos();
        if (ImGui::Button(first, ImVec2(140, 32))) answer = 1;
        ImGui::SameLine();
        if (ImGui::Button(second, ImVec2(120, 32))) answer = 2;
        if (answer) {
            *open = 0;
            ImGui::CloseCurrentPopup();
        }
        ImGui::EndPopup();
    }
    return answer;
}

void draw_modals(LauncherModel* m, const LauncherTheme* th) {
    const ImVec2 center = ImGui::GetMainViewport()->GetCenter();
    if (m->bios_confirm_open && !ImGui::IsPopupOpen("Switch BIOS?")) ImGui::OpenPopup("Switch BIOS?");
    ImGui::SetNextWindowPos(center, ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
    if (ImGui::BeginPopupModal("Switch BIOS?", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
        ImGui::PushTextWrapPos(480);
        ImGui::TextUnformatted(m->bios_message);
        ImGui::PopTextWrapPos();
        if (ImGui::Button("Cancel", ImVec2(120, 32)) || !m->bios_confirm_open) {
            launcher_model_bios_confirm_cancel(m);
            ImGui::CloseCurrentPopup();
        }
        ImGui::EndPopup();
    }
    const int play_prompt =
        choice_modal("BIOS not ready to Play", &m->bios_play_prompt_open,
                     m->bios_message[0] ? m->bios_message : "The selected BIOS cannot be used.", "Use OpenBIOS", "Close");
    if (play_prompt == 1) launcher_model_request_bios_path(m, "");
    if (builtin_picker_is_open() && !ImGui::IsPopupOpen("Select file##builtin_picker"))
        ImGui::OpenPopup("Select file##builtin_picker");
    ImGui::SetNextWindowPos(center, ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
    ImGui::SetNextWindowSize(ImVec2(720, 0), ImGuiCond_Appearing);
    if (ImGui::BeginPopupModal("Select file##builtin_picker", nullptr, ImGuiWindowFlags_NoTitleBar)) {
        draw_builtin_rom_picker_contents(m, th, true);
        ImGui::EndPopup();
    }
    if (choice_modal("Restore default settings?", &m->restore_defaults_confirm_open,
                     "Display, sound and controller choices go back to their defaults.", "Restore", "Cancel") == 1)
        launcher_model_restore_defaults(m);
}

void draw_ui(LauncherModel* m, const LauncherTheme* th) {
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(vp->Pos);
    ImGui::SetNextWindowSize(vp->Size);
    ImGui::Begin("##launcher", nullptr,
                 ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                     ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoBringToFrontOnFocus);
    const float header_top = ImGui::GetCursorPosY();
    ImGui::SetWindowFontScale(1.55f);
    ImGui::TextUnformatted(m->title);
    ImGui::SetWindowFontScale(1.0f);
    if (m->region_label && m->region_label[0]) ImGui::TextColored(to_imvec(th->text_muted), "%s", m->region_label);
    const float after_header = ImGui::GetCursorPosY();
    const float right = ImGui::GetWindowContentRegionMax().x;
    ImGui::SetCursorPos(ImVec2(right - 110, header_top + 6));
    if (m->view == kViewDashboard) {
        if (ImGui::Button("Settings", ImVec2(110, 34))) launcher_model_set_view(m, kViewSettings);
    } else if (ImGui::Button("< Back", ImVec2(110, 34))) {
        launcher_model_set_view(m, kViewDashboard);
    }
    ImGui::SetCursorPosY(std::max(after_header, header_top + 40));
    ImGui::Dummy(ImVec2(0, 8));
    const ImVec2 rule = ImGui::GetCursorScreenPos();
    const float rule_w = ImGui::GetContentRegionAvail().x;
    ImGui::GetWindowDrawList()->AddRectFilledMultiColor(
        rule, ImVec2(rule.x + rule_w, rule.y + 2), ImGui::GetColorU32(with_alpha(th->heading, 0.9f)),
        ImGui::GetColorU32(with_alpha(th->heading, 0.15f)), ImGui::GetColorU32(with_alpha(th->heading, 0.15f)),
        ImGui::GetColorU32(with_alpha(th->heading, 0.9f)));
    ImGui::Dummy(ImVec2(0, 2 + 12));

    ImGui::BeginChild("body", ImVec2(0, std::max(80.0f, ImGui::GetContentRegionAvail().y - kFooterHeight)), false);
    if (m->view == kViewSettings) draw_settings(m, th);
    else draw_dashboard(m, th);
    ImGui::EndChild();
    draw_footer(m, th, ImGui::GetContentRegionAvail().x);
    draw_modals(m, th);
    ImGui::End();
}

}  // namespace

bool neon_cta(const LauncherTheme* th, const char* id_label, ImVec2 size, bool enabled, bool primary) {
    ImGui::BeginDisabled(!enabled);
    const LauncherColor& fill = primary && enabled ? th->accent : th->control;
    ImGui::PushStyleColor(ImGuiCol_Button, to_imvec(fill));
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, with_alpha(fill, 0.85f));
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, to_imvec(th->accent_deep));
    ImGui::PushStyleColor(ImGuiCol_Text, to_imvec(primary && enabled ? th->on_accent : th->text_muted));
    const bool pressed = ImGui::Button(id_label, size);
    ImGui::PopStyleColor(4);
    ImGui::EndDisabled();
    return pressed && enabled;
}

void section_heading(const LauncherTheme* th, const char* text) {
    ImGui::TextColored(to_imvec(th->heading), "%s", text);
    ImGui::Separator();
}

void settings_label(const LauncherTheme* th, const char* text) {
    ImGui::AlignTextToFramePadding();
    ImGui::TextColored(to_imvec(th->text_muted), "%s", text);
    ImGui::SameLine(th->label_width);
    ImGui::SetNextItemWidth(th->control_width);
}

LauncherTheme launcher_theme_for_console(const char* console_id) {
    LauncherTheme th{};
    th.bg = rgb(0x0E1116);
    th.bg_low = rgb(0x07090C);
    th.panel = rgb(0x161B22, 0.92f);
    th.placeholder = rgb(0x1F2630);
    th.control = rgb(0x232B36);
    th.control_hover = rgb(0x2F3A48);
    th.border = rgb(0x3A4655);
    th.accent = rgb(0x3D7DFF);
    th.accent_deep = rgb(0x2450B8);
    th.on_accent = rgb(0xFFFFFF);
    th.heading = rgb(0x7FA8FF);
    th.text = rgb(0xE6EAF0);
    th.text_muted = rgb(0x8B95A3);
    th.ok = rgb(0x4CC38A);
    th.warn = rgb(0xF0A040);
    th.focus = rgb(0xFFFFFF);
    th.scanline = rgb(0x000000, 0.12f);
    std::string id = console_id ? console_id : "";
    for (char& c : id) c = char(std::toupper(static_cast<unsigned char>(c)));
    if (id.rfind("PS", 0) == 0) {
        th.accent = rgb(0x4F6BFF);
        th.accent_deep = rgb(0x2E3FA8);
        th.heading = rgb(0x9AA8FF);
    }
    th.font_size = 16;
    th.space_xs = 4;
    th.space_sm = 8;
    th.space_md = 16;
    th.space_lg = 24;
    th.rounding = 6;
    th.frame_rounding = 4;
    th.border_size = 1;
    th.label_width = 160;
    th.control_width = 280;
    th.scale = 1;
    return th;
}

void launcher_footer_play_rect(float out[4]) { std::memcpy(out, s_play_rect, sizeof s_play_rect); }

int launcher_backend_run(LauncherPlatform* platform, LauncherModel* model, const LauncherTheme* theme) {
    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
    io.IniFilename = nullptr;
    g_th = theme;
    apply_style(theme);
    launcher_platform_imgui_init(platform);
    launcher_debug_init();

    for (;;) {
        if (model->exit_action != kExitNone || platform->quit) break;
        launcher_platform_pump_events(platform, 16);
        launcher_platform_new_frame(platform);
        ImGui::NewFrame();
        draw_ui(model, theme);
        ImGui::Render();
        launcher_platform_render(platform, ImGui::GetDrawData(), clear_color(theme));
        launcher_debug_step(platform, model);
        launcher_platform_present(platform);
    }

    launcher_platform_imgui_shutdown(platform);
    ImGui::DestroyContext();
    g_th = nullptr;
    if (builtin_picker_is_open()) builtin_picker_finish(nullptr);
    if (platform->quit && model->exit_action == kExitNone) model->exit_action = model->opened_from_game ? 1 : 2;
    return model->exit_action;
}
