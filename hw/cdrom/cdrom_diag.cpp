// CD-ROM diagnostics: the trace, command and sector rings, per-sector timing records with their statistics, probe
// counters, the register snapshot and the netplay desync logs. Nothing here changes what the drive does.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "hw/cdrom/cdrom_internal.h"
#include "hw/cdrom/cdrom_services.h"
#include "runtime/large_table.h"

namespace {

struct Probe {
    uint64_t count, cycles;
};

struct CdromDiag {
    CdromTraceEntry trace[CDROM_TRACE_RING];
    uint64_t trace_seq;
    CdromCommandRecord commands[CDROM_COMMAND_RING];
    uint64_t command_seq;
    CdromSectorRecord sectors[CDROM_SECTOR_RING];
    uint64_t sector_seq;
    CdromTimingRecord timing[CDROM_TIMING_RING];
    uint64_t timing_total;
    Probe probes[kProbeCount];
    uint64_t stream_starts, reset_seq, reset_cycle;
};

CdromDiag& g_diag = large_table<CdromDiag>();
int g_bisect_latch = -1;

uint8_t low8(int32_t v) { return uint8_t(v); }

CdromTimingRecord* timing_at(int64_t seq) {
    if (seq < 0 || uint64_t(seq) >= g_diag.timing_total || g_diag.timing_total - uint64_t(seq) > CDROM_TIMING_RING)
        return nullptr;
    CdromTimingRecord& r = g_diag.timing[uint64_t(seq) % CDROM_TIMING_RING];
    return r.seq == uint64_t(seq) ? &r : nullptr;
}

void hex_list(char* out, size_t size, const uint8_t* bytes, int count) {
    if (count <= 0) {
        std::snprintf(out, size, "-");
        return;
    }
    size_t at = 0;
    out[0] = 0;
    for (int i = 0; i < count && at + 4 < size; i++) at += size_t(std::snprintf(out + at, size - at, i ? ",%02x" : "%02x", bytes[i]));
}

// Appends formatted text while there is room; the result is what snprintf would report for the whole text.
struct JsonOut {
    char* buf;
    int size;
    int len = 0;
    template <typename... A>
    void put(const char* fmt, A... args) {
        int room = len < size ? size - len : 0;
        int n = std::snprintf(room ? buf + len : nullptr, size_t(room), fmt, args...);
        if (n > 0) len += n;
    }
};

}  // namespace

// ---------------------------------------------------------------------------------------------------------------
// Recording

void cdrom_trace(char kind, uint32_t address, uint32_t value, uint8_t width) {
    CdromTraceEntry& e = g_diag.trace[g_diag.trace_seq % CDROM_TRACE_RING];
    e.seq = g_diag.trace_seq++;
    e.address = address;
    e.value = value;
    e.func_addr = g_debug_current_func_addr;
    e.store_pc = g_debug_last_store_pc;
    e.frame = uint32_t(s_frame_count);
    e.i_stat = i_stat;
    e.kind = uint8_t(kind);
    e.width = width;
    e.index_reg = g_cd.index_reg;
    e.stat_reg = g_cd.stat_reg;
    e.irq_enable = g_cd.irq_enable;
    e.irq_flag = g_cd.irq_flag;
    e.param_count = low8(g_cd.param_count);
    e.response_read = low8(g_cd.response_read);
    e.response_count = low8(g_cd.response_count);
    e.fifo_readable = (g_cd.request_reg & kRequestBfrd) && cdrom_fifo_unread();
    e.request_reg = g_cd.request_reg;
    e.mode_reg = g_cd.mode_reg;
    e.pending_command = g_cd.pending.command;
    e.pending_active = uint8_t(g_cd.pending.active);
    e.reading = uint8_t(g_cd.reading);
    e.read_cmd = g_cd.read_cmd;
    e.fifo_pos = uint32_t(g_cd.fifo.pos);
    e.fifo_size = uint32_t(g_cd.fifo.size);
    e.pending_remaining = g_cd.pending.active ? cdrom_remaining(g_cd.pending.due_cycle) : 0;
    e.read_delay = g_cd.read_delay;
}

