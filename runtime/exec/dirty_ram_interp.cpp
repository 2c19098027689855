// The interpreter loop: one call of dirty_ram_dispatch is one interpreted run, from its entry address until control
// reaches code with a native form, the caller's return address, an interrupt redirection or a limit. Runs nest
// (an interpreted call out may dispatch into the interpreter again) and interrupt delivery and state loads leave
// them by long jumps, so every frame here is C-style: no object with a destructor.
#include "runtime/exec/dirty_ram_interp.h"

#include <cstddef>
#include <cstdio>
#include <cstdlib>

#include "runtime/bios/bios_registry.h"
#include "runtime/bus/interrupts.h"
#include "runtime/bus/memory.h"
#include "runtime/cpu/mips_decode.h"
#include "runtime/crash_note.h"
#include "runtime/exec/dirty_ram.h"
#include "runtime/exec/dirty_ram_exec.h"
#include "runtime/exec/dispatch.h"
#include "runtime/exec/fntrace.h"

// Services of modules without a header yet, by their interface names.
extern "C" {
int32_t overlay_loader_dispatch(CPUState* cpu, uint32_t address);                  // overlay loader
int32_t overlay_loader_is_candidate(uint32_t address);
int32_t overlay_fp_enabled(void);                                                  // native-call fingerprint log
int32_t overlay_loader_is_active(void);
typedef struct OverlayRegsSnapshot {
    uint32_t gpr[32];
    uint32_t hi, lo;
} OverlayRegsSnapshot;
void overlay_regs_snap(OverlayRegsSnapshot* dst, const CPUState* cpu);
void overlay_fp_log(uint32_t address, const OverlayRegsSnapshot* before, const CPUState* after, int32_t native);
uint32_t psx_overlay_resident_crc_at(uint32_t ignored, uint32_t* out);
const uint32_t* psx_overlay_resident_crc_cell(void);
extern int32_t g_psx_mod_function_entry_hooks;                                     // mod runtime
extern int32_t g_psx_mod_function_replacements;                                     // mod runtime
int32_t psx_mod_function_entry(CPUState* cpu, uint32_t address);
int32_t psx_mod_try_function_replacement(CPUState* cpu, uint32_t pc);
void debug_server_poll(void);                                                      // debug server
void debug_server_wait_if_paused(void);
void psx_bail_record(uint32_t site, uint32_t site_sp, uint32_t wild_pc, uint32_t guest_sp);  // traps
}

extern "C" {
int32_t g_dirty_interp_active;
int32_t g_exec_phase;
uint32_t g_dirty_interp_chain_target;
int32_t g_psx_dispatch_flat_depth;
uint64_t g_dirty_ram_insns_run;
uint64_t g_dirty_ram_blocks_run;
uint64_t g_dirty_ram_native_handoffs;
uint64_t g_dirty_ram_guard_yields;
uint64_t g_dirty_window_dispatches;
uint64_t g_dirty_ram_unsupported_midblock;
uint64_t g_async_rfe_fire_count;
uint64_t g_sentinel_reach_dirty;
uint64_t g_sentinel_reach_traps;
uint64_t g_pczero_count;
uint32_t g_pczero_latched, g_pczero_addr, g_pczero_ra, g_pczero_in_exc, g_pczero_dirty_safe;
uint64_t g_dirty_pump_count;
uint64_t g_dirty_pump_max_gap_insns;
uint32_t g_dirty_ram_last_unsupported_entry, g_dirty_ram_last_unsupported_entry_ra,
    g_dirty_ram_last_unsupported_entry_sp, g_dirty_ram_last_unsupported_insns, g_dirty_ram_last_unsupported_pc,
    g_dirty_ram_last_unsupported_insn;
const char* g_dirty_ram_last_unsupported_reason;
DirtyRamPcEntry g_dirty_ram_pc_table[DIRTY_RAM_PC_TABLE_SIZE];
uint32_t g_dirty_ram_dispatch_pc_bitmap[DIRTY_RAM_EXEC_PC_WORDS];
uint32_t g_dirty_ram_dispatch_seg_bitmap[3 * DIRTY_RAM_EXEC_PC_WORDS];

int32_t g_psx_precise_slice;
int32_t g_precise_mode;
uint64_t g_slice_fired, g_slice_irq_taken;
uint32_t g_slice_entry_deliverable, g_slice_last_block, g_slice_last_first_pc, g_slice_last_first_insn;
uint32_t g_slice_exit_pc, g_slice_exit_reason, g_slice_exit_iter, g_slice_exit_want;
uint32_t g_slice_exit_dispatchable, g_slice_exit_in_text, g_slice_exit_dirty;
uint32_t g_slice_last_committed, g_slice_last_istat, g_slice_last_imask, g_slice_last_sr;
}

