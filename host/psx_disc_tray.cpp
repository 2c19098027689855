#include "host/psx_disc_tray.h"

#include "host/host_menus.h"
#include "host/psx_rewind.h"
#include "hw/cdrom/cdrom.h"
#include "runtime/psx_cycles.h"

extern "C" int32_t psx_netplay_active(void);

namespace {

struct DiscTray {
    DiscTrayHostHook hook = nullptr;
    void* hook_ctx = nullptr;
    int episode_disc = 0;
    int attempted = 0;
    DiscTrayLogEntry log[DISC_TRAY_LOG_SIZE] = {};
    uint64_t log_total = 0;
};
DiscTray s;

int roster() { return cdrom_disc_roster_count(); }

}  // namespace

extern "C" {

int psx_disc_tray_disc_count(void) { return roster() >= 2 ? roster() : 0; }

int psx_disc_tray_mounted_disc(void) { return roster() >= 2 ? cdrom_disc_selected() : 0; }

const char* psx_disc_tray_disc_path(int n) { return roster() >= 2 ? cdrom_disc_roster_path(n) : nullptr; }

int psx_disc_tray_cycle(int disc, int origin) {
    int result = DISC_TRAY_OK;
    uint32_t before = 0, after = 0, dropped = 0;
    if (roster() < 2) {
        if (disc != 0)
            result = DISC_TRAY_NO_ROSTER;
        else if (psx_netplay_active())
            result = DISC_TRAY_NETPLAY;
        else
            debug_force_cd_reinsert();
    } else {
        before = after = uint32_t(cdrom_disc_selected());
        if (disc < 0 || disc > roster()) {
            result = DISC_TRAY_OUT_OF_RANGE;
        } else if (psx_netplay_active()) {
            result = DISC_TRAY_NETPLAY;
        } else if (disc == 0) {
            debug_force_cd_reinsert();
        } else {
            const int mounted = cdrom_disc_select(disc);
            after = uint32_t(cdrom_disc_selected());
            if (!mounted) {
                // The old disc stays in the drive, so its rewind history stays valid.
                result = DISC_TRAY_OPEN_FAILED;
            } else if (after == before) {
                psx_savestate_menu_note_slots_changed();
            } else {
                dropped = uint32_t(psx_rewind_discard_history());
                psx_savestate_menu_note_slots_changed();
                if (s.hook) s.hook(s.hook_ctx, disc, cdrom_disc_roster_path(disc));
            }
        }
    }
    DiscTrayLogEntry& e = s.log[s.log_total % DISC_TRAY_LOG_SIZE];
    e = {s.log_total, psx_cycle_count, uint32_t(origin), disc, before, after, uint32_t(result), dropped};
    s.log_total++;
    return result;
}

int psx_disc_tray_auto_poll(int disc, int wanted) {
    if (disc != s.episode_disc) {
        s.episode_disc = disc;
        s.attempted = 0;
    }
    if (disc <= 0 || !wanted || s.attempted) return -1;
    if (roster() >= 2 && cdrom_disc_selected() == disc) return -1;
    s.attempted = 1;
    return psx_disc_tray_cycle(disc, DISC_TRAY_AUTO);
}

void psx_disc_tray_reset_session(void) {
    s.attempted = 0;
    s.episode_disc = 0;
}

void psx_disc_tray_set_host_hook(DiscTrayHostHook hook, void* context) {
    s.hook = hook;
    s.hook_ctx = hook ? context : nullptr;
}

uint64_t psx_disc_tray_log(const DiscTrayLogEntry** out_entries) {
    if (out_entries) *out_entries = s.log;
    return s.log_total;
}

const char* psx_disc_tray_result_name(int code) {
    static const char* const names[] = {"ok", "no_roster", "out_of_range", "netplay", "open_failed"};
    return code >= 0 && code <= 4 ? names[code] : "unknown";
}

const char* psx_disc_tray_origin_name(int code) {
    static const char* const names[] = {"menu", "hotkey_reinsert", "debug_select", "debug_reinsert", "debug_menu",
                                        "auto"};
    return code >= 1 && code <= 6 ? names[code - 1] : "unknown";
}

}  // extern "C"
