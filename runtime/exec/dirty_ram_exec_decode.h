// The interpreter fast path's decoded forms: each RAM word's kind and fields, and straight blocks of words decoded
// once with their cycles, with the timing state in which those cycles hold. Used by the instruction executor only
// (dirty_ram_exec.cpp). C++.
#ifndef VEXLAN_RUNTIME_DIRTY_RAM_EXEC_DECODE_H
#define VEXLAN_RUNTIME_DIRTY_RAM_EXEC_DECODE_H

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__) && defined(__x86_64__)
#include <emmintrin.h>
#endif

#include "runtime/bus/memory.h"
#include "runtime/cpu/cpu_state.h"
#include "runtime/cpu/mips_decode.h"
#include "runtime/psx_cycles.h"

namespace dirty_ram_fast {

enum Kind : uint8_t {
    kUndecoded = 0,
    kExact,     // COP0: its register is read before the instruction step
    kWord,      // the executor's own table (calls, traps, MULT/DIV, COP2, ...)
    // Straight-line kinds (never a control decision, never unsupported) from kLoad to kLui.
    kLoad,      // LB to LWR, by the executor's table; they run their own timing
    kStore,     // SB to SWR, by the executor's table
    kStepOnly,  // nothing but the instruction step (an ALU result for r0, NOP)
    kSll, kSrl, kSra, kSllv, kSrlv, kSrav, kAddu, kSubu, kAnd, kOr, kXor, kNor, kSlt, kSltu,
    kAddiu, kSlti, kSltiu, kAndi, kOri, kXori, kLui,
    kBeq, kBne, kBlez, kBgtz, kBltz, kBgez, kJ, kJr,
};

struct Decoded {
    uint32_t word;
    uint32_t imm;   // sa, the extended immediate (a load's or store's offset), the branch offset in bytes or the
                    // jump target's low 28 bits
    uint32_t mask;  // register mask of the instruction step
    uint8_t kind, rs, rt, rd;
};
static_assert(sizeof(Decoded) == 16);

constexpr uint32_t kDecodedWords = 0x800000u >> 2;  // the largest RAM
extern Decoded (&s_decoded)[kDecodedWords];

// Straight stretches decoded once: the words they were decoded from (compared with RAM before a burst first runs
// the block, trusted for the rest of that burst: nothing in a burst writes a word it runs, see block_prepare()) and
// the operations without the NOPs (ALU instructions, loads and stores of main RAM), then the transfer that may end
// the stretch and its delay slot. Found by the stretch's first RAM offset.
struct AluOp {
    uint32_t imm;
    uint8_t kind, rs, rt, rd;  // kind counted from kStepOnly, which ends the block
};
constexpr uint32_t kBlockWords = 60;
static_assert(kBlockWords + 2 <= 64, "a block's loads and engine reads are bits of a word");
struct AluBlock {
    uint32_t off;    // RAM offset of the first word (the tag)
    uint32_t words;  // words the block runs before its transfer (or its end)
    uint32_t check;  // words compared with RAM (at least the first, so that a rewrite is seen)
    uint32_t ends;   // 1: the words end with a branch or jump whose delay slot is straight-line, both in op
    uint64_t burst;  // the burst that last compared them
    uint64_t known;  // the burst that found every word marked executed and hitting the instruction cache at known_x
    uint32_t known_x;
    uint32_t chain;  // the address the block ran from as a whole in the burst `burst` (0: none), see burst()
    uint32_t cost;   // cycles of the words before the transfer in a zero-overlap state: one each, a load's stall
    uint32_t whole_cost;  // the same with the transfer and its slot
    uint8_t loads;        // loads among all words (the slot's included)
    uint8_t last_load;    // 1 + the word of the last load or engine read before the transfer (0: none)
    uint8_t last_load_all;  // the same among all words
    uint8_t waits;          // MFHI or MFLO among all words: the multiply unit's wait adds cycles the block works out
    // The operations next to the fields above, which a block run reads with them; the words after them.
    AluOp op[kBlockWords + 3];
    uint32_t word[kBlockWords + 2];
    // Per word: the register a load writes, kGteRead | rt for an engine read, 0 for any other word; one entry per
    // bit of a word (load_rt_bits()), those past the block's words left as they are.
    uint8_t load_rt[64];
    uint32_t op_word[kBlockWords + 3];  // per operation: its word, for the notes to the precision shadows
};
constexpr uint32_t kBlocks = 4096;
extern AluBlock (&s_blocks)[kBlocks];
inline AluBlock& block_slot(uint32_t off) { return s_blocks[(off >> 2) & (kBlocks - 1)]; }
// Per block, each word's register mask (mips_register_mask()), apart from the blocks: only the steps a block takes
// in the record after a read of the engine that waited look at them.
struct BlockMasks {
    uint32_t mask[kBlockWords + 2];
};
extern BlockMasks (&s_block_masks)[kBlocks];
inline uint32_t* block_masks(const AluBlock& b) { return s_block_masks[&b - s_blocks].mask; }

// Whether the n words at p are those of w (all compared: the loop has no exit to keep it from being vectorised).
inline bool same_words(const uint8_t* p, const uint32_t* w, uint32_t n) {
    uint32_t differ = 0;
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t v;
        std::memcpy(&v, p + 4 * i, 4);
        differ |= v ^ w[i];
    }
    return differ == 0;
}
extern uint64_t s_burst_serial;  // one per burst: a block compared in an earlier burst is compared again

