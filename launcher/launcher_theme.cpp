// The launcher's palettes and metrics, the ImGui style and fonts made from them, asset paths and the small widgets
// every page shares.
#include <imgui.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <system_error>

#include "base/self_path.h"
#include "launcher/launcher_emoji_text.h"
#include "launcher/launcher_ui.h"
#include "launcher/launcher_ui_kit.h"

namespace {

struct Rgb {
    float r, g, b;
};

// The thirteen console colours of a palette, in LauncherTheme order from bg to text_muted.
struct Palette {
    const char* id;
    Rgb colors[13];
    int32_t scanlines;
};

const Palette kPalettes[] = {
    {"default",
     {{0.039f, 0.051f, 0.086f}, {0.071f, 0.09f, 0.145f}, {0.078f, 0.102f, 0.157f}, {0.125f, 0.165f, 0.243f},
      {0.106f, 0.137f, 0.208f}, {0.145f, 0.188f, 0.278f}, {0.169f, 0.208f, 0.314f}, {0.604f, 0.361f, 1.0f},
      {0.431f, 0.247f, 0.812f}, {1, 1, 1}, {0.604f, 0.361f, 1.0f}, {0.925f, 0.933f, 0.965f}, {0.529f, 0.565f, 0.659f}},
     1},
    {"PS",
     {{0.039f, 0.047f, 0.078f}, {0.063f, 0.078f, 0.122f}, {0.071f, 0.094f, 0.149f}, {0.11f, 0.153f, 0.251f},
      {0.086f, 0.114f, 0.18f}, {0.129f, 0.176f, 0.271f}, {0.157f, 0.196f, 0.282f}, {0.18f, 0.49f, 1.0f},
      {0.102f, 0.353f, 0.839f}, {1, 1, 1}, {0.18f, 0.49f, 1.0f}, {0.91f, 0.925f, 0.961f}, {0.494f, 0.541f, 0.639f}},
     0},
    {"GB",
     {{0.043f, 0.055f, 0.031f}, {0.071f, 0.09f, 0.051f}, {0.082f, 0.102f, 0.059f}, {0.122f, 0.153f, 0.086f},
      {0.098f, 0.125f, 0.071f}, {0.141f, 0.176f, 0.098f}, {0.18f, 0.22f, 0.125f}, {0.545f, 0.675f, 0.059f},
      {0.376f, 0.51f, 0.098f}, {0.043f, 0.055f, 0.031f}, {0.604f, 0.361f, 1.0f}, {0.914f, 0.929f, 0.878f},
      {0.545f, 0.573f, 0.475f}},
     0},
    {"GBA",
     {{0.047f, 0.043f, 0.09f}, {0.082f, 0.075f, 0.145f}, {0.094f, 0.086f, 0.165f}, {0.145f, 0.133f, 0.247f},
      {0.118f, 0.11f, 0.2f}, {0.161f, 0.149f, 0.271f}, {0.204f, 0.188f, 0.325f}, {0.463f, 0.427f, 0.945f},
      {0.325f, 0.29f, 0.741f}, {1, 1, 1}, {0.463f, 0.427f, 0.945f}, {0.922f, 0.918f, 0.957f}, {0.525f, 0.51f, 0.647f}},
     0},
    {"GBC",
     {{0.055f, 0.039f, 0.063f}, {0.09f, 0.063f, 0.102f}, {0.102f, 0.071f, 0.114f}, {0.157f, 0.106f, 0.176f},
      {0.129f, 0.09f, 0.145f}, {0.18f, 0.125f, 0.204f}, {0.235f, 0.161f, 0.263f}, {0.859f, 0.239f, 0.616f},
      {0.643f, 0.157f, 0.451f}, {1, 1, 1}, {0.604f, 0.361f, 1.0f}, {0.937f, 0.918f, 0.945f}, {0.596f, 0.541f, 0.62f}},
     0},
    {"GE",
     {{0.035f, 0.047f, 0.075f}, {0.059f, 0.082f, 0.129f}, {0.067f, 0.094f, 0.149f}, {0.106f, 0.153f, 0.235f},
      {0.082f, 0.114f, 0.176f}, {0.122f, 0.173f, 0.263f}, {0.149f, 0.204f, 0.298f}, {0.09f, 0.635f, 0.902f},
      {0.055f, 0.451f, 0.702f}, {1, 1, 1}, {0.09f, 0.635f, 0.902f}, {0.914f, 0.929f, 0.961f}, {0.498f, 0.545f, 0.643f}},
     1},
    {"N64",
     {{0.075f, 0.078f, 0.086f}, {0.106f, 0.11f, 0.122f}, {0.098f, 0.102f, 0.114f}, {0.145f, 0.153f, 0.169f},
      {0.125f, 0.129f, 0.145f}, {0.176f, 0.184f, 0.204f}, {0.204f, 0.212f, 0.235f}, {0.878f, 0.227f, 0.184f},
      {0.686f, 0.145f, 0.114f}, {1, 1, 1}, {0.204f, 0.451f, 0.878f}, {0.929f, 0.933f, 0.945f}, {0.541f, 0.557f, 0.596f}},
     0},
    {"NDS",
     {{0.035f, 0.043f, 0.055f}, {0.059f, 0.071f, 0.086f}, {0.075f, 0.086f, 0.102f}, {0.114f, 0.133f, 0.157f},
      {0.094f, 0.11f, 0.129f}, {0.133f, 0.165f, 0.192f}, {0.204f, 0.235f, 0.267f}, {0.078f, 0.788f, 0.886f},
      {0.047f, 0.553f, 0.667f}, {0.02f, 0.043f, 0.055f}, {0.329f, 0.573f, 0.929f}, {0.925f, 0.941f, 0.957f},
      {0.557f, 0.596f, 0.639f}},
     0},
    {"NES",
     {{0.051f, 0.055f, 0.063f}, {0.086f, 0.094f, 0.106f}, {0.098f, 0.106f, 0.118f}, {0.149f, 0.161f, 0.18f},
      {0.125f, 0.137f, 0.153f}, {0.173f, 0.188f, 0.212f}, {0.2f, 0.216f, 0.239f}, {0.898f, 0.196f, 0.153f},
      {0.659f, 0.118f, 0.09f}, {1, 1, 1}, {0.898f, 0.196f, 0.153f}, {0.925f, 0.925f, 0.933f}, {0.541f, 0.557f, 0.588f}},
     1},
};

// The palette of a console id, by how it begins (letters in any case): "PS..." (psx, ps1) is PS; "GB" followed by
// anything but "A" or "C" is GB; an unknown id or none is the default.
const Palette& palette_for(const char* console_id) {
    std::string id = console_id ? console_id : "";
    for (char& c : id) c = char(std::toupper(static_cast<unsigned char>(c)));
    static const char* const kPrefixes[][2] = {{"PS", "PS"},   {"GBA", "GBA"}, {"GBC", "GBC"}, {"GB", "GB"},
                                               {"GE", "GE"},   {"NDS", "NDS"}, {"N64", "N64"}, {"NES", "NES"}};
    const char* name = "default";
    for (const auto& prefix : kPrefixes)
        if (id.rfind(prefix[0], 0) == 0) {
            name = prefix[1];
            break;
        }
    for (const Palette& p : kPalettes)
        if (!std::strcmp(p.id, name)) return p;
    return kPalettes[0];
}

LauncherColor opaque(const Rgb& c) { return {c.r, c.g, c.b, 1.0f}; }

bool file_readable(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    std::fclose(f);
    return true;
}

}  // namespace

