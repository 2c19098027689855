// Commands that switch the renderer's enhancement settings at run time and read the OpenGL renderer's diagnostics:
// post-processing, texture handling, replacement texture packs and movies, blending, dithering, movie chroma
// smoothing, the render thread, the VRAM coherence and present rings, batch sites. A setting key of -1 (or missing) leaves the setting alone; every reply
// reports the value read back, so a setter that clamps or refuses shows in it.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "debug/debug_json.h"
#include "debug/debug_server_internal.h"
#include "host/host_present_rings.h"
#include "hw/gpu/gpu_render.h"
#include "hw/gpu/widescreen/gpu_ws_nclip.h"
#include "render/gl_postfx_preset.h"
#include "render/gpu_gl_renderer.h"
#include "runtime/cpu/gte/gte_nclip.h"
#include "textures/gpu_hd_textures.h"

namespace {

double decimal_arg(const char* request, const char* key, double def) {
    char text[64];
    if (!json_get_str(request, key, text, sizeof text) || !text[0]) return def;
    char* end = nullptr;
    // A bare decimal integer comes back as hexadecimal text; strtod reads "0x.." as hexadecimal too.
    const double v = std::strtod(text, &end);
    return end == text ? def : v;
}

void cmd_post_aa(int id, const char* request) {
    const int mode = json_get_int(request, "mode", -1);
    if (mode >= 0) gl_renderer_set_post_aa(unsigned(mode));
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"mode\":%u,\"passes\":%llu,\"gpu_us\":%.1f}", id,
                          gl_renderer_post_aa(), (unsigned long long)gl_renderer_post_aa_passes(),
                          gl_renderer_post_aa_gpu_us());
}

void cmd_upscaler(int id, const char* request) {
    int mode = json_get_int(request, "mode", -1), sharpness = json_get_int(request, "sharpness", -1);
    uint32_t current_sharpness = 0;
    uint64_t quads = 0, runs = 0;
    gl_renderer_upscaler_stats(&current_sharpness, &quads, &runs);
    if (mode >= 0 || sharpness >= 0) {
        if (mode < 0) mode = gl_renderer_upscaler();
        if (sharpness < 0) sharpness = int(current_sharpness);
        gl_renderer_set_upscaler(mode, sharpness);
        gl_renderer_upscaler_stats(&current_sharpness, &quads, &runs);
    }
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"mode\":%d,\"sharpness\":%u,\"engaged\":%d,\"easu_frames\":%llu,"
                          "\"rcas_passes\":%llu}",
                          id, gl_renderer_upscaler(), current_sharpness, gl_renderer_upscaler_engaged(),
                          (unsigned long long)quads, (unsigned long long)runs);
}

void cmd_post_shader(int id, const char* request) {
    char path[512];
    if (json_get_str(request, "path", path, sizeof path) && path[0]) gl_renderer_set_post_shader(path);
    char members[1536];
    members[0] = '\0';
    const int n = gl_renderer_post_shader_debug(members, int(sizeof members));
    if (n <= 0)  // the diagnostics always name the path, so nothing written means they did not fit
        return debug_reply_error(id, "post shader diagnostics exceed response capacity");
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"loaded\":%d%s%s}", id, gl_renderer_post_shader_loaded() ? 1 : 0,
                          members[0] ? "," : "", members);
}

void cmd_bloom(int id, const char* request) {
    const double strength = decimal_arg(request, "strength", -1.0), threshold = decimal_arg(request, "threshold", -1.0);
    json_get_int(request, "time", -1);  // accepted for older tools; timing is always on
    GlBloomStats st{};
    gl_renderer_bloom_debug(&st, float(strength), float(threshold));
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"strength\":%.3f,\"threshold\":%.3f,\"passes\":%llu,\"timed\":%llu,"
                          "\"us_mean\":%.1f,\"gen_timed\":%llu,\"gen_us_mean\":%.1f,\"reused\":%llu}",
                          id, double(st.strength), double(st.threshold), (unsigned long long)st.runs,
                          (unsigned long long)st.timed_runs, st.mean_us, (unsigned long long)st.timed_generated_runs,
                          st.mean_generated_us, (unsigned long long)st.reused_passes);
}

