// Root counters: lazy bulk counting, register access, firing rules and snapshot section 5.
#include "runtime/timers.h"

#include <cstdio>
#include <cstring>

#include "runtime/interrupts.h"
#include "runtime/memory.h"
#include "runtime/psx_deadline_moves.h"
#include "runtime/interrupts_deps.h"

namespace {

constexpr uint32_t kTimerCount = 3;
constexpr uint32_t kDotClockDivisor = 5;  // the dot clock is approximated as CPU clock / 5
constexpr uint32_t kSysClock8Divisor = 8;
constexpr uint32_t kEventEnqueue = 9;
constexpr uint32_t kEventDequeue = 10;
constexpr uint32_t kEventSourceTimer0 = 24;

struct RootCounter {
    uint16_t count;
    uint32_t mode;
    uint16_t target;
    uint32_t irq_toggle;  // toggle-mode flip-flop, 0 or 1
};

struct TimersState {
    RootCounter timers[kTimerCount];
    uint32_t timer_frac[kTimerCount];  // guest cycles not yet turned into ticks
    uint64_t irq_fired[kTimerCount];
    // Advances short of every counter's next target or wrap are only summed: `pending` cycles (always < `quiet`) are
    // owed to all three counters, counted with the scan-line length `quiet_line` the window was measured with.
    uint32_t pending;
    uint32_t quiet;  // 0 = not measured
    uint32_t quiet_line;
};

TimersState s;

uint32_t clock_source(uint32_t mode) { return (mode >> TIMER_MODE_CLOCK_SHIFT) & 3u; }

// Guest cycles per tick for a scan-line length; 1 when the counter runs at the CPU clock.
uint32_t divisor_at(uint32_t index, uint32_t line) {
    uint32_t source = clock_source(s.timers[index].mode);
    if (index == 0 && (source & 1u)) return kDotClockDivisor;
    if (index == 1 && (source & 1u)) return line ? line : 1u;
    if (index == 2 && source >= 2u) return kSysClock8Divisor;
    return 1;
}

uint32_t divisor(uint32_t index) { return divisor_at(index, g_psx_hblank_cycles); }

void fire(uint32_t index) {
    RootCounter& t = s.timers[index];
    s.irq_fired[index]++;
    if (t.mode & TIMER_MODE_TOGGLE) {
        t.irq_toggle ^= 1u;
        if (t.irq_toggle) {
            t.mode &= ~TIMER_MODE_IRQ_IDLE;
            psx_irq_raise(4 + index, int32_t(index));
        } else {
            t.mode |= TIMER_MODE_IRQ_IDLE;
        }
    } else {
        t.mode &= ~TIMER_MODE_IRQ_IDLE;
        psx_irq_raise(4 + index, int32_t(index));
        t.mode |= TIMER_MODE_IRQ_IDLE;
    }
    // One-shot: nothing more until the mode is written again.
    if (!(t.mode & TIMER_MODE_REPEAT)) t.mode &= ~(TIMER_MODE_IRQ_ON_TARGET | TIMER_MODE_IRQ_ON_WRAP);
    event_ring_record_aux(kEventDequeue, kEventSourceTimer0 + index, t.count);
}

uint32_t ticks_to_target(const RootCounter& t) {
    uint32_t d = (uint32_t(t.target) - t.count) & 0xFFFFu;
    return d ? d : 0x10000u;  // a target equal to the count is a full period away
}

// One pass per target hit or wrap, never one per tick.
void step(uint32_t index, uint64_t ticks) {
    RootCounter& t = s.timers[index];
    psx_deadline_moved();  // a target or wrap may be passed: the count may restart
    while (ticks) {
        uint32_t to_target = ticks_to_target(t);
        uint32_t to_wrap = 0x10000u - t.count;
        uint64_t span = ticks;
        if (span > to_target) span = to_target;
        if (span > to_wrap) span = to_wrap;
        t.count = uint16_t(t.count + span);
        ticks -= span;
        if (span == to_target) {
            t.mode |= TIMER_MODE_REACHED_TARGET;
            if (t.mode & TIMER_MODE_IRQ_ON_TARGET) fire(index);
            if (t.mode & TIMER_MODE_RESET_ON_TARGET) t.count = 0;
        }
        if (span == to_wrap) {
            t.mode |= TIMER_MODE_REACHED_WRAP;
            if (t.mode & TIMER_MODE_IRQ_ON_WRAP) fire(index);
        }
    }
}

// Cycles the counters can take, all together, before one of them reaches its target or wraps.
uint32_t measure_quiet() {
    uint64_t quiet = 0xFFFFFFFFu;
    for (uint32_t i = 0; i < kTimerCount; ++i) {
        const RootCounter& t = s.timers[i];
        uint32_t to_wrap = 0x10000u - t.count;
        uint64_t ticks = ticks_to_target(t) < to_wrap ? ticks_to_target(t) : to_wrap;
        uint32_t div = divisor(i);
        uint64_t cycles = ticks;
        if (div > 1) {  // the remainder carried counts towards the first tick
            cycles = ticks * div;
            cycles = cycles > s.timer_frac[i] ? cycles - s.timer_frac[i] : 0;
        }
        if (cycles < quiet) quiet = cycles;
    }
    return uint32_t(quiet);
}

// Hands the summed cycles to the counters; none of them reaches a target or wraps on the way.
void settle() {
    uint32_t n = s.pending;
    if (!n) return;
    s.pending = 0;
    s.quiet -= n;
    for (uint32_t i = 0; i < kTimerCount; ++i) {
        uint32_t div = divisor_at(i, s.quiet_line);
        uint64_t ticks = n;
        if (div > 1) {
            uint64_t acc = uint64_t(s.timer_frac[i]) + n;
            ticks = acc / div;
            s.timer_frac[i] = uint32_t(acc % div);
        }
        s.timers[i].count = uint16_t(s.timers[i].count + ticks);
    }
}

// Before the counters' state is read or replaced: counts current, and a changed state measured again.
void settle_then_forget() {
    settle();
    s.quiet = 0;
}

// An advance that may reach a target or wrap, or that follows a change of the counters or of the scan-line length.
// Kept out of line so that summing an advance sets up no frame.
__attribute__((noinline)) void advance_through_events(uint32_t n) {
    settle();  // with the scan-line length the cycles were summed under
    for (uint32_t i = 0; i < kTimerCount; ++i) {
        uint32_t div = divisor(i);
        uint64_t ticks = n;
        if (div > 1) {
            uint64_t acc = uint64_t(s.timer_frac[i]) + n;
            if (acc < div) {  // not one whole tick yet
                s.timer_frac[i] = uint32_t(acc);
                continue;
            }
            ticks = acc / div;
            s.timer_frac[i] = uint32_t(acc % div);
        }
        // Short of both the target and the wrap, the count only moves.
        RootCounter& t = s.timers[i];
        if (ticks < ticks_to_target(t) && ticks < 0x10000u - t.count) {
            t.count = uint16_t(t.count + ticks);
            continue;
        }
        step(i, ticks);
    }
    s.quiet = measure_quiet();
    s.quiet_line = g_psx_hblank_cycles;
}

bool decode(uint32_t address, uint32_t& index, uint32_t& reg) {
    if (address < TIMERS_BASE || address >= TIMERS_END) return false;
    index = (address - TIMERS_BASE) / 16u;
    reg = address & 0xFu;
    return true;
}

void put_u16(uint8_t* p, uint16_t v) { p[0] = uint8_t(v); p[1] = uint8_t(v >> 8); }
void put_u32(uint8_t* p, uint32_t v) { for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i)); }
uint16_t get_u16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
uint32_t get_u32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// Section 5 layout: count[3] u16 at 0, mode[3] u32 at 6, target[3] u16 at 18, toggle[3] u32 at 24, frac[3] u32 at 36.
constexpr size_t kOffCount = 0, kOffMode = 6, kOffTarget = 18, kOffToggle = 24, kOffFrac = 36;

}  // namespace

