// How frames reach the screen, as the presenters report it: present and error counts, the intervals between
// successful presents (the present cadence) and the last composition a presenter reported. Presenters of every
// renderer write it; the debug server and the window title read it. One presenting thread at a time.
#pragma once
#include <cstddef>
#include <cstdint>

struct PSXVideoCadenceStats {
    uint32_t valid;  // 1 when the intervals were read consistently
    uint32_t swaps;  // intervals used
    uint32_t mean_us, p50_us, p95_us, p99_us, max_us;
    uint32_t hitches;  // intervals longer than one and a half medians
    double span_ms;
    double fps;
};

struct PSXVideoTelemetrySnapshot {
    uint64_t presents, errors;
    uint32_t composition_valid;
    uint32_t composition0, composition1;
    uint32_t status_available;
    uint32_t composition2, composition3, composition4, composition5, composition6, composition7;
};

// backend: 1 software, 2 OpenGL, 3 Vulkan; then the scale and six figures of the presented picture.
void psx_video_telemetry_compose(uint32_t backend, uint32_t scale, uint32_t dest_w, uint32_t dest_h, uint32_t output_w,
                                 uint32_t output_h, uint32_t source_a, uint32_t source_b);
// status 1: the swap or present call succeeded; 0: it failed. Stamped now with the steady clock.
void psx_video_telemetry_present(int status);
void psx_video_telemetry_present_at(int status, uint64_t present_us);
// window_ms <= 0: every stored interval; reset non-zero restarts the interval count after this reading. Returns fps.
double psx_video_telemetry_cadence(int window_ms, int reset, PSXVideoCadenceStats* out);
// The cadence as JSON members without braces.
void psx_video_telemetry_cadence_json(int window_ms, int reset, char* buf, size_t size);
void psx_video_telemetry_snapshot(PSXVideoTelemetrySnapshot* out);
