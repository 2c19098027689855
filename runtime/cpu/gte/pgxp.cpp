// Precision shadow store and the CPU-side tracking: the records beside RAM, scratchpad, the mod windows and the
// registers, the generation stamp that kills them all at once, the per-instruction hooks, checkpoints and the store
// trace.
#include "runtime/cpu/gte/pgxp.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "runtime/bus/memory.h"
#include "runtime/cpu/gte/pgxp_internal.h"
#include "runtime/cpu/mips_decode.h"
#include "runtime/exec/dirty_ram_exec.h"
#include "runtime/mod_memory.h"

namespace Vexlan::Pgxp {
namespace {

constexpr uint32_t kRamRecords = 0x440000;   // main RAM (8 MiB), mod GPU-DMA window (8 MiB), mod arena (1 MiB)
constexpr uint32_t kModWindowBase = 0x200000;
constexpr uint32_t kModArenaBase = 0x400000;
constexpr uint32_t kScratchRecords = 256;
constexpr uint32_t kLogBits = kRamRecords + kScratchRecords;
constexpr uint32_t kStoreRingSize = 262144;
constexpr uint32_t kHi = 32, kLo = 33;

struct LogEntry {
    PGXPValue* rec;
    uint32_t bit;
    PGXPValue before;
};

struct Checkpoint {
    int depth;
    bool lossy;
    uint32_t gen = 1;
    int suppress;
    bool deferred;
    PGXPValue gpr[34], gte[32], gtc[32];
    Scalar gpr_s[34], gte_s[32], gtc_s[32];
    PGXPValue* ram;  // the memory shadow at begin
    uint8_t* bits;
    LogEntry* log;
    uint32_t n, cap;
};

struct PgxpModule {
    PGXPValue* ram;
    PGXPValue scratch[kScratchRecords];
    PGXPValue gpr[34], gte[32], gtc[32];
    Scalar gpr_s[34], gte_s[32], gtc_s[32];
    int enabled, cpu_mode, projection_tracking;
    float tolerance = 0.5f;
    int position_fallback = 1, preserve_projection, culling;
    uint32_t gen = 1;
    int suppress;
    bool deferred_invalidate;
    int mod_request, mod_request_cpu, mod_request_cull;
    Checkpoint ck;
    PgxpStoreRecord* ring;
    uint64_t ring_seq;
    const uint32_t* trace_pc;
    const uint64_t* trace_frame;
};
PgxpModule s;

void refresh_active() {
    g_pgxp_active = s.enabled && s.suppress == 0;
    g_dirty_ram_exec_precision = g_pgxp_active;
}

void clear_all_stores() {
    if (s.ram) std::memset(s.ram, 0, sizeof(PGXPValue) * kRamRecords);
    std::memset(s.scratch, 0, sizeof s.scratch);
    std::memset(s.gpr, 0, sizeof s.gpr);
    std::memset(s.gte, 0, sizeof s.gte);
    std::memset(s.gtc, 0, sizeof s.gtc);
    std::memset(s.gpr_s, 0, sizeof s.gpr_s);
    std::memset(s.gte_s, 0, sizeof s.gte_s);
    std::memset(s.gtc_s, 0, sizeof s.gtc_s);
}

void new_generation() {
    if (s.gen == 0xFFFFFFFFu) {
        clear_all_stores();
        s.gen = 1;
        if (s.ck.depth > 0) s.ck.lossy = true;
        return;
    }
    s.gen += 1;
}

// A new generation now, or at the last suppression end.
void invalidate() {
    if (s.suppress > 0)
        s.deferred_invalidate = true;
    else
        new_generation();
}

bool allocate() {
    if (!s.ring) s.ring = static_cast<PgxpStoreRecord*>(std::calloc(kStoreRingSize, sizeof(PgxpStoreRecord)));
    if (!s.ram) s.ram = static_cast<PGXPValue*>(std::calloc(kRamRecords, sizeof(PGXPValue)));
    return s.ram != nullptr;
}

uint16_t lo16(uint32_t v) { return static_cast<uint16_t>(v); }
uint16_t hi16(uint32_t v) { return static_cast<uint16_t>(v >> 16); }
int32_t fix(uint16_t half) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<int16_t>(half)) << 16); }

PGXPValue& gpr(uint32_t r) { return s.gpr[r]; }

// The shadow of a general register as a source: $0 has none.
const PGXPValue& source(uint32_t r) {
    static const PGXPValue kNoShadow = {};
    return r == 0 ? kNoShadow : s.gpr[r];
}

void kill_scalar(Scalar& sc) { sc.generation = 0; }
void set_scalar(Scalar& sc, double v, uint32_t value) { sc = {v, value, s.gen}; }

// The coordinates a rule works out for a result: the rest of its shadow is the native value and no projection.
struct Coords {
    int32_t x = 0, y = 0;
    uint16_t z = 0, flags = 0;
};

// The shadows of the instruction hooks are written and read a field at a time: a record read whole right after a
// write of some of its fields waits on the host's store forwarding, which the hooks would pay for every instruction.
void put(PGXPValue& to, const Coords& c, uint32_t value) {
    to.x = c.x;
    to.y = c.y;
    to.z = c.z;
    to.flags = c.flags;
    to.value = value;
    to.generation = s.gen;
    std::memset(to.projection, 0, sizeof to.projection);
}

// The record `to` (which may be from) takes from's coordinates, depth, generation and projection, with the flags and
// value given.
[[gnu::always_inline]] inline void put_fields(PGXPValue& to, const PGXPValue& from, uint16_t flags, uint32_t value) {
    const int32_t x = from.x, y = from.y;
    const uint16_t z = from.z;
    const uint32_t generation = from.generation;
    float projection[4];
    std::memcpy(projection, from.projection, sizeof projection);
    to.x = x;
    to.y = y;
    to.z = z;
    to.flags = flags;
    to.value = value;
    to.generation = generation;
    std::memcpy(to.projection, projection, sizeof projection);
}

// The record `to` (which may be from) becomes a copy of from brought in step with the value it now travels with.
[[gnu::always_inline]] inline void put_copy(PGXPValue& to, const PGXPValue& from, uint32_t value) {
    if (!live(from)) return put(to, Coords{}, value);
    put_fields(to, from, reconciled_flags(from.flags, from.value, value), value);
}

// A live shadow `from` moves with its word into `to` (another record): both end with the flags reconcile() leaves it,
// worked out once, and the value the word now has.
[[gnu::always_inline]] inline void take(PGXPValue& to, PGXPValue& from, uint32_t value) {
    const uint16_t flags = reconciled_flags(from.flags, from.value, value);
    put_fields(to, from, flags, value);
    from.flags = flags;
    from.value = value;
}

// ---- ALU helpers ----

struct Operand {
    const PGXPValue* sh;  // null: no shadow (an immediate)
    uint32_t value;
};

[[gnu::always_inline]] inline bool usable(const Operand& o, bool y_half) {
    if (!o.sh || !live(*o.sh) || (o.sh->flags & PGXP_UNCLAMPED)) return false;
    if (!(o.sh->flags & (y_half ? PGXP_Y_VALID : PGXP_X_VALID))) return false;
    return y_half ? hi16(o.sh->value) == hi16(o.value) : lo16(o.sh->value) == lo16(o.value);
}

// The halves of an operand that usable() finds a rule may read: PGXP_X_VALID and PGXP_Y_VALID, worked out at once.
[[gnu::always_inline]] inline uint32_t usable_halves(const Operand& o) {
    if (!o.sh || !live(*o.sh)) return 0;
    // The flags held as a whole word: the compiler otherwise keeps the halfword aside and reads it back as a word,
    // which waits on the host's store forwarding.
    uint32_t flags = o.sh->flags;
    asm("" : "+r"(flags));
    if (flags & PGXP_UNCLAMPED) return 0;
    const uint32_t differ = o.sh->value ^ o.value;
    return flags & ((differ & 0xFFFFu ? 0u : PGXP_X_VALID) | (differ >> 16 ? 0u : PGXP_Y_VALID));
}

