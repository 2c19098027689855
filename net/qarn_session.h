// One netplay match as the transport library sees it: two to eight slots, one local (or none, for a spectator), a
// transport to the peers, the handshake that brings every side to running, the lockstep input exchange with its
// per-tick hash confirmation and admission, the agreed delay change, hard resync, peer liveness, the rollback control
// channel the game's rollback engine coordinates through, and the small side channels. Everything runs on the
// caller's thread; the library starts no thread for a session.
#pragma once

#include <cstddef>
#include <cstdint>

#include "net/qarn_input.h"
#include "net/transport/qarn_ice.h"

struct QarnSession;

struct QarnSessionConfig {
    uint8_t slot_count;          // 2..8
    uint8_t local_slot;          // 0..slot_count-1 for a player, slot_count for a spectator
    uint8_t relay_slot;          // when non-zero, the slot this side uses on the wire
    uint8_t input_delay;         // initial committed delay in ticks
    uint8_t confirm_window_extra;  // slack added to the acceptance, resend and confirm windows
    uint32_t session_id;
    uint32_t magic;              // first four bytes of every datagram
    uint32_t occupied_mask;      // bit i: slot i has a player; 0 = every slot below slot_count
};

struct QarnSessionCallbacks {
    void (*sample_local)(uint32_t tick, QarnWireInput* out, void* user);
    void (*publish)(uint32_t tick, const QarnWireInput* rows, uint32_t count, void* user);
    uint64_t (*now_ms)(void* user);  // optional; the library's monotonic clock otherwise
    void (*on_signal)(const QarnIceSignal* signal, void* user);  // optional; ICE signals for the lobby to carry
    void* user;
};

enum QarnAdmitStatus : int32_t {
    QARN_ADMIT_OK = 0,
    QARN_ADMIT_NOT_RUNNING = 1,
    QARN_ADMIT_STATE_XFER = 2,
    QARN_ADMIT_SIM_MISMATCH = 3,
    QARN_ADMIT_DESYNC = 4,
    QARN_ADMIT_WAIT_LOCAL_INPUT = 5,
    QARN_ADMIT_WAIT_REMOTE_INPUT = 6,
    QARN_ADMIT_WAIT_CONFIRM = 7,
};

struct QarnSessionStats {
    uint32_t sim_tick;
    uint8_t committed_delay;
    uint8_t local_slot;
    uint8_t slot_count;
    uint8_t zero0;
    uint32_t running;
    uint32_t peer_bye;
    uint64_t ms_since_last_datagram;
    uint32_t highest_remote_tip;
    uint32_t remote_lead;
    uint32_t admit_status;
    uint32_t consecutive_stalls;
    uint32_t admitted;
    uint32_t stall_episodes;
    uint32_t current_stall_ms;
    uint32_t longest_stall_ms;
    uint32_t desync;
    uint32_t desync_tick;
    uint32_t desync_local_hash;
    uint32_t desync_peer_hash;
    uint32_t ice_state;
    char path[16];
    char local_candidate[96];
    char remote_candidate[96];
    uint32_t ice_recv_drops;
    uint32_t xfer_active;
    uint8_t xfer_kind;
    uint8_t zero1[3];
    uint32_t xfer_direction;
    uint32_t xfer_total;
    uint32_t xfer_done;
    uint32_t datagrams_received;
    uint32_t input_bundles_sent;
    uint32_t receiver_mask;
    uint32_t receivers_complete_mask;
    uint32_t inbound_mask;
    uint32_t probe_expected_mask;
    uint32_t probe_replied_mask;
    uint32_t gone_mask;
    uint32_t zero2;
    int64_t rx_age_ms[QARN_MAX_SLOTS];
};

// A profile offer: a, b, the supported-profiles mask (bit 0 always set), flags below 256.
struct QarnProfileOffer {
    uint32_t a;
    uint32_t b;
    uint32_t supported;
    uint32_t flags;
};

