// Kernel bless over the translated built-in BIOS: after the reset routine copied the kernel to RAM, every kernel
// body verifies against the ROM image; a store into a body sends its entries to the interpreter until the original
// bytes are back.
#include <gtest/gtest.h>

#include <filesystem>

#include "cpu_fixture.h"
#include "runtime/bios_registry.h"
#include "runtime/dirty_ram.h"
#include "runtime/dispatch.h"
#include "runtime/interrupts.h"
#include "runtime/memory.h"
#include "runtime/psx_cycles.h"
#include "runtime/psx_icache.h"

namespace {

constexpr uint32_t kJrRa = 0x03E00008u, kReturnTo = 0x80001F00u;

class kernel_bless : public testing::Test {
protected:
    void SetUp() override {
        const auto rom = std::filesystem::path(VEXLAN_BINARY_DIR) / "bios" / "openbios.bin";
        memory_init(rom.c_str());
        psx_cycles_reset_for_boot();
        psx_icache_reset();
        interrupts_init();
        ASSERT_EQ(psx_bios_activate(backend), 1);
        vexlan_test::cpu_fixture_init_bus(&cpu);
        memory_set_sr_ptr(&cpu.cop0[12]);
        psx_irq_set_cause_ptr(&cpu.cop0[13]);
        // The translated reset routine copies the kernel and the shell; it ends naming the kernel's entry.
        const int32_t reset = psx_dispatch_table_find(backend, 0x1FC00000u);
        ASSERT_GE(reset, 0);
        backend->dispatch_table[reset].fn(&cpu);
        ASSERT_EQ(cpu.pc & 0x1FFFFFFFu, backend->image->kbless_ram_lo);
        cpu.pc = 0;
    }

    // Runs the kernel function at entry through the dispatcher until it returns; its v0.
    uint32_t call(uint32_t entry) {
        cpu.gpr[2] = 0xDEADu;
        cpu.gpr[29] = 0x801FFF00u;
        cpu.gpr[31] = kReturnTo;
        psx_dispatch_call(&cpu, entry, kReturnTo);
        return cpu.gpr[2];
    }

    const PsxBiosBackend* backend = &OpenBIOS_psx_bios_backend;
    CPUState cpu;
};

TEST_F(kernel_bless, bodies_verify_against_the_rom_and_a_store_interprets_until_restored) {
    ASSERT_GT(backend->kernel_body_count, 0u);
    for (uint32_t i = 0; i < backend->kernel_body_count; i++)
        EXPECT_EQ(psx_kernel_bless_dispatchable(backend->kernel_bodies[i].entry_key), 1)
            << std::hex << backend->kernel_bodies[i].entry_key;
    PsxKernelBlessStats stats;
    psx_kernel_bless_stats(&stats);
    EXPECT_EQ(stats.verified, backend->kernel_body_count);
    EXPECT_EQ(stats.mismatched, 0u);

    // A two-instruction leaf ("jr ra" and one instruction in its delay slot), whose delay slot the test rewrites.
    const PsxKernelBody* leaf = nullptr;
    for (uint32_t i = 0; i < backend->kernel_body_count && !leaf; i++) {
        const PsxKernelBody& b = backend->kernel_bodies[i];
        if (b.body_hi - b.body_lo == 8 && psx_read_word(0x80000000u | b.body_lo) == kJrRa) leaf = &b;
    }
    ASSERT_NE(leaf, nullptr) << "no two-instruction leaf in the kernel";
    const uint32_t entry = 0x80000000u | leaf->entry_key, slot = 0x80000000u | (leaf->body_lo + 4);
    const uint32_t original = psx_read_word(slot);

    uint64_t hits = g_dispatch_static_hits, misses = g_dispatch_image_misses;
    const uint32_t native_v0 = call(entry);
    EXPECT_EQ(g_dispatch_static_hits, hits + 1);
    EXPECT_EQ(g_dispatch_image_misses, misses);

    // "addiu v0, zero, 0x1234" in the delay slot: the entry is refused and the interpreter runs the changed code.
    psx_write_word(slot, 0x24021234u);
    EXPECT_EQ(psx_kernel_bless_dispatchable(leaf->entry_key), 0);
    hits = g_dispatch_static_hits;
    EXPECT_EQ(call(entry), 0x1234u);
    EXPECT_EQ(g_dispatch_static_hits, hits);
    EXPECT_EQ(g_dispatch_image_misses, misses + 1);
    // Other bodies stay verified.
    psx_kernel_bless_stats(&stats);
    EXPECT_EQ(stats.mismatched, 1u);

    // The original word back: the body verifies again and runs natively.
    psx_write_word(slot, original);
    EXPECT_EQ(psx_kernel_bless_dispatchable(leaf->entry_key), 1);
    hits = g_dispatch_static_hits;
    EXPECT_EQ(call(entry), native_v0);
    EXPECT_EQ(g_dispatch_static_hits, hits + 1);
}

}  // namespace
