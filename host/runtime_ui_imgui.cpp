#include "host/runtime_ui_imgui.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

// One colour field over the nine palettes, red, green and blue (in KorviRuntimeUiPalette order).
using Rgb = float[3];
struct Field {
    Rgb rgb[KORVI_UI_PALETTE_COUNT];
};

const Field kWindowBg = {{{0.039f, 0.047f, 0.078f}, {0.047f, 0.043f, 0.09f}, {0.055f, 0.039f, 0.063f},
                          {0.043f, 0.055f, 0.031f}, {0.035f, 0.047f, 0.075f}, {0.035f, 0.043f, 0.055f},
                          {0.075f, 0.078f, 0.086f}, {0.051f, 0.055f, 0.063f}, {0.039f, 0.051f, 0.086f}}};
const Field kSurface = {{{0.063f, 0.078f, 0.122f}, {0.082f, 0.075f, 0.145f}, {0.09f, 0.063f, 0.102f},
                         {0.071f, 0.09f, 0.051f}, {0.059f, 0.082f, 0.129f}, {0.059f, 0.071f, 0.086f},
                         {0.106f, 0.11f, 0.122f}, {0.086f, 0.094f, 0.106f}, {0.071f, 0.09f, 0.145f}}};
const Field kPanel = {{{0.071f, 0.094f, 0.149f}, {0.094f, 0.086f, 0.165f}, {0.102f, 0.071f, 0.114f},
                       {0.082f, 0.102f, 0.059f}, {0.067f, 0.094f, 0.149f}, {0.075f, 0.086f, 0.102f},
                       {0.098f, 0.102f, 0.114f}, {0.098f, 0.106f, 0.118f}, {0.078f, 0.102f, 0.157f}}};
const Field kHover = {{{0.11f, 0.153f, 0.251f}, {0.145f, 0.133f, 0.247f}, {0.157f, 0.106f, 0.176f},
                       {0.122f, 0.153f, 0.086f}, {0.106f, 0.153f, 0.235f}, {0.114f, 0.133f, 0.157f},
                       {0.145f, 0.153f, 0.169f}, {0.149f, 0.161f, 0.18f}, {0.125f, 0.165f, 0.243f}}};
const Field kButton = {{{0.086f, 0.114f, 0.18f}, {0.118f, 0.11f, 0.2f}, {0.129f, 0.09f, 0.145f},
                        {0.098f, 0.125f, 0.071f}, {0.082f, 0.114f, 0.176f}, {0.094f, 0.11f, 0.129f},
                        {0.125f, 0.129f, 0.145f}, {0.125f, 0.137f, 0.153f}, {0.106f, 0.137f, 0.208f}}};
const Field kSelection = {{{0.129f, 0.176f, 0.271f}, {0.161f, 0.149f, 0.271f}, {0.18f, 0.125f, 0.204f},
                           {0.141f, 0.176f, 0.098f}, {0.122f, 0.173f, 0.263f}, {0.133f, 0.165f, 0.192f},
                           {0.176f, 0.184f, 0.204f}, {0.173f, 0.188f, 0.212f}, {0.145f, 0.188f, 0.278f}}};
const Field kBorder = {{{0.157f, 0.196f, 0.282f}, {0.204f, 0.188f, 0.325f}, {0.235f, 0.161f, 0.263f},
                        {0.18f, 0.22f, 0.125f}, {0.149f, 0.204f, 0.298f}, {0.204f, 0.235f, 0.267f},
                        {0.204f, 0.212f, 0.235f}, {0.2f, 0.216f, 0.239f}, {0.169f, 0.208f, 0.314f}}};
const Field kAccentAlt = {{{0.18f, 0.49f, 1.0f}, {0.463f, 0.427f, 0.945f}, {0.859f, 0.239f, 0.616f},
                           {0.545f, 0.675f, 0.059f}, {0.09f, 0.635f, 0.902f}, {0.078f, 0.788f, 0.886f},
                           {0.878f, 0.227f, 0.184f}, {0.898f, 0.196f, 0.153f}, {0.604f, 0.361f, 1.0f}}};
