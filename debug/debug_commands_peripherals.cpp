// Commands that read the serial port with its memory-card protocol counters, the memory cards, the sound chip with
// its event ring and the audio trace, the movie decoder with its trace and the geometry engine's registers; two of
// them clear a ring.
#include <cstdio>
#include <memory>
#include <new>

#include "debug/debug_json.h"
#include "debug/debug_server_internal.h"
#include "host/host_audio.h"
#include "host/mods/mod_interface.h"
#include "host/mods/mod_session.h"
#include "hw/audio_trace.h"
#include "hw/cdrom/cdrom.h"
#include "hw/mdec/mdec.h"
#include "hw/sio/memcard.h"
#include "hw/sio/sio.h"
#include "hw/spu/spu.h"
#include "runtime/bus/interrupts.h"
#include "runtime/cpu/gte/gte.h"

namespace {

void cmd_sio_state(int id, const char*) {
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"sio_stat\":\"0x%04X\",\"sio_ctrl\":\"0x%04X\",\"sio_rx\":\"0x%02X\","
        "\"pad_buttons\":\"0x%04X\",\"mc_probes\":%u,\"mc_acks\":%u,\"mc_cmds\":%u,\"mc_reads\":%u,\"mc_read_done\":%u,"
        "\"mc_last_caller\":\"0x%08X\",\"mc_aborts\":%u,\"mc_abort_state\":%u,\"mc_abort_ctrl\":\"0x%04X\","
        "\"mc_max_state\":%u,\"tx_writes\":%u,\"tx_gated\":%u,\"last_ctrl_on_tx\":\"0x%04X\"}",
        id, sio_peek_stat(), sio_peek_ctrl(), sio_peek_rx_data(), unsigned(sio_get_pad_buttons()) & 0xFFFF,
        sio_get_mc_probe_count(), sio_get_mc_ack_count(), sio_get_mc_cmd_count(), sio_get_mc_read_count(),
        sio_get_mc_read_done(), sio_get_mc_last_caller(), sio_get_mc_abort_count(), sio_get_mc_abort_state(),
        sio_get_mc_abort_ctrl(), sio_get_mc_max_state(), sio_get_tx_writes(), sio_get_tx_gated(),
        sio_get_last_ctrl_on_tx());
}

void card_slot(char* out, size_t size, int slot) {
    const char* path = nullptr;
    uint8_t magic[2] = {};
    int present = 0, dirty = 0;
    memcard_debug_info(slot, &path, magic, &present, &dirty);
    char escaped[1024];
    json_escape_string(escaped, sizeof escaped, path ? path : "");
    auto shown = [](uint8_t b) { return b >= 32 && b <= 126 && b != '"' && b != '\\' ? char(b) : '?'; };
    std::snprintf(out, size,
                  "{\"present\":%s,\"dirty\":%s,\"path\":\"%s\",\"magic\":\"%c%c\",\"magic_hex\":\"%02X%02X\","
                  "\"flush_result\":%d}",
                  present ? "true" : "false", dirty ? "true" : "false", escaped, shown(magic[0]), shown(magic[1]),
                  magic[0], magic[1], memcard_last_flush_result(slot));
}

void cmd_mc_status(int id, const char*) {
    char slot0[1200], slot1[1200];
    card_slot(slot0, sizeof slot0, 0);
    card_slot(slot1, sizeof slot1, 1);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"slot0\":%s,\"slot1\":%s}", id, slot0, slot1);
}

