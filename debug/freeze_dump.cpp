// Freeze dumps, the heartbeat's interface and the wedge vocabulary. See freeze_dump.h.
#include "debug/freeze_dump.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstring>

#include "debug/debug_server.h"
#include "debug/fn_rings.h"
#include "debug/write_traces.h"
#include "hw/sio/sio.h"
#include "runtime/bus/interrupts.h"
#include "runtime/bus/memory.h"
#include "runtime/exec/dirty_ram_interp.h"
#include "runtime/exec/dispatch.h"
#include "runtime/psx_cycles.h"

extern "C" {
extern uint32_t g_debug_current_func_addr;
extern uint32_t g_debug_last_store_pc;
}
extern uint64_t s_frame_count;

namespace {

constexpr uint32_t kCapWtraceAll = 262144, kCapWtrace = 65536, kCapFrames = 3600, kCapSioPc = 65536,
                   kCapThread = 65536, kCapRestore = 65536, kCapFnEntry = 65536, kCapDirtyBlock = 262144;

struct Heartbeat {
    char backend[32] = "psx-runtime";
    uint32_t paused = 0;
    uint32_t last_wedge_kind = 0;
    uint32_t fatal_dumped = 0;
    std::atomic<uint64_t> in_progress{0};
    uint32_t sequence = 0;
    const uint32_t* present_slow = nullptr;
    const int32_t* vsync_disabled = nullptr;
    char file_buffer[65536];
    char cpu_text[6144];
};
// Static storage: the fatal path may run from a crash handler.
Heartbeat s_hb;

// Where the dump goes: a stdio stream (the section writers' callers), or a file descriptor behind the static 64 KiB
// buffer. The fatal dump takes the second: it may run in a crash handler that interrupted the allocator, and a stdio
// stream would allocate.
struct Out {
    FILE* f = nullptr;
    int fd = -1;
    char* buf = nullptr;
    size_t cap = 0, len = 0;
    bool failed = false;

    void flush() {
        for (size_t off = 0; off < len && !failed;) {
            const ssize_t w = ::write(fd, buf + off, len - off);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) failed = true;
            else off += size_t(w);
        }
        len = 0;
    }
    void put(const char* p, size_t n) {
        if (f) {
            if (std::fwrite(p, 1, n, f) != n) failed = true;
            return;
        }
        while (n) {
            if (len == cap) flush();
            const size_t k = n < cap - len ? n : cap - len;
            std::memcpy(buf + len, p, k);
            len += k;
            p += k;
            n -= k;
        }
    }
    void puts(const char* text) { put(text, std::strlen(text)); }
    void printf(const char* format, ...) __attribute__((format(printf, 2, 3))) {
        char piece[1024];
        va_list args;
        va_start(args, format);
        const int n = std::vsnprintf(piece, sizeof piece, format, args);
        va_end(args);
        if (n > 0) put(piece, size_t(n) < sizeof piece ? size_t(n) : sizeof piece - 1);
    }
};

// The CPU text: pieces are appended whole or not at all, so the closing members stay well formed as far as they go.
struct CpuText {
    char* buf;
    size_t cap, len = 0;
    bool add(const char* format, ...) __attribute__((format(printf, 2, 3))) {
        char piece[512];
        va_list args;
        va_start(args, format);
        const int n = std::vsnprintf(piece, sizeof piece, format, args);
        va_end(args);
        if (n < 0 || size_t(n) >= sizeof piece || len + size_t(n) >= cap) return false;
        std::memcpy(buf + len, piece, size_t(n) + 1);
        len += size_t(n);
        return true;
    }
    void hex(const uint8_t* bytes, size_t count) {
        for (size_t i = 0; i < count; i++)
            if (!add("%02x", bytes[i])) return;
    }
};

void peek(CpuText& t, const char* prefix, const char* name, uint32_t addr, int len) {
    uint8_t bytes[64];
    const size_t got = crash_peek_guest(addr, bytes, size_t(len));
    if (!t.add("%s\"%s\":{\"addr\":\"0x%08X\",\"len\":%d,\"hex\":\"", prefix, name, addr, int(got))) return;
    t.hex(bytes, got);
    t.add("\"}");
}

