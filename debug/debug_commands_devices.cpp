// Commands that look at the interrupt controller, the root counters, the device scheduler's next event, the I_MASK
// write trace and the DMA controller with its trace. They only read the stores of the machine core; one clears the
// DMA trace.
#include <cstdarg>
#include <cstdio>
#include <memory>

#include "debug/debug_json.h"
#include "debug/debug_server_internal.h"
#include "hw/cdrom/cdrom.h"
#include "hw/gpu/gpu.h"
#include "hw/sio/sio.h"
#include "runtime/bus/dma.h"
#include "runtime/bus/dma_gpu_ll.h"
#include "runtime/bus/interrupts.h"
#include "runtime/bus/memory.h"
#include "runtime/cpu/traps.h"
#include "runtime/psx_cycles.h"
#include "runtime/psx_video_timing.h"
#include "runtime/timers.h"

namespace {

int clamp(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

void cmd_irq_state(int id, const char*) {
    const uint32_t sr = debug_cpu_ptr ? debug_cpu_ptr->cop0[12] : 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"i_stat\":\"0x%08X\",\"i_mask\":\"0x%08X\",\"pending\":\"0x%08X\","
                          "\"cop0_sr\":\"0x%08X\",\"IEc\":%d,\"IM2\":%d,\"BEV\":%d,\"dpcr\":\"0x%08X\","
                          "\"dicr\":\"0x%08X\"}",
                          id, i_stat, i_mask, i_stat & i_mask, sr, int(sr & 1), (sr >> 10) & 1 ? 1 : 0,
                          (sr >> 22) & 1 ? 1 : 0, dma_get_dpcr(), dma_get_dicr());
}

void cmd_cycles_to_next_event(int id, const char*) {
    const uint32_t mask = i_mask;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"i_stat\":\"0x%08X\",\"i_mask\":\"0x%08X\","
                          "\"cycles_to_next_event\":%u,\"timers\":%u,\"cdrom\":%u,\"dma\":%u,\"sio\":%u}",
                          id, i_stat, mask, cycles_to_next_event(), timers_cycles_to_irq(mask),
                          cdrom_cycles_to_irq(mask), dma_cycles_to_irq(mask), sio_cycles_to_irq(mask));
}

void cmd_vblank_rate(int id, const char*) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"cycle_paced_raise\":%llu,\"delivered\":%llu,\"pollhack_raise\":%llu,"
                          "\"doff_min\":%d,\"doff_max\":%d,\"doff_cnt\":%u,\"video_standard\":\"%s\","
                          "\"vblank_cycles\":%u,\"hblank_cycles\":%u,\"lines_per_frame\":%u,"
                          "\"video_standard_changes\":%u}",
                          id, (unsigned long long)psx_vblank_raise_count(),
                          (unsigned long long)psx_vblank_deliver_count(), (unsigned long long)g_pollhack_vblank_count,
                          g_doff_min_last, g_doff_max_last, g_doff_cnt_last, psx_video_timing_is_pal() ? "PAL" : "NTSC",
                          g_psx_vblank_cycles, g_psx_hblank_cycles, g_psx_lines_per_frame,
                          psx_video_timing_generation());
}

void cmd_irq_exc_stats(int id, const char*) {
    static const char* const kSources[12] = {"vblank", "gpu",  "cdrom", "dma", "tmr0",     "tmr1",
                                             "tmr2",   "sio0", "sio1",  "spu", "lightpen", "sw"};
    PsxExceptionStats st = {};
    psx_exception_stats(&st);
    const uint64_t deliveries = psx_irqctx_seq();
    DebugText t(2048);
    if (!t.ok()) return debug_reply_error(id, "oom");
    t.add("{\"id\":%d,\"ok\":true,\"cycle\":%llu,\"frame\":%llu,\"deliveries\":%llu,\"exits\":%llu,"
          "\"exc_cycles\":%llu,\"src\":{",
          id, (unsigned long long)psx_get_cycle_count(), (unsigned long long)s_frame_count,
          (unsigned long long)deliveries, (unsigned long long)st.exits, (unsigned long long)st.cycles);
    for (int i = 0; i < 12; i++)
        t.add("%s\"%s\":{\"n\":%llu,\"cyc\":%llu}", i ? "," : "", kSources[i], (unsigned long long)st.src_exits[i],
              (unsigned long long)st.src_cycles[i]);
    t.add("}}");
    debug_server_send_line(t.buf.get());
}

