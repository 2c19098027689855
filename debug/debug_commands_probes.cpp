// Probes aimed at one guest address or a small window: the cycle watch, program-counter probes, the probe trace, the
// interpreter's instruction-log freeze and gate, register-snapshot watches, the call/return window and the
// call-crossing probe. The program-counter probes, the probe trace and the snapshot watches have no recorder in this
// build: they are armed, cleared and reported, and report no hits.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "debug/debug_json.h"
#include "debug/debug_server_internal.h"
#include "debug/probes.h"
#include "runtime/exec/dirty_ram_interp.h"
#include "runtime/large_table.h"
#include "runtime/psx_cycles.h"

namespace {

constexpr uint32_t kPhysMask = 0x1FFFFFFFu;
constexpr uint32_t kCycRing = 1024;
constexpr uint32_t kPcProbeSlots = 16;
constexpr uint32_t kPcProbeSamples = 48;
constexpr uint32_t kProbeTraceSize = 65536;

const char* const kRegNames[32] = {"zero", "at", "v0", "v1", "a0", "a1", "a2", "a3", "t0", "t1", "t2",
                                   "t3",   "t4", "t5", "t6", "t7", "s0", "s1", "s2", "s3", "s4", "s5",
                                   "s6",   "s7", "t8", "t9", "k0", "k1", "gp", "sp", "fp", "ra"};

struct CycHit {
    uint64_t key;    // physical pc << 32 | hit index
    uint64_t value;  // guest cycle, or the cycles from anchor to end
};

struct CycWatch {
    uint32_t anchor, anchor_phys, end, end_phys;
    uint32_t max_hits = 16;
    bool armed, in_region;
    uint64_t region_start;
    uint32_t hits;
    uint32_t last_pc = 0xFFFFFFFFu;
    uint64_t last_cycle = ~0ull;
    CycHit ring[kCycRing];
};

struct PcProbeSlot {
    uint32_t pc;
    uint64_t count;
    uint32_t last_t0, last_fp, last_v0, last_mode, last_depth, last_ot_base, last_ot_index, last_frame, t0_zero,
        t0_nonzero;
};

struct PcProbeSample {
    uint32_t pc, frame, t0, fp, v0, mode, depth, ot_base, ot_index;
};

struct ProbeTraceRecord {
    uint64_t seq;
    uint32_t pc, func, store_pc, byte_seq, ra, sp, v0, v1, a0, a1, a2, a3, sr, epc, istat, imask, frame;
    uint8_t in_exc;
};

struct Probes {
    CycWatch cyc;
    PcProbeSlot slots[kPcProbeSlots];
    uint32_t slot_count;
    PcProbeSample samples[kPcProbeSamples];
    uint32_t sample_count;
    uint32_t sample_max = 48;
    bool pc_armed;
    ProbeTraceRecord trace[kProbeTraceSize];
    uint64_t trace_total;
    uint32_t freeze_target;
    struct {
        uint32_t valid, pc, insn, tcb, regs[32];
    } freeze_snapshot;
    uint32_t s3_lo, s3_hi, s3_excl;
    struct {
        uint32_t valid, pc, insn, s3_old, s3_new, call_target, frame;
    } s3_capture;
    uint32_t ra_watch;
    struct {
        uint32_t valid, load_pc, insn, before_ra, src_addr, regs[32];
    } ra_capture;
    uint32_t gate_lo, gate_hi;
};
Probes& s_pr = large_table<Probes>();

// ---- Cycle watch ----

void cyc_arm(uint32_t anchor, uint32_t end, uint32_t max_hits) {
    CycWatch& c = s_pr.cyc;
    c.armed = false;
    c.anchor = anchor;
    c.anchor_phys = anchor & kPhysMask;
    c.end = end;
    c.end_phys = end & kPhysMask;
    c.max_hits = max_hits;
    c.in_region = false;
    c.region_start = 0;
    c.hits = 0;
    std::memset(c.ring, 0, sizeof c.ring);
    c.last_pc = 0xFFFFFFFFu;
    c.last_cycle = ~0ull;
    c.armed = true;
}

void cyc_record(uint32_t p, uint64_t value) {
    CycWatch& c = s_pr.cyc;
    c.ring[c.hits % kCycRing] = CycHit{uint64_t(p) << 32 | c.hits, value};
    if (++c.hits >= c.max_hits) c.armed = false;
}

void cmd_cyc_watch(int id, const char* request) {
    uint32_t anchor = 0, end = 0;
    if (!debug_hex_arg(request, "pc", &anchor, 64)) return debug_reply_error(id, "cyc_watch requires pc");
    debug_hex_arg(request, "end", &end, 64);
    cyc_arm(anchor, end, uint32_t(json_get_int_clamped(request, "n", 16, 1, int(kCycRing))));
    const CycWatch& c = s_pr.cyc;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"anchor\":\"0x%08X\",\"anchor_phys\":\"0x%08X\",\"end\":\"0x%08X\","
                          "\"end_phys\":\"0x%08X\",\"region\":%d,\"max_hits\":%u}",
                          id, c.anchor, c.anchor_phys, c.end, c.end_phys, c.end ? 1 : 0, c.max_hits);
}

