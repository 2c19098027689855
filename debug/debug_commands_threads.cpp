// Commands that follow the guest's BIOS threads and look for the reason a game stopped making progress: the thread
// event trace, the exception-return (restore) trace and freeze_check, a one-shot snapshot of the execution layer's
// progress counters with a histogram of the most recently entered functions. The thread and restore hooks record
// nothing in this program, so both traces answer empty; their formats are still the protocol tools read.
#include <cstdio>
#include <cstring>

#include "debug/debug_json.h"
#include "debug/debug_server_internal.h"
#include "debug/fn_rings.h"
#include "hw/sio/sio.h"
#include "runtime/bus/interrupts.h"
#include "runtime/bus/memory.h"
#include "runtime/exec/dirty_ram_exec.h"
#include "runtime/exec/dirty_ram_interp.h"
#include "runtime/exec/dispatch.h"
#include "runtime/psx_cycles.h"

extern "C" uint32_t g_debug_last_store_pc;

namespace {

constexpr uint64_t kTraceRing = 65536;

struct ThreadTraceRecord {
    uint64_t seq;
    uint32_t kind, current_tcb, target_tcb, current_state, target_state, current_ptr, target_pc, func, store_pc, ra, sp;
    uint32_t a0, a1, a2, a3, s0, s1, s2, s3, sr, epc;
    uint32_t saved_a0, saved_a1, saved_a2, saved_a3, saved_s0, saved_s1, saved_s2, saved_s3, saved_sp, saved_ra;
    uint32_t saved_pc, saved_sr, task_ptr, task_state, task_mode, task_submode, istat, imask, frame;
    uint8_t in_exc;
};

struct RestoreTraceRecord {
    uint64_t seq;
    uint32_t kind, jmp, target, cpu_pc, func, store_pc, byte_seq, ra, sp, v0, v1, a0, a1, a2, a3, s0, s1, sr, epc;
    uint32_t istat, imask, frame;
    uint8_t in_exc;
};

// Nothing records into either trace in this program, so their rings are never allocated and their counts stay 0:
// every reader below only touches a ring while its count is above 0.
ThreadTraceRecord* s_thread_trace;
uint64_t s_thread_trace_count;
RestoreTraceRecord* s_restore_trace;
uint64_t s_restore_trace_count;

const char* thread_kind_name(uint32_t kind) {
    switch (kind) {
    case 1: return "save";
    case 2: return "restore";
    case 3: return "change_enter";
    case 4: return "invalid";
    case 5: return "same";
    case 6: return "inactive_current";
    case 7: return "target_missing";
    case 8: return "switch_to";
    case 9: return "switch_back";
    case 10: return "fiber_entry";
    case 11: return "fiber_done";
    case 12: return "fiber_return_restore";
    case 13: return "fiber_dispatch_exit";
    case 20: return "syscall3_enter";
    case 24: return "syscall3_enter_in_exc";
    case 26: return "fiber_dispatch_exit_in_exc";
    case 30: return "inexc_switch_escape";
    case 31: return "inexc_switch_defer";
    case 32: return "deferred_switch_escape";
    case 33: return "deferred_switch_stale";
    default: return "unknown";
    }
}

const char* restore_kind_name(uint32_t kind) {
    switch (kind) {
    case 1: return "restore_escape";
    case 2: return "rfe_escape";
    case 3: return "restore_resume";
    case 4: return "rfe_resume";
    default: return "unknown";
    }
}

void append_thread_entry(DebugText& text, const ThreadTraceRecord& r, bool first) {
    text.add("%s{\"seq\":%llu,\"kind\":%u,\"name\":\"%s\",\"current_tcb\":\"0x%08X\",\"target_tcb\":\"0x%08X\","
             "\"current_state\":\"0x%08X\",\"target_state\":\"0x%08X\",\"current_ptr\":\"0x%08X\",\"target_pc\":\"0x%08X\","
             "\"func\":\"0x%08X\",\"store_pc\":\"0x%08X\",\"ra\":\"0x%08X\",\"sp\":\"0x%08X\",\"a0\":\"0x%08X\","
             "\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"s0\":\"0x%08X\",\"s1\":\"0x%08X\",\"s2\":\"0x%08X\","
             "\"s3\":\"0x%08X\",\"sr\":\"0x%08X\",\"epc\":\"0x%08X\",\"saved_a0\":\"0x%08X\",\"saved_a1\":\"0x%08X\","
             "\"saved_a2\":\"0x%08X\",\"saved_a3\":\"0x%08X\",\"saved_s0\":\"0x%08X\",\"saved_s1\":\"0x%08X\","
             "\"saved_s2\":\"0x%08X\",\"saved_s3\":\"0x%08X\",\"saved_sp\":\"0x%08X\",\"saved_ra\":\"0x%08X\","
             "\"saved_pc\":\"0x%08X\",\"saved_sr\":\"0x%08X\",\"task_ptr\":\"0x%08X\",\"task_state\":\"0x%08X\","
             "\"task_mode\":\"0x%08X\",\"task_submode\":\"0x%08X\",\"istat\":\"0x%08X\",\"imask\":\"0x%08X\","
             "\"frame\":%u,\"in_exc\":%u}",
             first ? "" : ",", (unsigned long long)r.seq, r.kind, thread_kind_name(r.kind), r.current_tcb, r.target_tcb,
             r.current_state, r.target_state, r.current_ptr, r.target_pc, r.func, r.store_pc, r.ra, r.sp, r.a0, r.a1,
             r.a2, r.a3, r.s0, r.s1, r.s2, r.s3, r.sr, r.epc, r.saved_a0, r.saved_a1, r.saved_a2, r.saved_a3,
             r.saved_s0, r.saved_s1, r.saved_s2, r.saved_s3, r.saved_sp, r.saved_ra, r.saved_pc, r.saved_sr,
             r.task_ptr, r.task_state, r.task_mode, r.task_submode, r.istat, r.imask, r.frame, unsigned(r.in_exc));
}

void append_restore_entry(DebugText& text, const RestoreTraceRecord& r, bool first) {
    text.add("%s{\"seq\":%llu,\"kind\":%u,\"name\":\"%s\",\"jmp\":%u,\"target\":\"0x%08X\",\"cpu_pc\":\"0x%08X\","
             "\"func\":\"0x%08X\",\"store_pc\":\"0x%08X\",\"byte_seq\":%u,\"ra\":\"0x%08X\",\"sp\":\"0x%08X\","
             "\"v0\":\"0x%08X\",\"v1\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\","
             "\"s0\":\"0x%08X\",\"s1\":\"0x%08X\",\"sr\":\"0x%08X\",\"epc\":\"0x%08X\",\"istat\":\"0x%08X\","
             "\"imask\":\"0x%08X\",\"frame\":%u,\"in_exc\":%u}",
             first ? "" : ",", (unsigned long long)r.seq, r.kind, restore_kind_name(r.kind), r.jmp, r.target, r.cpu_pc,
             r.func, r.store_pc, r.byte_seq, r.ra, r.sp, r.v0, r.v1, r.a0, r.a1, r.a2, r.a3, r.s0, r.s1, r.sr, r.epc,
             r.istat, r.imask, r.frame, unsigned(r.in_exc));
}

bool has_key(const char* request, const char* key) {
    char scratch[32];
    return json_get_str(request, key, scratch, sizeof scratch) != nullptr;
}

void cmd_thread_trace(int id, const char* request) {
    const uint64_t total = s_thread_trace_count;
    const uint64_t available = total < kTraceRing ? total : kTraceRing;
    const uint64_t oldest = total - available;
    const int count = json_get_int_clamped(request, "count", 200, 0, 2048);
    uint64_t n = uint64_t(count) < available ? uint64_t(count) : available;
    const bool has_kind = has_key(request, "kind"), has_cur = has_key(request, "current_tcb");
    const bool has_tgt = has_key(request, "target_tcb"), has_tcb = has_key(request, "tcb");
    const uint32_t kind = uint32_t(debug_u64_arg(request, "kind", 0));
    const uint32_t cur_tcb = uint32_t(debug_u64_arg(request, "current_tcb", 0));
    const uint32_t tgt_tcb = uint32_t(debug_u64_arg(request, "target_tcb", 0));
    const uint32_t any_tcb = uint32_t(debug_u64_arg(request, "tcb", 0));
    const uint32_t frame_lo = uint32_t(debug_u64_arg(request, "frame_lo", 0));
    const uint32_t frame_hi = uint32_t(debug_u64_arg(request, "frame_hi", 0xFFFFFFFFu));
    const bool filtered = has_kind || has_cur || has_tgt || has_tcb || frame_lo != 0 || frame_hi != 0xFFFFFFFFu;
    uint64_t start;
    if (has_key(request, "seq_lo")) {
        const uint64_t seq_lo = debug_u64_arg(request, "seq_lo", 0);
        start = seq_lo > oldest ? seq_lo : oldest;
        if (start > total) start = total;
        if (start + n > total) n = total - start;
    } else {
        start = filtered ? oldest : total - n;
    }
    const size_t budget = size_t(n) * 1152;
    DebugText text(budget + 256);
    if (!text.ok()) return debug_reply_error(id, "oom");
    text.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"entries\":[", id, (unsigned long long)total,
             (unsigned long long)available);
    const auto passes = [&](const ThreadTraceRecord& r) {
        if (has_kind && r.kind != kind) return false;
        if (has_cur && r.current_tcb != cur_tcb) return false;
        if (has_tgt && r.target_tcb != tgt_tcb) return false;
        if (has_tcb && r.current_tcb != any_tcb && r.target_tcb != any_tcb) return false;
        return r.frame >= frame_lo && r.frame <= frame_hi;
    };
    int emitted = 0;
    const auto visit = [&](uint64_t seq) {
        if (uint64_t(emitted) >= n || text.pos > budget - 896) return false;
        const ThreadTraceRecord& r = s_thread_trace[seq % kTraceRing];
        if (passes(r)) append_thread_entry(text, r, emitted++ == 0);
        return true;
    };
    if (n > 0) {
        if (json_get_int(request, "newest", 0) == 0) {
            for (uint64_t seq = start; seq < total && visit(seq); seq++) {
            }
        } else {
            const uint64_t low = start > oldest ? start : oldest;
            for (uint64_t seq = total; seq > low && visit(seq - 1); seq--) {
            }
        }
    }
    text.add("],\"emitted\":%d,\"oldest_seq\":%llu}", emitted, (unsigned long long)oldest);
    debug_server_send_line(text.buf.get());
}

void cmd_thread_trace_clear(int id, const char*) {
    if (s_thread_trace) std::memset(s_thread_trace, 0, sizeof(ThreadTraceRecord) * kTraceRing);
    s_thread_trace_count = 0;
    debug_reply_ok(id);
}

void cmd_restore_trace(int id, const char* request) {
    const uint64_t total = s_restore_trace_count;
    const uint64_t available = total < kTraceRing ? total : kTraceRing;
    const int count = json_get_int_clamped(request, "count", 200, 0, int(kTraceRing));
    const uint64_t n = uint64_t(count) < available ? uint64_t(count) : available;
    DebugText text(size_t(n) * 512 + 256);
    if (!text.ok()) return debug_reply_error(id, "oom");
    text.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"entries\":[", id, (unsigned long long)total,
             (unsigned long long)available);
    for (uint64_t i = 0; i < n && text.pos <= size_t(n) * 512 - 256; i++)
        append_restore_entry(text, s_restore_trace[(total - n + i) % kTraceRing], i == 0);
    text.add("]}");
    debug_server_send_line(text.buf.get());
}

void cmd_restore_trace_window(int id, const char* request) {
    const int byte_seq = json_get_int(request, "byte_seq", -1);
    if (byte_seq < 0) return debug_reply_error(id, "missing byte_seq");
    int before = json_get_int(request, "before", 8);
    const int after = json_get_int(request, "after", 16);
    if (before < 0) before = 0;
    const uint32_t lo = before >= byte_seq ? 0u : uint32_t(byte_seq - before);
    const uint32_t hi = after < 0 ? uint32_t(byte_seq) : uint32_t(byte_seq) + uint32_t(after);
    const uint64_t total = s_restore_trace_count;
    const uint64_t available = total < kTraceRing ? total : kTraceRing;
    constexpr size_t kBuffer = 4194304;
    DebugText text(kBuffer);
    if (!text.ok()) return debug_reply_error(id, "oom");
    text.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"byte_seq\":%d,\"entries\":[", id,
             (unsigned long long)total, (unsigned long long)available, byte_seq);
    int emitted = 0;
    for (uint64_t seq = total - available; seq < total; seq++) {
        const RestoreTraceRecord& r = s_restore_trace[seq % kTraceRing];
        if (r.byte_seq < lo || r.byte_seq > hi) continue;
        if (text.pos > kBuffer - 512) break;
        append_restore_entry(text, r, emitted++ == 0);
    }
    text.add("],\"emitted\":%d}", emitted);
    debug_server_send_line(text.buf.get());
}