const Field kActive = {{{0.102f, 0.353f, 0.839f}, {0.325f, 0.29f, 0.741f}, {0.643f, 0.157f, 0.451f},
                        {0.376f, 0.51f, 0.098f}, {0.055f, 0.451f, 0.702f}, {0.047f, 0.553f, 0.667f},
                        {0.686f, 0.145f, 0.114f}, {0.659f, 0.118f, 0.09f}, {0.431f, 0.247f, 0.812f}}};
const Field kOnAccent = {{{1, 1, 1}, {1, 1, 1}, {1, 1, 1}, {0.043f, 0.055f, 0.031f}, {1, 1, 1},
                          {0.02f, 0.043f, 0.055f}, {1, 1, 1}, {1, 1, 1}, {1, 1, 1}}};
const Field kAccent = {{{0.18f, 0.49f, 1.0f}, {0.463f, 0.427f, 0.945f}, {0.604f, 0.361f, 1.0f},
                        {0.604f, 0.361f, 1.0f}, {0.09f, 0.635f, 0.902f}, {0.329f, 0.573f, 0.929f},
                        {0.204f, 0.451f, 0.878f}, {0.898f, 0.196f, 0.153f}, {0.604f, 0.361f, 1.0f}}};
const Field kText = {{{0.91f, 0.925f, 0.961f}, {0.922f, 0.918f, 0.957f}, {0.937f, 0.918f, 0.945f},
                      {0.914f, 0.929f, 0.878f}, {0.914f, 0.929f, 0.961f}, {0.925f, 0.941f, 0.957f},
                      {0.929f, 0.933f, 0.945f}, {0.925f, 0.925f, 0.933f}, {0.925f, 0.933f, 0.965f}}};
const Field kTextDim = {{{0.494f, 0.541f, 0.639f}, {0.525f, 0.51f, 0.647f}, {0.596f, 0.541f, 0.62f},
                         {0.545f, 0.573f, 0.475f}, {0.498f, 0.545f, 0.643f}, {0.557f, 0.596f, 0.639f},
                         {0.541f, 0.557f, 0.596f}, {0.541f, 0.557f, 0.588f}, {0.529f, 0.565f, 0.659f}}};

void set(float out[4], float r, float g, float b, float a = 1.0f) {
    out[0] = r, out[1] = g, out[2] = b, out[3] = a;
}
void set(float out[4], const Field& f, int p) { set(out, f.rgb[p][0], f.rgb[p][1], f.rgb[p][2]); }

ImVec4 col(const float c[4], float alpha_scale = 1.0f) { return ImVec4(c[0], c[1], c[2], c[3] * alpha_scale); }
ImU32 col32(const float c[4], float alpha_scale = 1.0f) { return ImGui::GetColorU32(col(c, alpha_scale)); }

// The value text of an item row as this renderer shows it.
void value_text(const KorviRuntimeUi* m, const KorviRuntimeUiItem* item, char* out, size_t size) {
    if (item->kind == KORVI_UI_ACTION) {
        std::snprintf(out, size, "OPEN");
        return;
    }
    if (item->kind == KORVI_UI_TEXT) {
        korvi_runtime_ui_current_text(m, item, out, size);
        if (!out[0]) std::snprintf(out, size, "(not set)");
        return;
    }
    int32_t v = 0;
    if (!korvi_runtime_ui_current_value(m, item, &v)) {
        std::snprintf(out, size, "Unavailable");
        return;
    }
    if (item->kind == KORVI_UI_CHOICE && item->choice_labels) {
        korvi_runtime_ui_value_text(m, item, out, size);
        if (!std::strcmp(out, "?")) std::snprintf(out, size, "Unavailable");
        return;
    }
    if (item->kind == KORVI_UI_TOGGLE) std::snprintf(out, size, "%s", v ? "On" : "Off");
    else if (item->key && !std::strcmp(item->key, "input.gyro_sensitivity")) std::snprintf(out, size, "%.2fx", v / 100.0);
    else std::snprintf(out, size, "%d", v);
}

// Makes a section current without changing whether a page or the section list is shown.
void make_current(KorviRuntimeUi* m, size_t section) {
    const int32_t in_section = m->in_section;
    korvi_runtime_ui_enter_section(m, section);
    m->in_section = in_section;
}

