/* Overlay capture: images of the RAM regions guest code was interpreted from, with the words that executed and the
 * words entered through the dispatcher, written as "vexlan overlay capture v3" JSON for the overlay compiler. Hooks
 * and queries run on the emulation thread; files are written by two low-priority writer threads. */
#pragma once
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Configuration (start-up sequence) ---- */
/* Empty or null: "overlay_captures.json". 0 for a path of 768 bytes or more. Starts the preserve writer. */
int32_t overlay_capture_set_path(const char* path);
/* "%s/overlay_captures.json" in directory ("." when null). */
int32_t overlay_capture_init(const char* directory);
int32_t overlay_capture_set_out_dir(const char* directory);
void overlay_capture_set_enabled(int32_t flag);
void overlay_autocapture_set_enabled(int32_t flag);
void overlay_capture_configure_history(int32_t enabled, const char* persist_dir, const char* game_id);

/* ---- Hooks ---- */
void overlay_capture_before_dma(uint32_t address, uint32_t length);
void overlay_capture_on_dma(uint32_t address, uint32_t length, const uint8_t* bytes);
void overlay_autocapture_tick(void);
void overlay_capture_write_json(void);

/* ---- Shutdown, in this order after the compiler stopped ---- */
void overlay_autocapture_shutdown(void);
void overlay_capture_wait_pending(void);

/* ---- Queries ---- */
uint32_t overlay_capture_count(void);
uint32_t overlay_capture_get_region_crc(uint32_t address, uint32_t size);
int32_t overlay_capture_is_active(void);
const char* overlay_capture_path(void);
void overlay_autocapture_get_status(int32_t* enabled, uint32_t* triggers, uint64_t* last_pressure);
uint64_t overlay_autocapture_last_insns_delta(void);
void overlay_autocapture_get_futility(uint32_t* backoff_mult, uint32_t* futile_skips);
uint64_t overlay_autocapture_ms_since_sample(void);
void overlay_autocapture_get_gates(int32_t* capture_active, int32_t* write_state, int32_t* write_job_pending,
                                   uint32_t* write_job_attempts, int32_t* provider_pending,
                                   uint32_t* provider_attempts);
const char* overlay_autocapture_gate_name(void);

/* The millisecond clock autocapture measures its intervals with (monotonic by default; null restores it). */
void overlay_capture_set_clock(uint64_t (*now_ms)(void));
/* FNV-1a 64 content signature of a file (0 when it cannot be read). */
uint64_t overlay_capture_file_signature(const char* path);

#ifdef __cplusplus
}
#endif