void cmd_cyc_watch_dump(int id, const char*) {
    const CycWatch& c = s_pr.cyc;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"anchor\":\"0x%08X\",\"anchor_phys\":\"0x%08X\",\"end\":\"0x%08X\","
                          "\"end_phys\":\"0x%08X\",\"region\":%d,\"armed\":%d,\"max_hits\":%u,\"hits\":%u,\"entries\":[",
                          id, c.anchor, c.anchor_phys, c.end, c.end_phys, c.end ? 1 : 0, c.armed ? 1 : 0, c.max_hits,
                          c.hits);
    const uint32_t n = c.hits < kCycRing ? c.hits : kCycRing;
    for (uint32_t i = 0; i < n; i++) {
        const CycHit& h = c.ring[i];
        debug_server_send_fmt("%s{\"hit_index\":%u,\"pc\":\"0x%08X\",\"cycles\":%llu}", i ? "," : "", uint32_t(h.key),
                              uint32_t(h.key >> 32), (unsigned long long)h.value);
    }
    debug_server_send_line("]}");
}

void cmd_cyc_watch_clear(int id, const char*) {
    cyc_arm(0, 0, s_pr.cyc.max_hits);
    s_pr.cyc.armed = false;
    debug_reply_ok(id);
}

// ---- Program-counter probes ----

void pc_probe_reset(uint32_t sample_max) {
    s_pr.pc_armed = false;
    std::memset(s_pr.slots, 0, sizeof s_pr.slots);
    std::memset(s_pr.samples, 0, sizeof s_pr.samples);
    s_pr.slot_count = s_pr.sample_count = 0;
    s_pr.sample_max = sample_max;
}

void pc_probe_add(uint32_t addr) {
    const uint32_t p = addr & kPhysMask;
    if (!p || s_pr.slot_count >= kPcProbeSlots) return;
    for (uint32_t i = 0; i < s_pr.slot_count; i++)
        if (s_pr.slots[i].pc == p) return;
    s_pr.slots[s_pr.slot_count++].pc = p;
}

