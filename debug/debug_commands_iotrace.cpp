// The register and I/O trace commands: the saved-register trace with its search, and the I/O register read and
// write rings with the read ranges.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "debug/debug_json.h"
#include "debug/debug_server_internal.h"
#include "debug/io_traces.h"
#include "runtime/large_table.h"

namespace {
SregTraceRecord (&s_sreg)[kSregTraceSize] = large_table<SregTraceRecord[kSregTraceSize]>();
}  // namespace

IoTraceStores g_iotrace = [] {
    IoTraceStores stores;
    stores.sreg = s_sreg;
    return stores;
}();

namespace {

constexpr size_t kIoDumpMaxBytes = 128u << 20;
constexpr uint32_t kYieldFunctions[] = {0x800223E0u, 0x800171D4u, 0x8005B40Cu};

struct SregWindow {
    uint64_t total, available, oldest;
};

SregWindow sreg_window() {
    const uint64_t total = g_iotrace.sreg_count;
    const uint64_t available = total < kSregTraceSize ? total : kSregTraceSize;
    return SregWindow{total, available, total - available};
}

// The record of sequence seq, or null when its slot holds another one.
const SregTraceRecord* sreg_at(uint64_t seq) {
    const SregTraceRecord& r = g_iotrace.sreg[seq % kSregTraceSize];
    return r.seq == seq ? &r : nullptr;
}

void cmd_sreg_trace_stats(int id, const char*) {
    const SregWindow w = sreg_window();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"capacity\":%u}", id,
                          (unsigned long long)w.total, (unsigned long long)w.available, kSregTraceSize);
}

void cmd_sreg_trace_clear(int id, const char*) {
    const uint64_t used = g_iotrace.sreg_count < kSregTraceSize ? g_iotrace.sreg_count : kSregTraceSize;
    std::memset(g_iotrace.sreg, 0, sizeof(SregTraceRecord) * used);
    std::memset(g_iotrace.sreg_prev, 0, sizeof g_iotrace.sreg_prev);
    g_iotrace.sreg_count = 0;
    debug_reply_ok(id);
}

