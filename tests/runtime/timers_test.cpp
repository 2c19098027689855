// Root counters: register access, clock sources, the blank sync modes, firing rules, cycles to the next interrupt,
// section 5, and bulk advances against cycle-by-cycle stepping.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "runtime/bus/interrupts.h"
#include "runtime/bus/interrupts_deps.h"
#include "runtime/bus/memory.h"
#include "runtime/timers.h"
#include "runtime/psx_cycles.h"
#include "runtime/psx_video_timing.h"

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

// Counters and the frame clock their blanks come from move together, as the device walk moves them.
void advance(uint32_t n) {
    timers_advance(n);
    interrupts_set_cycles_since_vblank(uint32_t((uint64_t(interrupts_get_cycles_since_vblank()) + n) %
                                                g_psx_vblank_cycles));
}

struct TimersTest : ::testing::Test {
    void SetUp() override {
        psx_video_timing_set_pal(0);
        psx_video_timing_set_resolution(0, 0);
        interrupts_set_cycles_since_vblank(0);
        timers_init();
        i_stat = 0;
        i_mask = 0;
    }
    void TearDown() override { interrupts_set_cycles_since_vblank(0); }
};

using timers = TimersTest;

// A counter its sync mode holds still, armed for its target: what it answers the clock is an early bound that does
// not shrink as cycles pass. The clock takes it as the earlier deadline it is; the check of its counted-down
// deadline once aborted the debug build here.
TEST_F(timers, a_stopped_counter_armed_for_its_target_keeps_the_clock_running) {
    psx_cycles_reset_for_boot();
    timers_write(reg(2, kTarget), 300);
    timers_write(reg(2, kMode), 0x0001u | TIMER_MODE_IRQ_ON_TARGET | TIMER_MODE_REPEAT);
    const uint32_t count = timers_read(reg(2, kCount));
    for (int i = 0; i < 200; i++) psx_advance_cycles(37);
    EXPECT_EQ(timers_read(reg(2, kCount)), count) << "sync mode 0 holds counter 2";
    EXPECT_EQ(firings(2), 0u);
}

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

    timers_write(reg(0, kMode), 1u << TIMER_MODE_CLOCK_SHIFT);  // dot clock at 256: 341 dots in 3413 video clocks
    timers_advance(14);
    EXPECT_EQ(timers_read(reg(0, kCount)), 2u);
    timers_get_snapshot(counts, modes, targets, toggles, fracs);
    EXPECT_EQ(fracs[0], 14u * 11 * 341 - 2 * 3413 * 7);  // beam units times the dots per line

    timers_write(reg(1, kMode), 1u << TIMER_MODE_CLOCK_SHIFT);  // scan lines
    timers_advance(g_psx_hblank_cycles);
    EXPECT_EQ(timers_read(reg(1, kCount)), 1u);
}

