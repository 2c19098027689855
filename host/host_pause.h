// The host pause stack and the host pause loop. The guest pauses only by the frontend not returning from its vblank
// callback: while the depth is above 0 the loop keeps the window alive on the main thread and returns when the last
// pause is popped.
#pragma once
#include <cstdint>

int psx_host_pause_push(const char* reason);  // 0 when refused or already 8 deep
void psx_host_pause_pop(void);
int psx_host_pause_depth(void);
const char* psx_host_pause_reason(void);
void psx_host_pause_set_refuse_probe(int (*probe)(const char* reason));

// Run once per loop iteration (the in-game menu's service when it exists); null runs nothing.
extern void (*g_host_pause_service)(void);
extern uint64_t g_host_pause_iterations;

void host_pause_loop(void);
