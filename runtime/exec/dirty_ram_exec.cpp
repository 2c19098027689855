// The interpreter's instruction executor: one MIPS R3000A instruction on the CPU record, with the timing model of
// generated code (per-instruction cycle step, load-timing fields), the load delay slot where kernel and BIOS code
// may rely on it, mod hooks, the precision shadow and the widescreen rewrites.
#include "runtime/exec/dirty_ram_exec.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "runtime/bus/memory_guards.h"
#include "runtime/cpu/gte/pgxp.h"
#include "runtime/cpu/mips_decode.h"
#include "runtime/exec/dirty_ram_exec_decode.h"
#include "runtime/exec/exec_services.h"
#include "runtime/large_table.h"
#include "runtime/ws_interp_hooks.h"

#define EXEC_LIKELY(x) __builtin_expect(!!(x), 1)
#define EXEC_UNLIKELY(x) __builtin_expect(!!(x), 0)
#define EXEC_HOT inline __attribute__((always_inline))
#define EXEC_HOT_LAMBDA __attribute__((always_inline))
// A note to the precision shadow: one test of its switch here, the call only while it is on (the hook itself
// would return at once).
#define EXEC_PRECISION(call)                       \
    do {                                           \
        if (EXEC_UNLIKELY(g_pgxp_active)) (call);  \
    } while (0)

extern "C" {
int32_t g_unsupported_seen = 0;
uint32_t g_unsupported_pc = 0;
uint32_t g_unsupported_insn = 0;
const char* g_unsupported_reason = nullptr;
uint64_t g_dirty_ram_aborts = 0;
int32_t g_dirty_ram_exec_precision = 0;
uint64_t g_dirty_ram_fast_insns = 0;
uint32_t g_dirty_ram_exec_pc_bitmap[DIRTY_RAM_EXEC_PC_WORDS];
uint32_t g_dirty_ram_exec_page_bitmap[DIRTY_RAM_EXEC_PAGE_WORDS];
}

// The loop's work at a transfer looks at these; a run that follows a transfer itself looks first.
extern "C" {
extern int32_t g_psx_mod_function_entry_hooks;
extern int32_t g_psx_mod_function_replacements;
int32_t overlay_loader_is_candidate(uint32_t address);
int32_t overlay_loader_page_has_candidate(uint32_t address);
}