namespace {

constexpr uint32_t kPhysMask = 0x1FFFFFFFu;
constexpr uint32_t kNotRamBits = 0x1F800000u;
constexpr uint32_t kKernelAreaMask = 0x1FFF0000u;  // X & mask = 0: the first 64 KB of RAM
constexpr uint32_t kNotRam = 0xFFFFFFFFu;
constexpr uint32_t kGuardInsns = 1000000u;
constexpr uint32_t kCatchUpGap = 4096u;
constexpr uint32_t kSliceMaxInsns = 200000u;
constexpr uint32_t kRegSp = 29, kRegRa = 31;

enum CheckSite : int32_t {
    kSiteTransfer = 1,
    kSiteReturn = 2,
    kSiteNative = 3,
    kSiteGuard = 4,
    kSiteCallBoundary = 5,
    kSiteCatchUp = 6,
    kSiteSlice = 7,
};

struct InterpState {
    int32_t recursion_limit = -1;  // latched from PSX_RECURSION_LIMIT
    int32_t recursion_tripped = 0;
    int32_t entry_poll = -1;  // PSX_DIRTY_ENTRY_POLL latch
    uint64_t last_check_mark = 0;
    uint32_t entry_poll_counter = 0;
    // Whether the active backend's table has native code for the game's text, cached per table and text bounds.
    const PsxDispatchEntry* text_table = nullptr;
    uint32_t text_table_count = 0, text_lo = 0, text_hi = 0;
    int32_t text_native = -1;
    // Render-pass span (low 29 bits; both 0 when none) and its last failure.
    uint32_t span_lo = 0, span_hi = 0;
    DirtyRamSpanFailure span_failure{};
    // The call the loop is executing, when a call from there may go on in the same run: the call's address (0: none)
    // and the address the run waits for.
    uint32_t call_site = 0, call_ret = 0;
    int32_t nested_calls = -1;  // PSX_INTERP_NESTED_CALLS latch: every call out goes through the dispatcher
    int32_t slice_always = -1;  // PSX_PRECISE_ALWAYS latch
    uint32_t slice_margin = 0;  // PSX_PRECISE_MARGIN
};
InterpState s_in;

// RAM offset of guest address x (its segment bits removed, mirrors folded), or kNotRam when x does not address
// main RAM: code outside RAM has no words in the backing store and is never read from it.
inline uint32_t ram_offset(uint32_t x) {
    if (x > 0xBFFFFFFFu || psx_bus_error_at(x) || !g_psx_ram) return kNotRam;
    uint32_t a = x & kPhysMask;
    if (!(x & kNotRamBits)) a &= g_psx_ram_mask;
    return a < g_psx_ram_size ? a : kNotRam;
}

// R of the address tests (the kernel-area and low-RAM rules), without the RAM size check.
inline uint32_t folded(uint32_t x) {
    const uint32_t a = x & kPhysMask;
    return (x & kNotRamBits) ? a : a & g_psx_ram_mask;
}

inline uint32_t ram_word(uint32_t r) {
    const uint8_t* p = g_psx_ram + r;
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

inline bool in_kernel_area(uint32_t x) { return (x & kKernelAreaMask) == 0; }

// The game's text counts as code to interpret while no native function lies inside it: the registered game table
// when translated game code is linked in, else the active backend's table (a run with only the BIOS's table must
// still run the game).
bool text_has_native_table() {
    const PsxBiosBackend* b = psx_bios_active;
    const PsxDispatchEntry* table = b ? b->dispatch_table : nullptr;
    uint32_t count = b ? b->dispatch_table_count : 0;
    uint32_t game_count = 0;
    if (const PsxDispatchEntry* game = psx_game_dispatch_table(&game_count); game_count != 0) {
        table = game;  // translated game code covers the text
        count = game_count;
    }
    if (s_in.text_native >= 0 && table == s_in.text_table && count == s_in.text_table_count &&
        g_text_image_lo == s_in.text_lo && g_overlay_region_floor == s_in.text_hi)
        return s_in.text_native != 0;
    s_in.text_table = table;
    s_in.text_table_count = count;
    s_in.text_lo = g_text_image_lo;
    s_in.text_hi = g_overlay_region_floor;
    uint32_t lo = 0, hi = count;  // first key >= text_lo
    while (lo < hi) {
        const uint32_t mid = lo + (hi - lo) / 2;
        if (table[mid].key < g_text_image_lo) lo = mid + 1;
        else hi = mid;
    }
    s_in.text_native = (lo < count && table[lo].key < g_overlay_region_floor) ? 1 : 0;
    return s_in.text_native != 0;
}

// Whether the table that covers the game's text (as text_has_native_table chose it) has a function at R.
bool text_native_entry_at(uint32_t r) {
    if (!text_has_native_table()) return false;
    uint32_t lo = 0, hi = s_in.text_table_count;
    while (lo < hi) {
        const uint32_t mid = lo + (hi - lo) / 2;
        if (s_in.text_table[mid].key < r) lo = mid + 1;
        else hi = mid;
    }
    return lo < s_in.text_table_count && s_in.text_table[lo].key == r;
}

// The dirty test of the loop: the bus's dirty rules, plus the game's text while nothing native covers it, or where
// the text guard finds it rewritten.
// *steady stays true when the answer follows from the dirty pages, the text's bounds and the tables alone, and is
// cleared when the text guard was asked (its verdict follows from RAM).
bool needs_interp(uint32_t x, bool* steady = nullptr) {
    if (dirty_ram_is_dirty(x)) return true;
    const uint32_t r = ram_offset(x);
    if (r == kNotRam || r < g_text_image_lo || r >= g_overlay_region_floor || r <= 0xFFFFu) return false;
    if (!text_has_native_table()) return true;
    if (steady) *steady = false;
    if (!dirty_ram_text_native_ok(r)) return true;
    return psx_game_entry_native(r) == 0;  // a game function whose code runs on past r is judged as the dispatcher does
}

inline uint64_t since_check() { return g_dirty_ram_insns_run - s_in.last_check_mark; }

int32_t recursion_limit() {
    if (s_in.recursion_limit < 0) {
        const char* v = std::getenv("PSX_RECURSION_LIMIT");
        int32_t limit = 256;
        if (v && *v) {
            const long n = std::strtol(v, nullptr, 10);
            limit = n < 32 ? 32 : n > 0x7FFFFFFF ? 0x7FFFFFFF : (int32_t)n;
        }
        s_in.recursion_limit = limit;
    }
    return s_in.recursion_limit;
}

bool nested_calls() {
    if (s_in.nested_calls < 0) {
        const char* v = std::getenv("PSX_INTERP_NESTED_CALLS");
        s_in.nested_calls = (v && v[0] == '1') ? 1 : 0;
    }
    return s_in.nested_calls != 0;
}

bool entry_poll_enabled() {
    if (s_in.entry_poll < 0) {
        const char* v = std::getenv("PSX_DIRTY_ENTRY_POLL");
        s_in.entry_poll = (v && v[0] == '0') ? 0 : 1;
    }
    return s_in.entry_poll != 0;
}

inline bool deliverable_now(const CPUState* cpu) {
    const uint32_t sr = cpu->cop0[12];
    return (i_stat & i_mask) && !psx_get_in_exception() && (sr & PSX_SR_IEC) && (sr & PSX_SR_IM_HW);
}

inline bool load_pending() {
    DirtyRamLdDelayState ld;
    dirty_ram_ld_delay_save(&ld);
    return ld.armed != 0;
}

enum class Check { go_on, bail, redirect };

// The check procedure of points 1, 2, 3 and 5 at address x (pc already names x).
// *idle (when given) tells whether the check was the idle one, which moves nothing but its own count.
__attribute__((always_inline)) inline Check check_at(CPUState* cpu, uint32_t x, int32_t site,
                                                    bool* idle = nullptr) {
    s_in.last_check_mark = g_dirty_ram_insns_run;
    const bool was_idle = psx_check_interrupts_idle_inline(cpu, x) != 0;
    if (idle) *idle = was_idle;
    if (!was_idle) {
        const uint32_t saved_resume = g_dirty_safe_resume_pc;
        const int32_t saved_site = g_cosim_dirty_pump_site;
        g_dirty_safe_resume_pc = x;
        g_cosim_dirty_pump_site = site;
        psx_check_interrupts(cpu);
        g_dirty_safe_resume_pc = saved_resume;
        g_cosim_dirty_pump_site = saved_site;
    }
    if (g_psx_call_bail) return Check::bail;
    if (((cpu->pc ^ x) & kPhysMask) == 0) return Check::go_on;
    if (cpu->pc == 0) {
        ++g_async_rfe_fire_count;  // the interrupt was taken and its handler returned here
        return Check::go_on;
    }
    return Check::redirect;
}

inline bool is_mtc0_sr_cause(uint32_t w) {
    const uint32_t rd = (w >> 11) & 31u;
    return (w & 0xFFE00000u) == 0x40800000u && (rd == 12 || rd == 13);
}

// A plain check with x as the safe resume address (guard yield, catch-up): pc comes back 0 when the handler
// returned; execution then goes on at x.
void check_resume_at(CPUState* cpu, uint32_t x, int32_t site) {
    const int32_t saved_site = g_cosim_dirty_pump_site;
    g_dirty_safe_resume_pc = x;
    g_cosim_dirty_pump_site = site;
    cpu->pc = x;
    psx_check_interrupts(cpu);
    if (cpu->pc == 0 && x != 0) {
        cpu->pc = x;
        ++g_async_rfe_fire_count;
    }
    g_cosim_dirty_pump_site = saved_site;
    g_dirty_safe_resume_pc = 0;
}

DirtyRamPcEntry* pc_table_slot(uint32_t a, bool claim) {
    uint32_t slot = (a * 0x9E3779B1u) & (DIRTY_RAM_PC_TABLE_SIZE - 1);
    for (int probe = 0; probe < 128; ++probe) {
        DirtyRamPcEntry& e = g_dirty_ram_pc_table[slot];
        if (e.address == a) return &e;
        if (e.address == 0) {
            if (!claim) return nullptr;
            e.address = a;
            return &e;
        }
        slot = (slot + 1) & (DIRTY_RAM_PC_TABLE_SIZE - 1);
    }
    return nullptr;
}

inline void bitmap_set(uint32_t* map, uint32_t a) { map[a >> 7] |= 1u << ((a >> 2) & 31); }

// E is a's entry of the table (pc_table_slot's, claimed), or null.
__attribute__((always_inline)) inline void record_entry(CPUState* cpu, uint32_t entry, uint32_t a, DirtyRamPcEntry* e) {
    if (e) ++e->dispatches;
    if (a < 0x800000u) {
        bitmap_set(g_dirty_ram_dispatch_pc_bitmap, a);
        const uint32_t seg = entry >> 29;  // 0 KUSEG, 4 KSEG0, 5 KSEG1
        const int plane = seg == 0 ? 0 : seg == 4 ? 1 : seg == 5 ? 2 : -1;
        if (plane >= 0) bitmap_set(g_dirty_ram_dispatch_seg_bitmap + plane * DIRTY_RAM_EXEC_PC_WORDS, a);
    }
    if (e && entry != g_dirty_interp_chain_target) {
        ++e->fresh;
        uint32_t crc_known = 0;
        e->resident_crc = psx_overlay_resident_crc_at(a, &crc_known);
        e->resident_crc_known = (uint8_t)(crc_known != 0);
        e->ra = cpu->gpr[kRegRa];
    }
}

void record_entry(CPUState* cpu, uint32_t entry, uint32_t a) {
    record_entry(cpu, entry, a, a != 0 ? pc_table_slot(a, true) : nullptr);
}

// How a run ended, for its bookkeeping.
enum class End {
    loop,        // counted as a block, the chain target becomes the end address
    keep_chain,  // counted as a block, the chain target stays (a bail right after a transfer, a shard hand-off)
    plain,       // neither (entry routes, unsupported instructions)
};

struct Run {
    CPUState* cpu;
    uint32_t entry;
    uint32_t entry_a;
    uint32_t ret;
    int32_t saved_active;
    int32_t saved_phase;
    uint64_t insns;
    bool fp_pending;
    OverlayRegsSnapshot fp_before;
};

inline void restore_flags(const Run& run) {
    g_dirty_interp_active = run.saved_active;
    g_exec_phase = run.saved_phase;
}

int32_t finish(Run& run, End how) {
    CPUState* cpu = run.cpu;
    if (how != End::plain) {
        ++g_dirty_ram_blocks_run;
        if (DirtyRamPcEntry* e = pc_table_slot(run.entry_a, false)) e->insns += run.insns;
        if (how == End::loop) g_dirty_interp_chain_target = cpu->pc;
    }
    dirty_ram_ld_delay_flush(cpu);
    if (run.fp_pending) overlay_fp_log(run.entry, &run.fp_before, cpu, 0);
    if (cpu->pc == 0) {
        ++g_pczero_count;
        if (!g_pczero_latched) {
            g_pczero_latched = 1;
            g_pczero_addr = run.entry;
            g_pczero_ra = cpu->gpr[kRegRa];
            g_pczero_in_exc = (uint32_t)psx_get_in_exception();
            g_pczero_dirty_safe = g_dirty_safe_resume_pc;
        }
    }
    const uint64_t gap = since_check();
    if (gap > g_dirty_pump_max_gap_insns) g_dirty_pump_max_gap_insns = gap;
    if (gap >= kCatchUpGap) {
        s_in.last_check_mark = g_dirty_ram_insns_run;
        ++g_dirty_pump_count;
        check_resume_at(cpu, cpu->pc, kSiteCatchUp);
    }
    restore_flags(run);
    return 1;
}

void note_unsupported(const Run& run, uint32_t insns) {
    g_dirty_ram_last_unsupported_entry = run.entry;
    g_dirty_ram_last_unsupported_insns = insns;
    g_dirty_ram_last_unsupported_pc = g_unsupported_pc;
    g_dirty_ram_last_unsupported_insn = g_unsupported_insn;
    g_dirty_ram_last_unsupported_reason = g_unsupported_reason;
}

// The function-entry hooks and function replacements of mods, offered an address the interpreter would run.
bool mod_takes(CPUState* cpu, uint32_t x) {
    if (g_psx_mod_function_entry_hooks && psx_mod_function_entry(cpu, x)) return true;
    if (g_psx_mod_function_replacements && psx_mod_try_function_replacement(cpu, x)) {
        dirty_ram_ld_delay_flush(cpu);
        return true;
    }
    return false;
}

// The word at R passes the decodability test: not an erased-memory pattern and a known instruction.
inline bool decodable_at(uint32_t r) {
    const uint32_t w = ram_word(r);
    return w != 0xFFFFFFFFu && w != 0xFFFFFFFDu && dirty_ram_word_looks_decodable(w);
}

// Where the run loop stands: the address it executes next, kept with its RAM offset, the page it last found dirty
// and the instructions run.
struct Loop {
    Run& run;
    bool span_entry;
    bool kernel_entry;
    uint32_t x;
    uint32_t r;  // x's RAM offset, kept in step with x
    uint32_t page;
    bool page_dirty;
    uint32_t i;
    // A straight run that hands its transfers to the loop: the count the loop had run before it, and what the loop
    // decided at the last one.
    uint32_t i_base = 0;
    bool ended = false;
    End end_how = End::loop;
    bool quiet = false;  // the last after_transfer that went on ran nothing that could move the machine
    // Calls go on in this run (dirty_ram_call_in_run); a span or a run entered in the kernel area ends at every one.
    bool calls_in_run = !span_entry && !kernel_entry;

    // The loop's work after a control decision, with the successor in pc: false when the run ends (end_how).
    bool after_transfer() {
        CPUState* cpu = run.cpu;
        quiet = false;
        if (g_psx_call_bail) return stop(End::keep_chain);
        bool idle = g_rfe_escape_pending == 0;
        if (!idle) psx_rfe_escape_check(cpu);
        const uint32_t t = cpu->pc;
        if (t == 0 || (t & 3u)) return stop(End::loop);  // a misaligned target's fetch fault is the dispatcher's
        bool idle_check = false;
        const Check c = check_at(cpu, t, kSiteTransfer, &idle_check);
        if (c != Check::go_on) return stop(End::loop);
        idle = idle && idle_check;
        cpu->pc = t;
        const uint32_t t_r = folded(t);
        if (t == run.ret || span_entry || kernel_entry || t_r < 0x10000u) return stop(End::loop);
        const uint32_t t_page = (t & kPhysMask) >> 12;
        if (!(page_dirty && t_page == page) && !needs_interp(t)) return stop(End::loop);
        if (overlay_loader_is_candidate(t & kPhysMask)) {
            idle = false;
            if (overlay_loader_dispatch(cpu, t)) {
                ++g_dirty_ram_native_handoffs;
                return stop(End::keep_chain);
            }
        }
        if ((g_psx_mod_function_entry_hooks | g_psx_mod_function_replacements) != 0) {
            idle = false;  // a mod's code may run even when it declines
            if (mod_takes(cpu, t)) {
                ++g_dirty_ram_native_handoffs;
                return stop(End::loop);
            }
        }
        if ((i & 4095u) == 0) {
            idle = false;
            debug_server_poll();
            debug_server_wait_if_paused();
        }
        quiet = idle;
        x = t;
        r = ram_offset(t);
        page = t_page;
        page_dirty = true;
        return true;
    }

    bool stop(End how) {
        ended = true;
        end_how = how;
        return false;
    }

    static int32_t follow(void* ctx, uint32_t ran) {
        Loop& l = *static_cast<Loop*>(ctx);
        l.i = l.i_base + ran;
        l.run.insns = l.i;
        if (!l.after_transfer()) return 0;
        return l.quiet ? DIRTY_RAM_FOLLOW_QUIET : 1;
    }
};

// The run loop proper, after the entry steps.
int32_t run_loop(Run& run, bool span_entry) {
    CPUState* cpu = run.cpu;
    const uint32_t entry_ra = cpu->gpr[kRegRa], entry_sp = cpu->gpr[kRegSp];
    Loop l{run, span_entry, folded(run.entry) <= 0xFFFFu, run.entry, ram_offset(run.entry), run.entry_a >> 12,
           needs_interp(run.entry), 0};
    uint32_t& x = l.x;
    uint32_t& r = l.r;
    uint32_t& i = l.i;
    // The straight run may follow a transfer within its page itself while the loop's work there would be quiet;
    // never in a span or a run entered in the kernel area, which end at every transfer.
    uint32_t straight_next = 0;
    DirtyRamFollow follow{&Loop::follow, &l, !span_entry && !l.kernel_entry, run.ret, 0, &s_in.last_check_mark,
                          &straight_next, [](uint32_t t) { return needs_interp(t) ? 1 : 0; }};
    for (;;) {
        if (r == kNotRam || (r & 3u)) {  // flow left RAM without a transfer (a page test would have ended it)
            cpu->pc = x;
            return finish(run, End::loop);
        }
        // Straight-line code in a page already known to need the interpreter goes through the fast path in one
        // call, following the branches and jumps it can decide itself with the loop's own work for each; an
        // instruction that may end the page, reach the return address or make another decision goes on one by
        // one below.
        int32_t decided = 0;
        uint32_t next = 0, word = 0;
        if (l.page_dirty && !in_kernel_area(x)) {
            l.i_base = i;
            follow.i_base = i;
            const uint32_t ran = exec_run_straight(cpu, x, run.ret, kGuardInsns - 1 - i, &decided, &follow);
            if (ran) {
                i = l.i_base + ran;
                run.insns = i;
                if (!decided) {
                    // Where the run stopped lies in the page of the last transfer it followed, or of x.
                    x = straight_next;
                    r = ram_offset(x);
                    l.page = (x & kPhysMask) >> 12;
                }
            }
        }
        if (decided == 2) {
            if (l.ended) return finish(run, l.end_how);
        } else if (!decided) {
            word = ram_word(r);
            s_in.call_site = l.calls_in_run ? x : 0;
            s_in.call_ret = run.ret;
            decided = exec_one_fetched(cpu, x, word, &next);
            s_in.call_site = 0;
            if (g_unsupported_seen) {
                g_unsupported_seen = 0;
                if (i == 0) return -1;
                ++g_dirty_ram_unsupported_midblock;
                note_unsupported(run, i);
                g_dirty_ram_last_unsupported_entry_ra = entry_ra;
                g_dirty_ram_last_unsupported_entry_sp = entry_sp;
                cpu->pc = 0;
                return finish(run, End::plain);
            }
            ++g_dirty_ram_insns_run;
            ++i;
            run.insns = i;
        }

        if (decided == 1) {
            if (!l.after_transfer()) return finish(run, l.end_how);
        } else if (decided == 0) {
            // A write to SR or Cause that left a software interrupt pending and enabled is taken at the next
            // instruction, as the CPU would.
            if (is_mtc0_sr_cause(word) && (cpu->cop0[13] & cpu->cop0[12] & 0x300u) && (cpu->cop0[12] & PSX_SR_IEC)) {
                const uint32_t resume = next ? next : x + 4;
                const uint32_t saved_resume = g_dirty_safe_resume_pc;
                g_dirty_safe_resume_pc = resume;
                cpu->pc = resume;
                dirty_ram_ld_delay_flush(cpu);
                psx_check_interrupts(cpu);
                g_dirty_safe_resume_pc = saved_resume;
                // A handler that returned leaves pc 0 or at the resume address; anything else is a redirection.
                if (g_psx_call_bail || (cpu->pc != 0 && ((cpu->pc ^ resume) & kPhysMask))) return finish(run, End::loop);
                cpu->pc = 0;
            }
            const uint32_t n = next;
            if (run.ret != 0 && n == run.ret) {
                cpu->pc = n;
                check_at(cpu, n, kSiteReturn);
                if (cpu->pc == 0) cpu->pc = n;
                return finish(run, End::loop);
            }
            const uint32_t n_a = n & kPhysMask;
            if (in_kernel_area(n) && !load_pending() && psx_kernel_patch_range_ends_at(n_a) &&
                psx_kernel_bless_dispatchable(n_a)) {
                ++g_dirty_ram_native_handoffs;
                cpu->pc = n;
                return finish(run, End::loop);
            }
            if (!l.page_dirty || (n_a >> 12) != l.page) {
                if (!needs_interp(n)) {
                    cpu->pc = n;
                    check_at(cpu, n, kSiteNative);
                    if (cpu->pc == 0) cpu->pc = n;
                    return finish(run, End::loop);
                }
                l.page = n_a >> 12;
                l.page_dirty = true;
                r = ram_offset(n);
            } else {
                r = (r & ~0xFFFu) | (n & 0xFFFu);  // same 4 KB page, same RAM page
            }
            x = n;
        }

        if (i >= kGuardInsns) {
            cpu->pc = x;
            g_dirty_ram_last_unsupported_entry = run.entry;
            g_dirty_ram_last_unsupported_entry_ra = entry_ra;
            g_dirty_ram_last_unsupported_entry_sp = entry_sp;
            g_dirty_ram_last_unsupported_insns = i;
            g_dirty_ram_last_unsupported_pc = x;
            const uint32_t xr = ram_offset(x);
            g_dirty_ram_last_unsupported_insn = (xr != kNotRam && !(xr & 3u)) ? ram_word(xr) : 0;
            g_dirty_ram_last_unsupported_reason = "instruction guard";
            ++g_dirty_ram_guard_yields;
            if (DirtyRamPcEntry* e = pc_table_slot(run.entry_a, false)) e->insns += kGuardInsns;
            g_dirty_interp_chain_target = x;
            if (since_check() >= kCatchUpGap) {
                s_in.last_check_mark = g_dirty_ram_insns_run;
                dirty_ram_ld_delay_flush(cpu);
                check_resume_at(cpu, x, kSiteGuard);
            }
            run.insns = 0;  // already added above
            return finish(run, End::keep_chain);
        }
    }
}

}  // namespace

extern "C" {

int32_t dirty_ram_word_looks_decodable(uint32_t w) {
    const uint32_t op = w >> 26;
    if (op == 0) {
        switch (w & 63u) {
        case 0: case 2: case 3: case 4: case 6: case 7: case 8: case 9: case 12: case 13: case 16: case 17: case 18:
        case 19: case 24: case 25: case 26: case 27: case 32: case 33: case 34: case 35: case 36: case 37: case 38:
        case 39: case 42: case 43: return 1;
        default: return 0;
        }
    }
    if (op == 1) {
        const uint32_t rt = (w >> 16) & 31u;
        return rt == 0 || rt == 1 || rt == 16 || rt == 17;
    }
    return (op >= 2 && op <= 16) || op == 18 || (op >= 32 && op <= 38) || (op >= 40 && op <= 43) || op == 46 ||
           op == 48 || op == 50 || op == 56 || op == 58;
}

void (*g_dirty_ram_dispatch_watch)(uint32_t target, const CPUState* cpu);

int32_t dirty_ram_dispatch(CPUState* cpu, uint32_t entry, uint32_t ret) {
    if (!s_in.recursion_tripped && g_psx_dispatch_depth > recursion_limit()) {
        s_in.recursion_tripped = 1;
        psx_fatal_halt("dispatch recursion guard tripped \xE2\x80\x94 runaway self-call (see dispatch_depth + "
                       "dirty_block cycle for the recursing PC)");
    }
    fntrace_maybe_mark_game_started(cpu, entry);
    dirty_ram_entry_stats_note_at(entry);
    dirty_ram_block_log_record(cpu, entry);
    if (g_dirty_ram_dispatch_watch) g_dirty_ram_dispatch_watch(entry, cpu);

    Run run;
    run.cpu = cpu;
    run.entry = entry;
    run.entry_a = entry & kPhysMask;
    run.ret = ret;
    run.saved_active = g_dirty_interp_active;
    run.saved_phase = g_exec_phase;
    run.insns = 0;
    run.fp_pending = false;
    const uint32_t pc_at_entry = cpu->pc;
    g_dirty_interp_active = 1;
    g_exec_phase = 1;

    const uint32_t a = run.entry_a;
    const uint32_t r = ram_offset(entry);
    const bool span_entry = s_in.span_hi != 0 && a >= s_in.span_lo && a < s_in.span_hi &&
                            entry != PSX_EXCEPTION_SENTINEL;
    if (!span_entry) {
        if (entry == PSX_EXCEPTION_SENTINEL) {
            ++g_sentinel_reach_dirty;
            const int32_t in_exc = psx_get_in_exception();
            if (!in_exc) ++g_sentinel_reach_traps;
            cpu->pc = 0;
            if (in_exc) {
                restore_flags(run);
                psx_exception_longjmp();
            }
            return finish(run, End::plain);
        }

        // Native routes: a shard may still take the address.
        bool interpret = false;
        if (overlay_fp_enabled()) {
            if (!in_kernel_area(entry) && a < g_overlay_region_floor && !dirty_ram_is_dirty(a)) {
                if (overlay_loader_dispatch(cpu, entry)) return finish(run, End::plain);
                interpret = needs_interp(entry);
            } else if (overlay_loader_is_candidate(a)) {
                overlay_regs_snap(&run.fp_before, cpu);
                if (g_insn_freeze_addr != 0 && a == g_insn_freeze_addr && ++g_insn_freeze_count == g_insn_freeze_nth)
                    g_insn_log_frozen = 1;
                if (overlay_loader_dispatch(cpu, entry)) {
                    overlay_fp_log(entry, &run.fp_before, cpu, 1);
                    return finish(run, End::plain);
                }
                run.fp_pending = true;
                interpret = needs_interp(entry);
            } else {
                if (overlay_loader_dispatch(cpu, entry)) return finish(run, End::plain);
                interpret = needs_interp(entry);
            }
        } else {
            if (overlay_loader_dispatch(cpu, entry)) return finish(run, End::plain);
            interpret = needs_interp(entry);
        }

        // Code outside RAM has no words to read here, and a misaligned entry is no instruction.
        if (r == kNotRam || (r & 3u)) {
            restore_flags(run);
            return 0;
        }
        if (!interpret) {
            // Above the kernel area an address is code to interpret, in the game's text range too where no native
            // function starts at it (code the program copied past its image, a word the translator never saw).
            const bool native = r >= g_text_image_lo && r < g_overlay_region_floor && text_native_entry_at(r);
            if (!(r >= 0x10000u && !native && decodable_at(r))) {
                restore_flags(run);
                return 0;
            }
            dirty_ram_mark_executable_range(r, 4);
        }

        if (in_kernel_area(entry) || a >= g_overlay_region_floor || dirty_ram_is_dirty(a)) ++g_dirty_window_dispatches;
        g_unsupported_seen = 0;
        if (mod_takes(cpu, entry)) return finish(run, End::plain);
        record_entry(cpu, entry, a);
    } else if (r == kNotRam || (r & 3u)) {
        restore_flags(run);
        return 0;
    }

    g_dirty_interp_chain_target = 0;

    if (entry_poll_enabled()) {
        bool poll = deliverable_now(cpu);
        if (!poll) poll = (++s_in.entry_poll_counter % 64u) == 0;
        if (poll) {
            cpu->pc = entry;
            s_in.last_check_mark = g_dirty_ram_insns_run;
            psx_check_interrupts_at(cpu, entry);
            if (cpu->pc == 0) {
                cpu->pc = entry;
            } else if ((cpu->pc ^ entry) & kPhysMask) {
                g_dirty_interp_chain_target = cpu->pc;
                return finish(run, End::keep_chain);
            }
        }
    }

    const int32_t result = run_loop(run, span_entry);
    if (result < 0) {  // unsupported first instruction: nothing consumed
        cpu->pc = pc_at_entry;
        restore_flags(run);
        return 0;
    }
    return result;
}

int32_t dirty_ram_interp_is_active(void) { return g_dirty_interp_active; }
int32_t psx_exec_phase(void) { return g_exec_phase; }

void dirty_ram_irq_ambient_resync_after_restore(void) {
    s_in.entry_poll_counter = 0;
    s_in.last_check_mark = g_dirty_ram_insns_run;
}

const DirtyRamPcEntry* dirty_ram_pc_table_find(uint32_t address) {
    return pc_table_slot(address & kPhysMask, false);
}

int32_t dispatch_nonlocal_call(CPUState* cpu, uint32_t target, uint32_t return_address, uint32_t* next) {
    cpu->pc = 0;
    const int32_t saved_phase = g_exec_phase;
    g_exec_phase = 3;
    // This frame goes on at the return address, as the guest's ra says: the callee's dispatcher stays flat when every
    // invocation below it is.
    const int32_t saved_flat = g_psx_dispatch_flat_depth;
    if (g_psx_dispatch_depth <= 1 || g_psx_dispatch_depth == saved_flat)
        g_psx_dispatch_flat_depth = g_psx_dispatch_depth + 1;
    psx_dispatch_call(cpu, target, return_address);
    g_psx_dispatch_flat_depth = saved_flat;
    g_exec_phase = saved_phase;
    if (g_psx_call_bail || cpu->pc != 0) return 1;
    cpu->pc = return_address;
    if (dirty_ram_pump_boundary(cpu, return_address, kSiteCallBoundary)) return 1;
    cpu->pc = 0;
    *next = return_address;
    return 0;
}

int32_t psx_call_contract(CPUState* cpu, uint32_t expected_ra, uint32_t sp_before) {
    const uint32_t sp = cpu->gpr[kRegSp], ra = cpu->gpr[kRegRa];
    if (g_psx_call_bail) {
        if (cpu->pc == expected_ra && sp == sp_before) {
            ++g_psx_bail_resolved;
            g_psx_call_bail = 0;
            cpu->pc = 0;
            return 0;
        }
        return 1;
    }
    if (sp == sp_before && ra == expected_ra) return 0;
    ++g_psx_bail_first;
    g_psx_call_bail = 1;
    psx_bail_record(expected_ra, sp_before, ra, sp);
    cpu->pc = ra;
    return 1;
}

int32_t dirty_ram_pump_boundary(CPUState* cpu, uint32_t resume, int32_t site) {
    cpu->pc = resume;
    if (check_at(cpu, resume, site) != Check::go_on) return 1;
    cpu->pc = resume;
    return 0;
}

int32_t dirty_ram_call_in_run(CPUState* cpu, uint32_t site, uint32_t target) {
    if (site == 0 || s_in.call_site != site) return 0;
    s_in.call_site = 0;
    return dirty_ram_call_goes_on(cpu, target, s_in.call_ret);
}

namespace {

// The last call a straight run let stay under its stamp (0: none): its target, return address, kind and the
// target's word at RAM offset word_at, and whether it went on through call_goes_on (its records made) or as a dirty
// target's.
struct CallStamp {
    uint64_t stamp;
    uint32_t target, ret, word_at, word;
    int32_t jalr;
    bool recorded;
    // For a recorded one, what its records follow from the target alone: the target's words of the entry bitmaps
    // and its bit there (the sink for a bitmap it has no bit in), and whether it is an entry with statistics; and
    // where the overlay loader keeps the resident checksum an entry record takes (the same for every target).
    bool stats_site;
    uint32_t bit;
    uint32_t *pc_word, *seg_word;
    const uint32_t* resident_crc;
};
// What dirty_ram_call_goes_on found for a call target, while nothing it follows from has changed: the dirty pages
// (their generation), the text's bounds, the RAM mask and the dispatcher's tables and watchers (its epoch). The answer
// is kept only when the text guard was not asked. `again` is the last call under a stamp to the slot's target.
struct CallMemo {
    uint32_t target, code_gen, epoch, text_lo, text_hi, ram_mask;
    bool interprets, dirty_window;
    DirtyRamPcEntry* slot;  // the target's entry in the table of entries while its address names the target
    CallStamp again;
};
constexpr uint32_t kCallMemoSlots = 256;
CallMemo s_call_memo[kCallMemoSlots];

// The memo's facts but the dispatcher's epoch are those of now: its interpreter verdict and dirty window stand.
inline bool memo_current(const CallMemo& m, uint32_t target) {
    return m.target == target && m.epoch != 0 && m.code_gen == g_dirty_ram_code_gen && m.text_lo == g_text_image_lo &&
           m.text_hi == g_overlay_region_floor && m.ram_mask == g_psx_ram_mask;
}

// The dispatcher's epoch for the active backend, read in line (debug builds compare it with the dispatcher's own).
__attribute__((always_inline)) inline uint32_t interprets_epoch() {
    const uint32_t epoch = psx_dispatch_interprets_epoch_now(psx_bios_active);
#ifndef NDEBUG
    if (epoch != psx_dispatch_interprets_epoch(psx_bios_active)) {
        std::fprintf(stderr, "the dispatcher's epoch read in line is out of step\n");
        std::abort();
    }
#endif
    return epoch;
}

inline CallMemo* memo_slot(uint32_t target) { return &s_call_memo[(target >> 2) & (kCallMemoSlots - 1)]; }

// What the dispatcher's pass and the run's entry record of a call that goes on in the run.
__attribute__((always_inline)) inline void call_records(CPUState* cpu, uint32_t target, uint32_t a, bool dirty_window,
                                                        DirtyRamPcEntry* slot) {
    fntrace_record_quiet(cpu, target);
    ++g_dispatch_quiet_passes;
    dirty_ram_entry_stats_note_at(target);
    dirty_ram_block_log_record(cpu, target);
    if (dirty_window) ++g_dirty_window_dispatches;
    record_entry(cpu, target, a, slot);
}

static_assert(offsetof(DirtyRamBlockLog, t2) == offsetof(DirtyRamBlockLog, a0) + 6 * sizeof(uint32_t),
              "the block log's a0-t2 are the registers' row");

uint32_t s_bitmap_sink;  // takes the bit of a target outside the entry bitmaps

// The records call_records makes for a call answered again from its stamp, m the target's memo, with what follows
// from the target alone worked out when the stamp was kept (the pc table's slot stands: its address was compared).
// Each record is its own state, so their order is free: the entry's, which read the stamp's facts, come first (a
// store after them could otherwise be a store to the memo), and the dispatch tail's last, so that no value lives
// across the calls its rare cases make.
__attribute__((always_inline)) inline void stamped_call_records(CPUState* cpu, uint32_t target, const CallMemo& m) {
    const CallStamp& again = m.again;
    DirtyRamPcEntry* const e = m.slot;
    const uint32_t bit = again.bit;
    const bool stats_site = again.stats_site, dirty_window = m.dirty_window;
    const uint32_t resident_crc = *again.resident_crc;  // as psx_overlay_resident_crc_at answers, never known
    uint32_t* const seg_word = again.seg_word;
    *again.pc_word |= bit;
    *seg_word |= bit;
    ++e->dispatches;
    if (target != g_dirty_interp_chain_target) {
        ++e->fresh;
        e->resident_crc = resident_crc;
        e->resident_crc_known = 0;
        e->ra = cpu->gpr[kRegRa];
    }
    ++g_dispatch_quiet_passes;
    if (dirty_window) ++g_dirty_window_dispatches;
    dirty_ram_block_log_record(cpu, target);
    if (stats_site) dirty_ram_entry_stats_note(target);
    fntrace_record_quiet_in_line(cpu, target);
}

// The stamp's facts of a recorded call to target (record_entry's bitmap words and bit).
void stamp_record_facts(CallStamp& again, uint32_t target) {
    const uint32_t a = target & kPhysMask;
    again.stats_site = target == DIRTY_RAM_STATS_SITE_A || target == DIRTY_RAM_STATS_SITE_B;
    again.bit = 1u << ((a >> 2) & 31);
    again.pc_word = again.seg_word = &s_bitmap_sink;
    again.resident_crc = psx_overlay_resident_crc_cell();
    if (a < 0x800000u) {
        again.pc_word = &g_dirty_ram_dispatch_pc_bitmap[a >> 7];
        const uint32_t seg = target >> 29;  // 0 KUSEG, 4 KSEG0, 5 KSEG1
        const int plane = seg == 0 ? 0 : seg == 4 ? 1 : seg == 5 ? 2 : -1;
        if (plane >= 0) again.seg_word = &g_dirty_ram_dispatch_seg_bitmap[plane * DIRTY_RAM_EXEC_PC_WORDS + (a >> 7)];
    }
}

// dirty_ram_call_goes_on for target, m its memo slot and current what memo_current finds of it.
inline int32_t call_goes_on(CPUState* cpu, uint32_t target, uint32_t ret, CallMemo& m, bool current) {
    // Only where the dispatcher would hand the callee straight back to the interpreter, which would run it to the
    // return address with the same checks at its transfers: the run's own transfer check stands for its entry poll.
    if (target == ret || (target & 3u) || s_in.span_hi != 0 || g_dirty_ram_dispatch_watch || nested_calls() ||
        overlay_fp_enabled() || overlay_loader_is_active())
        return 0;
    const uint32_t r = ram_offset(target);
    if (r == kNotRam || r <= 0xFFFFu || !decodable_at(r)) return 0;
    const uint32_t a = target & kPhysMask;
    const uint32_t epoch = interprets_epoch();
    bool dirty_window;
    DirtyRamPcEntry* slot = nullptr;
    if (current && epoch != 0 && m.epoch == epoch) {
        if (!m.interprets) return 0;
        dirty_window = m.dirty_window;
        if (m.slot == nullptr || m.slot->address != a) m.slot = pc_table_slot(a, true);
        slot = m.slot;
    } else {
        bool steady = true;
        const bool interprets = needs_interp(target, &steady) && psx_dispatch_interprets(psx_bios_active, target);
        dirty_window = a >= g_overlay_region_floor || dirty_ram_is_dirty(a);
        if (steady && epoch != 0)
            m = CallMemo{target, g_dirty_ram_code_gen, epoch, g_text_image_lo, g_overlay_region_floor, g_psx_ram_mask,
                         interprets, dirty_window, nullptr, {}};
        if (!interprets) return 0;
        slot = pc_table_slot(a, true);
    }
    call_records(cpu, target, a, dirty_window, slot);
    return 1;
}

}  // namespace

int32_t dirty_ram_call_goes_on(CPUState* cpu, uint32_t target, uint32_t ret) {
    CallMemo& m = *memo_slot(target);
    return call_goes_on(cpu, target, ret, m, memo_current(m, target));
}

int32_t dirty_ram_call_stays(CPUState* cpu, uint32_t site, uint32_t target, uint32_t ret, int32_t jalr) {
    return dirty_ram_call_stays_stamped(cpu, site, target, ret, jalr, 0);
}

namespace {

// dirty_ram_call_stays_stamped for all but the same call again under its stamp: the answer found afresh.
// Out of line with the caller's arguments only, so that the caller's fast path ends in a jump here.
__attribute__((noinline)) int32_t call_stays_afresh(CPUState* cpu, uint32_t site, uint32_t target, uint32_t ret,
                                                    int32_t jalr, uint64_t stamp) {
    CallMemo& m = *memo_slot(target);
    if (s_in.span_hi != 0 && (site & kPhysMask) >= s_in.span_lo && (site & kPhysMask) < s_in.span_hi) return 0;
    // A current memo that found target outside the dirty window answers the dirty test: the pages, the text's bounds
    // and the RAM mask it follows from are those it was found with.
    const bool current = memo_current(m, target);
    bool recorded = false;
    if (!(current && !m.dirty_window) && !psx_outside_ram(target) && g_psx_ram) {
        const uint32_t r = target & g_psx_ram_mask & kPhysMask;
        if (r > 0xFFFFu && r < g_psx_ram_size && dirty_ram_is_dirty(r)) {
            const uint32_t first = ram_word(r & ~3u);
            if (jalr || (first != 0xFFFFFFFFu && first != 0xFFFFFFFDu && dirty_ram_word_looks_decodable(first)))
                goto stays;
        }
    }
    if (!call_goes_on(cpu, target, ret, m, current)) return 0;
    // Kept for the stamp only from a memo that stands and names the target's entry (the second call to it).
    if (!(m.epoch != 0 && m.interprets && m.slot != nullptr && m.slot->address == (target & kPhysMask) &&
          memo_current(m, target)))
        return 1;
    recorded = true;
stays:
    // Under a stamp nothing the answer follows from moves but the dispatcher's epoch and RAM: the span, the pages,
    // the text's bounds, the RAM mask and the guards of call_goes_on stay; the target's word is compared again.
    if (stamp != 0 && s_in.span_hi == 0 && !(target & 3u)) {
        const uint32_t r = ram_offset(target);
        if (r != kNotRam) {
            m.again = CallStamp{stamp, target, ret, r, ram_word(r), jalr, recorded, false, 0, nullptr, nullptr, nullptr};
            if (recorded) stamp_record_facts(m.again, target);
        }
    }
    return 1;
}

}  // namespace

int32_t dirty_ram_call_stays_answered(CPUState* cpu, uint32_t site, uint32_t target, uint32_t ret, int32_t jalr,
                                      uint64_t stamp) {
    CallMemo& m = *memo_slot(target);
    // The same call again under the stamp: the answer stands while the target's word is the same; one that went on
    // asks the dispatcher's epoch again (the only fact a call's own records may move) and makes its records.
    const CallStamp& again = m.again;
    if (stamp != 0 && again.stamp == stamp && again.target == target && again.ret == ret && again.jalr == jalr &&
        ram_word(again.word_at) == again.word) {
        if (!again.recorded) return DIRTY_RAM_CALL_STAYS_STAMPED;
        if (m.slot->address == (target & kPhysMask) && interprets_epoch() == m.epoch) {
            stamped_call_records(cpu, target, m);
            return DIRTY_RAM_CALL_STAYS_STAMPED;
        }
    }
    return call_stays_afresh(cpu, site, target, ret, jalr, stamp);
}

int32_t dirty_ram_call_stays_stamped(CPUState* cpu, uint32_t site, uint32_t target, uint32_t ret, int32_t jalr,
                                     uint64_t stamp) {
    return dirty_ram_call_stays_answered(cpu, site, target, ret, jalr, stamp) != 0;
}

// ---- Render-pass spans ----

void dirty_ram_span_get(uint32_t* lo, uint32_t* hi) {
    if (lo) *lo = s_in.span_lo;
    if (hi) *hi = s_in.span_hi;
}

void dirty_ram_span_set(uint32_t lo, uint32_t hi) {
    s_in.span_lo = lo;
    s_in.span_hi = hi;
}

void dirty_ram_span_last_failure(DirtyRamSpanFailure* out) {
    if (out) *out = s_in.span_failure;
}

int32_t dirty_ram_run_span(CPUState* cpu, uint32_t start, uint32_t end, uint64_t budget) {
    const uint32_t lo = start & kPhysMask, hi = end & kPhysMask;
    if (!cpu || ((start | end) & 3u) || s_in.span_hi != 0 || lo > hi || (start ^ end) > kPhysMask) {
        s_in.span_failure = DirtyRamSpanFailure{6, start, start, end, 0, 0, 0};
        return 0;
    }
    s_in.span_lo = lo;
    s_in.span_hi = hi;
    cpu->pc = start;
    const uint64_t insns_at_start = g_dirty_ram_insns_run;
    uint32_t ra_context = cpu->gpr[kRegRa];
    uint32_t reason = 0, second = 0;
    uint32_t a = start;
    if (start != end) {
        for (;;) {
            if (a == 0) { reason = 1; break; }
            if (g_psx_call_bail) { reason = 3; break; }
            uint32_t next;
            const uint32_t pa = a & kPhysMask;
            if (pa >= lo && pa < hi) {
                if (g_dirty_ram_insns_run - insns_at_start > budget) { reason = 4; break; }
                if (!dirty_ram_dispatch(cpu, a, end)) { reason = 5; break; }
                next = cpu->pc;
            } else {
                // Only a call made from inside the span may lead out of it: JAL or JALR at ra - 8, returning
                // into the span or to its end.
                const uint32_t r = cpu->gpr[kRegRa];
                const uint32_t call = r - 8, pc_call = call & kPhysMask, pr = r & kPhysMask;
                const uint32_t call_r = ram_offset(call);
                const uint32_t w = (call_r != kNotRam && !(call_r & 3u)) ? ram_word(call_r) : 0;
                const bool is_call = (w >> 26) == 3 || ((w >> 26) == 0 && (w & 63u) == 9);
                if (!(pc_call >= lo && pc_call < hi) || !((pr >= lo && pr < hi) || r == end) || !is_call) {
                    reason = 2;
                    break;
                }
                cpu->pc = 0;
                psx_dispatch_call(cpu, a, r);
                if (g_psx_call_bail) { reason = 3; break; }
                if (cpu->pc != 0 && cpu->pc != r) {
                    reason = 7;
                    second = cpu->pc;
                    break;
                }
                next = r;
                cpu->pc = r;
            }
            ra_context = cpu->gpr[kRegRa];
            if (next == end) break;
            a = next;
        }
    }
    s_in.span_lo = s_in.span_hi = 0;
    dirty_ram_ld_delay_flush(cpu);
    if (reason == 0) return 1;
    s_in.span_failure = DirtyRamSpanFailure{reason, a, start, end, ra_context, second, g_dirty_ram_insns_run - insns_at_start};
    return 0;
}

// ---- Code in device registers ----

int32_t dirty_ram_run_device_code(CPUState* cpu, uint32_t entry) {
    constexpr uint32_t kDeviceCodeInsns = 256;  // then the dispatcher takes the next instruction
    if ((entry & 3u) || psx_fetch_kind(entry) != PSX_FETCH_DEVICE) return 0;
    uint32_t x = entry;
    for (uint32_t n = 0; n < kDeviceCodeInsns; ++n) {
        uint32_t next = x + 4;
        cpu->pc = 0;
        const int32_t decided = exec_one_fetched(cpu, x, cpu->read_word(x), &next);
        if (g_unsupported_seen) {
            g_unsupported_seen = 0;
            cpu->pc = x;
            return n != 0;
        }
        ++g_dirty_ram_insns_run;
        if (decided) break;
        x = next;
        cpu->pc = x;
        if (psx_fetch_kind(x) != PSX_FETCH_DEVICE) break;
    }
    dirty_ram_ld_delay_flush(cpu);
    return 1;
}

// ---- Precise interrupt slices ----

void psx_precise_slice_init_from_env(void) {
    const char* v = std::getenv("PSX_PRECISE_SLICE");
    g_psx_precise_slice = (v && v[0] == '1') ? 1 : 0;
}

}  // extern "C"

namespace {

bool slice_deliverable(const CPUState* cpu) {
    const uint32_t sr = cpu->cop0[12];
    const uint32_t sw = cpu->cop0[13] & sr & 0x300u;
    const uint32_t pending = (i_stat & i_mask) | sw;
    return pending && !psx_get_in_exception() && (sr & PSX_SR_IEC) && ((sr & PSX_SR_IM_HW) || sw);
}

// Delivers the pending interrupt at the instruction boundary a; returns where execution continues.
uint32_t slice_deliver(CPUState* cpu, uint32_t a) {
    cpu->pc = a;
    g_slice_last_committed = a;
    g_slice_last_istat = i_stat;
    g_slice_last_imask = i_mask;
    g_slice_last_sr = cpu->cop0[12];
    const int32_t saved_site = g_cosim_dirty_pump_site;
    g_dirty_safe_resume_pc = a;
    g_cosim_dirty_pump_site = kSiteSlice;
    s_in.last_check_mark = g_dirty_ram_insns_run;
    psx_check_interrupts(cpu);
    ++g_slice_irq_taken;
    g_cosim_dirty_pump_site = saved_site;
    g_dirty_safe_resume_pc = 0;
    return cpu->pc ? cpu->pc : a;
}

void slice_latch_env() {
    if (s_in.slice_always >= 0) return;
    const char* always = std::getenv("PSX_PRECISE_ALWAYS");
    s_in.slice_always = (always && always[0] == '1') ? 1 : 0;
    const char* margin = std::getenv("PSX_PRECISE_MARGIN");
    const long m = (margin && *margin) ? std::strtol(margin, nullptr, 10) : 0;
    s_in.slice_margin = m < 0 ? 0u : m > 0x7FFFFFFF ? 0x7FFFFFFFu : (uint32_t)m;
}

}  // namespace

extern "C" {

int32_t psx_slice_block_impl(CPUState* cpu, uint32_t block, uint32_t block_cycles, int32_t force) {
    if (!g_psx_precise_slice || g_precise_mode || psx_get_in_exception()) return 0;
    slice_latch_env();
    // A block outside main RAM has no words in the backing store: it runs natively.
    const uint32_t block_r = ram_offset(block);
    if (block_r == kNotRam || (block_r & 3u)) return 0;

    const uint32_t next_event = cycles_to_next_event();
    const uint32_t window = block_cycles + s_in.slice_margin;
    const uint32_t reach = window < block_cycles ? 0xFFFFFFFFu : window;
    const bool deliverable = slice_deliverable(cpu);
    if (!deliverable && !force && !s_in.slice_always && reach < next_event) return 0;
    g_slice_entry_deliverable = deliverable ? 1 : 0;

    ++g_slice_fired;
    const int32_t saved_precise = g_precise_mode, saved_active = g_dirty_interp_active, saved_phase = g_exec_phase;
    cpu->pc = block;
    g_precise_mode = 1;
    g_dirty_interp_active = 1;
    g_exec_phase = 1;
    g_slice_last_block = block;
    g_slice_last_first_pc = block;
    g_slice_last_first_insn = ram_word(block_r);
    g_slice_exit_pc = g_slice_exit_reason = g_slice_exit_iter = g_slice_exit_want = 0;
    g_slice_exit_dirty = (uint32_t)dirty_ram_is_dirty(block);

    uint32_t a = block, exit_pc = block, reason = 4, want = 0, iter = 0;
    for (;;) {
        if (iter >= kSliceMaxInsns) {
            exit_pc = a;
            reason = 4;
            break;
        }
        if (slice_deliverable(cpu)) {
            exit_pc = slice_deliver(cpu, a);
            if (iter == 0 && cpu->pc == 0) ++g_async_rfe_fire_count;
            reason = 1;
            want = 1;
            break;
        }
        const uint32_t r = ram_offset(a);
        if (r == kNotRam || (r & 3u)) {  // sequential flow ran off the end of RAM
            exit_pc = a;
            reason = 2;
            break;
        }
        g_unsupported_seen = 0;
        uint32_t next;
        const int32_t decided = exec_one_fetched(cpu, a, ram_word(r), &next);
        ++g_dirty_ram_insns_run;
        ++iter;
        if (g_unsupported_seen) {
            g_unsupported_seen = 0;
            exit_pc = decided ? cpu->pc : a;  // an unsupported opcode is left for the dispatcher to route
            reason = 2;
            break;
        }
        const uint32_t n = decided ? cpu->pc : next;
        if (slice_deliverable(cpu)) {
            exit_pc = slice_deliver(cpu, n);
            reason = g_psx_call_bail ? 3 : 1;
            want = 1;
            break;
        }
        cpu->pc = n;
        if (g_psx_call_bail) {
            exit_pc = n;
            reason = 3;
            break;
        }
        if (decided) {
            exit_pc = n;
            reason = 1;
            want = 1;
            break;
        }
        a = n;
    }

    cpu->pc = exit_pc;
    dirty_ram_ld_delay_flush(cpu);
    g_slice_exit_pc = exit_pc;
    g_slice_exit_reason = reason;
    g_slice_exit_iter = iter;
    g_slice_exit_want = want;
    g_slice_exit_dispatchable = 1;
    g_slice_exit_in_text = 0;
    g_slice_exit_dirty = (uint32_t)dirty_ram_is_dirty(exit_pc);
    g_precise_mode = saved_precise;
    g_dirty_interp_active = saved_active;
    g_exec_phase = saved_phase;
    return 1;
}

}  // extern "C"