// The word of the call that returned to ra: read straight from the scratchpad or main RAM.
bool call_word_before(uint32_t ra, uint32_t* word) {
    if (ra < 8) return false;
    const uint32_t at = ra - 8, p = at & 0x1FFFFFFCu;
    const uint8_t* src = nullptr;
    if (p >= PSX_SCRATCHPAD_BASE && p <= PSX_SCRATCHPAD_BASE + 0x3FCu) {
        const uint8_t* pad = memory_get_scratchpad_ptr();
        if (pad) src = pad + (p - PSX_SCRATCHPAD_BASE);
    } else if ((p <= 0x7FFFFFu || ra < 32) && g_psx_ram) {
        src = g_psx_ram + (p & g_psx_ram_mask);
    }
    if (!src) return false;
    *word = uint32_t(src[0]) | uint32_t(src[1]) << 8 | uint32_t(src[2]) << 16 | uint32_t(src[3]) << 24;
    return true;
}

void build_cpu_text(CpuText& t) {
    const CPUState* cpu = debug_cpu_ptr;
    const uint32_t sr = cpu ? cpu->cop0[12] : 0;
    t.add("  \"cpu\":{\"pc\":\"0x%08X\",\"hi\":\"0x%08X\",\"lo\":\"0x%08X\",\"sr\":\"0x%08X\",\"cause\":\"0x%08X\","
          "\"epc\":\"0x%08X\",\"iec\":%u,\"im2\":%u,\"gpr\":[",
          cpu ? cpu->pc : 0, cpu ? cpu->hi : 0, cpu ? cpu->lo : 0, sr, cpu ? cpu->cop0[13] : 0,
          cpu ? cpu->cop0[14] : 0, sr & 1, (sr >> 10) & 1);
    for (int i = 0; i < 32; i++) t.add("%s\"0x%08X\"", i ? "," : "", cpu ? cpu->gpr[i] : 0);
    t.add("]},\n  \"scratchpad\":\"");
    const uint8_t* pad = memory_get_scratchpad_ptr();
    if (pad && t.len <= 6120) t.hex(pad, 1024);
    t.add("\"");

    const uint32_t ra = cpu ? cpu->gpr[31] & ~3u : 0, s0 = cpu ? cpu->gpr[16] & ~3u : 0;
    if (!t.add(",\n  \"ram_peeks\":{")) return;
    peek(t, "", "ra", ra >= 32 ? ra - 32 : ra, 64);
    peek(t, ",", "s0", s0 >= 16 ? s0 - 16 : s0, 48);
    uint32_t word = 0;
    if (call_word_before(ra, &word) && ((word >> 26) == 2 || (word >> 26) == 3))
        peek(t, ",", "jal_target", ((word << 2) & 0x0FFFFFFCu) | ((ra - 8) & 0xF0000000u), 64);
    else
        t.add(",\"jal_target\":{\"addr\":\"0x00000000\",\"len\":0,\"hex\":\"\"}");
    peek(t, ",", "overlay_80165000", 0x80165000u, 64);
    t.add("}");
}

// The newest min(total, capacity, max_entries) slots of a ring indexed by head (the next slot), oldest first.
template <typename Record, typename Put>
void put_ring(Out& o, const Record* ring, uint32_t capacity, uint64_t total, uint32_t head, uint32_t max_entries,
              Put put) {
    o.puts("[");
    uint64_t n = ring ? total : 0;
    if (n > capacity) n = capacity;
    if (n > max_entries) n = max_entries;
    const uint32_t start = uint32_t((uint64_t(head) + capacity - n) % capacity);
    for (uint64_t i = 0; i < n; i++) {
        if (i) o.puts(",");
        put(ring[(start + i) % capacity]);
    }
    o.puts("]");
}

void wtrace_all_json(Out& o, uint32_t max_entries) {
    put_ring(o, g_wtrace.all, kWriteAllRingSize, g_wtrace.all_count, g_wtrace.all_head, max_entries,
             [&o](const WriteAllRecord& r) {
                 o.printf("{\"seq\":%llu,\"addr\":\"0x%08X\",\"new\":\"0x%08X\",\"pc\":\"0x%08X\",\"ra\":\"0x%08X\","
                          "\"frame\":%u,\"w\":%u}",
                          (unsigned long long)r.seq, r.addr, r.new_value, r.pc, r.ra, r.frame, r.w);
             });
}

