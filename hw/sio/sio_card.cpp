// The memory-card side of the serial port: read, write and identify against the card images, the per-slot parked
// transfers and flag bytes, and the transaction records.
#include <cstring>
#include <initializer_list>

#include "hw/sio/memcard.h"
#include "hw/sio/sio_internal.h"
#include "runtime/exec/dispatch.h"
#include "runtime/large_table.h"
#include "runtime/psx_cycles.h"

extern "C" {
void card_read_summary_record(int slot, uint8_t command, uint16_t sector, uint8_t checksum, int32_t data_index,
                              const uint8_t* data);
}

using sio::g;

namespace {

constexpr uint32_t kTxnRing = SIO_TXN_RING;
constexpr uint64_t kHoldLimitCycles = 5644800;

struct CardCounters {
    uint32_t probes, acks, cmds, reads, reads_done, last_caller, aborts, abort_state, abort_ctrl, max_state;
};

struct CardDiag {
    CardCounters count;
    SioCardTxn txns[kTxnRing];
    uint32_t txn_idx, txn_seq;
    int32_t txn_open;
    SioCardTxn cur;
    int32_t hold_armed;
    uint64_t hold_cycle;
    uint32_t hold_seq;
};
CardDiag& s_card = large_table<CardDiag>();

uint8_t checksum(uint8_t msb, uint8_t lsb, const uint8_t* data) {
    uint8_t x = msb ^ lsb;
    for (int i = 0; i < 128; ++i) x ^= data[i];
    return x;
}

void txn_open() {
    if (s_card.txn_open) return;
    SioCardTxn& t = s_card.cur;
    std::memset(&t, 0, sizeof t);
    t.seq = ++s_card.txn_seq;
    t.byte_seq_start = t.byte_seq_last = sio_get_seq();
    t.func_start = g_debug_current_func_addr;
    t.slot = uint8_t(g.mc_slot);
    t.sector = -1;
    s_card.txn_open = 1;
}

void txn_note(uint8_t sent, uint8_t answered, bool ack_probe) {
    if (!s_card.txn_open) return;
    SioCardTxn& t = s_card.cur;
    if (t.bytes < 256) {
        t.sent[t.bytes] = sent;
        t.answered[t.bytes] = answered;
    }
    if (t.bytes < 0xFFFF) t.bytes++;
    t.byte_seq_last = sio_get_seq();
    if (g.mc.cmd) t.cmd = g.mc.cmd;
    if (g.mc.state >= 6) t.sector = int16_t(g.mc.sector);
    if (ack_probe) t.ack_probes++;
}

void load_record(int slot) {
    g.mc = g.mc_slots[slot];
    g.mc_slot = slot;
}

void count_abort(uint16_t ctrl) {
    s_card.count.aborts++;
    s_card.count.abort_state = uint32_t(g.mc.state);
    s_card.count.abort_ctrl = ctrl;
}

// Reply and next state for one card byte.
void step(uint8_t b) {
    sio::CardTransfer& m = g.mc;
    const int32_t before = m.state;
    if (uint32_t(before) > s_card.count.max_state) s_card.count.max_state = uint32_t(before);
    uint8_t out = 0xFF;
    bool ack = true;
    int32_t next = 0;
    bool ack_probe = false;
    switch (before) {
    case 0:
        ack = b == 0x81 && memcard_is_present(g.mc_slot);
        if (ack) {
            s_card.count.acks++;
            ack_probe = true;
            next = 1;
        }
        break;
    case 1:
        if (b == 0x52 || b == 0x53 || b == 0x57) {
            s_card.count.cmds++;
            if (b == 0x52) s_card.count.reads++;
            m.cmd = b;
            out = m.flag;
            next = 2;
        } else {
            ack = false;
        }
        break;
    case 2: out = 0x5A, next = 3; break;
    case 3: out = 0x5D, next = m.cmd == 0x53 ? 19 : 4; break;
    case 4: m.msb = b, out = 0x00, next = 5; break;
    case 5:
        m.lsb = b;
        m.sector = uint16_t(m.msb << 8 | m.lsb);
        m.data_idx = 0;
        if (m.cmd == 0x57) {
            out = m.msb, next = 13;
            break;
        }
        if (m.sector >= MEMCARD_SECTORS || memcard_read_sector(g.mc_slot, m.sector, m.data) != 0)
            std::memset(m.data, 0xFF, sizeof m.data);
        m.checksum = checksum(m.msb, m.lsb, m.data);
        out = 0x00, next = 6;
        break;
    case 6: out = 0x5C, next = 7; break;
    case 7: out = 0x5D, next = 8; break;
    case 8: out = m.msb, next = 9; break;
    case 9: out = m.lsb, m.data_idx = 0, next = 10; break;
    case 10:
        out = m.data[m.data_idx & 127];
        next = ++m.data_idx >= 128 ? 11 : 10;
        break;
    case 11: out = m.checksum, next = 12; break;
    case 12:
        out = m.sector < MEMCARD_SECTORS ? 0x47 : 0xFF;
        ack = false;
        s_card.count.reads_done++;
        card_read_summary_record(g.mc_slot, m.cmd, m.sector, m.checksum, m.data_idx, m.data);
        break;
    case 13: m.data[0] = b, m.data_idx = 1, out = m.lsb, next = 14; break;
    case 14:
        m.data[m.data_idx & 127] = b;
        out = 0x00;
        next = ++m.data_idx >= 128 ? 15 : 14;
        break;
    case 15: {
        out = 0x00, next = 16;
        const bool valid = b == checksum(m.msb, m.lsb, m.data);
        if (m.sector >= MEMCARD_SECTORS) {
            m.checksum = 0xFF;
        } else if (!valid) {
            m.checksum = 0x4E;
        } else if (memcard_write_sector(g.mc_slot, m.sector, m.data) != 0) {
            m.checksum = 0x4E;
        } else {
            memcard_flush(g.mc_slot);  // every accepted sector reaches the file before the guest hears 0x47
            m.checksum = memcard_last_flush_result(g.mc_slot) == 0 ? 0x47 : 0x4E;
        }
        break;
    }
    case 16: out = 0x5C, next = 17; break;
    case 17: out = 0x5D, next = 18; break;
    case 18: out = m.checksum, ack = false, m.flag = 0x00; break;
    case 19: out = 0x04, next = 20; break;
    case 20: out = 0x00, next = 21; break;
    case 21: out = 0x00, next = 22; break;
    case 22: out = 0x80, ack = false; break;
    default: ack = false; break;
    }
    m.state = next;
    sio::reply(out, ack);
    txn_note(b, out, ack_probe);
    if (next != 0) return;
    if (before == 12 || before == 18 || before == 22) sio::txn_close(SIO_TXN_COMPLETED);
    else if (before == 1) sio::txn_close(SIO_TXN_REJECTED);
    else sio::txn_close(SIO_TXN_DROPPED);
}

}  // namespace

