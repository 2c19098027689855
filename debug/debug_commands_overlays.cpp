// The overlay commands: what the overlay loader holds (regions, candidates, the native-call ring, the shadow
// comparison), its switches (native execution, shadow diff, interrupt suppression, the block list), the overlay capture
// and compiler, the registered function overrides, the menu overlays, and a dump of the RAM pages written since boot.
// The loader has no per-address candidate listing and no continuation probe: those requests say so.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/crc32.h"
#include "debug/debug_json.h"
#include "debug/debug_server_internal.h"
#include "host/host_menus.h"
#include "host/psx_rewind.h"
#include "runtime/bus/interrupts.h"
#include "runtime/bus/memory.h"
#include "runtime/exec/dirty_ram.h"
#include "runtime/exec/func_override.h"
#include "runtime/exec/psx_gen_gate.h"
#include "runtime/overlays/autocompile.h"
#include "runtime/overlays/code_provider.h"
#include "runtime/overlays/overlay_capture.h"
#include "runtime/overlays/overlay_loader.h"
#include "runtime/psx_cycles.h"

namespace {

const char* tf(int v) { return v ? "true" : "false"; }

// A loader's JSON text, written into a buffer of the given size, as the value of one reply member.
void reply_loader_text(int id, const char* member, size_t size, int32_t (*writer)(char*, int32_t)) {
    DebugText text(size);
    if (!text.ok()) return debug_reply_error(id, "oom");
    writer(text.buf.get(), int32_t(size));
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"%s\":%s}", id, member, text.buf[0] ? text.buf.get() : "null");
}

void cmd_overlay_rescan(int id, const char*) {
    overlay_loader_rescan();
    debug_reply_ok(id);
}

void cmd_autocompile_run(int id, const char*) {
    const PSXCodeProvider* provider = code_provider_active();
    const int started = provider && provider->request ? provider->request() : 0;
    char name[128];
    json_escape_string(name, sizeof name, provider && provider->name ? provider->name : "");
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"started\":%d,\"backend\":\"%s\"}", id, started, name);
}

void cmd_overlay_capture_dump(int id, const char*) {
    overlay_capture_write_json();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"capture_entries\":%u}", id, overlay_capture_count());
}

// A loader switch set from the command's name and reported under its key.
void set_switch(int id, void (*set)(int32_t), int on, const char* key) {
    set(on);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"%s\":%d}", id, key, on);
}

void cmd_overlay_native_on(int id, const char*) { set_switch(id, overlay_loader_set_native_exec, 1, "native_exec"); }
void cmd_overlay_native_off(int id, const char*) { set_switch(id, overlay_loader_set_native_exec, 0, "native_exec"); }
void cmd_overlay_diff_on(int id, const char*) { set_switch(id, overlay_loader_set_diff_mode, 1, "diff_mode"); }
void cmd_overlay_diff_off(int id, const char*) { set_switch(id, overlay_loader_set_diff_mode, 0, "diff_mode"); }

void cmd_overlay_irq_suppress_on(int id, const char*) {
    overlay_loader_set_irq_suppress(1, 0);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"irq_suppress\":1}", id);
}

void cmd_overlay_irq_suppress_off(int id, const char*) {
    int32_t flag = 0, rate = 0;
    uint64_t suppressed = 0;
    overlay_loader_get_irq_suppress(&flag, &rate, &suppressed);
    overlay_loader_set_irq_suppress(0, 0);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"irq_suppress\":0,\"was_suppressed\":%llu}", id,
                          (unsigned long long)suppressed);
}

void cmd_overlay_irq_ratelimit(int id, const char* request) {
    int n = json_get_int(request, "n", 1);
    if (n <= 0) n = 1;
    overlay_loader_set_irq_suppress(1, n);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"irq_suppress\":1,\"ratelimit\":%d}", id, n);
}

void cmd_overlay_native_event_granularity(int id, const char* request) {
    char mode[32];
    if (!json_get_str(request, "mode", mode, sizeof mode)) return debug_reply_error(id, "missing mode (conservative|normal)");
    g_event_step_conservative = std::strcmp(mode, "conservative") == 0;
    psx_gen_gate_refresh();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"event_granularity\":\"%s\"}", id,
                          g_event_step_conservative ? "conservative" : "normal");
}

