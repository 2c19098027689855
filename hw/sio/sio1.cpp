// The second serial port with nothing attached: its registers, its baud timer, its transmit interrupt and its
// snapshot section.
#include "hw/sio/sio1.h"

#include <cstring>

#include "runtime/bus/interrupts.h"
#include "runtime/psx_cycles.h"
#include "runtime/snapshot/snapshot_sections.h"

namespace {

constexpr uint16_t kModeWritable = 0x00FFu;    // reload factor, length, parity, stop bits; 8..15 read 0
constexpr uint16_t kModeFactor = 0x0003u;      // 0 stops the baud timer
constexpr uint16_t kCtrlKept = 0x1FAFu;        // the acknowledge (4) and reset (6) bits act and are not kept
constexpr uint16_t kCtrlNeedsFactor = 0x0080u;  // reads back only while the mode names a reload factor
constexpr uint16_t kCtrlAcknowledge = 0x0010u;
constexpr uint16_t kCtrlTxIrq = 0x0400u;  // interrupt while the transmitter is ready (status bit 0 or 2)
constexpr uint16_t kMiscRead = 0xC0C0u;
constexpr uint32_t kStatIrq = 0x0200u;
constexpr uint32_t kStatTimerShift = 11;  // bits 11..25: the 15-bit baud timer
constexpr uint32_t kIrqLine = 8;

struct Sio1State {
    uint16_t mode, ctrl, baud;
    uint8_t tx_data;
    uint8_t tx_waiting;   // a byte waits for CTS, which nothing drives
    uint8_t irq_request;  // status bit 9, kept until acknowledged
    uint16_t timer_held;  // the baud timer while the mode stops it (0 while it runs)
    uint64_t timer_reload_cycle;  // while it runs: the guest cycle it last held its reload value (else 0)
};
Sio1State s_port;

// The baud timer. Unlike the controller port's, whose timer the reload factor multiplies, this one is not scaled by
// it: a store to the baud register loads half its value, the timer counts down at the CPU clock and loads that again
// as it reaches zero, so it elapses twice per reload-value cycles and a bit lasts the reload value times the factor.
// A mode without a factor stops it.
bool timer_runs() { return (s_port.mode & kModeFactor) != 0; }
uint16_t timer_reload() { return uint16_t(s_port.baud >> 1); }

uint16_t timer_now() {
    if (!timer_runs()) return s_port.timer_held;
    const uint16_t reload = timer_reload();
    if (!reload) return 0;
    return uint16_t(reload - (psx_get_cycle_count() - s_port.timer_reload_cycle) % reload);
}

// The timer reads `value` (at most the reload value) now and, if it runs, counts on from there.
void timer_set(uint16_t value) {
    const uint16_t reload = timer_reload();
    s_port.timer_held = timer_runs() ? 0 : value;
    s_port.timer_reload_cycle = timer_runs() ? psx_get_cycle_count() - (value ? reload - value : 0u) : 0u;
}

uint32_t status() {
    const uint32_t tx = SIO1_STAT_TX_IDLE | (s_port.tx_waiting ? 0u : SIO1_STAT_TX_READY);
    return tx | (s_port.irq_request ? kStatIrq : 0u) | uint32_t(timer_now()) << kStatTimerShift;
}

// The request is a level the interrupt controller sees rise: it rises while enabled and the transmitter is ready,
// again at once after an acknowledge that leaves it so.
void update_irq() {
    const bool tx_ready = (status() & (SIO1_STAT_TX_READY | SIO1_STAT_TX_IDLE)) != 0;
    if (s_port.irq_request || !(s_port.ctrl & kCtrlTxIrq) || !tx_ready) return;
    s_port.irq_request = 1;
    psx_irq_raise(kIrqLine, 0);
}

uint16_t control_read() {
    return uint16_t(s_port.ctrl & ((s_port.mode & kModeFactor) ? 0xFFFFu : uint16_t(~kCtrlNeedsFactor)));
}

void control_write(uint16_t value) {
    if (value & SIO1_CTRL_RESET) {
        sio1_reset();
        return;
    }
    s_port.ctrl = uint16_t(value & kCtrlKept);
    if (value & kCtrlAcknowledge) s_port.irq_request = 0;
    update_irq();
}

void mode_write(uint16_t value) {
    const uint16_t timer = timer_now();  // a stop holds the timer, a start counts on from where it stood
    s_port.mode = uint16_t(value & kModeWritable);
    timer_set(timer);
}

}  // namespace

