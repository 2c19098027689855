// Instruction-immediate sites and their selector slots. Selectors change only inside a plugin-activation window, and
// an online session refuses any non-zero selector so that every peer executes the same instructions.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "runtime/mod_sites.h"

extern "C" {
int32_t g_psx_mod_immediate_live = 0;
}

namespace {

struct ImmediateState {
    DOZUreImmediateSite sites[PSX_MOD_IMMEDIATE_MAX_SITES];
    int count;
    uint8_t selectors[PSX_MOD_IMMEDIATE_SLOTS];
    int online;
    int activating;
    int rejected_online;
};
ImmediateState s_imm;

void refresh_live() {
    bool any = false;
    for (uint8_t s : s_imm.selectors) any = any || s != 0;
    g_psx_mod_immediate_live = (any && s_imm.count > 0) ? 1 : 0;
}

bool site_before(const DOZUreImmediateSite& a, const DOZUreImmediateSite& b) {
    return a.address != b.address ? a.address < b.address : a.expected < b.expected;
}

}  // namespace

extern "C" int psx_mod_immediate_set_sites(const DOZUreImmediateSite* sites, int count) {
    s_imm.count = 0;
    if (sites != nullptr && count > 0) {
        if (count > PSX_MOD_IMMEDIATE_MAX_SITES) {
            std::fprintf(stderr, "vexlan: [[mod_immediate.sites]] lists %d sites; keeping the first %d\n", count,
                         PSX_MOD_IMMEDIATE_MAX_SITES);
            count = PSX_MOD_IMMEDIATE_MAX_SITES;
        }
        for (int i = 0; i < count; ++i) {
            const DOZUreImmediateSite& in = sites[i];
            if (in.selector_slot >= PSX_MOD_IMMEDIATE_SLOTS) continue;
            if (in.value_count == 0 || in.value_count > PSX_MOD_IMMEDIATE_MAX_VALUES) continue;
            DOZUreImmediateSite& out = s_imm.sites[s_imm.count++];
            out = in;
            out.address &= 0x1FFFFFFFu;
        }
        std::stable_sort(s_imm.sites, s_imm.sites + s_imm.count, site_before);
    }
    refresh_live();
    return s_imm.count;
}

extern "C" int psx_mod_immediate_site_count(void) { return s_imm.count; }

extern "C" uint32_t psx_mod_immediate_patch(uint32_t address, uint32_t word) {
    const uint32_t phys = address & 0x1FFFFFFFu;
    const DOZUreImmediateSite* begin = s_imm.sites;
    const DOZUreImmediateSite* end = begin + s_imm.count;
    const DOZUreImmediateSite* it = std::lower_bound(
        begin, end, phys, [](const DOZUreImmediateSite& s, uint32_t a) { return s.address < a; });
    for (; it != end && it->address == phys; ++it) {
        if (it->expected != word) continue;
        const uint32_t s = s_imm.selectors[it->selector_slot];
        if (s != 0 && s <= it->value_count) return (word & 0xFFFF0000u) | it->values[s - 1];
        break;
    }
    return word;
}

extern "C" int psx_mod_set_immediate_selector(uint32_t slot, uint32_t value) {
    if (slot >= PSX_MOD_IMMEDIATE_SLOTS || value > PSX_MOD_IMMEDIATE_MAX_VALUES || !s_imm.activating) return 0;
    if (s_imm.online && value != 0) {
        s_imm.rejected_online = 1;
        return 0;
    }
    s_imm.selectors[slot] = static_cast<uint8_t>(value);
    refresh_live();
    return s_imm.count > 0 ? 1 : 0;
}

extern "C" uint32_t psx_mod_immediate_select(uint32_t slot) {
    return slot < PSX_MOD_IMMEDIATE_SLOTS ? s_imm.selectors[slot] : 0;
}

extern "C" uint32_t psx_mod_immediate_selector(uint32_t slot) { return psx_mod_immediate_select(slot); }

extern "C" void psx_mod_immediate_reset(void) {
    s_imm.rejected_online = 0;
    s_imm.online = 0;
    s_imm.activating = 0;
    std::memset(s_imm.selectors, 0, sizeof s_imm.selectors);
    g_psx_mod_immediate_live = 0;
}

extern "C" void psx_mod_immediate_begin_session(int online) {
    psx_mod_immediate_reset();
    s_imm.online = online ? 1 : 0;
}

extern "C" void psx_mod_immediate_begin_activation(void) { s_imm.activating = 1; }
extern "C" void psx_mod_immediate_end_activation(void) { s_imm.activating = 0; }

extern "C" int psx_mod_immediate_session_valid(void) { return s_imm.rejected_online ? 0 : 1; }