void cmd_overlay_static_entries(int id, const char*) {
    debug_reply_error(id, "no static overlay dispatcher linked (GAME_OVERLAY_STATIC_C unset)");
}

void cmd_overlay_shadow_dump(int id, const char*) { reply_loader_text(id, "shadow", 262144, overlay_loader_dump_shadow); }

void cmd_overlay_shadow_detail(int id, const char*) {
    reply_loader_text(id, "detail", 8192, overlay_loader_dump_shadow_detail);
}

void cmd_overlay_fp_dump(int id, const char* request) {
    char path[512];
    if (!json_get_str(request, "path", path, sizeof path) || !path[0]) std::snprintf(path, sizeof path, "overlay_fp.json");
    const int32_t entries = overlay_loader_write_fp_file(path);
    if (entries < 0) return debug_reply_error(id, "cannot write the file");
    char escaped[1024];
    json_escape_string(escaped, sizeof escaped, path);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"file\":\"%s\",\"entries\":%d}", id, escaped, entries);
}

void cmd_overlay_native_ring(int id, const char*) {
    reply_loader_text(id, "ring", size_t(2) << 20, overlay_loader_dump_native_ring);
}

void cmd_overlay_candidates(int id, const char* request) {
    uint32_t pc = 0;
    if (!debug_hex_arg(request, "pc", &pc)) return reply_loader_text(id, "candidates", 65536, overlay_loader_dump_candidates);
    constexpr int32_t kSize = 65536;
    DebugText text(kSize);
    if (!text.ok()) return debug_reply_error(id, "oom");
    if (json_get_int(request, "lazy", 0))
        overlay_loader_dump_lazy_at(pc, text.buf.get(), kSize);
    else
        overlay_loader_dump_candidates_at(pc, text.buf.get(), kSize);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"candidates\":%s}", id, text.buf[0] ? text.buf.get() : "null");
}

void cmd_overlay_status(int id, const char*) {
    int open = 0, slot = 0, unavailable = 0;
    psx_savestate_menu_get_state(&open, &slot, &unavailable);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"save_menu_open\":%s,\"save_slot\":%d,\"save_unavailable\":%s,"
                          "\"rewind_open\":%s,\"rewind_blocked\":%s}",
                          id, tf(open), slot, tf(unavailable), tf(psx_rewind_is_open()), tf(psx_rewind_title_blocked()));
}

void cmd_overlay_native_block(int id, const char* request) {
    if (json_get_int(request, "clear", 0)) overlay_loader_native_block_clear();
    uint32_t addr = 0;
    if (debug_hex_arg(request, "addr", &addr)) overlay_loader_native_block_add(addr);
    uint32_t blocked[64];
    const int32_t count = overlay_loader_native_block_list(blocked, 64);
    char text[1200];
    size_t pos = 0;
    append_word_array(text, sizeof text, &pos, blocked, size_t(count < 0 ? 0 : count > 64 ? 64 : count));
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"count\":%d,\"hits\":%llu,\"blocked\":%s}", id, count,
                          (unsigned long long)overlay_loader_native_block_hits(), text);
}

void cmd_overlay_cps_probe(int id, const char* request) {
    uint32_t addr = 0;
    if (debug_hex_arg(request, "addr", &addr)) overlay_loader_cps_probe_set(addr);
    uint32_t probe = 0, entry = 0, candidate = 0, ranges = 0, matched = 0, outcome = 0, in_range = 0;
    uint64_t count = 0;
    overlay_loader_cps_probe_get(&probe, &count, &entry, &candidate, &ranges, &matched, &outcome, &in_range);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"probe_pc\":\"0x%08X\",\"count\":%llu,\"chosen_addr\":\"0x%08X\","
                          "\"ci\":%d,\"chosen_nranges\":%d,\"cands_in_range\":%d,\"crc_matched\":%d,\"outcome\":%d}",
                          id, probe, (unsigned long long)count, entry, int32_t(candidate), int32_t(ranges),
                          int32_t(in_range), int32_t(matched), int32_t(outcome));
}

