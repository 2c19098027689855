// The pass's side of VRAM on the CPU copy that the software rasterizer draws into. VRAM is outside the machine
// checkpoint, so a pass opens by saving all of it and closes by writing it back: writes outside the pass rectangle
// are undone as surely as with a journal, and a committed pass keeps its rectangle as its image. The GPU-side
// renderers keep VRAM on the GPU, where this copy would not see the pass's drawing: passes are refused there.
#include <cstring>
#include <vector>

#include "hw/gpu/gpu.h"
#include "hw/gpu/gpu_render.h"
#include "render/render_pass.h"

namespace {

struct Image {
    std::vector<uint16_t> pixels;
    int w = 0, h = 0;
};

struct VramSide {
    std::vector<uint16_t> saved;  // VRAM when the pass opened
    int saved_valid = 0;          // saved holds what the last close wrote back
    uint64_t reuses = 0;
    int open = 0;
    int kind = 0;
    int x = 0, y = 0, w = 0, h = 0;
    Image images[6];  // by kind + 2: local view, in-between, eyes 0 and 1, local-pair eyes 0 and 1
};

VramSide s_side;

Image* image_of(int kind) { return kind >= -2 && kind <= 3 ? &s_side.images[kind + 2] : nullptr; }

}  // namespace

extern "C" {

int render_pass_vram_unavailable(void) {
    if (!gpu_get_vram()) return RENDER_PASS_BACKEND_NOT_READY;
    return gr_backend() == GR_BACKEND_SOFTWARE ? RENDER_PASS_AVAILABLE : RENDER_PASS_BACKEND_REFUSED;
}

int render_pass_vram_begin(int kind, int x, int y, int w, int h, int state_unchanged) {
    uint16_t* vram = gpu_get_vram();
    if (!vram || s_side.open || !image_of(kind) || x < 0 || y < 0 || w <= 0 || h <= 0 || x + w > GPU_VRAM_WIDTH ||
        y + h > GPU_VRAM_HEIGHT)
        return 0;
    // Nothing ran since the last close put the saved copy back: VRAM still equals it.
    if (state_unchanged && s_side.saved_valid) {
        s_side.reuses++;
    } else {
        s_side.saved.resize(GPU_VRAM_WIDTH * GPU_VRAM_HEIGHT);  // grown once, kept
        std::memcpy(s_side.saved.data(), vram, GPU_VRAM_BYTES);
    }
    s_side.saved_valid = 0;
    s_side.open = 1;
    s_side.kind = kind;
    s_side.x = x;
    s_side.y = y;
    s_side.w = w;
    s_side.h = h;
    return 1;
}

int render_pass_vram_end(int kind, int committed) {
    uint16_t* vram = gpu_get_vram();
    if (!s_side.open || !vram) return 0;
    s_side.open = 0;
    Image* image = image_of(kind);
    int kept = 1;
    if (committed && image) {
        image->pixels.resize(static_cast<size_t>(s_side.w) * s_side.h);
        for (int row = 0; row < s_side.h; ++row)
            std::memcpy(image->pixels.data() + static_cast<size_t>(row) * s_side.w,
                        vram + static_cast<size_t>(s_side.y + row) * GPU_VRAM_WIDTH + s_side.x,
                        static_cast<size_t>(s_side.w) * sizeof(uint16_t));
        image->w = s_side.w;
        image->h = s_side.h;
    } else if (committed) {
        kept = 0;
    }
    std::memcpy(vram, s_side.saved.data(), GPU_VRAM_BYTES);
    s_side.saved_valid = 1;
    return kept;
}

int render_pass_vram_verify(void) {
    const uint16_t* vram = gpu_get_vram();
    if (!vram || s_side.saved.empty()) return 0;
    return std::memcmp(vram, s_side.saved.data(), GPU_VRAM_BYTES) == 0;
}

const uint16_t* render_pass_vram_image(int kind, int* w, int* h) {
    const Image* image = image_of(kind);
    if (!image || image->pixels.empty()) return nullptr;
    if (w) *w = image->w;
    if (h) *h = image->h;
    return image->pixels.data();
}

uint64_t render_pass_vram_reuses(void) { return s_side.reuses; }

void render_pass_vram_reset(void) {
    for (Image& image : s_side.images) image = Image{};
    s_side.open = 0;
    s_side.saved_valid = 0;
}

}  // extern "C"
