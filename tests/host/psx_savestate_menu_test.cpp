// The save-state menu: its display state, the cards shown for a selection, the lazy redraw, the reason line, and
// the frontend's menu keys and pad navigation with slot submission.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "host/host_hotkeys.h"
#include "host/host_keymap.h"
#include "host/host_menus.h"
#include "host/host_osd.h"
#include "host/savestate.h"
#include "test_support.h"

namespace {

struct Image {
    const uint32_t* px = nullptr;
    int w = 0, h = 0;
    int shown = 0;
};

Image menu_image() {
    Image i;
    i.shown = psx_savestate_menu_overlay_image(&i.px, &i.w, &i.h);
    return i;
}

uint32_t at(const Image& i, int x, int y) { return i.px[y * i.w + x]; }

TEST(savestate_menu, the_selection_picks_the_three_cards_and_the_image_is_drawn_lazily) {
    EXPECT_EQ(menu_image().shown, 0);
    const struct {
        int slot;
        int selected_card;  // 0..2
    } cases[] = {{0, 0}, {11, 2}, {5, 1}, {-4, 0}, {40, 2}};
    for (const auto& c : cases) {
        psx_savestate_menu_set_state(1, c.slot);
        const Image img = menu_image();
        ASSERT_EQ(img.shown, 1);
        ASSERT_EQ(img.w, 640);
        ASSERT_EQ(img.h, 480);
        for (int k = 0; k < 3; k++) {
            const uint32_t border = at(img, 28, 58 + 114 * k + 50);
            EXPECT_EQ(border, k == c.selected_card ? 0xFFFFD24Du : 0xFF303746u) << c.slot << " card " << k;
        }
    }
    int open = 0, slot = -1, unavailable = -1;
    psx_savestate_menu_get_state(&open, &slot, &unavailable);
    EXPECT_EQ(open, 1);
    EXPECT_EQ(slot, 11);
    EXPECT_EQ(unavailable, 0);

    // Without a change the same image comes back untouched; a change marks it for redrawing.
    Image img = menu_image();
    const_cast<uint32_t*>(img.px)[0] = 0x12345678u;
    EXPECT_EQ(at(menu_image(), 0, 0), 0x12345678u);
    EXPECT_EQ(psx_savestate_menu_set_unavailable("no saves here_~"), 15);
    EXPECT_EQ(psx_savestate_menu_set_unavailable("no saves here_~"), 0) << "the same reason twice changes nothing";
    img = menu_image();
    EXPECT_EQ(at(img, 0, 0), 0xFF171B25u) << "redrawn: the header band again";
    EXPECT_EQ(psx_savestate_menu_set_unavailable(nullptr), 0);
    psx_savestate_menu_set_state(0, 0);
    EXPECT_EQ(menu_image().shown, 0);
    EXPECT_EQ(psx_savestate_menu_needs_present(), 0);
}

TEST(savestate_menu, keys_pick_slots_and_submit_with_the_players_messages) {
    const auto root = vexlan_test::temp_dir("savestate_menu");
    savestate_reset();
    savestate_configure(root.c_str(), 1, 0x80010000u, "openbios", 0);
    host_keymap_load(nullptr);
    host_osd_reset();
    const uint8_t no_keys[512] = {};
    savestate_menu_toggle(64);
    ASSERT_EQ(savestate_menu_is_open(), 1);
    const struct {
        int keycode;
        int slot;
    } keys[] = {{'4', 3}, {'0', 9}, {'-', 10}, {'=', 11}, {'1', 0}};
    for (const auto& k : keys) {
        savestate_menu_key(k.keycode, 0, 0, no_keys);
        EXPECT_EQ(savestate_menu_slot(), k.slot) << char(k.keycode);
    }
    // Loading an empty slot says so and keeps the menu open.
    savestate_menu_key('3', 0, 0, no_keys);
    savestate_menu_key('l', 0, 0, no_keys);
    EXPECT_EQ(savestate_menu_is_open(), 1);
    const uint32_t* px;
    int w, h;
    ASSERT_EQ(host_osd_image(&px, &w, &h), 1);
    EXPECT_EQ(w, 16 * int(std::strlen("Slot 3 is empty")) + 8);
    // Shift+Return saves: the request is made and the menu closes.
    savestate_menu_key(0x0D, 40, 0x0001, no_keys);
    EXPECT_EQ(savestate_menu_is_open(), 0);
    EXPECT_EQ(savestate_pending(), 1);
    // A held arrow steps at once, then every 160 ms, wrapping within the twelve slots.
    savestate_menu_toggle(0);
    savestate_menu_key('1', 0, 0, no_keys);
    uint8_t held[512] = {};
    held[80] = 1;  // Left
    savestate_menu_poll_nav(1000, held, nullptr);
    EXPECT_EQ(savestate_menu_slot(), 11);
    savestate_menu_poll_nav(1159, held, nullptr);
    EXPECT_EQ(savestate_menu_slot(), 11);
    savestate_menu_poll_nav(1160, held, nullptr);
    EXPECT_EQ(savestate_menu_slot(), 10);
    savestate_menu_key(0x1B, 41, 0, no_keys);  // Escape
    EXPECT_EQ(savestate_menu_is_open(), 0);
    savestate_reset();
}

}  // namespace
