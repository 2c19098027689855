// Where the emulation thread spends its time: the phase sampler's seconds and hot addresses, the guest cycle profile
// aggregated by address, the starvation ring, and the host stack profile.

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "debug/debug_json.h"
#include "debug/debug_server_internal.h"
#include "debug/phase_sampler.h"
#include "host/mods/mod_interface.h"
#include "runtime/guest_cycle_profile.h"
#include "runtime/psx_cycles.h"

namespace {

constexpr uint32_t kGcpSlots = 16384;
constexpr uint32_t kGcpProbes = 64;

void cmd_phase_profile(int id, const char* request) {
    char text[1024];
    phase_profile_json(text, sizeof text, json_get_int(request, "window", 10), phase_sampler_now_second());
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,%s}", id, text);
}

void cmd_phase_hot(int id, const char* request) {
    char set[16] = "native";
    json_get_str(request, "set", set, sizeof set);
    char text[4096];
    phase_hot_json(text, sizeof text, set, json_get_int(request, "top", 20));
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,%s}", id, text);
}
void cmd_stack_profile(int id, const char*) {
    DebugText sp(24576);
    if (!sp.ok()) return debug_reply_error(id, "oom");
    stack_profile_json(sp.buf.get(), sp.size);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"sp\":%s}", id, sp.buf.get());
}

uint32_t key_value(const GuestCycleSample& s, char key) {
    switch (key) {
    case 'b': return s.block;
    case 'r': return s.ra;
    case 'n': return s.native;
    case 'd': return s.disp;
    default: return s.fn;
    }
}

void cmd_gcp_ring(int id, const char* request) {
    const int frame_lo_arg = json_get_int(request, "frame_lo", 0);
    const uint32_t frame_lo = frame_lo_arg < 0 ? 0u : uint32_t(frame_lo_arg);
    const uint32_t frame_hi = uint32_t(json_get_int(request, "frame_hi", -1));  // -1: no upper bound
    const uint64_t total = guest_cycle_profile_total(), oldest = guest_cycle_profile_oldest();
    GuestCycleSample first = {}, last = {};
    const bool held = total > oldest && guest_cycle_profile_get(oldest, &first) && guest_cycle_profile_get(total - 1, &last);
    char header[384];
    std::snprintf(header, sizeof header,
                  "\"id\":%d,\"ok\":true,\"period\":%u,\"total\":%llu,\"capacity\":%u,\"oldest_frame\":%u,"
                  "\"newest_frame\":%u,\"oldest_cycle\":%llu,\"newest_cycle\":%llu",
                  id, guest_cycle_profile_period(), (unsigned long long)total, guest_cycle_profile_capacity(),
                  held ? first.frame : 0u, held ? last.frame : 0u, (unsigned long long)(held ? first.cycle : 0),
                  (unsigned long long)(held ? last.cycle : 0));
    char path[512], key[16];
    if (json_get_str(request, "path", path, sizeof path) && path[0]) {
        uint64_t rows = 0, weight = 0;
        if (!guest_cycle_profile_write_csv(path, frame_lo, frame_hi, &rows, &weight))
            return debug_reply_error(id, "cannot open path");
        debug_server_send_fmt("{%s,\"rows\":%llu,\"weight\":%llu}", header, (unsigned long long)rows,
                              (unsigned long long)weight);
        return;
    }
    if (!json_get_str(request, "key", key, sizeof key) || !key[0]) {
        debug_server_send_fmt("{%s}", header);
        return;
    }
    const int top = json_get_int_clamped(request, "top", 32, 1, 256);
    std::unique_ptr<uint32_t[]> addrs(new (std::nothrow) uint32_t[kGcpSlots]());
    std::unique_ptr<uint64_t[]> weights(new (std::nothrow) uint64_t[kGcpSlots]());
    std::unique_ptr<bool[]> used(new (std::nothrow) bool[kGcpSlots]());
    DebugText text(size_t(top) * 96 + 1024);
    if (!addrs || !weights || !used || !text.ok()) return debug_reply_error(id, "oom");
    uint64_t rows = 0, weight_total = 0, drops = 0;
    for (uint64_t seq = oldest; seq < total; seq++) {
        GuestCycleSample s;
        if (!guest_cycle_profile_get(seq, &s) || s.frame < frame_lo || s.frame > frame_hi) continue;
        rows++;
        weight_total += s.weight;
        const uint32_t value = key_value(s, key[0]);
        uint32_t slot = ((value / 4) * 0x9E3779B1u) % kGcpSlots;
        bool placed = false;
        for (uint32_t probe = 0; probe < kGcpProbes && !placed; probe++, slot = (slot + 1) % kGcpSlots) {
            if (used[slot] && addrs[slot] != value) continue;
            used[slot] = true;
            addrs[slot] = value;
            weights[slot] += s.weight;
            placed = true;
        }
        if (!placed) drops += s.weight;
    }
    char escaped[40];
    json_escape_string(escaped, sizeof escaped, key);
    text.add("{%s,\"key\":\"%s\",\"rows\":%llu,\"weight\":%llu,\"drops\":%llu,\"top\":[", header, escaped,
             (unsigned long long)rows, (unsigned long long)weight_total, (unsigned long long)drops);
    for (int n = 0; n < top; n++) {
        uint32_t best = kGcpSlots;
        for (uint32_t slot = 0; slot < kGcpSlots; slot++)
            if (used[slot] && (best == kGcpSlots || weights[slot] > weights[best])) best = slot;
        if (best == kGcpSlots) break;
        text.add("%s{\"addr\":\"0x%08X\",\"weight\":%llu,\"share\":%.4f}", n ? "," : "", addrs[best],
                 (unsigned long long)weights[best], weight_total ? double(weights[best]) / double(weight_total) : 0.0);
        used[best] = false;
    }
    text.add("]}");
    debug_server_send_line(text.buf.get());
}

