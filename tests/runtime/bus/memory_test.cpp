// The guest memory bus: decode and mirrors, the I/O routing table, interrupt registers, isolated stores, the BIOS
// file checks, array-end accesses and the load-timing model.
#include "runtime/bus/memory.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/bus/interrupts.h"
#include "runtime/bus/memory_devices.h"
#include "runtime/cpu/psx_icache.h"
#include "runtime/exec/psx_gen_gate.h"
#include "runtime/mod_memory.h"
#include "runtime/psx_cycles.h"
#include "runtime/psx_ram_geometry.h"
#include "bus_fixture.h"
#include "test_support.h"

namespace {

using vexlan_test::boot_bus;
using vexlan_test::write_test_bios;


// A routing table that records the last call and answers reads with fixed register values.
struct DeviceLog {
    std::string last;
    uint32_t addr = 0, value = 0, mask = 0;
    int calls = 0;
};
DeviceLog g_log;

void note(const char* what, uint32_t addr, uint32_t value = 0, uint32_t mask = 0) {
    g_log.last = what;
    g_log.addr = addr;
    g_log.value = value;
    g_log.mask = mask;
    g_log.calls++;
}

constexpr uint32_t kSioReg = 0xA1B2C3D4u, kDmaReg = 0x11223344u, kTimerReg = 0x0000BEEFu, kMdecReg = 0x55667788u;

const MemoryDeviceOps kRecordingOps = {
    [](uint32_t a) { note("sio_read", a); return kSioReg; },
    [](uint32_t a, uint32_t v) { note("sio_write", a, v); },
    [](int32_t) {},
    [](uint32_t a) { note("dma_read", a); return kDmaReg; },
    [](uint32_t a, uint32_t v) { note("dma_write", a, v); },
    [](uint32_t a, uint32_t v, uint32_t m) { note("dma_write_masked", a, v, m); },
    [](uint32_t a) { note("timers_read", a); return kTimerReg; },
    [](uint32_t a, uint32_t v) { note("timers_write", a, v); },
    [](uint32_t a) -> uint8_t { note("cdrom_read", a); return 0x5A; },
    [](uint32_t a, uint8_t v) { note("cdrom_write", a, v); },
    []() { note("gpu_read_gpuread", 0); return 0xCAFEF00Du; },
    []() { note("gpu_read_gpustat", 0); return 0x14802000u; },
    [](uint32_t a) { g_log.mask = a; },
    [](uint32_t v) { note("gpu_write_gp0", 0x1F801810u, v, g_log.mask); },
    [](uint32_t v) { note("gpu_write_gp1", 0x1F801814u, v); },
    [](uint32_t a) { note("mdec_read", a); return kMdecReg; },
    [](uint32_t a, uint32_t v) { note("mdec_write", a, v); },
    [](uint32_t a) -> uint16_t { note("spu_read", a); return 0x1234; },
    [](uint32_t a, uint32_t v, int32_t w) { note("spu_write", a, v, static_cast<uint32_t>(w)); },
};

void use_recording_devices() {
    g_log = DeviceLog{};
    memory_set_device_ops(&kRecordingOps);
}

uint32_t read_raw(uint32_t address, int width) {
    return width == 1 ? psx_read_byte_raw(address) : width == 2 ? psx_read_half_raw(address) : psx_read_word_raw(address);
}
void write_raw(uint32_t address, uint32_t value, int width) {
    if (width == 1) psx_write_byte_raw(address, value);
    else if (width == 2) psx_write_half_raw(address, value);
    else psx_write_word_raw(address, value);
}

TEST(bus, decode_mirrors_and_regions) {
    boot_bus();
    uint8_t* ram = memory_get_ram_ptr();
    ram[0] = 0x42;
    ram[0x10] = 0x99;
    memory_get_scratchpad_ptr()[0x3FC] = 0x77;
    struct Case {
        uint32_t address;
        int width;
        uint32_t expected;
    } cases[] = {
        {0x80200000u, 1, 0x42},       {0x00400000u, 1, 0x42},        {0xA0600000u, 1, 0x42},
        {0x80000000u, 1, 0x42},       {0x1F8003FCu, 1, 0x77},        {0x9F8003FCu, 4, 0x77},
        {0xBFC00000u, 4, 0x01000000u}, {0x1FC00004u, 2, 0x0001u},     {0x1FC7FFFCu, 4, 0x0101FFFFu},
        {0x1F7FFFFCu, 4, 0xFFFFFFFFu}, {0x1F000000u, 2, 0xFFFFFFFFu}, {0x00FFFFFCu, 4, 0},
        {0x00800000u, 1, 0},          {0x1E000000u, 4, 0},           {0xC0000000u, 4, 0},
        {0x1FC80000u, 4, 0},          {0x1F800400u, 4, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(read_raw(c.address, c.width), c.expected) << std::hex << c.address << " width " << c.width;
    boot_bus(true);
    memory_get_ram_ptr()[0] = 0x42;
    EXPECT_EQ(psx_read_byte_raw(0x80200000u), 0u) << "with 8 MiB, 0x80200000 is its own byte";
    psx_write_byte_raw(0x80200000u, 0x33);
    EXPECT_EQ(memory_get_ram_ptr()[0x200000], 0x33);
    EXPECT_EQ(psx_ram_8mb_active(), 1);
    boot_bus();
    EXPECT_EQ(psx_ram_8mb_active(), 0);
}

TEST(bus, stores_truncate_and_rom_is_read_only) {
    boot_bus();
    psx_write_half(0x80001000u, 0x12345678u);
    EXPECT_EQ(psx_read_word(0x80001000u), 0x5678u);
    psx_write_byte(0x80001003u, 0xABCDu);
    EXPECT_EQ(psx_read_word(0x80001000u), 0xCD005678u);
    psx_write_word(0xBFC00000u, 0xDEADBEEFu);
    EXPECT_EQ(psx_read_word(0xBFC00000u), 0x01000000u);
    uint64_t stores = g_guest_store_count;
    psx_write_word(0x1E000000u, 1);  // unmapped: dropped but counted
    EXPECT_EQ(g_guest_store_count, stores + 1);
}

TEST(bus, trace_replay_and_render_pass_stores) {
    boot_bus();
    memory_get_ram_ptr()[0x40] = 0x11;
    g_ls_mode = 2;  // replay: the trace answers loads and checks stores; the bus is not touched
    psx_gen_gate_refresh();  // each flag written here directly: the combined fast-path word follows it
    EXPECT_EQ(psx_read_byte(0x80000040u), ls_read_hook(0x80000040u, 1, 0));
    psx_write_byte(0x80000040u, 0x22);
    EXPECT_EQ(memory_get_ram_ptr()[0x40], 0x11);
    g_ls_mode = 0;
    psx_gen_gate_refresh();

    ASSERT_EQ(psx_mod_memory_reset_session(), 1);
    const uint32_t arena = psx_mod_memory_alloc(16, 0);
    g_psx_render_pass_active = 1;
    psx_gen_gate_refresh();
    const uint64_t cdrom_refusals = g_render_pass_dropped_writes[1];
    psx_write_byte(0x1F801801u, 0x01);
    EXPECT_EQ(g_render_pass_dropped_writes[1], cdrom_refusals + 1) << "CD-ROM stores are refused under code 1";
    psx_write_word(arena, 0xA5A5A5A5u);
    EXPECT_EQ(psx_read_word(arena), 0xA5A5A5A5u) << "journalled and performed";
    psx_write_half(0x80000040u, 0x3344u);
    EXPECT_EQ(memory_get_ram_ptr()[0x40], 0x44) << "RAM goes through the pass's memory view";
    psx_write_half(0x1F801074u, 0x5u);
    EXPECT_EQ(i_mask, 0x5u) << "interrupt registers reach the bus through the view's I/O callback";
    psx_write_byte(0x1F801074u, 0x00000305u);
    EXPECT_EQ(i_mask, 0x305u) << "a byte store hands the register over whole, as outside a pass";
    psx_write_half(0x80000040u, 0x12345566u);
    EXPECT_EQ(memory_get_ram_ptr()[0x41], 0x55) << "memory keeps the stored bytes only";
    EXPECT_EQ(memory_get_ram_ptr()[0x42], 0x00);
    render_pass_mod_arenas_rollback();
    g_psx_render_pass_active = 0;
    psx_gen_gate_refresh();
    EXPECT_EQ(psx_read_word(arena), 0u);
    ASSERT_EQ(psx_mod_memory_reset_session(), 1);
}

TEST(bus, cache_control_register) {
    boot_bus();
    psx_write_word_raw(0xFFFE0130u, 0x1E988u);
    EXPECT_EQ(psx_read_word_raw(0xFFFE0130u), 0x1E988u);
    EXPECT_EQ(psx_read_half_raw(0xFFFE0130u), 0u) << "only 32-bit accesses reach it";
    psx_write_word_raw(0xFFFE0134u, 5);
    EXPECT_EQ(psx_read_word_raw(0xFFFE0134u), 0u);
    psx_write_half_raw(0xFFFE0130u, 0x00010804u);
    EXPECT_EQ(psx_read_word_raw(0xFFFE0130u), 0x00010804u) << "a narrower store there latches the whole register";
    psx_write_byte_raw(0xFFFE0131u, 0xFFu);
    EXPECT_EQ(psx_read_word_raw(0xFFFE0130u), 0x00010804u) << "one off the register's address reaches nothing";
    psx_write_word_raw(0xFFFE0130u, 0);
}

TEST(bus, mod_arena_and_window_regions) {
    boot_bus();
    ASSERT_TRUE(psx_mod_memory_reset_session());
    ASSERT_EQ(psx_mod_memory_alloc(8, 0), 0x9F000000u);
    ASSERT_EQ(psx_mod_gpu_dma_memory_alloc(8, 0), 0x80800000u);
    psx_write_word(0x9F000004u, 0xAABBCCDDu);
    EXPECT_EQ(psx_read_word(0x1F000004u), 0xAABBCCDDu);
    EXPECT_EQ(psx_read_half(0x1F000006u), 0xAABBu);
    EXPECT_EQ(psx_read_word(0x1F000006u), 0xFFFFFFFFu) << "straddles the end of the used part";
    EXPECT_EQ(psx_read_word(0x1F000008u), 0xFFFFFFFFu);
    psx_write_word(0x1F000008u, 1);  // outside the used part: dropped
    EXPECT_EQ(psx_read_byte(0x1F000008u), 0xFFFFFFFFu);
    psx_write_word(0x80800004u, 0x01020304u);
    EXPECT_EQ(psx_read_word(0x00800004u), 0x01020304u);
    EXPECT_EQ(psx_read_word(0x00800006u), 0u);
    EXPECT_EQ(psx_read_word(0x00800008u), 0u);
    uint32_t peek = 0;
    EXPECT_EQ(psx_peek_word(0x1F000004u, &peek), 0) << "peek serves RAM, scratchpad and ROM only";
    ASSERT_TRUE(psx_mod_memory_reset_session());
}

TEST(bus, interrupt_mask_lanes) {
    boot_bus();
    use_recording_devices();
    psx_write_half_raw(0x1F801074u, 0xFFFFu);
    EXPECT_EQ(i_mask, 0x7FFu) << "kept within 0x7FF";
    psx_write_byte_raw(0x1F801075u, 0x03u);
    EXPECT_EQ(i_mask, 0x300u) << "a byte at lane 1 writes the whole register, shifted up by its lane";
    psx_write_word_raw(0x1F801074u, 0x00000005u);
    EXPECT_EQ(i_mask, 0x5u);
    psx_write_word_raw(0x1F801076u, 0xFFFFFFFFu);
    EXPECT_EQ(i_mask, 0x5u) << "32-bit writes only at 0x1F801074";
    psx_write_half_raw(0x1F801076u, 0xFFFFu);
    EXPECT_EQ(i_mask, 0u) << "the upper half shifts every register bit past the mask";
    psx_write_word_raw(0x1F801074u, 0x00000005u);
    EXPECT_EQ(psx_read_byte_raw(0x1F801074u), 0x5u);
    EXPECT_EQ(psx_read_word_raw(0x1F801075u), 0u);

    int32_t next = 0;
    uint32_t total = 0;
    psx_write_half_raw(0x1F801074u, 0x80u);
    const MemoryImaskTraceRecord* trace = memory_get_imask_trace(&next, &total);
    const MemoryImaskTraceRecord& rec = trace[(next + MEMORY_IMASK_TRACE_LEN - 1) % MEMORY_IMASK_TRACE_LEN];
    EXPECT_EQ(rec.width, 16);
    EXPECT_EQ(rec.bit7_set, 1);
    EXPECT_EQ(rec.bit7_cleared, 0);
    EXPECT_EQ(rec.old_mask, 0x5u);
    EXPECT_EQ(rec.new_mask, 0x80u);
}

// Register bits nothing drives and the empty expansion region 3 read the word the bus last carried: a guest store
// outside RAM and the scratchpad sets it (a narrower external bus keeps the store's last piece), RAM and host stores
// leave it.
TEST(bus, undriven_bits_read_what_the_bus_last_carried) {
    boot_bus();
    psx_write_word_raw(0x1F801074u, 0x5u);
    psx_write_half_raw(0x1F801108u, 0x0042u);  // root counter 0's target
    struct Case {
        const char* what;
        uint32_t store_at, value;
        int store_width;
        bool host;
        uint32_t read_at;
        int read_width;
        uint32_t want;
    };
    const Case cases[] = {
        {"an unlatched word", 0x1F801064u, 0xABCD0000u, 4, false, 0x1F801074u, 4, 0xABCD0005u},
        {"a word to RAM", 0x80000010u, 0x11110000u, 4, false, 0x1F801074u, 4, 0xABCD0005u},
        {"a host word", 0x1F801064u, 0x22220000u, 4, true, 0x1F801074u, 4, 0xABCD0005u},
        {"a byte, the whole register", 0x1F801064u, 0x33330000u, 1, false, 0x1F801108u, 4, 0x33330042u},
        {"the mask's upper half", 0x1F801064u, 0x44440000u, 4, false, 0x1F801076u, 2, 0x4444u},
        {"expansion 3, halfword then word", 0x1FA00000u, 0x12345678u, 2, false, 0x1FA00000u, 4, 0xFF785678u},
        {"expansion 3, halfword then halfword", 0x1FA00000u, 0x12345678u, 2, false, 0x1FA00000u, 2, 0xFF78u},
        {"expansion 3, halfword then byte", 0x1FA00000u, 0x12345678u, 2, false, 0x1FA00000u, 1, 0x78u},
        {"expansion 3, word in two halves", 0x1FA00000u, 0x12345678u, 4, false, 0x1FA00000u, 4, 0xFF341234u},
    };
    for (const Case& c : cases) {
        if (c.host) psx_host_write_word(c.store_at, c.value);
        else write_raw(c.store_at, c.value, c.store_width);
        EXPECT_EQ(read_raw(c.read_at, c.read_width), c.want) << c.what;
    }
    psx_write_word_raw(0x1F80100Cu, 0x00000022u);  // expansion 3 on a byte-wide bus
    psx_write_word_raw(0x1FA00000u, 0x12345678u);
    EXPECT_EQ(psx_read_word_raw(0x1FA00000u), 0xFFFFFF12u) << "the last of four bytes, then all ones";
    boot_bus();
    EXPECT_EQ(psx_read_word_raw(0x1F801074u), 0u) << "a boot clears the word";
}

TEST(bus, interrupt_status_acknowledge) {
    boot_bus();
    struct Case {
        uint32_t before;
        uint32_t address;
        int width;
        uint32_t value;
        uint32_t after;
        uint64_t acks;
    } cases[] = {
        {0x7FFu, 0x1F801070u, 4, 0xFFFFFFFEu, 0x7FEu, 1},  // clears only bit 0, one vblank acknowledge
        {0x7FFu, 0x1F801070u, 4, 0xFFFFFFFFu, 0x7FFu, 0},  // clears nothing
        {0x7FEu, 0x1F801070u, 4, 0xFFFFFFFEu, 0x7FEu, 0},  // bit 0 was not set: no acknowledge counted
        {0x7FFu, 0x1F801071u, 1, 0x07u, 0x700u, 1},        // byte lane 1: the whole register, shifted up
        {0x7FFu, 0x1F801070u, 2, 0xFFF0u, 0x7F0u, 1},      // half lane 0
        {0x7FFu, 0x1F801072u, 2, 0xFFFFu, 0u, 1},          // half lane 1: shifted past every status bit
        {0x7FFu, 0x1F801073u, 2, 0x0000u, 0x7FFu, 0},      // 16-bit writes end at 0x1F801072
        {0x7FFu, 0x1F801074u - 2u, 4, 0u, 0x7FFu, 0},      // 32-bit writes only at 0x1F801070
    };
    for (const Case& c : cases) {
        i_stat = c.before;
        uint64_t acks = g_vblank_ack_count;
        write_raw(c.address, c.value, c.width);
        EXPECT_EQ(i_stat, c.after) << std::hex << c.address << " width " << c.width;
        EXPECT_EQ(g_vblank_ack_count - acks, c.acks) << std::hex << c.address;
    }
    i_stat = 0x485u;
    EXPECT_EQ(psx_read_word_raw(0x1F801070u), 0x485u);
    EXPECT_EQ(psx_read_byte_raw(0x1F801071u), 0x04u);
    EXPECT_EQ(psx_read_half_raw(0x1F801072u), 0u);
    i_stat = 0;
}

TEST(bus, io_routing_by_width) {
    boot_bus();
    use_recording_devices();
    struct ReadCase {
        uint32_t address;
        int width;
        const char* device;  // nullptr: open, no device call
        uint32_t device_addr;
        uint32_t expected;
    } reads[] = {
        {0x1F801044u, 1, "sio_read", 0x1F801044u, 0xD4u},
        {0x1F801045u, 1, "sio_read", 0x1F801044u, 0xD4u},  // the register's low byte, not its second byte
        {0x1F801055u, 1, "sio_read", 0x1F801054u, 0xD4u},  // the second port's the same way
        {0x1F80104Au, 2, "sio_read", 0x1F80104Au, 0xC3D4u},
        {0x1F801081u, 1, "dma_read", 0x1F801080u, 0x33u},
        {0x1F801082u, 2, "dma_read", 0x1F801080u, 0x1122u},
        {0x1F8010F0u, 4, "dma_read", 0x1F8010F0u, kDmaReg},
        {0x1F801101u, 1, "timers_read", 0x1F801100u, 0xBEu},  // a byte is its lane of the register
        {0x1F801104u, 2, "timers_read", 0x1F801104u, 0xBEEFu},
        {0x1F801801u, 1, "cdrom_read", 0x1F801801u, 0x5Au},
        {0x1F801801u, 2, "cdrom_read", 0x1F801801u, 0x5A5Au},  // 8-bit bus, no auto increment: read twice
        {0x1F801803u, 4, "cdrom_read", 0x1F801803u, 0x5A5A5A5Au},
        {0x1F801810u, 4, "gpu_read_gpuread", 0, 0xCAFEF00Du},
        {0x1F801810u, 2, nullptr, 0, 0},
        {0x1F801814u, 4, "gpu_read_gpustat", 0, 0x14802000u},
        {0x1F801816u, 2, "gpu_read_gpustat", 0, 0x1480u},  // a narrower load is its lane of the status
        {0x1F801815u, 1, "gpu_read_gpustat", 0, 0x20u},
        {0x1F801826u, 2, "mdec_read", 0x1F801824u, 0x5566u},
        {0x1F801822u, 4, nullptr, 0, 0},
        {0x1F801C00u, 2, "spu_read", 0x1F801C00u, 0x1234u},
        {0x1F801C00u, 1, "spu_read", 0x1F801C00u, 0x34u},
        {0x1F801E00u, 4, "spu_read", 0x1F801E02u, 0x12341234u},  // two halfword reads, the upper one last
        {0x1F802000u, 4, nullptr, 0, 0xFFFFFFFFu},  // expansion 2: nothing answers
    };
    for (const ReadCase& c : reads) {
        g_log = DeviceLog{};
        uint64_t accesses = g_mmio_access_count;
        EXPECT_EQ(read_raw(c.address, c.width), c.expected) << std::hex << c.address << " width " << c.width;
        EXPECT_EQ(g_mmio_access_count, accesses + 1);
        if (c.device) {
            EXPECT_EQ(g_log.last, c.device) << std::hex << c.address;
            EXPECT_EQ(g_log.addr, c.device_addr) << std::hex << c.address;
        } else {
            EXPECT_EQ(g_log.calls, 0) << std::hex << c.address;
        }
    }
    struct WriteCase {
        uint32_t address;
        int width;
        uint32_t value;
        const char* device;
        uint32_t device_addr, device_value, device_mask;
    } writes[] = {
        {0x1F801041u, 1, 0x1FFu, "sio_write", 0x1F801040u, 0xFFu, 0},
        {0x1F80104Eu, 2, 0x12345u, "sio_write", 0x1F80104Eu, 0x2345u, 0},
        // A narrower store hands the bus the whole register, shifted to its lane; the DMA registers latch the word,
        // the block counts only the stored lanes.
        {0x1F801082u, 2, 0x1234ABCDu, "dma_write", 0x1F801080u, 0xABCD0000u, 0},
        {0x1F801087u, 1, 0x5612u, "dma_write_masked", 0x1F801084u, 0x12000000u, 0xFF000000u},
        {0x1F8010F4u, 1, 0x12345678u, "dma_write", 0x1F8010F4u, 0x12345678u, 0},
        {0x1F8010F4u, 4, 0x00FF0000u, "dma_write", 0x1F8010F4u, 0x00FF0000u, 0},
        {0x1F801101u, 1, 0x12u, "timers_write", 0x1F801100u, 0x00001200u, 0},  // the register, no merge
        {0x1F801108u, 1, 0x12345678u, "timers_write", 0x1F801108u, 0x12345678u, 0},
        {0x1F801108u, 2, 0x3344u, "timers_write", 0x1F801108u, 0x3344u, 0},
        {0x1F801802u, 4, 0x123456FFu, "cdrom_write", 0x1F801802u, 0x12u, 0},  // its bytes, the top one last
        {0x1F801801u, 2, 0x5678u, "cdrom_write", 0x1F801801u, 0x56u, 0},
        {0x1F801C02u, 1, 0x12345678u, "spu_write", 0x1F801C02u, 0x5678u, 2},  // the register's whole half
        {0x1F801810u, 4, 0xE1000000u, "gpu_write_gp0", 0x1F801810u, 0xE1000000u, 0x1F801810u},
        {0x1F801814u, 4, 0x03000001u, "gpu_write_gp1", 0x1F801814u, 0x03000001u, 0},
        {0x1F801812u, 2, 0x1234E100u, "gpu_write_gp0", 0x1F801810u, 0xE1000000u, 0x1F801810u},  // a whole word
        {0x1F801815u, 1, 0x03u, "gpu_write_gp1", 0x1F801814u, 0x0300u, 0},
        {0x1F801822u, 2, 0x9999u, "mdec_write", 0x1F801820u, 0x99990000u, 0},
        {0x1F801824u, 1, 0x12345678u, "mdec_write", 0x1F801824u, 0x12345678u, 0},
        {0x1F801C02u, 2, 0x8001u, "spu_write", 0x1F801C02u, 0x8001u, 2},
        {0x1F801C04u, 4, 0x11112222u, "spu_write", 0x1F801C06u, 0x1111u, 2},  // two halfword writes, upper last
    };
    for (const WriteCase& c : writes) {
        g_log = DeviceLog{};
        write_raw(c.address, c.value, c.width);
        EXPECT_EQ(g_log.last, c.device) << std::hex << c.address;
        EXPECT_EQ(g_log.addr, c.device_addr) << std::hex << c.address;
        EXPECT_EQ(g_log.value, c.device_value) << std::hex << c.address;
        EXPECT_EQ(g_log.mask, c.device_mask) << std::hex << c.address;
    }
    const std::pair<uint32_t, int> open_writes[] = {
        {0x1F801822u, 4}, {0x1F802000u, 4}, {0x1F801068u, 4},
        {0x1F801C01u, 1},  // the sound chip latches halfwords: a byte at an odd address writes nothing
    };
    for (auto [address, width] : open_writes) {
        g_log = DeviceLog{};
        write_raw(address, 0xFFFFFFFFu, width);
        EXPECT_EQ(g_log.calls, 0) << std::hex << address << " width " << width;
    }
}

TEST(bus, io_entries_ignore_addresses_outside_the_io_range) {
    boot_bus();
    memory_get_ram_ptr()[0x10] = 0x42;
    const uint64_t accesses = g_mmio_access_count;
    mmio_write32(0x80000010u, 0xFFFFFFFFu);
    mmio_write16(0x1F800FFEu, 0xFFFFu);
    render_pass_mmio_write(0x1F804000u, 0xFFu, 1);
    EXPECT_EQ(g_mmio_access_count, accesses);
    EXPECT_EQ(memory_get_ram_ptr()[0x10], 0x42);
    mmio_write32(0x1F801074u, 0x3u);
    EXPECT_EQ(i_mask, 0x3u);
}

TEST(bus, memory_control_and_ram_size_registers) {
    boot_bus();
    psx_write_word_raw(0x1F801010u, 0x0013243Fu);
    psx_write_byte_raw(0x1F801011u, 0xAAu);
    EXPECT_EQ(psx_read_word_raw(0x1F801010u), 0x0000AA00u) << "the whole register, shifted to the byte's lane";
    psx_write_half_raw(0x1F801012u, 0x5555u);
    EXPECT_EQ(psx_read_half_raw(0x1F801012u), 0x5555u);
    psx_write_word_raw(0x1F80103Du, 1);  // open
    EXPECT_EQ(psx_read_word_raw(0x1F80103Du), 0u);
    psx_write_word_raw(0x1F801060u, 0x00000B88u);
    EXPECT_EQ(psx_read_word_raw(0x1F801060u), 0x00000B88u);
    EXPECT_EQ(psx_read_byte_raw(0x1F801061u), 0x0Bu);
    EXPECT_EQ(psx_read_word_raw(0x1F801064u), 0u);
}

TEST(bus, isolated_cache_stores) {
    boot_bus();
    uint32_t sr = 0x10000u;  // IsC
    memory_set_sr_ptr(&sr);
    EXPECT_EQ(memory_get_sr(), 0x10000u);
    memory_get_ram_ptr()[0x1234] = 0x11;

    psx_write_word_raw(0xFFFE0130u, 0x80u);
    EXPECT_EQ(psx_read_word_raw(0xFFFE0130u), 0u) << "while isolated, even this store goes to the cache model";
    sr = 0;
    psx_write_word_raw(0xFFFE0130u, 0x80u);
    sr = 0x10000u;
    psx_write_word(0x80001234u, 0xA1B2C3D4u);
    EXPECT_EQ(memory_get_ram_ptr()[0x1234], 0x11) << "RAM unchanged";
    EXPECT_EQ(psx_peek_word_untraced(0x1F800234u), 0xA1B2C3D4u) << "lands in the scratchpad at address & 0x3FF";

    sr = 0;
    psx_write_word_raw(0xFFFE0130u, 0x81u);
    sr = 0x10000u;
    psx_write_word(0x80001238u, 0x55555555u);
    EXPECT_EQ(psx_peek_word_untraced(0x1F800238u), 0u) << "with 0x81 it lands nowhere but the cache model";
    EXPECT_EQ(memory_get_ram_ptr()[0x1238], 0);

    psx_host_write_word(0x80001238u, 0x66666666u);
    EXPECT_EQ(psx_peek_word_untraced(0x80001238u), 0x66666666u) << "host stores bypass isolation";
    sr = 0;
    psx_write_word_raw(0xFFFE0130u, 0u);
    memory_set_sr_ptr(nullptr);
    EXPECT_EQ(memory_get_sr(), 0u);
}

TEST(bus, array_ends_stay_inside_the_arrays) {
    // Unaligned accesses whose last byte would fall past an array's end wrap to that array's start.
    boot_bus();
    uint8_t* ram = memory_get_ram_ptr();
    ram[0x1FFFFF] = 0xAA;
    ram[0] = 0xBB;
    ram[1] = 0xCC;
    ram[2] = 0xDD;
    EXPECT_EQ(psx_read_word_raw(0x801FFFFFu), 0xDDCCBBAAu);
    EXPECT_EQ(psx_read_half_raw(0x801FFFFFu), 0xBBAAu);
    psx_write_word_raw(0x801FFFFEu, 0x11223344u);
    EXPECT_EQ(ram[0x1FFFFE], 0x44);
    EXPECT_EQ(ram[0x1FFFFF], 0x33);
    EXPECT_EQ(ram[0], 0x22);
    EXPECT_EQ(ram[1], 0x11);
    EXPECT_EQ(ram[0x200000], 0) << "the 2 MiB mirror wraps, it does not spill into the rest of the backing store";

    boot_bus(true);
    ram[0x7FFFFF] = 0x5A;
    EXPECT_EQ(psx_read_word_raw(0x807FFFFFu), 0x0000005Au);
    psx_write_half_raw(0x807FFFFFu, 0x0102u);
    EXPECT_EQ(ram[0x7FFFFF], 0x02);
    EXPECT_EQ(ram[0], 0x01);

    boot_bus();
    uint8_t* spad = memory_get_scratchpad_ptr();
    spad[0x3FF] = 0x99;
    spad[0] = 0x88;
    EXPECT_EQ(psx_read_half_raw(0x1F8003FFu), 0x8899u);
    psx_write_word_raw(0x1F8003FDu, 0xA0B0C0D0u);
    EXPECT_EQ(spad[0x3FD], 0xD0);
    EXPECT_EQ(spad[0x3FF], 0xB0);
    EXPECT_EQ(spad[0], 0xA0);

    EXPECT_EQ(psx_read_word_raw(0x1FC7FFFDu), 0x0101FFFFu >> 8) << "ROM wraps: its first byte is 0x00";
    EXPECT_EQ(psx_read_half_raw(0xBFC7FFFFu), 0x0001u);
    EXPECT_EQ(psx_peek_word(0x1FC7FFFCu, nullptr), 1);
    EXPECT_EQ(psx_peek_word(0x1FC7FFFEu, nullptr), 0) << "unaligned";
    EXPECT_EQ(psx_peek_word(0xC0000000u, nullptr), 0);
}

TEST(bus, last_store_tracking) {
    boot_bus();
    g_psx_track_last_store = 1;
    psx_gen_gate_refresh();  // the flag is written directly: the combined fast-path word follows it
    psx_write_word(0x80000100u, 0x1234u);
    EXPECT_EQ(g_guest_last_store_addr, 0x80000100u);
    EXPECT_EQ(g_guest_last_store_val, 0x1234u);
    psx_write_byte(0x80000100u, 1);
    EXPECT_EQ(g_guest_last_store_addr, 0xFFFFFFFFu);
    g_psx_track_last_store = 0;
    psx_gen_gate_refresh();
    memory_clear_low_boot_scratch();
}

TEST(bios_file, loads_the_first_512_kib_and_sums_its_words) {
    std::string path = write_test_bios("bios_600k", 600 * 1024);
    memory_init(path.c_str());
    uint32_t sum = 0;
    for (uint32_t i = 0; i < PSX_BIOS_BYTES / 4; i++) sum += 0x01000000u + i;
    EXPECT_EQ(memory_get_bios_checksum(), sum);
    EXPECT_EQ(psx_read_word_raw(0xBFC7FFFCu), 0x01000000u + PSX_BIOS_BYTES / 4 - 1u);
}

TEST(bios_file, short_or_missing_file_is_fatal) {
    std::string short_path = write_test_bios("bios_500k", 500 * 1024);
    std::string expected = "FATAL: BIOS file " + short_path + " is 512000 bytes \\(expected 524288\\)";
    EXPECT_EXIT(memory_init(short_path.c_str()), testing::ExitedWithCode(1), expected);
    std::string missing = (vexlan_test::temp_dir("bios_missing") / "none.bin").string();
    EXPECT_EXIT(memory_init(missing.c_str()), testing::ExitedWithCode(1), "FATAL: cannot open BIOS file: " + missing);
}

// ---- Load timing ----

struct load_timing : testing::Test {
    CPUState cpu{};
    void SetUp() override {
        boot_bus();
        cpu = CPUState{};
        cpu.load_delay_reg = 32;
        cpu.read_fudge = 32;
    }
    uint64_t charged(auto&& op) {
        uint64_t before = psx_get_cycle_count();
        op();
        return psx_get_cycle_count() - before;
    }
    // The load-timing fields with nothing in flight and nothing left to absorb.
    void rest() {
        std::memset(cpu.read_absorb, 0, sizeof cpu.read_absorb);
        cpu.read_absorb_which = 0;
        cpu.read_fudge = 32;
        cpu.load_delay_reg = 32;
        cpu.load_delay_absorb = 0;
    }
    // The record's callbacks on the bus, as translated code's slow paths call them.
    void on_the_bus() {
        cpu.read_word = psx_read_word, cpu.read_half = psx_read_half, cpu.read_byte = psx_read_byte;
        cpu.write_word = psx_write_word, cpu.write_half = psx_write_half, cpu.write_byte = psx_write_byte;
    }
};

TEST_F(load_timing, two_ram_loads_after_an_alu_op) {
    if (!psx_load_delay_enabled()) GTEST_SKIP() << "PSX_LOAD_DELAY=0 in the environment";
    // lw t0, 0(a0); lw t1, 4(a0): each pays its base cycle and the RAM stall of 4, nothing left to overlap.
    EXPECT_EQ(charged([&] { psx_cyc_load_word_slow(&cpu, 0x80001000u, 8, 1u << 4); }), 5u);
    EXPECT_EQ(cpu.load_delay_reg, 8);
    EXPECT_EQ(cpu.load_delay_absorb, 0u);
    EXPECT_EQ(charged([&] { psx_cyc_load_word_slow(&cpu, 0x80001004u, 9, 1u << 4); }), 5u);
    EXPECT_EQ(cpu.read_fudge, 8);
    EXPECT_EQ(cpu.read_absorb[8], 0) << "a load ends the overlap still pending from the previous load";
}

TEST_F(load_timing, absorb_count_consumed_by_following_instructions) {
    if (!psx_load_delay_enabled()) GTEST_SKIP() << "PSX_LOAD_DELAY=0 in the environment";
    // A device register (I_STAT, latency 3) overlaps the instructions after it; main RAM does not.
    psx_cyc_load_word_slow(&cpu, 0x1F801070u, 8, 0);
    EXPECT_EQ(charged([&] { psx_cyc_step(&cpu, 0); }), 1u) << "the instruction after the load pays and retires it";
    for (int i = 0; i < 3; i++) EXPECT_EQ(charged([&] { psx_cyc_step(&cpu, 0); }), 0u) << "overlap step " << i;
    EXPECT_EQ(charged([&] { psx_cyc_step(&cpu, 0); }), 1u) << "the absorb count is used up";

    psx_cyc_load_word_slow(&cpu, 0x1F801070u, 8, 0);
    psx_cyc_step(&cpu, 0);
    psx_cyc_step(&cpu, 1u << 8);  // reads the loaded register: the overlap ends
    EXPECT_EQ(cpu.read_absorb[8], 0);
    EXPECT_EQ(charged([&] { psx_cyc_step(&cpu, 0); }), 1u);

    psx_cyc_load_word_slow(&cpu, 0x80001000u, 8, 0);
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(charged([&] { psx_cyc_step(&cpu, 0); }), 1u) << "after a RAM load, step " << i;
}

TEST_F(load_timing, damaged_register_numbers_stay_inside_the_counters) {
    cpu.load_delay_reg = 200;
    cpu.read_absorb_which = 77;
    psx_cyc_load_word_slow(&cpu, 0x80001000u, 8, 0);
    EXPECT_EQ(cpu.read_fudge, 32) << "an out-of-range load register counts as none";
    cpu.read_absorb_which = 77;
    psx_cyc_lwc2_read(&cpu, 0x80001000u);
    EXPECT_EQ(cpu.read_absorb_which, 0);  // the sanitizers catch any index past read_absorb[32]
}

TEST_F(load_timing, scratchpad_and_io_latencies) {
    if (!psx_load_delay_enabled()) GTEST_SKIP() << "PSX_LOAD_DELAY=0 in the environment";
    EXPECT_EQ(charged([&] { psx_cyc_load_word_slow(&cpu, 0x1F800010u, 8, 0); }), 1u) << "scratchpad: base only";
    EXPECT_EQ(cpu.load_delay_reg, 8);
    EXPECT_EQ(cpu.load_delay_absorb, 0u);
    cpu.read_fudge = 32;
    cpu.load_delay_reg = 32;
    // The external regions as the boot's memory-control words set them: the sound chip's 16-bit bus with 14 cycles
    // of read delay, the CD-ROM's 8-bit bus with 4, the ROM's 8-bit bus with 3, four accesses for a word.
    EXPECT_EQ(charged([&] { psx_cyc_load_half_slow(&cpu, 0x1F801C00u, 9, 0); }), 1u + 19u + 2u);
    cpu.load_delay_reg = 32;
    EXPECT_EQ(charged([&] { psx_cyc_load_byte(&cpu, 0x1F801800u, 9, 0); }), 1u + 9u + 2u) << "read_fudge is 32 again";
    cpu.load_delay_reg = 32;
    EXPECT_EQ(charged([&] { psx_cyc_load_word_slow(&cpu, 0xBFC00000u, 9, 0); }), 1u + 26u + 2u);
    cpu.load_delay_reg = 32;
    EXPECT_EQ(charged([&] { psx_cyc_lwc2_read(&cpu, 0x80000000u); }), 4u) << "LWC2: no base cycle, the RAM stall";
    EXPECT_EQ(cpu.load_delay_reg, 32);
}

TEST_F(load_timing, sound_chip_without_wait_states) {
    // PSX_MMIO_WAIT is latched once per process, so each setting runs in a freshly started child.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto sound_load_cost = [](const char* mmio_wait) {
        if (mmio_wait) setenv("PSX_MMIO_WAIT", mmio_wait, 1);
        else unsetenv("PSX_MMIO_WAIT");
        setenv("PSX_LOAD_DELAY", "1", 1);
        boot_bus();
        CPUState cpu{};
        cpu.load_delay_reg = 32;
        cpu.read_fudge = 32;
        uint64_t before = psx_get_cycle_count();
        psx_cyc_load_word_slow(&cpu, 0x1F801C00u, 8, 0);
        std::exit(static_cast<int>(psx_get_cycle_count() - before));
    };
    EXPECT_EXIT(sound_load_cost(nullptr), testing::ExitedWithCode(1 + 40 + 2), "");
    EXPECT_EXIT(sound_load_cost("0"), testing::ExitedWithCode(1 + 2 + 2), "");
}

TEST_F(load_timing, poll_proof_charges_ram_loads_only) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto run = []() {
        setenv("PSX_POLL_PROOF", "3", 1);
        setenv("PSX_LOAD_DELAY", "1", 1);
        unsetenv("PSX_MMIO_WAIT");
        boot_bus();
        CPUState cpu{};
        cpu.load_delay_reg = 32;
        cpu.read_fudge = 32;
        uint64_t t0 = psx_get_cycle_count();
        psx_cyc_load_word_slow(&cpu, 0x80000100u, 8, 0);  // 1 + 4 + 3
        uint64_t t1 = psx_get_cycle_count();
        cpu.load_delay_reg = 32;
        psx_cyc_load_word_slow(&cpu, 0xBFC00000u, 9, 0);  // ROM: 1 + 26 + 2, no poll proof
        uint64_t t2 = psx_get_cycle_count();
        std::exit(t1 - t0 == 8 && t2 - t1 == 29 ? 0 : 1);
    };
    EXPECT_EXIT(run(), testing::ExitedWithCode(0), "");
}

TEST_F(load_timing, load_delay_off_leaves_state_untouched_but_lwc2_charges) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto run = []() {
        setenv("PSX_LOAD_DELAY", "0", 1);
        boot_bus();
        memory_get_ram_ptr()[0x100] = 0x7E;
        CPUState cpu{};
        cpu.load_delay_reg = 7;
        cpu.read_absorb[3] = 2;
        CPUState saved = cpu;
        uint64_t before = psx_get_cycle_count();
        uint32_t v = psx_cyc_load_word_slow(&cpu, 0x80000100u, 8, 0xFFu);
        bool untouched = v == 0x7E && psx_get_cycle_count() == before && std::memcmp(&cpu, &saved, sizeof cpu) == 0;
        psx_cyc_lwc2_read(&cpu, 0x80000100u);
        bool lwc2_charged = psx_get_cycle_count() == before + 4;  // the RAM stall
        std::exit(untouched && lwc2_charged ? 0 : 1);
    };
    EXPECT_EXIT(run(), testing::ExitedWithCode(0), "");
}

