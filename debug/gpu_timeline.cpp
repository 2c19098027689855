// The GPU timeline and the present image ring (see the header).
#include "debug/gpu_timeline.h"

#include <cstdlib>
#include <cstring>

#include "runtime/psx_cycles.h"

extern "C" uint64_t s_frame_count;

namespace {

struct Timeline {
    GpuTimelineEntry entries[kGpuTimelineSize];
    uint64_t total = 0;
    bool frozen = false;
} s_timeline;

constexpr size_t kSlotPixels = size_t(kPresentImageMaxWidth) * kPresentImageRows;

struct PresentSlot {
    uint32_t frame, sequence;
    uint16_t width;
    uint8_t valid;
    uint16_t* pixels;
};

struct PresentRing {
    int enabled = -1;  // unset until first use
    uint16_t* block = nullptr;
    PresentSlot slots[kPresentImageSlots] = {};
    int head = 0;
    uint32_t sequence = 0;
    bool frozen = false;
} s_present;

bool present_ring_ready() {
    if (s_present.enabled < 0) {
        const char* env = std::getenv("PSX_PRESENT_IMAGE_RING");
        s_present.enabled = env && env[0] == '0' ? 0 : 1;
    }
    if (!s_present.enabled) return false;
    if (!s_present.block) {
        s_present.block = static_cast<uint16_t*>(std::calloc(size_t(kPresentImageSlots) * kSlotPixels, 2));
        if (!s_present.block) {
            s_present.enabled = 0;
            return false;
        }
        for (int i = 0; i < kPresentImageSlots; i++) s_present.slots[i].pixels = s_present.block + size_t(i) * kSlotPixels;
    }
    return true;
}

uint16_t rgb565(uint32_t r, uint32_t g, uint32_t b) { return uint16_t((r >> 3) << 11 | (g >> 2) << 5 | (b >> 3)); }

PresentSlot& take_slot(uint32_t frame, int width) {
    PresentSlot& slot = s_present.slots[s_present.head];
    s_present.head = (s_present.head + 1) % kPresentImageSlots;
    slot.frame = frame;
    slot.width = uint16_t(width);
    slot.sequence = ++s_present.sequence;
    slot.valid = 1;
    return slot;
}

int fetch(const PresentSlot* slot, uint8_t** out, int* width_out, int* height_out) {
    const size_t n = size_t(slot->width) * kPresentImageRows;
    uint8_t* rgb = static_cast<uint8_t*>(std::malloc(n * 3));
    if (!rgb) return 0;
    for (int row = 0; row < kPresentImageRows; row++)
        for (int x = 0; x < slot->width; x++) {
            const uint16_t p = slot->pixels[size_t(row) * kPresentImageMaxWidth + size_t(x)];
            uint8_t* o = rgb + (size_t(row) * slot->width + size_t(x)) * 3;
            o[0] = uint8_t((p >> 11) << 3);
            o[1] = uint8_t(((p >> 5) & 63) << 2);
            o[2] = uint8_t((p & 31) << 3);
        }
    *out = rgb;
    if (width_out) *width_out = slot->width;
    if (height_out) *height_out = kPresentImageRows;
    return 1;
}

}  // namespace

