// The geometry engine's cases recorded on a console (testdata gte/gte_hw_fuzz_subset.log), read for the tests that
// compare with them.
#include "gte_hw_cases.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "test_support.h"

namespace vexlan_test {

namespace {

bool parse_reg_line(const std::string& line, char dir, uint32_t* regs) {
    unsigned idx = 0, value = 0;
    char d = 0;
    if (std::sscanf(line.c_str(), "%c r[%u] = 0x%x", &d, &idx, &value) != 3 || d != dir || idx >= 64) return false;
    regs[idx] = value;
    return true;
}

}  // namespace

// Reads every case of the recorded log. A section header names the function ("GTE 0xCC NAME"); each case line
// "GTE 0xCC NAME (sf=., lm=., tx=., vx=., mx=.)" gives its flag bits; the invalid-function section has none.
std::vector<GteHwCase> load_gte_hw_cases(std::string* error) {
    std::vector<GteHwCase> cases;
    auto path = vexlan_test::testdata_dir() / "gte" / "gte_hw_fuzz_subset.log";
    std::ifstream in(path);
    if (!in) {
        *error = "cannot open " + path.string();
        return cases;
    }
    std::string line, section_name;
    uint32_t section_opcode = 0;
    GteHwCase* cur = nullptr;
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

}  // namespace vexlan_test
