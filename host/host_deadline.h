// The host clock: the performance counter every pacing instant is measured in, the microsecond sleep, and the
// deadline wait that sleeps until shortly before an instant and spins the rest. Tests swap the clock for a fake one.
#pragma once
#include <cstdint>

// The clock's three services. Null members fall back to the real clock's.
struct PsxHostClock {
    uint64_t (*counter)(void);            // ticks of the performance counter
    uint64_t (*frequency)(void);          // ticks per second
    void (*sleep_micros)(uint32_t micros);
};
// Installs a clock for the whole process; null restores the real one (SDL's performance counter, nanosleep).
void psx_host_clock_set(const PsxHostClock* clock);

uint64_t psx_host_counter(void);
uint64_t psx_host_counter_frequency(void);
void psx_host_sleep_micros(uint32_t micros);
// Milliseconds, at most 1,000,000 (longer asks sleep that long); 0 returns at once.
void psx_host_sleep_ms(uint32_t ms);
// Milliseconds of the monotonic clock (the wall clock's seconds when it cannot be read).
uint64_t psx_host_mono_ms(void);

// Waits until the counter reaches `deadline`, never longer than `longest` ticks: sleeps in slices of at most one
// second while more than 300 us remain, waking 200 us early, then spins. Returns the ticks that passed; 0 at once
// when any argument is 0 or the deadline has passed.
uint64_t psx_host_wait_until(uint64_t deadline, uint64_t frequency, uint64_t longest);
// The sleep of one pass of that wait, for callers with their own loop: microseconds to sleep now (0: spin).
uint32_t psx_host_deadline_sleep_us(uint64_t now, uint64_t deadline, uint64_t frequency, uint64_t longest);

// Idle-wait sites that the game build selects; this runtime selects none and answers -1.
int32_t psx_build_idle_wait_configure(void);
