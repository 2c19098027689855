// Where guest calls went: the dispatcher's tail of recent dispatches, the dispatch-target table, the function trace
// of armed addresses, and the server's own function-entry and function-exit rings with their filter.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "debug/debug_json.h"
#include "debug/debug_server_internal.h"
#include "debug/fn_rings.h"
#include "runtime/exec/fntrace.h"

FnRings g_fn_rings;

namespace {

constexpr uint32_t kDispatchTable = 4096;
// Targets the dispatcher was seen to reach; nothing inserts into it in this build, 0 marks an empty slot.
uint32_t s_dispatch_targets[kDispatchTable];

constexpr uint32_t kDispRingMax = FNTRACE_DISP_TAIL_SIZE;
constexpr size_t kFntraceDumpBytes = 4u << 20;

void clear_fn_counters() {
    FnRings& r = g_fn_rings;
    r.entry_total = r.exit_total = 0;
    r.stack_top = 0;
    r.unmatched_returns = r.stack_overflows = r.tail_calls = 0;
    r.direct_seen = r.direct_no_cpu = r.direct_filtered = 0;
}

const char* skip_blanks(const char* p) {
    while (*p == ' ' || *p == '\t') p++;
    return p;
}

void cmd_dispatch_check(int id, const char* request) {
    char value[32];
    const uint32_t addr = json_get_str(request, "addr", value, sizeof value) ? uint32_t(std::strtoul(value, nullptr, 0)) : 0;
    uint32_t slot = (addr >> 2) % kDispatchTable;
    for (uint32_t probes = 1; probes < kDispatchTable && s_dispatch_targets[slot] != addr && s_dispatch_targets[slot];
         probes++)
        slot = (slot + 1) % kDispatchTable;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"addr\":\"0x%08X\",\"found\":%s,\"total\":0}", id, addr,
                          s_dispatch_targets[slot] == addr ? "true" : "false");
}

void cmd_disp_ring(int id, const char* request) {
    const int count = json_get_int_clamped(request, "count", 64, 1, int(kDispRingMax));
    const uint64_t total = g_disp_tail_seq;
    uint64_t n = uint64_t(count) < total ? uint64_t(count) : total;
    DebugText text(size_t(n) * 128 + 256);
    if (!text.ok()) return debug_reply_error(id, "oom");
    text.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"entries\":[", id, (unsigned long long)total);
    for (uint64_t i = 0; i < n; i++) {
        const uint64_t seq = total - n + i;
        const FnTraceDispTail& d = g_disp_tail[seq % FNTRACE_DISP_TAIL_SIZE];
        text.add("%s{\"seq\":%llu,\"cycle\":%llu,\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"sp\":\"0x%08X\"}", i ? "," : "",
                 (unsigned long long)seq, (unsigned long long)d.cycle, d.pc, d.ra, d.sp);
    }
    text.add("]}");
    debug_server_send_line(text.buf.get());
}

// The newest moves of the guest stack to another 64 KiB region, oldest first.
void cmd_sp_ring(int id, const char* request) {
    const int count = json_get_int_clamped(request, "count", 64, 1, int(FNTRACE_SPDOM_SIZE));
    const uint64_t total = g_spdom_seq;
    const uint64_t n = uint64_t(count) < total ? uint64_t(count) : total;
    DebugText text(size_t(n) * 200 + 256);
    if (!text.ok()) return debug_reply_error(id, "oom");
    text.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"entries\":[", id, (unsigned long long)total);
    for (uint64_t i = 0; i < n && text.pos < size_t(n) * 200; i++) {
        const FnTraceSpDom& r = g_spdom_ring[(total - n + i) % FNTRACE_SPDOM_SIZE];
        text.add("%s{\"seq\":%llu,\"cycle\":%llu,\"frame\":%u,\"prev_sp\":\"0x%08X\",\"new_sp\":\"0x%08X\",\"target\":"
                 "\"0x%08X\",\"ra\":\"0x%08X\",\"tcb\":\"0x%08X\"}",
                 i ? "," : "", (unsigned long long)r.seq, (unsigned long long)r.cycle, r.frame, r.prev_sp, r.new_sp, r.pc,
                 r.ra, r.tcb);
    }
    text.add("]}");
    debug_server_send_line(text.buf.get());
}

void cmd_fn_filter(int id, const char* request) {
    debug_hex_arg(request, "lo", &g_fn_rings.filter_lo);
    debug_hex_arg(request, "hi", &g_fn_rings.filter_hi);
    g_fn_rings.filter_active = 1;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\",\"active\":1}", id,
                          g_fn_rings.filter_lo, g_fn_rings.filter_hi);
}

void cmd_fn_disable(int id, const char*) {
    g_fn_rings.filter_active = 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"active\":0}", id);
}

