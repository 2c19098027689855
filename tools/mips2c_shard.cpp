// Shard mode: the generated-code form with the runtime's operations mapped onto the overlay service table.
#include "mips2c_shard.h"

#include <map>

#include "base/crc32.h"

namespace mips2c {
namespace {

// The operations generated code calls, as the service table offers them. Cycles are batched in the shard and handed
// over at every flush, at the end of the outermost entry point and when the runtime asks (overlay_flush_cycles).
// Traps have no slot: a misaligned access, a bus error, BREAK or ADD overflow leaves with pc at the instruction and
// reports it as a trap through the bad-entry slot, so that the loader has the interpreter run that instruction next
// (it raises the exception as interpreted code would) instead of resuming the shard there, which would trap again.
const char kPrelude[] = R"(/* An overlay shard: guest code in the generated-code form, produced by mips2c. Do not edit. */
#include <stdint.h>

#include "runtime/overlays/overlay_abi.h"

#define OVL_EXPORT __attribute__((visibility("default")))

#if defined(__GNUC__)
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wunused-label"
#pragma GCC diagnostic ignored "-Wunused-variable"
#endif

static const PSXOverlayCallbacks* ovl_cb;
static int32_t g_psx_cyc_bb_defer;
static uint32_t g_psx_last_fn_entry;
static uint32_t ovl_pending_cycles;
#define g_debug_last_store_pc (*ovl_cb->last_store_pc)

static void psx_cpu_charge(uint32_t cycles) { ovl_pending_cycles += cycles; }
static void psx_cyc_batch_flush(void) {
    uint32_t n = ovl_pending_cycles;
    ovl_pending_cycles = 0;
    if (n) ovl_cb->cpu_charge(n);
}
static void psx_cyc_bb_defer_end(void) {
    if (--g_psx_cyc_bb_defer <= 0) {
        g_psx_cyc_bb_defer = 0;
        psx_cyc_batch_flush();
    }
}
static void psx_check_interrupts_at(CPUState* cpu, uint32_t resume) { ovl_cb->check_interrupts_at(cpu, resume); }
static void psx_icache_fetch(CPUState* cpu, uint32_t a) { ovl_cb->icache_fetch(cpu, a); }
static uint32_t psx_native_span_byte(CPUState* cpu, uint32_t a) { return (uint8_t)cpu->read_byte(a); }
static uint32_t psx_native_span_half(CPUState* cpu, uint32_t a) { return (uint16_t)cpu->read_half(a); }
static uint32_t psx_native_span_word(CPUState* cpu, uint32_t a) { return cpu->read_word(a); }
static inline uint32_t psx_gen_slow_read(CPUState* cpu, uint32_t a, uint32_t s, uint32_t context) {
    (void)context;
    return s == 4u ? cpu->read_word(a) : s == 2u ? (uint16_t)cpu->read_half(a) : (uint8_t)cpu->read_byte(a);
}
/* Past the cycle its block charged, a load from main RAM stalls as in all translated code; any other load costs the
 * two cycles more it always did here. */
static inline uint32_t psx_gen_span_read(CPUState* cpu, uint32_t a, uint32_t s, uint32_t context) {
    psx_cpu_charge(a <= 0xBFFFFFFFu && (a & 0x1F800000u) == 0u ? PSX_RAM_LOAD_STALL : 2u);
    return psx_gen_slow_read(cpu, a, s, context);
}
/* A shard's cycles reach the clock only at its flushes: told how far ahead its block's charge runs, an access or a
 * charge goes on as the plain form's. */
static void psx_cpu_charge_held(uint32_t cycles, uint32_t hold) {
    (void)hold;
    psx_cpu_charge(cycles);
}
static inline uint32_t psx_gen_span_read_at(CPUState* cpu, uint32_t a, uint32_t s, uint32_t context, uint32_t ahead,
                                            uint32_t hold) {
    (void)ahead;
    (void)hold;
    return psx_gen_span_read(cpu, a, s, context);
}
static inline void psx_gen_slow_write_at(CPUState* cpu, uint32_t a, uint32_t v, uint32_t s, uint32_t ahead,
                                         uint32_t hold) {
    (void)ahead;
    (void)hold;
    if (s == 4u) cpu->write_word(a, v);
    else if (s == 2u) cpu->write_half(a, v);
    else cpu->write_byte(a, v);
}
static void ovl_trap(CPUState* cpu, uint32_t pc) {
    cpu->pc = pc;
    ovl_cb->bad_entry(cpu, OVERLAY_BAD_ENTRY_TRAP, (int32_t)pc);
}
static void psx_unaligned_access(CPUState* cpu, uint32_t address, uint32_t pc) { (void)address; ovl_trap(cpu, pc); }
/* The table has no way to move the clock back: a misaligned word's trap leaves its block's charge as it was. */
static void psx_gen_fault_back(uint32_t ahead) { (void)ahead; }
static int32_t psx_data_bus_error(CPUState* cpu, uint32_t address, uint32_t pc) {
    (void)address;
    ovl_trap(cpu, pc);
    return 1;
}
static void psx_break(CPUState* cpu, uint32_t code, uint32_t pc) { (void)code; ovl_trap(cpu, pc); }
/* A word the translator leaves to the runtime's executor (an engine word while coprocessor 2 is unusable, among
 * others) is a trap here: the interpreter runs it from its own address. */
static int32_t psx_exec_word(CPUState* cpu, uint32_t pc, uint32_t word, uint32_t branch) {
    (void)word, (void)branch;
    ovl_trap(cpu, pc);
    return 1;
}
static void psx_arith_overflow(CPUState* cpu) { ovl_trap(cpu, cpu->pc); }
static int32_t psx_syscall(CPUState* cpu, uint32_t v0) { return ovl_cb->syscall(cpu, v0); }
static void psx_unknown_dispatch(CPUState* cpu, uint32_t pc, uint32_t key) { ovl_cb->unknown_dispatch(cpu, pc, key); }
static void psx_native_bad_entry(CPUState* cpu, uint32_t pc) { ovl_cb->bad_entry(cpu, -1, (int32_t)pc); }
static void psx_muldiv_set(CPUState* cpu, uint32_t latency) { ovl_cb->muldiv_set(cpu, latency); }
static void psx_muldiv_stall(CPUState* cpu) { ovl_cb->muldiv_stall(cpu); }
static uint32_t psx_mult_latency_s(uint32_t x) { return ovl_cb->mult_latency_s((int32_t)x); }
static uint32_t psx_mult_latency_u(uint32_t x) { return ovl_cb->mult_latency_u(x); }
static void psx_rfe_mark_escape(void) { (void)ovl_cb->rfe_mark_escape(); }
static void gte_execute(CPUState* cpu, uint32_t command) { ovl_cb->gte_execute(cpu, command); }
static void psx_gte_read(CPUState* cpu, uint32_t reg) { ovl_cb->gte_read(cpu, reg); }
static void psx_gte_stall(CPUState* cpu) { ovl_cb->gte_stall(cpu); }
static uint32_t gte_read_data(CPUState* cpu, uint32_t reg) { return ovl_cb->gte_read_data(cpu, reg); }
static uint32_t gte_read_ctrl(CPUState* cpu, uint32_t reg) { return ovl_cb->gte_read_ctrl(cpu, reg); }
static void gte_write_data(CPUState* cpu, uint32_t reg, uint32_t v) { ovl_cb->gte_write_data(cpu, reg, v); }
static void gte_write_ctrl(CPUState* cpu, uint32_t reg, uint32_t v) { ovl_cb->gte_write_ctrl(cpu, reg, v); }
static uint32_t psx_cyc_lwc2_read(CPUState* cpu, uint32_t a) { return ovl_cb->lwc2_read(cpu, a); }
static void gte_precision_store_word(uint32_t a, uint32_t reg) { ovl_cb->gte_precision_store_word(a, reg); }
/* The table keeps no overlap of an engine read's wait: the fields after loads and reads stay as the table's calls
 * leave them, and no step is made for the words after a read. */
static int psx_gen_timing_at_rest(const CPUState* cpu) { (void)cpu; return 1; }
static void psx_gen_step_fold(CPUState* cpu) { (void)cpu; }
static void psx_gen_load_settle(CPUState* cpu, uint32_t rt) { (void)cpu; (void)rt; }
static void psx_gen_read_settle(CPUState* cpu, uint32_t rt) {
    cpu->load_delay_reg = (uint8_t)rt;
    cpu->load_delay_absorb = 0u;
}
static uint32_t psx_gte_overlap(CPUState* cpu, uint32_t pc, const uint32_t* words, uint32_t count) {
    (void)cpu, (void)pc, (void)words, (void)count;
    return 0u;
}
static uint32_t psx_gte_overlap_steps(CPUState* cpu, uint32_t pc, const uint32_t* words, uint32_t count) {
    return psx_gte_overlap(cpu, pc, words, count);
}
static uint32_t psx_gte_overlap_decoded(CPUState* cpu, uint32_t pc, const uint64_t* steps, uint32_t count) {
    (void)cpu, (void)pc, (void)steps, (void)count;
    return 0u;
}
static uint32_t psx_gte_overlap_steps_decoded(CPUState* cpu, uint32_t pc, const uint64_t* steps, uint32_t count) {
    return psx_gte_overlap_decoded(cpu, pc, steps, count);
}
static uint32_t psx_gen_gte_overlap(CPUState* cpu, uint32_t pc, const uint64_t* steps, uint32_t count) {
    return psx_gte_overlap_decoded(cpu, pc, steps, count);
}
static uint32_t psx_gen_gte_overlap_steps(CPUState* cpu, uint32_t pc, const uint64_t* steps, uint32_t count) {
    return psx_gte_overlap_decoded(cpu, pc, steps, count);
}
/* The precision hooks through the table, each behind a test of the switch the table points at. */
static void* const* ovl_pgxp_on(void) {
    void* const* h = (void* const*)ovl_cb->pgxp_hooks;
    return h != 0 && __builtin_expect(*(const int32_t*)h[5] != 0, 0) ? h : 0;
}
#define OVL_PGXP(i, type, args) do { void* const* h_ = ovl_pgxp_on(); if (h_) ((type)h_[i])args; } while (0)
#define PSX_PGXP_LOAD(cpu, w, a, v) OVL_PGXP(0, uint32_t (*)(CPUState*, uint32_t, uint32_t, uint32_t), (cpu, w, a, v))
#define PSX_PGXP_STORE(cpu, w, a, v) \
    OVL_PGXP(1, void (*)(CPUState*, uint32_t, uint32_t, int32_t), (cpu, w, a, (int32_t)(v)))
#define PSX_PGXP_ALU(cpu, w, r, a, b) \
    OVL_PGXP(2, void (*)(CPUState*, uint32_t, uint32_t, uint32_t, uint32_t), (cpu, w, r, a, b))
/* The table has the one ALU hook, which works the family out itself. */
#define PSX_PGXP_ALU_OF(f, cpu, w, r, a, b) PSX_PGXP_ALU(cpu, w, r, a, b)
#define PSX_PGXP_MULDIV(cpu, w, a, b)                                                               \
    OVL_PGXP(3, void (*)(CPUState*, uint32_t, uint32_t, int32_t, int32_t, int32_t),                   \
             (cpu, w, (cpu)->hi, (int32_t)(cpu)->lo, (int32_t)(a), (int32_t)(b)))
#define PSX_PGXP_COP2(cpu, w, v, a) \
    OVL_PGXP(4, void (*)(CPUState*, uint32_t, uint32_t, uint32_t), (cpu, w, v, a))

)";

uint64_t fnv1a64(const std::string& s) {
    uint64_t h = 0xCBF29CE484222325ull;
    for (unsigned char c : s) h = (h ^ c) * 0x100000001B3ull;
    return h;
}

bool is_stub(const Unit& u, const EntryPoint& e) {
    return u.code.find("void " + e.name + "(CPUState* cpu) {\n    psx_unknown_dispatch(") != std::string::npos;
}

}  // namespace

