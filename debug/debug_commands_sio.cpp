// Commands that follow the serial port (SIO0) and what travels over it: the byte trace, the port's interrupts, the
// memory-card transactions and hand-off events, the pacing model, the card images and the two card probes. Some
// answer a fixed empty reply: their data source does not exist in this machine, but tools rely on their format.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "debug/card_probes.h"
#include "debug/debug_json.h"
#include "debug/debug_server_internal.h"
#include "hw/sio/memcard.h"
#include "hw/sio/sio.h"

namespace {

constexpr uint32_t kCtrlRegRing = 65536;
constexpr uint32_t kCardMgrRing = 65536;

// Two traces with no producer in this machine: their rings are never allocated and their counts stay 0, so their
// dumps answer empty; every reader only touches a ring while its count is above 0.
struct SioCtrlRegEntry {
    uint64_t seq;
    uint32_t pc, func, value, byte_seq, cpu_pc, ra, sp, v0, v1, a0, a1, a2, a3, sr, epc, istat, imask;
    uint8_t width, in_exc, ctr;
};
struct CardMgrEntry {
    uint64_t seq;
    uint32_t func, ra, pc, a0, a1, a2, a3, v0, t0, t1, frame;
    uint32_t words[24];
    uint32_t rep;
    uint8_t src;
};
SioCtrlRegEntry* s_sio_ctrl_reg_trace;
uint64_t s_sio_ctrl_reg_trace_seq;
CardMgrEntry* s_card_mgr_trace;
uint64_t s_card_mgr_trace_seq;

uint32_t min_u32(uint32_t a, uint32_t b) { return a < b ? a : b; }

void cmd_card_buffer_dump(int id, const char* request) {
    const uint32_t slot = uint32_t(json_get_int(request, "slot", 0));
    const uint32_t offset = uint32_t(json_get_int(request, "offset", 0));
    int len = json_get_int(request, "len", 256);
    if (slot > 1) return debug_reply_error(id, "bad slot");
    if (offset > MEMCARD_IMAGE_BYTES) return debug_reply_error(id, "bad offset");
    if (len <= 0) return debug_reply_error(id, "bad len");
    uint32_t length = min_u32(uint32_t(len), MEMCARD_IMAGE_BYTES);
    length = min_u32(length, MEMCARD_IMAGE_BYTES - offset);
    std::unique_ptr<uint8_t[]> data(new (std::nothrow) uint8_t[length ? length : 1]);
    DebugText text(size_t(length) * 2 + 256);
    if (!data || !text.ok()) return debug_reply_error(id, "alloc failed");
    const uint32_t n = memcard_debug_read_buffer(int(slot), offset, length, data.get());
    if (n == 0) return debug_reply_error(id, "slot empty or read failed");
    text.add("{\"id\":%d,\"ok\":true,\"slot\":%u,\"offset\":%u,\"len\":%u,\"hex\":\"", id, slot, offset, n);
    for (uint32_t i = 0; i < n; i++) text.add("%02x", data[i]);
    text.add("\"}");
    debug_server_send_line(text.buf.get());
}

void cmd_sio_arm_audit(int id, const char*) {
    uint32_t audit[3][7];
    sio_get_card_arm_audit(audit);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"countdown_after_last_card\":%u,\"by_device\":{", id,
                          sio_get_card_arm_countdown_after());
    static const char* const kDevices[3] = {"card", "pad", "none"};
    for (int d = 0; d < 3; d++) {
        const uint32_t* a = audit[d];
        debug_server_send_fmt("%s\"%s\":{\"tx_total\":%u,\"armed\":%u,\"no_ack\":%u,\"no_ackirqen\":%u,"
                              "\"ctrl_last\":\"0x%04X\",\"stat_pre_last\":\"0x%04X\",\"stat_post_last\":\"0x%04X\"}",
                              d ? "," : "", kDevices[d], a[0], a[1], a[2], a[3], a[4], a[5], a[6]);
    }
    debug_server_send_line("}}\n");
}