// A translated block charged the instructions after an access up front: told how far its clock runs ahead, a device
// register meets the clock the interpreter has at the access, and the clock is the block's again after it. RAM and
// the scratchpad never see the clock; the clock goes no further back than the devices were walked to.
uint64_t g_seen_clock;
// The recording device table, with the root counters noting in g_seen_clock the clock they are read or written at.
void timers_see_the_clock() {
    static MemoryDeviceOps ops = kRecordingOps;
    ops.timers_read = [](uint32_t) -> uint32_t {
        g_seen_clock = psx_get_cycle_count();
        return kTimerReg;
    };
    ops.timers_write = [](uint32_t, uint32_t) { g_seen_clock = psx_get_cycle_count(); };
    memory_set_device_ops(&ops);
}

TEST_F(load_timing, translated_device_access_meets_the_interpreters_clock) {
    if (!psx_load_delay_enabled()) GTEST_SKIP() << "PSX_LOAD_DELAY=0 in the environment";
    timers_see_the_clock();
    on_the_bus();
    struct Case {
        bool store;
        uint32_t address, ahead, walked_back;  // walked_back: the devices stand this far behind the clock
        uint32_t seen_behind;                  // how far behind the clock after the access the device saw it
    } cases[] = {
        {false, 0x1F801100u, 0, 100, 0},
        // A root counter (latency 3) followed by nothing it waits on costs 3 cycles: the interpreter reads it 5
        // cycles past the load's own, once its wait is over, and the 7 cycles after it absorb 3 of them: the clock
        // ends 2 past the block's charge, 4 past the read.
        {false, 0x1F801100u, 7, 100, 4},
        {true, 0x1F801104u, 7, 100, 7},
        {true, 0x1F801108u, 12, 5, 5},  // the devices walked past the access already: it goes back to them
        {false, 0x1F801100u, 3, 0, 0},
    };
    for (const Case& c : cases) {
        psx_cycle_count += 1000u;
        psx_devices_service_to_now();
        psx_cycle_count += c.walked_back;
        g_seen_clock = ~0ull;
        uint64_t before = psx_get_cycle_count(), after;
        if (c.store) {
            psx_gen_slow_write_at(&cpu, c.address, 0x1234u, 4u, c.ahead, 0u);
            after = psx_get_cycle_count();
            EXPECT_EQ(after, before) << "a store costs nothing past its block's charge";
        } else {
            EXPECT_EQ(psx_gen_slow_read_at(&cpu, c.address, 4u, MIPS_LOAD_FOLLOWED_FREE, c.ahead, 0u), kTimerReg);
            after = psx_get_cycle_count();
        }
        EXPECT_EQ(after - g_seen_clock, c.seen_behind) << std::hex << c.address << " ahead " << std::dec << c.ahead;
    }
    // Memory the clock means nothing to: the same cost told or not.
    for (uint32_t address : {0x80001000u, 0x1F800010u}) {
        const uint64_t told = charged([&] { psx_gen_slow_read_at(&cpu, address, 4u, 0u, 9u, 0u); });
        EXPECT_EQ(told, charged([&] { psx_gen_slow_read(&cpu, address, 4u, 0u); })) << std::hex << address;
    }
}

