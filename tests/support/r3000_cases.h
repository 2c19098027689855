// Reader of the recorded single-step R3000 cases (testdata/r3000, layout in its README), shared by the
// executor's and the translator's tests.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "test_support.h"

namespace vexlan_test {

struct State {
    uint32_t r[32];
    uint32_t hi, lo, epc, tar, cause, pc;
    uint32_t br_target, br_pending, br_take;  // branch-delay slot
    int32_t ld_reg;                           // load-delay slot: register (-1 none) and value
    uint32_t ld_value;
};
static_assert(sizeof(State) == 172);

struct BusRecord {
    uint64_t value;
    uint32_t actions;  // 1 read, 2 write, 4 fetch
    uint64_t address;
    uint32_t size;
};

struct Case {
    std::string name;
    uint32_t opcode, address;
    State initial, final_state;
    std::vector<BusRecord> bus;
};

template <class T>
inline T take(const std::vector<uint8_t>& data, size_t& at) {
    if (at + sizeof(T) > data.size()) throw std::runtime_error("truncated case file at offset " + std::to_string(at));
    T v;
    std::memcpy(&v, data.data() + at, sizeof(T));
    at += sizeof(T);
    return v;
}

inline std::vector<Case> parse_cases(const std::filesystem::path& path) {
    const std::vector<uint8_t> data = vexlan_test::read_file(path);
    size_t at = 0;
    const int32_t count = take<int32_t>(data, at);
    std::vector<Case> cases;
    for (int32_t i = 0; i < count; ++i) {
        Case c;
        if (at + 51 > data.size()) throw std::runtime_error("truncated case name at offset " + std::to_string(at));
        const uint8_t len = data[at];
        c.name.assign(reinterpret_cast<const char*>(data.data() + at + 1), std::min<uint8_t>(len, 50));
        at += 51;
        c.opcode = take<uint32_t>(data, at);
        c.address = take<uint32_t>(data, at);
        c.initial = take<State>(data, at);
        c.final_state = take<State>(data, at);
        const uint32_t n = take<uint32_t>(data, at);
        for (uint32_t k = 0; k < n; ++k) {
            BusRecord b;
            b.value = take<uint64_t>(data, at);
            b.actions = take<uint32_t>(data, at);
            b.address = take<uint64_t>(data, at);
            b.size = take<uint32_t>(data, at);
            c.bus.push_back(b);
        }
        cases.push_back(std::move(c));
    }
    if (at != data.size()) throw std::runtime_error("trailing bytes in " + path.string());
    return cases;
}

}  // namespace vexlan_test
