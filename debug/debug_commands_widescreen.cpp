// The widescreen commands: the margin override, the geometry engine's display aspect, far threshold, dome expansion
// and dome probe, native-wide mode, the backdrop ring and margin, the per-site aspect-cone counters and the
// widened-primitive census, the backdrop stretch knobs and the background column fix.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "debug/debug_json.h"
#include "debug/debug_server_internal.h"
#include "host/mods/mod_interface.h"
#include "hw/gpu/gpu.h"
#include "hw/gpu/widescreen/gpu_widescreen.h"
#include "hw/gpu/widescreen/gpu_ws_angle.h"
#include "hw/gpu/widescreen/gpu_ws_bg2d.h"
#include "hw/gpu/widescreen/gpu_ws_nclip.h"
#include "hw/gpu/widescreen/gpu_ws_prepass.h"
#include "hw/gpu/widescreen/gpu_ws_tags.h"
#include "hw/gpu/widescreen/gpu_ws_native_wide.h"
#include "runtime/cpu/gte/gte_projection.h"
#include "render/gpu_gl_renderer.h"

namespace {

constexpr int kAbsent = -123456789;  // "m" and "t": the key was not given

void cmd_ws_aspect_cone_site(int id, const char* request) {
    uint32_t address = 0;
    if (!debug_hex_arg(request, "address", &address, 32)) return debug_reply_error(id, "missing address");
    GpuWsAspectConeSiteStats s = {};
    if (!gpu_ws_get_aspect_cone_site_debug(address, &s)) return debug_reply_error(id, "aspect-cone site not configured");
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"address\":\"0x%08X\",\"calls\":%llu,\"identity_43\":%llu,\"vanilla_keep\":%llu,"
        "\"visible_keep\":%llu,\"guard_keep\":%llu,\"hysteresis_keep\":%llu,\"outside_reject\":%llu,"
        "\"queue_reject\":%llu}",
        id, s.site, (unsigned long long)s.calls, (unsigned long long)s.identity_43,
        (unsigned long long)s.vanilla_keep, (unsigned long long)s.visible_keep, (unsigned long long)s.guard_keep,
        (unsigned long long)s.hysteresis_keep, (unsigned long long)s.outside_reject,
        (unsigned long long)s.queue_reject);
}

void cmd_ws_margin(int id, const char* request) {
    const int value = json_get_int(request, "value", -2);
    if (value < -1) return debug_reply_error(id, "missing value (>=0 to force, -1 to clear)");
    gpu_ws_set_margin_override(value);
    GpuWsDebug d = {};
    gpu_ws_get_debug(&d);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"override\":%d,\"x_margin\":%d,\"activation_margin\":%d,\"active\":%d}",
                          id, value, d.x_margin, d.activation_margin, d.active);
}

void cmd_ws_hud_mode(int id, const char* request) {
    const int on = json_get_int(request, "tag_rects", -1);
    if (on < 0) return debug_reply_error(id, "missing tag_rects (0|1)");
    gpu_ws_set_nw_hud_tag_rects(on);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"tag_rects\":%d}", id, on != 0 ? 1 : 0);
}

// One tag statistics record as a JSON object.
std::string tag_stats_json(const GpuWsTagStats& s) {
    char text[256];
    std::snprintf(text, sizeof text,
                  "{\"tag_calls\":%llu,\"tag_rejected\":%llu,\"hit\":%llu,\"stale\":%llu,\"guard_mismatch\":%llu,"
                  "\"last_tag_frame\":%u,\"last_hit_frame\":%u}",
                  (unsigned long long)s.tag_calls, (unsigned long long)s.rejected, (unsigned long long)s.hits,
                  (unsigned long long)s.stale, (unsigned long long)s.mismatches, s.last_tag_frame, s.last_hit_frame);
    return text;
}