void cmd_spu_status(int id, const char*) {
    SpuDebugInfo d = {};
    SpuGlobalState g = {};
    spu_debug_info(&d);
    spu_get_global_state(&g);
    constexpr uint32_t k24 = 0xFFFFFF, k20 = 0xFFFFF;
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"ctrl\":\"0x%04X\",\"active_mask\":\"0x%06X\",\"main_l\":%d,\"main_r\":%d,\"cd_l\":%d,"
        "\"cd_r\":%d,\"key_on_count\":%u,\"render_frames\":%llu,\"nonzero_frames\":%llu,\"last_peak\":%d,\"peak\":%d,"
        "\"cd_frames\":%u,\"cd_push_frames\":%llu,\"cd_overflow_frames\":%llu,\"cd_underflow_frames\":%llu,"
        "\"pmon\":\"0x%06X\",\"non\":\"0x%06X\",\"eon\":\"0x%06X\",\"endx\":\"0x%06X\",\"irq_flag\":%u,"
        "\"irq_addr\":\"0x%05X\",\"reverb_on\":%u,\"reverb_mbase\":\"0x%05X\",\"reverb_cur\":\"0x%05X\","
        "\"capture_pos\":\"0x%03X\",\"noise_lfsr\":\"0x%04X\",\"sweep_l_mask\":\"0x%06X\",\"sweep_r_mask\":\"0x%06X\","
        "\"sweep_main\":%u}",
        id, d.ctrl & 0xFFFF, d.voices_on & k24, d.main_left, d.main_right, d.cd_left, d.cd_right, d.key_on_count,
        (unsigned long long)d.frames, (unsigned long long)d.nonsilent_frames, int(d.last_peak), int(d.peak),
        d.cd_queued, (unsigned long long)d.cd_pushed, (unsigned long long)d.cd_overflow,
        (unsigned long long)d.cd_underflow, g.pitch_mod & k24, g.noise_mode & k24, g.reverb_on & k24, g.endx & k24,
        unsigned(g.irq_flag), g.irq_address & k20, unsigned(g.reverb_enable), g.reverb_base & k20,
        g.reverb_pos & k20, g.capture_pos & 0xFFF, unsigned(g.noise_level), g.sweep_left_mask & k24,
        g.sweep_right_mask & k24, g.main_sweep_bits);
}

void cmd_spu_voices(int id, const char*) {
    SpuGlobalState g = {};
    spu_get_global_state(&g);
    DebugText t(16384);
    if (!t.ok()) return debug_reply_error(id, "oom");
    t.add("{\"id\":%d,\"ok\":true,\"ctrl\":\"0x%04X\",\"main_l\":\"0x%04X\",\"main_r\":\"0x%04X\",\"kon\":\"0x%06X\","
          "\"koff\":\"0x%06X\",\"pmon\":\"0x%06X\",\"non\":\"0x%06X\",\"eon\":\"0x%06X\",\"endx\":\"0x%06X\","
          "\"active_mask\":\"0x%06X\",\"voices\":[",
          id, g.ctrl, g.main_left, g.main_right, g.kon & 0xFFFFFF, g.koff & 0xFFFFFF, g.pitch_mod & 0xFFFFFF,
          g.noise_mode & 0xFFFFFF, g.reverb_on & 0xFFFFFF, g.endx & 0xFFFFFF, g.voices_on & 0xFFFFFF);
    for (uint32_t v = 0; v < 24; v++) {
        SpuVoiceState s = {};
        spu_get_voice_state(v, &s);
        t.add("%s{\"v\":%u,\"active\":%u,\"vol_l\":\"0x%04X\",\"vol_r\":\"0x%04X\",\"pitch\":\"0x%04X\","
              "\"start\":\"0x%05X\",\"loop\":\"0x%05X\",\"adsr_lo\":\"0x%04X\",\"adsr_hi\":\"0x%04X\","
              "\"cur_addr\":\"0x%05X\",\"repeat_addr\":\"0x%05X\",\"flags\":\"0x%02X\",\"sample_idx\":%d,"
              "\"phase\":\"0x%04X\",\"env\":\"0x%04X\",\"env_phase\":%d,\"vol_cur_l\":%d,\"vol_cur_r\":%d}",
              v ? "," : "", v, s.on, s.vol_left, s.vol_right, s.pitch, uint32_t(s.start) * 8, uint32_t(s.repeat) * 8,
              s.adsr_low, s.adsr_high, s.current_address, s.repeat_address, s.flags_position & 0xFF,
              s.flags_position >> 8, s.pitch_counter, s.envelope_level, s.envelope_phase, s.cur_left, s.cur_right);
    }
    t.add("]}");
    debug_server_send_line(t.buf.get());
}