LauncherTheme launcher_theme_for_console(const char* console_id) {
    const Palette& p = palette_for(console_id);
    LauncherTheme th{};
    LauncherColor* colors[] = {&th.bg,     &th.bg_low,      &th.panel,     &th.placeholder, &th.control,
                               &th.control_hover, &th.border, &th.accent,    &th.accent_deep, &th.on_accent,
                               &th.heading, &th.text,       &th.text_muted};
    for (size_t i = 0; i < std::size(colors); i++) *colors[i] = opaque(p.colors[i]);
    th.ok = {0.275f, 0.89f, 0.608f, 1};
    th.warn = {0.961f, 0.698f, 0.235f, 1};
    th.focus = {0.22f, 0.882f, 0.902f, 1};
    th.scanline = {0, 0, 0, 0.18f};
    th.space_xs = 4;
    th.space_sm = 8;
    th.space_md = 16;
    th.space_lg = 24;
    th.rounding = 6;
    th.frame_rounding = 6;
    th.window_rounding = 14;
    th.row_height = 44;
    th.font_size = 18;
    th.focus_width = 2.5f;
    th.scanlines = p.scanlines;
    th.border_size = 1;
    th.label_width = 160;
    th.control_width = 280;
    th.scale = 1;
    return th;
}

namespace {

std::string g_asset_base;  // set by tests; empty: the executable's folder

// A shipped font, else the copy its Debian package installs; "" when neither is there.
std::string font_path(const char* shipped, std::initializer_list<const char*> installed) {
    if (file_readable(launcher_asset(shipped))) return launcher_asset(shipped);
    for (const char* candidate : installed)
        if (file_readable(candidate)) return candidate;
    return "";
}

// Glyphs of a second font merged into the main one at the same size; skipped when the file is missing.
void merge_font(const std::string& path, float pixels, const ImWchar* ranges, bool snap, int oversample = 2) {
    if (path.empty()) return;
    ImFontConfig config;
    config.MergeMode = true;
    config.OversampleH = config.OversampleV = oversample;
    config.PixelSnapH = snap;
    ImGui::GetIO().Fonts->AddFontFromFileTTF(path.c_str(), pixels, &config, ranges);
}

}  // namespace

