// Launch timings: scoped stage timers in a ring of the last 256 records, with nesting per thread and labels cut to
// their fields.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "mods/mod_launch_timing.h"

using namespace VexlanV4;

TEST(mod_runtime_launch_timing, scopes_nest_per_thread_and_the_ring_keeps_the_newest_256) {
    HostLaunchTimingRing ring;
    HostLaunchTimingRecord records[256];
    uint64_t total = 7, overwritten = 7;
    EXPECT_EQ(host_launch_timing_snapshot(records, 256, &total, &overwritten, ring), 0u);
    EXPECT_EQ(total, 0u);
    {
        HostLaunchTimingScope outer(HostLaunchStage::commit, nullptr, nullptr, ring);
        {
            HostLaunchTimingScope inner(HostLaunchStage::resolve, std::string(63, 'p').c_str(),
                                        std::string(64, 'f').c_str(), ring);
            inner.mark_ok();
            // Another thread's scope has no parent here.
            std::thread([&] { HostLaunchTimingScope other(HostLaunchStage::disc_hash, "x", nullptr, ring); }).join();
        }
    }
    ASSERT_EQ(host_launch_timing_snapshot(records, 256, &total, &overwritten, ring), 3u);
    EXPECT_EQ(records[0].stage, uint32_t(HostLaunchStage::disc_hash));
    EXPECT_EQ(records[0].parent_id, 0u);
    EXPECT_EQ(records[1].stage, uint32_t(HostLaunchStage::resolve));  // nested scopes end first
    EXPECT_EQ(records[1].parent_id, records[2].scope_id);
    EXPECT_EQ(records[1].ok, 1u);
    EXPECT_EQ(records[2].ok, 0u);
    EXPECT_EQ(std::string(records[1].package), std::string(63, 'p'));
    EXPECT_EQ(std::string(records[1].feature), std::string(63, 'f'));
    EXPECT_EQ(records[1].labels_truncated, 1u);
    EXPECT_EQ(records[0].labels_truncated, 0u);

    for (int i = 0; i < 254; ++i) HostLaunchTimingScope scope(HostLaunchStage::plugin_callback, nullptr, nullptr, ring);
    ASSERT_EQ(host_launch_timing_snapshot(records, 256, &total, &overwritten, ring), 256u);
    EXPECT_EQ(total, 257u);
    EXPECT_EQ(overwritten, 1u);
    EXPECT_EQ(records[0].seq, 2u);
    EXPECT_EQ(records[255].seq, 257u);
    EXPECT_EQ(host_launch_timing_snapshot(records, 0, &total, nullptr, ring), 0u);
    EXPECT_EQ(host_launch_timing_snapshot(nullptr, 256, &total, nullptr, ring), 0u);
    EXPECT_STREQ(host_launch_timing_stage_name(15), "provider_netplay_commit");
    EXPECT_STREQ(host_launch_timing_stage_name(16), "unknown");
}
