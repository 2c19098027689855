// Movie HD replacement: recognises which source frame of a full-motion video is on screen by a small luminance
// fingerprint and hands out the pack's high-resolution frame for it, decoded ahead on worker threads.
#pragma once
#include <stddef.h>
#include <stdint.h>

// Where the presented frame stands in the guest's movie playback.
typedef struct FmvHdTimeline {
    uint64_t guest_cycle;
    uint64_t frame_count;
    uint64_t epoch;
    uint64_t stream_generation;
    int32_t stream_start_sector;
    int32_t delivered_sector;
    uint32_t decode_serial;
} FmvHdTimeline;

typedef struct FmvHdFrame {
    const uint8_t* pixels;  // width x height RGBA, valid until the next lookup or shutdown
    uint32_t width;
    uint32_t height;
    uint64_t serial;  // changes whenever the pixels are another frame
} FmvHdFrame;

#ifdef __cplusplus
extern "C" {
#endif
// pixels: 0xAARRGGBB values, rows of width; 1 with an HD frame in out, 0 to show the game's frame.
int gpu_fmv_hd_lookup(const uint32_t* pixels, int width, int height, int active_width, FmvHdFrame* out,
                      FmvHdTimeline timeline);
void gpu_fmv_hd_reset_tracking(void);
void gpu_fmv_hd_shutdown(void);
void gpu_fmv_hd_stats(uint64_t* hd_frames, uint64_t* queries, uint64_t* misses);
int gpu_fmv_hd_debug_json(char* buffer, size_t size);
#ifdef __cplusplus
}
#endif