void pc_probe_add_builtin(int list) {
    static const uint32_t kList1[] = {0x80044580u, 0x80044C80u, 0x80044CB0u, 0x80044CDCu, 0x80044D10u,
                                      0x80044D18u, 0x80044DA4u, 0x80044E58u, 0x80044EC8u};
    static const uint32_t kList2[] = {0x80044580u, 0x800440A0u, 0x80044120u, 0x80044154u,
                                      0x800441A8u, 0x800441C0u, 0x80044268u, 0x80044DA4u};
    static const uint32_t kList3[] = {0x8006A52Cu, 0x8006A564u, 0x8006A57Cu, 0x8006A590u,
                                      0x8006A5B4u, 0x8006A610u, 0x8006A69Cu, 0x8006A6B8u};
    static const uint32_t kList4[] = {0x8006A608u, 0x80023094u, 0x80053E10u, 0x800440A0u, 0x80044580u,
                                      0x800441A8u, 0x80052F98u, 0x800444ECu, 0x80044DA4u};
    static const uint32_t kList5[] = {0x8006AAF0u, 0x8006AB58u, 0x8006ACE0u, 0x8006A52Cu,
                                      0x8006A608u, 0x8006AE90u, 0x8006AD20u, 0x80044580u};
    struct List {
        const uint32_t* pcs;
        size_t n;
    };
    const List lists[] = {{kList1, std::size(kList1)}, {kList1, std::size(kList1)}, {kList2, std::size(kList2)},
                          {kList3, std::size(kList3)}, {kList4, std::size(kList4)}, {kList5, std::size(kList5)}};
    const List& l = list >= 2 && list <= 5 ? lists[list] : lists[1];
    for (size_t i = 0; i < l.n; i++) pc_probe_add(l.pcs[i]);
}

void cmd_pc_probe_arm(int id, const char* request) {
    pc_probe_reset(uint32_t(json_get_int_clamped(request, "n", 32, 1, 64)));
    const int nd_intro = json_get_int(request, "nd_intro", 0);
    if (nd_intro != 0) pc_probe_add_builtin(nd_intro);
    char pcs[512];
    if (json_get_str(request, "pcs", pcs, sizeof pcs) && pcs[0]) debug_pc_probe_parse_list(pcs);
    if (s_pr.slot_count == 0) return debug_reply_error(id, "pc_probe_arm needs pcs=... and/or nd_intro=1..5");
    s_pr.pc_armed = true;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed\":1,\"n_pcs\":%u,\"sample_max\":%u,\"nd_intro\":%d}", id,
                          s_pr.slot_count, s_pr.sample_max, nd_intro);
}

void cmd_pc_probe_dump(int id, const char*) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed\":%d,\"n_pcs\":%u,\"sample_max\":%u,\"samples_n\":%u,\"slots\":[",
                          id, s_pr.pc_armed ? 1 : 0, s_pr.slot_count, s_pr.sample_max, s_pr.sample_count);
    for (uint32_t i = 0; i < s_pr.slot_count; i++) {
        const PcProbeSlot& s = s_pr.slots[i];
        debug_server_send_fmt("%s{\"pc\":\"0x%08X\",\"count\":%llu,\"t0_zero\":%u,\"t0_nonzero\":%u,\"last_t0\":\"0x%08X\","
                              "\"last_fp\":\"0x%08X\",\"last_v0\":\"0x%08X\",\"last_mode\":\"0x%08X\",\"last_depth\":"
                              "\"0x%08X\",\"last_ot_base\":\"0x%08X\",\"last_ot_index\":\"0x%08X\",\"last_frame\":%u}",
                              i ? "," : "", s.pc, (unsigned long long)s.count, s.t0_zero, s.t0_nonzero, s.last_t0,
                              s.last_fp, s.last_v0, s.last_mode, s.last_depth, s.last_ot_base, s.last_ot_index,
                              s.last_frame);
    }
    debug_server_send_line("],\"samples\":[");
    for (uint32_t i = 0; i < s_pr.sample_count; i++) {
        const PcProbeSample& s = s_pr.samples[i];
        debug_server_send_fmt("%s{\"pc\":\"0x%08X\",\"frame\":%u,\"t0\":\"0x%08X\",\"fp\":\"0x%08X\",\"v0\":\"0x%08X\","
                              "\"mode\":\"0x%08X\",\"depth\":\"0x%08X\",\"ot_base\":\"0x%08X\",\"ot_index\":\"0x%08X\"}",
                              i ? "," : "", s.pc, s.frame, s.t0, s.fp, s.v0, s.mode, s.depth, s.ot_base, s.ot_index);
    }
    debug_server_send_line("]}");
}

void cmd_pc_probe_clear(int id, const char*) {
    pc_probe_reset(s_pr.sample_max);
    debug_reply_ok(id);
}

