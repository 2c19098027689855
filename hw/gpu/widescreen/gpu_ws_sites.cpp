// The game's off-screen test sites, per kind, as sorted tables of physical guest addresses; the interpreter asks
// the predicates for every instruction that can be a site.
#include <algorithm>
#include <cstdio>

#include "hw/gpu/widescreen/gpu_ws_sites.h"
#include "hw/gpu/widescreen/gpu_widescreen.h"
#include "hw/gpu/widescreen/gpu_ws_angle.h"
#include "hw/gpu/widescreen/gpu_ws_insn_sites.h"
#include "hw/gpu/widescreen/gpu_ws_nclip.h"
#include "runtime/ws_interp_hooks.h"

namespace {

constexpr int32_t kSiteCap = 256;

struct SiteTable {
    uint32_t sites[kSiteCap];
    int32_t n;
};

struct WsSites {
    SiteTable screen_x, bias, slti, range, slti_lower, negsub, vxrange, depth, plane_nx, xclip_load, bltz, bgez,
        branch_keep, clip_edge_x_load, sxy_read, bias_lower;
    int32_t clip_edge_width = 320, sxy_read_width = 320;
    uint32_t backdrop_sites[16];
    int32_t backdrop_n = 0;
};
WsSites s_sites = {};

SiteTable* const kAllTables[] = {
    &s_sites.screen_x,   &s_sites.bias,     &s_sites.slti,       &s_sites.range,     &s_sites.slti_lower,
    &s_sites.negsub,     &s_sites.vxrange,  &s_sites.depth,      &s_sites.plane_nx,  &s_sites.xclip_load,
    &s_sites.bltz,       &s_sites.bgez,     &s_sites.branch_keep, &s_sites.clip_edge_x_load, &s_sites.sxy_read,
    &s_sites.bias_lower,
};

// The interpreter looks at sites only while some table holds one.
void refresh_hooks_active() {
    int32_t any = s_sites.backdrop_n | psx_ws_nclip_site_total() | gpu_ws_insn_site_total() |
                  gpu_ws_angle_cone_site_total() | psx_ws_auto_cull_on() | psx_ws_auto_backdrop_on();
    for (const SiteTable* t : kAllTables) any |= t->n;
    g_ws_interp_hooks_active = any != 0;
}

int32_t ws_explicit_store(SiteTable& t, const uint32_t* list, int32_t count, const char* name) {
    t.n = 0;
    if (!list || count <= 0) {
        refresh_hooks_active();
        return 0;
    }
    if (count > kSiteCap) {
        if (name)
            std::fprintf(stderr,
                         "[widescreen] %s: %d sites exceed the interpreter cap of %d; sites past the cap stay vanilla "
                         "in interpreted code\n",
                         name, count, kSiteCap);
        count = kSiteCap;
    }
    for (int32_t i = 0; i < count; i++) t.sites[i] = list[i] & 0x1FFFFFFFu;
    std::sort(t.sites, t.sites + count);
    t.n = int32_t(name ? std::unique(t.sites, t.sites + count) - t.sites : count);
    refresh_hooks_active();
    return t.n;
}

int32_t lookup(const SiteTable& t, uint32_t pc) {
    const uint32_t key = pc & 0x1FFFFFFFu;
    const uint32_t* end = t.sites + t.n;
    const uint32_t* hit = std::lower_bound(t.sites, end, key);
    return hit != end && *hit == key;
}

}  // namespace