// The word w's kind and fields.
void decode(Decoded& d, uint32_t w);

// The kinds of the loads a block runs among its words (counted from kStepOnly as AluOp's are, after kJr), from the
// word: LB, LBU, LH, LHU, LW, LWL, LWR; 0 for any other word.
constexpr uint8_t kOpLb = kJr - kStepOnly + 1, kOpLbu = kOpLb + 1, kOpLh = kOpLb + 2, kOpLhu = kOpLb + 3,
                  kOpLw = kOpLb + 4, kOpLwl = kOpLb + 5, kOpLwr = kOpLb + 6;
// The stores a block makes: SB, SH, SW (and SWL, SWR below).
constexpr uint8_t kOpSb = kOpLwr + 1, kOpSh = kOpSb + 1, kOpSw = kOpSb + 2;
// The calls a block may end with: JAL, and JALR linking into ra.
constexpr uint8_t kOpJal = kOpSw + 1, kOpJalr = kOpJal + 1;
// The end of a block whose transfer and delay slot ran (a block that ends without them has kind 0 there).
constexpr uint8_t kOpDecided = kOpJalr + 1;
// The multiply unit's words: MULT, MULTU, DIV, DIVU, MFHI, MFLO, MTHI, MTLO. Their imm holds the cycles from the
// block's start to the end of the word's own cycle (bits 0-15) and the word's index in the block (bits 16-23).
constexpr uint8_t kOpMult = kOpDecided + 1, kOpMultu = kOpMult + 1, kOpDiv = kOpMult + 2, kOpDivu = kOpMult + 3,
                  kOpMfhi = kOpMult + 4, kOpMflo = kOpMult + 5, kOpMthi = kOpMult + 6, kOpMtlo = kOpMult + 7;
// The geometry engine's words: a command, MFC2, CFC2, MTC2, CTC2 (imm as the multiply unit's; rt the CPU's
// register, rd the engine's).
constexpr uint8_t kOpCop2 = kOpMtlo + 1, kOpMfc2 = kOpCop2 + 1, kOpCfc2 = kOpCop2 + 2, kOpMtc2 = kOpCop2 + 3,
                  kOpCtc2 = kOpCop2 + 4;