namespace {

constexpr uint32_t kCauseBd = 0x80000000u;
constexpr uint32_t kExcAdEL = 4;
constexpr uint32_t kExcAdES = 5;
constexpr uint32_t kExcRi = 10;   // reserved instruction
constexpr uint32_t kExcCpU = 11;  // coprocessor unusable; Cause.CE names the coprocessor
constexpr uint32_t kKernelAreaMask = 0x1FFF0000u;  // X & mask = 0: the first 64 KB of RAM
constexpr uint32_t kRomBase = 0x1FC00000u;
constexpr uint32_t kRomSize = 0x80000u;
constexpr int32_t kSiteCallBoundary = 5;

// Module state: the pending load (visible half of the load delay slot), the services, and whether the last
// delay slot raised an address error.
struct ExecState {
    int32_t ld_armed;
    int32_t ld_age;
    uint32_t ld_rt;
    uint32_t ld_val;
    int32_t slot_faulted;
    int32_t exact;  // the exact path forced for every instruction; -1 until PSX_INTERP_EXACT was read
    DirtyRamExecServices services;
};

const DirtyRamExecServices kBusServices = {psx_cyc_load_word_slow, psx_cyc_load_half_slow, psx_cyc_load_byte,
                                           psx_cyc_lwc2_read,      psx_syscall,            psx_break};

ExecState s_exec = {0, 0, 0, 0, 0, -1, kBusServices};

inline void ld_apply(CPUState* cpu) {
    s_exec.ld_armed = 0;
    s_exec.ld_age = 0;
    cpu->gpr[s_exec.ld_rt] = s_exec.ld_val;
    cpu->gpr[0] = 0;
}

// Register write. An instruction in a load's delay slot that writes the load's register wins over the load, as
// on the real CPU: the pending value is dropped.
inline void wr(CPUState* cpu, uint32_t r, uint32_t v) {
    if (EXEC_UNLIKELY(s_exec.ld_armed) && r == s_exec.ld_rt && s_exec.ld_age == 1) s_exec.ld_armed = 0;
    cpu->gpr[r] = v;
    cpu->gpr[0] = 0;
}

void flag_unsupported(uint32_t x, uint32_t w, const char* reason) {
    g_unsupported_seen = 1;
    g_unsupported_pc = x;
    g_unsupported_insn = w;
    g_unsupported_reason = reason;
    ++g_dirty_ram_aborts;
}

// One CPU-side cycle, never batched: whole cycles only under a cycle scale, the fast window when one is open.
inline void charge_one_cycle() {
    if (EXEC_LIKELY(g_psx_gcs_recip_q16 == 0x10000u && !g_event_step_conservative && g_psx_cyc_batch == 0)) {
        if (g_psx_cycle_fast_limit != 0 && psx_cycle_count + 1 <= g_psx_cycle_fast_limit) {
            ++psx_cycle_count;
            return;
        }
        if (++psx_cycle_count >= psx_next_service_cycle && !psx_in_device_service) psx_devices_service_to_now();
        return;
    }
    if (g_psx_gcs_recip_q16 != 0x10000u)
        psx_cpu_charge(1);
    else
        psx_advance_cycles(1);
}

// Ends the overlap of the registers the instruction names (bit i for register i; r0 never counts).
inline void zero_absorb(CPUState* cpu, uint32_t mask) {
    while (mask) {
        cpu->read_absorb[__builtin_ctz(mask)] = 0;
        mask &= mask - 1;
    }
}

// zero_absorb() for the registers of many instructions at once: the 32 entries' bytes cleared where their bit is set.
inline void zero_absorb_all(CPUState* cpu, uint32_t mask) {
#if defined(__SSE2__) && defined(__x86_64__)
    const __m128i bytes = _mm_cvtsi32_si128(static_cast<int>(mask));
    const __m128i twice = _mm_unpacklo_epi8(bytes, bytes);
    const __m128i four = _mm_unpacklo_epi16(twice, twice);  // each byte of the mask four times
    const __m128i bit = _mm_set1_epi64x(0x8040201008040201);  // entry i's bit within its byte of the mask
    const __m128i lo = _mm_unpacklo_epi32(four, four), hi = _mm_unpackhi_epi32(four, four);
    auto* const entries = reinterpret_cast<__m128i*>(cpu->read_absorb);
    const __m128i named_lo = _mm_cmpeq_epi8(_mm_and_si128(lo, bit), bit);
    const __m128i named_hi = _mm_cmpeq_epi8(_mm_and_si128(hi, bit), bit);
    _mm_storeu_si128(entries, _mm_andnot_si128(named_lo, _mm_loadu_si128(entries)));
    _mm_storeu_si128(entries + 1, _mm_andnot_si128(named_hi, _mm_loadu_si128(entries + 1)));
#else
    zero_absorb(cpu, mask);
#endif
}

// The per-instruction step: one cycle unless absorbed by a load in flight, the instruction's registers end their
// overlap, and the load in flight completes.
// mask: the instruction's register mask (mips_register_mask); charge: how one cycle is charged.
template <class Charge>
EXEC_HOT void instruction_step_by(CPUState* cpu, uint32_t mask, Charge&& charge) {
    uint8_t& absorb = cpu->read_absorb[cpu->read_absorb_which];
    if (absorb)
        --absorb;
    else
        charge();
    zero_absorb(cpu, mask);
    const uint8_t d = cpu->load_delay_reg;
    cpu->read_absorb[d] = (uint8_t)cpu->load_delay_absorb;
    cpu->read_fudge = d;
    cpu->read_absorb_which = (uint8_t)(cpu->read_absorb_which | (d & 31u));
    cpu->load_delay_reg = 32;
}

inline void instruction_step(CPUState* cpu, uint32_t mask, bool charge) {
    instruction_step_by(cpu, mask, [charge] {
        if (charge) charge_one_cycle();
    });
}

// Timing of a halfword or word load served straight from RAM.
void ram_load_timing(CPUState* cpu, uint32_t rs, uint32_t rt) {
    uint8_t& absorb = cpu->read_absorb[cpu->read_absorb_which];
    if (absorb)
        --absorb;
    else
        psx_cyc_charge(1);
    if (rs) cpu->read_absorb[rs] = 0;
    if (cpu->load_delay_reg == rt) cpu->load_delay_reg = 0;
    const uint8_t d = cpu->load_delay_reg;
    cpu->read_absorb[d] = (uint8_t)cpu->load_delay_absorb;
    cpu->read_fudge = d;
    cpu->load_delay_reg = 32;
    cpu->read_absorb[(d & 31u) | cpu->read_absorb_which] = 0;
    cpu->read_absorb_which = 0;
    cpu->load_delay_absorb = 0;
    psx_cpu_charge(PSX_RAM_LOAD_STALL);
    cpu->load_delay_reg = (uint8_t)rt;
}

// The timing of a load from main RAM as the bus runs it (byte loads) and ram_load_timing() does (halfwords and
// words), both the same there: the fields move as they do, the cycles are returned instead of charged. Only for
// a record whose read_absorb_which is below 32 and load_delay_reg at most 32.
inline uint32_t ram_load_charges(CPUState* cpu, uint32_t rs, uint32_t rt) {
    uint32_t c = 0;
    uint8_t& absorb = cpu->read_absorb[cpu->read_absorb_which];
    if (absorb)
        --absorb;
    else
        c = 1;
    if (rs) cpu->read_absorb[rs] = 0;
    const uint8_t d = cpu->load_delay_reg == rt ? 0 : cpu->load_delay_reg;
    cpu->read_absorb[d] = (uint8_t)cpu->load_delay_absorb;
    cpu->read_fudge = d;
    cpu->read_absorb[(d & 31u) | cpu->read_absorb_which] = 0;
    cpu->read_absorb_which = 0;
    cpu->load_delay_absorb = 0;
    cpu->load_delay_reg = (uint8_t)rt;
    return c + PSX_RAM_LOAD_STALL;
}

// The executed-word bitmaps: x's word bit, and its page bit when the word is new.
inline void mark_executed(uint32_t x) {
    const uint32_t a = x & 0x1FFFFFFFu;
    if (a < g_psx_ram_size && (x & 3) == 0) {
        uint32_t& word = g_dirty_ram_exec_pc_bitmap[a >> 7];
        const uint32_t bit = 1u << ((a >> 2) & 31);
        if (!(word & bit)) {
            word |= bit;
            g_dirty_ram_exec_page_bitmap[a >> 17] |= 1u << ((a >> 12) & 31);
            g_dirty_ram_store_slow[a >> 12] = DIRTY_RAM_STORE_BUS;
        }
    }
}

// Instruction fetch timing of the instruction-cache model (outside shadow replays).
inline void fetch_timing(CPUState* cpu, uint32_t x) {
    if (g_psx_icache_active < 0)
        psx_icache_fetch(cpu, x);
    else if (g_psx_icache_active > 0 && g_psx_icache_tv[(x >> 2) & 0x3FFu] != x)
        psx_icache_fetch_miss(cpu, x);
}

inline uint32_t ram_word_at(uint32_t offset) {
    const uint8_t* p = g_psx_ram + offset;
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

// Offset of x in main RAM when x addresses it (KUSEG, KSEG0, KSEG1 and their mirrors), else -1.
inline int64_t ram_offset(uint32_t x) {
    if (psx_outside_ram(x) || !g_psx_ram) return -1;
    return (int64_t)(x & g_psx_ram_mask & 0x1FFFFFFFu);
}

// Instruction words come from the RAM backing store; anything outside RAM is read through the bus.
uint32_t fetch_word(CPUState* cpu, uint32_t x) {
    const int64_t off = ram_offset(x);
    return off >= 0 ? ram_word_at((uint32_t)(off & ~3)) : cpu->read_word(x);
}

// An exception the executor takes itself: straight to the exception vector. ce: the coprocessor Cause names.
int32_t raise_exception(CPUState* cpu, uint32_t x, uint32_t code, uint32_t ce) {
    psx_exception_enter(cpu, x, code, ce);
    s_exec.slot_faulted = 1;
    return 1;
}

int32_t raise_address_error(CPUState* cpu, uint32_t x, uint32_t bad, uint32_t code) {
    cpu->cop0[8] = bad;
    return raise_exception(cpu, x, code, 0);
}

// Whether a load or store at address raises the data bus error (BadVaddr left alone): the bus decides.
inline bool load_bus_error(const CPUState* cpu, uint32_t address) {
    return EXEC_UNLIKELY(psx_bus_error_at(address)) && psx_bus_refuses(cpu, address, 0);
}
inline bool store_bus_error(const CPUState* cpu, uint32_t address) {
    return EXEC_UNLIKELY(psx_bus_error_at(address)) && psx_bus_refuses(cpu, address, 1);
}

// The status register's CU bit of coprocessor n. Its instructions and loads and stores need it, but COP0's own
// instructions run in kernel mode without it.
inline bool cop_enabled(const CPUState* cpu, uint32_t n) { return (cpu->cop0[12] >> (28 + n)) & 1u; }
inline bool cop0_usable(const CPUState* cpu) { return cop_enabled(cpu, 0) || !(cpu->cop0[12] & 2u); }

// Runs the delay slot of the control transfer at x. When the slot raised an address error the exception stands
// (EPC names the branch, Cause.BD set, as the CPU reports a fault in a delay slot) and the transfer is dropped.
bool run_slot_faulted(CPUState* cpu, uint32_t x) {
    s_exec.slot_faulted = 0;
    exec_delay_slot(cpu, x + 4);
    if (EXEC_LIKELY(!s_exec.slot_faulted)) return false;
    s_exec.slot_faulted = 0;
    cpu->cop0[14] = x;
    cpu->cop0[13] |= kCauseBd;
    return true;
}

inline bool in_span(uint32_t a) {
    uint32_t lo = 0, hi = 0;
    dirty_ram_span_get(&lo, &hi);
    return hi != 0 && a >= lo && a < hi;
}

inline uint32_t mem_address(CPUState* cpu, uint32_t x, uint32_t fetched, uint32_t address) {
    if (g_psx_mod_instruction_hooks) return psx_mod_memory_address(cpu, x, fetched, address);
    return address;
}

// A call out of interpreted code (JAL, or JALR with rd = 31) after its delay slot ran.
int32_t call_out(CPUState* cpu, uint32_t x, uint32_t target, uint32_t* next, bool jalr, uint32_t callret) {
    const uint32_t ret = x + 8;
    const uint32_t sp_after = cpu->gpr[29];
    auto close = [&](uint32_t path) {
        if (callret) callret_close(cpu, callret - 1, path);
    };
    cpu->pc = 0;
    uint32_t took = 0;  // 6 override hook, 7 native shard (the path base of the call/return record)
    if (g_psx_func_override_hook && g_psx_func_override_hook(cpu, target & 0x1FFFFFFFu))
        took = 6;
    else if (overlay_loader_call_native(cpu, target))
        took = 7;
    if (!took) {
        const int64_t r = ram_offset(target);
        if (r > 0xFFFF && r < (int64_t)g_psx_ram_size && dirty_ram_is_dirty((uint32_t)r)) {
            const uint32_t first = ram_word_at((uint32_t)r & ~3u);
            if (jalr || (first != 0xFFFFFFFFu && first != 0xFFFFFFFDu && dirty_ram_word_looks_decodable(first))) {
                cpu->pc = target;
                close(14);
                return 1;
            }
        }
        if (dirty_ram_call_in_run(cpu, x, target)) {
            cpu->pc = target;
            close(14);
            return 1;
        }
        const int32_t res = dispatch_nonlocal_call(cpu, target, ret, next);
        close(res == 0 ? 13 : g_psx_call_bail ? 11 : 12);
        return res;
    }
    if (!jalr) {
        if (g_psx_call_bail || cpu->pc) return 1;
        if (psx_call_contract(cpu, ret, sp_after)) return 1;
    } else if (g_psx_call_bail) {
        if (psx_call_contract(cpu, ret, sp_after)) {
            close(took == 6 ? 6 : 7);
            return 1;
        }
    } else if (cpu->pc) {
        close(took == 6 ? 6 : 8);
        return 1;
    } else if (psx_call_contract(cpu, ret, sp_after)) {
        close(took == 6 ? 6 : 9);
        return 1;
    }
    cpu->pc = ret;
    const uint32_t clean = took == 6 ? 6 : 10;
    if (dirty_ram_pump_boundary(cpu, ret, kSiteCallBoundary)) {
        close(clean + 256);
        return 1;
    }
    close(clean);
    cpu->pc = 0;
    *next = ret;
    return 0;
}

// JAL, or JALR linking ra: the calls call_out() takes.
inline bool is_call(uint32_t w) {
    return mips_op(w) == MIPS_OP_JAL ||
           (mips_op(w) == MIPS_OP_SPECIAL && mips_funct(w) == MIPS_FN_JALR && mips_rd(w) == 31);
}

// Words of the executor's table that never decide where execution goes on unless they raise an exception, and are
// never unsupported: the multiply/divide unit's, the GTE's commands and register moves, LWC2 and SWC2.
inline bool table_straight(uint32_t w) {
    switch (mips_op(w)) {
    case MIPS_OP_SPECIAL: {
        const uint32_t f = mips_funct(w);
        return (f >= MIPS_FN_MFHI && f <= MIPS_FN_MTLO) || (f >= MIPS_FN_MULT && f <= MIPS_FN_DIVU);
    }
    case MIPS_OP_COP2: {
        const uint32_t rs = mips_rs(w);
        return (rs & 16u) || rs == MIPS_COP_MF || rs == MIPS_COP_CF || rs == MIPS_COP_MT || rs == MIPS_COP_CT;
    }
    case MIPS_OP_LWC2:
    case MIPS_OP_SWC2: return true;
    default: return false;
    }
}

// Whether the calls of a straight run may be plain transfers of the running loop in call_out(): no interceptor or
// shard may take them. Nothing in a burst changes that.
inline bool calls_may_stay() {
    return !g_precise_mode && !g_ls_replay_active && !g_psx_func_override_hook && !overlay_loader_is_active();
}

// Whether the call at x to target, its slot run, is a plain transfer of the running loop in call_out() (a straight
// run asks for the loop's run with ret) where calls_may_stay() holds: no call record is kept. A burst asks under its
// serial: the answers of its calls made before stand.
// With how the call was answered (dirty_ram_call_stays_answered()): a block keeps the page its stores go straight to
// across a call answered from its stamp, whose records name no page or guard a store looks at.
inline int32_t call_answer_in_run(CPUState* cpu, uint32_t x, uint32_t target, bool jalr, uint32_t ret,
                                  uint64_t serial) {
    if (jalr && callret_armed()) return 0;
    return dirty_ram_call_stays_answered(cpu, x, target, ret, jalr, serial);
}
inline bool call_stays_in_run(CPUState* cpu, uint32_t x, uint32_t target, bool jalr, uint32_t ret, uint64_t serial) {
    return call_answer_in_run(cpu, x, target, jalr, ret, serial) != 0;
}

inline uint32_t lwl_merge(uint32_t reg, uint32_t mem, uint32_t k) {
    return (reg & (0x00FFFFFFu >> (8 * k))) | (mem << (8 * (3 - k)));
}
inline uint32_t lwr_merge(uint32_t reg, uint32_t mem, uint32_t k) {
    return (reg & ~(0xFFFFFFFFu >> (8 * k))) | (mem >> (8 * k));
}
inline uint32_t swl_merge(uint32_t mem, uint32_t reg, uint32_t k) {
    return (mem & ~(0xFFFFFFFFu >> (8 * (3 - k)))) | (reg >> (8 * (3 - k)));
}
inline uint32_t swr_merge(uint32_t mem, uint32_t reg, uint32_t k) {
    return (mem & (0x00FFFFFFu >> (8 * (3 - k)))) | (reg << (8 * k));
}

// DIV and DIVU into LO and HI, with the results the CPU gives for a zero divisor and for the one overflowing case.
constexpr uint32_t kDivideLatency = 37;
inline void divide_signed(CPUState* cpu, uint32_t vs, uint32_t vt) {
    const int32_t n = (int32_t)vs, d = (int32_t)vt;
    if (d == 0) {
        cpu->lo = n < 0 ? 1u : 0xFFFFFFFFu;
        cpu->hi = vs;
    } else if (vs == 0x80000000u && d == -1) {
        cpu->lo = 0x80000000u;
        cpu->hi = 0;
    } else {
        cpu->lo = (uint32_t)(n / d);
        cpu->hi = (uint32_t)(n % d);
    }
}
inline void divide_unsigned(CPUState* cpu, uint32_t vs, uint32_t vt) {
    if (vt == 0) {
        cpu->lo = 0xFFFFFFFFu;
        cpu->hi = vs;
    } else {
        cpu->lo = vs / vt;
        cpu->hi = vs % vt;
    }
}

int32_t exec_special(CPUState* cpu, uint32_t x, uint32_t w, uint32_t* next) {
    const uint32_t rs = mips_rs(w), rt = mips_rt(w), rd = mips_rd(w);
    const uint32_t vs = cpu->gpr[rs], vt = cpu->gpr[rt];
    uint32_t v;
    switch (mips_funct(w)) {
    case MIPS_FN_SLL: v = vt << mips_sa(w); break;
    case MIPS_FN_SRL: v = vt >> mips_sa(w); break;
    case MIPS_FN_SRA: v = (uint32_t)((int32_t)vt >> mips_sa(w)); break;
    case MIPS_FN_SLLV: v = vt << (vs & 31); break;
    case MIPS_FN_SRLV: v = vt >> (vs & 31); break;
    case MIPS_FN_SRAV: v = (uint32_t)((int32_t)vt >> (vs & 31)); break;
    case MIPS_FN_JR:
        // A misaligned target is taken like any other: the fetch there raises the address error (the dispatcher's).
        if (run_slot_faulted(cpu, x)) return 1;
        cpu->pc = vs;
        return 1;
    case MIPS_FN_JALR: {
        if (rd) wr(cpu, rd, x + 8);
        if (run_slot_faulted(cpu, x)) return 1;
        if (vs & 3) {  // no call: the fetch at the target faults
            cpu->pc = vs;
            return 1;
        }
        const uint32_t a = x & 0x1FFFFFFFu;
        const uint32_t callret = callret_armed() ? callret_open(cpu, x, vs) : 0;
        if (g_precise_mode || g_ls_replay_active || in_span(a)) {
            cpu->pc = vs;
            if (callret) callret_close(cpu, callret - 1, 1);
            return 1;
        }
        if (rd != 31) {
            cpu->pc = vs;
            if (callret) callret_close(cpu, callret - 1, 14);
            return 1;
        }
        return call_out(cpu, x, vs, next, true, callret);
    }
    case MIPS_FN_SYSCALL:
        cpu->pc = x;
        s_exec.services.syscall(cpu, cpu->gpr[2]);
        return cpu->pc != 0 ? 1 : 0;
    case MIPS_FN_BREAK:
        s_exec.services.brk(cpu, w >> 6, x);
        return 1;
    case MIPS_FN_MFHI:
        psx_muldiv_stall(cpu);
        v = cpu->hi;
        break;
    case MIPS_FN_MFLO:
        psx_muldiv_stall(cpu);
        v = cpu->lo;
        break;
    case MIPS_FN_MTHI:
        cpu->hi = vs;
        EXEC_PRECISION(psx_pgxp_alu(cpu, w, vs, vs, 0));
        return 0;
    case MIPS_FN_MTLO:
        cpu->lo = vs;
        EXEC_PRECISION(psx_pgxp_alu(cpu, w, vs, vs, 0));
        return 0;
    case MIPS_FN_MULT: {
        const int64_t p = (int64_t)(int32_t)vs * (int64_t)(int32_t)vt;
        cpu->lo = (uint32_t)p;
        cpu->hi = (uint32_t)((uint64_t)p >> 32);
        psx_muldiv_set(cpu, psx_mult_latency_s((int32_t)vs));
        EXEC_PRECISION(psx_pgxp_muldiv(cpu, w, cpu->hi, (int32_t)cpu->lo, (int32_t)vs, (int32_t)vt));
        return 0;
    }
    case MIPS_FN_MULTU: {
        const uint64_t p = (uint64_t)vs * vt;
        cpu->lo = (uint32_t)p;
        cpu->hi = (uint32_t)(p >> 32);
        psx_muldiv_set(cpu, psx_mult_latency_u(vs));
        EXEC_PRECISION(psx_pgxp_muldiv(cpu, w, cpu->hi, (int32_t)cpu->lo, (int32_t)vs, (int32_t)vt));
        return 0;
    }
    case MIPS_FN_DIV:
        divide_signed(cpu, vs, vt);
        psx_muldiv_set(cpu, kDivideLatency);
        EXEC_PRECISION(psx_pgxp_muldiv(cpu, w, cpu->hi, (int32_t)cpu->lo, (int32_t)vs, (int32_t)vt));
        return 0;
    case MIPS_FN_DIVU:
        divide_unsigned(cpu, vs, vt);
        psx_muldiv_set(cpu, kDivideLatency);
        EXEC_PRECISION(psx_pgxp_muldiv(cpu, w, cpu->hi, (int32_t)cpu->lo, (int32_t)vs, (int32_t)vt));
        return 0;
    case MIPS_FN_ADD: case MIPS_FN_ADDU: v = vs + vt; break;
    case MIPS_FN_SUB: case MIPS_FN_SUBU: v = vs - vt; break;
    case MIPS_FN_AND: v = vs & vt; break;
    case MIPS_FN_OR: v = vs | vt; break;
    case MIPS_FN_XOR: v = vs ^ vt; break;
    case MIPS_FN_NOR: v = ~(vs | vt); break;
    case MIPS_FN_SLT: v = (int32_t)vs < (int32_t)vt ? 1u : 0u; break;
    case MIPS_FN_SLTU: v = vs < vt ? 1u : 0u; break;
    default: return 0;  // unknown functions do nothing
    }
    if (EXEC_UNLIKELY(g_ws_interp_hooks_active)) {
        const uint32_t f = mips_funct(w);
        if (f == MIPS_FN_SUB || f == MIPS_FN_SUBU || f == MIPS_FN_AND || f == MIPS_FN_SLT || f == MIPS_FN_SLTU)
            v = ws_interp_alu_result(cpu, x, w, v);
    }
    if (rd) wr(cpu, rd, v);
    if (EXEC_UNLIKELY(g_dirty_ram_exec_precision)) {
        // Shifts hand over (rt, amount) and the HI/LO moves (value, 0).
        const uint32_t f = mips_funct(w);
        uint32_t a = vs, b = vt;
        if (f <= MIPS_FN_SRAV) {
            a = vt;
            b = f >= MIPS_FN_SLLV ? (vs & 31u) : mips_sa(w);
        } else if (f == MIPS_FN_MFHI || f == MIPS_FN_MFLO) {
            a = v;
            b = 0;
        }
        EXEC_PRECISION(psx_pgxp_alu(cpu, w, v, a, b));
    }
    return 0;
}

// Conditional branches: decide from the registers as they are now, link, run the slot, then take or skip.
int32_t exec_branch(CPUState* cpu, uint32_t x, uint32_t w, bool taken, bool link) {
    if (EXEC_UNLIKELY(g_ws_interp_hooks_active)) taken = ws_interp_branch(cpu, x, w, taken) != 0;
    if (link) wr(cpu, 31, x + 8);
    if (run_slot_faulted(cpu, x)) return 1;
    cpu->pc = taken ? mips_branch_target(x, w) : x + 8;
    return 1;
}

int32_t exec_cop0(CPUState* cpu, uint32_t x, uint32_t w, uint32_t cop0_read) {
    const uint32_t rs = mips_rs(w), rt = mips_rt(w), rd = mips_rd(w);
    switch (rs) {
    case MIPS_COP_MF:
    case MIPS_COP_CF:
        wr(cpu, rt, cop0_read);
        cpu->load_delay_reg = (uint8_t)rt;
        cpu->load_delay_absorb = 0;
        EXEC_PRECISION(psx_pgxp_alu(cpu, w, cop0_read, cop0_read, 0));
        return 0;
    case MIPS_COP_MT:
    case MIPS_COP_CT: {
        const uint32_t v = cpu->gpr[rt];
        if (rd == 13)
            cpu->cop0[13] = (cpu->cop0[13] & ~0x300u) | (v & 0x300u);  // only the software interrupt bits
        else
            cpu->cop0[rd] = v;
        if ((rd == 12 || rd == 13) && (cpu->cop0[13] & cpu->cop0[12] & 0x300u) && (cpu->cop0[12] & PSX_SR_IEC)) {
            cpu->pc = x + 4;
            g_dirty_safe_resume_pc = x + 4;
            psx_check_interrupts(cpu);
            g_dirty_safe_resume_pc = 0;
            return cpu->pc != x + 4 ? 1 : 0;
        }
        return 0;
    }
    default:
        if (rs == 16 && mips_funct(w) == 16) {  // RFE: pop the interrupt-enable/kernel-mode stack
            const uint32_t sr = cpu->cop0[12];
            cpu->cop0[12] = (sr & ~0xFu) | ((sr >> 2) & 0xFu);
            psx_rfe_mark_escape();
            return 0;
        }
        return 0;  // the other COP0 operations do nothing, and raise nothing
    }
}

int32_t exec_cop2(CPUState* cpu, uint32_t x, uint32_t w) {
    const uint32_t rs = mips_rs(w), rt = mips_rt(w), rd = mips_rd(w);
    if (rs & 16) {
        gte_execute(cpu, w & 0x1FFFFFFu);
        return 0;
    }
    uint32_t v;
    switch (rs) {
    case MIPS_COP_MF:
        psx_gte_read(cpu, rt);
        v = gte_read_data(cpu, rd);
        if (EXEC_UNLIKELY(g_ws_interp_hooks_active) && rd - 12u <= 3u) v = ws_interp_mfc2_value(cpu, x, w, v);
        wr(cpu, rt, v);
        break;
    case MIPS_COP_CF:
        psx_gte_read(cpu, rt);
        v = gte_read_ctrl(cpu, rd);
        wr(cpu, rt, v);
        break;
    case MIPS_COP_MT:
        psx_gte_stall(cpu);
        v = cpu->gpr[rt];
        gte_write_data(cpu, rd, v);
        break;
    case MIPS_COP_CT:
        psx_gte_stall(cpu);
        v = cpu->gpr[rt];
        gte_write_ctrl(cpu, rd, v);
        break;
    default:
        flag_unsupported(x, w, "COP2 op");
        return 0;
    }
    EXEC_PRECISION(psx_pgxp_cop2(cpu, w, v, 0));
    return 0;
}

// LH, LHU, LW, LWL, LWR: RAM straight from the backing store, everything else (and every traced access) through
// the bus's timed slow path.
// base: the value of rs the instruction reads (an LWL/LWR in a load's delay slot still sees the old base even
// when its own target register already took the loaded word).
int32_t exec_load_hw(CPUState* cpu, uint32_t x, uint32_t w, uint32_t fetched, uint32_t op, uint32_t base) {
    const uint32_t rs = mips_rs(w), rt = mips_rt(w);
    const uint32_t addr = mem_address(cpu, x, fetched, base + mips_simm(w));
    const bool half = op == MIPS_OP_LH || op == MIPS_OP_LHU;
    if (half && (addr & 1)) return raise_address_error(cpu, x, addr, kExcAdEL);
    if (op == MIPS_OP_LW && (addr & 3)) return raise_address_error(cpu, x, addr, kExcAdEL);
    const bool merge = op == MIPS_OP_LWL || op == MIPS_OP_LWR;
    const uint32_t la = merge ? addr & ~3u : addr;
    uint32_t v;
    if (psx_outside_ram(addr) || g_ls_mode || g_ds_recording || !g_psx_ram) {
        if (load_bus_error(cpu, la)) return raise_exception(cpu, x, PSX_EXC_DBE, 0);
        v = half ? s_exec.services.load_half(cpu, la, rt, 1u << rs) : s_exec.services.load_word(cpu, la, rt, 1u << rs);
    } else {
        if (psx_load_delay_enabled()) ram_load_timing(cpu, rs, rt);
        const uint32_t off = la & g_psx_ram_mask & 0x1FFFFFFFu;
        v = half ? (uint32_t)g_psx_ram[off] | ((uint32_t)g_psx_ram[off + 1] << 8) : ram_word_at(off);
    }
    switch (op) {
    case MIPS_OP_LH: v = (uint32_t)(int32_t)(int16_t)v; break;
    case MIPS_OP_LHU: v &= 0xFFFFu; break;
    case MIPS_OP_LWL: v = lwl_merge(cpu->gpr[rt], v, addr & 3); break;
    case MIPS_OP_LWR: v = lwr_merge(cpu->gpr[rt], v, addr & 3); break;
    default: break;
    }
    if (EXEC_UNLIKELY(g_ws_interp_hooks_active) && !merge) v = ws_interp_load_value(cpu, x, w, v);
    if (rt) wr(cpu, rt, v);
    EXEC_PRECISION(psx_pgxp_load(cpu, w, addr, v));
    return 0;
}

int32_t exec_store(CPUState* cpu, uint32_t x, uint32_t w, uint32_t fetched, uint32_t op) {
    const uint32_t rt = mips_rt(w);
    const uint32_t addr = mem_address(cpu, x, fetched, cpu->gpr[mips_rs(w)] + mips_simm(w));
    uint32_t v = cpu->gpr[rt];
    // A misaligned store raises its address error first.
    const bool misaligned =
        (op == MIPS_OP_SH && (addr & 1)) || ((op == MIPS_OP_SW || op == MIPS_OP_SWC2) && (addr & 3));
    if (!misaligned && store_bus_error(cpu, addr)) return raise_exception(cpu, x, PSX_EXC_DBE, 0);
    switch (op) {
    case MIPS_OP_SB:
        g_debug_last_store_pc = x;
        cpu->write_byte(addr, v);  // the whole register: device registers latch more than the byte
        break;
    case MIPS_OP_SH:
        if (addr & 1) return raise_address_error(cpu, x, addr, kExcAdES);
        g_debug_last_store_pc = x;
        if (EXEC_UNLIKELY(g_ws_interp_hooks_active)) v = ws_interp_store_half(cpu, x, w, v);
        cpu->write_half(addr, v);
        break;
    case MIPS_OP_SW:
        if (addr & 3) return raise_address_error(cpu, x, addr, kExcAdES);
        g_debug_last_store_pc = x;
        cpu->write_word(addr, v);
        break;
    case MIPS_OP_SWL:
    case MIPS_OP_SWR: {
        g_debug_last_store_pc = x;
        const uint32_t aligned = addr & ~3u;
        const uint32_t mem = cpu->read_word(aligned);
        cpu->write_word(aligned, op == MIPS_OP_SWL ? swl_merge(mem, v, addr & 3) : swr_merge(mem, v, addr & 3));
        break;
    }
    case MIPS_OP_SWC2:
        psx_gte_stall(cpu);
        g_debug_last_store_pc = x;
        v = gte_read_data(cpu, rt);
        cpu->write_word(addr, v);
        gte_precision_store_word(addr, rt);
        EXEC_PRECISION(psx_pgxp_cop2(cpu, w, v, addr));
        return 0;
    default: break;
    }
    EXEC_PRECISION(psx_pgxp_store(cpu, w, addr, (int32_t)v));
    return 0;
}

EXEC_HOT int32_t exec_word(CPUState* cpu, uint32_t x, uint32_t w, uint32_t fetched, uint32_t cop0_read, uint32_t* next,
                  uint32_t early_reg, uint32_t early_old) {
    const uint32_t op = mips_op(w);
    const uint32_t rs = mips_rs(w), rt = mips_rt(w);
    const uint32_t vs = rs == early_reg ? early_old : cpu->gpr[rs];
    uint32_t v;
    switch (op) {
    case MIPS_OP_SPECIAL: return exec_special(cpu, x, w, next);
    case MIPS_OP_REGIMM:
        switch (rt) {
        case MIPS_RT_BLTZ: return exec_branch(cpu, x, w, (int32_t)vs < 0, false);
        case MIPS_RT_BGEZ: return exec_branch(cpu, x, w, (int32_t)vs >= 0, false);
        case MIPS_RT_BLTZAL: return exec_branch(cpu, x, w, (int32_t)vs < 0, true);
        case MIPS_RT_BGEZAL: return exec_branch(cpu, x, w, (int32_t)vs >= 0, true);
        default: flag_unsupported(x, w, "REGIMM rt"); return 0;
        }
    case MIPS_OP_J:
        if (run_slot_faulted(cpu, x)) return 1;
        cpu->pc = mips_jump_target(x, w);
        return 1;
    case MIPS_OP_JAL: {
        const uint32_t target = mips_jump_target(x, w);
        wr(cpu, 31, x + 8);
        if (run_slot_faulted(cpu, x)) return 1;
        if (g_precise_mode || g_ls_replay_active || in_span(x & 0x1FFFFFFFu)) {
            cpu->pc = target;
            return 1;
        }
        return call_out(cpu, x, target, next, false, 0);
    }
    case MIPS_OP_BEQ: return exec_branch(cpu, x, w, vs == cpu->gpr[rt], false);
    case MIPS_OP_BNE: return exec_branch(cpu, x, w, vs != cpu->gpr[rt], false);
    case MIPS_OP_BLEZ: return exec_branch(cpu, x, w, (int32_t)vs <= 0, false);
    case MIPS_OP_BGTZ: return exec_branch(cpu, x, w, (int32_t)vs > 0, false);
    case MIPS_OP_ADDI:
    case MIPS_OP_ADDIU: v = vs + mips_simm(w); break;
    case MIPS_OP_SLTI: v = (int32_t)vs < (int32_t)mips_simm(w) ? 1u : 0u; break;
    case MIPS_OP_SLTIU: v = vs < mips_simm(w) ? 1u : 0u; break;
    case MIPS_OP_ANDI: v = vs & mips_zimm(w); break;
    case MIPS_OP_ORI: v = vs | mips_zimm(w); break;
    case MIPS_OP_XORI: v = vs ^ mips_zimm(w); break;
    case MIPS_OP_LUI: v = mips_zimm(w) << 16; break;
    case MIPS_OP_COP0:
        if (!cop0_usable(cpu)) return raise_exception(cpu, x, kExcCpU, 0);
        return exec_cop0(cpu, x, w, cop0_read);
    case MIPS_OP_COP2:
        if (!cop_enabled(cpu, 2)) return raise_exception(cpu, x, kExcCpU, 2);
        return exec_cop2(cpu, x, w);
    case MIPS_OP_COP1:
    case MIPS_OP_COP3: {
        // No coprocessor 1 or 3 is fitted: with its CU bit set an instruction of its does nothing.
        const uint32_t n = op - MIPS_OP_COP0;
        return cop_enabled(cpu, n) ? 0 : raise_exception(cpu, x, kExcCpU, n);
    }
    case MIPS_OP_LWC0: case MIPS_OP_LWC1: case MIPS_OP_LWC3:
    case MIPS_OP_SWC0: case MIPS_OP_SWC1: case MIPS_OP_SWC3: {
        // The CU bit decides even for coprocessor 0 in kernel mode; with it set nothing is transferred.
        const uint32_t n = op & 3u;
        return cop_enabled(cpu, n) ? 0 : raise_exception(cpu, x, kExcCpU, n);
    }
    case MIPS_OP_LB:
    case MIPS_OP_LBU: {
        const uint32_t addr = mem_address(cpu, x, fetched, vs + mips_simm(w));
        if (load_bus_error(cpu, addr)) return raise_exception(cpu, x, PSX_EXC_DBE, 0);
        v = s_exec.services.load_byte(cpu, addr, rt, 1u << rs);
        v = op == MIPS_OP_LB ? (uint32_t)(int32_t)(int8_t)v : (v & 0xFFu);
        if (rt) wr(cpu, rt, v);
        EXEC_PRECISION(psx_pgxp_load(cpu, w, addr, v));
        return 0;
    }
    case MIPS_OP_LH: case MIPS_OP_LHU: case MIPS_OP_LW: case MIPS_OP_LWL: case MIPS_OP_LWR:
        return exec_load_hw(cpu, x, w, fetched, op, vs);
    case MIPS_OP_SWC2:
        if (!cop_enabled(cpu, 2)) return raise_exception(cpu, x, kExcCpU, 2);
        return exec_store(cpu, x, w, fetched, op);
    case MIPS_OP_SB: case MIPS_OP_SH: case MIPS_OP_SW: case MIPS_OP_SWL: case MIPS_OP_SWR:
        return exec_store(cpu, x, w, fetched, op);
    case MIPS_OP_LWC2: {
        if (!cop_enabled(cpu, 2)) return raise_exception(cpu, x, kExcCpU, 2);
        const uint32_t addr = mem_address(cpu, x, fetched, vs + mips_simm(w));
        if (load_bus_error(cpu, addr)) return raise_exception(cpu, x, PSX_EXC_DBE, 0);
        psx_gte_stall(cpu);
        v = s_exec.services.lwc2_read(cpu, addr);
        gte_write_data(cpu, rt, v);
        EXEC_PRECISION(psx_pgxp_cop2(cpu, w, v, addr));
        return 0;
    }
    default: return raise_exception(cpu, x, kExcRi, 0);
    }
    // Immediate ALU forms.
    if (EXEC_UNLIKELY(g_ws_interp_hooks_active) && op != MIPS_OP_ANDI && op != MIPS_OP_XORI)
        v = ws_interp_alu_result(cpu, x, w, v);
    if (rt) wr(cpu, rt, v);
    EXEC_PRECISION(
        psx_pgxp_alu(cpu, w, v, vs, op == MIPS_OP_LUI ? 0u : op >= MIPS_OP_ANDI ? mips_zimm(w) : mips_simm(w)));
    return 0;
}

}  // namespace

namespace {

// The exact path: every model, hook and trace consulted for every instruction.
int32_t exec_exact(CPUState* cpu, uint32_t x, uint32_t w, uint32_t* next) {
    *next = x + 4;
    const uint32_t fetched = w;

    // The pending load of the previous instruction lands now, except in its own delay slot (the slot still sees
    // the old value), where only LWL/LWR of the same register merge into the loaded word.
    uint32_t early_reg = 32, early_old = 0;
    if (EXEC_UNLIKELY(s_exec.ld_armed)) {
        if (s_exec.ld_age) {
            ld_apply(cpu);
        } else if (mips_is_lwl_lwr(w) && mips_rt(w) == s_exec.ld_rt) {
            early_reg = s_exec.ld_rt;
            early_old = cpu->gpr[early_reg];
            ld_apply(cpu);
        } else {
            s_exec.ld_age = 1;
        }
    }

    if (EXEC_UNLIKELY(g_psx_mod_instruction_hooks)) psx_mod_instruction(cpu, x, fetched);
    if (EXEC_UNLIKELY(g_psx_mod_immediate_live)) w = psx_mod_immediate_patch(x, w);

    const uint32_t op = mips_op(w);
    const uint32_t a = x & 0x1FFFFFFFu;
    const bool load = mips_is_load_op(op);

    // Loads in the BIOS ROM and the kernel area keep the architectural load delay; elsewhere the value is
    // visible to the next instruction at once.
    uint32_t ld_old = 0;
    bool ld_track = false;
    if (load && mips_rt(w) != 0 && (a - kRomBase < kRomSize || (x & kKernelAreaMask) == 0)) {
        ld_track = true;
        ld_old = cpu->gpr[mips_rt(w)];
    }

    mark_executed(x);

    uint32_t cop0_read = 0;
    if (op == MIPS_OP_COP0 && (mips_rs(w) == MIPS_COP_MF || mips_rs(w) == MIPS_COP_CF)) cop0_read = cpu->cop0[mips_rd(w)];

    const bool replay = g_ls_replay_active != 0;
    if (!replay) fetch_timing(cpu, x);

    if (!load) instruction_step(cpu, mips_register_mask(w), !replay);

    if (EXEC_UNLIKELY(g_ws_interp_hooks_active) &&
        (op == MIPS_OP_ADDI || op == MIPS_OP_ADDIU || (op == MIPS_OP_SPECIAL && (mips_funct(w) & 0x3Bu) == 0x21u)) &&
        ws_interp_backdrop_preload(cpu, x, w))
        return 0;

    const int32_t result = exec_word(cpu, x, w, fetched, cop0_read, next, early_reg, early_old);

    if (EXEC_UNLIKELY(ld_track)) {
        const uint32_t rt = mips_rt(w);
        const uint32_t loaded = cpu->gpr[rt];
        if (loaded != ld_old) {
            if (s_exec.ld_armed && s_exec.ld_rt != rt && s_exec.ld_rt != 0) ld_apply(cpu);
            s_exec.ld_armed = 1;
            s_exec.ld_age = 0;
            s_exec.ld_rt = rt;
            s_exec.ld_val = loaded;
            cpu->gpr[rt] = ld_old;
            cpu->gpr[0] = 0;
        }
    }
    return result;
}

// ---- The fast path ----
// While no load is pending, no mod hook or widescreen hook is installed, no shadow replay runs and the exact path is
// not forced, most of the exact path's steps are provably idle: what is left is the executed bitmaps, the fetch
// timing, the instruction step and the instruction itself (with its note to the precision shadows). The
// instruction's decoding (its handler, fields and register mask) is kept per RAM word and checked against the
// fetched word, so a rewritten word is decoded again whatever wrote it.
using namespace dirty_ram_fast;

EXEC_HOT Decoded& decoded(uint32_t x, uint32_t w) {
    Decoded& d = s_decoded[(x >> 2) & (kDecodedWords - 1)];
    if (EXEC_UNLIKELY(d.word != w || d.kind == kUndecoded)) decode(d, w);
    return d;
}

inline int32_t branch_fast(CPUState* cpu, uint32_t x, uint32_t target, bool taken) {
    if (run_slot_faulted(cpu, x)) return 1;
    cpu->pc = taken ? target : x + 8;
    return 1;
}

// The straight-line ALU kinds but kStepOnly, each as (kind, destination register, result) from the entry d and the
// registers g.
#define EXEC_ALU_KINDS(OP)                                            \
    OP(kSll, d.rd, g[d.rt] << d.imm)                                  \
    OP(kSrl, d.rd, g[d.rt] >> d.imm)                                  \
    OP(kSra, d.rd, (uint32_t)((int32_t)g[d.rt] >> d.imm))             \
    OP(kSllv, d.rd, g[d.rt] << (g[d.rs] & 31))                        \
    OP(kSrlv, d.rd, g[d.rt] >> (g[d.rs] & 31))                        \
    OP(kSrav, d.rd, (uint32_t)((int32_t)g[d.rt] >> (g[d.rs] & 31)))   \
    OP(kAddu, d.rd, g[d.rs] + g[d.rt])                                \
    OP(kSubu, d.rd, g[d.rs] - g[d.rt])                                \
    OP(kAnd, d.rd, g[d.rs] & g[d.rt])                                 \
    OP(kOr, d.rd, g[d.rs] | g[d.rt])                                  \
    OP(kXor, d.rd, g[d.rs] ^ g[d.rt])                                 \
    OP(kNor, d.rd, ~(g[d.rs] | g[d.rt]))                              \
    OP(kSlt, d.rd, (int32_t)g[d.rs] < (int32_t)g[d.rt] ? 1u : 0u)     \
    OP(kSltu, d.rd, g[d.rs] < g[d.rt] ? 1u : 0u)                      \
    OP(kAddiu, d.rt, g[d.rs] + d.imm)                                 \
    OP(kSlti, d.rt, (int32_t)g[d.rs] < (int32_t)d.imm ? 1u : 0u)      \
    OP(kSltiu, d.rt, g[d.rs] < d.imm ? 1u : 0u)                       \
    OP(kAndi, d.rt, g[d.rs] & d.imm)                                  \
    OP(kOri, d.rt, g[d.rs] | d.imm)                                   \
    OP(kXori, d.rt, g[d.rs] ^ d.imm)                                  \
    OP(kLui, d.rt, d.imm)

// The straight-line ALU kinds (kStepOnly to kLui, and only those): the result into rd or rt (never r0: decode()
// turns an ALU result for r0 into kStepOnly).
EXEC_HOT void alu(CPUState* cpu, const Decoded& d) {
    uint32_t* const g = cpu->gpr;
    switch (d.kind) {
    case kStepOnly: return;
#define EXEC_ALU_CASE(k, r, v) \
    case k: g[r] = (v); return;
        EXEC_ALU_KINDS(EXEC_ALU_CASE)
#undef EXEC_ALU_CASE
    default: __builtin_unreachable();  // every caller tests the kind first
    }
}

// Whether the branch or jump d at x goes to its target (*target), from the registers as they are now.
inline bool branch_taken(const CPUState* cpu, uint32_t x, const Decoded& d, uint32_t* target) {
    const uint32_t* const g = cpu->gpr;
    *target = x + 4 + d.imm;
    switch (d.kind) {
    case kBeq: return g[d.rs] == g[d.rt];
    case kBne: return g[d.rs] != g[d.rt];
    case kBlez: return (int32_t)g[d.rs] <= 0;
    case kBgtz: return (int32_t)g[d.rs] > 0;
    case kBltz: return (int32_t)g[d.rs] < 0;
    case kBgez: return (int32_t)g[d.rs] >= 0;
    case kJ: *target = ((x + 4) & 0xF0000000u) | d.imm; return true;
    default: *target = g[d.rs]; return true;  // kJr
    }
}

// Reads PSX_INTERP_EXACT the first time it is asked; true when it was read just now.
bool exact_switch_read() {
    if (s_exec.exact >= 0) return false;
    const char* v = std::getenv("PSX_INTERP_EXACT");
    s_exec.exact = (v && v[0] == '1') ? 1 : 0;
    return true;
}

// The precision shadows leave the fast path open: every instruction it runs notes its result to them as the exact
// path does (noted_alu; a burst's loads and stores too, and its blocks' operations through block_note<kind>).
inline bool fast_ready() {
    return (s_exec.exact | s_exec.ld_armed | g_psx_mod_instruction_hooks | g_psx_mod_immediate_live |
            g_ls_replay_active | g_ws_interp_hooks_active) == 0;
}

// An ALU instruction of the fast path, its result and operands noted to the precision shadows as the executor's table
// hands them over (shifts: rt and the amount; LUI: rs and 0). A result for r0 (kStepOnly) is nothing to them.
__attribute__((noinline)) void precise_alu(CPUState* cpu, const Decoded& d) {
    if (d.kind == kStepOnly) return;
    const uint32_t* const g = cpu->gpr;
    uint32_t a = g[d.rs], b = g[d.rt], dest = d.rd;
    if (d.kind <= kSra) {
        a = g[d.rt];
        b = d.imm;
    } else if (d.kind <= kSrav) {
        a = g[d.rt];
        b = g[d.rs] & 31u;
    } else if (d.kind >= kAddiu) {
        b = d.kind == kLui ? 0u : d.imm;
        dest = d.rt;
    }
    alu(cpu, d);
    psx_pgxp_alu(cpu, d.word, g[dest], a, b);
}

// An ALU instruction of the fast path, noted to the precision shadows while they are on.
EXEC_HOT void noted_alu(CPUState* cpu, uint32_t, const Decoded& d) {
    if (EXEC_UNLIKELY(g_pgxp_active)) {
        precise_alu(cpu, d);
        return;
    }
    alu(cpu, d);
}

// Whether a straight run may go on at t after a transfer: main RAM outside the kernel area, word-aligned, with the
// fast path still holding.
inline bool straight_may_enter(uint32_t t) {
    const uint32_t a = t & 0x1FFFFFFFu;
    return !psx_outside_ram(t) && !(t & 3u) && (t & kKernelAreaMask) != 0 &&
           (a & g_psx_ram_mask) < g_psx_ram_size && fast_ready();
}

// The timing fields at rest: no load in flight, no overlap left to absorb, the last step's completion already
// written. The instruction step of a non-load is then exactly one charged cycle, and leaves them at rest.
inline bool timing_idle(const CPUState* cpu) {
    uint64_t q[4];
    std::memcpy(q, cpu->read_absorb, sizeof q);  // registers 0 to 31
    return ((q[0] | q[1] | q[2] | q[3]) == 0) && cpu->load_delay_reg == 32 && cpu->read_fudge == 32 &&
           cpu->read_absorb_which < 32 && cpu->read_absorb[32] == (uint8_t)cpu->load_delay_absorb;
}

// timing_idle() inside a burst, which stays in a zero-overlap state (ZeroTiming) from its start, where the overlap
// of every register is already 0: the record's array of them is not read back after each step. A read spanning
// bytes the step has just written apart waits on the host's store forwarding, so the fields next to each other are
// read one at a time (relaxed loads, which the compiler does not merge into one).
inline bool idle_in_burst(const CPUState* cpu) {
    return __atomic_load_n(&cpu->load_delay_reg, __ATOMIC_RELAXED) == 32 &&
           __atomic_load_n(&cpu->read_fudge, __ATOMIC_RELAXED) == 32 &&
           __atomic_load_n(&cpu->read_absorb_which, __ATOMIC_RELAXED) < 32 &&
           cpu->read_absorb[32] == (uint8_t)cpu->load_delay_absorb;
}

// The one-cycle charges of a straight run, counted locally while they stay short of the fast window's limit and of
// the next device deadline (where charge_one_cycle only adds to the counter) and committed before anything else
// can look at the clock; the run charges the others itself.
struct StraightClock {
    uint32_t room = 0;     // charges left that only add to the counter
    uint32_t pending = 0;  // charged, not yet added
    void open() {
        room = 0;
        if (g_psx_gcs_recip_q16 != 0x10000u || g_event_step_conservative || g_psx_cyc_batch != 0 ||
            psx_in_device_service)
            return;
        const uint64_t now = psx_cycle_count;
        uint64_t limit = 0;  // the counter may reach it by plain increments
        if (g_psx_cycle_fast_limit != 0 && now < g_psx_cycle_fast_limit) limit = g_psx_cycle_fast_limit;
        if (psx_next_service_cycle > now + 1 && psx_next_service_cycle - 1 > limit) limit = psx_next_service_cycle - 1;
        if (limit > now) room = limit - now > 0x40000000u ? 0x40000000u : (uint32_t)(limit - now);
    }
    void close() {
        psx_cycle_count += pending;
        pending = 0;
        room = 0;
    }
};

// A run of straight-line instructions (and the transfer that may end it) on the fast path, in one RAM page. The
// common case, an ALU instruction whose word bit is already set, whose fetch hits (or no cache model runs), with
// the timing fields at rest and the clock short of its limit, stays in the caller's loop; the rest is out of line.
#define EXEC_COLD __attribute__((noinline, cold))
struct StraightRun {
    CPUState* cpu;
    bool mark;     // the page lies in the bitmaps' RAM
    bool idle;     // timing_idle held after the last step
    int32_t icache;
    uint32_t counted;  // instructions run and not yet added to g_dirty_ram_insns_run
    StraightClock clock;