// A translated RAM load's stall that makes the devices due, in a block whose next device access lies hold cycles
// behind the clock the stall reached: the devices are walked up to that access's point, not past it (it meets the
// interpreter's clock there); with nothing held, up to the clock.
TEST_F(load_timing, a_held_ram_stall_walks_the_devices_up_to_the_next_access) {
    on_the_bus();
    for (const uint32_t hold : {0u, 6u}) {
        psx_cycle_count += 1000u;
        psx_devices_service_to_now();
        psx_cycle_count += 20u;  // the block's charge: the devices stand behind it
        psx_next_service_cycle = psx_cycle_count + 2u;  // due within the stall
        psx_gen_slow_read_at(&cpu, 0x80001000u, 4u, MIPS_LOAD_FOLLOWED_FREE, 0u, hold);
        const uint64_t after = psx_get_cycle_count();
        EXPECT_EQ(psx_devices_synced_cycle(), after - hold) << "hold " << hold;
    }
}

// The steps after a translated device load may walk on into the next block up to its first load: that load, made at
// the pc and the interpreter's clock the steps left their fields for, takes them. Here the steps left it a load in
// flight just before, so it waits for its latency only, 2 cycles less than from rest. A note for another load or
// clock, or one an access in between dropped, leaves it priced from rest.
TEST_F(load_timing, a_device_load_takes_the_fields_the_steps_before_it_left) {
    if (!psx_load_delay_enabled()) GTEST_SKIP() << "PSX_LOAD_DELAY=0 in the environment";
    memory_set_device_ops(&kRecordingOps);
    on_the_bus();
    constexpr uint32_t kPc = 0x80010A98u, kLhu = 0x94640000u;  // lhu a0, 0(v1)
    struct Case {
        const char* what;
        uint32_t noted_pc;
        int64_t clock_off;  // the noted clock against the one the load is made at
        bool access_between;
        uint32_t saved;  // cycles the load costs less than from rest
    } cases[] = {
        {"noted for it", kPc, 0, false, 2},
        {"another load's", kPc + 4u, 0, false, 0},
        {"another clock's", kPc, -1, false, 0},
        {"a store in between", kPc, 0, true, 0},
    };
    rest();
    const uint64_t from_rest =
        charged([&] { EXPECT_EQ(psx_gen_device_read(&cpu, 0x1F801100u, kLhu, kPc, 32u, 0u, 0u, nullptr), kTimerReg & 0xFFFFu); });
    for (const Case& c : cases) {
        rest();
        cpu.read_fudge = 4;  // a0's load was in flight at this one's step
        const uint64_t at = psx_get_cycle_count();
        psx_devices_note_next_load(&cpu, c.noted_pc, at + static_cast<uint64_t>(c.clock_off), at + 10u);
        EXPECT_TRUE(psx_devices_next_load_pending()) << c.what << ": a capture waits";
        rest();
        if (c.access_between) psx_gen_slow_write_at(&cpu, 0x1F801104u, 0u, 4u, 0u, 0u);
        const uint64_t cost = charged([&] { psx_gen_device_read(&cpu, 0x1F801100u, kLhu, kPc, 32u, 0u, 0u, nullptr); });
        EXPECT_EQ(from_rest - cost, c.saved) << c.what;
        EXPECT_FALSE(psx_devices_next_load_pending()) << c.what << ": a device load drops the note";
    }
}

