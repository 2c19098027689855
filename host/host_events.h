// Host events between guest frames: window close, gamepads coming and going, and the keyboard hotkeys.
#pragma once

// Drains the event queue; 1 when it is empty. A window close shuts the runtime down and ends the process.
int drain_host_events(void);

