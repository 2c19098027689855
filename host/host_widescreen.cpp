// The frontend's widescreen projection refresh over the shared mode choice.
#include "host/host_widescreen.h"

#include <cstdio>

#include "host/mods/mod_interface.h"
#include "runtime/exec/fntrace.h"

namespace {

WsProjectionState s_state;
WsProjectionInputs s_session;

bool plain(int32_t num, int32_t den) { return 3 * int64_t(num) == 4 * int64_t(den); }

}  // namespace

WsProjectionInputs host_widescreen_inputs(void) {
    WsProjectionInputs in = s_session;
    const HostModState& mod = host_mod_state();
    if (!plain(mod.display_num, mod.display_den)) {
        in.aspect_num = mod.display_num;
        in.aspect_den = mod.display_den;
    }
    in.native_wide = in.native_wide || mod.native_wide;
    in.game_started = fntrace_is_game_started();
    return in;
}

void host_widescreen_begin(const WsProjectionInputs& session) {
    s_session = session;
    s_state = WsProjectionState{};
    const WsProjectionInputs in = host_widescreen_inputs();
    if (!plain(in.aspect_num, in.aspect_den))
        std::printf("vexlan: widescreen %d:%d (%s%s%s; engages at game entry)\n", in.aspect_num, in.aspect_den,
                    in.native_wide ? "native-wide, present 1:1" : "GTE X-squash + stretched present",
                    in.anchor_addr ? " + sprite tags" : "", in.hud_sprt ? " + HUD squash" : "");
    ws_projection_refresh(s_state, in);
}

void refresh_widescreen_projection(void) { ws_projection_vblank(s_state, host_widescreen_inputs()); }

void host_widescreen_reconfigure(void) {
    s_state.mode = -1;
    ws_projection_refresh(s_state, host_widescreen_inputs());
}

const WsProjectionState& host_widescreen_state(void) { return s_state; }
