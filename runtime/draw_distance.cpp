// Draw-distance clamp sites: a sorted table looked up by physical address and checked against the expected word.
#include <algorithm>
#include <cstdio>

#include "runtime/mod_sites.h"

extern "C" {
int32_t g_psx_draw_distance_clamp = 0;
int32_t g_psx_draw_distance_clamp_live = 0;
}

namespace {

struct DrawDistanceState {
    PSXDrawDistanceClampSite sites[PSX_DRAW_DISTANCE_MAX_SITES];
    int count;
};
DrawDistanceState s_dd;

void refresh_live() { g_psx_draw_distance_clamp_live = (g_psx_draw_distance_clamp && s_dd.count > 0) ? 1 : 0; }

}  // namespace

extern "C" int psx_draw_distance_set_clamp_sites(const PSXDrawDistanceClampSite* sites, int count) {
    s_dd.count = 0;
    if (sites == nullptr || count < 0) {
        g_psx_draw_distance_clamp_live = 0;
        return 0;
    }
    if (count > PSX_DRAW_DISTANCE_MAX_SITES) {
        std::fprintf(stderr, "vexlan: [[draw_distance.clamp]] lists %d sites; keeping the first %d\n", count,
                     PSX_DRAW_DISTANCE_MAX_SITES);
        count = PSX_DRAW_DISTANCE_MAX_SITES;
    }
    for (int i = 0; i < count; ++i) {
        s_dd.sites[i] = sites[i];
        s_dd.sites[i].address &= 0x1FFFFFFFu;
    }
    s_dd.count = count;
    std::stable_sort(s_dd.sites, s_dd.sites + count,
                     [](const PSXDrawDistanceClampSite& a, const PSXDrawDistanceClampSite& b) {
                         return a.address < b.address;
                     });
    refresh_live();
    return count;
}

extern "C" int psx_draw_distance_clamp_site_count(void) { return s_dd.count; }

extern "C" const PSXDrawDistanceClampSite* psx_draw_distance_clamp_find(uint32_t address, uint32_t word) {
    const uint32_t phys = address & 0x1FFFFFFFu;
    const PSXDrawDistanceClampSite* begin = s_dd.sites;
    const PSXDrawDistanceClampSite* end = begin + s_dd.count;
    const PSXDrawDistanceClampSite* it = std::lower_bound(
        begin, end, phys, [](const PSXDrawDistanceClampSite& s, uint32_t a) { return s.address < a; });
    if (it == end || it->address != phys || it->expected != word) return nullptr;
    return it;
}

extern "C" void psx_mod_set_draw_distance_clamp(int on) {
    g_psx_draw_distance_clamp = on ? 1 : 0;
    refresh_live();
}

extern "C" int psx_mod_draw_distance_clamp_enabled(void) { return g_psx_draw_distance_clamp; }
