// Thin commands that switch runtime mechanisms and report their statistics: data shards, the vsync-query shortcut, the
// warm CD route, idle skipping, the lockstep divergence recorder, the kernel-bless cache, text translation, mod commands and counters, launch timings
// resident data packs and the netplay session.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "debug/debug_json.h"
#include "debug/debug_server_internal.h"
#include "config/game_options.h"
#include "hw/cdrom/cdrom.h"
#include "mods/mod_launch_timing.h"
#include "mods/mod_plugin_services.h"
#include "mods/resident_pack.h"
#include "mods/mod_runtime.h"
#include "mods/text_xlate.h"
#include "net/psx_netplay.h"
#include "runtime/exec/data_shards.h"
#include "runtime/exec/dirty_ram.h"
#include "runtime/exec/idle_skip.h"
#include "runtime/load_accel.h"
#include "runtime/exec/ls_shadow.h"
#include "runtime/not_available.h"

namespace {

// Switches take 0 and 1; anything else (the default -1 included) leaves them as they are.
bool switch_value(const char* request, const char* key, int* value) {
    *value = json_get_int(request, key, -1);
    return *value == 0 || *value == 1;
}

void cmd_data_shards(int id, const char* request) {
    int v;
    if (switch_value(request, "enable", &v)) ds_set_enabled(v);
    char text[1024];
    ds_stats_json(text, sizeof text);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,%s}", id, text);
}

void cmd_vsync_query_hle(int id, const char* request) {
    int v;
    if (switch_value(request, "enable", &v)) psx_vsync_query_hle_set_enabled(v);
    if (switch_value(request, "horizon", &v)) psx_vsync_query_hle_set_horizon_enabled(v);
    if (switch_value(request, "extra", &v)) psx_vsync_query_hle_set_extra_horizon_enabled(v);
    char text[512];
    psx_vsync_query_hle_stats_json(text, sizeof text);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,%s}", id, text);
}

void cmd_warm_cd_route(int id, const char* request) {
    int v;
    if (switch_value(request, "enable", &v)) cdrom_warm_route_set_enabled(v);
    char text[512];
    cdrom_warm_route_stats_json(text, int(sizeof text));
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,%s}\n", id, text);
}

// Runs a command a mod plugin registered; its reply text is escaped into the answer.
void cmd_mod_cmd(int id, const char* request) {
    char name[64] = "", args[1024] = "";
    if (!json_get_str(request, "name", name, sizeof name)) return debug_reply_error(id, "name required");
    json_get_str(request, "args", args, sizeof args);
    char reply[1024] = "";
    const int result = psx_mod_run_command(name, args, reply, int(sizeof reply));
    if (result == -1) return debug_reply_error(id, "unknown mod command");
    std::string escaped;
    for (const char* c = reply; *c && escaped.size() <= 2044; c++) {
        if (*c == '"' || *c == '\\') escaped += '\\';
        if (*c == '\n') escaped += "\\n";
        else if (static_cast<unsigned char>(*c) >= 0x20) escaped += *c;
    }
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"result\":%d,\"reply\":\"%s\"}\n", id, result, escaped.c_str());
}

void cmd_host_launch_timings(int id, const char* request) {
    using namespace VexlanV4;
    int count = json_get_int(request, "count", 256);
    count = count < 1 ? 1 : count > 256 ? 256 : count;
    std::vector<HostLaunchTimingRecord> records(static_cast<size_t>(count));
    uint64_t total = 0, overwritten = 0;
    const uint32_t n = host_launch_timing_snapshot(records.data(), uint32_t(count), &total, &overwritten);
    DebugText text(size_t(n) * 1536 + 512);
    if (!text.ok()) return debug_reply_error(id, "alloc failed");
    text.add("{\"id\":%d,\"ok\":true,\"clock\":\"steady_us\",\"nested_durations_overlap\":true,\"capacity\":256,"
             "\"total\":%llu,\"overwritten\":%llu,\"entries\":[",
             id, (unsigned long long)total, (unsigned long long)overwritten);
    for (uint32_t i = 0; i < n; i++) {
        const HostLaunchTimingRecord& r = records[i];
        char package[385], feature[385];
        json_escape_string(package, sizeof package, r.package);
        json_escape_string(feature, sizeof feature, r.feature);
        text.add("%s{\"seq\":%llu,\"scope_id\":%llu,\"parent_id\":%llu,\"stage\":\"%s\",\"start_us\":%llu,"
                 "\"duration_us\":%llu,\"ok\":%u,\"package\":\"%s\",\"feature\":\"%s\",\"labels_truncated\":%u}",
                 i ? "," : "", (unsigned long long)r.seq, (unsigned long long)r.scope_id,
                 (unsigned long long)r.parent_id, host_launch_timing_stage_name(r.stage),
                 (unsigned long long)r.start_us, (unsigned long long)r.duration_us, r.ok, package, feature,
                 r.labels_truncated);
    }
    text.add("]}");
    debug_server_send_line(text.buf.get());
}