void launcher_set_asset_base(const char* dir) { g_asset_base = dir ? dir : ""; }

std::string launcher_asset(const char* relative) {
    std::string rel = relative ? relative : "";
    std::replace(rel.begin(), rel.end(), '\\', '/');
    if (!rel.empty() && rel[0] == '/') return rel;
    if (rel.size() > 2 && std::isalpha(static_cast<unsigned char>(rel[0])) && rel[1] == ':' && rel[2] == '/')
        return rel;
    std::string base = g_asset_base.empty() ? running_executable_dir() : g_asset_base;
    if (!base.empty() && !rel.empty() && base.back() != '/') base += '/';
    return base + rel;
}

LauncherFontPaths launcher_font_paths() {
    LauncherFontPaths paths;
    paths.main = font_path("assets/fonts/DejaVuSans.ttf", {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"});
    paths.japanese = font_path("assets/fonts/NotoSansCJK-Regular.ttc",
                               {"/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc",
                                "/usr/share/fonts/opentype/noto/NotoSansCJKjp-Regular.otf"});
    // DejaVu Sans draws the arrows, shapes, dingbats and technical symbols the pages use.
    paths.symbols = paths.main;
    // A one-colour emoji font for code points the colour emoji renderer has not drawn yet.
    paths.emoji = font_path("assets/fonts/Symbola.ttf", {"/usr/share/fonts/truetype/ancient-scripts/Symbola_hint.ttf"});
    return paths;
}

std::string launcher_main_font_path() { return launcher_font_paths().main; }

void launcher_apply_scale(const LauncherTheme* th, float display_scale) {
    ImGuiIO& io = ImGui::GetIO();
    io.Fonts->Clear();
    static const ImWchar kRanges[] = {0x0020, 0x00FF, 0x2010, 0x2027, 0x2190, 0x21FF, 0x25A0, 0x25FF, 0};
    static const ImWchar kSymbolRanges[] = {0x2000, 0x206F, 0x2190, 0x21FF, 0x2300, 0x23FF, 0x2460, 0x24FF, 0x25A0,
                                            0x25FF, 0x2600, 0x26FF, 0x2700, 0x27BF, 0x2B00, 0x2BFF, 0};
    ImFontConfig config;
    config.OversampleH = config.OversampleV = 2;
    config.RasterizerMultiply = 1.0f;
    const LauncherFontPaths fonts = launcher_font_paths();
    const float scale = display_scale > 0 ? display_scale : 1.0f;
    const float pixels = th->font_size * scale;
    ImFont* main = nullptr;
    if (!fonts.main.empty()) main = io.Fonts->AddFontFromFileTTF(fonts.main.c_str(), pixels, &config, kRanges);
    if (!main) {
        ImFontConfig fallback;
        fallback.SizePixels = pixels;
        main = io.Fonts->AddFontDefault(&fallback);
    }
    // Some three thousand kana and kanji: drawn once a pixel, or the atlas would outgrow a texture at scale 2.
    merge_font(fonts.japanese, pixels, io.Fonts->GetGlyphRangesJapanese(), false, 1);
    merge_font(fonts.symbols, pixels, kSymbolRanges, true);
#ifdef IMGUI_USE_WCHAR32
    static const ImWchar kEmojiRanges[] = {0x1F300, 0x1F5FF, 0x1F600, 0x1F64F, 0x1F680, 0x1F6FF, 0x1F900, 0x1F9FF, 0};
    merge_font(fonts.emoji, pixels, kEmojiRanges, true);
#endif  // with 16-bit code points the emoji planes are reached only through the colour sprites below
    // Colour emoji seen so far become glyphs of the main font, rendered at its pixel size.
    emoji_set_pixel_size(static_cast<int32_t>(th->font_size * scale + 0.5f));
    emoji_atlas_add_glyphs(main);
    io.Fonts->Build();
    emoji_atlas_fill();
    io.FontGlobalScale = 1.0f / scale;

    ImGuiStyle style;
    ImGui::StyleColorsDark(&style);
    ImVec4* c = style.Colors;
    c[ImGuiCol_WindowBg] = to_imvec(th->bg);
    c[ImGuiCol_ChildBg] = c[ImGuiCol_PopupBg] = c[ImGuiCol_ScrollbarBg] = to_imvec(th->panel);
    c[ImGuiCol_FrameBg] = c[ImGuiCol_Button] = to_imvec(th->control);
    c[ImGuiCol_FrameBgHovered] = c[ImGuiCol_FrameBgActive] = c[ImGuiCol_ScrollbarGrabHovered] =
        c[ImGuiCol_ButtonHovered] = c[ImGuiCol_Header] = c[ImGuiCol_HeaderHovered] = to_imvec(th->control_hover);
    c[ImGuiCol_Border] = c[ImGuiCol_ScrollbarGrab] = c[ImGuiCol_Separator] = to_imvec(th->border);
    c[ImGuiCol_CheckMark] = c[ImGuiCol_ButtonActive] = c[ImGuiCol_HeaderActive] = to_imvec(th->accent);
    c[ImGuiCol_Text] = to_imvec(th->text);
    c[ImGuiCol_TextDisabled] = to_imvec(th->text_muted);
    c[ImGuiCol_NavHighlight] = to_imvec(th->focus);
    c[ImGuiCol_ModalWindowDimBg] = ImVec4(0, 0, 0, 0.6f);
    style.WindowPadding = ImVec2(th->space_lg, th->space_lg);
    style.FramePadding = style.ItemSpacing = ImVec2(th->space_md, th->space_sm);
    style.WindowRounding = style.ChildRounding = th->window_rounding;
    style.FrameRounding = style.GrabRounding = th->rounding;
    style.ChildBorderSize = style.FrameBorderSize = 1;
    style.WindowBorderSize = 0;
    ImGui::GetStyle() = style;
}

void state_mark(bool ok, const LauncherTheme* th) {
    const float h = ImGui::GetTextLineHeight();
    const ImVec2 p = ImGui::GetCursorScreenPos();
    const float c = p.y + 0.5f * h;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    if (ok) {
        const ImVec2 pts[] = {{p.x + 0.16f * h, c}, {p.x + 0.4f * h, c + 0.26f * h}, {p.x + 0.84f * h, c - 0.26f * h}};
        dl->AddPolyline(pts, 3, ImGui::GetColorU32(to_imvec(th->ok)), 0, 2.0f);
    } else {
        const ImU32 col = ImGui::GetColorU32(to_imvec(th->warn));
        dl->AddLine({p.x + 0.22f * h, c - 0.24f * h}, {p.x + 0.78f * h, c + 0.24f * h}, col, 2.0f);
        dl->AddLine({p.x + 0.78f * h, c - 0.24f * h}, {p.x + 0.22f * h, c + 0.24f * h}, col, 2.0f);
    }
    ImGui::Dummy(ImVec2(h, h));
}

void kv_row(const char* key, const char* value, const LauncherTheme* th, bool show_mark, bool ok) {
    ImGui::TableNextRow();
    ImGui::TableSetColumnIndex(0);
    ImGui::TextColored(to_imvec(th->text_muted), "%s", key);
    ImGui::TableSetColumnIndex(1);
    ImGui::TextUnformatted(value);
    if (ImGui::TableGetColumnCount() > 2) {
        ImGui::TableSetColumnIndex(2);
        if (show_mark) state_mark(ok, th);
    }
}

std::string elide_left(const char* text, float width) {
    const std::string all = text ? text : "";
    if (ImGui::CalcTextSize(all.c_str()).x <= width) return all;
    for (size_t drop = 1; drop < all.size(); drop++) {
        if ((static_cast<unsigned char>(all[drop]) & 0xC0) == 0x80) continue;  // never inside a character
        const std::string trial = "\u2026" + all.substr(drop, 320);
        if (ImGui::CalcTextSize(trial.c_str()).x <= width) return trial;
    }
    return "\u2026";
}
