// Per-frame history for tools that look at a problem after the fact: the RAM read watch of one chosen frame, the
// ring of per-frame machine summaries with four small memory snapshots, the ring of per-frame fingerprints, the
// capture-freeze frame, and the commands that queue state saves and loads and report saving, rewind and the
// interrupt-resume snapshot state. Code linked with the runtime feeds the history through debug_server_record_frame;
// the runtime itself does not, so without such code the rings stay empty.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "debug/debug_json.h"
#include "debug/debug_server_internal.h"
#include "host/psx_rewind.h"
#include "host/savestate.h"
#include "hw/gpu/gpu.h"
#include "hw/sio/sio.h"
#include "runtime/bus/interrupts.h"
#include "runtime/bus/memory.h"
#include "runtime/exec/psx_gen_gate.h"
#include "runtime/psx_cycles.h"

extern "C" {
// Netplay and the mod runtime.
int psx_netplay_active(void);
int32_t psx_netplay_is_host(void);
int psx_netplay_request_save(int slot);
int psx_netplay_request_load(int slot);
int32_t psx_mod_function_entry_active(void);
}

void debug_input_route_release_on_load(void);

namespace {

constexpr uint32_t kReadRecords = 400000;
constexpr uint64_t kHistory = 36000;
constexpr int kSnapshotSlots = 4;
constexpr uint32_t kSnapshotBytes = 128;
constexpr uint32_t kFingerprints = 32768;
constexpr uint64_t kFingerprintSeed = 0x14650FB0739D0383ull;

struct ReadRecord {
    uint8_t kind;
    uint32_t addr, val, pc, ra;
    uint64_t cyc;
};

struct FrameEntry {
    uint32_t frame;
    int32_t verify_pass;
    int32_t diff_count;
    uint32_t gpr[32];
    uint32_t hi, lo, cop0_sr, cop0_cause, cop0_epc, i_stat, i_mask;
    uint16_t disp_x, disp_y, disp_w, disp_h;
    uint8_t disp_disabled;
    uint16_t pad_buttons, sio_stat, sio_ctrl;
    uint32_t dispatch_count;
    uint64_t total_dispatches;
    uint32_t snap_addr[kSnapshotSlots];
    uint8_t snap_data[kSnapshotSlots][kSnapshotBytes];
};

struct Fingerprint {
    uint64_t frame;
    uint64_t v[9];  // wr pc wc ws mmio mc sp sc qc
    uint64_t cyc;
};

struct Snapshot {
    uint32_t addr;
    uint32_t active;
};

struct HistoryState {
    std::vector<ReadRecord> reads;
    uint32_t read_count = 0, read_overflow = 0;
    int64_t armed_frame = -1;
    uint32_t watch_lo = 0, watch_hi = 0;
    std::vector<FrameEntry> frames;  // allocated once, at the first server start
    uint64_t history_count = 0;
    Snapshot snapshots[kSnapshotSlots] = {};
    uint64_t acc[9] = {};
    uint32_t reset_on_load = 0;
    std::vector<Fingerprint> prints;
    uint32_t print_head = 0;
    uint64_t print_total = 0;
    uint32_t capture_freeze_frame = 0;
    uint32_t fmv_quiet = 0;
    int fmv_quiet_enabled = -1;
};
HistoryState s_hist;

const char* kind_name(uint8_t kind) {
    static const char* const kNames[] = {"ramw", "spw", "mmiow", "mmior", "ramr"};
    return kind < 5 ? kNames[kind] : "?";
}

void reset_accumulator() {
    const uint64_t seed[9] = {kFingerprintSeed, kFingerprintSeed, 0, 0, kFingerprintSeed, 0, kFingerprintSeed, 0, 0};
    std::memcpy(s_hist.acc, seed, sizeof seed);
}

uint64_t oldest_frame() { return s_hist.history_count > kHistory ? s_hist.history_count - kHistory : 0; }

// The entry recorded for frame, or null when it is not held.
const FrameEntry* held(uint64_t frame) {
    if (s_hist.frames.empty() || frame < oldest_frame() || frame >= s_hist.history_count) return nullptr;
    const FrameEntry& e = s_hist.frames[frame % kHistory];
    return e.frame == uint32_t(frame) ? &e : nullptr;
}

int clamp(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }


void cmd_record_frame(int id, const char* request) {
    const int frame = json_get_int(request, "frame", -1);
    s_hist.armed_frame = frame < 0 ? -1 : frame;
    s_hist.read_count = s_hist.read_overflow = 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed_frame\":%lld,\"cur_frame\":%llu}", id,
                          (long long)s_hist.armed_frame, (unsigned long long)s_frame_count);
}