void cdrom_command_record(char kind, uint8_t command, const uint8_t* params, int count) {
    CdromCommandRecord& r = g_diag.commands[g_diag.command_seq % CDROM_COMMAND_RING];
    r = CdromCommandRecord{};
    r.seq = g_diag.command_seq++;
    r.cycle = psx_cycle_count;
    r.frame = uint32_t(s_frame_count);
    r.func_addr = g_debug_current_func_addr;
    r.store_pc = g_debug_last_store_pc;
    r.i_stat = i_stat;
    r.kind = uint8_t(kind);
    r.command = command;
    r.param_count = uint8_t(count);
    if (params && count > 0) std::memcpy(r.params, params, size_t(count));
    r.stat_reg = g_cd.stat_reg;
    r.request_reg = g_cd.request_reg;
    r.irq_enable = g_cd.irq_enable;
    r.irq_flag = g_cd.irq_flag;
    r.mode_reg = g_cd.mode_reg;
    r.seek_min = g_cd.seek_min;
    r.seek_sec = g_cd.seek_sec;
    r.seek_sect = g_cd.seek_sect;
    r.read_min = low8(g_cd.read_min);
    r.read_sec = low8(g_cd.read_sec);
    r.read_sect = low8(g_cd.read_sect);
    r.read_cmd = g_cd.read_cmd;
    r.reading = g_cd.reading ? 1 : 0;
    r.pending_command = g_cd.pending.command;
    r.pending_active = g_cd.pending.active ? 1 : 0;
    r.queued_command = g_cd.queued_cmd.command;
    r.queued = g_cd.queued_cmd.queued ? 1 : 0;
    r.response_count = uint8_t(g_cd.response_count);
    std::memcpy(r.response, g_cd.response_fifo, size_t(g_cd.response_count));
}

void cdrom_sector_record(int32_t lba, const uint8_t* data, int32_t size, uint8_t have_raw, const CdromSectorInfo& info) {
    CdromSectorRecord& r = g_diag.sectors[g_diag.sector_seq % CDROM_SECTOR_RING];
    r = CdromSectorRecord{};
    r.seq = g_diag.sector_seq++;
    r.lba = lba;
    r.size = size;
    r.frame = uint32_t(s_frame_count);
    r.mode_reg = g_cd.mode_reg;
    r.have_raw = have_raw;
    r.info = info;
    r.bytes_kept = uint16_t(size < 128 ? size : 128);
    std::memcpy(r.head, data, r.bytes_kept);
}

int64_t cdrom_timing_open(int32_t lba) {
    const uint64_t seq = g_diag.timing_total++;
    CdromTimingRecord& r = g_diag.timing[seq % CDROM_TIMING_RING];
    r = CdromTimingRecord{};
    r.seq = seq;
    r.due_cycle = g_cd.timing_next_due ? g_cd.timing_next_due : psx_cycle_count;
    r.buffer_cycle = psx_cycle_count;
    r.frame = uint32_t(s_frame_count);
    r.lba = lba;
    return int64_t(seq);
}

void cdrom_timing_flag(int64_t seq, uint8_t flags, bool armed_now, bool exposed_now) {
    CdromTimingRecord* r = timing_at(seq);
    if (!r) return;
    if (exposed_now) {
        if (r->flags & CDROM_TIMING_EXPOSED) return;
        r->intc_exposed_cycle = psx_cycle_count;
    }
    if (armed_now) r->irq_armed_cycle = psx_cycle_count;
    r->flags |= flags;
}

void cdrom_probe(int which, int64_t cycles) {
    g_diag.probes[which].count++;
    g_diag.probes[which].cycles += uint64_t(cycles < 0 ? 0 : cycles);
    if (which == kProbeReadStart) g_diag.stream_starts++;
}

void cdrom_diag_reset(void) { large_table_zero(&g_diag, sizeof g_diag); }

// ---------------------------------------------------------------------------------------------------------------
// Logs