    StraightRun(CPUState* c, uint32_t x) : cpu(c), mark((x & 0x1FFFFFFFu) < g_psx_ram_size), counted(0) {
        clock.open();
        resync();
    }

    // The executed-word bitmaps and the fetch timing of the instruction at x.
    EXEC_HOT void note(uint32_t x) {
        if (mark) {
            const uint32_t a = x & 0x1FFFFFFFu;
            if (EXEC_UNLIKELY(!(g_dirty_ram_exec_pc_bitmap[a >> 7] & (1u << ((a >> 2) & 31))))) mark_executed(x);
        }
        fetch(x);
    }

    EXEC_HOT void fetch(uint32_t x) {
        if (EXEC_UNLIKELY(icache != 0) && (icache < 0 || g_psx_icache_tv[(x >> 2) & 0x3FFu] != x)) fetch_slow(x);
    }

    // The bitmaps of straight-line words: marked a bitmap word at a time. Words below marked_to are known to be
    // marked already; whatever may clear the bitmaps (a memory access, a device walk) comes after a settle, which
    // forgets what is known.
    uint32_t marked_to = 0;
    uint32_t marked_lo = 0;  // where the known-marked words begin
    EXEC_HOT void note_straight(uint32_t x) {
        if (EXEC_UNLIKELY(x >= marked_to)) mark_from(x);
        fetch(x);
    }
    EXEC_COLD void mark_from(uint32_t x) {
        if (!mark) {
            marked_lo = ~0u;  // nothing to mark here, and nothing known for a page that has bitmaps
            marked_to = ~0u;
            return;
        }
        const uint32_t a = x & 0x1FFFFFFFu;
        const uint64_t bits = uint64_t{g_dirty_ram_exec_pc_bitmap[a >> 7]} >> ((a >> 2) & 31);
        marked_lo = x;
        if (!(bits & 1u)) {
            mark_executed(x);
            marked_to = x + 4;
            return;
        }
        marked_to = x + 4 * (uint32_t)__builtin_ctzll(~bits);  // bit 32 of ~bits is set: at most the word's end
    }

