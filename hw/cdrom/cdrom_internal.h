// The CD-ROM controller's state and the functions its source files share. Emulation thread only.
#pragma once

#include <cstdint>

#include "hw/cdrom/cdrom.h"

// Status byte bits.
constexpr uint8_t kStatError = 0x01, kStatMotor = 0x02, kStatSeekError = 0x04, kStatIdError = 0x08,
                  kStatShellOpen = 0x10, kStatReading = 0x20, kStatSeeking = 0x40, kStatPlaying = 0x80;
// Mode register bits.
constexpr uint8_t kModeDoubleSpeed = 0x80, kModeXa = 0x40, kModeWholeSector = 0x20, kModeFilter = 0x08,
                  kModeReport = 0x04, kModeAutoPause = 0x02;
constexpr uint8_t kRequestBfrd = 0x80;

constexpr uint32_t kPresentDelay = 5000;       // latching a response to presenting it
constexpr uint32_t kHeldBackDelay = 500;       // acknowledge to presenting a held-back data-ready interrupt
constexpr int32_t kPeriodDouble = 225792;      // 33868800 / 150
constexpr int32_t kPeriodSingle = 451584;      // 33868800 / 75; also the CD-DA period
constexpr int32_t kFrameCycles = 564480;       // one 60 Hz frame
constexpr int32_t kDelayFloor = 500;
constexpr int32_t kInvalidRoutePeriod = 17640;  // kFrameCycles / 32
constexpr uint64_t kTrayCycles = 67737600;      // two seconds
constexpr uint64_t kSpinUpCycles = 33868800;    // one second: the motor brings a disc from rest to speed
constexpr uint32_t kBoostCap = 4096;

struct CdromSectorBuffer {
    uint8_t data[CDROM_SECTOR_BYTES];
    int32_t size;  // 2048, 2060 or 2340; 0 when empty
    int32_t pos;   // a ring slot with pos == size is consumed
};

struct CdromQueuedCommand {
    uint8_t command;
    uint8_t params[16];
    int32_t param_count;
    int32_t queued;
};

struct CdromPendingResponse {
    uint8_t command;
    int32_t active;
    int32_t stage;
    uint64_t due_cycle;
};

struct CdromLid {
    uint64_t close_due;
    uint8_t open;
    uint8_t shell_open_latched;  // the next Getstat still reports the shell as open
};

struct CdromWarmRoute {
    int32_t arm_lba;
    int32_t lbas[64];
    int32_t count;
    int32_t rate;  // sectors per frame
};

struct CdromState {
    // Registers.
    uint8_t index_reg, stat_reg, request_reg, irq_enable, irq_flag, mode_reg;
    uint8_t param_fifo[16];
    int32_t param_count;
    uint8_t response_fifo[16];
    int32_t response_count, response_read;
    uint8_t cd_pending_vol[4], cd_decode_vol[4];
    // Interrupt presentation.
    uint64_t irq_present_due;
    int32_t intc_request_latched, irq_generation, intc_latched_generation;
    CdromQueuedCommand queued_cmd;
    CdromPendingResponse pending;
    // Disc, lid and roster.
    void* iso_handle;
    uint8_t disc_ident[4];  // the identification letters GetID reports for the mounted disc
    CdromLid lid;
    int32_t lid_irq_pending;
    // Start-up after power-on: the cycle at which the motor is at speed and the disc's table of contents read; until
    // then commands that need the disc are refused. 0 when not starting up.
    uint64_t spin_up_due;
    char roster[8][1024];
    int32_t roster_count, disc_selected;
    // Seek and read stream.
    uint8_t seek_min, seek_sec, seek_sect;
    int32_t setloc_lba, setloc_pending, setloc_seek_far;
    int32_t read_min, read_sec, read_sect;
    int32_t reading;
    uint8_t read_cmd;
    int32_t read_delay;
    int32_t accel_block_accum;
    uint8_t pending_dataready, pending_dataready_stat;
    int32_t pending_dataready_slot;
    uint64_t pending_present_due;
    uint64_t stream_generation;
    // Sector ring and data FIFO.
    CdromSectorBuffer ring[8];
    int32_t ring_write, ring_read;
    CdromSectorBuffer fifo;
    // Last sector handled.
    uint8_t last_buffer[CDROM_SECTOR_BYTES];
    int32_t last_lba, last_size;
    uint32_t last_frame;
    uint8_t last_mode, last_have_raw, last_raw_mode, last_xa_file, last_xa_channel, last_xa_submode, last_xa_coding;
    uint8_t last_header_stale;
    // XA-ADPCM.
    int32_t xa_stream_active;
    uint8_t xa_stream_file, xa_stream_channel, xa_stream_coding;
    int32_t xa_hist_l[2], xa_hist_r[2];
    int32_t xa_data_end_pending;
    uint8_t cd_muted, filter_file, filter_channel;
    // CD-DA.
    int32_t cdda_playing, cdda_track, cdda_lba, cdda_delay, cdda_data_end_pending;
    uint64_t cdda_sectors_played;
    // Speed and loading accelerators.
    int32_t disc_speed_divisor, game_divisor, instant_max_per_frame;
    CdromWarmRoute warm_routes[16];
    int32_t warm_routes_count, warm_route_configured, warm_route_enabled, warm_route_armed, warm_route_armed_lba;
    int32_t warm_route_active, warm_route_active_index, warm_route_next, warm_route_last_lba;
    uint64_t warm_route_matches, warm_route_mismatches, warm_route_sectors;
    int32_t savestate_boost_vblanks;
    CdromBurstRecord bursts[128];
    uint32_t burst_count;
    // Counters.
    uint64_t dataready_fires, int1_pended, int1_lost, ring_starved, ring_dropped;
    uint64_t accel_consumer_waits, accel_consumer_wait_cycles, warm_route_consumer_waits,
        warm_route_consumer_wait_cycles;
    // Timing-ring bookkeeping.
    uint64_t timing_next_due;
    int64_t timing_pending_seq, timing_irq_seq;
};

