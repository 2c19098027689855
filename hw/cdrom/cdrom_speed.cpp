// Loading accelerators of the CD-ROM drive: speed divisor and instant reads, warm routes, the post-load boost, the
// loading test and read-stream queries, and resident-data reads for mods.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "hw/cdrom/cdrom_internal.h"
#include "hw/cdrom/cdrom_services.h"
#include "runtime/load_accel.h"
#include "runtime/psx_deadline_moves.h"

namespace {

int32_t clamp_rate(int rate) { return rate < 1 ? 1 : rate > 4096 ? 4096 : rate; }

void cap_delays(bool log) {
    const uint64_t now = psx_cycle_count;
    if (g_cd.pending.active && g_cd.pending.due_cycle > now + kBoostCap) {
        uint64_t old = g_cd.pending.due_cycle - now;
        g_cd.pending.due_cycle = now + kBoostCap;
        if (log)
            std::fprintf(stderr, "cdrom: savestate clamped pending cmd=0x%02X delay %d -> %d\n", g_cd.pending.command,
                         int(old > 2147483647u ? 2147483647u : old), int(kBoostCap));
    }
    if (g_cd.reading && !g_cd.xa_stream_active && g_cd.read_delay > int32_t(kBoostCap)) {
        if (log) std::fprintf(stderr, "cdrom: savestate clamped read_delay %d -> %d\n", g_cd.read_delay, int(kBoostCap));
        g_cd.read_delay = int32_t(kBoostCap);
        g_cd.timing_next_due = now + kBoostCap;
    }
    if (g_cd.irq_present_due > now + kBoostCap) g_cd.irq_present_due = now + kBoostCap;
}

bool quiet_plain_readn() {
    return cdrom_disc_ready() && g_cd.reading == 1 && g_cd.read_cmd == 0x06 && (g_cd.mode_reg & 0xDF) == 0x80 &&
           !g_cd.xa_stream_active && !g_cd.cdda_playing && !g_cd.setloc_pending && !g_cd.irq_flag &&
           !g_cd.pending_dataready && !g_cd.pending_present_due && !g_cd.pending.active && !g_cd.queued_cmd.queued &&
           g_cd.param_count == 0 && g_cd.response_read >= g_cd.response_count && !dma_cdrom_transfer_active();
}

// Reads the raw sector and checks that it is a plain Mode 2 Form 1 data sector carrying exactly these user bytes.
bool plain_data_sector(uint32_t lba, const uint8_t* user, uint8_t raw[2352]) {
    if (!iso_read_raw_sector(g_cd.iso_handle, lba, raw, 2352)) return false;
    if (raw[15] != 2 || std::memcmp(raw + 16, raw + 20, 4) != 0 || (raw[18] & 0x6E) != 0x08) return false;
    return std::memcmp(raw + 24, user, 2048) == 0;
}

uint8_t bcd(int64_t n) { return uint8_t((n / 10) * 16 + n % 10); }

}  // namespace

// ---------------------------------------------------------------------------------------------------------------
// Speed

void cdrom_set_speed(int divisor) {
    g_cd.disc_speed_divisor = divisor;
    psx_deadline_moved();
}
void cdrom_set_game_speed(int divisor) { g_cd.game_divisor = divisor; }
void cdrom_notify_game_started(void) {
    g_cd.disc_speed_divisor = g_cd.game_divisor;
    psx_deadline_moved();
}
void cdrom_set_instant_rate(int rate) {
    g_cd.instant_max_per_frame = clamp_rate(rate);
    psx_deadline_moved();
}
int cdrom_get_instant_rate(void) { return g_cd.instant_max_per_frame; }

// ---------------------------------------------------------------------------------------------------------------
// Warm routes

void cdrom_warm_route_disarm(void) {
    g_cd.warm_route_armed = 0;
    g_cd.warm_route_armed_lba = -1;
    g_cd.warm_route_active = 0;
    g_cd.warm_route_active_index = -1;
    g_cd.warm_route_next = 0;
    g_cd.warm_route_last_lba = -1;
}