void cmd_autocompile_status(int id, const char*) {
    int32_t enabled = 0, active = 0, write_state = 0, write_pending = 0, provider_pending = 0;
    uint32_t triggers = 0, backoff = 0, futile = 0, write_attempts = 0, provider_attempts = 0;
    uint64_t pressure = 0;
    overlay_autocapture_get_status(&enabled, &triggers, &pressure);
    overlay_autocapture_get_futility(&backoff, &futile);
    overlay_autocapture_get_gates(&active, &write_state, &write_pending, &write_attempts, &provider_pending,
                                  &provider_attempts);
    const uint64_t since = overlay_autocapture_ms_since_sample();
    // The compiler's status carries the tail of its output: room for all of it escaped.
    DebugText compile(16384);
    if (!compile.ok()) return debug_reply_error(id, "oom");
    autocompile_status_json(compile.buf.get(), compile.size);
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"autocapture_enabled\":%d,\"triggers\":%u,\"futile_skips\":%u,\"backoff_mult\":%u,"
        "\"last_pressure\":%llu,\"last_insns_pressure\":%llu,\"autocapture\":{\"wedged\":%d,\"gate\":\"%s\","
        "\"ms_since_sample\":%llu,\"capture_active\":%d,\"write_state\":%d,\"write_job_pending\":%d,"
        "\"write_job_attempts\":%u,\"provider_pending\":%d,\"provider_attempts\":%u},\"compile\":%s}",
        id, enabled, triggers, futile, backoff, (unsigned long long)pressure,
        (unsigned long long)overlay_autocapture_last_insns_delta(), enabled && since > 30000 ? 1 : 0,
        overlay_autocapture_gate_name(), (unsigned long long)since, active, write_state, write_pending, write_attempts,
        provider_pending, provider_attempts, compile.buf[0] ? compile.buf.get() : "null");
}

void cmd_func_override(int id, const char*) {
    const uint32_t count = func_override_count();
    DebugText t(16384);
    if (!t.ok()) return debug_reply_error(id, "oom");
    t.add("{\"id\":%d,\"ok\":true,\"count\":%u,\"overrides\":[", id, count);
    for (uint32_t i = 0; i < count; i++) {
        char name[64], escaped[400], credit[24];
        uint32_t addr = 0, guarded = 0;
        uint64_t calls = 0, misses = 0;
        int32_t cost = 0;
        if (!func_override_get_ex(i, name, sizeof name, &addr, &calls, &misses, &guarded, &cost)) break;
        if (t.pos > 16127) break;
        json_escape_string(escaped, sizeof escaped, name);
        if (cost < 0)
            std::snprintf(credit, sizeof credit, "\"self\"");
        else
            std::snprintf(credit, sizeof credit, "%d", cost);
        t.add("%s{\"id\":\"%s\",\"addr\":\"0x%08X\",\"calls\":%llu,\"guard_misses\":%llu,\"guarded\":%d,\"credit\":%s}",
              i ? "," : "", escaped, addr, (unsigned long long)calls, (unsigned long long)misses, int(guarded), credit);
    }
    t.add("]}");
    debug_server_send_fmt("%s", t.buf.get());
}

