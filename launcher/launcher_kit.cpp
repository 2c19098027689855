// Widgets the launcher pages share: settings rows and their widths, headings, containers, fitted pictures, the box
// art and the window background.
#include <imgui.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <set>
#include <string>

#include "launcher/launcher_boot_timing.h"
#include "launcher/launcher_ui_kit.h"

namespace {

constexpr float kMinControlWidth = 150.0f;

struct RowTooltip {
    const char* label;
    const char* tooltip;
};
constexpr RowTooltip kRowTooltips[] = {
    {"Volume", "Adjust output volume without changing game speed."},
    {"Sample rate", "Choose the host audio output sample rate; game speed is unchanged."},
    {"High-quality SPU", "Enhanced audio processing where supported; audible differences can be subtle."},
    {"VSync",
     "Synchronize presentation with the display to reduce tearing. This does not increase game simulation speed."},
    {"Renderer", "Choose the graphics backend. OpenGL is needed for external texture replacements."},
    {"Internal resolution", "Choose the resolution used to draw the game; higher settings require more GPU work."},
    {"Dynamic resolution", "Allow internal resolution to decrease when the GPU cannot keep up."},
    {"Lowest resolution", "Lowest resolution permitted by dynamic resolution."},
    {"Antialiasing", "Smooth polygon edges; higher quality can require more GPU work."},
    {"FMV filtering", "Choose how original video frames are scaled. This does not add video detail."},
    {"Language", "Select the launcher interface language. The game's own language may be selected separately."},
};

ImU32 color(const LauncherColor& c, float alpha_scale = 1.0f) {
    return ImGui::GetColorU32(ImVec4(c.r, c.g, c.b, c.a * alpha_scale));
}

}  // namespace

int launcher_model_each_cycle_label(const LauncherModel* m, void (*cycle)(LauncherModel*),
                                    const char* (*label_of)(const LauncherModel*),
                                    void (*visit)(const char* label, void* user), void* user) {
    if (!m || !cycle || !label_of || !visit) return 0;
    // The scratch copy steps through the values; the model itself never changes.
    auto scratch = std::make_unique<LauncherModel>(*m);
    std::set<std::string> seen;
    int visited = 0;
    for (int step = 0; step < 64; step++) {
        const char* label = label_of(scratch.get());
        const std::string text = std::string(label ? label : "").substr(0, 63);
        if (!seen.insert(text).second) break;  // back at a value already seen: the cycle is complete
        visit(text.c_str(), user);
        visited++;
        cycle(scratch.get());
    }
    return visited;
}

const char* launcher_row_tooltip(const char* label) {
    if (!label) return nullptr;
    for (const RowTooltip& row : kRowTooltips)
        if (!std::strcmp(row.label, label)) return row.tooltip;
    return nullptr;
}

void row_label(const char* label, const LauncherTheme* th, float /*width*/) {
    ImGui::AlignTextToFramePadding();
    ImGui::TextColored(to_imvec(th->text_muted), "%s", launcher_i18n_text(label));
    ImGui::SameLine(0, th->space_md);
}

void row_label_right(const char* label, const LauncherTheme* th, float control_width) {
    ImGui::AlignTextToFramePadding();
    ImGui::TextColored(to_imvec(th->text_muted), "%s", launcher_i18n_text(label));
    const char* tip = launcher_row_tooltip(label);
    if (tip && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", launcher_i18n_text(tip));
    ImGui::SameLine(0, 0);
    const float room = ImGui::GetContentRegionAvail().x;
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(th->space_md, room - control_width));
}

float settings_fit_w(const char* label, const LauncherTheme* th, float content_width, bool with_frame_height) {
    const ImGuiStyle& style = ImGui::GetStyle();
    const float w = std::max(kMinControlWidth, 2 * style.FramePadding.x + content_width +
                                                   (with_frame_height ? ImGui::GetFrameHeight() : 0.0f));
    const float room = ImGui::GetContentRegionAvail().x - ImGui::CalcTextSize(launcher_i18n_text(label)).x -
                       th->space_md;
    if (w <= room) return w;
    return room > kMinControlWidth ? room : kMinControlWidth;
}

void settings_measure_label(const char* label, void* widest) {
    float* max_width = static_cast<float*>(widest);
    const float w = ImGui::CalcTextSize(launcher_i18n_text(label ? label : "")).x;
    if (w > *max_width) *max_width = w;
}

float settings_cycle_w(LauncherModel* m, const char* label, const LauncherTheme* th, void (*cycle)(LauncherModel*),
                       const char* (*label_of)(const LauncherModel*)) {
    float widest = 0;
    launcher_model_each_cycle_label(m, cycle, label_of, settings_measure_label, &widest);
    return settings_fit_w(label, th, widest, false);
}