QarnSession* qarn_session_create(const QarnSessionConfig* config, const QarnSessionCallbacks* callbacks);
void qarn_session_destroy(QarnSession* s);
int qarn_session_start_lan(QarnSession* s, const char* bind_endpoint, const char* peer_endpoint);
int qarn_session_start_lan_hub(QarnSession* s, const char* bind_endpoint);
// ICE: one agent towards one peer, or (on a host) one agent per guest slot of `peer_mask`; agents the lobby already
// connected can be adopted. Every agent's signals reach on_signal (a hub's tagged with the guest's slot), and the
// peer's signals come back through push_signal.
int qarn_session_start_ice(QarnSession* s, const QarnIceConfig* config);
int qarn_session_start_ice_hub(QarnSession* s, const QarnIceConfig* config, uint32_t peer_mask);
struct QarnIceHubMember {
    int32_t slot;  // 1..7
    QarnIceAgent* agent;
};
int qarn_session_start_ice_hub_adopt(QarnSession* s, const QarnIceHubMember* peers, int count);
int qarn_session_adopt_ice_agent(QarnSession* s, QarnIceAgent* agent);
void qarn_session_push_signal(QarnSession* s, const QarnIceSignal* signal);
int qarn_session_push_signal_from(QarnSession* s, int slot, const QarnIceSignal* signal);
void qarn_session_pump(QarnSession* s);
int qarn_session_wait_recv(QarnSession* s, int timeout_ms);
// The bound UDP port of a LAN session (0 for none), so a caller can bind to port 0 and announce what it got.
int qarn_session_local_port(QarnSession* s);

// Peers and liveness.
int qarn_session_send_bye(QarnSession* s);
int qarn_session_peer_disconnected(QarnSession* s, uint32_t timeout_ms);
void qarn_session_touch_peer_liveness(QarnSession* s);
int qarn_session_peer_gone(QarnSession* s, int slot);
uint32_t qarn_session_peer_gone_mask(QarnSession* s);
int64_t qarn_session_peer_rx_age_ms(QarnSession* s, int slot);
int qarn_session_peer_slot_disconnected(QarnSession* s, int slot, uint32_t timeout_ms);
uint32_t qarn_session_disconnected_peers(QarnSession* s, uint32_t timeout_ms);

// Queries.
int qarn_session_is_running(QarnSession* s);
int qarn_session_local_slot(QarnSession* s);
int qarn_session_is_observer(QarnSession* s);
int qarn_session_ice_state(QarnSession* s);
void qarn_session_get_stats(QarnSession* s, QarnSessionStats* stats);
int qarn_session_peer_wire_version_mismatch(QarnSession* s);
// Datagrams dropped because they failed decoding (each kind of fault is logged with its field and offset).
uint32_t qarn_session_rejected_datagrams(QarnSession* s);
const char* qarn_version_string(void);
const char* qarn_admit_stall_name(int status);

// State probes and blob transfers (save-state loads, card uploads and the like). The host asks every peer whether an
// operation may proceed (probe), then moves a blob of up to 8 MiB reliably over the lossy link (transfer). While
// either is in flight the session is busy: no input is sent and nothing is admitted.
int qarn_session_state_probe(QarnSession* s, uint8_t kind, uint8_t state_slot, uint32_t size, uint32_t target_tick);
int qarn_session_state_probe_take_reply(QarnSession* s, int* all_accepted);
int qarn_session_state_probe_take_reply_from(QarnSession* s, int slot, int* accepted);
int qarn_session_state_probe_replies(QarnSession* s, uint32_t* expected, uint32_t* replied, uint32_t* accepted);
void qarn_session_state_probe_finish(QarnSession* s);
int qarn_session_state_probe_pending(QarnSession* s, uint8_t* kind, uint8_t* state_slot, uint32_t* size,
                                     uint32_t* target_tick);