// ---- Probe trace ----

void cmd_probe_trace(int id, const char* request) {
    const uint64_t total = s_pr.trace_total;
    const uint64_t available = total < kProbeTraceSize ? total : kProbeTraceSize;
    int count = json_get_int_clamped(request, "count", 200, 0, int(kProbeTraceSize));
    if (uint64_t(count) > available) count = int(available);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"entries\":[", id,
                          (unsigned long long)total, (unsigned long long)available);
    for (int i = 0; i < count; i++) {
        const ProbeTraceRecord& r = s_pr.trace[(total - uint64_t(count) + uint64_t(i)) % kProbeTraceSize];
        debug_server_send_fmt("%s{\"seq\":%llu,\"pc\":\"0x%08X\",\"func\":\"0x%08X\",\"store_pc\":\"0x%08X\",\"byte_seq\":%u,"
                              "\"ra\":\"0x%08X\",\"sp\":\"0x%08X\",\"v0\":\"0x%08X\",\"v1\":\"0x%08X\",\"a0\":\"0x%08X\","
                              "\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"sr\":\"0x%08X\",\"epc\":\"0x%08X\","
                              "\"istat\":\"0x%08X\",\"imask\":\"0x%08X\",\"frame\":%u,\"in_exc\":%u}",
                              i ? "," : "", (unsigned long long)r.seq, r.pc, r.func, r.store_pc, r.byte_seq, r.ra, r.sp,
                              r.v0, r.v1, r.a0, r.a1, r.a2, r.a3, r.sr, r.epc, r.istat, r.imask, r.frame, r.in_exc);
    }
    debug_server_send_fmt("]}\n");
}

void cmd_probe_clear(int id, const char*) {
    std::memset(s_pr.trace, 0, sizeof s_pr.trace);
    s_pr.trace_total = 0;
    debug_reply_ok(id);
}

// ---- Instruction-log freeze and gate ----

void cmd_insn_freeze(int id, const char* request) {
    uint32_t addr = 0;
    if (debug_hex_arg(request, "addr", &addr)) g_insn_freeze_addr = addr & kPhysMask;
    g_insn_freeze_nth = uint32_t(json_get_int(request, "nth", 1));
    g_insn_freeze_count = 0;
    g_insn_log_frozen = 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"freeze_addr\":\"0x%08X\",\"nth\":%u}", id, g_insn_freeze_addr,
                          g_insn_freeze_nth);
}

void cmd_insn_freeze_status(int id, const char*) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"freeze_addr\":\"0x%08X\",\"nth\":%u,\"count\":%u,\"frozen\":%d,"
                          "\"insn_log_seq\":%llu}",
                          id, g_insn_freeze_addr, g_insn_freeze_nth, g_insn_freeze_count, g_insn_log_frozen,
                          (unsigned long long)g_dirty_ram_insn_log_seq);
}

void cmd_insn_freeze_target(int id, const char* request) {
    debug_hex_arg(request, "target", &s_pr.freeze_target);
    g_insn_log_frozen = 0;
    s_pr.freeze_snapshot.valid = 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"freeze_on_target\":\"0x%08X\"}", id, s_pr.freeze_target);
}

void add_regs(DebugText& text, const uint32_t* regs) {
    text.add("\"regs\":{");
    for (int i = 0; i < 32; i++) text.add("%s\"%s\":\"0x%08X\"", i ? "," : "", kRegNames[i], regs[i]);
    text.add("}");
}

void cmd_insn_freeze_snapshot(int id, const char*) {
    DebugText text(2048);
    if (!text.ok()) return debug_reply_error(id, "oom");
    const auto& s = s_pr.freeze_snapshot;
    text.add("{\"id\":%d,\"ok\":true,\"valid\":%u,\"pc\":\"0x%08X\",\"insn\":\"0x%08X\",\"tcb\":\"0x%08X\","
             "\"target\":\"0x%08X\",",
             id, s.valid, s.pc, s.insn, s.tcb, s_pr.freeze_target);
    add_regs(text, s.regs);
    text.add("}");
    debug_server_send_line(text.buf.get());
}

