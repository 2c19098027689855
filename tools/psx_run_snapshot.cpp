#include "tools/psx_run_snapshot.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <vector>

#include "runtime/boot_state.h"
#include "runtime/guest_tty.h"
#include "runtime/interrupts.h"
#include "runtime/interrupts_deps.h"
#include "runtime/psx_cycles.h"
#include "runtime/scheduler.h"
#include "host/savestate.h"

namespace {

constexpr uint32_t kExceptionVectors[] = {0x80000080u, 0xBFC00180u};
constexpr size_t kTtyRing = 65536;

struct RoundTrip {
    PsxRunSnapshotPlan plan;
    uint32_t* frames = nullptr;
    bool save_pending = false, load_pending = false, saved = false, loaded = false;
    std::vector<uint8_t> snapshot;
    uint32_t saved_frame = 0;
    uint64_t tty_at_save = 0, tty_at_load = 0;  // TTY totals: the transcript skips [tty_at_save, tty_at_load)
};

RoundTrip g_trip;

uint64_t tty_total() {
    uint64_t total = 0;
    psx_guest_tty_snapshot(nullptr, 0, &total);
    return total;
}

// A pc the snapshot can resume at: word-aligned, dispatchable, not an exception vector, and a safe check site.
bool resumable(uint32_t pc) {
    if (pc == 0 || (pc & 3u) || (pc & 0x7FFFFFFFu) == 0 || !psx_is_dispatchable(pc)) return false;
    for (uint32_t vector : kExceptionVectors)
        if (pc == vector) return false;
    return psx_irq_resume_context_snapshot_safe_at(pc) != 0;
}

void save(CPUState* cpu, uint32_t pc) {
    CPUState copy = *cpu;  // the live record keeps its pc
    copy.pc = pc;
    uint8_t* data = nullptr;
    size_t length = 0;
    const PsxRunSnapshotPlan& p = g_trip.plan;
    int ok = p.raw ? boot_state_save_buffer_raw(&copy, p.bios, p.entry, &data, &length)
                   : boot_state_save_buffer(&copy, p.bios, p.entry, &data, &length);
    if (!ok) {
        std::fprintf(stderr, "psx_run: the snapshot at frame %u could not be written\n", *g_trip.frames);
        std::exit(2);
    }
    g_trip.snapshot.assign(data, data + length);
    std::free(data);
    g_trip.saved = true;
    g_trip.saved_frame = *g_trip.frames;
    g_trip.tty_at_save = tty_total();
    std::fprintf(stderr, "psx_run: saved a %s snapshot at frame %u, pc=%08X, %zu bytes\n", p.raw ? "raw" : "compressed",
                 g_trip.saved_frame, pc, length);
}

[[noreturn]] void load(CPUState* cpu) {
    const PsxRunSnapshotPlan& p = g_trip.plan;
    uint32_t frame = *g_trip.frames;
    if (!boot_state_load_buffer(g_trip.snapshot.data(), g_trip.snapshot.size(), p.bios, p.entry, cpu)) {
        std::fprintf(stderr, "psx_run: the frame-%u snapshot could not be loaded at frame %u\n", g_trip.saved_frame,
                     frame);
        std::exit(2);
    }
    g_trip.loaded = true;
    g_trip.tty_at_load = tty_total();
    *g_trip.frames = g_trip.saved_frame;
    std::fprintf(stderr, "psx_run: loaded the frame-%u snapshot at frame %u, resuming at pc=%08X\n",
                 g_trip.saved_frame, frame, cpu->pc);
    psx_cycles_resync_after_restore(cpu);
    interrupts_resync_after_restore();
    psx_scheduler_resume_at(cpu->pc);
}

// The save-state module hands its poll to the runner (the interrupt check calls it at resumable points while a
// request is pending). A pc that is not resumable leaves the request pending for the next check.
void runner_poll(CPUState* cpu, uint32_t hint) {
    if (!cpu || (!g_trip.save_pending && !g_trip.load_pending) || !resumable(hint)) return;
    if (g_trip.save_pending) {
        g_trip.save_pending = false;
        save(cpu, hint);
    }
    if (g_trip.load_pending) {
        g_trip.load_pending = false;
        g_psx_savestate_pending = 0;
        load(cpu);
    }
    g_psx_savestate_pending = 0;
}

}  // namespace

void psx_run_snapshot_configure(const PsxRunSnapshotPlan& plan, uint32_t* frames) {
    savestate_set_poll_override(runner_poll);
    g_trip = RoundTrip{};
    g_trip.plan = plan;
    g_trip.frames = frames;
}

void psx_run_snapshot_on_frame(uint32_t frame) {
    const PsxRunSnapshotPlan& p = g_trip.plan;
    if (p.save_at && frame == p.save_at && !g_trip.saved) g_trip.save_pending = true;
    if (p.load_at && frame == p.load_at && g_trip.saved && !g_trip.loaded) g_trip.load_pending = true;
    if (g_trip.save_pending || g_trip.load_pending) g_psx_savestate_pending = 1;
}

bool psx_run_snapshot_write_tty(const std::string& path, std::string& error) {
    const uint64_t total = tty_total();
    if (total > kTtyRing) {
        error = "the guest printed more than the 64 KiB the TTY capture keeps";
        return false;
    }
    std::vector<char> text(total);
    psx_guest_tty_snapshot(text.data(), text.size(), nullptr);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (g_trip.loaded) {
        out.write(text.data(), std::streamsize(g_trip.tty_at_save));
        out.write(text.data() + g_trip.tty_at_load, std::streamsize(total - g_trip.tty_at_load));
    } else {
        out.write(text.data(), std::streamsize(total));
    }
    out.close();
    if (!out) error = "cannot write the TTY transcript";
    return bool(out);
}

