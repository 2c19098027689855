// Probes at the border between interpreted and native guest code: the crossing probe (host calls into watched guest
// functions, per frame, with rings and a halt threshold), the call/return ring of interpreted JALR calls, the entry
// statistics of two fixed addresses, and the one-record instruction log. None changes guest behaviour, except the
// crossing probe's halt. The rings are fixed arrays indexed by masked sequence numbers.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/bus/interrupts.h"
#include "runtime/bus/memory.h"
#include "runtime/crash_note.h"
#include "runtime/exec/dirty_ram_interp.h"
#include "runtime/exec/dispatch.h"
#include "runtime/psx_cycles.h"

extern "C" {
extern uint64_t s_frame_count;  // frontend: guest frames
}

extern "C" {
int32_t g_mixed_depth;
CallRetRecord g_callret_ring[CALLRET_RING_SIZE];
uint64_t g_callret_seq;
uint32_t g_callret_lo, g_callret_hi;
DirtyRamInsnLog g_dirty_ram_insn_log;
uint64_t g_dirty_ram_insn_log_seq;
int32_t g_insn_log_frozen;
uint32_t g_insn_freeze_addr, g_insn_freeze_nth, g_insn_freeze_count;
DirtyRamBlockLog g_dirty_ram_block_log;
uint64_t g_dirty_ram_block_log_seq;
DirtyRamFlowLog g_dirty_ram_flow_log;
uint64_t g_dirty_ram_flow_log_seq;
}

