#include "host/host_present_rings.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "host/host_cadence.h"
#include "host/host_globals.h"
#include "host/host_present.h"
#include "host/host_deadline.h"
#include "host/sdl/psx_sdl.h"
#include "net/psx_netplay.h"
#include "base/png_write.h"

extern "C" {
uint32_t g_stack_prof_seq = 0;
uint32_t g_stack_frame_now = 0;
uint32_t g_stack_used_now_kb = 0;
}

namespace {

constexpr size_t kShotPathMax = 512;
constexpr size_t kPresentRing = 4096;
constexpr size_t kLoadRing = 512;
constexpr size_t kStackRing = 512;

std::mutex s_present_shot_mtx;
char s_present_shot_path[kShotPathMax];
bool s_present_shot_pending = false;
std::atomic<uint32_t> s_present_shot_seq{0};
std::atomic<int> s_present_shot_ok{0};

PresentRingRecord s_present_ring[kPresentRing];
uint64_t s_pres_ring_total = 0;

struct LoadRingState {
    LoadTransitionRecord records[kLoadRing];
    uint64_t total = 0;
    int previous[3] = {-1, -1, -1};
};
LoadRingState s_load;

StackProfileRecord s_stack_ring[kStackRing];

void copy_path(char* to, size_t size, const char* from) {
    const size_t n = std::min(std::strlen(from), size - 1);
    std::memcpy(to, from, n);
    to[n] = 0;
}

}  // namespace

int present_shot_request(const char* path) {
    if (!path || !*path || g_headless) return 0;
    std::lock_guard<std::mutex> lock(s_present_shot_mtx);
    copy_path(s_present_shot_path, sizeof s_present_shot_path, path);
    s_present_shot_pending = true;
    return 1;
}

int psx_video_telemetry_capture(const char* path) {
    if (!path || std::strlen(path) >= kShotPathMax) return 0;
    return present_shot_request(path);
}

int present_shot_take(char* buffer, int size) {
    if (!buffer || size <= 0) return 0;
    std::lock_guard<std::mutex> lock(s_present_shot_mtx);
    if (!s_present_shot_pending) return 0;
    copy_path(buffer, size_t(size), s_present_shot_path);
    s_present_shot_pending = false;
    return 1;
}

void present_shot_done(int ok) {
    s_present_shot_ok.store(ok ? 1 : 0);
    s_present_shot_seq.fetch_add(1);
}

uint32_t present_shot_seq(void) { return s_present_shot_seq.load(); }
int present_shot_ok(void) { return s_present_shot_ok.load(); }

void software_present_capture(void) {
    char path[kShotPathMax];
    if (!present_shot_take(path, int(sizeof path))) return;
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;
    int ok = 0;
    if (psx_sdl_renderer_read_rgb24(&rgb, &width, &height) == 0 && width > 0 && height > 0) {
        ok = png_write_rgb24(path, rgb.data(), width, height, size_t(width) * 3) == 0;
        if (!ok) std::fprintf(stderr, "vexlan: screenshot %s: cannot be written\n", path);
    } else {
        std::fprintf(stderr, "vexlan: screenshot %s: the picture cannot be read back (%s)\n", path, psx_sdl_error());
    }
    present_shot_done(ok);
}

PresentRingRecord* present_ring_commit(int mode, int width, int height, int presented_width) {
    PresentRingRecord& r = s_present_ring[s_pres_ring_total % kPresentRing];
    s_pres_ring_total++;
    r = PresentRingRecord{};
    r.frame = uint32_t(s_frame_count);
    r.width = uint16_t(width);
    r.height = uint16_t(height);
    r.presented_width = uint16_t(presented_width);
    r.mode = uint8_t(mode);
    r.native43 = mode == PRESENT_MODE_NATIVE43;
    r.frames_since_tag = 0x7FFFFFFF;  // no tagged draws without the widescreen engine's record
    return &r;
}

uint64_t present_ring_total(void) { return s_pres_ring_total; }

int present_ring_get(uint64_t seq, PresentRingRecord* out) {
    if (!out || seq >= s_pres_ring_total || s_pres_ring_total - seq > kPresentRing) return 0;
    *out = s_present_ring[seq % kPresentRing];
    return 1;
}

void load_transition_note(bool data_read, bool loading, bool turbo, uint32_t load_run) {
    const int now[3] = {data_read, loading, turbo};
    if (!std::memcmp(now, s_load.previous, sizeof now)) return;
    LoadTransitionRecord& r = s_load.records[s_load.total % kLoadRing];
    s_load.total++;
    r.frame = uint32_t(s_frame_count);
    r.host_ms = uint32_t(psx_sdl_ticks_ms());
    r.load_run = uint16_t(load_run > 0xFFFF ? 0xFFFF : load_run);
    r.data_read = uint8_t(data_read);
    r.loading = uint8_t(loading);
    r.turbo = uint8_t(turbo);
    std::memcpy(s_load.previous, now, sizeof now);
}

uint64_t load_transition_total(void) { return s_load.total; }

int load_transition_get(uint64_t seq, LoadTransitionRecord* out) {
    if (!out || seq >= s_load.total || s_load.total - seq > kLoadRing) return 0;
    *out = s_load.records[seq % kLoadRing];
    return 1;
}

void stack_profile_note(uint64_t frame) {
    g_stack_frame_now = uint32_t(frame);
    g_stack_used_now_kb = 0;
    if (frame % 128) return;
    s_stack_ring[g_stack_prof_seq % kStackRing] = StackProfileRecord{uint32_t(frame), 0};
    g_stack_prof_seq++;
}

int stack_profile_get(uint32_t seq, StackProfileRecord* out) {
    if (!out || seq >= g_stack_prof_seq || g_stack_prof_seq - seq > kStackRing) return 0;
    *out = s_stack_ring[seq % kStackRing];
    return 1;
}

namespace {

struct NetplayGaps {
    int enabled = -1;  // -1 until read
    uint64_t last_ms = 0;
    std::vector<uint32_t> samples;
};
NetplayGaps s_np_gaps;

}  // namespace

bool netplay_timing_on(void) {
    if (s_np_gaps.enabled < 0) s_np_gaps.enabled = psx_env_on("PSX_NETPLAY_TIMING") ? 1 : 0;
    return s_np_gaps.enabled == 1;
}

void netplay_note_present(void) {
    if (!psx_netplay_active() || !netplay_timing_on()) return;
    const uint64_t frequency = std::max<uint64_t>(1, psx_host_counter_frequency());
    const uint64_t now = psx_host_counter() * 1000 / frequency;
    if (s_np_gaps.last_ms && s_np_gaps.last_ms <= now && s_np_gaps.samples.size() < 128)
        s_np_gaps.samples.push_back(uint32_t(now - s_np_gaps.last_ms));
    s_np_gaps.last_ms = now ? now : 1;
}

void present_gap_stats(std::vector<uint32_t> gaps, uint32_t* p95, uint32_t* max) {
    uint32_t q = 0, m = 0;
    if (!gaps.empty()) {
        std::sort(gaps.begin(), gaps.end());
        q = gaps[(gaps.size() * 95 - 95) / 100];
        m = gaps.back();
    }
    if (p95) *p95 = q;
    if (max) *max = m;
}

void netplay_present_gaps_take(uint32_t* p95, uint32_t* max) {
    present_gap_stats(s_np_gaps.samples, p95, max);
    s_np_gaps.samples.clear();
}

void present_session_reset(void) {
    host_present_session_reset();
    host_cadence_session_reset();
    s_np_gaps = NetplayGaps{};  // a rematch's first present is no gap after the last match's last one
}
