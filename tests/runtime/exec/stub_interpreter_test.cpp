#include "runtime/exec/stub_interpreter.h"

#include <gtest/gtest.h>

TEST(stub_interpreter, neutral_answers) {
    interp_init();
    interp_break_clear_all();
    interp_trace_enable();
    EXPECT_EQ(interp_break_add(), -1);
    EXPECT_EQ(interp_step(), 0);
    EXPECT_EQ(interp_run(), 0);
    EXPECT_EQ(interp_hit_breakpoint(), 0);
    EXPECT_EQ(interp_break_remove(), 0);
    EXPECT_EQ(interp_trace_count(), 0u);
    EXPECT_EQ(interp_trace_get(), 0u);
}
