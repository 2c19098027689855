// A performance counter for pacing tests: 1 MHz (a tick is a microsecond), every read costs one tick, and a sleep
// moves the counter on by its length and is recorded. Installed for the life of the object.
#pragma once
#include <cstdint>
#include <vector>

#include "host/host_deadline.h"

namespace vexlan_test {

class FakeHostClock {
public:
    static constexpr uint64_t kFrequency = 1000000;
    explicit FakeHostClock(uint64_t start = 1000000) {
        now_ = start;
        sleeps_.clear();
        const PsxHostClock clock{counter, frequency, sleep};
        psx_host_clock_set(&clock);
    }
    ~FakeHostClock() { psx_host_clock_set(nullptr); }
    FakeHostClock(const FakeHostClock&) = delete;
    FakeHostClock& operator=(const FakeHostClock&) = delete;

    uint64_t now() const { return now_; }
    void advance(uint64_t ticks) { now_ += ticks; }
    const std::vector<uint32_t>& sleeps() const { return sleeps_; }
    void clear_sleeps() { sleeps_.clear(); }

private:
    static uint64_t counter() { return now_++; }
    static uint64_t frequency() { return kFrequency; }
    static void sleep(uint32_t micros) {
        sleeps_.push_back(micros);
        now_ += micros;
    }
    static inline uint64_t now_ = 0;
    static inline std::vector<uint32_t> sleeps_;
};

}  // namespace vexlan_test
