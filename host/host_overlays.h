// Native overlays in a session: the shard loader over the overlay cache, capture of interpreted overlay code and the
// overlay compiler. Started before the guest runs, ticked once per guest frame, stopped when the session ends.
#pragma once

struct HostStartupState;

void host_overlays_start(const HostStartupState& st);
void host_overlays_frame(void);
void host_overlays_stop(void);
