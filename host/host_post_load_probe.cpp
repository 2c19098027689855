#include "host/host_post_load_probe.h"

#include <cstdlib>
#include <string>

#include "debug/debug_server.h"
#include "host/host_deadline.h"
#include "hw/cdrom/cdrom.h"
#include "hw/gpu/gpu.h"
#include "runtime/cpu/cpu_state.h"
#include "runtime/exec/dispatch.h"
#include "runtime/exec/dirty_ram_interp.h"
#include "runtime/bus/dma_services.h"
#include "runtime/exec/idle_skip.h"
#include "runtime/bus/interrupts.h"
#include "runtime/bus/memory.h"
#include "runtime/psx_cycles.h"

namespace {

constexpr int kTableSize = 8;
constexpr int kFirstLines = 32;
constexpr int kLineEvery = 15;

// Up to eight guest addresses with how often each was seen; a ninth distinct address is not kept.
struct AddressTable {
    uint32_t address[kTableSize];
    uint32_t count[kTableSize];
    int used;

    void note(uint32_t a) {
        for (int i = 0; i < used; i++)
            if (address[i] == a) {
                if (count[i] != 0xFFFFFFFFu) count[i]++;
                return;
            }
        if (used == kTableSize) return;
        address[used] = a;
        count[used++] = 1;
    }
    void print(std::FILE* out, const char* name, const char* when) const {
        if (!used) return;
        std::fprintf(out, "post_load_probe %s (%s):", name, when);
        for (int i = 0; i < used; i++) std::fprintf(out, " 0x%08X\xC3\x97%u", address[i], count[i]);
        std::fprintf(out, "\n");
    }
};

struct Probe {
    int left = 0, index = 0;
    bool stalled = false;
    int stall_run = 0;
    PostLoadProbeReading previous{};
    uint64_t swap_total = 0, skip_total = 0, dirty_total = 0, gp0_total = 0;
    AddressTable stall_pcs{}, live_pcs{};
} s_probe;

unsigned long long grew(uint64_t now, uint64_t before) { return (unsigned long long)(now - before); }

bool in_ram(uint32_t address) { return (address & 0x1FFFFFFFu) < 0x00800000u && (address & 3) == 0; }

uint32_t guest_word(const CPUState* cpu, uint32_t address) {
    return cpu && cpu->read_word && in_ram(address) ? cpu->read_word(address) : 0;
}

void print_line(std::FILE* out, const PostLoadProbeReading& r, const PostLoadProbeReading& p, int turbo, int reached) {
    std::fprintf(
        out,
        "post_load_probe #%d: live=0x%08X ra=0x%08X irq_pc=0x%08X resume=0x%08X func=0x%08X store=0x%08X "
        "idle=0x%08X unit=%d disp=%d turbo=%d reached=%d swap=%llu skip=%llu dirty_marks=%llu force=%d rect_dirty=%d "
        "fb=%ux%u@(%u,%u) dis=%d d24=%d gp0=%llu cd(pend=%d cmd=0x%02X dly=%d read=%d rdly=%d xa=%d wait=%d boost=%d) "
        "exc=%d cool=%d istat=0x%X imask=0x%X vb(r=%llu d=%llu a=%llu) tcb=0x%08X gp9f8=%d gpA48=%d dirty_blks=%llu "
        "dins=%llu dpump=%llu stores=%llu sr=0x%08X iec=%d im2=%d cause=0x%08X cyc=%llu host_ms=%.2f "
        "chk(e=%llu fsr=%llu fn=%llu mid=%llu eval=%llu irq=%llu) ci(unit=%llu supp=%llu none=%llu sr=%llu "
        "deliv=%llu enter=%llu) adv(n=%llu sum=%llu max=%u svc=%llu) idle_skip(n=%llu cyc=%llu) hz(n=%llu cyc=%llu)\n",
        s_probe.index, r.live_pc, r.ra, r.irq_pc, r.resume_pc, r.func, r.store, r.idle_pc, r.unit_depth,
        r.dispatch_depth, turbo, reached, (unsigned long long)r.swaps, (unsigned long long)r.skips,
        (unsigned long long)r.dirty_marks, r.force, r.rect_dirty, r.fb_w, r.fb_h, r.fb_x, r.fb_y, r.display_disabled,
        r.depth24, grew(r.gp0_words, p.gp0_words), r.cd_pending, unsigned(r.cd_command & 0xFF), r.cd_delay,
        r.cd_reading, r.cd_read_delay, r.cd_xa, r.cd_wait, r.cd_boost, r.exceptions, r.cooldown, r.istat, r.imask,
        grew(r.vblank_raised, p.vblank_raised), grew(r.vblank_delivered, p.vblank_delivered),
        grew(r.vblank_acked, p.vblank_acked), r.tcb, r.gp9f8, r.gpa48, grew(r.dirty_blocks, p.dirty_blocks),
        grew(r.dirty_insns, p.dirty_insns), grew(r.dirty_pumps, p.dirty_pumps), grew(r.guest_stores, p.guest_stores),
        r.sr, int(r.sr & 1), int((r.sr >> 10) & 1), r.cause, grew(r.cycles, p.cycles), r.host_ms - p.host_ms,
        // This build keeps no interrupt-check path, overlay check-interrupt, cycle-advance or vsync-query counters.
        0ull, 0ull, 0ull, 0ull, 0ull, 0ull, 0ull, 0ull, 0ull, 0ull, 0ull, 0ull, 0ull, 0ull, 0u, 0ull,
        grew(r.idle_skips, p.idle_skips), grew(r.idle_skip_cycles, p.idle_skip_cycles), 0ull, 0ull);
}

void clear_stall() {
    s_probe.stalled = false;
    s_probe.stall_run = 0;
    s_probe.stall_pcs = AddressTable{};
    s_probe.live_pcs = AddressTable{};
}

int s_probe_enabled = -1;  // PSX_POST_LOAD_PROBE, read once

}  // namespace