// Registered once by netplay for the whole process; cdrom_reset leaves it.
static const CdromNetplayTrace* s_netplay_trace;

void cdrom_set_netplay_trace(const CdromNetplayTrace* trace) { s_netplay_trace = trace; }

bool cdrom_netplay_log_active(void) { return s_netplay_trace && s_netplay_trace->active(); }

void cdrom_netplay_log(const char* tag, uint8_t command, const uint8_t* params, int count) {
    char params_text[64], response_text[64];
    hex_list(params_text, sizeof params_text, params, count);
    hex_list(response_text, sizeof response_text, g_cd.response_fifo, g_cd.response_count);
    int tracks = 0, td_lba = -1;
    if (command == 0x13) tracks = g_cd.iso_handle ? iso_track_count(g_cd.iso_handle) : 0;
    if (command == 0x14 && count >= 1) {
        const uint8_t t = params[0];
        const int track = (t >> 4) * 10 + (t & 15);
        td_lba = t == 0xAA || track == 0 ? int(iso_cdda_sector_count(g_cd.iso_handle))
                                         : int(iso_cdda_track_start_lba(g_cd.iso_handle, track));
    }
    std::fprintf(stderr,
                 "vexlan: rb cd-cmd %s sim=%u cyc=%llu csv=%u cmd=%02x n=%d params=%s stat=%02x rn=%d resp=%s irq_f=%02x "
                 "mode=%02x reading=%d pend=%d/%d pend_cmd=%02x seek=%02d:%02d:%02d lba=%d rMSF=%02d:%02d:%02d "
                 "tracks=%d td_lba=%d resim=%d\n",
                 tag, s_netplay_trace->sim_tick(), (unsigned long long)psx_cycle_count, interrupts_cycles_since_vblank_now(),
                 command, count, params_text, g_cd.stat_reg, g_cd.response_count, response_text, g_cd.irq_flag,
                 g_cd.mode_reg, g_cd.reading ? 1 : 0, g_cd.pending.active ? 1 : 0,
                 int(g_cd.pending.active ? cdrom_remaining(g_cd.pending.due_cycle) : 0),
                 g_cd.pending.active ? g_cd.pending.command : 0, g_cd.seek_min, g_cd.seek_sec, g_cd.seek_sect,
                 g_cd.setloc_lba, g_cd.read_min, g_cd.read_sec, g_cd.read_sect, tracks, td_lba,
                 s_netplay_trace->resimulating() ? 1 : 0);
    std::fflush(stderr);
}

void cdrom_bisect_log_read_start(void) {
    if (g_bisect_latch < 0) {
        const char* v = std::getenv("PSX_RB_CD_BISECT");
        g_bisect_latch = v && v[0] && v[0] != '0' ? 1 : 0;
    }
    if (!g_bisect_latch) return;
    std::fprintf(stderr,
                 "vexlan: rb cd-bisect ReadN-arm cyc=%llu csv=%u rd0=%d mode=%02x div=%d cmd=%02x lba=%d "
                 "seek=%02d:%02d:%02d irq_f=%02x present_d=%d\n",
                 (unsigned long long)psx_cycle_count, interrupts_cycles_since_vblank_now(), g_cd.read_delay,
                 g_cd.mode_reg, g_cd.disc_speed_divisor, g_cd.read_cmd, cdrom_read_lba(), g_cd.read_min, g_cd.read_sec,
                 g_cd.read_sect, g_cd.irq_flag, int(g_cd.irq_flag ? cdrom_remaining(g_cd.irq_present_due) : 0));
    std::fflush(stderr);
}

// ---------------------------------------------------------------------------------------------------------------
// Queries

