// The loopback TURN relay (tests/net/turn_stand_in.py) as a child process of a test, with user "u" and password "p";
// it leaves the number of datagrams it relayed behind when it ends.
#pragma once
#include <fstream>
#include <string>

#include "script_child.h"

struct TurnStandIn : ScriptChild {
    TurnStandIn() : ScriptChild("tests/net/turn_stand_in.py", "turn_stand_in", {"u", "p"}) {}
    // Ends the relay and gives the number of datagrams it carried (-1 when it left no count).
    int relayed() {
        stop();
        int count = -1;
        std::ifstream(port_file + ".count") >> count;
        return count;
    }
};
