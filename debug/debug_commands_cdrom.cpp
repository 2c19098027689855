// Commands that follow the CD-ROM drive beyond its state: the register trace, the command and sector histories, read
// timing and read bursts, the drive's DMA transfers and the frontend's load detection with turbo loads. Three clear a
// history, one resets the timing statistics and two change a setting (the instant read rate, turbo loads).
#include <cstdio>
#include <cstring>

#include "debug/debug_json.h"
#include "debug/debug_server_internal.h"
#include "host/host_cadence.h"
#include "host/host_present_rings.h"
#include "hw/cdrom/cdrom.h"
#include "runtime/bus/dma.h"
#include "runtime/exec/fntrace.h"

namespace {

// Frame filters of the history dumps: a negative bound is no bound; frames compare as signed numbers.
struct FrameFilter {
    int lo, hi;
    explicit FrameFilter(const char* request)
        : lo(json_get_int(request, "frame_lo", -1)), hi(json_get_int(request, "frame_hi", -1)) {}
    bool passes(uint32_t frame) const {
        const int32_t f = int32_t(frame);
        return !(lo >= 0 && f < lo) && !(hi >= 0 && f > hi);
    }
};

void add_hex_bytes(DebugText& text, const uint8_t* bytes, size_t n) {
    for (size_t i = 0; i < n && text.pos + 4 < text.size; i++) text.add("%02x", bytes[i]);
}

void add_byte_list(DebugText& text, const uint8_t* bytes, unsigned n, size_t stop_at) {
    for (unsigned i = 0; i < n && i < 16 && text.pos < stop_at; i++) text.add("%s\"0x%02X\"", i ? "," : "", bytes[i]);
}

void cmd_cdrom_sector_history(int id, const char* request) {
    const int count = json_get_int_clamped(request, "count", 64, 1, int(CDROM_SECTOR_RING));
    char lba_text[32];
    const bool lba_filter = json_get_str(request, "lba", lba_text, sizeof lba_text) != nullptr;
    const int32_t lba = lba_filter ? int32_t(std::strtol(lba_text, nullptr, 16)) : 0;
    const CdromSectorRecord* ring = nullptr;
    const uint64_t total = cdrom_debug_get_sector_history(&ring);
    const uint64_t oldest = total > CDROM_SECTOR_RING ? total - CDROM_SECTOR_RING : 0;
    const size_t budget = size_t(count) * 760;
    DebugText text(budget + 256);
    if (!text.ok()) return debug_reply_error(id, "oom");
    text.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"oldest\":%llu,\"entries\":[", id, (unsigned long long)total,
             (unsigned long long)oldest);
    int emitted = 0;
    for (uint64_t seq = total; seq > oldest && emitted < count && text.pos < budget - 504; seq--) {
        const CdromSectorRecord& r = ring[(seq - 1) % CDROM_SECTOR_RING];
        if (r.seq != seq - 1 || (lba_filter && r.lba != lba)) continue;
        const unsigned skip = r.info.is_audio && !r.info.xa_delivered ? 1u : 0u;  // a filtered or muted XA sector
        text.add("%s{\"seq\":%llu,\"lba\":%d,\"size\":%d,\"frame\":%u,\"mode\":\"0x%02X\",\"have_raw\":%u,"
                 "\"raw_mode\":\"0x%02X\",\"xa_file\":%u,\"xa_channel\":%u,\"xa_submode\":\"0x%02X\","
                 "\"xa_coding\":\"0x%02X\",\"data_delivered\":%u,\"xa_audio_delivered\":%u,\"skip_reason\":%u,"
                 "\"bytes_len\":%u,\"hex\":\"",
                 emitted ? "," : "", (unsigned long long)r.seq, r.lba, r.size, r.frame, r.mode_reg, r.have_raw,
                 r.info.raw_mode, r.info.xa_file, r.info.xa_channel, r.info.xa_submode, r.info.xa_coding,
                 r.info.is_data, r.info.xa_delivered, skip, unsigned(r.bytes_kept));
        add_hex_bytes(text, r.head, r.bytes_kept < sizeof r.head ? r.bytes_kept : sizeof r.head);
        text.add("\"}");
        emitted++;
    }
    text.add("],\"emitted\":%d}", emitted);
    debug_server_send_line(text.buf.get());
}