void cmd_sio_burst_stats(int id, const char*) {
    uint32_t stats[9];
    sio_get_burst_stats(stats, sizeof stats);
    const uint32_t reason = stats[8];
    const char* reason_text = reason == 1 ? "idle" : reason == 2 ? "mode_clear" : reason == 3 ? "capped" : "n/a";
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"calls\":%u,\"iters_total\":%u,\"iter_max\":%u,\"break_idle\":%u,"
                          "\"break_mode_clear\":%u,\"break_capped\":%u,\"fires_in_burst\":%u,\"last_iters\":%u,"
                          "\"last_break_reason\":\"%s\"}\n",
                          id, stats[0], stats[1], stats[2], stats[3], stats[4], stats[5], stats[6], stats[7],
                          reason_text);
}

void cmd_pace_state(int id, const char*) {
    SioPaceState p;
    sio_get_pace_state(&p);
    const int64_t* v = p.v;
    const char* owner = v[7] == 0 ? "none" : v[7] == 1 ? "card" : v[7] == 2 ? "pad" : "unknown";
    const auto u = [](int64_t x) { return (unsigned long long)x; };
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"sio_model\":\"%s\",\"sio_quantum_cycles\":%llu,\"timing_active\":%d,"
                          "\"shift_active\":%llu,\"shift_remaining\":%llu,\"tx_buffered\":%llu,\"ack_active\":%llu,"
                          "\"ack_remaining\":%llu,\"bus_owner\":\"%s\",\"bus_byte_index\":%llu,"
                          "\"tx_writes_buffered\":%llu,\"tx_writes_dropped_busy\":%llu,"
                          "\"tx_writes_dropped_cross_device\":%llu,\"tx_buffer_promoted\":%llu,"
                          "\"tx_buffer_promoted_during_card\":%llu,\"pad_byte_processed_in_card_data\":%llu,"
                          "\"cross_device_pad_during_card\":%llu}\n",
                          id, v[0] ? "cycle_paced" : "access_legacy", u(v[1]), int(g_sio_timing_active), u(v[2]),
                          u(v[3]), u(v[4]), u(v[5]), u(v[6]), owner, u(v[8]), u(v[9]), u(v[10]), u(v[11]), u(v[12]),
                          u(v[13]), u(v[14]), u(v[15]));
}

// ---- sources this machine does not have: fixed empty replies ----

void cmd_chain_trace(int id, const char* request) {
    (void)json_get_int(request, "count", 200);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%d,\"entries\":[]}", id, 0ull, 0);
}

void cmd_sio_pc_trace(int id, const char*) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%d,\"entries\":[", id, 0ull, 0);
    debug_server_send_line("]}\n");
}

void cmd_sio_pc_window(int id, const char* request) {
    const int byte_seq = json_get_int(request, "byte_seq", -1);
    if (byte_seq < 0) return debug_reply_error(id, "missing byte_seq");
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%d,\"byte_seq\":%d,\"entries\":[", id,
                          0ull, 0, byte_seq);
    debug_server_send_line("],\"emitted\":0}\n");
}

void cmd_card_trace_dump(int id, const char* request) {
    const int count = json_get_int_clamped(request, "count", 200, 0, 65536);
    char scratch[32];
    const int filtered = json_get_str(request, "addr_lo", scratch, sizeof scratch) ||
                                 json_get_str(request, "addr_hi", scratch, sizeof scratch)
                             ? 1
                             : 0;
    DebugText text(size_t(2) << 20);
    if (!text.ok()) return debug_reply_error(id, "oom");
    text.add("{\"id\":%d,\"ok\":true,\"total\":%d,\"count\":%d,\"filtered\":%d,\"entries\":[]}\n", id, 0, count,
             filtered);
    debug_server_send_line(text.buf.get());
}

// ---- the byte trace ----

void send_trace_entry(const SioTraceEntry& e) {
    debug_server_send_fmt("{\"seq\":%u,\"tx\":\"0x%02X\",\"rx\":\"0x%02X\",\"mc_pre\":%u,\"mc_post\":%u,\"dev_pre\":%u,"
                          "\"dev_post\":%u,\"ctrl\":\"0x%04X\",\"func\":\"0x%08X\",\"abort\":%u,\"irq_cd\":%u,"
                          "\"in_exc\":%u,\"ctr\":%u,\"sr\":\"0x%08X\",\"slot0\":%u,\"slot1\":%u}",
                          e.seq, e.sent, e.answered, e.card_state_before, e.card_state_after, e.device_before,
                          e.device_after, unsigned(e.ctrl), e.func, e.abort, e.countdown, e.in_exception,
                          e.guest_probe, e.sr, e.slot_state[0], e.slot_state[1]);
}