    // The instruction step of a non-load.
    EXEC_HOT void step(uint32_t mask) {
        if (EXEC_LIKELY(idle && clock.room != 0)) {
            --clock.room;
            ++clock.pending;
            return;
        }
        step_slow(mask);
    }

    // Anything that may walk the devices finds the machine up to date (a walk may even leave by a long jump).
    EXEC_COLD void fetch_slow(uint32_t x) {
        settle();
        fetch_timing(cpu, x);
        clock.open();
        resync();
    }

    void charge() {
        if (EXEC_LIKELY(clock.room != 0)) {
            --clock.room;
            ++clock.pending;
            return;
        }
        settle();
        charge_one_cycle();
        clock.open();
    }

    EXEC_COLD void step_slow(uint32_t mask) {
        if (idle) {
            charge();
            return;
        }
        instruction_step_by(cpu, mask, [this] { charge(); });
        idle = timing_idle(cpu);
    }

    // A load, a store or a word of table_straight() by the executor's table: 1 when the run may go on after it, 0
    // when the fast path no longer holds, -1 when it raised an exception (a decision: pc names the vector).
    EXEC_COLD int32_t memory(uint32_t x, uint32_t w, const Decoded& d) {
        note(x);
        settle();  // the memory bus (or the GTE, or the multiply unit's wait) may look at anything: the machine is
                   // brought up to date first
        uint32_t next;
        if (d.kind != kLoad) instruction_step(cpu, d.mask, true);
        const int32_t fault = exec_word(cpu, x, w, w, 0, &next, 32, 0);
        ++counted;
        if (fault) return -1;
        if (!fast_ready()) return 0;  // a memory access may have installed a hook
        clock.open();
        resync();
        return 1;
    }

    // One straight-line instruction, ALU or memory; false when the fast path no longer holds after it.
    EXEC_HOT bool one(uint32_t x, uint32_t w, const Decoded& d) {
        if (d.kind <= kStore) return memory(x, w, d) > 0;
        note(x);
        step(d.mask);
        noted_alu(cpu, x, d);
        ++counted;
        return true;
    }

    // The branch or jump at x with its straight-line delay slot, as the executor runs them: the decision from the
    // registers before the slot, then the slot (counted as the executor's delay slots are), then pc. A slot's
    // address error enters the exception vector instead; a misaligned JR target is pc like any other.
    EXEC_COLD void transfer(uint32_t x, const Decoded& d, uint32_t slot_w, const Decoded& slot) {
        kept.valid = false;
        note(x);
        step(d.mask);
        uint32_t target;
        const bool taken = branch_taken(cpu, x, d, &target);
        s_exec.slot_faulted = 0;
        one(x + 4, slot_w, slot);  // the run ends here whatever the slot did to the fast path
        ++counted;                 // the transfer itself, counted after its slot
        kept = {true, clock.room, marked_lo, marked_to};
        settle();
        if (EXEC_UNLIKELY(s_exec.slot_faulted)) {
            s_exec.slot_faulted = 0;
            cpu->cop0[14] = x;
            cpu->cop0[13] |= kCauseBd;
            return;
        }
        cpu->pc = taken ? target : x + 8;
    }

    // transfer() for the common case: a delay slot that is an ALU instruction, with the timing fields at rest, both
    // fetches hitting the instruction cache (or no cache model running) and room on the clock for both cycles.
    // False, with nothing done, when that does not hold or a JR target is misaligned; transfer() then runs it.
    EXEC_HOT bool quick_transfer(uint32_t x, const Decoded& d, const Decoded& slot) {
        if (!idle || clock.room < 2 || slot.kind < kStepOnly) return false;
        if (icache != 0 && (icache < 0 || g_psx_icache_tv[(x >> 2) & 0x3FFu] != x ||
                            g_psx_icache_tv[((x + 4) >> 2) & 0x3FFu] != x + 4))
            return false;
        uint32_t target;
        const bool taken = branch_taken(cpu, x, d, &target);
        if (d.kind == kJr && (target & 3)) return false;
        if (EXEC_UNLIKELY(x + 4 >= marked_to)) {
            if (x >= marked_to) mark_from(x);
            if (x + 4 >= marked_to) mark_from(x + 4);
        }
        clock.room -= 2;
        clock.pending += 2;
        noted_alu(cpu, x + 4, slot);
        counted += 2;
        kept = {true, clock.room, marked_lo, marked_to};
        commit();
        cpu->pc = taken ? target : x + 8;
        return true;
    }

    // After a quick transfer at x: whether the loop's work at its successor (pc) is known to be quiet and to go on
    // there, so that the run follows it itself (the cases are those of DirtyRamFollow). The only thing that work
    // moves is the interrupt check's own count and the loop's check mark, done here as the loop does them.
    EXEC_HOT bool follow_here(uint32_t x, const DirtyRamFollow& f, uint32_t ran, uint32_t budget) {
        const uint32_t t = cpu->pc;
        if (((t ^ x) & ~0xFFFu) != 0 || t == f.ret || ran >= budget || ((f.i_base + ran) & 4095u) == 0 ||
            (x & 0x1FFFFFFFu & g_psx_ram_mask) <= 0xFFFFu)
            return false;
        if ((g_psx_call_bail | g_rfe_escape_pending | g_psx_mod_function_entry_hooks |
             g_psx_mod_function_replacements) != 0 ||
            overlay_loader_is_candidate(t & 0x1FFFFFFFu))
            return false;
        if (!psx_check_interrupts_idle_inline(cpu, t)) return false;  // nothing moved: the loop checks in full
        *f.check_mark = g_dirty_ram_insns_run;
        return true;
    }

    // Commits the charged cycles and the instructions counted so far (before anything outside can look).
    void settle() {
        marked_to = 0;
        clock.close();
        g_dirty_ram_insns_run += counted;
        counted = 0;
    }

    // The same for a look that can neither clear the bitmaps nor move the clock's limits: what is known stays.
    EXEC_HOT void commit() {
        psx_cycle_count += clock.pending;
        clock.pending = 0;
        g_dirty_ram_insns_run += counted;
        counted = 0;
    }

    void resync() {
        idle = timing_idle(cpu);
        icache = g_psx_icache_active;
    }

    // What the last transfer's settle put aside: the clock's room (committing the pending charges leaves it as it
    // was) and the range of words known to be marked.
    struct Kept {
        bool valid;
        uint32_t room, marked_lo, marked_to;
    } kept{};

    // Going on at x after the loop's own work on a transfer, which may have changed anything; when that work was
    // quiet, only pc has moved since the transfer.
    void restart(uint32_t x, bool quiet) {
        mark = (x & 0x1FFFFFFFu) < g_psx_ram_size;
        if (quiet && kept.valid) {
            clock.room = kept.room;
            marked_lo = kept.marked_lo;
            if (mark && x >= kept.marked_lo && x < kept.marked_to) marked_to = kept.marked_to;
            return;
        }
        clock.open();
        resync();
    }

    // What blocks() reads of its burst and moves for it: the burst's facts, then its counters as burst() keeps them
    // (the idle interrupt checks' grant and last check as IdleChecks has them), then what it hands back.
    struct BlockRun {
        const uint8_t* ram;
        uint64_t serial;
        uint32_t ram_mask, budget, room0, ret, i_base, stop;
        bool follows = false;  // the burst follows transfers in the page with the idle check (IdleChecks state 1)
        bool calls = false;    // calls may go on in the run (a follow that is quick, calls_may_stay())
        uint32_t x = 0, seg = 0, ran = 0, used = 0, cycles = 0;
        int32_t loads = -1;
        int32_t stores = -1;
        uint64_t grant = 0, last_at = ~0ull;
        uint32_t last_pc = 0;
        uint32_t target = 0;        // the successor of the transfer left to burst() (BlockEnd::decided)
        uint32_t pages[2] = {~0u, ~0u};  // the other pages the burst has entered (Pages::seen)
        bool followed = false;      // blocks() followed a transfer itself: used as of the last one in checked_used
        uint32_t checked_used = 0;
        bool overlap = false;  // a register has overlap left (after a read of the engine that waited)
        bool timed = false;    // the block runner's fields live in the record (from such a read to the block's end)
        uint32_t wc = 0;       // then the first word whose step it has not taken
    };
    enum class BlockEnd { stopped, decided };

    // Runs the block b at br.x as burst() found it: its words, and for a block run as a whole its transfer (the
    // decision from the registers as they are before its slot) and the slot. A block starts in a zero-overlap
    // state (ZeroTiming), so its cycles are those block_decode() counted; one with loads runs only when they all
    // stay short of the next device deadline as the word-by-word path's load() has them. A load or store it may
    // not make (outside main RAM, misaligned, a store the bus must see) stops it before that word, a misaligned JR
    // target before its slot, a slot it may not run at the transfer (BlockEnd::stopped, br.x there, the timing
    // fields as the words before it left them). A decided transfer is followed here when it stays in the page or
    // goes to one the burst has entered (br.pages) and go_on() in burst() would follow it into a block run as a
    // whole from there in this burst (the same tests, the idle check's grant counted down the same way); that block
    // then runs at once. Any other decided transfer is
    // left to burst() (BlockEnd::decided, br.target). Out of line, with the counters in locals, so that going from
    // block to block keeps them in registers; its tables of threaded dispatch are statics of its own. The words of
    // the stretch before the block are counted at once, so each block begins a stretch of its own (br.seg is its
    // first word when the run stops in it). A read of the engine that waits leaves the zero-overlap state: from
    // there to the block's end the fields live in the record and the words' steps are taken there; the blocks end
    // at that block's end when a register still has overlap left (br.overlap).
    __attribute__((noinline)) static BlockEnd blocks(CPUState* cpu, AluBlock* b, bool whole, BlockRun& br) {
        // Kinds in the order of Kind, then the loads, the stores and the end of a decided block; a block run
        // without its transfer ends at the transfer.
        static_assert(kSll == kStepOnly + 1 && kLui == kSll + 20 && kBeq == kLui + 1 && kJr == kBeq + 7);
        static_assert(kOpLb == kJr - kStepOnly + 1 && kOpLw == kOpLb + 4 && kOpLwr == kOpLb + 6 &&
                      kOpSb == kOpLwr + 1 && kOpSw == kOpSb + 2 && kOpJal == kOpSw + 1 && kOpJalr == kOpJal + 1 &&
                      kOpDecided == kOpJalr + 1 && kOpMult == kOpDecided + 1 && kOpMtlo == kOpMult + 7 &&
                      kOpCop2 == kOpMtlo + 1 && kOpCtc2 == kOpCop2 + 4 && kOpSwl == kOpCtc2 + 1 &&
                      kOpSwr == kOpSwl + 1);
#define EXEC_OP_LABEL(k, r, v) &&op_##k,
        static const void* const kWhole[] = {
            &&op_end, EXEC_ALU_KINDS(EXEC_OP_LABEL) &&op_kBeq, &&op_kBne, &&op_kBlez, &&op_kBgtz, &&op_kBltz,
            &&op_kBgez, &&op_kJ, &&op_kJr, &&op_kOpLb, &&op_kOpLbu, &&op_kOpLh, &&op_kOpLhu, &&op_kOpLw,
            &&op_kOpLwl, &&op_kOpLwr, &&op_kOpSb, &&op_kOpSh, &&op_kOpSw, &&op_kOpJal, &&op_kOpJalr, &&op_decided,
            &&op_kOpMult, &&op_kOpMultu, &&op_kOpDiv, &&op_kOpDivu, &&op_kOpMfhi, &&op_kOpMflo, &&op_kOpMthi,
            &&op_kOpMtlo, &&op_kOpCop2, &&op_kOpMfc2, &&op_kOpCfc2, &&op_kOpMtc2, &&op_kOpCtc2, &&op_kOpSwl,
            &&op_kOpSwr};
        static const void* const kPart[] = {
            &&op_end, EXEC_ALU_KINDS(EXEC_OP_LABEL) &&op_end, &&op_end, &&op_end, &&op_end, &&op_end,
            &&op_end, &&op_end, &&op_end, &&op_kOpLb, &&op_kOpLbu, &&op_kOpLh, &&op_kOpLhu, &&op_kOpLw,
            &&op_kOpLwl, &&op_kOpLwr, &&op_kOpSb, &&op_kOpSh, &&op_kOpSw, &&op_end, &&op_end, &&op_end,
            &&op_kOpMult, &&op_kOpMultu, &&op_kOpDiv, &&op_kOpDivu, &&op_kOpMfhi, &&op_kOpMflo, &&op_kOpMthi,
            &&op_kOpMtlo, &&op_kOpCop2, &&op_kOpMfc2, &&op_kOpCfc2, &&op_kOpMtc2, &&op_kOpCtc2, &&op_kOpSwl,
            &&op_kOpSwr};
#undef EXEC_OP_LABEL
        // With the precision shadows on, every operation goes through its own note label first (note_<kind>, as the
        // tables have the operation), which notes the one before it (its result now in the registers), keeps what
        // this one's note needs before it runs and goes on to it: each operation's dispatch stays its own.
#define EXEC_NOTE_LABEL(k, r, v) &&note_##k,
        static const void* const kNoteWhole[] = {
            &&note_end, EXEC_ALU_KINDS(EXEC_NOTE_LABEL) &&note_kBeq, &&note_kBne, &&note_kBlez, &&note_kBgtz,
            &&note_kBltz, &&note_kBgez, &&note_kJ, &&note_kJr, &&note_kOpLb, &&note_kOpLbu, &&note_kOpLh,
            &&note_kOpLhu, &&note_kOpLw, &&note_kOpLwl, &&note_kOpLwr, &&note_kOpSb, &&note_kOpSh, &&note_kOpSw,
            &&note_kOpJal, &&note_kOpJalr, &&note_decided, &&note_kOpMult, &&note_kOpMultu, &&note_kOpDiv,
            &&note_kOpDivu, &&note_kOpMfhi, &&note_kOpMflo, &&note_kOpMthi, &&note_kOpMtlo, &&note_kOpCop2,
            &&note_kOpMfc2, &&note_kOpCfc2, &&note_kOpMtc2, &&note_kOpCtc2, &&note_kOpSwl, &&note_kOpSwr};
        static const void* const kNotePart[] = {
            &&note_end, EXEC_ALU_KINDS(EXEC_NOTE_LABEL) &&note_end, &&note_end, &&note_end, &&note_end,
            &&note_end, &&note_end, &&note_end, &&note_end, &&note_kOpLb, &&note_kOpLbu, &&note_kOpLh,
            &&note_kOpLhu, &&note_kOpLw, &&note_kOpLwl, &&note_kOpLwr, &&note_kOpSb, &&note_kOpSh, &&note_kOpSw,
            &&note_end, &&note_end, &&note_end, &&note_kOpMult, &&note_kOpMultu, &&note_kOpDiv, &&note_kOpDivu,
            &&note_kOpMfhi, &&note_kOpMflo, &&note_kOpMthi, &&note_kOpMtlo, &&note_kOpCop2, &&note_kOpMfc2,
            &&note_kOpCfc2, &&note_kOpMtc2, &&note_kOpCtc2, &&note_kOpSwl, &&note_kOpSwr};
#undef EXEC_NOTE_LABEL
        static_assert(sizeof kNoteWhole == sizeof kWhole && sizeof kNotePart == sizeof kPart);
        const uint8_t* const ram = br.ram;
        // The burst's facts in locals: the guest register writes could otherwise make the compiler read them again.
        const uint32_t ram_mask = br.ram_mask, room0 = br.room0, ret = br.ret, i_base = br.i_base;
        // No budget when the burst follows no transfer: the test of the budget then ends the blocks at the first.
        const uint32_t budget = br.follows ? br.budget : 0;
        const uint32_t stop = br.stop;
        const uint32_t last_pc = br.last_pc;
        const uint64_t serial = br.serial, last_at = br.last_at;
        const bool calls = br.calls;
        const uint32_t page0 = br.pages[0], page1 = br.pages[1];
        int32_t loads = br.loads, stores = br.stores;
        int32_t merges = -1;  // whether SWL and SWR may read the word they merge into themselves (merge_gate())
        // The page (an address with its low 12 bits clear) where store_direct() last let a store through: stores
        // to it from the page of x go straight to RAM until x leaves that page or a call is made.
        constexpr uint32_t kNoPage = 0x800u;  // matches no store's page and alignment
        uint32_t direct_page = kNoPage;
        // The multiply unit's words need nothing pending for a flush: no cycle cell (nothing in a burst sets one,
        // and the burst's clock has no batch).
        const bool muldiv = g_psx_cyc_local_acc == nullptr;
        uint8_t* const ram_w = g_psx_ram;
        uint32_t* const g = cpu->gpr;
        uint32_t x = br.x;  // the block's first word
        const uint32_t pre = (x - br.seg) >> 2;
        uint32_t ran = br.ran + pre, cycles = br.cycles + pre;
        // A transfer was followed here when more are used than used0 before the last block. The transfers run here
        // each add to used one more than to ran (the slot), so used is worked out from them at the end.
        const uint32_t used0 = br.used + pre;
        uint32_t transfers = 0;
        uint64_t grant = br.grant;
        const void* const* const table = whole ? kWhole : kPart;
        // The operations with a note: the ALU kinds, loads, stores, the multiply unit's words and the engine's moves.
        constexpr uint64_t kBlockNotes = (((uint64_t{1} << (kLui - kStepOnly + 1)) - 2) |
                                          (((uint64_t{1} << (kOpSw - kOpLb + 1)) - 1) << kOpLb) |
                                          (((uint64_t{1} << (kOpMtlo - kOpMult + 1)) - 1) << kOpMult) |
                                          (((uint64_t{1} << (kOpSwr - kOpMfc2 + 1)) - 1) << kOpMfc2));
        static_assert(kOpSwr < 64 && kOpSwr == kOpCtc2 + 2);
        const bool precise = g_pgxp_active != 0;
        // Where the next one goes; like table, it stays for the blocks followed here (only the first may be run
        // without its transfer, and that one ends at the transfer).
        const void* const* const step = precise ? (whole ? kNoteWhole : kNotePart) : table;
        // The operation the note labels let run last, and what its note needs: its note (null: none), word, rs and
        // rt before it.
        BlockNote noted = nullptr;
        uint32_t noted_word = 0, noted_rs = 0, noted_rt = 0;
        uint32_t t = 0;         // the decided transfer's successor
        // Below this count of ran, neither the budget is reached nor does the debug server's poll fall (at a count
        // where (i_base + ran) is a multiple of 4096): a followed transfer tests both only from there on
        // (passed_poll()).
        uint32_t ran_check = 0;
        // While the cycles of a followed block, with its own, stay at or below this, the clock's room, the next
        // device deadline its loads are tested against and the idle check's free pass at the last full check's
        // cycle are known not to stop it: worked out at each transfer followed the full way (chain_cycles()), 0
        // until the first.
        uint32_t cyc_lim = 0;
        uint32_t stop_word = 0;  // where a stopped block stops, in words from x
        uint32_t self_left = 0;  // passes of a block that loops on itself known to go on (block_self_passes())
        constexpr uint32_t kWaitedPass = ~0u;  // self_left from a pass that waited to its transfer's end
        ZeroTiming z;            // the timing fields, written back when the blocks end
        z.read(cpu);
        // After a read of the engine that waited in the block b, the fields live in the record and the steps of
        // b's words from br.wc on are taken there (block_steps()) as the words that look at the clock come, and at
        // the block's end; the cycles they absorb come off cycles. In br, not in locals: the common words never
        // look at them.
        br.timed = false;
        br.overlap = false;
        BlockEnd how = BlockEnd::stopped;
        const AluOp* op;
#define EXEC_NEXT_OP goto* step[(++op)->kind]
    // With the fields in the record (timed, br.timed as the word began): the steps of the words before the one
    // at `at`, and whether its own step is absorbed (own). One word not a load (most often the NOP after a read)
    // is stepped in line.
#define EXEC_TIMED_BEFORE                                                                                        \
    if (br.wc + 1 == at && !ram_load_at(b, br.wc))                                                               \
        cycles -= 1 - step_moving(cpu, block_masks(*b)[br.wc]);                                                  \
    else if (br.wc != at)                                                                                        \
        cycles -= block_steps(cpu, b, br.wc, at);                                                                \
    br.wc = at;                                                                                                  \
    own = cpu->read_absorb[cpu->read_absorb_which] != 0;
#define EXEC_BLOCK_CASE(k, r, v)  \
    op_##k : {                    \
        const AluOp& d = *op;     \
        g[r] = (v);               \
    }                             \
    EXEC_NEXT_OP;
#define EXEC_BLOCK_BRANCH(k, cond)                  \
    op_##k : {                                      \
        const AluOp& d = *op;                       \
        t = (cond) ? x + d.imm : x + d.rd;          \
    }                                               \
    EXEC_NEXT_OP;
    // A load as load() runs it (its deadline tested at the block's start) when the gate lets it through and its
    // address neither faults nor leaves main RAM (rd: its word). Otherwise the block stops before it (a slot at
    // its transfer), and the word-by-word path in burst() runs or refuses it.
#define EXEC_BLOCK_LOAD(k, bit, align, value)                                                                    \
    op_##k : {                                                                                                   \
        const AluOp& d = *op;                                                                                    \
        const uint32_t addr = g[d.rs] + d.imm;                                                                   \
        if (EXEC_UNLIKELY(loads < 0)) loads = load_gate();                                                     \
        if (psx_outside_ram(addr) || (addr & (align)) || !(loads & (bit))) {                                    \
            stop_word = d.rd < b->words ? d.rd : b->words;                                                       \
            goto block_stop;                                                                                     \
        }                                                                                                        \
        const uint32_t at = addr & ram_mask;                                                                     \
        g[d.rt] = (value);                                                                                       \
    }                                                                                                            \
    EXEC_NEXT_OP;
    // A store as store() makes it, when the gate lets it through and store_direct() finds nothing that needs the
    // bus; otherwise the block stops before it as before a load.
#define EXEC_BLOCK_STORE(k, width)                                                                               \
    op_##k : {                                                                                                   \
        const AluOp& d = *op;                                                                                    \
        const uint32_t addr = g[d.rs] + d.imm;                                                                   \
        const uint32_t pc = x + 4u * d.rd;                                                                       \
        if (EXEC_LIKELY(((addr & ~0xFFFu) | (addr & (width - 1u))) == direct_page)) {                           \
            store_ram(ram_w + (addr & ram_mask), width, pc, g[d.rt]);                                            \
        } else {                                                                                                 \
            if (EXEC_UNLIKELY(stores < 0)) stores = store_gate_of(cpu);                                          \
            if (!stores || !store_direct(addr, width, pc, ram_w, g[d.rt])) {                                     \
                stop_word = d.rd < b->words ? d.rd : b->words;                                                   \
                goto block_stop;                                                                                 \
            }                                                                                                    \
            if (store_page_direct(addr, x)) direct_page = addr & ~0xFFFu;                                        \
        }                                                                                                        \
    }                                                                                                            \
    EXEC_NEXT_OP;
    // The multiply unit's words as exec_special() runs them, at the clock after the word's own cycle (now); the
    // block stops before one when something is pending for a flush. With the fields in the record (a copy of the
    // body, so that the common case pays nothing for it) the word's own step is taken there, and MFHI's or MFLO's
    // wait uses up the overlap left as psx_muldiv_stall() has it.