void wtrace_json(Out& o, uint32_t max_entries) {
    put_ring(o, g_wtrace.ring, kWriteRingSize, g_wtrace.ring_count, g_wtrace.ring_head, max_entries,
             [&o](const WriteTraceRecord& r) {
                 o.printf("{\"seq\":%llu,\"addr\":\"0x%08X\",\"old\":\"0x%08X\",\"new\":\"0x%08X\",\"ra\":\"0x%08X\","
                          "\"func\":\"0x%08X\",\"pc\":\"0x%08X\",\"cpu_pc\":\"0x%08X\",\"sp\":\"0x%08X\","
                          "\"v0\":\"0x%08X\",\"v1\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\","
                          "\"a3\":\"0x%08X\",\"t0\":\"0x%08X\",\"t1\":\"0x%08X\",\"frame\":%u,\"w\":%u}",
                          (unsigned long long)r.seq, r.addr, r.old, r.new_value, r.ra, r.func, r.pc, r.cpu_pc, r.sp,
                          r.v0, r.v1, r.a0, r.a1, r.a2, r.a3, r.t0, r.t1, r.frame, r.w);
             });
}

// This program keeps no frame-history, serial-PC, guest-thread or context-restore rings: their sections are empty.
void empty_json(Out& o, uint32_t) { o.puts("[]"); }

void fn_entry_json(Out& o, uint32_t max_entries) {
    o.puts("[");
    const uint64_t total = g_fn_rings.entries ? g_fn_rings.entry_total : 0;
    uint64_t from = total > max_entries ? total - max_entries : 0;
    if (total > kFnRingSize && total - kFnRingSize > from) from = total - kFnRingSize;
    bool first = true;
    for (uint64_t seq = from; seq < total; seq++) {
        const FnEntryRecord& r = g_fn_rings.entries[seq % kFnRingSize];
        if (r.seq != seq) continue;  // overwritten by a later call
        o.printf("%s{\"seq\":%llu,\"func\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\","
                 "\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"t1\":\"0x%08X\",\"frame\":%u}",
                 first ? "" : ",", (unsigned long long)r.seq, r.func, r.ra, r.a0, r.a1, r.a2, r.a3, r.t1, r.frame);
        first = false;
    }
    o.puts("]");
}

void dirty_block_json(Out& o, uint32_t) {
    const DirtyRamBlockLog& r = g_dirty_ram_block_log;
    if (g_dirty_ram_block_log_seq == 0 || r.seq != g_dirty_ram_block_log_seq - 1) return o.puts("[]");
    o.printf("[{\"seq\":%llu,\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\","
             "\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"t0\":\"0x%08X\",\"t1\":\"0x%08X\",\"sp\":\"0x%08X\",\"frame\":%u}]",
             (unsigned long long)r.seq, r.target, r.ra, r.a0, r.a1, r.a2, r.a3, r.t0, r.t1, r.sp, r.frame);
}

void to_stream(FILE* f, void (*write)(Out&, uint32_t), uint32_t max_entries) {
    if (!f) return;
    Out o;
    o.f = f;
    write(o, max_entries);
}

void member(Out& o, const char* name, const char* format, ...) __attribute__((format(printf, 3, 4)));
void member(Out& o, const char* name, const char* format, ...) {
    o.printf("  \"%s\":", name);
    char piece[512];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(piece, sizeof piece, format, args);
    va_end(args);
    if (n > 0) o.put(piece, size_t(n) < sizeof piece ? size_t(n) : sizeof piece - 1);
    o.puts(",\n");
}

}  // namespace

const char* freeze_wedge_kind_name(uint32_t kind) {
    switch (kind) {
        case kWedgeHardFreeze: return "hard_freeze";
        case kWedgeReentryStorm: return "reentry_storm";
        case kWedgeSlowFrames: return "slow_frames";
        case kWedgeFatal: return "fatal";
        case kWedgeSpinFreeze: return "spin_freeze";
        default: return "unknown";
    }
}

