// The load/store trace, and its three users: the block shadow and the function shadow that the debug server arms for
// a window of frames, and the owner-based record and replay of the overlay shadow diff.
#include "runtime/exec/ls_shadow.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "runtime/bus/interrupts.h"
#include "runtime/bus/memory.h"
#include "runtime/exec/dirty_ram_exec.h"
#include "runtime/exec/psx_gen_gate.h"

extern uint64_t s_frame_count;

int32_t g_ls_mode = 0;
int32_t g_ls_replay_active = 0;
int32_t g_ls_suppress_record = 0;

namespace {

// Both flags send generated code's RAM accesses to the slow path: the fast-path gate follows every change.
void set_flag(int32_t& flag, int32_t value) {
    flag = value;
    psx_gen_gate_refresh();
}

constexpr uint32_t kTraceCap = 65536;

struct TraceEntry {
    uint8_t write;
    uint8_t tag;
    uint32_t address;
    uint32_t value;
};

struct LsShadow {
    TraceEntry trace[kTraceCap];
    uint32_t count, cursor;
    bool overflow, unreplayable, replay_done, mismatch, saw_exception, device;
    int32_t owner;  // 0 none, 1 recording, 2 replaying
    int32_t m_kind;
    uint32_t m_pc, m_addr, m_exp, m_act, cur_pc;
};

LsShadow s_ls;

constexpr int kReportTrace = 48;
constexpr uint32_t kBlockSteps = 512;
constexpr uint32_t kFuncSteps = 250000;

// The first divergence one shadow found; kept until its window is armed again.
struct Report {
    uint32_t found, kind, frame, where, pc, addr, exp, act;
    int32_t reg;
    uint32_t trace_ops, replay_ops, steps;
    int32_t div_idx;
    TraceEntry trace[kReportTrace];
    int32_t trace_n;
};

struct BlockShadow {
    uint32_t lo, hi;  // inclusive frame window; hi 0 disarms
    int32_t record_only;
    uint32_t block;  // RAM address of the block being recorded
    bool pending;
    CPUState r0;  // the CPU record at the block's leader
    uint64_t checked;
    Report div;
};

struct FuncShadow {
    uint32_t lo, hi;
    int32_t record_only;
    bool active, recording, saw_irq;
    uint32_t dispatch_entry, entry, frame;
    CPUState r0;
    uint64_t checked, skipped_irq, skipped_overflow, skipped_unhandled, skipped_conflict, skipped_disabled;
    Report div;
};

BlockShadow s_blk;
FuncShadow s_fn;

const char* const kBlockKinds[] = {"none",      "reg",       "hi",         "lo",              "write-val",
                                   "read-addr", "write-addr", "trace-exhausted", "compiled-extra-ops", "path-cap"};
const char* const kFuncKinds[] = {"none",      "gpr",        "hi",    "lo",        "pc",      "write-val",
                                  "read-addr", "write-addr", "trace-exhausted", "trace-leftover", "path-cap",
                                  "unsupported"};

void empty_trace() {
    s_ls.count = s_ls.cursor = 0;
    s_ls.overflow = s_ls.unreplayable = s_ls.replay_done = s_ls.mismatch = s_ls.saw_exception = s_ls.device = false;
    s_ls.m_kind = 0;
}

bool in_ram_outside_kernel(uint32_t address) {
    const uint32_t a = address & 0x1FFFFFFFu;
    return a > 0xFFFFu && a < g_psx_ram_size;
}

// An instruction word of the replayed code, or false where the code leaves main RAM (the replay ends there).
bool fetch(uint32_t address, uint32_t* word) {
    const uint32_t a = address & 0x1FFFFFFFu;
    if (!g_psx_ram || (a & 3) || a >= g_psx_ram_size) return false;
    std::memcpy(word, g_psx_ram + a, 4);
    return true;
}

// A system call or a break would hand the private copy to the kernel, which works on real machine state.
bool leaves_to_kernel(uint32_t w) { return (w >> 26) == 0 && ((w & 0x3Fu) == 0x0Cu || (w & 0x3Fu) == 0x0Du); }

// Runs replays on a private copy; everything the executor keeps between instructions is put back afterwards.
struct ReplayScope {
    int32_t unsupported_seen;
    uint32_t unsupported_pc, unsupported_insn;
    const char* unsupported_reason;
    uint64_t aborts;
    DirtyRamLdDelayState ld;
    ReplayScope() {
        unsupported_seen = g_unsupported_seen;
        unsupported_pc = g_unsupported_pc;
        unsupported_insn = g_unsupported_insn;
        unsupported_reason = g_unsupported_reason;
        aborts = g_dirty_ram_aborts;
        dirty_ram_ld_delay_save(&ld);
        dirty_ram_ld_delay_discard();
        g_unsupported_seen = 0;
        s_ls.cursor = 0;
        s_ls.mismatch = s_ls.replay_done = false;
        s_ls.m_kind = 0;
        set_flag(g_ls_replay_active, 1);
        set_flag(g_ls_mode, 2);
    }
    ~ReplayScope() {
        set_flag(g_ls_mode, 0);
        set_flag(g_ls_replay_active, 0);
        g_unsupported_seen = unsupported_seen;
        g_unsupported_pc = unsupported_pc;
        g_unsupported_insn = unsupported_insn;
        g_unsupported_reason = unsupported_reason;
        g_dirty_ram_aborts = aborts;
        dirty_ram_ld_delay_restore(&ld);
    }
};

void fill_report(Report& r, uint32_t kind, uint32_t frame, uint32_t where, uint32_t pc, uint32_t addr, uint32_t exp,
                 uint32_t act, int32_t reg) {
    r.found = 1;
    r.kind = kind;
    r.frame = frame;
    r.where = where;
    r.pc = pc;
    r.addr = addr;
    r.exp = exp;
    r.act = act;
    r.reg = reg;
    r.trace_ops = s_ls.count;
    r.replay_ops = s_ls.cursor;
    r.div_idx = (int32_t)s_ls.cursor;
    r.trace_n = (int32_t)(s_ls.count < (uint32_t)kReportTrace ? s_ls.count : kReportTrace);
    std::memcpy(r.trace, s_ls.trace, sizeof(TraceEntry) * (size_t)r.trace_n);
}

// Trace-mismatch kinds (1 read, 2 write address, 3 write value) in the numbering of each report.
uint32_t block_kind(int32_t m) { return m == 1 ? 5 : m == 2 ? 6 : m == 3 ? 4 : 7; }
uint32_t func_kind(int32_t m) { return m == 1 ? 6 : m == 2 ? 7 : m == 3 ? 5 : 8; }

void replay_block(uint32_t stop) {
    {
        ReplayScope scope;
        CPUState cpu = s_blk.r0;
        uint32_t pc = s_blk.block | 0x80000000u;
        for (uint32_t n = 0; n < kBlockSteps && !s_ls.mismatch && !s_ls.replay_done; n++) {
            uint32_t w;
            if (!fetch(pc, &w) || leaves_to_kernel(w)) break;
            s_ls.cur_pc = pc;
            uint32_t next = pc + 4;
            if (exec_one_fetched(&cpu, pc, w, &next) == 1 || g_unsupported_seen) break;
            pc = next;
            if ((pc & 0x1FFFFFFFu) == stop) break;
        }
        s_blk.checked++;
    }
    if (s_ls.mismatch && !s_blk.div.found)
        fill_report(s_blk.div, block_kind(s_ls.m_kind), (uint32_t)s_frame_count, s_blk.block, s_ls.m_pc, s_ls.m_addr,
                    s_ls.m_exp, s_ls.m_act, 0);
}

void replay_function(const CPUState& compiled) {
    Report found{};
    uint32_t steps = 0;
    {
        ReplayScope scope;
        CPUState cpu = s_fn.r0;
        uint32_t pc = s_fn.entry;
        const uint32_t target = compiled.pc;
        bool stopped = false;
        for (;;) {
            if (steps > 0 && target && (pc & 0x1FFFFFFFu) == (target & 0x1FFFFFFFu) && s_ls.cursor == s_ls.count) {
                stopped = true;
                break;
            }
            if (steps >= kFuncSteps) {
                fill_report(found, 10, s_fn.frame, s_fn.dispatch_entry, pc, 0, target, pc, 0);
                break;
            }
            if (s_ls.mismatch || s_ls.replay_done) break;
            uint32_t w = 0;
            if (!fetch(pc, &w) || leaves_to_kernel(w)) break;
            s_ls.cur_pc = pc;
            uint32_t next = pc + 4;
            const int32_t r = exec_one_fetched(&cpu, pc, w, &next);
            steps++;
            if (g_unsupported_seen) {
                fill_report(found, 11, s_fn.frame, s_fn.dispatch_entry, pc, 0, 0, w, 0);
                break;
            }
            pc = r == 1 ? cpu.pc : next;
        }
        s_fn.checked++;
        if (!found.found) {
            if (s_ls.mismatch) {
                fill_report(found, func_kind(s_ls.m_kind), s_fn.frame, s_fn.dispatch_entry, s_ls.m_pc, s_ls.m_addr,
                            s_ls.m_exp, s_ls.m_act, 0);
            } else if (s_ls.replay_done) {
                fill_report(found, 8, s_fn.frame, s_fn.dispatch_entry, pc, 0, s_ls.count, s_ls.cursor, 0);
            } else if (stopped && s_ls.cursor == s_ls.count) {
                cpu.pc = pc;
                const uint32_t f = s_fn.frame, e = s_fn.dispatch_entry;
                if ((cpu.pc & 0x1FFFFFFFu) != (compiled.pc & 0x1FFFFFFFu)) {
                    fill_report(found, 4, f, e, pc, 0, cpu.pc, compiled.pc, 0);
                } else {
                    for (int32_t i = 0; i < 32 && !found.found; i++)
                        if (cpu.gpr[i] != compiled.gpr[i])
                            fill_report(found, 1, f, e, pc, 0, cpu.gpr[i], compiled.gpr[i], i);
                    if (!found.found && cpu.hi != compiled.hi) fill_report(found, 2, f, e, pc, 0, cpu.hi, compiled.hi, 0);
                    if (!found.found && cpu.lo != compiled.lo) fill_report(found, 3, f, e, pc, 0, cpu.lo, compiled.lo, 0);
                }
            } else if (stopped) {
                fill_report(found, 9, s_fn.frame, s_fn.dispatch_entry, pc, 0, s_ls.count, s_ls.cursor, 0);
            }
        }
    }
    if (found.found && !s_fn.div.found) {
        found.steps = steps;
        s_fn.div = found;
    }
}

// Writes the copied trace entries of a report, stopping while 48 bytes of the buffer are left.
size_t append_trace(char* buf, size_t size, size_t len, const Report& r) {
    for (int32_t i = 0; i < r.trace_n; i++) {
        if (size - len < 48) break;
        const TraceEntry& e = r.trace[i];
        len += (size_t)std::snprintf(buf + len, size - len, "%s\"%c%d:%08X=%08X\"", i ? "," : "", e.write ? 'W' : 'R',
                                     e.tag, e.address, e.value);
    }
    return len;
}

int32_t finish_json(char* buf, size_t size, size_t len, const Report& r) {
    if (len >= size) len = size - 1;
    len = append_trace(buf, size, len, r);
    if (len + 3 > size) len = size - 3;
    std::memcpy(buf + len, "]}", 3);
    return (int32_t)(len + 2);
}

bool is_device(uint32_t address) {
    const uint32_t p = address & 0x1FFFFFFFu;
    return (p & 0x1F800000u) && !(p >= 0x1F800000u && p < 0x1F800400u) && p < 0x1FC00000u;
}

void append(bool write, uint32_t address, uint8_t tag, uint32_t value) {
    if (s_ls.count >= kTraceCap) {
        s_ls.overflow = true;
        return;
    }
    if (is_device(address)) s_ls.device = true;
    s_ls.trace[s_ls.count++] = TraceEntry{(uint8_t)write, tag, address, value};
}

void note_mismatch(int32_t kind, uint32_t address, uint32_t expected, uint32_t actual) {
    if (s_ls.mismatch) return;
    s_ls.mismatch = true;
    s_ls.m_kind = kind;
    s_ls.m_pc = s_ls.cur_pc;
    s_ls.m_addr = address;
    s_ls.m_exp = expected;
    s_ls.m_act = actual;
}

}  // namespace

