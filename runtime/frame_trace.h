// Where the time of each stereo pair of render passes went: one record per pair, opened when the pair starts, filled
// while it runs and committed at its end, kept in a ring (a power of two of 64 to 4,096 slots) and exported as JSON,
// CSV or a Chrome trace-event file. Off unless PSX_FRAME_TRACE asks for it. Emulation thread only.
#pragma once
#include <cstddef>
#include <cstdint>

enum FrameTraceStage {
    FRAME_TRACE_GUEST_SIM = 0, FRAME_TRACE_PAIR_TOTAL, FRAME_TRACE_EYE_BEGIN_L, FRAME_TRACE_EYE_GUEST_L,
    FRAME_TRACE_EYE_END_L, FRAME_TRACE_EYE_RESTORE_L, FRAME_TRACE_EYE_BEGIN_R, FRAME_TRACE_EYE_GUEST_R,
    FRAME_TRACE_EYE_END_R, FRAME_TRACE_EYE_RESTORE_R, FRAME_TRACE_XR_WAIT_FRAME, FRAME_TRACE_XR_BEGIN_FRAME,
    FRAME_TRACE_XR_ACQUIRE, FRAME_TRACE_XR_WAIT_IMAGE, FRAME_TRACE_XR_COPY, FRAME_TRACE_XR_RELEASE,
    FRAME_TRACE_XR_END_FRAME, FRAME_TRACE_POSE_AGE, FRAME_TRACE_HUD_CAPTURE, FRAME_TRACE_HUD_DRAW,
    FRAME_TRACE_HUD_READBACK, FRAME_TRACE_GAME_ENV, FRAME_TRACE_GAME_WORLD, FRAME_TRACE_GAME_TEXT,
    FRAME_TRACE_GAME_TRAVERSE, FRAME_TRACE_GAME_ICON, FRAME_TRACE_GAME_SUBMIT, FRAME_TRACE_GAME_LASER,
    FRAME_TRACE_GAME_SELECT, FRAME_TRACE_STAGE_COUNT
};

enum FrameTraceFlag : uint32_t {
    FRAME_TRACE_PUBLISHED = 0x1, FRAME_TRACE_STALE = 0x2, FRAME_TRACE_SHED = 0x4, FRAME_TRACE_FAILED = 0x8,
    FRAME_TRACE_XR_EMPTY = 0x10, FRAME_TRACE_SCENE = 0x20, FRAME_TRACE_IO = 0x40, FRAME_TRACE_NO_TELEMETRY = 0x80,
    FRAME_TRACE_BASELINE_REUSED = 0x100, FRAME_TRACE_XR_REPEAT = 0x200
};

struct FrameTraceRecord {
    uint64_t seq, open_ms, guest_frame, guest_cycle, attempt, pair_id, pair_age_ms;
    uint32_t stage_us[FRAME_TRACE_STAGE_COUNT];
    uint32_t shed, shed_ms;
    uint32_t prims, tex_prims, prims_l, prims_r, tex_prims_l, tex_prims_r;
    uint32_t cycles_l, cycles_r;
    uint32_t vram_leaks;
    uint64_t tex_bytes;
    uint32_t xr_display_delta_us;
    uint32_t flags;
    int32_t eye_failed;
    uint8_t source;
    uint8_t xr_submit_fresh;
    char note[24];
    char failure[24];
};

// ---- configuration and lifecycle ----
void psx_frame_trace_configure_from_env(void);
int psx_frame_trace_enabled(void);
int psx_frame_trace_set_enabled(int on);
void psx_frame_trace_set_clock(uint64_t (*clock_ms)(void));
void psx_frame_trace_reset(void);
void psx_frame_trace_session(const char* runtime, uint32_t target_period_us);

// ---- recording (each does nothing while no record is open) ----
int psx_frame_trace_open(void);
void psx_frame_trace_add(int stage, uint32_t us);
void psx_frame_trace_ids(uint64_t guest_frame, uint64_t guest_cycle);
void psx_frame_trace_attempt(uint64_t attempt, uint32_t shed, uint32_t shed_ms);
void psx_frame_trace_result(int published, uint64_t pair_id, int eye_failed, const char* failure);
void psx_frame_trace_source(uint8_t code);
void psx_frame_trace_draw(int eye, uint32_t prims, uint32_t tex_prims);
void psx_frame_trace_eye_cycles(int eye, uint32_t cycles);
void psx_frame_trace_gpu(uint64_t tex_bytes, uint32_t leaks);
void psx_frame_trace_xr_cadence(uint32_t delta_us, int fresh);
void psx_frame_trace_flag(uint32_t bits);
void psx_frame_trace_note(const char* text);
void psx_frame_trace_io(const char* text);
void psx_frame_trace_commit(void);

// ---- reading ----
uint32_t psx_frame_trace_capacity(void);
uint64_t psx_frame_trace_committed(void);
uint64_t psx_frame_trace_missing(void);
uint64_t psx_frame_trace_dropped(void);
size_t psx_frame_trace_read(FrameTraceRecord* out, size_t max);  // the newest records, oldest first
const char* psx_frame_trace_stage_name(int index);
const char* psx_frame_trace_flag_names(uint32_t flags, char* buf, size_t size);
// Each returns the length of the whole text and writes what fits (a null buf only measures; a negative size, or 0
// with a buffer, returns 0). max 0: every held record.
int psx_frame_trace_to_json(char* buf, int size, int max);
int psx_frame_trace_to_csv(char* buf, int size, int max);
int psx_frame_trace_to_chrome_json(char* buf, int size, int max);
