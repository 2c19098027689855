// Geometry engine: register file rules, the working record and the 22 commands.
//
// The registers live in CPUState (gte_data/gte_ctrl) in canonical form: every register the device holds in 16 bits
// is stored extended exactly as MFC2/CFC2 return it, so code reading the words directly sees the same values. A
// command unpacks the words into a GTEState, computes there, and packs the whole record back.
#include "runtime/cpu/gte/gte.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>
#if defined(__SSE2__) && defined(__x86_64__)
#include <emmintrin.h>
#endif

#include "runtime/cpu/gte/gte_fg_source.h"
#include "runtime/cpu/gte/gte_gpu_links.h"
#include "runtime/cpu/gte/gte_nclip.h"
#include "runtime/cpu/gte/gte_precision.h"
#include "runtime/cpu/gte/gte_projection.h"
#include "runtime/cpu/gte/gte_render_pose.h"
#include "runtime/cpu/gte/pgxp.h"
#include "runtime/cpu/gte/pgxp_gte.h"
#include "runtime/overlays/overlay_loader.h"
#include "runtime/psx_cycles.h"

GteProjectionCommandFn g_psx_projection_command = nullptr;

namespace Vexlan::GTE {
namespace {

// Data register numbers.
enum : uint8_t {
    kVXY0 = 0, kVZ0 = 1, kVXY1 = 2, kVZ1 = 3, kVXY2 = 4, kVZ2 = 5, kRGBC = 6, kOTZ = 7,
    kIR0 = 8, kIR1 = 9, kIR2 = 10, kIR3 = 11, kSXY0 = 12, kSXY1 = 13, kSXY2 = 14, kSXYP = 15,
    kSZ0 = 16, kSZ3 = 19, kRGB0 = 20, kRGB1 = 21, kRGB2 = 22, kRES1 = 23, kMAC0 = 24, kMAC1 = 25, kMAC3 = 27,
    kIRGB = 28, kORGB = 29, kLZCS = 30, kLZCR = 31,
};
// Control register numbers.
enum : uint8_t {
    kRT33 = 4, kTRX = 5, kL33 = 12, kRBK = 13, kLB3 = 20, kRFC = 21, kOFX = 24, kOFY = 25, kH = 26, kDQA = 27,
    kDQB = 28, kZSF3 = 29, kZSF4 = 30, kFLAG = 31,
};

constexpr uint32_t kFlagSign = 0x80000000u;
constexpr uint32_t kFlagOtz = 1u << 18;       // SZ3 or OTZ saturated
constexpr uint32_t kFlagDivide = 1u << 17;    // division overflow
constexpr uint32_t kFlagMac0Pos = 1u << 16;
constexpr uint32_t kFlagMac0Neg = 1u << 15;
constexpr uint32_t kFlagSx2 = 1u << 14;
constexpr uint32_t kFlagSy2 = 1u << 13;
constexpr uint32_t kFlagIr0 = 1u << 12;

constexpr int64_t kMac44Max = 0x7FFFFFFFFFFLL;
constexpr int64_t kMac44Min = -0x80000000000LL;

// The control words (FLAG aside) a command last unpacked, and the working record's fields they gave.
struct CtrlMemo {
    uint32_t words[31];
    unsigned char fields[offsetof(GTEState, ir) - offsetof(GTEState, rt)];
    bool valid;
};

// Whether the plain commands may run on the register words, as worked out at the change count `epoch`.
struct PlainGates {
    uint32_t epoch;    // 0: never worked out
    bool nclip;        // no geometry correction, a neutral render pose
    bool perspective;  // and a plain projection, no source map
};

// The engine's own module state.
struct GteModule {
    bool undefined_logged;
    uint32_t caller_site;          // guest return address (physical) of the running command's caller
    CtrlMemo ctrl_memo;
    PlainGates gates;
};
GteModule s_gte = {false, 0, {}, {}};
// Changes to what the gates read (gte_plain_gates_changed), counted from 1; the setters may run on other threads.
std::atomic<uint32_t> s_gate_changes{1};

// On while shadow verification replays guest code: no side effects.
bool replay_sandbox() { return gte_replay_sandbox_active() != 0; }

// Reciprocal table of the perspective division: entry i = max(0, (0x40000 / (i + 0x100) + 1) / 2 - 0x101).
struct DivTable {
    uint8_t entry[257];
};
constexpr DivTable build_div_table() {
    DivTable t{};
    for (int i = 0; i < 257; ++i) {
        int v = (0x40000 / (i + 0x100) + 1) / 2 - 0x101;
        t.entry[i] = static_cast<uint8_t>(v < 0 ? 0 : v);
    }
    return t;
}
constexpr DivTable s_gte_div_table = build_div_table();

inline uint32_t sext16(uint32_t v) { return static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(v))); }
inline uint32_t zext16(uint32_t v) { return v & 0xFFFFu; }
inline int64_t wrap44(int64_t v) { return static_cast<int64_t>(static_cast<uint64_t>(v) << 20) >> 20; }

inline bool is_sext_ctrl(uint8_t reg) {
    return reg == kRT33 || reg == kL33 || reg == kLB3 || reg == kH || reg == kDQA || reg == kZSF3 || reg == kZSF4;
}

// IR1-IR3 as 5:5:5 colour: IR >> 7 limited to 0..31.
inline uint32_t colour_field(int16_t ir) {
    return static_cast<uint32_t>(std::min(std::max(ir >> 7, 0), 31));
}
inline uint32_t packed_colour(int16_t ir1, int16_t ir2, int16_t ir3) {
    return colour_field(ir1) | colour_field(ir2) << 5 | colour_field(ir3) << 10;
}
inline uint32_t packed_colour_words(const uint32_t* data) {
    return packed_colour(static_cast<int16_t>(data[kIR1]), static_cast<int16_t>(data[kIR2]),
                         static_cast<int16_t>(data[kIR3]));
}

// Leading-bit count of LZCS: 32 for 0 and -1.
inline uint32_t leading_bits(uint32_t value) {
    value ^= static_cast<uint32_t>(static_cast<int32_t>(value) >> 31);
    return static_cast<uint32_t>(__builtin_clzll(static_cast<uint64_t>(value) << 32 | 0xFFFFFFFFu));  // 0 gives 32
}

// ---- Register rules on the 64-word register file ----

// The control registers that hold a 16-bit signed value, sign-extended in their words.
void sext_ctrl_words(uint32_t* ctrl) {
    ctrl[kRT33] = sext16(ctrl[kRT33]);
    ctrl[kL33] = sext16(ctrl[kL33]);
    ctrl[kLB3] = sext16(ctrl[kLB3]);
    for (uint8_t r = kH; r <= kDQA; ++r) ctrl[r] = sext16(ctrl[r]);
    for (uint8_t r = kZSF3; r <= kZSF4; ++r) ctrl[r] = sext16(ctrl[r]);
}

// Every command but the perspective transforms and MVMVA starts here (and a restored machine), so it is kept short:
// IR0-IR3 and SZ0-SZ3 a vector each where the host has one, and IRGB from the extended IR words in the same vector.
void canonicalize_words(uint32_t* data, uint32_t* ctrl) {
    data[kVZ0] = sext16(data[kVZ0]);
    data[kVZ1] = sext16(data[kVZ1]);
    data[kVZ2] = sext16(data[kVZ2]);
    data[kOTZ] = zext16(data[kOTZ]);
#if defined(__SSE2__) && defined(__x86_64__)
    auto* ir_words = reinterpret_cast<__m128i*>(data + kIR0);
    auto* sz_words = reinterpret_cast<__m128i*>(data + kSZ0);
    const __m128i ir = _mm_srai_epi32(_mm_slli_epi32(_mm_loadu_si128(ir_words), 16), 16);
    _mm_storeu_si128(ir_words, ir);
    _mm_storeu_si128(sz_words, _mm_and_si128(_mm_loadu_si128(sz_words), _mm_set1_epi32(0xFFFF)));
    const __m128i zero = _mm_setzero_si128();
    const __m128i fields =
        _mm_min_epi16(_mm_max_epi16(_mm_packs_epi32(_mm_srai_epi32(ir, 7), zero), zero), _mm_set1_epi16(31));
    // 16-bit lanes: IR0-IR3's fields. One multiply-add puts IR1's field in lane 0 and IR2's and IR3's, shifted into
    // place, in lane 1; their sum is IRGB.
    const __m128i sums = _mm_madd_epi16(fields, _mm_setr_epi16(0, 1, 32, 1024, 0, 0, 0, 0));
    const __m128i irgb = _mm_add_epi32(sums, _mm_srli_epi64(sums, 32));
    data[kIRGB] = data[kORGB] = static_cast<uint32_t>(_mm_cvtsi128_si32(irgb));
#else
    for (uint8_t r = kIR0; r <= kIR3; ++r) data[r] = sext16(data[r]);
    for (uint8_t r = kSZ0; r <= kSZ3; ++r) data[r] = zext16(data[r]);
    data[kIRGB] = data[kORGB] = packed_colour_words(data);
#endif
    data[kSXYP] = data[kSXY2];
    data[kLZCR] = leading_bits(data[kLZCS]);
    sext_ctrl_words(ctrl);
}