void cmd_sreg_trace_dump(int id, const char* request) {
    const SregWindow w = sreg_window();
    const int count = json_get_int_clamped(request, "count", 256, 1, 4096);
    const bool newest = json_get_int(request, "newest", 0) != 0;
    uint32_t tcb = 0, func_lo = 0, func_hi = 0xFFFFFFFFu;
    const bool has_tcb = debug_hex_arg(request, "tcb", &tcb);
    debug_hex_arg(request, "func_lo", &func_lo);
    debug_hex_arg(request, "func_hi", &func_hi);
    const uint64_t frame_lo = debug_u64_arg(request, "frame_lo", 0), frame_hi = debug_u64_arg(request, "frame_hi", 0xFFFFFFFFu);
    const bool filtered = has_tcb || func_lo != 0 || frame_lo != 0 || func_hi != 0xFFFFFFFFu || frame_hi != 0xFFFFFFFFu;
    char given[32];
    uint64_t start;
    if (json_get_str(request, "seq_lo", given, sizeof given)) {
        const uint64_t seq_lo = debug_u64_arg(request, "seq_lo", 0);
        start = seq_lo < w.oldest ? w.oldest : seq_lo;
        if (start > w.total) start = w.total;
    } else if (filtered || uint64_t(count) >= w.total) {
        start = w.oldest;
    } else {
        start = w.total - uint64_t(count) < w.oldest ? w.oldest : w.total - uint64_t(count);
    }
    DebugText text(size_t(count) * 1024 + 256);
    if (!text.ok()) return debug_reply_error(id, "oom");
    text.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"oldest_seq\":%llu,\"entries\":[", id,
             (unsigned long long)w.total, (unsigned long long)w.available, (unsigned long long)w.oldest);
    int emitted = 0;
    const uint64_t span = w.total - start;
    for (uint64_t i = 0; i < span && emitted < count && text.pos < size_t(count) * 1024 - 768; i++) {
        const SregTraceRecord* r = sreg_at(newest ? w.total - 1 - i : start + i);
        if (!r) continue;
        if (filtered && ((has_tcb && r->tcb != tcb) || r->func < func_lo || r->func >= func_hi || r->frame < frame_lo ||
                         r->frame > frame_hi))
            continue;
        text.add("%s{\"seq\":%llu,\"tcb\":\"0x%08X\",\"func\":\"0x%08X\",\"ra\":\"0x%08X\",\"sp\":\"0x%08X\",\"s0\":\"0x%08X\","
                 "\"s1\":\"0x%08X\",\"s2\":\"0x%08X\",\"s3\":\"0x%08X\",\"s4\":\"0x%08X\",\"s5\":\"0x%08X\",\"s6\":\"0x%08X\","
                 "\"s7\":\"0x%08X\",\"prev_s0\":\"0x%08X\",\"prev_s1\":\"0x%08X\",\"prev_s2\":\"0x%08X\",\"prev_s3\":\"0x%08X\","
                 "\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",",
                 emitted++ ? "," : "", (unsigned long long)r->seq, r->tcb, r->func, r->ra, r->sp, r->s0, r->s1, r->s2,
                 r->s3, r->s4, r->s5, r->s6, r->s7, r->prev_s0, r->prev_s1, r->prev_s2, r->prev_s3, r->a0, r->a1, r->a2,
                 r->a3);
        text.add("\"stk10\":\"0x%08X\",\"stk14\":\"0x%08X\",\"stk18\":\"0x%08X\",\"stk1c\":\"0x%08X\",\"stk20\":\"0x%08X\","
                 "\"stk28\":\"0x%08X\",\"stk40\":\"0x%08X\",\"task_ptr\":\"0x%08X\",\"task_state\":\"0x%08X\","
                 "\"task_mode\":\"0x%08X\",\"task_submode\":\"0x%08X\",\"frame\":%u,\"reason\":%u}",
                 r->stk10, r->stk14, r->stk18, r->stk1c, r->stk20, r->stk28, r->stk40, r->task_ptr, r->task_state,
                 r->task_mode, r->task_submode, r->frame, r->reason);
    }
    text.add("],\"emitted\":%d}", emitted);
    debug_server_send_line(text.buf.get());
}

bool is_yield_function(uint32_t func) {
    for (const uint32_t f : kYieldFunctions)
        if (func == f) return true;
    return false;
}

void cmd_sreg_trace_find(int id, const char* request) {
    const SregWindow w = sreg_window();
    if (w.total == 0)
        return debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"found\":false,\"total\":0,\"entries\":[]}", id), void();
    const int window = json_get_int_clamped(request, "window", 24, 0, 80);
    uint32_t tcb = 0;
    const bool has_tcb = debug_hex_arg(request, "tcb", &tcb);
    const uint64_t frame_lo = debug_u64_arg(request, "frame_lo", 0), frame_hi = debug_u64_arg(request, "frame_hi", 0xFFFFFFFFu);
    const bool zero = json_get_int(request, "zero", 1) != 0, yield_only = json_get_int(request, "yield_only", 1) != 0;
    const bool newest = json_get_int(request, "newest", 0) != 0;
    const size_t budget = size_t(2 * window + 1) * 640;
    DebugText text(budget + 512);
    if (!text.ok()) return debug_reply_error(id, "oom");
    const SregTraceRecord* match = nullptr;
    for (uint64_t i = 0; i < w.available && !match; i++) {
        const SregTraceRecord* r = sreg_at(newest ? w.total - 1 - i : w.oldest + i);
        if (!r || (has_tcb && r->tcb != tcb) || r->frame < frame_lo || r->frame > frame_hi) continue;
        if ((yield_only && !is_yield_function(r->func)) || (zero && (r->s0 || r->s1))) continue;
        match = r;
    }
    text.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"oldest_seq\":%llu,\"found\":%s", id,
             (unsigned long long)w.total, (unsigned long long)w.available, (unsigned long long)w.oldest,
             match ? "true" : "false");
    if (!match) {
        text.add(",\"entries\":[]}");
        return debug_server_send_line(text.buf.get()), void();
    }
    const uint64_t m = match->seq;
    text.add(",\"match_seq\":%llu,\"match_frame\":%u,\"entries\":[", (unsigned long long)m, match->frame);
    const uint64_t from = uint64_t(window) >= m || m - uint64_t(window) < w.oldest ? w.oldest : m - uint64_t(window);
    const uint64_t to = m + uint64_t(window) + 1 < w.total ? m + uint64_t(window) + 1 : w.total;
    int emitted = 0;
    for (uint64_t seq = from; seq < to && text.pos < budget - 128; seq++) {
        const SregTraceRecord* r = sreg_at(seq);
        if (!r || (has_tcb && r->tcb != tcb)) continue;
        text.add("%s{\"seq\":%llu,\"frame\":%u,\"tcb\":\"0x%08X\",\"func\":\"0x%08X\",\"ra\":\"0x%08X\",\"sp\":\"0x%08X\","
                 "\"s0\":\"0x%08X\",\"s1\":\"0x%08X\",\"s2\":\"0x%08X\",\"s3\":\"0x%08X\",\"prev_s0\":\"0x%08X\","
                 "\"prev_s1\":\"0x%08X\",\"stk10\":\"0x%08X\",\"stk14\":\"0x%08X\",\"stk18\":\"0x%08X\",\"stk1c\":\"0x%08X\","
                 "\"stk20\":\"0x%08X\",\"stk40\":\"0x%08X\",\"task_state\":\"0x%08X\",\"task_mode\":\"0x%08X\",\"reason\":%u}",
                 emitted++ ? "," : "", (unsigned long long)r->seq, r->frame, r->tcb, r->func, r->ra, r->sp, r->s0, r->s1,
                 r->s2, r->s3, r->prev_s0, r->prev_s1, r->stk10, r->stk14, r->stk18, r->stk1c, r->stk20, r->stk40,
                 r->task_state, r->task_mode, r->reason);
    }
    text.add("]}");
    debug_server_send_line(text.buf.get());
}