void cdrom_warm_routes_forget(void) {
    std::memset(g_cd.warm_routes, 0, sizeof g_cd.warm_routes);
    g_cd.warm_routes_count = 0;
    g_cd.warm_route_configured = 0;
    g_cd.warm_route_enabled = 0;
    cdrom_warm_route_disarm();
    g_cd.warm_route_matches = g_cd.warm_route_mismatches = g_cd.warm_route_sectors = 0;
    g_cd.warm_route_consumer_waits = g_cd.warm_route_consumer_wait_cycles = 0;
}

void cdrom_register_warm_route(int arm_lba, const int32_t* lbas, int count, int rate) {
    psx_deadline_moved();
    if (count <= 0 || count > 64 || !lbas || arm_lba < 0 || g_cd.warm_routes_count >= 16) return;
    CdromWarmRoute& r = g_cd.warm_routes[g_cd.warm_routes_count++];
    r.arm_lba = arm_lba;
    std::memcpy(r.lbas, lbas, sizeof(int32_t) * size_t(count));
    r.count = count;
    r.rate = clamp_rate(rate);
    g_cd.warm_route_configured = 1;
    g_cd.warm_route_enabled = 1;
    cdrom_warm_route_disarm();
}

void cdrom_warm_route_set_enabled(int enabled) {
    psx_deadline_moved();
    g_cd.warm_route_enabled = enabled != 0;
    if (!enabled) cdrom_warm_route_disarm();
}

void cdrom_warm_route_see_setloc(int32_t lba) {
    if (!g_cd.warm_route_configured || !g_cd.warm_route_enabled || g_cd.warm_routes_count <= 0) return;
    for (int i = 0; i < g_cd.warm_routes_count; i++) {
        if (g_cd.warm_routes[i].arm_lba != lba) continue;
        cdrom_warm_route_disarm();
        g_cd.warm_route_armed = 1;
        g_cd.warm_route_armed_lba = lba;
        g_cd.warm_route_last_lba = lba;
        return;
    }
    if (g_cd.warm_route_active) {
        const int32_t i = g_cd.warm_route_active_index;
        bool mismatch;
        if (i < 0 || i >= g_cd.warm_routes_count) {
            mismatch = lba != g_cd.warm_route_last_lba;
        } else if (lba == g_cd.warm_route_last_lba) {
            mismatch = false;
        } else if (g_cd.warm_route_next < g_cd.warm_routes[i].count && lba == g_cd.warm_routes[i].lbas[g_cd.warm_route_next]) {
            g_cd.warm_route_last_lba = lba;
            g_cd.warm_route_next++;
            mismatch = false;
        } else {
            mismatch = true;
        }
        if (mismatch) {
            g_cd.warm_route_mismatches++;
            cdrom_warm_route_disarm();
        }
        return;
    }
    if (!g_cd.warm_route_armed) return;
    for (int i = 0; i < g_cd.warm_routes_count; i++) {
        const CdromWarmRoute& r = g_cd.warm_routes[i];
        if (r.arm_lba != g_cd.warm_route_armed_lba || r.lbas[0] != lba) continue;
        g_cd.warm_route_active_index = i;
        g_cd.warm_route_matches++;
        g_cd.warm_route_armed = 0;
        g_cd.warm_route_armed_lba = -1;
        g_cd.warm_route_active = 1;
        g_cd.warm_route_next = 1;
        g_cd.warm_route_last_lba = lba;
        return;
    }
    g_cd.warm_route_mismatches++;
    g_cd.warm_route_armed = 0;
    g_cd.warm_route_armed_lba = -1;
}

// ---------------------------------------------------------------------------------------------------------------
// Post-load boost

