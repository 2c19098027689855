// CD-ROM command set: first responses, second responses and the state each command changes.
#include <cstring>
#include <initializer_list>

#include "hw/cdrom/cdrom_internal.h"
#include "hw/cdrom/cdrom_services.h"

namespace {

// The identification letters for a disc that names no market.
const uint8_t kDefaultDiscIdent[4] = {'S', 'C', 'E', 'A'};

uint8_t bcd(int32_t n) { return uint8_t((n / 10) * 16 + n % 10); }
int32_t from_bcd(uint8_t b) { return (b >> 4) * 10 + (b & 15); }

void respond(uint8_t irq, std::initializer_list<uint8_t> bytes) {
    cdrom_latch(irq, bytes.begin(), int(bytes.size()));
}
void respond_stat() { cdrom_latch_stat(3); }
void error(uint8_t e) { respond(5, {uint8_t(g_cd.stat_reg | e)}); }
void error2(uint8_t e, uint8_t second) { respond(5, {uint8_t(g_cd.stat_reg | e), second}); }

void arm_second(uint8_t command, int64_t delay) {
    g_cd.pending.command = command;
    g_cd.pending.active = 1;
    g_cd.pending.stage = 1;
    g_cd.pending.due_cycle = psx_cycle_count + uint64_t(delay < 0 ? 0 : delay);
}

void msf_bytes(int64_t p, uint8_t out[3]) {
    if (p < 0) p = 0;
    out[0] = bcd(int32_t((p / 4500) % 100));
    out[1] = bcd(int32_t((p % 4500) / 75));
    out[2] = bcd(int32_t(p % 75));
}

void audio_reset() { spu_cd_audio_reset(); }

void cmd_getstat() {
    if (!cdrom_disc_ready()) g_cd.stat_reg |= kStatShellOpen;
    else if (!g_cd.spin_up_due) g_cd.stat_reg |= kStatMotor;
    respond_stat();
    if (!g_cd.lid.open && g_cd.lid.shell_open_latched) {
        g_cd.lid.shell_open_latched = 0;
        g_cd.stat_reg &= uint8_t(~kStatShellOpen);
    }
}

bool bcd_ok(uint8_t b, uint8_t max) { return (b & 15) <= 9 && b <= max; }

void cmd_setloc() {
    if (g_cd.param_count < 3) return respond_stat();
    const uint8_t m = g_cd.param_fifo[0], s = g_cd.param_fifo[1], f = g_cd.param_fifo[2];
    if (!bcd_ok(m, 0x99) || !bcd_ok(s, 0x59) || !bcd_ok(f, 0x74)) return error2(0x01, 0x10);
    const int32_t previous = g_cd.last_lba >= 0 ? g_cd.last_lba : g_cd.setloc_lba;
    g_cd.stream_generation++;
    g_cd.setloc_pending = 1;
    g_cd.seek_min = uint8_t(from_bcd(m));
    g_cd.seek_sec = uint8_t(from_bcd(s));
    g_cd.seek_sect = uint8_t(from_bcd(f));
    g_cd.setloc_lba = msf_to_lba(g_cd.seek_min, g_cd.seek_sec, g_cd.seek_sect);
    int64_t distance = int64_t(previous) - g_cd.setloc_lba;
    g_cd.setloc_seek_far = (distance < 0 ? -distance : distance) > 16 ? 1 : 0;
    cdrom_warm_route_see_setloc(g_cd.setloc_lba);
    respond_stat();
}

void start_playback(int32_t track, int32_t start) {
    cdrom_stop_reading();
    audio_reset();
    g_cd.cdda_data_end_pending = 0;
    g_cd.cdda_playing = 1;
    g_cd.cdda_track = track;
    g_cd.cdda_lba = start;
    g_cd.cdda_delay = kPeriodSingle;
    g_cd.stat_reg = uint8_t((g_cd.stat_reg & 0x1D) | 0x82);
    respond_stat();
}

// The disc's table of contents is not read until the start-up ends: "cannot respond yet".
bool refused_while_starting_up() {
    if (!g_cd.spin_up_due) return false;
    error2(0x01, 0x80);
    return true;
}

void cmd_play() {
    if (!cdrom_disc_ready()) return error(0x01);
    if (refused_while_starting_up()) return;
    void* iso = g_cd.iso_handle;
    const int32_t t = g_cd.param_count >= 1 ? from_bcd(g_cd.param_fifo[0]) : 0;
    if (t != 0) {
        const int32_t start = int32_t(iso_cdda_track_start_lba(iso, t));
        if (t > iso_cdda_track_count(iso) || !iso_cdda_track_is_audio(iso, t)) return error2(0x01, 0x10);
        return start_playback(t, start);
    }
    int32_t start = g_cd.setloc_lba != -1 ? g_cd.setloc_lba : msf_to_lba(g_cd.seek_min, g_cd.seek_sec, g_cd.seek_sect);
    if (start < 0) start = 0;
    int32_t track = 0;
    const int32_t count = iso_cdda_track_count(iso);
    for (int32_t i = 1; i <= count && uint32_t(start) >= iso_cdda_track_pregap_lba(iso, i); i++) track = i;
    if (track == 0 || !iso_cdda_track_is_audio(iso, track)) {
        cdrom_stop_reading();
        g_cd.cdda_data_end_pending = 0;
        g_cd.stat_reg = uint8_t((g_cd.stat_reg & 0x1D) | 0x82);
        return respond_stat();
    }
    start_playback(track, start);
}

bool read_continues_current_stream() {
    if (!g_cd.reading) return false;
    if (g_cd.setloc_pending && g_cd.setloc_lba != cdrom_read_lba()) return false;
    g_cd.setloc_pending = 0;
    respond_stat();
    return true;
}

void cmd_read(uint8_t command) {
    if (!cdrom_disc_ready()) return error(0x01);
    if (refused_while_starting_up()) return;
    if (read_continues_current_stream()) return;
    start_read_stream(command);
    respond_stat();
}

void cmd_motor_on() {
    if (g_cd.stat_reg & kStatMotor) return error2(0x01, 0x20);
    respond_stat();
    int32_t m = cdrom_motor_delay();
    // During the start-up the motor is at speed when the start-up ends, not sooner.
    const uint64_t spin_up_left = g_cd.spin_up_due ? g_cd.spin_up_due - psx_cycle_count : 0;
    if (spin_up_left > uint64_t(m)) m = int32_t(spin_up_left);
    arm_second(0x07, m);
    cdrom_probe(kProbeMotor, m);
}

void cmd_stop() {
    g_cd.spin_up_due = 0;
    g_cd.stat_reg &= 0x7F;
    cdrom_stop_reading();
    cdrom_stop_cdda();
    cdrom_reset_xa();
    audio_reset();
    g_cd.stat_reg &= 0x1F;
    respond_stat();
    const int32_t m = cdrom_motor_delay();
    arm_second(0x08, m);
    cdrom_probe(kProbeStop, m);
}

void cmd_pause() {
    int64_t delay = 5000;
    int64_t p = -1;
    if (g_cd.reading) p = cdrom_read_lba();
    else if (g_cd.stat_reg & (kStatPlaying | kStatReading)) p = g_cd.last_lba;
    else p = INT64_MIN;
    if (p != INT64_MIN) {
        delay = (p < 0 ? 0 : p) * 42596 / 4500 + 1124584;
        if (!(g_cd.mode_reg & kModeDoubleSpeed)) delay *= 2;
    }
    cdrom_stop_reading();
    cdrom_stop_cdda();
    g_cd.stat_reg &= 0x7F;
    cdrom_reset_xa();
    audio_reset();
    g_cd.stat_reg &= 0x5F;
    respond_stat();
    arm_second(0x09, delay);
    cdrom_probe(kProbePause, delay);
}

void cmd_init() {
    g_cd.stat_reg &= 0x7F;
    cdrom_stop_reading();
    cdrom_stop_cdda();
    audio_reset();
    cdrom_reset_xa();
    // The motor keeps spinning up, and a shell opening not yet reported stays to be reported.
    g_cd.stat_reg = cdrom_disc_ready() ? (g_cd.spin_up_due ? 0 : kStatMotor) : kStatShellOpen;
    if (g_cd.lid.shell_open_latched) g_cd.stat_reg |= kStatShellOpen;
    respond_stat();
    arm_second(0x0A, 131072);
}

void cmd_getlocl() {
    if (g_cd.last_header_stale) return error2(0x01, 0x80);
    int64_t p = g_cd.last_lba >= 0 ? int64_t(g_cd.last_lba) + 150 : int64_t(cdrom_read_lba()) + 150;
    uint8_t msf[3];
    msf_bytes(p, msf);
    respond(3, {msf[0], msf[1], msf[2], uint8_t(g_cd.last_raw_mode ? g_cd.last_raw_mode : 2), g_cd.last_xa_file,
                g_cd.last_xa_channel, g_cd.last_xa_submode, g_cd.last_xa_coding});
}

void cmd_getlocp() {
    int32_t track = 1;
    int64_t t = cdrom_read_lba(), base = 0;
    if (g_cd.cdda_playing) {
        track = g_cd.cdda_track;
        t = g_cd.cdda_lba;
        base = iso_cdda_track_start_lba(g_cd.iso_handle, track);
    }
    uint8_t rel[3], abs[3];
    msf_bytes(t - base, rel);
    msf_bytes(t + 150, abs);
    respond(3, {bcd(track % 100), 0x01, rel[0], rel[1], rel[2], abs[0], abs[1], abs[2]});
}

void cmd_gettn() {
    int32_t last = 1;
    if (g_cd.iso_handle) {
        last = iso_cdda_track_count(g_cd.iso_handle);
        if (last < 1) last = 1;
    }
    respond(3, {g_cd.stat_reg, 0x01, bcd(last % 100)});
}

int64_t gettd_lba() {
    const uint8_t t = g_cd.param_count >= 1 ? g_cd.param_fifo[0] : 0;
    if (t == 0xAA || from_bcd(t) == 0) return iso_cdda_sector_count(g_cd.iso_handle);
    return iso_cdda_track_start_lba(g_cd.iso_handle, from_bcd(t));
}

void cmd_gettd() {
    if (!cdrom_disc_ready()) return error2(0x01, 0x80);
    uint8_t msf[3];
    msf_bytes(gettd_lba() + 150, msf);
    respond(3, {g_cd.stat_reg, msf[0], msf[1]});
}

void cmd_seek(uint8_t command) {
    if (!cdrom_disc_ready()) return error(0x05);
    if (refused_while_starting_up()) return;
    g_cd.stream_generation++;
    cdrom_stop_reading();
    cdrom_reset_xa();
    audio_reset();
    cdrom_stop_cdda();
    g_cd.read_min = g_cd.seek_min;
    g_cd.read_sec = g_cd.seek_sec;
    g_cd.read_sect = g_cd.seek_sect;
    g_cd.stat_reg = uint8_t((g_cd.stat_reg & 0x7F) | kStatSeeking);
    respond_stat();
    const int32_t delay = cdrom_scaled_delay(g_cd.setloc_seek_far ? 1806336 : 2048);
    arm_second(command, delay);
    cdrom_probe(kProbeSeek, delay);
}

void cmd_test() {
    if (g_cd.param_count >= 1 && g_cd.param_fifo[0] == 0x20) return respond(3, {0x94, 0x09, 0x19, 0xC0});
    respond_stat();
}

}  // namespace

