// The sound chip at session start: its enhanced mix follows the title's high-quality setting (the environment may
// still decide), says so when it runs, and the display timing report reads its state from the chip.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "host/host_cadence.h"
#include "host/host_startup.h"
#include "hw/spu/spu_shadow.h"
#include "replay_fixture.h"
#include "test_support.h"

namespace {

constexpr int kLine = 1, kShadowOn = 2, kReported = 4;
const char* const kEnabledLine = "vexlan: SPU float-shadow enabled (verified-enhancement)\n";

int session_with_hq(bool title_hq, const char* environment) {
    if (environment) setenv("PSX_AUDIO_SHADOW", environment, 1);
    else unsetenv("PSX_AUDIO_SHADOW");
    setenv("PSX_MAX_FRAMES", "2", 1);
    HostStartupState st = vexlan_test::guest_session(vexlan_test::temp_dir("session_sound").string(), "hello");
    st.spu_hq = title_hq;
    const vexlan_test::CapturedSession run = vexlan_test::run_headless_session(st);
    SpuShadowInfo info;
    spu_shadow_get_info(&info);
    char json[4096];
    psx_display_timing_json(json, sizeof json);
    const bool reported = std::string(json).find("\"spu_hq_enabled\":1,") != std::string::npos;
    return (run.out.find(kEnabledLine) != std::string::npos ? kLine : 0) | (info.state ? kShadowOn : 0) |
           (reported ? kReported : 0);
}

TEST(session_sound, the_enhanced_mix_follows_the_title_setting_and_the_environment) {
    const struct {
        bool title_hq;
        const char* environment;  // PSX_AUDIO_SHADOW, null unset
        int outcome;
    } cases[] = {
        {false, nullptr, 0},
        {true, nullptr, kLine | kShadowOn | kReported},
        {true, "0", 0},
        {false, "yes", kLine | kShadowOn | kReported},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(vexlan_test::in_child([&] { return session_with_hq(c.title_hq, c.environment); }), c.outcome)
            << c.title_hq << " " << (c.environment ? c.environment : "-");
    }
}

}  // namespace
