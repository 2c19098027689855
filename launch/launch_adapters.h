// The host side of the launcher's disc callback: the launcher knows nothing of PS1 discs and asks through this.
#pragma once
#include <cstdint>
#include <string>

#include "launcher/launcher_capi.h"

// What the frontend publishes before the launcher opens.
extern std::string g_lnch_expected_serial;
extern uint32_t g_lnch_expected_crc;
extern bool g_lnch_has_crc;
extern std::string g_launcher_disc_path;  // the disc last given to the check
// Netplay is offered for this game (set with the launcher's game record): the disc check then also judges the disc
// for a match and publishes its fingerprint to the session and the lobby.
extern bool g_lnch_netplay_available;
// The session's BIOS high-level emulation and fast boot as the frontend settled them at start-up.
extern bool g_lnch_session_bios_hle;
extern bool g_lnch_session_fast_boot;

// 0 for a missing path or record; otherwise fills the record (every problem lands in verdict and message), 1. A disc
// that reads well but does not qualify for netplay (when offered) is accepted with reservations (verdict 2).
int ae_disc_verify(const char* path, KorviLauncherCDiscVerify* out);

// The launcher's memory-card inspection: 1 with formatted and the used save blocks of a readable card image, else 0.
int ae_memcard_inspect(const char* path, KorviLauncherCMemcard* out);

// Converts a 2448-byte-per-sector dump with tools/prepare_disc.py (found upward from the executable's folder) into a
// MODE2/2352 image under that folder's vask/: 1 with the image's path in out, else 0 with the reason in err (optional).
// Runs on a launcher job thread; the script runs from an argument list, never through a shell.
int ae_prepare_disc(const char* source, char* out, size_t out_cap, char* err, size_t err_cap);
// Offers ae_prepare_disc to the launcher when tools/prepare_disc.py sits upward of exe_dir: the disc job then converts
// dumps where the host cannot generate (the button caption is set only for such a host). False when not offered.
bool ae_offer_prepare_disc(KorviLauncherCGameInfo* game, const char* exe_dir);

// The match capabilities a lobby room is created, joined or started with: the settings block's view and loading
// choices (none: 4:3 and both off), the settled BIOS choices, the lobby back-end's netplay switches and, with content
// negotiation, the player's mod plan (left out whole when it cannot be offered).
struct PsxLobbyMatchCaps;
PsxLobbyMatchCaps ae_netplay_caps_from_settings(const KorviLauncherCSettings* settings);
// The title keeps the caps' aspect to the views its netplay profile negotiates (4:3 first, else the first offered).
void title_netplay_fix_caps_view(PsxLobbyMatchCaps* caps);
// The back-end's netplay switches (delay, prediction, relays, TURN, rollback, multitap analog, guest cards).
void ae_netplay_caps_apply_switches(PsxLobbyMatchCaps* caps, const KorviLauncherCSettings* settings);