void cmd_overlay_loader_status(int id, const char*) {
    uint32_t active = 0, regions[8] = {}, last_crc = 0, file_found = 0;
    int32_t valid = 0, checked = 0, region_count = 0;
    char dir[768] = "", game[64] = "";
    overlay_loader_get_status(&active, &valid, &checked, dir, sizeof dir, game, sizeof game, regions, 8, &region_count,
                              &last_crc, &file_found);
    char dir_escaped[1600], game_escaped[200], msg[512];
    json_escape_string(dir_escaped, sizeof dir_escaped, dir);
    json_escape_string(game_escaped, sizeof game_escaped, game);
    json_escape_string(msg, sizeof msg, overlay_loader_last_msg());
    DebugText t(4096);
    if (!t.ok()) return debug_reply_error(id, "oom");
    t.add("{\"id\":%d,\"ok\":true,\"active\":%u,\"registered\":%d,\"regions_checked\":%d,\"last_crc\":\"0x%08X\","
          "\"file_found\":%u,\"cache_dir\":\"%s\",\"game_id\":\"%s\",\"last_msg\":\"%s\"",
          id, active, valid, checked, last_crc, file_found, dir_escaped, game_escaped, msg);
    if (checked > 0) {
        char list[160];
        size_t pos = 0;
        append_word_array(list, sizeof list, &pos, regions, size_t(region_count < 0 ? 0 : region_count > 8 ? 8 : region_count));
        t.add(",\"checked\":%s", list);
    }
    int32_t libraries = 0, invalidations = 0, zero = 0, write_pc = 0, write_addr = 0, write_size = 0, loads = 0,
            revalidations = 0;
    uint64_t native = 0, interpreted = 0, stale = 0;
    overlay_loader_get_counters(&libraries, &invalidations, &zero, &native, &interpreted, &stale, &write_pc, &write_addr,
                                &write_size, &loads, &revalidations);
    t.add(",\"regions\":%d,\"loads\":%d,\"invalidations\":%d,\"revalidations\":%d,\"unregistered_funcs\":%d,"
          "\"dispatch_native\":%llu,\"dispatch_interp_fallback\":%llu,\"stale_blocked\":%llu,\"last_write_pc\":\"0x%08X\","
          "\"last_write_addr\":\"0x%08X\",\"last_write_size\":%d",
          libraries, loads, invalidations, revalidations, zero, (unsigned long long)native,
          (unsigned long long)interpreted, (unsigned long long)stale, uint32_t(write_pc), uint32_t(write_addr), write_size);
    int32_t r[8] = {};
    overlay_loader_get_reload_debug(&r[0], &r[1], &r[2], &r[3], &r[4], &r[5], &r[6], &r[7]);
    t.add(",\"r0_valid\":%d,\"r0_writes_since_invalid\":%d,\"r0_fn_lo\":%d,\"r0_fn_hi\":%d,\"r0_crc_live\":\"0x%08X\","
          "\"reval_attempts\":%d,\"reval_crc_miss\":%d,\"last_reval_crc\":\"0x%08X\"",
          r[0], r[1], r[2], r[3], uint32_t(r[4]), r[5], r[6], uint32_t(r[7]));
    t.add(",\"gen_fastpath\":%llu,\"range_links\":%d,\"range_index_overflow\":%d,\"lazy_manifests\":%d,"
          "\"lazy_manifest_overflow\":%d,\"candidate_overflow\":%llu,\"pair_aliases\":%llu,\"segment_alias_interp\":%llu,"
          "\"segment_native\":%llu",
          (unsigned long long)overlay_loader_gen_fastpath(), overlay_loader_range_link_count(),
          overlay_loader_range_index_overflow(), overlay_loader_lazy_manifest_count(),
          overlay_loader_lazy_manifest_overflow(), (unsigned long long)overlay_loader_candidate_overflow(),
          (unsigned long long)overlay_loader_pair_aliases(), (unsigned long long)overlay_loader_segment_alias_interp(),
          (unsigned long long)overlay_loader_segment_native());
    uint64_t d[6] = {};
    psx_interrupt_delivery_diag(&d[0], &d[1], &d[2], &d[3], &d[4], &d[5]);
    t.add(",\"irq_need_defer\":%llu,\"irq_need_delivery\":%llu,\"irq_skip_none\":%llu,\"irq_skip_sr\":%llu,"
          "\"irq_skip_cooldown\":%llu,\"irq_skip_nested\":%llu",
          (unsigned long long)d[0], (unsigned long long)d[1], (unsigned long long)d[2], (unsigned long long)d[3],
          (unsigned long long)d[4], (unsigned long long)d[5]);
    overlay_loader_get_ci_skip_diag(&d[0], &d[1], &d[2], &d[3], &d[4], &d[5]);
    // The loader keeps no warmed image store: nothing is ever warm-loaded or pending.
    t.add(",\"ci_skip_unit\":%llu,\"ci_skip_supp\":%llu,\"ci_skip_none\":%llu,\"ci_skip_sr\":%llu,\"ci_skip_deliv\":%llu,"
          "\"ci_enter\":%llu,\"call_unit_depth\":%d,\"image_warm_loaded\":0,\"image_warm_pending\":0}",
          (unsigned long long)d[0], (unsigned long long)d[1], (unsigned long long)d[2], (unsigned long long)d[3],
          (unsigned long long)d[4], (unsigned long long)d[5], overlay_loader_call_unit_depth());
    debug_server_send_fmt("%s", t.buf.get());
}