// The newest `count` records of a ring with a write index, oldest first: the first record's slot and how many.
struct NewestWindow {
    uint32_t first, shown;
};
NewestWindow newest_window(uint32_t count, uint32_t total, uint32_t write_index, uint32_t capacity) {
    const uint32_t available = min_u32(total, capacity);
    const uint32_t shown = min_u32(count, available);
    return NewestWindow{(write_index + capacity - shown) % capacity, shown};
}

void cmd_sio_trace(int id, const char* request) {
    const int count = json_get_int_clamped(request, "count", 64, 1, 1048576);
    const SioTraceEntry* ring = nullptr;
    uint32_t idx = 0;
    const uint32_t total = sio_get_trace(&ring, &idx);
    const NewestWindow w = newest_window(uint32_t(count), total, idx, SIO_TRACE_RING);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%u,\"count\":%d,\"entries\":[", id, total, int(w.shown));
    for (uint32_t i = 0; i < w.shown; i++) {
        if (i) debug_server_send_line(",");
        send_trace_entry(ring[(w.first + i) % SIO_TRACE_RING]);
    }
    debug_server_send_line("]}\n");
}

void cmd_sio_trace_window(int id, const char* request) {
    const int key = json_get_int(request, "seq", -1);
    if (key < 0) return debug_reply_error(id, "missing seq");
    int before = json_get_int(request, "before", 8), after = json_get_int(request, "after", 16);
    before = before < 0 ? 0 : before;
    after = after < 0 ? 0 : after;
    const SioTraceEntry* ring = nullptr;
    const uint32_t total = sio_get_trace(&ring, nullptr);
    const uint32_t oldest = total > SIO_TRACE_RING ? total - SIO_TRACE_RING : 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%u,\"oldest\":%u,\"seq\":%d,\"entries\":[", id, total,
                          oldest, key);
    int emitted = 0;
    if (total > 0) {
        uint64_t first = key > before ? uint64_t(key - before) : oldest;
        if (first < oldest) first = oldest;
        uint64_t last = uint64_t(key) + uint64_t(after);
        if (last >= total) last = total - 1;
        for (uint64_t seq = first; seq <= last; seq++) {
            const SioTraceEntry& e = ring[seq % SIO_TRACE_RING];
            if (e.seq != uint32_t(seq)) continue;
            if (emitted) debug_server_send_line(",");
            send_trace_entry(e);
            emitted++;
        }
    }
    debug_server_send_fmt("],\"emitted\":%d}\n", emitted);
}

// ---- the control-register trace (no producer) ----

void send_ctrl_reg_entry(const SioCtrlRegEntry& e, bool first) {
    debug_server_send_fmt("%s{\"seq\":%llu,\"pc\":\"0x%08X\",\"func\":\"0x%08X\",\"value\":\"0x%08X\",\"byte_seq\":%u,"
                          "\"cpu_pc\":\"0x%08X\",\"ra\":\"0x%08X\",\"sp\":\"0x%08X\",\"v0\":\"0x%08X\",\"v1\":\"0x%08X\","
                          "\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"sr\":\"0x%08X\","
                          "\"epc\":\"0x%08X\",\"istat\":\"0x%08X\",\"imask\":\"0x%08X\",\"width\":%u,\"in_exc\":%u,"
                          "\"ctr\":%u}",
                          first ? "" : ",", (unsigned long long)e.seq, e.pc, e.func, e.value, e.byte_seq, e.cpu_pc,
                          e.ra, e.sp, e.v0, e.v1, e.a0, e.a1, e.a2, e.a3, e.sr, e.epc, e.istat, e.imask, e.width,
                          e.in_exc, e.ctr);
}

void cmd_sio_ctrl_reg_trace(int id, const char* request) {
    int count = json_get_int(request, "count", 200);
    count = count < 0 ? 0 : count > int(kCtrlRegRing) ? int(kCtrlRegRing) : count;
    const uint64_t total = s_sio_ctrl_reg_trace_seq;
    const uint64_t available = total < kCtrlRegRing ? total : kCtrlRegRing;
    const uint64_t shown = uint64_t(count) < available ? uint64_t(count) : available;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"entries\":[", id,
                          (unsigned long long)total, (unsigned long long)available);
    for (uint64_t seq = total - shown; seq < total; seq++)
        send_ctrl_reg_entry(s_sio_ctrl_reg_trace[seq % kCtrlRegRing], seq == total - shown);
    debug_server_send_line("]}\n");
}

