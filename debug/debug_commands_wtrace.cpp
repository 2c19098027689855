// The write-trace commands: the range table, and dumps, statistics and resets of the write ring, the boot write store,
// the all-writes ring, the transition ring and the call focus ring; the range-list parsers.
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "debug/debug_json.h"
#include "debug/debug_server_internal.h"
#include "debug/write_traces.h"

WriteTraceStores g_wtrace;

namespace {

constexpr uint32_t kPhysMask = 0x1FFFFFFFu;

constexpr TraceRange kPresetRanges[] = {
    {0x79EB0, 0x79EC0},   {0x79DF0, 0x79E04},   {0xE044, 0xE054},   {0x66940, 0x66954}, {0x1B6810, 0x1B6830},
    {0x7514, 0x7518},     {0x7528, 0x7530},     {0x755A, 0x755C},   {0x7520, 0x7524},   {0x74A4, 0x74A8},
    {0x75C0, 0x75C8},     {0x74B8, 0x74C0},     {0x72F0, 0x72F4},   {0xB9D0, 0xB9F0},   {0x66BC0, 0x66BD0},
    {0x97420, 0x97430},   {0xB4E2C, 0xB4E40},   {0xB4E50, 0xB4E68}, {0xB4ECC, 0xB4ED4}, {0xE3880, 0xE3888},
    {0x13AF50, 0x13AF60}, {0x7260, 0x7270},
};

template <typename T>
void allocate(T*& store, uint32_t records) {
    if (!store) store = static_cast<T*>(std::calloc(records, sizeof(T)));
}

// Zeroes the slots a store used: the first count of them until it wrapped, all of them after.
template <typename T>
void clear_used(T* store, uint64_t count, uint32_t capacity) {
    if (store && count) std::memset(store, 0, sizeof(T) * (count < capacity ? count : capacity));
}

// A hexadecimal address argument masked to 29 bits; def when absent.
uint32_t phys_arg(const char* request, const char* key, uint32_t def) {
    uint32_t value = def;
    return debug_hex_arg(request, key, &value) ? value & kPhysMask : def;
}

const char* bool_text(bool b) { return b ? "true" : "false"; }

// ---- Range table ----

}  // namespace

bool debug_trace_range_args(int id, const char* request, uint32_t* lo, uint32_t* hi) {
    if (!debug_hex_arg(request, "lo", lo)) return debug_reply_error(id, "missing lo"), false;
    if (!debug_hex_arg(request, "hi", hi)) return debug_reply_error(id, "missing hi"), false;
    *lo &= kPhysMask;
    *hi &= kPhysMask;
    return true;
}

namespace {

void cmd_wtrace_add(int id, const char* request) {
    if (g_wtrace.range_count >= kWriteRangeSlots) return debug_reply_error(id, "max ranges reached (8)");
    uint32_t lo = 0, hi = 0;
    if (!debug_trace_range_args(id, request, &lo, &hi)) return;
    const uint32_t slot = g_wtrace.range_count++;
    g_wtrace.ranges[slot] = TraceRange{lo, hi};
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"slot\":%u,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\"}", id, slot, lo, hi);
}

void cmd_wtrace_range(int id, const char* request) {
    uint32_t lo = 0, hi = 0;
    if (!debug_trace_range_args(id, request, &lo, &hi)) return;
    g_wtrace.ranges[0] = TraceRange{lo, hi};
    g_wtrace.range_count = lo != hi ? 1 : 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\"}", id, lo, hi);
}

void cmd_wtrace_del(int id, const char* request) {
    const int slot = json_get_int(request, "slot", -1);
    if (slot < 0 || uint32_t(slot) >= g_wtrace.range_count) return debug_reply_error(id, "invalid slot");
    std::memmove(&g_wtrace.ranges[slot], &g_wtrace.ranges[slot + 1],
                 sizeof(TraceRange) * (g_wtrace.range_count - uint32_t(slot) - 1));
    g_wtrace.range_count--;
    debug_reply_ok(id);
}

void cmd_wtrace_disarm_all(int id, const char*) {
    g_wtrace.range_count = 0;
    debug_reply_ok(id);
}

