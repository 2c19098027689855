// The TURN relay of the tests (tests/net/turn_stand_in.py) as a child process, with user "u" and password "p", on
// loopback or the given local address; it leaves the number of datagrams it relayed behind when it ends.
#pragma once
#include <fstream>
#include <string>

#include "script_child.h"

struct TurnStandIn : ScriptChild {
    explicit TurnStandIn(const std::string& address = "127.0.0.1")
        : ScriptChild("tests/net/turn_stand_in.py", "turn_stand_in", {"u", "p", address}) {}
    // Ends the relay and gives the number of datagrams it carried (-1 when it left no count).
    int relayed() {
        stop();
        int count = -1;
        std::ifstream(port_file + ".count") >> count;
        return count;
    }
};