// The [key - before, key + after] window of a byte sequence number; negative bounds count as 0.
struct ByteSeqWindow {
    uint64_t lo, hi;
};
ByteSeqWindow byte_seq_window(int key, const char* request) {
    int before = json_get_int(request, "before", 8), after = json_get_int(request, "after", 16);
    before = before < 0 ? 0 : before;
    after = after < 0 ? 0 : after;
    return ByteSeqWindow{before >= key ? 0u : uint64_t(key - before), uint64_t(key) + uint64_t(after)};
}

void cmd_sio_ctrl_reg_window(int id, const char* request) {
    const int key = json_get_int(request, "byte_seq", -1);
    if (key < 0) return debug_reply_error(id, "missing byte_seq");
    const ByteSeqWindow w = byte_seq_window(key, request);
    const uint64_t total = s_sio_ctrl_reg_trace_seq;
    const uint64_t available = total < kCtrlRegRing ? total : kCtrlRegRing;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"byte_seq\":%d,\"entries\":[",
                          id, (unsigned long long)total, (unsigned long long)available, key);
    int emitted = 0;
    for (uint64_t seq = total - available; seq < total; seq++) {
        const SioCtrlRegEntry& e = s_sio_ctrl_reg_trace[seq % kCtrlRegRing];
        if (e.byte_seq < w.lo || e.byte_seq > w.hi) continue;
        send_ctrl_reg_entry(e, emitted++ == 0);
    }
    debug_server_send_fmt("],\"emitted\":%d}\n", emitted);
}

void cmd_sio_ctrl_reg_clear(int id, const char*) {
    if (s_sio_ctrl_reg_trace) std::memset(s_sio_ctrl_reg_trace, 0, sizeof(SioCtrlRegEntry) * kCtrlRegRing);
    s_sio_ctrl_reg_trace_seq = 0;
    debug_reply_ok(id);
}

// ---- card transactions ----

const char* txn_end_reason(uint8_t code) {
    static const char* const kNames[] = {"open",          "success",        "abort_reselect", "abort_reset",
                                         "abort_slot",    "abort_bad_cmd",  "abort_other"};
    return code <= 6 ? kNames[code] : "unknown";
}

void send_txn(const SioCardTxn& t, bool live) {
    debug_server_send_fmt("{\"txn_seq\":%u,\"slot\":%u,\"cmd\":\"0x%02X\",\"sector\":\"0x%04X\",\"bytes\":%u,\"acks\":%u,"
                          "\"start_byte_seq\":%u,\"end_byte_seq\":%u,\"start_func\":\"0x%08X\",\"end_func\":\"0x%08X\","
                          "\"end_reason\":\"%s\",\"terminal_state\":%u,\"live\":%s,\"tx\":[",
                          t.seq, t.slot, t.cmd, unsigned(uint16_t(t.sector)), unsigned(t.bytes), unsigned(t.ack_probes),
                          t.byte_seq_start, t.byte_seq_last, t.func_start, t.func_end, txn_end_reason(t.end_reason),
                          t.end_state, live ? "true" : "false");
    const unsigned n = t.bytes < 256 ? t.bytes : 256;
    for (unsigned i = 0; i < n; i++) {
        if (i) debug_server_send_line(",");
        debug_server_send_fmt("\"0x%02X\"", t.sent[i]);
    }
    debug_server_send_line("],\"rx\":[");
    for (unsigned i = 0; i < n; i++) {
        if (i) debug_server_send_line(",");
        debug_server_send_fmt("\"0x%02X\"", t.answered[i]);
    }
    debug_server_send_line("]}");
}