void cdrom_mount(const char* path) { cdrom_mount_handle(path ? iso_open(path) : nullptr); }

void cdrom_mount_handle(void* handle) {
    if (g_cd.iso_handle) iso_close(g_cd.iso_handle);
    g_cd.iso_handle = handle;
    if (!g_cd.iso_handle || !iso_region_ident(g_cd.iso_handle, g_cd.disc_ident)) {
        std::memcpy(g_cd.disc_ident, kDefaultDiscIdent, 4);
    }
}

int32_t cdrom_scaled_delay(int32_t cycles) {
    const int32_t v = g_cd.disc_speed_divisor;
    int32_t d = v != 0 ? cycles / v : kFrameCycles / (g_cd.instant_max_per_frame > 0 ? g_cd.instant_max_per_frame : 1);
    return d < kDelayFloor ? kDelayFloor : d;
}

int32_t cdrom_motor_delay(void) { return g_cd.xa_stream_active ? 30000 : cdrom_scaled_delay(30000); }

void cdrom_stop_reading(void) {
    g_cd.reading = 0;
    g_cd.read_cmd = 0;
    g_cd.read_delay = 0;
    g_cd.timing_next_due = 0;
    g_cd.pending_dataready = 0;
    g_cd.pending_dataready_stat = 0;
    g_cd.pending_present_due = 0;
}