void cmd_wtrace_ranges(int id, const char*) {
    DebugText text(4096);  // room for a full table
    if (!text.ok()) return debug_reply_error(id, "oom");
    text.add("{\"id\":%d,\"ok\":true,\"count\":%u,\"ranges\":[", id, g_wtrace.range_count);
    for (uint32_t i = 0; i < g_wtrace.range_count && text.pos < text.size - 64; i++)
        text.add("%s{\"slot\":%u,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\"}", i ? "," : "", i, g_wtrace.ranges[i].lo,
                 g_wtrace.ranges[i].hi);
    text.add("]}");
    debug_server_send_line(text.buf.get());
}

// ---- Stores ----

void stats_reply(int id, uint64_t total, uint32_t capacity, const char* tail) {
    const uint64_t oldest = total >= capacity ? total - capacity : 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"capacity\":%u,\"oldest_seq\":%llu,\"newest_seq\":%llu%s}",
                          id, (unsigned long long)total, capacity, (unsigned long long)oldest,
                          (unsigned long long)(total ? total - 1 : 0), tail);
}

void cmd_wtrace_stats(int id, const char*) {
    char tail[40];
    std::snprintf(tail, sizeof tail, ",\"ranges\":%u", g_wtrace.range_count);
    stats_reply(id, g_wtrace.ring_count, kWriteRingSize, tail);
}

void cmd_wtrace_all_stats(int id, const char*) { stats_reply(id, g_wtrace.all_count, kWriteAllRingSize, ""); }

void cmd_call_focus_stats(int id, const char*) { stats_reply(id, g_wtrace.focus_count, kCallFocusRingSize, ""); }

void cmd_wtrace_trans_stats(int id, const char*) {
    char error[200], tail[320];
    json_escape_string(error, sizeof error, g_wtrace.env_error);
    std::snprintf(tail, sizeof tail, ",\"ranges\":%u,\"env_ranges\":%u,\"env_error\":\"%s\"", g_wtrace.trans_ranges,
                  g_wtrace.env_ranges, error);
    stats_reply(id, g_wtrace.trans_count, kTransitionRingSize, tail);
}

void cmd_wtrace_boot_stats(int id, const char*) {
    char error[200];
    json_escape_string(error, sizeof error, g_wtrace.env_error);
    const uint64_t total = g_wtrace.boot_total;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"stored\":%u,\"capacity\":%u,\"newest_seq\":%llu,"
                          "\"ranges\":%u,\"full\":%s,\"env_ranges\":%u,\"env_error\":\"%s\"}",
                          id, (unsigned long long)total, g_wtrace.boot_stored, kBootWriteCapacity,
                          (unsigned long long)(total ? total - 1 : 0), g_wtrace.boot_ranges,
                          bool_text(g_wtrace.boot_stored >= kBootWriteCapacity), g_wtrace.env_ranges, error);
}

void cmd_wtrace_reset(int id, const char*) {
    clear_used(g_wtrace.ring, g_wtrace.ring_count, kWriteRingSize);
    g_wtrace.ring_count = 0;
    g_wtrace.ring_head = 0;
    debug_reply_ok(id);
}

void cmd_wtrace_boot_reset(int id, const char*) {
    clear_used(g_wtrace.boot, g_wtrace.boot_stored, kBootWriteCapacity);
    g_wtrace.boot_total = 0;
    g_wtrace.boot_stored = 0;
    debug_reply_ok(id);
}

void cmd_wtrace_all_reset(int id, const char*) {
    clear_used(g_wtrace.all, g_wtrace.all_count, kWriteAllRingSize);
    g_wtrace.all_count = 0;
    g_wtrace.all_head = 0;
    debug_reply_ok(id);
}

void cmd_wtrace_trans_reset(int id, const char*) {
    // The ring is indexed by sequence modulo its size: the used slots are the first ones until it wrapped.
    clear_used(g_wtrace.trans, g_wtrace.trans_count, kTransitionRingSize);
    g_wtrace.trans_count = 0;
    debug_reply_ok(id);
}

void cmd_call_focus_reset(int id, const char*) {
    clear_used(g_wtrace.focus, g_wtrace.focus_count, kCallFocusRingSize);
    g_wtrace.focus_count = 0;
    debug_reply_ok(id);
}

