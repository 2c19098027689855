#include "host/host_sw_filters.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

uint32_t g_present_slow_count;

namespace {

constexpr uint64_t kHashSeed = 0x14650FB0739D0383ull;
constexpr uint64_t kHashPrime = 0x100000001B3ull;
constexpr uint32_t kFullSampleLimit = 8191;  // pictures up to this size are compared whole
constexpr uint32_t kSampleTarget = 4096;
constexpr int kChangedDiff = 320;            // a sample changed "a lot" above this |dR|+|dG|+|dB|
constexpr uint64_t kCutMeanDiff = 360;       // a cut also needs a mean difference above this
constexpr uint32_t kBlendMaxPixels = 0x50000;

struct Smooth60State {
    std::vector<uint32_t> previous;
    uint64_t hash;
    uint32_t width, height;
    uint8_t valid;
    uint8_t repeat_seen;  // the previous picture was shown at least twice
    uint8_t announced;
};
Smooth60State g_smooth_60_state;

struct FrameBlend {
    int cfg = -1;
    std::vector<uint32_t> prev_buf;
    uint32_t prev_px = 0;
};
FrameBlend s_blend;

uint32_t sample_step(uint32_t count) { return count <= kFullSampleLimit ? 1 : count / kSampleTarget; }

// Two pixels averaged per channel, rounding down, opaque.
uint32_t average(uint32_t a, uint32_t b) { return 0xFF000000u | (((a >> 1) & 0x7F7F7Fu) + ((b >> 1) & 0x7F7F7Fu)); }

int channel_diff(uint32_t a, uint32_t b) {
    int sum = 0;
    for (int shift = 0; shift <= 16; shift += 8) sum += std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF));
    return sum;
}

void remember(Smooth60State& s, const uint32_t* pixels, uint32_t count) { s.previous.assign(pixels, pixels + count); }

}  // namespace

uint64_t smooth_60_hash(const uint32_t* pixels, uint32_t count) {
    uint64_t hash = kHashSeed;
    const uint32_t step = sample_step(count);
    for (uint32_t i = 0; i < count; i += step) {
        hash ^= pixels[i];
        hash *= kHashPrime;
    }
    return (uint64_t(count) ^ hash) * kHashPrime;
}

void smooth_60_reset(void) {
    Smooth60State& s = g_smooth_60_state;
    s.previous.clear();
    s.hash = 0;
    s.width = s.height = 0;
    s.valid = 0;
    s.repeat_seen = 0;
}

void smooth_60_present(uint32_t* pixels, uint32_t width, uint32_t height, int enabled) {
    Smooth60State& s = g_smooth_60_state;
    if (!enabled || !pixels) {
        if (s.valid) smooth_60_reset();
        return;
    }
    const uint32_t count = width * height;
    if (count == 0) return;
    const uint64_t hash = smooth_60_hash(pixels, count);
    if (!s.valid || s.width != width || s.height != height) {
        remember(s, pixels, count);
        s.hash = hash;
        s.width = width;
        s.height = height;
        s.valid = 1;
        s.repeat_seen = 0;
        return;
    }
    if (hash == s.hash && std::memcmp(pixels, s.previous.data(), size_t(count) * 4) == 0) {
        s.repeat_seen = 1;
        return;
    }
    if (s.repeat_seen) {
        const uint32_t step = sample_step(count);
        uint64_t samples = 0, changed = 0, sum = 0;
        for (uint32_t i = 0; i < count; i += step) {
            const int diff = channel_diff(pixels[i], s.previous[i]);
            samples++;
            if (diff > kChangedDiff) changed++;
            sum += uint64_t(diff);
        }
        s.repeat_seen = 0;
        if (3 * samples >= 4 * changed || kCutMeanDiff * samples >= sum) {
            s.hash = hash;
            if (!s.announced) {
                s.announced = 1;
                std::printf("vexlan: 60 FPS smoothing active (guest timing preserved)\n");
            }
            for (uint32_t i = 0; i < count; i++) {
                const uint32_t fresh = pixels[i];
                pixels[i] = average(fresh, s.previous[i]);
                s.previous[i] = fresh;
            }
            return;
        }
    }
    s.hash = hash;
    remember(s, pixels, count);
}

int frame_blend_enabled(void) {
    if (s_blend.cfg < 0) {
        const char* v = std::getenv("PSX_FRAME_BLEND");
        s_blend.cfg = v && v[0] == '1' ? 1 : 0;
    }
    return s_blend.cfg;
}

void frame_blend_present(uint32_t* pixels, uint32_t count) {
    if (!pixels || count == 0 || count > kBlendMaxPixels) return;
    if (s_blend.prev_buf.size() < kBlendMaxPixels) s_blend.prev_buf.resize(kBlendMaxPixels);
    uint32_t* stored = s_blend.prev_buf.data();
    if (count != s_blend.prev_px) {
        std::memcpy(stored, pixels, size_t(count) * 4);
        s_blend.prev_px = count;
        return;
    }
    for (uint32_t i = 0; i < count; i++) {
        const uint32_t current = pixels[i];
        pixels[i] = average(current, stored[i]);
        stored[i] = current;
    }
}


int host_slow_present_note(double present_ms, int vsync_off) {
    if (present_ms <= 250.0 || vsync_off) return 0;
    return ++g_present_slow_count >= 3 ? 1 : 0;
}
