#include "runtime/bios/bios_registry.h"

#include <gtest/gtest.h>

#include "runtime/exec/dispatch.h"

namespace {

// The registry is process-wide and never shrinks, so one test walks the whole life of it in order.
PsxBiosImage retail_image(const char* id) {
    PsxBiosImage image{};
    image.image_id = id;
    image.bundled = 0;
    return image;
}

int g_dispatched;
void count_dispatch(CPUState*, uint32_t) { g_dispatched++; }
int dummy_hle_hook(CPUState*, uint32_t) { return 0; }

TEST(bios_registry, lifecycle) {
    // Seeded before anything registers: the open BIOS is found by name and is the bundled one.
    const PsxBiosBackend* open_bios = psx_bios_find("OPENBIOS");
    ASSERT_NE(open_bios, nullptr);
    EXPECT_EQ(open_bios, &OpenBIOS_psx_bios_backend);
    EXPECT_EQ(psx_bios_bundled(), open_bios);
    EXPECT_EQ(psx_bios_registry_seeded_count(), psx_bios_builtin_registry_count);
    EXPECT_EQ(psx_bios_has_selectable(), 0);
    EXPECT_EQ(psx_bios_find(nullptr), nullptr);
    EXPECT_EQ(psx_bios_find("OPENBIOS "), nullptr);

    // Dispatch with nothing active runs nothing and does not crash.
    CPUState cpu{};
    psx_dispatch(&cpu, 0xBFC00000u);
    psx_dispatch_call(&cpu, 0xBFC00000u, 0x80001000u);
    EXPECT_EQ(cpu.pc, 0u);

    // Refusals: null backend, backend without image.
    EXPECT_EQ(psx_bios_register(nullptr), 0);
    PsxBiosBackend imageless{};
    EXPECT_EQ(psx_bios_register(&imageless), 0);
    EXPECT_EQ(psx_bios_activate(&imageless), 0);
    EXPECT_EQ(psx_bios_activate(nullptr), 0);

    static PsxBiosImage images[8];
    static PsxBiosBackend backends[8];
    static const char* ids[8] = {"R0", "R1", "R2", "R3", "R4", "R5", "R6", "R7"};
    for (int i = 0; i < 8; i++) {
        images[i] = retail_image(ids[i]);
        backends[i] = PsxBiosBackend{};
        backends[i].image = &images[i];
        backends[i].dispatch = count_dispatch;
    }
    // Registering twice leaves one entry.
    EXPECT_EQ(psx_bios_register(&backends[0]), 1);
    EXPECT_EQ(psx_bios_register(&backends[0]), 1);
    EXPECT_EQ(psx_bios_registry_seeded_count(), psx_bios_builtin_registry_count + 1);
    EXPECT_EQ(psx_bios_has_selectable(), 1);
    EXPECT_EQ(psx_bios_find("R0"), &backends[0]);
    EXPECT_EQ(psx_bios_bundled(), open_bios);  // still the first bundled one

    // Fill up to eight; the next distinct backend is refused and nothing is overwritten.
    uint32_t registered = psx_bios_registry_seeded_count();
    int next = 1;
    while (registered < PSX_BIOS_REGISTRY_MAX) {
        ASSERT_EQ(psx_bios_register(&backends[next++]), 1);
        registered++;
    }
    EXPECT_EQ(psx_bios_register(&backends[next]), 0);
    EXPECT_EQ(psx_bios_registry_seeded_count(), uint32_t(PSX_BIOS_REGISTRY_MAX));
    EXPECT_EQ(psx_bios_find(ids[next]), nullptr);
    EXPECT_EQ(psx_bios_register(&backends[0]), 1);  // already present: still accepted when full

    // Activation copies the image and tables and switches high-level emulation off.
    static const PsxKernelPatchRange ranges[] = {{0x100, 0x200}};
    backends[0].kernel_patch_ranges = ranges;
    backends[0].kernel_patch_range_count = 1;
    images[0].kbless_ram_lo = 0x500;
    g_psx_bios_hle_hook = dummy_hle_hook;
    EXPECT_EQ(psx_bios_activate(&backends[0]), 1);
    EXPECT_EQ(psx_bios_active, &backends[0]);
    EXPECT_EQ(g_psx_bios_hle_hook, nullptr);
    EXPECT_EQ(psx_bios_image.kbless_ram_lo, 0x500u);
    EXPECT_STREQ(psx_bios_image.image_id, "R0");
    EXPECT_EQ(psx_bios_kernel_patch_ranges, ranges);
    EXPECT_EQ(psx_bios_kernel_patch_range_count, 1u);

    // Dispatch now forwards to the active backend; a missing call entry is a no-op.
    psx_dispatch(&cpu, 0xBFC00000u);
    EXPECT_EQ(g_dispatched, 1);
    psx_dispatch_call(&cpu, 0xBFC00000u, 0x80001000u);
    EXPECT_EQ(g_dispatched, 1);
}

}  // namespace
