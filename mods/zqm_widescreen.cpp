// The game's widescreen plugin: a fixed 16:9 picture, or with the option "aspect" = "fit" an aspect that follows
// the window.
#include <cstring>

#include "mods/mod_plugin_registry.h"
#include "mods/mod_plugin_services.h"

namespace {

void widescreen_activate() {
    char aspect[16] = {};
    psx_mod_current_option_value("aspect", aspect, sizeof aspect);
    psx_mod_set_fixed_display_aspect(16, 9);
    if (std::strcmp(aspect, "fit") == 0) psx_mod_set_adaptive_display_aspect(0, 0);
}

const bool zqm_widescreen_register = [] {
    psx_mod_register_activation_plugin("zqm.widescreen", widescreen_activate);
    return true;
}();

}  // namespace
