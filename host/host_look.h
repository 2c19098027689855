// The host look: the screen's colour model, scanlines, image filters, upscaler and post-processing that result from
// the title's defaults, the built-in enhancement features the player selected (CRT filter, image filtering,
// post-processing) and a few environment overrides. Resolved at session start and again whenever the player changes
// those selections while the game runs.
#pragma once
#include <cstdint>
#include <string>

#include "mods/host_enhancements.h"

struct HostLook {
    int32_t screen = 0;  // 0 raw, 1 crt, 2 composite, 3 trinitron
    bool scanlines = false;
    int32_t scanline_percent = 50;
    bool antialiasing = true;
    int32_t texture_filter = 0, fmv_filter = 0, dithering = 1;
    int32_t upscaler = 0, sharpness = 90;
    int32_t post_aa = 0;
    float bloom = 0.0f;
    std::string shader;  // empty: none
};

// The environment's overrides of a look (each null when unset): PSX_DITHERING (an integer), PSX_UPSCALER ("fsr1"
// turns it on, anything else off), PSX_FSR_SHARPNESS (an integer), and the post anti-aliasing of PSX_AA_MODE (-1
// none).
struct HostLookEnvironment {
    const char* dithering = nullptr;
    const char* upscaler = nullptr;
    const char* sharpness = nullptr;
    int32_t post_aa = -1;
};

// The title's look under the selected features' requests (-1 in a request keeps the title's value) and the
// environment.
HostLook host_look_resolve(const HostLook& title, const PsxHostEnhRequests& requests, const HostLookEnvironment& env);

struct HostStartupState;
// Session start: the title's look from the configuration, resolved, named ("vexlan: host enhancements: ..." when a
// CRT filter, image filtering, enhanced audio or rewind is selected), pushed to the GPU and, when it runs, the OpenGL
// renderer; rewind on with the selected feature's depth and interval, else off (depth 50, interval 15); and the live
// applier registered with the enhancement requests.
void host_look_session_start(const HostStartupState& state);
// Whether the sound chip's enhanced mix is wanted: the title's flag, or the player's enhanced-audio feature.
bool host_look_enhanced_audio(const HostStartupState& state);
// The look in force (the last one resolved).
const HostLook& host_look_current(void);