void cdrom_accelerate_after_savestate(void) {
    psx_deadline_moved();
    const char* probe = std::getenv("PSX_POST_LOAD_PROBE");
    const bool log = probe && probe[0] == '1';
    g_cd.savestate_boost_vblanks = 180;
    cap_delays(log);
    if (log) std::fprintf(stderr, "cdrom: savestate boost armed for %d vblanks (delay cap %d)\n", 180, int(kBoostCap));
}

void cdrom_savestate_boost_vblank(void) {
    psx_deadline_moved();
    if (g_cd.savestate_boost_vblanks <= 0) return;
    cap_delays(false);
    g_cd.savestate_boost_vblanks--;
}

int cdrom_savestate_cd_wait_active(void) {
    if (g_cd.savestate_boost_vblanks <= 0) return 0;
    const bool second_ahead = g_cd.pending.active && g_cd.pending.due_cycle > psx_cycle_count;
    return second_ahead || (g_cd.reading && !g_cd.xa_stream_active) ? 1 : 0;
}

int cdrom_savestate_boost_vblanks_remaining(void) { return g_cd.savestate_boost_vblanks; }

// ---------------------------------------------------------------------------------------------------------------
// Loading test and stream queries

int cdrom_load_in_progress(void) {
    if (g_cd.xa_stream_active) return 0;
    if (g_cd.reading) return 1;
    if (!g_cd.burst_count) return 0;
    const CdromBurstRecord& newest = g_cd.bursts[(g_cd.burst_count - 1) % 128];
    return uint64_t(newest.last_frame) + 30 >= uint32_t(s_frame_count) ? 1 : 0;
}

// The vblank-query accelerator's clock jump asks the drive whether a load is in flight and when it next interrupts.
static const bool s_vsync_query_asks_the_drive =
    (psx_vsync_query_hle_set_cdrom(cdrom_load_in_progress, cdrom_cycles_to_irq), true);

int cdrom_data_read_active(void) { return g_cd.reading && !g_cd.xa_stream_active ? 1 : 0; }

int cdrom_get_bursts(CdromBurstRecord* out, int capacity) {
    if (!out || capacity <= 0) return 0;
    uint32_t n = g_cd.burst_count < 128 ? g_cd.burst_count : 128;
    if (uint32_t(capacity) < n) n = uint32_t(capacity);
    for (uint32_t i = 0; i < n; i++) out[i] = g_cd.bursts[(g_cd.burst_count - 1 - i) % 128];
    return int(n);
}

uint32_t cdrom_get_burst_total(void) { return g_cd.burst_count; }
int32_t cdrom_get_setloc_lba(void) { return g_cd.setloc_lba; }
int32_t cdrom_get_stream_start_lba(void) { return g_cd.setloc_lba; }
int32_t cdrom_get_delivered_lba(void) { return g_cd.last_lba; }
uint64_t cdrom_get_stream_generation(void) { return g_cd.stream_generation; }

// ---------------------------------------------------------------------------------------------------------------
// Resident-data reads