void cmd_timers_state(int id, const char*) {
    uint16_t counts[3], targets[3];
    uint32_t modes[3], toggles[3], fracs[3];
    timers_get_snapshot(counts, modes, targets, toggles, fracs);
    char text[1024];
    int pos = std::snprintf(text, sizeof text, "{\"id\":%d,\"ok\":true,\"timers\":[", id);
    for (int ch = 0; ch < 3; ch++)
        pos += std::snprintf(text + pos, sizeof text - size_t(pos),
                             "%s{\"ch\":%d,\"counter\":%u,\"mode\":\"0x%04X\",\"target\":%u,\"irq_line\":%d,"
                             "\"frac\":%u}",
                             ch ? "," : "", ch, counts[ch], modes[ch], targets[ch], int(toggles[ch]), fracs[ch]);
    std::snprintf(text + pos, sizeof text - size_t(pos), "]}");
    debug_server_send_line(text);
}

void cmd_imask_trace(int id, const char* request) {
    int32_t next = 0;
    uint32_t total = 0;
    const MemoryImaskTraceRecord* ring = memory_get_imask_trace(&next, &total);
    const int held = int(total < MEMORY_IMASK_TRACE_LEN ? total : MEMORY_IMASK_TRACE_LEN);
    int count = clamp(json_get_int(request, "count", 64), 1, MEMORY_IMASK_TRACE_LEN);
    if (count > held) count = held;
    const bool only_b7c = json_get_int(request, "only_b7c", 0) != 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"bit7_sets\":%d,\"bit7_clears\":%d,\"total\":%d,\"count\":%d,"
                          "\"entries\":[",
                          id, int(memory_get_imask_bit7_set_count()), int(memory_get_imask_bit7_clear_count()),
                          int(total), count);
    bool first = true;
    for (int k = 0; k < count && ring; k++) {
        const MemoryImaskTraceRecord& r = ring[(next - count + k + MEMORY_IMASK_TRACE_LEN) % MEMORY_IMASK_TRACE_LEN];
        if (only_b7c && !r.bit7_cleared) continue;
        if (!first) debug_server_send_line(",");
        first = false;
        debug_server_send_fmt("{\"old\":\"0x%03X\",\"new\":\"0x%03X\",\"func\":\"0x%08X\",\"pc\":\"0x%08X\",\"w\":%d,"
                              "\"b7s\":%d,\"b7c\":%d,\"exc\":%d}",
                              r.old_mask, r.new_mask, r.func_addr, r.store_pc, r.width, r.bit7_set, r.bit7_cleared,
                              r.in_exception);
    }
    debug_server_send_line("]}\n");
}