extern "C" {

void freeze_heartbeat_start(const char* backend) {
    if (!backend || !*backend) return;
    std::snprintf(s_hb.backend, sizeof s_hb.backend, "%s", backend);
}

void freeze_heartbeat_reset(void) {
    std::snprintf(s_hb.backend, sizeof s_hb.backend, "%s", "psx-runtime");
    s_hb.paused = 0;
    s_hb.last_wedge_kind = 0;
    s_hb.fatal_dumped = 0;
    s_hb.in_progress = 0;
    s_hb.sequence = 0;
    s_hb.present_slow = nullptr;
    s_hb.vsync_disabled = nullptr;
}

void freeze_heartbeat_set_paused(int paused) { s_hb.paused = paused ? 1 : 0; }

void freeze_heartbeat_set_present_counters(const uint32_t* slow_count, const int32_t* vsync_disabled) {
    s_hb.present_slow = slow_count;
    s_hb.vsync_disabled = vsync_disabled;
}

int freeze_dump_format_path(char* buf, size_t size, const char* backend, long long epoch, unsigned seq) {
    if (!buf || !backend || size == 0) return 0;
    const int n = std::snprintf(buf, size, "psx_freeze_dump_%s_%lld_%u.json", backend, epoch, seq);
    return n > 0 && size_t(n) < size ? 1 : 0;
}

void freeze_heartbeat_fatal_dump(const char*) {
    if (s_hb.fatal_dumped) return;
    s_hb.fatal_dumped = 1;

    uint64_t total_checks = 0, exception_entries = 0, reentry_blocks = 0;
    int32_t dispatch_count = 0;
    uint32_t in_exception = 0, cooldown = 0;
    psx_get_freeze_diag(&total_checks, &dispatch_count, &in_exception, &cooldown, &exception_entries, &reentry_blocks);
    int32_t sio_pending = 0, sio_countdown = 0, card_active = 0;
    uint16_t sio_stat = 0, sio_ctrl = 0;
    sio_get_freeze_diag(&sio_pending, &sio_countdown, &sio_stat, &sio_ctrl, &card_active);
    s_hb.last_wedge_kind = kWedgeFatal;
    const uint32_t tx_writes = sio_get_tx_writes(), mc_max_state = sio_get_mc_max_state();
    const uint32_t mask = i_mask, stat = i_stat, store_pc = g_debug_last_store_pc, func = g_debug_current_func_addr;
    const uint64_t cycles = psx_get_cycle_count(), frames = s_frame_count;
    const long long epoch = (long long)time(nullptr);

    if (s_hb.in_progress.exchange(1)) return;
    char path[128];
    const int fd = freeze_dump_format_path(path, sizeof path, s_hb.backend, epoch, s_hb.sequence++)
                       ? ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)
                       : -1;
    if (fd < 0) {
        s_hb.in_progress.store(0);
        return;
    }
    Out o;
    o.fd = fd;
    o.buf = s_hb.file_buffer;
    o.cap = sizeof s_hb.file_buffer;
    o.puts("{\n");
    member(o, "backend", "\"%s\"", s_hb.backend);
    member(o, "wall_clock_epoch", "%lld", epoch);
    member(o, "frame_count", "%llu", (unsigned long long)frames);
    member(o, "psx_cycle_count", "%llu", (unsigned long long)cycles);
    member(o, "current_func", "\"0x%08X\"", func);
    member(o, "last_store_pc", "\"0x%08X\"", store_pc);
    member(o, "total_checks", "%llu", (unsigned long long)total_checks);
    member(o, "dispatch_count", "%u", uint32_t(dispatch_count));
    member(o, "in_exception", "%d", int(in_exception));
    member(o, "exception_entries", "%llu", (unsigned long long)exception_entries);
    member(o, "exception_reentry_blocks", "%llu", (unsigned long long)reentry_blocks);
    member(o, "sio_stat", "\"0x%04X\"", sio_stat);
    member(o, "sio_ctrl", "\"0x%04X\"", sio_ctrl);
    member(o, "sio_card_active", "%d", card_active ? 1 : 0);
    member(o, "i_stat", "\"0x%08X\"", stat);
    member(o, "i_mask", "\"0x%08X\"", mask);
    member(o, "mc_max_state", "%d", int(mc_max_state));
    member(o, "tx_writes", "%d", int(tx_writes));
    member(o, "dirty_ram_blocks", "%llu", (unsigned long long)g_dirty_ram_blocks_run);
    member(o, "dirty_ram_insns", "%llu", (unsigned long long)g_dirty_ram_insns_run);
    member(o, "dirty_pump_max_gap_insns", "%llu", (unsigned long long)g_dirty_pump_max_gap_insns);
    member(o, "dirty_pump_count", "%llu", (unsigned long long)g_dirty_pump_count);
    member(o, "tcp_send_stall_ms", "%llu", (unsigned long long)debug_server_get_tcp_stall_ms());
    member(o, "tcp_clients_dropped", "%u", uint32_t(debug_server_get_tcp_drops()));
    member(o, "bail_first", "%llu", (unsigned long long)g_psx_bail_first);
    member(o, "bail_resolved", "%llu", (unsigned long long)g_psx_bail_resolved);
    member(o, "bail_flattened", "%llu", (unsigned long long)g_psx_bail_flattened);
    member(o, "bail_anomaly", "%llu", (unsigned long long)g_psx_bail_anomaly);
    member(o, "present_slow_count", "%u", s_hb.present_slow ? *s_hb.present_slow : 0u);
    member(o, "present_vsync_disabled", "%d", s_hb.vsync_disabled ? int(*s_hb.vsync_disabled) : 0);
    member(o, "wedge_kind", "%u", s_hb.last_wedge_kind);
    member(o, "wedge_kind_name", "\"%s\"", freeze_wedge_kind_name(s_hb.last_wedge_kind));
    member(o, "caps",
           "{\"wtrace_all\":%u,\"wtrace\":%u,\"frames\":%u,\"sio_pc\":%u,\"thread\":%u,\"restore\":%u,"
           "\"fn_entry\":%u,\"dirty_block\":%u}",
           kCapWtraceAll, kCapWtrace, kCapFrames, kCapSioPc, kCapThread, kCapRestore, kCapFnEntry, kCapDirtyBlock);
    o.puts("  \"heartbeat_ring\":[\n  ],\n");
    const struct {
        const char* name;
        void (*write)(Out&, uint32_t);
        uint32_t cap;
    } sections[] = {
        {"wtrace_all", wtrace_all_json, kCapWtraceAll},   {"wtrace", wtrace_json, kCapWtrace},
        {"frame_history", empty_json, kCapFrames},         {"sio_pc_trace", empty_json, kCapSioPc},
        {"thread_trace", empty_json, kCapThread},          {"restore_trace", empty_json, kCapRestore},
        {"fn_entry", fn_entry_json, kCapFnEntry},          {"dirty_block", dirty_block_json, kCapDirtyBlock},
    };
    for (const auto& section : sections) {
        o.printf("  \"%s\":", section.name);
        section.write(o, section.cap);
        o.puts(",\n");
    }
    o.puts("  \"main_stack\":[]\n,\n");
    CpuText text{s_hb.cpu_text, sizeof s_hb.cpu_text};
    s_hb.cpu_text[0] = 0;
    build_cpu_text(text);
    o.puts(s_hb.cpu_text);
    o.puts("\n}\n");
    o.flush();
    if (::close(fd) != 0 || o.failed) ::unlink(path);
    s_hb.in_progress.store(0);
}