void cmd_scanline(int id, const char* request) {
    const int on = json_get_int(request, "on", -1), pct = json_get_int(request, "pct", -1);
    float strength = 0.0f;
    int enabled = gl_renderer_get_scanlines(&strength);
    if (on >= 0 || (pct >= 0 && pct <= 100)) {
        if (on >= 0) enabled = on ? 1 : 0;
        if (pct >= 0 && pct <= 100) strength = float(pct) / 100.0f;
        gl_renderer_set_scanlines(enabled, strength);
        enabled = gl_renderer_get_scanlines(&strength);
    }
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"scanlines\":%d,\"strength_pct\":%d}", id, enabled,
                          int(std::lround(double(strength) * 100.0)));
}

void cmd_texture_filter(int id, const char* request) {
    const int mode = json_get_int(request, "mode", -1);
    if (mode >= 0) gr_set_texture_filter(mode);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"mode\":%d}", id, gr_texture_filter());
}

void cmd_texture_lod(int id, const char* request) {
    int mode = json_get_int(request, "mode", -1), aniso = json_get_int(request, "aniso", -1);
    if (mode >= 0 || aniso >= 0) {
        if (mode < 0) mode = int(gl_renderer_texture_lod());
        if (aniso < 0) aniso = int(gl_renderer_anisotropy());
        gl_renderer_set_texture_lod(mode, aniso);
    }
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"mode\":%u,\"aniso\":%u}", id, gl_renderer_texture_lod(),
                          gl_renderer_anisotropy());
}

void cmd_accurate_blending(int id, const char* request) {
    const int on = json_get_int(request, "on", -1);
    if (on >= 0) gl_renderer_set_accurate_blending(on);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"on\":%u}", id, gl_renderer_accurate_blending());
}

void cmd_dithering(int id, const char* request) {
    const int mode = json_get_int(request, "mode", -1);
    if (mode >= 0) gl_renderer_set_dithering(mode);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"mode\":%u}", id, gl_renderer_dithering());
}

void cmd_fmv_chroma(int id, const char* request) {
    const int on = json_get_int(request, "on", -1);
    if (on >= 0) gl_renderer_set_fmv_chroma_smoothing(on);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"on\":%d,\"frames\":%llu}", id,
                          gl_renderer_fmv_chroma_smoothing(), (unsigned long long)gl_renderer_fmv_chroma_frames());
}

void cmd_gl_texwin_batch(int id, const char* request) {
    const int on = json_get_int(request, "on", -1);
    if (on >= 0) gl_renderer_set_texture_window_batching(on);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"on\":%u}", id, gl_renderer_get_texture_window_batching());
}

void cmd_gl_ws_ablate(int id, const char* request) {
    const int mode = json_get_int(request, "mode", -1);
    if (mode >= 0) gl_renderer_set_ws_ablate(mode);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"mode\":%u}", id, gl_renderer_get_ws_ablate());
}
void cmd_gl_wide_fast(int id, const char* request) {
    const int on = json_get_int(request, "on", -1);
    if (on >= 0) gl_renderer_set_wide_fast(on);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"on\":%d}", id, gl_renderer_wide_fast());
}

