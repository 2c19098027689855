// Two look-back rings of the GPU and the presenters: the GPU timeline (the newest 32,768 vblanks, display-start and
// drawing-area changes, DMA linked lists, fills and presents, stamped with the guest cycle and the frame number) and
// the present image ring (120-row RGB565 thumbnails of the last 600 presented images, allocated on first use). Both
// can be frozen so a tool keeps the history leading up to a moment of interest. No locks: producers run on the
// emulation thread and the presenters, readers take entries as they are.
#pragma once
#include <cstdint>

enum GpuTimelineKind : uint8_t {
    GPU_TL_VBLANK = 1,
    GPU_TL_DISP_START = 2,
    GPU_TL_DRAW_AREA = 3,
    GPU_TL_LL_START = 4,
    GPU_TL_LL_END = 5,
    GPU_TL_PRESENT = 6,
    GPU_TL_PRESENT_SKIP = 7,
    GPU_TL_DISP_CAPTURE = 8,
    GPU_TL_FILL = 9,
};

struct GpuTimelineEntry {
    uint64_t cycle;
    uint32_t frame, detail, value;
    uint8_t kind;
};

constexpr uint32_t kGpuTimelineSize = 32768;
constexpr int kPresentImageSlots = 600;
constexpr int kPresentImageRows = 120;
constexpr int kPresentImageMaxWidth = 720;

extern "C" {
// Both rings empty and unfrozen, the image ring's memory given back and its switch read again at its next use.
void gpu_timeline_reset(void);

void gpu_timeline_note(uint32_t kind, uint32_t detail, uint32_t value);
void gpu_timeline_set_frozen(int on);
uint64_t gpu_timeline_total(void);
// 1 and the entry while seq is still held (seq < total, total - seq <= 32,768).
int gpu_timeline_get(uint64_t seq, GpuTimelineEntry* out);
const char* gpu_timeline_kind_name(uint32_t kind);  // by the low 8 bits; "?" for others

// (width × 120 + height / 2) / height, within 1..720; 0 for a non-positive size.
int present_image_ring_thumb_w(int width, int height);
int present_image_ring_accepting(void);  // allocates the ring on first call
// A thumbnail scaled by the caller: 120 rows of width R,G,B,x bytes, stride bytes apart; flip takes rows bottom-up.
void present_image_ring_push(uint32_t frame, const uint8_t* pixels, int width, int stride, int flip);
// A full image of 0xAARRGGBB pixels (stride in pixels), box-filtered down to a thumbnail.
void present_image_ring_push_argb(uint32_t frame, const uint32_t* pixels, int width, int height, int stride);
void present_image_ring_set_frozen(int on);
int present_image_ring_frozen(void);
void present_image_ring_span(uint32_t* min_frame, uint32_t* max_frame, int* count);
void present_image_ring_sequence_span(uint32_t* min_seq, uint32_t* max_seq);
// A new width × 120 × 3 RGB buffer (free() it) of the first slot in slot order holding frame / sequence.
int present_image_ring_get_rgb(uint32_t frame, uint8_t** out, int* width_out, int* height_out);
int present_image_ring_get_sequence_rgb(uint32_t sequence, uint8_t** out, int* width_out, int* height_out,
                                        uint32_t* frame_out);
}
