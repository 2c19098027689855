// The quoting of a relaunch's single-string command line: each argument reads back unchanged.
#include "host/host_relaunch.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

TEST(relaunch_command_line, quoting_reads_back_as_the_same_argument) {
    const struct {
        const char* argument;
        const char* quoted;
    } cases[] = {
        {"abc", "abc"},
        {"", "\"\""},
        {nullptr, "\"\""},
        {"a b", "\"a b\""},
        {"\\\"b", "\"\\\\\\\"b\""},  // backslash, quote, b
        {" \\\\", "\" \\\\\\\\\""},  // space, two backslashes at the end
        {"a\\b c", "\"a\\b c\""},    // a backslash before another character stays single
        {"x\\y", "x\\y"},            // nothing to quote
    };
    for (const auto& c : cases) {
        char buffer[64];
        EXPECT_EQ(psx_win_cmdline_quote(c.argument, buffer, sizeof buffer), std::strlen(c.quoted)) << c.quoted;
        EXPECT_STREQ(buffer, c.quoted);
    }
    char small[4];
    EXPECT_EQ(psx_win_cmdline_quote("a b c", small, sizeof small), 7u) << "the full length even when cut";
    EXPECT_STREQ(small, "\"a ");
    EXPECT_EQ(psx_win_cmdline_quote("a b", nullptr, 10), 5u);

    std::string words[] = {"prog", "a b", ""};
    char* argv[] = {words[0].data(), words[1].data(), words[2].data()};
    char* joined = psx_win_cmdline_join(3, argv);
    ASSERT_NE(joined, nullptr);
    EXPECT_STREQ(joined, "prog \"a b\" \"\"");
    std::free(joined);
    joined = psx_win_cmdline_join(0, nullptr);
    ASSERT_NE(joined, nullptr);
    EXPECT_STREQ(joined, "");
    std::free(joined);
}

}  // namespace