void cmd_dma_state(int id, const char*) {
    DmaDebugState s = {};
    dma_debug_get_state(&s);
    char text[4096];
    int pos = std::snprintf(text, sizeof text, "{\"id\":%d,\"ok\":true,\"dpcr\":\"0x%08X\",\"dicr\":\"0x%08X\","
                            "\"channels\":[", id, s.dpcr, s.dicr);
    for (int ch = 0; ch < DMA_CHANNELS && pos < 3904; ch++) {
        const DmaChannelDebug& c = s.ch[ch];
        pos += std::snprintf(text + pos, sizeof text - size_t(pos),
                             "%s{\"ch\":%d,\"madr\":\"0x%08X\",\"bcr\":\"0x%08X\",\"chcr\":\"0x%08X\",\"active\":%u,"
                             "\"remaining_words\":%u,\"cycles_accum\":%u}",
                             ch ? "," : "", ch, c.madr, c.bcr, c.chcr, c.inflight_active, c.inflight_words,
                             c.inflight_cycles);
    }
    const DmaGpuOtStats ot = dma_debug_get_gpu_ot_stats(nullptr);
    pos += std::snprintf(text + pos, sizeof text - size_t(pos),
                         "],\"gpu_ot\":{\"starts\":%llu,\"starts_dropped\":%llu,\"completes\":%llu,\"cancels\":%llu,"
                         "\"nodes_last\":%u,\"nodes_max\":%u,\"words_last\":%u,\"words_max\":%u,\"cycles_last\":%llu,"
                         "\"cycles_max\":%llu,\"active\":%u},\"gpu_ot_chcr\":{\"reads_total\":%llu,\"reads_in_walk\":%llu,"
                         "\"cancel_ring_count\":%u,\"initiator_pc\":\"0x%08X\"},\"gpu_ot_cancels\":[",
                         (unsigned long long)ot.starts, (unsigned long long)ot.starts_while_active,
                         (unsigned long long)ot.completions, (unsigned long long)ot.cancellations, ot.last_nodes,
                         ot.max_nodes, ot.last_words, ot.max_words, (unsigned long long)ot.last_cycles,
                         (unsigned long long)ot.max_cycles, unsigned(ot.walk_active), (unsigned long long)ot.chcr_reads,
                         (unsigned long long)ot.chcr_reads_while_active, ot.cancel_ring_index, ot.initiator_pc);
    // The cancel ring keeps the newest 8, printed oldest first.
    constexpr uint32_t kCancelSlots = sizeof ot.cancel_ring / sizeof ot.cancel_ring[0];
    const uint32_t count = ot.cancel_ring_index, kept = count < kCancelSlots ? count : kCancelSlots;
    const uint32_t first = count < kCancelSlots ? 0 : count % kCancelSlots;
    for (uint32_t i = 0; i < kept && pos < 3904; i++) {
        const DmaGpuOtCancel& c = ot.cancel_ring[(first + i) % kCancelSlots];
        pos += std::snprintf(text + pos, sizeof text - size_t(pos),
                             "%s{\"pc\":\"0x%08X\",\"chcr\":\"0x%08X\",\"nodes\":%u,\"words\":%u,\"cycles\":%u,"
                             "\"polls\":%u}",
                             i ? "," : "", c.store_pc, c.chcr, c.nodes, c.words, c.cycles, c.chcr_reads);
    }
    std::snprintf(text + pos, sizeof text - size_t(pos), "]}");
    debug_server_send_line(text);
}

const char* dma_kind_name(uint32_t kind) {
    return kind == 'S' ? "start" : kind == 'W' ? "write" : kind == 'C' ? "complete" : "unknown";
}

