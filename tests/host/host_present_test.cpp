// Presentation pacing: a present that waits for vsync is not followed by a sleep as well, or every frame would be
// paced twice; without a vsync wait the sleep to the frame deadline is what holds the guest to its frame rate.
#include "host/host_present.h"

#include <gtest/gtest.h>

#include "host/psx_sdl.h"

namespace {

TEST(present_pacing, sleeps_only_when_the_present_does_not_wait_for_vsync) {
    const struct {
        int vsync_interval;
        bool sleeps;
    } cases[] = {{1, false}, {2, false}, {-1, false}, {0, true}, {-2, true}};
    for (const auto& c : cases) EXPECT_EQ(host_present_sleep_paces(c.vsync_interval), c.sleeps) << c.vsync_interval;
    // Without a renderer nothing waits: the software path reports an unknown interval and sleeps.
    ASSERT_EQ(psx_sdl_renderer_vsync(), -2);
    EXPECT_TRUE(host_present_sleep_paces(psx_sdl_renderer_vsync()));
}

}  // namespace