void cmd_gl_interp(int id, const char*) {
    uint32_t enabled = 0, suspended = 0, history = 0, source = 0, flip_period = 0;
    double host_hz = 0, target_hz = 0;
    uint64_t swaps = 0, captures = 0, duplicates = 0;
    gl_renderer_interpolation_diag(&enabled, &suspended, &history, &host_hz, &target_hz, &swaps);
    gl_renderer_interpolation_source_diag(&source, &flip_period, &captures, &duplicates);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"enabled\":%u,\"suspended\":%u,\"history\":%u,\"host_hz\":%.3f,"
                          "\"target_hz\":%.3f,\"swaps\":%llu,\"source\":\"%s\",\"flip_period\":%u,\"captures\":%llu,"
                          "\"duplicates\":%llu}",
                          id, enabled, suspended, history, host_hz, target_hz, (unsigned long long)swaps,
                          source ? "flip" : "vblank", flip_period, (unsigned long long)captures,
                          (unsigned long long)duplicates);
}
// Precise back-face decisions: the switches, totals and the per-function and per-site tables as they stood before
// the request's reset or exact switch takes effect.
void cmd_nclip_stats(int id, const char* request) {
    const int reset = json_get_int(request, "reset", 0), exact = json_get_int(request, "exact", -1);
    std::unique_ptr<GteNclipStat[]> rows(new (std::nothrow) GteNclipStat[256]);
    DebugText t(65536);
    if (!rows || !t.ok()) return debug_reply_error(id, "alloc failed");
    uint64_t hits = 0, fallbacks = 0, disagreements = 0;
    gte_nclip_precise_stats(&hits, &fallbacks, &disagreements);
    t.add("{\"id\":%d,\"ok\":true,\"enabled\":%d,\"exact\":%d,\"hits\":%llu,\"fallbacks\":%llu,"
          "\"disagreements\":%llu",
          id, gpu_ws_precise_nclip_enabled() ? 1 : 0, gte_nclip_exact_enabled() ? 1 : 0, (unsigned long long)hits,
          (unsigned long long)fallbacks, (unsigned long long)disagreements);
    for (const bool funcs : {true, false}) {
        const int n = funcs ? gte_nclip_func_stats(rows.get(), 256) : gte_nclip_site_stats(rows.get(), 256);
        t.add(",\"%s\":[", funcs ? "funcs" : "sites");
        for (int i = 0; i < n; i++)
            t.add("%s[\"0x%08X\",%u,%u,%u,%u]", i ? "," : "", rows[i].key, rows[i].count, rows[i].counter_a,
                  rows[i].counter_b, rows[i].last_frame);
        t.add("]");
    }
    t.add("}");
    debug_server_send_fmt("%s", t.buf.get());
    if (reset) gte_nclip_stats_reset();
    if (exact >= 0) gte_nclip_exact_set_enabled(exact);
}

void cmd_render_thread(int id, const char*) {
    char members[4096];
    members[0] = '\0';
    const int n = gl_renderer_render_thread_json(members, sizeof members);
    // The fragment is written to be followed by more members: a trailing comma is dropped.
    size_t end = std::strlen(members);
    while (end && (members[end - 1] == ',' || members[end - 1] == ' ')) members[--end] = '\0';
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,%s}", id, n > 0 && members[0] ? members : "\"active\":0");
}

void cmd_frame_gen(int id, const char*) {
    char members[4096];
    members[0] = '\0';
    const int n = gl_renderer_frame_gen_json(members, sizeof members);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,%s}", id, n > 0 && members[0] ? members : "\"enabled\":0");
}

void cmd_gl_fbo_peek(int id, const char* request) {
    const int x = json_get_int(request, "x", 0), y = json_get_int(request, "y", 0);
    const int w = json_get_int_clamped(request, "w", 8, 1, 128), h = json_get_int_clamped(request, "h", 1, 1, 128);
    std::unique_ptr<uint16_t[]> words(new (std::nothrow) uint16_t[size_t(w) * size_t(h)]);
    DebugText t(size_t(w) * size_t(h) * 4 + 320);
    if (!words || !t.ok()) return debug_reply_error(id, "alloc failed");
    if (!gl_renderer_fbo_peek(x, y, w, h, words.get()))
        return debug_reply_error(id, "GL pipeline inactive or rect out of range");
    uint32_t dirty = 0;
    GlUploadSummary up{};
    GlPackSummary pack{};
    gl_renderer_diag(&dirty, &up, &pack);
    t.add("{\"id\":%d,\"ok\":true,\"x\":%d,\"y\":%d,\"w\":%d,\"h\":%d,\"gpu_dirty\":%u,\"pending\":[%u,%d,%d,%d,%d],"
          "\"pack\":[%u,%d,%d,%d,%d],\"hex\":\"",
          id, x, y, w, h, dirty, up.count, up.x0, up.y0, up.x1, up.y1, pack.valid, pack.x0, pack.y0, pack.x1, pack.y1);
    for (size_t i = 0; i < size_t(w) * size_t(h); i++) t.add("%04x", words[i]);
    t.add("\"}");
    debug_server_send_line(t.buf.get());
}