#define EXEC_BLOCK_MULDIV(k, body)                                                                               \
    op_##k : {                                                                                                   \
        const AluOp& d = *op;                                                                                    \
        if (EXEC_UNLIKELY(!muldiv || br.timed)) {                                                                \
            const uint32_t at = d.imm >> 16;                                                                     \
            if (!muldiv || at > b->words) {                                                                      \
                stop_word = std::min<uint32_t>(at, b->words);                                                    \
                goto block_stop;                                                                                 \
            }                                                                                                    \
            uint32_t own = 0;                                                                                    \
            EXEC_TIMED_BEFORE                                                                                    \
            const uint64_t now = psx_cycle_count + cycles - own + (d.imm & 0xFFFFu);                             \
            uint32_t held = 0; /* MFHI's or MFLO's wait */                                                       \
            body                                                                                                 \
            cycles -= 1 - step_moving(cpu, block_masks(*b)[at]);                                                 \
            br.wc = at + 1;                                                                                      \
            if (held) block_held(cpu, held);                                                                     \
        } else {                                                                                                 \
            const uint64_t now = psx_cycle_count + cycles + (d.imm & 0xFFFFu);                                   \
            [[maybe_unused]] uint32_t held = 0;                                                                  \
            body                                                                                                 \
        }                                                                                                        \
    }                                                                                                            \
    EXEC_NEXT_OP;
    // MFHI and MFLO wait for the unit as psx_muldiv_stall() does (the absorbed overlap it uses up is none in a
    // zero-overlap state), when the wait and all the block's cycles after it stay, with the word-by-word path's
    // margin, short of the next device deadline (and so within the clock's room, which reaches at least to the
    // cycle before it); otherwise the block stops before the word.
#define EXEC_BLOCK_MF(k, reg)                                                                                    \
    EXEC_BLOCK_MULDIV(k, {                                                                                       \
        const uint64_t busy = cpu->muldiv_busy_until;                                                            \
        if (now + 1 == busy) {                                                                                   \
            cpu->muldiv_busy_until = now;                                                                        \
        } else if (now < busy) {                                                                                 \
            const uint64_t after = cycles + (busy - now) + (table == kWhole ? b->whole_cost : b->cost);          \
            if (psx_cycle_count + after + 8 >= psx_next_service_cycle) {                                         \
                stop_word = std::min<uint32_t>(d.imm >> 16, b->words);                                           \
                goto block_stop;                                                                                 \
            }                                                                                                    \
            held = (uint32_t)(busy - now);                                                                       \
            cycles += held;                                                                                      \
        }                                                                                                        \
        if (d.rd) g[d.rd] = cpu->reg;                                                                            \
    })
    // The geometry engine's words as exec_cop2() runs them, with coprocessor 2 usable (else the word-by-word path
    // raises the exception) and nothing pending for a flush; a command only with no projection hook to call. A wait
    // for the engine (a command waits after it ran, as psx_gte_set() does) as the multiply unit's; a read that
    // waits leaves the zero-overlap state (EXEC_BLOCK_GTE_READ).
#define EXEC_BLOCK_GTE(k, gate, body)                                                                            \
    op_##k : {                                                                                                   \
        const AluOp& d = *op;                                                                                    \
        const uint32_t at = (d.imm >> 16) & 0xFFu;                                                               \
        const bool timed = br.timed;                                                                             \
        uint32_t own = 0;                                                                                        \
        if (EXEC_UNLIKELY(timed)) {                                                                              \
            if (at > b->words) {                                                                                 \
                stop_word = b->words;                                                                            \
                goto block_stop;                                                                                 \
            }                                                                                                    \
            EXEC_TIMED_BEFORE                                                                                    \
        }                                                                                                        \
        const uint64_t now = psx_cycle_count + cycles - own + (d.imm & 0xFFFFu), busy = cpu->gte_busy_until;     \
        if (EXEC_UNLIKELY(!muldiv || !(cpu->cop0[12] & (1u << 30)) || !(gate)) ||                               \
            (now < busy &&                                                                                       \
             psx_cycle_count + cycles - own + (busy - now) + (table == kWhole ? b->whole_cost : b->cost) + 8 >=  \
                 psx_next_service_cycle)) {                                                                      \
            stop_word = std::min<uint32_t>(at, b->words);                                                        \
            goto block_stop;                                                                                     \
        }                                                                                                        \
        const uint32_t wait = now < busy ? (uint32_t)(busy - now) : 0;                                           \
        if (EXEC_UNLIKELY(timed)) {                                                                              \
            cycles -= 1 - step_moving(cpu, block_masks(*b)[at]);                                                 \
            br.wc = at + 1;                                                                                      \
        }                                                                                                        \
        body                                                                                                     \
        cycles += wait;                                                                                          \
    }                                                                                                            \
    EXEC_NEXT_OP;
    // A read of the engine: one that waits (or comes while the fields live in the record) leaves its register as
    // the load in flight with the wait to absorb, as psx_gte_read() does, in the record.
#define EXEC_BLOCK_GTE_READ(k, value)                                                                            \
    EXEC_BLOCK_GTE(k, true, {                                                                                    \
        const uint32_t v = (value);                                                                              \
        if (d.rt) g[d.rt] = v;                                                                                   \
        if (EXEC_UNLIKELY(wait != 0 || timed)) {                                                                 \
            if (!timed) {                                                                                        \
                block_timed_from(cpu, b, z, at);                                                                 \
                cycles -= 1 - step_moving(cpu, block_masks(*b)[at]);                                             \
                br.wc = at + 1;                                                                                  \
                br.timed = true;                                                                                 \
            }                                                                                                    \
            cpu->load_delay_reg = d.rt;                                                                          \
            cpu->load_delay_absorb = wait;                                                                       \
        }                                                                                                        \
    })
    // SWL and SWR as exec_store() makes them, the word they merge into read from RAM and the merged word stored as
    // store() makes SW, when merge_gate() lets them through; otherwise the block stops before the word.
#define EXEC_BLOCK_MERGE(k, merge)                                                                               \
    op_##k : {                                                                                                   \
        const AluOp& d = *op;                                                                                    \
        const uint32_t addr = g[d.rs] + d.imm, aligned = addr & ~3u;                                             \
        if (EXEC_UNLIKELY(merges < 0)) merges = merge_gate(cpu);                                                 \
        if (!merges || psx_outside_ram(aligned) ||                                                               \
            !store_direct(aligned, 4u, x + 4u * d.rd, ram_w,                                                     \
                          merge(ram_word_at(aligned & ram_mask), g[d.rt], addr & 3))) {                          \
            stop_word = d.rd < b->words ? d.rd : b->words;                                                       \
            goto block_stop;                                                                                     \
        }                                                                                                        \
    }                                                                                                            \
    EXEC_NEXT_OP;
        // A block with loads runs only with room before the deadline for all of them (the word-by-word path tests
        // each load otherwise); the first as the table has it, the ones followed here as a whole.
        if (b->loads && psx_cycle_count + cycles + (whole ? b->whole_cost : b->cost) + 8 >= psx_next_service_cycle) {
            stop_word = 0;
            goto block_stop;
        }
        goto block_start;
        for (;;) {
            if (b->loads && psx_cycle_count + cycles + b->whole_cost + 8 >= psx_next_service_cycle) {
                stop_word = 0;
                goto block_stop;
            }
        block_start:
            op = b->op;
            goto* step[op->kind];
#define EXEC_NOTE(label, kind)                                                                                   \
    note_##label:                                                                                                \
        if (noted) noted(cpu, noted_word, noted_rs, noted_rt);                                                   \
        if constexpr (((kBlockNotes >> (kind)) & 1u) != 0) {                                                     \
            noted = &block_note<(kind)>;                                                                         \
            noted_word = b->op_word[op - b->op];                                                                 \
            noted_rs = g[op->rs];                                                                                \
            noted_rt = g[op->rt];                                                                                \
        } else {                                                                                                 \
            noted = nullptr;                                                                                     \
        }                                                                                                        \
        goto op_##label;
#define EXEC_NOTE_ALU(k, r, v) EXEC_NOTE(k, k - kStepOnly)
            EXEC_NOTE(end, 0)
            EXEC_ALU_KINDS(EXEC_NOTE_ALU)
            EXEC_NOTE(kBeq, kBeq - kStepOnly)
            EXEC_NOTE(kBne, kBne - kStepOnly)
            EXEC_NOTE(kBlez, kBlez - kStepOnly)
            EXEC_NOTE(kBgtz, kBgtz - kStepOnly)
            EXEC_NOTE(kBltz, kBltz - kStepOnly)
            EXEC_NOTE(kBgez, kBgez - kStepOnly)
            EXEC_NOTE(kJ, kJ - kStepOnly)
            EXEC_NOTE(kJr, kJr - kStepOnly)
            EXEC_NOTE(kOpLb, kOpLb)
            EXEC_NOTE(kOpLbu, kOpLbu)
            EXEC_NOTE(kOpLh, kOpLh)
            EXEC_NOTE(kOpLhu, kOpLhu)
            EXEC_NOTE(kOpLw, kOpLw)
            EXEC_NOTE(kOpLwl, kOpLwl)
            EXEC_NOTE(kOpLwr, kOpLwr)
            EXEC_NOTE(kOpSb, kOpSb)
            EXEC_NOTE(kOpSh, kOpSh)
            EXEC_NOTE(kOpSw, kOpSw)
            EXEC_NOTE(kOpJal, kOpJal)
            EXEC_NOTE(kOpJalr, kOpJalr)
            EXEC_NOTE(decided, kOpDecided)
            EXEC_NOTE(kOpMult, kOpMult)
            EXEC_NOTE(kOpMultu, kOpMultu)
            EXEC_NOTE(kOpDiv, kOpDiv)
            EXEC_NOTE(kOpDivu, kOpDivu)
            EXEC_NOTE(kOpMfhi, kOpMfhi)
            EXEC_NOTE(kOpMflo, kOpMflo)
            EXEC_NOTE(kOpMthi, kOpMthi)
            EXEC_NOTE(kOpMtlo, kOpMtlo)
            EXEC_NOTE(kOpCop2, kOpCop2)
            EXEC_NOTE(kOpMfc2, kOpMfc2)
            EXEC_NOTE(kOpCfc2, kOpCfc2)
            EXEC_NOTE(kOpMtc2, kOpMtc2)
            EXEC_NOTE(kOpCtc2, kOpCtc2)
            EXEC_NOTE(kOpSwl, kOpSwl)
            EXEC_NOTE(kOpSwr, kOpSwr)
#undef EXEC_NOTE_ALU
#undef EXEC_NOTE
            EXEC_ALU_KINDS(EXEC_BLOCK_CASE)
            EXEC_BLOCK_BRANCH(kBeq, g[d.rs] == g[d.rt])
            EXEC_BLOCK_BRANCH(kBne, g[d.rs] != g[d.rt])
            EXEC_BLOCK_BRANCH(kBlez, (int32_t)g[d.rs] <= 0)
            EXEC_BLOCK_BRANCH(kBgtz, (int32_t)g[d.rs] > 0)
            EXEC_BLOCK_BRANCH(kBltz, (int32_t)g[d.rs] < 0)
            EXEC_BLOCK_BRANCH(kBgez, (int32_t)g[d.rs] >= 0)
            EXEC_BLOCK_LOAD(kOpLb, 2, 0u, (uint32_t)(int32_t)(int8_t)ram[at])
            EXEC_BLOCK_LOAD(kOpLbu, 2, 0u, ram[at])
            EXEC_BLOCK_LOAD(kOpLh, 1, 1u, (uint32_t)(int32_t)(int16_t)(ram[at] | (ram[at + 1] << 8)))
            EXEC_BLOCK_LOAD(kOpLhu, 1, 1u, (uint32_t)ram[at] | ((uint32_t)ram[at + 1] << 8))
            EXEC_BLOCK_LOAD(kOpLw, 1, 3u, ram_word_at(at))
            EXEC_BLOCK_LOAD(kOpLwl, 1, 0u, lwl_merge(g[d.rt], ram_word_at(at & ~3u), addr & 3))
            EXEC_BLOCK_LOAD(kOpLwr, 1, 0u, lwr_merge(g[d.rt], ram_word_at(at & ~3u), addr & 3))
            EXEC_BLOCK_STORE(kOpSb, 1u)
            EXEC_BLOCK_STORE(kOpSh, 2u)
            EXEC_BLOCK_STORE(kOpSw, 4u)
            EXEC_BLOCK_MERGE(kOpSwl, swl_merge)
            EXEC_BLOCK_MERGE(kOpSwr, swr_merge)
            EXEC_BLOCK_MULDIV(kOpMult, {
                const int64_t p = (int64_t)(int32_t)g[d.rs] * (int64_t)(int32_t)g[d.rt];
                cpu->lo = (uint32_t)p;
                cpu->hi = (uint32_t)((uint64_t)p >> 32);
                cpu->muldiv_busy_until = now + psx_mult_latency_s(g[d.rs]);
            })
            EXEC_BLOCK_MULDIV(kOpMultu, {
                const uint64_t p = (uint64_t)g[d.rs] * g[d.rt];
                cpu->lo = (uint32_t)p;
                cpu->hi = (uint32_t)(p >> 32);
                cpu->muldiv_busy_until = now + psx_mult_latency_u(g[d.rs]);
            })
            EXEC_BLOCK_MULDIV(kOpDiv, {
                divide_signed(cpu, g[d.rs], g[d.rt]);
                cpu->muldiv_busy_until = now + kDivideLatency;
            })
            EXEC_BLOCK_MULDIV(kOpDivu, {
                divide_unsigned(cpu, g[d.rs], g[d.rt]);
                cpu->muldiv_busy_until = now + kDivideLatency;
            })
            EXEC_BLOCK_MF(kOpMfhi, hi)
            EXEC_BLOCK_MF(kOpMflo, lo)
            EXEC_BLOCK_GTE(kOpCop2, g_psx_projection_command == nullptr, {
                const uint32_t command = b->word[(d.imm >> 16) & 0xFFu] & 0x1FFFFFFu;
                psx_hle_gte_execute(cpu, command);
                cpu->gte_busy_until = now + wait + psx_gte_cmd_latency(command);
            })
            EXEC_BLOCK_GTE_READ(kOpMfc2, gte_read_data(cpu, d.rd))
            EXEC_BLOCK_GTE_READ(kOpCfc2, gte_read_ctrl(cpu, d.rd))
            EXEC_BLOCK_GTE(kOpMtc2, true, gte_write_data(cpu, d.rd, g[d.rt]);)
            EXEC_BLOCK_GTE(kOpCtc2, true, gte_write_ctrl(cpu, d.rd, g[d.rt]);)
        op_kOpMthi:
            cpu->hi = g[op->rs];
            EXEC_NEXT_OP;
        op_kOpMtlo:
            cpu->lo = g[op->rs];
            EXEC_NEXT_OP;
        op_kJ:
            t = (x & 0xF0000000u) | op->imm;
            EXEC_NEXT_OP;
        op_kJr:
            t = g[op->rs];
            if (t & 3) goto op_end;  // the word-by-word path leaves it to the exact path
            EXEC_NEXT_OP;
        // A call goes on in the run where the word-by-word path in burst() would take it (call_stays_in_run(),
        // asked before the slot runs, with what it notes of the call); the link is seen by the slot. Otherwise the
        // block stops at the call. direct_page stays across a call answered from its stamp: one answered afresh may
        // have looked at anything the page depends on.
        op_kOpJal: {
            t = (x & 0xF0000000u) | op->imm;
            const int32_t answer = calls ? call_answer_in_run(cpu, x + op->rd - 8, t, false, ret, serial) : 0;
            if (!answer) {
                stop_word = b->words;
                goto block_stop;
            }
            if (answer != DIRTY_RAM_CALL_STAYS_STAMPED) direct_page = kNoPage;
            g[31] = x + op->rd;
        }
            EXEC_NEXT_OP;
        op_kOpJalr: {
            t = g[op->rs];
            if (t & 3) goto op_end;
            const int32_t answer = calls ? call_answer_in_run(cpu, x + op->rd - 8, t, true, ret, serial) : 0;
            if (!answer) {
                stop_word = b->words;
                goto block_stop;
            }
            if (answer != DIRTY_RAM_CALL_STAYS_STAMPED) direct_page = kNoPage;
            g[31] = x + op->rd;
        }
            EXEC_NEXT_OP;
        op_end:  // the words ran (the note labels noted them), the transfer (if any) did not
            br.x = x + 4 * b->words;
            cycles += b->cost - b->words;  // the words themselves are counted with the stretch
            if (EXEC_UNLIKELY(br.timed)) {
                cycles -= block_steps(cpu, b, br.wc, b->words);
                z.read(cpu);
                br.overlap = !ZeroTiming::holds(cpu);
                break;
            }
            z = z.advanced(b, b->words, b->last_load);
            break;
        block_stop:  // the operation kept by the note labels did not run
            br.x = x + 4 * stop_word;
            {
                const BlockStop at = block_stopped_at(b, z, stop_word);
                cycles += at.stalls;
                if (EXEC_UNLIKELY(br.timed)) {
                    cycles -= block_steps(cpu, b, br.wc, stop_word);
                    z.read(cpu);
                    br.overlap = !ZeroTiming::holds(cpu);
                    break;
                }
                z = at.z;
            }
            break;
        op_decided: {
                // The transfer and its slot, as the word-by-word path in burst() runs them in a zero-overlap state.
                const uint32_t words = b->words;
                if (EXEC_UNLIKELY(br.timed)) {  // and in the record's fields after a read that waited
                    cycles -= block_steps(cpu, b, br.wc, words + 2);
                    z.read(cpu);
                    br.timed = false;
                    // No passes are known to go on after one that waited for the engine (the next may wait again):
                    // nonzero here, self_left is set again below before any pass reads it.
                    self_left = kWaitedPass;
                    br.overlap = !ZeroTiming::holds(cpu);
                    ran += words + 1;
                    ++transfers;
                    cycles += b->whole_cost;
                    if (br.overlap) {  // burst() takes the words until no register has overlap left
                        how = BlockEnd::decided;
                        break;
                    }
                } else if (t == x && self_left != 0) {
                    // Another pass of a block that loops on itself: the tests below, but the debug server's poll, are
                    // known to pass, and the timing fields to stay as they are.
                    ran += words + 1;
                    ++transfers;
                    cycles += b->whole_cost;
                    if (((i_base + ran) & 4095u) == 0) {
                        how = BlockEnd::decided;
                        break;
                    }
                    --self_left;
                    --grant;
                    continue;
                } else {
                    z = z.advanced(b, words + 2, b->last_load_all);
                    ran += words + 1;
                    ++transfers;
                    cycles += b->whole_cost;
                }
                // The blocks end at the transfer (BlockEnd::decided) unless it is followed here: how is set only there.
                if (t == ret || (((t ^ x) & ~0xFFFu) != 0 && (t >> 12) != page0 && (t >> 12) != page1)) {
                    how = BlockEnd::decided;
                    break;
                }
                {
                    // The slot comes from the offset's low bits, which every RAM size's mask keeps.
                    AluBlock& next = block_slot(t);
                    // A block that already ran as a whole from t in this burst, with its count short of ran_check
                    // (so short of the budget and the debug server's poll) and its cycles within cyc_lim: of the
                    // tests below only the idle check's grant is left, and the deadline for its loads is met.
                    if (EXEC_LIKELY(ran + next.words + 2 <= ran_check && cycles + next.whole_cost <= cyc_lim &&
                                    next.chain == t && next.burst == serial && grant != 0)) {
                        --grant;
                        if (EXEC_UNLIKELY(t == x)) goto self_passes;  // b itself: worked out the full way
                        self_left = 0;
                        b = &next;
                        if ((t ^ x) & ~0xFFFu) direct_page = kNoPage;
                        x = t;  // table and step are already those of a block run as a whole (see below)
                        goto block_start;
                    }
                    if (ran >= ran_check && !passed_poll(ran, budget, i_base, ran_check)) {
                        how = BlockEnd::decided;
                        break;
                    }
                    if ((!runs_again(next, t, serial, room0 - cycles, budget - ran) &&
                         !first_run(ram, t, ram_mask, serial, room0 - cycles, budget - ran, stop)) ||
                        !IdleChecks::take(grant, last_at, last_pc, t, cycles)) {
                        how = BlockEnd::decided;
                        break;
                    }
                self_passes:
                    self_left = &next == b && t == x && self_left != kWaitedPass
                                    ? block_self_passes(*b, z, ran, cycles, budget, room0, grant, last_at,
                                                        ((t ^ last_pc) & 0x1FFFFFFFu) == 0)
                                    : 0;
                    cyc_lim = chain_cycles(room0, cycles, last_at);
                    b = &next;
                }
                if ((t ^ x) & ~0xFFFu) direct_page = kNoPage;  // stores from another page are tested again
                x = t;
                // table and step stay: only a block run as a whole comes to its decided transfer (the tables of a
                // block run without it end at the transfer).
            }
        }
