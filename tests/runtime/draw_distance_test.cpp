// Draw-distance clamp sites: the 256-site cap with its warning, physical keys, sorting, the word check, live flag.
#include <gtest/gtest.h>

#include <vector>

#include "runtime/mod_sites.h"

namespace {

struct mod_sites_draw_distance : ::testing::Test {
    void TearDown() override {
        psx_draw_distance_set_clamp_sites(nullptr, 0);
        psx_mod_set_draw_distance_clamp(0);
    }
};

TEST_F(mod_sites_draw_distance, keeps_the_first_256_of_300_before_sorting) {
    std::vector<PSXDrawDistanceClampSite> sites;
    // Descending addresses: the first 256 listed are the highest, so a cap applied after sorting would keep others.
    for (int i = 0; i < 300; ++i) sites.push_back({0x80100000u - 4u * i, 0x24420000u + i, 2, 1000 + i});
    testing::internal::CaptureStderr();
    EXPECT_EQ(psx_draw_distance_set_clamp_sites(sites.data(), 300), 256);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "vexlan: [[draw_distance.clamp]] lists 300 sites; keeping the first 256\n");
    EXPECT_EQ(psx_draw_distance_clamp_site_count(), 256);
    for (int i : {0, 100, 255}) {
        const PSXDrawDistanceClampSite* s = psx_draw_distance_clamp_find(sites[i].address, sites[i].expected);
        ASSERT_NE(s, nullptr) << i;
        EXPECT_EQ(s->address, sites[i].address & 0x1FFFFFFFu);
        EXPECT_EQ(s->max, 1000 + i);
    }
    EXPECT_EQ(psx_draw_distance_clamp_find(sites[256].address, sites[256].expected), nullptr);
    // Any segment finds the physical site; a different word at the right address does not.
    EXPECT_NE(psx_draw_distance_clamp_find(sites[7].address & 0x1FFFFFFFu, sites[7].expected), nullptr);
    EXPECT_EQ(psx_draw_distance_clamp_find(sites[7].address, sites[7].expected ^ 1u), nullptr);
}

TEST_F(mod_sites_draw_distance, live_needs_the_switch_and_a_site) {
    const PSXDrawDistanceClampSite site{0x80012340u, 0x8FA20010u, 2, 4096};
    psx_mod_set_draw_distance_clamp(1);
    EXPECT_EQ(g_psx_draw_distance_clamp_live, 0) << "no sites yet";
    EXPECT_EQ(psx_draw_distance_set_clamp_sites(&site, 1), 1);
    EXPECT_EQ(g_psx_draw_distance_clamp_live, 1);
    psx_mod_set_draw_distance_clamp(0);
    EXPECT_EQ(g_psx_draw_distance_clamp_live, 0);
    EXPECT_EQ(psx_mod_draw_distance_clamp_enabled(), 0);
    psx_mod_set_draw_distance_clamp(1);
    EXPECT_EQ(psx_draw_distance_set_clamp_sites(&site, -1), 0);
    EXPECT_EQ(g_psx_draw_distance_clamp_live, 0);
    EXPECT_EQ(psx_draw_distance_clamp_find(site.address, site.expected), nullptr);
}

TEST_F(mod_sites_draw_distance, default_game_text_predicates_answer_zero) {
    EXPECT_EQ(psx_game_address_in_text(0x80010000u), 0);
    EXPECT_EQ(psx_game_text_native_ok(), 0);
    EXPECT_EQ(psx_game_text_native_ok_full(), 0);
}

}  // namespace