// A translated device load right after another load, with no steps before it to take fields from: as the interpreter
// prices it, the load in flight before it spares it the two cycles a load after a plain step waits, whether it filled
// another register or the one this load fills. The root counter's latency is 3.
TEST_F(load_timing, a_device_load_after_a_load_waits_as_the_interpreter_does) {
    if (!psx_load_delay_enabled()) GTEST_SKIP() << "PSX_LOAD_DELAY=0 in the environment";
    memory_set_device_ops(&kRecordingOps);
    on_the_bus();
    constexpr uint32_t kLhu = 0x94640000u;  // lhu a0, 0(v1)
    const struct {
        uint32_t before;  // the register the load before it fills (32: none)
        uint64_t cost;    // past the block's charge of the load's own cycle
        uint8_t fudge;
    } cases[] = {{32u, 3u + 2u, 32u}, {5u, 3u, 5u}, {4u, 3u, 0u}};
    for (const auto& c : cases) {
        rest();
        const uint64_t cost =
            charged([&] { psx_gen_device_read(&cpu, 0x1F801100u, kLhu, 0x80010A98u, c.before, 0u, 0u, nullptr); });
        EXPECT_EQ(cost, c.cost) << "after " << c.before;
        EXPECT_EQ(cpu.read_fudge, c.fudge) << "after " << c.before;
        CPUState interpreted{};
        interpreted.read_fudge = 32;
        interpreted.load_delay_reg = static_cast<uint8_t>(c.before);
        EXPECT_EQ(charged([&] { psx_cyc_load_half_slow(&interpreted, 0x1F801100u, 4u, 0u); }), 1u + c.cost)
            << "after " << c.before;
        EXPECT_EQ(interpreted.read_fudge, c.fudge) << "after " << c.before;
    }
}