void cmd_gl_vram_diff(int id, const char*) {
    uint32_t mismatches = 0, values[8] = {};
    int32_t box[4] = {}, xy[16] = {};
    const int taken = gl_renderer_vram_diff(&mismatches, box, xy, values);
    if (taken <= 0) return debug_reply_error(id, "GL pipeline inactive");
    uint32_t dirty = 0;
    GlUploadSummary up{};
    GlPackSummary pack{};
    gl_renderer_diag(&dirty, &up, &pack);
    const uint16_t* cpu = gpu_get_vram();
    char samples[512];
    int pos = 0;
    samples[0] = '\0';
    for (int i = 0; i < taken - 1 && i < 8; i++) {
        const int32_t sx = xy[i * 2], sy = xy[i * 2 + 1];
        const uint16_t cpu_word = sx >= 0 && sx < GPU_VRAM_WIDTH && sy >= 0 && sy < GPU_VRAM_HEIGHT
                                      ? cpu[size_t(sy) * GPU_VRAM_WIDTH + size_t(sx)]
                                      : 0;
        char piece[64];
        const int n = std::snprintf(piece, sizeof piece, "%s[%d,%d,\"0x%04X\",\"0x%04X\"]", i ? "," : "", sx, sy,
                                    values[i] & 0xFFFFu, cpu_word);
        if (pos + n >= int(sizeof samples)) break;
        std::memcpy(samples + pos, piece, size_t(n) + 1);
        pos += n;
    }
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"mismatches\":%u,\"bbox\":[%d,%d,%d,%d],\"gpu_dirty\":%u,"
                          "\"samples_xy_fbo_cpu\":[%s]}",
                          id, mismatches, box[0], box[1], box[2], box[3], dirty, samples);
}

// The newest n sequence numbers of a ring of total records: the first one to list.
uint64_t first_of(uint64_t total, int n) { return total > uint64_t(n) ? total - uint64_t(n) : 0; }

const char* coh_kind(uint8_t k) {
    static const char* const names[] = {"?",    "flush",  "fill",    "copy_src", "copy", "draw",
                                        "pack", "ensure", "present", "upload",   "peek", "diff"};
    return k < sizeof names / sizeof names[0] ? names[k] : "?";
}

void cmd_gl_coh_ring(int id, const char* request) {
    const int n = json_get_int_clamped(request, "n", 200, 1, 8192);
    const int frame_min = json_get_int(request, "frame_min", -1);
    const size_t size = size_t(n + 1) * 64;
    DebugText t(size);
    if (!t.ok()) return debug_reply_error(id, "alloc failed");
    const uint64_t total = gl_renderer_coh_total();
    t.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"events\":[", id, (unsigned long long)total);
    bool first = true;
    for (uint64_t seq = first_of(total, n); seq < total && t.pos + 128 < size; seq++) {
        GlCohEvent e{};
        if (!gl_renderer_coh_get(seq, &e) || (frame_min >= 0 && e.frame < uint32_t(frame_min))) continue;
        t.add("%s[%llu,%u,\"%s\",%d,%d,%d,%d]", first ? "" : ",", (unsigned long long)seq, e.frame, coh_kind(e.kind),
              int16_t(e.x0), int16_t(e.y0), int16_t(e.x1), int16_t(e.y1));
        first = false;
    }
    t.add("]}");
    debug_server_send_line(t.buf.get());
}

void cmd_gl_present_ring(int id, const char* request) {
    const int n = json_get_int_clamped(request, "n", 300, 1, 4096);
    const size_t size = size_t(n) * 112 + 96;
    DebugText t(size);
    if (!t.ok()) return debug_reply_error(id, "alloc failed");
    static const char* const paths[] = {"vram", "wide", "cpu", "blank", "interp", "stereo"};
    const uint64_t total = gl_renderer_pres_total();
    const long long now_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    t.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"now_ms\":%u,\"events\":[", id, (unsigned long long)total,
          uint32_t(now_ms));
    bool first = true;
    for (uint64_t seq = first_of(total, n); seq < total && t.pos + 160 < size; seq++) {
        GlPresRecord r{};
        if (!gl_renderer_pres_get(seq, &r)) continue;
        t.add("%s[%llu,%u,\"%s\",%u,[%u,%u,%u,%u],[%u,%u,%u,%u],[%u,%u,%u],%u,[%u,%u,%u,%u]]", first ? "" : ",",
              (unsigned long long)seq, r.frame, r.kind < 6 ? paths[r.kind] : "?", r.ticks_ms, r.rects[0], r.rects[1],
              r.rects[2], r.rects[3], r.rects[4], r.rects[5], r.rects[6], r.rects[7], r.rgb[0], r.rgb[1], r.rgb[2],
              r.gl_error, r.hr_rgb[0], r.hr_rgb[1], r.hr_rgb[2], r.hr_valid);
        first = false;
    }
    t.add("]}");
    debug_server_send_line(t.buf.get());
}

