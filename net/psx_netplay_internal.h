// The session driver's state record shared by its modules (session, pads, staging). Emulation thread only.
#pragma once
#include <stdint.h>

#include "net/psx_netplay.h"
#include "net/qarn_session.h"

struct NetplayDriver {
    QarnSession* session;
    PsxNetPad staged;
    int32_t staged_valid;
    PsxNetPad live;
    int32_t live_valid;
    int32_t active;
    int32_t seat_count;
    int32_t local_slot;  // a spectator holds the seat count
    int32_t spectator;
    int32_t host_spectates;
    int32_t input_player;
    int32_t admitted;
    int32_t latched;
    uint32_t latched_tick;
    int32_t guest_sandbox_active;
    char saved_state_dir[512];
    char saved_card_path[2][512];
    int32_t host_card_sandbox;
    char saved_host_card2[512];
    int32_t host_card2_had_path;
    uint32_t integrity_bios;
    uint32_t integrity_entry;
    int32_t guest_memcard;
    int32_t force_input_relay;
    int32_t is_host;
    int32_t input_delay;
    int32_t prediction;
    uint32_t session_id;
    uint32_t frames_finished;
    uint32_t generation;
    char bind[64];
    char peer[64];
    char match_kind[32];
    CPUState* cpu;  // survives shutdown
    int32_t rollback_mode;
};

extern NetplayDriver g_np;
extern int32_t g_np_port_of_slot[6];
extern int32_t g_np_port_map_valid;
extern int32_t g_np_host_spectates;
extern uint32_t g_np_peer_seats;
extern int32_t g_np_slot_count;

// The pad port session slot s drives, or -1.
int np_port_of_slot(int slot);
void apply_pad_slot(int32_t slot, const PsxNetPad* pad, uint32_t tick);
// The idle analog record used where a wire input is missing or short.
PsxNetPad np_idle_pad(uint8_t kind);
// A wire input as a pad: the idle analog record unless it is valid and 8 bytes or longer.
PsxNetPad np_pad_from_wire(const QarnWireInput* in);
void np_pad_cold_reset(void);
void host_sample_local(uint32_t tick, QarnWireInput* out, void* user);
void psx_netplay_cd_bisect_tick(uint32_t sim);
extern char g_np_diag_arch[24];
extern int32_t g_np_diag_configured, g_np_diag_max_players, g_np_diag_player_count;
void np_diag_close(void);
void host_publish(uint32_t tick, const QarnWireInput* rows, uint32_t count, void* user);
