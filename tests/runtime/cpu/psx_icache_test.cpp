// The instruction-cache timing model: miss costs, line fills, uncached fetches, isolated stores and the shadow copies.
#include <gtest/gtest.h>

#include <cstdlib>
#include <utility>
#include <vector>

#include "runtime/cpu/psx_icache.h"
#include "runtime/psx_cycles.h"

namespace {

class icache : public ::testing::Test {
protected:
    void SetUp() override {
        psx_guest_cycle_scale_set(1);
        psx_cycles_reset_for_boot();
        psx_next_service_cycle = ~0ull;  // no device walks
        psx_icache_reset();
        cpu_ = CPUState{};
        cpu_.load_delay_reg = 32;
    }
    void TearDown() override {
        psx_icache_shadow_abort();
        g_ls_replay_active = 0;
        psx_guest_cycle_scale_set(1);
        psx_cycles_reset_for_boot();
    }
    // Cycles the fetch charged.
    uint64_t fetch(uint32_t address) {
        uint64_t before = psx_get_cycle_count();
        psx_icache_fetch(&cpu_, address);
        return psx_get_cycle_count() - before;
    }
    CPUState cpu_{};
};

TEST_F(icache, miss_fills_the_rest_of_the_line) {
    ASSERT_EQ(psx_icache_enabled(), 1) << "run without PSX_ICACHE=0";
    EXPECT_EQ(fetch(0x80010000), 7u);
    EXPECT_EQ(fetch(0x80010004), 0u);
    EXPECT_EQ(fetch(0x80010008), 0u);
    EXPECT_EQ(fetch(0x8001000C), 0u);
    EXPECT_EQ(fetch(0x00010000), 7u);  // the same memory through KUSEG is another line
    EXPECT_EQ(fetch(0x80010000), 7u);
}

TEST_F(icache, fetch_late_in_a_line_costs_less_and_leaves_earlier_words_invalid) {
    EXPECT_EQ(fetch(0x8001000C), 4u);
    EXPECT_EQ(fetch(0x80010000), 7u);
    EXPECT_EQ(fetch(0x80020008), 5u);
    EXPECT_EQ(fetch(0x80020004), 6u);
    EXPECT_EQ(g_psx_icache_tv[(0x80020000 >> 2) & 0x3FF], 0x80020002u);  // line address, invalid bit set
}

TEST_F(icache, uncached_fetches_cost_every_time_and_fill_nothing) {
    uint32_t before = g_psx_icache_tv[0];
    for (int i = 0; i < 3; i++) EXPECT_EQ(fetch(0xBFC00000), 4u);
    EXPECT_EQ(fetch(0xA0010000), 4u);
    EXPECT_EQ(g_psx_icache_tv[0], before);
}

TEST_F(icache, miss_clears_the_load_overlap) {
    cpu_.read_absorb_which = 7;
    cpu_.read_absorb[7] = 3;
    fetch(0x80010000);
    EXPECT_EQ(cpu_.read_absorb[7], 0);
    EXPECT_EQ(cpu_.read_absorb_which, 0);
    cpu_.read_absorb_which = 200;  // damaged state: no write past the counters
    fetch(0x80030000);
    EXPECT_EQ(cpu_.read_absorb_which, 0);
}

// A line the steps after an engine read refilled (and ended the overlap at) keeps the overlap when the fetch reaches
// it, once: a later refill of it, or one after a cache reset or a loaded snapshot, ends the overlap as any miss does.
TEST_F(icache, a_line_the_overlap_steps_refilled_keeps_the_overlap_once) {
    constexpr uint32_t kLine = 0x80010010;
    std::vector<uint8_t> image(psx_icache_snapshot_bytes());
    const struct {
        const char* name;
        void (*between)(std::vector<uint8_t>&);
        bool kept;
    } cases[] = {
        {"the fetch that reaches it", [](std::vector<uint8_t>&) {}, true},
        {"after a cache reset", [](std::vector<uint8_t>&) { psx_icache_reset(); }, false},
        {"after a loaded snapshot",
         [](std::vector<uint8_t>& bytes) {
             psx_icache_snapshot_write(bytes.data());
             ASSERT_EQ(psx_icache_snapshot_read(bytes.data(), bytes.size()), 1);
         },
         false},
    };
    const auto overlap = [&] {
        cpu_.read_absorb_which = 7;
        cpu_.read_absorb[7] = 3;
    };
    for (const auto& k : cases) {
        psx_icache_reset();
        psx_icache_refill_stepped(kLine);
        k.between(image);
        overlap();
        EXPECT_EQ(fetch(kLine), 7u) << k.name;
        EXPECT_EQ(cpu_.read_absorb[7], k.kept ? 3 : 0) << k.name;
        EXPECT_EQ(cpu_.read_absorb_which, k.kept ? 7 : 0) << k.name;
        // The line refilled again (its tags lost): the record went with the first refill.
        g_psx_icache_tv[(kLine >> 2) & 0x3FF] = 1;
        overlap();
        fetch(kLine);
        EXPECT_EQ(cpu_.read_absorb[7], 0) << k.name << ", refilled again";
    }
}

// The steps record each walk's lines in order: the overlap is kept at the walk's first word, which a jump may reach
// inside its line, and at the starts of the lines after it, once each. Any other miss ends the overlap and the record;
// a line at or before the last one noted begins another walk.
TEST_F(icache, the_lines_of_one_overlap_walk_keep_the_overlap_in_order) {
    constexpr uint32_t kA = 0x80010000;
    const struct {
        const char* name;
        std::vector<uint32_t> refilled;
        std::vector<std::pair<uint32_t, bool>> fetches;  // address, overlap kept
    } cases[] = {
        {"two lines from a line start", {kA, kA + 16}, {{kA, true}, {kA + 16, true}}},
        {"two lines from a word inside the first", {kA + 8, kA + 16}, {{kA + 8, true}, {kA + 16, true}}},
        {"another word inside the first line", {kA + 4, kA + 16}, {{kA + 8, false}, {kA + 16, false}}},
        {"a line noted again begins another walk", {kA, kA + 16, kA + 16}, {{kA, false}}},
    };
    for (const auto& k : cases) {
        psx_icache_reset();
        for (uint32_t at : k.refilled) psx_icache_refill_stepped(at);
        for (const auto& [at, kept] : k.fetches) {
            cpu_.read_absorb_which = 7;
            cpu_.read_absorb[7] = 3;
            EXPECT_EQ(fetch(at), 7u - ((at >> 2) & 3u)) << k.name << " at " << std::hex << at;
            EXPECT_EQ(cpu_.read_absorb[7], kept ? 3 : 0) << k.name << " at " << std::hex << at;
        }
    }
}

TEST_F(icache, scaled_miss_carries_the_fraction) {
    psx_guest_cycle_scale_set(4);
    EXPECT_EQ(fetch(0x80010000), 1u);
    EXPECT_EQ(g_psx_gcs_frac, 0xC000u);
}

TEST_F(icache, isolated_stores_invalidate_or_set_the_tags) {
    fetch(0x80010000);
    psx_icache_isc_store(0x800, 0x80010004, 0);  // cache enabled but no mode bit: ignored
    EXPECT_EQ(fetch(0x80010000), 0u);
    psx_icache_isc_store(0x001, 0x80010004, 0);  // mode bit without the enable bit: ignored
    EXPECT_EQ(fetch(0x80010000), 0u);
    psx_icache_isc_store(0x804, 0x80010004, 0);  // invalidate
    EXPECT_EQ(fetch(0x80010004), 6u);

    psx_icache_isc_store(0x804 | 0x004, 0x80020000, 0x5);  // tag test: words 0 and 2 valid
    EXPECT_EQ(fetch(0x80020000), 0u);
    EXPECT_EQ(fetch(0x80020008), 0u);
    EXPECT_EQ(fetch(0x80020004), 6u);
    psx_icache_isc_store(0x804, 0x80030001, 0x5);  // the value is shifted by the byte lane: nothing valid
    EXPECT_EQ(fetch(0x80030000), 7u);
}

TEST_F(icache, model_sleeps_during_a_load_store_replay_outside_its_own_shadow) {
    g_ls_replay_active = 1;
    EXPECT_EQ(fetch(0x80010000), 0u);
    EXPECT_EQ(g_psx_icache_tv[0], 1u);
    g_ls_replay_active = 0;
}

TEST_F(icache, shadow_replays_from_the_entry_tags_and_puts_the_live_ones_back) {
    EXPECT_EQ(psx_icache_shadow_replay_begin(), 0);  // nothing recorded
    fetch(0x80010000);
    ASSERT_EQ(psx_icache_shadow_record_begin(), 1);
    EXPECT_EQ(psx_icache_shadow_record_begin(), 0);
    fetch(0x80020010);  // the interpreter's run
    ASSERT_NE(psx_icache_shadow_replay_begin(), 0);
    g_ls_replay_active = 1;  // the replay runs against the entry tags, its cycles counted by a cycle replay
    ASSERT_EQ(psx_cycle_replay_begin(0), 1);
    EXPECT_EQ(fetch(0x80020010), 7u);
    EXPECT_EQ(fetch(0x80010000), 0u);
    psx_cycle_replay_end();
    g_ls_replay_active = 0;
    psx_icache_shadow_replay_end();
    EXPECT_EQ(fetch(0x80020010), 0u);
    EXPECT_EQ(psx_icache_shadow_replay_begin(), 0);
}

TEST_F(icache, snapshot_section_round_trips_the_tags) {
    fetch(0x80010008);
    std::vector<uint8_t> bytes(psx_icache_snapshot_bytes());
    ASSERT_EQ(bytes.size(), 4096u);
    psx_icache_snapshot_write(bytes.data());
    size_t index = ((0x80010008 >> 2) & 0x3FF) * 4;
    EXPECT_EQ(bytes[index], 0x08);
    EXPECT_EQ(bytes[index + 3], 0x80);
    psx_icache_reset();
    EXPECT_EQ(psx_icache_snapshot_read(bytes.data(), 4095), 0);
    ASSERT_EQ(psx_icache_snapshot_read(bytes.data(), 4096), 1);
    EXPECT_EQ(fetch(0x80010008), 0u);
    EXPECT_EQ(fetch(0x80010000), 7u);
}

// The switch is latched on first use, so this runs in a fresh process (and outside the fixture, which uses it).
TEST(icache_env, switched_off_by_the_environment) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            setenv("PSX_ICACHE", "0", 1);
            CPUState cpu{};
            psx_next_service_cycle = ~0ull;
            psx_icache_reset();
            psx_icache_fetch(&cpu, 0x80010000);
            psx_icache_fetch(&cpu, 0xBFC00000);
            psx_icache_isc_store(0x804, 0x80010000, 0);
            bool untouched = psx_get_cycle_count() == 0 && g_psx_icache_tv[0] == 1 && !psx_icache_enabled();
            std::exit(untouched ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