void cmd_dma_trace_dump(int id, const char* request) {
    const DmaTraceRecord* ring = nullptr;
    const uint64_t total = dma_debug_get_trace(&ring);
    const int count = clamp(json_get_int(request, "count", 256), 1, int(DMA_TRACE_RING));
    const size_t size = size_t(count) * 512 + 256;
    std::unique_ptr<char[]> text(new (std::nothrow) char[size]);
    if (!text) return debug_reply_error(id, "oom");
    const uint64_t oldest = total > DMA_TRACE_RING ? total - DMA_TRACE_RING : 0;
    uint64_t first = uint64_t(count) >= total ? 0 : total - uint64_t(count);
    if (first < oldest) first = oldest;
    size_t pos = size_t(std::snprintf(text.get(), size, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"oldest\":%llu,"
                                      "\"entries\":[", id, (unsigned long long)total, (unsigned long long)oldest));
    int emitted = 0;
    for (uint64_t seq = first; seq < total && ring && pos < size - 256; seq++) {
        const DmaTraceRecord& r = ring[seq % DMA_TRACE_RING];
        if (r.seq != seq) continue;
        pos += size_t(std::snprintf(
            text.get() + pos, size - pos,
            "%s{\"seq\":%llu,\"frame\":%u,\"kind\":\"%s\",\"ch\":%u,\"words\":%u,\"madr\":\"0x%08X\",\"bcr\":\"0x%08X\","
            "\"chcr\":\"0x%08X\",\"dpcr\":\"0x%08X\",\"dicr_before\":\"0x%08X\",\"dicr_after\":\"0x%08X\","
            "\"i_stat_before\":\"0x%08X\",\"i_stat_after\":\"0x%08X\",\"func\":\"0x%08X\",\"pc\":\"0x%08X\"}",
            emitted ? "," : "", (unsigned long long)r.seq, r.frame, dma_kind_name(r.kind), uint32_t(r.channel), r.words,
            r.madr, r.bcr, r.chcr, r.dpcr, r.dicr_before, r.dicr_after, r.istat_before, r.istat_after, r.guest_func,
            r.store_pc));
        emitted++;
    }
    if (pos < size) std::snprintf(text.get() + pos, size - pos, "],\"emitted\":%d}", emitted);
    debug_server_send_line(text.get());
}

void cmd_dma_trace_clear(int id, const char*) {
    dma_debug_clear_trace();
    debug_reply_ok(id);
}

// A frame filter of "frame_lo" and "frame_hi" (negative: no bound), frames compared as signed 32-bit numbers.
struct FrameFilter {
    int lo, hi;
    explicit FrameFilter(const char* request)
        : lo(json_get_int(request, "frame_lo", -1)), hi(json_get_int(request, "frame_hi", -1)) {}
    bool skips(uint32_t frame) const {
        return (lo >= 0 && int32_t(frame) < lo) || (hi >= 0 && int32_t(frame) > hi);
    }
};

void cmd_irqctx_ring(int id, const char* request) {
    const uint64_t total = psx_irqctx_seq();
    const int count = clamp(json_get_int(request, "count", 128), 1, int(PSX_IRQCTX_RING_SIZE));
    const uint64_t held = total < PSX_IRQCTX_RING_SIZE ? total : PSX_IRQCTX_RING_SIZE;
    const uint64_t examined = uint64_t(count) < held ? uint64_t(count) : held;
    const FrameFilter filter(request);
    DebugText t(size_t(examined) * 480 + 512);
    if (!t.ok()) return debug_reply_error(id, "oom");
    t.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"entries\":[", id, (unsigned long long)total);
    int emitted = 0;
    for (uint64_t seq = total - examined; seq < total && t.pos < examined * 480; seq++) {
        const IrqCtxRecord* r = psx_irqctx_get(seq);
        if (!r || filter.skips(r->frame)) continue;
        t.add("%s{\"seq\":%llu,\"cycle\":%llu,\"frame\":%u,\"vblank\":%u,\"d44\":\"0x%08X\",\"cdrom_active\":%u,"
              "\"dma_depth\":%d,\"sr\":\"0x%08X\",\"istat\":\"0x%08X\",\"imask\":\"0x%08X\",\"take_pc\":\"0x%08X\","
              "\"real_epc\":\"0x%08X\",\"exit_pc\":\"0x%08X\",\"exit_reason\":%u,\"same_thread\":%u,\"restored\":%u,"
              "\"v0_exit\":\"0x%08X\",\"v0_saved\":\"0x%08X\",\"v1_exit\":\"0x%08X\",\"v1_saved\":\"0x%08X\","
              "\"ra_exit\":\"0x%08X\",\"ra_saved\":\"0x%08X\",\"redirects\":%u,\"entry_sp\":\"0x%08X\","
              "\"pump_site\":%u,\"exit_cycle\":%llu}",
              emitted ? "," : "", (unsigned long long)r->seq, (unsigned long long)r->cycle_entry, r->frame,
              r->vblank_pending, r->guest_word_79d44, r->cdrom_dma_active, int32_t(r->dma_depth), r->sr_entry,
              r->istat_entry, r->imask_entry, r->resume_offered, r->epc, r->exit_pc, r->escape_reason,
              r->same_thread, r->restored, r->v0_exit, r->v0_saved, r->v1_exit, r->v1_saved, r->ra_exit, r->ra_saved,
              r->redispatches, r->sp_entry, r->site_entry, (unsigned long long)r->cycle_exit);
        emitted++;
    }
    t.add("],\"emitted\":%d}", emitted);
    debug_server_send_line(t.buf.get());
}