extern CdromState g_cd;

// Registers and interrupt presentation (cdrom.cpp).
void cdrom_latch(uint8_t irq, const uint8_t* bytes, int count);
void cdrom_latch_stat(uint8_t irq);  // one byte: the status
void fire_cdrom_irq(void);
void present_cdrom_irq(void);
bool cdrom_disc_ready(void);
bool cdrom_fifo_unread(void);
// Closes the mounted image and opens `path` (null: none), with the identification letters GetID reports.
void cdrom_mount(const char* path);
// Puts an image opened with iso_open in the drive in place of the one there (null empties it).
void cdrom_mount_handle(void* handle);
void cdrom_refill_fifo(void);
void cdrom_clear_ring(void);
void cdrom_lid_latch_irq(void);
void cdrom_run_queued(void);

// Commands (cdrom_commands.cpp).
void exec_command(uint8_t command);
void process_pending(void);
void cdrom_stop_reading(void);
void cdrom_stop_cdda(void);
int32_t cdrom_scaled_delay(int32_t cycles);
int32_t cdrom_motor_delay(void);

// Drive clock, sectors, DMA and accelerators (cdrom_drive.cpp).
int32_t msf_to_lba(int32_t minute, int32_t second, int32_t frame);
int32_t cdrom_read_lba(void);
void cdrom_set_read_lba(int32_t lba);
void cdrom_step_read_position(void);
void start_read_stream(uint8_t command);
int read_sector_at_with_raw(int32_t minute, int32_t second, int32_t frame, const uint8_t* raw_in);
int deliver_read_sector_with_raw(const uint8_t* raw_in, bool* was_data);
int32_t cdrom_read_scaled(int32_t cycles);  // data-read delays: real time while streaming, warm route, divisor
bool cdrom_streaming_mode(void);
void cdrom_warm_route_see_setloc(int32_t lba);
void cdrom_warm_route_disarm(void);
void cdrom_warm_routes_forget(void);

// Audio (cdrom_audio.cpp).
void cdrom_reset_xa(void);
int maybe_deliver_xa_audio(const uint8_t* raw, int32_t lba, CdromSectorInfo* info);
void process_cdda_stream(uint32_t n);
void cdrom_apply_volume(int16_t* frames, int count);

// Lid and start-up (cdrom_lid.cpp).
void begin_tray_open_cycle(void);
void process_lid_state(void);
void cdrom_begin_start_up(void);
bool cdrom_starting_up(void);  // settles a start-up whose time has come

// A clock step's quick test of whether the drive has anything to do: every entry that changes the drive's work (a
// register write, a restore, a tray cycle, a delivered sector, the full step itself) refreshes it at its end.
void cdrom_quiet_refresh(void);
bool cdrom_step_quiet(void);  // what that test answers now

// Diagnostics (cdrom_diag.cpp).
void cdrom_trace(char kind, uint32_t address, uint32_t value, uint8_t width);
void cdrom_command_record(char kind, uint8_t command, const uint8_t* params, int count);
void cdrom_sector_record(int32_t lba, const uint8_t* data, int32_t size, uint8_t have_raw, const CdromSectorInfo& info);
int64_t cdrom_timing_open(int32_t lba);
void cdrom_timing_flag(int64_t seq, uint8_t flags, bool armed_now, bool exposed_now);
void cdrom_diag_reset(void);
// Whether netplay's trace wants this tick's commands logged (cdrom_set_netplay_trace).
bool cdrom_netplay_log_active(void);
void cdrom_netplay_log(const char* tag, uint8_t command, const uint8_t* params, int count);
void cdrom_bisect_log_read_start(void);
void cdrom_probe(int which, int64_t cycles);
enum { kProbeReadStart, kProbeReadSeek, kProbeSeek, kProbePause, kProbeMotor, kProbeStop, kProbeCount };
uint32_t cdrom_remaining(uint64_t due);
// delay - n without wrapping: a restored snapshot may hold any delay.
inline int32_t cdrom_delay_minus(int32_t delay, uint32_t n) {
    const int64_t v = int64_t(delay) - int64_t(n);
    return v < INT32_MIN ? INT32_MIN : int32_t(v);
}  // cycles until due, 0 when due is 0 or reached, capped at 0x7FFFFFFF
bool env_flag_latched(const char* name, int* latch);
