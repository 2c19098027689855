// Where guest control flow went wrong and what the devices did: the dispatcher's statistics, the unknown-dispatch
// and segment-miss rings, the call-entry profile and the hardware event ring.
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "debug/debug_json.h"
#include "debug/debug_server_internal.h"
#include "debug/dispatch_rings.h"
#include "debug/event_ring.h"
#include "runtime/exec/dispatch.h"

namespace {

constexpr uint32_t kSummaryMax = 200;

// The newest records a "tail" request can list: as many as asked, no more than were recorded or the ring keeps.
uint64_t tail_count(int tail, uint64_t total, uint64_t ring) {
    uint64_t n = uint64_t(tail);
    if (n > total) n = total;
    return n < ring ? n : ring;
}

void cmd_dispatch_stats(int id, const char*) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"static_hits\":%llu,\"miss_total\":%llu,\"miss_unique\":%u,"
                          "\"segment_miss_total\":%llu,\"segment_miss_unique\":%u}",
                          id, (unsigned long long)g_dispatch_static_hits,
                          (unsigned long long)crash_trace_unknown_seq_get(), crash_trace_unknown_unique(),
                          (unsigned long long)psx_segment_miss_total(), psx_segment_miss_unique());
}

// Nothing feeds the dispatch ring: it always answers empty.
void cmd_dispatch_tail(int id, const char*) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"count\":%d,\"addrs\":[", id,
                          (unsigned long long)crash_trace_dispatch_seq_get(), 0);
    debug_server_send_fmt("]}\n");
}

void cmd_segment_misses(int id, const char* request) {
    DebugText text(512u << 10);
    if (!text.ok()) return debug_reply_error(id, "oom");
    const int tail = json_get_int(request, "tail", 0);
    const uint64_t total = psx_segment_miss_total();
    text.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"unique\":%u,", id, (unsigned long long)total,
             psx_segment_miss_unique());
    if (tail < 1) {
        static uint32_t pcs[kSummaryMax], homes[kSummaryMax], kinds[kSummaryMax];
        static uint64_t counts[kSummaryMax];
        const uint32_t n = psx_segment_miss_summary(pcs, homes, counts, kinds, kSummaryMax);
        text.add("\"summary\":[");
        for (uint32_t i = 0; i < n && text.pos < text.size - 400; i++)
            text.add("%s{\"pc\":\"0x%08X\",\"home\":\"0x%08X\",\"count\":%llu,\"kind\":\"%s\"}", i ? "," : "", pcs[i],
                     homes[i], (unsigned long long)counts[i], psx_segment_miss_kind_name(kinds[i]));
    } else {
        const uint64_t n = tail_count(tail, total, kSegmentMissRing);
        text.add("\"tail\":%llu,\"entries\":[", (unsigned long long)n);
        for (uint64_t seq = total - n; seq < total && text.pos < text.size - 400; seq++) {
            SegmentMissRecord r;
            psx_segment_miss_get(&r, uint32_t(seq));
            text.add("%s{\"seq\":%llu,\"pc\":\"0x%08X\",\"home\":\"0x%08X\",\"ra\":\"0x%08X\",\"sp\":\"0x%08X\","
                     "\"frame\":%u,\"kind\":\"%s\"}",
                     seq == total - n ? "" : ",", (unsigned long long)r.seq, r.pc, r.home, r.ra, r.sp, r.frame,
                     psx_segment_miss_kind_name(r.kind));
        }
    }
    text.add("]}\n");
    debug_server_send_line(text.buf.get());
}

void cmd_unknown_dispatch_log(int id, const char* request) {
    DebugText text(2u << 20);
    if (!text.ok()) return debug_reply_error(id, "oom");
    const int tail = json_get_int(request, "tail", 0);
    const uint64_t total = crash_trace_unknown_seq_get();
    text.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"unique\":%u,", id, (unsigned long long)total,
             crash_trace_unknown_unique());
    if (tail < 1) {
        // The summary spends the counts it reports and re-counts the table from the ring.
        static uint32_t phys[kSummaryMax];
        static uint64_t counts[kSummaryMax];
        const uint32_t n = unknown_dispatch_summary(phys, counts, kSummaryMax);
        text.add("\"summary\":[");
        for (uint32_t i = 0; i < n; i++)
            text.add("%s{\"phys\":\"0x%08X\",\"count\":%llu}", i ? "," : "", phys[i], (unsigned long long)counts[i]);
    } else {
        const uint64_t n = tail_count(tail, total, kUnknownDispatchRing);
        text.add("\"tail\":%llu,\"entries\":[", (unsigned long long)n);
        for (uint64_t seq = total - n; seq < total && text.pos < text.size - 400; seq++) {
            UnknownDispatchRecord r;
            crash_trace_unknown_get(&r, uint32_t(seq));
            text.add("%s{\"seq\":%llu,\"addr\":\"0x%08X\",\"phys\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\","
                     "\"a1\":\"0x%08X\",\"frame\":%u}",
                     seq == total - n ? "" : ",", (unsigned long long)r.seq, r.addr, r.phys, r.ra, r.a0, r.a1,
                     r.frame);
        }
    }
    text.add("]}\n");
    debug_server_send_line(text.buf.get());
}

void cmd_ce_profile(int id, const char*) {
    DebugText profile(49152);
    if (!profile.ok()) return debug_reply_error(id, "oom");
    ce_profile_json(profile.buf.get(), int(profile.size));
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"ce\":%s}", id, profile.buf.get());
}

void cmd_event_ring_dump(int id, const char* request) {
    char path[256];
    if (!json_get_str(request, "path", path, sizeof path) || !path[0]) std::snprintf(path, sizeof path, "event_ring.json");
    const int entries = event_ring_dump_file(path);
    if (entries < 0) return debug_reply_error(id, "event_ring file open failed");
    char escaped[600];
    json_escape_string(escaped, sizeof escaped, path);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"file\":\"%s\",\"entries\":%d}", id, escaped, entries);
}

void cmd_event_ring_tail(int id, const char* request) {
    int n = json_get_int(request, "n", 64);
    if (n < 1) n = 1;
    if (n > 4000) n = 4000;
    DebugText ring(size_t(n + 2) * 256);
    if (!ring.ok()) return debug_reply_error(id, "alloc failed");
    event_ring_dump_json(ring.buf.get(), int(ring.size), n);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"ring\":%s}", id, ring.buf.get());
}

void cmd_event_ring_clear(int id, const char*) {
    event_ring_clear();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"cleared\":true}", id);
}

}  // namespace

const DebugCommand g_debug_dispatch_commands[] = {
    {"dispatch_stats", cmd_dispatch_stats},
    {"dispatch_tail", cmd_dispatch_tail},
    {"segment_misses", cmd_segment_misses},
    {"unknown_dispatch_log", cmd_unknown_dispatch_log},
    {"ce_profile", cmd_ce_profile},
    {"event_ring_dump", cmd_event_ring_dump},
    {"event_ring_tail", cmd_event_ring_tail},
    {"event_ring_clear", cmd_event_ring_clear},
    {nullptr, nullptr},
};
