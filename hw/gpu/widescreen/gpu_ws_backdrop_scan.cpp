// Backdrop scroll recognition: finds, in a window of guest code, the two instructions that add camera X / 80 to
// the backdrop's edge immediates. Everything works on the caller's word array; nothing allocates.
#include "hw/gpu/widescreen/gpu_ws_backdrop_scan.h"

#include <algorithm>

#include "runtime/cpu/mips_decode.h"

namespace {

constexpr uint32_t kDivideBy80Magic = 0x66666667u;  // MULT by this, MFHI, SRA 5: signed division by 80
constexpr int32_t kConstantReach = 48;               // words searched back for the magic constant's writer
constexpr int32_t kCameraDepth = 8;
constexpr int32_t kMaxRecords = 32;

bool is_special(uint32_t w, uint32_t funct) { return mips_op(w) == MIPS_OP_SPECIAL && mips_funct(w) == funct; }

// A register move: ADDU or OR with exactly one operand r0. Returns the source register (r0 for r0 + r0).
bool is_move(uint32_t w, uint32_t* src) {
    if (!is_special(w, MIPS_FN_ADDU) && !is_special(w, MIPS_FN_OR)) return false;
    if (mips_rs(w) != 0 && mips_rt(w) != 0) return false;
    *src = mips_rs(w) | mips_rt(w);
    return true;
}

bool is_ori_or_addiu(uint32_t w) { return mips_op(w) == MIPS_OP_ORI || mips_op(w) == MIPS_OP_ADDIU; }

uint32_t combine(uint32_t w, uint32_t src) {
    return mips_op(w) == MIPS_OP_ORI ? (src | mips_zimm(w)) : src + mips_simm(w);
}

// The register an instruction writes, 0 for none.
uint32_t written_reg(uint32_t w) {
    const uint32_t op = mips_op(w);
    if (op == MIPS_OP_SPECIAL) {
        const uint32_t f = mips_funct(w);
        const bool shift = f <= MIPS_FN_SRAV && f != 1 && f != 5;
        const bool alu = (f >= MIPS_FN_ADD && f <= MIPS_FN_NOR) || f == MIPS_FN_SLT || f == MIPS_FN_SLTU;
        return shift || alu || f == MIPS_FN_JALR || f == MIPS_FN_MFHI || f == MIPS_FN_MFLO ? mips_rd(w) : 0;
    }
    if (op == MIPS_OP_COP0 || op == MIPS_OP_COP2)
        return mips_rs(w) == MIPS_COP_MF || mips_rs(w) == MIPS_COP_CF ? mips_rt(w) : 0;
    if ((op >= MIPS_OP_ADDI && op <= MIPS_OP_LUI) || mips_is_load_op(op)) return mips_rt(w);
    return 0;
}

bool is_conditional_branch(uint32_t w) {
    const uint32_t op = mips_op(w);
    return op == MIPS_OP_REGIMM || (op >= MIPS_OP_BEQ && op <= MIPS_OP_BGTZ);
}

// The instruction that last wrote reg before words[index], walking back to lower; -1 when the walk fails. Code
// after a J's delay slot is reached only through the one branch that targets it.
int32_t find_writer(const uint32_t* words, int32_t index, int32_t lower, uint32_t reg) {
    int32_t i = index - 1;
    while (i >= lower) {
        if (i >= 1 && mips_op(words[i - 1]) == MIPS_OP_J) {
            const int32_t join = i + 1;
            int32_t from = -1;
            for (int32_t b = lower; b < i - 1; b++) {
                if (!is_conditional_branch(words[b]) || b + 1 + int32_t(mips_simm(words[b])) != join) continue;
                if (from >= 0) return -1;  // two ways in
                from = b;
            }
            if (from < 0) return -1;
            i = from + 1;  // the branch's delay slot runs on the way in
            continue;
        }
        const uint32_t w = words[i];
        const bool call = mips_op(w) == MIPS_OP_JAL || is_special(w, MIPS_FN_JALR);
        if (call && (reg < 16 || reg > 23)) return -1;  // only saved registers survive a call
        if (written_reg(w) == reg) return i;
        i--;
    }
    return -1;
}

bool constant(const uint32_t* words, int32_t index, int32_t lower, uint32_t reg, int32_t depth, uint32_t* out) {
    if (reg == 0) {
        *out = 0;
        return true;
    }
    if (depth <= 0) return false;
    const int32_t i = find_writer(words, index, lower, reg);
    if (i < 0) return false;
    const uint32_t w = words[i];
    uint32_t src = 0;
    if (mips_op(w) == MIPS_OP_LUI) {
        *out = mips_zimm(w) << 16;
        return true;
    }
    if (is_ori_or_addiu(w)) {
        if (!constant(words, i, lower, mips_rs(w), depth - 1, &src)) return false;
        *out = combine(w, src);
        return true;
    }
    if (is_move(w, &src)) return constant(words, i, lower, src, depth - 1, out);
    return false;
}

bool camera(const uint32_t* words, int32_t index, int32_t lower, uint32_t reg, int32_t depth) {
    if (reg == 0 || depth <= 0) return false;
    const int32_t i = find_writer(words, index, lower, reg);
    if (i < 0) return false;
    const uint32_t w = words[i], op = mips_op(w);
    if (op == MIPS_OP_LH || op == MIPS_OP_LHU) {
        uint32_t base = 0;
        return mips_rs(w) != 0 && constant(words, i, lower, mips_rs(w), 3, &base) &&
               base + mips_simm(w) == kWsBackdropCameraX;
    }
    if (op == MIPS_OP_ADDI || op == MIPS_OP_ADDIU) return camera(words, i, lower, mips_rs(w), depth - 1);
    const bool addu = is_special(w, MIPS_FN_ADDU), subu = is_special(w, MIPS_FN_SUBU), orr = is_special(w, MIPS_FN_OR);
    if (!addu && !subu && !orr) return false;
    if (orr && mips_rs(w) != 0 && mips_rt(w) != 0) return false;
    return camera(words, i, lower, mips_rs(w), depth - 1) || (!subu && camera(words, i, lower, mips_rt(w), depth - 1));
}

// The magic constant's register at a MULT: its last writer is an ORI/ADDIU from a nonzero register or a move.
bool holds_magic(const uint32_t* words, int32_t m, uint32_t reg) {
    const int32_t lower = std::max(0, m - kConstantReach);
    const int32_t i1 = find_writer(words, m, lower, reg);
    if (i1 < 0) return false;
    const uint32_t w1 = words[i1];
    uint32_t v = 0, src = 0;
    if (is_ori_or_addiu(w1) && mips_rs(w1) != 0) {
        const int32_t i2 = find_writer(words, i1, lower, mips_rs(w1));
        if (i2 < 0) return false;
        const uint32_t w2 = words[i2];
        if (mips_op(w2) == MIPS_OP_LUI) {
            v = mips_zimm(w2) << 16;
        } else if (is_ori_or_addiu(w2)) {
            if (!constant(words, i2, lower, mips_rs(w2), 2, &src)) return false;
            v = combine(w2, src);
        } else if (is_move(w2, &src)) {
            if (!constant(words, i2, lower, src, 2, &v)) return false;
        } else {
            return false;
        }
        v = combine(w1, v);
    } else if (is_move(w1, &src)) {
        if (!constant(words, i1, lower, src, 3, &v)) return false;
    } else {
        return false;
    }
    return v == kDivideBy80Magic;
}

// After the MULT: MFHI X, then SRA Z, X, 5. Returns the SRA's index (Z in *z), or -1.
int32_t quotient(const uint32_t* words, int32_t n, int32_t m, uint32_t* z) {
    uint32_t hi = 0;
    bool have_hi = false;
    for (int32_t j = m + 1; j < std::min(n, m + 17); j++) {
        const uint32_t w = words[j];
        if (mips_is_control_transfer(w)) return -1;
        if (!have_hi && is_special(w, MIPS_FN_MFHI)) {
            hi = mips_rd(w);
            have_hi = true;
        } else if (have_hi && is_special(w, MIPS_FN_SRA) && mips_rt(w) == hi && mips_sa(w) == 5) {
            *z = mips_rd(w);
            return j;
        }
    }
    return -1;
}

// The game's sign fold around a copy of the quotient: MOVE R, Z; SLL Z, Z, 16; BGEZ Z, +3; ADDIU Z, R, imm;
// ADDU R, r0, r0; ADDIU Z, R, imm. Not a use of the quotient.
bool sign_fold_at(const uint32_t* words, int32_t n, int32_t j, uint32_t z) {
    uint32_t src = 0;
    if (j + 5 >= n || !is_move(words[j], &src) || src != z) return false;
    const uint32_t r = mips_rd(words[j]);
    const uint32_t sll = z << 16 | z << 11 | 16u << 6;
    const uint32_t bgez = uint32_t(MIPS_OP_REGIMM) << 26 | z << 21 | uint32_t(MIPS_RT_BGEZ) << 16 | 3u;
    const uint32_t clear = r << 11 | MIPS_FN_ADDU;
    const uint32_t add = words[j + 3];
    return words[j + 1] == sll && words[j + 2] == bgez && mips_op(add) == MIPS_OP_ADDIU && mips_rt(add) == z &&
           mips_rs(add) == r && words[j + 4] == clear && words[j + 5] == add;
}

struct Use {
    int32_t index, imm;
};

// Follows Z through the next 8 words to its two uses with different immediates.
bool two_uses(const uint32_t* words, int32_t n, int32_t s, uint32_t z, Use* first, Use* second) {
    int32_t end = std::min(n, s + 9);
    int32_t uses = 0;
    uint32_t r1 = 0;
    for (int32_t j = s + 1; j < end;) {
        const uint32_t w = words[j], op = mips_op(w);
        if (mips_is_control_transfer(w)) {
            if (op != MIPS_OP_J) return false;
            end = std::min(end, j + 2);
            j++;
            continue;
        }
        if (sign_fold_at(words, n, j, z)) {
            end = std::max(end, std::min(n, j + 15));
            j += 6;
            continue;
        }
        uint32_t src = 0;
        const bool imm_use = (op == MIPS_OP_ADDI || op == MIPS_OP_ADDIU) && mips_rs(w) == z;
        const bool move_use = !imm_use && is_move(w, &src) && src == z;
        if (imm_use || move_use) {
            const uint32_t dest = imm_use ? mips_rt(w) : mips_rd(w);
            const int32_t imm = imm_use ? int32_t(mips_simm(w)) : 0;
            if (dest == z) return false;
            if (uses == 0) {
                *first = {j, imm};
                r1 = dest;
                uses = 1;
            } else if (dest == r1) {
                return false;
            } else if (imm != first->imm) {
                *second = {j, imm};
                return true;
            }
            j++;
            continue;
        }
        const bool sum = is_special(w, MIPS_FN_SUBU) || (is_special(w, MIPS_FN_ADDU) && mips_rs(w) && mips_rt(w));
        if (sum && (mips_rs(w) == z || mips_rt(w) == z)) {
            if (uses) return false;
            z = mips_rd(w);
            j++;
            continue;
        }
        const uint32_t written = written_reg(w);
        if (written == z || (uses && written == r1)) return false;
        j++;
    }
    return false;
}

struct Record {
    uint32_t addr;
    int32_t kind, value;
};

void record(Record* recs, int32_t* count, uint32_t addr, int32_t kind, int32_t value) {
    for (int32_t i = 0; i < *count; i++)
        if (recs[i].addr == addr) return;
    if (*count < kMaxRecords) recs[(*count)++] = {addr, kind, value};
}

}  // namespace

