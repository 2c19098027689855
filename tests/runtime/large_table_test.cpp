// Large tables mapped at start-up: zero-filled, initialisers run once, aligned, and a run past the end stops at the
// guard page instead of writing into whatever lies next.
#include <gtest/gtest.h>

#include <cstdint>

#include "runtime/large_table.h"

namespace {

struct Ring {
    int32_t head = -1;  // an initialiser: the rest stays zero
    uint8_t records[3 * 4096 + 100];
};

struct alignas(64) Wide {
    uint8_t bytes[4096 * 2 + 1];
};

TEST(large_table, starts_zeroed_runs_initialisers_and_keeps_alignment) {
    Ring& ring = large_table<Ring>();
    EXPECT_EQ(ring.head, -1);
    for (uint8_t b : ring.records) ASSERT_EQ(b, 0);
    ring.records[sizeof ring.records - 1] = 7;  // the last byte is inside the table

    uint32_t (&words)[5000] = large_table<uint32_t[5000]>();
    for (uint32_t w : words) ASSERT_EQ(w, 0u);
    words[4999] = 1;

    Wide& wide = large_table<Wide>();
    EXPECT_EQ(reinterpret_cast<uintptr_t>(&wide) % alignof(Wide), 0u);
    wide.bytes[sizeof wide.bytes - 1] = 1;

    // Two tables never share memory.
    Ring& other = large_table<Ring>();
    EXPECT_NE(&other, &ring);
    EXPECT_EQ(other.records[sizeof other.records - 1], 0);
}

TEST(large_table, zeroing_clears_the_range_and_nothing_beside_it) {
    Ring& ring = large_table<Ring>();
    const size_t n = sizeof ring.records;
    const struct {
        size_t from, to;  // a range across whole pages, and one inside a page
    } cases[] = {{10, n - 10}, {4100, 4103}};
    for (const auto& c : cases) {
        for (uint8_t& b : ring.records) b = 0xA5;
        large_table_zero(ring.records + c.from, c.to - c.from);
        for (size_t i = 0; i < n; i++)
            ASSERT_EQ(ring.records[i], i >= c.from && i < c.to ? 0 : 0xA5) << c.from << ".." << c.to << " at " << i;
        EXPECT_EQ(ring.head, -1);
    }
}

TEST(large_table, a_write_past_the_end_stops_at_the_guard_page) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    uint8_t (&bytes)[10000] = large_table<uint8_t[10000]>();
    volatile uint8_t* past = bytes + sizeof bytes;
    EXPECT_DEATH(*past = 1, "");
}

}  // namespace
