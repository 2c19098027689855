// Geometry-correction cache and the precision timeline: recording, ambiguity, saturation, speculative runs and
// checkpoints.
#include "runtime/cpu/gte/gte_precision.h"

#include <gtest/gtest.h>

#include "runtime/cpu/gte/gte.h"
#include "runtime/cpu/gte/pgxp.h"

namespace {

constexpr uint32_t sxy(int x, int y) { return uint32_t(uint16_t(y)) << 16 | uint16_t(x); }

struct gte_geometry_cache : ::testing::Test {
    void SetUp() override {
        gte_geometry_correction_set(1);
        ASSERT_TRUE(gte_geometry_correction_enabled());
    }
    void TearDown() override {
        while (gte_precision_speculative_active()) gte_precision_speculative_end();
        gte_geometry_correction_set(0);
    }
    static int lookup(uint32_t word, int32_t* x = nullptr, int32_t* y = nullptr) {
        int32_t a, b;
        return gte_geometry_correction_lookup(word, x ? x : &a, y ? y : &b);
    }
};

TEST_F(gte_geometry_cache, records_one_position_per_pixel_and_refuses_doubt) {
    gte_geometry_correction_record(10, 20, 0xA4000, 0x14C000);
    int32_t x, y;
    ASSERT_EQ(lookup(sxy(10, 20), &x, &y), 1);
    EXPECT_EQ(x, 0xA4000);
    EXPECT_EQ(y, 0x14C000);
    gte_geometry_correction_record(10, 20, 0xA4000, 0x14C000);  // the same position again is no doubt
    EXPECT_EQ(lookup(sxy(10, 20)), 1);
    gte_geometry_correction_record(10, 20, 0xA8000, 0x14C000);
    EXPECT_EQ(lookup(sxy(10, 20)), 0) << "two positions for one pixel";
    gte_geometry_correction_record(1023, 5, 1023 << 16, 5 << 16);  // saturated: stands for many
    EXPECT_EQ(lookup(sxy(1023, 5)), 0);
    uint32_t lookups, hits, unrecorded, ambiguous;
    gte_geometry_correction_stats(&lookups, &hits, &unrecorded, &ambiguous);
    EXPECT_EQ(lookups, 4u);
    EXPECT_EQ(hits, 2u);
    EXPECT_EQ(ambiguous, 1u);
    EXPECT_EQ(unrecorded, 1u);
    gte_geometry_correction_set(0);
    gte_geometry_correction_set(1);
    EXPECT_EQ(lookup(sxy(10, 20)), 0) << "switching off and on forgets everything";
}

TEST_F(gte_geometry_cache, speculative_runs_postpone_invalidation_and_record_nothing) {
    gte_geometry_correction_record(3, 4, 3 << 16, 4 << 16);
    gte_precision_speculative_begin();
    EXPECT_FALSE(pgxp_active());
    gte_precision_timeline_invalidate();
    gte_geometry_correction_record(5, 5, 5 << 16, 5 << 16);
    gte_precision_speculative_begin();
    gte_precision_speculative_end();
    EXPECT_EQ(lookup(sxy(3, 4)), 0) << "no lookups during a speculative run";
    gte_precision_speculative_end();
    EXPECT_EQ(lookup(sxy(3, 4)), 0) << "the postponed invalidation happened at the outer end";
    EXPECT_EQ(lookup(sxy(5, 5)), 0);
}

TEST_F(gte_geometry_cache, checkpoint_rollback_restores_entries_and_generation) {
    gte_geometry_correction_record(7, 8, 7 << 16, 8 << 16);
    const uint32_t generation = gte_precision_generation();
    gte_precision_checkpoint_begin();
    gte_geometry_correction_record(7, 8, (7 << 16) + 1, 8 << 16);  // now ambiguous
    gte_geometry_correction_record(9, 9, 9 << 16, 9 << 16);
    EXPECT_EQ(lookup(sxy(7, 8)), 0);
    gte_precision_checkpoint_rollback();
    EXPECT_EQ(gte_precision_generation(), generation);
    int32_t x;
    EXPECT_EQ(lookup(sxy(7, 8), &x), 1);
    EXPECT_EQ(x, 7 << 16);
    EXPECT_EQ(lookup(sxy(9, 9)), 0);
    EXPECT_FALSE(pgxp_checkpoint_open());
}

}  // namespace

namespace {

TEST_F(gte_geometry_cache, a_restored_machine_state_invalidates_the_timeline) {
    gte_geometry_correction_record(3, 4, 3 << 16, 4 << 16);
    CPUState cpu{};
    gte_canonicalize_cpu_state(&cpu);
    EXPECT_EQ(lookup(sxy(3, 4)), 0);
}

}  // namespace