extern "C" {

int32_t psx_ws_bd_constant(const uint32_t* words, int32_t index, int32_t lower, uint32_t reg, int32_t depth,
                           uint32_t* value) {
    uint32_t v = 0;
    const bool ok = words && constant(words, index, lower, reg & 31u, depth, &v);
    if (value) *value = ok ? v : 0;
    return ok;
}

int32_t psx_ws_bd_camera(const uint32_t* words, int32_t index, int32_t lower, uint32_t reg, int32_t depth) {
    return words && camera(words, index, lower, reg & 31u, depth);
}

int32_t psx_ws_backdrop_kind_at(const uint32_t* words, int32_t n, uint32_t base, uint32_t a, int32_t* value) {
    if (value) *value = 0;
    if (!words || n <= 0) return 0;
    Record recs[kMaxRecords];
    int32_t count = 0;
    for (int32_t m = 0; m < n; m++) {
        const uint32_t w = words[m];
        if (!is_special(w, MIPS_FN_MULT) || mips_rs(w) == mips_rt(w)) continue;
        for (int pass = 0; pass < 2; pass++) {
            const uint32_t k = pass ? mips_rt(w) : mips_rs(w), cam = pass ? mips_rs(w) : mips_rt(w);
            if (cam == 0 || !holds_magic(words, m, k) || !camera(words, m, 0, cam, kCameraDepth)) continue;
            uint32_t z = 0;
            const int32_t s = quotient(words, n, m, &z);
            Use first{}, second{};
            if (s < 0 || !two_uses(words, n, s, z, &first, &second)) continue;
            const int32_t d = second.imm - first.imm, extent = d < 0 ? -d : d;
            const bool first_right = first.imm > second.imm;
            record(recs, &count, base + 4u * uint32_t(first.index), first_right ? 2 : 1, extent);
            record(recs, &count, base + 4u * uint32_t(second.index), first_right ? 1 : 2, extent);
            break;
        }
    }
    for (int32_t i = 0; i < count; i++) {
        if (recs[i].addr != a) continue;
        if (value) *value = recs[i].value;
        return recs[i].kind;
    }
    return 0;
}

}  // extern "C"
