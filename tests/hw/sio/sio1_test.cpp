// The second serial port with nothing attached, driven through the bus: what each register reads back after the
// stores a program makes.
#include <gtest/gtest.h>

#include <functional>

#include "bus_fixture.h"
#include "hw/sio/sio.h"
#include "hw/sio/sio1.h"
#include "runtime/bus/interrupts.h"
#include "runtime/bus/memory.h"
#include "runtime/psx_cycles.h"

namespace {

class sio1_registers : public ::testing::Test {
protected:
    void SetUp() override {
        vexlan_test::boot_bus();
        sio_init();
    }
    void TearDown() override {
        sio_init();
        i_stat = 0;
    }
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

// Status bits 11..25 as the baud timer stands after the stores, `cycles` guest cycles apart where a step waits.
TEST_F(sio1_registers, the_baud_timer_counts_down_from_half_the_baud_value) {
    const auto wait = [](uint32_t cycles) { psx_advance_cycles(cycles); };
    const auto start = [](uint16_t mode, uint16_t baud) {
        sio1_half(SIO1_MODE, mode);
        sio1_half(SIO1_BAUD, baud);
    };
    struct TimerCase {
        const char* name;
        std::function<void()> steps;
        uint32_t want;
    };
    const TimerCase cases[] = {
        {"a baud store loads half its value", [&] { start(0x4E, 0xDC); }, 0x6Eu},
        {"an odd value halves down", [&] { start(0x4E, 0xDD); }, 0x6Eu},
        {"counts down at the CPU clock", [&] { start(0x4E, 0xDC), wait(10); }, 0x64u},
        {"loads again as it reaches zero", [&] { start(0x4E, 0xDC), wait(0x6E + 3); }, 0x6Bu},
        {"the factor does not scale it", [&] { start(0x4F, 0xDC), wait(10); }, 0x64u},
        {"a baud store reloads it", [&] { start(0x4E, 0xDC), wait(40), sio1_half(SIO1_BAUD, 0xDC); }, 0x6Eu},
        {"a mode without a factor stops it", [&] { start(0x4C, 0xDC), wait(500); }, 0x6Eu},
        {"a stop holds it and a start counts on", [&] {
             start(0x4E, 0xDC), wait(30), sio1_half(SIO1_MODE, 0x4C), wait(500), sio1_half(SIO1_MODE, 0x4E);
             wait(5);
         },
         0x6Eu - 35u},
        {"reset clears it", [&] { start(0x4E, 0xDC), wait(7), sio1_half(SIO1_CTRL, SIO1_CTRL_RESET); }, 0u},
        {"the widest value fills bits 11..25", [&] { start(0x4E, 0xFFFF); }, 0x7FFFu},
    };
    for (const TimerCase& c : cases) {
        sio_init();
        c.steps();
        const uint32_t status = psx_read_word_raw(SIO1_STAT);
        EXPECT_EQ(status >> 11, c.want) << c.name;
        EXPECT_EQ(status & 0x7FFu, SIO1_STAT_TX_READY | SIO1_STAT_TX_IDLE) << c.name;
    }
}

// Control bit 10 asks for interrupt 8 while the transmitter is ready, which with nothing attached is always.
TEST_F(sio1_registers, the_transmit_interrupt_follows_its_enable_and_acknowledge) {
    const auto control = [](uint16_t value) { sio1_half(SIO1_CTRL, value); };
    const auto clear_istat = [] { i_stat = 0; };
    struct IrqCase {
        const char* name;
        std::function<void()> steps;
        bool requested;  // status bit 9
        bool raised;     // I_STAT bit 8 after the last clear
    };
    const IrqCase cases[] = {
        {"enabled: requested and raised", [&] { control(0x0400); }, true, true},
        {"not enabled: nothing", [&] { control(0x1BAF); }, false, false},
        {"a byte waiting for CTS leaves it ready", [&] { psx_write_byte(SIO1_DATA, 0x55), control(0x0400); }, true,
         true},
        {"an acknowledge that keeps the enable raises again", [&] { control(0x0400), clear_istat(), control(0x0410); },
         true, true},
        {"an acknowledge without the enable ends it", [&] { control(0x0400), clear_istat(), control(0x0010); }, false,
         false},
        {"a standing request raises nothing new", [&] { control(0x0400), clear_istat(), control(0x0401); }, true,
         false},
        {"reset ends it", [&] { control(0x0400), clear_istat(), control(SIO1_CTRL_RESET); }, false, false},
    };
    for (const IrqCase& c : cases) {
        sio_init();
        i_stat = 0;
        c.steps();
        EXPECT_EQ((psx_read_half_raw(SIO1_STAT) & 0x0200u) != 0, c.requested) << c.name;
        EXPECT_EQ((i_stat & 0x0100u) != 0, c.raised) << c.name;
    }
}

}  // namespace
