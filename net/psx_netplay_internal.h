// The session driver's state record shared by its modules (session, pads, staging). Emulation thread only.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "net/psx_netplay.h"
#include "net/qarn_session.h"

struct PsxLobbyTurnCredentials;

namespace np_barrier {
// The stages of the coordinated save/load and memory-card barrier.
enum Stage : int32_t {
    kIdle = 0,
    kMcUpload = 1,
    kMcProbe = 2,
    kMcXfer = 3,
    kSaveCoord = 4,
    kSaveProbe = 5,
    kSaveXfer = 6,
    kLoadProbe = 7,
    kLoadXfer = 8,
    kLoadApplying = 9,
    kLoadReady = 10,
};
// A copy of the host's load probe sent before the guest's answer reached it can arrive after the load has ended
// (the link reorders datagrams by its jitter): for this long after a load a guest takes the same probe for such a
// copy, and the host starts no other load until a while after that, the difference covering the link's latency.
constexpr uint64_t kLoadCopyMs = 2000;
constexpr uint64_t kLoadAgainMs = 3000;
}  // namespace np_barrier

// The coordinated save/load and memory-card barrier (driven by psx_netplay_barrier.cpp).
struct NetplayBarrier {
    int32_t stage;
    int32_t slot;
    int32_t cards_synced;
    int32_t card_probe_started;
    int32_t host_cards_settled;
    int32_t upload_sent;
    int32_t save_staged;
    int32_t save_written;
    uint32_t save_target;
    // The last save request this guest wrote its slot for (slot + 1, 0 for none), kept across loads: copies of that
    // request still in flight are answered, not saved again.
    int32_t written_slot_plus1;
    uint32_t written_target;
    int32_t load_applied;
    int32_t ready_exchanged;
    int32_t load_sync_committed;
    int32_t load_apply_failed;
    int32_t verify_present, verify_matched, verify_slot;
    uint32_t verify_size, verify_checksum;
    // The host's load probe this guest last answered (slot, size, checksum), and for the last load that ended here
    // the same with the time it ended (monotonic ms, 0: none): copies of that probe still in flight are answered, not
    // loaded again, and the host starts no load so soon after one that its probe could be taken for such a copy.
    int32_t probed_slot;
    uint32_t probed_size, probed_checksum;
    int32_t done_slot;
    uint32_t done_size, done_checksum;
    uint64_t done_ms;
};

// What the barrier takes for a late copy of a host's message (the link reorders datagrams): a save request the guest
// answers without saving (one during a load, or one for the slot and tick it last wrote), a load probe it answers
// without loading (the probe of the load that ended here under kLoadCopyMs before now_ms), and for the host a load
// asked for under kLoadAgainMs after the last one ended, which it ignores.
bool np_barrier_save_request_is_copy(const NetplayBarrier& barrier, uint32_t slot, uint32_t target);
bool np_barrier_load_probe_is_copy(const NetplayBarrier& barrier, uint32_t slot, uint32_t size, uint32_t checksum,
                                   uint64_t now_ms);
bool np_barrier_load_too_soon(const NetplayBarrier& barrier, uint64_t now_ms);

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
    int32_t delay_from_round_trip_done;  // the lockstep host has set the delay from the measured round trip
    uint32_t session_id;
    uint32_t frames_finished;
    int32_t match_over;  // this side's run reached its end: the goodbye says so
    int32_t peer_ended;  // a peer's goodbye said its run reached its end
    uint64_t bye_seen_ms;  // when the peer's goodbye was first seen (0: not yet)
    uint32_t generation;
    char bind[64];
    char peer[64];
    char match_kind[32];
    char lobby_url[256];
    char lobby_room[64];
    CPUState* cpu;  // survives shutdown
    int32_t rollback_mode;
    NetplayBarrier barrier;
    int32_t transport;  // NP_TRANSPORT_*
};