namespace {

constexpr uint32_t kPhysMask = 0x1FFFFFFFu;
constexpr uint32_t kSiteA954 = DIRTY_RAM_STATS_SITE_A;
constexpr uint32_t kSite6264 = DIRTY_RAM_STATS_SITE_B;
constexpr uint32_t kNoFrame = 0xFFFFFFFFu;
constexpr uint32_t kWatchMax = 32;
constexpr uint32_t kSumSize = 512;
constexpr uint32_t kDetSize = 16384;
constexpr uint32_t kHistSize = 32;
constexpr uint8_t kOpRes = 6;

uint32_t exception_entries() {
    uint64_t entries = 0;
    psx_get_freeze_diag(nullptr, nullptr, nullptr, nullptr, &entries, nullptr);
    return (uint32_t)entries;
}

struct XSum {
    uint32_t frame, crossings, a954;
    int32_t depth_max;
    uint32_t stk_max_kb;
    uint64_t cycles;
};

struct XDet {
    uint32_t frame;
    uint64_t cycle;
    uint32_t src, tgt, data, sp, ra, stk_kb, istat, imask;
    uint16_t depth;
    uint8_t op, site;
};

struct SiteHist {
    uint32_t frame, entries;
    uint64_t cycle;
};

struct SiteStats {
    SiteHist history[kHistSize];
    uint64_t seq;
    uint32_t cur_count;
    uint32_t cur_frame = kNoFrame;
    uint32_t max_per_frame;
};

struct ProbeState {
    uint32_t watch[kWatchMax];
    int32_t watch_n;
    bool watch_set;  // by the debug server or from the environment: PSX_XPROBE_WATCH is read once at most
    int32_t frame_trip, stk_kb, warmup;
    bool env_read;
    int32_t tripped;
    uint32_t xf_frame = kNoFrame;
    uint32_t xf_crossings, xf_a954;
    int32_t xf_depth_max;
    uint32_t xf_stk_max_kb;
    uint64_t xf_cyc_start;
    uint32_t xf_first_depth_frame = kNoFrame;
    uint64_t xf_first_depth_cycle;
    uint64_t xf_first_det;  // detail sequence of the current frame's first entry
    XSum sum[kSumSize];
    uint64_t sum_seq;
    XDet det[kDetSize];
    uint64_t det_seq;
    SiteStats site_interp, site_dd954, site_dd264;
};
ProbeState s_pr;

const char* op_name(uint8_t op) {
    static const char* const kNames[] = {"JAL", "JALR", "JR", "J", "DD", "BR", "RES"};
    return op < 7 ? kNames[op] : "?";
}

void parse_watch(const char* text) {
    const char* p = text;
    while (s_pr.watch_n < (int32_t)kWatchMax) {
        while (*p == ' ' || *p == '\t' || *p == ',' || *p == ';') ++p;
        if (!*p) return;
        char* end = nullptr;
        const unsigned long v = std::strtoul(p, &end, 0);
        if (end == p) return;
        s_pr.watch[s_pr.watch_n++] = (uint32_t)v & kPhysMask;
        p = end;
    }
}

bool watched(uint32_t target) {
    const uint32_t a = target & kPhysMask;
    for (int32_t i = 0; i < s_pr.watch_n; ++i)
        if (s_pr.watch[i] == a) return true;
    return false;
}

void read_env_int(const char* name, int32_t* out) {
    const char* v = std::getenv(name);
    if (v && *v) *out = (int32_t)std::strtol(v, nullptr, 10);
}

// Closes the current frame into the summary ring (when there is one).
void close_frame() {
    if (s_pr.xf_frame == kNoFrame) return;
    XSum& s = s_pr.sum[s_pr.sum_seq++ % kSumSize];
    s.frame = s_pr.xf_frame;
    s.crossings = s_pr.xf_crossings;
    s.a954 = s_pr.xf_a954;
    s.depth_max = s_pr.xf_depth_max;
    s.stk_max_kb = s_pr.xf_stk_max_kb;
    const uint64_t now = psx_get_cycle_count();
    s.cycles = now >= s_pr.xf_cyc_start ? now - s_pr.xf_cyc_start : 0;
}

// Appends to buf at *len with formatted printing, never past size.
__attribute__((format(printf, 4, 5))) void put(char* buf, int32_t size, int32_t* len, const char* fmt, ...) {
    if (*len >= size) return;
    va_list ap;
    va_start(ap, fmt);
    const int n = std::vsnprintf(buf + *len, (size_t)(size - *len), fmt, ap);
    va_end(ap);
    if (n > 0) *len = (*len + n < size) ? *len + n : size - 1;
}

inline bool room(int32_t size, int32_t len, int32_t reserve) { return size - len >= reserve; }

void put_det(char* buf, int32_t size, int32_t* len, const XDet& d, bool first, bool irq) {
    put(buf, size, len,
        "%s{\"f\":%u,\"cyc\":%llu,\"op\":\"%s\",\"site\":%u,\"src\":\"0x%08X\",\"tgt\":\"0x%08X\",\"ds\":\"0x%08X\","
        "\"sp\":\"0x%08X\",\"ra\":\"0x%08X\",\"d\":%u,\"stk\":%u",
        first ? "" : ",", d.frame, (unsigned long long)d.cycle, op_name(d.op), (unsigned)d.site, d.src, d.tgt, d.data,
        d.sp, d.ra, (unsigned)d.depth, d.stk_kb);
    if (irq) put(buf, size, len, ",\"ist\":\"0x%X\",\"imk\":\"0x%X\"", d.istat, d.imask);
    put(buf, size, len, "}");
}

void site_note(SiteStats& s, uint32_t frame) {
    if (s.cur_frame == frame) {
        ++s.cur_count;
        return;
    }
    if (s.cur_frame != kNoFrame) {
        SiteHist& h = s.history[s.seq++ % kHistSize];
        h.frame = s.cur_frame;
        h.entries = s.cur_count;
        h.cycle = psx_get_cycle_count();
        if (s.cur_count > s.max_per_frame) s.max_per_frame = s.cur_count;
    }
    s.cur_frame = frame;
    s.cur_count = 1;
}

void site_json(char* buf, int32_t size, int32_t* len, const char* name, const SiteStats& s) {
    put(buf, size, len, "  \"%s\": {\"max_per_frame\":%u,\"cur_frame\":%u,\"cur_count\":%u,\"history\":[", name,
        s.max_per_frame, s.cur_frame, s.cur_count);
    const uint64_t n = s.seq < kHistSize ? s.seq : kHistSize;
    for (uint64_t k = 0; k < n && room(size, *len, 96); ++k) {
        const SiteHist& h = s.history[(s.seq - n + k) % kHistSize];
        put(buf, size, len, "%s{\"f\":%u,\"n\":%u,\"cyc\":%llu}", k ? "," : "", h.frame, h.entries,
            (unsigned long long)h.cycle);
    }
    put(buf, size, len, "]},\n");
}

}  // namespace