void cmd_record_frame_dump(int id, const char* request) {
    const int offset = json_get_int(request, "offset", 0) < 0 ? 0 : json_get_int(request, "offset", 0);
    const int count = clamp(json_get_int(request, "count", 1500), 1, 4000);
    const int kind = json_get_int(request, "kind", -1);
    DebugText t(size_t(count) * 160 + 512);
    if (!t.ok()) return debug_reply_error(id, "oom");
    t.add("{\"id\":%d,\"ok\":true,\"frame\":%lld,\"total\":%u,\"overflow\":%u,\"offset\":%d,\"entries\":[", id,
          (long long)s_hist.armed_frame, s_hist.read_count, s_hist.read_overflow, offset);
    int listed = 0;
    for (uint32_t i = uint32_t(offset); i < s_hist.read_count && listed < count; i++) {
        const ReadRecord& r = s_hist.reads[i];
        if (kind >= 0 && r.kind != kind) continue;
        t.add("%s{\"i\":%u,\"kind\":\"%s\",\"addr\":\"0x%08X\",\"val\":\"0x%08X\",\"pc\":\"0x%08X\",\"ra\":\"0x%08X\","
              "\"cyc\":%llu}",
              listed ? "," : "", i, kind_name(r.kind), r.addr, r.val, r.pc, r.ra, (unsigned long long)r.cyc);
        listed++;
    }
    t.add("]}\n");
    debug_server_send_line(t.buf.get());
}

void cmd_record_reads_dump(int id, const char* request) {
    const int offset = json_get_int(request, "offset", 0) < 0 ? 0 : json_get_int(request, "offset", 0);
    const int count = clamp(json_get_int(request, "count", 1500), 1, 4000);
    DebugText t(size_t(count) * 112 + 512);
    if (!t.ok()) return debug_reply_error(id, "oom");
    t.add("{\"id\":%d,\"ok\":true,\"frame\":%lld,\"total\":%u,\"offset\":%d,\"entries\":[", id,
          (long long)s_hist.armed_frame, s_hist.read_count, offset);
    int seen = 0, listed = 0;
    for (uint32_t i = 0; i < s_hist.read_count && listed < count; i++) {
        const ReadRecord& r = s_hist.reads[i];
        if (r.kind != 3 || seen++ < offset) continue;
        t.add("%s{\"i\":%u,\"addr\":\"0x%08X\",\"val\":\"0x%08X\",\"pc\":\"0x%08X\"}", listed ? "," : "", i, r.addr,
              r.val, r.pc);
        listed++;
    }
    t.add("]}\n");
    debug_server_send_line(t.buf.get());
}

void cmd_history(int id, const char*) {
    const uint64_t count = s_hist.history_count;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"count\":%llu,\"oldest\":%llu,\"newest\":%llu}", id,
                          (unsigned long long)count, (unsigned long long)oldest_frame(),
                          (unsigned long long)(count ? count - 1 : 0));
}

void cmd_get_frame(int id, const char* request) {
    const int frame = json_get_int(request, "frame", -1);
    if (frame < 0) return debug_reply_error(id, "missing frame");
    if (s_hist.frames.empty() || uint64_t(frame) < oldest_frame() || uint64_t(frame) >= s_hist.history_count)
        return debug_reply_error(id, "frame not in buffer");
    const FrameEntry* e = held(uint64_t(frame));
    if (!e) return debug_reply_error(id, "frame record mismatch");
    DebugText t(8192);
    if (!t.ok()) return debug_reply_error(id, "alloc failed");
    t.add("{\"id\":%d,\"ok\":true,\"frame\":%u,\"verify_pass\":%d,\"diff_count\":%d,\"cop0_sr\":\"0x%08X\","
          "\"cop0_cause\":\"0x%08X\",\"cop0_epc\":\"0x%08X\",\"i_stat\":\"0x%08X\",\"i_mask\":\"0x%08X\","
          "\"display\":{\"x\":%d,\"y\":%d,\"w\":%d,\"h\":%d,\"disabled\":%d},\"pad_buttons\":\"0x%04X\","
          "\"sio_stat\":\"0x%04X\",\"sio_ctrl\":\"0x%04X\",\"dispatch_count\":%u,\"total_dispatches\":%llu,"
          "\"last_func\":\"(no tracking)\",\"gpr\":",
          id, e->frame, e->verify_pass, e->diff_count, e->cop0_sr, e->cop0_cause, e->cop0_epc, e->i_stat, e->i_mask,
          e->disp_x, e->disp_y, e->disp_w, e->disp_h, e->disp_disabled, e->pad_buttons, e->sio_stat, e->sio_ctrl,
          e->dispatch_count, (unsigned long long)e->total_dispatches);
    append_word_array(t.buf.get(), t.size, &t.pos, e->gpr, 32);
    t.add("}");
    debug_server_send_line(t.buf.get());
}

