/* Movie decoder (MDEC): run-length coded, quantised DCT macroblocks in, pixels out.
 *
 * 0x1F801820 is the data port (command and parameter words in, decoded words out), 0x1F801824 the control register
 * on write and the status register on read; DMA channel 0 feeds it and channel 1 drains it. A decode runs block by
 * block as its words arrive through a 32-word input FIFO; each finished 8x8 block waits for room in the output, so
 * a decode whose output is not read stops taking input. The decoder keeps no timing: every step happens at once.
 * Read through the data port, colour output comes block by block (Y1-Y4, each 8x8 in its own rows); channel 1 puts
 * each block in its quarter of the 16x16 macroblock.
 *
 * Emulation thread only. */
#ifndef VEXLAN_HW_MDEC_H
#define VEXLAN_HW_MDEC_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define MDEC_DATA_PORT 0x1F801820u
#define MDEC_CONTROL_PORT 0x1F801824u

/* Status word bits. */
#define MDEC_STAT_OUT_EMPTY (1u << 31)
#define MDEC_STAT_IN_FULL (1u << 30)
#define MDEC_STAT_BUSY (1u << 29)
#define MDEC_STAT_DATA_IN_REQUEST (1u << 28)
#define MDEC_STAT_DATA_OUT_REQUEST (1u << 27)

/* Control word bits. */
#define MDEC_CTRL_RESET (1u << 31)
#define MDEC_CTRL_DMA_IN (1u << 30)
#define MDEC_CTRL_DMA_OUT (1u << 29)

/* Decode commands started since the process began (mdec_init keeps it). */
extern uint32_t g_mdec_decode_count;
/* Guest cycle at the end of the last colour decode; -1000 when there was none. */
extern int64_t mdec_last_color_decode_cycle;

/* Reset with both quantisation tables all 1 and the scale table all 0, after the arithmetic self-check (a failed
 * check ends the process). Called at session start. */
void mdec_init(void);

/* The memory bus: (address AND 7) = 0 is the data port, anything else the control/status register. */
void mdec_write(uint32_t address, uint32_t value);
uint32_t mdec_read(uint32_t address);

/* DMA channel 0 (in) and 1 (out). */
void mdec_dma_write_word(uint32_t word);
/* Feeds words until they are done or the input FIFO is full; returns the words taken. */
uint32_t mdec_dma_write_words(const uint32_t* words, uint32_t count);
/* The next four output bytes, little-endian; 0 and one read underrun when nothing is pending. */
uint32_t mdec_dma_read_word(void);
/* Copies up to count output words; stops early (no underrun) when nothing is pending. */
uint32_t mdec_dma_read_words(uint32_t* destination, uint32_t count);
int32_t mdec_dma_write_ready(void);
int32_t mdec_dma_read_ready(void);
/* Words from the next output word's place in the stream to its place in the macroblock's rows (0 in monochrome):
 * channel 1 stores it that far on. */
int32_t mdec_dma_out_offset(void);

/* Movie detection for the frontend and netplay. */
uint32_t mdec_get_decode_count(void);
/* 1 when the last colour decode lies at most 169,344 + n x 338,688 guest cycles back. */
int32_t mdec_recently_active(uint32_t n);
/* Guest cycles since the last colour decode; -1 when none or when the clock is before it. */
int64_t mdec_color_age_cycles(void);

/* Hooks of the DMA controller. */
void mdec_debug_dma_in_start(uint32_t address);
void mdec_debug_dma_in_end(uint32_t words);
void mdec_debug_dma_out_start(uint32_t address);
void mdec_debug_dma_out_end(uint32_t address);

/* Snapshot section: 340 bytes of fixed fields, then the received parameter halfwords, the output bytes and (version
 * 3) the 400-byte decode pipeline.
 * A refused section changes nothing and logs the offset of the field at fault. */
uint32_t mdec_snapshot_bytes(void); /* 0 when the size does not fit in 32 bits */
void mdec_snapshot_write(uint8_t* buffer);
int mdec_snapshot_validate(const uint8_t* data, uint32_t length);
int mdec_snapshot_read(const uint8_t* data, uint32_t length);

/* Diagnostics read by the debug server. */
typedef struct MdecDebugState {
    uint32_t command, expected, received, output_length, read_position;
    uint32_t depth, signed_output, bit15, active, reserved_flag, dma_in_enable, dma_out_enable;
    uint32_t last_status, macroblocks, blocks, end_code, consumed, received_at_start;
    uint32_t dma_input_words, words_read, read_underruns;
} MdecDebugState;

#define MDEC_TRACE_RING 4096u

typedef struct MdecTraceEvent {
    uint64_t sequence;
    uint32_t frame;
    uint32_t kind; /* 1 reset ... 11 read underflow; the decoder records none */
    uint32_t value, command, input_count, expected, output_size, output_position;
    uint32_t macroblocks, blocks, stop_reason, underruns;
} MdecTraceEvent;

void mdec_debug_get_state(MdecDebugState* out);
uint64_t mdec_debug_get_event_total(void);
uint32_t mdec_debug_copy_events(uint64_t first, uint64_t end, MdecTraceEvent* destination, uint32_t maximum);
void mdec_debug_clear(void);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif
