// A title's netplay profile at session start: a match whose profile keeps textures in banks cannot start on a
// renderer that has none (the peers would draw differently), and the session ends before the match begins.
#include <gtest/gtest.h>

#include <string>

#include "host/host_globals.h"
#include "host/host_startup.h"
#include "mods/mod_netplay_profile.h"
#include "mods/mod_plugin_registry.h"
#include "fake_netplay_start.h"
#include "replay_fixture.h"
#include "test_support.h"

namespace {

constexpr int kStatusOne = 1, kRefusalLine = 2, kMatchStarted = 4, kNotRegistered = 64;
const char* const kRefusal =
    "vexlan: this title's netplay profile requires OpenGL retained texture banks; the backend is unavailable\n";

// One session in this process (the profile stays registered for the process's life); what happened, as bits.
int session_with_profile(bool banks, bool netplay) {
    static DOZUreNetplayProfile profile{};
    profile.id = "test.banks.sim";
    profile.version = "v1";
    profile.requires_texture_banks = banks ? 1 : 0;
    if (!VexlanV4::mod_register_vblank_plugin(profile.id, [] {}) || psx_mod_register_netplay_profile(&profile) != 1)
        return kNotRegistered;
    unsetenv("PSX_MAX_FRAMES");
    HostStartupState st = vexlan_test::guest_session(vexlan_test::temp_dir("session_banks").string(), "mod_target");
    st.cmd.renderer = 1;  // OpenGL asked for; the headless session draws in software, without banks
    st.cmd.netplay.enabled = netplay ? 1 : 0;
    vexlan_fake::netplay_start = vexlan_fake::NetplayStartSpy{};
    const vexlan_test::CapturedSession run = vexlan_test::run_headless_session(st);
    return (run.status == 1 ? kStatusOne : run.status == 0 ? 0 : 32) |
           (run.err.find(kRefusal) != std::string::npos ? kRefusalLine : 0) |
           (vexlan_fake::netplay_start.started.empty() ? 0 : kMatchStarted);
}

TEST(session_netplay_profile, a_match_needing_texture_banks_stops_on_a_renderer_without_them) {
    const struct {
        const char* why;
        bool banks, netplay;
        int outcome;
    } cases[] = {
        {"banks needed, match", true, true, kStatusOne | kRefusalLine},
        {"banks needed, offline", true, false, 0},
        {"no banks needed, match", false, true, kMatchStarted},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(vexlan_test::in_child([&] { return session_with_profile(c.banks, c.netplay); }), c.outcome);
    }
}

}  // namespace
