// OpenXR is not in this build (no OpenXR runtime or loader on the build machine): no VR session starts; records are validated and stay empty, the stage reads "not_compiled".
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "render/psx_openxr.h"
#include "runtime/not_available.h"

static_assert(sizeof(PsxOpenXrInput) == 96, "input record layout");
static_assert(sizeof(PsxOpenXrHands) == 240, "hands record layout");
static_assert(sizeof(PsxOpenXrSurface) == 64, "surface record layout");
static_assert(sizeof(PsxOpenXrView) == 176, "view record layout");

namespace {

struct OpenXr {
    PsxOpenXrStats stats;
    PsxOpenXrInput input;
    PsxOpenXrHands hands;
    uint64_t hands_sequence;
    double quad_distance_override;
    uint32_t surface_mask;
    PsxOpenXrSurface surfaces[2];
    uint32_t* pixels[2];
    size_t capacity[2];
};

OpenXr s_xr;

void reset_hands() {
    std::memset(&s_xr.hands, 0, sizeof s_xr.hands);
    s_xr.hands.size = sizeof(PsxOpenXrHands);
    s_xr.hands.age_ms = 0xFFFFFFFFu;
    s_xr.hands.sequence = ++s_xr.hands_sequence;
}

bool finite_within(float v, float limit) { return std::isfinite(v) && std::fabs(v) <= limit; }

}  // namespace

extern "C" {

void psx_openxr_shutdown(void) {
    for (int i = 0; i < 2; ++i) {
        std::free(s_xr.pixels[i]);
        s_xr.pixels[i] = nullptr;
        s_xr.capacity[i] = 0;
    }
    std::memset(&s_xr.input, 0, sizeof s_xr.input);
    reset_hands();
    s_xr.surface_mask = 0;
    s_xr.stats.enabled = 0;
    s_xr.quad_distance_override = 0;
}

int psx_openxr_enable(int enable) {
    psx_openxr_shutdown();
    std::memset(&s_xr.stats, 0, sizeof s_xr.stats);
    s_xr.stats.stage = "not_compiled";
    if (!enable) return 1;
    psx_not_available("OpenXR (VR headsets)");
    return 0;
}

int psx_openxr_session_active(void) {
    const PsxOpenXrStats& s = s_xr.stats;
    return s.compiled && s.enabled && s.initialized && s.running;
}

void psx_openxr_stats(PsxOpenXrStats* out) {
    if (out) *out = s_xr.stats;
}

int psx_openxr_input(PsxOpenXrInput* io) {
    if (!io || io->size != sizeof(PsxOpenXrInput)) return 0;
    const uint64_t sequence = s_xr.input.sequence + 1;
    std::memset(&s_xr.input, 0, sizeof s_xr.input);
    s_xr.input.sequence = sequence;
    s_xr.input.size = sizeof(PsxOpenXrInput);
    reset_hands();
    *io = s_xr.input;
    return 1;
}

void psx_openxr_input_snapshot(PsxOpenXrInput* out) {
    if (out) *out = s_xr.input;
}

int psx_openxr_hands(PsxOpenXrHands* out) {
    if (!out || out->size != sizeof(PsxOpenXrHands)) return 0;
    *out = s_xr.hands;
    out->size = sizeof(PsxOpenXrHands);
    out->age_ms = 0xFFFFFFFFu;
    return 1;
}

void psx_openxr_recenter(void) { reset_hands(); }

int psx_openxr_surface_valid(const PsxOpenXrSurface* s) {
    if (!s || s->size != sizeof(PsxOpenXrSurface) || s->index > 1 || !s->pixels) return 0;
    if (s->width < 1 || s->width > 1024 || s->height < 1 || s->height > 1024 || s->kind > 1) return 0;
    for (float p : s->position)
        if (!finite_within(p, 100.0f)) return 0;
    double len2 = 0;
    for (float q : s->orientation) {
        if (!std::isfinite(q)) return 0;
        len2 += double(q) * q;
    }
    if (std::fabs(len2 - 1.0) > 0.01) return 0;
    for (float m : {s->width_m, s->height_m})
        if (!std::isfinite(m) || m < 0.001f || m > 2.0f) return 0;
    return 1;
}

int psx_openxr_surface(const PsxOpenXrSurface* s) {
    if (!psx_openxr_surface_valid(s)) return 0;
    // Surfaces are taken only into an open frame of a tracking session, which this build never has.
    if (!s_xr.stats.tracking || !s_xr.stats.frame_open || s_xr.quad_distance_override != 0) return 0;
    const size_t bytes = size_t(s->width) * s->height * 4u;
    if (s_xr.capacity[s->index] < bytes) {
        void* grown = std::realloc(s_xr.pixels[s->index], bytes);
        if (!grown) {
            s_xr.stats.surface_failures++;
            return 0;
        }
        s_xr.pixels[s->index] = static_cast<uint32_t*>(grown);
        s_xr.capacity[s->index] = bytes;
    }
    std::memcpy(s_xr.pixels[s->index], s->pixels, bytes);
    s_xr.surfaces[s->index] = *s;
    s_xr.surfaces[s->index].pixels = s_xr.pixels[s->index];
    s_xr.stats.surface_uploads++;
    s_xr.surface_mask |= 1u << s->index;
    return 1;
}

int psx_openxr_surface_get(uint32_t index, PsxOpenXrSurface* out) {
    if (!out || index > 1 || !(s_xr.surface_mask & (1u << index)) || !s_xr.stats.frame_open ||
        s_xr.quad_distance_override != 0)
        return 0;
    *out = s_xr.surfaces[index];
    return 1;
}

int psx_openxr_begin(uint32_t, uint32_t, double) { return 0; }
int psx_openxr_view(int) { return 0; }
int psx_openxr_quad(double, double, double) { return 0; }
int psx_openxr_end(int, PsxOpenXrCopy, void*) { return 0; }
void psx_openxr_pair_metadata(const void*, uint64_t) {}
void psx_openxr_native_metadata(uint64_t) {}
int psx_openxr_interp_gate(int32_t a, int32_t b, int32_t c, int32_t d) { return a && b && c && d; }

}  // extern "C"