void cmd_ws_tag_stats(int id, const char*) {
    GpuWsTagStats hud = {}, background = {}, hud_roles = {}, world_roles = {};
    gpu_ws_get_tag_stats(&hud, &background);
    gpu_ws_get_role_stats(&hud_roles, &world_roles);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":%llu,\"hud\":%s,\"background\":%s,\"hud_roles\":%s,"
                          "\"world_roles\":%s}",
                          id, (unsigned long long)s_frame_count, tag_stats_json(hud).c_str(),
                          tag_stats_json(background).c_str(), tag_stats_json(hud_roles).c_str(),
                          tag_stats_json(world_roles).c_str());
}

void cmd_ws_aspect(int id, const char* request) {
    const int num = json_get_int(request, "num", 0), den = json_get_int(request, "den", 0);
    if (num <= 0 || den <= 0) return debug_reply_error(id, "need num>0 den>0 (4 3 = squash off)");
    gte_set_display_aspect(num, den);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"num\":%d,\"den\":%d}", id, num, den);
}

void cmd_ws_nw(int id, const char* request) {
    const int on = json_get_int(request, "on", -1);
    if (on >= 0) psx_ws_set_native_wide(on);
    const int correction = json_get_int(request, "projection_correction", -1);
    if (correction >= 0) psx_mod_set_native_wide_projection_correction(correction);
    GpuWsDebug d = {};
    gpu_ws_get_debug(&d);
    uint64_t vertices = 0;
    const int32_t correcting = gpu_ws_native_wide_projection_correction(&vertices);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"native_wide\":%d,\"mode\":%d,\"nw_extra\":%d,\"projection_correction\":%d,"
                          "\"projection_vertices\":%llu,\"nclip_rescues\":%llu,\"oversize_triangles\":%llu}",
                          id, psx_ws_get_native_wide(), d.mode, d.nw_extra, correcting, (unsigned long long)vertices,
                          (unsigned long long)gpu_ws_native_wide_nclip_rescues(),
                          (unsigned long long)gl_renderer_wide_triangle_recovery_count());
}

// A reply whose members a JSON writer of the engine appends into a buffer of `size` bytes.
void reply_with_members(int id, size_t size, int (*members)(char* buf, int size)) {
    DebugText t(size);
    if (!t.ok()) return debug_reply_error(id, "alloc failed");
    t.add("{\"id\":%d,\"ok\":true,", id);
    t.pos += size_t(std::max(0, std::min(members(t.buf.get() + t.pos, int(t.size - t.pos - 4)),
                                         int(t.size - t.pos - 5))));
    t.add("}");
    debug_server_send_fmt("%s", t.buf.get());
}

void cmd_ws_backdrop_ring(int id, const char*) { reply_with_members(id, 65536, psx_ws_backdrop_ring_json); }

void cmd_ws_ui_groups(int id, const char*) { reply_with_members(id, 524288, psx_ws_ui_groups_json); }

const char* backdrop_margin_mode(int margin) {
    if (margin == -2) return "adaptive";
    if (margin < 0) return "whole-row";
    return margin == 0 ? "off" : "widen-cols";
}

void cmd_ws_backdrop_margin(int id, const char* request) {
    const int m = json_get_int(request, "m", kAbsent);
    if (m != kAbsent) g_ws_bd_margin = m;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"margin\":%d,\"mode\":\"%s\"}", id, g_ws_bd_margin,
                          backdrop_margin_mode(g_ws_bd_margin));
}

