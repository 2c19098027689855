// Commands that read the emulated GPU and what was shown: GPU state, opcode counts, the GP0 and GP1 histories, the
// GPU timeline, shaded-quad capture and VRAM peeks; the display settings the frontend exposes; pictures of the display
// area (native, internal scale, widened), of VRAM, of the presented image, of the on-screen display and the menu
// overlays; and the display and present image rings. Pictures are 8-bit RGB PNG files written to a temporary beside
// the path and renamed into place; paths are relative to the working directory.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "debug/debug_json.h"
#include "debug/debug_server_internal.h"
#include "host/host_video_settings.h"
#include "debug/gpu_timeline.h"
#include "host/host_cadence.h"
#include "host/host_dynres.h"
#include "host/host_menus.h"
#include "host/host_osd.h"
#include "host/host_present_rings.h"
#include "host/mods/mod_interface.h"
#include "host/psx_rewind.h"
#include "hw/gpu/gpu.h"
#include "hw/gpu/gpu_render.h"
#include "hw/gpu/widescreen/gpu_widescreen.h"
#include "render/gpu_gl_renderer.h"
#include "render/gpu_vk_renderer.h"
#include "base/file_write.h"
#include "base/png_write.h"

namespace {

constexpr int kShotMaxW = 640, kShotMaxH = 512;
constexpr size_t kPathChars = 512;

}  // namespace

const char* debug_write_file(const char* path, const std::string& bytes) {
    static std::string error;
    const std::filesystem::path file(path);
    std::error_code ec;
    if (file.has_parent_path() && !std::filesystem::is_directory(file.parent_path(), ec)) {
        error = "no such folder: " + file.parent_path().string();
        return error.c_str();
    }
    std::string why;
    if (!psx_atomic_write_file(path, bytes, &why)) {
        error = "cannot write " + std::string(path) + (why.empty() ? "" : ": " + why);
        return error.c_str();
    }
    return nullptr;
}

namespace {

// The picture as a PNG at path; null, or the error text of the reply.
const char* write_rgb_png(const char* path, const uint8_t* rgb, int width, int height) {
    std::vector<uint8_t> png;
    if (!png_encode_rgb24(rgb, width, height, size_t(width) * 3, png)) return "png encode failed";
    return debug_write_file(path, std::string(png.begin(), png.end()));
}

// 0x00RRGGBB / 0xAARRGGBB words as RGB bytes.
std::vector<uint8_t> rgb_of_words(const uint32_t* words, size_t n) {
    std::vector<uint8_t> rgb(n * 3);
    for (size_t i = 0; i < n; i++) {
        rgb[i * 3] = uint8_t(words[i] >> 16), rgb[i * 3 + 1] = uint8_t(words[i] >> 8), rgb[i * 3 + 2] = uint8_t(words[i]);
    }
    return rgb;
}

void sync_renderer_vram() {
    gl_renderer_sync_cpu();
    vk_renderer_sync_cpu();
}

bool display_off(const GpuDisplayInfo& info) { return info.disabled || info.width == 0 || info.height == 0; }

// The display area as the display reads it from a VRAM image, cut to 640 × 512.
std::vector<uint8_t> display_picture(const uint16_t* vram, const GpuDisplayInfo& info, int* w, int* h) {
    *w = std::min<int>(int(info.width), kShotMaxW);
    *h = std::min<int>(int(info.height), kShotMaxH);
    std::vector<uint8_t> rgb(size_t(*w) * size_t(*h) * 3);
    for (int y = 0; y < *h; y++)
        for (int x = 0; x < *w; x++) {
            uint8_t* p = &rgb[(size_t(y) * size_t(*w) + size_t(x)) * 3];
            gpu_display_pixel_rgb_in(vram, &info, x, y, &p[0], &p[1], &p[2]);
        }
    return rgb;
}

void path_arg(const char* request, const char* fallback, char (&path)[kPathChars]) {
    if (!json_get_str(request, "path", path, sizeof path) || !path[0]) std::snprintf(path, sizeof path, "%s", fallback);
}

void reply_picture(int id, const char* path, int width, int height, const char* extra = "") {
    char escaped[2 * kPathChars];
    json_escape_string(escaped, sizeof escaped, path);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"path\":\"%s\",\"width\":%d,\"height\":%d%s}", id, escaped, width,
                          height, extra);
}

// ---- GPU state and history ----