inline uint8_t block_gte_op(uint32_t w) {
    if (mips_op(w) != MIPS_OP_COP2) return 0;
    if (mips_rs(w) & 16u) return kOpCop2;
    switch (mips_rs(w)) {
    case MIPS_COP_MF: return kOpMfc2;
    case MIPS_COP_CF: return kOpCfc2;
    case MIPS_COP_MT: return kOpMtc2;
    case MIPS_COP_CT: return kOpCtc2;
    default: return 0;
    }
}
// In AluBlock::load_rt, a read of the engine into the register below it: after its own step the read leaves the
// register as the load in flight with nothing to absorb (psx_gte_read() with no wait).
constexpr uint8_t kGteRead = 0x40;
// A block's load_rt as bits: bit i set where entry i is not 0 (a load or an engine read), or with reads, where it is
// an engine read.
inline uint64_t load_rt_bits(const uint8_t* load_rt, bool reads) {
    uint64_t bits = 0;
#if defined(__SSE2__) && defined(__x86_64__)
    for (int k = 0; k < 4; ++k) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(load_rt + 16 * k));
        if (reads) v = _mm_and_si128(v, _mm_set1_epi8(static_cast<char>(kGteRead)));
        const uint32_t zero = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_setzero_si128())));
        bits |= static_cast<uint64_t>(~zero & 0xFFFFu) << (16 * k);
    }
#else
    for (uint32_t i = 0; i < 64; ++i) bits |= uint64_t{(reads ? load_rt[i] & kGteRead : load_rt[i]) != 0} << i;
#endif
    return bits;
}
// SWL and SWR: the aligned word read, merged and written back.
constexpr uint8_t kOpSwl = kOpCtc2 + 1, kOpSwr = kOpSwl + 1;
inline uint8_t block_muldiv_op(uint32_t w) {
    if (mips_op(w) != MIPS_OP_SPECIAL) return 0;
    switch (mips_funct(w)) {
    case MIPS_FN_MULT: return kOpMult;
    case MIPS_FN_MULTU: return kOpMultu;
    case MIPS_FN_DIV: return kOpDiv;
    case MIPS_FN_DIVU: return kOpDivu;
    case MIPS_FN_MFHI: return kOpMfhi;
    case MIPS_FN_MFLO: return kOpMflo;
    case MIPS_FN_MTHI: return kOpMthi;
    case MIPS_FN_MTLO: return kOpMtlo;
    default: return 0;
    }
}
inline uint8_t block_call_op(uint32_t w) {
    if (mips_op(w) == MIPS_OP_JAL) return kOpJal;
    return mips_op(w) == MIPS_OP_SPECIAL && mips_funct(w) == MIPS_FN_JALR && mips_rd(w) == 31 ? kOpJalr : 0;
}

// The loads and the stores a block runs, by primary opcode (0: neither).
constexpr auto kBlockMemoryOps = [] {
    std::array<uint8_t, 64> ops{};
    ops[MIPS_OP_LB] = kOpLb, ops[MIPS_OP_LBU] = kOpLbu, ops[MIPS_OP_LH] = kOpLh, ops[MIPS_OP_LHU] = kOpLhu;
    ops[MIPS_OP_LW] = kOpLw, ops[MIPS_OP_LWL] = kOpLwl, ops[MIPS_OP_LWR] = kOpLwr;
    ops[MIPS_OP_SB] = kOpSb, ops[MIPS_OP_SH] = kOpSh, ops[MIPS_OP_SW] = kOpSw;
    ops[MIPS_OP_SWL] = kOpSwl, ops[MIPS_OP_SWR] = kOpSwr;
    return ops;
}();
inline uint8_t block_load_op(uint32_t w) {
    const uint8_t op = kBlockMemoryOps[mips_op(w)];
    return op >= kOpLb && op <= kOpLwr ? op : 0;
}
inline uint8_t block_store_op(uint32_t w) {
    const uint8_t op = kBlockMemoryOps[mips_op(w)];
    return (op >= kOpSb && op <= kOpSw) || op == kOpSwl || op == kOpSwr ? op : 0;
}

// The note of a block's operation to the precision shadows once it ran, as the executor's table makes it for the
// word: kind as AluOp's, w the word, and vs and vt the values of its rs and rt before it ran. Operations without a
// note (transfers, engine commands, a block's end) have none. One function per kind, so that each note goes
// straight to its rules.
template <uint8_t kind>
void block_note(CPUState* cpu, uint32_t w, uint32_t vs, uint32_t vt);
using BlockNote = void (*)(CPUState* cpu, uint32_t w, uint32_t vs, uint32_t vt);