// A store among the words after a translated device load whose steps absorb part of its wait: the words after the
// store that absorb came off the block's clock with the steps, so the store meets the interpreter's clock later than
// the block's own less the cycles charged after it, past the block's own clock where the next block's words absorb
// too. Here the store follows the load at once and pays its cycle: the device sees it one cycle after the read, and
// the clock is the block's again after it.
TEST_F(load_timing, a_store_among_the_absorbing_words_meets_the_interpreters_clock) {
    if (!psx_load_delay_enabled()) GTEST_SKIP() << "PSX_LOAD_DELAY=0 in the environment";
    timers_see_the_clock();
    on_the_bus();
    constexpr uint32_t kPc = 0x80010A98u, kLhu = 0x94640000u;  // lhu a0, 0(v1)
    // sh zero, 4(v1); addiu t0, t0, 1 twice; then the next block's addiu t1, t1, 1
    const uint64_t in_block[] = {psx_gte_overlap_step(0xA4600004u), psx_gte_overlap_step(0x25080001u),
                                 psx_gte_overlap_step(0x25080001u)};
    const uint64_t next[] = {psx_gte_overlap_step(0x25290001u)};
    for (const uint32_t line : {0x80010AA0u, 0x80010B00u})  // cached: no refill ends the overlap on the way
        for (uint32_t a = line; a < line + 16u; a += 4) g_psx_icache_tv[(a >> 2) & 0x3FFu] = a;
    for (const uint32_t next_count : {0u, 1u}) {
        const PsxDeviceSteps steps = {kPc + 4u, 3u, next_count ? 0x80010B04u : 0u, next_count, 0u, 0u, in_block, next, 0u};
        rest();
        psx_cycle_count += 1000u;
        psx_devices_service_to_now();
        psx_cycle_count += 4u;  // the block's charge: the load and the three words after it
        psx_gen_device_read(&cpu, 0x1F801100u, kLhu, kPc, 32u, 3u, 0u, &steps);
        const uint64_t read_at = g_seen_clock, block = psx_get_cycle_count();
        psx_gen_slow_write_at(&cpu, 0x1F801104u, 0u, 2u, 2u, 0u);
        EXPECT_EQ(g_seen_clock - read_at, 1u) << next_count << " next words";
        EXPECT_EQ(psx_get_cycle_count(), block) << next_count << " next words";
    }
}

// The same with the store the block's last word, where only the next block's words absorb after it, after the
// longest run of words the steps keep a record of (32), and in uncached code, where each word costs five cycles and
// one that absorbs four. The load's wait (3 past the 2 of a load after a
// plain step) lets the three words after the one that retires it absorb. The device sees the store once the words up
// to it have paid: in cached code one cycle (the retiring word's), in uncached code 5 where the store retires the
// load, 5 + 4 + 4 where it is the third word. The clock is the block's again after it.
TEST_F(load_timing, a_store_after_a_device_load_meets_the_interpreters_clock_wherever_it_stands) {
    if (!psx_load_delay_enabled()) GTEST_SKIP() << "PSX_LOAD_DELAY=0 in the environment";
    timers_see_the_clock();
    on_the_bus();
    constexpr uint32_t kLhu = 0x94640000u, kSh = 0xA4600004u, kT0 = 0x25080001u;  // lhu a0, 0(v1); sh zero, 4(v1)
    const uint64_t next[] = {psx_gte_overlap_step(0x25290001u)};                   // addiu t1, t1, 1
    for (uint32_t a = 0x80010A90u; a < 0x80010B20u; a += 4)  // cached: no refill ends the overlap on the way
        g_psx_icache_tv[(a >> 2) & 0x3FFu] = a;
    const struct {
        uint32_t pc;   // the load's: the three words after it lie in its cache line
        uint32_t per;  // what the block charges a word
        uint32_t count, store_at, next_count;
        uint64_t seen;  // past the read
    } cases[] = {
        {0x80010A90u, 1u, 3u, 2u, 1u, 1u},
        {0x80010A90u, 1u, 32u, 0u, 0u, 1u},
        {0xA0010A90u, 5u, 3u, 0u, 0u, 5u},
        {0xA0010A90u, 5u, 3u, 2u, 1u, 5u + 4u + 4u},
    };
    for (const auto& c : cases) {
        std::vector<uint64_t> in_block(c.count, psx_gte_overlap_step(kT0));
        in_block[c.store_at] = psx_gte_overlap_step(kSh);
        const PsxDeviceSteps steps = {c.pc + 4u, c.count, c.next_count ? 0x80010B04u : 0u, c.next_count, 0u, 0u,
                                      in_block.data(), next, 0u};
        rest();
        psx_cycle_count += 1000u;
        psx_devices_service_to_now();
        psx_cycle_count += (c.count + 1u) * c.per;  // the block's charge: the load and the words after it
        psx_gen_device_read(&cpu, 0x1F801100u, kLhu, c.pc, 32u, c.count * c.per, 0u, &steps);
        const uint64_t read_at = g_seen_clock, block = psx_get_cycle_count();
        psx_gen_slow_write_at(&cpu, 0x1F801104u, 0u, 2u, (c.count - 1u - c.store_at) * c.per, 0u);
        EXPECT_EQ(g_seen_clock - read_at, c.seen) << std::hex << c.pc << std::dec << " store at " << c.store_at;
        EXPECT_EQ(psx_get_cycle_count(), block) << std::hex << c.pc << std::dec << " store at " << c.store_at;
    }
}

// The cycles the steps after a translated device load give back of its block's clock are none to walk the devices
// through: with the devices due at the read, they are walked up to the clock the steps leave, not past it (an event
// there would be taken at the block's exit before the interpreter's clock reached it).
TEST_F(load_timing, a_device_loads_steps_walk_the_devices_no_further_than_their_clock) {
    if (!psx_load_delay_enabled()) GTEST_SKIP() << "PSX_LOAD_DELAY=0 in the environment";
    static MemoryDeviceOps ops = kRecordingOps;
    ops.timers_read = [](uint32_t) -> uint32_t {
        psx_next_service_cycle = 0;  // due at once
        return kTimerReg;
    };
    memory_set_device_ops(&ops);
    on_the_bus();
    constexpr uint32_t kPc = 0x80010A98u, kLhu = 0x94640000u;  // lhu a0, 0(v1)
    const uint64_t words[] = {psx_gte_overlap_step(0x25080001u), psx_gte_overlap_step(0x25080001u),
                              psx_gte_overlap_step(0x25080001u)};  // addiu t0, t0, 1
    for (uint32_t a = 0x80010AA0u; a < 0x80010AB0u; a += 4) g_psx_icache_tv[(a >> 2) & 0x3FFu] = a;
    const PsxDeviceSteps steps = {kPc + 4u, 3u, 0u, 0u, 0u, 0u, words, nullptr, 0u};
    uint64_t without_steps = 0;
    for (const PsxDeviceSteps* s : {static_cast<const PsxDeviceSteps*>(nullptr), &steps}) {
        rest();
        psx_cycle_count += 1000u;
        psx_devices_service_to_now();
        psx_cycle_count += 4u;  // the block's charge: the load and the three words after it
        const uint64_t block = psx_get_cycle_count();
        psx_gen_device_read(&cpu, 0x1F801100u, kLhu, kPc, 32u, 3u, 0u, s);
        const uint64_t after = psx_get_cycle_count() - block;
        EXPECT_EQ(psx_devices_synced_cycle(), psx_get_cycle_count()) << (s ? "steps" : "no steps");
        if (!s) without_steps = after;
        else EXPECT_LT(after, without_steps) << "the steps must give cycles back for the case to show anything";
    }
}

