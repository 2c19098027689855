// What the save-state module and rewind tell the frontend: results shown to the player as toasts, and the reset of
// presentation after a machine snapshot was restored.
#pragma once
#include <cstdint>

extern "C" {
// op 0 save, 1 load; slot 12 is the quick slot.
void psx_frontend_on_savestate_notify(int op, uint32_t slot, int ok);
void psx_frontend_on_savestate_refused(int op, int slot, const char* text);
// After a save-state or rewind load: presentation, pacing and audio start afresh.
void psx_frontend_on_savestate_loaded(void);
}
