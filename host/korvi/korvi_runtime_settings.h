// The standard settings pages: a settings menu built from a fixed catalogue of items (display, graphics, audio and
// system entries chosen by a bit set), with the owner's own items appended. The menu object owns the generated
// tables; every value still goes through the owner's callbacks.
#pragma once
#include <cstddef>
#include <cstdint>

#include "host/korvi/korvi_runtime_ui.h"

// Catalogue bits of KorviRuntimeUiStandardConfig::features.
enum : uint64_t {
    KORVI_STD_FULLSCREEN = 1ull << 0,
    KORVI_STD_WINDOW_SCALE = 1ull << 1,
    KORVI_STD_VIEW_MODE = 1ull << 2,
    KORVI_STD_WIDESCREEN_HUD = 1ull << 3,
    KORVI_STD_INTEGER_SCALE = 1ull << 4,
    KORVI_STD_LINEAR_FILTER = 1ull << 5,
    KORVI_STD_TEXTURE_FILTER = 1ull << 6,
    KORVI_STD_RESOLUTION_SCALE = 1ull << 7,
    KORVI_STD_COLOR_CORRECTION = 1ull << 8,
    KORVI_STD_LCD_GHOSTING = 1ull << 9,
    KORVI_STD_AUDIO_ENABLED = 1ull << 10,
    KORVI_STD_AUDIO_VOLUME = 1ull << 11,
    KORVI_STD_RESUME = 1ull << 12,
    KORVI_STD_SAVE_STATE = 1ull << 13,
    KORVI_STD_LOAD_STATE = 1ull << 14,
    KORVI_STD_RESET = 1ull << 15,
    KORVI_STD_FMV_FILTER = 1ull << 16,
    KORVI_STD_RETURN_TO_LAUNCHER = 1ull << 17,
    KORVI_STD_QUIT = 1ull << 18,
    KORVI_STD_MENU_LOOK = 1ull << 19,  // two entries: game dimming and menu opacity
    KORVI_STD_PAUSE_IN_MENU = 1ull << 20,
    KORVI_STD_STATE_SLOT = 1ull << 21,
};

struct KorviRuntimeUiStandardConfig {
    KorviRuntimeUiConfig base;  // its items and item_count are not used
    uint64_t features;
    uint32_t view_modes;  // bit 1: fixed widescreen offered; bit 2: adaptive offered
    const char* native_label;
    const char* fixed_label;
    const char* adaptive_label;
    int32_t window_scale_max;      // 0 or less: 8
    int32_t resolution_scale_max;  // 0 or less: 8
    const KorviRuntimeUiItem* extra_items;
    size_t extra_count;
    int32_t state_slot_max;  // 0 or less: 10
};

extern "C" KorviRuntimeUi* korvi_runtime_ui_create_standard(const KorviRuntimeUiStandardConfig* config);