void cmd_restore_trace_clear(int id, const char*) {
    if (s_restore_trace) std::memset(s_restore_trace, 0, sizeof(RestoreTraceRecord) * kTraceRing);
    s_restore_trace_count = 0;
    debug_reply_ok(id);
}

struct FuncCount {
    uint32_t func, count;
};

// The recent-function histogram: 16 slots; a new function takes the earliest slot seen only once, or is dropped
// when every slot was seen more often.
struct RecentFunctions {
    FuncCount slots[16];
    int used = 0;
    uint32_t lo = 0, hi = 0, scanned = 0;

    void add(uint32_t f) {
        if (scanned++ == 0) lo = hi = f;
        lo = f < lo ? f : lo;
        hi = f > hi ? f : hi;
        for (int i = 0; i < used; i++)
            if (slots[i].func == f) {
                slots[i].count++;
                return;
            }
        if (used < 16) {
            slots[used++] = FuncCount{f, 1};
            return;
        }
        int smallest = 0;
        for (int i = 1; i < used; i++)
            if (slots[i].count < slots[smallest].count) smallest = i;
        if (slots[smallest].count <= 1) slots[smallest] = FuncCount{f, 1};
    }
    void sort() {
        for (int i = 1; i < used; i++) {
            const FuncCount v = slots[i];
            int j = i;
            while (j > 0 && slots[j - 1].count < v.count) {
                slots[j] = slots[j - 1];
                j--;
            }
            slots[j] = v;
        }
    }
};

