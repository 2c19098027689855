// The settings menu drawn into a caller's 32-bit ARGB image with no graphics library: rectangles, outlines and a
// 5x7 pixel font, all scaled by an integer factor taken from the image height. Used for the game menu's overlay.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>

#include "host/korvi/korvi_runtime_ui.h"

namespace {

// Glyphs for the characters 32 to 95, seven rows from the top, bit 4 the leftmost pixel of a row.
constexpr uint8_t kFallback[7] = {0x0E, 0x11, 0x02, 0x04, 0x04, 0x00, 0x04};
constexpr uint8_t kFont[64][7] = {
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, {0x04, 0x04, 0x04, 0x04, 0x04, 0x00, 0x04},  // space !
    {0x0E, 0x11, 0x02, 0x04, 0x04, 0x00, 0x04}, {0x0A, 0x1F, 0x0A, 0x0A, 0x1F, 0x0A, 0x00},  // " #
    {0x0E, 0x11, 0x02, 0x04, 0x04, 0x00, 0x04}, {0x11, 0x02, 0x04, 0x04, 0x08, 0x10, 0x11},  // $ %
    {0x0E, 0x11, 0x02, 0x04, 0x04, 0x00, 0x04}, {0x04, 0x04, 0x02, 0x00, 0x00, 0x00, 0x00},  // & '
    {0x02, 0x04, 0x08, 0x08, 0x08, 0x04, 0x02}, {0x08, 0x04, 0x02, 0x02, 0x02, 0x04, 0x08},  // ( )
    {0x0E, 0x11, 0x02, 0x04, 0x04, 0x00, 0x04}, {0x00, 0x04, 0x04, 0x1F, 0x04, 0x04, 0x00},  // * +
    {0x00, 0x00, 0x00, 0x00, 0x06, 0x06, 0x04}, {0x00, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00},  // , -
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x06, 0x06}, {0x01, 0x02, 0x02, 0x04, 0x08, 0x08, 0x10},  // . /
    {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}, {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E},  // 0 1
    {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}, {0x1E, 0x01, 0x01, 0x0E, 0x01, 0x01, 0x1E},  // 2 3
    {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}, {0x1F, 0x10, 0x10, 0x1E, 0x01, 0x01, 0x1E},  // 4 5
    {0x0E, 0x10, 0x10, 0x1E, 0x11, 0x11, 0x0E}, {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08},  // 6 7
    {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}, {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x01, 0x0E},  // 8 9
    {0x00, 0x04, 0x04, 0x00, 0x04, 0x04, 0x00}, {0x0E, 0x11, 0x02, 0x04, 0x04, 0x00, 0x04},  // : ;
    {0x02, 0x04, 0x08, 0x10, 0x08, 0x04, 0x02}, {0x00, 0x00, 0x1F, 0x00, 0x1F, 0x00, 0x00},  // < =
    {0x08, 0x04, 0x02, 0x01, 0x02, 0x04, 0x08}, {0x0E, 0x11, 0x01, 0x02, 0x04, 0x00, 0x04},  // > ?
    {0x0E, 0x11, 0x02, 0x04, 0x04, 0x00, 0x04}, {0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11},  // @ A
    {0x1E, 0x11, 0x11, 0x1E, 0x11, 0x11, 0x1E}, {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E},  // B C
    {0x1E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x1E}, {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F},  // D E
    {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x10}, {0x0E, 0x11, 0x10, 0x17, 0x11, 0x11, 0x0F},  // F G
    {0x11, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}, {0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E},  // H I
    {0x07, 0x02, 0x02, 0x02, 0x12, 0x12, 0x0C}, {0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11},  // J K
    {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F}, {0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11},  // L M
    {0x11, 0x19, 0x15, 0x13, 0x11, 0x11, 0x11}, {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E},  // N O
    {0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10}, {0x0E, 0x11, 0x11, 0x11, 0x15, 0x12, 0x0D},  // P Q
    {0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11}, {0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E},  // R S
    {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}, {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E},  // T U
    {0x11, 0x11, 0x11, 0x11, 0x11, 0x0A, 0x04}, {0x11, 0x11, 0x11, 0x15, 0x15, 0x15, 0x0A},  // V W
    {0x11, 0x11, 0x0A, 0x04, 0x0A, 0x11, 0x11}, {0x11, 0x11, 0x0A, 0x04, 0x04, 0x04, 0x04},  // X Y
    {0x1F, 0x01, 0x02, 0x04, 0x08, 0x10, 0x1F}, {0x0E, 0x08, 0x08, 0x08, 0x08, 0x08, 0x0E},  // Z [
    {0x0E, 0x11, 0x02, 0x04, 0x04, 0x00, 0x04}, {0x0E, 0x02, 0x02, 0x02, 0x02, 0x02, 0x0E},  // backslash ]
    {0x0E, 0x11, 0x02, 0x04, 0x04, 0x00, 0x04}, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x1F},  // ^ _
};