uint64_t cdrom_debug_get_trace(const CdromTraceEntry** out_ring) {
    if (out_ring) *out_ring = g_diag.trace;
    return g_diag.trace_seq;
}
void cdrom_debug_clear_trace(void) {
    std::memset(g_diag.trace, 0, sizeof g_diag.trace);
    g_diag.trace_seq = 0;
}
uint64_t cdrom_debug_get_command_history(const CdromCommandRecord** out_ring) {
    if (out_ring) *out_ring = g_diag.commands;
    return g_diag.command_seq;
}
void cdrom_debug_clear_command_history(void) {
    std::memset(g_diag.commands, 0, sizeof g_diag.commands);
    g_diag.command_seq = 0;
}
uint64_t cdrom_debug_get_sector_history(const CdromSectorRecord** out_ring) {
    if (out_ring) *out_ring = g_diag.sectors;
    return g_diag.sector_seq;
}
void cdrom_debug_clear_sector_history(void) {
    std::memset(g_diag.sectors, 0, sizeof g_diag.sectors);
    g_diag.sector_seq = 0;
}

void cdrom_debug_snapshot(CdromDebugSnapshot* out) {
    if (!out) return;
    *out = CdromDebugSnapshot{};
    const CdromState& s = g_cd;
    out->trace_seq = g_diag.trace_seq;
    out->index_reg = s.index_reg, out->stat_reg = s.stat_reg, out->request_reg = s.request_reg;
    out->irq_enable = s.irq_enable, out->irq_flag = s.irq_flag, out->mode_reg = s.mode_reg;
    out->seek_min = s.seek_min, out->seek_sec = s.seek_sec, out->seek_sect = s.seek_sect;
    out->pending_command = s.pending.command, out->queued_command = s.queued_cmd.command;
    out->queued = s.queued_cmd.queued ? 1 : 0, out->queued_param_count = uint8_t(s.queued_cmd.param_count);
    out->disc_ready = cdrom_disc_ready() ? 1 : 0;
    out->param_count = uint32_t(s.param_count), out->response_read = uint32_t(s.response_read);
    out->response_count = uint32_t(s.response_count);
    out->fifo_pos = uint32_t(s.fifo.pos), out->fifo_readable = (s.request_reg & kRequestBfrd) && cdrom_fifo_unread();
    out->fifo_size = uint32_t(s.fifo.size), out->reading = uint32_t(s.reading);
    out->read_min = uint32_t(s.read_min), out->read_sec = uint32_t(s.read_sec), out->read_sect = uint32_t(s.read_sect);
    out->read_cmd = s.read_cmd, out->filter_file = s.filter_file, out->filter_channel = s.filter_channel;
    out->cd_muted = s.cd_muted, out->read_delay = s.read_delay;
    out->present_remaining = cdrom_remaining(s.irq_present_due);
    out->pending_active = uint32_t(s.pending.active);
    out->pending_remaining = s.pending.active ? cdrom_remaining(s.pending.due_cycle) : 0;
    out->pending_stage = uint32_t(s.pending.stage);
    out->speed_divisor = s.disc_speed_divisor;
    out->i_stat = i_stat;
    out->last_sector_lba = s.last_lba, out->last_sector_size = s.last_size, out->last_sector_frame = s.last_frame;
    out->last_sector_mode = s.last_mode, out->last_sector_have_raw = s.last_have_raw;
    out->int1_pended = s.int1_pended, out->int1_lost = s.int1_lost, out->ring_starved = s.ring_starved;
    out->ring_dropped = s.ring_dropped, out->accel_consumer_waits = s.accel_consumer_waits;
    out->accel_consumer_wait_cycles = s.accel_consumer_wait_cycles;
    out->pending_dataready = s.pending_dataready;
}

uint32_t cdrom_debug_copy_last_sector(uint32_t offset, uint32_t count, uint8_t* dest, CdromLastSectorInfo* info) {
    if (info) {
        *info = CdromLastSectorInfo{};
        info->fifo_readable = (g_cd.request_reg & kRequestBfrd) && cdrom_fifo_unread();
        info->fifo_pos = uint32_t(g_cd.fifo.pos);
        info->fifo_size = g_cd.fifo.size;
        info->last_sector_lba = g_cd.last_lba;
        info->last_sector_size = g_cd.last_size;
        info->last_sector_frame = g_cd.last_frame;
        info->last_sector_mode = g_cd.last_mode;
        info->last_sector_have_raw = g_cd.last_have_raw;
    }
    if (!dest || g_cd.last_size <= 0 || offset >= uint32_t(g_cd.last_size)) return 0;
    uint32_t n = uint32_t(g_cd.last_size) - offset;
    if (count < n) n = count;
    std::memcpy(dest, g_cd.last_buffer + offset, n);
    return n;
}