extern "C" {

void timers_init(void) {
    std::memset(&s, 0, sizeof s);  // nothing summed, the quiet stretch not measured
    psx_deadline_moved();
}

uint32_t timers_read(uint32_t address) {
    uint32_t index, reg;
    if (!decode(address, index, reg)) return 0;
    settle();
    RootCounter& t = s.timers[index];
    switch (reg) {
    case 0x0: return t.count;
    case 0x4: {
        uint32_t mode = t.mode;
        t.mode &= ~(TIMER_MODE_REACHED_TARGET | TIMER_MODE_REACHED_WRAP);  // reading acknowledges both flags
        return mode;
    }
    case 0x8: return t.target;
    default: return 0;
    }
}

void timers_write(uint32_t address, uint32_t value) {
    uint32_t index, reg;
    if (!decode(address, index, reg)) return;
    settle_then_forget();
    RootCounter& t = s.timers[index];
    switch (reg) {
    case 0x0: t.count = uint16_t(value); break;
    case 0x4:
        t.mode = (value & 0x3FFu) | TIMER_MODE_IRQ_IDLE;
        t.count = 0;
        t.irq_toggle = 0;
        s.timer_frac[index] = 0;
        event_ring_record_aux(kEventEnqueue, kEventSourceTimer0 + index, t.target);
        break;
    case 0x8: t.target = uint16_t(value); break;
    default: break;
    }
}

void timers_advance(uint32_t n) {
    if (!n) return;
    if (s.quiet_line == g_psx_hblank_cycles && n < s.quiet - s.pending) {
        s.pending += n;
        return;
    }
    advance_through_events(n);
}

uint32_t timers_cycles_to_irq(uint32_t mask) {
    settle();
    uint64_t best = 0xFFFFFFFFu;
    for (uint32_t i = 0; i < kTimerCount; ++i) {
        const RootCounter& t = s.timers[i];
        if (!(mask & (1u << (4 + i)))) continue;
        bool on_target = t.mode & TIMER_MODE_IRQ_ON_TARGET, on_wrap = t.mode & TIMER_MODE_IRQ_ON_WRAP;
        if (!on_target && !on_wrap) continue;
        uint64_t ticks = 0x10000u - t.count;
        if (on_target && (!on_wrap || ticks_to_target(t) < ticks)) ticks = ticks_to_target(t);
        uint64_t cycles = ticks * divisor(i);
        cycles = cycles > s.timer_frac[i] ? cycles - s.timer_frac[i] : 0;
        if (cycles < best) best = cycles;
    }
    return uint32_t(best);
}

void timers_tick(int32_t n) {
    settle_then_forget();
    uint64_t ticks = n > 0 ? uint64_t(n) : 0;
    bool dot_clock = clock_source(s.timers[0].mode) & 1u;
    bool scan_lines = clock_source(s.timers[1].mode) & 1u;
    bool div8 = clock_source(s.timers[2].mode) >= 2u;
    if (scan_lines) step(1, g_psx_lines_per_frame);
    if (!dot_clock) step(0, ticks);
    if (!scan_lines) step(1, ticks);
    if (!div8) step(2, ticks);
    else if (ticks > 7) step(2, ticks / 8);
}

size_t timers_snapshot_bytes(void) { return TIMERS_SNAPSHOT_BYTES; }

size_t timers_snapshot_write(uint8_t* out, size_t capacity) {
    if (!out || capacity < TIMERS_SNAPSHOT_BYTES) return 0;
    settle();
    for (uint32_t i = 0; i < kTimerCount; ++i) {
        put_u16(out + kOffCount + 2 * i, s.timers[i].count);
        put_u32(out + kOffMode + 4 * i, s.timers[i].mode);
        put_u16(out + kOffTarget + 2 * i, s.timers[i].target);
        put_u32(out + kOffToggle + 4 * i, s.timers[i].irq_toggle);
        put_u32(out + kOffFrac + 4 * i, s.timer_frac[i]);
    }
    return TIMERS_SNAPSHOT_BYTES;
}

int timers_snapshot_validate(const uint8_t* data, size_t length) {
    if (!data || length != TIMERS_SNAPSHOT_BYTES) {
        std::fprintf(stderr, "vexlan: snapshot section 5 (root counters): length %zu, expected %u\n", length,
                     TIMERS_SNAPSHOT_BYTES);
        return 0;
    }
    for (uint32_t i = 0; i < kTimerCount; ++i) {
        uint32_t toggle = get_u32(data + kOffToggle + 4 * i);
        if (toggle > 1) {
            std::fprintf(stderr, "vexlan: snapshot section 5 (root counters): toggle at offset %zu is %u, expected 0 or 1\n",
                         kOffToggle + 4 * i, toggle);
            return 0;
        }
    }
    return 1;
}

int timers_snapshot_read(const uint8_t* data, size_t length) {
    psx_deadline_moved();
    if (!timers_snapshot_validate(data, length)) return 0;
    settle_then_forget();
    for (uint32_t i = 0; i < kTimerCount; ++i) {
        s.timers[i].count = get_u16(data + kOffCount + 2 * i);
        s.timers[i].mode = get_u32(data + kOffMode + 4 * i);
        s.timers[i].target = get_u16(data + kOffTarget + 2 * i);
        s.timers[i].irq_toggle = get_u32(data + kOffToggle + 4 * i);
        s.timer_frac[i] = get_u32(data + kOffFrac + 4 * i);
    }
    return 1;
}

void timers_get_snapshot(uint16_t counts[3], uint32_t modes[3], uint16_t targets[3], uint32_t toggles[3],
                         uint32_t fracs[3]) {
    settle();
    for (uint32_t i = 0; i < kTimerCount; ++i) {
        counts[i] = s.timers[i].count;
        modes[i] = s.timers[i].mode;
        targets[i] = s.timers[i].target;
        toggles[i] = s.timers[i].irq_toggle;
        fracs[i] = s.timer_frac[i];
    }
}

void timers_set_snapshot(const uint16_t counts[3], const uint32_t modes[3], const uint16_t targets[3],
                         const uint32_t toggles[3], const uint32_t fracs[3]) {
    psx_deadline_moved();
    settle_then_forget();
    for (uint32_t i = 0; i < kTimerCount; ++i) {
        s.timers[i].count = counts[i];
        s.timers[i].mode = modes[i];
        s.timers[i].target = targets[i];
        s.timers[i].irq_toggle = toggles[i];
        s.timer_frac[i] = fracs[i];
    }
}

void timers_get_debug(uint32_t index, uint16_t* count, uint16_t* target, uint32_t* mode, uint64_t* firings) {
    if (index >= kTimerCount) return;
    settle();
    if (count) *count = s.timers[index].count;
    if (target) *target = s.timers[index].target;
    if (mode) *mode = s.timers[index].mode;
    if (firings) *firings = s.irq_fired[index];
}

}  // extern "C"