extern "C" {

// The program counter of the guest's last store, set by translated code and the interpreter, read by the diagnostics.
uint32_t g_debug_last_store_pc;

void gpu_timeline_reset(void) {
    std::memset(s_timeline.entries, 0, sizeof s_timeline.entries);
    s_timeline.total = 0;
    s_timeline.frozen = false;
    std::free(s_present.block);
    s_present = PresentRing{};
}

void gpu_timeline_note(uint32_t kind, uint32_t detail, uint32_t value) {
    if (s_timeline.frozen) return;
    GpuTimelineEntry& e = s_timeline.entries[s_timeline.total++ % kGpuTimelineSize];
    e.cycle = psx_get_cycle_count();
    e.frame = uint32_t(s_frame_count);
    e.detail = detail;
    e.value = value;
    e.kind = uint8_t(kind);
}

void gpu_timeline_set_frozen(int on) { s_timeline.frozen = on != 0; }
uint64_t gpu_timeline_total(void) { return s_timeline.total; }

int gpu_timeline_get(uint64_t seq, GpuTimelineEntry* out) {
    if (seq >= s_timeline.total || s_timeline.total - seq > kGpuTimelineSize) return 0;
    if (out) *out = s_timeline.entries[seq % kGpuTimelineSize];
    return 1;
}

const char* gpu_timeline_kind_name(uint32_t kind) {
    static const char* const names[] = {"?",       "vblank",       "disp_start",   "draw_area", "ll_start",
                                        "ll_end",  "present",      "present_skip", "disp_capture", "fill"};
    const uint32_t k = kind & 0xFFu;
    return k < sizeof names / sizeof names[0] ? names[k] : "?";
}

int present_image_ring_thumb_w(int width, int height) {
    if (width <= 0 || height <= 0) return 0;
    const long long w = (static_cast<long long>(width) * kPresentImageRows + height / 2) / height;
    return w < 1 ? 1 : w > kPresentImageMaxWidth ? kPresentImageMaxWidth : int(w);
}

int present_image_ring_accepting(void) { return !s_present.frozen && present_ring_ready() ? 1 : 0; }

void present_image_ring_push(uint32_t frame, const uint8_t* pixels, int width, int stride, int flip) {
    if (!pixels || width < 1 || width > kPresentImageMaxWidth || s_present.frozen || !present_ring_ready()) return;
    PresentSlot& slot = take_slot(frame, width);
    for (int row = 0; row < kPresentImageRows; row++) {
        const uint8_t* src = pixels + size_t(flip ? kPresentImageRows - 1 - row : row) * size_t(stride);
        uint16_t* dst = slot.pixels + size_t(row) * kPresentImageMaxWidth;
        for (int x = 0; x < width; x++) dst[x] = rgb565(src[x * 4], src[x * 4 + 1], src[x * 4 + 2]);
    }
}

void present_image_ring_push_argb(uint32_t frame, const uint32_t* pixels, int width, int height, int stride) {
    if (!pixels || width <= 0 || height <= 0 || s_present.frozen || !present_ring_ready()) return;
    const int thumb_w = present_image_ring_thumb_w(width, height);
    PresentSlot& slot = take_slot(frame, thumb_w);
    for (int row = 0; row < kPresentImageRows; row++) {
        const int y0 = row * height / kPresentImageRows;
        int y1 = (row + 1) * height / kPresentImageRows;
        if (y1 <= y0) y1 = y0 + 1;
        if (y1 > height) y1 = height;
        for (int c = 0; c < thumb_w; c++) {
            const int x0 = int(static_cast<long long>(c) * width / thumb_w);
            int x1 = int(static_cast<long long>(c + 1) * width / thumb_w);
            if (x1 <= x0) x1 = x0 + 1;
            if (x1 > width) x1 = width;
            uint64_t r = 0, g = 0, b = 0, n = 0;
            for (int y = y0; y < y1; y++)
                for (int x = x0; x < x1; x++) {
                    const uint32_t p = pixels[size_t(y) * size_t(stride) + size_t(x)];
                    r += (p >> 16) & 0xFF, g += (p >> 8) & 0xFF, b += p & 0xFF, n++;
                }
            slot.pixels[size_t(row) * kPresentImageMaxWidth + size_t(c)] =
                n ? rgb565(uint32_t(r / n), uint32_t(g / n), uint32_t(b / n)) : 0;
        }
    }
}

void present_image_ring_set_frozen(int on) { s_present.frozen = on != 0; }
int present_image_ring_frozen(void) { return s_present.frozen ? 1 : 0; }

void present_image_ring_span(uint32_t* min_frame, uint32_t* max_frame, int* count) {
    uint32_t lo = 0, hi = 0;
    int n = 0;
    for (const PresentSlot& s : s_present.slots) {
        if (!s.valid) continue;
        if (n == 0 || s.frame < lo) lo = s.frame;
        if (n == 0 || s.frame > hi) hi = s.frame;
        n++;
    }
    if (min_frame) *min_frame = lo;
    if (max_frame) *max_frame = hi;
    if (count) *count = n;
}

void present_image_ring_sequence_span(uint32_t* min_seq, uint32_t* max_seq) {
    uint32_t lo = 0, hi = 0;
    for (const PresentSlot& s : s_present.slots) {
        if (!s.valid) continue;
        if (lo == 0 || s.sequence < lo) lo = s.sequence;
        if (s.sequence > hi) hi = s.sequence;
    }
    if (min_seq) *min_seq = hi ? lo : 0;
    if (max_seq) *max_seq = hi;
}

int present_image_ring_get_rgb(uint32_t frame, uint8_t** out, int* width_out, int* height_out) {
    if (!out || !s_present.block) return 0;
    for (const PresentSlot& s : s_present.slots)
        if (s.valid && s.frame == frame) return fetch(&s, out, width_out, height_out);
    return 0;
}

int present_image_ring_get_sequence_rgb(uint32_t sequence, uint8_t** out, int* width_out, int* height_out,
                                        uint32_t* frame_out) {
    if (!out || !s_present.block) return 0;
    for (const PresentSlot& s : s_present.slots)
        if (s.valid && s.sequence == sequence) {
            if (!fetch(&s, out, width_out, height_out)) return 0;
            if (frame_out) *frame_out = s.frame;
            return 1;
        }
    return 0;
}
}
