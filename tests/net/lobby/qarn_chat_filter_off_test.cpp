// The chat filter switched off by QARN_CHAT_FILTER. The switch is read once, when the list first loads, so the check
// runs in a fresh process of its own (re-executed): the rest of the binary keeps the filter on.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "net/lobby/qarn_chat_filter.h"

namespace {

void check_switched_off() {
    setenv("QARN_CHAT_FILTER", "no", 1);
    char text[] = "shit";
    const bool enabled = qarn_chat_filter_enabled();
    const int changed = qarn_chat_filter_apply(text, sizeof text);
    if (enabled || changed != 0 || std::strcmp(text, "shit") != 0) {
        std::fprintf(stderr, "filter still on: enabled=%d changed=%d text=%s\n", enabled, changed, text);
        std::exit(1);
    }
    std::exit(0);
}

TEST(chat_filter, switched_off_by_environment) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(check_switched_off(), ::testing::ExitedWithCode(0), "");
    EXPECT_TRUE(qarn_chat_filter_enabled()) << "the switch leaked into this process";
}

}  // namespace
