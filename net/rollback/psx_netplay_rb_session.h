// Rollback play as the session driver runs it (see psx_netplay_rb_session.cpp).
#pragma once
#include <stdint.h>

#include "net/rollback/qarn_input_hist.h"

// Binds the rollback engine to the running session and starts it; after the session exists.
void np_rollback_start(void);
void np_rollback_shutdown(void);
// 1 when the session's sim tick may run (its inputs are on the pads); may not return (a snapshot load resumes the
// guest at the snapshot's PC).
int32_t np_rollback_admit(void);
void np_rollback_finish_frame(void);
// The match's input history (null outside a rollback match).
QarnInputHistory* np_rollback_history(void);
