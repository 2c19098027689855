// The display ring: the whole VRAM of the last 64 recorded frames with their display information (entry = frame mod
// 64), filled by the per-frame recorder; its 64 MiB are allocated on first use. And the capture mark, which freezes
// the display ring, the present image ring, the GPU timeline and the GP0 command ring at a moment of interest and
// keeps a picture of the wide surface then.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "debug/debug_json.h"
#include "debug/debug_server_internal.h"
#include "debug/gpu_timeline.h"
#include "hw/gpu/gpu.h"
#include "hw/gpu/gpu_render.h"
#include "render/gpu_gl_renderer.h"

extern "C" uint64_t s_frame_count;

namespace {

constexpr int kDisplayRing = 64;
constexpr size_t kVramWords = GPU_VRAM_BYTES / 2;

struct DisplayRing {
    int enabled = -1;  // PSX_DISPLAY_RING, read once
    uint16_t* images = nullptr;
    DebugDisplayRingEntry entries[kDisplayRing] = {};
} s_ring;

struct CaptureMark {
    bool frozen = false;
    uint64_t frame = 0, count = 0;
    char wide_path[512] = "";
    int wide_ok = 0;
} s_mark;

bool ring_ready() {
    if (s_ring.enabled < 0) {
        const char* env = std::getenv("PSX_DISPLAY_RING");
        s_ring.enabled = env && env[0] == '0' ? 0 : 1;
    }
    if (!s_ring.enabled) return false;
    if (!s_ring.images) {
        s_ring.images = static_cast<uint16_t*>(std::calloc(kDisplayRing * kVramWords, 2));
        if (!s_ring.images) return false;
        for (int i = 0; i < kDisplayRing; i++) s_ring.entries[i].vram = s_ring.images + size_t(i) * kVramWords;
    }
    return true;
}

void span(uint64_t* lo, uint64_t* hi, int* valid) {
    *lo = *hi = 0;
    *valid = 0;
    if (!s_ring.images) return;
    for (const DebugDisplayRingEntry& e : s_ring.entries) {
        if (!e.valid) continue;
        if (*valid == 0 || e.frame < *lo) *lo = e.frame;
        if (*valid == 0 || e.frame > *hi) *hi = e.frame;
        ++*valid;
    }
}

void set_mark(uint64_t frame) {
    s_mark.frame = frame;
    s_mark.count++;
    std::snprintf(s_mark.wide_path, sizeof s_mark.wide_path, "capture_mark_%llu_wide.png", (unsigned long long)frame);
    gl_renderer_sync_cpu();
    s_mark.wide_ok = gr_wide_supported() && !debug_write_wide_png(s_mark.wide_path, nullptr, nullptr) ? 1 : 0;
    s_mark.frozen = true;
    gpu_gp0_ring_set_frozen(1);
    gl_renderer_render_thread_sync("capture_mark");
    present_image_ring_set_frozen(1);
    gpu_timeline_set_frozen(1);
}

void cmd_capture_mark(int id, const char* request) {
    char op[16] = "status";
    json_get_str(request, "op", op, sizeof op);
    if (std::strcmp(op, "mark") == 0) {
        if (!s_mark.frozen) set_mark(s_frame_count);
    } else if (std::strcmp(op, "release") == 0) {
        s_mark.frozen = false;
        gpu_gp0_ring_set_frozen(0);
        present_image_ring_set_frozen(0);
        gpu_timeline_set_frozen(0);
    } else if (std::strcmp(op, "status") != 0) {
        return debug_reply_error(id, "op must be status|mark|release");
    }
    uint32_t gp0_lo = 0, gp0_hi = 0;
    gpu_gp0_ring_frame_span(&gp0_lo, &gp0_hi);
    gl_renderer_render_thread_sync("display_ring");
    uint64_t lo = 0, hi = 0;
    int valid = 0;
    span(&lo, &hi, &valid);
    char path[1024];
    json_escape_string(path, sizeof path, s_mark.wide_path);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frozen\":%d,\"mark_frame\":%llu,\"count\":%llu,\"wide_path\":\"%s\","
                          "\"wide_ok\":%d,\"display_ring\":[%u,%u],\"gp0_ring\":[%u,%u],\"frame\":%llu}",
                          id, s_mark.frozen ? 1 : 0, (unsigned long long)s_mark.frame,
                          (unsigned long long)s_mark.count, path, s_mark.wide_ok, uint32_t(lo), uint32_t(hi), gp0_lo,
                          gp0_hi, (unsigned long long)s_frame_count);
}

}  // namespace

void debug_display_ring_record(uint64_t frame) {
    if (s_mark.frozen || !ring_ready()) return;
    DebugDisplayRingEntry& e = s_ring.entries[frame % kDisplayRing];
    e.frame = frame;
    e.valid = 0;
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    if (info.disabled || info.width == 0 || info.height == 0) return;
    gpu_timeline_note(GPU_TL_DISP_CAPTURE, 0, info.display_y << 16 | info.display_x);
    e.info = info;
    // The renderer's own VRAM is newer than the CPU copy while it draws; a 24-bit display is scanned from the CPU copy.
    // While the render thread runs the slot is filled when the thread reaches the peek, long before it is read.
    if (info.depth24 || !gl_renderer_ready() ||
        !gl_renderer_fbo_peek_deferred(0, 0, GPU_VRAM_WIDTH, GPU_VRAM_HEIGHT, e.vram))
        std::memcpy(e.vram, gpu_get_vram(), GPU_VRAM_BYTES);
    e.valid = 1;
}

void debug_display_ring_reset_at_start(void) {
    // Not started again: the images are taken from the heap at the next capture.
    std::free(s_ring.images);
    s_ring.images = nullptr;
    for (DebugDisplayRingEntry& e : s_ring.entries) e = DebugDisplayRingEntry{};
    if (s_mark.frozen) {
        gpu_gp0_ring_set_frozen(0);
        present_image_ring_set_frozen(0);
        gpu_timeline_set_frozen(0);
    }
    s_mark = CaptureMark{};
}

bool debug_display_ring_started(void) { return s_ring.images != nullptr; }

const DebugDisplayRingEntry* debug_display_ring_get(uint64_t frame) {
    if (!s_ring.images) return nullptr;
    const DebugDisplayRingEntry& e = s_ring.entries[frame % kDisplayRing];
    return e.valid && e.frame == frame ? &e : nullptr;
}

void debug_display_ring_span(uint64_t* oldest, uint64_t* newest, int* valid) { span(oldest, newest, valid); }

void debug_server_capture_mark(void) {
    if (!s_mark.frozen) set_mark(s_frame_count);
}

extern const DebugCommand g_debug_display_ring_commands[] = {
    {"capture_mark", cmd_capture_mark},
    {nullptr, nullptr},
};