void cmd_ws_backdrop_stretch(int id, const char* request) {
    struct Knob {
        const char* key;
        int32_t* value;
    } knobs[] = {{"on", &g_ws_bd_stretch_on},
                 {"pct", &g_ws_bd_stretch_pct},
                 {"thresh", &g_ws_bd_phase_thresh},
                 {"mode", &g_ws_bd_phase_mode}};
    for (const Knob& k : knobs) {
        const int v = json_get_int(request, k.key, -1);
        if (v >= 0) *k.value = v;
    }
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"on\":%d,\"pct\":%d,\"thresh\":%d,\"mode\":%d,\"dbg\":{\"applied\":%d,\"prims\":%d,"
        "\"wide_cur\":%d,\"base\":%d,\"wide_w\":%d,\"off\":%d,\"bd_lo\":\"%08x\",\"bd_hi\":\"%08x\",\"src_lo\":\"%08x\","
        "\"src_hi\":\"%08x\"}}",
        id, g_ws_bd_stretch_on, g_ws_bd_stretch_pct, g_ws_bd_phase_thresh, g_ws_bd_phase_mode, g_bdg_applied,
        g_bdg_prims, g_bdg_cur, g_bdg_base, g_bdg_w, g_bdg_off, g_ws_backdrop_lo, g_ws_backdrop_hi, g_bdg_src_lo,
        g_bdg_src_hi);
}

// A hexadecimal value of at most 39 characters under key; false when absent.
bool hex_text(const char* request, const char* key, uint32_t* out) {
    char text[40];
    if (!json_get_str(request, key, text, sizeof text)) return false;
    *out = uint32_t(std::strtoul(text, nullptr, 16));
    return true;
}

void cmd_ws_dbg_stretch(int id, const char* request) {
    const int mode = json_get_int(request, "mode", -1), pct = json_get_int(request, "pct", -1);
    if (mode >= 0) {
        g_dbg_mode = mode;
        g_ws_bd_stretch_on = 1;
        g_ws_bd_phase_mode = 1;
    }
    if (pct >= 0) g_ws_bd_stretch_pct = pct;
    uint32_t v = 0;
    if (hex_text(request, "lo", &v)) g_dbg_lo = v & 0x1FFFFFFFu;
    if (hex_text(request, "hi", &v)) g_dbg_hi = v & 0x1FFFFFFFu;
    if (hex_text(request, "clut", &v)) g_dbg_clut = v & 0xFFFFu;
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"mode\":%d,\"on\":%d,\"pct\":%d,\"lo\":\"%08x\",\"hi\":\"%08x\",\"clut\":\"%04x\","
        "\"matched\":%d,\"matched_tagged\":%d,\"applied\":%d}",
        id, g_dbg_mode, g_ws_bd_stretch_on, g_ws_bd_stretch_pct, g_dbg_lo, g_dbg_hi, g_dbg_clut, g_dbg_match_n,
        g_dbg_match_tagged, g_bdg_applied);
}

void cmd_ws_far_threshold(int id, const char* request) {
    const int t = json_get_int(request, "t", kAbsent);
    if (t != kAbsent) gte_ws_set_far_threshold(t);
    int32_t min = 0, max = 0, count = 0, far = 0;
    gte_ws_get_sz_stats(&min, &max, &count, &far);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"threshold\":%d,\"sz_min\":%d,\"sz_max\":%d,\"sz_n\":%u,\"sz_far\":%u}",
                          id, gte_ws_get_far_threshold(), min, max, uint32_t(count), uint32_t(far));
}

void cmd_ws_dome(int id, const char* request) {
    const int on = json_get_int(request, "on", 1), num = json_get_int(request, "num", 16),
              den = json_get_int(request, "den", 9);
    gte_ws_set_dome_expand(on, num, den);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"on\":%d,\"num\":%d,\"den\":%d}", id, on ? 1 : 0, num, den);
}