void cmd_present_ring(int id, const char* request) {
    const int n = json_get_int_clamped(request, "n", 300, 1, 4096);
    const size_t size = size_t(n) * 128 + 96;
    DebugText t(size);
    if (!t.ok()) return debug_reply_error(id, "alloc failed");
    static const char* const paths[] = {"blank", "native43", "wide", "canonical"};
    const uint64_t total = present_ring_total();
    t.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"events\":[", id, (unsigned long long)total);
    bool first = true;
    for (uint64_t seq = first_of(total, n); seq < total && t.pos + 128 < size; seq++) {
        PresentRingRecord r{};
        if (!present_ring_get(seq, &r)) continue;
        t.add("%s[%llu,%u,\"%s\",%u,%u,%u,%u,%u,%u,%u,%u,%d,%u,%u,%u]", first ? "" : ",", (unsigned long long)seq,
              r.frame, r.mode < 4 ? paths[r.mode] : "?", r.width, r.height, r.presented_width, r.native_wide_offset,
              r.mode, r.wide_fallback, r.ws_game_mode, r.native43, r.frames_since_tag, r.gte_vertices,
              r.overlay_prims, r.backdrop_active);
        first = false;
    }
    t.add("]}");
    debug_server_send_line(t.buf.get());
}

void cmd_batch_sites(int id, const char*) {
    char text[8192];
    int pos = std::snprintf(text, sizeof text, "{\"id\":%d,\"ok\":true", id);
    for (int flat = 0; flat < 2; flat++) {
        int32_t codes[128];
        uint64_t counts[128];
        const int n = gl_renderer_batch_sites(flat, codes, counts, 128);
        pos += std::snprintf(text + pos, sizeof text - size_t(pos), ",\"%s\":[", flat ? "flat" : "tex");
        for (int i = 0; i < n && i < 128 && pos < 8128; i++)
            pos += std::snprintf(text + pos, sizeof text - size_t(pos), "%s[%d,%llu]", i ? "," : "", codes[i],
                                 (unsigned long long)counts[i]);
        pos += std::snprintf(text + pos, sizeof text - size_t(pos), "]");
    }
    std::snprintf(text + pos, sizeof text - size_t(pos), "}");
    debug_server_send_line(text);
}

// ---- replacement textures and movies ----

const char* backend_name(int kind) {
    return kind == GR_BACKEND_OPENGL ? "opengl" : kind == GR_BACKEND_VULKAN ? "vulkan" : "software";
}

// Switches the running pack's replacements and dumping, or reloads it, then reports the replacement diagnostics.
void cmd_hd_textures(int id, const char* request) {
    const int replacements = json_get_int(request, "replacements", -1), dump = json_get_int(request, "dump", -1);
    const int reload = json_get_int(request, "reload", 0);
    if (replacements != -1 || dump != -1 || reload != 0) {
        if (replacements < -1 || replacements > 1 || dump < -1 || dump > 1)
            return debug_reply_error(id, "replacements and dump must be 0 or 1");
        GpuHdTextureDiag current{};
        gpu_hd_textures_get_diag(&current);
        if (!current.root || !current.root[0])
            return debug_reply_error(id, "no texture pack is configured; enable the mod and click Play");
        char error[512] = "";
        int ok = 1;
        if (replacements != -1) {
            const std::string root = current.root;  // the diagnostics point into the session being replaced
            ok = gpu_hd_textures_configure(root.c_str(), replacements, dump != -1 ? dump : current.dump, error,
                                           sizeof error);
        } else {
            if (dump != -1) gpu_hd_textures_set_dump_enabled(dump);
            if (reload) ok = gpu_hd_textures_reload(error, sizeof error);
        }
        if (!ok) return debug_reply_error(id, error[0] ? error : "texture pack reload failed");
    }
    GpuHdTextureDiag d{};
    gpu_hd_textures_get_diag(&d);
    char root[2048], diagnostic[1024];
    json_escape_string(root, sizeof root, d.root ? d.root : "");
    json_escape_string(diagnostic, sizeof diagnostic, d.diagnostic ? d.diagnostic : "");
    const int backend = gr_backend();
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"root\":\"%s\",\"active\":%s,\"replacements\":%s,\"dump\":%s,\"format\":%d,"
        "\"backend\":\"%s\",\"replacement_backend_supported\":%s,\"replacement_count\":%llu,\"draw_queries\":%llu,"
        "\"matched_draws\":%llu,\"ready_draws\":%llu,\"applied_draws\":%llu,\"dumped_textures\":%llu,"
        "\"pending_dump_sources\":%llu,\"composition_hits\":%llu,\"composition_builds\":%llu,"
        "\"composition_pixels\":%llu,\"gl_uploads\":%llu,\"gl_evictions\":%llu,\"decoded_images\":%llu,"
        "\"decode_evictions\":%llu,\"decoded_bytes\":%llu,\"diagnostic\":\"%s\"}",
        id, root, d.active ? "true" : "false", d.replacements ? "true" : "false", d.dump ? "true" : "false", d.format,
        backend_name(backend), backend == GR_BACKEND_OPENGL ? "true" : "false",
        (unsigned long long)d.replacement_count, (unsigned long long)d.draw_queries,
        (unsigned long long)d.matched_draws, (unsigned long long)d.ready_draws, (unsigned long long)d.applied_draws,
        (unsigned long long)d.dumped_textures, (unsigned long long)d.pending_dump_sources,
        (unsigned long long)d.composition_hits, (unsigned long long)d.composition_builds,
        (unsigned long long)d.composition_pixels, (unsigned long long)d.gl_uploads,
        (unsigned long long)d.gl_evictions, (unsigned long long)d.decoded_images,
        (unsigned long long)d.decode_evictions, (unsigned long long)d.decoded_bytes, diagnostic);
}

