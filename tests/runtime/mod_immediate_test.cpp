// Instruction-immediate sites: the selector table, the activation window, the online refusal and reset.
#include <gtest/gtest.h>

#include <vector>

#include "runtime/mod_sites.h"

namespace {

DOZUreImmediateSite site(uint32_t address, uint32_t expected, uint32_t slot, uint32_t count) {
    DOZUreImmediateSite s{};
    s.address = address;
    s.expected = expected;
    s.selector_slot = slot;
    s.value_count = count;
    for (uint32_t k = 0; k < PSX_MOD_IMMEDIATE_MAX_VALUES; ++k) s.values[k] = static_cast<uint16_t>(0x100 + k);
    return s;
}

struct mod_sites : ::testing::Test {
    void TearDown() override {
        psx_mod_immediate_reset();
        psx_mod_immediate_set_sites(nullptr, 0);
    }
    static void select(uint32_t slot, uint32_t value) {
        psx_mod_immediate_begin_activation();
        psx_mod_set_immediate_selector(slot, value);
        psx_mod_immediate_end_activation();
    }
};

TEST_F(mod_sites, immediate_patch_follows_the_selector) {
    const uint32_t word = 0x24420005u;  // addiu v0, v0, 5
    const std::vector<DOZUreImmediateSite> sites = {
        site(0x80020000u, word, 3, 15),
        site(0x00020000u, word + 1, 4, 2),  // same physical address, other word: its own slot
        site(0xA0030000u, word, 5, 2),
        site(0x80040000u, word, 64, 1),   // slot out of range: skipped
        site(0x80050000u, word, 6, 0),    // no values: skipped
        site(0x80060000u, word, 6, 16),   // too many values: skipped
    };
    EXPECT_EQ(psx_mod_immediate_set_sites(sites.data(), static_cast<int>(sites.size())), 3);
    EXPECT_EQ(g_psx_mod_immediate_live, 0) << "all selectors are 0";

    struct Case {
        uint32_t slot, value, address, word, result;
    };
    const Case cases[] = {
        {3, 0, 0x80020000u, word, word},                      // selector 0: inactive
        {3, 15, 0x80020000u, word, 0x2442010Eu},              // selector 15 of 15 values: values[14]
        {3, 1, 0xA0020000u, word, 0x24420100u},               // any segment of the physical site
        {3, 1, 0x80020000u, word ^ 0x00200000u, word ^ 0x00200000u},  // the code changed: untouched
        {4, 2, 0x80020000u, word + 1, (word & 0xFFFF0000u) | 0x101u}, // second site at the same address
        {5, 3, 0x80030000u, word, word},                      // selector above the value count
        {5, 2, 0x80030000u, word, 0x24420101u},
        {6, 1, 0x80050000u, word, word},                      // skipped site never applies
    };
    for (const Case& c : cases) {
        select(c.slot, c.value);
        EXPECT_EQ(psx_mod_immediate_patch(c.address, c.word), c.result) << c.slot << " " << c.value;
        EXPECT_EQ(psx_mod_immediate_selector(c.slot), c.value);
        select(c.slot, 0);
    }
}

TEST_F(mod_sites, selector_needs_the_activation_window) {
    const DOZUreImmediateSite s = site(0x80020000u, 0x24420005u, 1, 2);
    ASSERT_EQ(psx_mod_immediate_set_sites(&s, 1), 1);
    EXPECT_EQ(psx_mod_set_immediate_selector(1, 2), 0);
    EXPECT_EQ(psx_mod_immediate_select(1), 0u);
    psx_mod_immediate_begin_activation();
    EXPECT_EQ(psx_mod_set_immediate_selector(64, 1), 0);
    EXPECT_EQ(psx_mod_set_immediate_selector(1, 16), 0);
    EXPECT_EQ(psx_mod_set_immediate_selector(1, 2), 1);
    psx_mod_immediate_end_activation();
    EXPECT_EQ(psx_mod_immediate_select(1), 2u);
    EXPECT_EQ(psx_mod_immediate_select(200), 0u);
    EXPECT_EQ(g_psx_mod_immediate_live, 1);
    EXPECT_EQ(psx_mod_set_immediate_selector(1, 0), 0) << "window closed";
    EXPECT_EQ(psx_mod_immediate_select(1), 2u);

    psx_mod_immediate_reset();
    for (uint32_t slot = 0; slot < PSX_MOD_IMMEDIATE_SLOTS; ++slot) EXPECT_EQ(psx_mod_immediate_select(slot), 0u);
    EXPECT_EQ(g_psx_mod_immediate_live, 0);
    EXPECT_EQ(psx_mod_immediate_site_count(), 1) << "reset keeps the sites";
}

TEST_F(mod_sites, online_session_refuses_non_zero_selectors) {
    const DOZUreImmediateSite s = site(0x80020000u, 0x24420005u, 1, 2);
    ASSERT_EQ(psx_mod_immediate_set_sites(&s, 1), 1);
    psx_mod_immediate_begin_session(1);
    psx_mod_immediate_begin_activation();
    EXPECT_EQ(psx_mod_set_immediate_selector(1, 0), 1) << "0 is still accepted online";
    EXPECT_EQ(psx_mod_immediate_session_valid(), 1);
    EXPECT_EQ(psx_mod_set_immediate_selector(1, 1), 0);
    psx_mod_immediate_end_activation();
    EXPECT_EQ(psx_mod_immediate_select(1), 0u);
    EXPECT_EQ(g_psx_mod_immediate_live, 0);
    EXPECT_EQ(psx_mod_immediate_session_valid(), 0);
    psx_mod_immediate_begin_session(0);
    EXPECT_EQ(psx_mod_immediate_session_valid(), 1);
    select(1, 1);
    EXPECT_EQ(psx_mod_immediate_select(1), 1u) << "offline again";
}

TEST_F(mod_sites, more_than_4096_sites_warn_and_keep_the_first) {
    std::vector<DOZUreImmediateSite> sites;
    for (uint32_t i = 0; i < 4100; ++i) sites.push_back(site(0x80100000u + 4u * i, 0x24420000u, 0, 1));
    testing::internal::CaptureStderr();
    EXPECT_EQ(psx_mod_immediate_set_sites(sites.data(), 4100), 4096);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "vexlan: [[mod_immediate.sites]] lists 4100 sites; keeping the first 4096\n");
    select(0, 1);
    EXPECT_EQ(psx_mod_immediate_patch(sites[4095].address, 0x24420000u), 0x24420100u);
    EXPECT_EQ(psx_mod_immediate_patch(sites[4096].address, 0x24420000u), 0x24420000u);
}

}  // namespace
