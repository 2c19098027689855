// Where host time went: the host span ring, the per-frame wall-clock stamps, the host sampler's histogram and the
// Vulkan renderer's per-frame timings.
#include <cstdint>

#include "debug/debug_json.h"
#include "debug/debug_server_internal.h"
#include "debug/host_span_ring.h"
#include "render/gpu_vk_renderer.h"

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

}  // namespace

const DebugCommand g_debug_perf_commands[] = {
    {"vk_perf", cmd_vk_perf},
    {"host_profile", cmd_host_profile},
    {"host_span_ring", cmd_host_span_ring},
    {"frame_wall_ring", cmd_frame_wall_ring},
    {nullptr, nullptr},
};
