#include "runtime/guest_tty.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

void put(const std::string& s) {
    for (char c : s) psx_guest_tty_putchar(static_cast<unsigned char>(c));
}

TEST(tty, line_endings_and_ring) {
    psx_guest_tty_reset();
    testing::internal::CaptureStderr();
    put("AB\r\nC");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "tty: AB\n");
    char buf[16];
    uint64_t total = 0;
    ASSERT_EQ(psx_guest_tty_snapshot(buf, sizeof buf, &total), 5u);
    EXPECT_EQ(total, 5u);
    EXPECT_EQ(std::string(buf, 5), "AB\r\nC");
    testing::internal::CaptureStderr();
    put("\n");  // C was still waiting in the line buffer
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "tty: C\n");
}

TEST(tty, ring_keeps_newest_64k) {
    psx_guest_tty_reset();
    testing::internal::CaptureStderr();
    for (int i = 0; i < 70000; i++) psx_guest_tty_putchar('a' + i % 26);
    testing::internal::GetCapturedStderr();
    std::vector<char> buf(100000);
    uint64_t total = 0;
    ASSERT_EQ(psx_guest_tty_snapshot(buf.data(), buf.size(), &total), 65536u);
    EXPECT_EQ(total, 70000u);
    EXPECT_EQ(buf[0], 'a' + 4464 % 26);
    EXPECT_EQ(buf[65535], 'a' + 69999 % 26);
    // A null buffer still reports the count and the total.
    total = 0;
    EXPECT_EQ(psx_guest_tty_snapshot(nullptr, 10, &total), 10u);
    EXPECT_EQ(total, 70000u);
}

TEST(tty, long_line_echoed_in_pieces) {
    psx_guest_tty_reset();
    testing::internal::CaptureStderr();
    put(std::string(300, 'x'));
    std::string first = testing::internal::GetCapturedStderr();
    EXPECT_EQ(first, "tty: " + std::string(256, 'x') + "\n");
    testing::internal::CaptureStderr();
    put("\n");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "tty: " + std::string(44, 'x') + "\n");
    // A full line followed by a carriage return leaves an empty line behind.
    testing::internal::CaptureStderr();
    put(std::string(256, 'y') + "\r\n");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "tty: " + std::string(256, 'y') + "\ntty: \n");
}

}  // namespace
