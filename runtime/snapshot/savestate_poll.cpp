#include "runtime/snapshot/savestate_poll.h"

int32_t g_psx_savestate_pending;

static SavestatePollFn s_poll_override;

void savestate_set_poll_override(SavestatePollFn poll) { s_poll_override = poll; }

SavestatePollFn savestate_poll_override(void) { return s_poll_override; }