const char* command_kind(uint8_t kind) { return kind == 'C' ? "exec" : kind == 'Q' ? "queued" : "unknown"; }

void cmd_cdrom_command_history(int id, const char* request) {
    const int count = json_get_int_clamped(request, "count", 128, 1, int(CDROM_COMMAND_RING));
    const FrameFilter frames(request);
    const CdromCommandRecord* ring = nullptr;
    const uint64_t total = cdrom_debug_get_command_history(&ring);
    const uint64_t oldest = total > CDROM_COMMAND_RING ? total - CDROM_COMMAND_RING : 0;
    const size_t budget = size_t(count) * 800;
    DebugText text(budget + 256);
    if (!text.ok()) return debug_reply_error(id, "oom");
    text.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"oldest\":%llu,\"entries\":[", id, (unsigned long long)total,
             (unsigned long long)oldest);
    int emitted = 0;
    for (uint64_t seq = total; seq > oldest && emitted < count && text.pos < budget - 544; seq--) {
        const CdromCommandRecord& r = ring[(seq - 1) % CDROM_COMMAND_RING];
        if (r.seq != seq - 1 || !frames.passes(r.frame)) continue;
        text.add("%s{\"seq\":%llu,\"cycle\":%llu,\"frame\":%u,\"kind\":\"%s\",\"cmd\":\"0x%02X\",\"param_count\":%u,"
                 "\"params\":[",
                 emitted ? "," : "", (unsigned long long)r.seq, (unsigned long long)r.cycle, r.frame,
                 command_kind(r.kind), r.command, r.param_count);
        add_byte_list(text, r.params, r.param_count, budget + 160);
        text.add("],\"stat\":\"0x%02X\",\"request\":\"0x%02X\",\"irq_enable\":\"0x%02X\",\"irq_flag\":\"0x%02X\","
                 "\"mode\":\"0x%02X\",\"seek_msf\":[%u,%u,%u],\"read_msf\":[%u,%u,%u],\"read_cmd\":\"0x%02X\","
                 "\"reading\":%u,\"pending_cmd\":\"0x%02X\",\"pending\":%u,\"queued_cmd\":\"0x%02X\",\"queued\":%u,"
                 "\"func\":\"0x%08X\",\"pc\":\"0x%08X\",\"i_stat\":\"0x%08X\",\"response\":[",
                 r.stat_reg, r.request_reg, r.irq_enable, r.irq_flag, r.mode_reg, r.seek_min, r.seek_sec, r.seek_sect,
                 r.read_min, r.read_sec, r.read_sect, r.read_cmd, r.reading, r.pending_command, r.pending_active,
                 r.queued_command, r.queued, r.func_addr, r.store_pc, r.i_stat);
        add_byte_list(text, r.response, r.response_count, budget + 240);
        text.add("]}");
        emitted++;
    }
    text.add("],\"emitted\":%d}", emitted);
    debug_server_send_line(text.buf.get());
}

const char* trace_kind(uint8_t kind) {
    switch (kind) {
    case 'A': return "xa_audio";
    case 'C': return "cmd";
    case 'D': return "dma";
    case 'F': return "fire_irq";
    case 'I': return "set_irq";
    case 'N': return "init";
    case 'O': return "overwrite";
    case 'P': return "int1_lost";
    case 'R': return "read";
    case 'S': return "sector";
    case 'W': return "write";
    case 'X': return "xa_unsupported";
    case 'a': return "xa_skip";
    case 'd': return "cdda_sector";
    case 'f': return "irq_masked";
    case 's': return "sector_skip";
    default: return "unknown";
    }
}

