#include "hw/gpu/gpu_vram_dirty.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

bool row_dirty(int row) { return (gpu_vram_dirty_mask()[row >> 6] >> (row & 63)) & 1; }

struct vram_dirty : ::testing::Test {
    void SetUp() override { gpu_vram_dirty_set_tracking(1), gpu_vram_dirty_clear(); }
    void TearDown() override { gpu_vram_dirty_set_tracking(0); }
};

TEST_F(vram_dirty, tracking_off_reports_every_row_and_ignores_marks_and_clears) {
    gpu_vram_dirty_set_tracking(0);
    EXPECT_EQ(gpu_vram_dirty_tracking(), 0);
    EXPECT_EQ(gpu_vram_dirty_row_count(), 512);
    EXPECT_EQ(gpu_vram_dirty_any(), 1);
    gpu_vram_dirty_clear();
    gpu_vram_dirty_mark_rows(3, 2);
    EXPECT_EQ(gpu_vram_dirty_row_count(), 512);
    EXPECT_FALSE(row_dirty(3));  // off: the mask itself stays clear
}

TEST_F(vram_dirty, switching_on_marks_everything_and_clear_empties) {
    gpu_vram_dirty_set_tracking(1);
    EXPECT_EQ(gpu_vram_dirty_row_count(), 512);
    for (int row : {0, 63, 64, 511}) EXPECT_TRUE(row_dirty(row));
    gpu_vram_dirty_clear();
    EXPECT_EQ(gpu_vram_dirty_row_count(), 0);
    EXPECT_EQ(gpu_vram_dirty_any(), 0);
    gpu_vram_dirty_set_tracking(0);
}

TEST_F(vram_dirty, rows_wrap_at_511) {
    gpu_vram_dirty_mark_rows(510, 4);
    EXPECT_EQ(gpu_vram_dirty_row_count(), 4);
    for (int row : {510, 511, 0, 1}) EXPECT_TRUE(row_dirty(row)) << row;
    EXPECT_FALSE(row_dirty(2));
    EXPECT_FALSE(row_dirty(509));
}

TEST_F(vram_dirty, rects_and_spans_of_512_or_more_mark_all) {
    gpu_vram_dirty_mark_rect(900, 100, 10, 600);
    EXPECT_EQ(gpu_vram_dirty_row_count(), 512);
    gpu_vram_dirty_clear();
    gpu_vram_dirty_mark_rows(7, 512);
    EXPECT_EQ(gpu_vram_dirty_row_count(), 512);
    gpu_vram_dirty_clear();
    gpu_vram_dirty_mark_all();
    EXPECT_EQ(gpu_vram_dirty_row_count(), 512);
}

TEST_F(vram_dirty, empty_rects_and_counts_mark_nothing) {
    gpu_vram_dirty_mark_rect(0, 5, 0, 4);
    gpu_vram_dirty_mark_rect(0, 5, 4, -1);
    gpu_vram_dirty_mark_rows(5, 0);
    EXPECT_EQ(gpu_vram_dirty_any(), 0);
    gpu_vram_dirty_mark_rect(1000, 300, 100, 2);  // x plays no part
    EXPECT_EQ(gpu_vram_dirty_row_count(), 2);
    EXPECT_TRUE(row_dirty(300) && row_dirty(301));
}

TEST_F(vram_dirty, inline_mark_tests_the_flag) {
    gpu_vram_dirty_mark_row(1024 + 17);  // wraps modulo 512
    EXPECT_TRUE(row_dirty(17));
    gpu_vram_dirty_set_tracking(0);
    gpu_vram_dirty_mark_row(20);
    EXPECT_FALSE(row_dirty(20));
}

TEST_F(vram_dirty, verify_switch_latches_the_environment) {
    // The switch is latched on first read, so each value is read in a fresh child.
    struct Case {
        const char* value;
        int expected;
    } cases[] = {{"0", 0}, {"", 0}, {"00", 0}, {"1", 1}, {"yes", 1}, {nullptr, 0}};
    for (const Case& c : cases) {
        EXPECT_EXIT(
            {
                if (c.value)
                    setenv("PSX_NET_VRAM_DIRTY_VERIFY", c.value, 1);
                else
                    unsetenv("PSX_NET_VRAM_DIRTY_VERIFY");
                int first = gpu_vram_dirty_verify_enabled();
                setenv("PSX_NET_VRAM_DIRTY_VERIFY", c.expected ? "0" : "1", 1);
                std::exit(first == gpu_vram_dirty_verify_enabled() ? first : 7);
            },
            ::testing::ExitedWithCode(c.expected), "")
            << (c.value ? c.value : "(unset)");
    }
}

}  // namespace
