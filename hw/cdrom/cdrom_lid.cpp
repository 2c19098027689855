// CD-ROM lid: the tray cycle of a disc change or reinsert, the drive's start-up after power-on, and the roster of a
// multi-disc game.
#include <cstdio>
#include <cstring>

#include "hw/cdrom/cdrom_internal.h"
#include "hw/cdrom/cdrom_services.h"
#include "hw/disc/iso_reader_c.h"
#include "runtime/psx_deadline_moves.h"

void begin_tray_open_cycle(void) {
    g_cd.read_cmd = 0;
    g_cd.stat_reg &= 0x7F;
    cdrom_stop_reading();
    cdrom_stop_cdda();
    cdrom_reset_xa();
    spu_cd_audio_reset();
    g_cd.stat_reg = 0x11;
    g_cd.spin_up_due = 0;
    g_cd.lid.close_due = psx_cycle_count + kTrayCycles;
    g_cd.lid.open = 1;
    g_cd.lid.shell_open_latched = 1;
    g_cd.lid_irq_pending = 1;
    if (!g_cd.irq_flag) cdrom_lid_latch_irq();
    cdrom_quiet_refresh();
    cdrom_trace('O', 0, uint32_t(kTrayCycles), 0);
}

void process_lid_state(void) {
    if (g_cd.lid_irq_pending) {
        if (g_cd.irq_flag) return;
        cdrom_lid_latch_irq();
    }
    if (g_cd.lid.open && psx_cycle_count >= g_cd.lid.close_due) {
        g_cd.lid.open = 0;
        g_cd.lid.close_due = 0;
        g_cd.stat_reg = uint8_t((g_cd.stat_reg & 0x1E) | (g_cd.iso_handle ? 0x12 : 0x10));
        cdrom_trace('w', 0, g_cd.iso_handle ? 1 : 0, 0);
    }
}

// Power-on with a disc inside: the first Getstat reports the shell as open (as after any closing of the lid), and
// the motor needs a second to spin the disc up before a seek or read can be served.
void cdrom_begin_start_up(void) {
    g_cd.stat_reg = kStatShellOpen;
    g_cd.lid.shell_open_latched = 1;
    g_cd.spin_up_due = psx_cycle_count + kSpinUpCycles;
    cdrom_trace('U', 0, uint32_t(kSpinUpCycles), 0);
}

bool cdrom_starting_up(void) {
    if (!g_cd.spin_up_due) return false;
    if (psx_cycle_count < g_cd.spin_up_due) return true;
    g_cd.spin_up_due = 0;
    if (cdrom_disc_ready()) g_cd.stat_reg |= kStatMotor;
    return false;
}

void cdrom_disc_roster_set(const char* const* paths, int count, int selected) {
    psx_deadline_moved();
    g_cd.roster_count = 0;
    g_cd.disc_selected = 0;
    std::memset(g_cd.roster, 0, sizeof g_cd.roster);
    if (!paths || count <= 0) return;
    for (int i = 0; i < count && i < 8; i++) {
        const char* p = paths[i];
        if (!p || std::strlen(p) >= sizeof g_cd.roster[0]) continue;
        std::strcpy(g_cd.roster[g_cd.roster_count++], p);
    }
    if (selected > 0 && selected <= g_cd.roster_count) g_cd.disc_selected = selected;
}

int cdrom_disc_roster_count(void) { return g_cd.roster_count; }

const char* cdrom_disc_roster_path(int n) { return n <= 0 || n > g_cd.roster_count ? nullptr : g_cd.roster[n - 1]; }

int cdrom_disc_selected(void) { return g_cd.disc_selected; }

int cdrom_disc_select(int n) {
    psx_deadline_moved();
    if (n <= 0 || n > g_cd.roster_count || !g_cd.roster[n - 1][0]) return 0;
    // The new image is opened before the old one is closed: one that does not open leaves the old disc in the drive,
    // its lid shut and the game undisturbed.
    void* next = iso_open(g_cd.roster[n - 1]);
    if (!next) {
        std::fprintf(stderr, "vexlan: disc %d (%s) could not be opened; disc %d stays in the drive\n", n,
                     g_cd.roster[n - 1], g_cd.disc_selected);
        return 0;
    }
    begin_tray_open_cycle();
    cdrom_mount_handle(next);
    g_cd.request_reg &= uint8_t(~kRequestBfrd);
    g_cd.stream_generation++;
    cdrom_clear_ring();
    g_cd.disc_selected = n;
    g_cd.last_lba = -1;
    g_cd.last_header_stale = 0;
    g_cd.last_size = 0;
    g_cd.setloc_lba = -1;
    cdrom_warm_route_disarm();
    savestate_set_disc_scope(g_cd.roster_count >= 2 ? n : 0);
    cdrom_trace('M', uint32_t(n), 1, 0);
    return 1;
}

void debug_force_cd_reinsert(void) {
    psx_deadline_moved();
    begin_tray_open_cycle();
}

uint32_t cdrom_mounted_sector_count(void) { return g_cd.iso_handle ? iso_sector_count(g_cd.iso_handle) : 0; }

int cdrom_mounted_track_count(void) { return g_cd.iso_handle ? iso_track_count(g_cd.iso_handle) : 0; }