void cmd_fn_clear(int id, const char*) {
    clear_fn_counters();
    if (g_fn_rings.entries) std::memset(g_fn_rings.entries, 0, sizeof(FnEntryRecord) * kFnRingSize);
    if (g_fn_rings.exits) std::memset(g_fn_rings.exits, 0, sizeof(FnExitRecord) * kFnRingSize);
    debug_reply_ok(id);
}

void cmd_fn_stats(int id, const char*) {
    const FnRings& r = g_fn_rings;
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"entry_total\":%llu,\"exit_total\":%llu,\"stack_top\":%d,\"unmatched_returns\":%llu,"
        "\"stack_overflows\":%llu,\"tail_calls\":%llu,\"entry_capacity\":%u,\"exit_capacity\":%u,"
        "\"filter_lo\":\"0x%08X\",\"filter_hi\":\"0x%08X\",\"active\":%d,\"direct_seen\":%llu,\"direct_no_cpu\":%llu,"
        "\"direct_filtered\":%llu}",
        id, (unsigned long long)r.entry_total, (unsigned long long)r.exit_total, r.stack_top,
        (unsigned long long)r.unmatched_returns, (unsigned long long)r.stack_overflows,
        (unsigned long long)r.tail_calls, kFnRingSize, kFnRingSize, r.filter_lo, r.filter_hi, r.filter_active,
        (unsigned long long)r.direct_seen, (unsigned long long)r.direct_no_cpu, (unsigned long long)r.direct_filtered);
}

// The window of a function ring a dump request asks for, already bounded to what the ring still holds.
struct FnWindow {
    uint64_t oldest, seq_lo, seq_hi;
    uint32_t addr_lo = 0, addr_hi = 0xFFFFFFFFu;
    int count;
};

FnWindow fn_dump_parse(const char* request, uint64_t total) {
    FnWindow w;
    w.seq_lo = debug_u64_arg(request, "seq_lo", total > (1u << 20) ? total - (1u << 20) : 0);
    w.seq_hi = debug_u64_arg(request, "seq_hi", total);
    debug_hex_arg(request, "addr_lo", &w.addr_lo);
    debug_hex_arg(request, "addr_hi", &w.addr_hi);
    w.count = json_get_int_clamped(request, "count", 256, 1, 2048);
    w.oldest = total > kFnRingSize ? total - kFnRingSize : 0;
    if (w.seq_lo < w.oldest) w.seq_lo = w.oldest;
    if (w.seq_hi > total) w.seq_hi = total;
    return w;
}

// Lists the records of one ring in the window; put() appends one record (its func checked by the caller).
template <typename Record, typename Put>
void fn_window_dump(int id, const char* request, const Record* ring, uint64_t total, size_t per_record, Put put) {
    if (!ring) return debug_reply_error(id, "not initialized");
    const FnWindow w = fn_dump_parse(request, total);
    DebugText text(size_t(w.count) * per_record + 256);
    if (!text.ok()) return debug_reply_error(id, "oom");
    text.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"oldest\":%llu,\"seq_lo\":%llu,\"seq_hi\":%llu,\"entries\":[", id,
             (unsigned long long)total, (unsigned long long)w.oldest, (unsigned long long)w.seq_lo,
             (unsigned long long)w.seq_hi);
    int emitted = 0;
    for (uint64_t seq = w.seq_lo; seq < w.seq_hi && emitted < w.count && text.pos + per_record < text.size; seq++) {
        const Record& r = ring[seq % kFnRingSize];
        if (r.func < w.addr_lo || r.func >= w.addr_hi) continue;
        if (emitted++) text.add(",");
        put(text, r);
    }
    text.add("],\"emitted\":%d}", emitted);
    debug_server_send_line(text.buf.get());
}

void cmd_fn_entry_dump(int id, const char* request) {
    fn_window_dump(id, request, g_fn_rings.entries, g_fn_rings.entry_total, 640, [](DebugText& t, const FnEntryRecord& r) {
        t.add("{\"seq\":%llu,\"func\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\","
              "\"a3\":\"0x%08X\",\"t1\":\"0x%08X\",\"s0\":\"0x%08X\",\"s1\":\"0x%08X\",\"s2\":\"0x%08X\",\"s3\":\"0x%08X\","
              "\"depth\":%u,\"frame\":%u,\"exit_seq\":%llu}",
              (unsigned long long)r.seq, r.func, r.ra, r.a0, r.a1, r.a2, r.a3, r.t1, r.s0, r.s1, r.s2, r.s3, r.depth,
              r.frame, (unsigned long long)r.exit_seq);
    });
}

