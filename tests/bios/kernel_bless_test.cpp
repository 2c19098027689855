// Kernel bless over the translated built-in BIOS: after the reset routine copied the kernel to RAM, every kernel
// body verifies against the ROM image; a store into a body sends its entries to the interpreter until the original
// bytes are back.
#include <gtest/gtest.h>

#include "bios_machine.h"
#include "runtime/exec/dirty_ram.h"
#include "runtime/exec/dispatch.h"

namespace {

constexpr uint32_t kJrRa = 0x03E00008u, kReturnTo = 0x80001F00u;

class kernel_bless : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(vexlan_test::bios_machine_init(&cpu), 1);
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
    vexlan_test::CpuBusUnlink unlink;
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

    // A function's first two words become "jr ra; addiu v0, zero, 0x1234": the entry is refused, the interpreter
    // runs the changed RAM code, and the other bodies stay verified.
    const PsxKernelBody* body = nullptr;
    for (uint32_t i = 0; i < backend->kernel_body_count && !body; i++) {
        const PsxKernelBody& b = backend->kernel_bodies[i];
        if (b.entry_key == b.body_lo && b.body_hi - b.body_lo >= 8 && b.entry_key != backend->image->kbless_ram_lo)
            body = &b;
    }
    ASSERT_NE(body, nullptr);
    const uint32_t entry = 0x80000000u | body->entry_key;
    const uint32_t original[2] = {psx_read_word(entry), psx_read_word(entry + 4)};
    psx_write_word(entry, kJrRa);
    psx_write_word(entry + 4, 0x24021234u);
    EXPECT_EQ(psx_kernel_bless_dispatchable(body->entry_key), 0);
    const uint64_t hits = g_dispatch_static_hits, misses = g_dispatch_image_misses;
    EXPECT_EQ(call(entry), 0x1234u);
    EXPECT_EQ(g_dispatch_static_hits, hits);
    EXPECT_EQ(g_dispatch_image_misses, misses + 1);
    psx_kernel_bless_stats(&stats);
    EXPECT_EQ(stats.mismatched, 1u);

    // The original words back: the body verifies again, and every body is native.
    psx_write_word(entry, original[0]);
    psx_write_word(entry + 4, original[1]);
    for (uint32_t i = 0; i < backend->kernel_body_count; i++)
        EXPECT_EQ(psx_kernel_bless_dispatchable(backend->kernel_bodies[i].entry_key), 1);
    psx_kernel_bless_stats(&stats);
    EXPECT_EQ(stats.verified, backend->kernel_body_count);
}

}  // namespace