void cmd_d44_ring(int id, const char*) {
    DebugText t(8192);
    if (!t.ok()) return debug_reply_error(id, "oom");
    const uint64_t total = g_d44_seq;
    const uint64_t n = total < D44_RING_LEN ? total : D44_RING_LEN;
    t.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"entries\":[", id, (unsigned long long)total);
    for (uint64_t seq = total - n; seq < total && t.pos < 7936; seq++) {
        const D44RingRecord& r = g_d44_ring[seq % D44_RING_LEN];
        t.add("%s{\"seq\":%llu,\"frame\":%u,\"old\":\"0x%08X\",\"new\":\"0x%08X\",\"store_pc\":\"0x%08X\","
              "\"dma_depth\":%d,\"dma_ch\":%d,\"dma_madr\":\"0x%08X\",\"dma_bcr\":\"0x%08X\"}",
              seq > total - n ? "," : "", (unsigned long long)r.seq, r.frame, r.old_value, r.new_value, r.store_pc,
              r.dma_depth, r.dma_ch, r.dma_madr, r.dma_bcr);
    }
    t.add("]}");
    debug_server_send_line(t.buf.get());
}

void cmd_dma_hold_stats(int id, const char*) {
    DmaGpuHoldStats h = {};
    const DmaGpuHoldRecord* ring = nullptr;
    dma_debug_get_gpu_hold(&h, &ring);
    uint64_t nodes = 0, words = 0;
    dma_debug_host_draw(&nodes, &words);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":%llu,\"count\":%llu,\"held_cycles\":%llu,\"host_us\":%llu,"
                          "\"words\":%llu,\"steps\":%llu,\"exc_count\":%llu,\"exc_held_cycles\":%llu,"
                          "\"exc_host_us\":%llu,\"host_draw_nodes\":%llu,\"host_draw_words\":%llu}",
                          id, (unsigned long long)s_frame_count, (unsigned long long)h.holds,
                          (unsigned long long)h.held_cycles, (unsigned long long)h.held_host_us,
                          (unsigned long long)h.words, (unsigned long long)h.steps, (unsigned long long)h.handler_holds,
                          (unsigned long long)h.handler_cycles, (unsigned long long)h.handler_host_us,
                          (unsigned long long)nodes, (unsigned long long)words);
}

void cmd_dma_hold_ring(int id, const char* request) {
    DmaGpuHoldStats h = {};
    const DmaGpuHoldRecord* ring = nullptr;
    dma_debug_get_gpu_hold(&h, &ring);
    const uint64_t total = h.holds;
    const uint64_t held = total < DMA_GPU_HOLD_RING ? total : DMA_GPU_HOLD_RING;
    uint64_t shown = uint64_t(clamp(json_get_int(request, "count", 256), 1, int(DMA_GPU_HOLD_RING)));
    if (shown > held) shown = held;
    const FrameFilter filter(request);
    DebugText t(size_t(shown) * 260 + 256);
    if (!t.ok()) return debug_reply_error(id, "oom");
    t.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"entries\":[", id, (unsigned long long)total);
    int emitted = 0;
    for (uint64_t seq = total - shown; seq < total && ring && t.pos < shown * 260 - 4; seq++) {
        const DmaGpuHoldRecord& r = ring[seq % DMA_GPU_HOLD_RING];
        if (filter.skips(r.frame)) continue;
        t.add("%s{\"seq\":%llu,\"cycle\":%llu,\"frame\":%u,\"held_cycles\":%u,\"words\":%u,\"steps\":%u,"
              "\"host_us\":%u,\"kick_pc\":\"0x%08X\",\"madr\":\"0x%08X\",\"in_exc\":%u,\"still_active\":%u}",
              emitted ? "," : "", (unsigned long long)r.hold, (unsigned long long)r.start_cycle, r.frame, r.held_cycles,
              r.words, r.steps, r.host_us, r.store_pc, r.madr, unsigned(r.handler_running), unsigned(r.walk_active));
        emitted++;
    }
    t.add("],\"emitted\":%d}", emitted);
    debug_server_send_line(t.buf.get());
}