void cmd_gpu_state(int id, const char*) {
    GpuDisplayInfo d{};
    gpu_get_display_info(&d);
    uint32_t x1 = 0, x2 = 0, y1 = 0, y2 = 0, hres1 = 0, hres2 = 0;
    gpu_get_crtc_debug(&x1, &x2, &y1, &y2, &hres1, &hres2);
    uint64_t nop = 0, fill = 0, draw = 0, env = 0, copy = 0;
    gpu_get_gp0_stats(&nop, &fill, &draw, &env, &copy);
    GpuDrawArea area{};
    gpu_get_draw_area(&area);
    // The split view counts as active while both halves were drawn within the last 8 frames.
    const unsigned left = split_recent_left_age, right = split_recent_right_age;
    GpuWsDebug w{};
    gpu_ws_get_debug(&w);
    DebugText t(8192);
    if (!t.ok()) return debug_reply_error(id, "alloc failed");
    t.add("{\"id\":%d,\"ok\":true,\"display_x\":%u,\"display_y\":%u,\"width\":%u,\"height\":%u,\"screen_offset_y\":%d,"
          "\"depth\":%d,\"depth24\":%u,\"disabled\":%u,\"h_display\":[%u,%u],\"v_display\":[%u,%u],\"hres1\":%u,"
          "\"hres2\":%u,\"gpustat\":\"0x%08X\",\"gp0_writes\":%llu,\"gp0_nop\":%llu,\"gp0_fill\":%llu,"
          "\"gp0_draw\":%llu,\"gp0_env\":%llu,\"gp0_copy\":%llu,\"draw_area\":[%u,%u,%u,%u],\"draw_offset\":[%d,%d],"
          "\"vertical_split\":{\"active\":%d,\"left_age\":%u,\"right_age\":%u},",
          id, d.display_x, d.display_y, d.width, d.height, int32_t(d.screen_offset_y), d.depth24 ? 24 : 15, d.depth24,
          d.disabled, x1, x2, y1, y2, hres1, hres2, gpu_peek_gpustat(), (unsigned long long)gpu_get_gp0_count(),
          (unsigned long long)nop, (unsigned long long)fill, (unsigned long long)draw, (unsigned long long)env,
          (unsigned long long)copy, area.left, area.top, area.right, area.bottom, area.offset_x, area.offset_y,
          left < 8 && right < 8 ? 1 : 0, left, right);
    t.add("\"ws\":{\"configured\":%d,\"active\":%d,\"game_mode\":%d,\"present_native_43\":%d,\"x_margin\":%d,"
          "\"activation_margin\":%d,\"squash\":[%d,%d],\"mode\":%d,\"nw_extra\":%d,\"view_anchor\":%d,"
          "\"view_left\":%d,\"view_right\":%d,\"view_shift\":%d,\"view_padding\":[%d,%d],\"bg2d_generations\":%u,"
          "\"cur_frame\":%llu,\"last_tag_frame\":%d,\"last_3d_frame\":%d,\"gte_verts\":%d,\"last_world3d_frame\":%d,"
          "\"ovh_prims\":%d,\"last_ovh_frame\":%d,",
          w.configured, w.active, w.game_mode, w.present_native_43, w.x_margin, w.activation_margin, w.squash_num,
          w.squash_den, w.mode, w.nw_extra, w.view_anchor, w.view_left, w.view_right, w.view_shift,
          w.view_padding_left, w.view_padding_right, w.bg2d_generations, (unsigned long long)w.cur_frame,
          w.last_tag_frame, w.last_3d_frame, w.gte_verts, w.last_world3d_frame, w.ovh_prims, w.last_ovh_frame);
    t.add("\"auto_ui\":{\"configured\":%d,\"in_place\":%d,\"dense\":%d,\"ot_rank\":%d,\"candidates\":%llu,"
          "\"transforms\":%llu},\"aspect_cone\":{\"calls\":%llu,\"identity_43\":%llu,\"vanilla_keep\":%llu,"
          "\"visible_keep\":%llu,\"guard_keep\":%llu,\"hysteresis_keep\":%llu,\"outside_reject\":%llu,"
          "\"queue_reject\":%llu,\"queue_highwater\":[%u,%u,%u]},\"terrain_angle\":{\"calls\":%llu,"
          "\"identity_43\":%llu,\"max_vanilla\":%d,\"max_widened\":%d},",
          w.auto_ui_configured, w.auto_ui_in_place, w.auto_ui_dense, w.ot_rank,
          (unsigned long long)w.auto_ui_candidates, (unsigned long long)w.auto_ui_transforms,
          (unsigned long long)w.cone_calls, (unsigned long long)w.cone_identity_43,
          (unsigned long long)w.cone_vanilla_keep, (unsigned long long)w.cone_visible_keep,
          (unsigned long long)w.cone_guard_keep, (unsigned long long)w.cone_hysteresis_keep,
          (unsigned long long)w.cone_outside_reject, (unsigned long long)w.cone_queue_reject,
          w.cone_queue_highwater[0], w.cone_queue_highwater[1], w.cone_queue_highwater[2],
          (unsigned long long)w.angle_calls, (unsigned long long)w.angle_identity_43, w.angle_max_vanilla,
          w.angle_max_widened);
    t.add("\"backdrop\":{\"veto\":%d,\"eval_frame\":%d,\"rects\":%d,\"full\":%d,\"short\":%d,\"x\":[%d,%d],"
          "\"reveal\":%d,\"canon_pct\":%d,\"left_pct\":%d,\"right_pct\":%d,\"last_short\":%d,\"evaluations\":%llu,"
          "\"short_frames\":%llu}}}",
          w.veto, w.eval_frame, w.eval_rects, w.full, w.short_, w.x_min, w.x_max, w.reveal, w.canon_pct, w.left_pct,
          w.right_pct, w.last_short, (unsigned long long)w.evaluations, (unsigned long long)w.short_frames);
    debug_server_send_line(t.buf.get());
}

void cmd_gpu_opcodes(int id, const char*) {
    char text[4096];
    int pos = std::snprintf(text, sizeof text, "{\"id\":%d,\"ok\":true,\"opcodes\":{", id);
    bool first = true;
    for (uint32_t op = 0; op < 256 && pos < int(sizeof text) - 40; op++) {
        const uint32_t n = gpu_get_opcode_count(op);
        if (!n) continue;
        pos += std::snprintf(text + pos, sizeof text - size_t(pos), "%s\"0x%02X\":%u", first ? "" : ",", op, n);
        first = false;
    }
    std::snprintf(text + pos, sizeof text - size_t(pos), "}}");
    debug_server_send_line(text);
}