void frame_list(int id, const char* request, bool timeseries) {
    const int start = json_get_int(request, "start", -1), end = json_get_int(request, "end", -1);
    if (start < 0 || end < 0) return debug_reply_error(id, "missing start/end");
    if (end - start >= 199) return debug_reply_error(id, "max 200 frames per request");  // 200 frames: refused
    DebugText t(timeseries ? 64256 : 51456);
    if (!t.ok()) return debug_reply_error(id, "alloc failed");
    t.add(timeseries ? "{\"id\":%d,\"ok\":true,\"ts\":[" : "{\"id\":%d,\"ok\":true,\"frames\":[", id);
    for (int f = start; f <= end; f++) {
        const char* sep = f > start ? "," : "";
        const FrameEntry* e = held(uint64_t(f));
        if (timeseries && e)
            t.add("%s{\"f\":%u,\"v\":%d,\"sr\":\"0x%08X\",\"ist\":\"0x%08X\",\"imk\":\"0x%08X\",\"pad\":\"0x%04X\","
                  "\"dc\":%u}",
                  sep, e->frame, e->verify_pass, e->cop0_sr, e->i_stat, e->i_mask, e->pad_buttons, e->dispatch_count);
        else if (timeseries)
            t.add("%snull", sep);
        else if (e)
            t.add("%s{\"frame\":%u,\"verify\":%d,\"sr\":\"0x%08X\",\"i_stat\":\"0x%08X\",\"pad\":\"0x%04X\"}", sep,
                  e->frame, e->verify_pass, e->cop0_sr, e->i_stat, e->pad_buttons);
        else
            t.add("%s{\"frame\":%d,\"available\":false}", sep, f);
    }
    t.add("]}");
    debug_server_send_line(t.buf.get());
}

void cmd_frame_range(int id, const char* request) { frame_list(id, request, false); }
void cmd_frame_timeseries(int id, const char* request) { frame_list(id, request, true); }

void cmd_first_failure(int id, const char*) {
    for (uint64_t f = oldest_frame(); f < s_hist.history_count; f++) {
        const FrameEntry* e = held(f);
        if (e && e->verify_pass == 0)
            return (void)debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":%u,\"diff_count\":%d}", id, e->frame,
                                               e->diff_count);
    }
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":-1,\"message\":\"no failures found\"}", id);
}

void cmd_read_frame_ram(int id, const char* request) {
    const int frame = json_get_int(request, "frame", -1);
    if (frame < 0) return debug_reply_error(id, "missing frame");
    if (s_hist.frames.empty()) return debug_reply_error(id, "ring buffer not allocated");
    uint32_t addr = 0;
    if (!debug_hex_arg(request, "addr", &addr)) return debug_reply_error(id, "missing addr");
    const FrameEntry* e = held(uint64_t(frame));
    if (!e) return debug_reply_error(id, "frame not in buffer");
    const int len = clamp(json_get_int(request, "len", 1), 1, int(kSnapshotBytes));
    for (int slot = 0; slot < kSnapshotSlots; slot++) {
        const uint32_t a = e->snap_addr[slot];
        if (!a || addr < a || uint64_t(addr) + uint64_t(len) > uint64_t(a) + kSnapshotBytes) continue;
        char hex[2 * kSnapshotBytes + 1];
        for (int i = 0; i < len; i++) std::snprintf(hex + 2 * i, 3, "%02x", e->snap_data[slot][addr - a + uint32_t(i)]);
        hex[2 * len] = '\0';
        return (void)debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":%d,\"addr\":\"0x%08X\",\"len\":%d,"
                                           "\"hex\":\"%s\"}",
                                           id, frame, addr, len, hex);
    }
    debug_reply_error(id, "address not in any snapshot region for this frame");
}

