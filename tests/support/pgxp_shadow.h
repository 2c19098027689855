// A precision shadow as the debug view has it, for tests that compare the shadows two paths leave.
#pragma once

#include <cstdint>

#include "runtime/cpu/gte/pgxp.h"

namespace vexlan_test {

// Of a memory word (kind 0), a general register with its scalar (1) or an engine data register (2).
struct Shadow {
    int live = 0, scalar_live = 0;
    uint32_t value = 0, flags = 0, z = 0, scalar_value = 0;
    int32_t x = 0, y = 0;
    double scalar = 0;
    bool operator==(const Shadow&) const = default;
};

inline Shadow shadow_of(int kind, uint32_t key) {
    Shadow sh;
    pgxp_debug_shadow(kind, key, &sh.live, &sh.value, &sh.flags, &sh.x, &sh.y, &sh.z);
    if (kind == 1) pgxp_debug_scalar(key, &sh.scalar_live, &sh.scalar_value, &sh.scalar);
    return sh;
}

}  // namespace vexlan_test