// The ring keeps a cycle, a pc and a tag per record; it stays empty in this build.
void cmd_starv_ring(int id, const char* request) {
    const int count = json_get_int_clamped(request, "count", 128, 1, 2048);
    const int kind = json_get_int(request, "kind", -1);
    const uint32_t total = starvation_ring_total();
    DebugText text(size_t(count + 2) * 160);
    if (!text.ok()) return debug_reply_error(id, "oom");
    std::unique_ptr<uint32_t[]> found(new (std::nothrow) uint32_t[size_t(count)]);
    if (!found) return debug_reply_error(id, "oom");
    int returned = 0;
    for (uint32_t seq = total; seq > 0 && returned < count; seq--) {
        StarvationRingEntry e;
        if (!starvation_ring_get(seq - 1, &e)) break;
        if (kind < 0 || (e.tag & 0xFF) == uint32_t(kind)) found[returned++] = seq - 1;
    }
    text.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"returned\":%d,\"entries\":[", id, (unsigned long long)total,
             returned);
    for (int i = returned - 1; i >= 0 && text.size - text.pos >= 192; i--) {
        StarvationRingEntry e = {};
        starvation_ring_get(found[i], &e);
        text.add("%s{\"seq\":%u,\"kind\":%u,\"cyc\":%llu,\"func\":\"0x%08X\"}", i == returned - 1 ? "" : ",",
                 found[i], e.tag, (unsigned long long)e.cycle, e.pc);
    }
    text.add("]}");
    debug_server_send_line(text.buf.get());
}

}  // namespace

const DebugCommand g_debug_profile_commands[] = {
    {"phase_profile", cmd_phase_profile},
    {"starv_ring", cmd_starv_ring},
    {"phase_hot", cmd_phase_hot},
    {"gcp_ring", cmd_gcp_ring},
    {"stack_profile", cmd_stack_profile},
    {nullptr, nullptr},
};
