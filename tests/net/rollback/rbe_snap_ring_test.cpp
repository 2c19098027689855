// The snapshot ring: slot choice and eviction, capture through the reusable scratch buffer, drops and queries.
#include "net/rollback/rbe_snap_ring.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace {

uint8_t* blob(uint32_t tick, size_t n = 16) {
    auto* b = static_cast<uint8_t*>(std::malloc(n));
    std::memset(b, int(tick & 0xFF), n);
    return b;
}

// The walk down to the newest held tick: the oldest tick and tick 1 count, tick 0 and ticks below the oldest never.
uint32_t g_held_mask;  // bit t: tick t is held
bool held(uint32_t tick) { return tick < 32 && (g_held_mask >> tick) & 1; }

TEST(rollback_snap_ring, the_newest_held_tick_at_or_below) {
    const struct {
        uint32_t mask, tick, oldest, want;
    } cases[] = {
        {1u << 5 | 1u << 9, 12, 3, 9},  // the newest below the start
        {1u << 9, 9, 3, 9},             // the start itself
        {1u << 3, 12, 3, 3},            // only the oldest
        {1u << 2, 12, 3, 0},            // below the oldest
        {1u << 1, 4, 0, 1},             // tick 1
        {1u << 0, 4, 0, 0},             // tick 0 is no tick
        {0, 12, 3, 0},                  // none
    };
    for (const auto& c : cases) {
        g_held_mask = c.mask;
        EXPECT_EQ(rbe_newest_held_at_or_below(c.tick, c.oldest, held), c.want)
            << "mask " << c.mask << " from " << c.tick << " down to " << c.oldest;
    }
}

TEST(rollback_snap_ring, depth_store_and_eviction) {
    RbeSnapRing* r = rbe_snap_ring_create(0);
    EXPECT_EQ(rbe_snap_ring_depth(r), 40u);
    rbe_snap_ring_destroy(r);
    r = rbe_snap_ring_create(1000);
    EXPECT_EQ(rbe_snap_ring_depth(r), 512u);
    rbe_snap_ring_destroy(r);

    r = rbe_snap_ring_create(40);
    EXPECT_EQ(rbe_snap_ring_oldest_tick(r), 0u);
    EXPECT_EQ(rbe_snap_ring_newest_tick(r), 0u);
    for (uint32_t t = 1; t <= 41; t++) ASSERT_TRUE(rbe_snap_ring_store(r, t, blob(t), 16));
    EXPECT_FALSE(rbe_snap_ring_has(r, 1));
    EXPECT_EQ(rbe_snap_ring_count(r), 40u);
    EXPECT_EQ(rbe_snap_ring_oldest_tick(r), 2u);
    EXPECT_EQ(rbe_snap_ring_newest_tick(r), 41u);
    ASSERT_TRUE(rbe_snap_ring_store(r, 20, blob(0xAB, 32), 32));  // replaces its buffer
    EXPECT_EQ(rbe_snap_ring_count(r), 40u);
    uint64_t size = 0;
    const uint8_t* b = rbe_snap_ring_peek(r, 20, &size);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(size, 32u);
    EXPECT_EQ(b[31], 0xAB);
    EXPECT_EQ(rbe_snap_ring_peek(r, 1, &size), nullptr);
    EXPECT_EQ(size, 0u);
    uint8_t* kept = blob(5);
    EXPECT_FALSE(rbe_snap_ring_store(r, 5, kept, 0));  // refused: the buffer stays the caller's
    std::free(kept);

    EXPECT_EQ(rbe_snap_ring_drop_after(r, 30), 11u);
    EXPECT_EQ(rbe_snap_ring_newest_tick(r), 30u);
    EXPECT_EQ(rbe_snap_ring_count(r), 29u);
    EXPECT_TRUE(rbe_snap_ring_drop_tick(r, 2));
    EXPECT_FALSE(rbe_snap_ring_drop_tick(r, 2));
    EXPECT_EQ(rbe_snap_ring_count(r), 28u);
    rbe_snap_ring_clear(r);
    EXPECT_EQ(rbe_snap_ring_count(r), 0u);
    rbe_snap_ring_destroy(r);
}

struct Writer {
    uint64_t report = 0;  // bytes to report; 0 = the natural size
    int allocations = 0;
    static int write(void* user, uint32_t tick, uint8_t** buffer, uint64_t* capacity, uint64_t* size) {
        auto* w = static_cast<Writer*>(user);
        const uint64_t need = 64;
        if (*capacity < need) {
            *buffer = static_cast<uint8_t*>(std::realloc(*buffer, need));
            *capacity = need;
            w->allocations++;
        }
        std::memset(*buffer, int(tick), need);
        *size = w->report ? w->report : need;
        return 1;
    }
};