// The block at RAM offset off decoded from RAM, for the burst `serial` (0: compared again at every use).
AluBlock& block_decode(const uint8_t* ram, uint32_t off, uint64_t serial);

// The block for the stretch at x (RAM offset off, in the page being run), compared with RAM or decoded again from
// it. It is trusted for the rest of the burst only where the executed-word marks cover it (x below the RAM size:
// a store into a page with marks never runs in a burst); a mirror's is compared every time.
inline AluBlock& block_prepare(const uint8_t* ram, uint32_t x, uint32_t off) {
    AluBlock& b = block_slot(off);
    const uint64_t serial = (x & 0x1FFFFFFFu) < g_psx_ram_size ? s_burst_serial : 0;
    if (__builtin_expect(b.off == off && b.check != 0 && same_words(ram + off, b.word, b.check), 1)) {
        b.burst = serial;
        b.chain = 0;
        return b;
    }
    return block_decode(ram, off, serial);
}

// The timing fields in a zero-overlap state: no register has overlap left to absorb (read_absorb 0 to 31 all
// zero), the absorbing register is below 32, and a load in flight (load_delay_reg below 32) has nothing to absorb.
// Every non-load then costs one cycle and a load from main RAM its cycle and the stall (ram_load_charges), and the
// state stays zero-overlap: only the fields kept here move, as step() and load() move them. The fields at rest are
// one such state, so a burst, which starts at rest and runs nothing else, stays in one throughout.
struct ZeroTiming {
    uint8_t ldr, fudge, which, absorb32;  // load_delay_reg, read_fudge, read_absorb_which, read_absorb[32]
    uint32_t ldr_absorb;                  // load_delay_absorb
    void read(const CPUState* cpu) {
        ldr = cpu->load_delay_reg;
        fudge = cpu->read_fudge;
        which = cpu->read_absorb_which;
        absorb32 = cpu->read_absorb[32];
        ldr_absorb = cpu->load_delay_absorb;
    }
    void write(CPUState* cpu) const {
        cpu->load_delay_reg = ldr;
        cpu->read_fudge = fudge;
        cpu->read_absorb_which = which;
        cpu->read_absorb[32] = absorb32;
        cpu->load_delay_absorb = ldr_absorb;
    }
    bool operator==(const ZeroTiming&) const = default;
    // instruction_step_by() of a non-load (the absorbed register's entry is 0: a cycle is charged).
    void step() {
        if (ldr == 32) absorb32 = (uint8_t)ldr_absorb;  // below 32 the entry takes 0, which it holds
        fudge = ldr;
        which = (uint8_t)(which | (ldr & 31u));
        ldr = 32;
    }
    // ram_load_charges() of a load into rt.
    void load(uint8_t rt) {
        const uint8_t d = ldr == rt ? 0 : ldr;
        if (d == 32) absorb32 = (uint8_t)ldr_absorb;
        fudge = d;
        which = 0;
        ldr_absorb = 0;
        ldr = rt;
    }
    static bool holds(const CPUState* cpu) {
        uint64_t q[4];
        std::memcpy(q, cpu->read_absorb, sizeof q);
        return (q[0] | q[1] | q[2] | q[3]) == 0 && cpu->read_absorb_which < 32 && cpu->load_delay_reg <= 32 &&
               (cpu->load_delay_reg == 32 || cpu->load_delay_absorb == 0);
    }
    // The step of an engine read into rt (psx_gte_read() with no wait after the instruction step).
    void gte_read(uint8_t rt) {
        step();
        ldr = rt;
        ldr_absorb = 0;
    }
    // The fields after the first n words of b from this state, last: 1 + the last load or engine read among them
    // (0: none).
    ZeroTiming advanced(const AluBlock* b, uint32_t n, uint32_t last) const {
        ZeroTiming z = *this;
        if (last != 0 && n - last >= 2 && !(b->load_rt[last - 1] & kGteRead)) {  // two steps after a load settle
                                                                                // every field
            z.ldr = 32;
            z.fudge = 32;
            z.which = b->load_rt[last - 1];
            z.absorb32 = 0;
            z.ldr_absorb = 0;
        } else if (last == 0) {  // steps past the second move nothing
            if (n >= 2) {  // two steps, worked out: the first leaves load_delay_reg at 32, the second settles
                z.which = (uint8_t)(which | (ldr & 31u));
                z.absorb32 = (uint8_t)ldr_absorb;
                z.ldr = 32;
                z.fudge = 32;
            } else if (n == 1) {
                z.step();
            }
        } else {
            // The loads and the engine's reads one by one; of the steps of the other words between two of them,
            // those after the second change nothing (the first leaves load_delay_reg at 32, and a step from there
            // writes what it finds).
            uint64_t moves = load_rt_bits(b->load_rt, false) & low_bits(n);
            for (uint32_t i = 0;;) {
                const uint32_t at = moves ? (uint32_t)__builtin_ctzll(moves) : n;
                if (at != i) z.step();
                if (at - i >= 2) z.step();
                if (!moves) break;
                const uint8_t v = b->load_rt[at];
                if (v & kGteRead)
                    z.gte_read(v & 31u);
                else
                    z.load(v);
                i = at + 1;
                moves &= moves - 1;
            }
        }
        return z;
    }
    // The bits of a block's words below n.
    static uint64_t low_bits(uint32_t n) { return n >= 64 ? ~0ull : (1ull << n) - 1; }
};

