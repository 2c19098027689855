// The parity and device traces: arm, reset and dump them. Each reply ends in its own newline.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>

#include "debug/debug_json.h"
#include "debug/debug_server_internal.h"
#include "debug/parity_trace.h"

namespace {

constexpr size_t kDumpBytes = 12u << 20;

void cmd_parity_ctl(int id, const char* request) {
    if (json_get_int(request, "reset", 0)) parity_trace_reset();
    const int arm = json_get_int(request, "arm", -1);
    if (arm == 0 || arm == 1) parity_trace_arm(arm);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed\":%d,\"frozen\":%d,\"total\":%llu}\n", id,
                          parity_trace_is_armed(), parity_trace_is_frozen(), (unsigned long long)parity_trace_total());
}

void cmd_devtrace_ctl(int id, const char* request) {
    if (json_get_int(request, "reset", 0)) device_trace_reset();
    const int arm = json_get_int(request, "arm", -1);
    if (arm == 0 || arm == 1) device_trace_arm(arm);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed\":%d,\"total\":%llu}\n", id, device_trace_is_armed(),
                          (unsigned long long)device_trace_total());
}

// Two records of a dispatch run: same saved pc, state and watched words.
bool same_dispatch(const ParityTraceRecord& a, const ParityTraceRecord& b) {
    if (a.kind != PARITY_DISPATCH || b.kind != PARITY_DISPATCH || a.epc != b.epc || a.state != b.state) return false;
    for (int i = 0; i < kParityWatchSlots; i++)
        if (a.w[i] != b.w[i]) return false;
    return true;
}

void cmd_parity_dump(int id, const char* request) {
    const int count = json_get_int_clamped(request, "count", int(kParityRing), 1, int(kParityRing));
    const bool transitions = json_get_int(request, "transitions", 0) != 0;
    std::unique_ptr<ParityTraceRecord[]> records(new (std::nothrow) ParityTraceRecord[size_t(count)]);
    DebugText text(kDumpBytes);
    if (!records || !text.ok()) return debug_reply_error(id, "oom");
    const uint32_t n = parity_trace_get(records.get(), uint32_t(count));
    text.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"armed\":%d,\"frozen\":%d,\"count\":%u,\"entries\":[", id,
             (unsigned long long)parity_trace_total(), parity_trace_is_armed(), parity_trace_is_frozen(), n);
    uint32_t emitted = 0, reps = 0;
    for (uint32_t i = 0; i < n && text.pos <= kDumpBytes - 2048; i++) {
        const ParityTraceRecord& r = records[i];
        reps++;
        if (transitions && i + 1 < n && same_dispatch(r, records[i + 1])) continue;  // the run goes on
        text.add("%s{\"seq\":%llu,\"frame\":%u,\"cycle\":%llu,\"reps\":%u,\"kind\":\"%s\",\"cur_tcb\":\"0x%08X\","
                 "\"pc\":\"0x%08X\",\"ra\":\"0x%08X\",\"sp\":\"0x%08X\",\"epc\":\"0x%08X\",\"state\":\"0x%08X\","
                 "\"target\":\"0x%08X\",\"w\":[\"0x%08X\",\"0x%08X\",\"0x%08X\",\"0x%08X\",\"0x%08X\",\"0x%08X\"],"
                 "\"wwpc\":[\"0x%08X\",\"0x%08X\",\"0x%08X\",\"0x%08X\",\"0x%08X\",\"0x%08X\"],"
                 "\"wwcy\":[%llu,%llu,%llu,%llu,%llu,%llu],\"wwf\":[%u,%u,%u,%u,%u,%u],"
                 "\"wwt\":[\"0x%08X\",\"0x%08X\",\"0x%08X\",\"0x%08X\",\"0x%08X\",\"0x%08X\"]}",
                 emitted ? "," : "", (unsigned long long)r.seq, r.frame, (unsigned long long)r.cycle, reps,
                 parity_kind_str(r.kind), r.cur_tcb, r.pc, r.ra, r.sp, r.epc, r.state, r.target, r.w[0], r.w[1],
                 r.w[2], r.w[3], r.w[4], r.w[5], r.wwpc[0], r.wwpc[1], r.wwpc[2], r.wwpc[3], r.wwpc[4], r.wwpc[5],
                 (unsigned long long)r.wwcy[0], (unsigned long long)r.wwcy[1], (unsigned long long)r.wwcy[2],
                 (unsigned long long)r.wwcy[3], (unsigned long long)r.wwcy[4], (unsigned long long)r.wwcy[5],
                 r.wwf[0], r.wwf[1], r.wwf[2], r.wwf[3], r.wwf[4], r.wwf[5], r.wwt[0], r.wwt[1], r.wwt[2], r.wwt[3],
                 r.wwt[4], r.wwt[5]);
        emitted++;
        reps = 0;
    }
    text.add("],\"emitted\":%u}\n", emitted);
    debug_server_send_line(text.buf.get());
}

void cmd_devtrace_dump(int id, const char* request) {
    const int count = json_get_int_clamped(request, "count", 65536, 1, int(kDeviceTraceRing));
    const uint64_t cyc_lo = debug_u64_arg(request, "cyc_lo", 0), cyc_hi = debug_u64_arg(request, "cyc_hi", ~0ull);
    const int src = json_get_int(request, "src", -1);
    std::unique_ptr<DeviceTraceRecord[]> records(new (std::nothrow) DeviceTraceRecord[size_t(count)]);
    DebugText text(kDumpBytes);
    if (!records || !text.ok()) return debug_reply_error(id, "oom");
    const uint32_t n = device_trace_get(records.get(), uint32_t(count));
    text.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"armed\":%d,\"count\":%u,\"events\":[", id,
             (unsigned long long)device_trace_total(), device_trace_is_armed(), n);
    uint32_t emitted = 0;
    for (uint32_t i = 0; i < n && text.pos <= 0xBFFF00u; i++) {
        const DeviceTraceRecord& r = records[i];
        if (r.cycle < cyc_lo || r.cycle >= cyc_hi || (src >= 0 && r.source != uint32_t(src))) continue;
        text.add("%s{\"seq\":%llu,\"cycle\":%llu,\"frame\":%u,\"srcn\":%u,\"src\":\"%s\",\"detail\":%u}",
                 emitted ? "," : "", (unsigned long long)r.seq, (unsigned long long)r.cycle, r.frame, r.source,
                 device_source_str(r.source), r.detail);
        emitted++;
    }
    text.add("],\"emitted\":%u}\n", emitted);
    debug_server_send_line(text.buf.get());
}

}  // namespace

const DebugCommand g_debug_trace_commands[] = {
    {"parity_dump", cmd_parity_dump},
    {"parity_ctl", cmd_parity_ctl},
    {"devtrace_dump", cmd_devtrace_dump},
    {"devtrace_ctl", cmd_devtrace_ctl},
    {nullptr, nullptr},
};
