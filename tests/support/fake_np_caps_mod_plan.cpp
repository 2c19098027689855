// The lobby room's mod plan until it lands: it always writes a plan, and answers what the test set, so a caller that
// keeps a refused plan shows.
#include <cstdio>
#include <string>

#include "net/np_match_settings.h"
#include "net/psx_lobby_client.h"
#include "test_support.h"

namespace vexlan_fake {
int caps_mod_plan_answer = 0;
}

VEXLAN_FAKE bool ae_np_fill_caps_mod_plan(PsxLobbyMatchCaps* caps) {
    std::snprintf(caps->mod_plan_fp, sizeof caps->mod_plan_fp, "%s", std::string(64, 'a').c_str());
    caps->mod_count = 1;
    std::snprintf(caps->mods[0].id, sizeof caps->mods[0].id, "test.pack");
    return vexlan_fake::caps_mod_plan_answer != 0;
}