// The same for a perspective transform, which rewrites IR0-IR3, SZ0-SZ3 (the ones it moves up zero-extended),
// SXYP and IRGB/ORGB itself.
void canonicalize_perspective_inputs(uint32_t* data, uint32_t* ctrl) {
    data[kVZ0] = sext16(data[kVZ0]);
    data[kVZ1] = sext16(data[kVZ1]);
    data[kVZ2] = sext16(data[kVZ2]);
    data[kOTZ] = zext16(data[kOTZ]);
    data[kLZCR] = leading_bits(data[kLZCS]);
    sext_ctrl_words(ctrl);
}

// The same for MVMVA, which rewrites IR1-IR3 and IRGB/ORGB.
void canonicalize_inputs(uint32_t* data, uint32_t* ctrl) {
    canonicalize_perspective_inputs(data, ctrl);
    data[kIR0] = sext16(data[kIR0]);
    for (uint8_t r = kSZ0; r <= kSZ3; ++r) data[r] = zext16(data[r]);
    data[kSXYP] = data[kSXY2];
}

// The register groups of gte.h, as the register numbers name them.
static_assert(GTE_DATA_READ_AS_STORED == (0x55u | 7u << kSXY0 | 0xFFu << kRGB0 | 1u << kLZCS));
static_assert(GTE_DATA_READ_SIGNED == (1u << kVZ0 | 1u << kVZ1 | 1u << kVZ2 | 0xFu << kIR0));
static_assert(GTE_DATA_READ_UNSIGNED == (1u << kOTZ | 0xFu << kSZ0));

uint32_t read_data_word(const uint32_t* data, uint8_t reg) {
    if (reg > 31) return 0;
    const uint32_t bit = 1u << reg;
    if (GTE_DATA_READ_AS_STORED & bit) return data[reg];
    if (GTE_DATA_READ_UNSIGNED & bit) return zext16(data[reg]);
    if (GTE_DATA_READ_SIGNED & bit) return sext16(data[reg]);
    switch (reg) {
    case kSXYP: return data[kSXY2];
    case kIRGB: case kORGB: return packed_colour_words(data);
    case kLZCR: return leading_bits(data[kLZCS]);
    default: return data[reg];
    }
}

// Returns true when the write reached the screen-XY FIFO (the precision shadows follow it).
bool write_data_word(uint32_t* data, uint8_t reg, uint32_t value) {
    switch (reg) {
    case kVZ0: case kVZ1: case kVZ2: case kIR0:
        data[reg] = sext16(value);
        return false;
    case kIR1: case kIR2: case kIR3:
        data[reg] = sext16(value);
        data[kIRGB] = data[kORGB] = packed_colour_words(data);
        return false;
    case kOTZ: case kSZ0: case kSZ0 + 1: case kSZ0 + 2: case kSZ3:
        data[reg] = zext16(value);
        return false;
    case kSXY0:
    case kSXY1:
        data[reg] = value;
        return true;
    case kSXY2:
        data[kSXY2] = data[kSXYP] = value;
        return true;
    case kSXYP:
        data[kSXY0] = data[kSXY1];
        data[kSXY1] = data[kSXY2];
        data[kSXY2] = data[kSXYP] = value;
        return true;
    case kIRGB:
        data[kIR1] = (value & 0x1Fu) << 7;
        data[kIR2] = ((value >> 5) & 0x1Fu) << 7;
        data[kIR3] = ((value >> 10) & 0x1Fu) << 7;
        data[kIRGB] = data[kORGB] = value & 0x7FFFu;
        return false;
    case kORGB:  // read only: the value is dropped
        data[kIRGB] = data[kORGB] = packed_colour_words(data);
        return false;
    case kLZCS:
        data[kLZCS] = value;
        data[kLZCR] = leading_bits(value);
        return false;
    case kLZCR:  // read only
        data[kLZCR] = leading_bits(data[kLZCS]);
        return false;
    default:
        data[reg] = value;
        return false;
    }
}

uint32_t read_ctrl_word(const uint32_t* ctrl, uint8_t reg) {
    if (reg > 31) return 0;
    return is_sext_ctrl(reg) ? sext16(ctrl[reg]) : ctrl[reg];
}

// FLAG as the register holds it: bits 0-11 read 0, and bit 31 is the OR of the error bits. Every way into the
// register (CTC2, and every command through pack) goes through here, so no command can leave bit 31 stale.
uint32_t flag_word(uint32_t bits) {
    uint32_t flag = bits & GTE_FLAG_WRITABLE_MASK;
    return (flag & GTE_FLAG_ERROR_MASK) ? flag | kFlagSign : flag;
}

void write_ctrl_word(uint32_t* ctrl, uint8_t reg, uint32_t value) {
    if (is_sext_ctrl(reg)) ctrl[reg] = sext16(value);
    else if (reg == kFLAG) ctrl[reg] = flag_word(value);
    else ctrl[reg] = value;
}

// ---- Working record <-> register words ----

inline void unpack_pair(uint32_t word, int16_t& lo, int16_t& hi) {
    lo = static_cast<int16_t>(word);
    hi = static_cast<int16_t>(word >> 16);
}
inline uint32_t pack_pair(int16_t lo, int16_t hi) {
    return static_cast<uint16_t>(lo) | static_cast<uint32_t>(static_cast<uint16_t>(hi)) << 16;
}
// A 3x3 matrix of 16-bit elements in five words: pairs row-major, the last element alone.
inline void unpack_matrix(const uint32_t* w, int16_t (*m)[3]) {
    int16_t* e = &m[0][0];
    for (int i = 0; i < 4; ++i) unpack_pair(w[i], e[2 * i], e[2 * i + 1]);
    e[8] = static_cast<int16_t>(w[4]);
}
inline void pack_matrix(const int16_t (*m)[3], uint32_t* w) {
    const int16_t* e = &m[0][0];
    for (int i = 0; i < 4; ++i) w[i] = pack_pair(e[2 * i], e[2 * i + 1]);
    w[4] = sext16(static_cast<uint16_t>(e[8]));
}

void unpack_data(const uint32_t* data, GTEState* s) {
    for (int i = 0; i < 3; ++i) {
        unpack_pair(data[2 * i], s->v[i][0], s->v[i][1]);
        s->v[i][2] = static_cast<int16_t>(data[2 * i + 1]);
    }
    s->sxy[0] = data[kSXY0];
    s->sxy[1] = data[kSXY1];
    s->sxy[2] = s->sxy[3] = data[kSXY2];
    for (int i = 0; i < 4; ++i) s->sz[i] = static_cast<uint16_t>(data[kSZ0 + i]);
    s->rgbc = data[kRGBC];
    for (int i = 0; i < 3; ++i) s->rgb[i] = data[kRGB0 + i];
    s->res1 = data[kRES1];
    for (int i = 0; i < 4; ++i) {
        s->ir[i] = static_cast<int16_t>(data[kIR0 + i]);
        s->mac[i] = static_cast<int32_t>(data[kMAC0 + i]);
    }
    s->otz = static_cast<uint16_t>(data[kOTZ]);
    s->lzcs = data[kLZCS];
    s->lzcr = leading_bits(s->lzcs);
}

void unpack_ctrl(const uint32_t* ctrl, GTEState* s) {
    unpack_matrix(ctrl + 0, s->rt);
    unpack_matrix(ctrl + 8, s->llm);
    unpack_matrix(ctrl + 16, s->lcm);
    for (int i = 0; i < 3; ++i) {
        s->tr[i] = static_cast<int32_t>(ctrl[kTRX + i]);
        s->bk[i] = static_cast<int32_t>(ctrl[kRBK + i]);
        s->fc[i] = static_cast<int32_t>(ctrl[kRFC + i]);
    }
    s->ofx = static_cast<int32_t>(ctrl[kOFX]);
    s->ofy = static_cast<int32_t>(ctrl[kOFY]);
    s->h = static_cast<uint16_t>(ctrl[kH]);
    s->dqa = static_cast<int16_t>(ctrl[kDQA]);
    s->dqb = static_cast<int32_t>(ctrl[kDQB]);
    s->zsf3 = static_cast<int16_t>(ctrl[kZSF3]);
    s->zsf4 = static_cast<int16_t>(ctrl[kZSF4]);
    s->flag = ctrl[kFLAG] & GTE_FLAG_WRITABLE_MASK;
}

void unpack(const uint32_t* data, const uint32_t* ctrl, GTEState* s) {
    unpack_data(data, s);
    unpack_ctrl(ctrl, s);
}

// The control registers' fields of the working record (rotation to ZSF4, side by side), as unpack_ctrl() fills them.
constexpr size_t kCtrlFieldsAt = offsetof(GTEState, rt);
static_assert(offsetof(GTEState, zsf4) + sizeof(int16_t) <= offsetof(GTEState, ir) &&
                  offsetof(GTEState, flag) >= offsetof(GTEState, ir),
              "the control registers' fields lie side by side, before IR0");

// unpack_ctrl() for a command: the matrices and vectors change far less often than commands run, so the fields
// unpacked last are kept with the words they came from (all but FLAG) and copied while the words are the same.
void unpack_command_ctrl(const uint32_t* ctrl, GTEState* s) {
    CtrlMemo& memo = s_gte.ctrl_memo;
    if (!memo.valid || std::memcmp(memo.words, ctrl, sizeof memo.words) != 0) {
        unpack_ctrl(ctrl, s);
        std::memcpy(memo.words, ctrl, sizeof memo.words);
        std::memcpy(memo.fields, reinterpret_cast<const unsigned char*>(s) + kCtrlFieldsAt, sizeof memo.fields);
        memo.valid = true;
        return;
    }
    std::memcpy(reinterpret_cast<unsigned char*>(s) + kCtrlFieldsAt, memo.fields, sizeof memo.fields);
    s->flag = ctrl[kFLAG] & GTE_FLAG_WRITABLE_MASK;
}