void cmd_rtrace_arm(int id, const char* request) {
    if (g_iotrace.read_range_count >= kIoReadRangeSlots) return debug_reply_error(id, "max ranges reached");
    uint32_t lo = 0, hi = 0;
    if (!debug_trace_range_args(id, request, &lo, &hi)) return;
    const uint32_t slot = g_iotrace.read_range_count++;
    g_iotrace.read_ranges[slot] = TraceRange{lo, hi};
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"slot\":%u,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\"}", id, slot, lo, hi);
}

void cmd_rtrace_ranges(int id, const char*) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"count\":%u,\"ranges\":[", id, g_iotrace.read_range_count);
    for (uint32_t i = 0; i < g_iotrace.read_range_count; i++) {
        if (i) debug_server_send_line(",");
        debug_server_send_fmt("{\"slot\":%u,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\"}", i, g_iotrace.read_ranges[i].lo,
                              g_iotrace.read_ranges[i].hi);
    }
    debug_server_send_line("]}");
}

void cmd_rtrace_stats(int id, const char*) {
    const uint64_t total = g_iotrace.read_count;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"capacity\":%u,\"oldest_seq\":%llu,\"newest_seq\":%llu,"
                          "\"ranges\":%u}",
                          id, (unsigned long long)total, kIoTraceSize,
                          (unsigned long long)(total >= kIoTraceSize ? total - kIoTraceSize : 0),
                          (unsigned long long)(total ? total - 1 : 0), g_iotrace.read_range_count);
}