void cmd_fn_exit_dump(int id, const char* request) {
    fn_window_dump(id, request, g_fn_rings.exits, g_fn_rings.exit_total, 512, [](DebugText& t, const FnExitRecord& r) {
        t.add("{\"seq\":%llu,\"entry_seq\":%llu,\"func\":\"0x%08X\",\"v0\":\"0x%08X\",\"v1\":\"0x%08X\",\"depth\":%u,"
              "\"frame\":%u}",
              (unsigned long long)r.seq, (unsigned long long)r.entry_seq, r.func, r.v0, r.v1, r.depth, r.frame);
    });
}

void cmd_fn_entry_tail(int id, const char* request) {
    if (!g_fn_rings.entries) return debug_reply_error(id, "not initialized");
    const int count = json_get_int_clamped(request, "count", 64, 1, 256);
    const uint64_t total = g_fn_rings.entry_total;
    uint64_t start = 0;
    if (uint64_t(count) < total) {
        start = total - uint64_t(count);
        if (total > kFnRingSize && start < total - kFnRingSize) start = total - kFnRingSize;
    }
    DebugText text(size_t(count) * 512 + 256);
    if (!text.ok()) return debug_reply_error(id, "oom");
    text.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"entries\":[", id, (unsigned long long)total);
    int emitted = 0;
    for (uint64_t seq = start; seq < total && text.pos < size_t(count) * 512 - 256; seq++) {
        const FnEntryRecord& r = g_fn_rings.entries[seq % kFnRingSize];
        if (r.seq != seq) continue;  // overwritten, or never written
        text.add("%s{\"seq\":%llu,\"func\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\","
                 "\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"t1\":\"0x%08X\",\"s0\":\"0x%08X\",\"s1\":\"0x%08X\","
                 "\"s2\":\"0x%08X\",\"s3\":\"0x%08X\",\"frame\":%u}",
                 emitted++ ? "," : "", (unsigned long long)r.seq, r.func, r.ra, r.a0, r.a1, r.a2, r.a3, r.t1, r.s0,
                 r.s1, r.s2, r.s3, r.frame);
    }
    text.add("],\"emitted\":%d}", emitted);
    debug_server_send_line(text.buf.get());
}

void cmd_fntrace_arm(int id, const char* request) {
    uint32_t target = 0;
    if (!debug_hex_arg(request, "target", &target)) return debug_reply_error(id, "missing target");
    debug_fntrace_arm_target(target);
    if (target == 0) return debug_reply_ok(id);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"target\":\"0x%08X\",\"armed\":%u}", id, target,
                          fntrace_arm_count());
}

void cmd_fntrace_arm_clear(int id, const char*) {
    debug_fntrace_arm_target(0);
    debug_reply_ok(id);
}

void cmd_fntrace_armed(int id, const char*) {
    uint32_t targets[FNTRACE_MAX_ARMED];
    const uint32_t n = fntrace_arm_count();
    for (uint32_t i = 0; i < n; i++) targets[i] = fntrace_arm_get(i);
    char list[2048];
    size_t pos = 0;
    append_word_array(list, sizeof list, &pos, targets, n);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"count\":%u,\"targets\":%s}", id, n, list);
}

void cmd_fntrace_clear(int id, const char*) {
    g_fntrace_seq = 0;
    debug_reply_ok(id);
}

void cmd_fntrace_dump(int id, const char* request) {
    uint32_t target_lo = 0, target_hi = 0xFFFFFFFFu;
    debug_hex_arg(request, "target_lo", &target_lo);
    debug_hex_arg(request, "target_hi", &target_hi);
    const uint64_t total = g_fntrace_ring ? g_fntrace_seq : 0;
    const uint64_t available = total < FNTRACE_RING_SIZE ? total : FNTRACE_RING_SIZE;
    const int count = json_get_int_clamped(request, "count", 256, 1, int(FNTRACE_RING_SIZE));
    char given[32];
    const bool window = json_get_str(request, "seq_lo", given, sizeof given) || json_get_str(request, "seq_hi", given, sizeof given);
    uint64_t seq_lo = 0, seq_hi = 0;
    if (window) {
        seq_hi = debug_u64_arg(request, "seq_hi", 0);
        if (seq_hi < 1 || seq_hi > total) seq_hi = total;
        seq_lo = debug_u64_arg(request, "seq_lo", 0);
        if (seq_lo < total - available) seq_lo = total - available;
        if (seq_lo > seq_hi) seq_lo = seq_hi;
    }
    DebugText text(kFntraceDumpBytes);
    if (!text.ok()) return debug_reply_error(id, "oom");
    text.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"seq_lo\":%llu,\"seq_hi\":%llu,"
             "\"target_lo\":\"0x%08X\",\"target_hi\":\"0x%08X\",\"armed\":%u,\"entries\":[",
             id, (unsigned long long)total, (unsigned long long)available, (unsigned long long)seq_lo,
             (unsigned long long)seq_hi, target_lo, target_hi, fntrace_arm_count());
    int emitted = 0;
    auto put = [&](uint64_t seq) {
        const FnTraceEntry& e = g_fntrace_ring[seq % FNTRACE_RING_SIZE];
        if (e.pc < target_lo || e.pc >= target_hi) return;
        text.add("%s{\"seq\":%llu,\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\","
                 "\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"s3\":\"0x%08X\",\"sp\":\"0x%08X\",\"frame\":%u}",
                 emitted++ ? "," : "", (unsigned long long)seq, e.pc, e.ra, e.a0, e.a1, e.a2, e.a3, e.s3, e.sp, e.frame);
    };
    const size_t limit = kFntraceDumpBytes - 256;
    if (!window) {
        for (uint64_t k = 0; k < available && emitted < count && text.pos < limit; k++) put(total - 1 - k);
    } else {
        for (uint64_t seq = seq_lo; seq < seq_hi && emitted < count && text.pos < limit; seq++) put(seq);
    }
    text.add("],\"emitted\":%d}\n", emitted);
    debug_server_send_line(text.buf.get());
}

}  // namespace

