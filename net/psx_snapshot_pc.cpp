#include "net/psx_snapshot_pc.h"

#include "hw/cdrom/cdrom.h"
#include "hw/spu/spu.h"
#include "net/netplay_state_digest.h"
#include "runtime/bus/interrupts.h"
#include "runtime/bus/interrupts_deps.h"
#include "runtime/bus/memory.h"
#include "runtime/cpu/gte/gte.h"
#include "runtime/exec/dirty_ram.h"
#include "runtime/psx_cycles.h"
#include "runtime/scheduler.h"
#include "runtime/snapshot/boot_state.h"

bool psx_snapshot_pc_resumable(uint32_t pc) {
    if (!psx_is_dispatchable(pc) || (pc & 3u)) return false;
    if ((pc & 0xFFFFFF7Fu) == 0x80000000u || pc == 0xBFC00180u) return false;
    const bool rom = (pc & 0xFFF00000u) == 0xBFC00000u;
    const uint32_t phys = pc & 0x1FFFFFFFu;
    const bool ram = phys < g_psx_ram_size && (pc & 0x1FFFF000u) != 0;
    return rom || ram;
}

namespace {

bool acceptable_pc(uint32_t pc) {
    return psx_snapshot_pc_resumable(pc) && psx_irq_resume_context_snapshot_safe_at(pc) != 0;
}

}  // namespace

uint32_t psx_snapshot_resume_pc_at_edge(const CPUState* cpu, uint32_t pc) {
    // The interpreter's own resume point comes right after the given one: its block edges offer no compiled PC.
    const uint32_t candidates[] = {pc,           g_dirty_safe_resume_pc, psx_last_irq_check_pc(),
                                   psx_compiled_irq_resume_pc(), cpu->gpr[31], cpu->pc};
    for (uint32_t candidate : candidates)
        if (acceptable_pc(candidate)) return candidate;
    return 0;
}

uint32_t psx_snapshot_resume_pc_exact(uint32_t pc) { return acceptable_pc(pc) ? pc : 0; }

void psx_snapshot_settle_working_state(CPUState* cpu) {
    psx_cycles_resync_after_restore(cpu);
    interrupts_resync_after_restore();
    cdrom_resync_deadlines_after_restore();
}

int32_t psx_snapshot_ring_restore(RbeSnapRing* ring, uint32_t tick, CPUState* cpu, uint32_t bios_checksum,
                                  uint32_t entry_pc) {
    if (netplay_snap_ring_load(ring, tick, cpu, bios_checksum, entry_pc) != 1) return 0;
    const uint32_t since_vblank = interrupts_get_cycles_since_vblank();  // as the snapshot brought it
    psx_snapshot_settle_working_state(cpu);
    interrupts_set_cycles_since_vblank(since_vblank);
    return 1;
}

void psx_snapshot_cd_audio_after_load(void) {
    // A pending stream read covers an XA stream that plays as well.
    if (!g_spu_cd_restored && !cdrom_fmv_stream_pending()) spu_cd_audio_reset();
    g_spu_cd_restored = 0;
}

void psx_snapshot_go_on_as_loaded(CPUState* cpu, uint32_t pc) {
    // A load puts the cycles since vblank back after the settling (which may move them): so does the live run.
    const uint32_t since_vblank = interrupts_get_cycles_since_vblank();
    gte_canonicalize_cpu_state(cpu);
    g_boot_state_cpu_timing_restored = 1;
    // A load rewrites RAM, so the code caches start over after it: which kernel routines run in their native form,
    // the text guards and the overlay validation. The live run forgets them too, or it runs the next kernel call
    // through other code (with other timing) than a replay from this point.
    overlay_watch_invalidate_after_ram_restore();
    psx_snapshot_settle_working_state(cpu);
    interrupts_set_cycles_since_vblank(since_vblank);
    psx_scheduler_resume_at(pc);
}
