// The launcher netplay back-end's match settings and offers that the lobby client and the LAN lobby both carry, the
// session BIOS a start settled on, and the text form of a retail BIOS CRC. Launcher thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "net/netplay_exit_reason.h"

extern int32_t g_lnch_lobby_input_delay;       // 2..20
extern int32_t g_lnch_lobby_input_prediction;  // 2..16
extern int32_t g_lnch_rollback;
extern int32_t g_lnch_guest_memcard;  // the host allows guests' memory cards
// Transport switches of the launcher's netplay settings (0/1): every input through the relay, this player hosts the
// relay, ICE over TURN only; and the lobby's multitap-analog choice used when no settings block is given.
extern int32_t g_lnch_force_input_relay;
extern int32_t g_lnch_relay_host;
extern int32_t g_lnch_relay_via_ice;  // a host relay runs over ICE when this system has it
extern int32_t g_lnch_force_turn;
extern int32_t g_lnch_lobby_multitap_analog;
// Set once at start-up by the frontend; the lobby only reads it.
extern int32_t g_netplay_content_negotiation;
extern std::string g_lnch_netplay_game_name;

struct AeMemcardOffer {
    int32_t set;
    int32_t has_card;
    int32_t share;
};
extern AeMemcardOffer g_lnch_memcard_offer;

extern char g_lnch_session_bios[16];
extern uint32_t g_lnch_session_bios_crc;
// Clears the settled BIOS and stores name only when it is "openbios" or "scph1001" (the CRC only with "scph1001").
void ae_np_set_session_bios_token(const char* name, uint32_t crc);

int32_t ae_np_clamp(int32_t value, int32_t low, int32_t high);

// The caps a LAN host starts a match with: the match settings above, the settled session BIOS and whether the guest's
// card is used. Settings this back-end does not keep (aspect, loading options, mods) stay at their defaults.
struct PsxLobbyMatchCaps;
void ae_np_caps_from_match_settings(PsxLobbyMatchCaps* caps, int32_t guest_memcard_active);
// Fills the caps' mod-plan part (fingerprint, package count and list) from the player's mod selection; false when
// no plan can be offered (the caller then clears that part).
bool ae_np_fill_caps_mod_plan(PsxLobbyMatchCaps* caps);

// The BIOS CRC texts (netplay_bios_parse_crc, netplay_bios_format_crc) are defined with these settings, for the
// lobby and the match alike.