void cmd_card_txn_dump(int id, const char* request) {
    const int count = json_get_int_clamped(request, "count", 16, 1, 65536);
    const int slot = json_get_int(request, "slot", -1);
    const SioCardTxn* ring = nullptr;
    uint32_t idx = 0;
    int32_t open = 0;
    const uint32_t total = sio_get_card_txns(&ring, &idx, &open);
    const SioCardTxn* live = sio_get_card_txn_live();
    const NewestWindow w = newest_window(uint32_t(count), total, idx, SIO_TXN_RING);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total_closed\":%u,\"open\":%s,\"slot_filter\":%d,\"count\":%d,"
                          "\"entries\":[",
                          id, total, live ? "true" : "false", slot, int(w.shown));
    int emitted = 0;
    const auto emit = [&](const SioCardTxn& t, bool is_live) {
        if (slot >= 0 && t.slot != slot) return;
        if (emitted++) debug_server_send_line(",");
        send_txn(t, is_live);
    };
    for (uint32_t i = 0; i < w.shown; i++) emit(ring[(w.first + i) % SIO_TXN_RING], false);
    if (live) emit(*live, true);
    debug_server_send_fmt("],\"emitted\":%d}\n", emitted);
}

// ---- the card probes ----

void cmd_card_read_summary(int id, const char*) {
    const CardReadSummaryEntry* entries = nullptr;
    const uint32_t count = card_read_summary_get(&entries);
    DebugText text(16384);
    if (!text.ok()) return debug_reply_error(id, "oom");
    text.add("{\"id\":%d,\"ok\":true,\"count\":%u,\"cap\":%d,\"entries\":[", id, count, int(kCardReadSummaryCap));
    for (uint32_t i = 0; i < count && text.pos <= 15871; i++) {
        const CardReadSummaryEntry& e = entries[i];
        char peek[33];
        for (int b = 0; b < 16; b++) std::snprintf(peek + 2 * b, 3, "%02X", e.data_peek[b]);
        text.add("%s{\"seq\":%llu,\"cyc\":%llu,\"slot\":%u,\"cmd\":\"0x%02X\",\"sector\":%u,\"checksum\":\"0x%02X\","
                 "\"data_idx\":%u,\"current_func\":\"0x%08X\",\"last_store_pc\":\"0x%08X\",\"dest_ram\":\"0x%08X\","
                 "\"data_peek\":\"%s\"}",
                 i ? "," : "", (unsigned long long)e.seq, (unsigned long long)e.cyc, e.slot, e.cmd, e.sector,
                 e.checksum, e.data_idx, e.current_func, e.last_store_pc, e.dest_ram, peek);
    }
    text.add("]}");
    debug_server_send_line(text.buf.get());
}

void cmd_card_read_summary_reset(int id, const char*) {
    card_read_summary_reset();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true}\n", id);
}

void cmd_card_data_writes(int id, const char* request) {
    const int count = json_get_int_clamped(request, "count", 256, 1, int(kCardDataWriteRing));
    const CardDataWriteEntry* ring = nullptr;
    uint64_t total = 0;
    uint32_t head = 0;
    const uint32_t available = card_data_writes_get(&ring, &total, &head);
    const NewestWindow w = newest_window(uint32_t(count), available, head, kCardDataWriteRing);
    DebugText text(65536);
    if (!text.ok()) return debug_reply_error(id, "oom");
    text.add("{\"id\":%d,\"ok\":true,\"total_seq\":%llu,\"avail\":%u,\"count\":%d,\"entries\":[", id,
             (unsigned long long)total, available, int(w.shown));
    for (uint32_t i = 0; i < w.shown && text.pos < 65024; i++) {
        const CardDataWriteEntry& e = ring[(w.first + i) % kCardDataWriteRing];
        text.add("%s{\"seq\":%llu,\"cyc\":%llu,\"addr\":\"0x%08X\",\"value\":\"0x%08X\",\"width\":%u,\"mc_state\":%u,"
                 "\"mc_idx\":%u,\"slot\":%u,\"store_pc\":\"0x%08X\",\"func\":\"0x%08X\"}",
                 i ? "," : "", (unsigned long long)e.seq, (unsigned long long)e.cyc, e.addr, e.value, e.width,
                 e.mc_state, e.mc_idx, e.slot, e.store_pc, e.func);
    }
    text.add("]}");
    debug_server_send_line(text.buf.get());
}

void cmd_card_data_writes_reset(int id, const char*) {
    card_data_writes_reset();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true}\n", id);
}

// ---- interrupt events and hand-off ----

