// The save-state menu: the in-game screen of the twelve ordinary slots, drawn in software into a 640 x 480 ARGB
// image that the presenters lay over the picture. The frontend owns navigation and requests; this module keeps the
// display state and redraws the image only when something shown on it changed.
#include <cstdio>
#include <cstring>
#include <ctime>

#include "host/host_font8x8.h"
#include "host/host_keymap.h"
#include "host/host_menus.h"
#include "host/host_overlay_draw.h"
#include "host/savestate.h"

namespace {

constexpr int kW = 640, kH = 480;
constexpr int kSlots = 12;
constexpr uint32_t kFooter = 0xFF171B25u;

struct MenuState {
    int open = 0;
    int selected = 0;
    char unavailable[96] = "";
    int dirty = 1;
    int have_thumb[kSlots] = {};
};
MenuState s;
uint32_t s_panel[kW * kH];
uint32_t s_thumbs[kSlots][SAVESTATE_THUMB_W * SAVESTATE_THUMB_H];

constexpr OverlayImage kImage = {s_panel, kW, kH};

void fill(int x0, int y0, int x1, int y1, uint32_t colour) { overlay_fill(kImage, x0, y0, x1, y1, colour); }

void text(int x, int y, const char* t, uint32_t colour, int scale = 1) {
    font8x8_draw(s_panel, kW, kH, x, y, t, colour, scale, true);
}

void legend(bool dim) {
    const uint32_t label = 0xFFE2E5EBu, greyed = 0xFF707887u;
    fill(32 + 7, 426, 32 + 11, 440, 0xFFD7DCE6u);  // d-pad
    fill(32 + 2, 431, 32 + 16, 435, 0xFFD7DCE6u);
    text(56, 428, "SLOT", label);
    overlay_stroke(kImage, 132 + 4, 428, 132 + 14, 438, 0xFF5FA8FFu);  // cross
    overlay_stroke(kImage, 132 + 14, 428, 132 + 4, 438, 0xFF5FA8FFu);
    text(156, 428, "LOAD", dim ? greyed : label);
    fill(230 + 3, 427, 230 + 15, 428, 0xFFFF7EB6u);  // square, two pixels thick
    fill(230 + 3, 438, 230 + 15, 439, 0xFFFF7EB6u);
    fill(230 + 3, 427, 230 + 4, 439, 0xFFFF7EB6u);
    fill(230 + 14, 427, 230 + 15, 439, 0xFFFF7EB6u);
    text(254, 428, "SAVE", dim ? greyed : label);
    overlay_ring(kImage, 328 + 9, 433, 0xFFFF6B6Bu, kFooter);  // circle
    text(352, 428, "BACK", label);
}

void card(int slot, int y0) {
    const bool sel = slot == s.selected;
    fill(28, y0, 611, y0 + 107, sel ? 0xFF2B2830u : 0xFF191D27u);
    const uint32_t border = sel ? 0xFFFFD24Du : 0xFF303746u;
    fill(28, y0, 611, y0, border);
    fill(28, y0 + 107, 611, y0 + 107, border);
    fill(28, y0, 28, y0 + 107, border);
    fill(611, y0, 611, y0 + 107, border);
    char line[32];
    std::snprintf(line, sizeof line, "SLOT %02d", slot + 1);
    text(46, y0 + 18, line, sel ? 0xFFFFD24Du : 0xFFE2E5EBu);
    if (s.have_thumb[slot]) {
        for (int dy = 0; dy < 102; dy++)
            for (int dx = 0; dx < 136; dx++)
                s_panel[(y0 + 3 + dy) * kW + 146 + dx] =
                    s_thumbs[slot][(dy * 96 / 102) * SAVESTATE_THUMB_W + dx * 128 / 136] | 0xFF000000u;
    } else {
        fill(146, y0 + 3, 281, y0 + 104, 0xFF242A35u);
        fill(146, y0 + 3, 281, y0 + 3, 0xFF3A4352u);
        fill(146, y0 + 104, 281, y0 + 104, 0xFF3A4352u);
        fill(146, y0 + 3, 146, y0 + 104, 0xFF3A4352u);
        fill(281, y0 + 3, 281, y0 + 104, 0xFF3A4352u);
        text(197, y0 + 46, "NEW", 0xFF707887u);
    }
    time_t when = 0;
    char date[32] = "NEW SLOT";
    if (savestate_slot_mtime(slot, &when)) {
        struct tm local;
        if (localtime_r(&when, &local)) std::strftime(date, sizeof date, "%Y-%m-%d %H:%M", &local);
    }
    text(306, y0 + 42, date, sel ? 0xFFFFFFFFu : 0xFFB2B8C2u);
    if (sel) text(524, y0 + 82, "SELECT", 0xFFFFD24Du);
}

void redraw() {
    fill(0, 0, kW - 1, kH - 1, 0xFF0F1118u);
    fill(0, 0, kW - 1, 45, 0xFF171B25u);
    text(24, 14, "SAVE STATES", 0xFFFFD24Du, 2);
    char label[32], line[64];
    host_keymap_label(6, label, sizeof label);
    std::snprintf(line, sizeof line, "%s MENU", label[0] ? label : "F7");
    text(432, 18, line, 0xFFB8BDC8u);
    for (int slot = 0; slot < kSlots; slot++)
        s.have_thumb[slot] = savestate_read_thumb(slot, s_thumbs[slot], SAVESTATE_THUMB_W, SAVESTATE_THUMB_H);
    int first = s.selected - 1;
    first = first < 0 ? 0 : first > 9 ? 9 : first;
    std::snprintf(line, sizeof line, "%02d-%02d / %02d", first + 1, first + 3, 12);
    text(24, 42, line, 0xFF7F8796u);
    for (int k = 0; k < 3; k++) card(first + k, 58 + 114 * k);
    fill(0, 410, kW - 1, kH - 1, kFooter);
    const bool reason = s.unavailable[0] != 0;
    legend(reason);
    if (reason)
        text(32, 454, s.unavailable, 0xFFFFD24Du);
    else
        text(32, 454, "KEYS: ARROWS SLOT  ENTER/L LOAD  SHIFT+ENTER/S SAVE  ESC BACK", 0xFFB8BDC8u);
}

}  // namespace