int freeze_distinct_add(FreezeDistinctSet* set, uint32_t value) {
    if (set->count > 8) return 1;
    for (uint32_t i = 0; i < set->count; i++)
        if (set->values[i] == value) return 0;
    set->values[set->count++] = value;
    return set->count > 8 ? 1 : 0;
}

uint32_t freeze_window_fn_diversity(uint64_t begin, uint64_t end, uint64_t floor,
                                    int (*get)(uint64_t index, uint32_t* fn, uint32_t* skip)) {
    const uint64_t start = begin > floor ? begin : floor;
    if (start >= end || !get) return 0xFFFFFFFFu;
    FreezeDistinctSet seen{};
    bool counted = false;
    for (uint64_t index = start; index < end; index++) {
        uint32_t fn = 0, skip = 0;
        if (!get(index, &fn, &skip) || skip) continue;
        counted = true;
        if (freeze_distinct_add(&seen, fn)) return 9;
    }
    return counted ? seen.count : 0xFFFFFFFFu;
}

uint32_t freeze_wedge_classify(const FreezeWedgeSample* samples, uint32_t count, uint32_t diversity,
                               int (*spin_ok)(uint32_t progress_span)) {
    if (!samples || count <= 1) return kWedgeNone;
    const FreezeWedgeSample &first = samples[0], &last = samples[count - 1];
    if (last.progress <= first.progress) return kWedgeHardFreeze;
    const uint64_t span = last.progress - first.progress;
    if (last.work >= first.work && (last.work - first.work) / span > 20000) return kWedgeReentryStorm;
    if (span <= 9) return kWedgeSlowFrames;
    for (uint32_t i = 1; i < count; i++)
        if (samples[i].site_a != first.site_a || samples[i].site_b != first.site_b) return kWedgeNone;
    if (diversity >= 9 && diversity != 0xFFFFFFFFu) return kWedgeNone;
    if (!spin_ok) return kWedgeSpinFreeze;
    return spin_ok(span + 1 < 0xFFFFFFFFull ? uint32_t(span + 1) : 0xFFFFFFFFu) ? kWedgeNone : kWedgeSpinFreeze;
}