// Whether an operand carries a depth: both its halves usable (as the caller found them) and a depth set.
bool depth_of(const Operand& o, bool x_usable, bool y_usable) {
    return x_usable && y_usable && (o.sh->flags & PGXP_Z_VALID) && o.sh->z != 0;
}

// Bitwise rule: each half from the first operand whose coordinate is usable, inside its window and whose native half
// agrees with the result's in bits 0-10, moved by the difference of the halves. The operands come by value: an
// array of them built just before would be read back whole, which waits on the host's store forwarding.
[[gnu::always_inline]] inline Coords bitwise(Operand first, Operand second, uint32_t result) {
    const Operand* const ops[2] = {&first, &second};
    const uint32_t halves[2] = {usable_halves(first), usable_halves(second)};
    constexpr int n = 2;
    Coords d;
    int from[2] = {-1, -1};
    for (int h = 0; h < 2; ++h) {
        const uint16_t rh = h ? hi16(result) : lo16(result);
        const uint16_t valid = h ? PGXP_Y_VALID : PGXP_X_VALID, relax = h ? PGXP_Y_RELAXED : PGXP_X_RELAXED;
        for (int i = 0; i < n; ++i) {
            const Operand& o = *ops[i];
            if (!(halves[i] & valid)) continue;
            const uint16_t oh = h ? hi16(o.value) : lo16(o.value);
            const int32_t c = h ? o.sh->y : o.sh->x;
            const bool relaxed = (o.sh->flags & relax) != 0;
            if (!window_ok(c, oh, relaxed) || ((rh ^ oh) & 0x7FF) != 0) continue;
            // In 16.16 the move wraps as the halves do (0x7788 to 0xE788 is -36864 whole units).
            const int32_t moved = static_cast<int32_t>(
                static_cast<uint32_t>(c) +
                (static_cast<uint32_t>(static_cast<int16_t>(rh) - static_cast<int16_t>(oh)) << 16));
            (h ? d.y : d.x) = moved;
            d.flags |= valid | (relaxed ? relax : 0);
            from[h] = i;
            break;
        }
        if (from[h] < 0 && rh == 0) {
            (h ? d.y : d.x) = 0;
            d.flags |= valid;
        }
    }
    if (from[0] >= 0 && from[0] == from[1] && depth_of(*ops[from[0]], true, true)) {
        d.z = ops[from[0]]->sh->z;
        d.flags |= PGXP_Z_VALID;
    }
    return d;
}

// Vector rule of the ADD/SUB family (CPU mode).
[[gnu::always_inline]] inline bool vector_rule(Operand a, Operand b, bool sub, bool add_commutes, uint32_t result,
                                               Coords& d) {
    if (result != (sub ? a.value - b.value : a.value + b.value)) return false;
    const int32_t lo = sub ? int32_t(lo16(a.value)) - int32_t(lo16(b.value)) : int32_t(lo16(a.value)) + lo16(b.value);
    if (lo < 0 || lo > 0xFFFF) return false;
    const uint32_t ha = usable_halves(a), hb = usable_halves(b);
    if ((ha | hb) == 0) return false;
    // Each coordinate from the operand's shadow where usable, else from its native half. Worked out in registers: a
    // small array of them read back element by element waits on the host's store forwarding.
    uint16_t relax = 0;
    const auto coord = [&relax](const Operand& o, uint32_t halves, bool y_half) -> int64_t {
        if (!(halves & (y_half ? PGXP_Y_VALID : PGXP_X_VALID))) return fix(y_half ? hi16(o.value) : lo16(o.value));
        relax |= o.sh->flags & (y_half ? PGXP_Y_RELAXED : PGXP_X_RELAXED);
        return y_half ? o.sh->y : o.sh->x;
    };
    const int64_t xa = coord(a, ha, false), ya = coord(a, ha, true), xb = coord(b, hb, false), yb = coord(b, hb, true);
    d = {};
    d.x = static_cast<int32_t>(sub ? xa - xb : xa + xb);
    d.y = static_cast<int32_t>(sub ? ya - yb : ya + yb);
    d.flags = kCoordFlags | relax;
    const bool depth_a = depth_of(a, ha & PGXP_X_VALID, ha & PGXP_Y_VALID);
    const bool depth_b = depth_of(b, hb & PGXP_X_VALID, hb & PGXP_Y_VALID);
    if (depth_a && !depth_b) {
        d.z = a.sh->z;
        d.flags |= PGXP_Z_VALID;
    } else if (add_commutes && depth_b && !depth_a) {
        d.z = b.sh->z;
        d.flags |= PGXP_Z_VALID;
    }
    return true;
}

// An operand's scalar: its scalar shadow, else a 16-bit quantity read from its vector shadow.
[[gnu::always_inline]] inline bool operand_scalar(uint32_t reg, uint32_t value, double* out) {
    if (reg == 0) return false;
    if (scalar_live(s.gpr_s[reg], value)) {
        *out = s.gpr_s[reg].v;
        return true;
    }
    const PGXPValue& sh = s.gpr[reg];
    if (!live(sh) || (sh.flags & kCoordFlags) != kCoordFlags || sh.value != value) return false;
    const int32_t sv = static_cast<int32_t>(value);
    if (sv >= -32768 && sv <= 32767) {
        if (sh.y != static_cast<int32_t>(value & 0xFFFF0000u)) return false;
        *out = sh.x / 65536.0;
        return true;
    }
    if (value >= 0x8000u && value <= 0xFFFFu && sh.y == 65536) {
        // The low half read as signed, carried by a high half of one.
        *out = sh.x / 65536.0 + 65536.0;
        return true;
    }
    return false;
}

// The scalar a rule finds for the result (CPU mode), in *out; false: none.
template <AluRule R>
[[gnu::always_inline]] inline bool alu_scalar(uint32_t w, uint32_t result, uint32_t a, uint32_t b, double* out) {
    const uint32_t rs = mips_rs(w), rt = mips_rt(w);
    double sa = 0, sb = 0;
    if constexpr (R == AluRule::kAddImm) {
        const int32_t imm = static_cast<int32_t>(mips_simm(w));
        if (operand_scalar(rs, a, &sa) && result == a + static_cast<uint32_t>(imm)) return *out = sa + imm, true;
    } else if constexpr (R == AluRule::kAdd) {
        const uint32_t f = mips_funct(w);
        const bool sub = f == MIPS_FN_SUB || f == MIPS_FN_SUBU;
        const bool ka = operand_scalar(rs, a, &sa), kb = operand_scalar(rt, b, &sb);
        if (ka || kb) {
            if (!ka) sa = static_cast<int32_t>(a);
            if (!kb) sb = static_cast<int32_t>(b);
            if (result == (sub ? a - b : a + b)) return *out = sub ? sa - sb : sa + sb, true;
        }
    } else if constexpr (R == AluRule::kShift) {
        switch (mips_funct(w)) {
        case MIPS_FN_SLL: case MIPS_FN_SLLV:
            if (operand_scalar(rt, a, &sa) && (a << b) == result) return *out = std::ldexp(sa, int(b)), true;
            break;
        case MIPS_FN_SRL: case MIPS_FN_SRLV:
            if (static_cast<int32_t>(a) >= 0 && operand_scalar(rt, a, &sa))
                return *out = std::ldexp(sa, -int(b)), true;
            break;
        default:  // SRA, SRAV
            if (operand_scalar(rt, a, &sa)) return *out = std::ldexp(sa, -int(b)), true;
            break;
        }
    } else if constexpr (R == AluRule::kOr) {
        if (rs == 0 && operand_scalar(rt, b, &sa)) return *out = sa, true;
        if (rt == 0 && operand_scalar(rs, a, &sa)) return *out = sa, true;
    } else if constexpr (R == AluRule::kMoveFrom) {
        const Scalar& src = s.gpr_s[mips_funct(w) == MIPS_FN_MFHI ? kHi : kLo];
        if (scalar_live(src, result)) return *out = src.v, true;
    } else if constexpr (R == AluRule::kMoveTo) {
        if (operand_scalar(rs, a, &sa)) return *out = sa, true;
    }
    return false;
}

