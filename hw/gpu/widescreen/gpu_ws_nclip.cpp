// Precise NCLIP in widescreen. In native-wide mode vertices in the extra columns are saturated horizontally by the
// engine, so a visible triangle's NCLIP can come out negative or 0; at the branch sites a title plugin names, the
// game's back-face branch is re-decided from the precise sign the geometry engine kept for that very value.
#include "hw/gpu/widescreen/gpu_ws_nclip.h"

#include <cstdio>
#include <cstdlib>

#include "hw/gpu/widescreen/gpu_ws_cull.h"
#include "hw/gpu/widescreen/gpu_ws_sites.h"
#include "runtime/cpu/gte/gte_nclip.h"
#include "runtime/cpu/mips_decode.h"

extern "C" void gpu_pgxp_rederive_enable(void);

namespace {

constexpr int32_t kSiteCap = 256;

struct WsNclipSite {
    uint32_t address;
    uint32_t word;
    uint32_t reserved;
};

struct WsNclip {
    int32_t precise_nclip_cfg;
    WsNclipSite sites[kSiteCap];
    uint8_t previous[kSiteCap];
    int32_t site_count;
    WsNclipSite zero_sites[kSiteCap];
    int32_t zero_site_count;
    uint64_t rescues;
};
WsNclip s;

[[noreturn]] void contract_broken(const char* function, const char* what, uint32_t value) {
    std::fprintf(stderr, "vexlan: %s: %s (0x%08X); the title plugin is broken, stopping\n", function, what, value);
    std::abort();
}

// BLTZ/BGEZ (REGIMM without the link and reserved bits) or BLEZ/BGTZ.
bool is_nclip_branch(uint32_t w) {
    const uint32_t op = mips_op(w);
    if (op == 1) return (w & 0x001E0000u) == 0;
    return (op == 6 || op == 7) && mips_rt(w) == 0;
}

bool decision_from_sign(uint32_t insn, int32_t p) {
    switch (mips_op(insn)) {
    case 6: return p <= 0;
    case 7: return p > 0;
    default: return (insn & 0x00010000u) ? p >= 0 : p < 0;
    }
}

}  // namespace

extern "C" {

void gpu_ws_set_precise_nclip(int32_t on) {
    s.precise_nclip_cfg = on != 0;
    gpu_pgxp_rederive_enable();
}

int32_t gpu_ws_precise_nclip_configured(void) { return s.precise_nclip_cfg; }

int32_t gpu_ws_precise_nclip_enabled(void) { return s.precise_nclip_cfg && psx_ws_x_margin() > 0; }

void psx_mod_set_native_wide_nclip_sites(const uint32_t* addresses, const uint32_t* words, int32_t count) {
    static const char kFn[] = "psx_mod_set_native_wide_nclip_sites";
    if (uint32_t(count) > uint32_t(kSiteCap)) contract_broken(kFn, "site count outside 0..256", uint32_t(count));
    if (count > 0 && (!addresses || !words)) contract_broken(kFn, "no site array", uint32_t(count));
    for (int32_t i = 0; i < count; i++)
        if (!is_nclip_branch(words[i])) contract_broken(kFn, "expected word is not BLTZ, BGEZ, BLEZ or BGTZ", words[i]);
    for (int32_t i = 0; i < count; i++) {
        s.sites[i] = WsNclipSite{addresses[i] & 0x1FFFFFFFu, words[i], 0};
        s.previous[i] = 0;
    }
    s.site_count = count;
    s.rescues = 0;
    gpu_ws_sites_refresh_hooks();
}

void psx_mod_set_native_wide_nclip_previous_site(uint32_t address, uint32_t word) {
    const uint32_t masked = address & 0x1FFFFFFFu;
    for (int32_t i = 0; i < s.site_count; i++) {
        if (s.sites[i].address == masked && s.sites[i].word == word) {
            s.previous[i] = 1;
            return;
        }
    }
    contract_broken("psx_mod_set_native_wide_nclip_previous_site", "no such NCLIP site", address);
}

void psx_mod_set_native_wide_nclip_zero_sites(const uint32_t* addresses, const uint32_t* words, int32_t count) {
    static const char kFn[] = "psx_mod_set_native_wide_nclip_zero_sites";
    if (uint32_t(count) > uint32_t(kSiteCap)) contract_broken(kFn, "site count outside 0..256", uint32_t(count));
    if (count > 0 && (!addresses || !words)) contract_broken(kFn, "no site array", uint32_t(count));
    for (int32_t i = 0; i < count; i++) {
        if (addresses[i] & 3u) contract_broken(kFn, "site address not word-aligned", addresses[i]);
        if (mips_op(words[i]) != 6 || mips_rt(words[i]) != 0 || mips_rs(words[i]) == 0)
            contract_broken(kFn, "expected word is not BLEZ of a register", words[i]);
    }
    for (int32_t i = 0; i < count; i++) s.zero_sites[i] = WsNclipSite{addresses[i] & 0x1FFFFFFFu, words[i], 0};
    s.zero_site_count = count;
    gpu_ws_sites_refresh_hooks();
}

int32_t psx_ws_nclip_site_total(void) { return s.site_count + s.zero_site_count; }

uint64_t gpu_ws_native_wide_nclip_rescues(void) { return s.rescues; }

uint32_t psx_ws_nclip_branch(uint32_t pc, uint32_t insn, int32_t value, int32_t taken) {
    // Almost no branch is a site: the tables are searched before the switch is asked.
    const uint32_t masked = pc & 0x1FFFFFFFu;
    for (int32_t i = 0; i < s.zero_site_count; i++) {
        if (s.zero_sites[i].address != masked || s.zero_sites[i].word != insn) continue;
        if (!gpu_ws_precise_nclip_enabled()) return uint32_t(taken);
        if (value == 0 && gte_nclip_zero_positive(0, pc)) {
            s.rescues++;
            return 0;
        }
        return uint32_t(taken);
    }
    for (int32_t i = 0; i < s.site_count; i++) {
        if (s.sites[i].address != masked || s.sites[i].word != insn) continue;
        if (!gpu_ws_precise_nclip_enabled()) return uint32_t(taken);
        int32_t p = 0;
        const int32_t known = s.previous[i] ? gte_nclip_native_wide_previous_sign(value, &p)
                                            : gte_nclip_native_wide_sign(value, &p);
        if (!known) return uint32_t(taken);
        const bool decision = decision_from_sign(insn, p);
        if (decision != (taken != 0)) s.rescues++;
        return decision;
    }
    return uint32_t(taken);
}

}  // extern "C"
