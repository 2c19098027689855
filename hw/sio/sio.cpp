// The serial port SIO0: registers, byte pacing, acknowledge and interrupt delivery, the byte router, traces and the
// snapshot section.
#include "hw/sio/sio.h"

#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "hw/sio/sio1.h"
#include "hw/sio/sio_internal.h"
#include "runtime/bus/device_links.h"
#include "runtime/bus/interrupts.h"
#include "runtime/bus/memory.h"
#include "runtime/exec/dispatch.h"
#include "runtime/large_table.h"
#include "runtime/psx_cycles.h"
#include "runtime/psx_deadline_moves.h"
#include "runtime/snapshot/snapshot_sections.h"

extern "C" {
void debug_server_poll(void);
void event_ring_record_aux(uint32_t kind, uint32_t source, uint32_t value);
void card_data_writes_arm(uint32_t value, int32_t state, uint32_t index, int32_t slot);
extern uint32_t g_debug_last_store_pc;
}

namespace sio {
SioState g;
}
using sio::g;

extern "C" {
int32_t g_sio_timing_active = 0;
uint32_t g_sio_byte_seq = 0;
}

namespace {

constexpr uint32_t kByteRing = SIO_TRACE_RING;
constexpr uint32_t kIrqRing = SIO_IRQ_RING;
constexpr uint32_t kHandoffRing = 256;
constexpr uint32_t kPollEvery = 1024;
constexpr uint32_t kSyncAckCycles = SIO_SHIFT_CYCLES + SIO_ACK_DELAY_CYCLES;
constexpr uint32_t kEventEnqueue = 9, kEventFire = 10, kEventDeviceSio = 28;
constexpr uint32_t kGuestProbeAddress = 0x00007514u;
constexpr uint32_t kIrqLine = 7;
constexpr uint32_t kNone = 0xFFFFFFFFu;
constexpr uint16_t kModeWritable = 0x013Fu;  // JOY_MODE: reload factor, length, parity, clock polarity

struct Diag {
    uint32_t accesses;
    uint32_t tx_writes, tx_gated, last_ctrl_on_tx;
    uint64_t buffered, dropped, promotions, promotions_card, shift_ends, ack_fires, pad_during_card_read;
    uint64_t advance_called, advance_with_work;
    SioTraceEntry trace[kByteRing];
    uint32_t trace_idx;
    SioIrqEvent irqs[kIrqRing];
    uint32_t irq_idx, irq_seq;
    SioCardHandoffEvent handoff[kHandoffRing];
    uint32_t handoff_idx, handoff_count;
    int32_t handoff_armed;
    SioCardArmAudit audit[3];
};
Diag& s_diag = large_table<Diag>();
int32_t s_sync_mode = -1;  // PSX_SIO_PAD_SYNC_RX, latched at the first accepted TX write

bool busy() { return g.shift_active || g.tx_buffered || g.pending_ack; }

void cancel_pacing() {
    g.shift_active = g.shift_remaining = g.shift_ack_irq_en = 0;
    g.tx_buffered = g.tx_buffer_ack_irq_en = 0;
    g.pending_ack = g.ack_remaining = g.pending_ack_irq_en = 0;
}

void clear_bus_owner() { g.bus_owner = g.bus_byte_index = 0; }

uint8_t guest_probe_byte() { return uint8_t(psx_read_byte(kGuestProbeAddress)); }

void irq_trace(uint32_t istat_before) {
    SioIrqEvent& e = s_diag.irqs[s_diag.irq_idx];
    e.seq = ++s_diag.irq_seq;
    e.byte_seq = g.irq_byte_seq;
    e.istat_before = istat_before;
    e.istat_after = i_stat;
    e.card_state = uint32_t(g.mc.state);
    e.device = uint32_t(g.active_device);
    e.ctrl = g.ctrl;
    e.func = g_debug_current_func_addr;
    e.guest_probe = guest_probe_byte();
    e.source = g.irq_source;
    e.slot = g.irq_slot;
    e.delay = g.irq_delay;
    s_diag.irq_idx = (s_diag.irq_idx + 1) % kIrqRing;
}

void raise_irq(int32_t note, uint32_t event_value) {
    const uint32_t before = i_stat;
    psx_irq_raise(kIrqLine, note);
    event_ring_record_aux(kEventFire, kEventDeviceSio, event_value);
    if (s_diag.handoff_armed && (g.active_device == sio::kCard || g.irq_source == 1)) sio::handoff_record(5, 0);
    irq_trace(before);
}

void deliver_ack() {
    g.stat |= SIO_STAT_ACK;
    g.ack_visible_reads = 2;
    g.pending_ack = 0;
    if (!g.pending_ack_irq_en && !(g.ctrl & SIO_CTRL_ACK_IRQ)) return;
    g.stat |= SIO_STAT_IRQ;
    g.pending_ack_irq_en = 0;
    raise_irq(0, 0);
    s_diag.ack_fires++;
    if (!busy()) g_sio_timing_active = 0;
}

void note_pending_irq(uint8_t source) {
    g.irq_source = source;
    g.irq_slot = uint8_t(g.selected_slot);
    g.irq_delay = SIO_ACK_DELAY_CYCLES;
    g.irq_card_state = uint8_t(g.mc.state);
    g.irq_byte_seq = g_sio_byte_seq;
}

// One exchange of byte b with whatever the selection talks to.
void route(uint8_t b) {
    const uint8_t state_before = uint8_t(g.mc.state), device_before = uint8_t(g.active_device);
    const uint32_t aborts_before = sio_get_mc_abort_count();
    g.stat &= uint16_t(~SIO_STAT_ACK);  // a device acknowledges by setting it again
    if (g.active_device == sio::kNone) {
        g.selected_slot = sio::port_latched_from_ctrl();
        if (b == 0x01) {
            if (g.mc.state != 0) sio::mc_park();
            g.active_device = sio::kPad;
            sio::pad_process_byte(b);
        } else if (b == 0x81) {
            sio::mc_probe(b);
        } else {
            sio::mc_select_continue(b);
        }
    } else if (g.active_device == sio::kPad) {
        if (g.mc.state >= 10 && g.mc.state <= 12) s_diag.pad_during_card_read++;
        sio::pad_process_byte(b);
    } else if (g.mc.state != 0) {
        sio::mc_process_byte(b);
    } else if (b == 0x81) {
        sio::mc_restart_access();
    } else {
        g.active_device = sio::kNone;
        g.selected_slot = sio::port_latched_from_ctrl();
        if (b == 0x01) {
            g.active_device = sio::kPad;
            sio::pad_process_byte(b);
        } else {
            g.stat |= sio::kStatTxIdle;
            g.rx_data = 0xFF;
        }
    }
    SioTraceEntry& t = s_diag.trace[s_diag.trace_idx];
    t.seq = g_sio_byte_seq;
    t.sent = b;
    t.answered = g.rx_data;
    t.card_state_before = state_before;
    t.card_state_after = uint8_t(g.mc.state);
    t.device_before = device_before;
    t.device_after = uint8_t(g.active_device);
    t.ctrl = g.ctrl;
    t.func = g_debug_current_func_addr;
    t.abort = sio_get_mc_abort_count() != aborts_before;
    t.countdown = uint8_t(g.irq_countdown < 0 ? 0 : g.irq_countdown > 255 ? 255 : g.irq_countdown);
    t.in_exception = uint8_t(psx_get_in_exception() != 0);
    t.guest_probe = guest_probe_byte();
    t.sr = memory_get_sr();
    t.slot_state[0] = uint8_t(g.mc_slots[0].state);
    t.slot_state[1] = uint8_t(g.mc_slots[1].state);
    s_diag.trace_idx = (s_diag.trace_idx + 1) % kByteRing;
    g_sio_byte_seq++;
}

void start_shift(uint8_t b, int32_t irq_en) {
    g.shift_active = 1;
    g.shift_byte = b;
    g.shift_remaining = SIO_SHIFT_CYCLES;
    g.shift_ack_irq_en = irq_en;
}

void shift_end() {
    g.shift_active = 0;
    route(g.shift_byte);
    s_diag.shift_ends++;
    note_pending_irq(g.active_device == sio::kCard ? 1 : 2);
    const bool acked = g.stat & SIO_STAT_ACK;
    g.stat &= uint16_t(~SIO_STAT_ACK);
    if (acked) {  // replaces an acknowledge still pending
        g.pending_ack = 1;
        g.ack_remaining = SIO_ACK_DELAY_CYCLES;
        g.pending_ack_irq_en = g.shift_ack_irq_en;
    }
    g.stat |= sio::kStatReady;
    if (g.tx_buffered) {
        start_shift(g.tx_buffer, g.tx_buffer_ack_irq_en);
        g.tx_buffered = 0;
        g.bus_byte_index++;
        s_diag.promotions++;
        if (g.bus_owner == 1) s_diag.promotions_card++;
    }
    if (!busy()) g_sio_timing_active = 0;
}

// Shift and acknowledge countdowns run side by side; the earlier event is taken first.
void pace(uint32_t n) {
    while (g_sio_timing_active) {
        const bool ack = g.pending_ack, shifting = g.shift_active;
        const uint32_t ack_left = uint32_t(g.ack_remaining), shift_left = uint32_t(g.shift_remaining);
        if (ack && (!shifting || ack_left < shift_left) && ack_left <= n) {
            if (shifting) g.shift_remaining -= int32_t(ack_left);
            n -= ack_left;
            g.ack_remaining = 0;
            psx_deadline_moved();
            deliver_ack();
        } else if (shifting && shift_left <= n && (!ack || shift_left <= ack_left)) {
            if (ack) g.ack_remaining -= int32_t(shift_left);
            n -= shift_left;
            g.shift_remaining = 0;
            psx_deadline_moved();
            shift_end();
        } else {
            if (shifting) g.shift_remaining -= int32_t(n);
            if (ack) g.ack_remaining -= int32_t(n);
            return;
        }
    }
}

void legacy_tick() {
    if (!g.irq_pending || g.irq_countdown <= 0) return;
    psx_deadline_moved();
    if (--g.irq_countdown != 0) return;
    g.stat |= sio::kStatTxIdle | SIO_STAT_ACK | SIO_STAT_IRQ;
    g.irq_pending = 0;
    g.ack_visible_reads = 2;
    raise_irq(1, 1);
}

void access() {
    if (++s_diag.accesses % kPollEvery == 0) debug_server_poll();
}

bool sync_mode_on() {
    if (s_sync_mode < 0) {
        const char* v = std::getenv("PSX_SIO_PAD_SYNC_RX");
        s_sync_mode = v && v[0] == '1';
    }
    return s_sync_mode;
}

int audit_index(int32_t device) { return device == sio::kCard ? 0 : device == sio::kPad ? 1 : 2; }

// The controller answers at once; the acknowledge comes a whole byte time later.
void sync_exchange(uint8_t b) {
    const uint16_t before = g.stat;
    g.bus_byte_index++;
    cancel_pacing();
    g.bus_owner = 2;
    route(b);
    const bool armed = (g.stat & SIO_STAT_ACK) && (g.ctrl & SIO_CTRL_ACK_IRQ);
    if (armed) {
        g.stat &= uint16_t(~(sio::kStatTxIdle | SIO_STAT_ACK));
        g.pending_ack = 1;
        g.ack_remaining = kSyncAckCycles;
        g.pending_ack_irq_en = 1;
        g_sio_timing_active = 1;
        event_ring_record_aux(kEventEnqueue, kEventDeviceSio, kSyncAckCycles);
        note_pending_irq(2);
    } else {
        g.stat |= sio::kStatTxIdle;
    }
    sio_card_arm_audit_record(audit_index(g.active_device), g.ctrl, before, g.stat, armed, uint32_t(g.irq_countdown));
}

void tx_write(uint8_t b) {
    s_diag.tx_writes++;
    g.tx_data = b;
    s_diag.last_ctrl_on_tx = g.ctrl;
    if (b == 0x81 && (g.ctrl & SIO_CTRL_SELECT)) s_diag.handoff_armed = 1;
    if (s_diag.handoff_armed && (b == 0x81 || b == 0x52 || b == 0x53 || b == 0x57)) sio::handoff_record(4, b);
    if (!(g.ctrl & SIO_CTRL_TX_ENABLE)) {
        s_diag.tx_gated++;
        return;
    }
    if (sync_mode_on() && g.active_device != sio::kCard &&
        (g.active_device == sio::kPad || g.bus_owner == 2 || b == 0x01)) {
        sync_exchange(b);
        return;
    }
    if (g.bus_byte_index == 0) g.bus_owner = b == 0x81 ? 1 : b == 0x01 ? 2 : 3;
    g.bus_byte_index++;
    const int32_t irq_en = (g.ctrl & SIO_CTRL_ACK_IRQ) ? 1 : 0;
    if (!g.shift_active) {
        g.stat &= uint16_t(~sio::kStatTxIdle);
        start_shift(b, irq_en);
        g_sio_timing_active = 1;
    } else if (!g.tx_buffered) {
        g.stat &= uint16_t(~SIO_STAT_TX_IDLE);
        g.tx_buffered = 1;
        g.tx_buffer = b;
        g.tx_buffer_ack_irq_en = irq_en;
        s_diag.buffered++;
    } else {
        s_diag.dropped++;
    }
}

void stop_exchange() {
    cancel_pacing();
    g.stat |= sio::kStatTxIdle;
    g_sio_timing_active = 0;
}

void reset_port() {
    g.stat = SIO_STAT_TX_READY | SIO_STAT_TX_IDLE;
    g.mode = g.ctrl = g.baud = 0;
    sio::pad_reset_protocol();
    g.active_device = sio::kNone;
    g.irq_pending = g.irq_countdown = 0;
    g.ack_visible_reads = 0;
    cancel_pacing();
    clear_bus_owner();
    g_sio_timing_active = 0;
}

void ctrl_write(uint16_t v) {
    const uint16_t o = g.ctrl;
    g.ctrl = v;
    if (v & SIO_CTRL_ACK) {
        g.stat &= uint16_t(~(SIO_STAT_ACK | SIO_STAT_IRQ));
        g.ack_visible_reads = 0;
    }
    if (v & SIO_CTRL_RESET) {
        sio::mc_port_reset(v);
        reset_port();
    }
    const bool tx_falls = (o & SIO_CTRL_TX_ENABLE) && !(v & SIO_CTRL_TX_ENABLE) && busy();
    if (o & SIO_CTRL_SELECT) {
        if (tx_falls) {
            stop_exchange();
            if (!(v & SIO_CTRL_SELECT)) clear_bus_owner();
        }
        if (v & SIO_CTRL_SELECT) return;
        sio::mc_deselect();
        sio::pad_reset_protocol();
        g.active_device = sio::kNone;
        stop_exchange();
        clear_bus_owner();
    } else {
        if (v & SIO_CTRL_SELECT) clear_bus_owner();
        if (tx_falls) {
            stop_exchange();
            clear_bus_owner();
        }
    }
}

// ---- Snapshot walker: one list of fields for the writer and the reader ----

struct Writer {
    uint8_t* p;
    void raw(void* v, uint32_t n) {
        std::memcpy(p, v, n);
        p += n;
    }
    template <class T>
    void le(T& v) {
        auto u = static_cast<std::make_unsigned_t<T>>(v);
        for (uint32_t i = 0; i < sizeof(T); ++i) *p++ = uint8_t(u >> (8 * i));
    }
    bool fits(uint32_t) const { return true; }
};

struct Reader {
    const uint8_t* p;
    uint32_t left;
    bool ok = true;        // false when the buffer ends inside a field
    bool stopped = false;  // an older, shorter layout ended here
    bool fits(uint32_t n) {
        if (!ok || stopped) return false;
        if (n <= left) return true;
        if (left == 0) stopped = true;
        else ok = false;
        return false;
    }
    void raw(void* v, uint32_t n) {
        if (!fits(n)) return;
        std::memcpy(v, p, n);
        p += n, left -= n;
    }
    template <class T>
    void le(T& v) {
        if (!fits(sizeof(T))) return;
        std::make_unsigned_t<T> u = 0;
        for (uint32_t i = 0; i < sizeof(T); ++i) u |= std::make_unsigned_t<T>(p[i]) << (8 * i);
        v = static_cast<T>(u);
        p += sizeof(T), left -= sizeof(T);
    }
};

template <class IO>
void walk_card(IO& io, sio::CardTransfer& t, bool with_slot) {
    io.le(t.state);
    if (with_slot) io.le(g.mc_slot);
    io.le(t.cmd);
    io.le(t.sector);
    io.le(t.msb);
    io.le(t.lsb);
    io.raw(t.data, sizeof t.data);
    io.le(t.data_idx);
    io.le(t.checksum);
    io.le(t.flag);
}

// The fields in section order; `type_req` travels as signed 16-bit values with 255 stored as -1.
template <class IO>
void walk(IO& io, int16_t (&type_req)[SIO_PADS]) {
    io.le(g.tx_data);
    io.le(g.rx_data);
    io.le(g.stat);
    io.le(g.mode);
    io.le(g.ctrl);
    io.le(g.baud);
    io.raw(g.pad_kind, SIO_PADS);
    io.le(g.pad_connected);
    io.le(g.pad_state);
    io.le(g.selected_slot);
    io.raw(g.pad_response, 8);
    io.le(g.pad_response_len);
    io.le(g.pad_response_idx);
    io.le(g.pad_cmd);
    io.raw(g.pad_in_config, SIO_PADS);
    for (int16_t& r : type_req) io.le(r);
    walk_card(io, g.mc, true);
    walk_card(io, g.mc_slots[0], false);
    walk_card(io, g.mc_slots[1], false);
    io.le(g.active_device);
    io.le(g_sio_timing_active);
    io.le(g.shift_active);
    io.le(g.shift_byte);
    io.le(g.shift_remaining);
    io.le(g.tx_buffered);
    io.le(g.tx_buffer);
    io.le(g.shift_ack_irq_en);
    io.le(g.tx_buffer_ack_irq_en);
    io.le(g.pending_ack);
    io.le(g.ack_remaining);
    io.le(g.pending_ack_irq_en);
    io.le(g.bus_owner);
    io.le(g.bus_byte_index);
    io.le(g.irq_pending);
    io.le(g.irq_countdown);
    io.le(g.ack_visible_reads);
    io.le(g.irq_source);
    io.le(g.irq_slot);
    io.le(g.irq_delay);
    io.le(g.irq_card_state);
    io.le(g.irq_byte_seq);
    io.raw(g.rumble_map, sizeof g.rumble_map);
    io.raw(g.rumble_small, SIO_PADS);
    io.raw(g.rumble_large, SIO_PADS);
    io.raw(g.jog_last, SIO_PADS);
    io.raw(g.jog_command, SIO_PADS);
    io.raw(g.mode_locked, SIO_PADS);
    io.raw(g.pad_analog_device, SIO_PADS);
}

constexpr uint32_t kLayoutFull = 613, kLayoutNoDevice = 603, kLayoutNoJog = 593, kLayoutNoRumble = 553;

}  // namespace

