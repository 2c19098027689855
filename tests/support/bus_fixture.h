// A booted memory bus for tests and benchmarks: a synthetic BIOS image and memory_init on it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace vexlan_test {

// Word i of the synthetic BIOS image (its word sum and ROM reads are easy to predict).
constexpr uint32_t test_bios_word(uint32_t i) { return 0x01000000u + i; }

// Writes a synthetic BIOS image of `bytes` bytes into a fresh temp dir named by tag; returns its path.
std::string write_test_bios(const std::string& tag, size_t bytes);

// memory_init on a 512 KiB synthetic BIOS with 2 or 8 MiB of RAM; no status register, the real device table.
void boot_bus(bool ram_8mb = false);

}  // namespace vexlan_test
