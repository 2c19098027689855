// Stand-ins of the overlay menus until they land: no menu is ever shown.
#include <cstdint>

#include "test_support.h"

extern "C" {
VEXLAN_FAKE int psx_savestate_menu_needs_present(void) { return 0; }
VEXLAN_FAKE void psx_savestate_menu_note_slots_changed(void) {}
VEXLAN_FAKE int psx_host_menu_overlay_image(const uint32_t** pixels, int* width, int* height) {
    if (pixels) *pixels = nullptr;
    if (width) *width = 0;
    if (height) *height = 0;
    return 0;
}
}