struct Palette {
    uint32_t separator, bar, panel, accent, dim, text;
    float toast_bg[3], toast_accent[3], toast_text[3];
};

constexpr Palette kPs = {0x283147, 0x202C45, 0x121725, 0x2D7CFF, 0x7D89A2, 0xE8EBF5,
                         {0.071f, 0.094f, 0.149f}, {0.18f, 0.49f, 1.0f}, {0.91f, 0.925f, 0.961f}};
constexpr Palette kGba = {0x342F52, 0x292545, 0x17152A, 0x766CF0, 0x8582A4, 0xEBEAF4,
                          {0.094f, 0.086f, 0.165f}, {0.463f, 0.427f, 0.945f}, {0.922f, 0.918f, 0.957f}};
constexpr Palette kGbc = {0x3B2943, 0x2D1F34, 0x1A121D, 0x9A5CFF, 0x97899E, 0xEEEAF0,
                          {0.102f, 0.071f, 0.114f}, {0.604f, 0.361f, 1.0f}, {0.937f, 0.918f, 0.945f}};
constexpr Palette kGb = {0x2D381F, 0x232C18, 0x141A0F, 0x9A5CFF, 0x8A9279, 0xE9ECDF,
                         {0.082f, 0.102f, 0.059f}, {0.604f, 0.361f, 1.0f}, {0.914f, 0.929f, 0.878f}};
constexpr Palette kGe = {0x25344B, 0x1F2C43, 0x111725, 0x16A1E6, 0x7E8AA3, 0xE9ECF5,
                         {0.067f, 0.094f, 0.149f}, {0.09f, 0.635f, 0.902f}, {0.914f, 0.929f, 0.961f}};
constexpr Palette kNds = {0x343B44, 0x212A30, 0x13151A, 0x5392EC, 0x8E97A2, 0xEBEFF4,
                          {0.075f, 0.086f, 0.102f}, {0.329f, 0.573f, 0.929f}, {0.925f, 0.941f, 0.957f}};
constexpr Palette kN64 = {0x34363B, 0x2C2E34, 0x181A1D, 0x3473DF, 0x898E97, 0xECEDF0,
                          {0.098f, 0.102f, 0.114f}, {0.204f, 0.451f, 0.878f}, {0.929f, 0.933f, 0.945f}};
constexpr Palette kNes = {0x33373C, 0x2C2F36, 0x181B1E, 0xE43127, 0x898E95, 0xEBEBED,
                          {0.098f, 0.106f, 0.118f}, {0.898f, 0.196f, 0.153f}, {0.925f, 0.925f, 0.933f}};
constexpr Palette kOther = {0x2B3550, 0x242F46, 0x131A28, 0x9A5CFF, 0x8690A8, 0xEBEDF6,
                            {0.078f, 0.102f, 0.157f}, {0.604f, 0.361f, 1.0f}, {0.925f, 0.933f, 0.965f}};

bool starts_with(const char* name, const char* prefix) {
    for (; *prefix; prefix++, name++)
        if (std::toupper(static_cast<unsigned char>(*name)) != *prefix) return false;
    return true;
}

const Palette* const kPalettes[KORVI_UI_PALETTE_COUNT] = {&kPs, &kGba, &kGbc, &kGb, &kGe, &kNds, &kN64, &kNes, &kOther};

const Palette& palette_for(const char* system) { return *kPalettes[korvi_runtime_ui_palette_index(system)]; }

uint32_t from_floats(const float c[3]) {
    return uint32_t(c[0] * 255.0f) << 16 | uint32_t(c[1] * 255.0f) << 8 | uint32_t(c[2] * 255.0f);
}

struct Canvas {
    uint32_t* pixels;
    int width, height;
    size_t pitch;  // in pixels
    int s;

