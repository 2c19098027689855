/* The CD-ROM controller as the guest sees it: four index-banked byte registers at 0x1F801800-0x1F801803, interrupt
 * line 2 and DMA channel 3. Behind them the drive: commands and second responses, seek and read timing on the guest
 * clock, the eight-slot sector ring and data FIFO, XA-ADPCM and CD-DA into the sound chip's CD input, the start-up
 * after power-on (the shell reported open once, the motor spinning up), the lid and the multi-disc roster, loading accelerators, resident-data reads for mods, the snapshot section and the diagnostic
 * rings. Emulation thread only. This header is C and C++. */
#ifndef VEXLAN_HW_CDROM_H
#define VEXLAN_HW_CDROM_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define CDROM_SECTOR_BYTES 2340          /* largest sector the guest can see: whole-sector mode */
#define CDROM_SNAPSHOT_BASE_BYTES 4935u  /* base block only */
#define CDROM_SNAPSHOT_RING_BYTES 23739u /* base and the "CDF2" ring extension */
#define CDROM_SNAPSHOT_STREAM_BYTES 23745u /* base, ring and the "CDF4" stream extension */
#define CDROM_SNAPSHOT_START_UP_BYTES 23753u /* base, ring, stream and the "CDF5" start-up extension */
#define CDROM_SNAPSHOT_BYTES 23773u          /* all of these and the "CDF6" sound extension */

/* Reset and disc. */
void cdrom_init(const char* image_path);
int cdrom_has_disc(void);

/* Registers. */
uint8_t cdrom_read(uint32_t address);
void cdrom_write(uint32_t address, uint8_t value);

/* Clock hooks: psx_cycle_count already includes the n cycles handed to cdrom_advance. */
void cdrom_advance(uint32_t n);
uint32_t cdrom_cycles_to_irq(uint32_t mask);
void cdrom_tick(void);
void cdrom_resync_deadlines_after_restore(void);

/* DMA channel 3. */
int32_t cdrom_dma_ready(void);
uint32_t cdrom_dma_read(void);
uint32_t cdrom_dma_sector_word_count(void);
/* The data FIFO as a DMA transfer sees it: sector LBA, sector size, read position, mode register << 8 | 1 while
 * unread bytes remain. */
void cdrom_dma_debug_position(int32_t out[4]);

/* Audio streams. */
int cdrom_xa_stream_active(void);
int cdrom_fmv_stream_pending(void);

/* Lid and multi-disc roster. */
void cdrom_disc_roster_set(const char* const* paths, int count, int selected);
int cdrom_disc_roster_count(void);
const char* cdrom_disc_roster_path(int n);
int cdrom_disc_selected(void);
int cdrom_disc_select(int n);
void debug_force_cd_reinsert(void);
uint32_t cdrom_mounted_sector_count(void);
int cdrom_mounted_track_count(void);

/* Disc speed, instant reads, warm routes, the post-load boost and read-stream queries. */
typedef struct CdromBurstRecord {
    uint32_t first_frame;
    uint32_t last_frame;
    uint64_t start_ms;
    uint64_t last_ms;
    uint32_t sectors;
    uint32_t rate;
    uint32_t divisor;
} CdromBurstRecord;

void cdrom_set_speed(int divisor);
void cdrom_set_game_speed(int divisor);
void cdrom_notify_game_started(void);
void cdrom_set_instant_rate(int rate);
int cdrom_get_instant_rate(void);
void cdrom_register_warm_route(int arm_lba, const int32_t* lbas, int count, int rate);
void cdrom_warm_route_set_enabled(int enabled);
void cdrom_accelerate_after_savestate(void);
void cdrom_savestate_boost_vblank(void);
int cdrom_savestate_cd_wait_active(void);
int cdrom_savestate_boost_vblanks_remaining(void);
int cdrom_load_in_progress(void);
int cdrom_data_read_active(void);
int cdrom_get_bursts(CdromBurstRecord* out, int capacity);
uint32_t cdrom_get_burst_total(void);
int32_t cdrom_get_setloc_lba(void);
int32_t cdrom_get_stream_start_lba(void);
int32_t cdrom_get_delivered_lba(void);
uint64_t cdrom_get_stream_generation(void);

/* Resident-data reads for mods: the callback copies the sectors into guest memory and returns non-zero. */
typedef int (*CdromResidentCopy)(void* context);
int cdrom_resident_complete_read(uint32_t first_lba, uint32_t count, const uint8_t* last_data,
                                 CdromResidentCopy callback, void* context);
int cdrom_resident_feed_sector(int32_t lba, const uint8_t* data);

/* Snapshot section: 23773 bytes written; 4935, 23739, 23745, 23753 and 23773 read. */
uint32_t cdrom_snapshot_bytes(void);
void cdrom_snapshot_write(uint8_t* buffer);
int cdrom_snapshot_validate(const uint8_t* data, uint32_t length);
int cdrom_snapshot_read(const uint8_t* data, uint32_t length);
/* Why a section is refused and at which byte offset; empty when the last validation passed. */
const char* cdrom_snapshot_error(void);

/* Diagnostics. */
#define CDROM_TRACE_RING 65536u
#define CDROM_COMMAND_RING 8192u
#define CDROM_SECTOR_RING 8192u
#define CDROM_TIMING_RING 4096u