void cmd_set_snapshot(int id, const char* request) {
    const int slot = json_get_int(request, "slot", -1);
    if (slot < 0 || slot >= kSnapshotSlots) return debug_reply_error(id, "invalid slot (0-3)");
    uint32_t addr = 0;
    if (!debug_hex_arg(request, "addr", &addr)) return debug_reply_error(id, "missing addr");
    s_hist.snapshots[slot] = {addr, addr != 0};
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"slot\":%d,\"addr\":\"0x%08X\"}", id, slot, addr);
}

void cmd_get_snapshots(int id, const char*) {
    const Snapshot* s = s_hist.snapshots;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"snapshots\":[{\"slot\":0,\"addr\":\"0x%08X\",\"active\":%d},"
                          "{\"slot\":1,\"addr\":\"0x%08X\",\"active\":%d},{\"slot\":2,\"addr\":\"0x%08X\",\"active\":%d},"
                          "{\"slot\":3,\"addr\":\"0x%08X\",\"active\":%d}]}",
                          id, s[0].addr, int(s[0].active), s[1].addr, int(s[1].active), s[2].addr, int(s[2].active),
                          s[3].addr, int(s[3].active));
}

void cmd_frame_fingerprint(int id, const char* request) {
    if (json_get_int(request, "reset_on_load", 0)) {
        s_hist.reset_on_load = 1;
        return (void)debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed\":1}", id);
    }
    const int count = clamp(json_get_int(request, "count", 1024), 1, int(kFingerprints));
    const int frame_lo = json_get_int(request, "frame_lo", -1), frame_hi = json_get_int(request, "frame_hi", -1);
    const uint32_t available = uint32_t(s_hist.print_total < kFingerprints ? s_hist.print_total : kFingerprints);
    const uint32_t first = s_hist.print_total >= kFingerprints ? s_hist.print_head : 0;
    DebugText t(size_t(count) * 320 + 512);
    if (!t.ok()) return debug_reply_error(id, "oom");
    t.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%u,\"entries\":[", id,
          (unsigned long long)s_hist.print_total, available);
    int written = 0;
    for (uint32_t k = 0; k < available && written < count; k++) {
        const Fingerprint& p = s_hist.prints[(first + k) % kFingerprints];
        if (frame_lo >= 0 && p.frame < uint64_t(frame_lo)) continue;
        if (frame_hi >= 0 && p.frame > uint64_t(frame_hi)) continue;
        t.add("%s{\"frame\":%u,\"wr\":\"0x%016llx\",\"pc\":\"0x%016llx\",\"wc\":%llu,\"ws\":\"0x%016llx\","
              "\"mmio\":\"0x%016llx\",\"mc\":%llu,\"sp\":\"0x%016llx\",\"sc\":%llu,\"qc\":%llu,\"cyc\":%llu}",
              written ? "," : "", uint32_t(p.frame), (unsigned long long)p.v[0], (unsigned long long)p.v[1],
              (unsigned long long)p.v[2], (unsigned long long)p.v[3], (unsigned long long)p.v[4],
              (unsigned long long)p.v[5], (unsigned long long)p.v[6], (unsigned long long)p.v[7],
              (unsigned long long)p.v[8], (unsigned long long)p.cyc);
        written++;
    }
    t.add("]}\n");
    debug_server_send_line(t.buf.get());
}

void cmd_capture_freeze(int id, const char* request) {
    const int frame = json_get_int(request, "frame", -1);
    if (frame >= 0) s_hist.capture_freeze_frame = uint32_t(frame);
    const uint32_t f = s_hist.capture_freeze_frame;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"freeze_frame\":%u,\"cur_frame\":%u,\"frozen\":%d}", id, f,
                          uint32_t(s_frame_count), f != 0 && s_frame_count >= f ? 1 : 0);
}