// The resident packs' state; the buffer grows until the list fits.
void cmd_resident_status(int id, const char*) {
    for (const uint32_t size : {4096u, 16384u, 65536u, 262144u, 1048576u, 4194304u}) {
        DebugText text(size);
        if (!text.ok()) return debug_reply_error(id, "alloc failed");
        if (!psx_resident_status_json(text.buf.get(), size)) continue;
        return (void)debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"packs\":%s}", id, text.buf.get());
    }
    debug_reply_error(id, "resident status too large");
}

// The newest resident events of a frame range; the module's object is spliced in after "ok".
void cmd_resident_events(int id, const char* request) {
    const int lo = json_get_int(request, "frame_lo", 0), hi = json_get_int(request, "frame_hi", -1);
    const int count = json_get_int(request, "count", 4096);
    if (count <= 0) return debug_reply_error(id, "count must be positive");
    for (const uint32_t size : {65536u, 262144u, 1048576u, 4194304u, 16777216u}) {
        DebugText text(size);
        if (!text.ok()) return debug_reply_error(id, "alloc failed");
        if (!psx_resident_events_json(text.buf.get(), int(size), uint64_t(lo < 0 ? 0 : lo),
                                      hi < 0 ? ~uint64_t(0) : uint64_t(hi), uint32_t(count)))
            continue;
        return (void)debug_server_send_fmt("{\"id\":%d,\"ok\":true,%s", id, text.buf.get() + 1);
    }
    debug_reply_error(id, "resident events too large");
}

void cmd_idle_skip(int id, const char* request) {
    const int enable = json_get_int(request, "enable", -1);
    if (enable == 0 || enable == 1) g_idle_skip_enabled = enable;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"enabled\":%d,\"skips\":%llu,\"cycles_skipped\":%llu,"
                          "\"last_pc\":\"0x%08X\",\"last_quantum\":%u}",
                          id, int(g_idle_skip_enabled), (unsigned long long)g_idle_skip_count,
                          (unsigned long long)g_idle_skip_cycles, g_idle_skip_last_pc, g_idle_skip_last_quantum);
}

void cmd_kernel_bless(int id, const char*) {
    PsxKernelBlessStats s = {};
    psx_kernel_bless_stats(&s);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"entries\":%llu,\"clean\":%llu,\"mismatch\":%llu,"
                          "\"native_hits\":%llu,\"verifies\":%llu,\"invalidations\":%llu,\"patch_ranges\":%llu,"
                          "\"patch_skips\":%llu}",
                          id, (unsigned long long)s.bodies, (unsigned long long)s.verified,
                          (unsigned long long)s.mismatched, (unsigned long long)s.native_hits,
                          (unsigned long long)s.verifies, (unsigned long long)s.invalidations,
                          (unsigned long long)s.patch_ranges, (unsigned long long)s.patch_skips);
}

// The features that were asked for but are not in this build, in the order first asked for.
void cmd_not_available(int id, const char*) {
    std::string list;
    for (size_t i = 0; const char* name = psx_not_available_name(i); i++) {
        char escaped[256];
        json_escape_string(escaped, sizeof escaped, name);
        list += i ? ",\"" : "\"";
        list += escaped;
        list += '"';
    }
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"features\":[%s]}", id, list.c_str());
}

// The translation module's figures, captured strings, glyph labels and VRAM patches, or a reload of its tables.
void cmd_xlate(int id, const char* request) {
    char sub[32] = "stats";
    json_get_str(request, "sub", sub, sizeof sub);
    static std::vector<char> buffer(1048576);
    const int n = text_xlate_debug_json(sub, buffer.data(), int(buffer.size()));
    const std::string value(buffer.data(), n > 0 ? size_t(n) : 0);
    debug_server_send_line(("{\"id\":" + std::to_string(id) + ",\"ok\":true,\"xlate\":" + value + "}").c_str());
}

void cmd_game_options(int id, const char*) {
    char text[3072];
    const int n = game_options_debug_json(text, int(sizeof text));
    // A state longer than the buffer would arrive cut: the figures are not given rather than given broken.
    if (n < 0 || size_t(n) >= sizeof text) return debug_reply_error(id, "game options state too large");
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"go\":%s}", id, text);
}

// Names are copied without control characters, quotation marks and backslashes, at most 94 characters.
void cmd_mod_counters(int id, const char*) {
    constexpr int kMax = 128;
    const char* names[kMax];
    uint64_t counts[kMax], last_frames[kMax], overflow = 0;
    const int n = psx_mod_counters_snapshot(names, counts, last_frames, kMax, &overflow);
    DebugText text(size_t(n > 0 ? n : 0) * 160 + 256);
    if (!text.ok()) return debug_reply_error(id, "alloc failed");
    text.add("{\"id\":%d,\"ok\":true,\"frame\":%llu,\"counters\":[", id, (unsigned long long)s_frame_count);
    for (int i = 0; i < n && i < kMax; i++) {
        char name[95];
        size_t len = 0;
        for (const char* c = names[i] ? names[i] : ""; *c && len < sizeof name - 1; c++)
            if (static_cast<unsigned char>(*c) >= 0x20 && *c != '"' && *c != '\\') name[len++] = *c;
        name[len] = '\0';
        text.add("%s{\"name\":\"%s\",\"count\":%llu,\"last_frame\":%llu}", i ? "," : "", name,
                 (unsigned long long)counts[i], (unsigned long long)last_frames[i]);
    }
    text.add("],\"overflow\":%llu}", (unsigned long long)overflow);
    debug_server_send_line(text.buf.get());
}