void cdrom_dma_debug_position(int32_t out[4]) {
    CdromLastSectorInfo info;
    cdrom_debug_copy_last_sector(0, 0, nullptr, &info);
    out[0] = info.last_sector_lba;
    out[1] = info.fifo_size;
    out[2] = int32_t(info.fifo_pos);
    out[3] = int32_t(uint32_t(g_cd.mode_reg) << 8 | (info.fifo_readable ? 1u : 0u));
}

uint64_t cdrom_get_dataready_fires(void) { return g_cd.dataready_fires; }
uint64_t cdrom_timing_total(void) { return g_diag.timing_total; }

int cdrom_timing_record(uint64_t seq, CdromTimingRecord* out) {
    if (seq == UINT64_MAX || !out) return 0;
    const CdromTimingRecord* r = timing_at(int64_t(seq));
    if (!r) return 0;
    *out = *r;
    return 1;
}

void cdrom_timing_reset(void) {
    std::memset(g_diag.probes, 0, sizeof g_diag.probes);
    g_diag.stream_starts = 0;
    g_diag.reset_seq = g_diag.timing_total;
    g_diag.reset_cycle = psx_cycle_count;
}

int cdrom_timing_stats_json(char* buffer, int size) {
    if (!buffer || size <= 0) return 0;
    const uint64_t total = g_diag.timing_total;
    const uint64_t records = total - g_diag.reset_seq;
    uint64_t from = total > CDROM_TIMING_RING ? total - CDROM_TIMING_RING : 0;
    if (g_diag.reset_seq > from) from = g_diag.reset_seq;
    uint64_t examined = 0, exact = 0, early = 0, late = 0, late_sum = 0, late_max = 0, bins[5] = {};
    uint64_t armed = 0, arm_sum = 0, arm_max = 0, exposed = 0, exp_sum = 0, exp_max = 0, exp_over = 0;
    uint64_t pended = 0, lost = 0, refills = 0, max_buffer = 0, min_due = UINT64_MAX;
    for (uint64_t seq = from; seq < total; seq++) {
        const CdromTimingRecord* r = timing_at(int64_t(seq));
        if (!r || !(r->flags & CDROM_TIMING_DATA)) continue;
        examined++;
        const uint64_t d = r->buffer_cycle - r->due_cycle;
        if (r->buffer_cycle < r->due_cycle) {
            early++;
        } else {
            if (d == 0) exact++;
            else late++;
            late_sum += d;
            if (d > late_max) late_max = d;
            bins[d == 0 ? 0 : d <= 64 ? 1 : d <= 1024 ? 2 : d <= 5000 ? 3 : 4]++;
        }
        if (r->flags & CDROM_TIMING_IRQ_ARMED) {
            const uint64_t a = r->irq_armed_cycle - r->buffer_cycle;
            armed++, arm_sum += a;
            if (a > arm_max) arm_max = a;
        }
        if (r->flags & CDROM_TIMING_EXPOSED) {
            const uint64_t e = r->intc_exposed_cycle - r->buffer_cycle;
            exposed++, exp_sum += e;
            if (e > exp_max) exp_max = e;
            if (e > uint64_t(kPeriodSingle)) exp_over++;
        }
        if (r->flags & CDROM_TIMING_PENDED) pended++;
        if (r->flags & CDROM_TIMING_LOST) lost++;
        if (r->flags & CDROM_TIMING_DMA_REFILL) refills++;
        if (r->buffer_cycle > max_buffer) max_buffer = r->buffer_cycle;
        if (r->due_cycle < min_due) min_due = r->due_cycle;
    }
    const Probe* p = g_diag.probes;
    JsonOut j{buffer, size};
    j.put("\"stream_starts\":%" PRIu64 ",\"records\":%" PRIu64 ",\"dropped\":%" PRIu64 ",\"data_sectors\":%" PRIu64,
          g_diag.stream_starts, records, records > CDROM_TIMING_RING ? records - CDROM_TIMING_RING : 0, examined);
    j.put(",\"schedule_exact\":%" PRIu64 ",\"schedule_early\":%" PRIu64 ",\"schedule_late\":%" PRIu64, exact, early, late);
    j.put(",\"late_cycles_avg\":%" PRIu64 ",\"late_cycles_max\":%" PRIu64, late ? late_sum / late : 0, late_max);
    j.put(",\"late_bins\":[%" PRIu64 ",%" PRIu64 ",%" PRIu64 ",%" PRIu64 ",%" PRIu64 "]", bins[0], bins[1], bins[2],
          bins[3], bins[4]);
    j.put(",\"irq_armed\":%" PRIu64 ",\"arm_delay_avg\":%" PRIu64 ",\"arm_delay_max\":%" PRIu64, armed,
          armed ? arm_sum / armed : 0, arm_max);
    j.put(",\"intc_exposed\":%" PRIu64 ",\"exposure_delay_avg\":%" PRIu64 ",\"exposure_delay_max\":%" PRIu64
          ",\"exposure_over_1x_sector\":%" PRIu64,
          exposed, exposed ? exp_sum / exposed : 0, exp_max, exp_over);
    j.put(",\"pended\":%" PRIu64 ",\"lost\":%" PRIu64 ",\"dma_refills\":%" PRIu64, pended, lost, refills);
    j.put(",\"data_span_cycles\":%" PRIu64 ",\"window_cycles\":%" PRIu64,
          examined && max_buffer > min_due ? max_buffer - min_due : 0, psx_cycle_count - g_diag.reset_cycle);
    static const char* const names[kProbeCount] = {"read_start", "read_seek", "seek", "pause", "motor", "stop"};
    static const int order[kProbeCount] = {kProbeReadStart, kProbeReadSeek, kProbePause, kProbeSeek, kProbeMotor,
                                           kProbeStop};
    for (int i : order)
        j.put(",\"%s_count\":%" PRIu64 ",\"%s_cycles\":%" PRIu64, names[i], p[i].count, names[i], p[i].cycles);
    j.put(",\"latency_upper_cycles\":%" PRIu64, p[kProbeReadStart].cycles + p[kProbePause].cycles +
                                                    p[kProbeSeek].cycles + p[kProbeMotor].cycles + p[kProbeStop].cycles);
    return j.len;
}