void cmd_savestate(int id, const char* request) {
    const int slot = json_get_int(request, "slot", -1);
    if (slot < 0) return debug_reply_error(id, "missing slot");
    if (slot > 11)
        return (void)debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"error\":\"slot %d out of range (0..%d)\"}", id,
                                           slot, 11);
    char op[16];
    if (!json_get_str(request, "op", op, sizeof op)) return debug_reply_error(id, "missing op");
    const bool save = !std::strcmp(op, "save");
    if (!save && std::strcmp(op, "load")) return debug_reply_error(id, "op must be save|load");
    int queued;
    if (psx_netplay_active()) {
        // Under netplay every peer saves or loads together, at the host's request only.
        if (!psx_netplay_is_host()) return debug_reply_error(id, "savestate refused (netplay guest; host-only)");
        queued = save ? psx_netplay_request_save(slot) : psx_netplay_request_load(slot);
    } else {
        queued = save ? savestate_request_save(slot) : savestate_request_load(slot);
    }
    if (!queued)
        return debug_reply_error(id, "savestate request refused (LLE run cannot load states; check slot / "
                                     "configuration / netplay host)");
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"op\":\"%s\",\"slot\":%d}", id, op, slot);
}

void cmd_savestate_status(int id, const char*) {
    char fields[256] = "";
    savestate_status_json(fields, sizeof fields);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,%s}", id, fields);
}

const char* truth(int v) { return v ? "true" : "false"; }

void cmd_rewind_status(int id, const char*) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"enabled\":%s,\"open\":%s,\"title_blocked\":%s,\"snaps\":%u}\n", id,
                          truth(psx_rewind_enabled()), truth(psx_rewind_is_open()), truth(psx_rewind_title_blocked()),
                          unsigned(psx_rewind_snap_count()));
}

void cmd_snapshot_status(int id, const char*) {
    const uint32_t pc = psx_irq_resume_context_snapshot_pc();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"callback_active\":%s,\"host_call_depth\":%u,\"site\":%d,"
                          "\"pc\":\"0x%08X\",\"safe\":%s}",
                          id, truth(psx_mod_function_entry_active()), psx_snapshot_host_call_depth(),
                          int(psx_irq_resume_context_snapshot_site()), pc,
                          truth(psx_irq_resume_context_snapshot_safe_at(pc)));
}

}  // namespace

void debug_history_reset_at_start(void) {
    if (s_hist.frames.empty()) s_hist.frames.assign(kHistory, FrameEntry{});
    if (s_hist.reads.empty()) s_hist.reads.assign(kReadRecords, ReadRecord{});
    if (s_hist.prints.empty()) s_hist.prints.assign(kFingerprints, Fingerprint{});
    for (Snapshot& s : s_hist.snapshots) s = Snapshot{};
    // Nothing recorded before the server started is held.
    s_hist.history_count = 0;
    s_hist.print_head = 0;
    s_hist.print_total = 0;
    s_hist.reset_on_load = 0;
    s_hist.capture_freeze_frame = 0;
    reset_accumulator();
    // A frame whose reads are recorded from boot, and a RAM range whose reads are watched.
    const char* record = std::getenv("PSX_RECORD_FRAME");
    if (record && record[0]) {
        s_hist.armed_frame = std::strtoll(record, nullptr, 0);
        s_hist.read_count = s_hist.read_overflow = 0;
    }
    const char* watch = std::getenv("PSX_READ_WATCH");
    if (watch && watch[0]) {
        char text[64];
        std::snprintf(text, sizeof text, "%s", watch);
        if (char* comma = std::strchr(text, ',')) {
            *comma = '\0';
            s_hist.watch_lo = uint32_t(std::strtoul(text, nullptr, 0));
            s_hist.watch_hi = uint32_t(std::strtoul(comma + 1, nullptr, 0));
            g_ram_read_watch_active = s_hist.watch_lo < s_hist.watch_hi;
            psx_gen_gate_refresh();
        }
    }
}

