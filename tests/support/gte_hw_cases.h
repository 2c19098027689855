// The geometry engine's cases recorded on a console (testdata gte/gte_hw_fuzz_subset.log): for each case the 64
// register values written (data registers 0-31, control registers 32-63), the command word and what the 64 registers
// read back afterwards.
#ifndef VEXLAN_TEST_GTE_HW_CASES_H
#define VEXLAN_TEST_GTE_HW_CASES_H

#include <cstdint>
#include <string>
#include <vector>

namespace vexlan_test {

struct GteHwCase {
    int number = 0;
    uint32_t command = 0;
    std::string name;
    uint32_t in[64] = {};
    uint32_t out[64] = {};
};

// Every case of the log; empty with *error naming the file and line when it cannot be read.
std::vector<GteHwCase> load_gte_hw_cases(std::string* error);

}  // namespace vexlan_test

#endif