void eyebrow_tracked(const char* text) {
    if (!g_th || !text) return;
    const char* shown = launcher_i18n_text(text);
    const ImVec2 p = ImGui::GetCursorScreenPos();
    const float h = ImGui::GetTextLineHeight();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImU32 heading = color(g_th->heading);
    dl->AddRectFilled(ImVec2(p.x, p.y + 0.12f * h), ImVec2(p.x + 3, p.y + 0.9f * h), heading, 1.5f);
    float x = p.x + 10;
    for (const char* c = shown; *c;) {
        // One UTF-8 character at a time, each followed by the tracking.
        const char* next = c + 1;
        while (*next && (static_cast<unsigned char>(*next) & 0xC0) == 0x80) next++;
        dl->AddText(ImVec2(x, p.y), heading, c, next);
        x += ImGui::CalcTextSize(c, next).x + 2.2f;
        c = next;
    }
    ImGui::Dummy(ImVec2(x - p.x, h));
    ImGui::Spacing();
}

bool begin_container(const char* id, ImVec2 size, bool border, ImGuiWindowFlags window_flags) {
    ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
    return ImGui::BeginChild(id, size, border, window_flags);
}

void image_fit(const LauncherTexture& t, float max_width, float max_height) {
    if (!t.id || t.width <= 0 || t.height <= 0) {
        ImGui::Dummy(ImVec2(max_width, max_height));
        return;
    }
    const float s = std::min(max_width / float(t.width), max_height / float(t.height));
    ImGui::Image(reinterpret_cast<ImTextureID>(t.id), ImVec2(float(t.width) * s, float(t.height) * s), ImVec2(0, 0),
                 ImVec2(1, 1));
}

void hero_boxart_centered(const LauncherTexture& t, float max_height, float max_width) {
    if (!g_th) return;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    if (t.id && t.width > 0 && t.height > 0) {
        const float natural = max_height / float(t.height) * float(t.width);
        const float w = std::min(max_width, natural);
        const float h = natural > max_width ? max_width / float(t.width) * float(t.height) : max_height;
        ImGui::SetCursorPosX(ImGui::GetCursorPosX() + (max_width - w) / 2);
        const ImVec2 p = ImGui::GetCursorScreenPos();
        const ImVec2 q(p.x + w, p.y + h);
        dl->AddImageRounded(reinterpret_cast<ImTextureID>(t.id), p, q, ImVec2(0, 0), ImVec2(1, 1), IM_COL32_WHITE, 4);
        dl->AddRect(p, q, color(g_th->border), 4);
        ImGui::Dummy(ImVec2(w, h));
        return;
    }
    // No box art: a drawn game case with a card, three bars and a label block.
    const float w = std::min(max_width, 0.72f * max_height);
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + (max_width - w) / 2);
    const ImVec2 p = ImGui::GetCursorScreenPos();
    dl->AddRectFilled(p, ImVec2(p.x + w, p.y + max_height), color(g_th->placeholder), 6);
    dl->AddRect(p, ImVec2(p.x + w, p.y + max_height), color(g_th->border), 6);
    const float cw = 0.52f * w, ch = 1.04f * cw;
    const ImVec2 c0(p.x + (w - cw) / 2, p.y + (max_height - ch) / 2), c1(c0.x + cw, c0.y + ch);
    dl->AddRectFilled(c0, c1, color(g_th->accent_deep), 0.052f * w);
    for (int i = 0; i < 3; i++) {
        const float x = c0.x + (0.2f + 0.24f * float(i)) * cw;
        dl->AddRectFilled(ImVec2(x, c0.y - 0.05f * ch), ImVec2(x + 0.12f * cw, c0.y + 0.1f * ch), color(g_th->accent),
                          0.03f * cw);
    }
    dl->AddRectFilled(ImVec2(c0.x + 0.16f * cw, c0.y + 0.30f * ch), ImVec2(c1.x - 0.16f * cw, c1.y - 0.16f * ch),
                      color(g_th->panel), 0.04f * cw);
    ImGui::Dummy(ImVec2(w, max_height));
}

void draw_crt_background(ImVec2 p, ImVec2 size) {
    if (!g_th) return;
    ImDrawList* bg = ImGui::GetBackgroundDrawList();
    const ImU32 top = color(g_th->bg), low = color(g_th->bg_low);
    const float split = p.y + 0.42f * size.y;
    bg->AddRectFilledMultiColor(p, ImVec2(p.x + size.x, split), top, top, low, low);
    bg->AddRectFilledMultiColor(ImVec2(p.x, split), ImVec2(p.x + size.x, p.y + size.y), low, low, top, top);
    const ImU32 glow = color(g_th->accent, 0.1f), clear = color(g_th->accent, 0.0f);
    bg->AddRectFilledMultiColor(p, ImVec2(p.x + size.x, p.y + 90), glow, glow, clear, clear);
    if (!g_th->scanlines) return;
    ImDrawList* fg = ImGui::GetForegroundDrawList();
    const ImU32 line = color(g_th->scanline);
    for (float y = p.y; y < p.y + size.y; y += 3) fg->AddRectFilled(ImVec2(p.x, y), ImVec2(p.x + size.x, y + 1), line);
}
