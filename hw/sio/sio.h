/* The serial port SIO0 at 0x1F801040..0x1F80105F: two controller ports, each with a controller (or a multitap of up
 * to four) and a memory card. A byte written to the data register shifts for 1088 guest cycles, is exchanged with
 * the selected device, and when the device acknowledges, the acknowledge follows 170 cycles later and raises
 * interrupt 7. Five logical controllers (0..4; port 1 = 0, port 2 = 1, a multitap on port P holds P..P+3 and the
 * other port's controller becomes (1 - P) * 4). Memory-card sectors go to hw/memcard. C and C++. */
#ifndef VEXLAN_HW_SIO_H
#define VEXLAN_HW_SIO_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define SIO_BASE 0x1F801040u
#define SIO_END 0x1F801060u /* exclusive */
#define SIO_DATA 0x1F801040u
#define SIO_STAT 0x1F801044u
#define SIO_MODE 0x1F801048u
#define SIO_CTRL 0x1F80104Au
#define SIO_BAUD 0x1F80104Eu

#define SIO_STAT_TX_READY 0x0001u
#define SIO_STAT_RX_READY 0x0002u
#define SIO_STAT_TX_IDLE 0x0004u
#define SIO_STAT_ACK 0x0080u
#define SIO_STAT_IRQ 0x0200u

#define SIO_CTRL_TX_ENABLE 0x0001u
#define SIO_CTRL_SELECT 0x0002u
#define SIO_CTRL_ACK 0x0010u
#define SIO_CTRL_RESET 0x0040u
#define SIO_CTRL_ACK_IRQ 0x1000u
#define SIO_CTRL_PORT2 0x2000u

#define SIO_SHIFT_CYCLES 1088u
#define SIO_ACK_DELAY_CYCLES 170u
#define SIO_PADS 5

/* Controller kinds. */
#define PAD_DIGITAL 0
#define PAD_ANALOG 1
#define PAD_JOGCON 2
#define PAD_NEGCON 3

#define SIO_SNAPSHOT_BYTES 613u

void sio_init(void);

/* Bus access. The second port's registers (from 0x1F801050) are hw/sio/sio1's; reads of other addresses in the range
 * give 0; only the low byte of a data write is sent. */
uint32_t sio_read(uint32_t address);
void sio_write(uint32_t address, uint32_t value);

/* Clock hooks. sio_cycles_to_irq gives 0xFFFFFFFF (none) while bit 7 of the mask is clear. sio_tick advances by n
 * cycles when positive and then ticks the legacy countdown once (the bus calls it with 0 before I_STAT reads). */
void sio_advance(uint32_t cycles);
uint32_t sio_cycles_to_irq(uint32_t i_mask_value);
void sio_tick(int32_t cycles);
void sio_tick_quantum(void);
extern int32_t g_sio_timing_active; /* a byte shifts, is buffered, or an acknowledge is pending */
/* Bytes exchanged so far (what sio_get_seq answers), read directly where it is watched at every event service. */
extern uint32_t g_sio_byte_seq;

/* Memory-card protocol state for the vblank hold and the deferred present. */
int32_t sio_card_protocol_active(void);
int sio_hold_present_for_card(void);

/* ---- Controllers ---- */
typedef struct SioPadHistory {
    uint32_t mask;       /* buttons pressed (active high) at the last update */
    uint32_t generation; /* bumped at every reset, never 0 */
    uint32_t presses[16];
} SioPadHistory;

extern int32_t g_pad_legacy_cfg;

void sio_set_pad_state_slot(int n, uint16_t buttons); /* active low, PS1 bit order */
void sio_set_pad_state(uint16_t buttons);
void sio_set_pad_sticks(int n, uint8_t lx, uint8_t ly, uint8_t rx, uint8_t ry);
void sio_set_pad_negcon(int n, uint8_t i, uint8_t ii, uint8_t l);
void sio_set_pad_analog(int n, int analog, uint8_t lx, uint8_t ly, uint8_t rx, uint8_t ry);
void sio_set_pad_type(int n, int kind, uint8_t s0, uint8_t s1, uint8_t s2, uint8_t s3);
void sio_request_pad_type(int n, int kind);
/* One frame's pad on a port: buttons, the sticks (a neGcon's four bytes are twist, L, I, II) and the kind asked for
 * (0 digital, 1 analog, 2 JogCon, 3 neGcon; anything else digital). A digital-only multitap slot stops answering
 * configuration commands. */
void sio_apply_pad(int n, uint16_t buttons, const uint8_t sticks[4], int kind);
void sio_set_pad_connected(int n, int on);
void sio_connect_pad(int n);
void sio_set_pad_config_capable(int n, int on);
void sio_set_multitap(int on);
void sio_set_multitap_port(int port);
void sio_set_multitap_analog(int on);
void sio_set_legacy_cfg(int on);
void sio_netplay_canonicalize_session_pads(int players);

int sio_get_multitap(void);
int sio_get_multitap_port(void);
int sio_get_multitap_analog(void);
int sio_get_legacy_cfg(void);
int sio_pad_on_multitap(int n);
int32_t sio_get_pad_buttons(void);
int32_t sio_get_pad_buttons_slot(int n);
int sio_get_pad_connected(int n);
int sio_get_pad_analog(int n);
void sio_get_pad_sticks(int n, uint8_t out[4]);
void sio_get_pad_negcon(int n, uint8_t out[3]);
int sio_get_pad_mode_locked(int n);
int sio_get_pad_rumble(int n, uint8_t* small_out, uint8_t* large_out);
int sio_get_pad_jogcon_motor(int n, uint8_t* command_out, uint8_t* strength_out);
int sio_get_resolved_digital_pad(int n, SioPadHistory* out);

