// The Controller page driven through the window: a player on a remembered gamepad renames the pad and saves its
// profile with the page's own buttons, and both reach the pad profile file.
#include <gtest/gtest.h>

#include <string>

#include "launcher/binds/kvu_pad_binds.h"
#include "launcher/binds/launcher_binds.h"
#include "launcher_run_fixture.h"

namespace {

constexpr const char* kGuid = "03000000de2800000001000000000000";

TEST(launcher_controller_page, a_pad_is_renamed_and_its_profile_saved_through_the_page) {
    LauncherScriptRun r("launcher_controller_page");
    r.settings.player_source[0] = 2;
    std::snprintf(r.settings.player_pad_id[0], sizeof r.settings.player_pad_id[0], "%s", kGuid);
    r.settings.player_deadzone[0] = 30;
    ASSERT_EQ(r.run("view:controller;wait-item:rename_pad;click-item:rename_pad;wait-item:rename_pad_ok;wait:1;"
                    "text:Arcade Stick;wait:2;click-item:rename_pad_ok;wait:3;click-item:save_profile;wait:3;quit"),
              1);
    const std::string pads = (r.dir / "input.ini").string();
    char name[64] = {};
    kvu_psx_pad_binds_name(pads.c_str(), kGuid, name, sizeof name);
    EXPECT_STREQ(name, "Arcade Stick");
    EXPECT_EQ(kvu_psx_pad_binds_name_is_custom(pads.c_str(), kGuid), 1);
    // Only the save writes the player's deadzone into the profile.
    EXPECT_EQ(kvu_psx_pad_binds_deadzone(pads.c_str(), kGuid), 30);
}

TEST(launcher_controller_page, a_keyboard_player_cannot_rename_a_pad) {
    LauncherScriptRun r("launcher_controller_page_keyboard");
    r.settings.player_source[0] = 1;
    // The rename button is drawn disabled: a click opens no dialog, so its OK button never appears.
    launcher_ui_forget_items();
    ASSERT_EQ(r.run("view:controller;wait-item:rename_pad;click-item:rename_pad;wait:4;quit"), 1);
    float rect[4];
    EXPECT_TRUE(launcher_ui_item_rect("rename_pad", rect));
    EXPECT_FALSE(launcher_ui_item_rect("rename_pad_ok", rect));
}

}  // namespace