int qarn_session_state_probe_reply(QarnSession* s, int accept);
int qarn_session_state_begin(QarnSession* s, uint8_t kind, uint8_t state_slot, const void* data, uint32_t size);
int qarn_session_state_drop_peer(QarnSession* s, int slot);
int qarn_session_state_progress(QarnSession* s, int slot, uint32_t* acknowledged, uint32_t* total);
uint32_t qarn_session_state_pending_receivers(QarnSession* s);
uint32_t qarn_session_state_inbound_mask(QarnSession* s);
int qarn_session_state_busy(QarnSession* s);
// 1 when a blob to or from `slot` (out) arrived damaged on every permitted copy: the transfer will never complete and
// the caller ends what waited for it. Cleared when the transfer is finished or a new one starts.
int qarn_session_state_failed(QarnSession* s, int* slot);
// The blob stays owned by the session until the next finish or the next transfer start of the same slot.
int qarn_session_state_take_ready(QarnSession* s, uint8_t* kind, uint8_t* state_slot, const uint8_t** data,
                                  uint32_t* size);
int qarn_session_state_take_ready_from(QarnSession* s, int* from_slot, uint8_t* kind, uint8_t* state_slot,
                                       const uint8_t** data, uint32_t* size);
void qarn_session_state_finish(QarnSession* s, int hard_resync);
void qarn_session_state_finish_from(QarnSession* s, int slot, int hard_resync);

// Session profile negotiation.
int qarn_session_profiles_begin(QarnSession* s, uint32_t epoch, const QarnProfileOffer* offer);
int qarn_session_profiles_status(QarnSession* s, uint32_t* chosen, uint32_t* digest);
int qarn_session_profiles_peer(QarnSession* s, int slot, QarnProfileOffer* offer);

// Input rings: the record of tick t lives at t mod 128 and answers only for exactly t.
struct QarnInputRing {
    QarnWireInput entries[128];
};
void qarn_ring_clear(QarnInputRing* ring);
void qarn_ring_store(QarnInputRing* ring, const QarnWireInput* record);
int qarn_ring_get(const QarnInputRing* ring, uint32_t tick, QarnWireInput* out);
uint32_t qarn_ring_highest_valid(const QarnInputRing* ring);

// Input exchange and admission.
int qarn_session_try_admit(QarnSession* s, uint32_t tick);
void qarn_session_advance(QarnSession* s);
uint32_t qarn_session_sim_tick(QarnSession* s);
void qarn_session_set_sim_tick(QarnSession* s, uint32_t tick);
int qarn_session_committed_delay(QarnSession* s);
int qarn_session_request_delay_change(QarnSession* s, int delay);
void qarn_session_prime_delay_inputs(QarnSession* s, const uint8_t* bytes, size_t length);
int qarn_session_prepare_local_tip(QarnSession* s, uint32_t tick);
int qarn_session_peek_input(QarnSession* s, int slot, uint32_t tick, QarnWireInput* out);
int qarn_session_peek_remote_input(QarnSession* s, int slot, uint32_t tick, QarnWireInput* out);
int qarn_session_remote_tip(QarnSession* s, int slot, uint32_t* tip);
int64_t qarn_session_remote_arrival_age_ms(QarnSession* s, int slot, uint32_t tick);
// The measured round trip to the peers (smoothed, and its mean deviation, in ms): the number of samples it rests
// on, 0 before the first acknowledgement of a timed input came back.
uint32_t qarn_session_round_trip(const QarnSession* s, uint32_t* srtt_ms, uint32_t* rttvar_ms);
void qarn_session_clear_remote_inputs(QarnSession* s);
void qarn_session_hard_resync(QarnSession* s);
void qarn_session_set_input_send_suppress(QarnSession* s, int on);
int qarn_session_input_desync(QarnSession* s, uint32_t* tick, uint32_t* local_hash, uint32_t* peer_hash);

// Rollback control channel: sent tagged with the resync epoch; arrivals filtered, deduplicated and queued.
int qarn_session_send_rb_sync(QarnSession* s, uint32_t epoch, uint32_t tick1, uint32_t tick2, uint32_t tick3,
                              uint8_t slot, uint8_t kind, uint8_t flags);
