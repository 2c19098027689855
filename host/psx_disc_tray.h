// The disc tray: the one place every disc change goes through (the game menu, the reinsert hotkey, the debug
// server, the game asking for another disc). It mounts a disc of the CD-ROM drive's roster, refuses during netplay,
// drops the rewind history of the old disc, tells the host through an optional hook, and logs every attempt.
#pragma once
#include <cstdint>

enum PsxDiscTrayResult {
    DISC_TRAY_OK = 0,
    DISC_TRAY_NO_ROSTER = 1,
    DISC_TRAY_OUT_OF_RANGE = 2,
    DISC_TRAY_NETPLAY = 3,
    DISC_TRAY_OPEN_FAILED = 4,
};

enum PsxDiscTrayOrigin {
    DISC_TRAY_MENU = 1,
    DISC_TRAY_HOTKEY_REINSERT = 2,
    DISC_TRAY_DEBUG_SELECT = 3,
    DISC_TRAY_DEBUG_REINSERT = 4,
    DISC_TRAY_DEBUG_MENU = 5,
    DISC_TRAY_AUTO = 6,
};

struct DiscTrayLogEntry {
    uint64_t sequence;
    uint64_t guest_cycle;
    uint32_t origin;
    int32_t requested;
    uint32_t before;
    uint32_t after;
    uint32_t result;
    uint32_t rewind_dropped;
};

#define DISC_TRAY_LOG_SIZE 32

typedef void (*DiscTrayHostHook)(void* context, int disc, const char* path);

extern "C" {
int psx_disc_tray_disc_count(void);
int psx_disc_tray_mounted_disc(void);
const char* psx_disc_tray_disc_path(int n);
int psx_disc_tray_cycle(int disc, int origin);
int psx_disc_tray_auto_poll(int disc, int wanted);
void psx_disc_tray_reset_session(void);
void psx_disc_tray_set_host_hook(DiscTrayHostHook hook, void* context);
uint64_t psx_disc_tray_log(const DiscTrayLogEntry** out_entries);
const char* psx_disc_tray_result_name(int code);
const char* psx_disc_tray_origin_name(int code);
}
