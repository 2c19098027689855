#include "cpu_fixture.h"

#include <cstring>
#include <unordered_map>

#include "runtime/bus/interrupts.h"
#include "runtime/bus/memory.h"

namespace vexlan_test {
namespace {

std::unordered_map<uint32_t, uint32_t>& words() {
    static std::unordered_map<uint32_t, uint32_t> memory;
    return memory;
}

uint32_t phys(uint32_t address) { return address & 0x1FFFFFFCu; }
uint32_t read_word(uint32_t address) { return guest_word(address); }
void write_word(uint32_t address, uint32_t value) { guest_word_set(address, value); }
uint32_t read_half(uint32_t address) { return (guest_word(address) >> (8 * (address & 2))) & 0xFFFF; }
uint32_t read_byte(uint32_t address) { return (guest_word(address) >> (8 * (address & 3))) & 0xFF; }
void write_half(uint32_t address, uint32_t value) {
    uint32_t shift = 8 * (address & 2);
    guest_word_set(address, (guest_word(address) & ~(0xFFFFu << shift)) | ((value & 0xFFFF) << shift));
}
void write_byte(uint32_t address, uint32_t value) {
    uint32_t shift = 8 * (address & 3);
    guest_word_set(address, (guest_word(address) & ~(0xFFu << shift)) | ((value & 0xFF) << shift));
}

// The record as the frontend zeroes it, reading and writing through the given callbacks.
template <typename Rd, typename Wr>
void wire(CPUState* cpu, Rd rw, Wr ww, Rd rh, Wr wh, Rd rb, Wr wb) {
    std::memset(cpu, 0, sizeof *cpu);
    cpu->load_delay_reg = 32;
    cpu->read_word = rw;
    cpu->write_word = ww;
    cpu->read_half = rh;
    cpu->write_half = wh;
    cpu->read_byte = rb;
    cpu->write_byte = wb;
}

}  // namespace

void cpu_fixture_init(CPUState* cpu) {
    wire(cpu, read_word, write_word, read_half, write_half, read_byte, write_byte);
    words().clear();
}

void guest_word_set(uint32_t address, uint32_t value) { words()[phys(address)] = value; }

uint32_t guest_word(uint32_t address) {
    auto it = words().find(phys(address));
    return it == words().end() ? 0 : it->second;
}

void cpu_fixture_init_bus(CPUState* cpu) {
    wire(cpu, psx_read_word, psx_write_word, psx_read_half, psx_write_half, psx_read_byte, psx_write_byte);
}

CpuBusUnlink::~CpuBusUnlink() {
    memory_set_sr_ptr(nullptr);
    psx_irq_set_cause_ptr(nullptr);
}

}  // namespace vexlan_test
