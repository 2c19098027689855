// Every text a LAN lobby reads from outside: each message a host or a guest parses, the beacon a browser reads, the
// match caps a MODS or START carries, and the state file another launcher may have written. Each parser either
// refuses or fills bounded records.
#include <arpa/inet.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "net/lan/lan_lobby.h"
#include "net/lobby/psx_lobby_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size >= AE_LAN_RECV_BYTES) return 0;  // a datagram never holds more
    const std::string text(reinterpret_cast<const char*>(data), size);
    char work[AE_LAN_RECV_BYTES];
    auto fresh = [&]() {
        std::memcpy(work, text.c_str(), text.size() + 1);
        return work;
    };
    AeLanLobbyState state;
    if (ae_np_lan_parse_vask3_update(fresh(), &state) == 0 && (state.seat_count < 2 || state.seat_count > 8))
        std::abort();
    if (ae_np_lan_parse_vask2_update(fresh(), &state) == 0 && (state.host_seat < 0 || state.host_seat >= state.seat_count))
        std::abort();
    if (ae_np_lan_parse_vask1_update(fresh(), &state) == 0 && state.host_seat != 0 && state.host_seat != 1) std::abort();
    AeLanSlotBios bios[AE_LAN_MAX_SEATS];
    AeLanSlotMemcard cards[AE_LAN_MAX_SEATS];
    int32_t allow = 0;
    for (int generation : {4, 5}) ae_np_lan_parse_seat_update(fresh(), generation, &state, bios, cards, &allow);
    AeLanJoinExtension ext;
    ae_np_lan_parse_join_extension(text.c_str(), &ext);
    AeLanStart start;
    ae_np_lan_parse_start(text.c_str(), &start);
    if (std::memchr(start.bios, 0, sizeof start.bios) == nullptr) std::abort();
    sockaddr_in from{};
    from.sin_family = AF_INET;
    from.sin_addr.s_addr = htonl(0x0A000001);
    AeLanDiscovered entry;
    if (ae_np_lan_parse_beacon(fresh(), from, &entry) &&
        (!std::memchr(entry.endpoint, 0, sizeof entry.endpoint) || !std::memchr(entry.name, 0, sizeof entry.name) ||
         entry.slots < 2 || entry.slots > 8))
        std::abort();
    // Caps that were read must write again, and what they write must read back to the same text.
    static PsxLobbyMatchCaps caps, again_caps;
    if (psx_lobby_decode_match_caps(text.c_str(), &caps)) {
        if (caps.mod_count < 0 || caps.mod_count > PSX_LOBBY_MAX_MODS || caps.input_delay < 0 || caps.input_delay > 20)
            std::abort();
        static char first[16384], second[16384];
        if (!psx_lobby_encode_match_caps(first, sizeof first, &caps)) std::abort();
        if (!psx_lobby_decode_match_caps(first, &again_caps)) std::abort();
        if (!psx_lobby_encode_match_caps(second, sizeof second, &again_caps) || std::strcmp(first, second) != 0)
            std::abort();
    }
    static PsxLobbyModPkg pkgs[PSX_LOBBY_MAX_MODS];
    const int count = parse_mod_pkg_array(text.c_str(), "mods", pkgs);
    if (count < -1 || count > PSX_LOBBY_MAX_MODS) std::abort();
    parse_one_mod_pkg(text.c_str(), &pkgs[0]);
    ae_np_lan_state_from_text(text, &state);
    ae_np_lan_sync_legacy_names(&state);
    if (state.host_seat < 0 || state.host_seat >= state.seat_count) std::abort();
    // What a host would write from what it read must read back the same.
    AeLanLobbyState again;
    ae_np_lan_state_from_text(ae_np_lan_state_to_text(state), &again);
    if (ae_np_lan_state_to_text(again) != ae_np_lan_state_to_text(state)) std::abort();
    ae_np_lan_endpoint_port(text.c_str());
    char host[64];
    ae_np_lan_endpoint_host(text.c_str(), host, sizeof host);
    return 0;
}