// A counter fed by scan lines counts each hblank start of the video standard in force: 263 a frame in NTSC, 314 in
// PAL, also when nothing read the counter at the change.
TEST_F(timers, scan_line_length_change_applies_from_the_next_cycles_on) {
    struct Case {
        const char* what;
        bool read_at_change;
    } cases[] = {{"read at the change", true}, {"nothing read at the change", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        timers_write(reg(1, kMode), 1u << TIMER_MODE_CLOCK_SHIFT);
        advance(1629);  // the first hblank starts 2560 video clocks into the line: 1629.1 cycles
        EXPECT_EQ(timers_read(reg(1, kCount)), 0u);
        advance(1);
        EXPECT_EQ(timers_read(reg(1, kCount)), 1u);
        advance(PSX_NTSC_VBLANK_CYCLES - 1630);
        if (c.read_at_change) {
            EXPECT_EQ(timers_read(reg(1, kCount)), 263u);
        }
        psx_video_timing_set_pal(1);
        timers_write(reg(1, kCount), 0);
        for (int i = 0; i < 10; ++i) advance(PSX_PAL_VBLANK_CYCLES / 10);
        advance(PSX_PAL_VBLANK_CYCLES % 10);
        EXPECT_EQ(timers_read(reg(1, kCount)), 314u);
        psx_video_timing_set_pal(0);
    }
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
    timers_advance(6);  // the count shows 4 for a cycle and 0 for two: a period of target + 2 cycles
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

// Bulk advances must equal the same number of single-cycle advances: counts, modes, firings and raised lines, with
// the sync modes at any beam position.
TEST_F(timers, bulk_advance_equals_single_cycle_steps) {
    std::mt19937 rng(0x5EED1234u);
    const uint32_t mode_bits[] = {TIMER_MODE_RESET_ON_TARGET, TIMER_MODE_IRQ_ON_TARGET, TIMER_MODE_IRQ_ON_WRAP,
                                  TIMER_MODE_REPEAT, TIMER_MODE_TOGGLE};
    for (int trial = 0; trial < 60; ++trial) {
        timers_init();
        const uint32_t beam = rng() % g_psx_vblank_cycles;
        interrupts_set_cycles_since_vblank(beam);
        for (uint32_t i = 0; i < 3; ++i) {
            uint32_t mode = (rng() & 3u) << TIMER_MODE_CLOCK_SHIFT | (rng() & 7u);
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
        for (uint32_t n : steps) advance(n);
        uint8_t bulk[TIMERS_SNAPSHOT_BYTES];
        timers_snapshot_write(bulk, sizeof bulk);
        const uint32_t bulk_irq = i_stat;
        uint64_t bulk_fired[3] = {firings(0) - fired_before[0], firings(1) - fired_before[1], firings(2) - fired_before[2]};

        timers_set_snapshot(counts, modes, targets, toggles, fracs);
        interrupts_set_cycles_since_vblank(beam);
        uint64_t single_before[3] = {firings(0), firings(1), firings(2)};
        i_stat = 0;
        for (uint32_t n : steps)
            for (uint32_t c = 0; c < n; ++c) advance(1);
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
         0, 12, 500000, 333},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto advance = [&](uint32_t cycles) {
            for (; cycles >= c.chunk; cycles -= c.chunk) ::advance(c.chunk);
            ::advance(cycles);
        };
        struct End {
            std::vector<uint8_t> section;
            uint64_t fired;
        };
        const auto run = [&](bool reload) {
            timers_init();
            interrupts_set_cycles_since_vblank(0);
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


// The blank sync modes from the frame start (vblank and the first line's visible part): in NTSC a line's hblank
// covers cycles 1630-2171 and the vblank the first 49954 cycles (23 lines).
TEST_F(timers, sync_modes_pause_restart_and_wait_at_the_blanks) {
    constexpr uint32_t kSync = 1;
    struct Case {
        const char* what;
        uint32_t index, mode;
        std::vector<std::pair<uint32_t, uint32_t>> steps;  // cycles to advance, count afterwards
    } cases[] = {
        {"0/0 pauses in the hblank", 0, kSync | 0u << 1, {{1630, 1630}, {542, 1630}, {100, 1730}}},
        {"0/1 restarts as the hblank ends", 0, kSync | 1u << 1, {{2000, 2000}, {172, 0}, {100, 100}}},
        {"0/2 counts only in the hblank, from 0", 0, kSync | 2u << 1, {{1630, 0}, {370, 370}, {172, 0}, {1700, 71}}},
        {"0/3 waits for the first hblank", 0, kSync | 3u << 1, {{1000, 0}, {1000, 370}, {2172, 2542}}},
        {"0/0 on the dot clock", 0, kSync | 1u << TIMER_MODE_CLOCK_SHIFT, {{2172, 255}}},
        {"1/0 pauses in the vblank", 1, kSync | 0u << 1, {{49954, 0}, {1000, 1000}}},
        {"1/1 restarts as the vblank ends", 1, kSync | 1u << 1, {{49953, 49953}, {1, 0}, {7, 7}}},
        {"1/2 counts only in the vblank", 1, kSync | 2u << 1, {{40000, 40000}, {20000, 0}}},
        {"1/3 waits for the next vblank", 1, kSync | 3u << 1, {{60000, 0}, {PSX_NTSC_VBLANK_CYCLES - 60000 + 5, 5}}},
        {"1/1 counting scan lines", 1, kSync | 1u << 1 | 1u << TIMER_MODE_CLOCK_SHIFT, {{49954, 0}, {2172 * 3, 3}}},
        {"2/0 stops", 2, kSync | 0u << 1, {{5000, 0}}},
        {"2/1 runs free", 2, kSync | 1u << 1, {{5000, 5000}}},
        {"2/2 runs free", 2, kSync | 2u << 1, {{5000, 5000}}},
        {"2/3 stops", 2, kSync | 3u << 1, {{5000, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        timers_write(reg(c.index, kMode), c.mode);
        for (auto [cycles, count] : c.steps) {
            advance(cycles);
            EXPECT_EQ(timers_read(reg(c.index, kCount)), count) << "after " << cycles;
        }
    }
}

// The dot clock divides the video clock (11/7 of the CPU clock) by 10, 8, 7, 5 or 4 for 256, 320, 368, 512 and 640
// dots, as GP1(08) selects, and gives a line's whole dots only (341, 426, 487, 682 or 853 in 3413 video clocks).
TEST_F(timers, dot_clock_follows_the_horizontal_resolution) {
    struct Case {
        uint32_t hres1, hres2, dots;  // in 7000 cycles: 11000 video clocks
    } cases[] = {{0, 0, 1099}, {1, 0, 1372}, {0, 1, 1569}, {2, 0, 2198}, {3, 0, 2749}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dots);
        SetUp();
        psx_video_timing_set_resolution(c.hres1, c.hres2);
        timers_write(reg(0, kMode), 1u << TIMER_MODE_CLOCK_SHIFT);
        advance(7000);
        EXPECT_EQ(timers_read(reg(0, kCount)), c.dots);
    }
    psx_video_timing_set_resolution(0, 0);
}

// The cycles the scheduler is told to wait for a dot-clock target are exactly the cycles the count takes to get
// there: one fewer and the count is one short. At 320 wide a line of 3413 video clocks gives 426 dots, so a count of
// 4686 dots (11 x 426) from the start of a line ends exactly on a cycle edge; the others end inside a cycle.
TEST_F(timers, dot_clock_irq_wait_ends_on_the_cycle_the_target_is_reached) {
    for (uint32_t target : {1u, 2u, 7u, 425u, 426u, 427u, 4686u, 9372u}) {
        SCOPED_TRACE(target);
        SetUp();
        psx_video_timing_set_resolution(1, 0);
        timers_write(reg(0, kTarget), target);
        timers_write(reg(0, kMode), TIMER_MODE_IRQ_ON_TARGET | (1u << TIMER_MODE_CLOCK_SHIFT));
        const uint32_t wait = timers_cycles_to_irq(1u << PSX_IRQ_TIMER0);
        ASSERT_GT(wait, 1u);
        advance(wait - 1);
        EXPECT_EQ(timers_read(reg(0, kCount)), target - 1);
        advance(1);
        EXPECT_EQ(timers_read(reg(0, kCount)), target);
    }
    psx_video_timing_set_resolution(0, 0);
}

// Counter 2 on the system clock in reset mode shows its target for a cycle and 0 for two; the target flag is set
// and the wrap flag is not.
TEST_F(timers, reset_on_target_shows_the_target_then_zero_twice) {
    timers_write(reg(2, kTarget), 10);
    timers_write(reg(2, kMode), TIMER_MODE_RESET_ON_TARGET);
    std::vector<uint32_t> seen;
    for (int i = 0; i < 25; ++i) {
        seen.push_back(timers_read(reg(2, kCount)));
        timers_advance(1);
    }
    const std::vector<uint32_t> want = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0, 0};
    EXPECT_EQ(seen, want);
    const uint32_t mode = timers_read(reg(2, kMode));
    EXPECT_TRUE(mode & TIMER_MODE_REACHED_TARGET);
    EXPECT_FALSE(mode & TIMER_MODE_REACHED_WRAP);
}

// A counter in each sync mode and clock source, saved in the middle of a frame and loaded into fresh counters (the
// frame clock restored with it, as a save state restores both), goes on exactly as the counter never saved.
TEST(timers_snapshot, each_sync_mode_survives_save_and_load_mid_frame) {
    for (uint32_t index = 0; index < 3; ++index)
        for (uint32_t sync = 0; sync < 4; ++sync)
            for (uint32_t source = 0; source < 4; ++source) {
                SCOPED_TRACE(::testing::Message() << "counter " << index << " sync " << sync << " source " << source);
                const uint32_t mode = 1u | sync << 1 | source << TIMER_MODE_CLOCK_SHIFT | TIMER_MODE_IRQ_ON_TARGET |
                                      TIMER_MODE_REPEAT | TIMER_MODE_RESET_ON_TARGET;
                // Reloaded through section 5, or through the state copy that save states and rollback take.
                const auto run = [&](int reload) {
                    psx_video_timing_set_pal(0);
                    psx_video_timing_set_resolution(1, 0);
                    interrupts_set_cycles_since_vblank(45000);  // in the vblank, lines before its end
                    timers_init();
                    i_stat = 0;
                    timers_write(reg(index, kTarget), 37);
                    timers_write(reg(index, kMode), mode);
                    for (int i = 0; i < 40; ++i) advance(173);
                    if (reload) {
                        uint8_t saved[TIMERS_SNAPSHOT_BYTES];
                        uint16_t counts[3], targets[3];
                        uint32_t modes[3], toggles[3], fracs[3];
                        timers_snapshot_write(saved, sizeof saved);
                        timers_get_snapshot(counts, modes, targets, toggles, fracs);
                        const uint32_t beam = interrupts_get_cycles_since_vblank();
                        timers_init();
                        interrupts_set_cycles_since_vblank(0);
                        if (reload == 1) {
                            EXPECT_EQ(timers_snapshot_read(saved, sizeof saved), 1);
                        } else {
                            timers_set_snapshot(counts, modes, targets, toggles, fracs);
                        }
                        interrupts_set_cycles_since_vblank(beam);
                    }
                    const uint64_t fired = firings(index);
                    for (int i = 0; i < 60; ++i) advance(211);
                    std::vector<uint8_t> section(TIMERS_SNAPSHOT_BYTES);
                    timers_snapshot_write(section.data(), section.size());
                    return std::make_pair(section, firings(index) - fired);
                };
                const auto plain = run(0);
                for (int reload : {1, 2}) {
                    const auto loaded = run(reload);
                    EXPECT_EQ(loaded.first, plain.first) << "reload " << reload;
                    EXPECT_EQ(loaded.second, plain.second) << "reload " << reload;
                }
            }
    psx_video_timing_set_resolution(0, 0);
    interrupts_set_cycles_since_vblank(0);
}

}  // namespace