void cmd_gpu_ring_stats(int id, const char*) {
    uint32_t oldest = 0, newest = 0;
    gpu_gp0_ring_frame_span(&oldest, &newest);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"capacity\":%u,\"max_words\":%u,"
                          "\"oldest_frame\":%u,\"newest_frame\":%u}",
                          id, (unsigned long long)gpu_gp0_ring_total(), gpu_gp0_ring_capacity(),
                          gpu_gp0_ring_max_words(), oldest, newest);
}

void cmd_gpu_frame_dump(int id, const char* request) {
    const int frame = json_get_int(request, "frame", -1);
    if (frame < 0) return debug_reply_error(id, "missing frame");
    json_get_int_clamped(request, "count", 8192, 1, 65536);
    // The GPU keeps no GP0 command records in this build: the frame's dump is empty.
    const uint32_t records = gpu_gp0_ring_dump_frame(uint32_t(frame), nullptr, 0);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":%d,\"count\":%u,\"max_words\":%u,\"entries\":[]}", id, frame,
                          records, gpu_gp0_ring_max_words());
}

void cmd_gp1_dump(int id, const char* request) {
    // No producer records GP1 writes here, so the trace is never allocated and holds nothing.
    const int lo = json_get_int(request, "frame_lo", 0), hi = json_get_int(request, "frame_hi", 2147483647);
    json_get_int_clamped(request, "count", 4096, 1, 524288);
    (void)lo, (void)hi;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[],\"emitted\":0}", id);
}

void cmd_gpu_timeline(int id, const char* request) {
    const uint64_t total = gpu_timeline_total();
    const uint64_t oldest = total > kGpuTimelineSize ? total - kGpuTimelineSize : 0;
    GpuTimelineEntry e{};
    uint32_t oldest_frame = 0, newest_frame = 0;
    if (total) {
        gpu_timeline_get(oldest, &e);
        oldest_frame = e.frame;
        gpu_timeline_get(total - 1, &e);
        newest_frame = e.frame;
    }
    const long long to = json_get_int(request, "to", int(newest_frame));
    long long from = json_get_int(request, "from", int(to - 7));
    if (from < 0) from = 0;
    if (to < from) return debug_reply_error(id, "to < from");
    constexpr size_t kLimit = 327807;
    DebugText t(kLimit + 512);
    if (!t.ok()) return debug_reply_error(id, "alloc failed");
    t.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"frames\":[%u,%u],\"events\":[", id, (unsigned long long)total,
          oldest_frame, newest_frame);
    int listed = 0;
    for (uint64_t seq = oldest; seq < total && listed < 4096 && t.pos <= kLimit; seq++) {
        if (!gpu_timeline_get(seq, &e) || e.frame < from || e.frame > to) continue;
        t.add("%s[%llu,%llu,%u,\"%s\",%u,%u]", listed ? "," : "", (unsigned long long)seq,
              (unsigned long long)e.cycle, e.frame, gpu_timeline_kind_name(e.kind), e.detail, e.value);
        listed++;
    }
    t.add("],\"truncated\":%s}", listed >= 4096 ? "true" : "false");
    debug_server_send_line(t.buf.get());
}

void cmd_capture_quads(int id, const char*) {
    gpu_arm_shaded_quad_capture();
    debug_reply_ok(id);
}

void cmd_get_quads(int id, const char*) {
    const GpuShadedQuadCapture* quads = nullptr;
    const int n = gpu_get_shaded_quad_capture(&quads);
    char text[8192];
    int pos = std::snprintf(text, sizeof text, "{\"id\":%d,\"ok\":true,\"count\":%d,\"quads\":[", id, n);
    for (int i = 0; i < n && i < 32 && quads && pos < 7936; i++) {
        const GpuShadedQuadCapture& q = quads[i];
        pos += std::snprintf(text + pos, sizeof text - size_t(pos),
                             "%s{\"v\":[%d,%d,%d,%d,%d,%d,%d,%d],\"c\":[\"0x%06X\",\"0x%06X\",\"0x%06X\",\"0x%06X\"]}",
                             i ? "," : "", q.x[0], q.y[0], q.x[1], q.y[1], q.x[2], q.y[2], q.x[3], q.y[3],
                             q.colour[0] & 0xFFFFFFu, q.colour[1] & 0xFFFFFFu, q.colour[2] & 0xFFFFFFu,
                             q.colour[3] & 0xFFFFFFu);
    }
    std::snprintf(text + pos, sizeof text - size_t(pos), "]}");
    debug_server_send_line(text);
}

void cmd_vram_peek(int id, const char* request) {
    const int x = json_get_int(request, "x", 0), y = json_get_int(request, "y", 0);
    const int w = json_get_int_clamped(request, "w", 8, 1, 128), h = json_get_int_clamped(request, "h", 1, 1, 128);
    if (x < 0 || y < 0 || x + w > GPU_VRAM_WIDTH || y + h > GPU_VRAM_HEIGHT)
        return debug_reply_error(id, "area outside VRAM (1024 x 512)");
    DebugText t(size_t(w) * size_t(h) * 4 + 160);
    if (!t.ok()) return debug_reply_error(id, "alloc failed");
    t.add("{\"id\":%d,\"ok\":true,\"x\":%d,\"y\":%d,\"w\":%d,\"h\":%d,\"hex\":\"", id, x, y, w, h);
    for (int row = 0; row < h; row++)
        for (int col = 0; col < w; col++) t.add("%04x", gpu_vram_peek(uint32_t(x + col), uint32_t(y + row)) & 0xFFFFu);
    t.add("\"}");
    debug_server_send_line(t.buf.get());
}

