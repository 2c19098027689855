// Online rooms for the back-end tests: plain caps, and a room joined as guest p2 of host p1 whose "joined" message
// carries them.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "net/lobby/psx_lobby_client.h"

// Valid 4:3 caps with the given input delay and prediction, everything else off.
inline PsxLobbyMatchCaps room_caps(int32_t delay, int32_t prediction) {
    PsxLobbyMatchCaps caps{};
    caps.valid = 1;
    caps.aspect_num = 4;
    caps.aspect_den = 3;
    caps.input_delay = delay;
    caps.input_prediction = prediction;
    return caps;
}

inline void join_room_with_caps(const PsxLobbyMatchCaps& caps) {
    static char encoded[16384];
    ASSERT_EQ(psx_lobby_encode_match_caps(encoded, sizeof encoded, &caps), 1);
    std::string joined = encoded;
    joined.pop_back();
    joined += ",\"op\":\"joined\",\"lobby_id\":\"r1\",\"host_player_id\":\"p1\"}";
    psx_lobby_handle_server_json("{\"op\":\"welcome\",\"player_id\":\"p2\"}");
    psx_lobby_handle_server_json(joined.c_str());
}