int cdrom_resident_complete_read(uint32_t first, uint32_t count, const uint8_t* last_data, CdromResidentCopy callback,
                                 void* context) {
    psx_deadline_moved();
    if (!last_data || !count || !callback || !cdrom_disc_ready()) return 0;
    const uint32_t sectors = iso_sector_count(g_cd.iso_handle);
    if (first >= sectors || first > 0x7FFFFF00u || 0x7FFFFF00u - first < count || sectors - first < count) return 0;
    if (!quiet_plain_readn() || g_cd.setloc_lba != int32_t(first) || cdrom_read_lba() != int32_t(first)) return 0;
    if (cdrom_fifo_unread()) return 0;
    const uint32_t last = first + count - 1;
    uint8_t raw[2352];
    if (!plain_data_sector(last, last_data, raw)) return 0;
    if (!callback(context)) return 0;

    cdrom_stop_reading();
    cdrom_clear_ring();
    const int32_t s = int32_t(count % 8);
    g_cd.ring_write = g_cd.ring_read = s;
    CdromSectorBuffer& slot = g_cd.ring[s];
    const bool whole = g_cd.mode_reg & kModeWholeSector;
    if (whole) {
        std::memcpy(slot.data, raw + 12, CDROM_SECTOR_BYTES);
        slot.size = CDROM_SECTOR_BYTES;
    } else {
        std::memcpy(slot.data, raw + 24, 2048);
        slot.size = 2048;
    }
    slot.pos = slot.size;
    g_cd.fifo = slot;
    // Header, subheader and data taken; a whole sector leaves its error-correction bytes unread.
    g_cd.fifo.pos = whole ? 2060 : 2048;
    g_cd.request_reg |= kRequestBfrd;
    std::memset(g_cd.last_buffer, 0, sizeof g_cd.last_buffer);
    std::memcpy(g_cd.last_buffer, slot.data, size_t(slot.size));
    g_cd.last_size = slot.size;
    g_cd.last_lba = int32_t(last);
    g_cd.last_frame = uint32_t(s_frame_count);
    g_cd.last_header_stale = 0;
    g_cd.last_mode = g_cd.mode_reg;
    g_cd.last_have_raw = 1;
    g_cd.last_raw_mode = 2;
    g_cd.last_xa_file = raw[16];
    g_cd.last_xa_channel = raw[17];
    g_cd.last_xa_submode = raw[18];
    g_cd.last_xa_coding = raw[19];
    cdrom_set_read_lba(int32_t(first + count));
    g_cd.setloc_pending = 0;
    CdromSectorInfo info{2, raw[16], raw[17], raw[18], raw[19], 1, 0, 0};
    cdrom_sector_record(int32_t(last), slot.data, slot.size, 1, info);
    cdrom_trace('H', first, count, 0);
    return 1;
}

int cdrom_resident_feed_sector(int32_t lba, const uint8_t* data) {
    psx_deadline_moved();
    if (!data || !quiet_plain_readn() || g_cd.xa_data_end_pending || g_cd.cdda_data_end_pending) return 0;
    if (lba < 0 || uint32_t(lba) > 0x7FFFFF00u || uint32_t(lba) >= iso_sector_count(g_cd.iso_handle)) return 0;
    if (cdrom_read_lba() != lba) return 0;
    if (cdrom_fifo_unread()) {
        const bool ecc_tail = g_cd.mode_reg == 0xA0 && g_cd.fifo.size == CDROM_SECTOR_BYTES && g_cd.fifo.pos == 2060 &&
                              g_cd.last_mode == 0xA0 && g_cd.last_have_raw && lba == g_cd.last_lba + 1;
        if (!ecc_tail) return 0;
    }
    uint8_t raw[2352];
    if (!plain_data_sector(uint32_t(lba), data, raw)) return 0;
    const int64_t p = int64_t(lba) + 150;
    if (raw[12] != bcd(p / 4500) || raw[13] != bcd((p % 4500) / 75) || raw[14] != bcd(p % 75)) return 0;

    const int64_t seq = cdrom_timing_open(lba);
    // The tail of the previous resident sector counts as taken.
    g_cd.fifo.size = g_cd.fifo.pos = 0;
    deliver_read_sector_with_raw(raw, nullptr);
    cdrom_timing_flag(seq, CDROM_TIMING_DATA | CDROM_TIMING_IRQ_ARMED, true, false);
    g_cd.timing_irq_seq = seq;
    g_cd.accel_block_accum = 0;
    g_cd.read_delay = cdrom_read_scaled((g_cd.mode_reg & kModeDoubleSpeed) ? kPeriodDouble : kPeriodSingle);
    g_cd.timing_next_due = psx_cycle_count + uint64_t(g_cd.read_delay);
    cdrom_trace('H', uint32_t(lba), 1, 0);
    return 1;
}