// ---- video settings and display ----

// The resolution in force from the frontend's request through dynamic resolution to the renderer's surfaces.
void cmd_video_info(int id, const char*) {
    int32_t dynamic = 0, level = 0, floor = 0, ceiling = 0;
    psx_dynres_summary(&dynamic, &level, &floor, &ceiling);
    int32_t preset = 0, reference_lines = 0, requested_scale = 0, hidpi = 0, window_w = 0, window_h = 0,
            drawable_w = 0, drawable_h = 0;
    psx_video_resolution_info(&preset, &reference_lines, &requested_scale, &hidpi, &window_w, &window_h, &drawable_w,
                              &drawable_h);
    const int backend = gr_backend();
    GlVideoInfo gl{};
    if (backend == GR_BACKEND_OPENGL) gl_renderer_video_info(&gl);
    GpuDisplayInfo d{};
    gpu_get_display_info(&d);
    const int effective = gr_scale();
    GlScaleInfo hw{};  // the hi-res window's tiles (all 0 without one)
    if (backend == GR_BACKEND_OPENGL) gl_renderer_scale_info(&hw);
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"dynamic\":%d,\"level\":%d,\"floor\":%d,\"alloc_scale\":%d,\"backend\":\"%s\","
        "\"preset\":%d,\"reference_lines\":%d,\"requested_scale\":%d,\"effective_scale\":%d,\"texture_filter\":%d,"
        "\"internal_lines\":%d,\"gl\":%d,\"gl_max_dim\":%d,\"gl_max_scale\":%d,\"gl_swap_interval\":%d,"
        "\"gl_clamp_reason\":%d,\"gl_alloc_retries\":%d,\"gl_budget_mib\":%d,\"fbo_w\":%d,\"fbo_h\":%d,"
        "\"hidpi_window\":%d,\"window_w\":%d,\"window_h\":%d,\"drawable_w\":%d,\"drawable_h\":%d,"
        "\"display_x\":%u,\"display_y\":%u,\"display_w\":%u,\"display_h\":%u,\"hr_scale\":%d,\"windowed\":%d,"
        "\"hires_window_x\":%d,\"hires_window_w\":%d,\"hires_fbo_w\":%d,\"hires_fbo_h\":%d,"
        "\"hires_window_grows\":%d,\"hires_window_tiles\":%d,\"hires_window_mib\":%d}",
        id, dynamic, level, floor, gl.alloc_scale,
        backend == GR_BACKEND_OPENGL ? "opengl" : backend == GR_BACKEND_VULKAN ? "vulkan" : "software", preset,
        reference_lines, requested_scale, effective, gr_texture_filter(), std::max(effective, 1) * int(d.height),
        gl.rasterising, gl.max_dim, gl.max_scale, gl.swap_interval, gl.clamp_reason, gl.alloc_retries, gl.budget_mib,
        gl.fbo_w, gl.fbo_h, hidpi, window_w, window_h, drawable_w, drawable_h, d.display_x, d.display_y, d.width,
        d.height, gl.hr_scale, gl.windowed, hw.window_x0, hw.window_vram_w, hw.window_w_px, hw.window_h_px,
        hw.window_grows, hw.windows, hw.windows_mib);
}
void cmd_video_set(int id, const char* request) {
    const int ir = json_get_int(request, "internal_resolution", 0x7FFFFFFF);
    const int ss = json_get_int(request, "supersample", 0x7FFFFFFF);
    if (ir == 0x7FFFFFFF && ss == 0x7FFFFFFF)
        return debug_reply_error(id, "video_set needs internal_resolution and/or supersample");
    if (ir != 0x7FFFFFFF && !(ir == 1 || ir == -1 || ir == -2 || (ir >= 2 && ir <= 8640)))
        return debug_reply_error(id, "invalid internal_resolution (1 native, -1 match display, -2 auto, 2..8640 lines)");
    if (ss != 0x7FFFFFFF && (ss < 1000 || ss > 4000))
        return debug_reply_error(id, "invalid supersample (1000..4000 thousandths)");
    PsxHostVideoSettings requested;
    psx_video_current(&requested);
    if (ir != 0x7FFFFFFF) requested.internal_resolution = ir;
    if (ss != 0x7FFFFFFF) requested.supersample = ss;
    const uint32_t restart = psx_video_apply_live(&requested);
    int32_t applied_ir = 0, applied_ss = 0, live_capable = 0, restart_pending = 0;
    psx_video_resolution_applied(&applied_ir, &applied_ss, &live_capable, &restart_pending);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"restart\":%d,\"internal_resolution\":%d,\"supersample\":%d,"
                          "\"applied_internal_resolution\":%d,\"applied_supersample\":%d,\"live_capable\":%d,"
                          "\"restart_pending\":%d}\n",
                          id, restart ? 1 : 0, requested.internal_resolution, requested.supersample, applied_ir,
                          applied_ss, live_capable, restart_pending);
}

void cmd_display_timing(int id, const char*) {
    char members[4096];
    members[0] = '\0';
    psx_display_timing_json(members, sizeof members);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true%s%s}", id, members[0] ? "," : "", members);
}