/* ---- Snapshot section (little-endian, packed). Older lengths 603, 593 and 553 are read with defaults. ---- */
typedef struct SioSnapshotSectionEnds {
    uint32_t head, pads, cards, pacing, end;
} SioSnapshotSectionEnds;

uint32_t sio_snapshot_bytes(void);
void sio_snapshot_write(uint8_t* buffer);
int sio_snapshot_validate(const uint8_t* buffer, uint32_t length);
int sio_snapshot_read(const uint8_t* buffer, uint32_t length);
void sio_snapshot_section_ends(SioSnapshotSectionEnds* out);

/* ---- Diagnostics ---- */
/* Ring capacities: the byte trace and the interrupt events keep 65,536 records, closed card transactions 4,096. */
#define SIO_TRACE_RING 65536u
#define SIO_IRQ_RING 65536u
#define SIO_TXN_RING 4096u
#pragma pack(push, 1)
typedef struct SioTraceEntry {
    uint32_t seq;
    uint8_t sent, answered;
    uint8_t card_state_before, card_state_after;
    uint8_t device_before, device_after;
    uint16_t ctrl;
    uint32_t func;
    uint8_t abort;
    uint8_t countdown; /* legacy countdown, clamped to 255 */
    uint8_t in_exception;
    uint8_t guest_probe; /* guest byte at 0x00007514 */
    uint32_t sr;
    uint8_t slot_state[2];
} SioTraceEntry;

typedef struct SioIrqEvent {
    uint32_t seq, byte_seq, istat_before, istat_after, card_state, device, ctrl, func, guest_probe;
    uint8_t source; /* 1 card, 2 controller */
    uint8_t slot, delay;
} SioIrqEvent;

typedef struct SioCardTxn {
    uint32_t seq, byte_seq_start, byte_seq_last, func_start, func_end;
    uint8_t slot, cmd;
    int16_t sector; /* -1 until known */
    uint16_t ack_probes;
    uint8_t end_state, end_reason;
    uint16_t bytes;
    uint8_t sent[256], answered[256];
} SioCardTxn;

typedef struct SioCardHandoffEvent {
    uint8_t kind, byte;
    uint16_t imask;
    uint32_t last_store_pc, func, ctrl, stat, card_state;
    uint64_t cycle;
} SioCardHandoffEvent;
#pragma pack(pop)

typedef struct SioCardArmAudit {
    uint32_t sync_exchanges, armed, no_ack, ack_without_irq_enable;
    uint16_t ctrl, stat_before, stat_after;
    uint32_t countdown;
} SioCardArmAudit;

typedef struct SioPaceState {
    int64_t v[16];
} SioPaceState;

/* Card transaction end reasons. */
#define SIO_TXN_COMPLETED 1
#define SIO_TXN_NEW_PROBE 2
#define SIO_TXN_PORT_RESET 3
#define SIO_TXN_OTHER_PORT 4
#define SIO_TXN_REJECTED 5
#define SIO_TXN_DROPPED 6

uint16_t sio_peek_stat(void);
uint16_t sio_peek_ctrl(void);
uint8_t sio_peek_rx_data(void);
int32_t sio_peek_ack_visible_reads(void);
void sio_get_freeze_diag(int32_t* pending, int32_t* countdown, uint16_t* stat, uint16_t* ctrl, int32_t* card_busy);

uint32_t sio_get_trace(const SioTraceEntry** buf_out, uint32_t* idx_out);
uint32_t sio_get_seq(void);
uint32_t sio_get_irq_ring(const SioIrqEvent** buf_out, uint32_t* idx_out);
uint32_t sio_get_card_txns(const SioCardTxn** buf_out, uint32_t* idx_out, int32_t* open_out);
const SioCardTxn* sio_get_card_txn_live(void);
const SioCardHandoffEvent* sio_get_card_handoff(uint32_t* idx_out, uint32_t* count_out);
uint32_t sio_card_handoff_cap(void);
int sio_card_handoff_armed(void);
void sio_get_card_arm_audit(uint32_t out[3][7]);
uint32_t sio_get_card_arm_countdown_after(void);
void sio_get_pace_state(SioPaceState* out);
void sio_get_burst_stats(void* out, uint32_t bytes);
uint64_t sio_get_advance_called(void);
uint64_t sio_get_advance_with_work(void);
uint32_t sio_get_tx_writes(void);
uint32_t sio_get_tx_gated(void);
uint32_t sio_get_last_ctrl_on_tx(void);

uint32_t sio_get_mc_probe_count(void);
uint32_t sio_get_mc_ack_count(void);
uint32_t sio_get_mc_cmd_count(void);
uint32_t sio_get_mc_read_count(void);
uint32_t sio_get_mc_read_done(void);
uint32_t sio_get_mc_last_caller(void);
uint32_t sio_get_mc_abort_count(void);
uint32_t sio_get_mc_abort_state(void);
uint32_t sio_get_mc_abort_ctrl(void);
uint32_t sio_get_mc_max_state(void);

/* Hooks: the interrupt controller after every I_MASK write; an audit update like the synchronous pad mode makes
 * (device 0 card, 1 controller, 2 none). */
void sio_card_handoff_on_imask(uint32_t old_mask, uint32_t new_mask);
void sio_card_arm_audit_record(int device, uint16_t control, uint16_t status_before, uint16_t status_after, int armed,
                               uint32_t countdown);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif
