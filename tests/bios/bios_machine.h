// The machine the built-in BIOS runs on, brought up in-process for the tests that drive it directly: memory with the
// BIOS image, the clock, the devices the kernel's services reach, the interrupt controller, the BIOS backend
// active, and a CPU record wired to the bus.
#pragma once
#include <filesystem>

#include "cpu_fixture.h"
#include "hw/cdrom/cdrom.h"
#include "hw/gpu/gpu.h"
#include "hw/sio/sio.h"
#include "hw/spu/spu.h"
#include "runtime/bios/bios_registry.h"
#include "runtime/bus/dma.h"
#include "runtime/bus/interrupts.h"
#include "runtime/bus/memory.h"
#include "runtime/cpu/psx_icache.h"
#include "runtime/psx_cycles.h"
#include "runtime/timers.h"

namespace vexlan_test {

// 1 once the machine is up with the built-in BIOS active. The bus and the interrupt controller point into cpu: the
// caller declares a CpuBusUnlink after it.
inline int bios_machine_init(CPUState* cpu) {
    const auto rom = std::filesystem::path(VEXLAN_BINARY_DIR) / "bios" / "openbios.bin";
    memory_init(rom.c_str());
    psx_cycles_reset_for_boot();
    psx_icache_reset();
    dma_init();
    gpu_init();
    timers_init();
    sio_init();
    spu_init();
    cdrom_init(nullptr);
    interrupts_init();
    if (!psx_bios_activate(&OpenBIOS_psx_bios_backend)) return 0;
    cpu_fixture_init_bus(cpu);
    memory_set_sr_ptr(&cpu->cop0[12]);
    psx_irq_set_cause_ptr(&cpu->cop0[13]);
    return 1;
}

}  // namespace vexlan_test
