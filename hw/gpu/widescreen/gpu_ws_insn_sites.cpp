// Instruction-checked widescreen sites: each record holds the word the game's code had at the site when it was
// configured, so a site stays vanilla once an overlay puts other code at that address.
#include "hw/gpu/widescreen/gpu_ws_insn_sites.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "hw/gpu/widescreen/gpu_ws_cull.h"
#include "hw/gpu/widescreen/gpu_ws_sites.h"
#include "runtime/cpu/mips_decode.h"

namespace {

constexpr int32_t kCap = 256;
constexpr uint32_t kPhys = 0x1FFFFFFFu;

struct InsnSite {
    uint32_t addr, word;
};
struct MaskedRejectSite {
    uint32_t addr, word, mask;
};
struct CullKeepSite {
    uint32_t addr, word, result;
};
struct CullScaleSite {
    uint32_t addr, word, scale_rt;
    int32_t half_extent;
};
struct SxyCullRule {
    uint32_t kind;
    uint32_t fold_addr[4], fold_word[4], vertex_reg[4];
    uint32_t consumer_addr, consumer_word;
};

struct WsInsnSites {
    MaskedRejectSite masked_reject[kCap];
    int32_t masked_reject_n;
    InsnSite packed_x[kCap];
    int32_t packed_x_n;
    CullKeepSite keep[kCap];
    int32_t keep_n;
    CullScaleSite scale[kCap];
    int32_t scale_n;
    InsnSite signed_bound[64];
    int32_t signed_bound_n;
    SxyCullRule sxy[64];
    uint32_t local_width[16];
    int32_t local_width_n;
    int32_t w_imms[8], h_imms[8];
    int32_t w_n, h_n;
};
WsInsnSites s_sites = {};

template <typename Site>
const Site* find(const Site* table, int32_t n, uint32_t pc, uint32_t word) {
    const uint32_t key = pc & kPhys;
    for (int32_t i = 0; i < n; i++)
        if (table[i].addr == key && table[i].word == word) return &table[i];
    return nullptr;
}

int32_t clamp_count(int32_t n, int32_t cap) { return std::clamp(n, 0, cap); }

int32_t in_list(const int32_t* list, int32_t n, uint32_t imm) {
    for (int32_t i = 0; i < n; i++)
        if (uint32_t(list[i]) == imm) return 1;
    return 0;
}

bool is_slti_or_sltiu(uint32_t w) { return mips_op(w) == MIPS_OP_SLTI || mips_op(w) == MIPS_OP_SLTIU; }
bool width_compare(uint32_t w) { return is_slti_or_sltiu(w) && psx_ws_is_cull_w_imm(mips_zimm(w)); }

}  // namespace

