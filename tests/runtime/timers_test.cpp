// Root counters: register access, clock sources, firing rules, cycles to the next interrupt, section 5, and bulk
// advances against cycle-by-cycle stepping.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "runtime/interrupts.h"
#include "runtime/interrupts_deps.h"
#include "runtime/memory.h"
#include "runtime/timers.h"

namespace {

constexpr uint32_t kCount = 0x0, kMode = 0x4, kTarget = 0x8;
uint32_t reg(uint32_t index, uint32_t offset) { return TIMERS_BASE + 16 * index + offset; }

uint64_t firings(uint32_t index) {
    uint64_t f = 0;
    timers_get_debug(index, nullptr, nullptr, nullptr, &f);
    return f;
}
uint32_t mode_peek(uint32_t index) {
    uint32_t m = 0;
    timers_get_debug(index, nullptr, nullptr, &m, nullptr);
    return m;
}

struct TimersTest : ::testing::Test {
    void SetUp() override {
        timers_init();
        i_stat = 0;
        i_mask = 0;
    }
};

using timers = TimersTest;

TEST_F(timers, divided_clock_carries_the_remainder) {
    timers_write(reg(2, kMode), 2u << TIMER_MODE_CLOCK_SHIFT);  // system clock / 8
    timers_advance(7);
    uint16_t counts[3], targets[3];
    uint32_t modes[3], toggles[3], fracs[3];
    timers_get_snapshot(counts, modes, targets, toggles, fracs);
    EXPECT_EQ(counts[2], 0u);
    EXPECT_EQ(fracs[2], 7u);
    timers_advance(1);
    EXPECT_EQ(timers_read(reg(2, kCount)), 1u);

    timers_write(reg(0, kMode), 1u << TIMER_MODE_CLOCK_SHIFT);  // dot clock, every 5 cycles
    timers_advance(14);
    EXPECT_EQ(timers_read(reg(0, kCount)), 2u);

    timers_write(reg(1, kMode), 1u << TIMER_MODE_CLOCK_SHIFT);  // scan lines
    timers_advance(g_psx_hblank_cycles);
    EXPECT_EQ(timers_read(reg(1, kCount)), 1u);
}

// A counter fed by scan lines counts each stretch of cycles with the line length in force while it passed, also when
// nothing read the counter at the change.
TEST_F(timers, scan_line_length_change_applies_from_the_next_cycles_on) {
    const uint32_t saved_line = g_psx_hblank_cycles;
    struct Case {
        const char* what;
        bool read_at_change;
    } cases[] = {{"read at the change", true}, {"nothing read at the change", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        timers_init();
        g_psx_hblank_cycles = 2000;
        timers_write(reg(1, kMode), 1u << TIMER_MODE_CLOCK_SHIFT);
        timers_advance(2500);
        timers_advance(2500);  // 2 lines and 1000 cycles of the third
        if (c.read_at_change) {
            EXPECT_EQ(timers_read(reg(1, kCount)), 2u);
        }
        g_psx_hblank_cycles = 3000;
        timers_advance(2500);  // 1000 + 2500 at the new length: one more line, 500 into the next
        uint16_t counts[3], targets[3];
        uint32_t modes[3], toggles[3], fracs[3];
        timers_get_snapshot(counts, modes, targets, toggles, fracs);
        EXPECT_EQ(counts[1], 3u);
        EXPECT_EQ(fracs[1], 500u);
    }
    g_psx_hblank_cycles = saved_line;
}

TEST_F(timers, target_equal_to_count_is_a_full_period_away) {
    timers_write(reg(0, kTarget), 0);
    timers_write(reg(0, kMode), TIMER_MODE_RESET_ON_TARGET | TIMER_MODE_IRQ_ON_TARGET | TIMER_MODE_REPEAT);
    timers_advance(0xFFFF);
    EXPECT_EQ(firings(0), 0u);
    EXPECT_EQ(timers_read(reg(0, kCount)), 0xFFFFu);
    timers_advance(1);
    EXPECT_EQ(firings(0), 1u);
    EXPECT_EQ(timers_read(reg(0, kCount)), 0u);
    EXPECT_TRUE(i_stat & (1u << PSX_IRQ_TIMER0));
}

TEST_F(timers, one_shot_fires_once_until_the_mode_is_written) {
    timers_write(reg(1, kTarget), 10);
    timers_write(reg(1, kMode), TIMER_MODE_IRQ_ON_TARGET | TIMER_MODE_IRQ_ON_WRAP);
    timers_advance(0x30000);
    EXPECT_EQ(firings(1), 1u);
    EXPECT_EQ(mode_peek(1) & (TIMER_MODE_IRQ_ON_TARGET | TIMER_MODE_IRQ_ON_WRAP), 0u);
    timers_write(reg(1, kMode), TIMER_MODE_IRQ_ON_TARGET);
    timers_advance(10);
    EXPECT_EQ(firings(1), 2u);
}

TEST_F(timers, toggle_mode_raises_every_second_firing) {
    timers_write(reg(2, kTarget), 4);
    timers_write(reg(2, kMode), TIMER_MODE_IRQ_ON_TARGET | TIMER_MODE_REPEAT | TIMER_MODE_TOGGLE |
                                    TIMER_MODE_RESET_ON_TARGET);
    timers_advance(4);
    EXPECT_TRUE(i_stat & (1u << PSX_IRQ_TIMER2));
    EXPECT_EQ(mode_peek(2) & TIMER_MODE_IRQ_IDLE, 0u);  // requested
    i_stat = 0;
    timers_advance(4);
    EXPECT_EQ(i_stat, 0u);
    EXPECT_NE(mode_peek(2) & TIMER_MODE_IRQ_IDLE, 0u);
    EXPECT_EQ(firings(2), 2u);
}

TEST_F(timers, mode_read_acknowledges_the_reached_flags) {
    timers_write(reg(0, kTarget), 3);
    timers_write(reg(0, kMode), 0);
    EXPECT_EQ(timers_read(reg(0, kMode)), TIMER_MODE_IRQ_IDLE);  // a mode write leaves bit 10 set
    timers_advance(3);
    EXPECT_TRUE(timers_read(reg(0, kMode)) & TIMER_MODE_REACHED_TARGET);
    EXPECT_FALSE(timers_read(reg(0, kMode)) & TIMER_MODE_REACHED_TARGET);
    timers_advance(0x10000);  // wraps, then meets the target again
    constexpr uint32_t kBoth = TIMER_MODE_REACHED_TARGET | TIMER_MODE_REACHED_WRAP;
    EXPECT_EQ(timers_read(reg(0, kMode)) & kBoth, kBoth);
    EXPECT_EQ(timers_read(reg(0, kMode)) & kBoth, 0u) << "one read acknowledges both flags";
}

TEST_F(timers, registers_outside_the_counters_read_zero_and_ignore_writes) {
    timers_write(reg(0, kCount), 0x12345);
    EXPECT_EQ(timers_read(reg(0, kCount)), 0x2345u);
    timers_write(TIMERS_END, 7);
    EXPECT_EQ(timers_read(TIMERS_END), 0u);
    EXPECT_EQ(timers_read(TIMERS_BASE - 4), 0u);
    EXPECT_EQ(timers_read(reg(1, 0xC)), 0u);
    uint16_t count = 0xAAAA;
    timers_get_debug(3, &count, nullptr, nullptr, nullptr);
    EXPECT_EQ(count, 0xAAAAu);
}

TEST_F(timers, cycles_to_irq_by_mask_source_and_remainder) {
    EXPECT_EQ(timers_cycles_to_irq(0xFFFFFFFFu), 0xFFFFFFFFu);
    timers_write(reg(2, kTarget), 100);
    timers_write(reg(2, kMode), TIMER_MODE_IRQ_ON_TARGET | (3u << TIMER_MODE_CLOCK_SHIFT));
    timers_advance(3);                                          // remainder 3 of the /8 clock
    EXPECT_EQ(timers_cycles_to_irq(1u << PSX_IRQ_TIMER2), 100u * 8 - 3);
    EXPECT_EQ(timers_cycles_to_irq(1u << PSX_IRQ_TIMER1), 0xFFFFFFFFu);
    timers_write(reg(0, kCount), 0);
    timers_write(reg(0, kMode), TIMER_MODE_IRQ_ON_WRAP);
    timers_write(reg(0, kCount), 0xFFF0);
    EXPECT_EQ(timers_cycles_to_irq(0xFFFFFFFFu), 0x10u);
}

TEST_F(timers, snapshot_round_trip_and_damaged_payloads) {
    timers_write(reg(1, kTarget), 77);
    timers_write(reg(1, kMode), TIMER_MODE_IRQ_ON_TARGET | TIMER_MODE_TOGGLE | (1u << TIMER_MODE_CLOCK_SHIFT));
    timers_advance(5000);
    uint8_t image[TIMERS_SNAPSHOT_BYTES];
    ASSERT_EQ(timers_snapshot_write(image, sizeof image), TIMERS_SNAPSHOT_BYTES);
    EXPECT_EQ(timers_snapshot_write(image, sizeof image - 1), 0u);
    uint16_t target = 0;
    std::memcpy(&target, image + 18 + 2, 2);  // target[1] at offset 20
    EXPECT_EQ(target, 77u);

    timers_init();
    ASSERT_EQ(timers_snapshot_read(image, sizeof image), 1);
    uint8_t again[TIMERS_SNAPSHOT_BYTES];
    timers_snapshot_write(again, sizeof again);
    EXPECT_EQ(std::memcmp(image, again, sizeof image), 0);

    EXPECT_EQ(timers_snapshot_read(image, sizeof image - 1), 0);
    image[24] = 2;  // toggle[0] must be 0 or 1
    EXPECT_EQ(timers_snapshot_validate(image, sizeof image), 0);
}

// Bulk advances must equal the same number of single-cycle advances: counts, modes, firings and raised lines.
TEST_F(timers, bulk_advance_equals_single_cycle_steps) {
    std::mt19937 rng(0x5EED1234u);
    const uint32_t mode_bits[] = {TIMER_MODE_RESET_ON_TARGET, TIMER_MODE_IRQ_ON_TARGET, TIMER_MODE_IRQ_ON_WRAP,
                                  TIMER_MODE_REPEAT, TIMER_MODE_TOGGLE};
    for (int trial = 0; trial < 60; ++trial) {
        timers_init();
        for (uint32_t i = 0; i < 3; ++i) {
            uint32_t mode = (rng() & 3u) << TIMER_MODE_CLOCK_SHIFT;
            for (uint32_t bit : mode_bits)
                if (rng() & 1u) mode |= bit;
            // Small targets and counts near the wrap make events frequent.
            timers_write(reg(i, kTarget), (rng() & 1u) ? rng() % 40 : rng() & 0xFFFFu);
            timers_write(reg(i, kMode), mode);
            timers_write(reg(i, kCount), (rng() & 1u) ? 0xFFFFu - rng() % 300 : rng() % 50);
        }
        uint16_t counts[3], targets[3];
        uint32_t modes[3], toggles[3], fracs[3];
        timers_get_snapshot(counts, modes, targets, toggles, fracs);
        uint64_t fired_before[3] = {firings(0), firings(1), firings(2)};

        uint32_t steps[6];
        for (uint32_t& n : steps) n = 1 + rng() % 3000;
        i_stat = 0;
        for (uint32_t n : steps) timers_advance(n);
        uint8_t bulk[TIMERS_SNAPSHOT_BYTES];
        timers_snapshot_write(bulk, sizeof bulk);
        const uint32_t bulk_irq = i_stat;
        uint64_t bulk_fired[3] = {firings(0) - fired_before[0], firings(1) - fired_before[1], firings(2) - fired_before[2]};

        timers_set_snapshot(counts, modes, targets, toggles, fracs);
        uint64_t single_before[3] = {firings(0), firings(1), firings(2)};
        i_stat = 0;
        for (uint32_t n : steps)
            for (uint32_t c = 0; c < n; ++c) timers_advance(1);
        uint8_t single[TIMERS_SNAPSHOT_BYTES];
        timers_snapshot_write(single, sizeof single);
        SCOPED_TRACE(trial);
        EXPECT_EQ(std::memcmp(bulk, single, sizeof bulk), 0);
        EXPECT_EQ(bulk_irq, i_stat);
        for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(bulk_fired[i], firings(i) - single_before[i]);
    }
}

// Counters saved in the middle of a stretch the walk only counts through (short of the target and the wrap, or short
// of a whole divided tick) and loaded into fresh counters go on exactly as counters that were never saved: the same
// section afterwards and the same firings.
TEST_F(timers, loaded_mid_stretch_goes_on_as_the_uninterrupted_counters) {
    constexpr uint32_t kRepeatOnTarget = TIMER_MODE_IRQ_ON_TARGET | TIMER_MODE_REPEAT | TIMER_MODE_RESET_ON_TARGET;
    struct Case {
        const char* what;
        uint32_t index, mode;
        uint16_t target;
        uint32_t before, after, chunk;  // cycles before the save, after it, and per advance
    } cases[] = {
        {"CPU clock short of the target", 0, kRepeatOnTarget, 5000, 1234, 20000, 7},
        {"system clock / 8 in the middle of a tick", 2, (2u << TIMER_MODE_CLOCK_SHIFT) | kRepeatOnTarget, 300, 803,
         9000, 3},
        {"dot clock short of the wrap", 0, (1u << TIMER_MODE_CLOCK_SHIFT) | TIMER_MODE_IRQ_ON_WRAP | TIMER_MODE_REPEAT,
         0, 12, 400000, 333},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto advance = [&](uint32_t cycles) {
            for (; cycles >= c.chunk; cycles -= c.chunk) timers_advance(c.chunk);
            timers_advance(cycles);
        };
        struct End {
            std::vector<uint8_t> section;
            uint64_t fired;
        };
        const auto run = [&](bool reload) {
            timers_init();
            i_stat = 0;
            timers_write(reg(c.index, kTarget), c.target);
            timers_write(reg(c.index, kMode), c.mode);
            advance(c.before);
            if (reload) {
                uint8_t saved[TIMERS_SNAPSHOT_BYTES];
                timers_snapshot_write(saved, sizeof saved);
                timers_init();
                EXPECT_EQ(timers_snapshot_read(saved, sizeof saved), 1);
            }
            const uint64_t fired = firings(c.index);
            advance(c.after);
            End end{std::vector<uint8_t>(TIMERS_SNAPSHOT_BYTES), firings(c.index) - fired};
            timers_snapshot_write(end.section.data(), end.section.size());
            return end;
        };
        const End plain = run(false), loaded = run(true);
        EXPECT_EQ(loaded.section, plain.section);
        EXPECT_EQ(loaded.fired, plain.fired);
        EXPECT_GT(plain.fired, 0u);
    }
}

}  // namespace