extern "C" {

void sio1_reset(void) { s_port = Sio1State{}; }

uint32_t sio1_read(uint32_t address) {
    switch (address) {
    case SIO1_DATA: return 0;  // the receive queue is empty
    case SIO1_STAT: return status();
    case SIO1_MODE: return s_port.mode;
    case SIO1_CTRL: return control_read();
    case SIO1_MISC: return kMiscRead;
    case SIO1_BAUD: return s_port.baud;
    default: return 0;
    }
}

void sio1_write(uint32_t address, uint32_t value) {
    switch (address) {
    case SIO1_DATA:
        s_port.tx_data = uint8_t(value);
        s_port.tx_waiting = 1;
        update_irq();
        break;
    case SIO1_MODE: mode_write(uint16_t(value)); break;
    case SIO1_CTRL: control_write(uint16_t(value)); break;
    case SIO1_BAUD:
        s_port.baud = uint16_t(value);
        timer_set(timer_reload());
        break;
    default: break;  // status is read-only, the undocumented register keeps its answer
    }
}

// ---- Snapshot ----

uint32_t sio1_snapshot_bytes(void) { return SIO1_SNAPSHOT_BYTES; }

void sio1_snapshot_write(uint8_t* buffer) {
    const auto put = [&](uint32_t at, uint64_t value, uint32_t bytes) {
        for (uint32_t i = 0; i < bytes; i++) buffer[at + i] = uint8_t(value >> (8 * i));
    };
    put(0, s_port.mode, 2);
    put(2, s_port.ctrl, 2);
    put(4, s_port.baud, 2);
    buffer[6] = s_port.tx_data;
    buffer[7] = uint8_t(s_port.tx_waiting | s_port.irq_request << 1);
    put(8, s_port.timer_held, 2);
    put(10, s_port.timer_reload_cycle, 8);
}

void sio1_snapshot_start(uint8_t* buffer) { std::memset(buffer, 0, SIO1_SNAPSHOT_BYTES); }

int sio1_snapshot_validate(const uint8_t* buffer, uint32_t length) {
    if (!buffer || (length != SIO1_SNAPSHOT_BYTES && length != SIO1_SNAPSHOT_BYTES_BEFORE_TIMER)) return 0;
    const uint16_t mode = uint16_t(buffer[0] | buffer[1] << 8), ctrl = uint16_t(buffer[2] | buffer[3] << 8);
    if ((mode & ~kModeWritable) || (ctrl & ~kCtrlKept)) return 0;
    if (length == SIO1_SNAPSHOT_BYTES_BEFORE_TIMER) return buffer[7] <= 1;
    const uint16_t baud = uint16_t(buffer[4] | buffer[5] << 8), held = uint16_t(buffer[8] | buffer[9] << 8);
    return buffer[7] <= 3 && held <= (baud >> 1) && (!(mode & kModeFactor) || held == 0);
}

int sio1_snapshot_read(const uint8_t* buffer, uint32_t length) {
    if (!sio1_snapshot_validate(buffer, length)) return 0;
    s_port.mode = uint16_t(buffer[0] | buffer[1] << 8);
    s_port.ctrl = uint16_t(buffer[2] | buffer[3] << 8);
    s_port.baud = uint16_t(buffer[4] | buffer[5] << 8);
    s_port.tx_data = buffer[6];
    s_port.tx_waiting = buffer[7] & 1u;
    s_port.irq_request = uint8_t(buffer[7] >> 1);
    if (length == SIO1_SNAPSHOT_BYTES_BEFORE_TIMER) {  // a state from before the timer: it was loaded at cycle 0
        s_port.timer_held = timer_runs() ? 0 : timer_reload();
        s_port.timer_reload_cycle = 0;
        return 1;
    }
    s_port.timer_held = uint16_t(buffer[8] | buffer[9] << 8);
    s_port.timer_reload_cycle = 0;
    for (int i = 0; i < 8; i++) s_port.timer_reload_cycle |= uint64_t(buffer[10 + i]) << (8 * i);
    return 1;
}

}  // extern "C"

// The machine snapshot carries the port through this, leaving the section out while the port is as reset leaves it.
static const SnapshotSection k_snapshot_section{
    sio1_snapshot_bytes,
    sio1_snapshot_write,
    sio1_snapshot_validate,
    sio1_snapshot_read,
    "second serial port: 8 bytes (from before the baud timer) or 18, mode bits 0..7, control bits 0..3, 5 and 7..12, "
    "flags 0..3 (0 or 1 in 8 bytes), a held timer of at most half the baud value and 0 while the mode runs it",
    nullptr,
    nullptr,
    nullptr};
[[maybe_unused]] static const int s_snapshot_registered =
    snapshot_section_register(SNAPSHOT_SECTION_SIO1, &k_snapshot_section) &&
    snapshot_section_register_start(SNAPSHOT_SECTION_SIO1, sio1_snapshot_start);