namespace sio {

void reply(uint8_t value, bool ack) {
    g.rx_data = value;
    g.stat |= kStatReady;
    if (ack) g.stat |= SIO_STAT_ACK;
}

int32_t port_latched_from_ctrl() { return (g.ctrl & SIO_CTRL_PORT2) ? 1 : 0; }

bool handoff_is_armed() { return s_diag.handoff_armed; }
void handoff_arm() { s_diag.handoff_armed = 1; }

void handoff_record(uint8_t kind, uint8_t byte) {
    SioCardHandoffEvent& e = s_diag.handoff[s_diag.handoff_idx];
    e.kind = kind;
    e.byte = byte;
    e.imask = uint16_t(i_mask & 0x7FF);
    e.last_store_pc = g_debug_last_store_pc;
    e.func = g_debug_current_func_addr;
    e.ctrl = g.ctrl;
    e.stat = g.stat;
    e.card_state = uint32_t(g.mc.state);
    e.cycle = psx_get_cycle_count();
    s_diag.handoff_idx = (s_diag.handoff_idx + 1) % kHandoffRing;
    s_diag.handoff_count++;
}

}  // namespace sio

extern "C" {

void sio_init(void) {
    psx_deadline_moved();
    g.tx_data = 0;
    g.rx_data = 0xFF;
    g.stat = SIO_STAT_TX_READY | SIO_STAT_TX_IDLE;
    g.mode = g.ctrl = g.baud = 0;
    g.active_device = sio::kNone;
    g.selected_slot = 0;
    cancel_pacing();
    clear_bus_owner();
    g.ack_visible_reads = 0;
    g.irq_pending = g.irq_countdown = 0;
    g.irq_source = g.irq_slot = g.irq_delay = g.irq_card_state = 0;
    g.irq_byte_seq = 0;
    g_sio_byte_seq = 0;  // machine state (a snapshot carries it): a session starts it at 0 as a process does
    g_sio_timing_active = 0;
    large_table_zero(&s_diag, sizeof s_diag);  // a session's traces and counters start empty
    if (!g.mtap_addr) g.mtap_addr = 1;  // kept across sessions like the multitap settings
    sio::pad_init();
    sio::mc_init();
    sio1_reset();
}

uint32_t sio_read(uint32_t address) {
    access();
    legacy_tick();
    switch (address) {
    case SIO_DATA: {
        const uint8_t v = g.rx_data;
        g.stat &= uint16_t(~SIO_STAT_RX_READY);
        if (g.active_device == sio::kCard && g.mc.state >= 10 && g.mc.state <= 12)
            card_data_writes_arm(v, g.mc.state, uint32_t(g.mc.data_idx) & 0xFF, g.mc_slot);
        return v;
    }
    case SIO_STAT: {
        const uint16_t v = g.stat;
        if (g.ack_visible_reads > 0 && --g.ack_visible_reads == 0) g.stat &= uint16_t(~SIO_STAT_ACK);
        return v;
    }
    case SIO_MODE: return g.mode;
    case SIO_CTRL: return g.ctrl;
    case SIO_BAUD: return g.baud;
    default: return address >= SIO1_BASE ? sio1_read(address) : 0;
    }
}

void sio_write(uint32_t address, uint32_t value) {
    access();
    switch (address) {
    case SIO_DATA: tx_write(uint8_t(value)); break;
    case SIO_MODE: g.mode = uint16_t(value & kModeWritable); break;
    case SIO_CTRL: ctrl_write(uint16_t(value)); break;
    case SIO_BAUD: g.baud = uint16_t(value); break;
    default:
        if (address >= SIO1_BASE) sio1_write(address, value);
        break;
    }
    legacy_tick();
}

void sio_advance(uint32_t cycles) {
    s_diag.advance_called++;
    if (g.irq_pending) psx_deadline_moved();  // that countdown moves on register reads, not with the clock
    if (!cycles || !g_sio_timing_active) return;
    s_diag.advance_with_work++;
    pace(cycles);
}

uint32_t sio_cycles_to_irq(uint32_t i_mask_value) {
    if (!(i_mask_value & (1u << kIrqLine))) return kNone;
    uint32_t best = kNone;
    const auto consider = [&](int32_t cycles) {
        if (cycles > 0 && uint32_t(cycles) < best) best = uint32_t(cycles);
    };
    if (g.irq_pending) consider(g.irq_countdown);
    if (g_sio_timing_active) {
        if (g.pending_ack) consider(g.ack_remaining);
        if (g.shift_active) consider(g.shift_remaining);
    }
    return best;
}

void sio_tick(int32_t cycles) {
    if (cycles > 0 && g_sio_timing_active) pace(uint32_t(cycles));
    legacy_tick();
}

void sio_tick_quantum(void) { sio_tick(64); }

// The clock and the interrupt controller reach the port through these.
[[maybe_unused]] static const bool s_links_registered = [] {
    const SerialPortLinks links{sio_cycles_to_irq, sio_advance, sio_card_protocol_active, &g_sio_byte_seq};
    serial_port_links_set(&links);
    return true;
}();

// ---- Snapshot ----

uint32_t sio_snapshot_bytes(void) { return SIO_SNAPSHOT_BYTES; }

void sio_snapshot_write(uint8_t* buffer) {
    int16_t type_req[SIO_PADS];
    for (int n = 0; n < SIO_PADS; ++n) type_req[n] = g.type_req[n] == 255 ? -1 : g.type_req[n];
    Writer w{buffer};
    walk(w, type_req);
}

int sio_snapshot_validate(const uint8_t* buffer, uint32_t length) {
    return buffer && (length == kLayoutFull || length == kLayoutNoDevice || length == kLayoutNoJog ||
                      length == kLayoutNoRumble);
}

// The machine snapshot writes and reads the port's section through this.
static const SnapshotSection k_snapshot_section{sio_snapshot_bytes, sio_snapshot_write, sio_snapshot_validate,
                                                sio_snapshot_read, "serial port: 613, 603, 593 or 553 bytes", nullptr,
                                                nullptr,           nullptr};
[[maybe_unused]] static const int s_snapshot_registered =
    snapshot_section_register(SNAPSHOT_SECTION_SIO, &k_snapshot_section);

int sio_snapshot_read(const uint8_t* buffer, uint32_t length) {
    psx_deadline_moved();
    if (!sio_snapshot_validate(buffer, length)) return 0;
    if (!g_psx_render_pass_active)
        for (int n = 0; n < SIO_PADS; ++n) sio::pad_history_reset(n);
    int16_t type_req[SIO_PADS];
    Reader r{buffer, length};
    walk(r, type_req);
    for (int n = 0; n < SIO_PADS; ++n) {  // kinds outside 0..3 from a damaged section become digital / no request
        g.type_req[n] = type_req[n] < 0 || type_req[n] > PAD_NEGCON ? 255 : uint8_t(type_req[n]);
        if (g.pad_kind[n] > PAD_NEGCON) g.pad_kind[n] = PAD_DIGITAL;
    }
    sio::pad_after_snapshot_read();
    g_sio_byte_seq = g.irq_byte_seq;
    if (length < kLayoutFull) {
        for (int n = 0; n < SIO_PADS; ++n) {
            if (length <= kLayoutNoRumble) {
                static const uint8_t kDefaultMap[6] = {0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF};
                g.rumble_small[n] = g.rumble_large[n] = 0;
                std::memcpy(g.rumble_map[n], kDefaultMap, 6);
            }
            if (length <= kLayoutNoJog) g.jog_last[n] = 0, g.jog_command[n] = 0;
            g.jog_strength[n] = 0;
            g.mode_locked[n] = 0;
            g.pad_analog_device[n] = g.pad_kind[n] == PAD_JOGCON ? PAD_JOGCON : PAD_ANALOG;
        }
    } else {
        for (int n = 0; n < SIO_PADS; ++n) {
            g.mode_locked[n] = g.mode_locked[n] != 0;
            if (g.pad_analog_device[n] != PAD_JOGCON) g.pad_analog_device[n] = PAD_ANALOG;
        }
    }
    return r.ok;
}

void sio_snapshot_section_ends(SioSnapshotSectionEnds* out) {
    if (out) *out = {10, 50, 487, 545, SIO_SNAPSHOT_BYTES};
}

// ---- Diagnostics ----

uint16_t sio_peek_stat(void) { return g.stat; }
uint16_t sio_peek_ctrl(void) { return g.ctrl; }
uint8_t sio_peek_rx_data(void) { return g.rx_data; }
int32_t sio_peek_ack_visible_reads(void) { return g.ack_visible_reads; }

void sio_get_freeze_diag(int32_t* pending, int32_t* countdown, uint16_t* stat, uint16_t* ctrl, int32_t* card_busy) {
    if (pending) *pending = g.irq_pending;
    if (countdown) *countdown = g.irq_countdown;
    if (stat) *stat = g.stat;
    if (ctrl) *ctrl = g.ctrl;
    if (card_busy) *card_busy = sio::mc_busy();
}

uint32_t sio_get_trace(const SioTraceEntry** buf_out, uint32_t* idx_out) {
    if (buf_out) *buf_out = s_diag.trace;
    if (idx_out) *idx_out = s_diag.trace_idx;
    return g_sio_byte_seq;
}

uint32_t sio_get_seq(void) { return g_sio_byte_seq; }

uint32_t sio_get_irq_ring(const SioIrqEvent** buf_out, uint32_t* idx_out) {
    if (buf_out) *buf_out = s_diag.irqs;
    if (idx_out) *idx_out = s_diag.irq_idx;
    return s_diag.irq_seq;
}

const SioCardHandoffEvent* sio_get_card_handoff(uint32_t* idx_out, uint32_t* count_out) {
    if (idx_out) *idx_out = s_diag.handoff_idx;
    if (count_out) *count_out = s_diag.handoff_count;
    return s_diag.handoff;
}

uint32_t sio_card_handoff_cap(void) { return kHandoffRing; }
int sio_card_handoff_armed(void) { return s_diag.handoff_armed; }

void sio_card_handoff_on_imask(uint32_t old_mask, uint32_t new_mask) {
    const uint32_t bit = 1u << kIrqLine;
    if (!s_diag.handoff_armed || !((old_mask ^ new_mask) & bit)) return;
    sio::handoff_record((new_mask & bit) ? 2 : 3, 0);
}

void sio_card_arm_audit_record(int device, uint16_t control, uint16_t status_before, uint16_t status_after, int armed,
                               uint32_t countdown) {
    if (device < 0 || device > 2) return;
    SioCardArmAudit& a = s_diag.audit[device];
    a.sync_exchanges++;
    if (armed) a.armed++;
    else if (!(status_after & SIO_STAT_ACK)) a.no_ack++;
    if (!armed && (status_after & SIO_STAT_ACK) && !(control & SIO_CTRL_ACK_IRQ)) a.ack_without_irq_enable++;
    a.ctrl = control;
    a.stat_before = status_before;
    a.stat_after = status_after;
    a.countdown = countdown;
}

void sio_get_card_arm_audit(uint32_t out[3][7]) {
    for (int d = 0; d < 3; ++d) {
        const SioCardArmAudit& a = s_diag.audit[d];
        const uint32_t v[7] = {a.sync_exchanges, a.armed, a.no_ack, a.ack_without_irq_enable, a.ctrl, a.stat_before,
                               a.stat_after};
        std::memcpy(out[d], v, sizeof v);
    }
}

uint32_t sio_get_card_arm_countdown_after(void) { return s_diag.audit[0].countdown; }

void sio_get_pace_state(SioPaceState* out) {
    if (!out) return;
    const int64_t v[16] = {1,
                           64,
                           g.shift_active,
                           g.shift_remaining,
                           g.tx_buffered,
                           g.pending_ack,
                           g.ack_remaining,
                           g.bus_owner,
                           g.bus_byte_index,
                           int64_t(s_diag.buffered),
                           int64_t(s_diag.dropped),
                           0,
                           int64_t(s_diag.promotions),
                           int64_t(s_diag.promotions_card),
                           int64_t(s_diag.pad_during_card_read),
                           0};
    std::memcpy(out->v, v, sizeof v);
}

void sio_get_burst_stats(void* out, uint32_t bytes) {
    if (out) std::memset(out, 0, bytes);
}

uint64_t sio_get_advance_called(void) { return s_diag.advance_called; }
uint64_t sio_get_advance_with_work(void) { return s_diag.advance_with_work; }
uint32_t sio_get_tx_writes(void) { return s_diag.tx_writes; }
uint32_t sio_get_tx_gated(void) { return s_diag.tx_gated; }
uint32_t sio_get_last_ctrl_on_tx(void) { return s_diag.last_ctrl_on_tx; }

}  // extern "C"