enum : int32_t { NP_TRANSPORT_LAN = 0, NP_TRANSPORT_ICE = 1, NP_TRANSPORT_ICE_HUB = 2 };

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
// A snapshot was loaded: the frames from there on run again and are traced again, the first one too.
void psx_netplay_cd_bisect_rewound(void);
// The start-consumer and disc-timing traces back to a new match's state (their switches stay latched).
void np_trace_cold_reset(void);
extern char g_np_diag_arch[24];
extern int32_t g_np_diag_configured, g_np_diag_max_players, g_np_diag_player_count;
void np_diag_close(void);
// The end-of-match line: mode, frames, what rollback repaired and whether the peers stayed in sync.
void np_match_summary_print(void);
void host_publish(uint32_t tick, const QarnWireInput* rows, uint32_t count, void* user);
// Rollback's pad hooks: a tick's history frames onto every seat's pad, and one seat's frame onto its pad (both keep
// the published pad cache).
void np_publish_hist_sio(uint32_t tick);
// Rollback: the local input of the session's current tick is produced again from the live pad (the sample then
// latched for the tick); off under PSX_START_BISECT_NO_REPLAY_PRODUCE.
void np_rb_produce_local_tip_for_sim(uint32_t tick);
void np_rb_apply_frame_slot(int32_t slot, uint32_t tick, uint16_t buttons, int8_t stick_x, int8_t stick_y,
                            uint8_t pad_kind, uint8_t aux1, uint8_t aux2);

// Barriers: the pump's part after the content agreement, the admission's part (-1: not decided here), the wait text
// (empty when no barrier holds the frame), the host's card sandbox and the restore of it.
void np_barrier_pump(void);
int np_barrier_admit(uint32_t tick);
void np_barrier_wait_text(char* text, size_t size);
void np_enter_host_card_sandbox(void);
void np_leave_host_card_sandbox(void);
int np_build_mc_blob(uint8_t* buffer, uint64_t* size);

// Pad-path traces (switches PSX_RB_PAD_TRACE, PSX_RB_PAD_LOG, PSX_START_BISECT).
int np_pad_trace_enabled(void);
int np_pad_log_enabled(void);
void np_pad_trace_reset(void);
void np_pad_trace_stage(uint32_t sim, uint16_t word);
void np_pad_trace_live(uint32_t sim, uint16_t word);
void np_pad_trace_tip(uint32_t sim, uint16_t word);
void np_pad_trace_sio(int slot, uint32_t sim, uint16_t word);
void np_pad_log_invent(int slot, uint32_t sim, uint16_t word);
// A snapshot load: the traces take the restored pad words (ports 0..4) and forget same-tick applications; then the
// local pad's continuity (its port, the live pad, the sample, the restored and the merged word).
void np_pad_trace_snap_loaded(const uint16_t restored[5], uint16_t sample);
void np_pad_trace_snap_continuity(int port, uint16_t live, uint16_t sample, uint16_t restored, uint16_t merged);

// The local view and its shed rule (the rule's step for a tick, lead and delay: 1 while shedding).
void np_local_view_reset(void);
int np_local_view_shed_step(uint32_t tick, int32_t lead, int32_t delay);

// The ICE server settings of a peer-to-peer start, kept for the diagnostics.
struct NpIceSettings {
    char stun_host[128];
    uint16_t stun_port;
    char turn_host[128];
    uint16_t turn_port;
    char turn_user[192];
    char turn_password[128];
    char bind[16];
    int32_t turn_configured;
    int32_t force_relay;
};
extern NpIceSettings g_np_ice;

// The settings from the lobby's credentials (may be null) and the PSX_NET_STUN_*/TURN_*/ALLOW_STUN_ONLY/FORCE_TURN
// environment: 0 with the configuration (pointing into out), or -1 after logging why the start is refused.
int np_ice_p2p_settings(const PsxLobbyTurnCredentials* lobby, int32_t gather_now, int32_t force_turn_config,
                        NpIceSettings* out, QarnIceConfig* config);
// Fetches the lobby's TURN credentials when connected (two seconds at most), then starts the session's agent: 0 or -1.
int np_ice_start_p2p(QarnSession* session, int32_t gather_now, int32_t force_turn_config);
// A signal as the lobby delivered it, in the receiver's form (the sender's local description and candidates are the
// receiver's remote ones).
QarnIceSignal np_ice_signal_from_lobby(int32_t kind, int32_t flag, const char* text);
// The session's signal callback (to the room) and the pump's step that moves the room's signals into the session.
void host_on_signal(const QarnIceSignal* signal, void* user);
void drain_lobby_signals(void);

struct NpIceHubStart {
    const QarnSessionConfig* session_config;
    const QarnSessionCallbacks* callbacks;
    const int32_t* port_of_slot;
    int32_t port_map_valid;
    int32_t seat_count;
    int32_t host_spectates;
    int32_t local_slot;
    int32_t spectator;
};
// Adopts the agents the lobby handed over into a new session: 0 with *out, -5 refused, -2 no session, -6 adoption
// failed. Every agent taken from the lobby is adopted or destroyed.
int np_ice_start_hub(const NpIceHubStart& start, QarnSession** out);
