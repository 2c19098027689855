#include "fake_spies.h"

#include "test_support.h"

// Weak references: null when the fake's file is gone, so these probes keep linking after a real module lands.
extern "C" {
void psx_check_interrupts(CPUState* cpu);
__attribute__((weak)) void vexlan_fake_psx_check_interrupts(CPUState* cpu);
}

namespace vexlan_fake {

IrqSpy irq;
TrapSpy traps;
NetplaySpy netplay;
ModSpy mod;
CdNeighbourSpy cd;

void reset_spies() {
    irq = IrqSpy{};
    traps = TrapSpy{};
    netplay = NetplaySpy{};
    mod = ModSpy{};
    cd = CdNeighbourSpy{};
}

template <typename F>
static bool same(F* real, F* fake) {
    return fake != nullptr && real == fake;
}

bool irq_faked() { return same(&psx_check_interrupts, &vexlan_fake_psx_check_interrupts); }

}  // namespace vexlan_fake