void cmd_cdrom_trace_dump(int id, const char* request) {
    const int count = json_get_int_clamped(request, "count", 256, 1, int(CDROM_TRACE_RING));
    const FrameFilter frames(request);
    const CdromTraceEntry* ring = nullptr;
    const uint64_t total = cdrom_debug_get_trace(&ring);
    const uint64_t oldest = total > CDROM_TRACE_RING ? total - CDROM_TRACE_RING : 0;
    uint64_t first = uint64_t(count) >= total ? 0 : total - uint64_t(count);
    if (first < oldest) first = oldest;
    const size_t budget = size_t(count) * 640;
    DebugText text(budget + 256);
    if (!text.ok()) return debug_reply_error(id, "oom");
    text.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"oldest\":%llu,\"entries\":[", id, (unsigned long long)total,
             (unsigned long long)oldest);
    int emitted = 0;
    for (uint64_t seq = first; seq < total && text.pos < budget - 384; seq++) {
        const CdromTraceEntry& r = ring[seq % CDROM_TRACE_RING];
        if (r.seq != seq || !frames.passes(r.frame)) continue;
        text.add("%s{\"seq\":%llu,\"kind\":\"%s\",\"addr\":\"0x%08X\",\"val\":\"0x%08X\",\"w\":%u,\"func\":\"0x%08X\","
                 "\"pc\":\"0x%08X\",\"frame\":%u,\"i_stat\":\"0x%08X\",\"index\":%u,\"stat\":\"0x%02X\","
                 "\"request\":\"0x%02X\",\"irq_enable\":\"0x%02X\",\"irq_flag\":\"0x%02X\",\"mode\":\"0x%02X\","
                 "\"param\":%u,\"resp_read\":%u,\"resp_count\":%u,\"sector_avail\":%u,\"sector_pos\":%d,"
                 "\"sector_size\":%d,\"pending_cmd\":\"0x%02X\",\"pending\":%u,\"pending_delay\":%d,\"reading\":%u,"
                 "\"read_cmd\":\"0x%02X\",\"read_delay\":%d}",
                 emitted ? "," : "", (unsigned long long)r.seq, trace_kind(r.kind), r.address, r.value, r.width,
                 r.func_addr, r.store_pc, r.frame, r.i_stat, r.index_reg, r.stat_reg, r.request_reg, r.irq_enable,
                 r.irq_flag, r.mode_reg, r.param_count, r.response_read, r.response_count, r.fifo_readable,
                 int32_t(r.fifo_pos), int32_t(r.fifo_size), r.pending_command, r.pending_active,
                 int32_t(r.pending_remaining), r.reading, r.read_cmd, r.read_delay);
        emitted++;
    }
    text.add("],\"emitted\":%d}", emitted);
    debug_server_send_line(text.buf.get());
}

void cmd_cdrom_timing_dump(int id, const char* request) {
    const int tail = json_get_int_clamped(request, "tail", 1024, 1, int(CDROM_TIMING_RING));
    const int lba_lo = json_get_int(request, "lba_lo", -1), lba_hi = json_get_int(request, "lba_hi", -1);
    const uint64_t total = cdrom_timing_total();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"entries\":[", id, (unsigned long long)total);
    bool first = true;
    for (uint64_t seq = uint64_t(tail) >= total ? 0 : total - uint64_t(tail); seq < total; seq++) {
        CdromTimingRecord r;
        if (!cdrom_timing_record(seq, &r)) continue;
        if (lba_lo >= 0 && r.lba < lba_lo) continue;
        if (lba_hi >= 0 && r.lba > lba_hi) continue;
        debug_server_send_fmt("%s{\"seq\":%llu,\"lba\":%d,\"frame\":%u,\"due\":%llu,\"buffer\":%llu,\"irq_arm\":%llu,"
                              "\"intc\":%llu,\"data\":%u,\"dma\":%u,\"pended\":%u,\"lost\":%u,\"irq_armed\":%u,"
                              "\"intc_seen\":%u}",
                              first ? "" : ",", (unsigned long long)r.seq, r.lba, r.frame,
                              (unsigned long long)r.due_cycle, (unsigned long long)r.buffer_cycle,
                              (unsigned long long)r.irq_armed_cycle, (unsigned long long)r.intc_exposed_cycle,
                              r.flags & 1u, (r.flags >> 1) & 1u, (r.flags >> 2) & 1u, (r.flags >> 3) & 1u,
                              (r.flags >> 4) & 1u, (r.flags >> 5) & 1u);
        first = false;
    }
    debug_server_send_line("]}\n");
}

void cmd_cdrom_timing(int id, const char* request) {
    if (json_get_int(request, "reset", 0) == 1) cdrom_timing_reset();
    char stats[2048];
    stats[0] = '\0';
    cdrom_timing_stats_json(stats, sizeof stats);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,%s}\n", id, stats);
}

