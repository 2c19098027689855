// What the GPU's tests set and read on the fakes of the services the GPU uses (netplay) while
// those fakes are linked.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace vexlan_test {
extern uint32_t fake_sticky_pc;
extern int fake_netplay_active;
}  // namespace vexlan_test