struct AddrFilter {
    uint32_t lo, hi;
    explicit AddrFilter(const char* request)
        : lo(phys_arg(request, "addr_lo", 0)), hi(phys_arg(request, "addr_hi", 0xFFFFFFFFu)) {}
    bool pass(uint32_t a) const { return a >= lo && a < hi; }
};

void put_write(DebugText& t, const WriteTraceRecord& r, bool full) {
    t.add("{\"seq\":%llu,\"addr\":\"0x%08X\",\"old\":\"0x%08X\",\"new\":\"0x%08X\",\"ra\":\"0x%08X\",\"func\":\"0x%08X\","
          "\"pc\":\"0x%08X\",\"cpu_pc\":\"0x%08X\",\"sp\":\"0x%08X\",\"v0\":\"0x%08X\",\"v1\":\"0x%08X\",\"a0\":\"0x%08X\","
          "\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"t0\":\"0x%08X\",\"t1\":\"0x%08X\",",
          (unsigned long long)r.seq, r.addr, r.old, r.new_value, r.ra, r.func, r.pc, r.cpu_pc, r.sp, r.v0, r.v1, r.a0,
          r.a1, r.a2, r.a3, r.t0, r.t1);
    if (full)
        t.add("\"s0\":\"0x%08X\",\"s1\":\"0x%08X\",\"s2\":\"0x%08X\",\"s3\":\"0x%08X\",\"s4\":\"0x%08X\",\"s5\":\"0x%08X\","
              "\"frame\":%u,\"w\":%u,\"dma_ch\":%d}",
              r.s0, r.s1, r.s2, r.s3, r.s4, r.s5, r.frame, r.w, r.dma_ch);
    else
        t.add("\"frame\":%u,\"w\":%u}", r.frame, r.w);
}

void cmd_wtrace_dump(int id, const char* request) {
    if (!g_wtrace.ring) return debug_reply_error(id, "trace not initialized");
    const AddrFilter addr(request);
    uint32_t pc_lo_given = 0, pc_hi_given = 0xFFFFFFFFu;
    const bool has_lo = debug_hex_arg(request, "pc_lo", &pc_lo_given);
    const bool has_hi = debug_hex_arg(request, "pc_hi", &pc_hi_given);
    const bool pc_filter = has_lo || has_hi;
    const uint32_t pc_lo = has_lo ? pc_lo_given & kPhysMask : 0, pc_hi = has_hi ? pc_hi_given & kPhysMask : 0x20000000u;
    const int frame_lo = json_get_int(request, "frame_lo", -1), frame_hi = json_get_int(request, "frame_hi", -1);
    const int count = json_get_int_clamped(request, "count", 256, 1, 2048);
    const bool newest = json_get_int(request, "newest", 0) != 0;
    DebugText text(size_t(count) * 512 + 256);
    if (!text.ok()) return debug_reply_error(id, "oom");
    const uint64_t total = g_wtrace.ring_count;
    text.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%u,\"pc_lo\":\"0x%08X\",\"pc_hi\":\"0x%08X\",\"entries\":[",
             id, (unsigned long long)total, total < kWriteRingSize ? uint32_t(total) : kWriteRingSize, pc_lo_given,
             pc_hi_given);
    const uint32_t emitted = walk_slots(
        text, g_wtrace.ring, kWriteRingSize, total, g_wtrace.ring_head, newest, count, size_t(count) * 512,
        [&](const WriteTraceRecord& r) {
            if (!addr.pass(r.addr)) return false;
            if (pc_filter && (r.pc == 0 || (r.pc & kPhysMask) < pc_lo || (r.pc & kPhysMask) >= pc_hi)) return false;
            if (frame_lo >= 0 && int32_t(r.frame) < frame_lo) return false;
            return !(frame_hi >= 0 && int32_t(r.frame) > frame_hi);
        },
        [&](const WriteTraceRecord& r) { put_write(text, r, true); });
    text.add("],\"emitted\":%u}", emitted);
    debug_server_send_line(text.buf.get());
}