void cmd_s3_smear_watch(int id, const char* request) {
    if (debug_hex_arg(request, "lo", &s_pr.s3_lo)) {
        s_pr.s3_hi = s_pr.s3_excl = 0;
        debug_hex_arg(request, "hi", &s_pr.s3_hi);
        debug_hex_arg(request, "excl", &s_pr.s3_excl);
        s_pr.s3_capture.valid = 0;
    }
    const auto& c = s_pr.s3_capture;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed\":%s,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\",\"excl\":\"0x%08X\","
                          "\"valid\":%u,\"pc\":\"0x%08X\",\"insn\":\"0x%08X\",\"s3_old\":\"0x%08X\",\"s3_new\":\"0x%08X\","
                          "\"call_target\":\"0x%08X\",\"frame\":%u}",
                          id, s_pr.s3_lo < s_pr.s3_hi ? "true" : "false", s_pr.s3_lo, s_pr.s3_hi, s_pr.s3_excl, c.valid,
                          c.pc, c.insn, c.s3_old, c.s3_new, c.call_target, c.frame);
}

void cmd_ra_load_watch(int id, const char* request) {
    if (debug_hex_arg(request, "value", &s_pr.ra_watch)) s_pr.ra_capture.valid = 0;
    DebugText text(2048);
    if (!text.ok()) return debug_reply_error(id, "oom");
    const auto& c = s_pr.ra_capture;
    text.add("{\"id\":%d,\"ok\":true,\"watch\":\"0x%08X\",\"valid\":%u,\"load_pc\":\"0x%08X\",\"insn\":\"0x%08X\","
             "\"before_ra\":\"0x%08X\",\"src_addr\":\"0x%08X\",",
             id, s_pr.ra_watch, c.valid, c.load_pc, c.insn, c.before_ra, c.src_addr);
    add_regs(text, c.regs);
    text.add("}");
    debug_server_send_line(text.buf.get());
}

void cmd_dirty_insn_gate(int id, const char* request) {
    debug_hex_arg(request, "lo", &s_pr.gate_lo);
    debug_hex_arg(request, "hi", &s_pr.gate_hi);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"gate_lo\":\"0x%08X\",\"gate_hi\":\"0x%08X\"}", id, s_pr.gate_lo,
                          s_pr.gate_hi);
}

// ---- Call/return window ----

void callret_report(int id) {
    const uint64_t total = g_callret_seq;
    const uint32_t n = total < CALLRET_RING_SIZE ? uint32_t(total) : CALLRET_RING_SIZE;
    DebugText text(512 * size_t(n + 1));
    if (!text.ok()) return debug_reply_error(id, "oom");
    text.add("{\"id\":%d,\"ok\":true,\"armed\":%s,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\",\"total\":%llu,\"entries\":[", id,
             callret_armed() ? "true" : "false", g_callret_lo, g_callret_hi, (unsigned long long)total);
    for (uint32_t i = 0; i < n && text.pos + 600 < text.size; i++) {
        const CallRetRecord& r = g_callret_ring[(total - n + i) % CALLRET_RING_SIZE];
        text.add("%s{\"cyc\":%llu,\"f\":%u,\"pc\":\"0x%08X\",\"tgt\":\"0x%08X\",\"path\":%u,\"sp_b\":\"0x%08X\","
                 "\"ra_b\":\"0x%08X\",\"s0_b\":\"0x%08X\",\"s3_b\":\"0x%08X\",\"pc_a\":\"0x%08X\",\"ra_a\":\"0x%08X\","
                 "\"sp_a\":\"0x%08X\",\"s0_a\":\"0x%08X\",\"s3_a\":\"0x%08X\",\"v0_a\":\"0x%08X\",\"bail\":%u,\"rfe\":%u,"
                 "\"esc\":%u,\"in_exc\":%u,\"dstatic\":%u,\"dblocks\":%u,\"dexc\":%u,\"last_func\":\"0x%08X\"}",
                 i ? "," : "", (unsigned long long)r.cyc, r.f, r.pc, r.tgt, r.path, r.sp_b, r.ra_b, r.s0_b, r.s3_b,
                 r.pc_a, r.ra_a, r.sp_a, r.s0_a, r.s3_a, r.v0_a, r.bail, r.rfe, r.esc, r.in_exc, r.dstatic, r.dblocks,
                 r.dexc, r.last_func);
    }
    text.add("]}");
    debug_server_send_line(text.buf.get());
}

