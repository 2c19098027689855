#include "fake_spies.h"

#include "test_support.h"

// Weak references: null when the fake's file is gone, so these probes keep linking after a real module lands.
extern "C" {
void psx_check_interrupts(CPUState* cpu);
void psx_icache_fetch(CPUState* cpu, uint32_t address);
int psx_kernel_bless_dispatchable(uint32_t address);
__attribute__((weak)) void vexlan_fake_psx_check_interrupts(CPUState* cpu);
__attribute__((weak)) void vexlan_fake_psx_icache_fetch(CPUState* cpu, uint32_t address);
__attribute__((weak)) int vexlan_fake_psx_kernel_bless_dispatchable(uint32_t address);
}

namespace vexlan_fake {

IrqSpy irq;
ClockSpy cycles;
BusSpy bus;
TrapSpy traps;
NetplaySpy netplay;

void reset_spies() {
    irq = IrqSpy{};
    cycles = ClockSpy{};
    bus = BusSpy{};
    traps = TrapSpy{};
    netplay = NetplaySpy{};
}

template <typename F>
static bool same(F* real, F* fake) {
    return fake != nullptr && real == fake;
}

bool irq_faked() { return same(&psx_check_interrupts, &vexlan_fake_psx_check_interrupts); }
bool clock_faked() { return same(&psx_icache_fetch, &vexlan_fake_psx_icache_fetch); }
bool bus_faked() { return same(&psx_kernel_bless_dispatchable, &vexlan_fake_psx_kernel_bless_dispatchable); }

}  // namespace vexlan_fake