// Creates dir and its missing parents (no shell: the name comes from the request).
bool make_directories(const std::string& dir) {
    for (size_t at = 1; at <= dir.size(); at++) {
        if (at < dir.size() && dir[at] != '/') continue;
        const std::string part = dir.substr(0, at);
        if (::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return false;
    }
    return true;
}

void cmd_overlay_dump(int id, const char* request) {
    char lo_text[32], dir[512];
    const uint32_t start = json_get_str(request, "lo", lo_text, sizeof lo_text)
                               ? uint32_t(std::strtoul(lo_text, nullptr, 0)) >> 12
                               : 0x98000u >> 12;
    if (!json_get_str(request, "dir", dir, sizeof dir) || !dir[0]) std::snprintf(dir, sizeof dir, "overlays");
    if (!make_directories(dir)) return debug_reply_error(id, "cannot create directory");
    DebugText t(65536);
    if (!t.ok()) return debug_reply_error(id, "oom");
    t.add("{\"id\":%d,\"ok\":true,\"regions\":[", id);
    const uint32_t pages = 32 * dirty_ram_get_bitmap_word_count();
    const uint8_t* ram = memory_get_ram_ptr();
    auto dirty = [](uint32_t page) { return (dirty_ram_get_bitmap_word(page / 32) >> (page % 32)) & 1u; };
    bool first = true;
    for (uint32_t page = start; page < pages && ram;) {
        if (!dirty(page)) {
            page++;
            continue;
        }
        uint32_t end = page;
        while (end < pages && dirty(end)) end++;
        const uint32_t offset = page * 4096u, size = (end - page) * 4096u;
        const uint32_t crc = crc32_compute(ram + offset, size);
        char name[16], path[600];
        std::snprintf(name, sizeof name, "%08X.bin", crc);
        std::snprintf(path, sizeof path, "%s/%s", dir, name);
        if (const char* error = debug_write_file(path, std::string(reinterpret_cast<const char*>(ram + offset), size)))
            return debug_reply_error(id, error);
        t.add("%s{\"addr\":\"0x%08X\",\"size\":%u,\"crc32\":\"0x%08X\",\"file\":\"%s\"}", first ? "" : ",", offset, size,
              crc, name);
        first = false;
        page = end;
    }
    t.add("]}");
    debug_server_send_fmt("%s", t.buf.get());
}

}  // namespace

const DebugCommand g_debug_overlay_commands[] = {
    {"overlay_rescan", cmd_overlay_rescan},
    {"autocompile_run", cmd_autocompile_run},
    {"overlay_capture_dump", cmd_overlay_capture_dump},
    {"overlay_native_on", cmd_overlay_native_on},
    {"overlay_native_off", cmd_overlay_native_off},
    {"overlay_diff_on", cmd_overlay_diff_on},
    {"overlay_diff_off", cmd_overlay_diff_off},
    {"overlay_irq_suppress_on", cmd_overlay_irq_suppress_on},
    {"overlay_irq_suppress_off", cmd_overlay_irq_suppress_off},
    {"overlay_irq_ratelimit", cmd_overlay_irq_ratelimit},
    {"overlay_native_event_granularity", cmd_overlay_native_event_granularity},
    {"overlay_static_entries", cmd_overlay_static_entries},
    {"overlay_shadow_dump", cmd_overlay_shadow_dump},
    {"overlay_shadow_detail", cmd_overlay_shadow_detail},
    {"overlay_fp_dump", cmd_overlay_fp_dump},
    {"overlay_native_ring", cmd_overlay_native_ring},
    {"overlay_candidates", cmd_overlay_candidates},
    {"overlay_status", cmd_overlay_status},
    {"overlay_native_block", cmd_overlay_native_block},
    {"overlay_cps_probe", cmd_overlay_cps_probe},
    {"autocompile_status", cmd_autocompile_status},
    {"func_override", cmd_func_override},
    {"overlay_loader_status", cmd_overlay_loader_status},
    {"overlay_dump", cmd_overlay_dump},
    {nullptr, nullptr},
};
