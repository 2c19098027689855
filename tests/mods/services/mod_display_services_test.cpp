// A title plugin's background arena: memory the plugin owns, registered through its services, whose 32-byte packets a
// guest program writes and sends through the GPU's DMA; the GPU decodes their X as the whole 16-bit half-word.
#include <gtest/gtest.h>

#include "bus_fixture.h"
#include "cpu_fixture.h"
#include "hw/gpu/gpu.h"
#include "mods/mod_plugin_services.h"
#include "runtime/bus/memory.h"
#include "runtime/exec/dirty_ram_interp.h"
#include "runtime/mod_memory.h"

namespace mod_display_services_test {

constexpr uint32_t kCode = 0x80030000u;
constexpr uint32_t kCodeStop = kCode + 0x2C;
constexpr uint32_t kArenaKind = 0x51344247u;  // the kind word of a plain arena packet

// Stores one packet at a0 (header a1, command a2, a3, t0, kind t1 at +28), then sends it by linked-list DMA.
constexpr uint32_t kWritePacket[] = {
    0xAC850000u,  // sw a1, 0(a0)
    0xAC860004u,  // sw a2, 4(a0)
    0xAC870008u,  // sw a3, 8(a0)
    0xAC88000Cu,  // sw t0, 12(a0)
    0xAC89001Cu,  // sw t1, 28(a0)
    0x3C0A1F80u,  // lui t2, 0x1F80
    0xAD4410A0u,  // sw a0, D2_MADR(t2)
    0xAD4010A4u,  // sw zero, D2_BCR(t2)
    0x3C0B0100u,  // lui t3, 0x0100
    0x356B0401u,  // ori t3, t3, 0x0401
    0xAD4B10A8u,  // sw t3, D2_CHCR(t2)
    0x00000000u,  // nop
};

struct widescreen_background_arena : ::testing::Test {
    CPUState cpu;
    void SetUp() override {
        vexlan_test::boot_bus();
        gpu_init();
        vexlan_test::cpu_fixture_init_bus(&cpu);
        ASSERT_EQ(psx_mod_memory_begin_session(1), 1);
        for (uint32_t i = 0; i < sizeof kWritePacket / 4; ++i) psx_write_word(kCode + 4 * i, kWritePacket[i]);
        gpu_write_gp1(0x08000001u);
        gpu_write_gp1(0x03000000u);
        gpu_write_gp1(0x04000002u);  // DMA to the GPU
        // The whole frame, drawn 1000 pixels to the left: only a 16-bit X of 1100 lands inside.
        for (uint32_t w : {0xE3000000u, 0xE4000000u | (239u << 10) | 319u, 0xE5000000u | (uint32_t(-1000) & 0x7FF)})
            gpu_write_gp0(w);
        psx_write_word(0x1F8010F0u, psx_read_word(0x1F8010F0u) | 0x800u);  // DMA channel 2 on
    }
    void TearDown() override {
        psx_mod_set_background_arena(0, 0);
        psx_mod_memory_reset_session();
        gpu_init();
    }
    // A red 16 x 8 box at X 1100, Y 50 in the packet at address.
    void guest_draws(uint32_t address) {
        cpu.gpr[4] = address;
        cpu.gpr[5] = (3u << 24) | 0xFFFFFFu;
        cpu.gpr[6] = 0x600000F8u;
        cpu.gpr[7] = (50u << 16) | 1100u;
        cpu.gpr[8] = (8u << 16) | 16u;
        cpu.gpr[9] = kArenaKind;
        dirty_ram_run_span(&cpu, kCode, kCodeStop, 10000);
    }
    static uint16_t pixel(int x, int y) { return gpu_get_vram()[y * GPU_VRAM_WIDTH + x]; }
};

TEST_F(widescreen_background_arena, a_plugin_arena_draws_the_packets_a_guest_sends) {
    const uint32_t arena = psx_mod_alloc_gpu_dma_memory(256, 32);
    ASSERT_NE(arena, 0u);
    struct Case {
        const char* name;
        bool registered;
        uint16_t at_100_50;  // the box's first pixel at 16-bit X 1100 - 1000
    } cases[] = {
        {"registered", true, 0x001F},
        {"not registered: an 11-bit X of -948 draws nothing", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        gpu_write_gp0(0x02000000u);  // clear the frame
        gpu_write_gp0(0);
        gpu_write_gp0((240u << 16) | 320u);
        ASSERT_EQ(psx_mod_set_background_arena(c.registered ? arena : 0, c.registered ? 256 : 0), 1);
        EXPECT_EQ(g_bg2d_host_size, c.registered ? 256u : 0u);
        guest_draws(arena + 32);  // the arena's second packet
        EXPECT_EQ(pixel(100, 50), c.at_100_50);
        EXPECT_EQ(pixel(115, 57), c.at_100_50);
        EXPECT_EQ(pixel(116, 50), 0) << "16 wide";
    }
}

TEST_F(widescreen_background_arena, arenas_outside_the_plugins_memory_are_refused) {
    const uint32_t arena = psx_mod_alloc_gpu_dma_memory(256, 32);
    ASSERT_NE(arena, 0u);
    ASSERT_EQ(psx_mod_set_background_arena(arena, 256), 1);
    struct Case {
        const char* name;
        uint32_t address, size;
    } cases[] = {
        {"not 32-byte aligned", arena + 4, 64},
        {"shorter than a packet", arena, 16},
        {"past the window's used part", arena, 0x10000},
        {"the I/O ports", 0x1F801000u, 64},
        {"past the end of RAM", 0x80000000u | (g_psx_ram_size - 32), 64},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(psx_mod_set_background_arena(c.address, c.size), 0) << c.name;
        EXPECT_EQ(g_bg2d_host_base, arena & 0x1FFFFFFFu) << c.name << ": the arena stays";
        EXPECT_EQ(g_bg2d_host_size, 256u) << c.name;
    }
    EXPECT_EQ(psx_mod_set_background_arena(0x80100000u, 4096), 1) << "guest RAM";
    EXPECT_EQ(g_bg2d_host_base, 0x00100000u);
}

}  // namespace mod_display_services_test
