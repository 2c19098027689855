// The host enhancement request record: what the built-in enhancement plugins ask of the front end's look (CRT
// filter, image filtering, enhanced audio, rewind, internal resolution, post-processing) when a mod plan activates
// them, the parsers of their option texts, the live appliers the front end installs, and the internal-resolution
// request that title code makes. -1 in a choice field keeps the front end's own value.
#pragma once
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct PsxHostEnhRequests {
    int32_t crt_set;
    int32_t crt_screen;     // 0 raw, 1 crt, 2 composite, 3 trinitron
    int32_t crt_scanlines;  // 1 on, 0 off
    int32_t crt_strength;   // percent 1..100
    int32_t image_set;
    int32_t image_smoothing;       // 1 smooth, 0 sharp
    int32_t image_texture_filter;  // 0 nearest, 1 bilinear, 3 xbr
    int32_t image_fmv_filter;      // 0 nearest, 1 bilinear, 2 sharp, 3 bicubic
    int32_t image_dithering;       // 0 off, 1 native, 2 fine
    int32_t image_upscaler;        // 0 off, 1 fsr1
    int32_t image_fsr_sharpness;   // 0..100
    int32_t audio_enhanced;
    int32_t rewind_set;
    int32_t rewind_depth;     // 50, 100, 150, 200
    int32_t rewind_interval;  // 1, 4, 8, 12 or 15
    int32_t resolution_set;
    int32_t resolution;              // lines (1 native), -101..-132 scale 1x..32x, -1 display, -2 auto, 0 keep
    int32_t resolution_minimum;      // same encoding; 0 none
    int32_t resolution_supersample;  // thousandths 1000..4000; 0 keep
    int32_t resolution_dynamic;      // 2 on, 1 off, 0 keep
    int32_t post_set;
    int32_t post_antialiasing;    // 0 off, 1 fxaa, 2 fxaa_hq
    int32_t post_bloom;           // 1 on, 0 off
    int32_t post_bloom_strength;  // percent 1..200
    int32_t post_shader;          // 1 use the shader file, 0 none
    char post_shader_path[4096];
} PsxHostEnhRequests;

void psx_host_enh_reset(void);
void psx_host_enh_requests(PsxHostEnhRequests* out);
void psx_host_enh_request_crt(int32_t screen, int32_t scanlines, int32_t strength);
void psx_host_enh_request_image(int32_t smoothing, int32_t texture_filter, int32_t fmv_filter);
void psx_host_enh_request_image_dithering(int32_t value);
void psx_host_enh_request_image_upscaler(int32_t upscaler, int32_t sharpness);
void psx_host_enh_request_audio(void);
void psx_host_enh_request_rewind(int32_t depth, int32_t interval);
void psx_host_enh_request_resolution(int32_t value);
void psx_host_enh_request_resolution_options(int32_t minimum, int32_t supersample, int32_t dynamic_mode);
void psx_host_enh_request_post(int32_t antialiasing, int32_t bloom, int32_t bloom_strength, int32_t shader,
                               const char* path);

// Appliers the front end installs: the live applier re-reads the record; the resolution applier changes the
// internal resolution now. The apply calls return 1 when an applier ran (and, for resolution, succeeded).
void psx_host_enh_set_live_applier(void (*fn)(void));
int psx_host_enh_apply_live(void);
void psx_host_enh_set_resolution_applier(int (*fn)(void));
int psx_host_enh_apply_resolution_live(void);

// Title code's internal-resolution request: 0 (none) or 120..8192 lines.
int psx_mod_set_internal_resolution(uint32_t lines);
uint32_t psx_mod_internal_resolution_request(void);
void psx_mod_internal_resolution_reset(void);

// Option-text parsers; a null or unknown text gives the fallback noted.
int32_t psx_host_enh_parse_screen_kind(const char* text);       // -1
int32_t psx_host_enh_parse_tristate(const char* text);          // "on" 1, "off" 0, else -1
int32_t psx_host_enh_parse_strength(const char* text);          // 1..100, else 50
int32_t psx_host_enh_parse_smoothing(const char* text);         // -1
int32_t psx_host_enh_parse_dithering(const char* text);         // -1
int32_t psx_host_enh_parse_upscaler(const char* text);          // -1
int32_t psx_host_enh_parse_fsr_sharpness(const char* text);     // 0..100, else 90
int32_t psx_host_enh_parse_texture_filter(const char* text);    // -1
int32_t psx_host_enh_parse_fmv_filter(const char* text);        // -1
int32_t psx_host_enh_parse_rewind_depth(const char* text);      // 50/100/150/200, else 50
int32_t psx_host_enh_parse_rewind_interval(const char* text);   // 1/4/8/12, else 15
int32_t psx_host_enh_parse_internal_resolution(const char* text);  // "default" 0, a preset key, else -104 (4x)
int32_t psx_host_enh_parse_resolution_min(const char* text);    // a preset key (any case; "auto" 0) or 2..8640, else 0
int32_t psx_host_enh_parse_supersample(const char* text);       // 1.0..4.0 as thousandths, else 0
int32_t psx_host_enh_parse_post_aa(const char* text);           // -1

#ifdef __cplusplus
}
#endif