void cmd_display_aspect(int id, const char* request) {
    const int num = json_get_int(request, "num", -1), den = json_get_int(request, "den", -1);
    const int adaptive = json_get_int(request, "adaptive", 0) ? 1 : 0;
    if (num < 1 || num > 99 || den < 1 || den > 99 || num * 3 < den * 4 ||
        !psx_debug_display_aspect(uint32_t(num), uint32_t(den), adaptive))
        return debug_reply_error(id, "invalid display aspect (4:3 or wider, terms 1..99)");
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"num\":%d,\"den\":%d,\"adaptive\":%d}", id, num, den, adaptive);
}

void cmd_window_size(int id, const char* request) {
    const int w = json_get_int(request, "w", -1), h = json_get_int(request, "h", -1);
    if (!psx_debug_window_size(w, h)) return debug_reply_error(id, "need a window and 64<=w,h<=16384");
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"w\":%d,\"h\":%d}", id, w, h);
}

void cmd_dynres(int id, const char*) {
    char members[2048];
    psx_dynres_status_json(members, sizeof members);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,%s}", id, members);
}

void cmd_dynres_force(int id, const char* request) {
    const int scale = json_get_int(request, "scale", -1);
    if (scale < 0) return debug_reply_error(id, "need scale (0 releases)");
    const int32_t level = psx_dynres_force(scale);
    if (level < 0) return debug_reply_error(id, "dynamic resolution is not on");
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"level\":%d,\"forced\":%d}", id, int(level), scale > 0 ? 1 : 0);
}

uint64_t vram_hash() {
    sync_renderer_vram();
    const uint16_t* vram = gpu_get_vram();
    uint64_t h = 0x14650FB0739D0383ull;
    for (size_t i = 0; i < size_t(GPU_VRAM_WIDTH) * GPU_VRAM_HEIGHT; i++) {
        h = (h ^ (vram[i] & 0xFFu)) * 0x100000001B3ull;
        h = (h ^ (vram[i] >> 8)) * 0x100000001B3ull;
    }
    return h;
}

void cmd_dynres_check(int id, const char* request) {
    char seq[256];
    if (!json_get_str(request, "seq", seq, sizeof seq) || !seq[0]) return debug_reply_error(id, "need seq");
    GlDynresStats st{};
    gl_renderer_dynres_stats(&st);
    if (gr_backend() != GR_BACKEND_OPENGL || !gl_renderer_ready() || st.ceiling < 2 || gl_renderer_hr_scale() < 2)
        return debug_reply_error(id, "runtime scale steps are not available");
    const int restore = st.level;
    const uint64_t hash0 = vram_hash();
    int mismatches = 0;
    std::string steps;
    for (char* tok = std::strtok(seq, ","); tok && steps.size() <= 3935; tok = std::strtok(nullptr, ",")) {
        const int to = int(std::strtol(tok, nullptr, 10));
        const int ok = gl_renderer_step_internal_scale_now(to);
        gl_renderer_dynres_stats(&st);
        const bool same = vram_hash() == hash0;
        mismatches += same ? 0 : 1;
        char piece[200];
        std::snprintf(piece, sizeof piece, "%s{\"to\":%d,\"ok\":%d,\"level\":%d,\"same\":%d,\"ms\":%.3f,\"rects\":[%d,%.3f]}",
                      steps.empty() ? "" : ",", to, ok, st.level, same ? 1 : 0, st.total_ms, st.preserved_rects,
                      st.rects_ms);
        steps += piece;
    }
    gl_renderer_step_internal_scale_now(restore);
    if (vram_hash() != hash0) mismatches++;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"hash0\":\"%016llx\",\"mismatches\":%d,\"restored\":%d,\"steps\":[%s]}",
                          id, (unsigned long long)hash0, mismatches, restore, steps.c_str());
}

// ---- screenshots and other pictures ----

void cmd_screenshot_file(int id, const char* request) {
    char path[kPathChars];
    path_arg(request, "psx_screenshot.png", path);
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    if (display_off(info)) return debug_reply_error(id, "display disabled");
    if (!info.depth24) sync_renderer_vram();
    int w = 0, h = 0;
    const std::vector<uint8_t> rgb = display_picture(gpu_get_vram(), info, &w, &h);
    if (const char* error = write_rgb_png(path, rgb.data(), w, h)) return debug_reply_error(id, error);
    reply_picture(id, path, w, h);
}

void cmd_screenshot_hires(int id, const char* request) {
    char path[kPathChars];
    path_arg(request, "psx_screenshot_hires.png", path);
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    if (display_off(info)) return debug_reply_error(id, "display disabled");
    if (info.depth24) return debug_reply_error(id, "24bpp scanout (unsupported)");
    int scale = std::max(1, gr_scale());
    const int w = std::min<int>(int(info.width), kShotMaxW), h = std::min<int>(int(info.height), kShotMaxH);
    const size_t target = size_t(scale) * size_t(w) * size_t(scale) * size_t(h);
    std::unique_ptr<uint32_t[]> px(new (std::nothrow) uint32_t[target]);
    if (!px) return debug_reply_error(id, "alloc failed");
    int out_w = 0, out_h = 0;
    bool have = false;
    if (scale >= 2 && gr_backend() == GR_BACKEND_OPENGL) {
        const int n = gl_renderer_read_display_hires(int(info.display_x), int(info.display_y), w, h, px.get(), target,
                                                     &out_w, &out_h);
        have = n > 0 && out_w == scale * w && out_h == scale * h;
    }
    if (!have) {
        const int n = gr_render_display_hires(px.get(), scale * w * 4, int(info.display_x), int(info.display_y), w, h);
        if (size_t(std::max(n, 0)) < target) {
            scale = 1;
            if (gr_render_display(px.get(), w * 4, int(info.display_x), int(info.display_y), w, h) < w * h)
                return debug_reply_error(id, "no display surface");
        }
    }
    const std::vector<uint8_t> rgb = rgb_of_words(px.get(), size_t(scale * w) * size_t(scale * h));
    if (const char* error = write_rgb_png(path, rgb.data(), scale * w, scale * h)) return debug_reply_error(id, error);
    char extra[32];
    std::snprintf(extra, sizeof extra, ",\"scale\":%d", scale);
    reply_picture(id, path, scale * w, scale * h, extra);
}