int cdrom_warm_route_stats_json(char* buffer, int size) {
    if (!buffer || size <= 0) return 0;
    const CdromState& s = g_cd;
    const int32_t i = s.warm_route_active_index;
    const CdromWarmRoute* r = i >= 0 && i < s.warm_routes_count ? &s.warm_routes[i]
                              : s.warm_routes_count           ? &s.warm_routes[0]
                                                              : nullptr;
    JsonOut j{buffer, size};
    j.put("\"configured\":%d,\"enabled\":%d,\"armed\":%d,\"active\":%d,\"routes\":%d,\"active_route\":%d", s.warm_route_configured,
          s.warm_route_enabled, s.warm_route_armed, s.warm_route_active, s.warm_routes_count, s.warm_route_active ? i : -1);
    j.put(",\"arm_lba\":%d,\"route_entries\":%d,\"rate\":%d,\"next_entry\":%d", r ? r->arm_lba : -1, r ? r->count : 0,
          r ? r->rate : 0, s.warm_route_next);
    j.put(",\"matches\":%" PRIu64 ",\"mismatches\":%" PRIu64 ",\"sectors\":%" PRIu64 ",\"consumer_waits\":%" PRIu64
          ",\"consumer_wait_cycles\":%" PRIu64,
          s.warm_route_matches, s.warm_route_mismatches, s.warm_route_sectors, s.warm_route_consumer_waits,
          s.warm_route_consumer_wait_cycles);
    return j.len;
}