// The lockstep divergence recorder: "record_only" switches recording without replays, "lo" and "hi" together
// re-arm the frame window (and forget the last report); the reply is the report either way.
void lockstep_reply(int id, const char* request, const char* name, void (*set_record_only)(int32_t),
                    void (*set_window)(uint32_t, uint32_t), int32_t (*json)(char*, size_t), size_t size) {
    const int record_only = json_get_int(request, "record_only", -1);
    const int lo = json_get_int(request, "lo", -1), hi = json_get_int(request, "hi", -1);
    if (record_only >= 0) set_record_only(record_only);
    if (lo >= 0 && hi >= 0) set_window((uint32_t)lo, (uint32_t)hi);
    DebugText text(size + 64);
    if (!text.ok()) return debug_reply_error(id, "alloc failed");
    text.add("{\"id\":%d,\"ok\":true,\"%s\":", id, name);
    text.pos += (size_t)json(text.buf.get() + text.pos, size);
    text.add("}");
    debug_server_send_line(text.buf.get());
}

void cmd_lockstep(int id, const char* request) {
    lockstep_reply(id, request, "lockstep", ls_set_record_only, ls_set_window, ls_get_diverge_json, 4096);
}

void cmd_lockstep_func(int id, const char* request) {
    lockstep_reply(id, request, "lockstep_func", ls_func_set_record_only, ls_func_set_window, ls_get_func_json, 8192);
}

// Names reach the reply only as printable characters without quotation marks or backslashes.
void keep_printable(char* text) {
    size_t out = 0;
    for (size_t i = 0; text[i]; i++) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') text[out++] = text[i];
    }
    text[out] = '\0';
}

void cmd_netplay_status(int id, const char*) {
    char arch[32] = "", stall[64] = "";
    int32_t max_players = 0, players = 0, tick = 0, remote_lead = 0;
    int32_t desync_tick = 0, local_hash = 0, remote_hash = 0;
    uint32_t core_tick = 0, core_local = 0, core_peer = 0;
    psx_netplay_diag_snapshot(arch, sizeof arch, &max_players, &players);
    psx_netplay_admit_wait_info(stall, sizeof stall, &tick, &remote_lead);
    const int32_t desync = psx_netplay_input_desync(&desync_tick, &local_hash, &remote_hash);
    const int32_t core_desync = psx_netplay_core_desync(&core_tick, &core_local, &core_peer);
    keep_printable(arch);
    keep_printable(stall);
    char text[1024];
    std::snprintf(text, sizeof text,
                  "{\"id\":%d,\"ok\":true,\"active\":%d,\"host\":%d,\"rollback\":%d,\"architecture\":\"%s\","
                  "\"max_players\":%d,\"players\":%d,\"tick\":%u,\"resolved_through\":%u,\"stall\":\"%s\","
                  "\"remote_lead\":%d,\"desync\":%d,\"desync_tick\":%u,\"local_hash\":%u,\"remote_hash\":%u,"
                  "\"core_desync\":%d,\"core_mismatch_ticks\":%u,\"core_desync_tick\":%u,\"core_local_hash\":%u,"
                  "\"core_peer_hash\":%u}",
                  id, psx_netplay_active(), psx_netplay_is_host(), psx_netplay_rollback_mode(), arch, max_players,
                  players, uint32_t(tick), psx_netplay_resolved_through(), stall, remote_lead, desync,
                  uint32_t(desync_tick), uint32_t(local_hash), uint32_t(remote_hash), core_desync,
                  uint32_t(psx_netplay_core_mismatch_ticks()), core_tick, core_local, core_peer);
    debug_server_send_line(text);
}

}  // namespace

const DebugCommand g_debug_runtime_commands[] = {
    {"data_shards", cmd_data_shards},
    {"vsync_query_hle", cmd_vsync_query_hle},
    {"warm_cd_route", cmd_warm_cd_route},
    {"mod_cmd", cmd_mod_cmd},
    {"host_launch_timings", cmd_host_launch_timings},
    {"resident_status", cmd_resident_status},
    {"resident_events", cmd_resident_events},
    {"game_options", cmd_game_options},
    {"mod_counters", cmd_mod_counters},
    {"idle_skip", cmd_idle_skip},
    {"kernel_bless", cmd_kernel_bless},
    {"lockstep", cmd_lockstep},
    {"lockstep_func", cmd_lockstep_func},
    {"netplay_status", cmd_netplay_status},
    {"not_available", cmd_not_available},
    {"xlate", cmd_xlate},
    {nullptr, nullptr},
};
