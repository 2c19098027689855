// The per-dispatch trace hook and the game-started mark. This runs on every dispatch: the rings are fixed arrays with
// power-of-two wrap-around, the environment is read once, and the armed-address scan is skipped when nothing is armed.
#include "runtime/exec/fntrace.h"

#include <cstdio>
#include <cstdlib>

#include "runtime/bus/memory.h"
#include "runtime/cpu/traps.h"
#include "runtime/cpu/traps_deps.h"
#include "runtime/exec/dirty_ram.h"
#include "runtime/exec/dispatch.h"
#include "runtime/psx_cycles.h"

extern "C" {
FnTraceDispTail g_disp_tail[FNTRACE_DISP_TAIL_SIZE];
uint64_t g_disp_tail_seq;
FnTraceSpDom g_spdom_ring[FNTRACE_SPDOM_SIZE];
uint64_t g_spdom_seq;
FnTraceEntry* g_fntrace_ring;
uint64_t g_fntrace_seq;
uint32_t g_fntrace_last_sp;
uint64_t g_fntrace_last_bail_flattened;
}

namespace {

constexpr uint32_t kPhysMask = 0x1FFFFFFFu;
constexpr uint32_t kNullPageMask = 0x1FFFFFC0u;  // a dispatch below 64 bytes: a jump through a null pointer
constexpr uint32_t kRegA0 = 4, kRegA1 = 5, kRegA2 = 6, kRegA3 = 7, kRegS3 = 19, kRegSp = 29, kRegRa = 31;
constexpr uint32_t kParityDispatch = 0;

static_assert((FNTRACE_DISP_TAIL_SIZE & (FNTRACE_DISP_TAIL_SIZE - 1)) == 0, "power of two");
static_assert((FNTRACE_SPDOM_SIZE & (FNTRACE_SPDOM_SIZE - 1)) == 0, "power of two");
static_assert((FNTRACE_RING_SIZE & (FNTRACE_RING_SIZE - 1)) == 0, "power of two");

struct FnTraceState {
    uint32_t game_entry;  // physical; 0 while unknown
    int32_t game_started;
    int32_t record_all;
    bool selection_read;  // the dispatch gate's trace bit reflects the selection below
    uint32_t armed_count;
    uint32_t armed[FNTRACE_MAX_ARMED];
};
FnTraceState s_ft;

bool env_fntrace_all() {
    static const bool on = [] {
        const char* text = std::getenv("PSX_FNTRACE_ALL");
        return text && *text && text[0] != '0';
    }();
    return on;
}

bool armed(uint32_t pc) {
    for (uint32_t i = 0; i < s_ft.armed_count; i++)
        if (s_ft.armed[i] == pc) return true;
    return false;
}

// The kernel's current TCB, read without side effects on the bus (a diagnostic must not disturb load/store replay).
uint32_t current_tcb() {
    uint32_t process_block = 0, tcb = 0;
    if (!psx_peek_word(PSX_KERNEL_PCB_PTR, &process_block) || process_block == 0) return 0;
    return psx_peek_word(process_block & kPhysMask, &tcb) ? tcb : 0;
}

void append_function_trace(const CPUState* ctx, uint32_t pc) {
    if (!g_fntrace_ring) {
        // Tracing was just armed: the ring costs nothing until then.
        g_fntrace_ring = static_cast<FnTraceEntry*>(std::calloc(FNTRACE_RING_SIZE, sizeof(FnTraceEntry)));
        if (!g_fntrace_ring) return;
    }
    FnTraceEntry& entry = g_fntrace_ring[g_fntrace_seq++ & (FNTRACE_RING_SIZE - 1)];
    entry = FnTraceEntry{uint32_t(s_frame_count), pc,
                         ctx->gpr[kRegRa],        ctx->gpr[kRegA0],
                         ctx->gpr[kRegA1],        ctx->gpr[kRegA2],
                         ctx->gpr[kRegA3],        ctx->gpr[kRegS3],
                         ctx->gpr[kRegSp]};
}

// The dispatch gate's bits of this hook: the function trace selection and a pending game-started mark.
void refresh_gate() {
    s_ft.selection_read = true;
    psx_dispatch_gate_set(PSX_DISPATCH_GATE_FNTRACE, s_ft.record_all || s_ft.armed_count || env_fntrace_all());
    psx_dispatch_gate_set(PSX_DISPATCH_GATE_GAME_START, !s_ft.game_started && s_ft.game_entry != 0);
}

// A dispatch into the first 64 bytes freezes the function trace and the instruction log; returns whether they were
// frozen before.
inline bool note_null_page(uint32_t pc) {
    const bool frozen_before = g_insn_log_frozen != 0;
    if ((pc & kNullPageMask) == 0) g_insn_log_frozen = 1;
    return frozen_before;
}

// The rare parts of a dispatch's record live out of line, so that the common record (fntrace_record_quiet, twice on
// every direct call) is a leaf that saves no registers.
[[gnu::noinline, gnu::cold]] void record_stack_domain(uint32_t pc, uint32_t sp, uint32_t ra, uint64_t cycle) {
    if (g_fntrace_last_sp != 0) {
        const uint64_t seq = g_spdom_seq++;
        g_spdom_ring[seq & (FNTRACE_SPDOM_SIZE - 1)] =
            FnTraceSpDom{seq, cycle, g_fntrace_last_sp, sp, pc, ra, current_tcb(), uint32_t(s_frame_count)};
    }
    g_fntrace_last_sp = sp;
}

[[gnu::noinline, gnu::cold]] void record_bail(uint32_t pc, uint32_t sp, uint32_t ra) {
    g_fntrace_last_bail_flattened = g_psx_bail_flattened;
    psx_bail_record(g_debug_current_func_addr, sp, pc, ra);
}

}  // namespace

