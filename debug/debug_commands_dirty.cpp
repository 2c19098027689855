// What the dirty-RAM interpreter did: its counters, its per-entry table, the dirty and text-image page bitmaps, the
// last instruction it could not run, and its one-record logs of the last block, transfer and logged instruction.
#include <cstdio>
#include <cstdint>

#include "debug/debug_json.h"
#include "debug/debug_server_internal.h"
#include "runtime/exec/dirty_ram.h"
#include "runtime/exec/dirty_ram_exec.h"
#include "runtime/exec/dirty_ram_interp.h"

namespace {

constexpr uint32_t kPhysMask = 0x1FFFFFFFu;

void add_bitmap_words(DebugText& text, uint32_t (*word)(uint32_t), size_t limit) {
    const uint32_t n = dirty_ram_get_bitmap_word_count();
    for (uint32_t i = 0; i < n && text.pos < limit; i++) text.add("%s\"0x%08X\"", i ? "," : "", word(i));
}

void cmd_dirty_ram_stats(int id, const char* request) {
    uint32_t lo = 0, hi = 0xFFFFFFFFu;
    debug_hex_arg(request, "lo", &lo);
    debug_hex_arg(request, "hi", &hi);
    lo &= kPhysMask;
    hi &= kPhysMask;
    const int skip = json_get_int(request, "skip", 0);
    DebugText text(65536);
    if (!text.ok()) return debug_reply_error(id, "oom");
    text.add("{\"id\":%d,\"ok\":true,\"blocks_run\":%llu,\"insns_run\":%llu,\"aborts\":%llu,\"guard_yields\":%llu,"
             "\"native_handoffs\":%llu,\"dirty_bitmap\":\"0x%08X\",\"per_pc\":[",
             id, (unsigned long long)g_dirty_ram_blocks_run, (unsigned long long)g_dirty_ram_insns_run,
             (unsigned long long)g_dirty_ram_aborts, (unsigned long long)g_dirty_ram_guard_yields,
             (unsigned long long)g_dirty_ram_native_handoffs, uint32_t(uintptr_t(dirty_ram_get_bitmap())));
    int matching = 0, emitted = 0;
    for (uint32_t i = 0; i < DIRTY_RAM_PC_TABLE_SIZE; i++) {
        const DirtyRamPcEntry& e = g_dirty_ram_pc_table[i];
        const uint32_t a = e.address & kPhysMask;
        if (!e.address || !e.dispatches || a < lo || a >= hi) continue;
        if (matching++ < skip || text.pos > 63487) continue;
        text.add("%s{\"pc\":\"0x%08X\",\"hits\":%llu,\"insns\":%llu,\"entries\":%llu,\"occ_crc\":\"0x%08X\",\"occ_ok\":%u,"
                 "\"ext_ra\":\"0x%08X\"}",
                 emitted++ ? "," : "", e.address, (unsigned long long)e.dispatches, (unsigned long long)e.insns,
                 (unsigned long long)e.fresh, e.resident_crc, e.resident_crc_known, e.ra);
    }
    text.add("],\"per_pc_matching\":%d,\"per_pc_skipped\":%d,\"per_pc_emitted\":%d,\"dirty_bitmap_words\":[", matching,
             skip < matching ? (skip > 0 ? skip : 0) : matching, emitted);
    add_bitmap_words(text, dirty_ram_get_bitmap_word, 65472);
    uint64_t mismatches = 0;
    DirtyRamTextMismatch last = {};
    dirty_ram_text_exact_mismatch_stats(&mismatches, &last);
    text.add("],\"text_native_blocked\":%llu,\"text_diverged_pages\":%u,\"text_exact_mismatches\":%llu,"
             "\"text_exact_last_range\":\"0x%08X\",\"text_exact_last_len\":%u,\"text_exact_last_mismatch\":\"0x%08X\","
             "\"text_exact_last_live\":%u,\"text_exact_last_ref\":%u,\"text_modified_bitmap_words\":[",
             (unsigned long long)dirty_ram_text_native_blocked(), dirty_ram_text_diverged_pages(),
             (unsigned long long)mismatches, last.range_start, last.range_len, last.addr, last.live, last.ref);
    add_bitmap_words(text, dirty_ram_text_modified_bitmap_word, 65472);
    text.add("],\"text_diverged_bitmap_words\":[");
    add_bitmap_words(text, dirty_ram_text_diverged_bitmap_word, 65472);
    text.add("]}\n");
    debug_server_send_line(text.buf.get());
}

void cmd_dirty_ram_unsupported(int id, const char*) {
    char reason[256];
    json_escape_string(reason, sizeof reason, g_dirty_ram_last_unsupported_reason);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"aborts\":%llu,\"midblock\":%llu,\"entry\":\"0x%08X\",\"entry_ra\":"
                          "\"0x%08X\",\"entry_sp\":\"0x%08X\",\"entry_insns\":%u,\"last_pc\":\"0x%08X\",\"last_insn\":"
                          "\"0x%08X\",\"reason\":\"%s\"}",
                          id, (unsigned long long)g_dirty_ram_aborts, (unsigned long long)g_dirty_ram_unsupported_midblock,
                          g_dirty_ram_last_unsupported_entry, g_dirty_ram_last_unsupported_entry_ra,
                          g_dirty_ram_last_unsupported_entry_sp, g_dirty_ram_last_unsupported_insns,
                          g_dirty_ram_last_unsupported_pc, g_dirty_ram_last_unsupported_insn, reason);
}