void cmd_wtrace_all_dump(int id, const char* request) {
    if (!g_wtrace.all) return debug_reply_error(id, "wtrace_all not initialized");
    const AddrFilter addr(request);
    const int count = json_get_int_clamped(request, "count", 256, 1, 2048);
    const bool newest = json_get_int(request, "newest", 0) != 0;
    DebugText text(size_t(count) * 200 + 256);
    if (!text.ok()) return debug_reply_error(id, "oom");
    const uint64_t total = g_wtrace.all_count;
    text.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%u,\"entries\":[", id, (unsigned long long)total,
             total < kWriteAllRingSize ? uint32_t(total) : kWriteAllRingSize);
    const uint32_t emitted = walk_slots(
        text, g_wtrace.all, kWriteAllRingSize, total, g_wtrace.all_head, newest, count, size_t(count) * 200,
        [&](const WriteAllRecord& r) { return addr.pass(r.addr); },
        [&](const WriteAllRecord& r) {
            text.add("{\"seq\":%llu,\"addr\":\"0x%08X\",\"new\":\"0x%08X\",\"pc\":\"0x%08X\",\"ra\":\"0x%08X\",\"frame\":%u,"
                     "\"w\":%u}",
                     (unsigned long long)r.seq, r.addr, r.new_value, r.pc, r.ra, r.frame, r.w);
        });
    text.add("],\"emitted\":%u}", emitted);
    debug_server_send_line(text.buf.get());
}

void cmd_wtrace_boot_dump(int id, const char* request) {
    if (!g_wtrace.boot) return debug_reply_error(id, "boot trace not initialized");
    const AddrFilter addr(request);
    const int count = json_get_int_clamped(request, "count", 256, 1, 1024);
    const bool newest = json_get_int(request, "newest", 0) != 0;
    DebugText text(size_t(count) * 512 + 256);
    if (!text.ok()) return debug_reply_error(id, "oom");
    const uint32_t stored = g_wtrace.boot_stored;
    text.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"stored\":%u,\"entries\":[", id,
             (unsigned long long)g_wtrace.boot_total, stored);
    // Kept in order, never overwritten: slots 0 to stored - 1, the next one to fill is stored.
    const uint32_t emitted = walk_slots(
        text, g_wtrace.boot, kBootWriteCapacity, stored, stored % kBootWriteCapacity, newest, count, size_t(count) * 512,
        [&](const WriteTraceRecord& r) { return addr.pass(r.addr); },
        [&](const WriteTraceRecord& r) { put_write(text, r, false); });
    text.add("],\"emitted\":%u}", emitted);
    debug_server_send_line(text.buf.get());
}

void cmd_wtrace_trans_dump(int id, const char* request) {
    if (!g_wtrace.trans) return debug_reply_error(id, "wtrace_trans not initialized");
    const AddrFilter addr(request);
    const int count = json_get_int_clamped(request, "count", 256, 1, 2048);
    const bool newest = json_get_int(request, "newest", 0) != 0;
    const uint64_t total = g_wtrace.trans_count;
    const uint64_t available = total < kTransitionRingSize ? total : kTransitionRingSize, oldest = total - available;
    uint64_t seq_lo = debug_u64_arg(request, "seq_lo", oldest);
    if (seq_lo < oldest) seq_lo = oldest;
    if (seq_lo > total) seq_lo = total;
    DebugText text(size_t(count) * 448 + 256);
    if (!text.ok()) return debug_reply_error(id, "oom");
    text.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"entries\":[", id, (unsigned long long)total,
             (unsigned long long)available);
    int emitted = 0;
    const uint64_t first = newest ? oldest : seq_lo, span = total - first;
    for (uint64_t i = 0; i < span && emitted < count && text.pos < size_t(count) * 448 - 192; i++) {
        const uint64_t seq = newest ? total - 1 - i : first + i;
        const WriteTransitionRecord& r = g_wtrace.trans[seq % kTransitionRingSize];
        if (!addr.pass(r.addr)) continue;
        text.add("%s{\"seq\":%llu,\"addr\":\"0x%08X\",\"old\":\"0x%08X\",\"new\":\"0x%08X\",\"pc\":\"0x%08X\","
                 "\"func\":\"0x%08X\",\"ra\":\"0x%08X\",\"sp\":\"0x%08X\",\"s0\":\"0x%08X\",\"s1\":\"0x%08X\","
                 "\"s2\":\"0x%08X\",\"s3\":\"0x%08X\",\"stk20\":\"0x%08X\",\"stk40\":\"0x%08X\",\"frame\":%u,\"w\":%u}",
                 emitted++ ? "," : "", (unsigned long long)r.seq, r.addr, r.old, r.new_value, r.pc, r.func, r.ra, r.sp,
                 r.s0, r.s1, r.s2, r.s3, r.stk20, r.stk40, r.frame, r.w);
    }
    text.add("],\"emitted\":%d}", emitted);
    debug_server_send_line(text.buf.get());
}

