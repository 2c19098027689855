// The OpenXR ready file (PSX_OPENXR_READY_FILE): a one-line JSON receipt written once per session, atomically, that
// tells an outside launcher the session is ready (its OpenXR session runs and submits frames, and a requested
// save-state load, PSX_LOAD_SLOT, has finished) or that the requested load failed.
#pragma once
#include <cstdint>

#include "host/savestate.h"

// Incremented at every session start, never 0 after the first.
extern uint32_t g_openxr_ready_execution_generation;
void openxr_ready_session_started(void);

// A save-state load request staged at session start: error null or "" when staged, else its reason
// ("state_load_request_invalid", "state_load_request_refused", "state_load_unavailable_netplay").
void openxr_ready_record_load_request(int32_t slot, const char* error);

// What one vblank sees of the OpenXR session and the save states.
struct OpenXrReadyView {
    uint64_t frame;
    uint64_t now_ms;
    uint64_t session_generation, submitted_session_generation;
    uint32_t session, running, tracking;
    uint64_t submitted, empty, failures;
    SavestateStatus savestate;
    const char* savestate_json;  // members without braces
};

// Reads the path and PSX_LOAD_SLOT; done by the first tick of the process from the environment. A path that exists or
// cannot be examined is refused and the receipt stays off. 1 when on.
int openxr_ready_configure(const char* path, const char* load_slot);
// Every vblank: the first call configures from the environment, then one step over the session's view.
void openxr_ready_report_tick(uint64_t frame);
void openxr_ready_step(const OpenXrReadyView& view);
// Forgets the configuration and every request, so the next tick reads the environment again.
void openxr_ready_reset(void);
