// The game's own plugins: the cheats' guest writes and the widescreen plugin's aspect requests.
#include <gtest/gtest.h>

#include "fake_mod_plugin_services.h"
#include "mods/mod_plugin_registry.h"

using namespace VexlanV4;
using vexlan_fake::plugin_services;

namespace {

std::vector<std::string> run(const std::string& id, bool activate, const std::map<std::string, std::string>& values,
                             int started) {
    plugin_services.values = values;
    plugin_services.game_started = started;
    plugin_services.calls.clear();
    if (activate) mod_invoke_activation_plugin(id);
    mod_invoke_vblank_plugin(id);
    return plugin_services.calls;
}

using Calls = std::vector<std::string>;

}  // namespace

TEST(zqm_plugins, infinite_lives_and_secret_options_write_once_the_game_has_started) {
    EXPECT_EQ(run("zqm.cheats.infinite-lives", true, {}, 0), Calls{});  // BIOS boot: nothing written
    EXPECT_EQ(run("zqm.cheats.infinite-lives", false, {}, 1), Calls{"write_byte 80065a22 9"});
    for (const auto& [count, lives] : std::vector<std::pair<std::string, int>>{{"0", 9}, {"100", 9}, {"12ab", 12}, {"99", 99}})
        EXPECT_EQ(run("zqm.cheats.infinite-lives", true, {{"@/count", count}}, 1),
                  Calls{"write_byte 80065a22 " + std::to_string(lives)})
            << count;
    EXPECT_EQ(run("zqm.cheats.secret-options", false, {}, 0), Calls{});
    EXPECT_EQ(run("zqm.cheats.secret-options", false, {}, 1), Calls{"write_half 80065da0 ffff"});
}

TEST(zqm_plugins, widescreen_requests_16_9_and_fits_the_window_on_request) {
    EXPECT_EQ(run("zqm.widescreen", true, {}, 1), Calls{"fixed_aspect 16 9"});
    EXPECT_EQ(run("zqm.widescreen", true, {{"@/aspect", "wide"}}, 1), Calls{"fixed_aspect 16 9"});
    EXPECT_EQ(run("zqm.widescreen", true, {{"@/aspect", "fit"}}, 1), (Calls{"fixed_aspect 16 9", "adaptive_aspect 0 0"}));
}
