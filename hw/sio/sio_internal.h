// State shared by the serial port (sio.cpp), its controller protocol (sio_pad.cpp) and its memory-card protocol
// (sio_card.cpp). Internal to those three files.
#pragma once

#include <cstdint>

#include "hw/sio/sio.h"

namespace sio {

enum Device : int32_t { kNone = 0, kPad = 1, kCard = 2 };

constexpr uint16_t kStatReady = SIO_STAT_TX_READY | SIO_STAT_RX_READY | SIO_STAT_TX_IDLE;
constexpr uint16_t kStatTxIdle = SIO_STAT_TX_READY | SIO_STAT_TX_IDLE;
constexpr uint8_t kFlagFresh = 0x08;  // a card's flag byte until its first completed write

struct CardTransfer {
    int32_t state;
    uint8_t cmd;
    uint16_t sector;
    uint8_t msb, lsb;
    uint8_t data[128];
    int32_t data_idx;
    uint8_t checksum;  // of a read; after a write, its end status
    uint8_t flag;
};

struct PadHistory {
    uint32_t mask, generation, presses[16];
};

struct SioState {
    // Registers and routing.
    uint8_t tx_data, rx_data;
    uint16_t stat, mode, ctrl, baud;
    int32_t active_device;
    int32_t selected_slot;

    // Pacing.
    int32_t shift_active;
    uint8_t shift_byte;
    int32_t shift_remaining, shift_ack_irq_en;
    int32_t tx_buffered;
    uint8_t tx_buffer;
    int32_t tx_buffer_ack_irq_en;
    int32_t pending_ack, ack_remaining, pending_ack_irq_en;
    int32_t ack_visible_reads;
    int32_t bus_owner, bus_byte_index;  // owner: 0 none yet, 1 card, 2 controller, 3 other
    int32_t irq_pending, irq_countdown;  // legacy countdown: only a restored snapshot starts it
    uint8_t irq_source, irq_slot, irq_delay, irq_card_state;
    uint32_t irq_byte_seq;

    // Controllers.
    uint16_t pad_buttons[SIO_PADS];
    uint8_t pad_stick[SIO_PADS][4];
    uint8_t pad_negcon[SIO_PADS][3];
    uint8_t pad_kind[SIO_PADS];
    uint8_t pad_analog_device[SIO_PADS];
    uint8_t pad_in_config[SIO_PADS];
    uint8_t mode_locked[SIO_PADS];
    uint8_t supports_config[SIO_PADS];
    uint8_t type_req[SIO_PADS];  // 255 none
    uint8_t rumble_map[SIO_PADS][6];
    uint8_t rumble_small[SIO_PADS], rumble_large[SIO_PADS];
    uint8_t jog_command[SIO_PADS], jog_strength[SIO_PADS];
    int8_t jog_last[SIO_PADS];
    PadHistory history[SIO_PADS];
    uint8_t pad_connected;
    int32_t pad_state;  // 0 address, 1 command, 2 reply
    uint8_t pad_cmd;
    uint8_t pad_response[34];
    uint8_t pad_response_len, pad_response_idx;
    int32_t pad_active;
    uint8_t mtap_addr;
    int32_t mtap_enabled, mtap_port, mtap_analog;
    uint8_t mtap_returned[2], mtap_req_this[2], mtap_next_mode[2];

    // Memory-card protocol.
    CardTransfer mc;
    int32_t mc_slot;
    CardTransfer mc_slots[2];
};

extern SioState g;

// Port services for the protocols.
void reply(uint8_t value, bool ack);  // sets RX data, status bits 0-2 and, when acknowledged, bit 7
int32_t port_latched_from_ctrl();
void handoff_record(uint8_t kind, uint8_t byte);
void handoff_arm();
bool handoff_is_armed();

// Controllers.
void pad_process_byte(uint8_t byte);
void pad_reset_protocol();
void pad_init();
void pad_history_reset(int n);
void pad_after_snapshot_read();
int32_t pad_logical_for_port(int32_t port);

// Memory cards.
void mc_process_byte(uint8_t byte);
void mc_init();
bool mc_busy();
void mc_probe(uint8_t byte);                  // 0x81 with no device active
void mc_select_continue(uint8_t byte);        // any other first byte that is not 0x01
void mc_restart_access();                     // 0x81 while the card is active and idle
void mc_park();
void mc_deselect();
void mc_port_reset(uint16_t ctrl);
void txn_close(uint8_t reason);

}  // namespace sio