void send_irq_event(const SioIrqEvent& e) {
    const char* src = e.source == 1 ? "card" : e.source == 2 ? "pad" : "unknown";
    debug_server_send_fmt("{\"seq\":%u,\"src\":\"%s\",\"slot\":%u,\"delay\":%u,\"byte_seq\":%u,\"mc_state\":%u,"
                          "\"active_device\":%u,\"ctrl\":\"0x%04X\",\"func\":\"0x%08X\",\"counter_7514\":%u,"
                          "\"i_stat_before\":\"0x%08X\",\"i_stat_after\":\"0x%08X\"}",
                          e.seq, src, e.slot, e.delay, e.byte_seq, e.card_state, e.device, e.ctrl, e.func,
                          e.guest_probe, e.istat_before, e.istat_after);
}

void cmd_sio_irq_dump(int id, const char* request) {
    const int count = json_get_int_clamped(request, "count", 64, 1, 1048576);
    const int src = json_get_int(request, "src", -1);
    const SioIrqEvent* ring = nullptr;
    uint32_t idx = 0;
    const uint32_t total = sio_get_irq_ring(&ring, &idx);
    const NewestWindow w = newest_window(uint32_t(count), total, idx, SIO_IRQ_RING);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%u,\"shown\":%d,\"src_filter\":%d,\"entries\":[", id, total,
                          int(w.shown), src);
    int emitted = 0;
    for (uint32_t i = 0; i < w.shown; i++) {
        const SioIrqEvent& e = ring[(w.first + i) % SIO_IRQ_RING];
        if (src >= 0 && e.source != src) continue;
        if (emitted++) debug_server_send_line(",");
        send_irq_event(e);
    }
    debug_server_send_fmt("],\"emitted\":%d}\n", emitted);
}

void cmd_sio_irq_window(int id, const char* request) {
    const int key = json_get_int(request, "byte_seq", -1);
    if (key < 0) return debug_reply_error(id, "missing byte_seq");
    const ByteSeqWindow w = byte_seq_window(key, request);
    const int src = json_get_int(request, "src", -1);
    const SioIrqEvent* ring = nullptr;
    uint32_t idx = 0;
    const uint32_t total = sio_get_irq_ring(&ring, &idx);
    const uint32_t available = min_u32(total, SIO_IRQ_RING);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%u,\"available\":%u,\"byte_seq\":%d,\"src_filter\":%d,"
                          "\"entries\":[",
                          id, total, available, key, src);
    int emitted = 0;
    const uint32_t first = (idx + SIO_IRQ_RING - available) % SIO_IRQ_RING;
    for (uint32_t i = 0; i < available; i++) {
        const SioIrqEvent& e = ring[(first + i) % SIO_IRQ_RING];
        if (e.byte_seq < w.lo || e.byte_seq > w.hi || (src >= 0 && e.source != src)) continue;
        if (emitted++) debug_server_send_line(",");
        send_irq_event(e);
    }
    debug_server_send_fmt("],\"emitted\":%d}\n", emitted);
}

void cmd_card_handoff(int id, const char* request) {
    int count = json_get_int(request, "count", 64);
    const uint32_t cap = sio_card_handoff_cap();
    uint32_t idx = 0, held = 0;
    const SioCardHandoffEvent* ring = sio_get_card_handoff(&idx, &held);
    const uint32_t shown = count <= 0 ? 0 : min_u32(min_u32(uint32_t(count), cap), min_u32(held, cap));
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed\":%d,\"total\":%d,\"count\":%d,\"entries\":[", id,
                          sio_card_handoff_armed(), int(held), int(shown));
    static const char* const kKinds[] = {"?", "probe_abort", "b7_set", "b7_clear", "tx", "card_ack"};
    for (uint32_t i = 0; i < shown; i++) {
        const SioCardHandoffEvent& e = ring[(idx + cap - shown + i) % cap];
        if (i) debug_server_send_line(",");
        debug_server_send_fmt("{\"kind\":\"%s\",\"byte\":\"0x%02X\",\"imask\":\"0x%03X\",\"pc\":\"0x%08X\","
                              "\"func\":\"0x%08X\",\"ctrl\":\"0x%04X\",\"stat\":\"0x%04X\",\"card_state\":%u,\"cyc\":%llu}",
                              e.kind <= 5 ? kKinds[e.kind] : "?", e.byte, unsigned(e.imask), e.last_store_pc, e.func,
                              e.ctrl, e.stat, e.card_state, (unsigned long long)e.cycle);
    }
    debug_server_send_line("]}\n");
}

// ---- the card-manager trace (no producer) ----

