// Control of the widescreen-engine fakes: the tags and view anchors mods asked for ("hud_role 80100000 2", ...).
#pragma once
#include <string>
#include <vector>

namespace vexlan_test {
extern std::vector<std::string> fake_ws_calls;
}  // namespace vexlan_test