// A one-record log listed as a window: the header, the record when there is one and it passes the filter.
template <typename Put>
void one_record_log(int id, const char* request, const char* lo_key, const char* hi_key, size_t budget, uint64_t total,
                    uint32_t key_of_record, bool extra_ok, const char* extra_header, Put put) {
    uint32_t lo = 0, hi = 0xFFFFFFFFu;
    debug_hex_arg(request, lo_key, &lo);
    debug_hex_arg(request, hi_key, &hi);
    json_get_int(request, "count", 0);  // accepted: a log holds one record
    DebugText text(budget);
    if (!text.ok()) return debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"error\":\"oom\"}\n", id), void();
    text.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%d,\"%s\":\"0x%08X\",\"%s\":\"0x%08X\",%s\"entries\":[",
             id, (unsigned long long)total, total ? 1 : 0, lo_key, lo, hi_key, hi, extra_header);
    int emitted = 0;
    if (total && key_of_record >= lo && key_of_record < hi && extra_ok) {
        put(text);
        emitted = 1;
    }
    text.add("],\"emitted\":%d}\n", emitted);
    debug_server_send_line(text.buf.get());
}

void put_block(DebugText& t, const DirtyRamBlockLog& b, bool file_order) {
    t.add("{\"seq\":%llu,\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\","
          "\"a3\":\"0x%08X\",",
          (unsigned long long)b.seq, b.target, b.ra, b.a0, b.a1, b.a2, b.a3);
    if (!file_order) t.add("\"sp\":\"0x%08X\",", b.sp);
    t.add("\"t0\":\"0x%08X\",\"t1\":\"0x%08X\",\"t2\":\"0x%08X\",", b.t0, b.t1, b.t2);
    if (file_order) t.add("\"sp\":\"0x%08X\",", b.sp);
    t.add("\"frame\":%u}", b.frame);
}

// The instruction record's keys shared by the listing and the file; the listing adds the thread and task words.
void put_insn(DebugText& t, const DirtyRamInsnLog& r, bool with_task) {
    t.add("{\"seq\":%llu,\"pc\":\"0x%08X\",\"insn\":\"0x%08X\",\"next_pc\":\"0x%08X\",\"target\":\"0x%08X\","
          "\"before_s0\":\"0x%08X\",\"after_s0\":\"0x%08X\",\"sp\":\"0x%08X\",\"ra\":\"0x%08X\",\"v0\":\"0x%08X\","
          "\"v1\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"t0\":\"0x%08X\","
          "\"t1\":\"0x%08X\",\"t2\":\"0x%08X\",",
          (unsigned long long)r.seq, r.pc, r.insn, r.next_pc, r.target, r.before_s0, r.after_s0, r.sp, r.ra, r.v0,
          r.v1, r.a0, r.a1, r.a2, r.a3, r.t0, r.t1, r.t2);
    if (with_task)
        t.add("\"at\":\"0x%08X\",\"k0\":\"0x%08X\",\"k1\":\"0x%08X\",\"current_tcb\":\"0x%08X\",\"task_ptr\":\"0x%08X\","
              "\"task_mode\":\"0x%08X\",\"task_submode\":\"0x%08X\",",
              r.at, r.k0, r.k1, r.current_tcb, r.task_ptr, r.task_mode, r.task_submode);
    t.add("\"frame\":%u,\"transferred\":%u}", r.frame, r.transferred);
}

