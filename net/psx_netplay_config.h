// The netplay start configuration that the command line, the environment and the launcher fill and the netplay
// session starts from, and the session's start entry points.
#pragma once
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct PsxNetplayConfig {
    int32_t enabled;
    int32_t local_slot;
    int32_t host_spectates;
    int32_t slot_count;
    int32_t input_player;  // -1: the frontend chooses
    int32_t input_delay;   // frames
    int32_t prediction;
    int32_t force_turn;
    int32_t transport;     // 0 default, 1 ICE, 2 LAN
    int32_t mode;          // 1 rollback, 0 delay-sync
    int32_t guest_memcard;
    int32_t slot_peer[5];
    uint32_t slot_mask;
    uint32_t session_id;
    char bind[64];
    char peer[64];
    char content_tag[65];  // 64 lower-case hexadecimal digits
} PsxNetplayConfig;

// Cleared: disabled, 2 slots, input player -1, delay 2, prediction 4, session 1, bind "0.0.0.0:7777".
void psx_netplay_config_defaults(PsxNetplayConfig* cfg);
// 0 when the match started, else a negative code (-3: the bind address could not be bound).
int psx_netplay_start(const PsxNetplayConfig* cfg);
// The player-facing text of a start failure and a bind-probe cause (-1 none, 0 bind works, 1 bind failed, 2 bad
// address, 3 no socket, 4 bad peer).
void netplay_start_failure_text(int code, int detailed, const char* bind, const char* peer, int cause,
                                int system_errno, const char* system_text, char* out, size_t size);
int32_t psx_netplay_local_port(void);
int32_t psx_netplay_input_player(void);
int32_t psx_netplay_local_slot(void);
const char* psx_netplay_transport_name(void);

#ifdef __cplusplus
}
#endif