// The renderer's whole wide surface from fb_x, at most `capacity` pixels of it; empty when it has none. The buffer is
// sized from the surface the renderer reports, so a request costs nothing when there is no surface.
std::vector<uint32_t> wide_surface(size_t capacity, int fb_x, int* w, int* h) {
    *w = *h = 0;
    gr_wide_dump_full(nullptr, 0, w, h, fb_x);
    if (*w <= 0 || *h <= 0) return {};
    const size_t size = std::min(capacity, size_t(*w) * size_t(*h));
    std::vector<uint32_t> px;
    try {
        px.resize(size);
    } catch (const std::bad_alloc&) {
        *w = -1;
        return {};
    }
    *w = *h = 0;
    if (gr_wide_dump_full(px.data(), int(size), w, h, fb_x) <= 0 || *w <= 0 || *h <= 0) return {};
    px.resize(size_t(*w) * size_t(*h));
    return px;
}

void cmd_screenshot_wide_hires(int id, const char* request) {
    char path[kPathChars];
    path_arg(request, "psx_screenshot_wide_hires.png", path);
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    if (display_off(info)) return debug_reply_error(id, "display disabled");
    const int scale = std::max(1, gr_scale());
    const int base_x = json_get_int(request, "base_x", int(info.display_x));
    const size_t wide_w = size_t(info.width) + size_t(std::max(0, int(ws_nw_extra())));
    const size_t need = size_t(scale) * size_t(scale) * (size_t(info.height) + info.display_y) * wide_w;
    const size_t capacity = need >= 67108865u && need <= 268435455u ? need : 67108864u;
    int w = 0, h = 0;
    const std::vector<uint32_t> px = wide_surface(capacity, base_x, &w, &h);
    if (w < 0) return debug_reply_error(id, "alloc failed");
    if (px.empty()) return debug_reply_error(id, "no wide surface (native-wide not engaged?)");
    const int top = std::max(scale * int(info.display_y), 0);
    const int rows = std::min(scale * int(info.height), h - top);
    if (rows <= 0) return debug_reply_error(id, "display band outside the surface");
    const std::vector<uint8_t> rgb = rgb_of_words(px.data() + size_t(top) * size_t(w), size_t(w) * size_t(rows));
    if (const char* error = write_rgb_png(path, rgb.data(), w, rows)) return debug_reply_error(id, error);
    char extra[32];
    std::snprintf(extra, sizeof extra, ",\"scale\":%d", scale);
    reply_picture(id, path, w, rows, extra);
}

void cmd_wide_shot(int id, const char* request) {
    char path[kPathChars];
    path_arg(request, "psx_wide.png", path);
    if (!gr_wide_supported()) return debug_reply_error(id, "active backend has no wide compositor");
    gl_renderer_sync_cpu();
    int w = 0, h = 0;
    if (const char* error = debug_write_wide_png(path, &w, &h)) return debug_reply_error(id, error);
    reply_picture(id, path, w, h);
}

void cmd_screenshot(int id, const char* request) {
    if (gr_wide_supported() && ws_nw_extra() > 0) return cmd_wide_shot(id, request);
    cmd_screenshot_file(id, request);
}

void cmd_wide_full(int id, const char* request) {
    char path[kPathChars];
    path_arg(request, "psx_wide_full.png", path);
    const int base_x = json_get_int(request, "base_x", 0), alpha = json_get_int(request, "alpha", 0);
    int w = 0, h = 0;
    const std::vector<uint32_t> px = wide_surface(4194304, base_x, &w, &h);
    if (w < 0) return debug_reply_error(id, "alloc failed");
    if (px.empty()) return debug_reply_error(id, "no wide surface (SW backend? native-wide engaged?)");
    std::vector<uint8_t> rgb = rgb_of_words(px.data(), px.size());
    if (alpha)
        for (size_t i = 0; i < px.size(); i++) rgb[i * 3] = rgb[i * 3 + 1] = rgb[i * 3 + 2] = uint8_t(px[i] >> 24);
    if (const char* error = write_rgb_png(path, rgb.data(), w, h)) return debug_reply_error(id, error);
    reply_picture(id, path, w, h);
}

void cmd_dump_buffer(int id, const char* request) {
    char path[kPathChars];
    path_arg(request, "psx_buffer.png", path);
    const int y = json_get_int(request, "y", 0);
    sync_renderer_vram();
    GpuDisplayInfo info{};
    info.display_y = uint32_t(y);
    info.width = 512;
    info.height = info.frame_height = 240;
    int w = 0, h = 0;
    const std::vector<uint8_t> rgb = display_picture(gpu_get_vram(), info, &w, &h);
    if (const char* error = write_rgb_png(path, rgb.data(), w, h)) return debug_reply_error(id, error);
    char escaped[2 * kPathChars];
    json_escape_string(escaped, sizeof escaped, path);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"path\":\"%s\",\"y\":%d}", id, escaped, y);
}