// The steps after a translated device load that reached its block's end walk on into the block the translator
// expected next. Where the branch goes the other way, the block's exit takes them back and steps the other way's
// words instead: the clock and the fields end as from steps that went that way at once. Only for the load whose
// steps they were, at the clock they left; anything else leaves them.
TEST_F(load_timing, a_device_load_steps_into_the_way_its_block_went) {
    if (!psx_load_delay_enabled()) GTEST_SKIP() << "PSX_LOAD_DELAY=0 in the environment";
    memory_set_device_ops(&kRecordingOps);
    on_the_bus();
    constexpr uint32_t kPc = 0x80010A98u, kLhu = 0x94640000u;  // lhu a0, 0(v1)
    const uint64_t in_block[] = {psx_gte_overlap_step(0x00000000u)};  // the delay slot's nop
    // The expected way absorbs over three words; the other way reads a0 at once, which ends the overlap.
    const uint64_t expected[] = {psx_gte_overlap_step(0x25080001u), psx_gte_overlap_step(0x25080001u),
                                 psx_gte_overlap_step(0x25080001u)};
    const uint64_t other[] = {psx_gte_overlap_step(0x00841021u), psx_gte_overlap_step(0x25080001u)};
    const PsxDeviceSteps to_expected = {kPc + 4u, 1u, 0x80010A04u, 3u, 0u, 0u, in_block, expected, 0u};
    const PsxDeviceSteps to_other = {kPc + 4u, 1u, 0x80010B04u, 2u, 0u, 0u, in_block, other, 0u};
    const PsxDeviceSteps elsewhere = {kPc + 4u, 0u, 0x80010B04u, 2u, 0u, 0u, nullptr, other, 0u};
    auto load = [&](const PsxDeviceSteps* steps) { psx_gen_device_read(&cpu, 0x1F801100u, kLhu, kPc, 32u, 0u, 0u, steps); };
    // Each way's first line in the cache, where its word one past the line's start needs no refill.
    auto cache_line = [](uint32_t at, bool cached) {
        for (uint32_t a = at & ~15u; a < (at & ~15u) + 16u; a += 4) g_psx_icache_tv[(a >> 2) & 0x3FFu] = cached ? a : 1u;
    };
    cache_line(0x80010A04u, true);
    cache_line(0x80010B04u, true);
    rest();
    const uint64_t went_expected = charged([&] { load(&to_expected); });
    rest();
    const uint64_t went_other = charged([&] { load(&to_other); });
    ASSERT_LT(went_expected, went_other) << "the ways must differ for the case to show anything";
    struct Case {
        const char* what;
        uint32_t pc;      // the steps pc the exit names
        uint32_t moved;   // cycles charged between the load and the exit
        bool taken_back;
    } cases[] = {
        {"its own load's", kPc + 4u, 0u, true},
        {"another load's", kPc + 8u, 0u, false},
        {"the clock moved on", kPc + 4u, 3u, false},
    };
    for (const Case& c : cases) {
        rest();
        const uint64_t cost = charged([&] {
            load(&to_expected);
            if (c.moved) psx_advance_cycles(c.moved);
            PsxDeviceSteps named = elsewhere;
            named.pc = c.pc;
            psx_device_steps_elsewhere(&cpu, &named);
        });
        EXPECT_EQ(cost, (c.taken_back ? went_other : went_expected) + c.moved) << c.what;
        EXPECT_EQ(cpu.read_absorb[4], 0u) << c.what << ": the fields at rest";
        EXPECT_EQ(cpu.load_delay_reg, 32u) << c.what;
        EXPECT_EQ(g_psx_device_steps_pc, 0u) << c.what << ": the exit drops the note";
    }
    // A block that leaves by a register jump names the way on its way out, and the steps read its words from RAM: a
    // target whose line is refilled first, or a word they do not walk over, ends them where they stand. The same
    // refill ends the steps into the expected way.
    const PsxDeviceSteps at_exit = {kPc + 4u, 1u, PSX_DEVICE_STEPS_AT_EXIT, 0u, 0u, 0u, in_block, nullptr, 0u};
    rest();
    const uint64_t went_nowhere = charged([&] { load(&at_exit); });
    ASSERT_LT(went_expected, went_nowhere);
    for (uint32_t i = 0; i < 3; i++) psx_write_word(0x80010A04u + 4u * i, 0x25080001u);  // the expected way's words
    for (uint32_t a : {0x80010A10u, 0x80010B00u}) psx_write_word(a, 0x0000000Cu);          // syscall
    cache_line(0x80010A04u, false);
    rest();
    EXPECT_EQ(charged([&] { load(&to_expected); }), went_nowhere) << "the expected way refilled first";
    struct Way {
        const char* what;
        uint32_t target;
        bool cached;
        uint64_t cost;
    } ways[] = {
        {"the target's words", 0x80010A04u, true, went_expected},
        {"a target refilled first", 0x80010A04u, false, went_nowhere},
        {"a syscall at the target", 0x80010B00u, true, went_nowhere},
    };
    for (const Way& w : ways) {
        cache_line(w.target, w.cached);
        rest();
        const uint64_t cost = charged([&] {
            load(&at_exit);
            psx_device_steps_into(&cpu, kPc + 4u, w.target);
        });
        EXPECT_EQ(cost, w.cost) << w.what;
        EXPECT_EQ(cpu.read_absorb[4], 0u) << w.what << ": the fields at rest";
    }
}

// Steps into the expected way taken back at the exit start the other way from the fields and the clock the load's
// own steps left: a load in the branch's delay slot has its wait still in flight there, so the other way's second
// word absorbs; after in-block words that absorbed, the clock they left is the one the exit must find. The fields the
// expected way left for its load are the expected block's: the exit drops them. The root counter's wait (3 past the 2
// of a load after a plain step) allows three words to absorb; the first word after the load retires it.
TEST_F(load_timing, a_device_loads_steps_taken_back_go_the_other_way_from_where_its_block_left_them) {
    if (!psx_load_delay_enabled()) GTEST_SKIP() << "PSX_LOAD_DELAY=0 in the environment";
    memory_set_device_ops(&kRecordingOps);
    on_the_bus();
    constexpr uint32_t kPc = 0x80010A98u, kLhu = 0x94640000u;                // lhu a0, 0(v1)
    constexpr uint32_t kT0 = 0x25080001u, kT1 = 0x25290001u, kA0 = 0x00841021u;  // addiu t0; addiu t1; addu v0, a0, a0
    constexpr uint32_t kLw = 0x8D6A0000u;                                        // lw t2, 0(t3)
    constexpr uint32_t kExpected = 0x80010A04u, kOther = 0x80010B04u;
    for (const uint32_t at : {kPc + 8u, kExpected, kOther})  // cached: no refill ends the overlap on the way
        for (uint32_t a = at & ~15u; a < (at & ~15u) + 16u; a += 4) g_psx_icache_tv[(a >> 2) & 0x3FFu] = a;
    auto steps_of = [](const std::vector<uint32_t>& words) {
        std::vector<uint64_t> steps;
        for (const uint32_t w : words) steps.push_back(psx_gte_overlap_step(w));
        return steps;
    };
    const struct {
        const char* what;
        std::vector<uint32_t> in_block, other;
        uint64_t went_expected, went_other;  // from rest the load costs 5
        bool noted;                          // the expected way's steps reach its load
    } cases[] = {
        // No word left in the block: the expected way's last two words absorb, the other way's second.
        {"in the delay slot", {}, {kT1, kT1}, 5u - 2u, 5u - 1u, true},
        // The block's last word absorbs: two cycles left for the expected way's first two words, one where the
        // other way's first reads a0, which ends the overlap.
        {"after an absorbing word", {kT0, kT0}, {kA0, kT1}, 5u - 3u, 5u - 2u, false},
    };
    const std::vector<uint64_t> expected = steps_of({kT0, kT0, kLw});
    for (const auto& c : cases) {
        const std::vector<uint64_t> in_block = steps_of(c.in_block), other = steps_of(c.other);
        const uint32_t count = uint32_t(in_block.size());
        const PsxDeviceSteps to_expected = {kPc + 4u, count, kExpected, 3u, 3u, 100u, in_block.data(), expected.data(), 0u};
        const PsxDeviceSteps to_other = {kPc + 4u, count, kOther, uint32_t(other.size()), 0u, 0u, in_block.data(),
                                         other.data(), 0u};
        const PsxDeviceSteps elsewhere = {kPc + 4u, 0u, kOther, uint32_t(other.size()), 0u, 0u, nullptr, other.data(), 0u};
        auto load = [&](const PsxDeviceSteps* steps) {
            psx_gen_device_read(&cpu, 0x1F801100u, kLhu, kPc, 32u, 0u, 0u, steps);
        };
        rest();
        EXPECT_EQ(charged([&] { load(&to_expected); }), c.went_expected) << c.what;
        EXPECT_EQ(psx_devices_next_load_pending(), c.noted) << c.what;
        rest();
        EXPECT_EQ(charged([&] { load(&to_other); }), c.went_other) << c.what;
        rest();
        EXPECT_EQ(charged([&] {
            load(&to_expected);
            psx_device_steps_elsewhere(&cpu, &elsewhere);
        }),
                  c.went_other)
            << c.what << ": taken back";
        EXPECT_FALSE(psx_devices_next_load_pending()) << c.what << ": the exit drops the expected way's fields";
        EXPECT_EQ(cpu.load_delay_reg, 32u) << c.what << ": the fields at rest";
        EXPECT_EQ(cpu.load_delay_absorb, 0u) << c.what;
    }
}

// Past a register jump the steps read the target's words from RAM and treat each as the translator treats the words of
// a next block: a word that raises or that the executor runs ends them before it; a transfer, a load, an engine word
// and a word that waits for the multiply unit end them with it; any other goes on. Each word at the target, followed
// by words that absorb, costs what the steps over the words the translator would walk cost.
// A translated device access reaches the record's callback of its width: LB/LBU and byte stores bytes, LH/LHU and
// halfword stores halves, LW and word stores words.
int g_access_width = 0;
TEST_F(load_timing, translated_device_accesses_take_the_callback_of_their_width) {
    memory_set_device_ops(&kRecordingOps);
    cpu.read_byte = [](uint32_t) -> uint32_t { return g_access_width = 1, 0u; };
    cpu.read_half = [](uint32_t) -> uint32_t { return g_access_width = 2, 0u; };
    cpu.read_word = [](uint32_t) -> uint32_t { return g_access_width = 4, 0u; };
    cpu.write_byte = [](uint32_t, uint32_t) { g_access_width = 1; };
    cpu.write_half = [](uint32_t, uint32_t) { g_access_width = 2; };
    cpu.write_word = [](uint32_t, uint32_t) { g_access_width = 4; };
    const struct {
        uint32_t word;  // lb, lbu, lh, lhu, lw a0, 0(v1)
        int width;
    } loads[] = {{0x80640000u, 1}, {0x90640000u, 1}, {0x84640000u, 2}, {0x94640000u, 2}, {0x8C640000u, 4}};
    for (const auto& l : loads) {
        rest();
        g_access_width = 0;
        psx_gen_device_read(&cpu, 0x1F801100u, l.word, 0x80010A98u, 32u, 0u, 0u, nullptr);
        EXPECT_EQ(g_access_width, l.width) << std::hex << l.word;
    }
    for (const int width : {1, 2, 4}) {
        g_access_width = 0;
        psx_gen_slow_write_at(&cpu, 0x1F801104u, 0u, uint32_t(width), 0u, 0u);
        EXPECT_EQ(g_access_width, width) << "store";
    }
}