// Shift by 16 moves a coordinate between the halves (CPU mode).
[[gnu::always_inline]] inline bool shift16(uint32_t w, const Operand& src, uint32_t amount, uint32_t result,
                                           Coords& d) {
    if (amount != 16) return false;
    const uint32_t f = mips_funct(w);
    const bool left = f == MIPS_FN_SLL || f == MIPS_FN_SLLV;
    if (left) {
        if (!usable(src, false)) return false;
        d.y = src.sh->x;
        d.x = 0;
        d.flags = kCoordFlags | ((src.sh->flags & PGXP_X_RELAXED) ? PGXP_Y_RELAXED : 0);
        return true;
    }
    if (!usable(src, true)) return false;
    d.x = src.sh->y;
    d.y = static_cast<int32_t>(result & 0xFFFF0000u);
    d.flags = kCoordFlags | ((src.sh->flags & PGXP_Y_RELAXED) ? PGXP_X_RELAXED : 0);
    return true;
}

// ADDIU/ADDI with a non-zero immediate (CPU mode): the low coordinate moves by the immediate.
[[gnu::always_inline]] inline bool add_immediate(const Operand& src, int32_t imm, uint32_t result, Coords& d) {
    if (result != src.value + static_cast<uint32_t>(imm)) return false;
    const int32_t lo = int32_t(lo16(src.value)) + int32_t(static_cast<uint16_t>(imm));
    if (lo > 0xFFFF) return false;
    const uint32_t halves = usable_halves(src);
    if (halves == 0) return false;
    const bool ux = (halves & PGXP_X_VALID) != 0, uy = (halves & PGXP_Y_VALID) != 0;
    d.x = static_cast<int32_t>((static_cast<uint32_t>(imm) << 16) +
                               static_cast<uint32_t>(ux ? src.sh->x : fix(lo16(src.value))));  // wraps in 16.16
    d.y = uy ? src.sh->y : fix(hi16(src.value));
    d.flags = kCoordFlags;
    if (ux) d.flags |= src.sh->flags & PGXP_X_RELAXED;
    if (uy) d.flags |= src.sh->flags & PGXP_Y_RELAXED;
    if (depth_of(src, ux, uy)) {
        d.z = src.sh->z;
        d.flags |= PGXP_Z_VALID;
    }
    return true;
}

// Whether a source register's shadows can feed none of the rules: no coordinate and no scalar, live.
[[gnu::always_inline]] inline bool inert(uint32_t r) {
    const PGXPValue& v = s.gpr[r];
    return r == 0 || ((v.generation != s.gen || !(v.flags & kCoordFlags)) && s.gpr_s[r].generation != s.gen);
}

// The destination's vector shadow when the family's sources are inert (its scalar is killed by the caller): the
// copies, a zero half of a bitwise result (and ORI's immediate into a zero low half), else no coordinates. The
// same as the rules below find for such sources in either mode.
template <AluRule R>
[[gnu::always_inline]] inline void alu_inert(uint32_t w, PGXPValue& to, uint32_t result, uint32_t a) {
    const uint32_t rs = mips_rs(w), rt = mips_rt(w);
    if constexpr (R == AluRule::kAddImm) {
        if (mips_simm(w) == 0) return put_copy(to, source(rs), result);
    } else if constexpr (R == AluRule::kAdd) {
        const uint32_t f = mips_funct(w);
        if (rt == 0) return put_copy(to, source(rs), result);
        if (rs == 0 && f != MIPS_FN_SUB && f != MIPS_FN_SUBU) return put_copy(to, source(rt), result);
    } else if constexpr (R == AluRule::kOr) {
        if (rs == 0 || rt == 0) return put_copy(to, source(rs == 0 ? rt : rs), result);
    }
    Coords d;
    if constexpr (R == AluRule::kLogicImm || R == AluRule::kOr || R == AluRule::kLogic) {
        if (lo16(result) == 0) d.flags |= PGXP_X_VALID;
        if (hi16(result) == 0) d.flags |= PGXP_Y_VALID;
        if constexpr (R == AluRule::kLogicImm) {
            if (mips_op(w) == MIPS_OP_ORI && !(d.flags & PGXP_X_VALID) && lo16(a) == 0) {
                d.x = static_cast<int32_t>(mips_zimm(w) << 16);
                d.flags |= PGXP_X_VALID;
            }
        }
    }
    put(to, d, result);
}

// The coordinates of the result of a word of family R whose sources are not inert.
template <AluRule R>
[[gnu::always_inline]] inline void alu_vector(uint32_t w, PGXPValue& to, uint32_t result, uint32_t a, uint32_t b) {
    const uint32_t rs = mips_rs(w), rt = mips_rt(w);
    Coords d;  // none: the result is tracked without coordinates
    if constexpr (R == AluRule::kLui) {
        d.x = 0;
        d.y = static_cast<int32_t>(mips_zimm(w) << 16);
        d.flags = kCoordFlags;
    } else if constexpr (R == AluRule::kAddImm) {
        const int32_t imm = static_cast<int32_t>(mips_simm(w));
        const Operand src = {&source(rs), a};
        if (imm == 0) return put_copy(to, source(rs), result);
        if (s.cpu_mode) add_immediate(src, imm, result, d);
    } else if constexpr (R == AluRule::kLogicImm) {
        d = bitwise({&source(rs), a}, {nullptr, mips_zimm(w)}, result);
        if (mips_op(w) == MIPS_OP_ORI && !(d.flags & PGXP_X_VALID) && lo16(a) == 0) {
            d.x = static_cast<int32_t>(mips_zimm(w) << 16);
            d.flags |= PGXP_X_VALID;
        }
    } else if constexpr (R == AluRule::kShift) {
        if (s.cpu_mode) shift16(w, Operand{&source(rt), a}, b, result, d);
    } else if constexpr (R == AluRule::kAdd) {
        const uint32_t f = mips_funct(w);
        const bool sub = f == MIPS_FN_SUB || f == MIPS_FN_SUBU;
        if (rt == 0) return put_copy(to, source(rs), result);
        if (rs == 0 && !sub) return put_copy(to, source(rt), result);
        if (s.cpu_mode) vector_rule({&source(rs), a}, {&source(rt), b}, sub, !sub, result, d);
    } else if constexpr (R == AluRule::kOr || R == AluRule::kLogic) {
        if (R == AluRule::kOr && (rs == 0 || rt == 0)) return put_copy(to, source(rs == 0 ? rt : rs), result);
        d = bitwise({&source(rs), a}, {&source(rt), b}, result);
    } else if constexpr (R == AluRule::kMoveFrom) {
        if (s.cpu_mode) return put_copy(to, s.gpr[mips_funct(w) == MIPS_FN_MFHI ? kHi : kLo], result);
    } else if constexpr (R == AluRule::kMoveTo) {
        if (s.cpu_mode) return put_copy(to, source(rs), result);
    }
    // kOther (SLT, SLTU, SLTI, SLTIU): tracked without coordinates
    put(to, d, result);
}

// How a source register's shadows feed the rules of sums: its vector shadow exactly the native word (both coordinates
// its halves, no relaxed mark, depth, projection or unclamped mark), or without a coordinate, or neither. The first
// two cover most of what the guest adds up (counters, indices, integer positions, scalars).
enum class SumSource : uint8_t { kExact, kNoCoords, kOther };

// The class of register r holding value, and the scalar operand_scalar() finds for it: in *known whether there is one,
// in *sv its value, else the native value that stands in for it.
[[gnu::always_inline]] inline SumSource sum_source(uint32_t r, uint32_t value, double* sv, bool* known) {
    const PGXPValue& v = s.gpr[r];
    const Scalar& sc = s.gpr_s[r];
    const bool scalar = scalar_live(sc, value);
    *sv = scalar ? sc.v : static_cast<double>(static_cast<int32_t>(value));
    *known = scalar;
    if (!live(v) || !(v.flags & kCoordFlags)) return SumSource::kNoCoords;
    if (v.flags != kCoordFlags || v.value != value || v.x != static_cast<int32_t>(value << 16) ||
        v.y != static_cast<int32_t>(value & 0xFFFF0000u))
        return SumSource::kOther;
    // An exact shadow reads as a scalar while the value fits 16 bits.
    const int32_t native = static_cast<int32_t>(value);
    *known = scalar || (native >= -32768 && native <= 32767);
    return SumSource::kExact;
}

