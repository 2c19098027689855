// Where host time went: the present cadence and the input-to-swap latency, the host span ring, the per-frame
// wall-clock stamps, the host sampler's histogram, the renderers' per-frame timings and the stereo frame trace.
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "debug/debug_json.h"
#include "debug/debug_server_internal.h"
#include "debug/host_span_ring.h"
#include "render/gpu_vk_renderer.h"
#include "runtime/frame_trace.h"
#include "runtime/latency_ring.h"
#include "runtime/video_telemetry.h"

namespace {

// The first sequence number to list: from, unless it is negative or older than the oldest held record.
uint64_t first_of(const char* request, uint64_t oldest) {
    const int from = json_get_int(request, "from", -1);
    return from < 0 || uint64_t(from) < oldest ? oldest : uint64_t(from);
}

void cmd_host_span_ring(int id, const char* request) {
    const int n = json_get_int_clamped(request, "n", 4096, 1, int(kHostSpanRing));
    DebugText text(size_t(n) * 96 + 160);
    if (!text.ok()) return debug_reply_error(id, "oom");
    const uint64_t total = host_span_total();
    const uint64_t oldest = total > kHostSpanRing ? total - kHostSpanRing : 0;
    text.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"oldest\":%llu,\"now_us\":%llu,\"events\":[", id,
             (unsigned long long)total, (unsigned long long)oldest, (unsigned long long)host_clock_us());
    int listed = 0;
    for (uint64_t seq = first_of(request, oldest); seq < total && listed < n && text.size - text.pos >= 128; seq++) {
        HostSpan s;
        if (!host_span_get(seq, &s)) continue;  // dropped, overwritten or busy
        text.add("%s[%llu,\"%s\",%llu,%u,%u,%u,%u]", listed ? "," : "", (unsigned long long)seq,
                 host_span_kind_name(s.kind), (unsigned long long)s.start_us, s.dur_us, s.frame,
                 unsigned(s.on_emu_thread), s.value);
        listed++;
    }
    text.add("]}");
    debug_server_send_line(text.buf.get());
}

void cmd_frame_wall_ring(int id, const char* request) {
    const int n = json_get_int_clamped(request, "n", 20000, 1, int(kFrameStampRing));
    DebugText text(size_t(n + 3) * 64);
    if (!text.ok()) return debug_reply_error(id, "oom");
    const uint64_t total = host_frame_stamp_total();
    const uint64_t oldest = total > kFrameStampRing ? total - kFrameStampRing : 0;
    const uint64_t from = first_of(request, oldest);
    text.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"oldest\":%llu,\"from\":%llu,\"now_us\":%llu,\"stride\":6,\"f\":[",
             id, (unsigned long long)total, (unsigned long long)oldest, (unsigned long long)from,
             (unsigned long long)host_clock_us());
    int listed = 0;
    for (uint64_t seq = from; seq < total && listed < n && text.size - text.pos >= 96; seq++) {
        uint32_t frame = 0, a = 0, b = 0, faults = 0, read_kb = 0;
        uint64_t time_us = 0;
        if (!host_frame_stamp_get(seq, &frame, &time_us, &a, &b, &faults, &read_kb)) continue;
        text.add("%s%u,%llu,%u,%u,%u,%u", listed ? "," : "", frame, (unsigned long long)time_us, a, b, faults, read_kb);
        listed++;
    }
    text.add("]}");
    debug_server_send_line(text.buf.get());
}

// The sampler has no back-end on Linux: the histogram is always empty.
void cmd_host_profile(int id, const char*) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"supported\":%d,\"seq\":%llu,\"image_base\":\"0x%llX\","
                          "\"samples\":0,\"unbinned\":0,\"top\":[],\"modules\":[]}",
                          id, host_sampler_supported(), (unsigned long long)host_sampler_seq(),
                          (unsigned long long)host_sampler_image_base());
}

void cmd_vk_perf(int id, const char* request) {
    DebugText report(49152);
    if (!report.ok()) return debug_reply_error(id, "oom");
    vk_perf_json(report.buf.get(), report.size, json_get_int(request, "count", 60));
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"vk_perf\":%s}", id, report.buf[0] ? report.buf.get() : "[]");
}

void cmd_perf(int id, const char* request) {
    char cadence[512];
    psx_video_telemetry_cadence_json(json_get_int(request, "window_ms", 0), json_get_int(request, "reset", 0), cadence,
                                     sizeof cadence);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,%s}", id, cadence);
}

void cmd_latency(int id, const char* request) {
    char summary[2048];
    latency_ring_summary_json(summary, sizeof summary, json_get_int(request, "window", 240));
    if (!json_get_int(request, "raw", 0)) {
        debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"summary\":%s}", id, summary);
        return;
    }
    DebugText frames(16384);
    if (!frames.ok()) return debug_reply_error(id, "oom");
    latency_ring_dump_json(frames.buf.get(), frames.size, json_get_int(request, "count", 120));
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"summary\":%s,\"frames\":%s}", id, summary, frames.buf.get());
}

// The OpenGL renderer keeps no per-frame timer samples, so there is never anything to aggregate.
void cmd_frame_perf(int id, const char*) {
    debug_reply_error(id, "no frame_perf samples (GL timer queries unavailable, or no GL frames yet)");
}

void cmd_frame_trace(int id, const char* request) {
    int max = json_get_int(request, "max", 240);
    if (max < 0) max = 0;
    char format[16] = "json";
    json_get_str(request, "format", format, sizeof format);
    const bool chrome = std::strcmp(format, "chrome") == 0;
    auto export_trace = chrome ? psx_frame_trace_to_chrome_json : psx_frame_trace_to_json;
    const int length = export_trace(nullptr, 0, max);
    if (length <= 0) return debug_reply_error(id, "frame trace export failed");
    std::unique_ptr<char[]> trace(new (std::nothrow) char[size_t(length) + 1]);
    if (!trace) return debug_reply_error(id, "out of memory");
    export_trace(trace.get(), length + 1, max);
    char escaped_format[40];
    json_escape_string(escaped_format, sizeof escaped_format, format);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"enabled\":%d,\"capacity\":%u,\"count\":%llu,\"dropped\":%llu,"
                          "\"missing\":%llu,\"format\":\"%s\",\"max\":%d,\"trace\":%s}",
                          id, psx_frame_trace_enabled(), psx_frame_trace_capacity(),
                          (unsigned long long)psx_frame_trace_committed(), (unsigned long long)psx_frame_trace_dropped(),
                          (unsigned long long)psx_frame_trace_missing(), escaped_format, max, trace.get());
}

// No OpenXR runtime or loader is built in: the head-mounted display commands say so instead of reporting a session.
void cmd_openxr(int id, const char*) { debug_reply_not_built(id, "OpenXR"); }

}  // namespace

const DebugCommand g_debug_perf_commands[] = {
    {"perf", cmd_perf},
    {"latency", cmd_latency},
    {"frame_perf", cmd_frame_perf},
    {"frame_trace", cmd_frame_trace},
    {"openxr_stats", cmd_openxr},
    {"openxr_views", cmd_openxr},
    {"openxr_control", cmd_openxr},
    {"openxr_input", cmd_openxr},
    {"openxr_hands", cmd_openxr},
    {"vk_perf", cmd_vk_perf},
    {"host_profile", cmd_host_profile},
    {"host_span_ring", cmd_host_span_ring},
    {"frame_wall_ring", cmd_frame_wall_ring},
    {nullptr, nullptr},
};