void cmd_thread_ctx_ring(int id, const char* request) {
    const uint64_t total = g_thread_ctx_seq;
    const uint64_t available = total < PSX_THREAD_CTX_RING_SIZE ? total : PSX_THREAD_CTX_RING_SIZE;
    uint64_t n = uint64_t(clamp(json_get_int(request, "count", 64), 0, int(PSX_THREAD_CTX_RING_SIZE)));
    if (n > available) n = available;
    DebugText t(size_t(n) * 240 + 256);
    if (!t.ok()) return debug_reply_error(id, "oom");
    t.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"entries\":[", id, (unsigned long long)total,
          (unsigned long long)available);
    for (uint64_t seq = total - n; seq < total; seq++) {
        const PsxThreadCtxEntry& e = g_thread_ctx_ring[seq % PSX_THREAD_CTX_RING_SIZE];
        t.add("%s{\"seq\":%u,\"frame\":%u,\"op\":\"%s\",\"tcb\":\"0x%08X\",\"resume_pc\":\"0x%08X\",\"sp\":\"0x%08X\","
              "\"ra\":\"0x%08X\",\"sr\":\"0x%08X\",\"epc\":\"0x%08X\"}",
              seq > total - n ? "," : "", e.seq, e.frame, e.kind ? "restore" : "save", e.tcb, e.resume, e.sp, e.ra,
              e.sr, e.epc);
    }
    t.add("]}\n");
    debug_server_send_line(t.buf.get());
}

void cmd_cdrom_state(int id, const char*) {
    CdromDebugSnapshot c = {};
    cdrom_debug_snapshot(&c);
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"seq\":%llu,\"has_disc\":%d,\"index\":\"0x%02X\",\"stat\":\"0x%02X\","
        "\"request\":\"0x%02X\",\"irq_enable\":\"0x%02X\",\"irq_flag\":\"0x%02X\",\"mode\":\"0x%02X\","
        "\"param_count\":%u,\"response_read\":%u,\"response_count\":%u,\"sector_available\":%u,"
        "\"sector_read_pos\":%u,\"sector_size\":%u,\"reading\":%u,\"read_msf\":[%u,%u,%u],\"read_cmd\":\"0x%02X\","
        "\"read_delay\":%d,\"read_hold_cycles\":0,\"read_hold_events\":0,\"int1_pended\":%llu,\"int1_lost\":%llu,"
        "\"int1_pending_now\":%u,\"accel_consumer_waits\":%llu,\"accel_consumer_wait_cycles\":%llu,"
        "\"ring_starved\":%llu,\"ring_dropped\":%llu,\"filter_file\":%u,\"filter_channel\":%u,\"muted\":%u,"
        "\"seek_msf\":[%u,%u,%u],\"pending\":{\"cmd\":\"0x%02X\",\"active\":%u,\"delay\":%u,\"phase\":%u},"
        "\"last_sector\":{\"lba\":%d,\"size\":%d,\"frame\":%u,\"mode\":\"0x%02X\",\"have_raw\":%u},"
        "\"i_stat\":\"0x%08X\"}",
        id, (unsigned long long)c.trace_seq, cdrom_has_disc(), c.index_reg, c.stat_reg, c.request_reg, c.irq_enable,
        c.irq_flag, c.mode_reg, c.param_count, c.response_read, c.response_count, c.fifo_readable, c.fifo_pos,
        c.fifo_size, c.reading, c.read_min, c.read_sec, c.read_sect, c.read_cmd, c.read_delay,
        (unsigned long long)c.int1_pended, (unsigned long long)c.int1_lost, unsigned(c.pending_dataready),
        (unsigned long long)c.accel_consumer_waits, (unsigned long long)c.accel_consumer_wait_cycles,
        (unsigned long long)c.ring_starved, (unsigned long long)c.ring_dropped, c.filter_file, c.filter_channel,
        c.cd_muted, c.seek_min, c.seek_sec, c.seek_sect, c.pending_command, c.pending_active, c.pending_remaining,
        c.pending_stage, c.last_sector_lba, c.last_sector_size, c.last_sector_frame, c.last_sector_mode,
        c.last_sector_have_raw, c.i_stat);
}