// The rules of ADD/SUB and ADDI/ADDIU (CPU mode) where no source's class is kOther: a result with an exact source
// and without a carry (borrow) out of its low half is exact itself (ADDIU's high coordinate stays its source's);
// else it has no coordinates. The scalar as alu_scalar() finds it. What the full rules write, without their tests
// of each half. False, having written nothing: a source of neither class.
template <AluRule R>
[[gnu::always_inline]] inline bool alu_sum(uint32_t w, uint32_t dest, uint32_t result, uint32_t a, uint32_t b) {
    const uint32_t rs = mips_rs(w), rt = mips_rt(w);
    Coords d;
    double scalar = 0;
    bool has_scalar = false;
    if constexpr (R == AluRule::kAdd) {
        if (rs == 0 || rt == 0) return false;
        double sa, sb;
        bool ka, kb;
        const SumSource ca = sum_source(rs, a, &sa, &ka), cb = sum_source(rt, b, &sb, &kb);
        if (ca == SumSource::kOther || cb == SumSource::kOther) return false;
        const uint32_t f = mips_funct(w);
        const bool sub = f == MIPS_FN_SUB || f == MIPS_FN_SUBU;
        if (result == (sub ? a - b : a + b)) {
            has_scalar = ka || kb;
            scalar = sub ? sa - sb : sa + sb;
            const bool carry = sub ? lo16(a) < lo16(b) : lo16(a) + lo16(b) > 0xFFFFu;
            if (!carry && (ca == SumSource::kExact || cb == SumSource::kExact)) {
                d.x = static_cast<int32_t>(result << 16);
                d.y = static_cast<int32_t>(result & 0xFFFF0000u);
                d.flags = kCoordFlags;
            }
        }
    } else {
        static_assert(R == AluRule::kAddImm);
        const int32_t imm = static_cast<int32_t>(mips_simm(w));
        if (imm == 0) return false;
        double sa;
        bool ka;
        const SumSource ca = sum_source(rs, a, &sa, &ka);
        if (ca == SumSource::kOther) return false;
        if (result == a + static_cast<uint32_t>(imm)) {
            has_scalar = ka;
            scalar = sa + imm;
            if (ca == SumSource::kExact && lo16(a) + static_cast<uint16_t>(imm) <= 0xFFFFu) {
                d.x = static_cast<int32_t>(result << 16);
                d.y = static_cast<int32_t>(a & 0xFFFF0000u);
                d.flags = kCoordFlags;
            }
        }
    }
    put(gpr(dest), d, result);
    if (has_scalar)
        set_scalar(s.gpr_s[dest], scalar, result);
    else
        kill_scalar(s.gpr_s[dest]);
    return true;
}

// The rules proper, for a destination dest (not r0) whose sources may feed them. The scalar is worked out first, from
// the sources' shadows as they were, and written last: the coordinates' rules read no scalar, and no store comes
// between the loads of the sources' shadows. The destination is written once, from its sources or from the
// coordinates a rule found. Out of line: the inert sources' case before it then needs no frame of its own. Without
// `shortcuts`, the sums alu_sum() takes take the full rules too (the tests compare the two).
template <AluRule R, bool shortcuts = true>
[[gnu::noinline]] void alu_live(uint32_t w, uint32_t dest, uint32_t result, uint32_t a, uint32_t b) {
    if constexpr (shortcuts && (R == AluRule::kAdd || R == AluRule::kAddImm)) {
        if (s.cpu_mode && alu_sum<R>(w, dest, result, a, b)) return;
    }
    double scalar = 0;
    const bool has_scalar = s.cpu_mode && alu_scalar<R>(w, result, a, b, &scalar);
    alu_vector<R>(w, gpr(dest), result, a, b);
    if (has_scalar)
        set_scalar(s.gpr_s[dest], scalar, result);
    else
        kill_scalar(s.gpr_s[dest]);
}

// The shadows of the result of a word of family R (rule_of()).
template <AluRule R, bool shortcuts = true>
[[gnu::always_inline]] inline void alu_rule(uint32_t w, uint32_t result, uint32_t a, uint32_t b) {
    const uint32_t rs = mips_rs(w), rt = mips_rt(w);
    uint32_t dest;
    if constexpr (R == AluRule::kMoveTo)
        dest = mips_funct(w) == MIPS_FN_MTHI ? kHi : kLo;
    else if constexpr (R == AluRule::kLui || R == AluRule::kAddImm || R == AluRule::kLogicImm)
        dest = rt;
    else if constexpr (R == AluRule::kOther)
        dest = mips_op(w) == MIPS_OP_SPECIAL ? mips_rd(w) : rt;
    else
        dest = mips_rd(w);
    if (dest == 0) return;
    PGXPValue& to = gpr(dest);
    if constexpr (R == AluRule::kAddImm || R == AluRule::kLogicImm) {
        if (inert(rs)) {
            kill_scalar(s.gpr_s[dest]);
            return alu_inert<R>(w, to, result, a);
        }
    } else if constexpr (R == AluRule::kShift) {
        if (inert(rt)) {
            kill_scalar(s.gpr_s[dest]);
            return alu_inert<R>(w, to, result, a);
        }
    } else if constexpr (R == AluRule::kAdd || R == AluRule::kOr || R == AluRule::kLogic) {
        if (inert(rs) && inert(rt)) {
            kill_scalar(s.gpr_s[dest]);
            return alu_inert<R>(w, to, result, a);
        }
    }
    alu_live<R, shortcuts>(w, dest, result, a, b);
}

// The family of an ALU word.
static_assert(int(AluRule::kLui) == PSX_PGXP_ALU_LUI && int(AluRule::kAdd) == PSX_PGXP_ALU_ADD &&
              int(AluRule::kOther) == PSX_PGXP_ALU_OTHER);
AluRule rule_of(uint32_t w) { return AluRule(psx_pgxp_alu_family(w)); }

void alu(uint32_t w, uint32_t result, uint32_t a, uint32_t b) {
    switch (rule_of(w)) {
    case AluRule::kLui: return alu_rule<AluRule::kLui>(w, result, a, b);
    case AluRule::kAddImm: return alu_rule<AluRule::kAddImm>(w, result, a, b);
    case AluRule::kLogicImm: return alu_rule<AluRule::kLogicImm>(w, result, a, b);
    case AluRule::kShift: return alu_rule<AluRule::kShift>(w, result, a, b);
    case AluRule::kAdd: return alu_rule<AluRule::kAdd>(w, result, a, b);
    case AluRule::kOr: return alu_rule<AluRule::kOr>(w, result, a, b);
    case AluRule::kLogic: return alu_rule<AluRule::kLogic>(w, result, a, b);
    case AluRule::kMoveFrom: return alu_rule<AluRule::kMoveFrom>(w, result, a, b);
    case AluRule::kMoveTo: return alu_rule<AluRule::kMoveTo>(w, result, a, b);
    case AluRule::kOther: return alu_rule<AluRule::kOther>(w, result, a, b);
    }
}