void cmd_cdrom_instant_rate(int id, const char* request) {
    const int n = json_get_int(request, "n", 0);
    if (n > 0) cdrom_set_instant_rate(n);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"instant_max_per_frame\":%d}\n", id, cdrom_get_instant_rate());
}

void cmd_cdrom_bursts(int id, const char* request) {
    const int count = json_get_int_clamped(request, "count", 32, 1, 128);
    CdromBurstRecord bursts[128];
    const int n = cdrom_get_bursts(bursts, count);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%u,\"instant_max_per_frame\":%d,\"bursts\":[", id,
                          cdrom_get_burst_total(), cdrom_get_instant_rate());
    for (int i = 0; i < n; i++) {
        const CdromBurstRecord& b = bursts[i];
        debug_server_send_fmt("%s{\"start_frame\":%u,\"end_frame\":%u,\"frames\":%u,\"ms\":%llu,\"sectors\":%u,"
                              "\"rate\":%u,\"divisor\":%u}",
                              i ? "," : "", b.first_frame, b.last_frame, b.last_frame - b.first_frame + 1,
                              (unsigned long long)(b.last_ms - b.start_ms), b.sectors, b.rate, b.divisor);
    }
    debug_server_send_line("]}\n");
}

void cmd_cd_read_log(int id, const char* request) {
    const uint32_t total = cd_dma_log_get_total();
    const uint32_t held = total < 65536u ? total : 65536u;
    uint32_t count = uint32_t(json_get_int(request, "tail", 256));
    if (count > held) count = held;
    const int lba_lo = json_get_int(request, "lba_lo", -1), lba_hi = json_get_int(request, "lba_hi", -1);
    const int max_entries = json_get_int(request, "max_entries", 65536);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%u,\"count\":%d,\"entries\":[", id, total, int(count));
    int printed = 0;
    for (uint32_t n = total - count; n < total && printed < max_entries; n++) {
        int32_t lba = -1;
        uint32_t address = 0, bytes = 0;
        cd_dma_log_get_entry(n, &lba, &address, &bytes);
        if (lba < 0 || (lba_lo >= 0 && lba < lba_lo) || (lba_hi >= 0 && lba > lba_hi)) continue;
        debug_server_send_fmt("%s{\"lba\":%d,\"dest\":\"0x%08X\",\"size\":%u}", printed ? "," : "", lba, address, bytes);
        printed++;
    }
    debug_server_send_line("]}\n");
}

// Nothing in this machine counts CD interrupt overwrites: the counters stay zero.
void cmd_cd_overwrite(int id, const char*) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"overwrites\":%u,\"first\":{\"prev_int\":%u,\"new_int\":%u,"
                          "\"frame\":%u},\"last\":{\"prev_int\":%u,\"new_int\":%u,\"frame\":%u}}\n",
                          id, 0u, 0u, 0u, 0u, 0u, 0u, 0u);
}

void cmd_turbo_loads(int id, const char* request) {
    const int n = json_get_int(request, "n", -1);
    if (n == 0 || n == 1) g_turbo_loads_enabled = n;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"enabled\":%d,\"load_active\":%d,\"game_started\":%d,"
                          "\"turbo_frames\":%llu}\n",
                          id, g_turbo_loads_enabled ? 1 : 0, cdrom_load_in_progress() ? 1 : 0,
                          fntrace_is_game_started() ? 1 : 0, (unsigned long long)g_turbo_loads_frames);
}

void cmd_load_transitions(int id, const char* request) {
    const int count = json_get_int_clamped(request, "count", 128, 1, 512);
    const uint64_t total = load_transition_total();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"edges\":[", id, (unsigned long long)total);
    bool first = true;
    for (uint64_t seq = uint64_t(count) >= total ? 0 : total - uint64_t(count); seq < total; seq++) {
        LoadTransitionRecord r;
        if (!load_transition_get(seq, &r)) continue;
        debug_server_send_fmt("%s{\"seq\":%llu,\"frame\":%u,\"host_ms\":%u,\"read\":%u,\"load\":%u,\"turbo\":%u,"
                              "\"load_run\":%u}",
                              first ? "" : ",", (unsigned long long)seq, r.frame, r.host_ms, r.data_read, r.loading,
                              r.turbo, unsigned(r.load_run));
        first = false;
    }
    debug_server_send_line("]}\n");
}