void cmd_freeze_check(int id, const char* request) {
    const int window = json_get_int_clamped(request, "window", 256, 1, 65536);
    RecentFunctions recent;
    const uint64_t fn_total = g_fn_rings.entry_total;
    if (g_fn_rings.entries && fn_total) {
        const uint64_t n = uint64_t(window) < fn_total ? uint64_t(window) : fn_total;
        for (uint64_t seq = fn_total - n; seq < fn_total; seq++) recent.add(g_fn_rings.entries[seq % kFnRingSize].func);
    }
    recent.sort();

    uint64_t total_checks = 0, exception_entries = 0, reentry_blocks = 0;
    int32_t dispatch_count = 0;
    uint32_t in_exception = 0, cooldown = 0;
    psx_get_freeze_diag(&total_checks, &dispatch_count, &in_exception, &cooldown, &exception_entries, &reentry_blocks);
    int32_t sio_pending = 0, sio_countdown = 0, card_active = 0;
    uint16_t sio_stat = 0, sio_ctrl = 0;
    sio_get_freeze_diag(&sio_pending, &sio_countdown, &sio_stat, &sio_ctrl, &card_active);
    const int connected = debug_server_is_connected();

    // This machine has no asynchronous RFE resume point, no trap or async sentinels besides the two counted here,
    // no nested-exception gate and no single-step state: those members print 0.
    char text[8192];
    int pos = std::snprintf(
        text, sizeof text,
        "{\"id\":%d,\"ok\":true,\"current_func\":\"0x%08X\",\"last_store_pc\":\"0x%08X\",\"total_checks\":%llu,"
        "\"dispatch_count\":%u,\"in_exception\":%d,\"post_exception_cooldown\":%d,\"exception_entries\":%llu,"
        "\"exception_reentry_blocks\":%llu,\"sio_irq_pending\":%d,\"sio_irq_countdown\":%d,\"sio_stat\":\"0x%04X\","
        "\"sio_ctrl\":\"0x%04X\",\"sio_card_active\":%d,\"i_stat\":\"0x%08X\",\"i_mask\":\"0x%08X\","
        "\"async_rfe_resume_pc\":\"0x%08X\",\"dirty_safe_resume_pc\":\"0x%08X\",\"async_rfe_set\":%llu,"
        "\"async_rfe_fire\":%llu,\"reach_dirty\":%llu,\"reach_traps\":%llu,\"reach_async\":\"0x%08X\","
        "\"dirty_ram_blocks\":%llu,\"dirty_ram_insns\":%llu,\"dirty_ram_aborts\":%llu,\"dirty_ram_guard_yields\":%llu,"
        "\"slice_fired\":%llu,\"slice_irq_taken\":%llu,\"slice_block\":\"0x%08X\",\"slice_first_pc\":\"0x%08X\","
        "\"slice_first_insn\":\"0x%08X\",\"slice_committed\":\"0x%08X\",\"slice_istat\":\"0x%08X\","
        "\"slice_imask\":\"0x%08X\",\"slice_sr\":\"0x%08X\",\"slice_entry_deliverable\":%u,\"fn_entry_total\":%llu,"
        "\"sio_irq_total\":%u,\"sio_byte_seq\":%u,\"mc_max_state\":%d,\"mc_aborts\":%d,\"mc_read_done\":%d,"
        "\"tx_writes\":%d,\"psx_cycle_count\":%llu,\"frame_count\":%llu,\"paused\":%d,\"step_count\":%d,\"run_to\":%u,"
        "\"client_connected\":%d,\"window\":%d,\"recent_func_min\":\"0x%08X\",\"recent_func_max\":\"0x%08X\","
        "\"recent_total\":%u,\"pczero_count\":%llu,\"pczero_addr\":\"0x%08X\",\"pczero_ra\":\"0x%08X\","
        "\"pczero_in_exc\":%u,\"pczero_async_rfe\":\"0x%08X\",\"pczero_dirty_safe\":\"0x%08X\",\"nestgate_depth\":%llu,"
        "\"nestgate_rfepend\":%llu,\"nestgate_escreason\":%llu,\"nestgate_iec\":%llu,\"hist\":[",
        id, g_debug_current_func_addr, g_debug_last_store_pc, (unsigned long long)total_checks,
        uint32_t(dispatch_count), int(in_exception), int(cooldown), (unsigned long long)exception_entries,
        (unsigned long long)reentry_blocks, sio_pending, sio_countdown, sio_stat, sio_ctrl, card_active ? 1 : 0, i_stat,
        i_mask, 0u, g_dirty_safe_resume_pc, 0ull, (unsigned long long)g_async_rfe_fire_count,
        (unsigned long long)g_sentinel_reach_dirty, (unsigned long long)g_sentinel_reach_traps, 0u,
        (unsigned long long)g_dirty_ram_blocks_run, (unsigned long long)g_dirty_ram_insns_run,
        (unsigned long long)g_dirty_ram_aborts, (unsigned long long)g_dirty_ram_guard_yields,
        (unsigned long long)g_slice_fired, (unsigned long long)g_slice_irq_taken, g_slice_last_block,
        g_slice_last_first_pc, g_slice_last_first_insn, g_slice_last_committed, g_slice_last_istat, g_slice_last_imask,
        g_slice_last_sr, g_slice_entry_deliverable, (unsigned long long)fn_total, sio_get_irq_ring(nullptr, nullptr),
        sio_get_seq(), int(sio_get_mc_max_state()), int(sio_get_mc_abort_count()), int(sio_get_mc_read_done()),
        int(sio_get_tx_writes()), (unsigned long long)psx_get_cycle_count(), (unsigned long long)s_frame_count, 0, 0,
        0u, connected, window, recent.lo, recent.hi, recent.scanned, (unsigned long long)g_pczero_count,
        g_pczero_addr, g_pczero_ra, g_pczero_in_exc, 0u, g_pczero_dirty_safe, 0ull, 0ull, 0ull, 0ull);
    if (pos < 0 || size_t(pos) >= sizeof text) pos = int(sizeof text) - 1;
    for (int i = 0; i < recent.used && pos <= 8127; i++) {
        const int n = std::snprintf(text + pos, sizeof text - size_t(pos), "%s{\"func\":\"0x%08X\",\"count\":%u}",
                                    i ? "," : "", recent.slots[i].func, recent.slots[i].count);
        if (n > 0) pos = pos + n < int(sizeof text) ? pos + n : int(sizeof text) - 1;
    }
    std::snprintf(text + pos, sizeof text - size_t(pos), "]}");
    debug_server_send_line(text);
}

}  // namespace

// The guest thread machinery and the interrupt check points report here; this program keeps no record of them.
extern "C" void debug_server_log_thread_event(int32_t, CPUState*, uint32_t, uint32_t, uint32_t) {}
extern "C" void debug_server_log_restore_event(int32_t, uint32_t, int32_t) {}

const DebugCommand g_debug_thread_commands[] = {
    {"thread_trace", cmd_thread_trace},
    {"thread_trace_clear", cmd_thread_trace_clear},
    {"restore_trace", cmd_restore_trace},
    {"restore_trace_window", cmd_restore_trace_window},
    {"restore_trace_clear", cmd_restore_trace_clear},
    {"freeze_check", cmd_freeze_check},
    {nullptr, nullptr},
};