// How many more passes of b, which has just gone back to its own start with the counters and the timing fields
// z, are known to pass the tests of the transfer back (budget, the clock's room, the idle check's grant, the
// device deadline for its loads) and to leave z as it is (0 when z moves), all short of the last full check's
// cycle when that was at b (at_last), which the burst's idle checks grant apart. None for a block whose passes may
// wait for the multiply unit: their cycles differ from pass to pass.
__attribute__((noinline, cold)) inline uint32_t block_self_passes(const AluBlock& b, ZeroTiming z, uint32_t ran,
                                                                  uint32_t cycles, uint32_t budget, uint32_t room0,
                                                                  uint64_t grant, uint64_t last_at, bool at_last) {
    if (b.waits || !(z.advanced(&b, b.words + 2, b.last_load_all) == z)) return 0;
    const uint64_t per_ran = b.words + 1, per_cycles = b.whole_cost;  // a pass's count and cycles (at least 2)
    uint64_t k = grant < (1u << 30) ? grant : (1u << 30);
    if (at_last && last_at != ~0ull)
        k = std::min<uint64_t>(k, last_at > cycles ? (last_at - cycles - 1) / per_cycles : k);
    const uint64_t need = uint64_t{ran} + b.words + 2;
    k = std::min<uint64_t>(k, budget >= need ? (budget - need) / per_ran : 0);
    k = std::min<uint64_t>(k, room0 >= uint64_t{cycles} + per_cycles ? (room0 - cycles - per_cycles) / per_cycles : 0);
    if (b.loads) {
        const uint64_t at = psx_cycle_count + cycles + per_cycles + 8;
        k = std::min<uint64_t>(k, psx_next_service_cycle > at ? (psx_next_service_cycle - at - 1) / per_cycles : 0);
    }
    return (uint32_t)k;
}

// The timing fields after the first n words of b from z, stopped before the next, and the stall cycles of the
// loads among them (the words themselves are counted with the stretch). The fields go in and out by value, so
// that the block runner keeps them in registers.
struct BlockStop {
    ZeroTiming z;
    uint32_t stalls;
};
__attribute__((noinline, cold)) inline BlockStop block_stopped_at(const AluBlock* b, ZeroTiming z, uint32_t n) {
    const uint64_t moves = load_rt_bits(b->load_rt, false) & ZeroTiming::low_bits(n);
    const uint32_t last = moves ? 64 - (uint32_t)__builtin_clzll(moves) : 0;
    const uint32_t stalls =
        PSX_RAM_LOAD_STALL * (uint32_t)__builtin_popcountll(moves & ~load_rt_bits(b->load_rt, true));
    return {z.advanced(b, n, last), stalls};
}

}  // namespace dirty_ram_fast

#endif