void io_dump(int id, const char* request, const IoTraceRecord* ring, uint64_t total, uint32_t head, const char* missing) {
    if (!ring) return debug_reply_error(id, missing);
    uint32_t addr = 0;
    const bool has_addr = debug_hex_arg(request, "addr", &addr);
    const int frame_lo = json_get_int(request, "frame_lo", -1), frame_hi = json_get_int(request, "frame_hi", -1);
    const int count = json_get_int_clamped(request, "count", 65536, 1, int(kIoTraceSize));
    const bool newest = json_get_int(request, "newest", 0) != 0;
    size_t size = size_t(count) * 512 + 256;
    if (size > kIoDumpMaxBytes) size = kIoDumpMaxBytes;
    DebugText text(size);
    if (!text.ok()) return debug_reply_error(id, "oom");
    text.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%u,\"entries\":[", id, (unsigned long long)total,
             total < kIoTraceSize ? uint32_t(total) : kIoTraceSize);
    const uint32_t emitted = walk_slots(
        text, ring, kIoTraceSize, total, head, newest, count, size - 256,
        [&](const IoTraceRecord& r) {
            if (has_addr && r.addr != addr) return false;
            if (frame_lo >= 0 && int32_t(r.frame) < frame_lo) return false;
            return !(frame_hi >= 0 && int32_t(r.frame) > frame_hi);
        },
        [&](const IoTraceRecord& r) {
            text.add("{\"seq\":%llu,\"addr\":\"0x%08X\",\"val\":\"0x%08X\",\"func\":\"0x%08X\",\"pc\":\"0x%08X\","
                     "\"cpu_pc\":\"0x%08X\",\"ra\":\"0x%08X\",\"sp\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\","
                     "\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"sr\":\"0x%08X\",\"epc\":\"0x%08X\",\"i_stat\":\"0x%08X\","
                     "\"i_mask\":\"0x%08X\",\"frame\":%u,\"w\":%u}",
                     (unsigned long long)r.seq, r.addr, r.val, r.func, r.pc, r.cpu_pc, r.ra, r.sp, r.a0, r.a1, r.a2,
                     r.a3, r.sr, r.epc, r.i_stat, r.i_mask, r.frame, r.w);
        });
    text.add("],\"emitted\":%u}", emitted);
    debug_server_send_line(text.buf.get());
}

void cmd_rtrace_dump(int id, const char* request) {
    io_dump(id, request, g_iotrace.reads, g_iotrace.read_count, g_iotrace.read_head, "rtrace not initialized");
}

void cmd_mmio_dump(int id, const char* request) {
    io_dump(id, request, g_iotrace.writes, g_iotrace.write_count, g_iotrace.write_head, "mmio trace not initialized");
}

void clear_ring(IoTraceRecord* ring, uint64_t* count, uint32_t* head) {
    if (ring && *count) std::memset(ring, 0, sizeof(IoTraceRecord) * (*count < kIoTraceSize ? *count : kIoTraceSize));
    *count = 0;
    *head = 0;
}

void cmd_rtrace_clear(int id, const char*) {
    clear_ring(g_iotrace.reads, &g_iotrace.read_count, &g_iotrace.read_head);
    debug_reply_ok(id);
}

void cmd_mmio_clear(int id, const char*) {
    clear_ring(g_iotrace.writes, &g_iotrace.write_count, &g_iotrace.write_head);
    debug_reply_ok(id);
}

}  // namespace

void debug_iotrace_reset_at_start(void) {
    IoTraceStores& s = g_iotrace;
    if (!s.reads) s.reads = static_cast<IoTraceRecord*>(std::calloc(kIoTraceSize, sizeof(IoTraceRecord)));
    if (!s.writes) s.writes = static_cast<IoTraceRecord*>(std::calloc(kIoTraceSize, sizeof(IoTraceRecord)));
    clear_ring(s.reads, &s.read_count, &s.read_head);
    clear_ring(s.writes, &s.write_count, &s.write_head);
    s.read_ranges[0] = TraceRange{0x1F801800u, 0x1F801804u};  // CD-ROM registers
    s.read_ranges[1] = TraceRange{0x1F801070u, 0x1F801078u};  // interrupt status and mask
    s.read_range_count = 2;
}

const DebugCommand g_debug_iotrace_commands[] = {
    {"sreg_trace_dump", cmd_sreg_trace_dump},
    {"sreg_trace_find", cmd_sreg_trace_find},
    {"sreg_trace_stats", cmd_sreg_trace_stats},
    {"sreg_trace_clear", cmd_sreg_trace_clear},
    {"rtrace_arm", cmd_rtrace_arm},
    {"rtrace_ranges", cmd_rtrace_ranges},
    {"rtrace_stats", cmd_rtrace_stats},
    {"rtrace_dump", cmd_rtrace_dump},
    {"rtrace_clear", cmd_rtrace_clear},
    {"mmio_dump", cmd_mmio_dump},
    {"mmio_clear", cmd_mmio_clear},
    {nullptr, nullptr},
};
