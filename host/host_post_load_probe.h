// The post-load probe (PSX_POST_LOAD_PROBE=1): for 300 vblanks after a save-state load, one line per vblank on
// standard error with the guest's position, the GPU, drive and interrupt state and the growth of the machine's
// counters, and stall detection: a vblank without GP0 words is a stall; the guest addresses seen while stalled are
// counted and printed when drawing resumes.
#pragma once
#include <cstdint>
#include <cstdio>

// What the probe reads at one vblank. Counters grow; the probe prints their growth since the previous vblank.
struct PostLoadProbeReading {
    // counters
    uint64_t gp0_words, vblank_raised, vblank_delivered, vblank_acked;
    uint64_t dirty_blocks, dirty_insns, dirty_pumps, guest_stores;
    uint64_t idle_skips, idle_skip_cycles, cycles;
    double host_ms;
    // current values
    uint32_t live_pc, ra, irq_pc, resume_pc, func, store, idle_pc, tcb, sr, cause, istat, imask;
    int32_t unit_depth, dispatch_depth, exceptions, cooldown, gp9f8, gpa48;
    uint32_t fb_w, fb_h, fb_x, fb_y;
    int32_t display_disabled, depth24;
    int32_t cd_pending, cd_command, cd_delay, cd_reading, cd_read_delay, cd_xa, cd_wait, cd_boost;
    // the presenter's counts since the last reading (no presenter in this build reports them: 0)
    uint64_t swaps, skips, dirty_marks;
    int32_t force, rect_dirty;
};

constexpr int kPostLoadProbeFrames = 300;

// The probe's steps on given readings (the session's hooks below feed it the machine's): start records the baselines
// and arms 300 vblanks; step probes one vblank and writes its lines to out. Frames left: 0 when off.
void post_load_probe_start(const PostLoadProbeReading& baseline);
void post_load_probe_step(const PostLoadProbeReading& now, int turbo, int reached, std::FILE* out);
int post_load_probe_frames_left(void);

// Reads the running machine.
void post_load_probe_read(PostLoadProbeReading* out);
// After a save-state load: arms the probe when PSX_POST_LOAD_PROBE begins with "1" (read once per process).
void post_load_probe_arm(void);
// At every exit of the vblank body: turbo is the frame's turbo-load state, presented whether it reached the screen.
void post_load_probe_on_vblank(int turbo, int presented);