void cmd_present_shot(int id, const char* request) {
    char path[kPathChars];
    path_arg(request, "psx_present_shot.png", path);
    if (!present_shot_request(path))
        return debug_reply_error(id, "present_shot unavailable (headless, or the Vulkan backend which has no present "
                                     "readback)");
    char escaped[2 * kPathChars];
    json_escape_string(escaped, sizeof escaped, path);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"path\":\"%s\",\"staged\":true,\"seq\":%u}", id, escaped,
                          present_shot_seq());
}

void cmd_present_shot_seq(int id, const char*) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"seq\":%u,\"wrote\":%d}", id, present_shot_seq(),
                          present_shot_ok() ? 1 : 0);
}

// An ARGB image of a host overlay as a PNG; null or the error.
const char* write_argb_png(const char* path, const uint32_t* px, int w, int h, const char* alloc_error,
                           const char* write_error) {
    std::vector<uint8_t> rgb;
    try {
        rgb = rgb_of_words(px, size_t(w) * size_t(h));
    } catch (const std::bad_alloc&) {
        return alloc_error;
    }
    return write_rgb_png(path, rgb.data(), w, h) ? write_error : nullptr;
}

void cmd_host_osd_shot(int id, const char* request) {
    char path[kPathChars];
    if (!json_get_str(request, "path", path, sizeof path) || !path[0]) return debug_reply_error(id, "need path");
    const uint32_t* px = nullptr;
    int w = 0, h = 0;
    if (!host_osd_image(&px, &w, &h) || !px || w <= 0 || h <= 0)
        return debug_reply_error(id, "no host OSD text image");
    if (const char* error = write_argb_png(path, px, w, h, "alloc failed", "png write failed"))
        return debug_reply_error(id, error);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"width\":%d,\"height\":%d}", id, w, h);
}

void cmd_overlay_image(int id, const char* request) {
    char panel[32], path[1024];
    if (!json_get_str(request, "panel", panel, sizeof panel) || !panel[0] ||
        !json_get_str(request, "path", path, sizeof path) || !path[0])
        return debug_reply_error(id, "panel and path required");
    const bool states = std::strcmp(panel, "save_states") == 0;
    if (!states && std::strcmp(panel, "rewind") != 0) return debug_reply_error(id, "panel must be save_states or rewind");
    const uint32_t* px = nullptr;
    int w = 0, h = 0;
    const int open = states ? psx_savestate_menu_overlay_image(&px, &w, &h) : psx_rewind_overlay_image(&px, &w, &h);
    if (!open || !px || w < 1 || h < 1 || w > 2048 || h > 2048) return debug_reply_error(id, "overlay is not open");
    if (const char* error = write_argb_png(path, px, w, h, "overlay allocation failed", "overlay PNG write failed"))
        return debug_reply_error(id, error);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"width\":%d,\"height\":%d}", id, w, h);
}

// ---- history rings ----

void cmd_display_ring_stats(int id, const char*) {
    gl_renderer_render_thread_sync("display_ring");
    uint64_t oldest = 0, newest = 0;
    int valid = 0;
    debug_display_ring_span(&oldest, &newest, &valid);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"capacity\":64,\"valid\":%d,\"oldest_frame\":%llu,"
                          "\"newest_frame\":%llu}",
                          id, valid, (unsigned long long)oldest, (unsigned long long)newest);
}

// The display ring entry named by the request, or the error already replied.
const DebugDisplayRingEntry* display_ring_entry(int id, const char* request, long long* frame, char (&path)[kPathChars]) {
    gl_renderer_render_thread_sync("display_ring");
    *frame = debug_u64_arg(request, "frame", ~0ull) == ~0ull ? -1 : (long long)debug_u64_arg(request, "frame", 0);
    if (*frame < 0) return debug_reply_error(id, "missing frame"), nullptr;
    if (!json_get_str(request, "path", path, sizeof path) || !path[0]) return debug_reply_error(id, "missing path"), nullptr;
    if (!debug_display_ring_started()) return debug_reply_error(id, "display ring not started"), nullptr;
    const DebugDisplayRingEntry* e = debug_display_ring_get(uint64_t(*frame));
    if (!e) debug_reply_error(id, "frame not in display ring");
    return e;
}

void cmd_display_ring_get(int id, const char* request) {
    long long frame = 0;
    char path[kPathChars];
    const DebugDisplayRingEntry* e = display_ring_entry(id, request, &frame, path);
    if (!e) return;
    int w = 0, h = 0;
    const std::vector<uint8_t> rgb = display_picture(e->vram, e->info, &w, &h);
    if (const char* error = write_rgb_png(path, rgb.data(), w, h)) return debug_reply_error(id, error);
    char escaped[2 * kPathChars];
    json_escape_string(escaped, sizeof escaped, path);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":%lld,\"path\":\"%s\",\"width\":%d,\"height\":%d,"
                          "\"depth24\":%d}",
                          id, frame, escaped, w, h, e->info.depth24 ? 1 : 0);
}

