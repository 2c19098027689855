// The chat filter switched off by QARN_CHAT_FILTER (read once, when the list first loads: its own process).
#include <gtest/gtest.h>

#include <cstdlib>

#include "net/qarn_chat_filter.h"

namespace {

TEST(chat_filter, switched_off_by_environment) {
    setenv("QARN_CHAT_FILTER", "no", 1);
    char text[] = "shit";
    EXPECT_FALSE(qarn_chat_filter_enabled());
    EXPECT_EQ(qarn_chat_filter_apply(text, sizeof text), 0);
    EXPECT_STREQ(text, "shit");
}

}  // namespace
