// The render passes that re-run guest render code for extra or stereo images: their counters, the stereo pairs'
// counters, and the OpenGL renderer's pass and stereo dumps and its refusal switch.
#include <cstdint>
#include <cstdio>
#include <filesystem>

#include "debug/debug_json.h"
#include "debug/debug_server_internal.h"
#include "render/gl_pass.h"
#include "render/render_pass.h"
#include "runtime/exec/dirty_ram_interp.h"

namespace {

void cmd_render_pass_stats(int id, const char*) {
    RenderPassStats st;
    render_pass_get_stats(&st);
    DirtyRamSpanFailure span;
    dirty_ram_span_last_failure(&span);
    DebugText text(8192);
    if (!text.ok()) return debug_reply_error(id, "oom");
    text.add("{\"id\":%d,\"ok\":true,\"plans\":%llu,\"planned\":%llu,\"wanted\":%llu,\"refused\":%llu,\"passes\":%llu,"
             "\"aborted\":%llu,\"discarded\":%llu,\"watchdog\":%llu,\"vram_leaks\":%llu,\"nesting_repairs\":%llu,"
             "\"device_reads\":%llu,\"last_device_read\":\"0x%08X\",\"last_device_read_width\":%u,"
             "\"verify_checks\":%llu,\"verify_mismatch\":%llu,",
             id, (unsigned long long)st.plans, (unsigned long long)st.planned, (unsigned long long)st.wanted,
             (unsigned long long)st.refused, (unsigned long long)st.passes, (unsigned long long)st.aborted,
             (unsigned long long)st.discarded, (unsigned long long)st.watchdog, (unsigned long long)st.vram_leaks,
             (unsigned long long)st.nesting_repairs, (unsigned long long)st.device_reads, st.last_device_read,
             st.last_device_read_width, (unsigned long long)st.verify_checks, (unsigned long long)st.verify_mismatch);
    text.add("\"dropped\":{\"spu\":%llu,\"cd\":%llu,\"timer\":%llu,\"dma\":%llu,\"gpu\":%llu,\"other\":%llu},",
             (unsigned long long)st.dropped[0], (unsigned long long)st.dropped[1], (unsigned long long)st.dropped[2],
             (unsigned long long)st.dropped[3], (unsigned long long)st.dropped[4], (unsigned long long)st.dropped[5]);
    text.add("\"last_pass_ms\":%.3f,\"avg_pass_ms\":%.3f,\"avg_begin_ms\":%.3f,\"avg_guest_ms\":%.3f,"
             "\"avg_end_ms\":%.3f,\"avg_restore_ms\":%.3f,\"guest_cycles_last\":%llu,\"disabled\":%d,\"status\":%d,"
             "\"pass_attempts\":%llu,\"argument_refused\":%llu,\"status_refused\":%llu,\"begin_refused\":%llu,"
             "\"checkpoint_refused\":%llu,\"spans\":%llu,\"span_failures\":%llu,\"local_views\":%llu,"
             "\"local_attempts\":%llu,\"local_status\":%d,\"last_failure\":",
             st.last_pass_ms, st.avg_pass_ms, st.avg_begin_ms, st.avg_guest_ms, st.avg_end_ms, st.avg_restore_ms,
             (unsigned long long)st.guest_cycles_last, st.disabled, transaction_status(0),
             (unsigned long long)st.pass_attempts, (unsigned long long)st.argument_refused,
             (unsigned long long)st.status_refused, (unsigned long long)st.begin_refused,
             (unsigned long long)st.checkpoint_refused, (unsigned long long)st.spans,
             (unsigned long long)st.span_failures, (unsigned long long)st.local_views,
             (unsigned long long)st.local_attempts, transaction_status(2));
    const RenderPassAttempt& f = st.last_failure;
    if (!f.reason) {
        text.add("null");
    } else {
        char reason[128];
        json_escape_string(reason, sizeof reason, f.reason);
        text.add("{\"reason\":\"%s\",\"attempt\":%llu,\"plan\":%llu,\"guest_cycle\":%llu,\"status\":%u,"
                 "\"alpha_q16\":%u,\"struct_size\":%u,\"rect\":{\"x\":%u,\"y\":%u,\"w\":%u,\"h\":%u}}",
                 reason, (unsigned long long)f.attempt, (unsigned long long)f.plan,
                 (unsigned long long)f.guest_cycle, f.status, f.alpha_q16, f.struct_size, unsigned(f.x), unsigned(f.y),
                 unsigned(f.w), unsigned(f.h));
    }
    char detail[400];
    json_escape_string(detail, sizeof detail, st.last_abort_detail);
    text.add(",\"last_abort_detail\":\"%s\",\"span_fail\":{\"reason\":%u,\"pc\":\"0x%08X\",\"start\":\"0x%08X\","
             "\"stop\":\"0x%08X\",\"ra\":\"0x%08X\",\"after\":\"0x%08X\",\"insns\":%llu}}",
             detail, span.reason, span.stop_pc, span.start, span.end, span.ra_context, span.context2,
             (unsigned long long)span.insns);
    debug_server_send_line(text.buf.get());
}

void cmd_stereo_stats(int id, const char*) {
    RenderStereoStats st;
    render_stereo_get_stats(&st);
    char failure[128], failed_reason[128];
    json_escape_string(failure, sizeof failure, st.last_failure ? st.last_failure : "");
    json_escape_string(failed_reason, sizeof failed_reason, st.last_failed_reason ? st.last_failed_reason : "");
    DebugText text(4096);
    if (!text.ok()) return debug_reply_error(id, "oom");
    text.add("{\"id\":%d,\"ok\":true,\"attempts\":%llu,\"pairs\":%llu,\"refused\":%llu,\"failed\":%llu,\"shed\":%llu,"
             "\"status\":%d,\"last_pair_id\":%llu,\"last_guest_cycle\":%llu,\"eye_cycles\":[%llu,%llu],"
             "\"eye_hashes\":[\"%016llx\",\"%016llx\"],\"eye_view\":[[%d,%d,%d],[%d,%d,%d]],\"last_eye\":%d,",
             id, (unsigned long long)st.attempts, (unsigned long long)st.pairs, (unsigned long long)st.refused,
             (unsigned long long)st.failed, (unsigned long long)st.shed, psx_mod_render_stereo_status(),
             (unsigned long long)st.last_pair_id, (unsigned long long)st.last_guest_cycle,
             (unsigned long long)st.eye_cycles[0], (unsigned long long)st.eye_cycles[1],
             (unsigned long long)st.eye_hashes[0], (unsigned long long)st.eye_hashes[1], st.eye_view[0][0],
             st.eye_view[0][1], st.eye_view[0][2], st.eye_view[1][0], st.eye_view[1][1], st.eye_view[1][2],
             st.last_eye);
    text.add("\"last_failure\":\"%s\",\"last_failed_attempt\":%llu,\"last_failed_eye\":%d,\"last_failed_reason\":\"%s\","
             "\"retained_pair_id\":%llu,\"shedding\":%d,\"shed_streak\":%llu,\"shed_streak_ms\":%u,"
             "\"shed_streak_max\":%llu,\"stale_frames\":%llu,\"budget_resets\":%llu,\"budget_ms\":%.3f,"
             "\"budget_source\":%u,\"checkpoint_saves\":%llu,\"checkpoint_reuses\":%llu,\"checkpoint_ram_bytes\":%llu,"
             "\"last_pair_age_ms\":%llu,\"last_pair_ms\":%.3f,\"avg_pair_ms\":%.3f}",
             failure, (unsigned long long)st.last_failed_attempt, st.last_failed_eye, failed_reason,
             (unsigned long long)st.retained_pair_id, st.shedding, (unsigned long long)st.shed_streak,
             st.shed_streak_ms, (unsigned long long)st.shed_streak_max, (unsigned long long)st.stale_frames,
             (unsigned long long)st.budget_resets, st.budget_ms, st.budget_source,
             (unsigned long long)st.checkpoint_saves, (unsigned long long)st.checkpoint_reuses,
             (unsigned long long)st.checkpoint_ram_bytes, (unsigned long long)st.last_pair_age_ms, st.last_pair_ms,
             st.avg_pair_ms);
    debug_server_send_line(text.buf.get());
}

// The dumps and the refusal switch of the OpenGL renderer's passes. A dump needs the folder it writes into; the reply
// says whether the renderer can run passes now ("availability", 0 when it can), since an armed dump waits for them.
bool has_path(int id, const char* request, char (&path)[400]) {
    if (json_get_str(request, "path", path, sizeof path) && path[0]) return true;
    debug_reply_error(id, "missing path");
    return false;
}

bool dump_folder(int id, const char* path) {
    std::error_code ec;
    if (!std::filesystem::is_directory(path, ec)) {
        char text[480];
        std::snprintf(text, sizeof text, "no such folder: %s", path);
        debug_reply_error(id, text);
        return false;
    }
    return true;
}

void cmd_render_pass_dump(int id, const char* request) {
    char path[400];
    if (!has_path(id, request, path) || !dump_folder(id, path)) return;
    const int count = json_get_int(request, "count", 1);
    gl_renderer_pass_dump_arm(path, count);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"count\":%d,\"availability\":%d}", id, count,
                          gl_renderer_pass_unavailable());
}

void cmd_stereo_dump(int id, const char* request) {
    char path[400];
    if (!has_path(id, request, path)) return;
    const int count = json_get_int(request, "count", 1);
    if (count < 1 || count > 100) return debug_reply_error(id, "count must be 1..100");
    if (!dump_folder(id, path)) return;
    gl_renderer_stereo_dump_arm(path, count);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"count\":%d,\"availability\":%d}", id, count,
                          gl_renderer_stereo_unavailable());
}

void cmd_render_pass_refuse(int id, const char* request) {
    const int on = json_get_int(request, "on", 1) != 0;
    gl_renderer_pass_force_refuse(on);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"on\":%d,\"status\":%d}", id, on, transaction_status(0));
}

}  // namespace

const DebugCommand g_debug_render_pass_commands[] = {
    {"render_pass_stats", cmd_render_pass_stats},
    {"render_pass_dump", cmd_render_pass_dump},
    {"render_pass_refuse", cmd_render_pass_refuse},
    {"stereo_stats", cmd_stereo_stats},
    {"stereo_dump", cmd_stereo_dump},
    {nullptr, nullptr},
};