bool debug_parse_fn_filter(const char* text, uint32_t* lo, uint32_t* hi) {
    if (!text) return false;
    char* end = nullptr;
    const unsigned long a = std::strtoul(text, &end, 0);
    if (end == text) return false;
    const char* p = skip_blanks(end);
    if (*p != ':' && *p != ';' && *p != ',' && *p != '-') return false;
    p = skip_blanks(p + 1);
    const unsigned long b = std::strtoul(p, &end, 0);
    if (end == p || a >= b) return false;
    *lo = uint32_t(a);
    *hi = uint32_t(b);
    return true;
}

void debug_fntrace_arm_target(uint32_t addr) {
    if (addr == 0) {
        fntrace_disarm_all();
        fntrace_set_record_all(0);
    } else if (addr == 0xFFFFFFFFu) {
        fntrace_set_record_all(1);
    } else {
        fntrace_arm(addr);
    }
}

void debug_fntrace_arm_from_text(const char* text) {
    if (!text) return;
    auto separator = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == ',' || c == ';'; };
    const char* p = text;
    while (*p) {
        if (separator(*p)) {
            p++;
            continue;
        }
        if (!strncasecmp(p, "all", 3) && (!p[3] || separator(p[3]))) {
            fntrace_set_record_all(1);
            p += 3;
            continue;
        }
        char* end = nullptr;
        const unsigned long value = std::isdigit(static_cast<unsigned char>(*p)) ? std::strtoul(p, &end, 0) : 0;
        if (end && end != p) debug_fntrace_arm_target(uint32_t(value));
        while (*p && !separator(*p)) p++;  // the rest of the token, or a token that is no number
    }
}

void debug_fn_rings_reset_at_start(void) {
    FnRings& r = g_fn_rings;
    if (!r.entries) r.entries = static_cast<FnEntryRecord*>(std::calloc(kFnRingSize, sizeof(FnEntryRecord)));
    if (!r.exits) r.exits = static_cast<FnExitRecord*>(std::calloc(kFnRingSize, sizeof(FnExitRecord)));
    clear_fn_counters();
    debug_fntrace_arm_from_text(std::getenv("PSX_FNTRACE_ARM"));
    r.filter_lo = 0;
    r.filter_hi = 0xFFFFFFFFu;
    r.filter_active = debug_parse_fn_filter(std::getenv("PSX_FN_FILTER"), &r.filter_lo, &r.filter_hi) ? 1 : 0;
}

const DebugCommand g_debug_fntrace_commands[] = {
    {"dispatch_check", cmd_dispatch_check},
    {"disp_ring", cmd_disp_ring},
    {"sp_ring", cmd_sp_ring},
    {"fn_filter", cmd_fn_filter},
    {"fn_disable", cmd_fn_disable},
    {"fn_clear", cmd_fn_clear},
    {"fn_stats", cmd_fn_stats},
    {"fn_entry_dump", cmd_fn_entry_dump},
    {"fn_entry_tail", cmd_fn_entry_tail},
    {"fn_exit_dump", cmd_fn_exit_dump},
    {"fntrace_arm", cmd_fntrace_arm},
    {"fntrace_arm_clear", cmd_fntrace_arm_clear},
    {"fntrace_armed", cmd_fntrace_armed},
    {"fntrace_clear", cmd_fntrace_clear},
    {"fntrace_dump", cmd_fntrace_dump},
    {nullptr, nullptr},
};