#undef EXEC_BLOCK_MERGE
#undef EXEC_BLOCK_GTE_READ
#undef EXEC_BLOCK_GTE
#undef EXEC_TIMED_BEFORE
#undef EXEC_BLOCK_MF
#undef EXEC_BLOCK_MULDIV
#undef EXEC_BLOCK_STORE
#undef EXEC_BLOCK_LOAD
#undef EXEC_BLOCK_BRANCH
#undef EXEC_BLOCK_CASE
#undef EXEC_NEXT_OP
        z.write(cpu);
        br.loads = loads;
        br.stores = stores;
        const uint32_t used = br.used + (ran - br.ran) + transfers;  // br.used and br.ran as they came
        br.ran = ran;
        br.used = used;
        br.cycles = cycles;
        br.grant = grant;
        if (how == BlockEnd::decided) {  // stopped at the transfer, left to burst()
            br.x = br.seg = x + 4 * b->words;
            br.target = t;
            br.checked_used = used - (b->words + 2);
        } else {  // stopped in the block at x, with nothing counted since the last transfer followed
            br.seg = x;
            br.checked_used = used;
        }
        br.followed = br.checked_used != used0;
        if (br.followed) cpu->pc = x;  // as go_on() left it at the last transfer followed here
        return how;
    }


    // The most cycles, with a followed block's own, at which the transfers after one followed with `cycles`
    // counted are known to pass the clock's room (room0), the test of the next device deadline for a block's loads
    // as the block runner makes it, and the idle check's grant without its free pass at the last full check's cycle
    // (last_at; the cycles of each transfer after this one are more than these): the tests a followed block would
    // otherwise make one by one.
    static EXEC_COLD uint32_t chain_cycles(uint32_t room0, uint32_t cycles, uint64_t last_at) {
        uint64_t lim = room0;
        const uint64_t at = psx_cycle_count + 9;  // a block's loads run when the clock after it is 8 short of it
        lim = std::min<uint64_t>(lim, psx_next_service_cycle > at ? psx_next_service_cycle - at : 0);
        if (last_at != ~0ull && last_at > cycles) lim = std::min<uint64_t>(lim, last_at - 1);
        return (uint32_t)lim;
    }

    // Whether a transfer followed with ran counted, at or past ran_check, is short of the budget and not where the
    // debug server's poll falls; then ran_check moves to the next count where either happens.
    static bool passed_poll(uint32_t ran, uint32_t budget, uint32_t i_base, uint32_t& ran_check) {
        const uint32_t to_poll = (0u - (i_base + ran)) & 4095u;
        if (ran >= budget || to_poll == 0) return false;
        ran_check = budget - ran < to_poll ? budget : ran + to_poll;
        return true;
    }

    // Whether the block for t, not yet run as a whole from t in this burst, may run so now as burst() would find it
    // at t after following a transfer there (compared with RAM or decoded again, its words and its transfer short of
    // bound(), its cycles within the clock's room, every word known); it is then known for the rest of the burst as
    // one that ran. Out of line: the block runner follows such a transfer itself instead of returning to burst().
    static EXEC_COLD bool first_run(const uint8_t* ram, uint32_t t, uint32_t ram_mask, uint64_t serial, uint32_t room,
                                    uint32_t left, uint32_t stop) {
        const uint32_t boff = t & ram_mask;
        AluBlock* b = &block_slot(boff);
        if (b->off != boff || b->burst != serial) b = &block_prepare(ram, t, boff);
        if (!b->ends || t + 4 * b->words >= bound(t, stop, left) || b->whole_cost > room || b->burst != serial ||
            !block_known(*b, t, serial))
            return false;
        b->chain = t;
        return true;
    }

    // Whether the block in t's slot ran as a whole from t in this burst and fits, with its transfer and slot, in the
    // clock's room and the budget left: its words are still known and the page's end and stop have not moved.
    static EXEC_HOT bool runs_again(const AluBlock& next, uint32_t t, uint64_t serial, uint32_t room, uint32_t left) {
        return next.chain == t && next.burst == serial && next.whole_cost <= room && next.words + 2 <= left;
    }

    // Whether every word of b, at x, is marked executed and hits the instruction cache (or no cache model runs):
    // then the block's words need no look of their own for the rest of the burst, as Known's words need none.
    static bool block_known(AluBlock& b, uint32_t x, uint64_t serial) {
        if (b.known == serial && b.known_x == x) return true;
        const uint32_t n = b.words + (b.ends ? 2 : 0);
        const uint32_t a = x & 0x1FFFFFFFu;
        if (n == 0 || serial == 0 || a >= g_psx_ram_size) return false;
        // The marks, at most two bitmap words (the block lies in one page), and the tags, all words at once.
        const uint32_t s = (a >> 2) & 31u;
        uint64_t marks = g_dirty_ram_exec_pc_bitmap[a >> 7];
        if (s + n > 32) marks |= uint64_t{g_dirty_ram_exec_pc_bitmap[(a >> 7) + 1]} << 32;
        const uint64_t need = ((uint64_t{1} << n) - 1) << s;
        if ((marks & need) != need) return false;
        if (g_psx_icache_active != 0) {
            const uint32_t first = (x >> 2) & 0x3FFu;
            uint32_t differ = 0;
            if (first + n <= 0x400u) {
                const uint32_t* const tags = g_psx_icache_tv + first;
                for (uint32_t i = 0; i < n; ++i) differ |= tags[i] ^ (x + 4 * i);
            } else {
                for (uint32_t i = 0; i < n; ++i) differ |= g_psx_icache_tv[(first + i) & 0x3FFu] ^ (x + 4 * i);
            }
            if (differ) return false;
        }
        b.known = serial;
        b.known_x = x;
        return true;
    }

    // The common case as one tight loop: ALU instructions, loads from and stores to main RAM and the branches and
    // jumps with ALU delay slots among them, while each fetch hits the instruction cache (or no cache model runs)
    // and the clock has room for each one's cycles. With the timing fields at rest an ALU instruction costs one
    // cycle and runs in a straight stretch; a load runs the bus's timing on the record itself, and the instructions
    // after it take the full instruction step, one at a time, until the load's overlap has ended and the fields are
    // at rest again; a store the bus would only write (store()) takes the instruction step and writes RAM. A
    // transfer that stays in the page is followed in the loop when the interpreter loop's work there is known to be
    // quiet (DirtyRamFollow); any other decided transfer ends the burst with pc set, counted in ran and committed,
    // and BurstEnd::transfer. Otherwise the burst stops at the first instruction it does not take, with x there
    // (BurstEnd::stopped). x, ran and end (bound()) move with the run. With the precision shadows on, every word
    // is noted to them as it runs: no stretch runs past one word (stretch_limit()), and a block notes each of its
    // operations after it ran (blocks()). The geometry engine's words run one at a time where no block takes them;
    // a read that waits for the engine leaves the zero-overlap state (its wait is the overlap of its register), and
    // until no register has overlap left the fields are tested in full and no block starts.
    enum class BurstEnd { stopped, transfer };
    bool can_burst() const { return idle && icache >= 0 && clock.room != 0; }
    // Out of line: the table of its blocks' threaded dispatch is a static of its own.
    __attribute__((noinline)) BurstEnd burst(uint32_t& x_io, uint32_t& ran_io, uint32_t& end_io, uint32_t stop,
                                             uint32_t budget, uint32_t ram_mask, const DirtyRamFollow* follow) {
        commit();  // the burst counts its own charges from here
        // Locals, so that the register writes cannot make the compiler reload them.
        Decoded* const table = s_decoded;
        const uint8_t* const ram = g_psx_ram;
        uint32_t x = x_io, ran = ran_io, end = end_io;
        const uint32_t room0 = clock.room;  // the clock's room at the start: room0 - cycles is what is left
        uint32_t used = 0;    // instructions counted by the burst, added at its end
        uint32_t cycles = 0;  // cycles charged by the burst, committed at its end
        uint32_t seg = x;     // where the current straight stretch began: its ALU instructions are counted later
        uint32_t lim = x;     // the stretch runs without a look while below this (end, known words, room)
        bool calm = true;     // the timing fields at rest: an instruction step is one charged cycle
        bool overlap = false;  // a register may have overlap left (after a read of the engine that waited): the
                               // fields are tested in full, and no block starts, until none has
        int32_t loads = -1;   // the loads the burst runs itself (load_gate()), worked out at the first one
        int32_t stores = -1;  // whether it makes RAM stores itself (store_gate()), worked out at the first one
        Known known{x, x};    // words marked executed and hitting the instruction cache
        IdleChecks checks{};  // the loop's interrupt check at a followed transfer, worked out at the first one
        Pages pages;          // other pages entered
        BurstEnd how = BurstEnd::stopped;
        const uint64_t serial = ++s_burst_serial;
        bool fresh = true;  // a stretch begins at x: a block may run from there
        // A block go_on found to run as a whole at x without working out end and lim, which then lag behind x.
        AluBlock* chained = nullptr;
        bool end_stale = false;
        // The follow's facts, read once (the register writes could otherwise make the compiler read them again),
        // and the instructions counted at the last transfer followed, for the loop's check mark.
        const uint32_t ret = follow ? follow->ret : 0, i_base = follow ? follow->i_base : 0;
        const bool calls = follow && follow->quick && calls_may_stay();  // calls may go on in the run
        uint32_t checked_used = 0;
        bool checked = false;
        BlockRun br{ram, serial, ram_mask, budget, room0, ret, i_base, stop};
        // Counts the straight stretch's ALU instructions since seg (a cycle each) and begins the next at x.
        auto close_stretch = [&]() EXEC_HOT_LAMBDA {
            const uint32_t n = (x - seg) >> 2;
            ran += n;
            used += n;
            cycles += n;
            seg = x;
        };
        // After a decided transfer at x to t: pc set, and whether the burst follows it (x, end and lim then at t).
        auto go_on = [&](uint32_t t) EXEC_HOT_LAMBDA {
            cpu->pc = t;
            if (follow && t != ret && ran < budget && ((i_base + ran) & 4095u) != 0 &&
                (((t ^ x) & ~0xFFFu) == 0 || pages.enter(t, *follow)) && checks.idle(*this, x, follow, t, cycles)) {
                checked_used = used;  // the loop's check, done (its mark is written when the burst ends)
                checked = true;
                x = seg = t;
                // A block that already ran as a whole from t in this burst may run so again: its words are still
                // known and the page's end and stop have not moved; only the budget and the clock's room are
                // left to test (the tests end and lim would make for it).
                AluBlock& next = block_slot(t & ram_mask);
                if (!overlap && runs_again(next, t, serial, room0 - cycles, budget - ran)) {
                    chained = &next;
                    end_stale = true;
                    return true;
                }
                end_stale = false;
                end = bound(x, stop, budget - ran);
                lim = calm && known.holds(x) ? stretch_limit(x, end, known.to, room0 - cycles) : x;
                fresh = true;
                return true;
            }
            return false;
        };
        for (;;) {
            // Inside a straight stretch, a block of ALU instructions decoded once runs as a whole (below lim every
            // word is known and has its cycle; the block's words were compared with RAM in this burst).
            AluBlock* b = nullptr;
            bool whole = false;
            if (chained) {
                b = chained;
                chained = nullptr;
                whole = true;
            } else if (fresh && !end_stale && !overlap) {
                const uint32_t boff = x & ram_mask;
                b = &block_slot(boff);
                if (b->off != boff || b->burst != serial) b = &block_prepare(ram, x, boff);
                // The words must stay short of end, and with them the transfer for the block to run it and its
                // slot too; the clock must have room for the stretch before the block and the block's cycles, and
                // every word must be known (marked executed, hitting the instruction cache).
                const uint32_t span = 4 * b->words;
                whole = b->ends && x + span < end;
                if (!whole && (span == 0 || x + span > end)) {
                    b = nullptr;
                } else if (((x - seg) >> 2) + (whole ? b->whole_cost : b->cost) > room0 - cycles ||
                           !block_known(*b, x, serial)) {
                    b = nullptr;
                } else if (whole && b->burst == serial) {
                    b->chain = x;  // known for the rest of the burst (go_on)
                }
            }
            if (b) {
                // The ALU words, then (for a block run as a whole) the transfer's decision from the registers as
                // they are before its slot, then the slot, and the blocks after it that blocks() follows itself.
                br.x = x;
                br.seg = seg;
                br.ran = ran;
                br.used = used;
                br.cycles = cycles;
                br.loads = loads;
                br.stores = stores;
                br.follows = checks.state == 1;
                br.calls = calls;
                br.pages[0] = pages.seen[0];
                br.pages[1] = pages.seen[1];
                br.grant = checks.grant;
                br.last_at = checks.last_at;
                br.last_pc = checks.last_pc;
                const BlockEnd block_end = blocks(cpu, b, whole, br);
                x = br.x;
                seg = br.seg;
                ran = br.ran;
                used = br.used;
                cycles = br.cycles;
                loads = br.loads;
                stores = br.stores;
                checks.grant = br.grant;
                // A block may leave a load's overlap running (still zero-overlap), or a register's after a read of
                // the engine that waited: the word-by-word path then takes the instruction steps, and the stretch
                // looks again from x in any case.
                overlap = br.overlap;
                calm = settled(cpu, overlap);
                lim = x;
                if (br.followed) {  // end and lim lag behind x, as after a chained block
                    checked_used = br.checked_used;
                    checked = true;
                    end_stale = true;
                }
                if (block_end == BlockEnd::decided) {
                    if (go_on(br.target)) continue;
                    how = BurstEnd::transfer;
                    break;
                }
                if (end_stale) {  // a misaligned JR target or a stop at the load: the word-by-word path takes it
                    end_stale = false;
                    end = bound(x, stop, budget - ran);
                    lim = x;
                }
            }
            fresh = false;
            uint32_t w;
            const uint32_t off = x & ram_mask;
            std::memcpy(&w, ram + off, 4);
            Decoded& d = entry_at(table, off);
            if (EXEC_UNLIKELY(d.word != w)) decode(d, w);  // an undecoded entry fails the kind tests below
            // Inside a straight stretch an ALU instruction is its one dispatch and its result.
            uint32_t* const g = cpu->gpr;
            switch (d.kind) {
            case kStepOnly:
                if (EXEC_UNLIKELY(x >= lim)) break;
                x += 4;
                continue;
#define EXEC_STRETCH_CASE(k, r, v)            \
    case k:                                   \
        if (EXEC_UNLIKELY(x >= lim)) break;   \
        g[r] = (v);                           \
        x += 4;                               \
        continue;
                EXEC_ALU_KINDS(EXEC_STRETCH_CASE)
#undef EXEC_STRETCH_CASE
            default: break;
            }
            const uint32_t kind = d.kind;
            if (kind - kStepOnly <= (uint32_t)(kLui - kStepOnly)) {  // at the stretch's limit
                {
                    close_stretch();
                    if (x >= end || cycles == room0 || !known.have(*this, x)) break;
                    if (EXEC_UNLIKELY(!calm)) {
                        const uint32_t c = step_moving(cpu, d.mask);
                        cycles += c;
                        calm = settled(cpu, overlap);
                        noted_alu(cpu, x, d);
                        ++ran;
                        ++used;
                        x = seg = x + 4;
                        lim = calm && known.holds(x) ? stretch_limit(x, end, known.to, room0 - cycles) : x;
                        continue;
                    }
                    lim = stretch_limit(x, end, known.to, room0 - cycles);
                }
                noted_alu(cpu, x, d);
                x += 4;
                fresh = true;
                continue;
            }
            close_stretch();
            if (kind == kLoad) {
                if (x >= end || !known.have(*this, x)) break;
                if (EXEC_UNLIKELY(loads < 0)) loads = load_gate();
                if (!load(d, loads, room0, cycles)) break;
                ++ran;
                ++used;
                x = seg = lim = x + 4;
                calm = false;
                fresh = true;  // a block may start after it
                continue;
            }
            if (kind == kStore) {
                if (x >= end || cycles == room0 || !known.have(*this, x)) break;
                if (EXEC_UNLIKELY(stores < 0)) stores = store_gate();
                if (!stores || !store(d, x)) break;
                uint32_t c = 1;  // the instruction step at rest
                if (EXEC_UNLIKELY(!calm)) {
                    c = step_moving(cpu, d.mask);
                    calm = settled(cpu, overlap);
                }
                cycles += c;
                ++ran;
                ++used;
                x = seg = x + 4;
                lim = calm && known.holds(x) ? stretch_limit(x, end, known.to, room0 - cycles) : x;
                fresh = true;
                continue;
            }
            // The geometry engine's words, here where a block stopped before a read that waits or a word of the
            // engine comes in an overlap a block cannot start in.
            if (kind == kWord) {
                if (const uint8_t op = block_gte_op(d.word)) {
                    if (x >= end || cycles == room0 || !known.have(*this, x) ||
                        !engine_word(d, op, calm, room0, cycles))
                        break;
                    ++ran;
                    ++used;
                    x = seg = lim = x + 4;
                    overlap = !ZeroTiming::holds(cpu);
                    calm = !overlap && idle_in_burst(cpu);
                    fresh = true;
                    continue;
                }
            }
            // A call (JAL, JALR with rd 31) is a transfer here when the loop would go on with it in the run.
            const bool call = kind == kWord && is_call(d.word);
            if ((kind < kBeq && !call) || x >= end || room0 - cycles < 2) break;
            // The transfer with its delay slot, as quick_transfer() runs them (and, in a load's overlap, as
            // transfer() does: the transfer's instruction step, then the slot's). A load or store in the slot, at
            // rest, as transfer() runs it: the transfer's cycle, then the load with its own timing, or the store's
            // cycle and the store as store() makes it.
            const uint32_t s = x + 4;
            uint32_t slot_w;
            std::memcpy(&slot_w, ram + (s & ram_mask), 4);
            Decoded& slot = entry_at(table, s & ram_mask);
            if (EXEC_UNLIKELY(slot.word != slot_w)) decode(slot, slot_w);
            const bool slot_load = slot.kind == kLoad, slot_memory = slot_load || slot.kind == kStore;
            if (slot_memory ? !calm : (uint32_t)(slot.kind - kStepOnly) > (uint32_t)(kLui - kStepOnly)) break;
            uint32_t target;
            const bool taken = call ? call_target(x, d.word, &target) : branch_taken(cpu, x, d, &target);
            if ((kind == kJr || call) && (target & 3)) break;
            if (EXEC_UNLIKELY(!known.holds(s) || !known.holds(x))) {
                if (!known.hits(x) || !known.hits(s)) break;
                known.take(*this, x);
                known.take(*this, s);
            }
            if (call && !(calls && call_stays_in_run(cpu, x, target, mips_op(d.word) != MIPS_OP_JAL, ret, serial)))
                break;
            if (slot_memory) {
                const uint32_t link = g[31];
                if (call) g[31] = x + 8;  // the link, seen by the slot
                bool went;
                if (slot_load) {
                    if (EXEC_UNLIKELY(loads < 0)) loads = load_gate();
                    ++cycles;
                    went = load(slot, loads, room0, cycles);
                    if (!went) --cycles;
                } else {
                    if (EXEC_UNLIKELY(stores < 0)) stores = store_gate();
                    went = stores && store(slot, s);
                    if (went) cycles += 2;
                }
                if (!went) {  // nothing done: the word-by-word path takes both
                    g[31] = link;
                    break;
                }
                calm = !slot_load;
                used += 2;
                ++ran;
                if (go_on(taken ? target : x + 8)) continue;
                how = BurstEnd::transfer;
                break;
            }
            if (EXEC_LIKELY(calm)) {
                cycles += 2;
            } else {
                const uint32_t c = step_moving(cpu, d.mask) + step_moving(cpu, slot.mask);
                cycles += c;
                calm = settled(cpu, overlap);
            }
            if (call) g[31] = x + 8;  // the link, seen by the slot
            noted_alu(cpu, s, slot);
            used += 2;
            ++ran;
            if (go_on(taken ? target : x + 8)) continue;
            how = BurstEnd::transfer;
            break;
        }
        checks.done();
        if (checked) *follow->check_mark = g_dirty_ram_insns_run + checked_used;
        if (loads > 0) g_psx_cyc_batch_limit = 0;  // as the bus's charge of a load leaves it
        clock.room = room0 - cycles;
        clock.pending += cycles;
        counted += used;
        idle = calm;
        if (how == BurstEnd::transfer) {
            commit();
            kept = {true, room0 - cycles, 0, 0};
        }
        if (end_stale) end = bound(x, stop, budget - ran);
        // A transfer may have gone back in the page, before the words the run knows to be marked.
        if (x - marked_lo >= marked_to - marked_lo) marked_to = 0;
        x_io = x;
        ran_io = ran;
        end_io = end;
        return how;
    }

    // The target of the call w at x, from the registers before its slot (always taken).
    EXEC_HOT bool call_target(uint32_t x, uint32_t w, uint32_t* target) const {
        *target = mips_op(w) == MIPS_OP_JAL ? mips_jump_target(x, w) : cpu->gpr[mips_rs(w)];
        return true;
    }

    // Whether word i of b is a load (a read of the engine is not: it is stepped as other words are).
    static EXEC_HOT bool ram_load_at(const AluBlock* b, uint32_t i) {
        return b->load_rt[i] != 0 && !(b->load_rt[i] & kGteRead);
    }

    // The instruction steps of the words [from, to) of b on the record itself (a load's as the bus times a load
    // from main RAM), as a block takes them after a read of the engine that waited; the cycles they absorb (the
    // block's cycles count one for each). With no load in flight and no overlap left in the absorbing register,
    // the steps of non-loads absorb nothing and leave both so: up to the next load they only end the overlaps of
    // the registers they name, taken at once.
    static EXEC_COLD uint32_t block_steps(CPUState* cpu, const AluBlock* b, uint32_t from, uint32_t to) {
        uint32_t absorbed = 0;
        const uint32_t* const masks = block_masks(*b);
        for (uint32_t i = from; i < to;) {
            if (ram_load_at(b, i)) {
                absorbed += ram_load_charges(cpu, mips_rs(b->word[i]), b->load_rt[i]) == PSX_RAM_LOAD_STALL;
                ++i;
            } else if (cpu->load_delay_reg == 32 && cpu->read_absorb[cpu->read_absorb_which] == 0) {
                uint32_t named = 0;
                for (; i < to && !ram_load_at(b, i); ++i) named |= masks[i];
                zero_absorb_all(cpu, named);
                cpu->read_absorb[32] = (uint8_t)cpu->load_delay_absorb;
                cpu->read_fudge = 32;
            } else {
                absorbed += 1 - step_moving(cpu, masks[i]);
                ++i;
            }
        }
        return absorbed;
    }

    // The record's fields before the word at `at` of b, run from z: a block keeps them there from a read of the
    // engine that waits at `at` on (as block_stopped_at() has them, the last load found from `at` back).
    static EXEC_COLD void block_timed_from(CPUState* cpu, const AluBlock* b, ZeroTiming z, uint32_t at) {
        const uint64_t moves = load_rt_bits(b->load_rt, false) & ZeroTiming::low_bits(at);
        const uint32_t last = moves ? 64 - (uint32_t)__builtin_clzll(moves) : 0;
        z.advanced(b, at, last).write(cpu);
    }

    // MFHI's or MFLO's wait for the multiply unit in the record's fields: it uses up the overlap the absorbing
    // register has left, as psx_muldiv_stall() does.
    static EXEC_COLD void block_held(CPUState* cpu, uint32_t wait) {
        uint8_t& left = cpu->read_absorb[cpu->read_absorb_which <= 32 ? cpu->read_absorb_which : 32];
        left = left > wait ? (uint8_t)(left - wait) : 0;
    }

    // idle_in_burst(), or timing_idle() in full while a register may have overlap left (overlap, cleared once
    // none has: the burst is then in a zero-overlap state again).
    static EXEC_HOT bool settled(const CPUState* cpu, bool& overlap) {
        if (EXEC_LIKELY(!overlap)) return idle_in_burst(cpu);
        overlap = !ZeroTiming::holds(cpu);
        return !overlap && timing_idle(cpu);
    }

    // The instruction step of a non-load while a load's overlap lasts; the cycles it charges (0 or 1).
    static EXEC_HOT uint32_t step_moving(CPUState* cpu, uint32_t mask) {
        uint32_t c = 0;
        instruction_step_by(cpu, mask, [&c] { c = 1; });
        return c;
    }

    // The geometry engine's word d as exec_cop2() runs it after its instruction step, on a record at rest (calm)
    // or in any overlap: coprocessor 2 usable, nothing pending for a flush, a command only with no projection hook
    // to call (nor the precision shadows to note to), and the step and the wait for the engine short of the next
    // device deadline; false, with nothing done, otherwise. A read that waits leaves the wait as its load's overlap
    // (psx_gte_read()), which the next words may absorb.
    EXEC_COLD bool engine_word(const Decoded& d, uint8_t op, bool calm, uint32_t room0, uint32_t& cycles) {
        if (g_psx_cyc_local_acc != nullptr || g_pgxp_active || !(cpu->cop0[12] & (1u << 30)) ||
            (op == kOpCop2 && g_psx_projection_command != nullptr))
            return false;
        const uint64_t before = psx_cycle_count + cycles, busy = cpu->gte_busy_until;
        const uint32_t most = 1 + (busy > before ? (uint32_t)(busy - before) : 0u);  // the step and the wait
        if (most >= room0 - cycles || before + most + 8 >= psx_next_service_cycle) return false;
        cycles += calm ? 1 : step_moving(cpu, d.mask);
        const uint64_t now = psx_cycle_count + cycles;
        const uint32_t wait = now < busy ? (uint32_t)(busy - now) : 0;
        cycles += wait;
        uint32_t* const g = cpu->gpr;
        switch (op) {
        case kOpCop2: {
            const uint32_t command = d.word & 0x1FFFFFFu;
            psx_hle_gte_execute(cpu, command);
            cpu->gte_busy_until = now + wait + psx_gte_cmd_latency(command);
            break;
        }
        case kOpMfc2:
        case kOpCfc2: {
            const uint32_t v = op == kOpMfc2 ? gte_read_data(cpu, d.rd) : gte_read_ctrl(cpu, d.rd);
            if (d.rt) g[d.rt] = v;
            cpu->load_delay_reg = d.rt;
            cpu->load_delay_absorb = wait;
            break;
        }
        case kOpMtc2: gte_write_data(cpu, d.rd, g[d.rt]); break;
        default: gte_write_ctrl(cpu, d.rd, g[d.rt]); break;
        }
        return true;
    }

    // Which loads a burst may run itself, bit 0 halfwords and words, bit 1 bytes: those whose only effects are
    // the bus's timing of a main-RAM load and a read of the backing store (no load/store shadow, no data-shard
    // recording, the bus's own byte load without a read observer or poll-proof charge, no cycle cell to charge
    // into; the precision shadows are noted by the load). Nothing in a burst can change that.
    static int32_t load_gate() {
        if (!psx_load_delay_enabled() || g_psx_cyc_local_acc != nullptr || g_ls_mode ||
            g_ds_recording || !g_psx_ram)
            return 0;
        return s_exec.services.load_byte == psx_cyc_load_byte && psx_ram_byte_load_plain() ? 3 : 1;
    }

    // The load d from main RAM with its timing, when the gate lets it through, its address neither faults nor
    // leaves main RAM, and its charges (at most 8 cycles) stay short of the next device deadline; false, with
    // nothing done, otherwise.
    EXEC_HOT bool load(const Decoded& d, int32_t gate, uint32_t room0, uint32_t& cycles) {
        const uint32_t op = d.word >> 26;
        const uint32_t addr = cpu->gpr[d.rs] + d.imm;
        const bool byte = op == MIPS_OP_LB || op == MIPS_OP_LBU;
        if (psx_outside_ram(addr) || !(gate & (byte ? 2 : 1))) return false;
        if (((op == MIPS_OP_LH || op == MIPS_OP_LHU) && (addr & 1)) || (op == MIPS_OP_LW && (addr & 3))) return false;
        if (room0 - cycles < 8 || psx_cycle_count + cycles + 8 >= psx_next_service_cycle) return false;
        if (cpu->read_absorb_which >= 32 || cpu->load_delay_reg > 32) return false;
        cycles += ram_load_charges(cpu, d.rs, d.rt);
        const uint8_t* const ram = g_psx_ram;
        const uint32_t rt = d.rt;
        uint32_t v;
        switch (op) {
        case MIPS_OP_LB: v = (uint32_t)(int32_t)(int8_t)ram[addr & g_psx_ram_mask]; break;
        case MIPS_OP_LBU: v = ram[addr & g_psx_ram_mask]; break;
        case MIPS_OP_LH:
        case MIPS_OP_LHU: {
            const uint32_t off = addr & g_psx_ram_mask & 0x1FFFFFFFu;
            v = (uint32_t)ram[off] | ((uint32_t)ram[off + 1] << 8);
            v = op == MIPS_OP_LH ? (uint32_t)(int32_t)(int16_t)v : v;
            break;
        }
        case MIPS_OP_LW: v = ram_word_at(addr & g_psx_ram_mask & 0x1FFFFFFFu); break;
        case MIPS_OP_LWL: v = lwl_merge(cpu->gpr[rt], ram_word_at(addr & ~3u & g_psx_ram_mask & 0x1FFFFFFFu), addr & 3); break;
        default: v = lwr_merge(cpu->gpr[rt], ram_word_at(addr & ~3u & g_psx_ram_mask & 0x1FFFFFFFu), addr & 3); break;
        }
        if (rt) cpu->gpr[rt] = v;
        EXEC_PRECISION(psx_pgxp_load(cpu, d.word, addr, v));
        return true;
    }

    // Whether a burst may make stores to main RAM itself: the record's write callbacks are the bus's own, a plain
    // RAM store does nothing there but count, test its address and write (psx_ram_store_plain), and the precision
    // shadows are noted by the store. Nothing in a burst changes that.
    int32_t store_gate() const { return store_gate_of(cpu); }
    static int32_t store_gate_of(const CPUState* cpu) {
        return cpu->write_word == psx_write_word && cpu->write_half == psx_write_half &&
               cpu->write_byte == psx_write_byte && g_psx_ram && psx_ram_store_plain();
    }

    // Whether a block may make SWL and SWR itself: stores as store_gate() has them, and the word they merge into read
    // as the record's read callback, the bus's own, reads it: plain RAM, nothing observing the read.
    static int32_t merge_gate(const CPUState* cpu) {
        return store_gate_of(cpu) && cpu->read_word == psx_read_word && psx_ram_byte_load_plain();
    }

    // The store d at x (SB, SH, SW) to main RAM as the bus makes it (store_direct()), noted to the precision shadows;
    // false, with nothing done, otherwise. The instruction step is the caller's.
    EXEC_HOT bool store(const Decoded& d, uint32_t x) {
        const uint32_t op = d.word >> 26;
        const uint32_t width = op == MIPS_OP_SW ? 4 : op == MIPS_OP_SH ? 2 : op == MIPS_OP_SB ? 1 : 0;
        const uint32_t addr = cpu->gpr[d.rs] + d.imm, v = cpu->gpr[d.rt];
        if (width == 0 || !store_direct(addr, width, x, g_psx_ram, v)) return false;
        EXEC_PRECISION(psx_pgxp_store(cpu, d.word, addr, (int32_t)v));
        return true;
    }

    // A store of width bytes of v at addr by the instruction at pc, made here as the bus would make it when its
    // address neither faults nor leaves main RAM, lies outside pc's page, and neither a guard nor dirty tracking
    // names it (those stores take the bus: it may drop the store, clear executed-word marks, which also ends the
    // trust in the decoded blocks of that page, or move page generations). False, with nothing done, otherwise.
    static EXEC_HOT bool store_direct(uint32_t addr, uint32_t width, uint32_t pc, uint8_t* ram, uint32_t v) {
        if ((addr & (width - 1)) || psx_outside_ram(addr)) return false;
        const uint32_t p = addr & g_psx_ram_mask;
        if (((p ^ (pc & g_psx_ram_mask & 0x1FFFFFFFu)) & ~0xFFFu) == 0 || memory_guard_applies(p, pc) ||
            dirty_ram_store_tracked(p))
            return false;
        store_ram(ram + p, width, pc, v);
        return true;
    }

    // What store_direct() does once it let a store through: the bus's count and last store, and the bytes.
    static EXEC_HOT void store_ram(uint8_t* to, uint32_t width, uint32_t pc, uint32_t v) {
        g_debug_last_store_pc = pc;
        ++g_guest_store_count;
        // The backing store is in the host's order, as the fetch reads it.
        if (width == 4) {
            std::memcpy(to, &v, 4);
        } else if (width == 2) {
            const uint16_t h = (uint16_t)v;
            std::memcpy(to, &h, 2);
        } else {
            *to = (uint8_t)v;
        }
    }

    // Whether store_direct(), having let a store to addr from x's page through, lets every aligned store to addr's
    // page from there through: its tests but the guards' follow from the two pages alone, and no guarded word or
    // guarded store address lies in either.
    static bool store_page_direct(uint32_t addr, uint32_t x) {
        const uint32_t p = addr & g_psx_ram_mask;
        return (p >> 12) != (MEMORY_GUARD_WATCHED_WORD >> 12) && (p >> 12) != (MEMORY_GUARD_LOW_RAM_END >> 12) &&
               (x >> 12) != (MEMORY_GUARD_CARD_EVENT_PC >> 12);
    }

    // The words of a page a burst knows to run without a look: [lo, to), each marked in the executed-word bitmap
    // and, with the cache tags in use, hitting the instruction cache. Nothing in a burst can clear a mark or change
    // a tag, so what it learnt holds until it ends.
    struct Known {
        uint32_t lo, to;
        uint32_t before[3][2] = {};  // ranges known earlier in the burst, [lo, to), the latest first
        bool holds(uint32_t x) const { return x - lo < to - lo; }
        bool hits(uint32_t x) const {
            return g_psx_icache_active == 0 || g_psx_icache_tv[(x >> 2) & 0x3FFu] == x;
        }
        EXEC_HOT bool have(StraightRun& run, uint32_t x) { return holds(x) || take(run, x); }
        // x is about to run: true when it hits the cache, with x marked and the range reaching past it (as far as
        // the marks already set and the tags allow, within x's bitmap word). A range known earlier that holds x
        // becomes the range again.
        EXEC_COLD bool take(StraightRun& run, uint32_t x) {
            if (holds(x)) return true;
            for (uint32_t i = 0; i < 3; ++i) {
                uint32_t(&r)[2] = before[i];
                if (x - r[0] < r[1] - r[0]) {
                    const uint32_t l = r[0], t = r[1];
                    r[0] = lo;
                    r[1] = to;
                    lo = l;
                    to = t;
                    return true;
                }
            }
            if (!hits(x)) return false;
            uint32_t n = 1;
            if (run.mark) {
                const uint32_t a = x & 0x1FFFFFFFu;
                const uint64_t bits = uint64_t{g_dirty_ram_exec_pc_bitmap[a >> 7]} >> ((a >> 2) & 31);
                if (bits & 1u)
                    n = (uint32_t)__builtin_ctzll(~bits);  // bit 32 of ~bits is set: at most the word's end
                else
                    mark_executed(x);
            } else {
                n = (0x80u - (x & 0x7Fu)) >> 2;  // no bitmaps: the same stretch, the rest of a 32-word block
            }
            if (g_psx_icache_active != 0) {  // the words' tags lie side by side: the stretch stays in a 32-word block
                const uint32_t* const tags = g_psx_icache_tv + ((x >> 2) & 0x3FFu);
                uint32_t k = 1;
                while (k < n && tags[k] == x + 4 * k) ++k;
                n = k;
            }
            const uint32_t end = x + 4 * n;
            if (x != to) {  // not adjacent: the old range is kept aside
                if (to != lo) {
                    std::memmove(before[1], before[0], sizeof before[0] * 2);
                    before[0][0] = lo;
                    before[0][1] = to;
                }
                lo = x;
            }
            to = end;
            return true;
        }
    };

    // The pages besides the first that a burst has found the loop would interpret, with no shard entry in them
    // (DirtyRamFollow::page_needs_interp): nothing in a burst cleans a page or installs a shard, so what it found
    // holds until it ends. The last two are kept, enough for a call and its return.
    struct Pages {
        uint32_t seen[2] = {~0u, ~0u};
        EXEC_HOT bool enter(uint32_t t, const DirtyRamFollow& f) {
            const uint32_t p = t >> 12;
            return p == seen[0] || p == seen[1] || look(t, f);
        }
        EXEC_COLD bool look(uint32_t t, const DirtyRamFollow& f) {
            const uint32_t a = t & 0x1FFFFFFFu;
            if (!f.page_needs_interp || !f.quick || psx_outside_ram(t) || (t & 3u) ||
                (t & kKernelAreaMask) == 0 || a >= g_psx_ram_size || a <= 0xFFFFu)
                return false;
            if (overlay_loader_page_has_candidate(t) || !f.page_needs_interp(t)) return false;
            seen[1] = seen[0];
            seen[0] = t >> 12;
            return true;
        }
    };

    // The loop's interrupt check at a transfer a burst follows (check point 1) when it is the idle one: the test of
    // psx_check_interrupts_idle_inline, with what nothing in a burst can change worked out at the first transfer,
    // and the grant it takes from counted down here and handed back when the burst ends.
    struct IdleChecks {
        int32_t state = -1;  // -1 not worked out yet; 0 no transfer is followed; 1 followed while idle
        uint64_t grant = 0;
        // The last check's cycle as the burst's count of cycles (the clock stands still until the burst ends and
        // nothing in it checks; ~0 when it lies before the burst) and its address.
        uint64_t last_at = ~0ull;
        uint32_t last_pc = 0;
        EXEC_HOT bool idle(StraightRun& run, uint32_t x, const DirtyRamFollow* follow, uint32_t t, uint32_t used) {
            if (EXEC_UNLIKELY(state < 0)) start(run, x, follow);
            if (!state) return false;
            // Guest time now: the batch is empty and a generated-code cell holds nothing (both tested at start).
            return take(grant, last_at, last_pc, t, used);
        }
        // The check at t after `used` cycles: free at the last full check's cycle and address, else from the grant.
        static EXEC_HOT bool take(uint64_t& grant, uint64_t last_at, uint32_t last_pc, uint32_t t, uint32_t used) {
            if (used == last_at && ((t ^ last_pc) & 0x1FFFFFFFu) == 0) return true;  // already checked there
            if (grant == 0) return false;
            --grant;
            return true;
        }
        EXEC_COLD void start(StraightRun& run, uint32_t x, const DirtyRamFollow* follow) {
            const uint32_t* cell = g_psx_cyc_local_acc;
            const uint32_t asked =
                (uint32_t)(g_psx_guest_time_frozen | g_psx_savestate_pending | g_idle_skip_enabled) |
                g_psx_cyc_batch | (i_stat & i_mask) | (run.cpu->cop0[13] & run.cpu->cop0[12] & 0x300u);
            state = (asked == 0 && (cell == nullptr || *cell == 0) && run.follow_in_page(x, follow)) ? 1 : 0;
            grant = g_psx_irq_inline_checks;
            if (g_psx_irq_last_check_cycle >= psx_cycle_count) last_at = g_psx_irq_last_check_cycle - psx_cycle_count;
            last_pc = g_psx_irq_last_check_pc;
        }
        void done() {
            if (state == 1) g_psx_irq_inline_checks = grant;
        }
    };
    // Where a straight stretch from x (a known word) must look again: the end, the known words', the clock's room.
    // With the precision shadows on, x itself: each word is noted as it runs.
    static uint32_t stretch_limit(uint32_t x, uint32_t end, uint32_t known_to, uint32_t room) {
        if (g_pgxp_active) return x;
        uint32_t lim = end < known_to ? end : known_to;
        if ((lim - x) >> 2 > room) lim = x + 4 * room;
        return lim;
    }

    // Whether transfers within x's page may be followed in a burst (DirtyRamFollow): the parts of the loop's work
    // that nothing in a burst can change.
    bool follow_in_page(uint32_t x, const DirtyRamFollow* follow) const {
        return follow && follow->quick && (x & 0x1FFFFFFFu & g_psx_ram_mask) > 0xFFFFu &&
               (g_psx_call_bail | g_rfe_escape_pending | g_psx_mod_function_entry_hooks |
                g_psx_mod_function_replacements) == 0 &&
               !overlay_loader_page_has_candidate(x);
    }

    // The entry of the word at RAM offset off (a multiple of 4; a mirror shares its word's entry).
    static EXEC_HOT Decoded& entry_at(Decoded* table, uint32_t off) {
        return *reinterpret_cast<Decoded*>(reinterpret_cast<char*>(table) + uintptr_t{off} * (sizeof(Decoded) / 4));
    }

    // One bound for the three ends of a run from x: the page's last word (its successor would leave the page), the
    // word before stop, and the budget left. Words below it may run.
    static uint32_t bound(uint32_t x, uint32_t stop, uint32_t left) {
        uint32_t end = (x & ~0xFFFu) + 0xFFCu;
        if (stop - 4 >= x && stop - 4 < end && ((stop - x) & 3u) == 0) end = stop - 4;
        if (left < (end - x) / 4) end = x + 4 * left;
        return end;
    }
};

