// Control of the texture-replacement fake: tests switch a pack on and read the calls the module received.
#pragma once
#include <string>
#include <vector>

namespace vexlan_test {
extern int fake_hd_active;
extern int fake_hd_dump;
extern std::vector<std::string> fake_hd_calls;  // "invalidate 1 2 3 4", "begin_copy ...", ...
}  // namespace vexlan_test