extern "C" {

int psx_savestate_menu_set_state(int open, int slot) {
    slot = slot < 0 ? 0 : slot > kSlots - 1 ? kSlots - 1 : slot;
    open = open ? 1 : 0;
    if (open != s.open || slot != s.selected) s.dirty = 1;
    s.open = open;
    s.selected = slot;
    return s.open;
}

int psx_savestate_menu_set_unavailable(const char* text_in) {
    const char* t = text_in ? text_in : "";
    char cut[sizeof s.unavailable];
    const int n = std::snprintf(cut, sizeof cut, "%s", t);
    if (!std::strcmp(cut, s.unavailable)) return 0;
    std::memcpy(s.unavailable, cut, sizeof cut);
    s.dirty = 1;
    return n;
}

void psx_savestate_menu_get_state(int* out_open, int* out_slot, int* out_unavailable) {
    if (out_open) *out_open = s.open;
    if (out_slot) *out_slot = s.selected;
    if (out_unavailable) *out_unavailable = s.unavailable[0] != 0;
}

void psx_savestate_menu_note_slots_changed(void) { s.dirty = 1; }

int psx_savestate_menu_needs_present(void) { return s.open; }

int psx_savestate_menu_overlay_image(const uint32_t** out_pixels, int* out_width, int* out_height) {
    if (!s.open) {
        if (out_pixels) *out_pixels = nullptr;
        if (out_width) *out_width = 0;
        if (out_height) *out_height = 0;
        return 0;
    }
    if (s.dirty) {
        redraw();
        s.dirty = 0;
    }
    if (out_pixels) *out_pixels = s_panel;
    if (out_width) *out_width = kW;
    if (out_height) *out_height = kH;
    return 1;
}

}  // extern "C"
