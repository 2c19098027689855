// The session BIOS of an online match, agreed from the BIOS offers of the room's seats and the local player's own.
#include <cstdio>
#include <cstring>

#include "net/lobby/psx_lobby_client.h"
#include "net/netplay_exit_reason.h"

namespace {

NetplayBiosOffer offer_of(const PsxLobbyMember& m, const char* host_id) {
    NetplayBiosOffer o{};
    o.present = m.bios_offer_present;
    o.can_openbios = m.can_openbios;
    o.can_scph1001 = m.can_scph1001;
    o.prefer_openbios = m.prefer_openbios;
    o.retail_crc = m.retail_crc;
    o.is_host = host_id[0] && std::strcmp(m.player_id, host_id) == 0;
    return o;
}

}  // namespace

int psx_lobby_settle_session_bios(char* token, int token_size, uint32_t* crc_out, char* refusal, int refusal_size) {
    if (!token || token_size <= 8) return -1;
    token[0] = 0;
    if (crc_out) *crc_out = 0;
    if (refusal && refusal_size > 0) refusal[0] = 0;
    NetplayBiosOffer offers[PSX_LOBBY_MAX_MEMBERS + 1];
    int count = 0;
    const PsxLobbyBiosOffer* local = psx_lobby_bios_offer();
    const char* local_id = psx_lobby_player_id();
    const char* host_id = psx_lobby_host_player_id();
    PsxLobbyMember m;
    for (int i = 0; count < PSX_LOBBY_MAX_MEMBERS && psx_lobby_member_get(i, &m); ++i) {
        if (!m.player_id[0] && !m.display_name[0]) continue;
        // With an offer of its own the local player speaks for itself, last.
        if (local->set && local_id[0] && std::strcmp(m.player_id, local_id) == 0) continue;
        offers[count++] = offer_of(m, host_id);
    }
    if (local->set)
        offers[count++] = NetplayBiosOffer{1, local->can_openbios, local->can_scph1001, local->prefer_openbios,
                                           local->retail_crc, psx_lobby_is_host()};
    const NetplayBiosChoice choice = netplay_bios_settle(offers, count);
    if (choice.kind == 2) {
        if (refusal && refusal_size > 0)
            netplay_bios_describe_refusal(&choice, offers, count, refusal, size_t(refusal_size));
        return 1;
    }
    std::snprintf(token, size_t(token_size), "%s", netplay_bios_token(choice.kind));
    if (crc_out) *crc_out = choice.retail_crc;
    return 0;
}