void pack_data(const GTEState* s, uint32_t* data) {
    for (int i = 0; i < 3; ++i) {
        data[2 * i] = pack_pair(s->v[i][0], s->v[i][1]);
        data[2 * i + 1] = sext16(static_cast<uint16_t>(s->v[i][2]));
    }
    data[kRGBC] = s->rgbc;
    data[kOTZ] = s->otz;
    for (int i = 0; i < 4; ++i) {
        data[kIR0 + i] = sext16(static_cast<uint16_t>(s->ir[i]));
        data[kSZ0 + i] = s->sz[i];
        data[kMAC0 + i] = static_cast<uint32_t>(s->mac[i]);
    }
    data[kSXY0] = s->sxy[0];
    data[kSXY1] = s->sxy[1];
    data[kSXY2] = data[kSXYP] = s->sxy[2];
    for (int i = 0; i < 3; ++i) data[kRGB0 + i] = s->rgb[i];
    data[kRES1] = s->res1;
    data[kIRGB] = data[kORGB] = packed_colour(s->ir[1], s->ir[2], s->ir[3]);
    data[kLZCS] = s->lzcs;
    data[kLZCR] = leading_bits(s->lzcs);
}

void pack(const GTEState* s, uint32_t* data, uint32_t* ctrl) {
    pack_data(s, data);
    pack_matrix(s->rt, ctrl + 0);
    pack_matrix(s->llm, ctrl + 8);
    pack_matrix(s->lcm, ctrl + 16);
    for (int i = 0; i < 3; ++i) {
        ctrl[kTRX + i] = static_cast<uint32_t>(s->tr[i]);
        ctrl[kRBK + i] = static_cast<uint32_t>(s->bk[i]);
        ctrl[kRFC + i] = static_cast<uint32_t>(s->fc[i]);
    }
    ctrl[kOFX] = static_cast<uint32_t>(s->ofx);
    ctrl[kOFY] = static_cast<uint32_t>(s->ofy);
    ctrl[kH] = sext16(s->h);
    ctrl[kDQA] = sext16(static_cast<uint16_t>(s->dqa));
    ctrl[kDQB] = static_cast<uint32_t>(s->dqb);
    ctrl[kZSF3] = sext16(static_cast<uint16_t>(s->zsf3));
    ctrl[kZSF4] = sext16(static_cast<uint16_t>(s->zsf4));
    ctrl[kFLAG] = flag_word(s->flag);
}

// What pack() leaves in the control words after a command, which reads them and writes only FLAG: unpack() and
// pack() give every other word back unchanged but the seven 16-bit signed ones, which come back sign-extended.
void pack_command_ctrl(const GTEState* s, uint32_t* ctrl) {
    sext_ctrl_words(ctrl);
    ctrl[kFLAG] = flag_word(s->flag);
}

// ---- Arithmetic helpers ----

// Fields of the command word that every arithmetic step needs.
struct Mode {
    int sh;      // 12 with sf, else 0
    int32_t lo;  // lower IR1-IR3 bound: 0 with lm, else -0x8000
};
inline Mode mode_of(uint32_t command) {
    return Mode{GTE_CMD_SF(command) ? 12 : 0, GTE_CMD_LM(command) ? 0 : -0x8000};
}

// FLAG bits of MAC i (1..3) and IR i (1..3) and the colour FIFO channel i (1..3).
inline uint32_t mac_pos_bit(int i) { return 1u << (31 - i); }
inline uint32_t mac_neg_bit(int i) { return 1u << (28 - i); }
inline uint32_t ir_bit(int i) { return 1u << (25 - i); }
inline uint32_t colour_bit(int i) { return 1u << (22 - i); }

// One addition of a 44-bit accumulation: overflow bits of MAC i, then the sum wraps to 44 bits.
// The helpers on a bare FLAG word set their bits without branches; the plain commands keep FLAG in a register.
inline int64_t mac44(uint32_t& flag, int i, int64_t r) {
    flag |= (r > kMac44Max ? mac_pos_bit(i) : 0u) | (r < kMac44Min ? mac_neg_bit(i) : 0u);
    return wrap44(r);
}
inline int64_t guarded_add(GTEState* s, int i, int64_t sum, int64_t term) { return mac44(s->flag, i, sum + term); }

inline int16_t sat_ir(uint32_t& flag, int i, int32_t x, int32_t lo) {
    const int32_t c = x < lo ? lo : (x > 0x7FFF ? 0x7FFF : x);
    flag |= c != x ? ir_bit(i) : 0u;
    return static_cast<int16_t>(c);
}
inline int16_t sat_ir(GTEState* s, int i, int32_t x, int32_t lo) { return sat_ir(s->flag, i, x, lo); }

// MACi <- sum >> sh (32 bits), IRi <- sat(MACi).
inline void set_mac_ir(GTEState* s, int i, int64_t sum, const Mode& m) {
    s->mac[i] = static_cast<int32_t>(sum >> m.sh);
    s->ir[i] = sat_ir(s, i, s->mac[i], m.lo);
}

inline uint32_t colour_byte(GTEState* s, int i) {
    int32_t c = s->mac[i] >> 4;
    if (c < 0) {
        s->flag |= colour_bit(i);
        return 0;
    }
    if (c > 255) {
        s->flag |= colour_bit(i);
        return 255;
    }
    return static_cast<uint32_t>(c);
}

inline uint32_t rgbc_byte(const GTEState* s, int i) { return (s->rgbc >> (8 * i)) & 0xFFu; }

// Matrix row times a vector of 16-bit values, accumulated onto a 44-bit sum with overflow checks.
inline int64_t guarded_row(GTEState* s, int i, int64_t sum, const int16_t* row, int32_t x, int32_t y, int32_t z) {
    sum = guarded_add(s, i, sum, static_cast<int64_t>(row[0]) * x);
    sum = guarded_add(s, i, sum, static_cast<int64_t>(row[1]) * y);
    return guarded_add(s, i, sum, static_cast<int64_t>(row[2]) * z);
}

// Perspective division H / SZ3 by the device's unsigned Newton-Raphson method, once H < 2 * SZ3 is known (so SZ3 is
// not 0).
inline uint32_t divide_in_range(uint32_t h, uint32_t sz3) {
    int shift = __builtin_clz(sz3) - 16;
    uint64_t z = static_cast<uint64_t>(sz3) << shift;
    uint64_t n = static_cast<uint64_t>(h) << shift;
    uint64_t u = s_gte_div_table.entry[((z & 0x7FFF) + 0x40) >> 7] + 0x101u;
    uint64_t d = (0x2000080u - z * u) >> 8;
    d = (0x80u + d * u) >> 8;
    uint64_t q = (n * d + 0x8000u) >> 16;
    return q > 0x1FFFF ? 0x1FFFFu : static_cast<uint32_t>(q);
}
// The division with its overflow: 0x1FFFF and the overflow bit when H >= 2 * SZ3.
inline uint32_t divide(uint32_t& flag, uint32_t h, uint32_t sz3) {
    if (h >= 2 * sz3) {
        flag |= kFlagDivide;
        return 0x1FFFF;
    }
    return divide_in_range(h, sz3);
}

inline int32_t clamp_screen(uint32_t& flag, int64_t v, uint32_t bit) {
    const int64_t x = v >> 16, c = x < -0x400 ? -0x400 : (x > 0x3FF ? 0x3FF : x);
    flag |= c != x ? bit : 0u;
    return static_cast<int32_t>(c);
}

inline void check_mac0(uint32_t& flag, int64_t v) {
    flag |= (v > 0x7FFFFFFFLL ? kFlagMac0Pos : 0u) | (v < -0x80000000LL ? kFlagMac0Neg : 0u);
}
inline void check_mac0(GTEState* s, int64_t v) { check_mac0(s->flag, v); }

// OTZ of an average depth sum (MAC0). A sum beyond 32 bits lies beyond 0..0xFFFF after the shift too.
inline uint16_t average_z(uint32_t& flag, int64_t p) {
    check_mac0(flag, p);
    const int64_t v = p >> 12, c = v < 0 ? 0 : (v > 0xFFFF ? 0xFFFF : v);
    flag |= c != v ? kFlagOtz : 0u;
    return static_cast<uint16_t>(c);
}
void average_z(GTEState* s, int64_t p) {
    s->mac[0] = static_cast<int32_t>(p);
    s->otz = average_z(s->flag, p);
}

// SZ3 from a projected vertex's unshifted depth (MAC3 sum >> 12), and the IR3 flag the device takes from it whatever
// sf and lm say.
inline uint16_t depth_sz3(uint32_t& flag, int64_t depth) {
    const int64_t c = depth < 0 ? 0 : (depth > 0xFFFF ? 0xFFFF : depth);
    flag |= (depth < -0x8000 || depth > 0x7FFF ? ir_bit(3) : 0u) | (c != depth ? kFlagOtz : 0u);
    return static_cast<uint16_t>(c);
}

// IR0 of the depth cue after a perspective transform (MAC0 = DQB + DQA * quotient).
inline int16_t depth_cue_ir0(uint32_t& flag, int64_t mac0) {
    check_mac0(flag, mac0);
    const int64_t v = mac0 >> 12, c = v < 0 ? 0 : (v > 0x1000 ? 0x1000 : v);
    flag |= c != v ? kFlagIr0 : 0u;
    return static_cast<int16_t>(c);
}