int qarn_session_send_rb_seal_rows(QarnSession* s, uint32_t epoch, uint32_t seal_base_tick, uint32_t target_tick,
                                   uint8_t seat_slot, uint32_t first_row, const QarnInputFrame* frames, uint32_t count);
int qarn_session_send_rb_baseline(QarnSession* s, uint32_t epoch, uint32_t tick, uint32_t digest, uint32_t ready,
                                  uint32_t av_digest, uint32_t aux_digest);
int qarn_session_send_rb_post(QarnSession* s, uint32_t epoch, uint32_t tip_tick, uint32_t digest, uint32_t av_digest,
                              int flag);
int qarn_session_send_rb_frame_commit(QarnSession* s, uint32_t tick, uint32_t value);
// The same, naming the episode epoch of the timeline the frame ran on, when the match has two seats and the peer's
// HELLO said it reads that form; otherwise the plain commit.
int qarn_session_send_rb_frame_commit_epoch(QarnSession* s, uint32_t tick, uint32_t value, uint32_t epoch);
// The same, also naming the sender's run (how many snapshot loads it made) and the first tick that run ran, when
// the peer's HELLO said it reads that form; otherwise as above.
int qarn_session_send_rb_frame_commit_run(QarnSession* s, uint32_t tick, uint32_t value, uint32_t epoch, uint32_t run,
                                          uint32_t first);
int qarn_session_send_rb_resolved(QarnSession* s, uint32_t tick);
int qarn_session_take_rb_sync(QarnSession* s, uint32_t* epoch, uint32_t* tick1, uint32_t* tick2, uint32_t* tick3,
                              uint8_t* slot, uint8_t* kind, uint8_t* flags);
int qarn_session_take_rb_seal_rows(QarnSession* s, uint32_t* epoch, uint32_t* seal_base_tick, uint32_t* target_tick,
                                   uint8_t* seat_slot, uint32_t* first_row, QarnInputFrame* frames, uint16_t* count);
int qarn_session_take_rb_baseline(QarnSession* s, uint32_t* epoch, uint32_t* tick, uint32_t* digest, uint32_t* ready,
                                  uint32_t* av_digest, uint32_t* aux_digest);
int qarn_session_take_rb_post(QarnSession* s, uint32_t* epoch, uint32_t* tip_tick, uint32_t* digest,
                              uint32_t* av_digest, uint8_t* flag);
int qarn_session_take_rb_frame_commit(QarnSession* s, uint32_t* tick, uint32_t* value);
// The same with the commit's episode epoch, -1 when the commit named none.
int qarn_session_take_rb_frame_commit_epoch(QarnSession* s, uint32_t* tick, uint32_t* value, int64_t* epoch);
// The same with the sender's run, -1 when the commit named none, and the first tick that run ran (0 then).
int qarn_session_take_rb_frame_commit_run(QarnSession* s, uint32_t* tick, uint32_t* value, int64_t* epoch, int64_t* run,
                                          uint32_t* first);
int qarn_session_take_rb_resolved(QarnSession* s, uint32_t* tick);
int qarn_session_rb_last_take_from(QarnSession* s);
uint32_t qarn_session_rb_ctrl_dropped(QarnSession* s);
void qarn_session_set_rb_peer_slot(QarnSession* s, int slot);

// Side channels.
int qarn_session_send_modset(QarnSession* s, const char* text);
int qarn_session_take_modset(QarnSession* s, char* buf, size_t cap);
int qarn_session_send_modset_ack(QarnSession* s, uint8_t status, const char* text);
int qarn_session_take_modset_ack(QarnSession* s, uint8_t* status, char* buf, size_t cap);
int qarn_session_send_sio_multi_xfer(QarnSession* s, uint8_t a, uint32_t b, uint16_t c, uint16_t d);
int qarn_session_poll_sio_multi_xfer(QarnSession* s, uint8_t* a, uint32_t* b, uint16_t* c, uint16_t* d);