int freeze_dump_policy_observe(FreezeDumpPolicy* p, uint32_t kind, int suppressed) {
    if (!p || suppressed) return 0;
    if (kind == kWedgeFatal) return 0;
    if (kind >= kWedgeHardFreeze && kind <= kWedgeSpinFreeze) {
        p->quiet_count = 0;
        if (p->in_episode) {
            if (kind != kWedgeHardFreeze || p->episode_kind == kWedgeHardFreeze) return 0;
            p->episode_kind = kWedgeHardFreeze;  // escalation
        } else {
            p->in_episode = 1;
            p->episode_kind = kind;
        }
        uint32_t& done = kind == kWedgeHardFreeze ? p->done_hard : p->done_other;
        if (done) {
            p->dumps_skipped++;
            return 0;
        }
        p->pending_kind = kind;
        return 1;
    }
    if (kind == kWedgeNone && p->in_episode && ++p->quiet_count >= 20) {
        p->quiet_count = p->episode_kind = p->in_episode = 0;
    }
    return 0;
}

void freeze_dump_policy_record_result(FreezeDumpPolicy* p, int ok) {
    if (!p || !p->pending_kind) return;
    const bool hard = p->pending_kind == kWedgeHardFreeze;
    uint32_t& done = hard ? p->done_hard : p->done_other;
    if (ok) {
        done = 1;
        p->dumps_written++;
    } else {
        p->dumps_failed++;
        uint32_t& fails = hard ? p->fail_hard : p->fail_other;
        if (++fails > 2) done = 1;  // given up after three failures
        p->quiet_count = p->episode_kind = p->in_episode = 0;
    }
    p->pending_kind = 0;
}

// ---- sections ----------------------------------------------------------------------------------------------------

void debug_server_freeze_dump_wtrace_all_json(FILE* f, uint32_t max_entries) {
    to_stream(f, wtrace_all_json, max_entries);
}
void debug_server_freeze_dump_wtrace_json(FILE* f, uint32_t max_entries) {
    to_stream(f, wtrace_json, max_entries);
}
void debug_server_freeze_dump_frame_history_json(FILE* f, uint32_t max_entries) {
    to_stream(f, empty_json, max_entries);
}
void debug_server_freeze_dump_sio_pc_json(FILE* f, uint32_t max_entries) {
    to_stream(f, empty_json, max_entries);
}
void debug_server_freeze_dump_thread_trace_json(FILE* f, uint32_t max_entries) {
    to_stream(f, empty_json, max_entries);
}
void debug_server_freeze_dump_restore_trace_json(FILE* f, uint32_t max_entries) {
    to_stream(f, empty_json, max_entries);
}
void debug_server_freeze_dump_fn_entry_json(FILE* f, uint32_t max_entries) {
    to_stream(f, fn_entry_json, max_entries);
}
void debug_server_freeze_dump_dirty_block_json(FILE* f, uint32_t max_entries) {
    to_stream(f, dirty_block_json, max_entries);
}

}  // extern "C"