// fntrace_record_quiet's record after the dispatch tail when the stack domain changed or a bail was flattened.
extern "C" [[gnu::noinline, gnu::cold]] void fntrace_record_quiet_rest(uint32_t pc, uint32_t sp, uint32_t ra,
                                                                       uint64_t cycle) {
    if ((sp ^ g_fntrace_last_sp) > 0xFFFFu) record_stack_domain(pc, sp, ra, cycle);
    if (g_psx_bail_flattened != g_fntrace_last_bail_flattened) record_bail(pc, sp, ra);
    note_null_page(pc);
}

namespace {

// The rings every dispatch feeds, whoever else looks at it: the dispatch tail and stack-domain switches.
inline void record_rings(uint32_t pc, uint32_t sp, uint32_t ra) {
    const uint64_t cycle = psx_cycle_count_now();
    g_disp_tail[g_disp_tail_seq++ & (FNTRACE_DISP_TAIL_SIZE - 1)] = FnTraceDispTail{cycle, pc, ra, sp};
    if ((sp ^ g_fntrace_last_sp) > 0xFFFFu) record_stack_domain(pc, sp, ra, cycle);
}

// A bail the outermost dispatcher flattened since the last dispatch goes to the bail ledger.
inline void note_bail(uint32_t pc, uint32_t sp, uint32_t ra) {
    if (g_psx_bail_flattened != g_fntrace_last_bail_flattened) record_bail(pc, sp, ra);
}

bool starts_game(uint32_t pc) {
    if (s_ft.game_started || s_ft.game_entry == 0) return false;
    if ((pc & kPhysMask) == s_ft.game_entry) return true;
    return dirty_ram_text_image_registered() && psx_game_address_in_text(pc) && psx_game_text_native_ok();
}

}  // namespace

extern "C" void fntrace_record(CPUState* ctx, uint32_t pc) {
    mod_runtime_on_dispatch(pc);

    const uint32_t sp = ctx->gpr[kRegSp], ra = ctx->gpr[kRegRa];
    record_rings(pc, sp, ra);

    text_xlate_on_dispatch(ctx, pc);
    if (parity_trace_is_armed()) parity_trace_record(kParityDispatch, pc, ra, sp, pc, traps_parity_rw, ctx);

    note_bail(pc, sp, ra);

    if (starts_game(pc)) fntrace_mark_game_started(ctx);

    const bool frozen_before = note_null_page(pc);
    if (!frozen_before && (s_ft.record_all || (s_ft.armed_count && armed(pc)) || env_fntrace_all()))
        append_function_trace(ctx, pc);
    if (!s_ft.selection_read) refresh_gate();
}

#ifndef NDEBUG
// The dispatcher trusts the gate: this hook's own bits and the parity trace's must be clear.
extern "C" void fntrace_check_quiet_gate(uint32_t pc) {
    if (!s_ft.selection_read || s_ft.record_all || s_ft.armed_count || env_fntrace_all() ||
        (!s_ft.game_started && s_ft.game_entry != 0) || parity_trace_is_armed()) {
        std::fprintf(stderr, "dispatch gate out of step: the trace hook has work at 0x%08X\n", pc);
        std::abort();
    }
}
#endif

extern "C" void fntrace_record_quiet(CPUState* ctx, uint32_t pc) { fntrace_record_quiet_in_line(ctx, pc); }

extern "C" void fntrace_set_game_range(uint32_t entry) {
    s_ft.game_entry = entry & kPhysMask;
    s_ft.game_started = 0;
    refresh_gate();
}

extern "C" int fntrace_is_game_started(void) { return s_ft.game_started; }

extern "C" void fntrace_restore_game_started(int flag) {
    s_ft.game_started = flag ? 1 : 0;
    refresh_gate();
}

extern "C" void fntrace_mark_game_started(CPUState* ctx) {
    if (s_ft.game_started) return;
    s_ft.game_started = 1;
    refresh_gate();
    // The BIOS loaded the game's code through DMA, which marked its pages dirty; from now on the pages that hold the
    // code the game's native functions were made from are clean. Without translated game code there are none, and a
    // program loaded in the game's place is not that code: those pages stay dirty and are interpreted.
    psx_game_text_baseline();
    memory_clear_low_boot_scratch();
    cdrom_notify_game_started();
    boot_state_trigger_capture(ctx);
}

extern "C" void fntrace_maybe_mark_game_started(CPUState* ctx, uint32_t pc) {
    if (starts_game(pc)) fntrace_mark_game_started(ctx);
}

extern "C" void fntrace_set_record_all(int on) {
    s_ft.record_all = on ? 1 : 0;
    refresh_gate();
}

extern "C" int fntrace_arm(uint32_t pc) {
    if (armed(pc)) return 1;
    if (s_ft.armed_count >= FNTRACE_MAX_ARMED) return 0;
    s_ft.armed[s_ft.armed_count++] = pc;
    refresh_gate();
    return 1;
}

extern "C" void fntrace_disarm_all(void) {
    s_ft.armed_count = 0;
    refresh_gate();
}

extern "C" int fntrace_record_all_get(void) { return s_ft.record_all; }

extern "C" uint32_t fntrace_arm_count(void) { return s_ft.armed_count; }

extern "C" uint32_t fntrace_arm_get(uint32_t i) { return i < s_ft.armed_count ? s_ft.armed[i] : 0; }