    void rect(int x, int y, int w, int h, uint32_t colour, int alpha) {
        const int x0 = std::max(0, x), y0 = std::max(0, y);
        const int x1 = std::min(width, x + w), y1 = std::min(height, y + h);
        if (x0 >= x1 || y0 >= y1) return;
        const uint32_t cr = colour >> 16 & 0xFF, cg = colour >> 8 & 0xFF, cb = colour & 0xFF;
        for (int yy = y0; yy < y1; yy++) {
            uint32_t* row = pixels + size_t(yy) * pitch;
            for (int xx = x0; xx < x1; xx++) {
                if (alpha >= 255) {
                    row[xx] = 0xFF000000u | (colour & 0xFFFFFF);
                    continue;
                }
                const uint32_t d = row[xx], a = uint32_t(alpha), na = 255 - a;
                const uint32_t r = (a * cr + na * (d >> 16 & 0xFF)) / 255;
                const uint32_t g = (a * cg + na * (d >> 8 & 0xFF)) / 255;
                const uint32_t b = (a * cb + na * (d & 0xFF)) / 255;
                row[xx] = 0xFF000000u | r << 16 | g << 8 | b;
            }
        }
    }

    void outline(int x, int y, int w, int h, int t, uint32_t colour) {
        rect(x, y, w, t, colour, 255);
        rect(x, y + h - t, w, t, colour, 255);
        rect(x, y, t, h, colour, 255);
        rect(x + w - t, y, t, h, colour, 255);
    }

    // Text of n bytes; stops before the first glyph that would end beyond limit.
    void text(int x, int y, int scale, uint32_t colour, const char* t, size_t n, int limit) {
        for (size_t i = 0; i < n && t[i]; i++) {
            unsigned c = static_cast<unsigned char>(t[i]);
            if (c >= 128) continue;  // bytes of multi-byte characters take no room
            if (x + 5 * scale > limit) return;
            if (c >= 'a' && c <= 'z') c -= 32;
            const uint8_t* g = (c >= 32 && c <= 95) ? kFont[c - 32] : kFallback;
            for (int r = 0; r < 7; r++)
                for (int b = 0; b < 5; b++)
                    if (g[r] & (0x10 >> b)) rect(x + b * scale, y + r * scale, scale, scale, colour, 255);
            x += 6 * scale;
        }
    }
    void text(int x, int y, uint32_t colour, const char* t, int limit) {
        text(x, y, s, colour, t, t ? std::strlen(t) : 0, limit);
    }
};

int text_width(const char* t, size_t n, int scale) {
    int w = 0;
    for (size_t i = 0; i < n && t[i]; i++)
        if (static_cast<unsigned char>(t[i]) < 128) w += 6 * scale;
    return w;
}
int text_width(const char* t, int scale) { return t ? text_width(t, std::strlen(t), scale) : 0; }

void draw_toast(const KorviRuntimeUi* ui, Canvas& c, const Palette& p) {
    const int s = c.s;
    struct Line {
        const char* t;
        size_t n;
    } lines[8];
    int count = 0;
    if (ui->toast_title[0]) lines[count++] = {ui->toast_title, std::strlen(ui->toast_title)};
    const char* b = ui->toast_body;
    while (*b && count < 8) {
        const char* end = std::strchr(b, '\n');
        const size_t n = end ? size_t(end - b) : std::strlen(b);
        lines[count++] = {b, n};
        if (!end) break;
        b = end + 1;  // a line feed followed by nothing ends the body
    }
    if (count == 0) return;
    int widest = 0;
    for (int i = 0; i < count; i++) widest = std::max(widest, text_width(lines[i].t, lines[i].n, s));
    const int tw = std::min(8 * s + widest, c.width - 2 * s);
    const int x = (c.width - tw) / 2, y = 4 * s, th = 9 * s * count + 6 * s;
    c.rect(x, y, tw, th, from_floats(p.toast_bg), int(230.0f * ui->menu_opacity));
    c.outline(x, y, tw, th, s == 1 ? 1 : s / 2, from_floats(p.toast_accent));
    for (int i = 0; i < count; i++) {
        const bool title = i == 0 && ui->toast_title[0];
        c.text(x + 4 * s, 8 * s + 9 * s * i, s, from_floats(title ? p.toast_accent : p.toast_text), lines[i].t,
               lines[i].n, x + tw - 4 * s);
    }
}

constexpr const char* kListHint = "UP/DOWN SELECT  LEFT/RIGHT CHANGE  ENTER ACCEPT";