void cdrom_stop_cdda(void) {
    g_cd.cdda_playing = g_cd.cdda_track = g_cd.cdda_delay = g_cd.cdda_data_end_pending = 0;
}

void exec_command(uint8_t command) {
    cdrom_starting_up();
    cdrom_trace('C', 0, command, 0);
    event_ring_record_aux(9, 17, command);
    if (g_cd.pending.active) {
        cdrom_trace('X', 0, g_cd.pending.command, 0);
        g_cd.pending.active = 0;
    }
    const int count = g_cd.param_count < 0 ? 0 : g_cd.param_count > 16 ? 16 : g_cd.param_count;
    uint8_t params[16] = {};
    std::memcpy(params, g_cd.param_fifo, size_t(count));
    g_cd.response_read = g_cd.response_count = 0;
    switch (command) {
    case 0x01: cmd_getstat(); break;
    case 0x02: cmd_setloc(); break;
    case 0x03: cmd_play(); break;
    case 0x06:
    case 0x1B: cmd_read(command); break;
    case 0x07: cmd_motor_on(); break;
    case 0x08: cmd_stop(); break;
    case 0x09: cmd_pause(); break;
    case 0x0A: cmd_init(); break;
    case 0x0B:
        g_cd.cd_muted = 1;
        respond_stat();
        break;
    case 0x0C:
        g_cd.cd_muted = 0;
        respond_stat();
        break;
    case 0x0D:
        if (g_cd.param_count >= 2) {
            g_cd.filter_file = g_cd.param_fifo[0];
            g_cd.filter_channel = g_cd.param_fifo[1];
            cdrom_reset_xa();
        }
        respond_stat();
        break;
    case 0x0E:
        if (g_cd.param_count >= 1) {
            g_cd.mode_reg = g_cd.param_fifo[0];
            if (!(g_cd.mode_reg & kModeXa)) {
                cdrom_reset_xa();
                audio_reset();
            }
        }
        respond_stat();
        break;
    case 0x0F: respond(3, {g_cd.stat_reg, g_cd.mode_reg, 0x00, g_cd.filter_file, g_cd.filter_channel}); break;
    case 0x10: cmd_getlocl(); break;
    case 0x11: cmd_getlocp(); break;
    case 0x13: cmd_gettn(); break;
    case 0x14: cmd_gettd(); break;
    case 0x15:
    case 0x16: cmd_seek(command); break;
    case 0x19: cmd_test(); break;
    case 0x1A:
        respond_stat();
        arm_second(0x1A, 33868);
        break;
    case 0x1E:
        respond_stat();
        arm_second(0x1E, 30000000);
        break;
    default: error(0x01); break;
    }
    g_cd.param_count = 0;
    fire_cdrom_irq();
    cdrom_command_record('C', command, params, count);
    if (cdrom_netplay_log_active()) cdrom_netplay_log("ISSUE", command, params, count);
}

