// The scripted lobby server stand-in (tests/net/lobby/lobby_stand_in.py) as a child process of a test; it exits when our
// end of its stdin closes.
#pragma once
#include <string>

#include "script_child.h"

struct LobbyStandIn : ScriptChild {
    LobbyStandIn() : ScriptChild("tests/net/lobby/lobby_stand_in.py", "lobby_stand_in") {}
    std::string url() const { return "ws://127.0.0.1:" + std::to_string(port) + "/"; }
};