void cmd_callret_watch(int id, const char* request) {
    // "disarm":true as the notes advise, or any non-zero number.
    char disarm[16];
    const bool stop = json_get_str(request, "disarm", disarm, sizeof disarm) &&
                      (!std::strcmp(disarm, "true") || json_get_int(request, "disarm", 0) != 0);
    uint32_t lo = 0, hi = 0;
    const bool has_lo = debug_hex_arg(request, "lo", &lo), has_hi = debug_hex_arg(request, "hi", &hi);
    if (stop || (has_lo && !has_hi && lo == 0)) {
        g_callret_lo = g_callret_hi = 0;
        return debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed\":false,\"lo\":\"0x00000000\",\"hi\":\"0x00000000\"%s}\n",
                                     id, stop ? "" : ",\"note\":\"disarmed (legacy lo=0 spelling; prefer disarm=true)\""),
               void();
    }
    if (has_lo && has_hi) {
        g_callret_lo = lo;
        g_callret_hi = hi;
        g_callret_seq = 0;
        return debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\",\"armed\":%s%s}", id, lo,
                                     hi, callret_armed() ? "true" : "false",
                                     callret_armed() ? "" : ",\"note\":\"empty window (hi <= lo) - NOT recording\""),
               void();
    }
    if (has_lo)
        return debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"error\":\"lo without hi\",\"armed\":%s,\"lo\":\"0x%08X\","
                                     "\"hi\":\"0x%08X\",\"note\":\"pass BOTH lo and hi (hi > lo) to arm, or disarm=true "
                                     "to stop; window left unchanged\"}",
                                     id, callret_armed() ? "true" : "false", g_callret_lo, g_callret_hi),
               void();
    callret_report(id);
}

// ---- Call-crossing probe ----

void cmd_xprobe(int id, const char*) {
    DebugText text(56000);
    if (!text.ok()) return debug_reply_error(id, "oom");
    dirty_ram_xprobe_json(text.buf.get(), int32_t(text.size));
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"xprobe\":%s}", id, text.buf.get());
}

void cmd_xprobe_arm(int id, const char* request) {
    const int frame_trip = json_get_int(request, "frame_trip", 0), stk_kb = json_get_int(request, "stk_kb", 0),
              warmup = json_get_int(request, "warmup", 0);
    dirty_ram_xprobe_arm(frame_trip, stk_kb, warmup);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame_trip\":%d,\"stk_kb\":%d,\"warmup\":%d}", id, frame_trip,
                          stk_kb, warmup);
}

void cmd_xprobe_watch(int id, const char* request) {
    char targets[512];
    if (json_get_str(request, "targets", targets, sizeof targets)) dirty_ram_xprobe_watch_set(targets);
    const int n = dirty_ram_xprobe_watch_count();
    char list[744];
    size_t pos = 0;
    list[0] = '\0';
    for (int i = 0; i < n; i++) {
        uint32_t addr = 0;
        if (!dirty_ram_xprobe_watch_get(i, &addr)) break;
        const int w = std::snprintf(list + pos, sizeof list - pos, "%s\"0x%08X\"", i ? "," : "", addr);
        if (w < 0 || size_t(w) >= sizeof list - pos) {
            list[pos] = '\0';  // the entry that did not fit is left out whole
            break;
        }
        pos += size_t(w);
    }
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"count\":%d,\"watching\":[%s]%s}", id, n, list,
                          n ? "" : ",\"note\":\"no targets watched - the xprobe watched dump will be empty regardless "
                                   "of what the game calls; pass targets=0x... to watch\"");
}

}  // namespace