extern "C" {

uint32_t ls_read_hook(uint32_t address, uint8_t tag, uint32_t value) {
    if (g_ls_mode == 1) {
        append(false, address, tag, value);
        return value;
    }
    if (g_ls_mode != 2) return value;
    if (s_ls.cursor >= s_ls.count) {
        s_ls.replay_done = true;
        return 0;
    }
    const TraceEntry& e = s_ls.trace[s_ls.cursor];
    if (!e.write && e.tag == tag && e.address == address) {
        s_ls.cursor++;
        return e.value;
    }
    note_mismatch(1, address, address, e.address);
    return 0;
}

void ls_write_hook(uint32_t address, uint8_t tag, uint32_t value) {
    if (g_ls_mode == 1) {
        append(true, address, tag, value);
        return;
    }
    if (g_ls_mode != 2) return;
    if (s_ls.cursor >= s_ls.count) {
        s_ls.replay_done = true;
        return;
    }
    const TraceEntry& e = s_ls.trace[s_ls.cursor];
    if (e.write && e.tag == tag && e.address == address) {
        s_ls.cursor++;
        if (e.value != value) note_mismatch(3, address, value, e.value);
        return;
    }
    note_mismatch(2, address, address, e.address);
}

void ls_shadow_record_unreplayable(void) { s_ls.unreplayable = true; }

void ls_note_exception_entry(void) {
    if (s_fn.active) s_fn.saw_irq = true;
    if (s_ls.owner == 1) s_ls.saw_exception = true;
}

void ls_suppress_begin(void) { g_ls_suppress_record++; }
void ls_suppress_end(void) {
    if (g_ls_suppress_record > 0) g_ls_suppress_record--;
}

int32_t ls_shadow_record_begin(void) {
    if (s_ls.owner || g_ls_mode || g_ls_replay_active || s_fn.active || s_blk.pending) return 0;
    empty_trace();
    s_ls.owner = 1;
    set_flag(g_ls_mode, 1);
    return 1;
}

int32_t ls_shadow_record_end(uint32_t* count, int32_t* saw_exception, int32_t* touched_device) {
    if (s_ls.owner != 1) return 0;
    if (count) *count = s_ls.count;
    if (saw_exception) *saw_exception = s_ls.saw_exception;
    if (touched_device) *touched_device = s_ls.device;
    set_flag(g_ls_mode, 0);
    s_ls.owner = 0;
    return !s_ls.overflow && !s_ls.unreplayable;
}

int32_t ls_shadow_replay_begin(void) {
    if (s_ls.owner || g_ls_mode || g_ls_replay_active || s_ls.overflow || s_ls.unreplayable) return 0;
    s_ls.cursor = 0;
    s_ls.mismatch = s_ls.replay_done = false;
    s_ls.m_kind = 0;
    s_ls.owner = 2;
    set_flag(g_ls_replay_active, 1);
    set_flag(g_ls_mode, 2);
    return 1;
}

int32_t ls_shadow_replay_end(uint32_t* cursor, int32_t* kind, uint32_t* pc, uint32_t* address, uint32_t* expected,
                             uint32_t* actual) {
    if (s_ls.owner != 2) return 0;
    if (cursor) *cursor = s_ls.cursor;
    if (kind) *kind = s_ls.m_kind;
    if (pc) *pc = s_ls.m_pc;
    if (address) *address = s_ls.m_addr;
    if (expected) *expected = s_ls.m_exp;
    if (actual) *actual = s_ls.m_act;
    set_flag(g_ls_mode, 0);
    set_flag(g_ls_replay_active, 0);
    s_ls.owner = 0;
    return !s_ls.mismatch && !s_ls.replay_done && s_ls.cursor == s_ls.count;
}

void ls_shadow_abort(void) {
    set_flag(g_ls_mode, 0);
    set_flag(g_ls_replay_active, 0);
    s_ls.owner = 0;
    s_ls.saw_exception = false;
}

void ls_shadow_set_pc(uint32_t pc) { s_ls.cur_pc = pc; }

void ls_set_window(uint32_t first_frame, uint32_t last_frame) {
    if (s_blk.pending && g_ls_mode == 1 && !s_ls.owner) set_flag(g_ls_mode, 0);
    s_blk.pending = false;
    s_blk.lo = first_frame;
    s_blk.hi = last_frame;
    s_blk.checked = 0;
    s_blk.div = Report{};
}

void ls_set_record_only(int32_t on) { s_blk.record_only = on; }

void ls_func_set_window(uint32_t first_frame, uint32_t last_frame) {
    if (s_fn.recording && g_ls_mode == 1 && !s_ls.owner) set_flag(g_ls_mode, 0);
    s_fn.active = s_fn.recording = false;
    s_fn.lo = first_frame;
    s_fn.hi = last_frame;
    s_fn.checked = s_fn.skipped_irq = s_fn.skipped_overflow = s_fn.skipped_unhandled = 0;
    s_fn.skipped_conflict = s_fn.skipped_disabled = 0;
    s_fn.div = Report{};
}

void ls_func_set_record_only(int32_t on) { s_fn.record_only = on; }

void ls_at_leader(uint32_t block, const CPUState* cpu) {
    if (s_fn.active) {
        if (!s_fn.recording && cpu && !s_fn.div.found && g_ls_mode == 0 && !s_ls.owner) {
            s_fn.r0 = *cpu;
            empty_trace();
            s_fn.entry = block | 0x80000000u;
            s_fn.recording = true;
            set_flag(g_ls_mode, 1);
        }
        return;
    }
    if (!s_blk.hi || s_blk.div.found || !cpu || g_ls_replay_active || s_ls.owner) return;
    const uint64_t frame = s_frame_count;
    if (frame < s_blk.lo || frame > s_blk.hi) {
        if (g_ls_mode == 1) set_flag(g_ls_mode, 0);
        s_blk.pending = false;
        return;
    }
    if (s_blk.pending && g_ls_mode == 1) {
        set_flag(g_ls_mode, 0);
        s_blk.pending = false;
        if (s_blk.record_only)
            s_blk.checked++;
        else
            replay_block(block & 0x1FFFFFFFu);
        if (s_blk.div.found) return;
    }
    if (in_ram_outside_kernel(block)) {
        s_blk.block = block & 0x1FFFFFFFu;
        s_blk.r0 = *cpu;
        empty_trace();
        s_blk.pending = true;
        set_flag(g_ls_mode, 1);
    }
}

void ls_func_enter(uint32_t entry, int32_t eligible) {
    if (!s_fn.hi || s_fn.div.found || !eligible) return;
    if (g_ls_replay_active || g_ls_mode == 1 || s_fn.active) {
        s_fn.skipped_conflict++;
        return;
    }
    if (psx_get_in_exception()) {
        s_fn.skipped_irq++;
        return;
    }
    const uint64_t frame = s_frame_count;
    if (frame < s_fn.lo || frame > s_fn.hi) {
        s_fn.skipped_disabled++;
        return;
    }
    if (!in_ram_outside_kernel(entry)) return;
    s_fn.active = true;
    s_fn.recording = false;
    s_fn.saw_irq = false;
    s_fn.dispatch_entry = entry;
    s_fn.frame = (uint32_t)frame;
}

void ls_func_exit(uint32_t entry, const CPUState* cpu, int32_t handled) {
    if (!s_fn.active) return;
    const bool recording = s_fn.recording;
    if (recording && g_ls_mode == 1) set_flag(g_ls_mode, 0);
    s_fn.active = s_fn.recording = false;
    if (entry != s_fn.dispatch_entry)
        s_fn.skipped_conflict++;
    else if (!recording || !cpu || !handled)
        s_fn.skipped_unhandled++;
    else if (s_fn.saw_irq)
        s_fn.skipped_irq++;
    else if (s_ls.overflow)
        s_fn.skipped_overflow++;
    else if (s_fn.record_only)
        s_fn.checked++;
    else
        replay_function(*cpu);
}

int32_t ls_get_diverge_json(char* buf, size_t size) {
    if (!buf || size < 64) return 0;
    const Report& r = s_blk.div;
    const int n = std::snprintf(
        buf, size,
        "{\"found\":%u,\"kind\":\"%s\",\"frame\":%u,\"block\":\"0x%08X\",\"pc\":\"0x%08X\",\"addr\":\"0x%08X\","
        "\"interp_expected\":\"0x%08X\",\"compiled_actual\":\"0x%08X\",\"reg\":%d,\"blocks_checked\":%" PRIu64
        ",\"window\":[%u,%u],\"div_idx\":%d,\"trace\":[",
        r.found, r.kind < 10 ? kBlockKinds[r.kind] : "none", r.frame, r.where, r.pc, r.addr, r.exp, r.act, r.reg,
        s_blk.checked, s_blk.lo, s_blk.hi, r.div_idx);
    return finish_json(buf, size, n < 0 ? 0 : (size_t)n, r);
}

int32_t ls_get_func_json(char* buf, size_t size) {
    if (!buf || size < 64) return 0;
    const Report& r = s_fn.div;
    const int n = std::snprintf(
        buf, size,
        "{\"found\":%u,\"kind\":\"%s\",\"frame\":%u,\"entry\":\"0x%08X\",\"pc\":\"0x%08X\",\"addr\":\"0x%08X\","
        "\"interp_expected\":\"0x%08X\",\"compiled_actual\":\"0x%08X\",\"reg\":%d,\"segments_checked\":%" PRIu64
        ",\"skipped_irq\":%" PRIu64 ",\"skipped_overflow\":%" PRIu64 ",\"skipped_unhandled\":%" PRIu64
        ",\"skipped_conflict\":%" PRIu64 ",\"skipped_disabled\":%" PRIu64
        ",\"window\":[%u,%u],\"trace_ops\":%u,\"replay_ops\":%u,\"steps\":%u,\"div_idx\":%d,\"trace\":[",
        r.found, r.kind < 12 ? kFuncKinds[r.kind] : "none", r.frame, r.where, r.pc, r.addr, r.exp, r.act, r.reg,
        s_fn.checked, s_fn.skipped_irq, s_fn.skipped_overflow, s_fn.skipped_unhandled, s_fn.skipped_conflict,
        s_fn.skipped_disabled, s_fn.lo, s_fn.hi, r.trace_ops, r.replay_ops, r.steps, r.div_idx);
    return finish_json(buf, size, n < 0 ? 0 : (size_t)n, r);
}

}  // extern "C"