void draw_sections(KorviRuntimeUi* m, const RuntimeUiTheme& th, bool list_mode) {
    for (size_t i = 0; i < m->section_count; i++) {
        ImGui::PushID(int(i));
        const bool current = i == m->section;
        const bool clicked = ImGui::Selectable(m->sections[i], current, 0, ImVec2(0, th.row_height));
        if (clicked) {
            if (list_mode) korvi_runtime_ui_enter_section(m, i);
            else if (!current) make_current(m, i);
        } else if (ImGui::IsItemHovered() && !current) {
            make_current(m, i);
        }
        ImGui::PopID();
    }
}

void draw_items(KorviRuntimeUi* m, const RuntimeUiTheme& th, bool large) {
    const ImGuiStyle& style = ImGui::GetStyle();
    const size_t count = korvi_runtime_ui_page_entry_count(m);
    for (size_t r = 0; r < count; r++) {
        char name[192];
        const KorviRuntimeUiItem* item = korvi_runtime_ui_page_entry(m, r, name, sizeof name);
        const bool selected = m->in_section && m->row == r;
        ImGui::PushID(int(r));
        if (!item) {
            char label[224];
            std::snprintf(label, sizeof label, "%s  >", name);
            if (ImGui::Selectable(label, selected, 0, ImVec2(0, th.row_height))) {
                m->row = r;
                if (korvi_runtime_ui_enter_folder(m, r)) {
                    ImGui::PopID();
                    return;  // the page changed under us
                }
            } else if (ImGui::IsItemHovered()) {
                m->row = r;
            }
            ImGui::PopID();
            continue;
        }
        const bool enabled = korvi_runtime_ui_item_enabled(m, item) != 0;
        const bool has_help = item->help && item->help[0];
        const bool range = item->kind == KORVI_UI_RANGE, text = item->kind == KORVI_UI_TEXT;
        const float h = th.row_height + (has_help ? th.space_s : 0.0f);
        const float bw = large ? std::max(76.0f, 0.9f * h) : 38.0f, sp = large ? 12.0f : 6.0f;
        ImGui::BeginDisabled(!enabled);
        const ImVec2 pos = ImGui::GetCursorScreenPos();
        const float width = ImGui::GetContentRegionAvail().x;
        const bool clicked = ImGui::Selectable("##setting", selected, (range || text) ? ImGuiSelectableFlags_AllowItemOverlap : 0,
                                               ImVec2(0, h));
        const ImVec2 next = ImGui::GetCursorScreenPos();
        if (clicked) {
            m->row = r;
            m->in_section = 1;
            if (!range) korvi_runtime_ui_adjust_current(m, +1, 1, 0);
        } else if (ImGui::IsItemHovered()) {
            m->row = r;
        }
        ImDrawList* dl = ImGui::GetWindowDrawList();
        const float right = pos.x + width;
        dl->AddText(ImVec2(pos.x + th.space_m, pos.y + th.space_s),
                    enabled ? col32(th.text) : col32(th.text_dim, 0.65f), item->label ? item->label : "");
        const bool editing = text && m->text_editing && selected && enabled;
        if (!editing) {
            char value[128];
            value_text(m, item, value, sizeof value);
            const float end = right - th.space_m - (range ? 2 * bw + sp + th.space_s : 0.0f);
            dl->AddText(ImVec2(end - ImGui::CalcTextSize(value).x, pos.y + th.space_s),
                        selected && enabled ? col32(th.accent) : col32(th.text_dim), value);
        }
        if (has_help)
            dl->AddText(ImVec2(pos.x + th.space_m, pos.y + th.space_s + ImGui::GetTextLineHeight() + 2),
                        col32(th.text_dim), item->help);
        if (editing) {
            const float fh = ImGui::GetFrameHeight();
            const float iw = large ? std::clamp(0.42f * width, 240.0f, 520.0f) : 200.0f;
            const float ih = large ? std::max(0.72f * h, fh) : fh;
            ImGui::SetCursorScreenPos(ImVec2(right - th.space_m - iw, pos.y + (h - ih) / 2));
            ImGui::SetNextItemWidth(iw);
            if (!ImGui::IsAnyItemActive()) ImGui::SetKeyboardFocusHere();
            if (ImGui::InputText("##edit", m->text_buffer, sizeof m->text_buffer,
                                 ImGuiInputTextFlags_EnterReturnsTrue | ImGuiInputTextFlags_AutoSelectAll)) {
                korvi_runtime_ui_commit_text(m, item, m->text_buffer);
                m->text_editing = 0;
            } else if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape))) {
                m->text_editing = 0;
            }
        } else if (range && enabled) {
            const float bh = large ? std::max(0.72f * h, ImGui::GetFrameHeight()) : ImGui::GetFrameHeight();
            ImGui::SetCursorScreenPos(ImVec2(right - th.space_s - (2 * bw + sp), pos.y + (h - bh) / 2));
            if (ImGui::Button("-", ImVec2(bw, bh))) {
                m->row = r;
                m->in_section = 1;
                korvi_runtime_ui_adjust_current(m, -1, 1, 0);
            }
            ImGui::SameLine(0, sp);
            if (ImGui::Button("+", ImVec2(bw, bh))) {
                m->row = r;
                m->in_section = 1;
                korvi_runtime_ui_adjust_current(m, +1, 1, 0);
            }
        }
        ImGui::SetCursorScreenPos(next);
        (void)style;
        ImGui::EndDisabled();
        ImGui::PopID();
    }
}

