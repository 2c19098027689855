// The second serial port with nothing attached, driven through the bus: what each register reads back after the
// stores a program makes.
#include <gtest/gtest.h>

#include <functional>

#include "bus_fixture.h"
#include "hw/sio/sio.h"
#include "hw/sio/sio1.h"
#include "runtime/bus/memory.h"

namespace {

class sio1_registers : public ::testing::Test {
protected:
    void SetUp() override {
        vexlan_test::boot_bus();
        sio_init();
    }
    void TearDown() override { sio_init(); }
};

struct Sio1Case {
    const char* name;
    std::function<void()> stores;
    uint32_t address;
    uint32_t bytes;  // width of the read
    uint32_t want;
};

void sio1_half(uint32_t address, uint32_t value) { psx_write_half_raw(address, value); }

uint32_t sio1_load(uint32_t address, uint32_t bytes) {
    if (bytes == 4) return psx_read_word_raw(address);
    if (bytes == 2) return psx_read_half_raw(address);
    return psx_read_byte(address);
}

TEST_F(sio1_registers, read_back_what_the_port_keeps) {
    const Sio1Case cases[] = {
        {"idle status: buffer free, nothing shifting", [] {}, SIO1_STAT, 4, 0x0005u},
        {"a written byte waits for CTS", [] { psx_write_byte(SIO1_DATA, 0x55); }, SIO1_STAT, 2, 0x0004u},
        {"nothing is received", [] { psx_write_byte(SIO1_DATA, 0x55); }, SIO1_DATA, 1, 0u},
        {"mode keeps its low byte", [] { sio1_half(SIO1_MODE, 0x12F7u); }, SIO1_MODE, 2, 0x00F7u},
        {"a byte read is the mode's low byte", [] { sio1_half(SIO1_MODE, 0x004Eu); }, SIO1_MODE + 1, 1, 0x4Eu},
        {"a word read is the mode alone", [] {
             sio1_half(SIO1_MODE, 0x4Eu);
             sio1_half(SIO1_CTRL, 0x0005u);
         },
         SIO1_MODE, 4, 0x4Eu},
        {"control without a reload factor", [] { sio1_half(SIO1_CTRL, 0xFFBFu); }, SIO1_CTRL, 2, 0x1F2Fu},
        {"control bit 7 with a reload factor", [] {
             sio1_half(SIO1_MODE, 0x01u);
             sio1_half(SIO1_CTRL, 0xFFBFu);
         },
         SIO1_CTRL, 2, 0x1FAFu},
        {"reset clears mode", [] {
             sio1_half(SIO1_MODE, 0x4Eu);
             sio1_half(SIO1_CTRL, 0x0045u);
         },
         SIO1_MODE, 2, 0u},
        {"reset clears control", [] {
             sio1_half(SIO1_CTRL, 0x0005u);
             sio1_half(SIO1_CTRL, 0x0078u);
         },
         SIO1_CTRL, 2, 0u},
        {"reset clears baud", [] {
             sio1_half(SIO1_BAUD, 0x00DCu);
             sio1_half(SIO1_CTRL, 0x0040u);
         },
         SIO1_BAUD, 2, 0u},
        {"reset frees the buffer", [] {
             psx_write_byte(SIO1_DATA, 0x55);
             sio1_half(SIO1_CTRL, 0x0040u);
         },
         SIO1_STAT, 2, 0x0005u},
        {"baud keeps a halfword", [] { sio1_half(SIO1_BAUD, 0xBEEFu); }, SIO1_BAUD, 2, 0xBEEFu},
        {"the undocumented register answers its own value", [] { psx_write_word_raw(SIO1_MISC, 0); }, SIO1_MISC, 2,
         0xC0C0u},
    };
    for (const Sio1Case& c : cases) {
        sio_init();
        c.stores();
        EXPECT_EQ(sio1_load(c.address, c.bytes), c.want) << c.name;
    }
}

}  // namespace