// The sound and audio commands report a failed allocation with their own "err" member.
void reply_alloc_failed(int id) { debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"err\":\"alloc\"}", id); }

void cmd_spu_ram(int id, const char* request) {
    const uint32_t addr = uint32_t(json_get_int(request, "addr", 0));
    const uint32_t len = uint32_t(json_get_int_clamped(request, "len", 16, 1, 4096));
    std::unique_ptr<uint8_t[]> bytes(new (std::nothrow) uint8_t[len]);
    DebugText t(size_t(len) * 2 + 128);
    if (!bytes || !t.ok()) return reply_alloc_failed(id);
    const uint32_t got = spu_ram_peek(addr, bytes.get(), len);
    t.add("{\"id\":%d,\"ok\":true,\"addr\":\"0x%05X\",\"len\":%u,\"hex\":\"", id, addr, got);
    for (uint32_t i = 0; i < got; i++) t.add("%02X", bytes[i]);
    t.add("\"}");
    debug_server_send_line(t.buf.get());
}

const char* spu_event_kind(uint8_t kind) {
    static const char* const kNames[] = {"?", "KEYON", "KEYOFF", "END_STOP", "END_LOOP", "IRQ"};
    return kind <= 5 ? kNames[kind] : "?";
}

void cmd_spu_events(int id, const char* request) {
    const uint32_t count = uint32_t(json_get_int_clamped(request, "count", 256, 1, 4096));
    std::unique_ptr<SpuEvent[]> events(new (std::nothrow) SpuEvent[count]);
    DebugText t((size_t(count) + 1) * 256);
    if (!events || !t.ok()) return reply_alloc_failed(id);
    const uint32_t got = spu_event_get(events.get(), count);
    t.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"count\":%u,\"events\":[", id,
          (unsigned long long)spu_event_total(), got);
    for (uint32_t i = 0; i < got; i++) {
        const SpuEvent& e = events[i];
        t.add("%s{\"seq\":%llu,\"frame\":%u,\"kind\":\"%s\",\"v\":%d,\"pitch\":\"0x%04X\",\"addr\":\"0x%05X\","
              "\"adsr_lo\":\"0x%04X\",\"adsr_hi\":\"0x%04X\",\"vol_l\":\"0x%04X\",\"vol_r\":\"0x%04X\"}",
              i ? "," : "", (unsigned long long)e.seq, e.frame, spu_event_kind(e.kind), int(e.voice), e.pitch,
              e.value & 0xFFFFF, e.envelope & 0xFFFF, e.envelope >> 16, uint16_t(e.vol_left), uint16_t(e.vol_right));
    }
    t.add("]}");
    debug_server_send_line(t.buf.get());
}

void cmd_spu_events_reset(int id, const char*) {
    spu_event_reset();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true}\n", id);
}

const char* audio_event_kind(uint16_t kind) {
    static const char* const kNames[] = {"?",      "REG",     "RENDER", "SKIP",   "UNDERRUN", "MUTE",
                                         "UNMUTE", "CD_PUSH", "DMA",    "XA_ZERO", "SINK_DROP"};
    return kind <= 10 ? kNames[kind] : "?";
}