// The replacement uploads covering one VRAM point.
void cmd_hd_uploads(int id, const char* request) {
    const int x = json_get_int(request, "x", 0), y = json_get_int(request, "y", 0);
    constexpr size_t kListBytes = 16384;
    DebugText list(kListBytes);
    if (!list.ok()) return debug_reply_error(id, "alloc failed");
    const int count = gpu_hd_textures_debug_uploads_at(x, y, list.buf.get(), kListBytes);
    DebugText t(kListBytes + 96);
    if (!t.ok()) return debug_reply_error(id, "alloc failed");
    t.add("{\"id\":%d,\"ok\":true,\"count\":%d,\"uploads\":[%s]}", id, count, list.buf.get());
    debug_server_send_line(t.buf.get());
}

void cmd_fmv_hd(int id, const char*) {
    char members[512];
    members[0] = '\0';
    const int n = gl_renderer_fmv_hd_debug_json(members, sizeof members);
    if (n >= int(sizeof members) - 1) return debug_reply_error(id, "fmv_hd diagnostics exceed response capacity");
    debug_server_send_fmt("{\"id\":%d,\"ok\":true%s%s}", id, n > 0 ? "," : "", n > 0 ? members : "");
}

}  // namespace

extern const DebugCommand g_debug_renderer_commands[] = {
    {"post_aa", cmd_post_aa},
    {"upscaler", cmd_upscaler},
    {"post_shader", cmd_post_shader},
    {"bloom", cmd_bloom},
    {"scanline", cmd_scanline},
    {"texture_filter", cmd_texture_filter},
    {"texture_lod", cmd_texture_lod},
    {"accurate_blending", cmd_accurate_blending},
    {"dithering", cmd_dithering},
    {"fmv_chroma", cmd_fmv_chroma},
    {"gl_ws_ablate", cmd_gl_ws_ablate},
    {"gl_wide_fast", cmd_gl_wide_fast},
    {"gl_texwin_batch", cmd_gl_texwin_batch},
    {"hd_textures", cmd_hd_textures},
    {"hd_uploads", cmd_hd_uploads},
    {"fmv_hd", cmd_fmv_hd},
    {"render_thread", cmd_render_thread},
    {"frame_gen", cmd_frame_gen},
    {"gl_interp", cmd_gl_interp},
    {"gl_fbo_peek", cmd_gl_fbo_peek},
    {"gl_vram_diff", cmd_gl_vram_diff},
    {"gl_coh_ring", cmd_gl_coh_ring},
    {"gl_present_ring", cmd_gl_present_ring},
    {"present_ring", cmd_present_ring},
    {"batch_sites", cmd_batch_sites},
    {"nclip_stats", cmd_nclip_stats},
    {nullptr, nullptr},
};
