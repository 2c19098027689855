#include "net/np_match_settings.h"

#include <cstdio>
#include <cstring>

#include "net/lobby/psx_lobby_internal.h"

int32_t g_lnch_lobby_input_delay = 6;
int32_t g_lnch_lobby_input_prediction = 10;
int32_t g_lnch_rollback = 1;
int32_t g_lnch_guest_memcard = 1;
int32_t g_lnch_force_input_relay = 0;
int32_t g_lnch_relay_host = 1;
int32_t g_lnch_relay_via_ice = 1;
int32_t g_lnch_force_turn = 0;
int32_t g_lnch_lobby_multitap_analog = 0;
int32_t g_netplay_content_negotiation = 0;
std::string g_lnch_netplay_game_name;
AeMemcardOffer g_lnch_memcard_offer = {0, 0, 0};
char g_lnch_session_bios[16] = {};
uint32_t g_lnch_session_bios_crc = 0;

void ae_np_set_session_bios_token(const char* name, uint32_t crc) {
    g_lnch_session_bios[0] = 0;
    g_lnch_session_bios_crc = 0;
    if (!name) return;
    if (std::strcmp(name, "openbios") == 0 || std::strcmp(name, "scph1001") == 0) {
        std::snprintf(g_lnch_session_bios, sizeof g_lnch_session_bios, "%s", name);
        if (std::strcmp(name, "scph1001") == 0) g_lnch_session_bios_crc = crc;
    }
}

int32_t ae_np_clamp(int32_t value, int32_t low, int32_t high) {
    return value < low ? low : value > high ? high : value;
}

void ae_np_caps_from_match_settings(PsxLobbyMatchCaps* caps, int32_t guest_memcard_active) {
    psx_lobby_caps_reset(caps);
    caps->valid = 1;
    caps->bios_hle = 1;
    caps->input_delay = ae_np_clamp(g_lnch_lobby_input_delay, 2, 20);
    caps->input_prediction = ae_np_clamp(g_lnch_lobby_input_prediction, 2, 16);
    caps->rollback = g_lnch_rollback != 0;
    caps->guest_memcard = g_lnch_guest_memcard != 0;
    caps->guest_memcard_active = guest_memcard_active != 0;
    std::snprintf(caps->session_bios, sizeof caps->session_bios, "%s",
                  g_lnch_session_bios[0] ? g_lnch_session_bios : "openbios");
    caps->session_bios_crc = g_lnch_session_bios_crc;
}

uint32_t netplay_bios_parse_crc(const char* text) {
    if (!text) return 0;
    while (*text == ' ' || *text == '\t') ++text;
    uint32_t value = 0;
    int digits = 0;
    for (; digits < 9; ++digits) {
        const char c = text[digits];
        int nibble;
        if (c >= '0' && c <= '9') nibble = c - '0';
        else if (c >= 'a' && c <= 'f') nibble = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') nibble = c - 'A' + 10;
        else break;
        value = value << 4 | uint32_t(nibble);
    }
    if (digits != 8) return 0;
    for (const char* p = text + 8; *p; ++p)
        if (*p != ' ' && *p != '\t' && *p != '\r' && *p != '\n') return 0;
    return value;
}

void netplay_bios_format_crc(uint32_t crc, char* buf, size_t size) {
    if (!buf || size == 0) return;
    if (crc == 0) buf[0] = 0;
    else std::snprintf(buf, size, "%08x", crc);
}
