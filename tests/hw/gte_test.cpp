// Geometry engine: register rules, command edge cases, and results recorded on a real console.
#include "hw/gte.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "test_support.h"

extern "C" uint64_t psx_get_cycle_count(void);

using namespace Vexlan::GTE;

namespace {

// Data and control register numbers used below.
enum : uint8_t { kIR0 = 8, kIR1 = 9, kIR2 = 10, kIR3 = 11, kSXY0 = 12, kSXY1 = 13, kSXY2 = 14, kSXYP = 15 };
enum : uint8_t { kH = 26, kFLAG = 31 };

CPUState fresh_cpu() {
    CPUState cpu;
    std::memset(&cpu, 0, sizeof cpu);
    return cpu;
}

// ---- Recorded console cases ----

struct HwCase {
    int number = 0;
    uint32_t command = 0;
    std::string name;
    uint32_t in[64] = {};
    uint32_t out[64] = {};
};

bool parse_reg_line(const std::string& line, char dir, uint32_t* regs) {
    unsigned idx = 0, value = 0;
    char d = 0;
    if (std::sscanf(line.c_str(), "%c r[%u] = 0x%x", &d, &idx, &value) != 3 || d != dir || idx >= 64) return false;
    regs[idx] = value;
    return true;
}

// Reads every case of the recorded log. A section header names the function ("GTE 0xCC NAME"); each case line
// "GTE 0xCC NAME (sf=., lm=., tx=., vx=., mx=.)" gives its flag bits; the invalid-function section has none.
std::vector<HwCase> load_hw_cases(std::string* error) {
    std::vector<HwCase> cases;
    auto path = vexlan_test::testdata_dir() / "gte" / "gte_hw_fuzz_subset.log";
    std::ifstream in(path);
    if (!in) {
        *error = "cannot open " + path.string();
        return cases;
    }
    std::string line, section_name;
    uint32_t section_opcode = 0;
    HwCase* cur = nullptr;
    int in_count = 0, out_count = 0;
    int line_no = 0;
    auto finish = [&]() -> bool {
        if (cur && (in_count != 64 || out_count != 64)) {
            *error = path.string() + ": case " + std::to_string(cur->number) + " has " + std::to_string(in_count) +
                     " inputs and " + std::to_string(out_count) + " outputs (line " + std::to_string(line_no) + ")";
            return false;
        }
        return true;
    };
    while (std::getline(in, line)) {
        ++line_no;
        unsigned op = 0;
        char name[32] = {};
        if (line.rfind("--------------", 0) == 0) {
            if (std::sscanf(line.c_str(), "-------------- GTE 0x%x %31s", &op, name) != 2) continue;
            section_opcode = op;
            section_name = name;
        } else if (line.rfind("Test ", 0) == 0) {
            if (!finish()) return {};
            cases.emplace_back();
            cur = &cases.back();
            cur->number = std::atoi(line.c_str() + 5);
            cur->command = section_opcode;
            cur->name = section_name;
            in_count = out_count = 0;
        } else if (line.rfind("GTE ", 0) == 0 && cur) {
            unsigned sf = 0, lm = 0, tx = 0, vx = 0, mx = 0;
            if (std::sscanf(line.c_str(), "GTE 0x%x %31s (sf=%u, lm=%u, tx=%u, vx=%u, mx=%u)", &op, name, &sf, &lm, &tx,
                            &vx, &mx) != 7) {
                *error = path.string() + ": line " + std::to_string(line_no) + ": bad command line";
                return {};
            }
            cur->command = op | sf << 19 | mx << 17 | vx << 15 | tx << 13 | lm << 10;
        } else if (cur && parse_reg_line(line, '>', cur->in)) {
            ++in_count;
        } else if (cur && parse_reg_line(line, '<', cur->out)) {
            ++out_count;
        }
    }
    if (!finish()) return {};
    return cases;
}

void write_all(CPUState* cpu, const uint32_t* regs) {
    for (uint8_t r = 0; r < 32; ++r) gte_write_data(cpu, r, regs[r]);
    for (uint8_t r = 0; r < 32; ++r) gte_write_ctrl(cpu, r, regs[32 + r]);
}

void read_all(CPUState* cpu, uint32_t* regs) {
    for (uint8_t r = 0; r < 32; ++r) regs[r] = gte_read_data(cpu, r);
    for (uint8_t r = 0; r < 32; ++r) regs[32 + r] = gte_read_ctrl(cpu, r);
}

// Where this engine deliberately differs from the console. Case 920 (RTPT) has a V2 depth sum below the 44-bit
// range: the console wraps the sum and saturates SZ3 to 0xFFFF; the engine keeps the depth sum at full width, so
// SZ3 = 0, the division overflows (Q = 0x1FFFF instead of 0 with H = 0), and SXY2/SXYP, IR0, MAC0 and FLAG bit 12
// follow from that.
struct KnownDifference {
    int case_number;
    std::vector<int> registers;
};
const KnownDifference kKnownDifferences[] = {
    {920, {8, 14, 15, 19, 24, 63}},
};

const KnownDifference* known_difference(int case_number) {
    for (const KnownDifference& d : kKnownDifferences)
        if (d.case_number == case_number) return &d;
    return nullptr;
}

TEST(gte_hw, recorded_console_cases_match_on_all_registers) {
    std::string error;
    std::vector<HwCase> cases = load_hw_cases(&error);
    ASSERT_TRUE(error.empty()) << error;
    ASSERT_EQ(cases.size(), 460u);
    int failed_cases = 0;
    for (const HwCase& c : cases) {
        CPUState cpu = fresh_cpu();
        write_all(&cpu, c.in);
        psx_hle_gte_execute(&cpu, c.command);
        uint32_t got[64];
        read_all(&cpu, got);
        bool ok = true;
        const KnownDifference* known = known_difference(c.number);
        for (int r = 0; r < 64; ++r) {
            bool listed = known && std::find(known->registers.begin(), known->registers.end(), r) !=
                                       known->registers.end();
            if (listed) {
                // A listed difference that no longer occurs is stale: the list must stay exact.
                EXPECT_NE(got[r], c.out[r]) << "case " << c.number << " r[" << r << "] now matches the console";
                continue;
            }
            if (got[r] == c.out[r]) continue;
            ok = false;
            ADD_FAILURE() << "case " << c.number << " " << c.name << " cmd 0x" << std::hex << c.command << ": r["
                          << std::dec << r << "] = 0x" << std::hex << got[r] << ", console 0x" << c.out[r];
        }
        if (!ok) ++failed_cases;
    }
    EXPECT_EQ(failed_cases, 0);
}

}  // namespace