extern "C" {

void debug_server_trace_ram_read_watch(uint32_t addr, uint32_t value) {
    if (addr < s_hist.watch_lo || addr >= s_hist.watch_hi) return;
    if (s_hist.armed_frame < 0 || uint64_t(s_hist.armed_frame) != s_frame_count || s_hist.reads.empty()) return;
    if (s_hist.read_count >= kReadRecords) {
        s_hist.read_overflow++;
        return;
    }
    s_hist.reads[s_hist.read_count++] = ReadRecord{4, addr, value, 0, 0, psx_get_cycle_count()};
}

void debug_server_record_frame(void) {
    const uint64_t f = s_frame_count;
    if (debug_server_fmv_quiet()) {
        s_hist.history_count = f + 1;
        s_frame_count = f + 1;
        return;
    }
    if (s_hist.frames.empty() || !debug_cpu_ptr) {
        s_frame_count = f + 1;
        return;
    }
    const CPUState* cpu = debug_cpu_ptr;
    FrameEntry& e = s_hist.frames[f % kHistory];
    e = FrameEntry{};
    e.frame = uint32_t(f);
    e.verify_pass = -1;
    std::memcpy(e.gpr, cpu->gpr, sizeof e.gpr);
    e.hi = cpu->hi;
    e.lo = cpu->lo;
    e.cop0_sr = cpu->cop0[12];
    e.cop0_cause = cpu->cop0[13];
    e.cop0_epc = cpu->cop0[14];
    e.i_stat = i_stat;
    e.i_mask = i_mask;
    GpuDisplayInfo display;
    gpu_get_display_info(&display);
    e.disp_x = uint16_t(display.display_x);
    e.disp_y = uint16_t(display.display_y);
    e.disp_w = uint16_t(display.width);
    e.disp_h = uint16_t(display.height);
    e.disp_disabled = uint8_t(display.disabled != 0);
    e.pad_buttons = uint16_t(sio_get_pad_buttons());
    e.sio_stat = sio_peek_stat();
    e.sio_ctrl = sio_peek_ctrl();
    e.total_dispatches = f;
    for (int slot = 0; slot < kSnapshotSlots; slot++) {
        const Snapshot& s = s_hist.snapshots[slot];
        e.snap_addr[slot] = s.addr;
        if (s.active && s.addr)
            for (uint32_t i = 0; i < kSnapshotBytes; i++) e.snap_data[slot][i] = uint8_t(psx_read_byte(s.addr + i));
    }
    debug_display_ring_record(f);
    s_hist.history_count = f + 1;
    s_frame_count = f + 1;
    Fingerprint& p = s_hist.prints[s_hist.print_head];
    p.frame = f + 1;
    std::memcpy(p.v, s_hist.acc, sizeof p.v);
    p.cyc = psx_get_cycle_count();
    s_hist.print_head = (s_hist.print_head + 1) % kFingerprints;
    s_hist.print_total++;
}

int debug_server_note_savestate_loaded(void) {
    debug_input_route_release_on_load();
    if (!s_hist.reset_on_load) return 0;
    s_hist.reset_on_load = 0;
    reset_accumulator();
    s_hist.print_head = 0;
    s_hist.print_total = 0;
    return 1;
}

void debug_server_set_fmv_quiet(int on) {
    if (s_hist.fmv_quiet_enabled < 0) {
        const char* env = std::getenv("PSX_DEBUG_FMV_QUIET");
        s_hist.fmv_quiet_enabled = !(env && env[0] == '0');
    }
    s_hist.fmv_quiet = on && s_hist.fmv_quiet_enabled;
}

int debug_server_fmv_quiet(void) { return s_hist.fmv_quiet ? 1 : 0; }

}  // extern "C"

const DebugCommand g_debug_history_commands[] = {
    {"frame_fingerprint", cmd_frame_fingerprint},
    {"record_frame", cmd_record_frame},
    {"record_frame_dump", cmd_record_frame_dump},
    {"record_reads_dump", cmd_record_reads_dump},
    {"capture_freeze", cmd_capture_freeze},
    {"rewind_status", cmd_rewind_status},
    {"savestate", cmd_savestate},
    {"savestate_status", cmd_savestate_status},
    {"snapshot_status", cmd_snapshot_status},
    {"history", cmd_history},
    {"get_frame", cmd_get_frame},
    {"frame_range", cmd_frame_range},
    {"frame_timeseries", cmd_frame_timeseries},
    {"first_failure", cmd_first_failure},
    {"read_frame_ram", cmd_read_frame_ram},
    {"set_snapshot", cmd_set_snapshot},
    {"get_snapshots", cmd_get_snapshots},
    {nullptr, nullptr},
};