void put_focus(DebugText& t, const CallFocusRecord& r) {
    t.add("{\"seq\":%llu,\"func\":\"0x%08X\",\"ra\":\"0x%08X\",\"pc\":\"0x%08X\",\"frame\":%u,\"sp\":\"0x%08X\","
          "\"v0\":\"0x%08X\",\"v1\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\","
          "\"t0\":\"0x%08X\",\"t1\":\"0x%08X\",\"s0\":\"0x%08X\",\"s1\":\"0x%08X\",\"s2\":\"0x%08X\",\"s3\":\"0x%08X\","
          "\"stk10\":\"0x%08X\",\"stk14\":\"0x%08X\",\"stk18\":\"0x%08X\",\"stk20\":\"0x%08X\",\"stk40\":\"0x%08X\",",
          (unsigned long long)r.seq, r.func, r.ra, r.pc, r.frame, r.sp, r.v0, r.v1, r.a0, r.a1, r.a2, r.a3, r.t0, r.t1,
          r.s0, r.s1, r.s2, r.s3, r.stk10, r.stk14, r.stk18, r.stk20, r.stk40);
    t.add("\"obj\":\"0x%08X\",\"obj10\":\"0x%08X\",\"obj14\":\"0x%08X\",\"obj18\":\"0x%08X\",\"obj30\":\"0x%08X\","
          "\"obj30_0\":%u,\"obj30_1\":%u,\"obj34\":%u,\"obj35\":%u,\"obj36\":%u,\"obj37\":%u,\"obj38\":%u,"
          "\"obj3c\":\"0x%08X\",\"obj40\":\"0x%08X\",\"obj44\":%u,\"obj45\":%u,\"obj46\":%u,\"obj49\":%u,\"obj4a\":%u,"
          "\"obj50\":%u,\"obje0\":%u,\"obje3\":%u,\"obje4\":%u,\"obje5\":%u,\"obje6\":%u,\"obje8\":%u,\"obje9\":%u,"
          "\"objea\":%u}",
          r.obj, r.obj10, r.obj14, r.obj18, r.obj30, r.obj30_0, r.obj30_1, r.obj34, r.obj35, r.obj36, r.obj37, r.obj38,
          r.obj3c, r.obj40, r.obj44, r.obj45, r.obj46, r.obj49, r.obj4a, r.obj50, r.obje0, r.obje3, r.obje4, r.obje5,
          r.obje6, r.obje8, r.obje9, r.objea);
}

void cmd_call_focus_dump(int id, const char* request) {
    if (!g_wtrace.focus) return debug_reply_error(id, "call_focus not initialized");
    const uint64_t total = g_wtrace.focus_count;
    const uint64_t available = total < kCallFocusRingSize ? total : kCallFocusRingSize, oldest = total - available;
    auto clamp = [&](uint64_t v) { return v < oldest ? oldest : v > total ? total : v; };
    const uint64_t seq_lo = clamp(debug_u64_arg(request, "seq_lo", oldest));
    const uint64_t seq_hi = clamp(debug_u64_arg(request, "seq_hi", total));
    uint32_t func_lo = 0, func_hi = 0xFFFFFFFFu, func = 0;
    if (debug_hex_arg(request, "func", &func)) {
        func_lo = func;
        func_hi = func + 1;
    } else {
        debug_hex_arg(request, "func_lo", &func_lo);
        debug_hex_arg(request, "func_hi", &func_hi);
    }
    const uint64_t frame_lo = debug_u64_arg(request, "frame_lo", 0), frame_hi = debug_u64_arg(request, "frame_hi", 0xFFFFFFFFu);
    const int count = json_get_int_clamped(request, "count", 128, 1, 512);
    const bool newest = json_get_int(request, "newest", 0) != 0;
    DebugText text(size_t(count) * 1280 + 256);
    if (!text.ok()) return debug_reply_error(id, "oom");
    text.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"oldest\":%llu,\"seq_lo\":%llu,\"seq_hi\":%llu,"
             "\"entries\":[",
             id, (unsigned long long)total, (unsigned long long)available, (unsigned long long)oldest,
             (unsigned long long)seq_lo, (unsigned long long)seq_hi);
    int emitted = 0;
    const uint64_t span = seq_hi > seq_lo ? seq_hi - seq_lo : 0;
    for (uint64_t i = 0; i < span && emitted < count && text.pos < size_t(count) * 1280 - 1024; i++) {
        const uint64_t seq = newest ? seq_hi - 1 - i : seq_lo + i;
        const CallFocusRecord& r = g_wtrace.focus[seq % kCallFocusRingSize];
        if (r.seq != seq || r.func < func_lo || r.func >= func_hi || r.frame < frame_lo || r.frame >= frame_hi) continue;
        if (emitted++) text.add(",");
        put_focus(text, r);
    }
    text.add("],\"emitted\":%d}", emitted);
    debug_server_send_line(text.buf.get());
}