TEST_F(load_timing, a_device_loads_steps_past_a_register_jump_walk_the_words_the_translator_would) {
    if (!psx_load_delay_enabled()) GTEST_SKIP() << "PSX_LOAD_DELAY=0 in the environment";
    memory_set_device_ops(&kRecordingOps);
    on_the_bus();
    constexpr uint32_t kPc = 0x80010A98u, kLhu = 0x94640000u, kTarget = 0x80010C00u;  // lhu a0, 0(v1)
    constexpr uint32_t kAbsorbs = 0x25080001u;                                          // addiu t0, t0, 1
    const uint64_t in_block[] = {psx_gte_overlap_step(0x00000000u)};
    const PsxDeviceSteps at_exit = {kPc + 4u, 1u, PSX_DEVICE_STEPS_AT_EXIT, 0u, 0u, 0u, in_block, nullptr, 0u};
    for (uint32_t a = kTarget; a < kTarget + 16u; a += 4) g_psx_icache_tv[(a >> 2) & 0x3FFu] = a;
    enum Walk { kBefore, kWith, kSlot, kOn };  // kSlot: a transfer, whose delay slot runs before the way goes on
    const struct {
        uint32_t word;
        Walk walk;
    } words[] = {
        {0x00000000u, kOn},     {0x00000001u, kBefore}, {0x00000005u, kBefore}, {0x000A4100u, kOn},      // sll, sra
        {0x01200008u, kSlot},   {0x01204009u, kSlot},   {0x0000000Cu, kBefore}, {0x0000000Du, kBefore},  // jr, jalr
        {0x0000000Fu, kBefore}, {0x00004010u, kWith},   {0x01200011u, kOn},     {0x00004012u, kWith},    // mfhi
        {0x01200013u, kOn},     {0x00000014u, kBefore}, {0x00000017u, kBefore}, {0x012A0018u, kWith},    // mtlo, mult
        {0x012A001Bu, kWith},   {0x0000001Cu, kBefore}, {0x012A4020u, kOn},     {0x012A4027u, kOn},      // divu, nor
        {0x00000028u, kBefore}, {0x012A402Au, kOn},     {0x012A402Bu, kOn},     {0x0000002Cu, kBefore},  // slt, sltu
        {0x05200002u, kSlot},   {0x05210002u, kSlot},   {0x05300002u, kSlot},   {0x05310002u, kSlot},    // regimm
        {0x05220002u, kBefore}, {0x05320002u, kBefore}, {0x08004000u, kSlot},   {0x0C004000u, kSlot},    // j, jal
        {0x11200002u, kSlot},   {0x1D200002u, kSlot},   {0x21280001u, kOn},     {0x25280001u, kOn},      // beq, addi
        {0x3C080001u, kOn},                                                                              // lui
        {0x42000010u, kOn},     {0x40086000u, kOn},     {0x40886000u, kOn},     {0x40086001u, kBefore},  // rfe, mfc0
        {0x42000001u, kBefore}, {0x44080000u, kBefore}, {0x4A180001u, kWith},   {0x48080000u, kWith},    // tlbr, rtps
        {0x48480000u, kWith},   {0x48880000u, kWith},   {0x48C80000u, kWith},   {0x48080001u, kBefore},  // cfc2..ctc2
        {0x4C080000u, kBefore}, {0x50000000u, kBefore}, {0x7C000000u, kBefore}, {0x81280000u, kWith},    // cop3, lb
        {0x8D280000u, kWith},   {0x99280000u, kWith},   {0xA1280000u, kOn},     {0xAD280000u, kOn},      // lw, lwr
        {0xC1280000u, kBefore}, {0xC9280000u, kWith},   {0xE9280000u, kWith},   {0xFD280000u, kBefore},  // lwc0, lwc2
    };
    auto from_the_exit = [&] {
        rest();
        return charged([&] {
            psx_gen_device_read(&cpu, 0x1F801100u, kLhu, kPc, 32u, 0u, 0u, &at_exit);
            psx_device_steps_into(&cpu, kPc + 4u, kTarget);
        });
    };
    auto over = [&](const std::vector<uint32_t>& walked) {
        std::vector<uint64_t> steps;
        for (uint32_t w : walked) steps.push_back(psx_gte_overlap_step(w));
        const PsxDeviceSteps named = {kPc + 4u, 0u, kTarget, uint32_t(steps.size()), 0u, 0u, nullptr, steps.data(), 0u};
        rest();
        return charged([&] {
            psx_gen_device_read(&cpu, 0x1F801100u, kLhu, kPc, 32u, 0u, 0u, &at_exit);
            psx_device_steps_elsewhere(&cpu, &named);
        });
    };
    ASSERT_LT(over({kAbsorbs, kAbsorbs, kAbsorbs}), over({})) << "the steps must show in the charge";
    for (const auto& c : words) {
        const std::vector<uint32_t> at = {c.word, kAbsorbs, kAbsorbs, kAbsorbs};
        for (uint32_t i = 0; i < at.size(); i++) psx_write_word(kTarget + 4u * i, at[i]);
        const std::vector<uint32_t> walked = c.walk == kBefore ? std::vector<uint32_t>{}
                                             : c.walk == kWith ? std::vector<uint32_t>{c.word}
                                             : c.walk == kSlot ? std::vector<uint32_t>{c.word, kAbsorbs}
                                                               : at;
        EXPECT_EQ(from_the_exit(), over(walked)) << std::hex << c.word;
    }
    // A branch's delay slot is taken with it. After a ROM word, whose wait outlasts both, a slot that ends the overlap
    // leaves nothing to go on with; one that goes on leaves the steps for the branch's own exit, which takes the
    // way's words and not the slot again.
    constexpr uint32_t kBranch = 0x11200002u, kLw = 0x8D280000u;  // beq t1, zero; lw t0, 0(t1)
    const uint64_t way[] = {psx_gte_overlap_step(kAbsorbs)};
    const PsxDeviceStepsOn on_way = {{kTarget + 4u, 1u, kTarget + 0x40u, 1u, 0u, 0u, in_block, way, 0u}, 0u};
    for (uint32_t a = kTarget + 0x40u; a < kTarget + 0x50u; a += 4) g_psx_icache_tv[(a >> 2) & 0x3FFu] = a;
    auto from_rom = [&](bool exit_goes_on) {
        return charged([&] {
            rest();
            psx_gen_device_read(&cpu, 0xBFC00000u, kLhu, kPc, 32u, 0u, 0u, &at_exit);
            psx_device_steps_into(&cpu, kPc + 4u, kTarget);
            psx_advance_cycles(2u);  // the branch and its slot
            if (exit_goes_on) psx_device_steps_on(&cpu, &on_way);
        });
    };
    for (const uint32_t slot : {kLw, kAbsorbs}) {
        const uint32_t at[] = {kBranch, slot, kAbsorbs, kAbsorbs};
        for (uint32_t i = 0; i < 4u; i++) psx_write_word(kTarget + 4u * i, at[i]);
        EXPECT_EQ(from_the_exit(), over({kBranch, slot})) << std::hex << slot;
        const uint64_t stopped = from_rom(false);
        EXPECT_EQ(g_psx_device_steps_on, slot == kLw ? 0u : kTarget) << std::hex << slot;
        EXPECT_EQ(from_rom(true), stopped - (slot == kLw ? 0u : 1u)) << std::hex << slot;
    }
    // The words a translated block's steps went past it with belong to that block's exit alone: the next device load,
    // a boot and a restore drop them.
    const uint64_t expected[] = {psx_gte_overlap_step(kAbsorbs)};
    const PsxDeviceSteps past_end = {kPc + 4u, 1u, kTarget, 1u, 0u, 0u, in_block, expected, 0u};
    const PsxDeviceSteps in_its_block = {kPc + 4u, 1u, 0u, 0u, 0u, 0u, in_block, nullptr, 0u};
    for (int how = 0; how < 3; how++) {
        rest();
        psx_gen_device_read(&cpu, 0x1F801100u, kLhu, kPc, 32u, 0u, 0u, &past_end);
        ASSERT_EQ(g_psx_device_steps_pc, kPc + 4u);
        if (how == 0) psx_gen_device_read(&cpu, 0x1F801100u, kLhu, kPc, 32u, 0u, 0u, &in_its_block);
        if (how == 1) psx_cycles_resync_after_restore(&cpu);
        if (how == 2) psx_cycles_reset_for_boot();
        EXPECT_EQ(g_psx_device_steps_pc, 0u) << how;
    }
}

// A ROM word's wait outlasts the words of the next block: the steps that reached that block's branch go on at its
// exit over the delay slot and the words of the way it went, and again at the exit of that way's block, each giving
// back the cycles its words absorb, as the interpreter absorbs them through every branch up to where the wait ends.
TEST_F(load_timing, a_device_loads_steps_go_on_past_a_later_blocks_branch) {
    if (!psx_load_delay_enabled()) GTEST_SKIP() << "PSX_LOAD_DELAY=0 in the environment";
    on_the_bus();
    constexpr uint32_t kPc = 0x80010A98u, kLw = 0x8C640000u;            // lw a0, 0(v1)
    constexpr uint32_t kNext = 0x80010A04u, kWay = 0x80010B04u, kThen = 0x80010C04u;
    constexpr uint32_t kAbsorbs = 0x25080001u, kBranch = 0x11200010u;  // addiu t0, t0, 1; beq t1, zero
    const uint64_t nop[] = {psx_gte_overlap_step(0x00000000u)};
    const uint64_t absorbs_then_branch[] = {psx_gte_overlap_step(kAbsorbs), psx_gte_overlap_step(kAbsorbs),
                                            psx_gte_overlap_step(kBranch)};
    const uint64_t absorbs_then_load[] = {psx_gte_overlap_step(kAbsorbs), psx_gte_overlap_step(kLw)};
    for (uint32_t line : {kNext, kWay, kThen})
        for (uint32_t a = line & ~15u; a < (line & ~15u) + 32u; a += 4) g_psx_icache_tv[(a >> 2) & 0x3FFu] = a;
    // The load's block ends with a nop; the next block's two words absorb up to its branch, which the steps reach.
    const PsxDeviceSteps load_steps = {kPc + 4u, 1u, kNext, 3u, 0u, 0u, nop, absorbs_then_branch, 0u};
    const uint32_t next_block = 4u;  // its three words and the delay slot
    // Its exit: the delay slot, then the way's two words and branch; that block's exit: its slot and two words.
    const PsxDeviceStepsOn on_next = {{kNext + 12u, 1u, kWay, 3u, 0u, 0u, nop, absorbs_then_branch, 0u}, 0u};
    const PsxDeviceStepsOn on_way = {{kWay + 12u, 1u, kThen, 2u, 0u, 0u, nop, absorbs_then_load, 0u}, 0u};
    const PsxDeviceSteps in_its_block = {kPc + 4u, 1u, 0u, 0u, 0u, 0u, nop, nullptr, 0u};
    auto load = [&] {
        rest();
        psx_gen_device_read(&cpu, 0xBFC00000u, kLw, kPc, 32u, 0u, 0u, &load_steps);
        psx_advance_cycles(next_block);
    };
    const uint64_t stopped = charged(load);
    ASSERT_EQ(g_psx_device_steps_on, kNext + 8u) << "the steps reached the next block's branch";
    struct Case {
        const char* what;
        uint32_t pc;     // the transfer whose exit calls
        uint32_t moved;  // cycles charged besides the next block's
        uint64_t back;   // what the steps on give back
    } cases[] = {
        {"that branch's exit", kNext + 8u, 0u, 4u},  // the slot and the way's three words
        {"another branch's exit", kNext + 24u, 0u, 0u},
        {"the clock moved on", kNext + 8u, 1u, 0u},
    };
    for (const Case& c : cases) {
        const uint64_t cost = charged([&] {
            load();
            if (c.moved) psx_advance_cycles(c.moved);
            PsxDeviceStepsOn named = on_next;
            named.steps.pc = c.pc + 4u;
            psx_device_steps_on(&cpu, &named);
        });
        EXPECT_EQ(cost, stopped + c.moved - c.back) << c.what;
        EXPECT_EQ(g_psx_device_steps_on, c.back ? kWay + 8u : 0u) << c.what;
        EXPECT_EQ(cpu.read_absorb[4], 0u) << c.what << ": the fields at rest";
    }
    // The way's block charges its words and slot; at its exit the steps go on once more, up to the load that ends the
    // wait, and end there.
    const uint64_t twice = charged([&] {
        load();
        psx_device_steps_on(&cpu, &on_next);
        psx_advance_cycles(4u);
        psx_device_steps_on(&cpu, &on_way);
    });
    EXPECT_EQ(twice, stopped - 4u + 4u - 3u) << "the slot, the absorbing word and the load";
    EXPECT_EQ(g_psx_device_steps_on, 0u);
    // An interrupt check up to the exit's clock keeps steps left for it; one past it, the next device load, a boot
    // and a restore drop them.
    load();
    psx_device_steps_expire();
    EXPECT_EQ(g_psx_device_steps_on, kNext + 8u) << "at the exit's own clock";
    for (int how = 0; how < 5; how++) {
        load();
        ASSERT_EQ(g_psx_device_steps_on, kNext + 8u);
        if (how == 0) psx_gen_device_read(&cpu, 0xBFC00000u, kLw, kPc, 32u, 0u, 0u, &in_its_block);
        if (how == 1) psx_cycles_resync_after_restore(&cpu);
        if (how == 2) psx_cycles_reset_for_boot();
        if (how == 3) psx_advance_cycles(1u), psx_device_steps_expire();
        if (how == 4) psx_advance_cycles(1u), psx_check_interrupts_at(&cpu, kNext);  // a block exit's own check
        EXPECT_EQ(g_psx_device_steps_on, 0u) << how;
    }
}