int debug_pc_probe_parse_list(const char* text) {
    char copy[512];
    std::snprintf(copy, sizeof copy, "%s", text ? text : "");
    for (char* token = std::strtok(copy, ", \t\n"); token; token = std::strtok(nullptr, ", \t\n"))
        pc_probe_add(uint32_t(std::strtoul(token, nullptr, 0)));
    return int(s_pr.slot_count);
}

void debug_cyc_watch_note(uint32_t target) {
    CycWatch& c = s_pr.cyc;
    if (!c.armed) return;
    const uint32_t p = target & kPhysMask;
    const uint64_t cycle = psx_get_cycle_count();
    if (p == c.last_pc && cycle == c.last_cycle) return;
    c.last_pc = p;
    c.last_cycle = cycle;
    if (c.end) {
        if (!c.in_region && p == c.anchor_phys) {
            c.in_region = true;
            c.region_start = cycle;
        } else if (c.in_region && p == c.end_phys) {
            c.in_region = false;
            cyc_record(p, cycle - c.region_start);
        }
    } else if (p == c.anchor_phys) {
        if (c.hits < c.max_hits) cyc_record(p, cycle);
        else c.armed = false;
    }
}

void debug_probes_reset_at_start(void) {
    const char* intro = std::getenv("PSX_ND_INTRO_PROBE");
    const char* pcs = std::getenv("PSX_PC_PROBE");
    const bool intro_on = intro && intro[0] && intro[0] != '0';
    if (intro_on || (pcs && pcs[0])) {
        pc_probe_reset(48);
        if (intro_on) pc_probe_add_builtin(std::atoi(intro));
        if (pcs && pcs[0]) debug_pc_probe_parse_list(pcs);
        if (s_pr.slot_count) {
            s_pr.pc_armed = true;
            std::printf("vexlan: pc_probe armed (%u pcs)\n", s_pr.slot_count);
        }
    }
    const char* watch = std::getenv("PSX_CYC_WATCH");
    if (!watch || !watch[0]) return;
    char* rest = nullptr;
    const uint32_t anchor = uint32_t(std::strtoul(watch, &rest, 0));
    const uint32_t end = *rest == '-' ? uint32_t(std::strtoul(rest + 1, nullptr, 0)) : 0;
    int n = 16;
    const char* limit = std::getenv("PSX_CYC_WATCH_N");
    if (limit && limit[0]) n = std::atoi(limit);
    n = n < 1 ? 1 : n > int(kCycRing) ? int(kCycRing) : n;
    cyc_arm(anchor, end, uint32_t(n));
    std::printf("vexlan: cyc_watch armed from boot pc=0x%08X end=0x%08X n=%u\n", anchor, end, uint32_t(n));
}

const DebugCommand g_debug_probe_commands[] = {
    {"cyc_watch", cmd_cyc_watch},
    {"cyc_watch_dump", cmd_cyc_watch_dump},
    {"cyc_watch_clear", cmd_cyc_watch_clear},
    {"pc_probe_arm", cmd_pc_probe_arm},
    {"pc_probe_dump", cmd_pc_probe_dump},
    {"pc_probe_clear", cmd_pc_probe_clear},
    {"probe_trace", cmd_probe_trace},
    {"probe_clear", cmd_probe_clear},
    {"insn_freeze", cmd_insn_freeze},
    {"insn_freeze_status", cmd_insn_freeze_status},
    {"insn_freeze_target", cmd_insn_freeze_target},
    {"insn_freeze_snapshot", cmd_insn_freeze_snapshot},
    {"s3_smear_watch", cmd_s3_smear_watch},
    {"ra_load_watch", cmd_ra_load_watch},
    {"dirty_insn_gate", cmd_dirty_insn_gate},
    {"callret_watch", cmd_callret_watch},
    {"xprobe", cmd_xprobe},
    {"xprobe_arm", cmd_xprobe_arm},
    {"xprobe_watch", cmd_xprobe_watch},
    {nullptr, nullptr},
};