// ---- Boot store summary ----

struct BootWriteSummary {
    uint32_t addr;
    uint64_t writes, first_seq, last_seq, first_nonzero_seq;
    uint32_t first_new, last_new, first_pc, last_pc, first_ra, last_ra, first_func, last_func, first_frame, last_frame;
    uint32_t first_w, last_w, nonzero_writes, min_new, max_new, or_new;
    bool has_ff, has_ffff;
    uint32_t first_nonzero_new, first_nonzero_pc, first_nonzero_frame;
    uint32_t transition_count, transitions[8];
};

void summarise(BootWriteSummary& s, const WriteTraceRecord& r, bool first) {
    const uint32_t v = r.new_value;
    if (first) {
        s.addr = r.addr;
        s.first_seq = r.seq;
        s.first_new = v;
        s.first_pc = r.pc;
        s.first_ra = r.ra;
        s.first_func = r.func;
        s.first_frame = r.frame;
        s.first_w = r.w;
        s.min_new = s.max_new = s.or_new = v;
        s.transitions[0] = v;
        s.transition_count = 1;
    } else if (v != s.last_new) {
        if (s.transition_count < 8) s.transitions[s.transition_count] = v;
        s.transition_count++;
    }
    s.writes++;
    s.last_seq = r.seq;
    s.last_new = v;
    s.last_pc = r.pc;
    s.last_ra = r.ra;
    s.last_func = r.func;
    s.last_frame = r.frame;
    s.last_w = r.w;
    if (v < s.min_new) s.min_new = v;
    if (v > s.max_new) s.max_new = v;
    s.or_new |= v;
    s.has_ff = s.has_ff || v == 0xFF;
    s.has_ffff = s.has_ffff || v == 0xFFFF;
    if (v != 0) {
        if (s.nonzero_writes == 0) {
            s.first_nonzero_seq = r.seq;
            s.first_nonzero_new = v;
            s.first_nonzero_pc = r.pc;
            s.first_nonzero_frame = r.frame;
        }
        s.nonzero_writes++;
    }
}

