// The second serial port with nothing attached: its registers and its snapshot section.
#include "hw/sio/sio1.h"

#include <cstring>

#include "runtime/snapshot/snapshot_sections.h"

namespace {

constexpr uint16_t kModeWritable = 0x00FFu;    // reload factor, length, parity, stop bits; 8..15 read 0
constexpr uint16_t kCtrlKept = 0x1FAFu;        // the acknowledge (4) and reset (6) bits act and are not kept
constexpr uint16_t kCtrlNeedsFactor = 0x0080u;  // reads back only while the mode names a reload factor
constexpr uint16_t kMiscRead = 0xC0C0u;

struct Sio1State {
    uint16_t mode, ctrl, baud;
    uint8_t tx_data;
    uint8_t tx_waiting;  // a byte waits for CTS, which nothing drives
};
Sio1State s_port;

uint16_t control_read() {
    return uint16_t(s_port.ctrl & ((s_port.mode & 3u) ? 0xFFFFu : uint16_t(~kCtrlNeedsFactor)));
}

void control_write(uint16_t value) {
    if (value & SIO1_CTRL_RESET) {
        sio1_reset();
        return;
    }
    s_port.ctrl = uint16_t(value & kCtrlKept);
}

}  // namespace

extern "C" {

void sio1_reset(void) { s_port = Sio1State{}; }

uint32_t sio1_read(uint32_t address) {
    switch (address) {
    case SIO1_DATA: return 0;  // the receive queue is empty
    case SIO1_STAT: return SIO1_STAT_TX_IDLE | (s_port.tx_waiting ? 0u : SIO1_STAT_TX_READY);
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
        break;
    case SIO1_MODE: s_port.mode = uint16_t(value & kModeWritable); break;
    case SIO1_CTRL: control_write(uint16_t(value)); break;
    case SIO1_BAUD: s_port.baud = uint16_t(value); break;
    default: break;  // status is read-only, the undocumented register keeps its answer
    }
}

// ---- Snapshot ----

uint32_t sio1_snapshot_bytes(void) { return SIO1_SNAPSHOT_BYTES; }

void sio1_snapshot_write(uint8_t* buffer) {
    const uint16_t halves[3] = {s_port.mode, s_port.ctrl, s_port.baud};
    for (int i = 0; i < 3; i++) {
        buffer[2 * i] = uint8_t(halves[i]);
        buffer[2 * i + 1] = uint8_t(halves[i] >> 8);
    }
    buffer[6] = s_port.tx_data;
    buffer[7] = s_port.tx_waiting;
}

void sio1_snapshot_start(uint8_t* buffer) { std::memset(buffer, 0, SIO1_SNAPSHOT_BYTES); }

int sio1_snapshot_validate(const uint8_t* buffer, uint32_t length) {
    if (!buffer || length != SIO1_SNAPSHOT_BYTES) return 0;
    const uint16_t mode = uint16_t(buffer[0] | buffer[1] << 8), ctrl = uint16_t(buffer[2] | buffer[3] << 8);
    return !(mode & ~kModeWritable) && !(ctrl & ~kCtrlKept) && buffer[7] <= 1;
}

int sio1_snapshot_read(const uint8_t* buffer, uint32_t length) {
    if (!sio1_snapshot_validate(buffer, length)) return 0;
    s_port.mode = uint16_t(buffer[0] | buffer[1] << 8);
    s_port.ctrl = uint16_t(buffer[2] | buffer[3] << 8);
    s_port.baud = uint16_t(buffer[4] | buffer[5] << 8);
    s_port.tx_data = buffer[6];
    s_port.tx_waiting = buffer[7];
    return 1;
}

}  // extern "C"

// The machine snapshot carries the port through this, leaving the section out while the port is as reset leaves it.
static const SnapshotSection k_snapshot_section{
    sio1_snapshot_bytes,
    sio1_snapshot_write,
    sio1_snapshot_validate,
    sio1_snapshot_read,
    "second serial port: 8 bytes, mode bits 0..7, control bits 0..3, 5 and 7..12, a waiting flag of 0 or 1",
    nullptr,
    nullptr,
    nullptr};
[[maybe_unused]] static const int s_snapshot_registered =
    snapshot_section_register(SNAPSHOT_SECTION_SIO1, &k_snapshot_section) &&
    snapshot_section_register_start(SNAPSHOT_SECTION_SIO1, sio1_snapshot_start);
