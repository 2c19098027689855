// The guest cycle profile: sampling through the clock's walk, the ring's window and the CSV export.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "fake_spies.h"
#include "quiet_devices.h"
#include "runtime/exec/dispatch.h"
#include "runtime/guest_cycle_profile.h"
#include "test_support.h"

namespace {

class guest_cycle_profile : public ::testing::Test {
protected:
    void SetUp() override { vexlan_test::quiet_devices_install(); }
    void TearDown() override {
        unsetenv("PSX_GCP_PERIOD");
        vexlan_test::quiet_devices_remove();
    }
};

TEST_F(guest_cycle_profile, period_comes_from_the_environment_with_any_base) {
    const struct {
        const char* env;
        uint32_t period;
    } cases[] = {{nullptr, 4096}, {"", 4096}, {"1000", 1000}, {"0x200", 512}, {"010", 8}};
    for (const auto& c : cases) {
        if (c.env) setenv("PSX_GCP_PERIOD", c.env, 1);
        else unsetenv("PSX_GCP_PERIOD");
        EXPECT_EQ(guest_cycle_profile_install(), c.period) << (c.env ? c.env : "(unset)");
        EXPECT_EQ(guest_cycle_profile_period(), c.period);
        EXPECT_EQ(psx_cycle_sample_period, c.period);
    }
}

TEST_F(guest_cycle_profile, walk_samples_every_period_and_a_long_commit_gives_one_weighted_sample) {
    guest_cycle_profile_install();
    g_psx_last_block = 0x80010040u;
    g_psx_last_fn_entry = 0x80010000u;
    g_debug_current_func_addr = 0x80012000u;
    vexlan_fake::debug_frame = 7;
    uint64_t first = guest_cycle_profile_total();
    psx_advance_cycles(0);  // arms the first sample point
    for (int i = 0; i < 3; i++) psx_advance_cycles(4096);
    ASSERT_EQ(guest_cycle_profile_total(), first + 3);
    GuestCycleSample s{};
    for (uint64_t k = 0; k < 3; k++) {
        ASSERT_TRUE(guest_cycle_profile_get(first + k, &s));
        EXPECT_EQ(s.cycle, 4096u * (k + 1));
        EXPECT_EQ(s.weight, 1u);
    }
    EXPECT_EQ(s.block, 0x80010040u);
    EXPECT_EQ(s.fn, 0x80010000u);
    EXPECT_EQ(s.disp, 0x80012000u);
    EXPECT_EQ(s.frame, 7u);
    EXPECT_EQ(s.flags, 0u);

    psx_advance_cycles(20000);  // 12288 -> 32288 crosses the points 16384 ... 28672
    ASSERT_EQ(guest_cycle_profile_total(), first + 4);
    ASSERT_TRUE(guest_cycle_profile_get(first + 3, &s));
    EXPECT_EQ(s.weight, 4u);
    EXPECT_EQ(s.cycle, 32288u);
    psx_advance_cycles(4096);  // the grid holds: the next point is 32768
    ASSERT_TRUE(guest_cycle_profile_get(first + 4, &s));
    EXPECT_EQ(s.weight, 1u);
}

TEST_F(guest_cycle_profile, ring_keeps_the_newest_samples_and_csv_filters_by_frame) {
    // Fill the ring past its capacity: 600,000 samples in all from this test's start.
    uint64_t start = guest_cycle_profile_total();
    for (uint64_t i = start; i < 600000; i++) {
        vexlan_fake::debug_frame = i < 599998 ? 1 : 2;
        guest_cycle_profile_record(i, 1 + (uint32_t)(i & 1));
    }
    ASSERT_EQ(guest_cycle_profile_total(), 600000u);
    EXPECT_EQ(guest_cycle_profile_capacity(), 524288u);
    EXPECT_EQ(guest_cycle_profile_oldest(), 75712u);
    GuestCycleSample s{};
    EXPECT_FALSE(guest_cycle_profile_get(75711, &s));
    EXPECT_TRUE(guest_cycle_profile_get(75712, &s));
    EXPECT_EQ(s.cycle, 75712u);
    EXPECT_FALSE(guest_cycle_profile_get(600000, &s));

    auto dir = vexlan_test::temp_dir("gcp");
    std::string path = (dir / "p.csv").string();
    uint64_t rows = 99, weight = 99;
    ASSERT_TRUE(guest_cycle_profile_write_csv(path.c_str(), 2, 2, &rows, &weight));
    EXPECT_EQ(rows, 2u);
    EXPECT_EQ(weight, 3u);  // sequence 599998 weighs 1, 599999 weighs 2
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str().substr(0, text.str().find('\n') + 1),
              "seq,cycle,frame,weight,phase,flags,block,fn,ra,native,disp\n");
    EXPECT_NE(text.str().find("\n599999,599999,2,2,"), std::string::npos);

    ASSERT_TRUE(guest_cycle_profile_write_csv(path.c_str(), 3, 10, &rows, nullptr));
    EXPECT_EQ(rows, 0u);
    EXPECT_FALSE(guest_cycle_profile_write_csv((dir / "no/such/dir.csv").c_str(), 0, 10, &rows, &weight));
}

}  // namespace