void draw_menu(KorviRuntimeUi* ui, Canvas& c, const Palette& p) {
    const int s = c.s, W = c.width, H = c.height;
    // Backdrop: 130 at the default dimming of 150/255.
    c.rect(0, 0, W, H, 0, std::min(255, int(130.0 * double(ui->backdrop_dim) / 0.5882353)));
    const int pw = std::min(244 * s, W - 12 * s), x0 = (W - pw) / 2;
    c.rect(x0, 6 * s, pw, H - 12 * s, p.panel, int(238.0f * ui->menu_opacity));
    c.outline(x0, 6 * s, pw, H - 12 * s, s, p.accent);
    const int left = x0 + 8 * s, right = x0 + pw - 8 * s;

    const char* title = ui->config.title ? ui->config.title : "Settings";
    c.text(left, 14 * s, p.accent, title, right);
    char page[256];
    const char* subtitle = ui->config.subtitle;
    if (ui->open && ui->in_section && ui->folder_path[0]) {
        korvi_runtime_ui_page_title(ui, page, sizeof page);
        subtitle = page;
    }
    bool two_lines = false;
    if (subtitle && subtitle[0]) {
        const int sw = text_width(subtitle, s);
        two_lines = text_width(title, s) + sw + 4 * s > pw - 16 * s;
        c.text(std::max(left, right - sw), two_lines ? 24 * s : 14 * s, p.dim, subtitle, right);
    }
    const int grow = two_lines ? 10 * s : 0;
    c.rect(left, 30 * s + grow, pw - 16 * s, s, p.separator, 255);

    const int top = 38 * s + grow, bottom = H - 34 * s, row_h = 15 * s;
    const size_t visible = size_t(std::max(1, (bottom - top) / row_h));
    const size_t count = korvi_runtime_ui_view_row_count(ui), selected = korvi_runtime_ui_view_selected_row(ui);
    const size_t first = selected < visible ? 0 : selected - visible + 1;
    KorviRuntimeUiRow sel_row{};
    bool have_sel = false;
    for (size_t k = 0; k < visible && first + k < count; k++) {
        KorviRuntimeUiRow row;
        if (!korvi_runtime_ui_view_row(ui, first + k, &row)) break;
        const int bar = top - 3 * s + row_h * int(k), ty = bar + 3 * s;
        const bool is_sel = first + k == selected;
        if (is_sel) {
            c.rect(std::max(0, x0 + 4 * s), bar, pw - 8 * s, row_h, p.bar, 255);
            sel_row = row;
            have_sel = true;
        }
        if (!row.item) {  // a section or folder
            c.text(left, ty, is_sel ? p.text : p.dim, row.label, right - 12 * s);
            c.text(right - 5 * s, ty, is_sel ? p.accent : p.dim, ">", right);
            continue;
        }
        const int vx = right - text_width(row.value, s);
        const bool lit = is_sel && row.enabled;
        c.text(vx, ty, lit ? p.accent : p.dim, row.value, right);
        c.text(left, ty, lit ? p.text : p.dim, row.label, vx - 8 * s);
    }

    c.rect(left, H - 38 * s, pw - 16 * s, s, p.separator, 255);
    const char* hint = kListHint;
    if (ui->in_section && have_sel) {
        if (sel_row.item && sel_row.item->help && sel_row.item->help[0]) hint = sel_row.item->help;
        else if (!sel_row.item) hint = "ENTER OPEN  ESC BACK";
    }
    c.text(left, H - 31 * s, p.dim, hint, right);
    if (ui->status_frames > 0) {
        c.text(right - text_width(ui->status, s), H - 18 * s, p.accent, ui->status, right);
        ui->status_frames--;
    }
}

}  // namespace

int korvi_runtime_ui_palette_index(const char* system) {
    if (!system) return KORVI_UI_PALETTE_OTHER;
    if (starts_with(system, "PS")) return KORVI_UI_PALETTE_PS;
    if (starts_with(system, "GB")) {
        const char next = char(std::toupper(static_cast<unsigned char>(system[2])));
        return next == 'A' ? KORVI_UI_PALETTE_GBA : next == 'C' ? KORVI_UI_PALETTE_GBC : KORVI_UI_PALETTE_GB;
    }
    if (starts_with(system, "GE")) return KORVI_UI_PALETTE_GE;
    if (starts_with(system, "NDS")) return KORVI_UI_PALETTE_NDS;
    if (starts_with(system, "N64")) return KORVI_UI_PALETTE_N64;
    if (starts_with(system, "NES")) return KORVI_UI_PALETTE_NES;
    return KORVI_UI_PALETTE_OTHER;
}

extern "C" void korvi_runtime_ui_render_argb8888(KorviRuntimeUi* menu, uint32_t* pixels, int width, int height,
                                                 int pitch) {
    if (!menu || !pixels || width <= 0 || height <= 0 || pitch < 4 * width) return;
    Canvas c{pixels, width, height, size_t(pitch) / 4, std::max(1, height / 224)};
    const Palette& p = palette_for(menu->config.system);
    if (menu->open) draw_menu(menu, c, p);
    if (korvi_runtime_ui_toast_visible(menu)) draw_toast(menu, c, p);
}
