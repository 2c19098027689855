// The launcher's table for the mods a room needs: with content negotiation on it names what the server said is
// missing and offers downloads that refuse (mods never travel between players in this build).
#include <gtest/gtest.h>

#include <string>

#include "launch/launch_netplay.h"
#include "net/lobby/psx_lobby_client.h"
#include "net/np_match_settings.h"

namespace {

TEST(launch_netplay_mod_transfer, needed_mods_are_named_and_downloads_refuse_saying_so_once) {
    g_netplay_content_negotiation = 0;
    const KorviLauncherCNetplayCallbacks* t = ae_np_callbacks();
    EXPECT_EQ(t->need_mods_count, nullptr);  // without negotiation nothing is offered
    EXPECT_EQ(t->lobby_mods_download, nullptr);

    g_netplay_content_negotiation = 1;
    t = ae_np_callbacks();
    g_netplay_content_negotiation = 0;
    psx_lobby_handle_server_json(
        "{\"op\":\"error\",\"code\":\"need_mods\",\"need_mods\":[{\"id\":\"org/a\",\"ver\":\"2\",\"name\":\"Alpha\","
        "\"builtin\":true},{\"id\":\"org/b\"}]}");
    ASSERT_EQ(t->need_mods_count(t->user), 2);
    KorviLauncherCNetplayNeedMod need{};
    ASSERT_EQ(t->need_mods_get(t->user, 0, &need), 1);
    EXPECT_EQ(std::string(need.id) + "|" + need.version + "|" + need.name, "org/a|2|Alpha");
    EXPECT_EQ(t->need_mods_get(t->user, 2, &need), 0);
    EXPECT_EQ(t->need_mods_get(t->user, 0, nullptr), 0);

    EXPECT_EQ(t->need_mods_can_transfer(t->user), 0);
    EXPECT_EQ(t->lobby_mods_can_download(t->user), 0);
    EXPECT_EQ(t->mod_xfer_progress(t->user), -1);
    char why[32] = "stale";
    EXPECT_EQ(t->mod_xfer_failed(t->user, why, sizeof why), 0);
    EXPECT_STREQ(why, "");
    testing::internal::CaptureStderr();
    EXPECT_EQ(t->lobby_mods_download(t->user), -1);
    EXPECT_EQ(t->mod_xfer_start(t->user), -1);
    t->mod_xfer_cancel(t->user);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "vexlan: downloading mods from other players is not available in this build\n");
    psx_lobby_handle_server_json("{\"op\":\"error\",\"code\":\"full\"}");
    EXPECT_EQ(t->need_mods_count(t->user), 0);
}

}  // namespace