extern "C" {

void gpu_ws_sites_refresh_hooks(void) { refresh_hooks_active(); }

// One setter per explicit table; the name is the one the overflow message gives.
#define WS_SITE_SETTER(setter, table, name) \
    int32_t setter(const uint32_t* list, int32_t n) { return ws_explicit_store(s_sites.table, list, n, name); }
WS_SITE_SETTER(gpu_ws_set_cull_screen_x_sites, screen_x, "screen_x_sites")
WS_SITE_SETTER(gpu_ws_set_slti_lower_cull_sites, slti_lower, "slti_lower_sites")
WS_SITE_SETTER(gpu_ws_set_negsub_cull_sites, negsub, "negsub_sites")
WS_SITE_SETTER(gpu_ws_set_vxrange_cull_sites, vxrange, "vxrange_sites")
WS_SITE_SETTER(gpu_ws_set_depth_cull_sites, depth, "depth_sites")
WS_SITE_SETTER(gpu_ws_set_plane_nx_sites, plane_nx, "plane_nx_sites")
WS_SITE_SETTER(gpu_ws_set_xclip_load_sites, xclip_load, "xclip_load_sites")
#undef WS_SITE_SETTER

int32_t gpu_ws_set_explicit_cull_sites(const uint32_t* bias, int32_t bias_n, const uint32_t* slti, int32_t slti_n,
                                       const uint32_t* range, int32_t range_n) {
    ws_explicit_store(s_sites.bias, bias, bias_n, "bias_sites");
    ws_explicit_store(s_sites.slti, slti, slti_n, "slti_sites");
    return ws_explicit_store(s_sites.range, range, range_n, "range_sites");
}
int32_t gpu_ws_set_branch_cull_sites(const uint32_t* bltz, int32_t bltz_n, const uint32_t* bgez, int32_t bgez_n,
                                     const uint32_t* keep, int32_t keep_n) {
    ws_explicit_store(s_sites.bltz, bltz, bltz_n, "bltz_sites");
    ws_explicit_store(s_sites.bgez, bgez, bgez_n, "bgez_sites");
    return ws_explicit_store(s_sites.branch_keep, keep, keep_n, "branch_keep_sites");
}
void gpu_ws_set_clip_edge_x_load_sites(const uint32_t* list, int32_t n, int32_t width) {
    ws_explicit_store(s_sites.clip_edge_x_load, list, n, "clip_edge_x_load_sites");
    s_sites.clip_edge_width = width ? width : 320;
}
void gpu_ws_set_sxy_read_sites(const uint32_t* list, int32_t n, int32_t width) {
    ws_explicit_store(s_sites.sxy_read, list, n, "sxy_read_sites");
    s_sites.sxy_read_width = width ? width : 320;
}
void gpu_ws_set_bias_lower_cull_sites(const uint32_t* list, int32_t n) {
    ws_explicit_store(s_sites.bias_lower, list, std::clamp(n, 0, kSiteCap), nullptr);
}
int32_t psx_ws_clip_edge_width(void) { return s_sites.clip_edge_width; }
int32_t psx_ws_sxy_read_width(void) { return s_sites.sxy_read_width; }

void psx_ws_set_backdrop_sites(const uint32_t* list, int32_t n) {
    s_sites.backdrop_n = 0;
    if (list && n > 0) {
        s_sites.backdrop_n = std::min(n, 16);
        for (int32_t i = 0; i < s_sites.backdrop_n; i++) s_sites.backdrop_sites[i] = list[i] & 0x1FFFFFFFu;
    }
    refresh_hooks_active();
}
int32_t psx_ws_is_backdrop_site(uint32_t pc) {
    for (int32_t i = 0; i < s_sites.backdrop_n; i++)
        if (s_sites.backdrop_sites[i] == (pc & 0x1FFFFFFFu)) return 1;
    return 0;
}

int32_t psx_ws_is_cull_screen_x_site(uint32_t pc) { return lookup(s_sites.screen_x, pc); }
int32_t psx_ws_is_cull_bias_site(uint32_t pc) { return lookup(s_sites.bias, pc); }
int32_t psx_ws_is_cull_bias_lower_site(uint32_t pc) { return lookup(s_sites.bias_lower, pc); }
int32_t psx_ws_is_cull_slti_site(uint32_t pc) { return lookup(s_sites.slti, pc); }
int32_t psx_ws_is_cull_slti_lower_site(uint32_t pc) { return lookup(s_sites.slti_lower, pc); }
int32_t psx_ws_is_cull_range_site(uint32_t pc) { return lookup(s_sites.range, pc); }
int32_t psx_ws_is_cull_negsub_site(uint32_t pc) { return lookup(s_sites.negsub, pc); }
int32_t psx_ws_is_cull_vxrange_site(uint32_t pc) { return lookup(s_sites.vxrange, pc); }
int32_t psx_ws_is_cull_depth_site(uint32_t pc) { return lookup(s_sites.depth, pc); }
int32_t psx_ws_is_cull_plane_nx_site(uint32_t pc) { return lookup(s_sites.plane_nx, pc); }
int32_t psx_ws_is_cull_xclip_load_site(uint32_t pc) { return lookup(s_sites.xclip_load, pc); }
int32_t psx_ws_is_cull_bltz_site(uint32_t pc) { return lookup(s_sites.bltz, pc); }
int32_t psx_ws_is_cull_bgez_site(uint32_t pc) { return lookup(s_sites.bgez, pc); }
int32_t psx_ws_is_cull_branch_keep_site(uint32_t pc) { return lookup(s_sites.branch_keep, pc); }
int32_t psx_ws_is_cull_clip_edge_x_load_site(uint32_t pc) { return lookup(s_sites.clip_edge_x_load, pc); }
int32_t psx_ws_is_cull_sxy_read_site(uint32_t pc) { return lookup(s_sites.sxy_read, pc); }

}  // extern "C"