void cmd_audio_events(int id, const char* request) {
    const uint32_t count = uint32_t(json_get_int_clamped(request, "count", 256, 1, 8192));
    std::unique_ptr<AudioTraceEvent[]> events(new (std::nothrow) AudioTraceEvent[count]);
    DebugText t(size_t(count) * 192 + 256);
    if (!events || !t.ok()) return reply_alloc_failed(id);
    const uint32_t got = audio_trace_events_get(events.get(), count);
    t.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"count\":%u,\"events\":[", id,
          (unsigned long long)audio_trace_events_total(), got);
    for (uint32_t i = 0; i < got; i++) {
        const AudioTraceEvent& e = events[i];
        t.add("%s{\"seq\":%llu,\"smp\":%llu,\"frame\":%u,\"kind\":\"%s\",\"a\":\"0x%X\",\"b\":\"0x%X\"}",
              i ? "," : "", (unsigned long long)e.seq, (unsigned long long)e.tap0_frames, e.frame,
              audio_event_kind(e.type), uint32_t(e.value), e.level);
    }
    t.add("]}");
    debug_server_send_line(t.buf.get());
}

// This program keeps no WAV copies of the taps: every request that names a file is answered as a failed dump.
void cmd_audio_wav(int id, const char* request) {
    char path[512];
    if (!json_get_str(request, "path", path, sizeof path) || !path[0]) {
        debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"err\":\"missing path\"}", id);
        return;
    }
    const int32_t tap = json_get_int(request, "tap", 0);
    const int32_t frames = audio_trace_dump_wav(tap);
    if (frames < 0) {
        debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"err\":\"dump failed (bad tap/path or empty ring)\"}", id);
        return;
    }
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"tap\":%d,\"frames\":%lld,\"rate\":%u,\"tap_total\":%llu}", id, tap,
                          (long long)frames, uint32_t(audio_trace_tap_rate(tap)),
                          (unsigned long long)audio_trace_tap_total(tap));
}

void cmd_audio_stats(int id, const char*) {
    AudioTraceStats a = {};
    audio_trace_get_stats(&a);
    PsxAudioOutStats out = {};
    psx_audio_out_stats(&out);
    DebugText t(2048);
    if (!t.ok()) return reply_alloc_failed(id);
    t.add("{\"id\":%d,\"ok\":true,\"taps\":[", id);
    const char* const names[] = {"spu_out", "cd_in", "host"};
    for (int tap = 0; tap < 3; tap++)
        t.add("%s{\"name\":\"%s\",\"frames\":%llu,\"nonzero\":%llu,\"audible\":%llu,\"peak\":%d,\"rate\":%u}",
              tap ? "," : "", names[tap], (unsigned long long)a.total[tap], (unsigned long long)a.nonsilent[tap],
              (unsigned long long)a.loud[tap], int(a.peak[tap]), uint32_t(audio_trace_tap_rate(tap)));
    t.add("],\"pump_calls\":%llu,\"pump_skips\":%llu,\"underruns\":%llu,\"queue_hiwater\":%u,\"queue_lowater\":%u,"
          "\"mutes\":%llu,\"unmutes\":%llu,\"events_total\":%llu,",
          (unsigned long long)a.pump_calls, (unsigned long long)a.pump_skips, (unsigned long long)a.underruns,
          a.queue_high, a.queue_low, (unsigned long long)a.mutes, (unsigned long long)a.unmutes,
          (unsigned long long)audio_trace_events_total());
    t.add("\"out\":{\"active\":%d,\"mode\":\"%s\",\"host_rate\":%d,\"fill_ms\":%.1f,\"target_ms\":%.1f,\"underruns\":%llu,"
          "\"overflow_drops\":%llu,\"correction\":%.5f},\"spu_out\":{\"queued\":%u,\"drops\":%llu}}",
          out.active, out.legacy_push ? "legacy-push" : "bridge-pull", out.host_rate, out.fill_ms, out.target_ms,
          (unsigned long long)out.underruns, (unsigned long long)out.overflow_drops, out.correction,
          spu_output_available(), (unsigned long long)spu_output_overflow_drops());
    debug_server_send_line(t.buf.get());
}

