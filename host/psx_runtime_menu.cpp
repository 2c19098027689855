// The game menu ("Game menu") of multi-disc games and the host's menu image for the presenters.
#include "host/psx_runtime_menu.h"

#include <cstdio>
#include <cstring>

#include "host/host_menus.h"
#include "host/psx_disc_tray.h"

extern "C" int32_t psx_netplay_active(void);

namespace {

constexpr int kW = 640, kH = 480;
constexpr uint32_t kBackground = 0xFF10151Cu;

struct GameMenu {
    KorviRuntimeUi* ui = nullptr;
    int disc = 0;
    int fallback_enabled = 1;
    char mounted[64] = "";
    KorviRuntimeUiItem items[3] = {};
    uint32_t image[kW * kH] = {};
};
GameMenu s;

bool is_key(const KorviRuntimeUiItem* item, const char* key) { return item && item->key && !std::strcmp(item->key, key); }

int cb_get(void*, const KorviRuntimeUiItem*, int32_t* out) {
    *out = s.disc;
    return 1;
}

int cb_set(void*, const KorviRuntimeUiItem*, int32_t value) {
    if (value < 1 || value > psx_disc_tray_disc_count() || !korvi_runtime_ui_is_open(s.ui) || psx_netplay_active())
        return 0;
    s.disc = value;
    return 1;
}

int cb_enabled(void*, const KorviRuntimeUiItem* item) {
    if (item && item->key && !std::strncmp(item->key, "media.", 6))
        return psx_disc_tray_disc_count() >= 2 && !psx_netplay_active();
    return 1;
}

int cb_action(void*, const KorviRuntimeUiItem* item) {
    if (is_key(item, "media.insert"))
        psx_runtime_menu_insert();
    else
        psx_runtime_menu_close();
    return 0;
}

void set_mounted_subtitle() {
    const int mounted = psx_disc_tray_mounted_disc();
    if (mounted > 0)
        std::snprintf(s.mounted, sizeof s.mounted, "Mounted: Disc %d", mounted);
    else
        std::snprintf(s.mounted, sizeof s.mounted, "No disc inserted");
}

}  // namespace

extern "C" {

void psx_runtime_menu_init(void) {
    korvi_runtime_ui_destroy(s.ui);
    s.ui = nullptr;
    s.disc = 0;
    s.fallback_enabled = 1;
    const int count = psx_disc_tray_disc_count();
    if (count < 2) return;
    s.items[0] = {"media.disc", "Disc", "Selected disc", "Choose a disc, then select Insert disc and resume.",
                  KORVI_UI_RANGE, 1, count, 1, nullptr, 0, nullptr};
    s.items[1] = {"media.insert", "Disc", "Insert disc and resume", "Change the disc while keeping your game running.",
                  KORVI_UI_ACTION, 0, 0, 0, nullptr, 0, nullptr};
    s.items[2] = {"system.resume", "Game", "Resume", "Return to your game without changing discs.", KORVI_UI_ACTION,
                  0, 0, 0, nullptr, 0, nullptr};
    KorviRuntimeUiConfig c{};
    c.title = "Game menu";
    c.subtitle = s.mounted;
    c.items = s.items;
    c.item_count = 3;
    c.get = cb_get;
    c.set = cb_set;
    c.action = cb_action;
    c.enabled = cb_enabled;
    c.system = "psx";
    c.accept_hint = "Enter / Cross";
    c.back_hint = "Esc / Circle";
    s.ui = korvi_runtime_ui_create(&c);
}

int psx_runtime_menu_open(void) {
    if (!s.ui || !s.fallback_enabled || psx_netplay_active()) return 0;
    const int mounted = psx_disc_tray_mounted_disc();
    s.disc = mounted > 0 ? mounted : 1;
    set_mounted_subtitle();
    korvi_runtime_ui_open(s.ui);
    korvi_runtime_ui_set_status(s.ui, nullptr);
    return 1;
}

void psx_runtime_menu_close(void) { korvi_runtime_ui_close(s.ui); }

int psx_runtime_menu_is_open(void) { return korvi_runtime_ui_is_open(s.ui); }

void psx_runtime_menu_input(int code, int repeat) {
    if (code < 0 || code > 6) return;
    korvi_runtime_ui_handle_input(s.ui, code, 1, repeat);
}

int psx_runtime_menu_select_disc(int disc) { return cb_set(nullptr, nullptr, disc); }

int psx_runtime_menu_insert(void) {
    if (!korvi_runtime_ui_is_open(s.ui)) return 0;
    const int result = psx_disc_tray_cycle(s.disc, DISC_TRAY_MENU);
    if (result == DISC_TRAY_OK) {
        korvi_runtime_ui_close(s.ui);
        return 1;
    }
    if (psx_disc_tray_mounted_disc() <= 0) std::snprintf(s.mounted, sizeof s.mounted, "No disc inserted");
    korvi_runtime_ui_set_status(s.ui, result == DISC_TRAY_OPEN_FAILED
                                          ? "Could not open that disc; the old one stays in."
                                          : "Disc changes are unavailable in this game mode.");
    return 0;
}

int psx_runtime_menu_selected_disc(void) { return s.disc; }

KorviRuntimeUi* psx_runtime_menu_model(void) { return s.ui; }

void psx_runtime_menu_set_fallback_enabled(int flag) {
    s.fallback_enabled = flag ? 1 : 0;
    if (!flag) korvi_runtime_ui_close(s.ui);
}

int psx_runtime_menu_overlay_image(const uint32_t** out_pixels, int* out_width, int* out_height) {
    if (!korvi_runtime_ui_is_open(s.ui)) return 0;
    for (uint32_t& p : s.image) p = kBackground;
    korvi_runtime_ui_render_argb8888(s.ui, s.image, kW, kH, kW * 4);
    if (out_pixels) *out_pixels = s.image;
    if (out_width) *out_width = kW;
    if (out_height) *out_height = kH;
    return 1;
}

int psx_host_menu_overlay_image(const uint32_t** out_pixels, int* out_width, int* out_height) {
    if (psx_runtime_menu_overlay_image(out_pixels, out_width, out_height)) return 1;
    return psx_savestate_menu_overlay_image(out_pixels, out_width, out_height);
}

}  // extern "C"
