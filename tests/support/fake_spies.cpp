#include "fake_spies.h"

#include "test_support.h"

// Weak references: null when the fake's file is gone, so these probes keep linking after a real module lands.
extern "C" {
void psx_check_interrupts(CPUState* cpu);
__attribute__((weak)) void vexlan_fake_psx_check_interrupts(CPUState* cpu);
uint32_t psx_mod_immediate_patch(uint32_t address, uint32_t word);
__attribute__((weak)) uint32_t vexlan_fake_psx_mod_immediate_patch(uint32_t address, uint32_t word);
}

namespace vexlan_fake {

IrqSpy irq;
TrapSpy traps;
NetplaySpy netplay;
ModSpy mod;

void reset_spies() {
    irq = IrqSpy{};
    traps = TrapSpy{};
    netplay = NetplaySpy{};
    mod = ModSpy{};
}

template <typename F>
static bool same(F* real, F* fake) {
    return fake != nullptr && real == fake;
}

bool irq_faked() { return same(&psx_check_interrupts, &vexlan_fake_psx_check_interrupts); }
bool mod_faked() { return same(&psx_mod_immediate_patch, &vexlan_fake_psx_mod_immediate_patch); }

}  // namespace vexlan_fake
