#include <cstdio>

#include "host/host_audio.h"
#include "host/host_dynres.h"
#include "host/host_frontend_hooks.h"
#include "host/host_menus.h"
#include "host/host_osd.h"
#include "host/host_pad_ext.h"
#include "host/host_post_load_probe.h"
#include "host/host_present.h"
#include "host/savestate.h"
#include "host/sdl/psx_sdl_mouse.h"
#include "hw/gpu/gpu.h"
#include "mods/mod_runtime.h"

extern "C" {

void psx_frontend_on_savestate_notify(int op, uint32_t slot, int ok) {
    char text[64];
    const bool quick = slot == SAVESTATE_QUICK_SLOT;
    if (op == 0 && ok) psx_savestate_menu_note_slots_changed();
    if (quick)
        std::snprintf(text, sizeof text, "%s", op ? (ok ? "Quick loaded" : "Quick load failed")
                                                  : (ok ? "Quick saved" : "Quick save failed"));
    else
        std::snprintf(text, sizeof text, op ? (ok ? "Loaded slot %d" : "Load failed slot %d")
                                            : (ok ? "Saved slot %d" : "Save failed slot %d"),
                      int(slot) + 1);
    if (op && ok) host_loop_exit_input_reset();
    host_osd_push(text, 2000);
}

void psx_frontend_on_savestate_refused(int, int, const char* text) { host_osd_push(text, 3000); }

void psx_frontend_on_savestate_loaded(void) {
    host_present_after_pause();
    g_movie_timeline_epoch++;
    g_audio_cycle_resync = 1;
    gpu_depth24_on_savestate_loaded();
    // The plan's guest-code writes are checked against the restored memory and written again.
    mod_runtime_on_savestate_loaded();
    psx_local_mouse_reset();
    post_load_probe_arm();
    dynres_note_load_hold();
}

}  // extern "C"