TEST(rollback_snap_ring, capture_reuses_buffers) {
    RbeSnapRing* r = rbe_snap_ring_create(4);
    Writer w;
    for (uint32_t t = 0; t < 20; t++) ASSERT_TRUE(rbe_snap_ring_capture(r, t, Writer::write, &w));
    EXPECT_EQ(w.allocations, 5);  // four slots and one spare, then buffers circulate
    EXPECT_EQ(rbe_snap_ring_count(r), 4u);
    uint64_t size = 0;
    const uint8_t* b = rbe_snap_ring_peek(r, 19, &size);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(size, 64u);
    EXPECT_EQ(b[0], 19);

    w.report = 65;  // more than the capacity: nothing stored, the ring unchanged
    EXPECT_FALSE(rbe_snap_ring_capture(r, 30, Writer::write, &w));
    EXPECT_FALSE(rbe_snap_ring_has(r, 30));
    EXPECT_EQ(rbe_snap_ring_oldest_tick(r), 16u);

    RbeSnapIo io{};
    io.user = &w;
    io.load = [](void*, uint32_t tick, const uint8_t* buffer, uint64_t size) { return buffer[0] == tick && size == 64 ? 7 : -1; };
    io.save = [](void*, uint32_t tick, uint8_t** buffer, uint64_t* size) {
        *buffer = blob(tick, 8);
        *size = 8;
        return 1;
    };
    EXPECT_EQ(rbe_snap_ring_load(r, 17, &io), 7);
    EXPECT_EQ(rbe_snap_ring_load(r, 99, &io), 0);
    EXPECT_TRUE(rbe_snap_ring_save(r, 40, &io));
    EXPECT_EQ(rbe_snap_ring_newest_tick(r), 40u);
    rbe_snap_ring_destroy(r);
}

// Growing keeps every snapshot and fills the new slots before evicting; shrinking keeps the newest that fit.
TEST(rollback_snap_ring, resize_keeps_the_newest_snapshots) {
    RbeSnapRing* r = rbe_snap_ring_create(4);
    for (uint32_t t = 1; t <= 4; t++) ASSERT_TRUE(rbe_snap_ring_store(r, t, blob(t), 16));
    ASSERT_TRUE(rbe_snap_ring_resize(r, 8));
    EXPECT_EQ(rbe_snap_ring_depth(r), 8u);
    for (uint32_t t = 5; t <= 8; t++) ASSERT_TRUE(rbe_snap_ring_store(r, t, blob(t), 16));
    EXPECT_EQ(rbe_snap_ring_count(r), 8u);
    EXPECT_EQ(rbe_snap_ring_oldest_tick(r), 1u);

    ASSERT_TRUE(rbe_snap_ring_resize(r, 3));
    EXPECT_EQ(rbe_snap_ring_count(r), 3u);
    EXPECT_EQ(rbe_snap_ring_oldest_tick(r), 6u);
    EXPECT_EQ(rbe_snap_ring_newest_tick(r), 8u);
    uint64_t size = 0;
    const uint8_t* b = rbe_snap_ring_peek(r, 7, &size);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b[15], 7);
    ASSERT_TRUE(rbe_snap_ring_store(r, 9, blob(9), 16));  // full again: the oldest goes
    EXPECT_FALSE(rbe_snap_ring_has(r, 6));
    EXPECT_EQ(rbe_snap_ring_count(r), 3u);
    EXPECT_FALSE(rbe_snap_ring_resize(nullptr, 3));
    rbe_snap_ring_destroy(r);
}

// A reserved ring captures without allocating, also into the slots of dropped snapshots, and the snapshots it held
// when reserving are kept.
TEST(rollback_snap_ring, reserved_buffers_serve_every_capture) {
    RbeSnapRing* r = rbe_snap_ring_create(4);
    Writer w;
    ASSERT_TRUE(rbe_snap_ring_capture(r, 1, Writer::write, &w));
    w.allocations = 0;
    ASSERT_TRUE(rbe_snap_ring_reserve(r, 128));
    uint64_t size = 0;
    const uint8_t* held = rbe_snap_ring_peek(r, 1, &size);
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(size, 64u);
    EXPECT_EQ(held[63], 1);
    for (uint32_t t = 2; t < 30; t++) {
        ASSERT_TRUE(rbe_snap_ring_capture(r, t, Writer::write, &w));
        if (t % 3 == 0) { EXPECT_TRUE(rbe_snap_ring_drop_tick(r, t)); }
        else if (t % 7 == 0) { EXPECT_EQ(rbe_snap_ring_drop_after(r, t - 1), 1u); }
    }
    EXPECT_EQ(w.allocations, 0);
    const uint8_t* b = rbe_snap_ring_peek(r, 29, &size);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b[0], 29);
    EXPECT_TRUE(rbe_snap_ring_drop_tick(r, 29));
    ASSERT_TRUE(rbe_snap_ring_resize(r, 1));  // the buffers of dropped snapshots go with their slots
    EXPECT_EQ(rbe_snap_ring_count(r), 1u);
    EXPECT_EQ(rbe_snap_ring_newest_tick(r), 26u);
    rbe_snap_ring_destroy(r);
}

}  // namespace
