// The mod plan a lobby room offers is not built yet: the room's match capabilities go out without one.
#include "net/np_match_settings.h"
#include "runtime/not_available.h"

bool ae_np_fill_caps_mod_plan(PsxLobbyMatchCaps*) {
    psx_not_available("lobby room mod plan");
    return false;
}