// "n" 0 or 1 sets the frontend's turbo audio sink; anything else only reports it.
void cmd_turbo_audio_sink(int id, const char* request) {
    const int n = json_get_int(request, "n", -1);
    if (n == 0 || n == 1) g_turbo_audio_sink = n;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"enabled\":%d,\"active\":%d,\"discarded_spu_frames\":%llu}\n", id,
                          g_turbo_audio_sink ? 1 : 0, host_audio_turbo_sink_active(),
                          (unsigned long long)host_audio_turbo_sink_frames());
}

void cmd_fmv_state(int id, const char*) {
    int32_t auto_skip = 0, no_xa_hold = 0;
    uint32_t total_table = 0, movie_id = 0;
    char path[1024] = "(null)", escaped[1024];
    debug_get_fmv_config(&auto_skip, &total_table, &movie_id, &no_xa_hold, path, sizeof path);
    json_escape_string(escaped, sizeof escaped, path);
    MdecDebugState m = {};
    mdec_debug_get_state(&m);
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"config_path\":\"%s\",\"auto_skip_fmv\":%d,\"fmv_skip_no_xa_hold\":%d,"
        "\"fmv_skip_total_table\":\"0x%08X\",\"fmv_skip_movie_id\":\"0x%08X\",\"mdec_decode_count\":%u,"
        "\"mdec_decode_macroblocks\":%u,\"mdec_dma_out_words\":%u,\"xa_stream_active\":%d,\"cd_dataready_fires\":%llu,"
        "\"cd_irq_delivered\":%llu,\"pad1\":\"0x%04X\"}",
        id, escaped, int(auto_skip), int(no_xa_hold), total_table, movie_id, mdec_get_decode_count(), m.macroblocks,
        m.words_read, cdrom_xa_stream_active(), (unsigned long long)cdrom_get_dataready_fires(),
        (unsigned long long)psx_cdrom_deliver_count(), unsigned(sio_get_pad_buttons()) & 0xFFFF);
}

const char* mdec_event_kind(uint32_t kind) {
    static const char* const kNames[] = {"unknown",     "reset",        "ctrl_write",    "cmd_begin",
                                         "cmd_done",    "decode_done",  "dma_in_start",  "dma_in_end",
                                         "dma_out_start", "dma_out_end", "output_drained", "read_underflow"};
    return kind <= 11 ? kNames[kind] : "unknown";
}

void cmd_mdec_trace(int id, const char* request) {
    const uint64_t total = mdec_debug_get_event_total();
    const uint64_t oldest = total > MDEC_TRACE_RING ? total - MDEC_TRACE_RING : 0;
    uint64_t hi = debug_u64_arg(request, "seq_hi", total);
    uint64_t lo = debug_u64_arg(request, "seq_lo", total > 256 ? total - 256 : 0);
    if (hi > total) hi = total;
    if (lo < oldest) lo = oldest;
    const uint32_t count = uint32_t(json_get_int_clamped(request, "count", 256, 1, 4096));
    std::unique_ptr<MdecTraceEvent[]> events(new (std::nothrow) MdecTraceEvent[count]);
    if (!events) return debug_reply_error(id, "oom");
    const uint32_t copied = mdec_debug_copy_events(lo, hi, events.get(), count);
    DebugText t(size_t(copied) * 384 + 256);
    if (!t.ok()) return debug_reply_error(id, "oom");
    t.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"oldest\":%llu,\"seq_lo\":%llu,\"seq_hi\":%llu,\"entries\":[", id,
          (unsigned long long)total, (unsigned long long)oldest, (unsigned long long)lo, (unsigned long long)hi);
    const size_t limit = copied ? size_t(copied) * 384 - 128 : 0;
    for (uint32_t i = 0; i < copied && t.pos < limit; i++) {
        const MdecTraceEvent& e = events[i];
        t.add("%s{\"seq\":%llu,\"frame\":%u,\"kind\":\"%s\",\"value\":\"0x%08X\",\"command\":\"0x%08X\","
              "\"input_count\":%u,\"expected_halfwords\":%u,\"output_size\":%u,\"output_pos\":%u,\"macroblocks\":%u,"
              "\"blocks\":%u,\"stop_reason\":%u,\"underruns\":%u}",
              i ? "," : "", (unsigned long long)e.sequence, e.frame, mdec_event_kind(e.kind), e.value, e.command,
              e.input_count, e.expected, e.output_size, e.output_position, e.macroblocks, e.blocks, e.stop_reason,
              e.underruns);
    }
    t.add("],\"emitted\":%u}", copied);
    debug_server_send_line(t.buf.get());
}

