#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "bios/openbios_layout.h"
#include "cpu_fixture.h"
#include "base/crc32.h"
#include "base/sha256.h"
#include "runtime/bios/bios_registry.h"
#include "runtime/bus/memory.h"
#include "runtime/exec/dispatch.h"
#include "runtime/guest_tty.h"
#include "test_support.h"

namespace {

std::filesystem::path image_path() { return std::filesystem::path(VEXLAN_BINARY_DIR) / "bios" / "openbios.bin"; }

CPUState bus_cpu() {
    CPUState cpu;
    vexlan_test::cpu_fixture_init_bus(&cpu);
    return cpu;
}

PsxGuestFn rom_routine(uint32_t address) {
    int32_t i = psx_dispatch_table_find(&OpenBIOS_psx_bios_backend, address & 0x1FFFFFFFu);
    return i < 0 ? nullptr : OpenBIOS_psx_bios_backend.dispatch_table[i].fn;
}

// The record is computed from the image the build produced, and the bus sees the same word sum.
TEST(openbios, image_record_matches_the_built_image) {
    auto rom = vexlan_test::read_file(image_path());
    ASSERT_EQ(rom.size(), 0x80000u);
    const PsxBiosImage* image = OpenBIOS_psx_bios_backend.image;
    EXPECT_STREQ(image->image_id, "OPENBIOS");
    EXPECT_EQ(image->bundled, 1);
    EXPECT_EQ(image->size, 0x80000u);
    EXPECT_EQ(image->crc32, crc32_compute(rom.data(), rom.size()));
    uint8_t digest[32];
    psx_sha256_compute(rom.data(), rom.size(), digest);
    char hex[65];
    for (int i = 0; i < 32; i++) std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
    EXPECT_STREQ(image->sha256, hex);
    EXPECT_EQ(image->kbless_ram_lo, OPENBIOS_KERNEL_RAM);
    EXPECT_GT(image->kbless_ram_hi, image->kbless_ram_lo);
    EXPECT_EQ(image->shell_entry_phys, OPENBIOS_SHELL_RAM);
    EXPECT_EQ(image->deliver_event_ret, OPENBIOS_DELIVER_EVENT_RET);
    memory_init(image_path().c_str());
    EXPECT_EQ(memory_get_bios_checksum(), image->image_wordsum);
    EXPECT_EQ(psx_bios_find("OPENBIOS"), &OpenBIOS_psx_bios_backend);
}

TEST(openbios, reset_copies_kernel_and_shell_and_starts_the_kernel) {
    memory_init(image_path().c_str());
    ASSERT_EQ(psx_bios_activate(&OpenBIOS_psx_bios_backend), 1);
    CPUState cpu = bus_cpu();
    cpu.cop0[12] = PSX_SR_BEV;
    PsxGuestFn reset = rom_routine(OPENBIOS_ROM_RESET);
    ASSERT_NE(reset, nullptr);
    reset(&cpu);
    EXPECT_EQ(cpu.pc, 0x00000500u);
    EXPECT_EQ(cpu.cop0[12] & PSX_SR_BEV, 0u);
    const PsxBiosImage* image = OpenBIOS_psx_bios_backend.image;
    for (uint32_t off = 0; off < image->kbless_ram_hi - image->kbless_ram_lo; off += 4)
        ASSERT_EQ(psx_read_word(0x80000500u + off), psx_read_word(0xBFC10000u + off)) << off;
    EXPECT_EQ(psx_read_word(0x80030000u), psx_read_word(0xBFC20000u));
    EXPECT_NE(psx_read_word(0x80030000u), 0u);
}

TEST(openbios, rom_putchar_reaches_the_tty_and_returns) {
    CPUState cpu = bus_cpu();
    psx_guest_tty_reset();
    cpu.gpr[4] = 'Q';
    cpu.gpr[31] = 0x80012340u;
    testing::internal::CaptureStderr();
    rom_routine(OPENBIOS_ROM_TTY_PUTCHAR)(&cpu);
    cpu.gpr[4] = '\n';
    rom_routine(OPENBIOS_ROM_TTY_PUTCHAR)(&cpu);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "tty: Q\n");
    EXPECT_EQ(cpu.pc, 0x80012340u);
    EXPECT_EQ(rom_routine(0xBFC00204u), nullptr);
}

}  // namespace