void cmd_ws_dome_probe(int id, const char* request) {
    const int on = json_get_int(request, "on", -1), thr = json_get_int(request, "thr", -1);
    if (on >= 0) gte_dome_probe(on, thr);
    constexpr int kCap = 48;
    uint32_t sites[kCap], counts[kCap], max_sz[kCap];
    const int n = std::clamp(int(gte_dome_probe_dump(sites, counts, max_sz, kCap)), 0, kCap);
    int order[kCap];
    for (int i = 0; i < n; i++) order[i] = i;
    std::stable_sort(order, order + n, [&](int a, int b) { return counts[a] > counts[b]; });
    char text[4096];
    size_t pos = size_t(std::snprintf(text, sizeof text, "{\"id\":%d,\"ok\":true,\"n\":%d,\"funcs\":[", id, n));
    for (int k = 0; k < n && pos < 4016; k++) {
        const int i = order[k];
        pos += size_t(std::snprintf(text + pos, sizeof text - pos, "%s{\"ra\":\"0x%08X\",\"n\":%u,\"max_sz\":%d}",
                                    k ? "," : "", sites[i], counts[i], int(max_sz[i])));
    }
    std::snprintf(text + std::min(pos, sizeof text - 3), 3, "]}");
    debug_server_send_fmt("%s", text);
}

void cmd_ws_census(int id, const char* request) {
    char action[16];
    if (json_get_str(request, "action", action, sizeof action) && (!std::strcmp(action, "on") || !std::strcmp(action, "off"))) {
        const int on = action[1] == 'n';
        gpu_ws_census_set(on);
        debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"on\":%d,\"seq\":%llu}", id, on,
                              (unsigned long long)gpu_ws_census_seq());
        return;
    }
    const int start = json_get_int(request, "start", -1), end = json_get_int(request, "end", -1);
    if (start < 0 || end < 0) return debug_reply_error(id, "missing start/end (or action on|off)");
    // The census writes only plain file names, into the diagnostics folder.
    char out[256];
    if (!json_get_str(request, "out", out, sizeof out) || !out[0]) std::snprintf(out, sizeof out, "psx_census.csv");
    const int64_t rows = gpu_ws_census_dump(uint32_t(start), uint32_t(end), out);
    if (rows < 0) return debug_reply_error(id, "census dump: cannot open file");
    char path[300], escaped[700];
    std::snprintf(path, sizeof path, "diagnostics/%s", out);
    json_escape_string(escaped, sizeof escaped, path);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"rows\":%lld,\"path\":\"%s\",\"seq\":%llu}", id, (long long)rows,
                          escaped, (unsigned long long)gpu_ws_census_seq());
}

void cmd_tulb_freshfix(int id, const char* request) {
    const int on = json_get_int(request, "on", -1);
    if (on >= 0) gpu_ws_tulb_set_freshfix(on);
    int total = 0, bad = -1;
    if (json_get_int(request, "validate", 0) > 0) total = gpu_ws_tulb_validate(&bad);
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"freshfix\":%d,\"last_refill_cols\":%ld,\"validate_total\":%d,\"validate_bad\":%d}", id,
        gpu_ws_tulb_freshfix_get(), gpu_ws_tulb_refill_cols(), total, bad);
}

}  // namespace

const DebugCommand g_debug_widescreen_commands[] = {
    {"ws_aspect_cone_site", cmd_ws_aspect_cone_site},
    {"ws_margin", cmd_ws_margin},
    {"ws_hud_mode", cmd_ws_hud_mode},
    {"ws_tag_stats", cmd_ws_tag_stats},
    {"ws_aspect", cmd_ws_aspect},
    {"ws_nw", cmd_ws_nw},
    {"ws_backdrop_ring", cmd_ws_backdrop_ring},
    {"ws_ui_groups", cmd_ws_ui_groups},
    {"ws_backdrop_margin", cmd_ws_backdrop_margin},
    {"ws_backdrop_stretch", cmd_ws_backdrop_stretch},
    {"ws_dbg_stretch", cmd_ws_dbg_stretch},
    {"ws_far_threshold", cmd_ws_far_threshold},
    {"ws_dome", cmd_ws_dome},
    {"ws_dome_probe", cmd_ws_dome_probe},
    {"ws_census", cmd_ws_census},
    {"tulb_freshfix", cmd_tulb_freshfix},
    {nullptr, nullptr},
};
