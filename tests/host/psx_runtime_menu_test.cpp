// The game menu of multi-disc games: it exists only with two discs or more, opens on the mounted disc, changes the
// disc through the tray from its items, refuses out-of-range discs and netplay, reports a disc that does not open,
// and its overlay image is what the host hands the presenters while it is open.
#include "host/psx_runtime_menu.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "numbered_discs.h"
#include "host/host_menus.h"
#include "host/psx_disc_tray.h"
#include "hw/cdrom/cdrom.h"
#include "test_support.h"

namespace vexlan_test {
extern int fake_netplay_active;
}

namespace {

struct menu_game : ::testing::Test {
    std::filesystem::path dir = vexlan_test::temp_dir("menu_game");
    std::string disc1, disc2;
    void SetUp() override {
        disc1 = vexlan_test::write_numbered_disc(dir, 1);
        disc2 = vexlan_test::write_numbered_disc(dir, 2);
        cdrom_init(disc1.c_str());
        psx_disc_tray_reset_session();
        vexlan_test::fake_netplay_active = 0;
    }
    void TearDown() override {
        vexlan_test::fake_netplay_active = 0;
        const char* one[1] = {disc1.c_str()};
        cdrom_disc_roster_set(one, 1, 1);
        psx_runtime_menu_init();  // no menu left behind for other tests
        std::filesystem::remove_all(dir);
    }
    void two_discs(const std::string& second) {
        const char* paths[2] = {disc1.c_str(), second.c_str()};
        cdrom_disc_roster_set(paths, 2, 1);
        psx_runtime_menu_init();
    }
    static std::string subtitle() { return psx_runtime_menu_model()->config.subtitle; }
};

TEST_F(menu_game, a_single_disc_game_has_no_menu_and_shows_the_save_state_menu) {
    const char* one[1] = {disc1.c_str()};
    cdrom_disc_roster_set(one, 1, 1);
    psx_runtime_menu_init();
    EXPECT_EQ(psx_runtime_menu_model(), nullptr);
    EXPECT_EQ(psx_runtime_menu_open(), 0);
    const uint32_t* px = nullptr;
    int w = 0, h = 0;
    EXPECT_EQ(psx_runtime_menu_overlay_image(&px, &w, &h), 0);
    psx_savestate_menu_set_state(1, 1);
    ASSERT_EQ(psx_host_menu_overlay_image(&px, &w, &h), 1);
    const uint32_t* save_menu = nullptr;
    psx_savestate_menu_overlay_image(&save_menu, &w, &h);
    EXPECT_EQ(px, save_menu);
    psx_savestate_menu_set_state(0, 0);
}

TEST_F(menu_game, the_player_picks_disc_2_and_inserts_it) {
    two_discs(disc2);
    ASSERT_NE(psx_runtime_menu_model(), nullptr);
    EXPECT_EQ(psx_runtime_menu_model()->config.items[0].max, 2);
    ASSERT_EQ(psx_runtime_menu_open(), 1);
    EXPECT_EQ(subtitle(), "Mounted: Disc 1");
    EXPECT_EQ(psx_runtime_menu_selected_disc(), 1);
    // The overlay: the image is filled with the menu's background, then dimmed by the backdrop.
    const uint32_t* px = nullptr;
    int w = 0, h = 0;
    ASSERT_EQ(psx_host_menu_overlay_image(&px, &w, &h), 1);
    EXPECT_EQ(w, 640);
    EXPECT_EQ(h, 480);
    EXPECT_EQ(px[0], 0xFF070A0Du);
    EXPECT_EQ(px[240 * 640 + 76], 0xFF2D7CFFu) << "the panel's outline at scale 2";
    const uint32_t* own = nullptr;
    psx_runtime_menu_overlay_image(&own, &w, &h);
    EXPECT_EQ(px, own);

    const uint64_t logged = psx_disc_tray_log(nullptr);
    psx_runtime_menu_input(KORVI_UI_IN_ACCEPT, 0);  // enter "Disc"
    psx_runtime_menu_input(KORVI_UI_IN_RIGHT, 0);
    EXPECT_EQ(psx_runtime_menu_selected_disc(), 2);
    psx_runtime_menu_input(KORVI_UI_IN_RIGHT, 1);
    EXPECT_EQ(psx_runtime_menu_selected_disc(), 2) << "the range stops at the roster size";
    EXPECT_EQ(psx_disc_tray_log(nullptr), logged) << "choosing mounts nothing";
    psx_runtime_menu_input(KORVI_UI_IN_DOWN, 0);
    psx_runtime_menu_input(9, 0);  // ignored
    psx_runtime_menu_input(KORVI_UI_IN_ACCEPT, 0);
    EXPECT_EQ(psx_runtime_menu_is_open(), 0) << "a successful insert closes the menu";
    EXPECT_EQ(cdrom_disc_selected(), 2);
    const DiscTrayLogEntry* log = nullptr;
    const uint64_t total = psx_disc_tray_log(&log);
    ASSERT_EQ(total, logged + 1);
    EXPECT_EQ(log[(total - 1) % DISC_TRAY_LOG_SIZE].origin, uint32_t(DISC_TRAY_MENU));
    EXPECT_EQ(psx_runtime_menu_overlay_image(&px, &w, &h), 0);

    // Reopened, it starts on the mounted disc; "Resume" in the Game section closes it without a change.
    ASSERT_EQ(psx_runtime_menu_open(), 1);
    EXPECT_EQ(subtitle(), "Mounted: Disc 2");
    EXPECT_EQ(psx_runtime_menu_selected_disc(), 2);
    psx_runtime_menu_input(KORVI_UI_IN_DOWN, 0);
    psx_runtime_menu_input(KORVI_UI_IN_ACCEPT, 0);
    psx_runtime_menu_input(KORVI_UI_IN_ACCEPT, 0);
    EXPECT_EQ(psx_runtime_menu_is_open(), 0);
    EXPECT_EQ(psx_disc_tray_log(nullptr), total);
}

TEST_F(menu_game, out_of_range_discs_netplay_and_a_disabled_fallback_are_refused) {
    two_discs(disc2);
    EXPECT_EQ(psx_runtime_menu_select_disc(2), 0) << "only while the menu is open";
    ASSERT_EQ(psx_runtime_menu_open(), 1);
    for (int disc : {0, 3, -1}) EXPECT_EQ(psx_runtime_menu_select_disc(disc), 0) << disc;
    EXPECT_EQ(psx_runtime_menu_select_disc(2), 1);
    KorviRuntimeUi* ui = psx_runtime_menu_model();
    vexlan_test::fake_netplay_active = 1;
    EXPECT_EQ(psx_runtime_menu_select_disc(1), 0);
    EXPECT_EQ(korvi_runtime_ui_item_enabled(ui, &ui->config.items[0]), 0);
    EXPECT_EQ(korvi_runtime_ui_item_enabled(ui, &ui->config.items[1]), 0);
    EXPECT_EQ(korvi_runtime_ui_item_enabled(ui, &ui->config.items[2]), 1) << "Resume stays available";
    EXPECT_EQ(psx_runtime_menu_insert(), 0);
    EXPECT_EQ(std::string(ui->status), std::string("Disc changes are unavailable in this game mode.").substr(0, 47));
    EXPECT_EQ(cdrom_disc_selected(), 1);
    psx_runtime_menu_close();
    EXPECT_EQ(psx_runtime_menu_open(), 0) << "no opening during netplay";
    vexlan_test::fake_netplay_active = 0;
    ASSERT_EQ(psx_runtime_menu_open(), 1);
    psx_runtime_menu_set_fallback_enabled(0);
    EXPECT_EQ(psx_runtime_menu_is_open(), 0) << "disabling closes the menu";
    EXPECT_EQ(psx_runtime_menu_open(), 0);
    psx_runtime_menu_set_fallback_enabled(1);
    EXPECT_EQ(psx_runtime_menu_open(), 1);
}

TEST_F(menu_game, a_disc_that_does_not_open_keeps_the_menu_open_with_a_message) {
    two_discs((dir / "missing.iso").string());
    ASSERT_EQ(psx_runtime_menu_open(), 1);
    ASSERT_EQ(psx_runtime_menu_select_disc(2), 1);
    EXPECT_EQ(psx_runtime_menu_insert(), 0);
    EXPECT_EQ(psx_runtime_menu_is_open(), 1);
    EXPECT_EQ(subtitle(), "Mounted: Disc 1") << "the old disc stays in the drive";
    EXPECT_STREQ(psx_runtime_menu_model()->status, "Could not open that disc; the old one stays in.");
    psx_runtime_menu_close();
    ASSERT_EQ(psx_runtime_menu_open(), 1);
    EXPECT_EQ(psx_runtime_menu_selected_disc(), 1) << "the menu offers the disc that is in";
    EXPECT_EQ(psx_runtime_menu_insert(), 1);
    EXPECT_EQ(cdrom_disc_selected(), 1);
}

}  // namespace
