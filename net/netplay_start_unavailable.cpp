// The netplay session's start is not built yet: a match never starts, and no session has a local port or player.
#include <cstdio>
#include <cstring>

#include "net/psx_netplay_config.h"
#include "runtime/not_available.h"

extern "C" {

void psx_netplay_config_defaults(PsxNetplayConfig* cfg) {
    if (!cfg) return;
    std::memset(cfg, 0, sizeof *cfg);
    cfg->slot_count = 2;
    cfg->input_player = -1;
    cfg->input_delay = 2;
    cfg->prediction = 4;
    cfg->session_id = 1;
    std::snprintf(cfg->bind, sizeof cfg->bind, "%s", "0.0.0.0:7777");
}

int psx_netplay_start(const PsxNetplayConfig*) {
    psx_not_available("netplay");
    return -1;
}

void netplay_start_failure_text(int, int, const char*, const char*, int, int, const char*, char* out, size_t size) {
    if (out && size) std::snprintf(out, size, "%s", "netplay is not available in this build");
}

int32_t psx_netplay_local_port(void) { return -1; }
int32_t psx_netplay_input_player(void) { return -1; }
int32_t psx_netplay_local_slot(void) { return -1; }
const char* psx_netplay_transport_name(void) { return "none"; }
}