extern "C" {

int32_t g_psx_ws_sxy_cull_n = 0;

void gpu_ws_set_masked_reject_sites(const uint32_t* addrs, const uint32_t* words, const uint32_t* masks, int32_t n) {
    if (uint32_t(n) > uint32_t(kCap)) {
        std::fprintf(stderr, "vexlan: invalid masked reject site count %d\n", n);
        std::abort();
    }
    s_sites.masked_reject_n = 0;
    for (int32_t i = 0; i < n && addrs && words && masks; i++)
        s_sites.masked_reject[s_sites.masked_reject_n++] = {addrs[i] & kPhys, words[i], masks[i]};
    gpu_ws_sites_refresh_hooks();
}

void gpu_ws_set_packed_x_sites(const uint32_t* addrs, const uint32_t* words, int32_t n) {
    s_sites.packed_x_n = addrs && words ? clamp_count(n, kCap) : 0;
    for (int32_t i = 0; i < s_sites.packed_x_n; i++) s_sites.packed_x[i] = {addrs[i] & kPhys, words[i]};
    gpu_ws_sites_refresh_hooks();
}

void gpu_ws_set_cull_keep_sites(const uint32_t* addrs, const uint32_t* words, const int32_t* results, int32_t n) {
    s_sites.keep_n = addrs && words && results ? clamp_count(n, kCap) : 0;
    for (int32_t i = 0; i < s_sites.keep_n; i++)
        s_sites.keep[i] = {addrs[i] & kPhys, words[i], uint32_t(results[i] != 0)};
    gpu_ws_sites_refresh_hooks();
}

void gpu_ws_set_cull_scale_sites(const uint32_t* addrs, const uint32_t* words, const int32_t* scale_rt,
                                 const int32_t* half_extents, int32_t n) {
    s_sites.scale_n = addrs && words && scale_rt && half_extents ? clamp_count(n, kCap) : 0;
    for (int32_t i = 0; i < s_sites.scale_n; i++)
        s_sites.scale[i] = {addrs[i] & kPhys, words[i], uint32_t(scale_rt[i] != 0), half_extents[i]};
    gpu_ws_sites_refresh_hooks();
}

void gpu_ws_set_signed_x_bound_sites(const uint32_t* addrs, const uint32_t* words, int32_t n) {
    s_sites.signed_bound_n = addrs && words ? clamp_count(n, 64) : 0;
    for (int32_t i = 0; i < s_sites.signed_bound_n; i++) s_sites.signed_bound[i] = {addrs[i] & kPhys, words[i]};
    gpu_ws_sites_refresh_hooks();
}

void gpu_ws_set_sxy_cull_sites(const uint32_t* kinds, const uint32_t* fold_addrs, const uint32_t* fold_words,
                               const uint32_t* vertex_regs, const uint32_t* consumer_addrs,
                               const uint32_t* consumer_words, int32_t n) {
    g_psx_ws_sxy_cull_n = 0;
    const bool given = kinds && fold_addrs && fold_words && vertex_regs && consumer_addrs && consumer_words;
    for (int32_t i = 0; given && i < std::min(n, 64); i++) {
        const uint32_t kind = kinds[i];
        if (kind != 3 && kind != 4) continue;  // neither a triangle nor a quad
        SxyCullRule& r = s_sites.sxy[g_psx_ws_sxy_cull_n++];
        r = {};
        r.kind = kind;
        for (uint32_t c = 0; c < kind; c++) {
            r.fold_addr[c] = fold_addrs[4 * i + c] & kPhys;
            r.fold_word[c] = fold_words[4 * i + c];
            r.vertex_reg[c] = vertex_regs[4 * i + c] & 31u;
        }
        r.consumer_addr = consumer_addrs[i] & kPhys;
        r.consumer_word = consumer_words[i];
    }
    gpu_ws_sites_refresh_hooks();
}

void gpu_ws_set_local_viewport_width_sites(const uint32_t* list, int32_t n) {
    s_sites.local_width_n = list ? clamp_count(n, 16) : 0;
    for (int32_t i = 0; i < s_sites.local_width_n; i++) s_sites.local_width[i] = list[i] & kPhys;
    gpu_ws_sites_refresh_hooks();
}

void gpu_ws_set_cull_imms(const int32_t* w, int32_t wn, const int32_t* h, int32_t hn) {
    if (w && wn > 0) {
        s_sites.w_n = std::min(wn, 8);
        std::copy(w, w + s_sites.w_n, s_sites.w_imms);
    }
    if (h && hn > 0) {
        s_sites.h_n = std::min(hn, 8);
        std::copy(h, h + s_sites.h_n, s_sites.h_imms);
    }
}

int32_t psx_ws_is_signed_x_bound_site(uint32_t pc, uint32_t word) {
    return find(s_sites.signed_bound, s_sites.signed_bound_n, pc, word) != nullptr;
}

int32_t psx_ws_is_local_viewport_width_site(uint32_t pc) {
    for (int32_t i = 0; i < s_sites.local_width_n; i++)
        if (s_sites.local_width[i] == (pc & kPhys)) return 1;
    return 0;
}

int32_t psx_ws_is_cull_w_imm(uint32_t imm) { return in_list(s_sites.w_imms, s_sites.w_n, imm); }

uint32_t psx_ws_sxy_cull_vertex_reg(uint32_t pc, uint32_t word, uint32_t (*read_word)(uint32_t)) {
    const uint32_t key = pc & kPhys;
    for (int32_t i = 0; i < g_psx_ws_sxy_cull_n; i++) {
        const SxyCullRule& r = s_sites.sxy[i];
        uint32_t c = 0;
        while (c < r.kind && !(r.fold_addr[c] == key && r.fold_word[c] == word)) c++;
        if (c == r.kind || !read_word) continue;
        // The whole fold must still be the game's code: the consumer and every other fold.
        bool intact = read_word(r.consumer_addr) == r.consumer_word;
        for (uint32_t j = 0; intact && j < r.kind; j++)
            if (j != c && read_word(r.fold_addr[j]) != r.fold_word[j]) intact = false;
        if (intact) return r.vertex_reg[c];
    }
    return 0;
}

int32_t psx_ws_masked_reject_site(uint32_t pc, uint32_t word, int32_t tested, int32_t taken) {
    if (s_sites.masked_reject_n == 0 || psx_ws_x_margin() <= 0) return taken;
    const MaskedRejectSite* s = find(s_sites.masked_reject, s_sites.masked_reject_n, pc, word);
    return s ? int32_t(psx_ws_masked_reject(tested, int32_t(s->mask))) : taken;
}

int32_t psx_ws_cull_packed_x_site(uint32_t pc, uint32_t word, uint32_t rs, uint32_t rt, uint32_t* out) {
    if (!find(s_sites.packed_x, s_sites.packed_x_n, pc, word)) return 0;
    if (out) {
        const int64_t m = psx_ws_x_margin();
        if (m > 0 && (rs & 0xFFFFu) == 0 && (rt & 0xFFFFu) == 0 && rt <= 0x0400FFFFu)
            *out = rt == 0 ? 0u
                           : uint32_t(uint64_t(int64_t(int16_t(rs >> 16)) + m) <
                                      uint64_t(int64_t(rt >> 16) + 2 * m));
        else
            *out = rs < rt;
    }
    return 1;
}

int32_t psx_ws_cull_keep_site(uint32_t pc, uint32_t word, uint32_t plain, uint32_t* out) {
    const CullKeepSite* s = find(s_sites.keep, s_sites.keep_n, pc, word);
    if (!s) return 0;
    if (out) *out = psx_ws_cull_keep_result(plain, int32_t(s->result));
    return 1;
}

int32_t psx_ws_cull_scale_site(uint32_t pc, uint32_t word, uint32_t rs, uint32_t rt, uint32_t* out) {
    const CullScaleSite* s = find(s_sites.scale, s_sites.scale_n, pc, word);
    if (!s) return 0;
    if (out) {
        uint32_t& operand = s->scale_rt ? rt : rs;
        operand = uint32_t(psx_ws_cull_scale(int32_t(operand), s->half_extent));
        *out = mips_funct(word) == MIPS_FN_SLT ? int32_t(rs) < int32_t(rt) : rs < rt;
    }
    return 1;
}

int32_t psx_ws_func_has_screen_cull(const uint32_t* words, int32_t n) {
    bool width = false, height = false;
    for (int32_t i = 0; words && i < n; i++) {
        if (!is_slti_or_sltiu(words[i])) continue;
        const uint32_t imm = mips_zimm(words[i]);
        if (psx_ws_is_cull_w_imm(imm)) width = true;
        else if (in_list(s_sites.h_imms, s_sites.h_n, imm)) height = true;
        if (width && height) return 1;
    }
    return 0;
}

int32_t psx_ws_cull_bltz_at(const uint32_t* words, int32_t n, int32_t i) {
    if (!words || i < 0 || i >= n) return 0;
    const uint32_t bltz = words[i];
    if (mips_op(bltz) != MIPS_OP_REGIMM || mips_rt(bltz) != MIPS_RT_BLTZ) return 0;
    if (i + 1 < n && width_compare(words[i + 1])) return 1;
    if (i == 0) return 0;
    // x = a + b; bltz x; ...; subu a - b; slti against the width: the game's two-sided screen test.
    const uint32_t addu = words[i - 1];
    if (mips_op(addu) != MIPS_OP_SPECIAL || mips_funct(addu) != MIPS_FN_ADDU || mips_rd(addu) != mips_rs(bltz))
        return 0;
    for (int32_t p = i + 1; p <= std::min(i + 4, n - 1); p++) {
        const uint32_t w = words[p];
        if (mips_op(w) != MIPS_OP_SPECIAL || mips_funct(w) != MIPS_FN_SUBU || mips_rs(w) != mips_rs(addu) ||
            mips_rt(w) != mips_rt(addu))
            continue;
        return (p + 1 < n && width_compare(words[p + 1])) || (p + 2 < n && width_compare(words[p + 2]));
    }
    return 0;
}

int32_t gpu_ws_insn_site_total(void) {
    return s_sites.masked_reject_n + s_sites.packed_x_n + s_sites.keep_n + s_sites.scale_n +
           s_sites.signed_bound_n + g_psx_ws_sxy_cull_n + s_sites.local_width_n;
}

}  // extern "C"