[[gnu::always_inline]] inline void store_word(uint32_t rt, uint32_t address, uint32_t value) {
    PGXPValue* m = mem_shadow(address);
    if (!m) return;
    touch(m);
    PGXPValue& src = s.gpr[rt];
    if (rt != 0 && live(src)) {
        take(*m, src, value);
    } else {
        untracked(*m, value);
    }
    if (s.cpu_mode && rt != 0 && scalar_live(s.gpr_s[rt], value)) {
        const int32_t sv = static_cast<int32_t>(value);
        const double sc = s.gpr_s[rt].v;
        if (sv >= -32768 && sv <= 32767 && sc - sv > -1.0 && sc - sv < 2.0) {
            const double fl = std::floor(sc);
            m->x = static_cast<int32_t>(std::floor(sc * 65536.0));
            m->y = static_cast<int32_t>(value & 0xFFFF0000u);
            m->z = 0;
            m->flags = kCoordFlags | (fl != sv ? PGXP_X_RELAXED : 0);
        }
    }
    append_store(address, value, MIPS_OP_SW, static_cast<uint8_t>(rt), rt ? &src : nullptr, m);
}

void store_half(uint32_t rt, uint32_t address, uint32_t value) {
    PGXPValue* m = mem_shadow(address);
    if (!m) return;
    touch(m);
    const bool high = (address & 2) != 0;
    const uint16_t half = static_cast<uint16_t>(value);
    const uint16_t valid = high ? PGXP_Y_VALID : PGXP_X_VALID, relax = high ? PGXP_Y_RELAXED : PGXP_X_RELAXED;
    if (!live(*m)) {
        untracked(*m, high ? uint32_t(half) << 16 : half);
    } else {
        m->value = high ? (m->value & 0xFFFFu) | (uint32_t(half) << 16) : (m->value & 0xFFFF0000u) | half;
        m->flags &= static_cast<uint16_t>(~(valid | relax | PGXP_Z_VALID | PGXP_PROJ_VALID | PGXP_UNCLAMPED));
        m->z = 0;
    }
    int32_t& coord = high ? m->y : m->x;
    const PGXPValue& src = source(rt);
    bool done = false;
    if (s.cpu_mode && rt != 0 && scalar_live(s.gpr_s[rt], value)) {
        const double sc = s.gpr_s[rt].v;
        const int32_t sv = static_cast<int16_t>(half);
        if (static_cast<int32_t>(value) == sv && sc - sv > -1.0 && sc - sv < 2.0) {
            coord = static_cast<int32_t>(std::floor(sc * 65536.0));
            m->flags |= valid | (std::floor(sc) != sv ? relax : 0);
            done = true;
        }
    }
    if (!done && live(src) && (src.flags & PGXP_X_VALID) && !(src.flags & PGXP_UNCLAMPED) && lo16(src.value) == half) {
        coord = src.x;
        m->flags |= valid | ((src.flags & PGXP_X_RELAXED) ? relax : 0);
    }
    append_store(address, half, MIPS_OP_SH, static_cast<uint8_t>(rt), rt ? &src : nullptr, m);
}

void store_byte(uint32_t address, uint32_t value) {
    PGXPValue* m = mem_shadow(address);
    if (!m || !live(*m)) return;
    touch(m);
    const uint32_t shift = (address & 3) * 8;
    m->value = (m->value & ~(0xFFu << shift)) | ((value & 0xFFu) << shift);
    const bool high = (address & 2) != 0;
    const uint16_t lose = high ? (PGXP_Y_VALID | PGXP_Y_RELAXED) : (PGXP_X_VALID | PGXP_X_RELAXED);
    m->flags &= static_cast<uint16_t>(~(lose | PGXP_Z_VALID | PGXP_PROJ_VALID | PGXP_UNCLAMPED));
    m->z = 0;
}

void kill_word(uint32_t address) {
    PGXPValue* m = mem_shadow(address);
    if (!m) return;
    touch(m);
    m->generation = 0;
}

// A load of the word w (of opcode op) into its rt, with the value rt now holds.
[[gnu::always_inline]] inline void load(uint32_t op, uint32_t w, uint32_t address, uint32_t value) {
    const uint32_t rt = mips_rt(w);
    if (rt == 0) return;
    kill_scalar(s.gpr_s[rt]);
    PGXPValue& d = s.gpr[rt];
    const bool whole = op == MIPS_OP_LW || (op == MIPS_OP_LWL && (address & 3) == 3) ||
                       (op == MIPS_OP_LWR && (address & 3) == 0);
    PGXPValue* m = mem_shadow(address);
    if (whole) {
        if (m && live(*m)) {
            touch(m);
            take(d, *m, value);
        } else {
            untracked(d, value);
        }
    } else if (op == MIPS_OP_LH || op == MIPS_OP_LHU) {
        Coords c;
        c.y = static_cast<int32_t>(value & 0xFFFF0000u);
        c.flags = PGXP_Y_VALID;
        const bool high = (address & 2) != 0;
        const uint16_t valid = high ? PGXP_Y_VALID : PGXP_X_VALID;
        if (m && live(*m) && !(m->flags & PGXP_UNCLAMPED) && (m->flags & valid) &&
            (high ? hi16(m->value) : lo16(m->value)) == lo16(value)) {
            c.x = high ? m->y : m->x;
            c.flags = kCoordFlags | ((m->flags & (high ? PGXP_Y_RELAXED : PGXP_X_RELAXED)) ? PGXP_X_RELAXED : 0);
        }
        put(d, c, value);
    } else {
        untracked(d, value);
    }
}

// A store of the word w (of opcode op) of the value v.
[[gnu::always_inline]] inline void store(uint32_t op, uint32_t w, uint32_t address, uint32_t v) {
    const uint32_t rt = mips_rt(w);
    switch (op) {
    case MIPS_OP_SW: return store_word(rt, address, v);
    case MIPS_OP_SWL: return (address & 3) == 3 ? store_word(rt, address, v) : kill_word(address);
    case MIPS_OP_SWR: return (address & 3) == 0 ? store_word(rt, address, v) : kill_word(address);
    case MIPS_OP_SH: return store_half(rt, address, v);
    case MIPS_OP_SB: return store_byte(address, v);
    default: return;
    }
}

void mirror_sxy(uint32_t reg) {
    if (reg == 14) {
        s.gte[15] = s.gte[14];
        s.gte_s[15] = s.gte_s[14];
    } else if (reg == 15) {
        s.gte[14] = s.gte[15];
        s.gte_s[14] = s.gte_s[15];
    }
}

// MFC2 (data) or CFC2 into rt.
template <bool data>
[[gnu::always_inline]] inline void cop2_from(uint32_t w, uint32_t value) {
    const uint32_t rt = mips_rt(w), rd = mips_rd(w);
    if (rt == 0) return;
    PGXPValue& to = s.gpr[rt];
    if (!data && !s.cpu_mode) {
        untracked(to, value);
        kill_scalar(s.gpr_s[rt]);
        return;
    }
    PGXPValue& src = data ? s.gte[rd] : s.gtc[rd];
    if (live(src))
        take(to, src, value);
    else
        put(to, Coords{}, value);
    const Scalar& ss = data ? s.gte_s[rd] : s.gtc_s[rd];
    if (s.cpu_mode && scalar_live(ss, value))
        s.gpr_s[rt] = ss;
    else
        kill_scalar(s.gpr_s[rt]);
}

// MTC2 (data) or CTC2 from rt.
template <bool data>
[[gnu::always_inline]] inline void cop2_to(uint32_t w, uint32_t value) {
    const uint32_t rt = mips_rt(w), rd = mips_rd(w);
    PGXPValue& dst = data ? s.gte[rd] : s.gtc[rd];
    Scalar& ds = data ? s.gte_s[rd] : s.gtc_s[rd];
    if (data || s.cpu_mode) {
        if (rt != 0 && live(s.gpr[rt]))
            take(dst, s.gpr[rt], value);
        else
            put(dst, Coords{}, value);
    } else {
        untracked(dst, value);
    }
    const int32_t sv = static_cast<int32_t>(value);
    const bool scalar_ok = s.cpu_mode && rt != 0 && scalar_live(s.gpr_s[rt], value) &&
                           (!data || (rd >= 8 && rd <= 11 && sv >= -32768 && sv <= 32767));
    if (scalar_ok)
        ds = s.gpr_s[rt];
    else
        kill_scalar(ds);
    if (data) mirror_sxy(rd);
}