// A load of the BIOS ROM or the kernel area: it keeps the architectural delay, which only the exact path runs.
inline bool delayed_load(const Decoded& d, uint32_t x) {
    return d.kind == kLoad && d.rt != 0 && ((x & 0x1FFFFFFFu) - kRomBase < kRomSize || (x & kKernelAreaMask) == 0);
}

inline int32_t exec_decoded(CPUState* cpu, uint32_t x, uint32_t w, const Decoded& d, uint32_t* next) {
    *next = x + 4;
    mark_executed(x);
    fetch_timing(cpu, x);
    const uint32_t kind = d.kind;
    if (kind != kLoad) instruction_step(cpu, d.mask, true);
    if (kind >= kStepOnly && kind <= kLui) {
        noted_alu(cpu, x, d);
        return 0;
    }
    if (kind >= kBeq) {
        uint32_t target;
        const bool taken = branch_taken(cpu, x, d, &target);
        return branch_fast(cpu, x, target, taken);
    }
    return exec_word(cpu, x, w, w, 0, next, 32, 0);  // kWord, kLoad, kStore
}

int32_t exec_fast(CPUState* cpu, uint32_t x, uint32_t w, uint32_t* next) {
    const Decoded& d = decoded(x, w);
    if (d.kind == kExact || delayed_load(d, x)) return exec_exact(cpu, x, w, next);
    return exec_decoded(cpu, x, w, d, next);
}

}  // namespace

