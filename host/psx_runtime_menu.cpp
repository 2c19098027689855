// The host's menu image for the presenters. The game menu for multi-disc games is not built yet, so the host menu
// is the save-state menu alone.
#include "host/host_menus.h"

extern "C" int psx_host_menu_overlay_image(const uint32_t** out_pixels, int* out_width, int* out_height) {
    return psx_savestate_menu_overlay_image(out_pixels, out_width, out_height);
}
