/* Sound chip (SPU): 512 bytes of registers at 0x1F801C00, 512 KiB of sound RAM, the transfer port and DMA channel 4,
 * the sound RAM interrupt, 24 ADPCM voices (and 24 private voices that mods start), reverb, CD audio input and the
 * 44,100 Hz stereo output ring. The SPU has no clock event of its own: every entry point first renders the frames
 * due since the last one (one per 768 guest cycles). Emulation thread only. */
#ifndef VEXLAN_HW_SPU_H
#define VEXLAN_HW_SPU_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define SPU_RAM_BYTES 0x80000u
#define SPU_CYCLES_PER_FRAME 768u
#define SPU_OUTPUT_FRAMES 16384u
#define SPU_CD_RING_FRAMES 352800u /* 8 s at 44,100 Hz */
#define SPU_SNAPSHOT_BYTES 3316u
#define SPU_SNAPSHOT_BYTES_PRIVATE 6460u
#define SPU_EVENT_RING 1048576u

/* ---- Reset, registers, transfers ---- */
void spu_init(void);
uint16_t spu_read(uint32_t address);
void spu_write(uint32_t address, uint32_t value, int32_t width); /* width ignored: only the low halfword is used */
void spu_dma_write(uint32_t word);
uint32_t spu_dma_read(void);
int32_t spu_dma_ready(void);
uint16_t spu_ctrl_read(void); /* no catch-up */
uint8_t* spu_get_ram(void);
uint8_t* spu_get_ram_ptr(void);
uint32_t spu_get_ram_bytes(void);
uint32_t spu_ram_peek(uint32_t offset, void* destination, uint32_t length);

/* ---- Rendering, CD audio input, output ring ---- */
void spu_catch_up(void);
/* Queues interleaved stereo CD-DA/XA frames at 44,100 Hz; returns the frames queued (0 for null or count < 1). */
int spu_cd_audio_push(const int16_t* frames, int count);
void spu_cd_audio_reset(void);
uint32_t spu_cd_queued_frames(void);
uint64_t spu_cd_pushed_frames(void);
uint32_t spu_output_available(void);
uint32_t spu_output_pop(int16_t* destination, uint32_t frames);
void spu_output_drop(uint32_t frames);
void spu_output_flush(void);
uint64_t spu_output_overflow_drops(void);
void spu_set_output_gate(int (*gate)(void));
void spu_set_pcm_overlay(void (*overlay)(int16_t* frames, int32_t count));

/* ---- Snapshot sections: 9 (state), 21 (CD audio ring); sound RAM raw is section 10 ---- */
uint32_t spu_snapshot_bytes(void);
void spu_snapshot_write(uint8_t* destination);
/* As spu_snapshot_write without rendering up to the guest clock first: for a state load's undo copy, taken after the
   chip was brought to the present and while sections from the file may have moved the clock. */
void spu_snapshot_write_held(uint8_t* destination);
/* Re-anchors the output frame grid at now - phase. A load calls it once every section is in: the state section
   anchors at the clock of its moment, which a later clock section moves. spu_clock_loaded_phase is the phase the last
   state section (or re-anchor) set. */
void spu_clock_reanchor(uint32_t phase);
uint32_t spu_clock_loaded_phase(void);
uint32_t spu_clock_phase(void); /* guest cycles since the last rendered frame boundary */
int spu_snapshot_len_ok(uint32_t length);
int spu_snapshot_read(const uint8_t* data, uint32_t length); /* checked whole first: 0 changes nothing */
/* Null when the section would load, else a text naming the bad field and its byte offset in the section. */
const char* spu_snapshot_problem(const uint8_t* data, uint32_t length);
uint32_t spu_cd_snapshot_bytes(void);
void spu_cd_snapshot_write(uint8_t* destination);
int spu_cd_snapshot_read(const uint8_t* data, uint32_t length);
const char* spu_cd_snapshot_problem(const uint8_t* data, uint32_t length); /* null when the section would load */
extern int32_t g_spu_cd_restored; /* set by a CD ring load; netplay clears it */

typedef struct SpuPartDigests {
    uint32_t registers, voices, rest; /* CRC-32 of the state section's three parts */
} SpuPartDigests;
void spu_snapshot_part_digests(SpuPartDigests* out);

/* ---- Mod sample banks and private voices (slots 0..23 are voices 24..47) ---- */
uint32_t spu_sample_bank_epoch(void);
int spu_register_sample_bank(uint32_t bank, const void* data, uint32_t length);
int spu_bind_next_voice_bank(uint32_t voice, uint32_t bank);
int spu_private_voice_play(uint32_t slot, uint32_t bank, const void* regs16, uint32_t mode);
void spu_private_voice_stop(uint32_t slot_mask);
int spu_private_voice_volume(uint32_t slot, int16_t left, int16_t right);
uint32_t spu_private_voice_active(void);

/* ---- Diagnostics ---- */
enum { SPU_EV_KEY_ON = 1, SPU_EV_KEY_OFF = 2, SPU_EV_END = 3, SPU_EV_LOOP = 4, SPU_EV_IRQ = 5 };

typedef struct SpuEvent {
    uint64_t seq;
    uint32_t frame;
    uint8_t kind, voice;
    uint16_t pitch;
    uint32_t value;    /* byte address */
    uint32_t envelope; /* low word | high word << 16 */
    int16_t vol_left, vol_right;
} SpuEvent;

typedef struct SpuDebugInfo {
    uint32_t ctrl, voices_on;
    int16_t main_left, main_right, cd_left, cd_right;
    uint32_t key_on_count;
    uint64_t frames, nonsilent_frames;
    uint32_t last_peak, peak;
    uint32_t cd_queued;
    uint64_t cd_pushed, cd_overflow, cd_underflow;
} SpuDebugInfo;

typedef struct SpuVoiceState {
    uint32_t on;
    uint16_t vol_left, vol_right, pitch, start, adsr_low, adsr_high, repeat;
    uint32_t current_address, repeat_address;
    uint16_t flags_position; /* block flags low byte, position high byte */
    uint16_t pitch_counter;
    uint16_t envelope_level;
    uint8_t envelope_phase;
    int16_t cur_left, cur_right;
} SpuVoiceState;

typedef struct SpuGlobalState {
    uint16_t ctrl, main_left, main_right;
    uint32_t kon, koff, pitch_mod, noise_mode, reverb_on, endx, voices_on;
    uint16_t irq_flag, reverb_enable;
    uint32_t irq_address, reverb_base, reverb_pos, capture_pos;
    uint16_t noise_level;
    uint32_t sweep_left_mask, sweep_right_mask, main_sweep_bits;
} SpuGlobalState;

void spu_debug_info(SpuDebugInfo* out);
void spu_get_voice_state(uint32_t voice, SpuVoiceState* out);
void spu_get_global_state(SpuGlobalState* out);
uint64_t spu_event_total(void);
uint32_t spu_event_get(SpuEvent* destination, uint32_t n);
void spu_event_reset(void);

#ifdef __cplusplus
}
#endif

#endif