Shard translate_shard(const Image& image, const std::vector<uint32_t>& seeds) {
    if ((image.base & 0xE0000003u) != 0x80000000u || image.bytes.size() % 4 || image.bytes.empty() ||
        (image.base & 0x1FFFFFFFu) + image.bytes.size() > 0x800000u)
        throw Error(fmt("%s: image at 0x%08X (0x%zX bytes) is not word-aligned KSEG0 RAM", image.file.c_str(),
                        image.base, image.bytes.size()));
    Options opt;
    opt.prefix = "ovl";
    opt.seeds = seeds;
    opt.stub_untranslatable = true;
    opt.resume_anywhere = true;  // continuation-mode dispatch enters a function anywhere in its ranges
    opt.icache_fetches = true;   // instruction-cache misses cost what they cost interpreted code
    opt.overflow_names_pc = true;
    const Unit u = translate_unit(image, opt);

    Shard s;
    std::string records, exports;
    for (const EntryPoint& e : u.entries) {
        if (e.continuation || is_stub(u, e) || e.body_hi <= e.body_lo) continue;
        const uint32_t lo = e.body_lo, length = e.body_hi - e.body_lo;
        if (lo < image.base || lo - image.base + uint64_t{length} > image.bytes.size()) continue;
        const uint32_t crc = crc32_compute(image.bytes.data() + (lo - image.base), length);
        records += fmt("F %08X %08X\nR %08X %X\n", e.run, crc, lo, length);
        exports += fmt("OVL_EXPORT void func_%08X(CPUState* cpu) { %s(cpu); }\n", e.run, e.name.c_str());
        s.entries.push_back(e.run);
    }
    if (s.entries.empty()) throw Error(fmt("%s: no function of the image at 0x%08X can be compiled", image.file.c_str(), image.base));
    const uint64_t pair = fnv1a64(records);
    const uint32_t identity = crc32_compute(image.bytes.data(), image.bytes.size());
    s.name = fmt("%08X_%08X", image.base & 0x1FFFFFFFu, identity);
    s.manifest = "# vexlan overlay shard manifest\n" + fmt("P %016llX\n", (unsigned long long)pair) + records;
    s.c = std::string(kPrelude) + "\n#pragma GCC visibility push(hidden)\n" + u.decls + "\n" + u.code +
          "#pragma GCC visibility pop\n\n" +
          "OVL_EXPORT uint32_t overlay_abi(void) { return OVERLAY_ABI_TAG; }\n" +
          fmt("OVL_EXPORT uint64_t overlay_pair_id(void) { return 0x%016llXull; }\n", (unsigned long long)pair) +
          "OVL_EXPORT void overlay_init(const PSXOverlayCallbacks* callbacks) { ovl_cb = callbacks; }\n"
          "OVL_EXPORT void overlay_flush_cycles(void) { psx_cyc_batch_flush(); }\n" +
          exports;
    return s;
}

}  // namespace mips2c