void draw_toast(KorviRuntimeUi* m, const RuntimeUiTheme& th) {
    const ImGuiIO& io = ImGui::GetIO();
    if (io.DisplaySize.x <= 0 || io.DisplaySize.y <= 0) return;
    ImGui::SetNextWindowPos(ImVec2(io.DisplaySize.x * 0.5f, th.space_l), ImGuiCond_Always, ImVec2(0.5f, 0.0f));
    ImGui::SetNextWindowBgAlpha(0.92f * m->menu_opacity);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, th.rounding_l);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(th.space_l, th.space_m));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 1.0f);
    ImGui::PushStyleColor(ImGuiCol_WindowBg, col(th.panel));
    ImGui::PushStyleColor(ImGuiCol_Border, col(th.accent, 0.85f));
    ImGui::PushStyleColor(ImGuiCol_Text, col(th.text));
    const ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                                   ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoCollapse |
                                   ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings |
                                   ImGuiWindowFlags_NoInputs | ImGuiWindowFlags_NoFocusOnAppearing |
                                   ImGuiWindowFlags_NoNav;
    if (ImGui::Begin("##korvi-runtime-ui-toast", nullptr, flags)) {
        if (m->toast_title[0]) ImGui::TextColored(col(th.accent), "%s", m->toast_title);
        if (m->toast_title[0] && m->toast_body[0]) ImGui::Separator();
        if (m->toast_body[0]) ImGui::TextUnformatted(m->toast_body);
    }
    ImGui::End();
    ImGui::PopStyleColor(3);
    ImGui::PopStyleVar(3);
}

// The status text's countdown in 60 Hz frames, whatever the display's frame rate.
void count_status_down(KorviRuntimeUi* m, float delta_time) {
    float t = delta_time * 60.0f;
    if (t <= 0) return;
    t += m->status_carry;
    if (t >= float(m->status_frames)) {
        m->status_frames = 0;
        m->status_carry = 0;
        return;
    }
    const float whole = std::floor(t);
    m->status_frames -= int32_t(whole);
    m->status_carry = t - whole;
}