void post_load_probe_start(const PostLoadProbeReading& baseline) {
    s_probe = Probe{};
    s_probe.previous = baseline;
    s_probe.left = kPostLoadProbeFrames;
}

int post_load_probe_frames_left(void) { return s_probe.left; }

void post_load_probe_step(const PostLoadProbeReading& r, int turbo, int reached, std::FILE* out) {
    if (s_probe.left <= 0) return;
    s_probe.index++;
    s_probe.left--;
    const PostLoadProbeReading& p = s_probe.previous;
    s_probe.swap_total += r.swaps;
    s_probe.skip_total += r.skips;
    s_probe.dirty_total += r.dirty_marks;
    s_probe.gp0_total += r.gp0_words - p.gp0_words;
    const bool stall = r.gp0_words == p.gp0_words;
    if (stall) {
        s_probe.stall_run++;
        s_probe.stalled = true;
        s_probe.stall_pcs.note(r.irq_pc ? r.irq_pc : r.resume_pc);
        s_probe.stall_pcs.note(r.func);
        s_probe.live_pcs.note(r.live_pc);
    } else if (s_probe.stalled) {
        std::fprintf(out,
                     "post_load_probe STALL_END at #%d after %d vblanks (irq_pc=0x%08X resume=0x%08X func=0x%08X "
                     "live=0x%08X ra=0x%08X unit=%d disp=%d)\n",
                     s_probe.index, s_probe.stall_run, r.irq_pc, r.resume_pc, r.func, r.live_pc, r.ra, r.unit_depth,
                     r.dispatch_depth);
        s_probe.stall_pcs.print(out, "stall_pcs", "end");
        s_probe.live_pcs.print(out, "live_pcs", "end");
        clear_stall();
    }
    const bool last = s_probe.left == 0;
    if (stall || s_probe.index <= kFirstLines || s_probe.index % kLineEvery == 0 || last)
        print_line(out, r, p, turbo, reached);
    s_probe.previous = r;
    if (!last) return;
    if (s_probe.stalled) {
        s_probe.stall_pcs.print(out, "stall_pcs", "done-still-stalled");
        s_probe.live_pcs.print(out, "live_pcs", "done-still-stalled");
    }
    std::fprintf(out, "post_load_probe DONE: n=%d swap_tot=%llu skip_tot=%llu dirty_tot=%llu gp0_tot=%llu\n",
                 s_probe.index, (unsigned long long)s_probe.swap_total, (unsigned long long)s_probe.skip_total,
                 (unsigned long long)s_probe.dirty_total, (unsigned long long)s_probe.gp0_total);
    std::fflush(out);
}