void cmd_wtrace_boot_summary(int id, const char* request) {
    if (!g_wtrace.boot) return debug_reply_error(id, "boot trace not initialized");
    const AddrFilter addr(request);
    const int max_addrs = json_get_int_clamped(request, "max_addrs", 256, 1, 1024);
    std::unique_ptr<BootWriteSummary[]> table(new (std::nothrow) BootWriteSummary[size_t(max_addrs)]());
    if (!table) return debug_reply_error(id, "oom");
    int distinct = 0;
    bool overflow = false;
    for (uint32_t i = 0; i < g_wtrace.boot_stored; i++) {
        const WriteTraceRecord& r = g_wtrace.boot[i];
        if (!addr.pass(r.addr)) continue;
        int k = 0;
        while (k < distinct && table[k].addr != r.addr) k++;
        if (k == distinct && distinct == max_addrs) {
            overflow = true;
            continue;
        }
        summarise(table[k], r, k == distinct);
        if (k == distinct) distinct++;
    }
    const size_t budget = size_t(distinct) * 768;
    DebugText text(budget + 512);
    if (!text.ok()) return debug_reply_error(id, "oom");
    text.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"stored\":%u,\"distinct\":%d,\"overflow\":%s,\"entries\":[", id,
             (unsigned long long)g_wtrace.boot_total, g_wtrace.boot_stored, distinct, bool_text(overflow));
    for (int k = 0; k < distinct && text.pos < budget; k++) {
        const BootWriteSummary& s = table[k];
        text.add("%s{\"addr\":\"0x%08X\",\"writes\":%llu,\"first_seq\":%llu,\"last_seq\":%llu,\"first_new\":\"0x%08X\","
                 "\"last_new\":\"0x%08X\",\"first_pc\":\"0x%08X\",\"last_pc\":\"0x%08X\",\"first_ra\":\"0x%08X\","
                 "\"last_ra\":\"0x%08X\",\"first_func\":\"0x%08X\",\"last_func\":\"0x%08X\",\"first_frame\":%u,"
                 "\"last_frame\":%u,\"first_w\":%u,\"last_w\":%u,\"nonzero_writes\":%u,\"min_new\":\"0x%08X\","
                 "\"max_new\":\"0x%08X\",\"or_new\":\"0x%08X\",\"has_ff\":%s,\"has_ffff\":%s",
                 k ? "," : "", s.addr, (unsigned long long)s.writes, (unsigned long long)s.first_seq,
                 (unsigned long long)s.last_seq, s.first_new, s.last_new, s.first_pc, s.last_pc, s.first_ra, s.last_ra,
                 s.first_func, s.last_func, s.first_frame, s.last_frame, s.first_w, s.last_w, s.nonzero_writes,
                 s.min_new, s.max_new, s.or_new, bool_text(s.has_ff), bool_text(s.has_ffff));
        if (s.nonzero_writes)
            text.add(",\"first_nonzero_seq\":%llu,\"first_nonzero_new\":\"0x%08X\",\"first_nonzero_pc\":\"0x%08X\","
                     "\"first_nonzero_frame\":%u",
                     (unsigned long long)s.first_nonzero_seq, s.first_nonzero_new, s.first_nonzero_pc,
                     s.first_nonzero_frame);
        text.add(",\"transitions\":[");
        const uint32_t shown = s.transition_count < 8 ? s.transition_count : 8;
        for (uint32_t t = 0; t < shown && text.pos < budget + 448; t++) text.add("%s\"0x%08X\"", t ? "," : "", s.transitions[t]);
        text.add("],\"transition_count\":%u}", s.transition_count);
    }
    text.add("]}");
    debug_server_send_line(text.buf.get());
}

// ---- Parsers ----

const char* skip_space(const char* p) {
    while (*p && std::isspace(static_cast<unsigned char>(*p))) p++;
    return p;
}

const char* skip_blanks(const char* p) {
    while (*p == ' ' || *p == '\t') p++;
    return p;
}

// An unsigned 32-bit number in C notation at p: the text after it, or null when there is none or it overflows.
const char* read_number(const char* p, uint32_t* out, int base) {
    if (!std::isdigit(static_cast<unsigned char>(*p)) && !(base == 16 && std::isxdigit(static_cast<unsigned char>(*p))))
        return nullptr;
    char* end = nullptr;
    errno = 0;
    const unsigned long long v = std::strtoull(p, &end, base);
    if (end == p || errno == ERANGE || v > 0xFFFFFFFFull) return nullptr;
    *out = uint32_t(v);
    return end;
}

}  // namespace

int32_t psx_debug_parse_trace_ranges(const char* text, TraceRange* out, int32_t max) {
    if (!text || !out || max < 0) return -1;
    const char* p = skip_space(text);
    int32_t n = 0;
    if (!*p) return 0;
    for (;;) {
        uint32_t start = 0, end = 0;
        p = read_number(skip_space(p), &start, 0);
        if (!p) return -1;
        p = skip_space(p);
        if (*p != ',') return -1;
        p = read_number(skip_space(p + 1), &end, 0);
        if (!p) return -1;
        start &= kPhysMask;
        end &= kPhysMask;
        if (start >= end) return -1;
        if (n == max) return -2;
        out[n++] = TraceRange{start, end};
        p = skip_space(p);
        if (!*p) return n;
        if (*p != ';') return -1;
        p++;
    }
}

