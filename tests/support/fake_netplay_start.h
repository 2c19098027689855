// Fakes of the netplay session's start and port queries until it lands: a test sets what they answer and reads what
// the frontend asked for.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace vexlan_fake {

struct NetplayStartSpy {
    int32_t local_port = -1;    // psx_netplay_local_port
    int32_t input_player = -1;  // psx_netplay_input_player
    int32_t local_slot = -1;    // psx_netplay_local_slot
    int start_result = 0;       // psx_netplay_start
    std::vector<std::string> started;  // "slot=.. players=.. input=.. bind=.. peer=.. tag=.." per start
};

extern NetplayStartSpy netplay_start;

}  // namespace vexlan_fake