void post_load_probe_read(PostLoadProbeReading* out) {
    PostLoadProbeReading r{};
    r.gp0_words = gpu_get_gp0_count();
    r.vblank_raised = psx_vblank_raise_count();
    r.vblank_acked = g_vblank_ack_count;
    r.dirty_blocks = g_dirty_ram_blocks_run;
    r.dirty_insns = g_dirty_ram_insns_run;
    r.dirty_pumps = g_dirty_pump_count;
    r.idle_skips = g_idle_skip_count;
    r.idle_skip_cycles = g_idle_skip_cycles;
    r.cycles = psx_cycle_count;
    const uint64_t frequency = psx_host_counter_frequency();
    r.host_ms = frequency ? double(psx_host_counter()) * 1000.0 / double(frequency) : 0.0;
    if (const CPUState* cpu = debug_cpu_ptr) {
        r.live_pc = cpu->pc;
        r.ra = cpu->gpr[31];
        r.sr = cpu->cop0[12];
        r.cause = cpu->cop0[13];
        // The kernel's word 0x108 points at the process block, whose first word is the current thread's block.
        r.tcb = guest_word(cpu, guest_word(cpu, 0x80000108u));
        r.gp9f8 = int32_t(guest_word(cpu, cpu->gpr[28] + 0x9F8u));
        r.gpa48 = int32_t(guest_word(cpu, cpu->gpr[28] + 0xA48u));
    }
    r.func = g_debug_current_func_addr;
    r.store = g_debug_last_store_pc;
    r.idle_pc = g_idle_skip_last_pc;
    r.istat = i_stat;
    r.imask = i_mask;
    GpuDisplayInfo display{};
    gpu_get_display_info(&display);
    r.fb_w = display.width;
    r.fb_h = display.height;
    r.fb_x = display.display_x;
    r.fb_y = display.display_y;
    r.display_disabled = int32_t(display.disabled);
    r.depth24 = int32_t(display.depth24);
    CdromDebugSnapshot cd{};
    cdrom_debug_snapshot(&cd);
    r.cd_pending = int32_t(cd.pending_active);
    r.cd_command = cd.pending_command;
    r.cd_delay = int32_t(cd.pending_remaining);
    r.cd_reading = int32_t(cd.reading);
    r.cd_read_delay = cd.read_delay;
    r.cd_xa = cdrom_xa_stream_active();
    r.cd_wait = cdrom_savestate_cd_wait_active();
    r.cd_boost = cdrom_savestate_boost_vblanks_remaining();
    *out = r;
}

void post_load_probe_arm(void) {
    if (s_probe_enabled < 0) {
        const char* v = std::getenv("PSX_POST_LOAD_PROBE");
        s_probe_enabled = v && v[0] == '1' ? 1 : 0;
    }
    if (!s_probe_enabled) return;
    PostLoadProbeReading baseline;
    post_load_probe_read(&baseline);
    post_load_probe_start(baseline);
}

void post_load_probe_on_vblank(int turbo, int presented) {
    if (s_probe.left <= 0) return;
    PostLoadProbeReading now;
    post_load_probe_read(&now);
    post_load_probe_step(now, turbo, presented, stderr);
}