typedef struct CdromTraceEntry {
    uint64_t seq;
    uint32_t address;
    uint32_t value;
    uint32_t func_addr;
    uint32_t store_pc;
    uint32_t frame;
    uint32_t i_stat;
    uint8_t kind;
    uint8_t width;
    uint8_t index_reg, stat_reg, irq_enable, irq_flag;
    uint8_t param_count, response_read, response_count;
    uint8_t fifo_readable;
    uint8_t request_reg, mode_reg;
    uint8_t pending_command, pending_active;
    uint8_t reading, read_cmd;
    uint32_t fifo_pos;
    uint32_t fifo_size;
    uint32_t pending_remaining;
    int32_t read_delay;
} CdromTraceEntry;

typedef struct CdromCommandRecord {
    uint64_t seq;
    uint64_t cycle;
    uint32_t frame;
    uint32_t func_addr;
    uint32_t store_pc;
    uint32_t i_stat;
    uint8_t kind;
    uint8_t command;
    uint8_t param_count;
    uint8_t params[16];
    uint8_t stat_reg, request_reg, irq_enable, irq_flag, mode_reg, seek_min, seek_sec, seek_sect;
    uint8_t read_min, read_sec, read_sect, read_cmd, reading, pending_command, pending_active, queued_command;
    uint8_t queued;
    uint8_t response_count;
    uint8_t response[16];
} CdromCommandRecord;

/* Per-sector classification: raw mode, XA subheader bytes and what the drive did with the sector. */
typedef struct CdromSectorInfo {
    uint8_t raw_mode, xa_file, xa_channel, xa_submode, xa_coding;
    uint8_t is_data, xa_delivered, is_audio;
} CdromSectorInfo;

typedef struct CdromSectorRecord {
    uint64_t seq;
    int32_t lba;
    int32_t size;
    uint32_t frame;
    uint8_t mode_reg;
    uint8_t have_raw;
    CdromSectorInfo info;
    uint16_t bytes_kept;
    uint8_t head[128];
} CdromSectorRecord;

#define CDROM_TIMING_DATA 0x01u
#define CDROM_TIMING_DMA_REFILL 0x02u
#define CDROM_TIMING_PENDED 0x04u
#define CDROM_TIMING_LOST 0x08u
#define CDROM_TIMING_IRQ_ARMED 0x10u
#define CDROM_TIMING_EXPOSED 0x20u

typedef struct CdromTimingRecord {
    uint64_t seq;
    uint64_t due_cycle;
    uint64_t buffer_cycle;
    uint64_t irq_armed_cycle;
    uint64_t intc_exposed_cycle;
    uint32_t frame;
    int32_t lba;
    uint8_t flags;
} CdromTimingRecord;

typedef struct CdromDebugSnapshot {
    uint64_t trace_seq;
    uint8_t index_reg, stat_reg, request_reg, irq_enable, irq_flag, mode_reg, seek_min, seek_sec;
    uint8_t seek_sect, pending_command, queued_command, queued;
    uint8_t queued_param_count;
    uint32_t disc_ready;
    uint32_t param_count, response_read, response_count;
    uint32_t fifo_pos, fifo_readable, fifo_size, reading;
    uint32_t read_min, read_sec, read_sect;
    uint8_t read_cmd, filter_file, filter_channel, cd_muted;
    int32_t read_delay;
    uint32_t present_remaining;
    uint32_t pending_active;
    uint32_t pending_remaining;
    uint32_t pending_stage;
    int32_t speed_divisor;
    uint32_t i_stat;
    int32_t last_sector_lba, last_sector_size;
    uint32_t last_sector_frame;
    uint8_t last_sector_mode, last_sector_have_raw;
    uint64_t int1_pended, int1_lost, ring_starved, ring_dropped, accel_consumer_waits, accel_consumer_wait_cycles;
    uint8_t pending_dataready;
} CdromDebugSnapshot;

typedef struct CdromLastSectorInfo {
    uint32_t fifo_readable;
    uint32_t fifo_pos;
    int32_t fifo_size;
    int32_t last_sector_lba;
    int32_t last_sector_size;
    uint32_t last_sector_frame;
    uint8_t last_sector_mode;
    uint8_t last_sector_have_raw;
} CdromLastSectorInfo;

uint64_t cdrom_debug_get_trace(const CdromTraceEntry** out_ring);
void cdrom_debug_clear_trace(void);
uint64_t cdrom_debug_get_command_history(const CdromCommandRecord** out_ring);
void cdrom_debug_clear_command_history(void);
uint64_t cdrom_debug_get_sector_history(const CdromSectorRecord** out_ring);
void cdrom_debug_clear_sector_history(void);
void cdrom_debug_snapshot(CdromDebugSnapshot* out);
uint32_t cdrom_debug_copy_last_sector(uint32_t offset, uint32_t count, uint8_t* dest, CdromLastSectorInfo* info);
uint64_t cdrom_get_dataready_fires(void);
uint64_t cdrom_timing_total(void);
int cdrom_timing_record(uint64_t seq, CdromTimingRecord* out);
void cdrom_timing_reset(void);
int cdrom_timing_stats_json(char* buffer, int size);

// The netplay desync log of CD commands: netplay, above the machine, registers what the log asks of its session
// (whether the current tick is being logged, the tick, whether it is a resimulation). Unregistered, nothing is logged.
typedef struct CdromNetplayTrace {
    int (*active)(void);
    uint32_t (*sim_tick)(void);
    int (*resimulating)(void);
} CdromNetplayTrace;
void cdrom_set_netplay_trace(const CdromNetplayTrace* trace);
int cdrom_warm_route_stats_json(char* buffer, int size);

#ifdef __cplusplus
}
#endif

#endif