void draw_menu(KorviRuntimeUi* m, RuntimeUiTheme th) {
    ImGuiIO& io = ImGui::GetIO();
    const float W = io.DisplaySize.x, H = io.DisplaySize.y;
    if (W <= 0 || H <= 0) return;
    const bool large = m->config.layout_flags & 1;
    const float short_side = std::min(W, H);
    ImGui::GetBackgroundDrawList()->AddRectFilled(ImVec2(0, 0), ImVec2(W, H),
                                                  IM_COL32(0, 0, 0, int(255.0f * m->backdrop_dim + 0.5f)));
    if (large) {
        const float k = std::clamp(0.085f * short_side, 92.0f, 124.0f) / th.row_height;
        for (float* v : {&th.space_s, &th.space_m, &th.space_l, &th.rounding_s, &th.rounding_l, &th.row_height})
            *v *= k;
    }
    ImVec2 size;
    if (large) {
        const float margin = 0.025f * short_side > 20.0f ? 0.05f * short_side : 40.0f;
        size = ImVec2(W - margin, H - margin);
    } else {
        size = ImVec2(std::min(W - 48.0f, 780.0f), std::min(H - 48.0f, 680.0f));
    }
    const bool wide = size.x >= (large ? 900.0f : 640.0f);
    ImGui::SetNextWindowPos(ImVec2(W * 0.5f, H * 0.5f), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    ImGui::SetNextWindowSize(size, ImGuiCond_Always);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, th.rounding_l);
    ImGui::PushStyleVar(ImGuiStyleVar_ChildRounding, th.rounding_s);
    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, th.rounding_s);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(th.space_l, th.space_l));
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(th.space_s, th.space_s));
    int vars = 5;
    if (large) {
        const float grab = std::max(30.0f, 1.5f * th.space_l);
        ImGui::PushStyleVar(ImGuiStyleVar_ScrollbarSize, grab);
        ImGui::PushStyleVar(ImGuiStyleVar_GrabMinSize, grab);
        vars += 2;
    }
    const struct {
        ImGuiCol id;
        ImVec4 c;
    } colours[] = {
        {ImGuiCol_WindowBg, col(th.window_bg, 0.98f * m->menu_opacity)},
        {ImGuiCol_ChildBg, col(th.panel, 0.96f * m->menu_opacity)},
        {ImGuiCol_Border, col(th.border)},
        {ImGuiCol_Text, col(th.text)},
        {ImGuiCol_TextDisabled, col(th.text_dim)},
        {ImGuiCol_Header, col(th.selection)},
        {ImGuiCol_HeaderHovered, col(th.hover)},
        {ImGuiCol_HeaderActive, col(th.active)},
        {ImGuiCol_Button, col(th.button)},
        {ImGuiCol_ButtonHovered, col(th.selection)},
        {ImGuiCol_ButtonActive, col(th.active)},
    };
    for (const auto& c : colours) ImGui::PushStyleColor(c.id, c.c);
    ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                             ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoCollapse |
                             ImGuiWindowFlags_NoSavedSettings;
    if (!m->text_editing) flags |= ImGuiWindowFlags_NoNavInputs;
    if (ImGui::Begin("##korvi-runtime-ui", nullptr, flags)) {
        if (large)
            ImGui::SetWindowFontScale(
                std::clamp(std::clamp(0.036f * short_side, 34.0f, 48.0f) / ImGui::GetFontSize(), 1.0f, 4.0f));
        ImGui::TextColored(col(th.accent), "%s", m->config.title ? m->config.title : "Settings");
        const char* subtitle = m->config.subtitle;
        if (subtitle && subtitle[0]) {
            ImGui::SameLine();
            const float x = ImGui::GetWindowContentRegionMax().x - ImGui::CalcTextSize(subtitle).x;
            ImGui::SetCursorPosX(std::max(ImGui::GetCursorPosX(), x));
            ImGui::TextDisabled("%s", subtitle);
        }
        ImGui::Separator();

        const ImGuiStyle& style = ImGui::GetStyle();
        const ImVec2 avail = ImGui::GetContentRegionAvail();
        const float button_h = large ? std::max(0.82f * th.row_height, ImGui::GetFrameHeight()) : 0.0f;
        float resume_w = 2 * th.space_l + ImGui::CalcTextSize("Resume").x;
        if (large) resume_w = std::max(resume_w, 320.0f);
        resume_w = std::min(resume_w, 0.4f * avail.x);
        char footer[160];
        if (large)
            std::snprintf(footer, sizeof footer, "Tap a section or setting");
        else
            std::snprintf(footer, sizeof footer, "%s  Select    %s  Back    D-pad / Arrows  Navigate",
                          m->config.accept_hint ? m->config.accept_hint : "Select",
                          m->config.back_hint ? m->config.back_hint : "Back");
        const float footer_w = std::max(avail.x - resume_w - style.ItemSpacing.x, 1.0f);
        float footer_text_h = ImGui::CalcTextSize(footer, nullptr, false, footer_w).y;
        if (m->status_frames > 0) footer_text_h += ImGui::GetTextLineHeight() + style.ItemSpacing.y;
        const float footer_h = std::max(large ? button_h : ImGui::GetFrameHeight(), footer_text_h);
        const float content_h = std::max(avail.y - (footer_h + th.space_l + 2), 1.0f);

        char title[256];
        if (wide) {
            const float sections_w = large ? std::clamp(0.2f * size.x, 280.0f, 520.0f) : 190.0f;
            ImGui::BeginChild("##sections", ImVec2(sections_w, content_h), true);
            draw_sections(m, th, false);
            ImGui::EndChild();
            ImGui::SameLine();
            ImGui::BeginChild("##items", ImVec2(0, content_h), true);
            if (m->folder_path[0] && ImGui::SmallButton("< Back")) korvi_runtime_ui_leave_folder(m);
            korvi_runtime_ui_page_title(m, title, sizeof title);
            ImGui::TextColored(col(th.accent), "%s", title);
            ImGui::Separator();
            draw_items(m, th, large);
            ImGui::EndChild();
        } else {
            ImGui::BeginChild("##content", ImVec2(0, content_h), true);
            if (m->in_section) {
                if (ImGui::SmallButton("< Back")) {
                    if (!korvi_runtime_ui_leave_folder(m)) korvi_runtime_ui_leave_section(m);
                }
                korvi_runtime_ui_page_title(m, title, sizeof title);
                ImGui::TextColored(col(th.accent), "%s", title);
                ImGui::Separator();
                if (m->in_section) draw_items(m, th, large);
            } else {
                draw_sections(m, th, true);
            }
            ImGui::EndChild();
        }
        ImGui::Separator();
        ImGui::BeginChild("##footer", ImVec2(footer_w, footer_h), false,
                          ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
        ImGui::PushTextWrapPos(0.0f);
        ImGui::TextDisabled("%s", footer);
        ImGui::PopTextWrapPos();
        if (m->status_frames > 0) {
            ImGui::TextColored(col(th.accent), "%s", m->status);
            count_status_down(m, io.DeltaTime);
        }
        ImGui::EndChild();
        ImGui::SameLine();
        if (ImGui::Button("Resume", ImVec2(resume_w, button_h))) korvi_runtime_ui_close(m);
    }
    ImGui::End();
    ImGui::PopStyleColor(int(sizeof colours / sizeof colours[0]));
    ImGui::PopStyleVar(vars);
    if (korvi_runtime_ui_toast_visible(m)) draw_toast(m, th);
}

}  // namespace

RuntimeUiTheme* runtime_ui_theme_by_name(RuntimeUiTheme* theme, const char* name) {
    if (!theme) return theme;
    const int p = korvi_runtime_ui_palette_index(name);
    RuntimeUiTheme& t = *theme;
    set(t.window_bg, kWindowBg, p);
    set(t.surface, kSurface, p);
    set(t.panel, kPanel, p);
    set(t.hover, kHover, p);
    set(t.button, kButton, p);
    set(t.selection, kSelection, p);
    set(t.border, kBorder, p);
    set(t.accent_alt, kAccentAlt, p);
    set(t.active, kActive, p);
    set(t.on_accent, kOnAccent, p);
    set(t.accent, kAccent, p);
    set(t.text, kText, p);
    set(t.text_dim, kTextDim, p);
    set(t.green, 0.275f, 0.89f, 0.608f);
    set(t.amber, 0.961f, 0.698f, 0.235f);
    set(t.cyan, 0.22f, 0.882f, 0.902f);
    set(t.shadow, 0, 0, 0, 0.18f);
    t.space_xs = 4, t.space_s = 8, t.space_m = 16, t.space_l = 24;
    t.rounding_s = 6, t.rounding_l = 14, t.row_height = 44, t.font_size = 18;
    t.metrics[0] = 34, t.metrics[1] = 13, t.metrics[2] = 2.5f;
    t.flag = (p == KORVI_UI_PALETTE_GE || p == KORVI_UI_PALETTE_NES || p == KORVI_UI_PALETTE_OTHER) ? 1 : 0;
    return theme;
}

extern "C" void korvi_runtime_ui_render_imgui(KorviRuntimeUi* menu) {
    if (!menu || !ImGui::GetCurrentContext()) return;
    RuntimeUiTheme theme;
    runtime_ui_theme_by_name(&theme, menu->config.system);
    if (menu->open) draw_menu(menu, theme);
    else if (korvi_runtime_ui_toast_visible(menu)) draw_toast(menu, theme);
}