void cmd_dirty_block_log(int id, const char* request) {
    one_record_log(id, request, "target_lo", "target_hi", 4u << 20, g_dirty_ram_block_log_seq,
                   g_dirty_ram_block_log.target, true, "",
                   [](DebugText& t) { put_block(t, g_dirty_ram_block_log, false); });
}

void cmd_dirty_flow_log(int id, const char* request) {
    const DirtyRamFlowLog& f = g_dirty_ram_flow_log;
    one_record_log(id, request, "target_lo", "target_hi", 2u << 20, g_dirty_ram_flow_log_seq, f.target, true, "",
                   [&](DebugText& t) {
                       t.add("{\"seq\":%llu,\"pc\":\"0x%08X\",\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\","
                             "\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"sp\":\"0x%08X\",\"frame\":%u}",
                             (unsigned long long)f.seq, f.pc, f.target, f.ra, f.a0, f.a1, f.a2, f.a3, f.sp, f.frame);
                   });
}

void cmd_dirty_insn_log(int id, const char* request) {
    const DirtyRamInsnLog& r = g_dirty_ram_insn_log;
    const bool changed_only = json_get_int(request, "changed_only", 0) != 0;
    one_record_log(id, request, "pc_lo", "pc_hi", 16u << 20, g_dirty_ram_insn_log_seq, r.pc,
                   !changed_only || r.before_s0 != r.after_s0, changed_only ? "\"changed_only\":1," : "\"changed_only\":0,",
                   [&](DebugText& t) { put_insn(t, r, true); });
}

// "[", the record when the log holds one, "]" and a line end, into the file the request names.
template <typename Put>
void dump_file(int id, const char* request, const char* default_path, uint64_t total, Put put) {
    char path[512];
    if (!json_get_str(request, "path", path, sizeof path) || !path[0]) std::snprintf(path, sizeof path, "%s", default_path);
    DebugText text(4096);
    if (!text.ok()) return debug_reply_error(id, "oom");
    text.add("[");
    if (total) put(text);
    text.add("]\n");
    if (const char* error = debug_write_file(path, std::string(text.buf.get(), text.pos)))
        return debug_reply_error(id, error);
    char escaped[1100];
    json_escape_string(escaped, sizeof escaped, path);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"file\":\"%s\",\"entries\":%d}", id, escaped, total ? 1 : 0);
}

void cmd_dirty_insn_dump_file(int id, const char* request) {
    dump_file(id, request, "dirty_insn_log.json", g_dirty_ram_insn_log_seq,
              [](DebugText& t) { put_insn(t, g_dirty_ram_insn_log, false); });
}

void cmd_dirty_block_dump_file(int id, const char* request) {
    dump_file(id, request, "dirty_block_log.json", g_dirty_ram_block_log_seq,
              [](DebugText& t) { put_block(t, g_dirty_ram_block_log, true); });
}

}  // namespace

const DebugCommand g_debug_dirty_commands[] = {
    {"dirty_ram_stats", cmd_dirty_ram_stats},
    {"dirty_ram_unsupported", cmd_dirty_ram_unsupported},
    {"dirty_block_log", cmd_dirty_block_log},
    {"dirty_flow_log", cmd_dirty_flow_log},
    {"dirty_insn_log", cmd_dirty_insn_log},
    {"dirty_insn_dump_file", cmd_dirty_insn_dump_file},
    {"dirty_block_dump_file", cmd_dirty_block_dump_file},
    {nullptr, nullptr},
};