void cmd_display_ring_aux(int id, const char* request) {
    long long frame = 0;
    char path[kPathChars];
    const DebugDisplayRingEntry* e = display_ring_entry(id, request, &frame, path);
    if (!e) return;
    std::string bytes(GPU_VRAM_BYTES, '\0');
    for (size_t i = 0; i < GPU_VRAM_BYTES / 2; i++) {
        bytes[i * 2] = char(e->vram[i] & 0xFF);
        bytes[i * 2 + 1] = char(e->vram[i] >> 8);
    }
    if (const char* error = debug_write_file(path, bytes)) return debug_reply_error(id, error);
    char escaped[2 * kPathChars];
    json_escape_string(escaped, sizeof escaped, path);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":%lld,\"path\":\"%s\",\"vram_words\":%u}", id, frame,
                          escaped, GPU_VRAM_BYTES / 2);
}

void cmd_present_image_ring_stats(int id, const char*) {
    gl_renderer_render_thread_sync("present_image_ring");
    uint32_t oldest = 0, newest = 0, seq_lo = 0, seq_hi = 0;
    int count = 0;
    present_image_ring_span(&oldest, &newest, &count);
    present_image_ring_sequence_span(&seq_lo, &seq_hi);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"oldest\":%u,\"newest\":%u,\"count\":%d,\"oldest_sequence\":%u,"
                          "\"newest_sequence\":%u,\"frozen\":%d,\"capacity\":%d,\"height\":%d}",
                          id, oldest, newest, count, seq_lo, seq_hi, present_image_ring_frozen(), kPresentImageSlots,
                          kPresentImageRows);
}

void cmd_present_image_ring_get(int id, const char* request) {
    gl_renderer_render_thread_sync("present_image_ring");
    const int frame = json_get_int(request, "frame", -1), sequence = json_get_int(request, "sequence", -1);
    char path[kPathChars];
    if ((frame < 0 && sequence < 0) || !json_get_str(request, "path", path, sizeof path) || !path[0])
        return debug_reply_error(id, "need frame or sequence and path");
    uint8_t* rgb = nullptr;
    int w = 0, h = 0;
    uint32_t found_frame = uint32_t(frame);
    const int found = sequence >= 0
                          ? present_image_ring_get_sequence_rgb(uint32_t(sequence), &rgb, &w, &h, &found_frame)
                          : present_image_ring_get_rgb(uint32_t(frame), &rgb, &w, &h);
    if (!found) return debug_reply_error(id, "image not in presented-image ring");
    const char* error = write_rgb_png(path, rgb, w, h);
    std::free(rgb);
    if (error) return debug_reply_error(id, "png write failed");
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":%u,\"sequence\":%d,\"width\":%d,\"height\":%d}", id,
                          found_frame, sequence, w, h);
}

}  // namespace

const char* debug_write_wide_png(const char* path, int* out_width, int* out_height) {
    if (ws_nw_extra() <= 0) return "native-wide not engaged (extra=0; need a wide game frame)";
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    if (display_off(info)) return "display disabled";
    // The netplay local viewport is not built: the visible width is the display's plus the added columns.
    const int scale = std::max(1, gr_scale());
    const int w = (int(info.width) + ws_nw_extra()) * scale, h = int(info.height) * scale;
    std::unique_ptr<uint32_t[]> px(new (std::nothrow) uint32_t[size_t(w) * size_t(h)]);
    if (!px) return "alloc failed";
    if (gr_render_wide_display(px.get(), w * 4, int(info.display_x), int(info.display_y), int(info.height)) <= 0)
        return "no wide surface for displayed buffer";
    const std::vector<uint8_t> rgb = rgb_of_words(px.get(), size_t(w) * size_t(h));
    if (const char* error = write_rgb_png(path, rgb.data(), w, h)) return error;
    if (out_width) *out_width = w;
    if (out_height) *out_height = h;
    return nullptr;
}

extern const DebugCommand g_debug_gpu_commands[] = {
    {"gpu_state", cmd_gpu_state},
    {"gpu_opcodes", cmd_gpu_opcodes},
    {"gpu_ring_stats", cmd_gpu_ring_stats},
    {"gpu_frame_dump", cmd_gpu_frame_dump},
    {"gp1_dump", cmd_gp1_dump},
    {"gpu_timeline", cmd_gpu_timeline},
    {"capture_quads", cmd_capture_quads},
    {"get_quads", cmd_get_quads},
    {"vram_peek", cmd_vram_peek},
    {"video_info", cmd_video_info},
    {"video_set", cmd_video_set},
    {"display_timing", cmd_display_timing},
    {"display_aspect", cmd_display_aspect},
    {"window_size", cmd_window_size},
    {"dynres", cmd_dynres},
    {"dynres_force", cmd_dynres_force},
    {"dynres_check", cmd_dynres_check},
    {"screenshot", cmd_screenshot},
    {"screenshot_file", cmd_screenshot_file},
    {"screenshot_hires", cmd_screenshot_hires},
    {"screenshot_wide_hires", cmd_screenshot_wide_hires},
    {"wide_shot", cmd_wide_shot},
    {"wide_full", cmd_wide_full},
    {"dump_buffer", cmd_dump_buffer},
    {"present_shot", cmd_present_shot},
    {"present_shot_seq", cmd_present_shot_seq},
    {"host_osd_shot", cmd_host_osd_shot},
    {"overlay_image", cmd_overlay_image},
    {"display_ring_stats", cmd_display_ring_stats},
    {"display_ring_get", cmd_display_ring_get},
    {"display_ring_aux", cmd_display_ring_aux},
    {"present_image_ring_stats", cmd_present_image_ring_stats},
    {"present_image_ring_get", cmd_present_image_ring_get},
    {nullptr, nullptr},
};