int debug_wtrace_parse_boot_ranges(const char* text, char* error, size_t capacity) {
    int n = 0;
    const char* p = text;
    for (;;) {
        if (n == kBootEnvRangesMax) {
            std::snprintf(error, capacity, "more than %d ranges", kBootEnvRangesMax);
            return -1;
        }
        uint32_t lo = 0, hi = 0;
        p = read_number(skip_blanks(p), &lo, 16);
        if (p) p = skip_blanks(p);
        if (p && *p == '-') p = read_number(skip_blanks(p + 1), &hi, 16);
        else p = nullptr;
        if (p) p = skip_blanks(p);
        if (!p || (*p && *p != ',')) {
            std::snprintf(error, capacity, "range %d: expected hex lo-hi", n + 1);
            return -1;
        }
        if ((lo & kPhysMask) >= (hi & kPhysMask)) {
            std::snprintf(error, capacity, "range %d: hi must exceed lo (physical)", n + 1);
            return -1;
        }
        n++;
        if (!*p) return n;
        p++;
    }
}

void debug_wtrace_reset_at_start(void) {
    WriteTraceStores& s = g_wtrace;
    allocate(s.ring, kWriteRingSize);
    allocate(s.boot, kBootWriteCapacity);
    allocate(s.all, kWriteAllRingSize);
    allocate(s.trans, kTransitionRingSize);
    allocate(s.focus, kCallFocusRingSize);
    clear_used(s.ring, s.ring_count, kWriteRingSize);
    clear_used(s.boot, s.boot_stored, kBootWriteCapacity);
    clear_used(s.all, s.all_count, kWriteAllRingSize);
    clear_used(s.trans, s.trans_count, kTransitionRingSize);
    clear_used(s.focus, s.focus_count, kCallFocusRingSize);
    s.ring_count = s.boot_total = s.all_count = s.trans_count = s.focus_count = 0;
    s.ring_head = s.all_head = s.boot_stored = 0;
    std::memcpy(s.ranges, kPresetRanges, sizeof kPresetRanges);
    s.range_count = sizeof kPresetRanges / sizeof kPresetRanges[0];
    s.boot_ranges = s.trans_ranges = 1;
    s.env_ranges = 0;
    s.env_error[0] = '\0';
    const char* env = std::getenv("PSX_WTRACE_BOOT_RANGES");
    if (!env || !*env) return;
    const int n = debug_wtrace_parse_boot_ranges(env, s.env_error, sizeof s.env_error);
    if (n < 0) {
        std::printf("vexlan: PSX_WTRACE_BOOT_RANGES refused (%s); no extra write-ring ranges armed\n", s.env_error);
        return;
    }
    s.env_ranges = uint32_t(n);
    s.boot_ranges += uint32_t(n);
    s.trans_ranges += uint32_t(n);
}

const DebugCommand g_debug_wtrace_commands[] = {
    {"wtrace_arm", cmd_wtrace_add},
    {"wtrace_add", cmd_wtrace_add},
    {"wtrace_range", cmd_wtrace_range},
    {"wtrace_disarm", cmd_wtrace_del},
    {"wtrace_del", cmd_wtrace_del},
    {"wtrace_disarm_all", cmd_wtrace_disarm_all},
    {"wtrace_ranges", cmd_wtrace_ranges},
    {"wtrace_reset", cmd_wtrace_reset},
    {"wtrace_clear", cmd_wtrace_reset},
    {"wtrace_dump", cmd_wtrace_dump},
    {"wtrace_stats", cmd_wtrace_stats},
    {"wtrace_boot_dump", cmd_wtrace_boot_dump},
    {"wtrace_boot_summary", cmd_wtrace_boot_summary},
    {"wtrace_boot_stats", cmd_wtrace_boot_stats},
    {"wtrace_boot_reset", cmd_wtrace_boot_reset},
    {"wtrace_all_dump", cmd_wtrace_all_dump},
    {"wtrace_all_stats", cmd_wtrace_all_stats},
    {"wtrace_all_reset", cmd_wtrace_all_reset},
    {"wtrace_trans_dump", cmd_wtrace_trans_dump},
    {"wtrace_trans_stats", cmd_wtrace_trans_stats},
    {"wtrace_trans_reset", cmd_wtrace_trans_reset},
    {"call_focus_dump", cmd_call_focus_dump},
    {"call_focus_stats", cmd_call_focus_stats},
    {"call_focus_reset", cmd_call_focus_reset},
    {nullptr, nullptr},
};