void cmd_cdrom_sector_dump(int id, const char* request) {
    const int offset = json_get_int(request, "offset", 0) < 0 ? 0 : json_get_int(request, "offset", 0);
    const int len = clamp(json_get_int(request, "len", 128), 1, 2340);
    uint8_t bytes[2340];
    CdromLastSectorInfo info = {};
    const uint32_t got = cdrom_debug_copy_last_sector(uint32_t(offset), uint32_t(len), bytes, &info);
    DebugText t(2 * 2340 + 512);
    if (!t.ok()) return debug_reply_error(id, "oom");
    t.add("{\"id\":%d,\"ok\":true,\"current\":{\"available\":%d,\"read_pos\":%u,\"size\":%d},\"last\":{\"lba\":%d,"
          "\"size\":%d,\"frame\":%u,\"mode\":\"0x%02X\",\"have_raw\":%u},\"offset\":%d,\"len\":%u,\"hex\":\"",
          id, info.fifo_readable ? 1 : 0, info.fifo_pos, info.fifo_size, info.last_sector_lba, info.last_sector_size,
          info.last_sector_frame, info.last_sector_mode, info.last_sector_have_raw, offset, got);
    for (uint32_t i = 0; i < got; i++) t.add("%02x", bytes[i]);
    t.add("\"}");
    debug_server_send_line(t.buf.get());
}

void cmd_cdrom_sector_history_clear(int id, const char*) {
    cdrom_debug_clear_sector_history();
    debug_reply_ok(id);
}
void cmd_cdrom_command_history_clear(int id, const char*) {
    cdrom_debug_clear_command_history();
    debug_reply_ok(id);
}
void cmd_cdrom_trace_clear(int id, const char*) {
    cdrom_debug_clear_trace();
    debug_reply_ok(id);
}

}  // namespace

const DebugCommand g_debug_device_commands[] = {
    {"cdrom_state", cmd_cdrom_state},
    {"cdrom_sector_dump", cmd_cdrom_sector_dump},
    {"cdrom_sector_history_clear", cmd_cdrom_sector_history_clear},
    {"cdrom_command_history_clear", cmd_cdrom_command_history_clear},
    {"cdrom_trace_clear", cmd_cdrom_trace_clear},
    {"irqctx_ring", cmd_irqctx_ring},
    {"d44_ring", cmd_d44_ring},
    {"dma_hold_stats", cmd_dma_hold_stats},
    {"dma_hold_ring", cmd_dma_hold_ring},
    {"thread_ctx_ring", cmd_thread_ctx_ring},
    {"irq_state", cmd_irq_state},
    {"cycles_to_next_event", cmd_cycles_to_next_event},
    {"timers_state", cmd_timers_state},
    {"vblank_rate", cmd_vblank_rate},
    {"irq_exc_stats", cmd_irq_exc_stats},
    {"dma_state", cmd_dma_state},
    {"dma_trace_dump", cmd_dma_trace_dump},
    {"dma_trace_clear", cmd_dma_trace_clear},
    {"imask_trace", cmd_imask_trace},
    {nullptr, nullptr},
};