void cop2(uint32_t w, uint32_t value, uint32_t address) {
    const uint32_t op = mips_op(w), rt = mips_rt(w);
    if (op == MIPS_OP_LWC2) {
        PGXPValue* m = mem_shadow(address);
        if (m && live(*m)) {
            touch(m);
            take(s.gte[rt], *m, value);
        } else {
            untracked(s.gte[rt], value);
        }
        kill_scalar(s.gte_s[rt]);
        mirror_sxy(rt);
        return;
    }
    if (op == MIPS_OP_SWC2) {
        PGXPValue* m = mem_shadow(address);
        if (!m) return;
        touch(m);
        PGXPValue& src = s.gte[rt];
        if (live(src)) {
            take(*m, src, value);
        } else {
            untracked(*m, value);
        }
        append_store(address, value, MIPS_OP_SWC2, static_cast<uint8_t>(rt), &src, m);
        return;
    }
    if (op != MIPS_OP_COP2) return;
    switch (mips_rs(w)) {
    case MIPS_COP_MF: return cop2_from<true>(w, value);
    case MIPS_COP_CF: return cop2_from<false>(w, value);
    case MIPS_COP_MT: return cop2_to<true>(w, value);
    case MIPS_COP_CT: return cop2_to<false>(w, value);
    default: return;
    }
}

void muldiv(uint32_t w, uint32_t hi, int32_t lo, int32_t a, int32_t b) {
    untracked(s.gpr[kHi], hi);
    untracked(s.gpr[kLo], static_cast<uint32_t>(lo));
    kill_scalar(s.gpr_s[kHi]);
    kill_scalar(s.gpr_s[kLo]);
    if (!s.cpu_mode) return;
    const uint32_t f = mips_funct(w);
    const bool unsigned_op = f == MIPS_FN_MULTU || f == MIPS_FN_DIVU;
    if (unsigned_op && (a < 0 || b < 0)) return;
    double sa = 0, sb = 0;
    const bool ka = operand_scalar(mips_rs(w), static_cast<uint32_t>(a), &sa);
    const bool kb = operand_scalar(mips_rt(w), static_cast<uint32_t>(b), &sb);
    if (!ka && !kb) return;
    if (!ka) sa = a;
    if (!kb) sb = b;
    if (f == MIPS_FN_MULT || f == MIPS_FN_MULTU) {
        if (static_cast<int64_t>(a) * b == static_cast<int64_t>(lo)) set_scalar(s.gpr_s[kLo], sa * sb, uint32_t(lo));
    } else if (b != 0 && !(a == INT32_MIN && b == -1)) {
        set_scalar(s.gpr_s[kLo], sa / sb, static_cast<uint32_t>(lo));
    }
}

void ck_save_registers() {
    std::memcpy(s.ck.gpr, s.gpr, sizeof s.gpr);
    std::memcpy(s.ck.gte, s.gte, sizeof s.gte);
    std::memcpy(s.ck.gtc, s.gtc, sizeof s.gtc);
    std::memcpy(s.ck.gpr_s, s.gpr_s, sizeof s.gpr_s);
    std::memcpy(s.ck.gte_s, s.gte_s, sizeof s.gte_s);
    std::memcpy(s.ck.gtc_s, s.gtc_s, sizeof s.gtc_s);
}

void ck_restore_registers() {
    std::memcpy(s.gpr, s.ck.gpr, sizeof s.gpr);
    std::memcpy(s.gte, s.ck.gte, sizeof s.gte);
    std::memcpy(s.gtc, s.ck.gtc, sizeof s.gtc);
    std::memcpy(s.gpr_s, s.ck.gpr_s, sizeof s.gpr_s);
    std::memcpy(s.gte_s, s.ck.gte_s, sizeof s.gte_s);
    std::memcpy(s.gtc_s, s.ck.gtc_s, sizeof s.gtc_s);
}

// The record of a word a capture may be taken from or restored onto: aligned, below KSEG2, in main RAM, the
// scratchpad or the used part of the mod GPU-DMA window.
PGXPValue* restorable(uint32_t address) {
    if ((address & 3u) || address >= 0xC0000000u) return nullptr;
    const uint32_t p = address & 0x1FFFFFFFu;
    const bool ram = (p & 0x1F800000u) == 0, scratch = p >= 0x1F800000u && p < 0x1F800400u;
    if (!ram && !scratch && !psx_mod_gpu_dma_memory_contains(address, 4)) return nullptr;
    return mem_shadow(address);
}

int restore_word(uint32_t address, uint32_t word, const PgxpWordCapture* r, bool relocated) {
    const Checkpoint& ck = s.ck;
    if (!r || ck.depth == 0 || ck.lossy || r->word != word || r->generation != ck.gen) return 0;
    PGXPValue* m = restorable(address);
    if (!m) return 0;
    if (relocated ? !restorable(r->address) : r->address != (address & 0x1FFFFFFFu)) return 0;
    touch(m);
    *m = {};
    if (!r->captured) return 1;
    m->x = r->x;
    m->y = r->y;
    m->z = r->z;
    m->flags = r->flags;
    std::memcpy(m->projection, r->projection, sizeof m->projection);
    m->value = word;
    m->generation = s.gen;
    return 1;
}

}  // namespace

template <AluRule R>
void alu_note(uint32_t w, uint32_t result, uint32_t a, uint32_t b) {
    if (g_pgxp_active) alu_rule<R>(w, result, a, b);
}
template void alu_note<AluRule::kLui>(uint32_t, uint32_t, uint32_t, uint32_t);
template void alu_note<AluRule::kAddImm>(uint32_t, uint32_t, uint32_t, uint32_t);
template void alu_note<AluRule::kLogicImm>(uint32_t, uint32_t, uint32_t, uint32_t);
template void alu_note<AluRule::kShift>(uint32_t, uint32_t, uint32_t, uint32_t);
template void alu_note<AluRule::kAdd>(uint32_t, uint32_t, uint32_t, uint32_t);
template void alu_note<AluRule::kOr>(uint32_t, uint32_t, uint32_t, uint32_t);
template void alu_note<AluRule::kLogic>(uint32_t, uint32_t, uint32_t, uint32_t);
template void alu_note<AluRule::kMoveFrom>(uint32_t, uint32_t, uint32_t, uint32_t);
template void alu_note<AluRule::kMoveTo>(uint32_t, uint32_t, uint32_t, uint32_t);
template void alu_note<AluRule::kOther>(uint32_t, uint32_t, uint32_t, uint32_t);

template <AluRule R>
void alu_note_full_rules(uint32_t w, uint32_t result, uint32_t a, uint32_t b) {
    if (g_pgxp_active) alu_rule<R, false>(w, result, a, b);
}
template void alu_note_full_rules<AluRule::kAddImm>(uint32_t, uint32_t, uint32_t, uint32_t);
template void alu_note_full_rules<AluRule::kAdd>(uint32_t, uint32_t, uint32_t, uint32_t);
PGXPValue* gpr_shadows() { return s.gpr; }
Scalar* gpr_scalars() { return s.gpr_s; }

template <uint32_t op>
void load_note(uint32_t w, uint32_t address, uint32_t value) {
    if (g_pgxp_active) load(op, w, address, value);
}
template <uint32_t op>
void store_note(uint32_t w, uint32_t address, uint32_t value) {
    if (g_pgxp_active) store(op, w, address, value);
}
#define PGXP_MEMORY_NOTE(note, op) template void note<op>(uint32_t, uint32_t, uint32_t);
PGXP_MEMORY_NOTE(load_note, MIPS_OP_LB) PGXP_MEMORY_NOTE(load_note, MIPS_OP_LBU) PGXP_MEMORY_NOTE(load_note, MIPS_OP_LH)
PGXP_MEMORY_NOTE(load_note, MIPS_OP_LHU) PGXP_MEMORY_NOTE(load_note, MIPS_OP_LW) PGXP_MEMORY_NOTE(load_note, MIPS_OP_LWL)
PGXP_MEMORY_NOTE(load_note, MIPS_OP_LWR) PGXP_MEMORY_NOTE(store_note, MIPS_OP_SB) PGXP_MEMORY_NOTE(store_note, MIPS_OP_SH)
PGXP_MEMORY_NOTE(store_note, MIPS_OP_SW) PGXP_MEMORY_NOTE(store_note, MIPS_OP_SWL) PGXP_MEMORY_NOTE(store_note, MIPS_OP_SWR)
#undef PGXP_MEMORY_NOTE

template <bool to, bool data>
void cop2_move_note(uint32_t w, uint32_t value) {
    if (!g_pgxp_active) return;
    if constexpr (to)
        cop2_to<data>(w, value);
    else
        cop2_from<data>(w, value);
}
template void cop2_move_note<false, false>(uint32_t, uint32_t);
template void cop2_move_note<false, true>(uint32_t, uint32_t);
template void cop2_move_note<true, false>(uint32_t, uint32_t);
template void cop2_move_note<true, true>(uint32_t, uint32_t);

uint32_t generation() { return s.gen; }
bool enabled() { return s.enabled != 0; }
bool live(const PGXPValue& v) { return v.generation != 0 && v.generation == s.gen; }
bool scalar_live(const Scalar& sc, uint32_t value) {
    return sc.generation != 0 && sc.generation == s.gen && sc.value == value;
}

void untracked(PGXPValue& v, uint32_t value) {
    v = {};
    v.value = value;
    v.generation = s.gen;
}

uint16_t reconciled_flags(uint16_t flags, uint32_t was, uint32_t value) {
    if (value != was) flags &= static_cast<uint16_t>(~(PGXP_PROJ_VALID | PGXP_UNCLAMPED));
    if ((flags & PGXP_X_VALID) && lo16(value) != lo16(was))
        flags &= static_cast<uint16_t>(~(PGXP_X_VALID | PGXP_Z_VALID | PGXP_X_RELAXED));
    if ((flags & PGXP_Y_VALID) && hi16(value) != hi16(was))
        flags &= static_cast<uint16_t>(~(PGXP_Y_VALID | PGXP_Z_VALID | PGXP_Y_RELAXED));
    return flags;
}

void reconcile(PGXPValue& v, uint32_t value) {
    v.flags = reconciled_flags(v.flags, v.value, value);
    v.value = value;
}

PGXPValue* mem_shadow(uint32_t address) {
    const uint32_t p = address & 0x1FFFFFFFu;
    if (p >= 0x1F800000u && p < 0x1F800400u) return &s.scratch[(p >> 2) & 0xFF];
    if (!s.ram) return nullptr;
    if ((p & 0x1F800000u) == 0) return &s.ram[(p & g_psx_ram_mask) >> 2];
    if (p >= 0x00800000u && p < 0x01000000u) return &s.ram[kModWindowBase + ((p - 0x00800000u) >> 2)];
    if (p >= 0x1F000000u && p < 0x1F100000u) return &s.ram[kModArenaBase + ((p - 0x1F000000u) >> 2)];
    return nullptr;
}

void touch(PGXPValue* rec) {
    Checkpoint& ck = s.ck;
    if (ck.depth == 0) return;
    if (ck.ram != s.ram || !ck.bits) {
        ck.lossy = true;
        return;
    }
    const uint32_t bit = rec >= s.scratch && rec < s.scratch + kScratchRecords
                             ? kRamRecords + static_cast<uint32_t>(rec - s.scratch)
                             : static_cast<uint32_t>(rec - s.ram);
    if (ck.bits[bit >> 3] & (1u << (bit & 7))) return;
    if (ck.n == ck.cap) {
        const uint32_t cap = ck.cap ? ck.cap * 2 : 65536;
        auto* grown = static_cast<LogEntry*>(std::realloc(ck.log, sizeof(LogEntry) * cap));
        if (!grown) {
            ck.lossy = true;
            return;
        }
        ck.log = grown;
        ck.cap = cap;
    }
    ck.bits[bit >> 3] |= static_cast<uint8_t>(1u << (bit & 7));
    ck.log[ck.n++] = {rec, bit, *rec};
}

PGXPValue* gte_data() { return s.gte; }
Scalar* gte_data_scalar() { return s.gte_s; }
PGXPValue* gte_ctrl() { return s.gtc; }
Scalar* gte_ctrl_scalar() { return s.gtc_s; }

void append_store(uint32_t address, uint32_t value, uint8_t opcode, uint8_t source_reg, const PGXPValue* src,
                  const PGXPValue* dest) {
    if (!s.ring) return;
    PgxpStoreRecord& r = s.ring[s.ring_seq % kStoreRingSize];
    r = {};
    r.sequence = s.ring_seq++;
    r.frame = s.trace_frame ? static_cast<uint32_t>(*s.trace_frame) : 0;
    r.pc = s.trace_pc ? *s.trace_pc : 0;
    r.address = address;
    r.value = value;
    r.opcode = opcode;
    r.source_reg = source_reg;
    r.source_live = src && live(*src);
    r.source_flags = src ? src->flags : 0;
    if (dest && live(*dest)) {
        // The coordinates read one at a time, as the store just wrote them: one read of both would wait on the host's
        // store forwarding.
        int32_t x = dest->x;
        asm("" : "+r"(x));
        r.dest_flags = dest->flags;
        r.dest_x = x;
        r.dest_y = dest->y;
    }
}

bool window_ok(int32_t p, uint16_t half, bool relaxed) {
    const int32_t n = static_cast<int16_t>(half);
    const int64_t d = static_cast<int64_t>(p) - static_cast<int64_t>(n) * 65536;
    if (relaxed) return d > -65536 && d < 131072;
    const bool eleven = n >= -1023 && n <= 1022 && ((half >> 11) & 3u) == (n < 0 ? 3u : 0u);
    if (s.preserve_projection && eleven) return d >= -0x3FFFF && d <= 0x4FFFF;
    return (p >> 16) == n;
}

bool tolerance_ok(int32_t p, int32_t native, bool relaxed) {
    if (s.tolerance < 0) return true;
    const double e = (static_cast<double>(p) - static_cast<double>(native) * 65536.0) / 65536.0;
    if (!relaxed) return std::fabs(e) <= s.tolerance;
    if (e >= 0 && e <= 1) return true;
    return e < 0 ? -e <= s.tolerance : e - 1 <= s.tolerance;
}

}  // namespace Vexlan::Pgxp

using namespace Vexlan::Pgxp;

int32_t g_pgxp_active = 0;

extern "C" {

void pgxp_reset(void) {
    std::free(s.ram);
    std::free(s.ring);
    std::free(s.ck.bits);
    std::free(s.ck.log);
    s = PgxpModule{};
    refresh_active();
}

void pgxp_set_enabled(int on) {
    const int want = on != 0;
    if (want && !allocate()) {
        s.enabled = 0;
        refresh_active();
        return;
    }
    if (want != s.enabled) {
        s.enabled = want;
        invalidate();
    }
    refresh_active();
}

int pgxp_enabled(void) { return s.enabled; }
int pgxp_active(void) { return g_pgxp_active; }
int pgxp_test_active(void) { return g_pgxp_active; }

void pgxp_set_cpu_mode(int on) { s.cpu_mode = on != 0; }
int pgxp_cpu_mode(void) { return s.cpu_mode; }

void pgxp_set_projection_tracking(int on) {
    if ((on != 0) == (s.projection_tracking != 0)) return;
    s.projection_tracking = on != 0;
    invalidate();
}
int pgxp_projection_tracking(void) { return s.projection_tracking; }

void pgxp_set_tolerance(float t) {
    s.tolerance = t;
}
float pgxp_tolerance(void) { return s.tolerance; }
void pgxp_set_position_fallback(int on) {
    s.position_fallback = on != 0;
}
int pgxp_position_fallback(void) { return s.position_fallback; }
void pgxp_set_preserve_projection(int on) { s.preserve_projection = on != 0; }
int pgxp_preserve_projection(void) { return s.preserve_projection; }
void pgxp_set_culling(int on) { s.culling = on != 0; }
int pgxp_culling(void) { return s.culling; }

void pgxp_mod_request(int on, int cpu, int cull) {
    s.mod_request = on != 0;
    s.mod_request_cpu = on && cpu;
    s.mod_request_cull = on && cull;
}

int pgxp_mod_requested(int* cpu_out, int* cull_out) {
    if (cpu_out) *cpu_out = s.mod_request_cpu;
    if (cull_out) *cull_out = s.mod_request_cull;
    return s.mod_request;
}

int pgxp_mod_request_take(int* cpu_out, int* cull_out) {
    const int on = pgxp_mod_requested(cpu_out, cull_out);
    pgxp_mod_request(0, 0, 0);
    return on;
}

uint32_t psx_pgxp_load(CPUState*, uint32_t w, uint32_t address, uint32_t value) {
    if (g_pgxp_active) load(mips_op(w), w, address, value);
    return value;
}

void psx_pgxp_store(CPUState*, uint32_t w, uint32_t address, int32_t value) {
    if (g_pgxp_active) store(mips_op(w), w, address, static_cast<uint32_t>(value));
}

void psx_pgxp_alu(CPUState*, uint32_t w, uint32_t result, uint32_t a, uint32_t b) {
    if (!g_pgxp_active) return;
    alu(w, result, a, b);
}

// The ALU hook of a word whose family the caller knew (rule_of()).
#define PGXP_ALU_FAMILY(name, rule) \
    void psx_pgxp_alu_##name(CPUState*, uint32_t w, uint32_t result, uint32_t a, uint32_t b) { \
        alu_note<AluRule::rule>(w, result, a, b); \
    }
PGXP_ALU_FAMILY(lui, kLui)
PGXP_ALU_FAMILY(addimm, kAddImm)
PGXP_ALU_FAMILY(logicimm, kLogicImm)
PGXP_ALU_FAMILY(shift, kShift)
PGXP_ALU_FAMILY(add, kAdd)
PGXP_ALU_FAMILY(or, kOr)
PGXP_ALU_FAMILY(logic, kLogic)
PGXP_ALU_FAMILY(movefrom, kMoveFrom)
PGXP_ALU_FAMILY(moveto, kMoveTo)
PGXP_ALU_FAMILY(other, kOther)
#undef PGXP_ALU_FAMILY

void psx_pgxp_muldiv(CPUState*, uint32_t w, uint32_t hi, int32_t lo, int32_t a, int32_t b) {
    if (!g_pgxp_active) return;
    muldiv(w, hi, lo, a, b);
}

void psx_pgxp_cop2(CPUState*, uint32_t w, uint32_t value, uint32_t address) {
    if (!g_pgxp_active) return;
    cop2(w, value, address);
}

void pgxp_invalidate_word(uint32_t address) {
    if (!s.enabled) return;
    kill_word(address);
}

void pgxp_invalidate_all(void) {
    invalidate();
}

int pgxp_capture_word_shadow(uint32_t address, uint32_t word, PgxpWordCapture* out) {
    if (!out) return 0;
    *out = {};
    out->address = address & 0x1FFFFFFFu;
    out->word = word;
    out->generation = s.gen;
    const PGXPValue* m = restorable(address);
    if (!m || !live(*m) || m->value != word) return 0;
    out->captured = 1;
    out->x = m->x;
    out->y = m->y;
    out->z = m->z;
    out->flags = m->flags;
    std::memcpy(out->projection, m->projection, sizeof out->projection);
    return 1;
}

int pgxp_restore_word_shadow(uint32_t address, uint32_t word, const PgxpWordCapture* record) {
    return restore_word(address, word, record, false);
}

int pgxp_restore_relocated_word_shadow(uint32_t address, uint32_t word, const PgxpWordCapture* record) {
    return restore_word(address, word, record, true);
}

void pgxp_suppress_begin(void) {
    s.suppress += 1;
    refresh_active();
}

void pgxp_suppress_end(void) {
    if (s.suppress == 0) return;
    s.suppress -= 1;
    if (s.suppress == 0 && s.deferred_invalidate) {
        s.deferred_invalidate = false;
        new_generation();
    }
    refresh_active();
}

void pgxp_checkpoint_begin(void) {
    Checkpoint& ck = s.ck;
    if (ck.depth++ > 0) return;
    if (!ck.bits) ck.bits = static_cast<uint8_t*>(std::calloc(kLogBits / 8, 1));
    ck.lossy = ck.bits == nullptr;
    ck.n = 0;
    ck_save_registers();
    ck.gen = s.gen;
    ck.suppress = s.suppress;
    ck.deferred = s.deferred_invalidate;
    ck.ram = s.ram;
}

void pgxp_checkpoint_rollback(void) {
    Checkpoint& ck = s.ck;
    if (ck.depth == 0) return;
    if (--ck.depth > 0) return;
    const bool same_store = ck.ram == s.ram;
    for (uint32_t i = ck.n; i-- > 0;) {
        const LogEntry& e = ck.log[i];
        if (same_store) *e.rec = e.before;
        ck.bits[e.bit >> 3] &= static_cast<uint8_t>(~(1u << (e.bit & 7)));
    }
    ck.n = 0;
    ck_restore_registers();
    s.gen = ck.gen;
    s.suppress = ck.suppress;
    s.deferred_invalidate = ck.deferred;
    if (ck.lossy || !same_store) {
        ck.lossy = false;
        invalidate();
    }
    refresh_active();
}

int pgxp_checkpoint_open(void) { return s.ck.depth > 0; }

int pgxp_projective_scope_begin(PgxpProjectiveScope* scope) {
    if (!scope || scope->open) return 0;
    scope->saved_enabled = s.enabled;
    scope->saved_cpu_mode = s.cpu_mode;
    if (!s.enabled) {
        pgxp_set_enabled(1);
        if (!s.enabled) return 0;
    }
    s.cpu_mode = 1;
    scope->open = 1;
    return 1;
}

void pgxp_projective_scope_end(PgxpProjectiveScope* scope) {
    if (!scope || !scope->open) return;
    s.cpu_mode = scope->saved_cpu_mode;
    if (!scope->saved_enabled) pgxp_set_enabled(0);
    scope->open = 0;
}

void pgxp_set_trace_sources(const uint32_t* pc, const uint64_t* frame) {
    s.trace_pc = pc;
    s.trace_frame = frame;
}

uint64_t pgxp_store_ring(const PgxpStoreRecord** ring_out, uint32_t* size_out) {
    if (ring_out) *ring_out = s.ring;
    if (size_out) *size_out = s.ring ? kStoreRingSize : 0;
    return s.ring ? s.ring_seq : 0;
}

int pgxp_debug_shadow(int kind, uint32_t key, int* live_out, uint32_t* value_out, uint32_t* flags_out, int32_t* x_out,
                      int32_t* y_out, uint32_t* z_out) {
    const PGXPValue* v = nullptr;
    if (kind == 0)
        v = mem_shadow(key);
    else if (kind == 1 && key < 34)
        v = &s.gpr[key];
    else if (kind == 2 && key < 32)
        v = &s.gte[key];
    if (!v) return 0;
    if (live_out) *live_out = live(*v);
    if (value_out) *value_out = v->value;
    if (flags_out) *flags_out = v->flags;
    if (x_out) *x_out = v->x;
    if (y_out) *y_out = v->y;
    if (z_out) *z_out = v->z;
    return 1;
}

int pgxp_debug_scalar(uint32_t reg, int* live_out, uint32_t* value_out, double* v_out) {
    if (reg >= 34) return 0;
    const Scalar& sc = s.gpr_s[reg];
    if (live_out) *live_out = scalar_live(sc, sc.value);
    if (value_out) *value_out = sc.value;
    if (v_out) *v_out = sc.v;
    return 1;
}

uint32_t pgxp_test_generation(void) { return s.gen; }
void pgxp_test_set_generation(uint32_t g) { s.gen = g; }
int pgxp_test_suppress_depth(void) { return s.suppress; }

}  // extern "C"
