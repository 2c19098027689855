// The flash guard, a photosensitivity filter for game code: it watches the frame-to-frame change of the picture's
// average colour, eases every sudden large change over two frames, and while the picture flashes (large changes
// alternating brighter and darker) holds the average's change to a limit per frame. In place, on 32-bit pixels:
// bytes 0 to 2 are measured as colour, byte 3 is kept. Exported for generated game code and mods.
#pragma once
#include <cstdint>

struct KorviFlashGuard {
    uint32_t* history;  // the last output frame, rows packed
    uint64_t capacity;
    int32_t width, height;
    int32_t valid;
    int32_t limit;  // largest change of a channel average per frame, 0..255; 0 switches the guard off
    int32_t output_average[3];
    int32_t input_average[3];
    int32_t run;        // consecutive frames limited
    int32_t direction;  // of the last large input change: 0 none, 1 brighter, -1 darker
    int32_t hold;       // frames left of the current flash episode
    uint64_t frames, limited, episodes;
    int32_t largest;
};

struct KorviFlashGuardStats {
    uint64_t frames, limited, episodes;
    uint32_t largest;
    uint32_t hold_active;
};

extern "C" {
KorviFlashGuard* korvi_flash_guard_create(void);
void korvi_flash_guard_destroy(KorviFlashGuard* guard);
void korvi_flash_guard_set_limit(KorviFlashGuard* guard, int limit);
int korvi_flash_guard_get_limit(const KorviFlashGuard* guard);
void korvi_flash_guard_reset(KorviFlashGuard* guard);
// Measures the frame and limits it in place when needed; 1 when the frame was changed.
int korvi_flash_guard_apply(KorviFlashGuard* guard, uint32_t* pixels, int width, int height, int stride);
void korvi_flash_guard_get_stats(const KorviFlashGuard* guard, KorviFlashGuardStats* out);
}