extern "C" {

// ---- Crossing probe ----

void dirty_ram_xprobe_watch_set(const char* text) {
    s_pr.watch_n = 0;
    s_pr.watch_set = true;
    if (text) parse_watch(text);
}

int32_t dirty_ram_xprobe_watch_get(int32_t index, uint32_t* out) {
    if (index < 0 || index >= s_pr.watch_n) return 0;
    if (out) *out = s_pr.watch[index];
    return 1;
}

int32_t dirty_ram_xprobe_watch_count(void) { return s_pr.watch_n; }

void dirty_ram_xprobe_arm(int32_t frame_trip, int32_t stk_kb, int32_t warmup) {
    s_pr.frame_trip = frame_trip;
    s_pr.stk_kb = stk_kb;
    s_pr.warmup = warmup;
    s_pr.tripped = 0;
}

void dirty_ram_xprobe_call_note(CPUState* cpu, uint32_t target, uint32_t return_address, int32_t site) {
    if (!s_pr.watch_set) {
        s_pr.watch_set = true;
        const char* v = std::getenv("PSX_XPROBE_WATCH");
        if (v && *v) parse_watch(v);
    }
    if (s_pr.watch_n == 0 || !watched(target)) return;

    const uint32_t frame = (uint32_t)s_frame_count;
    if (frame == s_pr.xf_frame) {
        ++s_pr.xf_crossings;
        if (target == kSiteA954) ++s_pr.xf_a954;
        if (g_mixed_depth > s_pr.xf_depth_max) s_pr.xf_depth_max = g_mixed_depth;
    } else {
        close_frame();
        s_pr.xf_frame = frame;
        s_pr.xf_cyc_start = psx_get_cycle_count();
        s_pr.xf_depth_max = 0;
        s_pr.xf_stk_max_kb = 0;
        g_mixed_depth = 0;
        s_pr.xf_crossings = 1;
        s_pr.xf_a954 = target == kSiteA954 ? 1 : 0;
        s_pr.xf_first_det = s_pr.det_seq;
    }
    if (g_mixed_depth != 0 && s_pr.xf_first_depth_frame == kNoFrame) {
        s_pr.xf_first_depth_frame = frame;
        s_pr.xf_first_depth_cycle = psx_get_cycle_count();
    }

    XDet& d = s_pr.det[s_pr.det_seq++ % kDetSize];
    d.frame = frame;
    d.cycle = psx_get_cycle_count();
    d.src = return_address;
    d.tgt = target;
    d.data = site == 0 ? cpu->gpr[4] : cpu->gpr[2];
    d.sp = cpu->gpr[29];
    d.ra = cpu->gpr[31];
    d.stk_kb = 0;
    d.istat = i_stat;
    d.imask = i_mask;
    d.depth = (uint16_t)(g_mixed_depth < 0 ? 0 : g_mixed_depth > 0xFFFF ? 0xFFFF : g_mixed_depth);
    d.op = kOpRes;
    d.site = (uint8_t)(site + 20);

    if (!s_pr.env_read) {
        s_pr.env_read = true;
        read_env_int("PSX_XPROBE_FRAME_TRIP", &s_pr.frame_trip);
        read_env_int("PSX_XPROBE_STK_KB", &s_pr.stk_kb);
        read_env_int("PSX_XPROBE_WARMUP", &s_pr.warmup);
    }
    if (!s_pr.tripped && (int64_t)frame >= (int64_t)s_pr.warmup && s_pr.frame_trip > 0 &&
        s_pr.xf_crossings > (uint32_t)s_pr.frame_trip) {
        s_pr.tripped = 1;
        psx_fatal_halt("xprobe: interp<->compiled boundary onset trip (per-frame crossings/host-stack over armed "
                       "threshold \xE2\x80\x94 see xprobe rings)");
    }
}

int32_t dirty_ram_xprobe_json(char* buf, int32_t size) {
    if (!buf || size <= 0) return 0;
    close_frame();
    int32_t len = 0;
    buf[0] = '\0';
    put(buf, size, &len,
        "{\n    \"tripped\": %d, \"trip_frame\": %u, \"mixed_depth_now\": %d,\n    \"first_depth_frame\": %u, "
        "\"first_depth_cycle\": %llu,\n    \"frame_trip\": %d, \"stk_kb_trip\": %d, \"warmup\": %d,\n",
        s_pr.tripped, s_pr.xf_frame, g_mixed_depth, s_pr.xf_first_depth_frame,
        (unsigned long long)s_pr.xf_first_depth_cycle, s_pr.frame_trip, s_pr.stk_kb, s_pr.warmup);

    const uint64_t held = s_pr.det_seq < kDetSize ? s_pr.det_seq : kDetSize;
    const uint64_t oldest = s_pr.det_seq - held;
    put(buf, size, &len, "    \"watched\": [");
    bool first = true;
    for (uint64_t q = oldest; q < s_pr.det_seq && room(size, len, 240); ++q) {
        const XDet& d = s_pr.det[q % kDetSize];
        if (d.op != kOpRes && !watched(d.tgt)) continue;
        put_det(buf, size, &len, d, first, false);
        first = false;
    }
    put(buf, size, &len, "],\n");

    put(buf, size, &len, "    \"summary\": [");
    const uint64_t sums = s_pr.sum_seq < kSumSize ? s_pr.sum_seq : kSumSize;
    for (uint64_t k = 0; k < sums && room(size, len, 160); ++k) {
        const XSum& s = s_pr.sum[(s_pr.sum_seq - sums + k) % kSumSize];
        put(buf, size, &len, "%s{\"f\":%u,\"cr\":%u,\"a954\":%u,\"dmax\":%d,\"stk\":%u,\"cyc\":%llu}", k ? "," : "",
            s.frame, s.crossings, s.a954, s.depth_max, s.stk_max_kb, (unsigned long long)s.cycles);
    }
    put(buf, size, &len, "],\n");

    // Detail: from 24 entries before the current frame's first entry (or the newest 24) up to the newest.
    uint64_t from = s_pr.det_seq >= 24 ? s_pr.det_seq - 24 : 0;
    if (s_pr.xf_frame != kNoFrame && s_pr.xf_first_det < s_pr.det_seq)
        from = s_pr.xf_first_det >= 24 ? s_pr.xf_first_det - 24 : 0;
    if (from < oldest) from = oldest;
    put(buf, size, &len, "    \"detail\": [");
    first = true;
    for (uint64_t q = from; q < s_pr.det_seq && room(size, len, 240); ++q) {
        put_det(buf, size, &len, s_pr.det[q % kDetSize], first, true);
        first = false;
    }
    put(buf, size, &len, "]\n  }");
    return len;
}

// ---- Call/return ring ----

int32_t callret_armed(void) { return g_callret_lo < g_callret_hi; }

uint32_t callret_open(CPUState* cpu, uint32_t pc, uint32_t target) {
    if (!callret_armed() || pc < g_callret_lo || pc >= g_callret_hi) return 0;
    const uint32_t slot = (uint32_t)(g_callret_seq++ % CALLRET_RING_SIZE);
    CallRetRecord& r = g_callret_ring[slot];
    std::memset(&r, 0, sizeof r);
    r.cyc = psx_get_cycle_count();
    r.f = (uint32_t)s_frame_count;
    r.pc = pc;
    r.tgt = target;
    r.sp_b = cpu->gpr[29];
    r.ra_b = cpu->gpr[31];
    r.s0_b = cpu->gpr[16];
    r.s3_b = cpu->gpr[19];
    r.dstatic = (uint32_t)g_dispatch_static_hits;
    r.dblocks = (uint32_t)g_dirty_ram_blocks_run;
    r.dexc = exception_entries();
    return slot + 1;
}

void callret_close(CPUState* cpu, uint32_t slot, uint32_t path) {
    if (slot >= CALLRET_RING_SIZE) return;
    CallRetRecord& r = g_callret_ring[slot];
    r.path = path;
    r.pc_a = cpu->pc;
    r.ra_a = cpu->gpr[31];
    r.sp_a = cpu->gpr[29];
    r.s0_a = cpu->gpr[16];
    r.s3_a = cpu->gpr[19];
    r.v0_a = cpu->gpr[2];
    r.bail = (uint32_t)g_psx_call_bail;
    r.rfe = (uint32_t)g_rfe_escape_pending;
    r.esc = (uint32_t)g_exc_escape_reason;
    r.in_exc = (uint32_t)psx_get_in_exception();
    r.dstatic = (uint32_t)g_dispatch_static_hits - r.dstatic;
    r.dblocks = (uint32_t)g_dirty_ram_blocks_run - r.dblocks;
    r.dexc = exception_entries() - r.dexc;
    r.last_func = g_debug_current_func_addr;
}

// ---- Entry statistics ----

void dirty_ram_entry_stats_note(uint32_t entry) {
    if (entry == kSiteA954) site_note(s_pr.site_dd954, (uint32_t)s_frame_count);
    else if (entry == kSite6264) site_note(s_pr.site_dd264, (uint32_t)s_frame_count);
}

int32_t dirty_ram_re954_json(char* buf, int32_t size) {
    if (!buf || size <= 0) return 0;
    int32_t len = 0;
    buf[0] = '\0';
    site_json(buf, size, &len, "reentry_interp_8001A954", s_pr.site_interp);
    site_json(buf, size, &len, "dispatch_8001A954", s_pr.site_dd954);
    site_json(buf, size, &len, "dispatch_80046264", s_pr.site_dd264);
    return len;
}

// ---- Instruction log ----

void dirty_ram_log_marker(uint32_t a, uint32_t b, uint8_t code) {
    if (g_insn_log_frozen) return;
    std::memset(&g_dirty_ram_insn_log, 0, sizeof g_dirty_ram_insn_log);
    g_dirty_ram_insn_log.seq = g_dirty_ram_insn_log_seq++;
    g_dirty_ram_insn_log.pc = a;
    g_dirty_ram_insn_log.target = b;
    g_dirty_ram_insn_log.frame = (uint32_t)s_frame_count;
    g_dirty_ram_insn_log.transferred = (uint8_t)(code - 0x38u);
}

void dirty_ram_block_log_note(const CPUState* cpu, uint32_t target) { dirty_ram_block_log_record(cpu, target); }

}  // extern "C"