void cmd_dma_cdrom_history(int id, const char* request) {
    const int count = json_get_int_clamped(request, "count", 256, 1, int(DMA_CDROM_HISTORY_RING));
    const FrameFilter frames(request);
    const CdromDmaHistoryRecord* ring = nullptr;
    const uint64_t total = dma_debug_get_cdrom_history(&ring);
    const uint64_t oldest = total > DMA_CDROM_HISTORY_RING ? total - DMA_CDROM_HISTORY_RING : 0;
    uint64_t first = oldest;
    if (json_get_int(request, "newest", 0) != 0) {
        first = uint64_t(count) >= total ? 0 : total - uint64_t(count);
        if (first < oldest) first = oldest;
    }
    const size_t budget = size_t(count) * 1152;
    DebugText text(budget + 256);
    if (!text.ok()) return debug_reply_error(id, "oom");
    text.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"oldest\":%llu,\"entries\":[", id, (unsigned long long)total,
             (unsigned long long)oldest);
    int emitted = 0;
    for (uint64_t seq = first; seq < total && emitted < count && text.pos < budget - 896; seq++) {
        const CdromDmaHistoryRecord& r = ring[seq % DMA_CDROM_HISTORY_RING];
        if (r.seq != seq || !frames.passes(r.frame_start)) continue;
        text.add("%s{\"seq\":%llu,\"frame_start\":%u,\"frame_end\":%u,\"start_addr\":\"0x%08X\","
                 "\"final_addr\":\"0x%08X\",\"requested_words\":%u,\"moved_words\":%u,\"bcr\":\"0x%08X\","
                 "\"chcr\":\"0x%08X\",\"dpcr\":\"0x%08X\",\"dicr_start\":\"0x%08X\",\"dicr_end\":\"0x%08X\","
                 "\"i_stat_start\":\"0x%08X\",\"i_stat_end\":\"0x%08X\",\"func\":\"0x%08X\",\"pc\":\"0x%08X\","
                 "\"lba\":%d,\"sector_size\":%d,\"sector_read_pos_start\":%d,\"sector_read_pos_end\":%d,"
                 "\"mode\":\"0x%02X\",\"sector_available_start\":%u,\"sector_available_end\":%u,\"completed\":%u,"
                 "\"first_words\":",
                 emitted ? "," : "", (unsigned long long)r.seq, r.frame_start, r.frame_end, r.start_address,
                 r.final_address, r.requested_words, r.moved_words, r.bcr, r.chcr, r.dpcr, r.dicr_start, r.dicr_end,
                 r.istat_start, r.istat_end, r.guest_func, r.store_pc, int32_t(r.cd_debug_end[0]),
                 int32_t(r.cd_debug_end[1]), int32_t(r.cd_debug_start[0]), int32_t(r.cd_debug_end[2]),
                 (r.cd_debug_end[3] >> 8) & 0xFFu, r.cd_debug_start[1], r.cd_debug_end[3] & 0xFFu, r.completed);
        append_word_array(text.buf.get(), text.size, &text.pos, r.first_words, r.first_count);
        text.add(",\"last_words\":");
        append_word_array(text.buf.get(), text.size, &text.pos, r.last_words, r.last_count);
        text.add("}");
        emitted++;
    }
    text.add("],\"emitted\":%d}", emitted);
    debug_server_send_line(text.buf.get());
}

}  // namespace

const DebugCommand g_debug_cdrom_commands[] = {
    {"cdrom_sector_history", cmd_cdrom_sector_history},
    {"cdrom_command_history", cmd_cdrom_command_history},
    {"cdrom_trace_dump", cmd_cdrom_trace_dump},
    {"cdrom_timing_dump", cmd_cdrom_timing_dump},
    {"cdrom_timing", cmd_cdrom_timing},
    {"cdrom_instant_rate", cmd_cdrom_instant_rate},
    {"cdrom_bursts", cmd_cdrom_bursts},
    {"cd_read_log", cmd_cd_read_log},
    {"cd_overwrite", cmd_cd_overwrite},
    {"turbo_loads", cmd_turbo_loads},
    {"load_transitions", cmd_load_transitions},
    {"dma_cdrom_history", cmd_dma_cdrom_history},
    {nullptr, nullptr},
};
