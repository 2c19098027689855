// What the GPU's tests set and read on the fakes of its neighbours (fake_mod_runtime, fake_netplay).
#include "fake_gpu_services.h"

#include "test_support.h"

namespace vexlan_test {
uint32_t fake_sticky_pc = 0;
int fake_netplay_active = 0;
}  // namespace vexlan_test