void process_pending(void) {
    const uint8_t command = g_cd.pending.command;
    g_cd.pending.active = 0;
    g_cd.pending.due_cycle = 0;
    g_cd.response_read = g_cd.response_count = 0;
    switch (command) {
    case 0x07: g_cd.stat_reg |= kStatMotor; cdrom_latch_stat(2); break;
    case 0x08: g_cd.stat_reg &= 0x1D; cdrom_latch_stat(2); break;
    case 0x09: g_cd.stat_reg &= 0xDF; cdrom_latch_stat(2); break;
    case 0x0A:
    case 0x1E: cdrom_latch_stat(2); break;
    case 0x15:
    case 0x16:
        g_cd.setloc_seek_far = 0;
        g_cd.setloc_pending = 0;
        g_cd.stat_reg = uint8_t((g_cd.stat_reg & 0xBF) | kStatReading);
        cdrom_latch_stat(2);
        break;
    case 0x1A:
        if (!cdrom_disc_ready()) {
            respond(5, {uint8_t(g_cd.stat_reg | kStatIdError), 0x80});
        } else {
            const uint8_t* id = g_cd.disc_ident;
            respond(2, {g_cd.stat_reg, 0x00, 0x20, 0x00, id[0], id[1], id[2], id[3]});
        }
        break;
    case 0x06:
    case 0x1B:
        // Only a restored snapshot can hold a read as its second response.
        if (g_cd.reading) {
            const int data = read_sector_at_with_raw(g_cd.read_min, g_cd.read_sec, g_cd.read_sect, nullptr);
            cdrom_step_read_position();
            if (data) {
                g_cd.ring_read = g_cd.ring_write;
                cdrom_refill_fifo();
                cdrom_latch_stat(1);
            }
        }
        break;
    default: break;
    }
    if (cdrom_netplay_log_active()) cdrom_netplay_log("DONE", command, nullptr, 0);
}