extern "C" {

int32_t exec_one_fetched(CPUState* cpu, uint32_t x, uint32_t w, uint32_t* next) {
    if (EXEC_LIKELY(fast_ready())) return exec_fast(cpu, x, w, next);
    if (exact_switch_read() && fast_ready()) return exec_fast(cpu, x, w, next);
    return exec_exact(cpu, x, w, next);
}

namespace {

// The body of exec_run_straight, out of line so that refusing (the exact path forced, a hook installed) stays cheap.
__attribute__((noinline)) uint32_t run_straight(CPUState* cpu, uint32_t x, uint32_t stop, uint32_t budget,
                                                int32_t* decided, const DirtyRamFollow* follow) {
    const uint32_t ram_mask = g_psx_ram_mask & 0x1FFFFFFFu;
    StraightRun run(cpu, x);
    uint32_t ran = 0;
    for (bool again = true; again;) {
        again = false;
        uint32_t end = StraightRun::bound(x, stop, budget - ran);
        while (x < end) {
            bool decided_here = false;  // a burst decided a transfer and left it to the follow
            if (run.can_burst()) {
                decided_here = run.burst(x, ran, end, stop, budget, ram_mask, follow) == StraightRun::BurstEnd::transfer;
                if (!decided_here && x >= end) break;
            }
            if (!decided_here) {
                uint32_t w;
                std::memcpy(&w, g_psx_ram + (x & ram_mask), 4);
                const Decoded d = decoded(x, w);  // a copy: the register writes below cannot alias it
                const uint32_t kind = d.kind;
                if (EXEC_LIKELY(kind >= kStepOnly && kind <= kLui)) {
                    run.note_straight(x);
                    run.step(d.mask);
                    noted_alu(cpu, x, d);
                    ++run.counted;
                    ++ran;
                    x += 4;
                    continue;
                }
                if (kind == kLoad || kind == kStore || (kind == kWord && table_straight(w))) {
                    ++ran;
                    const int32_t went = run.memory(x, w, d);
                    if (went > 0) {
                        x += 4;
                        continue;
                    }
                    if (went == 0) {
                        x += 4;
                        break;
                    }
                    // An exception: decided as a transfer is, with pc at the exception vector.
                } else {
                    if (kind < kBeq) break;
                    // A branch or jump whose delay slot is straight-line code: the transfer is decided here and
                    // the loop takes the successor from pc, or hands it to the follow and goes on there.
                    uint32_t slot_w;
                    std::memcpy(&slot_w, g_psx_ram + ((x + 4) & ram_mask), 4);
                    const Decoded& slot = decoded(x + 4, slot_w);
                    if (slot.kind < kLoad || slot.kind > kLui) break;
                    ++ran;
                    const bool quick = run.quick_transfer(x, d, slot);
                    if (!quick) run.transfer(x, d, slot_w, slot);
                    if (quick && follow && follow->quick && run.follow_here(x, *follow, ran, budget)) {
                        x = cpu->pc;  // the same page: the bounds are worked out again from here
                        if (x - run.marked_lo >= run.marked_to - run.marked_lo) run.marked_to = 0;
                        again = true;
                        break;
                    }
                }
            }
            run.settle();
            if (!follow) {
                *decided = 1;
                break;
            }
            *decided = 2;
            const int32_t went_on = follow->after(follow->ctx, ran);
            if (!went_on || ran >= budget || !straight_may_enter(cpu->pc)) break;
            *decided = 0;
            x = cpu->pc;
            run.restart(x, went_on == DIRTY_RAM_FOLLOW_QUIET);
            again = true;
            break;
        }
    }
    run.settle();
    g_dirty_ram_fast_insns += ran;
    if (follow && follow->next && *decided == 0) *follow->next = x;
    return ran;
}

}  // namespace

uint32_t exec_run_straight(CPUState* cpu, uint32_t x, uint32_t stop, uint32_t budget, int32_t* decided,
                           const DirtyRamFollow* follow) {
    *decided = 0;
    if (!fast_ready() && !(exact_switch_read() && fast_ready())) return 0;
    if (!g_psx_ram || (x & kKernelAreaMask) == 0) return 0;
    return run_straight(cpu, x, stop, budget, decided, follow);
}

int32_t psx_exec_word(CPUState* cpu, uint32_t pc, uint32_t word, uint32_t branch) {
    const uint32_t resume = cpu->pc;
    uint32_t next = pc + 4;
    s_exec.slot_faulted = 0;
    exec_one_fetched(cpu, pc, word, &next);
    dirty_ram_ld_delay_flush(cpu);
    if (!s_exec.slot_faulted) {
        cpu->pc = resume;
        return 0;
    }
    s_exec.slot_faulted = 0;
    if (branch) {  // a fault in a delay slot names the transfer, as the CPU reports it
        cpu->cop0[14] = branch;
        cpu->cop0[13] |= kCauseBd;
    }
    return 1;
}

void exec_delay_slot(CPUState* cpu, uint32_t slot_address) {
    const uint32_t w = fetch_word(cpu, slot_address);
    if (mips_is_control_transfer(w)) {
        flag_unsupported(slot_address, w, "control-transfer in delay slot");
        return;
    }
    uint32_t next;
    exec_one_fetched(cpu, slot_address, w, &next);
    ++g_dirty_ram_insns_run;
}

uint32_t dirty_ram_ld_delay_flush(CPUState* cpu) {
    if (!s_exec.ld_armed) return 0;
    const uint32_t rt = s_exec.ld_rt;
    ld_apply(cpu);
    return rt;
}

void dirty_ram_ld_delay_discard(void) {
    s_exec.ld_armed = 0;
    s_exec.ld_age = 0;
    s_exec.ld_rt = 0;
    s_exec.ld_val = 0;
}

void dirty_ram_ld_delay_save(DirtyRamLdDelayState* out) {
    if (!out) return;
    out->rt = s_exec.ld_rt;
    out->value = s_exec.ld_val;
    out->age = s_exec.ld_age;
    out->armed = s_exec.ld_armed;
}

void dirty_ram_ld_delay_restore(const DirtyRamLdDelayState* in) {
    if (!in) return;
    s_exec.ld_rt = in->rt & 31u;
    s_exec.ld_val = in->value;
    s_exec.ld_age = in->age;
    s_exec.ld_armed = in->armed;
}

void dirty_ram_exec_set_services(const DirtyRamExecServices* services) {
    s_exec.services = services ? *services : kBusServices;
}

}  // extern "C"