namespace sio {

void txn_close(uint8_t reason) {
    if (!s_card.txn_open) return;
    SioCardTxn& t = s_card.cur;
    t.func_end = g_debug_current_func_addr;
    t.end_state = uint8_t(g.mc.state);
    t.end_reason = reason;
    s_card.txns[s_card.txn_idx] = t;
    s_card.txn_idx = (s_card.txn_idx + 1) % kTxnRing;
    s_card.txn_open = 0;
    // A read abandoned right after its command.
    if (reason == SIO_TXN_DROPPED && t.bytes == 3 && t.sent[0] == 0x81 && t.sent[1] == 0x52) {
        handoff_arm();
        handoff_record(1, 0x52);
    }
}

void mc_init() {
    std::memset(&g.mc, 0, sizeof g.mc);
    std::memset(g.mc_slots, 0, sizeof g.mc_slots);
    g.mc.flag = g.mc_slots[0].flag = g.mc_slots[1].flag = kFlagFresh;
    g.mc_slot = 0;
    large_table_zero(&s_card, sizeof s_card);  // the counters and transactions of the session before too
}

bool mc_busy() { return g.mc.state || g.mc_slots[0].state || g.mc_slots[1].state; }

void mc_process_byte(uint8_t b) { step(b); }

void mc_probe(uint8_t b) {
    load_record(g.selected_slot & 1);
    if (g.mc.state != 0) {
        count_abort(g.ctrl);
        txn_close(SIO_TXN_NEW_PROBE);
    }
    g.mc.state = 0;
    s_card.count.probes++;
    s_card.count.last_caller = g_debug_current_func_addr;
    g.active_device = kCard;
    txn_open();
    step(b);
}

void mc_restart_access() {
    txn_open();
    step(0x81);
}

void mc_select_continue(uint8_t b) {
    const int slot = g.selected_slot & 1;
    const bool same_port = g.mc_slot == slot;
    load_record(slot);
    if (g.mc.state != 0 && same_port) {
        g.active_device = kCard;
        txn_open();
        step(b);
        return;
    }
    if (g.mc.state != 0) txn_close(SIO_TXN_OTHER_PORT);
    g.mc.state = 0;
    g.stat |= kStatTxIdle;
    g.rx_data = 0xFF;
}

void mc_park() {
    g.mc_slots[g.mc_slot & 1] = g.mc;
    g.mc.state = 0;
}

void mc_deselect() {
    if (g.active_device == kCard) {
        txn_close(SIO_TXN_DROPPED);
        g.mc_slots[g.mc_slot & 1].flag = g.mc.flag;
    }
    for (CardTransfer* t : {&g.mc, &g.mc_slots[0], &g.mc_slots[1]}) {
        t->state = 0;
        t->cmd = 0;
        t->sector = 0;
        t->msb = t->lsb = 0;
        t->data_idx = 0;
        t->checksum = 0;
    }
}

void mc_port_reset(uint16_t ctrl) {
    if (mc_busy()) count_abort(ctrl);
    txn_close(SIO_TXN_PORT_RESET);
    g.mc.state = g.mc_slots[0].state = g.mc_slots[1].state = 0;
}

}  // namespace sio

