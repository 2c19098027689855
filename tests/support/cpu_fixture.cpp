#include "cpu_fixture.h"

#include <cstring>
#include <unordered_map>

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

}  // namespace

void cpu_fixture_init(CPUState* cpu) {
    std::memset(cpu, 0, sizeof *cpu);
    cpu->load_delay_reg = 32;
    cpu->read_word = read_word;
    cpu->write_word = write_word;
    cpu->read_half = read_half;
    cpu->write_half = write_half;
    cpu->read_byte = read_byte;
    cpu->write_byte = write_byte;
    words().clear();
}

void guest_word_set(uint32_t address, uint32_t value) { words()[phys(address)] = value; }

uint32_t guest_word(uint32_t address) {
    auto it = words().find(phys(address));
    return it == words().end() ? 0 : it->second;
}

}  // namespace vexlan_test