void cmd_mdec_trace_clear(int id, const char*) {
    mdec_debug_clear();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true}", id);
}

void cmd_mdec_state(int id, const char*) {
    MdecDebugState m = {};
    mdec_debug_get_state(&m);
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"command\":\"0x%08X\",\"expected_halfwords\":%u,\"input_count\":%u,\"output_size\":%u,"
        "\"output_pos\":%u,\"output_depth\":%u,\"output_signed\":%u,\"output_bit15\":%u,\"busy\":%u,\"input_full\":%u,"
        "\"enable_dma_in\":%u,\"enable_dma_out\":%u,\"last_status\":\"0x%08X\",\"decode_macroblocks\":%u,"
        "\"decode_blocks\":%u,\"decode_stop_reason\":%u,\"decode_input_pos\":%u,\"decode_input_end\":%u,"
        "\"dma_in_words\":%u,\"dma_out_words\":%u,\"dma_read_underflows\":%u,\"trace_total\":%llu}",
        id, m.command, m.expected, m.received, m.output_length, m.read_position, m.depth, m.signed_output, m.bit15,
        m.active, m.reserved_flag, m.dma_in_enable, m.dma_out_enable, m.last_status, m.macroblocks, m.blocks,
        m.end_code, m.consumed, m.received_at_start, m.dma_input_words, m.words_read, m.read_underruns,
        (unsigned long long)mdec_debug_get_event_total());
}

void cmd_gte_state(int id, const char*) {
    const CPUState* cpu = debug_cpu_ptr;
    if (!cpu) return debug_reply_error(id, "no cpu");
    char text[2048];
    size_t pos = 0;
    pos += size_t(std::snprintf(text, sizeof text, "{\"id\":%d,\"ok\":true,\"gte_exec\":%llu,\"gte_ctrl\":", id,
                                (unsigned long long)gte_get_exec_count()));
    append_word_array(text, sizeof text, &pos, cpu->gte_ctrl, 32);
    pos += size_t(std::snprintf(text + pos, sizeof text - pos, ",\"gte_data\":"));
    append_word_array(text, sizeof text, &pos, cpu->gte_data, 32);
    std::snprintf(text + pos, sizeof text - pos, "}");
    debug_server_send_line(text);
}

}  // namespace

const DebugCommand g_debug_peripheral_commands[] = {
    {"sio_state", cmd_sio_state},
    {"mc_status", cmd_mc_status},
    {"spu_status", cmd_spu_status},
    {"spu_voices", cmd_spu_voices},
    {"spu_ram", cmd_spu_ram},
    {"spu_events", cmd_spu_events},
    {"spu_events_reset", cmd_spu_events_reset},
    {"audio_stats", cmd_audio_stats},
    {"audio_events", cmd_audio_events},
    {"audio_wav", cmd_audio_wav},
    {"turbo_audio_sink", cmd_turbo_audio_sink},
    {"fmv_state", cmd_fmv_state},
    {"mdec_state", cmd_mdec_state},
    {"mdec_trace", cmd_mdec_trace},
    {"mdec_trace_clear", cmd_mdec_trace_clear},
    {"gte_state", cmd_gte_state},
    {nullptr, nullptr},
};
