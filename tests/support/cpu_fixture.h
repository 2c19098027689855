// A CPU record wired to a sparse word memory, for tests of runtime code that reads guest memory through the record.
// Addresses are folded to physical (low 29 bits); unwritten words read as 0.
#pragma once
#include <cstdint>

#include "runtime/cpu/cpu_state.h"

namespace vexlan_test {

// Zeroes cpu as the frontend does (load_delay_reg 32), installs the sparse memory and clears it.
void cpu_fixture_init(CPUState* cpu);
// Zeroes cpu the same way and wires it to the real memory bus (runtime/bus/memory.h).
void cpu_fixture_init_bus(CPUState* cpu);
void guest_word_set(uint32_t address, uint32_t value);
uint32_t guest_word(uint32_t address);

// Unwires the bus's status register and the interrupt controller's cause register when it goes out of scope. A
// fixture that wires them to its own CPU record declares one after the record, so no later test reads the record
// once it is freed.
struct CpuBusUnlink {
    CpuBusUnlink() = default;
    CpuBusUnlink(const CpuBusUnlink&) = delete;
    CpuBusUnlink& operator=(const CpuBusUnlink&) = delete;
    ~CpuBusUnlink();
};

}  // namespace vexlan_test