extern "C" {

int32_t sio_card_protocol_active(void) { return sio::mc_busy() ? 1 : 0; }

int sio_hold_present_for_card(void) {
    if (!sio::mc_busy()) {
        s_card.hold_armed = 0;
        return 0;
    }
    const uint64_t now = psx_get_cycle_count();
    if (s_card.hold_armed && s_card.hold_seq == sio_get_seq()) return now - s_card.hold_cycle < kHoldLimitCycles;
    s_card.hold_armed = 1;
    s_card.hold_cycle = now;
    s_card.hold_seq = sio_get_seq();
    return 1;
}

uint32_t sio_get_card_txns(const SioCardTxn** buf_out, uint32_t* idx_out, int32_t* open_out) {
    if (buf_out) *buf_out = s_card.txns;
    if (idx_out) *idx_out = s_card.txn_idx;
    if (open_out) *open_out = s_card.txn_open;
    return s_card.txn_seq;
}

const SioCardTxn* sio_get_card_txn_live(void) { return s_card.txn_open ? &s_card.cur : nullptr; }

uint32_t sio_get_mc_probe_count(void) { return s_card.count.probes; }
uint32_t sio_get_mc_ack_count(void) { return s_card.count.acks; }
uint32_t sio_get_mc_cmd_count(void) { return s_card.count.cmds; }
uint32_t sio_get_mc_read_count(void) { return s_card.count.reads; }
uint32_t sio_get_mc_read_done(void) { return s_card.count.reads_done; }
uint32_t sio_get_mc_last_caller(void) { return s_card.count.last_caller; }
uint32_t sio_get_mc_abort_count(void) { return s_card.count.aborts; }
uint32_t sio_get_mc_abort_state(void) { return s_card.count.abort_state; }
uint32_t sio_get_mc_abort_ctrl(void) { return s_card.count.abort_ctrl; }
uint32_t sio_get_mc_max_state(void) { return s_card.count.max_state; }

}  // extern "C"