typedef void (*CommandFn)(GTEState*, uint32_t);

}  // namespace

// ---- Public register moves on a working record ----

uint32_t gte_leading_bits(uint32_t value) { return leading_bits(value); }

const uint8_t* gte_div_table() { return s_gte_div_table.entry; }

void gte_plain_gates_changed() { s_gate_changes.fetch_add(1, std::memory_order_release); }

uint32_t gte_mfc2(GTEState* s, uint8_t reg) {
    if (reg > 31) return 0;
    if (reg == kSXYP) return s->sxy[3];
    uint32_t data[32];
    pack_data(s, data);
    return read_data_word(data, reg);
}

void gte_mtc2(GTEState* s, uint8_t reg, uint32_t value) {
    if (reg > 31 || reg == kORGB || reg == kLZCR) return;
    uint32_t data[32], ctrl[32];
    pack(s, data, ctrl);
    write_data_word(data, reg, value);
    unpack(data, ctrl, s);
}

uint32_t gte_cfc2(GTEState* s, uint8_t reg) {
    uint32_t data[32], ctrl[32];
    pack(s, data, ctrl);
    return read_ctrl_word(ctrl, reg);
}

void gte_ctc2(GTEState* s, uint8_t reg, uint32_t value) {
    if (reg > 31) return;
    uint32_t data[32], ctrl[32];
    pack(s, data, ctrl);
    write_ctrl_word(ctrl, reg, value);
    unpack(data, ctrl, s);
}

// ---- Shared steps ----

void light_transform(GTEState* s, int vertex, uint32_t command) {
    Mode m = mode_of(command);
    const int16_t* v = s->v[vertex];
    for (int i = 0; i < 3; ++i) {
        const int16_t* row = s->llm[i];
        int64_t sum = static_cast<int64_t>(row[0]) * v[0] + static_cast<int64_t>(row[1]) * v[1] +
                      static_cast<int64_t>(row[2]) * v[2];
        set_mac_ir(s, i + 1, wrap44(sum), m);
    }
}

void light_color(GTEState* s, uint32_t command) {
    Mode m = mode_of(command);
    int32_t ir1 = s->ir[1], ir2 = s->ir[2], ir3 = s->ir[3];
    for (int i = 0; i < 3; ++i) {
        int64_t sum = guarded_row(s, i + 1, static_cast<int64_t>(s->bk[i]) * 0x1000, s->lcm[i], ir1, ir2, ir3);
        set_mac_ir(s, i + 1, sum, m);
    }
}

void color_multiply(GTEState* s, uint32_t command) {
    Mode m = mode_of(command);
    for (int i = 0; i < 3; ++i) {
        int64_t sum = (static_cast<int64_t>(rgbc_byte(s, i)) * s->ir[i + 1]) << 4;
        set_mac_ir(s, i + 1, sum, m);
    }
}

void depth_cue_from_mac(GTEState* s, int64_t m1, int64_t m2, int64_t m3, uint32_t command) {
    Mode m = mode_of(command);
    const int64_t src[3] = {m1, m2, m3};
    for (int i = 0; i < 3; ++i) {
        int64_t t = guarded_add(s, i + 1, static_cast<int64_t>(s->fc[i]) * 0x1000, -src[i]);
        s->mac[i + 1] = static_cast<int32_t>(t >> m.sh);
        s->ir[i + 1] = sat_ir(s, i + 1, s->mac[i + 1], -0x8000);
    }
    for (int i = 0; i < 3; ++i) {
        int64_t sum = wrap44(src[i] + static_cast<int64_t>(s->ir[i + 1]) * s->ir[0]);
        set_mac_ir(s, i + 1, sum, m);
    }
}

void push_rgb_from_mac(GTEState* s) {
    uint32_t r = colour_byte(s, 1), g = colour_byte(s, 2), b = colour_byte(s, 3);
    s->rgb[0] = s->rgb[1];
    s->rgb[1] = s->rgb[2];
    s->rgb[2] = (s->rgbc & 0xFF000000u) | b << 16 | g << 8 | r;
}

// Depth cue of R·IR1, G·IR2, B·IR3 (<< 4): the tail of NCDS, CDP and DCPL.
static void depth_cue_colour_times_ir(GTEState* s, uint32_t command) {
    depth_cue_from_mac(s, (static_cast<int64_t>(rgbc_byte(s, 0)) * s->ir[1]) << 4,
                       (static_cast<int64_t>(rgbc_byte(s, 1)) * s->ir[2]) << 4,
                       (static_cast<int64_t>(rgbc_byte(s, 2)) * s->ir[3]) << 4, command);
}

// ---- Perspective transform ----

// The precision shadows take the 16.16 position before it was cut to whole pixels (x, y: offset included), and
// the geometry-correction cache remembers it for the integer position pushed. A vertex the render pose reprojected
// hands over the pose's own position: the precise projection and the projection record would describe the native
// camera, not the pass's.
static void hand_off_precise(GTEState* s, const int64_t full[3], int shift, bool exact, bool reprojected, uint32_t h,
                             int32_t num, int32_t den, int64_t x, int64_t y, int32_t sx, int32_t sy) {
    auto limit = [](int64_t v) { return static_cast<int32_t>(v < -0x10000000 ? -0x10000000 : v > 0x0FFFFFFF ? 0x0FFFFFFF : v); };
    int32_t px = limit(x), py = limit(y);
    const uint32_t word = s->sxy[2];
    if (g_pgxp_active) {
        int unclamped = 0;
        if (!reprojected && pgxp_preserve_projection()) {
            int32_t qx, qy;
            const int r = pgxp_project_precise(full[0], full[1], full[2], shift, s->ir[1], s->ir[2], s->sz[3], h,
                                               s->ofx, s->ofy, num, den, &qx, &qy);
            if (r == 2 || (r == 1 && pgxp_ppp_accept(qx, qy, word))) {
                px = qx;
                py = qy;
                unclamped = r == 2;
            }
        }
        pgxp_gte_push_sxy(px, py, s->sz[3], word);
        if (unclamped) pgxp_gte_mark_unclamped(static_cast<uint32_t>(full[2] >> 12));
        if (!reprojected && exact && pgxp_projection_tracking()) {
            // The vertex in homogeneous form: x / z and y / z give the screen position at full precision, with the
            // widescreen or dome factor this vertex got on X.
            const double z = static_cast<double>(full[2] >> 12);
            const double k = static_cast<double>(num) / den;
            const float record[4] = {
                static_cast<float>(s->ofx * 0x1p-16 * z + static_cast<double>(s->mac[1]) * h * k),
                static_cast<float>(s->ofy * 0x1p-16 * z + static_cast<double>(s->mac[2]) * h),
                static_cast<float>(z), static_cast<float>(h * 0.5)};
            pgxp_gte_set_projection(record);
        }
    }
    if (!gte_precision_speculative_active()) gte_geometry_correction_record(sx, sy, x, y);
}

void gte_rtps_internal(GTEState* s, int vertex, bool last, uint32_t command) {
    Mode m = mode_of(command);
    const int16_t* v = s->v[vertex];
    // An extra render pass may look from elsewhere: the render pose turns or moves the camera-space result and may
    // replace the projection. With no pose installed all of it is off.
    const GteRenderPose* pose = gte_render_pose_current();
    const int32_t* view = gte_render_pose_view();
    const bool rotate = gte_render_pose_rotates() != 0;
    const bool reproject = pose->projection != 0;
    const bool projective = reproject && g_gte_gpu.projective_enabled();
    const bool precise_pose = projective && pose->float_mode != 0;
    const bool view_in_tr = !precise_pose && !rotate;
    int64_t full[3];
    for (int i = 0; i < 3; ++i) {
        const int16_t* row = s->rt[i];
        int64_t sum = (static_cast<int64_t>(s->tr[i]) + (view_in_tr ? view[i] : 0)) * 0x1000;
        sum = guarded_add(s, i + 1, sum, static_cast<int64_t>(row[0]) * v[0]);
        sum = guarded_add(s, i + 1, sum, static_cast<int64_t>(row[1]) * v[1]);
        // The last term is added unwrapped so that a render pose below turns the true sum; the console's wrap to
        // 44 bits follows the range check.
        sum += static_cast<int64_t>(row[2]) * v[2];
        full[i] = sum;
    }
    if (precise_pose) {
        const double* f = pose->float_rotation;
        const double* t = pose->float_translation;
        int64_t posed[3];
        for (int i = 0; i < 3; ++i)
            posed[i] = std::llround(((static_cast<double>(full[0]) * f[3 * i] + 4096.0 * t[i]) +
                                     static_cast<double>(full[1]) * f[3 * i + 1]) +
                                    static_cast<double>(full[2]) * f[3 * i + 2]);
        std::memcpy(full, posed, sizeof full);
    } else if (rotate) {
        const int32_t* r = pose->rotation;
        int64_t posed[3];
        for (int i = 0; i < 3; ++i)
            posed[i] = ((r[3 * i] * full[0] + r[3 * i + 1] * full[1] + r[3 * i + 2] * full[2]) >> 12) +
                       static_cast<int64_t>(view[i]) * 4096;
        std::memcpy(full, posed, sizeof full);
    }
    for (int i = 0; i < 3; ++i) {
        if (full[i] > kMac44Max) s->flag |= mac_pos_bit(i + 1);
        else if (full[i] < kMac44Min) s->flag |= mac_neg_bit(i + 1);
        // As the console, the depth sum wraps to 44 bits (a sum below the range gives a far SZ3); a turned pose
        // keeps its sums whole.
        if (!precise_pose && !rotate) full[i] = wrap44(full[i]);
        s->mac[i + 1] = static_cast<int32_t>(full[i] >> m.sh);
    }
    s->ir[1] = sat_ir(s, 1, s->mac[1], m.lo);
    s->ir[2] = sat_ir(s, 2, s->mac[2], m.lo);
    // The device flags IR3 from the unshifted depth (MAC3 sum >> 12) whatever sf and lm say.
    int32_t mac3 = s->mac[3];
    s->ir[3] = static_cast<int16_t>(mac3 < m.lo ? m.lo : (mac3 > 0x7FFF ? 0x7FFF : mac3));
    s->sz[0] = s->sz[1];
    s->sz[1] = s->sz[2];
    s->sz[2] = s->sz[3];
    s->sz[3] = depth_sz3(s->flag, full[2] >> 12);

    const bool plain = gte_projection_plain();
    const uint32_t h = plain ? s->h : gte_h_scaled(s->h);
    uint32_t q = divide(s->flag, h, s->sz[3]);
    int64_t px = static_cast<int64_t>(s->ir[1]) * q;
    int32_t num = 1, den = 1;
    if (!plain) {
        px = gte_ws_project_x(px, s->sz[3], replay_sandbox(), &num, &den);
        if (!replay_sandbox()) gte_ws_after_projection(s->sz[3], s->h, s->ofx, s->ofy);
    }
    int64_t x = static_cast<int64_t>(s->ofx) + px;
    int64_t y = static_cast<int64_t>(s->ofy) + static_cast<int64_t>(s->ir[2]) * q;
    const double h_scale = pose->reference_h ? static_cast<double>(h) / pose->reference_h : 1.0;
    const bool exact = m.sh == 12 && m.lo != 0;  // sf set, lm clear
    if (reproject && s->sz[3] != 0) {
        auto project = [&](int64_t p) {
            const int64_t r = p / s->sz[3];
            return pose->reference_h ? r * static_cast<int64_t>(h) / pose->reference_h : r;
        };
        x = static_cast<int64_t>(s->ofx) + pose->offset_x + project(static_cast<int64_t>(pose->focal_x) * s->ir[1]);
        y = static_cast<int64_t>(s->ofy) + pose->offset_y + project(static_cast<int64_t>(pose->focal_y) * s->ir[2]);
    }
    if (projective && full[2] > 4095 && exact) {
        const double z = static_cast<double>(full[2]);
        x = static_cast<int64_t>(s->ofx) + pose->offset_x +
            std::llround(static_cast<double>(pose->focal_x) * static_cast<double>(full[0]) / z * h_scale);
        y = static_cast<int64_t>(s->ofy) + pose->offset_y +
            std::llround(static_cast<double>(pose->focal_y) * static_cast<double>(full[1]) / z * h_scale);
    }
    check_mac0(s, x);
    check_mac0(s, y);
    int32_t sx = clamp_screen(s->flag, x, kFlagSx2);
    int32_t sy = clamp_screen(s->flag, y, kFlagSy2);
    s->sxy[0] = s->sxy[1];
    s->sxy[1] = s->sxy[2];
    s->sxy[2] = s->sxy[3] = static_cast<uint32_t>(sy) << 16 | (static_cast<uint32_t>(sx) & 0xFFFFu);
    g_gte_gpu.note_screen_xy(sx, sy);
    if (!replay_sandbox()) {
        hand_off_precise(s, full, m.sh, exact, reproject && s->sz[3] != 0, h, num, den, x, y, sx, sy);
        if (gte_fg_source_enabled()) gte_fg_source_note(s->sxy[2], s_gte.caller_site, v, s->rt, s->tr, h);
        if (projective && exact && pgxp_projection_tracking()) {
            // Where the pose put the vertex in homogeneous form, for the precision layer's projected positions.
            const double z = full[2] * 0x1p-12;
            const float record[4] = {
                static_cast<float>((static_cast<double>(pose->offset_x) + s->ofx) * 0x1p-16 * z +
                                   h_scale * (pose->focal_x * 0x1p-16) * (full[0] * 0x1p-12)),
                static_cast<float>((static_cast<double>(pose->offset_y) + s->ofy) * 0x1p-16 * z +
                                   h_scale * (pose->focal_y * 0x1p-16) * (full[1] * 0x1p-12)),
                static_cast<float>(z), 1.0f};
            pgxp_gte_set_projection(record);
        }
    }

    if (!last) return;
    int64_t mac0 = static_cast<int64_t>(s->dqb) + static_cast<int64_t>(s->dqa) * q;
    s->mac[0] = static_cast<int32_t>(mac0);
    s->ir[0] = depth_cue_ir0(s->flag, mac0);
}

void gte_rtps(GTEState* s, uint32_t command) {
    s->flag = 0;
    gte_rtps_internal(s, 0, true, command);
}

void gte_rtpt(GTEState* s, uint32_t command) {
    s->flag = 0;
    for (int i = 0; i < 3; ++i) gte_rtps_internal(s, i, i == 2, command);
}

// ---- Other commands ----

void gte_nclip(GTEState* s, uint32_t command) {
    s->flag = 0;
    int64_t sx[3], sy[3];
    for (int i = 0; i < 3; ++i) {
        sx[i] = static_cast<int16_t>(s->sxy[i]);
        sy[i] = static_cast<int16_t>(s->sxy[i] >> 16);
    }
    int64_t p = sx[0] * (sy[1] - sy[2]) + sx[1] * (sy[2] - sy[0]) + sx[2] * (sy[0] - sy[1]);
    check_mac0(s, p);
    s->mac[0] = static_cast<int32_t>(p);
}

void gte_op(GTEState* s, uint32_t command) {
    s->flag = 0;
    Mode m = mode_of(command);
    int64_t d1 = s->rt[0][0], d2 = s->rt[1][1], d3 = s->rt[2][2];
    int64_t ir1 = s->ir[1], ir2 = s->ir[2], ir3 = s->ir[3];
    set_mac_ir(s, 1, wrap44(ir3 * d2 - ir2 * d3), m);
    set_mac_ir(s, 2, wrap44(ir1 * d3 - ir3 * d1), m);
    set_mac_ir(s, 3, wrap44(ir2 * d1 - ir1 * d2), m);
}

void gte_dpcs(GTEState* s, uint32_t command) {
    s->flag = 0;
    depth_cue_from_mac(s, static_cast<int64_t>(rgbc_byte(s, 0)) << 16, static_cast<int64_t>(rgbc_byte(s, 1)) << 16,
                       static_cast<int64_t>(rgbc_byte(s, 2)) << 16, command);
    push_rgb_from_mac(s);
}

void gte_intpl(GTEState* s, uint32_t command) {
    s->flag = 0;
    depth_cue_from_mac(s, static_cast<int64_t>(s->ir[1]) << 12, static_cast<int64_t>(s->ir[2]) << 12,
                       static_cast<int64_t>(s->ir[3]) << 12, command);
    push_rgb_from_mac(s);
}

void gte_mvmva(GTEState* s, uint32_t command) {
    s->flag = 0;
    Mode m = mode_of(command);
    uint32_t mx = GTE_CMD_MX(command), vsel = GTE_CMD_V(command), cv = GTE_CMD_CV(command);

    int16_t mat[3][3];
    if (mx == 0) std::memcpy(mat, s->rt, sizeof mat);
    else if (mx == 1) std::memcpy(mat, s->llm, sizeof mat);
    else if (mx == 2) std::memcpy(mat, s->lcm, sizeof mat);
    else {
        // The reserved selector reads a garbage matrix built from R, IR0 and two rotation elements.
        int16_t r16 = static_cast<int16_t>(rgbc_byte(s, 0) << 4);
        const int16_t reserved[3][3] = {{static_cast<int16_t>(-r16), r16, s->ir[0]},
                                        {s->rt[0][2], s->rt[0][2], s->rt[0][2]},
                                        {s->rt[1][1], s->rt[1][1], s->rt[1][1]}};
        std::memcpy(mat, reserved, sizeof mat);
    }
    int16_t vec[3];
    if (vsel < 3) std::memcpy(vec, s->v[vsel], sizeof vec);
    else {
        vec[0] = s->ir[1];
        vec[1] = s->ir[2];
        vec[2] = s->ir[3];
    }
    int64_t tr[3] = {0, 0, 0};
    const int32_t* tsel = cv == 0 ? s->tr : (cv == 1 ? s->bk : (cv == 2 ? s->fc : nullptr));
    if (tsel)
        for (int i = 0; i < 3; ++i) tr[i] = static_cast<int64_t>(tsel[i]) * 0x1000;

    for (int i = 0; i < 3; ++i) {
        int64_t sum;
        if (cv == 2) {
            // Far-colour defect: the translation and the first column only raise flags; the result drops them.
            int64_t lost = guarded_add(s, i + 1, tr[i], static_cast<int64_t>(mat[i][0]) * vec[0]);
            sat_ir(s, i + 1, static_cast<int32_t>(lost >> m.sh), -0x8000);
            sum = guarded_add(s, i + 1, 0, static_cast<int64_t>(mat[i][1]) * vec[1]);
            sum = guarded_add(s, i + 1, sum, static_cast<int64_t>(mat[i][2]) * vec[2]);
        } else {
            sum = guarded_row(s, i + 1, tr[i], mat[i], vec[0], vec[1], vec[2]);
        }
        set_mac_ir(s, i + 1, sum, m);
    }

    if (!replay_sandbox()) {
        PGXPMvmva rec;
        rec.mx = static_cast<int32_t>(mx);
        rec.v = static_cast<int32_t>(vsel);
        rec.cv = static_cast<int32_t>(cv);
        rec.shift = m.sh;
        std::memcpy(rec.matrix, mat, sizeof rec.matrix);
        std::memcpy(rec.vector, vec, sizeof rec.vector);
        for (int i = 0; i < 3; ++i) {
            rec.translation[i] = tr[i];
            rec.mac[i] = s->mac[i + 1];
            rec.ir[i] = s->ir[i + 1];
        }
        rec.flag = flag_word(s->flag);
        pgxp_gte_mvmva(&rec);
    }
}

void gte_ncds_internal(GTEState* s, int vertex, uint32_t command) {
    light_transform(s, vertex, command);
    light_color(s, command);
    depth_cue_colour_times_ir(s, command);
    push_rgb_from_mac(s);
}

void gte_nccs_internal(GTEState* s, int vertex, uint32_t command) {
    light_transform(s, vertex, command);
    light_color(s, command);
    color_multiply(s, command);
    push_rgb_from_mac(s);
}

void gte_ncs_internal(GTEState* s, int vertex, uint32_t command) {
    light_transform(s, vertex, command);
    light_color(s, command);
    push_rgb_from_mac(s);
}

// A lighting command over the first `count` input vectors.
static void run_vertices(GTEState* s, uint32_t command, int count, void (*body)(GTEState*, int, uint32_t)) {
    s->flag = 0;
    for (int i = 0; i < count; ++i) body(s, i, command);
}

void gte_ncds(GTEState* s, uint32_t command) { run_vertices(s, command, 1, gte_ncds_internal); }

void gte_ncdt(GTEState* s, uint32_t command) { run_vertices(s, command, 3, gte_ncds_internal); }

void gte_cdp(GTEState* s, uint32_t command) {
    s->flag = 0;
    light_color(s, command);
    depth_cue_colour_times_ir(s, command);
    push_rgb_from_mac(s);
}

void gte_nccs(GTEState* s, uint32_t command) { run_vertices(s, command, 1, gte_nccs_internal); }

void gte_ncct(GTEState* s, uint32_t command) { run_vertices(s, command, 3, gte_nccs_internal); }

void gte_cc(GTEState* s, uint32_t command) {
    s->flag = 0;
    light_color(s, command);
    color_multiply(s, command);
    push_rgb_from_mac(s);
}

void gte_ncs(GTEState* s, uint32_t command) { run_vertices(s, command, 1, gte_ncs_internal); }

void gte_nct(GTEState* s, uint32_t command) { run_vertices(s, command, 3, gte_ncs_internal); }

void gte_sqr(GTEState* s, uint32_t command) {
    s->flag = 0;
    Mode m = mode_of(command);
    for (int i = 1; i <= 3; ++i) set_mac_ir(s, i, static_cast<int64_t>(s->ir[i]) * s->ir[i], m);
}

void gte_dpcl(GTEState* s, uint32_t command) {
    s->flag = 0;
    depth_cue_colour_times_ir(s, command);
    push_rgb_from_mac(s);
}

void gte_dpct(GTEState* s, uint32_t command) {
    s->flag = 0;
    for (int n = 0; n < 3; ++n) {
        // Each pass takes the colour at the head of the FIFO; the push moves the next one there.
        uint32_t c = s->rgb[0];
        depth_cue_from_mac(s, static_cast<int64_t>(c & 0xFF) << 16, static_cast<int64_t>((c >> 8) & 0xFF) << 16,
                           static_cast<int64_t>((c >> 16) & 0xFF) << 16, command);
        push_rgb_from_mac(s);
    }
}

void gte_avsz3(GTEState* s, uint32_t command) {
    s->flag = 0;
    average_z(s, static_cast<int64_t>(s->zsf3) * (s->sz[1] + s->sz[2] + s->sz[3]));
}

void gte_avsz4(GTEState* s, uint32_t command) {
    s->flag = 0;
    average_z(s, static_cast<int64_t>(s->zsf4) * (s->sz[0] + s->sz[1] + s->sz[2] + s->sz[3]));
}

void gte_gpf(GTEState* s, uint32_t command) {
    s->flag = 0;
    Mode m = mode_of(command);
    for (int i = 1; i <= 3; ++i) set_mac_ir(s, i, static_cast<int64_t>(s->ir[0]) * s->ir[i], m);
    push_rgb_from_mac(s);
}

void gte_gpl(GTEState* s, uint32_t command) {
    s->flag = 0;
    Mode m = mode_of(command);
    for (int i = 1; i <= 3; ++i) {
        int64_t sum = (static_cast<int64_t>(s->mac[i]) << m.sh) + static_cast<int64_t>(s->ir[0]) * s->ir[i];
        set_mac_ir(s, i, sum, m);
    }
    push_rgb_from_mac(s);
}

namespace {

constexpr CommandFn kCommands[64] = {
    nullptr,    gte_rtps,  nullptr,   nullptr,   nullptr,   nullptr,   gte_nclip,  nullptr,    // 0x00
    nullptr,    nullptr,   nullptr,   nullptr,   gte_op,    nullptr,   nullptr,    nullptr,    // 0x08
    gte_dpcs,   gte_intpl, gte_mvmva, gte_ncds,  gte_cdp,   nullptr,   gte_ncdt,   nullptr,    // 0x10
    nullptr,    nullptr,   nullptr,   gte_nccs,  gte_cc,    nullptr,   gte_ncs,    nullptr,    // 0x18
    gte_nct,    nullptr,   nullptr,   nullptr,   nullptr,   nullptr,   nullptr,    nullptr,    // 0x20
    gte_sqr,    gte_dpcl,  gte_dpct,  nullptr,   nullptr,   gte_avsz3, gte_avsz4,  nullptr,    // 0x28
    gte_rtpt,   nullptr,   nullptr,   nullptr,   nullptr,   nullptr,   nullptr,    nullptr,    // 0x30
    nullptr,    nullptr,   nullptr,   nullptr,   nullptr,   gte_gpf,   gte_gpl,    gte_ncct,   // 0x38
};

// ---- The plain commands on the register words ----
// While no precision shadow, render pose, widescreen or field-of-view factor, source map or geometry correction is in
// play, the perspective transforms, NCLIP and the depth averages run straight on the canonical register words: the
// working record's unpack and pack cost more than these commands. The results are the record path's, bit for bit.

// A matrix's nine elements from its five words: on a little-endian host the pairs lie in the words' order already.
inline void matrix_elements(const uint32_t* w, int16_t* m) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    std::memcpy(m, w, 9 * sizeof *m);
#else
    for (int i = 0; i < 4; ++i) unpack_pair(w[i], m[2 * i], m[2 * i + 1]);
    m[8] = static_cast<int16_t>(w[4]);
#endif
}

// The perspective transform of kCount vertices (RTPS: V0; RTPT: V0-V2), sf and lm fixed; kNarrow: a translation
// within +-2^30 (its sum below 2^42) and three products below 2^30 each stay inside the 44-bit range, so no step
// overflows or wraps. Returns the FLAG bits. The widescreen engine hears of the screen positions after the last
// vertex (it reads no engine register): with no call between them, the vertices' divisions overlap.
template <int kSh, bool kLm, bool kNarrow, int kCount>
uint32_t rtp_words(uint32_t* d, const uint32_t* c) {
    constexpr int32_t lo = kLm ? 0 : -0x8000;
    uint32_t flag = 0;
    int16_t m[9];
    matrix_elements(c, m);
    const int64_t tr[3] = {static_cast<int64_t>(static_cast<int32_t>(c[kTRX])) * 0x1000,
                           static_cast<int64_t>(static_cast<int32_t>(c[kTRX + 1])) * 0x1000,
                           static_cast<int64_t>(static_cast<int32_t>(c[kTRX + 2])) * 0x1000};
    const int64_t ofx = static_cast<int32_t>(c[kOFX]), ofy = static_cast<int32_t>(c[kOFY]);
    const uint32_t h = static_cast<uint16_t>(c[kH]);
    // The new depths and screen words; the FIFOs move once, after the last vertex.
    uint32_t sz[kCount], sxy[kCount];
    int32_t mac[3] = {0, 0, 0};
    int16_t ir[3] = {0, 0, 0};
    uint32_t q = 0;
#pragma GCC unroll 3
    for (int n = 0; n < kCount; ++n) {
        const int64_t vx = static_cast<int16_t>(d[2 * n]), vy = static_cast<int16_t>(d[2 * n] >> 16),
                      vz = static_cast<int16_t>(d[2 * n + 1]);
        int64_t full[3];
        for (int i = 0; i < 3; ++i) {
            if (kNarrow) {
                full[i] = tr[i] + m[3 * i] * vx + m[3 * i + 1] * vy + m[3 * i + 2] * vz;
            } else {
                int64_t sum = mac44(flag, i + 1, tr[i] + m[3 * i] * vx);
                sum = mac44(flag, i + 1, sum + m[3 * i + 1] * vy);
                full[i] = mac44(flag, i + 1, sum + m[3 * i + 2] * vz);
            }
            mac[i] = static_cast<int32_t>(full[i] >> kSh);
        }
        ir[2] = static_cast<int16_t>(mac[2] < lo ? lo : (mac[2] > 0x7FFF ? 0x7FFF : mac[2]));
        // Most vertices raise no flag: IR1 and IR2 within their bounds, a depth of 0..0x7FFF, no division overflow,
        // and a screen position inside the clamp (so MAC0 within 32 bits too) take the values as they are.
        const int64_t depth = full[2] >> 12;
        constexpr uint32_t ir_span = static_cast<uint32_t>(0x7FFF - lo);
        if (static_cast<uint32_t>(mac[0]) - static_cast<uint32_t>(lo) <= ir_span &&
            static_cast<uint32_t>(mac[1]) - static_cast<uint32_t>(lo) <= ir_span &&
            static_cast<uint64_t>(depth) <= 0x7FFF && h < 2 * static_cast<uint32_t>(depth)) {
            ir[0] = static_cast<int16_t>(mac[0]);
            ir[1] = static_cast<int16_t>(mac[1]);
            sz[n] = static_cast<uint32_t>(depth);
            q = divide_in_range(h, sz[n]);
        } else {
            ir[0] = sat_ir(flag, 1, mac[0], lo);
            ir[1] = sat_ir(flag, 2, mac[1], lo);
            sz[n] = depth_sz3(flag, depth);
            q = divide(flag, h, sz[n]);
        }
        const int64_t x = ofx + static_cast<int64_t>(ir[0]) * q, y = ofy + static_cast<int64_t>(ir[1]) * q;
        int32_t sx = static_cast<int32_t>(x >> 16), sy = static_cast<int32_t>(y >> 16);
        if (static_cast<uint64_t>((x >> 16) + 0x400) > 0x7FF || static_cast<uint64_t>((y >> 16) + 0x400) > 0x7FF) {
            check_mac0(flag, x);
            check_mac0(flag, y);
            sx = clamp_screen(flag, x, kFlagSx2);
            sy = clamp_screen(flag, y, kFlagSy2);
        }
        sxy[n] = static_cast<uint32_t>(sy) << 16 | (static_cast<uint32_t>(sx) & 0xFFFFu);
    }
    const int64_t mac0 = static_cast<int64_t>(static_cast<int32_t>(c[kDQB])) +
                         static_cast<int64_t>(static_cast<int16_t>(c[kDQA])) * q;
    d[kMAC0] = static_cast<uint32_t>(static_cast<int32_t>(mac0));
    d[kIR0] = sext16(static_cast<uint16_t>(depth_cue_ir0(flag, mac0)));
    for (int i = 0; i < 3; ++i) {
        d[kMAC1 + i] = static_cast<uint32_t>(mac[i]);
        d[kIR1 + i] = sext16(static_cast<uint16_t>(ir[i]));
    }
    for (int i = 0; i < 4 - kCount; ++i) d[kSZ0 + i] = zext16(d[kSZ0 + i + kCount]);
    for (int n = 0; n < kCount; ++n) d[kSZ3 - kCount + 1 + n] = sz[n];
    for (int i = 0; i < 3 - kCount; ++i) d[kSXY0 + i] = d[kSXY0 + i + kCount];
    for (int n = 0; n < kCount; ++n) d[kSXY2 - kCount + 1 + n] = sxy[n];
    d[kSXYP] = sxy[kCount - 1];
    d[kIRGB] = d[kORGB] = packed_colour(ir[0], ir[1], ir[2]);
    for (int n = 0; n < kCount; ++n)
        g_gte_gpu.note_screen_xy(static_cast<int16_t>(sxy[n]), static_cast<int16_t>(sxy[n] >> 16));
    return flag;
}

typedef uint32_t (*RtpWordsFn)(uint32_t*, const uint32_t*);
// Indexed by RTPT, then by sf, lm and the narrow translation: bit 2, bit 1, bit 0.
template <int kCount>
constexpr RtpWordsFn kRtpWordsOf[8] = {
    rtp_words<0, false, false, kCount>,  rtp_words<0, false, true, kCount>,
    rtp_words<0, true, false, kCount>,   rtp_words<0, true, true, kCount>,
    rtp_words<12, false, false, kCount>, rtp_words<12, false, true, kCount>,
    rtp_words<12, true, false, kCount>,  rtp_words<12, true, true, kCount>,
};
constexpr const RtpWordsFn* kRtpWords[2] = {kRtpWordsOf<1>, kRtpWordsOf<3>};

// MVMVA with one of the three matrices and no far-colour translation (cv 0, 1 or 3), sf and lm fixed.
template <int kSh, bool kLm>
uint32_t mvmva_words(uint32_t* d, const uint32_t* c, uint32_t mx, uint32_t vsel, uint32_t cv) {
    constexpr int32_t lo = kLm ? 0 : -0x8000;
    uint32_t flag = 0;
    int16_t m[9];
    matrix_elements(c + 8 * mx, m);
    int64_t v[3];
    if (vsel < 3) {
        v[0] = static_cast<int16_t>(d[2 * vsel]);
        v[1] = static_cast<int16_t>(d[2 * vsel] >> 16);
        v[2] = static_cast<int16_t>(d[2 * vsel + 1]);
    } else {
        for (int i = 0; i < 3; ++i) v[i] = static_cast<int16_t>(d[kIR1 + i]);
    }
    const uint32_t* tw = c + (cv == 0 ? kTRX : kRBK);
    int16_t ir[3];
    for (int i = 0; i < 3; ++i) {
        const int64_t t = cv == 3 ? 0 : static_cast<int64_t>(static_cast<int32_t>(tw[i])) * 0x1000;
        int64_t sum = mac44(flag, i + 1, t + m[3 * i] * v[0]);
        sum = mac44(flag, i + 1, sum + m[3 * i + 1] * v[1]);
        sum = mac44(flag, i + 1, sum + m[3 * i + 2] * v[2]);
        const int32_t mac = static_cast<int32_t>(sum >> kSh);
        ir[i] = sat_ir(flag, i + 1, mac, lo);
        d[kMAC1 + i] = static_cast<uint32_t>(mac);
        d[kIR1 + i] = sext16(static_cast<uint16_t>(ir[i]));
    }
    d[kIRGB] = d[kORGB] = packed_colour(ir[0], ir[1], ir[2]);
    return flag;
}

typedef uint32_t (*MvmvaWordsFn)(uint32_t*, const uint32_t*, uint32_t, uint32_t, uint32_t);
constexpr MvmvaWordsFn kMvmvaWords[4] = {mvmva_words<0, false>, mvmva_words<0, true>, mvmva_words<12, false>,
                                         mvmva_words<12, true>};

// Runs the command on the words when it is one of the plain ones and nothing that watches it is on; false sends it
// to the working record.
// The gates, worked out again after a change to what they read: a count read before the settings keeps a change
// made meanwhile for the next command.
const PlainGates& plain_gates() {
    PlainGates& g = s_gte.gates;
    const uint32_t changes = s_gate_changes.load(std::memory_order_acquire);
    if (g.epoch != changes) {
        g.nclip = !gte_geometry_correction_enabled() && gte_render_pose_neutral();
        g.perspective = g.nclip && gte_projection_plain() && !gte_fg_source_enabled();
        g.epoch = changes;
    }
    return g;
}

bool run_plain(CPUState* cpu, uint32_t command, uint32_t opcode) {
    uint32_t* d = cpu->gte_data;
    uint32_t* c = cpu->gte_ctrl;
    uint32_t flag = 0;
    // The precision shadows follow the perspective transforms and MVMVA step by step; of NCLIP and the depth
    // averages they only hear that MAC0 changed, after the command.
    switch (opcode) {
    case 0x01:
    case 0x30: {
        if (g_pgxp_active || !plain_gates().perspective) return false;
        canonicalize_perspective_inputs(d, c);
        bool narrow = true;
        for (int i = 0; i < 3; ++i) narrow &= c[kTRX + i] + 0x40000000u < 0x80000000u;
        flag = kRtpWords[opcode == 0x30][GTE_CMD_SF(command) << 2 | GTE_CMD_LM(command) << 1 | narrow](d, c);
        break;
    }
    case 0x12: {
        if (GTE_CMD_MX(command) == 3 || GTE_CMD_CV(command) == 2 || g_pgxp_active) return false;
        canonicalize_inputs(d, c);
        const MvmvaWordsFn fn = kMvmvaWords[GTE_CMD_SF(command) << 1 | GTE_CMD_LM(command)];
        flag = fn(d, c, GTE_CMD_MX(command), GTE_CMD_V(command), GTE_CMD_CV(command));
        break;
    }
    case 0x06: {
        if (!plain_gates().nclip) return false;
        canonicalize_words(d, c);
        const int64_t x0 = static_cast<int16_t>(d[kSXY0]), y0 = static_cast<int16_t>(d[kSXY0] >> 16);
        const int64_t x1 = static_cast<int16_t>(d[kSXY1]), y1 = static_cast<int16_t>(d[kSXY1] >> 16);
        const int64_t x2 = static_cast<int16_t>(d[kSXY2]), y2 = static_cast<int16_t>(d[kSXY2] >> 16);
        const int64_t p = x0 * (y1 - y2) + x1 * (y2 - y0) + x2 * (y0 - y1);
        check_mac0(flag, p);
        d[kMAC0] = static_cast<uint32_t>(static_cast<int32_t>(p));
        const uint16_t sz[3] = {static_cast<uint16_t>(d[kSZ0 + 1]), static_cast<uint16_t>(d[kSZ0 + 2]),
                                static_cast<uint16_t>(d[kSZ3])};
        gte_nclip_record(static_cast<int32_t>(d[kMAC0]), d + kSXY0, sz, static_cast<uint16_t>(c[kH]));
        break;
    }
    case 0x2D:
    case 0x2E: {
        canonicalize_words(d, c);
        const int64_t sum = d[kSZ0 + 1] + d[kSZ0 + 2] + d[kSZ3];
        const int64_t p = opcode == 0x2D ? static_cast<int16_t>(c[kZSF3]) * sum
                                         : static_cast<int16_t>(c[kZSF4]) * (sum + d[kSZ0]);
        d[kMAC0] = static_cast<uint32_t>(static_cast<int32_t>(p));
        d[kOTZ] = average_z(flag, p);
        break;
    }
    default:
        return false;
    }
    c[kFLAG] = flag_word(flag);
    if (g_pgxp_active) pgxp_gte_op_end(opcode);
    return true;
}

// With geometry correction, NCLIP takes the sign of the cross product of the precise screen positions when it differs
// from the whole-pixel one (precise culling on), or only counts the disagreement. FLAG stays the device's.
void precise_backface(GTEState* s) {
    if (!gte_geometry_correction_enabled() || gte_precision_speculative_active() || psx_overlay_shadow_diff_active())
        return;
    const uint32_t words[3] = {s->sxy[0], s->sxy[1], s->sxy[2]};
    int64_t p = 0;
    if (!pgxp_gte_nclip_precise(words, &p) || p == 0) return;
    const int32_t e = s->mac[0];
    const int32_t sign = p > 0 ? 1 : -1;
    if (sign == (e > 0) - (e < 0)) return;
    const bool cull = pgxp_culling() != 0;
    if (cull) {
        const uint64_t magnitude = (static_cast<uint64_t>(p < 0 ? -p : p) + 0x80000000u) >> 32;
        s->mac[0] = sign * static_cast<int32_t>(magnitude < 1 ? 1 : magnitude > 0x7FFFFFFF ? 0x7FFFFFFF : magnitude);
    }
    pgxp_note_nclip(1, cull);
}

// In an extra render pass that replaced the projection, the facing is the pass's own: the sign of the determinant of
// the three vertices' homogeneous positions (x, y, z) decides where it differs from the whole-pixel one.
void projective_backface(GTEState* s) {
    if (!gte_render_pose_current()->projection || !g_gte_gpu.projective_enabled()) return;
    double p[3][3];
    for (int i = 0; i < 3; ++i) {
        float record[4];
        if (!pgxp_get_gte_projection(i, s->sxy[i], record)) return;
        for (int k = 0; k < 3; ++k) p[i][k] = record[k];
    }
    const double c = p[0][0] * (p[1][1] * p[2][2] - p[2][1] * p[1][2]) -
                     p[0][1] * (p[1][0] * p[2][2] - p[2][0] * p[1][2]) +
                     p[0][2] * (p[1][0] * p[2][1] - p[2][0] * p[1][1]);
    if (c == 0) return;
    const int32_t sign = c > 0 ? 1 : -1, e = s->mac[0];
    if (sign != (e > 0) - (e < 0)) s->mac[0] = sign;
}

// A command on the working record, with everything that watches it. Out of line: the record is large, and the plain
// commands' path should not pay for its frame.
[[gnu::noinline]] void run_record(CPUState* cpu, uint32_t command, uint32_t opcode, CommandFn fn) {
    GTEState st;
    unpack_data(cpu->gte_data, &st);
    unpack_command_ctrl(cpu->gte_ctrl, &st);
    st.flag = 0;
    fn(&st, command);
    if (opcode == 0x06) {
        if (!replay_sandbox()) precise_backface(&st);
        gte_nclip_record(st.mac[0], st.sxy, &st.sz[1], st.h);
        projective_backface(&st);
    }
    pgxp_gte_op_end(opcode);
    pack_data(&st, cpu->gte_data);
    pack_command_ctrl(&st, cpu->gte_ctrl);
}

// A defined command: the widescreen engine hears of a projection, then the plain path or the working record runs it.
inline void run_command(CPUState* cpu, uint32_t command, uint32_t opcode, CommandFn fn, bool perspective) {
    s_gte.caller_site = cpu->gpr[31] & 0x1FFFFFFFu;
    if (perspective && !replay_sandbox()) g_gte_gpu.note_project(opcode == 0x30 ? 3 : 1);
    gte_nclip_zero_safe_clear();
    if (!run_plain(cpu, command, opcode)) run_record(cpu, command, opcode, fn);
}

// A perspective transform while the projection hook is installed: the hook may rewrite the first eight control words
// for this command alone. Out of line, so the other commands keep no saved words on their frame.
[[gnu::noinline]] void run_hooked(CPUState* cpu, uint32_t command, uint32_t opcode, CommandFn fn) {
    uint32_t saved_ctrl[8];
    std::memcpy(saved_ctrl, cpu->gte_ctrl, sizeof saved_ctrl);
    const bool restore_ctrl = g_psx_projection_command(cpu, command) != 0;
    run_command(cpu, command, opcode, fn, true);
    if (restore_ctrl) std::memcpy(cpu->gte_ctrl, saved_ctrl, sizeof saved_ctrl);
}

void execute(CPUState* cpu, uint32_t command, bool charge_busy_time) {
    const uint32_t opcode = GTE_CMD_OPCODE(command);
    const CommandFn fn = kCommands[opcode];
    if (!fn) {
        // The console executes an undefined function as a no-op: no register, FLAG included, changes.
        if (!s_gte.undefined_logged) {
            s_gte.undefined_logged = true;
            std::fprintf(stderr, "vexlan: GTE command 0x%07X has undefined function 0x%02X; executed as a no-op\n",
                         command, opcode);
        }
        if (charge_busy_time) psx_gte_set(cpu, psx_gte_cmd_latency(command));
        return;
    }
    const bool perspective = opcode == 0x01 || opcode == 0x30;
    if (perspective && g_psx_projection_command) run_hooked(cpu, command, opcode, fn);
    else run_command(cpu, command, opcode, fn, perspective);
    if (charge_busy_time) psx_gte_set(cpu, psx_gte_cmd_latency(command));
}

}  // namespace
}  // namespace Vexlan::GTE

using namespace Vexlan::GTE;

extern "C" {

void gte_execute(CPUState* cpu, uint32_t command) { execute(cpu, command, true); }

void psx_hle_gte_execute(CPUState* cpu, uint32_t command) { execute(cpu, command, false); }

void gte_execute_at(CPUState* cpu, uint32_t command, uint64_t now) {
    execute(cpu, command, false);
    // An unscaled clock takes the busy time as it is (the scale's call would return it unchanged).
    const uint32_t busy = psx_gte_cmd_latency(command);
    cpu->gte_busy_until = now + (g_psx_gcs_recip_q16 == PSX_GCS_ONE ? busy : psx_guest_cycle_scale_apply(busy));
}

uint32_t gte_read_data(CPUState* cpu, uint8_t reg) { return read_data_word(cpu->gte_data, reg); }

// The moves keep a canonical backing canonical: every command and move leaves one, and a restored machine is
// canonicalized, so a move rewrites only its register, the words derived from it, and LZCR (which a record fresh
// from reset holds as 0).
namespace {
// A move to a register above VZ2: out of line, so the vertex moves keep no frame.
[[gnu::noinline]] void write_other_data(uint32_t* d, uint8_t reg, uint32_t value) {
    if (reg > 31) return;
    const bool fifo = write_data_word(d, reg, value);
    d[kLZCR] = leading_bits(d[kLZCS]);
    if (fifo && !replay_sandbox()) pgxp_gte_reg_written(reg, value);
    gte_nclip_zero_safe_clear();
}
}  // namespace

void gte_write_data(CPUState* cpu, uint8_t reg, uint32_t value) {
    if (reg > kVZ2) return write_other_data(cpu->gte_data, reg, value);
    gte_write_vertex(cpu, reg, value);
}

uint32_t gte_read_ctrl(CPUState* cpu, uint8_t reg) { return read_ctrl_word(cpu->gte_ctrl, reg); }

void gte_write_ctrl(CPUState* cpu, uint8_t reg, uint32_t value) {
    if (reg > 31) return;
    write_ctrl_word(cpu->gte_ctrl, reg, value);
    cpu->gte_data[kLZCR] = leading_bits(cpu->gte_data[kLZCS]);
    gte_nclip_zero_safe_clear();
}

void gte_cpu_canonicalize_backing(CPUState* cpu) { canonicalize_words(cpu->gte_data, cpu->gte_ctrl); }

void gte_canonicalize_cpu_state(CPUState* cpu) {
    canonicalize_words(cpu->gte_data, cpu->gte_ctrl);
    gte_precision_timeline_invalidate();  // shadows recorded before the restore describe another machine
}

uint64_t gte_get_exec_count(void) { return 0; }
uint64_t gte_rtp_ring_total(void) { return 0; }
uint64_t gte_latch_total(void) { return 0; }
uint64_t gte_intpl_ring_total(void) { return 0; }

static int empty_json(char* buf, int size) {
    if (buf && size != 0) buf[0] = '\0';
    return 0;
}
int gte_rtp_ring_dump_json(char* buf, int size) { return empty_json(buf, size); }
int gte_latch_dump_json(char* buf, int size) { return empty_json(buf, size); }
int gte_intpl_ring_dump_json(char* buf, int size) { return empty_json(buf, size); }
int gte_fstat_dump_json(char* buf, int size) { return empty_json(buf, size); }

}  // extern "C"