// In uncached code every word costs five cycles: steps carried past a branch there go on at its exit once the block
// charged its words and the delay slot at five each, and give back there what they absorb, as in cached code.
TEST_F(load_timing, a_device_loads_steps_go_on_past_a_branch_in_uncached_code) {
    if (!psx_load_delay_enabled()) GTEST_SKIP() << "PSX_LOAD_DELAY=0 in the environment";
    on_the_bus();
    constexpr uint32_t kPc = 0x80010A98u, kLw = 0x8C640000u, kWay = 0x80010B04u;  // lw a0, 0(v1)
    const uint64_t nop[] = {psx_gte_overlap_step(0x00000000u)};
    const uint64_t absorbs_then_branch[] = {psx_gte_overlap_step(0x25080001u), psx_gte_overlap_step(0x25080001u),
                                            psx_gte_overlap_step(0x11200010u)};  // addiu t0, t0, 1; beq t1, zero
    for (uint32_t a = kWay & ~15u; a < (kWay & ~15u) + 32u; a += 4) g_psx_icache_tv[(a >> 2) & 0x3FFu] = a;
    const struct {
        uint32_t next;  // the next block's start
        uint32_t per;   // what it charges a word
    } cases[] = {{0x80010A04u, 1u}, {0xA0000000u, 5u}, {0xBFC00104u, 5u}};
    for (const auto& c : cases) {
        for (uint32_t a = c.next & ~15u; a < (c.next & ~15u) + 32u; a += 4) g_psx_icache_tv[(a >> 2) & 0x3FFu] = a;
        const PsxDeviceSteps load_steps = {kPc + 4u, 1u, c.next, 3u, 0u, 0u, nop, absorbs_then_branch, 0u};
        const PsxDeviceStepsOn on_next = {{c.next + 12u, 1u, kWay, 3u, 0u, 0u, nop, absorbs_then_branch, 0u}, 0u};
        auto load = [&] {
            rest();
            psx_gen_device_read(&cpu, 0xBFC00000u, kLw, kPc, 32u, 0u, 0u, &load_steps);
            psx_advance_cycles(4u * c.per);  // the next block's three words and the delay slot
        };
        const uint64_t stopped = charged(load);
        ASSERT_EQ(g_psx_device_steps_on, c.next + 8u) << std::hex << c.next;
        EXPECT_EQ(charged([&] {
            load();
            psx_device_steps_on(&cpu, &on_next);
        }),
                  stopped - 4u)
            << std::hex << c.next << ": the slot and the way's three words";
        EXPECT_EQ(g_psx_device_steps_on, kWay + 8u) << std::hex << c.next;
    }
}

// The next block's words absorb a ROM word's wait up to a line start the cache misses; the first word after the load
// retires it and absorbs nothing. A refill ends only the wait already being absorbed: a load in a branch's delay slot
// is still in flight at the target, so the words past a refill of the target's line, from its start or from inside
// it, absorb as where the line is cached; after a word that retired the load in its block, the refill ends the wait.
TEST_F(load_timing, a_delay_slot_loads_wait_is_absorbed_past_a_refill_of_the_targets_line) {
    if (!psx_load_delay_enabled()) GTEST_SKIP() << "PSX_LOAD_DELAY=0 in the environment";
    on_the_bus();
    constexpr uint32_t kPc = 0x80010A98u, kLw = 0x8C640000u, kLine = 0x80010A00u;  // lw a0, 0(v1)
    const uint64_t nop[] = {psx_gte_overlap_step(0x00000000u)};
    const uint64_t a = psx_gte_overlap_step(0x25080001u);  // addiu t0, t0, 1
    const uint64_t absorbs[] = {a, a, a, a, a, a};
    const struct {
        uint32_t count;  // words after the load in its block: none (the delay slot) or a nop
        uint32_t target;
        bool first_cached, second_cached;  // the target's line and the one after it
        uint64_t back;                     // cycles the steps give back
    } cases[] = {
        {0u, kLine, true, true, 5u},       {0u, kLine, false, true, 5u},      {0u, kLine + 4u, false, true, 5u},
        {0u, kLine, true, false, 3u},      {0u, kLine + 4u, false, false, 2u}, {1u, kLine, true, true, 6u},
        {1u, kLine, false, true, 0u},      {1u, kLine + 4u, false, true, 0u},
        {0u, 0xA0000000u, false, false, 0u},  // uncached: the words after the first end the wait at their fetch
    };
    rest();
    const uint64_t without = charged([&] { psx_gen_device_read(&cpu, 0xBFC00000u, kLw, kPc, 32u, 0u, 0u, nullptr); });
    for (const auto& c : cases) {
        psx_icache_reset();
        for (uint32_t w = kLine; w < kLine + 32u; w += 4)
            g_psx_icache_tv[(w >> 2) & 0x3FFu] = (w < kLine + 16u ? c.first_cached : c.second_cached) ? w : 1u;
        const PsxDeviceSteps steps = {kPc + 4u, c.count, c.target, 6u, 0u, 0u, c.count ? nop : nullptr, absorbs, 0u};
        rest();
        EXPECT_EQ(charged([&] { psx_gen_device_read(&cpu, 0xBFC00000u, kLw, kPc, 32u, 0u, 0u, &steps); }),
                  without - c.back)
            << c.count << " after the load, target " << std::hex << c.target << (c.first_cached ? " cached" : " missed")
            << (c.second_cached ? ", next line cached" : ", next line missed");
    }
}

// Steps into the expected way taken back at the exit go the other way: where they reach that way's branch with overlap
// left, they go on at its exit as those of a load whose block went that way at once; where its first word reads the
// loaded register, which ends the overlap, no exit has steps left to go on from, the expected way's branch neither.
TEST_F(load_timing, a_device_loads_steps_taken_back_go_on_past_the_other_ways_branch) {
    if (!psx_load_delay_enabled()) GTEST_SKIP() << "PSX_LOAD_DELAY=0 in the environment";
    on_the_bus();
    constexpr uint32_t kPc = 0x80010A98u, kLw = 0x8C640000u;  // lw a0, 0(v1)
    constexpr uint32_t kNext = 0x80010A04u, kOther = 0x80010D04u, kWay = 0x80010B04u;
    constexpr uint32_t kAbsorbs = 0x25080001u, kBranch = 0x11200010u, kA0 = 0x00841021u;  // addu v0, a0, a0
    auto steps_of = [](const std::vector<uint32_t>& words) {
        std::vector<uint64_t> steps;
        for (const uint32_t w : words) steps.push_back(psx_gte_overlap_step(w));
        return steps;
    };
    const std::vector<uint64_t> nop = steps_of({0u}), absorbs_then_branch = steps_of({kAbsorbs, kAbsorbs, kBranch});
    for (uint32_t line : {kNext, kOther, kWay})
        for (uint32_t a = line & ~15u; a < (line & ~15u) + 32u; a += 4) g_psx_icache_tv[(a >> 2) & 0x3FFu] = a;
    const PsxDeviceSteps to_expected = {kPc + 4u, 1u, kNext, 3u, 0u, 0u, nop.data(), absorbs_then_branch.data(), 0u};
    const PsxDeviceStepsOn on_other = {{kOther + 12u, 1u, kWay, 3u, 0u, 0u, nop.data(), absorbs_then_branch.data(), 0u}, 0u};
    const struct {
        const char* what;
        std::vector<uint32_t> other;
        uint32_t on;  // the branch whose exit has steps left
    } cases[] = {
        {"absorbing up to its branch", {kAbsorbs, kAbsorbs, kBranch}, kOther + 8u},
        {"reading the loaded register", {kA0, kAbsorbs, kBranch}, 0u},
    };
    for (const auto& c : cases) {
        const std::vector<uint64_t> other = steps_of(c.other);
        const PsxDeviceSteps went_other = {kPc + 4u, 1u, kOther, 3u, 0u, 0u, nop.data(), other.data(), 0u};
        const PsxDeviceSteps elsewhere = {kPc + 4u, 0u, kOther, 3u, 0u, 0u, nullptr, other.data(), 0u};
        auto on_at_its_exit = [&](bool taken_back) {
            return charged([&] {
                rest();
                psx_gen_device_read(&cpu, 0xBFC00000u, kLw, kPc, 32u, 0u, 0u, taken_back ? &to_expected : &went_other);
                if (taken_back) psx_device_steps_elsewhere(&cpu, &elsewhere);
                EXPECT_EQ(g_psx_device_steps_on, c.on) << c.what << (taken_back ? ": taken back" : "");
                psx_advance_cycles(4u);  // the other way's three words and the delay slot
                psx_device_steps_on(&cpu, &on_other);
            });
        };
        EXPECT_EQ(on_at_its_exit(true), on_at_its_exit(false)) << c.what;
        EXPECT_EQ(g_psx_device_steps_on, c.on ? kWay + 8u : 0u) << c.what;
    }
}


// A device store in the block the carried steps went on into meets the interpreter's clock: the steps took every word
// of that block they absorbed off its start, so its own charge up to the store leaves the clock past the
// interpreter's by the words after the store that absorbed. The way is uncached code, where a word that absorbs still
// pays the four cycles of its fetch (in cached code every word up to the store would cost nothing and the store would
// meet the clock of the load's read, which the clock never goes back past). The way's words all absorb: the
// interpreter's store meets the clock the way starts at, three cycles past where the steps leave it, and four for
// each word up to and with the store.
TEST_F(load_timing, a_store_past_a_device_loads_carried_steps_meets_the_interpreters_clock) {
    if (!psx_load_delay_enabled()) GTEST_SKIP() << "PSX_LOAD_DELAY=0 in the environment";
    timers_see_the_clock();
    on_the_bus();
    constexpr uint32_t kPc = 0x80010A98u, kLw = 0x8C640000u;  // lw a0, 0(v1)
    constexpr uint32_t kNext = 0x80010A04u, kWay = 0xA0010B04u;
    constexpr uint32_t kAbsorbs = 0x25080001u, kBranch = 0x11200010u, kSh = 0xA4600004u;  // sh zero, 4(v1)
    const uint64_t nop[] = {psx_gte_overlap_step(0x00000000u)};
    const uint64_t absorbs_then_branch[] = {psx_gte_overlap_step(kAbsorbs), psx_gte_overlap_step(kAbsorbs),
                                            psx_gte_overlap_step(kBranch)};
    for (uint32_t line : {kNext, kWay})
        for (uint32_t a = line & ~15u; a < (line & ~15u) + 32u; a += 4) g_psx_icache_tv[(a >> 2) & 0x3FFu] = a;
    const PsxDeviceSteps load_steps = {kPc + 4u, 1u, kNext, 3u, 0u, 0u, nop, absorbs_then_branch, 0u};
    for (const uint32_t store_at : {0u, 1u}) {
        std::vector<uint64_t> way(absorbs_then_branch, absorbs_then_branch + 3);
        way[store_at] = psx_gte_overlap_step(kSh);
        // The way's block charges its three words and the delay slot, five cycles each.
        const PsxDeviceStepsOn on_next = {{kNext + 12u, 1u, kWay, 3u, 0u, 0u, nop, way.data(), 0u}, 20u};
        rest();
        psx_gen_device_read(&cpu, 0xBFC00000u, kLw, kPc, 32u, 0u, 0u, &load_steps);
        psx_advance_cycles(4u);
        psx_device_steps_on(&cpu, &on_next);
        const uint64_t left = psx_get_cycle_count();
        psx_advance_cycles(20u);
        const uint64_t block = psx_get_cycle_count();
        psx_gen_slow_write_at(&cpu, 0x1F801104u, 0u, 2u, 5u * (3u - store_at), 0u);
        EXPECT_EQ(g_seen_clock, left + 3u + 4u * (store_at + 1u)) << "store at " << store_at;
        EXPECT_EQ(psx_get_cycle_count(), block) << "store at " << store_at;
    }
}

}  // namespace
