// The interpreter fast path's decoding: the kind and fields of a word, and the straight blocks decoded once.
#include "runtime/exec/dirty_ram_exec_decode.h"

#include "runtime/large_table.h"

namespace dirty_ram_fast {

Decoded (&s_decoded)[kDecodedWords] = large_table<Decoded[kDecodedWords]>();
AluBlock (&s_blocks)[kBlocks] = large_table<AluBlock[kBlocks]>();
BlockMasks (&s_block_masks)[kBlocks] = large_table<BlockMasks[kBlocks]>();
uint64_t s_burst_serial = 0;

namespace {

Kind special_kind(uint32_t f) {
    switch (f) {
    case MIPS_FN_SLL: return kSll;
    case MIPS_FN_SRL: return kSrl;
    case MIPS_FN_SRA: return kSra;
    case MIPS_FN_SLLV: return kSllv;
    case MIPS_FN_SRLV: return kSrlv;
    case MIPS_FN_SRAV: return kSrav;
    case MIPS_FN_ADD: case MIPS_FN_ADDU: return kAddu;
    case MIPS_FN_SUB: case MIPS_FN_SUBU: return kSubu;
    case MIPS_FN_AND: return kAnd;
    case MIPS_FN_OR: return kOr;
    case MIPS_FN_XOR: return kXor;
    case MIPS_FN_NOR: return kNor;
    case MIPS_FN_SLT: return kSlt;
    case MIPS_FN_SLTU: return kSltu;
    default: return kWord;
    }
}

Kind primary_kind(uint32_t w) {
    switch (mips_op(w)) {
    case MIPS_OP_SPECIAL: return mips_funct(w) == MIPS_FN_JR ? kJr : special_kind(mips_funct(w));
    case MIPS_OP_REGIMM:
        return mips_rt(w) == MIPS_RT_BLTZ ? kBltz : mips_rt(w) == MIPS_RT_BGEZ ? kBgez : kWord;
    case MIPS_OP_J: return kJ;
    case MIPS_OP_BEQ: return kBeq;
    case MIPS_OP_BNE: return kBne;
    case MIPS_OP_BLEZ: return kBlez;
    case MIPS_OP_BGTZ: return kBgtz;
    case MIPS_OP_ADDI: case MIPS_OP_ADDIU: return kAddiu;
    case MIPS_OP_SLTI: return kSlti;
    case MIPS_OP_SLTIU: return kSltiu;
    case MIPS_OP_ANDI: return kAndi;
    case MIPS_OP_ORI: return kOri;
    case MIPS_OP_XORI: return kXori;
    case MIPS_OP_LUI: return kLui;
    case MIPS_OP_COP0: return kExact;
    case MIPS_OP_LB: case MIPS_OP_LH: case MIPS_OP_LWL: case MIPS_OP_LW: case MIPS_OP_LBU: case MIPS_OP_LHU:
    case MIPS_OP_LWR: return kLoad;
    case MIPS_OP_SB: case MIPS_OP_SH: case MIPS_OP_SWL: case MIPS_OP_SW: case MIPS_OP_SWR: return kStore;
    default: return kWord;
    }
}

}  // namespace

void decode(Decoded& d, uint32_t w) {
    Kind k = primary_kind(w);
    const uint32_t op = mips_op(w);
    d.rs = (uint8_t)mips_rs(w);
    d.rt = (uint8_t)mips_rt(w);
    d.rd = (uint8_t)mips_rd(w);
    d.mask = mips_register_mask(w);
    if (k >= kSll && k <= kSltu) {
        d.imm = mips_sa(w);
        if (d.rd == 0) k = kStepOnly;
    } else if (k >= kAddiu && k <= kLui) {
        d.imm = op >= MIPS_OP_ANDI ? mips_zimm(w) : mips_simm(w);
        if (k == kLui) d.imm <<= 16;
        if (d.rt == 0) k = kStepOnly;
    } else if (k >= kBeq && k <= kBgez) {
        d.imm = mips_simm(w) << 2;
    } else if (k == kJ) {
        d.imm = mips_target(w) << 2;
    } else if (k == kLoad || k == kStore) {
        d.imm = mips_simm(w);
    } else {
        d.imm = 0;
    }
    d.kind = k;
    d.word = w;
}

// The block at RAM offset off decoded from RAM, for the burst `serial` (0: compared again at every use). In a
// zero-overlap state (see ZeroTiming) every word costs one cycle and a load from main RAM its stall besides, so
// the block's cycles are known when it is decoded.
AluBlock& block_decode(const uint8_t* ram, uint32_t off, uint64_t serial) {
    AluBlock& b = block_slot(off);
    const uint32_t left = (0x1000u - (off & 0xFFFu)) >> 2;
    const uint32_t most = left < kBlockWords ? left : kBlockWords;
    uint32_t n = 0, k = 0, cost = 0, loads = 0, last_load = 0;
    uint32_t* const masks = block_masks(b);
    b.waits = 0;
    // A word the block runs: its operation (an ALU result, a load or store of main RAM, a word of the multiply
    // unit or the geometry engine), done: the cycles from the block's start to the end of its own; false for any
    // other. *moves: 1 for a load, 2 for a read of the engine (both move the load-timing fields), else 0.
    auto take = [&](uint32_t at, uint32_t w, uint32_t* moves, uint32_t done) {
        Decoded d;
        decode(d, w);
        *moves = 0;
        b.load_rt[at] = 0;
        masks[at] = d.mask;
        if (const uint8_t op = block_muldiv_op(w)) {
            b.op_word[k] = w;
            b.op[k++] = {done | at << 16, op, d.rs, d.rt, d.rd};
            if (op == kOpMfhi || op == kOpMflo) b.waits = 1;
            return true;
        }
        if (const uint8_t op = block_gte_op(w)) {
            b.op_word[k] = w;
            b.op[k++] = {done | at << 16, op, d.rs, d.rt, d.rd};
            if (op == kOpMfc2 || op == kOpCfc2) {
                b.load_rt[at] = (uint8_t)(kGteRead | d.rt);
                *moves = 2;
            }
            return true;
        }
        if (const uint8_t op = block_load_op(w); op && d.rt != 0) {
            b.load_rt[at] = d.rt;
            b.op_word[k] = w;
            b.op[k++] = {d.imm, op, d.rs, d.rt, (uint8_t)at};
            *moves = 1;
            return true;
        }
        if (const uint8_t op = block_store_op(w)) {
            b.op_word[k] = w;
            b.op[k++] = {d.imm, op, d.rs, d.rt, (uint8_t)at};
            return true;
        }
        if (d.kind < kStepOnly || d.kind > kLui) return false;
        if (d.kind != kStepOnly) {
            b.op_word[k] = w;
            b.op[k++] = {d.imm, (uint8_t)(d.kind - kStepOnly), d.rs, d.rt, d.rd};
        }
        return true;
    };
    for (; n < most; ++n) {
        uint32_t w;
        std::memcpy(&w, ram + off + 4 * n, 4);
        uint32_t moves;
        const uint32_t k0 = k;
        if (!take(n, w, &moves, cost + 1)) {
            k = k0;
            break;
        }
        b.word[n] = w;
        ++cost;
        if (moves) last_load = n + 1;
        if (moves == 1) {
            cost += PSX_RAM_LOAD_STALL;
            ++loads;
        }
    }
    b.words = n;
    b.cost = cost;
    b.whole_cost = cost;
    b.last_load = (uint8_t)last_load;
    b.ends = 0;
    if (n < most && n + 2 <= left) {  // the transfer and its slot, both in the page
        uint32_t w[2];
        std::memcpy(w, ram + off + 4 * n, 8);
        Decoded br;
        decode(br, w[0]);
        const uint32_t k0 = k;
        ++k;  // the transfer's operation comes first
        uint32_t moves = 0;
        const uint8_t call = block_call_op(w[0]);
        if ((br.kind >= kBeq || call) && take(n + 1, w[1], &moves, cost + 2)) {
            b.word[n] = w[0];
            b.word[n + 1] = w[1];
            b.load_rt[n] = 0;
            masks[n] = br.mask;
            b.ends = 1;
            // A branch's target and its fall-through as offsets from the block's first word (rd: 4n + 8 fits; for
            // a call the link's).
            const uint32_t imm = call == kOpJal           ? mips_target(w[0]) << 2
                                 : call                   ? 0
                                 : br.kind <= kBgez       ? br.imm + 4 * n + 4
                                                          : br.imm;
            const uint8_t kind = call ? call : (uint8_t)(br.kind - kStepOnly);
            b.op_word[k0] = w[0];
            b.op[k0] = {imm, kind, br.rs, br.rt, (uint8_t)(4 * n + 8)};
            b.whole_cost = cost + 2 + (moves == 1 ? PSX_RAM_LOAD_STALL : 0);
            if (moves) last_load = n + 2;
            if (moves == 1) ++loads;
            n += 2;
        } else {
            k = k0;
        }
    }
    b.loads = (uint8_t)loads;
    b.last_load_all = (uint8_t)last_load;
    b.op_word[k] = 0;
    b.op[k] = {0, b.ends ? kOpDecided : (uint8_t)0, 0, 0, 0};
    if (n == 0) std::memcpy(&b.word[0], ram + off, 4);
    b.off = off;
    b.check = n ? n : 1;
    b.burst = serial;
    b.known = 0;
    b.chain = 0;
    return b;
}

}  // namespace dirty_ram_fast
