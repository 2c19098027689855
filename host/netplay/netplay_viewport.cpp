#include "host/netplay/netplay_viewport.h"

#include "host/host_widescreen.h"
#include "host/mods/mod_interface.h"
#include "hw/gpu/widescreen/gpu_ws_viewport.h"
#include "net/psx_netplay_config.h"

namespace {

NetplayViewportOptions s_options;

}  // namespace

int32_t netplay_viewport_aspect_option(const std::string& text) {
    if (text == "16:9") return 1;
    if (text == "21:9") return 2;
    if (text == "adaptive") return 3;
    if (text == "fixed") return 4;
    return 0;
}

void netplay_viewport_set_options(const std::string& viewport, const std::string& aspect, const std::string& renderer) {
    s_options.mode = viewport == "vertical_split" ? 1 : 0;
    s_options.projection = renderer == "projection" ? 1 : 0;
    s_options.aspect_option = netplay_viewport_aspect_option(aspect);
}

const NetplayViewportOptions& netplay_viewport_options(void) { return s_options; }

void apply_netplay_local_viewport_aspect(int netplay) {
    if (!netplay || s_options.mode != 1 || !s_options.aspect_option) {
        gpu_ws_set_netplay_local_viewport(0, 0);
        return;
    }
    gpu_ws_set_netplay_local_viewport(1, psx_netplay_local_port());
    switch (s_options.aspect_option) {
    case 1:
        psx_mod_set_fixed_display_aspect(16, 9);
        break;
    case 2:
        psx_mod_set_fixed_display_aspect(21, 9);
        break;
    case 3:
        psx_mod_set_fixed_display_aspect(16, 9);
        psx_mod_set_adaptive_display_aspect(21, 9);
        break;
    default: {
        const WsProjectionInputs now = host_widescreen_inputs();
        const bool ultra_wide = int64_t(now.aspect_num) * 9 == int64_t(now.aspect_den) * 21;
        psx_mod_set_fixed_display_aspect(ultra_wide ? 21 : 16, 9);
        break;
    }
    }
}
