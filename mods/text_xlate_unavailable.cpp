// In-game text translation is not built yet: nothing is translated.
#include "hw/gpu_services.h"
#include "runtime/traps_deps.h"

extern "C" {
void text_xlate_on_dispatch(CPUState*, uint32_t) {}
void text_xlate_vram_upload(int, int, int, int) {}
}