void cmd_card_mgr_trace(int id, const char* request) {
    const int count = json_get_int_clamped(request, "count", 256, 1, int(kCardMgrRing));
    const int before = json_get_int(request, "before", -1);
    const bool newest = json_get_int(request, "newest", 0) != 0;
    const uint64_t total = s_card_mgr_trace_seq;
    const uint64_t oldest = total > kCardMgrRing ? total - kCardMgrRing : 0;
    uint64_t upper = before < 0 || uint64_t(before) > total ? total : uint64_t(before);
    if (upper < oldest) upper = oldest;
    const uint64_t n = upper - oldest < uint64_t(count) ? upper - oldest : uint64_t(count);
    const size_t size = size_t(n) * 688 + 256;
    DebugText text(size);
    if (!text.ok()) return debug_reply_error(id, "oom");
    text.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"oldest\":%llu,\"entries\":[", id, (unsigned long long)total,
             (unsigned long long)oldest);
    static const char* const kWordKeys[24] = {"s9f20", "s9f24", "s9f28", "s9f2c", "s9f30", "s9f34", "s7258", "s725c",
                                              "s7264", "s74bc", "s7500", "s7504", "s7508", "s750c", "s7510", "s7514",
                                              "s7518", "s751c", "s7520", "s7528", "s752c", "s7558", "s7568", "s756c"};
    int emitted = 0;
    for (uint64_t i = 0; i < n && size - text.pos >= 688; i++) {
        const uint64_t seq = newest ? upper - 1 - i : upper - n + i;
        const CardMgrEntry& e = s_card_mgr_trace[seq % kCardMgrRing];
        if (e.seq != seq) continue;
        text.add("%s{\"seq\":%llu,\"src\":%u,\"rep\":%u,\"frame\":%u,\"func\":\"0x%08X\",\"pc\":\"0x%08X\","
                 "\"ra\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\","
                 "\"v0\":\"0x%08X\",\"t0\":\"0x%08X\",\"t1\":\"0x%08X\"",
                 emitted++ ? "," : "", (unsigned long long)e.seq, e.src, e.rep, e.frame, e.func, e.pc, e.ra, e.a0,
                 e.a1, e.a2, e.a3, e.v0, e.t0, e.t1);
        for (int k = 0; k < 24; k++) text.add(",\"%s\":\"0x%08X\"", kWordKeys[k], e.words[k]);
        text.add("}");
    }
    text.add("]}");
    debug_server_send_line(text.buf.get());
}

void cmd_card_mgr_clear(int id, const char*) {
    s_card_mgr_trace_seq = 0;
    if (s_card_mgr_trace) std::memset(s_card_mgr_trace, 0, sizeof(CardMgrEntry) * kCardMgrRing);
    debug_reply_ok(id);
}

}  // namespace

const DebugCommand g_debug_sio_commands[] = {
    {"card_buffer_dump", cmd_card_buffer_dump},
    {"sio_arm_audit", cmd_sio_arm_audit},
    {"sio_burst_stats", cmd_sio_burst_stats},
    {"pace_state", cmd_pace_state},
    {"chain_trace", cmd_chain_trace},
    {"sio_trace", cmd_sio_trace},
    {"sio_trace_window", cmd_sio_trace_window},
    {"sio_pc_trace", cmd_sio_pc_trace},
    {"sio_pc_window", cmd_sio_pc_window},
    {"sio_ctrl_reg_trace", cmd_sio_ctrl_reg_trace},
    {"sio_ctrl_reg_window", cmd_sio_ctrl_reg_window},
    {"sio_ctrl_reg_clear", cmd_sio_ctrl_reg_clear},
    {"card_trace_dump", cmd_card_trace_dump},
    {"card_txn_dump", cmd_card_txn_dump},
    {"card_read_summary", cmd_card_read_summary},
    {"card_read_summary_reset", cmd_card_read_summary_reset},
    {"card_data_writes", cmd_card_data_writes},
    {"card_data_writes_reset", cmd_card_data_writes_reset},
    {"sio_irq_dump", cmd_sio_irq_dump},
    {"sio_irq_window", cmd_sio_irq_window},
    {"card_handoff", cmd_card_handoff},
    {"card_mgr_trace", cmd_card_mgr_trace},
    {"card_mgr_clear", cmd_card_mgr_clear},
    {nullptr, nullptr},
};
